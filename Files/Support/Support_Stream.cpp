#include "Files/Support/Support_Stream.h"

#include <cstring>

#include "Platform/MemoryManager.h"

CStream::CStream(int64_t capacity) {
    if (capacity > 0) {
        buffer_ = static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(capacity)));
        size_ = capacity;
    }
}

CStream::~CStream() {
    if (!shared_) MemMgr_Free(buffer_);
}

int64_t CStream::Seek(int64_t offset, int origin) {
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
    int64_t grown = size_ * 2;
    if (grown < position_ + needed) grown = position_ + needed;
    // Resize keeps the old bytes and zero-fills the new ones.
    buffer_ = static_cast<uint8_t*>(MemMgr_Resize(buffer_, static_cast<size_t>(grown)));
    size_ = grown;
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
    Reserve(length);
    std::memcpy(buffer_ + position_, source, static_cast<size_t>(length));
    position_ += length;
    return length;
}

int32_t CStream::ReadInteger() {
    int32_t value = 0;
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
    WriteInteger(static_cast<int32_t>(length));
    if (length > 0) Write(text, static_cast<int64_t>(length));
}

char* CStream::ToHex() const {
    if (position_ <= 0) return nullptr;
    static const char Digits[] = "0123456789ABCDEF";
    char* text = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(position_) * 2 + 1));
    for (int64_t i = 0; i < position_; ++i) {
        text[2 * i] = Digits[buffer_[i] >> 4];
        text[2 * i + 1] = Digits[buffer_[i] & 15];
    }
    text[2 * position_] = 0;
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
    for (size_t i = 0; i + 1 < length; i += 2)
        if (HexDigit(text[i]) >= 0 && HexDigit(text[i + 1]) >= 0) ++count;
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
