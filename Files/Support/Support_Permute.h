// The seeded byte permutation of stored texts. The game-data writer scrambles
// with the table, the engine unscrambles with its inverse (CStream::PermuteBytes);
// both build it here, so the two can never disagree.
#pragma once

#include <cstdint>

// The seed splits by this divisor into a step (the remainder, plus one) and a
// starting offset (the quotient).
constexpr uint32_t Permute_Divisor = 250;
// Exchange k swaps entries k and k + 1, k = 1 + offset % modulus: entry 0
// never moves and k + 1 stays within the table.
constexpr uint32_t Permute_Modulus = 254;
constexpr int Permute_Exchanges = 500;

// table[b] is what byte b becomes when scrambled with the seed.
inline void Permute_BuildTable(uint32_t seed, uint8_t table[256]) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    const uint32_t step = seed % Permute_Divisor + 1;
    uint32_t offset = seed / Permute_Divisor;
    for (int n = 0; n < Permute_Exchanges; ++n) {
        const uint32_t k = 1 + offset % Permute_Modulus;
        const uint8_t kept = table[k];
        table[k] = table[k + 1];
        table[k + 1] = kept;
        offset += step;
    }
}

// inverse[table[b]] = b.
inline void Permute_BuildInverse(uint32_t seed, uint8_t inverse[256]) {
    uint8_t table[256];
    Permute_BuildTable(seed, table);
    for (int i = 0; i < 256; ++i) inverse[table[i]] = static_cast<uint8_t>(i);
}
