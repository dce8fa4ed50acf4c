// Textured quads on the OpenGL device (llvmpipe through SDL's offscreen
// driver), with the device made by the graphics start-up: texels land on their
// pixels, turned and tiled page entries cover what they should.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <vector>

#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "System/D3D9/GL/GLDevice.h"
#include "tests/GLFixture.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                   kBlack = 0xFF000000;

class TextureQuadsGL : public GLDeviceFixture {
protected:
    static constexpr int W = 160, H = 120;
    TextureQuadsGL() : GLDeviceFixture(W, H) {}

    void SetUp() override {
        GLDeviceFixture::SetUp();
        GR_Texture_FreeAll();
    }
    void TearDown() override {
        GR_Texture_FreeAll();
        GR_D3D_End();
        GLDeviceFixture::TearDown();
    }
    // The device as the graphics start-up makes it, a frame begun and cleared.
    void Start(uint32_t flags) {
        ASSERT_TRUE(GR_D3D_Init(window, W, H, flags));
        GLTest_PinDriver();
        ASSERT_TRUE(Start_Frame());
        Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    }
    static uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[size_t(y) * W + x]; }
};

TEST_F(TextureQuadsGL, EachTexelLandsOnItsPixelWithInterpolationOn) {
    Start(WINDOW_OPTION_INTERPOLATE);
    EXPECT_TRUE(GR_Texture_Exists(g_WhiteTexture));
    const uint32_t texels[4] = {kRed, kGreen, kBlue, kWhite};
    int t = GR_Texture_CreateFromData(2, 2, reinterpret_cast<const uint8_t*>(texels), sizeof texels);
    ASSERT_GE(t, 0);
    ASSERT_TRUE(GR_Texture_DrawExt(t, 0, 0, 10, 10, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    std::vector<uint32_t> px = Read();
    EXPECT_EQ(At(px, 10, 10), kRed);
    EXPECT_EQ(At(px, 11, 10), kGreen);
    EXPECT_EQ(At(px, 10, 11), kBlue);
    EXPECT_EQ(At(px, 11, 11), kWhite);
    EXPECT_EQ(At(px, 12, 10), kBlack);
    EXPECT_EQ(At(px, 9, 11), kBlack);
    End_Frame(false);
}

TEST_F(TextureQuadsGL, PageEntriesTurnedAndTiledCoverTheirPixels) {
    Start(0);
    // A 32 x 32 page: the left half red, the right half blue, a green 8 x 8 at (16, 16).
    std::vector<uint32_t> page(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            page[size_t(y) * 32 + x] = x >= 16 && x < 24 && y >= 16 && y < 24 ? kGreen : x < 16 ? kRed : kBlue;
    int t = GR_Texture_CreateFromData(32, 32, reinterpret_cast<const uint8_t*>(page.data()), 32 * 32 * 4);
    ASSERT_GE(t, 0);
    // The red/blue image: the page's top 16 rows; the green tile with a 1-pixel empty border.
    TexturePageEntry image = {0, 0, 32, 16, 0, 0, 32, 16, 32, 16, int16_t(t)};
    TexturePageEntry tile = {16, 16, 8, 8, 1, 1, 8, 8, 10, 10, int16_t(t)};

    // Tiled over the lower band of the view, 10-pixel cells from x = 3.
    GR_D3D_SetViewProjection(0, 0, W, H, 0);
    ASSERT_TRUE(GR_Texture_DrawTiled_TPE(&tile, 0, 0, 3, 80, 1, 1, true, false, 0, 0, W, H, 0xFFFFFF, 1.0f));
    // Upright at (8, 8); turned a quarter (counter-clockwise on screen) about its centre at (100, 40).
    ASSERT_TRUE(GR_Texture_DrawExt_TPE(&image, 0, 0, 8, 8, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    ASSERT_TRUE(GR_Texture_DrawExt_TPE(&image, 16, 8, 100, 40, 1, 1, 3.14159265f / 2, 0xFFFFFF, 1.0f));
    // A few more at other angles, for the eye.
    for (int i = 0; i < 6; ++i)
        GR_Texture_DrawExt_TPE(&image, 16, 8, 20.0f + 24 * i, 66, 0.5f, 0.5f, 0.5f * i, 0xFFFFFF, 1.0f);
    std::vector<uint32_t> px = Read();
    std::string saved = GLTest_SaveFrame("texture_quads_turned_and_tiled", px, W, H, 4);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());

    // Upright: red at (8..23, 8..23), blue from x 24 to 39.
    EXPECT_EQ(At(px, 8, 8), kRed);
    EXPECT_EQ(At(px, 23, 23), kRed);
    EXPECT_EQ(At(px, 24, 8), kBlue);
    EXPECT_EQ(At(px, 39, 23), kBlue);
    EXPECT_EQ(At(px, 40, 8), kBlack);
    // Turned a quarter: the image's left (red) half is now below the centre, the right (blue) half above.
    EXPECT_EQ(At(px, 100, 50), kRed);
    EXPECT_EQ(At(px, 100, 30), kBlue);
    EXPECT_EQ(At(px, 90, 40), kBlack);  // 16 wide across x only: 8 either side
    EXPECT_EQ(At(px, 95, 40 - 10), kBlue);
    // Tiles: cells start at 3 - 10 = -7; green from cell x + 1 for 8 pixels, one row only.
    for (int cell = -7; cell < W; cell += 10) {
        if (cell + 1 >= 0 && cell + 1 < W) {
            EXPECT_EQ(At(px, cell + 1, 81), kGreen) << cell;
        }
        if (cell + 8 >= 0 && cell + 8 < W) {
            EXPECT_EQ(At(px, cell + 8, 88), kGreen) << cell;
        }
        if (cell + 9 >= 0 && cell + 9 < W) {
            EXPECT_EQ(At(px, cell + 9, 84), kBlack) << cell;
        }
    }
    EXPECT_EQ(At(px, 50, 95), kBlack);
    End_Frame(false);
}

}  // namespace
