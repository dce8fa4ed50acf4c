// The texts of a skeleton body in the game data (the skeleton JSON and the atlas)
// are stored scrambled with a rolling one-byte key. The game-data writer
// scrambles, the engine unscrambles; both start the key here.
#pragma once

#include <cstddef>
#include <cstdint>

// The key's first value. k := k * (k + 1) never settles from it: the sequence
// runs through a cycle of 64 values (a start of 0 or 255 would stay put).
constexpr uint8_t SkeletonText_KeyStart = 0xA5;

inline uint8_t SkeletonText_NextKey(uint8_t key) { return static_cast<uint8_t>(key * (key + 1u)); }

inline void SkeletonText_Scramble(uint8_t* bytes, size_t count) {
    uint8_t key = SkeletonText_KeyStart;
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] + key);
        key = SkeletonText_NextKey(key);
    }
}

inline void SkeletonText_Unscramble(uint8_t* bytes, size_t count) {
    uint8_t key = SkeletonText_KeyStart;
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] - key);
        key = SkeletonText_NextKey(key);
    }
}

// The skeleton body of a sprite record, from record offset 72: five words
// (JSON length, atlas length, PNG length, page width, page height), then the
// three blocks one after another.
constexpr size_t SkeletonBody_HeaderSize = 20;
