// Byte buffers: peek and poke, the fast and network buffers, ranges, copies,
// fills, Base64 and digests. Buffers over exact-size vectors let AddressSanitizer
// catch any byte touched past the end.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Network.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"
#include "ValueHelpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps zeros inside the text, so std::string("hello", 6) yields six bytes including the closing
// one.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Copies the whole size of the buffer, whatever its position or used count.
Bytes Contents(const IBuffer& b) { return Bytes(b.GetData(), b.GetData() + b.GetSize()); }

// The sizes must match, since the copy fills the buffer exactly. A failed ASSERT leaves this
// helper alone and the calling test goes on. Empty input is skipped because the pointers may then
// be null.
void SetContents(IBuffer& b, const Bytes& bytes) {
    ASSERT_EQ(static_cast<size_t>(b.GetSize()), bytes.size());
    if (!bytes.empty()) std::memcpy(b.GetData(), bytes.data(), bytes.size());
}

int WriteReal(IBuffer& b, int type, double d) {
    ScriptValue v = Real(d);
    return b.Write(type, &v);
}

// The status of a read together with the value it delivered: a read can succeed with status 0 and
// still deliver -3.
struct ReadResult {
    int status;
    double value;
};
ReadResult ReadReal(IBuffer& b, int type) {
    // Starts at 99 so that a read that leaves its result alone is noticed; refused reads are
    // expected to set 0.
    ScriptValue v = Real(99);
    int status = b.Read(type, &v);
    EXPECT_EQ(v.kind, VALUE_REAL) << type;
    return {status, v.real};
}

// Peek returns no status, so the result is all there is to check. It must be a real for every type
// code peeked through here, the string code included.
double PeekReal(IBuffer& b, int offset, int type) {
    ScriptValue v = Real(99);
    b.Peek(offset, type, &v);
    EXPECT_EQ(v.kind, VALUE_REAL);
    return v.real;
}

void PokeReal(IBuffer& b, int offset, int type, double d) {
    ScriptValue v = Real(d);
    b.Poke(offset, type, &v);
}

// Takes over the text: it is copied out and the value freed, which the block count in BufferTest
// depends on. Another kind or a null text gives "" after the kind has been reported.
std::string TakeText(ScriptValue* v) {
    EXPECT_EQ(v->kind, VALUE_STRING);
    std::string text = v->kind == VALUE_STRING && v->str ? v->str : "";
    ScriptValue_Free(v);
    return text;
}

// A borrowed block of exactly the buffer's size: any access past it is caught.
struct Exact {
    // Must be declared before buffer. Members are built in this order, so the block exists when
    // its address is handed over, and it is destroyed after the buffer.
    Bytes memory;
    Buffer_Standard buffer;
    // Copies the input, so tests can go on using their own bytes. The buffer gets alignment 1 and
    // the kind the test asks for.
    Exact(const Bytes& bytes, int kind)
        : memory(bytes), buffer(memory.data(), static_cast<int>(memory.size()), kind, 1, false) {}
};

// Compares the memory manager's block count before and after each test. A test has to free the
// texts and blocks it receives; its local buffers are already gone when TearDown runs.
class BufferTest : public ::testing::Test {
protected:
    void SetUp() override { blocks_ = MemoryManager::TotalBlocks(); }
    void TearDown() override { EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked"; }
    int64_t blocks_ = 0;
};

using BufferSlots = BufferTest;
using BufferPeekPoke = BufferTest;
using BufferFast = BufferTest;
using BufferNetwork = BufferTest;
using BufferRange = BufferTest;
using BufferCopy = BufferTest;
using BufferFill = BufferTest;
using BufferText = BufferTest;
using BufferDigest = BufferTest;
using BufferRaw = BufferTest;

// ---- virtual slots ----

// Entry of a virtual member function in the vtable (x86-64 Itanium ABI: the
// member pointer holds 1 + the entry's byte offset).
template <typename M>
ptrdiff_t EntryOf(M member) {
    // Mirrors the two words of a member function pointer, so that the first can be read as a
    // number.
    struct {
        uintptr_t ptr;
        ptrdiff_t adjust;
    } rep;
    static_assert(sizeof(M) == sizeof rep, "a member function pointer is two words");
    // Copied byte by byte because reading the member pointer through another type would be
    // undefined.
    std::memcpy(&rep, &member, sizeof rep);
    // With 8-byte entries, a stored 17 means byte offset 16, which is entry 2.
    return static_cast<ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
}

// In this ABI the first word of an object with virtual functions is the address of its vtable.
void* const* VtableOf(const IBuffer& b) { return *reinterpret_cast<void* const* const*>(&b); }

// Fixes the order of the virtual functions: one inserted or moved in IBuffer shifts the entries
// behind it, and this test shows where.
TEST_F(BufferSlots, OperationsSitInTheirSlots) {
    // The destructor fills two entries (complete and deleting): slot n is entry n + 1.
    EXPECT_EQ(EntryOf(&IBuffer::Write), 2);
    EXPECT_EQ(EntryOf(&IBuffer::Read), 3);
    EXPECT_EQ(EntryOf(&IBuffer::Seek), 4);
    EXPECT_EQ(EntryOf(&IBuffer::Peek), 5);
    EXPECT_EQ(EntryOf(&IBuffer::Poke), 6);
    EXPECT_EQ(EntryOf(&IBuffer::Save), 7);
    EXPECT_EQ(EntryOf(&IBuffer::Load), 8);
    EXPECT_EQ(EntryOf(&IBuffer::Base64Encode), 9);
    EXPECT_EQ(EntryOf(&IBuffer::Base64Decode), 10);
    EXPECT_EQ(EntryOf(&IBuffer::MD5), 11);
    EXPECT_EQ(EntryOf(&IBuffer::SHA1), 12);
    EXPECT_EQ(EntryOf(&IBuffer::Resize), 13);
    EXPECT_EQ(EntryOf(&IBuffer::Copy), 14);
    EXPECT_EQ(EntryOf(&IBuffer::Fill), 15);
    EXPECT_EQ(EntryOf(&IBuffer::GetSurface), 16);
    EXPECT_EQ(EntryOf(&IBuffer::SetSurface), 17);
}

TEST_F(BufferSlots, FastAndNetworkOverrideExactlyTheirSlots) {
    Buffer_Standard standard(4, eBuffer_Fixed, 1);
    Buffer_Fast fast(4, eBuffer_Fast, 1);
    Buffer_Network network(4, eBuffer_Network, 1);
    void* const* s = VtableOf(standard);
    // Both are viewed as IBuffer so that one loop can walk them.
    for (const IBuffer* other : {static_cast<const IBuffer*>(&fast), static_cast<const IBuffer*>(&network)}) {
        void* const* o = VtableOf(*other);
        // Slot 16 is left out: three empty bodies may be folded into one by the linker.
        for (int slot = 1; slot <= 15; ++slot) {
            // Slots 1, 2, 4 and 5 are Write, Read, Peek and Poke. The derived buffers inherit the
            // rest, among them Seek in slot 3 and Resize in slot 12.
            bool overridden = slot == 1 || slot == 2 || slot == 4 || slot == 5;
            // The braces keep the following else attached to this if, since the macro itself
            // expands to an if and else.
            if (overridden) { EXPECT_NE(o[slot + 1], s[slot + 1]) << slot; }
            else EXPECT_EQ(o[slot + 1], s[slot + 1]) << slot;
        }
    }
}

// ---- standard peek and poke ----

TEST_F(BufferPeekPoke, EveryTypeCode) {
    // Values are cut to the width of the type and stored low byte first: 300 is 0x12C, so a U8
    // keeps 0x2C, which reads back as 44. Stored as U32, -1 reads back as 4294967295.
    struct Case {
        int type;
        double value;
        Bytes bytes;  // what Poke stores at offset 1 (empty: nothing)
        double peek;
    } cases[] = {
        {0, 1, {}, 0},
        {eBuffer_U8, 300, {0x2C}, 44},
        {eBuffer_S8, -1, {0xFF}, -1},
        {eBuffer_U16, 0x1234, {0x34, 0x12}, 0x1234},
        {eBuffer_S16, -2, {0xFE, 0xFF}, -2},
        {eBuffer_U32, -1, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {eBuffer_S32, -2, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {eBuffer_F16, 1, {}, 0},
        {eBuffer_F32, 0.5, {0, 0, 0, 0x3F}, 0.5},
        {eBuffer_F64, 2, {0, 0, 0, 0, 0, 0, 0, 0x40}, 2},
        {eBuffer_Bool, 0.7, {1}, 1},
        {eBuffer_U64, 1, {}, 0},  // neither poked nor peeked in a standard buffer
        {13, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Ten bytes leave a marked byte on both sides even of an 8-byte value at offset 1, so a
        // write that is too wide or misplaced shows.
        Exact e(Bytes(10, 0xEE), eBuffer_Fixed);
        PokeReal(e.buffer, 1, c.type, c.value);
        Bytes expected(10, 0xEE);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 1);
        EXPECT_EQ(Contents(e.buffer), expected);
        // A type that stores nothing must also peek as 0, and not as the 0xEE bytes that lie at
        // the offset.
        if (!c.bytes.empty()) { EXPECT_EQ(PeekReal(e.buffer, 1, c.type), c.peek); }
        else EXPECT_EQ(PeekReal(e.buffer, 1, c.type), 0);
        EXPECT_EQ(e.buffer.GetPosition(), 0);  // never moves
    }
}

TEST_F(BufferPeekPoke, StringsArePokedWithTheirZeroAndPeekAsZero) {
    Exact e(Bytes(6, 0xEE), eBuffer_Fixed);
    ScriptValue text = Str("hi");
    // "hi" and its zero take offsets 2 to 4; the last byte keeps its mark.
    e.buffer.Poke(2, eBuffer_String, &text);
    EXPECT_EQ(Contents(e.buffer), (Bytes{0xEE, 0xEE, 'h', 'i', 0, 0xEE}));
    EXPECT_EQ(PeekReal(e.buffer, 2, eBuffer_String), 0);
    e.buffer.Poke(4, eBuffer_String, &text);  // 3 bytes do not fit in the 2 left
    EXPECT_EQ(Contents(e.buffer), (Bytes{0xEE, 0xEE, 'h', 'i', 0, 0xEE}));
    ScriptValue_Free(&text);
    PokeReal(e.buffer, 0, eBuffer_String, 5);  // a real carries no text
    EXPECT_EQ(e.buffer.GetData()[0], 0xEE);
}

TEST_F(BufferPeekPoke, NothingOutsideAFixedBuffer) {
    // An offset alone inside the buffer is not enough: a U32 at 1 would end at 5 in four bytes.
    // With INT_MAX - 1 the end of a two-byte value no longer fits in an int, so the check must not
    // be fooled by an overflowing sum.
    struct Case {
        int offset, type;
    } cases[] = {
        {-1, eBuffer_U8}, {INT_MIN, eBuffer_U32}, {3, eBuffer_U32}, {1, eBuffer_U32},
        {4, eBuffer_U8},  {INT_MAX, eBuffer_U8}, {0, eBuffer_F64},  {INT_MAX - 1, eBuffer_S16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.type));
        Exact e(Bytes{1, 2, 3, 4}, eBuffer_Fixed);
        EXPECT_EQ(PeekReal(e.buffer, c.offset, c.type), 0);
        PokeReal(e.buffer, c.offset, c.type, 0x55);
        EXPECT_EQ(Contents(e.buffer), (Bytes{1, 2, 3, 4}));
    }
    Exact e(Bytes{1, 2, 3, 4}, eBuffer_Fixed);
    // Ending exactly at the last byte is allowed. The low byte comes first, so 1, 2, 3, 4 read as
    // 0x04030201.
    EXPECT_EQ(PeekReal(e.buffer, 0, eBuffer_U32), 0x04030201);  // exactly fits
}

TEST_F(BufferPeekPoke, WrapBufferReducesTheOffsetAndWrapsTheBytes) {
    Exact e(Bytes(5, 0), eBuffer_Wrap);
    // Bytes 1 and 2 land at offsets 3 and 4, then 3 and 4 carry on at offsets 0 and 1.
    PokeReal(e.buffer, 13, eBuffer_U32, 0x04030201);  // 13 -> 3
    EXPECT_EQ(Contents(e.buffer), (Bytes{3, 4, 0, 1, 2}));
    EXPECT_EQ(PeekReal(e.buffer, 3, eBuffer_U32), 0x04030201);
    // Offset 8 is 3 after taking off one length of five, so the same value comes back.
    EXPECT_EQ(PeekReal(e.buffer, 8, eBuffer_U32), 0x04030201);
    EXPECT_EQ(PeekReal(e.buffer, -2, eBuffer_U32), 0);  // negative: nothing, even here

    // A value longer than the whole buffer goes round it.
    Exact tiny(Bytes{0x11, 0x22, 0x33}, eBuffer_Wrap);
    // From offset 2 the eight bytes are 33 11 22 33 11 22 33 11. The first is the lowest, so the
    // pattern is written here from the last to the first.
    uint64_t bits = 0x1133221133221133ull;
    double expected;
    // The expected double is made from its bit pattern, because Peek reinterprets the bytes and
    // does not convert a number.
    std::memcpy(&expected, &bits, 8);
    EXPECT_EQ(PeekReal(tiny.buffer, 2, eBuffer_F64), expected);
    // Eight zero bytes from offset 1 pass over each of the three positions at least twice.
    PokeReal(tiny.buffer, 1, eBuffer_F64, 0.0);
    EXPECT_EQ(Contents(tiny.buffer), (Bytes{0, 0, 0}));
}

TEST_F(BufferPeekPoke, PokeRaisesUsed) {
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    b.Resize(10);  // used stays 4
    ASSERT_EQ(b.GetUsed(), 4);
    // The value ends at 6 + 2 = 8, beyond the used count of 4, so the count rises to 8. The later
    // poke at 0 must not lower it.
    PokeReal(b, 6, eBuffer_S16, 1);
    EXPECT_EQ(b.GetUsed(), 8);
    PokeReal(b, 0, eBuffer_U8, 1);
    EXPECT_EQ(b.GetUsed(), 8);

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    wrap.Resize(10);
    // Bytes 8 and 9 are written and then 0 and 1. Used becomes the full size of 10, not 12 and not
    // the wrapped end of 2.
    PokeReal(wrap, 8, eBuffer_U32, 1);  // crosses the end
    EXPECT_EQ(wrap.GetUsed(), 10);
}

// ---- Buffer_Fast ----

TEST_F(BufferFast, OnlyType1) {
    // Runs from below the smallest tested code to above the largest, so refusal is checked at both
    // ends too.
    for (int type = -1; type <= 13; ++type) {
        SCOPED_TRACE(type);
        Buffer_Fast b(4, eBuffer_Fast, 1);
        // 0x1FF does not fit in a byte and is stored as 0xFF. Other codes return -4 and leave the
        // position where it was.
        EXPECT_EQ(WriteReal(b, type, 0x1FF), type == eBuffer_U8 ? 0 : -4);
        EXPECT_EQ(b.GetPosition(), type == eBuffer_U8 ? 1 : 0);
        b.Seek(0, 0);
        // A refused read replaces the 99 set by ReadReal with 0.
        ReadResult r = ReadReal(b, type);
        EXPECT_EQ(r.status, type == eBuffer_U8 ? 0 : -4);
        EXPECT_EQ(r.value, type == eBuffer_U8 ? 0xFF : 0);
        PokeReal(b, 2, type, 7);
        EXPECT_EQ(b.GetData()[2], type == eBuffer_U8 ? 7 : 0);
        EXPECT_EQ(PeekReal(b, 2, type), type == eBuffer_U8 ? 7 : 0);
    }
}

TEST_F(BufferFast, NoAlignmentNoGrowthAndUsedUntouched) {
    // Alignment 4 is asked for to show that this buffer ignores it: with it honoured, the second
    // byte could not go to offset 1.
    Buffer_Fast b(2, eBuffer_Fast, 4);
    EXPECT_EQ(WriteReal(b, eBuffer_U8, 1), 0);
    EXPECT_EQ(WriteReal(b, eBuffer_U8, 2), 0);  // next byte, not the next aligned one
    // Both bytes are taken. The write is refused with -2 and the size stays 2, as this class does
    // not grow on writing.
    EXPECT_EQ(WriteReal(b, eBuffer_U8, 3), -2);
    EXPECT_EQ(b.GetSize(), 2);
    ReadResult r = ReadReal(b, eBuffer_U8);
    EXPECT_EQ(r.status, -2);  // past the end: -2 and 0, not -3
    EXPECT_EQ(r.value, 0);
    b.Seek(0, 0);
    EXPECT_EQ(ReadReal(b, eBuffer_U8).value, 1);
    EXPECT_EQ(ReadReal(b, eBuffer_U8).value, 2);

    b.Resize(4);  // used stays 2
    b.Seek(0, 2);
    // Offset 2 lies beyond the used count of 2. A standard buffer would raise the count on a poke
    // there; here neither writing nor poking does.
    EXPECT_EQ(WriteReal(b, eBuffer_U8, 9), 0);
    EXPECT_EQ(b.GetUsed(), 2);
    PokeReal(b, 3, eBuffer_U8, 9);
    EXPECT_EQ(b.GetUsed(), 2);
}

TEST_F(BufferFast, PeekAndPokeOnlyInside) {
    Buffer_Fast b(3, eBuffer_Fast, 1);
    // 3 is the first offset past the end, and the two extremes catch sums that overflow.
    for (int offset : {-1, 3, INT_MAX, INT_MIN}) {
        PokeReal(b, offset, eBuffer_U8, 5);
        EXPECT_EQ(PeekReal(b, offset, eBuffer_U8), 0);
    }
    EXPECT_EQ(Contents(b), (Bytes{0, 0, 0}));
    // A seek to before the start stops at 0.
    b.Seek(0, -5);
    EXPECT_EQ(b.GetPosition(), 0);
}

// ---- Buffer_Network ----

TEST_F(BufferNetwork, EveryTypeInNetworkOrder) {
    // Numbers are stored high byte first. The 8-byte types go as two 4-byte words with the low
    // word in front: 2^40 has low word 0 and high word 0x100, giving 0 0 0 0 and then 0 0 1 0.
    // 4328719365 is 0x102030405, of which a U32 keeps 0x02030405.
    struct Case {
        int type;
        double value;
        int status;
        Bytes bytes;
        double readBack;
    } cases[] = {
        {0, 1, -1, {}, 0},
        {eBuffer_U8, 300.7, 0, {0x2C}, 44},
        {eBuffer_S8, -1, 0, {0xFF}, -1},
        {eBuffer_U16, 0x1234, 0, {0x12, 0x34}, 0x1234},
        {eBuffer_S16, -2, 0, {0xFF, 0xFE}, -2},
        {eBuffer_U32, -1, 0, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {eBuffer_U32, 4328719365.0, 0, {0x02, 0x03, 0x04, 0x05}, 0x02030405},
        {eBuffer_S32, -2, 0, {0xFF, 0xFF, 0xFF, 0xFE}, -2},
        {eBuffer_F16, 1, -1, {}, 0},
        {eBuffer_F32, 0.1, 0, {0x3D, 0xCC, 0xCC, 0xCD}, static_cast<double>(0.1f)},
        // Rounded to single precision, then the double's low word first.
        {eBuffer_F64, 0.1, 0, {0xA0, 0, 0, 0, 0x3F, 0xB9, 0x99, 0x99}, static_cast<double>(0.1f)},
        {eBuffer_Bool, 0.7, 0, {1}, 1},
        {eBuffer_U64, 1099511627776.0, 0, {0, 0, 0, 0, 0, 0, 1, 0}, 1099511627776.0},  // 2^40
        {eBuffer_U64, -3, 0, {0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF}, -3},
        {13, 1, -1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
        // Sixteen bytes are more than the widest value needs, so growth plays no part here.
        Buffer_Network b(16, eBuffer_Network, 1);
        EXPECT_EQ(WriteReal(b, c.type, c.value), c.status);
        EXPECT_EQ(b.GetPosition(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Bytes(b.GetData(), b.GetData() + c.bytes.size()), c.bytes);
        // Refused codes wrote nothing and left the position at 0, so there is nothing to read
        // back.
        if (c.status != 0) continue;
        b.Seek(0, 0);
        ReadResult r = ReadReal(b, c.type);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.value, c.readBack);
        EXPECT_EQ(b.GetPosition(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(PeekReal(b, 0, c.type), c.readBack);

        // Poke stores what Write stores, at any offset inside.
        Buffer_Network p(16, eBuffer_Network, 1);
        // Offset 3 shows that poking works at unaligned places as well.
        PokeReal(p, 3, c.type, c.value);
        EXPECT_EQ(Bytes(p.GetData() + 3, p.GetData() + 3 + c.bytes.size()), c.bytes);
    }
}

TEST_F(BufferNetwork, EdgeValues) {
    Buffer_Network b(16, eBuffer_Network, 1);
    PokeReal(b, 0, eBuffer_S32, -2);
    EXPECT_EQ(PeekReal(b, 0, eBuffer_S32), -2);

    // Type 9 keeps only single precision.
    WriteReal(b, eBuffer_F64, 0.1);
    b.Seek(0, 0);
    double back = ReadReal(b, eBuffer_F64).value;
    EXPECT_EQ(back, static_cast<double>(0.1f));
    EXPECT_NE(back, 0.1);

    // A 64-bit integer value keeps bits a real could not.
    Buffer_Network i(8, eBuffer_Network, 1);
    // This number needs more than the 53 bits a double holds exactly, so a detour through a real
    // would change its low digits. The low word 89ABCDEF is stored first.
    ScriptValue big = Int64(0x0123456789ABCDEFll);
    ASSERT_EQ(i.Write(eBuffer_U64, &big), 0);
    EXPECT_EQ(Bytes(i.GetData(), i.GetData() + 8), (Bytes{0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}));

    // Bools peek as the stored byte.
    PokeReal(b, 5, eBuffer_U8, 7);
    EXPECT_EQ(PeekReal(b, 5, eBuffer_Bool), 7);
}

TEST_F(BufferNetwork, WriteGrowsWhenTheValueReachesTheEnd) {
    // The size doubles for as long as the end of the value reaches or passes it. Eight bytes in a
    // buffer of 4 first try 8, which they would just fill, and so end at 16; two bytes in 4 leave
    // it alone.
    struct Case {
        int size, kind, type, expectedSize;
    } cases[] = {
        {4, eBuffer_Network, eBuffer_U32, 8},  // exactly fitting still grows
        {4, eBuffer_Network, eBuffer_U16, 4},
        {4, eBuffer_Fixed, eBuffer_F64, 16},   // whatever the kind
        {4, eBuffer_Wrap, eBuffer_F64, 16},
        {0, eBuffer_Network, eBuffer_U32, 8},  // from nothing: 1, 2, 4, 8
        {3, eBuffer_Network, eBuffer_U8, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.kind) + " " + std::to_string(c.type));
        Buffer_Network b(c.size, c.kind, 1);
        // Puts the single byte at the last offset, so that it ends exactly at 3 and doubles the
        // size to 6.
        if (c.size == 3) b.Seek(0, 2);
        EXPECT_EQ(WriteReal(b, c.type, 1), 0);
        EXPECT_EQ(b.GetSize(), c.expectedSize);
    }
    Buffer_Network s(2, eBuffer_Network, 1);
    // Six bytes with the zero: 2 becomes 4 and then 8. The used count says 6, so it follows the
    // text and not the size.
    EXPECT_EQ(s.WriteString("hello"), 0);
    EXPECT_EQ(s.GetSize(), 8);
    EXPECT_EQ(Bytes(s.GetData(), s.GetData() + 6), BytesOf(std::string("hello", 6)));
    EXPECT_EQ(s.GetUsed(), 6);
}

TEST_F(BufferNetwork, AlignsLikeAStandardBuffer) {
    Buffer_Network b(16, eBuffer_Network, 4);
    WriteReal(b, eBuffer_U8, 1);
    // After one byte the position is 1, and alignment 4 moves the value to offset 4. Bytes 1 to 3
    // keep the zeros of a new buffer.
    WriteReal(b, eBuffer_U32, 0x01020304);
    EXPECT_EQ(Bytes(b.GetData(), b.GetData() + 8), (Bytes{1, 0, 0, 0, 1, 2, 3, 4}));
    b.Seek(0, 0);
    EXPECT_EQ(ReadReal(b, eBuffer_U8).value, 1);
    // Reading skips the same gap, so values come back if they are read in the order and types they
    // were written in.
    EXPECT_EQ(ReadReal(b, eBuffer_U32).value, 0x01020304);
}

TEST_F(BufferNetwork, ReadingPastTheEnd) {
    Buffer_Network b(6, eBuffer_Network, 1);
    b.Seek(0, 4);
    // The value would cover offsets 4 to 7 of six bytes. The status stays 0, and the -3 in the
    // value is what tells of the overrun.
    ReadResult r = ReadReal(b, eBuffer_U32);  // starts inside, ends outside
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, -3);
    EXPECT_EQ(b.GetPosition(), 8);  // moved on all the same
    // The position is now 8, beyond the end before the read starts, and that is reported in the
    // status instead.
    r = ReadReal(b, eBuffer_U8);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.value, 0);

    b.Seek(0, 0);
    // The unsupported type is refused with -1, yet the position moves on by its two bytes.
    ReadResult f16 = ReadReal(b, eBuffer_F16);
    EXPECT_EQ(f16.status, -1);
    EXPECT_EQ(f16.value, 0);
    EXPECT_EQ(b.GetPosition(), 2);

    // A text that does not end inside the buffer reads as -3.
    Bytes memory = BytesOf("abc");
    Buffer_Network text(3, eBuffer_Network, 1);
    // Three letters fill the buffer and leave no room for a closing zero.
    SetContents(text, memory);
    ScriptValue v = Real(0);
    EXPECT_EQ(text.Read(eBuffer_String, &v), 0);
    // The result is a real and no text, so there is nothing to free.
    EXPECT_EQ(v.kind, VALUE_REAL);
    EXPECT_EQ(v.real, -3);
}

TEST_F(BufferNetwork, StringsRoundTrip) {
    Buffer_Network b(4, eBuffer_Network, 1);
    EXPECT_EQ(b.WriteString("net"), 0);
    // A null text is accepted with status 0 and is read back as null below.
    EXPECT_EQ(b.WriteString(nullptr), 0);
    b.Seek(0, 0);
    char* text = b.ReadString();
    EXPECT_STREQ(text, "net");
    // The caller owns the text that ReadString returns, and it comes from the memory manager.
    MemMgr_Free(text);
    EXPECT_EQ(b.ReadString(), nullptr);
}

TEST_F(BufferNetwork, PeekAndPokeStayInside) {
    Buffer_Network b(4, eBuffer_Network, 1);
    // Unlike Write, Poke does not make room: 2 + 4 is past the end of 4, so none of the bytes is
    // stored, not even the two that would fit.
    PokeReal(b, 2, eBuffer_U32, 0x01020304);  // would pass the end: not written, no growth
    PokeReal(b, -1, eBuffer_U8, 1);
    PokeReal(b, 4, eBuffer_U8, 1);
    EXPECT_EQ(Contents(b), Bytes(4, 0));
    EXPECT_EQ(b.GetSize(), 4);
    PokeReal(b, 3, eBuffer_U8, 9);
    EXPECT_EQ(PeekReal(b, 3, eBuffer_U8), 9);
    // Offset 1 is inside, but four bytes from there end at 5.
    for (int offset : {-1, 1, 4, INT_MAX}) EXPECT_EQ(PeekReal(b, offset, eBuffer_U32), 0) << offset;
    // Offset 3 holds the 9 poked above, so the 0 shows that these types are not read.
    for (int type : {eBuffer_F16, eBuffer_String}) EXPECT_EQ(PeekReal(b, 3, type), 0);
    ScriptValue text = Str("ab");
    // Two letters and the zero fill offsets 1 to 3 exactly, and the zero replaces the 9.
    b.Poke(1, eBuffer_String, &text);
    EXPECT_EQ(Contents(b), (Bytes{0, 'a', 'b', 0}));
    ScriptValue_Free(&text);
}

// ---- ranges ----

TEST_F(BufferRange, ExtractRange) {
    // Without wrapping, the offset is clamped to 0 to 7 and the size cut at the end: offset 20
    // gives the last byte, "H". With wrapping, 11 becomes 3 and -1 becomes 7, and the result stops
    // after one full pass, so 100 bytes from 3 give the eight bytes "DEFGHABC". A negative size
    // asks for the whole length.
    struct Case {
        int offset, size;
        bool wraps;
        const char* bytes;
    } cases[] = {
        {2, 3, false, "CDE"},      {-4, 2, false, "AB"},   {20, 5, false, "H"},  {5, -1, false, "FGH"},
        {6, 10, false, "GH"},      {0, 0, false, ""},      {6, 4, true, "GHAB"}, {-1, 3, true, "HAB"},
        {3, 100, true, "DEFGHABC"}, {11, -1, true, "DEFGHABC"}, {INT_MIN, INT_MAX, false, "ABCDEFGH"},
    };
    Exact e(BytesOf("ABCDEFGH"), eBuffer_Fixed);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.size) + (c.wraps ? " wraps" : ""));
        // Starts as a pointer that is neither null nor usable, so an empty range has to set it to
        // null itself.
        uint8_t* block = reinterpret_cast<uint8_t*>(1);
        int length = -1;
        e.buffer.ExtractRange(&block, &length, c.offset, c.size, c.wraps);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.bytes)));
        if (length > 0) {
            EXPECT_TRUE(MemoryManager::IsManaged(block));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(block), length), c.bytes);
        } else {
            EXPECT_EQ(block, nullptr);
        }
        // The caller owns the block. After an empty range this passes null.
        MemMgr_Free(block);
    }
    Buffer_Standard empty;
    uint8_t* block = nullptr;
    int length = -1;
    // Wrapping in an empty buffer has no length to reduce the offset by, so this has to be settled
    // before the remainder is taken.
    empty.ExtractRange(&block, &length, 0, -1, true);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0);
}

// ---- CopyMemoryToBuffer and Copy ----

// Reference model of the copy, one byte at a time, with no shortcuts.
struct ModelResult {
    // The end of the copy in the destination, reduced to the buffer when it wraps.
    int result;
    Bytes dest;
};
// Works in 64 bits so that INT_MAX added to an offset cannot overflow, and takes dest by value so
// that the caller keeps the starting bytes. The source must not be empty when it wraps, as its
// length is the divisor.
ModelResult ModelCopy(Bytes dest, const Bytes& src, int64_t so, int64_t count, int64_t to, bool grow, bool destWrap,
                      bool srcWrap) {
    int64_t len = static_cast<int64_t>(src.size());
    int64_t size = static_cast<int64_t>(dest.size());
    // Leaves before the remainders below, which would divide by zero.
    if (!grow && size == 0) return {0, dest};
    int64_t n = count < 0 ? len : count;
    if (srcWrap) {
        // The remainder keeps the sign of the number, hence the second step: -1 with length 8
        // gives -1, then 7.
        so = ((so % len) + len) % len;
    } else {
        so = std::max<int64_t>(0, std::min(so, len - 1));
        n = std::min(n, len - so);
    }
    if (grow) {
        to = std::max<int64_t>(to, 0);
        // The bytes added by growing are zero, also those between the old end and the start of the
        // copy.
        if (to + n > size) dest.resize(static_cast<size_t>(to + n), 0);
        size = static_cast<int64_t>(dest.size());
    } else if (destWrap) {
        to = ((to % size) + size) % size;
    } else {
        // A start outside the destination is moved to the nearest byte and the count cut to what
        // is left from there. 8 bytes to offset 20 of 8 thus write one byte at 7.
        to = std::max<int64_t>(0, std::min(to, size - 1));
        n = std::min(n, size - to);
    }
    // Goes forward one byte at a time, so when the copy passes over the destination more than
    // once, the later bytes win.
    for (int64_t i = 0; i < n; ++i) {
        int64_t d = destWrap ? (to + i) % size : to + i;
        int64_t s = srcWrap ? (so + i) % len : so + i;
        dest[static_cast<size_t>(d)] = src[static_cast<size_t>(s)];
    }
    int64_t end = to + n;
    // Writing 4 bytes from 3 in a wrapping buffer of 5 ends at 7, reported as 2.
    return {static_cast<int>(destWrap ? end % size : end), dest};
}

TEST_F(BufferCopy, CopyMemoryToBuffer) {
    const Bytes source = BytesOf("ABCDEFGH");
    // Growing and wrapping are passed to the function directly. The buffer's own kind plays no
    // part, which is why it is fixed in each case, even in those that grow.
    struct Case {
        std::string dest;  // starting contents, '.' bytes
        bool grow, destWrap, srcWrap;
        int so, count, to;
        int result;
        std::string after;
    } cases[] = {
        {"........", false, false, false, 2, 3, 1, 4, ".CDE...."},
        {"........", false, false, false, 6, -1, 0, 2, "GH......"},        // count < 0: the whole source
        {"........", false, false, false, -5, 2, 3, 5, "...AB..."},        // source offset clamped to 0
        {"........", false, false, false, 99, 5, 0, 1, "H......."},        // ... and to the last byte
        {"........", false, false, false, 0, 8, 20, 8, ".......A"},        // destination clamped, count cut
        {"........", false, false, false, 0, 2, -9, 2, "AB......"},
        {"....", false, false, false, 0, INT_MAX, 1, 4, ".ABC"},           // a huge count is cut
        {"....", true, false, false, 0, 8, 2, 10, "..ABCDEFGH"},           // grows to fit
        {"....", true, false, false, 0, 2, -3, 2, "AB.."},                 // negative destination: 0
        {"", true, false, false, 4, INT_MAX, 1, 5, ".EFGH"},               // empty, growing
        {".....", false, true, false, 0, 4, 3, 2, "CD.AB"},                // destination wraps
        {".....", false, true, false, 0, 2, -1, 1, "B...A"},
        {"........", false, false, true, 6, 5, 0, 5, "GHABC..."},          // source wraps
        {"........", false, false, true, -1, 3, 0, 3, "HAB....."},
        {"...", false, false, true, 0, INT_MAX, 0, 3, "ABC"},
        {".....", false, true, true, 6, 12, 1, 3, "HABFG"},                // both wrap, more than a pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest + " " + std::to_string(c.so) + " " + std::to_string(c.count) + " " + std::to_string(c.to));
        Buffer_Standard b(static_cast<int>(c.dest.size()), eBuffer_Fixed, 1);
        // The dots mark bytes that must be kept. Grown bytes are zero and are turned into dots as
        // well before the comparison.
        SetContents(b, BytesOf(c.dest));
        Bytes src = source;
        EXPECT_EQ(CopyMemoryToBuffer(&b, src.data(), static_cast<int>(src.size()), c.so, c.count, c.to, c.grow,
                                     c.destWrap, c.srcWrap),
                  c.result);
        Bytes after = Contents(b);
        for (uint8_t& byte : after)
            if (byte == 0) byte = '.';  // grown bytes read zero
        EXPECT_EQ(after, BytesOf(c.after));
    }
}

// Missing or empty input returns -1, while an empty destination that may not grow returns 0, even
// with wrapping asked for.
TEST_F(BufferCopy, RefusalsAndUsed) {
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    uint8_t byte = 1;
    EXPECT_EQ(CopyMemoryToBuffer(nullptr, &byte, 1, 0, 1, 0, false, false, false), -1);
    EXPECT_EQ(CopyMemoryToBuffer(&b, nullptr, 1, 0, 1, 0, false, false, false), -1);
    EXPECT_EQ(CopyMemoryToBuffer(&b, &byte, 0, 0, 1, 0, false, false, false), -1);
    EXPECT_EQ(CopyMemoryToBuffer(&b, &byte, -3, 0, 1, 0, false, false, false), -1);
    Buffer_Standard empty(0, eBuffer_Fixed, 1);
    EXPECT_EQ(CopyMemoryToBuffer(&empty, &byte, 1, 0, 1, 0, false, true, false), 0);
    EXPECT_EQ(empty.GetSize(), 0);

    b.Resize(10);  // used stays 4
    const Bytes src = BytesOf("xyz");
    // Three bytes at 6 end at 9, which is both the result and the new used count.
    EXPECT_EQ(CopyMemoryToBuffer(&b, src.data(), 3, 0, -1, 6, false, false, false), 9);
    EXPECT_EQ(b.GetUsed(), 9);
    b.Resize(12);
    // From 11 the copy fills the last byte and then offsets 0 and 1. The result is the wrapped 2,
    // but the used count is the full size of 12.
    EXPECT_EQ(CopyMemoryToBuffer(&b, src.data(), 3, 0, -1, 11, false, true, false), 2);
    EXPECT_EQ(b.GetUsed(), 12);
}

TEST_F(BufferCopy, WrappingCopiesMatchTheByteModel) {
    // The fixed seed repeats the same rounds in each run, so the round number in a failure is
    // enough to find the case again.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        int destSize = 1 + static_cast<int>(random() % 9);
        int srcSize = 1 + static_cast<int>(random() % 9);
        bool destWrap = random() % 2, srcWrap = random() % 2;
        int so = static_cast<int>(random() % 40) - 20;
        int to = static_cast<int>(random() % 40) - 20;
        // From -5 to 54. Negative counts mean the whole source, and the large ones go round
        // buffers of at most 9 bytes several times.
        int count = static_cast<int>(random() % 60) - 5;
        Bytes dest(static_cast<size_t>(destSize)), src(static_cast<size_t>(srcSize));
        for (auto& v : dest) v = static_cast<uint8_t>(random());
        for (auto& v : src) v = static_cast<uint8_t>(random());
        SCOPED_TRACE(std::to_string(round));

        // The block has exactly the size of the destination, and the model works on a copy, so
        // both start from the same bytes.
        Exact e(dest, destWrap ? eBuffer_Wrap : eBuffer_Fixed);
        int result = CopyMemoryToBuffer(&e.buffer, src.data(), srcSize, so, count, to, false, destWrap, srcWrap);
        ModelResult model = ModelCopy(dest, src, so, count, to, false, destWrap, srcWrap);
        ASSERT_EQ(result, model.result);
        ASSERT_EQ(Contents(e.buffer), model.dest);
    }
}

TEST_F(BufferCopy, CopyBetweenBuffersFollowsTheirKinds) {
    // Here the kinds decide: a wrapping buffer wraps its own side, and a growing or empty
    // destination is enlarged. In the last case INT_MAX bytes start at source offset 1, so the
    // final byte is number 2147483646, which is "H" and lands at offset 1; the four before it fill
    // the other places.
    struct Case {
        int srcKind, destKind, destSize;
        int so, size, to;
        std::string after;
    } cases[] = {
        {eBuffer_Fixed, eBuffer_Fixed, 8, 2, 3, 1, ".CDE...."},
        {eBuffer_Wrap, eBuffer_Fixed, 8, 6, 4, 0, "GHAB...."},
        {eBuffer_Fixed, eBuffer_Fixed, 8, 6, 4, 0, "GH......"},
        {eBuffer_Fixed, eBuffer_Wrap, 5, 0, 4, 3, "CD.AB"},
        {eBuffer_Fixed, eBuffer_Grow, 4, 0, -1, 2, "..ABCDEFGH"},
        {eBuffer_Fixed, eBuffer_Fixed, 0, 1, 2, 0, "BC"},  // an empty buffer takes the copy
        {eBuffer_Fixed, eBuffer_Fixed, 5, 0, INT_MAX, 2, "..ABC"},
        {eBuffer_Wrap, eBuffer_Wrap, 5, 1, INT_MAX, 0, "GHDEF"},  // huge count, both wrapping: last pass stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Exact src(BytesOf("ABCDEFGH"), c.srcKind);
        Buffer_Standard dest(c.destSize, c.destKind, 1);
        SetContents(dest, BytesOf(std::string(static_cast<size_t>(c.destSize), '.')));
        src.buffer.Copy(c.so, c.size, &dest, c.to);
        Bytes after = Contents(dest);
        for (uint8_t& byte : after)
            if (byte == 0) byte = '.';
        EXPECT_EQ(after, BytesOf(c.after));
    }
    Exact src(BytesOf("AB"), eBuffer_Fixed);
    src.buffer.Copy(0, 2, nullptr, 0);  // no destination: nothing
    Buffer_Standard empty;
    Buffer_Standard dest(2, eBuffer_Fixed, 1);
    // An empty source leaves the destination as it was.
    empty.Copy(0, -1, &dest, 0);
    EXPECT_EQ(Contents(dest), (Bytes{0, 0}));
}

TEST_F(BufferCopy, CopyFromMemoryGrowsEmptyAndGrowBuffersAndWrapsWrapBuffers) {
    const Bytes src = BytesOf("ABCDEF");
    Buffer_Standard empty;  // size 0, grow
    // Takes 3 of the 6 bytes from offset 1 and puts them at 2. The buffer grows from nothing to 5,
    // and the two bytes in front are zero.
    EXPECT_EQ(empty.CopyFromMemory(src.data(), 6, 1, 3, 2), 5);
    EXPECT_EQ(Contents(empty), (Bytes{0, 0, 'B', 'C', 'D'}));

    Buffer_Standard zeroFixed(0, eBuffer_Fixed, 1);
    // A fixed buffer of size 0 grows too. Without that, nothing could be copied into it.
    EXPECT_EQ(zeroFixed.CopyFromMemory(src.data(), 6, 0, -1, 0), 6);
    EXPECT_EQ(zeroFixed.GetSize(), 6);

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    // "A" and "B" go to offsets 2 and 3 and "C" to 0, so the end, 5, is reported as 1.
    EXPECT_EQ(wrap.CopyFromMemory(src.data(), 6, 0, 3, 2), 1);
    EXPECT_EQ(Contents(wrap), (Bytes{'C', 0, 'A', 'B'}));

    Buffer_Standard fixed(4, eBuffer_Fixed, 1);
    // A fixed buffer with a size keeps it: three of the six bytes fit from offset 1.
    EXPECT_EQ(fixed.CopyFromMemory(src.data(), 6, 0, -1, 1), 4);
    EXPECT_EQ(Contents(fixed), (Bytes{0, 'A', 'B', 'C'}));
}

TEST_F(BufferCopy, ASourceInsideTheGrowingBufferMovesWithIt) {
    Buffer_Standard b(4, eBuffer_Grow, 1);
    SetContents(b, BytesOf("wxyz"));
    // The source is the buffer's own block, and growing to 8 bytes may move that block. The copy
    // must then read from the new place, as the address passed in would point to released memory.
    EXPECT_EQ(CopyMemoryToBuffer(&b, b.GetData(), 4, 0, 4, 4, true, false, false), 8);
    EXPECT_EQ(Contents(b), BytesOf("wxyzwxyz"));
}

// ---- Fill ----

struct FillCase {
    int size, alignment, kind;
    int offset, fillSize, type;
    double value;
    // Above 0 it is the distance between copies and replaces the alignment; with -1 the alignment
    // spaces them.
    int elementSize;
    // Whether the bytes between copies are set to 0 or kept.
    bool zeroGaps;
    Bytes after;  // starting from 0xEE bytes unless noted
};

// Neither 0 nor a byte the cases write, so kept, zeroed and written bytes can be told apart.
constexpr uint8_t X = 0xEE;

TEST_F(BufferFill, Table) {
    // A gap is zeroed when a copy follows it. With alignment 4, offset 1 and size 7 the range ends
    // at 8: the copy goes to 4 with zeros at 1 to 3, the next would start at 8, and so bytes 5 to
    // 7 are kept. In the last case the wrapped range runs from 5 to 11: the copy at 8 lands at 2,
    // and the gap 5, 6, 7 lands at 5, 0 and 1.
    const FillCase cases[] = {
        // Type 5 over a 10-byte buffer: copies at 0 and 4; bytes 8 and 9 keep their contents.
        {10, 1, eBuffer_Fixed, 0, -1, eBuffer_U32, 0x04030201, -1, true, {1, 2, 3, 4, 1, 2, 3, 4, X, X}},
        // Alignment 4: copies at aligned offsets, gaps zeroed, the tail kept.
        {8, 4, eBuffer_Fixed, 0, -1, eBuffer_U8, 7, -1, true, {7, 0, 0, 0, 7, X, X, X}},
        {8, 4, eBuffer_Fixed, 0, -1, eBuffer_U8, 7, -1, false, {7, X, X, X, 7, X, X, X}},
        // An unaligned start: the bytes before the first copy are a gap too.
        {12, 4, eBuffer_Fixed, 1, -1, eBuffer_U8, 7, -1, true, {X, 0, 0, 0, 7, 0, 0, 0, 7, X, X, X}},
        {12, 4, eBuffer_Fixed, 1, 7, eBuffer_U8, 7, -1, true, {X, 0, 0, 0, 7, X, X, X, X, X, X, X}},
        // Element size: a longer value is cut to it, copies one element apart.
        {10, 1, eBuffer_Fixed, 0, -1, eBuffer_U32, 0x04030201, 3, true, {1, 2, 3, 1, 2, 3, 1, 2, 3, X}},
        {10, 4, eBuffer_Fixed, 0, -1, eBuffer_U8, 7, 6, true, {7, 0, 0, 0, 0, 0, 7, X, X, X}},
        {10, 4, eBuffer_Fixed, 1, -1, eBuffer_U8, 7, 3, false, {X, 7, X, X, 7, X, X, 7, X, X}},
        // Strings repeat with their zero.
        {8, 1, eBuffer_Fixed, 0, -1, eBuffer_String, 0, -1, true, {'a', 'b', 0, 'a', 'b', 0, X, X}},
        // The range is cut at the end; sizes below 0 mean the whole buffer.
        {6, 1, eBuffer_Fixed, 2, 100, eBuffer_S16, -2, -1, true, {X, X, 0xFE, 0xFF, 0xFE, 0xFF}},
        {6, 1, eBuffer_Fixed, 2, 3, eBuffer_S16, -2, -1, true, {X, X, 0xFE, 0xFF, X, X}},
        {6, 1, eBuffer_Fixed, 2, INT_MIN, eBuffer_S16, -2, -1, true, {X, X, 0xFE, 0xFF, 0xFE, 0xFF}},
        // Offsets outside a fixed buffer do nothing.
        {6, 1, eBuffer_Fixed, -1, -1, eBuffer_U8, 1, -1, true, {X, X, X, X, X, X}},
        {6, 1, eBuffer_Fixed, 6, -1, eBuffer_U8, 1, -1, true, {X, X, X, X, X, X}},
        {6, 1, eBuffer_Fixed, INT_MAX, INT_MAX, eBuffer_U8, 1, -1, true, {X, X, X, X, X, X}},
        // Types with nothing to write.
        {4, 1, eBuffer_Fixed, 0, -1, eBuffer_F16, 1, -1, true, {X, X, X, X}},
        {4, 1, eBuffer_Fixed, 0, -1, eBuffer_U64, 1, -1, true, {X, X, X, X}},
        {4, 1, eBuffer_Fixed, 0, -1, 0, 1, -1, true, {X, X, X, X}},
        {4, 1, eBuffer_Fixed, 0, -1, 13, 1, -1, true, {X, X, X, X}},
        // A wrap buffer brings the offset inside and wraps copies and gaps.
        {5, 1, eBuffer_Wrap, 3, 5, eBuffer_U16, 0x0201, -1, true, {1, 2, X, 1, 2}},
        {5, 1, eBuffer_Wrap, -2, 5, eBuffer_U16, 0x0201, -1, true, {1, 2, X, 1, 2}},
        {6, 4, eBuffer_Wrap, 5, 6, eBuffer_U8, 9, -1, true, {0, 0, 9, X, X, 0}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.alignment) + " kind " + std::to_string(c.kind) +
                     " at " + std::to_string(c.offset) + " size " + std::to_string(c.fillSize) + " type " +
                     std::to_string(c.type) + " element " + std::to_string(c.elementSize));
        Buffer_Standard b(c.size, c.kind, c.alignment);
        SetContents(b, Bytes(static_cast<size_t>(c.size), X));
        // The string cases use "ab" and ignore the value in the table.
        ScriptValue v = c.type == eBuffer_String ? Str("ab") : Real(c.value);
        b.Fill(c.offset, c.fillSize, c.type, &v, c.elementSize, c.zeroGaps);
        ScriptValue_Free(&v);
        EXPECT_EQ(Contents(b), c.after);
        EXPECT_EQ(b.GetPosition(), 0);
    }
}

TEST_F(BufferFill, FreshBufferWithAlignment4) {
    Buffer_Standard b(8, eBuffer_Fixed, 4);
    ScriptValue seven = Real(7);
    b.Fill(0, -1, eBuffer_U8, &seven, -1, true);
    // The last three bytes are zero because a new buffer starts that way. In the table above, the
    // same fill leaves them at 0xEE.
    EXPECT_EQ(Contents(b), (Bytes{7, 0, 0, 0, 7, 0, 0, 0}));
}

TEST_F(BufferFill, UsedCountsGapsAndCopies) {
    Buffer_Standard b(2, eBuffer_Fixed, 4);
    b.Resize(12);  // used stays 2
    ScriptValue one = Real(1);
    // The copy at 8 ends at 9, exactly where the range ends, and that becomes the used count.
    b.Fill(0, 9, eBuffer_U8, &one, -1, false);  // copies at 0, 4 and 8
    EXPECT_EQ(b.GetUsed(), 9);
    Buffer_Standard wrap(2, eBuffer_Wrap, 1);
    wrap.Resize(6);
    // Fills offsets 4 and 5, then 0 and 1. Having crossed the end, the used count is the full
    // size.
    wrap.Fill(4, 4, eBuffer_U8, &one, -1, true);
    EXPECT_EQ(wrap.GetUsed(), 6);
}

TEST_F(BufferFill, NothingInAnEmptyBufferOrWithAStrayValue) {
    Buffer_Standard empty;
    ScriptValue one = Real(1);
    empty.Fill(0, -1, eBuffer_U8, &one, -1, true);
    EXPECT_EQ(empty.GetSize(), 0);
    Buffer_Standard b(4, eBuffer_Fixed, 1);
    b.Fill(0, -1, eBuffer_String, &one, -1, true);  // a real carries no text
    EXPECT_EQ(Contents(b), Bytes(4, 0));
}

// Reference model of the fill, one copy at a time over the whole range.
Bytes ModelFill(Bytes data, int alignment, bool wraps, int offset, int fillSize, const Bytes& value, int element,
                bool zeroGaps) {
    int64_t size = static_cast<int64_t>(data.size());
    // The value needs at least one byte. With none and no element size, the loop below would not
    // move forward.
    int64_t length = static_cast<int64_t>(value.size());
    int64_t start = offset, range = fillSize < 0 ? size : fillSize;
    if (wraps) {
        start = ((start % size) + size) % size;
    } else {
        // Unlike a copy, a fill that starts outside a fixed buffer is not clamped but dropped.
        if (start < 0 || start >= size) return data;
        range = std::min(range, size - start);
    }
    // A value longer than the distance between copies is cut, so that copies do not overlap.
    if (element > 0) length = std::min<int64_t>(length, element);
    int64_t end = start + range, at = start, gap = start;
    // Positions run on past the end of a wrapping buffer and are reduced just when a byte is
    // stored, which keeps the distances and the alignment simple.
    auto put = [&](int64_t logical, uint8_t byte) { data[static_cast<size_t>(wraps ? logical % size : logical)] = byte; };
    for (;;) {
        // Rounds up to the next multiple of the alignment: 5 with alignment 4 gives 8, and 8 stays
        // 8. The rounding happens before the position is reduced, so in a wrapping buffer copies
        // can land on unaligned offsets.
        int64_t copyAt = element > 0 ? at : (at + alignment - 1) / alignment * alignment;
        // Just whole copies are made. Leaving before the gap is zeroed keeps the tail of the range
        // as it was.
        if (copyAt + length > end) break;
        if (zeroGaps)
            for (int64_t i = gap; i < copyAt; ++i) put(i, 0);
        for (int64_t i = 0; i < length; ++i) put(copyAt + i, value[static_cast<size_t>(i)]);
        at = element > 0 ? copyAt + element : copyAt + length;
        // The gap starts where the copied bytes end, which with an element size can be well before
        // the next copy.
        gap = copyAt + length;
    }
    return data;
}

TEST_F(BufferFill, WrappingFillsMatchTheByteModel) {
    std::mt19937 random(777);
    const int alignments[] = {1, 2, 4, 8};
    const int types[] = {eBuffer_U8, eBuffer_U16, eBuffer_U32, eBuffer_F64, eBuffer_String};
    for (int round = 0; round < 4000; ++round) {
        int size = 1 + static_cast<int>(random() % 13);
        int alignment = alignments[random() % 4];
        int type = types[random() % 5];
        int offset = static_cast<int>(random() % 40) - 20;
        int fillSize = static_cast<int>(random() % 300) - 10;
        // From -3 to 8, so it covers both spacing by alignment and elements shorter than the
        // value.
        int element = static_cast<int>(random() % 12) - 3;
        bool zeroGaps = random() % 2;
        SCOPED_TRACE(std::to_string(round));

        Buffer_Standard b(size, eBuffer_Wrap, alignment);
        Bytes start(static_cast<size_t>(size));
        // The lowest bit makes each starting byte nonzero, so a zeroed gap cannot be mistaken for
        // a kept byte.
        for (auto& v : start) v = static_cast<uint8_t>(random() | 1);
        SetContents(b, start);
        ScriptValue v = type == eBuffer_String ? Str("xyz") : Real(0x0102030405060708ll);
        Bytes value;
        if (type == eBuffer_String) {
            // Four bytes, to take in the closing zero that a string fill repeats.
            value = BytesOf(std::string("xyz", 4));
        } else {
            // A plain write into a separate buffer gives the bytes of the value, and the position
            // afterwards gives their number. The model thus need not know how types are stored.
            Buffer_Standard probe(8, eBuffer_Fixed, 1);
            probe.Write(type, &v);
            value.assign(probe.GetData(), probe.GetData() + probe.GetPosition());
        }
        b.Fill(offset, fillSize, type, &v, element, zeroGaps);
        ScriptValue_Free(&v);
        ASSERT_EQ(Contents(b), ModelFill(start, alignment, true, offset, fillSize, value, element, zeroGaps));
    }
}

TEST_F(BufferFill, HugeRangesInAWrapBufferFinishAndRepeatThemselves) {
    // Copies and gaps repeat every lcm(6, 4) = 12 bytes, so a range longer by whole
    // periods leaves the same bytes.
    for (bool zeroGaps : {true, false}) {
        Buffer_Standard huge(6, eBuffer_Wrap, 4), small(6, eBuffer_Wrap, 4);
        SetContents(huge, BytesOf("ABCDEF"));
        SetContents(small, BytesOf("ABCDEF"));
        ScriptValue v = Real(9);
        huge.Fill(1, INT_MAX, eBuffer_U8, &v, -1, zeroGaps);
        // Drops whole periods of 12 but keeps at least two of them, so the first pass over the old
        // contents is still included. This comes to 31 bytes.
        small.Fill(1, 24 + (INT_MAX - 24) % 12, eBuffer_U8, &v, -1, zeroGaps);
        EXPECT_EQ(Contents(huge), Contents(small));
        // A huge element size: copies at 0, 1000000007 and 2000000014 (offsets 0, 5
        // and 4), and gaps far longer than the buffer.
        huge.Fill(0, INT_MAX, eBuffer_U32, &v, 1000000007, zeroGaps);
        // The third copy starts at offset 4 with the bytes 9, 0, 0, 0 and goes on to 5, 0 and 1.
        // It overwrites the 9 that the second copy left at 5, so just the one at 4 remains,
        // whether gaps are zeroed or not.
        EXPECT_EQ(Contents(huge), (Bytes{0, 0, 0, 0, 9, 0}));
    }
}

// ---- Base64 ----

TEST_F(BufferText, Base64Encode) {
    // Ranges are clamped as in ExtractRange: -3 becomes 0 and 99 becomes the last byte, "s". Two
    // leftover bytes end in one "=" and a single one in two.
    struct Case {
        int offset, size;
        const char* text;
    } cases[] = {
        {0, -1, "TWFuIGlz"}, {0, 3, "TWFu"}, {1, 2, "YW4="}, {5, 9, "cw=="}, {-3, 1, "TQ=="}, {99, -1, "cw=="},
    };
    Exact e(BytesOf("Man is"), eBuffer_Fixed);
    for (const Case& c : cases) {
        ScriptValue out = Real(0);
        e.buffer.Base64Encode(&out, c.offset, c.size);
        EXPECT_EQ(TakeText(&out), c.text) << c.offset << " " << c.size;
    }
    Buffer_Standard empty;
    ScriptValue out = Real(0);
    // An empty buffer still sets the result, to an empty text.
    empty.Base64Encode(&out, 0, -1);
    EXPECT_EQ(TakeText(&out), "");
}

TEST_F(BufferText, Base64DecodeCopiesOnlyTheDecodedBytes) {
    Buffer_Standard grow;
    // The default buffer starts with no bytes and grows to the three decoded ones.
    EXPECT_TRUE(grow.Base64Decode("TWFu", 0, -1));
    EXPECT_EQ(Contents(grow), (Bytes{'M', 'a', 'n'}));

    Buffer_Standard fixed(10, eBuffer_Fixed, 1);
    SetContents(fixed, Bytes(10, X));
    EXPECT_TRUE(fixed.Base64Decode("TWE=", 1, 2));  // the bytes after the decoded ones stay
    EXPECT_EQ(Contents(fixed), (Bytes{X, 'M', 'a', X, X, X, X, X, X, X}));

    Buffer_Standard wrap(4, eBuffer_Wrap, 1);
    SetContents(wrap, Bytes(4, X));
    // "M" and "a" go to offsets 2 and 3 and "n" to 0, and the byte at 1 keeps its mark.
    EXPECT_TRUE(wrap.Base64Decode("TWFu", 2, -1));  // 3 bytes round a 4-byte buffer
    EXPECT_EQ(Contents(wrap), (Bytes{'n', X, 'M', 'a'}));
    // An empty text counts as success and changes nothing, while a null one fails.
    EXPECT_TRUE(wrap.Base64Decode("", 1, -1));
    EXPECT_EQ(Contents(wrap), (Bytes{'n', X, 'M', 'a'}));

    EXPECT_FALSE(grow.Base64Decode(nullptr, 0, -1));
}

TEST_F(BufferText, Base64DecodeOfLongTextIntoASmallRegion) {
    Exact e(Bytes(6, X), eBuffer_Fixed);
    // 4000 characters decode to 3000 bytes that repeat 41 04 10 in hex. From offset 4 there is
    // room for the first two, and the rest must be dropped without touching memory past the end.
    std::string text(4000, 'Q');
    EXPECT_TRUE(e.buffer.Base64Decode(text.c_str(), 4, -1));
    EXPECT_EQ(Contents(e.buffer), (Bytes{X, X, X, X, 0x41, 0x04}));
    EXPECT_TRUE(e.buffer.Base64Decode("TWFu", INT_MAX, -1));  // clamped to the last byte
    EXPECT_EQ(e.buffer.GetData()[5], 'M');
}

// ---- digests ----

TEST_F(BufferDigest, RangesOfTheBuffer) {
    // hashed holds the bytes the range should select. Fixed and growing buffers clamp the offset
    // and cut the size; a wrapping one goes round but takes no byte twice, so 100 bytes from 3 of
    // "bcxa" are just "abcx".
    struct Case {
        const char* contents;
        int kind, offset, size;
        std::string hashed;
    } cases[] = {
        {"xabcx", eBuffer_Fixed, 1, 3, "abc"},   {"abc", eBuffer_Fixed, -5, -1, "abc"},
        {"abc", eBuffer_Fixed, 9, 5, "c"},       {"abc", eBuffer_Fixed, 1, 0, ""},
        {"bcxa", eBuffer_Wrap, 3, 3, "abc"},     {"bcxa", eBuffer_Wrap, -1, 3, "abc"},
        {"bcxa", eBuffer_Wrap, 3, 100, "abcx"},  {"bcxa", eBuffer_Wrap, 7, -1, "abcx"},
        {"abc", eBuffer_Grow, 0, INT_MAX, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contents) + " " + std::to_string(c.offset) + " " + std::to_string(c.size));
        Exact e(BytesOf(c.contents), c.kind);
        ScriptValue out = Real(0);
        e.buffer.MD5(&out, c.offset, c.size);
        // TakeText frees the text, so out can be used again for the next digest.
        EXPECT_EQ(TakeText(&out), MD5_TextOf(c.hashed.data(), c.hashed.size()));
        e.buffer.SHA1(&out, c.offset, c.size);
        EXPECT_EQ(TakeText(&out), SHA1_TextOf(c.hashed.data(), c.hashed.size()));
    }
}

// Compares with known digests, as the range test would not notice an error shared by the buffer
// and the hash functions.
TEST_F(BufferDigest, HexForms) {
    Exact e(BytesOf("abc"), eBuffer_Fixed);
    ScriptValue out = Real(0);
    e.buffer.MD5(&out, 0, -1);
    EXPECT_EQ(TakeText(&out), "900150983cd24fb0d6963f7d28e17f72");
    e.buffer.SHA1(&out, 0, -1);
    EXPECT_EQ(TakeText(&out), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(BufferDigest, EmptyBuffers) {
    Buffer_Standard empty;
    ScriptValue out = Real(5);
    // MD5 leaves the result alone for an empty buffer, whereas SHA1 below sets one.
    empty.MD5(&out, 0, -1);  // untouched
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.real, 5);
    empty.SHA1(&out, 0, -1);  // the digest of no bytes
    EXPECT_EQ(TakeText(&out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// ---- raw bytes with counts from data ----

TEST_F(BufferRaw, CountsWhoseProductLeaves32Bits) {
    // The byte total is elementSize times count and has to be formed in more than 32 bits. 0x10000
    // times 0x10000 is 2^32, which would be cut to 0. A fixed buffer takes the 4 bytes that fit,
    // while growing and wrapping ones refuse the total as a whole.
    struct Case {
        int kind, elementSize, count, result;
    } cases[] = {
        {eBuffer_Fixed, 0x10000, 0x10000, 4},   // 2^32: cut to what fits, not 0
        {eBuffer_Fixed, 0x10001, 0xFFFF, 4},    // 2^32 - 1 would look like -1 in 32 bits
        {eBuffer_Fixed, -1, -1, 0},             // two negatives are no positive total
        {eBuffer_Fixed, INT_MIN, -1, 0},
        {eBuffer_Grow, 0x10000, 0x10000, 0},    // beyond any buffer size
        {eBuffer_Wrap, 0x10000, 0x10000, 0},
        {eBuffer_Wrap, -4, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.elementSize) + " " + std::to_string(c.count));
        Exact e(Bytes(4, X), c.kind);
        Bytes data = {1, 2, 3, 4};
        EXPECT_EQ(e.buffer.WriteRaw(data.data(), c.elementSize, c.count), c.result);
        // Refused writes must leave the marks in place.
        EXPECT_EQ(Contents(e.buffer), c.result ? data : Bytes(4, X));
        e.buffer.Seek(0, 0);
        Bytes back(4, 0);
        // Reading does not enlarge a buffer, so a growing one just cuts the total to its 4 bytes
        // even though the write of the same total was refused.
        EXPECT_EQ(e.buffer.ReadRaw(back.data(), c.elementSize, c.count), c.kind == eBuffer_Grow ? 4 : c.result);
    }
}

TEST_F(BufferRaw, NegativeAndHugePositions) {
    Exact e(Bytes(4, X), eBuffer_Fixed);
    Bytes data = {1, 2};
    e.buffer.m_Position = -7;  // as set by a caller that owns the position
    // A negative position counts as 0 in a fixed buffer.
    EXPECT_EQ(e.buffer.WriteRaw(data.data(), 1, 2), 2);
    EXPECT_EQ(Contents(e.buffer), (Bytes{1, 2, X, X}));
    e.buffer.m_Position = INT_MAX;
    // No byte lies at that position, and adding the length to it would overflow an int, so both
    // directions return 0.
    EXPECT_EQ(e.buffer.WriteRaw(data.data(), 1, 2), 0);
    EXPECT_EQ(e.buffer.ReadRaw(data.data(), 1, 2), 0);
    Exact w(Bytes(4, X), eBuffer_Wrap);
    w.buffer.m_Position = -3;
    // In a wrapping buffer -3 is brought inside as 1 and not clamped. The bytes written are still
    // 1 and 2, since the read above delivered nothing into data.
    EXPECT_EQ(w.buffer.WriteRaw(data.data(), 1, 2), 2);
    EXPECT_EQ(Contents(w.buffer), (Bytes{X, 1, 2, X}));
}

TEST_F(BufferRaw, OverNullMemoryThereIsNothing) {
    // The stated size of 16 is dropped because there is no memory behind it. Reads then see an
    // empty buffer and do not follow the null pointer.
    Buffer_Standard b(nullptr, 16, eBuffer_Fixed, 1, false);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(ReadReal(b, eBuffer_U8).value, -3);
    EXPECT_EQ(PeekReal(b, 0, eBuffer_U8), 0);
}

}  // namespace
