// A 32-bit image held in memory (alpha in the top byte, then red, green, blue):
// the frames of sprites made at run time, and what their masks and automatic
// bounding boxes are computed from.
#pragma once

#include <cstdint>

class CBitmap32 {
public:
    // A w x h image of one colour (w and h below 1 give an empty image).
    CBitmap32(int width, int height, uint32_t colour);
    // A copy of w x h pixels, row-major.
    CBitmap32(const uint32_t* pixels, int width, int height);
    CBitmap32(const CBitmap32& other);
    CBitmap32& operator=(const CBitmap32&) = delete;
    ~CBitmap32();

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    uint32_t* GetPixelBlock() { return m_pixels; }
    const uint32_t* GetPixelBlock() const { return m_pixels; }
    // The smallest box holding every pixel whose alpha is not 0; false (box
    // untouched) when there is none.
    bool GetOpaqueBounds(int* left, int* top, int* right, int* bottom) const;

private:
    int m_width = 0;
    int m_height = 0;
    uint32_t* m_pixels = nullptr;  // managed block
};
