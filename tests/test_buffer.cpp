/*
 * Drives the byte buffer through typed values, texts, raw bytes, seeking and resizing, checking
 * both the returned status and the bytes left in memory. The three kinds differ at the end of
 * their memory: a fixed buffer refuses or cuts short, a wrap buffer carries on at offset 0, and a
 * grow buffer enlarges on writing. Typed access first rounds the position up to the alignment, so
 * values must be read back in the order they were written, from the same start. Texts returned by
 * ReadString belong to the caller, and the shared fixture fails any test that leaves a block
 * behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Platform/MemoryManager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passes on the buffer's status: 0 when written, -1 for a type it cannot convert, -2 when the
// value does not fit.
int Write(IBuffer& b, int type, double d) {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, d);
    return b.Write(type, &v);
}

// Both parts are needed to tell failures apart. Reading past the end leaves status 0 and gives the
// value -3, while a type that cannot be converted gives status -1 and the value 0.
struct ReadResult {
    int status;
    double value;
};
ReadResult Read(IBuffer& b, int type) {
    ScriptValue v;
    v.reserved = 0;
    int status = b.Read(type, &v);
    // Failed reads yield a real too. A text type may therefore pass through this helper only where
    // the read is meant to fail, since a successful one yields a string.
    EXPECT_EQ(v.kind, VALUE_REAL);
    return {status, v.real};
}

// Counts from the start of the data, whatever the current position, and checks no bounds; the
// caller must keep from + count within the size.
Bytes Contents(const IBuffer& b, int from, int count) {
    return Bytes(b.GetData() + from, b.GetData() + from + count);
}

class ByteBuffer : public ::testing::Test {
protected:
    void SetUp() override { blocks_ = MemoryManager::TotalBlocks(); }
    // Buffers local to a test body are destroyed before TearDown runs, so by now the count must be
    // back where SetUp found it.
    void TearDown() override { EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked"; }
    int64_t blocks_ = 0;
};

// ---- construction ----

TEST_F(ByteBuffer, AlignmentArgumentBecomesAPowerOfTwo) {
    // The results fit keeping the low nine bits and rounding up to a power of two: 600 & 511 = 88
    // gives 128, 512 and 1024 leave 0 and give 1, and -1 leaves 511 and gives 512.
    struct Case {
        int requested, alignment;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {100, 128},
                 {511, 512}, {512, 1}, {600, 128}, {1024, 1}, {-1, 512}};
    for (const Case& c : cases) {
        Buffer_Standard b(16, eBuffer_Fixed, c.requested);
        EXPECT_EQ(b.GetAlignment(), c.alignment) << c.requested;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetData()) % static_cast<uintptr_t>(c.alignment), 0u);
        // The extra bytes leave room to round the data's start up to the alignment inside the
        // block. At alignment 128, 144 bytes hold the 16 wherever the block begins.
        EXPECT_EQ(b.m_AllocatedSize, 16 + c.alignment);
    }
}

TEST_F(ByteBuffer, ConstructorsStartAsDescribed) {
    Buffer_Standard sized(10, eBuffer_Wrap, 4);
    EXPECT_EQ(sized.GetSize(), 10);
    EXPECT_EQ(sized.GetKind(), eBuffer_Wrap);
    EXPECT_EQ(sized.GetPosition(), 0);
    EXPECT_EQ(sized.GetUsed(), 10);
    EXPECT_EQ(sized.m_WrapOffset, 0);
    EXPECT_TRUE(sized.m_Owns);
    EXPECT_EQ(Contents(sized, 0, 10), Bytes(10, 0));

    Buffer_Standard empty;
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.GetAlignment(), 1);
    EXPECT_EQ(empty.GetKind(), eBuffer_Grow);
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_TRUE(empty.m_Owns);

    uint8_t memory[7] = {1, 2, 3, 4, 5, 6, 7};
    Buffer_Standard over(memory + 1, 6, eBuffer_Fixed, 4, false);
    EXPECT_EQ(over.GetData(), memory + 1);  // not rounded
    // The sum is 6 + 4, as for memory of its own, although the bytes belong to the caller and the
    // requested alignment did not move the pointer.
    EXPECT_EQ(over.m_AllocatedSize, 10);
    EXPECT_FALSE(over.m_Owns);
    EXPECT_EQ(Read(over, eBuffer_U8).value, 2);
}

TEST_F(ByteBuffer, AnOwningBufferOverMemoryFreesIt) {
    // The block comes from the memory manager because the buffer gives it back there when
    // destroyed. The test must not free it itself.
    void* block = MemMgr_Alloc(8);
    {
        Buffer_Standard b(block, 8, eBuffer_Fixed, 1, true);
        // Only one block more than at the start: the buffer takes over the given memory and makes
        // no copy.
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_ + 1);
    }
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_);
}

// ---- typed writes and reads ----

TEST_F(ByteBuffer, TypesConvertAndReadBack) {
    // Numbers lose their fraction and then keep the low bytes, stored lowest first: 300.7 becomes
    // 300 = 0x12C, is stored as 0x2C and reads back as 44. A signed type reads the same bits as
    // negative, so 200 in one byte returns as -56.
    struct Case {
        int type;
        double value;
        Bytes bytes;
        double readBack;
    } cases[] = {
        {eBuffer_U8, 300.7, {0x2C}, 44},
        {eBuffer_U8, -1, {0xFF}, 255},
        {eBuffer_S8, -1.9, {0xFF}, -1},
        {eBuffer_S8, 200, {0xC8}, -56},
        {eBuffer_U16, 0x12345, {0x45, 0x23}, 0x2345},
        {eBuffer_S16, -2, {0xFE, 0xFF}, -2},
        {eBuffer_U32, -1, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {eBuffer_U32, 4294967296.0 + 5, {5, 0, 0, 0}, 5},  // low 32 bits of the 64-bit integer
        {eBuffer_S32, -2.9, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {eBuffer_S32, 3e9, {0, 0, 0, 0x80}, -2147483648.0},  // out of range: the lowest integer
        {eBuffer_F32, 0.1, {0xCD, 0xCC, 0xCC, 0x3D}, static_cast<double>(0.1f)},
        {eBuffer_F64, 0.1, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, 0.1},
        {eBuffer_Bool, 0.6, {1}, 1},
        {eBuffer_Bool, 0.5, {0}, 0},
        {eBuffer_U64, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
        Buffer_Standard b(16, eBuffer_Fixed, 1);
        EXPECT_EQ(Write(b, c.type, c.value), 0);
        // Alignment 1 adds no padding, so the position equals the number of bytes written.
        EXPECT_EQ(b.GetPosition(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Buffer_TypeSize(c.type), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Contents(b, 0, static_cast<int>(c.bytes.size())), c.bytes);
        b.Seek(0, 0);
        ReadResult r = Read(b, c.type);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.value, c.readBack);
    }
}

TEST_F(ByteBuffer, BoolReadsAsZeroOrOne) {
    uint8_t memory[1] = {7};
    Buffer_Standard b(memory, 1, eBuffer_Fixed, 1, false);
    EXPECT_EQ(Read(b, eBuffer_Bool).value, 1);
}

TEST_F(ByteBuffer, Type12KeepsTheRealBitForBit) {
    // A NaN with extra bits, negative zero, the smallest subnormal and an ordinary pattern: values
    // that arithmetic or a conversion along the way could alter.
    uint64_t patterns[] = {0x7FF8000000000123ull, 0x8000000000000000ull, 0x0000000000000001ull,
                           0x0102030405060708ull};
    for (uint64_t bits : patterns) {
        Buffer_Standard b(8, eBuffer_Fixed, 1);
        ScriptValue v;
        v.reserved = 0;
        v.kind = VALUE_REAL;
        v.i64 = static_cast<int64_t>(bits);
        EXPECT_EQ(b.Write(eBuffer_U64, &v), 0);
        b.Seek(0, 0);
        ScriptValue out;
        EXPECT_EQ(b.Read(eBuffer_U64, &out), 0);
        EXPECT_EQ(out.kind, VALUE_REAL);
        // Compared as integers because a NaN is unequal even to itself, and negative zero would
        // pass as zero.
        EXPECT_EQ(static_cast<uint64_t>(out.i64), bits);
    }
}

// Type 12 reads back as a real: integers are stored as reals, values without a
// number as 0, never their raw payload (an int32 5 must not read 2.47e-323).
TEST_F(ByteBuffer, Type12StoresNumbersAsRealsAndAnythingElseAsZero) {
    ScriptValue text;
    text.reserved = 0;
    ScriptValue_InitString(&text, "x");
    ScriptValue narrow, wide, undefined;
    narrow.reserved = wide.reserved = undefined.reserved = 0;
    // Clears all eight bytes before i32 fills four of them, so storing the payload unconverted
    // would give one definite wrong number. The two assignments must stay in this order.
    narrow.i64 = 0;
    narrow.i32 = 5;
    narrow.kind = VALUE_INT32;
    // 2^40 does not fit in 32 bits, so this case fails if the integer is narrowed on its way to a
    // real.
    wide.i64 = int64_t(1) << 40;
    wide.kind = VALUE_INT64;
    ScriptValue_InitUndefined(&undefined);
    const struct {
        const ScriptValue* value;
        double expected;
    } cases[] = {{&narrow, 5.0}, {&wide, 1099511627776.0}, {&text, 0.0}, {&undefined, 0.0}};
    for (const auto& c : cases) {
        Buffer_Standard b(8, eBuffer_Fixed, 1);
        EXPECT_EQ(b.Write(eBuffer_U64, c.value), 0);
        b.Seek(0, 0);
        EXPECT_EQ(Read(b, eBuffer_U64).value, c.expected);
    }
    // Write only reads the value, so the string is still the test's to free.
    ScriptValue_Free(&text);
}

TEST_F(ByteBuffer, UnconvertibleTypes) {
    Buffer_Standard b(8, eBuffer_Fixed, 1);
    // Refused writes leave the position at 0, unlike the read of a two-byte type below, which
    // moves on before it fails.
    for (int type : {7, 0, 13, -1}) EXPECT_EQ(Write(b, type, 1), -1) << type;
    EXPECT_EQ(b.GetPosition(), 0);
    ReadResult r = Read(b, eBuffer_F16);  // moves past its two bytes
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(b.GetPosition(), 2);
    // For type 13 there is nothing to skip, so the position stays at 2.
    r = Read(b, 13);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(b.GetPosition(), 2);
}

TEST_F(ByteBuffer, FixedBufferRefusesWhatDoesNotFit) {
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    EXPECT_EQ(Write(b, eBuffer_U32, 123456), 0);
    // The position is 4 in a buffer of 4. The refusal must not move it, or the read that follows
    // would begin somewhere else.
    EXPECT_EQ(Write(b, eBuffer_U8, 1), -2);
    ReadResult r = Read(b, eBuffer_U8);
    EXPECT_EQ(r.value, -3);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.GetPosition(), 4);
    EXPECT_EQ(b.Seek(0, 0), 0);
    EXPECT_EQ(Read(b, eBuffer_U32).value, 123456);

    // A value that starts inside but runs past the end is neither written nor read.
    b.Seek(0, 2);
    // Four bytes from offset 2 would end at 6. The stored bytes are 40 E2 01 00, so finding 01 00
    // at the end shows that no part of the 9 was written.
    EXPECT_EQ(Write(b, eBuffer_U32, 9), -2);
    EXPECT_EQ(b.GetPosition(), 2);
    r = Read(b, eBuffer_U32);
    EXPECT_EQ(r.value, -3);
    EXPECT_EQ(b.GetPosition(), 2);
    EXPECT_EQ(Contents(b, 2, 2), (Bytes{0x01, 0x00}));  // 123456 = 0x0001E240
}

TEST_F(ByteBuffer, AlignedWritesAndReads) {
    Buffer_Standard b(16, eBuffer_Fixed, 4);
    EXPECT_EQ(Write(b, eBuffer_U8, 9), 0);
    // The position is 1 after the first byte and is rounded up to 4, so offsets 1 to 3 stay zero
    // as padding. The reads below skip the same gap.
    EXPECT_EQ(Write(b, eBuffer_U32, 0x01020304), 0);
    EXPECT_EQ(Contents(b, 0, 8), (Bytes{9, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(b.GetPosition(), 8);
    b.Seek(0, 0);
    EXPECT_EQ(Read(b, eBuffer_U8).value, 9);
    EXPECT_EQ(Read(b, eBuffer_U32).value, 0x01020304);

    // The aligned position is kept even when the write then fails.
    Buffer_Standard small(6, eBuffer_Fixed, 4);
    EXPECT_EQ(Write(small, eBuffer_U8, 1), 0);
    // The position goes from 1 to 4, and eight bytes from there would end at 12 in a buffer of 6.
    EXPECT_EQ(Write(small, eBuffer_F64, 1), -2);
    EXPECT_EQ(small.GetPosition(), 4);
    EXPECT_EQ(small.NextAlignedPosition(), 4);
}

TEST_F(ByteBuffer, WrapBufferWritesRoundToTheStart) {
    Buffer_Standard b(5, eBuffer_Wrap, 1);
    EXPECT_EQ(Write(b, eBuffer_U32, 0x04030201), 0);
    // Starts at offset 4, so the bytes 5, 6, 7, 8 go to offsets 4, 0, 1, 2. Only offset 3 keeps a
    // byte of the first value.
    EXPECT_EQ(Write(b, eBuffer_U32, 0x08070605), 0);
    EXPECT_EQ(Contents(b, 0, 5), (Bytes{6, 7, 8, 4, 5}));
    EXPECT_EQ(b.GetPosition(), 3);
    EXPECT_EQ(b.GetUsed(), 5);
    b.Seek(0, 4);
    EXPECT_EQ(Read(b, eBuffer_U32).value, 0x08070605);  // reads wrap too
    EXPECT_EQ(b.GetPosition(), 3);
}

TEST_F(ByteBuffer, WrapKeepsValuesAlignedAcrossTheEnd) {
    // Size 6, alignment 4: the stream continues as if the data went on past 6.
    Buffer_Standard b(6, eBuffer_Wrap, 4);
    EXPECT_EQ(Write(b, eBuffer_S32, 0x11111111), 0);
    EXPECT_EQ(Write(b, eBuffer_S32, 0x22222222), 0);  // logical 4..7: offsets 4, 5, 0, 1
    EXPECT_EQ(b.GetPosition(), 2);
    // Holds the bytes gone by in earlier passes, modulo the alignment. Added to the position it
    // tells what is aligned: offset 2 counts as 2 + 2 = 4 and needs no padding, although 2 alone
    // is not a multiple of 4.
    EXPECT_EQ(b.m_WrapOffset, 2);
    EXPECT_EQ(Write(b, eBuffer_U8, 0x33), 0);  // logical 8 is offset 2
    EXPECT_EQ(Write(b, eBuffer_U16, 0x4444), 0);  // logical 9 aligns to 12: offset 6 wraps to 0
    EXPECT_EQ(Contents(b, 0, 6), (Bytes{0x44, 0x44, 0x33, 0x11, 0x22, 0x22}));
    EXPECT_EQ(b.m_WrapOffset, 0);  // (2 + 6) mod 4
}

TEST_F(ByteBuffer, GrowBufferDoubles) {
    Buffer_Standard b(4, eBuffer_Grow, 1);
    // Ten digits and the closing zero need 11 bytes, so the size doubles twice, from 4 to 8 to 16.
    // The used count stops at 11, and the rest is zero.
    EXPECT_EQ(b.WriteString("0123456789"), 0);
    EXPECT_EQ(b.GetSize(), 16);
    EXPECT_EQ(b.GetPosition(), 11);
    EXPECT_EQ(b.GetUsed(), 11);
    EXPECT_EQ(Contents(b, 11, 5), Bytes(5, 0));
    b.Seek(0, 0);
    char* text = b.ReadString();
    EXPECT_STREQ(text, "0123456789");
    MemMgr_Free(text);

    Buffer_Standard empty;  // no size to double: starts from one byte
    EXPECT_EQ(Write(empty, eBuffer_F64, 2.5), 0);
    // Doubling from one byte passes 1, 2, 4 and stops at 8, the first size that holds the real.
    EXPECT_EQ(empty.GetSize(), 8);
    EXPECT_EQ(Write(empty, eBuffer_U8, 1), 0);
    EXPECT_EQ(empty.GetSize(), 16);
    empty.Seek(0, 0);
    EXPECT_EQ(Read(empty, eBuffer_F64).value, 2.5);

    // Seeking past the end of a grow buffer is allowed; a write there grows to fit.
    Buffer_Standard far(4, eBuffer_Grow, 1);
    far.Seek(0, 20);
    EXPECT_EQ(Read(far, eBuffer_U8).value, -3);
    // One byte at offset 20 needs 21 bytes, so 4 doubles to 8, 16 and 32. The read just before did
    // not enlarge the buffer.
    EXPECT_EQ(Write(far, eBuffer_U8, 1), 0);
    EXPECT_EQ(far.GetSize(), 32);
}

TEST_F(ByteBuffer, AlignedGrowBufferKeepsItsAlignmentAcrossGrowth) {
    Buffer_Standard b(8, eBuffer_Grow, 256);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Write(b, eBuffer_U16, i), 0);
    // Growing moves the data to new memory, and its start has to be rounded again each time, not
    // only in the constructor.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetData()) % 256, 0u);
    // Each two-byte value starts at the next multiple of 256, so the last one begins at 199 * 256.
    EXPECT_EQ(b.GetPosition(), 199 * 256 + 2);
    b.Seek(0, 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Read(b, eBuffer_U16).value, i);
}

TEST_F(ByteBuffer, ZeroSizedBuffersNeitherWrapNorRead) {
    Buffer_Standard wrap(0, eBuffer_Wrap, 1);
    // With no bytes there is no offset to wrap to, so every operation has to stop before it tries:
    // typed access reports that the value does not fit, raw access moves 0 bytes, and a seek stays
    // at 0.
    EXPECT_EQ(Write(wrap, eBuffer_U8, 1), -2);
    EXPECT_EQ(Read(wrap, eBuffer_U8).value, -3);
    EXPECT_EQ(wrap.Seek(1, 5), 0);
    uint8_t byte = 1;
    EXPECT_EQ(wrap.WriteRaw(&byte, 1, 1), 0);
    EXPECT_EQ(wrap.ReadRaw(&byte, 1, 1), 0);
}

// ---- strings ----

TEST_F(ByteBuffer, StringsAndTheAbsentTextMarker) {
    Buffer_Standard b(16, eBuffer_Fixed, 1);
    EXPECT_EQ(b.WriteString("ab"), 0);
    // A null text is stored as the bytes 4, 0 and reads back as null, which keeps it apart from
    // the empty text, stored as a single zero.
    EXPECT_EQ(b.WriteString(nullptr), 0);
    EXPECT_EQ(b.WriteString(""), 0);
    EXPECT_EQ(Contents(b, 0, 6), (Bytes{'a', 'b', 0, 4, 0, 0}));
    b.Seek(0, 0);
    char* text = b.ReadString();
    EXPECT_STREQ(text, "ab");
    EXPECT_TRUE(MemoryManager::IsManaged(text));
    MemMgr_Free(text);
    EXPECT_EQ(b.ReadString(), nullptr);
    text = b.ReadString();
    EXPECT_STREQ(text, "");
    MemMgr_Free(text);
    EXPECT_EQ(b.GetPosition(), 6);

    ScriptValue v;
    EXPECT_EQ(b.Read(eBuffer_String, &v), 0);  // ten zero bytes remain: an empty text
    EXPECT_EQ(v.kind, VALUE_STRING);
    ScriptValue_Free(&v);

    EXPECT_EQ(b.WriteString("0123456789"), -2);  // 11 bytes do not fit in the 9 left
}

TEST_F(ByteBuffer, ATextFromTheBufferItselfSurvivesItsGrowth) {
    Buffer_Standard b(6, eBuffer_Grow, 1);
    b.WriteString("abc");
    // The source lies inside the buffer. Four more bytes after the first four exceed 6, so the
    // data moves while growing, and the text must still be readable when it is copied.
    EXPECT_EQ(b.WriteString(reinterpret_cast<const char*>(b.GetData())), 0);
    EXPECT_EQ(b.GetSize(), 12);
    EXPECT_EQ(Contents(b, 0, 8), (Bytes{'a', 'b', 'c', 0, 'a', 'b', 'c', 0}));
}

TEST_F(ByteBuffer, TextMustEndInsideTheBuffer) {
    uint8_t memory[4] = {'a', 'b', 'c', 'd'};
    Buffer_Standard b(memory, 4, eBuffer_Fixed, 1, false);
    // There is no zero among the four bytes, so the read gives -3 and does not move. ReadString
    // answers null here, as it does for a stored null text.
    ReadResult r = Read(b, eBuffer_String);
    EXPECT_EQ(r.value, -3);
    EXPECT_EQ(b.GetPosition(), 0);
    EXPECT_EQ(b.ReadString(), nullptr);
}

TEST_F(ByteBuffer, StringsWrapInAWrapBuffer) {
    Buffer_Standard b(6, eBuffer_Wrap, 1);
    b.Seek(0, 3);
    EXPECT_EQ(b.WriteString("wxyz"), 0);  // offsets 3, 4, 5, 0, 1
    EXPECT_EQ(Contents(b, 0, 6), (Bytes{'z', 0, 0, 'w', 'x', 'y'}));
    EXPECT_EQ(b.GetPosition(), 2);
    b.Seek(0, 3);
    char* text = b.ReadString();
    EXPECT_STREQ(text, "wxyz");
    MemMgr_Free(text);
    EXPECT_EQ(b.GetPosition(), 2);

    uint8_t memory[3] = {'a', 'b', 'c'};
    Buffer_Standard noZero(memory, 3, eBuffer_Wrap, 1, false);
    // The search for the closing zero has to end after one pass; in a wrap buffer without a zero
    // it would otherwise go round for ever.
    EXPECT_EQ(Read(noZero, eBuffer_String).value, -3);
}

// ---- seek ----

TEST_F(ByteBuffer, Seek) {
    // Base 0 counts from the start, 1 from the position and 2 backwards from the end, so offset 2
    // from the end of 10 is 8. Results below 0 become 0 except in a wrap buffer, where 3 - 4 gives
    // 9. Base 0 may pass the end, as with 20, but base 2 stops at 10, and the unknown base 7
    // changes nothing.
    struct Case {
        int kind, start, base, offset, position;
    } cases[] = {
        {eBuffer_Fixed, 3, 0, -4, 0},  {eBuffer_Fixed, 3, 0, 20, 20}, {eBuffer_Fixed, 3, 1, 2, 5},
        {eBuffer_Fixed, 3, 1, -9, 0},  {eBuffer_Fixed, 3, 2, 2, 8},   {eBuffer_Fixed, 3, 2, 99, 0},
        {eBuffer_Fixed, 3, 2, -1, 10}, {eBuffer_Fixed, 3, 7, 1, 3},   {eBuffer_Wrap, 3, 1, 9, 2},
        {eBuffer_Wrap, 3, 1, -4, 9},   {eBuffer_Wrap, 3, 1, -33, 0},  {eBuffer_Wrap, 3, 1, 7, 0},
        {eBuffer_Grow, 3, 1, -9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.base) + " " + std::to_string(c.offset));
        Buffer_Standard b(10, c.kind, 1);
        b.Seek(0, c.start);
        EXPECT_EQ(b.Seek(c.base, c.offset), c.position);
        EXPECT_EQ(b.GetPosition(), c.position);
    }
}

TEST_F(ByteBuffer, RelativeSeekInAWrapBufferCountsThePasses) {
    Buffer_Standard b(6, eBuffer_Wrap, 4);
    EXPECT_EQ(b.Seek(1, 7), 1);  // one pass forward: (0 + 6) mod 4
    EXPECT_EQ(b.m_WrapOffset, 2);
    EXPECT_EQ(b.Seek(1, -2), 5);  // one pass back: (2 - 6) mod 4
    EXPECT_EQ(b.m_WrapOffset, 0);
    // 1000001 whole passes leave the position at 5 and add 6000006 to the passed bytes, which is 2
    // modulo 4.
    EXPECT_EQ(b.Seek(1, 6 * 1000001), 5);  // many passes at once
    EXPECT_EQ(b.m_WrapOffset, 2);
    // A seek from the start begins a new stream, so the passes counted so far are dropped.
    EXPECT_EQ(b.Seek(0, 0), 0);
    EXPECT_EQ(b.m_WrapOffset, 0);
}

// ---- resize ----

TEST_F(ByteBuffer, ResizeKeepsContentsAndClampsPositionAndUsed) {
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    for (int i = 0; i < 4; ++i) Write(b, eBuffer_U8, i + 1);
    b.Resize(8);
    EXPECT_EQ(Contents(b, 0, 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(b.GetPosition(), 4);
    // Enlarging does not count the new zero bytes as used.
    EXPECT_EQ(b.GetUsed(), 4);
    b.Resize(2);
    EXPECT_EQ(b.GetSize(), 2);
    EXPECT_EQ(b.GetPosition(), 0);  // was at or past the new size
    EXPECT_EQ(b.GetUsed(), 2);
    b.Resize(6);  // what was cut off does not come back
    EXPECT_EQ(Contents(b, 0, 6), (Bytes{1, 2, 0, 0, 0, 0}));
    // A negative size is taken as 0.
    b.Resize(-5);
    EXPECT_EQ(b.GetSize(), 0);
}

TEST_F(ByteBuffer, ResizingBorrowedMemoryTakesACopy) {
    uint8_t memory[4] = {9, 8, 7, 6};
    {
        Buffer_Standard b(memory, 4, eBuffer_Fixed, 1, false);
        // The buffer does not own this memory and cannot enlarge it, so it moves to a block of its
        // own. The write below must then leave the caller's array as it was.
        b.Resize(6);
        EXPECT_TRUE(b.m_Owns);
        EXPECT_NE(b.GetData(), memory);
        EXPECT_EQ(Contents(b, 0, 6), (Bytes{9, 8, 7, 6, 0, 0}));
        b.GetData()[0] = 1;
    }
    EXPECT_EQ(memory[0], 9);
}

// ---- raw bytes ----

TEST_F(ByteBuffer, WriteRawByKind) {
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    {
        Buffer_Standard grow(4, eBuffer_Grow, 1);
        grow.Seek(0, 2);
        EXPECT_EQ(grow.WriteRaw(data, 2, 5), 10);
        // Raw writes grow to 2 + 10 = 12 and no further, whereas a typed write would have doubled
        // 4 to 16.
        EXPECT_EQ(grow.GetSize(), 12);  // exactly what the write needs
        EXPECT_EQ(grow.GetPosition(), 12);
        EXPECT_EQ(grow.GetUsed(), 12);
        EXPECT_EQ(Contents(grow, 0, 12), (Bytes{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }
    {
        Buffer_Standard fixed(8, eBuffer_Fixed, 1);
        fixed.Seek(0, 6);
        EXPECT_EQ(fixed.WriteRaw(data, 1, 5), 2);  // cut to what fits
        EXPECT_EQ(fixed.GetPosition(), 8);
        EXPECT_EQ(fixed.WriteRaw(data, 1, 5), 0);
        EXPECT_EQ(Contents(fixed, 6, 2), (Bytes{1, 2}));
    }
    {
        Buffer_Standard wrap(5, eBuffer_Wrap, 1);
        wrap.Seek(0, 3);
        EXPECT_EQ(wrap.WriteRaw(data, 1, 4), 4);
        EXPECT_EQ(Contents(wrap, 0, 5), (Bytes{3, 4, 0, 1, 2}));
        EXPECT_EQ(wrap.GetPosition(), 2);
        EXPECT_EQ(wrap.m_WrapOffset, 0);
        // Starting at offset 2, the bytes 1 to 8 go to offsets 2, 3, 4, 0, 1, 2, 3, 4. The last
        // three overwrite the first three, and the position ends at 5, which wraps to 0.
        EXPECT_EQ(wrap.WriteRaw(data, 1, 8), 8);  // longer than the buffer: goes round again
        EXPECT_EQ(Contents(wrap, 0, 5), (Bytes{4, 5, 6, 7, 8}));
        EXPECT_EQ(wrap.GetPosition(), 0);
    }
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    // A null source, a zero item size and a negative count all write nothing and leave the
    // position alone.
    EXPECT_EQ(b.WriteRaw(nullptr, 1, 4), 0);
    EXPECT_EQ(b.WriteRaw(data, 0, 4), 0);
    EXPECT_EQ(b.WriteRaw(data, 4, -1), 0);
    EXPECT_EQ(b.GetPosition(), 0);
}

TEST_F(ByteBuffer, ReadRawByKind) {
    uint8_t memory[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[8] = {};
    Buffer_Standard grow(memory, 6, eBuffer_Grow, 1, false);
    grow.Seek(0, 4);
    EXPECT_EQ(grow.ReadRaw(out, 1, 8), 2);  // never grows, cut to what remains
    EXPECT_EQ(grow.GetSize(), 6);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(grow.ReadRaw(out, 1, 1), 0);

    Buffer_Standard wrap(memory, 6, eBuffer_Wrap, 1, false);
    wrap.Seek(0, 4);
    // The answer counts bytes, not items: two items of two bytes give 4, taken from offsets 4, 5,
    // 0 and 1.
    EXPECT_EQ(wrap.ReadRaw(out, 2, 2), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{5, 6, 1, 2}));
    EXPECT_EQ(wrap.GetPosition(), 2);
}

TEST_F(ByteBuffer, AppendingManyValuesToAGrowBuffer) {
    Buffer_Standard b(1, eBuffer_Grow, 1);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(Write(b, eBuffer_S32, i), 0);
    // 400000 bytes are needed, and doubling from 1 first reaches that at 2^19 = 524288.
    EXPECT_EQ(b.GetSize(), 524288);
    uint8_t raw[3] = {7, 8, 9};
    // These 3000 bytes still fit in the existing size. They begin at offset 400000, exactly where
    // the reads of the integers below leave the position.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.WriteRaw(raw, 1, 3), 3);
    b.Seek(0, 0);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(Read(b, eBuffer_S32).value, i);
    uint8_t back[3];
    EXPECT_EQ(b.ReadRaw(back, 1, 3), 3);
    EXPECT_EQ(Bytes(back, back + 3), (Bytes{7, 8, 9}));
}

}  // namespace
