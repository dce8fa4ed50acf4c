// The engine's one text limit: every way game code can grow a string (joins in
// both interpreters and in compiled code, the string builder, the string
// built-ins, string() of arrays, joins of grid cells) stops at it with a clear
// run-time error. The limit is lowered so that small texts reach it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Support/Support_DSGrid.h"
#include "Platform/MemoryManager.h"
#include "gamecode/Value.h"
#include "tests/BuiltinCall.h"
#include "tests/CompilerFixture.h"
#include "tests/DSFixture.h"

namespace {

// Lowers the text limit for one test.
struct TextLimit {
    // Zero passed back by the destructor restores the default limit, not the value that was set
    // before. Two of these must therefore not be nested: the inner one would lift the outer one's
    // limit when it ends.
    explicit TextLimit(int64_t bytes) { String_SetMaxBytes(bytes); }
    ~TextLimit() { String_SetMaxBytes(0); }
    // A copy's destructor would put the default back while the first object is still in scope.
    TextLimit(const TextLimit&) = delete;
    TextLimit& operator=(const TextLimit&) = delete;
};

TEST(TextLimitValue, OneLimitOf256MegabytesUnlessATestLowersIt) {
    // 256 x 1024 x 1024, written as a number so that a changed default constant shows up here. The
    // last check of the test compares against the constant itself.
    EXPECT_EQ(String_MaxBytes(), int64_t{268435456});
    {
        // The inner block ends the object's life before the final check, which tests that the
        // destructor restored the default.
        TextLimit limit(16);
        EXPECT_EQ(String_MaxBytes(), 16);
        EXPECT_TRUE(String_Fits(16));
        EXPECT_FALSE(String_Fits(17));
        EXPECT_TRUE(String_JoinFits(8, 8));
        EXPECT_FALSE(String_JoinFits(8, 9));
        // In 64 bits the sum wraps to 1, which a plain a + b <= 16 would accept.
        EXPECT_FALSE(String_JoinFits(UINT64_MAX, 2));  // no wrap-around
    }
    EXPECT_EQ(String_MaxBytes(), String_DefaultMaxBytes);
}

// ---------------------------------------------------------------------------
// Built-ins

class TextLimitBuiltins : public DSFixture {
protected:
    // The tests call built-ins by name, so the three groups must be registered before the first
    // call. The function table is freed first, so they don't go on top of functions left by
    // earlier tests.
    void SetUp() override {
        DSFixture::SetUp();
        Code_Function_Free();
        InitMathFunctions();
        InitDSFunctions();
        InitZarnFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        DSFixture::TearDown();
    }
    // Runs a built-in and returns its text as a std::string, copied out before the result goes out
    // of scope. A result that is no string fails the test but still comes back as "", so the
    // caller's comparison can go on.
    std::string Text(const char* name, const std::vector<BuiltinArg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_STRING) << name;
        return r.v.kind == VALUE_STRING && r.v.str ? r.v.str : "";
    }
};

TEST_F(TextLimitBuiltins, StringBuiltinsStopAtTheLimit) {
    TextLimit limit(16);
    const std::string sixteen(16, 'x');
    struct Case {
        const char* name;
        std::vector<BuiltinArg> args;
        std::string expected;  // "" with an error naming the built-in when refused
        bool refused;
    };
    // Most cases sit right at the edge. Insert gives 8 + 8 = 16 and then 9 + 8 = 17; replace gives
    // 3 - 1 + 14 = 16 and then 17; replace_all gives 4 x 4 = 16, then 4 x 5 = 20 and 2 x 9 = 18.
    // Base64 writes 4 bytes for each 3 begun, so 12 bytes become 16 and 13 become 20. For whole
    // numbers the minus sign counts as a byte: 15 digits and a sign fit, 16 digits and a sign do
    // not.
    const std::vector<Case> cases = {
        {"string_insert", {"12345678", "abcdefgh", 5}, "abcd12345678efgh", false},
        {"string_insert", {"123456789", "abcdefgh", 5}, "", true},
        {"string_replace_all", {"aaaa", "a", "xxxx"}, sixteen, false},
        {"string_replace_all", {"aaaa", "a", "xxxxx"}, "", true},
        {"string_replace_all", {"aaaa", "aa", "xxxxxxxxx"}, "", true},
        {"string_replace", {"abc", "b", "12345678901234"}, "a12345678901234c", false},
        {"string_replace", {"abc", "b", "123456789012345"}, "", true},
        {"string_repeat", {"ab", 8}, "abababababababab", false},
        {"string_repeat", {"ab", 9}, "", true},
        {"string_lower", {sixteen.c_str()}, sixteen, false},
        {"base64_encode", {"123456789012"}, "MTIzNDU2Nzg5MDEy", false},
        {"base64_encode", {"1234567890123"}, "", true},  // 20 bytes of code
        // A whole number's digits, written without a buffer, stop there too.
        {"string", {1234567890123456.0}, "1234567890123456", false},
        {"string", {-123456789012345.0}, "-123456789012345", false},
        {"string", {12345678901234568.0}, "", true},
        {"string", {-1234567890123456.0}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" -> ") + c.expected);
        // Without this, the error of a refused case would still be there when the next case
        // expects none.
        Code_Error_Reset();
        EXPECT_EQ(Text(c.name, c.args), c.expected);
        if (c.refused)
            EXPECT_EQ(LastError().find(std::string(c.name) + ": the result would be longer than 16 bytes") !=
                          std::string::npos,
                      true)
                << LastError();
        else
            EXPECT_EQ(LastError(), "");
    }
}

TEST_F(TextLimitBuiltins, StringOfArraysThatShareAnArrayStopsAtTheLimit) {
    TextLimit limit(64);
    // Each level holds the one below twice: the text doubles with every level,
    // the memory does not.
    ScriptValue level{};
    // From 10 bytes, the levels print as 2 + 10 + 1 + 10 + 2 = 25, then 55, then 115 bytes. The
    // third is past the limit of 64 and the second is not.
    ScriptValue_InitString(&level, "0123456789");
    for (int i = 0; i < 3; ++i) {
        ScriptValue next{};
        ScriptValue_InitReal(&next, 0);
        // Both elements are set from the same level before the loop gives up its own hold on it.
        // The plain assignment afterwards moves ownership into level, which is why next is not
        // freed.
        ScriptValue_AssignIndexed(&next, &level, 0);
        ScriptValue_AssignIndexed(&next, &level, 1);
        ScriptValue_Free(&level);
        level = next;
    }
    const BuiltinArg top(level);  // owns it from here
    Code_Error_Reset();
    EXPECT_EQ(Text("string", {top}), "");
    EXPECT_TRUE(Raised("string: the result would be longer than 64 bytes")) << LastError();
    // One level less fits.
    ScriptValue inner{};
    ScriptValue_InitReal(&inner, 0);
    // Element 0 of the top level is the two-level array of 55 bytes. The cast is needed because
    // the getter takes a non-const value, while top is const.
    ASSERT_TRUE(ScriptValue_GetElement(&inner, const_cast<ScriptValue*>(&top.v), 0));
    const BuiltinArg below(inner);
    Code_Error_Reset();
    EXPECT_EQ(Text("string", {below}), "{ { 0123456789,0123456789 },{ 0123456789,0123456789 } }");
    EXPECT_EQ(LastError(), "");
}

TEST_F(TextLimitBuiltins, GridJoinsStopAtTheLimitAndReportOnce) {
    TextLimit limit(8);
    BuiltinResult r;
    CallBuiltinArgs(&r, "ds_grid_create", {3, 1});
    const int32_t grid = static_cast<int32_t>(r.v.real);
    // The region's corners are inclusive, so x from 0 to 2 fills all three cells.
    CallBuiltinArgs(&r, "ds_grid_set_region", {grid, 0, 0, 2, 0, "abcd"});
    // 4 + 4 = 8 bytes, just at the limit, so the join goes through without an error.
    CallBuiltinArgs(&r, "ds_grid_add", {grid, 0, 0, "efgh"});
    EXPECT_EQ(Text("ds_grid_get", {grid, 0, 0}), "abcdefgh");
    EXPECT_EQ(LastError(), "");

    // One byte more is refused, and the cell must keep its old text rather than a cut or empty
    // one.
    CallBuiltinArgs(&r, "ds_grid_add", {grid, 0, 0, "i"});
    EXPECT_EQ(Text("ds_grid_get", {grid, 0, 0}), "abcdefgh");
    EXPECT_TRUE(Raised("a joined text would be longer than 8 bytes")) << LastError();

    // A region: the cells that fit are joined, the rest keep their texts, one report.
    Code_Error_Reset();
    // Empties the collected messages, so that the count below sees only what the region call
    // reports.
    messages.Take();
    // Cell 0 holds 8 bytes and would grow to 11, so it is refused; cells 1 and 2 grow from 4 to 7.
    // The refused cell comes first, which shows that the remaining cells are still worked on after
    // it.
    CallBuiltinArgs(&r, "ds_grid_add_region", {grid, 0, 0, 2, 0, "XYZ"});
    EXPECT_EQ(Text("ds_grid_get", {grid, 0, 0}), "abcdefgh");
    EXPECT_EQ(Text("ds_grid_get", {grid, 1, 0}), "abcdXYZ");
    EXPECT_EQ(Text("ds_grid_get", {grid, 2, 0}), "abcdXYZ");
    const std::string shown = messages.Take();
    size_t reports = 0;
    for (size_t at = shown.find("a joined text"); at != std::string::npos; at = shown.find("a joined text", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << shown;
}

// ---------------------------------------------------------------------------
// Compiled code's operators and string builder

class TextLimitOperators : public ::testing::Test {
protected:
    // These flags are global and decide what a refused join does: under a watch it sets
    // g_WatchError and carries on, otherwise it ends the process. They are cleared before and
    // after each test so that none inherits the other mode.
    void SetUp() override {
        g_WatchEvaluation = false;
        g_WatchError = false;
    }
    void TearDown() override {
        g_WatchEvaluation = false;
        g_WatchError = false;
    }
};

// The caller owns the returned value and must release it with ScriptValue_Free.
ScriptValue Text(const char* t) {
    ScriptValue v{};
    ScriptValue_InitString(&v, t);
    return v;
}

TEST_F(TextLimitOperators, JoinsUpToTheLimit) {
    TextLimit limit(8);
    ScriptValue a = Text("abcd"), b = Text("efgh"), result{};
    ScriptValue_Add(&result, &a, &b);
    EXPECT_STREQ(result.str, "abcdefgh");
    EXPECT_FALSE(g_WatchError);
    StringBuilder sb;
    sb.Append("abcd");
    sb.Append("efgh");
    EXPECT_STREQ(sb.Data(), "abcdefgh");
    ScriptValue_Free(&result);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
}

TEST_F(TextLimitOperators, UnderAWatchAJoinPastTheLimitKeepsTheLeftText) {
    TextLimit limit(8);
    g_WatchEvaluation = true;
    ScriptValue a = Text("abcd"), b = Text("efghi"), result{};
    ScriptValue_Add(&result, &a, &b);
    EXPECT_TRUE(g_WatchError);
    EXPECT_STREQ(result.str, "abcd");
    // The result needs its own copy of the left text: both values are freed below, and a shared
    // pointer would be released twice.
    EXPECT_NE(result.str, a.str);
    // In place, as x += y runs.
    g_WatchError = false;
    // The destination is also the left operand here, so its text must survive the refusal.
    ScriptValue_Add(&a, &a, &b);
    EXPECT_TRUE(g_WatchError);
    EXPECT_STREQ(a.str, "abcd");
    g_WatchError = false;
    StringBuilder sb;
    sb.Append("abcd");
    sb.Append("efghi");
    EXPECT_TRUE(g_WatchError);
    EXPECT_STREQ(sb.Data(), "abcd");
    ScriptValue_Free(&result);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
}

TEST(TextLimitOperatorsDeathTest, AJoinPastTheLimitEndsTheRun) {
    // In this style GoogleTest starts the test program anew for each death test instead of only
    // forking it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_WatchEvaluation = false;
    const struct {
        const char* name;
        void (*run)();
    } cases[] = {
        {"value + value",
         [] {
             // The limit is set inside the function that runs in the child process, so the
             // parent's limit is untouched.
             TextLimit limit(8);
             ScriptValue a = Text("abcd"), b = Text("efghi"), result{};
             ScriptValue_Add(&result, &a, &b);
         }},
        {"string builder",
         [] {
             TextLimit limit(8);
             StringBuilder sb;
             sb.Append("abcdefgh");
             sb.Append("i");
         }},
        {"game code's values",
         [] {
             TextLimit limit(8);
             gamecode::Value s("x");
             // The text doubles from 1 to 2, 4 and 8 bytes, and the fourth round asks for 16 and
             // ends the process. The other rounds are never reached.
             for (int i = 0; i < 40; ++i) s = s + s;
         }},
        {"game code's +=",
         [] {
             TextLimit limit(8);
             gamecode::Value s("x");
             for (int i = 0; i < 40; ++i) s += s;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four ways must end with the same message and exit code 1. The pattern is a regular
        // expression, hence the escaped plus sign.
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), "string \\+ string: the result would be longer than 8 bytes");
    }
}

// ---------------------------------------------------------------------------
// Both interpreters

class TextLimitInterpreters : public CompilerFixture {};

// With a limit of 64, six doublings reach 64 bytes and the seventh is refused.
const char* const Doubling = "s = 'x' repeat (40) s = s + s return s";
const char* const DoublingInPlace = "s = 'x' repeat (40) s += s return s";

TEST_F(TextLimitInterpreters, TheTreeStopsAJoinPastTheLimit) {
    TextLimit limit(64);
    for (const char* text : {Doubling, DoublingInPlace}) {
        SCOPED_TRACE(text);
        const std::string error = TreeError(text);
        EXPECT_NE(error.find("Result of + longer than 64 bytes."), std::string::npos) << error;
    }
}

TEST_F(TextLimitInterpreters, BothJoinUpToTheLimit) {
    TextLimit limit(64);
    const char* const text = "s = 'x' repeat (6) s = s + s return s";
    // The flag selects the interpreter: true runs the bytecode, false the tree. Six doublings give
    // 2^6 = 64 bytes, exactly the limit.
    EXPECT_EQ(TextOn(text, true), std::string(64, 'x'));
    EXPECT_EQ(TextOn(text, false), std::string(64, 'x'));
}

TEST_F(TextLimitInterpreters, TheRepeatOperatorStopsAtTheSameLimit) {
    TextLimit limit(64);
    // 33 x 2 = 66 bytes is refused, while 32 x 2 = 64 below is allowed.
    const std::string error = TreeError("n = 33 s = n * 'ab' return s");
    EXPECT_NE(error.find("Result of * longer than 64 bytes."), std::string::npos) << error;
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += "ab";
    EXPECT_EQ(TextOn("n = 32 s = n * 'ab' return s", false), expected);
}

TEST_F(TextLimitInterpreters, ConstantJoinsPastTheLimitDoNotCompile) {
    TextLimit limit(4);
    // 3 + 2 = 5 bytes. The join of two constants is refused by the compiler, with the wording the
    // tree uses at run time.
    const std::string error = CompileError("return 'abc' + 'de'");
    EXPECT_NE(error.find("Result of + longer than 4 bytes."), std::string::npos) << error;
}

// GoogleTest runs suites whose names end in DeathTest before the others, so this test has a class
// of its own.
class TextLimitInterpretersDeathTest : public CompilerFixture {};

TEST_F(TextLimitInterpretersDeathTest, BytecodeStopsAJoinPastTheLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test from its start, so it sets the same limit before it reaches
    // the join.
    TextLimit limit(64);
    for (const char* text : {Doubling, DoublingInPlace}) {
        SCOPED_TRACE(text);
        // The bytecode reports the error in its own words and exits with 255, unlike compiled
        // code, which exits with 1.
        EXPECT_EXIT(RunOn(text, true), ::testing::ExitedWithCode(255),
                    "DoAdd :: the result would be longer than 64 bytes");
    }
}

}  // namespace
