// The texture table: every texture of the engine is an index into it. Sprites,
// backgrounds and fonts name textures through texture-page entries that point at
// a slot and a rectangle on it. The quad writers turn a texture or an entry into
// vertices of the batch.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Files/Graphics/Graphics_Batch.h"

class Texture;
extern float GR_Depth;

// A rectangle on a texture page: eleven 16-bit words, read in place from the
// game data's texture-page chunk (22 bytes each); the owned entries of run-time
// sprites use the same layout.
struct TexturePageEntry {
    int16_t sourceX, sourceY, sourceWidth, sourceHeight;
    int16_t targetX, targetY, targetWidth, targetHeight;
    int16_t boundingWidth, boundingHeight;
    int16_t texture;  // texture-table index once the game data is loaded
};
static_assert(sizeof(TexturePageEntry) == 22, "a texture-page entry is 22 bytes");

struct TextureEntry {
    Texture* texture;           // device texture, or null
    int16_t width, height;      // size of the image in pixels
    float inverseWidth, inverseHeight;
    uint8_t inUse;
    // Where the image of a game-data page lies and the loader flags it came with.
    const uint8_t* imageData;
    uint32_t imageSize;
    uint32_t imageFlags;
};

// ---- The table ----------------------------------------------------------------

// The first free slot, else a new zeroed slot at the end.
int GR_Texture_AllocSlot();
// A blank device texture; -1 (slot left free) when it cannot be made.
int GR_Texture_Create(int width, int height, bool renderTarget);
int GR_Texture_AddExisting(Texture* texture, int width, int height);
// Raw 32-bit pixels when count is width x height x 4, else an encoded image.
int GR_Texture_CreateFromData(int width, int height, const uint8_t* bytes, uint32_t count);
// A slot for an image of the game data (an encoded image file or a "RAW "
// block; size bounds what the decoder may read). A damaged image leaves the
// slot in use without a device texture.
int GR_Texture_LoadFromChunk(const uint8_t* image, uint32_t size, uint32_t flags);
class CBitmap32;
int GR_Texture_CreateFromBitmap(CBitmap32* bitmap);
int GR_Texture_CreateFromAlphaMap(int width, int height, const uint8_t* alpha);
// Releases the slot's device texture and frees it; the entry, or null out of range.
TextureEntry* GR_Texture_Free(int index);
bool GR_Texture_Exists(int index);
// The slot's entry, or null when not valid.
TextureEntry* GR_Texture_Get(int index);
int GR_Texture_Count();
float GR_Texture_GetWidth(int index);
float GR_Texture_GetHeight(int index);
Texture* GR_Texture_GetDeviceTexture(int index);
void GR_Texture_Preload(int index);
void GR_Texture_SetPriority(int index, int priority);
// Forgets every slot without releasing device textures (the table is still
// empty when the device is made).
void GR_Texture_FreeTable();
// Releases every slot's device texture and frees the table.
void GR_Texture_FreeAll();
void GR_Texture_Quit();

// ---- Page-entry handles -----------------------------------------------------------
// Game code sees a page entry as a handle that no texture index reaches; only
// handles this table handed out and whose entry still exists are answered.

constexpr int64_t TEXTURE_ENTRY_HANDLE_BASE = int64_t(1) << 32;
// The entry's handle (the same for the same entry until it is forgotten); -1 for null.
int64_t GR_Texture_EntryHandle(TexturePageEntry* entry);
// The entry of a handle handed out, else null.
TexturePageEntry* GR_Texture_EntryFromHandle(int64_t handle);
// The entry is about to be freed: its handle answers null from now on.
void GR_Texture_ForgetEntry(const TexturePageEntry* entry);

// ---- Quad writers ---------------------------------------------------------------
// Colours are engine colours (red in the low byte), alpha 0..1, angles in
// radians. False when nothing could be drawn (a bad slot or entry, no device
// texture).

// The sine and cosine of the angle (radians) something last turned by, kept
// with it so that an angle which does not change is not worked out again. A
// zeroed memo knows nothing; the angle is matched bit for bit, so the values
// are always those of std::sin and std::cos of the angle itself.
struct GR_TurnMemo {
    bool known;
    uint32_t angleBits;
    float s, c;

    void SinCos(float angle, float* sine, float* cosine) {
        uint32_t bits;
        std::memcpy(&bits, &angle, sizeof bits);
        if (!known || bits != angleBits) {
            known = true;
            angleBits = bits;
            s = std::sin(angle);
            c = std::cos(angle);
        }
        *sine = s;
        *cosine = c;
    }
};

extern bool GR_CornerIdEnabled;

// Engine colour (red in the low byte) and alpha 0..1 as a device colour.
inline uint32_t GR_Texture_MakeVertexColour(uint32_t colour, float alpha) {
    float a = alpha * 255.0f;
    uint32_t byte = !(a >= 0.0f) ? 0u : a >= 255.0f ? 255u : uint32_t(a);
    return byte << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// The four corners (top-left, top-right, bottom-right, bottom-left) of the
// box (l, t)-(r, b) placed at (x, y), turned by angle (radians) when it
// reaches the threshold; memo (may be null) keeps the turn's sine and cosine.
inline void GR_QuadCorners(float* xy, float x, float y, float l, float t, float r, float b, float angle,
                           float threshold, GR_TurnMemo* memo = nullptr) {
    if (std::fabs(angle) < threshold) {
        xy[0] = x + l, xy[1] = y + t;
        xy[2] = x + r, xy[3] = y + t;
        xy[4] = x + r, xy[5] = y + b;
        xy[6] = x + l, xy[7] = y + b;
        return;
    }
    float s, c;
    if (memo)
        memo->SinCos(angle, &s, &c);
    else
        s = std::sin(angle), c = std::cos(angle);
    const float dx[4] = {l, r, r, l}, dy[4] = {t, t, b, b};
    for (int i = 0; i < 4; ++i) {
        xy[2 * i] = x + c * dx[i] + s * dy[i];
        xy[2 * i + 1] = y - s * dx[i] + c * dy[i];
    }
}

// Corner n (0 top-left .. 3 in the writer's order) in bits 0 and 16 of a device colour.
inline uint32_t GR_WithCorner(uint32_t colour, uint32_t corner) {
    return (colour & ~0x10001u) | (corner & 1u) | (corner & 2u) << 15;
}

// Six vertices, two triangles: top-left, top-right, bottom-right, bottom-right,
// bottom-left, top-left, at the current depth.
inline void GR_PutQuad(VertexPosColourTex* v, const float* xy, float u0, float v0, float u1, float v1,
                       uint32_t colour, bool cornerIds) {
    uint32_t c0 = colour, c1 = colour, c2 = colour, c3 = colour;
    if (cornerIds)
        c0 = GR_WithCorner(colour, 0), c1 = GR_WithCorner(colour, 1), c2 = GR_WithCorner(colour, 2),
        c3 = GR_WithCorner(colour, 3);
    const float z = GR_Depth;
#ifdef __SSE2__
    static_assert(sizeof(VertexPosColourTex) == 24, "six floats a vertex");
    // The 144 bytes in nine 16-byte stores, in address order: field by field
    // was 36 stores a quad into memory the cache mostly does not hold yet.
    // The corners are put together in registers: one wide load of the eight
    // just stored one by one would wait for those stores to retire.
    const __m128 xy01 = _mm_setr_ps(xy[0], xy[1], xy[2], xy[3]), xy23 = _mm_setr_ps(xy[4], xy[5], xy[6], xy[7]);
    const __m128 zc0 = _mm_castsi128_ps(_mm_unpacklo_epi32(_mm_castps_si128(_mm_set_ss(z)), _mm_cvtsi32_si128(int(c0))));
    const __m128 zc1 = _mm_castsi128_ps(_mm_unpacklo_epi32(_mm_castps_si128(_mm_set_ss(z)), _mm_cvtsi32_si128(int(c1))));
    const __m128 zc2 = _mm_castsi128_ps(_mm_unpacklo_epi32(_mm_castps_si128(_mm_set_ss(z)), _mm_cvtsi32_si128(int(c2))));
    const __m128 zc3 = _mm_castsi128_ps(_mm_unpacklo_epi32(_mm_castps_si128(_mm_set_ss(z)), _mm_cvtsi32_si128(int(c3))));
    const __m128 uv00 = _mm_setr_ps(u0, v0, 0.0f, 0.0f), uv10 = _mm_setr_ps(u1, v0, 0.0f, 0.0f);
    const __m128 uv11 = _mm_setr_ps(u1, v1, 0.0f, 0.0f), uv01 = _mm_setr_ps(u0, v1, 0.0f, 0.0f);
    const __m128 xy0 = xy01, xy1 = _mm_movehl_ps(xy01, xy01), xy2 = xy23, xy3 = _mm_movehl_ps(xy23, xy23);
    float* f = reinterpret_cast<float*>(v);
    _mm_storeu_ps(f + 0, _mm_movelh_ps(xy0, zc0));    // x0 y0 z c0
    _mm_storeu_ps(f + 4, _mm_movelh_ps(uv00, xy1));   // u0 v0 x1 y1
    _mm_storeu_ps(f + 8, _mm_movelh_ps(zc1, uv10));   // z c1 u1 v0
    _mm_storeu_ps(f + 12, _mm_movelh_ps(xy2, zc2));   // x2 y2 z c2
    _mm_storeu_ps(f + 16, _mm_movelh_ps(uv11, xy2));  // u1 v1 x2 y2
    _mm_storeu_ps(f + 20, _mm_movelh_ps(zc2, uv11));  // z c2 u1 v1
    _mm_storeu_ps(f + 24, _mm_movelh_ps(xy3, zc3));   // x3 y3 z c3
    _mm_storeu_ps(f + 28, _mm_movelh_ps(uv01, xy0));  // u0 v1 x0 y0
    _mm_storeu_ps(f + 32, _mm_movelh_ps(zc0, uv00));  // z c0 u0 v0
#else
    // Built apart and stored twice: copying a vertex back out of the buffer
    // just written would wait on the stores.
    const VertexPosColourTex a = {xy[0], xy[1], z, c0, u0, v0}, c = {xy[4], xy[5], z, c2, u1, v1};
    v[0] = a;
    v[1] = {xy[2], xy[3], z, c1, u1, v0};
    v[2] = c;
    v[3] = c;
    v[4] = {xy[6], xy[7], z, c3, u0, v1};
    v[5] = a;
#endif
}

// One frame of DrawExt or DrawExt_TPE before it is placed: the box about the
// origin unscaled, what it samples, and whether the corners are numbered.
struct GR_FrameQuad {
    Texture* texture;
    float left, top, width, height;
    float u0, v0, u1, v1;
    bool cornerIds;

    // The frame at (x, y), scaled and turned (radians).
    void Write(VertexPosColourTex* v, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
               GR_TurnMemo* memo) const {
        float l = left * xScale, t = top * yScale;
        float xy[8];
        GR_QuadCorners(xy, x, y, l, t, xScale * width + l, yScale * height + t, angle, 0.001f, memo);
        GR_PutQuad(v, xy, u0, v0, u1, v1, colour, cornerIds);
    }
};
// False when the texture or entry cannot be drawn.
bool GR_Texture_FrameQuad(int texture, float xOrigin, float yOrigin, GR_FrameQuad* out);
bool GR_Texture_FrameQuad_TPE(TexturePageEntry* entry, float xOrigin, float yOrigin, GR_FrameQuad* out);

bool GR_Texture_Draw(int texture, float x, float y);
bool GR_Texture_Draw_TPE(TexturePageEntry* entry, float x, float y);
bool GR_Texture_DrawPos_TPE(TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3,
                            float x4, float y4, uint32_t colour, float alpha);
bool GR_Texture_DrawExt(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                        float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawExt_TPE(TexturePageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale,
                            float yScale, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawPart(int texture, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawPart_TPE(TexturePageEntry* entry, float left, float top, float width, float height, float x,
                             float y, float xScale, float yScale, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha);
bool GR_Texture_DrawGeneral_TPE(TexturePageEntry* entry, float left, float top, float width, float height, float x,
                                float y, float xScale, float yScale, float angle, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float alpha);
bool GR_Texture_DrawTiled(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                          bool tileH, bool tileV, float left, float top, float width, float height, uint32_t colour,
                          float alpha);
// The copies cover the region (left, top, width, height).
bool GR_Texture_DrawTiled_TPE(TexturePageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale,
                              float yScale, bool tileH, bool tileV, float left, float top, float width, float height,
                              uint32_t colour, float alpha);
// corners: x, y of top-left, top-right, bottom-right, bottom-left; uvs alike;
// colours are device colours with any corner bits already in them.
bool GR_Texture_DrawQuad(Texture* texture, const float* corners, const float* uvs, const uint32_t* colours);
