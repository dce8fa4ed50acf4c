// Colour conversions and pixel read-backs (recording device).
#include <gtest/gtest.h>

#include <vector>

#include "Files/Graphics/Graphics_Functions.h"
#include "Platform/MemoryManager.h"
#include "tests/GraphicsFixture.h"

namespace {

// Engine colours keep red in the low byte, green in the second and blue in the third, so 0xFF0000
// is blue here. The device's ARGB words hold blue in the low byte instead.
constexpr uint32_t c_red = 0x0000FF, c_lime = 0x00FF00, c_blue = 0xFF0000;

TEST(GraphicsColour, ConversionsOfTheEngineColours) {
    EXPECT_EQ(Colour_ToARGB(c_red, 128), 0x80FF0000u);
    // Red and blue change places and the alpha goes on top: red 0x99, green 0x66, blue 0x33 become
    // 0xFF996633.
    EXPECT_EQ(Colour_ToARGB(0x336699, 255), 0xFF996633u);
    // The top byte alone is replaced; no channels are exchanged here.
    EXPECT_EQ(Colour_SetAlpha(0x12345678, 0x9A), 0x9A345678u);
    struct Alpha {
        float in;
        uint8_t out;
    };
    // The result is cut, not rounded: 0.5 * 255 = 127.5 gives 127. Input outside 0 to 1 is clamped
    // to 0 or 255.
    for (Alpha a : {Alpha{0.5f, 127}, Alpha{1.5f, 255}, Alpha{-0.1f, 0}, Alpha{1.0f, 255}, Alpha{0.0f, 0}})
        EXPECT_EQ(Colour_AlphaToByte(a.in), a.out) << a.in;
    // Halves round to even.
    EXPECT_EQ(Colour_Merge(0x000000, 0x000001, 0.5f), 0x000000u);
    // 1.5 goes up to 2 while the 0.5 above goes down to 0, which rules out both truncation and
    // rounding halves up.
    EXPECT_EQ(Colour_Lerp(0x000000, 0x000003, 0.5f), 0x000002u);
    // Each channel is blended by itself: red 255 * 0.75 = 191.25 gives 0xBF, blue 255 * 0.25 =
    // 63.75 gives 0x40.
    EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 0.25f), 0x4000BFu);
}

TEST(GraphicsColour, HueSaturationValue) {
    struct Case {
        uint32_t colour;
        uint8_t h, s, v;
    };
    // The hue circle is scaled to 0..255, so 120 degrees is 85 and 240 is 170. Greys have no hue
    // and report 0 for it and for saturation.
    const Case cases[] = {{c_red, 0, 255, 255},  {c_lime, 85, 255, 255}, {c_blue, 170, 255, 255},
                          {0x808080, 0, 0, 128}, {0x000000, 0, 0, 0},    {0xFF00FF, 213, 255, 255}};
    for (const Case& c : cases) {
        ColourBytes hsv = Colour_GetHSV(c.colour);
        EXPECT_EQ(hsv.b[0], c.h) << std::hex << c.colour;
        EXPECT_EQ(hsv.b[1], c.s) << std::hex << c.colour;
        EXPECT_EQ(hsv.b[2], c.v) << std::hex << c.colour;
        // And back: the pure colours survive the round trip.
        if (c.colour != 0xFF00FF) {
            // Magenta is left out because its hue of 300 degrees falls between two bytes (212.5)
            // and is stored as 213, about 300.7 degrees.
            EXPECT_EQ(Colour_MakeHSV(hsv), c.colour) << std::hex << c.colour;
        }
    }
    ColourBytes grey;
    Colour_SetHSV(&grey, 0, 0, 128);
    EXPECT_EQ(Colour_MakeHSV(grey), 0x808080u);
    ColourBytes top;
    Colour_SetHSV(&top, 255, 255, 255);  // 360 degrees counts as 0: red
    EXPECT_EQ(Colour_MakeHSV(top), c_red);
}

class GraphicsReadBack : public GraphicsRecordFixture {};

TEST_F(GraphicsReadBack, ANegativeStartMovesTheRectangleWithoutShorteningIt) {
    Start(64, 64);
    Frame();
    // Each pixel of the target gets its own colour.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            D3DRECT r = {x, y, x + 1, y + 1};
            // The colour encodes the position, x in the low byte and y in the second, so a read
            // from the wrong place shows where it came from.
            Graphics::g_pDevice->Clear(1, &r, D3DCLEAR_TARGET, 0xFF000000u | uint32_t(y) << 8 | uint32_t(x), 1.0f, 0);
        }
    // Both are in and out: the wanted size goes in and the size really read comes back, so they
    // are set again before each later call.
    int w = 10, h = 10;
    // The start of -5 moves to 0 and the size stays 10 by 10, not the 5 by 5 that clipping would
    // leave.
    uint32_t* px = Graphics::ReadBackBuffer(64, 64, -5, -5, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(px[y * 10 + x], 0xFF000000u | uint32_t(y) << 8 | uint32_t(x)) << x << "," << y;
    MemMgr_Free(px);
    // Cut at the far edges; nothing left gives null.
    w = h = 10;
    px = Graphics::ReadBackBuffer(64, 64, 60, 62, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // Rows are packed at the returned width of 4, so index 5 is column 1 of row 1: x = 61 (0x3D),
    // y = 63 (0x3F).
    EXPECT_EQ(px[4 + 1], 0xFF003F3Du);
    MemMgr_Free(px);
    w = h = 10;
    EXPECT_EQ(Graphics::ReadBackBuffer(64, 64, 64, 0, &w, &h), nullptr);
}

TEST_F(GraphicsReadBack, TexturePixelsAndSixteenBitTexelsWidened) {
    Start(64, 64);
    Frame();
    const uint32_t pixels[4] = {1, 2, 3, 4};
    Texture* t = Graphics::CreateTextureFromRGBA(pixels, 2, 2, nullptr);
    // Unlike the back buffer read, the asked size is kept. Rows "1 2" and "3 4" read from x = 1
    // give 2 and 4, each followed by two zeros for the columns outside.
    uint32_t* px = Graphics::ReadTexturePixels(t, 1, 0, 3, 2);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(px, px + 6), (std::vector<uint32_t>{2, 0, 0, 4, 0, 0}));
    MemMgr_Free(px);
    // A start at the width leaves nothing to read, and a zero width is refused too; both give
    // null, not an empty buffer.
    EXPECT_EQ(Graphics::ReadTexturePixels(t, 2, 0, 1, 1), nullptr);
    EXPECT_EQ(Graphics::ReadTexturePixels(t, 0, 0, 0, 1), nullptr);

    Texture* nibbles = Graphics::CreateTexture(1, 1, 0, 0, TEXTURE_KIND_ARGB4444);
    const uint16_t texel = 0x8F21;
    nibbles->Upload(0, 1, 1, &texel);
    px = Graphics::GetTexturePixels(nibbles, 0, 0, 1, 1);
    ASSERT_NE(px, nullptr);
    // Each 4-bit channel is repeated to fill a byte: 8, F, 2, 1 become 88, FF, 22, 11.
    EXPECT_EQ(px[0], 0x88FF2211u);
    MemMgr_Free(px);

    // A render target is read through a lockable copy.
    Texture* target = Graphics::CreateTexture(4, 4, 0, 1, TEXTURE_KIND_ARGB);
    // The push keeps the current targets and the pop brings them back, so the clear between them
    // lands in this texture and not on the back buffer.
    ASSERT_TRUE(Graphics::PushRenderTargets());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, target));
    Graphics::g_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
    Graphics::PopRenderTargets();
    Graphics::SetTexture(0, target);  // resolved into the texture
    px = Graphics::ReadTexturePixels(target, 0, 0, 2, 2);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[3], 0xFF123456u);
    MemMgr_Free(px);
}

}  // namespace
