// The renderer on the OpenGL device (llvmpipe through SDL's offscreen driver),
// checked by the pixels it draws: batched textured quads, untextured
// primitives between them, and the manual clear of the adapter rule.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Files/Graphics/Graphics_D3D.h"
#include "System/D3D9/GL/GLDevice.h"
#include "tests/GLFixture.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

class GraphicsGL : public GLDeviceFixture {
protected:
    static constexpr int W = 64, H = 64;
    GraphicsGL() : GLDeviceFixture(W, H) {}

    void TearDown() override {
        GLDeviceFixture::TearDown();
        D3D9GL_SetAdapterDescription(nullptr);
    }
    // The device and the renderer's 2-D set-up, as start-up makes them (no
    // drawing set-up, no clear).
    void Start() {
        ASSERT_TRUE(Graphics::Init(window, W, H, 0));
        GLTest_PinDriver();
        GR_D3D_SettingsInit();
        GR_D3D_SetViewPort(0, 0, W, H);
        GR_D3D_SetViewProjection(0, 0, W, H, 0);
        Graphics::BeginScene();
    }
    static void Quad(Texture* t, float x, float y, float w, float h, uint32_t colour = kWhite) {
        auto* v = reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(PRIM_TRIANGLELIST, t, 24, 6));
        v[0] = {x, y, 0, colour, 0, 0};
        v[1] = {x + w, y, 0, colour, 1, 0};
        v[2] = {x, y + h, 0, colour, 0, 1};
        v[3] = {x + w, y, 0, colour, 1, 0};
        v[4] = {x + w, y + h, 0, colour, 1, 1};
        v[5] = {x, y + h, 0, colour, 0, 1};
    }
};

TEST_F(GraphicsGL, BatchedTexturedQuadsLandOnTheirPixels) {
    Start();
    // 2 x 2 texels: red, green / blue, white; sampled point by point.
    const uint32_t texels[4] = {kRed, kGreen, kBlue, kWhite};
    Texture* t = Graphics::CreateTextureFromRGBA(texels, 2, 2, nullptr);
    ASSERT_NE(t, nullptr);
    g_RenderStates.SetSamplerState(0, 0, 1);
    g_RenderStates.SetSamplerState(0, 1, 1);
    Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    int before = Graphics::g_BatchCount;
    // Four quads of one texture, the last tinted and half transparent.
    Quad(t, 0, 0, 16, 16);
    Quad(t, 16, 0, 16, 16);
    Quad(t, 0, 16, 32, 32);
    Quad(t, 40, 40, 16, 16, 0x80FFFFFF);
    // An untextured line strip between two runs of the same texture.
    auto* line = reinterpret_cast<VertexPosColour*>(Graphics::AllocVerts(PRIM_LINESTRIP, nullptr, 16, 2));
    line[0] = {34.5f, 2.0f, 0.0f, kGreen};
    line[1] = {34.5f, 30.0f, 0.0f, kGreen};
    Quad(t, 48, 0, 8, 8);
    std::vector<uint32_t> px = Read();
    EXPECT_EQ(Graphics::g_BatchCount - before, 3);
    std::string saved = GLTest_SaveFrame("renderer_batched_quads", px, W, H, 8);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());

    auto at = [&](int x, int y) { return px[size_t(y) * W + x]; };
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {0, 0, kRed},      {7, 7, kRed},       {8, 0, kGreen},    {15, 7, kGreen}, {0, 8, kBlue},
        {15, 15, kWhite},  {16, 0, kRed},      {31, 15, kWhite},  {0, 16, kRed},   {31, 47, kWhite},
        {32, 32, 0xFF000000},                  {34, 10, kGreen},  {48, 0, kRed},   {55, 7, kWhite},
        // Half-transparent red and white over opaque black (the alpha channel blends too).
        {40, 40, 0xBF800000},                  {55, 55, 0xBF808080},              {63, 63, 0xFF000000},
    };
    for (const Probe& p : probes) {
        uint32_t c = at(p.x, p.y);
        for (int s = 0; s < 32; s += 8)
            EXPECT_NEAR(int((c >> s) & 0xFF), int((p.colour >> s) & 0xFF), 2)
                << "pixel " << p.x << "," << p.y << " reads " << std::hex << c;
    }
    Graphics::EndScene();
}

TEST_F(GraphicsGL, ManualClearPaintsEveryPixelAndKeepsTheStencil) {
    D3D9GL_SetAdapterDescription("Mobile INTEL(R) HD Graphics");
    Start();
    ASSERT_TRUE(Graphics::g_ManualClear);
    Texture* target = Graphics::CreateTexture(W, H, 0, 1, TEXTURE_KIND_ARGB);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(Graphics::PushRenderTargets());
    ASSERT_TRUE(Graphics::SetRenderTarget(0, target));
    IDirect3DDevice9* dev = Graphics::g_pDevice;
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF0000FF, 1.0f, 5), D3D_OK);
    g_RenderStates.SetRenderState(12, 1);
    g_RenderStates.SetRenderState(24, 7);
    uint32_t requested[RENDER_SLOTS];
    memcpy(requested, g_RenderStates.renderRequested, sizeof requested);

    Graphics::Clear(0xFF0000FF, 1.0f, 0, 7);  // opaque red (engine colours keep red low)
    std::vector<uint32_t> px = Read(target->renderSurface);
    size_t wrong = 0;
    for (uint32_t c : px) wrong += c != kRed;
    EXPECT_EQ(wrong, 0u) << "first pixel " << std::hex << px[0] << ", last " << px.back();
    EXPECT_EQ(memcmp(requested, g_RenderStates.renderRequested, sizeof requested), 0);

    // The stencil is still 5: a draw that passes only where it is 5 covers the target.
    GraphicsFlush();
    dev->SetRenderState(D3DRS_STENCILENABLE, 1);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, 5);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    struct V {
        float x, y, z;
        uint32_t c;
    } quad[4] = {{-1, -1, 0.5f, kBlue}, {-1, 1, 0.5f, kBlue}, {1, -1, 0.5f, kBlue}, {1, 1, 0.5f, kBlue}};
    D3DMATRIX identity = D3DMatrixIdentity();
    dev->SetTransform(D3DTS_WORLD, &identity);
    dev->SetTransform(D3DTS_VIEW, &identity);
    dev->SetTransform(D3DTS_PROJECTION, &identity);
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetTexture(0, nullptr);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    px = Read(target->renderSurface);
    GLTest_SaveFrame("renderer_manual_clear_stencil", px, W, H, 4);
    EXPECT_EQ(px[W * H / 2 + W / 2], kBlue);
    Graphics::PopRenderTargets();
    Graphics::EndScene();
}

// A surface drawn into, drawn into itself, then drawn on the screen gives the
// same bytes whether the target is drawn in its texture's own storage or in a
// surface of its own copied into the texture: drawing it into itself reads
// what it held before that draw in both.
TEST_F(GraphicsGL, SurfaceDrawnInItsTextureGivesTheBytesOfACopiedSurface) {
    Start();
    const uint32_t texels[4] = {kRed, kGreen, kBlue, 0x80FFFFFF};
    Texture* sprite = Graphics::CreateTextureFromRGBA(texels, 2, 2, nullptr);
    ASSERT_NE(sprite, nullptr);
    g_RenderStates.SetSamplerState(0, 0, 1);
    g_RenderStates.SetSamplerState(0, 1, 1);
    auto frame = [&](bool shared) {
        Graphics::g_SharedTargets = shared;
        Texture* target = Graphics::CreateTexture(48, 40, 0, 1, TEXTURE_KIND_ARGB);
        Graphics::g_SharedTargets = true;
        EXPECT_NE(target, nullptr);
        if (!target) return std::vector<uint32_t>();
        EXPECT_EQ((target->flags & TEXTURE_SHARED_TARGET) != 0, shared);
        Graphics::Clear(0xFF000000, 1.0f, 0, 7);
        EXPECT_TRUE(Graphics::PushRenderTargets());
        EXPECT_TRUE(Graphics::SetRenderTarget(0, target));
        GR_D3D_SetViewPort(0, 0, 48, 40);
        GR_D3D_SetViewProjection(0, 0, 48, 40, 0);
        Graphics::Clear(0xFF203040, 1.0f, 0, 7);
        Quad(sprite, 2, 2, 20, 20);
        Quad(sprite, 10, 6, 30, 30, 0xC0FFFFFF);
        // Into itself, shifted: the quad reads the target as it was before it.
        Quad(target, 8, 12, 48, 40, 0x80FFFFFF);
        Quad(sprite, 30, 20, 8, 8);
        Quad(target, -20, -4, 48, 40);
        GraphicsFlush();
        EXPECT_TRUE(Graphics::PopRenderTargets());
        GR_D3D_SetViewPort(0, 0, W, H);
        GR_D3D_SetViewProjection(0, 0, W, H, 0);
        Quad(target, 4, 4, 48, 40);
        Quad(target, 30, 30, 24, 20, 0xA0FFFFFF);
        std::vector<uint32_t> px = Read();
        Graphics::FreeTexture(target);
        return px;
    };
    const std::vector<uint32_t> copied = frame(false), shared = frame(true);
    ASSERT_EQ(copied.size(), size_t(W * H));
    ASSERT_EQ(shared.size(), copied.size());
    size_t differing = 0;
    for (size_t i = 0; i < copied.size(); ++i) differing += copied[i] != shared[i];
    EXPECT_EQ(differing, 0u) << "first pixel " << std::hex << copied[0] << " / " << shared[0];
    // Not a blank frame: the sprite's colours, the target's clear and their blends.
    std::vector<uint32_t> colours(copied);
    std::sort(colours.begin(), colours.end());
    EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 6);
    GLTest_SaveFrame("renderer_shared_target", shared, W, H, 4);
    Graphics::EndScene();
}

}  // namespace

// A reset asked for while a frame is open (the first room's Create events run
// in the frame start-up opens) closes that frame around it: the device takes
// the new size, and the frame is open again to draw in.
TEST_F(GraphicsGL, AResetInsideAnOpenFrameTakesTheNewSize) {
    Start();
    ASSERT_EQ(Graphics::g_SceneDepth, 1);
    Graphics::RequestClientSize(2 * W, H);
    ASSERT_TRUE(GR_D3D_Reset()) << trace.Take();
    EXPECT_EQ(Graphics::g_BackBufferWidth, 2 * W);
    EXPECT_EQ(Graphics::g_BackBufferHeight, H);
    EXPECT_EQ(Graphics::g_SceneDepth, 1);
    D3DSURFACE_DESC desc{};
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(Graphics::g_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
    back->Release();
    EXPECT_EQ(desc.Width, uint32_t(2 * W));
    Graphics::Clear(0xFF0000FF, 1.0f, 0, 7);
    std::vector<uint32_t> px = Read(nullptr, 2 * W, H);
    EXPECT_EQ(px[size_t(H / 2) * 2 * W + 2 * W - 1], kRed);
}
