// Putting one frame of a sprite on the current target: the frame wrapped into
// the sprite's frames, sprites wholly outside the area being drawn skipped by
// their bounding circle, bitmap frames handed to the renderer's quad writers.
//
// Main thread only.
#pragma once

#include <cstdint>

class CSprite;
struct GR_TurnMemo;
namespace Graphics {
class QuadRun;
}

// Frame, position, scales, angle in degrees, engine colour and alpha 0..1.
void SpriteDraw(CSprite* sprite, int frame, float x, float y, float xScale, float yScale, float angle,
                uint32_t colour, float alpha);
// Unscaled, white, at the renderer's draw alpha.
void SpriteDrawSimple(CSprite* sprite, int frame, float x, float y);
// SpriteDraw with a bitmap frame written into a run of quads (the same
// vertices); `left` is how many quads at most the run still takes, and memo
// (may be null) keeps the turn. Any other kind of sprite ends the run and is
// drawn by SpriteDraw.
void SpriteDrawInRun(Graphics::QuadRun& run, int left, CSprite* sprite, int frame, float x, float y, float xScale,
                     float yScale, float angle, uint32_t colour, float alpha, GR_TurnMemo* memo);
