// Virtual keys drawn after the frame: one untextured triangle list of opaque
// white rectangles in window pixels, inside the overlay's drawing state, on
// the recording device (what is sent) and on the GL device (what it looks
// like: the frame is written to virtual_keys.png in the working folder).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>

#include <cstdio>
#include <vector>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/IO/IO_Main.h"
#include "tests/GLTestSupport.h"
#include "tests/GraphicsFixture.h"

namespace {

// Fills one slot of the key table with a shown key. right and bottom are the exclusive far edges
// and are stored beside the size, so they have to be worked out again whenever x, y, width or
// height changes: x 100 with w 50 gives right 150.
void ShowKey(int slot, int x, int y, int w, int h) {
    VirtualKey& k = g_VirtualKeys[slot];
    k.flags = VIRTUAL_KEY_USED | VIRTUAL_KEY_VISIBLE;
    k.x = x;
    k.y = y;
    k.width = w;
    k.height = h;
    k.right = x + w;
    k.bottom = y + h;
    k.key = 37;
}

// Puts the key table on top of the recording device. The sizes the tests change are globals that
// outlive a test, so TearDown puts them back for whichever test runs next in the process.
class VirtualKeyDrawing : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        IO_CreateVirtualKeys();
    }
    void TearDown() override {
        IO_FreeVirtualKeys();
        GUI_Width = GUI_Height = -1;
        Window_SetBackBufferSize(0, 0);
        Window_SetAppSurface(false, 0, 0);
        Window_SetKeepAspect(false);
        GraphicsRecordFixture::TearDown();
    }
};

TEST_F(VirtualKeyDrawing, VisibleKeysBecomeOneWhiteTriangleListInWindowPixels) {
    Start(1360, 720);
    Frame();
    // The 1280 wide surface fits the 1360 wide window at scale 1, which leaves 80 pixels, 40 on
    // each side. Each expected x is therefore the key's own x plus 40, and y is unchanged.
    Window_SetBackBufferSize(1360, 720);
    Window_SetAppSurface(true, 1280, 720);
    Window_SetKeepAspect(true);
    GUI_Width = 1280;
    GUI_Height = 720;
    ShowKey(0, 0, 0, 640, 720);
    ShowKey(40, 1280 - 100, 620, 100, 100);  // slots that never react still draw
    g_VirtualKeys[5].flags = VIRTUAL_KEY_USED;  // used but hidden
    // Drops what Start and Frame sent, so that the count and Draws()[0] below concern the keys
    // alone.
    rec->ClearLog();
    const uint32_t cullBefore = Graphics::g_CullMode;
    IO_DrawVirtualKeys();
    ASSERT_EQ(DrawCount(), 1u);
    const RecordDraw& draw = rec->Draws()[0];
    EXPECT_EQ(draw.type, D3DPT_TRIANGLELIST);
    // Two visible keys at two triangles each; the hidden slot 5 would have made it six.
    EXPECT_EQ(draw.primitiveCount, 4u);
    ASSERT_EQ(draw.stride, 24u);
    // Each key's corners run clockwise from the top left, with the diagonal's two ends repeated.
    // Slot 40 starts at 1180, so it lands on 1220 to 1320.
    const float expected[12][2] = {{40, 0},    {680, 0},    {680, 720},  {680, 720},  {40, 720},   {40, 0},
                                   {1220, 620}, {1320, 620}, {1320, 720}, {1320, 720}, {1220, 720}, {1220, 620}};
    // Offsets into a vertex are in bytes: x at 0, y at 4, depth at 8, colour at 12.
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(draw.Float(i, 0), expected[i][0]) << i;
        EXPECT_EQ(draw.Float(i, 4), expected[i][1]) << i;
        EXPECT_EQ(draw.Float(i, 8), 0.5f);
        EXPECT_EQ(draw.Word(i, 12), 0xFFFFFFFFu);
    }
    EXPECT_EQ(Graphics::g_CullMode, cullBefore) << "the overlay's state is put back";
}

TEST_F(VirtualKeyDrawing, NothingVisibleDrawsNothing) {
    Start(320, 240);
    Frame();
    g_VirtualKeys[0].flags = VIRTUAL_KEY_USED;
    rec->ClearLog();
    IO_DrawVirtualKeys();
    EXPECT_EQ(DrawCount(), 0u);
    // Calls is checked as well as the draw count because a state change without a draw would leave
    // that count at zero.
    EXPECT_TRUE(rec->Calls().empty()) << "not even the overlay state is touched";
}

// Runs without the fixture, so it builds the device, points the renderer's globals at it and
// undoes all of that itself at the end.
TEST(VirtualKeyDrawingGL, KeysAppearWhiteOverTheClearedFrame) {
    ASSERT_TRUE(GLTest_StartOffscreenVideo()) << SDL_GetError();
    constexpr int W = 170, H = 90;
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &trace;
    // The GL device made directly (as the device tests make it) and handed to the renderer.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    GLTest_PinDriver();
    SDL_Window* window = SDL_CreateWindow("keys", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = W;
    pp.BackBufferHeight = H;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = true;
    pp.EnableAutoDepthStencil = true;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    Graphics::g_pDevice = device;
    Graphics::g_BackBufferWidth = W;
    Graphics::g_BackBufferHeight = H;
    // Selecting argument 2, the diffuse colour, for both colour and alpha makes the vertex colour
    // the whole result, so no texture has to be bound.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    IO_CreateVirtualKeys();
    Window_SetBackBufferSize(W, H);
    Window_SetAppSurface(true, 160, 90);
    Window_SetKeepAspect(true);  // letterboxed by 5 on each side
    GUI_Width = 160;
    GUI_Height = 90;
    ShowKey(0, 10, 10, 40, 30);
    ShowKey(1, 100, 50, 50, 30);
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000080, 1.0f, 0);
    IO_DrawVirtualKeys();
    // Anything still batched has to reach the device before the pixels are read back.
    GraphicsFlush();
    std::vector<uint32_t> pixels(size_t(W) * H);
    RECT all = {0, 0, W, H};
    ASSERT_EQ(Graphics::g_pDevice->GetPixels(nullptr, &all, pixels.data(), W), D3D_OK);
    device->EndScene();
    GLTest_SaveFrame("virtual_keys", pixels, W, H);
    // The mask drops alpha, so only red, green and blue are compared.
    auto at = [&](int x, int y) { return pixels[size_t(y) * W + x] & 0xFFFFFF; };
    EXPECT_EQ(at(15, 10), 0xFFFFFFu);   // key 0 spans window x 15..55, y 10..40
    EXPECT_EQ(at(54, 39), 0xFFFFFFu);
    EXPECT_EQ(at(55, 20), 0x000080u);   // right edge is outside
    EXPECT_EQ(at(14, 20), 0x000080u);
    EXPECT_EQ(at(120, 60), 0xFFFFFFu);  // key 1 spans x 105..155, y 50..80
    // Column 100 is where key 1 would begin without the 5 pixel letterbox offset, so background
    // here shows that the shift was applied.
    EXPECT_EQ(at(100, 60), 0x000080u);
    IO_FreeVirtualKeys();
    GUI_Width = GUI_Height = -1;
    Window_SetBackBufferSize(0, 0);
    Window_SetAppSurface(false, 0, 0);
    Window_SetKeepAspect(false);
    Graphics::FreeBatchBuffers();
    // Cleared before the release so that the renderer's global never points at a released device.
    Graphics::g_pDevice = nullptr;
    device->Release();
    d3d->Release();
    Graphics_TestRelease();
    // trace is a local of this test, so the global must stop pointing at it before the test
    // returns.
    g_TraceConsole = saved;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
}

}  // namespace
