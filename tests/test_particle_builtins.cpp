// The effect layer and the Particle.. built-ins: what game code sees of the
// particle layer, its argument conversions and its bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "tests/BuiltinCall.h"
#include "tests/ParticleFixture.h"

namespace {

// ---- Effects ------------------------------------------------------------------

class Effects : public ParticleFixture {
protected:
    // The base fixture is set up first, then the globals are saved before this test's room and its
    // 30 steps a second replace them. TearDown undoes this in the opposite order.
    void SetUp() override {
        ParticleFixture::SetUp();
        m_savedRoom = CurrentRoom;
        m_savedFps = fps;
        room.speed = 30;
        room.width = 640;
        room.height = 360;
        SetCurrentRoom(&room);
        fps = 30;
    }
    // CurrentRoom has to let go of the room member here, since the fixture object and the room
    // inside it are destroyed right after the test.
    void TearDown() override {
        SetCurrentRoom(m_savedRoom);
        fps = m_savedFps;
        ParticleFixture::TearDown();
    }
    static std::vector<SParticle> Of(int ps) { return Live(ps); }

    CGameRoom room;

private:
    CGameRoom* m_savedRoom = nullptr;
    int32_t m_savedFps = 0;
};

// One effect makes both systems, even though only the one below receives a particle. They are
// ordinary systems that take the next free ids, 0 and 1, so a system created afterwards gets 2.
TEST_F(Effects, TheFirstEffectMakesTwoSystemsAndThirtyFiveTypes) {
    EXPECT_EQ(Effect_BelowSystem(), -1);
    Effect_Create(true, EF_RING, 10, 10, 1, 0xFFFFFF);
    EXPECT_EQ(Effect_BelowSystem(), 0);
    EXPECT_EQ(Effect_AboveSystem(), 1);
    EXPECT_EQ(ParticleSystem_Get(0)->depth, 100000);
    EXPECT_EQ(ParticleSystem_Get(1)->depth, -100000);
    EXPECT_EQ(g_ParticleTypes.count, EFFECT_TYPE_COUNT);
    EXPECT_EQ(ParticleSystem_Create(), 2);
    EXPECT_EQ(ParticleSystem_ParticleCount(0), 1);
    EXPECT_EQ(ParticleSystem_ParticleCount(1), 0);
    // A destroyed effect system is made again, the types are not.
    ParticleSystem_Destroy(1);
    // Id 1 was freed just before while 2 is still taken, so the remade system above lands in slot
    // 1 again. The unchanged type count shows that the types are not built a second time.
    Effect_Create(false, EF_STAR, 10, 10, 1, 0xFFFFFF);
    EXPECT_EQ(Effect_AboveSystem(), 1);
    EXPECT_EQ(ParticleSystem_ParticleCount(1), 1);
    EXPECT_EQ(g_ParticleTypes.count, EFFECT_TYPE_COUNT);
}

// The colour's lowest byte is red, so 0x0000FF is pure red. Particles are listed in the order of
// creation: indexes 0 to 19 hold the coloured burst and index 20 the single black one.
TEST_F(Effects, AMediumRedExplosionIsTwentyRedParticlesAndOneBlack) {
    Effect_Create(false, EF_EXPLOSION, 50, 60, 1, 0x0000FF);
    std::vector<SParticle> live = Of(Effect_AboveSystem());
    ASSERT_EQ(live.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(live[i].colour, 0x0000FF) << i;
    EXPECT_EQ(live[20].colour, 0);
    EXPECT_EQ(live[20].type, live[0].type + 1) << "the second type of the same size";
    const SParticleType& main = *ParticleType_Record(live[0].type);
    EXPECT_EQ(main.shape, 10);
    EXPECT_NEAR(main.sizeMin, 0.3f, 1e-6);
    EXPECT_NEAR(main.speedMin, 4, 1e-6);
    EXPECT_EQ(main.lifeMin, 12);
    EXPECT_EQ(main.lifeMax, 17);
    EXPECT_NEAR(main.alpha2, 0.3f, 1e-6);
}

// 12 and -1 lie on either side of the known kinds. The kind is only rejected after the systems and
// types exist, so both ids can be used afterwards although nothing was emitted.
TEST_F(Effects, KindsOutsideTheTableMakeNothingButTheSystemsAndTypes) {
    for (int kind : {12, -1}) {
        Effect_Create(true, kind, 0, 0, 1, 0);
        EXPECT_EQ(ParticleSystem_ParticleCount(Effect_BelowSystem()), 0);
        EXPECT_EQ(ParticleSystem_ParticleCount(Effect_AboveSystem()), 0);
    }
    EXPECT_TRUE(ParticleSystem_Exists(Effect_BelowSystem()));
    EXPECT_EQ(g_ParticleTypes.count, EFFECT_TYPE_COUNT);
}

// The expected numbers follow a factor of 30 / fps that stays at 1 below thirty. At 40 it is 0.75:
// lives of 10 and 12 become 13.33, kept as 13, and 16, and the growth of 0.15 becomes 0.1125. At
// 25 nothing is scaled.
TEST_F(Effects, TheSpeedFactorKeepsEffectsAtThirtyStepsASecond) {
    struct Case {
        int roomSpeed, fps;
        int lifeMin, lifeMax;
        float growth;
    };
    for (Case c : {Case{60, 60, 20, 24, 0.075f}, Case{30, 30, 10, 12, 0.15f}, Case{60, 25, 10, 12, 0.15f},
                   Case{60, 40, 13, 16, 0.1125f}}) {
        SCOPED_TRACE(c.fps);
        room.speed = c.roomSpeed;
        fps = c.fps;
        Effect_Create(true, EF_RING, 0, 0, 0, 0xFFFFFF);
        // Earlier rounds leave their rings in the system, so the newest particle is taken. The
        // types are made only once, so the changed lives show that creating an effect writes the
        // type's values anew for the current speed.
        const SParticleType& ring = *ParticleType_Record(Of(Effect_BelowSystem()).back().type);
        EXPECT_EQ(ring.lifeMin, c.lifeMin);
        EXPECT_EQ(ring.lifeMax, c.lifeMax);
        EXPECT_NEAR(ring.sizeIncrement, c.growth, 1e-6);
        EXPECT_EQ(ring.shape, 6);
    }
}

// The counts are exact per kind and size, which is why each round clears the system first. How the
// positions are checked depends on the kind: a box around the point, a band above the room, or the
// very x that was passed.
TEST_F(Effects, EveryKindMakesItsParticlesAndClearRemovesThem) {
    struct Case {
        int kind, size, count;
    };
    for (Case c : {Case{EF_FIREWORK, 0, 75}, Case{EF_FIREWORK, 2, 250}, Case{EF_SMOKE, 1, 11}, Case{EF_SMOKEUP, 2, 16},
                   Case{EF_SPARK, 0, 1}, Case{EF_FLARE, 1, 1}, Case{EF_CLOUD, 2, 1}, Case{EF_ELLIPSE, 1, 1},
                   Case{EF_RAIN, 1, 5}, Case{EF_SNOW, 2, 7}}) {
        SCOPED_TRACE(c.kind);
        Effect_Clear();
        Effect_Create(true, c.kind, 300, 200, c.size, 0xFFFFFF);
        std::vector<SParticle> live = Of(Effect_BelowSystem());
        ASSERT_EQ(int(live.size()), c.count);
        for (const SParticle& p : live) {
            if (c.kind == EF_SMOKE || c.kind == EF_SMOKEUP) {
                // The smoke box reaches 15 to each side for size 1 and 30 for size 2. Its low edge
                // is included and its high edge is not, so x runs from 285 up to but not including
                // 315 for size 1.
                float h = c.size == 1 ? 15 : 30;
                EXPECT_TRUE(p.x >= 300 - h && p.x < 300 + h && p.y >= 200 - h && p.y < 200 + h) << p.x << "," << p.y;
            } else if (c.kind == EF_RAIN || c.kind == EF_SNOW) {
                // Rain and snow ignore the y of 200 that was passed. Their life comes from the
                // room's height of 360: a fifth of it, 72, for rain and half of it, 180, for snow.
                EXPECT_TRUE(p.y >= -30 && p.y < -10) << "above the room";
                EXPECT_EQ(p.life, c.kind == EF_RAIN ? 72 : 180) << "the room's height";
            } else {
                EXPECT_EQ(p.x, 300);
            }
        }
    }
    // The reference is taken before the effect is created and read afterwards. That works because
    // the type record is filled in place and not replaced.
    const SParticleType& star = *ParticleType_Record(Effect_Type(21));
    Effect_Create(true, EF_STAR, 0, 0, 0, 0);
    EXPECT_NEAR(star.sizeMin, 0.4f, 1e-6);
    EXPECT_NEAR(star.sizeMax, 0.3f, 1e-6) << "a range whose maximum is below its minimum gives the minimum";
    EXPECT_NEAR(Of(Effect_BelowSystem()).back().size, 0.4f, 1e-6);
    // Clearing empties the systems but does not destroy them, so their ids stay valid for the next
    // effect.
    Effect_Clear();
    EXPECT_EQ(ParticleSystem_ParticleCount(Effect_BelowSystem()), 0);
    EXPECT_TRUE(ParticleSystem_Exists(Effect_BelowSystem()));
}

// ---- Built-ins ------------------------------------------------------------------

class ParticleBuiltins : public ParticleFixture {
protected:
    // The function table is emptied before the particle rows are added, so they start at row 0 and
    // the exact count and order can be tested.
    void SetUp() override {
        ParticleFixture::SetUp();
        Code_Function_Free();
        InitParticleFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        ParticleFixture::TearDown();
    }
    // Runs a built-in by name and returns the real part of its result. The result is filled with
    // -12345 beforehand, so a function that writes no result can be told from one that returns 0.
    double Call(const char* name, const std::vector<BuiltinArg>& args = {}) {
        BuiltinResult r;
        r.v.real = -12345;  // left as prepared by the wrappers without a result
        CallBuiltinArgs(&r, name, args);
        return r.v.real;
    }
};

// A row's position is its id, so the order is tested as well as the names. The set catches a name
// registered twice, which the count of 90 alone would not.
TEST_F(ParticleBuiltins, NinetyRowsInTheirOrder) {
    ASSERT_EQ(Code_Function_Count(), 90);
    std::vector<std::string> names;
    std::set<std::string> unique;
    for (int i = 0; i < 90; ++i) {
        names.push_back(Code_Function_Get(i)->name);
        unique.insert(names.back());
    }
    EXPECT_EQ(unique.size(), 90u);
    EXPECT_EQ(names.front(), "part_type_create");
    EXPECT_EQ(names.back(), "effect_clear");
    // Looks up a function's row. A missing name is reported and gives -1, and the test carries on
    // with the other names.
    auto at = [&](const char* name) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        return id;
    };
    // The color spellings come before the colour ones, in the same order.
    const char* setters[] = {"_mix", "_rgb", "_hsv", "1", "2", "3", ""};
    // Seven color rows are followed by seven colour rows. With i = 1, part_type_color_rgb sits one
    // row after the mix function and part_type_colour_rgb eight rows after it.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(at((std::string("part_type_color") + setters[i]).c_str()), at("part_type_color_mix") + i);
        EXPECT_EQ(at((std::string("part_type_colour") + setters[i]).c_str()), at("part_type_color_mix") + 7 + i);
    }
    EXPECT_LT(at("part_type_gravity"), at("part_type_color_mix"));
    EXPECT_LT(at("part_type_colour"), at("part_type_alpha1"));
    EXPECT_EQ(at("part_particles_create_colour"), at("part_particles_create_color") + 1);
    EXPECT_LT(at("part_type_blend"), at("part_system_create"));
    EXPECT_LT(at("part_particles_count"), at("part_emitter_create"));
    EXPECT_LT(at("part_changer_types"), at("effect_create_below"));
    EXPECT_EQ(Code_Function_GetArgCount(at("part_emitter_region")), 8);
    EXPECT_EQ(Code_Function_GetArgCount(at("part_type_color_rgb")), 7);
    EXPECT_EQ(Code_Function_GetArgCount(at("part_particles_create_colour")), 6);
}

// Ids, counts, lives and colours go to the nearest whole number, with a half going to the even
// one: 10.5 gives 10 and 11.5 gives 12. Flags follow another rule, because 0.5 would round to 0
// but counts as true.
TEST_F(ParticleBuiltins, NumbersAreRoundedHalvesToEvenAndFlagsTrueFromAHalf) {
    double t = Call("part_type_create");
    EXPECT_EQ(t, 0);
    Call("part_type_life", {t, 10.5, 11.5});
    EXPECT_EQ(ParticleType_Record(0)->lifeMin, 10);
    EXPECT_EQ(ParticleType_Record(0)->lifeMax, 12);
    Call("part_type_sprite", {t, 3, 0.4, 0.5, 0.49});
    EXPECT_FALSE(ParticleType_Record(0)->animate);
    EXPECT_TRUE(ParticleType_Record(0)->stretch);
    EXPECT_FALSE(ParticleType_Record(0)->randomImage);
    Call("part_type_sprite", {t, 3, 0.5, 0, 0});
    EXPECT_TRUE(ParticleType_Record(0)->animate);
    // The type id 0.4 rounds to 0, so this still reaches the first type.
    Call("part_type_colour", {0.4, 1, 2, 3});
    EXPECT_EQ(ParticleType_Record(0)->colourMode, PARTICLE_COLOUR_THREE);
    Call("part_type_alpha", {t, 0.25, 0.5, 0.75});
    EXPECT_EQ(ParticleType_Record(0)->alpha3, 0.75f);

    double ps = Call("part_system_create");
    Call("part_particles_create", {ps, 1, 2, t, 2.6});
    EXPECT_EQ(Call("part_particles_count", {ps}), 3);
    // The colour 255.5 goes up to 256 and the number 2.5 goes down to 2, both to the even
    // neighbour. With the three particles made before, the count is 5 and index 4 is the last new
    // one.
    Call("part_particles_create_color", {ps, 1, 2, t, 255.5, 2.5});
    EXPECT_EQ(Call("part_particles_count", {ps}), 5);
    EXPECT_EQ(Records(0)[4].colour, 256);
    EXPECT_EQ(Call("part_type_exists", {t}), 1);
    EXPECT_EQ(Call("part_type_exists", {t + 1}), 0);
    EXPECT_EQ(Call("part_type_clear", {t}), -12345) << "no result";
}

// The lowest free id is handed out again: with 0 destroyed and 1 alive, the next create returns 0.
// Calls on a destroyed system do nothing, and creating an element in it gives -1.
TEST_F(ParticleBuiltins, ADestroyedSystemsIdGoesToTheNextCreate) {
    EXPECT_EQ(Call("part_system_create"), 0);
    EXPECT_EQ(Call("part_system_create"), 1);
    Call("part_system_destroy", {0});
    EXPECT_EQ(Call("part_system_exists", {0}), 0);
    EXPECT_EQ(Call("part_system_exists", {1}), 1);
    EXPECT_EQ(Call("part_system_create"), 0);
    double e = Call("part_emitter_create", {1});
    EXPECT_EQ(e, 0);
    Call("part_system_destroy", {1});
    Call("part_emitter_stream", {1, e, 0, 5});
    EXPECT_EQ(Call("part_emitter_create", {1}), -1);
    EXPECT_EQ(Call("part_attractor_exists", {1, 0}), 0);
}

// Follows particles from an emitter into a destroyer by built-ins alone, then reads the stored
// elements directly to see that each argument reached its field.
TEST_F(ParticleBuiltins, ElementsAndEffectsThroughTheirBuiltIns) {
    double ps = Call("part_system_create");
    double t = Call("part_type_create");
    double e = Call("part_emitter_create", {ps});
    Call("part_emitter_region", {ps, e, 0, 10, 0, 10, 3, 0});
    Call("part_emitter_burst", {ps, e, t, 4});
    EXPECT_EQ(Call("part_particles_count", {ps}), 4);
    for (const SParticle& p : Live(0)) EXPECT_NEAR(p.x, p.y, 1e-4) << "a line";
    double d = Call("part_destroyer_create", {ps});
    // This region reaches one unit past the emitter's 0 to 10 on each side, so particles born
    // exactly on its edge are inside it too.
    Call("part_destroyer_region", {ps, d, -1, 11, -1, 11, 0});
    Call("part_system_update", {ps});
    EXPECT_EQ(Call("part_particles_count", {ps}), 0);
    double c = Call("part_changer_create", {ps});
    Call("part_changer_types", {ps, c, 1, 2});
    Call("part_changer_kind", {ps, c, 2});
    EXPECT_EQ(ParticleSystem_Get(0)->changers.items[0]->typeTo, 2);
    EXPECT_EQ(ParticleSystem_Get(0)->changers.items[0]->kind, 2);
    double a = Call("part_attractor_create", {ps});
    // The last argument is a flag, and 0.3 is below a half, so the attractor is not additive. The
    // force of 1.5 is passed as a fraction.
    Call("part_attractor_force", {ps, a, 1.5, 20, 1, 0.3});
    EXPECT_FALSE(ParticleSystem_Get(0)->attractors.items[0]->additive);
    Call("part_deflector_destroy_all", {ps});
    Call("part_system_depth", {ps, -7.5});
    EXPECT_EQ(ParticleSystem_Get(0)->depth, -7.5f);

    Call("effect_create_above", {EF_SPARK, 5, 5, 1, 0xFF});
    EXPECT_EQ(ParticleSystem_ParticleCount(Effect_AboveSystem()), 1);
    Call("effect_clear");
    EXPECT_EQ(ParticleSystem_ParticleCount(Effect_AboveSystem()), 0);
}

// Values from game code that are no ids, counts or angles at all.
TEST_F(ParticleBuiltins, NaNHugeAndFractionalArgumentsConvertSafely) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    double t = Call("part_type_create");
    double ps = Call("part_system_create");
    // Each value must end up as a count of zero or less: 0.49 and -0.5 round to 0, and 1e300 must
    // not turn into a huge positive count. Emitter 0 was never created, so its burst adds nothing
    // and prints nothing.
    for (double bad : {nan, inf, -inf, 1e300, -1e12, 0.49, -0.5}) {
        Call("part_particles_create", {ps, 0, 0, t, bad});
        Call("part_type_life", {t, bad, bad});
        Call("part_type_colour1", {t, bad});
        Call("part_type_direction", {t, bad, bad, bad, bad});
        Call("part_type_size", {t, 1, 1, 0, bad});
        Call("part_system_position", {ps, bad, bad});
        Call("part_emitter_burst", {ps, 0, t, bad});
    }
    EXPECT_EQ(Call("part_particles_count", {ps}), 0);
    EXPECT_EQ(trace.text, "");
    // System 0 and type 0 both exist here, so a NaN or huge id that fell back to 0 would be
    // accepted in silence. 0.6 rounds to 1, which does not exist either.
    for (double bad : {nan, inf, 1e300, 0.6}) {
        trace.text.clear();
        Call("part_particles_create", {bad, 0, 0, t, 1});
        EXPECT_EQ(trace.text, "part_particles_create :: particle system does not exist!\n");
        trace.text.clear();
        Call("part_particles_create", {ps, 0, 0, bad, 1});
        EXPECT_EQ(trace.text, "part_particles_create :: particle type does not exist!\n");
    }
    // A type of NaN angles and sizes still steps and its particles stay put in the list.
    Call("part_type_life", {t, 5, 5});
    // The life was set back to 5 just before because the loop's last value, -0.5, left it at 0,
    // and such particles would not survive the update.
    Call("part_particles_create", {ps, nan, 1e30, t, 2});
    Call("part_system_update", {ps});
    EXPECT_EQ(Call("part_particles_count", {ps}), 2);
}

}  // namespace
