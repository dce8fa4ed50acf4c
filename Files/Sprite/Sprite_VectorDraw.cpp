// Drawing one frame of a vector sprite: the placed objects in file order, each
// shape's meshes as triangles with solid, gradient or bitmap fills and their
// lines, clipping objects written into the stencil buffer, and an optional
// fringe of triangles fading to transparent along the outer edges.
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

namespace {

// Engine render-state slots and sampler kinds the clipping and fills use.
constexpr int SLOT_ZWRITE = 4, SLOT_COLOURWRITE = 24, SLOT_STENCIL = 25, SLOT_STENCILPASS = 28,
              SLOT_STENCILFUNC = 29, SLOT_STENCILREF = 30;
// The sampler writes in the code below use two values, 0 and 1; the bitmap branch of
// DrawVectorObject calls the 1 clamp.
constexpr int SAMPLER_ADDRESSU = 2, SAMPLER_ADDRESSV = 3;

// Points of one mesh, transformed once: fill points, moved fill points, line
// points, moved line points (x, y pairs).
struct Scratch {
    // Each buffer holds VECTOR_MESH_POINTS pairs, and neither Transform nor TransformMoved checks
    // a bound, so no mesh may have more points than that.
    std::vector<float> fill, fillMoved, line, lineMoved;
    Scratch() {
        fill.resize(size_t(VECTOR_MESH_POINTS) * 2);
        fillMoved.resize(size_t(VECTOR_MESH_POINTS) * 2);
        line.resize(size_t(VECTOR_MESH_POINTS) * 2);
        lineMoved.resize(size_t(VECTOR_MESH_POINTS) * 2);
    }
};
// One set serves every mesh: a mesh overwrites the points of the one before, so WriteMesh has to
// use them up before the next Transform.
Scratch& Points() {
    static Scratch s;
    return s;
}

// The size of the target being drawn to, taken once per frame drawn.
float g_targetWidth = 1.0f, g_targetHeight = 1.0f;

// Takes 64 bits so that a large multiplier or addition is clamped before it is narrowed to int.
inline int Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }

// Channel c of an ARGB word (0 blue, 1 green, 2 red, 3 alpha) and of the
// multipliers and additions, which go red, green, blue, alpha.
inline int Channel(uint32_t argb, int c) { return int(argb >> (8 * c) & 0xFF); }
// Maps the byte position in the word to the place in add and multiply: 0 (blue) gives 2, 1 gives
// 1, 2 (red) gives 0, and alpha stays 3.
inline int TransformIndex(int c) { return c == 3 ? 3 : 2 - c; }

// Per channel: fill times draw over 256, then times the object's multiplier over 256, plus its
// addition, clamped to 0..255. A multiplier of 256 changes nothing, yet dividing by 256 costs a
// step: fill 255 and draw 255 give 65025 / 256 = 254.
uint32_t SolidColour(uint32_t fill, uint32_t draw, const VectorObject& o) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        int t = TransformIndex(c);
        int64_t v = int64_t(o.add[t]) + ((int64_t((Channel(fill, c) * Channel(draw, c)) / 256) * o.multiply[t]) >> 8);
        out |= uint32_t(Clamp255(v)) << (8 * c);
    }
    return out;
}

// The fill's own colour comes from the texture here, so only the draw colour passes through the
// object's multiplier and addition. With multiplier 256 and addition 0 a draw channel of 255 stays
// 255.
uint32_t TexturedColour(uint32_t draw, const VectorObject& o) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        int t = TransformIndex(c);
        // Division rounds towards zero, while the shift in SolidColour rounds a negative product
        // down, so the two can differ by one step before the addition.
        int64_t v = int64_t(o.add[t]) + int64_t(Channel(draw, c)) * o.multiply[t] / 256;
        out |= uint32_t(Clamp255(v)) << (8 * c);
    }
    return out;
}

// Points are row vectors: x and y take the first two rows, and the move sits in row 3. Depth is
// left out, as WriteMesh gives every vertex GR_Depth.
void Transform(const D3DMATRIX& m, const float* in, float* out, size_t count) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[1][0], d = m.m[1][1], e = m.m[3][0], f = m.m[3][1];
    for (size_t i = 0; i < count; ++i) {
        float x = in[2 * i], y = in[2 * i + 1];
        out[2 * i] = x * a + y * c + e;
        out[2 * i + 1] = x * b + y * d + f;
    }
}

// Points moved outward by their fringe offsets, in shape units and then transformed.
void TransformMoved(const D3DMATRIX& m, const float* in, const float* offsets, float width, float* out,
                    size_t count) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[1][0], d = m.m[1][1], e = m.m[3][0], f = m.m[3][1];
    for (size_t i = 0; i < count; ++i) {
        // The offset is added before the matrix is applied, so rotation, mirroring and uneven
        // scaling act on the fringe as they do on the shape.
        float x = in[2 * i] + offsets[2 * i] * width, y = in[2 * i + 1] + offsets[2 * i + 1] * width;
        out[2 * i] = x * a + y * c + e;
        out[2 * i + 1] = x * b + y * d + f;
    }
}

// How many target pixels one shape unit spans through the matrix and the
// renderer's transforms (half the longer of the unit vectors' lengths).
float PixelsPerUnit(const D3DMATRIX& m) {
    // Sends the shape's origin and its two unit points through both matrices and measures the
    // distances on the target. Clip space runs from -1 to 1, two units across the target, hence
    // the half: a unit spanning 0.01 in clip space on a target 800 wide is 0.01 * 800 * 0.5 = 4
    // pixels.
    const D3DMATRIX& wvp = Graphics::g_WorldViewProjection;
    auto clip = [&](float x, float y, float* cx, float* cy) {
        float px = x * m.m[0][0] + y * m.m[1][0] + m.m[3][0];
        float py = x * m.m[0][1] + y * m.m[1][1] + m.m[3][1];
        float X = px * wvp.m[0][0] + py * wvp.m[1][0] + GR_Depth * wvp.m[2][0] + wvp.m[3][0];
        float Y = px * wvp.m[0][1] + py * wvp.m[1][1] + GR_Depth * wvp.m[2][1] + wvp.m[3][1];
        float W = px * wvp.m[0][3] + py * wvp.m[1][3] + GR_Depth * wvp.m[2][3] + wvp.m[3][3];
        // Keeps the division below defined when the projection gives no usable W.
        if (W == 0.0f) W = 1.0f;
        *cx = X / W;
        *cy = Y / W;
    };
    float x0, y0, x1, y1, x2, y2;
    clip(0, 0, &x0, &y0);
    clip(1, 0, &x1, &y1);
    clip(0, 1, &x2, &y2);
    // Only lengths are taken from these, so it does not matter that clip space and the target
    // count y in opposite directions.
    float ax = (x1 - x0) * g_targetWidth, ay = (y1 - y0) * g_targetHeight;
    float bx = (x2 - x0) * g_targetWidth, by = (y2 - y0) * g_targetHeight;
    float la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
    float p = (la > lb ? la : lb) * 0.5f;
    // A result that is infinite or not a number becomes 0, which DrawVectorObject takes as "scale
    // unknown" and does not divide by.
    return std::isfinite(p) ? p : 0.0f;
}

// Texture coordinates of a shape point.
struct UVMap {
    float a, b, c, d, e, f;  // u = a x + b y + c, v = d x + e y + f
    void Of(float x, float y, float* u, float* v) const {
        *u = a * x + b * y + c;
        *v = d * x + e * y + f;
    }
};

// Writes a mesh's triangles (and fringe quads) of one colour, untextured or
// with texture coordinates from the map; returns the triangle count.
int WriteMesh(const float* points, const float* moved, const std::vector<float>& shapePoints,
              const std::vector<float>& offsets, const std::vector<uint16_t>& triangles,
              const std::vector<uint16_t>& edges, float fringeWidth, bool fringe, uint32_t inner, uint32_t outer,
              Texture* texture, const UVMap* uv) {
    const size_t T = triangles.size() / 3;
    // Each fringe edge becomes a quad of two triangles: 10 mesh triangles and 4 edges make (10 +
    // 8) * 3 = 54 vertices. The loops below must write exactly n of them, since that is what is
    // asked of AllocVerts.
    const size_t E = fringe ? edges.size() / 2 : 0;
    const size_t n = (T + 2 * E) * 3;
    // An empty mesh leaves before any vertices are requested.
    if (n == 0) return 0;
    const float z = GR_Depth;
    // Without a map the smaller vertex, which has no texture coordinates, is used and no texture
    // is bound to the batch. A caller that passes a texture must therefore pass a map as well.
    if (!uv) {
        VertexPosColour* v =
            reinterpret_cast<VertexPosColour*>(Graphics::AllocVerts(PRIM_TRIANGLELIST, nullptr, 16, int(n)));
        const uint16_t* t = triangles.data();
        for (size_t i = 0; i < T * 3; ++i, ++v) {
            const float* p = points + 2 * size_t(t[i]);
            v->x = p[0], v->y = p[1], v->z = z, v->colour = inner;
        }
        // For an edge a-b with moved points a' and b' the triangles are a, b, a' and a', b, b'.
        // They share the diagonal b-a', and the colour runs from inner on the shape's edge to
        // outer on the moved one.
        for (size_t i = 0; i < E; ++i) {
            uint16_t a = edges[2 * i], b = edges[2 * i + 1];
            const float* pa = points + 2 * size_t(a);
            const float* pb = points + 2 * size_t(b);
            const float* qa = moved + 2 * size_t(a);
            const float* qb = moved + 2 * size_t(b);
            *v++ = {pa[0], pa[1], z, inner};
            *v++ = {pb[0], pb[1], z, inner};
            *v++ = {qa[0], qa[1], z, outer};
            *v++ = {qa[0], qa[1], z, outer};
            *v++ = {pb[0], pb[1], z, inner};
            *v++ = {qb[0], qb[1], z, outer};
        }
        return int(T + 2 * E);
    }
    VertexPosColourTex* v =
        reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 24, int(n)));
    // Position comes from the transformed point, texture coordinates from the untransformed shape
    // point, because the map is defined in shape units. The texture thus stays fixed to the shape
    // however the object is moved or turned.
    auto put = [&](const float* p, const float* shape, uint32_t colour) {
        v->x = p[0], v->y = p[1], v->z = z, v->colour = colour;
        uv->Of(shape[0], shape[1], &v->u, &v->v);
        ++v;
    };
    const uint16_t* t = triangles.data();
    for (size_t i = 0; i < T * 3; ++i) put(points + 2 * size_t(t[i]), shapePoints.data() + 2 * size_t(t[i]), inner);
    for (size_t i = 0; i < E; ++i) {
        uint16_t a = edges[2 * i], b = edges[2 * i + 1];
        // The moved corner in shape units, by the same sum TransformMoved uses before its matrix.
        // Both must agree, or the texture would shift or stretch across the fringe.
        float sa[2] = {shapePoints[2 * a] + offsets[2 * a] * fringeWidth,
                       shapePoints[2 * a + 1] + offsets[2 * a + 1] * fringeWidth};
        float sb[2] = {shapePoints[2 * b] + offsets[2 * b] * fringeWidth,
                       shapePoints[2 * b + 1] + offsets[2 * b + 1] * fringeWidth};
        put(points + 2 * size_t(a), &shapePoints[2 * a], inner);
        put(points + 2 * size_t(b), &shapePoints[2 * b], inner);
        put(moved + 2 * size_t(a), sa, outer);
        put(moved + 2 * size_t(a), sa, outer);
        put(points + 2 * size_t(b), &shapePoints[2 * b], inner);
        put(moved + 2 * size_t(b), sb, outer);
    }
    return int(T + 2 * E);
}

// A solid fill draws through the white texture while a shader is set: the
// shader then samples something.
Texture* WhiteTextureForShader() {
    // Null sends solid fills and lines down the untextured path of WriteMesh; a negative index
    // means there is no white texture to use.
    if (!Shader_Current() || g_WhiteTexture < 0) return nullptr;
    return GR_Texture_GetDeviceTexture(g_WhiteTexture);
}

// Gives every corner the coordinates 0, 0; in a texture of one colour the place sampled makes no
// difference.
const UVMap kWhiteUV = {0, 0, 0, 0, 0, 0};

}  // namespace

// Draws one placed object and returns the number of triangles written, 0 if it has nothing to
// draw. DrawVector also calls it to write clippers into the stencil, with the colour writes off
// and antiAlias false, so it must leave the stencil and write states as it finds them; it changes
// only the two sampler address modes.
int CSprite::DrawVectorObject(const void* objectPointer, const D3DMATRIX& spriteMatrix, const D3DMATRIX& textureBase,
                              uint32_t drawColour, bool antiAlias) {
    const VectorObject& o = *static_cast<const VectorObject*>(objectPointer);
    const VectorItems* items = static_cast<const VectorItems*>(vectorItems);
    if (!o.draw || !items || o.item < 0 || size_t(o.item) >= items->items.size()) return 0;
    const VectorItem& item = items->items[size_t(o.item)];
    // Items of other types, such as the bitmaps that fills refer to, draw nothing when placed
    // directly.
    if (item.type != VITEM_SHAPE) return 0;
    D3DMATRIX m;
    // The object's own matrix is applied first, then the sprite's, which leads from shape units to
    // the place in the room.
    Matrix_Multiply(&m, o.matrix, spriteMatrix);
    float fringeWidth = 0.0f;
    if (antiAlias) {
        float level = g_SwfAntiAliasLevel < 0.0f ? 0.0f : g_SwfAntiAliasLevel > 1.0f ? 1.0f : g_SwfAntiAliasLevel;
        float p = PixelsPerUnit(m);
        // Turns a width in pixels into shape units: at level 1 and 0.05 pixels per unit the fringe
        // is 1 / 0.05 = 20 units, one pixel on the target. With no usable scale the level itself
        // serves as the width.
        fringeWidth = p > 0.0f ? level / p : level;
    }
    // The draw colour with alpha 0, for the outer side of the fringe. The alpha product becomes 0,
    // so the outer alpha is the object's own alpha addition, clamped.
    const uint32_t outerDraw = drawColour & 0x00FFFFFFu;
    Scratch& s = Points();
    Texture* white = WhiteTextureForShader();
    int written = 0;
    for (const VectorGroup& g : item.groups) {
        for (const VectorMesh& mesh : g.meshes) {
            // A negative style means the mesh has no fill. Any other value indexes the group's
            // fills unchecked, so it must lie within them.
            if (mesh.fillStyle >= 0 && !mesh.fillTriangles.empty()) {
                const VectorFill& fill = g.fills[size_t(mesh.fillStyle)];
                size_t P = mesh.fillPoints.size() / 2;
                bool fringe = antiAlias && !mesh.fillFringeEdges.empty();
                Texture* texture = nullptr;
                UVMap uv{};
                bool draws = true;
                if (fill.kind == VFILL_GRADIENT) {
                    texture = fill.texture >= 0 ? GR_Texture_GetDeviceTexture(fill.texture) : nullptr;
                    // Gradient space, then the texture's: 1/32768 and half a texture across.
                    const float k = textureBase.m[0][0], ox = textureBase.m[3][0], oy = textureBase.m[3][1];
                    // Gradient space from -16384 to 16384 lands on 0 to 1: -16384 / 32768 + 0.5 =
                    // 0 and 16384 / 32768 + 0.5 = 1.
                    uv = {fill.matrix[0] * k, fill.matrix[1] * k, fill.matrix[2] * k + ox,
                          fill.matrix[3] * k, fill.matrix[4] * k, fill.matrix[5] * k + oy};
                    g_RenderStates.SetSamplerState(0, SAMPLER_ADDRESSU, 1);
                    g_RenderStates.SetSamplerState(0, SAMPLER_ADDRESSV, 1);
                    // A fill whose texture cannot be had is skipped on its own; the lines of the
                    // same mesh are still drawn below.
                    draws = texture != nullptr;
                } else if (fill.kind == VFILL_BITMAP) {
                    const VectorItem* bitmap = fill.bitmapItem >= 0 ? &items->items[size_t(fill.bitmapItem)] : nullptr;
                    texture = bitmap && bitmap->texture >= 0 ? GR_Texture_GetDeviceTexture(bitmap->texture) : nullptr;
                    if (texture) {
                        const float iw = 1.0f / float(texture->Width()), ih = 1.0f / float(texture->Height());
                        // The fill's matrix yields bitmap pixels, and dividing by the texture's
                        // size yields coordinates: pixel 32 of a 64 wide texture becomes 0.5. The
                        // first row is divided by the width, the second by the height.
                        uv = {fill.matrix[0] * iw, fill.matrix[1] * iw, fill.matrix[2] * iw,
                              fill.matrix[3] * ih, fill.matrix[4] * ih, fill.matrix[5] * ih};
                        // Fill modes 0 and 2 set the address modes to 0, every other mode sets
                        // them to 1.
                        uint32_t clamp = fill.fillMode == 0 || fill.fillMode == 2 ? 0 : 1;
                        g_RenderStates.SetSamplerState(0, SAMPLER_ADDRESSU, clamp);
                        g_RenderStates.SetSamplerState(0, SAMPLER_ADDRESSV, clamp);
                    }
                    draws = texture != nullptr;
                } else if (fill.kind != VFILL_SOLID) {
                    // A fill of unknown kind is left out rather than drawn with an empty map.
                    draws = false;
                }
                if (draws) {
                    // Fills that are not drawn skip this work. The moved points are computed only
                    // with a fringe, and WriteMesh reads them only then, so stale ones from an
                    // earlier mesh do no harm.
                    Transform(m, mesh.fillPoints.data(), s.fill.data(), P);
                    if (fringe)
                        TransformMoved(m, mesh.fillPoints.data(), mesh.fillFringeOffsets.data(), fringeWidth,
                                       s.fillMoved.data(), mesh.fillFringeOffsets.size() / 2);
                    if (fill.kind == VFILL_SOLID) {
                        // The two colours differ only in the draw alpha, so the fringe fades
                        // without a change of hue.
                        uint32_t inner = SolidColour(fill.colour, drawColour, o);
                        uint32_t outer = SolidColour(fill.colour, outerDraw, o);
                        written += WriteMesh(s.fill.data(), s.fillMoved.data(), mesh.fillPoints,
                                             mesh.fillFringeOffsets, mesh.fillTriangles, mesh.fillFringeEdges,
                                             fringeWidth, fringe, inner, outer, white, white ? &kWhiteUV : nullptr);
                    } else {
                        uint32_t inner = TexturedColour(drawColour, o);
                        uint32_t outer = TexturedColour(outerDraw, o);
                        written += WriteMesh(s.fill.data(), s.fillMoved.data(), mesh.fillPoints,
                                             mesh.fillFringeOffsets, mesh.fillTriangles, mesh.fillFringeEdges,
                                             fringeWidth, fringe, inner, outer, texture, &uv);
                    }
                }
            }
            // Lines come after the fill of their own mesh and so lie over it, while the fill of a
            // later mesh may cover them. They are ready-made triangles too and take the same path
            // as a solid fill.
            if (mesh.lineStyle >= 0 && !mesh.lineTriangles.empty()) {
                uint32_t colour = g.lineColours[size_t(mesh.lineStyle)];
                size_t LP = mesh.linePoints.size() / 2;
                bool fringe = antiAlias && !mesh.lineFringeEdges.empty();
                Transform(m, mesh.linePoints.data(), s.line.data(), LP);
                if (fringe)
                    TransformMoved(m, mesh.linePoints.data(), mesh.lineFringeOffsets.data(), fringeWidth,
                                   s.lineMoved.data(), mesh.lineFringeOffsets.size() / 2);
                written += WriteMesh(s.line.data(), s.lineMoved.data(), mesh.linePoints, mesh.lineFringeOffsets,
                                     mesh.lineTriangles, mesh.lineFringeEdges, fringeWidth, fringe,
                                     SolidColour(colour, drawColour, o), SolidColour(colour, outerDraw, o), white,
                                     white ? &kWhiteUV : nullptr);
            }
        }
    }
    return written;
}

// Draws the frame in three stages: save the render states and build the sprite's matrix, walk the
// objects while keeping a list of open clippers, then close what is still open and put the states
// back. The stencil must hold 0 where the sprite is drawn, because objects inside clippers are
// tested against a plain count.
void CSprite::DrawVector(int frame, float xorig, float yorig, float x, float y, float xScale, float yScale,
                         float angle, uint32_t colour, float alpha) {
    const VectorTimeline* t = static_cast<const VectorTimeline*>(vectorTimeline);
    if (!vectorItems || !t || t->frames.empty()) return;
    const int F = int(t->frames.size());
    // The remainder keeps the sign of frame, so with 10 frames -1 stays -1 and the next line makes
    // it 9; 12 becomes 2.
    frame %= F;
    if (frame < 0) frame += F;
    const VectorFrame& f = t->frames[size_t(frame)];

    RenderStateCache& rs = g_RenderStates;
    // Everything changed below, here or in DrawVectorObject, is read first and written back at the
    // end, so a state newly touched in either place needs a saved value too.
    const uint32_t savedU = rs.GetSamplerState(0, SAMPLER_ADDRESSU), savedV = rs.GetSamplerState(0, SAMPLER_ADDRESSV);
    const uint32_t savedRef = rs.GetRenderState(SLOT_STENCILREF), savedEnable = rs.GetRenderState(SLOT_STENCIL),
                   savedFunc = rs.GetRenderState(SLOT_STENCILFUNC), savedPass = rs.GetRenderState(SLOT_STENCILPASS),
                   savedColour = rs.GetRenderState(SLOT_COLOURWRITE), savedZ = rs.GetRenderState(SLOT_ZWRITE);

    D3DVIEWPORT9 vp{};
    // If the viewport cannot be read or is empty, the size from an earlier call stays in use;
    // PixelsPerUnit depends on it for the fringe width.
    if (Graphics::g_pDevice && SUCCEEDED(Graphics::g_pDevice->GetViewport(&vp)) && vp.Width && vp.Height) {
        g_targetWidth = float(vp.Width);
        g_targetHeight = float(vp.Height);
    }

    const uint32_t draw = GR_Texture_MakeVertexColour(colour, alpha);
    D3DMATRIX m = D3DMatrixIdentity(), step;
    // The order matters: the origin is moved to 0, scaling and rotation then act around it, and
    // the last step puts it at x, y. The origin is in pixels and the shapes in twentieths, so an
    // origin of 16 is a move of -320 units.
    m.m[3][0] = -xorig * 20.0f;
    m.m[3][1] = -yorig * 20.0f;
    step = D3DMatrixIdentity();
    step.m[0][0] = VECTOR_TWIPS * xScale;
    step.m[1][1] = VECTOR_TWIPS * yScale;
    Matrix_Multiply(&m, m, step);
    Matrix_RotationZ(&step, angle);
    Matrix_Multiply(&m, m, step);
    step = D3DMatrixIdentity();
    step.m[3][0] = x;
    step.m[3][1] = y;
    Matrix_Multiply(&m, m, step);
    // DrawVectorObject reads one scale, entry [0][0], for both axes and the two moves of row 3.
    D3DMATRIX base = D3DMatrixIdentity();
    base.m[0][0] = base.m[1][1] = 1.0f / 32768.0f;
    base.m[3][0] = base.m[3][1] = 0.5f;

    // Clipping objects add one to the stencil where they cover; what is drawn
    // inside them must find the count of clippers open.
    std::vector<const VectorObject*> clippers;
    // The list holds pointers into the frame's own objects, which stay in place while it is drawn.
    clippers.reserve(f.objects.size());
    auto restoreWrites = [&] {
        // Goes back to the caller's masks rather than to "all on", so a channel the caller had
        // switched off stays off for the visible objects.
        rs.SetRenderState(SLOT_COLOURWRITE, savedColour);
        rs.SetRenderState(SLOT_ZWRITE, savedZ);
    };
    // Takes the clipper at position i off the stack and out of the stencil.
    auto closeClipper = [&](size_t i) {
        // Drawing the clipper again with DECR takes off what INCR added, so matrix and antiAlias
        // must match the opening call to hit the same pixels. The stencil only counts, so any
        // clipper may close first: with A and B open their overlap holds 2, and closing A leaves 1
        // throughout B.
        const VectorObject* c = clippers[i];
        rs.SetRenderState(SLOT_STENCILFUNC, D3DCMP_ALWAYS);
        rs.SetRenderState(SLOT_STENCILPASS, D3DSTENCILOP_DECR);
        rs.SetRenderState(SLOT_COLOURWRITE, 0);
        rs.SetRenderState(SLOT_ZWRITE, 0);
        DrawVectorObject(c, m, base, draw, false);
        clippers.erase(clippers.begin() + std::ptrdiff_t(i));
        // Has to follow the erase: the reference is the number of clippers that remain.
        rs.SetRenderState(SLOT_STENCILREF, uint32_t(clippers.size()));
        rs.SetRenderState(SLOT_STENCILFUNC, D3DCMP_EQUAL);
        rs.SetRenderState(SLOT_STENCILPASS, D3DSTENCILOP_KEEP);
        restoreWrites();
    };
    for (const VectorObject& o : f.objects) {
        // A clipper reaches up to and including its clipDepth: one with 5 still clips an object at
        // depth 5 and closes before one at depth 6. After a close, i stays put because the erase
        // moved the next clipper into its place.
        for (size_t i = 0; i < clippers.size();) {
            if (clippers[i]->clipDepth < o.depth)
                closeClipper(i);
            else
                ++i;
        }
        // A clipDepth above 0 marks a clipper, which is never visible itself. It is added to the
        // list before the reference is set, so it counts itself: the first sets 1, a second one 2,
        // and only pixels covered by both pass.
        if (o.clipDepth > 0) {
            clippers.push_back(&o);
            rs.SetRenderState(SLOT_STENCIL, 1);
            rs.SetRenderState(SLOT_STENCILFUNC, D3DCMP_ALWAYS);
            rs.SetRenderState(SLOT_STENCILPASS, D3DSTENCILOP_INCR);
            rs.SetRenderState(SLOT_COLOURWRITE, 0);
            rs.SetRenderState(SLOT_ZWRITE, 0);
            // No fringe here, as its transparent pixels would count in the stencil like full ones
            // and widen the clipped area.
            DrawVectorObject(&o, m, base, draw, false);
            rs.SetRenderState(SLOT_STENCILREF, uint32_t(clippers.size()));
            rs.SetRenderState(SLOT_STENCILFUNC, D3DCMP_EQUAL);
            rs.SetRenderState(SLOT_STENCILPASS, D3DSTENCILOP_KEEP);
            restoreWrites();
        } else {
            // With no clipper open the test is switched off; the next clipper switches it on
            // again.
            if (clippers.empty()) rs.SetRenderState(SLOT_STENCIL, 0);
            DrawVectorObject(&o, m, base, draw, g_SwfAntiAlias);
        }
    }
    while (!clippers.empty()) closeClipper(0);

    rs.SetSamplerState(0, SAMPLER_ADDRESSU, savedU);
    rs.SetSamplerState(0, SAMPLER_ADDRESSV, savedV);
    rs.SetRenderState(SLOT_STENCILREF, savedRef);
    rs.SetRenderState(SLOT_STENCIL, savedEnable);
    rs.SetRenderState(SLOT_STENCILFUNC, savedFunc);
    rs.SetRenderState(SLOT_STENCILPASS, savedPass);
    rs.SetRenderState(SLOT_COLOURWRITE, savedColour);
    rs.SetRenderState(SLOT_ZWRITE, savedZ);
}

namespace {
// (q - floor(q)) x period with q = value / period, for a positive period.
float WrapOffset(float value, float period) {
    // Brings negative values up as well: -30 with period 100 gives q = -0.3, floor -1, and so 0.7
    // * 100 = 70. A period that is 0, negative or not a number returns the value unchanged.
    if (!(period > 0.0f)) return value;
    float q = value / period;
    return (q - std::floor(q)) * period;
}
}  // namespace

// Covers the area given by left, top, width_ and height_ with whole copies of the frame, aligned
// so that one copy has its origin at x, y. The two unnamed flags have no effect.
void CSprite::DrawVectorTiled(int frame, float x, float y, float xScale, float yScale, bool, bool, float left,
                              float top, float width_, float height_, uint32_t colour, float alpha) {
    if (xScale == 0.0f || yScale == 0.0f) return;
    // The members width and height are the sprite's size, the parameters width_ and height_ the
    // area's. Cell sizes drop the sign of the scale, while the drawing below keeps it for
    // mirroring.
    const float tw = std::fabs(xScale) * float(width), th = std::fabs(yScale) * float(height);
    // Cells of no size, or smaller than a pixel, would be drawn without end or by the million.
    if (!(tw >= 1.0f) || !(th >= 1.0f) || !std::isfinite(tw) || !std::isfinite(th)) return;
    if (!(width_ > 0.0f) || !(height_ > 0.0f) || !std::isfinite(width_) || !std::isfinite(height_)) return;
    // Where the origin lies within a cell. Under a negative scale it is counted from the other
    // side: origin 10, scale -1 and a cell of 100 give -10, then 90.
    float u = float(xOrigin) * xScale, v = float(yOrigin) * yScale;
    if (u < 0.0f) u += tw;
    if (v < 0.0f) v += th;
    // Start of the first column relative to left, at most 0 so that no gap opens at the edge: an
    // offset of 30 with cells of 100 becomes -70.
    float sx = WrapOffset(x - left - u, tw);
    if (sx > 0.0f) sx -= tw;
    float sy = WrapOffset(y - top - v, th);
    if (sy > 0.0f) sy -= th;
    // The extra cell makes up for the start before the edge: an area of 250 with cells of 100
    // takes 3 + 1 = 4, which from -70 reach to 330. Doubles are used so that the limit below is
    // tested before the conversion to int, which could overflow.
    const double columnsWanted = std::ceil(double(width_) / tw) + 1, rowsWanted = std::ceil(double(height_) / th) + 1;
    if (columnsWanted * rowsWanted > double(1 << 24)) return;
    const int columns = int(columnsWanted), rows = int(rowsWanted);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            DrawVector(frame, float(xOrigin), float(yOrigin), float(j) * tw + u + left + sx,
                       float(i) * th + v + top + sy, xScale, yScale, 0.0f, colour, alpha);
}
