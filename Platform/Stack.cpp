#include "Platform/Stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STACK_ASAN 1
#endif
#endif
#ifdef STACK_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The lowest address the current stack may use: the thread's own stack until a
// segment is entered, then that segment's. Null until first asked.
thread_local char* t_low = nullptr;

// One run on a segment: what to call, and the contexts to go there and back.
struct SegmentRun {
    void (*function)(void*);
    void* argument;
    ucontext_t caller;
    ucontext_t callee;
#ifdef STACK_ASAN
    void* fakeStack = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
#endif
};
thread_local SegmentRun* t_entering = nullptr;

char* ThreadLow() {
    pthread_attr_t attr;
    void* address = nullptr;
    size_t size = 0, guard = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    pthread_attr_getstack(&attr, &address, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    return static_cast<char*>(address) + guard;
}

char* Low() {
    if (!t_low) t_low = ThreadLow();
    return t_low;
}

void Entry() {
    SegmentRun* run = t_entering;
#ifdef STACK_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &run->callerBottom, &run->callerSize);
#endif
    run->function(run->argument);
#ifdef STACK_ASAN
    // The segment's frames are gone: its fake stack goes with them.
    __sanitizer_start_switch_fiber(nullptr, run->callerBottom, run->callerSize);
#endif
    swapcontext(&run->callee, &run->caller);
}

// getcontext returns twice: nothing here changes after it.
__attribute__((noinline)) bool RunOnSegment(const size_t page, const size_t segment, void (*function)(void*),
                                            void* argument) {
    // Pages are taken as the recursion touches them; the lowest one stays
    // inaccessible, so running past the end faults instead of writing on.
    const size_t total = segment + page;
    void* block = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return false;
    char* base = static_cast<char*>(block);
    mprotect(base, page, PROT_NONE);

    SegmentRun run;
    run.function = function;
    run.argument = argument;
    if (getcontext(&run.callee) != 0) {
        munmap(block, total);
        return false;
    }
    run.callee.uc_stack.ss_sp = base + page;
    run.callee.uc_stack.ss_size = segment;
    run.callee.uc_link = nullptr;
    makecontext(&run.callee, Entry, 0);

    SegmentRun* savedEntering = t_entering;
    char* savedLow = Low();
    t_entering = &run;
    t_low = base + page;
#ifdef STACK_ASAN
    __sanitizer_start_switch_fiber(&run.fakeStack, base + page, segment);
#endif
    swapcontext(&run.caller, &run.callee);
#ifdef STACK_ASAN
    __sanitizer_finish_switch_fiber(run.fakeStack, nullptr, nullptr);
    // Frames that ended on the segment may leave their marks in its shadow.
    ASAN_UNPOISON_MEMORY_REGION(base + page, segment);
#endif
    t_low = savedLow;
    t_entering = savedEntering;
    munmap(block, total);
    return true;
}

}  // namespace

size_t Stack_Remaining() {
    char* low = Low();
    auto* here = static_cast<char*>(__builtin_frame_address(0));
    if (!low || here <= low) return 0;
    return static_cast<size_t>(here - low);
}

bool Stack_Run(size_t reserve, size_t segment, void (*function)(void*), void* argument) {
    if (Stack_Remaining() >= reserve) {
        function(argument);
        return true;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return RunOnSegment(page, (std::max(segment, reserve) + page - 1) / page * page, function, argument);
}
