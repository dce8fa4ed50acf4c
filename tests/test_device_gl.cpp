// The OpenGL device, checked by its pixels: llvmpipe renders headless through
// SDL's offscreen video driver, which these tests select for themselves.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "System/D3D9/D3D9.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/GL/GLInternal.h"
#include "System/D3D9/GL/GLWorker.h"
#include "tests/GLTestSupport.h"

namespace {

// Position, packed ARGB diffuse and one pair of texture coordinates: 12 + 4 + 8 = 24 bytes with no
// padding. Draws pass sizeof(Vtx) as the stride and name the layout through kFVF_PCT, so the field
// order must stay position, colour, coordinates or the device reads colours out of floats.
struct Vtx {  // 0x142
    float x, y, z;
    uint32_t c;
    float u, v;
};
// The same layout without texture coordinates, 16 bytes a vertex. The quad buffer tests rely on
// that size: four corners of 16 bytes make 64 bytes a quad.
struct VtxC {  // 0x42
    float x, y, z;
    uint32_t c;
};
// 36 bytes, with the normal between position and colour because the fixed vertex format fixes that
// order whatever order the flags are combined in. The lit tests use it, since lighting needs a
// normal in each vertex.
struct VtxN {  // 0x152
    float x, y, z, nx, ny, nz;
    uint32_t c;
    float u, v;
};
constexpr uint32_t kFVF_PC = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr uint32_t kFVF_PCT = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr uint32_t kFVF_PNCT = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// The flags are single bits, so the sums can be checked by hand: position 0x002, normal 0x010,
// diffuse 0x040 and one texture 0x100 give 0x142 for position, diffuse and texture. A changed flag
// value stops the build here instead of showing up as wrong pixels.
static_assert(kFVF_PC == 0x42 && kFVF_PCT == 0x142 && kFVF_PNCT == 0x152, "the engine's layouts");

// All colours are 0xAARRGGBB, the order GetPixels returns for the tests, so an expected value can
// be compared with a read pixel without swapping channels.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000, kGrey = 0xFF404040;

// The renderer's 2-D projection: room pixels to clip space with y down, depth
// 0..1 over z 0..1, and its half-pixel shift (-1/w in x, +1/h in y).
D3DMATRIX PixelOrtho(float w, float h) {
    // The braces zero all sixteen entries and the six set below are enough, since vectors are rows
    // and the translation sits in row 3. For w = 16 a pixel is 2/16 = 0.125 wide in clip space and
    // the shift is 1/16 = 0.0625, half of that: x = 0 goes to -1.0625 and x = 16 to 0.9375. Pixel
    // centres lie on whole coordinates in Direct3D 9, so a quad from 0 to 4 then covers the
    // centres 0 to 3 exactly.
    D3DMATRIX m{};
    m.m[0][0] = 2.0f / w;
    m.m[1][1] = -2.0f / h;
    m.m[2][2] = 1.0f;
    m.m[3][0] = -1.0f - 1.0f / w;
    m.m[3][1] = 1.0f + 1.0f / h;
    m.m[3][3] = 1.0f;
    return m;
}

// Left-handed perspective (row vectors), as Matrix_PerspectiveFovLH makes it.
D3DMATRIX Perspective(float fov, float aspect, float n, float f) {
    // Entry [2][3] copies the eye depth into w, and the two depth entries map z = n to 0 and z = f
    // to 1 after the division. With a field of view of a right angle and aspect 1, both scales are
    // 1, so a point at x = z lands on the right edge of the view.
    D3DMATRIX m{};
    float ys = 1.0f / std::tan(fov / 2), xs = ys / aspect;
    m.m[0][0] = xs;
    m.m[1][1] = ys;
    m.m[2][2] = f / (f - n);
    m.m[2][3] = 1.0f;
    m.m[3][2] = -n * f / (f - n);
    return m;
}

// Writes four vertices in strip order: top left, top right, bottom left, bottom right. The caller
// must provide room for four. Texture coordinates run from 0 to 1 across the quad, so a texture of
// n texels drawn n pixels wide gets one texel to a pixel.
void Quad(Vtx* v, float x, float y, float w, float h, uint32_t c, float z = 0.0f) {
    v[0] = {x, y, z, c, 0, 0};
    v[1] = {x + w, y, z, c, 1, 0};
    v[2] = {x, y + h, z, c, 0, 1};
    v[3] = {x + w, y + h, z, c, 1, 1};
}

// Same corner order as Quad, so both can be drawn as a strip of two triangles. It also writes
// straight into locked vertex buffers, which is why it takes a pointer and returns nothing.
void QuadC(VtxC* v, float x, float y, float w, float h, uint32_t c, float z = 0.0f) {
    v[0] = {x, y, z, c};
    v[1] = {x + w, y, z, c};
    v[2] = {x, y + h, z, c};
    v[3] = {x + w, y + h, z, c};
}

// Compares channel by channel, alpha included, since a difference of one in red would be 0x10000
// when the words are subtracted whole. For example 0xFF804000 and 0xFF7F4000 are near with a
// tolerance of 1, while 0xFF800000 and 0xFF808080 differ by 128 in green and fail.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

// Equal strings mean equal pixels, because the eight digits hold all 32 bits. Tests compare the
// strings rather than the numbers so that a failure prints alpha, red, green and blue readably.
std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Gives each test a new device over a hidden window, with a grey 16 x 16 back buffer, the 2-D
// states set and a scene already open. Tests that call Present or Reset must end that scene first.
// Objects handed to Keep are released for the test in TearDown.
class DeviceGL : public ::testing::Test {
protected:
    // Coordinates and expected pixels throughout the tests are written for this size, and several
    // drawings reach the last row or column, so changing it means working the positions out again.
    static constexpr int W = 16, H = 16;

    void SetUp() override {
        // Every other test runs with the dummy driver; these need GL.
        ASSERT_TRUE(GLTest_StartOffscreenVideo()) << SDL_GetError();
        // The interface must exist before the window and the device, and TearDown takes them down
        // in the opposite order. ASSERT leaves SetUp at the first failure, so the pointers not
        // reached yet stay null for TearDown to test.
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr) << "no GL context from the offscreen driver";
        GLTest_PinDriver();
        window_ = SDL_CreateWindow("device test", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        // Kept as a member because later tests copy these parameters and change only a size, the
        // sample count or the swap effect before they call Reset or make another device.
        params_ = {};
        params_.BackBufferWidth = W;
        params_.BackBufferHeight = H;
        params_.BackBufferFormat = D3DFMT_A8R8G8B8;
        params_.BackBufferCount = 1;
        // With the copy effect the back buffer keeps its pixels after Present, which the tests
        // that show a frame and read it afterwards depend on.
        params_.SwapEffect = D3DSWAPEFFECT_COPY;
        params_.Windowed = true;
        // Asks for a depth and stencil surface of the back buffer's size, made and bound with the
        // device. The depth and stencil tests use it without creating one of their own.
        params_.EnableAutoDepthStencil = true;
        params_.AutoDepthStencilFormat = D3DFMT_D24S8;
        // Present does not wait for a vertical blank, so tests that show frames are not slowed to
        // a display's rate.
        params_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &params_, &dev_),
                  D3D_OK);
        // The renderer's 2-D set-up, with texture blending on (texture x diffuse for colour and alpha).
        dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        // Vtx and VtxC carry no normals, so lighting must be off for the vertex colour to reach
        // the texture stage unchanged. DeviceGLLit turns it on again.
        dev_->SetRenderState(D3DRS_LIGHTING, 0);
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // With depth testing off, later draws cover earlier ones whatever their z. Tests that need
        // depth enable it for themselves.
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        D3DMATRIX p = PixelOrtho(W, H);
        dev_->SetTransform(D3DTS_PROJECTION, &p);
        // Grey is the answer tests expect wherever nothing was drawn; none of the primary colours
        // equals it, so a stray or a lost pixel is visible. Depth starts at 1, the farthest value,
        // and stencil at 0.
        ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kGrey, 1.0f, 0),
                  D3D_OK);
        // Draws are taken inside a scene only.
        ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    }


    // Runs even when SetUp stopped half-way, hence the null checks. Kept objects go first: the
    // device's own Release must return 0 below, which makes a reference left over by a test or by
    // the device a failure.
    void TearDown() override {
        for (IUnknown9* o : owned_)
            if (o) o->Release();
        if (dev_) {
            EXPECT_EQ(dev_->Release(), 0u);
        }
        if (d3d_) d3d_->Release();
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The driver choice and the injected adapter text belong to the whole process. Without
        // putting them back, tests that run later would inherit the offscreen driver or a false
        // adapter name.
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        D3D9GL_SetAdapterDescription(nullptr);
    }

    // Takes over the reference the caller already holds; it does not add one. A test that releases
    // an object by hand must therefore not keep it too, or TearDown would release it a second
    // time. The pointer comes back unchanged so calls can be nested.
    template <typename T>
    T* Keep(T* o) {
        owned_.push_back(o);
        return o;
    }

    // Makes a texture of a single level and fills it when pixels are given; with null the contents
    // are left as created. The texture is kept for the test, so callers never release it, and null
    // is returned when creation failed.
    IDirect3DTexture9* MakeTexture(uint32_t w, uint32_t h, D3DFORMAT f, const void* pixels, uint32_t rowBytes,
                                   uint32_t usage = 0, D3DPOOL pool = D3DPOOL_MANAGED) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev_->CreateTexture(w, h, 1, usage, f, pool, &t), D3D_OK);
        if (!t) return nullptr;
        Keep(t);
        if (pixels) {
            D3DLOCKED_RECT lr;
            EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
            // Source rows are rowBytes apart but locked rows are Pitch apart, so they are copied
            // one at a time. The row count comes from the format: a 4 x 4 DXT1 image is one row
            // holding one 8-byte block, not four rows.
            for (uint32_t y = 0; y < D3DFormatRows(f, h); ++y)
                memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, static_cast<const uint8_t*>(pixels) + y * rowBytes,
                       rowBytes);
            EXPECT_EQ(t->UnlockRect(0), D3D_OK);
        }
        return t;
    }

    // Returns the surface to draw into and, when asked, the texture to sample from. Both are views
    // of the same storage and both are kept, since GetSurfaceLevel hands out a reference of its
    // own. Render targets need the default pool.
    IDirect3DSurface9* MakeTarget(IDirect3DTexture9** texture, uint32_t w, uint32_t h,
                                  D3DFORMAT f = D3DFMT_A8R8G8B8) {
        IDirect3DTexture9* t = MakeTexture(w, h, f, nullptr, 0, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
        if (texture) *texture = t;
        return Keep(s);
    }

    // Leaves its texture and vertex format bound for whatever is drawn next. A null texture is
    // allowed and samples as white. The vertices live on the stack, so the device has to take them
    // before the call returns.
    void DrawTextured(IDirect3DTexture9* t, float x, float y, float w, float h, uint32_t c = kWhite) {
        Vtx v[4];
        Quad(v, x, y, w, h, c);
        dev_->SetTexture(0, t);
        dev_->SetFVF(kFVF_PCT);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vtx)), D3D_OK);
    }

    // Unbinds the texture, so stage 0 multiplies the vertex colour by white and the colour arrives
    // unchanged. Under PixelOrtho z passes straight through as depth, which lets depth tests name
    // the stored value directly.
    void DrawColoured(float x, float y, float w, float h, uint32_t c, float z = 0.0f) {
        VtxC v[4];
        QuadC(v, x, y, w, h, c, z);
        dev_->SetTexture(0, nullptr);
        dev_->SetFVF(kFVF_PC);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VtxC)), D3D_OK);
    }

    // The buffer is filled beforehand, so a pixel that GetPixels does not write keeps the fill
    // value and can be told from one that was read. The rectangle's right and bottom are exclusive
    // and the last argument is the row length in pixels, so the result is packed: pixel (i, j) is
    // at j * w + i.
    std::vector<uint32_t> Read(IDirect3DSurface9* s, int x, int y, int w, int h, uint32_t fill = 0xDEADBEEF) {
        std::vector<uint32_t> out(size_t(w) * h, fill);
        RECT r = {x, y, x + w, y + h};
        EXPECT_EQ(dev_->GetPixels(s, &r, out.data(), uint32_t(w)), D3D_OK);
        return out;
    }
    // Reads a single pixel through the whole read-back path. Each call needs the drawing up to
    // that point to be finished, so tests that look at many pixels use Read once instead.
    uint32_t Pixel(int x, int y, IDirect3DSurface9* s = nullptr) { return Read(s, x, y, 1, 1)[0]; }

    SDL_Window* window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* dev_ = nullptr;
    D3DPRESENT_PARAMETERS params_{};
    // Released from first to last, each once. Entries may be null when a creation failed, and
    // TearDown skips those.
    std::vector<IUnknown9*> owned_;
};

// Row by row: red and green above, blue and white below. The four texels all differ, so a picture
// that is mirrored, turned upside down or has swapped channels cannot pass as the right one.
const uint32_t kTexels2x2[4] = {kRed, kGreen, kBlue, kWhite};

// ---- Adapter and device ------------------------------------------------------

TEST_F(DeviceGL, AdapterReportsRendererOrInjectedDescriptionAnd32BitModes) {
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(d3d_->GetAdapterCount(), 1u);
    ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    // Copied out because the same structure is filled again below; the last comparison needs the
    // first answer to show that null brings the real renderer name back.
    std::string renderer = id.Description;
    EXPECT_FALSE(renderer.empty());
    D3D9GL_SetAdapterDescription("Mobile Intel(R) HD Graphics");
    ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Mobile Intel(R) HD Graphics");
    D3D9GL_SetAdapterDescription(nullptr);
    ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_EQ(renderer, id.Description);
    // There is one adapter, so index 0 is the last valid one and 1 must be refused.
    EXPECT_EQ(d3d_->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);

    // The X visual's 24 bits are reported as a 32-bit format.
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_GT(mode.Width, 0u);
    EXPECT_GT(mode.RefreshRate, 0u);
    uint32_t count = d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    ASSERT_GT(count, 0u);
    D3DDISPLAYMODE listed;
    ASSERT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &listed), D3D_OK);
    EXPECT_EQ(listed.Format, D3DFMT_X8R8G8B8);
    // Mode indices run from 0 to count - 1, so count itself is the first index past the end. A
    // caller that enumerates until it gets an error stops here.
    EXPECT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, count, &listed), D3DERR_INVALIDCALL);
}

TEST_F(DeviceGL, CapsOfferShaderModelTwoTargetsAndTableFog) {
    D3DCAPS9 caps;
    ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_GE(D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion), 2u);
    EXPECT_GE(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion), 2u);
    // Shader version words carry the stage in their upper half, 0xFFFE for vertex and 0xFFFF for
    // pixel shaders, and the version in the lower half. Comparing whole words of different stages
    // would therefore say nothing about the version.
    EXPECT_EQ(caps.VertexShaderVersion >> 16, 0xFFFEu);
    EXPECT_EQ(caps.PixelShaderVersion >> 16, 0xFFFFu);
    EXPECT_GE(caps.NumSimultaneousRTs, 1u);
    // Direct3D 9 has four render target slots, so a driver that offers more must still be reported
    // as four.
    EXPECT_LE(caps.NumSimultaneousRTs, 4u);
    EXPECT_TRUE(caps.RasterCaps & D3DPRASTERCAPS_FOGTABLE);
    EXPECT_GE(caps.MaxTextureWidth, 4096u);
    EXPECT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
}

TEST_F(DeviceGL, MultisampleCheckAnswersForTheKindsTheRendererAsks) {
    // Starts at a value that cannot be the answer, so the check for 1 also proves that the call
    // wrote its output. The calls below pass null instead, which must be accepted.
    uint32_t quality = 99;
    EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, true, D3DMULTISAMPLE_NONE,
                                               &quality),
              D3D_OK);
    EXPECT_EQ(quality, 1u);
    // llvmpipe offers 4x; something beyond 16 never exists.
    EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, true, D3DMULTISAMPLE_4_SAMPLES,
                                               nullptr),
              D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, true, D3DMULTISAMPLE_TYPE(17),
                                               nullptr),
              D3DERR_NOTAVAILABLE);
}

TEST_F(DeviceGL, SoftwareVertexProcessingDeviceDrawsToo) {
    IDirect3DDevice9* soft = nullptr;
    // A second device on the same interface and window, made while the first has a scene open. Its
    // 4 x 4 back buffer is its own: clearing it to blue and reading the far corner (3, 3) shows
    // that the size asked for was used.
    D3DPRESENT_PARAMETERS p = params_;
    p.BackBufferWidth = 4;
    p.BackBufferHeight = 4;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &soft),
              D3D_OK);
    EXPECT_EQ(soft->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(soft->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0), D3D_OK);
    uint32_t px = 0;
    RECT r = {3, 3, 4, 4};
    EXPECT_EQ(soft->GetPixels(nullptr, &r, &px, 1), D3D_OK);
    EXPECT_EQ(Hex(px), Hex(kBlue));
    // No object was made from this device, so its only reference is the one dropped here and the
    // count must reach 0.
    EXPECT_EQ(soft->Release(), 0u);
}

// ---- Texels land on pixels ----------------------------------------------------------

TEST_F(DeviceGL, TwoByTwoTextureWithLinearFilteringLandsExactlyOnPixels) {
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8);
    // Linear filtering is chosen on purpose. Texel centres meet pixel centres only if the
    // half-pixel shift is right; with any error the filter would mix neighbours and the exact
    // comparison would fail, where point filtering would hide it.
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    DrawTextured(t, 5, 3, 2, 2);
    // Reads one pixel more on each side than the 2 x 2 quad covers, so a quad that is shifted or
    // too large also disturbs the grey border.
    std::vector<uint32_t> px = Read(nullptr, 4, 2, 4, 4);
    const uint32_t expected[16] = {kGrey, kGrey,  kGrey,  kGrey,   //
                                   kGrey, kRed,   kGreen, kGrey,   //
                                   kGrey, kBlue,  kWhite, kGrey,   //
                                   kGrey, kGrey,  kGrey,  kGrey};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Hex(px[i]), Hex(expected[i])) << "pixel " << i % 4 << "," << i / 4;
}

TEST_F(DeviceGL, TexturedQuadFromAVertexBufferMatchesTheMemoryDraw) {
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    IDirect3DVertexBuffer9* vb = nullptr;
    // Room for eight vertices, two quads. The test fills the halves in turn, and its last lock of
    // nine vertices must be refused for reaching past the end.
    ASSERT_EQ(dev_->CreateVertexBuffer(8 * sizeof(Vtx), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFVF_PCT,
                                       D3DPOOL_SYSTEMMEM, &vb),
              D3D_OK);
    Keep(vb);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 4 * sizeof(Vtx), &p, D3DLOCK_DISCARD), D3D_OK);
    Quad(static_cast<Vtx*>(p), 0, 0, 2, 2, kWhite);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    dev_->SetTexture(0, t);
    dev_->SetFVF(kFVF_PCT);
    // The stream is bound with the buffer's start as offset 0; the second draw binds the same
    // buffer at byte 4 * 24 = 96. Both then start at vertex 0, which tests the byte offset and not
    // the start vertex.
    dev_->SetStreamSource(0, vb, 0, sizeof(Vtx));
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Append behind the first quad without overwriting what the GPU may still read.
    ASSERT_EQ(vb->Lock(4 * sizeof(Vtx), 4 * sizeof(Vtx), &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    Quad(static_cast<Vtx*>(p), 10, 10, 2, 2, kWhite);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // The batcher binds at the batch's byte offset and draws from vertex 0.
    dev_->SetStreamSource(0, vb, 4 * sizeof(Vtx), sizeof(Vtx));
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Both quads are read after the second lock and draw, so they also show that appending left
    // the first quad's vertices, and what was drawn from them, alone.
    std::vector<uint32_t> a = Read(nullptr, 0, 0, 2, 2), b = Read(nullptr, 10, 10, 2, 2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Hex(a[i]), Hex(kTexels2x2[i]));
        EXPECT_EQ(Hex(b[i]), Hex(kTexels2x2[i]));
    }
    // A discarding lock starts the buffer over.
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    // Pixel (7, 1) is the bottom right of this quad at (6, 0), so it must show the white texel.
    Quad(static_cast<Vtx*>(p), 6, 0, 2, 2, kWhite);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    dev_->SetStreamSource(0, vb, 0, sizeof(Vtx));
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(Hex(Pixel(7, 1)), Hex(kWhite));
    EXPECT_EQ(Hex(Pixel(0, 0)), Hex(kRed));  // earlier draws stay in the target
    // Nine vertices of 24 bytes are 216 bytes, more than the 192 the buffer holds. No Unlock
    // follows, as a refused lock leaves nothing locked.
    EXPECT_EQ(vb->Lock(0, 9 * sizeof(Vtx), &p, 0), D3DERR_INVALIDCALL);
}

// A quad list's corners: for the engine's vertex sizes (16, 24 and 36 bytes,
// compared and copied a word at a time) and others of whole words and of odd
// bytes, every quad's four corners in order when each repeats its corners byte
// for byte; refused when any repeat differs, if only in its first, a middle or
// its last byte, in the first quad or a later one.
TEST(GLQuadCorners, CornersOfQuadListsAndListsThatAreNot) {
    for (uint32_t stride : {16u, 24u, 36u, 28u, 6u, 1u}) {
        const uint32_t quads = 5;
        // Five quads go in as 30 vertices and come out as 20 corners, so the output needs four
        // strides a quad. Both sizes are counted in bytes because the function knows vertices only
        // by their stride.
        std::vector<uint8_t> list(size_t(quads) * 6 * stride), want(size_t(quads) * 4 * stride);
        for (uint32_t q = 0; q < quads; ++q) {
            uint8_t corner[4][36];
            // Two corners of a quad differ by a multiple of 11, at most 33, in each byte. Taking
            // the wrong corner therefore changes every byte, even at a stride of 1.
            for (uint32_t c = 0; c < 4; ++c)
                for (uint32_t b = 0; b < stride; ++b) corner[c][b] = uint8_t(q * 37 + c * 11 + b * 3 + 1);
            // Two triangles that share the diagonal from corner 0 to corner 2. Positions 3 and 5
            // of each six are the repeats the function has to verify before it may drop them.
            const int order[6] = {0, 1, 2, 2, 3, 0};
            for (int k = 0; k < 6; ++k) memcpy(&list[(size_t(q) * 6 + k) * stride], corner[order[k]], stride);
            for (uint32_t c = 0; c < 4; ++c) memcpy(&want[(size_t(q) * 4 + c) * stride], corner[c], stride);
        }
        std::vector<uint8_t> corners(want.size());
        ASSERT_TRUE(GL_QuadCorners(list.data(), quads * 6, stride, corners.data())) << stride;
        EXPECT_EQ(corners, want) << stride;
        // 29 vertices do not make whole groups of six, and an empty list has no quads; both must
        // be refused so that the caller draws the list as it was given.
        EXPECT_FALSE(GL_QuadCorners(list.data(), quads * 6 - 1, stride, corners.data())) << stride;
        EXPECT_FALSE(GL_QuadCorners(list.data(), 0, stride, corners.data())) << stride;
        // Vertex 3 repeats vertex 2, vertex 5 repeats vertex 0.
        for (uint32_t q : {0u, quads - 1})
            for (uint32_t repeat : {3u, 5u})
                for (uint32_t byte : {0u, stride / 2, stride - 1}) {
                    std::vector<uint8_t> changed = list;
                    // Flipping one bit always changes the byte, and the copy is made afresh each
                    // time, so exactly one byte of the list is wrong. Checking the first and the
                    // last quad shows that the comparison neither stops early nor skips the end.
                    changed[(size_t(q) * 6 + repeat) * stride + byte] ^= 0x80;
                    EXPECT_FALSE(GL_QuadCorners(changed.data(), quads * 6, stride, corners.data()))
                        << "stride " << stride << ", quad " << q << ", vertex " << repeat << ", byte " << byte;
                }
    }
}

// Quad lists go to the driver through two corner buffers that take turns,
// each written again from its start when its turn comes round (or made afresh
// when its last draws are still pending). Frames of 2 MB of corners a draw,
// three draws a frame into targets of their own, none read back before the
// last, cross from one buffer to the other within frames and between them:
// every draw's cells must show its own last quads.
TEST_F(DeviceGL, QuadBuffersTakingTurnsKeepEveryDrawsCorners) {
    // With these values there are 16 columns of 4-pixel cells and a band is two rows, 32 cells.
    // Three draws fill 96 cells, six rows or 24 pixels, which leaves the lower half of the
    // 48-pixel target free for the grey check.
    constexpr int TW = 64, TH = 48, Cell = 4, Columns = TW / Cell, Band = 2 * Columns, Targets = 6, Draws = 3;
    // 32768 quads are 1024 rounds over a band of 32 cells, so each cell is painted 1024 times in a
    // draw and ends with the colour of the last round.
    constexpr int Quads = 32768;  // 4 corners of 16 bytes a quad: 2 MB a draw
    static_assert(Quads % Band == 0, "each cell's last quad is the draw's last round");
    // Mixes target, draw and quad number by a multiplication that wraps at 32 bits, then keeps the
    // upper 24 bits as the colour with full alpha. Vertices left over from another draw would give
    // a different colour.
    auto colour = [](int target, int draw, int i) {
        return 0xFF000000u | (uint32_t(target * 97 + draw * 31 + i) * 2654435761u >> 8);
    };
    std::vector<IDirect3DSurface9*> targets;
    for (int t = 0; t < Targets; ++t) {
        IDirect3DSurface9* s = nullptr;
        ASSERT_EQ(dev_->CreateRenderTarget(TW, TH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, false, &s), D3D_OK);
        targets.push_back(Keep(s));
    }
    // The back buffer's depth surface is smaller than the targets.
    EXPECT_EQ(dev_->SetDepthStencilSurface(nullptr), D3D_OK);
    D3DMATRIX p = PixelOrtho(TW, TH);
    dev_->SetTransform(D3DTS_PROJECTION, &p);
    dev_->SetTexture(0, nullptr);
    dev_->SetFVF(kFVF_PC);
    // One list is written over for each draw. That is allowed only because DrawPrimitiveUP takes
    // the vertices during the call; otherwise earlier draws would show later colours.
    std::vector<VtxC> list(size_t(Quads) * 6);
    for (int t = 0; t < Targets; ++t) {
        EXPECT_EQ(dev_->SetRenderTarget(0, targets[size_t(t)]), D3D_OK);
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kGrey, 1.0f, 0), D3D_OK);
        for (int d = 0; d < Draws; ++d) {
            // Quad i fills cell i of the draw's band of two rows, corners 0, 1, 2, 2, 3, 0.
            for (int i = 0; i < Quads; ++i) {
                const int cell = d * Band + i % Band;
                const float x = float(cell % Columns * Cell), y = float(cell / Columns * Cell);
                const uint32_t c = colour(t, d, i);
                const VtxC corner[4] = {{x, y, 0, c}, {x + Cell, y, 0, c}, {x + Cell, y + Cell, 0, c}, {x, y + Cell, 0, c}};
                const int order[6] = {0, 1, 2, 2, 3, 0};
                for (int k = 0; k < 6; ++k) list[size_t(i) * 6 + size_t(k)] = corner[order[k]];
            }
            ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, Quads * 2, list.data(), sizeof(VtxC)), D3D_OK);
        }
        // Ends a frame after the third of six targets, so the buffers change turns both inside a
        // frame and across a Present. The scene must be closed around Present and opened again for
        // the draws that follow.
        if (t == 2) {
            EXPECT_EQ(dev_->EndScene(), D3D_OK);
            EXPECT_EQ(dev_->Present(), D3D_OK);
            EXPECT_EQ(dev_->BeginScene(), D3D_OK);
        }
    }
    for (int t = 0; t < Targets; ++t) {
        const std::vector<uint32_t> pixels = Read(targets[size_t(t)], 0, 0, TW, TH);
        int wrong = 0;
        for (int cell = 0; cell < Draws * Band; ++cell) {
            // The last quad to paint a cell has the largest index with the right remainder. For
            // cell 33: draw 1, place 1 in the band, so quad 32768 - 32 + 1 = 32737, and 32737 % 32
            // is 1 again.
            const int d = cell / Band, last = Quads - Band + cell % Band;
            // One pixel in from the cell's corner, clear of its edges. Cell 33 is column 1, row 2,
            // so it is sampled at (5, 9).
            const int x = cell % Columns * Cell + 1, y = cell / Columns * Cell + 1;
            wrong += pixels[size_t(y) * TW + size_t(x)] != colour(t, d, last);
        }
        EXPECT_EQ(wrong, 0) << "target " << t;
        // Below the bands nothing was drawn.
        EXPECT_EQ(Hex(pixels[size_t(TH - 1) * TW]), Hex(kGrey)) << "target " << t;
    }
}

// The device's shortcuts (quad lists drawn through indices, same-size copies
// drawn a texel a pixel) against the plain way, on a frame as the renderer
// makes one: rotated, tinted sprites alpha-blended from a buffer the batches
// append to, additive unrotated quads from memory, triangle lists that are not
// quads (or stop being quads half-way), the target copied into a texture and
// a rectangle of it onto the back buffer, then shown.
TEST_F(DeviceGL, ShortcutsGiveTheBytesOfThePlainWay) {
    constexpr int TW = 64, TH = 48;
    std::vector<uint32_t> texels(16 * 16);
    // The multiplication spreads the index over all four channels. Two of three texels are forced
    // opaque; the others keep a varied alpha of at least 128, so blending has real work to do and
    // rounding differences would show.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(i * 2654435761u) | (i % 3 ? 0xFF000000u : 0x80000000u);
    IDirect3DTexture9* sprite = MakeTexture(16, 16, D3DFMT_A8R8G8B8, texels.data(), 64);
    IDirect3DTexture9* copy = nullptr;
    IDirect3DSurface9* copyLevel = MakeTarget(&copy, TW, TH);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(dev_->CreateRenderTarget(TW, TH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, false, &target), D3D_OK);
    Keep(target);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    Keep(back);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(1000 * 6 * sizeof(Vtx), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFVF_PCT,
                                       D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    Keep(vb);

    // Six vertices a quad, as the engine writes them: corners 0, 1, 2, 2, 3, 0.
    auto put = [](Vtx* v, float x, float y, float side, float degrees, uint32_t c) {
        // Turns the square about its corner 0, which stays at (x, y). The signs of the sine suit a
        // y axis that points down. With 0 degrees the cosine is 1 and the sine 0, and the corners
        // are (x, y), (x + side, y), (x + side, y + side) and (x, y + side).
        const float r = degrees * 0.017453292f, cs = std::cos(r), sn = std::sin(r);
        const float dx[4] = {0, side, side, 0}, dy[4] = {0, 0, side, side}, u[4] = {0, 1, 1, 0}, w[4] = {0, 0, 1, 1};
        Vtx corner[4];
        for (int k = 0; k < 4; ++k)
            corner[k] = {x + cs * dx[k] + sn * dy[k], y - sn * dx[k] + cs * dy[k], 0, c, u[k], w[k]};
        const int order[6] = {0, 1, 2, 2, 3, 0};
        // Repeated corners are copied, not computed again, so positions 3 and 5 match 2 and 0 bit
        // for bit. The quad shortcut compares bytes and would refuse corners that differ only in
        // rounding.
        for (int k = 0; k < 6; ++k) v[k] = corner[order[k]];
    };
    // Draws the entire frame from a clear and returns the pixels of all three surfaces. Target,
    // projection, texture, format and blend states are set inside, so the second run does not
    // depend on what the first one left behind.
    auto frame = [&](bool shortcuts) {
        D3D9GL_SetShortcuts(shortcuts);
        D3DMATRIX p = PixelOrtho(TW, TH);
        EXPECT_EQ(dev_->SetRenderTarget(0, target), D3D_OK);
        dev_->SetTransform(D3DTS_PROJECTION, &p);
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
        dev_->SetTexture(0, sprite);
        dev_->SetFVF(kFVF_PCT);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // Two batches appended to the buffer, drawn from their byte offsets.
        void* data = nullptr;
        for (int batch = 0; batch < 2; ++batch) {
            // The second batch starts at byte 150 * 6 * 24 = 21600. The same value is used for the
            // lock and for the stream binding, so the draw can start at vertex 0.
            const uint32_t first = uint32_t(batch) * 150 * 6 * sizeof(Vtx);
            EXPECT_EQ(vb->Lock(first, 150 * 6 * sizeof(Vtx), &data, batch ? D3DLOCK_NOOVERWRITE : D3DLOCK_DISCARD),
                      D3D_OK);
            for (int i = 0; i < 150; ++i) {
                // Runs on across the batches, 0 to 149 and then 150 to 299, so the second batch
                // differs from the first and reading the wrong part of the buffer changes the
                // picture.
                const int k = batch * 150 + i;
                put(static_cast<Vtx*>(data) + 6 * i, float(k * 37 % TW), float(k * 11 % TH), 7.5f, float(k) * 0.57f,
                    uint32_t(0xCC000000u | (k * 0x9E3779u & 0xFFFFFF)));
            }
            EXPECT_EQ(vb->Unlock(), D3D_OK);
            dev_->SetStreamSource(0, vb, first, sizeof(Vtx));
            EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 300), D3D_OK);
        }
        // Additive quads from memory; then lists the shortcut must leave to the plain draw.
        dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        std::vector<Vtx> quads(60 * 6);
        for (int k = 0; k < 60; ++k) put(&quads[size_t(k) * 6], float(k * 13 % TW), float(k * 7 % TH), 5, 0, 0x80FF8040u);
        EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 120, quads.data(), sizeof(Vtx)), D3D_OK);
        // Vertex 11 should repeat vertex 6. The first quad of the pair is still whole, so the
        // shortcut finds the mismatch only in the second and must then draw all four triangles the
        // plain way.
        quads[6 + 5].x += 3;  // the second quad's last corner no longer closes it
        EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, quads.data(), sizeof(Vtx)), D3D_OK);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        // Six vertices that could be taken for a quad by their number alone: no corner is shared
        // between the two triangles, so only comparing them keeps the shortcut away.
        const Vtx triangles[6] = {{40, 2, 0, kRed, 0, 0},  {60, 2, 0, kRed, 1, 0},  {40, 20, 0, kRed, 0, 1},
                                  {44, 30, 0, kBlue, 0, 0}, {62, 46, 0, kBlue, 1, 1}, {44, 46, 0, kBlue, 0, 1}};
        EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, triangles, sizeof(Vtx)), D3D_OK);
        // The target into the texture, and a rectangle of it onto the back buffer.
        EXPECT_EQ(dev_->StretchRect(target, nullptr, copyLevel, nullptr, D3DTEXF_NONE), D3D_OK);
        // Both rectangles are 16 x 16, which makes this a copy without scaling and fills the back
        // buffer completely. Target pixel (20, 10) therefore arrives at (0, 0).
        const RECT from = {20, 10, 36, 26}, to = {0, 0, 16, 16};
        EXPECT_EQ(dev_->StretchRect(copyLevel, &from, back, &to, D3DTEXF_NONE), D3D_OK);
        EXPECT_EQ(dev_->EndScene(), D3D_OK);
        EXPECT_EQ(dev_->Present(), D3D_OK);
        EXPECT_EQ(dev_->BeginScene(), D3D_OK);
        // The result holds the target's 64 * 48 = 3072 pixels, the same number from the copy, then
        // 256 from the back buffer. The index sums after the two runs rely on this order.
        std::vector<uint32_t> bytes = Read(target, 0, 0, TW, TH);
        for (uint32_t v : Read(copyLevel, 0, 0, TW, TH)) bytes.push_back(v);
        for (uint32_t v : Read(back, 0, 0, W, H)) bytes.push_back(v);
        return bytes;
    };
    // The declarations run from left to right, so the shortcut frame is drawn first. The setting
    // outlives the call, so it is switched back on right after.
    const std::vector<uint32_t> fast = frame(true), plain = frame(false);
    D3D9GL_SetShortcuts(true);
    ASSERT_EQ(fast.size(), plain.size());
    size_t differ = 0;
    for (size_t i = 0; i < fast.size(); ++i) differ += fast[i] != plain[i];
    EXPECT_EQ(differ, 0u) << "of " << fast.size() << " pixels";
    // The frame is a real one: many colours, the copies equal to their sources.
    std::vector<uint32_t> colours(fast.begin(), fast.begin() + TW * TH);
    std::sort(colours.begin(), colours.end());
    // Two empty or failed frames would also be equal. More than 200 different colours in the
    // target prove that sprites, blending and textures took part.
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 200);
    EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + TW * TH, fast.begin() + TW * TH));
    // Index 6144 is the back buffer's first pixel and must equal target pixel (20, 10); the next
    // check pairs its last pixel (15, 15) with (35, 25), the opposite end of the copied rectangle.
    EXPECT_EQ(Hex(fast[2 * TW * TH]), Hex(fast[10 * TW + 20]));
    EXPECT_EQ(Hex(fast[2 * TW * TH + 15 * W + 15]), Hex(fast[25 * TW + 35]));
}

// Same-size copies out of a texture of two levels, of odd sizes: from parts
// of either level to places in a target and in the back buffer. Each lands
// texel for texel, and as the plain way (the device's shortcuts off) lands it.
TEST_F(DeviceGL, SameSizeCopiesOfEitherLevelLandTexelForTexel) {
    // Level 1 of a 37 x 23 texture is 18 x 11, since each level halves and rounds down. With odd
    // sizes, coordinates computed from the wrong level's size miss texel centres and show up as
    // neighbouring texels.
    constexpr int SW = 37, SH = 23, TW = 48, TH = 32;
    IDirect3DTexture9* source = nullptr;
    ASSERT_EQ(dev_->CreateTexture(SW, SH, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source), D3D_OK);
    Keep(source);
    // Each texel depends on its level and position, so a texel from a wrong place or level is
    // recognised. Every third column is forced to a lower minimum alpha than the rest: a copy has
    // to carry alpha over and must not blend with it.
    auto texel = [](uint32_t level, int x, int y) {
        return (uint32_t(x * 131 + y * 7919 + int(level) * 104729) * 2654435761u >> 4) | (x % 3 ? 0xFF000000u : 0x40000000u);
    };
    std::vector<IDirect3DSurface9*> levels;
    for (uint32_t level = 0; level < 2; ++level) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(source->LockRect(level, &lr, nullptr, 0), D3D_OK);
        const int w = SW >> level, h = SH >> level;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(level, x, y);
        ASSERT_EQ(source->UnlockRect(level), D3D_OK);
        IDirect3DSurface9* s = nullptr;
        ASSERT_EQ(source->GetSurfaceLevel(level, &s), D3D_OK);
        levels.push_back(Keep(s));
    }
    IDirect3DSurface9* target = MakeTarget(nullptr, TW, TH);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    Keep(back);
    // The back buffer's depth surface is smaller than the target: without it
    // the target's clear reaches all of it.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(dev_->GetDepthStencilSurface(&depth), D3D_OK);
    Keep(depth);
    ASSERT_EQ(dev_->SetDepthStencilSurface(nullptr), D3D_OK);
    // One copy: the source level, the rectangle in that level's own texels, and the top left
    // corner it goes to. The size is the same on both sides, so no second rectangle is stored.
    struct Case {
        uint32_t level;
        RECT from;
        int x, y;  // where in the destination
        bool intoBack;
    };
    // Covers whole levels, inner parts and the extreme single texel (36, 22), which goes to the
    // target's last pixel (47, 31). An error of half a texel would sample outside there.
    const Case cases[] = {
        {0, {0, 0, SW, SH}, 0, 0, false},   {0, {5, 3, 30, 20}, 7, 9, false}, {0, {36, 22, 37, 23}, 47, 31, false},
        {1, {0, 0, SW / 2, SH / 2}, 2, 1, false}, {1, {1, 2, 17, 10}, 20, 5, false},
        {0, {9, 4, 25, 20}, 0, 0, true},    {0, {20, 7, 31, 16}, 3, 5, true},  {1, {3, 1, 13, 9}, 6, 8, true},
    };
    for (const Case& c : cases) {
        const int w = c.from.right - c.from.left, h = c.from.bottom - c.from.top;
        IDirect3DSurface9* d = c.intoBack ? back : target;
        const int dw = c.intoBack ? W : TW, dh = c.intoBack ? H : TH;
        const RECT to = {c.x, c.y, c.x + w, c.y + h};
        std::vector<uint32_t> got[2];
        for (bool shortcuts : {true, false}) {
            // Both ways begin with the same clear to a known colour, so pixels outside the copied
            // rectangle are tested as well. The first slot of got holds the shortcut's pixels, the
            // second those of the plain way.
            D3D9GL_SetShortcuts(shortcuts);
            EXPECT_EQ(dev_->SetRenderTarget(0, d), D3D_OK);
            EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
            EXPECT_EQ(dev_->StretchRect(levels[c.level], &c.from, d, &to, D3DTEXF_NONE), D3D_OK);
            got[shortcuts ? 0 : 1] = Read(d, 0, 0, dw, dh);
        }
        D3D9GL_SetShortcuts(true);
        EXPECT_EQ(dev_->SetRenderTarget(0, back), D3D_OK);
        int wrong = 0, unlike = 0;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const bool inside = x >= to.left && x < to.right && y >= to.top && y < to.bottom;
                // Maps a destination pixel back to its texel. In the second case, from (5, 3) to
                // (7, 9), pixel (10, 12) must hold texel (5 + 10 - 7, 3 + 12 - 9) = (8, 6).
                const uint32_t expected =
                    inside ? texel(c.level, c.from.left + x - to.left, c.from.top + y - to.top) : 0xFF102030u;
                // Two separate counts: wrong compares with the computed texels, unlike compares
                // the two ways with each other. If both ways failed alike, unlike would stay 0 and
                // only wrong would tell.
                wrong += got[0][size_t(y) * dw + x] != expected;
                unlike += got[0][size_t(y) * dw + x] != got[1][size_t(y) * dw + x];
            }
        EXPECT_EQ(wrong, 0) << "level " << c.level << " from (" << c.from.left << ", " << c.from.top << ") to ("
                            << c.x << ", " << c.y << ")" << (c.intoBack ? " in the back buffer" : "");
        EXPECT_EQ(unlike, 0) << "level " << c.level << " from (" << c.from.left << ", " << c.from.top << ")";
    }
    EXPECT_EQ(dev_->SetDepthStencilSurface(depth), D3D_OK);
}

// A target of the back buffer's size copied whole into the back buffer (as the
// application surface is): the copy may wait until the back buffer's own
// pixels are needed, and the target's next whole clear may hand its storage
// over. Whatever comes next, both read as they do when every copy is made at
// once (the device's shortcuts off).
TEST_F(DeviceGL, ATargetCopiedWholeIntoTheBackBufferReadsAsCopiedWhateverComesNext) {
    IDirect3DTexture9* frameTex = nullptr;
    IDirect3DSurface9* frame = MakeTarget(&frameTex, W, H);
    IDirect3DTexture9* otherTex = nullptr;
    IDirect3DSurface9* other = MakeTarget(&otherTex, W, H);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    Keep(back);
    const RECT half = {0, 0, W / 2, H / 2};
    const D3DRECT corner = {2, 2, 6, 6};
    // An 8 x 8 window in the middle of the 16 x 16 target. A clear under it is not a whole clear,
    // so the pixels around it have to survive.
    const D3DVIEWPORT9 inner = {4, 4, 8, 8, 0.0f, 1.0f};
    // Setting target 0 makes the viewport whole again, which also undoes the inner viewport used
    // by one case. The projection is set again so that each drawing starts from the same one.
    auto into = [&](IDirect3DSurface9* target) {
        EXPECT_EQ(dev_->SetRenderTarget(0, target), D3D_OK);
        D3DMATRIX p = PixelOrtho(W, H);
        dev_->SetTransform(D3DTS_PROJECTION, &p);
    };
    auto show = [&] {
        EXPECT_EQ(dev_->EndScene(), D3D_OK);
        EXPECT_EQ(dev_->Present(), D3D_OK);
        EXPECT_EQ(dev_->BeginScene(), D3D_OK);
    };
    // What happens after the copy has been made and shown once. The functions hold references to
    // the locals above, so they may be called only while this test runs.
    struct Case {
        const char* what;
        std::function<void()> next;
    };
    const Case cases[] = {
        {"shown twice", [&] {
             show();
             show();
         }},
        {"the target cleared whole and drawn into", [&] {
             into(frame);
             dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 1.0f, 0);
             DrawColoured(1, 1, 3, 3, kRed);
             into(back);
             show();
         }},
        {"the target cleared inside a viewport", [&] {
             into(frame);
             // The clear colours the inside alone; outside, the target must still show the
             // pattern. Storage given away by mistake would lose that border.
             dev_->SetViewport(&inner);
             dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
         }},
        {"the target cleared in a rectangle", [&] {
             into(frame);
             dev_->Clear(1, &corner, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
         }},
        {"the target's depth alone cleared, then drawn into", [&] {
             into(frame);
             // The target flag is missing, so the colour argument has no effect and the copied
             // picture stays. A depth clear must not count as a whole clear of the target's
             // colours.
             dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
             DrawColoured(5, 5, 4, 4, kGreen);
         }},
        {"the back buffer drawn into", [&] {
             into(back);
             DrawColoured(3, 3, 5, 2, kGreen);
         }},
        {"the back buffer cleared whole", [&] {
             into(back);
             dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
         }},
        {"the back buffer copied out, then the target drawn into", [&] {
             // The back buffer is the source here, so its own pixels are needed at once: the copy
             // has to be made, or read through, before the target changes under it.
             EXPECT_EQ(dev_->StretchRect(back, nullptr, other, nullptr, D3DTEXF_POINT), D3D_OK);
             into(frame);
             DrawColoured(0, 0, 6, 6, kGreen);
         }},
        {"a copy into part of the target", [&] {
             // Writes a quarter of the target after it was copied out. The back buffer must go on
             // showing the pattern in that corner, while the target shows the other picture.
             EXPECT_EQ(dev_->StretchRect(other, &half, frame, &half, D3DTEXF_POINT), D3D_OK);
         }},
        {"another target copied over the back buffer's corner", [&] {
             EXPECT_EQ(dev_->StretchRect(other, &half, back, &half, D3DTEXF_POINT), D3D_OK);
         }},
        {"the back buffer locked and written", [&] {
             D3DLOCKED_RECT lr;
             // The lock covers a quarter and one pixel is written. The remaining 63 pixels of the
             // rectangle must come back as copied, so the lock needs the real contents and not
             // merely room to write.
             ASSERT_EQ(back->LockRect(&lr, &half, 0), D3D_OK);
             static_cast<uint32_t*>(lr.pBits)[0] = kRed;
             EXPECT_EQ(back->UnlockRect(), D3D_OK);
         }},
        {"another target copied in whole, then both targets cleared whole", [&] {
             // A second whole copy replaces the first before anything read it. Afterwards both
             // sources are cleared, so the back buffer must hold what the other target contained
             // at the time of its copy, in neither new colour.
             EXPECT_EQ(dev_->StretchRect(other, nullptr, back, nullptr, D3DTEXF_POINT), D3D_OK);
             into(other);
             dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.0f, 0);
             into(frame);
             dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
         }},
    };
    // The target holds many colours, over a back buffer and another target of their own.
    std::vector<uint32_t> texels(16 * 16);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
    IDirect3DTexture9* pattern = MakeTexture(16, 16, D3DFMT_A8R8G8B8, texels.data(), 64);
    // Puts all three surfaces into a known state, copies the target whole, shows the frame, runs
    // the case and reads back buffer, target and other target in that order. Everything is written
    // again, so the order of cases and ways does not matter.
    auto run = [&](const Case& c, bool shortcuts) {
        D3D9GL_SetShortcuts(shortcuts);
        into(other);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040u, 1.0f, 0);
        DrawColoured(2, 8, 9, 5, 0xFF808000u);
        into(back);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kGrey, 1.0f, 0);
        into(frame);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 1.0f, 0);
        // The 16 texels are squeezed into 14 pixels and a white column is left at each side, so
        // the target shows both the clear and the drawing.
        DrawTextured(pattern, 1, 0, W - 2, H);
        into(back);
        EXPECT_EQ(dev_->StretchRect(frame, nullptr, back, nullptr, D3DTEXF_POINT), D3D_OK);
        show();
        c.next();
        into(back);
        std::vector<uint32_t> bytes = Read(back, 0, 0, W, H);
        for (IDirect3DSurface9* s : {frame, other})
            for (uint32_t v : Read(s, 0, 0, W, H)) bytes.push_back(v);
        return bytes;
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> owed = run(c, true), made = run(c, false);
        D3D9GL_SetShortcuts(true);
        ASSERT_EQ(owed.size(), made.size());
        size_t differ = 0;
        for (size_t i = 0; i < owed.size(); ++i) differ += owed[i] != made[i];
        EXPECT_EQ(differ, 0u) << c.what;
    }
    // The frames are real ones: the pattern's many colours, copied whole.
    const std::vector<uint32_t> shown = run(cases[0], true);
    std::vector<uint32_t> colours(shown.begin(), shown.begin() + W * H);
    EXPECT_TRUE(std::equal(colours.begin(), colours.end(), shown.begin() + W * H));
    std::sort(colours.begin(), colours.end());
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 100);
}

TEST_F(DeviceGL, StageZeroModulatesOrSelectsAndAMissingTextureReadsWhite) {
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8);
    const uint32_t half = 0xFF808080;
    // Modulate: texel x diffuse.
    DrawTextured(t, 0, 0, 2, 2, half);
    // Pixel (1, 1) is the white texel, so it shows the diffuse grey itself; at (0, 0) red times
    // one half leaves 0x80 in red alone. A tolerance of 1 allows for rounding of the product.
    EXPECT_TRUE(Near(Pixel(1, 1), 0xFF808080, 1)) << Hex(Pixel(1, 1));
    EXPECT_TRUE(Near(Pixel(0, 0), 0xFF800000, 1)) << Hex(Pixel(0, 0));
    // Select: the texel alone.
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    DrawTextured(t, 4, 0, 2, 2, half);
    EXPECT_EQ(Hex(Pixel(4, 0)), Hex(kRed));
    // No texture: white x diffuse under modulate, white under select.
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    DrawTextured(nullptr, 8, 0, 2, 2, 0xFF00FF00);
    EXPECT_EQ(Hex(Pixel(8, 0)), Hex(kGreen));
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DrawTextured(nullptr, 12, 0, 2, 2, 0xFF00FF00);
    EXPECT_EQ(Hex(Pixel(12, 0)), Hex(kWhite));
}

// A quad four pixels wide and its expected row. u1 is the texture coordinate at the right edge, so
// pixel i samples u = (i + 0.5) / 4 * u1. With u1 = 2 that is 0.25, 0.75, 1.25 and 1.75: wrapping
// repeats red and green, clamping stays on green after the second pixel.
struct SamplerCase {
    uint32_t filter, address;
    float u1;
    // For linear filtering of the two texels with u1 = 1, pixel 1 lies a quarter of the way from
    // red to green: three quarters of 255 is 0xBF and one quarter 0x40. Pixel 0 lies outside the
    // first texel's centre, so clamping gives pure red and wrapping mixes in a quarter of green
    // from the other end.
    uint32_t expected[4];
};

TEST_F(DeviceGL, SamplerFiltersAndAddressModesPerStage) {
    const uint32_t texels[2] = {kRed, kGreen};
    IDirect3DTexture9* t = MakeTexture(2, 1, D3DFMT_A8R8G8B8, texels, 8);
    const SamplerCase cases[] = {
        {D3DTEXF_POINT, D3DTADDRESS_WRAP, 2.0f, {kRed, kGreen, kRed, kGreen}},
        {D3DTEXF_POINT, D3DTADDRESS_CLAMP, 2.0f, {kRed, kGreen, kGreen, kGreen}},
        {D3DTEXF_POINT, D3DTADDRESS_CLAMP, 1.0f, {kRed, kRed, kGreen, kGreen}},
        {D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 1.0f, {kRed, 0xFFBF4000, 0xFF40BF00, kGreen}},
        {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, 1.0f, {0xFFBF4000, 0xFFBF4000, 0xFF40BF00, 0xFF40BF00}},
    };
    for (const SamplerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filter << " " << c.address << " " << c.u1);
        dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
        dev_->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
        dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
        dev_->SetSamplerState(0, D3DSAMP_ADDRESSV, c.address);
        Vtx v[4] = {{0, 0, 0, kWhite, 0, 0}, {4, 0, 0, kWhite, c.u1, 0}, {0, 1, 0, kWhite, 0, 1},
                    {4, 1, 0, kWhite, c.u1, 1}};
        dev_->SetTexture(0, t);
        dev_->SetFVF(kFVF_PCT);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vtx)), D3D_OK);
        std::vector<uint32_t> px = Read(nullptr, 0, 0, 4, 1);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(Near(px[i], c.expected[i], 1)) << i << ": " << Hex(px[i]);
    }
    // Another stage keeps its own settings.
    uint32_t value = 0;
    // Stage 0 ended on linear filtering above. Stage 1 must still have the default, point, which
    // shows that the settings are stored by stage.
    dev_->GetSamplerState(1, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, uint32_t(D3DTEXF_POINT));
    EXPECT_EQ(dev_->SetSamplerState(D3D9_MAX_SAMPLERS, D3DSAMP_MAGFILTER, 0), D3DERR_INVALIDCALL);
}

// ---- Clears ---------------------------------------------------------------------------

TEST_F(DeviceGL, ClearStaysInsideTheViewportAndIgnoresWriteMasks) {
    D3DVIEWPORT9 vp = {2, 3, 4, 5, 0.0f, 1.0f};
    ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
    // A colour write mask of 0 stops draws from writing colour but not clears. The device has to
    // lift the mask for its clear, since OpenGL applies the mask to clears as well.
    dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    std::vector<uint32_t> px = Read(nullptr, 0, 0, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The viewport starts at (2, 3) and is 4 wide and 5 high, so the columns 2 to 5 and
            // the rows 3 to 7 change and nothing else.
            bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
            ASSERT_EQ(Hex(px[y * W + x]), Hex(inside ? kRed : kGrey)) << x << "," << y;
        }
    // Rectangles are cut to the viewport too.
    D3DRECT r = {0, 0, 3, 4};
    ASSERT_EQ(dev_->Clear(1, &r, D3DCLEAR_TARGET, kBlue, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Hex(Pixel(2, 3)), Hex(kBlue));
    EXPECT_EQ(Hex(Pixel(3, 3)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(1, 1)), Hex(kGrey));
}

TEST_F(DeviceGL, StencilValueSurvivesAColourOnlyClear) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 5), D3D_OK);
    // Passes 0 as the stencil value without the stencil flag, so the 5 written before must remain.
    // The two draws below prove it: a reference of 5 passes and one of 6 does not.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_STENCILENABLE, 1);
    dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev_->SetRenderState(D3DRS_STENCILREF, 5);
    DrawColoured(0, 0, 4, 4, kRed);
    dev_->SetRenderState(D3DRS_STENCILREF, 6);
    DrawColoured(4, 0, 4, 4, kGreen);
    EXPECT_EQ(Hex(Pixel(1, 1)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(5, 1)), Hex(kBlack));
    // Stencil writes: replace where drawn, then only there passes.
    dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    dev_->SetRenderState(D3DRS_STENCILREF, 9);
    // With colour writes off, the white quad leaves its mark in the stencil alone. It sets 9 in a
    // 2 x 2 area, so of the later 4 x 4 blue quad only those four pixels pass: (9, 1) turns blue
    // and (11, 1) stays black.
    dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawColoured(8, 0, 2, 2, kWhite);
    dev_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    DrawColoured(8, 0, 4, 4, kBlue);
    EXPECT_EQ(Hex(Pixel(9, 1)), Hex(kBlue));
    EXPECT_EQ(Hex(Pixel(11, 1)), Hex(kBlack));
}

// Depth and stencil clears that nothing has read yet are put off until
// something does; what a later draw, clear or copy finds must be what the
// clears left, on every part of the surface. Checked against the plain way
// and against the values the clears set.
TEST_F(DeviceGL, DepthAndStencilClearsHoldWhenReadLater) {
    constexpr int B = 32;
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    Keep(back);
    IDirect3DSurface9* autoDepth = nullptr;
    ASSERT_EQ(dev_->GetDepthStencilSurface(&autoDepth), D3D_OK);
    Keep(autoDepth);
    IDirect3DSurface9* big = MakeTarget(nullptr, B, B);
    IDirect3DSurface9 *bigDepth = nullptr, *bigDepth2 = nullptr;
    ASSERT_EQ(dev_->CreateDepthStencilSurface(B, B, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, false, &bigDepth), D3D_OK);
    Keep(bigDepth);
    ASSERT_EQ(dev_->CreateDepthStencilSurface(B, B, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, false, &bigDepth2),
              D3D_OK);
    Keep(bigDepth2);
    const uint32_t kAll = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;

    // Binds target and depth surface together with the matching projection. Target 0 goes first,
    // as setting it makes the viewport whole; the depth surface may be larger than the target,
    // which the frame below makes use of.
    auto onto = [&](IDirect3DSurface9* target, IDirect3DSurface9* depth, int size) {
        EXPECT_EQ(dev_->SetRenderTarget(0, target), D3D_OK);
        EXPECT_EQ(dev_->SetDepthStencilSurface(depth), D3D_OK);
        D3DMATRIX p = PixelOrtho(float(size), float(size));
        dev_->SetTransform(D3DTS_PROJECTION, &p);
    };
    auto frame = [&](bool shortcuts) {
        D3D9GL_SetShortcuts(shortcuts);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        dev_->SetRenderState(D3DRS_STENCILENABLE, 0);
        dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        onto(back, autoDepth, W);
        // Cleared, drawn over without a test, then tested: the clear's depth holds.
        EXPECT_EQ(dev_->Clear(0, nullptr, kAll, kBlack, 0.25f, 3), D3D_OK);
        // With depth testing off nothing is written to the depth buffer either, so 0.25 from the
        // clear still stands after this draw at 0.9. Green at 0.5 then fails against it and blue
        // at 0.1 passes.
        DrawColoured(0, 0, W, H, kRed, 0.9f);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        DrawColoured(0, 0, 8, 8, kGreen, 0.5f);
        DrawColoured(0, 0, 4, 4, kBlue, 0.1f);
        // A whole clear, then a rectangle of another depth: both hold.
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        // After the whole clear to 1, columns 8 to 15 of the top eight rows get depth 0. The white
        // square at 0.5 spans both areas and must be cut out there, so the second clear may not
        // replace the first or be lost.
        const D3DRECT corner = {8, 0, 16, 8};
        EXPECT_EQ(dev_->Clear(1, &corner, D3DCLEAR_ZBUFFER, 0, 0.0f, 0), D3D_OK);
        DrawColoured(4, 0, 12, 12, kWhite, 0.5f);
        // Stencil alone, then tested without the depth test.
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        // The depth value in this call is unused. Green with reference 7 passes in the lower left
        // and blue with the old value 3 fails in the lower right, so the new stencil value is the
        // one in force.
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 7), D3D_OK);
        dev_->SetRenderState(D3DRS_STENCILENABLE, 1);
        dev_->SetRenderState(D3DRS_STENCILREF, 7);
        DrawColoured(0, 12, 8, 4, kGreen);
        dev_->SetRenderState(D3DRS_STENCILREF, 3);
        DrawColoured(8, 12, 8, 4, kBlue);
        dev_->SetRenderState(D3DRS_STENCILENABLE, 0);

        // A larger depth surface: cleared whole, then only where a smaller target reaches.
        onto(big, bigDepth, B);
        EXPECT_EQ(dev_->Clear(0, nullptr, kAll, kBlack, 1.0f, 0), D3D_OK);
        onto(back, bigDepth, W);
        // The bound target is 16 x 16 while the depth surface is 32 x 32, so the clear reaches a
        // quarter of it. The other three quarters must keep the 1 from the clear before.
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0), D3D_OK);
        onto(big, bigDepth, B);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        DrawColoured(0, 0, B, B, kRed, 0.5f);
        // Copied into another depth surface that owes a clear of its own.
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        onto(big, bigDepth2, B);
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);
        onto(big, bigDepth, B);
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.0f, 0), D3D_OK);
        // Both surfaces may still owe a clear at this point. The source has to be cleared to 0
        // before it is copied, and the destination's own pending 1 must not be applied over the
        // copy afterwards.
        EXPECT_EQ(dev_->StretchRect(bigDepth, nullptr, bigDepth2, nullptr, D3DTEXF_NONE), D3D_OK);
        onto(big, bigDepth2, B);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        // After the copy, depth is 0 everywhere, so blue at 0.5 fails and the rows from 24 on stay
        // red. Blue there would mean that the destination still had its own clear value.
        DrawColoured(0, 24, B, 8, kBlue, 0.5f);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        onto(back, autoDepth, W);
        std::vector<uint32_t> bytes = Read(back, 0, 0, W, H);
        for (uint32_t v : Read(big, 0, 0, B, B)) bytes.push_back(v);
        return bytes;
    };
    const std::vector<uint32_t> fast = frame(true), plain = frame(false);
    D3D9GL_SetShortcuts(true);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(Hex(fast[i]), Hex(plain[i])) << "at " << i;

    struct Expect {
        int x, y;
        uint32_t colour;
    };
    // Worked out by hand from the steps above. Pixel (5, 5) for instance is red, stays red as
    // green fails, and becomes white at 0.5 against 1, while (9, 1) lies where depth is 0 and
    // stays red.
    const Expect back16[] = {{1, 1, kBlue},   {5, 5, kWhite},  {9, 1, kRed}, {13, 7, kRed},
                             {9, 9, kWhite},  {2, 9, kRed},    {2, 13, kGreen}, {10, 13, kRed}};
    for (const Expect& e : back16) EXPECT_EQ(Hex(fast[size_t(e.y) * W + size_t(e.x)]), Hex(e.colour)) << e.x << "," << e.y;
    const std::vector<uint32_t> bigPixels(fast.begin() + W * H, fast.end());
    // Where the smaller target cleared depth 0 the draw at 0.5 fails; elsewhere it passes.
    const Expect big32[] = {{3, 3, kBlack}, {15, 15, kBlack}, {16, 3, kRed}, {3, 20, kRed}, {20, 20, kRed},
                            // the copy of a surface cleared to 0 turns the last draw away
                            {3, 25, kRed}, {20, 30, kRed}};
    for (const Expect& e : big32)
        EXPECT_EQ(Hex(bigPixels[size_t(e.y) * B + size_t(e.x)]), Hex(e.colour)) << e.x << "," << e.y;
}

TEST_F(DeviceGL, ClearRejectsDepthWithoutADepthSurface) {
    ASSERT_EQ(dev_->SetDepthStencilSurface(nullptr), D3D_OK);
    // Asking to clear a surface that is not bound is an error, not a step to skip. The colour
    // clear after it shows that the refusal left the device usable.
    EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Hex(Pixel(0, 0)), Hex(kRed));
}

// ---- Culling, depth, shading, primitives ---------------------------------------------

struct CullCase {
    // The two flags say whether the clockwise and the reversed triangle should be seen. The mode
    // names the winding that is thrown away, so D3DCULL_CCW keeps the clockwise one.
    uint32_t mode;
    bool clockwiseDrawn, reversedDrawn;
};

TEST_F(DeviceGL, CullModesFollowScreenWindingAsDirect3DDefinesIt) {
    // Top-left, top-right, bottom-left: clockwise on a y-down screen.
    const CullCase cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}};
    for (const CullCase& c : cases) {
        SCOPED_TRACE(c.mode);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
        dev_->SetRenderState(D3DRS_CULLMODE, c.mode);
        dev_->SetFVF(kFVF_PC);
        VtxC cw[3] = {{0, 0, 0, kRed}, {8, 0, 0, kRed}, {0, 8, 0, kRed}};
        // Goes down first and then to the right, which is counter-clockwise on a screen whose y
        // points down. It lies in the other half of the diagonal, so both triangles can be checked
        // in one picture.
        VtxC ccw[3] = {{8, 8, 0, kGreen}, {8, 16, 0, kGreen}, {16, 8, 0, kGreen}};
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(VtxC)), D3D_OK);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(VtxC)), D3D_OK);
        EXPECT_EQ(Hex(Pixel(1, 1)), Hex(c.clockwiseDrawn ? kRed : kBlack));
        EXPECT_EQ(Hex(Pixel(9, 9)), Hex(c.reversedDrawn ? kGreen : kBlack));
    }
}

TEST_F(DeviceGL, DepthTestUsesZeroToOneDepth) {
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    DrawColoured(0, 0, 8, 8, kRed, 0.25f);
    DrawColoured(0, 0, 8, 8, kGreen, 0.75f);  // behind: rejected
    // Reaches over part of the red square and beyond it; (5, 5) lies in the shared part and must
    // be blue because 0.1 is less than the stored 0.25.
    DrawColoured(4, 4, 8, 8, kBlue, 0.1f);    // in front
    EXPECT_EQ(Hex(Pixel(1, 1)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(5, 5)), Hex(kBlue));
    // Depth 0 is still inside the clip volume (Direct3D keeps 0 <= z <= w).
    DrawColoured(12, 0, 2, 2, kWhite, 0.0f);
    EXPECT_EQ(Hex(Pixel(12, 0)), Hex(kWhite));
    // With z writes off nothing changes the depth buffer.
    dev_->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    // Green passes against the cleared depth of 1 but leaves that 1 in place. Blue at 0.9 is
    // therefore drawn over it, although it is farther away than green was.
    DrawColoured(0, 12, 2, 2, kGreen, 0.5f);
    dev_->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    DrawColoured(0, 12, 2, 2, kBlue, 0.9f);
    EXPECT_EQ(Hex(Pixel(0, 12)), Hex(kBlue));
}

TEST_F(DeviceGL, FlatShadingTakesTheFirstVertexColour) {
    VtxC tri[3] = {{0, 0, 0, kRed}, {16, 0, 0, kGreen}, {0, 16, 0, kBlue}};
    dev_->SetFVF(kFVF_PC);
    // Direct3D takes a flat triangle's colour from its first vertex, while OpenGL by default takes
    // the last. Red rather than blue at (5, 5) shows that the device chose the first.
    dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(VtxC)), D3D_OK);
    EXPECT_EQ(Hex(Pixel(5, 5)), Hex(kRed));
    dev_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(VtxC)), D3D_OK);
    // With smooth shading (5, 5) lies about a third of the way towards both the green and the blue
    // corner, so each channel gets roughly a third of 255, well above 0x30.
    uint32_t g = Pixel(5, 5);
    EXPECT_GT((g >> 8) & 0xFF, 0x30u) << Hex(g);
    EXPECT_GT(g & 0xFF, 0x30u) << Hex(g);
}

// One draw with pixels it must cover and others it must leave black. The vertex number follows
// from type and count: two triangles need six vertices as a list and four as a strip, three need
// five as a fan. The fan's triangles leave its left side open, which is why (1, 4) is among the
// unlit.
struct PrimitiveCase {
    D3DPRIMITIVETYPE type;
    uint32_t primitives;
    std::vector<VtxC> vertices;
    std::vector<std::pair<int, int>> lit, unlit;
};

TEST_F(DeviceGL, AllSixPrimitiveTypesDrawWhereExpected) {
    // Vertex coordinates are pixel centres + 0.5: the projection's half-pixel shift lands them on centres.
    const PrimitiveCase cases[] = {
        {D3DPT_POINTLIST, 2, {{2.5f, 3.5f, 0, kRed}, {9.5f, 1.5f, 0, kRed}}, {{2, 3}, {9, 1}}, {{3, 3}, {2, 4}}},
        {D3DPT_LINELIST, 1, {{1.5f, 2.5f, 0, kRed}, {8.5f, 2.5f, 0, kRed}}, {{2, 2}, {5, 2}}, {{5, 3}, {5, 1}}},
        {D3DPT_LINESTRIP,
         2,
         {{1.5f, 1.5f, 0, kRed}, {6.5f, 1.5f, 0, kRed}, {6.5f, 8.5f, 0, kRed}},
         {{3, 1}, {6, 4}},
         {{3, 4}}},
        {D3DPT_TRIANGLELIST,
         2,
         {{0, 0, 0, kRed}, {4, 0, 0, kRed}, {0, 4, 0, kRed}, {8, 8, 0, kRed}, {12, 8, 0, kRed}, {8, 12, 0, kRed}},
         {{1, 1}, {9, 9}},
         {{3, 3}, {6, 6}}},
        {D3DPT_TRIANGLESTRIP,
         2,
         {{0, 0, 0, kRed}, {6, 0, 0, kRed}, {0, 6, 0, kRed}, {6, 6, 0, kRed}},
         {{0, 0}, {5, 5}},
         {{6, 6}}},
        {D3DPT_TRIANGLEFAN,
         3,
         {{4, 4, 0, kRed}, {0, 0, 0, kRed}, {8, 0, 0, kRed}, {8, 8, 0, kRed}, {0, 8, 0, kRed}},
         {{4, 1}, {6, 4}, {4, 6}},
         {{1, 4}}},
    };
    dev_->SetFVF(kFVF_PC);
    for (const PrimitiveCase& c : cases) {
        SCOPED_TRACE(c.type);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
        ASSERT_EQ(dev_->DrawPrimitiveUP(c.type, c.primitives, c.vertices.data(), sizeof(VtxC)), D3D_OK);
        for (auto p : c.lit) EXPECT_EQ(Hex(Pixel(p.first, p.second)), Hex(kRed)) << p.first << "," << p.second;
        for (auto p : c.unlit) EXPECT_EQ(Hex(Pixel(p.first, p.second)), Hex(kBlack)) << p.first << "," << p.second;
    }
}

// ---- Blending and alpha test ------------------------------------------------------------

struct BlendCase {
    // Factors for source and destination, then the pixel expected when 0x7FFFFFFF is drawn over
    // 0x00000000. D3DBLEND_BOTHSRCALPHA as source sets the destination factor as well, so that
    // case must match the ordinary alpha blend although its own destination factor is zero.
    uint32_t src, dst;
    // Alpha is blended with the same factors as colour: 127 * 127 / 255 is about 63, 0x3F, while a
    // white channel gives 255 * 127 / 255 = 127, 0x7F.
    uint32_t expected;
};

TEST_F(DeviceGL, AlphaBlendsWithTheColourFactors) {
    // 50% white (the renderer's alpha byte of 0.5 is 127) onto transparent black.
    const BlendCase cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0x3F7F7F7F},
        {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, 0x3F7F7F7F},
        {D3DBLEND_ONE, D3DBLEND_ZERO, 0x7FFFFFFF},
        {D3DBLEND_ZERO, D3DBLEND_ONE, 0x00000000},
    };
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.src);
        // The target must be transparent black again for each case; alpha counts in the
        // comparison, so what the previous case left would change the result.
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
        dev_->SetRenderState(D3DRS_SRCBLEND, c.src);
        dev_->SetRenderState(D3DRS_DESTBLEND, c.dst);
        DrawColoured(0, 0, 4, 4, 0x7FFFFFFF);
        uint32_t p = Pixel(1, 1);
        EXPECT_TRUE(Near(p, c.expected, 1)) << Hex(p);
    }
    // The constant-colour factor comes from the blend-factor state.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    // Written as ARGB like other colours. White times this factor is the factor itself, with alpha
    // 0x80 from the same word.
    dev_->SetRenderState(D3DRS_BLENDFACTOR, 0x80FF0000);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    DrawColoured(0, 0, 4, 4, kWhite);
    EXPECT_TRUE(Near(Pixel(1, 1), 0x80FF0000, 1)) << Hex(Pixel(1, 1));
}

TEST_F(DeviceGL, AlphaTestComparesTheEightBitAlphaWithTheReference) {
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    // The reference is a whole number from 0 to 255. Alpha 0x7F is 127 and fails against 128, 0x80
    // is 128 and just passes, so a reference turned into a fraction carelessly would show at this
    // step.
    dev_->SetRenderState(D3DRS_ALPHAREF, 128);
    dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    DrawColoured(0, 0, 2, 2, 0x7FFF0000);
    DrawColoured(4, 0, 2, 2, 0x80FF0000);
    EXPECT_EQ(Hex(Pixel(0, 0)), Hex(kGrey));
    EXPECT_EQ(Hex(Pixel(4, 0)), Hex(0x80FF0000));
    dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NEVER);
    DrawColoured(8, 0, 2, 2, kRed);
    EXPECT_EQ(Hex(Pixel(8, 0)), Hex(kGrey));
    dev_->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    DrawColoured(8, 0, 2, 2, kRed);
    EXPECT_EQ(Hex(Pixel(8, 0)), Hex(kRed));
}

// ---- Lights and fog ------------------------------------------------------------------------

class DeviceGLLit : public DeviceGL {
protected:
    // Replaces the 2-D projection by a camera and turns lighting on. The world and view transforms
    // are left alone, so vertex positions are eye positions and z is the distance along the view
    // axis.
    void SetUp() override {
        DeviceGL::SetUp();
        // A fatal failure in the base set-up only returns from that function. Going on would use a
        // device that may never have been made.
        if (HasFatalFailure()) return;
        // A perspective camera at the origin looking down +z, as the 3-D built-ins set it.
        D3DMATRIX p = Perspective(1.5707964f, 1.0f, 1.0f, 100.0f);
        dev_->SetTransform(D3DTS_PROJECTION, &p);
        dev_->SetRenderState(D3DRS_LIGHTING, 1);
        dev_->SetRenderState(D3DRS_AMBIENT, 0);
        // The material the renderer sets with the ambient colour.
        D3DMATERIAL9 m{};
        m.Diffuse = m.Ambient = m.Specular = {1, 1, 1, 1};
        m.Power = 1.0f;
        dev_->SetMaterial(&m);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kGrey, 1.0f, 0);
    }
    // A white square at depth z facing the camera (normal towards it).
    void DrawFacing(float z, float nz = -1.0f, float s = 20.0f) {
        VtxN v[4] = {{-s, s, z, 0, 0, nz, kWhite, 0, 0},
                     {s, s, z, 0, 0, nz, kWhite, 1, 0},
                     {-s, -s, z, 0, 0, nz, kWhite, 0, 1},
                     {s, -s, z, 0, 0, nz, kWhite, 1, 1}};
        dev_->SetTexture(0, nullptr);
        dev_->SetFVF(kFVF_PNCT);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VtxN)), D3D_OK);
    }
    // Ambient and specular colours stay zero from the braces, so a light made here adds diffuse
    // light and nothing else. The direction is the way the light travels, not the way towards it.
    D3DLIGHT9 Directional(float r, float g, float b, D3DVECTOR dir) {
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {r, g, b, 0};
        l.Direction = dir;
        return l;
    }
};

TEST_F(DeviceGLLit, RedDirectionalLightLightsAFaceTurnedToTheCamera) {
    // The light travels along +z and the face looks along -z, so the two meet head on with a
    // factor of 1 and the white material turns exactly red. With nz = 1 the factor would be -1,
    // which counts as 0.
    D3DLIGHT9 l = Directional(1, 0, 0, {0, 0, 1});
    ASSERT_EQ(dev_->SetLight(0, &l), D3D_OK);
    ASSERT_EQ(dev_->LightEnable(0, true), D3D_OK);
    DrawFacing(10);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kRed));
    // Disabled, with a black ambient, the face is black.
    dev_->LightEnable(0, false);
    DrawFacing(9);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kBlack));
    // A face turned away gets no diffuse light.
    dev_->LightEnable(0, true);
    DrawFacing(8, 1.0f);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kBlack));
    // The ambient state lights every face.
    dev_->SetRenderState(D3DRS_AMBIENT, 0xFF0000FF);
    DrawFacing(7, 1.0f);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kBlue));
}

TEST_F(DeviceGLLit, PointLightIsLitPerVertexWithinItsRange) {
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_POINT;
    l.Diffuse = {0, 1, 0, 0};
    // From here to a corner (1, 1, 10) the way is (1, 1, 5), of length sqrt(27) = 5.196. The
    // cosine is 5 / 5.196 = 0.962, which times 255 gives 245, the 0xF5 expected. A light computed
    // at each pixel would give full green at the centre, where it falls straight on.
    l.Position = {0, 0, 5};
    l.Range = 100.0f;
    l.Attenuation0 = 1.0f;
    // Light 3 is used while 0 to 2 were never set, so light numbers must not be taken as a count
    // from zero.
    dev_->SetLight(3, &l);
    dev_->LightEnable(3, true);
    // Corners at (+-1, +-1, 10): 5 / sqrt(27) of the light reaches each vertex.
    DrawFacing(10, -1.0f, 1.0f);
    EXPECT_TRUE(Near(Pixel(8, 8), 0xFF00F500, 2)) << Hex(Pixel(8, 8));
    // Linear attenuation 1/range, as the renderer sets it: 1 / (1 + 0.01 * 5.196).
    l.Attenuation1 = 0.01f;
    dev_->SetLight(3, &l);
    DrawFacing(9.9f, -1.0f, 0.99f);
    EXPECT_TRUE(Near(Pixel(8, 8), 0xFF00E900, 2)) << Hex(Pixel(8, 8));
    // Out of range at every vertex: black.
    l.Range = 4.0f;
    dev_->SetLight(3, &l);
    DrawFacing(9.8f, -1.0f, 0.98f);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kBlack));
}

TEST_F(DeviceGLLit, LinearFogAtTheFarEndGivesTheFogColour) {
    dev_->SetRenderState(D3DRS_LIGHTING, 0);
    dev_->SetRenderState(D3DRS_FOGENABLE, 1);
    dev_->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    float start = 2.0f, end = 10.0f;
    uint32_t bits;
    // Render states are 32-bit words, and the fog distances travel as the bits of a float. A
    // conversion to an integer would store 2 instead of the pattern for 2.0.
    memcpy(&bits, &start, 4);
    dev_->SetRenderState(D3DRS_FOGSTART, bits);
    memcpy(&bits, &end, 4);
    dev_->SetRenderState(D3DRS_FOGEND, bits);
    // Perspective: fog by eye distance.
    DrawFacing(50);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kGreen));
    DrawFacing(1.5f);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kWhite));
    // The fog factor is (end - z) / (end - start) = (10 - 6) / (10 - 2) = 0.5, so white and green
    // mix in equal parts. The draws at 50 and 1.5 lie beyond the two ends and must be clamped to
    // all fog and none.
    DrawFacing(6.0f);  // half way
    EXPECT_TRUE(Near(Pixel(8, 8), 0xFF80FF80, 2)) << Hex(Pixel(8, 8));

    // Vertex fog with range: by the eye distance of each vertex.
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev_->SetRenderState(D3DRS_RANGEFOGENABLE, 1);
    // At depth 20 a half size of 1 covers about 0.4 of a pixel to each side of the centre, enough
    // to include the centre of pixel (8, 8). The half-fogged colour left there before must turn to
    // pure green.
    DrawFacing(20, -1.0f, 1.0f);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kGreen));
    DrawFacing(1.5f, -1.0f, 0.1f);
    EXPECT_EQ(Hex(Pixel(8, 8)), Hex(kWhite));
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);

    // Orthographic: fog by depth, with start and end as depths (0..1).
    D3DMATRIX o = PixelOrtho(W, H);
    dev_->SetTransform(D3DTS_PROJECTION, &o);
    // With this projection w is 1 everywhere and gives no distance, so the range is set in depth
    // values. The square at 0.99 lies beyond 0.5 and is all fog; the one at 0 is not fogged.
    start = 0.0f, end = 0.5f;
    memcpy(&bits, &start, 4);
    dev_->SetRenderState(D3DRS_FOGSTART, bits);
    memcpy(&bits, &end, 4);
    dev_->SetRenderState(D3DRS_FOGEND, bits);
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    DrawColoured(0, 0, 4, 4, kRed, 0.99f);
    DrawColoured(4, 0, 4, 4, kRed, 0.0f);
    EXPECT_EQ(Hex(Pixel(1, 1)), Hex(kGreen));
    EXPECT_EQ(Hex(Pixel(5, 1)), Hex(kRed));
}

// ---- Read-back ---------------------------------------------------------------------------------

TEST_F(DeviceGL, ReadBackOfARegionPartlyOutsideTheTargetFillsOnlyTheInside) {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    DrawColoured(0, 0, 1, 1, kRed);
    DrawColoured(1, 0, 1, 1, kGreen);
    DrawColoured(0, 1, 1, 1, kBlue);
    DrawColoured(W - 1, H - 1, 1, 1, kWhite);
    // Covers columns -2 to 1 and rows -1 to 1. Only entries 6, 7, 10 and 11 lie in the target;
    // they must land at their own places in the four-wide array, not at its start.
    std::vector<uint32_t> px = Read(nullptr, -2, -1, 4, 3);
    const uint32_t x = 0xDEADBEEF;
    const uint32_t expected[12] = {x, x, x, x, x, x, kRed, kGreen, x, x, kBlue, kBlack};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Hex(px[i]), Hex(expected[i])) << i;
    // Now the region hangs over the lower right corner: one pixel is inside and the other five
    // keep the fill value.
    px = Read(nullptr, W - 1, H - 1, 3, 2);
    EXPECT_EQ(Hex(px[0]), Hex(kWhite));
    for (int i = 1; i < 6; ++i) EXPECT_EQ(Hex(px[i]), Hex(x));
    // Wholly outside: nothing read, nothing written.
    px = Read(nullptr, W, 0, 2, 2);
    for (uint32_t p : px) EXPECT_EQ(Hex(p), Hex(x));
}

TEST_F(DeviceGL, MultisampledTargetReadsBackResolved) {
    IDirect3DSurface9* ms = nullptr;
    ASSERT_EQ(dev_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, false, &ms), D3D_OK);
    Keep(ms);
    IDirect3DSurface9* msDepth = nullptr;
    // A depth surface bound with a target must have the same number of samples, so the automatic
    // one cannot serve and a four-sample surface is made beside the target.
    ASSERT_EQ(dev_->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES, 0, true, &msDepth),
              D3D_OK);
    Keep(msDepth);
    D3DSURFACE_DESC d;
    ms->GetDesc(&d);
    EXPECT_EQ(d.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    ASSERT_EQ(dev_->SetRenderTarget(0, ms), D3D_OK);
    ASSERT_EQ(dev_->SetDepthStencilSurface(msDepth), D3D_OK);
    D3DMATRIX p = PixelOrtho(8, 8);
    dev_->SetTransform(D3DTS_PROJECTION, &p);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 1.0f, 0), D3D_OK);
    // The edge at x = 4 falls between two pixels, so all four samples of a pixel agree and
    // resolving must not mix red and blue: pixel 3 is pure red and pixel 4 pure blue.
    DrawColoured(0, 0, 4, 8, kRed);
    std::vector<uint32_t> px = Read(ms, 0, 0, 8, 8);
    EXPECT_EQ(Hex(px[0]), Hex(kRed));
    EXPECT_EQ(Hex(px[3]), Hex(kRed));
    EXPECT_EQ(Hex(px[4]), Hex(kBlue));
    EXPECT_EQ(Hex(px[63]), Hex(kBlue));
    // The renderer's path: stretch into a plain target, then read that.
    IDirect3DSurface9* plain = nullptr;
    // Made lockable, unlike the multisampled target, because the pixels are fetched through
    // LockRect below. The source and destination have equal sizes, as a stretch that resolves
    // samples needs.
    ASSERT_EQ(dev_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, true, &plain), D3D_OK);
    Keep(plain);
    ASSERT_EQ(dev_->StretchRect(ms, nullptr, plain, nullptr, D3DTEXF_LINEAR), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(plain->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Eight pixels of four bytes. The index 8 * 7 + 4 used below is pixel (4, 7), in the blue half
    // of the last row.
    EXPECT_EQ(lr.Pitch, 32);
    EXPECT_EQ(Hex(static_cast<uint32_t*>(lr.pBits)[3]), Hex(kRed));
    EXPECT_EQ(Hex(static_cast<uint32_t*>(lr.pBits)[8 * 7 + 4]), Hex(kBlue));
    ASSERT_EQ(plain->UnlockRect(), D3D_OK);
}

TEST_F(DeviceGL, MultisampledBackBufferPresentsAndReadsBack) {
    D3DPRESENT_PARAMETERS p = params_;
    p.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    // Multisampled back buffers go with the discard effect in Direct3D 9, so the copy effect from
    // SetUp has to be replaced along with the sample count.
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    EXPECT_EQ(dev_->Reset(&p), D3DERR_INVALIDCALL);  // not inside a scene
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    ASSERT_EQ(dev_->Reset(&p), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    // Reset makes a new back buffer, so the grey from SetUp is gone and the picture starts with a
    // clear. The projection still fits, because the size is unchanged and transforms are kept.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
    DrawColoured(0, 0, 2, 2, kRed);
    EXPECT_EQ(dev_->Present(), D3DERR_INVALIDCALL);  // not inside a scene
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    EXPECT_EQ(dev_->Present(), D3D_OK);
    EXPECT_EQ(Hex(Pixel(0, 0)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(5, 5)), Hex(kGreen));
}

TEST_F(DeviceGL, PresentWithSwapEffectCopyKeepsTheBackBuffer) {
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    // Valid vertices and a valid format, so the refusal below can come from nothing but the
    // missing scene.
    VtxC outside[4];
    QuadC(outside, 0, 0, 1, 1, kRed);
    dev_->SetFVF(kFVF_PC);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, outside, sizeof(VtxC)), D3DERR_INVALIDCALL);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->BeginScene(), D3DERR_INVALIDCALL);
    DrawColoured(3, 3, 2, 2, kRed);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    EXPECT_EQ(dev_->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(dev_->Present(), D3D_OK);
    // Shown twice on purpose: the second Present finds nothing newly drawn and must still leave
    // the red square and the grey around it in the back buffer.
    ASSERT_EQ(dev_->Present(), D3D_OK);
    EXPECT_EQ(Hex(Pixel(3, 3)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(6, 6)), Hex(kGrey));
}

// ---- Formats, locks and copies -------------------------------------------------------------------

TEST_F(DeviceGL, A4R4G4B4KeepsItsNibbleOrder) {
    // 0xARGB half-words: opaque blue, half-transparent red, opaque green, transparent white.
    const uint16_t texels[4] = {0xF00F, 0x8F00, 0xF0F0, 0x0FFF};
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A4R4G4B4, texels, 4);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
    Keep(s);
    std::vector<uint32_t> px = Read(s, 0, 0, 2, 2);
    EXPECT_EQ(Hex(px[0]), Hex(0xFF0000FF));
    // Four bits widen to eight by repetition, so 0x8 becomes 0x88 and 0xF becomes 0xFF. The
    // nibbles are alpha, red, green, blue from the top; another order would move the colour to a
    // different channel.
    EXPECT_EQ(Hex(px[1]), Hex(0x88FF0000));
    EXPECT_EQ(Hex(px[2]), Hex(0xFF00FF00));
    EXPECT_EQ(Hex(px[3]), Hex(0x00FFFFFF));
    // Sampled the same way.
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    DrawTextured(t, 0, 0, 2, 2);
    EXPECT_EQ(Hex(Pixel(0, 0)), Hex(kBlue));
    EXPECT_EQ(Hex(Pixel(0, 1)), Hex(kGreen));
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(lr.Pitch, 4);
    // The lock must give back the 16-bit texel as it was written. A device that stores the texture
    // in a wider format has to keep or rebuild the original half-words.
    EXPECT_EQ(static_cast<uint16_t*>(lr.pBits)[1], 0x8F00);
    t->UnlockRect(0);
}

TEST_F(DeviceGL, Dxt1BlockDecodesWithItsPalette) {
    // colour 0 red (565 0xF800) > colour 1 blue (0x001F): four-colour mode.
    // Row 0 index 0, row 1 index 1, row 2 index 2 (2/3 red), row 3 index 3 (1/3 red).
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
    // Each of the last four bytes of the block is a row of four two-bit indices: 0x55 is 01 four
    // times, 0xAA is 10 and 0xFF is 11. Two thirds of 255 is 0xAA and one third 0x55, which gives
    // the mixed rows checked below.
    IDirect3DTexture9* t = MakeTexture(4, 4, D3DFMT_DXT1, block, 8);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
    Keep(s);
    std::vector<uint32_t> px = Read(s, 0, 0, 4, 4);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(Hex(px[x]), Hex(kRed));
        EXPECT_EQ(Hex(px[4 + x]), Hex(kBlue));
        EXPECT_TRUE(Near(px[8 + x], 0xFFAA0055, 2)) << Hex(px[8 + x]);
        EXPECT_TRUE(Near(px[12 + x], 0xFF5500AA, 2)) << Hex(px[12 + x]);
    }
    // The lock pitch of a compressed level is one row of blocks.
    IDirect3DTexture9* big = MakeTexture(16, 8, D3DFMT_DXT5, nullptr, 0);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(big->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 64);
    big->UnlockRect(0);
}

// Compressed textures are kept decoded on a software rasteriser (a shortcut):
// drawn a texel a pixel, magnified and minified with linear filtering between
// mipmaps, read back, and after a lock rewrote some rows, they give the bytes
// of the compressed storage the plain way samples. The blocks are random, so
// endpoints come in both orders: both colour modes, both alpha modes and
// their extremes come up. The size is not made of whole blocks.
TEST_F(DeviceGL, CompressedTexturesGiveTheBytesOfThePlainWay) {
    // 30 x 18 needs 8 x 5 blocks, with texels left over at the right and bottom edges. Those must
    // not leak into the picture when the decoded copy is filtered or read.
    constexpr int TW = 64, TH = 48, SW = 30, SH = 18;
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(dev_->CreateRenderTarget(TW, TH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, false, &target), D3D_OK);
    Keep(target);
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
        SCOPED_TRACE(format == D3DFMT_DXT1 ? "DXT1" : format == D3DFMT_DXT3 ? "DXT3" : "DXT5");
        // Creates the texture anew under the chosen setting, since whether it is kept decoded may
        // be settled when it is made or filled. Returns the drawn target followed by three
        // read-back levels.
        auto frame = [&](bool shortcuts) {
            D3D9GL_SetShortcuts(shortcuts);
            std::vector<uint32_t> bytes;
            IDirect3DTexture9* t = nullptr;
            EXPECT_EQ(dev_->CreateTexture(SW, SH, 0, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
            if (!t) return bytes;
            Keep(t);
            // Starts from the same value in each run, so both runs fill their textures with the
            // same blocks. The sequence goes on from level to level and into the rewritten rows.
            uint32_t seed = 12345;
            auto fill = [&](uint32_t level, const RECT* rect) {
                D3DSURFACE_DESC d;
                EXPECT_EQ(t->GetLevelDesc(level, &d), D3D_OK);
                D3DLOCKED_RECT lr;
                EXPECT_EQ(t->LockRect(level, &lr, rect, 0), D3D_OK);
                const uint32_t top = rect ? uint32_t(rect->top) : 0, bottom = rect ? uint32_t(rect->bottom) : d.Height;
                // Rounds up to rows of blocks: 18 texel rows give (18 + 3) / 4 = 5, and a level
                // only 2 high still gives one.
                for (uint32_t row = 0; row < (bottom - top + 3) / 4; ++row)
                    for (uint32_t i = 0; i < D3DFormatPitch(format, d.Width); ++i) {
                        seed = seed * 1664525u + 1013904223u;
                        static_cast<uint8_t*>(lr.pBits)[row * uint32_t(lr.Pitch) + i] = uint8_t(seed >> 24);
                    }
                EXPECT_EQ(t->UnlockRect(level), D3D_OK);
            };
            for (uint32_t level = 0; level < t->GetLevelCount(); ++level) fill(level, nullptr);
            // Rows 4 to 11 are two whole rows of blocks, and the rectangle takes the full width.
            // Compressed levels can be locked only along block borders, save at the level's own
            // edge.
            const RECT rows = {0, 4, SW, 12};
            fill(0, &rows);
            D3DMATRIX p = PixelOrtho(TW, TH);
            EXPECT_EQ(dev_->SetRenderTarget(0, target), D3D_OK);
            dev_->SetTransform(D3DTS_PROJECTION, &p);
            EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
            dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            DrawTextured(t, 1, 1, SW, SH, 0xFFFFFFFF);
            dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
            // Nearly the same width but 47 rows from 18, so it is magnified mostly one way. The
            // next two draws are smaller than the texture, which brings the smaller levels and the
            // mixing between them into play.
            DrawTextured(t, 32, 0, 31, 47, 0xE0C0FFA0);
            DrawTextured(t, 2, 22, 11, 7);
            DrawTextured(t, 16, 30, 13, 17, 0x80FFFFFF);
            // Puts the filters back to their defaults, so that the second run's first draw samples
            // as the first run's did.
            dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
            dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            dev_->SetTexture(0, nullptr);
            bytes = Read(target, 0, 0, TW, TH);
            // Levels 0, 1 and 3 measure 30 x 18, 15 x 9 and 3 x 2. The last is smaller than one
            // block. The size check after the runs adds up these same numbers.
            for (uint32_t level : {0u, 1u, 3u}) {
                D3DSURFACE_DESC d;
                t->GetLevelDesc(level, &d);
                IDirect3DSurface9* s = nullptr;
                EXPECT_EQ(t->GetSurfaceLevel(level, &s), D3D_OK);
                Keep(s);
                for (uint32_t v : Read(s, 0, 0, int(d.Width), int(d.Height))) bytes.push_back(v);
            }
            return bytes;
        };
        const std::vector<uint32_t> fast = frame(true), plain = frame(false);
        D3D9GL_SetShortcuts(true);
        ASSERT_EQ(fast.size(), plain.size());
        ASSERT_EQ(fast.size(), size_t(TW * TH + SW * SH + 15 * 9 + 3 * 2));
        size_t differ = 0;
        for (size_t i = 0; i < fast.size(); ++i) differ += fast[i] != plain[i];
        EXPECT_EQ(differ, 0u) << "of " << fast.size() << " pixels";
        // Real texels: many colours, and alphas between the extremes (or, for
        // DXT1, transparent black beside opaque texels).
        std::vector<uint32_t> level0(fast.begin() + TW * TH, fast.begin() + TW * TH + SW * SH);
        size_t clear = 0, between = 0;
        // Two counts in one pass: texels that are zero in all channels, and texels whose alpha is
        // neither 0 nor 255. DXT1 can give only the first kind, DXT3 and DXT5 have alphas in
        // between.
        for (uint32_t v : level0) clear += v == 0, between += (v >> 24) != 0 && (v >> 24) != 0xFF;
        if (format == D3DFMT_DXT1)
            EXPECT_GT(clear, 10u);
        else
            EXPECT_GT(between, 100u);
        std::sort(level0.begin(), level0.end());
        EXPECT_GT(std::unique(level0.begin(), level0.end()) - level0.begin(), 100);
    }
}

TEST_F(DeviceGL, LockPitchAndSubRectangles) {
    IDirect3DTexture9* t = MakeTexture(4, 4, D3DFMT_A8R8G8B8, nullptr, 0);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) static_cast<uint32_t*>(lr.pBits)[y * 4 + x] = kBlack;
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    // Columns 1 and 2 of rows 2 and 3. The returned pointer is at texel (1, 2), yet the pitch
    // remains that of the whole level, so row1 is found by adding 16 bytes and not 8.
    RECT r = {1, 2, 3, 4};
    ASSERT_EQ(t->LockRect(0, &lr, &r, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 16);
    uint32_t* row0 = static_cast<uint32_t*>(lr.pBits);
    uint32_t* row1 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + lr.Pitch);
    row0[0] = kRed, row0[1] = kGreen, row1[0] = kBlue, row1[1] = kWhite;
    // Refused while the level is locked; row0 and row1 were computed before, so the earlier
    // pointers remain the ones written through, and a single unlock ends the lock.
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // one lock at a time
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    Keep(s);
    std::vector<uint32_t> px = Read(s, 0, 0, 4, 4);
    EXPECT_EQ(Hex(px[2 * 4 + 1]), Hex(kRed));
    EXPECT_EQ(Hex(px[2 * 4 + 2]), Hex(kGreen));
    EXPECT_EQ(Hex(px[3 * 4 + 1]), Hex(kBlue));
    EXPECT_EQ(Hex(px[3 * 4 + 2]), Hex(kWhite));
    EXPECT_EQ(Hex(px[0]), Hex(kBlack));
    // Five columns of a texture four wide. Rectangles are not cut to the level, they must fit.
    RECT bad = {0, 0, 5, 1};
    EXPECT_EQ(t->LockRect(0, &lr, &bad, 0), D3DERR_INVALIDCALL);

    // Levels 0 asks for the whole chain; each level locks at its own pitch.
    IDirect3DTexture9* mips = nullptr;
    // The chain runs 8 x 2, 4 x 1, 2 x 1, 1 x 1: a side that has reached 1 stays there while the
    // other goes on halving. Level 1 is four texels of two bytes, hence the pitch of 8, and level
    // 4 does not exist.
    ASSERT_EQ(dev_->CreateTexture(8, 2, 0, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &mips), D3D_OK);
    Keep(mips);
    ASSERT_EQ(mips->GetLevelCount(), 4u);
    D3DSURFACE_DESC d;
    ASSERT_EQ(mips->GetLevelDesc(3, &d), D3D_OK);
    EXPECT_EQ(d.Width, 1u);
    EXPECT_EQ(d.Height, 1u);
    ASSERT_EQ(mips->LockRect(1, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 8);
    ASSERT_EQ(mips->UnlockRect(1), D3D_OK);
    EXPECT_EQ(mips->LockRect(4, &lr, nullptr, 0), D3DERR_INVALIDCALL);
}

TEST_F(DeviceGL, PretransformedVerticesUseDirect3DPixelCentres) {
    // Positions are already in screen pixels and rhw is 1, so no transform applies. Declared here
    // because its format differs from the shared layouts.
    struct VtxRHW {
        float x, y, z, rhw;
        uint32_t c;
    };
    const VtxRHW point[1] = {{3.0f, 4.0f, 0.0f, 1.0f, kRed}};
    ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, point, sizeof(VtxRHW)), D3D_OK);
    EXPECT_EQ(Hex(Pixel(3, 4)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(4, 4)), Hex(kGrey));
    // Covers the pixel centres 8 and 9 in x and y; the projection is not applied.
    const VtxRHW quad[4] = {{7.6f, 7.6f, 0, 1, kBlue}, {9.4f, 7.6f, 0, 1, kBlue}, {7.6f, 9.4f, 0, 1, kBlue},
                            {9.4f, 9.4f, 0, 1, kBlue}};
    // From 7.6 to 9.4 the whole numbers inside are 8 and 9. If centres lay at halves, the same
    // quad would cover 8.5 alone and a single pixel would turn blue.
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(VtxRHW)), D3D_OK);
    std::vector<uint32_t> px = Read(nullptr, 7, 7, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            bool inside = (x == 1 || x == 2) && (y == 1 || y == 2);
            EXPECT_EQ(Hex(px[y * 4 + x]), Hex(inside ? kBlue : kGrey)) << x << "," << y;
        }
}

TEST_F(DeviceGL, FloatFormatsReadMissingChannelsAsOne) {
    const float r32[1] = {0.25f};
    IDirect3DTexture9* t = MakeTexture(1, 1, D3DFMT_R32F, r32, 4);
    DrawTextured(t, 0, 0, 2, 2);
    // 0.25 * 255 is about 64, 0x40, in red. Green, blue and alpha are missing from the format and
    // read as 1, so the pixel is cyan-tinted and opaque rather than dark.
    EXPECT_TRUE(Near(Pixel(0, 0), 0xFF40FFFF, 1)) << Hex(Pixel(0, 0));
    const uint16_t r16[1] = {0x3800};  // 0.5 as a half
    IDirect3DTexture9* h = MakeTexture(1, 1, D3DFMT_R16F, r16, 2);
    DrawTextured(h, 4, 0, 2, 2);
    EXPECT_TRUE(Near(Pixel(4, 0), 0xFF80FFFF, 1)) << Hex(Pixel(4, 0));
}

TEST_F(DeviceGL, DepthFormatsMakeTexturesAndDepthSurfaces) {
    const D3DFORMAT formats[] = {D3DFMT_D24S8, D3DFMT_D32, D3DFMT_D16};
    for (D3DFORMAT f : formats) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(dev_->CreateTexture(16, 16, 1, D3DUSAGE_DEPTHSTENCIL, f, D3DPOOL_DEFAULT, &t), D3D_OK) << f;
        Keep(t);
        D3DSURFACE_DESC d;
        t->GetLevelDesc(0, &d);
        EXPECT_EQ(d.Format, f);
        IDirect3DSurface9* s = nullptr;
        t->GetSurfaceLevel(0, &s);
        Keep(s);
        // 16 x 16 like the back buffer, so both can be bound together. The surface takes the place
        // of the automatic depth surface, and TearDown's kept list holds a reference to it.
        ASSERT_EQ(dev_->SetDepthStencilSurface(s), D3D_OK);
        // D32 and D16 have no stencil, so the depth flag is used alone for all three formats. 0.5
        // lies between the two draws: 0.75 must fail and 0.25 must pass.
        EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        DrawColoured(0, 0, 2, 2, kRed, 0.75f);  // behind the cleared depth
        DrawColoured(4, 0, 2, 2, kRed, 0.25f);
        EXPECT_EQ(Hex(Pixel(0, 0)), Hex(kGrey));
        EXPECT_EQ(Hex(Pixel(4, 0)), Hex(kRed));
        // Gives the next format a grey field again; otherwise the red square from this round would
        // make its second check pass without a draw.
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kGrey, 1.0f, 0);
        dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    }
}

TEST_F(DeviceGL, UpdateTextureAndStretchRectCopyPixels) {
    IDirect3DTexture9* sys = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8, 0, D3DPOOL_SYSTEMMEM);
    IDirect3DTexture9* dst = nullptr;
    ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst), D3D_OK);
    Keep(dst);
    // UpdateTexture copies the parts marked as changed, and null marks the whole level. The source
    // has to be in system memory and the destination in the default pool.
    ASSERT_EQ(sys->AddDirtyRect(nullptr), D3D_OK);
    ASSERT_EQ(dev_->UpdateTexture(sys, dst), D3D_OK);
    EXPECT_EQ(dev_->SetTexture(0, sys), D3DERR_INVALIDCALL);  // system memory is not sampled
    DrawTextured(dst, 0, 0, 2, 2);
    EXPECT_EQ(Hex(Pixel(1, 1)), Hex(kWhite));
    EXPECT_EQ(Hex(Pixel(1, 0)), Hex(kGreen));

    // Back buffer rectangle -> render-target texture, doubled with point filtering.
    IDirect3DTexture9* rtTex = nullptr;
    IDirect3DSurface9* rt = MakeTarget(&rtTex, 4, 4);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    Keep(bb);
    // These are the four texels just drawn, so doubling gives 2 x 2 blocks of red, green, blue and
    // white: entries 0 and 1 are red, entry 2 green and entry 15 white. Point filtering keeps the
    // blocks unmixed.
    RECT src = {0, 0, 2, 2};
    ASSERT_EQ(dev_->StretchRect(bb, &src, rt, nullptr, D3DTEXF_POINT), D3D_OK);
    std::vector<uint32_t> px = Read(rt, 0, 0, 4, 4);
    EXPECT_EQ(Hex(px[0]), Hex(kRed));
    EXPECT_EQ(Hex(px[1]), Hex(kRed));
    EXPECT_EQ(Hex(px[2]), Hex(kGreen));
    EXPECT_EQ(Hex(px[15]), Hex(kWhite));
    // One column wider than the back buffer. A copy does not cut its source to the surface, in
    // contrast to a clear.
    RECT outside = {0, 0, W + 1, 2};
    EXPECT_EQ(dev_->StretchRect(bb, &outside, rt, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
}

// ---- Targets, viewport and reset ----------------------------------------------------------------------

TEST_F(DeviceGL, SettingTargetZeroResetsTheViewportToTheWholeTarget) {
    // None of the six values is the default, so each field compared below shows that it was reset,
    // the depth range included.
    D3DVIEWPORT9 vp = {1, 1, 2, 2, 0.25f, 0.5f};
    ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
    IDirect3DTexture9* rtTex = nullptr;
    IDirect3DSurface9* rt = MakeTarget(&rtTex, 8, 4);
    ASSERT_EQ(dev_->SetRenderTarget(0, rt), D3D_OK);
    D3DVIEWPORT9 now;
    ASSERT_EQ(dev_->GetViewport(&now), D3D_OK);
    EXPECT_EQ(now.X, 0u);
    EXPECT_EQ(now.Y, 0u);
    EXPECT_EQ(now.Width, 8u);
    EXPECT_EQ(now.Height, 4u);
    EXPECT_EQ(now.MinZ, 0.0f);
    EXPECT_EQ(now.MaxZ, 1.0f);
    // Target 1 leaves the viewport alone.
    ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
    IDirect3DSurface9* rt1 = MakeTarget(nullptr, 8, 4);
    ASSERT_EQ(dev_->SetRenderTarget(1, rt1), D3D_OK);
    dev_->GetViewport(&now);
    EXPECT_EQ(now.Width, 2u);
    ASSERT_EQ(dev_->SetRenderTarget(1, nullptr), D3D_OK);
    // Slot 0 can never be empty, although slot 1 was just emptied the same way. Slot 4 is the
    // first past the four that exist.
    EXPECT_EQ(dev_->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->SetRenderTarget(4, rt), D3DERR_INVALIDCALL);

    // A render-target texture is drawn into and sampled top-down.
    ASSERT_EQ(dev_->SetRenderTarget(0, rt), D3D_OK);
    dev_->SetDepthStencilSurface(nullptr);
    D3DMATRIX p = PixelOrtho(8, 4);
    dev_->SetTransform(D3DTS_PROJECTION, &p);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
    // Red in the top row alone. OpenGL counts rows from the bottom, so a texture drawn into and
    // then sampled would come out upside down if the device did not account for it; the next check
    // finds red in row 0 and blue in row 1.
    DrawColoured(0, 0, 8, 1, kRed);  // the top row
    IDirect3DSurface9* bb = nullptr;
    dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    Keep(bb);
    ASSERT_EQ(dev_->SetRenderTarget(0, bb), D3D_OK);
    p = PixelOrtho(W, H);
    dev_->SetTransform(D3DTS_PROJECTION, &p);
    DrawTextured(rtTex, 0, 0, 8, 4);
    EXPECT_EQ(Hex(Pixel(3, 0)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(3, 1)), Hex(kBlue));
}

TEST_F(DeviceGL, ResetMakesANewBackBufferAndKeepsTexturesAndStates) {
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8);
    dev_->SetRenderState(D3DRS_ALPHAREF, 77);
    D3DPRESENT_PARAMETERS p = params_;
    p.BackBufferWidth = 32;
    p.BackBufferHeight = 24;
    // Reset is refused inside a scene, so the one from SetUp is ended first and a new one begun
    // afterwards. The old back buffer must not be held by the test at this point.
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    ASSERT_EQ(dev_->Reset(&p), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    Keep(bb);
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 24u);
    D3DVIEWPORT9 vp;
    dev_->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 24u);
    uint32_t ref = 0;
    // A value that is not a default, so reading it back shows that the state came through the
    // reset.
    dev_->GetRenderState(D3DRS_ALPHAREF, &ref);
    EXPECT_EQ(ref, 77u);
    D3DMATRIX o = PixelOrtho(32, 24);
    dev_->SetTransform(D3DTS_PROJECTION, &o);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
    // Position (28, 20) lies outside the old 16 x 16 buffer, so these two pixels prove the new
    // size, and their colours prove that the managed texture kept its contents.
    DrawTextured(t, 28, 20, 2, 2);
    EXPECT_EQ(Hex(Pixel(28, 20)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(29, 21)), Hex(kWhite));
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
}

// ---- Vertex declarations -------------------------------------------------------------------------------

TEST_F(DeviceGL, VertexDeclarationDrawsLikeTheFixedLayout) {
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END,
    };
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev_->CreateVertexDeclaration(elements, &decl), D3D_OK);
    Keep(decl);
    D3DVERTEXELEMENT9 back[8];
    uint32_t n = 0;
    ASSERT_EQ(decl->GetDeclaration(back, &n), D3D_OK);
    // Three elements and the closing one, which counts too and is recognised by stream 0xFF.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(back[3].Stream, 0xFF);
    EXPECT_EQ(back[1].Offset, 12);
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8);
    Vtx v[4];
    Quad(v, 2, 2, 2, 2, kWhite);
    dev_->SetTexture(0, t);
    // Takes the place of a vertex format, so the draw is written out here: DrawTextured would call
    // SetFVF and put the fixed layout back. The offsets 0, 12 and 16 match the fields of Vtx.
    ASSERT_EQ(dev_->SetVertexDeclaration(decl), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vtx)), D3D_OK);
    EXPECT_EQ(Hex(Pixel(2, 2)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(3, 3)), Hex(kWhite));
    // Bad declarations: an unknown type, a second stream.
    const D3DVERTEXELEMENT9 badType[] = {{0, 0, 9, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END};
    const D3DVERTEXELEMENT9 badStream[] = {{1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END};
    IDirect3DVertexDeclaration9* bad = nullptr;
    EXPECT_EQ(dev_->CreateVertexDeclaration(badType, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->CreateVertexDeclaration(badStream, &bad), D3DERR_INVALIDCALL);
}

// ---- Shaders -----------------------------------------------------------------------------------------------

const char kVertexSource[] =
    "#version 330\n"
    "in vec3 in_Position;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TextureCoord;\n"
    "uniform mat4 u_transform;\n"
    "uniform vec4 u_tint;\n"
    "out vec4 v_colour;\n"
    "out vec2 v_tex;\n"
    "void main() {\n"
    "  gl_Position = u_transform * vec4(in_Position, 1.0);\n"
    "  v_colour = in_Colour * u_tint;\n"
    "  v_tex = in_TextureCoord;\n"
    "}\n";

// Uses one constant of each register set: a sampler, a float vector, an integer and a boolean.
// Blue is forced to 1 only when the mode is 2 and the flag is set, so the two can be tested one
// after the other.
const char kPixelSource[] =
    "#version 330\n"
    "in vec4 v_colour;\n"
    "in vec2 v_tex;\n"
    "uniform sampler2D u_base;\n"
    "uniform vec4 u_add;\n"
    "uniform int u_mode;\n"
    "uniform bool u_flag;\n"
    "layout(location = 0) out vec4 o_colour;\n"
    "void main() {\n"
    "  o_colour = v_colour * texture(u_base, v_tex) + u_add;\n"
    "  if (u_mode == 2 && u_flag) o_colour.b = 1.0;\n"
    "}\n";

// What a constant table must say about one uniform. index is the first register within its own set
// and count the number of registers, so a 4 x 4 matrix takes four and a single value still takes a
// whole one.
struct ConstantExpect {
    const char* name;
    D3DXREGISTER_SET set;
    uint32_t index, count;
    D3DXPARAMETER_CLASS cls;
    D3DXPARAMETER_TYPE type;
};

// Adds compiling to the base fixture. Shaders are created but not bound: each test sets its
// constants and binds the stages itself, and unbinds them before drawing with fixed functions.
class DeviceGLShaders : public DeviceGL {
protected:
    // Compiles the source, then creates the shader object from the resulting code. Code, table and
    // shader are all kept. ASSERT only leaves this function on failure, so the caller's outputs
    // may then still be unset.
    void Compile(D3D9ShaderStage stage, const char* source, ID3DXConstantTable** table, IUnknown9** shader) {
        ID3DXBuffer *code = nullptr, *messages = nullptr;
        ASSERT_EQ(dev_->CompileShader(stage, source, strlen(source), "main", dev_->GetShaderProfile(stage), &code,
                                      &messages, table),
                  D3D_OK)
            << (messages ? static_cast<const char*>(messages->GetBufferPointer()) : "");
        // A clean compile must give no message buffer at all, not an empty one; callers take a
        // non-null pointer as having something to report and to release.
        EXPECT_EQ(messages, nullptr);
        Keep(code);
        Keep(*table);
        if (stage == D3D9_STAGE_VERTEX) {
            IDirect3DVertexShader9* vs = nullptr;
            ASSERT_EQ(dev_->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), &vs), D3D_OK);
            *shader = Keep(vs);
        } else {
            IDirect3DPixelShader9* ps = nullptr;
            ASSERT_EQ(dev_->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), &ps), D3D_OK);
            *shader = Keep(ps);
        }
    }
    // Both stages of the test shaders, into vt_, vs_, pt_ and ps_.
    void CompileBoth(const char* pixelSource = kPixelSource) {
        Compile(D3D9_STAGE_VERTEX, kVertexSource, &vt_, &vs_);
        Compile(D3D9_STAGE_PIXEL, pixelSource, &pt_, &ps_);
    }
    // Checks the constants in order, so the expected array must follow the table's order. Finding
    // one by name must give the same handle as finding it by number, and an unknown name gives 0,
    // which is never a valid handle.
    void ExpectConstants(ID3DXConstantTable* t, const ConstantExpect* e, uint32_t n) {
        D3DXCONSTANTTABLE_DESC td;
        ASSERT_EQ(t->GetDesc(&td), D3D_OK);
        ASSERT_EQ(td.Constants, n);
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(e[i].name);
            D3DXHANDLE h = t->GetConstant(0, i);
            ASSERT_NE(h, 0u);
            EXPECT_EQ(t->GetConstantByName(0, e[i].name), h);
            D3DXCONSTANT_DESC d;
            uint32_t count = 1;
            ASSERT_EQ(t->GetConstantDesc(h, &d, &count), D3D_OK);
            EXPECT_STREQ(d.Name, e[i].name);
            EXPECT_EQ(d.RegisterSet, e[i].set);
            EXPECT_EQ(d.RegisterIndex, e[i].index);
            EXPECT_EQ(d.RegisterCount, e[i].count);
            EXPECT_EQ(d.Class, e[i].cls);
            EXPECT_EQ(d.Type, e[i].type);
        }
        EXPECT_EQ(t->GetConstantByName(0, "missing"), 0u);
    }

    ID3DXConstantTable *vt_ = nullptr, *pt_ = nullptr;
    IUnknown9 *vs_ = nullptr, *ps_ = nullptr;
};

TEST_F(DeviceGLShaders, ConstantTablesListNameSetIndexCountClassAndType) {
    CompileBoth();
    const ConstantExpect vc[] = {
        {"u_transform", D3DXRS_FLOAT4, 0, 4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT},
        {"u_tint", D3DXRS_FLOAT4, 4, 1, D3DXPC_VECTOR, D3DXPT_FLOAT},
    };
    // The matrix fills registers 0 to 3, so the tint begins at 4. Tests that write constants by
    // number rely on exactly this placing.
    ExpectConstants(vt_, vc, 2);
    const ConstantExpect pc[] = {
        {"u_base", D3DXRS_SAMPLER, 0, 1, D3DXPC_OBJECT, D3DXPT_SAMPLER2D},
        {"u_add", D3DXRS_FLOAT4, 0, 1, D3DXPC_VECTOR, D3DXPT_FLOAT},
        {"u_mode", D3DXRS_INT4, 0, 1, D3DXPC_SCALAR, D3DXPT_INT},
        {"u_flag", D3DXRS_BOOL, 0, 1, D3DXPC_SCALAR, D3DXPT_BOOL},
    };
    // Each register set counts from 0 for itself, which is why all four constants have index 0.
    // Asking for the sampler number of a constant that is none gives all ones.
    ExpectConstants(pt_, pc, 4);
    EXPECT_EQ(pt_->GetSamplerIndex(pt_->GetConstantByName(0, "u_base")), 0u);
    EXPECT_EQ(pt_->GetSamplerIndex(pt_->GetConstantByName(0, "u_add")), 0xFFFFFFFFu);
}

TEST_F(DeviceGLShaders, ShadersDrawWithTheirConstantsFromAllThreeRegisterSets) {
    CompileBoth();
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8);
    // The renderer uploads its row-vector matrix as four registers.
    D3DMATRIX m = PixelOrtho(W, H);
    // Four registers of four floats are the 16 entries of the matrix, row by row. The shader
    // multiplies matrix by vector, and the translation in row 3 arrives as its fourth column.
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, &m.m[0][0], 4), D3D_OK);
    const float tint[4] = {1, 1, 1, 1};
    ASSERT_EQ(dev_->SetVertexShaderConstantF(4, tint, 1), D3D_OK);
    dev_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs_));
    dev_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(ps_));
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    DrawTextured(t, 4, 4, 2, 2);
    EXPECT_EQ(Hex(Pixel(4, 4)), Hex(kRed));
    EXPECT_EQ(Hex(Pixel(5, 5)), Hex(kWhite));
    // Float, integer and boolean constants through the table setters.
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // The count is in floats, so 4 fills one register. The handle leads to register 4, the one
    // written by number above, and replaces that value.
    ASSERT_EQ(vt_->SetFloatArray(dev_, vt_->GetConstantByName(0, "u_tint"), half, 4), D3D_OK);
    const float add[4] = {0.0f, 0.25f, 0.0f, 0.0f};
    ASSERT_EQ(pt_->SetFloatArray(dev_, pt_->GetConstantByName(0, "u_add"), add, 4), D3D_OK);
    DrawTextured(t, 8, 4, 2, 2);
    // Red at half strength gives 0x80 and the added quarter gives 0x40 in green. The next draw
    // repeats the value with the mode set but the flag still false, so the integer alone must
    // change nothing.
    EXPECT_TRUE(Near(Pixel(8, 4), 0xFF804000, 1)) << Hex(Pixel(8, 4));
    const int32_t mode = 2, flag = 1;
    ASSERT_EQ(pt_->SetIntArray(dev_, pt_->GetConstantByName(0, "u_mode"), &mode, 1), D3D_OK);
    DrawTextured(t, 12, 4, 2, 2);
    EXPECT_TRUE(Near(Pixel(12, 4), 0xFF804000, 1)) << Hex(Pixel(12, 4));  // flag still false
    ASSERT_EQ(pt_->SetBoolArray(dev_, pt_->GetConstantByName(0, "u_flag"), &flag, 1), D3D_OK);
    DrawTextured(t, 12, 8, 2, 2);
    EXPECT_TRUE(Near(Pixel(12, 8), 0xFF8040FF, 1)) << Hex(Pixel(12, 8));
    // Back to the fixed function.
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
    DrawTextured(t, 0, 12, 2, 2);
    EXPECT_EQ(Hex(Pixel(0, 12)), Hex(kRed));
}

// Register values are taken when they are set: the caller's array may change
// before the draw that uses them.
TEST_F(DeviceGLShaders, ConstantsAreTakenWhenTheyAreSet) {
    CompileBoth();
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, kTexels2x2, 8);
    D3DMATRIX m = PixelOrtho(W, H);
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, &m.m[0][0], 4), D3D_OK);
    // Written after the call that passed the matrix. Should the device read the array only when
    // drawing, the quad would land eight pixels to the right, as 1 is half the width of clip
    // space.
    m.m[3][0] += 1.0f;  // would move the quad off the left half of the target
    float tint[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    ASSERT_EQ(dev_->SetVertexShaderConstantF(4, tint, 1), D3D_OK);
    // Likewise for the tint: black pixels would show that the pointer had been kept instead of the
    // values. With the values taken at once, red becomes 0x80.
    tint[0] = tint[1] = tint[2] = 0.0f;
    const float none[4] = {0, 0, 0, 0};
    ASSERT_EQ(pt_->SetFloatArray(dev_, pt_->GetConstantByName(0, "u_add"), none, 4), D3D_OK);
    dev_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs_));
    dev_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(ps_));
    DrawTextured(t, 4, 4, 2, 2);
    EXPECT_TRUE(Near(Pixel(4, 4), 0xFF800000, 1)) << Hex(Pixel(4, 4));
    EXPECT_TRUE(Near(Pixel(5, 5), 0xFF808080, 1)) << Hex(Pixel(5, 5));
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
}

// Writing registers with the values they already hold changes nothing, but
// every program still draws with the registers as they stand: the one that
// last drew with other values, the one never drawn with yet, and a register
// beside one that holds the same values.
TEST_F(DeviceGLShaders, RegistersWrittenAgainReachEveryProgram) {
    // The two programs share their uniforms and differ in the swapped red and blue of the output.
    // The colour read back therefore tells both which program drew and which register values it
    // saw.
    const char plain[] =
        "#version 330\n"
        "uniform vec4 u_colour;\n"
        "uniform vec4 u_extra;\n"
        "layout(location = 0) out vec4 o_colour;\n"
        "void main() { o_colour = u_colour + u_extra; }\n";
    const char swapped[] =
        "#version 330\n"
        "uniform vec4 u_colour;\n"
        "uniform vec4 u_extra;\n"
        "layout(location = 0) out vec4 o_colour;\n"
        "void main() { o_colour = (u_colour + u_extra).bgra; }\n";
    Compile(D3D9_STAGE_VERTEX, kVertexSource, &vt_, &vs_);
    ID3DXConstantTable* swappedTable = nullptr;
    IUnknown9* swappedShader = nullptr;
    Compile(D3D9_STAGE_PIXEL, swapped, &swappedTable, &swappedShader);
    Compile(D3D9_STAGE_PIXEL, plain, &pt_, &ps_);
    D3DXCONSTANT_DESC d;
    uint32_t one = 1;
    ASSERT_EQ(pt_->GetConstantDesc(pt_->GetConstantByName(0, "u_extra"), &d, &one), D3D_OK);
    // The steps write registers 0 and 1 by number, so the test makes sure that the second uniform
    // really has register 1 before it relies on it.
    ASSERT_EQ(d.RegisterIndex, 1u);
    D3DMATRIX m = PixelOrtho(W, H);
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, &m.m[0][0], 4), D3D_OK);
    const float white[4] = {1, 1, 1, 1};
    ASSERT_EQ(dev_->SetVertexShaderConstantF(4, white, 1), D3D_OK);
    dev_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs_));
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, none[4] = {0, 0, 0, 0};
    // A quarter red with half alpha: used once it gives 0x80400000, and used in both registers the
    // sum is 0xFF800000 up to rounding. Thus a skipped write to the second register would be seen.
    const float halfRed[4] = {0.25f, 0, 0, 0.5f};
    struct Step {
        bool swappedShader;
        const float* colour;  // c0, written before the draw
        const float* extra;   // c1
        uint32_t expected;
    };
    const Step steps[] = {
        {false, red, none, kRed},
        {true, red, none, kBlue},       // a program new to the registers, which hold the same
        {true, green, none, kGreen},
        {false, green, none, kGreen},   // the program that last drew red
        {true, green, none, kGreen},
        {false, halfRed, none, 0x80400000},
        {false, halfRed, halfRed, 0xFF800000},  // c1 takes what c0 holds
        {true, halfRed, halfRed, 0xFF000080},
        {false, none, none, 0x00000000},
    };
    int x = 0;
    // Each step draws at a place of its own, two pixels apart, and goes to row 2 once the row of
    // 16 is full. With nine steps the last one is at (0, 2).
    for (const Step& step : steps) {
        SCOPED_TRACE(x);
        dev_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(step.swappedShader ? swappedShader : ps_));
        // Both registers are written in each step even when the values are the same as before.
        // Those are the writes a device may skip, as long as each program is brought up to date
        // when it next draws.
        ASSERT_EQ(dev_->SetPixelShaderConstantF(0, step.colour, 1), D3D_OK);
        ASSERT_EQ(dev_->SetPixelShaderConstantF(1, step.extra, 1), D3D_OK);
        DrawColoured(float(x % W), float(x / W * 2), 1, 1, kWhite);
        EXPECT_TRUE(Near(Pixel(x % W, x / W * 2), step.expected, 1)) << Hex(Pixel(x % W, x / W * 2));
        x += 2;
    }
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
}

// A uniform's initialiser holds until its register file is first written,
// whatever the write holds: zeros over registers that are zero replace it too.
TEST_F(DeviceGLShaders, TheFirstWriteOfARegisterFileReplacesInitialisers) {
    const char lit[] =
        "#version 330\n"
        "uniform vec4 u_colour = vec4(1.0, 1.0, 1.0, 1.0);\n"
        "layout(location = 0) out vec4 o_colour;\n"
        "void main() { o_colour = u_colour; }\n";
    Compile(D3D9_STAGE_VERTEX, kVertexSource, &vt_, &vs_);
    Compile(D3D9_STAGE_PIXEL, lit, &pt_, &ps_);
    D3DMATRIX m = PixelOrtho(W, H);
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, &m.m[0][0], 4), D3D_OK);
    const float white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
    ASSERT_EQ(dev_->SetVertexShaderConstantF(4, white, 1), D3D_OK);
    dev_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs_));
    dev_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(ps_));
    // No pixel constant has been written yet, so the initialiser is still in force and the pixel
    // is white; the vertex colour is not used by this shader.
    DrawColoured(0, 0, 1, 1, kRed);
    EXPECT_EQ(Hex(Pixel(0, 0)), Hex(kWhite));
    // The registers hold zeros before any write, so this write changes no value and could be
    // mistaken for a repeated one. It must still count as the first write and push the initialiser
    // out.
    ASSERT_EQ(dev_->SetPixelShaderConstantF(0, none, 1), D3D_OK);
    DrawColoured(2, 0, 1, 1, kRed);
    EXPECT_EQ(Hex(Pixel(2, 0)), Hex(0x00000000));
    ASSERT_EQ(dev_->SetPixelShaderConstantF(0, none, 1), D3D_OK);
    DrawColoured(4, 0, 1, 1, kRed);
    EXPECT_EQ(Hex(Pixel(4, 0)), Hex(0x00000000));
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
}

// Quad lists reach GL as four indexed corners a quad, unless the vertex
// shader counts its vertices: there each keeps the number it was given.
TEST_F(DeviceGLShaders, AVertexShaderThatCountsItsVerticesSeesThemAsGiven) {
    // The vertex number modulo 6 goes into red as eighths and is passed flat, so a triangle shows
    // the number of its first vertex.
    const char vs[] =
        "#version 330\n"
        "in vec3 in_Position;\n"
        "uniform mat4 u_transform;\n"
        "flat out vec4 v_colour;\n"
        "void main() {\n"
        "  gl_Position = u_transform * vec4(in_Position, 1.0);\n"
        "  v_colour = vec4(float(gl_VertexID % 6) / 8.0, 0.0, 0.0, 1.0);\n"
        "}\n";
    const char ps[] =
        "#version 330\n"
        "flat in vec4 v_colour;\n"
        "layout(location = 0) out vec4 o_colour;\n"
        "void main() { o_colour = v_colour; }\n";
    Compile(D3D9_STAGE_VERTEX, vs, &vt_, &vs_);
    Compile(D3D9_STAGE_PIXEL, ps, &pt_, &ps_);
    D3DMATRIX m = PixelOrtho(W, H);
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, &m.m[0][0], 4), D3D_OK);
    dev_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs_));
    dev_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(ps_));
    // Corners 0, 1, 2, 2, 3, 0 of an 8 x 8 square: the second triangle's first vertex is number 3.
    const VtxC v[6] = {{0, 0, 0, kWhite}, {8, 0, 0, kWhite}, {8, 8, 0, kWhite},
                       {8, 8, 0, kWhite}, {0, 8, 0, kWhite}, {0, 0, 0, kWhite}};
    dev_->SetFVF(kFVF_PC);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(VtxC)), D3D_OK);
    EXPECT_TRUE(Near(Pixel(6, 1), 0xFF000000, 1)) << Hex(Pixel(6, 1));
    // The second triangle starts with vertex 3: 3 / 8 * 255 is about 96, 0x60. Drawn as four
    // indexed corners it would start with corner 2 instead and give 0x40.
    EXPECT_TRUE(Near(Pixel(1, 6), 0xFF600000, 1)) << Hex(Pixel(1, 6));
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
}

TEST_F(DeviceGLShaders, CompileErrorsComeBackAsMessages) {
    const char bad[] = "#version 330\nvoid main() { gl_Position = undefined_thing; }\n";
    ID3DXBuffer *code = nullptr, *messages = nullptr;
    ID3DXConstantTable* table = nullptr;
    EXPECT_EQ(dev_->CompileShader(D3D9_STAGE_VERTEX, bad, strlen(bad), "main", nullptr, &code, &messages, &table),
              E_FAIL);
    // On failure both outputs stay null, so nothing but the message buffer has to be released. The
    // message must name the unknown word, so that the one who wrote the shader can find it.
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(table, nullptr);
    ASSERT_NE(messages, nullptr);
    EXPECT_GT(messages->GetBufferSize(), 0u);
    EXPECT_NE(std::string(static_cast<const char*>(messages->GetBufferPointer())).find("undefined_thing"),
              std::string::npos);
    messages->Release();
    messages = nullptr;
    // The source is valid, so the refusal comes from the entry point: GLSL has no other than main.
    EXPECT_EQ(dev_->CompileShader(D3D9_STAGE_PIXEL, kPixelSource, strlen(kPixelSource), "other", nullptr, &code,
                                  &messages, &table),
              E_FAIL);
    ASSERT_NE(messages, nullptr);
    messages->Release();
    // Code of the other stage is refused.
    ID3DXBuffer* vcode = nullptr;
    ASSERT_EQ(dev_->CompileShader(D3D9_STAGE_VERTEX, kVertexSource, strlen(kVertexSource), "main", nullptr, &vcode,
                                  nullptr, nullptr),
              D3D_OK);
    IDirect3DPixelShader9* ps = nullptr;
    // The compiled code carries its stage, and the pixel shader call must look at it instead of
    // taking any buffer.
    EXPECT_EQ(dev_->CreatePixelShader(vcode->GetBufferPointer(), vcode->GetBufferSize(), &ps), D3DERR_INVALIDCALL);
    vcode->Release();
}

TEST_F(DeviceGLShaders, ShaderWritesFourTargetsAtOnce) {
    D3DCAPS9 caps;
    dev_->GetDeviceCaps(&caps);
    ASSERT_EQ(caps.NumSimultaneousRTs, 4u);
    const char ps4[] =
        "#version 330\n"
        "in vec4 v_colour;\n"
        "layout(location = 0) out vec4 o0;\n"
        "layout(location = 1) out vec4 o1;\n"
        "layout(location = 2) out vec4 o2;\n"
        "layout(location = 3) out vec4 o3;\n"
        "void main() { o0 = vec4(1,0,0,1); o1 = vec4(0,1,0,1); o2 = vec4(0,0,1,1); o3 = v_colour; }\n";
    CompileBoth(ps4);
    IDirect3DSurface9* rts[4];
    for (uint32_t i = 0; i < 4; ++i) {
        rts[i] = MakeTarget(nullptr, W, H);
        // All four targets have the back buffer's size, so they agree with each other and with the
        // depth surface still bound. Slot 0 is set first and gives the viewport.
        ASSERT_EQ(dev_->SetRenderTarget(i, rts[i]), D3D_OK);
    }
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    D3DMATRIX m = PixelOrtho(W, H);
    dev_->SetVertexShaderConstantF(0, &m.m[0][0], 4);
    const float tint[4] = {1, 1, 1, 1};
    dev_->SetVertexShaderConstantF(4, tint, 1);
    dev_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs_));
    dev_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(ps_));
    // Three outputs are constants and the fourth passes the vertex colour on, so a target that
    // received another's output shows the wrong colour, and so does an output copied to all.
    DrawColoured(0, 0, 2, 2, kWhite);
    const uint32_t expected[4] = {kRed, kGreen, kBlue, kWhite};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Hex(Pixel(1, 1, rts[i])), Hex(expected[i])) << i;
        EXPECT_EQ(Hex(Pixel(5, 5, rts[i])), Hex(kBlack)) << i;  // the clear reached every target
    }
}

}  // namespace

#include "tests/DeviceRulesCheck.h"

namespace {

// The checks come from the included header and take any device, so this fixture only supplies one.
TEST_F(DeviceGL, RefusesWhatDirect3DRefuses) { CheckDeviceRefusesWhatDirect3DRefuses(dev_); }

TEST_F(DeviceGL, TextureSizesMatchTheCaps) { CheckTextureSizesMatchTheCaps(dev_); }

// ---- Handing work to the render thread -------------------------------------------

bool RenderThreadWanted() {
    // Only the exact text 0 turns the thread off. An unset variable or any other text leaves it
    // wanted, so the tests compare with this answer rather than with true.
    const char* v = std::getenv("VIMBLE_RENDER_THREAD");
    return !(v && std::strcmp(v, "0") == 0);
}

// Calls that return before their work is done take their arguments with them:
// what the caller writes into its own memory right after a call is not drawn.
TEST_F(DeviceGL, ArgumentsAreTakenWhenTheCallIsMade) {
    VtxC v[4];
    QuadC(v, 0, 0, 4, 4, kRed);
    dev_->SetTexture(0, nullptr);
    dev_->SetFVF(kFVF_PC);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VtxC)), D3D_OK);
    // Overwrites the array right after the draw call. If the draw still read it, the blue square
    // at (8, 8) would appear and the red one would be missing; both places are checked at the end.
    QuadC(v, 8, 8, 4, 4, kBlue);
    D3DMATRIX world = D3DMatrixIdentity();
    world.m[3][0] = 4.0f;
    ASSERT_EQ(dev_->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    // The value passed was 4, so the green square moves from column 0 to 4. Reading the matrix
    // late would put it at column 9, where grey is expected.
    world.m[3][0] = 9.0f;
    DrawColoured(0, 4, 4, 4, kGreen);  // moved right by 4
    world = D3DMatrixIdentity();
    dev_->SetTransform(D3DTS_WORLD, &world);
    D3DRECT rect = {12, 0, 16, 4};
    ASSERT_EQ(dev_->Clear(1, &rect, D3DCLEAR_TARGET, kWhite, 1.0f, 0), D3D_OK);
    rect = {0, 12, 4, 16};
    D3DVIEWPORT9 vp = {0, 8, 8, 8, 0.0f, 1.0f};
    ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
    vp.Y = 0;
    D3DVIEWPORT9 seen{};
    ASSERT_EQ(dev_->GetViewport(&seen), D3D_OK);
    // The local structure now says 0, so the 8 shows that the device answers from its own copy.
    EXPECT_EQ(seen.Y, 8u);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0), D3D_OK);
    // Each call has one place where it should have drawn and one where it would draw with the
    // changed arguments. (1, 13) is blue through the clear in the lower left viewport, and (9, 13)
    // is grey as it lies outside.
    const struct {
        int x, y;
        uint32_t colour;
    } expected[] = {{1, 1, kRed},    {9, 1, kGrey},  {5, 5, kGreen}, {1, 5, kGrey}, {9, 5, kGrey},
                    {13, 1, kWhite}, {1, 13, kBlue}, {9, 13, kGrey}, {9, 9, kGrey}};
    for (const auto& e : expected) EXPECT_EQ(Hex(Pixel(e.x, e.y)), Hex(e.colour)) << e.x << "," << e.y;
}

// A bound texture and stream stay alive for the device after their maker lets go.
TEST_F(DeviceGL, ObjectsTheCallerReleasesStayWhileBound) {
    // Not handed to Keep, because the test releases texture and buffer itself below; the same goes
    // for the buffer.
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; ++y) memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, kTexels2x2 + 2 * y, 8);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(Vtx), D3DUSAGE_WRITEONLY, kFVF_PCT, D3DPOOL_DEFAULT, &vb), D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    Quad(static_cast<Vtx*>(p), 6, 6, 2, 2, kWhite);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    dev_->SetTexture(0, t);
    dev_->SetFVF(kFVF_PCT);
    dev_->SetStreamSource(0, vb, 0, sizeof(Vtx));
    // The count left is 1, the device's own reference from binding. The objects must live on it
    // until the draw has used them.
    EXPECT_EQ(t->Release(), 1u);
    EXPECT_EQ(vb->Release(), 1u);
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Unbinding drops that last reference while the draw may still be waiting, so the read below
    // also shows that a pending draw keeps its texture and vertices alive.
    dev_->SetTexture(0, nullptr);
    dev_->SetStreamSource(0, nullptr, 0, 0);
    std::vector<uint32_t> px = Read(nullptr, 6, 6, 2, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Hex(px[i]), Hex(kTexels2x2[i])) << i;
}

// Each unlock hands over what was written then: a range rewritten after a
// draw leaves that draw as it was.
TEST_F(DeviceGL, BufferRangesRewrittenBetweenDrawsKeepEachDrawsVertices) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(8 * sizeof(VtxC), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFVF_PC,
                                       D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    Keep(vb);
    dev_->SetTexture(0, nullptr);
    dev_->SetFVF(kFVF_PC);
    void* p = nullptr;
    // Offsets count vertices. The steps are a discard, an append, another discard and a plain lock
    // over the vertices of the draw just before, each followed by a draw in its own four columns.
    struct {
        uint32_t offset, flags;
        float x;
        uint32_t colour;
    } steps[] = {{0, D3DLOCK_DISCARD, 0, kRed},
                 {4, D3DLOCK_NOOVERWRITE, 4, kGreen},
                 {0, D3DLOCK_DISCARD, 8, kBlue},
                 {0, 0, 12, kWhite}};
    for (const auto& step : steps) {
        ASSERT_EQ(vb->Lock(step.offset * sizeof(VtxC), 4 * sizeof(VtxC), &p, step.flags), D3D_OK);
        QuadC(static_cast<VtxC*>(p), step.x, 0, 4, 4, step.colour);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        dev_->SetStreamSource(0, vb, step.offset * sizeof(VtxC), sizeof(VtxC));
        ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    }
    for (const auto& step : steps) EXPECT_EQ(Hex(Pixel(int(step.x) + 1, 1)), Hex(step.colour)) << step.x;
    // A read-only lock sees the last contents.
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(Hex(static_cast<VtxC*>(p)[0].c), Hex(kWhite));
    // Vertices 4 to 7 were written before the second discard and not since, yet they are still
    // green: the memory a lock shows here is not emptied by a discard.
    EXPECT_EQ(Hex(static_cast<VtxC*>(p)[4].c), Hex(kGreen));
    ASSERT_EQ(vb->Unlock(), D3D_OK);
}

// A batch locks all the room left and draws what it wrote, in any order:
// each draw gets the bytes it reads.
TEST_F(DeviceGL, DrawsFromALockOfAllTheRoomGetTheBytesTheyRead) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(16 * 4 * sizeof(VtxC), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFVF_PC,
                                       D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    Keep(vb);
    dev_->SetTexture(0, nullptr);
    dev_->SetFVF(kFVF_PC);
    dev_->SetStreamSource(0, vb, 0, sizeof(VtxC));
    void* p = nullptr;
    // A size of 0 means all the way to the end, so 64 vertices are locked while 12 are written.
    // What counts for each draw is the range it reads, not the range locked.
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    QuadC(static_cast<VtxC*>(p), 0, 0, 4, 4, kRed);
    QuadC(static_cast<VtxC*>(p) + 4, 4, 0, 4, 4, kGreen);
    QuadC(static_cast<VtxC*>(p) + 8, 8, 0, 4, 4, kBlue);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // The start vertex counts from the stream offset, 0 here, so 8 picks the blue quad. Drawing
    // back to front would show a device that hands over only the part up to the first draw.
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 8, 2), D3D_OK);  // the last first
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Starts at vertex 12 and runs to the end, behind everything drawn so far, which is what the
    // no-overwrite flag promises.
    ASSERT_EQ(vb->Lock(12 * sizeof(VtxC), 0, &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    QuadC(static_cast<VtxC*>(p), 12, 0, 4, 4, kWhite);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 12, 2), D3D_OK);
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    QuadC(static_cast<VtxC*>(p), 0, 8, 4, 4, kGreen);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    const struct {
        int x, y;
        uint32_t colour;
    } expected[] = {{1, 1, kRed}, {5, 1, kGreen}, {9, 1, kBlue}, {13, 1, kWhite}, {1, 9, kGreen}, {9, 9, kGrey}};
    for (const auto& e : expected) EXPECT_EQ(Hex(Pixel(e.x, e.y)), Hex(e.colour)) << e.x << "," << e.y;
}

// Quad lists drawn from a buffer are read where they lie when the render
// thread gets to them: while it is held up, a discard, a no-overwrite append,
// a plain lock over drawn bytes and a list that stops being quads half-way
// each leave every draw with the vertices it had.
TEST_F(DeviceGL, QuadListsDrawnFromABufferKeepTheirVerticesWhileTheThreadLags) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(24 * sizeof(VtxC), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFVF_PC,
                                       D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    Keep(vb);
    dev_->SetTexture(0, nullptr);
    dev_->SetFVF(kFVF_PC);
    // Corners 0, 1, 2, 2, 3, 0 of a 4 x 4 box; broken: a second box below
    // whose last corner is moved off, so its second triangle has no area.
    auto quads = [](VtxC* v, float x, float y, uint32_t c, bool broken) {
        // A broken list has twelve vertices, two boxes one below the other. The first is a proper
        // quad, so the flaw is met only after one quad has been accepted.
        for (int q = 0; q < (broken ? 2 : 1); ++q, y += 4, v += 6) {
            const VtxC corner[4] = {{x, y, 0, c}, {x + 4, y, 0, c}, {x + 4, y + 4, 0, c}, {x, y + 4, 0, c}};
            const int order[6] = {0, 1, 2, 2, 3, 0};
            for (int k = 0; k < 6; ++k) v[k] = corner[order[k]];
            // Vertex 5 should repeat corner 0 at (x, y). Moved down by 4 it falls on corner 3, so
            // two corners of the triangle coincide and it covers nothing.
            if (q == 1) v[5].y = y + 4;
        }
    };
    // The first four steps run while the thread is held and may use only discards and appends. The
    // sixth has flags 0 and is the plain lock over bytes just drawn, where the wait happens.
    struct Step {
        uint32_t offset, flags;  // in vertices
        float x, y;
        uint32_t colour;
        bool broken;
    } steps[] = {{0, D3DLOCK_DISCARD, 0, 0, kRed, false},    {6, D3DLOCK_NOOVERWRITE, 4, 0, kGreen, false},
                 {0, D3DLOCK_DISCARD, 8, 0, kBlue, false},   {6, D3DLOCK_NOOVERWRITE, 12, 0, kWhite, true},
                 {0, D3DLOCK_DISCARD, 0, 8, kGreen, false},  {0, 0, 4, 8, kRed, false},
                 {12, D3DLOCK_NOOVERWRITE, 8, 8, kBlue, false}};
    // The thread is held until the first plain lock, which waits for it.
    static std::mutex held;
    // Taken before the blocking task is posted, so the thread stops at that task for certain. The
    // mutex is static because the posted function captures nothing.
    std::unique_lock<std::mutex> hold(held);
    const bool away = GLWorker::Away();
    if (away) GLWorker::Post([] { std::lock_guard<std::mutex> wait(held); }, true);
    for (const Step& step : steps) {
        // Has to come before the lock call: a plain lock waits for the thread, and the thread
        // waits for this mutex, so holding it longer would stop the test for good.
        if (step.flags == 0 && hold.owns_lock()) hold.unlock();
        const uint32_t quadCount = step.broken ? 2 : 1;
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(step.offset * sizeof(VtxC), quadCount * 6 * sizeof(VtxC), &p, step.flags), D3D_OK);
        quads(static_cast<VtxC*>(p), step.x, step.y, step.colour, step.broken);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        dev_->SetStreamSource(0, vb, step.offset * sizeof(VtxC), sizeof(VtxC));
        ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * quadCount), D3D_OK);
    }
    // Makes sure that the hold ended inside the loop. Were it still held, the reads below would
    // wait for a thread that cannot move.
    EXPECT_TRUE(!away || !hold.owns_lock());
    for (const Step& step : steps)
        EXPECT_EQ(Hex(Pixel(int(step.x) + 3, int(step.y) + 1)), Hex(step.colour)) << step.x << "," << step.y;
    // The broken list's last triangle lost its corner: the field below the one before it.
    EXPECT_EQ(Hex(Pixel(15, 5)), Hex(kWhite));
    // (15, 5) belongs to the first triangle of the lower box and (13, 7) to the second, the one
    // without area. White at the second place would mean the list had been drawn as two whole
    // quads.
    EXPECT_EQ(Hex(Pixel(13, 7)), Hex(kGrey));
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    // The last write at offset 0 was the red box at x = 4, and vertex 12 began the blue box. The
    // read-only lock must show the sum of all steps, across the renamed copies.
    EXPECT_EQ(static_cast<VtxC*>(p)[0].x, 4.0f);
    EXPECT_EQ(Hex(static_cast<VtxC*>(p)[12].c), Hex(kBlue));
    ASSERT_EQ(vb->Unlock(), D3D_OK);
}

// A discard renames the copy that a pending quad draw reads, and the old copy
// is given back behind that draw. The stream's reference may be the buffer's
// last by then: the caller lets go of its own while the thread still holds
// the binding, and whatever drops that binding (another buffer, none, a draw
// from memory) runs before the copy comes back. Each way, the first box is
// drawn from the vertices it had and nothing is touched after it is freed.
TEST_F(DeviceGL, ACopyRenamedUnderAPendingDrawComesBackWhenTheBufferGoesWithTheBinding) {
    // The three ways the device's reference to the buffer goes away: another buffer in its place,
    // none at all, or a draw from memory, which ends the stream binding in Direct3D 9.
    enum class Drop { OtherBuffer, NoBuffer, DrawFromMemory };
    auto box = [](VtxC* v, float x, uint32_t c) {
        const VtxC corner[4] = {{x, 0, 0, c}, {x + 4, 0, 0, c}, {x + 4, 4, 0, c}, {x, 4, 0, c}};
        const int order[6] = {0, 1, 2, 2, 3, 0};
        for (int k = 0; k < 6; ++k) v[k] = corner[order[k]];
    };
    static std::mutex held;
    for (Drop drop : {Drop::OtherBuffer, Drop::NoBuffer, Drop::DrawFromMemory}) {
        // Gives each way its own box at columns 0, 4 and 8, so one picture holds all three
        // results.
        const float x = 4.0f * float(int(drop));
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DVertexBuffer9* other = nullptr;
        for (IDirect3DVertexBuffer9** b : {&vb, &other})
            ASSERT_EQ(dev_->CreateVertexBuffer(6 * sizeof(VtxC), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFVF_PC,
                                               D3DPOOL_DEFAULT, b),
                      D3D_OK);
        // Only the second buffer is kept. The first is released by hand in the loop, which is the
        // event under test.
        Keep(other);
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
        box(static_cast<VtxC*>(p), x, kRed);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        dev_->SetTexture(0, nullptr);
        dev_->SetFVF(kFVF_PC);
        dev_->SetStreamSource(0, vb, 0, sizeof(VtxC));
        std::unique_lock<std::mutex> hold(held);
        // From here on, calls are queued behind a task that waits for the mutex, so the quad draw
        // below is sure to be pending when the buffer is discarded.
        if (GLWorker::Away()) GLWorker::Post([] { std::lock_guard<std::mutex> wait(held); }, true);
        ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
        if (drop == Drop::OtherBuffer) {
            dev_->SetStreamSource(0, other, 0, sizeof(VtxC));
        } else if (drop == Drop::NoBuffer) {
            dev_->SetStreamSource(0, nullptr, 0, 0);
        } else {
            // Off the field the boxes are checked in.
            VtxC strip[4];
            QuadC(strip, 0, 12, 4, 4, kBlue);
            ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(VtxC)), D3D_OK);
        }
        // The pending draw still reads the old bytes, so the discard has to supply other memory
        // for the green box. Green is never drawn: seeing it would mean that the old copy had been
        // overwritten.
        ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
        box(static_cast<VtxC*>(p), x, kGreen);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        // After this the test holds no reference. Whatever the queue still holds decides when the
        // buffer goes, and that happens only once the thread is let go.
        vb->Release();
        // The read in the next line needs the thread to finish, so the mutex has to be free by
        // then.
        hold.unlock();
        EXPECT_EQ(Hex(Pixel(int(x) + 1, 1)), Hex(kRed)) << int(drop);
        EXPECT_EQ(Hex(Pixel(int(x) + 3, 3)), Hex(kRed)) << int(drop);
    }
    EXPECT_EQ(Hex(Pixel(1, 13)), Hex(kBlue));
}

// The thread lives as long as an interface does, and never without one.
TEST_F(DeviceGL, TheRenderThreadEndsWithTheLastInterface) {
    // Compared with what the environment asks for, so the test is valid with the thread switched
    // off too; then the answer is false from beginning to end.
    EXPECT_EQ(D3D9GL_RenderThreadRunning(), RenderThreadWanted());
    IDirect3D9* second = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(second, nullptr);
    // Each call to Direct3DCreate9 gives an interface with a count of its own, so one Release
    // brings this one to 0 while the fixture's lives on.
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(D3D9GL_RenderThreadRunning(), RenderThreadWanted());  // the first still lives
    // Work left on the thread is done before the device goes.
    DrawColoured(0, 0, 4, 4, kRed);
    // The draw above may still be queued here. Release must wait for it, and the count of 0 shows
    // that the queued work held no reference of its own afterwards.
    EXPECT_EQ(dev_->Release(), 0u);
    // Cleared so that TearDown does not release the device again; the same is done for the
    // interface below.
    dev_ = nullptr;
    EXPECT_EQ(D3D9GL_RenderThreadRunning(), RenderThreadWanted());  // the interface lives
    EXPECT_EQ(d3d_->Release(), 0u);
    d3d_ = nullptr;
    EXPECT_FALSE(D3D9GL_RenderThreadRunning());
}

}  // namespace
