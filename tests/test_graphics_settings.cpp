// The graphics start-up on the recording device: the settings it leaves in the
// render-state cache, the default view projections in 2-D and 3-D, the 3-D
// switches a reset puts back, the fog range and the frame end without present.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"
#include "tests/GraphicsFixture.h"

namespace {

// Checks the graphics start-up by what it leaves behind on the recording device. Each test calls
// Init, which makes the device and finds its recorder, and then reads the results from the
// render-state cache, from the matrices held by Graphics or from the recorder's log and counts.
// The depth and the 3-D settings are globals that outlive a test, so SetUp and TearDown both put
// them back.
class GraphicsSettings : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        // SDL counts the starts of a subsystem, so this call is paired with the SDL_QuitSubSystem
        // at the end of TearDown.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        GR_3D_Reset();
        GR_Depth = 0.0f;
    }
    void TearDown() override {
        // Two of the tests have already ended the device themselves, so for them this is a second
        // call.
        GR_D3D_End();
        GR_Texture_FreeAll();
        GR_3D_Reset();
        GR_Depth = 0.0f;
        GraphicsRecordFixture::TearDown();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Kept out of SetUp because the fog tests must change the adapter's caps before the device is
    // made.
    void Init() {
        ASSERT_TRUE(GR_D3D_Init(nullptr, 640, 480, WINDOW_OPTION_VSYNC));
        rec = Record_Device(Graphics::g_pDevice);
        ASSERT_NE(rec, nullptr);
    }
    // The cache keeps a float as its 32-bit pattern. Copying the bytes reads it back without a
    // conversion: 0x3F800000 gives 1.0, not 1065353216.
    static float Bits(uint32_t word) {
        float f;
        std::memcpy(&f, &word, 4);
        return f;
    }
    // A room point through view and projection to clip space (x, y).
    static void ToClip(float x, float y, float* cx, float* cy) {
        D3DMATRIX view, projection, both;
        Graphics::GetMatrix(Graphics::MATRIX_VIEW, &view);
        Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &projection);
        // Points are row vectors, so view comes first and the translation sits in row 3. The point
        // has z = 0, which is why row 2 plays no part.
        Matrix_Multiply(&both, view, projection);
        // With an orthographic projection w is 1 and the division changes nothing; with
        // perspective it does the foreshortening.
        float w = x * both.m[0][3] + y * both.m[1][3] + both.m[3][3];
        *cx = (x * both.m[0][0] + y * both.m[1][0] + both.m[3][0]) / w;
        *cy = (x * both.m[0][1] + y * both.m[1][1] + both.m[3][1]) / w;
    }
};

TEST_F(GraphicsSettings, StartUpLeavesTheDrawingSettingsAndAWhiteTexture) {
    Init();
    int id = Buffer_Create(256, eBuffer_Fixed, 1);
    IBuffer* buffer = Buffer_Get(id);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(GR_RenderState_Write(buffer), 32);
    uint32_t words[33] = {};
    // Copying to index 1 makes words[n] the value of state n, the same numbers that GetRenderState
    // takes. The 32 values fill 128 of the buffer's 256 bytes.
    std::memcpy(words + 1, buffer->GetData(), 32 * 4);
    EXPECT_EQ(words[6], 5u);
    EXPECT_EQ(words[7], 6u);
    EXPECT_EQ(words[12], 1u);
    // The bit pattern of 1.0f, in the slot where the fog test later finds its far distance.
    EXPECT_EQ(words[18], 0x3F800000u);
    EXPECT_EQ(words[24], 15u);
    EXPECT_EQ(words[1], 0u);  // no depth test in 2-D
    EXPECT_EQ(words[3], 2u);  // gouraud
    Buffer_FreeAll();
    // Start-up must have sent its settings on: a dirty cache here would mean that some are still
    // waiting.
    EXPECT_FALSE(g_RenderStates.Dirty());
    // The 1 x 1 white texture, made once.
    ASSERT_TRUE(GR_Texture_Exists(g_WhiteTexture));
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(g_WhiteTexture), 1.0f);
    uint32_t* px = Graphics::ReadTexturePixels(GR_Texture_GetDeviceTexture(g_WhiteTexture), 0, 0, 1, 1);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    // The pixels come in a block that the caller owns and returns to the memory manager.
    MemMgr_Free(px);
    GR_D3D_End();
    EXPECT_EQ(g_WhiteTexture, -1);
}

TEST_F(GraphicsSettings, DefaultViewProjectionIn2DAndWithPerspective) {
    Init();
    // The numbers below are for a projection without the half-pixel shift.
    Graphics::g_HalfPixelOffset = false;
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    D3DMATRIX view, projection;
    Graphics::GetMatrix(Graphics::MATRIX_VIEW, &view);
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &projection);
    // The view moves the middle of the 640 x 480 area to the origin: -640 / 2 and -480 / 2.
    EXPECT_FLOAT_EQ(view.m[3][0], -320.0f);
    EXPECT_FLOAT_EQ(view.m[3][1], -240.0f);
    EXPECT_FLOAT_EQ(view.m[3][2], 16000.0f);
    EXPECT_FLOAT_EQ(view.m[3][3], 1.0f);
    // Scales are 2 / 640 = 0.003125 and -2 / 480 = -0.0041667. The second is negative because room
    // y grows downwards and clip y upwards, so (0, 0) lands at (-1, 1).
    EXPECT_FLOAT_EQ(projection.m[0][0], 0.003125f);
    EXPECT_NEAR(projection.m[1][1], -0.0041667f, 1e-7);
    float cx, cy;
    ToClip(0, 0, &cx, &cy);
    EXPECT_NEAR(cx, -1.0f, 1e-6);
    EXPECT_NEAR(cy, 1.0f, 1e-6);
    ToClip(640, 480, &cx, &cy);
    EXPECT_NEAR(cx, 1.0f, 1e-6);
    EXPECT_NEAR(cy, -1.0f, 1e-6);
    EXPECT_TRUE(GR_3D_GetSettings().orthographic);

    GR_3D_SetMode(true);
    // SetViewProjection picks perspective or orthographic from the 3-D settings, so it has to run
    // again after each switch.
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    Graphics::GetMatrix(Graphics::MATRIX_VIEW, &view);
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &projection);
    // Eye (320, 240, -640) looking down +z: the eye maps to the origin.
    EXPECT_FLOAT_EQ(view.m[3][0], -320.0f);
    EXPECT_FLOAT_EQ(view.m[3][1], -240.0f);
    EXPECT_FLOAT_EQ(view.m[3][2], 640.0f);
    // The eye stands 640 away, the width of the view, so the scales are 2 * 640 / 640 = 2 and 2 *
    // 640 / 480 = 2.6667.
    EXPECT_FLOAT_EQ(projection.m[0][0], 2.0f);
    EXPECT_NEAR(projection.m[1][1], 2.6667f, 1e-4);
    EXPECT_FALSE(GR_3D_GetSettings().orthographic);
    // Without perspective 3-D mode keeps y up.
    GR_3D_SetPerspective(false);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &projection);
    // The same 2 / 480 as in 2-D, with the sign turned.
    EXPECT_NEAR(projection.m[1][1], 0.0041667f, 1e-7);
}

TEST_F(GraphicsSettings, ThreeDSwitchesAndDepth) {
    Init();
    GR_3D_SetDepth(20000);
    EXPECT_EQ(GR_Depth, 0.0f);  // not in 3-D mode
    GR_3D_SetHidden(true);
    EXPECT_EQ(g_RenderStates.GetRenderState(1), 0u);
    GR_3D_SetMode(true);
    // The hidden-surface switch was asked for while 3-D was off. It was remembered, and entering
    // 3-D mode applies it without a second call.
    EXPECT_EQ(g_RenderStates.GetRenderState(1), 1u);
    GR_3D_SetDepth(20000);
    // In 3-D mode the depth is held to -16000 .. 16000.
    EXPECT_EQ(GR_Depth, 16000.0f);
    GR_3D_SetDepth(-20000);
    EXPECT_EQ(GR_Depth, -16000.0f);
    GR_3D_SetCulling(true);
    GR_3D_SetShading(false);
    GR_3D_SetLighting(true);
    GR_3D_SetZWriteEnable(false);
    EXPECT_EQ(g_RenderStates.GetRenderState(8), 2u);
    // Shading off gives 1 where the start-up left 2.
    EXPECT_EQ(g_RenderStates.GetRenderState(3), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(21), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(4), 0u);
    GR_3D_SetMode(false);
    EXPECT_EQ(g_RenderStates.GetRenderState(1), 0u);  // off even with hidden surfaces asked for
    GR_3D_SetMode(true);
    // A reset puts the switches back as they were asked.
    g_RenderStates = RenderStateCache();
    // The cache was just replaced by a fresh one, so the values read below can only have been
    // written by the reset and are not left over from the calls above.
    ASSERT_TRUE(GR_D3D_Reset());
    EXPECT_EQ(g_RenderStates.GetRenderState(1), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(8), 2u);
    EXPECT_EQ(g_RenderStates.GetRenderState(3), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(21), 1u);
    // The reset also brings back a plain start-up setting, not just the 3-D switches.
    EXPECT_EQ(g_RenderStates.GetRenderState(12), 1u);
}

TEST_F(GraphicsSettings, FogTakesItsColourAndSixteenBitDistancesAndSurvivesAReset) {
    Record_Adapter().caps.RasterCaps |= D3DPRASTERCAPS_FOGTABLE;
    Init();
    GR_3D_SetMode(true);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);  // perspective: the cache takes the distances
    GR_3D_SetFog(true, 0x0000FF, 10, 40000);
    EXPECT_EQ(g_RenderStates.GetRenderState(13), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(16), 3u);
    // The colour is given with red in its low byte, so 0x0000FF is red. The cache holds it as ARGB
    // with full alpha.
    EXPECT_EQ(g_RenderStates.GetRenderState(15), 0xFFFF0000u);
    EXPECT_EQ(Bits(g_RenderStates.GetRenderState(17)), 10.0f);
    // 40000 - 65536 = -25536.
    EXPECT_EQ(Bits(g_RenderStates.GetRenderState(18)), -25536.0f);  // 40000 wraps as 16 bits
    ASSERT_TRUE(GR_D3D_Reset());
    EXPECT_EQ(g_RenderStates.GetRenderState(13), 1u);
    // Swapping the stored colour a second time during the reset would give blue, 0xFF0000FF.
    EXPECT_EQ(g_RenderStates.GetRenderState(15), 0xFFFF0000u) << "the colour keeps its byte order";
    // Orthographic: the distances go to the device as fractions of the depth range.
    GR_3D_SetFog(true, 0x0000FF, 1, 16001);
    // Sends what is still waiting before the log is cleared, so that a FOGSTART found below comes
    // from leaving 3-D mode and setting the projection. SetFog is not called again.
    GraphicsFlush();
    rec->ClearLog();
    GR_3D_SetMode(false);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    std::string calls = rec->CallText();
    EXPECT_NE(calls.find("SetRenderState(FOGSTART"), std::string::npos) << calls;
}

TEST_F(GraphicsSettings, FogOnADeviceWithoutFogStaysOff) {
    Record_Adapter().caps.RasterCaps &= ~uint32_t(D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGVERTEX);
    Init();
    GR_3D_SetFog(true, 0x0000FF, 0, 100);
    // The request is refused in the cache and in the kept settings alike.
    EXPECT_EQ(g_RenderStates.GetRenderState(13), 0u);
    EXPECT_FALSE(GR_3D_GetSettings().fogEnabled);
}

TEST_F(GraphicsSettings, FrameEndWithoutPresentShowsNothing) {
    Init();
    ASSERT_TRUE(Start_Frame());
    // Later counts are compared with this one, so presents made during start-up do not matter.
    uint32_t presents = rec->PresentCount();
    ASSERT_TRUE(End_Frame(false));
    EXPECT_EQ(rec->PresentCount(), presents);
    EXPECT_FALSE(rec->InScene());
    EXPECT_LT(g_PresentTime, 1000);
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(true));
    EXPECT_EQ(rec->PresentCount(), presents + 1);
    // With the device gone, both frame calls must answer false.
    GR_D3D_End();
    EXPECT_FALSE(Start_Frame());
    EXPECT_FALSE(End_Frame(true));
}

}  // namespace
