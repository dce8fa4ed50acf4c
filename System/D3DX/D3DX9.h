// Textures from image files, shaped after the D3DX 9 calls the renderer makes:
// the file (PNG, JPEG, BMP or DDS, see D3DXImage.h) is decoded, a texture of the
// asked size, format, level count and pool is made on the given device, and the
// image is filtered into it. Works on any device of the layer (OpenGL or the
// recording one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "System/D3D9/D3D9.h"
#include "System/D3DX/D3DXImage.h"

// Size, level and format arguments.
constexpr uint32_t D3DX_DEFAULT = 0xFFFFFFFFu;          // image size rounded to powers of two (when the device needs them); full mip chain
constexpr uint32_t D3DX_DEFAULT_NONPOW2 = 0xFFFFFFFEu;  // image size as it is
constexpr uint32_t D3DX_FROM_FILE = 0xFFFFFFFDu;        // image size / the file's level count, no rounding
// D3DFMT_UNKNOWN as the format asks for the file's own format (or the nearest the device has).

// Filters: the low byte is the kind, the upper bits modifiers (accepted; edges are clamped).
constexpr uint32_t D3DX_FILTER_NONE = 1;      // no scaling: the image lands at the top-left corner
constexpr uint32_t D3DX_FILTER_POINT = 2;
constexpr uint32_t D3DX_FILTER_LINEAR = 3;
constexpr uint32_t D3DX_FILTER_TRIANGLE = 4;  // area-weighted when shrinking, linear when growing
constexpr uint32_t D3DX_FILTER_BOX = 5;
constexpr uint32_t D3DX_FILTER_MIRROR_U = 0x10000;
constexpr uint32_t D3DX_FILTER_MIRROR_V = 0x20000;
constexpr uint32_t D3DX_FILTER_DITHER = 0x80000;

struct D3DXIMAGE_INFO {
    uint32_t Width;
    uint32_t Height;
    uint32_t Depth;      // 1 for every two-dimensional file
    uint32_t MipLevels;  // levels stored in the file
    D3DFORMAT Format;    // what the file holds
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// Information about an image file without making a texture.
HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, uint32_t size, D3DXIMAGE_INFO* info);

// Decodes the file and makes the texture. width/height: D3DX_DEFAULT,
// D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0 (= default) or a size; mipLevels:
// D3DX_DEFAULT or 0 (full chain), D3DX_FROM_FILE or a count; format:
// D3DFMT_UNKNOWN or a device format; filter and mipFilter: D3DX_DEFAULT
// (triangle and box) or a D3DX_FILTER_* kind; colorKey: 0 for none, else pixels
// equal to this ARGB value become transparent black. info may be null.
// D3DXERR_INVALIDDATA when the bytes are not a complete supported image; the
// device's result when it refuses the texture. *texture is null on failure.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, uint32_t size, uint32_t width,
                                            uint32_t height, uint32_t mipLevels, uint32_t usage, D3DFORMAT format,
                                            D3DPOOL pool, uint32_t filter, uint32_t mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* info, IDirect3DTexture9** texture);

// The defaults of the call above: default sizes and levels, the file's format,
// the managed pool, default filters, no colour key.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, uint32_t size,
                                          IDirect3DTexture9** texture);
// Reads a whole file (UTF-8 path) and loads it with the defaults above.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture);
// The same with a wide-character path.
HRESULT D3DXCreateTextureFromFileW(IDirect3DDevice9* device, const wchar_t* path, IDirect3DTexture9** texture);

// Scales width x height words into dw x dh words with the filter kind (low byte
// of a D3DX_FILTER_* value); FILTER_NONE copies into the top-left corner and
// clears the rest.
void D3DX_ScalePixels(const uint32_t* src, uint32_t width, uint32_t height, uint32_t* dst, uint32_t dw, uint32_t dh,
                      uint32_t filter);
