#include "Platform/MemoryManager.h"
#include "Platform/MemoryCache.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Platform/MemoryBudget.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "Files/Graphics/Graphics_Display.h"

__thread MemoryLeafView t_MemoryLeafView = {~uint64_t(0), nullptr};

namespace {

// The totals are kept per thread, each written only by its own thread without
// a locked instruction (a locked add on every allocation and release was the
// larger part of their cost); a reader sums them. A thread's counts join the
// retired ones when it ends.
struct ThreadTotals {
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> blocks{0};
    ThreadTotals* next = nullptr;
    ThreadTotals* previous = nullptr;
};

std::mutex g_totalsMutex;
ThreadTotals* g_totalsList = nullptr;
std::atomic<int64_t> g_retiredBytes{0};
std::atomic<int64_t> g_retiredBlocks{0};

thread_local ThreadTotals* t_totals = nullptr;
thread_local bool t_totalsEnded = false;

// Owns the thread's counts and hands them on when the thread ends.
struct ThreadTotalsOwner {
    ThreadTotals totals;
    ThreadTotalsOwner() {
        std::lock_guard<std::mutex> lock(g_totalsMutex);
        totals.next = g_totalsList;
        if (g_totalsList) g_totalsList->previous = &totals;
        g_totalsList = &totals;
    }
    ~ThreadTotalsOwner() {
        std::lock_guard<std::mutex> lock(g_totalsMutex);
        g_retiredBytes.fetch_add(totals.bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        g_retiredBlocks.fetch_add(totals.blocks.load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (totals.previous) totals.previous->next = totals.next;
        else g_totalsList = totals.next;
        if (totals.next) totals.next->previous = totals.previous;
        t_totals = nullptr;
        t_totalsEnded = true;
    }
};

__attribute__((noinline)) ThreadTotals* MakeThreadTotals() {
    thread_local ThreadTotalsOwner owner;
    t_totals = &owner.totals;
    return t_totals;
}

// Adds to this thread's counts: a plain add, only this thread writes them.
inline void AddTotals(int64_t bytes, int64_t blocks) {
    ThreadTotals* t = t_totals;
    if (__builtin_expect(!t, 0)) {
        if (t_totalsEnded) {
            // Blocks moved while the thread's own objects are being destroyed.
            g_retiredBytes.fetch_add(bytes, std::memory_order_relaxed);
            g_retiredBlocks.fetch_add(blocks, std::memory_order_relaxed);
            return;
        }
        t = MakeThreadTotals();
    }
    t->bytes.store(t->bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    if (blocks) t->blocks.store(t->blocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
}

int64_t SumTotals(bool blocks) {
    std::lock_guard<std::mutex> lock(g_totalsMutex);
    int64_t sum = (blocks ? g_retiredBlocks : g_retiredBytes).load(std::memory_order_relaxed);
    for (ThreadTotals* t = g_totalsList; t; t = t->next)
        sum += (blocks ? t->blocks : t->bytes).load(std::memory_order_relaxed);
    return sum;
}

// The set of live managed blocks, as one bit per 8-byte granule of address
// space. Knowing our own blocks means a foreign pointer is never probed for a
// header it does not have. A bitmap rather than a hash table: neighbouring
// blocks share a word, so the lookups stay in cache however many blocks live,
// and setting or clearing a bit needs no lock. Block starts are at least 8
// bytes aligned and at least 17 bytes apart, so a granule holds at most one.
class BlockRegistry {
public:
    // Records a block (the address handed to the caller).
    void Add(const void* p) {
        uintptr_t key = Key(p);
        Leaf(key, true)->fetch_or(Bit(key), std::memory_order_release);
    }
    // Removes a block; false when it was not there. Of two racing removals of
    // the same block, exactly one succeeds.
    bool Remove(const void* p) {
        uintptr_t key = Key(p);
        if (key & (Granule - 1)) return false;
        std::atomic<uint64_t>* word = Leaf(key, false);
        if (!word) return false;
        uint64_t bit = Bit(key);
        if (!(word->load(std::memory_order_relaxed) & bit)) return false;
        return (word->fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
    }
    bool Contains(const void* p) const {
        uintptr_t key = Key(p);
        if (key & (Granule - 1)) return false;
        std::atomic<uint64_t>* word = const_cast<BlockRegistry*>(this)->Leaf(key, false);
        return word && (word->load(std::memory_order_acquire) & Bit(key));
    }

private:
    // Levels over the 64-bit address: 12 bits at the root, then 16, 16, and
    // a leaf of 2^17 granule bits (1 MiB of address space).
    static constexpr uintptr_t Granule = 8;
    static constexpr int LeafShift = MemoryLeafShift, MidShift = 36, TopShift = 52;
    static constexpr size_t LeafWords = (size_t(1) << (LeafShift - 3)) / 64;
    static constexpr size_t NodeSize = size_t(1) << 16;

    struct LeafNode {
        std::atomic<uint64_t> words[LeafWords];
    };
    struct LowNode {  // leaves of a 64 GiB range
        std::atomic<LeafNode*> children[NodeSize];
    };
    struct MidNode {  // low nodes of a 4 PiB range
        std::atomic<LowNode*> children[NodeSize];
    };

    static uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }
    static uint64_t Bit(uintptr_t key) { return uint64_t(1) << ((key >> 3) & 63); }

    // The child in slot, created (zeroed) when missing and create is set.
    // Nodes are mapped pages, not heap blocks: they come as fresh zero pages,
    // touched only where used, and a node made for good is no allocation of
    // whatever work touched a new address range (a leak checker counting the
    // heap's allocations over a piece of work would take it for that work's
    // leak, and it holds no heap pointers for one to scan).
    template <typename Node>
    static Node* Child(std::atomic<Node*>& slot, bool create) {
        Node* node = slot.load(std::memory_order_acquire);
        if (node || !create) return node;
        void* pages = mmap(nullptr, sizeof(Node), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) MemoryManager_OutOfMemory();
        auto* fresh = static_cast<Node*>(pages);
        if (slot.compare_exchange_strong(node, fresh, std::memory_order_acq_rel)) return fresh;
        munmap(pages, sizeof(Node));  // another thread made it first
        return node;
    }

    std::atomic<uint64_t>* Leaf(uintptr_t key, bool create) {
        uint64_t k = key;
        // Blocks looked up one after another mostly lie in one leaf's range,
        // and a leaf once made stays for good: each thread keeps the last one
        // it found, which spares the walk down the levels (and lets the
        // inline share and release test its bits themselves).
        MemoryLeafView& last = t_MemoryLeafView;
        const uint64_t range = k >> LeafShift;
        const uint64_t word = (k & ((uint64_t(1) << LeafShift) - 1)) >> 9;
        if (last.range == range) return &last.words[word];
        MidNode* mid = Child(root_[k >> TopShift], create);
        if (!mid) return nullptr;
        LowNode* low = Child(mid->children[(k >> MidShift) & (NodeSize - 1)], create);
        if (!low) return nullptr;
        LeafNode* leaf = Child(low->children[(k >> LeafShift) & (NodeSize - 1)], create);
        if (!leaf) return nullptr;
        last.words = leaf->words;
        last.range = range;
        return &leaf->words[word];
    }

    static_assert(sizeof(uintptr_t) == 8, "the registry's levels cover a 64-bit address");
    // No initialiser: a registry at namespace scope is zero from the start,
    // before any constructor of any file runs.
    std::atomic<MidNode*> root_[size_t(1) << (64 - TopShift)];
};

// Every share and release of a text asks the registry: it is one object of
// static storage, made of zeros before any code runs and never destroyed, so
// that asking it takes no check of whether it is made yet, and it serves the
// allocations of other files' static constructors and destructors alike.
static_assert(std::is_trivially_default_constructible<BlockRegistry>::value &&
                  std::is_trivially_destructible<BlockRegistry>::value,
              "the registry needs no construction and no destruction");
BlockRegistry g_registry;

inline BlockRegistry& Registry() { return g_registry; }

MemoryBlockHeader* HeaderOf(const void* p) {
    return reinterpret_cast<MemoryBlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) -
                                                sizeof(MemoryBlockHeader));
}

// clear: zeroed, through calloc, which leaves pages fresh from the system
// untouched (they are zero already) instead of writing every byte of a large
// block before its owner writes it again.
void* CheckedMalloc(size_t bytes, bool clear = false) {
    if (bytes < sizeof(MemoryBlockHeader)) MemoryManager_OutOfMemory();  // wrapped around
    void* raw = clear ? std::calloc(1, bytes) : std::malloc(bytes);
    if (!raw) MemoryManager_OutOfMemory();
    return raw;
}

// The C heap keeps what it is given back. Left to itself it hands blocks of
// a few hundred kilobytes up to the system when they are freed, and trims
// its top once a couple of megabytes lie free there, so a game that makes
// and drops images, surfaces and buffers of that size (a sprite strip is
// decoded, copied and cut into frames each time it is added) takes every one
// of their pages afresh from the system, at a fault a page, every time.
// Blocks up to HeapKeepsBelow come from the heap and stay there when freed;
// its top is trimmed only past HeapTrimsAbove. These are the values the heap
// itself settles on once a program has freed blocks of 32 MB: we start there.
// (The sanitizers' allocator has its own rules and ignores these.)
constexpr size_t HeapKeepsBelow = size_t(32) << 20;
constexpr size_t HeapTrimsAbove = size_t(64) << 20;

const bool g_heapKeepsFreedBlocks = mallopt(M_MMAP_THRESHOLD, int(HeapKeepsBelow)) == 1 &&
                                    mallopt(M_TRIM_THRESHOLD, int(HeapTrimsAbove)) == 1;

// Blocks larger than that come straight from the system and go back to it
// when freed: the page tables are torn down and every core running this
// process is asked to flush its TLB, which on a loaded machine (or a virtual
// one) can stall the freeing thread for hundreds of microseconds. The main
// thread must not wait for that in a frame, so such blocks are handed to a
// thread of their own that frees them. Their bytes have left the totals
// already.
constexpr size_t LargeBlockBytes = HeapKeepsBelow;

class LargeBlockReclaimer {
public:
    void Free(void* raw) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!started_) {
                try {
                    std::thread(&LargeBlockReclaimer::Run, this).detach();
                    started_ = true;
                } catch (...) {
                    // No thread to be had: free it here, as before.
                }
            }
            if (started_) {
                pending_.push_back(raw);
                raw = nullptr;
            }
        }
        if (raw)
            std::free(raw);
        else
            ready_.notify_one();
    }

private:
    void Run() {
        std::vector<void*> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !pending_.empty(); });
                batch.swap(pending_);
            }
            for (void* raw : batch) std::free(raw);
            batch.clear();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<void*> pending_;
    bool started_ = false;
};

LargeBlockReclaimer& Reclaimer() {
    static auto* reclaimer = new LargeBlockReclaimer();  // outlives every static destructor
    return *reclaimer;
}

// Small blocks a thread releases wait in that thread's own lists for its next
// allocations of their size: most are texts a script makes and drops at
// once, and taking one back costs neither the heap nor the registry's locked
// instructions. A waiting block stays in the registry, marked by its guard
// as released (so it is not managed, and a second release of it is
// refused); its header's size word links the list. The lists keep a few
// blocks of each size, the last released taken first (it is the one still in
// the processor's cache), and are handed back when the thread ends. Under the
// address sanitizer a waiting block's bytes are poisoned, a block taken back
// is readable only up to its new size, and blocks are taken in the order
// released, none before half a list has been released after it, so a use
// after release or past the end is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif
constexpr uint32_t CachedGuard = MemoryCachedGuard;
constexpr size_t CacheGranule = 16;
constexpr size_t CacheClasses = 16;  // blocks of up to 256 bytes
constexpr size_t CacheLargest = CacheGranule * CacheClasses;
constexpr uint32_t CachePerClass = 64;
constexpr uint32_t CacheDelay = Sanitized ? CachePerClass / 2 : 0;  // blocks that wait behind each one taken

struct BlockCache {
    MemoryBlockHeader* heads[CacheClasses + 1];  // by capacity / 16: the first released
    MemoryBlockHeader* tails[CacheClasses + 1];  // and the last
    uint32_t counts[CacheClasses + 1];
    bool registered;  // its end is to hand the blocks back
    bool ended;       // the thread is ending: blocks go straight back
};
thread_local BlockCache t_cache;  // plain data: read without a guard

inline MemoryBlockHeader* NextCached(const MemoryBlockHeader* header) {
    return reinterpret_cast<MemoryBlockHeader*>(static_cast<uintptr_t>(header->size));
}

// The bytes a block can hold.
inline size_t Capacity(MemoryBlockHeader* header) { return malloc_usable_size(header) - sizeof(MemoryBlockHeader); }

void FlushBlockCache() {
    for (size_t k = 0; k <= CacheClasses; ++k) {
        MemoryBlockHeader* header = t_cache.heads[k];
        while (header) {
            MemoryBlockHeader* next = NextCached(header);
            ASAN_UNPOISON_MEMORY_REGION(header + 1, Capacity(header));
            Registry().Remove(header + 1);
            std::free(header);
            header = next;
        }
        t_cache.heads[k] = t_cache.tails[k] = nullptr;
        t_cache.counts[k] = 0;
    }
}

struct BlockCacheOwner {
    ~BlockCacheOwner() {
        FlushBlockCache();
        t_cache.ended = true;
    }
};

__attribute__((noinline)) void RegisterBlockCache() {
    thread_local BlockCacheOwner owner;
    (void)owner;
    t_cache.registered = true;
}

// A waiting block of at least size bytes, or null.
inline MemoryBlockHeader* TakeCached(size_t size) {
    if (size > CacheLargest) return nullptr;
    const size_t k = (size + CacheGranule - 1) / CacheGranule;
    MemoryBlockHeader* header = t_cache.heads[k];
    if (!header || t_cache.counts[k] <= CacheDelay) return nullptr;
    t_cache.heads[k] = NextCached(header);
    if (!t_cache.heads[k]) t_cache.tails[k] = nullptr;
    t_cache.counts[k] -= 1;
    if (Sanitized) {
        ASAN_UNPOISON_MEMORY_REGION(header + 1, size);
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(header + 1) + size, Capacity(header) - size);
    }
    return header;
}

// Keeps a released small block for this thread's next allocations; false
// when it goes back to the heap.
inline bool KeepCached(MemoryBlockHeader* header) {
    if (header->size > CacheLargest || t_cache.ended) return false;
    const size_t capacity = Capacity(header);
    size_t k = capacity / CacheGranule;
    if (k == 0) return false;
    if (k > CacheClasses) k = CacheClasses;
    if (t_cache.counts[k] >= CachePerClass) return false;
    if (__builtin_expect(!t_cache.registered, 0)) RegisterBlockCache();
    ASAN_POISON_MEMORY_REGION(header + 1, capacity);
    header->guard1 = CachedGuard;
    header->guard2 = 0;
    if (Sanitized) {
        // Last in the list: taken after those released before it.
        header->size = 0;
        if (MemoryBlockHeader* tail = t_cache.tails[k]) tail->size = reinterpret_cast<uintptr_t>(header);
        else t_cache.heads[k] = header;
        t_cache.tails[k] = header;
    } else {
        // First: the block just released is the one likely still in the cache.
        header->size = reinterpret_cast<uintptr_t>(t_cache.heads[k]);
        t_cache.heads[k] = header;
        if (!t_cache.tails[k]) t_cache.tails[k] = header;
    }
    t_cache.counts[k] += 1;
    return true;
}

// Holders beyond the first, counted in the size word's top bits. They are
// counted with plain instructions (a locked one on every copy and release of
// a text cost more than the copy it saves): the holders of one block are on
// one thread at a time, and a block goes to another thread only through a
// hand-over that synchronises the two (a lock, a thread's start or end).
constexpr uint64_t OneHolder = MemoryOneHolder;
constexpr uint64_t MostHolders = MemoryMostHolders;

inline uint64_t ExtraHolders(const MemoryBlockHeader* header) { return header->size >> MemoryHolderShift; }

// ---- The memory budget ----
//
// Each thread takes bytes from the shared count in reserves of a quarter MiB
// and spends them without a locked instruction; what it gives back goes into
// its reserve until that holds more than a MiB. The count is therefore high by
// at most a MiB or so a thread, and a thread's reserve goes back when it ends.

constexpr int64_t BudgetReserve = int64_t(256) << 10;
constexpr int64_t BudgetReserveMost = int64_t(1) << 20;

std::atomic<int64_t> g_budgetTaken{0};      // by every thread, reserves included
std::atomic<bool> g_budgetEnding{false};    // the budget's fatal report is under way: nothing is refused
thread_local int64_t t_budgetReserve = 0;
thread_local bool t_budgetOwned = false;
thread_local bool t_budgetEnded = false;

struct BudgetReserveOwner {
    ~BudgetReserveOwner() {
        g_budgetTaken.fetch_sub(t_budgetReserve, std::memory_order_relaxed);
        t_budgetReserve = 0;
        t_budgetEnded = true;
    }
};

// A file's first number (a control group's "memory.max"); false for "max" or nothing.
// Plain system calls: this runs inside the heap operators. Only the kernel's own
// files are read here (/proc and /sys/fs/cgroup), never a name a game gives.
bool ReadNumberFile(const char* path, int64_t* value) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0 || text[0] < '0' || text[0] > '9') return false;
    text[got] = 0;
    int64_t v = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
}

// A control group's limit file for the group whose path follows prefix on a
// line of /proc/self/cgroup ("0::" version 2, ":memory:" version 1).
bool GroupLimit(const char* lines, const char* prefix, const char* folder, const char* file, int64_t* value) {
    const char* at = std::strstr(lines, prefix);
    if (!at) return false;
    const char* group = at + std::strlen(prefix);
    const char* end = std::strchr(group, '\n');
    const int length = static_cast<int>(end ? end - group : static_cast<ptrdiff_t>(std::strlen(group)));
    char path[700];
    if (std::snprintf(path, sizeof path, "%s%.*s/%s", folder, length, group, file) >= static_cast<int>(sizeof path))
        return false;
    return ReadNumberFile(path, value);
}

// The memory limit of the process's own control group, when it has one.
bool ControlGroupLimit(int64_t* value) {
    const int fd = ::open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[2048];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = 0;
    // A hybrid system lists both versions; the first that names a limit holds.
    return (std::strncmp(text, "0::", 3) == 0 && GroupLimit(text, "0::", "/sys/fs/cgroup", "memory.max", value)) ||
           GroupLimit(text, "\n0::", "/sys/fs/cgroup", "memory.max", value) ||
           GroupLimit(text, ":memory:", "/sys/fs/cgroup/memory", "memory.limit_in_bytes", value);
}

int64_t ComputeBudgetLimit() {
    const int64_t fallback = MemoryBudget::DefaultLimit();
    const char* text = std::getenv(MemoryBudget::Variable);
    if (!text || !*text) return fallback;
    int64_t limit = 0;
    if (MemoryBudget::ParseLimit(text, &limit)) return limit;
    std::fprintf(stderr, "%s=\"%s\" is not a size (bytes, or a number with K, M or G): the memory budget is %lld MiB\n",
                 MemoryBudget::Variable, text, static_cast<long long>(fallback >> 20));
    return fallback;
}

[[noreturn]] void BudgetExceeded(int64_t wanted) {
    static std::atomic<bool> reporting{false};
    if (reporting.exchange(true)) {
        // Another thread is telling the user; the process ends with its report.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    g_budgetEnding.store(true);  // the report's own allocations must pass
    char text[512];
    std::snprintf(text, sizeof text,
                  "Out of memory: the game needs more than its memory budget of %lld MiB "
                  "(%lld MiB in use, %lld bytes more asked for). %s sets the budget.",
                  static_cast<long long>(MemoryBudget::Limit() >> 20),
                  static_cast<long long>(g_budgetTaken.load() >> 20), static_cast<long long>(wanted),
                  MemoryBudget::Variable);
    if (!Dialog_Unattended()) std::fprintf(stderr, "Fatal Memory Error: %s\n", text);
    Dialog_MessageBox(text, "Fatal Memory Error", DialogButtons::Ok, true);
    std::fflush(nullptr);
    std::_Exit(-1);
}

// Takes bytes from the shared count for this thread; false past the limit
// (nothing taken) unless fatal, which ends the game instead.
__attribute__((noinline)) bool BudgetTakeSlow(int64_t bytes, bool fatal) {
    if (t_budgetEnded) {
        // The thread's own objects are being destroyed: straight to the count.
        g_budgetTaken.fetch_add(bytes, std::memory_order_relaxed);
        return true;
    }
    if (!t_budgetOwned) {
        t_budgetOwned = true;
        thread_local BudgetReserveOwner owner;
        (void)owner;
    }
    const int64_t limit = MemoryBudget::Limit();
    const int64_t needed = bytes - t_budgetReserve;
    int64_t grab = needed + BudgetReserve;
    int64_t now = g_budgetTaken.fetch_add(grab, std::memory_order_relaxed) + grab;
    if (now > limit) {
        // Without a new reserve it may still fit.
        g_budgetTaken.fetch_sub(BudgetReserve, std::memory_order_relaxed);
        grab = needed;
        now -= BudgetReserve;
        if (now > limit && !g_budgetEnding.load(std::memory_order_relaxed)) {
            g_budgetTaken.fetch_sub(grab, std::memory_order_relaxed);
            if (fatal) BudgetExceeded(bytes);
            return false;
        }
    }
    t_budgetReserve += grab - bytes;
    return true;
}

inline bool BudgetTake(int64_t bytes, bool fatal) {
    if (__builtin_expect(t_budgetReserve >= bytes, 1)) {
        t_budgetReserve -= bytes;
        return true;
    }
    return BudgetTakeSlow(bytes, fatal);
}

inline void BudgetGive(int64_t bytes) {
    if (__builtin_expect(t_budgetEnded, 0)) {
        g_budgetTaken.fetch_sub(bytes, std::memory_order_relaxed);
        return;
    }
    t_budgetReserve += bytes;
    if (__builtin_expect(t_budgetReserve > BudgetReserveMost, 0)) {
        g_budgetTaken.fetch_sub(t_budgetReserve - BudgetReserve, std::memory_order_relaxed);
        t_budgetReserve = BudgetReserve;
    }
}

// The ordinary heap operators: class objects and the standard containers count
// against the budget as managed blocks do. A block counts as what the heap
// made of it, which is what its release gives back.
void* HeapNew(size_t size, size_t alignment, bool nothrow) {
    if (size == 0) size = 1;
    if (size > static_cast<size_t>(INT64_MAX)) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    BudgetTake(static_cast<int64_t>(size), true);
    for (;;) {
        void* p = nullptr;
        if (alignment <= alignof(std::max_align_t)) p = std::malloc(size);
        else if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
        if (p) {
            const size_t made = malloc_usable_size(p);
            if (made > size) BudgetTake(static_cast<int64_t>(made - size), true);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            BudgetGive(static_cast<int64_t>(size));
            if (nothrow) return nullptr;
            throw std::bad_alloc();
        }
        handler();
    }
}

void HeapDelete(void* p) {
    if (!p) return;
    BudgetGive(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

void OnNewFailure() { MemoryManager_OutOfMemory(); }

// Installed before main runs: a failing operator new ends the process the same way.
struct InstallHandler {
    InstallHandler() { std::set_new_handler(OnNewFailure); }
} g_installHandler;

}  // namespace

void* operator new(size_t size) { return HeapNew(size, 0, false); }
void* operator new[](size_t size) { return HeapNew(size, 0, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return HeapNew(size, 0, true);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return HeapNew(size, 0, true);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(size_t size, std::align_val_t alignment) { return HeapNew(size, size_t(alignment), false); }
void* operator new[](size_t size, std::align_val_t alignment) { return HeapNew(size, size_t(alignment), false); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return HeapNew(size, size_t(alignment), true);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return HeapNew(size, size_t(alignment), true);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { HeapDelete(p); }
void operator delete[](void* p) noexcept { HeapDelete(p); }
void operator delete(void* p, size_t) noexcept { HeapDelete(p); }
void operator delete[](void* p, size_t) noexcept { HeapDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { HeapDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { HeapDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { HeapDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { HeapDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { HeapDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { HeapDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { HeapDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { HeapDelete(p); }

namespace MemoryBudget {

void Charge(size_t bytes) {
    BudgetTake(bytes > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes), true);
}

bool TryCharge(size_t bytes) {
    return bytes <= static_cast<size_t>(INT64_MAX) && BudgetTake(static_cast<int64_t>(bytes), false);
}

void Credit(size_t bytes) { BudgetGive(static_cast<int64_t>(bytes)); }

int64_t Limit() {
    static const int64_t limit = ComputeBudgetLimit();
    return limit;
}

int64_t Used() { return g_budgetTaken.load(std::memory_order_relaxed); }

bool ParseLimit(const char* text, int64_t* bytes) {
    if (!text || *text < '0' || *text > '9') return false;
    int64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > (INT64_MAX - 9) / 10) return false;
        value = value * 10 + (*p - '0');
    }
    int shift = 0;
    switch (*p) {
        case 'k': case 'K': shift = 10; ++p; break;
        case 'm': case 'M': shift = 20; ++p; break;
        case 'g': case 'G': shift = 30; ++p; break;
        default: break;
    }
    if (*p != 0 || value == 0 || value > (INT64_MAX >> shift)) return false;
    *bytes = value << shift;
    return true;
}

int64_t DefaultLimit() {
    int64_t memory = 0;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) memory = static_cast<int64_t>(pages) * pageSize;
    int64_t group = 0;
    if (ControlGroupLimit(&group) && group > 0 && (memory == 0 || group < memory)) memory = group;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            (memory == 0 || static_cast<int64_t>(limit.rlim_cur) < memory))
            memory = static_cast<int64_t>(limit.rlim_cur);
    }
    if (memory <= 0) memory = int64_t(4) << 30;  // nothing known: a small machine's memory
    return memory / 4 * 3;
}

}  // namespace MemoryBudget

void MemoryManager_OutOfMemory() {
    Dialog_MessageBox("Out of Memory!", "Fatal Memory Error", DialogButtons::Ok, true);
    std::fflush(nullptr);
    std::_Exit(-1);
}

void* MemoryManager::Allocate(size_t size, const char*, int, bool clear) {
    if (size == 0) return nullptr;
    if (size > MemorySizeMask) MemoryManager_OutOfMemory();
    MemoryBudget::Charge(size);
    MemoryBlockHeader* header = TakeCached(size);
    const bool cached = header != nullptr;
    if (!cached) {
        // A small block is made as large as the rest of its size's blocks, so
        // it goes back to their list when released.
        // (Under the sanitizer each block is made to its size, which it checks.)
        const size_t made =
            !Sanitized && size <= CacheLargest ? (size + CacheGranule - 1) / CacheGranule * CacheGranule : size;
        header = static_cast<MemoryBlockHeader*>(CheckedMalloc(made + sizeof(MemoryBlockHeader), clear));
    }
    header->size = size;
    header->guard1 = MemoryGuard1;
    header->guard2 = MemoryGuard2;
    void* p = header + 1;
    if (clear && cached) std::memset(p, 0, size);
    if (!cached) Registry().Add(p);
    AddTotals(static_cast<int64_t>(size), 1);
    return p;
}

namespace {

// A release that frees the block or finds it is not one of ours; registered
// tells that the registry knows p.
__attribute__((noinline)) void ReleaseBlock(void* p, bool registered) {
    if (registered) {
        MemoryBlockHeader* header = HeaderOf(p);
        // Released already and waiting for reuse: not to be freed again (the
        // sanitizer is shown the second release).
        if (header->guard1 == CachedGuard) {
            if (Sanitized) std::free(p);
            return;
        }
        const auto size = static_cast<int64_t>(header->size);
        if (KeepCached(header)) {
            AddTotals(-size, -1);
            BudgetGive(size);
            return;
        }
    }
    if (!Registry().Remove(p)) {
        // Not one of ours: blocks from the plain heap may be released here too.
        std::free(p);
        return;
    }
    MemoryBlockHeader* header = HeaderOf(p);
    AddTotals(-static_cast<int64_t>(header->size), -1);
    BudgetGive(static_cast<int64_t>(header->size));
    header->guard1 = header->guard2 = 0;
    if (header->size >= LargeBlockBytes)
        Reclaimer().Free(header);
    else
        std::free(header);
}

}  // namespace

// A text is released far more often than it is freed (each value that held it
// lets go): letting go of one of several holds is kept to the registry's
// answer and the count, the rest out of line.
void MemoryManager::Release(void* p) {
    if (!p) return;
    const bool registered = Registry().Contains(p);
    if (__builtin_expect(registered, 1)) {
        MemoryBlockHeader* header = HeaderOf(p);
        if (header->guard1 != CachedGuard && ExtraHolders(header)) {
            header->size -= OneHolder;  // the others keep it
            return;
        }
    }
    ReleaseBlock(p, registered);
}

void MemoryManager::ReleaseKnown(void* p) { ReleaseBlock(p, true); }

void* MemoryManager::Resize(void* p, size_t size, const char* file, int line) {
    if (!p) return size == 0 ? nullptr : Allocate(size, file, line, true);

    if (!Registry().Contains(p) || HeaderOf(p)->guard1 == CachedGuard) {
        // Resizing a block that is not ours (or no longer) is a programming error.
        std::fprintf(stderr, "MemoryManager::Resize: %p is not a managed block (%s:%d)\n", p,
                     file ? file : "?", line);
        std::abort();
    }
    MemoryBlockHeader* header = HeaderOf(p);
    if (ExtraHolders(header)) {
        // The other holders keep the block as it is: this one gets a copy to change.
        const size_t shared = static_cast<size_t>(header->size & MemorySizeMask);
        const size_t made = size > shared ? size : shared;
        auto* copy = static_cast<char*>(Allocate(made, file, line, false));
        std::memcpy(copy, p, shared);
        std::memset(copy + shared, 0, made - shared);
        Release(p);
        return copy;
    }
    size_t old = static_cast<size_t>(header->size);
    if (size <= old) return p;
    if (size > MemorySizeMask) MemoryManager_OutOfMemory();
    MemoryBudget::Charge(size - old);

    // The heap's spare room after the block is ours to grow into.
    size_t capacity = malloc_usable_size(header) - sizeof(MemoryBlockHeader);
    if (size > capacity) {
        // A size whose header would wrap around is as impossible as a failed allocation.
        if (size > SIZE_MAX - sizeof(MemoryBlockHeader)) MemoryManager_OutOfMemory();
        // Grow by at least half again, so that repeated small growth (an array
        // filled one element at a time) costs linear time overall.
        size_t wanted = old + old / 2;
        if (wanted < old || wanted > MemorySizeMask) wanted = size;
        capacity = size > wanted ? size : wanted;
        Registry().Remove(p);
        void* raw = std::realloc(header, capacity + sizeof(MemoryBlockHeader));
        if (!raw && capacity > size) {
            capacity = size;
            raw = std::realloc(header, capacity + sizeof(MemoryBlockHeader));
        }
        if (!raw) MemoryManager_OutOfMemory();
        header = static_cast<MemoryBlockHeader*>(raw);
        p = header + 1;
        Registry().Add(p);
    }
    // A block taken back from the waiting lists is readable only up to the size it was taken for.
    ASAN_UNPOISON_MEMORY_REGION(p, size);
    std::memset(static_cast<char*>(p) + old, 0, size - old);
    header->size = size;
    AddTotals(static_cast<int64_t>(size - old), 0);
    return p;
}

void* MemoryManager::TryReallocate(void* p, size_t size) {
    if (size == 0 || size > MemorySizeMask) return nullptr;
    if (p && (!Registry().Contains(p) || HeaderOf(p)->guard1 == CachedGuard)) {
        std::fprintf(stderr, "MemoryManager::TryReallocate: %p is not a managed block\n", p);
        std::abort();
    }
    if (p && ExtraHolders(HeaderOf(p))) {
        // The other holders keep the block as it is: this one gets a copy.
        const size_t shared = static_cast<size_t>(HeaderOf(p)->size & MemorySizeMask);
        void* copy = TryReallocate(nullptr, size);
        if (!copy) return nullptr;
        std::memcpy(copy, p, shared < size ? shared : size);
        Release(p);
        return copy;
    }
    MemoryBlockHeader* header = p ? HeaderOf(p) : nullptr;
    const size_t old = header ? static_cast<size_t>(header->size) : 0;
    // Past the budget the block is not to be had either.
    if (size > old && !MemoryBudget::TryCharge(size - old)) return nullptr;
    // The registry only ever holds live blocks: the old address leaves it
    // before realloc may free it, and comes back when realloc failed.
    if (p) Registry().Remove(p);
    auto* raw = static_cast<MemoryBlockHeader*>(std::realloc(header, size + sizeof(MemoryBlockHeader)));
    if (!raw) {
        if (p) Registry().Add(p);
        if (size > old) MemoryBudget::Credit(size - old);
        return nullptr;
    }
    if (size < old) MemoryBudget::Credit(old - size);
    raw->size = size;
    raw->guard1 = MemoryGuard1;
    raw->guard2 = MemoryGuard2;
    void* block = raw + 1;
    Registry().Add(block);
    AddTotals(static_cast<int64_t>(size) - static_cast<int64_t>(old), p ? 0 : 1);
    return block;
}

size_t MemoryManager::BlockSize(const void* p) {
    if (!p || !IsManaged(p)) return 0;
    return static_cast<size_t>(HeaderOf(p)->size & MemorySizeMask);
}

// Most holds are taken of blocks in the leaf this thread looked in last: the
// registry's answer is known there without its lookup.
bool MemoryManager::Share(void* p) {
    if (__builtin_expect(MemoryManager_InView(p), 1)) return ShareKnown(p, 1);
    if (!IsManaged(p)) return false;
    MemoryBlockHeader* header = HeaderOf(p);
    if (ExtraHolders(header) >= MostHolders) return false;
    header->size += OneHolder;
    return true;
}

bool MemoryManager::Share(void* p, uint32_t holders) {
    if (__builtin_expect(MemoryManager_InView(p), 1)) return ShareKnown(p, holders);
    if (!IsManaged(p)) return false;
    MemoryBlockHeader* header = HeaderOf(p);
    if (holders > MostHolders - ExtraHolders(header)) return false;
    header->size += OneHolder * holders;
    return true;
}

bool MemoryManager::IsShared(const void* p) { return IsManaged(p) && ExtraHolders(HeaderOf(p)) != 0; }

bool MemoryManager::IsManaged(const void* p) {
    if (!p || !Registry().Contains(p)) return false;
    const MemoryBlockHeader* header = HeaderOf(p);
    return header->guard1 == MemoryGuard1 && header->guard2 == MemoryGuard2;
}

void MemoryManager::ReportTotal() {
    int64_t total = SumTotals(false);
    g_TraceConsole->Output("Total memory used = %lld(0x%08llx) bytes\n", static_cast<long long>(total),
                    static_cast<unsigned long long>(total));
}

int64_t MemoryManager::TotalBytes() { return SumTotals(false); }
int64_t MemoryManager::TotalBlocks() { return SumTotals(true); }

void MemoryManager_FlushThreadCache() { FlushBlockCache(); }

void* Code_Allocate(size_t size) { return MemoryManager::Allocate(size, "Code_Main", 753, false); }
void Code_Release(void* p) { MemoryManager::Release(p); }

void Platform_MessageBox(const char* text) {
    Graphics::ExitFullscreen();
    Dialog_MessageBox(text, Window_GetCaption(), DialogButtons::Ok, true);
}
