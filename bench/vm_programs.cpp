// The bytecode interpreter on four small programs, assembled equivalents (locals
// as `var`) of the Lua files in bench/lua/: recursive fib(32); s = s + i % 7 for
// i = 0..99999999; 20,000 appends of "x" then the lengths of "a" .. i for
// i = 1..2,000,000; a[i] = i * 2 for i = 0..31999 in 500 rounds, then the sum;
// and a loop of script calls. Prints each result, the time (best of runs) and
// nanoseconds per instruction.
// Arguments: the number of timed runs (3), and optionally one program's name.
// VM_BENCH_NO_COUNT=1 skips the run that counts instructions (for profiling
// the timed runs alone). Compare with `lua5.4 bench/lua/<name>.lua` on the
// same machine.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Run.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"
#include "tools/GameData/GameDataAsm.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of this thread: on a shared machine the waits are not the code's.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char* const Fib =
    "push.v self.argument0\npush.i 2\nslt.i.v\nbf rec\npush.v self.argument0\nret.v\n"
    "rec:\npush.v self.argument0\npush.i 1\nsub.i.v\ncall.i scr_fib 1\n"
    "push.v self.argument0\npush.i 2\nsub.i.v\ncall.i scr_fib 1\nadd.v.v\nret.v\n";
const char* const FibMain = "push.i 32\nconv.i.v\ncall.i scr_fib 1\nret.v\n";

// Not one of the Lua files: a loop of 10,000,000 calls of a script returning its
// argument, the cost of a call and return alone (the sum 49999995000000).
const char* const Identity = "push.v self.argument0\nret.v\n";
const char* const CallLoop =
    "push.i 0\npop.v.i local.s\npush.i 0\npop.v.i local.i\n"
    "top:\npush.v local.s\npush.v local.i\ncall.i scr_id 1\nadd.v.v\npop.v.v local.s\n"
    "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
    "push.v local.i\npush.i 10000000\nslt.i.v\nbt top\npush.v local.s\nret.v\n";

const char* const ModSum =
    "push.i 0\npop.v.i local.s\npush.i 0\npop.v.i local.i\n"
    "top:\npush.v local.s\npush.v local.i\npush.i 7\nmod.i.v\nadd.v.v\npop.v.v local.s\n"
    "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
    "push.v local.i\npush.i 100000000\nslt.i.v\nbt top\npush.v local.s\nret.v\n";

const char* const Strings =
    "push.s \"\"\npop.v.s local.s\npush.i 0\npop.v.i local.i\n"
    "t1:\npush.v local.s\npush.s \"x\"\nadd.s.v\npop.v.v local.s\n"
    "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
    "push.v local.i\npush.i 20000\nslt.i.v\nbt t1\n"
    "push.v local.s\ncall.i bench_length 1\npop.v.v global.slen\n"
    "push.i 0\npop.v.i local.total\npush.i 1\npop.v.i local.i\n"
    "t2:\npush.v local.total\npush.s \"a\"\npush.v local.i\nconv.v.i\nconv.i.s\nadd.s.s\nconv.s.v\n"
    "call.i bench_length 1\nadd.v.v\npop.v.v local.total\n"
    "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
    "push.v local.i\npush.i 2000000\nsle.i.v\nbt t2\npush.v local.total\nret.v\n";

const char* const Array =
    "push.i 0\npop.v.i local.round\n"
    "r:\npush.i 0\npop.v.i local.i\n"
    "t:\npush.v local.i\npush.i 2\nmul.i.v\npush.v local.i\nconv.v.i\npop.v.v local.a[]\n"
    "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
    "push.v local.i\npush.i 32000\nslt.i.v\nbt t\n"
    "push.v local.round\npush.i 1\nadd.i.v\npop.v.v local.round\n"
    "push.v local.round\npush.i 500\nslt.i.v\nbt r\n"
    "push.i 0\npop.v.i local.sum\npush.i 0\npop.v.i local.i\n"
    "s:\npush.v local.sum\npush.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.sum\n"
    "push.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
    "push.v local.i\npush.i 32000\nslt.i.v\nbt s\npush.v local.sum\nret.v\n";


void Length(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    size_t n = argc > 0 && (args[0].kind & KIND_MASK) == VALUE_STRING && args[0].str ? std::strlen(args[0].str) : 0;
    ScriptValue_InitReal(result, static_cast<double>(n));
}

std::vector<std::string> g_strings;

CCode* Assemble(const char* text, const char* name) {
    GameData::AsmResolver resolver;
    resolver.string = [](const std::string& t) {
        for (size_t i = 0; i < g_strings.size(); ++i)
            if (g_strings[i] == t) return static_cast<int32_t>(i);
        return -1;
    };
    resolver.variable = [](const std::string& n, int32_t* id) {
        *id = Code_Variable_Find(n.c_str());
        return *id >= 0;
    };
    resolver.function = [](const std::string& n, int32_t* id) {
        int found;
        bool ok = Code_Function_Find(n.c_str(), &found);
        *id = found;
        return ok;
    };
    GameData::AsmProgram program;
    std::string error;
    if (!GameData::Assemble(text, resolver, program, &error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        std::exit(1);
    }
    CCode* code = CCode::CreateFromText("", false);
    code->compiled = 1;
    auto* bytes = new uint8_t[program.code.size()];
    std::memcpy(bytes, program.code.data(), program.code.size());
    code->bytecode = new VMBuffer(static_cast<int32_t>(program.code.size()), bytes);
    code->name = name;
    return code;
}

const char* g_only = nullptr;

void Measure(const char* name, CCode* code, int runs) {
    if (g_only && std::strcmp(g_only, name) != 0) return;
    ScriptValue result{};
    // One run counts the instructions; the timed runs go without the count.
    const int64_t budget = INT64_C(1) << 62;
    VM_InstructionBudget = budget;
    if (!std::getenv("VM_BENCH_NO_COUNT")) VM_Execute(name, nullptr, nullptr, code->bytecode, &result, nullptr, nullptr);
    const int64_t instructions = budget - VM_InstructionBudget;
    VM_InstructionBudget = -1;
    double best = 1e30, bestCpu = 1e30;
    for (int r = 0; r < runs; ++r) {
        ScriptValue_Free(&result);
        ScriptValue_InitReal(&result, 0);
        auto start = Clock::now();
        const double cpuStart = ThreadSeconds();
        VM_Execute(name, nullptr, nullptr, code->bytecode, &result, nullptr, nullptr);
        const double cpu = ThreadSeconds() - cpuStart;
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < best) best = seconds;
        if (cpu < bestCpu) bestCpu = cpu;
    }
    std::printf("%-8s result %.17g  %8.3f s (cpu %.3f s)  %12lld instructions  %6.2f ns/instruction\n", name,
                ScriptValue_AsReal(result), best, bestCpu, static_cast<long long>(instructions),
                best * 1e9 / static_cast<double>(instructions));
    ScriptValue_Free(&result);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1) {
        std::fprintf(stderr, "usage: bench_vm_programs [runs] [fib|calls|mod_sum|strings|array]\n");
        return 2;
    }
    // An optional second argument names the one program to run.
    g_only = argc > 2 ? argv[2] : nullptr;
    Variable_AddBuiltin("argument0", Argument_GetRegister<0>, Argument_SetRegister<0>);
    Variable_InitGlobals();
    Code_Function_Add("bench_length", Length, 1);

    // The string table the ".s" operands name.
    g_strings = {"", "x", "a"};
    GameData::GameDataBuilder builder;
    for (const std::string& s : g_strings) builder.AddString(s);
    builder.OmitChunk("GEN8");
    std::vector<uint8_t> container;
    std::string error;
    if (!builder.Build(container, &error) || !IFFWad_PreScan(container.data(), static_cast<uint32_t>(container.size()))) {
        std::fprintf(stderr, "string table: %s\n", error.c_str());
        return 1;
    }

    int fib = Script_Add("scr_fib");
    Script_Get(fib)->code = Assemble(Fib, "scr_fib");

    int id = Script_Add("scr_id");
    Script_Get(id)->code = Assemble(Identity, "scr_id");

    Measure("fib", Assemble(FibMain, "fib"), runs);
    Measure("calls", Assemble(CallLoop, "calls"), runs);
    Measure("mod_sum", Assemble(ModSum, "mod_sum"), runs);
    Measure("strings", Assemble(Strings, "strings"), runs);
    if (!g_only || std::strcmp(g_only, "strings") == 0) std::printf("         length of s %.17g\n", [] {
        ScriptValue v{};
        Variable_GetGlobal(Code_Variable_Find("slen"), NoArrayIndex, &v);
        return ScriptValue_AsReal(v);
    }());
    Measure("array", Assemble(Array, "array"), runs);
    return 0;
}
