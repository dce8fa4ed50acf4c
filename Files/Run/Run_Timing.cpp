/*
 * Measures time on the monotonic clock and waits for a given time while messages keep being
 * served. Timing_Init must run first, since Timing_GetTime counts from the reading it stores.
 */
#include "Files/Run/Run_Timing.h"

#include <cerrno>
#include <ctime>

#include "Files/Runner/Runner_Main.h"

namespace {

int64_t g_startReading = 0;

int64_t MonotonicNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepMilliseconds(int64_t ms) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // The sum can pass one second, which is carried into tv_sec: 999000000 plus 5 ms leaves
    // 4000000 and one more second.
    int64_t ns = deadline.tv_nsec + (ms % 1000) * 1000000;
    deadline.tv_sec += static_cast<time_t>(ms / 1000 + ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    // An absolute deadline: a signal only resumes the wait, without drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

void Timing_Init() { g_startReading = MonotonicNanoseconds(); }

int64_t Timing_GetTime() { return (MonotonicNanoseconds() - g_startReading) / 1000; }

int64_t Timing_GetStartReading() { return g_startReading; }

void Timing_Sleep(int64_t t) {
    if (t <= 0) return;
    if (t > 3000000) t = 3000000;
    // Compared in nanoseconds so the wait is never shorter than asked.
    int64_t start = MonotonicNanoseconds();
    int64_t target = start + t * 1000;
    // A wait of 5000 sleeps 4 ms and spins out the rest; 1999 only spins.
    if (t >= 2000) SleepMilliseconds((t - 1000) / 1000);
    for (;;) {
        ProcessMessages();
        int64_t now = MonotonicNanoseconds();
        if (now < start || now >= target) break;
    }
}
