// Surfaces on llvmpipe: what is drawn into them lands on their pixels, and
// they draw where they are put.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "tests/GLFixture.h"

namespace {

// Checks surfaces by their pixels on a 64 x 64 GL device. Each test binds a surface, draws into
// it, resets the target and only then reads back, from the frame, through a bitmap or into a
// buffer. Drawing colours have red in the low byte while pixels come back as ARGB, so 0xFF0000FF
// is read as 0xFFFF0000.
class SurfaceGL : public GLDeviceFixture {
protected:
    SurfaceGL() : GLDeviceFixture(64, 64) {}
    void TearDown() override {
        // The stack is unwound first, as a test that stopped early may have left a surface bound.
        Surface_UnwindStack();
        Surface_FreeAll();
        GR_Texture_FreeAll();
        GLDeviceFixture::TearDown();
    }
};

TEST_F(SurfaceGL, ASurfaceClearedRedDrawsWhereItIsPut) {
    Start();
    int s = Surface_Create(32, 32, -1);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(Surface_SetTarget(s));
    GR_Draw_Clear(0xFF0000FF);  // opaque red
    ASSERT_TRUE(Surface_ResetTarget());
    Surface_Draw(s, 8, 8);
    std::vector<uint32_t> px = Read();
    std::string saved = GLTest_SaveFrame("surface_drawn", px, W, H, 8);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());
    auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };
    // 32 pixels from 8 on cover 8 .. 39. The loop walks the top, left and right edges; 40 and 7
    // lie just outside and stay black.
    for (int i = 8; i <= 39; ++i) {
        EXPECT_EQ(at(i, 8), 0xFFFF0000u) << i;
        EXPECT_EQ(at(8, i), 0xFFFF0000u) << i;
        EXPECT_EQ(at(39, i), 0xFFFF0000u) << i;
    }
    EXPECT_EQ(at(40, 8), 0xFF000000u);
    EXPECT_EQ(at(8, 40), 0xFF000000u);
    EXPECT_EQ(at(7, 7), 0xFF000000u);
    Graphics::EndScene();
}

TEST_F(SurfaceGL, HalfAlphaOverAClearSurfaceBlendsItsAlphaToo) {
    Start();
    int s = Surface_Create(16, 16, -1);
    ASSERT_TRUE(Surface_SetTarget(s));
    GR_Draw_ClearAlpha(0x000000, 0.0f);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_SetAlpha(0.5f);
    GR_Draw_Rectangle(2, 2, 11, 11, false);
    // The drawing alpha is shared state, so it goes back to opaque.
    GR_Draw_SetAlpha(1.0f);
    ASSERT_TRUE(Surface_ResetTarget());
    TBitmap* bitmap = Surface_ToBitmap(s, 0, 0, 16, 16);
    ASSERT_NE(bitmap, nullptr);
    CBitmap32 pixels(bitmap, false, false, true);
    // The bitmap is no longer needed: the pixels below are read from the CBitmap32.
    delete bitmap;
    ASSERT_TRUE(pixels.IsValid());
    std::vector<uint32_t> px(pixels.GetPixelBlock(), pixels.GetPixelBlock() + 256);
    GLTest_SaveFrame("surface_half_alpha", px, 16, 16, 8);
    // White at half alpha over nothing gives 255 * 0.5, or 0x7F, for each colour. Alpha is
    // multiplied by itself in the blend, 0.5 * 0.5 = 0.25, which gives 0x3F.
    EXPECT_TRUE(ColourNear(px[5 * 16 + 5], 0x3F7F7F7F)) << std::hex << px[5 * 16 + 5];
    EXPECT_EQ(px[0], 0x00000000u);
    // The rectangle ends at 11, so 12 is still clear.
    EXPECT_EQ(px[12 * 16 + 12], 0x00000000u);
    Graphics::EndScene();
}

TEST_F(SurfaceGL, BufferGetsTheRowsOnlyWhenTheyFitGapsCounted) {
    Start();
    Surface_Init();
    int s = Surface_Create(4, 2, -1);
    ASSERT_TRUE(Surface_SetTarget(s));
    GR_Draw_Clear(0xFF0000FF);
    ASSERT_TRUE(Surface_ResetTarget());
    // Two rows of 16 bytes, 4 bytes apart, from offset 2: bytes 2 .. 37.
    Buffer_Standard tight(37, eBuffer_Fixed, 1);
    // The copy needs 2 + 16 + 4 + 16 = 38 bytes. With 37 it is refused as a whole, not cut short.
    tight.GetSurface(s, 0, 2, 4);
    for (int i = 0; i < 37; ++i) ASSERT_EQ(tight.m_pData[i], 0) << i;  // pixels alone would fit: 2 + 32
    Buffer_Standard room(38, eBuffer_Fixed, 1);
    std::memset(room.m_pData, 0xAB, 38);
    room.GetSurface(s, 0, 2, 4);
    uint32_t first, gap, last;
    std::memcpy(&first, room.m_pData + 2, 4);
    // Row 0 fills bytes 2 .. 17, the gap is 18 .. 21 and row 1 fills 22 .. 37. The 0xAB fill shows
    // that the gap is skipped, not zeroed.
    std::memcpy(&gap, room.m_pData + 18, 4);
    std::memcpy(&last, room.m_pData + 34, 4);
    EXPECT_EQ(first, 0xFFFF0000u);
    EXPECT_EQ(gap, 0xABABABABu);
    EXPECT_EQ(last, 0xFFFF0000u);
    EXPECT_EQ(room.m_pData[0], 0xAB);
    // Negative offsets and gaps that run rows before the start copy nothing.
    std::memset(room.m_pData, 0, 38);
    room.GetSurface(s, 0, -1, 4);
    // Each row would start 16 - 40 = -24 bytes after the one before, which puts row 1 ahead of the
    // buffer.
    room.GetSurface(s, 0, 0, -40);
    room.GetSurface(s + 100, 0, 0, 0);
    for (int i = 0; i < 38; ++i) ASSERT_EQ(room.m_pData[i], 0) << i;
    Graphics::EndScene();
}

}  // namespace
