// Draws the images the engine carries inside the program and writes each as a
// C++ source of PNG bytes. Image 15, the built-in font: codes 32 to 136 of
// DejaVu Sans at 11 pixels on a 256 x 128 sheet, one pixel of space above every
// glyph, heights 13 to 15 (so the font's line height is 15), codes without a
// glyph in the face (127 to 136) drawn as hollow boxes.
//
//   vimble-builtin-images <DejaVuSans.ttf> <output .cpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

namespace {

// RowStep is one more than MaxHeight, so a glyph of full height still leaves a clear pixel row
// above the next line of glyphs.
constexpr int SheetWidth = 256, SheetHeight = 128, First = 32, Last = 136, RowStep = 16;
constexpr int MinHeight = 13, MaxHeight = 15, Pixels = 11;

struct Sheet {
    std::vector<uint8_t> alpha = std::vector<uint8_t>(SheetWidth * SheetHeight, 0);
    void Put(int x, int y, uint8_t a) {
        // Pixels outside the sheet are dropped, so main can keep drawing past the bottom row and
        // test the fit once, after the loop.
        if (x >= 0 && y >= 0 && x < SheetWidth && y < SheetHeight) alpha[size_t(y * SheetWidth + x)] = a;
    }
};

bool WriteSource(const char* path, const std::vector<uint8_t>& png, const std::vector<uint8_t>& rects) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    std::fprintf(f,
                 "// Made by tools/BuiltinImages/builtin_images.cpp (vimble-builtin-images): the built-in\n"
                 "// font's image (256 x 128 PNG, white with coverage as alpha) and its glyph rectangles.\n"
                 "#include \"Files/Graphics/Graphics_BuiltinImages.h\"\n\n"
                 "alignas(4) const uint8_t BuiltinImage_DebugFont[%zu] = {", png.size());
    for (size_t i = 0; i < png.size(); ++i) std::fprintf(f, "%s0x%02X,", i % 16 ? " " : "\n    ", png[i]);
    std::fprintf(f, "\n};\nconst uint32_t BuiltinImage_DebugFontSize = %zu;\n", png.size());
    // The declared count is 105, which holds because main adds one rectangle per code, drawn or
    // boxed; entry code - 32 belongs to that code.
    std::fprintf(f, "\nconst uint8_t BuiltinImage_DebugFontRectangles[%d][4] = {", Last - First + 1);
    for (size_t k = 0; k < rects.size(); k += 4)
        std::fprintf(f, "%s{%d, %d, %d, %d},", (k / 4) % 6 ? " " : "\n    ", rects[k], rects[k + 1], rects[k + 2],
                     rects[k + 3]);
    std::fprintf(f, "\n};\n");
    // fclose flushes what is still buffered, so a write that fails only then also returns false.
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <DejaVuSans.ttf> <output .cpp>\n", argv[0]);
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face) || FT_Set_Pixel_Sizes(face, 0, Pixels)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    // FreeType metrics are in 1/64 pixel; adding 63 before the shift rounds up, so 653 (10.2
    // pixels) gives 11.
    const int ascender = int((face->size->metrics.ascender + 63) >> 6);
    Sheet sheet;
    std::vector<uint8_t> rects;
    int x = 0, y = 0;
    for (int code = First; code <= Last; ++code) {
        // Index 0 is FreeType's missing glyph, so codes from 127 up take the box path whatever the
        // face holds.
        FT_UInt index = code < 127 ? FT_Get_Char_Index(face, FT_ULong(code)) : 0;
        int advance = 7, bottom = MinHeight;
        bool rendered = index != 0 && FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
                        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
        if (rendered) advance = int((face->glyph->advance.x + 63) >> 6);
        // The wrap comes before drawing, so a glyph is never split between rows. A box of advance
        // 7 still fits at x = 249 and wraps at 250.
        if (x + advance > SheetWidth) {
            x = 0;
            y += RowStep;
        }
        if (rendered) {
            const FT_Bitmap& b = face->glyph->bitmap;
            // bitmap_top counts upward from the baseline, which lies at row 1 + ascender of the
            // cell. With ascender 11 and bitmap_top 8, the bitmap starts at row 4.
            const int top = 1 + ascender - face->glyph->bitmap_top;
            for (int r = 0; r < int(b.rows); ++r)
                for (int c = 0; c < int(b.width); ++c) {
                    const int gx = face->glyph->bitmap_left + c, gy = top + r;
                    // Coverage outside the glyph's own cell is cut off, so it can't show up in a
                    // neighbour's rectangle.
                    if (gx < 0 || gx >= advance || gy < 0 || gy >= MaxHeight) continue;
                    sheet.Put(x + gx, y + gy, b.buffer[r * b.pitch + c]);
                }
            // An empty bitmap, such as the space, keeps the minimum height of 13.
            if (b.rows > 0) bottom = std::max(bottom, top + int(b.rows));
        } else {
            for (int gy = 3; gy <= 11; ++gy)
                for (int gx = 1; gx <= 5; ++gx)
                    if (gy == 3 || gy == 11 || gx == 1 || gx == 5) sheet.Put(x + gx, y + gy, 255);
        }
        const int height = std::min(bottom, MaxHeight);
        // The wrap keeps x + advance within 256, so x fits a byte.
        rects.insert(rects.end(), {uint8_t(x), uint8_t(y), uint8_t(advance), uint8_t(height)});
        x += advance + 1;
    }
    // y is the top of the last row used; 112 is the largest that passes.
    if (y + RowStep > SheetHeight) {
        std::fprintf(stderr, "the glyphs do not fit the sheet\n");
        return 1;
    }
    std::vector<uint8_t> rgba(size_t(SheetWidth) * SheetHeight * 4);
    for (size_t i = 0; i < sheet.alpha.size(); ++i) {
        // Clear pixels are white too, so filtering between neighbours changes only alpha.
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 255;
        rgba[4 * i + 3] = sheet.alpha[i];
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = SheetWidth;
    image.height = SheetHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, this call only reports the size needed; the second call writes the bytes and
    // updates size, to which the vector is then cut.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return 1;
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) return 1;
    png.resize(size);
    if (!WriteSource(argv[2], png, rects)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
