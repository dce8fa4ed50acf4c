// Instance motion: direction and speed against the two components, friction and
// gravity, and following paths with the four end actions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Main.h"
#include "tests/WorldFixtures.h"

namespace {

// Each test gets a fresh world and an initialised path table. TearDown frees the paths before the
// world, the reverse of the order they were set up in.
class Motion : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        Path_Init();
    }
    void TearDown() override {
        Path_Free();
        WorldFixture::TearDown();
    }
    // The arguments after the position are the same for every instance, so tests tell instances
    // apart by pointer. No test here deletes what this returns.
    CObjectInstance* Make(float x = 0, float y = 0) { return KeepLoose(new CObjectInstance(x, y, 100000, -1, false)); }
    // An open straight path through the points, all at normal speed unless given.
    static int MakePath(const std::vector<PathPoint>& points, bool closed = false) {
        // The path is filled through the pointer straight after it is added, and the index is what
        // the tests keep. The closed flag is set before the first point goes in.
        int index = Path_Add();
        CPathDef* p = Path_Get(index);
        p->SetClosed(closed);
        for (const PathPoint& q : points) p->AddPoint(q.x, q.y, q.speed);
        return index;
    }
};

// ---------------------------------------------------------------------------
// Direction and speed

TEST_F(Motion, DirectionAndSpeedFromComponents) {
    // The y axis points down, so a negative v means up and reads as 90 degrees, and a positive v
    // reads as 270. For {3, -4} the length is sqrt(9 + 16) = 5 and the angle is atan(4/3) = 53.13.
    struct Case {
        float h, v;
        float direction, speed;
    } cases[] = {
        {0, -3, 90, 3},
        {-3, 0, 180, 3},
        {0, 3, 270, 3},
        {0, 0, 0, 0},
        {3, 0, 0, 3},
        {3, -4, 53.130102f, 5},   // speed exactly 5
        {-1, 1, 225, std::sqrt(2.0f)},
        {1, -1e-6f, 0, 1},        // 5.7e-5 degrees snaps to 0
        {1, 1e-6f, 0, 1},         // 359.99994 snaps to 360, which is 0
    };
    for (const Case& c : cases) {
        CObjectInstance* i = Make();
        // Cleared by hand so that the check at the end of the loop proves this call marks the box
        // dirty, even in the {0, 0} case where nothing moves.
        i->bboxDirty = 0;
        i->hspeed = c.h;
        i->vspeed = c.v;
        i->ComputeDirectionSpeed();
        EXPECT_FLOAT_EQ(i->direction, c.direction) << c.h << ", " << c.v;
        EXPECT_FLOAT_EQ(i->speed, c.speed) << c.h << ", " << c.v;
        EXPECT_EQ(i->bboxDirty, 1);
    }
}

TEST_F(Motion, SpeedSnapsToWholeNumbers) {
    CObjectInstance* i = Make();
    i->hspeed = 0.6f;
    i->vspeed = 0.80001f;  // length 1.000008
    i->ComputeDirectionSpeed();
    // The comparison is exact on purpose. 1.000008 lies many float steps away from 1, so only a
    // real snap to the whole number passes.
    EXPECT_EQ(i->speed, 1.0f);
}

TEST_F(Motion, ComponentsFromDirectionAreSnapped) {
    // The first four cases have whole components and must hit them exactly. At 45 degrees and
    // speed 2 both parts are 1.41421, too far from a whole number to snap.
    struct Case {
        float direction, speed;
        float h, v;
    } cases[] = {
        {90, 5, 0, -5},   // hspeed is -2.2e-7 before the snap
        {180, 2, -2, 0},
        {270, 3, 0, 3},
        {0, 4, 4, 0},
        {45, 2, std::sqrt(2.0f), -std::sqrt(2.0f)},
    };
    for (const Case& c : cases) {
        CObjectInstance* i = Make();
        i->direction = c.direction;
        i->speed = c.speed;
        i->ComputeHVSpeed();
        // A zero on either axis marks the cases whose two components are whole. A leftover such as
        // -2.2e-7 would fail the exact comparison here, while the diagonal case is allowed a few
        // float steps.
        if (c.h == 0 || c.v == 0) {
            EXPECT_EQ(i->hspeed, c.h) << c.direction;  // exactly
            EXPECT_EQ(i->vspeed, c.v) << c.direction;
        } else {
            EXPECT_FLOAT_EQ(i->hspeed, c.h) << c.direction;
            EXPECT_FLOAT_EQ(i->vspeed, c.v) << c.direction;
        }
    }
}

TEST_F(Motion, SetDirectionBringsTheAngleIntoRange) {
    // -450 shows both stages: its remainder is -90, and adding a turn gives 270. For -1e-10f,
    // adding 360 rounds to exactly 360 in a float, so one more remainder is needed to store 0 and
    // stay below 360.
    struct Case {
        float given, stored;
        float h;  // at speed 2
    } cases[] = {
        {-90, 270, 0}, {720, 0, 2},   {360, 0, 2},    {-360, 0, 2},
        {450, 90, 0},  {-450, 270, 0}, {-1e-10f, 0, 2},
        {359.5f, 359.5f, 2},  // 1.99992 is within 0.0001 of 2
        {30, 30, 1.7320508f},
    };
    for (const Case& c : cases) {
        CObjectInstance* i = Make();
        // Written straight into the field, so the components are not worked out until SetDirection
        // runs.
        i->speed = 2;
        i->SetDirection(c.given);
        EXPECT_EQ(i->direction, c.stored) << c.given;
        EXPECT_EQ(i->hspeed, c.h) << c.given;
    }
    // Values too large for one turn to change them still end.
    CObjectInstance* i = Make();
    // Neighbouring floats near 1e30 are more than 1e22 apart, so taking 360 away leaves the value
    // as it was. A loop that subtracts turns would never end, which is why a remainder is needed.
    i->SetDirection(1e30f);
    EXPECT_GE(i->direction, 0.0f);
    EXPECT_LT(i->direction, 360.0f);
    i->SetDirection(-1e30f);
    EXPECT_GE(i->direction, 0.0f);
    EXPECT_LT(i->direction, 360.0f);
    // No turn ever brings these into range: they must not loop (the test would hang).
    for (float d : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        i->SetDirection(d);
    }
}

// The stored direction is the remainder fmodf gives after the angle was brought
// up from below zero or down from above a turn, to the bit: zero of either
// sign, the neighbours of 0 and 360, whole turns either way, tiny and huge
// angles, infinities and NaN. The components follow from it.
TEST_F(Motion, SetDirectionStoresTheRemainderBitForBit) {
    // The reference result. -0.0f is not below zero, so it skips both branches and keeps its sign.
    // -360 gives a remainder of -0, becomes 360 and ends as 0. Infinities turn into NaN inside
    // fmod, and NaN passes through.
    const auto remainder = [](float d) {
        if (d < 0.0f) d = std::fmod(d, 360.0f) + 360.0f;
        else if (d > 360.0f) d = std::fmod(d, 360.0f);
        // This last remainder matters when the value is exactly 360, which neither branch above
        // reduces: both 360 itself and a tiny negative angle brought up to 360 become 0 here.
        return std::fmod(d, 360.0f);
    };
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> angles = {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-7f, -1e-7f, 90, 180, 270, 359.5f, 360, -360,
                                 720, -720, 1e7f, -1e7f, 3e38f, -3e38f, inf, -inf,
                                 std::numeric_limits<float>::quiet_NaN()};
    // Around each edge the three nearest floats on both sides are added. Near 360 they lie about
    // 0.00003 apart; around 0 they are the smallest values a float can hold, which vanish when 360
    // is added.
    for (float edge : {-360.0f, 0.0f, 360.0f, 720.0f}) {
        float below = edge, above = edge;
        for (int k = 0; k < 3; ++k) {
            below = std::nextafter(below, -1e9f);
            above = std::nextafter(above, 1e9f);
            angles.push_back(below);
            angles.push_back(above);
        }
    }
    // The uneven step gives about 2600 angles over more than two turns each way, nearly all with
    // fractions that do not round neatly.
    for (float d = -800.0f; d <= 800.0f; d += 0.61803f) angles.push_back(d);

    for (float d : angles) {
        CObjectInstance* i = Make();
        i->speed = 2;
        i->SetDirection(d);
        const float want = remainder(d);
        // NaN is unequal even to itself, so it needs its own check, and the component comparison
        // below has to be skipped for it.
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(i->direction)) << d;
            continue;
        }
        EXPECT_EQ(i->direction, want) << d;
        // 0 and -0 compare equal, so the sign is checked apart from the value.
        EXPECT_EQ(std::signbit(i->direction), std::signbit(want)) << d;
        // The second instance takes the expected angle directly in its field and works out the
        // components from that. Equal results show that SetDirection stored the angle before using
        // it and did not work from the raw input.
        CObjectInstance* j = Make();
        j->speed = 2;
        j->direction = want;
        j->ComputeHVSpeed();
        EXPECT_EQ(i->hspeed, j->hspeed) << d;
        EXPECT_EQ(i->vspeed, j->vspeed) << d;
    }
}

// The direction worked out from the components is brought into range the same way,
// to the bit, on both sides of the axes where it folds.
TEST_F(Motion, DirectionFromComponentsKeepsTheSignOfZero) {
    // The tiny values of 1e-30 put the vector just beside an axis, where the angle is about to
    // fold between 0 and 360 or sits next to 180.
    struct Case {
        float h, v;
    } cases[] = {{1, 0}, {1, -0.0f}, {-1, 0}, {0, 1}, {0, -1}, {1, 1e-30f}, {1, -1e-30f}, {-1, 1e-30f}, {-1, -1e-30f},
                 {1, 1e-6f}, {1, -1e-6f}};
    for (const Case& c : cases) {
        CObjectInstance* i = Make();
        i->hspeed = c.h;
        i->vspeed = c.v;
        i->ComputeDirectionSpeed();
        float d;
        // A vertical or zero vector is decided by the sign of v alone: down is 270, up is 90, and
        // no movement is 0.
        if (c.h == 0.0f) {
            d = c.v > 0.0f ? 270.0f : c.v < 0.0f ? 90.0f : 0.0f;
        } else {
            // The angle is worked out in double and narrowed once at the end. The divisor is pi as
            // a float holds it, widened to double; another value of pi could change the last bit,
            // and the comparison below is exact.
            const float g = static_cast<float>(std::atan2(static_cast<double>(c.v), static_cast<double>(c.h)) * 180.0 /
                                               3.1415927410125732);
            // The sign is flipped because y points down. For (1, 0) the arc is +0, so the result
            // is -0, and that sign has to survive to the end; for (1, -0) it is +0.
            d = g <= 0.0f ? -g : 360.0f - g;
        }
        // For (1, 1e-6) the arc is about 0.0000573, so d is 359.99994. The nearest whole number is
        // 360, less than 0.0001 away, so it snaps to 360 and the remainder makes it 0.
        const float n = std::nearbyint(d);
        const float want = std::fmod(std::fabs(d - n) < 0.0001f ? n : d, 360.0f);
        EXPECT_EQ(i->direction, want) << c.h << ", " << c.v;
        EXPECT_EQ(std::signbit(i->direction), std::signbit(want)) << c.h << ", " << c.v;
        EXPECT_GE(i->direction, 0.0f);
        EXPECT_LT(i->direction, 360.0f);
    }
}

// Unlike SetSpeed, SetDirection has no early return for an equal value. The 99 is deliberately out
// of step with speed 3, and setting the same angle must replace it; adding a shortcut there would
// fail this test.
TEST_F(Motion, SetDirectionRecomputesEvenWhenUnchanged) {
    CObjectInstance* i = Make();
    i->direction = 0;
    i->speed = 3;
    i->hspeed = 99;
    i->SetDirection(0);
    EXPECT_EQ(i->hspeed, 3.0f);
}

// The components under a direction taken again (a new speed, the same angle
// set once more, 0 after -0, a direction written straight into the field) are
// those of a fresh instance given that direction and speed, to the bit.
TEST_F(Motion, ComponentsUnderARepeatedDirectionAreThoseWorkedAfresh) {
    // Comparing the raw bits is stricter than comparing floats: it tells 0 from -0.
    const auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    struct Step {
        bool setDirection;  // else the speed
        float value;
    };
    // Run two reaches zero as -0, 0 and 360. Run four names the same angle three ways, since 725.5
    // - 720 and -354.5 + 360 are both 5.5. Runs one and three come back to an angle after changing
    // speed or direction in between.
    const std::vector<std::vector<Step>> runs = {
        {{true, 33.3f}, {false, 2.5f}, {false, 0.7f}, {true, 33.3f}, {false, 1.01f}},
        {{false, 3}, {true, -0.0f}, {false, 5}, {true, 0.0f}, {false, 6}, {true, 360.0f}, {false, 2}},
        {{true, 90}, {false, 5}, {true, 270}, {false, 0.2f}, {true, 90}, {false, 1}},
        {{true, 725.5f}, {false, 2}, {true, 5.5f}, {false, 3}, {true, -354.5f}, {false, 4}},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        // One instance lives through the whole run, so anything it carried over from an earlier
        // step would show up against the fresh instance, which has no past.
        CObjectInstance* i = Make();
        for (size_t k = 0; k < runs[r].size(); ++k) {
            const Step& step = runs[r][k];
            if (step.setDirection)
                i->SetDirection(step.value);
            else
                i->SetSpeed(step.value);
            CObjectInstance* fresh = Make();
            fresh->direction = i->direction;
            fresh->speed = i->speed;
            fresh->ComputeHVSpeed();
            EXPECT_EQ(bits(i->hspeed), bits(fresh->hspeed)) << "run " << r << " step " << k;
            EXPECT_EQ(bits(i->vspeed), bits(fresh->vspeed)) << "run " << r << " step " << k;
        }
        // Written past the setters, the field alone decides.
        i->direction = 12.25f;
        // No setter saw this new angle, so ComputeHVSpeed must read the field itself and not rely
        // on what the last SetDirection left behind.
        i->ComputeHVSpeed();
        CObjectInstance* fresh = Make();
        fresh->direction = 12.25f;
        fresh->speed = i->speed;
        fresh->ComputeHVSpeed();
        EXPECT_EQ(bits(i->hspeed), bits(fresh->hspeed)) << "run " << r;
        EXPECT_EQ(bits(i->vspeed), bits(fresh->vspeed)) << "run " << r;
    }
}

TEST_F(Motion, SettersRecomputeOnlyOnChange) {
    CObjectInstance* i = Make();
    i->speed = 3;
    i->hspeed = 99;  // out of step on purpose: an equal value must not recompute
    i->bboxDirty = 0;
    i->SetSpeed(3);
    EXPECT_EQ(i->hspeed, 99.0f);
    EXPECT_EQ(i->bboxDirty, 0);
    i->SetSpeed(4);
    EXPECT_EQ(i->hspeed, 4.0f);
    EXPECT_EQ(i->bboxDirty, 1);

    // 123 matches neither component, so it survives only if the two setters below do nothing.
    // hspeed is already 4 from the speed change, and vspeed is handed its own value back.
    i->direction = 123;
    i->bboxDirty = 0;
    i->SetHSpeed(4);
    i->SetVSpeed(i->vspeed);
    EXPECT_EQ(i->direction, 123.0f);
    EXPECT_EQ(i->bboxDirty, 0);
    // The vector is now (4, -4): 45 degrees, with length sqrt(16 + 16). Dropping h to 0 afterwards
    // leaves 4 straight up, so direction and speed are worked out again after each real change.
    i->SetVSpeed(-4);
    EXPECT_FLOAT_EQ(i->direction, 45);
    EXPECT_FLOAT_EQ(i->speed, std::sqrt(32.0f));
    i->SetHSpeed(0);
    EXPECT_EQ(i->direction, 90.0f);
    EXPECT_EQ(i->speed, 4.0f);
}

TEST_F(Motion, AddMotionAddsTheVector) {
    CObjectInstance* i = Make();
    // AddMotion adds components, not speeds: 3 to the right and then 4 up give (3, -4), whose
    // length is 5 and not 7.
    i->AddMotion(0, 3);
    EXPECT_EQ(i->hspeed, 3.0f);
    EXPECT_EQ(i->direction, 0.0f);
    EXPECT_EQ(i->speed, 3.0f);
    i->AddMotion(90, 4);  // up
    EXPECT_FLOAT_EQ(i->vspeed, -4);
    EXPECT_EQ(i->speed, 5.0f);
    EXPECT_FLOAT_EQ(i->direction, 53.130102f);
    i->AddMotion(233.130102f, 5);  // the opposite vector
    // 233.13 is 53.13 plus half a turn. Sine and cosine may leave tiny remains in the components,
    // but the speed has to come out as exactly 0.
    EXPECT_EQ(i->speed, 0.0f);
}

// ---------------------------------------------------------------------------
// Friction and gravity

TEST_F(Motion, FrictionSlowsAndStopsButNeverReverses) {
    // Friction pulls the speed towards 0 from either side and stops there when it would cross: 5 -
    // 2 = 3 and -5 + 2 = -3, but 2 - 5 becomes 0. A negative friction works the other way, 3 + 1 =
    // 4.
    struct Case {
        float speed, friction;
        float after;
    } cases[] = {
        {5, 2, 3},
        {2, 5, 0},    // would be -3: stops instead
        {-5, 2, -3},
        {-2, 5, 0},   // would be 3
        {2, 2, 0},
        {0, 1, 0},    // a standing instance is left alone
        {3, -1, 4},   // negative friction speeds up
    };
    for (const Case& c : cases) {
        CObjectInstance* i = Make();
        i->direction = 0;
        i->speed = c.speed;
        // Set in step with the speed by hand, since both were written past the setters; at
        // direction 0 the two are equal.
        i->hspeed = c.speed;
        i->friction = c.friction;
        i->ApplyFrictionGravity();
        EXPECT_EQ(i->speed, c.after) << c.speed << " - " << c.friction;
        EXPECT_EQ(i->hspeed, c.after) << c.speed << " - " << c.friction;
    }
}

// This pins the order of the two forces. With gravity first, the first call would already lose 1
// to friction and end at 1 instead of 2.
TEST_F(Motion, FrictionDoesNothingToAStandingInstanceEvenWithGravity) {
    CObjectInstance* i = Make();
    i->friction = 1;
    i->gravity = 2;
    i->gravity_direction = 270;
    i->ApplyFrictionGravity();
    // Friction came first and saw speed 0; gravity then added its full 2.
    EXPECT_EQ(i->speed, 2.0f);
    EXPECT_EQ(i->vspeed, 2.0f);
    EXPECT_EQ(i->direction, 270.0f);
    i->ApplyFrictionGravity();
    EXPECT_EQ(i->speed, 3.0f);  // 2 - 1 + 2
}

TEST_F(Motion, GravityAccumulates) {
    CObjectInstance* i = Make();
    i->gravity = 0.5f;
    i->gravity_direction = 270;
    // Four steps of 0.5 downwards add up to 2. Speed and direction are checked exactly, though the
    // sideways component may hold a little noise.
    for (int step = 0; step < 4; ++step) i->ApplyFrictionGravity();
    EXPECT_EQ(i->vspeed, 2.0f);
    // Added components are not snapped: cos(270) leaves its rounding noise.
    EXPECT_NEAR(i->hspeed, 0.0f, 1e-6);
    EXPECT_EQ(i->speed, 2.0f);
    EXPECT_EQ(i->direction, 270.0f);
}

// ---------------------------------------------------------------------------
// Starting a path

TEST_F(Motion, StartPathRelativeKeepsThePositionAsOrigin) {
    int p = MakePath({{10, 20, 100}, {110, 20, 100}});
    CObjectInstance* i = Make(50, 60);
    // After the path come the speed, scale, orientation, whether the instance keeps its position,
    // and the end action. Kept in place, the instance ignores the path's own start at (10, 20),
    // and its position becomes the origin.
    i->StartPath(p, 4, 1.5f, 30, true, 2);
    EXPECT_EQ(i->path_index, p);
    EXPECT_EQ(i->path_position, 0.0f);
    EXPECT_EQ(i->path_positionprevious, 0.0f);
    EXPECT_EQ(i->path_speed, 4.0f);
    EXPECT_EQ(i->path_scale, 1.5f);
    EXPECT_EQ(i->path_orientation, 30.0f);
    EXPECT_EQ(i->path_endaction, 2);
    EXPECT_EQ(i->x, 50.0f);
    EXPECT_EQ(i->pathOriginX, 50.0f);
    EXPECT_EQ(i->pathOriginY, 60.0f);
}

TEST_F(Motion, StartPathBackwardsAbsoluteStartsOnTheLastPoint) {
    int p = MakePath({{10, 20, 100}, {110, 20, 100}});
    CObjectInstance* i = Make(0, 0);
    i->bboxDirty = 0;
    // A negative speed starts at position 1, the end of the path. Without the keep-position flag
    // the instance is also moved there, so its box must be marked dirty.
    i->StartPath(p, -2, 1, 0, false, 0);
    EXPECT_EQ(i->path_position, 1.0f);
    EXPECT_EQ(i->path_positionprevious, 1.0f);
    EXPECT_EQ(i->x, 110.0f);
    EXPECT_EQ(i->y, 20.0f);
    EXPECT_EQ(i->bboxDirty, 1);
    // The last point is where the path's first point is laid: the path is
    // followed from there, shifted by its own extent.
    EXPECT_EQ(i->pathOriginX, 110.0f);
    EXPECT_EQ(i->pathOriginY, 20.0f);
    // The speed of -2 on a length of 100 takes 0.02 off the position. At 0.98 the path is 98
    // beyond its first point, and that offset is added to the origin of 110, giving 208.
    EXPECT_FALSE(i->PathStep());
    EXPECT_FLOAT_EQ(i->path_position, 0.98f);
    EXPECT_FLOAT_EQ(i->x, 110 + 98);
    EXPECT_EQ(i->y, 20.0f);
}

// The three cases are a lone point, three points on one spot, and an index that was never added.
// They are refused before anything is stored, unlike a bad scale, which is found later.
TEST_F(Motion, PathsOfNoLengthAreRefused) {
    int single = MakePath({{5, 5, 100}});
    int same = MakePath({{5, 5, 100}, {5, 5, 100}, {5, 5, 100}});
    int missing = 40;
    for (int p : {single, same, missing}) {
        CObjectInstance* i = Make(1, 2);
        i->StartPath(p, 3, 1, 0, false, 0);
        EXPECT_EQ(i->path_index, -1) << p;
        EXPECT_EQ(i->path_speed, 0.0f) << p;  // nothing else stored
        EXPECT_EQ(i->x, 1.0f) << p;
    }
}

TEST_F(Motion, ScalesNotAboveZeroAreRefusedAfterSpeedPositionAndScaleAreStored) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    // A scale of 0 would divide by zero in every path step.
    for (float scale : {-1.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        CObjectInstance* i = Make(7, 8);
        // These two values are markers. They differ from the 45 and 1 passed below, so finding
        // them unchanged shows the refusal comes before orientation and end action are stored.
        i->path_orientation = 11;
        i->path_endaction = 3;
        i->StartPath(p, -3, scale, 45, false, 1);
        EXPECT_EQ(i->path_index, -1) << scale;
        EXPECT_EQ(i->path_speed, -3.0f) << scale;
        EXPECT_EQ(i->path_position, 1.0f) << scale;
        EXPECT_EQ(i->path_positionprevious, 1.0f) << scale;
        EXPECT_TRUE(i->path_scale == scale || (std::isnan(i->path_scale) && std::isnan(scale))) << scale;
        EXPECT_EQ(i->path_orientation, 11.0f) << scale;
        EXPECT_EQ(i->path_endaction, 3) << scale;
        EXPECT_EQ(i->x, 7.0f) << scale;  // not placed on the path
        EXPECT_FALSE(i->PathStep()) << scale;
        EXPECT_EQ(i->path_position, 1.0f) << scale;
    }
}

TEST_F(Motion, NegativeIndexEndsThePathAndKeepsTheRest) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    CObjectInstance* i = Make();
    i->StartPath(p, 5, 1, 0, true, 1);
    i->PathStep();
    // The speed and end action passed along with -1 must be ignored: 5 and 1 stay from the first
    // call, and the position keeps the 5 / 100 = 0.05 of the single step.
    i->StartPath(-1, 0, 1, 0, false, 0);
    EXPECT_EQ(i->path_index, -1);
    EXPECT_EQ(i->path_speed, 5.0f);
    EXPECT_FLOAT_EQ(i->path_position, 0.05f);
    EXPECT_EQ(i->path_endaction, 1);
    float x = i->x;
    EXPECT_FALSE(i->PathStep());
    EXPECT_EQ(i->x, x);
}

// ---------------------------------------------------------------------------
// Following a path

TEST_F(Motion, OnAPathTheSpeedIsZeroAndTheDirectionFollows) {
    int p = MakePath({{0, 0, 100}, {0, 100, 100}});  // straight down
    CObjectInstance* i = Make(50, 50);
    // A speed of its own, which the first path step must wipe out together with both components.
    i->speed = 7;
    i->StartPath(p, 4, 1, 0, true, 0);
    i->bboxDirty = 0;
    // Four pixels along a path of 100 straight down move y from 50 to 54, and the direction is
    // taken from that move: 270.
    EXPECT_FALSE(i->PathStep());
    EXPECT_EQ(i->x, 50.0f);
    EXPECT_EQ(i->y, 54.0f);
    EXPECT_EQ(i->bboxDirty, 1);
    EXPECT_EQ(i->speed, 0.0f);
    EXPECT_EQ(i->hspeed, 0.0f);
    EXPECT_EQ(i->vspeed, 0.0f);
    EXPECT_EQ(i->direction, 270.0f);
    EXPECT_EQ(i->path_positionprevious, 0.0f);  // the step leaves it to the frame
}

// All cases start at (10, 10) with a speed of 10 on a path 100 long. Points at speed 50 halve the
// move to 5. At scale 2 the step covers half the share of the path, 0.05, but that share is now 10
// of 200 pixels.
TEST_F(Motion, SpeedFactorScaleAndOrientation) {
    struct Case {
        const char* what;
        float pointSpeed, scale, orientation;
        float x, y;
    } cases[] = {
        {"normal", 100, 1, 0, 20, 10},
        {"points at half speed", 50, 1, 0, 15, 10},
        {"scale 2: same pixels per step", 100, 2, 0, 20, 10},
        {"turned 90 degrees: right becomes up", 100, 1, 90, 10, 0},
        {"turned 180 degrees", 100, 1, 180, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the table between cases, so Path_Add has to work after Path_Free without another
        // Path_Init.
        Path_Free();
        int p = MakePath({{0, 0, c.pointSpeed}, {100, 0, c.pointSpeed}});
        CObjectInstance* i = Make(10, 10);
        i->StartPath(p, 10, c.scale, c.orientation, true, 0);
        i->PathStep();
        // Turning by the orientation goes through sine and cosine, so the positions are compared
        // with a tolerance.
        EXPECT_NEAR(i->x, c.x, 1e-4);
        EXPECT_NEAR(i->y, c.y, 1e-4);
    }
}

TEST_F(Motion, EndActionStopEndsThePathOnlyWhenMoving) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    CObjectInstance* i = Make();
    // Each step adds 0.6. The second reaches 1.2, which is cut to 1, places the instance on the
    // last point, ends the path and makes PathStep return true.
    i->StartPath(p, 60, 1, 0, true, 0);
    EXPECT_FALSE(i->PathStep());
    EXPECT_TRUE(i->PathStep());  // 1.2
    EXPECT_EQ(i->path_position, 1.0f);
    EXPECT_EQ(i->path_index, -1);
    EXPECT_EQ(i->x, 100.0f);
    // Standing at the start with speed 0: nothing ends.
    CObjectInstance* still = Make();
    // Position 0 with no speed does not count as reaching an end for this action, so the path
    // stays active.
    still->StartPath(p, 0, 1, 0, true, 0);
    EXPECT_FALSE(still->PathStep());
    EXPECT_EQ(still->path_index, p);
    EXPECT_EQ(still->path_position, 0.0f);
}

// With no speed, this action flips the position between 0 and -1 on every step. Code that reads
// path_position must therefore expect -1, although the instance stays on its start and the path
// stays active.
TEST_F(Motion, EndActionRestartWithSpeedZeroAlternatesAtTheStart) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    CObjectInstance* i = Make(30, 40);
    i->StartPath(p, 0, 1, 0, true, 1);
    const float expected[] = {-1, 0, -1, 0};
    for (float position : expected) {
        EXPECT_FALSE(i->PathStep());  // no path-end event
        EXPECT_EQ(i->path_position, position);
        EXPECT_EQ(i->x, 30.0f);
        EXPECT_EQ(i->y, 40.0f);
        EXPECT_EQ(i->path_index, p);
    }
}

TEST_F(Motion, EndActionRestartWraps) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    CObjectInstance* i = Make();
    i->StartPath(p, 30, 1, 0, true, 1);
    // The position goes 0.3, 0.6, 0.9 without an event, and the fourth step passes the end.
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(i->PathStep());
    EXPECT_TRUE(i->PathStep());  // 1.2 becomes 0.2
    EXPECT_NEAR(i->path_position, 0.2f, 1e-6);
    EXPECT_NEAR(i->x, 20.0f, 1e-4);
    EXPECT_EQ(i->path_index, p);
}

TEST_F(Motion, EndActionContinueMovesTheOrigin) {
    int p = MakePath({{0, 0, 100}, {100, 50, 100}});
    float length = Path_Get(p)->GetLength();
    CObjectInstance* i = Make(10, 10);
    // A quarter of the length per step, about 27.95, reaches the end on the fourth step. The
    // origin then moves by the path's whole extent, from (10, 10) to (110, 60), and the next step
    // adds a quarter of that extent, (25, 12.5).
    i->StartPath(p, length / 4, 1, 0, true, 2);
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(i->PathStep());
    EXPECT_TRUE(i->PathStep());
    EXPECT_NEAR(i->path_position, 0.0f, 1e-6);
    EXPECT_NEAR(i->pathOriginX, 110.0f, 1e-4);
    EXPECT_NEAR(i->pathOriginY, 60.0f, 1e-4);
    EXPECT_NEAR(i->x, 110.0f, 1e-3);
    i->PathStep();
    EXPECT_NEAR(i->x, 135.0f, 1e-3);
    EXPECT_NEAR(i->y, 72.5f, 1e-3);
    // Backwards past the start the origin moves back, turned and scaled with the path.
    CObjectInstance* back = Make(0, 0);
    // Scale 2 doubles the distance, so the same speed covers only 0.125 of the path per step.
    // Passing the start takes the turned and doubled extent (100, -200) off the origin (0, 0),
    // leaving (-100, 200).
    back->StartPath(p, -length / 4, 2, 90, true, 2);
    back->SetPathPosition(0.1f);
    EXPECT_TRUE(back->PathStep());
    EXPECT_NEAR(back->path_position, 0.975f, 1e-6);  // 0.1 - 0.125 + 1
    // The step (100, 50) turned 90 degrees counter-clockwise is (50, -100); twice that.
    EXPECT_NEAR(back->pathOriginX, -100.0f, 1e-3);
    EXPECT_NEAR(back->pathOriginY, 200.0f, 1e-3);
}

TEST_F(Motion, EndActionReverseBouncesAtBothEnds) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    CObjectInstance* i = Make();
    i->StartPath(p, 3, 1, 0, true, 3);
    // Adding 0.03 overshoots to 1.02, and the overshoot is mirrored: 2 - 1.02 = 0.98. The sign of
    // path_speed flips, so the later bounce at the start turns it back to 3.
    i->SetPathPosition(0.99f);
    EXPECT_TRUE(i->PathStep());  // 1.02 becomes 0.98
    EXPECT_FLOAT_EQ(i->path_position, 0.98f);
    EXPECT_EQ(i->path_speed, -3.0f);
    EXPECT_EQ(i->path_index, p);
    EXPECT_NEAR(i->x, 98.0f, 1e-4);
    i->SetPathPosition(0.01f);
    EXPECT_TRUE(i->PathStep());  // -0.02 becomes 0.02
    EXPECT_FLOAT_EQ(i->path_position, 0.02f);
    EXPECT_EQ(i->path_speed, 3.0f);
}

TEST_F(Motion, UnknownEndActionStops) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    CObjectInstance* i = Make();
    // 7 is not one of the four end actions. With speed 0 a stop action would leave the path alone,
    // but here the path ends at once and the instance jumps to the last point.
    i->StartPath(p, 0, 1, 0, true, 7);
    EXPECT_FALSE(i->PathStep());  // at 0 with speed 0: ends, but no event
    EXPECT_EQ(i->path_index, -1);
    EXPECT_EQ(i->path_position, 1.0f);
    EXPECT_EQ(i->x, 100.0f);
}

TEST_F(Motion, DeletedPathStopsTheSteps) {
    int p = MakePath({{0, 0, 100}, {100, 0, 100}});
    CObjectInstance* i = Make();
    i->StartPath(p, 10, 1, 0, true, 0);
    Path_Delete(p);
    // The instance still holds the index of the deleted path, so every step has to look the path
    // up again. When it is gone, the step changes nothing, not even the index.
    EXPECT_FALSE(i->PathStep());
    EXPECT_EQ(i->path_position, 0.0f);
    EXPECT_EQ(i->x, 0.0f);
    EXPECT_EQ(i->path_index, p);
}

// Both position setters keep the value within 0 to 1. The speed setter below has no such range,
// since a negative speed means following the path backwards.
TEST_F(Motion, PathPositionSettersClamp) {
    struct Case {
        float given, stored;
    } cases[] = {{-0.5f, 0}, {0.25f, 0.25f}, {1.5f, 1}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        CObjectInstance* i = Make();
        i->SetPathPosition(c.given);
        i->SetPathPositionPrevious(c.given);
        EXPECT_EQ(i->path_position, c.stored) << c.given;
        EXPECT_EQ(i->path_positionprevious, c.stored) << c.given;
    }
    CObjectInstance* i = Make();
    i->SetPathSpeed(-7);
    EXPECT_EQ(i->path_speed, -7.0f);
}

}  // namespace
