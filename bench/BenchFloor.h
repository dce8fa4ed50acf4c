// What the scene benchmarks share to set the engine beside the floor
// (bench_gl_floor: the same quads drawn by plain OpenGL): the floor's frame
// measured in a child process between the engine's own rounds, and the runs on
// each video driver (SDL's offscreen one, and x11 on a private Xvfb) with the
// render thread on and off, each in a process of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/XvfbSupport.h"

// The quads of a scene as the floor draws them.
struct FloorScene {
    int quads;
    int width, height;    // the window
    float quadW, quadH;   // a quad's size in pixels
    float angleStep;      // degrees from one quad to the next
    bool additive;        // additive blending, otherwise normal alpha blending
    float alpha;
    const char* layout = "scatter";  // where the quads go (see bench/gl_floor.cpp)
};

// This program's path, and its folder, where the floor program is built too.
inline std::string Bench_OwnPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = 0;
    return path;
}
inline std::string Bench_OwnFolder() {
    std::string s = Bench_OwnPath();
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

// The floor's frame in milliseconds on this process's video driver; negative
// (said) when the floor program could not run.
inline double Bench_FloorMs(const FloorScene& s, int frames = 60) {
    char command[1024];
    std::snprintf(command, sizeof command, "'%s/bench_gl_floor' %d %d %d %g %g %g %s %g %d '%s'",
                  Bench_OwnFolder().c_str(), s.quads, s.width, s.height, double(s.quadW), double(s.quadH),
                  double(s.angleStep), s.additive ? "add" : "alpha", double(s.alpha), frames, s.layout);
    FILE* p = popen(command, "r");
    if (!p) return -1;
    double ms = -1;
    char line[256];
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, "floor %lf ms", &ms) == 1) break;
    pclose(p);
    if (ms < 0) std::fprintf(stderr, "the floor program did not run: %s\n", command);
    return ms;
}

// The one-minute load average, for the report beside every figure.
inline double Bench_LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// The configuration this process measures, as its parent set it.
inline const char* Bench_DriverName() {
    const char* d = std::getenv("SDL_VIDEODRIVER");
    return d ? d : "offscreen";
}
inline const char* Bench_ThreadName() {
    const char* t = std::getenv("VIMBLE_RENDER_THREAD");
    return t && std::strcmp(t, "0") == 0 ? "thread off" : "thread on";
}
// The configuration as a figure's name takes it, e.g. "x11.thread".
inline std::string Bench_ConfigName() {
    return std::string(Bench_DriverName()) + (std::strcmp(Bench_ThreadName(), "thread on") == 0 ? ".thread" : ".nothread");
}

// Without "--one" as its first argument, the program runs itself again with
// "--one" and its other arguments for each driver and render-thread setting,
// and returns the status to exit with (true when every run succeeded); with
// it, returns false and sets *one: the caller measures this configuration.
inline bool Bench_EachConfiguration(int argc, char** argv, bool* one, int* status) {
    *one = argc > 1 && std::strcmp(argv[1], "--one") == 0;
    if (*one) return false;
    std::string rest;
    for (int i = 1; i < argc; ++i) rest += std::string(" '") + argv[i] + "'";
    std::fflush(stdout);
    bool ok = true;
    for (const char* driver : {"offscreen", "x11"}) {
        PrivateXvfb xvfb("1280x1024x24");
        if (std::strcmp(driver, "x11") == 0) {
            if (xvfb.display.empty()) {
                std::printf("x11: no Xvfb, skipped\n");
                continue;
            }
            setenv("DISPLAY", xvfb.display.c_str(), 1);
        }
        for (const char* thread : {"1", "0"}) {
            setenv("SDL_VIDEODRIVER", driver, 1);
            setenv("VIMBLE_RENDER_THREAD", thread, 1);
            std::string command = "'" + Bench_OwnPath() + "' --one" + rest;
            ok = std::system(command.c_str()) == 0 && ok;
            std::fflush(stdout);
        }
    }
    *status = ok ? 0 : 1;
    return true;
}
