// What a frame drew on the recording device, read back as the shapes the game
// asked for: texts (glyph quads read through the test's own drawing of every
// font's characters), filled circles and filled boxes.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "System/D3D9/Record/RecordDevice.h"

namespace drawn {

struct Quad {
    float left, top, width, height;
    const void* texture;
    float u, v;
    uint32_t colour;
};

struct Circle {
    float x, y, r;
    uint32_t colour;  // ARGB
};

struct Box {
    float left, top, right, bottom;  // as drawn: the far edges one past the last pixel
    uint32_t colour;
};

struct Text {
    float left, top;
    int font;  // the reference font's number
    std::string text;
    uint32_t colour;
};

inline std::vector<const RecordDraw*> Draws() {
    std::vector<const RecordDraw*> draws;
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    if (!rec) return draws;
    for (const RecordDraw& d : rec->Draws())
        if (d.type == D3DPT_TRIANGLELIST && d.stride == 24) draws.push_back(&d);
    return draws;
}

inline void ClearLog() {
    if (RecordDevice* rec = Record_Device(Graphics::g_pDevice)) rec->ClearLog();
}

inline std::vector<Quad> Quads() {
    std::vector<Quad> quads;
    for (const RecordDraw* d : Draws()) {
        if (!d->state.textures[0]) continue;
        for (uint32_t q = 0; q + 6 <= d->vertexCount; q += 6) {
            const float x0 = d->Float(q, 0), y0 = d->Float(q, 4), x1 = d->Float(q + 2, 0), y1 = d->Float(q + 2, 4);
            quads.push_back({x0, y0, x1 - x0, y1 - y0, d->state.textures[0], d->Float(q, 16), d->Float(q, 20),
                             d->Word(q, 12)});
        }
    }
    return quads;
}

// Filled circles (a fan of triangles round one centre) and filled boxes (two
// triangles) among the untextured triangles.
inline void Shapes(std::vector<Circle>* circles, std::vector<Box>* boxes) {
    for (const RecordDraw* d : Draws()) {
        if (d->state.textures[0]) continue;
        auto X = [&](uint32_t k) { return d->Float(k, 0); };
        auto Y = [&](uint32_t k) { return d->Float(k, 4); };
        uint32_t k = 0;
        while (k + 3 <= d->vertexCount) {
            uint32_t n = 1;
            // Until the fan closes (two circles of one size and centre follow each other).
            auto closed = [&] { return X(k + 3 * n - 1) == X(k + 1) && Y(k + 3 * n - 1) == Y(k + 1); };
            while (!closed() && k + 3 * (n + 1) <= d->vertexCount && X(k + 3 * n) == X(k) && Y(k + 3 * n) == Y(k) &&
                   X(k + 3 * n + 1) == X(k + 3 * n - 1) && Y(k + 3 * n + 1) == Y(k + 3 * n - 1))
                ++n;
            if (n >= 4) {
                circles->push_back({X(k), Y(k), std::hypot(X(k + 1) - X(k), Y(k + 1) - Y(k)), d->Word(k + 1, 12)});
                k += 3 * n;
            } else if (k + 6 <= d->vertexCount && X(k) == X(k + 5) && Y(k) == Y(k + 5) && X(k + 2) == X(k + 3) &&
                       Y(k + 2) == Y(k + 3)) {
                boxes->push_back({X(k), Y(k), X(k + 2), Y(k + 2), d->Word(k, 12)});
                k += 6;
            } else {
                k += 3;
            }
        }
    }
}

// Which glyph of which font a quad shows, learnt from a frame in which the
// test drew every character of each font (Learn), then texts read back.
class Glyphs {
public:
    // The characters of every font: the space to Z with a backslash after the slash.
    static constexpr const char* kCharacters = " !\"#$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ";

    // The quads of the test's own line of font's characters drawn from (0, top), glyphs width apart.
    void Learn(const std::vector<Quad>& quads, int font, float top, float width) {
        for (const Quad& q : quads) {
            if (q.top != top) continue;
            const long i = std::lround(q.left / width);
            if (i >= 0 && i < long(std::char_traits<char>::length(kCharacters))) glyphs_[Key(q)] = {font, kCharacters[i]};
        }
    }
    bool Empty() const { return glyphs_.empty(); }

    // The texts among quads, each a run of glyphs of one font on one line
    // (gaps of up to three glyphs read as spaces).
    std::vector<Text> Read(const std::vector<Quad>& quads) const {
        std::vector<Text> texts;
        for (const Quad& q : quads) {
            auto found = glyphs_.find(Key(q));
            if (found == glyphs_.end()) continue;
            const int font = found->second.first;
            const char c = found->second.second;
            bool joined = false;
            for (Text& t : texts) {
                const float end = t.left + q.width * float(t.text.size());
                if (t.font != font || t.top != q.top || q.left < end - 0.01f || q.left > end + 3 * q.width + 0.01f)
                    continue;
                const int gap = int(std::lround((q.left - end) / q.width));
                t.text += std::string(size_t(gap), ' ') + c;
                joined = true;
                break;
            }
            if (!joined) texts.push_back({q.left, q.top, font, std::string(1, c), q.colour});
        }
        return texts;
    }

private:
    static std::tuple<const void*, float, float> Key(const Quad& q) { return {q.texture, q.u, q.v}; }
    std::map<std::tuple<const void*, float, float>, std::pair<int, char>> glyphs_;
};

}  // namespace drawn
