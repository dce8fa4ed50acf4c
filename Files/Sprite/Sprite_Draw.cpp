#include "Files/Sprite/Sprite_Draw.h"

#include <algorithm>
#include <cmath>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

int Wrap(int frame, int count) {
    if (count == SPRITE_SKELETON_FRAMES) return frame;
    int f = frame % count;
    return f < 0 ? f + count : f;
}

bool Inside(float reachX, float reachY, float x, float y) {
    const DrawRectangle& r = g_CurrentDrawRect;
    return reachY >= float(r.top) - y && reachY >= y - float(r.bottom) && reachX >= float(r.left) - x &&
           reachX >= x - float(r.right);
}

void Failed(const CSprite* sprite) {
    g_TraceConsole->Output("Error attempting to draw sprite %s\n", sprite->name ? sprite->name : "<undefined>");
}

}  // namespace

void SpriteDraw(CSprite* sprite, int frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                float alpha) {
    if (!sprite || sprite->frameCount < 1 || sprite->kind != SPRITE_BITMAP) return;
    int f = Wrap(frame, sprite->frameCount);
    if (!g_DrawingToSurface) {
        float radius = float(sprite->cullRadius);
        float m = std::max(std::fabs(radius * xScale), std::fabs(radius * yScale));
        if (!Inside(m, m, x, y)) return;
    }
    float radians = angle * 3.1415927410125732f / 180.0f;
    bool ok = sprite->entries
                  ? GR_Texture_DrawExt_TPE(sprite->entries[f], float(sprite->xOrigin), float(sprite->yOrigin), x, y,
                                           xScale, yScale, radians, colour, alpha)
                  : f < sprite->textureCount && GR_Texture_DrawExt(sprite->textures[f], float(sprite->xOrigin),
                                                                   float(sprite->yOrigin), x, y, xScale, yScale,
                                                                   radians, colour, alpha);
    if (!ok) Failed(sprite);
}

void SpriteDrawSimple(CSprite* sprite, int frame, float x, float y) {
    if (!sprite || sprite->frameCount < 1 || sprite->kind != SPRITE_BITMAP) return;
    int f = Wrap(frame, sprite->frameCount);
    if (!g_DrawingToSurface && !Inside(float(sprite->cullRadius), float(sprite->cullRadius), x, y)) return;
    float left = x - float(sprite->xOrigin), top = y - float(sprite->yOrigin);
    bool ok = sprite->entries ? GR_Texture_Draw_TPE(sprite->entries[f], left, top)
                              : f < sprite->textureCount && GR_Texture_Draw(sprite->textures[f], left, top);
    if (!ok) Failed(sprite);
}
