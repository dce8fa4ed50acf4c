// Deep recursion without running off the machine stack. Code that nests
// itself (an interpreter running a script that calls a script ...) runs each
// level through Stack_Run: on the current stack while enough of it is left,
// otherwise on a fresh stack segment of its own, on the same thread. The depth
// is then bounded by the caller's own limit and by memory, not by the thread's
// stack size, and nothing moves to another thread.
#pragma once

#include <cstddef>

// Bytes left on the current stack (or segment) below the caller's frame.
size_t Stack_Remaining();

// Runs function(argument) with at least `reserve` bytes of stack below it. On a
// new segment the reserve is `segment` bytes (rounded up to pages); false, with
// nothing run, when no segment can be had.
bool Stack_Run(size_t reserve, size_t segment, void (*function)(void*), void* argument);
