#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/TestFiles.h"

namespace {

const std::string Hashes(92, '#');
const std::string Dashes(92, '-');
const std::string LayoutPrefix = "\r\n" + std::string(43, '_') + "\r\n";

// The error dialog as the tests answer it: each showing is recorded and answered
// from the script, or with the default button once the script is used up.
struct DialogScript {
    std::vector<int> answers;
    std::vector<std::string> captions;
    std::vector<std::string> texts;
    std::vector<std::vector<DialogButton>> buttons;
} g_dialog;

int ScriptedDialog(const char* caption, const char* text, const std::vector<DialogButton>& buttons) {
    g_dialog.captions.push_back(caption);
    g_dialog.texts.push_back(text);
    g_dialog.buttons.push_back(buttons);
    if (!g_dialog.answers.empty()) {
        int answer = g_dialog.answers.front();
        g_dialog.answers.erase(g_dialog.answers.begin());
        return answer;
    }
    for (const DialogButton& b : buttons)
        if (b.isDefault) return b.id;
    return -1;
}

std::vector<tagIConsole*> g_dumps;
void RecordingDumper(tagIConsole* console) {
    g_dumps.push_back(console);
    console->Output("Local Variables : \n");
}

class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Code_Error_Reset();
        Option_ErrorDialogs = true;
        Option_AllErrorsFatal = false;
        RoomRequest = ROOM_REQUEST_NONE;
        Window_ClearQuit();
        Dialog_SetUnattended(true);
        ErrorForm_SetDialogFunction(nullptr);
        Code_Error_SetVariableDumper(nullptr);
        VM_CurrentFrame = nullptr;
        g_CurrentEvent = EventContext{3, 0, 0, 0, nullptr, false};
        Object_ClearNames();
        Object_SetName(0, "obj_player");
        TimeLine_ClearNames();
        TimeLine_SetName(2, "tl_wave");
        g_dialog = DialogScript{};
        g_dumps.clear();
        m_messages = TestFilePath("messages.txt");
        std::remove(m_messages.c_str());
        Console_SetOutputFile(m_messages.c_str());
    }
    void TearDown() override {
        Console_SetOutputFile(nullptr);
        std::remove(m_messages.c_str());
        ErrorForm_SetDialogFunction(nullptr);
        Code_Error_SetVariableDumper(nullptr);
        VM_CurrentFrame = nullptr;
        Code_Error_Reset();
        Option_ErrorDialogs = true;
        Option_AllErrorsFatal = false;
        RoomRequest = ROOM_REQUEST_NONE;
        Window_ClearQuit();
        Object_ClearNames();
        TimeLine_ClearNames();
    }
    std::string Messages() const { return ReadFile(m_messages); }

    std::string m_messages;
};

// --- Compile errors -------------------------------------------------------

TEST_F(ErrorTest, CompileErrorAtStartOfThirdLine) {
    Code_Error_CompileText(1, "first\nsecond\nthird", 13, "unexpected symbol");
    EXPECT_TRUE(g_WatchError);
    ASSERT_NE(g_LastCompileError, nullptr);
    EXPECT_TRUE(MemoryManager::IsManaged(g_LastCompileError));
    EXPECT_STREQ(g_LastCompileError, "Error in code at line 3:\n   third\n\nat position 1: unexpected symbol");
}

TEST_F(ErrorTest, OnlyFirstCompileErrorIsKeptUntilTheFlagClears) {
    Code_Error_CompileText(1, "a = ;", 4, "first");
    Code_Error_CompileText(1, "b = ;", 4, "second");
    EXPECT_STREQ(g_LastCompileError, "Error in code at line 1:\n   a = ;\n\nat position 5: first");
    g_WatchError = false;  // what running code does
    Code_Error_CompileText(2, "1 +", 3, "third");
    EXPECT_STREQ(g_LastCompileError, "Error in expression: 1 +\n position 4: third");
}

TEST_F(ErrorTest, CompileErrorPositionsAndLines) {
    struct Case {
        int kind;
        const char* text;
        int position;
        const char* expected;
    } cases[] = {
        {3, "a + * b", 4, "Error in expression: a + * b\n position 5: m"},
        {1, "ab\ncd", -7, "Error in code at line 1:\n   ab\n\nat position 1: m"},
        {1, "ab\ncd", 999, "Error in code at line 2:\n   cd\n\nat position 3: m"},
        // Carriage returns are not counted in the column; the line runs to the next line feed.
        {1, "x\r\ny\rz\nw", 5, "Error in code at line 2:\n   y\rz\n\nat position 2: m"},
        {1, "one\n", 4, "Error in code at line 2:\n   \n\nat position 1: m"},
        {1, nullptr, 3, "Error in code at line 1:\n   \n\nat position 1: m"},
    };
    for (const Case& c : cases) {
        g_WatchError = false;
        Code_Error_CompileText(c.kind, c.text, c.position, "m");
        EXPECT_STREQ(g_LastCompileError, c.expected) << (c.text ? c.text : "(null)") << " @" << c.position;
    }
}

// A line of any length: the report keeps its position and message whole, and
// quotes the line whole while the report fits the 1024-byte messages it goes on
// through, else the part of the line around the error between "..." marks.
TEST_F(ErrorTest, CompileErrorOnALongLineKeepsItsPositionAndMessage) {
    struct Case {
        size_t length;  // of the line, in characters
        size_t at;      // the error's character in the line
        const char* character;
    } cases[] = {
        {10, 5, "k"},      {999, 998, "k"},   {1000, 999, "k"},     {1000, 0, "k"},
        {1100, 1050, "k"}, {5000, 2500, "k"}, {5000, 4999, "k"},    {100000, 12345, "k"},
        {1100, 700, "\xC3\xA9"},  // two bytes a character: no cut inside one
        {5000, 10, "\xE2\x82\xAC"},
    };
    const std::string message = "Unexpected symbol.";
    for (const Case& c : cases) {
        const size_t width = std::strlen(c.character);
        std::string line;
        for (size_t i = 0; i < c.length; ++i) line += i == c.at ? std::string("#") : c.character;
        const std::string text = "a = 1\n" + line + "\nb = 2";
        const size_t byte = c.at * width;  // the '#' in the line
        g_WatchError = false;
        Code_Error_CompileText(1, text.c_str(), static_cast<int>(6 + byte), message.c_str());
        ASSERT_NE(g_LastCompileError, nullptr);
        const std::string report = g_LastCompileError;
        const std::string head = "Error in code at line 2:\n   ";
        const std::string tail = "\n\nat position " + std::to_string(byte + 1) + ": " + message;
        ASSERT_EQ(report.compare(0, head.size(), head), 0) << report;
        ASSERT_GE(report.size(), head.size() + tail.size());
        EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << c.length;
        std::string quote = report.substr(head.size(), report.size() - head.size() - tail.size());
        // Through the 1024-byte message of a fatal error, behind its caption.
        char raised[1024];
        std::snprintf(raised, sizeof raised, "COMPILATION ERROR in code action\n%s", report.c_str());
        EXPECT_EQ(std::string(raised).substr(std::strlen(raised) - tail.size()), tail) << c.length;
        if (head.size() + line.size() + tail.size() <= 900) {
            EXPECT_EQ(quote, line);
            continue;
        }
        // Cut: the error's character is shown, the rest is the line's own text.
        EXPECT_NE(quote.find('#'), std::string::npos) << c.length << " at " << c.at;
        const bool front = quote.compare(0, 3, "...") == 0;
        const bool back = quote.size() >= 3 && quote.compare(quote.size() - 3, 3, "...") == 0;
        EXPECT_TRUE(front || back) << quote;
        EXPECT_EQ(front, byte > 450) << c.length << " at " << c.at;
        const std::string inner = quote.substr(front ? 3 : 0, quote.size() - (front ? 3 : 0) - (back ? 3 : 0));
        const size_t from = line.find(inner);
        ASSERT_NE(from, std::string::npos);
        auto continuation = [&line](size_t i) { return i < line.size() && (line[i] & 0xC0) == 0x80; };
        EXPECT_FALSE(continuation(from)) << "starts inside a character";
        EXPECT_FALSE(continuation(from + inner.size())) << "ends inside a character";
    }
}

// The same report through the fatal error of a failed code action: the
// report's last line reaches the messages.
TEST_F(ErrorTest, ACompileErrorOnALongLineIsRaisedWithItsMessage) {
    Option_ErrorDialogs = false;
    for (size_t length : {999u, 1000u, 1100u, 5000u}) {
        std::string line(length, 'k');
        line[length - 2] = '#';
        g_WatchError = false;
        Code_Error_CompileText(1, line.c_str(), static_cast<int>(length - 2), "Unexpected symbol.");
        const std::string tail = "at position " + std::to_string(length - 1) + ": Unexpected symbol.";
        EXPECT_EXIT(Code_Error_Raise("COMPILATION ERROR in code action\n%s", g_LastCompileError),
                    ::testing::ExitedWithCode(1), "");
        EXPECT_NE(Messages().find(tail), std::string::npos) << length;
    }
}

// --- Dialog layout ----------------------------------------------------------

TEST(ErrorLayout, LineBreaksAndTabs) {
    struct Case {
        const char* text;
        const char* laidOut;
    } cases[] = {
        {"", ""},
        {"a\tb", "a       b"},
        {"one\n\ntwo", "one\r\ntwo"},
        {"one\r\ntwo", "one\r\ntwo"},
        {"one\n\rtwo", "one\r\ntwo"},
        {"one\rtwo", "one\r\ntwo"},
        {"one\r\rtwo", "one\r\ntwo"},
        {"one\n\n\ntwo", "one\r\n\r\ntwo"},
        {"one\r\n\r\ntwo", "one\r\n\r\ntwo"},
        {"end\n", "end\r\n"},
        {"\t\n\t", "       \r\n       "},
    };
    for (const Case& c : cases) EXPECT_EQ(Code_Error_LayoutText(c.text), LayoutPrefix + c.laidOut) << c.text;
}

TEST(ErrorLayout, AnyLengthFits) {
    std::string tabs(5000, '\t');
    EXPECT_EQ(Code_Error_LayoutText(tabs.c_str()), LayoutPrefix + std::string(35000, ' '));
    std::string breaks;
    for (int i = 0; i < 5000; ++i) breaks += "\n\t";
    std::string expected = LayoutPrefix;
    for (int i = 0; i < 5000; ++i) expected += "\r\n       ";
    EXPECT_EQ(Code_Error_LayoutText(breaks.c_str()), expected);
    std::string big(100000, 'b');
    EXPECT_EQ(Code_Error_LayoutText(big.c_str()), LayoutPrefix + big);
}

// --- Report text -------------------------------------------------------------

ErrorReportContext ObjectContext(int action, const char* owner, const char* eventName) {
    ErrorReportContext c{};
    c.eventType = 3;
    c.ownerName = owner;
    c.eventName = eventName;
    c.actionIndex = action;
    return c;
}

ErrorStackFrame WithLines(const char* sourceName, int line, const char* text) {
    ErrorStackFrame f{};
    f.sourceName = sourceName;
    f.name = "code name";
    f.hasLineTable = true;
    f.line = line;
    f.lineText = text;
    f.hasCode = true;
    return f;
}

ErrorStackFrame WithoutLines(const char* name) {
    ErrorStackFrame f{};
    f.sourceName = name;
    f.name = name;
    f.line = -1;
    f.hasCode = true;
    return f;
}

ErrorStackFrame NoCode() {
    ErrorStackFrame f{};
    f.hasCode = false;
    return f;
}

std::string ObjectHeader(const std::string& prefix, int action, const std::string& event, const std::string& owner,
                         const std::string& message) {
    return prefix + "ERROR in\naction number " + std::to_string(action) + "\nof " + event + "\nfor object " + owner +
           ":\n\n\n" + message;
}

TEST(ErrorReport, ObjectEventWithoutFrame) {
    ErrorStackTrace none;
    EXPECT_EQ(Code_Error_BuildReport("boom", false, ObjectContext(0, "obj_player", " Step Event0"), none),
              Hashes + "\n" + ObjectHeader("", 1, " Step Event0", "obj_player", "boom") + "\n" + Hashes + "\n");
    EXPECT_EQ(Code_Error_BuildReport("boom", true, ObjectContext(2, nullptr, "Create Event"), none),
              Hashes + "\n" + ObjectHeader("FATAL ", 3, "Create Event", "<undefined>", "boom") + "\n" + Hashes + "\n");
}

TEST(ErrorReport, TimelineMoment) {
    ErrorReportContext c{};
    c.eventType = EVENT_TYPE_TIMELINE;
    c.ownerName = "tl_wave";
    c.eventNumber = 40;
    c.actionIndex = 1;
    ErrorStackTrace none;
    EXPECT_EQ(Code_Error_BuildReport("late", false, c, none),
              Hashes + "\nERROR in\naction number 2\nat time step40\nof time line tl_wave:\n\n\nlate\n" + Hashes + "\n");
    c.ownerName = nullptr;
    EXPECT_EQ(Code_Error_BuildReport("late", true, c, none),
              Hashes + "\nFATAL ERROR in\naction number 2\nat time step40\nof time line <undefined>:\n\n\nlate\n" +
                  Hashes + "\n");
}

TEST(ErrorReport, ShaderCompilation) {
    ErrorReportContext c{};
    c.eventType = EVENT_TYPE_SHADER;
    c.shaderName = "sh_glow";
    ErrorStackTrace none;
    for (bool fatal : {false, true}) {
        c.fragmentShaderFailed = false;
        EXPECT_EQ(Code_Error_BuildReport("syntax", fatal, c, none),
                  Hashes + "\nFATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nsyntax\n\n" + Hashes +
                      "\n");
        c.fragmentShaderFailed = true;
        EXPECT_EQ(Code_Error_BuildReport("syntax", fatal, c, none),
                  Hashes + "\nFATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nsyntax\n\n" +
                      Hashes + "\n");
    }
}

TEST(ErrorReport, CurrentFrameWithoutCalls) {
    ErrorStackTrace t;
    t.hasFrame = true;
    t.current = WithoutLines("scr_code");
    std::string header = ObjectHeader("", 1, "Draw Event", "obj_player", "bad");
    EXPECT_EQ(Code_Error_BuildReport("bad", false, ObjectContext(0, "obj_player", "Draw Event"), t),
              Hashes + "\n" + header + "\nat scr_code\n" + Hashes + "\n");

    t.current = WithLines("scr_move", 11, "x = 1;");
    EXPECT_EQ(Code_Error_BuildReport("bad", false, ObjectContext(0, "obj_player", "Draw Event"), t),
              Hashes + "\n" + header + "\n at scr_move (line 11) - x = 1;\n" + Hashes + "\n");
}

TEST(ErrorReport, StackTextLayout) {
    ErrorStackTrace t;
    t.hasFrame = true;
    t.callDepth = 3;
    t.current = WithLines("scr_inner", 2, "a = b;");
    t.callers = {WithLines("scr_helper", 4, "helper();"), WithoutLines("gml_code"),
                 WithLines("vns_Object_obj_enemy_Create_5", 9, "scr_helper();")};
    std::string expected = Hashes + "\n" + ObjectHeader("", 5, " Step Event0", "obj_player", "boom") +
                           "\n at scr_inner (line 2) - a = b;\n" + Hashes + "\n" + Dashes +
                           "\nstack frame is\nscr_inner (line 2)\n"
                           "called from - scr_helper (line 4) - helper();\n"
                           "gml_code\n"
                           "called from - vns_Object_obj_enemy_Create_5 (line 9) - scr_helper();\n";
    EXPECT_EQ(Code_Error_BuildReport("boom", false, ObjectContext(0, "obj_player", " Step Event0"), t), expected);

    // A depth above 0 with no recorded callers still gives the frame line.
    t.callers.clear();
    t.callDepth = 1;
    EXPECT_EQ(Code_Error_BuildReport("boom", false, ObjectContext(0, "obj_player", " Step Event0"), t),
              Hashes + "\n" + ObjectHeader("", 1, " Step Event0", "obj_player", "boom") +
                  "\n at scr_inner (line 2) - a = b;\n" + Hashes + "\n" + Dashes +
                  "\nstack frame is\nscr_inner (line 2)\n");
}

int ActionNumberOf(const ErrorStackTrace& t, int actionIndex) {
    std::string report = Code_Error_BuildReport("m", false, ObjectContext(actionIndex, "o", "e"), t);
    size_t at = report.find("action number ");
    return std::atoi(report.c_str() + at + std::strlen("action number "));
}

TEST(ErrorReport, ObjectEventFramesNameTheAction) {
    struct Case {
        const char* what;
        ErrorStackTrace trace;
        int expected;
    };
    auto trace = [](int depth, ErrorStackFrame current, std::vector<ErrorStackFrame> callers) {
        ErrorStackTrace t;
        t.hasFrame = true;
        t.callDepth = depth;
        t.current = current;
        t.callers = std::move(callers);
        return t;
    };
    Case cases[] = {
        {"no frame", ErrorStackTrace{}, 7},
        {"current frame", trace(0, WithLines("vns_Object_obj_a_Step_2", 1, ""), {}), 2},
        {"current frame without line table", trace(0, WithoutLines("vns_Object_obj_a_Step_2"), {}), 7},
        {"not an object event", trace(0, WithLines("vns_Script_move_3", 1, ""), {}), 7},
        {"no trailing digits", trace(0, WithLines("vns_Object_obj_a_Step", 1, ""), {}), 0},
        {"only the first ten characters", trace(0, WithLines("vns_ObjectX12", 1, ""), {}), 12},
        {"outermost decides",
         trace(2, WithLines("vns_Object_a_1", 1, ""),
               {WithLines("vns_Object_b_2", 1, ""), WithLines("vns_Object_c_3", 1, "")}),
         3},
        {"walk without calls",
         trace(0, WithLines("vns_Object_a_1", 1, ""), {WithLines("vns_Object_b_2", 1, "")}), 1},
        {"depth limits the walk",
         trace(1, WithLines("scr", 1, ""), {WithLines("vns_Object_b_4", 1, ""), WithLines("vns_Object_c_9", 1, "")}),
         4},
        {"a frame without code ends the walk",
         trace(3, WithLines("scr", 1, ""),
               {WithLines("vns_Object_b_4", 1, ""), NoCode(), WithLines("vns_Object_c_8", 1, "")}),
         4},
        {"callers that are not object events leave it",
         trace(2, WithLines("vns_Object_a_6", 1, ""), {WithLines("scr_x", 1, ""), WithoutLines("scr_y")}), 6},
    };
    for (const Case& c : cases) EXPECT_EQ(ActionNumberOf(c.trace, 6), c.expected) << c.what;

    ErrorStackTrace cut = cases[9].trace;
    std::string report = Code_Error_BuildReport("m", false, ObjectContext(0, "o", "e"), cut);
    EXPECT_EQ(report.find("vns_Object_c_8"), std::string::npos);
}

// --- The interpreter's frames --------------------------------------------------

// A line table over borrowed entries.
struct Lines {
    std::vector<VMLineEntry> entries;
    VMBuffer buffer;
    explicit Lines(std::vector<VMLineEntry> e) : entries(std::move(e)) {
        buffer.length = static_cast<int32_t>(entries.size() * sizeof(VMLineEntry));
        buffer.data = reinterpret_cast<uint8_t*>(entries.data());
    }
    ~Lines() { buffer.data = nullptr; }
};

// A run three script calls deep, laid out by hand as the interpreter lays it.
class HandBuiltRun {
public:
    static constexpr int32_t StackSize = 4096;
    const char* innerText = "a = 1;\nb = c;";
    std::string shipText = "q\n#line vns_Object_obj_ship_Step_4 20\nscr_inner();";
    Lines innerLines{{{0, 0}, {8, 7}}};
    Lines shipLines{{{0, 0}, {4, 0}}};
    VMBuffer code;  // no bytes: only its presence matters to the walk
    VMFrame frame{};

    HandBuiltRun() {
        shipLines.entries[1].sourcePosition = static_cast<int32_t>(shipText.find("scr_inner"));
        frame.stackBase = m_region;
        frame.stackSize = StackSize;
        frame.codeBuffer = &code;
        frame.script = Named("scr_inner", &innerLines.buffer, innerText);
        // The level the run began with is named by the frame itself.
        frame.name = "room_creation";
        frame.pc = 12;
        frame.callDepth = 3;
        frame.codeLength = 64;

        VMCallFrame* ship = At(1024);
        VMCallFrame* room = At(2048);
        VMCallFrame* bottom = At(3072);
        frame.callFrame = ship;
        ship->returnPC = 8;
        ship->codeBuffer = &code;
        ship->script = Named("vns_Object_obj_ship_Step_0", &shipLines.buffer, shipText.c_str());
        ship->callerFrame = room;
        room->returnPC = 4;
        room->codeBuffer = &code;
        room->script = nullptr;
        room->callerFrame = bottom;
        bottom->codeBuffer = nullptr;  // no code: the walk ends here
        bottom->callerFrame = reinterpret_cast<VMCallFrame*>(m_region + StackSize - 16);  // the region's first level
    }

    ~HandBuiltRun() {
        for (CCode* script : m_scripts) {
            script->lineTable = nullptr;  // the run's own
            delete script;
        }
    }
    HandBuiltRun(const HandBuiltRun&) = delete;
    HandBuiltRun& operator=(const HandBuiltRun&) = delete;

private:
    VMCallFrame* At(int offset) { return new (m_region + offset) VMCallFrame{}; }
    // A script's code object: what names each level above the run's first.
    const CCode* Named(const char* name, VMBuffer* lines, const char* text) {
        CCode* script = CCode::CreateFromText(text, false);
        script->name = name;
        script->lineTable = lines;
        m_scripts.push_back(script);
        return script;
    }
    std::vector<CCode*> m_scripts;
    alignas(16) uint8_t m_region[StackSize] = {};
};

TEST_F(ErrorTest, TraceWalksTheCallFrames) {
    HandBuiltRun run;
    ErrorStackTrace trace;
    VM_GetErrorTrace(&trace);
    EXPECT_FALSE(trace.hasFrame);

    VM_CurrentFrame = &run.frame;
    VM_GetErrorTrace(&trace);
    ASSERT_TRUE(trace.hasFrame);
    EXPECT_EQ(trace.callDepth, 3);
    EXPECT_STREQ(trace.current.sourceName, "scr_inner");
    EXPECT_TRUE(trace.current.hasLineTable);
    EXPECT_EQ(trace.current.line, 2);
    EXPECT_STREQ(trace.current.lineText, "b = c;");

    ASSERT_EQ(trace.callers.size(), 3u);
    EXPECT_STREQ(trace.callers[0].sourceName, "vns_Object_obj_ship_Step_4");  // the marker's name
    EXPECT_STREQ(trace.callers[0].name, "vns_Object_obj_ship_Step_0");
    EXPECT_EQ(trace.callers[0].line, 20);
    EXPECT_STREQ(trace.callers[0].lineText, "scr_inner();");
    EXPECT_FALSE(trace.callers[1].hasLineTable);
    EXPECT_STREQ(trace.callers[1].name, "room_creation");
    EXPECT_FALSE(trace.callers[2].hasCode);

    // Fewer calls than frames on the stack: the depth bounds the walk.
    run.frame.callDepth = 1;
    VM_GetErrorTrace(&trace);
    EXPECT_EQ(trace.callers.size(), 1u);
}

TEST_F(ErrorTest, RuntimeReportOfAHandBuiltRun) {
    HandBuiltRun run;
    VM_CurrentFrame = &run.frame;
    Option_ErrorDialogs = false;
    Code_Error_Runtime("division by zero", false);

    std::string expected = Hashes + "\n" + ObjectHeader("", 4, " Step Event0", "obj_player", "division by zero") +
                           "\n at scr_inner (line 2) - b = c;\n" + Hashes + "\n" + Dashes +
                           "\nstack frame is\nscr_inner (line 2)\n"
                           "called from - vns_Object_obj_ship_Step_4 (line 20) - scr_inner();\n"
                           "room_creation\n";
    ASSERT_NE(g_ErrorLast, nullptr);
    EXPECT_EQ(std::string(g_ErrorLast), expected);
    EXPECT_EQ(Messages(), "ERROR!!! :: " + expected + "\n");
}

// --- Showing errors ---------------------------------------------------------------

TEST_F(ErrorTest, StepEventErrorWithoutFrame) {
    Option_ErrorDialogs = false;
    ErrorForm_SetDialogFunction(ScriptedDialog);
    g_KeyboardStringCount = 3;
    Code_Error_Runtime("unknown variable", false);

    std::string report = Hashes + "\n" + ObjectHeader("", 1, " Step Event0", "obj_player", "unknown variable") + "\n" +
                         Hashes + "\n";
    EXPECT_TRUE(g_dialog.texts.empty());
    EXPECT_EQ(Messages(), "ERROR!!! :: " + report + "\n");
    EXPECT_EQ(g_ErrorOccurred, 1);
    ASSERT_NE(g_ErrorLast, nullptr);
    EXPECT_TRUE(MemoryManager::IsManaged(g_ErrorLast));
    EXPECT_EQ(std::string(g_ErrorLast), report);
    EXPECT_FALSE(g_FatalStop);
    EXPECT_EQ(RoomRequest, ROOM_REQUEST_NONE);
    EXPECT_FALSE(Window_QuitPosted());
    EXPECT_EQ(g_KeyboardStringCount, 0);  // input cleared
}

TEST_F(ErrorTest, TimelineAndUnknownObjectContexts) {
    Option_ErrorDialogs = false;
    g_CurrentEvent = EventContext{EVENT_TYPE_TIMELINE, 2, 30, 0, nullptr, false};
    Code_Error_Runtime("t", false);
    EXPECT_NE(std::string(g_ErrorLast).find("at time step30\nof time line tl_wave:"), std::string::npos);
    g_CurrentEvent = EventContext{2, 9, 4, 1, nullptr, false};
    Code_Error_Runtime("o", false);
    EXPECT_NE(std::string(g_ErrorLast).find("action number 2\nof Alarm Event for alarm 4\nfor object <undefined>:"),
              std::string::npos);
}

TEST_F(ErrorTest, UnattendedDialogGoesToStderrAndIgnores) {
    ::testing::internal::CaptureStderr();
    Code_Error_Show("warn\tx", false);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Code Error...: " + LayoutPrefix + "warn       x"), std::string::npos) << err;
    EXPECT_FALSE(g_FatalStop);
    EXPECT_EQ(Messages(), "ERROR!!! :: warn\tx\n");
}

TEST_F(ErrorTest, DialogButtons) {
    ErrorForm_SetDialogFunction(ScriptedDialog);
    Code_Error_Show("first\n\nsecond", false);
    ASSERT_EQ(g_dialog.texts.size(), 1u);
    EXPECT_EQ(g_dialog.captions[0], "Code Error...");
    EXPECT_EQ(g_dialog.texts[0], LayoutPrefix + "first\r\nsecond");
    const auto& b = g_dialog.buttons[0];
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0].id, 1);
    EXPECT_EQ(b[0].label, "Abort");
    EXPECT_FALSE(b[0].isDefault);
    EXPECT_EQ(b[1].id, 0);
    EXPECT_EQ(b[1].label, "Ignore");
    EXPECT_TRUE(b[1].isDefault);
    EXPECT_EQ(b[2].label, "Copy");
    EXPECT_EQ(b[3].label, "Clear");
    EXPECT_FALSE(g_FatalStop);

    Code_Error_Show("fatal one", true);
    ASSERT_EQ(g_dialog.buttons.size(), 2u);
    const auto& f = g_dialog.buttons[1];
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].label, "Abort");
    EXPECT_TRUE(f[0].isDefault);
    EXPECT_EQ(f[1].label, "Copy");
    EXPECT_EQ(f[2].label, "Clear");
}

TEST_F(ErrorTest, AbortMakesTheErrorFatalAndLaterErrorsAreIgnored) {
    ErrorForm_SetDialogFunction(ScriptedDialog);
    g_dialog.answers = {1};
    Code_Error_Show("stop here", false);
    EXPECT_TRUE(g_FatalStop);
    EXPECT_EQ(RoomRequest, ROOM_REQUEST_ABORT);
    EXPECT_TRUE(Window_QuitPosted());
    EXPECT_EQ(Messages(), "ERROR!!! :: stop here\n");

    Code_Error_Show("later", false);
    Code_Error_Runtime("later too", true);
    EXPECT_EQ(g_dialog.texts.size(), 1u);
    EXPECT_STREQ(g_ErrorLast, "stop here");
    EXPECT_EQ(Messages(), "ERROR!!! :: stop here\n");
}

TEST_F(ErrorTest, CopyAndClearShowTheDialogAgain) {
    ErrorForm_SetDialogFunction(ScriptedDialog);
    g_dialog.answers = {1063, 1064, 1063, 0};
    EXPECT_FALSE(Code_Error_Dialog("text", true));
    ASSERT_EQ(g_dialog.texts.size(), 4u);
    EXPECT_EQ(g_dialog.texts[0], LayoutPrefix + "text");
    EXPECT_EQ(g_dialog.texts[1], LayoutPrefix + "text");
    EXPECT_EQ(g_dialog.texts[2], " ");
    EXPECT_EQ(g_dialog.texts[3], " ");
    EXPECT_EQ(ErrorForm.text, nullptr);
    EXPECT_TRUE(ErrorForm.ignoreShown);

    g_dialog = DialogScript{};
    g_dialog.answers = {1};
    EXPECT_TRUE(Code_Error_Dialog("again", false));
    EXPECT_EQ(std::string(ErrorForm.text), LayoutPrefix + "again");
    EXPECT_FALSE(ErrorForm.ignoreShown);
    EXPECT_EQ(Debug_PendingError(), nullptr);  // no debugger: the dialog path
}

TEST_F(ErrorTest, DialogTakesTextsOfAnyLength) {
    ErrorForm_SetDialogFunction(ScriptedDialog);
    std::string big(100000, 'z');
    std::string tabs(5000, '\t');
    Code_Error_Dialog(big.c_str(), true);
    Code_Error_Dialog(tabs.c_str(), true);
    ASSERT_EQ(g_dialog.texts.size(), 2u);
    EXPECT_EQ(g_dialog.texts[0], LayoutPrefix + big);
    EXPECT_EQ(g_dialog.texts[1], LayoutPrefix + std::string(35000, ' '));
}

TEST_F(ErrorTest, EveryErrorFatalOption) {
    Option_AllErrorsFatal = true;
    ErrorForm_SetDialogFunction(ScriptedDialog);
    Code_Error_Show("minor", false);
    ASSERT_EQ(g_dialog.buttons.size(), 1u);
    EXPECT_EQ(g_dialog.buttons[0].size(), 3u);  // no Ignore
    EXPECT_TRUE(g_FatalStop);
    EXPECT_EQ(RoomRequest, ROOM_REQUEST_ABORT);
    EXPECT_TRUE(Window_QuitPosted());
}

TEST_F(ErrorTest, FatalShowEndsTheGame) {
    Option_ErrorDialogs = false;
    Code_Error_Show("fatal", true);
    EXPECT_TRUE(g_FatalStop);
    EXPECT_EQ(RoomRequest, ROOM_REQUEST_ABORT);
    EXPECT_TRUE(Window_QuitPosted());
    EXPECT_EQ(g_ErrorOccurred, 1);
    EXPECT_EQ(Messages(), "ERROR!!! :: fatal\n");
}

TEST_F(ErrorTest, VariableDumpsFollowShownReports) {
    Code_Error_SetVariableDumper(RecordingDumper);
    Code_Error_Runtime("m", false);  // dialogs on: unattended, Ignore
    ASSERT_EQ(g_dumps.size(), 1u);
    EXPECT_EQ(g_dumps[0], g_MessageConsole);
    std::string messages = Messages();
    EXPECT_EQ(messages.substr(0, 12), "ERROR!!! :: ");
    EXPECT_EQ(messages.substr(messages.size() - 19), "Local Variables : \n");

    Option_ErrorDialogs = false;
    Code_Error_Runtime("m", false);
    EXPECT_EQ(g_dumps.size(), 1u);

    Option_ErrorDialogs = true;
    g_FatalStop = true;
    Code_Error_Runtime("m", false);
    EXPECT_EQ(g_dumps.size(), 1u);
}

TEST_F(ErrorTest, WatchEvaluationOnlySetsTheFlag) {
    g_WatchEvaluation = true;
    Option_ErrorDialogs = false;  // as the watch evaluation leaves it

    Code_Error_Raise("bad %d", 1);  // returns: the caller goes on with its fallback
    EXPECT_TRUE(g_WatchError);

    g_WatchError = false;
    VMFrame frame{};
    frame.pc = 8;
    frame.codeLength = 40;
    frame.callDepth = 2;
    VM_RaiseError(&frame, "Pop :: %s", "Execution Error");
    EXPECT_TRUE(g_WatchError);
    EXPECT_EQ(frame.pc, 40);
    EXPECT_EQ(frame.callDepth, 0);

    Code_Error_Show("quiet", false);
    EXPECT_EQ(g_ErrorOccurred, 1);
    EXPECT_STREQ(g_ErrorLast, "quiet");
    EXPECT_EQ(Messages(), "");
}

// --- Fatal ends of the process -------------------------------------------------------

TEST_F(ErrorTest, RaiseEndsWithExitCode1) {
    EXPECT_EXIT(Code_Error_Raise("bad %s %d", "value", 7), ::testing::ExitedWithCode(1),
                "Code Error\\.\\.\\.: .*FATAL ERROR in.*bad value 7");
    std::string expected = "ERROR!!! :: " + Hashes + "\n" +
                           ObjectHeader("FATAL ", 1, " Step Event0", "obj_player", "bad value 7") + "\n" + Hashes +
                           "\n\n";
    EXPECT_EQ(Messages(), expected);
}

TEST_F(ErrorTest, RaiseCutsTheMessageTo1023Characters) {
    std::string longArgument(5000, 'x');
    EXPECT_EXIT(Code_Error_Raise("%s", longArgument.c_str()), ::testing::ExitedWithCode(1), "FATAL ERROR in");
    std::string messages = Messages();
    EXPECT_NE(messages.find("\n\n\n" + std::string(1023, 'x') + "\n#"), std::string::npos);
    EXPECT_EQ(messages.find(std::string(1024, 'x')), std::string::npos);
}

TEST_F(ErrorTest, RaiseWithoutDialogsStillReportsAndExits) {
    EXPECT_EXIT(
        {
            Option_ErrorDialogs = false;
            Code_Error_Raise("quiet end");
        },
        ::testing::ExitedWithCode(1), "ERROR!!! :: quiet end");
    std::string messages = Messages();
    EXPECT_EQ(messages.rfind("ERROR!!! :: " + Hashes + "\nFATAL ERROR in", 0), 0u) << messages;
    EXPECT_NE(messages.find("quiet end"), std::string::npos);
}

TEST_F(ErrorTest, RaiseAfterFatalStopExitsWithoutAnotherReport) {
    EXPECT_EXIT(
        {
            Option_ErrorDialogs = false;
            Code_Error_Show("first", true);
            Code_Error_Raise("second");
        },
        ::testing::ExitedWithCode(1), "ERROR!!! :: second");
    EXPECT_EQ(Messages(), "ERROR!!! :: first\n");
}

TEST_F(ErrorTest, InterpreterErrorEndsWithExitCode255) {
    VMFrame frame{};
    EXPECT_EXIT(VM_RaiseError(&frame, "Pop :: Execution Error - %s", "Instruction malformed"),
                ::testing::ExitedWithCode(255), "FATAL ERROR in.*Pop :: Execution Error - Instruction malformed");
    EXPECT_NE(Messages().find("ERROR!!! :: " + Hashes + "\nFATAL ERROR in"), std::string::npos);
    EXPECT_NE(Messages().find("Pop :: Execution Error - Instruction malformed\n"), std::string::npos);
}

}  // namespace
