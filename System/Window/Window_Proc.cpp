#include "System/Window/Window_Proc.h"

#include <SDL.h>

#include "Files/Base/Common.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Stages.h"
#include "System/Window/Window.h"
#include "System/Window/Window_Keys.h"

namespace {

// The key codes one key event reports: the generic modifier first, then the
// sided one; everything else once. Returns how many were written.
int KeysOf(const SDL_KeyboardEvent& key, int codes[2]) {
    int code = Window_ScancodeToKey(key.keysym.scancode);
    if (key.keysym.scancode == SDL_SCANCODE_UNKNOWN) code = static_cast<int>(key.keysym.unused & 0xFF);
    if (code == 0) return 0;
    int n = 0;
    if (code == 160 || code == 161) codes[n++] = 16;
    else if (code == 162 || code == 163) codes[n++] = 17;
    else if (code == 164 || code == 165) codes[n++] = 18;
    codes[n++] = code;
    return n;
}

// The control characters a character message carries and SDL's text input does not.
uint16_t ControlCharOf(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_BACKSPACE: return 8;
        case SDLK_TAB: return 9;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return 13;
        case SDLK_ESCAPE: return 27;
        default: return 0;
    }
}

// SDL's buttons 1 left, 2 middle, 3 right; the engine's 1 left, 2 right, 3 middle.
int ButtonOf(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 3;
        default: return 0;
    }
}

void TypeText(const char* text) {
    while (*text) IO_OnChar(Utf8_NextChar(&text));
}

}  // namespace

void Window_Proc(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN: {
            int codes[2];
            int n = KeysOf(event.key, codes);
            for (int i = 0; i < n; ++i) IO_OnKeyDown(codes[i], event.key.repeat != 0);
            if (uint16_t c = ControlCharOf(event.key.keysym.sym)) IO_OnChar(c);
            break;
        }
        case SDL_KEYUP: {
            int codes[2];
            int n = KeysOf(event.key, codes);
            for (int i = 0; i < n; ++i) IO_OnKeyUp(codes[i], static_cast<int>(event.key.keysym.mod));
            break;
        }
        case SDL_TEXTINPUT: TypeText(event.text.text); break;
        case SDL_MOUSEMOTION:
            // The position word carries two unsigned 16-bit halves.
            IO_OnMouseMove(event.motion.x & 0xFFFF, event.motion.y & 0xFFFF);
            break;
        case SDL_MOUSEBUTTONDOWN:
            IO_OnButtonDown(ButtonOf(event.button.button), event.button.x & 0xFFFF, event.button.y & 0xFFFF);
            break;
        case SDL_MOUSEBUTTONUP:
            IO_OnButtonUp(ButtonOf(event.button.button), event.button.x & 0xFFFF, event.button.y & 0xFFFF);
            break;
        case SDL_MOUSEWHEEL: {
            int handled = 0;
            if (event.wheel.y > 0) IO_OnWheelUp(&handled);
            else if (event.wheel.y < 0) IO_OnWheelDown(&handled);
            break;
        }
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
            Joystick_Detect();
            Gamepad_Detect();
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) Window_SetActive(true);
            else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) Window_SetActive(false);
            break;
        default: break;
    }
}
