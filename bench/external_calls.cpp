// external_call of a library function of two reals and of sixteen reals
// against calling the same functions directly through their addresses: the
// cost the built-in and the library-call layer add per call. And 1,000 queued
// script callbacks drained by the asynchronous stage's step. Best of rounds.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameCode.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Variable/Variable_Value.h"
#include "System/Dialog/Dialog.h"
#include "bench/BenchFigure.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures what a library call costs when it goes through the script built-ins, and how long a
// full queue of script callbacks takes to drain. main first builds a tiny game in memory and opens
// it, then loads the test library directly and also defines its functions through external_define,
// so both routes reach the same code. ExternalCall holds one prepared argument list per function
// and BestNs times it against the plain pointer call. The callbacks counted in g_callbacks prove
// that the drain really ran them all. The results are checked before anything is timed, and a
// mismatch ends the program with 1.
long g_callbacks = 0;
// Gathers the results of the timed calls and is read by the last printf, so the work cannot be
// dropped as unused.
double g_sink = 0;

// Leaves result as the caller set it; only the count and the sum show that it ran.
ScriptValue* Callback(CObjectInstance*, CObjectInstance*, ScriptValue* result, int argc, ScriptValue** args) {
    ++g_callbacks;
    if (argc > 0) g_sink += ScriptValue_AsReal(*args[0]);
    return result;
}

const CompiledCodeEntry Entries[] = {
    {"vns_Script_scr_callback", nullptr, Callback},
};

// Gives the mean time of one call within a run and the lowest such mean over the runs. Taking f as
// a template parameter lets the compiler inline the lambda, so little more than the call under
// test is timed.
template <typename F>
double BestNs(int runs, int repeats, F f) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point start = Clock::now();
        for (int k = 0; k < repeats; ++k) f();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / repeats;
        if (ns < best) best = ns;
    }
    return best;
}

// external_call(id, values...) as compiled game code calls it.
struct ExternalCall {
    int builtin = -1;
    std::vector<ScriptValue> args;
    std::vector<ScriptValue*> pointers;
    // The id goes first and the values follow, so two values make three arguments. args gets its
    // full size before the pointers are taken, because growing it later would move the elements
    // and leave the pointers dangling. A copy of the object would still point into the args of the
    // original, so use it in place.
    ExternalCall(double id, const std::vector<double>& values) {
        Code_Function_Find("external_call", &builtin);
        args.resize(values.size() + 1);
        ScriptValue_InitReal(&args[0], id);
        for (size_t i = 0; i < values.size(); ++i) ScriptValue_InitReal(&args[i + 1], values[i]);
        for (ScriptValue& a : args) pointers.push_back(&a);
    }
    // The lookup and the argument setup were done in the constructor, so a timed call covers only
    // a fresh result and the built-in itself.
    double operator()() {
        ScriptValue result;
        ScriptValue_InitReal(&result, 0);
        Code_Function_Call(builtin, nullptr, nullptr, &result, static_cast<int>(pointers.size()), pointers.data());
        return result.real;
    }
};

// Passes five leading arguments and then a zero for each of the count parameters: 7 arguments for
// add2, 21 for sum16.
double Define(const char* name, int count) {
    int id = -1;
    Code_Function_Find("external_define", &id);
    std::vector<ScriptValue> args(5 + count);
    ScriptValue_InitString(&args[0], DLL_TESTLIB);
    ScriptValue_InitString(&args[1], name);
    ScriptValue_InitReal(&args[2], 0);
    ScriptValue_InitReal(&args[3], 0);
    ScriptValue_InitReal(&args[4], count);
    for (int i = 0; i < count; ++i) ScriptValue_InitReal(&args[5 + i], 0);
    std::vector<ScriptValue*> pointers;
    for (ScriptValue& a : args) pointers.push_back(&a);
    ScriptValue result;
    // Starts at -1 so that a call which writes no result reads as a failure; main rejects ids
    // below 0.
    ScriptValue_InitReal(&result, -1);
    Code_Function_Call(id, nullptr, nullptr, &result, static_cast<int>(pointers.size()), pointers.data());
    for (ScriptValue& a : args) ScriptValue_Free(&a);
    return result.real;
}

}  // namespace

int main() {
    // Headless: the game opens no window and plays no sound.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // The last argument 0 keeps a value already set in the environment, so another driver can be
    // chosen from outside.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    Dialog_SetUnattended(true);
    GameData::GameDataBuilder builder;
    for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
    // The code name has to match the one in Entries, as it is the link between the script in the
    // data and Callback.
    builder.AddScript({"scr_callback", "vns_Script_scr_callback"});
    builder.General().displayName = "ExternalCallsBench";
    GameData::RoomDef room;
    room.name = "first";
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    if (!builder.Build(data, &error)) {
        std::fprintf(stderr, "game data: %s\n", error.c_str());
        return 1;
    }
    // The code description is given pointers into data, so the vector must stay alive and
    // unchanged while the game is open.
    const CompiledGameCode code = Runner_GameCode(Entries, data.data(), data.data() + data.size());
    Run_SleepEnabled = 0;
    if (!Runner_OpenGame(&code, "")) return 1;

    // Loading a library that the process already holds yields the same image, so the direct calls
    // and the built-in run the same functions.
    void* library = dlopen(DLL_TESTLIB, RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "cannot load %s\n", DLL_TESTLIB);
        return 1;
    }
    // Through volatile pointers: the compiler cannot inline or drop the direct calls.
    using Two = double (*)(double, double);
    using Sixteen = double (*)(double, double, double, double, double, double, double, double, double, double,
                               double, double, double, double, double, double);
    Two volatile add2 = reinterpret_cast<Two>(dlsym(library, "add2"));
    Sixteen volatile sum16 = reinterpret_cast<Sixteen>(dlsym(library, "sum16"));
    const double addId = Define("add2", 2), sumId = Define("sum16", 16);
    if (!add2 || !sum16 || addId < 0 || sumId < 0) {
        std::fprintf(stderr, "cannot define the functions\n");
        return 1;
    }
    ExternalCall callAdd(addId, {2, 3});
    std::vector<double> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back(i);
    ExternalCall callSum(sumId, sixteen);
    // Exact comparison is fine here, since small whole numbers have no rounding in a double.
    // callSum was prepared with 1 to 16, the same values as the direct call.
    if (callAdd() != 5 || callSum() != add2(0, 0) + sum16(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)) {
        std::fprintf(stderr, "the results differ\n");
        return 1;
    }

    constexpr int Calls = 200000;
    double directTwo = 1e300, builtinTwo = 1e300, directSixteen = 1e300, builtinSixteen = 1e300;
    // The ways take turns, so that none profits from running later.
    for (int round = 0; round < 15; ++round) {
        // One run per turn, with the minimum kept out here, so each way ends up with the best of
        // 15 means over 200000 calls.
        directTwo = std::min(directTwo, BestNs(1, Calls, [&] { g_sink += add2(2, 3); }));
        builtinTwo = std::min(builtinTwo, BestNs(1, Calls, [&] { g_sink += callAdd(); }));
        directSixteen = std::min(directSixteen, BestNs(1, Calls, [&] {
                                     g_sink += sum16(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
                                 }));
        builtinSixteen = std::min(builtinSixteen, BestNs(1, Calls, [&] { g_sink += callSum(); }));
    }
    std::printf("external_call of two reals: %.1f ns, direct %.1f ns: %.1f ns more a call (goal: at most 150)\n",
                builtinTwo, directTwo, builtinTwo - directTwo);
    Bench_Figure("external_calls.two_reals.over_direct", builtinTwo - directTwo, "ns");
    std::printf("external_call of sixteen reals: %.1f ns, direct %.1f ns: %.1f ns more a call (goal: at most 150)\n",
                builtinSixteen, directSixteen, builtinSixteen - directSixteen);
    Bench_Figure("external_calls.sixteen_reals.over_direct", builtinSixteen - directSixteen, "ns");

    // 1,000 calls of one argument each, posted, then drained by one step.
    int script = -1;
    Code_Function_Find("scr_callback", &script);
    // Code_Function_Find gives script ids offset by FunctionId_Script, while the post call takes
    // the script's own index.
    script -= FunctionId_Script;
    double drain = 1e300;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 1000; ++i) {
            const DSQueueItem arg{static_cast<double>(i), nullptr};
            Zarn_PostScriptCall(script, 1, &arg);
        }
        const long before = g_callbacks;
        // Exactly one repeat: a second one would meet a queue that is already drained and report a
        // time for no work.
        drain = std::min(drain, BestNs(1, 1, [] { Zarn_ProcessScriptCallbacks(); }));
        if (g_callbacks - before != 1000) {
            std::fprintf(stderr, "%ld callbacks ran, not 1000\n", g_callbacks - before);
            return 1;
        }
    }
    std::printf("1,000 queued script callbacks drained: %.3f ms (goal: under 1 ms)\n", drain / 1e6);
    Bench_Figure("external_calls.callbacks_drained", drain / 1e6, "ms");
    // With the callbacks adding 0 to 999 in each round the sum is positive, so this prints 1.
    std::printf("(%.0f)\n", g_sink > 0 ? 1.0 : 0.0);
    dlclose(library);
    Runner_CloseGame();
    return 0;
}
