// What a called script sees of its arguments and what its caller keeps, on the
// decoded form, the word loop and the tree: writes to the callee's arguments
// (whole, by element, above the count, through argument[]), reads above the
// count, and recursion deep enough that the value stack moves under the calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_String.h"
#include "Files/Run/Run_Variables.h"
#include "Files/Script/Script_Main.h"
#include "tests/CompilerFixture.h"

namespace {

// 1 when the view of registers and the callers' views kept in the call records
// (all but the outermost caller's) lie in the frame's stack region as it is
// now, else 0; notes the region's size.
int32_t g_regionSize = 0;
void ViewsInRegion(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    const VMFrame* frame = VM_CurrentFrame;
    auto inRegion = [frame](const ScriptValue* v) {
        auto* at = reinterpret_cast<const uint8_t*>(v);
        return at >= frame->stackBase && at < frame->stackBase + frame->stackSize;
    };
    bool all = frame && frame->callDepth > 0 && inRegion(ArgumentRegisters);
    const VMCallFrame* call = frame ? frame->callFrame : nullptr;
    for (int32_t d = frame ? frame->callDepth : 0; all && d > 1; --d) {
        all = inRegion(call->callerRegisters);
        call = VM_CallerFrame(frame, call);
    }
    g_regionSize = frame ? frame->stackSize : 0;
    ScriptValue_InitReal(result, all ? 1 : 0);
}

// 1 when the registers of the innermost call are its record's spill, 0 when
// they are elsewhere (its arguments in place), -1 outside a call.
void InSpill(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    const VMFrame* frame = VM_CurrentFrame;
    const bool inCall = frame && frame->callDepth > 0;
    ScriptValue_InitReal(result, !inCall ? -1 : ArgumentRegisters == frame->callFrame->spill ? 1 : 0);
}

class ScriptArguments : public CompilerFixture {
public:
    using CompilerFixture::OnAllThree;

protected:
    void SetUp() override {
        CompilerFixture::SetUp();
        Variable_FreeBuiltins();
        Run_RegisterBuiltinVariables();
        Code_Variable_BindLinks();
        InitStringFunctions();
        g_WatchEvaluation = true;  // an error ends the run instead of the process
        AddScript("scr_set0", "argument0 = 99 return argument0 + argument1");
        AddScript("scr_outer", "var r; r = scr_set0(argument0, argument1) return string(argument0) + ',' + string(r)");
        AddScript("scr_high", "argument5 = argument0 * 10 return argument5 + argument1 + argument_count");
        AddScript("scr_read_high", "return argument5 + argument15 + argument_count");
        AddScript("scr_keep", "argument5 = 'k' var r; r = scr_read_high(1, 2) return argument5 + string(r) + string(argument0)");
        AddScript("scr_elem", "argument0[1] = 7 return argument0[0] + argument0[1]");
        AddScript("scr_index", "return argument[argument0]");
        AddScript("scr_set_index", "argument[3] = 5 return argument3 + argument[0] + argument_count");
        AddScript("scr_count", "return argument_count");
        AddScript("scr_sixteen", "argument15 = argument15 * 2 return argument0 + argument15 + argument_count");
        // Each level keeps a text above its count and one in place, and reads
        // both after the levels below it (which moved the stack) returned.
        AddScript("scr_deep",
                  "if (argument0 <= 0) return '' argument2 = string(argument0) var r; r = scr_deep(argument0 - 1, "
                  "argument1) return argument2 + argument1 + r");
        // Each level writes an element of its array argument (a copy it owns)
        // before the levels below and another after them.
        AddScript("scr_deep_array",
                  "if (argument0 <= 0) return 0 argument1[0] = argument0 var r; r = scr_deep_array(argument0 - 1, "
                  "argument1) argument1[1] += 1 return r + argument1[0] + argument1[1]");
    }
    void TearDown() override {
        g_WatchEvaluation = false;
        CompilerFixture::TearDown();
    }
    void AddScript(const char* name, const char* text) {
        int index = Script_Add(name);
        m_texts.push_back(std::make_unique<std::string>(text));
        CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), false);
        Script_Get(index)->code = code;
        ASSERT_TRUE(code->Compile(name)) << name << ": " << (g_LastCompileError ? g_LastCompileError : "");
    }
};

struct Case {
    const char* program;
    const char* expected;  // on each of the three
};
template <size_t N>
void ExpectOnAllThree(ScriptArguments* fixture, const Case (&cases)[N]) {
    for (const Case& c : cases)
        EXPECT_EQ(fixture->OnAllThree(c.program), (std::vector<std::string>{c.expected, c.expected, c.expected}))
            << c.program;
}

TEST_F(ScriptArguments, CalleeWritesLeaveTheCallerAsItWas) {
    const Case cases[] = {
        // A whole write: the caller's variable and its own arguments keep their values.
        {"a = 5 b = scr_set0(a, 1) return string(a) + ',' + string(b)", "'5,100'"},
        {"return scr_outer(5, 1)", "'5,100'"},
        {"a = 'text' b = scr_set0(a, 1) return a + string(b)", "'text100'"},
        // By element: the callee writes its own copy of the array.
        {"a[0] = 1 a[1] = 2 r = scr_elem(a) return string(a[1]) + ',' + string(r)", "'2,8'"},
        // Above the count: the register is there to write and read back, and
        // reads real 0 in the next call; the caller's own one comes back.
        {"return string(scr_high(2, 3)) + ',' + string(scr_read_high(1))", "'25,1'"},
        {"return scr_keep('x')", "'k2x'"},
        {"return scr_set_index(4)", "10"},
        // Written above the count again and again with a counter below the arguments.
        {"r = 0 repeat (3) { r += scr_high(2, 3) } return r", "75"},
        {"r = 0 repeat (2) { r += scr_set0(5, 1) + scr_read_high(1, 2, 3) } return r", "206"},
    };
    ExpectOnAllThree(this, cases);
}

TEST_F(ScriptArguments, TheReturnedValueOutlivesTheArgumentsGivenBack) {
    // The return gives back the callee's registers (texts freed, an array
    // copy the callee owns freed) before the value it returns is moved to
    // the caller's top: the value must be read whole after that. Repeated,
    // so later calls take the quick call and return.
    AddScript("scr_text_back", "return argument0");
    AddScript("scr_join", "return argument0 + argument1");
    AddScript("scr_elem_text", "argument0[1] = 7 return string(argument0[0] + argument0[1]) + argument1");
    AddScript("scr_above_text", "argument5 = argument0 + '!' return argument5");
    const Case cases[] = {
        {"a = 'ab' + 'cd' r = '' repeat (3) r += scr_text_back(a) return r + a", "'abcdabcdabcdabcd'"},
        {"r = '' repeat (3) r += scr_join('x', string(r)) return r", "'xxxxxxx'"},
        {"return scr_text_back(scr_join('a', 'b')) + scr_join(scr_text_back('c'), 'd')", "'abcd'"},
        {"a[0] = 1 a[1] = 2 r = '' repeat (2) r += scr_elem_text(a, 'y') return r + string(a[1])", "'8y8y2'"},
        {"r = '' repeat (2) r += scr_above_text('hi') return r", "'hi!hi!'"},
    };
    ExpectOnAllThree(this, cases);
}

TEST_F(ScriptArguments, CountAndIndexedReadsFollowTheArgumentsGiven) {
    const Case cases[] = {
        {"return scr_count()", "0"},
        {"return scr_count(1, 'two', 3)", "3"},
        {"return scr_sixteen(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)", "49"},
        {"return scr_read_high(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)", "38"},
        {"return scr_index(1, 'second')", "'second'"},
        {"return scr_index(0)", "0"},
        // Past the count argument[] reads nothing: the run fails.
        {"return scr_index(1)", "<failed>"},
        {"return scr_index(2, 'second')", "<failed>"},
    };
    ExpectOnAllThree(this, cases);
}

TEST_F(ScriptArguments, ReadsAboveTheCountGiveZeroWhereverTheCallComesFrom) {
    // Scripts whose entries read registers above what some calls pass: each
    // call again (the calls' quick path), beside calls that pass them all,
    // with a text among the arguments, and deep enough to move the stack.
    AddScript("scr_sum_three", "return argument0 + argument1 + argument2");
    AddScript("scr_text_high", "return argument0 + string(argument1 + argument2 * 2)");
    AddScript("scr_down", "if (argument0 <= 0) return argument1 + argument2 return scr_down(argument0 - 1) + 1");
    AddScript("scr_compare_high", "if (argument3 < 1) return argument0 return argument3");
    const Case cases[] = {
        {"r = 0 for (i = 0; i < 3; i += 1) r += scr_sum_three(i) return r", "3"},
        {"r = 0 for (i = 0; i < 3; i += 1) r += scr_sum_three(i, 10) + scr_sum_three(i, 1, 2) return r", "45"},
        {"r = '' for (i = 0; i < 3; i += 1) r += scr_text_high('a', i) return r", "'a0a1a2'"},
        {"r = '' for (i = 0; i < 2; i += 1) r += scr_text_high('a') + scr_text_high('b', 1, i) return r", "'a0b1a0b3'"},
        {"return scr_down(300)", "300"},
        {"return scr_down(300, 5, 6) + scr_down(2)", "302"},
        {"r = 0 for (i = 0; i < 3; i += 1) r += scr_compare_high(i + 1) + scr_compare_high(0, 0, 0, i) return r", "9"},
    };
    ExpectOnAllThree(this, cases);
}

TEST_F(ScriptArguments, RegistersSurviveTheStackMovingUnderDeepCalls) {
    // Deep enough that the value stack is moved to larger regions on the way down.
    const int depth = 300;
    std::string text = "'";
    for (int n = depth; n > 0; --n) text += std::to_string(n) + "a";
    text += "'";
    EXPECT_EQ(OnAllThree("return scr_deep(" + std::to_string(depth) + ", 'a')"),
              (std::vector<std::string>{text, text, text}));
    // Level n gives n + 2 (its element 0 and element 1, which was 1 on entry
    // as each level's copy starts from its caller's, plus one).
    double sum = 0;
    for (int n = 1; n <= depth; ++n) sum += n + 2;
    const std::string expected = std::to_string(static_cast<long long>(sum));
    EXPECT_EQ(OnAllThree("a[0] = 0 a[1] = 1 return scr_deep_array(" + std::to_string(depth) + ", a)"),
              (std::vector<std::string>{expected, expected, expected}));
}

TEST_F(ScriptArguments, ViewsOfRegistersMoveWithTheStack) {
    // Every other level writes above its count: its view is its record's spill.
    Code_Function_Add("tv_views", ViewsInRegion, 0);
    AddScript("scr_probe",
              "if (argument0 <= 0) return tv_views() if (argument0 mod 2) argument3 = 1 return scr_probe(argument0 - 1, 'x')");
    for (bool decoded : {true, false}) {
        VM_UseDecoded = decoded;
        bool ok = false;
        g_regionSize = 0;
        ScriptValue v = RunOn("return scr_probe(300, 'x')", true, &ok);
        VM_UseDecoded = true;
        EXPECT_TRUE(ok);
        EXPECT_EQ(ScriptValue_AsReal(v), 1) << "decoded " << decoded;
        EXPECT_GT(g_regionSize, 16384) << "the stack moved";
        ScriptValue_Free(&v);
    }
}

TEST_F(ScriptArguments, ArgumentsStayInPlaceUnlessMisplacedOrWrittenAbove) {
    Code_Function_Add("tv_in_spill", InSpill, 0);
    AddScript("scr_where", "return tv_in_spill() * 10 + argument0");
    AddScript("scr_where_high", "argument3 = 1 return tv_in_spill() * 10 + argument0 + argument3");
    const Case cases[] = {
        {"return scr_where(2)", "2"},
        {"return scr_where_high(2)", "13"},
        // The counter of a repeat below the arguments leaves them off 8-byte alignment.
        {"r = 0 repeat (1) { r = scr_where(2) } return r", "12"},
        {"r = 0 repeat (1) { r = scr_where_high(2) } return r", "13"},
    };
    for (const Case& c : cases) {
        for (bool decoded : {true, false}) {
            VM_UseDecoded = decoded;
            bool ok = false;
            ScriptValue v = RunOn(c.program, true, &ok);
            VM_UseDecoded = true;
            EXPECT_TRUE(ok) << c.program;
            EXPECT_EQ(std::to_string(static_cast<int>(ScriptValue_AsReal(v))), c.expected)
                << c.program << " decoded " << decoded;
            ScriptValue_Free(&v);
        }
    }
}

}  // namespace
