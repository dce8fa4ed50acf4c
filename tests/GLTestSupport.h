// What tests on the OpenGL device share: the driver kept loaded, and frames
// written out as PNG files for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/Window/Window.h"
#include "tests/TestDevice.h"
#include "tools/FrameShot/FrameShot.h"

// The GL driver stays loaded between tests: unloaded at video quit, it loses
// what it had allocated, and the leak check would report that.
inline void GLTest_PinDriver() { D3D9GL_PinDriver(); }

// A game fixture moved onto the GL device (llvmpipe through SDL's offscreen
// driver). A game closed before on the recording device leaves its adapter
// list and the dummy video driver, which the set-up clears first.
template <class Fixture>
class OnGLDevice : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        QuitVideo();
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    }
    void TearDown() override {
        this->Close();
        // Every object of the device went with the game, so its render
        // thread did too: none lives on into the program's exit.
        EXPECT_FALSE(D3D9GL_RenderThreadRunning()) << "a device object outlived the game";
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_PinDriver();
        QuitVideo();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        Fixture::TearDown();
    }
    static void QuitVideo() {
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// SDL's video on the offscreen driver (GL through llvmpipe) for whatever starts it next.
inline void GLTest_UseOffscreenVideo() { Test_UseVideoDriver("offscreen"); }

// The end of a fixture that ran a game on the offscreen driver: a closed game
// leaves SDL's video up on it, and a later test that starts a game under the
// dummy driver named in the environment would find the offscreen one still
// current and get a GL device instead of the recording one. The driver is
// pinned first (see above), then the video goes, however often it was started,
// and the driver's name with it.
inline void GLTest_EndOffscreenVideo() {
    GLTest_PinDriver();
    while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
}

// SDL's video up on the offscreen driver; false when it cannot start.
inline bool GLTest_StartOffscreenVideo() {
    GLTest_UseOffscreenVideo();
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// SDL's video on the offscreen driver and a hidden GL window of width x height
// in *window. The caller destroys it, quits the video and resets the hint.
inline void GLTest_OpenWindow(const char* title, int width, int height, SDL_Window** window) {
    ASSERT_TRUE(GLTest_StartOffscreenVideo()) << SDL_GetError();
    D3D9GL_SetWindowAttributes();
    *window = SDL_CreateWindow(title, 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(*window, nullptr) << SDL_GetError();
}

// With VIMBLE_FRAME_DIR set, writes width x height 0xAARRGGBB words as
// <dir>/<name>.png, each pixel a scale x scale square; returns the path, or ""
// when not asked or not written.
inline std::string GLTest_SaveFrame(const char* name, const std::vector<uint32_t>& pixels, int width, int height,
                                    int scale = 1) {
    const char* dir = std::getenv("VIMBLE_FRAME_DIR");
    if (!dir || !*dir || scale < 1) return "";
    std::vector<uint32_t> big(size_t(width) * scale * height * scale);
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x)
            big[size_t(y) * width * scale + x] = pixels[size_t(y / scale) * width + x / scale];
    std::string path = std::string(dir) + "/" + name + ".png";
    if (!WriteArgbPng("GLTest_SaveFrame", path.c_str(), big, width * scale, height * scale)) return "";
    return path;
}
