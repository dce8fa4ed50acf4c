// Cost of one frame's input step (IO_Update): four connected pads (SDL virtual
// controllers) polled and sent their vibration, 128 used virtual keys, ten
// pointers down over them, a key and a button changing every frame, and the
// frame written to a recording file. Best of runs, per frame, the event pump
// that refreshes the pads not counted. Goal: < 20 us.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "System/Window/Window.h"
#include "bench/BenchFigure.h"

int main() {
    using Clock = std::chrono::steady_clock;
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    g_IFFWad.general.featureMask = ~0ull;
    SDL_Init(SDL_INIT_EVENTS);

    Gamepad_Init();  // binds the library before the pads arrive
    SDL_Joystick* sticks[GAMEPAD_COUNT];
    for (int i = 0; i < GAMEPAD_COUNT; ++i) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = 15;
        desc.Rumble = [](void*, Uint16, Uint16) { return 0; };
        sticks[i] = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&desc));
    }
    Gamepad_Detect();
    int connected = 0;
    for (int i = 0; i < GamepadCount; ++i) connected += Gamepads[i]->connected;

    IO_Init();
    IO_OpenRecording("/tmp/bench_input_frame.rec", false);
    Window_SetBackBufferSize(1280, 720);
    for (int k = 0; k < IO_VIRTUAL_KEY_SLOTS; ++k) {
        VirtualKey& key = g_VirtualKeys[k];
        key.flags = VIRTUAL_KEY_USED;
        key.x = (k % 16) * 80;
        key.y = (k / 16) * 90;
        key.width = 80;
        key.height = 90;
        key.right = key.x + key.width;
        key.bottom = key.y + key.height;
        key.key = k % 3 ? 32 + k : 0;
        key.button = 1 + k % 3;
    }
    for (int p = 0; p < 10; ++p) {
        PointerInput& pointer = g_RawInput.pointers[p * 12];
        pointer.state = 0x80000003u;
        pointer.x = 40 + p * 80;
        pointer.y = 45 + (p % 8) * 90;
    }

    constexpr int Frames = 20000;
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        Clock::duration spent{};
        for (int f = 0; f < Frames; ++f) {
            std::memcpy(g_Input.pointers, g_RawInput.pointers, sizeof g_Input.pointers);
            if (f & 1) IO_OnKeyDown(65, false), IO_OnButtonDown(2, f & 1023, 100);
            else IO_OnKeyUp(65, 0), IO_OnButtonUp(2, f & 1023, 100);
            SDL_JoystickSetVirtualAxis(sticks[f & 3], SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(f * 7));
            Gamepads[f & 3]->leftMotor = (f & 255) / 255.0f;
            SDL_PumpEvents();  // the main loop's pump brings the pads' new states
            const auto start = Clock::now();
            IO_Update();
            spent += Clock::now() - start;
        }
        const double us = std::chrono::duration<double, std::micro>(spent).count() / Frames;
        best = std::min(best, us);
    }
    std::printf("input frame: %.2f us per IO_Update (%d pads connected, 128 keys, 10 pointers, recording)\n", best,
                connected);
    Bench_Figure("input_frame.io_update", best, "us");
    IO_End();
    std::remove("/tmp/bench_input_frame.rec");
    SDL_Quit();
    return connected == GAMEPAD_COUNT ? 0 : 1;
}
