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
#include "bench/BenchGame.h"
#include "tests/WriterSprites.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RoomSize = 2048;
int g_hits = 0;

// The movers bounce inside the room: the step keeps them there, so the frame's
// work stays the same from the first frame to the last.
void MoverStep(CObjectInstance* self, CObjectInstance*) {
    if (self->x < 0 || self->x > RoomSize - 8) self->SetHSpeed(-self->hspeed);
    if (self->y < 0 || self->y > RoomSize - 8) self->SetVSpeed(-self->vspeed);
}
void MoverHitsRock(CObjectInstance*, CObjectInstance*) { ++g_hits; }

const CompiledCodeEntry Entries[] = {
    {"vns_Object_mover_Step_0", MoverStep, nullptr},
    {"vns_Object_mover_Collision_rock", MoverHitsRock, nullptr},
};

std::vector<uint8_t> MakeGame(int movers, int rocks) {
    GameData::GameDataBuilder b;
    for (const CompiledCodeEntry& entry : Entries) b.AddCode(entry.name);
    b.General().displayName = "RoomFramesBench";
    AddBlockSprite(b, "block", 8, Bench_OrangePage(8));

    GameData::ObjectDef mover;
    mover.name = "mover";
    mover.sprite = "block";
    mover.events = {{3, 0, Entries[0].name}, {4, 1, Entries[1].name}};
    GameData::ObjectDef rock;
    rock.name = "rock";
    rock.sprite = "block";
    b.AddObject(mover);
    b.AddObject(rock);

    GameData::RoomDef room;
    room.name = "field";
    room.width = room.height = RoomSize;
    room.speed = 60;
    std::srand(1);
    Bench_Scatter(room, "mover", movers, 8);
    Bench_Scatter(room, "rock", rocks, 8);
    b.AddRoom(room);
    b.General().roomOrder = {0};
    return Bench_BuildGame(b);
}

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
    std::vector<uint8_t> data = MakeGame(movers, rocks);
    CompiledGameCode code = Runner_GameCode(Entries, data.data(), data.data() + data.size());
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
                movers, rocks, ran, 1.0 / perFrame, perFrame * 1e3, perFrame * 1e9 / instances, g_hits);
    std::printf("DoAStep %.2f ms: step %.2f, motion %.2f, collision %.2f (%lld instance pairs), other %.2f, "
                "alarm %.2f ms\n",
                whole / 1e6, step / 1e6, motion / 1e6, collision / 1e6,
                static_cast<long long>(movers) * rocks, other / 1e6, alarm / 1e6);
    Game_End();
    Runner_StepFrames(1);
    return Runner_CloseGame();
}
