// The engine's microsecond clock and the frame wait.
#pragma once

#include <cstdint>

// Takes the clock's start reading; Timing_GetTime counts from it.
void Timing_Init();
// Microseconds since Timing_Init (monotonic).
int64_t Timing_GetTime();
// The raw clock reading Timing_Init took (nanoseconds of the monotonic clock),
// mixed into randomize's seed.
int64_t Timing_GetStartReading();
// Waits t microseconds (at most three seconds; nothing for t <= 0): sleeps in
// whole milliseconds down to the last one, then spins pumping messages until
// the time is reached, so messages are served at least once.
void Timing_Sleep(int64_t t);
