// The master controller through Vimble's three games on the recording device:
// 10,000 steps each of the arcade game, the survival game and a four-player
// battle (players 2-4 on SDL virtual pads, player one on the keyboard).
//
// The state script of each game is timed at its code-table entry, which the
// state machine runs through script_execute: its own work and the built-ins it
// calls (the ship and rock factory read through with-blocks, min and max, the
// instance count in battles). The controller's whole Step (controller
// checks, reading, state machine) and the whole frame (the thread's CPU time
// of Runner_StepFrames: every object's events, drawing on the recording
// device, audio tick) are given beside it.
//
// The ship flies and is never lost, so the arcade
// game runs through its waves (the rock factory's count reads 0 while its own
// events are missing) and the battle's clocks and winner tests run every step.
// A battle is started through the mission briefing, as the game starts it,
// with its ships never lost (BenchBattle.h); a timed step without all four
// ships in play makes the benchmark fail.
//
//   bench_game_states [steps]
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "BenchBattle.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "bench/BenchFigure.h"
#include "game/GameCode.h"
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace {

namespace N = Vimble::Numbers;
namespace Code = GameIndex::Code;

double NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}
double ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Each entry's inclusive time in the step just run (an entry run inside
// another counts in both).
const CompiledCodeEntry* g_original = nullptr;
CompiledCodeEntry g_timed[GameIndex::CodeCount];
double g_entryNs[GameIndex::CodeCount];

template <size_t I>
void TimedEvent(CObjectInstance* self, CObjectInstance* other) {
    const double start = NowNs();
    g_original[I].event(self, other);
    g_entryNs[I] += NowNs() - start;
}
template <size_t I>
ScriptValue* TimedScript(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argc,
                         ScriptValue** argv) {
    const double start = NowNs();
    ScriptValue* r = g_original[I].script(self, other, result, argc, argv);
    g_entryNs[I] += NowNs() - start;
    return r;
}
// The timed functions in tables, filled in a loop: a fold over every entry
// nests deeper than clang allows once the game has a few hundred of them.
template <size_t... I>
void WrapAll(std::index_sequence<I...>) {
    static constexpr decltype(&TimedEvent<0>) events[] = {TimedEvent<I>...};
    static constexpr decltype(&TimedScript<0>) scripts[] = {TimedScript<I>...};
    for (size_t i = 0; i < sizeof...(I); i++) {
        g_timed[i] = {g_original[i].name, g_original[i].event ? events[i] : nullptr,
                      g_original[i].script ? scripts[i] : nullptr};
    }
}
const CompiledGameCode& TimedCode() {
    static CompiledGameCode code = [] {
        CompiledGameCode c = Vimble::GameCode();
        g_original = c.entries;
        WrapAll(std::make_index_sequence<GameIndex::CodeCount>());
        BenchBattle::KeepShips(g_timed);
        c.entries = g_timed;
        return c;
    }();
    return code;
}

int AttachPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = 15;
    return SDL_JoystickAttachVirtualEx(&desc);
}

constexpr int kController = 100004;

struct Figures {
    std::vector<double> stateNs, stepNs, frameNs;
    int ran = 0;
    int shortOfShips = 0;  // battle steps that ended without four ships in play
    static double Mean(const std::vector<double>& v) {
        double sum = 0;
        for (double ns : v) sum += ns;
        return v.empty() ? 0 : sum / v.size();
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

// The first player's ship is never lost. (Its thrusting variable holds the
// flame's instance id and is the game's own to set: a 0 there would name
// object 0, the controller, which the ship would then destroy with the flame.)
void KeepAlive() {
    CObjectInstance* ship = Run_InstanceFind(GameIndex::Object::obj_p1, 0);
    if (!ship) return;
    gamecode::Event event(ship, ship);
    Vimble::self.alive = 1;
}

// Enters a game's first state as the game menu would, or a battle of the
// mission through its briefing, runs its start, then times steps of play of
// its state script.
Figures Play(CObjectInstance* controller, int first, int game, size_t entry, int steps, int mission) {
    const bool battle = mission >= 0;
    Figures f;
    if (battle) {
        if (!BenchBattle::Start(controller, mission)) return f;
    } else {
        {
            gamecode::Event event(controller, controller);
            Vimble::self.state_index = first;
            Vimble::self.next_state = first;
            Vimble::self.state_time = 0;
        }
        for (int k = 0; k < 40; ++k) {
            Runner_StepFrames(1);
            gamecode::Event event(controller, controller);
            if (Vimble::self.state_index == game && Vimble::self.state_time > 1) break;
        }
    }
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    f.stateNs.reserve(steps);
    f.stepNs.reserve(steps);
    f.frameNs.reserve(steps);
    for (int s = 0; s < steps; ++s) {
        KeepAlive();
        g_entryNs[entry] = 0;
        g_entryNs[Code::vns_Object_obj_controller_Step_0] = 0;
        const double start = ThreadNs();
        f.ran += Runner_StepFrames(1);
        f.frameNs.push_back(ThreadNs() - start);
        f.stateNs.push_back(g_entryNs[entry]);
        f.stepNs.push_back(g_entryNs[Code::vns_Object_obj_controller_Step_0]);
        if (battle && BenchBattle::ShipsInPlay(controller) != 4) ++f.shortOfShips;
        if (record) record->ClearLog();
    }
    return f;
}

int Run(int steps) {
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&TimedCode(), "")) return 1;
    Run_SleepEnabled = 0;
    SDL_Joystick* pads[3] = {};
    for (SDL_Joystick*& pad : pads) {
        const int index = AttachPad();
        pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    }
    int toMenu = 0;
    while (CurrentRoomIndex != GameIndex::Room::room_game_master && toMenu < 2000) toMenu += Runner_StepFrames(1);
    Runner_StepFrames(2);
    CObjectInstance* controller = Instance_GetById(kController);
    if (!controller) return 1;
    auto players = [&](int n) {
        gamecode::Event event(controller, controller);
        Vimble::global.p[0] = -2;
        Vimble::global.keyboard_player = 0;
        for (int k = 1; k < 4; ++k) Vimble::global.p[k] = k < n ? k - 1 : -1;
    };

    struct Mode {
        const char* name;
        int first, game;
        size_t entry;
        int players, mission;
    } modes[] = {
        {"arcade", N::st_game_arcade_start, N::st_game_arcade, Code::vns_Script_st_game_arcade, 1, -1},
        {"survival", N::st_game_survival_start, N::st_game_survival, Code::vns_Script_st_game_survival, 1, -1},
        {"battle, four players, last ship standing", N::st_game_multi, N::st_game_multi,
         Code::vns_Script_st_game_multi, 4, 6},
        {"battle, four players, gems", N::st_game_multi, N::st_game_multi, Code::vns_Script_st_game_multi, 4, 5},
    };
    std::printf("recording device, %d steps each (load average:", steps);
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        double a = 0, b = 0, c = 0;
        if (std::fscanf(load, "%lf %lf %lf", &a, &b, &c) == 3) std::printf(" %.2f %.2f %.2f", a, b, c);
        std::fclose(load);
    }
    std::printf(")\n");
    int result = 0;
    for (const Mode& m : modes) {
        players(m.players);
        {
            gamecode::Event event(controller, controller);
            Vimble::global.game_mode = m.players > 1 ? 2 : 0;
            Vimble::global.game_mission = m.mission;
        }
        // A battle starts with its ships placed afresh.
        for (int ship : {GameIndex::Object::obj_p1, GameIndex::Object::obj_p2, GameIndex::Object::obj_p3,
                         GameIndex::Object::obj_p4}) {
            gamecode::Event event(controller, controller);
            for (gamecode::With with(ship); with.next();) Vimble::instance_destroy();
        }
        const Figures f = Play(controller, m.first, m.game, m.entry, steps, m.mission);
        if (f.ran != steps) {
            std::printf("  %s: ran %d of %d steps\n", m.name, f.ran, steps);
            result = 1;
        }
        if (f.shortOfShips > 0) {
            std::printf("  %s: %d steps ended without four ships in play\n", m.name, f.shortOfShips);
            result = 1;
        }
        int state = 0;
        {
            gamecode::Event event(controller, controller);
            state = static_cast<int>(gamecode::Value(Vimble::self.state_index).real());
        }
        if (state != m.game) {
            std::printf("  %s: left its state (now %d)\n", m.name, state);
            result = 1;
        }
        std::printf("%s: state script median %.2f us, mean %.2f us a step (goal: at most 5 us); the controller's "
                    "Step median %.2f us, mean %.2f us; the whole frame %.1f us CPU a step (median %.1f us)\n",
                    m.name, Figures::Median(f.stateNs) / 1e3, Figures::Mean(f.stateNs) / 1e3,
                    Figures::Median(f.stepNs) / 1e3, Figures::Mean(f.stepNs) / 1e3, Figures::Mean(f.frameNs) / 1e3,
                    Figures::Median(f.frameNs) / 1e3);
        Bench_Figure(std::string("game_states.") + m.name + ".state_script", Figures::Median(f.stateNs) / 1e3, "us");
    }
    for (SDL_Joystick* pad : pads)
        if (pad) SDL_JoystickClose(pad);
    Runner_CloseGame();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 10000;
    setenv("VIMBLE_UNATTENDED", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    D3D9_SetFactory(Record_CreateDirect3D);
    return Run(steps > 0 ? steps : 10000);
}
