// The rules both devices of the layer keep alike: what Direct3D refuses is
// refused, and the texture sizes the caps promise are the ones accepted.
#pragma once

#include <gtest/gtest.h>

#include "System/D3D9/D3D9.h"

// Call inside a scene with a depth-stencil surface bound.
inline void CheckDeviceRefusesWhatDirect3DRefuses(IDirect3DDevice9* dev) {
    D3DRECT r = {0, 0, 2, 2};
    struct Case {
        const char* name;
        uint32_t count;
        const D3DRECT* rects;
        uint32_t flags;
        float z;
        HRESULT expected;
    };
    // Each refused row breaks a single rule and is otherwise valid, so a failure names the rule at
    // fault. The last row breaks none, which shows that the device does not simply refuse
    // everything; it clears depth too, hence the depth-stencil surface the caller must bind.
    const Case cases[] = {
        {"no flags", 0, nullptr, 0, 1.0f, D3DERR_INVALIDCALL},
        {"unknown flag", 0, nullptr, 0x8 | D3DCLEAR_TARGET, 1.0f, D3DERR_INVALIDCALL},
        {"rectangles without a count", 0, &r, D3DCLEAR_TARGET, 1.0f, D3DERR_INVALIDCALL},
        {"a count without rectangles", 1, nullptr, D3DCLEAR_TARGET, 1.0f, D3DERR_INVALIDCALL},
        {"depth below 0", 0, nullptr, D3DCLEAR_ZBUFFER, -0.1f, D3DERR_INVALIDCALL},
        {"depth above 1", 0, nullptr, D3DCLEAR_ZBUFFER, 1.5f, D3DERR_INVALIDCALL},
        {"a plain clear", 1, &r, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0.5f, D3D_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(dev->Clear(c.count, c.rects, c.flags, 0xFF000000, c.z, 0), c.expected) << c.name;

    struct V {
        float x, y, z;
        uint32_t c;
    } tri[3] = {{0, 0, 0, 0xFFFFFFFF}, {1, 0, 0, 0xFFFFFFFF}, {0, 1, 0, 0xFFFFFFFF}};
    // The format has to match V: three floats and a 32-bit colour, 16 bytes a vertex.
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
    // The same draw has just succeeded, so only the missing scene can explain the refusal that
    // follows. The scene is opened again for the Present check and is still open on return, as the
    // caller had it.
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3DERR_INVALIDCALL) << "outside a scene";
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    EXPECT_EQ(dev->Present(), D3DERR_INVALIDCALL) << "present inside a scene";
}

// Works out from the reported caps whether each size should be accepted and requires CreateTexture
// to agree, so a device may support fewer sizes as long as its caps say so.
inline void CheckTextureSizesMatchTheCaps(IDirect3DDevice9* dev) {
    D3DCAPS9 caps;
    ASSERT_EQ(dev->GetDeviceCaps(&caps), D3D_OK);
    bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    bool conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    struct Case {
        uint32_t w, h, levels;
        D3DFORMAT format;
    };
    const Case cases[] = {{12, 10, 0, D3DFMT_A8R8G8B8}, {12, 10, 1, D3DFMT_A8R8G8B8}, {12, 12, 1, D3DFMT_DXT1},
                          {16, 8, 0, D3DFMT_A8R8G8B8},  {16, 8, 1, D3DFMT_DXT5}};
    for (const Case& c : cases) {
        // A power of two has one bit set, so clearing its lowest bit leaves 0: 16 & 15 is 0, but
        // 12 & 11 is 8.
        bool exact = (c.w & (c.w - 1)) == 0 && (c.h & (c.h - 1)) == 0;
        // With both caps bits set, 12x10 is promised with one level but not with levels 0, which
        // asks for the full mip chain, and 12x12 in DXT1 is not promised because it is compressed.
        bool promised = !pow2 || exact || (conditional && c.levels == 1 && !D3DFormatIsCompressed(c.format));
        IDirect3DTexture9* t = nullptr;
        HRESULT hr = dev->CreateTexture(c.w, c.h, c.levels, 0, c.format, D3DPOOL_MANAGED, &t);
        EXPECT_EQ(SUCCEEDED(hr), promised) << c.w << "x" << c.h << " levels " << c.levels;
        if (t) t->Release();
    }
}
