// Run-time errors of code compiled from text name its line: the bytecode's
// line table on one back-end, the node's position on the tree interpreter.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Lines.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "tests/CompilerFixture.h"

namespace {

const std::string Hashes(92, '#');
const std::string Dashes(92, '-');

// Writes everything to stderr, where a death test's parent reads it.
class StderrConsole : public tagIConsole {
public:
    void Output(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
    }
};

// A regular expression that matches exactly the text.
std::string Literally(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The report of a fatal error in the fixture's run (no event of an object runs).
std::string FatalReport(const std::string& message, const std::string& at) {
    const char* owner = Object_Name(g_CurrentEvent.index);
    return Hashes + "\nFATAL ERROR in\naction number 1\nof " + Event_Name(g_CurrentEvent.type, g_CurrentEvent.number) +
           "\nfor object " + (owner ? owner : "<undefined>") + ":\n\n\n" + message + "\n at " + at + "\n" + Hashes +
           "\n";
}

class CompilerLines : public CompilerFixture {
protected:
    void SetUp() override {
        CompilerFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Code_Function_Add("tv_fail", FailingBuiltin, -1);
        // The same as a row that works on data alone, whose decoded calls
        // go by another way.
        Code_Function_MarkDataOnly(Code_Function_Add("tv_fail_data", FailingBuiltin, -1) - 1);
        Code_Function_MarkDataOnly(Code_Function_Add("tv_fail_at_two", FailingAtTwo, -1) - 1);
        // The report names the event running; a death test's child starts
        // with the process's own, so the parent expects that one whatever
        // tests ran before it in this process.
        m_event = g_CurrentEvent;
        g_CurrentEvent = EventContext{};
    }
    void TearDown() override {
        g_CurrentEvent = m_event;
        CompilerFixture::TearDown();
    }
    EventContext m_event{};
    // One that fails when its first argument is 2, and gives 0 before.
    static void FailingAtTwo(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc,
                             ScriptValue* args) {
        ScriptValue_InitReal(result, 0.0);
        if (argc > 0 && ScriptValue_AsReal(args[0]) == 2) FailingBuiltin(result, self, other, argc, args);
    }
    // A built-in whose error ends the program.
    static void FailingBuiltin(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
        ScriptValue_InitReal(result, 0.0);
        Code_Error_Raise("tv_fail :: it failed");
    }

    // A script of that name compiled from text for one back-end (the fixture
    // deletes it with the scripts).
    void AddScript(const char* name, const std::string& text, bool bytecode) {
        int index = Script_Add(name);
        m_texts.push_back(std::make_unique<std::string>(text));
        CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), false);
        Script_Get(index)->code = code;
        g_UseBytecode = bytecode;
        bool ok = code->Compile((std::string("Script.") + name).c_str());
        g_UseBytecode = true;
        ASSERT_TRUE(ok) << text;
    }

    // Runs text on the bytecode interpreter in this process, where the error
    // it raises ends it; the report goes to stderr.
    [[noreturn]] void RunToItsEnd(const std::string& text, bool bytecode = true) {
        static StderrConsole console;
        g_MessageConsole = &console;
        Option_ErrorDialogs = false;
        ScriptValue v = RunOn(text, bytecode);
        ScriptValue_Free(&v);
        std::exit(0);
    }
};

struct LineCase {
    const char* what;
    const char* script;  // scr_inner's text, or null
    const char* text;
    int line;
    const char* lineText;
    const char* bytecodeMessage;
    const char* treeMessage;
    int column;          // where the tree interpreter points (1-based)
    int callerLine;      // for a failing script: the caller's line, else 0
    const char* callerText;
};

const LineCase LineCases[] = {
    {"first line", nullptr, "var z; z = 0; b = 1 / z\nc = 2\n", 1, "var z; z = 0; b = 1 / z",
     "DoDiv :: Divide by zero", "Division by 0.", 23, 0, nullptr},
    {"middle line", nullptr, "var z; z = 0\nb = 1 / z\nc = 2", 2, "b = 1 / z", "DoDiv :: Divide by zero",
     "Division by 0.", 9, 0, nullptr},
    {"last line, no line feed after it", nullptr, "var z;\nz = 0\nc = 2\nb = 1 / z", 4, "b = 1 / z",
     "DoDiv :: Divide by zero", "Division by 0.", 9, 0, nullptr},
    {"after a string over three lines", nullptr, "var s, z; s = \"one\ntwo\nthree\"; z = 0\nb = 1 / z", 4,
     "b = 1 / z", "DoDiv :: Divide by zero", "Division by 0.", 9, 0, nullptr},
    {"after comments", nullptr, "/* a\nb\nc */ var z; z = 0\n// note\nb = 1 / z", 5, "b = 1 / z",
     "DoDiv :: Divide by zero", "Division by 0.", 9, 0, nullptr},
    // The line table counts bytes for the line number and characters for its
    // text: both must land on the line.
    {"after characters beyond ASCII", nullptr,
     "var z; z = 0 // \xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\xA7" "a, d\xC3\xA9j\xC3\xA0 \xC3\xA9mu\nb = 1 +\n  2 / z\nc = 3", 3,
     "  2 / z", "DoDiv :: Divide by zero", "Division by 0.", 7, 0, nullptr},
    {"inside a with", nullptr, "var z; z = 0\nwith (self) {\n  b = 1 / z\n}", 3, "  b = 1 / z",
     "DoDiv :: Divide by zero", "Division by 0.", 11, 0, nullptr},
    {"the right operand on its own line", nullptr, "var z; z = 0\nb = 1 +\n  2 / z\nc = 3", 3, "  2 / z",
     "DoDiv :: Divide by zero", "Division by 0.", 7, 0, nullptr},
    {"a string where a number goes, last instruction of its line", nullptr, "var s; s = \"x\"\nb = -s\nc = 1", 2,
     "b = -s", "DoNeg :: Execution Engine - Cannot operate on string type",
     "Wrong type of arguments to unary operator.", 5, 0, nullptr},
    {"a store, the last instruction of its line", nullptr, "a = 1\nnoone.x = 2\nc = 3", 2, "noone.x = 2",
     "Pop :: Execution Error - Variable references invalid object (-4).x", "Cannot assign to the variable", 1, 0,
     nullptr},
    // Loops of one statement whose first rounds go without error.
    {"a negative index in a one-statement loop", nullptr, "var a, i;\nfor (i = 3; i > -3; i -= 1)\n  a[i] = i * 2\nc = 1",
     3, "  a[i] = i * 2", "Pop :: Execution Error - Variable index out of range a", "Negative array index", 5, 0,
     nullptr},
    {"a remainder by 0 in a one-statement loop", nullptr, "var s, i; s = 50\nfor (i = 1; i < 10; i += 1)\n  s = s mod (i mod 3)\nc = 1",
     3, "  s = s mod (i mod 3)", "DoMod :: Divide by zero", "Modulo by 0.", 14, 0, nullptr},
    {"inside a called script", "a = 1\nb = 1 / argument0\n", "c = 0\nscr_inner(0)\nd = 1", 2, "b = 1 / argument0",
     "DoDiv :: Divide by zero", "Division by 0.", 9, 2, "scr_inner(0)"},
    // A case of a switch on a text: the local's, and an element's stored into the local.
    {"in a case of a switch on a local's text", nullptr,
     "var t, z; t = \"b\" + \"\"; z = 0\nswitch (t) {\n  case \"a\": b = 2 break\n  case \"b\": b = 1 / z break\n}\nc = 3",
     4, "  case \"b\": b = 1 / z break", "DoDiv :: Divide by zero", "Division by 0.", 21, 0, nullptr},
    {"in a case of a switch on an element's text, in a called script",
     "var w, t; w[0] = \"a\" + \"\"; w[1] = \"b\" + \"\"\nt = w[1]\nswitch (t) {\n  case \"a\": b = 2 break\n"
     "  case \"b\": b = 1 / argument0\n}\n",
     "c = 0\nscr_inner(0)\nd = 1", 5, "  case \"b\": b = 1 / argument0", "DoDiv :: Divide by zero",
     "Division by 0.", 21, 2, "scr_inner(0)"},
    {"a called script, its caller going on on the next line", "a = 1\nb = 1 / argument0\n",
     "c = scr_inner(0) +\n  1", 2, "b = 1 / argument0", "DoDiv :: Divide by zero", "Division by 0.", 9, 1,
     "c = scr_inner(0) +"},
};

TEST_F(CompilerLines, TheTreeInterpreterNamesTheLine) {
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.what);
        Script_Clear();
        if (c.script) AddScript("scr_inner", c.script, false);
        std::string error = TreeError(c.text);
        std::string where = c.script ? "In script scr_inner:\n" : "";
        EXPECT_EQ(error, where + "Error in code at line " + std::to_string(c.line) + ":\n   " + c.lineText +
                             "\n\nat position " + std::to_string(c.column) + ": " + c.treeMessage);
    }
}

TEST_F(CompilerLines, BytecodeErrorsNameTheCodeTheLineAndItsText) {
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.what);
        Script_Clear();
        if (c.script) AddScript("scr_inner", c.script, true);
        std::string at = c.script ? "Script.scr_inner" : "test";
        std::string report =
            FatalReport(c.bytecodeMessage, at + " (line " + std::to_string(c.line) + ") - " + c.lineText);
        if (c.script)
            report += Dashes + "\nstack frame is\n" + at + " (line " + std::to_string(c.line) +
                      ")\ncalled from - test (line " + std::to_string(c.callerLine) + ") - " + c.callerText + "\n";
        EXPECT_EXIT(RunToItsEnd(c.text), ::testing::ExitedWithCode(255),
                    Literally("ERROR!!! :: " + report + "\n"));
    }
}

// A built-in's error names the line of its call and the script calls that
// led there, in the same words on both back-ends.
struct BuiltinCase {
    const char* what;
    const char* outer;  // scr_outer's text, or null
    const char* inner;  // scr_inner's text, or null
    const char* text;
    const char* at;     // "name (line N) - text" of the failing call
    const char* stack;  // the frames, innermost first, or null
};

const BuiltinCase BuiltinCases[] = {
    {"in the code itself", nullptr, nullptr, "a = 1\ntv_fail()\nb = 2", "test (line 2) - tv_fail()", nullptr},
    {"in a called script", nullptr, "x = 1\n\ntv_fail()\n", "a = 1\nscr_inner()",
     "Script.scr_inner (line 3) - tv_fail()", "Script.scr_inner (line 3)\ncalled from - test (line 2) - scr_inner()\n"},
    {"two calls deep", "if 1 {\n  scr_inner()\n}", "x = 1\n\ntv_fail()\n", "scr_outer() b = 2",
     "Script.scr_inner (line 3) - tv_fail()",
     "Script.scr_inner (line 3)\ncalled from - Script.scr_outer (line 2) -   scr_inner()\n"
     "called from - test (line 1) - scr_outer() b = 2\n"},
    {"after characters beyond ASCII", nullptr, nullptr, "// \xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\xA7" "a\ntv_fail(1,\n  2)",
     "test (line 2) - tv_fail(1,", nullptr},
    {"a row working on data alone, its value kept", nullptr, nullptr, "a = 1\nb = tv_fail_data(a)\nc = 2",
     "test (line 2) - b = tv_fail_data(a)", nullptr},
    {"a row working on data alone, dropped in a loop after rounds without error", nullptr, nullptr,
     "var i;\nfor (i = 0; i < 3; i += 1)\n  tv_fail_at_two(i, \"t\")\nc = 2",
     "test (line 3) -   tv_fail_at_two(i, \"t\")", nullptr},
};

TEST_F(CompilerLines, BuiltinErrorsNameTheirCallOnBothBackEnds) {
    for (const BuiltinCase& c : BuiltinCases) {
        for (int bytecode = 1; bytecode >= 0; --bytecode) {
            SCOPED_TRACE(std::string(c.what) + (bytecode ? " (bytecode)" : " (-oldexec)"));
            Script_Clear();
            if (c.inner) AddScript("scr_inner", c.inner, bytecode != 0);
            if (c.outer) AddScript("scr_outer", c.outer, bytecode != 0);
            std::string report = FatalReport("tv_fail :: it failed", c.at);
            if (c.stack) report += Dashes + "\nstack frame is\n" + c.stack;
            EXPECT_EXIT(RunToItsEnd(c.text, bytecode != 0), ::testing::ExitedWithCode(1),
                        Literally("ERROR!!! :: " + report + "\n"));
        }
    }
}

// The debugger steps through text code by its lines: a step over from line 1
// stops once, where line 2 begins.
std::vector<int> g_stops;
std::vector<const char*> g_stopTexts;  // the text each stop is in
bool RecordStop() {
    const VMFrame* frame = VM_CurrentFrame;
    if (!frame) {
        g_stops.push_back(-99);
        g_stopTexts.push_back(nullptr);
        return false;
    }
    const VMCodeSource source = VM_CurrentSource(frame);
    g_stops.push_back(VM_GetLineNumber(VM_FindLineEntry(source.lineInfo, frame->pc), source.sourceText, nullptr));
    g_stopTexts.push_back(source.sourceText);
    return false;
}
const DebugTestLink StepLink = {RecordStop, nullptr};

// Runs code as self with a step of the mode asked for on its line 1, outside
// any call; the stops go into g_stops and g_stopTexts.
void RunStepping(CCode* code, int32_t mode, CObjectInstance* self) {
    Debug_InstallTestLink(&StepLink);
    g_stops.clear();
    g_stopTexts.clear();
    VM_Step.mode = mode;
    VM_Step.sourceText = code->interpreterText;
    VM_Step.line = 1;
    VM_Step.callDepth = 0;
    ScriptValue result;
    ScriptValue_InitReal(&result, 0.0);
    EXPECT_TRUE(Code_Execute(self, self, code, &result));
    ScriptValue_Free(&result);
    Debug_InstallTestLink(nullptr);
}

TEST_F(CompilerLines, StepsGoByTheLinesOfTextCode) {
    CCode* code = Compile("a = 1 a += 1\nb = 2\nc = 3");
    ASSERT_TRUE(code);
    RunStepping(code, 1, Self());
    EXPECT_EQ(g_stops, std::vector<int>{2});
    EXPECT_EQ(VM_Step.mode, -1);
}

// Steps across a script call: inside the callee the debugger reads the
// callee's lines and text, and back in the caller the caller's.
TEST_F(CompilerLines, StepsIntoAndOverScriptCalls) {
    struct StepCase {
        const char* what;
        const char* text;
        int32_t mode;  // 0 into, 1 over
        int stopLine;
        bool inScript;
    };
    const StepCase cases[] = {
        {"into the call on the line", "scr_two()\nb = 2", 0, 1, true},
        {"into the call of the next line", "a = 1\nb = scr_two()", 0, 2, false},
        {"over the call", "scr_two()\nb = 2", 1, 2, false},
        {"over a call in an expression", "b = scr_two() + 1\nc = 3", 1, 2, false},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        Script_Clear();
        AddScript("scr_two", "x = 1\ny = 2\nreturn 3", true);
        const char* scriptText = Script_Get(Script_Find("scr_two"))->GetCode()->interpreterText;
        CCode* code = Compile(c.text);
        ASSERT_TRUE(code);
        RunStepping(code, c.mode, Self());
        EXPECT_EQ(g_stops, std::vector<int>{c.stopLine});
        ASSERT_EQ(g_stopTexts.size(), 1u);
        EXPECT_EQ(g_stopTexts[0], c.inScript ? scriptText : code->interpreterText);
        EXPECT_EQ(VM_Step.mode, -1);
    }
    // A run begun in code without text steps into a script that has one.
    Script_Clear();
    AddScript("scr_two", "x = 1\ny = 2\nreturn 3", true);
    const char* scriptText = Script_Get(Script_Find("scr_two"))->GetCode()->interpreterText;
    CCode* code = Compile("scr_two()\nb = 2");
    ASSERT_TRUE(code);
    Debug_InstallTestLink(&StepLink);
    g_stops.clear();
    g_stopTexts.clear();
    VM_Step = VMStepState{};
    VM_Step.mode = 0;
    ScriptValue result;
    ScriptValue_InitReal(&result, 0.0);
    VM_Execute("textless", Self(), Self(), code->bytecode, &result, nullptr, nullptr);
    ScriptValue_Free(&result);
    Debug_InstallTestLink(nullptr);
    EXPECT_EQ(g_stops, std::vector<int>{1});
    EXPECT_EQ(g_stopTexts, std::vector<const char*>{scriptText});
    VM_Step = VMStepState{};
}

}  // namespace
