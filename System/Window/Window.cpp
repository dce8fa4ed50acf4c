#include "System/Window/Window.h"

#include <string>

namespace {
std::string& Caption() {
    static std::string caption;
    return caption;
}
}  // namespace

void Window_SetCaption(const char* caption) { Caption() = caption ? caption : ""; }
const char* Window_GetCaption() { return Caption().c_str(); }

#include <SDL.h>

#include <atomic>

namespace {
std::atomic<bool> g_quitPosted{false};
}

void Window_PostQuit() {
    g_quitPosted = true;
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

bool Window_QuitPosted() { return g_quitPosted; }
void Window_ClearQuit() { g_quitPosted = false; }

void Window_ProcessMessages() {
    if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_PumpEvents();
}
