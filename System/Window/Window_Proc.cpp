#include "System/Window/Window_Proc.h"

#include <SDL.h>

#include "Files/Function/Zarn_Functions.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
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

// SDL's UTF-8 text as UTF-16 units (a pair above U+FFFF); an ill-formed
// sequence is dropped.
void TypeText(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t c = *p, least;
        int n;
        if (c < 0x80) {
            IO_OnChar(uint16_t(c));
            ++p;
            continue;
        }
        if ((c & 0xE0) == 0xC0) n = 1, c &= 0x1F, least = 0x80;
        else if ((c & 0xF0) == 0xE0) n = 2, c &= 0x0F, least = 0x800;
        else if ((c & 0xF8) == 0xF0) n = 3, c &= 0x07, least = 0x10000;
        else {
            ++p;
            continue;
        }
        int k = 1;
        for (; k <= n && (p[k] & 0xC0) == 0x80; ++k) c = c << 6 | (p[k] & 0x3Fu);
        p += k;
        if (k <= n || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c >= 0x10000) {
            c -= 0x10000;
            IO_OnChar(uint16_t(0xD800 | c >> 10));
            IO_OnChar(uint16_t(0xDC00 | (c & 0x3FF)));
        } else {
            IO_OnChar(uint16_t(c));
        }
    }
}

// A new client size: the first after creation is the creation's own; a later
// one, when it is news, is taken as asked for and applied by a reset.
void Resized(int width, int height) {
    if (width <= 0 || height <= 0 || Graphics::IsFullscreen()) return;  // minimised, or not the window's own size
    if (Window_SkipNextSize) {
        Window_SkipNextSize = false;
        return;
    }
    // No news: the size a reset just gave the window, or the second report of
    // one change (SDL sends changed, then resized).
    if (Window_GetWidth() == width && Window_GetHeight() == height) return;
    if (Run_DeviceResetRequested && Graphics::g_RequestedClientWidth == width &&
        Graphics::g_RequestedClientHeight == height)
        return;
    Window_UserSized = true;
    Graphics::RequestClientSize(width, height);
    Run_DeviceResetRequested = 1;
}

void WindowEvent(const SDL_WindowEvent& w) {
    switch (w.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            SharedDisplayFlags[1] = 1;
            Window_SetActive(true);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // The program has no other window that could take the focus.
            SharedDisplayFlags[1] = 0;
            Window_SetActive(false);
            Zarn_RegisterPauseEvent();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED: Resized(w.data1, w.data2); break;
        case SDL_WINDOWEVENT_CLOSE: Window_PostQuit(); break;
        default: break;
    }
}

}  // namespace

void Window_Proc(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN: {
            int codes[2];
            int n = KeysOf(event.key, codes);
            bool repeat = event.key.repeat != 0;
            for (int i = 0; i < n; ++i) IO_OnKeyDown(codes[i], repeat);
            bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
            // Alt+Enter is the system's full-screen switch, when the game allows it.
            if (alt && event.key.keysym.sym == SDLK_RETURN) {
                if (Option_SwitchKey && !repeat) Window_SetFullscreen(!Window_GetFullscreen());
                break;
            }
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
        // Positions stay signed: a captured mouse left of or above the window reads negative.
        case SDL_MOUSEMOTION: IO_OnMouseMove(event.motion.x, event.motion.y); break;
        case SDL_MOUSEBUTTONDOWN: IO_OnButtonDown(ButtonOf(event.button.button), event.button.x, event.button.y); break;
        case SDL_MOUSEBUTTONUP: IO_OnButtonUp(ButtonOf(event.button.button), event.button.x, event.button.y); break;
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
        case SDL_WINDOWEVENT: WindowEvent(event.window); break;
        default: break;
    }
}
