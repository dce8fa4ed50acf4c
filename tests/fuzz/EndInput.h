// What every fuzz target does after each input.
#pragma once

#include "Platform/MemoryCache.h"

namespace fuzz {

// The small blocks the memory manager's cache keeps for reuse would count as
// the input's leak, and libFuzzer would then search the whole heap for leaks
// after nearly every input; they go back to the heap instead.
inline void EndInput() { MemoryManager_FlushThreadCache(); }

}  // namespace fuzz
