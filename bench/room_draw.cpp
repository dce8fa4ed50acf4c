// The room's drawing beside the floor (bench_gl_floor drawing the same quads
// with plain OpenGL). A 640 x 360 room of N instances without events, each a
// 16 x 16 sprite at its own angle (i x 0.57 degrees), its own blend colour and
// alpha 0.8, moving down a pixel a frame and wrapping; drawn by the room pass
// through the application surface onto a 640 x 360 window. Per configuration
// (SDL's offscreen driver and x11 on Xvfb, render thread on and off, each in a
// process of its own) and instance count, three rounds of the floor and the
// engine interleaved, the best of each:
//   - the whole frame: wall time of the main loop's frame (step, drawing,
//     present), against the floor's frame;
//   - the main thread's CPU time per frame, and the render thread's: the GL
//     work of the frame, llvmpipe's vertex stage and triangle setup included
//     (its rasteriser threads not);
//   - this process's CPU time per frame, every thread's: what the frame asks
//     of the driver, its rasteriser threads included; less moved by other
//     work on the machine than the wall time;
//   - the draws a frame.
//
//   bench_room_draw [instances...]           (default 1000 10000 50000)
//   bench_room_draw --png <path> [instances] (one frame on this process's driver, written out)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "bench/BenchFigure.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameCode.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/GL/GLDevice.h"
#include "bench/BenchFloor.h"
#include "bench/BenchGame.h"
#include "tools/FrameShot/FrameShot.h"
#include "tests/WriterSprites.h"

namespace {

constexpr int RoomWidth = 640, RoomHeight = 360, Side = 16;

const CompiledCodeEntry Entries[] = {{"vns_unused", nullptr, nullptr}};

// A 16 x 16 page of many colours, opaque, so that a wrong texel shows.
std::vector<uint8_t> Page() {
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' '};
    for (uint32_t v : {uint32_t(Side), uint32_t(Side), 0u})
        for (int i = 0; i < 4; ++i) raw.push_back(uint8_t(v >> (8 * i)));
    for (int i = 0; i < Side * Side; ++i) {
        const uint32_t c = uint32_t(i) * 2654435761u >> 8;
        raw.insert(raw.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255});
    }
    return raw;
}

std::vector<uint8_t> MakeGame(int instances) {
    GameData::GameDataBuilder b;
    for (const CompiledCodeEntry& entry : Entries) b.AddCode(entry.name);
    b.General().displayName = "RoomDrawBench";
    b.General().windowWidth = RoomWidth;
    b.General().windowHeight = RoomHeight;
    AddBlockSprite(b, "block", Side, Page());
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
    for (size_t i = 0; i < room.instances.size(); ++i) {
        GameData::RoomInstance& in = room.instances[i];
        in.rotation = float(i) * 0.57f;
        in.colour = uint32_t(128 + i % 128) | uint32_t(255 - i % 200) << 8 | uint32_t(64 + i % 192) << 16 |
                    uint32_t(204) << 24;
    }
    b.AddRoom(room);
    b.General().roomOrder = {0};
    return Bench_BuildGame(b);
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ProcessSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// One frame of the main loop, then the wrap: the instances have no events to do it.
void Frame() {
    Runner_StepFrames(1);
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i->y >= RoomHeight) i->SetPosition(i->x, i->y - RoomHeight);
}

int RunOne(int instances, const char* png) {
    std::vector<uint8_t> data = MakeGame(instances);
    CompiledGameCode code = Runner_GameCode(Entries, data.data(), data.data() + data.size());
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    std::fflush(stdout);
    if (!Runner_OpenGame(&code, "")) return 1;
    Run_SleepEnabled = 0;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) i->SetVSpeed(1);

    // Warm-up: the application surface, the batch buffers, the driver's programs.
    for (int i = 0; i < 10; ++i) Frame();
    if (png) {
        GraphicsFlush();
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = ReadBackBuffer(&w, &h);
        if (!WriteArgbPng("bench_room_draw", png, pixels, w, h)) return 1;
    } else {
        const FloorScene scene{instances, RoomWidth, RoomHeight, Side, Side, 0.57f, false, 0.8f};
        const int frames = instances > 20000 ? 30 : 60;
        double floor = 1e30, whole = 1e30, mainCpu = 1e30, renderCpu = 1e30, processCpu = 1e30, draws = 0;
        for (int round = 0; round < 3; ++round) {
            const double f = Bench_FloorMs(scene, frames);
            if (f < 0) return 1;
            floor = std::min(floor, f);
            // The count starts again with each frame's drawing: add up what each frame ends with.
            int64_t batches = 0;
            const int64_t renderBefore = D3D9GL_RenderThreadCpuNs();
            const double cpuBefore = ThreadSeconds(), processBefore = ProcessSeconds();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < frames; ++i) {
                Frame();
                batches += Graphics::g_BatchCount;
            }
            const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            mainCpu = std::min(mainCpu, (ThreadSeconds() - cpuBefore) * 1e3 / frames);
            processCpu = std::min(processCpu, (ProcessSeconds() - processBefore) * 1e3 / frames);
            renderCpu = std::min(renderCpu, double(D3D9GL_RenderThreadCpuNs() - renderBefore) * 1e-6 / frames);
            whole = std::min(whole, wall / frames);
            draws = double(batches) / frames;
        }
        std::printf("sprites %6d  %-9s %-10s  floor %7.3f ms  engine %7.3f ms  ratio %.2f  | main CPU %.3f ms, "
                    "render thread CPU %.3f ms, all threads %.3f ms, %.1f draws  (load %.2f)\n",
                    instances, Bench_DriverName(), Bench_ThreadName(), floor, whole, whole / floor, mainCpu,
                    renderCpu, processCpu, draws, Bench_LoadAverage());
        Bench_Figure("room_draw." + Bench_ConfigName() + "." + std::to_string(instances) + ".over_floor", whole / floor,
                     "x");
    }
    Game_End();
    Runner_StepFrames(1);
    return Runner_CloseGame();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--png") == 0) return RunOne(argc > 3 ? std::atoi(argv[3]) : 10000, argv[2]);
    bool one = false;
    int status = 0;
    if (Bench_EachConfiguration(argc, argv, &one, &status)) return status;
    // This configuration: each instance count in a process of its own, as the game is opened once.
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1000, 10000, 50000};
    if (counts.size() == 1) return RunOne(counts[0], nullptr);
    bool ok = true;
    for (int n : counts) {
        std::fflush(stdout);
        const std::string command = "'" + Bench_OwnPath() + "' --one " + std::to_string(n);
        ok = std::system(command.c_str()) == 0 && ok;
    }
    return ok ? 0 : 1;
}
