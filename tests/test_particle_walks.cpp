// The step's walk against each particle's motion and looks worked out alone,
// in the plainest way: over a table of types that turn each feature on and
// off, with and without attractors, every record must come out the same bit
// for bit, whichever way the walk takes the particles in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Particle/Particle_Main.h"
#include "tests/ParticleFixture.h"

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

float Triangle(float w) { return (w > 2 ? 4 - w : w) - 1; }

// One survivor's motion and looks for the step, taken alone: sines and
// cosines afresh, the colour through the engine's own colour rule.
void StepAlone(SParticle& p, const SParticleSystem& s) {
    const SParticleType* t = ParticleType_Record(p.type);
    if (!t) return;
    p.previousX = p.x;
    p.previousY = p.y;
    p.speed += t->speedIncrement;
    if (p.speed < 0) p.speed = 0;
    p.direction += t->directionIncrement;
    p.orientation += t->orientationIncrement;
    float shiftX = 0, shiftY = 0, unitX = 0, unitY = 0;
    bool haveUnit = false;
    if (t->gravityAmount != 0 || s.attractors.count > 0) {
        const float angle = p.direction * kDegToRad;
        float vx = p.speed * std::cos(angle), vy = -p.speed * std::sin(angle);
        if (t->gravityAmount != 0) {
            const float g = t->gravityDirection * kDegToRad;
            vx += t->gravityAmount * std::cos(g);
            vy += -t->gravityAmount * std::sin(g);
        }
        for (int32_t a = 0; a < s.attractors.count; ++a) {
            const SParticleAttractor& at = *s.attractors.items[a];
            if (!at.used) continue;
            const float dx = at.x - p.x, dy = at.y - p.y;
            const float dist = std::sqrt(dx * dx + dy * dy);
            if (dist > at.distance || dist == 0 || at.force == 0 || at.distance == 0) continue;
            const float pull = at.force / dist;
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
        Particle_VectorToMotion(vx, vy, &p.direction, &p.speed);
        if (p.speed > 0) {
            const float inverse = 1 / p.speed;
            unitX = vx * inverse;
            unitY = -vy * inverse;
            haveUnit = true;
        }
    }
    float speed = p.speed;
    if (t->speedWiggle != 0) speed += t->speedWiggle * Triangle(float((p.age + 4 * p.seed) % 20) / 5);
    if (t->directionWiggle != 0 || !haveUnit) {
        float angle = p.direction;
        if (t->directionWiggle != 0) angle += t->directionWiggle * Triangle(float((p.age + 3 * p.seed) % 24) / 6);
        unitY = std::sin(angle * kDegToRad);
        unitX = std::cos(angle * kDegToRad);
    }
    p.x += unitX * speed + shiftX;
    p.y += -unitY * speed + shiftY;
    p.size += t->sizeIncrement;
    if (p.size < 0) p.size = 0;
    ParticleColour_Update(&p);
    const float f = p.life <= 0 ? 1.0f : 2.0f * float(p.age) / float(p.life);
    p.alpha = f < 1 ? (1 - f) * t->alpha1 + f * t->alpha2 : (2 - f) * t->alpha2 + (f - 1) * t->alpha3;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSameRecord(const SParticle& got, const SParticle& want) {
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.age, want.age);
    EXPECT_EQ(got.life, want.life);
    EXPECT_EQ(got.colour, want.colour);
    EXPECT_EQ(got.seed, want.seed);
    const std::pair<const char*, std::pair<float, float>> fields[] = {
        {"x", {got.x, want.x}},
        {"y", {got.y, want.y}},
        {"previousX", {got.previousX, want.previousX}},
        {"previousY", {got.previousY, want.previousY}},
        {"speed", {got.speed, want.speed}},
        {"direction", {got.direction, want.direction}},
        {"orientation", {got.orientation, want.orientation}},
        {"alpha", {got.alpha, want.alpha}},
        {"size", {got.size, want.size}},
    };
    for (const auto& f : fields)
        EXPECT_TRUE(SameBits(f.second.first, f.second.second))
            << f.first << ": " << f.second.first << " against " << f.second.second;
}

// A type of the table: a name and what it turns on over a plain mover.
struct TypeCase {
    const char* name;
    void (*set)(int t);
};

const TypeCase kTypes[] = {
    {"plain", [](int) {}},
    {"still", [](int t) { ParticleType_SetSpeed(t, 0, 0, 0, 0); }},
    {"slowing to a stop", [](int t) { ParticleType_SetSpeed(t, 0.5f, 1.5f, -0.3f, 0); }},
    {"turning", [](int t) { ParticleType_SetDirection(t, 0, 360, 7.5f, 0); }},
    {"spinning", [](int t) { ParticleType_SetOrientation(t, 0, 360, 11, 3, true); }},
    {"growing and shrinking", [](int t) { ParticleType_SetSize(t, 0.1f, 0.3f, -0.04f, 0.1f); }},
    {"falling", [](int t) { ParticleType_SetGravity(t, 0.3f, 270); }},
    {"blown sideways", [](int t) { ParticleType_SetGravity(t, 0.7f, 10); }},
    {"speed wobble", [](int t) { ParticleType_SetSpeed(t, 1, 2, 0, 0.8f); }},
    {"direction wobble", [](int t) { ParticleType_SetDirection(t, 0, 360, 0, 25); }},
    {"two colours", [](int t) { ParticleType_SetColour2(t, 0x0080FF, 0xFF2000); }},
    {"two equal colours", [](int t) { ParticleType_SetColour2(t, 0x7F3A11, 0x7F3A11); }},
    {"three colours", [](int t) { ParticleType_SetColour3(t, 0x0000FF, 0x00FF00, int(0xFFFF0000u)); }},
    {"three equal colours", [](int t) { ParticleType_SetColour3(t, 0xFEFE01, 0xFEFE01, 0xFEFE01); }},
    {"random colours", [](int t) { ParticleType_SetColourRGB(t, 0, 255, 30, 90, 200, 255); }},
    {"mixed colours", [](int t) { ParticleType_SetColourMix(t, 0x00FF00, 0xFF00FF); }},
    {"one alpha", [](int t) { ParticleType_SetAlpha1(t, 0.3f); }},
    {"three alphas", [](int t) { ParticleType_SetAlpha3(t, 0.2f, 1, 0.05f); }},
    {"everything", [](int t) {
         ParticleType_SetSpeed(t, 0, 3, -0.05f, 0.4f);
         ParticleType_SetDirection(t, 0, 360, -2, 12);
         ParticleType_SetOrientation(t, 0, 90, 3, 0, false);
         ParticleType_SetSize(t, 0.5f, 1, 0.01f, 0);
         ParticleType_SetGravity(t, 0.1f, 200);
         ParticleType_SetColour3(t, 0x102030, 0xF0E0D0, 0x808080);
         ParticleType_SetAlpha3(t, 1, 0.6f, 0);
     }},
};

class ParticleWalks : public ParticleFixture {
protected:
    // One update of the system against each of its particles aged and worked
    // out alone, the dead left out; `alsoSame` checks more of each pair. Answers
    // how many particles it compared, 0 at the first difference.
    template <typename AlsoSame>
    static size_t UpdateMatchesEachAlone(int ps, AlsoSame alsoSame) {
        const SParticleSystem& s = *ParticleSystem_Get(ps);
        std::vector<SParticle> want;
        for (SParticle p : Live(ps)) {
            if (++p.age >= p.life) continue;
            StepAlone(p, s);
            want.push_back(p);
        }
        ParticleSystem_Update(ps);
        const std::vector<SParticle> got = Live(ps);
        EXPECT_EQ(got.size(), want.size());
        if (got.size() != want.size()) return 0;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectSameRecord(got[i], want[i]);
            alsoSame(got[i], want[i]);
            if (::testing::Test::HasFailure()) return 0;
        }
        return got.size();
    }
};

// The attractors of a system: none, or some of each kind, one destroyed and
// ones that pull nothing.
enum class Pulls { None, Mixed, OnlyIdle };

void AddAttractors(int ps, Pulls pulls) {
    if (pulls == Pulls::None) return;
    auto add = [ps](float x, float y, float force, float distance, int kind, bool additive) {
        int a = ParticleAttractor_Create(ps);
        ParticleAttractor_SetPosition(ps, a, x, y);
        ParticleAttractor_SetForce(ps, a, force, distance, kind, additive);
        return a;
    };
    add(100, 100, 0, 500, PS_FORCE_LINEAR, true);   // no force
    add(100, 100, 3, 0, PS_FORCE_LINEAR, true);     // no reach
    if (pulls == Pulls::OnlyIdle) return;
    add(120, 90, 0.4f, 150, PS_FORCE_LINEAR, true);
    add(60, 140, 0.3f, 90, PS_FORCE_QUADRATIC, false);
    add(100, 60, 0.2f, 1000, PS_FORCE_CONSTANT, true);
    ParticleAttractor_Destroy(ps, add(100, 100, 5, 500, PS_FORCE_CONSTANT, true));
}

// Each case's particles, type by type in runs and then interleaved with a
// plain and a falling type, some right on and straight below an attractor.
// The step is taken in one walk, and pass by pass where a deflector lies far
// away; the survivors must be the records worked out alone.
TEST_F(ParticleWalks, EveryParticleMovesAndLooksAsWhenWorkedOutAlone) {
    size_t compared = 0;
    for (const TypeCase& c : kTypes) {
        for (Pulls pulls : {Pulls::None, Pulls::Mixed, Pulls::OnlyIdle}) {
            for (bool passByPass : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " pulls " + std::to_string(int(pulls)) +
                             (passByPass ? " pass by pass" : " one walk"));
                Particle_Init();
                Random_SetSeed(31);
                int ps = ParticleSystem_Create();
                AddAttractors(ps, pulls);
                if (passByPass) {
                    int d = ParticleDeflector_Create(ps);
                    ParticleDeflector_SetRegion(ps, d, 5000, 5010, 5000, 5010);
                }
                auto make = [](void (*set)(int)) {
                    int t = ParticleType_Create();
                    ParticleType_SetSpeed(t, 1, 3, 0, 0);
                    ParticleType_SetDirection(t, 0, 360, 0, 0);
                    ParticleType_SetLife(t, 3, 14);
                    set(t);
                    return t;
                };
                const int type = make(c.set);
                const int plain = make(kTypes[0].set);
                const int falling = make([](int t) { ParticleType_SetGravity(t, 0.2f, 250); });
                ParticleSystem_CreateParticles(ps, 100, 100, type, 9);
                ParticleSystem_CreateParticles(ps, 120, 90, type, 2);   // on an attractor
                ParticleSystem_CreateParticles(ps, 100, 160, type, 2);  // straight below one
                for (int k = 0; k < 7; ++k) {
                    ParticleSystem_CreateParticles(ps, 40 + 10 * k, 80, type, 1);
                    ParticleSystem_CreateParticles(ps, 45 + 10 * k, 85, k % 2 ? plain : falling, 1);
                }
                ParticleSystem_CreateParticles(ps, 70, 110, type, 6);
                for (int step = 0; step < 16; ++step) {
                    SCOPED_TRACE(step);
                    compared += UpdateMatchesEachAlone(ps, [](const SParticle&, const SParticle&) {});
                    if (HasFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(compared, 10000u) << compared;
}

// Newborns of step particles whose first looks draw random colours, made by
// parents under forces and parents without, one after another: the one walk
// finishes each particle in the list's order, as the passes do, so both draw
// the same numbers for the same particles.
TEST_F(ParticleWalks, NewbornsDrawTheirColoursInTheListsOrderUnderForcesOrNot) {
    auto run = [](bool passByPass) {
        Random_SetSeed(77);
        int ps = ParticleSystem_Create();
        if (passByPass) {
            int d = ParticleDeflector_Create(ps);
            ParticleDeflector_SetRegion(ps, d, 5000, 5010, 5000, 5010);
        }
        int freeSpark = ParticleType_Create();
        ParticleType_SetSpeed(freeSpark, 1, 2, 0, 0);
        ParticleType_SetDirection(freeSpark, 0, 360, 0, 0);
        ParticleType_SetLife(freeSpark, 2, 5);
        ParticleType_SetColourRGB(freeSpark, 0, 255, 0, 255, 0, 255);
        int heavySpark = ParticleType_Create();
        ParticleType_SetSpeed(heavySpark, 1, 2, 0, 0);
        ParticleType_SetDirection(heavySpark, 0, 360, 0, 0);
        ParticleType_SetGravity(heavySpark, 0.3f, 270);
        ParticleType_SetLife(heavySpark, 2, 5);
        ParticleType_SetColourHSV(heavySpark, 0, 255, 100, 255, 50, 255);
        int light = ParticleType_Create(), heavy = ParticleType_Create();
        for (int t : {light, heavy}) {
            ParticleType_SetSpeed(t, 1, 2, 0, 0);
            ParticleType_SetDirection(t, 0, 360, 0, 0);
            ParticleType_SetLife(t, 4, 9);
        }
        ParticleType_SetGravity(heavy, 0.1f, 270);
        ParticleType_SetStep(light, 1, heavySpark);
        ParticleType_SetStep(heavy, 1, freeSpark);
        ParticleType_SetDeath(light, 2, freeSpark);
        ParticleType_SetDeath(heavy, -2, heavySpark);
        for (int k = 0; k < 12; ++k) ParticleSystem_CreateParticles(ps, 10.0f * k, 50, k % 3 ? light : heavy, 1);
        std::vector<std::vector<SParticle>> steps;
        for (int i = 0; i < 10; ++i) {
            ParticleSystem_Update(ps);
            steps.push_back(Live(ps));
        }
        Particle_Init();
        return steps;
    };
    const auto oneWalk = run(false), passByPass = run(true);
    ASSERT_EQ(oneWalk.size(), passByPass.size());
    for (size_t step = 0; step < oneWalk.size(); ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(oneWalk[step].size(), passByPass[step].size());
        for (size_t i = 0; i < oneWalk[step].size(); ++i) {
            SCOPED_TRACE(i);
            ExpectSameRecord(oneWalk[step][i], passByPass[step][i]);
        }
    }
    EXPECT_GT(oneWalk[3].size(), 30u);
}

void ExpectSameMemo(const GR_TurnMemo& got, const GR_TurnMemo& want, const char* name) {
    EXPECT_EQ(got.known, want.known) << name;
    if (!want.known) return;
    EXPECT_EQ(got.angleBits, want.angleBits) << name;
    EXPECT_TRUE(SameBits(got.s, want.s)) << name;
    EXPECT_TRUE(SameBits(got.c, want.c)) << name;
}

// Where the particles of a list die: a life for the particle at each place.
struct DeathCase {
    const char* name;
    int (*life)(int place, int count);
};

const DeathCase kDeaths[] = {
    {"none", [](int, int) { return 40; }},
    {"the oldest first", [](int place, int) { return place < 12 ? 1 + place / 4 : 40; }},
    {"scattered", [](int place, int) { return place % 5 == 2 ? 1 + place % 3 : 6 + place % 7; }},
    {"every one", [](int place, int) { return 1 + place % 3; }},
    {"the newest", [](int place, int count) { return place >= count - 5 ? 1 : 40; }},
    {"every other", [](int place, int) { return place % 2 ? 2 : 40; }},
};

// The kinds of particles in a list, one letter a place taken in turn: a
// steady mover (S), a second steady type that blends two colours and turns
// (T), a falling one (F), one that emits steady particles as it goes and
// when it dies (E), one that wobbles (W).
const char* const kMixes[] = {"S", "ST", "SSSF", "SSE", "SWS", "FSSSSSSS", "TTSE"};

// One list of particles of a mix, dying as a case says, stepped in one walk
// and pass by pass (a deflector far away): every record, the sines and
// cosines kept with it and the next random number must be the same after
// each step, with an emitter adding steady particles at the end each time.
TEST_F(ParticleWalks, OneWalkGivesThePassesRecordsWhereverParticlesDie) {
    size_t compared = 0;
    for (const DeathCase& deaths : kDeaths) {
        for (const char* mix : kMixes) {
            auto run = [&](bool passByPass) {
                Particle_Init();
                Random_SetSeed(555);
                int ps = ParticleSystem_Create();
                if (passByPass) {
                    int d = ParticleDeflector_Create(ps);
                    ParticleDeflector_SetRegion(ps, d, 5000, 5010, 5000, 5010);
                }
                auto make = [](float speed) {
                    int t = ParticleType_Create();
                    ParticleType_SetSpeed(t, speed, speed + 2, 0, 0);
                    ParticleType_SetDirection(t, 0, 360, 0, 0);
                    ParticleType_SetOrientation(t, 90, 90, 0, 0, true);
                    ParticleType_SetAlpha2(t, 0.25f, 0);
                    return t;
                };
                const int steady = make(0.5f), turning = make(1), falling = make(1), emitting = make(2),
                          wobbling = make(1);
                ParticleType_SetSize(steady, 1, 2, -0.1f, 0);
                ParticleType_SetSpeed(steady, 0.5f, 4, -0.3f, 0);
                ParticleType_SetColour2(turning, 0x0080FF, 0xFF2000);
                ParticleType_SetDirection(turning, 0, 360, 4, 0);
                ParticleType_SetAlpha3(turning, 1, 0.5f, 0);
                ParticleType_SetGravity(falling, 0.2f, 270);
                ParticleType_SetStep(emitting, -2, steady);
                ParticleType_SetDeath(emitting, 2, steady);
                ParticleType_SetSpeed(wobbling, 1, 2, 0, 0.5f);
                const int count = 36;
                const size_t kinds = std::strlen(mix);
                for (int place = 0; place < count; ++place) {
                    int type = steady;
                    switch (mix[size_t(place) % kinds]) {
                        case 'T': type = turning; break;
                        case 'F': type = falling; break;
                        case 'E': type = emitting; break;
                        case 'W': type = wobbling; break;
                        default: break;
                    }
                    const int life = deaths.life(place, count);
                    ParticleType_SetLife(type, life, life);
                    ParticleSystem_CreateParticles(ps, 10.0f * float(place % 6), 7.0f * float(place / 6), type, 1);
                }
                ParticleType_SetLife(steady, 2, 9);
                int e = ParticleEmitter_Create(ps);
                ParticleEmitter_SetRegion(ps, e, 0, 20, 0, 20, PS_SHAPE_RECTANGLE, PS_DISTR_LINEAR);
                ParticleEmitter_Stream(ps, e, steady, 3);
                std::vector<std::vector<SParticle>> steps;
                for (int step = 0; step < 7; ++step) {
                    ParticleSystem_Update(ps);
                    steps.push_back(Live(ps));
                }
                SParticle next{};
                next.seed = Random_Int(100000);
                steps.push_back({next});
                return steps;
            };
            const auto oneWalk = run(false), passByPass = run(true);
            ASSERT_EQ(oneWalk.size(), passByPass.size());
            for (size_t step = 0; step < oneWalk.size(); ++step) {
                SCOPED_TRACE(std::string(deaths.name) + " " + mix + " step " + std::to_string(step));
                ASSERT_EQ(oneWalk[step].size(), passByPass[step].size());
                for (size_t i = 0; i < oneWalk[step].size(); ++i) {
                    SCOPED_TRACE(i);
                    const SParticle &got = oneWalk[step][i], &want = passByPass[step][i];
                    ExpectSameRecord(got, want);
                    EXPECT_EQ(got.alive, want.alive);
                    EXPECT_EQ(got.imageStart, want.imageStart);
                    ExpectSameMemo(got.motionTurn, want.motionTurn, "motion");
                    ExpectSameMemo(got.drawTurn, want.drawTurn, "drawing");
                    if (HasFailure()) return;
                }
                compared += oneWalk[step].size();
            }
        }
    }
    EXPECT_GT(compared, 5000u) << compared;
}

// What a steady mover's step leaves alone travels with its particle as the
// records move down past the dead, bit for bit: colours whose bits read as
// odd floats (negative zero, signalling and quiet NaNs), the image, the seed
// and the drawing's kept turn; speeds at or below zero stop at zero.
TEST_F(ParticleWalks, ASteadyMoverKeepsWhatItsStepLeavesAlone) {
    const uint32_t colours[] = {0x80000000u, 0x7F800001u, 0xFF800001u, 0xFFFFFFFFu, 0x00FFFFFFu, 0x00000001u};
    const float speeds[] = {2.5f, -0.0f, -1.5f, 0.0f, 0.75f};
    Random_SetSeed(77);
    const int ps = ParticleSystem_Create();
    const int type = ParticleType_Create();
    ParticleType_SetSpeed(type, 1, 3, 0, 0);
    ParticleType_SetDirection(type, 0, 360, 0, 0);
    ParticleType_SetAlpha2(type, 0.25f, 0);
    ParticleType_SetLife(type, 40, 40);
    const int count = 30;
    ParticleSystem_CreateParticles(ps, 50, 60, type, count);
    SParticle* records = Records(ps);
    for (int i = 0; i < count; ++i) {
        SParticle& p = records[i];
        p.life = i % 4 == 1 ? 2 + i % 3 : 12;  // deaths through the list from the second step on
        p.colour = int32_t(colours[i % 6]);
        p.speed = speeds[i % 5];
        p.imageStart = 1000 + 37 * i;
        p.seed = 99000 + i;
        p.drawTurn = {true, 0x3F000000u + uint32_t(i), 0.25f * float(i), -0.5f * float(i)};
    }
    size_t compared = 0;
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        compared += UpdateMatchesEachAlone(ps, [](const SParticle& got, const SParticle& want) {
            EXPECT_EQ(got.imageStart, want.imageStart);
            ExpectSameMemo(got.drawTurn, want.drawTurn, "drawing");
        });
        if (HasFailure()) return;
    }
    EXPECT_GT(compared, 150u) << compared;
}

// Blending a colour with itself gives it back on every channel at every
// amount, which the walk relies on to leave such blends out.
TEST_F(ParticleWalks, AColourMergedWithItselfIsItself) {
    const uint32_t colours[] = {0, 0xFFFFFFFFu, 0x7F3A11, 0x01FE80, 0x80808080u, 0x00FF00FF};
    for (uint32_t c : colours)
        for (int k = 0; k <= 4096; ++k) {
            const float amount = float(k) / 4096;
            ASSERT_EQ(Colour_Merge(c, c, amount), c) << std::hex << c << " at " << amount;
        }
}

}  // namespace
