// Putting one frame of a sprite on the current target: the frame wrapped into
// the sprite's frames, sprites wholly outside the area being drawn skipped by
// their bounding circle, bitmap frames handed to the renderer's quad writers.
//
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>

#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"

class CSprite;

// Frame, position, scales, angle in degrees, engine colour and alpha 0..1.
void SpriteDraw(CSprite* sprite, int frame, float x, float y, float xScale, float yScale, float angle,
                uint32_t colour, float alpha);
// Unscaled, white, at the renderer's draw alpha.
void SpriteDrawSimple(CSprite* sprite, int frame, float x, float y);
// SpriteDraw for many draws of one sprite, written into a run of quads (the
// same vertices): what every draw shares, the cull radius and the frame's
// quad, is worked out once. For one pass over a list of draws, with nothing
// else drawn or changed meanwhile. A sprite other than a bitmap one ends the
// run and each draw goes through SpriteDraw.
class SpriteRun {
public:
    explicit SpriteRun(CSprite* sprite = nullptr);
    // `left`: how many quads at most the run still takes, this one included;
    // memo (may be null) keeps the turn.
    void Draw(Graphics::QuadRun& run, int left, int frame, float x, float y, float xScale, float yScale, float angle,
              uint32_t colour, float alpha, GR_TurnMemo* memo) {
        // Most draws repeat the frame just drawn: those are placed here, in the
        // caller's loop, without the call and the checks of a new frame.
        if (frame != m_frame || !m_frameDrawable || uint32_t(frame) >= m_frameCount)
            return DrawFrame(run, left, frame, x, y, xScale, yScale, angle, colour, alpha, memo);
        if (m_cull && !Reaches(x, y, xScale, yScale)) return;
        m_quad.Write(run.Next(m_quad.texture, left), x, y, xScale, yScale, angle * DegreesToRadians,
                     GR_Texture_MakeVertexColour(colour, alpha), memo);
    }

    static constexpr float DegreesToRadians = 3.1415927410125732f / 180.0f;

    // For a caller that places many draws of one frame itself: the quad Draw
    // writes for `frame` when it goes straight to it (the frame last drawn,
    // drawable, its corners not numbered), else null. The quad is the run's
    // until a draw of another frame.
    const GR_FrameQuad* PlainQuad(int frame) const {
        return frame == m_frame && m_frameDrawable && uint32_t(frame) < m_frameCount && !m_quad.cornerIds ? &m_quad
                                                                                                          : nullptr;
    }
    // The frame the quad is of (wrapped into the sprite's frames), -1 before any.
    int LastFrame() const { return m_frame; }
    // Whether draws outside the area being drawn are left out (by Reaches).
    bool Culls() const { return m_cull; }
    float CullRadius() const { return m_radius; }

    // The area being drawn, as Reaches compares with it.
    struct Area {
        float top, bottom, left, right;
        Area() {
            const DrawRectangle& r = g_CurrentDrawRect;
            top = float(r.top), bottom = float(r.bottom), left = float(r.left), right = float(r.right);
        }
    };
    // Whether a bounding circle of the radius, scaled, reaches the area;
    // equality reaches it.
    static bool Reaches(float radius, const Area& area, float x, float y, float xScale, float yScale) {
        // std::fmax without the library call: the one that is not NaN, else the larger.
        const float a = std::fabs(radius * xScale), b = std::fabs(radius * yScale);
        const float m = a > b || b != b ? a : b;
        return m >= area.top - y && m >= y - area.bottom && m >= area.left - x && m >= x - area.right;
    }
    bool Reaches(float x, float y, float xScale, float yScale) const {
        return Reaches(m_radius, Area(), x, y, xScale, yScale);
    }

private:
    void DrawFrame(Graphics::QuadRun& run, int left, int frame, float x, float y, float xScale, float yScale,
                   float angle, uint32_t colour, float alpha, GR_TurnMemo* memo);

    CSprite* m_sprite;
    bool m_bitmap, m_cull;
    float m_radius;
    // The sprite's frame count for a bitmap sprite with frames, else 0: a frame
    // below it is its own wrap.
    uint32_t m_frameCount;
    int m_frame = -1;  // the frame m_quad is of
    bool m_frameDrawable = false;
    GR_FrameQuad m_quad{};
};
