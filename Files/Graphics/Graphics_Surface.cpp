/*
 * Keeps surface records in a hash by id, each pointing to a render-target texture, and manages
 * binding, drawing and reading them. Binding to slot 0 saves the viewport, view and bound ids on a
 * stack that moves in step with the device's own render-target stack, and resetting restores them.
 * The other slots add no level of their own. Work that changes targets, frees textures or reads
 * pixels flushes the batch first, so that queued primitives still meet the state they were queued
 * for.
 */
#include "Files/Graphics/Graphics_Surface.h"

#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Run/Run_Global.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

bool g_DrawingToSurface = false;

namespace {

Hash<Surface> g_surfaces(64);
// The next id to try. It only goes up, so the id of a freed surface is not handed out again by
// counting.
int g_counter = 0;
// The surface id in each target slot, -1 for none.
int g_bound[SURFACE_TARGET_SLOTS] = {-1, -1, -1, -1};

// The state before a bind to slot 0: view holds x, y, width, height and angle, and bound holds all
// the slots, not just slot 0.
struct StackLevel {
    int viewport[4];
    float view[5];
    bool drawingToSurface;
    int bound[SURFACE_TARGET_SLOTS];
};
StackLevel g_stack[SURFACE_STACK_LEVELS];
int g_stackDepth = 0;

bool IsApplicationSurface(int id) { return id == ApplicationSurface.id; }

Texture* DeviceTexture(const Surface* s) {
    return s && s->texture >= 0 ? GR_Texture_GetDeviceTexture(s->texture) : nullptr;
}

// Does not check for room: the caller must have compared g_stackDepth with SURFACE_STACK_LEVELS.
// Taking a level back needs only a decrement, since nothing but copies is made here.
void PushLevel() {
    StackLevel& level = g_stack[g_stackDepth++];
    GR_D3D_GetViewPort(&level.viewport[0], &level.viewport[1], &level.viewport[2], &level.viewport[3]);
    GR_D3D_GetView(&level.view[0], &level.view[1], &level.view[2], &level.view[3]);
    level.view[4] = GR_D3D_GetViewAngle();
    level.drawingToSurface = g_DrawingToSurface;
    memcpy(level.bound, g_bound, sizeof g_bound);
}

// The surface's texture, when it is one with a device texture.
int DrawableTexture(int id) {
    // The -1 for a missing surface or texture is what makes the draw functions below do nothing
    // instead of failing.
    Surface* s = Surface_Find(id);
    return s && DeviceTexture(s) ? s->texture : -1;
}

}  // namespace

Surface* Surface_Find(int id) { return g_surfaces.FindValue(id); }

bool Surface_Exists(int id) { return Surface_Find(id) != nullptr; }

int Surface_Create(int width, int height, int id) {
    Surface* s;
    // A negative id makes a new record, any other must already have one. That record's texture is
    // overwritten further down, so it has to be released before, as Surface_Resize does.
    if (id < 0) {
        while (Surface_Find(g_counter)) ++g_counter;
        id = g_counter++;
        s = new Surface{id, -1, 0, 0};
        g_surfaces.Insert(id, s);
    } else {
        s = Surface_Find(id);
        if (!s) return -1;
    }
    int texture = width > 0 && height > 0 ? GR_Texture_Create(width, height, true) : -1;
    // On failure, which includes a width or height below 1, the record goes too, even one that
    // existed before the call. The id is then unknown.
    if (texture < 0) {
        if (IsApplicationSurface(id)) g_AppSurfaceWidth = g_AppSurfaceHeight = 1;
        g_surfaces.RemoveKey(id, HASH_DELETE);
        return -1;
    }
    s->texture = texture;
    s->width = width;
    s->height = height;
    if (IsApplicationSurface(id)) g_AppSurfaceWidth = width, g_AppSurfaceHeight = height;
    return id;
}

bool Surface_Resize(int id, int width, int height) {
    Surface* s = Surface_Find(id);
    if (!s) return false;
    // Queued primitives may still use the old texture, so they are drawn before it is freed.
    GraphicsFlush();
    Surface_Release(id);
    s->width = s->height = 0;
    if (IsApplicationSurface(id)) g_AppSurfaceWidth = g_AppSurfaceHeight = 1;
    // The id survives only if the new texture is made. After false the surface no longer exists,
    // and pointers to its record are stale.
    return Surface_Create(width, height, id) == id;
}

// Frees the texture but keeps the record, with texture -1, in the table. The caller then refills
// it or removes it.
Surface* Surface_Release(int id) {
    Surface* s = Surface_Find(id);
    if (!s) return nullptr;
    for (int slot = 0; slot < SURFACE_TARGET_SLOTS; ++slot)
        if (g_bound[slot] == id) {
            // Resetting rewrites g_bound from the saved level, so the loop stops here rather than
            // go on over changed slots.
            Surface_ResetTarget();
            break;
        }
    if (s->texture >= 0) GR_Texture_Free(s->texture);
    s->texture = -1;
    return s;
}

void Surface_Free(int id, bool force) {
    if (IsApplicationSurface(id) && !force) return;
    if (!Surface_Find(id)) return;
    GraphicsFlush();
    Surface_Release(id);
    g_surfaces.RemoveKey(id, HASH_DELETE);
}

void Surface_FreeAll() {
    // Releasing leaves the nodes in place, so the walk over the buckets stays valid. The records
    // go in one step afterwards. mask is the index of the last bucket, hence the inclusive bound.
    if (g_surfaces.buckets)
        for (int32_t b = 0; b <= g_surfaces.mask; ++b)
            for (auto* node = g_surfaces.buckets[b].head; node; node = node->next) Surface_Release(node->key);
    g_surfaces.Free(HASH_DELETE);
    ApplicationSurface.id = APPLICATION_SURFACE_NONE;
}

int Surface_GetWidth(int id) {
    Surface* s = Surface_Find(id);
    // The application surface answers from the global size, which Surface_Create and
    // Surface_Resize keep up, not from its record.
    if (IsApplicationSurface(id) && s) return g_AppSurfaceWidth;
    return s ? s->width : -1;
}

int Surface_GetHeight(int id) {
    Surface* s = Surface_Find(id);
    if (IsApplicationSurface(id) && s) return g_AppSurfaceHeight;
    return s ? s->height : -1;
}

int Surface_GetTexture(int id) {
    Surface* s = Surface_Find(id);
    return s ? s->texture : -1;
}

bool Surface_SetTargetExt(int slot, int id) {
    if (slot < 0 || slot >= SURFACE_TARGET_SLOTS || !Graphics::g_pDevice) return false;
    GraphicsFlush();
    Surface* s = Surface_Find(id);
    if (!s) return false;
    // Binding the same id to the same slot again pushes nothing, so a single reset undoes both
    // calls.
    if (g_bound[slot] == id) return true;
    Texture* texture = DeviceTexture(s);
    if (!texture) return false;
    // Slots above 0 push no level. They are undone by the reset of the slot 0 bind made before
    // them: with 7 in slot 0 and then 8 in slot 1, one reset puts back what both held before 7.
    if (slot > 0) {
        g_bound[slot] = id;
        return Graphics::SetRenderTarget(slot, texture);
    }
    if (g_stackDepth >= SURFACE_STACK_LEVELS) return false;
    // Saved before anything is bound, while the viewport and view are still those to return to.
    PushLevel();
    // A level that binds nothing is taken back: a stack left pushed would keep
    // every later frame drawing into the wrong target.
    if (!Graphics::PushRenderTargets()) {
        --g_stackDepth;
        Code_Error_Runtime(
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().", false);
        return false;
    }
    // Both stacks have grown by now, so a failure takes a level off each to keep them level.
    if (!Graphics::SetRenderTarget(0, texture)) {
        Graphics::PopRenderTargets();
        --g_stackDepth;
        return false;
    }
    GR_D3D_SetViewPort(0, 0, s->width, s->height);
    // One unit is one pixel, with the surface's top left corner at (0, 0) and no rotation.
    GR_D3D_SetViewProjection(0, 0, float(s->width), float(s->height), 0);
    g_bound[0] = id;
    g_DrawingToSurface = true;
    return true;
}

bool Surface_SetTarget(int id) { return Surface_SetTargetExt(0, id); }

bool Surface_ResetTarget() {
    if (!Graphics::g_pDevice) return false;
    GraphicsFlush();
    // The device's stack may have been unwound under the engine's (a frame's
    // end does that): the engine's level goes all the same, so both stay in step.
    bool popped = Graphics::PopRenderTargets();
    // Without a saved level there is no view to restore, so only slot 0 is marked empty.
    if (g_stackDepth == 0) {
        g_bound[0] = -1;
        return false;
    }
    // The reference stays valid after the decrement, because the levels live in a fixed array and
    // nothing is pushed before it is read.
    const StackLevel& level = g_stack[--g_stackDepth];
    memcpy(g_bound, level.bound, sizeof g_bound);
    g_DrawingToSurface = level.drawingToSurface;
    // During GUI drawing the view is set up afresh instead of taken from the saved level.
    if (g_DrawingGUI) {
        SetupGUIView();
    } else {
        GR_D3D_SetViewPort(level.viewport[0], level.viewport[1], level.viewport[2], level.viewport[3]);
        GR_D3D_SetViewProjection(level.view[0], level.view[1], level.view[2], level.view[3], level.view[4]);
    }
    // Tells whether the device's stack had a level. The engine's state has been restored either
    // way.
    return popped;
}

int Surface_StackDepth() { return g_stackDepth; }

void Surface_UnwindStack() {
    // Without a device, Surface_ResetTarget returns before lowering the depth and the loop below
    // would never end, so the state is cleared by hand.
    if (!Graphics::g_pDevice && g_stackDepth > 0) {
        g_stackDepth = 0;
        g_DrawingToSurface = false;
        for (int& b : g_bound) b = -1;
    }
    while (g_stackDepth > 0) Surface_ResetTarget();
}

// ---- Drawing ----------------------------------------------------------------------

void Surface_Draw(int id, float x, float y) {
    int t = DrawableTexture(id);
    if (t >= 0) GR_Texture_Draw(t, x, y);
}

void Surface_DrawExt(int id, float x, float y, float xScale, float yScale, float angle, uint32_t colour, float alpha) {
    int t = DrawableTexture(id);
    // The factor is pi / 180: angle comes in degrees and goes on in radians, so 90 becomes about
    // 1.5708.
    if (t >= 0) GR_Texture_DrawExt(t, 0, 0, x, y, xScale, yScale, float(angle * 0.01745329238474369), colour, alpha);
}

void Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha) {
    Surface* s = Surface_Find(id);
    int t = DrawableTexture(id);
    // The negated comparisons also turn away NaN. A valid t implies that s is not null, so its
    // size can be read. A surface 100 wide stretched to 250 gets a scale of 2.5.
    if (t < 0 || !(width > 0) || !(height > 0) || s->width <= 0 || s->height <= 0) return;
    GR_Texture_DrawExt(t, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, colour, alpha);
}

void Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xScale,
                      float yScale, uint32_t colour, float alpha) {
    int t = DrawableTexture(id);
    if (t >= 0) GR_Texture_DrawPart(t, left, top, width, height, x, y, xScale, yScale, 0, colour, alpha);
}

void Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    int t = DrawableTexture(id);
    if (t >= 0)
        GR_Texture_DrawGeneral(t, left, top, width, height, x, y, xScale, yScale,
                               float(angle * 0.01745329238474369), c1, c2, c3, c4, alpha);
}

void Surface_DrawTiled(int id, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                       float top, float width, float height, uint32_t colour, float alpha) {
    int t = DrawableTexture(id);
    if (t >= 0)
        GR_Texture_DrawTiled(t, 0, 0, x, y, xScale, yScale, tileH, tileV, left, top, width, height, colour, alpha);
}

namespace {
// The block returned belongs to the caller, who frees it with MemMgr_Free.
uint32_t* ReadRect(int id, int x, int y, int width, int height) {
    Texture* texture = DeviceTexture(Surface_Find(id));
    if (!Graphics::g_pDevice || !texture || width < 1 || height < 1) return nullptr;
    // The order matters: flushing draws what is queued into the target, resolving carries that
    // into the texture, and only then are the pixels read.
    GraphicsFlush();
    // What was drawn into the target reaches the texture first.
    if (texture->flags & TEXTURE_WRITTEN) texture->Resolve();
    return Graphics::ReadTexturePixels(texture, x, y, width, height);
}

bool SurfaceSize(int id, int* width, int* height) {
    Surface* s = Surface_Find(id);
    if (!s) return false;
    *width = s->width, *height = s->height;
    return true;
}
}  // namespace

uint32_t* Surface_ReadPixels(int id) {
    Surface* s = Surface_Find(id);
    return s ? ReadRect(id, 0, 0, s->width, s->height) : nullptr;
}

uint32_t* Surface_ReadPixelsRect(int id, int x, int y, int width, int height) {
    return ReadRect(id, x, y, width, height);
}

void Surface_Init() {
    Buffer_SetSurfaceExistsHook(Surface_Exists);
    // Both functions take the size from the record, so the size reported matches the number of
    // pixels delivered.
    IBuffer_SetSurfaceReader(SurfaceSize, Surface_ReadPixels);
}

TBitmap* Surface_ToBitmap(int id, int x, int y, int width, int height) {
    uint32_t* pixels = ReadRect(id, x, y, width, height);
    if (!pixels) return nullptr;
    TBitmap* bitmap = TBitmap_New();
    bitmap->SetPixelFormat(BITMAP_32BIT);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    for (int row = 0; row < height; ++row) {
        uint8_t* out = nullptr;
        bitmap->Lock(row, &out, nullptr);
        // The pixels are packed without gaps, while each bitmap row is locked for its own address.
        // At width 10, row 3 starts at pixel 30 and takes 40 bytes. A row that gives no address is
        // skipped.
        if (out) memcpy(out, pixels + size_t(row) * width, size_t(width) * 4);
    }
    MemMgr_Free(pixels);
    return bitmap;
}
