// Fonts on the recording device: the table and the FONT chunk, sprite fonts,
// the quads and measures of one line, FreeType metrics of the DejaVu fonts and
// the glyph cache, line layout, the built-in font and the text built-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "Files/Base/Common.h"
#include "Files/Base/TStringList.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_InteractionScore.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/FontFixture.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// ---------------------------------------------------------------------------
// The FONT chunk

class FontChunk : public ::testing::Test {
protected:
    void TearDown() override {
        Font_ClearNames();
        g_IFFWad.data = nullptr;
        g_IFFWad.size = 0;
        g_IFFWad.damaged = false;
    }
    // Builds the game data and loads its FONT chunk (kept alive by the fixture).
    bool Load(const GameData::GameDataBuilder& builder) {
        std::string error;
        EXPECT_TRUE(builder.Build(m_data, &error)) << error;
        return LoadChunk();
    }
    bool LoadChunk() {
        g_IFFWad.data = m_data.data();
        g_IFFWad.size = uint32_t(m_data.size());
        g_IFFWad.ownsData = false;
        g_IFFWad.damaged = false;
        for (size_t at = 8; at + 8 <= m_data.size();) {
            uint32_t length;
            std::memcpy(&length, &m_data[at + 4], 4);
            if (std::memcmp(&m_data[at], "FONT", 4) == 0) {
                m_chunk = at + 8;
                return Font_Load(m_data.data() + at + 8, length, m_data.data());
            }
            at += 8 + length;
        }
        ADD_FAILURE() << "no FONT chunk";
        return false;
    }
    static GameData::FontDef Def(const std::string& name, std::vector<GameData::FontGlyph> glyphs = {}) {
        GameData::FontDef f;
        f.name = name;
        f.glyphs = std::move(glyphs);
        return f;
    }
    std::vector<uint8_t> m_data;
    size_t m_chunk = 0;
};

TEST_F(FontChunk, RecordsLoadAndRunTimeFontsAppendWithoutReusingIndices) {
    GameData::GameDataBuilder b;
    b.AddTexture("sheet", 0, {'R', 'A', 'W', ' ', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    GameData::TexturePageEntry e;
    e.sourceX = 4, e.sourceY = 6, e.sourceWidth = 40, e.sourceHeight = 20;
    b.AddTexturePage("page", e);
    GameData::FontDef main = Def("fnt_main", {{32, 0, 0, 3, 9, 4, 0}, {65, 3, 0, 7, 14, 8, 1}, {66, 10, 0, 7, 11, 8, 0}});
    main.typeface = "DejaVu Sans";
    main.size = 14, main.bold = true, main.first = 32, main.charset = 2, main.antialiasPlus1 = 2, main.last = 127;
    main.page = "page";
    main.xscale = 2.0f, main.yscale = 0.5f;
    b.AddFont(main);
    b.AddFontGap();
    b.AddFont(Def("fnt_bare"));
    ASSERT_TRUE(Load(b));

    ASSERT_EQ(Font_Count(), 3);
    EXPECT_STREQ(Font_GetName(0), "fnt_main");
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    EXPECT_FALSE(Font_Exists(1));
    EXPECT_EQ(Font_Find("fnt_bare"), 2);
    EXPECT_EQ(Font_Find("FNT_BARE"), -1);
    CFontVN* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetName(), "DejaVu Sans");
    EXPECT_EQ(f->GetSize(), 14);
    EXPECT_TRUE(f->GetBold());
    EXPECT_FALSE(f->GetItalic());
    EXPECT_EQ(f->charset, 2);
    EXPECT_EQ(f->antialias, 1);
    EXPECT_EQ(f->GetLast(), 127);
    EXPECT_EQ(f->alphaWidth, 40);
    EXPECT_EQ(f->alphaHeight, 20);
    EXPECT_EQ(f->xScale, 2.0f);
    EXPECT_EQ(f->GetLineHeight(), 14);  // the tallest glyph
    EXPECT_EQ(f->GlyphAdvance('A'), 8);
    EXPECT_EQ(f->TextWidth(Units("AB C").data()), 8 + 8 + 4);
    EXPECT_EQ(f->FindGlyph('C'), nullptr);
    EXPECT_EQ(Font_Get(2)->GetName(), nullptr);
    EXPECT_EQ(Font_Get(2)->antialias, 3);

    // Files that are not there still get their index.
    EXPECT_EQ(Font_Add("none.ttf", 12, false, false, 32, 128), 3);
    EXPECT_STREQ(Font_GetName(3), "__newfont3");
    EXPECT_EQ(Font_Add("none.ttf", 12, false, false, 32, 128), 4);
    EXPECT_TRUE(Font_Delete(3));
    EXPECT_FALSE(Font_Delete(3));
    EXPECT_EQ(Font_Find("__newfont3"), -1);
    EXPECT_EQ(Font_Add("none.ttf", 12, false, false, 32, 128), 5);
    EXPECT_FALSE(Font_Replace(6, "none.ttf", 12, false, false, 32, 128));
    EXPECT_TRUE(Font_Replace(3, "none.ttf", 12, false, false, 32, 128));  // an empty slot in range
    EXPECT_TRUE(Font_Exists(3));
}

TEST_F(FontChunk, AnEmptyChunkKeepsItsCharacterTable) {
    GameData::GameDataBuilder b;
    ASSERT_TRUE(Load(b));
    EXPECT_EQ(Font_Count(), 0);
    // The table is the chunk's last 512 bytes: 'A' at 65, '?' past 127.
    EXPECT_EQ(m_data[m_chunk + 4 + 2 * 65], 'A');
    EXPECT_EQ(m_data[m_chunk + 4 + 2 * 200], '?');
}

// A chunk with one font of one glyph, then a change that damages it.
struct Damage {
    const char* what;
    size_t at;       // byte of the chunk data (-1: none)
    uint32_t word;   // written there
    size_t cutTo;    // chunk length kept (0: all)
};

class FontChunkDamage : public FontChunk, public ::testing::WithParamInterface<Damage> {};

TEST_P(FontChunkDamage, IsRefusedAndLeavesTheTableEmpty) {
    GameData::GameDataBuilder b;
    b.AddFont(Def("fnt", {{65, 0, 0, 5, 5, 6, 0}}));
    std::string error;
    ASSERT_TRUE(b.Build(m_data, &error)) << error;
    ASSERT_TRUE(LoadChunk());  // the undamaged chunk loads
    ASSERT_EQ(Font_Count(), 1);
    const Damage& d = GetParam();
    uint8_t* chunk = m_data.data() + m_chunk;
    uint32_t length;
    std::memcpy(&length, chunk - 4, 4);
    if (d.at != size_t(-1)) {
        uint32_t word = d.word;
        if (d.word == 0xFFFFFFF0u) {  // relative to the chunk: its end
            word = uint32_t(m_chunk + length);
        }
        std::memcpy(chunk + d.at, &word, 4);
    }
    if (d.cutTo) {
        uint32_t cut = uint32_t(d.cutTo);
        std::memcpy(chunk - 4, &cut, 4);
        length = cut;
    }
    g_IFFWad.damaged = false;
    EXPECT_FALSE(Font_Load(chunk, length, m_data.data())) << d.what;
    EXPECT_EQ(Font_Count(), 0) << d.what;
    EXPECT_TRUE(g_IFFWad.damaged) << d.what;
}

// Layout of the one-font chunk: count, offset, then the record at 8: name,
// typeface, size, bold, italic, range, last, page, scales, glyph count at 48,
// its offset at 52, the glyph at 56.
INSTANTIATE_TEST_SUITE_P(Cases, FontChunkDamage,
                         ::testing::Values(Damage{"shorter than its character table", size_t(-1), 0, 511},
                                           Damage{"font count past the chunk", 0, 0x40000000u, 0},
                                           Damage{"record past the chunk", 4, 0xFFFFFFF0u, 0},
                                           Damage{"negative glyph count", 48, 0xFFFFFFFFu, 0},
                                           Damage{"glyph count past the chunk", 48, 100000, 0},
                                           Damage{"odd glyph offset", 52, 1, 0},
                                           Damage{"glyph offset 0", 52, 0, 0},
                                           Damage{"glyph past the chunk", 52, 0xFFFFFFF0u, 0},
                                           Damage{"page entry outside the data", 36, 0x7FFFFFF0u, 0},
                                           Damage{"name outside the data", 8, 0x7FFFFFF0u, 0}),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// ---------------------------------------------------------------------------
// Sprite fonts, quads and measures

class Fonts : public FontFixture {
protected:
    // A sprite of frames of w x h side by side on one page, frame k starting
    // at column k * w; opaque columns [left, left + width) of every frame.
    int MakeSprite(int frames, int w, int h, int left = 0, int width = -1) {
        int index = Sprite_CreateEmpty();
        CSprite* s = Sprite_Get(index);
        if (m_page < 0) m_page = GR_Texture_Create(256, 64, false);
        s->frameCount = frames;
        s->width = w;
        s->height = h;
        s->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*) * size_t(std::max(frames, 1))));
        for (int k = 0; k < frames; ++k) {
            auto* e = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
            *e = {int16_t(k * w), 0, int16_t(w), int16_t(h), int16_t(left), 0, int16_t(width < 0 ? w : width),
                  int16_t(h), int16_t(w), int16_t(h), int16_t(m_page)};
            s->entries[k] = e;
        }
        s->ownsEntries = true;
        s->ownEntryCount = frames;
        s->ComputeCullRadius();
        return index;
    }
    // A font of glyphs on texture, each {code, x, y, w, h, advance, offset}.
    static void SetGlyphs(CFontVN& f, std::vector<SFontGlyph> glyphs) {
        f.ownGlyphs = new SFontGlyph[glyphs.size()];
        f.glyphs = static_cast<SFontGlyph**>(MemMgr_Alloc(sizeof(SFontGlyph*) * glyphs.size()));
        for (size_t k = 0; k < glyphs.size(); ++k) {
            f.ownGlyphs[k] = glyphs[k];
            f.glyphs[k] = &f.ownGlyphs[k];
        }
        f.glyphCount = int32_t(glyphs.size());
    }
    int m_page = -1;
};

TEST_F(Fonts, SpriteFontsMeasureFramesOrOpaqueColumns) {
    int four = MakeSprite(4, 10, 12);
    int font = Font_AddSpriteExt(four, "abc ", false, 2);
    CFontVN* f = Font_Get(font);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->TextWidth(Units("abc").data()), 36);
    EXPECT_EQ(f->GetLineHeight(), 12);
    EXPECT_EQ(f->glyphCount, 4);  // the given space, none appended
    EXPECT_EQ(f->FindGlyph('c')->width, 2);  // frame 2 draws 'c'

    // Opaque columns 3-9 of a 12-pixel frame.
    int narrow = MakeSprite(2, 12, 12, 3, 7);
    CFontVN* p = Font_Get(Font_AddSpriteExt(narrow, "xy", true, 2));
    EXPECT_EQ(p->FindGlyph('x')->offset, -3);
    EXPECT_EQ(p->FindGlyph('x')->advance, 7 + 2);
    EXPECT_EQ(p->FindGlyph(' ')->advance, 9);  // the widest
    CFontVN* q = Font_Get(Font_AddSpriteExt(narrow, "xy", false, 2));
    EXPECT_EQ(q->FindGlyph('x')->offset, 0);
    EXPECT_EQ(q->FindGlyph('x')->advance, 14);

    // A string longer than the frames loses its tail; a space beyond them is not kept.
    CFontVN* cut = Font_Get(Font_AddSpriteExt(narrow, "ab c", false, 0));
    EXPECT_EQ(cut->FindGlyph('c'), nullptr);
    EXPECT_EQ(cut->FindGlyph(' '), nullptr);
    EXPECT_EQ(cut->glyphCount, 2);
}

TEST_F(Fonts, SpriteFontsFromTheCharacterTable) {
    int three = MakeSprite(3, 10, 12, 0, 10);
    CFontVN* f = Font_Get(Font_AddSprite(three, 65, true, 1));
    ASSERT_NE(f, nullptr);
    for (char c : {'A', 'B', 'C'}) EXPECT_NE(f->FindGlyph(uint16_t(c)), nullptr) << c;
    EXPECT_EQ(f->FindGlyph(' ')->advance, 11);
    EXPECT_EQ(f->GetFirst(), 32);
    // Past the table's 256 entries every frame stands for '?'.
    CFontVN* g = Font_Get(Font_AddSprite(three, 200, true, 1));
    EXPECT_NE(g->FindGlyph('?'), nullptr);
    EXPECT_EQ(g->FindGlyph(200), nullptr);
    EXPECT_EQ(g->glyphCount, 4);
    CFontVN* past = Font_Get(Font_AddSprite(three, 254, true, 1));  // 254, 255, then past the table
    EXPECT_NE(past->FindGlyph('?'), nullptr);
    EXPECT_EQ(past->glyphCount, 4);
    // Replacing uses the codes themselves.
    EXPECT_TRUE(Font_ReplaceSprite(0, three, 97, false, 0));
    EXPECT_NE(Font_Get(0)->FindGlyph('c'), nullptr);
    // A deleted sprite draws nothing and does not crash.
    Sprite_Delete(three);
    Font_Get(0)->DrawString(0, 0, Units("abc").data(), 0xFFFFFF, 1.0f);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(Fonts, GlyphQuadsTakeTheInsetAndUVsReachHalfATexelOut) {
    int texture = GR_Texture_Create(64, 32, false);
    TexturePageEntry entry = {8, 4, 40, 20, 0, 0, 40, 20, 40, 20, int16_t(texture)};
    CFontVN f;
    SetGlyphs(f, {{65, 2, 3, 10, 12, 11, 1}});
    f.pageEntry = &entry;
    f.DrawString(100, 50, Units("A").data(), 0xFFFFFF, 1.0f);
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 100.5f);
    EXPECT_FLOAT_EQ(v[0].y, 49.5f);
    EXPECT_FLOAT_EQ(v[2].x, 111.5f);
    EXPECT_FLOAT_EQ(v[2].y, 62.5f);
    EXPECT_FLOAT_EQ(v[0].u, (8 + 2 - 0.5f) / 64.0f);
    EXPECT_FLOAT_EQ(v[0].v, (4 + 3 - 0.5f) / 32.0f);
    EXPECT_FLOAT_EQ(v[2].u, (8 + 2 + 10 + 0.5f) / 64.0f);
    EXPECT_FLOAT_EQ(v[2].v, (4 + 3 + 12 + 0.5f) / 32.0f);
    f.pageEntry = nullptr;

    // Without a page entry and inset (a FreeType font): exactly on the glyph.
    f.texture = texture;
    f.pixelInset = 0.0f;
    f.DrawString(100, 50, Units("A").data(), 0xFFFFFF, 1.0f);
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, 101.0f);
    EXPECT_EQ(v[0].y, 50.0f);
    EXPECT_EQ(v[2].x, 111.0f);
    EXPECT_EQ(v[2].y, 62.0f);
    EXPECT_FLOAT_EQ(v[0].u, 2.0f / 64.0f);
    EXPECT_FLOAT_EQ(v[2].v, 15.0f / 32.0f);
    f.texture = -1;  // the table's, freed with it
}

TEST_F(Fonts, MissingGlyphsTransformsAndCornerIds) {
    int texture = GR_Texture_Create(64, 32, false);
    CFontVN f;
    f.texture = texture;
    SetGlyphs(f, {{65, 0, 0, 4, 6, 5, 0}, {67, 8, 0, 4, 6, 7, 0}});
    const std::vector<uint16_t> text = Units("ABC");
    EXPECT_EQ(f.TextWidth(text.data()), 12);
    f.DrawString(0, 0, text.data(), 0xFFFFFF, 1.0f);
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 18u);
    for (int k = 6; k < 12; ++k) EXPECT_EQ(v[size_t(k)].x, 0.0f);  // the missing one has no area
    EXPECT_FLOAT_EQ(v[12].x, 4.5f);  // the pen stayed: after A only

    f.DrawStringTransformed(10, 20, text.data(), 1, 1, 90, 0xFFFFFF, 1.0f);
    v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    // Upwards: the second glyph's origin is one advance above the first's.
    EXPECT_NEAR(v[6].x + 0.5f, 10.0f, 1e-4);
    EXPECT_NEAR(v[6].y + 0.5f, 20.0f - 5.0f, 1e-4);
    // The glyph's height extends to the right.
    EXPECT_NEAR(v[4].x - 0.5f, 10.0f + 6.0f, 1e-4);

    f.DrawStringTransformed(10, 20, text.data(), 2, 1, 0.0005f, 0xFFFFFF, 1.0f);
    v = Drawn();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_FLOAT_EQ(v[0].y, 19.5f);
    EXPECT_FLOAT_EQ(v[1].y, 19.5f);
    EXPECT_FLOAT_EQ(v[2].x, 10 + 8 + 0.5f);

    // A gradient over "AC": the first glyph's left edge pure top-left colour,
    // the last one's right edge pure top-right colour.
    f.DrawStringColour(0, 0, Units("AC").data(), 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0f);
    v = Drawn();
    ASSERT_EQ(v.size(), 8u);  // a fan of four a glyph: top-left, top-right, bottom-right, bottom-left
    EXPECT_EQ(v[0].colour, 0xFFFF0000u);   // red, top-left of 'A'
    EXPECT_EQ(v[5].colour, 0xFF0000FFu);   // blue, top-right of 'C'
    EXPECT_NE(v[1].colour, 0xFFFF0000u);   // mixed at the joint
    EXPECT_NE(v[1].colour, 0xFF0000FFu);
    // NaN and zero scales draw without crashing.
    f.DrawStringTransformed(10, 20, text.data(), NAN, 1, 45, 0xFFFFFF, 1.0f);
    f.DrawStringTransformed(10, 20, text.data(), 0, 0, 0, 0xFFFFFF, 1.0f);
    Drawn();

    GR_CornerIdEnabled = true;
    f.DrawString(0, 0, Units("A").data(), 0xFFFFFF, 1.0f);
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    auto redBlue = [](const Vert& x) { return std::make_pair((x.colour >> 16) & 0xFF, x.colour & 0xFF); };
    EXPECT_EQ(redBlue(v[0]), std::make_pair(254u, 254u));  // top-left
    EXPECT_EQ(redBlue(v[1]), std::make_pair(254u, 255u));  // top-right
    EXPECT_EQ(redBlue(v[2]), std::make_pair(255u, 254u));  // bottom-right
    EXPECT_EQ(redBlue(v[4]), std::make_pair(255u, 255u));  // bottom-left
    f.texture = -1;
}

// ---------------------------------------------------------------------------
// Layout

class TextLayout : public Fonts {
protected:
    void SetUp() override {
        Fonts::SetUp();
        // Advance 10 and height 12 for a to z, the space and CR/LF none.
        int sprite = MakeSprite(27, 10, 12);
        std::string chars = "abcdefghijklmnopqrstuvwxyz ";
        font = Font_AddSpriteExt(sprite, chars.c_str(), false, 0);
        GR_Text_SetFont(font);
    }
    int Lines(const char* text, int width) {
        TStringList list;
        GR_Text_SplitLines(text, width, &list);
        return list.Count();
    }
    std::vector<std::string> LineTexts(const char* text, int width) {
        TStringList list;
        GR_Text_SplitLines(text, width, &list);
        std::vector<std::string> out;
        for (int k = 0; k < list.Count(); ++k) {
            std::string s;
            for (const uint16_t* u = list.Line(k); *u; ++u) s += char(*u);
            out.push_back(s);
        }
        return out;
    }
    int font = -1;
};

TEST_F(TextLayout, HashesBreaksAndWrapping) {
    EXPECT_EQ(GR_Text_Width("aaaa bbbbbbbbbbbbbbb cc", -1, 100), 150);
    EXPECT_EQ(GR_Text_Height("aaaa bbbbbbbbbbbbbbb cc", -1, 100), 36);
    EXPECT_EQ(LineTexts("aaaa bbbbbbbbbbbbbbb cc", 100),
              (std::vector<std::string>{"aaaa", "bbbbbbbbbbbbbbb", "cc"}));
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a#b", -1, {"a", "b"}},
        {"a\\#b", -1, {"a#b"}},
        {"a#", -1, {"a"}},
        {"a##b", -1, {"a", "", "b"}},
        {"x\r\ny", -1, {"x", "", "y"}},
        {"x\r\ny", 100, {"x", "\ny"}},
        {"aa bb", 35, {"aa", "bb"}},        // the trailing space leaves the line
        {"aa  bb", 45, {"aa", " bb"}},      // spaces after the break lead the next
        {"abc", 5, {}},                     // not even one character fits
        {"abc", 0, {}},
        {"", -1, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LineTexts(c.text, c.width), c.lines) << c.text << " / " << c.width;
    EXPECT_EQ(GR_Text_Height("abc", -1, 5), 0);
    EXPECT_EQ(GR_Text_Width(nullptr, -1, -1), 0);
    EXPECT_EQ(GR_Text_Height("a#b", 20, -1), 12 + 20);
    EXPECT_EQ(GR_Text_Width("ab#abcd", 50, -1), 40);
    // Bad UTF-8 and codes past 16 bits measure what is left.
    EXPECT_EQ(GR_Text_Width("a\xF0\x9F\x98\x80" "b", -1, -1), 20);
    EXPECT_EQ(GR_Text_Width("a\xE2", -1, -1), 10);
}

TEST_F(TextLayout, AlignmentMovesLinesAndDeletedFontsFallBack) {
    GR_Text_SetHAlign(1);
    GR_Text_SetVAlign(2);
    GR_Text_Draw(100, 100, "ab#abc", -1, -1);
    std::vector<Vert> v = Drawn();  // a sprite frame a character
    ASSERT_EQ(v.size(), 30u);
    auto least = [&v](size_t from, size_t to, float Vert::*field) {
        float m = 1e9f;
        for (size_t k = from; k < to; ++k) m = std::min(m, v[k].*field);
        return m;
    };
    EXPECT_FLOAT_EQ(least(0, 12, &Vert::x), 100 - 10);  // width 20, centred
    EXPECT_FLOAT_EQ(least(0, 12, &Vert::y), 100 - 24);  // two lines of 12 above
    EXPECT_FLOAT_EQ(least(12, 30, &Vert::x), 100 - 15);
    EXPECT_FLOAT_EQ(least(12, 30, &Vert::y), 100 - 12);
    EXPECT_EQ(GR_Text_GetHAlign(), 1);
    GR_Text_SetHAlign(3);
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    Font_Delete(font);
    EXPECT_EQ(GR_Text_Width("$!", -1, -1), 11);  // the built-in font's '$' and '!'
    EXPECT_EQ(GR_Text_Height("a", -1, -1), 15);
}

TEST_F(TextLayout, TheBuiltInFontCentresAndMiddlesByIntegerHalves) {
    GR_Text_SetFont(-1);
    ASSERT_NE(GR_Text_DefaultFont(), nullptr);
    EXPECT_EQ(GR_Text_DefaultFont()->GetLineHeight(), 15);
    GR_Text_SetVAlign(1);
    GR_Text_SetHAlign(1);
    GR_Text_Draw(100, 100, "$!#$!#$!", -1, -1);
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 36u);
    float top = 1e9f, left = 1e9f;
    for (const Vert& x : v) top = std::min(top, x.y), left = std::min(left, x.x);
    EXPECT_FLOAT_EQ(top, 100 - 22 - 0.5f);
    EXPECT_FLOAT_EQ(left, 100 - 5 - 0.5f);
}

// ---------------------------------------------------------------------------
// FreeType

class FreeTypeFonts : public Fonts {};

// A game's text settings go when it ends: the next game run in the process
// draws with the built-in font, left and top aligned, until it chooses
// otherwise; not with its own first font, which has the number the last game
// had chosen.
TEST_F(FreeTypeFonts, TheTextSettingsGoWithTheGame) {
    SaveFile(DejaVuSans, "f.ttf");
    GR_Text_SetFont(-1);
    const int builtIn = GR_Text_Width("Hello World", -1, -1);
    const int first = Font_Add("f.ttf", 16, false, false, 32, 128);
    GR_Text_SetFont(first);
    GR_Text_SetHAlign(1);
    GR_Text_SetVAlign(2);
    ASSERT_EQ(GR_Text_GetFont(), first);
    ASSERT_NE(GR_Text_Width("Hello World", -1, -1), builtIn) << "the fixture's font must measure apart";
    Font_Free();
    GR_Text_Free();
    EXPECT_EQ(GR_Text_GetFont(), -1);
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
    ASSERT_EQ(Font_Add("f.ttf", 16, false, false, 32, 128), first) << "the next game's first font";
    EXPECT_EQ(GR_Text_Width("Hello World", -1, -1), builtIn);
}

TEST_F(FreeTypeFonts, DejaVuSansMetrics) {
    SaveFile(DejaVuSans, "f.ttf");
    int font = Font_Add("f.ttf", 16, false, false, 32, 128);
    GR_Text_SetFont(font);
    EXPECT_EQ(GR_Text_Width("Hello World", -1, -1), 92);
    EXPECT_EQ(GR_Text_Width("The quick brown fox", -1, -1), 162);
    EXPECT_EQ(GR_Text_Height("Hello", -1, -1), 19);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(GR_Text_Width(fox, -1, 100), 97);
    EXPECT_EQ(GR_Text_Height(fox, -1, 100), 76);
    std::vector<int> widths;
    TStringList list;
    GR_Text_SplitLines(fox, 100, &list);
    for (int k = 0; k < list.Count(); ++k) widths.push_back(Font_Get(font)->TextWidth(list.Line(k)));
    EXPECT_EQ(widths, (std::vector<int>{77, 80, 89, 97}));
    EXPECT_EQ(Font_Get(font)->GetLast(), 128);
    EXPECT_EQ(Font_Get(font)->pixelInset, 0.0f);

    struct Size {
        int px, hello, line;
    };
    for (Size s : {Size{12, 68, 14}, Size{24, 141, 28}}) {
        GR_Text_SetFont(Font_Add("f.ttf", s.px, false, false, 32, 128));
        EXPECT_EQ(GR_Text_Width("Hello World", -1, -1), s.hello) << s.px;
        EXPECT_EQ(GR_Text_Height("Hello", -1, -1), s.line) << s.px;
    }
    EXPECT_EQ(trace.text.find("FreeType ::"), std::string::npos) << trace.text;
}

TEST_F(FreeTypeFonts, TheCacheFillsFromTheLastCellAndReusesInFillOrder) {
    SaveFile(DejaVuSansMono, "mono.ttf");
    CFontVN* mono = Font_Get(Font_Add("mono.ttf", 16, false, false, 32, 128));
    EXPECT_EQ(mono->cache.cellCount, 1008);
    EXPECT_EQ(mono->cache.cellWidth, 10);
    EXPECT_EQ(mono->cache.cellHeight, 19);
    EXPECT_EQ(mono->TextWidth(Units("Hello").data()), 50);
    SFontGlyph* h = mono->FindGlyph('H');
    EXPECT_EQ(std::make_pair(int(h->x), int(h->y)), std::make_pair(494, 485));

    SaveFile(DejaVuSans, "f.ttf");
    CFontVN* sans = Font_Get(Font_Add("f.ttf", 16, false, false, 32, 128));
    EXPECT_EQ(sans->cache.cellCount, 360);
    EXPECT_EQ(sans->cache.cellWidth, 30);
    EXPECT_EQ(sans->cache.cellHeight, 19);
    std::vector<SFontGlyph*> order;
    for (int k = 0; k < sans->glyphCount && order.size() < 361; ++k)
        if (sans->glyphs[k]->code != 32 || k > 0) order.push_back(sans->glyphs[k]);
    ASSERT_EQ(order.size(), 361u);
    SFontGlyph* first = sans->FindGlyph(order[0]->code);
    EXPECT_EQ(std::make_pair(int(first->x), int(first->y)), std::make_pair(226, 464));
    for (size_t k = 1; k < 360; ++k) sans->FindGlyph(order[k]->code);
    EXPECT_EQ(first->x, 226);  // every cell used once, the first still there
    SFontGlyph* last = sans->FindGlyph(order[360]->code);
    EXPECT_EQ(std::make_pair(int(last->x), int(last->y)), std::make_pair(226, 464));
    EXPECT_EQ(std::make_pair(int(first->x), int(first->y)), std::make_pair(-1, -1));
    sans->FindGlyph(first->code);
    EXPECT_NE(first->x, -1);  // rendered anew, in the next cell in fill order
    // Codes past 16 bits get no record: no code is there twice.
    std::set<uint16_t> codes;
    for (int k = 1; k < sans->glyphCount; ++k) codes.insert(sans->glyphs[k]->code);
    EXPECT_EQ(codes.size(), size_t(sans->glyphCount - 1));
}

TEST_F(FreeTypeFonts, WarmLinesShareOneBatch) {
    SaveFile(DejaVuSans, "f.ttf");
    CFontVN* f = Font_Get(Font_Add("f.ttf", 16, false, false, 32, 128));
    const std::vector<uint16_t> line = Units("Hello World");
    f->DrawString(0, 0, line.data(), 0xFFFFFF, 1.0f);
    Drawn();
    const size_t before = rec->Draws().size();
    for (int k = 0; k < 10; ++k) f->DrawString(0, float(k) * 19, line.data(), 0xFFFFFF, 1.0f);
    EXPECT_EQ(Drawn().size(), 10u * 11 * 6);
    EXPECT_EQ(rec->Draws().size() - before, 1u);
}

TEST_F(FreeTypeFonts, AFaceLargerThanTheTextureGetsOneCellAndDrawsEveryGlyph) {
    SaveFile(DejaVuSans, "f.ttf");
    CFontVN* big = Font_Get(Font_Add("f.ttf", 300, false, false, 32, 128));
    EXPECT_EQ(big->cache.cellCount, 1);
    EXPECT_EQ(big->GlyphAdvance('W') > 0, true);
    // Two glyphs of one line need the one cell in turn: the first is drawn
    // before the second takes its cell.
    Drawn();
    big->DrawString(0, 0, Units("gW").data(), 0xFFFFFF, 1.0f);
    big->DrawString(0, 0, Units("AB").data(), 0xFFFFFF, 1.0f);
    GraphicsFlush();
    size_t draws = rec->Draws().size();
    std::vector<Vert> v = Drawn();
    EXPECT_EQ(v.size(), 24u);
    EXPECT_GE(draws, 4u);
}

// A font of few glyphs gets a texture no larger than a cell for each needs,
// not the full 512 x 512: every glyph keeps its own cell once rendered.
TEST_F(FreeTypeFonts, AFontOfFewGlyphsGetsASmallTextureWithACellForEach) {
    std::string bdf =
        "STARTFONT 2.1\nFONT -test-few-medium-r-normal--8-80-72-72-c-60-iso10646-1\nSIZE 8 72 72\n"
        "FONTBOUNDINGBOX 6 8 0 -1\nSTARTPROPERTIES 4\nFONT_ASCENT 7\nFONT_DESCENT 1\n"
        "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 3\n";
    for (const char* code : {"65", "66", "67"})
        bdf += std::string("STARTCHAR c\nENCODING ") + code +
               "\nSWIDTH 750 0\nDWIDTH 6 0\nBBX 5 7 0 0\nBITMAP\n20\n50\n88\nF8\n88\n88\n88\nENDCHAR\n";
    bdf += "ENDFONT\n";
    mkdir(data_.c_str(), 0700);
    mkdir(saveArea_.c_str(), 0700);
    WriteBytes(saveArea_ + "few.bdf", std::vector<uint8_t>(bdf.begin(), bdf.end()));
    CFontVN* font = Font_Get(Font_Add("few.bdf", 8, false, false, 32, 128));
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->cache.texture, nullptr) << trace.text;
    EXPECT_EQ(font->cache.texture->Width(), 64);
    EXPECT_EQ(font->cache.texture->Height(), 64);
    EXPECT_GE(font->cache.cellCount, font->glyphCount);
    std::set<std::pair<int, int>> cells;
    for (uint16_t code : {'A', 'B', 'C', 'A', 'B', 'C'}) {
        SFontGlyph* g = font->FindGlyph(code);
        ASSERT_NE(g, nullptr);
        cells.insert({g->x, g->y});
    }
    EXPECT_EQ(cells.size(), 3u);  // rendered once each, none evicted
    for (uint16_t code : {'A', 'B', 'C'}) EXPECT_GE(font->FindGlyph(code)->x, 0);
}

// A bitmap font keeps its glyphs a bit a pixel (FreeType renders nothing for
// it): read as a byte a pixel they overran their rows. Each set bit is an
// opaque pixel of the glyph's cell, each clear one transparent.
TEST_F(FreeTypeFonts, ABitmapFontsGlyphsAreCopiedBitForBit) {
    const std::string bdf =
        "STARTFONT 2.1\nFONT -test-bits-medium-r-normal--8-80-72-72-c-60-iso10646-1\nSIZE 8 72 72\n"
        "FONTBOUNDINGBOX 6 8 0 -1\nSTARTPROPERTIES 4\nFONT_ASCENT 7\nFONT_DESCENT 1\n"
        "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\n"
        "STARTCHAR A\nENCODING 65\nSWIDTH 750 0\nDWIDTH 6 0\nBBX 5 7 0 0\nBITMAP\n"
        "20\n50\n88\nF8\n88\n88\n88\nENDCHAR\nENDFONT\n";
    mkdir(data_.c_str(), 0700);
    mkdir(saveArea_.c_str(), 0700);
    WriteBytes(saveArea_ + "bits.bdf", std::vector<uint8_t>(bdf.begin(), bdf.end()));
    CFontVN* font = Font_Get(Font_Add("bits.bdf", 8, false, false, 32, 128));
    ASSERT_NE(font, nullptr);
    font->DrawString(0, 0, Units("A").data(), 0xFFFFFF, 1.0f);
    GraphicsFlush();
    SFontGlyph* a = font->FindGlyph('A');
    ASSERT_NE(a, nullptr) << trace.text;
    ASSERT_GE(a->x, 0);
    Texture* texture = font->cache.texture;
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->BytesPerPixel(), 4);
    const int top = a->y;  // the glyph's top is at the ascender: row 0 of its cell
    const uint8_t rows[7] = {0x20, 0x50, 0x88, 0xF8, 0x88, 0x88, 0x88};
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 5; ++c) {
            const uint8_t* p = texture->pixels + (size_t(top + r) * size_t(texture->Width()) + size_t(a->x + c)) * 4;
            const bool set = rows[r] & (0x80 >> c);
            EXPECT_EQ(p[3], set ? 255 : 0) << "row " << r << " column " << c;
        }
    }
}

// A font file the font fuzz target found: a glyph whose bitmap has a format
// but no pixels. Measuring and drawing it reads nothing that is not there.
TEST_F(FreeTypeFonts, AGlyphWithoutPixelsDrawsNothing) {
    const std::vector<uint8_t> seed =
        ReadBytes(std::string(VIMBLE_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_fonts/bitmap_without_pixels");
    ASSERT_GT(seed.size(), 1u);
    mkdir(data_.c_str(), 0700);
    mkdir(saveArea_.c_str(), 0700);
    WriteBytes(saveArea_ + "odd.bdf", std::vector<uint8_t>(seed.begin() + 1, seed.end()));
    // The target's first byte picks the size, its top bits bold and italic.
    GR_Text_SetFont(Font_Add("odd.bdf", 6 + (seed[0] & 63), seed[0] & 64, seed[0] & 128, 32, 128));
    GR_Text_Width("Hello, World! 0123", -1, -1);
    GR_Text_Draw(10, 20, "Drawn #1", -1, -1);
    GraphicsFlush();
}

TEST_F(FreeTypeFonts, FilesAreFoundInTheSaveAreaFirstAndBadOnesMeasureZero) {
    SaveFile(DejaVuSans, "f.ttf");
    WriteBytes(program_ + "/f.ttf", ReadBytes(DejaVuSansMono));
    GR_Text_SetFont(Font_Add("f.ttf", 16, false, false, 32, 128));
    EXPECT_EQ(GR_Text_Width("Hello World", -1, -1), 92);  // not the mono's 110

    int missing = Font_Add("gone.ttf", 16, false, false, 32, 128);
    EXPECT_NE(trace.text.find("FreeType :: unable to find font file gone.ttf\n"), std::string::npos) << trace.text;
    GR_Text_SetFont(missing);
    EXPECT_EQ(GR_Text_GetFont(), missing);
    EXPECT_EQ(GR_Text_Width("Hello", -1, -1), 0);
    GR_Text_Draw(0, 0, "Hello", -1, -1);
    EXPECT_TRUE(Drawn().empty());

    std::vector<uint8_t> font = ReadBytes(DejaVuSans);
    for (size_t cut : {size_t(0), size_t(100), font.size() / 2}) {
        WriteBytes(saveArea_ + "cut.ttf", std::vector<uint8_t>(font.begin(), font.begin() + long(cut)));
        trace.text.clear();
        GR_Text_SetFont(Font_Add("cut.ttf", 16, false, false, 32, 128));
        EXPECT_EQ(GR_Text_Width("Hello", -1, -1), 0) << cut;
        GR_Text_Draw(0, 0, "Hello", -1, -1);
        EXPECT_TRUE(Drawn().empty()) << cut;
        if (cut < 1000) {
            EXPECT_NE(trace.text.find("Unable to open font file cut.ttf"), std::string::npos) << trace.text;
        }
    }
}

// ---------------------------------------------------------------------------
// Glyph lookups: codes below 256 come from a table, the others from a search

class GlyphLookups : public Fonts {
protected:
    // The codes of the test font: the same glyphs again at code + 256, so that
    // a text drawn in the low codes and the same text 256 up must leave the
    // same vertices. 67 ('C') and 200 have no glyph at either place.
    static std::vector<SFontGlyph> LowAndHigh() {
        const SFontGlyph low[] = {{32, 0, 0, 0, 0, 6, 0},     {65, 1, 2, 7, 9, 8, 1},    {66, 9, 2, 6, 9, 7, -1},
                                  {97, 16, 2, 5, 7, 6, 0},    {126, 22, 3, 6, 3, 7, 1},  {160, 0, 0, 0, 0, 5, 0},
                                  {233, 29, 0, 5, 10, 6, 0},  {255, 35, 1, 6, 12, 6, 2}};
        std::vector<SFontGlyph> out(std::begin(low), std::end(low));
        for (const SFontGlyph& g : low) {
            SFontGlyph high = g;
            high.code = uint16_t(g.code + 256);
            out.push_back(high);
        }
        return out;
    }
    static std::vector<uint16_t> Codes(std::vector<uint16_t> codes, int shift) {
        for (uint16_t& c : codes) c = uint16_t(c + shift);
        codes.push_back(0);
        return codes;
    }
    // The glyph of code by walking the whole table: the last record of the
    // code (a FreeType font's table holds the space twice, the one made up
    // front and then the face's own, which is the one looked up).
    static SFontGlyph* Walk(const CFontVN& f, uint16_t code) {
        SFontGlyph* found = nullptr;
        for (int k = 0; k < f.glyphCount; ++k)
            if (f.glyphs[k]->code == code) found = f.glyphs[k];
        return found;
    }
    // What a plain line of a texture-backed font leaves in the batch, worked
    // out from the glyph records as they are now: a quad a unit, that of a
    // missing glyph without area or texels.
    static std::vector<Vert> ExpectedLine(const CFontVN& f, float x, float y, const uint16_t* units, float sx,
                                          float sy, uint32_t colour, bool cornerIds) {
        const TextureEntry* t = GR_Texture_Get(f.pageEntry ? f.pageEntry->texture : f.texture);
        const int bx = f.pageEntry ? f.pageEntry->sourceX : 0, by = f.pageEntry ? f.pageEntry->sourceY : 0;
        const float p = f.pixelInset, q = f.pageEntry ? p : 0.0f;
        const uint32_t c = GR_Texture_MakeVertexColour(colour, 1.0f);
        auto corner = [&](uint32_t k) { return cornerIds ? GR_WithCorner(c, k) : c; };
        std::vector<Vert> out;
        float px = x;
        for (const uint16_t* u = units; *u; ++u) {
            const SFontGlyph* g = Walk(f, *u);
            if (!g) {
                for (int k = 0; k < 6; ++k) out.push_back({0, 0, GR_Depth, c, 0, 0});
                continue;
            }
            const float ox = px + g->offset * sx;
            const float l = ox - p, r = ox + p + g->width * sx, top = y - p, b = y + p + g->height * sy;
            const float u0 = (float(bx + g->x) - q) * t->inverseWidth, v0 = (float(by + g->y) - q) * t->inverseHeight;
            const float u1 = (float(bx + g->x + g->width) + q) * t->inverseWidth;
            const float v1 = (float(by + g->y + g->height) + q) * t->inverseHeight;
            const Vert tl = {l, top, GR_Depth, corner(0), u0, v0}, br = {r, b, GR_Depth, corner(2), u1, v1};
            out.push_back(tl);
            out.push_back({r, top, GR_Depth, corner(1), u1, v0});
            out.push_back(br);
            out.push_back(br);
            out.push_back({l, b, GR_Depth, corner(3), u0, v1});
            out.push_back(tl);
            px += g->advance * sx;
        }
        return out;
    }
    static ::testing::AssertionResult SameBytes(const std::vector<Vert>& a, const std::vector<Vert>& b) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vertices, not " << b.size();
        for (size_t k = 0; k < a.size(); ++k)
            if (std::memcmp(&a[k], &b[k], sizeof(Vert)) != 0)
                return ::testing::AssertionFailure()
                       << "vertex " << k << ": " << a[k].x << "," << a[k].y << "," << a[k].z << " " << std::hex
                       << a[k].colour << std::dec << " " << a[k].u << "," << a[k].v << " against " << b[k].x << ","
                       << b[k].y << "," << b[k].z << " " << std::hex << b[k].colour << std::dec << " " << b[k].u
                       << "," << b[k].v;
        return ::testing::AssertionSuccess();
    }
    static std::string Utf8(const std::vector<uint32_t>& codes) {
        std::string out;
        for (uint32_t c : codes) {
            char buffer[8];
            char* q = buffer;
            Utf8_PutChar(&q, c);
            out.append(buffer, q);
        }
        return out;
    }
};

TEST_F(GlyphLookups, TableAndSearchedCodesDrawAlikeAndAsTheRecordsSay) {
    const int texture = GR_Texture_Create(64, 32, false);
    TexturePageEntry entry = {8, 4, 48, 20, 0, 0, 48, 20, 48, 20, int16_t(texture)};
    const std::vector<uint16_t> line = {65, 32, 66, 97, 67, 126, 160, 233, 200, 255, 65};
    const std::vector<uint16_t> low = Codes(line, 0), high = Codes(line, 256);
    for (bool page : {true, false}) {
        for (bool ids : {false, true}) {
            SCOPED_TRACE(std::string(page ? "page entry" : "own texture") + (ids ? ", corner ids" : ""));
            CFontVN f;
            SetGlyphs(f, LowAndHigh());
            if (page) {
                f.pageEntry = &entry;
            } else {
                f.texture = texture;
                f.pixelInset = 0.0f;
            }
            GR_CornerIdEnabled = ids;
            EXPECT_EQ(f.TextWidth(low.data()), 8 + 6 + 7 + 6 + 7 + 5 + 6 + 6 + 8);
            EXPECT_EQ(f.TextWidth(high.data()), f.TextWidth(low.data()));

            f.DrawString(3.25f, 7.5f, low.data(), 0x123456, 1.0f);
            const std::vector<Vert> plain = Drawn();
            ASSERT_EQ(plain.size(), line.size() * 6);
            EXPECT_TRUE(SameBytes(plain, ExpectedLine(f, 3.25f, 7.5f, low.data(), 1, 1, 0x123456, ids)));
            f.DrawString(3.25f, 7.5f, high.data(), 0x123456, 1.0f);
            EXPECT_TRUE(SameBytes(Drawn(), plain));

            f.DrawStringTransformed(-4, 11, low.data(), 2.5f, 1.5f, 0.0f, 0xFF00FF, 1.0f);
            const std::vector<Vert> scaled = Drawn();
            EXPECT_TRUE(SameBytes(scaled, ExpectedLine(f, -4, 11, low.data(), 2.5f, 1.5f, 0xFF00FF, ids)));
            f.DrawStringTransformed(-4, 11, high.data(), 2.5f, 1.5f, 0.0f, 0xFF00FF, 1.0f);
            EXPECT_TRUE(SameBytes(Drawn(), scaled));

            f.DrawStringTransformed(20, 30, low.data(), 1.5f, 2, 33, 0xFFFFFF, 1.0f);
            const std::vector<Vert> turned = Drawn();
            EXPECT_EQ(turned.size(), (line.size() - 2) * 6);  // the missing glyphs leave nothing
            f.DrawStringTransformed(20, 30, high.data(), 1.5f, 2, 33, 0xFFFFFF, 1.0f);
            EXPECT_TRUE(SameBytes(Drawn(), turned));

            f.DrawStringColour(5, 6, low.data(), 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0.5f);
            const std::vector<Vert> gradient = Drawn();
            EXPECT_FALSE(gradient.empty());
            f.DrawStringColour(5, 6, high.data(), 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0.5f);
            EXPECT_TRUE(SameBytes(Drawn(), gradient));
            f.pageEntry = nullptr;
            f.texture = -1;
        }
    }
}

TEST_F(GlyphLookups, AlignedBrokenAndWrappedTextsDrawAlikeInEitherRange) {
    const int texture = GR_Texture_Create(64, 32, false);
    Font_SetName(0, "lookups");
    CFontVN* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    SetGlyphs(*f, LowAndHigh());
    f->texture = texture;
    GR_Text_SetFont(0);
    // Pieces of the text: a code (written 256 up in the high text), or, below
    // zero, bytes both texts share: a line break, or a space to wrap at.
    const std::vector<int> pieces = {65, 66, -'#', 233, 97, -' ', 255, 67, -'#', -'#', 126, 160, 200,
                                     -' ', 65, 65, 65, -' ', 97};
    std::string lowText, highText;
    for (int piece : pieces) {
        if (piece < 0) {
            lowText += char(-piece);
            highText += char(-piece);
        } else {
            lowText += Utf8({uint32_t(piece)});
            highText += Utf8({uint32_t(piece + 256)});
        }
    }
    // An escaped '#' is the unit '#' (35, which has no glyph); 291 has none either.
    lowText += "\\#";
    highText += Utf8({291});
    for (int width : {-1, 20}) {
        for (int h = 0; h < 3; ++h) {
            for (int v = 0; v < 3; ++v) {
                SCOPED_TRACE("width " + std::to_string(width) + " halign " + std::to_string(h) + " valign " +
                             std::to_string(v));
                GR_Text_SetHAlign(h);
                GR_Text_SetVAlign(v);
                EXPECT_EQ(GR_Text_Width(highText.c_str(), -1, width), GR_Text_Width(lowText.c_str(), -1, width));
                GR_Text_Draw(100, 80, lowText.c_str(), 13, width);
                const std::vector<Vert> lowDrawn = Drawn();
                EXPECT_GE(lowDrawn.size(), 6u * 10);
                GR_Text_Draw(100, 80, highText.c_str(), 13, width);
                EXPECT_TRUE(SameBytes(Drawn(), lowDrawn));
                GR_Text_DrawTransformed(100, 80, lowText.c_str(), 13, width, 2, 1, 20);
                const std::vector<Vert> turned = Drawn();
                GR_Text_DrawTransformed(100, 80, highText.c_str(), 13, width, 2, 1, 20);
                EXPECT_TRUE(SameBytes(Drawn(), turned));
            }
        }
    }
    f->texture = -1;
}

TEST_F(GlyphLookups, EveryCodeOfAFreeTypeFontFindsTheRecordOfItsCode) {
    SaveFile(DejaVuSans, "f.ttf");
    CFontVN* sans = Font_Get(Font_Add("f.ttf", 16, false, false, 32, 128));
    ASSERT_GT(sans->glyphCount, 1000);
    std::vector<SFontGlyph*> byCode(65536, nullptr);  // as Walk finds them, in one pass
    for (int k = 0; k < sans->glyphCount; ++k) byCode[sans->glyphs[k]->code] = sans->glyphs[k];
    int mismatches = 0;
    for (uint32_t code = 0; code < 65536; ++code) mismatches += sans->LookupGlyph(uint16_t(code)) != byCode[code];
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(sans->LookupGlyph(0xE9)->x, -1);  // looked up, not rendered
    EXPECT_GE(sans->FindGlyph(0xE9)->x, 0);
}

TEST_F(GlyphLookups, FreeTypeLinesDrawFromTheCellsTheirGlyphsHoldWhenDrawn) {
    SaveFile(DejaVuSans, "f.ttf");
    CFontVN* sans = Font_Get(Font_Add("f.ttf", 16, false, false, 32, 128));
    // ASCII, Latin-1, a code past Latin-1 (U+0141) and one the font lacks (U+0378).
    const std::vector<uint16_t> line = {'H', 0xE9, ' ', 'w', 0xF6, 0x141, 'd', 0x378, 'H', 0};
    ASSERT_EQ(sans->LookupGlyph(0x378), nullptr);
    sans->DrawString(10, 20, line.data(), 0xFFFFFF, 1.0f);
    EXPECT_TRUE(SameBytes(Drawn(), ExpectedLine(*sans, 10, 20, line.data(), 1, 1, 0xFFFFFF, false)));
    SFontGlyph* h = sans->LookupGlyph('H');
    const int firstX = h->x, firstY = h->y;
    ASSERT_GE(firstX, 0);

    // Every cell taken by other glyphs: the line's glyphs leave the cache and
    // are rendered anew, into other cells, as the line is drawn again.
    std::set<uint16_t> inLine(line.begin(), line.end());
    int rendered = 0;
    for (int k = 0; k < sans->glyphCount && rendered < sans->cache.cellCount; ++k)
        if (!inLine.count(sans->glyphs[k]->code) && sans->glyphs[k]->width > 0) {
            sans->FindGlyph(sans->glyphs[k]->code);
            ++rendered;
        }
    EXPECT_EQ(h->x, -1);
    GR_CornerIdEnabled = true;
    sans->DrawString(10, 20, line.data(), 0xFF8000, 1.0f);
    const std::vector<Vert> again = Drawn();
    EXPECT_NE(std::make_pair(int(h->x), int(h->y)), std::make_pair(firstX, firstY));
    EXPECT_TRUE(SameBytes(again, ExpectedLine(*sans, 10, 20, line.data(), 1, 1, 0xFF8000, true)));
}

TEST_F(GlyphLookups, ChangedReplacedAndDeletedFontsAreLookedUpAnew) {
    CFontVN f;
    SetGlyphs(f, {{65, 0, 0, 4, 6, 5, 0}});
    SFontGlyph* a = f.FindGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->advance, 5);
    // A record put in place of another in the same table.
    SFontGlyph wide = {65, 0, 0, 9, 6, 10, 0};
    f.glyphs[0] = &wide;
    f.GlyphsChanged();
    EXPECT_EQ(f.FindGlyph('A'), &wide);
    // A new table in place of the old.
    MemMgr_Free(f.glyphs);
    delete[] f.ownGlyphs;
    SetGlyphs(f, {{65, 0, 0, 4, 6, 7, 0}, {66, 0, 0, 4, 6, 3, 0}});
    ASSERT_NE(f.FindGlyph('A'), nullptr);
    EXPECT_EQ(f.FindGlyph('A')->advance, 7);
    ASSERT_NE(f.FindGlyph('B'), nullptr);
    EXPECT_EQ(f.FindGlyph('B')->advance, 3);

    // Fonts replaced and deleted under their index.
    SaveFile(DejaVuSans, "f.ttf");
    SaveFile(DejaVuSansMono, "mono.ttf");
    const int index = Font_Add("f.ttf", 16, false, false, 32, 128);
    GR_Text_SetFont(index);
    EXPECT_EQ(GR_Text_Width("Hello World", -1, -1), 92);
    ASSERT_TRUE(Font_Replace(index, "mono.ttf", 16, false, false, 32, 128));
    EXPECT_EQ(GR_Text_Width("Hello World", -1, -1), 110);
    ASSERT_TRUE(Font_Delete(index));
    EXPECT_EQ(GR_Text_Width("$!", -1, -1), 11);  // the built-in font's
}

// ---------------------------------------------------------------------------
// Built-ins

class TextBuiltins : public Fonts {
protected:
    void SetUp() override {
        Fonts::SetUp();
        Code_Function_Free();
        InitGraphicFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        Fonts::TearDown();
    }
    static double Call(const char* name, const std::vector<BuiltinArg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        return ScriptValue_AsReal(r.v);
    }
};

TEST_F(TextBuiltins, RegisteredInOrderWithTheirCounts) {
    const std::pair<const char*, int> rows[] = {
        {"draw_set_font", 1}, {"draw_set_halign", 1}, {"draw_set_valign", 1}, {"string_width", 1},
        {"string_height", 1}, {"string_width_ext", 3}, {"string_height_ext", 3}, {"draw_text", 3},
        {"draw_text_ext", 5}, {"draw_text_transformed", 6}, {"draw_text_ext_transformed", 8},
        {"draw_text_color", 8}, {"draw_text_colour", 8}, {"draw_text_ext_color", 10}, {"draw_text_ext_colour", 10},
        {"draw_text_transformed_color", 11}, {"draw_text_transformed_colour", 11},
        {"draw_text_ext_transformed_color", 13}, {"draw_text_ext_transformed_colour", 13},
    };
    // Block 7 of the group: nineteen rows in a row.
    int first = -1;
    ASSERT_TRUE(Code_Function_Find("draw_set_font", &first));
    for (int k = 0; k < 19; ++k) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(rows[k].first, &id)) << rows[k].first;
        EXPECT_EQ(id, first + k);
        EXPECT_EQ(Code_Function_GetArgCount(id), rows[k].second) << rows[k].first;
    }
    EXPECT_EQ(Code_Function_Get(first + 11)->function, Code_Function_Get(first + 12)->function);
}

TEST_F(TextBuiltins, NumbersBecomeTextAndArgumentsRound) {
    char buffer[TEXT_VALUE_BUFFER];
    struct Case {
        double value;
        const char* text;
    };
    for (Case c : {Case{3, "3"}, Case{2.5, "2.50"}, Case{1.0 / 3, "0.33"}, Case{16777217, "16777216"},
                   Case{-7, "-7"}, Case{1e30, "1000000015047466219876688855040"}}) {
        ScriptValue v = Real(c.value);
        EXPECT_STREQ(GR_Text_ValueToText(v, buffer), c.text) << c.value;
    }
    ScriptValue s = Str("a#b");
    EXPECT_STREQ(GR_Text_ValueToText(s, buffer), "a#b");
    ScriptValue_Free(&s);

    Call("draw_set_halign", {1.4});
    EXPECT_EQ(GR_Text_GetHAlign(), 1);
    Call("draw_set_halign", {2.5});
    EXPECT_EQ(GR_Text_GetHAlign(), 2);
    Call("draw_set_valign", {7});
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
    F_DrawSetFont_Direct(-5);
    EXPECT_EQ(GR_Text_GetFont(), -1);

    // The built-in font: line height 15, '3' 7 wide, '.' 4.
    EXPECT_EQ(Call("string_height_ext", {"a#b", 20, -1}), 15 + 20);
    EXPECT_EQ(Call("string_width_ext", {"$!", 500, -1}), 11);
    EXPECT_EQ(Call("string_width", {3}), 7);
    EXPECT_EQ(Call("string_width", {2.5}), 7 + 4 + 7 + 7);
    EXPECT_EQ(Call("string_height", {"x"}), 15);

    Call("draw_set_halign", {0});
    DebugOverlay_FrameStart();
    Call("draw_text", {10, 20, 2.5});
    EXPECT_EQ(Drawn().size(), 24u);  // "2.50"
    // The frame's "Total" bar, still open, and the draw's own timing bar, closed.
    ASSERT_EQ(DebugOverlay_TimingCount(), 2);
    EXPECT_STREQ(DebugOverlay_TimingBar(0)->name, "Total");
    EXPECT_EQ(DebugOverlay_TimingBar(0)->end, -1);
    EXPECT_STREQ(DebugOverlay_TimingBar(1)->name, "Text");
    EXPECT_EQ(DebugOverlay_TimingBar(1)->colour, 0xFFFF00u);
    EXPECT_GE(DebugOverlay_TimingBar(1)->end, DebugOverlay_TimingBar(1)->start);
    Call("draw_text_ext_transformed_colour", {10, 20, "ab", -1, -1, 1, 1, 30, 255, 255, 255, 255, 1});
    EXPECT_EQ(Drawn().size(), 12u);  // one general draw a glyph
}


// ---------------------------------------------------------------------------
// The font members of the resource group

class FontResourceBuiltins : public Fonts {
protected:
    void SetUp() override {
        Fonts::SetUp();
        Dialog_SetUnattended(true);
        Code_Error_Reset();
        m_dialogs = Option_ErrorDialogs;
        Option_ErrorDialogs = false;
        m_console = g_MessageConsole;
        g_MessageConsole = &messages;
        Code_Function_Free();
        InitResourceFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        g_MessageConsole = m_console;
        Option_ErrorDialogs = m_dialogs;
        Code_Error_Reset();
        Fonts::TearDown();
    }
    static std::string Call(const char* name, const std::vector<BuiltinArg>& args) {
        return CallBuiltinShown(name, args);
    }

    CaptureConsole messages;

private:
    tagIConsole* m_console = nullptr;
    bool m_dialogs = true;
};

TEST_F(FontResourceBuiltins, RegisteredAfterTheSoundsInTheirOrderWithTheirCounts) {
    const std::pair<const char*, int> rows[] = {
        {"font_exists", 1},         {"font_get_name", 1},      {"font_name", 1},
        {"font_get_fontname", 1},   {"font_get_size", 1},      {"font_get_bold", 1},
        {"font_get_italic", 1},     {"font_get_first", 1},     {"font_get_last", 1},
        {"font_add", 6},            {"font_add_sprite", 4},    {"font_add_sprite_ext", 4},
        {"font_replace", 7},        {"font_replace_sprite", 5}, {"font_replace_sprite_ext", 5},
        {"font_delete", 1},
    };
    int first = -1, sound = -1;
    ASSERT_TRUE(Code_Function_Find("font_exists", &first));
    ASSERT_TRUE(Code_Function_Find("sound_delete", &sound));
    EXPECT_EQ(first, sound + 1);
    for (int k = 0; k < int(std::size(rows)); ++k) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(rows[k].first, &id)) << rows[k].first;
        EXPECT_EQ(id, first + k) << rows[k].first;
        EXPECT_EQ(Code_Function_GetArgCount(id), rows[k].second) << rows[k].first;
    }
}

TEST_F(FontResourceBuiltins, FileFontsAreAddedQueriedReplacedAndDeleted) {
    SaveFile(DejaVuSans, "sans.ttf");
    SaveFile(DejaVuSansMono, "mono.ttf");
    EXPECT_EQ(Call("font_add", {"sans.ttf", 14, 0.5, 0.49, 40, 90}), "0");
    EXPECT_EQ(Call("font_exists", {0}), "1");
    EXPECT_EQ(Call("font_get_fontname", {0}), "\"sans.ttf\"");
    EXPECT_EQ(Call("font_get_size", {0}), "14");
    EXPECT_EQ(Call("font_get_bold", {0}), "1");  // a half is bold
    EXPECT_EQ(Call("font_get_italic", {0}), "0");
    EXPECT_EQ(Call("font_get_first", {0}), "40");
    EXPECT_EQ(Call("font_get_last", {0}), "90");

    EXPECT_EQ(Call("font_replace", {0, "mono.ttf", 20, 0, 1, 32, 127}), "1");
    EXPECT_EQ(Call("font_get_fontname", {0}), "\"mono.ttf\"");
    EXPECT_EQ(Call("font_get_size", {0}), "20");
    EXPECT_EQ(Call("font_get_italic", {0}), "1");
    EXPECT_EQ(Call("font_get_last", {0}), "127");

    EXPECT_EQ(Call("font_delete", {0}), "1");
    EXPECT_EQ(Call("font_exists", {0}), "0");
    EXPECT_EQ(Call("font_get_name", {0}), "\"<undefined>\"");
    EXPECT_EQ(messages.Take(), "");
}

TEST_F(FontResourceBuiltins, SpriteFontsTakeTheirCharactersAndReplaceInPlace) {
    const int four = MakeSprite(4, 8, 10);
    const int three = MakeSprite(3, 6, 10);
    // The highest character a font draws.
    auto top = [](int font) { const CFontVN* f = Font_Get(font); return f->glyphs[f->glyphCount - 1]->code; };
    EXPECT_EQ(Call("font_add_sprite_ext", {four, "abc ", 0, 2}), "0");
    EXPECT_EQ(Call("font_add_sprite", {three, 65, 1, 1}), "1");
    EXPECT_EQ(Font_Get(0)->glyphCount, 4);
    EXPECT_EQ(top(0), 'c');
    EXPECT_EQ(Font_Get(1)->glyphCount, 4);  // A, B, C and a space
    EXPECT_EQ(Call("font_get_first", {1}), "32");
    EXPECT_EQ(top(1), 'C');

    EXPECT_EQ(Call("font_replace_sprite_ext", {1, four, "wxyz", 0, 0}), "1");
    EXPECT_EQ(top(1), 'z');
    EXPECT_EQ(Call("font_replace_sprite", {0, three, 100, 1, 0}), "1");
    EXPECT_EQ(top(0), 'f');
    EXPECT_EQ(Font_Count(), 2);
    EXPECT_EQ(Call("font_get_fontname", {0}), "\"\"");
    EXPECT_EQ(messages.Take(), "");
}

TEST_F(FontResourceBuiltins, MissingFontsAndSpritesAreReported) {
    const int sprite = MakeSprite(2, 8, 10);
    Font_AddSpriteExt(sprite, "ab", false, 0);
    struct Case {
        const char* name;
        std::vector<BuiltinArg> args;
        const char* result;
        const char* message;
    } cases[] = {
        {"font_add_sprite", {9, 65, 0, 0}, "-1", "Trying to create font from non-existing sprite."},
        {"font_add_sprite_ext", {-1, "ab", 0, 0}, "-1", "Trying to create font from non-existing sprite."},
        {"font_replace", {5, "x.ttf", 12, 0, 0, 32, 127}, "0", "Trying to replace non-existing font."},
        // The font is checked first, whatever the sprite.
        {"font_replace_sprite", {5, 9, 65, 0, 0}, "0", "Trying to replace non-existing font."},
        {"font_replace_sprite_ext", {-2, 9, "ab", 0, 0}, "0", "Trying to replace non-existing font."},
        {"font_replace_sprite", {0, 9, 65, 0, 0}, "0", "Trying to replace font from non-existing sprite."},
        {"font_replace_sprite_ext", {0, 9, "ab", 0, 0}, "0", "Trying to replace font from non-existing sprite."},
        {"font_delete", {3}, "0", "Trying to delete non-existing font."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
        EXPECT_NE(messages.Take().find(c.message), std::string::npos) << c.name;
    }
    EXPECT_EQ(Font_Count(), 1);  // nothing added by a refused call
    EXPECT_EQ(Font_Get(0)->glyphCount, 3);  // a, b and a space: untouched

    const char* queries[] = {"font_get_size", "font_get_bold", "font_get_italic", "font_get_first", "font_get_last"};
    for (const char* q : queries) EXPECT_EQ(Call(q, {7}), "-1") << q;
    EXPECT_EQ(Call("font_get_fontname", {7}), "\"\"");
    EXPECT_EQ(Call("font_exists", {7}), "0");
    EXPECT_EQ(messages.Take(), "");
}


// The high-score table in ten rows between y1 and y2: names from x1, scores
// ending at x2, empty entries as a lone 0.
class HighscoreDrawing : public Fonts {
protected:
    void SetUp() override {
        Fonts::SetUp();
        Code_Function_Free();
        InitHighscoreFunctions();
        const int sprite = MakeSprite(12, 10, 12);
        GR_Text_SetFont(Font_AddSpriteExt(sprite, "ab0123456789", false, 0));
        Score_Clear();
    }
    void TearDown() override {
        Score_Clear();
        Code_Function_Free();
        Fonts::TearDown();
    }
};

TEST_F(HighscoreDrawing, NamesFromTheLeftAndScoresToTheRightInTenRows) {
    Score_Add("ab", 500);
    BuiltinResult r;
    CallBuiltinArgs(&r, "draw_highscore", {10.0, 20.0, 210.4, 120.0});
    const std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size() % 6, 0u);
    std::multiset<std::pair<float, float>> corners;
    for (size_t q = 0; q < v.size(); q += 6) {
        float x = v[q].x, y = v[q].y;
        for (size_t k = q; k < q + 6; ++k) x = std::min(x, v[k].x), y = std::min(y, v[k].y);
        corners.insert({x, y});
    }
    std::multiset<std::pair<float, float>> expected = {{10, 20}, {20, 20}, {180, 20}, {190, 20}, {200, 20}};
    for (int row = 1; row < 10; ++row) expected.insert({200.0f, float(20 + 10 * row)});
    EXPECT_EQ(corners, expected);
}

}  // namespace
