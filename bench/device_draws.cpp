// Cost of the device layer's hot path on OpenGL: a frame of small batches as
// the renderer sends them (lock a dynamic buffer with no-overwrite, append a
// quad, unlock, draw), with and without a render-state and texture change
// between batches. Runs headless through SDL's offscreen driver.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>

#include "System/D3D9/D3D9.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Field order and the 24-byte size must agree with the format 0x142 given to CreateVertexBuffer
// and SetFVF.
struct Vtx {
    float x, y, z;
    uint32_t c;
    float u, v;
};

// Nanoseconds per batch for `frames` frames of `batches` batches each.
// What changes between batches.
enum Changes { NONE = 0, BLEND = 1, TEXTURE = 2 };

// Gives the mean over all batches, not a best run. vb must hold at least batches * 4 vertices,
// since each batch writes its own four.
double RunFrames(IDirect3DDevice9* dev, IDirect3DVertexBuffer9* vb, IDirect3DTexture9* tex[2], int frames,
                 int batches, int changes) {
    Clock::time_point start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        for (int b = 0; b < batches; ++b) {
            void* p = nullptr;
            uint32_t first = uint32_t(b) * 4;
            // Batch 3 starts at vertex 12, so it locks 96 bytes at offset 288. The first lock of a
            // frame discards the old contents, which the GPU may still be reading. The later ones
            // promise not to touch vertices already handed to a draw, which holds because no two
            // batches in a frame share a slot.
            vb->Lock(first * sizeof(Vtx), 4 * sizeof(Vtx), &p, b == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
            Vtx* v = static_cast<Vtx*>(p);
            // Lays the quads out in rows of 60, four pixels apart: batch 125 lands at x 20, y 8.
            // With 2000 batches the last row starts at y 132, inside the 256-pixel target.
            float x = float(b % 60) * 4, y = float(b / 60 % 60) * 4;
            v[0] = {x, y, 0, 0xFFFFFFFF, 0, 0};
            v[1] = {x + 4, y, 0, 0xFFFFFFFF, 1, 0};
            v[2] = {x, y + 4, 0, 0xFFFFFFFF, 0, 1};
            v[3] = {x + 4, y + 4, 0, 0xFFFFFFFF, 1, 1};
            vb->Unlock();
            // b & 1 flips on each batch, so every batch after the first really changes the state.
            // The last value stays set for the next run.
            if (changes & BLEND) dev->SetRenderState(D3DRS_ALPHABLENDENABLE, uint32_t(b & 1));
            if (changes & TEXTURE) dev->SetTexture(0, tex[b & 1]);
            // The batch is chosen by the stream offset while the draw starts at vertex 0, so the
            // stream source changes for each batch even in the "same state" row.
            dev->SetStreamSource(0, vb, first * sizeof(Vtx), sizeof(Vtx));
            dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        dev->EndScene();
    }
    // Wait for the GPU so the time covers the work, not just its queueing.
    uint32_t pixel;
    RECT r = {0, 0, 1, 1};
    dev->GetPixels(nullptr, &r, &pixel, 1);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (double(frames) * batches);
}

}  // namespace

int main() {
    // Must come before the video subsystem starts, as the driver is picked there. Override
    // priority also beats an SDL_VIDEODRIVER set in the environment.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "no video: %s\n", SDL_GetError());
        return 1;
    }
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        fprintf(stderr, "no OpenGL device\n");
        return 1;
    }
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 256;
    pp.BackBufferHeight = 256;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = true;
    pp.EnableAutoDepthStencil = true;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice9* dev = nullptr;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK) {
        fprintf(stderr, "CreateDevice failed\n");
        return 1;
    }
    const int batches = 2000;
    IDirect3DVertexBuffer9* vb = nullptr;
    dev->CreateVertexBuffer(batches * 4 * sizeof(Vtx), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0x142,
                            D3DPOOL_SYSTEMMEM, &vb);
    IDirect3DTexture9* tex[2] = {};
    for (IDirect3DTexture9*& t : tex) {
        dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
        D3DLOCKED_RECT lr;
        t->LockRect(0, &lr, nullptr, 0);
        // Fills the 4 by 4 texels as one run, which relies on a row pitch of 16 bytes. Both
        // textures get the same opaque greys, so switching them changes the binding but not the
        // picture.
        for (int i = 0; i < 16; ++i) static_cast<uint32_t*>(lr.pBits)[i] = 0xFF808080u + uint32_t(i);
        t->UnlockRect(0);
    }
    // Maps pixels to clip space with y pointing down: x 128 becomes 0, y 0 becomes 1 and y 256
    // becomes -1.
    D3DMATRIX proj = {};
    proj.m[0][0] = 2.0f / 256;
    proj.m[1][1] = -2.0f / 256;
    proj.m[2][2] = 1.0f;
    proj.m[3][0] = -1.0f;
    proj.m[3][1] = 1.0f;
    proj.m[3][3] = 1.0f;
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The blend factors are set once, so the blend rows toggle only the enable flag.
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetFVF(0x142);
    dev->SetTexture(0, tex[0]);
    RunFrames(dev, vb, tex, 5, batches, BLEND | TEXTURE);  // warm the program cache
    // NONE sets no state of its own. It draws with what the warm-up's last batch, number 1999,
    // left behind: blending on and tex[1] bound.
    const double same = RunFrames(dev, vb, tex, 30, batches, NONE);
    printf("same state:       %8.0f ns per batch (%d batches per frame)\n", same, batches);
    Bench_Figure("device_draws.llvmpipe.same_state", same, "ns");
    const double blend = RunFrames(dev, vb, tex, 30, batches, BLEND);
    printf("blend switch:     %8.0f ns per batch\n", blend);
    Bench_Figure("device_draws.llvmpipe.blend_switch", blend, "ns");
    const double texture = RunFrames(dev, vb, tex, 30, batches, TEXTURE);
    printf("texture switch:   %8.0f ns per batch\n", texture);
    Bench_Figure("device_draws.llvmpipe.texture_switch", texture, "ns");
    const double both = RunFrames(dev, vb, tex, 30, batches, BLEND | TEXTURE);
    printf("both:             %8.0f ns per batch\n", both);
    Bench_Figure("device_draws.llvmpipe.both_switches", both, "ns");
    // Resources go before the device that made them, and SDL's video goes last because the device
    // was created on top of it.
    for (IDirect3DTexture9* t : tex) t->Release();
    vb->Release();
    dev->Release();
    d3d->Release();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}
