/*
 * Stores and reads typed values, texts and raw blocks in a byte buffer that may be fixed, grow on
 * demand or wrap round. Sequential access goes through AlignPosition, then EncodeNumber and
 * StoreAtPosition for writing or DecodeNumber for reading, and moves m_Position; Peek, Poke, Fill,
 * the digests and the copies take offsets and leave the position alone unless a resize resets it.
 * Bulk copies meet in CopyMemoryToBuffer, which alone decides on clipping, growth and wrapping.
 * m_WrapOffset carries the alignment phase across passes of a wrapping buffer, and m_Used marks
 * how far data reaches. Resize can replace the block, so pointers into m_pData must be taken again
 * after it.
 */
#include "Files/Buffer/IBuffer.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Bytes.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"

namespace {

using namespace BufferBytes;

// Calls visit(bytes, n) for each piece of length bytes from start in a block of
// size bytes, going on from byte 0 past the end.
template <typename Visit>
void ForEachWrappedPiece(uint8_t* data, int64_t size, int64_t start, int64_t length, Visit visit) {
    // Needs 0 <= start < size whenever length is positive, otherwise a piece would be empty and
    // the loop would not end. With size 8, start 6 and length 12 the pieces are 2, 8 and 2 bytes.
    while (length > 0) {
        int64_t piece = size - start < length ? size - start : length;
        visit(data + start, piece);
        length -= piece;
        start = 0;
    }
}

// The bytes of a numeric value of the type into out; their count, or -1 when the
// type is not written this way (7, 11 and unrecognised codes).
int EncodeNumber(int type, const ScriptValue* value, uint8_t out[8]) {
    // The value is turned into a double first, whatever the target type, so integers pass through
    // double precision on their way in.
    double d = ScriptValue_AsReal(*value);
    if (type == eBuffer_U64) {
        // Read back as a real: a number is stored as one, anything else as 0.
        PutLE(out, DoubleBits(d), 8);
        return 8;
    }
    switch (type) {
        case eBuffer_U8:
        // The cast keeps the low byte, so out-of-range numbers wrap instead of saturating: 300 is
        // stored as 44 and -1 as 255.
        case eBuffer_S8: out[0] = static_cast<uint8_t>(Convert_TruncToInt64(d)); return 1;
        case eBuffer_U16:
        case eBuffer_S16: PutLE(out, static_cast<uint64_t>(Convert_TruncToInt64(d)), 2); return 2;
        case eBuffer_U32: PutLE(out, static_cast<uint64_t>(Convert_TruncToInt64(d)), 4); return 4;
        case eBuffer_S32: PutLE(out, static_cast<uint32_t>(Convert_TruncToInt32(d)), 4); return 4;
        case eBuffer_F32: PutLE(out, FloatBits(static_cast<float>(d)), 4); return 4;
        case eBuffer_F64: PutLE(out, DoubleBits(d), 8); return 8;
        // The threshold is strict: 0.5 and every negative number store 0, and 0.51 stores 1.
        case eBuffer_Bool: out[0] = d > 0.5 ? 1 : 0; return 1;
        default: return -1;
    }
}

// The real a stored numeric value of the type reads as.
double DecodeNumber(int type, const uint8_t* in) {
    // The casts choose the sign: a byte of 0xFF reads as 255 for U8 and as -1 for S8. U64 shares
    // the double path because EncodeNumber stores it as the bits of a double.
    switch (type) {
        case eBuffer_U8: return in[0];
        case eBuffer_S8: return static_cast<int8_t>(in[0]);
        case eBuffer_U16: return static_cast<uint16_t>(GetLE(in, 2));
        case eBuffer_S16: return static_cast<int16_t>(GetLE(in, 2));
        case eBuffer_U32: return static_cast<uint32_t>(GetLE(in, 4));
        case eBuffer_S32: return static_cast<int32_t>(GetLE(in, 4));
        case eBuffer_F32: return BitsFloat(static_cast<uint32_t>(GetLE(in, 4)));
        case eBuffer_F64:
        case eBuffer_U64: return BitsDouble(GetLE(in, 8));
        case eBuffer_Bool: return in[0] != 0 ? 1.0 : 0.0;
        default: return 0.0;
    }
}

// Overwrites v without freeing what it held, so v must not own a text at this point.
void SetReal(ScriptValue* v, double d) {
    v->i64 = 0;
    v->real = d;
    v->kind = VALUE_REAL;
}

// Makes out a string value owning text (a managed block).
void SetText(ScriptValue* out, char* text) {
    out->i64 = 0;
    out->str = text;
    out->kind = VALUE_STRING;
}

// Whether a value can supply text for a string write, and that text.
const char* ValueText(const ScriptValue* value) {
    // Null means "not a string", while a string value without a pointer counts as an empty text.
    // Poke and Fill do nothing on null; Write differs and stores an empty text for a value that is
    // not a string.
    if ((value->kind & KIND_MASK) != VALUE_STRING) return nullptr;
    return value->str ? value->str : "";
}

// Types Peek reads and Poke writes in a standard buffer (7 and 12 excluded).
bool IsPlainNumber(int type) { return type >= eBuffer_U8 && type <= eBuffer_Bool && type != eBuffer_F16; }

// The mask works only for a power of two, which NormaliseAlignment guarantees for m_Alignment: 5
// rounded to 4 gives 8, and 8 stays 8.
int64_t RoundUp(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

int64_t GreatestCommonDivisor(int64_t a, int64_t b) {
    // Euclid's algorithm. Fill uses the result to find the period after which a wrapped fill
    // repeats.
    while (b) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Where the data starts inside an allocation for the alignment.
uint8_t* AlignedStart(uint8_t* allocation, int32_t alignment) {
    // Moves on by at most alignment - 1 bytes, which is why the blocks allocated here are
    // m_Alignment bytes larger than the data. An address ending in 0x03 with alignment 16 moves 13
    // bytes on, to one ending in 0x10.
    uintptr_t a = reinterpret_cast<uintptr_t>(allocation);
    uintptr_t mask = static_cast<uintptr_t>(alignment) - 1;
    return allocation + (((a + mask) & ~mask) - a);
}

// Negative sizes become 0 and large ones BufferMaxSize, so the result can be used in allocations
// without further checks on its range.
int32_t ClampSize(int64_t size) {
    if (size < 0) return 0;
    if (size > BufferMaxSize) return BufferMaxSize;
    return static_cast<int32_t>(size);
}

}  // namespace

// Indexed by type code. A 0 stands for a type without a fixed size (text) or an unrecognised code,
// and callers treat it as "no number to read". Type 7 has a size of 2 although no number is
// encoded or decoded for it.
int Buffer_TypeSize(int type) {
    static const int sizes[13] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8};
    return type >= 0 && type <= 12 ? sizes[type] : 0;
}

int32_t IBuffer::NormaliseAlignment(int alignment) {
    // Only the low nine bits count, then the value is rounded up to a power of two: 0 gives 1, 3
    // gives 4, 300 gives 512, and 512 itself masks to 0 and gives 1. The position arithmetic
    // relies on this, as it uses m_Alignment - 1 as a mask.
    int32_t wanted = alignment & 0x1FF;
    int32_t result = 1;
    while (result < wanted) result <<= 1;
    return result;
}

// The other two constructors delegate here, so each field has a value before they set their own.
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
    // A new buffer counts as used over its full size, so RaiseUsed has an effect only after the
    // buffer has grown.
    m_Used = m_Size;
}

IBuffer::IBuffer(void* data, int size, int kind, int alignment, bool owns) : IBuffer() {
    m_Size = data ? ClampSize(size) : 0;  // no memory, no bytes to reach
    m_Kind = kind;
    m_Alignment = NormaliseAlignment(alignment);
    m_AllocatedSize = m_Size + m_Alignment;
    m_pAllocation = static_cast<uint8_t*>(data);
    // Memory handed in is used from its first byte, whatever its address. Alignment still applies
    // to positions, which are counted from the start of the data and not from the address.
    m_pData = m_pAllocation;
    m_Used = m_Size;
    m_Owns = owns;
}

IBuffer::~IBuffer() {
    // Borrowed memory stays with its owner, but once Resize has moved the data to a new block
    // m_Owns is true and that block is freed here.
    if (m_Owns) MemMgr_Free(m_pAllocation);
    ScriptValue_Free(&m_Scratch);
}

Buffer_Standard::~Buffer_Standard() = default;
Buffer_Fast::~Buffer_Fast() = default;

// Computes where AlignPosition would go without changing the position or the wrap offset.
int32_t IBuffer::NextAlignedPosition() const {
    int64_t mask = m_Alignment - 1;
    int64_t position = m_Position < 0 ? 0 : m_Position;
    position = ((position + m_WrapOffset + mask) & ~mask) - m_WrapOffset;
    if (m_Kind == eBuffer_Wrap && m_Size > 0 && position >= m_Size) position %= m_Size;
    return static_cast<int32_t>(position > INT32_MAX ? INT32_MAX : position);
}

// Aligns by the distance travelled since the start, not by the offset in the buffer. With size 10,
// alignment 4 and position 9 the next multiple is 12, which becomes position 2 after one wrap. The
// wrap offset is then 2, so position 2 counts as aligned (2 + 2 = 4) and a second call leaves it
// there.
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
    // Only the remainder modulo the alignment matters, so both factors are reduced first and the
    // product stays small. The second modulo below brings negative passes, from a backward Seek,
    // into the range 0 to m_Alignment - 1.
    int64_t step = (passes % m_Alignment) * (m_Size % m_Alignment) % m_Alignment;
    m_WrapOffset = static_cast<int32_t>(((m_WrapOffset + step) % m_Alignment + m_Alignment) % m_Alignment);
}

// Raises the mark and lowers it only to keep it within m_Size. Callers may pass an end beyond the
// size, as a wrapped write does; it then means the whole buffer is used.
void IBuffer::RaiseUsed(int64_t end) {
    if (end > m_Used) m_Used = static_cast<int32_t>(end < m_Size ? end : m_Size);
    if (m_Used > m_Size) m_Used = m_Size;
}

// Returns 0 on success, -1 for a type that cannot be encoded and -2 when there is no room. The
// position is aligned before these checks, so a failed write can still have moved it.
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
        // The closing zero is stored too, because Read finds the end of a text by it.
        length = static_cast<int64_t>(std::strlen(text)) + 1;
    } else {
        length = EncodeNumber(type, value, local);
        if (length < 0) return -1;
    }
    return StoreAtPosition(bytes, length);
}

// Stores the 64 bits unchanged, avoiding the conversion to a double that EncodeNumber makes and
// that would round large integers.
int IBuffer::WritePayload64(uint64_t bits) {
    AlignPosition();
    if (m_Position >= m_Size && m_Kind != eBuffer_Grow && m_Kind != eBuffer_Wrap) return -2;
    uint8_t local[8];
    PutLE(local, bits, 8);
    return StoreAtPosition(local, 8);
}

// Expects an aligned position and a positive length. A write that does not fit is refused whole
// with -2 before a byte is stored.
int IBuffer::StoreAtPosition(const uint8_t* bytes, int64_t length) {
    int64_t end = static_cast<int64_t>(m_Position) + length;
    if (end > m_Size) {
        if (m_Kind == eBuffer_Grow) {
            if (end > BufferMaxSize) return -2;
            // Starts from 1 when the buffer is empty, since doubling 0 would never reach end. Size
            // 16 with end 40 goes to 32, then 64.
            int64_t size = m_Size > 0 ? m_Size : 1;
            while (size < end) size *= 2;
            // A text taken from this very buffer moves with its data.
            uintptr_t offset = reinterpret_cast<uintptr_t>(bytes) - reinterpret_cast<uintptr_t>(m_pData);
            // The subtraction is unsigned, so a pointer below m_pData becomes a huge offset and
            // one comparison covers both bounds.
            bool inside = m_pData && offset < static_cast<uintptr_t>(m_Size);
            // Doubling may pass BufferMaxSize; the clamped size still holds end, which was checked
            // above. As the new size lies beyond m_Position, Resize does not reset the position.
            Resize(ClampSize(size));
            if (inside) bytes = m_pData + offset;
        } else if (m_Kind != eBuffer_Wrap || m_Size == 0) {
            return -2;
        }
    }

    if (end <= m_Size) {
        // The source may be a text inside this buffer and overlap the target, so memcpy would not
        // do.
        std::memmove(m_pData + m_Position, bytes, static_cast<size_t>(length));
        m_Position = static_cast<int32_t>(end);
        RaiseUsed(end);
        return 0;
    }
    // A wrapping write: each byte that reaches the end continues at offset 0.
    while (length > 0) {
        // The wrap is taken only when another byte follows. A write that ends exactly at the end
        // leaves m_Position at m_Size, and the next AlignPosition folds it.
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

// Running out of data is reported in the value, as the real -3, with a return of 0; -1 is returned
// for types that cannot be read. Since out starts as a real, a caller expecting a text can tell
// failure from its kind.
int IBuffer::Read(int type, ScriptValue* out) {
    SetReal(out, 0.0);
    AlignPosition();
    if (m_Position >= m_Size) {
        out->real = -3.0;
        return 0;
    }

    // Without a closing zero the read fails and the position stays where the text would have
    // begun.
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
            // The second search covers just the bytes before the starting position, so together
            // the two go round the buffer once.
            if (!later) {
                out->real = -3.0;
                return 0;
            }
            // With size 8, a start at 6 and the zero at 2, ahead is 2 and length 4. The end is
            // then 6 + 4 + 1 = 11, which folds to position 3.
            length = ahead + (static_cast<const uint8_t*>(later) - m_pData);
        } else {
            out->real = -3.0;
            return 0;
        }
        // The new block passes to out, and its receiver has to free it.
        char* text = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(length + 1)));
        // A length equal to ahead means the zero is byte 0 of the buffer; it takes the second
        // branch, whose second copy is then empty.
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
    // A number cut off by the end is not read in part: the position stays at its aligned place and
    // the value is -3.
    if (end > m_Size && m_Kind != eBuffer_Wrap) {
        out->real = -3.0;
        return type == eBuffer_F16 ? -1 : 0;
    }
    uint8_t local[8];
    // Goes byte by byte because a number may straddle the end of a wrapping buffer, or even go
    // round one smaller than itself.
    for (int i = 0; i < length; ++i) {
        if (m_Position >= m_Size) {
            m_Position -= m_Size;
            NoteWrap();
        }
        local[i] = m_pData[m_Position++];
    }
    // Type 7 has no decoding: its two bytes are passed over, the value stays 0 and -1 is returned.
    if (type == eBuffer_F16) return -1;
    out->real = DecodeNumber(type, local);
    return 0;
}

// A shortcut for numbers that lie in one piece. On false neither the position nor the wrap offset
// has changed, so the caller can go on to Read, which handles the remaining cases.
bool IBuffer::ReadWholeNumber(int type, double* out) {
    // Only the kinds whose Read is this class's; the others convert their own way.
    if (m_Kind != eBuffer_Fixed && m_Kind != eBuffer_Grow && m_Kind != eBuffer_Wrap) return false;
    const int length = type == eBuffer_F16 ? 0 : Buffer_TypeSize(type);
    if (length == 0) return false;
    // Aligned as AlignPosition would; a value ending by the end never wraps.
    const int64_t mask = m_Alignment - 1;
    int64_t position = m_Position < 0 ? 0 : m_Position;
    position = ((position + m_WrapOffset + mask) & ~mask) - m_WrapOffset;
    if (position + length > m_Size) return false;
    *out = DecodeNumber(type, m_pData + position);
    // No wrap needs counting here, since the check above leaves out positions that would fold.
    m_Position = static_cast<int32_t>(position + length);
    return true;
}

// Base 0 counts from the start, 1 from the current position and 2 back from the end; other bases
// just return the position. Without wrapping, bases 0 and 1 may go past the end, and a growing
// buffer then enlarges itself at the next write.
int IBuffer::Seek(int base, int offset) {
    switch (base) {
        case 0:
            m_Position = offset > 0 ? offset : 0;
            // An absolute seek starts a new alignment phase, as if the buffer had never wrapped.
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
                    // Backward passes are rounded up: with size 10, position 3 and offset -5 the
                    // sum is -2, passes is -1 and the position becomes 8. Forwards, a sum of 23
                    // gives 2 passes and position 3.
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
            // A negative offset means the end itself, and one larger than the buffer means the
            // start.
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

// Keeps the bytes common to both sizes. Afterwards the buffer owns its block, even if it began on
// borrowed memory.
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
        // A moved block may need a different aligned start, so the data is shifted within it. This
        // has to come before the clearing below, which would otherwise wipe bytes not yet moved.
        if (data != allocation + oldOffset) std::memmove(data, allocation + oldOffset, static_cast<size_t>(keep));
        std::memset(data + keep, 0, static_cast<size_t>(size - keep));
        m_pAllocation = allocation;
        m_pData = data;
    } else {
        // Taken for shrinking and for memory that cannot be resized in place. The old bytes are
        // copied before the old block is freed, and a borrowed block is left to its owner.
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
    // A position equal to the new size is reset too: shrinking to 16 with the position at 16 puts
    // it at 0.
    if (m_Position >= m_Size) {
        m_Position = 0;
        m_WrapOffset = 0;
    }
    if (m_Used > m_Size) m_Used = m_Size;
    RaiseUsed(m_Position);
}

// Writes at the position without aligning it and returns the number of bytes written. The data
// must not lie inside this buffer, because growth may free the old block and memcpy does not allow
// overlap.
int IBuffer::WriteRaw(const void* data, int elementSize, int count) {
    // Two negative factors must not make a positive total.
    if (elementSize <= 0 || count <= 0 || !data) return 0;
    int64_t total = static_cast<int64_t>(elementSize) * count;
    const auto* bytes = static_cast<const uint8_t*>(data);

    if (m_Kind == eBuffer_Wrap) {
        if (m_Size <= 0) return 0;
        int64_t position = m_Position % m_Size;
        if (position < 0) position += m_Size;
        // The count is returned as an int, so a larger total is refused whole.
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
            // Folds as soon as the end is reached, so the stored position stays below m_Size here,
            // whereas StoreAtPosition may leave it equal.
            if (position >= m_Size) position = 0;
        }
        m_Position = static_cast<int32_t>(position);
        return static_cast<int>(total);
    }

    int64_t position = m_Position < 0 ? 0 : m_Position;
    if (m_Kind == eBuffer_Grow) {
        if (position + total > BufferMaxSize) return 0;
        m_Position = static_cast<int32_t>(position);
        // Grows to exactly the size needed, without the doubling that StoreAtPosition does.
        if (position + total > m_Size) Resize(static_cast<int32_t>(position + total));
    } else {
        // A buffer that cannot grow takes what fits: with size 10, position 8 and a total of 5, it
        // writes 2 bytes and returns 2.
        if (position >= m_Size) return 0;
        if (total > m_Size - position) total = m_Size - position;
    }
    std::memcpy(m_pData + position, bytes, static_cast<size_t>(total));
    m_Position = static_cast<int32_t>(position + total);
    RaiseUsed(m_Position);
    return static_cast<int>(total);
}

// Reads from the unaligned position and returns the number of bytes delivered. A wrapping buffer
// supplies the full total, repeating its contents if needed; the others stop at the end and return
// less, or 0 there.
int IBuffer::ReadRaw(void* data, int elementSize, int count) {
    if (elementSize <= 0 || count <= 0 || !data) return 0;
    int64_t total = static_cast<int64_t>(elementSize) * count;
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
    // Stands for a null text, so that ReadString can return null again. A real text consisting of
    // just this one character therefore also reads back as null.
    static const char absent[] = "\x04";
    // Through the virtual Write, so that a derived buffer's string writing applies.
    ScriptValue value;
    value.i64 = 0;
    value.str = const_cast<char*>(text ? text : absent);
    value.reserved = 0;
    value.kind = VALUE_STRING;
    return Write(eBuffer_String, &value);
}

// The caller frees the returned text. Null means either that no text could be read or that a null
// was written.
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

// ---- range helpers ----

void IBuffer::StoreWrapped(int64_t start, const uint8_t* bytes, int64_t length) {
    ForEachWrappedPiece(m_pData, m_Size, start, length, [&](uint8_t* piece, int64_t n) {
        std::memmove(piece, bytes, static_cast<size_t>(n));
        bytes += n;
    });
}

void IBuffer::LoadWrapped(int64_t start, uint8_t* bytes, int64_t length) const {
    ForEachWrappedPiece(m_pData, m_Size, start, length, [&](const uint8_t* piece, int64_t n) {
        std::memcpy(bytes, piece, static_cast<size_t>(n));
        bytes += n;
    });
}

void IBuffer::ResolveRange(int offset, int size, bool wraps, int64_t* start, int64_t* length) const {
    *start = 0;
    *length = 0;
    // Returning with length 0 keeps the modulo below from dividing by zero and lets callers skip
    // their work.
    if (m_Size <= 0) return;
    int64_t first = offset;
    int64_t limit;
    if (wraps) {
        first %= m_Size;
        if (first < 0) first += m_Size;
        limit = m_Size;  // one pass round the buffer
    } else {
        if (first < 0) first = 0;
        if (first > m_Size - 1) first = m_Size - 1;
        limit = m_Size - first;
    }
    // A negative size means as far as the limit. In a buffer of 10, offset 12 without wrapping is
    // pulled back to 9 and leaves 1 byte; offset -3 with wrapping becomes 7 and allows 10.
    int64_t count = size < 0 ? limit : size;
    *start = first;
    *length = count < limit ? count : limit;
}

// Gives the caller a copy that it has to free. An empty range leaves a null block and length 0.
void IBuffer::ExtractRange(uint8_t** block, int* length, int offset, int size, bool wraps) {
    *block = nullptr;
    *length = 0;
    int64_t start, count;
    ResolveRange(offset, size, wraps, &start, &count);
    if (count <= 0) return;
    *block = static_cast<uint8_t*>(MemMgr_AllocRaw(static_cast<size_t>(count)));
    LoadWrapped(start, *block, count);
    *length = static_cast<int>(count);
}

// Returns the offset just after the last byte stored, folded into the buffer when the destination
// wraps, -1 for a missing buffer or source, or 0 for an empty buffer that may not grow. A negative
// count means the whole source length.
int CopyMemoryToBuffer(IBuffer* buffer, const void* source, int sourceLength, int sourceOffset, int count,
                       int destOffset, bool grow, bool destWrap, bool sourceWrap) {
    if (!buffer || !source || sourceLength < 1) return -1;
    if (!grow && buffer->m_Size == 0) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    const int64_t length = sourceLength;

    int64_t n = count < 0 ? length : count;
    int64_t from = sourceOffset;
    if (sourceWrap) {
        // A wrapping source is not clipped: a count above its length repeats its bytes.
        from %= length;
        if (from < 0) from += length;
    } else {
        if (from < 0) from = 0;
        if (from > length - 1) from = length - 1;
        if (n > length - from) n = length - from;
    }

    int64_t to = destOffset;
    if (grow) {
        if (to < 0) to = 0;
        if (to > BufferMaxSize) to = BufferMaxSize;
        if (n > BufferMaxSize - to) n = BufferMaxSize - to;  // a wrapping source has no end of its own
        if (to + n > buffer->m_Size) {
            // A source inside the buffer itself moves with its data.
            uintptr_t inside = reinterpret_cast<uintptr_t>(src) - reinterpret_cast<uintptr_t>(buffer->m_pData);
            bool moves = buffer->m_pData && inside < static_cast<uintptr_t>(buffer->m_Size);
            buffer->Resize(static_cast<int>(to + n));
            if (moves) src = buffer->m_pData + inside;
        }
    } else if (destWrap) {
        to %= buffer->m_Size;
        if (to < 0) to += buffer->m_Size;
    } else {
        if (to < 0) to = 0;
        if (to > buffer->m_Size - 1) to = buffer->m_Size - 1;
        if (n > buffer->m_Size - to) n = buffer->m_Size - to;
    }
    // Read only now, because the Resize above can change both the size and the data pointer.
    const int64_t size = buffer->m_Size;
    uint8_t* data = buffer->m_pData;

    if (!destWrap && !sourceWrap) {
        // Both ranges were clipped above, so one move is enough. It must allow overlap, as a
        // buffer can be copied onto itself.
        if (n > 0) std::memmove(data + to, src + from, static_cast<size_t>(n));
        buffer->RaiseUsed(to + n);
        return static_cast<int>(to + n);
    }
    // With size 4, offset 1 and 10 bytes, the first 6 would be overwritten anyway: the source
    // moves on by 6, the target becomes (1 + 6) % 4 = 3 and 4 bytes remain.
    if (destWrap && n > size) {
        // Only the last pass over the destination stays: start there.
        int64_t skip = n - size;
        from += skip;
        if (sourceWrap) from %= length;
        to = (to + skip) % size;
        n = size;
    }
    while (n > 0) {
        int64_t piece = n;
        // A piece ends at whichever comes first, the end of the destination or that of a wrapping
        // source.
        if (piece > size - to) piece = size - to;
        if (sourceWrap && piece > length - from) piece = length - from;
        if (piece <= 0) break;
        std::memmove(data + to, src + from, static_cast<size_t>(piece));
        to += piece;
        from += piece;
        n -= piece;
        buffer->RaiseUsed(to);
        if (destWrap && to >= size) to = 0;
        if (sourceWrap && from >= length) from = 0;
    }
    return static_cast<int>(destWrap ? to % size : to);
}

int IBuffer::CopyFromMemory(const void* block, int length, int srcOffset, int size, int destOffset) {
    // An empty buffer may grow whatever its kind, so a fixed or wrapping one of size 0 takes its
    // size from the first copy.
    return CopyMemoryToBuffer(this, block, length, srcOffset, size, destOffset, m_Kind == eBuffer_Grow || m_Size == 0,
                              m_Kind == eBuffer_Wrap, false);
}

// ---- peek and poke ----

void IBuffer::Peek(int offset, int type, ScriptValue* out) {
    SetReal(out, 0.0);
    if (offset < 0 || m_Size <= 0 || !IsPlainNumber(type)) return;
    int length = Buffer_TypeSize(type);
    uint8_t local[8];
    if (m_Kind == eBuffer_Wrap) {
        int64_t start = offset % m_Size;
        // A value longer than the whole buffer goes round it more than once.
        for (int i = 0; i < length; ++i) local[i] = m_pData[(start + i) % m_Size];
    } else {
        if (static_cast<int64_t>(offset) + length > m_Size) return;
        std::memcpy(local, m_pData + offset, static_cast<size_t>(length));
    }
    out->real = DecodeNumber(type, local);
}

// Reports nothing when it declines: a negative offset, an unsuitable type or a value that is no
// text for a text write leaves the buffer unchanged.
void IBuffer::Poke(int offset, int type, const ScriptValue* value) {
    if (offset < 0 || m_Size <= 0 || !value) return;
    uint8_t local[8];
    const uint8_t* bytes = local;
    int64_t length;
    if (type == eBuffer_String) {
        const char* text = ValueText(value);
        if (!text) return;
        bytes = reinterpret_cast<const uint8_t*>(text);
        length = static_cast<int64_t>(std::strlen(text)) + 1;
    } else {
        if (!IsPlainNumber(type)) return;
        length = EncodeNumber(type, value, local);
    }
    if (m_Kind == eBuffer_Wrap) {
        int64_t start = offset % m_Size;
        for (int64_t i = 0; i < length; ++i) m_pData[(start + i) % m_Size] = bytes[i];
        RaiseUsed(start + length);
    } else {
        // Even a growing buffer is not enlarged here, and a value that would cross the end is not
        // written in part.
        if (static_cast<int64_t>(offset) + length > m_Size) return;
        std::memmove(m_pData + offset, bytes, static_cast<size_t>(length));
        RaiseUsed(static_cast<int64_t>(offset) + length);
    }
}

// ---- files ----

bool IBuffer::Save(const char* name, int offset, int size) {
    // The range is clipped at the end even for a wrapping buffer, so the file holds the bytes in
    // storage order.
    uint8_t* block;
    int length;
    ExtractRange(&block, &length, offset, size, false);
    bool written = LoadSave_WriteSaveFile(name, block, length);
    MemMgr_Free(block);
    return written;
}

bool IBuffer::Load(const char* name, int srcOffset, int size, int destOffset) {
    if (!name) return false;
    if (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
    int length = 0;
    void* block;
    // A save file takes precedence over a program file of the same name.
    if (LoadSave_SaveFileExists(name)) block = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_ProgramFileExists(name)) block = LoadSave_ReadProgramFile(name, &length);
    else return false;
    if (!block) return false;
    // The result is not looked at: true means that the file was read, not that bytes of it were
    // stored.
    CopyFromMemory(block, length, srcOffset, size, destOffset);
    MemMgr_Free(block);
    return true;
}

// ---- text forms ----

void IBuffer::Base64Encode(ScriptValue* out, int offset, int size) {
    uint8_t* block;
    int length;
    ExtractRange(&block, &length, offset, size, false);
    // Room for four characters per group of three bytes begun, plus the closing zero. For 4 bytes
    // that is 16 / 3 + 4 = 9, exactly two groups and the zero.
    int64_t capacity = 4 * static_cast<int64_t>(length) / 3 + 4;
    char* text = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(capacity)));
    Base64_Encode(block, length, text);
    MemMgr_Free(block);
    SetText(out, text);
}

bool IBuffer::Base64Decode(const char* text, int destOffset, int size) {
    (void)size;  // everything decoded is copied
    if (!text) return false;
    // An upper bound from three bytes per four characters: 8 characters give 6 + 4 = 10. The check
    // below also keeps the value within the int passed to the decoder.
    int64_t n = static_cast<int64_t>(std::strlen(text)) * 3 / 4 + 4;
    if (n > BufferMaxSize) return false;
    void* block = MemMgr_Alloc(static_cast<size_t>(n));
    // Only the decoded bytes: the block's spare zeros would overwrite the
    // buffer's bytes after them.
    int decoded = Base64_Decode(text, static_cast<int>(n), block, false);
    if (decoded > 0) CopyFromMemory(block, decoded, 0, -1, destOffset);
    MemMgr_Free(block);
    // Reached even when nothing was decoded; false is returned just for a null or an overlong
    // text.
    return true;
}

void IBuffer::MD5(ScriptValue* out, int offset, int size) {
    // An empty buffer leaves out untouched, whereas SHA1 then returns the digest of no bytes.
    if (m_Size <= 0) return;
    int64_t start, length;
    ResolveRange(offset, size, m_Kind == eBuffer_Wrap, &start, &length);
    MD5Context context;
    MD5Init(&context);
    ForEachWrappedPiece(m_pData, m_Size, start, length, [&](const uint8_t* piece, int64_t n) {
        MD5Update(&context, piece, static_cast<size_t>(n));
    });
    MD5Final(&context);
    // 32 hexadecimal digits and the closing zero; SHA1 below needs 40 and the zero.
    char* text = static_cast<char*>(MemMgr_AllocRaw(33));
    MD5_DigestText(&context, text);
    SetText(out, text);
}

void IBuffer::SHA1(ScriptValue* out, int offset, int size) {
    int64_t start, length;
    ResolveRange(offset, size, m_Kind == eBuffer_Wrap, &start, &length);
    SHA1Context context;
    SHA1Reset(&context);
    ForEachWrappedPiece(m_pData, m_Size, start, length, [&](const uint8_t* piece, int64_t n) {
        SHA1Input(&context, piece, static_cast<size_t>(n));
    });
    SHA1Result(&context);
    char* text = static_cast<char*>(MemMgr_AllocRaw(41));
    SHA1_DigestText(&context, text);
    SetText(out, text);
}

// ---- copy and fill ----

void IBuffer::Copy(int srcOffset, int size, IBuffer* dest, int destOffset) {
    if (!dest) return;
    CopyMemoryToBuffer(dest, m_pData, m_Size, srcOffset, size, destOffset,
                       dest->m_Kind == eBuffer_Grow || dest->m_Size == 0, dest->m_Kind == eBuffer_Wrap,
                       m_Kind == eBuffer_Wrap);
}

// Repeats one encoded value over the range. Whole copies alone are stored, so a remainder shorter
// than the value stays as it was, even with zeroGaps.
void IBuffer::Fill(int offset, int size, int type, const ScriptValue* value, int elementSize, bool zeroGaps) {
    if (m_Size <= 0 || !value) return;
    uint8_t local[8];
    const uint8_t* bytes = local;
    int64_t length;
    char* copy = nullptr;
    if (type == eBuffer_String) {
        const char* text = ValueText(value);
        if (!text) return;
        length = static_cast<int64_t>(std::strlen(text)) + 1;
        bytes = reinterpret_cast<const uint8_t*>(text);
        // A text held in this buffer would be overwritten while it is repeated.
        if (bytes >= m_pData && bytes < m_pData + m_Size) {
            copy = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(length)));
            std::memcpy(copy, text, static_cast<size_t>(length));
            bytes = reinterpret_cast<const uint8_t*>(copy);
        }
    } else {
        if (!IsPlainNumber(type)) return;
        length = EncodeNumber(type, value, local);
    }

    const bool wraps = m_Kind == eBuffer_Wrap;
    int64_t start = offset;
    int64_t range = size < 0 ? m_Size : size;
    if (wraps) {
        start %= m_Size;
        if (start < 0) start += m_Size;
    } else {
        // Unlike ResolveRange, a start outside the buffer is not pulled in: the fill does nothing.
        if (start < 0 || start >= m_Size) {
            MemMgr_Free(copy);
            return;
        }
        if (range > m_Size - start) range = m_Size - start;
    }
    const int64_t end = start + range;  // logical: a wrap buffer's range may go round

    // A value wider than the element is cut to its first elementSize bytes.
    if (elementSize > 0 && length > elementSize) length = elementSize;
    // An explicit element size sets the spacing and starts at the offset itself; otherwise both
    // follow the alignment. A U16 with alignment 4, offset 1 and size 10, where the buffer is
    // large enough, goes to 4 and 8. With zeroGaps, bytes 1 to 3 and 6 to 7 are cleared.
    const int64_t step = elementSize > 0 ? elementSize : RoundUp(length, m_Alignment);
    int64_t at = elementSize > 0 ? start : RoundUp(start, m_Alignment);
    int64_t gapFrom = start;
    if (wraps) {
        // Copies and gaps repeat every lcm(size, step) bytes: whole periods before
        // the last one or two change nothing that the later ones do not rewrite.
        int64_t period = m_Size / GreatestCommonDivisor(m_Size, step) * step;
        if ((end - at - step) / 2 >= period) {
            // Moves by whole periods, so both the offset in the buffer and the spacing stay in
            // phase. With size 10 and step 4 the period is 20; a range of 100 from 0 skips 60 and
            // leaves two periods to write.
            at += (end - at - period - step) / period * period;
            gapFrom = at;
        }
    }

    int64_t lastEnd = -1;
    for (; at + length <= end; at += step) {
        // The gap is cleared before the copy that follows it, so in a wrapping buffer later copies
        // still win over zeros laid across the same bytes.
        if (zeroGaps && at > gapFrom) {
            if (wraps) {
                // Zeros going round more than once are the same zeros.
                int64_t gap = at - gapFrom < m_Size ? at - gapFrom : m_Size;
                int64_t from = gapFrom % m_Size;
                // Splits the gap at the end of the buffer: with size 10, from 8 and a gap of 4,
                // two bytes are cleared there and two at the start.
                int64_t first = m_Size - from < gap ? m_Size - from : gap;
                std::memset(m_pData + from, 0, static_cast<size_t>(first));
                std::memset(m_pData, 0, static_cast<size_t>(gap - first));
            } else {
                std::memset(m_pData + gapFrom, 0, static_cast<size_t>(at - gapFrom));
            }
        }
        if (wraps) StoreWrapped(at % m_Size, bytes, length);
        else std::memcpy(m_pData + at, bytes, static_cast<size_t>(length));
        lastEnd = at + length;
        gapFrom = lastEnd;
    }
    if (lastEnd > 0) RaiseUsed(lastEnd);  // a wrapped fill covered the end: used is the size
    MemMgr_Free(copy);
}

// ---- surfaces ----

namespace {
// Shared by all buffers. Until both hooks are set, GetSurface does nothing.
BufferSurfaceSizeHook g_surfaceSize = nullptr;
BufferSurfacePixelsHook g_surfacePixels = nullptr;
}  // namespace

void IBuffer_SetSurfaceReader(BufferSurfaceSizeHook size, BufferSurfacePixelsHook pixels) {
    g_surfaceSize = size;
    g_surfacePixels = pixels;
}

// Copies the pixels row by row, four bytes each, with rowGap bytes between rows. If part of it
// would fall outside the buffer, nothing is copied.
void IBuffer::GetSurface(int surface, int, int offset, int rowGap) {
    int width = 0, height = 0;
    if (!g_surfaceSize || !g_surfacePixels || !g_surfaceSize(surface, &width, &height) || width <= 0 ||
        height <= 0)
        return;
    // Every row lands inside the buffer, the gaps between them counted too.
    int64_t rowBytes = int64_t(width) * 4, stride = rowBytes + rowGap;
    // A negative gap can make the rows run backwards, so the lowest and highest rows are sorted
    // out first. Width 2, height 3, offset 16 and gap -16 give a stride of -8, a last row at 0 and
    // an end of 24.
    int64_t lastRow = int64_t(offset) + (height - 1) * stride;
    int64_t first = offset < lastRow ? offset : lastRow;
    int64_t end = (offset > lastRow ? offset : lastRow) + rowBytes;
    if (first < 0 || end > m_Size) return;
    uint32_t* pixels = g_surfacePixels(surface);
    if (!pixels) return;
    for (int row = 0; row < height; ++row)
        std::memcpy(m_pData + offset + row * stride, pixels + int64_t(row) * width, size_t(rowBytes));
    // The hook hands over the pixel block, which must come from the memory manager because it is
    // freed here.
    MemMgr_Free(pixels);
}

void Buffer_Standard::SetSurface(int surface, int mode, int offset, int rowGap) {
    (void)surface;
    (void)mode;
    (void)offset;
    (void)rowGap;
}

// ---- Buffer_Fast ----

int Buffer_Fast::Write(int type, const ScriptValue* value) {
    // Handles single bytes only and skips alignment, growth and wrapping. Other types give -4 and
    // a position outside the data gives -2, in both cases without moving.
    if (type != eBuffer_U8) return -4;
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    m_pData[m_Position++] = static_cast<uint8_t>(Convert_TruncToInt64(ScriptValue_AsReal(*value)));
    return 0;
}

int Buffer_Fast::Read(int type, ScriptValue* out) {
    SetReal(out, 0.0);
    if (type != eBuffer_U8) return -4;
    // Reading past the end is reported by the return code with a value of 0, unlike IBuffer::Read,
    // which returns 0 and puts -3 in the value.
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    out->real = m_pData[m_Position++];
    return 0;
}

void Buffer_Fast::Peek(int offset, int type, ScriptValue* out) {
    SetReal(out, 0.0);
    if (type != eBuffer_U8 || offset < 0 || offset >= m_Size) return;
    out->real = m_pData[offset];
}

void Buffer_Fast::Poke(int offset, int type, const ScriptValue* value) {
    if (type != eBuffer_U8 || offset < 0 || offset >= m_Size || !value) return;
    m_pData[offset] = static_cast<uint8_t>(Convert_TruncToInt64(ScriptValue_AsReal(*value)));
}

void Buffer_Fast::SetSurface(int surface, int mode, int offset, int rowGap) {
    (void)surface;
    (void)mode;
    (void)offset;
    (void)rowGap;
}
