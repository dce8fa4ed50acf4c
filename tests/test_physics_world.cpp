// The physics world in the game's frame: stepping, instance sync, paths,
// fixtures and their shapes, bodies and their collision categories.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>

#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "tests/CaptureConsole.h"
#include "tests/PhysicsGame.h"

using namespace physics_game;
using ::testing::HasSubstr;

namespace {

// One frame of free fall from rest at update speed u in a room of speed 60
// (gravity 10 m/s^2, 0.1 m a pixel, no damping): the pixels fallen.
TEST_F(PhysicsGame, FreeFallFollowsTheUpdateSpeedsSteps) {
    // Room speed and update speed are both in steps per second, and fallen is in pixels. Velocity
    // is updated before position, so one step of dt seconds from rest falls 10 * dt * dt metres,
    // which is ten times as many pixels.
    struct Case {
        int roomSpeed, updateSpeed;
        double fallen;
    };
    // At 60/60 one step of 1/60 s falls 10/3600 m, or 0.0277778 pixels. At 60/90 the value matches
    // a step of 1/90 s plus one of 1/180 s: 1.75 * 10/8100 m, or 0.0216049 pixels. At 60/30 the
    // step is cut to the frame's 1/60 s, since a full 1/30 s would fall four times as far.
    const Case cases[] = {{60, 60, 0.0277778}, {60, 90, 0.0216049}, {30, 30, 0.0277778 * 4}, {60, 30, 0.0277778}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.roomSpeed) + " " + std::to_string(c.updateSpeed));
        Open(Room{c.roomSpeed});
        Call("physics_world_update_speed", {c.updateSpeed});
        // At y 0 the single-precision instance position keeps the small fall.
        CObjectInstance* box = Add(100, 0, OBJ_C);
        // The target -1 stands for the calling instance, passed as the last argument, and the
        // result 0 is the index of the new fixture on its body. Density 0.5 makes the body
        // dynamic, so gravity acts on it.
        EXPECT_EQ(Call("physics_fixture_bind", {Box(4, 4, 0.5f), -1}, box), 0);
        ASSERT_NE(box->physicsObject, nullptr);
        EXPECT_EQ(Var(box, "phy_dynamic"), 1);
        Runner_StepFrames(1);
        EXPECT_NEAR(box->y, c.fallen, 1e-6);
        EXPECT_EQ(Var(box, "phy_position_yprevious"), 0);
        // Ends the world of this case so that the next Open starts afresh. Googletest runs
        // TearDown once more after the test body, so it has to cope with a second call.
        TearDown();
    }
}

// Two effects are told apart here: y staying at 100 shows that gravity was not integrated, and x
// going to 250 shows that the body's position was still copied to the instance.
TEST_F(PhysicsGame, UpdateSpeedZeroTakesNoStepButStillSyncsTheInstances) {
    Open();
    Call("physics_world_update_speed", {0});
    CObjectInstance* box = Add(100, 100, OBJ_C);
    Call("physics_fixture_bind", {Box(4, 4, 0.5f), -1}, box);
    Set(box, "phy_position_x", 250);
    // Writes the instance directly and leaves the body at 250, so the two disagree until a frame
    // copies the body's position over this value.
    box->x = 0;
    Runner_StepFrames(3);
    EXPECT_FLOAT_EQ(box->x, 250);
    EXPECT_FLOAT_EQ(box->y, 100);
}

// The fixture has to be kinematic for this case: a pause stops the solver, while the path still
// drives the body's position frame by frame.
TEST_F(PhysicsGame, PausedWorldStillMovesAKinematicBodyAlongItsPath) {
    Open();
    CObjectInstance* mover = Add(0, 0, OBJ_C);
    int f = int(Call("physics_fixture_create", {}));
    Call("physics_fixture_set_circle_shape", {f, 4});
    Call("physics_fixture_set_kinematic", {f});
    Call("physics_fixture_bind", {f, -1}, mover);
    EXPECT_EQ(Var(mover, "phy_kinematic"), 1);
    Call("physics_pause_enable", {1});
    int ends = 0;
    // The lambda holds ends and mover by reference, so the hook may run only while this test body
    // is live.
    PathEndHook() = [&](CObjectInstance* self) { ends += self == mover; };
    mover->StartPath(0, 4, 1, 0, false, 0);
    Runner_StepFrames(2);
    // Two frames at path speed 4 give 8 pixels. Six frames would give 24, but the path ends at 20,
    // so the body stops there and the end event is counted once.
    EXPECT_NEAR(Var(mover, "phy_position_x"), 8, 1e-4);
    Runner_StepFrames(4);
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(Var(mover, "phy_position_x"), 20, 1e-4);
}

// The instance sits at the body's position plus the offset turned by the body's rotation. Binding
// works backwards from that: an instance at 100 with offset 10 puts the body at 90.
TEST_F(PhysicsGame, AnOffsetTurnsWithTheBody) {
    Open(Room{60, true, 0});
    CObjectInstance* i = Add(100, 100, OBJ_C);
    EXPECT_EQ(Call("physics_fixture_bind_ext", {Box(4, 4, 0), -1, 10, 0}, i), 0);
    EXPECT_NEAR(Var(i, "phy_position_x"), 90, 1e-4);
    Set(i, "phy_rotation", 90);
    Runner_StepFrames(1);
    const b2Vec2 p = i->physicsObject->body->GetPosition();
    // The body is held in metres, so dividing by the 0.1 scale gives pixels. With y pointing down,
    // a rotation of 90 turns the offset (10, 0) into (0, 10), hence nothing is added to x and 10
    // is added to y.
    EXPECT_NEAR(i->x, p.x / 0.1f + 0, 1e-3);
    EXPECT_NEAR(i->y, p.y / 0.1f + 10, 1e-3);
    // image_angle counts the other way round from phy_rotation, so the sign flips in the sync.
    EXPECT_FLOAT_EQ(i->image_angle, -90);
}

// The room opens without a world, so the first three calls must fail with an error before they
// touch one. The rest of the test makes a world by hand and checks that a refused value leaves the
// earlier setting in place.
TEST_F(PhysicsGame, WorldBuiltinsNeedARoomWithAWorld) {
    Open(Room{60, false});
    EXPECT_THAT(ErrorOf("physics_world_gravity", {0, 5}),
                HasSubstr("The current room does not have a physics world representation"));
    EXPECT_THAT(ErrorOf("physics_pause_enable", {1}),
                HasSubstr("physics_pause_enable() The current room does not have a physics world representation"));
    EXPECT_THAT(ErrorOf("physics_fixture_bind", {int(Call("physics_fixture_create", {})), -3}),
                HasSubstr("Cannot bind a fixture if no physics world exists for the current room"));
    Call("physics_world_create", {0.5});
    ASSERT_NE(World(), nullptr);
    EXPECT_FLOAT_EQ(World()->Scale(), 0.5f);
    EXPECT_EQ(World()->updateSpeed, 60);
    // NaN fails every ordered comparison and infinity passes a plain "greater than zero" test, so
    // both need their own place in this list beside zero and a negative scale.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)})
        EXPECT_THAT(ErrorOf("physics_world_create", {bad}), HasSubstr("the scale must be a positive number"));
    EXPECT_FLOAT_EQ(World()->Scale(), 0.5f);
    EXPECT_THAT(ErrorOf("physics_world_update_speed", {1e9}), HasSubstr("at most 10000"));
    EXPECT_EQ(World()->updateSpeed, 60);
    EXPECT_THAT(ErrorOf("physics_world_gravity", {NAN, 1}), HasSubstr("finite"));
}

// A second physics_world_create on a room that has a world changes the scale of that same world
// object. Replacing the object would leave i->physicsObject tied to a body that is gone.
TEST_F(PhysicsGame, AWorldMadeAgainKeepsItsBodiesAndGravity) {
    Open();
    CObjectInstance* i = Add(100, 100, OBJ_C);
    Call("physics_fixture_bind", {Box(4, 4, 1), -1}, i);
    // Gravity is set to an unusual upward value first, so that a reset to a default would show in
    // the check below.
    Call("physics_world_gravity", {0, -3});
    CPhysicsWorld* before = World();
    Call("physics_world_create", {0.2});
    EXPECT_EQ(World(), before);
    EXPECT_NE(i->physicsObject, nullptr);
    EXPECT_FLOAT_EQ(World()->World()->GetGravity().y, -3);
    EXPECT_FLOAT_EQ(World()->Scale(), 0.2f);
}

// ---------------------------------------------------------------------------
// Fixtures

TEST_F(PhysicsGame, FixtureIdsCountFromOneAndAreNeverReused) {
    Open();
    const int first = int(Call("physics_fixture_create", {}));
    const int second = int(Call("physics_fixture_create", {}));
    EXPECT_EQ(second, first + 1);
    Call("physics_fixture_delete", {second});
    Call("physics_fixture_delete", {second});  // silently
    // Deleting the highest id does not hand it out again. A script that kept the old id therefore
    // gets the error below and cannot reach a newer fixture by mistake.
    EXPECT_EQ(Call("physics_fixture_create", {}), second + 1);
    EXPECT_THAT(ErrorOf("physics_fixture_set_density", {second, 1}), HasSubstr("The physics fixture does not exist"));
}

// The check runs as points are added and can first fail at the third. A failure is reported twice,
// as a console message and as the built-in's error, and both are compared.
TEST_F(PhysicsGame, PolygonPointsMustRunClockwiseOnScreenAndStayConvex) {
    Open();
    CaptureConsole messages;
    tagIConsole* saved = g_MessageConsole;
    // The global points at a local object until the last line of the test restores it. Keep to
    // EXPECT in between: a failing ASSERT returns at once and would leave the pointer dangling.
    g_MessageConsole = &messages;
    struct Case {
        std::vector<std::pair<float, float>> points;
        bool passes;
    };
    // With y down, the cross product of the first two edges must be positive. The first case gives
    // 10 * 10 - 0 * 0 = 100, the second 10 * -10 - 10 * 0 = -100, and the collinear one gives 0,
    // which is refused too.
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {10, 10}}, true},
        {{{0, 0}, {10, 10}, {10, 0}}, false},
        {{{0, 0}, {5, 0}, {10, 0}}, false},  // collinear
    };
    for (const Case& c : cases) {
        int f = int(Call("physics_fixture_create", {}));
        Call("physics_fixture_set_polygon_shape", {f});
        std::string error;
        // The same error string is passed for each point, so a failure at the third point is what
        // remains to be checked after the loop.
        for (auto p : c.points) Call("physics_fixture_add_point", {f, p.first, p.second}, nullptr, &error);
        const std::string said = messages.Take();
        if (c.passes) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_THAT(said, HasSubstr("ERROR: The polygon shape for fixture " + std::to_string(f) +
                                    " is concave or ordered anti-clockwise"));
        EXPECT_THAT(error, HasSubstr("The fixture must be a polygon shape"));
        EXPECT_EQ(PhysicsFixture_Find(f)->pointCount, 3) << "the failed point stays";
    }
    // A ninth point gives only the built-in's error.
    int f = int(Call("physics_fixture_create", {}));
    // Eight points at 45 degree steps on a circle of radius 50 are convex, and a growing angle
    // runs clockwise when y points down. They fill the polygon to its limit without a message.
    Call("physics_fixture_set_polygon_shape", {f});
    for (int i = 0; i < 8; ++i) {
        double a = i * 2 * 3.14159265 / 8;
        Call("physics_fixture_add_point", {f, 50 * std::cos(a), 50 * std::sin(a)});
    }
    EXPECT_EQ(messages.Take(), "");
    EXPECT_THAT(ErrorOf("physics_fixture_add_point", {f, 0, 0}),
                HasSubstr("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points"));
    // The ninth point is turned away before it is stored and before the shape test runs, so no
    // concave message appears and the count stays at 8.
    EXPECT_EQ(messages.Take().find("concave"), std::string::npos);
    EXPECT_EQ(PhysicsFixture_Find(f)->pointCount, 8);
    // A new polygon starts again from no points.
    Call("physics_fixture_set_polygon_shape", {f});
    EXPECT_EQ(PhysicsFixture_Find(f)->pointCount, 0);
    g_MessageConsole = saved;
}

// Unlike a polygon, a chain takes more than eight points, so its point array has to grow while
// points are added.
TEST_F(PhysicsGame, ChainsGrowByHalfAndCirclesScaleToMetres) {
    Open();
    int f = int(Call("physics_fixture_create", {}));
    Call("physics_fixture_set_chain_shape", {f, 0});
    std::vector<int> capacities;
    for (int i = 0; i < 19; ++i) {
        Call("physics_fixture_add_point", {f, i * 10, (i % 2) * 10});
        capacities.push_back(PhysicsFixture_Find(f)->pointCapacity);
    }
    // Index 7 is the state after the eighth point. The array then grows when it is full: the 9th
    // point takes 8 to 12, the 13th takes 12 to 18 and the 19th takes 18 to 27.
    EXPECT_EQ(capacities[7], 8);
    EXPECT_EQ(capacities[8], 12);
    EXPECT_EQ(capacities[12], 18);
    EXPECT_EQ(capacities[18], 27);
    int c = int(Call("physics_fixture_create", {}));
    Call("physics_fixture_set_circle_shape", {c, 16});
    CObjectInstance* i = Add(50, 50, OBJ_C);
    Call("physics_fixture_bind", {c, -1}, i);
    // The fixture keeps pixels until the bind, where 16 pixels times 0.1 metres a pixel become a
    // radius of 1.6.
    EXPECT_FLOAT_EQ(i->physicsObject->body->GetFixtureList()->GetShape()->m_radius, 1.6f);
}

// The wall has density 0 and so is static. The wall is an OBJ_B and the balls are OBJ_A because
// that pair has collision events for each other, without which the category filter would let the
// balls through.
TEST_F(PhysicsGame, AChainCollidesFromBothSidesAndStaysOneFixture) {
    Open(Room{60, true, 0});
    CObjectInstance* wall = Add(0, 0, OBJ_B);
    int f = int(Call("physics_fixture_create", {}));
    Call("physics_fixture_set_chain_shape", {f, 0});
    for (auto p : {std::pair<int, int>{0, 100}, {100, 100}, {200, 100}}) Call("physics_fixture_add_point", {f, p.first, p.second});
    EXPECT_EQ(Call("physics_fixture_bind", {f, -1}, wall), 0);
    int fixtures = 0;
    // Three points make two segments, yet they must share one fixture, because the index returned
    // by a bind stands for the whole chain.
    for (b2Fixture* x = wall->physicsObject->body->GetFixtureList(); x; x = x->GetNext()) ++fixtures;
    EXPECT_EQ(fixtures, 1);
    // One ball above moving down, one below moving up: both stop at the line.
    CObjectInstance* above = Add(50, 80, OBJ_A);
    CObjectInstance* below = Add(150, 120, OBJ_A);
    for (CObjectInstance* ball : {above, below}) {
        int b = int(Call("physics_fixture_create", {}));
        Call("physics_fixture_set_circle_shape", {b, 5});
        Call("physics_fixture_set_density", {b, 1});
        Call("physics_fixture_bind", {b, -1}, ball);
    }
    // The velocity is in pixels a second, so 30 frames at 60 a second would carry a ball 150
    // pixels. Without the wall the balls would end near 230 and -30, well past the line at 100.
    Set(above, "phy_linear_velocity_y", 300);
    Set(below, "phy_linear_velocity_y", -300);
    int events = 0;
    CollisionHook() = [&](CObjectInstance* self, CObjectInstance*) { events += self->object_index == OBJ_A; };
    Runner_StepFrames(30);
    EXPECT_LT(above->y, 100);
    EXPECT_GT(below->y, 100);
    EXPECT_GT(events, 0);
}

// Values are refused at the built-in, before they are stored in a fixture or handed to Box2D. A
// single NaN in a body would spread through the solver to whatever it touches.
TEST_F(PhysicsGame, BadNumbersNeverReachTheLibrary) {
    Open();
    int f = int(Call("physics_fixture_create", {}));
    // Besides values that are not finite, the list has a finite radius that is far too large, a
    // box with no width, an edge whose two ends coincide, and group 40000, which does not fit
    // Box2D's 16-bit group index with its maximum of 32767.
    const std::vector<std::pair<const char*, std::vector<BuiltinArg>>> refused = {
        {"physics_fixture_set_circle_shape", {f, NAN}},
        {"physics_fixture_set_circle_shape", {f, -1}},
        {"physics_fixture_set_circle_shape", {f, 1e30}},
        {"physics_fixture_set_box_shape", {f, INFINITY, 1}},
        {"physics_fixture_set_box_shape", {f, 0, 1}},
        {"physics_fixture_set_edge_shape", {f, 0, 0, 0, 0}},
        {"physics_fixture_set_density", {f, -1}},
        {"physics_fixture_set_density", {f, NAN}},
        {"physics_fixture_set_linear_damping", {f, -0.5}},
        {"physics_fixture_set_friction", {f, INFINITY}},
        {"physics_fixture_set_collision_group", {f, 40000}},
    };
    for (const auto& call : refused) EXPECT_NE(ErrorOf(call.first, call.second), "") << call.first;
    CPhysicsFixture* fixture = PhysicsFixture_Find(f);
    // These fields still have their starting values, which shows that a refused call changes
    // nothing and not merely that it reports an error.
    EXPECT_EQ(fixture->kind, PHYSICS_SHAPE_NONE);
    EXPECT_EQ(fixture->definition.density, 0);
    EXPECT_EQ(fixture->linearDamping, 0);

    Call("physics_fixture_set_box_shape", {f, 4, 4});
    Call("physics_fixture_set_density", {f, 1});
    CObjectInstance* i = Add(100, 100, OBJ_C);
    // The bad value can also come from the instance itself. The bind must then fail without
    // leaving a half-made body behind, and the same fixture must still bind once x is valid again.
    i->x = NAN;
    EXPECT_NE(ErrorOf("physics_fixture_bind", {f, -1}, i), "");
    EXPECT_EQ(i->physicsObject, nullptr);
    i->x = 100;
    Call("physics_fixture_bind", {f, -1}, i);
    ASSERT_NE(i->physicsObject, nullptr);
    const b2Vec2 p = i->physicsObject->body->GetPosition();
    for (const char* name : {"phy_position_x", "phy_speed_x", "phy_rotation", "phy_angular_velocity",
                             "phy_linear_velocity_y"})
        for (double bad : {double(NAN), double(INFINITY), 1e300}) {
            // The last error is cleared for each value, or an error left by the previous one would
            // satisfy the check. Set still returns true, since the variable is known and only its
            // value is refused. 1e300 is finite as a double but does not fit a float.
            Code_Error_Reset();
            EXPECT_TRUE(Set(i, name, bad));
            EXPECT_NE(g_ErrorLast, nullptr) << name << " " << bad;
        }
    EXPECT_EQ(i->physicsObject->body->GetPosition(), p);
    EXPECT_EQ(i->physicsObject->body->GetLinearVelocity(), b2Vec2(0, 0));
    for (const char* name : {"physics_apply_force", "physics_apply_impulse", "physics_apply_local_force"})
        EXPECT_NE(ErrorOf(name, {0, 0, NAN, 1e30}, i), "") << name;
    EXPECT_NE(ErrorOf("physics_apply_torque", {INFINITY}, i), "");
    EXPECT_NE(ErrorOf("physics_mass_properties", {1, 0, 0, NAN}, i), "");
    // All four numbers are finite here, but they contradict each other. Box2D takes inertia about
    // the body's origin, so a mass of 1 with its centre 100 pixels (10 m) away needs more than 1 *
    // 10 * 10 = 100, and 0.5 would leave a negative inertia about the centre.
    EXPECT_NE(ErrorOf("physics_mass_properties", {1, 100, 0, 0.5}, i), "");
    Runner_StepFrames(2);
    EXPECT_TRUE(std::isfinite(i->x) && std::isfinite(i->y));
}

// An object with its own shape data gets its body as the instance is added, with no bind from a
// script. The fixture built for that is temporary, which is why the fixture count has to stay the
// same.
TEST_F(PhysicsGame, ObjectShapesMakeBodiesAndTooFewPointsMakeNone) {
    Open();
    const int32_t fixturesBefore = PhysicsFixture_Count();
    CObjectInstance* circle = Add(100, 100, OBJ_CIRCLE);
    ASSERT_NE(circle->physicsObject, nullptr);
    EXPECT_FLOAT_EQ(circle->physicsObject->body->GetFixtureList()->GetShape()->m_radius, 1.6f);
    EXPECT_EQ(Var(circle, "phy_dynamic"), 1);
    EXPECT_EQ(PhysicsFixture_Count(), fixturesBefore) << "the recipe is not kept";
    Code_Error_Reset();
    CObjectInstance* corrupt = Add(100, 100, OBJ_CORRUPT);
    EXPECT_EQ(corrupt->physicsObject, nullptr);
    ASSERT_NE(g_ErrorLast, nullptr);
    EXPECT_THAT(g_ErrorLast, HasSubstr("Corrupt shape data for obj_corrupt"));
    // A polygon of two points: the fatal error and no library call.
    Code_Error_Reset();
    int f = int(Call("physics_fixture_create", {}));
    Call("physics_fixture_set_polygon_shape", {f});
    Call("physics_fixture_add_point", {f, 0, 0});
    Call("physics_fixture_add_point", {f, 10, 0});
    // The count is taken before the failing bind, so a body made first and then abandoned when the
    // points are found to be too few would show as one extra.
    const int bodies = World()->World()->GetBodyCount();
    CObjectInstance* i = Add(10, 10, OBJ_C);
    EXPECT_THAT(ErrorOf("physics_fixture_bind", {f, -1}, i), HasSubstr("Too few vertices in polygon shape fixture for obj_c"));
    EXPECT_TRUE(g_FatalStop);
    EXPECT_EQ(World()->World()->GetBodyCount(), bodies);
    EXPECT_EQ(i->physicsObject, nullptr);
    Code_Error_Reset();
    // Puts this global back by hand so that a room request cannot carry over into the next test.
    RoomRequest = ROOM_REQUEST_NONE;
}

// The body belongs to the instance's present object. The bound box is dropped on the change to
// OBJ_CIRCLE, and it does not return with OBJ_C, which has no shape of its own.
TEST_F(PhysicsGame, ChangingObjectRemakesTheBodyAndDestroyingTheInstanceRemovesIt) {
    Open();
    CObjectInstance* i = Add(100, 100, OBJ_C);
    Call("physics_fixture_bind", {Box(4, 4, 1), -1}, i);
    ASSERT_NE(i->physicsObject, nullptr);
    i->ChangeObject(OBJ_CIRCLE);
    ASSERT_NE(i->physicsObject, nullptr);
    EXPECT_EQ(i->physicsObject->body->GetFixtureList()->GetShape()->GetType(), b2Shape::e_circle);
    // One body and not two: the old one has to leave the world when the new one is made.
    EXPECT_EQ(World()->World()->GetBodyCount(), 1);
    i->ChangeObject(OBJ_C);
    EXPECT_EQ(i->physicsObject, nullptr);
    EXPECT_EQ(World()->World()->GetBodyCount(), 0);
    CObjectInstance* j = Add(100, 100, OBJ_CIRCLE);
    Call("instance_destroy", {}, j);
    // The body count is read after a full frame, so the test does not require the body to go at
    // the moment of the destroy call.
    Runner_StepFrames(1);
    EXPECT_EQ(World()->World()->GetBodyCount(), 0);
}

// ---------------------------------------------------------------------------
// Bodies

TEST_F(PhysicsGame, DensityAndTheKinematicFlagChooseTheBodyType) {
    Open();
    struct Case {
        float density;
        bool kinematic;
        const char* type;
    };
    for (const Case& c : {Case{0, true, "phy_kinematic"}, Case{0, false, ""}, Case{0.5f, false, "phy_dynamic"}}) {
        int f = Box(4, 4, c.density);
        if (c.kinematic) Call("physics_fixture_set_kinematic", {f});
        CObjectInstance* i = Add(100, 100, OBJ_C);
        Call("physics_fixture_bind", {f, -1}, i);
        // The sum of the two flags shows that a body is not dynamic and kinematic at once, which
        // reading only the expected flag would miss.
        EXPECT_EQ(Var(i, "phy_dynamic") + Var(i, "phy_kinematic"), *c.type ? 1 : 0) << c.density;
        if (*c.type) {
            EXPECT_EQ(Var(i, c.type), 1);
        }
    }
}

// The first bind creates the body and fixes its type and offset. Later binds only hang another
// fixture on it, so the kinematic flag, zero density and offset of 50 given here have no effect on
// the body.
TEST_F(PhysicsGame, ASecondBindAddsAFixtureAndIgnoresTheOffset) {
    Open();
    CObjectInstance* i = Add(100, 100, OBJ_C);
    EXPECT_EQ(Call("physics_fixture_bind_ext", {Box(4, 4, 1), -1, 5, 5}, i), 0);
    const b2Vec2 p = i->physicsObject->body->GetPosition();
    int f = Box(2, 2, 0);
    Call("physics_fixture_set_kinematic", {f});
    EXPECT_EQ(Call("physics_fixture_bind_ext", {f, -1, 50, 50}, i), 1);
    EXPECT_EQ(i->physicsObject->body->GetPosition(), p);
    EXPECT_EQ(Var(i, "phy_dynamic"), 1);
    EXPECT_FLOAT_EQ(i->physicsObject->offsetX, 5);
    // Targets: an id that names nothing, and the room.
    EXPECT_THAT(ErrorOf("physics_fixture_bind", {f, 199999}), HasSubstr("  is not valid."));
    EXPECT_EQ(Call("physics_remove_fixture", {-1, 0}, i), 1);
    // Removing index 0 a second time finds nothing, so the remaining fixture keeps index 1 and
    // does not move down. Indices that a script has stored stay valid after a removal.
    EXPECT_EQ(Call("physics_remove_fixture", {-1, 0}, i), 0);
    EXPECT_EQ(Call("physics_get_density", {1}, i), 0);
    EXPECT_EQ(Call("physics_get_friction", {0}, i), 0);
}

// Slots are handed out in the order in which objects with collision events first get a body, so
// the bind order below decides the numbers. Slot n owns bit n: slot 0 has category 1 and slot 1
// has category 2, and each mask holds the other's bit.
TEST_F(PhysicsGame, CategoriesFollowTheCollisionEvents) {
    Open();
    CObjectInstance* a = Add(100, 100, OBJ_A);
    CObjectInstance* b = Add(100, 200, OBJ_B);
    CObjectInstance* c = Add(100, 300, OBJ_C);
    CObjectInstance* child = Add(100, 400, OBJ_CHILD);
    for (CObjectInstance* i : {a, b, c, child}) Call("physics_fixture_bind", {Box(4, 4, 1), -1}, i);
    const PhysicsCategorySlot* slots = World()->categories;
    EXPECT_EQ(a->physicsObject->slot, 0);
    EXPECT_EQ(b->physicsObject->slot, 1);
    EXPECT_EQ(c->physicsObject->slot, -1);
    EXPECT_EQ(child->physicsObject->slot, 0) << "a child with its parent's events shares its slot";
    EXPECT_EQ(slots[0].category, 1u);
    EXPECT_EQ(slots[0].mask, 2u);
    EXPECT_EQ(slots[1].category, 2u);
    EXPECT_EQ(slots[1].mask, 1u);
    // A's fixture was refreshed when B was bound.
    b2Fixture* fa = a->physicsObject->body->GetFixtureList();
    EXPECT_EQ(PhysicsFilter_Category(fa), 1u);
    EXPECT_EQ(PhysicsFilter_Mask(fa), 2u);
    b2Fixture* fc = c->physicsObject->body->GetFixtureList();
    // An object without collision events has no slot, and its zero category and mask match
    // nothing.
    EXPECT_EQ(PhysicsFilter_Category(fc) | PhysicsFilter_Mask(fc), 0u);
    CPhysicsContactFilter filter;
    EXPECT_TRUE(filter.ShouldCollide(fa, b->physicsObject->body->GetFixtureList()));
    EXPECT_FALSE(filter.ShouldCollide(fa, fc));
    // The child has category 1 and mask 2, just as A does, so neither one's mask contains the
    // other's category and the two pass through each other.
    EXPECT_FALSE(filter.ShouldCollide(fa, child->physicsObject->body->GetFixtureList()));
}

// Categories are bits of a 32-bit word, so there are 32 slots. OBJ_B and OBJ_A take slots 0 and 1,
// the extra objects fill the rest, and the last of them, obj_m30, finds none left.
TEST_F(PhysicsGame, TheThirtyThirdObjectGetsNoCategory) {
    Open();
    std::vector<int> objects = {OBJ_B, OBJ_A};
    for (int k = 0; k < kExtraObjects; ++k) objects.push_back(OBJ_M0 + k);
    CObjectInstance* last = nullptr;
    std::string error;
    for (int object : objects) {
        last = Add(100, 100, object);
        Call("physics_fixture_bind", {Box(4, 4, 1), -1}, last, &error);
    }
    EXPECT_THAT(error, HasSubstr("Unable to assign a collision category for object obj_m30.\nConsider using parenting"));
    // The bind still makes a body in spite of the error. It simply has no slot, and its zero
    // category keeps it from colliding by category.
    EXPECT_EQ(last->physicsObject->slot, -1);
    EXPECT_EQ(PhysicsFilter_Category(last->physicsObject->body->GetFixtureList()), 0u);
    EXPECT_EQ(World()->categories[31].category, 0x80000000u);
    // OBJ_B was bound first and owns slot 0, so its mask is the one that must show the top bit.
    // This would fail if the masks were narrowed to Box2D's usual 16 bits.
    EXPECT_EQ(World()->categories[0].mask & 0x80000000u, 0x80000000u) << "all 32 bits reach the filter";
}

// A static body cannot move, so giving it a linear speed changes its type. Setting the angular
// velocity does not, and the value is dropped, which is why that is tried first, while the body is
// still static.
TEST_F(PhysicsGame, SpeedOnAStaticBodyMakesItKinematicAndForcesMoveOnlyDynamicBodies) {
    Open(Room{60, true, 0});
    CObjectInstance* s = Add(100, 100, OBJ_C);
    Call("physics_fixture_bind", {Box(4, 4, 0), -1}, s);
    Set(s, "phy_angular_velocity", 90);
    EXPECT_EQ(Var(s, "phy_kinematic"), 0);
    EXPECT_EQ(Var(s, "phy_angular_velocity"), 0);
    Set(s, "phy_speed_x", 2);
    EXPECT_EQ(Var(s, "phy_kinematic"), 1);
    EXPECT_NEAR(Var(s, "phy_speed_x"), 2, 1e-5);
    // phy_speed_x is in pixels a frame and phy_linear_velocity_x in pixels a second, so 2 at 60
    // frames a second reads as 120.
    EXPECT_NEAR(Var(s, "phy_linear_velocity_x"), 120, 1e-3);
    Call("physics_apply_force", {100, 100, 1000, 0}, s);
    Call("physics_apply_impulse", {100, 100, 1000, 0}, s);
    EXPECT_NEAR(Var(s, "phy_speed_x"), 2, 1e-5);
    CObjectInstance* d = Add(300, 100, OBJ_C);
    Call("physics_fixture_bind", {Box(5, 5, 1), -1}, d);
    // The sizes passed to Box are half sizes: 5 pixels are 0.5 m, so the box is 1 m by 1 m and
    // density 1 gives a mass of 1. An impulse of 3 then gives 3 m/s, which is 30 pixels a second
    // or 0.5 pixels a frame.
    EXPECT_NEAR(Var(d, "phy_mass"), 1, 1e-5);
    Call("physics_apply_impulse", {300, 100, 3, 0}, d);
    EXPECT_NEAR(Var(d, "phy_linear_velocity_x"), 30, 1e-3);
    EXPECT_NEAR(Var(d, "phy_speed"), 0.5, 1e-5);
    double v;
    CObjectInstance* none = Add(0, 0, OBJ_C);
    EXPECT_FALSE(Get(none, "phy_position_x", &v));
    // v starts unset, so this value must come from Get itself and marks a variable that was not
    // read.
    EXPECT_EQ(v, -12345);
    EXPECT_THAT(ErrorOf("physics_apply_torque", {1}, none),
                HasSubstr("The instance does not have an associated physics representation"));
    std::string error;
    EXPECT_EQ(Call("physics_get_friction", {0}, none, &error), -1);
}

}  // namespace

namespace {

// A body whose state the solver has lost (here set straight in the library)
// goes back to where it was before the frame, at rest, and takes no other
// body with it.
TEST_F(PhysicsGame, ABodyTheSolverLosesIsPutBackAtRest) {
    // The box's lower edge, 190 + 5, meets the floor's upper edge, 200 - 5, so the two are in
    // contact. That contact is the way by which a lost state could spread to the floor.
    Open();
    CObjectInstance* floor = Add(100, 200, OBJ_B);
    Call("physics_fixture_bind", {Box(50, 5, 0), -1}, floor);
    CObjectInstance* box = Add(100, 190, OBJ_A);
    Call("physics_fixture_bind", {Box(5, 5, 1), -1}, box);
    Runner_StepFrames(2);
    const float before = box->y;
    CaptureConsole trace;
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &trace;
    // The value goes straight to the Box2D body because the built-in variables refuse NaN.
    box->physicsObject->body->SetLinearVelocity(b2Vec2(NAN, 0));
    Runner_StepFrames(1);
    g_TraceConsole = saved;
    EXPECT_THAT(trace.text, HasSubstr("WARNING: The physics step lost bodies"));
    EXPECT_FLOAT_EQ(box->y, before);
    EXPECT_EQ(Var(box, "phy_linear_velocity_x"), 0);
    EXPECT_FLOAT_EQ(floor->y, 200);
    // More frames run after the recovery because a bad value left in the contact between the two
    // bodies would only show up in later steps.
    Runner_StepFrames(3);
    EXPECT_TRUE(std::isfinite(box->x) && std::isfinite(floor->x));
}

}  // namespace

namespace {

// The debugger's record of an instance carries its body: 18 fields after the
// path settings (word 41 on), in the built-in variables' units.
TEST_F(PhysicsGame, TheDebuggersInstanceRecordCarriesTheBody) {
    Open(Room{60, true, 0});
    CObjectInstance* i = Add(100, 50, OBJ_C);
    Call("physics_fixture_bind", {Box(5, 5, 1), -1}, i);
    Set(i, "phy_rotation", 30);
    Set(i, "phy_linear_velocity_x", 120);
    Buffer_Standard buffer(16, eBuffer_Grow, 1);
    VM_DebugWriteInstance(&buffer, i);
    // The buffer position counts bytes, so a quarter of it is the number of 32-bit words in the
    // record.
    std::vector<uint32_t> words(size_t(buffer.GetPosition() / 4));
    std::memcpy(words.data(), buffer.GetData(), words.size() * 4);
    // Reads a word's bits as a float. The copy through memcpy avoids the undefined behaviour of
    // casting the pointer.
    auto f = [&](size_t word) {
        float v;
        std::memcpy(&v, &words[word], 4);
        return v;
    };
    const size_t block = 41;
    EXPECT_EQ(words[block + 0], 1u);                    // active
    EXPECT_EQ(words[block + 1], 0u);                    // fixed rotation
    EXPECT_NEAR(f(block + 3), 120, 1e-3);               // linear velocity x
    EXPECT_NEAR(f(block + 5), 2, 1e-5);                 // speed x
    EXPECT_NEAR(f(block + 7), 100, 1e-4);               // position x
    EXPECT_NEAR(f(block + 9), 30, 1e-4);                // rotation
    EXPECT_NEAR(f(block + 16), 1, 1e-5);                // mass
    EXPECT_EQ(words[block + 13], 1u);                   // dynamic
    CObjectInstance* plain = Add(0, 0, OBJ_C);
    Buffer_Standard none(16, eBuffer_Grow, 1);
    VM_DebugWriteInstance(&none, plain);
    // An instance without a body writes a record of the same length, so a reader can find the
    // fields after this block at fixed positions.
    EXPECT_EQ(none.GetPosition(), buffer.GetPosition());
}

}  // namespace

namespace {

// Identifiers and groups round to the nearest integer (halves to even), bit
// sets truncate, and on/off arguments are on above one half.
TEST_F(PhysicsGame, ArgumentsRoundTruncateOrCompareWithAHalf) {
    Open();
    int f = int(Call("physics_fixture_create", {}));
    // Halves go to the even neighbour: 2.5 becomes 2 and -3.5 becomes -4. Rounding away from zero
    // would give 3 for the first.
    Call("physics_fixture_set_collision_group", {f, 2.5});
    EXPECT_EQ(PhysicsFixture_Find(f)->definition.filter.groupIndex, 2);
    Call("physics_fixture_set_collision_group", {f, -3.5});
    EXPECT_EQ(PhysicsFixture_Find(f)->definition.filter.groupIndex, -4);
    Call("physics_fixture_set_awake", {f, 0.5});
    EXPECT_EQ(PhysicsFixture_Find(f)->awake, 0);
    Call("physics_fixture_set_awake", {f, 0.51});
    EXPECT_EQ(PhysicsFixture_Find(f)->awake, 1);
    Call("physics_fixture_set_sensor", {f, 0.5});
    EXPECT_FALSE(PhysicsFixture_Find(f)->definition.isSensor);
    // An id that arrives as f + 0.4 still rounds to f, so small errors from script arithmetic find
    // the right fixture.
    Call("physics_fixture_set_density", {f + 0.4, 3});
    EXPECT_EQ(PhysicsFixture_Find(f)->definition.density, 3);
    // Two fixtures of one positive group always meet; of one negative group never.
    CObjectInstance* a = Add(100, 100, OBJ_C);
    CObjectInstance* b = Add(100, 100, OBJ_C);
    // Both bodies get a fixture of group 1 and then one of group -1. OBJ_C has no category, so a
    // collision between them can come from the group alone.
    for (int group : {1, -1}) {
        int g = Box(4, 4, 1);
        Call("physics_fixture_set_collision_group", {g, group});
        Call("physics_fixture_bind", {g, -1}, a);
        Call("physics_fixture_bind", {g, -1}, b);
    }
    CPhysicsContactFilter filter;
    b2Fixture* a2 = a->physicsObject->body->GetFixtureList();  // the library lists the newest first
    b2Fixture* a1 = a2->GetNext();
    b2Fixture* b2 = b->physicsObject->body->GetFixtureList();
    b2Fixture* b1 = b2->GetNext();
    EXPECT_TRUE(filter.ShouldCollide(a1, b1)) << "group 1, though neither object has a category";
    EXPECT_FALSE(filter.ShouldCollide(a2, b2));
    // The groups differ (1 and -1), so the filter falls back to categories and masks, which are
    // zero for both.
    EXPECT_FALSE(filter.ShouldCollide(a1, b2));
}

}  // namespace
