// Physics particles that hold together or stay out: water dropped into a
// closed box of 20 pixel walls at several sizes and heights, springs,
// elastic triads, surface tension, solid groups, group strength and the
// destruction listener, through the built-ins in a writer-made room
// (0.1 metres a pixel, gravity 10 down unless a case says otherwise).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Physics/PhysicsParticles.h"
#include "tests/PhysicsGame.h"

namespace {

class ParticleForces : public PhysicsGame {
protected:
    CParticleSystem* System() { return World()->Particles(); }
    int Group(double flags, double groupFlags, double x, double y, double halfWidth, double halfHeight,
              double strength = 1, double xSpeed = 0, double ySpeed = 0, double category = 0) {
        Call("physics_particle_group_begin",
             {flags, groupFlags, x, y, 0, xSpeed, ySpeed, 0, 0xFFFFFF, 1, strength, category});
        Call("physics_particle_group_box", {halfWidth, halfHeight});
        return int(Call("physics_particle_group_end", {}));
    }
    int First(int group) { return System()->GetCount() - Count(group) - Behind(group); }
    int Count(int group) { return int(Call("physics_particle_group_count", {group})); }
    // The particles after the group's (made later).
    int Behind(int group) { return System()->GetCount() - World()->ParticleGroup(group)->Last(); }
    // A closed box of static walls `thickness` pixels thick around the inside (left, top)-(right, bottom).
    void Container(float left, float top, float right, float bottom, float thickness = 20) {
        const float cx = (left + right) / 2, cy = (top + bottom) / 2;
        const float hw = (right - left) / 2, hh = (bottom - top) / 2, t = thickness / 2;
        auto wall = [&](float x, float y, float w, float h) {
            CObjectInstance* i = Add(x, y, physics_game::OBJ_B);
            ASSERT_EQ(Call("physics_fixture_bind", {Box(w, h, 0), i->id}), 0);
        };
        wall(cx, bottom + t, hw + thickness, t);
        wall(cx, top - t, hw + thickness, t);
        wall(left - t, cy, t, hh + thickness);
        wall(right + t, cy, t, hh + thickness);
    }
    b2Vec2 Pixels(int i) { return 10.0f * System()->Positions()[i]; }
    float Distance(int a, int b) { return (Pixels(a) - Pixels(b)).Length(); }
    // Mean particle speed, pixels a second.
    double MeanSpeed(int first, int last) {
        double total = 0;
        for (int i = first; i < last; ++i) total += 10.0 * System()->Velocities()[i].Length();
        return total / std::max(1, last - first);
    }
};

// ---------------------------------------------------------------------------
// Water in a closed box: a 200 x 120 pixel group dropped into a box whose
// inside is x 1210..1490, floor top at y 890, walls 20 pixels thick.

struct DropCase {
    float radius;  // pixels
    float drop;    // from the group's bottom to the floor, pixels
};

class WaterInABox : public ParticleForces, public ::testing::WithParamInterface<DropCase> {};

TEST_P(WaterInABox, StaysInsideAndSettles) {
    const DropCase c = GetParam();
    Open();
    Call("physics_particle_set_radius", {c.radius});
    const float left = 1210, right = 1490, floor = 890, top = 90;
    Container(left, top, right, floor);
    const int g = Group(0, 0, 1350, floor - c.drop - 60, 100, 60);
    ASSERT_EQ(g, 0);
    const int n = System()->GetCount();
    ASSERT_GT(n, 30);
    float highestEver = floor;
    for (int frame = 0; frame < 600; ++frame) {
        Runner_StepFrames(1);
        for (int i = 0; i < System()->GetCount(); ++i) {
            const b2Vec2 p = Pixels(i);
            ASSERT_TRUE(p.x > left && p.x < right && p.y > top && p.y < floor)
                << "particle " << i << " at (" << p.x << ", " << p.y << ") after " << frame + 1 << " steps";
        }
        if (frame >= 300)
            for (int i = 0; i < n; ++i) highestEver = std::min(highestEver, Pixels(i).y);
    }
    ASSERT_EQ(System()->GetCount(), n);
    // The water's surface by its volume at the lattice spacing.
    const float stride = 0.75f * 2 * c.radius, diameter = 2 * c.radius;
    const float surface = floor - float(n) * stride * stride / (right - left);
    float highest = floor;
    for (int i = 0; i < n; ++i) highest = std::min(highest, Pixels(i).y);
    EXPECT_GT(highest, surface - 3 * diameter) << "surface " << surface;
    EXPECT_GT(highestEver, surface - 3 * diameter) << "in the last 300 steps";
    EXPECT_LT(std::hypot(Call("physics_particle_group_get_vel_x", {g}), Call("physics_particle_group_get_vel_y", {g})),
              1.0);
    EXPECT_LT(MeanSpeed(0, n), 0.25 * diameter) << "pixels a second";
}

std::vector<DropCase> DropCases() {
    std::vector<DropCase> cases;
    for (float radius : {2.0f, 4.0f, 8.0f, 16.0f})
        for (float drop : {50.0f, 180.0f, 500.0f}) cases.push_back(DropCase{radius, drop});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RadiusAndDrop, WaterInABox, ::testing::ValuesIn(DropCases()),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                             return "radius" + std::to_string(int(info.param.radius)) + "_drop" +
                                    std::to_string(int(info.param.drop));
                         });

}  // namespace
