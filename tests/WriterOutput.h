// Reading what the game-data writer made, in tests: little-endian words, the
// container's chunks as the engine walks them, texts checked as the engine
// reads them, and building with the error expected or not.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/GameData/GameDataWriter.h"

namespace WriterOutput {

using Data = std::vector<uint8_t>;

inline uint32_t Word(const Data& d, size_t at) {
    EXPECT_LE(at + 4, d.size());
    if (at + 4 > d.size()) return 0xDEADBEEF;
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

struct Chunk {
    std::string id;
    size_t start;  // container offset of the chunk's data
    uint32_t length;
};

// Walks the container as the engine does; fails the test on a bad layout.
inline std::vector<Chunk> Chunks(const Data& d) {
    std::vector<Chunk> out;
    EXPECT_GE(d.size(), 8u);
    if (d.size() < 8) return out;
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "FORM");
    EXPECT_EQ(Word(d, 4) + 8u, d.size());
    size_t at = 8;
    while (at + 8 <= d.size()) {
        Chunk c{std::string(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at) + 4), at + 8,
                Word(d, at + 4)};
        EXPECT_LE(c.start + c.length, d.size()) << c.id;
        out.push_back(c);
        at = c.start + c.length;
    }
    EXPECT_EQ(at, d.size());
    return out;
}

inline Chunk Find(const std::vector<Chunk>& chunks, const std::string& id) {
    for (const Chunk& c : chunks)
        if (c.id == id) return c;
    ADD_FAILURE() << "no chunk " << id;
    return {id, 0, 0};
}
inline Chunk FindChunk(const Data& d, const std::string& id) { return Find(Chunks(d), id); }

// The text at a text offset, checked as the engine reads it: the length word
// before it, the bytes, the zero after them.
inline std::string TextAt(const Data& d, uint32_t offset) {
    EXPECT_GE(offset, 4u);
    if (offset < 4 || offset > d.size()) return "<bad offset>";
    const uint32_t length = Word(d, offset - 4);
    EXPECT_LT(offset + length, d.size());
    if (offset + length >= d.size()) return "<bad length>";
    EXPECT_EQ(d[offset + length], 0) << "no terminator";
    return std::string(d.begin() + offset, d.begin() + offset + length);
}

inline Data Build(const GameData::GameDataBuilder& b) {
    Data d;
    std::string error;
    EXPECT_TRUE(b.Build(d, &error)) << error;
    return d;
}

inline std::string BuildError(const GameData::GameDataBuilder& b) {
    Data d;
    std::string error;
    EXPECT_FALSE(b.Build(d, &error));
    EXPECT_TRUE(d.empty());
    return error;
}

}  // namespace WriterOutput
