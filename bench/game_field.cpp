// The rock field at full tilt: a seeded arcade run at wave 20 in Vimble's game
// room, the factory keeping 25 rocks in the field at scroll speed 6, a
// megablast going off every 120 steps (each breaks up and clears what it
// touches, the factory refills), the 200 stars, the space picture and the
// wrecks behind, explosions and their fire bursts. 3600 frames, timed:
//   - the game logic: every code entry but the Draw events, at the outermost
//     call (goal: under 1 ms a frame);
//   - the whole frame as the device sees it: on the recording device the
//     engine's step, collisions and the recorded drawing; on llvmpipe the
//     drawing pass really rendered, which is reported, not held to a goal.
// The master controller's Step is idle, so the wave never ends and the field
// stays at the curve's plateau.
//
//   bench_game_field [record|gl] [frames]
// Without a device name both run, the GL one in a child process.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchFigure.h"
#include "bench/BenchVimble.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "Files/Graphics/Graphics_Display.h"
#include "bench/BenchTimedCode.h"
#include "game/GameCode.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace {

namespace O = GameIndex::Object;
namespace C = GameIndex::Code;
using gamecode::Value;

using namespace BenchTimedCode;


bool DrawEntry(const char* name) { return std::strstr(name, "_Draw_") != nullptr; }

struct Pass {
    std::vector<double> logicNs, frameNs, rocks;
    static double Mean(const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / v.size();
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    static double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

void Field() {
    gamecode::Event event(Run_InstanceFind(-3, 0), nullptr);
    Vimble::global.game_mode = 0;
    Vimble::global.game_over = 0;
    Vimble::global.game_wave = 20;
    Vimble::global.rock_min = 5;
    Vimble::global.rock_max = 25;
    Vimble::global.distance = 50;
    Vimble::global.rock_speed = 4;
    Vimble::global.scroll_speed = 6;
    Vimble::global.score_multiplier = 1;
}

int Run(const char* device, int frames) {
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&TimedCode(), "")) return 1;
    Run_SleepEnabled = 0;
    for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) Runner_StepFrames(1);
    if (CurrentRoomIndex != GameIndex::Room::room_game_master) return 1;
    Runner_StepFrames(1);
    Field();
    // The field fills up first.
    Runner_StepFrames(600);
    Pass pass;
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    int blasts = 0, wrecksSeen = 0;
    for (int f = 0; f < frames; ++f) {
        Field();
        if (f % 120 == 0) {
            gamecode::Event event(Run_InstanceFind(-3, 0), nullptr);
            Vimble::instance_create(320, 240, O::obj_blast);
            ++blasts;
        }
        for (double& ns : g_entryNs) ns = 0;
        const double start = NowNs();
        if (Runner_StepFrames(1) != 1) break;
        const double whole = NowNs() - start;
        double logic = 0;
        for (size_t k = 0; k < GameIndex::CodeCount; ++k)
            if (!DrawEntry(g_original[k].name)) logic += g_entryNs[k];
        pass.logicNs.push_back(logic);
        pass.frameNs.push_back(whole);
        pass.rocks.push_back(Instance_Number(nullptr, nullptr, O::obj_rock_base));
        wrecksSeen = std::max(wrecksSeen, Instance_Number(nullptr, nullptr, O::obj_wrecks));
        if (record) record->ClearLog();
    }
    Runner_CloseGame();
    std::printf("%s: arcade wave 20, scroll 6, %d megablasts, rocks median %.0f (most %.0f), wrecks up to %d; %d frames\n",
                device, blasts, Pass::Median(pass.rocks), Pass::Max(pass.rocks), wrecksSeen,
                static_cast<int>(pass.logicNs.size()));
    std::printf("  game logic a frame: median %.3f ms, mean %.3f ms, most %.3f ms (goal: under 1 ms)\n",
                Pass::Median(pass.logicNs) / 1e6, Pass::Mean(pass.logicNs) / 1e6, Pass::Max(pass.logicNs) / 1e6);
    Bench_Figure(std::string("game_field.") + device + ".game_logic", Pass::Median(pass.logicNs) / 1e6, "ms");
    std::printf("  whole frame (step, collisions, %s drawing): median %.3f ms, mean %.3f ms\n",
                record ? "recorded" : "rendered", Pass::Median(pass.frameNs) / 1e6, Pass::Mean(pass.frameNs) / 1e6);
    return static_cast<int>(pass.logicNs.size()) == frames ? 0 : 1;
}

}  // namespace

// 3600 frames unless told otherwise, also for the GL child.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char record[] = "", frames[] = "3600";
    if (args.size() < 2) args.push_back(record);
    if (args.size() < 3) args.push_back(frames);
    return BenchVimble_Main(static_cast<int>(args.size()), args.data(), Run);
}
