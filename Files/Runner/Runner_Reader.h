// The one bounds-checked reader over a chunk container (the game data or its
// debug side file). Every offset, length and count taken from the data goes
// through it before use; a failed check reports the damage, naming the chunk and
// the offset, on the trace console and on stderr, marks the container as
// damaged, and gives false so the caller can stop.
//
// Offsets are container offsets (counted from the "F" of "FORM"), as every
// offset stored in the data is. A reader also knows the chunk it serves: the
// chunk's name is the one reported, and the Chunk* reads stay inside its data.
//
// An offset, length or count taken from the data is no place in the data when it
// is damaged: a read that follows one is given the container offset of the
// field it was read from (from), and a failure names that field. Without from,
// the failure names the offset read.
//
// Texts follow the strings-table convention: a text offset points at the first
// byte of the text, its 32-bit length sits in the 4 bytes before it, and the
// zero that ends it lies at offset + length inside the container. Offset 0 is
// no text.
#pragma once

#include <cstdint>
#include <cstring>

class IFFReader {
public:
    IFFReader() = default;
    // A view of chunkLength bytes of chunk data at chunkStart in the container of
    // size bytes at base. chunkName is the 4-character identifier (copied). A
    // failure sets *damaged when damaged is not null. container names the
    // container in reports ("Game data" or "Debug file").
    IFFReader(uint8_t* base, uint32_t size, const char* chunkName, uint32_t chunkStart, uint32_t chunkLength,
              bool* damaged, const char* container = "Game data")
        : m_base(base), m_size(size), m_start(chunkStart), m_length(chunkLength), m_damaged(damaged),
          m_container(container) {
        std::memset(m_name, 0, sizeof m_name);
        if (chunkName) std::memcpy(m_name, chunkName, 4);
    }

    uint8_t* Base() const { return m_base; }
    uint32_t Size() const { return m_size; }
    const char* ChunkName() const { return m_name; }
    uint32_t ChunkStart() const { return m_start; }
    uint32_t ChunkLength() const { return m_length; }
    uint64_t ChunkEnd() const { return static_cast<uint64_t>(m_start) + m_length; }
    uint8_t* ChunkData() const { return m_base + m_start; }

    // Whether [offset, offset + length) lies inside the container / the chunk data.
    bool Contains(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }
    bool ChunkContains(uint64_t offset, uint64_t length) const {
        return offset >= m_start && offset <= ChunkEnd() && length <= ChunkEnd() - offset;
    }

    // "No field": the offset read was not taken from the data.
    static constexpr uint64_t Here = UINT64_MAX;

    // A 32-bit little-endian word at a container offset.
    bool Word(uint64_t offset, uint32_t* out, uint64_t from = Here) const {
        if (!Contains(offset, 4)) return Fail(At(offset, from), "word past the end of the data");
        *out = Load32(m_base + offset);
        return true;
    }
    bool Int(uint64_t offset, int32_t* out, uint64_t from = Here) const {
        uint32_t word;
        if (!Word(offset, &word, from)) return false;
        *out = static_cast<int32_t>(word);
        return true;
    }
    // The word at the offset stored in the word at field.
    bool WordAt(uint64_t field, uint32_t* out) const {
        uint32_t offset;
        return Word(field, &offset) && Word(offset, out, field);
    }
    // Word index of the chunk data (byte 4 * index), inside the chunk.
    bool ChunkWord(uint64_t index, uint32_t* out) const {
        uint64_t offset = static_cast<uint64_t>(m_start) + index * 4;
        if (!ChunkContains(offset, 4)) return Fail(offset, "word past the end of the chunk");
        *out = Load32(m_base + offset);
        return true;
    }
    bool ChunkInt(uint64_t index, int32_t* out) const {
        uint32_t word;
        if (!ChunkWord(index, &word)) return false;
        *out = static_cast<int32_t>(word);
        return true;
    }

    // The text at a container offset: null for offset 0. A length that runs past
    // the end is reported at its own word, before the text.
    bool Text(uint64_t offset, const char** out, uint64_t from = Here) const {
        if (offset == 0) {
            *out = nullptr;
            return true;
        }
        if (offset < 4 || !Contains(offset - 4, 4)) return Fail(At(offset, from), "text offset outside the data");
        uint32_t length = Load32(m_base + offset - 4);
        if (!Contains(offset, static_cast<uint64_t>(length) + 1)) return Fail(offset - 4, "text runs past the end");
        if (m_base[offset + length] != 0) return Fail(offset, "text without its terminator");
        *out = reinterpret_cast<const char*>(m_base + offset);
        return true;
    }
    // The text whose offset is stored in the word at field.
    bool TextAt(uint64_t field, const char** out) const {
        uint32_t offset;
        return Word(field, &offset) && Text(offset, out, field);
    }

    // length bytes at a container offset, inside the container / inside the chunk.
    bool Range(uint64_t offset, uint64_t length, uint8_t** out, uint64_t from = Here) const {
        if (!Contains(offset, length)) return Fail(At(offset, from), "range past the end of the data");
        *out = m_base + offset;
        return true;
    }
    bool ChunkRange(uint64_t offset, uint64_t length, uint8_t** out, uint64_t from = Here) const {
        if (!ChunkContains(offset, length)) return Fail(At(offset, from), "range outside the chunk");
        *out = m_base + offset;
        return true;
    }

    // A reader over length bytes at offset of the container, reporting under the
    // same chunk name; the range must lie inside this reader's chunk.
    bool Sub(uint64_t offset, uint64_t length, IFFReader* out, uint64_t from = Here) const {
        if (!ChunkContains(offset, length)) return Fail(At(offset, from), "range outside the chunk");
        *out = *this;
        out->m_start = static_cast<uint32_t>(offset);
        out->m_length = static_cast<uint32_t>(length);
        return true;
    }

    // A table at the start of the chunk data: word 0 the count, then count words.
    // Checks that the whole table fits the chunk; entries are read with TableEntry.
    bool Table(uint32_t* count) const {
        uint32_t n;
        if (!ChunkWord(0, &n)) return false;
        if (!ChunkContains(static_cast<uint64_t>(m_start) + 4, static_cast<uint64_t>(n) * 4))
            return Fail(m_start, "table count runs past the end of the chunk");
        *count = n;
        return true;
    }
    // Entry i of a table that Table checked, and the container offset of its word.
    uint32_t TableEntry(uint32_t i) const { return Load32(m_base + TableEntryOffset(i)); }
    uint64_t TableEntryOffset(uint32_t i) const { return m_start + 4 + static_cast<uint64_t>(i) * 4; }

    // Reports damage at offset (what says which check failed) and returns false
    // (inline, so the compiler sees that a failed read never fills its output).
    bool Fail(uint64_t offset, const char* what) const {
        Report(offset, what);
        return false;
    }
    void Report(uint64_t offset, const char* what) const;

    // The container offset of a byte inside it.
    uint32_t OffsetOf(const void* p) const {
        return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - m_base);
    }

    static uint32_t Load32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
    static int16_t Load16(const uint8_t* p) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static void Store16(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }

private:
    static uint64_t At(uint64_t offset, uint64_t from) { return from != Here ? from : offset; }

    uint8_t* m_base = nullptr;
    uint32_t m_size = 0;
    uint32_t m_start = 0;
    uint32_t m_length = 0;
    bool* m_damaged = nullptr;
    const char* m_container = "Game data";
    char m_name[5] = {0, 0, 0, 0, 0};
};
