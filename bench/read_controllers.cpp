// read_controllers, the per-step reading of every player's controller, with
// four pads (SDL virtual controllers) assigned and held, in a menu state and
// in a play state; thread CPU time per call. Goal: at most 2 us a call.
//
//   bench_read_controllers [calls]
#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "bench/BenchFigure.h"
#include "game/GameCode.h"
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"

namespace {

// Counts only processor time of the calling thread, so waiting and the work of other threads stay
// out of the figure.
double ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Returns the mean in nanoseconds over one unbroken loop, so calls must be above 0.
double TimeCalls(int calls, int state) {
    double start = ThreadNs();
    for (int k = 0; k < calls; ++k) Vimble::read_controllers(state);
    return (ThreadNs() - start) / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
    setenv("VIMBLE_UNATTENDED", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    // Here the 1 overrides the caller's choice, unlike the two lines above: the dummy video driver
    // is always used.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // Lets pad input through even when no window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Must come before the game is opened, so that its device is the recording one.
    D3D9_SetFactory(Record_CreateDirect3D);
    Run_SleepEnabled = 0;
    if (!Runner_OpenGame(&Vimble::GameCode(), "")) return 1;
    SDL_Joystick* pads[4];
    // The loop variable is a reference, so each opened pad lands in the array and can be closed at
    // the end.
    for (SDL_Joystick*& pad : pads) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = 15;
        pad = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&desc));
        if (!pad) return 1;
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
        // 20000 of 32767 is about 0.61, beyond both the 0.2 dead zone set below and the 0.5 the
        // check asks for.
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    }
    // SDL applies virtual buttons and axes only at its next joystick update, so messages and two
    // frames are run before anything is read.
    ProcessMessages();
    Runner_StepFrames(2);
    CObjectInstance* self = Run_InstanceFind(-3, 0);
    gamecode::Event event(self, self);
    using Vimble::global;
    for (int n = 0; n < 4; ++n) {
        global.p[n] = n;
        global.p_deadzone_l[n] = 0.2;
    }
    global.p_lstick_x_latched[0] = 0, global.p_lstick_y_latched[0] = 0;
    global.keyboard_player = -1;
    Vimble::read_controllers(Vimble::Numbers::st_game_menu_main);  // arrays grown, caches warm
    // Checks the last pad, player 3, with up and the stick held. A held direction is expected to
    // read 0 in p_up, so a nonzero value means the pad did not arrive.
    if (Vimble::global.p_up[3] != 0 || Vimble::global.p_lstick_x[3] < 0.5) {
        std::fprintf(stderr, "the pads are not read\n");
        return 1;
    }
    const double menu = TimeCalls(calls, Vimble::Numbers::st_game_menu_main);
    const double play = TimeCalls(calls, Vimble::Numbers::st_game_arcade);
    std::printf("read_controllers, four pads: menu state %.3f us, play state %.3f us a call (goal: at most 2 us)\n",
                menu / 1000, play / 1000);
    Bench_Figure("read_controllers.menu", menu / 1000, "us");
    Bench_Figure("read_controllers.play", play / 1000, "us");
    for (SDL_Joystick* pad : pads) SDL_JoystickClose(pad);
    Runner_CloseGame();
    return 0;
}
