// The engine's growable in-memory byte stream: little-endian integer, real and
// string records, and the hexadecimal text the data-structure writers hand out.
#pragma once

#include <cstdint>

class CStream {
public:
    // A zero-filled buffer of capacity bytes (none for 0), position 0.
    explicit CStream(int64_t capacity = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    int64_t GetSize() const { return size_; }
    int64_t GetPosition() const { return position_; }
    void SetPosition(int64_t position) { position_ = position; }
    uint8_t* GetMemory() const { return buffer_; }
    // Bytes between the position and the end; none before the start.
    int64_t Remaining() const { return position_ >= 0 && position_ < size_ ? size_ - position_ : 0; }
    // origin 0 from the start, 1 from the position, 2 from the end.
    int64_t Seek(int64_t offset, int origin);

    // Copies min(length, remaining) bytes and advances; the count.
    int64_t Read(void* destination, int64_t length);
    int64_t Write(const void* source, int64_t length);
    // Fewer than 4 (8) bytes left: 0 and the position stays.
    int32_t ReadInteger();
    double ReadReal();
    void WriteInteger(int32_t value);
    void WriteDouble(double value);
    // int32 byte length, then the bytes.
    void WriteString(const char* text);
    // A new managed text of the stored length, cut short where the bytes end;
    // null for a length of 0 or less.
    char* ReadString();

    // The bytes before the position as upper-case hex pairs, a new managed
    // text; null when nothing was written.
    char* ToHex() const;
    // The stream becomes the bytes of the text's valid hex pairs (either
    // case), in order, position 0. An empty text changes nothing.
    void FromHex(const char* text);

    // Takes length bytes from the source's position on, which advances by the
    // count taken (the result). Shared, this stream becomes a window on the
    // source's bytes (position at its end; it must not outlive the source), and
    // a length the source does not hold is refused: 0, nothing changes. Copied,
    // the bytes available are written at this stream's position. Length 0
    // copies the whole source from its start (a copy of its own even when
    // sharing was asked for).
    int64_t CopyFrom(CStream* source, int64_t length, bool share);
    // The stream becomes the file from offset on (the save area's, else the
    // program folder's); empty when neither has it or the offset lies outside
    // it. The position stays.
    void LoadFile(const char* fileName, int64_t offset);
    // Undoes the byte permutation of the seed (Support_Permute.h) from start
    // on, for length bytes (below 1: to the end); bytes outside the stream are
    // left alone.
    void PermuteBytes(uint32_t seed, int64_t start, int64_t length);

private:
    friend CStream* ZDecompressStream(CStream* stream);

    void Reserve(int64_t needed);
    // Frees an owned buffer; the stream is empty afterwards.
    void Release();

    bool shared_ = false;
    int64_t size_ = 0;
    int64_t position_ = 0;
    uint8_t* buffer_ = nullptr;
};

// Destroys a stream made with new; null does nothing.
void CStream_Delete(CStream* stream);

// Inflates zlib data from the source's position into the destination, in
// 16 KB chunks. 0 when the compressed stream ended, else zlib's code: -3 for
// damaged data, a preset dictionary or input that ran out first, -4 when out
// of memory; -1 when the destination took fewer bytes than offered.
int CStream_Inflate(CStream* source, CStream* destination);
// An int32 length, then that many bytes of zlib data: a new stream (position
// 0) holding them inflated and sized to them, or null when the length is not there or the data
// is damaged or cut. The stream's position moves past the data.
CStream* ZDecompressStream(CStream* stream);
