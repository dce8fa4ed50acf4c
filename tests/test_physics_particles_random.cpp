// Seeded random runs of the particle built-ins: particles and groups made,
// joined, deleted and changed, regions cleared, data read back, settings
// changed, bodies dropped among them and rooms changed. Run under the
// sanitizers nothing may fault; particles stay finite and every group slot
// names a group whose particles exist.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "tests/PhysicsGame.h"

using namespace physics_game;

namespace {

// The fixture takes its seed as the test parameter and makes each random choice through the one
// generator, so a seed replays the same run. Keep new draws inside Pick and Between: an extra draw
// anywhere shifts every choice after it.
class PhysicsParticlesRandom : public PhysicsGame, public ::testing::WithParamInterface<unsigned> {
protected:
    std::mt19937 rng;

    // Gives 0 to n - 1, both ends included. n must be at least 1, since the distribution needs its
    // lower bound no greater than its upper.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    double Between(double lo, double hi) {
        // Now and then a number nothing can take.
        switch (Pick(40)) {
        case 0: return NAN;
        case 1: return INFINITY;
        // Finite even as a float, but its square, 1e60, overflows one, so it gets past a plain
        // finiteness test that stops the two cases above.
        case 2: return 1e30;
        default: return std::uniform_real_distribution<double>(lo, hi)(rng);
        }
    }
    // Calls a built-in with no instance and drops the error text, since bad arguments are
    // expected. A fatal error leaves g_FatalStop set, so it is reset together with any pending
    // room request; otherwise one rejected call would affect the steps after it.
    double Try(const char* name, std::vector<BuiltinArg> args) {
        std::string error;
        double v = Call(name, std::move(args), nullptr, &error);
        if (g_FatalStop) {
            Code_Error_Reset();
            RoomRequest = ROOM_REQUEST_NONE;
        }
        return v;
    }
    // Three of the eighteen entries are 0, so one call in six asks for no flags. The Pick(1024)
    // entry is drawn whenever the array is built, even if another entry is returned, so each call
    // uses two draws. Pick(18) has to match the length of the array.
    double Flags() {
        const double flags[] = {0, 0, 0, 2, 4, 8, 16, 32, 64, 128, 256, 512, 32 | 256, 64 | 4, double(Pick(1024)),
                                8 | 16, 16 | 128, 8 | 4};
        return flags[Pick(18)];
    }
};

TEST_P(PhysicsParticlesRandom, NothingFaults) {
    rng.seed(GetParam());
    Room room;
    // The room_goto call below picks index 0 or 1.
    room.secondRoom = true;
    Open(room);
    // One growing buffer serves every data read in the run and is deleted only after the loop, so
    // later reads meet whatever earlier ones left in it.
    const int buffer = Buffer_Create(4096, eBuffer_Grow, 1);
    int goodbyes = 0;
    for (int step = 0; step < 300; ++step) {
        // Fourteen cases are named; 14 and 15 both fall to the default, so about one step in eight
        // runs frames and the other changes pile up between them.
        switch (Pick(16)) {
        case 0:
        case 1:
            // The count is drawn once, in the loop's initialiser: 0 to 29 particles.
            for (int k = Pick(30); k > 0; --k)
                Try("physics_particle_create", {Flags(), Between(0, 640), Between(0, 480), Between(-50, 50),
                                                Between(-50, 50), Pick(0x1000000), Between(-1, 2), Pick(4)});
            break;
        case 2:
        case 3: {
            Try("physics_particle_group_begin", {Flags(), Pick(4), Between(0, 640), Between(0, 480), Between(-360, 360),
                                                 Between(-50, 50), Between(-50, 50), Between(-180, 180), Pick(0x1000000),
                                                 Between(0, 1), Between(0, 2), Pick(4)});
            switch (Pick(4)) {
            case 0: Try("physics_particle_group_circle", {Between(-40, 40)}); break;
            case 1: Try("physics_particle_group_box", {Between(0, 40), Between(0, 40)}); break;
            case 2:
                // Zero to ten points in random order, so the outline may have too few corners or
                // cross itself.
                Try("physics_particle_group_polygon", {});
                for (int k = Pick(11); k > 0; --k)
                    Try("physics_particle_group_add_point", {Between(-40, 40), Between(-40, 40)});
                break;
            default: break;  // the last shape again
            }
            // Reached from every shape choice, so a group begun in this step is also ended in it.
            Try("physics_particle_group_end", {});
            break;
        }
        // The two picks are independent: they may be the same group, or slots that hold none.
        case 4: Try("physics_particle_group_join", {Pick(12), Pick(12)}); break;
        case 5: Try("physics_particle_group_delete", {Pick(12)}); break;
        case 6:
            // Runs from -10 to 389, so negative indices and ones past the last particle are both
            // tried.
            for (int k = Pick(10); k > 0; --k) Try("physics_particle_delete", {Pick(400) - 10});
            break;
        case 7:
            switch (Pick(3)) {
            case 0: Try("physics_particle_delete_region_circle", {Between(0, 640), Between(0, 480), Between(-80, 80)}); break;
            case 1:
                Try("physics_particle_delete_region_box",
                    {Between(0, 640), Between(0, 480), Between(-80, 80), Between(-80, 80)});
                break;
            default: {
                const int list = int(Try("ds_list_create", {}));
                // Up to 21 values are added one at a time, so an odd count leaves an x without its
                // y.
                for (int k = Pick(22); k > 0; --k) Try("ds_list_add", {list, Between(0, 640)});
                // One time in five the index passed is 50 beyond the list just made. The destroy
                // below still uses the real one.
                Try("physics_particle_delete_region_poly", {Pick(5) == 0 ? list + 50 : list});
                Try("ds_list_destroy", {list});
            }
            }
            break;
        case 8:
            Try("physics_particle_set_flags", {Pick(400) - 10, Flags()});
            // This is a sum, not a bitwise or: if Flags() returns 512 the result is 1024, a bit
            // that Flags() alone cannot give.
            Try("physics_particle_set_flags", {Pick(400) - 10, Flags() + 512});
            Try("physics_particle_set_category_flags", {Pick(4), Flags()});
            Try("physics_particle_set_group_flags", {Pick(12), Pick(4)});
            break;
        case 9: {
            Try("physics_particle_get_data", {buffer, Pick(32)});
            Try("physics_particle_get_data_particle", {Pick(400), buffer, Pick(32)});
            Try("physics_particle_group_get_data", {Pick(12), Pick(3) == 0 ? buffer + 9 : buffer, Pick(32)});
            const char* getters[] = {"physics_particle_group_get_mass",   "physics_particle_group_get_inertia",
                                     "physics_particle_group_get_centre_x", "physics_particle_group_get_vel_y",
                                     "physics_particle_group_get_ang_vel", "physics_particle_group_get_angle",
                                     "physics_particle_group_count",      "physics_particle_get_group_flags"};
            // Each getter draws its own slot, so the eight answers may concern different groups or
            // empty slots. None may be NaN; infinity would pass.
            for (const char* g : getters) EXPECT_FALSE(std::isnan(Try(g, {Pick(12)}))) << g;
            break;
        }
        case 10:
            switch (Pick(5)) {
            case 0: Try("physics_particle_set_radius", {Between(0.5, 12)}); break;
            case 1: Try("physics_particle_set_max_count", {Pick(3) == 0 ? 0 : Pick(600)}); break;
            case 2: Try("physics_particle_set_damping", {Between(-1, 3)}); break;
            case 3: Try("physics_particle_set_density", {Between(-1, 3)}); break;
            default: Try("physics_particle_set_gravity_scale", {Between(-2, 3)}); break;
            }
            break;
        case 11: {
            // A body among them, static or dynamic.
            CObjectInstance* i = CurrentRoom ? Add(float(Pick(640)), float(Pick(480)), OBJ_C) : nullptr;
            if (!i) break;
            const int f = int(Try("physics_fixture_create", {}));
            if (Pick(2))
                Try("physics_fixture_set_circle_shape", {f, 2 + Pick(30)});
            else
                Try("physics_fixture_set_box_shape", {f, 2 + Pick(60), 2 + Pick(20)});
            // Density 0 makes the body static, 1 makes it dynamic.
            Try("physics_fixture_set_density", {f, Pick(2)});
            Try("physics_fixture_bind", {f, i->id});
            Try("physics_fixture_delete", {f});
            break;
        }
        case 12:
            // Goes on one time in five, so about one step in eighty, or some four times in a run
            // of 300.
            if (Pick(5)) break;  // rarely: the world goes with the room
            Try(Pick(3) == 0 ? "room_restart" : "room_goto", {Pick(2)});
            // A frame is run at once so that the room request is taken up before the next step
            // acts.
            Runner_StepFrames(1);
            break;
        case 13: Try("physics_particle_draw", {Pick(1024), Pick(3), 0, Pick(5)}); break;
        default:
            // Whatever the system reports gone is still there to be read, a
            // zombie with the listener flag.
            if (CPhysicsWorld* world = World())
                world->Particles()->SetDestructionListener(
                    [](void* heard, CParticleSystem* system, int32_t index) {
                        EXPECT_LT(index, system->GetCount());
                        EXPECT_EQ(system->Flags()[index] & (PARTICLE_ZOMBIE | PARTICLE_DESTRUCTION_LISTENER),
                                  PARTICLE_ZOMBIE | PARTICLE_DESTRUCTION_LISTENER);
                        ++*static_cast<int*>(heard);
                    },
                    &goodbyes);
            Runner_StepFrames(1 + Pick(5));
        }
    }
    Runner_StepFrames(3);
    Buffer_Delete(buffer);
    CPhysicsWorld* world = World();
    // The run may end in a room without a physics world; then there is nothing left to check.
    if (!world) return;
    CParticleSystem* system = world->Particles();
    RecordProperty("particles", system->GetCount());
    RecordProperty("reported", goodbyes);
    for (int i = 0; i < system->GetCount(); ++i) {
        EXPECT_TRUE(std::isfinite(system->Positions()[i].x) && std::isfinite(system->Positions()[i].y)) << i;
    }
    // Springs and triads name particles that exist, in order.
    for (const auto& pair : system->Pairs()) {
        // Strict order also rules out a particle paired with itself, and with b below the count, a
        // is in range too.
        EXPECT_LT(pair.a, pair.b);
        EXPECT_LT(pair.b, system->GetCount());
    }
    for (const auto& triad : system->Triads()) {
        EXPECT_LT(triad.a, triad.b);
        EXPECT_LT(triad.b, triad.c);
        EXPECT_LT(triad.c, system->GetCount());
    }
    for (int s = 0; s < world->ParticleGroupSlots(); ++s) {
        CParticleGroup* group = world->ParticleGroup(s);
        // Slots of deleted groups may be empty and are passed over.
        if (!group) continue;
        EXPECT_TRUE(system->IsGroup(group)) << s;
        EXPECT_LE(group->Last(), system->GetCount());
        // A group owns the half-open range from First to Last, which is why Last may equal the
        // particle count. Since GroupOf gives one group per particle, this also shows that no two
        // groups overlap.
        for (int i = group->First(); i < group->Last(); ++i) EXPECT_EQ(system->GroupOf(i), group);
    }
}

// Range leaves out its end, so the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(Seeds, PhysicsParticlesRandom, ::testing::Range(1u, 13u));

}  // namespace
