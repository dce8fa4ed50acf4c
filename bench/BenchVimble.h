// The main of the benchmarks that time Vimble's own frames on both devices:
//   bench_NAME [record|gl] [frames]
// Without a device name both run, the OpenGL one (llvmpipe, offscreen) in a
// child process, so each device starts from a fresh process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "System/D3D9/D3D9.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/Record/RecordDevice.h"

// run(deviceName, frames) runs the benchmark on the device already chosen and
// answers the exit code.
template <typename Run>
int BenchVimble_Main(int argc, char** argv, Run run) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 600;
    setenv("VIMBLE_UNATTENDED", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (mode == "gl") {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("LP_NUM_THREADS", "0", 0);
        D3D9_SetFactory(D3D9GL_Create);
        return run("llvmpipe", frames);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    D3D9_SetFactory(Record_CreateDirect3D);
    int result = run("record", frames);
    if (mode.empty()) {
        std::fflush(stdout);
        if (std::system(("'" + std::string(argv[0]) + "' gl " + std::to_string(frames)).c_str()) != 0) result = 1;
    }
    return result;
}
