// The memory manager's per-thread cache of released small blocks, seen from
// outside: for callers that count the heap's allocations and releases over a
// piece of work (the fuzz targets' leak checks), which the cache's keeping of
// released blocks would otherwise unbalance.
#pragma once

// Hands the small released blocks this thread keeps for reuse back to the
// heap, as the thread's end does.
void MemoryManager_FlushThreadCache();
