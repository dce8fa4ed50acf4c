// Putting one frame of a sprite on the current target: the frame wrapped into
// the sprite's frames, sprites wholly outside the area being drawn skipped by
// their bounding circle, bitmap frames handed to the renderer's quad writers.
//
// Main thread only.
#pragma once

#include <cstdint>

class CSprite;

// Frame, position, scales, angle in degrees, engine colour and alpha 0..1.
void SpriteDraw(CSprite* sprite, int frame, float x, float y, float xScale, float yScale, float angle,
                uint32_t colour, float alpha);
// Unscaled, white, at the renderer's draw alpha.
void SpriteDrawSimple(CSprite* sprite, int frame, float x, float y);
