// Drawing and measuring one line of 16-bit units in a font: a glyph of a
// texture-backed font is one quad of a triangle list written straight into the
// batch (one batch request per line), a glyph of a sprite font one sprite draw.
#include <cmath>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"

namespace {

// Angles reach the font drawing in degrees and are multiplied by this where a sine, a cosine or
// the texture part draw needs radians; the sprite draws are handed the degrees as they are.
constexpr float DegreesToRadians = 0.017453292f;
// The batch continues a run of plain vertex sizes: 24 is the textured vertex.
constexpr uint32_t TexturedVertexSize = sizeof(VertexPosColourTex);

// A glyph's texture rectangle (left, top, right, bottom): on a texture page,
// its texels from the entry's source widened by the inset on every side; in a
// font's own texture the cell alone (no source and no inset, which adds and
// takes nothing).
struct GlyphTexels {
    // Where the page entry starts inside its page, so a glyph's own x and y stay relative to the
    // entry. With a source x of 100, a glyph x of 20, a width of 8 and an inset of 0.5, U0 and U1
    // cover texels 119.5 to 128.5, then multiplied by the inverse width.
    int baseX, baseY;
    float inset, inverseWidth, inverseHeight;
    GlyphTexels(const TexturePageEntry* page, const TextureEntry* t, float p)
        : baseX(page ? page->sourceX : 0),
          baseY(page ? page->sourceY : 0),
          inset(page ? p : 0.0f),
          inverseWidth(t->inverseWidth),
          inverseHeight(t->inverseHeight) {}
    float U0(const SFontGlyph* g) const { return (float(baseX + g->x) - inset) * inverseWidth; }
    float V0(const SFontGlyph* g) const { return (float(baseY + g->y) - inset) * inverseHeight; }
    float U1(const SFontGlyph* g) const { return (float(baseX + g->x + g->width) + inset) * inverseWidth; }
    float V1(const SFontGlyph* g) const { return (float(baseY + g->y + g->height) + inset) * inverseHeight; }
};

}  // namespace

// Counts 16-bit units up to the zero terminator, with null giving 0. The line drawing reserves six
// vertices per unit counted here, so its loops must stop at the same terminator.
int WideString_Length(const uint16_t* text) {
    int n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// Binary search that relies on the table being sorted by ascending code. An empty table makes hi
// -1 and gives null at once. With codes 32, 65 and 97, a search for 97 first meets 65, moves lo to
// 2 and finds it there.
SFontGlyph* CFontVN::SearchGlyph(uint16_t code) const {
    int lo = 0, hi = glyphCount - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        SFontGlyph* g = glyphs[mid];
        if (g->code == code) return g;
        if (code < g->code)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Resolves the low codes once, so the line loop can index them instead of searching; a code
// without a glyph is stored as null. The table pointer and count are kept beside the entries to
// record which table they were taken from.
void CFontVN::FillDirectGlyphs() {
    for (int code = 0; code < DirectGlyphCodes; ++code) m_direct[code] = SearchGlyph(uint16_t(code));
    m_directFor = glyphs;
    m_directCount = glyphCount;
}

void CFontVN::CacheGlyph(SFontGlyph* g) {
    // Vertices of the batch not yet drawn may still sample the cell the glyph
    // is about to take.
    if (cache.NextCellPending()) GraphicsFlush();
    cache.RenderGlyph(g, ascender);
}

int CFontVN::GlyphAdvance(uint16_t code) {
    SFontGlyph* g = FindGlyph(code);
    return g ? g->advance : 0;
}

// Sums the advances in font units, before any scale, and codes without a glyph add nothing.
// DrawStringTransformedColour needs this unscaled sum, because it measures its progress along the
// line in the same units.
int CFontVN::TextWidth(const uint16_t* text) {
    int width = 0;
    if (text)
        for (; *text; ++text)
            if (const SFontGlyph* g = FindGlyph(*text)) width += g->advance;
    return width;
}

// The plain quads of a line in scales (sx, sy): DrawString and the unrotated
// transformed draw.
void CFontVN::TextureQuads(float x, float y, const uint16_t* text, float sx, float sy, uint32_t colour, float alpha) {
    const int len = WideString_Length(text);
    // A page entry takes precedence over the font's own texture. The empty line is turned away
    // below, before any vertices are requested for it.
    const int index = pageEntry ? pageEntry->texture : texture;
    TextureEntry* t = GR_Texture_Get(index);
    if (len == 0 || !t || !t->texture) return;
    // The choice is made once per line, so a font without a face runs a loop that has no cache
    // tests in it.
    if (cache.face)
        TextureQuadsOf<true>(x, y, text, len, t, sx, sy, colour, alpha);
    else
        TextureQuadsOf<false>(x, y, text, len, t, sx, sy, colour, alpha);
}

// Cached: a FreeType font, whose glyphs are rendered into cells of its cache on
// first use and whose cells a batch still to be drawn may sample.
template <bool Cached>
void CFontVN::TextureQuadsOf(float x, float y, const uint16_t* text, int len, TextureEntry* t, float sx, float sy,
                             uint32_t colour, float alpha) {
    // Counts the units not yet written, the current one included. It is the size of every new
    // request and of what is handed back before a flush, so it has to fall in step with the text
    // and with v.
    int remaining = len;
    auto* v = reinterpret_cast<VertexPosColourTex*>(
        Graphics::AllocVerts(PRIM_TRIANGLELIST, t->texture, TexturedVertexSize, 6 * remaining));
    if (!v) return;
    const uint32_t vertexColour = GR_Texture_MakeVertexColour(colour, alpha);
    const bool cornerIds = GR_CornerIdEnabled;
    const float p = pixelInset;
    const GlyphTexels texels(pageEntry, t, p);
    // The quad grows by the inset on every side. With y 10, an inset of 0.5, a height of 16 and
    // scale 1, it runs from 9.5 to 26.5.
    const float top = y - p, below = y + p;
    // Neither a flush nor a glyph rendered changes the glyph table.
    SFontGlyph* const* direct = DirectGlyphs();
    float px = x;
    for (; *text; ++text, --remaining, v += 6) {
        // Tested ahead of the lookup for each unit, while the unwritten vertices can still be
        // returned. At the third glyph of a line of five, remaining is 3: 18 of the 30 vertices go
        // back, the 12 written are drawn, and 18 are requested anew. If that request fails, the
        // rest of the line is dropped.
        if (Cached && cache.NextCellPending(Graphics::g_BatchCount)) {
            // The next glyph rendered would overwrite a cell this batch samples:
            // draw what is written first.
            Graphics::ReturnVerts(6 * remaining);
            GraphicsFlush();
            v = reinterpret_cast<VertexPosColourTex*>(
                Graphics::AllocVerts(PRIM_TRIANGLELIST, t->texture, TexturedVertexSize, 6 * remaining));
            if (!v) return;
        }
        Graphics::PrefetchQuadsAhead(v);
        const uint16_t code = *text;
        SFontGlyph* g = code < DirectGlyphCodes ? direct[code] : SearchGlyph(code);
        if (!g) {
            // The vertices for this unit are already part of the request, so they are filled with
            // a quad of no area instead of being left with stale contents. The pen does not move.
            const float zero[8] = {};
            GR_PutQuad(v, zero, 0.0f, 0.0f, 0.0f, 0.0f, vertexColour, false);
            continue;
        }
        if (Cached) {
            // Both coordinates at -1 mean that the glyph has no cell yet. Rendering has to come
            // before the texture coordinates are read below, and the cell is then marked with the
            // current batch so that it is not reused while that batch is undrawn.
            if (g->x == -1 && g->y == -1) CacheGlyph(g);
            cache.MarkUsed(g, Graphics::g_BatchCount);
        }
        // The offset shifts just this quad, while the pen moves by the advance alone. With the pen
        // at 100, offset 1, width 7, advance 9, scale 2 and no inset, the quad spans 102 to 116
        // and the pen goes on to 118.
        const float ox = px + g->offset * sx;
        const float l = ox - p, r = ox + p + g->width * sx, b = below + g->height * sy;
        const float xy[8] = {l, top, r, top, r, b, l, b};
        GR_PutQuad(v, xy, texels.U0(g), texels.V0(g), texels.U1(g), texels.V1(g), vertexColour, cornerIds);
        px += g->advance * sx;
    }
}

void CFontVN::DrawString(float x, float y, const uint16_t* text, uint32_t colour, float alpha) {
    if (!text) return;
    if (sprite >= 0) {
        CSprite* s = Sprite_Get(sprite);
        if (!s) return;
        for (float px = x; *text; ++text) {
            SFontGlyph* g = FindGlyph(*text);
            if (!g) continue;
            // In a sprite font the glyph's width field holds the frame number to draw, not a
            // measure. A space draws nothing but still advances the pen.
            if (g->code != ' ') SpriteDraw(s, g->width, px + g->offset * xScale, y, xScale, yScale, 0.0f, colour, alpha);
            px += g->advance * xScale;
        }
        return;
    }
    TextureQuads(x, y, text, xScale, yScale, colour, alpha);
}

void CFontVN::DrawStringTransformed(float x, float y, const uint16_t* text, float sx, float sy, float angle,
                                    uint32_t colour, float alpha) {
    if (!text) return;
    // Angles within a thousandth of a degree take the plain path. The test is negated so that NaN
    // counts as rotated.
    const bool rotated = !(std::fabs(angle) < 0.001f);
    const float rad = angle * DegreesToRadians, c = std::cos(rad), s = std::sin(rad);
    if (sprite >= 0) {
        CSprite* spr = Sprite_Get(sprite);
        if (!spr) return;
        float px = x, py = y;
        for (; *text; ++text) {
            SFontGlyph* g = FindGlyph(*text);
            if (!g) continue;
            if (!rotated) {
                if (g->code != ' ') SpriteDraw(spr, g->width, px + g->offset * sx, py, sx, sy, angle, colour, alpha);
                px += g->advance * sx;
                continue;
            }
            if (g->code != ' ')
                SpriteDraw(spr, g->width, px + c * sx * g->offset, py - s * sx * g->offset, sx, sy, angle, colour, alpha);
            // The pen follows the baseline, and y falls as the sine grows because screen y points
            // down. At 90 degrees an advance of 10 at scale 1 leaves x in place and moves y up by
            // 10.
            px += g->advance * sx * c;
            py -= g->advance * sx * s;
        }
        return;
    }
    if (!rotated) {
        TextureQuads(x, y, text, sx, sy, colour, alpha);
        return;
    }
    const int len = WideString_Length(text);
    const int index = pageEntry ? pageEntry->texture : texture;
    TextureEntry* t = GR_Texture_Get(index);
    if (len == 0 || !t || !t->texture) return;
    // Here a missing glyph writes nothing and leaves v in place, so its six vertices are counted
    // as unused and returned at the end of the line or before a flush.
    int remaining = len, unused = 0;
    auto* v = reinterpret_cast<VertexPosColourTex*>(
        Graphics::AllocVerts(PRIM_TRIANGLELIST, t->texture, TexturedVertexSize, 6 * remaining));
    if (!v) return;
    const uint32_t vertexColour = GR_Texture_MakeVertexColour(colour, alpha);
    const bool cornerIds = GR_CornerIdEnabled;
    const float p = pixelInset;
    const GlyphTexels texels(pageEntry, t, p);
    float px = x, py = y;
    for (; *text; ++text, --remaining) {
        if (cache.face && cache.NextCellPending()) {
            // What goes back is the units still to come plus the gaps left so far. In a line of
            // five with two quads written and one glyph missing, remaining is 2 and unused is 6:
            // 18 return and the 12 written stay. The count restarts since the new request covers
            // just the remaining units.
            Graphics::ReturnVerts(6 * remaining + unused);
            unused = 0;
            GraphicsFlush();
            v = reinterpret_cast<VertexPosColourTex*>(
                Graphics::AllocVerts(PRIM_TRIANGLELIST, t->texture, TexturedVertexSize, 6 * remaining));
            if (!v) return;
        }
        SFontGlyph* g = FindGlyph(*text);
        if (!g) {
            unused += 6;
            continue;
        }
        if (cache.face) cache.MarkUsed(g);
        Graphics::PrefetchQuadsAhead(v);
        const float ox = px + c * sx * g->offset, oy = py - s * sx * g->offset;
        const float w = g->width * sx, h = g->height * sy;
        // The top right corner is the origin moved by the scaled width along the baseline; the
        // lower corners add the scaled height at right angles to it. At 90 degrees the width runs
        // upwards and the height to the right.
        const float trx = ox + w * c, try_ = oy - w * s;
        const float xy[8] = {ox - p,         oy - p,         trx - p,        try_ - p,
                             trx + h * s + p, try_ + h * c + p, ox + h * s + p, oy + h * c + p};
        GR_PutQuad(v, xy, texels.U0(g), texels.V0(g), texels.U1(g), texels.V1(g), vertexColour, cornerIds);
        v += 6;
        px += g->advance * sx * c;
        py -= g->advance * sx * s;
    }
    Graphics::ReturnVerts(unused);
}

namespace {

// One glyph of a gradient draw at (gx, gy): the renderer's general part draw of
// the glyph's rectangle, or the sprite frame.
void GradientGlyph(CFontVN& font, const SFontGlyph* g, float gx, float gy, float sx, float sy, float angle,
                   const uint32_t* corners, float alpha) {
    // For a sprite font the whole frame numbered by the width field is drawn and the angle stays
    // in degrees; the two texture draws below take a glyph rectangle and radians. A space is
    // skipped for sprites alone.
    if (font.sprite >= 0) {
        CSprite* s = Sprite_Get(font.sprite);
        if (s && g->code != ' ')
            s->DrawGeneral(g->width, 0, 0, float(s->width), float(s->height), gx, gy, sx, sy, angle, corners[0],
                           corners[1], corners[2], corners[3], alpha);
        return;
    }
    const float rad = angle * DegreesToRadians;
    if (font.pageEntry)
        GR_Texture_DrawGeneral_TPE(font.pageEntry, g->x, g->y, g->width, g->height, gx, gy, sx, sy, rad, corners[0],
                                   corners[1], corners[2], corners[3], alpha);
    else
        GR_Texture_DrawGeneral(font.texture, g->x, g->y, g->width, g->height, gx, gy, sx, sy, rad, corners[0],
                               corners[1], corners[2], corners[3], alpha);
}

}  // namespace

void CFontVN::DrawStringColour(float x, float y, const uint16_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                               uint32_t c4, float alpha) {
    DrawStringTransformedColour(x, y, text, xScale, yScale, 0.0f, c1, c2, c3, c4, alpha);
}

void CFontVN::DrawStringTransformedColour(float x, float y, const uint16_t* text, float sx, float sy, float angle,
                                          uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    if (!text || (sprite >= 0 && !Sprite_Exists(sprite))) return;
    if (sprite < 0 && !pageEntry && texture < 0) return;
    // The gradient runs over the whole line, so its width has to be known before the first glyph.
    // Both it and u are unscaled, which makes the fractions independent of sx.
    const float total = float(TextWidth(text));
    const float rad = angle * DegreesToRadians, c = std::cos(rad), s = std::sin(rad);
    float px = x, py = y, u = 0.0f;
    for (; *text; ++text) {
        SFontGlyph* g = FindGlyph(*text);
        if (!g) continue;
        // Each glyph takes its share of the line: advances of 10 and 30 give 0 to 0.25 and 0.25 to
        // 1, so neighbours meet in the same colour. A total of zero would divide by zero, so both
        // fractions become 0 then.
        const float left = total > 0.0f ? u / total : 0.0f, right = total > 0.0f ? (u + g->advance) / total : 0.0f;
        // The corners go top left, top right, bottom right, bottom left: c1 to c2 blends along the
        // top and c4 to c3 along the bottom.
        const uint32_t corners[4] = {Colour_Merge(c1, c2, left), Colour_Merge(c1, c2, right),
                                     Colour_Merge(c4, c3, right), Colour_Merge(c4, c3, left)};
        GradientGlyph(*this, g, px + c * sx * g->offset, py - s * sx * g->offset, sx, sy, angle, corners, alpha);
        if (cache.face) cache.MarkUsed(g);
        u += g->advance;
        px += g->advance * sx * c;
        py -= g->advance * sx * s;
    }
}
