// The largest single allocation made while a watch is open, and the most bytes
// held at once beyond what was held when it opened, seen through the sanitizer
// runtime's allocation hooks: a check that a small input never makes the
// engine or a library it calls ask for more than it needs, and that an
// operation builds its result without copies upon copies. Only builds with
// AddressSanitizer have the hooks; Available() says whether a watch sees anything.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The runtime's allocator interface (its header is not shipped with this compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

class AllocationWatch {
public:
    AllocationWatch() {
        Largest() = 0;
        Held() = 0;
        Peak() = 0;
        Open() = Install();
    }
    ~AllocationWatch() { Open() = false; }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    size_t largest() const { return Largest(); }
    // Blocks of every thread count: a watch is for a stretch where only the
    // code under test allocates much.
    size_t peak() const { return static_cast<size_t>(Peak().load()); }
    static bool Available() { return Install(); }

private:
    static std::atomic<size_t>& Largest() {
        static std::atomic<size_t> largest{0};
        return largest;
    }
    // Bytes allocated less bytes freed since the watch opened (blocks older
    // than the watch may take it below zero), and its most.
    static std::atomic<int64_t>& Held() {
        static std::atomic<int64_t> held{0};
        return held;
    }
    static std::atomic<int64_t>& Peak() {
        static std::atomic<int64_t> peak{0};
        return peak;
    }
    static std::atomic<bool>& Open() {
        static std::atomic<bool> open{false};
        return open;
    }
    static void OnAllocation(const volatile void*, size_t size) {
        if (!Open()) return;
        size_t seen = Largest();
        while (size > seen && !Largest().compare_exchange_weak(seen, size)) {
        }
        const int64_t held = Held().fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
        int64_t peak = Peak();
        while (held > peak && !Peak().compare_exchange_weak(peak, held)) {
        }
    }
    static void OnFree(const volatile void* p) {
#if defined(__SANITIZE_ADDRESS__)
        // The hook runs before the block goes: its size is still known.
        if (Open()) Held().fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
#else
        (void)p;
#endif
    }
    static bool Install() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree) != 0;
        return installed;
#else
        return false;
#endif
    }
};
