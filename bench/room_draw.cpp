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

#include "Files/Code/Code_Compiled.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

constexpr int RoomWidth = 1024, RoomHeight = 768, Side = 8;

const CompiledCodeEntry Entries[] = {{"vns_unused", nullptr, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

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
    b.AddTexture("block_page", 0, raw);
    GameData::TexturePageEntry frame;
    frame.sourceWidth = frame.sourceHeight = frame.targetWidth = frame.targetHeight = Side;
    frame.boundingWidth = frame.boundingHeight = Side;
    b.AddTexturePage("block_0", frame);
    GameData::SpriteDef block;
    block.name = "block";
    block.width = block.height = Side;
    block.bboxMode = 1;
    block.bboxRight = block.bboxBottom = Side - 1;
    block.frames = {"block_0"};
    b.AddSprite(block);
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
    for (int i = 0; i < instances; ++i) {
        GameData::RoomInstance instance;
        instance.object = "thing";
        instance.x = std::rand() % (RoomWidth - Side);
        instance.y = std::rand() % (RoomHeight - Side);
        room.instances.push_back(instance);
    }
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    if (!b.Build(data, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return data;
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
    CompiledGameCode code = {Entries, 1, NoVariables, NoFunctions, 0, 0, data.data(), uint32_t(data.size())};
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
