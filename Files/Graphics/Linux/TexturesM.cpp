// Device texture objects on the device layer.
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Platform/MemoryManager.h"
#include "System/D3DX/D3DX9.h"

// Head of an intrusive list threaded through Texture::next. The Texture constructor puts the new
// object at the front, and FreeTexture takes it out again before deleting it.
Texture* g_TextureList = nullptr;

namespace Graphics {
int g_TextureSwitches = 0;
// Read by SharesStorage while a target is being created, so a change affects targets made
// afterwards and leaves existing ones as they are.
bool g_SharedTargets = true;
}

namespace {

using namespace Graphics;

constexpr int kMaxTextureSide = 4096;
constexpr int kTargetLevels = 8;
constexpr int kMaxTargets = 4;

// One saved set of bindings. A non-null pointer here carries the reference that the device's
// getter added, and PopRenderTargets gives it back.
struct TargetLevel {
    IDirect3DSurface9* targets[kMaxTargets];
    IDirect3DSurface9* depth;
};
TargetLevel g_targetStack[kTargetLevels];
// Number of filled levels: entries below this index are saved bindings, and the next push writes
// at the index itself.
int g_targetCount = 0;
// The device texture most recently passed to SetTexture, whatever the stage. It is compared by
// address to count switches and holds no reference, so FreeTexture has to clear it.
IDirect3DTexture9* g_lastBound = nullptr;

// Packs the size into one word: width - 1 in bits 0-12, height - 1 in bits 13-25, levels - 1 in
// bits 26-31. Storing one less lets a side of 8192 fit in 13 bits; 8193 would wrap to 0. A 256x128
// texture with one level becomes 255 | 127 << 13 | 0 << 26. A level count of zero or below is
// stored as 63, the same as 64 levels.
uint32_t PackSize(int width, int height, int levels) {
    uint32_t w = uint32_t(width - 1) & 0x1FFF, h = uint32_t(height - 1) & 0x1FFF;
    uint32_t l = levels > 0 ? uint32_t(levels - 1) & 0x3F : 0x3F;
    return w | h << 13 | l << 26;
}

// Translates kinds 0 to 11 through the table. Any other number is passed on as a D3DFORMAT value
// in its own right, so a caller can also hand in a device format directly.
D3DFORMAT KindFormat(int kind) {
    switch (kind) {
        case 0: return D3DFMT_UNKNOWN;
        case 1: return D3DFMT_DXT1;
        case 2: return D3DFMT_DXT2;
        case 3: return D3DFMT_DXT3;
        case 4: return D3DFMT_DXT4;
        case 5: return D3DFMT_DXT5;
        case 6: return D3DFMT_A8R8G8B8;
        case 7: return D3DFMT_D32;
        case 8: return D3DFMT_D24S8;
        case 9: return D3DFMT_R16F;
        case 10: return D3DFMT_R32F;
        case 11: return D3DFMT_A4R4G4B4;
    }
    return D3DFORMAT(uint32_t(kind));
}

// The choice also decides how CopyToDevice works later: managed textures are locked directly,
// default-pool ones go through a staging texture.
D3DPOOL InterfacePool() { return g_UsePlainInterface ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT; }

void Link(Texture* t) {
    t->next = g_TextureList;
    g_TextureList = t;
}

// Walks the address of each link rather than the nodes, so removing the head needs no special
// case. A texture that is not in the list leaves it unchanged.
void Unlink(Texture* t) {
    for (Texture** p = &g_TextureList; *p; p = &(*p)->next)
        if (*p == t) {
            *p = t->next;
            return;
        }
}

// Takes the pointer by reference so that the owner's field becomes null too; calling it again on
// the same field then does nothing.
void ReleaseSurface(IDirect3DSurface9*& s) {
    if (s) s->Release();
    s = nullptr;
}

// A single-sampled colour target can be drawn straight into its texture; a
// multisampled one needs a surface of its own, resolved into the texture.
bool SharesStorage(D3DFORMAT format) {
    // With multisampling on, the drawn surface and the sampled texture cannot be the same storage,
    // so sharing is refused before the format is looked at.
    if (!g_SharedTargets || g_PresentParams.MultiSampleType != D3DMULTISAMPLE_NONE) return false;
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_R16F:
        case D3DFMT_R32F: return true;
        default: return false;
    }
}

// Whether the texture's storage is bound as one of the current targets.
bool BoundAsTarget(const Texture* t) {
    for (int slot = 0; slot < g_RenderTargetCount; ++slot) {
        IDirect3DSurface9* s = nullptr;
        if (FAILED(g_pDevice->GetRenderTarget(uint32_t(slot), &s)) || !s) continue;
        // Both getters add a reference, so the container and the surface are released on each
        // pass, after the comparison and before the early return.
        IDirect3DTexture9* container = s->GetContainerTexture();
        // Either match counts: the very surface held by the record, or a different surface object
        // that belongs to the same texture.
        bool hit = s == t->renderSurface || container == t->texture;
        if (container) container->Release();
        s->Release();
        if (hit) return true;
    }
    return false;
}

// What a shared-storage target that is being drawn into is sampled from: a
// copy of what it holds now, as a target of its own is resolved, so drawing a
// surface into itself reads what it held before that draw, never the pixels
// being written.
IDirect3DTexture9* SampleCopy(Texture* t) {
    // The copy is created on first need with the size and format of level 0, then kept for later
    // calls until FreeTexture releases it. Its contents are refreshed on every call.
    if (!t->sampleCopy) {
        D3DSURFACE_DESC desc;
        if (FAILED(t->texture->GetLevelDesc(0, &desc)) ||
            FAILED(g_pDevice->CreateTexture(desc.Width, desc.Height, 1, D3DUSAGE_RENDERTARGET, desc.Format,
                                            D3DPOOL_DEFAULT, &t->sampleCopy))) {
            // Without a copy the caller gets the texture itself, so there is still something to
            // bind. The null pointer makes the next call try the creation again.
            t->sampleCopy = nullptr;
            return t->texture;
        }
    }
    IDirect3DSurface9* level0 = nullptr;
    if (SUCCEEDED(t->sampleCopy->GetSurfaceLevel(0, &level0))) {
        g_pDevice->StretchRect(t->renderSurface, nullptr, level0, nullptr, D3DTEXF_LINEAR);
        level0->Release();
    }
    return t->sampleCopy;
}

// Rows of bytesPerRow from a source of pitch `from` to a destination of pitch `to`.
void CopyRows(uint8_t* dst, size_t to, const uint8_t* src, size_t from, size_t bytesPerRow, int rows) {
    // The row index is widened to size_t before multiplying, so the offsets are not computed in
    // int. Each pitch may exceed bytesPerRow; the padding bytes are left alone.
    for (int y = 0; y < rows; ++y) memcpy(dst + size_t(y) * to, src + size_t(y) * from, bytesPerRow);
}

}  // namespace

// ---- Texture ---------------------------------------------------------------------

Texture::Texture(int width, int height, int levels) {
    packedSize = PackSize(width, height, levels);
    Link(this);
}

// Takes over the caller's reference to deviceTexture: none is added here, and FreeTexture releases
// it. No pixel block is allocated, and the pool flag is left for the caller to set.
Texture* Texture::TextureFromDevice(IDirect3DTexture9* deviceTexture, int width, int height, int levels, int kind) {
    Texture* t = new Texture(width, height, levels);
    t->texture = deviceTexture;
    t->kind = kind;
    return t;
}

// Sends the system-memory copy in pixels to the device texture, by a direct lock for managed
// textures and through a staging texture otherwise. It fails when either side is missing. The
// managed route honours level and rect.
bool Texture::CopyToDevice(int level, const RECT* rect) {
    if (!texture || !pixels) return false;
    int bpp = BytesPerPixel();
    size_t pitch = size_t(Width()) * bpp;
    // Halving can reach zero on the short side of a long texture, so each side is held at 1 or
    // more: 256x2 at level 3 gives 32x0, which becomes 32x1.
    int lw = Width() >> level, lh = Height() >> level;
    if (lw < 1) lw = 1;
    if (lh < 1) lh = 1;
    RECT whole = {0, 0, lw, lh};
    const RECT& r = rect ? *rect : whole;
    if (flags & TEXTURE_MANAGED_POOL) {
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(uint32_t(level), &locked, rect, 0))) return false;
        // The lock already starts at the rectangle's corner, so only the source needs an offset.
        // In a texture 256 wide at 4 bytes per pixel, left 10 and top 2 start at 2 * 1024 + 40 =
        // 2088.
        CopyRows(static_cast<uint8_t*>(locked.pBits), size_t(locked.Pitch),
                 pixels + size_t(r.top) * pitch + size_t(r.left) * bpp, pitch, size_t(r.right - r.left) * bpp,
                 r.bottom - r.top);
        texture->UnlockRect(uint32_t(level));
        return true;
    }
    // Default-pool textures take the whole copy through a system-memory texture.
    IDirect3DTexture9* staging = nullptr;
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(0, &desc)) ||
        FAILED(g_pDevice->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM, &staging))) {
        g_TraceConsole->Output("Failed CreateTexture on SystemMem\n");
        return false;
    }
    D3DLOCKED_RECT locked;
    bool ok = SUCCEEDED(staging->LockRect(0, &locked, nullptr, rect ? D3DLOCK_NO_DIRTY_UPDATE : 0));
    if (ok) {
        // The device's level 0 may differ in size from the record, so the copy covers the smaller
        // of the two in each direction and stays inside both buffers.
        int rows = int(desc.Height) < Height() ? int(desc.Height) : Height();
        size_t bytes = size_t(desc.Width < uint32_t(Width()) ? desc.Width : uint32_t(Width())) * bpp;
        CopyRows(static_cast<uint8_t*>(locked.pBits), size_t(locked.Pitch), pixels, pitch, bytes, rows);
        staging->UnlockRect(0);
        // UpdateTexture transfers the dirty region of the source. The lock may have been made
        // without marking one, so the whole staging texture is marked here.
        staging->AddDirtyRect(nullptr);
        ok = SUCCEEDED(g_pDevice->UpdateTexture(staging, texture));
    }
    staging->Release();
    return ok;
}

// Stores the source in pixels, then sends it to the device. With a null source or an empty size
// the first step is skipped and the present contents of pixels are sent again.
bool Texture::Upload(int level, int width, int height, const void* source) {
    if (pixels && source && width > 0 && height > 0) {
        // Sizes beyond the device texture are cut to it; rows land at the copy's pitch.
        int bpp = BytesPerPixel();
        int w = width < Width() ? width : Width();
        int h = height < Height() ? height : Height();
        // The two pitches differ when the sides were rounded up: an image 100 wide in a texture
        // 128 wide, at 4 bytes per pixel, is read every 400 bytes and written every 512.
        CopyRows(pixels, size_t(Width()) * bpp, static_cast<const uint8_t*>(source), size_t(width) * bpp,
                 size_t(w) * bpp, h);
    }
    return CopyToDevice(level, nullptr);
}

bool Texture::UploadRect(int x, int y, int width, int height) {
    // The far edges are taken before the near ones are clamped, so a region hanging off the left
    // keeps its right edge: x = -10 with width 30 becomes 0 to 20, not 0 to 30.
    int x2 = x + width, y2 = y + height;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x2 > Width()) x2 = Width();
    if (y2 > Height()) y2 = Height();
    // Nothing is left after clipping, which counts as success because there is nothing to send.
    if (x >= x2 || y >= y2) return true;
    RECT r = {x, y, x2, y2};
    return CopyToDevice(0, &r);
}

// Brings the texture up to date with its separate render surface, so that sampling sees what was
// drawn. SetTexture calls it when TEXTURE_WRITTEN is set.
void Texture::Resolve() {
    // The texture is the target: what was drawn is in it already.
    if (flags & TEXTURE_SHARED_TARGET) return;
    if (!texture || !renderSurface || !g_pDevice) {
        flags &= ~TEXTURE_WRITTEN;
        return;
    }
    // A target still bound goes on being drawn into: it is copied again when
    // next sampled, or its texture would keep what it held at this moment.
    if (!BoundAsTarget(this)) flags &= ~TEXTURE_WRITTEN;
    IDirect3DSurface9* level0 = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &level0))) return;
    g_pDevice->StretchRect(renderSurface, nullptr, level0, nullptr, D3DTEXF_LINEAR);
    level0->Release();
}

// ---- Creation ----------------------------------------------------------------------

namespace Graphics {

int GetMaxTextureSize() { return kMaxTextureSide; }

// Rounds up to a power of two between 1 and 4096: 300 gives 512, 256 stays 256, 5000 gives 4096,
// and zero or a negative number gives 1.
int TextureSide(int requested) {
    int side = 1;
    while (side < requested && side < kMaxTextureSide) side *= 2;
    return side;
}

// Bit 0 of createFlags asks for a render target. Targets keep the exact size requested, while
// plain textures are rounded by TextureSide. The result belongs to the caller and is released with
// FreeTexture; failure gives null.
Texture* CreateTexture(int width, int height, int levels, uint32_t createFlags, int kind) {
    if (!g_pDevice) return nullptr;
    bool target = (createFlags & 1) != 0;
    int w = target ? width : TextureSide(width), h = target ? height : TextureSide(height);
    // Mainly a check on targets, since TextureSide already keeps plain textures within 1 to 4096.
    // The limit of 0x2000 is the largest side PackSize can store.
    if (w <= 0 || h <= 0 || w > 0x2000 || h > 0x2000) {
        g_TraceConsole->Output("CreateTexture failed - %08x\n", uint32_t(D3DERR_INVALIDCALL));
        return nullptr;
    }
    Texture* t = new Texture(w, h, levels);
    t->kind = kind;
    // Four bytes per pixel are reserved whatever the kind, plus 16 so that the start can be moved
    // up to a 16-byte boundary: a block at 0x1008 gives pixels at 0x1010. The original address
    // stays in pixelBlock because that is the one to free.
    size_t bytes = size_t(w) * size_t(h) * 4 + 16;
    t->pixelBlock = static_cast<uint8_t*>(MemMgr_Alloc(bytes));
    t->pixels = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(t->pixelBlock) + 15) & ~uintptr_t(15));
    D3DFORMAT format = KindFormat(kind);
    D3DPOOL pool = target ? D3DPOOL_DEFAULT : InterfacePool();
    HRESULT hr;
    if (target) {
        const bool shared = SharesStorage(format);
        hr = g_pDevice->CreateTexture(uint32_t(w), uint32_t(h), 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
                                      &t->texture);
        if (SUCCEEDED(hr) && shared) {
            // For shared storage the render surface is level 0 of the texture itself, so drawing
            // needs no later resolve.
            hr = t->texture->GetSurfaceLevel(0, &t->renderSurface);
            if (SUCCEEDED(hr)) t->flags |= TEXTURE_SHARED_TARGET;
        } else if (SUCCEEDED(hr))
            hr = g_pDevice->CreateRenderTarget(uint32_t(w), uint32_t(h), format, g_PresentParams.MultiSampleType, 0,
                                               false, &t->renderSurface);
        if (SUCCEEDED(hr))
            hr = g_pDevice->CreateDepthStencilSurface(uint32_t(w), uint32_t(h), g_PresentParams.AutoDepthStencilFormat,
                                                      g_PresentParams.MultiSampleType, 0, true, &t->depthSurface);
    } else {
        hr = g_pDevice->CreateTexture(uint32_t(w), uint32_t(h), 1, 0, format, pool, &t->texture);
    }
    if (FAILED(hr)) {
        g_TraceConsole->Output("CreateTexture failed - %08x\n", uint32_t(hr));
        // FreeTexture tests each device object before releasing it, so it can also clean up a
        // texture whose creation stopped halfway.
        FreeTexture(t);
        return nullptr;
    }
    if (!t->renderSurface) t->texture->GetSurfaceLevel(0, &t->renderSurface);
    t->flags |= pool == D3DPOOL_DEFAULT ? TEXTURE_DEFAULT_POOL : TEXTURE_MANAGED_POOL;
    return t;
}

// info receives the rounded sides, not the image's own, and is filled before creation is
// attempted, so it is written even when null is returned.
Texture* CreateTextureFromRGBA(const uint32_t* pixels, int width, int height, TextureImageInfo* info) {
    if (info) *info = {TextureSide(width), TextureSide(height), 32, 0, TEXTURE_KIND_ARGB, -1, TEXTURE_KIND_ARGB};
    Texture* t = CreateTexture(width, height, 0, 0, TEXTURE_KIND_ARGB);
    if (t) t->Upload(0, width, height, pixels);
    return t;
}

namespace {

// Assembles a little-endian word byte by byte, which puts no alignment demand on the address:
// bytes 00 01 00 00 give 256.
uint32_t ReadWord(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A "RAW " block: a 16-byte header and rows of exactly width pixels. The bytes
// given stay as they are; the device order is made in a copy.
Texture* CreateFromRaw(const uint8_t* bytes, uint32_t count, TextureImageInfo* info) {
    if (count < 16) {
        g_TraceConsole->Output("RAW texture: header cut short (%u bytes)\n", count);
        return nullptr;
    }
    int32_t width = int32_t(ReadWord(bytes + 4)), height = int32_t(ReadWord(bytes + 8));
    uint32_t pixelKind = ReadWord(bytes + 12);
    if (pixelKind > 1) {
        g_TraceConsole->Output("RAW texture: unknown pixel kind %u\n", pixelKind);
        return nullptr;
    }
    uint64_t bpp = pixelKind == 0 ? 4 : 2;
    // The product is formed in 64 bits, where even two sides of 2^31 - 1 at 4 bytes fit. Header
    // words from 2^31 up turn negative and are refused, and count - 16 cannot underflow after the
    // first check.
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) * bpp > uint64_t(count) - 16) {
        g_TraceConsole->Output("RAW texture: size %dx%d does not fit %u bytes\n", width, height, count);
        return nullptr;
    }
    int kind = pixelKind == 0 ? TEXTURE_KIND_ARGB : TEXTURE_KIND_ARGB4444;
    if (info) *info = {width, height, int(bpp * 8), 0, kind, -1, kind};
    size_t n = size_t(width) * size_t(height);
    const uint8_t* src = bytes + 16;
    uint8_t* converted = static_cast<uint8_t*>(MemMgr_AllocRaw(n * bpp));
    if (pixelKind == 0) {
        for (size_t i = 0; i < n; ++i) {
            // Bytes 0 and 2 change places while 1 and 3 stay: 11 22 33 44 becomes 33 22 11 44.
            converted[i * 4 + 0] = src[i * 4 + 2];
            converted[i * 4 + 1] = src[i * 4 + 1];
            converted[i * 4 + 2] = src[i * 4 + 0];
            converted[i * 4 + 3] = src[i * 4 + 3];
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            uint16_t v = uint16_t(src[i * 2] | src[i * 2 + 1] << 8);
            // Reverses the order of the four 4-bit channels: 0x1234 becomes 0x4321.
            v = uint16_t((v & 0xF) << 12 | (v & 0xF0) << 4 | (v & 0xF00) >> 4 | (v & 0xF000) >> 12);
            converted[i * 2] = uint8_t(v), converted[i * 2 + 1] = uint8_t(v >> 8);
        }
    }
    Texture* t = CreateTexture(width, height, 0, 0, kind);
    if (t) t->Upload(0, width, height, converted);
    // Upload has copied the rows into the texture's own block, so the temporary buffer can go
    // whether or not the texture was created.
    MemMgr_Free(converted);
    return t;
}

}  // namespace

Texture* CreateTextureFromFile(const void* data, uint32_t count, TextureImageInfo* info, int kind, bool) {
    if (!g_pDevice) return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || count == 0) {
        g_TraceConsole->Output("CreateTextureFromFile: no image data\n");
        return nullptr;
    }
    // The length is tested first so that memcmp stays inside the data. RAW blocks carry their own
    // pixel kind, and the kind argument is not used for them.
    if (count >= 4 && memcmp(bytes, "RAW ", 4) == 0) return CreateFromRaw(bytes, count, info);
    D3DXIMAGE_INFO image{};
    IDirect3DTexture9* deviceTexture = nullptr;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(g_pDevice, bytes, count, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                                     0, KindFormat(kind), InterfacePool(), D3DX_DEFAULT, D3DX_DEFAULT,
                                                     0, &image, &deviceTexture);
    if (FAILED(hr) || !deviceTexture) {
        g_TraceConsole->Output("CreateTextureFromFile: image not decoded - %08x\n", uint32_t(hr));
        return nullptr;
    }
    if (info)
        *info = {int(image.Width), int(image.Height), int(image.Depth), int(image.MipLevels), kind,
                 int(image.ResourceType), int(image.ImageFileFormat)};
    Texture* t = Texture::TextureFromDevice(deviceTexture, int(image.Width), int(image.Height),
                                            int(image.MipLevels), kind);
    t->flags |= InterfacePool() == D3DPOOL_DEFAULT ? TEXTURE_DEFAULT_POOL : TEXTURE_MANAGED_POOL;
    return t;
}

// Ends a texture's life; null is ignored. The batch is told first, while the object is still
// intact, and the list entry is removed before the delete so that the list never points at freed
// memory.
void FreeTexture(Texture* t) {
    if (!t) return;
    BatchForgetTexture(t);
    // A later texture could be given the same address. If the old pointer stayed here, binding
    // that texture would look like no change and go uncounted.
    if (g_lastBound && (g_lastBound == t->texture || g_lastBound == t->sampleCopy)) g_lastBound = nullptr;
    ReleaseSurface(t->renderSurface);
    ReleaseSurface(t->depthSurface);
    if (t->texture) t->texture->Release();
    t->texture = nullptr;
    if (t->sampleCopy) t->sampleCopy->Release();
    t->sampleCopy = nullptr;
    MemMgr_Free(t->pixelBlock);
    t->pixelBlock = t->pixels = nullptr;
    t->spare[0] = t->spare[1] = 0;
    Unlink(t);
    delete t;
}

// Binds a texture to stages 0 to 8, or unbinds with null. Written targets with their own surface
// are resolved first; shared ones need a copy just while they are bound for drawing.
void SetTexture(int stage, Texture* t) {
    if (stage < 0 || stage > 8 || !g_pDevice) return;
    IDirect3DTexture9* deviceTexture = t ? t->texture : nullptr;
    if (t && (t->flags & TEXTURE_SHARED_TARGET)) {
        if (BoundAsTarget(t)) deviceTexture = SampleCopy(t);
    } else if (t && (t->flags & TEXTURE_WRITTEN)) {
        t->Resolve();
    }
    // The comparison serves the counter alone; the device call below is made in either case,
    // because the remembered texture may have been bound to another stage.
    if (deviceTexture != g_lastBound) ++g_TextureSwitches;
    g_lastBound = deviceTexture;
    g_pDevice->SetTexture(uint32_t(stage), deviceTexture);
}

void SetTextureBlending(bool on) {
    if (!g_pDevice) return;
    // Geometry already queued was meant for the present stage states, so it has to be drawn before
    // they change.
    GraphicsFlush();
    // When on, texture colour and alpha are multiplied by the vertex values. When off, the first
    // argument is taken alone, so the second needs no setting.
    if (on) {
        g_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        g_pDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_pDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        g_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        g_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        g_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    } else {
        g_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        g_pDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        g_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
}

// ---- Render-target stack ------------------------------------------------------------

bool PushRenderTargets() {
    if (!g_pDevice || g_targetCount >= kTargetLevels) return false;
    TargetLevel& level = g_targetStack[g_targetCount];
    for (int slot = 0; slot < kMaxTargets; ++slot) {
        // Slots beyond the device's target count are stored as null, so every level has defined
        // contents for the pop to release.
        level.targets[slot] = nullptr;
        if (slot < g_RenderTargetCount && FAILED(g_pDevice->GetRenderTarget(uint32_t(slot), &level.targets[slot])))
            level.targets[slot] = nullptr;
    }
    if (FAILED(g_pDevice->GetDepthStencilSurface(&level.depth))) level.depth = nullptr;
    ++g_targetCount;
    return true;
}

bool PopRenderTargets() {
    if (!g_pDevice || g_targetCount == 0) return false;
    // Queued drawing belongs to the targets now bound, so it goes out before they are replaced.
    GraphicsFlush();
    TargetLevel& level = g_targetStack[--g_targetCount];
    // Every stored reference is released even when a re-bind fails.
    bool ok = true;
    for (int slot = 0; slot < kMaxTargets; ++slot) {
        // Slot 0 is skipped when nothing was saved for it, as the device does not accept a null
        // first target. Other slots are set to null to unbind them.
        if (slot < g_RenderTargetCount && (slot == 0 ? level.targets[0] != nullptr : true))
            ok = SUCCEEDED(g_pDevice->SetRenderTarget(uint32_t(slot), level.targets[slot])) && ok;
        ReleaseSurface(level.targets[slot]);
    }
    ok = SUCCEEDED(g_pDevice->SetDepthStencilSurface(level.depth)) && ok;
    ReleaseSurface(level.depth);
    return ok;
}

void PopAllRenderTargets() {
    while (g_targetCount > 0) PopRenderTargets();
}

int RenderTargetDepth() { return g_targetCount; }

bool SetRenderTarget(int slot, Texture* t) {
    GraphicsFlush();
    if (!g_pDevice || slot < 0 || slot >= g_RenderTargetCount) return false;
    // Null unbinds an extra slot but is refused for slot 0, which must keep a target.
    if (!t) return slot > 0 && SUCCEEDED(g_pDevice->SetRenderTarget(uint32_t(slot), nullptr));
    if (FAILED(g_pDevice->SetRenderTarget(uint32_t(slot), t->renderSurface))) return false;
    // The depth surface follows the target in slot 0; binding an extra slot leaves it alone.
    if (slot == 0) g_pDevice->SetDepthStencilSurface(t->depthSurface);
    // Marks the texture for SetTexture, which resolves a separate render surface before sampling
    // it.
    t->flags |= TEXTURE_WRITTEN;
    return true;
}

}  // namespace Graphics
