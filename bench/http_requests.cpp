// HTTP requests from a loopback server (python3 -m http.server): the main
// thread's time per frame in the asynchronous stage while eight requests run
// (100 GETs of 1 MB), and one 64 MB body against curl's own rate for the same
// file. Both rates are of the transfer alone: ours from the request to its
// completion event (paced by 1 ms frames, the body kept in memory), curl's as
// it reports it (time_total: from its start of the transfer to its end), so
// curl's process start is not counted. Ours keeps the body in memory; the like
// reference is libcurl in this process doing the same (the body into one block
// of its stated length, on a thread of its own, timed from its start to its
// end); the curl program writing to /dev/null or /dev/shm is shown beside it.
// "frames" as the argument runs the first part alone, for callgrind:
//   valgrind --tool=callgrind '--toggle-collect=(anonymous namespace)::StageWithEight()' bench_http_requests frames
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Run/Run_Stages.h"
#include "Platform/Thread.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

// The main thread's own CPU time in microseconds: on a loaded machine the wall
// time of a frame also holds the moments another process had the core.
double CpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The whole process's CPU time in ms: the cost of a transfer on every thread,
// which a loaded machine's waits do not blur as they do its wall time.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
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

// The stage in a frame with eight running, as a function of its own so that
// callgrind can count those frames alone (--toggle-collect on its name).
__attribute__((noinline)) void StageWithEight() { HandleAsync(); }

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

// libcurl's own rate keeping the body in memory: one block of the stated
// length, filled by the write callback; seconds, -1 when it failed.
struct Kept {
    char* data = nullptr;
    size_t size = 0, used = 0;
};
size_t KeepBody(char* bytes, size_t size, size_t count, void* user) {
    auto* k = static_cast<Kept*>(user);
    const size_t n = size * count;
    if (k->used + n > k->size) return 0;
    std::memcpy(k->data + k->used, bytes, n);
    k->used += n;
    return n;
}
double LibcurlSeconds(const std::string& url, size_t length) {
    Kept kept;
    double seconds = -1;
    Thread thread;
    struct Job {
        const std::string* url;
        Kept* kept;
        size_t length;
        double* seconds;
    } job{&url, &kept, length, &seconds};
    thread.Start(
        [](Thread* t) {
            auto* j = static_cast<Job*>(t->m_userData);
            const auto start = Clock::now();
            j->kept->data = static_cast<char*>(std::malloc(j->length + 1));
            j->kept->size = j->length;
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, j->url->c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, j->kept);
            // The receive buffer the curl program itself uses.
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 102400L);
            const bool ok = curl_easy_perform(curl) == CURLE_OK && j->kept->used == j->length;
            curl_easy_cleanup(curl);
            std::free(j->kept->data);
            if (ok) *j->seconds = Us(start) / 1e6;
            return 0;
        },
        &job);
    thread.Join();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const bool framesOnly = argc > 1 && std::strcmp(argv[1], "frames") == 0;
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
    std::vector<double> busy, cpu, withDone, withoutDone;
    const auto all = Clock::now();
    while (g_pHttpHead) {
        const bool eight = Http_ThreadCount() == HTTP_MAX_THREADS;
        const int doneBefore = g_done;
        const double cpuStart = CpuUs();
        const auto start = Clock::now();
        if (eight)
            StageWithEight();
        else
            HandleAsync();
        const double us = Us(start);
        if (eight) {
            busy.push_back(us);
            cpu.push_back(CpuUs() - cpuStart);
            (g_done != doneBefore ? withDone : withoutDone).push_back(cpu.back());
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
    if (!cpu.empty()) Bench_Figure("http_requests.eight_running.stage_cpu", cpu[cpu.size() / 2], "us");
    // A frame that completes a request (its map made and destroyed, the context
    // freed, the next one started) against one that only reports progress.
    for (std::vector<double>* part : {&withDone, &withoutDone}) {
        if (part->empty()) continue;
        std::sort(part->begin(), part->end());
        double partSum = 0;
        for (double b : *part) partSum += b;
        std::printf("    %s: %zu frames, mean %.1f us, median %.1f us\n",
                    part == &withDone ? "frames that complete a request" : "frames that only report progress",
                    part->size(), partSum / part->size(), (*part)[part->size() / 2]);
    }

    // The stage alone as the 100 GETs leave it at first: eight receiving,
    // ninety-two waiting, contexts made here that hold still (no network),
    // the eight's counts moving each frame. Hot: many frames timed as one, so
    // that neither the clock's own cost nor the moments a loaded machine takes
    // the core away count. Cold: the caches cleared between frames, as the
    // other processes of a loaded machine clear them while the main thread
    // sleeps; the median frame.
    {
        for (int i = 0; i < 100; ++i) {
            auto* c = new HTTP_REQ_CONTEXT((base + "1m.bin").c_str(), 0, Done, nullptr, nullptr);
            c->content_length.store(1 << 20);
            c->state.store(i < HTTP_MAX_THREADS ? REQUEST_RECEIVING : REQUEST_WAITING_GET);
        }
        constexpr int Frames = 20000, ColdFrames = 1000;
        const double cpuStart = CpuUs();
        const auto start = Clock::now();
        for (int frame = 0; frame < Frames; ++frame) {
            for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->next)
                if (c->state.load() == REQUEST_RECEIVING) c->downloaded.fetch_add(32768);
            HandleAsync();
        }
        const double cpuUs = CpuUs() - cpuStart, wallUs = Us(start);
        std::vector<char> other(32 << 20, 1);
        std::vector<double> cold;
        for (int frame = 0; frame < ColdFrames; ++frame) {
            for (size_t k = 0; k < other.size(); k += 64) ++other[k];
            const auto coldStart = Clock::now();
            HandleAsync();
            cold.push_back(Us(coldStart));
        }
        std::sort(cold.begin(), cold.end());
        Http_FreeContexts();
        std::printf("the stage alone, 8 receiving and 92 waiting: hot %.2f us CPU, %.2f us wall a frame; caches cleared "
                    "between frames: median %.1f us, p95 %.1f us\n",
                    cpuUs / Frames, wallUs / Frames, cold[cold.size() / 2], cold[cold.size() * 95 / 100]);
        Bench_Figure("http_requests.stage_alone.hot_cpu", cpuUs / Frames, "us");
        Bench_Figure("http_requests.stage_alone.cold", cold[cold.size() / 2], "us");
    }

    if (framesOnly) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        Run("rm -rf '" + dir + "'");
        return 0;
    }

    // One 64 MB body: one allocation (the buffer's size is the body's and its
    // zero), and its rate against curl's; five of each, alternating, and the
    // best of each side compared, so that a slow moment of a loaded machine
    // does not decide, with the CPU time each took besides. The like reference
    // is libcurl keeping the body in memory as we do; the curl program throws
    // it away (/dev/null) or writes memory-backed files (/dev/shm).
    const std::string kept = "/dev/shm/vimble-bench-http-" + std::to_string(getpid());
    double ours = 0, theirs = 0, theirsKept = 0, library = 0;
    std::vector<double> oursCpu, libraryCpu;
    for (int round = 0; round < 5; ++round) {
        const double cpuStart = ProcessCpuMs();
        const auto start = Clock::now();
        Http_Get((base + "64m.bin").c_str(), 0, Done, nullptr, nullptr);
        while (g_pHttpHead) {
            HandleAsync();
            Thread_Sleep(1);
        }
        const double rate = 64.0 / (Us(start) / 1e6);
        oursCpu.push_back(ProcessCpuMs() - cpuStart);
        const double seconds = CurlSeconds(base + "64m.bin", "/dev/null");
        const double curlRate = seconds > 0 ? 64.0 / seconds : 0;
        const double keptSeconds = CurlSeconds(base + "64m.bin", kept);
        const double keptRate = keptSeconds > 0 ? 64.0 / keptSeconds : 0;
        std::remove(kept.c_str());
        const double libraryCpuStart = ProcessCpuMs();
        const double librarySeconds = LibcurlSeconds(base + "64m.bin", 64u << 20);
        libraryCpu.push_back(ProcessCpuMs() - libraryCpuStart);
        const double libraryRate = librarySeconds > 0 ? 64.0 / librarySeconds : 0;
        std::printf("64 MB, round %d: %.0f MB/s here (CPU %.0f ms), %.0f MB/s libcurl into memory (CPU %.0f ms), "
                    "%.0f MB/s curl to /dev/null, %.0f MB/s curl to /dev/shm\n",
                    round + 1, rate, oursCpu.back(), libraryRate, libraryCpu.back(), curlRate, keptRate);
        library = std::max(library, libraryRate);
        ours = std::max(ours, rate);
        theirs = std::max(theirs, curlRate);
        theirsKept = std::max(theirsKept, keptRate);
    }
    std::printf("64 MB: received %d, buffer %d bytes (%s); best %.0f MB/s here, %.0f MB/s libcurl into memory "
                "(%.0f%%), %.0f MB/s curl to /dev/null (%.0f%%), %.0f MB/s curl to /dev/shm (%.0f%%)\n",
                g_lastReceived, g_lastSize, g_lastSize == g_lastReceived + 1 ? "one allocation" : "grown in steps",
                ours, library, library > 0 ? 100 * ours / library : 0.0, theirs, theirs > 0 ? 100 * ours / theirs : 0.0, theirsKept,
                theirsKept > 0 ? 100 * ours / theirsKept : 0.0);
    Bench_Figure("http_requests.64mb.rate", ours, "MB/s");
    Bench_Figure("http_requests.64mb.of_libcurl", library > 0 ? 100 * ours / library : 0.0, "%");

    std::sort(oursCpu.begin(), oursCpu.end());
    std::sort(libraryCpu.begin(), libraryCpu.end());
    std::printf("64 MB: CPU time of this process, median: %.0f ms here, %.0f ms libcurl into memory\n",
                oursCpu[oursCpu.size() / 2], libraryCpu[libraryCpu.size() / 2]);
    g_TraceConsole = quiet;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    Run("rm -rf '" + dir + "'");
    return 0;
}
