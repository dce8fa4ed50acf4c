// A headless game of 10,000 moving instances, each with a Step event and a
// collision event with a second object, stepped flat out through the real main
// loop. Reports frames per second, the time per instance per frame, and how the
// frame divides between its stages.
//
//   bench_room_frames [movers] [rocks] [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Runner/Runner_GameCode.h"
#include "Files/Runner/Runner_Main.h"
#include "bench/BenchFigure.h"
#include "bench/BenchGame.h"
#include "bench/BenchMoverField.h"
#include "tests/WriterSprites.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double NanosecondsPerCall(int calls, F f) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    int movers = argc > 1 ? std::atoi(argv[1]) : 10000;
    int rocks = argc > 2 ? std::atoi(argv[2]) : 100;
    int frames = argc > 3 ? std::atoi(argv[3]) : 300;
    std::vector<uint8_t> data = MoverField::Make("RoomFramesBench", movers, rocks);
    CompiledGameCode code = Runner_GameCode(MoverField::Entries, data.data(), data.data() + data.size());
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    // The engine's start-up report goes to the trace console; keep the bench's
    // own lines apart from it.
    std::fflush(stdout);
    if (!Runner_OpenGame(&code, "")) return 1;
    Run_SleepEnabled = 0;

    // Motion: each mover gets a speed of its own.
    int k = 0;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i->object_index == 0) {
            i->SetDirection(static_cast<float>((k * 37) % 360));
            i->SetSpeed(1.0f + static_cast<float>(k % 3));
            ++k;
        }

    Runner_StepFrames(10);  // warm caches
    Clock::time_point start = Clock::now();
    int ran = Runner_StepFrames(frames);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double perFrame = seconds / ran;
    int instances = movers + rocks;

    int calls = 50;
    double step = NanosecondsPerCall(calls, [] { HandleStep(0); });
    double motion = NanosecondsPerCall(calls, [] { HandleInstanceMovement(false); });
    double collision = NanosecondsPerCall(calls, [] { HandleCollision(); });
    double other = NanosecondsPerCall(calls, [] { HandleOther(); });
    double alarm = NanosecondsPerCall(calls, [] { HandleAlarm(); });
    double whole = NanosecondsPerCall(calls, [] { DoAStep(); });

    std::printf("\n%d movers + %d rocks, %d frames flat out: %.1f frames per second, %.2f ms per frame, "
                "%.1f ns per instance per frame (%d hits)\n",
                movers, rocks, ran, 1.0 / perFrame, perFrame * 1e3, perFrame * 1e9 / instances, MoverField::hits);
    std::printf("DoAStep %.2f ms: step %.2f, motion %.2f, collision %.2f (%lld instance pairs), other %.2f, "
                "alarm %.2f ms\n",
                whole / 1e6, step / 1e6, motion / 1e6, collision / 1e6,
                static_cast<long long>(movers) * rocks, other / 1e6, alarm / 1e6);
    const std::string figure = "room_frames." + std::to_string(movers) + "_movers.";
    Bench_Figure(figure + "frame", perFrame * 1e3, "ms");
    Bench_Figure(figure + "instance", perFrame * 1e9 / instances, "ns");
    Bench_Figure(figure + "step", step / 1e6, "ms");
    Bench_Figure(figure + "motion", motion / 1e6, "ms");
    Bench_Figure(figure + "collision", collision / 1e6, "ms");
    Game_End();
    Runner_StepFrames(1);
    return Runner_CloseGame();
}
