#include "Files/Graphics/Graphics_Draw.h"

#include "Files/Graphics/Graphics_Functions.h"

float GR_Depth = 0.0f;

namespace {
uint32_t g_drawColour = 0xFF000000u;  // device order, opaque black
uint8_t g_drawAlpha = 255;
}  // namespace

void GR_Draw_SetColour(uint32_t colour) { g_drawColour = Colour_ToARGB(colour, g_drawAlpha); }

uint32_t GR_Draw_GetColour() {
    uint32_t c = g_drawColour;
    return (c & 0xFF000000u) | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void GR_Draw_SetAlpha(float alpha) {
    g_drawAlpha = Colour_AlphaToByte(alpha);
    g_drawColour = Colour_SetAlpha(g_drawColour, g_drawAlpha);
}

float GR_Draw_GetAlpha() { return float(g_drawAlpha) / 255.0f; }
