/*
 * Splits UTF-8 text into lines of 16-bit units and measures or draws them with the selected font,
 * falling back to a built-in one. Measuring and drawing fetch the font, run the splitter into one
 * shared line list and walk that list; the next operation overwrites it, so line pointers must not
 * be kept. Drawing places the block by the two alignment settings and passes single lines to a
 * callback that makes the actual font call. Font index and alignments are module state that lasts
 * until changed or until shutdown resets it.
 */
#include "Files/Graphics/Graphics_Text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/TStringList.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Variable/Variable_Value.h"

namespace {

// The selected font's index, or -1 for the built-in font. The index may outlive its font, so
// CurrentFont checks it again at each use.
int g_font = -1;
int g_halign = 0, g_valign = 0;
// Made on first need and owned here until GR_Text_Free; its texture belongs to the texture table.
CFontVN* g_defaultFont = nullptr;

constexpr int NoWrap = 10000000;
constexpr uint32_t TextBarColour = 0xFFFF00;

CFontVN* CurrentFont() {
    if (Font_Exists(g_font)) return Font_Get(g_font);
    GR_Text_CreateDefaultFont();
    return g_defaultFont;
}

// The lines of the running operation: kept between operations so that their
// memory is reused (main thread only, and no operation runs inside another).
TStringList g_lines;

int Separation(CFontVN* font, int separation) { return separation < 0 ? font->GetLineHeight() : separation; }

// Pairs the overlay's push and pop by scope, so the early return for null text during drawing
// still closes the bar.
struct TimingBar {
    TimingBar() { DebugOverlay_PushTiming(TextBarColour, "Text"); }
    ~TimingBar() { DebugOverlay_PopTiming(); }
};

}  // namespace

void GR_Text_SetFont(int index) {
    if (Font_Exists(index)) {
        g_font = index;
        return;
    }
    g_font = -1;
    GR_Text_CreateDefaultFont();
}

int GR_Text_GetFont() { return g_font; }
void GR_Text_SetHAlign(int value) { g_halign = value == 1 || value == 2 ? value : 0; }
void GR_Text_SetVAlign(int value) { g_valign = value == 1 || value == 2 ? value : 0; }
int GR_Text_GetHAlign() { return g_halign; }
int GR_Text_GetVAlign() { return g_valign; }

// Does nothing once the font exists, so callers may ask each time. The overlay is initialised
// before its font texture is asked for, and that same texture is registered in the table, not
// copied.
void GR_Text_CreateDefaultFont() {
    if (g_defaultFont) return;
    DebugOverlay_Init();
    int texture = GR_Texture_AddExisting(DebugOverlay_FontTexture(), 256, 128);
    g_defaultFont = new CFontVN(&BuiltinImage_DebugFontRectangles[0][0], DEBUG_FONT_FIRST, DEBUG_FONT_LAST, texture);
}

CFontVN* GR_Text_DefaultFont() { return g_defaultFont; }

void GR_Text_Free() {
    // The default font's texture entry holds the overlay's font image: the
    // table frees it. Without that font the overlay keeps its own.
    if (g_defaultFont) DebugOverlay_ForgetFontTexture();
    delete g_defaultFont;
    g_defaultFont = nullptr;
    // The text settings go with the game: a game run next in this process
    // starts with the default font, left and top aligned, not with its own
    // font that happens to have the number the last game chose.
    g_font = -1;
    g_halign = g_valign = 0;
}

// Works in two passes over list->buffer: the first decodes the text to 16-bit units with 13 as the
// line end, the second cuts them in place, writing 0 after each line and storing the line's start
// offset. Null or empty text gives no lines. "a#b" becomes a, 13, b, 0 with the starts 0 and 2; a
// '#' at the very end adds no empty line.
void GR_Text_SplitLines(const char* text, int width, TStringList* list) {
    list->Clear();
    if (!text) return;
    if (width < 0) width = NoWrap;
    CFontVN* font = CurrentFont();

    // '#' ends a line and "\#" is a '#' (the backslash goes), as
    // VCL_HashToNewline has them, in the same pass as the decoding.
    // No byte makes more than one unit: the units are written straight into
    // room for as many as there are bytes.
    std::vector<uint16_t>& u = list->buffer;
    u.resize(std::strlen(text) + 1);
    uint16_t* const units = u.data();
    uint16_t* out = units;
    // True only while the unit just written is a backslash, which lets a following '#' overwrite
    // it through out[-1]. Two backslashes and a '#' therefore give one backslash and a '#'.
    bool afterBackslash = false;
    for (const char* p = text; *p;) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x80 && byte != '#') {  // one byte, one unit: most text, without the decoder's call
            afterBackslash = byte == '\\';
            *out++ = byte;
            ++p;
            continue;
        }
        const char* start = p;
        uint32_t c = Utf8_NextChar(&p);
        if (c >= 0x80 && *p == 0) {
            // Cut short by the end: dropped when its encoding is longer than what was read.
            char probe[4];
            char* q = probe;
            if (Utf8_PutChar(&q, c) > p - start) break;
        }
        if (c == '#') {
            if (afterBackslash) {
                out[-1] = '#';
                afterBackslash = false;
                continue;
            }
            c = 13;
        }
        if (c > 0xFFFF) {  // no 16-bit unit stands for it
            afterBackslash = false;
            continue;
        }
        afterBackslash = c == '\\';
        *out++ = uint16_t(c);
    }
    const int n = int(out - units);
    *out = 0;
    // Shrinks to the units used plus the final 0; that extra place is needed because endLine may
    // write at index n.
    u.resize(size_t(n) + 1);

    auto endLine = [&](int start, int i) {
        u[size_t(i)] = 0;
        list->lines.push_back(size_t(start));
    };
    int start = 0, i = 0;
    while (start < n) {
        if (width == NoWrap) {
            while (i < n && u[size_t(i)] != 13 && u[size_t(i)] != 10) ++i;
            endLine(start, i);
        } else {
            while (i < n && u[size_t(i)] == ' ') ++i;
            // Sums advances until the width is reached or passed. The leading spaces skipped above
            // are not counted, yet start has not moved, so they remain part of the line. With
            // advances of 10 and width 80, "hello world" stops at i = 8 with sum 80, inside
            // "world".
            int sum = 0;
            while (i < n && sum < width && u[size_t(i)] != 13) sum += font->GlyphAdvance(u[size_t(i++)]);
            // The last glyph added went over the width and is given back; a sum equal to the width
            // fits.
            if (sum > width) --i;
            if (i < n && u[size_t(i)] == 13) {
                endLine(start, i);
            } else if (i == start) {
                return;  // not even one character fits
            } else {
                bool atBreak = true;
                // Stopped inside a word: go back to the last space on the line. In the example
                // above j goes from 7 to 5, so the line is "hello" and the next starts at 6.
                if (i < n && u[size_t(i)] != ' ') {
                    int j = i - 1;
                    while (j >= start && u[size_t(j)] != ' ') --j;
                    if (j >= start) {
                        i = j;
                    } else {
                        // A word longer than the width stays whole on its line.
                        for (i = start; i < n && u[size_t(i)] != ' ';) ++i;
                        atBreak = false;
                    }
                }
                if (atBreak)
                    while (i > start && u[size_t(i - 1)] == ' ') --i;
                // When only spaces came before the break, i is back at start and no line is
                // stored; the step below still moves on by one unit, so the loop ends.
                if (i != start) endLine(start, i);
            }
        }
        start = ++i;
    }
}

int GR_Text_Width(const char* text, int separation, int width) {
    (void)separation;
    CFontVN* font = CurrentFont();
    TStringList& list = g_lines;
    GR_Text_SplitLines(text, width, &list);
    int widest = 0;
    for (int k = 0; k < list.Count(); ++k) {
        int w = font->TextWidth(list.Line(k));
        if (w > widest) widest = w;
    }
    return widest;
}

int GR_Text_Height(const char* text, int separation, int width) {
    CFontVN* font = CurrentFont();
    TStringList& list = g_lines;
    GR_Text_SplitLines(text, width, &list);
    if (list.Count() == 0) return 0;
    // The first line counts with the font's line height, further ones with the separation: three
    // lines at height 20 and separation 30 give 20 + 2 * 30 = 80.
    return font->GetLineHeight() + Separation(font, separation) * (list.Count() - 1);
}

namespace {

// The lines of the plain and gradient draws, each at its alignment.
template <class DrawLine>
void DrawLines(float x, float y, const char* text, int separation, int width, DrawLine draw) {
    if (!text) return;
    CFontVN* font = CurrentFont();
    TStringList& list = g_lines;
    GR_Text_SplitLines(text, width, &list);
    // For alignment the block is separation times lines high, so unlike GR_Text_Height it counts a
    // separation after the last line too. Middle alignment halves in whole pixels: 3 lines at 15
    // give 45 / 2 = 22.
    const int sep = Separation(font, separation), lines = list.Count();
    if (g_valign == 1)
        y -= float((sep * lines) / 2);
    else if (g_valign == 2)
        y -= float(sep * lines);
    for (int k = 0; k < lines; ++k) {
        const uint16_t* line = list.Line(k);
        if (*line) {
            int offset = 0;
            if (g_halign != 0) {
                int w = font->TextWidth(line);
                offset = g_halign == 1 ? -(w / 2) : -w;
            }
            draw(font, x + float(offset), y, line);
        }
        y += float(sep);
    }
}

// The turned and scaled counterpart of DrawLines; angle is in degrees, and the alignment shifts
// are not rounded to whole pixels.
template <class DrawLine>
void DrawLinesTransformed(float x, float y, const char* text, int separation, int width, float xScale, float yScale,
                          float angle, DrawLine draw) {
    if (!text) return;
    CFontVN* font = CurrentFont();
    TStringList& list = g_lines;
    GR_Text_SplitLines(text, width, &list);
    const int sep = Separation(font, separation), lines = list.Count();
    const float rad = angle * 3.14159265f / 180.0f, s = std::sin(rad), c = std::cos(rad);
    // The step to the next line, pointing down the turned text. At 90 degrees s is 1 and c is 0,
    // so lines advance to the right by the scaled separation.
    const float stepX = s * yScale * float(sep), stepY = c * yScale * float(sep);
    if (g_valign == 1) {
        x -= float(lines) * stepX * 0.5f;
        y -= float(lines) * stepY * 0.5f;
    } else if (g_valign == 2) {
        x -= float(lines) * stepX;
        y -= float(lines) * stepY;
    }
    for (int k = 0; k < lines; ++k) {
        const uint16_t* line = list.Line(k);
        if (*line) {
            float d = 0.0f;
            if (g_halign != 0) {
                float w = float(font->TextWidth(line)) * xScale;
                d = g_halign == 1 ? -(w * 0.5f) : -w;
            }
            draw(font, x + d * c, y - d * s, line);
        }
        x += stepX;
        y += stepY;
    }
}

}  // namespace

void GR_Text_Draw(float x, float y, const char* text, int separation, int width) {
    TimingBar bar;
    const uint32_t colour = GR_Draw_GetColour() & 0xFFFFFF;
    const float alpha = GR_Draw_GetAlpha();
    DrawLines(x, y, text, separation, width, [&](CFontVN* font, float lx, float ly, const uint16_t* line) {
        font->DrawString(lx, ly, line, colour, alpha);
    });
}

void GR_Text_DrawColour(float x, float y, const char* text, int separation, int width, uint32_t c1, uint32_t c2,
                        uint32_t c3, uint32_t c4, float alpha) {
    DrawLines(x, y, text, separation, width, [&](CFontVN* font, float lx, float ly, const uint16_t* line) {
        font->DrawStringColour(lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xScale,
                             float yScale, float angle) {
    TimingBar bar;
    const uint32_t colour = GR_Draw_GetColour() & 0xFFFFFF;
    const float alpha = GR_Draw_GetAlpha();
    DrawLinesTransformed(x, y, text, separation, width, xScale, yScale, angle,
                         [&](CFontVN* font, float lx, float ly, const uint16_t* line) {
                             font->DrawStringTransformed(lx, ly, line, xScale, yScale, angle, colour, alpha);
                         });
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int width, float xScale,
                                   float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                   float alpha) {
    DrawLinesTransformed(x, y, text, separation, width, xScale, yScale, angle,
                         [&](CFontVN* font, float lx, float ly, const uint16_t* line) {
                             font->DrawStringTransformedColour(lx, ly, line, xScale, yScale, angle, c1, c2, c3, c4,
                                                               alpha);
                         });
}

// Returns either the value's own string or buffer, so the result lives no longer than its source.
// buffer needs room for TEXT_VALUE_BUFFER characters and stays untouched for strings. 3 gives "3",
// 2.5 gives "2.50" and 1e10 gives "10000000000".
const char* GR_Text_ValueToText(const ScriptValue& value, char* buffer) {
    if ((value.kind & KIND_MASK) == VALUE_STRING) return value.str ? value.str : "";
    // Narrowing to float comes first and decides what counts as whole: 16777217 becomes 16777216.
    const float x = static_cast<float>(ScriptValue_AsReal(value));
    const float whole = std::nearbyint(x);
    // The upper bound is strict because 2147483648 is one past the largest int. NaN equals nothing
    // and falls through to the two-decimal form.
    if (x == whole && whole >= -2147483648.0f && whole < 2147483648.0f)
        std::snprintf(buffer, TEXT_VALUE_BUFFER, "%d", int(whole));
    else if (x == whole)
        std::snprintf(buffer, TEXT_VALUE_BUFFER, "%.0f", double(x));  // "%d" has no room for it
    else
        std::snprintf(buffer, TEXT_VALUE_BUFFER, "%.2f", double(x));
    return buffer;
}
