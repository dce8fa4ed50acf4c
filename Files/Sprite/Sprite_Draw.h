// Putting one frame of a sprite on the current target: the frame wrapped into
// the sprite's frames, sprites wholly outside the area being drawn skipped by
// their bounding circle, bitmap frames handed to the renderer's quad writers.
//
// Main thread only.
#pragma once

#include <cstdint>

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
              uint32_t colour, float alpha, GR_TurnMemo* memo);

private:
    CSprite* m_sprite;
    bool m_bitmap, m_cull;
    float m_radius;
    int m_frame = -1;  // the frame m_quad is of
    bool m_frameDrawable = false;
    GR_FrameQuad m_quad{};
};
