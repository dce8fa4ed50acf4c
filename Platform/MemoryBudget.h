// The memory budget of the process: the bytes of every managed block, of every
// object made by the ordinary heap operators and of every texture the graphics
// device keeps count against one limit. A game past it ends with a fatal error
// that says so (exit code -1), long before the system runs out of memory and
// the kernel picks a process to kill. The limit is the environment variable's
// value when it is set (bytes, or a number with K, M or G for KiB, MiB, GiB),
// else three quarters of the memory the machine, the process's control group
// or its resource limits allow, whichever is least.
#pragma once

#include <cstddef>
#include <cstdint>

namespace MemoryBudget {
constexpr const char* Variable = "VIMBLE_MEMORY_LIMIT";
// Counts bytes about to be taken; past the limit the game ends.
void Charge(size_t bytes);
// The same for a taking whose failure is an answer: false, nothing counted, past the limit.
bool TryCharge(size_t bytes);
// Gives counted bytes back.
void Credit(size_t bytes);
// The limit in bytes.
int64_t Limit();
// The bytes counted now (to within what each thread holds in reserve, at most a MiB).
int64_t Used();
// A limit's text as bytes; false for a text that is not one, or for 0.
bool ParseLimit(const char* text, int64_t* bytes);
// The limit without the variable, from the machine.
int64_t DefaultLimit();
}  // namespace MemoryBudget
