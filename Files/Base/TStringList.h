// The lines of a laid-out text: zero-terminated pieces of one buffer of 16-bit
// units that the list owns.
#pragma once

#include <cstdint>
#include <vector>

class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    ~TStringList() { Clear(); }

    void Clear() {
        lines.clear();
        buffer.clear();
    }
    int Count() const { return int(lines.size()); }
    const uint16_t* Line(int k) const { return buffer.data() + lines[size_t(k)]; }

    std::vector<uint16_t> buffer;
    std::vector<size_t> lines;  // where each line starts in the buffer
};
