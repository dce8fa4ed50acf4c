// Reads the device's back buffer as drawn so far and writes it as a PNG at a
// plain path (outside the save area): the frame-shot tool and the benchmarks.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"

// The back buffer's pixels as 0xAARRGGBB words, rows top-down; empty when the
// device cannot read it.
inline std::vector<uint32_t> ReadBackBuffer(int* width, int* height) {
    int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
    std::vector<uint32_t> pixels(size_t(w) * h);
    if (w <= 0 || h <= 0 || !Graphics::g_pDevice ||
        Graphics::g_pDevice->GetPixels(nullptr, nullptr, pixels.data(), uint32_t(w)) != D3D_OK)
        pixels.clear();
    *width = w;
    *height = h;
    return pixels;
}

// Writes w x h 0xAARRGGBB words; a line on stderr, prefixed by who, on failure.
inline bool WriteArgbPng(const char* who, const char* path, const std::vector<uint32_t>& pixels, int w, int h) {
    if (pixels.empty()) {
        std::fprintf(stderr, "%s: the back buffer could not be read\n", who);
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB words in memory
    if (!png_image_write_to_file(&image, path, 0, pixels.data(), w * 4, nullptr)) {
        std::fprintf(stderr, "%s: %s could not be written\n", who, path);
        return false;
    }
    return true;
}
