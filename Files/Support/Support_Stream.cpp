/*
 * Implements an in-memory byte stream whose reads, writes and conversions all work at or around
 * one shared position. Writes go through Reserve, which grows the buffer ahead of the data, so the
 * size can exceed the bytes written. A stream either owns its block or is a window on another
 * stream's bytes, and the shared flag decides who frees it and when a copy must be made. The
 * inflater is built on top: ZDecompressStream reads a length, opens a window on that many bytes
 * and inflates them into a new stream.
 */
#include "Files/Support/Support_Stream.h"

#include <zlib.h>

#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Permute.h"
#include "Platform/MemoryManager.h"

CStream::CStream(int64_t capacity) {
    if (capacity > 0) {
        buffer_ = static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(capacity)));
        size_ = capacity;
    }
}

CStream::~CStream() { Release(); }

void CStream_Delete(CStream* stream) { delete stream; }

int64_t CStream::Seek(int64_t offset, int origin) {
    // Only the low 16 bits choose the origin, and an unknown one leaves the position as it was.
    // The result is not clamped: outside the bytes Remaining gives 0, so reads return nothing, and
    // Reserve moves a negative position to 0 before a write.
    switch (origin & 0xFFFF) {
        case 0: position_ = offset; break;
        case 1: position_ += offset; break;
        case 2: position_ = size_ + offset; break;
        default: break;
    }
    return position_;
}

void CStream::Reserve(int64_t needed) {
    if (position_ < 0) position_ = 0;
    if (size_ - position_ >= needed) return;
    // Doubling keeps runs of small writes from resizing each time. With size 10, position 8 and 5
    // bytes needed, 13 would do but the size becomes 20; from size 0 it becomes exactly what is
    // needed.
    int64_t grown = size_ * 2;
    if (grown < position_ + needed) grown = position_ + needed;
    if (shared_) {
        // A window cannot grow in its owner's block: it takes a copy of its own.
        auto* own = static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(grown)));
        if (size_ > 0) std::memcpy(own, buffer_, static_cast<size_t>(size_));
        buffer_ = own;
        shared_ = false;
    } else {
        // Resize keeps the old bytes and zero-fills the new ones.
        buffer_ = static_cast<uint8_t*>(MemMgr_Resize(buffer_, static_cast<size_t>(grown)));
    }
    size_ = grown;
}

void CStream::Release() {
    // A window's bytes belong to its source, so only the pointer is dropped. The position is not
    // reset here; callers that need another one set it themselves.
    if (!shared_) MemMgr_Free(buffer_);
    buffer_ = nullptr;
    shared_ = false;
    size_ = 0;
}

int64_t CStream::Read(void* destination, int64_t length) {
    if (!destination || length <= 0) return 0;
    const int64_t n = length < Remaining() ? length : Remaining();
    if (n <= 0) return 0;
    std::memcpy(destination, buffer_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t CStream::Write(const void* source, int64_t length) {
    if (!source || length <= 0) return 0;
    // Must come before the copy, since it may correct the position and replace the buffer.
    Reserve(length);
    std::memcpy(buffer_ + position_, source, static_cast<size_t>(length));
    position_ += length;
    return length;
}

int32_t CStream::ReadInteger() {
    int32_t value = 0;
    // Checked first because Read would otherwise take a partial value and advance. With 3 bytes
    // left the result is 0 and those 3 bytes stay unread.
    if (Remaining() >= 4) Read(&value, 4);
    return value;
}

double CStream::ReadReal() {
    double value = 0.0;
    if (Remaining() >= 8) Read(&value, 8);
    return value;
}

void CStream::WriteInteger(int32_t value) { Write(&value, 4); }
void CStream::WriteDouble(double value) { Write(&value, 8); }

void CStream::WriteString(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    // A null text is stored like an empty one, as a zero length alone. No terminator is written,
    // so ReadString has to add one.
    WriteInteger(static_cast<int32_t>(length));
    if (length > 0) Write(text, static_cast<int64_t>(length));
}

char* CStream::ReadString() {
    const int32_t length = ReadInteger();
    if (length <= 0) return nullptr;
    // A cut text ends early: no block larger than the bytes left.
    const int64_t kept = length < Remaining() ? length : Remaining();
    // The block comes zero-filled, so the extra byte ends the text. A stored length of 10 with 4
    // bytes left gives a 4-character text.
    char* text = static_cast<char*>(MemMgr_Alloc(static_cast<size_t>(kept) + 1));
    Read(text, kept);
    return text;
}

char* CStream::ToHex() const {
    // A position set past the end shows the bytes there are.
    const int64_t count = position_ < size_ ? position_ : size_;
    if (count <= 0) return nullptr;
    static const char Digits[] = "0123456789ABCDEF";
    // Raw memory is enough, as the loop and the terminator below fill every byte.
    char* text = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(count) * 2 + 1));
    for (int64_t i = 0; i < count; ++i) {
        text[2 * i] = Digits[buffer_[i] >> 4];
        text[2 * i + 1] = Digits[buffer_[i] & 15];
    }
    text[2 * count] = 0;
    return text;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

void CStream::FromHex(const char* text) {
    if (!text || !*text) return;
    const size_t length = std::strlen(text);
    int64_t count = 0;
    // Pairs sit at fixed even offsets, so a bad character drops its whole pair and an odd last
    // character is ignored: "4G41" counts one pair and yields the byte 0x41.
    for (size_t i = 0; i + 1 < length; i += 2)
        if (HexDigit(text[i]) >= 0 && HexDigit(text[i + 1]) >= 0) ++count;
    // A window is replaced even when it is large enough, because decoding into it would overwrite
    // the source's bytes.
    if (count > size_ || shared_) {
        uint8_t* grown = static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(count > 0 ? count : 1)));
        if (!shared_) MemMgr_Free(buffer_);
        buffer_ = grown;
        shared_ = false;
    }
    size_ = count;
    position_ = 0;
    // Only the valid pairs are decoded, each into its own byte in order.
    int64_t out = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high >= 0 && low >= 0) buffer_[out++] = static_cast<uint8_t>(high << 4 | low);
    }
}

int64_t CStream::CopyFrom(CStream* source, int64_t length, bool share) {
    if (!source || source == this || length < 0) return 0;
    if (length == 0) {
        // The whole source, as a copy of this stream's own.
        const int64_t whole = source->size_;
        source->position_ = 0;
        const int64_t taken = Write(source->buffer_, whole);
        source->position_ = whole;
        return taken;
    }
    if (share) {
        // Tested before Release, so a refused request leaves this stream's contents intact.
        if (length > source->Remaining()) return 0;
        Release();
        buffer_ = source->buffer_ + source->position_;
        shared_ = true;
        size_ = length;
        // The window starts at its end, so a caller sets the position back before reading it.
        position_ = length;
        source->position_ += length;
        return length;
    }
    const int64_t taken = length < source->Remaining() ? length : source->Remaining();
    if (taken <= 0) return 0;
    Write(source->buffer_ + source->position_, taken);
    source->position_ += taken;
    return taken;
}

void CStream::LoadFile(const char* fileName, int64_t offset) {
    Release();
    int length = 0;
    void* data = nullptr;
    if (LoadSave_SaveFileExists(fileName))
        data = LoadSave_ReadSaveFile(fileName, &length);
    else if (LoadSave_ProgramFileExists(fileName))
        data = LoadSave_ReadProgramFile(fileName, &length);
    // An offset equal to the file length counts as outside. A 100-byte file with offset 10 gives a
    // stream of 90 bytes.
    if (data && offset >= 0 && offset < length) {
        size_ = length - offset;
        buffer_ = static_cast<uint8_t*>(MemMgr_AllocRaw(static_cast<size_t>(size_)));
        std::memcpy(buffer_, static_cast<uint8_t*>(data) + offset, static_cast<size_t>(size_));
    }
    MemMgr_Free(data);
}

void CStream::PermuteBytes(uint32_t seed, int64_t start, int64_t length) {
    if (!buffer_ || start < 0 || start >= size_) return;
    uint8_t inverse[256];
    Permute_BuildInverse(seed, inverse);
    // Comparing with the bytes after start avoids overflow from a huge length. With size 100,
    // start 90 and length 20, only 10 bytes follow, so the end is 100.
    const int64_t end = length < 1 || length > size_ - start ? size_ : start + length;
    for (int64_t i = start; i < end; ++i) buffer_[i] = inverse[buffer_[i]];
}

namespace {

constexpr unsigned InflateChunk = 16384;

voidpf InflateAlloc(voidpf, uInt items, uInt size) {
    // Both factors are widened first, so the product is not cut to 32 bits.
    return MemMgr_Alloc(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void InflateFree(voidpf, voidpf block) { MemMgr_Free(block); }

}  // namespace

int CStream_Inflate(CStream* source, CStream* destination) {
    z_stream z{};
    // Set before inflateInit, which already allocates its state through these hooks.
    z.zalloc = InflateAlloc;
    z.zfree = InflateFree;
    int code = inflateInit(&z);
    if (code != Z_OK) return code;
    Bytef input[InflateChunk];
    Bytef output[InflateChunk];
    int result = Z_OK;
    bool ended = false;
    while (!ended && result == Z_OK) {
        const int64_t got = source->Read(input, InflateChunk);
        if (got <= 0) break;
        z.next_in = input;
        z.avail_in = static_cast<uInt>(got);
        // A full output buffer may mean more is pending for the same input, so the loop runs
        // again. If nothing was pending, zlib answers Z_BUF_ERROR, which is not treated as a
        // failure: the buffer stays empty and the next input is read.
        do {
            z.next_out = output;
            z.avail_out = InflateChunk;
            code = inflate(&z, Z_NO_FLUSH);
            if (code == Z_NEED_DICT || code == Z_DATA_ERROR || code == Z_STREAM_ERROR) {
                result = Z_DATA_ERROR;
                break;
            }
            if (code == Z_MEM_ERROR) {
                result = Z_MEM_ERROR;
                break;
            }
            const int64_t produced = InflateChunk - z.avail_out;
            if (produced > 0 && destination->Write(output, produced) != produced) {
                result = -1;
                break;
            }
            if (code == Z_STREAM_END) {
                ended = true;
                break;
            }
        } while (z.avail_out == 0);
    }
    inflateEnd(&z);
    if (result != Z_OK) return result;
    // Input that runs out before the end marker counts as damaged, even if every chunk decoded.
    return ended ? Z_OK : Z_DATA_ERROR;
}

CStream* ZDecompressStream(CStream* stream) {
    if (!stream) return nullptr;
    const int32_t length = stream->ReadInteger();
    g_TraceConsole->Output("ZDecompressStream %d\n", length);
    // A length the stream does not hold is a cut stream.
    if (length <= 0 || length > stream->Remaining()) return nullptr;
    CStream window(0);
    // Sharing avoids copying the compressed bytes, and it moves the caller's stream past them even
    // if inflating then fails.
    window.CopyFrom(stream, length, true);
    window.SetPosition(0);
    auto* inflated = new CStream(0);
    if (CStream_Inflate(&window, inflated) != Z_OK) {
        CStream_Delete(inflated);
        return nullptr;
    }
    g_TraceConsole->Output("Done ZDecompressStream\n");
    // The size ends with the inflated bytes, not with the growth ahead of them.
    inflated->size_ = inflated->position_;
    inflated->position_ = 0;
    return inflated;
}
