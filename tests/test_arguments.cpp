// Argument readers of built-ins and the argument registers of script calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "ValueHelpers.h"

namespace {

// An empty body is enough for both built-ins, since the tests here call the argument readers
// directly. What counts is the table entry, whose name the error messages quote.
void Nothing(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

class ArgumentsTest : public ::testing::Test {
protected:
    // The table is emptied first so that the two entries land at indexes 0 and 1, and
    // Code_Function_Get(1) gives the draw_sprite that the messages below name. With the threadsafe
    // style googletest starts the program anew for a death test, so this set-up also runs in the
    // child that exits.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Code_Function_Free();
        Code_Error_Reset();
        Code_Function_Add("unused", Nothing, 0);
        Code_Function_Add("draw_sprite", Nothing, 4);
        VM_CurrentBuiltin = Code_Function_Get(1);
    }
    void TearDown() override {
        Code_Function_Free();
        Code_Error_Reset();
    }
};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// Wider than 32 bits: its low half alone is 0x56789ABC, so a pointer reader that went through an
// int32 would fail the comparison.
constexpr intptr_t PointerBits = static_cast<intptr_t>(0x123456789ABCll);

// What each reader gives for one argument; ok false: a wrong kind for it.
struct KindCase {
    const char* label;
    ScriptValue value;
    bool realOk;
    double real;
    bool intOk;
    int32_t i32;
    bool pointerOk;
    intptr_t pointer;
    bool stringOk;
};

// The text is static because the returned values keep its address after this function ends; it is
// not allocated, so the callers do not free it. In the int64 row 0x100000005 reads as 4294967301
// for a real, but as 5 for an integer or a pointer, which take the low 32 bits.
std::vector<KindCase> KindCases() {
    static char text[] = "text";
    ScriptValue string = Undefined();
    string.kind = VALUE_STRING;
    string.str = text;
    ScriptValue flaggedString = string;
    flaggedString.kind = VALUE_STRING | KIND_FLAG_LIST;
    // A flag bit beside the kind must not change how a value reads: this one still gives 3.9 and
    // 3.
    ScriptValue mapReal = Real(3.9);
    mapReal.kind |= KIND_FLAG_MAP;
    return {
        {"real", Real(2.7), true, 2.7, true, 2, true, 2, false},
        {"real with map flag", mapReal, true, 3.9, true, 3, true, 3, false},
        {"int64", Int64(0x100000005ll), true, 4294967301.0, true, 5, true, 5, false},
        {"int32", Int32(-7), true, -7.0, true, -7, true, -7, false},
        {"pointer", Of(VALUE_PTR, PointerBits), false, 0, false, 0, true, PointerBits, false},
        {"string", string, false, 0, false, 0, false, 0, true},
        {"string with flag", flaggedString, false, 0, false, 0, false, 0, true},
        {"array", Of(VALUE_ARRAY, 0), false, 0, false, 0, false, 0, false},
        {"undefined", Undefined(), false, 0, false, 0, false, 0, false},
        {"vec", Of(VALUE_VEC, 0), false, 0, false, 0, false, 0, false},
        {"matrix", Of(VALUE_MATRIX, 0), false, 0, false, 0, false, 0, false},
        {"unknown kind", Of(0x00ABCDEF, 0), false, 0, false, 0, false, 0, false},
    };
}

// A wrong kind shows in two ways, the watch error and the fallback: 0 for both number readers, -1
// for the pointer reader and null for text. The error flag is cleared before each read, as one
// left by the reader before would count against the next.
TEST_F(ArgumentsTest, EveryReaderOverEveryKind) {
    // In a watch evaluation a wrong kind only sets the watch error, and the reader
    // gives its fallback.
    g_WatchEvaluation = true;
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.label);
        // The value sits in slot 1 behind a zero, so a reader that ignored its index would give 0
        // for the real 2.7 and be caught.
        ScriptValue args[2] = {Real(0), c.value};

        g_WatchError = false;
        double real = Argument_GetReal(args, 1);
        EXPECT_EQ(g_WatchError, !c.realOk);
        EXPECT_EQ(real, c.realOk ? c.real : 0.0);

        g_WatchError = false;
        int32_t i32 = Argument_GetInt32(args, 1);
        EXPECT_EQ(g_WatchError, !c.intOk);
        EXPECT_EQ(i32, c.intOk ? c.i32 : 0);

        g_WatchError = false;
        intptr_t pointer = Argument_GetPointer(args, 1);
        EXPECT_EQ(g_WatchError, !c.pointerOk);
        EXPECT_EQ(pointer, c.pointerOk ? c.pointer : -1);

        g_WatchError = false;
        const char* text = Argument_GetString(args, 1);
        EXPECT_EQ(g_WatchError, !c.stringOk);
        EXPECT_EQ(text, c.stringOk ? c.value.str : nullptr) << "the text is borrowed, not copied";
    }
}

TEST_F(ArgumentsTest, GoodKindsDoNotRaiseOutsideAWatch) {
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.label);
        if (c.realOk) { EXPECT_EQ(Argument_GetReal(&c.value, 0), c.real); }
        if (c.intOk) { EXPECT_EQ(Argument_GetInt32(&c.value, 0), c.i32); }
        if (c.pointerOk) { EXPECT_EQ(Argument_GetPointer(&c.value, 0), c.pointer); }
        if (c.stringOk) { EXPECT_EQ(Argument_GetString(&c.value, 0), c.value.str); }
    }
    // A string value may hold no text. The reader then gives null without raising, so null alone
    // does not tell a caller that the kind was wrong.
    ScriptValue noText = Str(nullptr);
    EXPECT_EQ(Argument_GetString(&noText, 0), nullptr);
    EXPECT_FALSE(g_WatchError);
}

TEST_F(ArgumentsTest, RealsToIntegersTruncateAndOutOfRangeGivesIntMin) {
    struct Case {
        double value;
        int32_t expected;
    } cases[] = {
        {-2.7, -2},
        {2.7, 2},
        {-0.5, 0},
        {-0.0, 0},
        {2147483647.9, 2147483647},
        {-2147483648.9, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {4294967296.0, INT32_MIN},
        {1e300, INT32_MIN},
        {NaN, INT32_MIN},
        {-NaN, INT32_MIN},
        {Inf, INT32_MIN},
        {-Inf, INT32_MIN},
    };
    for (const Case& c : cases) {
        ScriptValue v = Real(c.value);
        EXPECT_EQ(Argument_GetInt32(&v, 0), c.expected) << c.value;
        EXPECT_EQ(Argument_GetPointer(&v, 0), static_cast<intptr_t>(c.expected)) << c.value;
    }
}

// Unlike reals, 64-bit integers wrap: the low 32 bits are taken as a signed number. 0x1FFFFFFFF
// has the low half 0xFFFFFFFF and gives -1; INT64_MIN has a low half of zero and gives 0. The
// pointer reader does the same and widens the result with its sign.
TEST_F(ArgumentsTest, Int64ArgumentsGiveTheirLow32Bits) {
    struct Case {
        int64_t value;
        int32_t expected;
    } cases[] = {
        {0x1FFFFFFFFll, -1},  {0x100000005ll, 5}, {0x80000000ll, INT32_MIN}, {-1, -1},
        {INT64_MIN, 0},       {INT64_MAX, -1},    {0x7FFFFFFFll, INT32_MAX},
    };
    for (const Case& c : cases) {
        ScriptValue v = Int64(c.value);
        EXPECT_EQ(Argument_GetInt32(&v, 0), c.expected) << c.value;
        EXPECT_EQ(Argument_GetPointer(&v, 0), static_cast<intptr_t>(c.expected)) << c.value;
        EXPECT_EQ(Argument_GetReal(&v, 0), static_cast<double>(c.value)) << c.value;
    }
}

// Each message, naming the built-in being called and counting arguments from 1.
TEST_F(ArgumentsTest, WrongKindsEndTheGameWithTheMessage) {
    ScriptValue args[3] = {Real(1), Str("s"), Undefined()};
    // The line end in the pattern matters: without it the pointer reader's message, "a Number or
    // Pointer", would match as well.
    EXPECT_EXIT(Argument_GetReal(args, 1), ::testing::ExitedWithCode(1),
                "draw_sprite argument 2 incorrect type expecting a Number[\r\n]");
    EXPECT_EXIT(Argument_GetInt32(args, 2), ::testing::ExitedWithCode(1),
                "draw_sprite argument 3 incorrect type expecting a Number[\r\n]");
    EXPECT_EXIT(Argument_GetPointer(args, 2), ::testing::ExitedWithCode(1),
                "draw_sprite argument 3 incorrect type expecting a Number or Pointer");
    EXPECT_EXIT(Argument_GetString(args, 0), ::testing::ExitedWithCode(1),
                "draw_sprite argument 1 incorrect type expecting a String");
    ScriptValue pointer = Of(VALUE_PTR, PointerBits);
    EXPECT_EXIT(Argument_GetInt32(&pointer, 0), ::testing::ExitedWithCode(1),
                "draw_sprite argument 1 incorrect type expecting a Number[\r\n]");
    ScriptValue_Free(&args[1]);
}

TEST_F(ArgumentsTest, PointerReaderOfUndefinedRaisesAndGivesMinusOne) {
    ScriptValue v = Undefined();
    EXPECT_EXIT(Argument_GetPointer(&v, 0), ::testing::ExitedWithCode(1),
                "draw_sprite argument 1 incorrect type expecting a Number or Pointer");
    g_WatchEvaluation = true;
    EXPECT_EQ(Argument_GetPointer(&v, 0), -1);
    EXPECT_TRUE(g_WatchError);
}

TEST_F(ArgumentsTest, MessageWithoutACurrentBuiltin) {
    VM_CurrentBuiltin = nullptr;
    ScriptValue v = Undefined();
    EXPECT_EXIT(Argument_GetReal(&v, 0), ::testing::ExitedWithCode(1),
                "<undefined> argument 1 incorrect type expecting a Number");
}

// --- Argument registers --------------------------------------------------------------

class ArgumentRegistersTest : public ArgumentsTest {
protected:
    // Each register gets a text of its own, so one restored to the wrong place shows. The old
    // value is freed before the register is filled, or a text it held would be lost.
    void SetUp() override {
        ArgumentsTest::SetUp();
        // The caller's own arguments: "caller0" .. "caller15".
        for (int i = 0; i < ArgumentRegisterCount; ++i) {
            ScriptValue_Free(&ArgumentRegisters[i]);
            std::string text = "caller" + std::to_string(i);
            ScriptValue_InitString(&ArgumentRegisters[i], text.c_str());
        }
        ArgumentCount = 16;
    }
    // Each register is set to 0.0 after it is freed, so that the next set-up, which frees the
    // registers again, does not meet a text already released.
    void TearDown() override {
        for (ScriptValue& reg : ArgumentBaseRegisters) {
            ScriptValue_Free(&reg);
            ScriptValue_InitReal(&reg, 0.0);
        }
        ArgumentCount = 0;
        ArgumentsTest::TearDown();
    }
    static void ExpectCallerRegisters() {
        for (int i = 0; i < ArgumentRegisterCount; ++i) {
            ASSERT_EQ(ScriptValue_Kind(ArgumentRegisters[i]), VALUE_STRING) << i;
            EXPECT_EQ(std::string(ArgumentRegisters[i].str), "caller" + std::to_string(i));
        }
    }
};

TEST_F(ArgumentRegistersTest, LoadCopiesArgumentsZeroesTheRestAndRestoreBringsTheCallerBack) {
    int64_t blocks = MemoryManager::TotalBlocks();
    ScriptValue args[2] = {Str("first"), Real(2.5)};
    ArgumentRegisterLoan loan;
    ASSERT_TRUE(ArgumentRegisters_Load(&loan, 2, args));
    ASSERT_EQ(ScriptValue_Kind(ArgumentRegisters[0]), VALUE_STRING);
    EXPECT_STREQ(ArgumentRegisters[0].str, "first");
    EXPECT_EQ(ArgumentRegisters[0].str, args[0].str) << "the text shared";
    EXPECT_TRUE(MemoryManager::IsShared(args[0].str));
    EXPECT_EQ(ScriptValue_Kind(ArgumentRegisters[1]), VALUE_REAL);
    EXPECT_EQ(ArgumentRegisters[1].real, 2.5);
    for (int i = 2; i < ArgumentRegisterCount; ++i) {
        EXPECT_EQ(ArgumentRegisters[i].kind, static_cast<uint32_t>(VALUE_REAL)) << i;
        EXPECT_EQ(ArgumentRegisters[i].real, 0.0) << i;
    }
    EXPECT_EQ(ArgumentCount, 16) << "the count is the caller's business";

    ArgumentRegisters_Restore(&loan);
    ExpectCallerRegisters();
    // Load took a share of the text and Restore gave that share back; the share in args still
    // belongs to the test.
    ScriptValue_Free(&args[0]);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

// Source and target are the same registers here. Load has to put the caller's values aside before
// it writes, or arguments could be overwritten before they are read. Register 3, just past the
// count, loses "caller3" and becomes 0.
TEST_F(ArgumentRegistersTest, LoadFromTheRegistersThemselves) {
    ArgumentRegisterLoan loan;
    ASSERT_TRUE(ArgumentRegisters_Load(&loan, 3, ArgumentRegisters));
    EXPECT_STREQ(ArgumentRegisters[2].str, "caller2");
    EXPECT_EQ(ArgumentRegisters[2].str, loan.callerRegisters[2].str);  // the text shared
    EXPECT_TRUE(MemoryManager::IsShared(loan.callerRegisters[2].str));
    EXPECT_EQ(ArgumentRegisters[3].kind, static_cast<uint32_t>(VALUE_REAL));
    ArgumentRegisters_Restore(&loan);
    ExpectCallerRegisters();
}

// Unlike Load, Move takes over the share that args holds: the registers get those very texts and
// Restore releases them, so args must not be freed afterwards.
TEST_F(ArgumentRegistersTest, MoveTakesTheArgumentsThemselves) {
    ScriptValue args[ArgumentRegisterCount];
    for (int i = 0; i < ArgumentRegisterCount; ++i) args[i] = Str("moved");
    ArgumentRegisterLoan loan;
    ASSERT_TRUE(ArgumentRegisters_Move(&loan, ArgumentRegisterCount, args));
    for (int i = 0; i < ArgumentRegisterCount; ++i) EXPECT_EQ(ArgumentRegisters[i].str, args[i].str) << i;
    ArgumentRegisters_Restore(&loan);  // releases the moved texts
    ExpectCallerRegisters();
}

TEST_F(ArgumentRegistersTest, SixteenFitSeventeenAreRefused) {
    ScriptValue args[17];
    for (int i = 0; i < 17; ++i) args[i] = Real(i);
    ArgumentRegisterLoan loan;
    ASSERT_TRUE(ArgumentRegisters_Load(&loan, 16, args));
    EXPECT_EQ(ArgumentRegisters[15].real, 15.0);
    ArgumentRegisters_Restore(&loan);

    EXPECT_EXIT(ArgumentRegisters_Load(&loan, 17, args), ::testing::ExitedWithCode(1),
                "Too many arguments: 17 \\(at most 16\\)");
    // The count is 40 while args holds 17 values, so the refusal has to come before the arguments
    // are read.
    EXPECT_EXIT(ArgumentRegisters_Move(&loan, 40, args), ::testing::ExitedWithCode(1),
                "Too many arguments: 40 \\(at most 16\\)");

    // In a watch evaluation a refusal returns false instead of exiting and leaves the registers as
    // they were, so there is no loan to restore. Addresses are compared rather than texts, to
    // notice a register replaced by an equal copy.
    g_WatchEvaluation = true;
    char* before[ArgumentRegisterCount];
    for (int i = 0; i < ArgumentRegisterCount; ++i) before[i] = ArgumentRegisters[i].str;
    EXPECT_FALSE(ArgumentRegisters_Load(&loan, 17, args));
    EXPECT_TRUE(g_WatchError);
    EXPECT_FALSE(ArgumentRegisters_Move(&loan, 17, args));
    for (int i = 0; i < ArgumentRegisterCount; ++i) EXPECT_EQ(ArgumentRegisters[i].str, before[i]) << i;
}

}  // namespace
