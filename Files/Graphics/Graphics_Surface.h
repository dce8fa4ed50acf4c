// Surfaces: off-screen pictures the game draws into and with, render-target
// textures of the texture table kept under surface ids, bound as targets with a
// stack that saves and restores the viewport and the view.
#pragma once

#include <cstdint>

class TBitmap;

struct Surface {
    int id;
    int texture;  // texture-table index, -1 while it has none
    int width, height;
};

constexpr int SURFACE_STACK_LEVELS = 36;
constexpr int SURFACE_TARGET_SLOTS = 4;

// Set while target slot 0 holds a surface.
extern bool g_DrawingToSurface;

Surface* Surface_Find(int id);
bool Surface_Exists(int id);
// A new surface (id -1) or a texture for a record that exists; the id, or -1.
int Surface_Create(int width, int height, int id);
bool Surface_Resize(int id, int width, int height);
Surface* Surface_Release(int id);
// The application surface only with force.
void Surface_Free(int id, bool force);
// Every surface (before a device reset and at shutdown).
void Surface_FreeAll();
int Surface_GetWidth(int id);
int Surface_GetHeight(int id);
int Surface_GetTexture(int id);
bool Surface_SetTargetExt(int slot, int id);
bool Surface_SetTarget(int id);
bool Surface_ResetTarget();
// Levels pushed by binds to slot 0 and not yet reset.
int Surface_StackDepth();
// Resets every level still pushed (after an unbalanced frame is reported).
void Surface_UnwindStack();

void Surface_Draw(int id, float x, float y);
void Surface_DrawExt(int id, float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha);
void Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha);
void Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xScale,
                      float yScale, uint32_t colour, float alpha);
void Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void Surface_DrawTiled(int id, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                       float top, float width, float height, uint32_t colour, float alpha);
// The surface's width x height pixels (0xAARRGGBB, a managed block), or null.
uint32_t* Surface_ReadPixels(int id);
// width x height pixels from (x, y) (a negative x or y counts as 0; those off
// the surface read 0), or null.
uint32_t* Surface_ReadPixelsRect(int id, int x, int y, int width, int height);
// Hands the buffer module its way to surfaces (start-up).
void Surface_Init();
// A new 32-bit bitmap of the rectangle's pixels, or null.
TBitmap* Surface_ToBitmap(int id, int x, int y, int width, int height);
