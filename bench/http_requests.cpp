// HTTP requests from a loopback server (python3 -m http.server): the main
// thread's time per frame in the asynchronous stage while eight requests run
// (100 GETs of 1 MB), and one 64 MB body against curl's own rate for the same
// file. Both rates are of the transfer alone: ours from the request to its
// completion event (paced by 1 ms frames, the body kept in memory), curl's as
// it reports it (time_total: from its start of the transfer to its end, the
// body thrown away), so curl's process start is not counted.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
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

// The main thread's own CPU time in microseconds: on a loaded machine the wall
// time of a frame also holds the moments another process had the core.
double CpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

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

// curl's own time for the transfer in seconds (-1 when it failed), the body
// written to output.
double CurlSeconds(const std::string& url, const std::string& output) {
    FILE* out = popen(("curl -s -o '" + output + "' -w '%{time_total}' '" + url + "'").c_str(), "r");
    if (!out) return -1;
    double seconds = -1;
    if (std::fscanf(out, "%lf", &seconds) != 1) seconds = -1;
    return pclose(out) == 0 ? seconds : -1;
}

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
    std::vector<double> busy, cpu;
    const auto all = Clock::now();
    while (g_pHttpHead) {
        const bool eight = Http_ThreadCount() == HTTP_MAX_THREADS;
        const double cpuStart = CpuUs();
        const auto start = Clock::now();
        HandleAsync();
        const double us = Us(start);
        if (eight) {
            busy.push_back(us);
            cpu.push_back(CpuUs() - cpuStart);
        }
        Thread_Sleep(1);
    }
    const double total = Us(all);
    std::sort(busy.begin(), busy.end());
    std::sort(cpu.begin(), cpu.end());
    double sum = 0, cpuSum = 0;
    for (double b : busy) sum += b;
    for (double b : cpu) cpuSum += b;
    if (!busy.empty())
        std::printf("100 x 1 MB: %.0f ms in all; stage with eight running: %zu frames, mean %.1f us, median %.1f us, "
                    "p95 %.1f us a frame\n",
                    total / 1000, busy.size(), sum / busy.size(), busy[busy.size() / 2], busy[busy.size() * 95 / 100]);
    if (!cpu.empty())
        std::printf("  the main thread's CPU time in those frames: mean %.1f us, median %.1f us, p95 %.1f us, max %.1f us\n",
                    cpuSum / cpu.size(), cpu[cpu.size() / 2], cpu[cpu.size() * 95 / 100], cpu.back());

    // One 64 MB body: one allocation (the buffer's size is the body's and its
    // zero), and its rate against curl's; three of each, alternating, and the
    // best of each side compared, so that a slow moment of a loaded machine
    // does not decide.
    // curl throws the body away (/dev/null); the body kept in memory-backed
    // files (/dev/shm) is the nearer match to ours, which keeps it in memory.
    const std::string kept = "/dev/shm/vimble-bench-http-" + std::to_string(getpid());
    double ours = 0, theirs = 0, theirsKept = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        Http_Get((base + "64m.bin").c_str(), 0, Done, nullptr, nullptr);
        while (g_pHttpHead) {
            HandleAsync();
            Thread_Sleep(1);
        }
        const double rate = 64.0 / (Us(start) / 1e6);
        const double seconds = CurlSeconds(base + "64m.bin", "/dev/null");
        const double curlRate = seconds > 0 ? 64.0 / seconds : 0;
        const double keptSeconds = CurlSeconds(base + "64m.bin", kept);
        const double keptRate = keptSeconds > 0 ? 64.0 / keptSeconds : 0;
        std::remove(kept.c_str());
        std::printf("64 MB, round %d: %.0f MB/s here, %.0f MB/s curl to /dev/null, %.0f MB/s curl to /dev/shm\n",
                    round + 1, rate, curlRate, keptRate);
        ours = std::max(ours, rate);
        theirs = std::max(theirs, curlRate);
        theirsKept = std::max(theirsKept, keptRate);
    }
    std::printf("64 MB: received %d, buffer %d bytes (%s); best %.0f MB/s here, %.0f MB/s curl to /dev/null (%.0f%%), "
                "%.0f MB/s curl to /dev/shm (%.0f%%)\n",
                g_lastReceived, g_lastSize, g_lastSize == g_lastReceived + 1 ? "one allocation" : "grown in steps",
                ours, theirs, theirs > 0 ? 100 * ours / theirs : 0.0, theirsKept,
                theirsKept > 0 ? 100 * ours / theirsKept : 0.0);

    g_TraceConsole = quiet;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    Run("rm -rf '" + dir + "'");
    return 0;
}
