// The configurator on the game-code layer: a built-in called through its
// wrapper against its row's function called directly (the layer's cost per
// call), and a whole frame of the configurator through the real main loop on
// the recording device and on OpenGL (llvmpipe), in thread CPU time.
//
// The recording device keeps every draw with a copy of its vertices (a quarter
// of a megabyte a frame here) for tests to read. Its frame is timed twice: with
// that log emptied between frames, outside the clock, as the frame's own cost;
// and with the log kept, where the kernel's supply of fresh pages for it is
// counted too.
//
//   bench_configurator_frame [record|gl] [frames]
// Without a device name both run, the GL one in a child process.
#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "bench/BenchFigure.h"
#include "configurator/ConfiguratorCode.h"
#include "configurator/GameCodeLinks.h"

namespace {

double ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// ns per call of keyboard_check_pressed(1): through the wrapper, and the row's
// function with a prepared argument.
void Calls() {
    constexpr int N = 2000000;
    CObjectInstance* self = Instance_GetById(100002);
    gamecode::Event event(self, self);
    double sink = 0;
    double start = ThreadNs();
    for (int k = 0; k < N; ++k) sink += Configurator::keyboard_check_pressed(1).real();
    const double wrapper = (ThreadNs() - start) / N;

    BuiltinFunctionEntry* row = Code_Function_Get(Configurator::links::fn_keyboard_check_pressed.id);
    ScriptValue arg, result;
    ScriptValue_InitReal(&arg, 1);
    start = ThreadNs();
    for (int k = 0; k < N; ++k) {
        ScriptValue_InitReal(&result, 0);
        row->function(&result, self, self, 1, &arg);
        sink += result.real;
    }
    const double direct = (ThreadNs() - start) / N;
    std::printf("keyboard_check_pressed(1): wrapper %.1f ns, row's function %.1f ns, layer %.1f ns a call%s\n",
                wrapper, direct, wrapper - direct, sink < 0 ? " " : "");
}

// Frames one at a time; the recording device's log, when there is one and it
// is not to be kept, is emptied after each outside the clock.
double TimeFrames(int frames, bool keepLog, int* ran) {
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    double spent = 0;
    *ran = 0;
    for (int f = 0; f < frames; ++f) {
        const double start = ThreadNs();
        *ran += Runner_StepFrames(1);
        spent += ThreadNs() - start;
        if (record && !keepLog) record->ClearLog();
    }
    return spent / (*ran > 0 ? *ran : 1);
}

bool Frames(const char* device, int frames) {
    std::fflush(stdout);
    if (!Runner_OpenGame(&Configurator::GameCode(), "")) return false;
    Run_SleepEnabled = 0;
    Runner_StepFrames(10);  // warm caches
    const bool record = std::string(device) == "record";
    int ran = 0, kept = 0;
    const double perFrame = TimeFrames(frames, false, &ran);
    const double perFrameKept = record ? TimeFrames(frames, true, &kept) : 0;
    if (record) Calls();
    Runner_CloseGame();
    std::printf("%s: %d frames, %.3f ms CPU a frame (goal: under 1 ms)\n", device, ran, perFrame / 1e6);
    Bench_Figure(std::string("configurator_frame.") + device + ".frame", perFrame / 1e6, "ms");
    if (record)
        std::printf("%s, every draw kept: %d frames, %.3f ms CPU a frame\n", device, kept, perFrameKept / 1e6);
    return ran == frames && (!record || kept == frames);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 600;
    setenv("VIMBLE_UNATTENDED", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (mode == "gl") {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LP_NUM_THREADS", "0", 0);
        D3D9_SetFactory(D3D9GL_Create);
        return Frames("llvmpipe", frames) ? 0 : 1;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    D3D9_SetFactory(Record_CreateDirect3D);
    bool ok = Frames("record", frames);
    if (mode.empty()) {
        std::fflush(stdout);
        ok = std::system(("'" + std::string(argv[0]) + "' gl " + std::to_string(frames)).c_str()) == 0 && ok;
    }
    return ok ? 0 : 1;
}
