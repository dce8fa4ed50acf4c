/*
 * Exercises the ScriptValue arithmetic operators and the StringBuilder against expected results,
 * sharing, errors and block counts. Three tables hold one letter per operand kind; their tests
 * build operands with Make, run the operator on a result that still holds a StaleResult's block,
 * then compare the outcome with the letter. ExpectCopyOf handles the cells where the left operand
 * must come through unchanged. The Operators fixture clears the two global watch flags and
 * compares the managed block count around a test, so a test must free the values that own blocks.
 * Errors are tested twice: under a watch, where they set a flag, and in child processes, where
 * they exit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Platform/MemoryManager.h"

namespace {

// ---- operands ----

enum Kind { kReal, kMapReal, kListReal, kString, kArray, kInt32, kInt64, kUndefined, kPointer, kKindCount };
// Indexed by Kind, so the order must match the enum. The cells strings of the three tables use the
// same order. If a kind is added before kKindCount without lengthening those strings, the loops
// read the terminating zero, which counts as "unchanged" rather than failing by itself.
const char* const kKindNames[kKindCount] = {"real",  "map-real", "list-real", "string", "array",
                                            "int32", "int64",    "undefined", "pointer"};

// Only its address is used, as a non-null payload for kPointer operands.
int g_pointee;

// A value of the given kind whose number (where it has one) is n.
ScriptValue Make(Kind kind, double n, const char* text = "x") {
    ScriptValue v;
    // Clears the whole value first because some cases write only part of the payload. An int32
    // sets four bytes, yet ExpectCopyOf compares eight, so the rest must have a known content.
    std::memset(&v, 0, sizeof v);
    switch (kind) {
        case kReal: ScriptValue_InitReal(&v, n); break;
        // The flag is added on top of the real kind, so the number stays readable while the kind
        // no longer equals VALUE_REAL.
        case kMapReal: ScriptValue_InitReal(&v, n); v.kind |= KIND_FLAG_MAP; break;
        case kListReal: ScriptValue_InitReal(&v, n); v.kind |= KIND_FLAG_LIST; break;
        // Strings take their content from text and ignore n; text may be null, which
        // NullTextsConcatenate relies on.
        case kString: ScriptValue_InitString(&v, text); break;
        // Storing at index 0 of an undefined value turns it into an array, here with n as its
        // single element. The caller owns the array and has to free it.
        case kArray: {
            ScriptValue_InitUndefined(&v);
            ScriptValue element;
            ScriptValue_InitReal(&element, n);
            ScriptValue_AssignIndexed(&v, &element, 0);
            break;
        }
        case kInt32: v.i32 = static_cast<int32_t>(n); v.kind = VALUE_INT32; break;
        case kInt64: v.i64 = static_cast<int64_t>(n); v.kind = VALUE_INT64; break;
        case kUndefined: ScriptValue_InitUndefined(&v); break;
        case kPointer: v.ptr = &g_pointee; v.kind = VALUE_PTR; break;
        default: break;
    }
    return v;
}

// The result of an operator before it runs: a string holding a managed block that
// the operator must overwrite, not release.
struct StaleResult {
    // The test copies this value into its own result, so the operator changes the copy while block
    // still remembers the original allocation.
    ScriptValue value;
    char* block;
    StaleResult() {
        // A real managed block is needed here: an operator that wrongly released the old result
        // would then be caught by the IsManaged check in the destructor.
        block = static_cast<char*>(MemoryManager::Allocate(8, __FILE__, __LINE__, true));
        value.str = block;
        value.reserved = 0;
        value.kind = VALUE_STRING;
    }
    // Runs at the end of the inner scope, right after the operator. The block must still be
    // managed at that point; it is then released here, which keeps the fixture's block count
    // balanced.
    ~StaleResult() {
        EXPECT_TRUE(MemoryManager::IsManaged(block)) << "the result's old contents were released";
        MemoryManager::Release(block);
    }
};

// Checks that result is a copy of left, as taken after the operator ran.
void ExpectCopyOf(const ScriptValue& result, const ScriptValue& left, int32_t refcountBefore) {
    // Compares the full kind, flags included, before the switch strips them with KIND_MASK. A
    // map-flagged real must therefore come back still flagged.
    EXPECT_EQ(result.kind, left.kind);
    switch (left.kind & KIND_MASK) {
        case VALUE_STRING:
            // A string value may carry a null pointer. There is no block to share then, so the
            // copy only has to be null as well.
            if (left.str == nullptr) {
                EXPECT_EQ(result.str, nullptr);
            } else {
                ASSERT_NE(result.str, nullptr);
                EXPECT_EQ(result.str, left.str) << "the string must be shared";
                EXPECT_TRUE(MemoryManager::IsShared(left.str));
                EXPECT_STREQ(result.str, left.str);
            }
            break;
        case VALUE_ARRAY:
            EXPECT_EQ(result.arr, left.arr);
            // left and result point at the same array, so the count seen through left includes the
            // new holder. refcountBefore must be read before the operator runs; for other kinds it
            // is ignored and callers pass 0.
            EXPECT_EQ(left.arr->refcount, refcountBefore + 1);
            break;
        default:
            // Compares raw bytes rather than numbers, so one check serves reals, integers,
            // pointers and undefined values alike. It depends on Make having cleared the bytes
            // that a kind does not set.
            EXPECT_EQ(std::memcmp(&result, &left, 8), 0) << "payload differs";
            break;
    }
}

class Operators : public ::testing::Test {
protected:
    // The flags are globals that outlive a test, so they are reset before the body runs. The block
    // count is taken here as the baseline for TearDown.
    void SetUp() override {
        g_WatchEvaluation = false;
        g_WatchError = false;
        m_blocks = MemoryManager::TotalBlocks();
    }
    void TearDown() override {
        g_WatchEvaluation = false;
        g_WatchError = false;
        // A higher count than the baseline means something was not freed, a lower one that
        // something was released too often. A test that forgets to free a string or array operand
        // fails here, not at the place of the mistake.
        EXPECT_EQ(MemoryManager::TotalBlocks(), m_blocks) << "managed blocks leaked or freed twice";
    }
    int64_t m_blocks = 0;
};

using Op = void (*)(ScriptValue* result, const ScriptValue* left, const ScriptValue* right);

// ---- every entry with a value on the left, over every kind of left operand ----
//
// Cells per left kind (order of Kind): R = real result `real` (left 10 op 4),
// U = left unchanged, F = fatal `message` (tested here under watch evaluation).
struct LeftRow {
    const char* name;
    Op op;
    double real;
    const char* cells;
    const char* message;
};

// The lambdas give entries with different parameter types the common Op signature; they capture
// nothing, so they convert to plain function pointers. Those for the Int and Real entries ignore
// the right operand and pass the constant 4, the same number the test puts in right, so one
// expected value fits the whole family. Reading a row: in "RUUFUUUUU" the fourth letter is the
// string kind, so AddInt on a string is an error.
const LeftRow kLeftRows[] = {
    {"Add", [](ScriptValue* o, const ScriptValue* l, const ScriptValue* r) { ScriptValue_Add(o, l, r); }, 14,
     "RUUUUUUUU", nullptr},
    {"AddInt", [](ScriptValue* o, const ScriptValue* l, const ScriptValue*) { ScriptValue_AddInt(o, l, 4); }, 14,
     "RUUFUUUUU", "unable to add a number to string"},
    {"AddReal", [](ScriptValue* o, const ScriptValue* l, const ScriptValue*) { ScriptValue_AddReal(o, l, 4.0); },
     14, "RUUFUUUUU", "unable to add a number to string"},
    {"Sub", [](ScriptValue* o, const ScriptValue* l, const ScriptValue* r) { ScriptValue_Sub(o, l, r); }, 6,
     "RUUUUUUUU", nullptr},
    {"SubInt", [](ScriptValue* o, const ScriptValue* l, const ScriptValue*) { ScriptValue_SubInt(o, l, 4); }, 6,
     "RUUUUUUUU", nullptr},
    {"SubReal", [](ScriptValue* o, const ScriptValue* l, const ScriptValue*) { ScriptValue_SubReal(o, l, 4.0); }, 6,
     "RUUUUUUUU", nullptr},
    {"Mul", [](ScriptValue* o, const ScriptValue* l, const ScriptValue* r) { ScriptValue_Mul(o, l, r); }, 40,
     "RFFFFFFFF", "invalid type for *="},
    {"MulInt", [](ScriptValue* o, const ScriptValue* l, const ScriptValue*) { ScriptValue_MulInt(o, l, 4); }, 40,
     "RFFFFFFFF", "invalid type for *="},
    {"MulReal", [](ScriptValue* o, const ScriptValue* l, const ScriptValue*) { ScriptValue_MulReal(o, l, 4.0); },
     40, "RFFFFFFFF", "invalid type for *="},
    {"Div", [](ScriptValue* o, const ScriptValue* l, const ScriptValue* r) { ScriptValue_Div(o, l, r); }, 2.5,
     "RFFFFFFFF", "invalid type for /="},
    {"DivReal", [](ScriptValue* o, const ScriptValue* l, const ScriptValue*) { ScriptValue_DivReal(o, l, 4.0); },
     2.5, "RFFFFFFFF", "invalid type for /="},
};

TEST_F(Operators, EveryValueLeftEntryOverEveryLeftKind) {
    for (const LeftRow& row : kLeftRows) {
        for (int k = 0; k < kKindCount; ++k) {
            SCOPED_TRACE(std::string(row.name) + " left " + kKindNames[k]);
            ScriptValue left = Make(static_cast<Kind>(k), 10);
            ScriptValue right = Make(kReal, 4);
            int32_t refcount = (k == kArray) ? left.arr->refcount : 0;
            char cell = row.cells[k];
            // The watch is on only for cells that expect an error. Without it the error would end
            // the test process, and leaving it off elsewhere means an unexpected error cannot pass
            // as a mere flag.
            g_WatchEvaluation = (cell == 'F');
            g_WatchError = false;
            ScriptValue result;
            {
                StaleResult stale;
                // A bitwise copy: result now names the stale block without owning it. The inner
                // scope ends straight after the call, so the block is checked and released before
                // result is examined.
                result = stale.value;
                row.op(&result, &left, &right);
            }
            EXPECT_EQ(g_WatchError, cell == 'F') << "error raised or not";
            g_WatchEvaluation = false;
            if (cell == 'R') {
                EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
                EXPECT_EQ(result.real, row.real);
            } else {
                // Covers both U and F: under a watch, a failed operation must also leave a proper
                // copy of the left operand in the result.
                ExpectCopyOf(result, left, refcount);
            }
            EXPECT_EQ(right.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_EQ(right.real, 4.0);
            ScriptValue_Free(&result);
            // Freeing the result must give back exactly the one reference the copy took, leaving
            // left as the remaining holder with its earlier count.
            if (k == kArray) {
                EXPECT_EQ(left.arr->refcount, refcount);
            }
            ScriptValue_Free(&left);
        }
    }
}

// ---- the value-by-value entries over every kind of right operand ----
//
// Cells per right kind: R = `real`, U = left unchanged, C = concatenation "ab".
struct RightRow {
    const char* name;
    Op op;
    Kind left;
    double real;
    const char* cells;
};

// With a real on the left, "RRRUURRUU" means that flagged reals and both integer kinds are read as
// numbers, while string, array, undefined and pointer leave the left value alone. Sub is stricter:
// only a plain real is subtracted, so 10 minus an int32 of 4 stays 10.
const RightRow kRightRows[] = {
    {"Add", ScriptValue_Add, kReal, 14, "RRRUURRUU"},
    {"Add", ScriptValue_Add, kString, 0, "UUUCUUUUU"},
    {"Sub", ScriptValue_Sub, kReal, 6, "RUUUUUUUU"},
    {"Mul", ScriptValue_Mul, kReal, 40, "RRRUURRUU"},
    {"Div", ScriptValue_Div, kReal, 2.5, "RRRUURRUU"},
};

TEST_F(Operators, EveryValueValueEntryOverEveryRightKind) {
    for (const RightRow& row : kRightRows) {
        for (int k = 0; k < kKindCount; ++k) {
            SCOPED_TRACE(std::string(row.name) + " left " + kKindNames[row.left] + " right " + kKindNames[k]);
            ScriptValue left = Make(row.left, 10, "a");
            ScriptValue right = Make(static_cast<Kind>(k), 4, "b");
            // Remembers the pointer, not just the text, so the later check also notices if the
            // right operand was given a different block with equal content.
            char* rightText = (k == kString) ? right.str : nullptr;
            int32_t rightRefcount = (k == kArray) ? right.arr->refcount : 0;
            ScriptValue result;
            {
                StaleResult stale;
                result = stale.value;
                row.op(&result, &left, &right);
            }
            EXPECT_FALSE(g_WatchError);
            char cell = row.cells[k];
            if (cell == 'R') {
                EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
                EXPECT_EQ(result.real, row.real);
            } else if (cell == 'C') {
                EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
                EXPECT_STREQ(result.str, "ab");
                // Concatenation must build its text elsewhere: appending into the left block would
                // turn "a" into "ab" here.
                EXPECT_STREQ(left.str, "a");
            } else {
                // The left operands in this table are reals and strings, so no array count is
                // needed and 0 is passed.
                ExpectCopyOf(result, left, 0);
            }
            if (k == kString) {
                EXPECT_EQ(right.str, rightText);
                EXPECT_STREQ(right.str, "b");
            }
            if (k == kArray) {
                EXPECT_EQ(right.arr->refcount, rightRefcount);
            }
            ScriptValue_Free(&result);
            ScriptValue_Free(&left);
            ScriptValue_Free(&right);
        }
    }
}

// ---- the entries with a number on the left, over every kind of right operand ----
//
// The result is always a plain real: number 10 op right 4, or 10 itself.
struct NumberRow {
    const char* name;
    Op op;
    double real;
    const char* cells;  // R = `real`, N = the number unchanged
};

// These entries take the left number as an argument, so the lambdas ignore their second parameter
// and the test passes a null pointer for it. The number is 10 throughout; with right 4 the
// expected values are 14, 6, 40 and 2.5. As in the table above, subtraction accepts only a plain
// real on the right.
const NumberRow kNumberRows[] = {
    {"RealAdd", [](ScriptValue* o, const ScriptValue*, const ScriptValue* r) { ScriptValue_RealAdd(o, 10.0, r); },
     14, "RRRNNRRNN"},
    {"IntSub", [](ScriptValue* o, const ScriptValue*, const ScriptValue* r) { ScriptValue_IntSub(o, 10, r); }, 6,
     "RNNNNNNNN"},
    {"RealSub", [](ScriptValue* o, const ScriptValue*, const ScriptValue* r) { ScriptValue_RealSub(o, 10.0, r); },
     6, "RNNNNNNNN"},
    {"IntMul", [](ScriptValue* o, const ScriptValue*, const ScriptValue* r) { ScriptValue_IntMul(o, 10, r); }, 40,
     "RRRNNRRNN"},
    {"RealMul", [](ScriptValue* o, const ScriptValue*, const ScriptValue* r) { ScriptValue_RealMul(o, 10.0, r); },
     40, "RRRNNRRNN"},
    {"RealDiv", [](ScriptValue* o, const ScriptValue*, const ScriptValue* r) { ScriptValue_RealDiv(o, 10.0, r); },
     2.5, "RRRNNRRNN"},
};

TEST_F(Operators, EveryNumberLeftEntryOverEveryRightKind) {
    for (const NumberRow& row : kNumberRows) {
        for (int k = 0; k < kKindCount; ++k) {
            SCOPED_TRACE(std::string(row.name) + " right " + kKindNames[k]);
            ScriptValue right = Make(static_cast<Kind>(k), 4);
            int32_t rightRefcount = (k == kArray) ? right.arr->refcount : 0;
            ScriptValue result;
            {
                StaleResult stale;
                result = stale.value;
                row.op(&result, nullptr, &right);
            }
            EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
            // A right operand that cannot be used must not change the number, so N expects 10. The
            // result is a real in either case and owns no block, which is why only right is freed.
            EXPECT_EQ(result.real, row.cells[k] == 'R' ? row.real : 10.0);
            if (k == kArray) {
                EXPECT_EQ(right.arr->refcount, rightRefcount);
            }
            ScriptValue_Free(&right);
        }
    }
}

// ---- fatal errors ----

struct FatalCase {
    const char* name;
    void (*run)();
    const char* pattern;
};

// Supplies the undefined left operand. The cases using it expect the process to exit inside op, so
// nothing is freed afterwards.
void RunOp(void (*op)(ScriptValue*, const ScriptValue*)) {
    ScriptValue left = Make(kUndefined, 0);
    ScriptValue result;
    op(&result, &left);
}

// Same as RunOp but with a string on the left, for the additions that reject strings.
void RunOnString(void (*op)(ScriptValue*, const ScriptValue*)) {
    ScriptValue left = Make(kString, 0, "text");
    ScriptValue result;
    op(&result, &left);
}

// Unlike the messages in kLeftRows, the patterns are regular expressions, so the asterisk is
// escaped to match a literal "*=".
const FatalCase kFatalCases[] = {
    {"string + int",
     [] { RunOnString([](ScriptValue* o, const ScriptValue* l) { ScriptValue_AddInt(o, l, 1); }); },
     "unable to add a number to string"},
    {"string + double",
     [] { RunOnString([](ScriptValue* o, const ScriptValue* l) { ScriptValue_AddReal(o, l, 1.0); }); },
     "unable to add a number to string"},
    {"undefined * value",
     [] {
         // The right operand is built inside the lambda because a lambda with captures could not
         // convert to the function pointer RunOp takes.
         RunOp([](ScriptValue* o, const ScriptValue* l) {
             ScriptValue two = Make(kReal, 2);
             ScriptValue_Mul(o, l, &two);
         });
     },
     "invalid type for \\*="},
    {"undefined * int", [] { RunOp([](ScriptValue* o, const ScriptValue* l) { ScriptValue_MulInt(o, l, 2); }); },
     "invalid type for \\*="},
    {"undefined * double",
     [] { RunOp([](ScriptValue* o, const ScriptValue* l) { ScriptValue_MulReal(o, l, 2.0); }); },
     "invalid type for \\*="},
    {"undefined / value",
     [] {
         RunOp([](ScriptValue* o, const ScriptValue* l) {
             ScriptValue two = Make(kReal, 2);
             ScriptValue_Div(o, l, &two);
         });
     },
     "invalid type for /="},
    {"undefined / double",
     [] { RunOp([](ScriptValue* o, const ScriptValue* l) { ScriptValue_DivReal(o, l, 2.0); }); },
     "invalid type for /="},
};

// Each case runs in a child process that must exit with code 1 and print the message to stderr.
// The "threadsafe" style starts the test binary afresh for the child instead of only forking. This
// test does not use the fixture, so it clears g_WatchEvaluation itself; with the watch on, the
// error would only set the flag and the statement would return.
TEST(OperatorsDeathTest, FatalMessagesEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_WatchEvaluation = false;
    for (const FatalCase& c : kFatalCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), c.pattern);
    }
}

TEST_F(Operators, WatchEvaluationKeepsTheLeftString) {
    // Under a watch the error only sets the flag; string + number is then the left string.
    g_WatchEvaluation = true;
    ScriptValue left = Make(kString, 0, "abc");
    ScriptValue result;
    ScriptValue_AddInt(&result, &left, 1);
    EXPECT_TRUE(g_WatchError);
    ExpectCopyOf(result, left, 0);
    ScriptValue_Free(&result);
    ScriptValue_Free(&left);
}

// ---- edge cases ----

TEST_F(Operators, StringPlusStringConcatenates) {
    ScriptValue a = Make(kString, 0, "a");
    ScriptValue b = Make(kString, 0, "b");
    ScriptValue result;
    ScriptValue_Add(&result, &a, &b);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(result.str, "ab");
    EXPECT_TRUE(MemoryManager::IsManaged(result.str));
    EXPECT_STREQ(a.str, "a");
    EXPECT_STREQ(b.str, "b");
    ScriptValue_Free(&result);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
}

// A null text counts as empty when joined with a real one, but two null texts give a string value
// whose pointer is null, not an empty block.
TEST_F(Operators, NullTextsConcatenate) {
    const struct {
        const char* left;
        const char* right;
        const char* expected;
    } cases[] = {{nullptr, "b", "b"}, {"a", nullptr, "a"}, {nullptr, nullptr, nullptr}};
    for (const auto& c : cases) {
        ScriptValue a = Make(kString, 0, c.left);
        ScriptValue b = Make(kString, 0, c.right);
        ScriptValue result;
        ScriptValue_Add(&result, &a, &b);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        if (c.expected) {
            EXPECT_STREQ(result.str, c.expected);
            // Even when one side adds nothing, the result has to be a block of its own instead of
            // sharing the operand's.
            EXPECT_NE(result.str, a.str);
            EXPECT_NE(result.str, b.str);
        } else {
            EXPECT_EQ(result.str, nullptr);
        }
        ScriptValue_Free(&result);
        ScriptValue_Free(&a);
        ScriptValue_Free(&b);
    }
}

// The result can be reused between calls without freeing because undefined values hold no block.
// The operators overwrite a separate result, so reusing one that held a string would leak it.
TEST_F(Operators, UndefinedMinusOneIsUndefined) {
    ScriptValue undef = Make(kUndefined, 0);
    ScriptValue result;
    ScriptValue_SubInt(&result, &undef, 1);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    ScriptValue_SubReal(&result, &undef, 1.0);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    ScriptValue one = Make(kReal, 1);
    ScriptValue_Sub(&result, &undef, &one);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

// The reverse of the previous test: an undefined right operand is ignored by the three subtraction
// entries, and the result is still a plain real.
TEST_F(Operators, FiveMinusUndefinedIsFive) {
    ScriptValue undef = Make(kUndefined, 0);
    ScriptValue five = Make(kReal, 5);
    ScriptValue result;
    ScriptValue_IntSub(&result, 5, &undef);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.real, 5.0);
    ScriptValue_RealSub(&result, 5.0, &undef);
    EXPECT_EQ(result.real, 5.0);
    ScriptValue_Sub(&result, &five, &undef);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.real, 5.0);
}

// The watch must be on, since multiplying an undefined value is otherwise fatal. The flag is
// raised and the left operand is kept as the result.
TEST_F(Operators, UndefinedTimesTwoUnderWatchIsUndefined) {
    g_WatchEvaluation = true;
    ScriptValue undef = Make(kUndefined, 0);
    ScriptValue result;
    ScriptValue_MulInt(&result, &undef, 2);
    EXPECT_TRUE(g_WatchError);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(Operators, FlaggedRealIsNotARealButItsNumberIsRead) {
    // On the left a flag makes the value "not a real": unchanged, flags kept.
    ScriptValue map = Make(kMapReal, 3);
    ScriptValue result;
    ScriptValue_AddReal(&result, &map, 1.0);
    EXPECT_EQ(result.kind, VALUE_REAL | KIND_FLAG_MAP);
    EXPECT_EQ(result.real, 3.0);
    // On the right, reading it as a real gives its number; subtraction wants a plain real.
    ScriptValue seven = Make(kReal, 7);
    ScriptValue_Add(&result, &seven, &map);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.real, 10.0);
    ScriptValue_Sub(&result, &seven, &map);
    EXPECT_EQ(result.real, 7.0);
}

TEST_F(Operators, IntegerRightOperandsConvertExactly) {
    ScriptValue big = Make(kInt64, 0);
    // Too large for 32 bits: cut down to an int32 it would be 3, and the sum 3.5. A double holds
    // 2^40 + 3 + 0.5 exactly, so the comparison below can demand equality.
    big.i64 = (int64_t{1} << 40) + 3;
    ScriptValue negative = Make(kInt32, -7);
    ScriptValue half = Make(kReal, 0.5);
    ScriptValue result;
    ScriptValue_Add(&result, &half, &big);
    EXPECT_EQ(result.real, 1099511627779.5);
    ScriptValue_Mul(&result, &half, &negative);
    EXPECT_EQ(result.real, -3.5);
    ScriptValue_RealDiv(&result, 7.0, &negative);
    EXPECT_EQ(result.real, -1.0);
}

// Division follows IEEE rules and raises no error: a nonzero number over zero is infinite and zero
// over zero is NaN. The integer zero converts to positive zero, so -1 over it is negative
// infinity.
TEST_F(Operators, DivisionByZeroGivesInfinityOrNaN) {
    ScriptValue zero = Make(kReal, 0);
    ScriptValue one = Make(kReal, 1);
    ScriptValue minusOne = Make(kReal, -1);
    ScriptValue intZero = Make(kInt32, 0);
    ScriptValue result;
    ScriptValue_Div(&result, &one, &zero);
    EXPECT_TRUE(std::isinf(result.real) && result.real > 0);
    ScriptValue_Div(&result, &minusOne, &intZero);
    EXPECT_TRUE(std::isinf(result.real) && result.real < 0);
    ScriptValue_Div(&result, &zero, &zero);
    EXPECT_TRUE(std::isnan(result.real));
    ScriptValue_DivReal(&result, &one, 0.0);
    EXPECT_TRUE(std::isinf(result.real) && result.real > 0);
    // The sign of the zero counts: 1 / -0.0 is negative infinity, so the divisor must reach the
    // division with its sign intact.
    ScriptValue_DivReal(&result, &one, -0.0);
    EXPECT_TRUE(std::isinf(result.real) && result.real < 0);
    ScriptValue_RealDiv(&result, 0.0, &zero);
    EXPECT_TRUE(std::isnan(result.real));
    ScriptValue_RealDiv(&result, 2.0, &zero);
    EXPECT_TRUE(std::isinf(result.real));
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
}

TEST_F(Operators, RealArithmeticIsExactDoubleArithmetic) {
    ScriptValue a = Make(kReal, 0.1);
    ScriptValue b = Make(kReal, 0.2);
    ScriptValue result;
    ScriptValue_Add(&result, &a, &b);
    EXPECT_EQ(result.real, 0.1 + 0.2);  // 0.30000000000000004, not rounded
    ScriptValue_AddInt(&result, &a, 2147483647);
    EXPECT_EQ(result.real, 0.1 + 2147483647.0);
    // INT32_MIN has no positive counterpart in 32 bits, so turning the subtraction into adding the
    // negated int would overflow. Converting to double first gives 0.1 + 2147483648.
    ScriptValue_SubInt(&result, &a, INT32_MIN);
    EXPECT_EQ(result.real, 0.1 + 2147483648.0);
}

TEST_F(Operators, InPlaceOperationsNeitherLeakNorFreeTwice) {
    // x op= y with the result being the left operand itself.
    ScriptValue s = Make(kString, 0, "ab");
    ScriptValue c = Make(kString, 0, "cd");
    // Here the result is also the left operand, so its old block has to be released, unlike the
    // stale contents of a separate result. Only the final text is freed below, and the fixture's
    // count would show the "ab" block if it were left behind.
    ScriptValue_Add(&s, &s, &c);
    EXPECT_STREQ(s.str, "abcd");
    // Both operands and the result are one value, so the old text must be read twice before its
    // block goes away.
    ScriptValue_Add(&s, &s, &s);
    EXPECT_STREQ(s.str, "abcdabcd");
    ScriptValue arr = Make(kArray, 1);
    int32_t refcount = arr.arr->refcount;
    // A string on the right leaves the array unchanged. Storing it over itself must not alter the
    // count: one reference too many would leak, one too few would free it early.
    ScriptValue_Sub(&arr, &arr, &c);
    EXPECT_EQ(arr.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(arr.arr->refcount, refcount);
    ScriptValue x = Make(kReal, 3);
    ScriptValue_MulReal(&x, &x, 2.0);
    EXPECT_EQ(x.real, 6.0);
    ScriptValue_Free(&s);
    ScriptValue_Free(&c);
    ScriptValue_Free(&arr);
}

TEST_F(Operators, UnchangedArrayIsSharedNotCloned) {
    ScriptValue arr = Make(kArray, 42);
    ScriptValue* owner = arr.arr->owner;
    ScriptValue one = Make(kReal, 1);
    ScriptValue a, b;
    ScriptValue_Add(&a, &arr, &one);
    ScriptValue_SubInt(&b, &arr, 1);
    EXPECT_EQ(a.arr, arr.arr);
    EXPECT_EQ(b.arr, arr.arr);
    // One reference each for arr, a and b. Sharing must also leave the array's owner as it was
    // before.
    EXPECT_EQ(arr.arr->refcount, 3);
    EXPECT_EQ(arr.arr->owner, owner);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
    EXPECT_EQ(arr.arr->refcount, 1);
    ScriptValue element;
    ASSERT_TRUE(ScriptValue_GetElement(&element, &arr, 0));
    EXPECT_EQ(element.real, 42.0);
    ScriptValue_Free(&arr);
}

// ---- string builder ----

class OperatorsStringBuilder : public Operators {};

// An append fits when capacity - length - 1 is at least the text length plus one. Otherwise the
// capacity grows by half, or, if that is still too small, to one and a half times the bytes
// needed. Divisions round down.
TEST_F(OperatorsStringBuilder, GrowsByHalfAsTheWorkedSequenceSays) {
    StringBuilder sb;
    EXPECT_EQ(sb.Data(), nullptr);
    EXPECT_EQ(sb.Capacity(), 0u);
    EXPECT_EQ(sb.Length(), 0u);

    sb.Append("abc");
    EXPECT_EQ(sb.Capacity(), 6u);  // (3 + 1) * 3 / 2
    EXPECT_EQ(sb.Length(), 3u);
    EXPECT_STREQ(sb.Data(), "abc");
    EXPECT_EQ(MemoryManager::BlockSize(sb.Data()), 6u);
    // Kept to tell the two outcomes apart: the pointer must stay the same while text fits, and
    // must no longer be managed once the builder has moved to a larger block.
    const char* block = sb.Data();

    sb.Append("d");  // 6 - 3 - 1 = 2 >= 2: fits
    EXPECT_EQ(sb.Data(), block);
    EXPECT_EQ(sb.Capacity(), 6u);
    EXPECT_EQ(sb.Length(), 4u);
    EXPECT_STREQ(sb.Data(), "abcd");

    sb.Append("ef");  // 6 - 4 - 1 = 1 < 3: 6 * 3 / 2
    EXPECT_EQ(sb.Capacity(), 9u);
    EXPECT_EQ(sb.Length(), 6u);
    EXPECT_STREQ(sb.Data(), "abcdef");
    EXPECT_EQ(MemoryManager::BlockSize(sb.Data()), 9u);
    EXPECT_FALSE(MemoryManager::IsManaged(block)) << "old block not released";
}

TEST_F(OperatorsStringBuilder, LongTextGrowsToHalfAgainOfTheNeed) {
    StringBuilder sb;
    sb.Append("abcd");  // capacity 7
    ASSERT_EQ(sb.Capacity(), 7u);
    sb.Append("0123456789012345678");  // 7 * 3 / 2 = 10 is too small: (4 + 19 + 1) * 3 / 2
    EXPECT_EQ(sb.Capacity(), 36u);
    EXPECT_EQ(sb.Length(), 23u);
    EXPECT_STREQ(sb.Data(), "abcd0123456789012345678");
}

TEST_F(OperatorsStringBuilder, FallbackKeepsTheSpareByte) {
    // Capacity 6, length 4, four more: 9 would hold the text and its zero but leave
    // no spare byte, so it is still too small and the need decides: (4 + 4 + 1) * 3 / 2.
    StringBuilder sb;
    sb.Append("ab");  // (2 + 1) * 3 / 2 = 4
    ASSERT_EQ(sb.Capacity(), 4u);
    sb.Append("cd");  // 4 - 2 - 1 < 3: 4 * 3 / 2 = 6
    ASSERT_EQ(sb.Capacity(), 6u);
    ASSERT_EQ(sb.Length(), 4u);
    // Growing by half gives 9, but 9 - 4 - 1 = 4 is less than the 5 required, so the capacity
    // becomes 9 * 3 / 2 = 13.
    sb.Append("1234");
    EXPECT_EQ(sb.Capacity(), 13u);
    EXPECT_EQ(sb.Length(), 8u);
    EXPECT_STREQ(sb.Data(), "abcd1234");

    // A text that would exactly fill the block (zero in the last byte) still grows it.
    StringBuilder exact;
    exact.Append("abc");  // capacity 6
    exact.Append("de");   // 6 - 3 - 1 = 2 < 3
    EXPECT_EQ(exact.Capacity(), 9u);
    EXPECT_STREQ(exact.Data(), "abcde");
}

TEST_F(OperatorsStringBuilder, NullTextDoesNothingAndFreeEmpties) {
    StringBuilder sb;
    sb.Append(nullptr);
    EXPECT_EQ(sb.Data(), nullptr);
    EXPECT_EQ(sb.Capacity(), 0u);
    sb.Append("hello");
    sb.Append(nullptr);
    EXPECT_STREQ(sb.Data(), "hello");
    // An empty text is not null but adds no characters: capacity is 9, so 9 - 5 - 1 = 3 covers the
    // 1 required and nothing grows.
    sb.Append("");
    EXPECT_EQ(sb.Length(), 5u);
    sb.Free();
    EXPECT_EQ(sb.Data(), nullptr);
    EXPECT_EQ(sb.Capacity(), 0u);
    EXPECT_EQ(sb.Length(), 0u);
    // After Free the builder starts over as if new: (5 + 1) * 3 / 2 = 9, with no trace of the
    // earlier length.
    sb.Append("again");
    EXPECT_STREQ(sb.Data(), "again");
    EXPECT_EQ(sb.Capacity(), 9u);
}  // the destructor releases the last block (the fixture counts blocks)

// Drives the builder through many growth steps with pieces of two to four characters, comparing it
// with a std::string built alongside.
TEST_F(OperatorsStringBuilder, ManyAppendsKeepTheWholeText) {
    StringBuilder sb;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        std::string piece = std::to_string(i) + ",";
        sb.Append(piece.c_str());
        expected += piece;
        // There must be room for the terminating zero after each append. An ASSERT stops the loop
        // at the first failure, before further appends build on a bad state.
        ASSERT_GE(sb.Capacity(), sb.Length() + 1);
    }
    EXPECT_EQ(sb.Length(), expected.size());
    // Building the std::string reads up to the first zero byte, so a stray terminator between two
    // pieces would show up as a shortened text.
    EXPECT_EQ(std::string(sb.Data()), expected);
}

}  // namespace
