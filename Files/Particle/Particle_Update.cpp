// Particle birth, creation by game code and by emitters, and the step of a
// system: ageing with step and death particles, motion, deflectors, changers,
// destroyers, looks over the life, and streams, in that order.
//
// Every random number comes from the engine's one generator in a fixed order,
// so a seeded game repeats its particles exactly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Particle/Particle_Main.h"
#include "Platform/Convert.h"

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
    void* block = std::realloc(s->particles, size_t(capacity) * sizeof(SParticle));
    if (!block) return false;
    s->particles = static_cast<SParticle*>(block);
    s->capacity = int32_t(capacity);
    return true;
}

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
        std::memset(p, 0, sizeof *p);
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

// Size, colour and alpha over the life.
inline void Looks(SParticle& p, const SParticleType& t) {
    p.size += t.sizeIncrement;
    if (p.size < 0) p.size = 0;
    // Past birth only the modes that blend over the life change the colour.
    if (!(p.age > 0 && p.life > 0) || t.colourMode == PARTICLE_COLOUR_TWO || t.colourMode == PARTICLE_COLOUR_THREE)
        ParticleColour_Update(&p);
    float f = p.life <= 0 ? 1.0f : 2.0f * float(p.age) / float(p.life);
    p.alpha = f < 1 ? (1 - f) * t.alpha1 + f * t.alpha2 : (2 - f) * t.alpha2 + (f - 1) * t.alpha3;
}

// One particle's motion, the type's gravity worked out once for a run of
// particles of one type. With kLooks the looks follow in the same visit: only
// when no pass between them (deflectors, changers, destroyers) has anything to do.
class Mover {
public:
    explicit Mover(const SParticleSystem* s) : attractors(s->attractors) {}

    template <bool kLooks>
    __attribute__((always_inline)) void Move(SParticle& p) {
        if (p.type != typeId || !t) {
            typeId = p.type;
            t = ParticleType_Record(typeId);
            if (!t) return;
            float g = t->gravityDirection * kDegToRad;
            gravityX = t->gravityAmount * std::cos(g);
            gravityY = -t->gravityAmount * std::sin(g);
        }
        p.previousX = p.x;
        p.previousY = p.y;
        p.speed += t->speedIncrement;
        if (p.speed < 0) p.speed = 0;
        p.direction += t->directionIncrement;
        p.orientation += t->orientationIncrement;

        float shiftX = 0, shiftY = 0;
        // The unit vector of the direction when the forces already gave it.
        float unitX = 0, unitY = 0;
        bool haveUnit = false;
        if (t->gravityAmount != 0 || attractors.count > 0) {
            float sine, cosine;
            p.motionTurn.SinCos(p.direction * kDegToRad, &sine, &cosine);
            float vx = p.speed * cosine, vy = -p.speed * sine;
            if (t->gravityAmount != 0) {
                vx += gravityX;
                vy += gravityY;
            }
            for (int32_t a = 0; a < attractors.count; ++a) {
                const SParticleAttractor& at = *attractors.items[a];
                if (!at.used) continue;
                float dx = at.x - p.x, dy = at.y - p.y;
                float dist = std::sqrt(dx * dx + dy * dy);
                if (dist > at.distance || dist == 0 || at.force == 0 || at.distance == 0) continue;
                float pull = at.force / dist;
                float fx = pull * dx, fy = pull * dy;
                if (at.kind == PS_FORCE_LINEAR || at.kind == PS_FORCE_QUADRATIC) {
                    float k = (at.distance - dist) / at.distance;
                    if (at.kind == PS_FORCE_QUADRATIC) k *= k;
                    fx *= k;
                    fy *= k;
                }
                if (at.additive) {
                    vx += fx;
                    vy += fy;
                } else {
                    shiftX += fx;
                    shiftY += fy;
                }
            }
            VectorToMotion(vx, vy, &p.direction, &p.speed);
            if (p.speed > 0) {
                float inverse = 1 / p.speed;
                unitX = vx * inverse;
                unitY = -vy * inverse;
                haveUnit = true;
            }
        }

        // The wobbles move the particle without changing its direction and speed.
        float speed = p.speed;
        if (t->speedWiggle != 0) speed += t->speedWiggle * Triangle(float((p.age + 4 * p.seed) % 20) / 5);
        if (t->directionWiggle != 0 || !haveUnit) {
            float angle = p.direction;
            if (t->directionWiggle != 0) angle += t->directionWiggle * Triangle(float((p.age + 3 * p.seed) % 24) / 6);
            p.motionTurn.SinCos(angle * kDegToRad, &unitY, &unitX);
        }
        p.x += unitX * speed + shiftX;
        p.y += -unitY * speed + shiftY;
        if (kLooks) Looks(p, *t);
    }

private:
    const ParticleElementList<SParticleAttractor>& attractors;
    const SParticleType* t = nullptr;
    int32_t typeId = -1;
    float gravityX = 0, gravityY = 0;
};

template <bool kLooks>
void MotionPass(SParticleSystem* s) {
    Mover mover(s);
    for (int32_t i = 0; i < s->count; ++i) mover.Move<kLooks>(s->particles[i]);
}

// The age pass, the compaction and the motion with the looks in one walk, for
// a system with nothing between them. The same as the passes one after the
// other: a particle that was there moves after its own emissions, which draw
// every random number of the age pass in the same order (motion and the looks
// of a particle past birth draw none), and the particles made here move after
// all of them, in their order.
void AgeAndMovePass(int ps, SParticleSystem* s) {
    Mover mover(s);
    const int32_t existing = s->count;
    int32_t kept = 0;
    for (int32_t i = 0; i < existing; ++i) {
        if (i + kAhead < existing) Prefetch(&s->particles[i + kAhead]);
        SParticle* p = &s->particles[i];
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
        mover.Move<true>(*q);
        ++kept;
    }
    if (kept == existing) {
        for (int32_t i = existing; i < s->count; ++i) mover.Move<true>(s->particles[i]);
        return;
    }
    // The newborns move down behind the survivors.
    const int32_t count = s->count;
    for (int32_t i = existing; i < count; ++i) {
        if (!s->particles[i].alive) continue;
        if (kept != i) s->particles[kept] = s->particles[i];
        mover.Move<true>(s->particles[kept++]);
    }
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
    for (int32_t i = 0; i < s->count; ++i) {
        SParticle& p = s->particles[i];
        if (const SParticleType* t = ParticleType_Record(p.type)) Looks(p, *t);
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
    p->alive = true;
    p->type = type;
    p->x = p->previousX = x;
    p->y = p->previousY = y;
    p->speed = Particle_RandomInRange(t->speedMin, t->speedMax, 0);
    p->direction = Particle_RandomInRange(t->directionMin, t->directionMax, 0);
    p->orientation = Particle_RandomInRange(t->orientationMin, t->orientationMax, 0);
    p->life = Convert_TruncToInt32(Particle_RandomInRange(float(t->lifeMin), float(t->lifeMax), 0));
    p->age = 0;
    ParticleColour_Update(p);
    p->alpha = t->alpha1;
    p->size = Particle_RandomInRange(t->sizeMin, t->sizeMax, 0);
    p->imageStart = t->randomImage ? Random_Int(10000) : 0;
    p->seed = Random_Int(100000);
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
    const bool typeExists = ParticleType_Exists(type);
    for (int made = 0; made < number;) {
        float f = Particle_RandomInRange(0, 1, e.distribution);
        float g = Particle_RandomInRange(0, 1, e.distribution);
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
        if (typeExists) {
            SParticle* p = &s->particles[s->count++];
            std::memset(p, 0, sizeof *p);
            ParticleType_InitParticle(x, y, type, p);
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
    for (int32_t i = 0; i < g_ParticleSystems.count; ++i) {
        const SParticleSystem* s = g_ParticleSystems.items[i];
        if (s->used && s->automaticUpdate) ParticleSystem_Update(i);
    }
    if (profiling) CProfiler::Pop();
}
