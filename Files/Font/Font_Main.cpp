/*
 * Keeps the program's fonts in two parallel arrays, the font objects and their names, and builds
 * each font from the game's chunk, a font file, sprite frames or a list of rectangles. New fonts
 * reach the arrays through Append or Replace, which take ownership, while Font_Load fills the
 * slots itself. A font starts from Clear and then gains a glyph array whose records lie either in
 * the chunk or in ownGlyphs. The chunk must stay in memory while its fonts and character table are
 * in use, because both are read in place.
 */
#include "Files/Font/Font_Main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Files/Base/Common.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Reader.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

// Slots below g_count may be null (deleted or never filled), and those from g_count up to
// g_capacity are null until used.
CFontVN** g_fonts = nullptr;
char** g_names = nullptr;
int32_t g_count = 0;
int32_t g_capacity = 0;
// The chunk's last 512 bytes: the character of each byte value (Font_AddSprite).
const uint8_t* g_charTable = nullptr;

// text must not be null. The caller owns the copy and releases it with MemMgr_Free, not delete.
char* CopyText(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(copy, text, n);
    return copy;
}

// Raises the capacity only; g_count is left to the caller. The new slots are nulled because
// Font_SetName and DeleteAll free whatever a slot holds without knowing whether it was ever
// filled.
void Grow(int32_t capacity) {
    if (capacity <= g_capacity) return;
    g_fonts = static_cast<CFontVN**>(MemMgr_Resize(g_fonts, sizeof(CFontVN*) * size_t(capacity)));
    g_names = static_cast<char**>(MemMgr_Resize(g_names, sizeof(char*) * size_t(capacity)));
    for (int32_t i = g_capacity; i < capacity; ++i) g_fonts[i] = nullptr, g_names[i] = nullptr;
    g_capacity = capacity;
}

void DeleteAll() {
    for (int32_t i = 0; i < g_count; ++i) {
        delete g_fonts[i];
        MemMgr_Free(g_names[i]);
    }
    MemMgr_Free(g_fonts);
    MemMgr_Free(g_names);
    g_fonts = nullptr;
    g_names = nullptr;
    g_count = g_capacity = 0;
    g_charTable = nullptr;
}

// A new last slot for font, named "__newfont<index>".
int Append(CFontVN* font) {
    // Grows by five slots at a time: after a chunk of 3 fonts the first append makes the capacity
    // 8, and the next four need no resize.
    if (g_count == g_capacity) Grow(g_capacity + 5);
    int index = g_count++;
    g_fonts[index] = font;
    char name[32];
    std::snprintf(name, sizeof name, "__newfont%d", index);
    g_names[index] = CopyText(name);
    return index;
}

// Takes ownership of font in either case: it is stored, or deleted when the index is out of range.
// The slot's name stays as it was.
bool Replace(int index, CFontVN* font) {
    if (index < 0 || index >= g_count) {
        delete font;
        return false;
    }
    delete g_fonts[index];
    g_fonts[index] = font;
    return true;
}

// The UTF-8 text of the characters of frames 0 .. frames - 1 from first on:
// through the chunk's character table (without a chunk, the table the game
// data carries: identity to 127, '?' above), past its 256 entries '?'.
std::vector<char> SpriteCharacters(int sprite, int first, bool throughTable) {
    // A missing sprite counts as zero frames and gives an empty text. Four bytes a frame is the
    // longest UTF-8 form, plus one for the terminator: 3 frames reserve 13 bytes.
    CSprite* s = Sprite_Get(sprite);
    int frames = s ? std::max(s->frameCount, 0) : 0;
    std::vector<char> text(size_t(frames) * 4 + 1, 0);
    char* out = text.data();
    for (int i = 0; i < frames; ++i) {
        // Added in 64 bits so that a first near the int limit cannot overflow.
        int64_t b = int64_t(first) + i;
        uint32_t code;
        // Without the table the code is cut to 16 bits: first 65535 gives 65535 for frame 0, then
        // 65536 wraps to 0 for frame 1 and becomes '?' below. Table entries are two bytes, low
        // byte first, so byte value 65 is read from offsets 130 and 131.
        if (!throughTable)
            code = uint32_t(b) & 0xFFFF;
        else if (b >= 0 && b < 256)
            code = g_charTable ? uint16_t(g_charTable[2 * b] | g_charTable[2 * b + 1] << 8) : b < 128 ? uint32_t(b) : '?';
        else
            code = '?';
        if (code == 0) code = '?';  // a zero would end the text
        Utf8_PutChar(&out, code);
    }
    *out = 0;
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

const char* Font_GetName(int index) {
    return Font_Exists(index) && g_names[index] ? g_names[index] : "<undefined>";
}

int Font_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < g_count; ++i)
        if (g_fonts[i] && g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

void Font_SetName(int index, const char* name) {
    if (index < 0) return;
    // An index past the end extends the table to just that slot; slots skipped on the way hold
    // neither font nor name.
    if (index >= g_count) {
        Grow(index + 1);
        g_count = index + 1;
    }
    // The old name is freed before the new one is copied, so name must not point at this slot's
    // own string.
    MemMgr_Free(g_names[index]);
    g_names[index] = nullptr;
    if (!name) {
        delete g_fonts[index];
        g_fonts[index] = nullptr;
        return;
    }
    if (!g_fonts[index]) g_fonts[index] = new CFontVN();
    g_names[index] = CopyText(name);
}

int Font_Count() { return g_count; }
void Font_ClearNames() { DeleteAll(); }

void Font_Init() {
    FreeType_Library();
    DeleteAll();
}

bool Font_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    DeleteAll();
    IFFReader r = IFFWad_ChunkReader(chunk, length);
    // Has to come before the next check, where length - 512 would wrap around for a shorter chunk.
    if (length < 512) return r.Fail(r.ChunkStart(), "font chunk shorter than its character table");
    uint32_t n;
    if (!r.Table(&n)) return false;
    // The count word and n offsets of 4 bytes must end before the character table: a chunk of 612
    // bytes leaves 100, room for at most 24 fonts. The limit also keeps n within int32_t for the
    // casts below.
    if (uint64_t(n) * 4 + 4 > length - 512) return r.Fail(r.ChunkStart(), "font table runs into the character table");
    Grow(int32_t(n));
    g_count = int32_t(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = r.TableEntry(i);
        // A zero offset leaves the slot empty instead of closing the gap, so indices keep matching
        // the chunk.
        if (record == 0) continue;
        uint8_t* nameWord;
        const char* name = nullptr;
        CFontVN* font = new CFontVN();
        if (!r.ChunkRange(record, 4, &nameWord, r.TableEntryOffset(i)) || !r.TextAt(record, &name) ||
            !font->LoadFromChunk(r, record)) {
            // This font is not in the table yet, so DeleteAll would miss it.
            delete font;
            DeleteAll();
            return false;
        }
        g_fonts[i] = font;
        g_names[i] = name ? CopyText(name) : nullptr;
    }
    // Points into the chunk, and is set only once every record has loaded.
    g_charTable = chunk + length - 512;
    return true;
}

bool Font_Exists(int index) { return index >= 0 && index < g_count && g_fonts[index] != nullptr; }
CFontVN* Font_Get(int index) { return Font_Exists(index) ? g_fonts[index] : nullptr; }

// The slot is filled even when the font file cannot be loaded; the result is an index, not a sign
// of success.
int Font_Add(const char* fileName, int size, bool bold, bool italic, int first, int last) {
    return Append(new CFontVN(fileName, size, bold, italic, first, last));
}

int Font_AddSprite(int sprite, int first, bool proportional, int separation) {
    std::vector<char> text = SpriteCharacters(sprite, first, true);
    return Append(new CFontVN(sprite, text.data(), proportional, separation));
}

int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation) {
    return Append(new CFontVN(sprite, characters, proportional, separation));
}

bool Font_Replace(int index, const char* fileName, int size, bool bold, bool italic, int first, int last) {
    // Checked before the constructor runs, so a bad index does not read a font file or sprite only
    // to throw the font away.
    if (index < 0 || index >= g_count) return false;
    return Replace(index, new CFontVN(fileName, size, bold, italic, first, last));
}

bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation) {
    if (index < 0 || index >= g_count) return false;
    // Unlike Font_AddSprite, this takes the codes directly: with first 200, frame 0 stands for
    // code 200 itself, not for entry 200 of the character table.
    std::vector<char> text = SpriteCharacters(sprite, first, false);
    return Replace(index, new CFontVN(sprite, text.data(), proportional, separation));
}

bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, bool proportional, int separation) {
    if (index < 0 || index >= g_count) return false;
    return Replace(index, new CFontVN(sprite, characters, proportional, separation));
}

bool Font_Delete(int index) {
    if (!Font_Exists(index)) return false;
    delete g_fonts[index];
    g_fonts[index] = nullptr;
    MemMgr_Free(g_names[index]);
    g_names[index] = nullptr;
    return true;
}

void Font_InitTextures() {
    for (int32_t i = 0; i < g_count; ++i)
        if (g_fonts[i]) g_fonts[i]->InitTexture();
}

void Font_FreeTextures() {
    for (int32_t i = 0; i < g_count; ++i)
        if (g_fonts[i]) g_fonts[i]->FreeTexture();
}

// The destructors run by DeleteAll free textures too, but find texture already at -1 and do not
// free it twice.
void Font_Free() {
    Font_FreeTextures();
    DeleteAll();
}

// ---------------------------------------------------------------------------
// The font record

CFontVN::CFontVN() { Clear(); }

// Clear does not touch the glyph arrays, the page entry or the cache cells, so all three calls are
// needed to release everything.
CFontVN::~CFontVN() {
    Clear();
    FreeGlyphs();
    cache.FreeCells();
}

// For a chunk font only the pointer array is freed, as its records belong to the chunk and
// ownGlyphs is null.
void CFontVN::FreeGlyphs() {
    MemMgr_Free(glyphs);
    glyphs = nullptr;
    glyphCount = 0;
    // A later glyph array could get the same address and count, and the direct lookup table would
    // then pass as current while holding stale pointers.
    GlyphsChanged();
    delete[] ownGlyphs;
    ownGlyphs = nullptr;
    // A chunk font's entry lies in the chunk and is only forgotten; one made by the rectangle
    // constructor is withdrawn from the texture code before its memory goes.
    if (ownsPageEntry) {
        GR_Texture_ForgetEntry(pageEntry);
        MemMgr_Free(pageEntry);
    }
    pageEntry = nullptr;
    ownsPageEntry = false;
}

void CFontVN::Clear() {
    MemMgr_Free(name);
    name = nullptr;
    // FreeType reads a memory face from the caller's buffer without copying it, so the face must
    // be closed before fileData is freed.
    if (cache.face) FT_Done_Face(cache.face);
    cache.face = nullptr;
    MemMgr_Free(fileData);
    fileData = nullptr;
    fileSize = 0;
    FreeTexture();
    // A loaded FreeType font shares its texture index with the cache, and FreeTexture has just
    // released it; the cache only drops its references.
    cache.textureIndex = -1;
    cache.texture = nullptr;
    MemMgr_Free(alphaMap.data);
    alphaMap = {0, nullptr};
    size = 12;
    bold = italic = false;
    first = 32;
    last = 128;
    sprite = -1;
    xScale = yScale = 1.0f;
    pixelInset = 0.5f;
    lineHeight = 0;
    texture = -1;
}

int64_t CFontVN::GetTexture() const {
    if (sprite >= 0) return -1;
    if (pageEntry) return GR_Texture_EntryHandle(pageEntry);
    return texture;
}

// Needs a named font that is not a sprite font and has an alpha map with positive sides; otherwise
// texture is left at -1.
void CFontVN::InitTexture() {
    FreeTexture();
    if (sprite >= 0 || !name || !*name || !alphaMap.data || alphaWidth <= 0 || alphaHeight <= 0) return;
    texture = GR_Texture_CreateFromAlphaMap(alphaWidth, alphaHeight, alphaMap.data);
}

void CFontVN::FreeTexture() {
    if (texture >= 0) GR_Texture_Free(texture);
    texture = -1;
}

bool CFontVN::LoadFromChunk(const IFFReader& r, uint32_t record) {
    Clear();
    uint8_t* head;
    // The fixed part is eleven 32-bit words, followed by one offset for each glyph. The byte
    // positions given to the error reports are word numbers times four, such as 28 for word 7.
    if (!r.ChunkRange(record, 44, &head)) return false;
    auto word = [head](int k) { return IFFReader::Load32(head + 4 * k); };
    uint32_t entryOffset = word(7);
    if (entryOffset != 0) {
        uint8_t* entry;
        if ((entryOffset & 1) != 0) return r.Fail(uint64_t(record) + 28, "texture-page entry not on a 16-bit boundary");
        if (!r.Range(entryOffset, sizeof(TexturePageEntry), &entry, uint64_t(record) + 28)) return false;
        pageEntry = reinterpret_cast<TexturePageEntry*>(entry);
    }
    size = int32_t(word(2));
    bold = word(3) != 0;
    italic = word(4) != 0;
    // Three values share this word, and a zero in either upper byte keeps the default. For example
    // 0x04010020 gives first 32, charset 1 and antialias 4 - 1 = 3.
    uint32_t range = word(5);
    first = int32_t(range & 0xFFFF);
    if ((range >> 16) & 0xFF) charset = int32_t((range >> 16) & 0xFF);
    if (range >> 24) antialias = int32_t(range >> 24) - 1;
    last = int32_t(word(6));
    if (pageEntry) {
        alphaWidth = pageEntry->sourceWidth;
        alphaHeight = pageEntry->sourceHeight;
    }
    // The scales are stored as float bit patterns, so the bits are copied rather than converted as
    // integers.
    uint32_t bits;
    bits = word(8);
    std::memcpy(&xScale, &bits, 4);
    bits = word(9);
    std::memcpy(&yScale, &bits, 4);
    int32_t count = int32_t(word(10));
    uint8_t* offsets;
    // Must precede the cast to 64 bits unsigned, which would turn -1 into an enormous count.
    if (count < 0) return r.Fail(uint64_t(record) + 40, "negative glyph count");
    if (!r.ChunkRange(uint64_t(record) + 44, uint64_t(count) * 4, &offsets, uint64_t(record) + 40)) return false;
    glyphs = static_cast<SFontGlyph**>(MemMgr_Alloc(sizeof(SFontGlyph*) * size_t(std::max(count, 1))));
    for (int32_t k = 0; k < count; ++k) {
        uint32_t at = IFFReader::Load32(offsets + 4 * size_t(k));
        uint8_t* glyph;
        if (at == 0 || (at & 1) != 0) {
            FreeGlyphs();
            return r.Fail(uint64_t(record) + 44 + 4 * uint64_t(k), "glyph record offset is 0 or odd");
        }
        if (!r.ChunkRange(at, sizeof(SFontGlyph), &glyph, uint64_t(record) + 44 + 4 * uint64_t(k))) {
            FreeGlyphs();
            return false;
        }
        // The record is used where it lies in the chunk, hence the check for even offsets above.
        // The line height becomes that of the tallest glyph, starting from the 0 set by Clear.
        glyphs[k] = reinterpret_cast<SFontGlyph*>(glyph);
        lineHeight = std::max<int32_t>(lineHeight, glyphs[k]->height);
    }
    // Set only after every offset has passed, so a font that fails midway never shows a partly
    // filled array.
    glyphCount = count;
    const char* typeface = nullptr;
    if (!r.TextAt(uint64_t(record) + 4, &typeface)) {
        FreeGlyphs();
        return false;
    }
    if (typeface) name = CopyText(typeface);
    return true;
}

CFontVN::CFontVN(const char* fileName, int size_, bool bold_, bool italic_, int first_, int last_) {
    Clear();
    // LoadFreeType reads name and size, so both must be set before it is called.
    name = CopyText(fileName ? fileName : "");
    size = size_;
    bold = bold_;
    italic = italic_;
    // The range is held within 0 to 255: a request for -5 to 300 becomes 0 to 255.
    first = std::max(first_, 0);
    last = std::min(last_, 255);
    if (LoadFreeType()) texture = cache.textureIndex;
    if (texture == -1) InitTexture();
}

CFontVN::CFontVN(int sprite_, const char* characters, bool proportional, int separation) {
    Clear();
    sprite = sprite_;
    CSprite* s = Sprite_Get(sprite);
    // A missing sprite leaves a font with no glyphs that still carries the sprite index.
    if (!s) return;
    std::vector<uint16_t> codes;
    bool hasSpace = false;
    for (const char* p = characters ? characters : ""; *p;) {
        uint32_t c = Utf8_NextChar(&p);
        if (c > 0xFFFF) continue;  // no 16-bit unit stands for it
        hasSpace = hasSpace || c == ' ';
        codes.push_back(uint16_t(c));
    }
    size_t frames = size_t(std::max(s->frameCount, 0));
    // Characters pair with frames in order, and those beyond the last frame are dropped.
    if (codes.size() > frames) codes.resize(frames);
    // A text without a space gets an extra glyph for one. Its advance is filled in after the loop,
    // once the widest of the real glyphs is known.
    bool appendSpace = !hasSpace;
    if (appendSpace) codes.push_back(' ');
    glyphCount = int32_t(codes.size());
    ownGlyphs = new SFontGlyph[codes.size() ? codes.size() : 1];
    glyphs = static_cast<SFontGlyph**>(MemMgr_Alloc(sizeof(SFontGlyph*) * (codes.size() ? codes.size() : 1)));
    int widest = -999;
    for (size_t j = 0; j < codes.size(); ++j) {
        int left = 0, right = s->width;
        // Proportional glyphs use the part of the frame that holds the picture: the page entry's
        // target rectangle, or else the opaque bounds of the bitmap. Those bounds include their
        // right column, hence the + 1, and are freed here.
        if (proportional && j < frames) {
            if (s->entries && s->entries[j]) {
                left = s->entries[j]->targetX;
                right = left + s->entries[j]->targetWidth;
            } else if (int(j) < s->bitmapCount && s->bitmaps[j]) {
                BitmapBounds* b = s->bitmaps[j]->GetOpaqueBounds();
                if (b) {
                    left = b->left;
                    right = b->right + 1;
                    MemMgr_Free(b);
                }
            }
        }
        SFontGlyph& g = ownGlyphs[j];
        // width holds the frame number, not a size. With left 3, right 11 and separation 2 the
        // advance is 10 and the offset -3, which cancels the empty columns on the left.
        g = {codes[j], 0, 0, int16_t(j), int16_t(s->height), int16_t(right - left + separation), int16_t(-left)};
        glyphs[j] = &g;
        if (!(appendSpace && j + 1 == codes.size())) widest = std::max<int>(widest, g.advance);
    }
    // Works because the sort below moves only the pointers, but this must use ownGlyphs, where the
    // added space is still last.
    if (appendSpace) ownGlyphs[codes.size() - 1].advance = int16_t(widest);
    lineHeight = s->height;
    // Stable, so when a character occurs twice the glyph of the earlier frame stays first.
    std::stable_sort(glyphs, glyphs + glyphCount, [](const SFontGlyph* a, const SFontGlyph* b) { return a->code < b->code; });
    first = glyphCount ? glyphs[0]->code : 0;
    last = first + glyphCount;
}

// rectangles holds four bytes for each character: x, y, width and height, the width serving as the
// advance too. A range of 32 to 126 reads 95 glyphs from 380 bytes, and last below first gives
// none. Codes rise with k, so no sort is needed.
CFontVN::CFontVN(const uint8_t* rectangles, int first_, int last_, int texture_) {
    Clear();
    name = CopyText("debug");
    size = 10;
    first = first_;
    last = last_;
    glyphCount = std::max(last - first + 1, 0);
    ownGlyphs = new SFontGlyph[size_t(std::max(glyphCount, 1))];
    glyphs = static_cast<SFontGlyph**>(MemMgr_Alloc(sizeof(SFontGlyph*) * size_t(std::max(glyphCount, 1))));
    for (int k = 0; k < glyphCount; ++k) {
        const uint8_t* q = rectangles + 4 * k;
        ownGlyphs[k] = {uint16_t(first + k), q[0], q[1], q[2], q[3], q[2], 0};
        glyphs[k] = &ownGlyphs[k];
        lineHeight = std::max<int32_t>(lineHeight, q[3]);
    }
    // The rectangles are positions on this 256 x 128 entry. The texture field stays -1, and
    // GetTexture answers with the entry's handle instead.
    pageEntry = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
    *pageEntry = {0, 0, 256, 128, 0, 0, 256, 128, 256, 128, int16_t(texture_)};
    ownsPageEntry = true;
}
