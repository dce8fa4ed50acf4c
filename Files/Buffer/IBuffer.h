// Byte buffers: a block of memory with a read/write position through which typed
// values are written and read (game code, files, saved games, networking, debugger).
#pragma once

#include <cstdint>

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

    // Virtual operations, in slot order. The slots left out here (4 Peek, 5 Poke,
    // 6 Save, 7 Load, 8 Base64Encode, 9 Base64Decode, 10 MD5, 11 SHA1 between
    // Seek and Resize; 13 Copy, 14 Fill, 15 GetSurface, 16 SetSurface after it)
    // are declared in those places when they are built.
    virtual ~IBuffer();                                     // 0
    // Stores the value converted to the type at the aligned position and moves on.
    // 0, -1 unrecognised type, -2 no room. Numeric types take the value as a real;
    // type 12 stores the 8 payload bytes as they are; type 11 the value's text.
    virtual int Write(int type, const ScriptValue* value);  // 1
    // Reads a value of the type into out (whose old contents are not released):
    // a real, or for type 11 a string holding a new managed copy. Past the end the
    // value is the real -3. 0, or -1 for type 7 and unrecognised codes.
    virtual int Read(int type, ScriptValue* out);           // 2
    // base 0 start, 1 relative, 2 back from the end; returns the new position.
    virtual int Seek(int base, int offset);                 // 3
    // New size; contents kept up to the smaller size, growth reads zero.
    virtual void Resize(int newSize);                       // 12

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
    // Moves wrap_offset on by passes over the end of a wrapping buffer (back for
    // negative passes): wrap_offset += passes * size, mod alignment.
    void AddWraps(int64_t passes);
    void NoteWrap() { AddWraps(1); }
    // Raises used to the position, never above the size.
    void RaiseUsed(int64_t end);

    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;
};

// Everything as in IBuffer.
class Buffer_Standard : public IBuffer {
public:
    Buffer_Standard() : IBuffer() {}
    Buffer_Standard(int size, int kind, int alignment) : IBuffer(size, kind, alignment) {}
    Buffer_Standard(void* data, int size, int kind, int alignment, bool owns)
        : IBuffer(data, size, kind, alignment, owns) {}
    ~Buffer_Standard() override;
};
