// Hand-built game-data containers for loader tests: one chunk's bytes, with
// offsets counted from the container's start as the loaders see them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Runner/Runner_IFF.h"
#include "tests/ByteHelpers.h"

class ChunkData {
public:
    static constexpr uint32_t Start = 16;  // "FORM", length, id, length
    uint32_t Here() const { return Start + static_cast<uint32_t>(m_bytes.size()); }
    size_t Word(uint32_t w) {
        size_t at = m_bytes.size();
        Put(m_bytes, w);
        return at;
    }
    void Patch(size_t at, uint32_t w) { std::memcpy(&m_bytes[at], &w, 4); }
    // A length word, then the text; gives the text's offset.
    uint32_t Text(const std::string& s) {
        Word(static_cast<uint32_t>(s.size()));
        uint32_t at = Here();
        Put(m_bytes, s);
        while (m_bytes.size() % 4) m_bytes.push_back(0);
        return at;
    }
    Bytes Container(const char* id) const {
        Bytes out;
        out.insert(out.end(), {'F', 'O', 'R', 'M'});
        Put(out, static_cast<uint32_t>(8 + m_bytes.size()));
        out.insert(out.end(), id, id + 4);
        Put(out, static_cast<uint32_t>(m_bytes.size()));
        out.insert(out.end(), m_bytes.begin(), m_bytes.end());
        return out;
    }

private:
    Bytes m_bytes;
};

// Overwrites one little-endian word of a built container, to damage it.
inline void PutWord(Bytes& d, size_t at, uint32_t w) { std::memcpy(&d[at], &w, 4); }

inline bool Dispatch(Bytes& data) { return IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())); }

// The loader must refuse the container and name the chunk on stderr.
inline void ExpectDispatchRefused(Bytes& data, const char* chunkId) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Dispatch(data));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(chunkId), std::string::npos) << err;
}
