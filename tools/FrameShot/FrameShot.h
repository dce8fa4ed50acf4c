// Frame shots for the frame-shot tool, benchmarks and tests: the back buffer
// read back through the device, the next frame as the main loop makes it, and
// a PNG written at a plain path (outside the save area).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"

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

// Runs the next frame as the main loop does and reads it back before it is
// presented; the frame is then ended and shown.
inline std::vector<uint32_t> ShootNextFrame(int* width, int* height) {
    Start_Frame();
    DoAStep();
    IO_DrawVirtualKeys();
    GraphicsFlush();
    std::vector<uint32_t> pixels = ReadBackBuffer(width, height);
    End_Frame(true);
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

// A PNG file's pixels as 0xAARRGGBB words, rows top-down, with its size; empty
// when it cannot be read.
inline std::vector<uint32_t> ReadArgbPng(const std::string& path, int* width, int* height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = int(image.width);
    *height = int(image.height);
    return pixels;
}
