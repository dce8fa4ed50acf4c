// FreeType fonts: the font file read once into memory, one record per mapped
// character, and the glyph cache that renders glyphs into a texture of at most
// 512 x 512 on first use.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include "Files/Debug/Debug_Console.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// 26.6 fixed point rounded up to whole pixels.
inline int Pixels(FT_Pos v) { return int((v + 63) >> 6); }

FT_Library g_library = nullptr;
bool g_libraryTried = false;

// Store words of the texture's format: white with the given alpha.
inline void PutWhite(uint8_t* p, int bytesPerPixel, uint8_t alpha) {
    if (bytesPerPixel == 4) {
        uint32_t v = uint32_t(alpha) << 24 | 0x00FFFFFFu;
        std::memcpy(p, &v, 4);
    } else if (bytesPerPixel == 2) {
        uint16_t v = uint16_t((alpha >> 4) << 12 | 0x0FFF);
        std::memcpy(p, &v, 2);
    } else {
        *p = alpha;
    }
}

}  // namespace

FT_Library FreeType_Library() {
    if (!g_libraryTried) {
        g_libraryTried = true;
        FT_Error e = FT_Init_FreeType(&g_library);
        if (e != 0) {
            g_TraceConsole->Output("Error while initialising FreeType %d\n", int(e));
            g_library = nullptr;
        }
    }
    return g_library;
}

bool CFontVN::LoadFreeType() {
    int bytes = 0;
    void* data = nullptr;
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &bytes);
    else if (LoadSave_ProgramFileExists(name))
        data = LoadSave_ReadProgramFile(name, &bytes);
    if (!data) {
        g_TraceConsole->Output("FreeType :: unable to find font file %s\n", name);
        return false;
    }
    fileData = static_cast<uint8_t*>(data);
    fileSize = bytes;
    FT_Library library = FreeType_Library();
    FT_Face face = nullptr;
    FT_Error e = library ? FT_New_Memory_Face(library, fileData, fileSize, 0, &face) : FT_Err_Invalid_Library_Handle;
    if (e != 0) {
        g_TraceConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, name);
        return false;
    }
    cache.face = face;  // closed by Clear from here on
    if ((e = FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 0, 0)) != 0) {
        g_TraceConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        FT_Done_Face(face);
        cache.face = nullptr;
        return false;
    }
    if ((e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0) {
        g_TraceConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
        FT_Done_Face(face);
        cache.face = nullptr;
        return false;
    }
    ascender = int32_t(face->size->metrics.ascender);
    // Codes past 16 bits have no unit of the engine's texts and would alias
    // others once cut: they get no record.
    int count = 1;
    FT_UInt index;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
        if (c <= 0xFFFF) ++count;
    ownGlyphs = new SFontGlyph[size_t(count)];
    glyphs = static_cast<SFontGlyph**>(MemMgr_Alloc(sizeof(SFontGlyph*) * size_t(count)));
    auto record = [this](uint16_t code) {
        FT_Glyph_Metrics& m = cache.face->glyph->metrics;
        return SFontGlyph{code,
                          -1,
                          -1,
                          int16_t(Pixels(m.width)),
                          int16_t(Pixels(ascender) - Pixels(m.horiBearingY) + Pixels(m.height)),
                          int16_t(Pixels(m.horiAdvance)),
                          int16_t(Pixels(m.horiBearingX))};
    };
    SFontGlyph space = {32, -1, -1, 0, 0, 0, 0};
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space.advance = int16_t(Pixels(face->glyph->metrics.horiAdvance));
    ownGlyphs[0] = space;
    int n = 1;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0 && n < count; c = FT_Get_Next_Char(face, c, &index)) {
        if (c > 0xFFFF) continue;
        FT_Load_Glyph(face, index, FT_LOAD_DEFAULT);  // a failed load keeps the previous slot's metrics
        ownGlyphs[n++] = record(uint16_t(c));
    }
    glyphCount = n;
    for (int k = 0; k < n; ++k) glyphs[k] = &ownGlyphs[k];
    std::stable_sort(glyphs, glyphs + n, [](const SFontGlyph* a, const SFontGlyph* b) { return a->code < b->code; });
    if (!cache.Init(512, 512, face, n)) {
        g_TraceConsole->Output("FreeType :: unable to create the glyph cache of %s\n", name);
        glyphCount = 0;
        return false;
    }
    lineHeight = Pixels(face->size->metrics.height);
    pixelInset = 0.0f;
    return true;
}

// ---------------------------------------------------------------------------
// The glyph cache

namespace {

// Cells of the given size that a texture of the given size lays out.
int CellsIn(int width, int height, int cellWidth, int cellHeight, int gapX, int gapY) {
    return ((height - 2 * gapY) / (cellHeight + gapY)) * ((width - 2 * gapX) / (cellWidth + gapX));
}

// The sides a glyph cache's texture may have: powers of two from 64, and the largest.
std::vector<int> Sides(int largest) {
    std::vector<int> sides;
    for (int side = 64; side < largest; side *= 2) sides.push_back(side);
    sides.push_back(largest);
    return sides;
}

}  // namespace

bool CFontGlyphCache::Init(int maxWidth, int maxHeight, FT_Face face_, int glyphs) {
    FreeCells();
    face = face_;
    gapX = gapY = 2;
    cellWidth = std::max(Pixels(face->size->metrics.max_advance), 1);
    cellHeight = std::max(Pixels(face->size->metrics.height), 1);
    // A font of few glyphs gets the smallest texture (sides powers of two)
    // with as many cells as the largest gives it, up to one for each glyph, and
    // a cell larger than the largest texture is cut as it would be there: the
    // glyphs evict one another and are clipped exactly as in the largest, and
    // a font of ten glyphs does not clear and upload a megabyte.
    const int need =
        std::min(std::max(glyphs, 1), std::max(CellsIn(maxWidth, maxHeight, cellWidth, cellHeight, gapX, gapY), 1));
    const int leastWidth = std::min(maxWidth, gapX + cellWidth), leastHeight = std::min(maxHeight, gapY + cellHeight);
    int width = maxWidth, height = maxHeight;
    for (int w : Sides(maxWidth))
        for (int h : Sides(maxHeight))
            if (int64_t(w) * h < int64_t(width) * height && w >= leastWidth && h >= leastHeight &&
                std::max(CellsIn(w, h, cellWidth, cellHeight, gapX, gapY), 1) >= need) {
                width = w;
                height = h;
            }
    textureIndex = GR_Texture_Create(width, height, false);
    texture = textureIndex >= 0 ? GR_Texture_GetDeviceTexture(textureIndex) : nullptr;
    if (!texture || !texture->pixels) return false;
    textureWidth = width;
    textureHeight = height;
    int bpp = texture->BytesPerPixel();
    for (int y = 0; y < texture->Height(); ++y)
        for (int x = 0; x < texture->Width(); ++x)
            PutWhite(texture->pixels + (size_t(y) * size_t(texture->Width()) + size_t(x)) * size_t(bpp), bpp, 0);
    texture->UploadRect(0, 0, texture->Width(), texture->Height());
    cellCount = CellsIn(width, height, cellWidth, cellHeight, gapX, gapY);
    // A face larger than the texture still gets one cell (clipped to it).
    if (cellCount < 1) cellCount = 1;
    m_columns = 0;
    for (int x = gapX; x <= width - cellWidth || m_columns == 0; x += cellWidth + gapX) ++m_columns;
    m_cells = new GlyphCacheCell[size_t(cellCount)];
    int x = gapX, y = gapY;
    for (int k = 0; k < cellCount; ++k) {
        m_cells[k] = {k + 1 < cellCount ? &m_cells[k + 1] : nullptr, k > 0 ? &m_cells[k - 1] : nullptr, nullptr, x, y,
                      -1};
        x += cellWidth + gapX;
        if (x > width - cellWidth) {
            x = gapX;
            y += cellHeight + gapY;
        }
    }
    head = &m_cells[0];
    tail = &m_cells[cellCount - 1];
    // What the division of CellOf gives, for every texel of the texture.
    m_columnOfX.assign(size_t(width), 0);
    for (int tx = gapX; tx < width; ++tx) m_columnOfX[size_t(tx)] = (tx - gapX) / (cellWidth + gapX);
    m_rowStartOfY.assign(size_t(height), 0);
    for (int ty = gapY; ty < height; ++ty) m_rowStartOfY[size_t(ty)] = ((ty - gapY) / (cellHeight + gapY)) * m_columns;
    return true;
}

void CFontGlyphCache::FreeCells() {
    delete[] m_cells;
    m_cells = nullptr;
    m_columnOfX.clear();
    m_rowStartOfY.clear();
    head = tail = nullptr;
    cellCount = 0;
}

void CFontGlyphCache::MarkUsed(const SFontGlyph* glyph) { MarkUsed(glyph, Graphics::g_BatchCount); }

bool CFontGlyphCache::NextCellPending() const { return NextCellPending(Graphics::g_BatchCount); }

void CFontGlyphCache::RenderGlyph(SFontGlyph* glyph, int ascender) {
    if (!tail || !texture) return;
    GlyphCacheCell* cell = tail;
    if (cell != head) {
        tail = cell->previous;
        tail->next = nullptr;
        cell->previous = nullptr;
        cell->next = head;
        head->previous = cell;
        head = cell;
    }
    if (cell->glyph) cell->glyph->x = cell->glyph->y = -1;
    cell->glyph = glyph;
    cell->batchMark = -1;
    glyph->x = int16_t(cell->x);
    glyph->y = int16_t(cell->y);

    // The cell as far as it lies on the texture's store.
    const int w = std::min(cellWidth, texture->Width() - cell->x);
    const int h = std::min(cellHeight, texture->Height() - cell->y);
    const int bpp = texture->BytesPerPixel();
    const size_t pitch = size_t(texture->Width()) * size_t(bpp);
    uint8_t* origin = texture->pixels + size_t(cell->y) * pitch + size_t(cell->x) * size_t(bpp);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) PutWhite(origin + size_t(r) * pitch + size_t(c) * size_t(bpp), bpp, 0);

    FT_Bitmap converted;
    FT_Bitmap_Init(&converted);
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->code), FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        // Outline fonts render to a byte a pixel; bitmap fonts keep their own
        // format (a bit a pixel, two or four bits, colour), made a byte a pixel here.
        const FT_Bitmap* bitmap = &face->glyph->bitmap;
        if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY) {
            // Only formats of pixels with a buffer to read: an empty or unknown
            // one has nothing to convert (the converter would read from null).
            const int mode = bitmap->pixel_mode;
            const bool convertible = bitmap->buffer && bitmap->rows > 0 && bitmap->width > 0 &&
                                     (mode == FT_PIXEL_MODE_MONO || mode == FT_PIXEL_MODE_GRAY2 ||
                                      mode == FT_PIXEL_MODE_GRAY4 || mode == FT_PIXEL_MODE_LCD ||
                                      mode == FT_PIXEL_MODE_LCD_V || mode == FT_PIXEL_MODE_BGRA);
            bitmap = convertible && FT_Bitmap_Convert(FreeType_Library(), bitmap, &converted, 1) == 0 ? &converted
                                                                                                       : nullptr;
        }
        if (bitmap && bitmap->buffer) {
            const int levels = bitmap->num_grays > 1 ? bitmap->num_grays - 1 : 1;
            const int top = Pixels(ascender - face->glyph->metrics.horiBearingY);
            const int rows = int(bitmap->rows), stride = bitmap->pitch < 0 ? -bitmap->pitch : bitmap->pitch;
            // Rows and columns outside the cell (accents, descenders, overhangs) are left out.
            for (int r = 0; r < rows; ++r) {
                int row = top + r;
                if (row < 0 || row >= h) continue;
                // A negative pitch stores the rows bottom up.
                const uint8_t* src = bitmap->buffer + ptrdiff_t(bitmap->pitch < 0 ? rows - 1 - r : r) * stride;
                for (int c = 0; c < int(bitmap->width) && c < w; ++c)
                    PutWhite(origin + size_t(row) * pitch + size_t(c) * size_t(bpp), bpp,
                             uint8_t(src[c] * 255 / levels));
            }
        }
    }
    FT_Bitmap_Done(FreeType_Library(), &converted);
    texture->UploadRect(cell->x, cell->y, w, h);
}
