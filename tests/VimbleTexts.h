// What Vimble's tests read back of the game's texts: the hex that
// ds_list_write gives a list of reals or of texts ("scores.ini" holds its
// tables so), and a reference line of every font's characters from which the
// glyph quads of a frame are read back as texts (drawn::Glyphs).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/DrawnShapes.h"
#include "tests/VimbleGame.h"

namespace vimbletexts {

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
inline std::string RealList(const std::vector<double>& values) {
    std::vector<uint8_t> b;
    Put32(b, 301);
    Put32(b, uint32_t(values.size()));
    for (double v : values) {
        Put32(b, 0);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int k = 0; k < 8; ++k) b.push_back(uint8_t(bits >> (8 * k)));
    }
    return Hex(b);
}
inline std::string TextList(const std::vector<std::string>& texts) {
    std::vector<uint8_t> b;
    Put32(b, 301);
    Put32(b, uint32_t(texts.size()));
    for (const std::string& t : texts) {
        Put32(b, 1);
        Put32(b, uint32_t(t.size()));
        b.insert(b.end(), t.begin(), t.end());
    }
    return Hex(b);
}

// The font a reference line stands for: the small fonts (0-4) at y
// 1000 + 10f, glyphs 8 apart, the big ones (5-9) at 1100 + 20f, 16 apart.
inline int ReferenceTop(int font) { return font < 5 ? 1000 + 10 * font : 1100 + 20 * font; }
inline int ReferenceWidth(int font) { return font < 5 ? 8 : 16; }

// A Draw event (put in place of an object's own) drawing the reference lines
// of every font, one character a call.
inline void ReferenceDraw(CObjectInstance* s, CObjectInstance* o) {
    using gamecode::Value;
    using Vimble::global;
    gamecode::Event event(s, o);
    const std::string characters = drawn::Glyphs::kCharacters;
    for (int f = 0; f < 10; ++f)
        for (size_t i = 0; i < characters.size(); ++i) {
            Vimble::draw_set_font(f < 5 ? Value(global.font[f]) : Value(global.big_font[f - 5]));
            Vimble::draw_set_alpha(1);
            Vimble::draw_text(ReferenceWidth(f) * int(i), ReferenceTop(f),
                              characters[i] == '#' ? std::string("\\#") : characters.substr(i, 1));
        }
}

// The glyphs of every font, learnt from a frame's reference lines.
inline drawn::Glyphs LearnReference(const std::vector<drawn::Quad>& quads) {
    drawn::Glyphs glyphs;
    for (int f = 0; f < 10; ++f) glyphs.Learn(quads, f, float(ReferenceTop(f)), float(ReferenceWidth(f)));
    return glyphs;
}

}  // namespace vimbletexts
