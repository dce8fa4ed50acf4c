// Byte buffers: a block of memory with a read/write position through which typed
// values are written and read (game code, files, saved games, networking, debugger).
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Variable/Variable_Value.h"

// The kind given to buffer_create.
enum BufferKind : int32_t {
    eBuffer_Fixed = 0,    // writes that do not fit fail
    eBuffer_Grow = 1,     // writes past the end double the size
    eBuffer_Wrap = 2,     // positions and writes wrap around to the start
    eBuffer_Fast = 3,     // single bytes only; otherwise fixed
    eBuffer_Network = 5,  // big-endian values; Write always grows, otherwise fixed
};

// Value type codes of Write, Read, Peek and Poke.
enum BufferDataType : int32_t {
    eBuffer_U8 = 1,
    eBuffer_S8 = 2,
    eBuffer_U16 = 3,
    eBuffer_S16 = 4,
    eBuffer_U32 = 5,
    eBuffer_S32 = 6,
    eBuffer_F16 = 7,  // no conversion exists
    eBuffer_F32 = 8,
    eBuffer_F64 = 9,
    eBuffer_Bool = 10,
    eBuffer_String = 11,
    eBuffer_U64 = 12,
};

// Byte size of a value of the type (the buffer_sizeof table); 0 for strings and
// unrecognised codes.
int Buffer_TypeSize(int type);

// Largest size a buffer may take: sizes and positions stay 32-bit, and the
// allocation adds up to 512 bytes of alignment.
constexpr int32_t BufferMaxSize = INT32_MAX - 512;

class IBuffer {
public:
    uint8_t* m_pAllocation;   // the block as allocated
    int32_t m_AllocatedSize;  // size + alignment
    uint8_t* m_pData;         // first byte: the allocation rounded up to the alignment
    int32_t m_Size;
    int32_t m_Alignment;      // a power of two, 1 to 512
    int32_t m_Kind;           // BufferKind
    int32_t m_Position;
    int32_t m_Used;           // high-water mark of bytes written, never above m_Size
    int32_t m_WrapOffset;     // (wraps * size) mod alignment, keeps values aligned across wraps
    ScriptValue m_Scratch;    // value slot of the file layer; released with the buffer
    bool m_Owns;              // the destructor frees the allocation only when set

    // Virtual operations, in slot order (the order is part of the design: other
    // modules and the debugger rely on it).
    virtual ~IBuffer();                                     // 0
    // Stores the value converted to the type at the aligned position and moves on.
    // 0, -1 unrecognised type, -2 no room. Numeric types take the value as a real;
    // type 12 stores a number as a real (anything else as 0); type 11 the value's text
    // (a value that is not a string writes the empty text).
    virtual int Write(int type, const ScriptValue* value);  // 1
    // Reads a value of the type into out (whose old contents are not released):
    // a real, or for type 11 a string holding a new managed copy. Past the end the
    // value is the real -3. 0, or -1 for type 7 and unrecognised codes.
    virtual int Read(int type, ScriptValue* out);           // 2
    // base 0 start, 1 relative, 2 back from the end; returns the new position.
    virtual int Seek(int base, int offset);                 // 3
    // The value at offset without moving or aligning; out (not released first)
    // becomes a real, 0 when nothing can be read there.
    virtual void Peek(int offset, int type, ScriptValue* out);         // 4
    // Stores the value at offset without moving or aligning. Type 11 needs a
    // string value (its text and zero byte); other values carry no text.
    virtual void Poke(int offset, int type, const ScriptValue* value);  // 5
    // Writes the range (offset clamped, size below 0 = to the end) as a whole
    // file in the save area; true when written.
    virtual bool Save(const char* name, int offset, int size);          // 6
    // Reads a whole file (save area first, then program folder; URLs refused)
    // and copies size bytes from srcOffset to destOffset; true when loaded.
    virtual bool Load(const char* name, int srcOffset, int size, int destOffset);  // 7
    // out (not released first) becomes the Base64 text of the range, as for Save.
    virtual void Base64Encode(ScriptValue* out, int offset, int size);  // 8
    // Decodes the text and copies the decoded bytes (no more) to destOffset. The
    // size is not used. False for a null text.
    virtual bool Base64Decode(const char* text, int destOffset, int size);  // 9
    // out (not released first) becomes the digest of the range as lower-case hex
    // text. MD5 of an empty buffer leaves out untouched; SHA1 gives the digest
    // of no bytes.
    virtual void MD5(ScriptValue* out, int offset, int size);   // 10
    virtual void SHA1(ScriptValue* out, int offset, int size);  // 11
    // New size; contents kept up to the smaller size, growth reads zero.
    virtual void Resize(int newSize);                       // 12
    // Copies size bytes (below 0: all) from srcOffset into dest at destOffset, by
    // CopyMemoryToBuffer with the kinds of both buffers.
    virtual void Copy(int srcOffset, int size, IBuffer* dest, int destOffset);  // 13
    // Repeats the value over the range: each copy at the next aligned offset, or
    // elementSize apart when that is above 0; gaps zeroed when zeroGaps is set.
    virtual void Fill(int offset, int size, int type, const ScriptValue* value, int elementSize,
                      bool zeroGaps);                                          // 14
    // Copies a surface's pixels into the buffer, rows rowGap bytes apart; nothing
    // unless every row, gaps counted, lies inside the buffer.
    virtual void GetSurface(int surface, int mode, int offset, int rowGap);  // 15
    virtual void SetSurface(int surface, int mode, int offset, int rowGap) = 0;  // 16

    // Eight bytes as they are, placed as a typed write places a value of type 12
    // (aligned, growing or wrapping by the kind): the raw path of the stored form
    // for a 64-bit integer's payload. Results as Write.
    int WritePayload64(uint64_t bits);
    // The typed Read of a number lying wholly before the end, decoded in place for
    // readers of saved data, which read many: the value and position Read would
    // give. False, with nothing moved, for anything else (texts, type 7, a value
    // reaching the end, the byte and network kinds), which Read then handles.
    bool ReadWholeNumber(int type, double* out);
    // The same read for a value of Bytes (1, 2, 4 or 8) bytes, given as its
    // little-endian bits: inline, for the saved-data readers' plain fields, which
    // know their type and would otherwise pay for the general decoding.
    template <int Bytes>
    bool ReadWholeBits(uint64_t* bits) {
        if (m_Kind != eBuffer_Fixed && m_Kind != eBuffer_Grow && m_Kind != eBuffer_Wrap) return false;
        const int64_t mask = m_Alignment - 1;
        int64_t position = m_Position < 0 ? 0 : m_Position;
        position = ((position + m_WrapOffset + mask) & ~mask) - m_WrapOffset;
        if (position + Bytes > m_Size) return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if constexpr (Bytes == 4) {
            uint32_t word;
            std::memcpy(&word, m_pData + position, 4);
            *bits = word;
        } else if constexpr (Bytes == 8) {
            std::memcpy(bits, m_pData + position, 8);
        } else
#endif
        {
            uint64_t value = 0;
            for (int i = 0; i < Bytes; ++i) value |= static_cast<uint64_t>(m_pData[position + i]) << (8 * i);
            *bits = value;
        }
        m_Position = static_cast<int32_t>(position + Bytes);
        return true;
    }
    // Writes elementSize * count bytes at the position, fwrite-style, growing,
    // wrapping or clipping by the kind; returns the bytes written.
    int WriteRaw(const void* data, int elementSize, int count);
    // Reads them, fread-style, never growing; returns the bytes read.
    int ReadRaw(void* data, int elementSize, int count);
    // Writes the text with its zero byte (type 11); null as the one-byte text 0x04.
    int WriteString(const char* text);
    // A new managed copy of the text at the position, or null for the 0x04 marker
    // (and when no text ends inside the buffer). The caller frees it.
    char* ReadString();

    uint8_t* GetData() const { return m_pData; }
    int32_t GetSize() const { return m_Size; }
    int32_t GetPosition() const { return m_Position; }
    int32_t GetUsed() const { return m_Used; }
    int32_t GetKind() const { return m_Kind; }
    int32_t GetAlignment() const { return m_Alignment; }

    // A new managed block (null when empty) with a copy of the range: the offset
    // clamped into the buffer, size below 0 = to the end, cut at the end. With
    // wraps the offset is brought inside instead and the range (at most the whole
    // buffer) continues at the start.
    void ExtractRange(uint8_t** block, int* length, int offset, int size, bool wraps);
    // CopyMemoryToBuffer into this buffer, growing when the kind is grow or the
    // size is 0, wrapping the destination when the kind is wrap.
    int CopyFromMemory(const void* block, int length, int srcOffset, int size, int destOffset);

    // Where the next typed Write or Read would start, without moving there.
    int32_t NextAlignedPosition() const;

    // The alignment a requested value gives: the smallest power of two not below
    // (alignment & 0x1FF), or 1 when that is 0.
    static int32_t NormaliseAlignment(int alignment);

protected:
    // Empty: size 0, alignment 1, grow, no allocation, owning.
    IBuffer();
    // size + alignment zero-filled bytes, data at the first aligned byte; used = size.
    IBuffer(int size, int kind, int alignment);
    // Over existing memory (no rounding of data); frees it on destruction when owns.
    IBuffer(void* data, int size, int kind, int alignment, bool owns);

    // Moves the position to the next aligned place (and, wrapping, back inside).
    void AlignPosition();
    // Stores length bytes at the (aligned) position, growing or wrapping by the
    // kind, and moves on; 0, or -2 when they do not fit.
    int StoreAtPosition(const uint8_t* bytes, int64_t length);
    // Moves wrap_offset on by passes over the end of a wrapping buffer (back for
    // negative passes): wrap_offset += passes * size, mod alignment.
    void AddWraps(int64_t passes);
    void NoteWrap() { AddWraps(1); }
    // Raises used to the position, never above the size.
    void RaiseUsed(int64_t end);
    // The range an offset and size select (see ExtractRange); length 0 when empty.
    void ResolveRange(int offset, int size, bool wraps, int64_t* start, int64_t* length) const;
    // Bytes at a start inside the buffer, continuing at offset 0 past the end.
    void StoreWrapped(int64_t start, const uint8_t* bytes, int64_t length);
    void LoadWrapped(int64_t start, uint8_t* bytes, int64_t length) const;

    friend int CopyMemoryToBuffer(IBuffer* buffer, const void* source, int sourceLength, int sourceOffset,
                                  int count, int destOffset, bool grow, bool destWrap, bool sourceWrap);

    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;
};

// Copies count bytes (below 0: the whole source) from source + sourceOffset into
// the buffer at destOffset. With grow the buffer is enlarged to fit; otherwise
// the range is clamped into it, or wraps round it with destWrap. With sourceWrap
// the source continues at its start. Returns the destination offset after the
// last byte (modulo the size when the destination wraps), -1 for a null buffer,
// a null source or a source length below 1, 0 for an empty buffer without grow.
int CopyMemoryToBuffer(IBuffer* buffer, const void* source, int sourceLength, int sourceOffset, int count,
                       int destOffset, bool grow, bool destWrap, bool sourceWrap);

// Everything as in IBuffer.
class Buffer_Standard : public IBuffer {
public:
    Buffer_Standard() : IBuffer() {}
    Buffer_Standard(int size, int kind, int alignment) : IBuffer(size, kind, alignment) {}
    Buffer_Standard(void* data, int size, int kind, int alignment, bool owns)
        : IBuffer(data, size, kind, alignment, owns) {}
    ~Buffer_Standard() override;
    void SetSurface(int surface, int mode, int offset, int rowGap) override;
};

// Single bytes only (type 1): no alignment, growth or wrap, and writes leave used
// alone. Otherwise a fixed buffer.
class Buffer_Fast : public IBuffer {
public:
    Buffer_Fast() : IBuffer() {}
    Buffer_Fast(int size, int kind, int alignment) : IBuffer(size, kind, alignment) {}
    ~Buffer_Fast() override;
    // 0, -4 for any type but 1, -2 at or past the end.
    int Write(int type, const ScriptValue* value) override;
    // 0, -4 for any type but 1 (value 0), -2 at or past the end (value 0).
    int Read(int type, ScriptValue* out) override;
    // Type 1 inside the buffer only; silently nothing otherwise.
    void Peek(int offset, int type, ScriptValue* out) override;
    void Poke(int offset, int type, const ScriptValue* value) override;
    void SetSurface(int surface, int mode, int offset, int rowGap) override;
};

// Surfaces live in the renderer, which installs these at start-up: a surface's
// size (false when it does not exist) and its pixels as 0xAARRGGBB rows (a
// managed block the caller frees, or null).
using BufferSurfaceSizeHook = bool (*)(int surface, int* width, int* height);
using BufferSurfacePixelsHook = uint32_t* (*)(int surface);
void IBuffer_SetSurfaceReader(BufferSurfaceSizeHook size, BufferSurfacePixelsHook pixels);
