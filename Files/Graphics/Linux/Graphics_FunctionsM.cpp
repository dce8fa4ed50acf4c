// Colour conversions and pixel read-backs on the device layer.

#include <cstring>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

namespace {

// Adding 0.5 before the cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. The negated test also
// sends NaN to 0, which a plain v <= 0 would let through to the cast.
uint8_t ToByte(float channel) {
    float v = channel * 255.0f + 0.5f;
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : uint8_t(v);
}

// Clamped to 0..255 per channel, or (wrap) only its low 8 bits kept.
uint32_t LerpChannels(uint32_t c1, uint32_t c2, float amount, bool wrap = false) {
    // All four bytes are blended alike, so alpha is interpolated too and the channel order does
    // not matter. An amount outside 0..1 extrapolates: channels 200 and 100 with amount -1 give
    // 400 - 100 = 300, which is stored as 255 when clamped and as 300 & 0xFF = 44 when wrapped.
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        float a = float((c1 >> s) & 0xFF), b = float((c2 >> s) & 0xFF);
        int32_t v = Convert_RoundToInt32(double(a * (1.0f - amount) + b * amount));
        out |= (wrap ? uint32_t(v) & 0xFF : uint32_t(v < 0 ? 0 : v > 255 ? 255 : v)) << s;
    }
    return out;
}

// A lockable copy of a rectangle of a surface: the rows land in out (pitch outPitch words).
bool CopyThroughTarget(IDirect3DSurface9* source, const RECT& rect, int targetWidth, int targetHeight,
                       uint32_t* out, int outPitch, int rows, int rowWords) {
    // The sixth argument of CreateRenderTarget asks for a lockable target, since the source
    // surface may not allow a lock itself. The target may be larger than the rectangle; callers
    // then read only the part that was filled.
    IDirect3DSurface9* temp = nullptr;
    if (FAILED(Graphics::g_pDevice->CreateRenderTarget(uint32_t(targetWidth), uint32_t(targetHeight),
                                                       D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, true, &temp)))
        return false;
    // The same size as the source rectangle, so the stretch copies texel for texel without
    // scaling.
    RECT dest = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
    bool ok = SUCCEEDED(Graphics::g_pDevice->StretchRect(source, &rect, temp, &dest, D3DTEXF_LINEAR));
    D3DLOCKED_RECT locked;
    if (ok && SUCCEEDED(temp->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        // Rows are copied one at a time because the two pitches differ in unit and size:
        // locked.Pitch is in bytes and may include padding, outPitch is in 32-bit words.
        for (int y = 0; y < rows; ++y)
            memcpy(out + size_t(y) * outPitch, static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                   size_t(rowWords) * 4);
        temp->UnlockRect();
    } else {
        ok = false;
    }
    temp->Release();
    return ok;
}

// Next multiple of 8, with multiples left alone: 1 gives 8, 8 gives 8, 9 gives 16.
int RoundUp8(int v) { return (v + 7) & ~7; }

}  // namespace

// Truncates where ToByte rounds, so 0.5 gives 127 here and not 128. NaN fails both comparisons'
// positive form and ends as 0.
uint8_t Colour_AlphaToByte(float alpha) {
    if (alpha > 1.0f) return 255;
    if (!(alpha >= 0.0f)) return 0;
    return uint8_t(alpha * 255.0f);
}

// Swaps the lowest and third bytes, keeps the middle one and puts alpha on top: colour 0x112233
// with alpha 0xFF becomes 0xFF332211. Whatever was in the top byte of colour is dropped.
uint32_t Colour_ToARGB(uint32_t colour, uint32_t alpha) {
    return (alpha & 0xFF) << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// Leaves the channel order as it is, unlike Colour_ToARGB. Only the low 8 bits of alpha count, so
// 256 acts as 0.
uint32_t Colour_SetAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0xFFFFFFu) | (alpha & 0xFF) << 24; }

uint32_t Colour_Lerp(uint32_t c1, uint32_t c2, float amount) { return LerpChannels(c1, c2, amount); }
// The amount is not clamped: a channel past 255 keeps its low 8 bits.
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float amount) { return LerpChannels(c1, c2, amount, true); }

// The arguments are stored in reverse: the first lands in b[2] and the last in b[0].
// Colour_RGBToHSV relies on this layout, reading red from b[2] and blue from b[0].
void Colour_SetBGR(ColourBytes* record, uint8_t x, uint8_t y, uint8_t z) {
    record->b[0] = z, record->b[1] = y, record->b[2] = x;
}

void Colour_SetHSV(ColourBytes* record, uint8_t h, uint8_t s, uint8_t v) {
    record->b[0] = h, record->b[1] = s, record->b[2] = v;
}

// b[0] goes to bits 16..23 and b[2] to the lowest byte, so a blue, green, red record packs with
// red lowest, the order Colour_GetHSV unpacks. The top byte is 0.
uint32_t Colour_FromBytes(const ColourBytes& record) {
    return uint32_t(record.b[0]) << 16 | uint32_t(record.b[1]) << 8 | record.b[2];
}

// All three results are scaled to bytes, hue included: 360 degrees map to 255. Pure green has max
// 1 and delta 1, so hue is 0 * 60 + 120 = 120 degrees, stored as 85.
ColourBytes Colour_RGBToHSV(const ColourBytes& bgr) {
    float b = bgr.b[0] / 255.0f, g = bgr.b[1] / 255.0f, r = bgr.b[2] / 255.0f;
    float max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    float min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    float saturation = max > 0.0f ? (max - min) / max : 0.0f;
    float hue = 0.0f;
    // Greys and black have no hue and would divide by a zero delta, so they keep hue 0.
    if (saturation != 0.0f) {
        float delta = max - min;
        // Exact float comparison works here because max is a copy of one of the three channels. On
        // a tie red is taken first, then green.
        if (r == max)
            hue = (g - b) * 60.0f / delta;
        else if (g == max)
            hue = (b - r) * 60.0f / delta + 120.0f;
        else
            hue = (r - g) * 60.0f / delta + 240.0f;
        // Only the red case can go below zero, when blue exceeds green: magenta gives -60, which
        // wraps to 300.
        if (hue < 0.0f) hue += 360.0f;
    }
    ColourBytes hsv;
    hsv.b[0] = ToByte(hue / 360.0f);
    hsv.b[1] = ToByte(saturation);
    hsv.b[2] = ToByte(max);
    return hsv;
}

ColourBytes Colour_HSVToRGB(const ColourBytes& hsv) {
    float s = hsv.b[1] / 255.0f, v = hsv.b[2] / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        float hue = hsv.b[0] * 360.0f / 255.0f;
        // Byte 255 scales to the full 360 degrees, which is red again. Without the reset it would
        // land in sector 6, outside the six sectors of the switch.
        if (hue >= 360.0f) hue = 0.0f;
        hue /= 60.0f;
        // i is the 60-degree sector, 0 to 5, and f the position inside it. Hue byte 85 is 120
        // degrees, so i = 2 and f = 0; with s = v = 1 that makes p and t 0 and the result pure
        // green.
        int i = int(hue);
        float f = hue - float(i);
        // p is the lowest channel of the sector, q falls from v to p as f grows, and t rises from
        // p to v.
        float p = (1.0f - s) * v, q = (1.0f - f * s) * v, t = (1.0f - (1.0f - f) * s) * v;
        switch (i) {
            case 0: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            default: r = v, g = p, b = q; break;
        }
    }
    ColourBytes bgr;
    bgr.b[0] = ToByte(b);
    bgr.b[1] = ToByte(g);
    bgr.b[2] = ToByte(r);
    return bgr;
}

// Takes red from the lowest byte and ignores the top byte of colour.
ColourBytes Colour_GetHSV(uint32_t colour) {
    ColourBytes bgr;
    Colour_SetBGR(&bgr, uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
    return Colour_RGBToHSV(bgr);
}

uint32_t Colour_MakeHSV(const ColourBytes& hsv) { return Colour_FromBytes(Colour_HSVToRGB(hsv)); }

namespace Graphics {

void SetViewport(int x, int y, int width, int height) {
    if (!g_pDevice) return;
    D3DVIEWPORT9 vp = {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), 0.0f, 1.0f};
    g_pDevice->SetViewport(&vp);
}

// Reads a rectangle of the render target bound to slot 0. width and height carry the wanted size
// in and the size actually read out, and are changed only on success. The result is packed with no
// gap between rows, and the caller owns it and frees it with MemMgr_Free.
uint32_t* ReadBackBuffer(int targetWidth, int targetHeight, int x, int y, int* width, int* height) {
    if (!g_pDevice || !width || !height) return nullptr;
    // Batched draws must reach the device first, or they would be missing from the pixels read.
    GraphicsFlush();
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    // Clips the size to the target: with a target 640 wide, x = 600 and a wanted width of 100, w
    // is 40. A negative x was moved to 0 beforehand without shortening the width.
    int w = *width < targetWidth - x ? *width : targetWidth - x;
    int h = *height < targetHeight - y ? *height : targetHeight - y;
    if (w <= 0 || h <= 0) return nullptr;
    D3DDISPLAYMODE mode;
    if (FAILED(g_pDevice->GetDisplayMode(0, &mode))) return nullptr;
    IDirect3DSurface9* source = nullptr;
    if (FAILED(g_pDevice->GetRenderTarget(0, &source)) || !source) return nullptr;
    D3DSURFACE_DESC desc;
    source->GetDesc(&desc);
    // The caller's target size may exceed the real surface, and StretchRect needs a rectangle that
    // lies inside it.
    if (x + w > int(desc.Width)) w = int(desc.Width) - x;
    if (y + h > int(desc.Height)) h = int(desc.Height) - y;
    uint32_t* pixels = nullptr;
    if (w > 0 && h > 0) {
        RECT rect = {x, y, x + w, y + h};
        pixels = static_cast<uint32_t*>(MemMgr_AllocRaw(size_t(w) * h * 4));
        if (!CopyThroughTarget(source, rect, RoundUp8(w), RoundUp8(h), pixels, w, h, w)) {
            MemMgr_Free(pixels);
            pixels = nullptr;
        }
    }
    // GetRenderTarget added a reference, which has to be given back on the failed path as well.
    source->Release();
    if (pixels) *width = w, *height = h;
    return pixels;
}

// The buffer returned has the full width x height asked for, even when the texture is smaller.
// With a texture 64 wide, x = 48 and width = 32, only 16 texels of each row are read, yet rows
// stay 32 words apart. The caller frees it with MemMgr_Free.
uint32_t* ReadTexturePixels(Texture* t, int x, int y, int width, int height) {
    if (!g_pDevice || !t || !t->texture) return nullptr;
    GraphicsFlush();
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (width <= 0 || height <= 0) return nullptr;
    D3DDISPLAYMODE mode;
    if (FAILED(g_pDevice->GetDisplayMode(0, &mode))) return nullptr;
    int w = x + width > t->Width() ? t->Width() - x : width;
    int h = y + height > t->Height() ? t->Height() - y : height;
    if (w <= 0 || h <= 0) return nullptr;
    uint32_t* pixels = static_cast<uint32_t*>(MemMgr_Alloc(size_t(width) * height * 4));
    bool ok;
    // Managed textures can be locked directly; the others are read through a lockable copy of
    // their top level.
    if (t->flags & TEXTURE_MANAGED_POOL) {
        D3DLOCKED_RECT locked;
        RECT rect = {x, y, x + w, y + h};
        ok = SUCCEEDED(t->texture->LockRect(0, &locked, &rect, D3DLOCK_READONLY));
        if (ok) {
            // 16-bit texels are widened to 0xAARRGGBB.
            for (int row = 0; row < h; ++row) {
                // The lock was made on the rectangle, so pBits already points at its top left
                // texel and no x or y offset is added.
                const uint8_t* src = static_cast<uint8_t*>(locked.pBits) + size_t(row) * locked.Pitch;
                uint32_t* dst = pixels + size_t(row) * width;
                if (t->kind == TEXTURE_KIND_ARGB4444) {
                    for (int i = 0; i < w; ++i) {
                        uint32_t v = uint32_t(src[i * 2] | src[i * 2 + 1] << 8);
                        // Multiplying a 4-bit value by 0x11 repeats the digit, so 0 stays 0 and 15
                        // becomes 255. The texel 0xF80A becomes 0xFF8800AA.
                        dst[i] = ((v >> 12) & 15) * 0x11000000u | ((v >> 8) & 15) * 0x110000u |
                                 ((v >> 4) & 15) * 0x1100u | (v & 15) * 0x11u;
                    }
                } else {
                    memcpy(dst, src, size_t(w) * 4);
                }
            }
            t->texture->UnlockRect(0);
        }
    } else {
        IDirect3DSurface9* level0 = nullptr;
        ok = SUCCEEDED(t->texture->GetSurfaceLevel(0, &level0));
        if (ok) {
            RECT rect = {x, y, x + w, y + h};
            ok = CopyThroughTarget(level0, rect, width, height, pixels, width, h, w);
            level0->Release();
        }
    }
    if (!ok) {
        MemMgr_Free(pixels);
        return nullptr;
    }
    return pixels;
}

uint32_t* GetTexturePixels(Texture* t, int x, int y, int width, int height) {
    return ReadTexturePixels(t, x, y, width, height);
}

void CopyTextureRect(Texture* destination, int x, int y, Texture* source, int sourceX, int sourceY, int width,
                     int height) {
    if (!g_pDevice || !destination || !source || !destination->renderSurface || !source->renderSurface) return;
    GraphicsFlush();
    if (sourceX < 0) sourceX = 0;
    if (sourceY < 0) sourceY = 0;
    if (width < 1 || height < 1 || x < 0 || y < 0) return;
    // Clipped against the source, then the destination, with both rectangles built from the final
    // size so nothing is scaled. For a source 100 wide, sourceX = 80 turns width 50 into 20; a
    // destination 256 wide with x = 250 then leaves 6.
    if (sourceX + width > source->Width()) width = source->Width() - sourceX;
    if (sourceY + height > source->Height()) height = source->Height() - sourceY;
    if (x + width > destination->Width()) width = destination->Width() - x;
    if (y + height > destination->Height()) height = destination->Height() - y;
    if (width < 1 || height < 1) return;
    RECT from = {sourceX, sourceY, sourceX + width, sourceY + height};
    RECT to = {x, y, x + width, y + height};
    g_pDevice->StretchRect(source->renderSurface, &from, destination->renderSurface, &to, D3DTEXF_LINEAR);
    destination->flags |= TEXTURE_WRITTEN;
}

// Copies the whole shared target onto the back buffer. False means that nothing was copied, either
// because a precondition did not hold or because the device refused.
bool CopyTargetToBackBuffer(Texture* source) {
    if (!g_pDevice || !source || !source->renderSurface || !(source->flags & TEXTURE_SHARED_TARGET)) return false;
    GraphicsFlush();
    IDirect3DSurface9* back = nullptr;
    if (FAILED(g_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back) return false;
    // Only where a draw would have gone: the back buffer alone is the target.
    bool alone = true;
    for (uint32_t slot = 0; slot < 4 && alone; ++slot) {
        IDirect3DSurface9* target = nullptr;
        // Asking for an empty slot fails in Direct3D 9, which here simply counts as no target.
        if (FAILED(g_pDevice->GetRenderTarget(slot, &target))) target = nullptr;
        alone = slot == 0 ? target == back : target == nullptr;
        // Each successful GetRenderTarget adds a reference; the pointer was needed only for the
        // comparison.
        if (target) target->Release();
    }
    const bool copied =
        alone && SUCCEEDED(g_pDevice->StretchRect(source->renderSurface, nullptr, back, nullptr, D3DTEXF_POINT));
    back->Release();
    return copied;
}

}  // namespace Graphics

