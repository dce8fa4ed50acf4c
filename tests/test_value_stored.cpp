// The stored form of values (saved games): exact bytes, round trips and the
// refusal of damaged data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "tests/ByteHelpers.h"
#include "tests/ValueHelpers.h"

namespace {

// Serialises into a buffer that starts at one byte and has to grow. The result ends at the
// buffer's position, not at its size, so spare room left by growing is not compared.
Bytes Stored(const ScriptValue& v) {
    Buffer_Standard buffer(1, eBuffer_Grow, 1);
    ScriptValue_Serialise(&v, &buffer);
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetPosition());
}

// Every test here runs under a leak check: the block count taken before the body must be reached
// again after it. A test therefore has to free each value that owns storage, and a load that fails
// must not leave half-built strings or arrays behind.
class StoredValue : public ::testing::Test {
protected:
    void SetUp() override { blocks_ = MemoryManager::TotalBlocks(); }
    void TearDown() override { EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked"; }

    // Loads bytes through a fixed buffer over them.
    bool Load(const Bytes& bytes, ScriptValue* v, const char** error) {
        // The buffer works directly on the vector's memory, which stays the vector's. The
        // const_cast is there because the constructor takes a mutable pointer, and loading only
        // reads.
        Buffer_Standard buffer(const_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), eBuffer_Fixed, 1,
                               false);
        return ScriptValue_Deserialise(v, &buffer, error);
    }

    int64_t blocks_ = 0;
};

// Each value is a four-byte kind word, low byte first, followed by a payload that depends on the
// kind. The flags travel in the top bits of that word: 0x80000000 for map, and 0xC0000000 when
// list is set too. A null string is written as the one-character text "\x04", which keeps it
// distinct from an empty one.
TEST_F(StoredValue, ExactBytesOfEveryKind) {
    int marker = 0;
    struct Case {
        const char* name;
        ScriptValue value;
        Bytes bytes;
    } cases[] = {
        {"real", Real(1.5), Bytes() << 0u << 1.5},
        {"real with map flag", Of(VALUE_REAL | KIND_FLAG_MAP, 0), Bytes() << 0x80000000u << 0.0},
        {"real with both flags", Of(VALUE_REAL | KIND_FLAG_MAP | KIND_FLAG_LIST, 0),
         Bytes() << 0xC0000000u << 0.0},
        {"string", Str("ab"), Bytes() << 1u << "ab"},
        {"empty string", Str(""), Bytes() << 1u << ""},
        {"null string", Str(nullptr), Bytes() << 1u << "\x04"},
        {"array without storage", Of(VALUE_ARRAY, 0), Bytes() << 2u << 0u},
        {"int64", Of(VALUE_INT64, 0x0102030405060708LL),
         Bytes{3, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"int32", Of(VALUE_INT32, 0), Bytes() << 4u << 0xFFFFFFFEu},
        {"undefined", Undefined(), Bytes() << 5u},
        {"pointer", Of(VALUE_PTR, 0), Bytes() << 6u},
        {"vector", Of(VALUE_VEC, 0), Bytes() << 7u},
        {"matrix", Of(VALUE_MATRIX, 0), Bytes() << 8u},
    };
    cases[0].value.reserved = 0x55555555;  // the reserved word is never stored
    // Of() fills the 64-bit payload, so the narrower members are set afterwards. The numbers are
    // positions in the table above: 8 is int32 and 10 is pointer. Inserting a case before them
    // means renumbering these lines.
    cases[8].value.i32 = -2;
    // A non-null pointer shows that the address is left out: the expected bytes hold the kind word
    // alone.
    cases[10].value.ptr = &marker;
    for (Case& c : cases) {
        EXPECT_EQ(Stored(c.value), c.bytes) << c.name;
        ScriptValue_Free(&c.value);
    }
}

TEST_F(StoredValue, ExactBytesOfANestedArray) {
    // { {1, "x"}, {}, {{2}} } with a string and a nested array.
    ScriptValue a = Undefined(), inner = Undefined(), x = Str("x"), one = Real(1), two = Real(2);
    // The index is row * ArrayColumns + column. The first write turns the undefined value into an
    // array.
    ScriptValue_AssignIndexed(&a, &one, 0);
    ScriptValue_AssignIndexed(&a, &x, 1);
    ScriptValue_AssignIndexed(&inner, &two, 0);
    // Index 2 * ArrayColumns is row 2, column 0. Row 1 is never written, yet it has to exist with
    // length 0, and its length word is still stored.
    ScriptValue_AssignIndexed(&a, &inner, 2 * ArrayColumns);
    Bytes expected = Bytes() << 2u << 3u                 // kind, rows
                             << 2u << 0u << 1.0 << 1u << "x"  // row 0: length 2, real 1, "x"
                             << 0u                        // row 1: empty
                             << 1u << 2u << 1u << 1u << 0u << 2.0;  // row 2: { {2} }
    EXPECT_EQ(Stored(a), expected);
    ScriptValue_Free(&a);
    ScriptValue_Free(&inner);
    ScriptValue_Free(&x);
}

TEST_F(StoredValue, RoundTripKeepsEveryPayload) {
    int marker = 0;
    ScriptValue arr = Undefined(), inner = Undefined(), s = Str("deep"), big = Of(VALUE_INT64, -0x7000000000000001LL);
    // Row 1, column 3: row 0 stays empty and row 1 gets length 4, with three filler elements
    // before the string.
    ScriptValue_AssignIndexed(&inner, &s, ArrayColumns + 3);
    // Writing column 1 first leaves column 0 as a filler, which the checks below expect to be a
    // real.
    ScriptValue_AssignIndexed(&arr, &inner, 1);
    ScriptValue_AssignIndexed(&arr, &big, 2 * ArrayColumns);
    ScriptValue values[] = {Real(-0.0),
                            Real(std::nan("")),
                            Of(VALUE_REAL | KIND_FLAG_LIST, 0),
                            Str("text"),
                            Str(nullptr),
                            Of(VALUE_INT64, INT64_MIN),
                            Of(VALUE_INT32, 0),
                            Of(VALUE_PTR, 0),
                            Undefined(),
                            Of(VALUE_MATRIX, 0),
                            arr};
    // Positions in the list above again: 2 is the flagged real, 6 the int32 and 7 the pointer.
    values[2].real = 17;
    values[6].i32 = INT32_MIN;
    values[7].ptr = &marker;

    // All of them one after another in one buffer, read back in order.
    Buffer_Standard buffer(8, eBuffer_Grow, 1);
    for (const ScriptValue& v : values) ScriptValue_Serialise(&v, &buffer);
    // Remembered so that the last check can show that reading consumed exactly the bytes written.
    // A value that read too much or too little would also derail the ones after it.
    int32_t end = buffer.GetPosition();
    buffer.Seek(0, 0);
    for (const ScriptValue& v : values) {
        SCOPED_TRACE(v.kind);
        // The target starts out owning a string, so loading must release the old content, or the
        // leak check fails.
        ScriptValue back = Str("replaced");
        const char* error = "unset";
        ASSERT_TRUE(ScriptValue_Deserialise(&back, &buffer, &error));
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(back.kind, v.kind);
        switch (v.kind & KIND_MASK) {
            case VALUE_REAL:
            // Compared bit by bit through the shared payload, because NaN is not equal to itself
            // and -0.0 equals 0.0 in an ordinary comparison.
            case VALUE_INT64: EXPECT_EQ(std::memcmp(&back.i64, &v.i64, 8), 0); break;
            case VALUE_STRING:
                if (v.str) {
                    EXPECT_STREQ(back.str, v.str);
                } else {
                    EXPECT_EQ(back.str, nullptr);
                }
                break;
            case VALUE_INT32: EXPECT_EQ(back.i32, v.i32); break;
            case VALUE_ARRAY: {
                ScriptArray* a = back.arr;
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->refcount, 1);
                // The owner must be the value that now holds the array, here the local and below
                // the element inside the row, not the value that was serialised.
                EXPECT_EQ(a->owner, &back);
                ASSERT_EQ(a->rows, 3);
                ASSERT_EQ(a->rowsTable[0].length, 2);
                EXPECT_EQ(a->rowsTable[0].values[0].kind, VALUE_REAL);
                const ScriptValue& nested = a->rowsTable[0].values[1];
                ASSERT_EQ(nested.kind, VALUE_ARRAY);
                EXPECT_NE(nested.arr, inner.arr);
                EXPECT_EQ(nested.arr->owner, &nested);
                ASSERT_EQ(nested.arr->rows, 2);
                EXPECT_EQ(nested.arr->rowsTable[0].length, 0);
                ASSERT_EQ(nested.arr->rowsTable[1].length, 4);
                EXPECT_STREQ(nested.arr->rowsTable[1].values[3].str, "deep");
                EXPECT_EQ(a->rowsTable[1].length, 0);
                ASSERT_EQ(a->rowsTable[2].length, 1);
                EXPECT_EQ(a->rowsTable[2].values[0].i64, big.i64);
                break;
            }
            default: EXPECT_EQ(back.ptr, nullptr); break;  // a pointer reads back null
        }
        ScriptValue_Free(&back);
    }
    EXPECT_EQ(buffer.GetPosition(), end);
    // This also frees arr, whose storage is held by the last entry of the list. Freeing arr
    // separately would release it twice.
    for (ScriptValue& v : values) ScriptValue_Free(&v);
    ScriptValue_Free(&inner);
    ScriptValue_Free(&s);
}

TEST_F(StoredValue, DamagedDataIsRefused) {
    const char* end = "stored value: unexpected end of data";
    const char* kind = "stored value: kind out of range";
    const char* rows = "stored value: row count out of range";
    const char* length = "stored value: row length out of range";
    // With 32000 columns to a row, row 67109 would start at index 2147488000, above the 32-bit
    // maximum of 2147483647, so 67110 rows are one too many. Four bytes per row are supplied so
    // that a lack of data cannot be the reason for the refusal.
    Bytes manyRows = Bytes() << 2u << 67110u;
    manyRows.resize(manyRows.size() + 67110 * 4 + 64);  // room for every row, still too many rows
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"nothing", Bytes(), end},
        {"half a kind word", Bytes{0, 0}, end},
        {"kind 9", Bytes() << 9u, kind},
        {"kind 0xFFFFFF", Bytes() << 0x00FFFFFFu << 1.0, kind},
        {"real cut short", Bytes{0, 0, 0, 0, 1, 2, 3}, end},
        {"int64 cut short", Bytes{3, 0, 0, 0, 1}, end},
        {"int32 without payload", Bytes() << 4u, end},
        {"text without its zero", Bytes{1, 0, 0, 0, 'a', 'b'}, end},
        {"text missing", Bytes() << 1u, end},
        {"negative row count", Bytes() << 2u << 0xFFFFFFFFu, rows},
        {"row count beyond the data", Bytes() << 2u << 0x7FFFFFFFu << 0u, rows},
        {"row count beyond a 32-bit index", manyRows, rows},
        {"rows but no lengths", Bytes() << 2u << 1u, rows},
        {"negative row length", Bytes() << 2u << 1u << 0xFFFFFFFFu, length},
        {"row longer than 32000", [] {
             // Even the smallest element takes a four-byte kind word. Supplying 32001 of them
             // means that only the column limit can refuse this row.
             Bytes b = Bytes() << 2u << 1u << 32001u;
             b.resize(b.size() + 32001 * 4);
             return b;
         }(),
         length},
        {"row length beyond the data", Bytes() << 2u << 1u << 1000u << 0u << 0u, length},
        {"element cut short", Bytes() << 2u << 1u << 2u << 1u << "kept" << 0u << 1u, end},
        {"bad kind in a nested element", Bytes() << 2u << 1u << 1u << 2u << 1u << 2u << 1u << "a" << 12u, kind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a string shows that a refused load still drops the old value and leaves
        // undefined with a null payload. That is why nothing is freed in this loop. In "element
        // cut short" the string "kept" has already been loaded when the data ends, so it must be
        // released as well.
        ScriptValue v = Str("previous");
        const char* error = nullptr;
        EXPECT_FALSE(Load(c.bytes, &v, &error));
        EXPECT_STREQ(error, c.error);
        EXPECT_EQ(v.kind, VALUE_UNDEFINED);
        EXPECT_EQ(v.ptr, nullptr);
    }
    // No error text asked for.
    ScriptValue v = Undefined();
    EXPECT_FALSE(Load(Bytes() << 9u, &v, nullptr));
}

TEST_F(StoredValue, RowsUpToWhatAnIndexAddressesAreAccepted) {
    // The last of 67109 rows has index 67108 and starts at 2147456000, which still fits in 32
    // bits. One row more is the refused case in the test above.
    Bytes bytes = Bytes() << 2u << 67109u;
    bytes.resize(bytes.size() + 67109 * 4);  // every row empty
    ScriptValue v = Undefined();
    const char* error = nullptr;
    ASSERT_TRUE(Load(bytes, &v, &error)) << error;
    EXPECT_EQ(v.arr->rows, 67109);
    ScriptValue_Free(&v);
}

// Each wrapper is three words: array kind, one row, length one. Nested(3) is 2 1 1, 2 1 1, 2 0,
// which makes 32 bytes.
Bytes Nested(int levels) {
    // levels arrays, each the single element of the one around it, the innermost empty.
    Bytes bytes;
    for (int i = 1; i < levels; ++i) bytes << 2u << 1u << 1u;
    bytes << 2u << 0u;
    return bytes;
}

// Follows the first element of row 0 downwards and counts arrays, including an empty innermost
// one, so loading Nested(3) gives 3. An array that has rows must have an element in row 0, because
// that element is read without checking the row's length.
int Depth(const ScriptValue& v) {
    int depth = 0;
    const ScriptValue* at = &v;
    while ((at->kind & KIND_MASK) == VALUE_ARRAY && at->arr) {
        ++depth;
        if (at->arr->rows == 0) break;
        at = &at->arr->rowsTable[0].values[0];
    }
    return depth;
}

TEST_F(StoredValue, NestingIsLimited) {
    ScriptValue v = Undefined();
    const char* error = nullptr;
    // The outermost array does not count towards the limit: MaxNesting arrays may sit inside it,
    // and one more is refused.
    ASSERT_TRUE(Load(Nested(ScriptValue_MaxNesting + 1), &v, &error)) << error;
    EXPECT_EQ(Depth(v), ScriptValue_MaxNesting + 1);
    ScriptValue_Free(&v);

    EXPECT_FALSE(Load(Nested(ScriptValue_MaxNesting + 2), &v, &error));
    EXPECT_STREQ(error, "stored value: nesting too deep");
    EXPECT_EQ(v.kind, VALUE_UNDEFINED);
    // A depth this large must end in the same refusal instead of recursion that follows the data
    // down.
    EXPECT_FALSE(Load(Nested(100000), &v, &error));

    // Deeper arrays are stored without rows, so that what is written always loads.
    ScriptValue deep = Undefined();
    for (int i = 0; i < 300; ++i) {
        ScriptValue outer = Undefined();
        ScriptValue_AssignIndexed(&outer, &deep, 0);
        // The old value is released once outer holds the element, before deep is overwritten by
        // the plain copy below.
        ScriptValue_Free(&deep);
        deep = outer;
        // The copy moves the storage from outer to deep, and outer ends with this pass, so the
        // owner has to be set to the variable that lives on.
        deep.arr->owner = &deep;
    }
    Bytes stored = Stored(deep);
    // The array at the deepest permitted level does have content here, but is written with zero
    // rows. This needs the 300 levels built above to exceed MaxNesting + 1.
    EXPECT_EQ(stored, Nested(ScriptValue_MaxNesting + 1));
    ScriptValue_Free(&deep);
}

TEST_F(StoredValue, AWrappingBufferCannotFeedTheLoaderForever) {
    // A wrapping buffer never runs out: a count that the data only reaches by
    // going round again is refused.
    Bytes bytes = Bytes() << 2u << 1u << 3u;
    Buffer_Standard buffer(bytes.data(), static_cast<int>(bytes.size()), eBuffer_Wrap, 1, false);
    ScriptValue v = Undefined();
    const char* error = nullptr;
    EXPECT_FALSE(ScriptValue_Deserialise(&v, &buffer, &error));
    EXPECT_STREQ(error, "stored value: row length out of range");
    EXPECT_EQ(v.kind, VALUE_UNDEFINED);
}

}  // namespace
