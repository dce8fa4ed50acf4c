// The renderer's small colour conversions (engine colours 0x00BBGGRR, device
// colours 0xAARRGGBB, hue-saturation-value) and the read-backs of pixels from
// the device.
#pragma once

#include <cstdint>

class Texture;

// Three bytes: hue, saturation, value (0..255 each; hue 255 stands for 360
// degrees), or blue, green, red.
struct ColourBytes {
    uint8_t b[3];
};

uint8_t Colour_AlphaToByte(float alpha);
uint32_t Colour_ToARGB(uint32_t colour, uint32_t alpha);
uint32_t Colour_SetAlpha(uint32_t colour, uint32_t alpha);
uint32_t Colour_Lerp(uint32_t c1, uint32_t c2, float amount);
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float amount);
void Colour_SetBGR(ColourBytes* record, uint8_t x, uint8_t y, uint8_t z);
void Colour_SetHSV(ColourBytes* record, uint8_t h, uint8_t s, uint8_t v);
uint32_t Colour_FromBytes(const ColourBytes& record);
ColourBytes Colour_RGBToHSV(const ColourBytes& bgr);
ColourBytes Colour_HSVToRGB(const ColourBytes& hsv);
ColourBytes Colour_GetHSV(uint32_t colour);
uint32_t Colour_MakeHSV(const ColourBytes& hsv);

namespace Graphics {
void SetViewport(int x, int y, int width, int height);
// Pixels (0xAARRGGBB, rows top-down, a memory-manager block the caller frees)
// of the current render target; *width and *height come back clipped. Null
// when nothing is left or the device refuses.
uint32_t* ReadBackBuffer(int targetWidth, int targetHeight, int x, int y, int* width, int* height);
// Pixels of a texture; those outside it read 0.
uint32_t* ReadTexturePixels(Texture* texture, int x, int y, int width, int height);
uint32_t* GetTexturePixels(Texture* texture, int x, int y, int width, int height);
// All of a render target of the back buffer's size into all of the back
// buffer, unchanged; false (nothing done) when the device cannot.
bool CopyTargetToBackBuffer(Texture* source);
void CopyTextureRect(Texture* destination, int x, int y, Texture* source, int sourceX, int sourceY, int width,
                     int height);
}  // namespace Graphics
