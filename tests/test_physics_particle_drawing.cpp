// Physics particles drawn with a sprite frame on the recording device: which
// particles the type mask and category choose, the corners of both draws,
// their colours and texture coordinates, frame wrap and what draws nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Platform/MemoryManager.h"
#include "tests/FontFixture.h"

namespace {

// SetUp gives each test its own page, sprite and world of three particles, so one test may free
// the page without touching the next. Tests call DrawParticles directly and compare the vertices
// that Drawn() hands back.
class PhysicsParticleDrawing : public FontFixture {
protected:
    void SetUp() override {
        FontFixture::SetUp();
        page = GR_Texture_Create(64, 16, false);
        // Five frames of 8 x 8 side by side, origin at the centre.
        index = Sprite_CreateEmpty();
        CSprite* s = Sprite_Get(index);
        s->frameCount = 5;
        s->width = s->height = 8;
        s->xOrigin = s->yOrigin = 4;
        s->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*) * 5));
        // Frame k covers page columns 8k to 8k + 8, so frame 4 spans 32 to 40 of the 64; the
        // texture coordinates expected below rest on this.
        for (int k = 0; k < 5; ++k) {
            auto* e = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
            *e = {int16_t(8 * k), 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)};
            s->entries[k] = e;
        }
        s->ownsEntries = true;
        s->ownEntryCount = 5;
        world = new CPhysicsWorld(0.1f, 60);
        // (x, y) pixels, flags, category; red, green, blue, alpha.
        Make(50, 50, 0, 0, {255, 0, 0, 255});
        Make(100, 20, 32, 1, {0, 255, 0, 128});
        Make(10, 200, 4, 2, {0, 0, 255, 0});
        // Throws away what has been recorded so far, so the first count a test takes holds only
        // its own vertices.
        Drawn();
    }
    void TearDown() override {
        delete world;
        FontFixture::TearDown();
    }
    void Make(float x, float y, uint32_t flags, int32_t category, SParticleColour colour) {
        SParticleDef def;
        def.flags = flags;
        // The factor must match the 0.1 given to the world, or particles would be drawn away from
        // the pixels named in SetUp.
        def.position.Set(x * 0.1f, y * 0.1f);
        def.colour = colour;
        def.userData = category;
        ASSERT_GE(world->Particles()->CreateParticle(def), 0);
    }

    int page = -1, index = -1;
    CPhysicsWorld* world = nullptr;
};

TEST_F(PhysicsParticleDrawing, MaskAndCategoryChoose) {
    struct Case {
        uint32_t mask;
        int32_t category;
        size_t particles;
    };
    // Mask 0 still takes the particle without flags, and category 0 takes every category. With {4,
    // 1} the category 1 particle drops out because its flag 32 is not in the mask. The particle of
    // alpha 0 counts among the three.
    const Case cases[] = {{0, 0, 1}, {32, 0, 2}, {0xFFFF, 0, 3}, {0xFFFF, 2, 1}, {4, 1, 0}, {0, 7, 0}};
    for (const Case& c : cases) {
        world->DrawParticles(c.mask, c.category, index, 0, nullptr);
        EXPECT_EQ(Drawn().size(), 6 * c.particles) << c.mask << " " << c.category;
    }
}

TEST_F(PhysicsParticleDrawing, PlainDrawPlacesTheFrameAndUsesTheParticlesColour) {
    world->DrawParticles(0, 0, index, -1, nullptr);  // frame -1 wraps to 4
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Two triangles around the particle at (50, 50): the origin (4, 4) puts the corners 4 pixels
    // to either side, 46 to 54.
    const float expected[6][2] = {{46, 46}, {54, 46}, {54, 54}, {54, 54}, {46, 54}, {46, 46}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[size_t(i)].x, expected[i][0], 1e-4) << i;
        EXPECT_NEAR(v[size_t(i)].y, expected[i][1], 1e-4) << i;
        EXPECT_EQ(v[size_t(i)].colour, 0xFFFF0000u);
        EXPECT_EQ(v[size_t(i)].z, GR_Depth);
    }
    // Frame 4 runs from 32 / 64 = 0.5 to 40 / 64 = 0.625 across, and 8 of the 16 rows give 0.5
    // down.
    EXPECT_FLOAT_EQ(v[0].u, 0.5f);
    EXPECT_FLOAT_EQ(v[1].u, 0.625f);
    EXPECT_FLOAT_EQ(v[2].v, 0.5f);
}

TEST_F(PhysicsParticleDrawing, ExtScalesTurnsAndColoursWithItsArguments) {
    const CPhysicsWorld::ParticleDrawExt flat{2, 1, 0, 0x0000FF, 0.5f};
    world->DrawParticles(0, 0, index, 0, &flat);
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    const float corners[6][2] = {{42, 46}, {58, 46}, {58, 54}, {58, 54}, {42, 54}, {42, 46}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[size_t(i)].x, corners[i][0]) << i;
        EXPECT_FLOAT_EQ(v[size_t(i)].y, corners[i][1]) << i;
        // The argument keeps red in its low byte while the vertex has it in bits 16 to 23. Alpha
        // 0.5 * 255 = 127.5 is cut to 0x7F.
        EXPECT_EQ(v[size_t(i)].colour, 0x7FFF0000u);
    }
    const CPhysicsWorld::ParticleDrawExt turned{2, 1, 90, 0xFFFFFF, 3};
    world->DrawParticles(0, 0, index, 0, &turned);
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].x, 46, 1e-4);  // top-left (-8, -4) turned a quarter
    EXPECT_NEAR(v[0].y, 58, 1e-4);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);  // alpha clamped
}

TEST_F(PhysicsParticleDrawing, NothingWithoutASpriteFrameOrParticles) {
    world->DrawParticles(0xFFFF, 0, index + 1, 0, nullptr);
    world->DrawParticles(0xFFFF, 0, -1, 0, nullptr);
    EXPECT_TRUE(Drawn().empty());
    // The sprite still names the page here, so this reaches the case of an existing sprite whose
    // texture is gone.
    GR_Texture_Free(page);
    world->DrawParticles(0xFFFF, 0, index, 0, nullptr);
    EXPECT_TRUE(Drawn().empty());
}

}  // namespace
