/*
 * Draws one frame of a sprite plainly, scaled and turned, cut to a part, stretched, tiled or
 * placed by four corners. The usual path is to reject a sprite without frames, wrap the frame
 * number, in some functions skip a sprite whose bounding circle misses the current draw rectangle,
 * and then branch on the sprite's kind. Bitmap frames reach the renderer as texture page entries
 * when the sprite has them, otherwise as texture numbers. SpriteRun does this for many draws of
 * one sprite, keeping the last frame's quad between calls.
 */
#include "Files/Sprite/Sprite_Draw.h"

#include <cmath>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"


namespace {

constexpr float DegreesToRadians = 3.1415927410125732f / 180.0f;

// -1 is the last frame; a skeleton sprite's frame count leaves the number as it is.
inline int Wrap(int frame, int count) {
    // The unsigned cast turns a negative frame into a huge number, so one comparison catches both
    // ends of the range. With 8 frames, 10 becomes 2, while -1 leaves remainder -1 and becomes 7.
    // Callers reject a count below 1 first, because the remainder would divide by zero.
    if (count == SPRITE_SKELETON_FRAMES || uint32_t(frame) < uint32_t(count)) return frame;
    int f = frame % count;
    return f < 0 ? f + count : f;
}

inline TexturePageEntry* Entry(const CSprite* s, int frame) { return s->entries ? s->entries[frame] : nullptr; }
// Gives -1 when there is no texture list or the frame is past its end: frames are wrapped by
// frameCount, and textureCount is a separate limit.
inline int TextureOf(const CSprite* s, int frame) {
    return s->textures && frame < s->textureCount ? s->textures[frame] : -1;
}

inline void Report(bool drawn, const CSprite* s) {
    if (!drawn) g_TraceConsole->Output("Error attempting to draw sprite %s\n", s->name ? s->name : "<undefined>");
}

// Whether a circle of radius (rx across, ry down) at (x, y) reaches the area
// being drawn; equality reaches it.
inline bool Reaches(float rx, float ry, float x, float y) {
    const DrawRectangle& r = g_CurrentDrawRect;
    // Each axis is tested apart, so near a corner this keeps some sprites that a true circle would
    // miss. With the right edge at 100 and rx 10, x = 110 still passes and x = 111 does not. A NaN
    // position fails the comparisons and counts as not reaching.
    return ry >= float(r.top) - y && ry >= y - float(r.bottom) && rx >= float(r.left) - x && rx >= x - float(r.right);
}

// Sprites are not culled while drawing into a surface or through an
// orthographic projection of game code's own.
inline bool SurfaceOrProjection() { return GR_3D_GetViewCullingOverride(); }

}  // namespace

void SpriteDraw(CSprite* s, int frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                float alpha) {
    if (!s || s->frameCount < 1) return;
    ProfileScope section(PROFILE_SPRITE_DRAW);
    frame = Wrap(frame, s->frameCount);
    if (!GR_3D_GetMode() && !SurfaceOrProjection()) {
        // Turning can swing the longer side onto either axis, so the larger scaled radius serves
        // both. Absolute values keep mirrored sprites from getting a negative radius: radius 10
        // with scales -3 and 1 gives 30.
        const float m = std::fmax(std::fabs(float(s->cullRadius) * xScale), std::fabs(float(s->cullRadius) * yScale));
        if (!Reaches(m, m, x, y)) return;
    }
    if (s->kind == SPRITE_SKELETON) {
        if (s->skeleton) s->skeleton->Draw(frame, x, y, xScale, yScale, angle, colour, alpha);
        return;
    }
    if (s->kind == SPRITE_VECTOR)
        return s->DrawVector(frame, float(s->xOrigin), float(s->yOrigin), x, y, xScale, yScale, angle, colour, alpha);
    if (s->kind != SPRITE_BITMAP) return;
    // Only the texture calls take radians; the skeleton and vector calls above are given the angle
    // in degrees.
    const float rad = angle * DegreesToRadians;
    if (s->entries)
        Report(GR_Texture_DrawExt_TPE(Entry(s, frame), float(s->xOrigin), float(s->yOrigin), x, y, xScale, yScale,
                                      rad, colour, alpha),
               s);
    else
        Report(GR_Texture_DrawExt(TextureOf(s, frame), float(s->xOrigin), float(s->yOrigin), x, y, xScale, yScale, rad,
                                  colour, alpha),
               s);
}

// The culling choice and the radius are read once, so this run does not notice a later change of
// projection or 3D mode. m_frameCount is worked out from m_bitmap, which must stay declared before
// it. For a non-bitmap sprite it is 0, so the inline Draw sends each call to DrawFrame.
SpriteRun::SpriteRun(CSprite* s)
    : m_sprite(s),
      m_bitmap(s && s->kind == SPRITE_BITMAP),
      m_cull(!GR_3D_GetMode() && !SurfaceOrProjection()),
      m_radius(s ? float(s->cullRadius) : 0.0f),
      m_frameCount(m_bitmap && s->frameCount > 0 ? uint32_t(s->frameCount) : 0u) {}

// The slower half of Draw, for a frame that is new, needs wrapping or could not be drawn.
void SpriteRun::DrawFrame(Graphics::QuadRun& run, int left, int frame, float x, float y, float xScale, float yScale,
                          float angle, uint32_t colour, float alpha, GR_TurnMemo* memo) {
    CSprite* s = m_sprite;
    if (!s || s->frameCount < 1) return;
    if (!m_bitmap) {
        run.Finish();
        SpriteDraw(s, frame, x, y, xScale, yScale, angle, colour, alpha);
        return;
    }
    frame = Wrap(frame, s->frameCount);
    if (m_cull && !Reaches(x, y, xScale, yScale)) return;
    // m_frame holds the wrapped number. Asking for -1 of 8 frames stores 7; a second -1 misses the
    // inline test but matches here, so the quad is not fetched again.
    if (frame != m_frame) {
        m_frame = frame;
        m_frameDrawable = s->entries ? GR_Texture_FrameQuad_TPE(Entry(s, frame), float(s->xOrigin),
                                                                float(s->yOrigin), &m_quad)
                                     : GR_Texture_FrameQuad(TextureOf(s, frame), float(s->xOrigin),
                                                            float(s->yOrigin), &m_quad);
    }
    // A failed lookup is remembered too: later draws of that frame skip the fetch but still report
    // the failure.
    if (!m_frameDrawable) return Report(false, s);
    m_quad.Write(run.Next(m_quad.texture, left), x, y, xScale, yScale, angle * DegreesToRadians,
                 GR_Texture_MakeVertexColour(colour, alpha), memo);
}

void SpriteDrawSimple(CSprite* s, int frame, float x, float y) {
    if (!s || s->frameCount < 1) return;
    ProfileScope section(PROFILE_SPRITE_DRAW_SIMPLE);
    frame = Wrap(frame, s->frameCount);
    if (!SurfaceOrProjection()) {
        const float r = float(s->cullRadius);
        if (!Reaches(r, r, x, y)) return;
    }
    if (s->kind == SPRITE_SKELETON) {
        if (s->skeleton) s->skeleton->Draw(frame, x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu, 1.0f);
        return;
    }
    if (s->kind == SPRITE_VECTOR)
        return s->DrawVector(frame, float(s->xOrigin), float(s->yOrigin), x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFF,
                             GR_Draw_GetAlpha());
    if (s->kind != SPRITE_BITMAP) return;
    // Without scale or rotation the origin is just a shift to the top left corner: x = 100 with an
    // x origin of 16 starts at 84.
    const float left = x - float(s->xOrigin), top = y - float(s->yOrigin);
    if (s->entries)
        Report(GR_Texture_Draw_TPE(Entry(s, frame), left, top), s);
    else
        Report(GR_Texture_Draw(TextureOf(s, frame), left, top), s);
}

void CSprite::DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha) {
    // Works from texture page entries alone, so a sprite with only texture numbers draws nothing.
    // The corners are used as given, without origin or culling.
    if (frameCount < 1 || !entries) return;
    frame = Wrap(frame, frameCount);
    Report(GR_Texture_DrawPos_TPE(entries[frame], x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha), this);
}

void CSprite::DrawPart(int frame, float left, float top, float width, float height, float x, float y, float xScale,
                       float yScale, uint32_t colour, float alpha) {
    if (frameCount < 1 || kind != SPRITE_BITMAP) return;
    frame = Wrap(frame, frameCount);
    if (entries)
        Report(GR_Texture_DrawPart_TPE(entries[frame], left, top, width, height, x, y, xScale, yScale, 0.0f, colour,
                                       alpha),
               this);
    else
        Report(GR_Texture_DrawPart(TextureOf(this, frame), left, top, width, height, x, y, xScale, yScale, 0.0f,
                                   colour, alpha),
               this);
}

void CSprite::DrawGeneral(int frame, float left, float top, float width, float height, float x, float y,
                          float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha) {
    if (frameCount < 1 || kind != SPRITE_BITMAP) return;
    frame = Wrap(frame, frameCount);
    if (!SurfaceOrProjection()) {
        const float r = float(cullRadius);
        if (!Reaches(r * std::fabs(xScale), r * std::fabs(yScale), x, y)) return;
    }
    const float rad = angle * DegreesToRadians;
    if (entries)
        Report(GR_Texture_DrawGeneral_TPE(entries[frame], left, top, width, height, x, y, xScale, yScale, rad, c1, c2,
                                          c3, c4, alpha),
               this);
    else
        Report(GR_Texture_DrawGeneral(TextureOf(this, frame), left, top, width, height, x, y, xScale, yScale, rad, c1,
                                      c2, c3, c4, alpha),
               this);
}

void CSprite::DrawStretched(int frame, float x, float y, float w, float h, uint32_t colour, float alpha) {
    // The negated comparisons turn away NaN sizes along with zero and negative ones. The width and
    // height checks protect the divisions below.
    if (frameCount < 1 || !(w > 0.0f) || !(h > 0.0f) || width < 1 || height < 1) return;
    frame = Wrap(frame, frameCount);
    const float xScale = w / float(width), yScale = h / float(height);
    // A zero origin makes (x, y) the top left corner of the stretched area whatever the sprite's
    // own origin is. A sprite 64 wide drawn at w = 160 gets xScale 2.5.
    if (kind == SPRITE_VECTOR) return DrawVector(frame, 0.0f, 0.0f, x, y, xScale, yScale, 0.0f, colour, alpha);
    if (kind != SPRITE_BITMAP) return;
    if (entries)
        Report(GR_Texture_DrawExt_TPE(entries[frame], 0.0f, 0.0f, x, y, xScale, yScale, 0.0f, colour, alpha), this);
    else
        Report(GR_Texture_DrawExt(TextureOf(this, frame), 0.0f, 0.0f, x, y, xScale, yScale, 0.0f, colour, alpha),
               this);
}

void CSprite::DrawTiled(int frame, float x, float y, float xScale, float yScale, bool tileH, bool tileV, float left,
                        float top, float w, float h, uint32_t colour, float alpha) {
    if (frameCount >= 1 && kind == SPRITE_VECTOR)
        return DrawVectorTiled(Wrap(frame, frameCount), x, y, xScale, yScale, tileH, tileV, left, top, w, h, colour,
                               alpha);
    if (frameCount < 1 || kind != SPRITE_BITMAP) return;
    frame = Wrap(frame, frameCount);
    if (entries)
        Report(GR_Texture_DrawTiled_TPE(entries[frame], float(xOrigin), float(yOrigin), x, y, xScale, yScale, tileH,
                                        tileV, left, top, w, h, colour, alpha),
               this);
    else
        Report(GR_Texture_DrawTiled(TextureOf(this, frame), float(xOrigin), float(yOrigin), x, y, xScale, yScale,
                                    tileH, tileV, left, top, w, h, colour, alpha),
               this);
}
