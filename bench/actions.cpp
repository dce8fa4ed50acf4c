// Cost of calling an action through the built-in table against doing what it
// forwards to directly: action_set_hspeed against the instance's hspeed setter
// and action_if_variable against the comparison of two reals. Goal: at most
// 30 ns more a call.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Action.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Variable/Variable_Value.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

double NanosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The table is searched by name here, before the clock starts, so the timed loops call by number
// and the search is not part of their cost.
int Id(const char* name) {
    int id = -1;
    if (!Code_Function_Find(name, &id)) std::printf("%s is not registered\n", name);
    return id;
}

// Volatile, so every store must really happen: the compiler cannot drop the comparison loop as
// work whose result nobody reads.
volatile double g_sink;

}  // namespace

int main() {
    InitActionFunctions();
    CObjectInstance self(0, 0, 100001, 0, false);
    const int hspeed = Id("action_set_hspeed"), ifVariable = Id("action_if_variable");
    constexpr int Calls = 2000000;

    ScriptValue args[3];
    ScriptValue* pointers[3] = {&args[0], &args[1], &args[2]};
    ScriptValue result;
    ScriptValue_InitReal(&result, 0);

    // Lowest nanoseconds per call so far: 0 the hspeed action, 1 the setter, 2 the variable
    // action, 3 the comparison. The huge start value lets the first round replace it.
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    // All four loops run in every round and each keeps its minimum, so a passing disturbance in
    // one round does not decide a figure.
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < Calls; ++i) {
            // Cycles through 0 to 7. The direct loop fills its argument the same way, so that cost
            // largely cancels in the difference.
            ScriptValue_InitReal(&args[0], i & 7);
            Code_Function_Call(hspeed, &self, &self, &result, 1, pointers);
        }
        best[0] = std::min(best[0], NanosSince(start) / Calls);

        start = Clock::now();
        for (int i = 0; i < Calls; ++i) {
            ScriptValue_InitReal(&args[0], i & 7);
            self.SetHSpeed(static_cast<float>(ScriptValue_AsReal(args[0])));
        }
        best[1] = std::min(best[1], NanosSince(start) / Calls);

        start = Clock::now();
        for (int i = 0; i < Calls; ++i) {
            ScriptValue_InitReal(&args[0], i & 7);
            ScriptValue_InitReal(&args[1], 3);
            ScriptValue_InitReal(&args[2], 1);
            Code_Function_Call(ifVariable, &self, &self, &result, 3, pointers);
            g_sink = result.real;
        }
        best[2] = std::min(best[2], NanosSince(start) / Calls);

        start = Clock::now();
        for (int i = 0; i < Calls; ++i) {
            ScriptValue_InitReal(&args[0], i & 7);
            ScriptValue_InitReal(&args[1], 3);
            ScriptValue_InitReal(&args[2], 1);
            // Less-than by the sign of the difference: 2 against 3 gives -1 and stores 1.0, while
            // 3 against 3 gives 0 and stores 0.0.
            const double difference = ScriptValue_AsReal(args[0]) - ScriptValue_AsReal(args[1]);
            // Releases the previous result before the slot is initialised again; this is timed as
            // part of the direct path.
            ScriptValue_Free(&result);
            ScriptValue_InitReal(&result, difference < 0 ? 1.0 : 0.0);
            g_sink = result.real;
        }
        best[3] = std::min(best[3], NanosSince(start) / Calls);
    }
    // The two minima may come from different rounds, so noise can make a small difference
    // negative. The goal is only printed: the exit status does not depend on it.
    std::printf("action_set_hspeed: %.1f ns a call, the setter %.1f ns: %.1f ns more (goal <= 30)\n", best[0],
                best[1], best[0] - best[1]);
    Bench_Figure("actions.set_hspeed.over_setter", best[0] - best[1], "ns");
    std::printf("action_if_variable: %.1f ns a call, the comparison %.1f ns: %.1f ns more (goal <= 30)\n", best[2],
                best[3], best[2] - best[3]);
    Bench_Figure("actions.if_variable.over_comparison", best[2] - best[3], "ns");
    return 0;
}
