// What the drawing benchmarks share: a silent trace console, this thread's CPU
// time, and a hidden window on SDL's offscreen driver for the OpenGL device
// (llvmpipe).
#pragma once

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/Record/RecordDevice.h"

class BenchQuiet : public tagIConsole {
public:
    void Output(const char*, ...) override {}
};

// CPU time of this thread in nanoseconds: the machine may be shared, and waits
// are not the code's.
inline double Bench_ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// CPU time in nanoseconds of one frame of count calls draw(k) on the started
// device. The batches they fill are drawn between timed stretches of perBatch
// calls: llvmpipe shades in this thread, and that is not the calls' time. With
// present, the frame is shown at its end, as the main loop shows it.
template <class Draw>
double Bench_TimedFrame(int count, int perBatch, Draw draw, bool present = false) {
    Start_Frame();
    double ns = 0, start = Bench_ThreadNs();
    for (int k = 0; k < count; ++k) {
        if (k % perBatch == 0 && k) {
            ns += Bench_ThreadNs() - start;
            GraphicsFlush();
            start = Bench_ThreadNs();
        }
        draw(k);
    }
    ns += Bench_ThreadNs() - start;
    GraphicsFlush();
    End_Frame(present);
    return ns;
}

// Starts SDL's video on the offscreen driver and opens a hidden GL window;
// null when either fails ("no video" said when the video does). The caller
// destroys the window and quits the video subsystem.
inline SDL_Window* Bench_OffscreenWindow(int width, int height) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "no video: %s\n", SDL_GetError());
        return nullptr;
    }
    D3D9GL_SetWindowAttributes();
    return SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

// The same on the driver SDL_VIDEODRIVER names (offscreen when unset), shown:
// the scene benchmarks run on x11 too.
inline SDL_Window* Bench_DriverWindow(int width, int height) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver ? driver : "offscreen", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "no video: %s\n", SDL_GetError());
        return nullptr;
    }
    D3D9GL_SetWindowAttributes();
    return SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL);
}

// With BENCH_FRAME_DUMP set, writes the back buffer's pixels (0xAARRGGBB
// words, rows top-down) to "<BENCH_FRAME_DUMP>-<name>.raw": frames of two
// builds compared byte for byte.
inline void Bench_DumpFrame(const char* name) {
    const char* prefix = std::getenv("BENCH_FRAME_DUMP");
    if (!prefix || !Graphics::g_pDevice) return;
    GraphicsFlush();
    const int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
    std::vector<uint32_t> pixels(size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0));
    if (pixels.empty() || Graphics::g_pDevice->GetPixels(nullptr, nullptr, pixels.data(), uint32_t(w)) != D3D_OK) {
        fprintf(stderr, "%s: the back buffer could not be read\n", name);
        return;
    }
    const std::string path = std::string(prefix) + "-" + name + ".raw";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(pixels.data(), 4, pixels.size(), f);
        fclose(f);
    }
}

// The device on window (null: the recording device) with the 2-D set-up of
// start-up over 640 x 480; false, said, when there is no device.
inline bool Bench_StartDevice(const char* name, SDL_Window* window) {
    if (!Graphics::Init(window, 640, 480, 0)) {
        fprintf(stderr, "%s: no device\n", name);
        return false;
    }
    GR_D3D_SettingsInit();
    GR_D3D_SetViewPort(0, 0, 640, 480);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    return true;
}

// run(name, window) on the recording device, then on OpenGL in a 640 x 480
// window; true when both ran.
inline bool Bench_OnRecordAndGL(bool (*run)(const char* name, SDL_Window* window)) {
    D3D9_SetFactory(Record_CreateDirect3D);
    bool ok = run("record", nullptr);
    D3D9_SetFactory(nullptr);

    SDL_Window* window = Bench_OffscreenWindow(640, 480);
    ok = window && run("llvmpipe", window) && ok;
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}
