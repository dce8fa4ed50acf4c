// The growable buffer the bytecode generator writes instruction and operand
// words into. While writing, length is the block's capacity; the generator sets
// it to the bytes written when it is done, and the buffer then serves as a code
// object's bytecode or line table.
#pragma once

#include <cstdint>

#include "Files/Code/VM_Exec.h"

class VMWriteBuffer : public VMBuffer {
public:
    explicit VMWriteBuffer(int32_t capacity);

    // Room for that many bytes after the cursor (the capacity doubles until it fits).
    void Reserve(int32_t bytes);
    // Appends n words in order; n of 0 or less writes nothing.
    void Write(int n, ...);
    // Two words, low first: a ".d" or ".l" operand.
    void WriteTwo(uint32_t low, uint32_t high);
    void WriteDouble(double value);
    void WriteLong(int64_t value);
    void WriteFloat(float value);
    void WriteInt(int32_t value);
    void WriteBool(int32_t value);

    int32_t Written() const { return static_cast<int32_t>(cursor - data); }

    uint8_t* cursor;
};
