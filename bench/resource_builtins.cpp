// What the resource built-ins add on top of the work they hand on:
// script_execute of a two-argument script against a bare Script_Execute (goal:
// at most 40 ns more per call and no allocation).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

// Counts every heap allocation of the process (not under a sanitizer, which
// keeps its own allocator).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define COUNT_ALLOCATIONS 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define COUNT_ALLOCATIONS 1
#endif
#endif

#ifdef COUNT_ALLOCATIONS
static volatile long g_allocations = 0;
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
#else
static volatile long g_allocations = -1;
#endif

namespace {

using Clock = std::chrono::steady_clock;

// argument0 + argument1, as a small helper script does.
ScriptValue* AddScript(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue** args) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, ScriptValue_AsReal(*args[0]) + ScriptValue_AsReal(*args[1]));
    return result;
}
const CompiledCodeEntry Entry = {"vns_Script_scr_add", nullptr, AddScript};

template <typename F>
double NsPerCall(int calls, F&& f) {
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < calls; ++i) f(i);
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int script = Script_Add("scr_add");
    Script_Get(script)->nativeEntry = &Entry;
    InitResourceFunctions();
    int id = -1;
    if (!Code_Function_Find("script_execute", &id)) return 1;

    volatile double sink = 0;
    ScriptValue values[3], result;
    for (ScriptValue& v : values) v.reserved = 0;
    result.reserved = 0;
    ScriptValue_InitReal(&values[0], script);
    ScriptValue_InitReal(&result, 0);
    ScriptValue* pointers[3] = {&values[0], &values[1], &values[2]};

    const double bare = NsPerCall(calls, [&](int i) {
        ScriptValue_InitReal(&values[1], i);
        ScriptValue_InitReal(&values[2], 2);
        Script_Execute(script, nullptr, nullptr, 2, &result, values + 1);
        sink = sink + result.real;
    });
    const long before = g_allocations;
    const double builtin = NsPerCall(calls, [&](int i) {
        ScriptValue_InitReal(&values[1], i);
        ScriptValue_InitReal(&values[2], 2);
        Code_Function_Call(id, nullptr, nullptr, &result, 3, pointers);
        sink = sink + result.real;
    });
    const long allocations = g_allocations < 0 ? -1 : g_allocations - before;

    std::printf("script_execute of a two-argument script, ns per call (best of 7 rounds of %d)\n", calls);
    std::printf("  Script_Execute           %8.1f\n", bare);
    std::printf("  script_execute built-in  %8.1f   (+%.1f, goal at most +40)\n", builtin, builtin - bare);
    if (allocations >= 0) std::printf("  heap allocations in %d calls: %ld (goal 0)\n", 7 * calls, allocations);
    return 0;
}
