// Image files decoded from memory for sprites and backgrounds made at run time
// (PNG, JPEG, GIF). Pixels come out as 0xAARRGGBB words (bytes blue, green, red,
// alpha in memory), rows top-down, the layout of CBitmap32 and of A8R8G8B8
// textures. The bytes are untrusted: no decoder reads outside them, and data
// that cannot be decoded gives null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "System/D3DX/D3DXImage.h"

// The one decoded PNG image of the process: DecodePNG fills it, FreeDecodedPNG
// empties it.
struct DecodedPNG {
    bool error = false;
    const uint8_t* data = nullptr;  // the encoded bytes (the caller's)
    size_t size = 0;
    int width = 0, height = 0;
    D3DXDecodedImage image;  // its pixels, width x height words
};

// Decodes the slot's data into its image; false (with "Not a PNG" or
// "ReadPNG :: a PNG error occured" on the debug console) when it is no complete
// PNG. Channels of 16 bits are reduced to 8.
bool ReadPNG(DecodedPNG* slot);
// The pixels of the PNG in data, owned by the slot, or null with width and
// height -1. While the slot is full its image is returned again whatever data is
// passed: callers use the pixels and call FreeDecodedPNG before the next image.
// The last argument has no effect.
uint32_t* DecodePNG(const void* data, size_t size, int* width, int* height, bool halve = false);
void FreeDecodedPNG();

// A new managed array (MemoryManager) of width x height pixels, or null. Grey
// JPEGs come out as opaque grey.
uint32_t* DecodeJPEG(const void* data, size_t size, int* width, int* height);
// The first image of a GIF on its logical screen, as a new managed array, or
// null. The transparent index of the image's graphic control block, pixels the
// image does not cover and indices outside the colour map are transparent (alpha
// 0); a GIF with no colour map at all gives null.
uint32_t* DecodeGIF(const void* data, size_t size, int* width, int* height);

// Writes w x h pixels given as red, green, blue, alpha bytes, rows top-down, as
// an RGBA PNG file at name mapped into the save area (folders made as needed).
// The file appears whole or not at all: it is written beside its place and
// renamed when complete. False, with a "[write_png_file]" line on the trace
// console, when the name maps nowhere or the file cannot be written.
bool write_png_file(const char* name, const uint8_t* pixels, int width, int height);

// Which decoder the first bytes call for.
enum class ImageKind { None, PNG, JPEG, GIF };
ImageKind Image_KindOf(const void* data, size_t size);
