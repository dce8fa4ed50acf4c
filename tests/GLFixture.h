// The renderer on the OpenGL device (llvmpipe through SDL's offscreen driver)
// in a hidden window of a given size, with the 2-D set-up start-up makes, for
// tests that check the pixels drawn.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <vector>

#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "System/D3D9/GL/GLDevice.h"
#include "tests/GLTestSupport.h"
#include "tests/GraphicsFixture.h"

class GLDeviceFixture : public ::testing::Test {
protected:
    GLDeviceFixture(int width, int height) : W(width), H(height) {}

    void SetUp() override {
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        m_savedDraw = g_DrawState;
        ASSERT_NO_FATAL_FAILURE(GLTest_OpenWindow("renderer test", W, H, &window));
    }
    void TearDown() override {
        g_DrawState = m_savedDraw;
        Graphics_TestRelease();
        if (window) SDL_DestroyWindow(window);
        GLTest_PinDriver();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        g_TraceConsole = m_savedTrace;
    }
    // The device, the 2-D set-up and a frame cleared to opaque black.
    void Start() {
        ASSERT_TRUE(Graphics::Init(window, W, H, 0));
        GLTest_PinDriver();
        GR_D3D_SettingsInit();
        GR_D3D_SetViewPort(0, 0, W, H);
        GR_D3D_SetViewProjection(0, 0, float(W), float(H), 0);
        // Gouraud shading, as the settings give it.
        g_RenderStates.SetRenderState(3, 2);
        GR_Draw_Init();
        GR_Draw_SetAlpha(1.0f);
        Graphics::BeginScene();
        Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    }
    // width x height pixels (0xAARRGGBB) of a surface, the back buffer by default.
    std::vector<uint32_t> Read(IDirect3DSurface9* surface = nullptr, int width = 0, int height = 0) {
        GraphicsFlush();
        if (!width) width = W, height = H;
        std::vector<uint32_t> px(size_t(width) * height, 0xDEADBEEF);
        EXPECT_EQ(Graphics::g_pDevice->GetPixels(surface, nullptr, px.data(), uint32_t(width)), D3D_OK);
        return px;
    }

    const int W, H;
    SDL_Window* window = nullptr;
    CaptureConsole trace;

private:
    tagIConsole* m_savedTrace = nullptr;
    DrawState m_savedDraw;
};

// Each channel within the tolerance.
inline ::testing::AssertionResult ColourNear(uint32_t actual, uint32_t expected, int tolerance = 1) {
    for (int s = 0; s < 32; s += 8) {
        int a = int((actual >> s) & 0xFF), e = int((expected >> s) & 0xFF);
        if (a - e > tolerance || e - a > tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}
