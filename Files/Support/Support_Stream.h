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
    // Bytes between the position and the end.
    int64_t Remaining() const { return position_ < size_ ? size_ - position_ : 0; }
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

    // The bytes before the position as upper-case hex pairs, a new managed
    // text; null when nothing was written.
    char* ToHex() const;
    // The stream becomes the bytes of the text's valid hex pairs (either
    // case), in order, position 0. An empty text changes nothing.
    void FromHex(const char* text);

private:
    void Reserve(int64_t needed);

    bool shared_ = false;
    int64_t size_ = 0;
    int64_t position_ = 0;
    uint8_t* buffer_ = nullptr;
};
