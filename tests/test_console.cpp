/*
 * Exercises the two global consoles and the TErrStreamConsole text collector through what they
 * print. One Output call on a global console can reach stdout, that console's file, the form sink
 * and the debugger buffer, so the tests switch destinations on and read back what arrived. Those
 * switches are process-wide, which is why the fixture resets them around every test. The later
 * tests build their own TErrStreamConsole and check its text and capacity growth, so they need no
 * fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Debug/Debug_Console.h"
#include "tests/TestFiles.h"

namespace {

std::vector<std::string> g_formLines;
// Copies the text into a std::string, so the checks do not depend on the caller's buffer outliving
// the call. The text must not be null.
void FormSink(const char* text) { g_formLines.push_back(text); }

// Starts and ends every test with no files, no sink, the debugger flag off and an empty debugger
// buffer. Without this, a setting left by one test would leak into the next.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_output = TestFilePath("output.txt");
        m_debugOutput = TestFilePath("debugoutput.txt");
        // Old files go first, because output is appended and some tests take a missing file as
        // proof that nothing was written.
        std::remove(m_output.c_str());
        std::remove(m_debugOutput.c_str());
        Console_SetOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        Console_SetFormSink(nullptr);
        collectForDebugger = false;
        Debug_ClearOutput();
        g_formLines.clear();
    }
    void TearDown() override {
        Console_SetOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        Console_SetFormSink(nullptr);
        collectForDebugger = false;
        Debug_ClearOutput();
        std::remove(m_output.c_str());
        std::remove(m_debugOutput.c_str());
    }
    std::string m_output, m_debugOutput;
};

TEST_F(ConsoleTest, NullFormatPrintsNothingAnywhere) {
    Console_SetOutputFile(m_output.c_str());
    Console_SetDebugOutputFile(m_debugOutput.c_str());
    Console_SetFormSink(FormSink);
    collectForDebugger = true;

    // Volatile makes the compiler read the pointer at run time, so it cannot treat the argument as
    // a known null.
    const char* volatile none = nullptr;
    ::testing::internal::CaptureStdout();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"  // the null format is the point
    g_MessageConsole->Output(none);
    g_TraceConsole->Output(none);
#pragma GCC diagnostic pop
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    EXPECT_TRUE(g_formLines.empty());
    // Starting from -1 shows that the 0 checked below was really written by the call.
    int length = -1;
    EXPECT_STREQ(Debug_OutputText(&length), "");
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(std::ifstream(m_output).good());
    EXPECT_FALSE(std::ifstream(m_debugOutput).good());
}

// Stdout receives both consoles' text in call order, while each file holds just its own console's
// lines.
TEST_F(ConsoleTest, EachConsoleAppendsToItsOwnFile) {
    Console_SetOutputFile(m_output.c_str());  // "-output" only
    ::testing::internal::CaptureStdout();
    g_TraceConsole->Output("trace %d\n", 1);
    g_MessageConsole->Output("message %s\n", "one");
    g_MessageConsole->Output("message %s\n", "two");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "trace 1\nmessage one\nmessage two\n");
    EXPECT_EQ(ReadFile(m_output), "message one\nmessage two\n");
    EXPECT_FALSE(std::ifstream(m_debugOutput).good());

    // Set after "trace 1" was printed, so the file must begin with "trace 2": earlier output is
    // not replayed into it.
    Console_SetDebugOutputFile(m_debugOutput.c_str());
    ::testing::internal::CaptureStdout();
    g_TraceConsole->Output("trace %d\n", 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(m_debugOutput), "trace 2\n");
    EXPECT_EQ(ReadFile(m_output), "message one\nmessage two\n");
}

TEST_F(ConsoleTest, FileThatCannotBeOpenedIsSkipped) {
    // The directory does not exist, so opening fails; stdout and the form sink must still get the
    // line.
    Console_SetOutputFile((TestFilePath("no_such_dir") + "/out.txt").c_str());
    Console_SetFormSink(FormSink);
    ::testing::internal::CaptureStdout();
    g_MessageConsole->Output("still %s\n", "here");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still here\n");
    ASSERT_EQ(g_formLines.size(), 1u);
    EXPECT_EQ(g_formLines[0], "still here\n");
}

// The file, form sink and debugger buffer get at most 4095 characters of one call, indexes 0 to
// 4094, while stdout gets all 5000.
TEST_F(ConsoleTest, LongTextIsWholeOnStdoutAndCutElsewhere) {
    std::string text(5000, 'm');
    text[0] = 'A';
    text[4094] = 'B';  // the last character kept
    text[4095] = 'C';  // the first one cut
    Console_SetOutputFile(m_output.c_str());
    Console_SetFormSink(FormSink);
    collectForDebugger = true;

    ::testing::internal::CaptureStdout();
    g_MessageConsole->Output("%s", text.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), text);

    std::string cut = text.substr(0, 4095);
    EXPECT_EQ(ReadFile(m_output), cut);
    ASSERT_EQ(g_formLines.size(), 1u);
    EXPECT_EQ(g_formLines[0], cut);
    int length = 0;
    EXPECT_EQ(std::string(Debug_OutputText(&length)), cut);
    EXPECT_EQ(length, 4095);
}

TEST_F(ConsoleTest, DebuggerCollectsOnlyWhileFlagged) {
    ::testing::internal::CaptureStdout();
    // Printed while the flag is off, so it must be absent from the collected text.
    g_TraceConsole->Output("before\n");
    collectForDebugger = true;
    g_TraceConsole->Output("a%d\n", 1);
    g_MessageConsole->Output("b%d\n", 2);
    ::testing::internal::GetCapturedStdout();
    int length = 0;
    EXPECT_STREQ(Debug_OutputText(&length), "a1\nb2\n");
    // Both consoles feed the same buffer: "a1\n" and "b2\n" are 3 characters each.
    EXPECT_EQ(length, 6);
    Debug_ClearOutput();
    EXPECT_STREQ(Debug_OutputText(&length), "");
    EXPECT_EQ(length, 0);
}

// The buffer holds up to 32766 characters plus the terminator. An append that would pass that
// limit is refused whole, leaving the existing text unchanged.
TEST_F(ConsoleTest, DebuggerBufferLimit) {
    std::string tooLong(32767, 'x');
    Debug_AppendOutput(tooLong.c_str());
    int length = -1;
    EXPECT_STREQ(Debug_OutputText(&length), "");
    EXPECT_EQ(length, 0);

    std::string fits(32766, 'y');
    Debug_AppendOutput(fits.c_str());
    const char* text = Debug_OutputText(&length);
    EXPECT_EQ(length, 32766);
    EXPECT_EQ(std::string(text), fits);
    EXPECT_EQ(text[32766], 0);

    Debug_AppendOutput("z");  // dropped whole: the buffer does not grow
    EXPECT_EQ(std::string(Debug_OutputText(&length)), fits);

    Debug_ClearOutput();
    Debug_AppendOutput("abc");
    Debug_AppendOutput(std::string(32763, 'q').c_str());  // 3 + 32763 = 32766: accepted
    Debug_OutputText(&length);
    EXPECT_EQ(length, 32766);
    Debug_ClearOutput();
    Debug_AppendOutput("abc");
    Debug_AppendOutput(std::string(32764, 'q').c_str());  // 32767: refused
    EXPECT_STREQ(Debug_OutputText(&length), "abc");
}

// Lines printed from several threads at once stay whole in every destination.
TEST_F(ConsoleTest, ThreadsPrintWholeLines) {
    Console_SetOutputFile(m_output.c_str());
    collectForDebugger = true;
    const int threads = 4, lines = 200;
    std::string payload(20, 'p');  // all lines fit in the debugger buffer
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    // The index t is captured by value because the loop changes it while earlier threads run. The
    // other locals are captured by reference, so the threads must be joined before they go out of
    // scope.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) g_MessageConsole->Output("<%d:%d:%s>\n", t, i, payload.c_str());
        });
    for (std::thread& w : workers) w.join();
    std::string out = ::testing::internal::GetCapturedStdout();

    int length = 0;
    std::string collected = Debug_OutputText(&length);
    EXPECT_EQ(length, static_cast<int>(collected.size()));
    // A line is at most 29 characters with its newline, so 800 lines need no more than 23200 of
    // the 32766 available. The bracket and payload checks catch split lines; the count catches
    // lost ones.
    for (const std::string& all : {out, ReadFile(m_output), collected}) {
        std::istringstream in(all);
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            ++count;
            ASSERT_EQ(line.front(), '<');
            ASSERT_EQ(line.back(), '>');
            ASSERT_NE(line.find(payload), std::string::npos);
        }
        EXPECT_EQ(count, threads * lines);
    }
}

TEST(ErrStreamConsole, StartsEmptyWithTheInitialCapacity) {
    TErrStreamConsole console;
    EXPECT_STREQ(console.Text(), "");
    EXPECT_EQ(console.Capacity(), 102400);
    console.Output("%s=%d;", "a", 1);
    console.Output("%c", 'b');
    EXPECT_STREQ(console.Text(), "a=1;b");
}

// Growth happens once length + new piece + 2 is at least the capacity, and adds the piece's length
// plus 1024. Equality is enough: 102397 + 1 + 2 = 102400.
TEST(ErrStreamConsole, GrowsWhenLengthPlusTwoReachesCapacity) {
    TErrStreamConsole console;
    std::string first(102397, 'f');  // 0 + 102397 + 2 stays below 102400
    console.Output("%s", first.c_str());
    EXPECT_EQ(console.Capacity(), 102400);
    console.Output("%s", "g");  // 102397 + 1 + 2 reaches it
    EXPECT_EQ(console.Capacity(), 102400 + 1 + 1024);
    EXPECT_EQ(std::string(console.Text()), first + "g");
}

// A single piece longer than any fixed formatting buffer arrives whole.
TEST(ErrStreamConsole, HugePiecesArriveWhole) {
    TErrStreamConsole console;
    std::string piece(100000, 'h');
    piece[99999] = 'H';
    console.Output("[%s]", piece.c_str());
    console.Output("[%s]", piece.c_str());
    std::string expected = "[" + piece + "][" + piece + "]";
    EXPECT_EQ(std::string(console.Text()), expected);
    // With brackets a piece is 100002 characters. The first fits, as 100004 is below 102400; the
    // second would need 200006, so the capacity grows once.
    EXPECT_EQ(console.Capacity(), 102400 + 100002 + 1024);

    TErrStreamConsole big;
    std::string huge(300000, 'u');
    big.Output("%s", huge.c_str());
    EXPECT_EQ(std::string(big.Text()), huge);
    // A single growth step suffices even for a piece larger than the initial capacity, since the
    // step includes the piece's full length.
    EXPECT_EQ(big.Capacity(), 102400 + 300000 + 1024);
}

TEST(ErrStreamConsole, NullFormatAddsNothing) {
    TErrStreamConsole console;
    const char* volatile none = nullptr;
    // Text is added first to show that a null format also leaves earlier content intact.
    console.Output("x");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"  // the null format is the point
    console.Output(none);
#pragma GCC diagnostic pop
    EXPECT_STREQ(console.Text(), "x");
}

}  // namespace
