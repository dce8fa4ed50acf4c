/*
 * Appends 4-byte words in host byte order to a heap block that grows on demand. Each typed writer
 * turns its value into one or two words and hands them to Write, which reserves room before it
 * stores anything.
 */
#include "Files/Code/VM_Emit.h"

#include <cstdarg>
#include <cstring>

VMWriteBuffer::VMWriteBuffer(int32_t capacity) : VMBuffer(capacity > 0 ? capacity : 0, nullptr), cursor(nullptr) {
    // Zero capacity still gets a one-byte block, but length stays 0, so the first write grows it.
    data = new uint8_t[length > 0 ? length : 1];
    cursor = data;
}

void VMWriteBuffer::Reserve(int32_t bytes) {
    int64_t used = cursor - data;
    int64_t capacity = length;
    if (capacity - used >= bytes) return;
    // Doubling zero would loop forever.
    if (capacity <= 0) capacity = 4;
    while (capacity - used < bytes) capacity *= 2;
    // With 4 of 4 bytes used, a request for 8 doubles capacity to 16.
    auto* block = new uint8_t[static_cast<size_t>(capacity)];
    std::memcpy(block, data, static_cast<size_t>(used));
    delete[] data;
    data = block;
    // The old cursor pointed into the freed block.
    cursor = data + used;
    length = static_cast<int32_t>(capacity);
}

void VMWriteBuffer::Write(int n, ...) {
    if (n <= 0) return;
    Reserve(4 * n);
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i) {
        uint32_t word = va_arg(args, uint32_t);
        std::memcpy(cursor, &word, 4);
        cursor += 4;
    }
    va_end(args);
}

void VMWriteBuffer::WriteTwo(uint32_t low, uint32_t high) { Write(2, low, high); }

void VMWriteBuffer::WriteDouble(double value) {
    uint64_t bits;
    // Copies the bit pattern unconverted: 1.0 becomes words 0 and 0x3FF00000.
    std::memcpy(&bits, &value, 8);
    WriteTwo(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void VMWriteBuffer::WriteLong(int64_t value) {
    auto bits = static_cast<uint64_t>(value);
    WriteTwo(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void VMWriteBuffer::WriteFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Write(1, bits);
}

void VMWriteBuffer::WriteInt(int32_t value) { Write(1, static_cast<uint32_t>(value)); }

void VMWriteBuffer::WriteBool(int32_t value) { Write(1, value != 0 ? 1u : 0u); }
