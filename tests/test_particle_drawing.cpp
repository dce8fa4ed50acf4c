// Drawing particle systems on the recording device: the quads written into the
// batch, their textures and blend states, the particles left out, sprites, and
// the depth entries of the room's drawing pass. Also the shape images of the
// built-in image table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "System/D3DX/D3DXImage.h"
#include "tests/GraphicsFixture.h"

namespace {

using Points = std::vector<std::pair<float, float>>;

class ParticleDrawing : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Particle_Init();
        Graphics::SetBuiltinImages(BuiltinImages_Table());
        Start();
        GR_D3D_SettingsInit();
        Particle_CreateTextures();
        Frame();
        saved = g_DrawState;
        GR_Draw_Init();
        ps = ParticleSystem_Create();
        rec->ClearLog();
    }
    void TearDown() override {
        g_DrawState = saved;
        Sprite_Init();
        GR_Texture_FreeAll();
        Particle_Init();
        Particle_FreeTextures();
        Graphics::SetBuiltinImages(nullptr);
        GraphicsRecordFixture::TearDown();
    }
    const std::vector<RecordDraw>& Drawn() {
        GraphicsFlush();
        return rec->Draws();
    }
    int Quads() {
        int n = 0;
        for (const RecordDraw& d : Drawn()) n += int(d.primitiveCount) / 2;
        return n;
    }
    static Points Positions(const RecordDraw& d) {
        Points p;
        for (uint32_t i = 0; i < d.vertexCount; ++i) p.emplace_back(d.Float(i, 0), d.Float(i, 4));
        return p;
    }
    static Points UVs(const RecordDraw& d) {
        Points p;
        for (uint32_t i = 0; i < d.vertexCount; ++i) p.emplace_back(d.Float(i, 16), d.Float(i, 20));
        return p;
    }
    static int ShapeType(int shape) {
        int t = ParticleType_Create();
        ParticleType_SetShape(t, shape);
        return t;
    }
    DrawState saved;
    int ps = -1;
};

TEST_F(ParticleDrawing, AParticleIsOneQuadOfItsShapeOnWholePixels) {
    int t = ShapeType(1);
    ParticleType_SetColour1(t, 255);
    ParticleType_SetAlpha1(t, 0.5f);
    ParticleSystem_CreateParticles(ps, 10.7f, 20.2f, t, 1);
    ParticleSystem_Draw(ps);
    ASSERT_EQ(Drawn().size(), 1u);
    const RecordDraw& d = Drawn()[0];
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(Positions(d), (Points{{-22, -12}, {42, -12}, {42, 52}, {42, 52}, {-22, 52}, {-22, -12}}));
    EXPECT_EQ(UVs(d), (Points{{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}}));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(d.Word(i, 12), 0x7FFF0000u) << i;
    ASSERT_NE(Particle_ShapeTexture(1), nullptr);
    EXPECT_EQ(d.state.textures[0], Particle_ShapeTexture(1)->texture);
}

TEST_F(ParticleDrawing, ScaleAngleAndTheSystemsPositionPlaceTheCorners) {
    int t = ShapeType(2);
    ParticleType_SetScale(t, 2, 1);
    ParticleType_SetSize(t, 0.5f, 0.5f, 0, 0);
    ParticleType_SetOrientation(t, 90, 90, 0, 0, false);
    ParticleSystem_SetPosition(ps, 100.9f, -0.5f);
    ParticleSystem_CreateParticles(ps, 0, 50, t, 1);
    ParticleSystem_Draw(ps);
    ASSERT_EQ(Drawn().size(), 1u);
    // Centre (100, 49); half sizes 32 x 16 turned a quarter: left-top (-32, -16) goes to (X - 16, Y + 32).
    Points expected = {{84, 81}, {84, 17}, {116, 17}, {116, 17}, {116, 81}, {84, 81}};
    Points got = Positions(Drawn()[0]);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(got[i].first, expected[i].first, 1e-3) << i;
        EXPECT_NEAR(got[i].second, expected[i].second, 1e-3) << i;
    }
}

TEST_F(ParticleDrawing, BlendingSwitchesOnlyBetweenNeighboursAndEndsNormal) {
    int normal = ShapeType(1), additive = ShapeType(1);
    ParticleType_SetBlend(additive, true);
    for (int t : {normal, additive, additive, normal}) ParticleSystem_CreateParticles(ps, 50, 50, t, 1);
    for (bool filtering : {true, false}) {
        SCOPED_TRACE(filtering);
        rec->ClearLog();
        GR_Texture_SetInterpolation(filtering);
        ParticleSystem_Draw(ps);
        ASSERT_EQ(Drawn().size(), 3u) << "the two additive neighbours share a batch";
        EXPECT_EQ(Drawn()[0].state.renderStates[D3DRS_DESTBLEND], uint32_t(D3DBLEND_INVSRCALPHA));
        EXPECT_EQ(Drawn()[1].state.renderStates[D3DRS_DESTBLEND], uint32_t(D3DBLEND_ONE));
        EXPECT_EQ(Drawn()[1].primitiveCount, 4u);
        EXPECT_EQ(Drawn()[2].state.renderStates[D3DRS_DESTBLEND], uint32_t(D3DBLEND_INVSRCALPHA));
        EXPECT_EQ(g_DrawState.blendDestination, 6u) << "normal blending after the system";
        EXPECT_EQ(GR_Texture_GetInterpolation(), filtering);
    }
    // A system ending additive is set back to normal too.
    ParticleSystem_ClearParticles(ps);
    ParticleSystem_CreateParticles(ps, 50, 50, additive, 1);
    ParticleSystem_Draw(ps);
    EXPECT_EQ(g_DrawState.blendDestination, 6u);
}

TEST_F(ParticleDrawing, AParticleThatCannotBeDrawnIsLeftOutAlone) {
    int good = ShapeType(2);
    int badShape = ShapeType(20);
    int empty = ShapeType(2);
    ParticleType_SetSprite(empty, Sprite_CreateEmpty(), true, false, false);  // a sprite without frames
    int gone = ShapeType(5);
    ParticleType_SetSprite(gone, 77, true, false, false);  // no such sprite: its shape is drawn
    for (int t : {good, badShape, good, empty, gone}) ParticleSystem_CreateParticles(ps, 10, 10, t, 1);
    ParticleSystem_Get(ps)->particles[2].life = 0;
    ParticleSystem_Draw(ps);
    ASSERT_EQ(Quads(), 2);
    EXPECT_EQ(Drawn().back().state.textures[0], Particle_ShapeTexture(5)->texture);
}

TEST_F(ParticleDrawing, OldToNewOffDrawsTheNewestFirst) {
    int t = ShapeType(2);
    ParticleSystem_CreateParticles(ps, 100, 100, t, 1);
    ParticleSystem_CreateParticles(ps, 200, 100, t, 1);
    ParticleSystem_SetDrawOrder(ps, false);
    ParticleSystem_Draw(ps);
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].Float(0, 0), 168);
    EXPECT_EQ(Drawn()[0].Float(6, 0), 68);
}

TEST_F(ParticleDrawing, ALifeOfOneIsDrawnOnceBeforeItsFirstUpdate) {
    int t = ShapeType(1);
    ParticleType_SetLife(t, 1, 1);
    ParticleSystem_CreateParticles(ps, 5, 5, t, 1);
    ParticleSystem_Draw(ps);
    EXPECT_EQ(Quads(), 1);
    ParticleSystem_Update(ps);
    rec->ClearLog();
    ParticleSystem_Draw(ps);
    EXPECT_EQ(Quads(), 0);
}

TEST_F(ParticleDrawing, SpriteParticlesDrawThroughTheSpriteDrawer) {
    const uint32_t pixels[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    int texture = GR_Texture_CreateFromData(2, 2, reinterpret_cast<const uint8_t*>(pixels), sizeof pixels);
    ASSERT_GE(texture, 0);
    int index = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Get(index);
    sprite->frameCount = 1;
    sprite->width = sprite->height = 2;
    sprite->cullRadius = 100000;
    sprite->textureCount = 1;
    sprite->textures = static_cast<int32_t*>(MemMgr_Alloc(sizeof(int32_t)));
    sprite->textures[0] = texture;
    g_CurrentDrawRect = {0, 0, 640, 480};
    int t = ParticleType_Create();
    ParticleType_SetSprite(t, index, false, false, false);
    ParticleType_SetSize(t, 3, 3, 0, 0);
    ParticleSystem_SetPosition(ps, 0.5f, 0);
    ParticleSystem_CreateParticles(ps, 10.25f, 20, t, 1);
    ParticleSystem_Draw(ps);
    ASSERT_EQ(Quads(), 1);
    const RecordDraw& d = Drawn()[0];
    EXPECT_EQ(d.state.textures[0], GR_Texture_GetDeviceTexture(texture)->texture);
    // Unrounded position, size 3: a 6 x 6 quad from (10.75, 20).
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    for (uint32_t i = 0; i < d.vertexCount; ++i) {
        left = std::min(left, d.Float(i, 0)), right = std::max(right, d.Float(i, 0));
        top = std::min(top, d.Float(i, 4)), bottom = std::max(bottom, d.Float(i, 4));
    }
    EXPECT_NEAR(left, 10.75f, 1e-4);
    EXPECT_NEAR(right, 16.75f, 1e-4);
    EXPECT_NEAR(top, 20, 1e-4);
    EXPECT_NEAR(bottom, 26, 1e-4);
}

// ---- Depth entries ----------------------------------------------------------------

TEST_F(ParticleDrawing, DepthEntriesWalkTheSystemsDeepestFirstAndDrawEachOncePerPass) {
    int t = ShapeType(2);
    int near = ParticleSystem_Create(), hidden = ParticleSystem_Create(), close = ParticleSystem_Create();
    int gone = ParticleSystem_Create();
    ParticleSystem_SetDepth(ps, 10);
    ParticleSystem_SetDepth(near, -5);
    ParticleSystem_SetDepth(hidden, 50);
    ParticleSystem_SetAutoDraw(hidden, false);
    ParticleSystem_SetDepth(close, 9.995f);
    ParticleSystem_SetDepth(gone, 80);
    ParticleSystem_Destroy(gone);
    for (int s : {ps, near, hidden, close}) ParticleSystem_CreateParticles(s, 10, 10, t, 1);

    EXPECT_EQ(ParticleSystem_MaxDepth(), 10);
    EXPECT_EQ(ParticleSystem_NextDepth(10), 9.995f);
    EXPECT_EQ(ParticleSystem_NextDepth(9.995f), -5);
    EXPECT_LE(ParticleSystem_NextDepth(-5), -1e8);
    ParticleSystem_DrawAtDepth(10);
    EXPECT_EQ(Quads(), 2) << "both systems within 0.01";
    rec->ClearLog();
    ParticleSystem_DrawAtDepth(9.995f);
    EXPECT_EQ(Quads(), 0) << "already drawn in this pass";
    ParticleSystem_DrawAtDepth(-5);
    EXPECT_EQ(Quads(), 1);
    // The next pass draws them again.
    rec->ClearLog();
    ParticleSystem_MaxDepth();
    ParticleSystem_DrawAtDepth(9.995f);
    EXPECT_EQ(Quads(), 2);

    Particle_Init();
    EXPECT_LE(ParticleSystem_MaxDepth(), -1e8) << "no systems";
}

// ---- The shape images -------------------------------------------------------------

// Alpha of the 64 x 64 image of a shape, rows top-down.
std::vector<uint8_t> ShapeAlpha(int shape) {
    const BuiltinImageTable* table = BuiltinImages_Table();
    const auto& entry = table->images[BUILTIN_IMAGE_FIRST_PARTICLE_SHAPE + shape];
    D3DXDecodedImage image;
    std::vector<uint8_t> alpha;
    if (!D3DX_DecodeImage(reinterpret_cast<const uint8_t*>(table) + entry.offset, entry.size, &image)) return alpha;
    std::vector<uint32_t> pixels(64 * 64);
    D3DX_DecodeBlocks(image.blockFormat, image.data, image.width, image.height, pixels.data(), 64);
    for (uint32_t p : pixels) {
        EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu) << "white";
        alpha.push_back(uint8_t(p >> 24));
    }
    D3DX_FreeImage(&image);
    return alpha;
}

TEST(ParticleShapes, FourteenWhiteImagesWithTheShapeInAlpha) {
    const BuiltinImageTable* table = BuiltinImages_Table();
    ASSERT_GE(table->count, 15u);
    for (int shape = 0; shape < PARTICLE_SHAPE_COUNT; ++shape) {
        SCOPED_TRACE(shape);
        EXPECT_EQ(table->images[1 + shape].size, 4224u);
        std::vector<uint8_t> a = ShapeAlpha(shape);
        ASSERT_EQ(a.size(), 64u * 64u);
        int lit = 0;
        for (uint8_t v : a) lit += v > 64;
        EXPECT_GT(lit, 8) << "not blank";
        auto at = [&](int x, int y) { return a[size_t(y) * 64 + x]; };
        if (shape == 2) {
            for (uint8_t v : a) ASSERT_EQ(v, 255) << "the square is opaque";
            continue;
        }
        EXPECT_EQ(at(0, 0) + at(63, 0) + at(0, 63) + at(63, 63), 0) << "clear corners";
        if (shape == 1) {
            EXPECT_EQ(at(32, 32), 255);
        } else if (shape == 5 || shape == 6) {
            EXPECT_LT(at(32, 32), 16) << "clear at the centre";
        }
    }
}

}  // namespace
