// The device a test run gets by default: the recording device under SDL's dummy
// driver (which has no GL), the GL device once a test has switched to the
// offscreen driver.
#pragma once

#include <SDL.h>

#include <cstring>

#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/Record/RecordDevice.h"

inline IDirect3D9* Test_DefaultDirect3D() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : SDL_getenv("SDL_VIDEODRIVER");
    if (driver && std::strcmp(driver, "dummy") == 0) return Record_CreateDirect3D();
    return D3D9GL_Create();
}

// Points SDL's video at the named driver for whatever starts it next. A test
// before in the same process may have left the video up on another driver,
// which the next start would keep: that is shut down first.
inline void Test_UseVideoDriver(const char* driver) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        const char* current = SDL_GetCurrentVideoDriver();
        if (!current || std::strcmp(current, driver) != 0)
            while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
}
