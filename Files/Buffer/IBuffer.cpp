#include "Files/Buffer/IBuffer.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

// Conversions as the x86 truncating instructions do them: a value outside the
// target range (or NaN) gives the lowest integer instead of undefined behaviour.
int32_t TruncToInt32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}
int64_t TruncToInt64(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(v);
}

void PutLE(uint8_t* out, uint64_t bits, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}
uint64_t GetLE(const uint8_t* in, int n) {
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    return bits;
}

// The bytes of a numeric value of the type into out; their count, or -1 when the
// type is not written this way (7, 11 and unrecognised codes).
int EncodeNumber(int type, const ScriptValue* value, uint8_t out[8]) {
    if (type == eBuffer_U64) {
        PutLE(out, static_cast<uint64_t>(value->i64), 8);
        return 8;
    }
    double d = ScriptValue_AsReal(*value);
    switch (type) {
        case eBuffer_U8:
        case eBuffer_S8: out[0] = static_cast<uint8_t>(TruncToInt64(d)); return 1;
        case eBuffer_U16:
        case eBuffer_S16: PutLE(out, static_cast<uint64_t>(TruncToInt64(d)), 2); return 2;
        case eBuffer_U32: PutLE(out, static_cast<uint64_t>(TruncToInt64(d)), 4); return 4;
        case eBuffer_S32: PutLE(out, static_cast<uint32_t>(TruncToInt32(d)), 4); return 4;
        case eBuffer_F32: {
            float f = static_cast<float>(d);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            PutLE(out, bits, 4);
            return 4;
        }
        case eBuffer_F64: {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            PutLE(out, bits, 8);
            return 8;
        }
        case eBuffer_Bool: out[0] = d > 0.5 ? 1 : 0; return 1;
        default: return -1;
    }
}

// The real a stored numeric value of the type reads as.
double DecodeNumber(int type, const uint8_t* in) {
    switch (type) {
        case eBuffer_U8: return in[0];
        case eBuffer_S8: return static_cast<int8_t>(in[0]);
        case eBuffer_U16: return static_cast<uint16_t>(GetLE(in, 2));
        case eBuffer_S16: return static_cast<int16_t>(GetLE(in, 2));
        case eBuffer_U32: return static_cast<uint32_t>(GetLE(in, 4));
        case eBuffer_S32: return static_cast<int32_t>(GetLE(in, 4));
        case eBuffer_F32: {
            uint32_t bits = static_cast<uint32_t>(GetLE(in, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        case eBuffer_F64:
        case eBuffer_U64: {
            uint64_t bits = GetLE(in, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        case eBuffer_Bool: return in[0] != 0 ? 1.0 : 0.0;
        default: return 0.0;
    }
}

void SetReal(ScriptValue* v, double d) {
    v->i64 = 0;
    v->real = d;
    v->kind = VALUE_REAL;
}

// Where the data starts inside an allocation for the alignment.
uint8_t* AlignedStart(uint8_t* allocation, int32_t alignment) {
    uintptr_t a = reinterpret_cast<uintptr_t>(allocation);
    uintptr_t mask = static_cast<uintptr_t>(alignment) - 1;
    return allocation + (((a + mask) & ~mask) - a);
}

int32_t ClampSize(int64_t size) {
    if (size < 0) return 0;
    if (size > BufferMaxSize) return BufferMaxSize;
    return static_cast<int32_t>(size);
}

}  // namespace

int Buffer_TypeSize(int type) {
    static const int sizes[13] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8};
    return type >= 0 && type <= 12 ? sizes[type] : 0;
}

int32_t IBuffer::NormaliseAlignment(int alignment) {
    int32_t wanted = alignment & 0x1FF;
    int32_t result = 1;
    while (result < wanted) result <<= 1;
    return result;
}

IBuffer::IBuffer()
    : m_pAllocation(nullptr),
      m_AllocatedSize(0),
      m_pData(nullptr),
      m_Size(0),
      m_Alignment(1),
      m_Kind(eBuffer_Grow),
      m_Position(0),
      m_Used(0),
      m_WrapOffset(0),
      m_Owns(true) {
    ScriptValue_InitUndefined(&m_Scratch);
    m_Scratch.reserved = 0;
}

IBuffer::IBuffer(int size, int kind, int alignment) : IBuffer() {
    m_Size = ClampSize(size);
    m_Kind = kind;
    m_Alignment = NormaliseAlignment(alignment);
    m_AllocatedSize = m_Size + m_Alignment;
    m_pAllocation = static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(m_AllocatedSize)));
    m_pData = AlignedStart(m_pAllocation, m_Alignment);
    m_Used = m_Size;
}

IBuffer::IBuffer(void* data, int size, int kind, int alignment, bool owns) : IBuffer() {
    m_Size = ClampSize(size);
    m_Kind = kind;
    m_Alignment = NormaliseAlignment(alignment);
    m_AllocatedSize = m_Size + m_Alignment;
    m_pAllocation = static_cast<uint8_t*>(data);
    m_pData = m_pAllocation;
    m_Used = m_Size;
    m_Owns = owns;
}

IBuffer::~IBuffer() {
    if (m_Owns) MemMgr_Free(m_pAllocation);
    ScriptValue_Free(&m_Scratch);
}

Buffer_Standard::~Buffer_Standard() = default;

int32_t IBuffer::NextAlignedPosition() const {
    int64_t mask = m_Alignment - 1;
    int64_t position = m_Position < 0 ? 0 : m_Position;
    position = ((position + m_WrapOffset + mask) & ~mask) - m_WrapOffset;
    if (m_Kind == eBuffer_Wrap && m_Size > 0 && position >= m_Size) position %= m_Size;
    return static_cast<int32_t>(position > INT32_MAX ? INT32_MAX : position);
}

void IBuffer::AlignPosition() {
    if (m_Position < 0) m_Position = 0;
    int64_t mask = m_Alignment - 1;
    int64_t position = ((static_cast<int64_t>(m_Position) + m_WrapOffset + mask) & ~mask) - m_WrapOffset;
    if (m_Kind == eBuffer_Wrap && m_Size > 0 && position >= m_Size) {
        int64_t wraps = position / m_Size;
        position -= wraps * m_Size;
        AddWraps(wraps);
    }
    m_Position = static_cast<int32_t>(position > INT32_MAX ? INT32_MAX : position);
}

void IBuffer::AddWraps(int64_t passes) {
    int64_t step = (passes % m_Alignment) * (m_Size % m_Alignment) % m_Alignment;
    m_WrapOffset = static_cast<int32_t>(((m_WrapOffset + step) % m_Alignment + m_Alignment) % m_Alignment);
}

void IBuffer::RaiseUsed(int64_t end) {
    if (end > m_Used) m_Used = static_cast<int32_t>(end < m_Size ? end : m_Size);
    if (m_Used > m_Size) m_Used = m_Size;
}

int IBuffer::Write(int type, const ScriptValue* value) {
    AlignPosition();
    if (m_Position >= m_Size && m_Kind != eBuffer_Grow && m_Kind != eBuffer_Wrap) return -2;

    uint8_t local[8];
    const uint8_t* bytes = local;
    int64_t length;
    if (type == eBuffer_String) {
        const char* text = "";
        if ((value->kind & KIND_MASK) == VALUE_STRING && value->str) text = value->str;
        bytes = reinterpret_cast<const uint8_t*>(text);
        length = static_cast<int64_t>(std::strlen(text)) + 1;
    } else {
        length = EncodeNumber(type, value, local);
        if (length < 0) return -1;
    }

    int64_t end = static_cast<int64_t>(m_Position) + length;
    if (end > m_Size) {
        if (m_Kind == eBuffer_Grow) {
            if (end > BufferMaxSize) return -2;
            int64_t size = m_Size > 0 ? m_Size : 1;
            while (size < end) size *= 2;
            // A text taken from this very buffer moves with its data.
            uintptr_t offset = reinterpret_cast<uintptr_t>(bytes) - reinterpret_cast<uintptr_t>(m_pData);
            bool inside = m_pData && offset < static_cast<uintptr_t>(m_Size);
            Resize(ClampSize(size));
            if (inside) bytes = m_pData + offset;
        } else if (m_Kind != eBuffer_Wrap || m_Size == 0) {
            return -2;
        }
    }

    if (end <= m_Size) {
        std::memmove(m_pData + m_Position, bytes, static_cast<size_t>(length));
        m_Position = static_cast<int32_t>(end);
        RaiseUsed(end);
        return 0;
    }
    // A wrapping write: each byte that reaches the end continues at offset 0.
    while (length > 0) {
        if (m_Position >= m_Size) {
            m_Position -= m_Size;
            NoteWrap();
        }
        int64_t chunk = m_Size - m_Position;
        if (chunk > length) chunk = length;
        std::memmove(m_pData + m_Position, bytes, static_cast<size_t>(chunk));
        bytes += chunk;
        length -= chunk;
        m_Position += static_cast<int32_t>(chunk);
        RaiseUsed(m_Position);
    }
    return 0;
}

int IBuffer::Read(int type, ScriptValue* out) {
    SetReal(out, 0.0);
    AlignPosition();
    if (m_Position >= m_Size) {
        out->real = -3.0;
        return 0;
    }

    if (type == eBuffer_String) {
        const uint8_t* start = m_pData + m_Position;
        int64_t ahead = m_Size - m_Position;
        const void* zero = std::memchr(start, 0, static_cast<size_t>(ahead));
        int64_t length;  // bytes before the zero
        if (zero) {
            length = static_cast<const uint8_t*>(zero) - start;
        } else if (m_Kind == eBuffer_Wrap) {
            // The text may continue at the start, before where it began.
            const void* later = std::memchr(m_pData, 0, static_cast<size_t>(m_Position));
            if (!later) {
                out->real = -3.0;
                return 0;
            }
            length = ahead + (static_cast<const uint8_t*>(later) - m_pData);
        } else {
            out->real = -3.0;
            return 0;
        }
        char* text = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(length + 1)));
        if (length < ahead) {
            std::memcpy(text, start, static_cast<size_t>(length));
        } else {
            std::memcpy(text, start, static_cast<size_t>(ahead));
            std::memcpy(text + ahead, m_pData, static_cast<size_t>(length - ahead));
        }
        text[length] = 0;
        int64_t end = m_Position + length + 1;
        if (end > m_Size) {
            end -= m_Size;
            NoteWrap();
        }
        m_Position = static_cast<int32_t>(end);
        out->i64 = 0;
        out->str = text;
        out->kind = VALUE_STRING;
        return 0;
    }

    int length = Buffer_TypeSize(type);
    if (length == 0) return -1;  // unrecognised code
    int64_t end = static_cast<int64_t>(m_Position) + length;
    if (end > m_Size && m_Kind != eBuffer_Wrap) {
        out->real = -3.0;
        return type == eBuffer_F16 ? -1 : 0;
    }
    uint8_t local[8];
    for (int i = 0; i < length; ++i) {
        if (m_Position >= m_Size) {
            m_Position -= m_Size;
            NoteWrap();
        }
        local[i] = m_pData[m_Position++];
    }
    if (type == eBuffer_F16) return -1;
    out->real = DecodeNumber(type, local);
    return 0;
}

int IBuffer::Seek(int base, int offset) {
    switch (base) {
        case 0:
            m_Position = offset > 0 ? offset : 0;
            m_WrapOffset = 0;
            break;
        case 1: {
            int64_t position = static_cast<int64_t>(m_Position) + offset;
            if (m_Kind == eBuffer_Wrap) {
                if (m_Size <= 0) {
                    position = 0;
                } else if (position >= m_Size || position < 0) {
                    // Whole passes over the end, forwards (positive) or backwards.
                    int64_t passes = position >= 0 ? position / m_Size : -((-position + m_Size - 1) / m_Size);
                    position -= passes * m_Size;
                    AddWraps(passes);
                }
            } else if (position < 0) {
                position = 0;
            }
            m_Position = static_cast<int32_t>(position > INT32_MAX ? INT32_MAX : position);
            break;
        }
        case 2: {
            int32_t back = offset > 0 ? offset : 0;
            if (back > m_Size) back = m_Size;
            m_Position = m_Size - back;
            m_WrapOffset = 0;
            break;
        }
        default: break;
    }
    return m_Position;
}

void IBuffer::Resize(int newSize) {
    int32_t size = ClampSize(newSize);
    int32_t keep = size < m_Size ? size : m_Size;
    if (size >= m_Size && m_Owns && MemoryManager::IsManaged(m_pAllocation)) {
        // Growth of our own block: in place when the memory manager can, which
        // keeps a growing buffer's appends linear.
        ptrdiff_t oldOffset = m_pData - m_pAllocation;
        auto* allocation = static_cast<uint8_t*>(
            MemMgr_Resize(m_pAllocation, static_cast<size_t>(size) + static_cast<size_t>(m_Alignment)));
        uint8_t* data = AlignedStart(allocation, m_Alignment);
        if (data != allocation + oldOffset) std::memmove(data, allocation + oldOffset, static_cast<size_t>(keep));
        std::memset(data + keep, 0, static_cast<size_t>(size - keep));
        m_pAllocation = allocation;
        m_pData = data;
    } else {
        auto* allocation =
            static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(size) + static_cast<size_t>(m_Alignment)));
        uint8_t* data = AlignedStart(allocation, m_Alignment);
        if (keep > 0) std::memcpy(data, m_pData, static_cast<size_t>(keep));
        if (m_Owns) MemMgr_Free(m_pAllocation);
        m_pAllocation = allocation;
        m_pData = data;
        m_Owns = true;
    }
    m_AllocatedSize = size + m_Alignment;
    m_Size = size;
    if (m_Position >= m_Size) {
        m_Position = 0;
        m_WrapOffset = 0;
    }
    if (m_Used > m_Size) m_Used = m_Size;
    RaiseUsed(m_Position);
}

int IBuffer::WriteRaw(const void* data, int elementSize, int count) {
    int64_t total = static_cast<int64_t>(elementSize) * count;
    if (total <= 0 || !data) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);

    if (m_Kind == eBuffer_Wrap) {
        if (m_Size <= 0) return 0;
        int64_t position = m_Position % m_Size;
        if (position < 0) position += m_Size;
        if (total > INT32_MAX) return 0;
        int64_t left = total;
        while (left > 0) {
            int64_t chunk = m_Size - position;
            if (chunk > left) chunk = left;
            std::memcpy(m_pData + position, bytes, static_cast<size_t>(chunk));
            bytes += chunk;
            left -= chunk;
            RaiseUsed(position + chunk);
            position += chunk;
            if (position >= m_Size) position = 0;
        }
        m_Position = static_cast<int32_t>(position);
        return static_cast<int>(total);
    }

    int64_t position = m_Position < 0 ? 0 : m_Position;
    if (m_Kind == eBuffer_Grow) {
        if (position + total > BufferMaxSize) return 0;
        m_Position = static_cast<int32_t>(position);
        if (position + total > m_Size) Resize(static_cast<int32_t>(position + total));
    } else {
        if (position >= m_Size) return 0;
        if (total > m_Size - position) total = m_Size - position;
    }
    std::memcpy(m_pData + position, bytes, static_cast<size_t>(total));
    m_Position = static_cast<int32_t>(position + total);
    RaiseUsed(m_Position);
    return static_cast<int>(total);
}

int IBuffer::ReadRaw(void* data, int elementSize, int count) {
    int64_t total = static_cast<int64_t>(elementSize) * count;
    if (total <= 0 || !data) return 0;
    auto* bytes = static_cast<uint8_t*>(data);

    if (m_Kind == eBuffer_Wrap) {
        if (m_Size <= 0) return 0;
        int64_t position = m_Position % m_Size;
        if (position < 0) position += m_Size;
        if (total > INT32_MAX) return 0;
        int64_t left = total;
        while (left > 0) {
            int64_t chunk = m_Size - position;
            if (chunk > left) chunk = left;
            std::memcpy(bytes, m_pData + position, static_cast<size_t>(chunk));
            bytes += chunk;
            left -= chunk;
            position += chunk;
            if (position >= m_Size) position = 0;
        }
        m_Position = static_cast<int32_t>(position);
        return static_cast<int>(total);
    }

    int64_t position = m_Position < 0 ? 0 : m_Position;
    if (position >= m_Size) return 0;
    if (total > m_Size - position) total = m_Size - position;
    std::memcpy(bytes, m_pData + position, static_cast<size_t>(total));
    m_Position = static_cast<int32_t>(position + total);
    return static_cast<int>(total);
}

int IBuffer::WriteString(const char* text) {
    static const char absent[] = "\x04";
    // Through the virtual Write, so that a derived buffer's string writing applies.
    ScriptValue value;
    value.i64 = 0;
    value.str = const_cast<char*>(text ? text : absent);
    value.reserved = 0;
    value.kind = VALUE_STRING;
    return Write(eBuffer_String, &value);
}

char* IBuffer::ReadString() {
    ScriptValue value;
    value.reserved = 0;
    Read(eBuffer_String, &value);
    if ((value.kind & KIND_MASK) != VALUE_STRING) return nullptr;
    char* text = value.str;
    if (text && text[0] == 4 && text[1] == 0) {
        MemMgr_Free(text);
        return nullptr;
    }
    return text;
}
