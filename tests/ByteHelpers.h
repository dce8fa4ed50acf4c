// Building expected or damaged stored data in tests: little-endian 32-bit words,
// 64-bit reals and zero-terminated texts, chained as Bytes() << 2u << 1.5 << "a".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& out, uint32_t word) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}
inline void Put(Bytes& out, int32_t word) { Put(out, static_cast<uint32_t>(word)); }
inline void Put(Bytes& out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
inline void Put(Bytes& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text) + 1); }
inline void Put(Bytes& out, const std::string& text) { Put(out, text.c_str()); }

template <typename T>
inline Bytes& operator<<(Bytes& out, T item) {
    Put(out, item);
    return out;
}
template <typename T>
inline Bytes operator<<(Bytes&& out, T item) {
    Put(out, item);
    return std::move(out);
}
