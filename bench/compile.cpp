// The run-time compiler: a generated script of 10,000 lines (and 2,500 and
// 40,000, to show growth) compiled to bytecode with the engine's constants and
// 300 more names loaded, in lines per second; a 10,000-term a + a + ...; then the
// four programs of bench_vm_programs written as text, run as bytecode and
// under "-oldexec". Compare with `lua5.4 bench/lua/<name>.lua`.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Phase4.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Run.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of this thread: on a shared machine the waits are not the code's.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Script(int lines) {
    std::string text;
    text.reserve(static_cast<size_t>(lines) * 40);
    for (int i = 0; i < lines; ++i) {
        char line[160];
        switch (i % 5) {
        case 0: std::snprintf(line, sizeof line, "v%d = v%d * 2 + res_%d - (w div 3);\n", i % 17, i % 13, i % 300); break;
        case 1: std::snprintf(line, sizeof line, "if (v%d > %d && c_white != 0) { w += 1 } else w -= 1\n", i % 11, i); break;
        case 2: std::snprintf(line, sizeof line, "a[%d] = \"text %d\" + s;\n", i % 100, i); break;
        case 3: std::snprintf(line, sizeof line, "repeat (3) { n += bench_length(s) }\n"); break;
        default: std::snprintf(line, sizeof line, "with (other) x = y + %d.5 // note %d\n", i, i); break;
        }
        text += line;
    }
    return text;
}

// Returns the fastest of the runs. Each run gets a new code object, and creating and deleting it
// stay outside the clock, so only Compile is timed. A failed compile ends the program, and runs
// must be at least 1 or the 1e30 starting value comes back.
double CompileSeconds(const std::string& text, int runs) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        CCode* code = CCode::CreateFromText(text.c_str(), false);
        auto start = Clock::now();
        bool ok = code->Compile("bench");
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "compile failed: %s\n", g_LastCompileError ? g_LastCompileError : "");
            std::exit(1);
        }
        delete code;
        if (seconds < best) best = seconds;
    }
    return best;
}

// Calls itself by name, so main adds scr_fib to the scripts before compiling this text.
// scr_fib(32) comes to 2178309.
const char* const Fib = "if argument0 < 2 return argument0 return scr_fib(argument0 - 1) + scr_fib(argument0 - 2)";
const char* const FibMain = "return scr_fib(32)";
// 100000000 is 14285714 whole cycles of 7 plus 2 more steps, so the result should be 14285714 * 21
// + 0 + 1 = 299999995.
const char* const ModSum = "var s, i; s = 0 for (i = 0; i < 100000000; i += 1) s += i mod 7 return s";
// The first loop grows one string to 20,000 characters. The second makes a short string per step
// and adds 1 plus the digit count of i, so the total should be 14888896.
const char* const Strings =
    "var s, i, total; s = \"\" for (i = 0; i < 20000; i += 1) s += \"x\" global.slen = bench_length(s) "
    "total = 0 for (i = 1; i <= 2000000; i += 1) total += bench_length(\"a\" + bench_string(i)) return total";
// Sixteen million element writes (500 rounds of 32,000) against a single pass of reads, so writing
// dominates. The sum should be 32000 * 31999 = 1023968000.
const char* const Array =
    "var a, i, round, sum; for (round = 0; round < 500; round += 1) for (i = 0; i < 32000; i += 1) a[i] = i * 2 "
    "sum = 0 for (i = 0; i < 32000; i += 1) sum += a[i] return sum";

// Serves x and y, which the generated script names in its with lines. Those lines are only
// compiled, so a constant getter and a setter that drops its value are enough.
bool GetZero(CObjectInstance*, int, ScriptValue* out) {
    ScriptValue_InitReal(out, 0);
    return true;
}
bool SetNothing(CObjectInstance*, int, ScriptValue*) { return true; }

// A missing argument, a value that is not a string and a null string all count as length 0. The
// kind is masked before the comparison, so bits outside KIND_MASK do not matter.
void Length(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    size_t n = argc > 0 && (args[0].kind & KIND_MASK) == VALUE_STRING && args[0].str ? std::strlen(args[0].str) : 0;
    ScriptValue_InitReal(result, static_cast<double>(n));
}
// The number is cut to an int first, so 2.9 gives "2". args[0] is read without looking at the
// count, which relies on the function being registered with one argument.
void ToString(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(ScriptValue_AsReal(args[0])));
    ScriptValue_InitString(result, text);
}

// Compiles the program afresh for each mode, with the flag set before the code object is made, and
// bytecode goes first. scr_fib is different: main compiles it once, and both modes call that same
// object.
void Run(const char* name, const char* text, CObjectInstance* self, int runs) {
    for (int bytecode = 1; bytecode >= 0; --bytecode) {
        g_UseBytecode = bytecode != 0;
        CCode* code = CCode::CreateFromText(text, false);
        if (!code->Compile(name)) {
            std::fprintf(stderr, "%s: %s\n", name, g_LastCompileError ? g_LastCompileError : "");
            std::exit(1);
        }
        double best = 1e30, bestCpu = 1e30;
        // Zeroed because the loop frees the result before its first run as well as between runs.
        ScriptValue result{};
        for (int r = 0; r < runs; ++r) {
            ScriptValue_Free(&result);
            ScriptValue_InitReal(&result, 0);
            auto start = Clock::now();
            const double cpuStart = ThreadSeconds();
            Code_Execute(self, self, code, &result);
            const double cpu = ThreadSeconds() - cpuStart;
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // The two minima are kept apart, so the printed wall and CPU times may come from
            // different runs.
            if (seconds < best) best = seconds;
            if (cpu < bestCpu) bestCpu = cpu;
        }
        // Seventeen significant digits tell any two doubles apart, so a difference between the two
        // modes' results would show here.
        std::printf("%-8s %-9s result %.17g  %8.3f s (cpu %.3f s)\n", name, bytecode ? "bytecode" : "-oldexec",
                    ScriptValue_AsReal(result), best, bestCpu);
        Bench_Figure(std::string("compile.") + name + (bytecode ? ".bytecode" : ".oldexec"), best, "s");
        ScriptValue_Free(&result);
        delete code;
    }
    g_UseBytecode = true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    Variable_AddBuiltin("argument0", Argument_GetRegister<0>, Argument_SetRegister<0>);
    Variable_AddBuiltin("x", GetZero, SetNothing);
    Variable_AddBuiltin("y", GetZero, SetNothing);
    Variable_InitGlobals();
    Code_Constant_AddBuiltins();
    // Matches the i % 300 in Script, so each res_ name there finds its constant.
    for (int i = 0; i < 300; ++i) Code_Constant_AddReal(("res_" + std::to_string(i)).c_str(), i);
    Code_Function_Add("bench_length", Length, 1);
    Code_Function_Add("bench_string", ToString, 1);
    Code_Compiler_Install();
    std::printf("%d constants loaded\n", Code_Constants.count);

    // Each size is four times the one before, so a compiler that scales linearly keeps lines/s
    // about level.
    for (int lines : {2500, 10000, 40000}) {
        std::string text = Script(lines);
        double seconds = CompileSeconds(text, runs);
        std::printf("script of %5d lines: %8.2f ms  %10.0f lines/s\n", lines, seconds * 1e3, lines / seconds);
        Bench_Figure("compile.script_" + std::to_string(lines) + "_lines.speed", lines / seconds, "lines/s");
    }
    // One expression that keeps getting longer: 3 terms would give "a = 1 b = a + a + a". Linear
    // growth shows as about four times the milliseconds per step.
    for (int terms : {10000, 40000, 160000}) {
        std::string sum = "a = 1 b = a";
        for (int i = 1; i < terms; ++i) sum += " + a";
        double seconds = CompileSeconds(sum, runs);
        std::printf("a + a + ... of %6d terms: %8.2f ms\n", terms, seconds * 1e3);
        Bench_Figure("compile.sum_" + std::to_string(terms) + "_terms.compile", seconds * 1e3, "ms");
    }

    // "compile" as the second argument stops here.
    if (argc > 2 && std::strcmp(argv[2], "compile") == 0) return 0;
    // Instances only for the runs: self is a loose instance.
    auto* self = new CObjectInstance(0, 0, 100001, 0, false);
    // The name is added before the text is compiled, because the body refers to scr_fib itself.
    int fib = Script_Add("scr_fib");
    Script_Get(fib)->code = CCode::CreateFromText(Fib, false);
    Script_Get(fib)->code->Compile("Script.scr_fib");
    Run("fib", FibMain, self, runs);
    Run("mod_sum", ModSum, self, runs);
    Run("strings", Strings, self, runs);
    Run("array", Array, self, runs);
    delete self;
    return 0;
}
