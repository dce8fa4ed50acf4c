// A four-player battle frame with its HUD: four ships in play (players 2-4 on
// SDL virtual pads), 25 rocks and 300 player shots standing in the playfield,
// the battle's state running every step and the multiplayer HUD drawing its
// four corners. The battle is started through the mission briefing, as the
// game starts it, and the ships are never lost (BenchBattle.h); a timed frame
// without all four ships in play ends the benchmark with an error.
//
// Per frame: the whole frame (the thread's CPU time of Runner_StepFrames:
// every event, motion, collisions, drawing on the device, audio tick), the
// game's logic (its non-drawing events: Create, Step, Alarm, Collision,
// Destroy, timed at their code-table entries) and the HUD (its Step and Draw
// entries). The rocks' and shots' counts are topped up between frames.
//
//   bench_game_frame [record|gl] [frames]
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BenchBattle.h"
#include "BenchVimble.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "bench/BenchFigure.h"
#include "game/GameCode.h"
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace {

namespace N = Vimble::Numbers;
namespace Code = GameIndex::Code;
namespace Object = GameIndex::Object;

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

const CompiledCodeEntry* g_original = nullptr;
CompiledCodeEntry g_timed[GameIndex::CodeCount];
double g_entryNs[GameIndex::CodeCount];

template <size_t I>
void TimedEvent(CObjectInstance* self, CObjectInstance* other) {
    const double start = NowNs();
    g_original[I].event(self, other);
    g_entryNs[I] += NowNs() - start;
}
// A table filled in a loop: a fold over every entry nests deeper than clang allows.
template <size_t... I>
void WrapAll(std::index_sequence<I...>) {
    static constexpr decltype(&TimedEvent<0>) events[] = {TimedEvent<I>...};
    for (size_t i = 0; i < sizeof...(I); i++) {
        g_timed[i] = {g_original[i].name, g_original[i].event ? events[i] : nullptr, g_original[i].script};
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

// The game's logic: the events that do not draw (events only, so a script
// an event calls is not counted twice).
bool Logic(const char* name) {
    if (!name || std::strncmp(name, "vns_Object_", 11) != 0) return false;
    return !std::strstr(name, "_Draw_");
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
constexpr int kRocks = 25, kShots = 300;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / v.size();
}

// Rocks and shots back to their counts, standing where they were put.
void TopUp(CObjectInstance* controller, unsigned& seed) {
    gamecode::Event event(controller, controller);
    const int rocks[9] = {Object::obj_rock_1, Object::obj_rock_2, Object::obj_rock_3, Object::obj_rock_4,
                          Object::obj_rock_5, Object::obj_rock_6, Object::obj_rock_7, Object::obj_rock_8,
                          Object::obj_rock_9};
    const int shots[4] = {Object::obj_bullet_p1, Object::obj_bullet_p2, Object::obj_bullet_p3, Object::obj_bullet_p4};
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<unsigned>(range));
    };
    for (int k = static_cast<int>(Vimble::instance_number(Object::obj_rock_base).real()); k < kRocks; ++k)
        Vimble::instance_create(32 + next(576), 48 + next(200), rocks[k % 9]);
    for (int k = static_cast<int>(Vimble::instance_number(Object::obj_bullet_player).real()); k < kShots; ++k) {
        const gamecode::Value shot = Vimble::instance_create(16 + next(608), 16 + next(300), shots[k % 4]);
        for (gamecode::With with(static_cast<int32_t>(shot.real())); with.next();) {
            Vimble::self.speed = 0;
            Vimble::self.vspeed = 0;
        }
    }
}

int RunOn(const char* device, int frames) {
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&TimedCode(), "")) return 1;
    Run_SleepEnabled = 0;
    for (int k = 0; k < 3; ++k) {
        const int index = AttachPad();
        if (index >= 0) SDL_JoystickOpen(index);
    }
    int toMenu = 0;
    while (CurrentRoomIndex != GameIndex::Room::room_game_master && toMenu < 2000) toMenu += Runner_StepFrames(1);
    Runner_StepFrames(2);
    CObjectInstance* controller = Instance_GetById(kController);
    if (!controller) return 1;
    {
        gamecode::Event event(controller, controller);
        Vimble::global.p[0] = -2;
        Vimble::global.keyboard_player = 0;
        for (int k = 1; k < 4; ++k) Vimble::global.p[k] = k - 1;
    }
    // The last ship standing: no tally can end it while no ship is lost.
    if (!BenchBattle::Start(controller, 6)) return 1;
    unsigned seed = 1;
    std::vector<double> frameNs, logicNs, hudNs;
    int ships = 0, rocks = 0, shots = 0;
    for (int f = 0; f < frames + 60; ++f) {
        TopUp(controller, seed);
        std::fill(std::begin(g_entryNs), std::end(g_entryNs), 0.0);
        const double start = ThreadNs();
        if (Runner_StepFrames(1) != 1) return 1;
        const double frame = ThreadNs() - start;
        const int inPlay = BenchBattle::ShipsInPlay(controller);
        if (inPlay != 4 || BenchBattle::StateOf(controller) != N::st_game_multi) {
            std::fprintf(stderr, "%s: frame %d of the battle has %d ships in play (state %d): not the scene timed\n",
                         device, f, inPlay, BenchBattle::StateOf(controller));
            Runner_CloseGame();
            return 1;
        }
        if (f < 60) continue;  // settle first
        double logic = 0;
        for (size_t e = 0; e < GameIndex::CodeCount; ++e)
            if (Logic(g_original[e].name)) logic += g_entryNs[e];
        frameNs.push_back(frame);
        logicNs.push_back(logic);
        hudNs.push_back(g_entryNs[Code::vns_Object_obj_hud_multiplayer_Draw_0] +
                        g_entryNs[Code::vns_Object_obj_hud_multiplayer_Step_0]);
        if (RecordDevice* record = Record_Device(Graphics::g_pDevice)) record->ClearLog();
    }
    ships = BenchBattle::ShipsInPlay(controller);
    {
        gamecode::Event event(controller, controller);
        rocks = static_cast<int>(Vimble::instance_number(Object::obj_rock_base).real());
        shots = static_cast<int>(Vimble::instance_number(Object::obj_bullet_player).real());
    }
    double a = 0, b = 0, c = 0;
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(load, "%lf %lf %lf", &a, &b, &c) != 3) a = b = c = 0;
        std::fclose(load);
    }
    std::printf("%s, %d frames, %d ships in play, %d rocks, %d shots (load average %.2f %.2f %.2f):\n", device, frames, ships,
                rocks, shots, a, b, c);
    std::printf("  whole frame %.1f us CPU median, %.1f us mean; game logic %.1f us median, %.1f us mean (goal: "
                "under 2000 us); HUD %.2f us median, %.2f us mean (goal: under 50 us)\n",
                Median(frameNs) / 1e3, Mean(frameNs) / 1e3, Median(logicNs) / 1e3, Mean(logicNs) / 1e3,
                Median(hudNs) / 1e3, Mean(hudNs) / 1e3);
    Bench_Figure(std::string("game_frame.") + device + ".game_logic", Median(logicNs) / 1e3, "us");
    Bench_Figure(std::string("game_frame.") + device + ".hud", Median(hudNs) / 1e3, "us");
    Runner_CloseGame();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return BenchVimble_Main(argc, argv, RunOn); }
