// The 2-D primitives by the pixels they light on llvmpipe, and the pixel
// read-backs of the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "tests/GLFixture.h"

namespace {

class DrawGL : public GLDeviceFixture {
protected:
    DrawGL() : GLDeviceFixture(64, 64) {}
};

TEST_F(DrawGL, PrimitivesLightTheirPixels) {
    Start();
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Rectangle(0, 0, 9, 9, false);
    GR_Draw_SetColour(0x00FF00);
    GR_Draw_Rectangle(20, 2, 29, 11, true);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_Circle(48, 48, 10, false);
    GR_Draw_RectangleColour(2, 40, 21, 59, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false);
    GR_Draw_SetColour(0xFF0000);
    GR_Draw_LineWidth(34, 20, 60, 20, 3);
    std::vector<uint32_t> px = Read();
    std::string saved = GLTest_SaveFrame("primitives", px, W, H, 8);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());
    auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };

    // The filled rectangle (0,0)-(9,9): pixels 0..9 red, 10 black on both axes.
    for (int i = 0; i <= 9; ++i) {
        EXPECT_EQ(at(i, 0), 0xFFFF0000u) << i;
        EXPECT_EQ(at(0, i), 0xFFFF0000u) << i;
        EXPECT_EQ(at(9, i), 0xFFFF0000u) << i;
    }
    EXPECT_EQ(at(10, 0), 0xFF000000u);
    EXPECT_EQ(at(0, 10), 0xFF000000u);
    EXPECT_EQ(at(10, 10), 0xFF000000u);
    // The outline's four sides and its hollow inside (which corner pixels
    // the rasteriser lights is the device's business).
    EXPECT_EQ(at(25, 2), 0xFF00FF00u);
    EXPECT_EQ(at(25, 11), 0xFF00FF00u);
    EXPECT_EQ(at(20, 7), 0xFF00FF00u);
    EXPECT_EQ(at(29, 7), 0xFF00FF00u);
    EXPECT_EQ(at(25, 7), 0xFF000000u);
    EXPECT_EQ(at(48, 48), 0xFFFFFFFFu);
    EXPECT_EQ(at(48, 37), 0xFF000000u);
    EXPECT_EQ(at(45, 20), 0xFF0000FFu);
    // Four corner colours blend across the box.
    EXPECT_TRUE(ColourNear(at(2, 40), 0xFFFF0000, 24));
    EXPECT_TRUE(ColourNear(at(21, 40), 0xFF00FF00, 24));
    EXPECT_TRUE(ColourNear(at(21, 59), 0xFF0000FF, 24));
    EXPECT_TRUE(ColourNear(at(2, 59), 0xFFFFFFFF, 24));
    EXPECT_TRUE(ColourNear(at(11, 49), 0xFF800080, 24));  // the fan's diagonal, red to blue
    Graphics::EndScene();
}

TEST_F(DrawGL, ScreenPixelsComeBackAsEngineColours) {
    Start();
    GR_Draw_SetColour(0x00FF00);
    GR_Draw_Rectangle(4, 4, 5, 5, false);
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Point(6, 6);
    EXPECT_EQ(GR_Screen_GetPixel(4, 4), 0xFF00FF00u);
    EXPECT_EQ(GR_Screen_GetPixel(7, 7), 0xFF0000FFu);  // the point's offset of one pixel
    EXPECT_EQ(GR_Screen_GetPixel(0, 0), 0xFF000000u);

    DrawRectangle saved = g_CurrentDrawRect;
    g_CurrentDrawRect = {0, 0, 8, 8};
    // Cut to the 8 x 8 drawing area from (-3, 4): starts at (0, 4), 8 x 4.
    TBitmap* grab = GR_Screen_GrabRegion(-3, 4, 100, 100);
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->GetWidth(), 8);
    EXPECT_EQ(grab->GetHeight(), 4);
    CBitmap32 pixels(grab, false, false, true);
    ASSERT_TRUE(pixels.IsValid());
    EXPECT_EQ(pixels.GetPixelBlock()[4], 0xFF00FF00u);
    EXPECT_EQ(pixels.GetPixelBlock()[3 * 8 + 7], 0xFFFF0000u);
    EXPECT_EQ(pixels.GetPixelBlock()[0], 0xFF000000u);
    delete grab;
    EXPECT_EQ(GR_Screen_GrabRegion(8, 0, 4, 4), nullptr);
    EXPECT_EQ(GR_Screen_GrabRegion(0, 0, 0, 4), nullptr);
    g_CurrentDrawRect = saved;
    Graphics::EndScene();
}

}  // namespace
