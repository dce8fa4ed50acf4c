// HTTP requests from a loopback server (python3 -m http.server): the main
// thread's time per frame in the asynchronous stage while eight requests run
// (100 GETs of 1 MB), and one 64 MB body against curl's own rate for the same
// file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Run/Run_Stages.h"
#include "Platform/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

int g_done = 0;
int32_t g_lastSize = 0, g_lastReceived = 0;
int Done(HTTP_REQ_CONTEXT* c, void* user, int32_t* map) {
    ++g_done;
    g_lastSize = c->data_size;
    g_lastReceived = Http_Received(c);
    return Http_ResultToMap(c, user, map);
}

int Run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
    char folder[] = "/tmp/vimble-bench-http-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    Run("head -c 1048576 /dev/urandom > '" + dir + "/1m.bin'");
    Run("head -c 67108864 /dev/urandom > '" + dir + "/64m.bin'");
    const int port = 20000 + getpid() % 20000;
    const pid_t server = fork();
    if (server == 0) {
        (void)!freopen("/dev/null", "w", stdout);
        (void)!freopen("/dev/null", "w", stderr);
        execlp("timeout", "timeout", "300", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
               dir.c_str(), std::to_string(port).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (int i = 0; i < 200 && Run("curl -s -o /dev/null '" + base + "1m.bin'") != 0; ++i) Thread_Sleep(20);
    tagIConsole* quiet = g_TraceConsole;

    // 100 GETs of 1 MB: the stage's time in each frame that has eight running.
    for (int i = 0; i < 100; ++i) Http_Get((base + "1m.bin").c_str(), 0, Done, nullptr, nullptr);
    std::vector<double> busy;
    const auto all = Clock::now();
    while (g_pHttpHead) {
        const bool eight = Http_ThreadCount() == HTTP_MAX_THREADS;
        const auto start = Clock::now();
        HandleAsync();
        const double us = Us(start);
        if (eight) busy.push_back(us);
        Thread_Sleep(1);
    }
    const double total = Us(all);
    std::sort(busy.begin(), busy.end());
    double sum = 0;
    for (double b : busy) sum += b;
    if (!busy.empty())
        std::printf("100 x 1 MB: %.0f ms in all; stage with eight running: %zu frames, mean %.1f us, median %.1f us, "
                    "p95 %.1f us a frame\n",
                    total / 1000, busy.size(), sum / busy.size(), busy[busy.size() / 2], busy[busy.size() * 95 / 100]);

    // One 64 MB body: one allocation (the buffer's size is the body's and its
    // zero), and its rate against curl's.
    const auto start = Clock::now();
    Http_Get((base + "64m.bin").c_str(), 0, Done, nullptr, nullptr);
    while (g_pHttpHead) {
        HandleAsync();
        Thread_Sleep(1);
    }
    const double ours = 64.0 / (Us(start) / 1e6);
    const auto curlStart = Clock::now();
    Run("curl -s -o /dev/null '" + base + "64m.bin'");
    const double theirs = 64.0 / (Us(curlStart) / 1e6);
    std::printf("64 MB: received %d, buffer %d bytes (%s); %.0f MB/s here, %.0f MB/s curl: %.0f%%\n", g_lastReceived,
                g_lastSize, g_lastSize == g_lastReceived + 1 ? "one allocation" : "grown in steps", ours, theirs,
                100 * ours / theirs);

    g_TraceConsole = quiet;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    Run("rm -rf '" + dir + "'");
    return 0;
}
