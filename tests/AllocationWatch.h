// The largest single allocation made while a watch is open, seen through the
// sanitizer runtime's allocation hooks: a check that a small input never makes
// the engine or a library it calls ask for more than it needs. Only builds with
// AddressSanitizer have the hooks; Available() says whether a watch sees anything.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The runtime's allocator interface (its header is not shipped with this compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
#endif

class AllocationWatch {
public:
    AllocationWatch() {
        Largest() = 0;
        Open() = Install();
    }
    ~AllocationWatch() { Open() = false; }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    size_t largest() const { return Largest(); }
    static bool Available() { return Install(); }

private:
    static std::atomic<size_t>& Largest() {
        static std::atomic<size_t> largest{0};
        return largest;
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
    }
    static void OnFree(const volatile void*) {}
    static bool Install() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree) != 0;
        return installed;
#else
        return false;
#endif
    }
};
