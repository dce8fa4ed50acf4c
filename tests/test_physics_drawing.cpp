// Physics debug drawing on the recording device: the library's drawer with
// the engine's flags and colours, and an instance's own body and joints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "tests/GraphicsFixture.h"

namespace {

// Draws physics worlds, bodies and joints on a recording device and checks the vertices that come
// out. A test builds boxes with BoxAt, calls one of the debug drawing functions, and reads the
// result through Lines or Count, which flush the engine's batch first. The world uses 0.1 metre a
// pixel, so library coordinates appear ten times larger in the recorded segments. The log gathers
// draws until it is cleared, so a test that draws twice clears it in between. The last tests leave
// drawing aside and cover a world deleted before its instances, and overlap tests against a chain.
struct Segment {
    float x0, y0, x1, y1;
    uint32_t colour;
    float Length() const { return std::hypot(x1 - x0, y1 - y0); }
};

class PhysicsDrawing : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Start();
        Graphics::BeginScene();
        // The draw state is a global, so it is saved before being set to opaque green and put back
        // in TearDown for the tests that follow.
        saved = g_DrawState;
        GR_Draw_Init();
        GR_Draw_SetAlpha(1.0f);
        GR_Draw_SetColour(0x00FF00);
        world = new CPhysicsWorld(0.1f, 60);
        world->SetGravity(0, 0);
        // Cleared last, so that nothing drawn during the set-up counts as output of a test.
        rec->ClearLog();
    }
    void TearDown() override {
        // Instances go first, while the world that holds their bodies still exists. A test that
        // deletes the world itself sets the pointer to null, which makes the second delete
        // harmless.
        for (CObjectInstance* i : instances) delete i;
        delete world;
        g_DrawState = saved;
        GraphicsRecordFixture::TearDown();
    }
    // A loose instance at (x, y) pixels with a box body (half sizes in pixels).
    CObjectInstance* BoxAt(float x, float y, float halfWidth, float halfHeight, float density) {
        auto* i = new CObjectInstance(x, y, 100000 + int(instances.size()), -1, false);
        instances.push_back(i);
        CPhysicsFixture* f = PhysicsFixture_Create();
        // Shapes are in metres: a half width of 10 pixels becomes 1.
        EXPECT_TRUE(f->SetBoxShape(halfWidth * 0.1f, halfHeight * 0.1f));
        f->definition.density = density;
        EXPECT_EQ(world->BindFixture(f, i, 0, 0), 0);
        // The fixture is only a template for the binding. The body keeps its shape after the
        // template is deleted.
        PhysicsFixture_Delete(f->id);
        return i;
    }
    const RecordDraws& Drawn() {
        GraphicsFlush();
        return rec->Draws();
    }
    std::vector<Segment> Lines() {
        std::vector<Segment> lines;
        for (const RecordDraw& d : Drawn()) {
            if (d.type != D3DPT_LINELIST) continue;
            // A line list holds two vertices for each line. Writing the test as v + 1 <
            // vertexCount avoids an unsigned underflow on an empty draw and ignores an odd last
            // vertex. In a vertex, x is at byte 0, y at byte 4 and the colour at byte 12.
            for (uint32_t v = 0; v + 1 < d.vertexCount; v += 2)
                lines.push_back({d.Float(v, 0), d.Float(v, 4), d.Float(v + 1, 0), d.Float(v + 1, 4), d.Word(v, 12)});
        }
        return lines;
    }
    size_t Count(D3DPRIMITIVETYPE type) {
        size_t n = 0;
        // Counts draw calls, not triangles or lines, so shapes that share a batch count as one.
        for (const RecordDraw& d : Drawn()) n += d.type == type;
        return n;
    }

    CPhysicsWorld* world = nullptr;
    std::vector<CObjectInstance*> instances;
    DrawState saved;
};

TEST_F(PhysicsDrawing, LibraryColoursBecomeBytesAndFullIsFull) {
    const std::pair<float, int> cases[] = {{0.5f, 128}, {0.9f, 230}, {1.0f, 255}, {0.0f, 0}, {-0.2f, 0}, {2.0f, 255}};
    for (auto c : cases) EXPECT_EQ(PhysicsDebug_ColourByte(c.first), c.second) << c.first;
    CPhysicsDebugRender drawer(world);
    drawer.DrawSegment(b2Vec2(0, 0), b2Vec2(1, 0), b2Color(0.5f, 0.9f, 1.0f));
    std::vector<Segment> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Full alpha, then 0.5, 0.9 and 1.0 as the bytes 80, E6 and FF, in the order red, green, blue.
    // The segment of 1 metre comes out 10 pixels long.
    EXPECT_EQ(lines[0].colour, 0xFF80E6FFu);
    EXPECT_FLOAT_EQ(lines[0].Length(), 10);
}

TEST_F(PhysicsDrawing, FlagsSelectWhatTheLibraryDrawsForOneCallOnly) {
    CObjectInstance* a = BoxAt(100, 100, 10, 10, 1);
    CObjectInstance* b = BoxAt(200, 100, 10, 10, 1);
    b2DistanceJointDef def;
    // Anchors are in metres and sit at the two body centres, pixels (100, 100) and (200, 100).
    def.Initialize(a->physicsObject->body, b->physicsObject->body, b2Vec2(10, 10), b2Vec2(20, 10));
    PhysicsJoint_Create(world, def, PHYSICS_JOINT_DISTANCE);

    world->DrawDebug(16);  // oriented boxes: nothing here
    world->DrawDebug(32);
    EXPECT_TRUE(Drawn().empty());
    world->DrawDebug(1 | 2);
    EXPECT_EQ(Count(D3DPT_TRIANGLELIST), 1u) << "two filled boxes in one batch";
    std::vector<Segment> lines = Lines();
    ASSERT_FALSE(lines.empty());
    // The boxes are 20 pixels wide, so no edge of theirs can be mistaken for the joint's 100
    // pixels.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Segment& s) { return std::fabs(s.Length() - 100) < 0.01; }))
        << "the joint's line between the anchors";
    rec->ClearLog();
    world->DrawDebug(0);
    EXPECT_TRUE(Drawn().empty()) << "the flags of the last call do not stay";
}

TEST_F(PhysicsDrawing, TransformsAreRedAndBlueLinesOfFourTenthsOfAMetre) {
    BoxAt(100, 100, 10, 10, 1);
    world->DrawDebug(4);
    std::vector<Segment> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[0].Length(), 4);
    EXPECT_FLOAT_EQ(lines[1].Length(), 4);
    EXPECT_EQ(lines[0].colour, 0xFFFF0000u);
    EXPECT_EQ(lines[1].colour, 0xFF0000FFu);
    // The body is not turned, so the red line runs along positive x and the blue one along
    // positive y, each 0.4 x 10 = 4 pixels.
    EXPECT_FLOAT_EQ(lines[0].x1 - lines[0].x0, 4);
    EXPECT_FLOAT_EQ(lines[1].y1 - lines[1].y0, 4);
}

TEST_F(PhysicsDrawing, AnInstancesBodyIsDrawnTurnedAboutItsPosition) {
    CObjectInstance* i = BoxAt(100, 100, 20, 5, 1);
    ASSERT_TRUE(i->physicsObject->SetRotation(90));
    i->physicsObject->DebugDraw(world->PixelsPerMetre());
    std::vector<Segment> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    // The bounds start far outside the drawing and inverted, so the first segment replaces all
    // four.
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    for (const Segment& s : lines) {
        EXPECT_EQ(s.colour, 0xFF00FF00u) << "the current draw colour";
        left = std::min({left, s.x0, s.x1});
        right = std::max({right, s.x0, s.x1});
        top = std::min({top, s.y0, s.y1});
        bottom = std::max({bottom, s.y0, s.y1});
    }
    // The box is 40 x 10 pixels before the turn, so at 90 degrees it is 10 wide and 40 high.
    EXPECT_NEAR(right - left, 10, 1e-3);
    EXPECT_NEAR(bottom - top, 40, 1e-3);
    // Comparing the x centre with the y centre works only because the box is at (100, 100), where
    // both are equal. Placing it elsewhere would need a different check.
    EXPECT_NEAR((left + right) / 2, (top + bottom) / 2, 1e-3) << "centred on the body";
}

TEST_F(PhysicsDrawing, AnInstancesJointsAreDrawnByKind) {
    CObjectInstance* a = BoxAt(100, 100, 5, 5, 1);
    CObjectInstance* b = BoxAt(200, 100, 5, 5, 1);
    b2RevoluteJointDef revolute;
    revolute.Initialize(a->physicsObject->body, b->physicsObject->body, b2Vec2(15, 10));
    PhysicsJoint_Create(world, revolute, PHYSICS_JOINT_REVOLUTE);
    rec->ClearLog();
    a->physicsObject->DebugDraw(world->PixelsPerMetre());
    std::vector<Segment> lines = Lines();
    // Four box edges come first, then two strokes of the cross. Drawing a leaves b's box out,
    // although b shares the joint.
    ASSERT_EQ(lines.size(), 6u) << "the box and the revolute's cross";
    EXPECT_FLOAT_EQ(lines[4].x1 - lines[4].x0, 4);
    EXPECT_FLOAT_EQ(lines[4].y1 - lines[4].y0, 4);
    // The second stroke rises while the first falls, which makes the two diagonals of a 4 pixel
    // square.
    EXPECT_FLOAT_EQ(lines[5].y1 - lines[5].y0, -4);
}

// The world goes before the instances whose bodies it held: they are left
// without bodies, and freeing them later touches nothing of it.
TEST_F(PhysicsDrawing, AWorldGoingFirstDetachesEveryInstanceOfItsBodies) {
    CObjectInstance* a = BoxAt(100, 100, 5, 5, 1);
    CObjectInstance* b = BoxAt(200, 100, 5, 5, 1);
    delete world;
    // Keeps TearDown from deleting the world again.
    world = nullptr;
    EXPECT_EQ(a->physicsObject, nullptr);
    EXPECT_EQ(b->physicsObject, nullptr);
}

// Every child of a chain is tried, not the first edge only.
TEST_F(PhysicsDrawing, OverlapTestsTryEveryChildOfAShape) {
    auto* wall = new CObjectInstance(0, 0, 100100, -1, false);
    instances.push_back(wall);
    CPhysicsFixture* chain = PhysicsFixture_Create();
    chain->SetChainShape(false);
    for (float x : {0.0f, 10.0f, 20.0f, 30.0f}) ASSERT_TRUE(chain->AddPoint(x, 0));
    ASSERT_EQ(world->BindFixture(chain, wall, 0, 0), 0);
    PhysicsFixture_Delete(chain->id);
    // The box really stands far from the wall, so a hit can only come from the position passed to
    // the test.
    CObjectInstance* box = BoxAt(500, 500, 5, 5, 1);
    EXPECT_TRUE(Physics_TestOverlap(box, wall, 25, 0, 0)) << "on the third edge";
    EXPECT_TRUE(Physics_TestOverlap(box, wall, 5, 0, 0));
    // In metres the box reaches 0.5 from its centre. At y = 5 it is well clear of the chain along
    // y = 0, while x = 25 lies on the edge from 20 to 30.
    EXPECT_FALSE(Physics_TestOverlap(box, wall, 25, 5, 0));
    // A position that is not a number counts as no overlap.
    EXPECT_FALSE(Physics_TestOverlap(box, wall, NAN, 0, 0));
}

}  // namespace
