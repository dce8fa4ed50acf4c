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
public:
    // Helpers of the scenes below (free functions) use these too.
    using PhysicsGame::Call;
    using PhysicsGame::World;
    CParticleSystem* System() { return World()->Particles(); }
    int Group(double flags, double groupFlags, double x, double y, double halfWidth, double halfHeight,
              double strength = 1, double xSpeed = 0, double ySpeed = 0, double category = 0) {
        Call("physics_particle_group_begin",
             {flags, groupFlags, x, y, 0, xSpeed, ySpeed, 0, 0xFFFFFF, 1, strength, category});
        Call("physics_particle_group_box", {halfWidth, halfHeight});
        return int(Call("physics_particle_group_end", {}));
    }
    int Count(int group) { return int(Call("physics_particle_group_count", {group})); }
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

// The group dropped at the case's size and height; checked after 600 steps.
void DropIntoTheBox(ParticleForces* t, const DropCase& c) {
    t->Call("physics_particle_set_radius", {c.radius});
    const float left = 1210, right = 1490, floor = 890, top = 90;
    t->Container(left, top, right, floor);
    const int g = t->Group(0, 0, 1350, floor - c.drop - 60, 100, 60);
    ASSERT_EQ(g, 0);
    const int n = t->System()->GetCount();
    ASSERT_GT(n, 30);
    float highestEver = floor;
    for (int frame = 0; frame < 600; ++frame) {
        Runner_StepFrames(1);
        for (int i = 0; i < t->System()->GetCount(); ++i) {
            const b2Vec2 p = t->Pixels(i);
            ASSERT_TRUE(p.x > left && p.x < right && p.y > top && p.y < floor)
                << "particle " << i << " at (" << p.x << ", " << p.y << ") after " << frame + 1 << " steps";
        }
        if (frame >= 500)
            for (int i = 0; i < n; ++i) highestEver = std::min(highestEver, t->Pixels(i).y);
    }
    ASSERT_EQ(t->System()->GetCount(), n);
    // The water's surface by its volume at the lattice spacing.
    const float stride = 0.75f * 2 * c.radius, diameter = 2 * c.radius;
    const float surface = floor - float(n) * stride * stride / (right - left);
    float highest = floor;
    for (int i = 0; i < n; ++i) highest = std::min(highest, t->Pixels(i).y);
    EXPECT_GT(highest, surface - 3 * diameter) << "surface " << surface;
    EXPECT_GT(highestEver, surface - 3 * diameter) << "surface " << surface << ", in the last 100 steps";
    // At rest: the group's speed and the particles' (pixels a second).
    EXPECT_LT(std::hypot(t->Call("physics_particle_group_get_vel_x", {g}), t->Call("physics_particle_group_get_vel_y", {g})),
              2.5);
    EXPECT_LT(t->MeanSpeed(0, n), 3.0);
}

TEST_F(ParticleForces, WaterStaysInTheBoxAndSettles) {
    // A table: radius 2, 4, 8 and 16 pixels, each from 50, 180 and 500 pixels.
    for (float radius : {2.0f, 4.0f, 8.0f, 16.0f})
        for (float drop : {50.0f, 180.0f, 500.0f}) {
            SCOPED_TRACE("radius " + std::to_string(int(radius)) + ", drop " + std::to_string(int(drop)));
            Open();
            DropIntoTheBox(this, DropCase{radius, drop});
            TearDown();
        }
}

TEST_F(ParticleForces, ThinBodiesStopParticlesAtAnySpeed) {
    // Without gravity: a field of particles, a static wall 2 pixels thick
    // that particles are fired at far above any speed the solver keeps, and
    // a kinematic wall as thin sweeping through them at the library's
    // greatest move a step (2 metres).
    Room room;
    room.gravityY = 0;
    Open(room);
    Call("physics_particle_set_radius", {4});
    b2World* world = World()->World();
    b2BodyDef def;
    def.position.Set(80.0f, 30.0f);
    b2Body* fixed = world->CreateBody(&def);
    b2PolygonShape thin;
    thin.SetAsBox(0.1f, 10.0f);
    fixed->CreateFixture(&thin, 0);
    def.type = b2_kinematicBody;
    def.position.Set(1.0f, 30.0f);
    b2Body* sweeper = world->CreateBody(&def);
    sweeper->CreateFixture(&thin, 0);
    sweeper->SetLinearVelocity(b2Vec2(b2_maxTranslation * 60.0f, 0));
    for (float x = 100; x < 500; x += 12)
        for (float y = 260; y < 340; y += 12) ASSERT_GE(Call("physics_particle_create", {0, x, y, 0, 0, 0, 1, 0}), 0);
    for (float y = 260; y < 340; y += 12)
        ASSERT_GE(Call("physics_particle_create", {0, 700, y, 1e6, 0, 0, 1, 1}), 0);
    const int n = System()->GetCount();
    for (int frame = 0; frame < 30; ++frame) {
        Runner_StepFrames(1);
        const float sweep = 10.0f * sweeper->GetPosition().x;
        for (int i = 0; i < n; ++i) {
            const b2Vec2 p = Pixels(i);
            ASSERT_FALSE(p.x < sweep && p.y > 200 && p.y < 400)
                << "particle " << i << " at " << p.x << " passed the sweeping wall at " << sweep;
            if (System()->UserData()[i] == 1) {
                ASSERT_LT(p.x, 799.0f) << "particle " << i << " passed the fixed wall";
            }
        }
    }
    EXPECT_EQ(System()->GetCount(), n);
    EXPECT_GT(10.0f * sweeper->GetPosition().x, 600.0f);
}

// ---------------------------------------------------------------------------
// Springs, triads, surface tension, solid groups, strength

// A 10 x 2 chain (radius 4, lattice 6 pixels) at (300, 300); its left end
// (particles 0 and 10) made wall particles.
int HangChain(ParticleForces* t, double flags) {
    t->Call("physics_particle_group_begin", {flags, 0, 300, 300, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
    t->Call("physics_particle_group_polygon", {});
    for (const auto& p : {std::pair<double, double>{-29, -5}, {31, -5}, {31, 7}, {-29, 7}})
        t->Call("physics_particle_group_add_point", {p.first, p.second});
    const int g = int(t->Call("physics_particle_group_end", {}));
    t->Call("physics_particle_set_flags", {0, flags + 4});
    t->Call("physics_particle_set_flags", {10, flags + 4});
    return g;
}

TEST_F(ParticleForces, SpringChainHangsFromItsWallEnd) {
    Open();
    Call("physics_particle_set_radius", {4});
    ASSERT_EQ(HangChain(this, 8), 0);
    ASSERT_EQ(System()->GetCount(), 20);
    // Pairs between touching particles: 9 along each row, 10 across.
    const std::vector<CParticleSystem::Pair> pairs = System()->Pairs();
    ASSERT_EQ(pairs.size(), 28u);
    for (const auto& pair : pairs) EXPECT_NEAR(pair.distance, 0.6f, 1e-4f);
    const b2Vec2 anchor = Pixels(0);
    double worst = 0;
    for (int frame = 0; frame < 300; ++frame) {
        Runner_StepFrames(1);
        for (const auto& pair : pairs)
            worst = std::max(worst, std::fabs(double(b2Distance(System()->Positions()[pair.a],
                                                               System()->Positions()[pair.b])) - pair.distance) /
                                        pair.distance);
    }
    EXPECT_EQ(Pixels(0).x, anchor.x);
    EXPECT_EQ(Pixels(0).y, anchor.y);
    // It swung down and hangs below the wall end, stretched a little.
    const float length = Pixels(9).y - anchor.y;
    EXPECT_GT(length, 54.0f);
    EXPECT_LT(length, 70.0f);
    EXPECT_LT(std::fabs(Pixels(9).x - anchor.x), 10.0f);
    EXPECT_LT(worst, 0.3);

    // Without springs nothing holds the rest to the wall end.
    TearDown();
    Open();
    Call("physics_particle_set_radius", {4});
    HangChain(this, 0);
    EXPECT_TRUE(System()->Pairs().empty());
    Runner_StepFrames(120);
    EXPECT_GT(Pixels(9).y - Pixels(0).y, 150.0f);  // fell freely for two seconds
}

// An elastic (or other) box 60 x 60 pixels (radius 4) dropped at (400, 400)
// onto the floor of a box whose inside is (100, 100)-(700, 500): the largest
// change of a distance between its corners while it lands, one second after
// it touches the floor and at the end (shares of the distance it was made with).
struct Squash {
    double worst, afterASecond, end;
    int count;
};

Squash DropBox(ParticleForces* t, double flags, double strength, double ySpeed) {
    Squash r{0, -1, 0, 0};
    t->Call("physics_particle_set_radius", {4});
    const int g = t->Group(flags, 0, 400, 400, 30, 30, strength, 0, ySpeed);
    EXPECT_EQ(g, 0);
    CParticleSystem* system = t->World()->Particles();
    r.count = system->GetCount();
    // The lattice's corners: (-30, -30), (30, -30), (30, 30), (-30, 30) about the middle.
    int corner[4] = {};
    for (int i = 0; i < r.count; ++i) {
        const b2Vec2 p = t->Pixels(i) - b2Vec2(400, 400);
        for (int k = 0; k < 4; ++k) {
            const b2Vec2 want(k == 1 || k == 2 ? 30.0f : -30.0f, k >= 2 ? 30.0f : -30.0f);
            if ((p - want).Length() < 0.01f) corner[k] = i;
        }
    }
    auto deformation = [&] {
        double most = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                const double made = (a + b) % 2 == 0 ? 60 * std::sqrt(2.0) : 60;  // 0-2 and 1-3 across
                most = std::max(most, std::fabs(t->Distance(corner[a], corner[b]) - made) / made);
            }
        return most;
    };
    int landed = -1;
    for (int frame = 0; frame < 400; ++frame) {
        Runner_StepFrames(1);
        r.worst = std::max(r.worst, deformation());
        if (landed < 0 && t->Pixels(corner[2]).y > 490) landed = frame;
        if (landed >= 0 && frame == landed + 60) r.afterASecond = deformation();
    }
    r.end = deformation();
    return r;
}

TEST_F(ParticleForces, ElasticBoxSquashesAndComesBack) {
    Open();
    Container(100, 100, 700, 500);
    const Squash elastic = DropBox(this, 16, 1, 0);
    EXPECT_EQ(System()->GetCount(), elastic.count);
    EXPECT_EQ(elastic.count, 121);
    // Two triads a lattice square.
    EXPECT_EQ(System()->Triads().size(), 200u);
    EXPECT_GT(elastic.worst, 0.1);
    EXPECT_GE(elastic.afterASecond, 0.0);
    EXPECT_LT(elastic.afterASecond, 0.05);
    EXPECT_LT(elastic.end, 0.05);

    // Water of the same shape does not come back.
    TearDown();
    Open();
    Container(100, 100, 700, 500);
    const Squash water = DropBox(this, 0, 1, 0);
    EXPECT_GT(water.end, 0.5);
}

TEST_F(ParticleForces, WeakerGroupGivesMoreAtTheSameImpact) {
    // Strength scales the springs and triads: at the same impact the group
    // of strength 0.5 gives further than the one of strength 1, for elastic
    // and for spring particles alike.
    for (double flags : {16.0, 8.0}) {
        Squash by[2];
        const double strengths[2] = {1.0, 0.5};
        for (int k = 0; k < 2; ++k) {
            Open();
            Container(100, 100, 700, 500);
            by[k] = DropBox(this, flags, strengths[k], 0);
            EXPECT_FLOAT_EQ(World()->ParticleGroup(0)->Strength(), float(strengths[k]));
            TearDown();
        }
        EXPECT_GT(by[1].worst, by[0].worst * 1.15) << "flags " << flags;
    }
}

TEST_F(ParticleForces, TensileGroupBecomesRound) {
    Room room;
    room.gravityY = 0;
    for (double flags : {128.0, 0.0}) {
        Open(room);
        Call("physics_particle_set_radius", {4});
        const int g = Group(flags, 0, 400, 400, 60, 15);
        const int n = Count(g);
        auto ratio = [&] {
            b2Vec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
            for (int i = 0; i < n; ++i) lo = b2Min(lo, Pixels(i)), hi = b2Max(hi, Pixels(i));
            return (hi.x - lo.x) / (hi.y - lo.y);
        };
        EXPECT_NEAR(ratio(), 5.0, 0.01);
        Runner_StepFrames(1200);
        EXPECT_EQ(System()->GetCount(), n);
        if (flags == 128) {
            EXPECT_NEAR(ratio(), 1.0, 0.1);
            Runner_StepFrames(300);
            EXPECT_NEAR(ratio(), 1.0, 0.1);
        } else {
            // Plain water keeps its shape without gravity.
            EXPECT_GT(ratio(), 4.0);
        }
        TearDown();
    }
}

// Water particles that lie inside the convex hull of the particles
// [first, last), more than `inset` pixels from its edge.
int WaterInsideHull(ParticleForces* t, int first, int last, float inset) {
    std::vector<b2Vec2> points;
    for (int i = first; i < last; ++i) points.push_back(t->Pixels(i));
    std::sort(points.begin(), points.end(),
              [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<b2Vec2> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && b2Cross(hull[k - 1] - hull[k - 2], points[i] - hull[k - 2]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && b2Cross(hull[k - 1] - hull[k - 2], points[i] - hull[k - 2]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    int inside = 0;
    for (int i = 0; i < t->World()->Particles()->GetCount(); ++i) {
        if (i >= first && i < last) continue;
        const b2Vec2 p = t->Pixels(i);
        bool in = true;
        for (size_t e = 0; e < hull.size() && in; ++e) {
            const b2Vec2 edge = hull[(e + 1) % hull.size()] - hull[e];
            in = b2Cross(edge, p - hull[e]) / edge.Length() > inset;
        }
        inside += in;
    }
    return inside;
}

TEST_F(ParticleForces, SolidGroupPushesTheWaterAside) {
    // A rigid 60 x 60 pixel group thrown down at 600 pixels a second into
    // water 110 pixels deep: solid, the water is thrown out of it; only
    // rigid, some stays caught among its particles.
    int caught[2];
    for (int solid = 1; solid >= 0; --solid) {
        Open();
        Call("physics_particle_set_radius", {4});
        Container(100, 100, 500, 500);
        Group(0, 0, 300, 440, 195, 55);
        Runner_StepFrames(120);
        const int g = Group(0, 2 + solid, 300, 250, 30, 30, 1, 0, 600);
        ASSERT_EQ(g, 1);
        const int first = World()->ParticleGroup(g)->First(), n = Count(g);
        std::vector<b2Vec2> made;
        for (int i = first; i < first + n; ++i) made.push_back(Pixels(i));
        caught[solid] = 0;
        for (int k = 0; k < 4; ++k) {
            Runner_StepFrames(60);
            caught[solid] = std::max(caught[solid], WaterInsideHull(this, first, first + n, 4));
        }
        // Together: every distance within the group as it was made.
        for (int a = 0; a < n; a += 7)
            for (int b = a + 1; b < n; b += 5)
                EXPECT_NEAR(Distance(first + a, first + b), (made[size_t(a)] - made[size_t(b)]).Length(), 1.0);
        TearDown();
    }
    EXPECT_EQ(caught[1], 0);
    EXPECT_GT(caught[0], 3);
}

TEST_F(ParticleForces, StrengthIsClampedToZeroToOne) {
    Open();
    const std::pair<double, float> cases[] = {{5, 1.0f}, {-2, 0.0f}, {0.25, 0.25f}, {1, 1.0f}};
    for (const auto& c : cases) {
        const int g = Group(8 + 16, 0, 100, 100, 20, 20, c.first);
        ASSERT_GE(g, 0) << c.first;
        EXPECT_EQ(World()->ParticleGroup(g)->Strength(), c.second) << c.first;
        for (const auto& pair : System()->Pairs()) EXPECT_LE(pair.strength, 1.0f);
        Call("physics_particle_group_delete", {g});
        Runner_StepFrames(1);
    }
    EXPECT_EQ(Group(8, 0, 100, 100, 20, 20, NAN), -1);
    EXPECT_EQ(Group(8, 0, 100, 100, 20, 20, INFINITY), -1);
    EXPECT_EQ(System()->GetCount(), 0);
    EXPECT_TRUE(System()->Pairs().empty());
    EXPECT_TRUE(System()->Triads().empty());
}

TEST_F(ParticleForces, EqualInputsGiveEqualPositionsWithEveryForce) {
    std::vector<b2Vec2> runs[2];
    for (auto& run : runs) {
        Open();
        Call("physics_particle_set_radius", {3});
        Container(0, 0, 300, 200);
        Group(0, 0, 150, 150, 140, 40);
        Group(8, 0, 60, 60, 20, 10, 0.7);
        Group(16, 1, 150, 60, 20, 20, 0.5);
        Group(128, 0, 240, 60, 20, 10);
        Group(8 + 16, 3, 200, 30, 10, 10);
        const int a = Group(16, 0, 100, 20, 10, 5), b = Group(16 + 8, 0, 125, 20, 10, 5);
        Call("physics_particle_group_join", {a, b});
        Runner_StepFrames(90);
        run.assign(System()->Positions(), System()->Positions() + System()->GetCount());
        TearDown();
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(b2Vec2)), 0);
}

TEST_F(ParticleForces, JoinTiesTheTwoGroupsWhereTheyTouch) {
    Open();
    Call("physics_particle_set_radius", {4});
    const int a = Group(8 + 16, 0, 100, 100, 12, 12), b = Group(8 + 16, 0, 130, 100, 12, 12);
    const size_t pairs = System()->Pairs().size(), triads = System()->Triads().size();
    const int n = System()->GetCount();
    Call("physics_particle_group_join", {a, b});
    EXPECT_EQ(Count(a), n);
    // The columns at x 112 and 118 touch: five new pairs across, and triads
    // across the seam.
    EXPECT_EQ(System()->Pairs().size(), pairs + 5);
    EXPECT_GT(System()->Triads().size(), triads);
    for (const auto& pair : System()->Pairs()) {
        EXPECT_LT(pair.a, n);
        EXPECT_LT(pair.b, n);
        EXPECT_NEAR(b2Distance(System()->Positions()[pair.a], System()->Positions()[pair.b]), pair.distance, 1e-5f);
    }
    // Deleting particles drops the pairs and triads they were in, and the
    // others follow their particles' new indices.
    Call("physics_particle_delete_region_box", {100, 100, 13, 13});
    Runner_StepFrames(1);
    ASSERT_EQ(System()->GetCount(), n / 2);
    for (const auto& pair : System()->Pairs()) {
        EXPECT_LT(pair.b, n / 2);
        EXPECT_GT(Pixels(pair.a).x, 113.0f);
    }
    for (const auto& triad : System()->Triads()) EXPECT_LT(triad.c, n / 2);
}

// ---------------------------------------------------------------------------
// The destruction listener

struct Goodbyes {
    std::vector<int> categories;  // of each particle reported, in order
};

void SayGoodbye(void* context, CParticleSystem* system, int32_t index) {
    static_cast<Goodbyes*>(context)->categories.push_back(system->UserData()[index]);
}

TEST_F(ParticleForces, DestructionListenerHearsOfTheSystemsRemovals) {
    Open();
    Goodbyes heard;
    System()->SetDestructionListener(SayGoodbye, &heard);
    auto create = [&](double flags, double x, double y, double xSpeed, double category) {
        return int(Call("physics_particle_create", {flags, x, y, xSpeed, 0, 0xFFFFFF, 1, category}));
    };
    // Category numbers tell the particles apart in the reports.
    create(512 + 2, 100, 100, 0, 1);     // a zombie from the start: reported
    create(2, 140, 100, 0, 2);           // a zombie without the flag: not
    const int late = create(512, 180, 100, 0, 3);  // a zombie by a flag change: reported
    const int deleted = create(512, 220, 100, 0, 4);  // deleted by index: not
    create(512, 5000, 5000, 0, 5);       // in a deleted region: reported
    create(0, 5000, 5010, 0, 6);         // in it without the flag: not
    // Out of the world: at the edge of what the numbers hold, moving out.
    create(512, 9999990, 100, 1000, 7);
    Call("physics_particle_group_begin", {512, 0, 400, 100, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 8});
    Call("physics_particle_group_circle", {10});
    const int g = int(Call("physics_particle_group_end", {}));
    const int inGroup = Count(g);
    ASSERT_GT(inGroup, 0);
    create(512, 600, 100, 0, 9);  // stays
    Call("physics_particle_set_flags", {late, 512 + 2});
    Call("physics_particle_delete", {deleted});
    Call("physics_particle_delete_region_circle", {5000, 5005, 20});
    Call("physics_particle_group_delete", {g});
    ASSERT_EQ(System()->GetCount(), 8 + inGroup);  // all still there until the step ends
    EXPECT_TRUE(heard.categories.empty());
    Runner_StepFrames(1);
    // In index order, each with its own data still readable.
    EXPECT_EQ(heard.categories, (std::vector<int>{1, 3, 5, 7}));
    ASSERT_EQ(System()->GetCount(), 1);
    EXPECT_EQ(System()->UserData()[0], 9);
    // The world's teardown reports nothing either.
    heard.categories.clear();
    create(512, 100, 100, 0, 10);
    Call("physics_particle_group_begin", {512, 0, 400, 100, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 11});
    Call("physics_particle_group_circle", {10});
    Call("physics_particle_group_end", {});
    TearDown();
    EXPECT_TRUE(heard.categories.empty());
}

}  // namespace
