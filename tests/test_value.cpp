/*
 * Exercises script values from the outside: arrays that grow on write, shared arrays and texts,
 * element reads and writes, assignment, deep copy, text form and equality. The fixture notes the
 * memory manager's block and byte totals before each of its tests and compares them afterwards, so
 * a test must free the values it builds, and a hold that is not given back fails there even when
 * the body has no check for it. Small helpers write a real, read one back or render a value as
 * text. The index error record, the comparison epsilon and the watch flags are globals that the
 * fixture resets. The fatal path runs in a child process because it ends the process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "Files/Code/Code_Error.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "tests/ValueHelpers.h"

namespace {

// Packs a row and a column into the single index the value functions take. With rows of 32000
// columns, Index(2, 5) is 64005. The functions split it again by truncating division, so -1 means
// row 0, column -1, and -32001 means row -1, column -1.
constexpr int32_t Index(int32_t row, int32_t column) { return row * ArrayColumns + column; }

std::string TextOf(const ScriptValue& v) {
    TextBuffer buffer;
    TextBuffer_Init(&buffer, 256);
    ScriptValue_ToText(&buffer, &v);
    // The string takes its own copy of the text, which must happen before the buffer gives its
    // block back.
    std::string text(buffer.start);
    TextBuffer_Free(&buffer);
    return text;
}

// An element as read through the value, or the failure.
double RealAt(ScriptValue* array, int32_t index) {
    ScriptValue out = Undefined();
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // double. A failed check is recorded here and the function carries on.
    EXPECT_TRUE(ScriptValue_GetElement(&out, array, index)) << index;
    EXPECT_EQ(out.kind, VALUE_REAL);
    double d = out.real;
    ScriptValue_Free(&out);
    return d;
}

// Goes through the full write path, so an undefined target becomes an array and a shared one
// follows the copy-on-write rules. The real owns no block, which is why v needs no release.
void Put(ScriptValue* array, int32_t index, double d) {
    ScriptValue v = Real(d);
    ScriptValue_AssignIndexed(array, &v, index);
}

// Every test must give back every block it took.
class ScriptValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Baselines for TearDown. Comparing differences means blocks that were already alive
        // before the test do not count against it.
        blocks_ = MemoryManager::TotalBlocks();
        bytes_ = MemoryManager::TotalBytes();
        ArrayIndexError = {false, 0, 0, 0, 0};
        // The equality test leaves this at 0.5, so it has to be set again before each test rather
        // than once.
        MathEpsilon = 1e-10;
        g_WatchEvaluation = false;
        g_WatchError = false;
    }
    // Runs after the body's locals are gone, so every value must be freed inside the body. An
    // ASSERT that returns early skips those frees and can add a leak failure on top of the real
    // one.
    void TearDown() override {
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked";
        EXPECT_EQ(MemoryManager::TotalBytes(), bytes_) << "bytes leaked";
        g_WatchEvaluation = false;
        g_WatchError = false;
    }
    int64_t blocks_ = 0, bytes_ = 0;
};

// ---- growth ----

TEST_F(ScriptValueTest, WritingRowTwoColumnFiveOfUndefinedMakesThreeRows) {
    ScriptValue a = Undefined();
    // The write needs rows 0 to 2, so the table gets three, but just the written row gets
    // elements: columns 0 to 5, six in all. Rows 0 and 1 stay empty with a null element pointer.
    Put(&a, Index(2, 5), 42);
    ASSERT_EQ(a.kind, VALUE_ARRAY);
    ScriptArray* array = a.arr;
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->refcount, 1);
    // The owner is the address of the value variable itself, not an identity of its content.
    // Moving a value to another variable by hand therefore means setting the owner again, as the
    // nesting test at the end does.
    EXPECT_EQ(array->owner, &a);
    ASSERT_EQ(array->rows, 3);
    EXPECT_EQ(array->rowsTable[0].length, 0);
    EXPECT_EQ(array->rowsTable[1].length, 0);
    EXPECT_EQ(array->rowsTable[0].values, nullptr);
    ASSERT_EQ(array->rowsTable[2].length, 6);
    // Elements skipped by the write are real zeros, not undefined values.
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(array->rowsTable[2].values[c].kind, VALUE_REAL) << c;
        EXPECT_EQ(array->rowsTable[2].values[c].real, 0.0) << c;
    }
    EXPECT_EQ(RealAt(&a, Index(2, 5)), 42);
    ScriptValue_Free(&a);
    // Freeing leaves an undefined value with a clear payload, so the same variable can be used as
    // a destination again.
    EXPECT_EQ(a.kind, VALUE_UNDEFINED);
    EXPECT_EQ(a.ptr, nullptr);
}

TEST_F(ScriptValueTest, GrowthIsExactlyWhatTheWriteNeeds) {
    ScriptValue a = Undefined();
    Put(&a, Index(0, 10), 1);
    // Block sizes are compared with the exact need, so a growth policy with spare room would fail
    // here: column 10 needs 11 elements in one row, and row 4 later needs a table of 5 rows.
    EXPECT_EQ(MemoryManager::BlockSize(a.arr->rowsTable), sizeof(ScriptArrayRow));
    EXPECT_EQ(MemoryManager::BlockSize(a.arr->rowsTable[0].values), 11 * sizeof(ScriptValue));
    Put(&a, Index(0, 3), 2);  // inside: no growth
    EXPECT_EQ(a.arr->rowsTable[0].length, 11);
    Put(&a, Index(4, 0), 3);
    EXPECT_EQ(a.arr->rows, 5);
    EXPECT_EQ(MemoryManager::BlockSize(a.arr->rowsTable), 5 * sizeof(ScriptArrayRow));
    EXPECT_EQ(a.arr->rowsTable[4].length, 1);
    ScriptValue_Free(&a);
}

TEST_F(ScriptValueTest, FillingOneElementAtATimeKeepsEveryValue) {
    ScriptValue a = Undefined();
    // Each write lengthens the row by one element, so the row is resized again and again and the
    // values stored earlier must survive every move.
    for (int i = 0; i < 2000; ++i) Put(&a, i, i * 0.5);
    // 31999 is the last column of row 0, so this one write stretches the row from 2000 elements to
    // its full 32000.
    ScriptValue* slot = ScriptValue_ElementForWrite(&a, 31999);
    ASSERT_NE(slot, nullptr);
    // Setting the number alone is enough because a new element is already a real. The pointer is
    // good until the row grows again, since growth may move the elements.
    slot->real = 7;
    ASSERT_EQ(a.arr->rowsTable[0].length, 32000);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(a.arr->rowsTable[0].values[i].real, i * 0.5) << i;
    for (int i = 2000; i < 31999; ++i) ASSERT_EQ(a.arr->rowsTable[0].values[i].real, 0.0) << i;
    EXPECT_EQ(RealAt(&a, 31999), 7);
    ScriptValue_Free(&a);
}

// ---- ownership and copy-on-write ----

TEST_F(ScriptValueTest, OwnerWritesInPlaceOtherHoldersCopyFirst) {
    // Sharing differs from plain copying here. After b := a, a write through the owner a shows
    // through b as well, while a write through b splits b off first. The count of the first array
    // goes 1, 2, then back to 1.
    ScriptValue a = Undefined(), b = Undefined();
    Put(&a, 0, 1);
    ScriptArray* shared = a.arr;
    ScriptValue_AssignIndexed(&b, &a, NoArrayIndex);  // b := a
    EXPECT_EQ(b.arr, shared);
    EXPECT_EQ(shared->refcount, 2);

    Put(&a, 0, 7);  // through the owner: in place, b sees it
    EXPECT_EQ(a.arr, shared);
    EXPECT_EQ(RealAt(&b, 0), 7);

    Put(&b, 0, 9);  // through another holder: b gets its own copy
    EXPECT_NE(b.arr, shared);
    EXPECT_EQ(b.arr->owner, &b);
    EXPECT_EQ(b.arr->refcount, 1);
    EXPECT_EQ(shared->refcount, 1);
    EXPECT_EQ(RealAt(&a, 0), 7);
    EXPECT_EQ(RealAt(&b, 0), 9);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
}

// The owner is a pointer to a value, so it must be cleared when that value lets go. What happens
// next depends on whether the following holder reads first or writes first; the two cases take
// these paths in turn.
TEST_F(ScriptValueTest, ReleasingTheOwnerLeavesTheArrayOwnerless) {
    struct Case {
        const char* name;
        bool read;  // the next holder reads rather than writes
    };
    for (const Case& c : {Case{"read", true}, Case{"write", false}}) {
        SCOPED_TRACE(c.name);
        ScriptValue a = Undefined(), b = Undefined(), d = Undefined();
        Put(&a, 0, 5);
        ScriptArray* shared = a.arr;
        ScriptValue_AssignIndexed(&b, &a, NoArrayIndex);
        ScriptValue_AssignIndexed(&d, &a, NoArrayIndex);
        ScriptValue_Free(&a);
        EXPECT_EQ(shared->owner, nullptr);
        // Three values held the array, and releasing a leaves b and d.
        EXPECT_EQ(shared->refcount, 2);
        if (c.read) {
            EXPECT_EQ(RealAt(&b, 0), 5);
            // A mere read through b claims the ownerless array, although d still shares it. From
            // then on b has the owner's right to write in place, which is why d sees the 6.
            EXPECT_EQ(shared->owner, &b);
            Put(&b, 0, 6);  // the new owner writes in place, d sees it
            EXPECT_EQ(b.arr, shared);
            EXPECT_EQ(RealAt(&d, 0), 6);
        } else {
            // Without a read first, nobody owns the array and its count is 2, so the write copies.
            // The copy takes b's hold off the old array, whose count drops from 2 to 1.
            Put(&b, 0, 6);  // still shared: b copies first
            EXPECT_NE(b.arr, shared);
            EXPECT_EQ(shared->refcount, 1);
            EXPECT_EQ(RealAt(&d, 0), 5);
            // d alone holds the ownerless array now: its write takes ownership in place.
            Put(&d, 0, 8);
            EXPECT_EQ(d.arr, shared);
            EXPECT_EQ(shared->owner, &d);
        }
        ScriptValue_Free(&b);
        ScriptValue_Free(&d);
    }
}

TEST_F(ScriptValueTest, WholeArrayAssignmentMakesAnOwnerlessSourceItsOwner) {
    ScriptValue a = Undefined(), b = Undefined(), c = Undefined();
    Put(&a, 0, 1);
    ScriptValue_AssignIndexed(&b, &a, NoArrayIndex);
    ScriptValue_Free(&a);
    ASSERT_EQ(b.arr->owner, nullptr);
    Put(&c, 0, 3);  // c is already an array: step two of the write path
    // The source b becomes the owner, not the destination c. The array c held before, with its 3,
    // is released, and the total check in TearDown would catch it if it were not.
    ScriptValue_AssignIndexed(&c, &b, NoArrayIndex);
    EXPECT_EQ(b.arr->owner, &b);
    EXPECT_EQ(c.arr, b.arr);
    EXPECT_EQ(b.arr->refcount, 2);
    ScriptValue_Free(&b);
    ScriptValue_Free(&c);
}

TEST_F(ScriptValueTest, ElementForWriteAlwaysCopiesASharedArray) {
    ScriptValue a = Undefined(), b = Undefined();
    Put(&a, 0, 1);
    ScriptArray* shared = a.arr;
    ScriptValue_AssignIndexed(&b, &a, NoArrayIndex);
    ASSERT_EQ(shared->owner, &a);
    // Unlike an indexed assignment, this call hands out a pointer to the element, and the owner
    // gets no exemption from copying. The 10 added through the pointer below must therefore stay
    // invisible to b.
    ScriptValue* slot = ScriptValue_ElementForWrite(&a, 0);  // a is the owner, and still copies
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(a.arr, shared);
    EXPECT_EQ(a.arr->owner, &a);
    // The copy moved a's hold away, so the count falls from 2 to 1, and the old array is left
    // without an owner although b still holds it.
    EXPECT_EQ(shared->refcount, 1);
    EXPECT_EQ(shared->owner, nullptr);  // a holds it no more
    slot->real += 10;
    EXPECT_EQ(RealAt(&a, 0), 11);
    EXPECT_EQ(RealAt(&b, 0), 1);

    // Unshared: the element itself, in place.
    ScriptArray* own = a.arr;
    // With a single holder there is no copy. Row 1 does not exist yet, so the call adds it with
    // three elements and returns the last one, a fresh real zero.
    ScriptValue* again = ScriptValue_ElementForWrite(&a, Index(1, 2));
    EXPECT_EQ(a.arr, own);
    EXPECT_EQ(again, &a.arr->rowsTable[1].values[2]);
    EXPECT_EQ(again->kind, VALUE_REAL);
    EXPECT_EQ(again->real, 0.0);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
}

TEST_F(ScriptValueTest, ElementForWriteOnAPlainValueOrNegativeIndex) {
    ScriptValue s = Str("text");
    // The text is dropped and the value turns into an array that it owns. Index 3 gives row 0 four
    // elements.
    ScriptValue* slot = ScriptValue_ElementForWrite(&s, 3);
    ASSERT_EQ(s.kind, VALUE_ARRAY);
    EXPECT_EQ(s.arr->owner, &s);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(s.arr->rowsTable[0].length, 4);
    // A negative column yields a null pointer and a filled error record instead of an element, so
    // callers have to check the result. The record shows the array as it stands: one row of four
    // elements.
    EXPECT_EQ(ScriptValue_ElementForWrite(&s, -1), nullptr);
    EXPECT_TRUE(ArrayIndexError.flag);
    EXPECT_EQ(ArrayIndexError.row, 0);
    EXPECT_EQ(ArrayIndexError.column, -1);
    EXPECT_EQ(ArrayIndexError.rowCount, 1);
    EXPECT_EQ(ArrayIndexError.rowLength, 4);
    ScriptValue_Free(&s);
}

TEST_F(ScriptValueTest, CloneSharesStringsAndNestedArrays) {
    ScriptValue a = Undefined(), inner = Undefined(), text = Str("hi");
    Put(&inner, 0, 1);
    ScriptValue_AssignIndexed(&a, &text, Index(0, 0));
    ScriptValue_AssignIndexed(&a, &inner, Index(2, 1));
    ScriptArray* original = a.arr;
    // Cloning takes one hold off the original, as the split of a shared array needs. Raising the
    // count by hand to 2 makes it end at 1, so a still holds its array afterwards.
    original->refcount = 2;  // as if another value held it
    ScriptValue holder = Undefined();
    ScriptArray* copy = ScriptArray_Clone(original, &holder);
    EXPECT_EQ(original->refcount, 1);
    EXPECT_EQ(copy->refcount, 1);
    EXPECT_EQ(copy->owner, &holder);
    ASSERT_EQ(copy->rows, 3);
    EXPECT_EQ(copy->rowsTable[1].length, 0);
    EXPECT_EQ(copy->rowsTable[1].values, nullptr);
    ASSERT_EQ(copy->rowsTable[0].length, 1);
    // The text is the original's block with one more holder.
    EXPECT_EQ(copy->rowsTable[0].values[0].str, original->rowsTable[0].values[0].str);
    EXPECT_TRUE(MemoryManager::IsShared(copy->rowsTable[0].values[0].str));
    EXPECT_STREQ(copy->rowsTable[0].values[0].str, "hi");
    EXPECT_EQ(copy->rowsTable[2].values[1].arr, inner.arr);
    // The count was 1 from inner alone, 2 after storing it in a, and 3 once the clone copied the
    // element. Nested arrays are shared by a clone, not cloned in turn.
    EXPECT_EQ(inner.arr->refcount, 3);  // inner, the original's element, the copy's element
    EXPECT_EQ(copy->rowsTable[2].values[0].kind, VALUE_REAL);
    EXPECT_EQ(ScriptArray_Clone(nullptr, &holder), nullptr);
    // The clone already names holder as its owner but does not store itself there. Filling in kind
    // and pointer by hand lets the ordinary release free it.
    holder.kind = VALUE_ARRAY;
    holder.arr = copy;
    ScriptValue_Free(&holder);
    ScriptValue_Free(&a);
    ScriptValue_Free(&inner);
    ScriptValue_Free(&text);
}

TEST_F(ScriptValueTest, ReleaseFreesTheArrayOnlyWithItsLastHolder) {
    ScriptValue a = Undefined(), b = Undefined(), s = Str("in the array");
    // Taken after s is made, so its block is part of the figure. The element shares that text,
    // which means releasing the array must drop a hold and leave the block to s.
    int64_t before = MemoryManager::TotalBlocks();
    ScriptValue_AssignIndexed(&a, &s, Index(1, 1));
    ScriptValue_AssignIndexed(&b, &a, NoArrayIndex);
    ScriptArray* shared = a.arr;
    ScriptValue_Free(&b);
    EXPECT_EQ(shared->refcount, 1);
    EXPECT_EQ(shared->owner, &a);  // b was not the owner
    EXPECT_STREQ(shared->rowsTable[1].values[1].str, "in the array");
    ScriptValue_Free(&a);
    EXPECT_EQ(MemoryManager::TotalBlocks(), before);
    ScriptValue_Free(&s);
}

// ---- reading elements ----

TEST_F(ScriptValueTest, OutOfRangeReadsFillTheIndexErrorRecord) {
    ScriptValue a = Undefined(), empty = Undefined();
    Put(&a, Index(0, 2), 1);  // one row of three
    // An array kind with no storage behind it. Reading it must report zero rows, and freeing it
    // must cope with the null pointer.
    empty.kind = VALUE_ARRAY;
    empty.arr = nullptr;
    struct Case {
        ScriptValue* array;
        // A row length of -1 says that the row itself does not exist. Where the row exists and
        // just the column is bad, the real length is reported, 3 here.
        int32_t index, row, column, rowCount, rowLength;
    } cases[] = {
        {&a, Index(1, 0), 1, 0, 1, -1},  // row 1 of a one-row array
        {&a, Index(0, 3), 0, 3, 1, 3},   // past the row's end
        {&a, -1, 0, -1, 1, 3},           // negative column
        {&a, -32001, -1, -1, 1, -1},     // negative row
        {&empty, 0, 0, 0, 0, -1},        // no storage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The 99s are values no case expects, so a field the failed read forgets to write shows
        // up.
        ArrayIndexError = {false, 99, 99, 99, 99};
        // Starting from a string checks that a failed read still releases what the destination
        // held before it stores the real zero.
        ScriptValue out = Str("old text");
        EXPECT_FALSE(ScriptValue_GetElement(&out, c.array, c.index));
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.real, 0.0);
        EXPECT_TRUE(ArrayIndexError.flag);
        EXPECT_EQ(ArrayIndexError.row, c.row);
        EXPECT_EQ(ArrayIndexError.column, c.column);
        EXPECT_EQ(ArrayIndexError.rowCount, c.rowCount);
        EXPECT_EQ(ArrayIndexError.rowLength, c.rowLength);
    }
    ScriptValue_Free(&a);
    ScriptValue_Free(&empty);
}

TEST_F(ScriptValueTest, ReadingCopiesTheElementOrSharesTheWholeArray) {
    ScriptValue a = Undefined(), s = Str("abc"), out = Undefined();
    ScriptValue_AssignIndexed(&a, &s, 4);
    EXPECT_TRUE(ScriptValue_GetElement(&out, &a, 4));
    ASSERT_EQ(out.kind, VALUE_STRING);
    EXPECT_STREQ(out.str, "abc");
    EXPECT_EQ(out.str, a.arr->rowsTable[0].values[4].str);  // the text shared
    // Gives back the hold that the read took on the text. The element keeps its own hold, so its
    // text must still be readable.
    ScriptValue_Free(&out);
    EXPECT_STREQ(a.arr->rowsTable[0].values[4].str, "abc");
    EXPECT_TRUE(ScriptValue_GetElement(&out, &a, NoArrayIndex));
    EXPECT_EQ(out.arr, a.arr);
    EXPECT_EQ(a.arr->refcount, 2);
    ScriptValue_Free(&out);
    // A plain value read whole is copied.
    EXPECT_TRUE(ScriptValue_GetElement(&out, &s, NoArrayIndex));
    EXPECT_STREQ(out.str, "abc");
    // What is copied is the value; its text stays one block with two holders, so both pointers are
    // equal.
    EXPECT_EQ(out.str, s.str);
    EXPECT_TRUE(MemoryManager::IsShared(s.str));
    ScriptValue_Free(&out);
    EXPECT_STREQ(s.str, "abc");
    ScriptValue_Free(&a);
    ScriptValue_Free(&s);
}

TEST_F(ScriptValueTest, IndexingAPlainValueUnderAWatchOnlyFlagsTheError) {
    g_WatchEvaluation = true;
    ScriptValue s = Str("plain"), out = Undefined();
    // During a watch evaluation a bad index on a plain value counts as success: the index is
    // ignored, the whole value is delivered and the error flag is set. Outside a watch the same
    // read ends the process, as the death test checks.
    EXPECT_TRUE(ScriptValue_GetElement(&out, &s, 3));
    EXPECT_TRUE(g_WatchError);
    EXPECT_STREQ(out.str, "plain");
    ScriptValue_Free(&out);
    ScriptValue_Free(&s);
}

// A process killed by a signal does not satisfy WIFEXITED, so a crash is not mistaken for the
// orderly fatal exit.
bool ExitedNonZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(ScriptValueDeathTest, IndexingAPlainValueIsFatal) {
    // This style runs the test binary afresh for the child instead of continuing from a fork,
    // which matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set by hand because this test does not use the fixture. With the flag on, the read would
    // merely flag the error and return, and the child would not exit as expected.
    g_WatchEvaluation = false;
    EXPECT_EXIT(
        {
            Dialog_SetUnattended(true);
            ScriptValue v;
            ScriptValue out;
            ScriptValue_InitReal(&v, 4);
            ScriptValue_InitUndefined(&out);
            ScriptValue_GetElement(&out, &v, 1);
        },
        ExitedNonZero, "trying to index variable that is not an array");
}

// ---- writing elements ----

TEST_F(ScriptValueTest, NegativeWriteIndicesStoreNothing) {
    ScriptValue a = Undefined(), s = Str("dropped");
    Put(&a, Index(1, 1), 1);
    ScriptValue_AssignIndexed(&a, &s, -5);  // row 0, column -5
    EXPECT_TRUE(ArrayIndexError.flag);
    EXPECT_EQ(ArrayIndexError.row, 0);
    EXPECT_EQ(ArrayIndexError.column, -5);
    EXPECT_EQ(ArrayIndexError.rowCount, 2);
    // Row 0 exists but is empty because the first write went to row 1, hence length 0. Index
    // -64000 splits into row -2, column 0, a row that does not exist, hence -1.
    EXPECT_EQ(ArrayIndexError.rowLength, 0);
    ScriptValue_AssignIndexed(&a, &s, -64000);
    EXPECT_EQ(ArrayIndexError.row, -2);
    EXPECT_EQ(ArrayIndexError.rowLength, -1);
    EXPECT_EQ(a.arr->rows, 2);
    EXPECT_EQ(a.arr->rowsTable[0].length, 0);
    // A plain value written at a negative index still becomes an array.
    ScriptValue b = Real(3);
    // The conversion to an array happens even though the index is refused, so the 3 is lost and
    // the result is an allocated array with no rows.
    ScriptValue_AssignIndexed(&b, &s, -1);
    EXPECT_EQ(b.kind, VALUE_ARRAY);
    ASSERT_NE(b.arr, nullptr);
    EXPECT_EQ(b.arr->rows, 0);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
    ScriptValue_Free(&s);
}

// Most of the proof is in TearDown. Each overwritten element or plain value held a text, and a
// hold that is not dropped keeps its block alive after the last free.
TEST_F(ScriptValueTest, WritingReleasesTheOldElementAndTheOldPlainValue) {
    ScriptValue a = Str("was a string"), s = Str("x");
    ScriptValue_AssignIndexed(&a, &s, 0);  // the old text is released
    ScriptValue_AssignIndexed(&a, &s, 0);  // and the old element
    Put(&a, 0, 2);
    EXPECT_EQ(RealAt(&a, 0), 2);
    ScriptValue plain = Str("old");
    ScriptValue_AssignIndexed(&plain, &s, NoArrayIndex);
    EXPECT_STREQ(plain.str, "x");
    ScriptValue_AssignIndexed(&plain, &a, NoArrayIndex);  // now shares a's array
    EXPECT_EQ(plain.arr, a.arr);
    ScriptValue_Free(&plain);
    ScriptValue_Free(&a);
    ScriptValue_Free(&s);
}

TEST_F(ScriptValueTest, SetElementStoresIntoAnArrayValue) {
    ScriptValue a = Undefined(), s = Str("e");
    Put(&a, 0, 1);
    ScriptValue_SetElement(&a, &s, Index(3, 2));
    EXPECT_EQ(a.arr->rows, 4);
    EXPECT_STREQ(a.arr->rowsTable[3].values[2].str, "e");
    EXPECT_EQ(a.arr->rowsTable[3].values[2].str, s.str);  // the text shared
    EXPECT_TRUE(MemoryManager::IsShared(s.str));
    // The source may be an element of the same row that the write moves.
    ScriptValue_SetElement(&a, &a.arr->rowsTable[3].values[2], Index(3, 3000));
    // Row 3 grows from 3 to 3001 elements, which may move its block and leave the source pointer
    // stale. The source must be taken up before the growth for the text to arrive here.
    EXPECT_STREQ(a.arr->rowsTable[3].values[3000].str, "e");
    ScriptValue_Free(&a);
    ScriptValue_Free(&s);
}

// ---- a value written onto itself ----

TEST_F(ScriptValueTest, AssigningAStringToItselfKeepsIt) {
    ScriptValue v = Str("same");
    char* text = v.str;
    // Releasing the destination before taking a hold on the source would free the very text that
    // is being assigned. The same order matters for the two calls that follow.
    ScriptValue_Assign(&v, &v);
    EXPECT_EQ(v.str, text);
    EXPECT_STREQ(v.str, "same");
    ScriptValue_DeepCopy(&v, &v);
    EXPECT_STREQ(v.str, "same");
    ScriptValue_AssignIndexed(&v, &v, NoArrayIndex);
    EXPECT_EQ(v.kind, VALUE_STRING);
    EXPECT_STREQ(v.str, "same");
    ScriptValue_Free(&v);
}

TEST_F(ScriptValueTest, AStringWrittenIntoItsOwnElementBecomesTheElement) {
    ScriptValue a = Str("x");
    // Turning a into an array releases its string, and that string is also the source. It has to
    // be held across the conversion to end up in element 0.
    ScriptValue_AssignIndexed(&a, &a, 0);  // a[0] := a
    ASSERT_EQ(a.kind, VALUE_ARRAY);
    ASSERT_EQ(a.arr->rowsTable[0].length, 1);
    EXPECT_EQ(a.arr->rowsTable[0].values[0].kind, VALUE_STRING);
    EXPECT_STREQ(a.arr->rowsTable[0].values[0].str, "x");
    ScriptValue_Free(&a);
}

TEST_F(ScriptValueTest, AnArrayWrittenIntoItselfHoldsItsFormerSelf) {
    ScriptValue a = Undefined();
    Put(&a, 0, 1);
    Put(&a, 1, 2);
    ScriptArray* array = a.arr;
    // Storing the array in its own element would form a cycle that reference counting cannot free.
    // The element gets a copy of the array as it was before the write, { 1,2 }, which gives the
    // text checked below.
    ScriptValue_AssignIndexed(&a, &a, 1);  // a[1] := a
    EXPECT_EQ(a.arr, array);               // the owner writes in place
    EXPECT_EQ(array->refcount, 1);         // and no cycle holds it
    const ScriptValue& inner = array->rowsTable[0].values[1];
    ASSERT_EQ(inner.kind, VALUE_ARRAY);
    EXPECT_NE(inner.arr, array);
    EXPECT_EQ(TextOf(a), "{ 1,{ 1,2 } }");
    ScriptValue_Free(&a);
}

TEST_F(ScriptValueTest, AnElementCopiedIntoAGrowingRowSurvivesTheMove) {
    ScriptValue a = Undefined(), s = Str("first");
    ScriptValue_AssignIndexed(&a, &s, 0);
    // From here the element is the sole holder of the text, so losing it during the move could not
    // be hidden by s.
    ScriptValue_Free(&s);
    // a[5000] := a[0]: the row is reallocated by the growth the write needs.
    ScriptValue_AssignIndexed(&a, &a.arr->rowsTable[0].values[0], 5000);
    EXPECT_STREQ(a.arr->rowsTable[0].values[5000].str, "first");
    EXPECT_STREQ(a.arr->rowsTable[0].values[0].str, "first");
    // a := a[0]: the array that holds the source goes away.
    ScriptValue_AssignIndexed(&a, &a.arr->rowsTable[0].values[0], NoArrayIndex);
    // Replacing a releases the array together with the element that is the source, so the text
    // must have gained a hold before that release.
    ASSERT_EQ(a.kind, VALUE_STRING);
    EXPECT_STREQ(a.str, "first");
    ScriptValue_Free(&a);
}

// ---- assignment and deep copy ----

TEST_F(ScriptValueTest, AssignmentCopiesByKind) {
    ScriptValue arr = Undefined();
    Put(&arr, 0, 1);
    // The table holds a bitwise copy of arr that takes no hold, so the array is freed through arr
    // alone. Only the text in sources[1] belongs to the table and is freed at the end.
    ScriptValue sources[] = {Real(2.5), Str("text"), arr, Int64(-5000000000LL), Int32(-7), Undefined()};
    ScriptValue ptr = Undefined();
    ptr.ptr = &sources[0];
    ptr.kind = VALUE_PTR;
    ScriptValue flagged = Real(12);
    // The flag shares the kind field with the kind itself. Assignment must carry both over, so the
    // result is compared with the flag included.
    flagged.kind |= KIND_FLAG_MAP;
    for (const ScriptValue& src : sources) {
        ScriptValue dest = Str("previous");
        dest.reserved = 0xABCD1234;
        ScriptValue_Assign(&dest, &src);
        EXPECT_EQ(dest.kind, src.kind);
        EXPECT_EQ(dest.reserved, 0xABCD1234u);  // never touched
        // An array does not compare equal even to itself, so that kind is left out here and
        // checked by pointer and count after the loop.
        EXPECT_TRUE(src.kind == VALUE_ARRAY || ScriptValue_Equals(&dest, &src)) << src.kind;
        if (src.kind == VALUE_STRING) {
            EXPECT_EQ(dest.str, src.str);  // the text shared, not copied
            EXPECT_TRUE(MemoryManager::IsShared(src.str));
        }
        if (src.kind == VALUE_INT32) {
            // The destination held a text pointer before, so its upper half could keep old bits.
            // For -7 the upper half must be 0, not the -1 that sign extension would give.
            EXPECT_EQ(dest.i64 >> 32, 0);  // the rest of the payload is clear
        }
        if (src.kind == VALUE_UNDEFINED) {
            EXPECT_EQ(dest.ptr, nullptr);
        }
        ScriptValue_Free(&dest);
    }
    ScriptValue dest = Undefined();
    ScriptValue_Assign(&dest, &arr);
    EXPECT_EQ(dest.arr, arr.arr);
    EXPECT_EQ(arr.arr->refcount, 2);
    ScriptValue_Free(&dest);
    ScriptValue_Assign(&dest, &ptr);
    EXPECT_EQ(dest.ptr, &sources[0]);
    ScriptValue_Assign(&dest, &flagged);
    EXPECT_EQ(dest.kind, VALUE_REAL | KIND_FLAG_MAP);
    EXPECT_EQ(dest.real, 12);
    ScriptValue nullText = Str(nullptr);
    ScriptValue_Assign(&dest, &nullText);
    EXPECT_EQ(dest.kind, VALUE_STRING);
    EXPECT_EQ(dest.str, nullptr);
    ScriptValue_Free(&sources[1]);
    ScriptValue_Free(&arr);
}

TEST_F(ScriptValueTest, DeepCopyReusesOnlyAStringDestinationsBlock) {
    ScriptValue src = Str("hello");
    // A destination string with room: the same block receives the text.
    ScriptValue roomy = Undefined();
    // Room for 32 bytes, while "hello" needs 6 with its terminator, so the text fits and the block
    // is kept.
    roomy.str = static_cast<char*>(MemMgr_Alloc(32));
    roomy.kind = VALUE_STRING;
    char* block = roomy.str;
    ScriptValue_DeepCopy(&roomy, &src);
    EXPECT_EQ(roomy.str, block);
    EXPECT_STREQ(roomy.str, "hello");
    // Too small: a new block.
    ScriptValue tight = Str("hi");
    char* small = tight.str;
    ScriptValue_DeepCopy(&tight, &src);
    EXPECT_NE(tight.str, small);
    EXPECT_STREQ(tight.str, "hello");
    // A real whose payload bits happen to address a managed block is not text.
    char* foreign = static_cast<char*>(MemMgr_Alloc(64));
    std::memset(foreign, 'z', 63);
    ScriptValue notText = Undefined();
    notText.ptr = foreign;
    notText.kind = VALUE_REAL;
    // The block is large enough to be reused, so the kind must decide and not the payload bits.
    // Judging by the address alone would overwrite memory that the real does not own.
    ScriptValue_DeepCopy(&notText, &src);
    EXPECT_NE(notText.str, foreign);
    EXPECT_STREQ(notText.str, "hello");
    EXPECT_EQ(foreign[0], 'z');
    MemMgr_Free(foreign);
    // A null source text leaves the destination null.
    ScriptValue none = Str(nullptr);
    // The block that was reused above is released here, and the value stays a string with a null
    // text.
    ScriptValue_DeepCopy(&roomy, &none);
    EXPECT_EQ(roomy.kind, VALUE_STRING);
    EXPECT_EQ(roomy.str, nullptr);
    ScriptValue_Free(&roomy);
    ScriptValue_Free(&tight);
    ScriptValue_Free(&notText);
    ScriptValue_Free(&src);
}

TEST_F(ScriptValueTest, DeepCopyGivesTheDestinationItsOwnArray) {
    ScriptValue a = Undefined(), s = Str("t");
    ScriptValue_AssignIndexed(&a, &s, Index(1, 1));
    ScriptValue d = Str("old");
    // Even an array with a single holder is cloned. Unlike a direct clone, a deep copy into
    // another value leaves the source's count alone.
    ScriptValue_DeepCopy(&d, &a);
    ASSERT_EQ(d.kind, VALUE_ARRAY);
    EXPECT_NE(d.arr, a.arr);
    EXPECT_EQ(d.arr->owner, &d);
    EXPECT_EQ(a.arr->refcount, 1);  // the source is untouched
    EXPECT_EQ(a.arr->owner, &a);
    EXPECT_EQ(d.arr->rowsTable[1].values[1].str, a.arr->rowsTable[1].values[1].str);  // texts shared
    Put(&d, 0, 5);
    EXPECT_EQ(a.arr->rowsTable[0].length, 0);

    // Deep-copying a shared array onto itself gives it its own copy.
    ScriptValue b = Undefined();
    ScriptValue_AssignIndexed(&b, &a, NoArrayIndex);
    ScriptArray* shared = a.arr;
    // Source and destination are the same value and the array has two holders. b leaves with its
    // own copy, and the count of the shared array drops from 2 to 1.
    ScriptValue_DeepCopy(&b, &b);
    EXPECT_NE(b.arr, shared);
    EXPECT_EQ(b.arr->owner, &b);
    EXPECT_EQ(shared->refcount, 1);
    ScriptValue_Free(&a);
    ScriptValue_Free(&b);
    ScriptValue_Free(&d);
    ScriptValue_Free(&s);
}

// ---- text form ----

TEST_F(ScriptValueTest, TextForms) {
    ScriptValue ptr = Undefined();
    // An arbitrary address that is printed but not followed, so nothing has to exist there.
    ptr.ptr = reinterpret_cast<void*>(0x1234);
    ptr.kind = VALUE_PTR;
    ScriptValue vec = Undefined();
    vec.kind = VALUE_VEC;
    ScriptValue flagged = Real(4);
    flagged.kind |= KIND_FLAG_LIST;
    char pointerText[32];
    // The look of %p differs between C libraries, so the expected text is made with the same
    // format instead of being written out.
    std::snprintf(pointerText, sizeof pointerText, "%p", ptr.ptr);
    // A whole real prints as an integer, which also drops the sign of -0.0; others get two
    // decimals. 1e19 is whole but beyond the largest signed 64-bit integer, about 9.22e18, so it
    // takes the decimal form. Flags on the kind do not change the text.
    struct Case {
        ScriptValue value;
        std::string text;
    } cases[] = {
        {Real(0.5), "0.50"},
        {Real(3.0), "3"},
        {Real(-0.0), "0"},
        {Real(-2.125), "-2.12"},  // %.2f, ties to even on the binary value
        {Real(1e15), "1000000000000000"},
        {Real(1e19), "10000000000000000000.00"},  // beyond a 64-bit integer
        {Real(std::nan("")), "NaN"},
        {Real(std::numeric_limits<double>::infinity()), "inf"},
        {flagged, "4"},
        {Int64(-9000000000LL), "-9000000000"},
        {Int32(-12), "-12"},
        {Undefined(), "undefined"},
        {vec, ""},
        {ptr, pointerText},
    };
    for (const Case& c : cases) EXPECT_EQ(TextOf(c.value), c.text) << c.text;

    ScriptValue s = Str("words"), none = Str(nullptr);
    EXPECT_EQ(TextOf(s), "words");
    EXPECT_EQ(TextOf(none), "");

    // Rows (1, 2) and (3): no separator between rows.
    ScriptValue a = Undefined(), inner = Undefined(), empty = Undefined();
    Put(&a, Index(0, 0), 1);
    Put(&a, Index(0, 1), 2);
    Put(&a, Index(1, 0), 3);
    // Commas stand between the elements of a row and not between rows: "1,2" followed directly by
    // "3" reads as 1,23.
    EXPECT_EQ(TextOf(a), "{ 1,23 }");
    Put(&inner, 0, 0.25);
    ScriptValue_AssignIndexed(&inner, &s, 1);
    ScriptValue_AssignIndexed(&a, &inner, Index(1, 1));
    EXPECT_EQ(TextOf(a), "{ 1,23,{ 0.25,words } }");
    empty.kind = VALUE_ARRAY;
    empty.arr = nullptr;
    EXPECT_EQ(TextOf(empty), "{  }");
    ScriptValue_Free(&a);
    ScriptValue_Free(&inner);
    ScriptValue_Free(&s);
    ScriptValue_Free(&none);
}

TEST_F(ScriptValueTest, TextBufferDoublesOrTakesWhatIsNeeded) {
    TextBuffer buffer;
    TextBuffer_Init(&buffer, 4);
    TextBuffer_Append(&buffer, "abc");  // exactly fills: 3 + 1
    EXPECT_EQ(buffer.capacity, 4u);
    // Four characters and the terminator need 5 bytes, more than the 4 there are. Doubling to 8 is
    // enough, so the doubled size wins over the exact need.
    TextBuffer_Append(&buffer, "d");  // doubles
    EXPECT_EQ(buffer.capacity, 8u);
    EXPECT_STREQ(buffer.start, "abcd");
    EXPECT_EQ(buffer.cursor, buffer.start + 4);
    TextBuffer_Append(&buffer, "0123456789012345678");  // 4 + 19 + 1 = 24 > 16: needed + 1
    EXPECT_EQ(buffer.capacity, 25u);
    EXPECT_GE(MemoryManager::BlockSize(buffer.start), 25u);
    EXPECT_STREQ(buffer.start, "abcd0123456789012345678");
    // The cursor rests on the terminator, so the next append overwrites it. After 4 + 19
    // characters it stands at offset 23, and an empty append leaves it there.
    EXPECT_EQ(*buffer.cursor, 0);
    TextBuffer_Append(&buffer, "");
    EXPECT_EQ(buffer.cursor, buffer.start + 23);
    TextBuffer_Free(&buffer);
    EXPECT_EQ(buffer.start, nullptr);
}

// ---- equality ----

TEST_F(ScriptValueTest, Equality) {
    // Owning values; the table holds bitwise copies of them.
    ScriptValue a = Str("same"), b = Str("same"), c = Str("other"), n1 = Str(nullptr), n2 = Str(nullptr);
    ScriptValue arr = Undefined();
    Put(&arr, 0, 1);
    ScriptValue vec = Undefined(), mat = Undefined();
    vec.kind = VALUE_VEC;
    mat.kind = VALUE_MATRIX;
    ScriptValue p1 = Undefined(), p2 = Undefined();
    // The two pointers lead to values with equal texts, so the expected inequality shows that
    // addresses are compared and not what they point to.
    p1.ptr = &a;
    p2.ptr = &b;
    p1.kind = p2.kind = VALUE_PTR;
    ScriptValue mapped = Real(3);
    mapped.kind |= KIND_FLAG_MAP;
    // Kinds must match before payloads are compared, so real 3 differs from int32 3. 0.1 + 0.2 is
    // about 5.6e-17 away from 0.3, well inside 1e-10, while 1.0 + 1e-10 rounds to a double about
    // 1.00000008e-10 above 1 and falls just outside. The two int64 halves agree in the upper half
    // and differ in the lower.
    struct Case {
        const char* name;
        ScriptValue left, right;
        bool equal;
    } cases[] = {
        {"equal texts at two addresses", a, b, true},
        {"different texts", a, c, false},
        {"both null texts", n1, n2, true},
        {"one null text", a, n1, false},
        {"same array twice", arr, arr, false},
        {"0.1 + 0.2 and 0.3", Real(0.1 + 0.2), Real(0.3), true},
        {"within epsilon", Real(0.3), Real(0.3 + 0.99e-10), true},
        {"just over epsilon", Real(1.0 + 1e-10), Real(1.0), false},
        {"NaN", Real(std::nan("")), Real(std::nan("")), false},
        {"undefined", Undefined(), Undefined(), true},
        {"a reserved kind", vec, vec, true},
        {"two reserved kinds", vec, mat, false},
        {"int64 halves", Int64(0x100000002LL), Int64(0x100000001LL), false},
        {"int64", Int64(-3), Int64(-3), true},
        {"int32", Int32(5), Int32(5), true},
        {"pointers", p1, p2, false},
        {"real against int32", Real(3), Int32(3), false},
        {"flags are masked", mapped, Real(3), true},
    };
    for (const Case& k : cases) EXPECT_EQ(ScriptValue_Equals(&k.left, &k.right), k.equal) << k.name;

    // The epsilon is read at each comparison, so widening it makes a difference of 0.25 count as
    // equal.
    MathEpsilon = 0.5;
    ScriptValue one = Real(1.0), oneAndAQuarter = Real(1.25);
    EXPECT_TRUE(ScriptValue_Equals(&one, &oneAndAQuarter));
    for (ScriptValue* v : {&a, &b, &c, &n1, &n2, &arr}) ScriptValue_Free(v);
}

}  // namespace

// ---- arrays that hold themselves ----

namespace {

// a[0] holds b's array and b[0] holds a's: each array holds itself through the other.
void MakeCycle(ScriptValue* a, ScriptValue* b) {
    Put(a, 0, 1);
    Put(b, 0, 2);
    ScriptValue_AssignIndexed(a, b, Index(0, 1));
    // b's array has two holders by now, b and element 1 of a, but b owns it and writes in place. A
    // copy at this point would leave a with the old array and close no cycle.
    ScriptValue_AssignIndexed(b, a, Index(0, 1));
}

void BreakCycle(ScriptValue* a, ScriptValue* b) {
    // Overwriting the element drops b's hold on a's array. Without this step each array would keep
    // the other at a count of 1 after both values are freed, and TearDown would report the blocks.
    Put(b, Index(0, 1), 0);
    ScriptValue_Free(a);
    ScriptValue_Free(b);
}

// ---- shared texts ----

// A value's text changed or dropped leaves every other value that shares it as it was.
TEST_F(ScriptValueTest, ValuesSharingATextBehaveAsCopies) {
    ScriptValue a = Str("shared text");
    ScriptValue b = Undefined(), c = Undefined(), arr = Undefined();
    ScriptValue_Assign(&b, &a);
    ScriptValue_AssignIndexed(&arr, &a, Index(1, 2));
    ScriptValue_SetElement(&arr, &b, Index(0, 0));
    // One block now has four holders: a, b and two elements of arr. The steps below take them away
    // one at a time.
    ASSERT_EQ(b.str, a.str);
    EXPECT_EQ(arr.arr->rowsTable[1].values[2].str, a.str);

    // Each way a holder lets go or takes something else.
    ScriptValue other = Str("other");
    ScriptValue_Assign(&a, &other);                         // assignment over it
    EXPECT_STREQ(b.str, "shared text");
    // "other" would fit into b's block, but two elements of arr still read that block. Writing in
    // place would change them, so the deep copy has to take a different block.
    ScriptValue_DeepCopy(&b, &other);                       // a deep copy onto it
    EXPECT_STREQ(b.str, "other");
    EXPECT_STREQ(arr.arr->rowsTable[0].values[0].str, "shared text");
    ScriptValue_GetElement(&c, &arr, Index(1, 2));
    ScriptValue_Free(&arr);                                 // the array with two holds goes
    EXPECT_STREQ(c.str, "shared text");                     // the text outlives where it came from
    // The array gave up both of its holds, which leaves c as the last holder.
    EXPECT_FALSE(MemoryManager::IsShared(c.str));

    // A deep copy never writes into a block another value reads.
    ScriptValue d = Undefined();
    ScriptValue_Assign(&d, &c);
    ScriptValue shortText = Str("x");
    ScriptValue_DeepCopy(&c, &shortText);
    EXPECT_STREQ(c.str, "x");
    EXPECT_STREQ(d.str, "shared text");

    // The stored form and the text form read a shared text as any other.
    ScriptValue e = Undefined();
    ScriptValue_Assign(&e, &d);
    EXPECT_EQ(TextOf(e), "shared text");
    EXPECT_TRUE(ScriptValue_Equals(&d, &e));
    for (ScriptValue* v : {&a, &b, &c, &d, &e, &other, &shortText}) ScriptValue_Free(v);
}

// A text made on one thread and shared there may be handed whole to another
// thread, which copies and drops its values while the first waits; each side
// keeps what it holds.
TEST_F(ScriptValueTest, SharedTextsHandedToAnotherThread) {
    ScriptValue kept = Str("made here");
    ScriptValue handed = Undefined();
    ScriptValue_Assign(&handed, &kept);
    ScriptValue fromThread = Undefined();
    // The first thread does nothing but wait in join, so the two do not touch the values at the
    // same time. What is checked is that holds on a block made by one thread can be taken and
    // dropped by another.
    std::thread worker([&] {
        ScriptValue copies[8];
        for (ScriptValue& v : copies) {
            // The array starts uninitialized, and an assignment releases what its destination
            // held, so each element must be a valid value first.
            v = Undefined();
            ScriptValue_Assign(&v, &handed);
        }
        // With kept, handed and eight copies there are ten holds. Dropping this one leaves nine,
        // and the eight releases below leave kept alone, which the check after join confirms.
        ScriptValue_Free(&handed);
        ScriptValue made = Str("made there");
        ScriptValue_Assign(&fromThread, &made);
        // fromThread has its own hold by now, so the text outlives both this value and the worker
        // thread that made it.
        ScriptValue_Free(&made);
        for (ScriptValue& v : copies) {
            EXPECT_STREQ(v.str, "made here");
            ScriptValue_Free(&v);
        }
    });
    worker.join();
    EXPECT_STREQ(kept.str, "made here");
    EXPECT_FALSE(MemoryManager::IsShared(kept.str));
    EXPECT_STREQ(fromThread.str, "made there");
    ScriptValue again = Undefined();
    ScriptValue_Assign(&again, &fromThread);
    ScriptValue_Free(&fromThread);
    EXPECT_STREQ(again.str, "made there");
    ScriptValue_Free(&again);
    ScriptValue_Free(&kept);
}

// A text that is not a block of its own (or one with every hold taken) is copied.
TEST_F(ScriptValueTest, ATextThatCannotBeSharedIsCopied) {
    static char fixed[] = "fixed";
    ScriptValue borrowed = Undefined();
    // A static array is not a block from the memory manager, so it has no count to raise. borrowed
    // is deliberately not freed, because it does not own this text.
    borrowed.str = fixed;
    borrowed.kind = VALUE_STRING;
    ScriptValue copy = Undefined();
    ScriptValue_Assign(&copy, &borrowed);
    EXPECT_NE(copy.str, fixed);
    EXPECT_STREQ(copy.str, "fixed");
    ScriptValue_Free(&copy);
    ScriptValue none = Str(nullptr);
    ScriptValue_Assign(&copy, &none);
    EXPECT_EQ(copy.kind, VALUE_STRING);
    EXPECT_EQ(copy.str, nullptr);
}

}  // namespace

TEST_F(ScriptValueTest, TextOfAnArrayHoldingItselfEnds) {
    ScriptValue a = Undefined(), b = Undefined();
    MakeCycle(&a, &b);
    ASSERT_EQ(a.arr->rowsTable[0].values[1].arr, b.arr);
    ASSERT_EQ(b.arr->rowsTable[0].values[1].arr, a.arr);
    // The third level is a's array again, which is still being written out, so it is cut short as
    // { ... } instead of being followed forever.
    EXPECT_EQ(TextOf(a), "{ 1,{ 2,{ ... } } }");
    BreakCycle(&a, &b);
}

TEST_F(ScriptValueTest, ReleasingDeeplyNestedArraysTakesNoMachineStack) {
    ScriptValue v = Undefined();
    for (int i = 0; i < 300000; ++i) {
        ScriptValue w = Undefined();
        // Each round wraps the previous value in a new one-element array. Freeing v afterwards
        // leaves the element as the sole holder, so every level has a count of 1.
        ScriptValue_SetElement(&w, &v, 0);
        ScriptValue_Free(&v);
        // Moves the array from w to v bit by bit without touching the count, so w must not be
        // freed. The owner still names w, which ends with this round, and is therefore pointed at
        // v.
        v.i64 = w.i64;
        v.kind = w.kind;
        v.arr->owner = &v;
    }
    EXPECT_EQ(v.arr->refcount, 1);
    // A release that called itself for each level would need 300000 nested calls here and could
    // exhaust the stack.
    ScriptValue_Free(&v);  // the TearDown counts every block back
}
