// Immediate 3-D primitives built vertex by vertex, and the shapes built out of
// them (block, cylinder, cone, ellipsoid, wall, floor). Vertices gather in a
// fixed buffer of 1000; a primitive that outgrows it is emitted in pieces that
// keep strips and fans whole. Each piece goes into the vertex batch, or into
// the active recorder while a model is being recorded.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Batch.h"

class GraphicsRecorder;

constexpr int PRIMITIVE3D_MAX_VERTICES = 1000;

// What a texture argument names: a texture id (-1 none) and, for a page entry,
// the rectangle that texture coordinates are mapped into.
struct Texture3D {
    int id = -1;
    bool hasEntry = false;
    float entryX = 0, entryY = 0, entryWidth = 0, entryHeight = 0;
    float textureWidth = 1, textureHeight = 1;
};
// A texture id in use, -1, or a page-entry handle the texture table handed out;
// false for anything else (out then names no texture).
bool GR_3D_ResolveTexture(int64_t value, Texture3D* out);

struct Primitive3DState {
    VertexPosNormalColourTex vertices[PRIMITIVE3D_MAX_VERTICES];
    int count = 0;
    int kind = 0;
    int limit = PRIMITIVE3D_MAX_VERTICES;
    Texture3D texture;
    GraphicsRecorder* recorder = nullptr;  // the model being recorded, or none
};
extern Primitive3DState g_Primitive3D;

// texture as GR_3D_ResolveTexture takes it; another value is the run-time
// error "Illegal texture supplied." and the primitive has no texture.
void GR_3D_PrimitiveBegin(int kind, int64_t texture);
void GR_3D_PrimitiveEnd();
void GR_3D_PrimitiveFlushFull();

// The vertex writers; colours are engine colours, alpha 0..1.
void GR_3D_Vertex(float x, float y, float z);
void GR_3D_VertexColour(float x, float y, float z, uint32_t colour, float alpha);
void GR_3D_VertexTexture(float x, float y, float z, float u, float v);
void GR_3D_VertexTextureColour(float x, float y, float z, float u, float v, uint32_t colour, float alpha);
void GR_3D_VertexNormal(float x, float y, float z, float nx, float ny, float nz);
void GR_3D_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float alpha);
void GR_3D_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v);
void GR_3D_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                     uint32_t colour, float alpha);
// The colour a vertex of each kind stores: the draw colour with bit 0 clear;
// an explicit colour with bit 0 set, so that a model's recolouring, which
// looks for the draw colour, never takes it.
uint32_t GR_3D_DrawColourVertex();
uint32_t GR_3D_ExplicitColourVertex(uint32_t colour, float alpha);

// Shapes; steps are held to 3..128.
void GR_3D_DrawBlock(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                     float vrepeat);
void GR_3D_DrawCylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                        float vrepeat, bool closed, int steps);
void GR_3D_DrawCone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                    float vrepeat, bool closed, int steps);
void GR_3D_DrawEllipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                         float vrepeat, int steps);
void GR_3D_DrawWall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                    float vrepeat);
void GR_3D_DrawFloor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                     float vrepeat);
