// Byte-level conversions shared by the buffer classes.
#pragma once

#include <cstdint>
#include <cstring>

namespace BufferBytes {

// Conversions as the x86 truncating instructions do them: a value outside the
// target range (or NaN) gives the lowest integer instead of undefined behaviour.
inline int32_t TruncToInt32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline int64_t TruncToInt64(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(v);
}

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
inline uint64_t GetBE(const uint8_t* in, int n) {
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) bits = (bits << 8) | in[i];
    return bits;
}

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
