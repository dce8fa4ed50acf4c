/*
 * Keeps the table of textures, hands out lasting handles for page entries, and writes textured
 * quads into the vertex batch. A writer resolves its slot or page entry first, computes corners
 * and texture coordinates, then reserves vertices through Graphics::AllocVerts and fills them; an
 * unusable slot makes it return false with nothing drawn. Table indices are reused after a free,
 * while the records behind them keep their address. Texture coordinates are pixel positions
 * multiplied by the inverse sizes in the record, so those must describe the device texture itself.
 */
#include "Files/Graphics/Graphics_Texture.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Platform/MemoryManager.h"

// While set, writers such as GR_Texture_DrawPart_TPE put each vertex's corner number into its
// colour with GR_WithCorner.
bool GR_CornerIdEnabled = false;

namespace {

// Entries keep their address for the run: a table of pointers to them.
TextureEntry** g_entries = nullptr;
int g_count = 0;

// The two maps mirror each other, handle to entry and back, and must be changed together.
std::unordered_map<int64_t, TexturePageEntry*> g_handleEntries;
std::unordered_map<const TexturePageEntry*, int64_t> g_entryHandles;
int64_t g_nextHandle = TEXTURE_ENTRY_HANDLE_BASE;  // never handed out twice

TextureEntry* Slot(int index) {
    return index >= 0 && index < g_count && g_entries[index]->inUse ? g_entries[index] : nullptr;
}

// The slot a writer draws from: in use and with a device texture.
TextureEntry* DrawSlot(int index) {
    TextureEntry* t = Slot(index);
    return t && t->texture ? t : nullptr;
}

// The entry's slot; a target size of 0 becomes 1 in the entry itself.
TextureEntry* EntrySlot(TexturePageEntry* e) {
    if (!e) return nullptr;
    TextureEntry* t = DrawSlot(e->texture);
    if (!t) return nullptr;
    // Sides of 0 must be gone before CutPart divides by them.
    if (e->targetWidth == 0) e->targetWidth = 1;
    if (e->targetHeight == 0) e->targetHeight = 1;
    return t;
}

// Frees the records and the table itself, not the device textures they point to.
void FreeRecords() {
    for (int i = 0; i < g_count; ++i) MemMgr_Free(g_entries[i]);
    MemMgr_Free(g_entries);
    g_entries = nullptr;
    g_count = 0;
}

// Reserves vertices for the caller to fill; 24 is the size of one vertex in bytes, the six
// four-byte fields that Put writes. After a null result nothing may be written.
inline VertexPosColourTex* Alloc(int kind, Texture* texture, int count) {
    return reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(kind, texture, 24, count));
}

inline void Put(VertexPosColourTex* v, float x, float y, uint32_t colour, float u, float tv) {
    v->x = x;
    v->y = y;
    v->z = GR_Depth;
    v->colour = colour;
    v->u = u;
    v->v = tv;
}

// Fills xy with four corner pairs in the order top-left, top-right, bottom-right, bottom-left. The
// rectangle l, t, r, b is relative to the point x, y.
inline void Corners(float* xy, float x, float y, float l, float t, float r, float b, float angle, float threshold) {
    GR_QuadCorners(xy, x, y, l, t, r, b, angle, threshold);
}

inline bool WriteList(Texture* texture, const float* xy, float u0, float v0, float u1, float v1, uint32_t colour,
                      bool cornerIds) {
    VertexPosColourTex* v = Alloc(PRIM_TRIANGLELIST, texture, 6);
    if (!v) return false;
    GR_PutQuad(v, xy, u0, v0, u1, v1, colour, cornerIds);
    return true;
}

// Four vertices as a fan: top-left, top-right, bottom-right, bottom-left.
inline bool WriteFan(Texture* texture, const float* xy, float u0, float v0, float u1, float v1,
                     const uint32_t* colours) {
    VertexPosColourTex* v = Alloc(PRIM_TRIANGLEFAN, texture, 4);
    if (!v) return false;
    Put(v + 0, xy[0], xy[1], colours[0], u0, v0);
    Put(v + 1, xy[2], xy[3], colours[1], u1, v0);
    Put(v + 2, xy[4], xy[5], colours[2], u1, v1);
    Put(v + 3, xy[6], xy[7], colours[3], u0, v1);
    return true;
}

// Truncation toward zero that stays defined for any float.
inline float Trunc(float v) { return std::isfinite(v) ? std::trunc(v) : 0.0f; }

// A part (left, top, width, height, in the full image's coordinates) of an
// entry's image cut to its cropped pixels: where it lands and what it samples.
struct Part {
    float x, y, width, height;
    float u0, v0, u1, v1;
};

// Returns false when nothing of the part is left; s and c are the sine and cosine of the draw
// angle. Example along x: the cropped pixels start at targetX 10, the part at left 4 with width
// 20. Then cut is 6, the width drops to 14 and, unturned at scale 2, x moves right by 12, so the
// visible pixels stay where the full image would have put them.
bool CutPart(const TexturePageEntry* e, const TextureEntry* t, float left, float top, float width, float height,
             float x, float y, float xScale, float yScale, float s, float c, Part* out) {
    float startX = 0.0f, startY = 0.0f;  // how far into the cropped pixels the part starts
    if (e->targetX > left) {
        float cut = e->targetX - left;
        width -= cut;
        x += Trunc(cut * c * xScale);
        y -= Trunc(cut * s * yScale);
    } else {
        // The part begins inside the cropped pixels: with left 15 and targetX 10, sampling starts
        // 5 pixels in and x stays.
        startX = left - e->targetX;
    }
    if (e->targetY > top) {
        float cut = e->targetY - top;
        height -= cut;
        x += Trunc(cut * s * xScale);
        y += Trunc(cut * c * yScale);
    } else {
        startY = top - e->targetY;
    }
    // A part starting inside the cropped area ends with it too, so it never
    // samples the page beyond the entry's own pixels.
    width = std::min(width, e->targetWidth - startX);
    height = std::min(height, e->targetHeight - startY);
    // Negated comparisons, so that NaN counts as empty too.
    if (!(width > 0.0f) || !(height > 0.0f)) return false;
    // Source texels per target pixel: a 32-wide source shown 64 wide gives 0.5, so a start 10
    // pixels in samples 5 texels in.
    float rx = float(e->sourceWidth) / e->targetWidth, ry = float(e->sourceHeight) / e->targetHeight;
    float u = e->sourceX + startX * rx, v = e->sourceY + startY * ry;
    *out = {x, y, width, height, u * t->inverseWidth, v * t->inverseHeight, (u + width * rx) * t->inverseWidth,
            (v + height * ry) * t->inverseHeight};
    return true;
}

// Cells per axis of a whole-texture tiling at most (one draw call each).
constexpr double kMaxTiledCells = 65536.0;

// The angle is in radians. Callers pass the same threshold on to Corners, and the two must be
// changed together.
inline void SinCos(float angle, float threshold, float* s, float* c) {
    if (std::fabs(angle) < threshold) {
        *s = 0.0f, *c = 1.0f;
    } else {
        *s = std::sin(angle), *c = std::cos(angle);
    }
}

}  // namespace

// ---- The table ----------------------------------------------------------------

int GR_Texture_AllocSlot() {
    // Takes the lowest free slot, or grows the table by one. The slot comes back cleared but not
    // marked in use, so the caller must set inUse before another slot is asked for, or the same
    // index is returned twice.
    for (int i = 0; i < g_count; ++i)
        if (!g_entries[i]->inUse) {
            *g_entries[i] = TextureEntry{};
            return i;
        }
    // Only the array of pointers is resized and may move; records already handed out stay where
    // they are.
    MemoryManager::ResizeStored(&g_entries, sizeof(TextureEntry*) * static_cast<size_t>(g_count + 1), __FILE__,
                                __LINE__);
    g_entries[g_count] = static_cast<TextureEntry*>(MemMgr_Alloc(sizeof(TextureEntry)));
    *g_entries[g_count] = TextureEntry{};
    return g_count++;
}

namespace {
// Takes a made device texture into a fresh slot.
int Register(Texture* texture, int width, int height, float inverseWidth, float inverseHeight) {
    int slot = GR_Texture_AllocSlot();
    TextureEntry* e = g_entries[slot];
    e->texture = texture;
    // The size is the image's own and may be smaller than the device texture, to which the
    // inverses belong. Sides are kept in 16 bits, so values above 32767 do not fit.
    e->width = int16_t(width);
    e->height = int16_t(height);
    e->inverseWidth = inverseWidth;
    e->inverseHeight = inverseHeight;
    e->inUse = 1;
    return slot;
}
float Inverse(int side) { return side > 0 ? 1.0f / float(side) : 0.0f; }
}  // namespace

// Returns -1 when no texture could be made, without using up a slot. The inverses come from the
// size the device texture reports, not the size asked for.
int GR_Texture_Create(int width, int height, bool renderTarget) {
    Texture* t = Graphics::CreateTexture(width, height, 0, renderTarget ? 1 : 0, TEXTURE_KIND_ARGB);
    if (!t) return -1;
    return Register(t, width, height, Inverse(t->Width()), Inverse(t->Height()));
}

// The table takes over the texture: GR_Texture_Free on the slot, or GR_Texture_FreeAll, frees it
// as well.
int GR_Texture_AddExisting(Texture* texture, int width, int height) {
    return Register(texture, width, height, Inverse(width), Inverse(height));
}

// The byte count decides the reading: exactly four bytes per pixel means raw pixels, anything else
// an encoded image. For 16 by 16, 1024 bytes are raw. The product is taken in 64 bits so that
// large sides cannot wrap around to a matching count.
int GR_Texture_CreateFromData(int width, int height, const uint8_t* bytes, uint32_t count) {
    TextureImageInfo info{};
    Texture* t;
    if (width > 0 && height > 0 && uint64_t(count) == uint64_t(width) * uint64_t(height) * 4)
        t = Graphics::CreateTextureFromRGBA(reinterpret_cast<const uint32_t*>(bytes), width, height, &info);
    else
        t = Graphics::CreateTextureFromFile(bytes, count, &info, TEXTURE_KIND_ARGB, false);
    if (!t) return -1;
    return Register(t, width, height, Inverse(info.width), Inverse(info.height));
}

// Returns a slot in every case, with or without a device texture. The image pointer is stored
// without a copy, so the bytes must stay valid for as long as the entry's imageData is used.
int GR_Texture_LoadFromChunk(const uint8_t* image, uint32_t size, uint32_t flags) {
    int slot = GR_Texture_AllocSlot();
    TextureEntry* entry = g_entries[slot];
    entry->inUse = 1;
    entry->imageData = image;
    entry->imageSize = image ? size : 0;
    entry->imageFlags = flags;
    if (!image || size == 0 || !Graphics::g_pDevice) return slot;
    TextureImageInfo info{};
    // A damaged image leaves the slot without a device texture: what draws from it draws nothing.
    Texture* t = Graphics::CreateTextureFromFile(image, size, &info, TEXTURE_KIND_ARGB, (flags & 1) != 0);
    if (!t) return slot;
    entry->texture = t;
    entry->width = int16_t(info.width);
    entry->height = int16_t(info.height);
    entry->inverseWidth = Inverse(info.width);
    entry->inverseHeight = Inverse(info.height);
    return slot;
}

// The count passed is the exact raw size, so GR_Texture_CreateFromData reads the block as pixels
// and not as an image file.
int GR_Texture_CreateFromBitmap(CBitmap32* bitmap) {
    if (!bitmap || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) return -1;
    int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    return GR_Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(bitmap->GetPixelBlock()),
                                     uint32_t(w) * uint32_t(h) * 4);
}

// Makes a white texture whose alpha is the map: a byte of 0x80 becomes the pixel 0x80FFFFFF. alpha
// must hold width * height bytes.
int GR_Texture_CreateFromAlphaMap(int width, int height, const uint8_t* alpha) {
    if (width <= 0 || height <= 0 || !alpha) return -1;
    int slot = GR_Texture_Create(width, height, false);
    if (slot < 0) return -1;
    size_t n = size_t(width) * size_t(height);
    uint32_t* pixels = static_cast<uint32_t*>(MemMgr_AllocRaw(n * 4));
    for (size_t i = 0; i < n; ++i) pixels[i] = uint32_t(alpha[i]) << 24 | 0xFFFFFFu;
    bool ok = g_entries[slot]->texture->Upload(0, width, height, pixels);
    // Released before the result is checked, so the buffer goes whether or not the upload worked.
    MemMgr_Free(pixels);
    if (!ok) {
        GR_Texture_Free(slot);
        return -1;
    }
    return slot;
}

// Frees the device texture but keeps the record for reuse by GR_Texture_AllocSlot. The record is
// returned even if the slot was already free; null means the index lies outside the table.
TextureEntry* GR_Texture_Free(int index) {
    if (index < 0 || index >= g_count) return nullptr;
    TextureEntry* e = g_entries[index];
    if (e->inUse) {
        Graphics::FreeTexture(e->texture);
        e->texture = nullptr;
        e->inUse = 0;
    }
    return e;
}

bool GR_Texture_Exists(int index) { return Slot(index) != nullptr; }

TextureEntry* GR_Texture_Get(int index) { return Slot(index); }

int GR_Texture_Count() { return g_count; }

// Not pixels but the used share of the device texture, its largest u: 100 pixels on a 128-wide
// texture give 0.78125. An unknown index gives 1, the full width.
float GR_Texture_GetWidth(int index) {
    const TextureEntry* t = Slot(index);
    return t ? t->width * t->inverseWidth : 1.0f;
}

float GR_Texture_GetHeight(int index) {
    const TextureEntry* t = Slot(index);
    return t ? t->height * t->inverseHeight : 1.0f;
}

Texture* GR_Texture_GetDeviceTexture(int index) {
    const TextureEntry* t = Slot(index);
    return t ? t->texture : nullptr;
}

void GR_Texture_Preload(int index) {
    const TextureEntry* t = DrawSlot(index);
    if (t && t->texture->texture) t->texture->texture->PreLoad();
}

void GR_Texture_SetPriority(int index, int priority) {
    const TextureEntry* t = DrawSlot(index);
    if (t && t->texture->texture) t->texture->texture->SetPriority(uint32_t(priority));
}

void GR_Texture_FreeTable() { FreeRecords(); }

// Device textures go first, as the records holding their pointers are freed next. g_nextHandle
// keeps counting, so a handle from before finds nothing afterwards.
void GR_Texture_FreeAll() {
    for (int i = 0; i < g_count; ++i)
        if (g_entries[i]->inUse) Graphics::FreeTexture(g_entries[i]->texture);
    FreeRecords();
    g_handleEntries.clear();
    g_entryHandles.clear();
}

void GR_Texture_Quit() { GR_Texture_FreeAll(); }

// ---- Page-entry handles -----------------------------------------------------------

int64_t GR_Texture_EntryHandle(TexturePageEntry* entry) {
    // The first request for an entry assigns its handle, later ones return the same; null gives
    // -1.
    if (!entry) return -1;
    auto found = g_entryHandles.find(entry);
    if (found != g_entryHandles.end()) return found->second;
    int64_t handle = g_nextHandle++;
    g_entryHandles.emplace(entry, handle);
    g_handleEntries.emplace(handle, entry);
    return handle;
}

TexturePageEntry* GR_Texture_EntryFromHandle(int64_t handle) {
    if (handle < TEXTURE_ENTRY_HANDLE_BASE) return nullptr;
    auto found = g_handleEntries.find(handle);
    return found == g_handleEntries.end() ? nullptr : found->second;
}

// Call this before an entry's memory is released: the maps are keyed by address, and a new entry
// at the same address would otherwise inherit the old handle.
void GR_Texture_ForgetEntry(const TexturePageEntry* entry) {
    auto found = g_entryHandles.find(entry);
    if (found == g_entryHandles.end()) return;
    // The handle is read out of found, so this erase has to precede the one that invalidates
    // found.
    g_handleEntries.erase(found->second);
    g_entryHandles.erase(found);
}

// ---- Quad writers ---------------------------------------------------------------

bool GR_Texture_Draw(int texture, float x, float y) {
    TextureEntry* t = DrawSlot(texture);
    if (!t) return false;
    float xy[8];
    Corners(xy, x, y, 0.0f, 0.0f, float(t->width), float(t->height), 0.0f, 1.0f);
    return WriteList(t->texture, xy, 0.0f, 0.0f, t->width * t->inverseWidth, t->height * t->inverseHeight,
                     GR_Texture_MakeVertexColour(0xFFFFFF, GR_Draw_GetAlpha()), GR_CornerIdEnabled);
}

bool GR_Texture_Draw_TPE(TexturePageEntry* e, float x, float y) {
    TextureEntry* t = EntrySlot(e);
    if (!t) return false;
    float xy[8];
    // The target offset places the cropped pixels inside the full image, so x and y name the full
    // image's top-left corner.
    float l = e->targetX, tp = e->targetY;
    Corners(xy, x, y, l, tp, l + e->targetWidth, tp + e->targetHeight, 0.0f, 1.0f);
    return WriteList(t->texture, xy, e->sourceX * t->inverseWidth, e->sourceY * t->inverseHeight,
                     (e->sourceX + e->sourceWidth) * t->inverseWidth, (e->sourceY + e->sourceHeight) * t->inverseHeight,
                     GR_Texture_MakeVertexColour(0xFFFFFF, GR_Draw_GetAlpha()), GR_CornerIdEnabled);
}

// The corners are used as given, in the order top-left, top-right, bottom-right, bottom-left; the
// target offset and size play no part in the quad.
bool GR_Texture_DrawPos_TPE(TexturePageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                            float y4, uint32_t colour, float alpha) {
    TextureEntry* t = EntrySlot(e);
    if (!t) return false;
    const float xy[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    return WriteList(t->texture, xy, e->sourceX * t->inverseWidth, e->sourceY * t->inverseHeight,
                     (e->sourceX + e->sourceWidth) * t->inverseWidth, (e->sourceY + e->sourceHeight) * t->inverseHeight,
                     GR_Texture_MakeVertexColour(colour, alpha), GR_CornerIdEnabled);
}

// Resolves a texture to a rectangle relative to its origin, leaving position, scale and angle to
// the quad's Write.
bool GR_Texture_FrameQuad(int texture, float xOrigin, float yOrigin, GR_FrameQuad* q) {
    TextureEntry* t = DrawSlot(texture);
    if (!t) return false;
    // A record with a side of 0 is changed to 8 by 8 and stays so; 8 * 0.125 = 1 makes it sample
    // the whole texture.
    if (t->width == 0 || t->height == 0) {
        t->width = t->height = 8;
        t->inverseWidth = t->inverseHeight = 0.125f;
    }
    *q = {t->texture, -xOrigin, -yOrigin, float(t->width), float(t->height), 0.0f, 0.0f, t->width * t->inverseWidth,
          t->height * t->inverseHeight, false};
    return true;
}

bool GR_Texture_FrameQuad_TPE(TexturePageEntry* e, float xOrigin, float yOrigin, GR_FrameQuad* q) {
    TextureEntry* t = EntrySlot(e);
    if (!t) return false;
    *q = {t->texture,
          e->targetX - xOrigin,
          e->targetY - yOrigin,
          float(e->targetWidth),
          float(e->targetHeight),
          e->sourceX * t->inverseWidth,
          e->sourceY * t->inverseHeight,
          (e->sourceX + e->sourceWidth) * t->inverseWidth,
          (e->sourceY + e->sourceHeight) * t->inverseHeight,
          GR_CornerIdEnabled};
    return true;
}

bool GR_Texture_DrawExt(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                        float angle, uint32_t colour, float alpha) {
    GR_FrameQuad q;
    if (!GR_Texture_FrameQuad(texture, xOrigin, yOrigin, &q)) return false;
    q.Write(Alloc(PRIM_TRIANGLELIST, q.texture, 6), x, y, xScale, yScale, angle,
            GR_Texture_MakeVertexColour(colour, alpha), nullptr);
    return true;
}

bool GR_Texture_DrawExt_TPE(TexturePageEntry* e, float xOrigin, float yOrigin, float x, float y, float xScale,
                            float yScale, float angle, uint32_t colour, float alpha) {
    GR_FrameQuad q;
    if (!GR_Texture_FrameQuad_TPE(e, xOrigin, yOrigin, &q)) return false;
    q.Write(Alloc(PRIM_TRIANGLELIST, q.texture, 6), x, y, xScale, yScale, angle,
            GR_Texture_MakeVertexColour(colour, alpha), nullptr);
    return true;
}

// The part is neither cut nor clamped to the image: coordinates beyond it go out as they are. It
// turns about its own top-left corner, which lands at x, y.
bool GR_Texture_DrawPart(int texture, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, float angle, uint32_t colour, float alpha) {
    TextureEntry* t = DrawSlot(texture);
    if (!t) return false;
    float xy[8];
    Corners(xy, x, y, 0.0f, 0.0f, width * xScale, height * yScale, angle, 0.001f);
    uint32_t c = GR_Texture_MakeVertexColour(colour, alpha);
    const uint32_t colours[4] = {c, c, c, c};
    return WriteFan(t->texture, xy, left * t->inverseWidth, top * t->inverseHeight, (left + width) * t->inverseWidth,
                    (top + height) * t->inverseHeight, colours);
}

bool GR_Texture_DrawPart_TPE(TexturePageEntry* e, float left, float top, float width, float height, float x, float y,
                             float xScale, float yScale, float angle, uint32_t colour, float alpha) {
    TextureEntry* t = EntrySlot(e);
    if (!t) return false;
    float s, c;
    SinCos(angle, 0.001f, &s, &c);
    Part p;
    // A part wholly outside the cropped pixels is a success with nothing to draw.
    if (!CutPart(e, t, left, top, width, height, x, y, xScale, yScale, s, c, &p)) return true;
    float xy[8];
    Corners(xy, p.x, p.y, 0.0f, 0.0f, p.width * xScale, p.height * yScale, angle, 0.001f);
    VertexPosColourTex* v = Alloc(PRIM_TRIANGLELIST, t->texture, 6);
    if (!v) return false;
    uint32_t col = GR_Texture_MakeVertexColour(colour, alpha);
    uint32_t c0 = col, c1 = col, c2 = col, c3 = col;
    // Numbers go by corner, not by vertex, so two vertices sharing a corner get equal colours.
    if (GR_CornerIdEnabled)
        c0 = GR_WithCorner(col, 0), c1 = GR_WithCorner(col, 1), c2 = GR_WithCorner(col, 2), c3 = GR_WithCorner(col, 3);
    // Two triangles split from top-right to bottom-left. Pair 2 of xy is bottom-right and pair 3
    // bottom-left, which is why the third vertex reads xy[6].
    Put(v + 0, xy[0], xy[1], c0, p.u0, p.v0);
    Put(v + 1, xy[2], xy[3], c1, p.u1, p.v0);
    Put(v + 2, xy[6], xy[7], c3, p.u0, p.v1);
    Put(v + 3, xy[2], xy[3], c1, p.u1, p.v0);
    Put(v + 4, xy[4], xy[5], c2, p.u1, p.v1);
    Put(v + 5, xy[6], xy[7], c3, p.u0, p.v1);
    return true;
}

// c1 to c4 colour the corners top-left, top-right, bottom-right and bottom-left.
bool GR_Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha) {
    TextureEntry* t = DrawSlot(texture);
    if (!t) return false;
    // Turned, the left and top edges sit half a pixel out.
    float edge = std::fabs(angle) < 0.01f ? 0.0f : -0.5f;
    float xy[8];
    Corners(xy, x, y, edge, edge, width * xScale, height * yScale, angle, 0.01f);
    const uint32_t colours[4] = {GR_Texture_MakeVertexColour(c1, alpha), GR_Texture_MakeVertexColour(c2, alpha),
                                 GR_Texture_MakeVertexColour(c3, alpha), GR_Texture_MakeVertexColour(c4, alpha)};
    return WriteFan(t->texture, xy, left * t->inverseWidth, top * t->inverseHeight, (left + width) * t->inverseWidth,
                    (top + height) * t->inverseHeight, colours);
}

bool GR_Texture_DrawGeneral_TPE(TexturePageEntry* e, float left, float top, float width, float height, float x,
                                float y, float xScale, float yScale, float angle, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float alpha) {
    TextureEntry* t = EntrySlot(e);
    if (!t) return false;
    float s, c;
    SinCos(angle, 0.01f, &s, &c);
    Part p;
    if (!CutPart(e, t, left, top, width, height, x, y, xScale, yScale, s, c, &p)) return true;
    float xy[8];
    Corners(xy, p.x, p.y, 0.0f, 0.0f, p.width * xScale, p.height * yScale, angle, 0.01f);
    const float uv[8] = {p.u0, p.v0, p.u1, p.v0, p.u1, p.v1, p.u0, p.v1};
    uint32_t colours[4] = {GR_Texture_MakeVertexColour(c1, alpha), GR_Texture_MakeVertexColour(c2, alpha),
                           GR_Texture_MakeVertexColour(c3, alpha), GR_Texture_MakeVertexColour(c4, alpha)};
    if (GR_CornerIdEnabled)
        for (uint32_t i = 0; i < 4; ++i) colours[i] = GR_WithCorner(colours[i], i);
    return GR_Texture_DrawQuad(t->texture, xy, uv, colours);
}

// Expects eight floats in xy and in uv and four finished vertex colours, all in one corner order.
// Indices 0 1 2 and 2 3 0 make the two triangles, which share the edge between corners 0 and 2.
bool GR_Texture_DrawQuad(Texture* texture, const float* xy, const float* uv, const uint32_t* colours) {
    VertexPosColourTex* v = Alloc(PRIM_TRIANGLELIST, texture, 6);
    if (!v) return false;
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        int k = kOrder[i];
        Put(v + i, xy[2 * k], xy[2 * k + 1], colours[k], uv[2 * k], uv[2 * k + 1]);
    }
    return true;
}

// Covers the region with whole cells, each a fan of its own. An axis that is not tiled has one
// cell at the rounded position, and quads are not clipped to the region.
bool GR_Texture_DrawTiled(int texture, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                          bool tileH, bool tileV, float left, float top, float width, float height, uint32_t colour,
                          float alpha) {
    TextureEntry* t = DrawSlot(texture);
    if (!t) return false;
    // Cells step by whole pixels while the quad keeps the full scaled size: 10 pixels at scale
    // 1.55 step by 15 and are drawn 15.5 wide.
    float cwf = Trunc(t->width * xScale), chf = Trunc(t->height * yScale);
    // Zero, negative and non-finite sizes end here, Trunc having made the last of these 0; the
    // upper limit keeps the conversion to int in range.
    if (!(cwf > 0.0f) || !(chf > 0.0f) || cwf > 1e9f || chf > 1e9f) return false;
    int cw = int(cwf), ch = int(chf);
    // Alpha is clamped to a byte, with NaN as 0, and the lowest and third colour bytes change
    // places: alpha 0.5 with colour 0x0000FF gives 0x80FF0000.
    float a = std::rint(alpha * 255.0f);
    uint32_t byte = !(a >= 0.0f) ? 0u : a > 255.0f ? 255u : uint32_t(a);
    uint32_t c = byte << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    const uint32_t colours[4] = {c, c, c, c};
    // Finds the first cell's start. For pos 37, cell 16 and edge 100: 37 mod 16 is 5, less one
    // cell is -11, and six whole cells on is 85, whose cell reaches to 101 and so holds the edge.
    auto start = [](float pos, int cell, bool tile, float edge) {
        double j = std::isfinite(pos) ? std::rint(pos) : 0.0;
        if (!tile) return j;
        j = std::fmod(j, double(cell));
        if (j > 0) j -= cell;
        // Whole cells on while the next cell still starts left of (above) the edge.
        if (j + cell < edge) j += (std::ceil((double(edge) - j) / cell) - 1.0) * cell;
        while (j + cell < edge) j += cell;
        return j;
    };
    double col0 = start(x, cw, tileH, left), row0 = start(y, ch, tileV, top);
    float ox = -xOrigin * xScale, oy = -yOrigin * yScale;
    float u1 = t->width * t->inverseWidth, v1 = t->height * t->inverseHeight;
    float w = t->width * xScale, h = t->height * yScale;
    // Cells from the start while they start left of (above) the region's far edge.
    auto count = [](bool tile, double first, int cell, double end) -> long {
        if (!tile) return 1;
        // With first 85, cell 16 and end 200 this is ceil(7.19) = 8, the last cell starting at
        // 197. A start at or past the end gives no cells.
        double n = std::ceil((end - first) / cell);
        return n >= 1.0 ? long(std::min(n, double(kMaxTiledCells))) : 0;
    };
    long cols = count(tileH, col0, cw, double(left) + width), rows = count(tileV, row0, ch, double(top) + height);
    for (long i = 0; i < cols; ++i) {
        for (long k = 0; k < rows; ++k) {
            float xy[8];
            // Each position is computed anew from the start in double, so rounding does not build
            // up over many cells.
            Corners(xy, float(col0 + double(i) * cw), float(row0 + double(k) * ch), ox, oy, ox + w, oy + h, 0.0f, 1.0f);
            if (!WriteFan(t->texture, xy, 0.0f, 0.0f, u1, v1, colours)) return false;
        }
    }
    return true;
}

// When tiling, a cell is the entry's scaled bounding size, not rounded to whole pixels, and the
// cropped pixels sit inside it at their target offset.
bool GR_Texture_DrawTiled_TPE(TexturePageEntry* e, float xOrigin, float yOrigin, float x, float y, float xScale,
                              float yScale, bool tileH, bool tileV, float left, float top, float width, float height,
                              uint32_t colour, float alpha) {
    TextureEntry* t = EntrySlot(e);
    if (!t) return false;
    if (!(xScale >= 0.0001f) || !(yScale >= 0.0001f)) return false;
    if (!tileH && !tileV)
        return GR_Texture_DrawExt_TPE(e, xOrigin, yOrigin, x, y, xScale, yScale, 0.0f, colour, alpha);
    float cw = e->boundingWidth * xScale, ch = e->boundingHeight * yScale;
    if (!(cw > 0.0f) || !(ch > 0.0f) || !std::isfinite(cw) || !std::isfinite(ch)) return false;
    // The copies cover the region asked for (the room for the tiled built-ins,
    // the view being drawn for room backgrounds), not merely the current view.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) || !std::isfinite(height)) return false;
    width = std::max(width, 0.0f), height = std::max(height, 0.0f);
    // Cells per axis: the region's span plus the partly covered cells at both
    // ends, but never more than the region has pixels, so a tiny scale cannot
    // ask for millions of vertices.
    auto axis = [](bool tile, float& pos, float cell, float regionPos, float regionSize) {
        if (!tile) return 1;
        // Moves pos to a cell start before the region: 37 with cell 16 and region start 0 goes to
        // 5 - 16 = -11. This changes x and y through the reference, and the rows below rely on it.
        pos = std::fmod(pos - regionPos, cell) + regionPos - cell;
        // The two extra cells make up for pos lying up to two cells before the region. For cell 16
        // and size 100: (115 / 16 + 2) * 16 = 147, and 147 / 16 rounds down to 9 cells, from -11
        // to 133.
        double covered = ((cell - 1.0 + regionSize) / cell + 2.0) * cell;
        double cells = std::floor(covered / cell);
        double most = std::min(std::max(1.0, std::ceil(double(regionSize))), kMaxTiledCells);
        if (cells > most) {
            cells = most;
            while (pos + cell <= regionPos) pos += cell;  // the first cell is the first one seen
        }
        return cells >= 1.0 ? int(cells) : 1;
    };
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    int cols = axis(tileH, x, cw, left, width), rows = axis(tileV, y, ch, top, height);
    float u0 = e->sourceX * t->inverseWidth, v0 = e->sourceY * t->inverseHeight;
    float u1 = (e->sourceX + e->sourceWidth) * t->inverseWidth, v1 = (e->sourceY + e->sourceHeight) * t->inverseHeight;
    float ox = e->targetX * xScale, oy = e->targetY * yScale;
    float w = e->targetWidth * xScale, h = e->targetHeight * yScale;
    uint32_t c = GR_Texture_MakeVertexColour(colour, alpha);
    uint32_t cBL = c, cTL = c, cTR = c, cBR = c;
    if (GR_CornerIdEnabled)
        cBL = GR_WithCorner(c, 0), cTL = GR_WithCorner(c, 1), cTR = GR_WithCorner(c, 2), cBR = GR_WithCorner(c, 3);
    // Row by row: one row's vertices at a time.
    for (int r = 0; r < rows; ++r) {
        // One reservation holds a whole row, so v moves on by six per cell. If it fails, the rows
        // before it have already been written.
        VertexPosColourTex* v = Alloc(PRIM_TRIANGLELIST, t->texture, cols * 6);
        if (!v) return false;
        // This top hides the parameter of the same name, which axis has already used.
        float top = y + float(r) * ch + oy, bottom = top + h;
        for (int k = 0; k < cols; ++k, v += 6) {
            float l = x + float(k) * cw + ox, rt = l + w;
            Put(v + 0, l, bottom, cBL, u0, v1);
            Put(v + 1, l, top, cTL, u0, v0);
            Put(v + 2, rt, top, cTR, u1, v0);
            Put(v + 3, rt, top, cTR, u1, v0);
            Put(v + 4, rt, bottom, cBR, u1, v1);
            Put(v + 5, l, bottom, cBL, u0, v1);
        }
    }
    return true;
}
