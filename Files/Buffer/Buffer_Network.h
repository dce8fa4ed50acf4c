// The buffer of network packets: multi-byte values in network (big-endian) byte
// order. Write always grows the buffer, whatever its kind; everything else
// behaves as a fixed buffer, without wrap.
#pragma once

#include "Files/Buffer/IBuffer.h"

class Buffer_Network : public IBuffer {
public:
    Buffer_Network() : IBuffer() {}
    Buffer_Network(int size, int kind, int alignment) : IBuffer(size, kind, alignment) {}
    ~Buffer_Network() override;

    // Aligns, converts (types 9 and 12 as two big-endian words, low word first;
    // type 9 rounded to single precision first) and grows to twice the size,
    // repeatedly, while the value would reach or pass the end. 0, or -1 for an
    // unrecognised type (-2 only when the buffer cannot grow that far).
    int Write(int type, const ScriptValue* value) override;
    // -2 (value 0) at or past the end. Otherwise aligns and converts back; a value
    // not wholly inside reads as -3. The position moves on by the type's size in
    // every case. 0, or -1 for type 7 and unrecognised codes.
    int Read(int type, ScriptValue* out) override;
    // Inside the buffer and wholly before its end only; types 7 and 11 read 0.
    void Peek(int offset, int type, ScriptValue* out) override;
    void Poke(int offset, int type, const ScriptValue* value) override;
    void SetSurface(int surface, int mode, int offset, int rowGap) override;
};
