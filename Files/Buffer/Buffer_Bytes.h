// Byte-level conversions shared by the buffer classes.
#pragma once

#include <cstdint>
#include <cstring>

#include "Platform/Convert.h"

namespace BufferBytes {


// Stores the low n bytes of bits, lowest first, so PutLE(out, 0x1234, 2) writes 34 12. n may be at
// most 8, the width of bits.
inline void PutLE(uint8_t* out, uint64_t bits, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}
inline uint64_t GetLE(const uint8_t* in, int n) {
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    return bits;
}
inline void PutBE(uint8_t* out, uint64_t bits, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (n - 1 - i)));
}
// Each step moves the earlier bytes up by eight bits, so 12 34 gives 0x1234. The result is
// zero-extended; callers narrow it to a signed type to get a sign back.
inline uint64_t GetBE(const uint8_t* in, int n) {
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) bits = (bits << 8) | in[i];
    return bits;
}

// Copying the bytes keeps the exact pattern without breaking the aliasing rules.
inline uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
inline float BitsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline uint64_t DoubleBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}
inline double BitsDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

}  // namespace BufferBytes
