/*
 * Turns the bytes of an image file into a Direct3D 9 texture. The wide-path entry converts to
 * UTF-8 for the narrow one, which reads the file for the in-memory call, and that lands in
 * D3DXCreateTextureFromFileInMemoryEx, where the image is decoded, size, level count and format
 * are settled and the texture is created. FillTexture then writes the levels: pixels travel as
 * 32-bit ARGB words from FileLevel or D3DX_ScalePixels into FillLevel, which packs them under a
 * lock, while matching compressed blocks go straight through FillBlocks. Nothing is kept between
 * calls, but the decoded image must outlive the filling, because LevelPixels can point into it.
 */
#include "System/D3DX/D3DX9.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"

namespace {

// Next mip side, rounded down and held at 1, so a 4x1 level is followed by 2x1 and not by 2x0.
uint32_t Half(uint32_t v) { return v > 1 ? v >> 1 : 1; }

// Smallest power of two not below v: 300 gives 512, 256 stays, 0 gives 1. The second loop
// condition stops at the top bit; another shift would make p zero and the loop would not end for
// larger v.
uint32_t NextPow2(uint32_t v) {
    uint32_t p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

// Level count down to 1x1, set by the longer side: 256x64 gives 9.
uint32_t FullChain(uint32_t w, uint32_t h) {
    uint32_t levels = 1;
    for (uint32_t side = w > h ? w : h; side > 1; side >>= 1) ++levels;
    return levels;
}

// One output sample of a 1-D resampling: the source taps and their weights.
struct Tap {
    uint32_t index;
    float weight;
};

// Taps of the outputs lie back to back in one array, so output i uses taps[first[i]] up to
// taps[first[i] + count[i] - 1].
struct Taps {
    std::vector<uint32_t> first;  // per output: index into taps, with count
    std::vector<uint32_t> count;
    std::vector<Tap> taps;
};

// Fills t for resampling n source samples to m outputs along one axis. The weights of each output
// add up to 1 apart from float rounding, which keeps flat areas at their value. Triangle and box
// share the last branch when shrinking and the linear one when growing.
void BuildTaps(uint32_t n, uint32_t m, uint32_t kind, Taps& t) {
    t.first.resize(m);
    t.count.resize(m);
    t.taps.clear();
    double scale = double(n) / m;
    for (uint32_t i = 0; i < m; ++i) {
        t.first[i] = uint32_t(t.taps.size());
        // Equal sides copy sample for sample, whatever the filter.
        if (n == m) {
            t.taps.push_back({i, 1.0f});
        } else if (kind == D3DX_FILTER_POINT) {
            // Source pixel under the centre of the output, in integers: from 4 to 2 the outputs
            // take pixels 1 and 3. The product is 64-bit because it can pass 32 bits.
            t.taps.push_back({uint32_t((uint64_t(2 * i + 1) * n) / (2 * uint64_t(m))), 1.0f});
        } else if (kind == D3DX_FILTER_LINEAR || m > n) {
            // Output centre in source coordinates, with pixel centres on whole numbers. From 2 to
            // 4, output 0 falls at -0.25 and output 1 at 0.25, which mixes pixels 0 and 1 as 0.75
            // and 0.25.
            double c = (i + 0.5) * scale - 0.5;
            double f0 = std::floor(c);
            float frac = float(c - f0);
            int64_t i0 = int64_t(f0), i1 = i0 + 1;
            // Clamping repeats the edge pixel: at -0.25 both taps land on pixel 0, with weights
            // 0.25 and 0.75, and still add up to 1.
            if (i0 < 0) i0 = 0;
            if (i1 < 0) i1 = 0;
            if (i0 >= int64_t(n)) i0 = n - 1;
            if (i1 >= int64_t(n)) i1 = n - 1;
            t.taps.push_back({uint32_t(i0), 1.0f - frac});
            if (frac > 0) t.taps.push_back({uint32_t(i1), frac});
        } else {
            // Shrinking with an area filter: each source pixel counts by how much of
            // it lies under the output pixel.
            double lo = i * scale, hi = (i + 1) * scale;
            // From 3 to 2 the scale is 1.5, so output 0 covers 0 to 1.5: pixel 0 weighs 2/3 and
            // pixel 1 weighs 1/3. The test s < n keeps rounding in hi from reaching past the last
            // pixel.
            for (uint32_t s = uint32_t(lo); s < n && s < hi; ++s) {
                double a = s < lo ? lo : s, b = s + 1 > hi ? hi : s + 1;
                if (b > a) t.taps.push_back({s, float((b - a) / scale)});
            }
        }
        t.count[i] = uint32_t(t.taps.size()) - t.first[i];
    }
}

// Rounds to nearest and clamps to a byte, so the caller can shift the result into a word without
// touching the neighbouring channels.
uint32_t Channel(float v) {
    v += 0.5f;
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return uint32_t(v);
}

// ---- Writing pixels in a device format ----

uint32_t To4(uint32_t v) { return (v * 15 + 127) / 255; }
// The 127 makes the division round to nearest, and both ends map exactly: 0 to 0, 255 to 31. 128
// gives 4095 / 255 = 16.
uint32_t To5(uint32_t v) { return (v * 31 + 127) / 255; }
uint32_t To6(uint32_t v) { return (v * 63 + 127) / 255; }

// Packs w x h ARGB words into the locked level at bits, advancing by pitch bytes per row, or per
// row of blocks for compressed formats. Returns false for a format it has no packing for, which
// FillLevel turns into an error.
bool StoreLevel(D3DFORMAT format, const uint32_t* px, uint32_t w, uint32_t h, uint8_t* bits, int32_t pitch) {
    if (D3DFormatIsCompressed(format)) {
        // Four pixel rows make one row of blocks. The last strip may be shorter: with h = 6 the
        // second call gets 2 rows, so the encoder is not told to read past the image.
        for (uint32_t by = 0; by < h; by += 4)
            D3DX_EncodeBlocks(format, px + size_t(by) * w, w, w, h - by < 4 ? h - by : 4, bits + size_t(by / 4) * pitch);
        return true;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* s = px + size_t(y) * w;
        uint8_t* d = bits + size_t(y) * pitch;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t c = s[x], a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
            switch (format) {
                case D3DFMT_A8R8G8B8:
                case D3DFMT_X8R8G8B8: memcpy(d + 4 * x, &c, 4); break;
                case D3DFMT_A8B8G8R8: {
                    uint32_t v = a << 24 | b << 16 | g << 8 | r;
                    memcpy(d + 4 * x, &v, 4);
                    break;
                }
                case D3DFMT_R8G8B8: d[3 * x] = uint8_t(b), d[3 * x + 1] = uint8_t(g), d[3 * x + 2] = uint8_t(r); break;
                case D3DFMT_A4R4G4B4:
                case D3DFMT_R5G6B5:
                case D3DFMT_X1R5G5B5:
                case D3DFMT_A1R5G5B5: {
                    uint32_t v;
                    if (format == D3DFMT_A4R4G4B4) v = To4(a) << 12 | To4(r) << 8 | To4(g) << 4 | To4(b);
                    else if (format == D3DFMT_R5G6B5) v = To5(r) << 11 | To6(g) << 5 | To5(b);
                    else v = (format == D3DFMT_X1R5G5B5 || a >= 128 ? 0x8000u : 0) | To5(r) << 10 | To5(g) << 5 | To5(b);
                    d[2 * x] = uint8_t(v), d[2 * x + 1] = uint8_t(v >> 8);
                    break;
                }
                // The weights add up to 256, so the shift by 8 is the division and white stays
                // 255.
                case D3DFMT_L8: d[x] = uint8_t((r * 77 + g * 150 + b * 29 + 128) >> 8); break;
                case D3DFMT_A8: d[x] = uint8_t(a); break;
                default: return false;
            }
        }
    }
    return true;
}

// The texture format for a file's own format: kept where the device has it,
// else the nearest 32-bit one.
D3DFORMAT FileTextureFormat(const D3DXDecodedImage& image) {
    // The device is not asked here. If it refuses the format returned, the caller retries with
    // A8R8G8B8.
    switch (image.format) {
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A4R4G4B4: case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A8B8G8R8: case D3DFMT_L8: case D3DFMT_A8:
        case D3DFMT_DXT1: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
            return D3DFORMAT(image.format);
        // Needs a format with alpha, which the default X8R8G8B8 would lose.
        case D3DXFormat::A8L8: return D3DFMT_A8R8G8B8;
        default: return D3DFMT_X8R8G8B8;
    }
}

// One level's pixels: the file's own words read in place where they can be,
// else words of our own (decoded blocks, a colour key taken out, a level made
// from the one above). Left uninitialised: every word is written before use.
struct LevelPixels {
    std::unique_ptr<uint32_t[]> own;
    const uint32_t* px = nullptr;

    uint32_t* Own(size_t count) {
        own.reset(new uint32_t[count]);
        px = own.get();
        return own.get();
    }
};

// Points out at the pixels of one stored level, with a non-zero key replaced by transparent black.
// The level must exist in the file, as nothing here checks it against image.levels.
void FileLevel(const D3DXDecodedImage& image, uint32_t level, D3DCOLOR key, LevelPixels& out) {
    uint32_t w = image.width, h = image.height;
    for (uint32_t l = 0; l < level; ++l) w = Half(w), h = Half(h);
    const uint8_t* src = image.data + D3DX_LevelOffset(image, level);
    const size_t count = size_t(w) * h;
    if (image.blockFormat) {
        D3DX_DecodeBlocks(image.blockFormat, src, w, h, out.Own(count), w);
    } else if (key) {
        // The key is taken out of a copy, so the decoded image stays unchanged.
        memcpy(out.Own(count), src, count * 4);
    } else {
        // Decoded pixels are whole aligned words.
        out.own.reset();
        out.px = reinterpret_cast<const uint32_t*>(src);
        return;
    }
    if (!key) return;
    for (uint32_t* c = out.own.get(); c != out.own.get() + count; ++c)
        if (*c == key) *c = 0;
}

// Locks one level, packs the pixels and unlocks it even when the format could not be stored.
HRESULT FillLevel(IDirect3DTexture9* tex, uint32_t level, D3DFORMAT format, const uint32_t* px, uint32_t w, uint32_t h) {
    D3DLOCKED_RECT lr;
    HRESULT hr = tex->LockRect(level, &lr, nullptr, 0);
    if (FAILED(hr)) return hr;
    bool ok = StoreLevel(format, px, w, h, static_cast<uint8_t*>(lr.pBits), lr.Pitch);
    tex->UnlockRect(level);
    return ok ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT FillBlocks(IDirect3DTexture9* tex, uint32_t level, const uint8_t* blocks, uint32_t blockFormat, uint32_t w,
                   uint32_t h) {
    D3DLOCKED_RECT lr;
    HRESULT hr = tex->LockRect(level, &lr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Bytes in one row of blocks, taken as the size of a level four pixels high. Rows are copied
    // one at a time because the texture's pitch may be wider than this.
    size_t rowBytes = D3DX_BlockLevelSize(blockFormat, w, 4);
    // Rounds up, since a partial block is stored whole: heights 1 to 4 take one row, 6 takes two.
    uint32_t rows = (h + 3) / 4;
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(r) * lr.Pitch, blocks + r * rowBytes, rowBytes);
    tex->UnlockRect(level);
    return D3D_OK;
}

// Writes every level of tex from the image.
HRESULT FillTexture(IDirect3DTexture9* tex, const D3DXDecodedImage& image, D3DFORMAT format, uint32_t filter,
                    uint32_t mipFilter, D3DCOLOR key) {
    D3DSURFACE_DESC desc;
    HRESULT hr = tex->GetLevelDesc(0, &desc);
    if (FAILED(hr)) return hr;
    // Size and level count are read back from the texture, so the filling follows what was
    // actually created.
    uint32_t w = desc.Width, h = desc.Height, levels = tex->GetLevelCount();
    bool sameSize = w == image.width && h == image.height;

    // Blocks of the same kind and size pass through untouched; levels the file
    // lacks are made from its last one.
    LevelPixels level, next;
    uint32_t lw = w, lh = h, start = 0;
    // A colour key rules this path out, because single pixels cannot be replaced without decoding
    // the blocks.
    if (image.blockFormat && image.blockFormat == format && sameSize && !key) {
        for (; start < levels && start < image.levels; ++start) {
            if (start) lw = Half(lw), lh = Half(lh);
            hr = FillBlocks(tex, start, image.data + D3DX_LevelOffset(image, start), image.blockFormat, lw, lh);
            if (FAILED(hr)) return hr;
        }
        if (start == levels) return D3D_OK;
        // Decodes the last level copied, which becomes the source for the levels below. lw and lh
        // already hold its size.
        FileLevel(image, start - 1, 0, level);
    } else {
        // The key is taken out before scaling; afterwards, blended pixels would no longer equal
        // it.
        FileLevel(image, 0, key, level);
        if (!sameSize) {
            LevelPixels scaled;
            D3DX_ScalePixels(level.px, image.width, image.height, scaled.Own(size_t(w) * h), w, h, filter);
            std::swap(level, scaled);
        }
        hr = FillLevel(tex, 0, format, level.px, w, h);
        if (FAILED(hr)) return hr;
        start = 1;
    }
    for (uint32_t l = start; l < levels; ++l) {
        uint32_t nw = Half(lw), nh = Half(lh);
        // Stored levels are used only when they fit the texture's sizes and no key is set. With a
        // key, lower levels are scaled from the keyed level above instead.
        if (sameSize && l < image.levels && !key) {
            FileLevel(image, l, 0, next);
        } else if (mipFilter == D3DX_FILTER_NONE) {
            break;  // lower levels are left as the device made them
        } else {
            // Each level is smaller than the one above, so a buffer of ours is
            // reused down the chain.
            uint32_t* out = next.own ? next.own.get() : next.Own(size_t(nw) * nh);
            next.px = out;
            // Mip filters other than point end up as box here, which lets D3DX_ScalePixels use its
            // integer path when the sides halve evenly.
            D3DX_ScalePixels(level.px, lw, lh, out, nw, nh,
                             mipFilter == D3DX_FILTER_POINT ? D3DX_FILTER_POINT : D3DX_FILTER_BOX);
        }
        hr = FillLevel(tex, l, format, next.px, nw, nh);
        if (FAILED(hr)) return hr;
        // The level just written becomes the source of the next one, and the older buffer becomes
        // the spare. Source and target are therefore never the same buffer.
        std::swap(level, next);
        lw = nw, lh = nh;
    }
    return D3D_OK;
}

// Reduces a filter argument to its kind by dropping the modifier bits: 0x80003 gives
// D3DX_FILTER_LINEAR. A low byte outside 1 to 5 falls back to the default.
uint32_t FilterKind(uint32_t filter, uint32_t byDefault) {
    if (filter == D3DX_DEFAULT || filter == 0) return byDefault;
    uint32_t kind = filter & 0xFF;
    return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX ? kind : byDefault;
}

void FillInfo(const D3DXDecodedImage& image, D3DXIMAGE_INFO* info) {
    if (!info) return;
    info->Width = image.width;
    info->Height = image.height;
    info->Depth = 1;
    info->MipLevels = image.levels;
    info->Format = D3DFORMAT(image.format);
    info->ResourceType = D3DRTYPE_TEXTURE;
    info->ImageFileFormat = D3DXIMAGE_FILEFORMAT(image.fileFormat);
}

// Settles one side of the texture. With pow2 set, a default or explicit 300 becomes 512, while the
// two "as it is" values keep 300. The limit comes last, so 512 with a limit of 256 ends at 256; a
// limit of 0 means none is known.
uint32_t ChooseSide(uint32_t asked, uint32_t image, bool pow2, uint32_t most) {
    uint32_t side;
    if (asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE) {
        side = image;
        pow2 = false;
    } else if (asked == D3DX_DEFAULT || asked == 0) {
        side = image;
    } else {
        side = asked;
    }
    if (pow2) side = NextPow2(side);
    if (most && side > most) side = most;
    return side;
}

// Each step down a mip chain halves a side (or keeps a side of one), so the
// area filter's weights are all equal: the output is the rounded mean of a 2x2
// or 2x1 block, the same figure the weighted path gives, summed in integers
// two channels to a word. Answers false for any other ratio.
bool HalvePixels(const uint32_t* src, uint32_t width, uint32_t height, uint32_t* dst, uint32_t dw, uint32_t dh) {
    const bool halveX = width == 2 * dw, halveY = height == 2 * dh;
    // Each side must be halved or kept, and at least one halved. A step such as 5 to 2 fails here
    // and takes the weighted path.
    if (!(halveX || width == dw) || !(halveY || height == dh) || !(halveX || halveY)) return false;
    const uint32_t shift = uint32_t(halveX) + uint32_t(halveY);
    // Half the divisor in both 16-bit lanes, for rounding: 2 for four pixels, 1 for two.
    const uint32_t half = (1u << shift >> 1) * 0x00010001u;
    const uint32_t step = halveX ? 2 : 1;
    for (uint32_t y = 0; y < dh; ++y) {
        const uint32_t* top = src + size_t(halveY ? 2 * y : y) * width;
        const uint32_t* below = halveY ? top + width : nullptr;
        uint32_t* out = dst + size_t(y) * dw;
        for (uint32_t x = 0; x < dw; ++x) {
            const uint32_t* p = top + size_t(x) * step;
            // Splitting the word leaves 8 spare bits above each channel: even holds blue and red,
            // odd holds green and alpha. Four channels add up to at most 1020, plus 2 for
            // rounding, so no carry reaches the next lane.
            uint32_t even = p[0] & 0x00FF00FFu, odd = p[0] >> 8 & 0x00FF00FFu;
            if (halveX) even += p[1] & 0x00FF00FFu, odd += p[1] >> 8 & 0x00FF00FFu;
            if (below) {
                const uint32_t* q = below + size_t(x) * step;
                even += q[0] & 0x00FF00FFu, odd += q[0] >> 8 & 0x00FF00FFu;
                if (halveX) even += q[1] & 0x00FF00FFu, odd += q[1] >> 8 & 0x00FF00FFu;
            }
            // Blue values 10, 20, 30 and 41 give (101 + 2) >> 2 = 25. The mask removes the bits
            // that the shift pushes from the upper lane into the lower one.
            out[x] = ((even + half) >> shift & 0x00FF00FFu) | ((odd + half) >> shift & 0x00FF00FFu) << 8;
        }
    }
    return true;
}

}  // namespace

// Resamples in two passes, so the work grows with the sum of the tap counts per axis and not their
// product. Sums stay in float between the passes and are rounded once, at the end. Alpha is
// filtered like any other channel, and colours are not weighted by it.
void D3DX_ScalePixels(const uint32_t* src, uint32_t width, uint32_t height, uint32_t* dst, uint32_t dw, uint32_t dh,
                      uint32_t filter) {
    uint32_t kind = filter & 0xFF;
    if (kind == D3DX_FILTER_NONE) {
        for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < dw; ++x)
                dst[size_t(y) * dw + x] = x < width && y < height ? src[size_t(y) * width + x] : 0;
        return;
    }
    if (kind != D3DX_FILTER_POINT && kind != D3DX_FILTER_LINEAR && HalvePixels(src, width, height, dst, dw, dh)) return;
    Taps tx, ty;
    BuildTaps(width, dw, kind, tx);
    BuildTaps(height, dh, kind, ty);
    // Columns first into a row of sums per source row, then rows.
    std::vector<float> across(size_t(dw) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = src + size_t(y) * width;
        float* out = across.data() + size_t(y) * dw * 4;
        for (uint32_t x = 0; x < dw; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < tx.count[x]; ++k) {
                const Tap& t = tx.taps[tx.first[x] + k];
                uint32_t c = row[t.index];
                for (int ch = 0; ch < 4; ++ch) sum[ch] += float((c >> (8 * ch)) & 255) * t.weight;
            }
            memcpy(out + 4 * x, sum, sizeof sum);
        }
    }
    for (uint32_t y = 0; y < dh; ++y) {
        for (uint32_t x = 0; x < dw; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < ty.count[y]; ++k) {
                const Tap& t = ty.taps[ty.first[y] + k];
                // The vertical taps index source rows, which is why across has one row per source
                // row and not per output row.
                const float* in = across.data() + (size_t(t.index) * dw + x) * 4;
                for (int ch = 0; ch < 4; ++ch) sum[ch] += in[ch] * t.weight;
            }
            dst[size_t(y) * dw + x] =
                Channel(sum[0]) | Channel(sum[1]) << 8 | Channel(sum[2]) << 16 | Channel(sum[3]) << 24;
        }
    }
}

// Decodes the complete file to learn its properties, then drops the pixels; info is written only
// on success.
HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, uint32_t size, D3DXIMAGE_INFO* info) {
    D3DXDecodedImage image;
    if (!D3DX_DecodeImage(data, size, &image)) return D3DXERR_INVALIDDATA;
    FillInfo(image, info);
    D3DX_FreeImage(&image);
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, uint32_t size, uint32_t width,
                                            uint32_t height, uint32_t mipLevels, uint32_t usage, D3DFORMAT format,
                                            D3DPOOL pool, uint32_t filter, uint32_t mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* info, IDirect3DTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device || !data) return D3DERR_INVALIDCALL;
    D3DCAPS9 caps;
    // If the caps cannot be read, these values stand: powers of two are required and no size limit
    // is known.
    bool pow2 = true, conditional = false;
    uint32_t maxW = 0, maxH = 0;
    if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
        pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
        conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
        maxW = caps.MaxTextureWidth, maxH = caps.MaxTextureHeight;
    }
    // An image larger than the device's largest texture is refused before its
    // pixels are decoded.
    uint32_t most = maxW && maxH ? (maxW < maxH ? maxW : maxH) : 0;
    D3DXDecodedImage image;
    if (!D3DX_DecodeImage(data, size, &image, most)) return D3DXERR_INVALIDDATA;

    uint32_t w = ChooseSide(width, image.width, pow2, maxW);
    uint32_t h = ChooseSide(height, image.height, pow2, maxH);
    // An explicit count is cut to the full chain: 20 levels asked for 256x256 become 9. It is a
    // function of the size because the size may still change below.
    auto levelsFor = [&](uint32_t lw, uint32_t lh) {
        if (mipLevels == D3DX_DEFAULT || mipLevels == 0) return FullChain(lw, lh);
        if (mipLevels == D3DX_FROM_FILE) return image.levels;
        return mipLevels < FullChain(lw, lh) ? mipLevels : FullChain(lw, lh);
    };
    uint32_t levels = levelsFor(w, h);
    // Other sides than powers of two only where the device takes them.
    bool exact = (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
    // Reached when the "as it is" arguments, or the size limit, leave a side that is no power of
    // two. A conditional device takes such sizes only with one level and no compression; otherwise
    // 300x200 becomes 512x256, and the full chain grows from 9 to 10 levels.
    if (pow2 && !exact && !(conditional && levels == 1 && !D3DFormatIsCompressed(format))) {
        w = ChooseSide(D3DX_DEFAULT, w, true, maxW);
        h = ChooseSide(D3DX_DEFAULT, h, true, maxH);
        levels = levelsFor(w, h);
    }
    uint32_t scaleKind = FilterKind(filter, D3DX_FILTER_TRIANGLE);
    uint32_t mipKind = FilterKind(mipFilter, D3DX_FILTER_BOX);

    D3DFORMAT chosen = format == D3DFMT_UNKNOWN ? FileTextureFormat(image) : format;
    IDirect3DTexture9* tex = nullptr;
    HRESULT hr = device->CreateTexture(w, h, levels, usage, chosen, pool, &tex);
    // Only a format chosen here may be swapped for another; one the caller named fails with the
    // device's result.
    if (FAILED(hr) && format == D3DFMT_UNKNOWN && chosen != D3DFMT_A8R8G8B8) {
        chosen = D3DFMT_A8R8G8B8;
        hr = device->CreateTexture(w, h, levels, usage, chosen, pool, &tex);
    }
    if (SUCCEEDED(hr)) {
        // Textures the device keeps out of reach of a lock are filled through a
        // system-memory copy.
        if (pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)) {
            IDirect3DTexture9* staging = nullptr;
            // UpdateTexture copies from system memory to the default pool and needs matching
            // textures, so the copy takes the size, format and actual level count of tex.
            hr = device->CreateTexture(w, h, tex->GetLevelCount(), 0, chosen, D3DPOOL_SYSTEMMEM, &staging);
            if (SUCCEEDED(hr)) hr = FillTexture(staging, image, chosen, scaleKind, mipKind, colorKey);
            if (SUCCEEDED(hr)) hr = device->UpdateTexture(staging, tex);
            // Released on success and failure alike; tex holds the pixels by now if the update
            // worked.
            if (staging) staging->Release();
        } else {
            hr = FillTexture(tex, image, chosen, scaleKind, mipKind, colorKey);
        }
    }
    // Common exit for failures in creating, filling or updating. The caller's pointer is still
    // null from the start of the call.
    if (FAILED(hr)) {
        if (tex) tex->Release();
        D3DX_FreeImage(&image);
        return hr;
    }
    FillInfo(image, info);
    D3DX_FreeImage(&image);
    *texture = tex;
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, uint32_t size,
                                          IDirect3DTexture9** texture) {
    return D3DXCreateTextureFromFileInMemoryEx(device, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                               texture);
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!path) return D3DERR_INVALIDCALL;
    FILE* f = fopen(path, "rb");
    if (!f) return D3DERR_NOTFOUND;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Stops while another full chunk still fits in 32 bits, so the size cast below cannot
        // wrap.
        if (bytes.size() > 0xFFFFFFFFu - sizeof chunk) break;
    }
    fclose(f);
    return D3DXCreateTextureFromFileInMemory(device, bytes.data(), uint32_t(bytes.size()), texture);
}

// Encodes the path as UTF-8 by the size of each character value, then hands over to the narrow
// version.
HRESULT D3DXCreateTextureFromFileW(IDirect3DDevice9* device, const wchar_t* path, IDirect3DTexture9** texture) {
    if (!path) {
        if (texture) *texture = nullptr;
        return D3DERR_INVALIDCALL;
    }
    std::string utf8;
    for (; *path; ++path) {
        uint32_t c = uint32_t(*path);
        if (c < 0x80) {
            utf8 += char(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE9 becomes C3 A9. The longer forms below add further
            // 6-bit groups in the same way.
            utf8 += char(0xC0 | c >> 6), utf8 += char(0x80 | (c & 63));
        } else if (c < 0x10000) {
            utf8 += char(0xE0 | c >> 12), utf8 += char(0x80 | ((c >> 6) & 63)), utf8 += char(0x80 | (c & 63));
        } else {
            utf8 += char(0xF0 | c >> 18), utf8 += char(0x80 | ((c >> 12) & 63));
            utf8 += char(0x80 | ((c >> 6) & 63)), utf8 += char(0x80 | (c & 63));
        }
    }
    return D3DXCreateTextureFromFileA(device, utf8.c_str(), texture);
}
