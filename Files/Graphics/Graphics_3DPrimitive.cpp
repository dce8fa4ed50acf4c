/*
 * Gathers the vertices of one primitive in g_Primitive3D and sends them to a model recorder or to
 * the drawing batch. The order is GR_3D_PrimitiveBegin, then vertex calls, then
 * GR_3D_PrimitiveEnd. The vertex functions go through Append, which maps texture coordinates and,
 * when the buffer is full, sends it and carries on with the vertices the primitive still needs.
 * The shapes at the end use the same path and the same buffer, so drawing one between Begin and
 * End discards the primitive being built.
 */
#include "Files/Graphics/Graphics_3DPrimitive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Model.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"

Primitive3DState g_Primitive3D;

namespace {

Primitive3DState& P = g_Primitive3D;

// 999 is a multiple of three, so a full triangle list is split between triangles. A line list is
// likewise split between lines as long as PRIMITIVE3D_MAX_VERTICES is even.
int LimitOf(int kind) { return kind == PRIM_TRIANGLELIST ? 999 : PRIMITIVE3D_MAX_VERTICES; }

// Sends the first count vertices and leaves the buffer and P.count alone; the caller decides what
// to keep. An unknown kind or an empty primitive is dropped.
void Emit(int count) {
    if (P.kind < PRIM_POINTLIST || P.kind > PRIM_TRIANGLEFAN || count <= 0) return;
    // A recorder takes the place of drawing: no batch space is allocated. The texture is not
    // passed on, though Append has already mapped the coordinates to it.
    if (P.recorder) {
        P.recorder->AddPrimitive(P.kind, count, P.vertices);
        return;
    }
    Texture* texture = P.texture.id >= 0 ? GR_Texture_GetDeviceTexture(P.texture.id) : nullptr;
    // The stride 36 is nine 4-byte values: position, normal, colour and texture coordinates. It
    // has to match sizeof(VertexPosNormalColourTex), which sizes the copy below.
    uint8_t* out = Graphics::AllocVerts(P.kind, texture, 36, count);
    std::memcpy(out, P.vertices, sizeof(VertexPosNormalColourTex) * size_t(count));
}

void Append(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float u, float v,
            bool textured) {
    // The check comes before the write, so a primitive that exactly fills the buffer is sent once,
    // by GR_3D_PrimitiveEnd.
    if (P.count >= P.limit) GR_3D_PrimitiveFlushFull();
    // Coordinates are relative to the entry and become relative to its whole texture. For an entry
    // at x = 64, 32 wide, in a texture 256 wide, u = 0.5 gives (64 + 16) / 256 = 0.3125.
    if (textured && P.texture.hasEntry) {
        u = (P.texture.entryX + u * P.texture.entryWidth) / P.texture.textureWidth;
        v = (P.texture.entryY + v * P.texture.entryHeight) / P.texture.textureHeight;
    }
    P.vertices[P.count++] = {x, y, z, nx, ny, nz, colour, textured ? u : 0.0f, textured ? v : 0.0f};
}

}  // namespace

// The result is cleared first, so a failure leaves a default Texture3D and no remains of an
// earlier one.
bool GR_3D_ResolveTexture(int64_t value, Texture3D* out) {
    *out = Texture3D();
    // -1 asks for no texture and counts as success.
    if (value == -1) return true;
    // A plain texture id has no entry, so Append uses its coordinates unchanged.
    if (value >= 0 && value <= TEXTURE_ID_LIMIT && GR_Texture_Exists(int(value))) {
        out->id = int(value);
        return true;
    }
    // Only handles the texture table handed out are followed as entries.
    TexturePageEntry* entry = value > TEXTURE_ID_LIMIT ? GR_Texture_EntryFromHandle(value) : nullptr;
    Texture* device = entry ? GR_Texture_GetDeviceTexture(entry->texture) : nullptr;
    // Refusing sizes of zero or less also keeps the divisions in Append from dividing by zero.
    if (!device || device->Width() <= 0 || device->Height() <= 0) return false;
    out->id = entry->texture;
    out->hasEntry = true;
    // The rectangle is copied, so the primitive does not depend on the entry after this call.
    out->entryX = entry->sourceX;
    out->entryY = entry->sourceY;
    out->entryWidth = entry->sourceWidth;
    out->entryHeight = entry->sourceHeight;
    out->textureWidth = float(device->Width());
    out->textureHeight = float(device->Height());
    return true;
}

void GR_3D_PrimitiveBegin(int kind, int64_t texture) {
    // Whatever an unfinished primitive had gathered is dropped here.
    P.count = 0;
    P.kind = kind;
    P.limit = LimitOf(kind);
    if (!GR_3D_ResolveTexture(texture, &P.texture)) Code_Error_Raise("Illegal texture supplied.");
}

// The count is left as it is; the next Begin empties the buffer.
void GR_3D_PrimitiveEnd() { Emit(P.count); }

// Sends a full buffer and moves to its front the vertices that join the next part to this one.
void GR_3D_PrimitiveFlushFull() {
    int n = P.count;
    Emit(n);
    // Too few to carry anything over: the buffer starts empty.
    int carried = P.kind == PRIM_LINESTRIP ? 1 : P.kind == PRIM_TRIANGLESTRIP || P.kind == PRIM_TRIANGLEFAN ? 2 : 0;
    if (n < carried) {
        P.count = 0;
        return;
    }
    switch (P.kind) {
        case PRIM_LINESTRIP:
            // The last point also starts the next line.
            P.vertices[0] = P.vertices[n - 1];
            P.count = 1;
            break;
        case PRIM_TRIANGLESTRIP: {
            // Both are copied out first, because in a short buffer the slots written below overlap
            // the ones read.
            VertexPosNormalColourTex a = P.vertices[n - 2], b = P.vertices[n - 1];
            // An odd count would turn the winding of what follows: A goes in twice.
            if (n % 2 == 1) {
                // With five vertices the next triangle would be number 3, an odd one. After A, A,
                // B it becomes number 1, odd as well, and the triangle A, A, B has no area.
                P.vertices[0] = a, P.vertices[1] = a, P.vertices[2] = b;
                P.count = 3;
            } else {
                P.vertices[0] = a, P.vertices[1] = b;
                P.count = 2;
            }
            break;
        }
        case PRIM_TRIANGLEFAN:
            // Slot 0 still holds the centre of the fan, so just the last rim vertex has to move.
            P.vertices[1] = P.vertices[n - 1];
            P.count = 2;
            break;
        // Points and lists share no vertices between their parts.
        default: P.count = 0; break;
    }
}

// Clears the lowest bit, which GR_3D_ExplicitColourVertex sets, so the two colour sources can be
// told apart. The cost is at most one step in that channel: 0xFF8040FF becomes 0xFF8040FE.
uint32_t GR_3D_DrawColourVertex() { return g_DrawState.colour & ~1u; }

uint32_t GR_3D_ExplicitColourVertex(uint32_t colour, float alpha) {
    return Colour_ToARGB(colour, Colour_AlphaToByte(alpha)) | 1u;
}

void GR_3D_Vertex(float x, float y, float z) { Append(x, y, z, 0, 0, 0, GR_3D_DrawColourVertex(), 0, 0, false); }

void GR_3D_VertexColour(float x, float y, float z, uint32_t colour, float alpha) {
    Append(x, y, z, 0, 0, 0, GR_3D_ExplicitColourVertex(colour, alpha), 0, 0, false);
}

void GR_3D_VertexTexture(float x, float y, float z, float u, float v) {
    Append(x, y, z, 0, 0, 0, GR_3D_DrawColourVertex(), u, v, true);
}

void GR_3D_VertexTextureColour(float x, float y, float z, float u, float v, uint32_t colour, float alpha) {
    Append(x, y, z, 0, 0, 0, GR_3D_ExplicitColourVertex(colour, alpha), u, v, true);
}

void GR_3D_VertexNormal(float x, float y, float z, float nx, float ny, float nz) {
    Append(x, y, z, nx, ny, nz, GR_3D_DrawColourVertex(), 0, 0, false);
}

void GR_3D_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float alpha) {
    Append(x, y, z, nx, ny, nz, GR_3D_ExplicitColourVertex(colour, alpha), 0, 0, false);
}

void GR_3D_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
    Append(x, y, z, nx, ny, nz, GR_3D_DrawColourVertex(), u, v, true);
}

void GR_3D_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                     uint32_t colour, float alpha) {
    Append(x, y, z, nx, ny, nz, GR_3D_ExplicitColourVertex(colour, alpha), u, v, true);
}

// ---- Shapes ---------------------------------------------------------------------------

namespace {

// The corners may come in either order. x from 10 to 30 gives rx 10 and cx 20; swapped, rx is -10,
// which mirrors the shape and its winding.
struct Box {
    float x1, y1, z1, x2, y2, z2;
    float rx() const { return (x2 - x1) / 2.0f; }
    float ry() const { return (y2 - y1) / 2.0f; }
    float rz() const { return (z2 - z1) / 2.0f; }
    float cx() const { return (x1 + x2) / 2.0f; }
    float cy() const { return (y1 + y2) / 2.0f; }
    float cz() const { return (z1 + z2) / 2.0f; }
};

struct Ring {
    // Limited to 3..128. The arrays need 129 places because the first point is repeated at index
    // steps, giving a texture seam its own vertex with its own u.
    int steps;
    float cosines[129], sines[129];
    explicit Ring(int requested) {
        steps = std::min(std::max(requested, 3), 128);
        for (int i = 0; i <= steps; ++i) {
            float a = float(2.0 * i * 3.1415927 / steps);
            cosines[i] = std::cos(a);
            sines[i] = std::sin(a);
        }
    }
};

// Shape vertices take the current draw colour.
void V(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
    GR_3D_VertexNormalTexture(x, y, z, nx, ny, nz, u, v);
}

void Begin(int kind, int64_t texture) { GR_3D_PrimitiveBegin(kind, texture); }

// The closed bottom: a fan from the centre round the ring backwards at z1.
void BottomFan(const Box& b, const Ring& r, int64_t texture) {
    Begin(PRIM_TRIANGLEFAN, texture);
    V(b.cx(), b.cy(), b.z1, 0, 0, -1, 0, 0);
    // Running backwards reverses the winding against the top fan, so this cap faces down.
    for (int i = r.steps; i >= 0; --i)
        V(r.cosines[i] * b.rx() + b.cx(), r.sines[i] * b.ry() + b.cy(), b.z1, 0, 0, -1, 0, 0);
    GR_3D_PrimitiveEnd();
}

}  // namespace

void GR_3D_DrawBlock(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v) {
    TextureRepeatScope repeat;
    Begin(PRIM_TRIANGLELIST, texture);
    struct P3 {
        float x, y, z;
    };
    // Two triangles (p0, p1, p2), (p2, p3, p0) with the corners' texture coordinates.
    auto face = [](const P3 (&p)[4], float nx, float ny, float nz, const float (&uv)[4][2]) {
        // Corners 0 and 2 are used twice, giving 6 vertices a face and 36 for the block. Faces
        // share no corners, as each has its own normal and coordinates.
        static const int order[6] = {0, 1, 2, 2, 3, 0};
        for (int k : order) V(p[k].x, p[k].y, p[k].z, nx, ny, nz, uv[k][0], uv[k][1]);
    };
    // On the four upright faces v runs from 0 at z1 to its full value at z2; the bottom face uses
    // the same table along y.
    const float side[4][2] = {{0, 0}, {0, v}, {h, v}, {h, 0}};
    const float top[4][2] = {{0, 0}, {h, 0}, {h, v}, {0, v}};
    face({{x1, y1, z1}, {x1, y2, z1}, {x2, y2, z1}, {x2, y1, z1}}, 0, 0, -1, side);
    face({{x1, y1, z2}, {x2, y1, z2}, {x2, y2, z2}, {x1, y2, z2}}, 0, 0, 1, top);
    face({{x1, y2, z1}, {x1, y2, z2}, {x2, y2, z2}, {x2, y2, z1}}, 0, 1, 0, side);
    face({{x2, y2, z1}, {x2, y2, z2}, {x2, y1, z2}, {x2, y1, z1}}, 1, 0, 0, side);
    face({{x2, y1, z1}, {x2, y1, z2}, {x1, y1, z2}, {x1, y1, z1}}, 0, -1, 0, side);
    face({{x1, y1, z1}, {x1, y1, z2}, {x1, y2, z2}, {x1, y2, z1}}, -1, 0, 0, side);
    GR_3D_PrimitiveEnd();
}

void GR_3D_DrawCylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h,
                        float v, bool closed, int steps) {
    TextureRepeatScope repeat;
    const Box b{x1, y1, z1, x2, y2, z2};
    const Ring r(steps);
    if (closed) {
        Begin(PRIM_TRIANGLEFAN, texture);
        V(b.cx(), b.cy(), z2, 0, 0, 1, 0, v);
        for (int i = 0; i <= r.steps; ++i)
            V(r.cosines[i] * b.rx() + b.cx(), r.sines[i] * b.ry() + b.cy(), z2, 0, 0, 1, 0, v);
        GR_3D_PrimitiveEnd();
    }
    Begin(PRIM_TRIANGLESTRIP, texture);
    for (int i = 0; i <= r.steps; ++i) {
        // u spreads h repeats round the ring: with h = 2 and 8 steps, i = 4 gives 1.
        float x = r.cosines[i] * b.rx() + b.cx(), y = r.sines[i] * b.ry() + b.cy(), u = i * h / r.steps;
        // The normals come from the unit circle, without the radii, so they keep length 1.
        V(x, y, z2, r.cosines[i], r.sines[i], 0, u, v);
        V(x, y, z1, r.cosines[i], r.sines[i], 0, u, 0);
    }
    GR_3D_PrimitiveEnd();
    if (closed) BottomFan(b, r, texture);
}

void GR_3D_DrawCone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v,
                    bool closed, int steps) {
    TextureRepeatScope repeat;
    const Box b{x1, y1, z1, x2, y2, z2};
    const Ring r(steps);
    Begin(PRIM_TRIANGLESTRIP, texture);
    for (int i = 0; i <= r.steps; ++i) {
        float u = i * h / r.steps;
        // The tip is repeated for each step so that it can carry that step's u. Every second
        // triangle of the strip therefore has no area.
        V(b.cx(), b.cy(), z2, 0, 0, 1, u, v);
        V(r.cosines[i] * b.rx() + b.cx(), r.sines[i] * b.ry() + b.cy(), z1, r.cosines[i], r.sines[i], 0, u, 0);
    }
    GR_3D_PrimitiveEnd();
    if (closed) BottomFan(b, r, texture);
}

void GR_3D_DrawEllipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h,
                         float v, int steps) {
    TextureRepeatScope repeat;
    const Box b{x1, y1, z1, x2, y2, z2};
    const Ring r(steps);
    // Pole to pole is half a turn, so half the steps are enough: 24 steps give 12 bands and 3 give
    // 2.
    const int bands = (r.steps + 1) / 2;
    for (int band = 0; band < bands; ++band) {
        // phi runs from 0 at z2 to a half turn at z1. Neighbouring bands get their common edge
        // from the same expression, so no gap opens between them.
        const float phi[2] = {float(band * 3.1415927 / bands), float((band + 1) * 3.1415927 / bands)};
        Begin(PRIM_TRIANGLESTRIP, texture);
        for (int i = 0; i <= r.steps; ++i) {
            for (int k = 0; k < 2; ++k) {
                float s = std::sin(phi[k]), c = std::cos(phi[k]);
                float nx = r.cosines[i] * s, ny = r.sines[i] * s;
                // v grows from z2 down to z1, the opposite of the cylinder and the cone.
                V(nx * b.rx() + b.cx(), ny * b.ry() + b.cy(), c * b.rz() + b.cz(), nx, ny, c, i * h / r.steps,
                  (band + k) * v / bands);
            }
        }
        GR_3D_PrimitiveEnd();
    }
}

void GR_3D_DrawWall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v) {
    TextureRepeatScope repeat;
    float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // No length, no side to face: nothing to draw.
    if (!(len > 0.0f) || !std::isfinite(len)) return;
    // The normal is level and at right angles to the wall: from (0, 0) to (10, 0) it is (0, -1).
    // Swapping the ends turns it round.
    float nx = (y2 - y1) / len, ny = -(x2 - x1) / len;
    Begin(PRIM_TRIANGLEFAN, texture);
    V(x1, y1, z1, nx, ny, 0, 0, 0);
    V(x2, y2, z1, nx, ny, 0, h, 0);
    V(x2, y2, z2, nx, ny, 0, h, v);
    V(x1, y1, z2, nx, ny, 0, 0, v);
    GR_3D_PrimitiveEnd();
}

void GR_3D_DrawFloor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v) {
    TextureRepeatScope repeat;
    // The slope runs along x and z, so y plays no part in the length or the normal.
    float len = std::sqrt((z2 - z1) * (z2 - z1) + (x2 - x1) * (x2 - x1));
    if (!(len > 0.0f) || !std::isfinite(len)) return;
    // A rise of 4 over a run of 3 gives length 5 and the normal (-0.8, 0, 0.6). A level floor with
    // x2 above x1 gives (0, 0, 1).
    float nx = -(z2 - z1) / len, nz = (x2 - x1) / len;
    Begin(PRIM_TRIANGLEFAN, texture);
    V(x1, y1, z1, nx, 0, nz, 0, 0);
    V(x1, y2, z1, nx, 0, nz, 0, v);
    V(x2, y2, z2, nx, 0, nz, h, v);
    V(x2, y1, z2, nx, 0, nz, h, 0);
    GR_3D_PrimitiveEnd();
}
