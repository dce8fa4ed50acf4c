/*
 * Turns a single call into a burst of particles. Effect_Create first lets Ensure make the two
 * systems and the types if they do not exist, then bundles the chosen system, the speed factor,
 * the size and the colour into a Builder and hands it to the function for the kind asked for. That
 * function clears its type slot, writes the settings again and creates the particles at once. The
 * ids and the flag at the top are shared by all of this, so Effect_Reset has to run whenever the
 * particle tables are emptied.
 */
#include "Files/Particle/Particle_Effect.h"

#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Convert.h"

namespace {

int g_BelowSystem = -1, g_AboveSystem = -1;
bool g_TypesMade = false;
int g_Types[EFFECT_TYPE_COUNT];

// Type slots, in the order they are made: explosion (a main and a second type
// per size), then groups of three sizes, then rain and snow.
constexpr int kExplosion = 0, kRing = 6, kEllipse = 9, kFirework = 12, kSmoke = 15, kSmokeUp = 18, kStar = 21,
              kSpark = 24, kFlare = 27, kCloud = 30, kRain = 33, kSnow = 34;

// Systems are looked up on every call, so one destroyed in between is made anew with its depth.
// The types are made once under the flag, which is why Effect_Reset must drop it when the type
// table goes.
void Ensure() {
    if (!ParticleSystem_Exists(g_BelowSystem)) {
        g_BelowSystem = ParticleSystem_Create();
        ParticleSystem_SetDepth(g_BelowSystem, 100000);
    }
    if (!ParticleSystem_Exists(g_AboveSystem)) {
        g_AboveSystem = ParticleSystem_Create();
        ParticleSystem_SetDepth(g_AboveSystem, -100000);
    }
    if (!g_TypesMade) {
        g_TypesMade = true;
        for (int& type : g_Types) type = ParticleType_Create();
    }
}

// 1 at room speeds up to 30; above, what brings the effect back to 30 steps a
// second at the speed the game really runs.
float SpeedFactor() {
    int speed = CurrentRoom ? CurrentRoom->speed : 30;
    // The test of fps also keeps zero out of the divisions below.
    if (speed <= 30 || fps <= 30) return 1;
    // A game that roughly keeps its speed is scaled by the room: speed 60 at fps 60 gives 30 / 60
    // = 0.5. One that lags is scaled by the real rate: speed 60 at fps 40 has a ratio of 1.5 and
    // gives 30 / 40 = 0.75.
    if (float(speed) / float(fps) < 1.2f) return 30.0f / float(speed);
    return 30.0f / float(fps);
}

// Speeds are multiplied by f and lives divided by it, so the distance covered stays the same:
// speed 4 for 12 steps is 48 pixels, and at f = 0.5 it is speed 2 for 24 steps, again 48.
struct Builder {
    int system;
    float f;     // the speed factor
    int size;    // 0 small, 1 medium, 2 large
    int colour;

    // A life of n steps at 30 steps a second.
    int Life(double n) const { return Convert_RoundToInt32(n / f); }
    // Small, medium or large.
    template <typename T>
    T Pick(T small, T medium, T large) const {
        return size == 0 ? small : size == 2 ? large : medium;
    }
    // A type back at its defaults before it is set.
    int Fresh(int slot) const {
        int type = g_Types[slot];
        ParticleType_Clear(type);
        return type;
    }
    // The colour goes with the particles and not into the type, so effects of different colours
    // can share one type.
    void Make(int type, float x, float y, int number) const {
        ParticleSystem_CreateParticlesColour(system, x, y, type, colour, number);
    }
};

void Explosion(const Builder& b, float x, float y) {
    const float f = b.f;
    // Two slots per size: mains in 0, 2 and 4, each followed by its second type in 1, 3 and 5.
    int main = b.Fresh(kExplosion + 2 * b.size);
    float size = b.Pick(0.1f, 0.3f, 0.4f);
    ParticleType_SetShape(main, 10);
    ParticleType_SetSize(main, size, size, b.Pick(0.05f, 0.1f, 0.2f) * f, 0);
    ParticleType_SetOrientation(main, 0, 360, 0, 0, false);
    ParticleType_SetDirection(main, 0, 360, 0, 0);
    float speed = b.Pick(2.0f, 4.0f, 7.0f) * f;
    ParticleType_SetSpeed(main, speed, speed, b.Pick(-0.1f, -0.18f, -0.2f) * f, 0);
    ParticleType_SetAlpha2(main, 0.6f, 0);
    ParticleType_SetLife(main, b.Life(b.Pick(10, 12, 15)), b.Life(b.Pick(15, 17, 20)));

    int second = b.Fresh(kExplosion + 2 * b.size + 1);
    ParticleType_SetShape(second, 10);
    ParticleType_SetSize(second, size, size, b.Pick(0.1f, 0.2f, 0.4f) * f, 0);
    ParticleType_SetOrientation(second, 0, 360, 0, 0, false);
    ParticleType_SetAlpha2(second, 0.8f, 0);
    // The same numbers as the longest life of the main type, so the single black particle lasts as
    // long as the last of the coloured ones can.
    int life = b.Life(b.Pick(15, 17, 20));
    ParticleType_SetLife(second, life, life);

    b.Make(main, x, y, 20);
    ParticleSystem_CreateParticlesColour(b.system, x, y, second, 0, 1);  // always black
}

void Ring(const Builder& b, float x, float y, bool ellipse) {
    int type = b.Fresh((ellipse ? kEllipse : kRing) + b.size);
    ParticleType_SetShape(type, 6);
    ParticleType_SetAlpha2(type, 1, 0);
    float growth = ellipse ? b.Pick(0.2f, 0.35f, 0.6f) : b.Pick(0.15f, 0.25f, 0.4f);
    ParticleType_SetSize(type, 0, 0, growth * b.f, 0);
    // Only the height is halved: the drawer multiplies each scale by size * 32, so at size 2 the
    // half width is 64 and the half height 32.
    if (ellipse) ParticleType_SetScale(type, 1, 0.5f);
    ParticleType_SetLife(type, b.Life(b.Pick(10, 13, 18)), b.Life(b.Pick(12, 15, 20)));
    b.Make(type, x, y, 1);
}

void Firework(const Builder& b, float x, float y) {
    const float f = b.f;
    int type = b.Fresh(kFirework + 1);  // one type serves every size
    ParticleType_SetShape(type, 8);
    ParticleType_SetSize(type, 0.1f, 0.2f, 0, 0);
    // The wide range from slowest to fastest fills the burst; equal speeds would leave a hollow
    // ring.
    ParticleType_SetSpeed(type, 0.5f * f, b.Pick(3.0f, 6.0f, 8.0f) * f, 0, 0);
    ParticleType_SetDirection(type, 0, 360, 0, 0);
    ParticleType_SetAlpha2(type, 1, 0.4f);
    ParticleType_SetLife(type, b.Life(b.Pick(15, 20, 30)), b.Life(b.Pick(25, 30, 40)));
    ParticleType_SetGravity(type, b.Pick(0.1f, 0.15f, 0.17f) * f, 270);
    b.Make(type, x, y, b.Pick(75, 150, 250));
}

void Smoke(const Builder& b, float x, float y, bool rising) {
    const float f = b.f;
    int type = b.Fresh((rising ? kSmokeUp : kSmoke) + b.size);
    ParticleType_SetShape(type, 10);
    ParticleType_SetSize(type, b.Pick(0.2f, 0.4f, 0.4f), b.Pick(0.4f, 0.7f, 1.0f), -0.01f * f, 0);
    ParticleType_SetAlpha2(type, 0.4f, 0);
    int life = b.Life(b.Pick(25, 30, 50));
    ParticleType_SetLife(type, life, life);
    if (rising) {
        ParticleType_SetSpeed(type, b.Pick(3.0f, 5.0f, 6.0f) * f, b.Pick(4.0f, 6.0f, 7.0f) * f, 0, 0);
        ParticleType_SetDirection(type, 90, 90, 0, 0);
    }
    // Half the side of the square, centred on the position, in which the puffs are scattered: for
    // medium, 11 puffs from x - 15 to about x + 15.
    int h = b.Pick(5, 15, 30);
    for (int i = b.Pick(6, 11, 16); i > 0; --i) {
        // Separate statements, because C++ leaves the order in which arguments are evaluated open,
        // and that order decides which random number goes to which axis.
        float dy = float(Random_Int(2 * h));  // the y offset is drawn first
        float dx = float(Random_Int(2 * h));
        b.Make(type, x - h + dx, y - h + dy, 1);
    }
}

// Star, spark and flare: one shrinking particle turned at random.
void Twinkle(const Builder& b, float x, float y, int slot, int shape) {
    int type = b.Fresh(slot + b.size);
    ParticleType_SetShape(type, shape);
    float min = b.Pick(0.4f, 0.75f, 1.2f);
    float max = shape == 4 ? b.Pick(0.3f, 0.75f, 1.2f) : min;  // the small star's 0.3 leaves it at 0.4
    // The shrinking matches the life below, so the largest size reaches 0 just as the particle
    // ends: medium 0.75 - 0.03 * 25 = 0, large 1.2 - 0.04 * 30 = 0. The factor cancels out apart
    // from rounding; change one of the two and the other must follow.
    ParticleType_SetSize(type, min, max, b.Pick(-0.02f, -0.03f, -0.04f) * b.f, 0);
    ParticleType_SetOrientation(type, 0, 360, 0, 0, false);
    int life = b.Life(b.Pick(20, 25, 30));
    ParticleType_SetLife(type, life, life);
    b.Make(type, x, y, 1);
}

void Cloud(const Builder& b, float x, float y) {
    int type = b.Fresh(kCloud + b.size);
    ParticleType_SetShape(type, 10);
    float size = b.Pick(2.0f, 4.0f, 8.0f);
    ParticleType_SetSize(type, size, size, 0, 0);
    ParticleType_SetScale(type, 1, 0.5f);
    ParticleType_SetAlpha3(type, 0, 0.3f, 0);
    int life = b.Life(100);
    ParticleType_SetLife(type, life, life);
    b.Make(type, x, y, 1);
}

// Rain and snow fall over the whole room; the position given is not used.
void Weather(const Builder& b, bool snow) {
    const float f = b.f;
    float width = CurrentRoom ? float(CurrentRoom->width) : 0;
    float height = CurrentRoom ? float(CurrentRoom->height) : 0;
    int type = b.Fresh(snow ? kSnow : kRain);
    if (snow) {
        ParticleType_SetShape(type, 13);
        ParticleType_SetSize(type, 0.1f, 0.25f, 0, 0);
        ParticleType_SetAlpha1(type, 0.6f);
        ParticleType_SetOrientation(type, 0, 360, 0, 0, false);
        ParticleType_SetSpeed(type, 2.5f * f, 3.0f * f, 0, 0);
        ParticleType_SetDirection(type, 240, 300, 0, 20);
    } else {
        ParticleType_SetShape(type, 3);
        ParticleType_SetSize(type, 0.2f, 0.3f, 0, 0);
        ParticleType_SetOrientation(type, 0, 0, 0, 0, true);
        ParticleType_SetSpeed(type, 7.0f * f, 7.0f * f, 0, 0);
        ParticleType_SetDirection(type, 260, 260, 0, 0);
        ParticleType_SetAlpha1(type, 0.4f);
    }
    // Long enough to leave the room at the bottom: with height 480 rain lives 96 steps at speed 7,
    // which is 672 pixels, and snow 240 steps at 2.5 or more, at least 600.
    int life = b.Life(double(height) * (snow ? 0.5 : 0.2));
    ParticleType_SetLife(type, life, life);
    int count = snow ? b.Pick(1, 3, 7) : b.Pick(2, 5, 9);
    for (int i = 0; i < count; ++i) {
        float y = float(Random_Real(20)) - 30;  // y is drawn first
        // Rain at direction 260 drifts left, so the extra fifth of the width lies on the right:
        // for width 640, x runs from 0 to 768. Snow drifts both ways and is moved 60 to the left.
        float x = float(Random_Real(1) * 1.2 * width) - (snow ? 60 : 0);
        b.Make(type, x, y, 1);
    }
}

}  // namespace

void Effect_Create(bool below, int kind, float x, float y, int size, int colour) {
    Ensure();
    // Any other size must become 1 here, since Fresh adds it to the slot: a ring of size 5 would
    // land on slot 11, an ellipse.
    Builder b{below ? g_BelowSystem : g_AboveSystem, SpeedFactor(), size == 0 ? 0 : size == 2 ? 2 : 1, colour};
    switch (kind) {
        case EF_EXPLOSION: Explosion(b, x, y); break;
        case EF_RING: Ring(b, x, y, false); break;
        case EF_ELLIPSE: Ring(b, x, y, true); break;
        case EF_FIREWORK: Firework(b, x, y); break;
        case EF_SMOKE: Smoke(b, x, y, false); break;
        case EF_SMOKEUP: Smoke(b, x, y, true); break;
        case EF_STAR: Twinkle(b, x, y, kStar, 4); break;
        case EF_SPARK: Twinkle(b, x, y, kSpark, 9); break;
        case EF_FLARE: Twinkle(b, x, y, kFlare, 8); break;
        case EF_CLOUD: Cloud(b, x, y); break;
        case EF_RAIN: Weather(b, false); break;
        case EF_SNOW: Weather(b, true); break;
        default: break;
    }
}

void Effect_Clear() {
    if (g_BelowSystem != -1) ParticleSystem_ClearParticles(g_BelowSystem);
    if (g_AboveSystem != -1) ParticleSystem_ClearParticles(g_AboveSystem);
}

int Effect_BelowSystem() { return g_BelowSystem; }
int Effect_AboveSystem() { return g_AboveSystem; }
// Before the types are made g_Types holds zeros, and 0 is a valid type id, hence the test of the
// flag.
int Effect_Type(int index) { return g_TypesMade && index >= 0 && index < EFFECT_TYPE_COUNT ? g_Types[index] : -1; }

// Frees nothing. Ids are slot numbers that are handed out again, so an old one kept here would
// later name somebody else's system or type.
void Effect_Reset() {
    g_BelowSystem = g_AboveSystem = -1;
    g_TypesMade = false;
}
