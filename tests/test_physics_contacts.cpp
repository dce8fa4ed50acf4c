// Contacts of the physics step turned into collision events, the contact
// point and normal variables, and joints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Physics/PhysicsJoint_Class.h"
#include "tests/CaptureConsole.h"
#include "tests/PhysicsGame.h"

using namespace physics_game;
using ::testing::HasSubstr;

namespace {

// Runs real frames of a small physics game and checks what scripts can see of contacts and joints.
// The contact tests put a lambda in CollisionHook, step the runner, and look at what each
// collision event could read. Those values hold only while the event runs, so they are copied out
// there and checked afterwards. The joint tests create joints through the builtins by instance id
// and then look at them from two sides: the script's field numbers, and the library joint behind
// the id that PhysicsJoint_Find returns. Both fixtures need a room opened before instances are
// added and fixtures bound.
class PhysicsContacts : public PhysicsGame {
protected:
    // A static floor of obj_a (100 x 20 pixels at (100, 100)) and a 20 x 20
    // box of obj_b resting on it.
    void Floor(int updateSpeed, int roomSpeed = 60) {
        Open(Room{roomSpeed});
        // The physics steps in one frame are the update speed divided by the room speed: 120 / 60
        // gives 2, 90 / 30 gives 3 and 600 / 60 gives 10. The tests choose their arguments for
        // that quotient.
        Call("physics_world_update_speed", {updateSpeed});
        floor = Add(100, 100, OBJ_A);
        // Density 0 makes the floor static. Its top edge is at y = 100 - 10 = 90, which is also
        // the bottom of the box at 80 + 10, so the two touch from the first step.
        Call("physics_fixture_bind", {Box(50, 10, 0), -1}, floor);
        box = Add(100, 80, OBJ_B);
        Call("physics_fixture_bind", {Box(10, 10, 1), -1}, box);
    }
    // The defaults are the opposite of what the tests expect where that matters: points starts at
    // -1 and has4 at true, so a read that never happened cannot pass for a good one.
    struct Seen {
        double points = -1;
        double x0 = 0, y0 = 0, x2 = 0, y2 = 0, nx = 0, ny = 0;
        bool has2 = false, has4 = true, hasNormal3 = false;
    };
    // What the floor's event reads, once per event.
    std::vector<Seen> Watch(int frames) {
        std::vector<Seen> seen;
        CollisionHook() = [&](CObjectInstance* self, CObjectInstance* other) {
            // The same contact also raises an event with the box as self. Only the floor's side is
            // recorded, so the size of the result is the number of floor events.
            if (self != floor || other != box) return;
            Seen s;
            s.points = Var(self, "phy_collision_points");
            Get(self, "phy_collision_x", &s.x0, 0);
            Get(self, "phy_collision_y", &s.y0, 0);
            // Points are numbered through all manifolds of the record. With two points in each,
            // indices 0 and 1 belong to the first manifold and 2 and 3 to the second, while 4 lies
            // past the end of a record of two.
            s.has2 = Get(self, "phy_collision_x", &s.x2, 2) && Get(self, "phy_collision_y", &s.y2, 2);
            double unused;
            s.has4 = Get(self, "phy_collision_x", &unused, 4);
            Get(self, "phy_col_normal_x", &s.nx, 0);
            Get(self, "phy_col_normal_y", &s.ny, 0);
            // Read through the box instead of the floor, to show that the record serves both
            // instances during the event.
            s.hasNormal3 = Get(other, "phy_col_normal_y", &unused, 3);
            seen.push_back(s);
        };
        Runner_StepFrames(frames);
        // The hook refers to locals of this call, so it has to be cleared before they go out of
        // scope.
        CollisionHook() = nullptr;
        return seen;
    }
    CObjectInstance* floor = nullptr;
    CObjectInstance* box = nullptr;
};

TEST_F(PhysicsContacts, TwoStepsOfAFrameMergeIntoOneRecordOfTwoManifolds) {
    Floor(120);
    std::vector<Seen> seen = Watch(1);
    ASSERT_EQ(seen.size(), 1u);
    const Seen& s = seen[0];
    // Two steps, each reporting a box lying flat on the floor with two points: 2 x 2 = 4.
    EXPECT_EQ(s.points, 4);
    EXPECT_TRUE(s.has2);
    EXPECT_FALSE(s.has4);
    EXPECT_TRUE(s.hasNormal3) << "the other instance of the contact reads it too";
    EXPECT_NEAR(s.y0, 90, 0.2);
    EXPECT_NEAR(s.y2, 90, 0.2);
    EXPECT_NEAR(s.x0, s.x2, 0.01) << "index 2 is the second manifold's first point";
    // The box spans x from 90 to 110, so a contact point must lie in that range, give or take 0.1.
    // Which corner comes first is left open.
    EXPECT_GE(s.x0, 89.9);
    EXPECT_LE(s.x0, 110.1);
    // The sign of the normal depends on which fixture the contact lists first, so only its being
    // vertical is checked.
    EXPECT_NEAR(std::fabs(s.ny), 1, 1e-5);
    EXPECT_NEAR(s.nx, 0, 1e-5);
    double v;
    // Once the frame is over no record is current: the count reads 0, an indexed read fails, and
    // no contact waits for a later frame.
    EXPECT_EQ(Var(floor, "phy_collision_points"), 0) << "outside the event";
    EXPECT_FALSE(Get(floor, "phy_collision_x", &v, 0));
    EXPECT_EQ(World()->PendingContacts(), 0);
}

TEST_F(PhysicsContacts, ThreeStepsAFrameGiveOneEventOfThreeManifolds) {
    Floor(90, 30);
    std::vector<Seen> seen = Watch(3);
    // One event in each frame, however many steps the frame holds. Three steps with two points
    // each make the 6 points checked below.
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) EXPECT_EQ(s.points, 6);
}

TEST_F(PhysicsContacts, ANinthReportOfAPairIsDroppedWithAWarning) {
    // Ten steps in the frame report the pair ten times. Eight manifolds are kept, which gives the
    // 16 points, and the event still runs.
    Floor(600);
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &trace;
    std::vector<Seen> seen = Watch(1);
    // Put back before the first ASSERT, which can leave the test early and would otherwise let the
    // global point at a dead local.
    g_TraceConsole = saved;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].points, 16);
    EXPECT_THAT(trace.text, HasSubstr("WARNING: Too many manifolds in collision\n"));
}

TEST_F(PhysicsContacts, ASensorGivesOneEventWhenTheOverlapBegins) {
    Open(Room{60, true, 0});
    CObjectInstance* sensor = Add(100, 100, OBJ_A);
    int f = Box(20, 20, 0);
    Call("physics_fixture_set_sensor", {f, 1});
    Call("physics_fixture_bind", {f, -1}, sensor);
    // The sensor covers x from 80 to 120 and the body from 100 to 110, so they overlap as soon as
    // the world steps.
    CObjectInstance* body = Add(105, 100, OBJ_B);
    Call("physics_fixture_bind", {Box(5, 5, 1), -1}, body);
    int events = 0;
    double points = -1;
    CollisionHook() = [&](CObjectInstance* self, CObjectInstance* other) {
        if (self != sensor || other != body) return;
        ++events;
        points = Var(self, "phy_collision_points");
    };
    // The overlap lasts through all 20 frames, since nothing moves the body. More than one event
    // would mean that a continuing overlap is reported again.
    Runner_StepFrames(20);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(points, 0) << "a sensor's contact has no points";
    EXPECT_NEAR(body->x, 105, 1e-4) << "a sensor does not push";
}

TEST_F(PhysicsContacts, DestroyingAnInstanceInTheFirstEventStillRunsTheSecond) {
    Open(Room{60, true, 0});
    CObjectInstance* one = Add(100, 100, OBJ_SELF);
    // Boxes 20 pixels high placed 15 apart overlap by 5, so the first step already gives a
    // contact.
    CObjectInstance* two = Add(100, 115, OBJ_SELF);
    Call("physics_fixture_bind", {Box(10, 10, 1), -1}, one);
    Call("physics_fixture_bind", {Box(10, 10, 1), -1}, two);
    std::vector<CObjectInstance*> selves;
    CollisionHook() = [&](CObjectInstance* self, CObjectInstance*) {
        selves.push_back(self);
        // Only the first event destroys its self. Both events come from one record, and the other
        // instance must still get its own.
        if (selves.size() == 1) Call("instance_destroy", {}, self);
    };
    Runner_StepFrames(1);
    ASSERT_EQ(selves.size(), 2u);
    EXPECT_NE(selves[0], selves[1]);
}

// An event that takes its own body away (a change of object) leaves later
// records of its fixtures without them: they are skipped, and the second event
// of the record being dispatched reads no points.
TEST_F(PhysicsContacts, ABodyGoneDuringDispatchIsForgottenByEveryRecord) {
    Open(Room{60, true, 0});
    CObjectInstance* middle = Add(100, 100, OBJ_SELF);
    // At 18 pixels apart, boxes 20 wide overlap by 2 on each side of the middle. Left ends at 92
    // and right starts at 108, so these two never touch and there are exactly two pairs, both with
    // the middle in them.
    CObjectInstance* left = Add(82, 100, OBJ_SELF);
    CObjectInstance* right = Add(118, 100, OBJ_SELF);
    for (CObjectInstance* i : {middle, left, right}) Call("physics_fixture_bind", {Box(10, 10, 1), -1}, i);
    std::vector<double> points;
    CollisionHook() = [&](CObjectInstance* self, CObjectInstance*) {
        points.push_back(Var(self, "phy_collision_points"));
        // The check of physicsObject lets the change happen once only, as the middle has no body
        // after it.
        if (self == middle && middle->physicsObject) middle->ChangeObject(OBJ_C);
    };
    Runner_StepFrames(1);
    EXPECT_EQ(middle->physicsObject, nullptr);
    ASSERT_EQ(points.size(), 2u) << "the second record of the middle's fixture was skipped";
    EXPECT_GT(points[0] + points[1], 0);
    // A positive sum with a zero product means exactly one of the two reads found points. So the
    // middle's event has to come first in its record: it reads the points, drops the body, and its
    // partner then reads 0.
    EXPECT_EQ(points[0] * points[1], 0) << "the event after the change reads nothing";
    // Further frames show that the world still steps after a body was removed in the middle of
    // dispatch.
    Runner_StepFrames(2);
}

// ---------------------------------------------------------------------------
// Joints

class PhysicsJoints : public PhysicsGame {
protected:
    void SetUp() override {
        // The room is followed by three boxes on one line, 100 pixels or 10 metres apart. All are
        // of OBJ_C and have density 1, so they can move, and a is the first instance of that
        // object.
        Open(Room{60, true, 0});
        a = Add(100, 100, OBJ_C);
        b = Add(200, 100, OBJ_C);
        c = Add(300, 100, OBJ_C);
        for (CObjectInstance* i : {a, b, c}) Call("physics_fixture_bind", {Box(5, 5, 1), -1}, i);
    }
    double Value(int joint, int field) { return Call("physics_joint_get_value", {joint, field}); }
    CObjectInstance *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(PhysicsJoints, RevoluteLimitsAreRadiansAndReadBackInDegrees) {
    // After the two instances and the anchor in pixels come the lower limit, the upper limit and
    // the switch for limits. The motor's values follow, with its switch next to last.
    int j = int(Call("physics_joint_revolute_create", {a->id, b->id, 150, 100, 0, 90, 1, 0, 0, 0, 0}));
    ASSERT_GT(j, 0);
    auto* joint = static_cast<b2RevoluteJoint*>(PhysicsJoint_Find(j)->joint);
    EXPECT_EQ(joint->GetLowerLimit(), 0.0f);
    // This is 90 degrees in radians as a float. Field 20 turns it back to degrees, hence the
    // tolerance in the next check.
    EXPECT_EQ(joint->GetUpperLimit(), 1.5707964f);
    EXPECT_NEAR(Value(j, 20), 90, 1e-4);
    EXPECT_EQ(Value(j, 21), 1);
    EXPECT_FALSE(joint->IsMotorEnabled());
    // Changing one limit keeps the other; a lower above the upper is refused.
    Call("physics_joint_set_value", {j, 19, 10});
    EXPECT_NEAR(Value(j, 19), 10, 1e-4);
    EXPECT_NE(ErrorOf("physics_joint_set_value", {j, 19, 120}), "");
    // The refused call must leave the old lower limit of 10 in place.
    EXPECT_NEAR(Value(j, 19), 10, 1e-4);
    EXPECT_NE(ErrorOf("physics_joint_revolute_create", {a->id, b->id, 150, 100, 90, 0, 1, 0, 0, 0, 0}), "");
    // A motor switch of 0.5 rounds to 0.
    int m = int(Call("physics_joint_revolute_create", {b->id, c->id, 250, 100, 0, 0, 0, 10, 1, 0.5, 0}));
    EXPECT_FALSE(static_cast<b2RevoluteJoint*>(PhysicsJoint_Find(m)->joint)->IsMotorEnabled());
    Call("physics_joint_enable_motor", {m, 1});
    EXPECT_TRUE(static_cast<b2RevoluteJoint*>(PhysicsJoint_Find(m)->joint)->IsMotorEnabled());
}

TEST_F(PhysicsJoints, WeldReferenceAndAnchorsInMetres) {
    int w = int(Call("physics_joint_weld_create", {a->id, b->id, 150, 100, 90, 2, 0.5, 0}));
    // The weld's 90 degrees reach the library negated and in radians, and field 8 returns them
    // that way, unlike the limits of a revolute joint, which read back in degrees.
    EXPECT_EQ(static_cast<float>(Value(w, 8)), -1.5707964f);
    EXPECT_EQ(Value(w, 18), 2);
    EXPECT_EQ(Value(w, 17), 0.5);
    int d = int(Call("physics_joint_distance_create", {a->id, b->id, 100, 100, 200, 100, 0}));
    // Anchors are given in pixels and read in metres at 0.1 metre a pixel: x = 100 gives 10 and x
    // = 200 gives 20. The length between them, field 15, is 10.
    EXPECT_FLOAT_EQ(static_cast<float>(Value(d, 0)), 10);
    EXPECT_FLOAT_EQ(static_cast<float>(Value(d, 2)), 20);
    EXPECT_FLOAT_EQ(static_cast<float>(Value(d, 15)), 10);
    Call("physics_joint_set_value", {d, 18, 4});
    Call("physics_joint_set_value", {d, 17, 0.7});
    // Field 18 must survive the later change of field 17. The library's joint keeps a stiffness,
    // so both values have to agree with what was set and also produce a stiffness above zero.
    EXPECT_EQ(Value(d, 18), 4);
    EXPECT_FLOAT_EQ(static_cast<float>(Value(d, 17)), 0.7f);
    EXPECT_GT(static_cast<b2DistanceJoint*>(PhysicsJoint_Find(d)->joint)->GetStiffness(), 0);
    // The rope: a distance joint held between 0 and its length.
    int r = int(Call("physics_joint_rope_create", {b->id, c->id, 200, 100, 300, 100, 150, 0}));
    EXPECT_FLOAT_EQ(static_cast<float>(Value(r, 22)), 15);
    EXPECT_EQ(Value(r, 15), 0);
    EXPECT_EQ(PhysicsJoint_Find(r)->joint->GetType(), e_distanceJoint);
}

TEST_F(PhysicsJoints, EveryKindIsMadeAndTheWorldSteps) {
    const std::vector<std::pair<const char*, std::vector<BuiltinArg>>> makers = {
        {"physics_joint_prismatic_create", {a->id, b->id, 150, 100, 1, 0, -10, 10, 1, 5, 1, 1, 0}},
        {"physics_joint_pulley_create", {a->id, b->id, 100, 0, 200, 0, 0, 0, 0, 0, 1, 0}},
        {"physics_joint_wheel_create", {b->id, c->id, 250, 100, 0, 1, 1, 5, 2, 4, 0.7, 0}},
        {"physics_joint_friction_create", {a->id, c->id, 200, 100, 3, 4, 0}},
    };
    for (const auto& m : makers) EXPECT_GT(Call(m.first, m.second), 0) << m.first;
    Runner_StepFrames(10);
    // A badly built joint tends to show up as NaN or infinite positions after a few steps, so
    // finite coordinates are the check here.
    EXPECT_TRUE(std::isfinite(a->x) && std::isfinite(b->y) && std::isfinite(c->x));
    // Bad input is refused before the library.
    EXPECT_NE(ErrorOf("physics_joint_prismatic_create", {a->id, b->id, 150, 100, 0, 0, -10, 10, 1, 5, 1, 1, 0}), "");
    // The same pulley as above with a ratio of 0 in place of 1. The prismatic call before it has
    // an axis of (0, 0), which gives no direction to slide along.
    EXPECT_NE(ErrorOf("physics_joint_pulley_create", {a->id, b->id, 100, 0, 200, 0, 0, 0, 0, 0, 0, 0}), "");
    EXPECT_NE(ErrorOf("physics_joint_distance_create", {a->id, a->id, 100, 100, 200, 100, 0}), "");
    EXPECT_NE(ErrorOf("physics_joint_distance_create", {a->id, b->id, NAN, 100, 200, 100, 0}), "");
    EXPECT_THAT(ErrorOf("physics_joint_distance_create", {a->id, 123456, 100, 100, 200, 100, 0}),
                HasSubstr("Unable to find instance: 123456"));
    // No fixture is bound to this instance, so it exists but has no body. That must give a
    // different error from an unknown id.
    CObjectInstance* plain = Add(0, 0, OBJ_C);
    EXPECT_THAT(ErrorOf("physics_joint_rope_create", {a->id, plain->id, 0, 0, 0, 0, 10, 0}),
                HasSubstr("physics_rope_distance_create: An instance does not have an associated physics representation"));
    // -1 is self.
    EXPECT_GT(Call("physics_joint_distance_create", {-1, c->id, 100, 100, 300, 100, 0}, a), 0);
}

TEST_F(PhysicsJoints, GearsCoupleOnlyRevoluteAndPrismaticJoints) {
    // Both revolute joints have c as their first body, with a and b as the second. The library's
    // gear takes the second body of each joint as the one it turns, which is why the gear is
    // created with a and b.
    int r1 = int(Call("physics_joint_revolute_create", {c->id, a->id, 100, 100, 0, 0, 0, 0, 0, 0, 0}));
    int r2 = int(Call("physics_joint_revolute_create", {c->id, b->id, 200, 100, 0, 0, 0, 0, 0, 0, 0}));
    int d = int(Call("physics_joint_distance_create", {c->id, b->id, 300, 100, 200, 100, 0}));
    std::string error;
    EXPECT_EQ(Call("physics_joint_gear_create", {a->id, b->id, r1, d, 1}, nullptr, &error), -1);
    // Joint ids run in sequence here, so a gear made in spite of the error would have been found
    // at d + 1.
    EXPECT_EQ(PhysicsJoint_Find(d + 1), nullptr);
    int g = int(Call("physics_joint_gear_create", {a->id, b->id, r1, r2, 2}));
    ASSERT_GT(g, 0);
    EXPECT_THAT(ErrorOf("physics_joint_gear_create", {a->id, b->id, r1, 99999, 2}), HasSubstr("A joint does not exist"));
    Runner_StepFrames(3);
    // Deleting a geared joint takes the gear first.
    Call("physics_joint_delete", {r1});
    // A library gear keeps pointers to the two joints it couples, so it may not outlive either.
    // The other joint, r2, is independent and stays.
    EXPECT_EQ(PhysicsJoint_Find(g), nullptr);
    EXPECT_NE(PhysicsJoint_Find(r2), nullptr);
    Runner_StepFrames(3);
    // So does destroying a body under a geared joint.
    int r3 = int(Call("physics_joint_revolute_create", {c->id, a->id, 100, 100, 0, 0, 0, 0, 0, 0, 0}));
    int g2 = int(Call("physics_joint_gear_create", {a->id, b->id, r3, r2, 1}));
    ASSERT_GT(g2, 0);
    // c is the first body of r2 and r3, so both go with it and g2 goes with them. It also held the
    // distance joint d, which is why the joint count below falls to 0.
    Call("instance_destroy", {}, c);
    Runner_StepFrames(3);
    for (int id : {r2, r3, g2}) EXPECT_EQ(PhysicsJoint_Find(id), nullptr) << id;
    EXPECT_EQ(World()->World()->GetJointCount(), 0);
}

TEST_F(PhysicsJoints, AnInstancesDestructionDeletesItsJoints) {
    int d = int(Call("physics_joint_distance_create", {a->id, b->id, 100, 100, 200, 100, 0}));
    Call("instance_destroy", {}, a);
    Runner_StepFrames(1);
    EXPECT_THAT(ErrorOf("physics_joint_get_value", {d, 0}), HasSubstr("A joint does not exist"));
    // Unlike reading a value, deleting an id that is already gone raises no error.
    Call("physics_joint_delete", {d});  // silently
}

// An instance destroyed earlier in the step keeps its body until the step's
// end, but is no longer there to be joined: by id, as self, or as its
// object's first instance (the next one is taken).
TEST_F(PhysicsJoints, AnInstanceDestroyedThisStepIsNotJoined) {
    int r1 = int(Call("physics_joint_revolute_create", {b->id, c->id, 250, 100, 0, 0, 0, 0, 0, 0, 0}));
    int r2 = int(Call("physics_joint_revolute_create", {b->id, c->id, 250, 100, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_GT(r2, 0);
    Call("instance_destroy", {}, a);
    ASSERT_NE(a->physicsObject, nullptr) << "the body stays until the step ends";
    // Instances named by id are reported by that id. The case that uses self expects -1 instead,
    // the number the script passed.
    const std::string gone = "Unable to find instance: " + std::to_string(a->id);
    const struct {
        const char* name;
        std::vector<BuiltinArg> args;
        CObjectInstance* self;
        std::string error;
    } refused[] = {
        {"physics_joint_distance_create", {a->id, b->id, 100, 100, 200, 100, 0}, nullptr, gone},
        {"physics_joint_weld_create", {b->id, a->id, 150, 100, 0, 0, 0, 0}, nullptr, gone},
        {"physics_joint_distance_create", {-1, b->id, 100, 100, 200, 100, 0}, a, "Unable to find instance: -1"},
        {"physics_joint_gear_create", {a->id, b->id, r1, r2, 1}, nullptr, gone},
    };
    // In this loop c is a row of the table and hides the fixture's instance c, which is visible
    // again after it.
    for (const auto& c : refused) {
        std::string error;
        EXPECT_EQ(Call(c.name, c.args, c.self, &error), -1) << c.name;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
    }
    const int joints = World()->World()->GetJointCount();
    // Only r1 and r2 exist, so none of the refused calls left a joint behind.
    EXPECT_EQ(joints, 2);
    int first = int(Call("physics_joint_distance_create", {OBJ_C, c->id, 200, 100, 300, 100, 0}));
    ASSERT_GT(first, 0);
    // a is still the oldest instance of OBJ_C but is marked as destroyed, so the search moves on
    // to b.
    EXPECT_EQ(PhysicsJoint_Find(first)->joint->GetBodyA(), b->physicsObject->body);
    Runner_StepFrames(1);
    EXPECT_EQ(World()->World()->GetJointCount(), 3);
}

// The reaction of a joint holding a 1 kg body against gravity of 10 is a force
// of 10 newtons: the library is given the update speed as the inverse step.
TEST_F(PhysicsJoints, ReactionForcesAreForcesPerSecond) {
    Call("physics_world_gravity", {0, 10});
    CObjectInstance* hook = Add(400, 50, OBJ_C);
    Call("physics_fixture_bind", {Box(5, 5, 0), -1}, hook);
    // The weight hangs straight below the pivot at (400, 50), so it does not swing and the
    // sideways force stays near 0. It measures 10 x 10 pixels, or 1 x 1 metre, and at density 1
    // weighs 1 kg.
    CObjectInstance* weight = Add(400, 100, OBJ_C);
    Call("physics_fixture_bind", {Box(5, 5, 1), -1}, weight);
    int j = int(Call("physics_joint_revolute_create", {hook->id, weight->id, 400, 50, 0, 0, 0, 0, 0, 0, 0}));
    Runner_StepFrames(30);
    // The library multiplies the joint's impulse by the inverse step. A wrong factor there would
    // scale this reading away from 10. The sign depends on which body the force is taken for, so
    // it is dropped.
    EXPECT_NEAR(std::fabs(Value(j, 5)), 10, 0.5);
    EXPECT_NEAR(Value(j, 4), 0, 0.5);
}

TEST_F(PhysicsJoints, AWorldGoingWithItsRoomTakesItsJointIds) {
    int d = int(Call("physics_joint_distance_create", {a->id, b->id, 100, 100, 200, 100, 0}));
    // The restart takes effect when the next frame runs, which is why one is stepped before the
    // lookup.
    Call("room_restart", {});
    Runner_StepFrames(1);
    EXPECT_EQ(PhysicsJoint_Find(d), nullptr);
}

}  // namespace
