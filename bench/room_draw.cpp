// The room's drawing pass on llvmpipe (SDL's offscreen driver, vsync off): a
// room of N instances, each drawing an 8 x 8 frame from one texture page by
// the default sprite drawing. Reports per frame the pass's CPU time (thread
// CPU time of DrawRoom, which includes handing the batches to the driver),
// the wall time of the frame's end and present, the draws, and the pass's CPU
// time per instance. llvmpipe shades the vertices of each batch in the thread
// that hands it over, so the pass's CPU time holds that work too.
//
//   bench_room_draw [instances] [frames]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameCode.h"
#include "Files/Runner/Runner_Main.h"
#include "bench/BenchGame.h"
#include "tests/WriterSprites.h"

namespace {

constexpr int RoomWidth = 1024, RoomHeight = 768, Side = 8;

const CompiledCodeEntry Entries[] = {{"vns_unused", nullptr, nullptr}};

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> MakeGame(int instances) {
    GameData::GameDataBuilder b;
    for (const CompiledCodeEntry& entry : Entries) b.AddCode(entry.name);
    b.General().displayName = "RoomDrawBench";
    b.General().windowWidth = RoomWidth;
    b.General().windowHeight = RoomHeight;
    // One 8 x 8 page of opaque orange pixels, as a "RAW " block.
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' '};
    Put32(raw, Side);
    Put32(raw, Side);
    Put32(raw, 0);
    for (int i = 0; i < Side * Side; ++i) raw.insert(raw.end(), {255, 128, 0, 255});
    AddBlockSprite(b, "block", Side, raw);
    GameData::ObjectDef thing;
    thing.name = "thing";
    thing.sprite = "block";
    b.AddObject(thing);

    GameData::RoomDef room;
    room.name = "field";
    room.width = RoomWidth;
    room.height = RoomHeight;
    room.speed = 60;
    std::srand(1);
    Bench_Scatter(room, "thing", instances, Side);
    b.AddRoom(room);
    b.General().roomOrder = {0};
    return Bench_BuildGame(b);
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    int instances = argc > 1 ? std::atoi(argv[1]) : 5000;
    int frames = argc > 2 ? std::atoi(argv[2]) : 100;
    std::vector<uint8_t> data = MakeGame(instances);
    CompiledGameCode code = Runner_GameCode(Entries, data.data(), data.data() + data.size());
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    std::fflush(stdout);
    if (!Runner_OpenGame(&code, "")) return 1;
    Run_SleepEnabled = 0;

    // Warm-up: the application surface, the batch buffers, the driver's programs.
    for (int i = 0; i < 10; ++i) {
        DrawRoom();
        End_Frame(true);
        Start_Frame();
    }
    double pass = 0, end = 0;
    int draws = Graphics::g_BatchCount;
    for (int i = 0; i < frames; ++i) {
        double before = ThreadSeconds();
        DrawRoom();
        pass += ThreadSeconds() - before;
        auto wall = std::chrono::steady_clock::now();
        End_Frame(true);
        Start_Frame();
        end += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    draws = Graphics::g_BatchCount - draws;
    std::printf("\n%d instances, %d frames on llvmpipe: pass CPU %.3f ms per frame (%.1f ns per instance), "
                "frame end and present %.3f ms per frame, %.1f draws per frame\n",
                instances, frames, pass * 1e3 / frames, pass * 1e9 / frames / instances, end * 1e3 / frames,
                double(draws) / frames);
    Game_End();
    Runner_StepFrames(1);
    return Runner_CloseGame();
}
