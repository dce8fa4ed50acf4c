// The engine's allocator for data blocks (strings, arrays, tables, buffers).
// Every block carries a 16-byte header: its requested size (64 bits here) and
// the two guard words. Class objects use the ordinary heap operators instead.
// A block may have several holders (a text shared by the values that hold
// it): the holders beyond the first are counted in the size word's top bits,
// each release by a holder lets go of its hold, and the last one frees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint32_t MemoryGuard1 = 0xDEADC0DEu;
constexpr uint32_t MemoryGuard2 = 0xBAADB00Bu;

struct MemoryBlockHeader {
    uint64_t size;    // requested size in bytes; the top bits count the extra holders
    uint32_t guard1;  // MemoryGuard1
    uint32_t guard2;  // MemoryGuard2
};
static_assert(sizeof(MemoryBlockHeader) == 16, "the block header is 16 bytes");
constexpr int MemoryHolderShift = 48;  // no block comes near 2^48 bytes
constexpr uint64_t MemorySizeMask = (uint64_t(1) << MemoryHolderShift) - 1;
constexpr uint64_t MemoryOneHolder = uint64_t(1) << MemoryHolderShift;
constexpr uint64_t MemoryMostHolders = (uint64_t(1) << (64 - MemoryHolderShift)) - 1;
// guard1 of a released block kept for reuse.
constexpr uint32_t MemoryCachedGuard = 0xF4EEB10Cu;

// The memory manager knows its blocks by a bitmap of address space, a bit per
// 8-byte granule, in leaves of 1 MiB. Each thread keeps the leaf it looked in
// last: blocks looked up one after another mostly lie in one, so the common
// share and release test one bit of it without a call or a walk down the
// levels. range is the address >> MemoryLeafShift the leaf covers (all ones
// for none yet).
constexpr int MemoryLeafShift = 20;
struct MemoryLeafView {
    uint64_t range;
    std::atomic<uint64_t>* words;
};
extern __thread MemoryLeafView t_MemoryLeafView;

// Whether p is a block the registry holds in this thread's leaf; false when
// that is not known here (the registry's own walk decides).
inline bool MemoryManager_InView(const void* p) {
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    const MemoryLeafView& view = t_MemoryLeafView;
    if (view.range != (key >> MemoryLeafShift) || (key & 7) != 0) return false;
    const uint64_t bits = view.words[(key & ((uint64_t(1) << MemoryLeafShift) - 1)) >> 9].load(std::memory_order_acquire);
    return (bits >> ((key >> 3) & 63)) & 1;
}

class MemoryManager {
public:
    // A new block, zero-filled when clear is set; size 0 gives null.
    static void* Allocate(size_t size, const char* file, int line, bool clear);
    // Frees a managed block (a shared one loses this holder and lives on while
    // others hold it); null is ignored; any other pointer goes to free().
    static void Release(void* p);
    // Adds a holder to a live managed block, which is then freed only when every
    // holder has released it; its contents must no longer change (Resize gives
    // a holder its own copy to change). False, with nothing changed, for a
    // pointer that is not a live managed block or a block with as many holders
    // as can be counted: the caller makes its own copy instead. A block's
    // holders are on one thread at a time: it passes to another thread only
    // through a hand-over that synchronises the two.
    static bool Share(void* p);
    // The same for several new holders at once (all or none).
    static bool Share(void* p, uint32_t holders);
    // Values let go of their texts far more often than blocks are made or
    // freed: a live block of the leaf this thread looked in last loses its
    // holder here, inline; any other pointer goes Release's way, with the same
    // outcome. (Sharing stays a call: inlined at every place the run loop
    // takes a hold, it cost the loop more than the call saved.)
    static void ReleaseInline(void* p) {
        if (__builtin_expect(MemoryManager_InView(p), 1)) {
            auto* header = reinterpret_cast<MemoryBlockHeader*>(static_cast<char*>(p) - sizeof(MemoryBlockHeader));
            if (header->guard1 != MemoryCachedGuard && (header->size >> MemoryHolderShift) != 0) {
                header->size -= MemoryOneHolder;  // the others keep it
                return;
            }
            ReleaseKnown(p);
            return;
        }
        Release(p);
    }
    // Share, with the hold taken here for a block of the leaf this thread
    // looked in last (the registry's answer is then known, and only the
    // guards and the count are left to read). For helpers that are out of
    // line themselves: inlined into the run loop it costs more than it saves.
    static bool ShareInline(void* p) {
        if (__builtin_expect(MemoryManager_InView(p), 1)) return ShareKnown(p, 1);
        return Share(p);
    }
    // The same for several new holders at once (all or none).
    static bool ShareInline(void* p, uint32_t holders) {
        if (__builtin_expect(MemoryManager_InView(p), 1)) return ShareKnown(p, holders);
        return Share(p, holders);
    }
    // Share of a block the registry is known to hold: a live one (not waiting
    // for reuse) takes the holders unless its count would overflow.
    static bool ShareKnown(void* p, uint32_t holders) {
        auto* header = reinterpret_cast<MemoryBlockHeader*>(static_cast<char*>(p) - sizeof(MemoryBlockHeader));
        if (header->guard1 != MemoryGuard1 || header->guard2 != MemoryGuard2 ||
            holders > MemoryMostHolders - (header->size >> MemoryHolderShift))
            return false;
        header->size += MemoryOneHolder * holders;
        return true;
    }
    // Release of a pointer the registry is known to hold.
    static void ReleaseKnown(void* p);
    // Whether a managed block has more than one holder.
    static bool IsShared(const void* p);
    // A block of at least size bytes with the old contents; the part beyond the old
    // size reads zero. Never shrinks: a request not above the block's size returns
    // it, unless the block is shared: the caller's hold then moves to a copy of it.
    static void* Resize(void* p, size_t size, const char* file, int line);
    // For large blocks whose failure is an answer rather than the end of the
    // process (a download's buffer): a managed block of exactly size bytes with
    // the old contents up to the smaller size, the rest not cleared. p may be
    // null (a new block) or managed; it may shrink (a shared block's holder gets
    // a copy). Null when the memory is not to be had (p then stays valid) or size is 0.
    static void* TryReallocate(void* p, size_t size);
    // Resize, storing the new pointer back through pp.
    template <typename T>
    static T* ResizeStored(T** pp, size_t size, const char* file, int line) {
        *pp = static_cast<T*>(Resize(*pp, size, file, line));
        return *pp;
    }
    // The requested size of a managed block; 0 for null or a foreign pointer.
    static size_t BlockSize(const void* p);
    // Whether p was handed out by Allocate or Resize and is not yet released.
    static bool IsManaged(const void* p);
    // "Total memory used = %d(0x%08lx) bytes\n" on the engine's console.
    static void ReportTotal();

    static int64_t TotalBytes();
    static int64_t TotalBlocks();
};

#define MemMgr_Alloc(size) MemoryManager::Allocate((size), __FILE__, __LINE__, true)
#define MemMgr_AllocRaw(size) MemoryManager::Allocate((size), __FILE__, __LINE__, false)
#define MemMgr_Resize(p, size) MemoryManager::Resize((p), (size), __FILE__, __LINE__)
#define MemMgr_Free(p) MemoryManager::Release(p)

// Entries for compiled game code and the string builder.
void* Code_Allocate(size_t size);
void Code_Release(void* p);

// A modal message box with an OK button under the game window's caption; without
// a display (or unattended) the text goes to stderr.
void Platform_MessageBox(const char* text);

// Ends the process after telling the user that memory ran out (exit code -1).
[[noreturn]] void MemoryManager_OutOfMemory();

