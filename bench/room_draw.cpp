// The room's drawing pass on llvmpipe (SDL's offscreen driver, vsync off): a
// room of N instances, each drawing an 8 x 8 frame from one texture page by
// the default sprite drawing. Reports per frame:
//   - the pass's CPU time (thread CPU time of DrawRoom), and of it the part
//     spent inside the device's draw calls and the rest: the engine's own
//     work (the walk, the sprite path, the vertex writes, the batcher) and the
//     device's other calls. With the render thread (the default) a draw call
//     only hands its batch over; without it (VIMBLE_RENDER_THREAD=0) llvmpipe
//     shades and sets up the batch's triangles inside the call;
//   - the render thread's CPU time: the GL work of the frame, llvmpipe's
//     vertex stage and triangle setup included (its rasteriser threads not);
//   - the frame's end and present (wall time of End_Frame and Start_Frame);
//   - the whole frame (wall time of the pass, the end and the present);
//   - the draws, and the CPU times per instance.
//
//   bench_room_draw [instances] [frames] [png]
// With a png path, the last frame's back buffer is read back and written there.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameCode.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/GL/GLDevice.h"
#include "bench/BenchGame.h"
#include "tools/FrameShot/FrameShot.h"
#include "tests/WriterSprites.h"

namespace {

constexpr int RoomWidth = 1024, RoomHeight = 768, Side = 8;

const CompiledCodeEntry Entries[] = {{"vns_unused", nullptr, nullptr}};

std::vector<uint8_t> MakeGame(int instances) {
    GameData::GameDataBuilder b;
    for (const CompiledCodeEntry& entry : Entries) b.AddCode(entry.name);
    b.General().displayName = "RoomDrawBench";
    b.General().windowWidth = RoomWidth;
    b.General().windowHeight = RoomHeight;
    AddBlockSprite(b, "block", Side, Bench_OrangePage(Side));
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
    const char* png = argc > 3 ? argv[3] : nullptr;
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
    double pass = 0, end = 0, whole = 0;
    int draws = Graphics::g_BatchCount;
    Graphics::g_TimeBatches = true;
    Graphics::g_BatchDeviceNs = 0;
    int64_t renderBefore = D3D9GL_RenderThreadCpuNs();
    for (int i = 0; i < frames; ++i) {
        auto start = std::chrono::steady_clock::now();
        double before = ThreadSeconds();
        DrawRoom();
        pass += ThreadSeconds() - before;
        if (png && i == frames - 1) GraphicsFlush();
        auto wall = std::chrono::steady_clock::now();
        if (png && i == frames - 1) {
            int w = 0, h = 0;
            std::vector<uint32_t> pixels = ReadBackBuffer(&w, &h);
            if (!WriteArgbPng("bench_room_draw", png, pixels, w, h)) return 1;
        }
        End_Frame(true);
        Start_Frame();
        auto done = std::chrono::steady_clock::now();
        end += std::chrono::duration<double>(done - wall).count();
        whole += std::chrono::duration<double>(done - start).count();
    }
    double render = double(D3D9GL_RenderThreadCpuNs() - renderBefore) * 1e-9;
    Graphics::g_TimeBatches = false;
    double device = double(Graphics::g_BatchDeviceNs) * 1e-9;
    draws = Graphics::g_BatchCount - draws;
    auto perFrame = [frames](double s) { return s * 1e3 / frames; };
    auto perInstance = [frames, instances](double s) { return s * 1e9 / frames / instances; };
    std::printf("\n%d instances, %d frames on llvmpipe, %.1f draws per frame, %s:\n"
                "  pass CPU %.3f ms per frame (%.1f ns per instance): device draw calls %.3f ms (%.1f ns per "
                "instance), the rest %.3f ms (%.1f ns per instance)\n"
                "  render thread CPU %.3f ms per frame (%.1f ns per instance)\n"
                "  frame end and present %.3f ms per frame; whole frame %.3f ms (%.0f frames per second)\n",
                instances, frames, double(draws) / frames,
                D3D9GL_RenderThreadRunning() ? "render thread" : "no render thread", perFrame(pass),
                perInstance(pass), perFrame(device), perInstance(device), perFrame(pass - device),
                perInstance(pass - device), perFrame(render), perInstance(render), perFrame(end), perFrame(whole),
                frames / whole);
    Game_End();
    Runner_StepFrames(1);
    return Runner_CloseGame();
}
