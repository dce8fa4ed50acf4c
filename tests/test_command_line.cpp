// The command-line tokeniser, the token table and every option's switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/TestFiles.h"

namespace {

// Stops at the parser's count, so the value entries for -exit and -dir, which lie beyond it, don't
// show up here. Each entry below the count must be non-null, since a std::string cannot be built
// from a null pointer.
std::vector<std::string> Tokens() {
    std::vector<std::string> out;
    for (int i = 0; i < Command_TokenCount(); ++i) out.emplace_back(Command_Token(i));
    return out;
}

// Turns null into a visible mark, so that a text that was not set compares unequal to an empty
// one. The -debugoutput case without a value depends on that difference.
std::string Text(const char* p) { return p ? p : "<null>"; }

// Nulls the pointer after the release, so a second call cannot free the same block twice. ResetAll
// runs before and after each test, so most calls pass a null pointer on, and MemMgr_Free has to
// accept it.
void FreeText(char** p) {
    MemMgr_Free(*p);
    *p = nullptr;
}

// Every switch back to its start value, and every text the parser keeps freed.
void ResetAll() {
    // Empties the token table and restores the switches that start over with every parse. The
    // statements below restore what a parse leaves as it was.
    ParseCommandLine("");
    FreeText(&g_CommandTokens[CommandTokenExit]);
    FreeText(&g_CommandTokens[CommandTokenDir]);
    for (char** p : {&g_RecordFile, &g_PlaybackFile, &g_OutputFile, &g_DebugOutputFile, &g_ProfileDumpFile})
        FreeText(p);
    g_ProfileDumpCount = 0;
    g_TraceFlag = g_SoftwareVertexProcessing = g_ManualClears = g_SmallBatches = false;
    g_NetworkDebug = g_NoAdapterTest = false;
    Option_SteamMode = false;
    Option_ErrorDialogs = true;
    // A parse without -game leaves the path alone, and a path that is set before the parse keeps
    // -debug from working. One left behind here would change the result of later tests.
    Runner_SetGameFilePath(nullptr);
    // The -output and -debugoutput options hand their file names to the consoles as well, so
    // freeing the globals is not enough: the consoles have to be taken off those files too.
    Console_SetOutputFile(nullptr);
    Console_SetDebugOutputFile(nullptr);
}

// Surrounds each test with a full reset and a leak check. Texts the parser keeps are released by
// the second reset, so a test need not free them, but a block the test allocates itself must be
// freed before it ends or the totals differ.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAll();
        // Taken after the reset, so that texts left from before are not part of the baseline.
        // Counted earlier, their release would make the later total too small.
        blocks_ = MemoryManager::TotalBlocks();
    }
    void TearDown() override {
        ResetAll();
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked";
    }
    int64_t blocks_ = 0;
};

// ---- tokens ----

struct TokenCase {
    const char* what;
    const char* text;
    std::vector<std::string> tokens;
};

// GoogleTest finds this overload by the argument's type and prints the label, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.what; }

// Joins the fixture with the parameter interface, so each table row runs as a test of its own with
// its own reset and leak check.
class CommandTokens : public CommandLine, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(CommandTokens, SplitAsExpected) {
    const TokenCase& c = GetParam();
    ParseCommandLine(c.text);
    EXPECT_EQ(Tokens(), c.tokens) << c.what;
}

// Some literals are split, as in "\x01" "d", because a hex escape takes in every hex digit after
// it and would swallow the d. Quotes only switch the meaning of blanks and don't end a token: in
// ab"c d"e f the blank between the quotes is text, the one after e separates, and the result is
// "abc de" and "f".
const TokenCase TokenCases[] = {
    {"quoted path with spaces", "prog -game \"C:\\My Games\\x.win\"", {"prog", "-game", "C:\\My Games\\x.win"}},
    {"blanks and control characters separate", "  a\tb\r\nc\x01" "d  ", {"a", "b", "c", "d"}},
    {"quotes inside a token are dropped", "ab\"c d\"e f", {"abc de", "f"}},
    {"empty quotes make an empty token", "a \"\" b", {"a", "", "b"}},
    {"an open quote runs to the end", "a \"b  c", {"a", "b  c"}},
    {"bytes from 128 up belong to the token",
     "prog -game /home/j\xC3\xBCrgen/\xE2\x82\xAC.win", {"prog", "-game", "/home/j\xC3\xBCrgen/\xE2\x82\xAC.win"}},
    {"a lone high byte is a token", "a \xFF b", {"a", "\xFF", "b"}},
    {"DEL is no separator", "a\x7F" "b", {"a\x7F" "b"}},
    {"empty text", "", {}},
    {"blanks only", " \t ", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandTokens, ::testing::ValuesIn(TokenCases));

TEST_F(CommandLine, NextTokenReturnsThePositionThatEndedIt) {
    const char* text = "  ab  \"c d\"";
    size_t position = NextCommandLineToken(0, text);
    // The blanks are at 0 and 1 and "ab" at 2 and 3, so 4 is the blank that ended the token.
    // Passing 4 back in makes the next call skip the blanks at 4 and 5 and start at the quote.
    EXPECT_EQ(position, 4u);
    EXPECT_STREQ(g_CommandTokenBuffer, "ab");
    position = NextCommandLineToken(position, text);
    // The closing quote is at 10, so the second token ends at 11, the terminator.
    EXPECT_EQ(position, 11u);
    EXPECT_STREQ(g_CommandTokenBuffer, "c d");
    // At the end: nothing added, position unchanged, buffer empty.
    EXPECT_EQ(NextCommandLineToken(position, text), position);
    EXPECT_STREQ(g_CommandTokenBuffer, "");
    EXPECT_EQ(NextCommandLineToken(0, nullptr), 0u);
    // NextCommandLineToken appends to the table itself, and the calls at the end of the text and
    // with null text added nothing.
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"ab", "c d"}));
    ParseCommandLine("");
}

TEST_F(CommandLine, NullTextKeepsTheTableEmptyTextClearsIt) {
    ParseCommandLine("a b");
    // Null means there is no line to parse, so the table stays as it was. An empty line is still a
    // line and replaces the table with nothing.
    ParseCommandLine(nullptr);
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"a", "b"}));
    ParseCommandLine("");
    EXPECT_EQ(Command_TokenCount(), 0);
}

TEST_F(CommandLine, TokenAccessorIsBounded) {
    ParseCommandLine("prog -exit out.win");
    EXPECT_EQ(Command_TokenCount(), 3);
    EXPECT_EQ(Command_Token(-1), nullptr);
    EXPECT_EQ(Command_Token(3), nullptr);
    // The value "out.win" is held twice: as token 2, and in the entry CommandTokenExit, which is
    // reached through g_CommandTokens and not through this accessor.
    EXPECT_EQ(Command_Token(CommandTokenExit), nullptr) << "the value entries are beyond the count";
}

TEST_F(CommandLine, TokensPastTheTableAreDroppedButStillAct) {
    std::string text;
    // Makes t0 to t119, and -trace is the 121st token. The first hundred fill the table, t100 is
    // the first one dropped and -trace the last, yet its switch must still be set.
    for (int i = 0; i < 120; ++i) text += "t" + std::to_string(i) + " ";
    text += "-trace";
    ::testing::internal::CaptureStdout();
    ParseCommandLine(text.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(Command_TokenCount(), CommandTokenMax);
    EXPECT_STREQ(Command_Token(0), "t0");
    EXPECT_STREQ(Command_Token(99), "t99");
    EXPECT_TRUE(g_TraceFlag);
    EXPECT_NE(out.find("more than 100 tokens: t100"), std::string::npos) << out;
    EXPECT_NE(out.find("more than 100 tokens: -trace"), std::string::npos) << out;
}

TEST_F(CommandLine, OverlongTokenIsRefusedWhole) {
    // Exactly fills the token buffer together with its terminator, while the next text is one byte
    // too long. Together they pin the limit to the byte.
    std::string longest(CommandTokenBufferSize - 1, 'x');
    std::string tooLong(CommandTokenBufferSize, 'y');
    // The overlong text comes once in quotes as a plain token and once bare as the value of -game,
    // as the two take different ways through the parser.
    std::string text = "prog " + longest + " \"" + tooLong + "\" -trace -game " + tooLong + " after";
    ::testing::internal::CaptureStdout();
    ParseCommandLine(text.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    // No cut-off piece of the long tokens may appear. The refused one after -game still uses up
    // the value's place, so "after" is an ordinary token and not the game path.
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"prog", longest, "-trace", "-game", "after"}));
    EXPECT_TRUE(g_TraceFlag);
    // The refused value reads as an empty one.
    ASSERT_NE(GameFilePath, nullptr);
    EXPECT_STREQ(GameFilePath, "");
    EXPECT_NE(out.find("longer than 4095 bytes"), std::string::npos) << out;
}

// ---- options ----

struct OptionCase {
    const char* line;
    std::function<bool()> applied;  // the option's switches are set
    std::function<void()> undo;     // clears exactly those switches
};

// Whether any switch an option can reach differs from its start value.
bool AnySwitchSet() {
    // Switches that start out true are negated, and a text counts as set as soon as its pointer is
    // non-null, even when it is empty. A new option needs its switch added here, or the test below
    // cannot notice when another option sets it.
    return DebugMode || g_TraceFlag || g_DllCallsOff || !Option_ErrorDialogs || g_NoErrorsGiven || !g_UseBytecode ||
           g_NoAudio || g_InAWindow || GameFilePath || g_CommandTokens[CommandTokenExit] ||
           g_CommandTokens[CommandTokenDir] || g_RecordFlag || g_RecordFile || Option_SteamMode ||
           g_SoftwareVertexProcessing || g_ManualClears || g_SmallBatches || g_DebugOverlayFlags || g_NetworkDebug ||
           g_NoAdapterTest || g_PlaybackFlag || g_PlaybackFile || g_OutputFile || g_DebugOutputFile ||
           g_ProfileDumpFile || g_ProfileDumpCount;
}

TEST_F(CommandLine, EveryOptionReachesItsSwitchAndNoOther) {
    // The lambdas capture nothing and work on the globals directly. Each undo must restore all
    // that its option sets, as with -debug, which sets DebugMode and an overlay flag; a forgotten
    // one is reported as another switch being set.
    const OptionCase cases[] = {
        {"-debug", [] { return DebugMode && g_DebugOverlayFlags == 2; },
         [] { DebugMode = false; g_DebugOverlayFlags = 0; }},
        {"-trace", [] { return g_TraceFlag; }, [] { g_TraceFlag = false; }},
        {"-ext", [] { return g_DllCallsOff; }, [] { g_DllCallsOff = false; }},
        {"-noerrors", [] { return !Option_ErrorDialogs && g_NoErrorsGiven; },
         [] { Option_ErrorDialogs = true; g_NoErrorsGiven = false; }},
        {"-oldexec", [] { return !g_UseBytecode; }, [] { g_UseBytecode = true; }},
        {"-noaudio", [] { return g_NoAudio; }, [] { g_NoAudio = false; }},
        {"-inawindow", [] { return g_InAWindow; }, [] { g_InAWindow = false; }},
        {"-game my.win", [] { return Text(GameFilePath) == "my.win"; }, [] { Runner_SetGameFilePath(nullptr); }},
        {"-exit e.win", [] { return Text(g_CommandTokens[CommandTokenExit]) == "e.win"; },
         [] { FreeText(&g_CommandTokens[CommandTokenExit]); }},
        {"-dir /some/dir", [] { return Text(g_CommandTokens[CommandTokenDir]) == "/some/dir"; },
         [] { FreeText(&g_CommandTokens[CommandTokenDir]); }},
        {"-record rec.dat", [] { return g_RecordFlag && Text(g_RecordFile) == "rec.dat"; },
         [] { g_RecordFlag = false; FreeText(&g_RecordFile); }},
        {"-steam", [] { return Option_SteamMode; }, [] { Option_SteamMode = false; }},
        {"-software", [] { return g_SoftwareVertexProcessing; }, [] { g_SoftwareVertexProcessing = false; }},
        {"-intel", [] { return g_ManualClears && g_SmallBatches; },
         [] { g_ManualClears = g_SmallBatches = false; }},
        {"-audiodebug", [] { return g_DebugOverlayFlags == 0x10; }, [] { g_DebugOverlayFlags = 0; }},
        {"-networkdebug", [] { return g_NetworkDebug; }, [] { g_NetworkDebug = false; }},
        {"-vanillaGFX", [] { return g_NoAdapterTest; }, [] { g_NoAdapterTest = false; }},
        {"-playback play.dat", [] { return g_PlaybackFlag && Text(g_PlaybackFile) == "play.dat"; },
         [] { g_PlaybackFlag = false; FreeText(&g_PlaybackFile); }},
        {"-output o.txt", [] { return Text(g_OutputFile) == "o.txt"; },
         [] { FreeText(&g_OutputFile); Console_SetOutputFile(nullptr); }},
        // A value missing at the end of the line is empty.
        {"-debugoutput", [] { return Text(g_DebugOutputFile) == ""; }, [] { FreeText(&g_DebugOutputFile); }},
        {"-profiledump prof.txt 500",
         [] { return Text(g_ProfileDumpFile) == "prof.txt" && g_ProfileDumpCount == 500; },
         [] { FreeText(&g_ProfileDumpFile); g_ProfileDumpCount = 0; }},
    };
    for (const OptionCase& c : cases) {
        ResetAll();
        ASSERT_FALSE(AnySwitchSet());
        ParseCommandLine((std::string("prog ") + c.line).c_str());
        EXPECT_TRUE(c.applied()) << c.line;
        // Takes back only the option's own switches, so whatever still differs from its start
        // value afterwards was set by the option without being expected.
        c.undo();
        EXPECT_FALSE(AnySwitchSet()) << c.line << " set another switch";
    }
}

TEST_F(CommandLine, OutputOptionsReachTheConsoles) {
    std::string output = TestFilePath("out.txt");
    std::string debugOutput = TestFilePath("debugout.txt");
    // Begins without the files, so that text left by an earlier run cannot be taken for the output
    // of this one.
    std::remove(output.c_str());
    std::remove(debugOutput.c_str());
    // The paths are put in without quotes, so TestFilePath must return paths without blanks, or
    // they would be split into several tokens.
    ParseCommandLine(("prog -output " + output + " -debugoutput " + debugOutput).c_str());
    EXPECT_EQ(Text(g_OutputFile), output);
    EXPECT_EQ(Text(g_DebugOutputFile), debugOutput);
    ::testing::internal::CaptureStdout();
    g_MessageConsole->Output("message line\n");
    g_TraceConsole->Output("trace line\n");
    ::testing::internal::GetCapturedStdout();
    // Read while the consoles still have the files set, so Output must have handed its text to the
    // file by the time it returns.
    EXPECT_EQ(ReadFile(output), "message line\n");
    EXPECT_EQ(ReadFile(debugOutput), "trace line\n");
    std::remove(output.c_str());
    std::remove(debugOutput.c_str());
}

TEST_F(CommandLine, OptionsCompareExactlyWithCase) {
    // The quotes keep the blank at the end of "-trace ", which makes it differ from the option.
    // Words that match no option set nothing but still enter the table, which gives seven tokens
    // with the program name.
    ParseCommandLine("prog -DEBUG -Trace -vanillagfx -debugx \"-trace \" -noerror");
    EXPECT_FALSE(DebugMode);
    EXPECT_FALSE(g_TraceFlag);
    EXPECT_FALSE(g_NoAdapterTest);
    EXPECT_TRUE(Option_ErrorDialogs);
    EXPECT_EQ(Command_TokenCount(), 7);
}

TEST_F(CommandLine, ValueOptionsPutTheirValuesInTheTable) {
    ParseCommandLine("prog -profiledump dump.txt 500 -exit \"e x.win\" -dir d -trace");
    // -profiledump takes two values and the others shown take one. All of them stay in the table
    // in the order of the line, besides being copied to where the option keeps them.
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"prog", "-profiledump", "dump.txt", "500", "-exit", "e x.win", "-dir",
                                                  "d", "-trace"}));
    EXPECT_EQ(Text(g_ProfileDumpFile), "dump.txt");
    EXPECT_EQ(g_ProfileDumpCount, 500);
    EXPECT_EQ(Text(g_CommandTokens[CommandTokenExit]), "e x.win");
    EXPECT_EQ(Text(g_CommandTokens[CommandTokenDir]), "d");
    EXPECT_TRUE(g_TraceFlag);
}

TEST_F(CommandLine, ValueIsTakenEvenWhenItLooksLikeAnOption) {
    ParseCommandLine("prog -game -trace");
    EXPECT_EQ(Text(GameFilePath), "-trace");
    EXPECT_FALSE(g_TraceFlag);
}

TEST_F(CommandLine, ProfileDumpCountReadsLikeAtoi) {
    // Digits are read up to the first other character, a missing or non-numeric value gives 0, and
    // a minus sign counts. The last row must stop at the largest int: the C standard leaves atoi
    // undefined for a number out of range, so that result cannot be left to it.
    struct {
        const char* line;
        int count;
    } cases[] = {{"-profiledump f 12abc", 12}, {"-profiledump f x", 0}, {"-profiledump f", 0},
                 {"-profiledump f -7", -7},    {"-profiledump f 99999999999", 2147483647}};
    for (const auto& c : cases) {
        ParseCommandLine((std::string("prog ") + c.line).c_str());
        EXPECT_EQ(g_ProfileDumpCount, c.count) << c.line;
        EXPECT_EQ(Text(g_ProfileDumpFile), "f") << c.line;
    }
}

TEST_F(CommandLine, DebugInAnyOrderUnlessTheGameIsBesideTheProgram) {
    struct {
        const char* besideProgram;  // GameFilePath before the parse ("data.win" found), or null
        const char* line;
        bool debug;
    } cases[] = {
        {nullptr, "prog -debug", true},
        {"/games/data.win", "prog -debug", false},
        {nullptr, "prog -debug -game g.win", true},
        {nullptr, "prog -game g.win -debug", true},
        {nullptr, "prog -game g.win -noaudio -debug", true},
        {"/games/data.win", "prog -game g.win -debug", false},
    };
    for (const auto& c : cases) {
        // Set anew for each row, since the path stored by -game in the row before would otherwise
        // count as found beside the program. What decides is the path before the parse: "-game
        // g.win -debug" gives debug when it was null, and none when it was "/games/data.win",
        // though -game names a file in both.
        Runner_SetGameFilePath(c.besideProgram);
        ParseCommandLine(c.line);
        EXPECT_EQ(DebugMode, c.debug) << c.line;
        EXPECT_EQ(g_DebugOverlayFlags, c.debug ? 2u : 0u) << c.line;
    }
}

TEST_F(CommandLine, PerParseSwitchesStartOverOthersKeepTheirValue) {
    ParseCommandLine(
        "prog -debug -ext -record r -playback p -oldexec -noaudio -inawindow -audiodebug -noerrors -trace "
        "-software -intel -networkdebug -vanillaGFX -steam");
    // Makes sure the switches really were set, as the checks after the second parse would
    // otherwise pass without proving a reset.
    ASSERT_TRUE(DebugMode && g_DllCallsOff && g_RecordFlag && g_PlaybackFlag && !g_UseBytecode && g_NoAudio &&
                g_InAWindow && g_NoErrorsGiven);
    // The 2 of -debug and the 0x10 of -audiodebug are combined, so neither option may overwrite
    // the other's flag.
    ASSERT_EQ(g_DebugOverlayFlags, 0x12u);
    ParseCommandLine("prog");
    EXPECT_FALSE(DebugMode);
    EXPECT_FALSE(g_DllCallsOff);
    EXPECT_FALSE(g_RecordFlag);
    EXPECT_FALSE(g_PlaybackFlag);
    EXPECT_TRUE(g_UseBytecode);
    EXPECT_FALSE(g_NoAudio);
    EXPECT_FALSE(g_InAWindow);
    EXPECT_EQ(g_DebugOverlayFlags, 0u);
    EXPECT_FALSE(g_NoErrorsGiven);
    // These keep their values from one parse to the next.
    EXPECT_FALSE(Option_ErrorDialogs);
    EXPECT_TRUE(g_TraceFlag);
    EXPECT_TRUE(g_SoftwareVertexProcessing);
    EXPECT_TRUE(g_ManualClears && g_SmallBatches);
    EXPECT_TRUE(g_NetworkDebug);
    EXPECT_TRUE(g_NoAdapterTest);
    EXPECT_TRUE(Option_SteamMode);
    // The file names outlive the parse although g_RecordFlag and g_PlaybackFlag are cleared, so a
    // name that is set does not mean that recording or playback is on.
    EXPECT_EQ(Text(g_RecordFile), "r");
    EXPECT_EQ(Text(g_PlaybackFile), "p");
}

TEST_F(CommandLine, NoErrorsOutlastsTheLoadingOfTheGameData) {
    ParseCommandLine("prog -noerrors");
    // Loading the options would turn the dialogs back on, and must not do so while the last parse
    // had -noerrors. The parse of "prog" ends that hold but leaves the dialogs off until the next
    // Options_Init.
    Options_Init();
    EXPECT_FALSE(Option_ErrorDialogs);
    // A later start without the option: the dialogs come back with the game data.
    ParseCommandLine("prog");
    EXPECT_FALSE(Option_ErrorDialogs);
    Options_Init();
    EXPECT_TRUE(Option_ErrorDialogs);
}

TEST_F(CommandLine, ReparseReplacesTheTableAndTheFileNames) {
    ParseCommandLine("prog -record first.dat -exit a");
    // Has to free the texts of the first parse before storing its own. Overwriting the pointers
    // would leave blocks behind that ResetAll can no longer reach, and the fixture's count would
    // fail.
    ParseCommandLine("other -record second.dat -exit b");
    EXPECT_EQ(Tokens(), (std::vector<std::string>{"other", "-record", "second.dat", "-exit", "b"}));
    EXPECT_EQ(Text(g_RecordFile), "second.dat");
    EXPECT_EQ(Text(g_CommandTokens[CommandTokenExit]), "b");
}

}  // namespace
