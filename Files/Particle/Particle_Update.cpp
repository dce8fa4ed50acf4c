// Particle birth, creation by game code and by emitters, and the step of a
// system: ageing with step and death particles, motion, deflectors, changers,
// destroyers, looks over the life, and streams, in that order.
//
// Every random number comes from the engine's one generator in a fixed order,
// so a seeded game repeats its particles exactly.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Particle/Particle_Main.h"
#include "Platform/Convert.h"
#include "Platform/MemoryBudget.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
constexpr float kRadToDeg = 180.0f / 3.14159265358979323846f;

// atan2(y, x) in degrees for x other than 0, to single precision (within
// 1e-5 degrees): the library's atan2f was a third of a motion step with forces.
// The arctangent is reduced to |t| <= tan(pi/8) and taken from an odd polynomial.
inline float AngleDegrees(float y, float x) {
    float t = y / x;
    bool negative = t < 0;
    if (negative) t = -t;
    float base = 0;
    if (t > 2.414213562373095f) {
        base = 1.5707963267948966f;
        t = -1 / t;
    } else if (t > 0.4142135623730950f) {
        base = 0.7853981633974483f;
        t = (t - 1) / (t + 1);
    }
    float z = t * t;
    float p = ((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f;
    float a = base + (p * z * t + t);
    if (negative) a = -a;
    if (x < 0) a += std::signbit(y) ? -3.14159265358979323846f : 3.14159265358979323846f;
    return a * kRadToDeg;
}

// Direction (degrees, 0 up to 360, y down on the screen) and speed of a motion
// vector; a vector of no motion keeps the direction.
inline void VectorToMotion(float vx, float vy, float* direction, float* speed) {
    float d = *direction;
    if (vx != 0) {
        float a = AngleDegrees(vy, vx);
        d = a <= 0 ? -a : 360 - a;
    } else if (vy > 0) {
        d = 270;
    } else if (vy < 0) {
        d = 90;
    }
    *direction = d - std::floor(d / 360) * 360;
    *speed = std::sqrt(vx * vx + vy * vy);
}

// A draw in [0, 1).
inline float Unit() { return float(Random_Real(1.0)); }

// The particle list holds at least `needed` records. The list grows by whole
// steps of `step` entries (0: to exactly `needed`) in one allocation that may
// fail: a number game code asks for that memory cannot hold makes nothing,
// where growing unchecked would end the run.
bool Reserve(SParticleSystem* s, int64_t needed, int64_t step) {
    if (needed <= s->capacity) return true;
    int64_t capacity = needed;
    if (step > 0) capacity = s->capacity + (needed - s->capacity + step - 1) / step * step;
    if (capacity > INT32_MAX) return false;
    // A number no memory budget could hold makes nothing; growth within it
    // counts against the budget, which ends the game once the whole is past it.
    const size_t bytes = size_t(capacity) * sizeof(SParticle);
    const size_t grown = bytes - size_t(s->capacity) * sizeof(SParticle);
    if (static_cast<int64_t>(bytes) > MemoryBudget::Limit()) return false;
    MemoryBudget::Charge(grown);
    void* block = std::realloc(s->particles, bytes);
    if (!block) {
        MemoryBudget::Credit(grown);
        return false;
    }
    s->particles = static_cast<SParticle*>(block);
    s->capacity = int32_t(capacity);
    return true;
}

}  // namespace

void ParticleSystem_FreeParticles(SParticleSystem* s) {
    std::free(s->particles);
    MemoryBudget::Credit(size_t(s->capacity) * sizeof(SParticle));
    s->particles = nullptr;
    s->capacity = s->count = 0;
}

namespace {

// Clears a record before a birth, padding and all: a copy of a record of
// static storage (all zero bits, its padding too) becomes a few wide stores,
// where a clear was left to a string store whose start-up outweighed the
// rest of a birth.
const SParticle kZeroRecord{};
inline void ZeroRecord(SParticle* p) { std::memcpy(static_cast<void*>(p), &kZeroRecord, sizeof *p); }

void CreateParticles(int ps, float x, float y, int type, int number, const int* colour) {
    SParticleSystem* s = ParticleSystem_Get(ps);
    if (!s) {
        g_TraceConsole->Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Exists(type)) {
        g_TraceConsole->Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    if (number <= 0) return;
    if (!Reserve(s, int64_t(s->count) + number, 100)) {
        g_TraceConsole->Output("part_particles_create :: not enough memory for %d particles!\n", number);
        return;
    }
    for (int i = 0; i < number; ++i) {
        SParticle* p = &s->particles[s->count++];
        ZeroRecord(p);
        ParticleType_InitParticle(x, y, type, p);
        if (colour) p->colour = *colour;
    }
}

// n particles of a type at a position; a negative n makes one with chance 1 in |n|.
void Emit(int ps, float x, float y, int number, int type) {
    if (number > 0) {
        ParticleSystem_CreateParticles(ps, x, y, type, number);
    } else if (number < 0) {
        double magnitude = -double(number);
        if (std::trunc(Random_Real(1.0) * magnitude) == 0) ParticleSystem_CreateParticles(ps, x, y, type, 1);
    }
}

// Particle_RandomInRange of the linear distribution, the one births mostly
// draw from, taken in line: min + a draw over max - min, min alone (and no
// draw) when max is not above it.
inline float LinearInRange(float min, float max) {
    const float d = max - min;
    if (!(d > 0)) return min;
    return min + Unit() * d;
}

// Birth of one particle of a used type into a cleared record: the draws in
// the order ParticleType_InitParticle takes them.
inline void Born(float x, float y, int type, const SParticleType& t, SParticle* p) {
    p->alive = true;
    p->type = type;
    p->x = p->previousX = x;
    p->y = p->previousY = y;
    p->speed = LinearInRange(t.speedMin, t.speedMax);
    p->direction = LinearInRange(t.directionMin, t.directionMax);
    p->orientation = LinearInRange(t.orientationMin, t.orientationMax);
    p->life = Convert_TruncToInt32(LinearInRange(float(t.lifeMin), float(t.lifeMax)));
    p->age = 0;
    // At birth the colour of the modes that blend over the life is the first.
    if (t.colourMode == PARTICLE_COLOUR_ONE || t.colourMode == PARTICLE_COLOUR_TWO ||
        t.colourMode == PARTICLE_COLOUR_THREE)
        p->colour = t.colour[0];
    else
        ParticleColour_Update(p);
    p->alpha = t.alpha1;
    p->size = LinearInRange(t.sizeMin, t.sizeMax);
    p->imageStart = t.randomImage ? Random_Int(10000) : 0;
    p->seed = Random_Int(100000);
}

// Live particles move down in their order, a run of them at a time.
void Compact(SParticleSystem* s) {
    SParticle* p = s->particles;
    const int32_t count = s->count;
    int32_t kept = 0, i = 0;
    while (i < count) {
        if (!p[i].alive) {
            ++i;
            continue;
        }
        int32_t start = i;
        while (i < count && p[i].alive) ++i;
        if (kept != start) std::memmove(&p[kept], &p[start], size_t(i - start) * sizeof(SParticle));
        kept += i - start;
    }
    s->count = kept;
}

bool RegionValid(float xmin, float xmax, float ymin, float ymax) { return xmin < xmax && ymin < ymax; }
bool Inside(const SParticle& p, float xmin, float xmax, float ymin, float ymax) {
    return p.x >= xmin && p.x <= xmax && p.y >= ymin && p.y <= ymax;
}

// Each system's particles are a block of their own, mostly too small for the
// processor to notice the walk through it before it ends: the records some
// way ahead are asked for while this one is worked on.
constexpr int32_t kAhead = 12;
inline void Prefetch(const SParticle* p) {
    static_assert(sizeof(SParticle) <= 128, "a record within two lines");
    __builtin_prefetch(p);
    __builtin_prefetch(reinterpret_cast<const char*>(p) + 64);
}
// The record kAhead places after index i of a list, asked for whether or not
// the list reaches that far: a read-ahead never faults, and a test of the end
// on every record cost more than the few lines asked for in vain at the end.
inline void PrefetchAhead(const SParticle* particles, int32_t i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(particles) + (uintptr_t(i) + kAhead) * sizeof(SParticle);
    __builtin_prefetch(reinterpret_cast<const void*>(at));
    __builtin_prefetch(reinterpret_cast<const void*>(at + 64));
}

// A triangle wave between -1 and 1 from a phase in [0, 4).
inline float Triangle(float w) { return (w > 2 ? 4 - w : w) - 1; }

// ---- The passes ---------------------------------------------------------------

// Only the particles alive when the pass begins age and emit: particles born
// here age from the next step, so a type that emits its own kind every step
// cannot make the pass grow without end.
void AgePass(int ps, SParticleSystem* s) {
    const int32_t existing = s->count;
    for (int32_t i = 0; i < existing; ++i) {
        SParticle& p = s->particles[i];
        ++p.age;
        const SParticleType* t = ParticleType_Record(p.type);
        if (!t) continue;
        float x = p.x, y = p.y;  // the list may move while particles are made
        // A number of 0 makes nothing and draws no random number.
        if (p.age >= p.life) {
            p.alive = false;
            if (t->deathNumber != 0) Emit(ps, x, y, t->deathNumber, t->deathType);
        } else if (t->stepNumber != 0) {
            Emit(ps, x, y, t->stepNumber, t->stepType);
        }
    }
    Compact(s);
}

// Colour_Merge of two colours by an amount in [0, 1], the four channels at
// once: the same float sums, rounded to the nearest whole number with halves
// to even as the merge rounds them, and in range, so no wrapping is needed.
inline uint32_t MergeColours(uint32_t c1, uint32_t c2, float amount) {
#ifdef __SSE2__
    if (amount >= 0 && amount <= 1) {
        const __m128i zero = _mm_setzero_si128();
        const __m128 a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c1)), zero), zero));
        const __m128 b = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(c2)), zero), zero));
        const __m128 v = _mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(1.0f - amount)), _mm_mul_ps(b, _mm_set1_ps(amount)));
        const __m128i whole = _mm_cvtps_epi32(v);
        return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(whole, zero), zero)));
    }
#endif
    return Colour_Merge(c1, c2, amount);
}

// What a walk asks of each particle of one type, worked out when the type
// changes between neighbours rather than read and tested field by field.
struct TypePlan {
    const SParticleType* t = nullptr;
    int32_t typeId = -1;
    float gravityX = 0, gravityY = 0;
    bool forces = false;     // gravity or attractors: the motion goes through a vector
    bool wiggles = false;    // a speed or direction wobble
    bool blend = false;      // the colour moves between colours over the life
    bool sameColours = false;  // ... between colours that are all the same

    void Set(int32_t id, const SParticleType* type, bool attractors) {
        typeId = id;
        t = type;
        if (!t) return;
        // Read only where the amount is not 0.
        if (t->gravityAmount != 0) {
            const float g = t->gravityDirection * kDegToRad;
            gravityX = t->gravityAmount * std::cos(g);
            gravityY = -t->gravityAmount * std::sin(g);
        }
        forces = t->gravityAmount != 0 || attractors;
        wiggles = t->speedWiggle != 0 || t->directionWiggle != 0;
        blend = t->colourMode == PARTICLE_COLOUR_TWO || t->colourMode == PARTICLE_COLOUR_THREE;
        sameColours = t->colour[0] == t->colour[1] &&
                      (t->colourMode == PARTICLE_COLOUR_TWO || t->colour[1] == t->colour[2]);
    }
};

// The colour of a blending type at `part` of the life past birth.
inline int32_t BlendedColour(const TypePlan& plan, float part) {
    const SParticleType& t = *plan.t;
    const uint32_t* c = reinterpret_cast<const uint32_t*>(t.colour);
    if (plan.sameColours) return int32_t(c[0]);
    if (t.colourMode == PARTICLE_COLOUR_TWO) return int32_t(MergeColours(c[0], c[1], part < 1 ? part : 1));
    const float g = 2 * part;
    return int32_t(g < 1 ? MergeColours(c[0], c[1], g) : MergeColours(c[1], c[2], g <= 2 ? g - 1 : 1));
}

// Size, colour and alpha over the life. Past birth the life's fraction is
// divided out once: the alpha's twice that fraction is the same float as
// twice the age divided by the life, and a blend between equal colours
// rounds back to that colour on every channel.
inline void Looks(SParticle& p, const TypePlan& plan) {
    const SParticleType& t = *plan.t;
    p.size += t.sizeIncrement;
    if (p.size < 0) p.size = 0;
    float f;
    if (!(p.age > 0 && p.life > 0)) {
        ParticleColour_Update(&p);
        f = p.life <= 0 ? 1.0f : 2.0f * float(p.age) / float(p.life);
    } else {
        const float part = float(p.age) / float(p.life);
        if (plan.blend) p.colour = BlendedColour(plan, part);
        f = 2 * part;
    }
    // Both halves of the life are worked out and one kept: which one varies
    // from particle to particle, and a branch on it is mostly guessed wrong.
    const float early = (1 - f) * t.alpha1 + f * t.alpha2, late = (2 - f) * t.alpha2 + (f - 1) * t.alpha3;
#ifdef __SSE2__
    const __m128 first = _mm_cmplt_ss(_mm_set_ss(f), _mm_set_ss(1.0f));
    p.alpha = _mm_cvtss_f32(_mm_or_ps(_mm_and_ps(first, _mm_set_ss(early)), _mm_andnot_ps(first, _mm_set_ss(late))));
#else
    p.alpha = f < 1 ? early : late;
#endif
}

// The forces' part of the motion of up to four particles side by side: the
// attractors' pulls and the vector's direction and speed. Worked lane by
// lane in the order and with the operations of one particle alone, so each
// lane is the same floats; the choices become masks, since the angle's
// ranges and signs vary from particle to particle.
struct ForceLanes {
    float vx[4], vy[4], x[4], y[4], direction[4];
    // Out: the direction and speed of the vector, its unit vector (where the
    // speed is above 0) and the pulls that move without changing the motion.
    float speed[4], unitX[4], unitY[4], shiftX[4], shiftY[4];
    bool haveUnit[4];
};

// The direction in [0, 360) of a wrapped angle: d less its whole turns.
inline float WrapDegrees(float d) { return d - std::floor(d / 360) * 360; }

#ifdef __SSE2__
inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

void Forces(const ParticleElementList<SParticleAttractor>& attractors, ForceLanes& l) {
    __m128 vx = _mm_loadu_ps(l.vx), vy = _mm_loadu_ps(l.vy);
    const __m128 x = _mm_loadu_ps(l.x), y = _mm_loadu_ps(l.y);
    const __m128 zero = _mm_setzero_ps();
    __m128 shiftX = zero, shiftY = zero;
    for (int32_t a = 0; a < attractors.count; ++a) {
        const SParticleAttractor& at = *attractors.items[a];
        if (!at.used || at.force == 0 || at.distance == 0) continue;
        const __m128 dx = _mm_sub_ps(_mm_set1_ps(at.x), x), dy = _mm_sub_ps(_mm_set1_ps(at.y), y);
        const __m128 dist = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
        const __m128 reach = _mm_set1_ps(at.distance);
        const __m128 pulled = _mm_andnot_ps(_mm_cmpgt_ps(dist, reach), _mm_cmpneq_ps(dist, zero));
        const __m128 pull = _mm_div_ps(_mm_set1_ps(at.force), dist);
        __m128 fx = _mm_mul_ps(pull, dx), fy = _mm_mul_ps(pull, dy);
        if (at.kind == PS_FORCE_LINEAR || at.kind == PS_FORCE_QUADRATIC) {
            __m128 k = _mm_div_ps(_mm_sub_ps(reach, dist), reach);
            if (at.kind == PS_FORCE_QUADRATIC) k = _mm_mul_ps(k, k);
            fx = _mm_mul_ps(fx, k);
            fy = _mm_mul_ps(fy, k);
        }
        if (at.additive) {
            vx = Select(pulled, _mm_add_ps(vx, fx), vx);
            vy = Select(pulled, _mm_add_ps(vy, fy), vy);
        } else {
            shiftX = Select(pulled, _mm_add_ps(shiftX, fx), shiftX);
            shiftY = Select(pulled, _mm_add_ps(shiftY, fy), shiftY);
        }
    }
    _mm_storeu_ps(l.shiftX, shiftX);
    _mm_storeu_ps(l.shiftY, shiftY);

    // The direction, as AngleDegrees and VectorToMotion take it.
    const __m128 sign = _mm_set1_ps(-0.0f), one = _mm_set1_ps(1.0f);
    __m128 t = _mm_div_ps(vy, vx);
    const __m128 negative = _mm_cmplt_ps(t, zero);
    t = _mm_xor_ps(t, _mm_and_ps(negative, sign));
    const __m128 high = _mm_cmpgt_ps(t, _mm_set1_ps(2.414213562373095f));
    const __m128 middle = _mm_andnot_ps(high, _mm_cmpgt_ps(t, _mm_set1_ps(0.4142135623730950f)));
    const __m128 base = _mm_or_ps(_mm_and_ps(high, _mm_set1_ps(1.5707963267948966f)),
                                  _mm_and_ps(middle, _mm_set1_ps(0.7853981633974483f)));
    // Below both bounds t over 1 is t itself.
    const __m128 numerator = Select(high, _mm_set1_ps(-1.0f), Select(middle, _mm_sub_ps(t, one), t));
    const __m128 denominator = Select(high, t, Select(middle, _mm_add_ps(t, one), one));
    t = _mm_div_ps(numerator, denominator);
    const __m128 z = _mm_mul_ps(t, t);
    __m128 p = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(8.05374449538e-2f), z), _mm_set1_ps(1.38776856032e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.99777106478e-1f));
    p = _mm_sub_ps(_mm_mul_ps(p, z), _mm_set1_ps(3.33329491539e-1f));
    __m128 a = _mm_add_ps(base, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), t), t));
    a = _mm_xor_ps(a, _mm_and_ps(negative, sign));
    const __m128 pi = _mm_or_ps(_mm_set1_ps(3.14159265358979323846f), _mm_and_ps(vy, sign));
    a = Select(_mm_cmplt_ps(vx, zero), _mm_add_ps(a, pi), a);
    a = _mm_mul_ps(a, _mm_set1_ps(kRadToDeg));
    __m128 d = Select(_mm_cmple_ps(a, zero), _mm_xor_ps(a, sign), _mm_sub_ps(_mm_set1_ps(360.0f), a));
    const __m128 still = Select(_mm_cmpgt_ps(vy, zero), _mm_set1_ps(270.0f),
                                Select(_mm_cmplt_ps(vy, zero), _mm_set1_ps(90.0f), _mm_loadu_ps(l.direction)));
    d = Select(_mm_cmpneq_ps(vx, zero), d, still);
    // Within [0, 360) no whole turn comes off, and d - 0 is d + 0 (a negative
    // zero turns positive either way); the rest are wrapped one by one.
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(d, zero), _mm_cmplt_ps(d, _mm_set1_ps(360.0f)));
    _mm_storeu_ps(l.direction, _mm_add_ps(d, zero));
    if (const int outside = ~_mm_movemask_ps(inside) & 15) {
        float wrapped[4];
        _mm_storeu_ps(wrapped, d);
        for (int k = 0; k < 4; ++k)
            if (outside >> k & 1) l.direction[k] = WrapDegrees(wrapped[k]);
    }
    const __m128 speed = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)));
    _mm_storeu_ps(l.speed, speed);
    const __m128 inverse = _mm_div_ps(one, speed);
    _mm_storeu_ps(l.unitX, _mm_mul_ps(vx, inverse));
    _mm_storeu_ps(l.unitY, _mm_mul_ps(_mm_xor_ps(vy, sign), inverse));
    const int moving = _mm_movemask_ps(_mm_cmpgt_ps(speed, zero));
    for (int k = 0; k < 4; ++k) l.haveUnit[k] = moving >> k & 1;
}
#else
void Forces(const ParticleElementList<SParticleAttractor>& attractors, ForceLanes& l) {
    for (int k = 0; k < 4; ++k) {
        float vx = l.vx[k], vy = l.vy[k], shiftX = 0, shiftY = 0;
        for (int32_t a = 0; a < attractors.count; ++a) {
            const SParticleAttractor& at = *attractors.items[a];
            if (!at.used) continue;
            float dx = at.x - l.x[k], dy = at.y - l.y[k];
            float dist = std::sqrt(dx * dx + dy * dy);
            if (dist > at.distance || dist == 0 || at.force == 0 || at.distance == 0) continue;
            float pull = at.force / dist;
            float fx = pull * dx, fy = pull * dy;
            if (at.kind == PS_FORCE_LINEAR || at.kind == PS_FORCE_QUADRATIC) {
                float f = (at.distance - dist) / at.distance;
                if (at.kind == PS_FORCE_QUADRATIC) f *= f;
                fx *= f;
                fy *= f;
            }
            if (at.additive) {
                vx += fx;
                vy += fy;
            } else {
                shiftX += fx;
                shiftY += fy;
            }
        }
        l.shiftX[k] = shiftX;
        l.shiftY[k] = shiftY;
        VectorToMotion(vx, vy, &l.direction[k], &l.speed[k]);
        l.haveUnit[k] = l.speed[k] > 0;
        if (l.haveUnit[k]) {
            float inverse = 1 / l.speed[k];
            l.unitX[k] = vx * inverse;
            l.unitY[k] = -vy * inverse;
        }
    }
}
#endif

// One particle's motion, the type's plan worked out once for a run of
// particles of one type. With kLooks the looks follow in the same visit: only
// when no pass between them (deflectors, changers, destroyers) has anything to
// do.
//
// A particle under forces waits with its vector in one of four lanes, moved
// when the lanes are full or the walk ends (Flush). The others move at once
// when no particle waits; otherwise they wait in order behind them, so that
// every particle ends its step in the walk's order (a newborn's first looks
// may draw random numbers).
template <bool kLooks>
class Mover {
public:
    explicit Mover(const SParticleSystem* s) : attractors(s->attractors) {}
    ~Mover() { assert(waiting == 0); }

    __attribute__((always_inline)) void Move(SParticleSystem* s, int32_t index) {
        SParticle& p = s->particles[index];
        if (p.type != plan.typeId || !plan.t) {
            plan.Set(p.type, ParticleType_Record(p.type), attractors.count > 0);
            if (!plan.t) return;
        }
        const SParticleType* t = plan.t;
        p.previousX = p.x;
        p.previousY = p.y;
        p.speed += t->speedIncrement;
        if (p.speed < 0) p.speed = 0;
        p.direction += t->directionIncrement;
        p.orientation += t->orientationIncrement;

        if (!plan.forces) {
            if (waiting == 0) {
                Finish(p, plan, 0, 0, 0, 0, false);
                return;
            }
            Wait(s, index, false);
            return;
        }
        float sine, cosine;
        p.motionTurn.SinCos(p.direction * kDegToRad, &sine, &cosine);
        float vx = p.speed * cosine, vy = -p.speed * sine;
        if (t->gravityAmount != 0) {
            vx += plan.gravityX;
            vy += plan.gravityY;
        }
        const int k = Wait(s, index, true);
        lanes.vx[k] = vx;
        lanes.vy[k] = vy;
        lanes.x[k] = p.x;
        lanes.y[k] = p.y;
        lanes.direction[k] = p.direction;
        if (forced == 4) Flush(s);
    }

    bool Idle() const { return waiting == 0; }

    // Moves every particle still waiting.
    void Flush(SParticleSystem* s) {
        if (waiting == 0) return;
        if (forced > 0) {
            // Lanes left empty take a copy of the first: worked out and not used.
            for (int k = forced; k < 4; ++k) {
                lanes.vx[k] = lanes.vx[0], lanes.vy[k] = lanes.vy[0];
                lanes.x[k] = lanes.x[0], lanes.y[k] = lanes.y[0];
                lanes.direction[k] = lanes.direction[0];
            }
            Forces(attractors, lanes);
        }
        // Mostly they are all of the type last planned.
        TypePlan other;
        for (int w = 0; w < waiting; ++w) {
            SParticle& p = s->particles[queue[w].index];
            const TypePlan* own = &plan;
            if (p.type != plan.typeId) {
                if (p.type != other.typeId || !other.t) other.Set(p.type, ParticleType_Record(p.type), attractors.count > 0);
                own = &other;
            }
            const int k = queue[w].lane;
            if (k < 0) {
                Finish(p, *own, 0, 0, 0, 0, false);
                continue;
            }
            p.direction = lanes.direction[k];
            p.speed = lanes.speed[k];
            Finish(p, *own, lanes.unitX[k], lanes.unitY[k], lanes.shiftX[k], lanes.shiftY[k], lanes.haveUnit[k]);
        }
        waiting = forced = 0;
    }

private:
    // A place in the queue; the lane of a particle under forces (else -1).
    int Wait(SParticleSystem* s, int32_t index, bool underForces) {
        if (waiting == kQueue) Flush(s);
        const int lane = underForces ? forced++ : -1;
        queue[waiting++] = {index, lane};
        return lane;
    }

    // The wobbles move the particle without changing its direction and speed.
    static __attribute__((always_inline)) void Finish(SParticle& p, const TypePlan& plan, float unitX, float unitY,
                                                      float shiftX, float shiftY, bool haveUnit) {
        const SParticleType* t = plan.t;
        float speed = p.speed;
        if (plan.wiggles && t->speedWiggle != 0)
            speed += t->speedWiggle * Triangle(float((p.age + 4 * p.seed) % 20) / 5);
        if (!haveUnit || (plan.wiggles && t->directionWiggle != 0)) {
            float angle = p.direction;
            if (t->directionWiggle != 0) angle += t->directionWiggle * Triangle(float((p.age + 3 * p.seed) % 24) / 6);
            p.motionTurn.SinCos(angle * kDegToRad, &unitY, &unitX);
        }
        p.x += unitX * speed + shiftX;
        p.y += -unitY * speed + shiftY;
        if (kLooks) Looks(p, plan);
    }

    struct Waiting {
        int32_t index;
        int32_t lane;
    };
    static constexpr int kQueue = 16;

    const ParticleElementList<SParticleAttractor>& attractors;
    TypePlan plan;
    ForceLanes lanes;
    Waiting queue[kQueue];
    int waiting = 0, forced = 0;
};

template <bool kLooks>
void MotionPass(SParticleSystem* s) {
    Mover<kLooks> mover(s);
    for (int32_t i = 0; i < s->count; ++i) mover.Move(s, i);
    mover.Flush(s);
}

// The alpha over the life from twice its fraction f: (1 - f) * alpha1 +
// f * alpha2 in the first half of the life, (2 - f) * alpha2 + (f - 1) *
// alpha3 in the second, the same float operations as Looks takes (f - 0 is
// f). The half picks its numbers from a pair rather than both halves being
// worked out, or a branch that is mostly guessed wrong.
struct AlphaHalves {
    float start[2], offset[2], first[2], second[2];
    explicit AlphaHalves(const SParticleType& t)
        : start{1, 2}, offset{0, 1}, first{t.alpha1, t.alpha2}, second{t.alpha2, t.alpha3} {}
    float At(float f) const {
        const int half = !(f < 1);
        return (start[half] - f) * first[half] + (f - offset[half]) * second[half];
    }
};

// *field + increment, or 0 where that is below 0 (a NaN and -0 stay): the
// larger of 0 and the sum is one instruction, where the test was a branch.
inline float AddNotBelowZero(const float* field, float increment) {
#ifdef __SSE2__
    // Kept in a register's low lane from the load on: a float put into one
    // on its own would first go through a general register.
    return _mm_cvtss_f32(_mm_max_ss(_mm_setzero_ps(), _mm_add_ss(_mm_load_ss(field), _mm_set_ss(increment))));
#else
    const float v = *field + increment;
    return v < 0 ? 0 : v;
#endif
}

// Looks for a particle past its birth (age above 0, so its life is too): the
// size, the colour of a blend and the alpha as Looks takes them.
inline void SteadyLooks(SParticle& p, const TypePlan& plan, float sizeIncrement, const AlphaHalves& alphas,
                        int32_t age) {
    p.size = AddNotBelowZero(&p.size, sizeIncrement);
    const float part = float(age) / float(p.life);
    if (plan.blend) p.colour = BlendedColour(plan, part);
    p.alpha = alphas.At(2 * part);
}

// The numbers a steady run reads once from its type.
struct SteadyNumbers {
    const TypePlan& plan;
    float speedIncrement, directionIncrement, orientationIncrement, sizeIncrement;
    AlphaHalves alphas;
    explicit SteadyNumbers(const TypePlan& p)
        : plan(p),
          speedIncrement(p.t->speedIncrement),
          directionIncrement(p.t->directionIncrement),
          orientationIncrement(p.t->orientationIncrement),
          sizeIncrement(p.t->sizeIncrement),
          alphas(*p.t) {}
};

// A surviving particle of a steady run aged, moved and looked at where it
// lies, as Move and Finish would move it.
inline void SteadyStep(SParticle& p, const SteadyNumbers& n, int32_t age) {
    p.age = age;
    p.previousX = p.x;
    p.previousY = p.y;
    const float speed = AddNotBelowZero(&p.speed, n.speedIncrement);
    p.speed = speed;
    const float direction = p.direction + n.directionIncrement;
    p.direction = direction;
    p.orientation += n.orientationIncrement;
    float unitX, unitY;
    p.motionTurn.SinCos(direction * kDegToRad, &unitY, &unitX);
    p.x += unitX * speed + 0.0f;
    p.y += -unitY * speed + 0.0f;
    if (__builtin_expect(age > 0, 1))
        SteadyLooks(p, n.plan, n.sizeIncrement, n.alphas, age);
    else
        Looks(p, n.plan);
}

#ifdef __SSE2__
// The record's fields in four-lane rows: the step reads a survivor whole and
// writes it whole to its place.
static_assert(sizeof(SParticle) == 96 && offsetof(SParticle, age) == 8 && offsetof(SParticle, x) == 16 &&
                  offsetof(SParticle, previousX) == 24 && offsetof(SParticle, speed) == 32 &&
                  offsetof(SParticle, direction) == 36 && offsetof(SParticle, colour) == 44 &&
                  offsetof(SParticle, alpha) == 48 && offsetof(SParticle, size) == 52 &&
                  offsetof(SParticle, motionTurn) == 64 && offsetof(GR_TurnMemo, angleBits) == 4 &&
                  offsetof(GR_TurnMemo, s) == 8 && offsetof(GR_TurnMemo, c) == 12,
              "the rows of a particle record");

// The numbers of a steady run as lanes of the rows they are added to.
struct SteadyRows {
    __m128 motion;  // speed, direction and orientation increments; 0 for the colour
    __m128 size;    // the size increment in its lane
    explicit SteadyRows(const SteadyNumbers& n)
        : motion(_mm_setr_ps(n.speedIncrement, n.directionIncrement, n.orientationIncrement, 0)),
          size(_mm_setr_ps(0, n.sizeIncrement, 0, 0)) {}
};

// SteadyStep of a survivor past its birth whose direction's sine and cosine
// are kept, read from `from` and written to `to` (the same record, or one
// below it that the walk has left behind): the same float operations lane by
// lane, stored as six rows rather than field by field and then copied down.
// `sums` is the motion row plus its increments.
inline void SteadyStepRows(const SParticle* from, SParticle* to, const SteadyNumbers& n, const SteadyRows& rows,
                           int32_t age, __m128 motion, __m128 sums) {
    const char* src = reinterpret_cast<const char*>(from);
    char* dst = reinterpret_cast<char*>(to);
    const __m128 zero = _mm_setzero_ps();
    // alive, type, age, life
    const __m128i head = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), _mm_set_epi32(0, 1, 0, 0));
    // x, y, previousX, previousY
    const __m128 place = _mm_loadu_ps(reinterpret_cast<const float*>(src + 16));
    // alpha, size, imageStart, seed
    const __m128 looks = _mm_loadu_ps(reinterpret_cast<const float*>(src + 48));
    // known, angleBits, s, c
    const __m128 turn = _mm_loadu_ps(reinterpret_cast<const float*>(src + 64));
    const __m128 drawTurn = _mm_loadu_ps(reinterpret_cast<const float*>(src + 80));

    // The speed not below 0, direction and orientation as added, the colour
    // kept to the bit.
    const __m128 speed = _mm_max_ss(zero, sums);
    const __m128 summed = _mm_move_ss(sums, speed);
    const __m128 moved = _mm_shuffle_ps(summed, _mm_unpackhi_ps(summed, motion), _MM_SHUFFLE(3, 0, 1, 0));
    // cosine and minus sine, times the speed, plus 0, added to x and y.
    const __m128 unit = _mm_xor_ps(_mm_shuffle_ps(turn, turn, _MM_SHUFFLE(2, 3, 2, 3)), _mm_set_ps(0, 0, -0.0f, 0));
    const __m128 step = _mm_add_ps(_mm_mul_ps(unit, _mm_shuffle_ps(speed, speed, 0)), zero);
    const __m128 placed = _mm_shuffle_ps(_mm_add_ps(place, step), place, _MM_SHUFFLE(1, 0, 1, 0));

    const float part = float(age) / float(from->life);
    // size not below 0 in its lane, the alpha in the first.
    const __m128 grown = _mm_max_ps(zero, _mm_add_ps(looks, rows.size));
    const __m128 looked = _mm_shuffle_ps(_mm_move_ss(grown, _mm_set_ss(n.alphas.At(2 * part))), looks,
                                         _MM_SHUFFLE(3, 2, 1, 0));

    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), head);
    _mm_storeu_ps(reinterpret_cast<float*>(dst + 16), placed);
    _mm_storeu_ps(reinterpret_cast<float*>(dst + 32), moved);
    _mm_storeu_ps(reinterpret_cast<float*>(dst + 48), looked);
    _mm_storeu_ps(reinterpret_cast<float*>(dst + 64), turn);
    _mm_storeu_ps(reinterpret_cast<float*>(dst + 80), drawTurn);
    if (n.plan.blend) to->colour = BlendedColour(n.plan, part);
}
#endif

// A run of particles of one type that emits nothing, feels no force and does
// not wobble, taken by the age-and-move walk below with nothing waiting in
// its mover: each particle ages, dies or moves as Move and Finish would move
// it, and takes its looks. The type's numbers are read once for the run, not
// once a particle. A survivor is read where it lies and written to its place
// after the ones kept before it, in one pass over the records: a survivor
// worked on in place and then copied down with its stretch was read and
// written twice. Answers the index after the run.
int32_t SteadyRun(SParticle* const particles, int32_t i, const int32_t end, int32_t& kept, const TypePlan& plan) {
    const int32_t type = plan.typeId;
    const SteadyNumbers n(plan);
#ifdef __SSE2__
    const SteadyRows rows(n);
#endif
    SParticle* to = particles + kept;
    for (; i < end; ++i) {
        PrefetchAhead(particles, i);
        SParticle& p = particles[i];
        if (p.type != type) break;
        const int32_t age = p.age + 1;
        // The dead are left behind: what stays in their records past the end
        // of the list is never read.
        if (age >= p.life || !p.alive) continue;
#ifdef __SSE2__
        // speed, direction, orientation, colour
        const __m128 motion = _mm_loadu_ps(&p.speed);
        const __m128 sums = _mm_add_ps(motion, rows.motion);
        const float angle = _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 1)) * kDegToRad;
        uint32_t angleBits;
        std::memcpy(&angleBits, &angle, sizeof angleBits);
        if (__builtin_expect(age > 0 && p.motionTurn.known && p.motionTurn.angleBits == angleBits, 1)) {
            SteadyStepRows(&p, to++, n, rows, age, motion, sums);
            continue;
        }
#endif
        if (to != &p) *to = p;
        SteadyStep(*to++, n, age);
    }
    kept = int32_t(to - particles);
    return i;
}

// The age pass, the compaction and the motion with the looks in one walk, for
// a system with nothing between them. The same as the passes one after the
// other: a particle that was there moves after its own emissions, which draw
// every random number of the age pass in the same order (motion and the looks
// of a particle past birth draw none), and the particles made here move after
// all of them, in their order.
void AgeAndMovePass(int ps, SParticleSystem* s) {
    Mover<true> mover(s);
    const int32_t existing = s->count;
    int32_t kept = 0;
    // The first ones are all asked for at once, the rest some way ahead.
    for (int32_t i = 0; i < existing && i < kAhead; ++i) Prefetch(&s->particles[i]);
    TypePlan steady;
    bool steadyOk = false;
    for (int32_t i = 0; i < existing; ++i) {
        PrefetchAhead(s->particles, i);
        SParticle* p = &s->particles[i];
        if (mover.Idle()) {
            if (p->type != steady.typeId) {
                steady.Set(p->type, ParticleType_Record(p->type), s->attractors.count > 0);
                const SParticleType* t = steady.t;
                steadyOk = t && !steady.forces && !steady.wiggles && t->deathNumber == 0 && t->stepNumber == 0;
            }
            if (steadyOk) {
                i = SteadyRun(s->particles, i, existing, kept, steady) - 1;
                continue;
            }
        }
        const int32_t age = p->age + 1;
        if (const SParticleType* t = ParticleType_Record(p->type)) {
            const float x = p->x, y = p->y;
            if (age >= p->life) {
                p->alive = false;
                if (t->deathNumber != 0) Emit(ps, x, y, t->deathNumber, t->deathType);
            } else if (t->stepNumber != 0) {
                Emit(ps, x, y, t->stepNumber, t->stepType);
            }
            p = &s->particles[i];  // the list may have moved
        }
        if (!p->alive) continue;
        // A survivor moves down before anything is stored into it: the copy's
        // wide loads of fields just stored one by one would wait for those
        // stores to retire, and after the first death every survivor moves.
        SParticle* q = &s->particles[kept];
        if (kept != i) *q = *p;
        q->age = age;
        mover.Move(s, kept);
        ++kept;
    }
    if (kept == existing) {
        for (int32_t i = existing; i < s->count; ++i) mover.Move(s, i);
        mover.Flush(s);
        return;
    }
    // The newborns move down behind the survivors.
    const int32_t count = s->count;
    for (int32_t i = existing; i < count; ++i) {
        if (!s->particles[i].alive) continue;
        if (kept != i) s->particles[kept] = s->particles[i];
        mover.Move(s, kept++);
    }
    mover.Flush(s);
    s->count = kept;
}

void DeflectorPass(SParticleSystem* s) {
    for (int32_t d = 0; d < s->deflectors.count; ++d) {
        const SParticleDeflector& e = *s->deflectors.items[d];
        if (!e.used || !RegionValid(e.xmin, e.xmax, e.ymin, e.ymax)) continue;
        for (int32_t i = 0; i < s->count; ++i) {
            SParticle& p = s->particles[i];
            if (!Inside(p, e.xmin, e.xmax, e.ymin, e.ymax)) continue;
            if (e.kind == PS_DEFLECT_HORIZONTAL) {
                p.direction = 180 - p.direction;
                if (p.direction < 0) p.direction += 360;
                p.x = p.previousX - (p.x - p.previousX);
            } else {
                p.direction = 360 - p.direction;
                p.y = p.previousY - (p.y - p.previousY);
            }
            p.speed -= e.friction;
            if (p.speed < 0) p.speed = 0;
        }
    }
}

// The whole-number position inside the region, -1..1 on each axis (kept in
// floating point: it is only compared).
inline float Cell(float v, float min, float max) {
    return std::trunc(2 * std::trunc(v - (min + max) / 2) / (max - min));
}

void ChangerPass(SParticleSystem* s) {
    for (int32_t c = 0; c < s->changers.count; ++c) {
        const SParticleChanger& e = *s->changers.items[c];
        if (!e.used || !RegionValid(e.xmin, e.xmax, e.ymin, e.ymax)) continue;
        // Turning particles into a type that does not exist would leave empty
        // records: such a changer does nothing.
        if (!ParticleType_Exists(e.typeTo)) continue;
        for (int32_t i = 0; i < s->count; ++i) {
            SParticle& p = s->particles[i];
            if (p.type != e.typeFrom || !Inside(p, e.xmin, e.xmax, e.ymin, e.ymax)) continue;
            float nx = Cell(p.x, e.xmin, e.xmax), ny = Cell(p.y, e.ymin, e.ymax);
            if (e.shape == PS_SHAPE_ELLIPSE && !(nx * nx + ny * ny <= 1)) continue;
            if (e.shape == PS_SHAPE_DIAMOND && !(std::fabs(nx) + std::fabs(ny) <= 1)) continue;
            SParticle born;
            std::memset(&born, 0, sizeof born);
            ParticleType_InitParticle(p.x, p.y, e.typeTo, &born);
            p.type = e.typeTo;
            if (e.kind == PS_CHANGE_ALL) {
                p = born;
            } else if (e.kind == PS_CHANGE_SHAPE) {
                p.colour = born.colour;
                p.alpha = born.alpha;
                p.size = born.size;
                p.imageStart = born.imageStart;
                p.orientation = born.orientation;
            } else {
                p.speed = born.speed;
                p.direction = born.direction;
            }
        }
    }
}

void DestroyerPass(SParticleSystem* s) {
    for (int32_t d = 0; d < s->destroyers.count; ++d) {
        const SParticleDestroyer& e = *s->destroyers.items[d];
        if (!e.used || !RegionValid(e.xmin, e.xmax, e.ymin, e.ymax)) continue;
        for (int32_t i = 0; i < s->count; ++i) {
            SParticle& p = s->particles[i];
            if (!Inside(p, e.xmin, e.xmax, e.ymin, e.ymax)) continue;
            float nx = (p.x - (e.xmin + e.xmax) / 2) * 2 / (e.xmax - e.xmin);
            float ny = (p.y - (e.ymin + e.ymax) / 2) * 2 / (e.ymax - e.ymin);
            switch (e.shape) {
                case PS_SHAPE_RECTANGLE: p.alive = false; break;
                case PS_SHAPE_ELLIPSE:
                    if (nx * nx + ny * ny <= 1) p.alive = false;
                    break;
                case PS_SHAPE_DIAMOND:
                    if (std::fabs(nx) + std::fabs(ny) <= 1) p.alive = false;
                    break;
                default: break;
            }
        }
    }
    Compact(s);
}

void LooksPass(SParticleSystem* s) {
    TypePlan plan;
    for (int32_t i = 0; i < s->count; ++i) {
        SParticle& p = s->particles[i];
        if (p.type != plan.typeId || !plan.t) plan.Set(p.type, ParticleType_Record(p.type), false);
        if (plan.t) Looks(p, plan);
    }
}

void StreamPass(int ps, SParticleSystem* s) {
    for (int32_t i = 0; i < s->emitters.count; ++i) {
        const SParticleEmitter& e = *s->emitters.items[i];
        if (e.used && e.number != 0) ParticleEmitter_Burst(ps, i, e.particleType, e.number);
    }
}

// Colour mode 3's channels: a sample of parameters read unsigned, truncated, one byte.
uint32_t ChannelSample(int32_t min, int32_t max) {
    float sample = Particle_RandomInRange(float(uint32_t(min)), float(uint32_t(max)), 0);
    return uint32_t(Convert_TruncToInt64(sample)) & 0xFF;
}

}  // namespace

// ---- Sampling and birth -------------------------------------------------------

float Particle_RandomInRange(float min, float max, int distribution) {
    float d = max - min;
    if (!(d > 0)) return min;
    if (distribution == PS_DISTR_GAUSSIAN || distribution == PS_DISTR_INVGAUSSIAN) {
        double x;
        do {
            x = (Random_Real(1.0) - 0.5) * 6;
        } while (!(std::exp(-x * x / 2) > Random_Real(1.0)));
        if (distribution == PS_DISTR_GAUSSIAN) return min + float((x + 3) / 6) * d;
        if (x < 0) x += 6;
        return min + float(x / 6) * d;
    }
    return min + Unit() * d;
}

void ParticleType_InitParticle(float x, float y, int type, SParticle* p) {
    const SParticleType* t = ParticleType_Record(type);
    if (!t || !t->used) return;
    Born(x, y, type, *t, p);
}

void ParticleColour_Update(SParticle* p) {
    const SParticleType* t = ParticleType_Record(p->type);
    if (!t) return;
    const int32_t* c = t->colour;
    if (p->age > 0 && p->life > 0) {
        if (t->colourMode == PARTICLE_COLOUR_TWO) {
            float f = float(p->age) / float(p->life);
            p->colour = int32_t(Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), f < 1 ? f : 1));
        } else if (t->colourMode == PARTICLE_COLOUR_THREE) {
            float f = 2.0f * float(p->age) / float(p->life);
            if (f < 1)
                p->colour = int32_t(Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), f));
            else
                p->colour = int32_t(Colour_Merge(uint32_t(c[1]), uint32_t(c[2]), f <= 2 ? f - 1 : 1));
        }
        return;
    }
    switch (t->colourMode) {
        case PARTICLE_COLOUR_RGB: {
            uint32_t red = ChannelSample(c[0], c[1]);
            uint32_t green = ChannelSample(c[2], c[3]);
            uint32_t blue = ChannelSample(c[4], c[5]);
            p->colour = int32_t(red | green << 8 | blue << 16);
            break;
        }
        case PARTICLE_COLOUR_HSV: {
            uint8_t h = uint8_t(ChannelSample(c[0], c[1]));
            uint8_t sat = uint8_t(ChannelSample(c[2], c[3]));
            uint8_t v = uint8_t(ChannelSample(c[4], c[5]));
            ColourBytes hsv;
            Colour_SetHSV(&hsv, h, sat, v);
            p->colour = int32_t(Colour_MakeHSV(hsv));
            break;
        }
        case PARTICLE_COLOUR_MIX:
            p->colour = int32_t(Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), float(Random_Real(1.0))));
            break;
        default: p->colour = c[0]; break;
    }
}

void Particle_VectorToMotion(float vx, float vy, float* direction, float* speed) {
    VectorToMotion(vx, vy, direction, speed);
}

// ---- Creation -----------------------------------------------------------------

void ParticleSystem_CreateParticles(int ps, float x, float y, int type, int number) {
    CreateParticles(ps, x, y, type, number, nullptr);
}

void ParticleSystem_CreateParticlesColour(int ps, float x, float y, int type, int colour, int number) {
    CreateParticles(ps, x, y, type, number, &colour);
}

void ParticleEmitter_Burst(int ps, int emitter, int type, int number) {
    SParticleSystem* s = ParticleSystem_Get(ps);
    if (!s || emitter < 0 || emitter >= s->emitters.count || !s->emitters.items[emitter]->used) return;
    if (number < 0) {
        if (Random_Int(number) != 0) return;
        number = 1;
    }
    if (number == 0) return;
    if (!Reserve(s, int64_t(s->count) + number, 0)) {
        g_TraceConsole->Output("part_emitter_burst :: not enough memory for %d particles!\n", number);
        return;
    }
    const SParticleEmitter e = *s->emitters.items[emitter];
    // The room for them is there: each is made in place, without the checks of
    // a creation by game code (a missing type still reports each one).
    const SParticleType* t = ParticleType_Record(type);
    if (t && !t->used) t = nullptr;
    const bool linear = e.distribution == PS_DISTR_LINEAR;
    for (int made = 0; made < number;) {
        float f = linear ? LinearInRange(0, 1) : Particle_RandomInRange(0, 1, e.distribution);
        float g = linear ? LinearInRange(0, 1) : Particle_RandomInRange(0, 1, e.distribution);
        if (e.distribution == PS_DISTR_INVGAUSSIAN && e.shape != PS_SHAPE_LINE) {
            if (Random_Real(1.0) < 0.5)
                f = Particle_RandomInRange(0, 1, PS_DISTR_LINEAR);
            else
                g = Particle_RandomInRange(0, 1, PS_DISTR_LINEAR);
        }
        if (e.shape == PS_SHAPE_ELLIPSE && (f - 0.5f) * (f - 0.5f) + (g - 0.5f) * (g - 0.5f) > 0.25f) continue;
        if (e.shape == PS_SHAPE_DIAMOND && std::fabs(f - 0.5f) + std::fabs(g - 0.5f) > 0.5f) continue;
        if (e.shape == PS_SHAPE_LINE) g = f;
        const float x = e.xmin + (e.xmax - e.xmin) * f, y = e.ymin + (e.ymax - e.ymin) * g;
        if (t) {
            SParticle* p = &s->particles[s->count++];
            ZeroRecord(p);
            Born(x, y, type, *t, p);
        } else {
            ParticleSystem_CreateParticles(ps, x, y, type, 1);
        }
        ++made;
    }
}

// ---- The step -----------------------------------------------------------------

void ParticleSystem_Update(int ps) {
    SParticleSystem* s = ParticleSystem_Get(ps);
    if (!s) return;
    if (s->deflectors.count == 0 && s->changers.count == 0 && s->destroyers.count == 0) {
        AgeAndMovePass(ps, s);
    } else {
        AgePass(ps, s);
        MotionPass<false>(s);
        if (s->deflectors.count > 0) DeflectorPass(s);
        if (s->changers.count > 0) ChangerPass(s);
        if (s->destroyers.count > 0) DestroyerPass(s);
        LooksPass(s);
    }
    StreamPass(ps, s);
}

void ParticleSystem_UpdateAll() {
    bool profiling = CProfiler::Active();
    if (profiling) CProfiler::Push(6, PROFILE_PARTICLE_UPDATE_ALL);
    // Each system's records are a block of their own: the first of the next
    // one are asked for while this one is stepped.
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        const SParticleSystem* s = g_ParticleSystems.items[i];
        if (!s->used || !s->automaticUpdate) continue;
        if (i + 1 < g_ParticleSystems.count) {
            const SParticleSystem* next = g_ParticleSystems.items[i + 1];
            if (next->used && next->count > 0) {
                const int32_t lines = std::min<int32_t>(next->count, kAhead) * int32_t(sizeof(SParticle)) / 64;
                for (int32_t k = 0; k < lines; ++k) __builtin_prefetch(reinterpret_cast<const char*>(next->particles) + 64 * k);
            }
        }
        ParticleSystem_Update(i);
    }
    if (profiling) CProfiler::Pop();
}
