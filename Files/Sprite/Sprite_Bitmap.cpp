/*
 * Owns the pixel block of a 32-bit image: the constructors allocate it, fill or copy it and record
 * its size, and the destructor frees it. A size below 1 leaves the block null and the size 0 by 0,
 * so the scan for opaque pixels visits nothing.
 */
#include "Files/Sprite/Sprite_Bitmap.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {
uint32_t* NewPixels(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    // Both sides are widened before multiplying, so 50000 x 50000 does not overflow int.
    return static_cast<uint32_t*>(MemMgr_AllocRaw(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
}
}  // namespace

CBitmap32::CBitmap32(int width, int height, uint32_t colour) {
    m_pixels = NewPixels(width, height);
    if (!m_pixels) return;
    m_width = width;
    m_height = height;
    size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i) m_pixels[i] = colour;
}

CBitmap32::CBitmap32(const uint32_t* pixels, int width, int height) {
    m_pixels = NewPixels(width, height);
    if (!m_pixels) return;
    m_width = width;
    m_height = height;
    std::memcpy(m_pixels, pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

// Copying an empty image passes size 0 on, and the copy ends before the null pixels are read.
CBitmap32::CBitmap32(const CBitmap32& other) : CBitmap32(other.m_pixels, other.m_width, other.m_height) {}

CBitmap32::~CBitmap32() { MemMgr_Free(m_pixels); }

bool CBitmap32::GetOpaqueBounds(int* left, int* top, int* right, int* bottom) const {
    int l = m_width, t = m_height, r = -1, b = -1;
    for (int y = 0; y < m_height; ++y) {
        const uint32_t* row = m_pixels + static_cast<size_t>(y) * m_width;
        for (int x = 0; x < m_width; ++x) {
            if ((row[x] >> 24) == 0) continue;
            if (x < l) l = x;
            if (x > r) r = x;
            if (y < t) t = y;
            b = y;
        }
    }
    // Right stays -1 until a pixel with alpha is found.
    if (r < 0) return false;
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
    return true;
}
