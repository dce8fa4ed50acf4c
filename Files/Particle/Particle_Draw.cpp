// Drawing particle systems: shapes as quads written straight into the vertex
// batch, sprites through the sprite drawer, the wobbles of angle and size, and
// the depth merge with the room's instances and tiles.
#include <cmath>
#include <cstdint>
#include <climits>
#include <cstddef>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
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
constexpr int32_t kDrawAhead = 8;

// Both lines a record may straddle.
inline void PrefetchRecord(const SParticle* p) {
    const char* at = reinterpret_cast<const char*>(p);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
}

inline float Triangle(float w) { return (w > 2 ? 4 - w : w) - 1; }

// Device colour of a particle: alpha from 0..1 on top, red, green, blue.
inline uint32_t VertexColour(int32_t colour, float alpha) {
    float a = alpha * 255;
    uint32_t byte = a > 255 ? 255u : a >= 0 ? uint32_t(a) : 0u;  // NaN: 0
    // Red and blue trade places and the top byte drops out: the bytes
    // reversed, one place down.
    return byte << 24 | __builtin_bswap32(uint32_t(colour)) >> 8;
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

namespace {

// What the drawing of one system after another carries over: the blending,
// the batch's room, and the type last looked up with its sprite and texture
// (types are the engine's, not a system's, and drawing changes none).
//
// Each system drawn alone ends by setting the blending and the interpolation
// back, and the next one's first particle sets its blending again. Drawn one
// after another, that is put off until the next system has a particle to draw:
// then only what those requests leave changed takes the batch's room back (the
// room still open was taken with the states as they are asked for now, and
// nothing is drawn in between).
struct SystemsDraw {
    bool additive = false;
    bool owedReset = false;  // a system was drawn since the states were last set back
    int32_t typeId = -1;
    const SParticleType* t = nullptr;
    CSprite* sprite = nullptr;
    SpriteRun spriteRun;
    Texture* texture = nullptr;
    Graphics::QuadRun run;
    const bool interpolation = GR_Texture_GetInterpolation();

    // `later`: how many particles the systems still to come hold, so that the
    // batch's room is taken for them too.
    void Draw(SParticleSystem* s, int64_t later);
    ~SystemsDraw() {
        run.Finish();
        GR_Draw_SetBlendMode(0);
        GR_Texture_SetInterpolation(interpolation);
    }
private:
#ifdef __SSE2__
    int32_t DrawSpriteRun(SParticleSystem* s, int32_t k, int64_t later);
    template <bool wobbles>
    int32_t DrawSpriteRunOf(SParticleSystem* s, int32_t k, int64_t later);
#endif
};

// One particle that cannot be drawn (no life, a shape without texture, a sprite
// without frames) is left out; the rest of the system is still drawn. The
// quads go into the batch as a run: its room is taken for many particles at
// once, and given back before the blending changes or anything else draws.
void SystemsDraw::Draw(SParticleSystem* s, int64_t later) {
    const int32_t count = s->count;
    // The walk goes either way through the block: the records some way on in
    // its direction are asked for while this one is drawn.
    const int32_t step = s->oldToNew ? 1 : -1;
    SParticle* const first = s->oldToNew ? s->particles : s->particles + count - 1;
    SParticle* next = first;
    // The first ones are all asked for at once.
    for (int32_t k = 0; k < count && k < kDrawAhead; ++k) PrefetchRecord(next + step * k);
    for (int32_t k = 0; k < count; ++k, next += step) {
        if (k + kDrawAhead < count) PrefetchRecord(next + step * kDrawAhead);
        SParticle& p = *next;
        if (p.life < 1) continue;
        // Neighbours are mostly of one type: its record, sprite and texture
        // are looked up again only where the type changes, and the sprite's
        // run is kept where the new type draws the same sprite.
        if (p.type != typeId) {
            typeId = p.type;
            t = ParticleType_Record(typeId);
            CSprite* next = t && Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
            if (next != sprite || !next) spriteRun = SpriteRun(next);
            sprite = next;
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

        if (owedReset) {
            owedReset = false;
            additive = t->additive;
            GR_Draw_SetBlendMode(additive ? 1 : 0);
            GR_Texture_SetInterpolation(interpolation);
            if (g_RenderStates.Dirty()) run.Finish();
        } else if (t->additive != additive) {
            run.Finish();
            additive = t->additive;
            GR_Draw_SetBlendMode(additive ? 1 : 0);
        }

        const int64_t most = count - k + later;
        const int left = most < INT32_MAX ? int(most) : INT32_MAX;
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
#ifdef __SSE2__
        // The blending is now the type's and its sprite's frame is at hand: the
        // neighbours of the type that follow are drawn in a loop of their own.
        if (sprite) {
            k = DrawSpriteRun(s, k + 1, later) - 1;
            next = first + step * k;
        }
#endif
    }
    owedReset = true;
}

#ifdef __SSE2__
// The particles from k on, as long as they are of the sprite type the last one
// drawn was and show the frame it showed, in the order and with the vertices
// the loop above gives them, the lanes of every quad worked out together: the
// frame's quad (held by the sprite's run), the blending, the depth and the area
// being drawn do not change among them. Returns the first particle not drawn:
// of another type or frame, or the end.
//
// Most types neither wobble nor animate: their loop goes without the tests
// and the arithmetic of those, chosen here once for the run.
int32_t SystemsDraw::DrawSpriteRun(SParticleSystem* s, int32_t k, int64_t later) {
    const SParticleType& type = *t;
    if (type.orientationWiggle != 0 || type.sizeWiggle != 0 || type.animate)
        return DrawSpriteRunOf<true>(s, k, later);
    return DrawSpriteRunOf<false>(s, k, later);
}

template <bool wobbles>
int32_t SystemsDraw::DrawSpriteRunOf(SParticleSystem* s, int32_t k, int64_t later) {
    const int32_t count = s->count;
    if (k >= count) return k;
    const SParticleType& type = *t;
    const int frame = spriteRun.LastFrame();
    const GR_FrameQuad* quad = spriteRun.PlainQuad(frame);
    if (!quad) return k;
    const int32_t step = s->oldToNew ? 1 : -1;
    SParticle* next = (s->oldToNew ? s->particles : s->particles + count - 1) + step * k;
    const int32_t id = typeId;
    const bool relative = type.orientationRelative, animate = type.animate, stretch = type.stretch;
    const float orientationWiggle = type.orientationWiggle, sizeWiggle = type.sizeWiggle;
    const float frameCount = float(sprite->frameCount);
    const float systemX = s->x, systemY = s->y;
    Texture* const quadTexture = quad->texture;
    const bool cull = spriteRun.Culls();
    const float radius = spriteRun.CullRadius();
    const SpriteRun::Area area;
    const Graphics::QuadLanes lanes(GR_Depth, quad->u0, quad->v0, quad->u1, quad->v1);
    // The type's scales in x y x y; the frame's box about the origin, unscaled.
    const __m128 typeScale = _mm_setr_ps(type.xScale, type.yScale, type.xScale, type.yScale);
    const __m128 systemXY = _mm_setr_ps(systemX, systemY, 0.0f, 0.0f);
    const __m128 frameLeftTop = _mm_setr_ps(quad->left, quad->top, quad->left, quad->top);
    const __m128 frameSize = _mm_setr_ps(quad->width, quad->height, quad->width, quad->height);
    // The area as top bottom left right, and the signs that turn top - y,
    // bottom - y, left - x, right - x into the distances Reaches compares
    // (a difference negated is the one the other way round, exactly).
    const __m128 areaEdges = _mm_setr_ps(area.top, area.bottom, area.left, area.right);
    const __m128 oddSigns = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
    const __m128 radii = _mm_set1_ps(radius);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 zero = _mm_setzero_ps(), opaque = _mm_set_ss(255.0f);

    for (; k < count; ++k, next += step) {
        if (k + kDrawAhead < count) PrefetchRecord(next + step * kDrawAhead);
        SParticle& p = *next;
        if (p.life < 1) continue;
        if (p.type != id) break;
        float angle = p.orientation + (relative ? p.direction : 0);
        if (wobbles && orientationWiggle != 0)
            angle += orientationWiggle * Triangle(float((p.age + 2 * p.seed) % 16) * 0.25f);
        float size = p.size;
        if (wobbles && sizeWiggle != 0) size += sizeWiggle * Triangle(float((p.age + p.seed) % 16) * 0.25f);
        // x y x y of the particle on the room (x and y read as one pair).
        static_assert(offsetof(SParticle, y) == offsetof(SParticle, x) + sizeof(float), "y just after x");
        const __m128 at = _mm_add_ps(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&p.x))), systemXY);
        const __m128 scale = _mm_mul_ps(typeScale, _mm_set1_ps(size));
        int image = p.imageStart;
        if (wobbles && animate) {
            if (stretch)
                image += int(frameCount * float(p.age) / float(p.life));
            else
                image += p.age;
        }
        if (image != frame) break;
        if (cull) {
            // Reaches, its eight comparisons in two: the larger of the scaled
            // radii (the one that is not NaN) reaches a distance just where
            // either radius does, NaNs reaching nothing.
            const __m128 ab = _mm_and_ps(_mm_mul_ps(radii, scale), magnitude);  // a b a b
            const __m128 yyxx = _mm_shuffle_ps(at, at, _MM_SHUFFLE(0, 0, 1, 1));
            const __m128 distances = _mm_xor_ps(_mm_sub_ps(areaEdges, yyxx), oddSigns);
            const __m128 reached = _mm_or_ps(_mm_cmple_ps(distances, _mm_shuffle_ps(ab, ab, 0x00)),
                                             _mm_cmple_ps(distances, _mm_shuffle_ps(ab, ab, 0x55)));
            if (_mm_movemask_ps(reached) != 0xF) continue;
        }
        VertexPosColourTex* v = run.NextCounted(quadTexture, [&] {
            const int64_t most = count - k + later;
            return most < INT32_MAX ? int(most) : INT32_MAX;
        });
        // GR_Texture_MakeVertexColour without branches: NaN and below 0 give 0.
        const uint32_t c = uint32_t(p.colour);
        const uint32_t alpha = uint32_t(
            _mm_cvttss_si32(_mm_min_ss(_mm_max_ss(_mm_mul_ss(_mm_set_ss(p.alpha), opaque), zero), opaque)));
        const uint32_t colour = alpha << 24 | __builtin_bswap32(c) >> 8;  // as VertexColour
        const float turn = angle * SpriteRun::DegreesToRadians;
        const __m128 xy = _mm_movelh_ps(at, at);
        // l t l t and r b r b: the box scaled, as GR_FrameQuad::Write has them.
        const __m128 lt = _mm_mul_ps(frameLeftTop, scale);
        const __m128 rb = _mm_add_ps(_mm_mul_ps(scale, frameSize), lt);
        __m128 xy01, xy23;
        if (std::fabs(turn) < 0.001f) {
            // l t r t and r b l b added on.
            const __m128 lrtb = _mm_unpacklo_ps(lt, rb);
            xy01 = _mm_add_ps(xy, _mm_shuffle_ps(lrtb, lrtb, _MM_SHUFFLE(2, 1, 2, 0)));
            xy23 = _mm_add_ps(xy, _mm_shuffle_ps(lrtb, lrtb, _MM_SHUFFLE(3, 0, 3, 1)));
        } else {
            float sine, cosine;
            p.drawTurn.SinCos(turn, &sine, &cosine);
            // x + c dx + s dy and y - s dx + c dy, corner by corner: y - s dx
            // as y + (-s) dx, which is the same number.
            const __m128 cs = _mm_setr_ps(cosine, -sine, cosine, -sine), sc = _mm_setr_ps(sine, cosine, sine, cosine);
            xy01 = _mm_add_ps(xy, _mm_mul_ps(cs, _mm_shuffle_ps(lt, rb, 0x00)));  // dx l l r r
            xy23 = _mm_add_ps(xy, _mm_mul_ps(cs, _mm_shuffle_ps(rb, lt, 0x00)));  // dx r r l l
            xy01 = _mm_add_ps(xy01, _mm_mul_ps(sc, _mm_shuffle_ps(lt, lt, 0x55)));  // dy t t t t
            xy23 = _mm_add_ps(xy23, _mm_mul_ps(sc, _mm_shuffle_ps(rb, rb, 0x55)));  // dy b b b b
        }
        lanes.Put(v, xy01, xy23, colour);
    }
    return k;
}
#endif

}  // namespace

void ParticleSystem_Draw(int ps) {
    SParticleSystem* s = ParticleSystem_Get(ps);
    if (!s) return;
    SystemsDraw draw;
    draw.Draw(s, 0);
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
//
// The systems of one depth are drawn as one: the blending is set back and the
// batch's room given back once after the last, not after each, which leaves
// the same draws (a blending set back and set again before anything is drawn
// changes nothing, and the batch goes on where it went on).
void ParticleSystem_DrawAtDepth(float depth) {
    auto due = [depth](const SParticleSystem* s) {
        return DrawnAutomatically(s) && std::fabs(s->depth - depth) < 0.01f && s->drawnPass != g_DrawPass;
    };
    int64_t left = 0;
    bool any = false;
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        const SParticleSystem* s = g_ParticleSystems.items[i];
        if (!due(s)) continue;
        left += s->count;
        any = true;
    }
    if (!any) return;
    SystemsDraw draw;
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        SParticleSystem* s = g_ParticleSystems.items[i];
        if (!due(s)) continue;
        s->drawnPass = g_DrawPass;
        left -= s->count;
        draw.Draw(s, left);
    }
}
