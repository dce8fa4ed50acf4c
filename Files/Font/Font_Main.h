// The font table and the font record: fonts by index with a parallel array of
// names, filled from the "FONT" chunk and extended at run time by FreeType,
// sprite and built-in fonts. Indices are never reused: a deleted font leaves
// its slot empty.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TexturePageEntry;
struct TextureEntry;
class Texture;
typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_LibraryRec_* FT_Library;

// One glyph: seven 16-bit words, the layout of the chunk's glyph records (used
// in place for game-data fonts).
struct SFontGlyph {
    uint16_t code;
    int16_t x, y;  // on the page entry or in the glyph cache; -1, -1 while not cached
    int16_t width;  // a sprite font's frame
    int16_t height, advance, offset;
};
static_assert(sizeof(SFontGlyph) == 14, "a glyph record is 14 bytes");

struct GlyphCacheCell {
    GlyphCacheCell* next;
    GlyphCacheCell* previous;
    SFontGlyph* glyph;
    int x, y;
    int batchMark;  // the batch count when a quad of this cell was last written, -1 for none
};

// A FreeType font's texture of glyphs rendered on first use; cells are reused
// in the order they were filled. The texture is at most the size given, and
// no larger than holds a cell for each of the font's glyphs.
class CFontGlyphCache {
public:
    ~CFontGlyphCache() { FreeCells(); }
    bool Init(int maxWidth, int maxHeight, FT_Face face, int glyphs);
    void RenderGlyph(SFontGlyph* glyph, int ascender);
    void FreeCells();
    // Remembers that the batch now samples the glyph's cell.
    void MarkUsed(const SFontGlyph* glyph, int batch) {
        if (GlyphCacheCell* cell = CellOf(glyph)) cell->batchMark = batch;
    }
    void MarkUsed(const SFontGlyph* glyph);
    // Whether rendering one more glyph would overwrite a cell that vertices of
    // the batch not yet drawn still sample.
    bool NextCellPending(int batch) const { return tail && tail->glyph && tail->batchMark == batch; }
    bool NextCellPending() const;

    GlyphCacheCell* head = nullptr;
    GlyphCacheCell* tail = nullptr;
    Texture* texture = nullptr;
    int textureIndex = -1;
    int cellCount = 0;
    FT_Face face = nullptr;
    int cellWidth = 0, cellHeight = 0;
    int textureWidth = 0, textureHeight = 0;
    int gapX = 2, gapY = 2;

private:
    // The cell a glyph was rendered into, or null. Texels of the texture map to
    // their cell's column and row start from tables: no division a glyph drawn.
    GlyphCacheCell* CellOf(const SFontGlyph* glyph) const {
        const int x = glyph->x, y = glyph->y;
        if (!m_cells || x < gapX || y < gapY) return nullptr;
        int k;
        if (x < int(m_columnOfX.size()) && y < int(m_rowStartOfY.size()))
            k = m_rowStartOfY[size_t(y)] + m_columnOfX[size_t(x)];
        else
            k = ((y - gapY) / (cellHeight + gapY)) * m_columns + (x - gapX) / (cellWidth + gapX);
        return k >= 0 && k < cellCount && m_cells[k].glyph == glyph ? &m_cells[k] : nullptr;
    }
    GlyphCacheCell* m_cells = nullptr;  // the cells in creation order
    int m_columns = 0;                   // cells in a row as laid out
    std::vector<int> m_columnOfX, m_rowStartOfY;
};

class CFontVN {
public:
    CFontVN();
    CFontVN(const char* fileName, int size, bool bold, bool italic, int first, int last);
    CFontVN(int sprite, const char* characters, bool proportional, int separation);
    CFontVN(const uint8_t* rectangles, int first, int last, int texture);
    virtual ~CFontVN();
    CFontVN(const CFontVN&) = delete;
    CFontVN& operator=(const CFontVN&) = delete;

    // Fills a default font from the chunk's record at container offset record;
    // false (reported) when the record or its glyphs are damaged.
    bool LoadFromChunk(const class IFFReader& r, uint32_t record);
    void Clear();
    void InitTexture();
    void FreeTexture();
    bool LoadFreeType();

    const char* GetName() const { return name; }
    int GetSize() const { return size; }
    bool GetBold() const { return bold; }
    bool GetItalic() const { return italic; }
    int GetFirst() const { return first; }
    int GetLast() const { return last; }
    // The page entry's handle when there is one, else the texture; -1 for a sprite font.
    int64_t GetTexture() const;
    int GetLineHeight() const { return lineHeight; }

    // Rendering (Font_Render.cpp). Texts are zero-terminated 16-bit units.
    // The glyph of code, a FreeType font's rendered into its cache first when
    // it is not there; null for none.
    SFontGlyph* FindGlyph(uint16_t code) {
        SFontGlyph* g = LookupGlyph(code);
        if (g && cache.face && g->x == -1 && g->y == -1) CacheGlyph(g);
        return g;
    }
    // The glyph of code as the table holds it, cached or not.
    SFontGlyph* LookupGlyph(uint16_t code) {
        return code < DirectGlyphCodes ? DirectGlyphs()[code] : SearchGlyph(code);
    }
    // The glyph table was changed in place: the lookups start over.
    void GlyphsChanged() { m_directCount = -1; }
    int GlyphAdvance(uint16_t code);
    int TextWidth(const uint16_t* text);
    void DrawString(float x, float y, const uint16_t* text, uint32_t colour, float alpha);
    void DrawStringTransformed(float x, float y, const uint16_t* text, float xScale, float yScale, float angle,
                               uint32_t colour, float alpha);
    void DrawStringColour(float x, float y, const uint16_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha);
    void DrawStringTransformedColour(float x, float y, const uint16_t* text, float xScale, float yScale, float angle,
                                     uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);

    char* name = nullptr;
    int32_t size = 12;
    bool bold = false, italic = false;
    int32_t charset = 0, antialias = 3;
    int32_t first = 32, last = 128;
    int32_t sprite = -1;
    int32_t alphaWidth = 0, alphaHeight = 0;
    int32_t lineHeight = 0;
    struct {
        int32_t size;
        uint8_t* data;
    } alphaMap = {0, nullptr};
    int32_t texture = -1;
    TexturePageEntry* pageEntry = nullptr;
    int32_t glyphCount = 0;
    SFontGlyph** glyphs = nullptr;
    float xScale = 1.0f, yScale = 1.0f;
    float pixelInset = 0.5f;
    uint8_t* fileData = nullptr;
    int32_t fileSize = 0;
    CFontGlyphCache cache;

    // What the font owns besides the table: glyph records, its page entry.
    SFontGlyph* ownGlyphs = nullptr;
    bool ownsPageEntry = false;
    int32_t ascender = 0;  // a FreeType font's, in 26.6

private:
    void FreeGlyphs();
    void TextureQuads(float x, float y, const uint16_t* text, float sx, float sy, uint32_t colour, float alpha);
    template <bool Cached>
    void TextureQuadsOf(float x, float y, const uint16_t* text, int len, TextureEntry* t, float sx, float sy,
                        uint32_t colour, float alpha);
    SFontGlyph* SearchGlyph(uint16_t code) const;
    SFontGlyph* const* DirectGlyphs() {
        if (m_directFor != glyphs || m_directCount != glyphCount) FillDirectGlyphs();
        return m_direct;
    }
    void CacheGlyph(SFontGlyph* g);
    void FillDirectGlyphs();

    // The codes below DirectGlyphCodes (ASCII and Latin-1, most text) find
    // their glyph in a table: what the search gives for each, taken from the
    // glyph table last seen (its address and count).
    static constexpr int DirectGlyphCodes = 256;
    SFontGlyph* m_direct[DirectGlyphCodes] = {};
    SFontGlyph** m_directFor = nullptr;
    int32_t m_directCount = -1;
};

// Units before the terminating zero; 0 for null.
int WideString_Length(const uint16_t* text);

// The one FreeType library of the program, made on first use (null when
// FreeType cannot start); the engine's own dialogs draw with it too.
FT_Library FreeType_Library();

// ---- The table --------------------------------------------------------------

// The font's name, or "<undefined>" when there is no font of that index.
const char* Font_GetName(int index);
// The lowest index holding a font named exactly name (case-sensitive), or -1.
int Font_Find(const char* name);
// Names slot index, growing the table: the slot gets an empty font when it has
// none, and its own copy of name; a null name empties the slot.
void Font_SetName(int index, const char* name);
int Font_Count();
// Empties the table (as Font_Init, without starting FreeType).
void Font_ClearNames();

// Starts FreeType and empties the table before the game data's chunks are read.
void Font_Init();
// The "FONT" chunk loader. False, with the damage reported and the table left
// empty, for a damaged chunk (one shorter than its character table included).
bool Font_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
bool Font_Exists(int index);
CFontVN* Font_Get(int index);
int Font_Add(const char* fileName, int size, bool bold, bool italic, int first, int last);
int Font_AddSprite(int sprite, int first, bool proportional, int separation);
int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation);
bool Font_Replace(int index, const char* fileName, int size, bool bold, bool italic, int first, int last);
bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation);
bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, bool proportional, int separation);
bool Font_Delete(int index);
void Font_InitTextures();
void Font_FreeTextures();
void Font_Free();
