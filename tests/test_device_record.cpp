// The recording device: call log, draws with their vertices and state, kept
// state, pixel memory of textures and targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "System/D3D9/Record/RecordDevice.h"
#include "tests/RecordDeviceFixture.h"

namespace {

// The draws pass sizeof(Vertex) as the stride, and the expected log text spells it out as 24, so
// the size has to stay 24 bytes: three floats at 0, colour at 12, the texture pair at 16. The
// colour's offset 12 is also the one the draws are read back with.
struct Vertex {  // layout 0x142: position, diffuse, one texture pair
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// The helpers use EXPECT and ASSERT themselves. An ASSERT that fails inside Fill or ClearTo
// returns from that helper only, so the test goes on and may report more failures after the first
// one.
class DeviceRecord : public RecordDeviceFixture {
protected:
    DeviceRecord() : RecordDeviceFixture(32, 16, true) {}

    // Makes a texture of one level and hands its reference to the test, which has to release it. A
    // failed creation is reported without stopping, and the null pointer is then returned.
    IDirect3DTexture9* Texture(uint32_t w, uint32_t h, D3DFORMAT f = D3DFMT_A8R8G8B8, D3DPOOL pool = D3DPOOL_MANAGED,
                               uint32_t usage = 0) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, usage, f, pool, &t), D3D_OK);
        return t;
    }

    // Small render targets and their pixels, for the tests of clears and copies
    // that wait until something touches the pixels.
    static constexpr uint32_t W = 8, H = 4;
    // The surface is created lockable (the true argument) because Fill and several cases write to
    // it through LockRect. The caller owns the reference.
    IDirect3DSurface9* Target() {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(dev->CreateRenderTarget(W, H, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, true, &s), D3D_OK);
        return s;
    }
    // A null rectangle reads the whole surface. The last argument is the row length of the
    // destination counted in pixels, not in bytes, so W matches the tightly packed vector.
    std::vector<uint32_t> Pixels(IDirect3DSurface9* s) {
        std::vector<uint32_t> px(W * H);
        EXPECT_EQ(dev->GetPixels(s, nullptr, px.data(), W), D3D_OK);
        return px;
    }
    // Gives opaque pixels that differ from one another and between seeds, so a misplaced or
    // mixed-up copy shows. With seed 1, pixel 0 is 0xFF010101 and pixel 1 is 0xFF013B20. For the
    // seeds used here the sum stays below 0x01000000, so the alpha byte remains 0xFF.
    static std::vector<uint32_t> Pattern(uint32_t seed) {
        std::vector<uint32_t> px(W * H);
        for (uint32_t i = 0; i < W * H; ++i) px[i] = 0xFF000000u | (seed * 0x10101u + i * 0x3A1Fu);
        return px;
    }
    // Copies row by row because the surface's pitch is in bytes and need not equal W * 4. The lock
    // is a write to the pixels like any other, so it also replaces what an earlier clear or copy
    // would have left there.
    void Fill(IDirect3DSurface9* s, const std::vector<uint32_t>& px) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        for (uint32_t y = 0; y < H; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &px[y * W], W * 4);
        s->UnlockRect();
    }
    // Binding the surface as target 0 resets the viewport to the whole of it, which is why a null
    // rectangle clears every pixel here. The surface stays bound afterwards, so the tests bind the
    // back buffer again before they compare and release.
    void ClearTo(IDirect3DSurface9* s, const D3DRECT* rect, uint32_t colour) {
        ASSERT_EQ(dev->SetRenderTarget(0, s), D3D_OK);
        ASSERT_EQ(dev->Clear(rect ? 1 : 0, rect, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
    }
    // Works out in plain code what a clear should leave. The vector is taken by value, so the
    // caller's pattern is not changed. The right and bottom edges are exclusive: {1, 1, 5, 3} on
    // the 8-wide surface sets pixels 9 to 12 and 17 to 20.
    static std::vector<uint32_t> Cleared(std::vector<uint32_t> px, const D3DRECT& r, uint32_t colour) {
        for (int32_t y = r.y1; y < r.y2; ++y)
            for (int32_t x = r.x1; x < r.x2; ++x) px[size_t(y) * W + size_t(x)] = colour;
        return px;
    }
};

// Plays one small frame and compares the whole log text, so adding, removing or reordering a
// device call here means changing the expected string and the call index checked below it.
TEST_F(DeviceRecord, SmallSceneGivesTheExactCallsAndVertexCopies) {
    IDirect3DTexture9* tex = Texture(4, 4);
    // Drops the creation of the texture from the log, so that BeginScene is call 0. The texture
    // keeps its number, and the log still names it tex1.
    rec->ClearLog();
    // Two triangles as a plain list, six vertices of 24 bytes. Vertex 1 has x = 4 and vertex 2 the
    // half-transparent red, and these are the values read back singly below.
    Vertex quad[6] = {{0, 0, 0, 0xFFFFFFFF, 0, 0},   {4, 0, 0, 0xFFFFFFFF, 1, 0}, {4, 4, 0, 0x80FF0000, 1, 1},
                      {4, 4, 0, 0x80FF0000, 1, 1},   {0, 4, 0, 0xFFFFFFFF, 0, 1}, {0, 0, 0, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);  // repeated: the layer records what it is told
    dev->SetRenderState(D3DRS_FOGSTART, 0x40000000);  // 2.0f
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetTexture(0, tex);
    dev->SetFVF(0x142);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(Vertex)), D3D_OK);
    // Unbinding the texture after the draw makes the current state differ from the state at the
    // draw, which the checks on both further down depend on.
    dev->SetTexture(0, nullptr);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    ASSERT_EQ(dev->Present(), D3D_OK);
    EXPECT_EQ(rec->CallText(),
              "BeginScene()\n"
              "Clear(0, null, 0x3, 0xff000000, 1, 0)\n"
              "SetRenderState(ALPHABLENDENABLE, 1)\n"
              "SetRenderState(SRCBLEND, 5)\n"
              "SetRenderState(ALPHABLENDENABLE, 1)\n"
              "SetRenderState(FOGSTART, 2)\n"
              "SetSamplerState(0, MAGFILTER, 2)\n"
              "SetTexture(0, tex1)\n"
              "SetFVF(0x142)\n"
              "DrawPrimitiveUP(TRIANGLELIST, 2, stride 24) draw 0\n"
              "SetTexture(0, null)\n"
              "EndScene()\n"
              "Present()\n");
    ASSERT_EQ(rec->Draws().size(), 1u);
    const RecordDraw& d = rec->Draws()[0];
    // The index of the draw's own line in the log, counted from 0: BeginScene is 0, Clear 1, four
    // render states 2 to 5, the sampler state 6, SetTexture 7, SetFVF 8 and the draw 9.
    EXPECT_EQ(d.call, 9u);
    EXPECT_EQ(d.vertexCount, 6u);
    EXPECT_EQ(d.stride, 24u);
    EXPECT_TRUE(d.fromMemory);
    // ASSERT rather than EXPECT, because the memcmp after it reads this many bytes from the copy.
    ASSERT_EQ(d.vertices.size(), sizeof quad);
    EXPECT_EQ(0, memcmp(d.vertices.data(), quad, sizeof quad));
    // Float and Word take a vertex number and a byte offset within that vertex: (1, 0) is the x of
    // the second vertex, (2, 12) the colour of the third.
    EXPECT_EQ(d.Float(1, 0), 4.0f);
    EXPECT_EQ(d.Word(2, 12), 0x80FF0000u);
    // The state the draw saw, not the state after it.
    EXPECT_EQ(d.state.textures[0], tex);
    EXPECT_EQ(rec->State().textures[0], nullptr);
    EXPECT_EQ(d.state.renderStates[D3DRS_SRCBLEND], uint32_t(D3DBLEND_SRCALPHA));
    EXPECT_EQ(d.state.textureStates->samplerStates[0][D3DSAMP_MAGFILTER], uint32_t(D3DTEXF_LINEAR));
    EXPECT_EQ(d.state.fvf, 0x142u);
    EXPECT_EQ(rec->PresentCount(), 1u);
    // A memory draw leaves stream 0 unbound.
    EXPECT_EQ(rec->State().streams[0].buffer, nullptr);
    tex->Release();
}

// Checks the values a new device starts with, then that set values are kept, then that calls with
// an index out of range are refused without being lost from the log.
TEST_F(DeviceRecord, DefaultsAndKeptStates) {
    EXPECT_EQ(rec->Behaviour(), uint32_t(D3DCREATE_HARDWARE_VERTEXPROCESSING));
    // Float states are held as their bit pattern, so the expected FOGEND of 0x3F800000 is 1.0f.
    struct {
        D3DRENDERSTATETYPE state;
        uint32_t value;
    } defaults[] = {{D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_CULLMODE, D3DCULL_CCW},
                    {D3DRS_LIGHTING, 1},                 {D3DRS_SRCBLEND, D3DBLEND_ONE},
                    {D3DRS_DESTBLEND, D3DBLEND_ZERO},    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                    {D3DRS_COLORWRITEENABLE, 0xF},       {D3DRS_FOGEND, 0x3F800000},
                    {D3DRS_STENCILMASK, 0xFFFFFFFF},     {D3DRS_ALPHABLENDENABLE, 0}};
    for (auto& d : defaults) {
        // A value that is none of the defaults, so a getter that returned D3D_OK without writing
        // its result would be caught.
        uint32_t v = 12345;
        EXPECT_EQ(dev->GetRenderState(d.state, &v), D3D_OK);
        EXPECT_EQ(v, d.value) << d.state;
    }
    uint32_t v;
    dev->GetSamplerState(3, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, uint32_t(D3DTADDRESS_WRAP));
    // Only stage 0 starts active: its colour operation is MODULATE while stage 1 starts at
    // DISABLE.
    dev->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, uint32_t(D3DTOP_MODULATE));
    dev->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, uint32_t(D3DTOP_DISABLE));

    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    D3DMATRIX m = D3DMatrixIdentity();
    // Element [3][0] is the x translation. A value outside the diagonal also shows that the matrix
    // comes back with rows and columns in their places.
    m.m[3][0] = 5;
    dev->SetTransform(D3DTS_VIEW, &m);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 0, 0, 1};
    light.Direction = {0, 0, 1};
    // Set and enabled at index 2 rather than 0, so that a device ignoring the index would fail the
    // checks on lights[2] and lightEnabled[2].
    dev->SetLight(2, &light);
    dev->LightEnable(2, true);
    dev->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, uint32_t(D3DCULL_NONE));
    D3DMATRIX back;
    dev->GetTransform(D3DTS_VIEW, &back);
    EXPECT_EQ(back.m[3][0], 5.0f);
    EXPECT_TRUE(rec->State().lighting->lightEnabled[2]);
    EXPECT_EQ(rec->State().lighting->lights[2].Diffuse.r, 1.0f);

    // Refused calls change nothing and are logged with their result.
    rec->ClearLog();
    // These calls sit just outside what is accepted: D3DRS_COUNT is one past the last render
    // state, sampler 16 is past 0 to 15, light 8 past 0 to 7, and 7 is no transform. The log
    // writes the unknown state and transform as bare numbers, since they have no name.
    EXPECT_EQ(dev->SetRenderState(D3DRENDERSTATETYPE(D3DRS_COUNT), 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetSamplerState(16, D3DSAMP_MINFILTER, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->LightEnable(8, true), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetTransform(D3DTRANSFORMSTATETYPE(7), &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(rec->CallText(),
              "SetRenderState(210, 1) = INVALIDCALL\n"
              "SetSamplerState(16, MINFILTER, 2) = INVALIDCALL\n"
              "LightEnable(8, 1) = INVALIDCALL\n"
              "SetTransform(7, [1 0 0 0; 0 1 0 0; 0 0 1 0; 5 0 0 1]) = INVALIDCALL\n");
}

// Follows a draw from a buffer through a stream offset and a start vertex, and tests the
// conditions that make a draw invalid: a locked buffer, vertices beyond the end, and no open
// scene.
TEST_F(DeviceRecord, DrawsFromVertexBuffersAndDeclarations) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(10 * 24, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    void* p = nullptr;
    // A size of 0 locks the whole buffer, here ten vertices of 24 bytes.
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 0xCD);  // discarded contents are not kept
    // Six floats make one 24-byte vertex, so i * 6 is the x of vertex i. Each x holds its own
    // vertex number, which lets the checks tell which vertices were copied.
    for (int i = 0; i < 10; ++i) static_cast<float*>(p)[i * 6] = float(i);
    D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                    D3DDECL_END};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
    // Room for the three elements and the end marker. GetDeclaration counts the marker, giving 4,
    // while the layout kept with a draw leaves it out and has 3.
    D3DVERTEXELEMENT9 got[4];
    uint32_t count = 0;
    decl->GetDeclaration(got, &count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(got[3].Stream, 0xFF);
    dev->SetVertexDeclaration(decl);
    // The offset of 24 bytes skips one whole vertex, so vertex n of a draw is vertex n + 1 of the
    // buffer.
    dev->SetStreamSource(0, vb, 24, 24);
    dev->BeginScene();
    // Drawing while the buffer is locked, or outside a scene, is refused.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);
    vb->Unlock();
    // A strip of two triangles takes four vertices. Starting at 1 behind the one-vertex offset,
    // they are buffer vertices 2 to 5.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3D_OK);
    // Three lines need six vertices. From start 4 plus the offset of one they would be buffer
    // vertices 5 to 10, and the last one in the buffer is 9.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_LINELIST, 4, 3), D3DERR_INVALIDCALL);  // runs past the end
    dev->EndScene();
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    // The three refused draws leave no entry in the list of draws, so only the strip is found.
    ASSERT_EQ(rec->Draws().size(), 1u);
    const RecordDraw& d = rec->Draws()[0];
    EXPECT_EQ(d.vertexCount, 4u);
    // The start is kept as passed to the draw; the stream offset is not added to it.
    EXPECT_EQ(d.startVertex, 1u);
    // Offset 24 plus start 1: the first vertex copied is the buffer's vertex 2.
    EXPECT_EQ(d.Float(0, 0), 2.0f);
    EXPECT_EQ(d.Float(3, 0), 5.0f);
    ASSERT_EQ(d.layout.size(), 3u);
    EXPECT_EQ(d.layout[1].Usage, D3DDECLUSAGE_COLOR);
    EXPECT_EQ(d.state.declaration, decl);
    EXPECT_EQ(d.state.fvf, 0u);
    // FVF and declaration replace each other: with the declaration set the draw saw an fvf of 0,
    // and setting an FVF now drops the declaration from the state.
    dev->SetFVF(0x42);
    EXPECT_EQ(rec->State().declaration, nullptr);
    decl->Release();
    vb->Release();
}

// A draw keeps the vertices it was drawn with whatever its buffer does next:
// written again under each kind of lock, or released, before the draws are read.
TEST_F(DeviceRecord, DrawnVerticesStayAsDrawnWhateverTheBufferDoesNext) {
    // What happens to the buffer between the draw and the reading of it. A failure prints the
    // value as a number in this order, 0 for kOverwrite up to 4 for kNothing.
    enum Next { kOverwrite, kDiscard, kAppend, kRelease, kNothing };
    for (Next next : {kOverwrite, kDiscard, kAppend, kRelease, kNothing}) {
        rec->ClearLog();
        IDirect3DVertexBuffer9* vb = nullptr;
        ASSERT_EQ(dev->CreateVertexBuffer(8 * 24, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb),
                  D3D_OK);
        float* p = nullptr;
        // Writes only the first four of eight vertices, leaving the upper half free for the append
        // case.
        ASSERT_EQ(vb->Lock(0, 4 * 24, reinterpret_cast<void**>(&p), D3DLOCK_DISCARD), D3D_OK);
        for (int i = 0; i < 4; ++i) p[i * 6] = float(10 + i);
        vb->Unlock();
        dev->SetFVF(0x142);
        dev->SetStreamSource(0, vb, 0, 24);
        dev->BeginScene();
        ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        dev->EndScene();
        if (next == kOverwrite || next == kDiscard || next == kAppend) {
            // Appending writes at byte 96, behind the drawn vertices, with D3DLOCK_NOOVERWRITE.
            // The other two cases write over the very bytes the draw used, one with a discard and
            // one with a plain lock.
            const uint32_t offset = next == kAppend ? 4 * 24 : 0;
            const uint32_t flags = next == kDiscard ? D3DLOCK_DISCARD : next == kAppend ? D3DLOCK_NOOVERWRITE : 0;
            ASSERT_EQ(vb->Lock(offset, 4 * 24, reinterpret_cast<void**>(&p), flags), D3D_OK);
            // The drawn vertices hold 10 to 13, so a -1 found in the first draw would mean that it
            // followed the buffer rather than keeping its own vertices.
            for (int i = 0; i < 4; ++i) p[i * 6] = -1.0f;
            vb->Unlock();
        }
        if (next == kAppend) {
            // A second draw from the appended vertices sees them.
            dev->SetStreamSource(0, vb, 4 * 24, 24);
            dev->BeginScene();
            ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
            dev->EndScene();
        }
        // The device's binding is dropped first, so that in the kRelease case the test's reference
        // is not outlived by the stream's.
        dev->SetStreamSource(0, nullptr, 0, 0);
        if (next == kRelease) vb->Release();
        // The draws are looked at only here, after the buffer was rewritten or released. Reading
        // them earlier would leave untested the case where the vertices are fetched late.
        ASSERT_EQ(rec->Draws().size(), next == kAppend ? 2u : 1u) << next;
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rec->Draws()[0].Float(i, 0), float(10 + i)) << next << " " << i;
        if (next == kAppend) {
            for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rec->Draws()[1].Float(i, 0), -1.0f) << i;
        }
        if (next != kRelease) vb->Release();
    }
}

// A buffer discarded again and again in a frame, its draws read at any
// point, the log cleared or the buffer released between frames: every draw
// keeps the vertices it was drawn with, and each discard starts from filled
// memory.
TEST_F(DeviceRecord, DiscardedBuffersLeaveEachDrawItsVertices) {
    // What is done after each frame: nothing, reading the draws, clearing the log, or replacing
    // the buffer and then reading.
    enum Between { kNothing, kRead, kClear, kRelease };
    IDirect3DVertexBuffer9* vb = nullptr;
    // Writes the new buffer into the shared vb, so the old one has to be released before this is
    // called again.
    auto make = [&] {
        ASSERT_EQ(dev->CreateVertexBuffer(8 * 24, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb),
                  D3D_OK);
    };
    make();
    dev->SetFVF(0x142);
    rec->ClearLog();
    std::vector<float> drawn;  // the first vertex's x of every draw kept
    // The order mixes reads, clears and a release so that draws of several frames pile up before
    // some checks. A frame adds six draws: the first read finds 12, the one after the release 6,
    // and the second read 18.
    const Between between[] = {kNothing, kRead, kNothing, kClear, kRelease, kNothing, kRead, kClear, kNothing};
    // Counts discards over the whole test and is not reset by a cleared log, so that vertices left
    // from any earlier discard carry a different number.
    int serial = 0;
    for (Between next : between) {
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        for (int discard = 0; discard < 3; ++discard) {
            float* p = nullptr;
            ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&p), D3DLOCK_DISCARD), D3D_OK);
            // The last byte of the buffer belongs to the eighth vertex's texture pair, which the
            // test does not write. Finding 0xCD there at every discard shows that the fill reaches
            // the end of the memory and is made anew each time.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(p)[8 * 24 - 1], 0xCD);
            for (int half = 0; half < 2; ++half)
                for (int i = 0; i < 4; ++i) p[(half * 4 + i) * 6] = float(100 * serial + 10 * half + i);
            vb->Unlock();
            // Two draws share one discard, the second through a stream offset of 96 bytes with
            // start vertex 0. With serial 4 the second draw's x values are 410 to 413, and 410 is
            // what goes into drawn.
            for (int half = 0; half < 2; ++half) {
                dev->SetStreamSource(0, vb, uint32_t(half) * 4 * 24, 24);
                ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
                drawn.push_back(float(100 * serial + 10 * half));
            }
            ++serial;
        }
        ASSERT_EQ(dev->EndScene(), D3D_OK);
        // Unbinds the buffer so that the release below does not leave it held by stream 0.
        dev->SetStreamSource(0, nullptr, 0, 0);
        if (next == kRead || next == kRelease) {
            // The buffer is replaced before the draws are read, so their vertices have to survive
            // the end of the buffer they came from.
            if (next == kRelease) {
                vb->Release();
                make();
            }
            ASSERT_EQ(rec->Draws().size(), drawn.size());
            for (size_t d = 0; d < drawn.size(); ++d)
                for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(rec->Draws()[d].Float(i, 0), drawn[d] + float(i)) << d;
        } else if (next == kClear) {
            // The log and the list of expected values are emptied together; the size check of the
            // next read compares the two.
            rec->ClearLog();
            drawn.clear();
        }
    }
    // The closing check also runs after the buffer is gone. Only the frame after the last clear is
    // left by then, with its six draws.
    vb->Release();
    ASSERT_EQ(rec->Draws().size(), drawn.size());
    for (size_t d = 0; d < drawn.size(); ++d)
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rec->Draws()[d].Float(i, 0), drawn[d] + float(i)) << d;
}

// A run that keeps only its last frame keeps that frame's vertices right
// while the buffer is discarded and written afresh each frame.
TEST_F(DeviceRecord, LastFrameOnlyKeepsTheLastFramesVertices) {
    rec->KeepLastFrameOnly(true);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(8 * 24, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    dev->SetFVF(0x142);
    // Bound once before the loop: the binding has to stay good across the discards and the
    // presents of all four frames.
    dev->SetStreamSource(0, vb, 0, 24);
    for (int frame = 0; frame < 4; ++frame) {
        float* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&p), D3DLOCK_DISCARD), D3D_OK);
        // The value tells the frame and the vertex apart, so 306 is vertex 6 of frame 3.
        for (int i = 0; i < 8; ++i) p[i * 6] = float(100 * frame + i);
        vb->Unlock();
        dev->BeginScene();
        ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
        dev->EndScene();
        // Present ends the frame and is the point at which the draws of the frame before are let
        // go.
        ASSERT_EQ(dev->Present(), D3D_OK);
    }
    dev->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    const RecordDraws& draws = rec->Draws();
    ASSERT_EQ(draws.size(), 2u);
    // Only frame 3 is left, with its two draws of four vertices from starts 0 and 4. Draw 1,
    // vertex 2 is expected to be 300 + 4 + 2 = 306.
    for (uint32_t d = 0; d < 2; ++d)
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(draws[d].Float(i, 0), float(300 + 4 * d + i)) << d << " " << i;
    rec->KeepLastFrameOnly(false);
}

// The draws read once and held keep giving the right vertices for the draws
// made after.
TEST_F(DeviceRecord, DrawsHeldSeeTheVerticesOfLaterDraws) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(4 * 24, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    // Taken while there are no draws yet and not fetched again. The checks below use this same
    // reference, so it has to show the later draw and its vertices without another call to
    // Draws().
    const RecordDraws& draws = rec->Draws();
    float* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&p), D3DLOCK_DISCARD), D3D_OK);
    for (int i = 0; i < 4; ++i) p[i * 6] = float(7 + i);
    vb->Unlock();
    dev->SetFVF(0x142);
    dev->SetStreamSource(0, vb, 0, 24);
    dev->BeginScene();
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    dev->EndScene();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Float(3, 0), 10.0f);
    dev->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

// Follows one byte, the last of the 64, through three discards with the fill switched on, off and
// on again.
TEST_F(DeviceRecord, DiscardFillCanBeTurnedOff) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &vb), D3D_OK);
    void* p = nullptr;
    // In round 1 the fill is off and the 0x11 written in round 0 is still there; in round 2 the
    // fill covers the 0x11 of round 1.
    const uint8_t expected[] = {0xCD, 0x11, 0xCD};  // fill on, off, on again
    for (int round = 0; round < 3; ++round) {
        rec->FillDiscardedBuffers(round != 1);
        ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
        EXPECT_EQ(static_cast<uint8_t*>(p)[63], expected[round]) << round;
        static_cast<uint8_t*>(p)[63] = 0x11;
        vb->Unlock();
    }
    // Without discard nothing is filled either way.
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0x11);
    vb->Unlock();
    vb->Release();
}

// Covers partial locks, a 16-bit format, and the way pixels travel from a system-memory texture to
// a default-pool one.
TEST_F(DeviceRecord, TexturePixelsRoundTripThroughLocks) {
    IDirect3DTexture9* tex = Texture(8, 4);
    D3DLOCKED_RECT lr;
    // Left 2, top 1, right 4, bottom 3: two columns and two rows, with pBits pointing at the pixel
    // x = 2, y = 1.
    RECT r{2, 1, 4, 3};
    ASSERT_EQ(tex->LockRect(0, &lr, &r, 0), D3D_OK);
    // The pitch is that of the whole level, 8 pixels of 4 bytes, even though only two columns are
    // locked.
    EXPECT_EQ(lr.Pitch, 32);
    EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    uint32_t* row = static_cast<uint32_t*>(lr.pBits);
    row[0] = 0x11223344, row[1] = 0x55667788;
    // The step to the next row is in bytes, hence the cast. Row[1] is then x = 3, y = 2, found
    // again below at index 2 * 8 + 3.
    row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + lr.Pitch);
    row[1] = 0xCAFEBABE;
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    // A second unlock has no lock to end and is refused.
    EXPECT_EQ(tex->UnlockRect(0), D3DERR_INVALIDCALL);
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint32_t* all = static_cast<const uint32_t*>(lr.pBits);
    EXPECT_EQ(all[1 * 8 + 2], 0x11223344u);
    EXPECT_EQ(all[1 * 8 + 3], 0x55667788u);
    EXPECT_EQ(all[2 * 8 + 3], 0xCAFEBABEu);
    EXPECT_EQ(all[0], 0u);
    tex->UnlockRect(0);

    // A4R4G4B4 keeps its 16-bit order and reads back widened.
    IDirect3DTexture9* small = Texture(2, 1, D3DFMT_A4R4G4B4);
    ASSERT_EQ(small->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 4);
    // The four nibbles are A = F, R = 8, G = 0, B = F. Each is widened by repeating it, so 8
    // becomes 0x88 and the pixel reads back as 0xFF8800FF.
    static_cast<uint16_t*>(lr.pBits)[0] = 0xF80F;
    small->UnlockRect(0);
    IDirect3DSurface9* s = nullptr;
    small->GetSurfaceLevel(0, &s);
    uint32_t px[2] = {7, 7};
    ASSERT_EQ(dev->GetPixels(s, nullptr, px, 2), D3D_OK);
    EXPECT_EQ(px[0], 0xFF8800FFu);
    s->Release();
    small->Release();

    // A default-pool texture cannot be locked; it is filled through a
    // system-memory copy, and only what was marked dirty travels.
    IDirect3DTexture9* gpu = Texture(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* sys = Texture(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(gpu->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(sys->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Pixel i holds i below an opaque alpha, so the last one is 0xFF00001F. This plain write lock
    // also marks the texture dirty, which the first UpdateTexture relies on.
    for (int i = 0; i < 32; ++i) static_cast<uint32_t*>(lr.pBits)[i] = 0xFF000000u + uint32_t(i);
    sys->UnlockRect(0);
    ASSERT_EQ(dev->UpdateTexture(sys, gpu), D3D_OK);
    // With D3DLOCK_NO_DIRTY_UPDATE the write changes the system copy but marks nothing, so the
    // next update leaves the old pixel 0 in the other texture.
    ASSERT_EQ(sys->LockRect(0, &lr, nullptr, D3DLOCK_NO_DIRTY_UPDATE), D3D_OK);
    static_cast<uint32_t*>(lr.pBits)[0] = 0xDEADBEEF;
    sys->UnlockRect(0);
    ASSERT_EQ(dev->UpdateTexture(sys, gpu), D3D_OK);  // nothing dirty: nothing copied
    gpu->GetSurfaceLevel(0, &s);
    uint32_t out[32];
    ASSERT_EQ(dev->GetPixels(s, nullptr, out, 8), D3D_OK);
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[31], 0xFF00001Fu);
    // A null rectangle marks the whole texture dirty. The pixel written earlier without a mark now
    // travels with the next update.
    sys->AddDirtyRect(nullptr);
    ASSERT_EQ(dev->UpdateTexture(sys, gpu), D3D_OK);
    dev->GetPixels(s, nullptr, out, 8);
    EXPECT_EQ(out[0], 0xDEADBEEFu);
    // The direction is fixed: the source has to be the system-memory texture and the destination
    // the default-pool one.
    EXPECT_EQ(dev->UpdateTexture(gpu, sys), D3DERR_INVALIDCALL);
    s->Release();
    gpu->Release();
    sys->Release();
    tex->Release();
}

// Takes a 10 by 6 texture target through binding, viewport, clear, read-back and a scaled copy,
// with the refusals that belong to each.
TEST_F(DeviceRecord, TargetsViewportAndClears) {
    IDirect3DTexture9* rtTex = Texture(10, 6, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    IDirect3DSurface9* rt = nullptr;
    rtTex->GetSurfaceLevel(0, &rt);
    // This viewport fits the target bound at the start. On the 10 by 6 one it would reach x = 12
    // and y = 10, so the same values are refused further down.
    D3DVIEWPORT9 vp{4, 2, 8, 8, 0, 1};
    EXPECT_EQ(dev->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, rt), D3D_OK);
    D3DVIEWPORT9 now;
    dev->GetViewport(&now);
    EXPECT_EQ(now.X, 0u);
    EXPECT_EQ(now.Width, 10u);  // target 0 resets the viewport to the whole target
    EXPECT_EQ(now.Height, 6u);
    vp = {4, 2, 8, 8, 0, 1};
    EXPECT_EQ(dev->SetViewport(&vp), D3DERR_INVALIDCALL);  // larger than the target
    vp = {2, 1, 3, 2, 0, 1};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    // Without rectangles the clear is limited by the viewport, here columns 2 to 4 and rows 1 and
    // 2. The other pixels keep the 0 they were created with.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    std::vector<uint32_t> px(60);
    ASSERT_EQ(dev->GetPixels(rt, nullptr, px.data(), 10), D3D_OK);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(px[y * 10 + x], inside ? 0xFF00FF00u : 0u) << x << "," << y;
        }
    // Read-back of a region partly outside leaves the outside untouched.
    std::vector<uint32_t> part(16, 0x12345678);
    // Four by four pixels starting two left of and two above the target. Target pixel (0, 0) lands
    // at row 2, column 2 of the buffer, and entry 0 lies outside and keeps its filler.
    RECT r{-2, -2, 2, 2};
    ASSERT_EQ(dev->GetPixels(rt, &r, part.data(), 4), D3D_OK);
    EXPECT_EQ(part[0], 0x12345678u);
    EXPECT_EQ(part[2 * 4 + 2], 0u);
    // Texture surfaces cannot be drawn into unless made as targets.
    IDirect3DTexture9* plain = Texture(4, 4);
    IDirect3DSurface9* ps = nullptr;
    plain->GetSurfaceLevel(0, &ps);
    EXPECT_EQ(dev->SetRenderTarget(1, ps), D3DERR_INVALIDCALL);
    // Index 4 is past the four targets, 0 to 3. Target 0 also cannot be unbound with null, as the
    // next call shows.
    EXPECT_EQ(dev->SetRenderTarget(4, rt), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    // A marker that is not null and is not dereferenced. It shows that a failed GetRenderTarget
    // writes null to the result rather than leaving it alone.
    IDirect3DSurface9* missing = reinterpret_cast<IDirect3DSurface9*>(0x1);
    EXPECT_EQ(dev->GetRenderTarget(1, &missing), D3DERR_NOTFOUND);
    EXPECT_EQ(missing, nullptr);
    // Copies between targets: same size exact, doubled by points.
    IDirect3DSurface9* big = nullptr;
    // Twice the size both ways, so source pixel (2, 1), the first green one, covers x 4 and 5, y 2
    // and 3. Column 3 still comes from source column 1, which was not cleared.
    ASSERT_EQ(dev->CreateRenderTarget(20, 12, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, true, &big), D3D_OK);
    ASSERT_EQ(dev->StretchRect(rt, nullptr, big, nullptr, D3DTEXF_POINT), D3D_OK);
    std::vector<uint32_t> bp(240);
    dev->GetPixels(big, nullptr, bp.data(), 20);
    EXPECT_EQ(bp[2 * 20 + 4], 0xFF00FF00u);
    EXPECT_EQ(bp[2 * 20 + 3], 0u);
    EXPECT_EQ(dev->StretchRect(rt, nullptr, ps, nullptr, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
    big->Release();
    ps->Release();
    plain->Release();
    // The back buffer becomes target 0 again, so that the device no longer has rt bound when it is
    // released.
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    dev->SetRenderTarget(0, bb);
    bb->Release();
    rt->Release();
    rtTex->Release();
}

// A whole copy between targets of one shape may be made late, when either is
// next touched: whatever touches them, each shows what it would have had the
// copy been made at once.
// A clear of every pixel is made when the pixels are next touched: whatever
// touches them first (a read, a lock, a part clear, a whole copy in either
// direction, a release) sees the cleared pixels, and a copy taken before the
// clear keeps the old ones.
// Numbers in the log read as printf writes them: negative and extreme ones too.
TEST_F(DeviceRecord, LogLinesWriteNumbersAsPrintfWould) {
    rec->ClearLog();
    // Negative edges, and the smallest and largest 32-bit values, which a hand-written conversion
    // can get wrong: the negation of INT32_MIN does not fit in an int32_t.
    const D3DRECT rects[2] = {{-5, -1, 2, 3}, {INT32_MIN, 0, INT32_MAX, 1}};
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    ASSERT_EQ(dev->Clear(2, rects, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->SetFVF(0xFFFFFFFFu), D3D_OK);
    // The largest unsigned value has to come out as 4294967295 and not as -1. The null buffer lets
    // an offset this large be accepted.
    ASSERT_EQ(dev->SetStreamSource(3, nullptr, 4294967295u, 0), D3D_OK);
    EXPECT_EQ(rec->CallText(),
              "BeginScene()\n"
              "Clear(2, rects, 0x1, 0xff00ff00, 1, 0) {-5,-1,2,3} {-2147483648,0,2147483647,1}\n"
              "SetFVF(0xffffffff)\n"
              "SetStreamSource(3, null, 4294967295, 0)\n");
    dev->EndScene();
}

// Floats as "%g" writes them, whichever way the device writes them, and the
// text of a list the device has written before still that list's own.
TEST_F(DeviceRecord, LogLinesWriteFloatsAsPrintfWould) {
    // The reference text comes from snprintf itself, so the expected strings follow the C library
    // rather than being typed by hand.
    auto g = [](float f) {
        char text[64];
        snprintf(text, sizeof text, "%g", double(f));
        return std::string(text);
    };
    // Chosen around the turns of "%g": 999999 is written in full while 1000000 becomes 1e+06, -0
    // keeps its sign, 123456.7 is cut to six digits, 1e-40 is a denormal, and the infinities have
    // a text of their own.
    const float values[] = {0.0f,        -0.0f,      1.0f,         -1.0f,      16000.0f,    -320.0f,
                            999999.0f,   -999999.0f, 1000000.0f,   1234567.0f, 0.5f,        -0.0015625f,
                            3.1251e-05f, 1e-5f,      123456.7f,    0.1f,       16777217.0f, 3.4e38f,
                            1e-40f,      INFINITY,   -INFINITY,    2.5e-3f,    65535.5f,    100.0f};
    rec->ClearLog();
    std::string expected;
    for (float v : values) {
        // SetRenderState takes a float as its raw bits. They are copied with memcpy, since a
        // conversion to uint32_t would change the value.
        dev->SetRenderState(D3DRS_FOGSTART, [&] {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            return bits;
        }());
        expected += "SetRenderState(FOGSTART, " + g(v) + ")\n";
    }
    D3DVIEWPORT9 vp{1, 2, 8, 4, 0.25f, 0.75f};
    ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
    expected += "SetViewport(1, 2, 8, 4, 0.25, 0.75)\n";
    EXPECT_EQ(rec->CallText(), expected);

    // More matrices than the device keeps the text of, each twice, and pairs
    // that differ only in the sign of a zero.
    auto matrix = [](size_t k) {
        // Each k gives a different matrix. For k = 5, [3][0] is 0.625, [3][1] is -0 and [2][2] is
        // 0.125. The two zeros compare equal as floats but are written "0" and "-0", so the sign
        // has to reach the text.
        D3DMATRIX m = D3DMatrixIdentity();
        m.m[3][0] = float(k) * 0.125f;
        m.m[3][1] = (k % 2) ? -0.0f : 0.0f;
        m.m[2][2] = 1.0f / float(k + 3);
        return m;
    };
    auto text = [&](const D3DMATRIX& m) {
        std::string t = "SetTransform(WORLD, [";
        // Nothing stands before the first element, "; " before elements 4, 8 and 12 where a row
        // starts, and a space before the rest.
        for (int i = 0; i < 16; ++i) t += (i == 0 ? "" : i % 4 ? " " : "; ") + g(m.m[i / 4][i % 4]);
        return t + "])\n";
    };
    rec->ClearLog();
    expected.clear();
    // Each matrix is set twice in a row and comes back in the second round after 19 others, so
    // both a text just written and one written long before have to be right.
    for (int round = 0; round < 2; ++round)
        for (size_t k = 0; k < 20; ++k) {
            const D3DMATRIX m = matrix(k);
            ASSERT_EQ(dev->SetTransform(D3DTS_WORLD, &m), D3D_OK);
            ASSERT_EQ(dev->SetTransform(D3DTS_WORLD, &m), D3D_OK);
            expected += text(m) + text(m);
        }
    EXPECT_EQ(rec->CallText(), expected);

    // Results without a name are written in hexadecimal.
    rec->ClearLog();
    // An HRESULT the log has no name for, forced onto the next SetFVF, is the way to see the
    // hexadecimal form.
    rec->FailNext("SetFVF", HRESULT(0x80001234u));
    EXPECT_EQ(dev->SetFVF(0x142), HRESULT(0x80001234u));
    EXPECT_EQ(rec->CallText(), "SetFVF(0x142) = 0x80001234\n");
}

// The parts of the state draws share: each draw keeps what it was drawn with
// whatever is set after it, and a copy of the draws keeps theirs too.
TEST_F(DeviceRecord, DrawsKeepTheSharedStateTheyWereDrawnWith) {
    // One row for each piece of state: set changes it through the device, read fetches it from a
    // recorded state. Naming the rows lets a single loop compare a changed piece with all the
    // untouched ones.
    struct Case {
        const char* name;
        std::function<void(IDirect3DDevice9*, int)> set;
        std::function<float(const RecordState&)> read;
        bool onOff = false;  // holds whether the value set was even
    };
    auto light = [](int v) {
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_POINT;
        l.Diffuse = {float(v), 0, 0, 1};
        l.Range = 10;
        return l;
    };
    const Case cases[] = {
        {"world", [](IDirect3DDevice9* d, int v) {
             D3DMATRIX m = D3DMatrixIdentity();
             m.m[3][0] = float(v);
             d->SetTransform(D3DTS_WORLD, &m);
         }, [](const RecordState& s) { return s.transforms->world.m[3][0]; }},
        {"texture transform", [](IDirect3DDevice9* d, int v) {
             D3DMATRIX m = D3DMatrixIdentity();
             m.m[1][1] = float(v);
             // Stage 2 rather than 0, so that the offset from D3DTS_TEXTURE0 is tested along with
             // the value.
             d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + 2), &m);
         }, [](const RecordState& s) { return s.transforms->textureTransforms[2].m[1][1]; }},
        {"sampler", [](IDirect3DDevice9* d, int v) { d->SetSamplerState(5, D3DSAMP_MAXANISOTROPY, uint32_t(v)); },
         [](const RecordState& s) { return float(s.textureStates->samplerStates[5][D3DSAMP_MAXANISOTROPY]); }},
        {"stage", [](IDirect3DDevice9* d, int v) { d->SetTextureStageState(1, D3DTSS_COLORARG1, uint32_t(v)); },
         [](const RecordState& s) { return float(s.textureStates->stageStates[1][D3DTSS_COLORARG1]); }},
        {"light", [&](IDirect3DDevice9* d, int v) {
             const D3DLIGHT9 l = light(v);
             d->SetLight(3, &l);
         }, [](const RecordState& s) { return s.lighting->lights[3].Diffuse.r; }},
        {"light enabled", [](IDirect3DDevice9* d, int v) { d->LightEnable(6, v % 2 == 0); },
         [](const RecordState& s) { return s.lighting->lightEnabled[6] ? 1.0f : 0.0f; }, true},
        {"material", [](IDirect3DDevice9* d, int v) {
             D3DMATERIAL9 m{};
             m.Power = float(v);
             d->SetMaterial(&m);
         }, [](const RecordState& s) { return s.lighting->material.Power; }},
        {"vertex float", [](IDirect3DDevice9* d, int v) {
             // Two registers from 254 on. Element 5 is the second component of register 255, which
             // checks that a call covering several registers reaches the last one.
             const float r[8] = {0, 0, 0, 0, 0, float(v), 0, 0};
             d->SetVertexShaderConstantF(254, r, 2);
         }, [](const RecordState& s) { return s.vertexConstants->vsFloat[255][1]; }},
        {"vertex int", [](IDirect3DDevice9* d, int v) {
             const int32_t r[4] = {v, 0, 0, 0};
             d->SetVertexShaderConstantI(15, r, 1);
         }, [](const RecordState& s) { return float(s.vertexConstants->vsInt[15][0]); }},
        {"vertex bool", [](IDirect3DDevice9* d, int v) {
             const int32_t b = v % 2 == 0;
             d->SetVertexShaderConstantB(9, &b, 1);
         }, [](const RecordState& s) { return float(s.vertexConstants->vsBool[9]); }, true},
        {"pixel float", [](IDirect3DDevice9* d, int v) {
             const float r[4] = {0, 0, 0, float(v)};
             d->SetPixelShaderConstantF(0, r, 1);
         }, [](const RecordState& s) { return s.pixelConstants->psFloat[0][3]; }},
        {"pixel int", [](IDirect3DDevice9* d, int v) {
             const int32_t r[4] = {0, v, 0, 0};
             d->SetPixelShaderConstantI(2, r, 1);
         }, [](const RecordState& s) { return float(s.pixelConstants->psInt[2][1]); }},
        {"pixel bool", [](IDirect3DDevice9* d, int v) {
             const int32_t b = v % 2 == 0;
             d->SetPixelShaderConstantB(15, &b, 1);
         }, [](const RecordState& s) { return float(s.pixelConstants->psBool[15]); }, true},
    };
    Vertex tri[3] = {{0, 0, 0, 0xFFFFFFFF, 0, 0}, {4, 0, 0, 0xFFFFFFFF, 1, 0}, {4, 4, 0, 0xFFFFFFFF, 1, 1}};
    dev->SetFVF(0x142);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts every case with no draws, so the three made below are draws 0 to 2.
        rec->ClearLog();
        // Values 2, 3, 3 again, then 4 after the draws were copied; the other
        // parts stay as they were.
        const RecordState before = rec->State();
        // What the other rows read before this case begins. Earlier cases have left their own
        // value behind, so these are read from the state and not assumed to be defaults.
        std::vector<float> others;
        for (const Case& o : cases)
            if (&o != &c) others.push_back(o.read(before));
        // The repeated 3 sets a value that is already there. The third draw must still read 3, as
        // must the second. For the on/off rows the values 2, 3, 3 and 4 stand for on, off, off and
        // on.
        for (int v : {2, 3, 3}) {
            c.set(dev, v);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex)), D3D_OK);
        }
        // A copy by value, taken before the state is changed to 4, so that both the recorder's own
        // list and the copy are checked against a later change.
        const RecordDraws copied = rec->Draws();
        c.set(dev, 4);
        // What a part holds after set(v): the value, or for an on/off part whether v is even.
        auto value = [&](int v) { return c.onOff ? float(v % 2 == 0) : float(v); };
        const int drawnWith[3] = {2, 3, 3};
        ASSERT_EQ(rec->Draws().size(), 3u);
        ASSERT_EQ(copied.size(), 3u);
        for (size_t d = 0; d < 3; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(c.read(rec->Draws()[d].state), value(drawnWith[d]));
            EXPECT_EQ(c.read(copied[d].state), value(drawnWith[d]));
            // Runs through others in the order it was filled. The row under test is skipped before
            // k is advanced, which keeps the two lists in step.
            size_t k = 0;
            for (const Case& o : cases) {
                if (&o == &c) continue;
                EXPECT_EQ(o.read(rec->Draws()[d].state), others[k++]) << o.name;
            }
        }
        EXPECT_EQ(c.read(rec->State()), value(4));
    }
    dev->EndScene();
}

// A run that keeps only its last frame logs each frame afresh: its lines and
// draws are the frame's own, whatever the frames before wrote.
TEST_F(DeviceRecord, LastFrameOnlyLogsEachFrameAsItCame) {
    rec->KeepLastFrameOnly(true);
    Vertex tri[3] = {{0, 0, 0, 0xFFFFFFFF, 0, 0}, {4, 0, 0, 0xFFFFFFFF, 1, 0}, {4, 4, 0, 0xFFFFFFFF, 1, 1}};
    dev->SetFVF(0x142);
    rec->ClearLog();
    std::string frameText;
    // Frames make 1, 2, 3, 1, 2 and 3 draws, frame % 3 + 1, so a frame follows both shorter and
    // longer ones.
    for (int frame = 0; frame < 6; ++frame) {
        // Frames of different lengths and texts: a long matrix in the even ones.
        frameText = "BeginScene()\n";
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        if (frame % 2 == 0) {
            D3DMATRIX m = D3DMatrixIdentity();
            m.m[3][0] = float(frame);
            dev->SetTransform(D3DTS_VIEW, &m);
            frameText += "SetTransform(VIEW, [1 0 0 0; 0 1 0 0; 0 0 1 0; " + std::to_string(frame) + " 0 0 1])\n";
        }
        for (int d = 0; d <= frame % 3; ++d) {
            dev->SetRenderState(D3DRS_ALPHAREF, uint32_t(frame * 10 + d));
            // The first vertex and the ALPHAREF state carry the same number, ten times the frame
            // plus the draw, so a draw kept from another frame or mixed with another draw's state
            // would show.
            tri[0].x = float(frame * 10 + d);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex)), D3D_OK);
            // A draw's number counts the draws still kept: the frame before's too.
            const int kept = frame == 0 ? 0 : (frame - 1) % 3 + 1;
            frameText += "SetRenderState(ALPHAREF, " + std::to_string(frame * 10 + d) + ")\n" +
                         "DrawPrimitiveUP(TRIANGLELIST, 1, stride 24) draw " + std::to_string(kept + d) + "\n";
        }
        ASSERT_EQ(dev->EndScene(), D3D_OK);
        // The frame's draws stay where they are while the frame before goes.
        const RecordDraw* first = &rec->Draws()[rec->Draws().size() - size_t(frame % 3 + 1)];
        // The address of the frame's first draw is taken before Present and compared after it:
        // dropping the older draws must not move the ones that stay.
        ASSERT_EQ(dev->Present(), D3D_OK);
        EXPECT_EQ(&rec->Draws()[0], first);
        frameText += "EndScene()\nPresent()\n";
        SCOPED_TRACE(frame);
        EXPECT_EQ(rec->CallText(), frameText);
        const RecordDraws& draws = rec->Draws();
        ASSERT_EQ(draws.size(), size_t(frame % 3 + 1));
        for (size_t d = 0; d < draws.size(); ++d) {
            // The call index of a draw has to match the log as it now stands, with the older lines
            // gone. rfind with position 0 tests that the line begins with the text.
            EXPECT_EQ(rec->Calls()[draws[d].call].rfind("DrawPrimitiveUP(", 0), 0u) << d;
            EXPECT_EQ(draws[d].Float(0, 0), float(frame * 10 + int(d))) << d;
            EXPECT_EQ(draws[d].state.renderStates[D3DRS_ALPHAREF], uint32_t(frame * 10 + int(d))) << d;
            // The view matrix is set in even frames only and stays for the odd ones, so frame 5
            // expects 4. State has to outlive the log lines that set it.
            EXPECT_EQ(draws[d].state.transforms->view.m[3][0], float(frame - frame % 2)) << d;
        }
    }
    rec->KeepLastFrameOnly(false);
}

TEST_F(DeviceRecord, WholeClearsShowWhateverTouchesThePixelsNext) {
    // Null rectangles and targets of one size make this a whole copy without scaling.
    auto copy = [&](IDirect3DSurface9* from, IDirect3DSurface9* to) {
        ASSERT_EQ(dev->StretchRect(from, nullptr, to, nullptr, D3DTEXF_POINT), D3D_OK);
    };
    const std::vector<uint32_t> a0 = Pattern(1), b0 = Pattern(2);
    const D3DRECT part{1, 1, 5, 3}, all{0, 0, int32_t(W), int32_t(H)};
    const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u;
    // Every pixel is overwritten, so the pattern passed in only supplies the size.
    const std::vector<uint32_t> allRed = Cleared(a0, all, red), allGreen = Cleared(a0, all, green);
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);

    // The names give the order of events after surface a was cleared to red. The loop lists them
    // again, so a new case has to be added in both places and in the switch.
    enum Next { Read, ClearAgain, ClearPart, LockAndWrite, CopyOut, CopyOutThenClearAgain, CopyOutThenClearCopyPart,
                CopyOutThenRelease, CopyInThenClear, CopyOutTwice, ClearWhileACopyWaits };
    for (Next next : {Read, ClearAgain, ClearPart, LockAndWrite, CopyOut, CopyOutThenClearAgain,
                      CopyOutThenClearCopyPart, CopyOutThenRelease, CopyInThenClear, CopyOutTwice,
                      ClearWhileACopyWaits}) {
        SCOPED_TRACE(int(next));
        // New surfaces for each case, so nothing outstanding from one case can reach the next.
        IDirect3DSurface9 *a = Target(), *b = Target(), *c = Target();
        // All three start with a pattern, and b and c share one. Red or green in them can then
        // only come from a clear or from a copy.
        Fill(a, a0), Fill(b, b0), Fill(c, b0);
        ClearTo(a, nullptr, red);
        // The expected result if nothing more happened. Each case below changes only the surfaces
        // its steps affect.
        std::vector<uint32_t> wantA = allRed, wantB = b0, wantC = b0;
        switch (next) {
            case Read:
                break;
            case ClearAgain:
                ClearTo(a, nullptr, green);
                wantA = allGreen;
                break;
            case ClearPart:
                ClearTo(a, &part, green);
                wantA = Cleared(allRed, part, green);
                break;
            case LockAndWrite: {
                D3DLOCKED_RECT lr;
                ASSERT_EQ(a->LockRect(&lr, nullptr, 0), D3D_OK);
                // The lock has to show the cleared pixels at once, checked at the last of the 32,
                // before the test writes to pixel 3.
                EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[W * H - 1], red);
                static_cast<uint32_t*>(lr.pBits)[3] = green;
                a->UnlockRect();
                wantA[3] = green;
                break;
            }
            case CopyOut:
                copy(a, b);
                wantB = allRed;
                break;
            // The second clear of the source must not reach b, which was copied while a was red.
            case CopyOutThenClearAgain:
                copy(a, b);
                ClearTo(a, nullptr, green);
                wantA = allGreen;
                wantB = allRed;
                break;
            case CopyOutThenClearCopyPart:
                copy(a, b);
                ClearTo(b, &part, green);
                wantB = Cleared(allRed, part, green);
                break;
            // Surface b has to keep its red although its source is given up. ClearTo left a bound
            // as target 0, and that binding ends when the back buffer is bound after the switch.
            // The null pointer makes the later steps skip a.
            case CopyOutThenRelease:
                copy(a, b);
                a->Release();
                a = nullptr;
                wantB = allRed;
                break;
            case CopyInThenClear:
                // A copy waited for is overtaken by a whole clear of its target.
                copy(b, a);
                ClearTo(a, nullptr, green);
                wantA = allGreen;
                break;
            // A chain from a over b to c. Clearing b must not reach c, which still has to show the
            // red that came from a by way of b.
            case CopyOutTwice:
                copy(a, b);
                copy(b, c);
                ClearTo(b, nullptr, green);
                wantB = allGreen;
                wantC = allRed;
                break;
            case ClearWhileACopyWaits:
                // The copy was taken before the clear: it keeps the pattern.
                Fill(a, a0);
                copy(a, b);
                ClearTo(a, nullptr, green);
                wantA = allGreen;
                wantB = a0;
                break;
        }
        // Binding the back buffer takes the last cleared surface off target 0, before the pixels
        // are compared and the surfaces released.
        dev->SetRenderTarget(0, bb);
        if (a) {
            EXPECT_EQ(Pixels(a), wantA);
        }
        EXPECT_EQ(Pixels(b), wantB);
        EXPECT_EQ(Pixels(c), wantC);
        for (IDirect3DSurface9* s : {a, b, c})
            if (s) s->Release();
    }
    bb->Release();
}

TEST_F(DeviceRecord, WholeCopiesKeepTheirPixelsWhateverTouchesThemNext) {
    const std::vector<uint32_t> a0 = Pattern(1), b0 = Pattern(2), c0 = Pattern(3);
    const D3DRECT part{1, 1, 5, 3}, all{0, 0, int32_t(W), int32_t(H)};
    const uint32_t red = 0xFFFF0000u;
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);

    // What is done to the source, the copy or a third surface right after a was copied to b. As
    // above, the list in the loop has to match this one.
    enum Next { ClearSourceWhole, ClearSourceByRect, ClearSourcePart, ClearCopyPart, LockSource, ReleaseSource,
                ReleaseCopy, CopyOnward, CopyIntoSource, CopyAgainElsewhere, ViewportLimitsTheClear };
    for (Next next : {ClearSourceWhole, ClearSourceByRect, ClearSourcePart, ClearCopyPart, LockSource, ReleaseSource,
                      ReleaseCopy, CopyOnward, CopyIntoSource, CopyAgainElsewhere, ViewportLimitsTheClear}) {
        SCOPED_TRACE(int(next));
        IDirect3DSurface9 *a = Target(), *b = Target(), *c = Target();
        // Three different patterns, so a wrong result also tells which surface its pixels came
        // from.
        Fill(a, a0), Fill(b, b0), Fill(c, c0);
        // Every case starts with this copy and nothing in between, so the step in the switch is
        // the first to touch a or b after it.
        ASSERT_EQ(dev->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT), D3D_OK);
        std::vector<uint32_t> wantA = a0, wantB = a0, wantC = c0;
        switch (next) {
            case ClearSourceWhole:
                ClearTo(a, nullptr, red);
                wantA = Cleared(a0, all, red);
                break;
            // The same clear as above, given as a rectangle over the full surface. The result has
            // to be the same as with no rectangle.
            case ClearSourceByRect:
                ClearTo(a, &all, red);
                wantA = Cleared(a0, all, red);
                break;
            case ClearSourcePart:
                ClearTo(a, &part, red);
                wantA = Cleared(a0, part, red);
                break;
            case ClearCopyPart:
                ClearTo(b, &part, red);
                wantB = Cleared(a0, part, red);
                break;
            // The write goes to the source after the copy, so pixel 3 changes in a and not in b.
            case LockSource: {
                D3DLOCKED_RECT lr;
                ASSERT_EQ(a->LockRect(&lr, nullptr, 0), D3D_OK);
                static_cast<uint32_t*>(lr.pBits)[3] = red;
                a->UnlockRect();
                wantA[3] = red;
                break;
            }
            case ReleaseSource:
                a->Release();
                a = nullptr;
                break;
            // The copy goes away before anything has read it. The source then still has to take a
            // clear and show it.
            case ReleaseCopy:
                b->Release();
                b = nullptr;
                ClearTo(a, nullptr, red);
                wantA = Cleared(a0, all, red);
                break;
            // The copy is itself copied on and then cleared: c has to end with the pixels that a
            // held, and b with red.
            case CopyOnward:
                ASSERT_EQ(dev->StretchRect(b, nullptr, c, nullptr, D3DTEXF_POINT), D3D_OK);
                ClearTo(b, nullptr, red);
                wantB = Cleared(a0, all, red);
                wantC = a0;
                break;
            // The source is overwritten from c, which is then cleared. The three end up different:
            // a with c's pattern, b with a's old one and c red.
            case CopyIntoSource:
                ASSERT_EQ(dev->StretchRect(c, nullptr, a, nullptr, D3DTEXF_POINT), D3D_OK);
                ClearTo(c, nullptr, red);
                wantA = c0;
                wantC = Cleared(c0, all, red);
                break;
            case CopyAgainElsewhere:
                ASSERT_EQ(dev->StretchRect(a, nullptr, c, nullptr, D3DTEXF_POINT), D3D_OK);
                ClearTo(a, nullptr, red);
                wantA = Cleared(a0, all, red);
                wantC = a0;
                break;
            case ViewportLimitsTheClear: {
                ASSERT_EQ(dev->SetRenderTarget(0, a), D3D_OK);
                // One column narrower than the target. A clear without rectangles then does not
                // cover every pixel, and pixels 7, 15, 23 and 31 have to keep the pattern.
                D3DVIEWPORT9 vp{0, 0, W - 1, H, 0, 1};
                ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
                ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, red, 1.0f, 0), D3D_OK);
                wantA = Cleared(a0, D3DRECT{0, 0, int32_t(W - 1), int32_t(H)}, red);
                break;
            }
        }
        dev->SetRenderTarget(0, bb);
        if (a) {
            EXPECT_EQ(Pixels(a), wantA);
        }
        if (b) {
            EXPECT_EQ(Pixels(b), wantB);
        }
        EXPECT_EQ(Pixels(c), wantC);
        // Read through a lock as well as by GetPixels.
        if (b) {
            D3DLOCKED_RECT lr;
            ASSERT_EQ(b->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            // Compares all rows in one go, which relies on the surface's rows lying one after
            // another with a pitch of W * 4 = 32 bytes.
            EXPECT_EQ(std::memcmp(lr.pBits, wantB.data(), W * H * 4), 0);
            b->UnlockRect();
        }
        for (IDirect3DSurface9* s : {a, b, c})
            if (s) s->Release();
    }
    bb->Release();
}

// Runs through the loss of a device in order: lost, ready for a reset, reset with a new size, and
// then what has to be still there and what follows the new size.
TEST_F(DeviceRecord, ResetKeepsTexturesAndStatesAndEndsALoss) {
    IDirect3DTexture9* tex = Texture(4, 4);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // AddRef returns the new count, and the extra reference is given back on the next line. The
    // final Release depends on this balance.
    EXPECT_EQ(tex->AddRef(), 3u);  // ours, the device's binding, this one
    tex->Release();
    // With the second argument false the device reports DEVICELOST; with it true it reports
    // DEVICENOTRESET, the state from which Reset is called below.
    rec->SetLost(true, false);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->Present(), D3DERR_DEVICELOST);
    rec->SetLost(true, true);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 48;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = true;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 64u);
    bb->Release();
    // The viewport follows the new back buffer, while render states and bound textures keep their
    // values through the reset.
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.Height, 48u);
    uint32_t v;
    dev->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, uint32_t(D3DCULL_NONE));
    EXPECT_EQ(rec->State().textures[0], tex);
    // The binding held a reference of its own. Without unbinding first, the last Release would not
    // return 0.
    dev->SetTexture(0, nullptr);
    EXPECT_EQ(tex->Release(), 0u);
}

// Goes from shader text to constant table, to constants set through the table, and on to the
// failures: a text that does not compile, and one asked for by the test.
TEST_F(DeviceRecord, ShadersConstantTablesAndInjectedFailures) {
    // Five uniforms of different kinds. The sixth stands inside a comment, so it may neither be
    // found by name nor counted.
    const char* vs =
        "uniform vec4 u_colour;\n"
        "uniform mat4 u_matrix; // a comment: uniform float hidden;\n"
        "uniform float u_list[3];\n"
        "uniform sampler2D s_tex;\n"
        "uniform bool b_on;\n"
        "void main() { gl_Position = u_matrix * vec4(0.0); }\n";
    EXPECT_STREQ(dev->GetShaderProfile(D3D9_STAGE_VERTEX), "vs_3_0");
    ID3DXBuffer *code = nullptr, *messages = nullptr;
    ID3DXConstantTable* table = nullptr;
    ASSERT_EQ(dev->CompileShader(D3D9_STAGE_VERTEX, vs, strlen(vs), "main", "vs_3_0", &code, &messages, &table),
              D3D_OK);
    D3DXCONSTANTTABLE_DESC td;
    table->GetDesc(&td);
    EXPECT_EQ(td.Constants, 5u);
    // Each register set is numbered from 0 on its own. In the float set the vector takes register
    // 0, the matrix 1 to 4 and the array 5 to 7, one per element, while the sampler and the bool
    // both begin at 0.
    struct {
        const char* name;
        D3DXREGISTER_SET set;
        uint32_t index, count;
    } expect[] = {{"u_colour", D3DXRS_FLOAT4, 0, 1}, {"u_matrix", D3DXRS_FLOAT4, 1, 4}, {"u_list", D3DXRS_FLOAT4, 5, 3},
                  {"s_tex", D3DXRS_SAMPLER, 0, 1},   {"b_on", D3DXRS_BOOL, 0, 1}};
    for (auto& e : expect) {
        D3DXHANDLE h = table->GetConstantByName(0, e.name);
        ASSERT_NE(h, 0u) << e.name;
        D3DXCONSTANT_DESC cd;
        // The number of descriptions the caller has room for.
        uint32_t n = 1;
        ASSERT_EQ(table->GetConstantDesc(h, &cd, &n), D3D_OK);
        EXPECT_STREQ(cd.Name, e.name);
        EXPECT_EQ(cd.RegisterSet, e.set);
        EXPECT_EQ(cd.RegisterIndex, e.index);
        EXPECT_EQ(cd.RegisterCount, e.count);
    }
    EXPECT_EQ(table->GetConstantByName(0, "hidden"), 0u);
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), &shader), D3D_OK);
    dev->SetVertexShader(shader);
    rec->ClearLog();
    // A column-major matrix: register i holds column i.
    D3DMATRIX m{};
    // Element [r][c] holds r * 4 + c. Column 0 is 0, 4, 8, 12 and goes to register 1, where the
    // matrix begins; column 1 starts with 1 and goes to register 2.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = float(r * 4 + c);
    ASSERT_EQ(table->SetMatrixArray(dev, table->GetConstantByName(0, "u_matrix"), &m, 1), D3D_OK);
    EXPECT_EQ(rec->State().vertexConstants->vsFloat[1][0], 0.0f);
    EXPECT_EQ(rec->State().vertexConstants->vsFloat[1][1], 4.0f);
    EXPECT_EQ(rec->State().vertexConstants->vsFloat[2][0], 1.0f);
    // A scalar array takes one register per element.
    float list[3] = {7, 8, 9};
    ASSERT_EQ(table->SetFloatArray(dev, table->GetConstantByName(0, "u_list"), list, 3), D3D_OK);
    // Call 0 is the matrix set just before, so the text asked for from index 1 holds the array
    // alone. The scalars stand in the first component with zeros after them.
    EXPECT_EQ(rec->CallText(1),
              "SetVertexShaderConstantF(5, [7 0 0 0; 8 0 0 0; 9 0 0 0], 3)\n");
    // A value other than 0 or 1, to show that the bool is stored as 1.
    int32_t on = 5;
    ASSERT_EQ(table->SetBoolArray(dev, table->GetConstantByName(0, "b_on"), &on, 1), D3D_OK);
    EXPECT_EQ(rec->State().vertexConstants->vsBool[0], 1);
    // Floats cannot be written to a sampler, even though the handle itself is a good one.
    EXPECT_EQ(table->SetFloatArray(dev, table->GetConstantByName(0, "s_tex"), list, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(table->GetSamplerIndex(table->GetConstantByName(0, "s_tex")), 0u);
    table->Release();
    code->Release();

    // Without its entry the text does not compile; the messages say why.
    const char* bad = "uniform vec4 x;\nvoid mainly() {}\n";
    EXPECT_EQ(dev->CompileShader(D3D9_STAGE_PIXEL, bad, strlen(bad), "main", "ps_3_0", &code, &messages, &table),
              E_FAIL);
    ASSERT_NE(messages, nullptr);
    EXPECT_STREQ(static_cast<const char*>(messages->GetBufferPointer()), "error: entry point 'main' not found");
    // The pointer still held the buffer released above, so a failed compile has to write null to
    // it.
    EXPECT_EQ(code, nullptr);
    messages->Release();

    // An injected failure hits the next call of that name once.
    rec->FailNext("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    EXPECT_EQ(rec->Calls().back(), "CreateTexture(4, 4, 1, 0x0, A8R8G8B8, MANAGED) -> tex1");  // a refused creation takes no number
    t->Release();
    // The shader is unbound before the test gives up its reference, so the device's state does not
    // keep it.
    dev->SetVertexShader(nullptr);
    shader->Release();
}

// The adapter data is set from the test and read back through a newly created Direct3D object,
// with no device involved.
TEST_F(DeviceRecord, AdapterReportsWhatTestsSet) {
    // Changed before the object is created and asked, since the description is expected in what
    // that object reports.
    Record_Adapter().description = "Injected adapter";
    IDirect3D9* other = Record_CreateDirect3D();
    D3DADAPTER_IDENTIFIER9 id;
    ASSERT_EQ(other->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Injected adapter");
    EXPECT_EQ(other->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 5u);
    D3DDISPLAYMODE mode;
    // Modes are numbered from 0, so index 2 is the third of the five.
    ASSERT_EQ(other->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1024u);
    uint32_t q = 0;
    // Four samples are offered and eight are not, which gives tests one multisample type that
    // works and one that is refused.
    EXPECT_EQ(other->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, true, D3DMULTISAMPLE_4_SAMPLES, &q),
              D3D_OK);
    EXPECT_EQ(other->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, true, D3DMULTISAMPLE_8_SAMPLES, &q),
              D3DERR_NOTAVAILABLE);
    D3DCAPS9 caps;
    other->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    // Only a lower limit is asked for the shader version, while the number of targets has to be
    // exactly 4, in line with SetRenderTarget refusing index 4.
    EXPECT_GE(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion), 2u);
    EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
    other->Release();
}

}  // namespace

#include "tests/DeviceRulesCheck.h"

namespace {

// The scene is opened first because a draw outside one is refused for that reason alone, which
// would hide the rule being tested. The EndScene after it has to succeed, so the shared check must
// leave the scene open.
TEST_F(DeviceRecord, RefusesWhatDirect3DRefuses) {
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    CheckDeviceRefusesWhatDirect3DRefuses(dev);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
}

// The shared check is handed only the device and not the recorder, so it has to judge by what the
// device interface itself returns.
TEST_F(DeviceRecord, TextureSizesMatchTheCaps) { CheckTextureSizesMatchTheCaps(dev); }

}  // namespace
