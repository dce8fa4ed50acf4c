// Putting one frame of a sprite on the current target: with a transform, and
// plain at its position. Frames are wrapped into range; sprites wholly outside
// the area being drawn are skipped.
#pragma once

#include <cstdint>

class CSprite;

void SpriteDraw(CSprite* sprite, int frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                float alpha);
void SpriteDrawSimple(CSprite* sprite, int frame, float x, float y);
