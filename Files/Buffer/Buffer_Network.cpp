/*
 * Converts script values to big-endian bytes and back, for a buffer used either at its moving
 * position or at a fixed offset. Write and Poke share Encode, which hands over numeric bytes or a
 * pointer to the value's own text; Read and Peek share DecodeNetwork. Write and Read align and
 * advance the position, while Peek and Poke leave it alone. Write alone makes the buffer larger,
 * and Read alone hands out text.
 */
#include "Files/Buffer/Buffer_Network.h"

#include <cstring>

#include "Files/Buffer/Buffer_Bytes.h"
#include "Platform/MemoryManager.h"

namespace {

using namespace BufferBytes;

// A 64-bit pattern as two big-endian words, the low word first.
void PutWordsLowFirst(uint8_t* out, uint64_t bits) {
    // The value 1 is stored as 00 00 00 01 00 00 00 00: big-endian inside each word, but the low
    // word in front. GetWordsLowFirst must mirror this order.
    PutBE(out, bits & 0xFFFFFFFFu, 4);
    PutBE(out + 4, bits >> 32, 4);
}
uint64_t GetWordsLowFirst(const uint8_t* in) { return GetBE(in, 4) | (GetBE(in + 4, 4) << 32); }

// The bytes of a numeric value in network order; their count, or -1 for types
// with no such form (7, 11 and unrecognised codes).
int EncodeNetwork(int type, const ScriptValue* value, uint8_t out[8]) {
    double d = ScriptValue_AsReal(*value);
    switch (type) {
        case eBuffer_U8:
        // The real is truncated to an integer and its low byte kept, so 300 is stored as 44 and -1
        // as 255.
        case eBuffer_S8: out[0] = static_cast<uint8_t>(Convert_TruncToInt64(d)); return 1;
        case eBuffer_U16:
        case eBuffer_S16: PutBE(out, static_cast<uint64_t>(Convert_TruncToInt64(d)), 2); return 2;
        // Goes through 64 bits because the upper half of the unsigned range, such as 4294967295,
        // does not fit a signed 32-bit integer.
        case eBuffer_U32: PutBE(out, static_cast<uint64_t>(Convert_TruncToInt64(d)), 4); return 4;
        case eBuffer_S32: PutBE(out, static_cast<uint32_t>(Convert_TruncToInt32(d)), 4); return 4;
        case eBuffer_F32: PutBE(out, FloatBits(static_cast<float>(d)), 4); return 4;
        case eBuffer_F64: PutWordsLowFirst(out, DoubleBits(static_cast<float>(d))); return 8;
        case eBuffer_Bool: out[0] = d > 0.5 ? 1 : 0; return 1;
        case eBuffer_U64: {
            // A 64-bit integer value keeps all its bits; a real is truncated.
            int64_t i = (value->kind & KIND_MASK) == VALUE_INT64 ? value->i64 : Convert_TruncToInt64(d);
            PutWordsLowFirst(out, static_cast<uint64_t>(i));
            return 8;
        }
        default: return -1;
    }
}

double DecodeNetwork(int type, const uint8_t* in) {
    switch (type) {
        case eBuffer_U8:
        case eBuffer_Bool: return in[0];
        case eBuffer_S8: return static_cast<int8_t>(in[0]);
        case eBuffer_U16: return static_cast<uint16_t>(GetBE(in, 2));
        case eBuffer_S16: return static_cast<int16_t>(GetBE(in, 2));
        case eBuffer_U32: return static_cast<uint32_t>(GetBE(in, 4));
        case eBuffer_S32: return static_cast<int32_t>(GetBE(in, 4));
        case eBuffer_F32: return BitsFloat(static_cast<uint32_t>(GetBE(in, 4)));
        case eBuffer_F64: return BitsDouble(GetWordsLowFirst(in));
        case eBuffer_U64: return static_cast<double>(static_cast<int64_t>(GetWordsLowFirst(in)));
        default: return 0.0;
    }
}

// Read and Peek call this first, so their early returns leave a real 0 in the result.
void SetReal(ScriptValue* v, double d) {
    v->i64 = 0;
    v->real = d;
    v->kind = VALUE_REAL;
}

// The bytes a Write or Poke stores: a numeric form in local, or the text of a
// string value with its zero byte. Length -1 when there is nothing to store.
const uint8_t* Encode(int type, const ScriptValue* value, uint8_t local[8], int64_t* length) {
    if (type == eBuffer_String) {
        // A value that is not a string counts as empty text and yields a single zero byte; "abc"
        // yields a length of 4. The pointer is to the value's own text, not to a copy.
        const char* text = (value->kind & KIND_MASK) == VALUE_STRING && value->str ? value->str : "";
        *length = static_cast<int64_t>(std::strlen(text)) + 1;
        return reinterpret_cast<const uint8_t*>(text);
    }
    *length = EncodeNetwork(type, value, local);
    return local;
}

}  // namespace

Buffer_Network::~Buffer_Network() = default;

int Buffer_Network::Write(int type, const ScriptValue* value) {
    AlignPosition();
    uint8_t local[8];
    int64_t length;
    const uint8_t* bytes = Encode(type, value, local, &length);
    if (length < 0) return -1;

    // Summed in 64 bits so that a position near the 32-bit limit cannot wrap.
    int64_t end = static_cast<int64_t>(m_Position) + length;
    if (end >= m_Size) {
        // Grows when the value reaches the end, not only when it passes it.
        if (end >= BufferMaxSize) return -2;
        // With size 8 and position 4, a 4-byte value ends at 8, so the size becomes 16. Starting
        // from at least 1 keeps the doubling from looping forever on an empty buffer.
        int64_t size = m_Size > 0 ? m_Size : 1;
        while (size <= end) size *= 2;
        // The text being written may lie in this very buffer, and Resize may move the block. Its
        // offset is kept so the pointer can be rebuilt afterwards; an address below the block
        // wraps to a huge offset and fails the range test.
        uintptr_t offset = reinterpret_cast<uintptr_t>(bytes) - reinterpret_cast<uintptr_t>(m_pData);
        bool inside = m_pData && offset < static_cast<uintptr_t>(m_Size);
        Resize(static_cast<int>(size < BufferMaxSize ? size : BufferMaxSize));
        if (inside) bytes = m_pData + offset;
    }
    std::memmove(m_pData + m_Position, bytes, static_cast<size_t>(length));
    m_Position = static_cast<int32_t>(end);
    RaiseUsed(end);
    return 0;
}

int Buffer_Network::Read(int type, ScriptValue* out) {
    SetReal(out, 0.0);
    if (m_Position >= m_Size) return -2;
    AlignPosition();

    if (type == eBuffer_String) {
        // Aligning may have carried the position past the end, so the distance left can be zero or
        // negative.
        int64_t ahead = m_Size - static_cast<int64_t>(m_Position);
        const uint8_t* start = m_pData + m_Position;
        const void* zero = ahead > 0 ? std::memchr(start, 0, static_cast<size_t>(ahead)) : nullptr;
        if (!zero) {
            out->real = -3.0;  // the text does not end inside the buffer
            return 0;
        }
        size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - start);
        // The result gets its own managed copy, zero byte included, so it does not depend on the
        // buffer's later contents.
        char* text = static_cast<char*>(MemMgr_AllocRaw(length + 1));
        std::memcpy(text, start, length + 1);
        m_Position += static_cast<int32_t>(length + 1);
        out->i64 = 0;
        out->str = text;
        out->kind = VALUE_STRING;
        return 0;
    }

    int length = Buffer_TypeSize(type);
    if (length == 0) return -1;
    int64_t end = static_cast<int64_t>(m_Position) + length;
    // F16 is not decoded: the status is -1, yet the position still moves on by its size.
    int status = type == eBuffer_F16 ? -1 : 0;
    if (end > m_Size) out->real = -3.0;
    else if (type != eBuffer_F16) out->real = DecodeNetwork(type, m_pData + m_Position);
    // The position may end up past the buffer's end; the first test in Read then answers -2 on the
    // next call.
    m_Position = static_cast<int32_t>(end < INT32_MAX ? end : INT32_MAX);
    return status;
}

void Buffer_Network::Peek(int offset, int type, ScriptValue* out) {
    SetReal(out, 0.0);
    if (offset < 0 || offset >= m_Size || type == eBuffer_F16 || type == eBuffer_String) return;
    int length = Buffer_TypeSize(type);
    // Four bytes at offset 6 of an 8-byte buffer would end at 10, so the result stays 0.
    if (length == 0 || static_cast<int64_t>(offset) + length > m_Size) return;
    out->real = DecodeNetwork(type, m_pData + offset);
}

void Buffer_Network::Poke(int offset, int type, const ScriptValue* value) {
    if (offset < 0 || offset >= m_Size || !value) return;
    // Without this test Encode would supply empty text, and a zero byte would overwrite the one at
    // offset.
    if (type == eBuffer_String && (value->kind & KIND_MASK) != VALUE_STRING) return;  // no text to store
    uint8_t local[8];
    int64_t length;
    const uint8_t* bytes = Encode(type, value, local, &length);
    if (length < 0 || static_cast<int64_t>(offset) + length > m_Size) return;
    // Source and target may overlap when the text lies in this buffer, which memmove allows.
    std::memmove(m_pData + offset, bytes, static_cast<size_t>(length));
    RaiseUsed(static_cast<int64_t>(offset) + length);
}

void Buffer_Network::SetSurface(int surface, int mode, int offset, int rowGap) {
    (void)surface;
    (void)mode;
    (void)offset;
    (void)rowGap;
}
