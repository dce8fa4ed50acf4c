#include "Platform/MemoryManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "Files/Graphics/Graphics_Display.h"

namespace {

std::atomic<int64_t> g_totalBytes{0};
std::atomic<int64_t> g_totalBlocks{0};

// The set of live managed blocks. Knowing our own blocks means a foreign pointer
// is never probed for a header it does not have. Each entry also keeps the
// block's capacity, so that growth can happen in place.
class BlockRegistry {
public:
    // Records a block (the address handed to the caller) and its capacity.
    void Add(const void* p, size_t capacity) {
        Shard& s = ShardOf(p);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.Insert(Key(p), capacity);
    }
    // Removes a block; false when it was not there.
    bool Remove(const void* p) {
        Shard& s = ShardOf(p);
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.Erase(Key(p));
    }
    // The capacity of a live block, or 0 when p is not one.
    size_t Capacity(const void* p) {
        Shard& s = ShardOf(p);
        std::lock_guard<std::mutex> lock(s.mutex);
        const Slot* slot = s.Find(Key(p));
        return slot ? slot->capacity : 0;
    }

private:
    struct Slot {
        uintptr_t key;  // 0 empty, 1 removed
        size_t capacity;
    };
    static constexpr uintptr_t Empty = 0, Removed = 1;

    struct Shard {
        std::mutex mutex;
        std::vector<Slot> slots;  // open addressing, power-of-two size
        size_t live = 0, used = 0;

        static size_t Hash(uintptr_t key) {
            uint64_t h = key;
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            return static_cast<size_t>(h);
        }
        const Slot* Find(uintptr_t key) const {
            if (slots.empty()) return nullptr;
            size_t mask = slots.size() - 1;
            for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
                if (slots[i].key == key) return &slots[i];
                if (slots[i].key == Empty) return nullptr;
            }
        }
        void Insert(uintptr_t key, size_t capacity) {
            if ((used + 1) * 2 > slots.size()) Rehash();
            size_t mask = slots.size() - 1;
            for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
                if (slots[i].key <= Removed) {
                    if (slots[i].key == Empty) ++used;
                    slots[i] = {key, capacity};
                    ++live;
                    return;
                }
            }
        }
        bool Erase(uintptr_t key) {
            Slot* slot = const_cast<Slot*>(Find(key));
            if (!slot) return false;
            slot->key = Removed;
            --live;
            return true;
        }
        void Rehash() {
            size_t size = 64;
            while (size < (live + 1) * 4) size *= 2;
            std::vector<Slot> old;
            old.swap(slots);
            slots.assign(size, Slot{Empty, 0});
            used = live = 0;
            for (const Slot& s : old)
                if (s.key > Removed) Insert(s.key, s.capacity);
        }
    };

    static uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }
    Shard& ShardOf(const void* p) { return shards_[Shard::Hash(Key(p)) >> 58]; }

    Shard shards_[64];
};

BlockRegistry& Registry() {
    static BlockRegistry* registry = new BlockRegistry();  // outlives every static destructor
    return *registry;
}

MemoryBlockHeader* HeaderOf(const void* p) {
    return reinterpret_cast<MemoryBlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) -
                                                sizeof(MemoryBlockHeader));
}

void* CheckedMalloc(size_t bytes) {
    if (bytes < sizeof(MemoryBlockHeader)) MemoryManager_OutOfMemory();  // wrapped around
    void* raw = std::malloc(bytes);
    if (!raw) MemoryManager_OutOfMemory();
    return raw;
}

void OnNewFailure() { MemoryManager_OutOfMemory(); }

// Installed before main runs: a failing operator new ends the process the same way.
struct InstallHandler {
    InstallHandler() {
        std::set_new_handler(OnNewFailure);
        Registry();
    }
} g_installHandler;

}  // namespace

void MemoryManager_OutOfMemory() {
    Dialog_MessageBox("Out of Memory!", "Fatal Memory Error", DialogButtons::Ok, true);
    std::fflush(nullptr);
    std::_Exit(-1);
}

void* MemoryManager::Allocate(size_t size, const char*, int, bool clear) {
    if (size == 0) return nullptr;
    char* raw = static_cast<char*>(CheckedMalloc(size + sizeof(MemoryBlockHeader)));
    auto* header = reinterpret_cast<MemoryBlockHeader*>(raw);
    header->size = size;
    header->guard1 = MemoryGuard1;
    header->guard2 = MemoryGuard2;
    void* p = raw + sizeof(MemoryBlockHeader);
    if (clear) std::memset(p, 0, size);
    Registry().Add(p, size);
    g_totalBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    g_totalBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void MemoryManager::Release(void* p) {
    if (!p) return;
    if (!Registry().Remove(p)) {
        // Not one of ours: blocks from the plain heap may be released here too.
        std::free(p);
        return;
    }
    MemoryBlockHeader* header = HeaderOf(p);
    g_totalBytes.fetch_sub(static_cast<int64_t>(header->size), std::memory_order_relaxed);
    g_totalBlocks.fetch_sub(1, std::memory_order_relaxed);
    header->guard1 = header->guard2 = 0;
    std::free(header);
}

void* MemoryManager::Resize(void* p, size_t size, const char* file, int line) {
    if (!p) return size == 0 ? nullptr : Allocate(size, file, line, true);

    size_t capacity = Registry().Capacity(p);
    if (capacity == 0) {
        // Resizing a block that is not ours is a programming error.
        std::fprintf(stderr, "MemoryManager::Resize: %p is not a managed block (%s:%d)\n", p,
                     file ? file : "?", line);
        std::abort();
    }
    MemoryBlockHeader* header = HeaderOf(p);
    size_t old = static_cast<size_t>(header->size);
    if (size <= old) return p;

    if (size > capacity) {
        // A size whose header would wrap around is as impossible as a failed allocation.
        if (size > SIZE_MAX - sizeof(MemoryBlockHeader)) MemoryManager_OutOfMemory();
        // Grow by at least half again, so that repeated small growth (an array
        // filled one element at a time) costs linear time overall.
        size_t wanted = old + old / 2;
        if (wanted < old || wanted > SIZE_MAX - sizeof(MemoryBlockHeader)) wanted = size;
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
        Registry().Add(p, capacity);
    }
    std::memset(static_cast<char*>(p) + old, 0, size - old);
    header->size = size;
    g_totalBytes.fetch_add(static_cast<int64_t>(size - old), std::memory_order_relaxed);
    return p;
}

size_t MemoryManager::BlockSize(const void* p) {
    if (!p || !IsManaged(p)) return 0;
    return static_cast<size_t>(HeaderOf(p)->size);
}

bool MemoryManager::IsManaged(const void* p) {
    if (!p || Registry().Capacity(p) == 0) return false;
    const MemoryBlockHeader* header = HeaderOf(p);
    return header->guard1 == MemoryGuard1 && header->guard2 == MemoryGuard2;
}

void MemoryManager::ReportTotal() {
    int64_t total = g_totalBytes.load();
    g_TraceConsole->Output("Total memory used = %lld(0x%08llx) bytes\n", static_cast<long long>(total),
                    static_cast<unsigned long long>(total));
}

int64_t MemoryManager::TotalBytes() { return g_totalBytes.load(); }
int64_t MemoryManager::TotalBlocks() { return g_totalBlocks.load(); }

void* Code_Allocate(size_t size) { return MemoryManager::Allocate(size, "Code_Main", 753, false); }
void Code_Release(void* p) { MemoryManager::Release(p); }

void Platform_MessageBox(const char* text) {
    Graphics::ExitFullscreen();
    Dialog_MessageBox(text, Window_GetCaption(), DialogButtons::Ok, true);
}
