// Text and sprites on the OpenGL device (llvmpipe through SDL's offscreen
// driver): FreeType coverage lands on its pixels, a line with more distinct
// glyphs than the cache has cells still shows each glyph, sprite columns
// stretch, and a frame of text is written out to be looked at.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <vector>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "System/D3D9/GL/GLDevice.h"
#include "tests/FontFixture.h"
#include "tests/GLTestSupport.h"

namespace {

// Fixture that gives each test a window, a device and an already open, black frame. Tests draw,
// then call Read for the pixels; a test that needs a second frame ends the first and calls Begin
// itself.
class TextGL : public FileSandbox {
protected:
    static constexpr int W = 320, H = 240;

    void SetUp() override {
        FileSandbox::SetUp();
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        // An ASSERT inside a helper leaves only that helper, so the wrapper is needed to stop
        // SetUp when no window could be opened.
        ASSERT_NO_FATAL_FAILURE(GLTest_OpenWindow("text", W, H, &window));
        GR_Texture_FreeAll();
        ASSERT_TRUE(GR_D3D_Init(window, W, H, 0));
        GLTest_PinDriver();
        Font_ResetForTest(W, H);
        mkdir(data_.c_str(), 0700);
        mkdir(saveArea_.c_str(), 0700);
        WriteBytes(saveArea_ + "f.ttf", ReadBytes(DejaVuSans));
        Begin();
    }
    // GoogleTest calls this even when SetUp failed half-way, hence the check on window. Fonts,
    // sprites and textures are released while the device still exists, then the device, and the
    // window last.
    void TearDown() override {
        GraphicsFlush();
        End_Frame(false);
        Font_Free();
        GR_Text_Free();
        Sprite_Init();
        g_CurrentDrawRect = {0, 0, 0, 0};
        GR_Texture_FreeAll();
        GR_D3D_End();
        Graphics_TestRelease();
        if (window) SDL_DestroyWindow(window);
        GLTest_PinDriver();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        g_TraceConsole = m_savedTrace;
        FileSandbox::TearDown();
    }
    void Begin() {
        ASSERT_TRUE(Start_Frame());
        GR_D3D_SetViewPort(0, 0, W, H);
        // The view matches the window size, so one drawing unit is one pixel and tests can look up
        // results at the coordinates they drew to.
        GR_D3D_SetViewProjection(0, 0, W, H, 0);
        Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    }
    // Pending draws are flushed first, or they would be missing from the copy. The filler value
    // makes pixels that GetPixels left unwritten stand out. Pixel (x, y) is at index y * W + x.
    std::vector<uint32_t> Read() {
        GraphicsFlush();
        std::vector<uint32_t> px(W * H, 0xDEADBEEF);
        EXPECT_EQ(Graphics::g_pDevice->GetPixels(nullptr, nullptr, px.data(), W), D3D_OK);
        return px;
    }
    // Red sits in bits 16 to 23. For white text on black it equals the glyph's coverage, from 0 to
    // 255.
    static int Red(const std::vector<uint32_t>& px, int x, int y) { return int((px[size_t(y) * W + x] >> 16) & 0xFF); }

    SDL_Window* window = nullptr;
    CaptureConsole trace;

private:
    tagIConsole* m_savedTrace = nullptr;
};

TEST_F(TextGL, FreeTypeCoverageLandsOnItsPixels) {
    GR_Text_SetFont(Font_Add("f.ttf", 16, false, false, 32, 128));
    GR_Text_Draw(0, 0, "H", -1, -1);
    std::vector<uint32_t> px = Read();

    // What FreeType renders for the same glyph, placed at (1, 3).
    FT_Library library;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, DejaVuSans, 0, &face), 0);
    // FreeType takes sizes in 64ths of a point, and a resolution of 0 means 72 dpi, so 16 * 64
    // comes out as 16 pixels.
    ASSERT_EQ(FT_Set_Char_Size(face, 0, 16 * 64, 0, 0), 0);
    ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    // Everything outside the glyph is expected to be 0, so the 30 x 30 comparison also catches a
    // shifted glyph or stray pixels around it.
    std::vector<int> expected(size_t(W) * H, 0);
    for (int r = 0; r < int(b.rows); ++r)
        for (int c = 0; c < int(b.width); ++c) expected[size_t(3 + r) * W + size_t(1 + c)] = b.buffer[r * b.pitch + c];
    int lit = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            EXPECT_NEAR(Red(px, x, y), expected[size_t(y) * W + x], 1) << x << ", " << y;
            lit += Red(px, x, y) > 0;
        }
    // Two blank pictures would agree as well; this makes sure that a glyph was really drawn.
    EXPECT_GT(lit, 20);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST_F(TextGL, MoreDistinctGlyphsInALineThanCellsStillShowEachGlyph) {
    int font = Font_Add("f.ttf", 120, false, false, 32, 128);
    // The line below has eight different letters, so with fewer than eight cells at least one cell
    // must be reused while the line is being drawn.
    ASSERT_LT(Font_Get(font)->cache.cellCount, 8);
    GR_Text_SetFont(font);
    GR_Text_Draw(10, 10, "I", -1, -1);
    std::vector<uint32_t> alone = Read();
    End_Frame(false);
    Begin();
    GR_Text_Draw(10, 10, "IWMQBRSX", -1, -1);
    std::vector<uint32_t> line = Read();
    // Only the columns belonging to "I" are compared, since the other letters exist in the second
    // frame alone. "I" is drawn first, so its pixels would change if a later glyph took over its
    // cell before it reached the screen.
    const int advance = Font_Get(font)->GlyphAdvance('I');
    int differing = 0, lit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 10; x < 10 + advance; ++x) {
            differing += Red(alone, x, y) != Red(line, x, y);
            lit += Red(alone, x, y) > 128;
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(differing, 0);
}

TEST_F(TextGL, SpriteColumnsStretchWithTheScale) {
    // Four columns of distinct colours, 4 x 4.
    const uint32_t columns[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    std::vector<uint32_t> texels(16);
    // k % 4 picks the column, so all four rows are alike. The texture data is 4 x 4 texels of 4
    // bytes, the 64 passed below.
    for (int k = 0; k < 16; ++k) texels[size_t(k)] = columns[k % 4];
    int t = GR_Texture_CreateFromData(4, 4, reinterpret_cast<const uint8_t*>(texels.data()), 64);
    ASSERT_GE(t, 0);
    CSprite* s = Sprite_Get(Sprite_CreateEmpty());
    s->frameCount = 1;
    s->width = s->height = 4;
    // The entry table and its single entry are allocated through the memory manager because
    // ownsEntries, set below, makes them the sprite's own.
    s->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*)));
    s->entries[0] = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
    *s->entries[0] = {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(t)};
    s->ownsEntries = true;
    s->ownEntryCount = 1;
    s->ComputeCullRadius();
    SpriteDraw(s, 0, 10, 10, 2, 1, 0, 0xFFFFFF, 1);
    std::vector<uint32_t> px = Read();
    // At a horizontal scale of 2 from x = 10, column k covers pixels 10 + 2k and 11 + 2k. The last
    // column ends at 17, so pixel 18 must still be background.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(px[size_t(11) * W + 10 + 2 * k], columns[k]) << k;
        EXPECT_EQ(px[size_t(11) * W + 11 + 2 * k], columns[k]) << k;
    }
    EXPECT_EQ(px[size_t(11) * W + 18], 0xFF000000u);
}

TEST_F(TextGL, AFrameOfText) {
    GR_Text_Draw(4, 4, "The built-in font: 0123456789 (debug)#second line, !?$%&", -1, -1);
    GR_Text_SetFont(Font_Add("f.ttf", 16, false, false, 32, 128));
    GR_Draw_SetColour(0x40FFFF);  // yellow
    GR_Text_Draw(4, 40, "DejaVu Sans 16: Hello World", -1, -1);
    // Drawing colours hold red in the low byte, so 0x0000FF is red, whereas the pixels read back
    // have blue there. The first and fourth colours belong to the left side, the two in the middle
    // to the right.
    GR_Text_DrawColour(4, 62, "Gradient red to blue", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0f);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Text_SetHAlign(1);
    GR_Text_DrawTransformed(230, 170, "turned 30", -1, -1, 1, 1, 30);
    // The alignment stays set between draws, so it is put back before the wrapped text, which is
    // meant to start at x = 4.
    GR_Text_SetHAlign(0);
    GR_Text_Draw(4, 90, "Wrapped at 150 pixels: the quick brown fox jumps over the lazy dog", -1, 150);
    std::vector<uint32_t> px = Read();
    std::string saved = GLTest_SaveFrame("text_frame", px, W, H, 2);
    if (!saved.empty()) std::printf("frame written to %s\n", saved.c_str());
    int lit = 0;
    // The mask drops the alpha byte, which is 0xFF even in the cleared background and would make
    // every pixel count as lit.
    for (uint32_t p : px) lit += (p & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 2000);
    // The gradient's first glyph is red, its last blue.
    int firstRed = 0, lastBlue = 0;
    // These rows hold only the gradient line, drawn at y = 62; the wrapped text starts at 90. The
    // first ten columns cover its beginning, and 140 to 174 its end.
    for (int y = 62; y < 80; ++y) {
        for (int x = 4; x < 14; ++x) firstRed += ((px[size_t(y) * W + x] >> 16) & 0xFF) > 150;
        for (int x = 140; x < 175; ++x) lastBlue += (px[size_t(y) * W + x] & 0xFF) > 150;
    }
    EXPECT_GT(firstRed, 5);
    EXPECT_GT(lastBlue, 5);
}

}  // namespace
