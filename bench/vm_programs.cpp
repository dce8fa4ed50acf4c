// The bytecode interpreter on a suite of programs written as a game's author
// writes them (bench/vm_programs/<name>.gml), each compiled from text by the
// run-time compiler and run on an instance of a room that holds 100 instances of
// object 0, beside the same program in Lua (bench/lua/<name>.lua) run by lua5.4
// when it is on the PATH. The engine's time is the thread's CPU time, Lua's the
// child's; each is the best of the runs, the two taken in turns, and beside the
// ratio each one's spread (its slowest run over its best). Every result is
// checked against the one the program's file names ("// result: ...") and
// against the one Lua prints (numbers compared as numbers).
// A program's file holds the main code, then its scripts, each after a line
// "#define <name>".
// Arguments: the number of timed runs (3), then optionally the programs to run
// ("builtin_call" names the loop that gives a built-in call's own cost).
// "assembled" instead runs the four assembled programs (locals as `var`) of
// the first Lua files: recursive fib(32); s = s + i % 7 for i = 0..99999999;
// 20,000 appends of "x" then the lengths of "a" .. i for i = 1..2,000,000;
// a[i] = i * 2 for i = 0..31999 in 500 rounds, then the sum; and a loop of
// script calls, with nanoseconds per instruction. VM_BENCH_NO_COUNT=1 skips
// the run that counts instructions there. A run not pinned already moves to
// the quickest of its cores at a short dispatch loop, and its lua5.4 runs
// with it; the suite chooses the core again before each program's turn.
// VM_BENCH_DECODED=1 prints each program's and script's decoded entries.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Phase4.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Run.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Variables.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"
#include "bench/BenchFigure.h"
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


// The least a built-in does: its first argument's real as the result.
void First(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    result->real = args[0].real;
}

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

// An entry's kind by name, for the listing of decoded entries.
std::string DecodedKindName(uint16_t kind) {
    static const char* const Arith[] = {"add", "sub", "mul", "div", "mod"};
    static const char* const Compare[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    struct Range { uint16_t first; int count; const char* name; };
    static const Range Ranges[] = {
        {DK_WORD, 1, "word"}, {DK_PUSH, 1, "push"}, {DK_INDEX_PUSH, 1, "index_push"}, {DK_INDEX_POP, 1, "index_pop"},
        {DK_OP_CONST, DA_COUNT, "op_const"}, {DK_OP_CONST_POP, DA_COUNT, "op_const_pop"},
        {DK_VV_OP_POP, DA_COUNT, "vv_op_pop"}, {DK_COMPARE_BRANCH, DC_COUNT, "compare_branch"},
        {DK_ACCUMULATE, DA_COUNT, "accumulate"}, {DK_LOOP, 1, "loop"}, {DK_CALL_SCRIPT, 1, "call_script"},
        {DK_RETURN, 1, "return"}, {DK_PUSH_RETURN, 1, "push_return"}, {DK_VV_OP, 1, "vv_op"},
        {DK_VV_OP_RETURN, 1, "vv_op_return"}, {DK_CONST_INTO_ELEMENT, DA_COUNT, "const_into_element"},
        {DK_ELEMENT_ACCUMULATE, DA_COUNT, "element_accumulate"}, {DK_SOURCES_OP, 1, "sources_op"},
        {DK_SOURCES_OP_POP, 1, "sources_op_pop"}, {DK_SOURCES_COMPARE_BRANCH, 1, "sources_compare_branch"},
        {DK_TOP_SOURCE_OP, 1, "top_source_op"}, {DK_TOP_SOURCE_OP_POP, 1, "top_source_op_pop"},
        {DK_TOP_CONST_OP, 1, "top_const_op"}, {DK_TOP_CONST_COMPARE_BRANCH, 1, "top_const_compare_branch"},
        {DK_TOP_CONST_OP_POP, 1, "top_const_op_pop"}, {DK_OP_CONST_STORE, 1, "op_const_store"},
        {DK_OP_CONST_COMPARE, 1, "op_const_compare"}, {DK_TARGET_INDEX_PUSH, 1, "target_index_push"},
        {DK_TARGET_INDEX_POP, 1, "target_index_pop"}, {DK_ELEMENT_AT_PUSH, 1, "element_at_push"},
        {DK_ELEMENT_AT_POP, 1, "element_at_pop"}, {DK_TOP_INT_CONST_OP, 1, "top_int_const_op"},
        {DK_TOP_INT_OP, 1, "top_int_op"}, {DK_CONST_STORE, 1, "const_store"}, {DK_TRUTH_BRANCH, 1, "truth_branch"},
        {DK_PUSH_CONST, 1, "push_const"}, {DK_SOURCE_INT, 1, "source_int"}, {DK_SOURCE_INT_OP, 1, "source_int_op"},
        {DK_INT_CONST_OP, 1, "int_const_op"}, {DK_CALL_BUILTIN, 1, "call_builtin"}, {DK_CASE, 1, "case"},
        {DK_CALL_QUICK, 1, "call_quick"},
        {DK_COUNT_BRANCH, 1, "count_branch"}, {DK_JUMP, 1, "jump"},
        {DK_SOURCE_COMPARE_OP_CONST, 1, "source_compare_op_const"}, {DK_JUMP_DROP, 1, "jump_drop"}, {DK_POP_PUSH, 1, "pop_push"}, {DK_DROP, 1, "drop"},
        {DK_CONST_SOURCE_OP, 1, "const_source_op"}, {DK_SOURCE_CONST_COMPARE, 1, "source_const_compare"},
        {DK_TOP_CONST_COMPARE, 1, "top_const_compare"}, {DK_SOURCES_COMPARE, 1, "sources_compare"},
        {DK_TRUTH_PAIR_BRANCH, 1, "truth_pair_branch"}, {DK_WHOLE_INTO_ELEMENT, 1, "whole_into_element"},
        {DK_SOURCE_LOOP, 1, "source_loop"}, {DK_TOP_SOURCE_COMPARE_BRANCH, 1, "top_source_compare_branch"},
        {DK_ELEMENT_UPDATE, 1, "element_update"},
        {DK_END, 1, "end"},
    };
    for (const Range& r : Ranges)
        if (kind >= r.first && kind < r.first + r.count) {
            std::string name = r.name;
            if (r.count == DA_COUNT) name += std::string(".") + Arith[kind - r.first];
            if (r.count == DC_COUNT) name += std::string(".") + Compare[kind - r.first];
            return name;
        }
    return std::to_string(kind);
}

// A code's decoded entries, one a line, under its name.
void PrintDecoded(const std::string& name, CCode* code) {
    const VMDecodedOp* const* ops = code ? VM_DecodeBuffer(code->bytecode) : nullptr;
    std::printf("%s:\n", name.c_str());
    const int32_t words = ops ? code->bytecode->length / 4 : 0;
    for (int32_t w = 0; w < words; ++w) {
        if (!ops[w]) continue;
        const VMDecodedOp& e = *ops[w];
        std::printf("%5d kind %-3s next %5d target %5d word %08x\n", e.at, DecodedKindName(e.kind).c_str(), e.next,
                    e.target, e.word);
    }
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

// ---------------------------------------------------------------------------
// The suite from text.

struct Program {
    std::string name;
    std::string main;                                         // the code run
    std::vector<std::pair<std::string, std::string>> scripts;  // name, text
    std::string expected;                                     // "// result: ..."
    CCode* code = nullptr;
    double engine = 1e30, lua = 1e30;
    double engineWorst = 0, luaWorst = 0;  // the slowest run of each: the spread is worst / best
    std::string engineResult, luaResult;
    bool ok = true;
};

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

bool Load(Program* p) {
    std::string text;
    if (!ReadFile(std::string(BENCH_DIR) + "/vm_programs/" + p->name + ".gml", &text)) return false;
    std::istringstream lines(text);
    std::string line, *into = &p->main;
    while (std::getline(lines, line)) {
        if (line.rfind("#define ", 0) == 0) {
            p->scripts.emplace_back(line.substr(8), "");
            into = &p->scripts.back().second;
            continue;
        }
        if (line.rfind("// result: ", 0) == 0) p->expected = line.substr(11);
        *into += line + "\n";
    }
    return true;
}

CCode* CompileText(const std::string& text, const std::string& name) {
    CCode* code = CCode::CreateFromText(strdup(text.c_str()), false);
    if (!code->Compile(name.c_str())) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), g_LastCompileError ? g_LastCompileError : "");
        std::exit(1);
    }
    return code;
}

std::string ResultText(const ScriptValue& v) {
    if ((v.kind & KIND_MASK) == VALUE_STRING) return v.str ? v.str : "";
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", ScriptValue_AsReal(v));
    return text;
}

// Whether two printed results hold the same words, numbers equal as numbers.
bool SameResult(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string u, v;
    for (;;) {
        const bool more = static_cast<bool>(x >> u), other = static_cast<bool>(y >> v);
        if (more != other) return false;
        if (!more) return true;
        char *ue, *ve;
        const double du = std::strtod(u.c_str(), &ue), dv = std::strtod(v.c_str(), &ve);
        if (*ue || *ve) {
            if (u != v) return false;
        } else if (std::fabs(du - dv) > 1e-9 * std::fmax(1.0, std::fabs(dv))) {
            return false;
        }
    }
}

double RunEngine(Program* p, CObjectInstance* self, CObjectInstance* other) {
    ScriptValue result{};
    ScriptValue_InitReal(&result, 0);
    const double start = ThreadSeconds();
    const bool ran = Code_Execute(self, other, p->code, &result);
    const double cpu = ThreadSeconds() - start;
    p->engineResult = ran ? ResultText(result) : "<failed>";
    ScriptValue_Free(&result);
    return cpu;
}

// lua5.4 on the program's Lua file: its CPU time (user and system), its output
// in *out; a negative time when it cannot be run.
double RunLua(const std::string& name, std::string* out) {
    const std::string path = std::string(BENCH_DIR) + "/lua/" + name + ".lua";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execlp("lua5.4", "lua5.4", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    out->clear();
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out->append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::string LoadAverage() {
    std::string text;
    ReadFile("/proc/loadavg", &text);
    std::istringstream s(text);
    std::string a, b, c;
    s >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The cost of a built-in call from compiled code beyond the built-in's own
// work: a loop of 10,000,000 calls of bench_first (a real and a text from
// locals, the result added up) against the same loop adding the real itself.
// Each body holds a second statement, the same in both: a loop of one
// statement adding a local runs in rounds of its own, without the step's and
// the test's entries, which the calling loop cannot leave out.
const char* const CallingLoop =
    "var s, i, t, j; s = 0; t = \"key\"\n"
    "for (i = 0; i < 10000000; i += 1) { s += bench_first(i, t); j = i }\nreturn s\n";
const char* const PlainLoop =
    "var s, i, t, j; s = 0; t = \"key\"\n"
    "for (i = 0; i < 10000000; i += 1) { s += i; j = i }\nreturn s\n";

void MeasureBuiltinCall(int runs, CObjectInstance* self, CObjectInstance* other) {
    Program calling, plain;
    calling.name = "builtin_call";
    plain.name = "plain_loop";
    calling.code = CompileText(CallingLoop, calling.name);
    plain.code = CompileText(PlainLoop, plain.name);
    for (int r = 0; r < runs; ++r) {
        calling.engine = std::fmin(calling.engine, RunEngine(&calling, self, other));
        plain.engine = std::fmin(plain.engine, RunEngine(&plain, self, other));
    }
    const char* const expected = "49999995000000";
    const bool ok = calling.engineResult == expected && plain.engineResult == expected;
    const double ns = (calling.engine - plain.engine) * 1e9 / 1e7;
    std::printf("built-in call: %.3f s with, %.3f s without, %.1f ns a call%s\n", calling.engine, plain.engine, ns,
                ok ? "" : "  WRONG");
    if (ok) Bench_Figure("vm_programs.builtin_call.over_loop", ns, "ns");
}

const char* const SuiteNames[] = {"fib",  "mod_sum", "strings", "array",  "fields", "nested",  "calls",
                                  "with", "grid",    "text",    "ds",     "switch", "loops",   "machine",
                                  "sieve", "collatz", "mandel",  "locals", "sort",   "particles", "bfs",
                                  "commands", "words"};

// A loop of the shape both interpreters run: a dispatch on an unpredictable
// byte, each case a little floating-point work. Its best time of three.
__attribute__((noinline)) double DispatchSeconds() {
    static uint8_t code[4096];
    uint32_t x = 1;
    for (uint8_t& c : code) c = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16 & 7);
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        volatile double a = 1, b = 2, c = 3, d = 4;
        const double start = ThreadSeconds();
        for (int pass = 0; pass < 150; ++pass)
            for (uint8_t op : code) switch (op) {
                case 0: a = a + b * 0.5; break;
                case 1: b = b * 0.999 + c; break;
                case 2: c = c - d * 0.25; break;
                case 3: d = d * 1.0001 + a * 1e-9; break;
                case 4: a = a * 0.9999; break;
                case 5: b = b - 1; break;
                case 6: c = c + a * 1e-6; break;
                default: d = d + 1; break;
            }
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

// The engine and Lua on one core: the host's cores need not run at one
// speed, and a ratio of runs on two of them would measure the cores. The
// core is the quickest of those allowed at a dispatch loop: on a virtual
// machine some cores run such loops far slower for minutes at a time (their
// host cores busy with other work), and the two interpreters do not slow
// down alike there. A core can turn slow within a run too, so the suite
// chooses again before each program's turn (ChosenCores).
struct ChosenCores {
    cpu_set_t allowed;
    bool choosing = false;  // false: pinned by the caller, or one core alone
    int last = -1;
    int moves = 0;  // choices that went to another core than the one before
};
ChosenCores g_cores;

// Pins the thread to the quickest allowed core; the core, or -1 (then
// unpinned as before). quickest and slowest: the loop's times at the two ends.
int MoveToQuickestCore(double* quickest, double* slowest) {
    int chosen = -1;
    *quickest = 1e30;
    *slowest = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &g_cores.allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
        const double t = DispatchSeconds();
        *slowest = std::max(*slowest, t);
        if (t < *quickest) *quickest = t, chosen = cpu;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (chosen >= 0) CPU_SET(chosen, &set);
    if (chosen < 0 || sched_setaffinity(0, sizeof set, &set) != 0) {
        sched_setaffinity(0, sizeof g_cores.allowed, &g_cores.allowed);
        return -1;
    }
    if (g_cores.last >= 0 && chosen != g_cores.last) ++g_cores.moves;
    g_cores.last = chosen;
    return chosen;
}

void ChooseCore() {
    if (sched_getaffinity(0, sizeof g_cores.allowed, &g_cores.allowed) != 0 || CPU_COUNT(&g_cores.allowed) <= 1) return;
    g_cores.choosing = true;
    double quickest, slowest;
    const int chosen = MoveToQuickestCore(&quickest, &slowest);
    if (chosen >= 0)
        std::printf("engine and lua5.4 on core %d (a dispatch loop: %.1f ms there, %.1f ms on the slowest core)\n",
                    chosen, quickest * 1e3, slowest * 1e3);
}

// Before a program's turn: to the core that is quickest now.
void ChooseCoreAgain() {
    if (!g_cores.choosing) return;
    double quickest, slowest;
    MoveToQuickestCore(&quickest, &slowest);
}

int Suite(int runs, const std::vector<std::string>& only) {
    InitGameFunctions();
    InitMathFunctions();
    InitDSFunctions();
    Run_RegisterBuiltinVariables();
    Variable_InitGlobals();
    Code_Constant_AddBuiltins();
    Code_Compiler_Install();
    Code_Function_Add("bench_first", First, 2);

    // Objects 0 (100 instances, what "with (0)" visits), 1 (self) and 2 (other).
    Object_Init();
    for (int o = 0; o < 3; ++o) Object_Insert(new CObjectDef(o));
    Object_LinkParents();
    auto* room = new CGameRoom();
    SetCurrentRoom(room);
    for (int i = 0; i < 100; ++i) room->AddInstance(static_cast<float>(i * 8), 0, 0);
    CObjectInstance* self = room->AddInstance(0, 0, 1);
    CObjectInstance* other = room->AddInstance(0, 0, 2);

    bool callCost = only.empty();
    for (const std::string& o : only) callCost = callCost || o == "builtin_call";
    std::vector<Program> programs;
    for (const char* name : SuiteNames) {
        bool wanted = only.empty();
        for (const std::string& o : only) wanted = wanted || o == name;
        if (!wanted) continue;
        Program p;
        p.name = name;
        if (!Load(&p)) {
            std::fprintf(stderr, "no program %s\n", name);
            return 1;
        }
        programs.push_back(std::move(p));
    }
    // Every script is known before any code naming it compiles.
    for (Program& p : programs)
        for (auto& s : p.scripts) Script_Add(s.first.c_str());
    for (Program& p : programs) {
        for (auto& s : p.scripts) {
            const int index = Script_Find(s.first.c_str());
            Script_Get(index)->code = CompileText(s.second, "Script." + s.first);
        }
        p.code = CompileText(p.main, p.name);
        // VM_BENCH_LIST=1 prints each program's bytecode.
        if (std::getenv("VM_BENCH_LIST")) {
            GameData::AsmNames names;
            names.variable = [](int32_t id) { return std::string(Code_Variable_GetName(id)); };
            const VMBuffer* buffer = p.code->bytecode;
            names.string = [buffer](int32_t index) {
                return index >= 0 && index < buffer->stringCount ? std::string(buffer->strings[index]) : std::string();
            };
            std::string listing, error;
            GameData::Disassemble(p.code->bytecode->data, static_cast<size_t>(p.code->bytecode->length), {}, names,
                                  listing, &error);
            std::printf("%s:\n%s%s\n", p.name.c_str(), listing.c_str(), error.c_str());
        }
        // VM_BENCH_DECODED=1 prints the decoded entries of each program and its scripts.
        if (std::getenv("VM_BENCH_DECODED")) {
            PrintDecoded(p.name, p.code);
            for (auto& s : p.scripts) PrintDecoded(s.first, Script_Get(Script_Find(s.first.c_str()))->code);
        }
    }

    const std::string before = LoadAverage();
    if (callCost) MeasureBuiltinCall(runs, self, other);
    bool haveLua = true;
    for (int r = 0; r < runs; ++r) {
        for (Program& p : programs) {
            ChooseCoreAgain();
            const double engine = RunEngine(&p, self, other);
            p.engine = std::fmin(p.engine, engine);
            p.engineWorst = std::fmax(p.engineWorst, engine);
            if (!haveLua) continue;
            const double lua = RunLua(p.name, &p.luaResult);
            if (lua < 0) {
                haveLua = false;
                continue;
            }
            p.lua = std::fmin(p.lua, lua);
            p.luaWorst = std::fmax(p.luaWorst, lua);
        }
    }
    std::printf("load average %s before, %s after; best of %d runs, engine and lua5.4 in turns\n", before.c_str(),
                LoadAverage().c_str(), runs);
    if (g_cores.choosing)
        std::printf("each turn on the quickest core at its start: %d moves to another core\n", g_cores.moves);
    std::printf("%-9s %10s %10s %7s %8s %8s  %s\n", "program", "engine s", "lua s", "ratio", "spread", "lua's",
                "result");
    double logSum = 0;
    int counted = 0, failed = 0;
    for (Program& p : programs) {
        p.ok = SameResult(p.engineResult, p.expected) && (!haveLua || SameResult(p.engineResult, p.luaResult));
        if (!p.ok) ++failed;
        if (haveLua) {
            const double ratio = p.engine / p.lua;
            logSum += std::log(ratio);
            ++counted;
            std::printf("%-9s %10.3f %10.3f %7.2f %8.2f %8.2f  %s%s\n", p.name.c_str(), p.engine, p.lua, ratio,
                        p.engineWorst / p.engine, p.luaWorst / p.lua, p.engineResult.c_str(), p.ok ? "" : "  WRONG");
        } else {
            std::printf("%-9s %10.3f %10s %7s %8.2f %8s  %s%s\n", p.name.c_str(), p.engine, "-", "-",
                        p.engineWorst / p.engine, "-", p.engineResult.c_str(), p.ok ? "" : "  WRONG");
        }
        if (!p.ok)
            std::printf("          expected %s, lua printed %s", p.expected.c_str(),
                        haveLua ? p.luaResult.c_str() : "nothing\n");
    }
    // A wrong result has no figure: the table shows it missing.
    for (const Program& p : programs)
        if (haveLua && p.ok) Bench_Figure("vm_programs." + p.name + ".over_lua", p.engine / p.lua, "x");
    if (counted) std::printf("geometric mean of the ratios %.2f\n", std::exp(logSum / counted));
    else std::printf("lua5.4 not found: engine times only\n");
    if (counted && !failed && only.empty())
        Bench_Figure("vm_programs.geometric_mean.over_lua", std::exp(logSum / counted), "x");
    return failed ? 1 : 0;
}

int Assembled(int runs, const char* only) {
    g_only = only;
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

}  // namespace

int main(int argc, char** argv) {
    ChooseCore();
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1) {
        std::fprintf(stderr, "usage: bench_vm_programs [runs] [program...] | [runs] assembled [program]\n");
        return 2;
    }
    if (argc > 2 && std::strcmp(argv[2], "assembled") == 0) return Assembled(runs, argc > 3 ? argv[3] : nullptr);
    return Suite(runs, argc > 2 ? std::vector<std::string>(argv + 2, argv + argc) : std::vector<std::string>());
}
