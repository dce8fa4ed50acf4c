/*
 * Measures and draws UTF-8 text through one FreeType face, and adds the framed boxes, buttons and
 * event lookup that dialog windows need. Ready has to succeed first: without a face, Width returns
 * 0 and Draw paints nothing. Text passes through Codes, then goes one character at a time through
 * FreeType, and Draw hands each rendered glyph to Blend. Width and Draw share the face's single
 * glyph slot, which the next FT_Load_Char overwrites.
 */
#include "Files/Debug/Linux/DialogFont.h"

#include "Files/Font/Font_Main.h"

namespace {

const char* const FontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};
constexpr int FontPixels = 14;

// Mixes a glyph's 8-bit coverage into the surface per colour channel, skipping pixels outside it.
// Black on white with coverage 64 gives (0 * 64 + 255 * 191) / 255 = 191; the result is written
// fully opaque.
void Blend(SDL_Surface* s, int left, int top, const FT_Bitmap& bitmap, uint32_t rgb) {
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int y = top + static_cast<int>(row);
        if (y < 0 || y >= s->h) continue;
        auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (unsigned col = 0; col < bitmap.width; ++col) {
            const int x = left + static_cast<int>(col);
            if (x < 0 || x >= s->w) continue;
            const uint32_t a = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + col];
            const uint32_t d = line[x];
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t src = (rgb >> shift) & 0xFF, dst = (d >> shift) & 0xFF;
                out |= ((src * a + dst * (255 - a)) / 255) << shift;
            }
            line[x] = out;
        }
    }
}

}  // namespace

DialogFont::~DialogFont() {
    if (face_) FT_Done_Face(face_);
}

// Tries the paths once and remembers the outcome, so a missing font costs no further file access
// on later calls.
bool DialogFont::Ready() {
    if (tried_) return face_ != nullptr;
    tried_ = true;
    library_ = FreeType_Library();  // the program's one library, shared with the fonts
    if (!library_) return false;
    for (const char* path : FontPaths)
        if (FT_New_Face(library_, path, 0, &face_) == 0) break;
    if (face_) FT_Set_Pixel_Sizes(face_, 0, FontPixels);
    return face_ != nullptr;
}

// FreeType metrics are in 1/64 pixel, hence the shift by 6. Without a face the nominal pixel size
// stands in.
int DialogFont::LineHeight() const { return face_ ? static_cast<int>(face_->size->metrics.height >> 6) : FontPixels; }
int DialogFont::Ascender() const { return face_ ? static_cast<int>(face_->size->metrics.ascender >> 6) : FontPixels; }

int DialogFont::Width(const std::string& text) {
    int width = 0;
    if (!face_) return width;
    for (uint32_t code : Codes(text))
        if (code >= 32 && FT_Load_Char(face_, code, FT_LOAD_DEFAULT) == 0) width += static_cast<int>(face_->glyph->advance.x >> 6);
    return width;
}

void DialogFont::Draw(SDL_Surface* surface, int x, int y, const std::string& text, uint32_t rgb) {
    if (!face_) return;
    const int baseline = y + Ascender();
    for (uint32_t code : Codes(text)) {
        // Control characters (a line's own break, a tab) have no glyph to show.
        if (code < 32) continue;
        if (FT_Load_Char(face_, code, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = face_->glyph;
        Blend(surface, x + g->bitmap_left, baseline - g->bitmap_top, g->bitmap, rgb);
        x += static_cast<int>(g->advance.x >> 6);
        if (x >= surface->w) break;
    }
}

// Shortens by one character per round and measures again with the dots included. If even the dots
// are too wide, the result is "..." alone.
std::string DialogFont::Fitted(const std::string& text, int width) {
    if (Width(text) <= width) return text;
    std::string cut = text;
    while (!cut.empty() && Width(cut + "...") > width) {
        // Whole UTF-8 characters go.
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        if (!cut.empty()) cut.pop_back();
    }
    return cut + "...";
}

// Decodes UTF-8 without rejecting bad input. The lead byte gives the number of following bytes,
// and each adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC. A sequence cut off by
// the end of the text yields what was read so far, and a stray continuation byte counts as a
// character of its own.
std::vector<uint32_t> DialogFont::Codes(const std::string& text) {
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        ++i;
        for (; extra > 0 && i < text.size(); --extra, ++i) code = (code << 6) | (text[i] & 0x3Fu);
        codes.push_back(code);
    }
    return codes;
}

DialogFont& DialogFont_Shared() {
    static DialogFont font;
    return font;
}

Uint32 DialogFont_EventWindow(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
    }
}

// The whole rectangle is painted in the frame colour first; the fill, one pixel smaller on each
// side, leaves the border showing.
void DialogFont_Box(SDL_Surface* surface, const SDL_Rect& rect, uint32_t frame, uint32_t fill) {
    SDL_FillRect(surface, &rect, frame);
    const SDL_Rect inner = {rect.x + 1, rect.y + 1, rect.w - 2, rect.h - 2};
    SDL_FillRect(surface, &inner, fill);
}

void DialogFont_Button(SDL_Surface* surface, const SDL_Rect& rect, const char* label, bool isDefault, bool pressed) {
    DialogFont& font = DialogFont_Shared();
    DialogFont_Box(surface, rect, isDefault ? 0xFF3070C0u : 0xFF808080u, pressed ? 0xFFC0C8D8u : 0xFFE0E0E0u);
    font.Draw(surface, rect.x + (rect.w - font.Width(label)) / 2, rect.y + (rect.h - font.LineHeight()) / 2, label,
              0x000000);
}
