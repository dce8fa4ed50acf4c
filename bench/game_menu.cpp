// Vimble's title menu on the recording device: the game's own code per frame
// (every event and script the engine calls, timed at the outermost call, with
// the built-ins they call), read_controllers with four pads and a keyboard
// player, and the start-up.
//
// The pads are SDL virtual game controllers; players 0 to 3 hold pads 0 to 3
// and player 3 also holds the keyboard, so every reading path runs.
//
// The menu runs twice. The first run gives the goal's figure: only the
// outermost game-code calls are timed, and the recording device does not fill
// the vertex buffers locked with discard. That fill (0xCD over the whole
// buffer, once a frame, paid by the first drawing event) is the device's own
// check that the renderer never reads back what it wrote; a real device renames
// the memory without touching it, so it is the device's cost, not the game's.
// The second run keeps the fill and times every built-in call as well, to split
// the code's time between its built-ins and itself; those timers cost two clock
// readings a built-in call, so its totals run above the first run's.
//
// The game code of a frame is timed on the monotonic clock (the thread's CPU
// clock is a system call): a frame in which the thread was put off the CPU
// counts that time too, so besides the mean the median frame is given, which
// a busy machine moves far less.
//
// Each outermost call is one timed stretch, and a stretch holds about one
// clock reading of its own (tens of nanoseconds): with some 200 stars a frame
// that is a large part of the total. The goal's figure leaves it out: what an
// empty stretch reads is measured first and taken off once per stretch; the
// figure with it is printed too.
//
// The OpenGL device (llvmpipe, its work on the render thread) shows the code
// without the recording device's work.
//
//   bench_game_menu [record|gl] [frames]
// Without a device name both run, the GL one in a child process.
#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchFigure.h"
#include "bench/BenchVimble.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "Files/Graphics/Graphics_Display.h"
#include "game/GameCode.h"
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace {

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

// The game's code table with every written entry behind a timer.
const CompiledCodeEntry* g_original = nullptr;
CompiledCodeEntry g_timed[GameIndex::CodeCount];
int g_depth = 0;
double g_codeNs = 0, g_enteredAt = 0;
int g_stretches = 0;
double g_entryNs[GameIndex::CodeCount];

// The code's stretches are short and many: they are timed on the monotonic
// clock, which costs tens of nanoseconds a reading (the thread's CPU clock is a
// system call). Time inside the game code goes to the code or to the built-ins
// by what runs at each moment: a built-in that runs game code again (a Create
// event, a state through script_execute) gives that time back to the code.
enum Mode { Code, Builtin };
Mode g_modes[256];
double g_modeNs[2] = {0, 0}, g_lastSwitch = 0;

// Built-in calls are timed only for the split (the second run).
bool g_splitBuiltins = false;

void Push(Mode mode) {
    if (!g_splitBuiltins) {
        g_modes[g_depth++] = mode;
        return;
    }
    const double now = NowNs();
    if (g_depth > 0) g_modeNs[g_modes[g_depth - 1]] += now - g_lastSwitch;
    g_lastSwitch = now;
    g_modes[g_depth++] = mode;
}
void Pop() {
    if (!g_splitBuiltins) {
        --g_depth;
        return;
    }
    const double now = NowNs();
    g_modeNs[g_modes[--g_depth]] += now - g_lastSwitch;
    g_lastSwitch = now;
}

void Enter() {
    if (g_depth == 0) g_enteredAt = NowNs();
    Push(Code);
}
void Leave(size_t entry) {
    Pop();
    if (g_depth == 0) {
        const double spent = NowNs() - g_enteredAt;
        g_codeNs += spent;
        ++g_stretches;
        g_entryNs[entry] += spent;
    }
}

template <size_t I>
void TimedEvent(CObjectInstance* self, CObjectInstance* other) {
    Enter();
    g_original[I].event(self, other);
    Leave(I);
}
template <size_t I>
ScriptValue* TimedScript(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argc,
                         ScriptValue** argv) {
    Enter();
    ScriptValue* r = g_original[I].script(self, other, result, argc, argv);
    Leave(I);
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

// The built-ins the game code calls, each row's function behind a timer that
// counts only inside the game code: what is left is the code's own time. The
// rows are wrapped for the split alone: a row given another function loses its
// real form, and the game code would then call every built-in the long way.
constexpr size_t kMaxBuiltins = 256;
BuiltinFunctionProc g_builtinOriginal[kMaxBuiltins];
size_t g_builtinsWrapped = 0;

template <size_t I>
void TimedBuiltin(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args) {
    if (g_depth == 0 || !g_splitBuiltins) return g_builtinOriginal[I](result, self, other, argc, args);
    Push(Builtin);
    g_builtinOriginal[I](result, self, other, argc, args);
    Pop();
}

template <size_t... I>
void WrapBuiltins(std::index_sequence<I...>) {
    size_t k = 0;
    (void)std::initializer_list<int>{([&] {
        FunctionLinkRecord* link = Vimble::links::functions[k];
        if (!link || I != k) return 0;
        ++k;
        if (BuiltinFunctionEntry* row = Code_Function_Get(link->id)) {
            g_builtinOriginal[I] = row->function;
            row->function = TimedBuiltin<I>;
        }
        return 0;
    }())...};
    g_builtinsWrapped = k;
}
// Last wrapped first: a row two links name gets its own function back last.
void UnwrapBuiltins() {
    for (size_t k = g_builtinsWrapped; k-- > 0;)
        if (BuiltinFunctionEntry* row = Code_Function_Get(Vimble::links::functions[k]->id))
            row->function = g_builtinOriginal[k];
    g_builtinsWrapped = 0;
}

const CompiledGameCode& TimedCode() {
    static CompiledGameCode code = [] {
        CompiledGameCode c = Vimble::GameCode();
        g_original = c.entries;
        WrapAll(std::make_index_sequence<GameIndex::CodeCount>());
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

constexpr int kController = 100004, kMusic = 100007;

// One run of the menu: the game code of each frame, the thread's CPU time of
// all frames, the time of each entry the engine called.
struct Pass {
    std::vector<double> codeNs;
    std::vector<int> stretches;
    double frameNs = 0, builtinNs = 0, entryNs[GameIndex::CodeCount] = {};
    int ran = 0;
    double Mean() const {
        double sum = 0;
        for (double ns : codeNs) sum += ns;
        return codeNs.empty() ? 0 : sum / codeNs.size();
    }
    double Median() const {
        std::vector<double> sorted = codeNs;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    // The frames' game code less what the timer itself read (stretchNs a stretch).
    Pass LessTimer(double stretchNs) const {
        Pass less = *this;
        for (size_t f = 0; f < codeNs.size(); ++f) less.codeNs[f] = codeNs[f] - stretches[f] * stretchNs;
        return less;
    }
};

// The goal's run (Split false) and the split's run (with the device's fill and
// every built-in timed) apart, so that an instruction profile can take either
// alone (valgrind --tool=callgrind --toggle-collect='*MenuFrames<false>*').
template <bool Split>
__attribute__((noinline)) void MenuFrames(Pass& pass, int frames, SDL_Joystick* const* pads) {
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    g_splitBuiltins = Split;
    if (record) record->FillDiscardedBuffers(Split);
    g_modeNs[Code] = g_modeNs[Builtin] = 0;
    for (double& ns : g_entryNs) ns = 0;
    pass.codeNs.reserve(frames);
    pass.stretches.reserve(frames);
    for (int f = 0; f < frames; ++f) {
        // Pad 0 flicks its stick, pad 2 taps a face button: menus move and music changes now and then.
        if (pads[0]) SDL_JoystickSetVirtualAxis(pads[0], SDL_CONTROLLER_AXIS_LEFTX, f % 40 < 20 ? 0 : 30000);
        if (pads[2]) SDL_JoystickSetVirtualButton(pads[2], SDL_CONTROLLER_BUTTON_X, f % 30 == 0);
        g_codeNs = 0;
        g_stretches = 0;
        const double start = ThreadNs();
        pass.ran += Runner_StepFrames(1);
        pass.frameNs += ThreadNs() - start;
        pass.codeNs.push_back(g_codeNs);
        pass.stretches.push_back(g_stretches);
        if (record) record->ClearLog();
    }
    pass.builtinNs = g_modeNs[Builtin];
    for (size_t k = 0; k < GameIndex::CodeCount; ++k) pass.entryNs[k] = g_entryNs[k];
    g_splitBuiltins = false;
    if (record) record->FillDiscardedBuffers(true);
}

int Run(const char* device, int frames) {
    SoundHardware_UseLoopback = true;

    const double openStart = NowNs();
    if (!Runner_OpenGame(&TimedCode(), "")) return 1;
    const double openMs = (NowNs() - openStart) / 1e6;
    Run_SleepEnabled = 0;
    SDL_Joystick* pads[4] = {};
    for (int k = 0; k < 4; ++k) {
        const int index = AttachPad();
        pads[k] = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    }

    // Logos, then the menu until its cursor stands (90 steps into the master room).
    const double bootStart = NowNs();
    int toMenu = 0;
    while (CurrentRoomIndex != GameIndex::Room::room_game_master && toMenu < 2000) toMenu += Runner_StepFrames(1);
    const double logosMs = (NowNs() - bootStart) / 1e6;
    Runner_StepFrames(100);
    CObjectInstance* controller = Instance_GetById(kController);
    if (!controller) return 1;
    {
        gamecode::Event event(controller, controller);
        for (int i = 0; i < 4; ++i) Vimble::global.p[i] = i;
        Vimble::global.keyboard_player = 3;
    }
    Runner_StepFrames(10);

    // What an empty stretch reads: the median of many, in batches.
    double stretchNs = 0;
    {
        std::vector<double> batches;
        for (int b = 0; b < 101; ++b) {
            double sum = 0;
            for (int k = 0; k < 1000; ++k) {
                const double start = NowNs();
                sum += NowNs() - start;
            }
            batches.push_back(sum / 1000);
        }
        std::sort(batches.begin(), batches.end());
        stretchNs = batches[batches.size() / 2];
    }

    Pass goal, split;
    MenuFrames<false>(goal, frames, pads);
    WrapBuiltins(std::make_index_sequence<kMaxBuiltins>());
    MenuFrames<true>(split, frames, pads);
    UnwrapBuiltins();

    // read_controllers alone, as the controller's Step calls it, and the two
    // Steps run again and again: warm, where a frame's drawing has left the
    // caches cold for them.
    constexpr int N = 20000;
    auto warm = [&](auto fn) {
        const double start = ThreadNs();
        for (int k = 0; k < N; ++k) fn();
        return (ThreadNs() - start) / N;
    };
    CObjectInstance* music = Instance_GetById(kMusic);
    double readNs = 0, controllerNs = 0, musicNs = 0;
    {
        gamecode::Event event(controller, controller);
        readNs = warm([] { Vimble::read_controllers(Vimble::Numbers::st_game_menu_main); });
        controllerNs = warm([&] {
            g_original[GameIndex::Code::vns_Object_obj_controller_Step_0].event(controller, controller);
        });
        if (music)
            musicNs = warm([&] { g_original[GameIndex::Code::vns_Object_music_controller_Step_0].event(music, music); });
    }
    for (SDL_Joystick* pad : pads)
        if (pad) SDL_JoystickClose(pad);
    Runner_CloseGame();

    std::printf("%s:\n", device);
    std::printf("start-up (Runner_OpenGame): %.1f ms; logos to the master room: %d frames, %.1f ms unpaced\n", openMs,
                toMenu, logosMs);
    // Where the game code's time goes (each entry called by the engine, with what it calls).
    auto top = [&](const Pass& pass) {
        double entryNs[GameIndex::CodeCount];
        for (size_t k = 0; k < GameIndex::CodeCount; ++k) entryNs[k] = pass.entryNs[k];
        for (int shown = 0; shown < 6; ++shown) {
            size_t best = 0;
            for (size_t k = 1; k < GameIndex::CodeCount; ++k)
                if (entryNs[k] > entryNs[best]) best = k;
            if (entryNs[best] <= 0) break;
            std::printf("  %-40s %.2f us a frame\n", g_original[best].name, entryNs[best] / pass.ran / 1e3);
            entryNs[best] = 0;
        }
    };
    const Pass less = goal.LessTimer(stretchNs);
    double stretches = 0;
    for (int n : goal.stretches) stretches += n;
    std::printf("main menu, 4 pads + keyboard player: %d frames, %.1f us CPU a frame; game code a frame: median "
                "%.2f us, mean %.2f us (goal: at most 30 us)\n",
                goal.ran, goal.frameNs / goal.ran / 1e3, less.Median() / 1e3, less.Mean() / 1e3);
    Bench_Figure(std::string("game_menu.") + device + ".game_code", less.Median() / 1e3, "us");
    std::printf("  with the timer's own reading in each of its %.0f stretches a frame (%.1f ns each): median %.2f us, "
                "mean %.2f us\n",
                stretches / goal.ran, stretchNs, goal.Median() / 1e3, goal.Mean() / 1e3);
    top(goal);
    std::printf("again with the device's discard fill and every built-in call timed: %.1f us CPU a frame; game code "
                "median %.2f us, mean %.2f us: its built-in calls %.2f us, its own %.2f us\n",
                split.frameNs / split.ran / 1e3, split.Median() / 1e3, split.Mean() / 1e3,
                split.builtinNs / split.ran / 1e3, (split.Mean() * split.ran - split.builtinNs) / split.ran / 1e3);
    top(split);
    std::printf("read_controllers, 4 pads + keyboard: %.3f us a call (goal: at most 2 us)\n", readNs / 1e3);
    Bench_Figure(std::string("game_menu.") + device + ".read_controllers", readNs / 1e3, "us");
    std::printf("warm, one after another: the controller's Step %.3f us, the music player's %.3f us\n",
                controllerNs / 1e3, musicNs / 1e3);
    return goal.ran == frames && split.ran == frames ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return BenchVimble_Main(argc, argv, Run); }
