// Physics particles through the built-ins in a writer-made room with a world
// (0.1 metres a pixel, gravity 10 down): creation, groups and their table,
// regions, data export, the solver's water, walls, zombies and rigid groups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Physics/PhysicsParticles.h"
#include "tests/PhysicsGame.h"

namespace {

// Exports are written over a buffer filled with this byte, so the bytes that still hold it at the
// end show where the writing stopped.
constexpr uint8_t kUnwritten = 0xEE;

// Whether a run-time error report holds the text.
bool Reports(const std::string& error, const std::string& text) { return error.find(text) != std::string::npos; }

// Tests act through the built-ins by name, as a game would, and read the result either through
// other built-ins (pixels, degrees) or straight from the particle system (metres). Open() must
// come first, since System() goes through the world it makes.
class PhysicsParticles : public PhysicsGame {
protected:
    CParticleSystem* System() { return World()->Particles(); }
    // Makes a particle at rest: both speeds are passed as 0. Returns the new particle's index, or
    // -1 when it was refused.
    int Create(double flags, double x, double y, double colour = 0xFFFFFF, double alpha = 1, double category = 0) {
        return int(Call("physics_particle_create", {flags, x, y, 0, 0, colour, alpha, category}));
    }
    // The order matters: begin sets the definition, the shape call gives its outline, and only end
    // makes the particles. Returns the group's slot, or -1 if nothing was made.
    int GroupBox(double x, double y, double halfWidth, double halfHeight, double groupFlags = 0, double angle = 0,
                 double angularSpeed = 0) {
        Call("physics_particle_group_begin",
             {0, groupFlags, x, y, angle, 0, 0, angularSpeed, 0xFFFFFF, 1, 1, 0});
        Call("physics_particle_group_box", {halfWidth, halfHeight});
        return int(Call("physics_particle_group_end", {}));
    }
    // A static box of walls 10 pixels thick around the inside (left, top)-(right, bottom).
    void Container(float left, float top, float right, float bottom) {
        const float cx = (left + right) / 2, cy = (top + bottom) / 2;
        const float hw = (right - left) / 2, hh = (bottom - top) / 2;
        auto wall = [&](float x, float y, float w, float h) {
            CObjectInstance* i = Add(x, y, physics_game::OBJ_B);
            // A failed ASSERT leaves only this lambda, so the test itself would run on with a wall
            // missing.
            ASSERT_EQ(Call("physics_fixture_bind", {Box(w, h, 0), i->id}), 0);
        };
        // Each wall's centre lies 5 pixels outside the edge with a half thickness of 5, so its
        // inner face is exactly on the edge. The extra 10 in length makes the walls overlap at the
        // corners: for (0, 0)-(400, 300) the floor spans x -10 to 410, y 300 to 310.
        wall(cx, bottom + 5, hw + 10, 5);
        wall(cx, top - 5, hw + 10, 5);
        wall(left - 5, cy, 5, hh + 10);
        wall(right + 5, cy, 5, hh + 10);
    }
    // The bytes a data export writes into a new fixed buffer of alignment 1
    // (its id goes between the arguments before and after).
    std::vector<uint8_t> Export(const char* name, std::vector<double> before, std::vector<double> after, int size) {
        int buffer = Buffer_Create(size, eBuffer_Fixed, 1);
        std::vector<BuiltinArg> args;
        for (double v : before) args.emplace_back(v);
        args.emplace_back(buffer);
        for (double v : after) args.emplace_back(v);
        IBuffer* b = Buffer_Get(buffer);
        // The fill must come after creation and before the call, as the length of the export is
        // worked out from it.
        std::memset(b->m_pData, kUnwritten, size_t(size));
        // The built-in returns -1 even when it succeeds and leaves the buffer's position at 0, so
        // neither tells how much was written.
        EXPECT_EQ(Call(name, args), -1);
        EXPECT_EQ(b->m_Position, 0);
        // Copied out before the buffer is deleted. Trimming runs from the back, so expected data
        // must not itself end in 0xEE; the last bytes used by the tests are 0xFF or 0x7F.
        std::vector<uint8_t> bytes(b->m_pData, b->m_pData + size);
        // Up to the first byte left as it was.
        while (!bytes.empty() && bytes.back() == kUnwritten) bytes.pop_back();
        Buffer_Delete(buffer);
        return bytes;
    }
};

// Reads a value at any byte offset; memcpy is used because the offset need not be aligned for T.
// There is no bounds check, so callers assert the size first.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

TEST_F(PhysicsParticles, ColourAndRecordLayout) {
    Open();
    ASSERT_EQ(Create(0, 30, 40, 255, 1, 7), 0);
    // Mask 8 selects the colour alone, 4 bytes a particle.
    std::vector<uint8_t> colour = Export("physics_particle_get_data", {}, {8}, 64);
    ASSERT_EQ(colour.size(), 4u);
    // This is 0xFFFF0000: full alpha on top, then red. The colour 255 given to the built-in had
    // its red in the low byte.
    EXPECT_EQ(At<uint32_t>(colour, 0), 4294901760u);

    ASSERT_EQ(Create(32, 50, 60, 0x123456, 0.5, -3), 1);
    // Mask 31 sets all five field bits, giving 28 bytes a particle and 56 for two. The second
    // record therefore starts at 28, with flags at 0, position at 4 and 8, colour at 20 and
    // category at 24.
    std::vector<uint8_t> all = Export("physics_particle_get_data", {}, {31}, 256);
    ASSERT_EQ(all.size(), 56u);
    EXPECT_EQ(At<uint32_t>(all, 28), 32u);
    EXPECT_FLOAT_EQ(At<float>(all, 28 + 4), 50);
    EXPECT_FLOAT_EQ(At<float>(all, 28 + 8), 60);
    // Red and blue change places: 0x123456 becomes 0x563412, below an alpha of 127.
    EXPECT_EQ(At<uint32_t>(all, 28 + 20), 0x7F563412u);
    EXPECT_EQ(At<int32_t>(all, 28 + 24), -3);
    std::vector<uint8_t> one = Export("physics_particle_get_data_particle", {1}, {16}, 16);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(At<int32_t>(one, 0), -3);
    // Index 2 is one past the last particle, and the export leaves the buffer untouched.
    EXPECT_TRUE(Export("physics_particle_get_data_particle", {2}, {31}, 16).empty());
}

TEST_F(PhysicsParticles, AlphaIsClampedNotWrapped) {
    Open();
    // The cases tell clamping from wrapping: 1.5 * 255 is 382, which would wrap to 126 in a byte.
    // The 0.5 case shows that 127.5 is cut, not rounded up.
    const std::pair<double, uint32_t> cases[] = {{1.5, 255}, {-0.5, 0}, {0.5, 127}, {1, 255}};
    for (const auto& c : cases) Create(0, 10, 10, 0, c.first);
    GroupBox(100, 100, 1, 1);  // begin with alpha 1
    // A group takes its alpha from begin, a separate way in from single particles. Here 3.0 * 255
    // = 765 would wrap to 253.
    Call("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 0, 3.0, 1, 0});
    Call("physics_particle_group_circle", {1});
    ASSERT_GE(Call("physics_particle_group_end", {}), 0);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(System()->Colours()[i].a, cases[i].second) << i;
    // New particles go at the end, so the last one belongs to the circle just made.
    EXPECT_EQ(System()->Colours()[System()->GetCount() - 1].a, 255);
}

TEST_F(PhysicsParticles, GroupShapesTableAndJoins) {
    Open();
    Call("physics_particle_set_radius", {0.5});  // a lattice of 0.75 pixels
    // A zero half extent is a pixel: a 2 x 2 pixel box.
    const int box = GroupBox(0, 0, 0, 0);
    ASSERT_EQ(box, 0);
    const int n = int(Call("physics_particle_group_count", {box}));
    EXPECT_EQ(n, 9);  // -0.75, 0, 0.75 on both axes
    // A ninth point is ignored: the hull of the first eight (a square) stays.
    Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0});
    Call("physics_particle_group_polygon", {});
    // Corners and side middles of an 8 x 8 pixel square, so that all eight points are used up
    // before (40, 40) arrives.
    const double square[8][2] = {{-4, -4}, {0, -4}, {4, -4}, {4, 0}, {4, 4}, {0, 4}, {-4, 4}, {-4, 0}};
    for (const auto& p : square) Call("physics_particle_group_add_point", {p[0], p[1]});
    Call("physics_particle_group_add_point", {40, 40});
    const int polygon = int(Call("physics_particle_group_end", {}));
    ASSERT_EQ(polygon, 1);
    // In metres: the square ends at 4 pixels, 0.4, with a little room for rounding. Had (40, 40)
    // joined the hull, particles would lie far beyond.
    for (int i = 0; i < System()->GetCount(); ++i) EXPECT_LE(System()->Positions()[i].y, 0.41f);
    // Too few points: nothing.
    Call("physics_particle_group_polygon", {});
    Call("physics_particle_group_add_point", {0, 0});
    Call("physics_particle_group_add_point", {4, 0});
    EXPECT_EQ(Call("physics_particle_group_end", {}), -1);

    const int before = System()->GetCount();
    const int nPolygon = int(Call("physics_particle_group_count", {polygon}));
    // The second group's particles move into the first and its slot falls empty at once; the
    // number of particles in the system does not change.
    Call("physics_particle_group_join", {box, polygon});
    EXPECT_EQ(Call("physics_particle_group_count", {polygon}), 0);
    EXPECT_EQ(Call("physics_particle_group_count", {box}), n + nPolygon);
    EXPECT_EQ(System()->GetCount(), before);

    // Slots 1.. are free again; ten live groups fill 10 slots, the eleventh grows the table to 16.
    Call("physics_particle_group_circle", {1});
    std::vector<int> slots;
    // The definition outlives end, so calling end again and again makes a new group from the same
    // circle each time. Slot 0 is still held by the joined group, which leaves 1 to 9 for these.
    for (int i = 0; i < 9; ++i) slots.push_back(int(Call("physics_particle_group_end", {})));
    EXPECT_EQ(slots.front(), 1);
    EXPECT_EQ(slots.back(), 9);
    EXPECT_EQ(World()->ParticleGroupSlots(), 10);
    EXPECT_EQ(Call("physics_particle_group_end", {}), 10);
    EXPECT_EQ(World()->ParticleGroupSlots(), 16);
    Call("physics_particle_group_delete", {4});
    EXPECT_EQ(Call("physics_particle_group_count", {4}), 0);
    // The freed slot is taken again straight away, before any step has run, and before the higher
    // free slots.
    EXPECT_EQ(Call("physics_particle_group_end", {}), 4);
}

TEST_F(PhysicsParticles, GroupGettersTruncateTheirIndex) {
    Open();
    Call("physics_particle_set_radius", {1});
    GroupBox(10, 10, 3, 3);
    GroupBox(20, 20, 3, 3);
    // The third group sits in slot 2 with values unlike the others, so a getter that picked
    // another slot would be noticed.
    EXPECT_EQ(GroupBox(-50, 70, 3, 3, 0, 30), 2);
    EXPECT_FLOAT_EQ(Call("physics_particle_group_get_x", {2.9}), -50);
    EXPECT_FLOAT_EQ(Call("physics_particle_group_get_y", {2.9}), 70);
    // The getter gives the angle with its sign turned round: made with 30, read as -30.
    EXPECT_NEAR(Call("physics_particle_group_get_angle", {2.9}), -30, 1e-4);
    // Rounded elsewhere: 2.9 is group 3, which does not exist.
    EXPECT_EQ(Call("physics_particle_group_count", {2.9}), 0);
    EXPECT_GT(Call("physics_particle_group_count", {2}), 0);
    // A group that does not exist reads as 0 rather than as an error.
    EXPECT_EQ(Call("physics_particle_group_get_mass", {7}), 0);
    EXPECT_GT(Call("physics_particle_group_get_mass", {1.9}), 0);
    Call("physics_particle_set_group_flags", {1, 3});
    EXPECT_EQ(Call("physics_particle_get_group_flags", {1}), 3);
    EXPECT_EQ(Call("physics_particle_get_group_flags", {12}), 0);
}

TEST_F(PhysicsParticles, RegionsAndPolygonLists) {
    Room still;
    // Without gravity the row is not pulled away from the regions during the steps between the
    // deletions.
    still.gravityY = 0;
    Open(still);
    // A row of particles along x at y 0, 10 pixels apart, x 0..190.
    auto fill = [&] {
        for (int i = 0; i < 20; ++i) Create(0, i * 10, 0);
    };
    auto list = [&](std::vector<double> values) {
        int id = int(Call("ds_list_create", {}));
        for (double v : values) Call("ds_list_add", {id, v});
        return id;
    };
    fill();
    // 7 values: 3 points, a triangle around x 0..40; the odd one is ignored.
    Call("physics_particle_delete_region_poly", {list({-6, -5, 46, -5, 20, 20, 999})});
    // Deleted particles are still counted until a step has run, so every count below follows a
    // step.
    Runner_StepFrames(1);
    // At y 0 the triangle's sides have moved in by a fifth of 26, to x -0.8 and 40.8. That takes
    // the five particles at 0 to 40 and leaves 15.
    EXPECT_EQ(Call("physics_particle_count", {}), 15);
    // 20 values: the first 8 points (a box around 50..95); the rest would take everything.
    std::vector<double> values = {45, -5, 70, -5, 95, -5, 95, 0, 95, 5, 70, 5, 45, 5, 45, 0,
                                  -1000, -1000, 1000, -1000};
    Call("physics_particle_delete_region_poly", {list(values)});
    Runner_StepFrames(1);
    // The box from 45 to 95 takes the five at 50 to 90; the ten from 100 to 190 remain.
    EXPECT_EQ(Call("physics_particle_count", {}), 10);
    EXPECT_TRUE(Reports(ErrorOf("physics_particle_delete_region_poly", {77}), "Data structure with index does not exist."));
    // Degenerate: a line and two points delete nothing.
    Call("physics_particle_delete_region_poly", {list({0, 0, 100, 0, 200, 0})});
    // Two points fall short of a polygon. Both this list and the line before it pass over
    // particles at 100 and beyond, so a wrong deletion would show in the count.
    Call("physics_particle_delete_region_poly", {list({0, 0, 100, 0})});
    Call("physics_particle_delete_region_circle", {150, 0, 12});
    Call("physics_particle_delete_region_box", {185, 0, 6, 1});
    Call("physics_particle_delete_region_circle", {NAN, 0, 1000});
    Runner_StepFrames(1);
    // The circle takes 140, 150 and 160, the box takes 180 and 190, and the NAN circle nothing: 10
    // - 3 - 2 = 5.
    EXPECT_EQ(Call("physics_particle_count", {}), 5);
}

TEST_F(PhysicsParticles, NoWorldTextsAndResults) {
    Open(Room{60, false});
    // The name in the report is kept apart from the name called because they differ for some
    // built-ins: physics_particle_get_radius reports itself as physics_particle_radius.
    struct Case {
        const char* name;
        std::vector<BuiltinArg> args;
        const char* reported;
        double result;
    };
    const Case cases[] = {
        {"physics_particle_create", {0, 0, 0, 0, 0, 0, 1, 0}, "physics_particle_create", -1},
        {"physics_particle_draw", {0, 0, 0, 0}, "physics_particles_draw", 0},
        {"physics_particle_draw_ext", {0, 0, 0, 0, 1, 1, 0, 0, 1}, "physics_particles_draw", 0},
        {"physics_particle_get_data", {0, 1}, "physics_particle_data", -1},
        {"physics_particle_get_max_count", {}, "physics_particle_max_count", -1},
        {"physics_particle_get_radius", {}, "physics_particle_radius", -1},
        {"physics_particle_get_density", {}, "physics_particle_density", -1},
        {"physics_particle_get_damping", {}, "physics_particle_damping", -1},
        {"physics_particle_get_gravity_scale", {}, "physics_particle_gravity_scale", -1},
        {"physics_particle_count", {}, "physics_particle_count", -1},
        {"physics_particle_group_end", {}, "physics_particle_group_end", -1},
        {"physics_particle_group_get_ang_vel", {0}, "physics_particle_group_get_ang_vel", -1},
        {"physics_particle_get_group_flags", {0}, "physics_particle_get_group_flags", -1},
        {"physics_particle_set_density", {1}, "physics_particle_set_density", 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const double r = Call(c.name, c.args, nullptr, &error);
        EXPECT_TRUE(Reports(error, std::string(c.reported) + "() The current room does not have a physics world representation"))
            << error;
        // A result of 0 in the table means that the return value is not checked, only the report.
        if (c.result != 0) {
            EXPECT_EQ(r, c.result) << c.name;
        }
    }
}

TEST_F(PhysicsParticles, BadNumbersMakeNothing) {
    Open();
    EXPECT_EQ(Create(0, NAN, 0), -1);
    EXPECT_EQ(Create(0, 1e30, 0), -1);
    EXPECT_EQ(Call("physics_particle_create", {0, 0, 0, INFINITY, 0, 0, 1, 0}), -1);
    EXPECT_EQ(GroupBox(NAN, 0, 4, 4), -1);
    EXPECT_EQ(GroupBox(0, 0, 1e30, 4), -1);
    Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    // A circle this large would need an enormous number of particles, so the group must be refused
    // before they are made.
    Call("physics_particle_group_circle", {1e12});
    EXPECT_EQ(Call("physics_particle_group_end", {}), -1);
    EXPECT_NE(ErrorOf("physics_particle_set_radius", {NAN}), "");
    EXPECT_NE(ErrorOf("physics_particle_set_radius", {-1}), "");
    EXPECT_NE(ErrorOf("physics_particle_set_max_count", {1e12}), "");
    EXPECT_NE(ErrorOf("physics_particle_set_density", {INFINITY}), "");
    EXPECT_NE(ErrorOf("physics_particle_set_gravity_scale", {NAN}), "");
    // None of the refused calls may leave a particle behind, and the refused radii must leave the
    // default in place.
    EXPECT_EQ(Call("physics_particle_count", {}), 0);
    EXPECT_FLOAT_EQ(Call("physics_particle_get_radius", {}), 10);  // 1 metre

    Call("physics_particle_set_max_count", {2});
    EXPECT_EQ(Create(0, 0, 0), 0);
    EXPECT_EQ(Create(0, 20, 0), 1);
    // The limit of 2 is reached, so the third is refused; the older particles are not replaced.
    EXPECT_EQ(Create(0, 40, 0), -1);
    EXPECT_EQ(Call("physics_particle_get_max_count", {}), 2);
    // No shape at all in a fresh world: nothing.
    TearDown();
    Open();
    Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    EXPECT_EQ(Call("physics_particle_group_end", {}), -1);
    // A real buffer is kept beside the bad id so that a write landing in it by mistake would be
    // seen.
    const int buffer = Buffer_Create(16, eBuffer_Fixed, 1);
    std::memset(Buffer_Get(buffer)->m_pData, kUnwritten, 16);
    Create(0, 0, 0);
    EXPECT_TRUE(Reports(ErrorOf("physics_particle_get_data", {buffer + 5, 31}), "Illegal Buffer Index"));
    EXPECT_EQ(Buffer_Get(buffer)->m_pData[0], kUnwritten);
    Buffer_Delete(buffer);
}

TEST_F(PhysicsParticles, WaterSettlesInAClosedBox) {
    Open();
    Call("physics_particle_set_radius", {2.5});  // 0.25 m, a diameter of 5 pixels
    Container(0, 0, 400, 300);
    // 50 x 20 particles, 7 pixels apart, from the top.
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 50; ++i) ASSERT_GE(Create(0, 20 + i * 7 + (j % 2) * 2, 20 + j * 7), 0);
    // The 7 pixel spacing is wider than the 5 pixel diameter, so no particles touch at the start.
    ASSERT_EQ(System()->GetCount(), 1000);
    // The mean distance to the nearest other particle, in diameters.
    auto meanNearest = [&] {
        // Compares every particle with every other, a million distances a call for 1000 particles;
        // it is called only three times for that reason.
        const int n = System()->GetCount();
        const b2Vec2* p = System()->Positions();
        double total = 0;
        for (int i = 0; i < n; ++i) {
            float nearest = 1e9f;
            for (int j = 0; j < n; ++j)
                if (j != i) nearest = std::min(nearest, (p[i] - p[j]).Length());
            total += nearest;
        }
        // Positions are in metres, and 0.5 is the diameter there. A mean distance of 0.35 metres
        // gives 0.7.
        return total / n / 0.5;
    };
    for (int k = 0; k < 3; ++k) {
        Runner_StepFrames(100);
        const double mean = meanNearest();
        // Guards against water that sinks into itself under its own weight; the spacing used when
        // a group is filled is 0.75 diameters.
        EXPECT_GT(mean, 0.7) << "after " << (k + 1) * 100 << " steps";
    }
    const int n = System()->GetCount();
    ASSERT_EQ(n, 1000);
    const b2Vec2* p = System()->Positions();
    int low = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_GT(p[i].x, 0.0f);
        EXPECT_LT(p[i].x, 40.0f);
        EXPECT_GT(p[i].y, 0.0f);
        EXPECT_LT(p[i].y, 30.0f);
        low += p[i].y > 25.0f;
    }
    // Settled at the bottom: nearly all lie in its lowest 5 metres.
    EXPECT_GT(low, 950);
}

TEST_F(PhysicsParticles, WallsStayZombiesGo) {
    Open();
    Call("physics_particle_set_radius", {2.5});
    // Made first so that it has index 0, which stays valid when the zombie at the end of the list
    // is removed.
    const int wall = Create(4, 100, 100);
    const b2Vec2 made = System()->Positions()[wall];
    for (int i = 0; i < 10; ++i) Create(0, 100, 40 - i * 6);
    const int zombie = Create(2, 50, 50);
    EXPECT_EQ(zombie, 11);
    // The zombie still counts here; it goes with the next step.
    EXPECT_EQ(Call("physics_particle_count", {}), 12);
    Runner_StepFrames(1);
    EXPECT_EQ(Call("physics_particle_count", {}), 11);
    EXPECT_EQ(System()->Positions()[wall].y, made.y);
    const b2Vec2 at = System()->Positions()[wall];
    Runner_StepFrames(120);
    EXPECT_EQ(System()->Positions()[wall].x, at.x);
    EXPECT_EQ(System()->Positions()[wall].y, at.y);
    EXPECT_EQ(System()->Flags()[wall], 4u);
    // The water piled on the wall particle rather than passing through it.
    int above = 0;
    // Smaller y is higher. In 120 steps, two seconds, free fall covers 200 pixels, so even the
    // topmost particle, from y -14, would have passed y 100 if nothing had held it.
    for (int i = 1; i < System()->GetCount(); ++i) above += System()->Positions()[i].y < 10.0f;
    EXPECT_GT(above, 0);
}

TEST_F(PhysicsParticles, RigidGroupKeepsItsShape) {
    Open();
    Call("physics_particle_set_radius", {2.5});
    Container(0, 0, 300, 300);
    // Tilted and spinning from the start, so the group has to keep its shape while turning as well
    // as falling.
    const int g = GroupBox(150, 100, 30, 12, 2, 20, 90);
    ASSERT_EQ(g, 0);
    const int first = System()->GetCount() - int(Call("physics_particle_group_count", {g}));
    const int n = System()->GetCount();
    // A copy is needed, since the system's own positions change with each step.
    std::vector<b2Vec2> start(System()->Positions(), System()->Positions() + n);
    const double angle0 = Call("physics_particle_group_get_angle", {g});
    double worst = 0;
    for (int frame = 0; frame < 150; ++frame) {
        Runner_StepFrames(1);
        const b2Vec2* p = System()->Positions();
        // Steps of 3 and 5 sample the pairs to keep 150 frames cheap. The worst relative change
        // over all frames is kept, so a passing distortion counts too.
        for (int a = first; a < n; a += 3)
            for (int b = a + 1; b < n; b += 5) {
                const float d0 = (start[size_t(a)] - start[size_t(b)]).Length();
                worst = std::max(worst, double(std::fabs((p[a] - p[b]).Length() - d0) / d0));
            }
    }
    EXPECT_LT(worst, 0.01);
    EXPECT_GT(Call("physics_particle_group_get_y", {g}), 100);  // it fell
    EXPECT_NE(Call("physics_particle_group_get_angle", {g}), angle0);  // and turned
}

TEST_F(PhysicsParticles, EqualInputsGiveEqualPositions) {
    std::vector<b2Vec2> runs[2];
    for (auto& run : runs) {
        Open();
        Call("physics_particle_set_radius", {2.5});
        Container(0, 0, 100, 100);
        // Every third particle has flag 32, the rest are plain. The 4 pixel spacing is less than
        // the 5 pixel diameter, so they push on each other from the first step.
        for (int i = 0; i < 200; ++i) Create(i % 3 == 0 ? 32 : 0, 10 + (i % 20) * 4, 10 + (i / 20) * 4);
        GroupBox(50, 80, 8, 8, 2);
        Runner_StepFrames(60);
        // Copied before TearDown takes the world away. The test framework calls TearDown once more
        // at the end, so it has to bear a second call.
        run.assign(System()->Positions(), System()->Positions() + System()->GetCount());
        TearDown();
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // Compares the bits, not values within a tolerance: a difference in the last place of one
    // coordinate fails the test.
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(b2Vec2)), 0);
}

}  // namespace

namespace {

TEST_F(PhysicsParticles, TheWholeTableInItsOrder) {
    Open();
    // Both names and order count, because the ids are expected to follow one another without a
    // gap. A built-in added in the middle shifts the id of every row after it.
    const std::pair<const char*, int> rows[] = {
        {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
        {"physics_world_update_iterations", 1}, {"physics_world_draw_debug", 1}, {"physics_pause_enable", 1},
        {"physics_fixture_create", 0}, {"physics_fixture_set_kinematic", 1}, {"physics_fixture_set_awake", 2},
        {"physics_fixture_set_density", 2}, {"physics_fixture_set_restitution", 2},
        {"physics_fixture_set_friction", 2}, {"physics_fixture_set_collision_group", 2},
        {"physics_fixture_set_sensor", 2}, {"physics_fixture_set_linear_damping", 2},
        {"physics_fixture_set_angular_damping", 2}, {"physics_fixture_set_circle_shape", 2},
        {"physics_fixture_set_box_shape", 3}, {"physics_fixture_set_edge_shape", 5},
        {"physics_fixture_set_polygon_shape", 1}, {"physics_fixture_set_chain_shape", 2},
        {"physics_fixture_add_point", 3}, {"physics_fixture_bind", 2}, {"physics_fixture_bind_ext", 4},
        {"physics_fixture_delete", 1}, {"physics_apply_force", 4}, {"physics_apply_impulse", 4},
        {"physics_apply_angular_impulse", 1}, {"physics_apply_local_force", 4}, {"physics_apply_local_impulse", 4},
        {"physics_apply_torque", 1}, {"physics_mass_properties", 4}, {"physics_draw_debug", 0},
        {"physics_test_overlap", 4}, {"physics_remove_fixture", 2}, {"physics_get_friction", 1},
        {"physics_get_density", 1}, {"physics_get_restitution", 1}, {"physics_set_friction", 2},
        {"physics_set_density", 2}, {"physics_set_restitution", 2}, {"physics_joint_distance_create", 7},
        {"physics_joint_rope_create", 8}, {"physics_joint_revolute_create", 11},
        {"physics_joint_prismatic_create", 13}, {"physics_joint_pulley_create", 12},
        {"physics_joint_wheel_create", 12}, {"physics_joint_gear_create", 5}, {"physics_joint_weld_create", 8},
        {"physics_joint_friction_create", 7}, {"physics_joint_enable_motor", 2}, {"physics_joint_get_value", 2},
        {"physics_joint_set_value", 3}, {"physics_joint_delete", 1}, {"physics_particle_create", 8},
        {"physics_particle_delete", 1}, {"physics_particle_delete_region_circle", 3},
        {"physics_particle_delete_region_box", 4}, {"physics_particle_delete_region_poly", 1},
        {"physics_particle_set_flags", 2}, {"physics_particle_set_category_flags", 2},
        {"physics_particle_draw", 4}, {"physics_particle_draw_ext", 9}, {"physics_particle_count", 0},
        {"physics_particle_get_data", 2}, {"physics_particle_get_data_particle", 3},
        {"physics_particle_group_begin", 12}, {"physics_particle_group_circle", 1},
        {"physics_particle_group_box", 2}, {"physics_particle_group_polygon", 0},
        {"physics_particle_group_add_point", 2}, {"physics_particle_group_end", 0},
        {"physics_particle_group_join", 2}, {"physics_particle_group_delete", 1},
        {"physics_particle_group_count", 1}, {"physics_particle_group_get_data", 3},
        {"physics_particle_group_get_mass", 1}, {"physics_particle_group_get_inertia", 1},
        {"physics_particle_group_get_centre_x", 1}, {"physics_particle_group_get_centre_y", 1},
        {"physics_particle_group_get_vel_x", 1}, {"physics_particle_group_get_vel_y", 1},
        {"physics_particle_group_get_ang_vel", 1}, {"physics_particle_group_get_x", 1},
        {"physics_particle_group_get_y", 1}, {"physics_particle_group_get_angle", 1},
        {"physics_particle_set_group_flags", 2}, {"physics_particle_get_group_flags", 1},
        {"physics_particle_get_max_count", 0}, {"physics_particle_get_radius", 0},
        {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0},
        {"physics_particle_get_gravity_scale", 0}, {"physics_particle_set_max_count", 1},
        {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1},
        {"physics_particle_set_damping", 1}, {"physics_particle_set_gravity_scale", 1},
    };
    // Keeps the table in step with the 98 used below to find the row after the last.
    ASSERT_EQ(std::size(rows), 98u);
    int first = -1;
    ASSERT_TRUE(Code_Function_Find(rows[0].first, &first));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const int id = first + int(i);
        // Stops the test before asking for a function past the end of the table.
        ASSERT_LT(id, Code_Function_Count());
        EXPECT_STREQ(Code_Function_Get(id)->name, rows[i].first) << i;
        EXPECT_EQ(Code_Function_GetArgCount(id), rows[i].second) << rows[i].first;
    }
    // The next row belongs to another group.
    if (first + 98 < Code_Function_Count()) {
        // With position 0, rfind gives 0 only when the name begins with the prefix, so this fails
        // if one more physics built-in follows the list.
        EXPECT_NE(std::string(Code_Function_Get(first + 98)->name).rfind("physics_", 0), 0u);
    }
}

}  // namespace
