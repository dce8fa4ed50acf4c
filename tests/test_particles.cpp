// Particle types, systems and their elements, creation and the step of a
// system, without a device: ids and their reuse, defaults, the passes, the
// mended edge cases, and seeded runs against an independent model in Python.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Particle/Particle_Main.h"
#include "tests/ParticleFixture.h"

namespace {

using Particles = ParticleFixture;

// ---- Types ------------------------------------------------------------------

TEST_F(Particles, TypeIdsAreDenseAndReusedLowestFirst) {
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 2);
    // Destroying id 1 leaves a hole between two live types. The next create fills it, and only
    // then does the count go on to 3, because 0, 1 and 2 are all taken again.
    ParticleType_Destroy(1);
    EXPECT_FALSE(ParticleType_Exists(1));
    EXPECT_TRUE(ParticleType_Exists(2));
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 3);
    EXPECT_FALSE(ParticleType_Exists(-1));
    // 4 is one past the highest id given out and -1 is below the range, so both ends of the lookup
    // are probed.
    EXPECT_FALSE(ParticleType_Exists(4));
}

TEST_F(Particles, ANewTypeHasTheDefaults) {
    const SParticleType& t = *ParticleType_Record(ParticleType_Create());
    EXPECT_EQ(t.sprite, -1);
    EXPECT_TRUE(t.animate);
    EXPECT_FALSE(t.stretch || t.randomImage || t.additive || t.orientationRelative);
    EXPECT_EQ(t.shape, 0);
    EXPECT_EQ(t.sizeMin, 1);
    EXPECT_EQ(t.sizeMax, 1);
    EXPECT_EQ(t.xScale, 1);
    EXPECT_EQ(t.yScale, 1);
    EXPECT_EQ(t.lifeMin, 100);
    EXPECT_EQ(t.lifeMax, 100);
    EXPECT_EQ(t.gravityDirection, 270);
    EXPECT_EQ(t.colourMode, PARTICLE_COLOUR_ONE);
    // The six parameters start as 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0. The streamed index tells
    // which one differs when the check fails.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.colour[i], i < 3 ? 0xFFFFFF : 0) << i;
    EXPECT_EQ(t.alpha1, 1);
    EXPECT_EQ(t.alpha3, 1);
}

TEST_F(Particles, SettersWriteTheirFields) {
    int t = ParticleType_Create();
    // A reference into the live record, so each setter's effect can be read through it without
    // another lookup.
    const SParticleType& r = *ParticleType_Record(t);
    ParticleType_SetSprite(t, 4, false, true, true);
    EXPECT_EQ(r.sprite, 4);
    EXPECT_FALSE(r.animate);
    EXPECT_TRUE(r.stretch && r.randomImage);
    // The order matters: a sprite is already set here, and setting the shape has to put it back to
    // -1, or the type would go on drawing sprite 4.
    ParticleType_SetShape(t, 6);
    EXPECT_EQ(r.shape, 6);
    EXPECT_EQ(r.sprite, -1) << "a shape set after a sprite draws the shape";
    // Two alphas are given as start and end, and the middle one is their mean: (1 + 0) / 2 = 0.5,
    // which a float holds exactly.
    ParticleType_SetAlpha2(t, 1, 0);
    EXPECT_EQ(r.alpha1, 1);
    EXPECT_EQ(r.alpha2, 0.5f);
    EXPECT_EQ(r.alpha3, 0);
    // With one alpha the later two points take the same value, replacing the 0.5 and 0 left by the
    // call above.
    ParticleType_SetAlpha1(t, 0.25f);
    EXPECT_EQ(r.alpha2, 0.25f);
    EXPECT_EQ(r.alpha3, 0.25f);

    // A colour setter writes its mode and only the parameters it takes.
    ParticleType_SetColourRGB(t, 1, 2, 3, 4, 5, 6);
    // Writes the mode and the first two slots. Slots 2 to 5 still hold 3, 4, 5 and 6 from the RGB
    // call, so a colour mode must not rely on slots that its own setter leaves alone.
    ParticleType_SetColour2(t, 0xFF, 0xFF00);
    EXPECT_EQ(r.colourMode, PARTICLE_COLOUR_TWO);
    const int expected[6] = {0xFF, 0xFF00, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.colour[i], expected[i]) << i;
}

TEST_F(Particles, BadTypeIdsChangeNothing) {
    int t = ParticleType_Create();
    ParticleType_SetSpeed(t, 1, 2, 3, 4);
    // A copy by value: a reference would follow any unwanted write and the comparison below would
    // then compare the record with itself.
    SParticleType before = *ParticleType_Record(t);
    // Just below the range, one past the only type, far past it, and the smallest int, which also
    // shows up an index check that does arithmetic on the id.
    for (int bad : {-1, 1, 1000, std::numeric_limits<int>::min()}) {
        ParticleType_SetShape(bad, 3);
        ParticleType_SetSprite(bad, 1, false, false, false);
        ParticleType_SetSize(bad, 2, 2, 0, 0);
        ParticleType_SetLife(bad, 1, 1);
        ParticleType_SetColour3(bad, 1, 2, 3);
        ParticleType_SetAlpha3(bad, 0, 0, 0);
        ParticleType_SetBlend(bad, true);
        ParticleType_Clear(bad);
        ParticleType_Destroy(bad);
    }
    EXPECT_EQ(std::memcmp(&before, ParticleType_Record(t), sizeof before), 0);
    // The destroy calls with bad ids must not lower the count of types either. The empty trace
    // shows that setters ignore a bad id silently, unlike particle creation, which reports one.
    EXPECT_EQ(g_ParticleTypes.count, 1);
    EXPECT_EQ(trace.text, "");
}

TEST_F(Particles, ATypeInAFreedSlotStartsFromTheDefaultsButClearKeepsItsOwnRule) {
    int t = ParticleType_Create();
    ParticleType_SetBlend(t, true);
    // Marks all six colour slots with distinct values, so the checks can tell the slots that clear
    // resets from the ones it keeps.
    ParticleType_SetColourHSV(t, 1, 2, 3, 4, 5, 6);
    ParticleType_Clear(t);
    const SParticleType& r = *ParticleType_Record(t);
    EXPECT_TRUE(r.additive) << "clear leaves the blend";
    EXPECT_EQ(r.colour[5], 6) << "and the last three colour parameters";
    ParticleType_Destroy(t);
    // With the only type destroyed its slot is the lowest free one, so the same id comes back. The
    // reference taken above is read again afterwards, which relies on the slot's record staying at
    // the same address.
    ASSERT_EQ(ParticleType_Create(), t);
    EXPECT_FALSE(r.additive);
    EXPECT_EQ(r.colour[3], 0);
    EXPECT_EQ(r.colour[5], 0);
}

// ---- Systems and elements -----------------------------------------------------

TEST_F(Particles, SystemClearKeepsTheIdAndResetsTheSettings) {
    int ps = ParticleSystem_Create();
    ParticleSystem_SetDepth(ps, 50);
    ParticleSystem_SetPosition(ps, 3, 4);
    ParticleSystem_SetAutoUpdate(ps, false);
    ParticleSystem_SetAutoDraw(ps, false);
    ParticleSystem_SetDrawOrder(ps, false);
    // An emitter and three particles give the clear something to empty, besides the settings moved
    // off their defaults above.
    ParticleEmitter_Create(ps);
    ParticleSystem_CreateParticles(ps, 0, 0, StillType(), 3);
    ParticleSystem_Clear(ps);
    ASSERT_TRUE(ParticleSystem_Exists(ps));
    const SParticleSystem& s = *ParticleSystem_Get(ps);
    EXPECT_EQ(s.depth, 0);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_TRUE(s.automaticUpdate && s.automaticDraw && s.oldToNew);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.emitters.count, 0);
    // A slot freed by the clear would be handed out first, so getting the following id shows that
    // ps still holds its own.
    EXPECT_EQ(ParticleSystem_Create(), ps + 1);
}

TEST_F(Particles, SystemIdsAreReusedAndBadOnesAnswerNothing) {
    EXPECT_EQ(ParticleSystem_Create(), 0);
    EXPECT_EQ(ParticleSystem_Create(), 1);
    ParticleSystem_Destroy(0);
    EXPECT_FALSE(ParticleSystem_Exists(0));
    // The count of a system that was never created, or of a negative id, is 0 and not an error, so
    // callers need not ask for existence first.
    EXPECT_EQ(ParticleSystem_ParticleCount(7), 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(-1), 0);
    EXPECT_EQ(ParticleSystem_Create(), 0);
}

// The five kinds behave alike, changers included.
struct ElementKind {
    const char* name;
    // Takes a system id and returns the new element's id, or -1 when the system does not exist.
    int (*create)(int);
    // Takes the system id first and the element id second, as do exists and clear.
    void (*destroy)(int, int);
    void (*destroyAll)(int);
    bool (*exists)(int, int);
    // Resets the element's settings but leaves its id in use, which is what sets it apart from
    // destroy.
    void (*clear)(int, int);
};
// Each row lists its functions in the order of the fields. Destroy and clear share one signature,
// so swapping them would still compile and show only as failing checks.
const ElementKind kKinds[] = {
    {"emitter", ParticleEmitter_Create, ParticleEmitter_Destroy, ParticleEmitter_DestroyAll, ParticleEmitter_Exists,
     ParticleEmitter_Clear},
    {"attractor", ParticleAttractor_Create, ParticleAttractor_Destroy, ParticleAttractor_DestroyAll,
     ParticleAttractor_Exists, ParticleAttractor_Clear},
    {"destroyer", ParticleDestroyer_Create, ParticleDestroyer_Destroy, ParticleDestroyer_DestroyAll,
     ParticleDestroyer_Exists, ParticleDestroyer_Clear},
    {"deflector", ParticleDeflector_Create, ParticleDeflector_Destroy, ParticleDeflector_DestroyAll,
     ParticleDeflector_Exists, ParticleDeflector_Clear},
    {"changer", ParticleChanger_Create, ParticleChanger_Destroy, ParticleChanger_DestroyAll, ParticleChanger_Exists,
     ParticleChanger_Clear},
};

TEST_F(Particles, EveryElementKindKeepsIdsPerListAndReusesThem) {
    int ps = ParticleSystem_Create();
    int other = ParticleSystem_Create();
    for (const ElementKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.create(ps), 0);
        EXPECT_EQ(k.create(ps), 1);
        // The same call on a second system starts again from 0, so an element is identified by the
        // pair of system id and element id.
        EXPECT_EQ(k.create(other), 0) << "ids are per system";
        EXPECT_TRUE(k.exists(ps, 1));
        k.destroy(ps, 0);
        EXPECT_FALSE(k.exists(ps, 0));
        EXPECT_TRUE(k.exists(ps, 1));
        k.clear(ps, 1);
        EXPECT_TRUE(k.exists(ps, 1)) << "clear keeps it";
        // Id 0 was freed while 1 is still live, so the lowest hole is filled before the list
        // grows. That is why id 2 does not exist on the next line.
        EXPECT_EQ(k.create(ps), 0);
        EXPECT_FALSE(k.exists(ps, 2));
        EXPECT_FALSE(k.exists(ps, -1));
        k.destroyAll(ps);
        EXPECT_FALSE(k.exists(ps, 0));
        // After destroyAll the numbering starts over. This element is left in place on purpose:
        // the check after the loop needs a changer 0 and a deflector 0 side by side in ps.
        EXPECT_EQ(k.create(ps), 0);
    }
    // Ids of different kinds overlap.
    EXPECT_TRUE(ParticleChanger_Exists(ps, 0) && ParticleDeflector_Exists(ps, 0));
}

TEST_F(Particles, ElementCallsOnADestroyedSystemDoNothing) {
    int ps = ParticleSystem_Create();
    // The id is taken while the system still lives, so the calls below use an element id that was
    // once valid, not merely one out of range.
    int e = ParticleEmitter_Create(ps);
    ParticleSystem_Destroy(ps);
    for (const ElementKind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.create(ps), -1);
        // 99 was never a system, where ps was one and is gone. Both have to give -1.
        EXPECT_EQ(k.create(99), -1);
        EXPECT_FALSE(k.exists(ps, e));
        k.destroy(ps, e);
        k.clear(ps, e);
        k.destroyAll(ps);
    }
    // No particle type exists in this test, yet the trace stays empty below, so a missing system
    // ends the call before type 0 is looked up and reported.
    ParticleEmitter_Stream(ps, e, 0, 5);
    ParticleEmitter_Burst(ps, e, 0, 5);
    ParticleChanger_SetTypes(ps, e, 0, 1);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);
    EXPECT_EQ(trace.text, "");
}

TEST_F(Particles, ARecreatedEmitterDoesNotStreamAndHasAnEmptyRegion) {
    int ps = ParticleSystem_Create();
    int e = ParticleEmitter_Create(ps);
    // Fills the region, shape, distribution and stream of the first emitter, so anything carried
    // over into the reused slot would show in the checks below.
    ParticleEmitter_SetRegion(ps, e, 1, 2, 3, 4, PS_SHAPE_ELLIPSE, PS_DISTR_GAUSSIAN);
    ParticleEmitter_Stream(ps, e, StillType(), 5);
    ParticleEmitter_Destroy(ps, e);
    ASSERT_EQ(ParticleEmitter_Create(ps), e);
    const SParticleEmitter& r = *ParticleSystem_Get(ps)->emitters.items[e];
    // A stream number of 0 makes nothing. The update further down confirms that the old stream of
    // five does not go on under the reused id.
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 0);
    EXPECT_EQ(r.ymax, 0);
    EXPECT_EQ(r.shape, 0);
    EXPECT_EQ(r.distribution, 0);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);

    // The after-clear values of the other kinds.
    int a = ParticleAttractor_Create(ps), c = ParticleChanger_Create(ps);
    // A new attractor is additive, and a new changer has -1 for both of its types, a value that no
    // type id can have.
    EXPECT_TRUE(ParticleSystem_Get(ps)->attractors.items[a]->additive);
    EXPECT_EQ(ParticleSystem_Get(ps)->changers.items[c]->typeFrom, -1);
    EXPECT_EQ(ParticleSystem_Get(ps)->changers.items[c]->typeTo, -1);
}

// ---- Creation -----------------------------------------------------------------

TEST_F(Particles, CreationReportsABadSystemOrType) {
    int ps = ParticleSystem_Create();
    int t = StillType();
    ParticleSystem_CreateParticles(5, 0, 0, t, 1);
    EXPECT_EQ(trace.text, "part_particles_create :: particle system does not exist!\n");
    // The trace gathers text from one call to the next, so it is emptied to let the next
    // comparison match a single message.
    trace.text.clear();
    // t + 1 is the first id not in use. The variant with a colour reports under the same name as
    // the plain one.
    ParticleSystem_CreateParticlesColour(ps, 0, 0, t + 1, 0xFF, 1);
    EXPECT_EQ(trace.text, "part_particles_create :: particle type does not exist!\n");
    trace.text.clear();
    // A count of zero or less is no error: nothing is made and nothing is traced, even though both
    // the system and the type are valid.
    ParticleSystem_CreateParticles(ps, 0, 0, t, 0);
    ParticleSystem_CreateParticles(ps, 0, 0, t, -3);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);
    EXPECT_EQ(trace.text, "");
    ParticleSystem_CreateParticlesColour(ps, 0, 0, t, 0xFF, 2);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 2);
    // Index 1 is the second of the two particles, so the given colour has to reach the whole batch
    // and not just its first record.
    EXPECT_EQ(Records(ps)[1].colour, 0xFF);
}

TEST_F(Particles, TheListGrowsAHundredAtATimeOrToTheSizeABurstNeeds) {
    int ps = ParticleSystem_Create();
    int t = StillType();
    // One particle in an empty list already reserves room for 100. The 150 that follow bring the
    // count to 151, past 100, so the room becomes 200.
    ParticleSystem_CreateParticles(ps, 0, 0, t, 1);
    EXPECT_EQ(ParticleSystem_Get(ps)->capacity, 100);
    ParticleSystem_CreateParticles(ps, 0, 0, t, 150);
    EXPECT_EQ(ParticleSystem_Get(ps)->capacity, 200);
    int e = ParticleEmitter_Create(ps);
    // 151 + 149 = 300, which is over 200 and exactly fills the new room.
    ParticleEmitter_Burst(ps, e, t, 149);
    EXPECT_EQ(ParticleSystem_Get(ps)->capacity, 300);
    // The list is full at 300. Five more raise the room to 305 and not to 400, so a burst reserves
    // the total it needs where that is not covered by what is there.
    ParticleEmitter_Burst(ps, e, t, 5);
    EXPECT_EQ(ParticleSystem_Get(ps)->capacity, 305);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 305);
}

// Lets the process take at most `bytes` more of memory.
void LimitFurtherMemory(size_t bytes) {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    // Stays 0 if the file cannot be opened or has no VmData line. The limit set below is then
    // `bytes` alone, without the data the process already holds.
    unsigned long long dataKb = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmData: %llu kB", &dataKb) == 1) break;
    if (f) std::fclose(f);
    rlimit r;
    // VmData is given in kilobytes, hence the 1024. Both the soft and the hard limit are lowered,
    // and an ordinary process cannot raise the hard one again, so this belongs in a process that
    // is about to end, such as the child of a death test.
    r.rlim_cur = r.rlim_max = rlim_t(dataKb * 1024 + bytes);
    setrlimit(RLIMIT_DATA, &r);
}

// A number whose records cannot be held makes none, says so, and the run goes on.
TEST_F(Particles, ANumberTooLargeToHoldMakesNoneAndSaysSo) {
    // In this style the child starts the test program anew and runs this test up to the statement
    // below, so the system, type and emitter made before it exist there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int ps = ParticleSystem_Create();
    int t = StillType();
    int e = ParticleEmitter_Create(ps);
    // The statement runs in a child process, which keeps the memory limit away from the other
    // tests. Its findings are gathered in `ok` and come back as the exit code. A particle holds at
    // least nine floats, 36 bytes, so 200000000 of them need over 7 GB against the 256 MB allowed.
    // The last ten particles show that the list is still usable after two refusals.
    EXPECT_EXIT(
        {
            LimitFurtherMemory(size_t(256) << 20);
            ParticleSystem_CreateParticles(ps, 0, 0, t, 1000000000);
            bool ok = ParticleSystem_ParticleCount(ps) == 0 &&
                      trace.text == "part_particles_create :: not enough memory for 1000000000 particles!\n";
            ParticleEmitter_Burst(ps, e, t, 200000000);
            ok = ok && ParticleSystem_ParticleCount(ps) == 0 &&
                 trace.text.find("part_emitter_burst :: not enough memory for 200000000 particles!\n") !=
                     std::string::npos;
            ParticleSystem_CreateParticles(ps, 0, 0, t, 10);
            std::exit(ok && ParticleSystem_ParticleCount(ps) == 10 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Past what a count can hold at all.
    ParticleSystem_CreateParticles(ps, 0, 0, t, 10);
    // The child's particles are not seen here, so the list holds just the ten made above. 10 +
    // 2147483647 does not fit an int, so the total must be checked before it is used as a size.
    ParticleEmitter_Burst(ps, e, t, std::numeric_limits<int>::max());
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 10);
}

TEST_F(Particles, BurstsOfMinusOneMakeExactlyOneAndZeroNone) {
    int ps = ParticleSystem_Create();
    int t = StillType();
    int e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 10, 0, 10, PS_SHAPE_RECTANGLE, PS_DISTR_LINEAR);
    // A count of -n makes one particle with a chance of one in n. For -1 the chance is one in one,
    // so every call must add exactly one and none may be missed in 50 tries.
    for (int i = 1; i <= 50; ++i) {
        ParticleEmitter_Burst(ps, e, t, -1);
        ASSERT_EQ(ParticleSystem_ParticleCount(ps), i);
    }
    ParticleEmitter_Burst(ps, e, t, 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 50);
    // One in four, on average.
    ParticleSystem_ClearParticles(ps);
    // 4000 bursts at one in four give 1000 on average with a standard deviation of about 27, so
    // the margin of 120 is more than four deviations wide.
    for (int i = 0; i < 4000; ++i) ParticleEmitter_Burst(ps, e, t, -4);
    EXPECT_NEAR(ParticleSystem_ParticleCount(ps), 1000, 120);
}

TEST_F(Particles, EmitterShapesPlaceParticlesInsideThem) {
    int ps = ParticleSystem_Create();
    int t = StillType();
    int e = ParticleEmitter_Create(ps);
    struct Case {
        int shape, distribution;
    };
    for (Case c : {Case{PS_SHAPE_LINE, PS_DISTR_LINEAR}, Case{PS_SHAPE_LINE, PS_DISTR_INVGAUSSIAN},
                   Case{PS_SHAPE_ELLIPSE, PS_DISTR_LINEAR}, Case{PS_SHAPE_ELLIPSE, PS_DISTR_INVGAUSSIAN},
                   Case{PS_SHAPE_DIAMOND, PS_DISTR_GAUSSIAN}}) {
        // Shape and distribution packed into one number to name the failing case. The product only
        // labels the trace.
        SCOPED_TRACE(c.shape * 10 + c.distribution);
        ParticleSystem_ClearParticles(ps);
        ParticleEmitter_SetRegion(ps, e, 100, 200, 50, 90, c.shape, c.distribution);
        ParticleEmitter_Burst(ps, e, t, 400);
        ASSERT_EQ(ParticleSystem_ParticleCount(ps), 400);
        for (const SParticle& p : Live(ps)) {
            // Maps the region, 100 wide and 40 high, onto the unit square. The ellipse becomes a
            // circle of radius 0.5 about (0.5, 0.5) and the diamond becomes |f - 0.5| + |g - 0.5|
            // <= 0.5. For example, (150, 90) becomes (0.5, 1), the lowest point of both.
            float f = (p.x - 100) / 100, g = (p.y - 50) / 40;
            ASSERT_TRUE(f >= 0 && f <= 1 && g >= 0 && g <= 1) << p.x << "," << p.y;
            if (c.shape == PS_SHAPE_LINE) {
                // Both coordinates come from the same fraction, so the particles lie on the line
                // from (100, 50) to (200, 90).
                ASSERT_NEAR(f, g, 1e-5) << "on the diagonal";
            } else if (c.shape == PS_SHAPE_ELLIPSE) {
                // The limit is the squared radius, 0.25, with a little room for the rounding of
                // float positions on the edge.
                ASSERT_LE((f - 0.5f) * (f - 0.5f) + (g - 0.5f) * (g - 0.5f), 0.25001f);
            } else {
                ASSERT_LE(std::fabs(f - 0.5f) + std::fabs(g - 0.5f), 0.50001f);
            }
        }
    }
}

TEST_F(Particles, StreamsBurstTheirOwnTypeEveryStep) {
    int ps = ParticleSystem_Create();
    // A life of 1000 keeps deaths out of the count, so four steps at three each give exactly 12.
    int t = StillType(1000);
    int e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 10, 0, 10, PS_SHAPE_RECTANGLE, PS_DISTR_LINEAR);
    ParticleEmitter_Stream(ps, e, t, 3);
    for (int i = 0; i < 4; ++i) ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 12);
    // Streaming zero turns the stream off, and the particles it has already made stay.
    ParticleEmitter_Stream(ps, e, t, 0);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 12);
}

// ---- The passes ---------------------------------------------------------------

TEST_F(Particles, DeflectorsTurnTheDirectionAndStepThePositionBack) {
    struct Case {
        int kind;
        float direction, x, y;
    };
    // Speed 2 at 30 degrees moves by (1.732, -1) before the deflector acts.
    for (Case c : {Case{PS_DEFLECT_HORIZONTAL, 150, 100 - 1.7320508f, 99},
                   Case{PS_DEFLECT_VERTICAL, 330, 101.7320508f, 101}}) {
        SCOPED_TRACE(c.kind);
        // Starts each case from an empty state, so the deflector of the first case cannot act in
        // the second.
        Particle_Init();
        int ps = ParticleSystem_Create();
        ParticleSystem_CreateParticles(ps, 100, 100, MovingType(2, 30), 1);
        int d = ParticleDeflector_Create(ps);
        // The bounds are given as x from 101 to 110 and y from 90 to 110. The particle starts at x
        // = 100, outside, and the first move brings it to (101.732, 99), inside.
        ParticleDeflector_SetRegion(ps, d, 101, 110, 90, 110);
        ParticleDeflector_SetKind(ps, d, c.kind);
        ParticleDeflector_SetFriction(ps, d, 0.5f);
        ParticleSystem_Update(ps);
        const SParticle& p = Records(ps)[0];
        // Horizontal mirrors the direction to 180 - 30 = 150 and takes x from 101.732 back by
        // twice 1.732 to 98.268, leaving y at 99. Vertical mirrors it to 360 - 30 = 330 and takes
        // y from 99 to 101, leaving x alone.
        EXPECT_NEAR(p.direction, c.direction, 1e-4);
        EXPECT_NEAR(p.x, c.x, 1e-4);
        EXPECT_NEAR(p.y, c.y, 1e-4);
        // Friction is subtracted from the speed, 2 - 0.5 = 1.5. It is not a factor, which would
        // have given 1.
        EXPECT_NEAR(p.speed, 1.5f, 1e-6) << "friction";
    }
}

TEST_F(Particles, AnEllipseDestroyerSparesTheCornersOfItsBox) {
    int ps = ParticleSystem_Create();
    int t = StillType();
    // The ellipse has its centre at (50, 50) and a radius of 10 both ways. (60, 50) lies exactly
    // on the edge and is removed. (41, 41) is inside the box, but 81 + 81 = 162 is more than 100,
    // so it stays. (80, 80) is outside the box altogether.
    const float points[][2] = {{50, 50}, {60, 50}, {50, 41}, {41, 41}, {59, 59}, {41, 59}, {80, 80}};
    for (auto& pt : points) ParticleSystem_CreateParticles(ps, pt[0], pt[1], t, 1);
    int d = ParticleDestroyer_Create(ps);
    ParticleDestroyer_SetRegion(ps, d, 40, 60, 40, 60, PS_SHAPE_ELLIPSE);
    ParticleSystem_Update(ps);
    std::vector<std::pair<float, float>> left;
    for (const SParticle& p : Live(ps)) left.emplace_back(p.x, p.y);
    // The comparison is by position in the list, so the survivors must also keep the order in
    // which they were created.
    EXPECT_EQ(left, (std::vector<std::pair<float, float>>{{41, 41}, {59, 59}, {41, 59}, {80, 80}}));

    // A rectangle removes the whole box; a line removes nothing.
    ParticleDestroyer_SetRegion(ps, d, 40, 60, 40, 60, PS_SHAPE_LINE);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 4);
    ParticleDestroyer_SetRegion(ps, d, 40, 60, 40, 60, PS_SHAPE_RECTANGLE);
    ParticleSystem_Update(ps);
    // The three corner points go with the box, and only (80, 80) is left.
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 1);
}

TEST_F(Particles, ALifeOfOneDiesInTheFirstUpdateAndMakesItsDeathParticlesThen) {
    int ps = ParticleSystem_Create();
    int spark = StillType(5);
    int shell = StillType(1);
    // The number comes before the type: each dying shell makes three sparks, so two shells leave
    // six live particles and no shell.
    ParticleType_SetDeath(shell, 3, spark);
    ParticleSystem_CreateParticles(ps, 7, 8, shell, 2);
    ParticleSystem_Update(ps);
    std::vector<SParticle> live = Live(ps);
    ASSERT_EQ(live.size(), 6u);
    for (const SParticle& p : live) {
        EXPECT_EQ(p.type, spark);
        EXPECT_EQ(p.x, 7);
        EXPECT_EQ(p.age, 0) << "newborns age from the next step";
    }
}

TEST_F(Particles, StepParticlesOfTheirOwnTypeEndThePass) {
    int ps = ParticleSystem_Create();
    int t = StillType(3);
    // Each particle makes one of its own type per step. If newborns took part in the pass that
    // made them, it would keep finding new work and not end.
    ParticleType_SetStep(t, 1, t);
    ParticleSystem_CreateParticles(ps, 0, 0, t, 2);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 4) << "each of the two made one";
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 8);
    ParticleSystem_Update(ps);
    // Of the eight, the first two reach their life of 3, die and make nothing more. The other six
    // each make one: 8 - 2 + 6 = 12.
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 12) << "the first two died at age 3";
}

// A particle born in the age pass is in the looks of that same step at age 0:
// a colour drawn at random is drawn again there, one more number from the
// generator; a colour blended over the life is not redrawn afterwards.
TEST_F(Particles, StepParticlesDrawTheirRandomColourAgainInTheirFirstLooks) {
    const int first = 0x102030, second = 0xF0E0D0;
    auto childType = [&] {
        int t = StillType(50);
        ParticleType_SetColourMix(t, first, second);
        return t;
    };
    const int parentLife = 40;
    // The step: a parent makes one child.
    Random_SetSeed(77);
    int ps = ParticleSystem_Create();
    int child = childType();
    int parent = StillType(parentLife);
    ParticleType_SetStep(parent, 1, child);
    ParticleSystem_CreateParticles(ps, 0, 0, parent, 1);
    ParticleSystem_Update(ps);
    ASSERT_EQ(ParticleSystem_ParticleCount(ps), 2);
    // A copy, because the state is set up afresh further down and a reference would no longer show
    // this particle.
    const SParticle born = Records(ps)[1];
    EXPECT_EQ(born.type, child);
    EXPECT_EQ(born.age, 0);
    // Draws the number that follows the step. Comparing it with the run by hand shows that both
    // used up equally many random numbers, which the colours alone would not show.
    const double nextAfterStep = Random_Real(1.0);
    // Later steps keep the colour a random draw gave.
    ParticleSystem_Update(ps);
    EXPECT_EQ(Records(ps)[1].colour, born.colour);

    // The same draws by hand: the parent, the child's birth, then its colour again.
    Particle_Init();
    // The same seed again, so that the births below draw the same numbers in the same order: the
    // parent's first, then the child's.
    Random_SetSeed(77);
    int other = ParticleSystem_Create();
    child = childType();
    parent = StillType(parentLife);
    ParticleSystem_CreateParticles(other, 0, 0, parent, 1);
    ParticleSystem_CreateParticles(other, 0, 0, child, 1);
    SParticle byHand = Records(other)[1];
    const int atBirth = byHand.colour;
    // Works on a copy of the record, still at age 0, and draws the mixed colour a second time as
    // the looks of the step do.
    ParticleColour_Update(&byHand);
    EXPECT_EQ(born.colour, byHand.colour);
    // Two draws could give the same colour by chance, but the seed is fixed, so the outcome is the
    // same in every run.
    EXPECT_NE(born.colour, atBirth) << "the colour was drawn once more";
    EXPECT_EQ(Random_Real(1.0), nextAfterStep) << "no other number was drawn in the step";
}

// A burst of a type that does not exist makes nothing and says so for each
// particle it was asked for.
TEST_F(Particles, ABurstOfAMissingTypeMakesNoneAndSaysSoForEach) {
    int ps = ParticleSystem_Create();
    int e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 10, 0, 10, PS_SHAPE_RECTANGLE, PS_DISTR_LINEAR);
    int t = StillType();
    // t is the only type, so t + 1 is missing. The system and the emitter are valid, and only the
    // type makes the burst fail.
    ParticleEmitter_Burst(ps, e, t + 1, 3);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);
    std::string three;
    for (int i = 0; i < 3; ++i) three += "part_particles_create :: particle type does not exist!\n";
    EXPECT_EQ(trace.text, three);
    // The refused burst must leave no half-made records behind. These three are the whole list,
    // alive, of the right type and inside the region.
    ParticleEmitter_Burst(ps, e, t, 3);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 3);
    for (const SParticle& p : Live(ps)) {
        EXPECT_TRUE(p.alive);
        EXPECT_EQ(p.type, t);
        EXPECT_TRUE(p.x >= 0 && p.x <= 10 && p.y >= 0 && p.y <= 10);
    }
}

TEST_F(Particles, NegativeStepNumbersEmitOneWithTheirChance) {
    int ps = ParticleSystem_Create();
    int child = StillType(1000);
    int t = StillType(1000);
    ParticleType_SetStep(t, -4, child);
    ParticleSystem_CreateParticles(ps, 0, 0, t, 100);
    for (int i = 0; i < 20; ++i) ParticleSystem_Update(ps);
    // 100 parents over 20 steps at one in four give 500 children on average, with a standard
    // deviation of about 19. Children have no step type of their own and every life is 1000, so
    // nothing else changes the count.
    EXPECT_NEAR(ParticleSystem_ParticleCount(ps) - 100, 500, 80);
}

TEST_F(Particles, ChangersTurnParticlesOfOneTypeIntoAnother) {
    int ps = ParticleSystem_Create();
    int from = MovingType(0, 0);
    ParticleType_SetColour1(from, 0x0000FF);
    int to = MovingType(3, 90);
    ParticleType_SetColour1(to, 0x00FF00);
    ParticleType_SetSize(to, 2, 2, 0, 0);
    int c = ParticleChanger_Create(ps);
    ParticleChanger_SetRegion(ps, c, 0, 100, 0, 100, PS_SHAPE_RECTANGLE);
    ParticleChanger_SetTypes(ps, c, from, to);
    struct Case {
        int kind;
        float speed, size;
        int colour;
    };
    // The type itself changes in all three kinds. Motion takes the speed 3 of the target and keeps
    // size 1 and the old colour. Shape takes size 2 and the new colour and keeps speed 0. All
    // takes both.
    for (Case k : {Case{PS_CHANGE_MOTION, 3, 1, 0x0000FF}, Case{PS_CHANGE_SHAPE, 0, 2, 0x00FF00},
                   Case{PS_CHANGE_ALL, 3, 2, 0x00FF00}}) {
        SCOPED_TRACE(k.kind);
        ParticleSystem_ClearParticles(ps);
        ParticleSystem_CreateParticles(ps, 50, 50, from, 1);
        ParticleSystem_CreateParticles(ps, 150, 50, from, 1);  // outside
        ParticleChanger_SetKind(ps, c, k.kind);
        ParticleSystem_Update(ps);
        // The particle inside the region was created first, so it is record 0, and the one at x =
        // 150 is record 1.
        const SParticle& p = Records(ps)[0];
        EXPECT_EQ(p.type, to);
        EXPECT_EQ(p.speed, k.speed);
        EXPECT_EQ(p.size, k.size);
        EXPECT_EQ(p.colour, k.colour);
        EXPECT_EQ(Records(ps)[1].type, from);
    }
    // A target type that does not exist: the changer does nothing.
    ParticleSystem_ClearParticles(ps);
    ParticleSystem_CreateParticles(ps, 50, 50, from, 1);
    // The loop left the changer on its widest kind, so a missing target has to stop even that one.
    // The particle stays alive with its old type and colour.
    ParticleChanger_SetTypes(ps, c, from, 42);
    ParticleSystem_Update(ps);
    ASSERT_EQ(ParticleSystem_ParticleCount(ps), 1);
    EXPECT_EQ(Records(ps)[0].type, from);
    EXPECT_TRUE(Records(ps)[0].alive);
    EXPECT_EQ(Records(ps)[0].colour, 0x0000FF);
}

TEST_F(Particles, AnAttractorOutOfRangeLeavesOnlyTheWobble) {
    int ps = ParticleSystem_Create();
    int t = MovingType(0, 45);
    ParticleType_SetSpeed(t, 0, 0, 0, 2);  // speed wiggle only
    ParticleSystem_CreateParticles(ps, 100, 100, t, 1);
    int a = ParticleAttractor_Create(ps);
    // The particle is 200 away from the attractor, whose reach is set to 50 on the next line.
    ParticleAttractor_SetPosition(ps, a, 300, 100);
    ParticleAttractor_SetForce(ps, a, 5, 50, PS_FORCE_CONSTANT, true);
    ParticleSystem_Update(ps);
    const SParticle& p = Records(ps)[0];
    EXPECT_EQ(p.direction, 45) << "no motion: the direction is kept";
    EXPECT_EQ(p.speed, 0);
    // The wobble moves it along 45 degrees.
    EXPECT_NEAR(p.x - 100, -(p.y - 100), 1e-4);
}

TEST_F(Particles, ColourAndAlphaFollowTheLife) {
    int ps = ParticleSystem_Create();
    int t = StillType(10);
    ParticleType_SetColour3(t, 0x0000FF, 0x00FF00, 0xFF0000);
    ParticleType_SetAlpha3(t, 1, 0.5f, 0);
    ParticleSystem_CreateParticles(ps, 0, 0, t, 1);
    std::vector<int> colours;
    std::vector<float> alphas;
    // Nine steps of a life of 10, so the entry at index i belongs to age i + 1.
    for (int i = 0; i < 9; ++i) {
        ParticleSystem_Update(ps);
        colours.push_back(Records(ps)[0].colour);
        alphas.push_back(Records(ps)[0].alpha);
    }
    EXPECT_EQ(colours[4], 0x00FF00) << "mid-life is colour 2";
    // At age 2 the first half of the life is 2 / 5 = 0.4 done. Red, in the low byte, falls to 255
    // * 0.6 = 153 = 0x99, and green rises to 255 * 0.4 = 102 = 0x66.
    EXPECT_EQ(colours[1], 0x0099 | 0x6600) << "0.4 of the way from red to green";
    EXPECT_NEAR(alphas[4], 0.5f, 1e-6);
    // Age 1 is a fifth of the way from 1 to 0.5, which gives 0.9. Age 9 is four fifths of the way
    // from 0.5 to 0, which gives 0.1.
    EXPECT_NEAR(alphas[0], 0.9f, 1e-6);
    EXPECT_NEAR(alphas[8], 0.1f, 1e-6);
    // The tenth step brings the age up to the life, and the particle is gone.
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);
}

TEST_F(Particles, UpdateAllStepsUsedSystemsWithAutomaticUpdateOn) {
    int a = ParticleSystem_Create(), b = ParticleSystem_Create(), c = ParticleSystem_Create();
    int t = StillType();
    // All three start with one particle of age 0, so an age of 1 afterwards marks a system that
    // was stepped.
    for (int ps : {a, b, c}) ParticleSystem_CreateParticles(ps, 0, 0, t, 1);
    ParticleSystem_SetAutoUpdate(b, false);
    ParticleSystem_Destroy(c);
    ParticleSystem_UpdateAll();
    EXPECT_EQ(Records(a)[0].age, 1);
    EXPECT_EQ(Records(b)[0].age, 0);
    ParticleSystem_Update(b);
    EXPECT_EQ(Records(b)[0].age, 1) << "a direct update works with automatic update off";
}

TEST_F(Particles, ATypeDestroyedUnderLiveParticlesLeavesThemTheClearedRecord) {
    int ps = ParticleSystem_Create();
    int t = MovingType(3, 0, 50);
    ParticleType_SetStep(t, 1, t);
    ParticleSystem_CreateParticles(ps, 0, 0, t, 2);
    // The particles still carry the id of the destroyed type when they are stepped. Their step
    // setting has to be gone, while the speed of 3 is in each particle's own record and still
    // moves x from 0 to 3.
    ParticleType_Destroy(t);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 2) << "no step particles of a destroyed type";
    EXPECT_EQ(trace.text, "");
    EXPECT_EQ(Records(ps)[0].x, 3) << "the speed it was born with, no increment";
}

TEST_F(Particles, VectorsTurnIntoDirectionsAndSpeeds) {
    float direction = 123, speed = 0;
    Particle_VectorToMotion(0, 0, &direction, &speed);
    EXPECT_EQ(direction, 123) << "no motion keeps the direction";
    EXPECT_EQ(speed, 0);
    // y points down, so a vector with positive y is a motion towards 270 degrees and one with
    // negative y towards 90.
    Particle_VectorToMotion(0, 2, &direction, &speed);
    EXPECT_EQ(direction, 270);
    Particle_VectorToMotion(0, -2, &direction, &speed);
    EXPECT_EQ(direction, 90);
    Particle_VectorToMotion(-1, 0, &direction, &speed);
    EXPECT_EQ(direction, 180);
    // The sign of a zero y must not matter: the standard atan2 gives pi for one sign and -pi for
    // the other, and both have to end up as 180.
    Particle_VectorToMotion(-1, -0.0f, &direction, &speed);
    EXPECT_EQ(direction, 180);
    // Every quadrant and every size of angle, against the library in double precision.
    double worst = 0;
    for (int i = 0; i < 20000; ++i) {
        // The angle is in radians and runs to about 360, some 57 full turns, so the samples do not
        // repeat the same few directions. The length goes from 0.01 to about 298.
        double a = i * 0.018 + 0.0001, r = 0.01 + (i % 97) * 3.1;
        float vx = float(r * std::cos(a)), vy = float(r * std::sin(a));
        // Straight up and down are covered by the calls above.
        if (vx == 0) continue;
        Particle_VectorToMotion(vx, vy, &direction, &speed);
        // Negated because y points down. The library answers between -180 and 180, so negative
        // results are moved up by 360 to match the range of 0 up to but not including 360.
        double expected = -std::atan2(double(vy), double(vx)) * 180 / 3.141592653589793;
        if (expected < 0) expected += 360;
        double error = std::fabs(direction - expected);
        // The error is measured around the circle: 359.99999 against 0.00001 is 0.00002 apart and
        // not nearly 360.
        worst = std::max(worst, std::min(error, 360 - error));
        // The tolerance grows with the length, since the rounding error of a float grows with its
        // size.
        ASSERT_NEAR(speed, std::hypot(double(vx), double(vy)), 1e-5 * r);
        ASSERT_TRUE(direction >= 0 && direction < 360) << direction;
    }
    EXPECT_LT(worst, 5e-5);
}

// ---- Seeded runs --------------------------------------------------------------

// The model's particles: x y direction speed life age colour alpha size.
std::vector<std::vector<double>> Model(const char* scenario) {
    // The path is quoted so that spaces in it do not split the command. The scenario is passed as
    // it is and names one of the model's runs.
    std::string command = std::string("python3 '") + VIMBLE_SOURCE_DIR + "/tests/particles_model.py' " + scenario;
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::vector<double>> rows;
    // Without a pipe the result is empty, and the caller fails when it compares the number of
    // particles.
    if (!pipe) return rows;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::vector<double> row;
        double v;
        while (in >> v) row.push_back(v);
        rows.push_back(row);
    }
    // A script that ends with an error fails the test here, even if it printed some rows first.
    EXPECT_EQ(pclose(pipe), 0);
    return rows;
}

// The model's "plain" type: speed 1 to 3, any direction, a life of 10 to 20.
int PlainType() {
    int t = ParticleType_Create();
    ParticleType_SetSpeed(t, 1, 3, 0, 0);
    ParticleType_SetDirection(t, 0, 360, 0, 0);
    ParticleType_SetLife(t, 10, 20);
    return t;
}

// Compares the system's particles with the model's row by row, so the order in the list counts as
// well. An ASSERT leaves just this function, so it should stay the last step of a test. Life, age
// and colour are whole numbers and must match exactly, and the floats may differ by 1e-4.
void ExpectModel(int ps, const char* scenario) {
    std::vector<std::vector<double>> model = Model(scenario);
    SParticleSystem* s = ParticleSystem_Get(ps);
    std::vector<SParticle> live(s->particles, s->particles + s->count);
    ASSERT_EQ(live.size(), model.size());
    for (size_t i = 0; i < live.size(); ++i) {
        SCOPED_TRACE(i);
        const SParticle& p = live[i];
        const std::vector<double>& m = model[i];
        ASSERT_EQ(m.size(), 9u);
        EXPECT_NEAR(p.x, m[0], 1e-4);
        EXPECT_NEAR(p.y, m[1], 1e-4);
        EXPECT_NEAR(p.direction, m[2], 1e-4);
        EXPECT_NEAR(p.speed, m[3], 1e-4);
        EXPECT_EQ(p.life, m[4]);
        EXPECT_EQ(p.age, m[5]);
        EXPECT_EQ(p.colour, m[6]);
        EXPECT_NEAR(p.alpha, m[7], 1e-4);
        EXPECT_NEAR(p.size, m[8], 1e-4);
    }
}

TEST_F(Particles, ASeededRunMatchesTheModel) {
    // Seeding comes before the particles are made, since their births already draw speed,
    // direction and life.
    Random_SetSeed(0);
    int ps = ParticleSystem_Create();
    int t = PlainType();
    ParticleSystem_CreateParticles(ps, 100, 100, t, 5);
    // Three steps are well below the shortest life of 10, so all five particles are still there to
    // be compared.
    for (int i = 0; i < 3; ++i) ParticleSystem_Update(ps);
    ExpectModel(ps, "plain");
}

TEST_F(Particles, ASeededRunWithForcesWobblesColoursAndEmittersMatchesTheModel) {
    Random_SetSeed(12345);
    int ps = ParticleSystem_Create();
    int t = ParticleType_Create();
    ParticleType_SetSpeed(t, 2, 4, -0.05f, 0.5f);
    ParticleType_SetDirection(t, 0, 360, 1.5f, 15);
    ParticleType_SetLife(t, 5, 12);
    ParticleType_SetGravity(t, 0.2f, 250);
    ParticleType_SetSize(t, 0.5f, 1.5f, 0.01f, 0);
    ParticleType_SetColourRGB(t, 10, 200, 0, 255, 30, 90);
    ParticleType_SetAlpha3(t, 1, 0.25f, 0);
    int a1 = ParticleAttractor_Create(ps), a2 = ParticleAttractor_Create(ps);
    ParticleAttractor_SetPosition(ps, a1, 150, 80);
    // One attractor is additive with a linear force and the other is not, with a quadratic one, so
    // both ways of applying a force take part in the run.
    ParticleAttractor_SetForce(ps, a1, 0.5f, 100, PS_FORCE_LINEAR, true);
    ParticleAttractor_SetPosition(ps, a2, 60, 140);
    ParticleAttractor_SetForce(ps, a2, 0.3f, 80, PS_FORCE_QUADRATIC, false);
    ParticleSystem_CreateParticles(ps, 100, 100, t, 4);
    int e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 50, 150, 60, 140, PS_SHAPE_ELLIPSE, PS_DISTR_GAUSSIAN);
    ParticleEmitter_Burst(ps, e, t, 5);
    // The region is read when a burst is made, so changing it between the two leaves the first
    // five particles where they were placed.
    ParticleEmitter_SetRegion(ps, e, 50, 150, 60, 140, PS_SHAPE_RECTANGLE, PS_DISTR_INVGAUSSIAN);
    ParticleEmitter_Burst(ps, e, t, 3);
    // Lives run from 5 to 12, so six steps can also include deaths, and the survivors must close
    // up in the model's order.
    for (int i = 0; i < 6; ++i) ParticleSystem_Update(ps);
    ExpectModel(ps, "forces");
}

// A system with nothing between motion and looks takes them in one walk with
// the ageing; one with a deflector far away walks pass by pass. Deaths, their
// particles, step particles drawn at random and a gravity give the same
// particles, in the same order, from the same random numbers.
TEST_F(Particles, OneWalkAndPassByPassGiveTheSameParticles) {
    // Makes one complete run from a fixed seed and returns the live particles after each step. The
    // two runs differ in nothing but the distant deflector.
    auto run = [](bool deflectorFarAway) {
        Random_SetSeed(4242);
        int ps = ParticleSystem_Create();
        int spark = ParticleType_Create();
        ParticleType_SetSpeed(spark, 0.5f, 2, 0.01f, 0);
        ParticleType_SetDirection(spark, 0, 360, 0, 0);
        ParticleType_SetLife(spark, 2, 6);
        ParticleType_SetColourRGB(spark, 0, 255, 0, 255, 0, 255);
        ParticleType_SetAlpha2(spark, 1, 0);
        int shell = ParticleType_Create();
        ParticleType_SetSpeed(shell, 1, 3, 0, 0);
        ParticleType_SetDirection(shell, 45, 135, 2, 0);
        ParticleType_SetGravity(shell, 0.1f, 270);
        ParticleType_SetLife(shell, 3, 9);
        ParticleType_SetColourMix(shell, 0x00FF00, 0xFF00FF);
        // A step number of -2 gives a spark with a chance of one in two, so the random numbers
        // used in the ageing are mixed with those of the births.
        ParticleType_SetStep(shell, -2, spark);
        ParticleType_SetDeath(shell, 3, spark);
        if (deflectorFarAway) {
            int d = ParticleDeflector_Create(ps);
            // Particles start between 0 and 100 and move a few units a step, so in 12 steps none
            // comes near 5000. The deflector is there to choose the path through the update and
            // touches nothing.
            ParticleDeflector_SetRegion(ps, d, 5000, 5010, 5000, 5010);
        }
        int e = ParticleEmitter_Create(ps);
        ParticleEmitter_SetRegion(ps, e, 0, 100, 0, 100, PS_SHAPE_ELLIPSE, PS_DISTR_LINEAR);
        ParticleEmitter_Stream(ps, e, shell, 2);
        std::vector<std::vector<SParticle>> steps;
        for (int i = 0; i < 12; ++i) {
            ParticleSystem_Update(ps);
            steps.push_back(Live(ps));
        }
        // An extra entry holds a single blank record whose seed field carries the next number of
        // the generator. The comparison below then checks the generator's state with the same loop
        // as the particles.
        steps.push_back({});
        steps.back().resize(1);
        steps.back()[0].seed = int32_t(Random_Int(100000));  // the next number drawn
        // Empties everything, so the second run gets the same type and system ids as the first. It
        // has to come after the last random number is taken.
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
            const SParticle &a = oneWalk[step][i], &b = passByPass[step][i];
            EXPECT_EQ(a.type, b.type);
            EXPECT_EQ(a.age, b.age);
            EXPECT_EQ(a.life, b.life);
            // Exact equality without a tolerance: both paths must do the same float operations in
            // the same order.
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
            EXPECT_EQ(a.speed, b.speed);
            EXPECT_EQ(a.direction, b.direction);
            EXPECT_EQ(a.colour, b.colour);
            EXPECT_EQ(a.alpha, b.alpha);
            EXPECT_EQ(a.seed, b.seed);
        }
    }
    // Index 11 is the last real step, before the extra entry. The check keeps the test from
    // passing on lists that are nearly empty.
    EXPECT_GT(oneWalk[11].size(), 20u);
}

// Each particle keeps the sine and cosine of the direction it last moved
// along. Directions that turn every step (an increment, a wobble, forces, a
// deflector, a changer of motion) and ones that never do must move exactly
// as when both are worked out afresh each step.
TEST_F(Particles, KeptSinesAndCosinesMoveParticlesExactlyAsFreshOnes) {
    // Runs the same scene twice. With `forget` set, the remembered sine and cosine of every
    // particle are thrown away before each step, so they have to be worked out again.
    auto run = [](bool forget) {
        Random_SetSeed(99);
        int ps = ParticleSystem_Create();
        int straight = ParticleType_Create();
        ParticleType_SetSpeed(straight, 1, 3, 0, 0);
        ParticleType_SetDirection(straight, 0, 360, 0, 0);
        ParticleType_SetLife(straight, 20, 30);
        int turning = ParticleType_Create();
        ParticleType_SetSpeed(turning, 2, 4, -0.02f, 0.3f);
        ParticleType_SetDirection(turning, 0, 360, 3.5f, 12);
        ParticleType_SetLife(turning, 20, 30);
        int falling = ParticleType_Create();
        ParticleType_SetSpeed(falling, 1, 2, 0, 0);
        ParticleType_SetDirection(falling, 80, 100, 0, 0);
        ParticleType_SetGravity(falling, 0.15f, 270);
        ParticleType_SetLife(falling, 20, 30);
        int d = ParticleDeflector_Create(ps);
        // The region surrounds the starting point (100, 100), so the deflector acts from the first
        // steps on and directions change in a pass outside the motion itself.
        ParticleDeflector_SetRegion(ps, d, 90, 130, 60, 140);
        ParticleDeflector_SetKind(ps, d, PS_DEFLECT_HORIZONTAL);
        int c = ParticleChanger_Create(ps);
        ParticleChanger_SetRegion(ps, c, 60, 100, 110, 160, PS_SHAPE_RECTANGLE);
        // A straight particle that enters the region takes on the motion of a turning one. Its
        // remembered values belong to the old direction, and using them again would send it the
        // wrong way.
        ParticleChanger_SetTypes(ps, c, straight, turning);
        ParticleChanger_SetKind(ps, c, PS_CHANGE_MOTION);
        for (int t : {straight, turning, falling}) ParticleSystem_CreateParticles(ps, 100, 100, t, 15);
        std::vector<std::vector<SParticle>> steps;
        for (int i = 0; i < 20; ++i) {
            // Has to happen before every step, because each step fills the memory again.
            if (forget)
                for (int32_t k = 0; k < ParticleSystem_Get(ps)->count; ++k)
                    Records(ps)[k].motionTurn = GR_TurnMemo{};
            ParticleSystem_Update(ps);
            steps.push_back(Live(ps));
        }
        Particle_Init();
        return steps;
    };
    const auto kept = run(false), fresh = run(true);
    ASSERT_EQ(kept.size(), fresh.size());
    size_t moved = 0;
    for (size_t step = 0; step < kept.size(); ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(kept[step].size(), fresh[step].size());
        for (size_t i = 0; i < kept[step].size(); ++i) {
            SCOPED_TRACE(i);
            const SParticle &a = kept[step][i], &b = fresh[step][i];
            // Bit for bit: the same floats, signed zeros included.
            EXPECT_EQ(std::memcmp(&a.x, &b.x, sizeof a.x), 0) << a.x << " " << b.x;
            EXPECT_EQ(std::memcmp(&a.y, &b.y, sizeof a.y), 0) << a.y << " " << b.y;
            EXPECT_EQ(std::memcmp(&a.direction, &b.direction, sizeof a.direction), 0);
            EXPECT_EQ(std::memcmp(&a.speed, &b.speed, sizeof a.speed), 0);
            // Counts a particle once for each step in which its position changed.
            moved += a.x != a.previousX || a.y != a.previousY;
        }
    }
    // 45 particles over 20 steps give at most 900 moves. More than 500 shows that the match was
    // not reached by particles standing still.
    EXPECT_GT(moved, 500u);
}

// Another order of draws gives other particles: the order is part of the result.
TEST_F(Particles, TheOrderOfDrawsIsObservable) {
    Random_SetSeed(0);
    int ps = ParticleSystem_Create();
    int t = PlainType();
    ParticleSystem_CreateParticles(ps, 100, 100, t, 1);
    // Back to the same seed, so the two draws below are the numbers the birth used.
    Random_SetSeed(0);
    // Speed takes the first number, 1 + (3 - 1) * u, and direction the second, 360 * u. They are
    // separate statements because the order of evaluation inside one expression could swap them.
    float firstDraw = 1 + 2 * float(Random_Real(1));
    float secondDraw = 360 * float(Random_Real(1));
    EXPECT_NEAR(Records(ps)[0].speed, firstDraw, 1e-5);
    EXPECT_NEAR(Records(ps)[0].direction, secondDraw, 1e-4);
}

// A birth worked out the plainest way from the generator: each range through
// the sampling function, the colour through the colour rule, in the order
// the fields are listed.
SParticle BornAlone(float x, float y, int type) {
    const SParticleType& t = *ParticleType_Record(type);
    SParticle p;
    // Clears the fields not set below, among them the age, so they start at zero.
    std::memset(&p, 0, sizeof p);
    p.alive = true;
    p.type = type;
    p.x = p.previousX = x;
    p.y = p.previousY = y;
    // From here to the seed each line may take numbers from the generator, so the order of the
    // lines is part of the rule. Moving one would give later fields other numbers.
    p.speed = Particle_RandomInRange(t.speedMin, t.speedMax, PS_DISTR_LINEAR);
    p.direction = Particle_RandomInRange(t.directionMin, t.directionMax, PS_DISTR_LINEAR);
    p.orientation = Particle_RandomInRange(t.orientationMin, t.orientationMax, PS_DISTR_LINEAR);
    // The life is drawn as a float and cut to a whole number: 30.9 becomes 30.
    p.life = int32_t(std::trunc(Particle_RandomInRange(float(t.lifeMin), float(t.lifeMax), PS_DISTR_LINEAR)));
    // The colour stands between life and size, because the random colour modes take their numbers
    // at this point.
    ParticleColour_Update(&p);
    p.alpha = t.alpha1;
    p.size = Particle_RandomInRange(t.sizeMin, t.sizeMax, PS_DISTR_LINEAR);
    // Takes a number only when the type asks for a random image. Drawing one regardless would
    // shift the seed and all later births.
    p.imageStart = t.randomImage ? Random_Int(10000) : 0;
    p.seed = Random_Int(100000);
    return p;
}

// Births of a table of types, by game code and by a linear emitter on a
// rectangle and on a line, against the births worked out alone from the
// same seed: the same records, field by field, and the same next number.
TEST_F(Particles, BirthsDrawWhatTheirTypeAsksInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*set)(int t);
    };
    const Case cases[] = {
        {"defaults", [](int) {}},
        {"ranges", [](int t) {
             ParticleType_SetSpeed(t, 0.5f, 4, 0, 0);
             ParticleType_SetDirection(t, 80, 100, 0, 0);
             ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
             ParticleType_SetSize(t, 0.2f, 1.7f, 0, 0);
             ParticleType_SetLife(t, 30, 60);
         }},
        {"ranges upside down", [](int t) {
             // The minimum is above the maximum on purpose: such a range has to draw the same
             // values as the plain sampling function does.
             ParticleType_SetSpeed(t, 4, 0.5f, 0, 0);
             ParticleType_SetLife(t, 60, 30);
         }},
        {"one colour", [](int t) { ParticleType_SetColour1(t, 0x123456); }},
        {"two colours", [](int t) { ParticleType_SetColour2(t, 0x0080FF, 0xFF2000); }},
        {"three colours", [](int t) { ParticleType_SetColour3(t, 0x0000FF, 0x00FF00, 0xFF0000); }},
        {"random colours", [](int t) { ParticleType_SetColourRGB(t, 0, 255, 30, 90, 200, 255); }},
        {"hue ranges", [](int t) { ParticleType_SetColourHSV(t, 10, 200, 100, 255, 50, 255); }},
        {"mixed colours", [](int t) { ParticleType_SetColourMix(t, 0x00FF00, 0xFF00FF); }},
        {"random images", [](int t) { ParticleType_SetSprite(t, 0, true, false, true); }},
        {"alphas", [](int t) { ParticleType_SetAlpha3(t, 0.7f, 0.2f, 0); }},
    };
    enum Route { kGameCode, kRectangle, kLine };
    for (const Case& c : cases) {
        for (Route route : {kGameCode, kRectangle, kLine}) {
            SCOPED_TRACE(std::string(c.name) + " route " + std::to_string(int(route)));
            Particle_Init();
            int ps = ParticleSystem_Create();
            int t = ParticleType_Create();
            c.set(t);
            int e = ParticleEmitter_Create(ps);
            ParticleEmitter_SetRegion(ps, e, 10, 50, 20, 80, route == kLine ? PS_SHAPE_LINE : PS_SHAPE_RECTANGLE,
                                      PS_DISTR_LINEAR);
            constexpr int kCount = 6;
            // The expected births are worked out first, then the generator is set back to the same
            // seed for the real ones.
            Random_SetSeed(808);
            std::vector<SParticle> want;
            for (int k = 0; k < kCount; ++k) {
                float x = 70, y = 90;
                if (route != kGameCode) {
                    const float f = Particle_RandomInRange(0, 1, PS_DISTR_LINEAR);
                    // The second fraction is drawn on the line as well and then replaced by the
                    // first, so a line uses as many random numbers as a rectangle.
                    float g = Particle_RandomInRange(0, 1, PS_DISTR_LINEAR);
                    if (route == kLine) g = f;
                    // The same bounds as in the emitter's region: a fraction of 0.5 puts x at 10 +
                    // 40 * 0.5 = 30.
                    x = 10 + (50 - 10) * f;
                    y = 20 + (80 - 20) * g;
                }
                want.push_back(BornAlone(x, y, t));
            }
            // The number after the six births. If the real ones drew one too many or too few, the
            // check at the end of the route differs even where all the fields agree.
            const int wantNext = Random_Int(100000);
            Random_SetSeed(808);
            // Game code makes the six in separate calls at a fixed point and draws nothing for the
            // position. The emitter makes them in a single burst and draws a position for each.
            if (route == kGameCode)
                for (int k = 0; k < kCount; ++k) ParticleSystem_CreateParticles(ps, 70, 90, t, 1);
            else
                ParticleEmitter_Burst(ps, e, t, kCount);
            const std::vector<SParticle> got = Live(ps);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                const SParticle &a = got[i], &b = want[i];
                EXPECT_EQ(a.alive, b.alive);
                EXPECT_EQ(a.type, b.type);
                EXPECT_EQ(a.age, b.age);
                EXPECT_EQ(a.life, b.life);
                EXPECT_EQ(a.colour, b.colour);
                EXPECT_EQ(a.imageStart, b.imageStart);
                EXPECT_EQ(a.seed, b.seed);
                // Pointers to members let one line compare all nine float fields, bit for bit, so
                // that even a zero of the other sign would count as a difference.
                for (auto field : {&SParticle::x, &SParticle::y, &SParticle::previousX, &SParticle::previousY,
                                   &SParticle::speed, &SParticle::direction, &SParticle::orientation,
                                   &SParticle::alpha, &SParticle::size})
                    EXPECT_EQ(std::memcmp(&(a.*field), &(b.*field), sizeof(float)), 0) << a.*field << " " << b.*field;
                // A newborn has not moved or been drawn, so it must not claim a remembered sine
                // and cosine. A record reused from a dead particle could otherwise pass on stale
                // ones.
                EXPECT_FALSE(a.motionTurn.known);
                EXPECT_FALSE(a.drawTurn.known);
            }
            EXPECT_EQ(Random_Int(100000), wantNext);
        }
    }
}

}  // namespace
