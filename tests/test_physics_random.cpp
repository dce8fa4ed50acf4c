// Seeded random runs of the physics built-ins: instances made, bound, joined,
// changed, destroyed and carried through room changes, with collision events
// that do the same while contacts are dispatched. Run under the sanitizers,
// nothing may fault, and the world must stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Files/Physics/PhysicsJoint_Class.h"
#include "tests/PhysicsGame.h"

using namespace physics_game;

namespace {

// The main loop and the collision hook share this generator and joint list. The order in which
// contacts are reported is therefore part of what a seed replays: a change in dispatch order
// alters the rest of the run.
class PhysicsRandom : public PhysicsGame, public ::testing::WithParamInterface<unsigned> {
protected:
    std::mt19937 rng;
    // Ids are added and never taken out, so later picks also hit joints already deleted or lost
    // with their world. Those stale ids are wanted as input.
    std::vector<int> joints;

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Unlike the helper of the particle test, this one stays within its bounds; the bad numbers
    // here come from the ranges and tables at the calls.
    float Between(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

    // Collects the instances on the room's active list that are not marked deleted. It is built
    // afresh for each pick, since any operation may destroy instances and leave an older list with
    // dead pointers.
    std::vector<CObjectInstance*> Live() {
        std::vector<CObjectInstance*> live;
        if (!CurrentRoom) return live;
        for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
            if (!i->deleted) live.push_back(i);
        return live;
    }
    // Null when there is no room or nothing alive in it; callers have to allow for that.
    CObjectInstance* AnyInstance() {
        std::vector<CObjectInstance*> live = Live();
        return live.empty() ? nullptr : live[size_t(Pick(int(live.size())))];
    }
    int AnyObject() {
        const int objects[] = {OBJ_A, OBJ_B, OBJ_C, OBJ_CHILD, OBJ_CIRCLE, OBJ_SELF, OBJ_M0, OBJ_CORRUPT};
        return objects[Pick(8)];
    }
    // Errors are expected here; a fatal one is cleared so that the run goes on.
    double Try(const char* name, std::vector<BuiltinArg> args, CObjectInstance* self = nullptr) {
        std::string error;
        double v = Call(name, std::move(args), self, &error);
        if (g_FatalStop) {
            Code_Error_Reset();
            // The failed call may have left a room request, which must not be carried out by a
            // later frame.
            RoomRequest = ROOM_REQUEST_NONE;
        }
        return v;
    }
    // Makes a fixture of random shape and returns its id unbound. Cases 0 to 4 may give shapes
    // that cannot be built, such as a negative radius or too few points; case 5 and the default
    // give ordinary ones, so that enough bodies really collide.
    int Fixture() {
        int f = int(Try("physics_fixture_create", {}));
        switch (Pick(7)) {
        case 0: Try("physics_fixture_set_circle_shape", {f, Between(-2, 20)}); break;
        case 1: Try("physics_fixture_set_box_shape", {f, Between(0, 20), Between(0, 20)}); break;
        case 2: Try("physics_fixture_set_edge_shape", {f, Between(-20, 20), 0, Between(-20, 20), 5}); break;
        case 5: Try("physics_fixture_set_box_shape", {f, Between(3, 12), Between(3, 12)}); break;
        case 3: {
            Try("physics_fixture_set_polygon_shape", {f});
            const int n = Pick(10);
            for (int i = 0; i < n; ++i) {
                // Spaces the points evenly on a circle of radius 15: with n = 5 they are 72
                // degrees apart. One point in four is shifted by up to 3 radians, which can break
                // the winding order or make the outline concave. The max keeps two points 120
                // degrees apart instead of opposite each other.
                double a = i * 6.2831853 / std::max(n, 3) + (Pick(4) == 0 ? Between(-3, 3) : 0);
                Try("physics_fixture_add_point", {f, 15 * std::cos(a), 15 * std::sin(a)});
            }
            break;
        }
        case 4: {
            Try("physics_fixture_set_chain_shape", {f, Pick(2)});
            const int n = Pick(12);
            // The random factor is drawn anew for each point, so x need not grow with i and the
            // chain may double back. The first point has x = 0 whatever is drawn.
            for (int i = 0; i < n; ++i) Try("physics_fixture_add_point", {f, i * Between(0, 15), Between(-10, 10)});
            break;
        }
        default: Try("physics_fixture_set_circle_shape", {f, Between(2, 10)});
        }
        // Density 1 has two chances in seven; zero, negative and NaN are mixed in on purpose.
        const float densities[] = {0, 0.5f, 1, 1, 2, -1, NAN};
        Try("physics_fixture_set_density", {f, densities[Pick(7)]});
        if (Pick(4) == 0) Try("physics_fixture_set_sensor", {f, 1});
        if (Pick(4) == 0) Try("physics_fixture_set_kinematic", {f});
        // Gives groups -2 to 2, so negative, zero and positive groups all occur.
        if (Pick(3) == 0) Try("physics_fixture_set_collision_group", {f, Pick(5) - 2});
        return f;
    }
    // Stands in -4, the number of noone, when there is no instance, so the built-in is still
    // called with a target that matches nothing.
    int Target(CObjectInstance* i) { return i ? i->id : -4; }
    void Join() {
        // Both ends come from the same pool, so a joint may be asked for between an instance and
        // itself.
        CObjectInstance* a = AnyInstance();
        CObjectInstance* b = AnyInstance();
        const int ia = Target(a), ib = Target(b);
        const float x = Between(0, 640), y = Between(0, 480);
        int id = -1;
        switch (Pick(10)) {
        case 0: id = int(Try("physics_joint_distance_create", {ia, ib, x, y, x + 10, y, Pick(2)})); break;
        case 1: id = int(Try("physics_joint_rope_create", {ia, ib, x, y, x, y + 5, Between(-10, 100), 0})); break;
        case 2:
            id = int(Try("physics_joint_revolute_create", {ia, ib, x, y, Between(-90, 90), Between(-90, 90), Pick(2), 10, 1, Pick(2), 0}));
            break;
        case 3:
            id = int(Try("physics_joint_prismatic_create",
                         {ia, ib, x, y, Between(-1, 1), Between(-1, 1), -5, 5, Pick(2), 10, 1, Pick(2), 0}));
            break;
        case 4: id = int(Try("physics_joint_pulley_create", {ia, ib, x, 0, x + 50, 0, 0, 0, 0, 0, Between(-1, 2), 0})); break;
        case 5: id = int(Try("physics_joint_wheel_create", {ia, ib, x, y, 0, 1, 1, 5, 1, Between(0, 5), 0.5, 0})); break;
        case 6: id = int(Try("physics_joint_weld_create", {ia, ib, x, y, Between(-180, 180), Between(0, 5), 0.3, 0})); break;
        case 7: id = int(Try("physics_joint_friction_create", {ia, ib, x, y, 2, 2, 0})); break;
        default:
            // Picks 8 and 9 both land here. A gear needs two earlier joints, which may turn out to
            // be the same one or already deleted; with fewer than two ids recorded, id stays -1.
            if (joints.size() >= 2)
                id = int(Try("physics_joint_gear_create", {ia, ib, joints[size_t(Pick(int(joints.size())))],
                                                           joints[size_t(Pick(int(joints.size())))], Between(-2, 2)}));
        }
        // Keeps only ids above zero, so a failed creation adds nothing to the list.
        if (id > 0) joints.push_back(id);
    }
    // Run from the collision hook while contacts are still being dispatched, so it may destroy
    // self, change its object or remove its fixtures under the dispatcher. Seven picks in twelve
    // only read the contact variables, which keeps many pairs alive for further events.
    void Mischief(CObjectInstance* self) {
        switch (Pick(12)) {
        case 0: Try("instance_destroy", {}, self); break;
        case 1: self->ChangeObject(AnyObject()); break;
        case 2: Try("physics_remove_fixture", {-1, Pick(3)}, self); break;
        case 3:
            if (!joints.empty()) Try("physics_joint_delete", {joints[size_t(Pick(int(joints.size())))]});
            break;
        case 4: Try("physics_fixture_bind", {Fixture(), -1}, self); break;
        default: {
            double v;
            Get(self, "phy_collision_points", &v);
            // The index goes up to 5 however many contact points there are, so reads past the last
            // one are included.
            Get(self, "phy_collision_x", &v, Pick(6));
            Get(self, "phy_col_normal_y", &v, Pick(6));
        }
        }
    }
};

TEST_P(PhysicsRandom, NothingFaultsAndTheWorldStaysFinite) {
    rng.seed(GetParam());
    Open(Room{60, true, 100, true});
    long long events = 0;
    CollisionHook() = [&](CObjectInstance* self, CObjectInstance*) {
        ++events;
        // Only one event in four makes trouble; the others let the contact run its course.
        if (Pick(4) == 0) Mischief(self);
    };
    for (int op = 0; op < 400; ++op) {
        // Picked anew for each operation and possibly null, hence the checks in the cases that use
        // it directly. The pointer must not be kept across operations, since the next one may
        // destroy the instance.
        CObjectInstance* i = AnyInstance();
        switch (Pick(19)) {
        case 0: {
            // New instances all start within an area of 80 by 60, close enough to touch often.
            CObjectInstance* made = Add(Between(280, 360), Between(200, 260), AnyObject());
            // An instance that already has a body is left as it is. Of the others, two in three
            // get a box and the rest stay without physics.
            if (!made->physicsObject && Pick(3)) Try("physics_fixture_bind", {Box(Between(3, 10), Between(3, 10), 1), -1}, made);
            break;
        }
        case 1: {
            // A floor for the others to land on and touch.
            CObjectInstance* floor = Add(Between(300, 340), Between(280, 300), Pick(2) ? OBJ_B : OBJ_SELF);
            Try("physics_fixture_bind", {Box(Between(40, 80), 5, 0), -1}, floor);
            break;
        }
        case 2:
        // One time in five the target is -3, the number of all, so one fixture is bound to many
        // instances at once.
        case 3: Try("physics_fixture_bind_ext", {Fixture(), Pick(5) == 0 ? -3 : Target(i), Between(-5, 5), 0}, i); break;
        case 4: Join(); break;
        case 5:
            if (!joints.empty()) Try("physics_joint_delete", {joints[size_t(Pick(int(joints.size())))]});
            break;
        case 6:
            if (i) Try("instance_destroy", {}, i);
            break;
        case 7:
            if (i) i->ChangeObject(AnyObject());
            break;
        case 8:
        case 9: Runner_StepFrames(1 + Pick(6)); break;
        case 10: {
            if (Pick(3) == 0)
                Try("room_restart", {});
            else
                Try("room_goto", {Pick(2)});
            Runner_StepFrames(1);
            break;
        }
        case 11:
            if (i) {
                Set(i, "phy_linear_velocity_x", Between(-500, 500));
                Set(i, "phy_rotation", Between(-720, 720));
                Try("physics_apply_impulse", {i->x, i->y, Between(-5, 5), Between(-5, 5)}, i);
                Try("physics_mass_properties", {Between(-1, 3), Between(-10, 10), 0, Between(-1, 100)}, i);
                Try("physics_set_density", {Pick(3), Between(-1, 3)}, i);
                // The target -3 tests against all instances rather than a single one.
                Try("physics_test_overlap", {Between(0, 640), Between(0, 480), Between(0, 360), -3}, i);
            }
            break;
        case 12: {
            // Half of the entries are 60; the 0 tries a speed that cannot be divided by.
            const int speeds[] = {30, 60, 120, 240, 60, 60, 60, 0};
            Try("physics_world_update_speed", {speeds[Pick(8)]});
            if (!joints.empty()) {
                int j = joints[size_t(Pick(int(joints.size())))];
                // The field number is drawn without regard to the joint's type, so fields that
                // belong to other types are asked for and set as well.
                Try("physics_joint_get_value", {j, Pick(26)});
                Try("physics_joint_set_value", {j, Pick(26), Between(-100, 100)});
                Try("physics_joint_enable_motor", {j, Pick(2)});
            }
            break;
        }
        case 13:
            if (i) Try("physics_remove_fixture", {Target(i), Pick(3)});
            break;
        case 14:
        case 15: Join(); break;
        // Picks 16 to 18 run 5 to 14 frames, long enough for bodies to fall, meet and raise
        // events.
        default: Runner_StepFrames(5 + Pick(10));
        }
    }
    Runner_StepFrames(5);
    // Has to be an ASSERT: the loop below goes through this pointer.
    ASSERT_NE(World(), nullptr);
    RecordProperty("collision_events", static_cast<int>(events));
    for (b2Body* body = World()->World()->GetBodyList(); body; body = body->GetNext()) {
        EXPECT_TRUE(std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y));
        // Each body carries its instance in its user data, and that instance must point back to
        // the same body. A body left behind by a destroyed or changed instance would break this
        // link.
        CObjectInstance* owner = reinterpret_cast<CObjectInstance*>(body->GetUserData().pointer);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(owner->physicsObject->body, body);
    }
    // Every id left names a joint of a world that still exists.
    for (int id : joints)
        if (CPhysicsJoint* j = PhysicsJoint_Find(id)) {
            // Ids that no longer find a joint are passed over. One that does must belong to the
            // current world, so a joint that outlived its room's world would show up here.
            EXPECT_EQ(j->world, World()) << id;
        }
}

// The end is left out: seeds 1 to 30.
INSTANTIATE_TEST_SUITE_P(Seeds, PhysicsRandom, ::testing::Range(1u, 31u));

}  // namespace
