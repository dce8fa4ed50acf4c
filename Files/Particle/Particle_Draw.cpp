// Drawing particle systems: shapes as quads written straight into the vertex
// batch, sprites through the sprite drawer, the wobbles of angle and size, and
// the depth merge with the room's instances and tiles.
#include <cmath>
#include <cstdint>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"

namespace {

Texture* g_ShapeTextures[PARTICLE_SHAPE_COUNT] = {};
// Counts the room's drawing passes: a system drawn in the current one is not drawn again.
uint32_t g_DrawPass = 1;

constexpr float kNoMoreDepths = -1e9f;

inline float Triangle(float w) { return (w > 2 ? 4 - w : w) - 1; }

// Device colour of a particle: alpha from 0..1 on top, red, green, blue.
inline uint32_t VertexColour(int32_t colour, float alpha) {
    float a = alpha * 255;
    uint32_t byte = a > 255 ? 255u : a >= 0 ? uint32_t(a) : 0u;  // NaN: 0
    uint32_t c = uint32_t(colour);
    return byte << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

void DrawShape(Graphics::QuadRun& run, int left, Texture* texture, SParticle& p, float systemX, float systemY,
               float halfWidth, float halfHeight, float angle, uint32_t colour) {
    VertexPosColourTex* v = run.Next(texture, left);
    // The centre on whole pixels, toward zero.
    float cx = std::trunc(p.x + systemX), cy = std::trunc(p.y + systemY);
    float xy[8];  // left-top, right-top, right-bottom, left-bottom
    if (std::fabs(angle) < 0.01f) {
        xy[0] = xy[6] = cx - halfWidth;
        xy[2] = xy[4] = cx + halfWidth;
        xy[1] = xy[3] = cy - halfHeight;
        xy[5] = xy[7] = cy + halfHeight;
    } else {
        float c, s;
        p.drawTurn.SinCos(angle * 0.017453292f, &s, &c);
        const float dx[4] = {-halfWidth, halfWidth, halfWidth, -halfWidth};
        const float dy[4] = {-halfHeight, -halfHeight, halfHeight, halfHeight};
        for (int i = 0; i < 4; ++i) {
            xy[2 * i] = cx + dx[i] * c + dy[i] * s;
            xy[2 * i + 1] = cy - dx[i] * s + dy[i] * c;
        }
    }
    GR_PutQuad(v, xy, 0, 0, 1, 1, colour, false);
}

bool DrawnAutomatically(const SParticleSystem* s) { return s->used && s->automaticDraw; }

}  // namespace

Texture* Particle_ShapeTexture(int shape) {
    return shape >= 0 && shape < PARTICLE_SHAPE_COUNT ? g_ShapeTextures[shape] : nullptr;
}

void Particle_CreateTextures() {
    for (int n = 0; n < PARTICLE_SHAPE_COUNT; ++n) {
        if (g_ShapeTextures[n]) Graphics::FreeTexture(g_ShapeTextures[n]);
        g_ShapeTextures[n] = Graphics::CreateBuiltinTexture(n + 1);
    }
}

void Particle_FreeTextures() {
    for (Texture*& texture : g_ShapeTextures) {
        if (texture) Graphics::FreeTexture(texture);
        texture = nullptr;
    }
}

// One particle that cannot be drawn (no life, a shape without texture, a sprite
// without frames) is left out; the rest of the system is still drawn. The
// quads go into the batch as a run: its room is taken for many particles at
// once, and given back before the blending changes or anything else draws.
void ParticleSystem_Draw(int ps) {
    SParticleSystem* s = ParticleSystem_Get(ps);
    if (!s) return;
    const bool interpolation = GR_Texture_GetInterpolation();
    bool additive = false;
    const int32_t count = s->count;
    // Neighbours are mostly of one type: its record, sprite and texture are
    // looked up again only where the type changes (drawing changes none).
    int32_t typeId = -1;
    const SParticleType* t = nullptr;
    CSprite* sprite = nullptr;
    SpriteRun spriteRun;
    Texture* texture = nullptr;
    Graphics::QuadRun run;
    for (int32_t k = 0; k < count; ++k) {
        SParticle& p = s->particles[s->oldToNew ? k : count - 1 - k];
        if (p.life < 1) continue;
        if (p.type != typeId) {
            typeId = p.type;
            t = ParticleType_Record(typeId);
            sprite = t && Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
            spriteRun = SpriteRun(sprite);
            texture = t && !sprite ? Particle_ShapeTexture(t->shape) : nullptr;
        }
        if (!t) continue;
        if (sprite) {
            if (sprite->frameCount < 1) continue;
        } else if (!texture) {
            continue;
        }

        float angle = p.orientation + (t->orientationRelative ? p.direction : 0);
        if (t->orientationWiggle != 0)
            angle += t->orientationWiggle * Triangle(float((p.age + 2 * p.seed) % 16) * 0.25f);
        float size = p.size;
        if (t->sizeWiggle != 0) size += t->sizeWiggle * Triangle(float((p.age + p.seed) % 16) * 0.25f);

        if (t->additive != additive) {
            run.Finish();
            additive = t->additive;
            GR_Draw_SetBlendMode(additive ? 1 : 0);
        }

        const int left = count - k;
        if (sprite) {
            int image = p.imageStart;
            if (t->animate) {
                if (t->stretch)
                    image += int(float(sprite->frameCount) * float(p.age) / float(p.life));
                else
                    image += p.age;
            }
            spriteRun.Draw(run, left, image, p.x + s->x, p.y + s->y, t->xScale * size, t->yScale * size, angle,
                           uint32_t(p.colour), p.alpha, &p.drawTurn);
        } else {
            DrawShape(run, left, texture, p, s->x, s->y, t->xScale * size * 32, t->yScale * size * 32, angle,
                      VertexColour(p.colour, p.alpha));
        }
    }
    run.Finish();
    GR_Draw_SetBlendMode(0);
    GR_Texture_SetInterpolation(interpolation);
}

// ---- Depth merge --------------------------------------------------------------

float ParticleSystem_MaxDepth() {
    ++g_DrawPass;
    float best = kNoMoreDepths;
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        const SParticleSystem* s = g_ParticleSystems.items[i];
        if (DrawnAutomatically(s) && s->depth > best) best = s->depth;
    }
    return best;
}

float ParticleSystem_NextDepth(float depth) {
    float best = kNoMoreDepths;
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        const SParticleSystem* s = g_ParticleSystems.items[i];
        if (DrawnAutomatically(s) && s->depth < depth && s->depth > best) best = s->depth;
    }
    return best;
}

// Systems whose depths lie within 0.01 of each other are each drawn once, at
// the first depth of the pass that reaches them.
void ParticleSystem_DrawAtDepth(float depth) {
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        SParticleSystem* s = g_ParticleSystems.items[i];
        if (!DrawnAutomatically(s) || std::fabs(s->depth - depth) >= 0.01f || s->drawnPass == g_DrawPass) continue;
        s->drawnPass = g_DrawPass;
        ParticleSystem_Draw(i);
    }
}
