// The drawing state the graphics built-ins set and every writer reads: the
// draw colour and alpha, and the depth given to 2-D vertices.
#pragma once

#include <cstdint>

// The z of every 2-D vertex: 0 unless the 3-D mode sets a depth.
extern float GR_Depth;

// Engine colour; kept as a device colour with the draw alpha folded in.
void GR_Draw_SetColour(uint32_t colour);
// The draw colour in engine order, the alpha byte left in the top byte.
uint32_t GR_Draw_GetColour();
void GR_Draw_SetAlpha(float alpha);
float GR_Draw_GetAlpha();
