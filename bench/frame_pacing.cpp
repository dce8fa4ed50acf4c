// How evenly the main loop paces a headless game on the real clock: a room at
// speed 30 (and 60) runs for a few seconds; every step's start is read and the
// intervals between steps are summarised, with the fps count the loop keeps.
//
//   bench_frame_pacing [seconds]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_GameCode.h"
#include "Files/Runner/Runner_Main.h"
#include "bench/BenchGame.h"
#include "bench/BenchFigure.h"

namespace {

// Collects the start time of every step while a one-object game runs, then turns the times into
// intervals and compares them with the ideal slot. Measure builds, opens, runs and closes a
// complete game for one speed, and main calls it for 30 and then 60. BeginStep does nothing but
// append to this shared vector, which Measure empties before each game.
std::vector<int64_t> g_steps;

void BeginStep(CObjectInstance*, CObjectInstance*) { g_steps.push_back(Timing_GetTime()); }

// The same name is used for the code in the game data and for the object's event, which ties
// BeginStep to that event.
const CompiledCodeEntry Entries[] = {{"vns_Object_clock_Step_1", BeginStep, nullptr}};

void Measure(int speed, double seconds) {
    GameData::GameDataBuilder b;
    b.AddCode(Entries[0].name);
    b.General().displayName = "FramePacingBench";
    GameData::ObjectDef clock;
    clock.name = "clock";
    clock.events = {{3, 1, Entries[0].name}};
    b.AddObject(clock);
    GameData::RoomDef room;
    room.name = "room";
    room.speed = speed;
    GameData::RoomInstance instance;
    instance.object = "clock";
    room.instances = {instance};
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data = Bench_BuildGame(b);
    CompiledGameCode code = Runner_GameCode(Entries, data.data(), data.data() + data.size());
    // Without this the second speed would also count the steps of the first.
    g_steps.clear();
    if (!Runner_OpenGame(&code, "")) std::exit(1);
    // The default 3 seconds ask for 90 frames at speed 30 and 180 at speed 60; a fraction of a
    // frame is cut off.
    Runner_StepFrames(static_cast<int>(seconds * speed));
    int fpsSeen = fps;
    Runner_CloseGame();

    std::vector<double> gaps;
    // There is one gap fewer than steps, so the mean, minimum and maximum below need at least two
    // recorded steps.
    for (size_t i = 1; i < g_steps.size(); ++i) gaps.push_back(static_cast<double>(g_steps[i] - g_steps[i - 1]));
    double mean = 0;
    for (double g : gaps) mean += g;
    mean /= static_cast<double>(gaps.size());
    // The times are in microseconds: speed 30 gives a slot of 33333.3, and a gap counts as within
    // 1% when it is at most 333.3 away.
    double slot = 1e6 / speed;
    size_t within = static_cast<size_t>(
        std::count_if(gaps.begin(), gaps.end(), [slot](double g) { return std::fabs(g - slot) <= slot * 0.01; }));
    std::printf("\nspeed %d: %zu steps, mean interval %.1f us (slot %.1f), min %.0f, max %.0f, "
                "%.1f%% within 1%% of the slot, fps %d\n",
                speed, g_steps.size(), mean, slot, *std::min_element(gaps.begin(), gaps.end()),
                *std::max_element(gaps.begin(), gaps.end()), 100.0 * static_cast<double>(within) / gaps.size(),
                fpsSeen);
    const std::string name = "frame_pacing.speed_" + std::to_string(speed) + ".";
    Bench_Figure(name + "mean_interval", mean, "us");
    Bench_Figure(name + "max_interval", *std::max_element(gaps.begin(), gaps.end()), "us");
    Bench_Figure(name + "within_1_percent", 100.0 * static_cast<double>(within) / gaps.size(), "%");
    Bench_Figure(name + "fps", fpsSeen, "fps");
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    Measure(30, seconds);
    Measure(60, seconds);
    return 0;
}
