// Drawing particle systems on the recording device: the quads written into the
// batch, their textures and blend states, the particles left out, sprites, and
// the depth entries of the room's drawing pass. Also the shape images of the
// built-in image table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "System/D3DX/D3DXImage.h"
#include "tests/GraphicsFixture.h"

namespace {

using Points = std::vector<std::pair<float, float>>;

class ParticleDrawing : public GraphicsRecordFixture {
protected:
    // The shape images are registered before Particle_CreateTextures runs, and the draw state is
    // saved before GR_Draw_Init changes it. The log is cleared last, so a test counts only its own
    // draws.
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
    // Sprites, textures, particles and the image table are global, so they are reset here for the
    // next test, while the base fixture is still up.
    void TearDown() override {
        g_DrawState = saved;
        Sprite_Init();
        GR_Texture_FreeAll();
        Particle_Init();
        Particle_FreeTextures();
        Graphics::SetBuiltinImages(nullptr);
        GraphicsRecordFixture::TearDown();
    }
    // Quads wait in the batch until it is flushed, so the flush has to come before reading the
    // log. Calling this again with nothing pending adds no draw. The result refers to the
    // recorder's own list, which ClearLog empties.
    const RecordDraws& Drawn() {
        GraphicsFlush();
        return rec->Draws();
    }
    // A quad is two triangles, so half the primitives of each draw are summed. This count does not
    // depend on how the quads were split into batches.
    int Quads() {
        int n = 0;
        for (const RecordDraw& d : Drawn()) n += int(d.primitiveCount) / 2;
        return n;
    }
    // Reads x at byte 0 and y at byte 4 of each vertex. The colour follows at byte 12 and the
    // texture coordinates at 16 and 20, the layout of VertexPosColourTex.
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

// The centre (10.7, 20.2) is cut to (10, 20), and a 64 pixel shape reaches 32 each way, which
// gives -22 to 42 and -12 to 52. Red moves from the low byte of 255 to the third byte of the
// vertex colour, and an alpha of 0.5 becomes 0x7F.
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

// The system's and the particle's positions are added before the fraction is cut: -0.5 + 50 is
// 49.5 and gives 49, whereas cutting each one first would give 50.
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
    // The corners are compared with a tolerance because the cosine of 90 degrees is not exactly
    // zero in floating point.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(got[i].first, expected[i].first, 1e-3) << i;
        EXPECT_NEAR(got[i].second, expected[i].second, 1e-3) << i;
    }
}

TEST_F(ParticleDrawing, BlendingSwitchesOnlyBetweenNeighboursAndEndsNormal) {
    int normal = ShapeType(1), additive = ShapeType(1);
    ParticleType_SetBlend(additive, true);
    // The order of creation is the order of drawing here: normal, two additive, normal. Only the
    // two changes between neighbours may split the batch, so there are three draws and the middle
    // one has four triangles.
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
    // With additive particles only, no later normal particle switches the blending back, so the
    // end of the draw has to do it.
    ParticleSystem_CreateParticles(ps, 50, 50, additive, 1);
    ParticleSystem_Draw(ps);
    EXPECT_EQ(g_DrawState.blendDestination, 6u);
}

// Of five particles two are drawn: the first one, and the last one through its fallback shape. The
// others drop out for a shape without a texture, a life of 0 and a sprite without frames, and none
// of them stops the particles behind it.
TEST_F(ParticleDrawing, AParticleThatCannotBeDrawnIsLeftOutAlone) {
    int good = ShapeType(2);
    int badShape = ShapeType(20);
    int empty = ShapeType(2);
    ParticleType_SetSprite(empty, Sprite_CreateEmpty(), true, false, false);  // a sprite without frames
    int gone = ShapeType(5);
    ParticleType_SetSprite(gone, 77, true, false, false);  // no such sprite: its shape is drawn
    for (int t : {good, badShape, good, empty, gone}) ParticleSystem_CreateParticles(ps, 10, 10, t, 1);
    // Index 2 is the second good particle. With its life at 0 it counts as dead although it is
    // still in the list.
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
    // The newer particle at 200 comes first with its left edge at 200 - 32 = 168. Float 0 of
    // vertex 6 is the left edge of the second quad, 100 - 32 = 68.
    EXPECT_EQ(Drawn()[0].Float(0, 0), 168);
    EXPECT_EQ(Drawn()[0].Float(6, 0), 68);
}

// Drawing looks only at whether life is at least 1, so a fresh particle shows once. The update
// then ages it to the end of its life and it is gone from the next draw.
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

// Builds a sprite by hand with one whole 2 x 2 texture as its frame. A sprite's position keeps its
// fraction, unlike a shape's, so 10.25 + 0.5 stays 10.75.
TEST_F(ParticleDrawing, SpriteParticlesDrawThroughTheSpriteDrawer) {
    const uint32_t pixels[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    int texture = GR_Texture_CreateFromData(2, 2, reinterpret_cast<const uint8_t*>(pixels), sizeof pixels);
    ASSERT_GE(texture, 0);
    int index = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Get(index);
    sprite->frameCount = 1;
    sprite->width = sprite->height = 2;
    // The sprite drawer leaves out what lies outside the current draw rectangle by this radius. A
    // huge value, together with the rectangle set below, keeps culling out of this test.
    sprite->cullRadius = 100000;
    sprite->textureCount = 1;
    // The sprite stays in the global table until TearDown, longer than this function's locals
    // live, so its texture list is allocated from the memory manager.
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
    // The extremes over all vertices are taken, so the test does not depend on the order in which
    // the sprite drawer writes the corners.
    for (uint32_t i = 0; i < d.vertexCount; ++i) {
        left = std::min(left, d.Float(i, 0)), right = std::max(right, d.Float(i, 0));
        top = std::min(top, d.Float(i, 4)), bottom = std::max(bottom, d.Float(i, 4));
    }
    EXPECT_NEAR(left, 10.75f, 1e-4);
    EXPECT_NEAR(right, 16.75f, 1e-4);
    EXPECT_NEAR(top, 20, 1e-4);
    EXPECT_NEAR(bottom, 26, 1e-4);
}

// ---- Quads written as a run ------------------------------------------------------

// What a particle system drew when each particle was its own draw: a sprite
// through the sprite drawer, a shape as one quad asked of the batcher. The run
// that ParticleSystem_Draw writes must leave the same batches, vertex for vertex.
void DrawEachParticle(int ps) {
    SParticleSystem* s = ParticleSystem_Get(ps);
    bool additive = false;
    // A triangle wave over w from 0 up to 4: it gives -1 at 0, 0 at 1, 1 at 2 and 0 again at 3.
    // The wiggle amounts are multiplied by it.
    auto triangle = [](float w) { return (w > 2 ? 4 - w : w) - 1; };
    for (int32_t k = 0; k < s->count; ++k) {
        // Without oldToNew the index counts back from the last particle, so the newest is drawn
        // first.
        const SParticle& p = s->particles[s->oldToNew ? k : s->count - 1 - k];
        if (p.life < 1) continue;
        const SParticleType* t = ParticleType_Record(p.type);
        if (!t) continue;
        CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
        Texture* texture = sprite ? nullptr : Particle_ShapeTexture(t->shape);
        // A particle that can't be drawn is skipped before the blending is looked at. Otherwise an
        // invisible additive particle would split the batch of its normal neighbours.
        if (sprite ? sprite->frameCount < 1 : !texture) continue;
        float angle = p.orientation + (t->orientationRelative ? p.direction : 0);
        // The wave repeats every 16 steps, and the seed shifts it so that particles do not swing
        // together. At age 3 with seed 1 the phase is 5 * 0.25 = 1.25, the wave gives 0.25, and a
        // wiggle of 8 adds 2 degrees.
        if (t->orientationWiggle != 0)
            angle += t->orientationWiggle * triangle(float((p.age + 2 * p.seed) % 16) * 0.25f);
        float size = p.size;
        if (t->sizeWiggle != 0) size += t->sizeWiggle * triangle(float((p.age + p.seed) % 16) * 0.25f);
        // The blending is set only on a change, and the tracking starts at normal. Leading normal
        // particles therefore draw with whatever blending was set before the system.
        if (t->additive != additive) {
            additive = t->additive;
            GR_Draw_SetBlendMode(additive ? 1 : 0);
        }
        if (sprite) {
            int image = p.imageStart;
            // Stretching spreads the frames over the life: 6 frames at age 5 of 10 show frame 3.
            // Without it the frame advances by one each step. Life is at least 1 here, so the
            // division is defined.
            if (t->animate)
                image += t->stretch ? int(float(sprite->frameCount) * float(p.age) / float(p.life)) : p.age;
            SpriteDraw(sprite, image, p.x + s->x, p.y + s->y, t->xScale * size, t->yScale * size, angle,
                       uint32_t(p.colour), p.alpha);
            continue;
        }
        const float hw = t->xScale * size * 32, hh = t->yScale * size * 32;
        auto* v = reinterpret_cast<VertexPosColourTex*>(
            Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, sizeof(VertexPosColourTex), 6));
        // The cut goes toward zero, not down: -3.75 becomes -3. Values between -1 and 0 become
        // negative zero, which matters where vertices are compared byte for byte.
        float cx = std::trunc(p.x + s->x), cy = std::trunc(p.y + s->y);
        float x[4], y[4];
        const float dx[4] = {-hw, hw, hw, -hw}, dy[4] = {-hh, -hh, hh, hh};
        float c = 1, sn = 0;
        // A turn below a hundredth of a degree counts as none, and the corners are then plain
        // sums. Multiplying by a cosine of nearly 1 could change their last bits.
        if (std::fabs(angle) >= 0.01f) {
            float r = angle * 0.017453292f;
            c = std::cos(r), sn = std::sin(r);
        }
        // Screen y grows downward, so subtracting dx times the sine turns the quad
        // counterclockwise. At 90 degrees its right side ends up on top.
        for (int i = 0; i < 4; ++i) {
            x[i] = std::fabs(angle) < 0.01f ? cx + dx[i] : cx + dx[i] * c + dy[i] * sn;
            y[i] = std::fabs(angle) < 0.01f ? cy + dy[i] : cy - dx[i] * sn + dy[i] * c;
        }
        const uint32_t colour = GR_Texture_MakeVertexColour(uint32_t(p.colour), p.alpha);
        // Two triangles share the diagonal from left-top to right-bottom: corners 0, 1, 2 and then
        // 2, 3, 0. Copying v[2] and v[0] keeps the shared vertices identical.
        v[0] = {x[0], y[0], GR_Depth, colour, 0, 0};
        v[1] = {x[1], y[1], GR_Depth, colour, 1, 0};
        v[2] = {x[2], y[2], GR_Depth, colour, 1, 1};
        v[3] = v[2];
        v[4] = {x[3], y[3], GR_Depth, colour, 0, 1};
        v[5] = v[0];
    }
    // Normal blending is set at the end in every case, even when nothing switched it or no
    // particle was drawn.
    GR_Draw_SetBlendMode(0);
}

class ParticleRuns : public ParticleDrawing {
protected:
    void SetUp() override {
        ParticleDrawing::SetUp();
        std::vector<uint32_t> pixels(16 * 16, 0xFFFFFFFF);
        // Two textures are needed so that a change of frame can also be a change of texture, which
        // forces a new batch.
        for (int& page : pages) {
            page = GR_Texture_CreateFromData(16, 16, reinterpret_cast<const uint8_t*>(pixels.data()),
                                             uint32_t(pixels.size() * 4));
            ASSERT_GE(page, 0);
        }
        // Six cropped frames on two pages (three each), origin off the centre.
        paged = Sprite_CreateEmpty();
        CSprite* s = Sprite_Get(paged);
        s->frameCount = 6;
        s->width = 8, s->height = 7;
        s->xOrigin = 3, s->yOrigin = 5;
        s->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*) * 6));
        // Frames 0 to 2 go to the first page and 3 to 5 to the second, by k / 3. Each cropped
        // frame is smaller than the 8 x 7 sprite and shifted inside it, so trimming and origin
        // both affect the corners.
        for (int k = 0; k < 6; ++k) {
            auto* e = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
            *e = {int16_t(5 * (k % 3)), int16_t(k), 5, 4, 1, 2, 5, 4, 8, 7, int16_t(pages[k / 3])};
            s->entries[k] = e;
        }
        s->ownsEntries = true;
        s->ownEntryCount = 6;
        // The cull radius is computed once the frames, size and origin are all in place. The edge
        // test below reads it back.
        s->ComputeCullRadius();
        // Two frames as whole textures.
        whole = Sprite_CreateEmpty();
        s = Sprite_Get(whole);
        s->frameCount = 2;
        s->width = s->height = 16;
        s->xOrigin = 8, s->yOrigin = 2;
        s->textureCount = 2;
        s->textures = static_cast<int32_t*>(MemMgr_Alloc(sizeof(int32_t) * 2));
        // The pages are in the opposite order to the paged sprite, so going from one sprite to the
        // other may or may not change the texture, depending on the frames.
        s->textures[0] = pages[1], s->textures[1] = pages[0];
        s->ComputeCullRadius();
        g_CurrentDrawRect = {0, 0, 640, 480};
        // Messages from the setup are dropped, so that later comparisons of the trace see only
        // what drawing said.
        trace.Take();
    }

    // The draws of one way of drawing, from empty batch buffers, so both ways
    // find the same room.
    RecordDraws Record(const std::function<void()>& draw) {
        // Anything still pending is flushed before the log is cleared, or it would count as part
        // of this drawing. Fresh buffers make both ways fill up at the same quad. The draws are
        // returned as a copy, which outlives the next ClearLog.
        GraphicsFlush();
        Graphics::FreeBatchBuffers();
        rec->ClearLog();
        draw();
        GraphicsFlush();
        return rec->Draws();
    }

    // Draws the same particles first one at a time and then through ParticleSystem_Draw, and
    // compares messages, batches, vertices, textures and blending. The update comes after both, so
    // the two ways see the same ages.
    void ExpectSameDraws(int steps) {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(step);
            RecordDraws each = Record([&] { DrawEachParticle(ps); });
            const std::string eachSaid = trace.Take();
            RecordDraws run = Record([&] { ParticleSystem_Draw(ps); });
            EXPECT_EQ(trace.Take(), eachSaid);
            // Two empty recordings would be equal too, so each step must draw something. A step
            // count that outlasts every particle would fail here.
            ASSERT_FALSE(each.empty());
            ASSERT_EQ(run.size(), each.size());
            for (size_t d = 0; d < each.size(); ++d) {
                SCOPED_TRACE(d);
                EXPECT_EQ(run[d].type, each[d].type);
                EXPECT_EQ(run[d].primitiveCount, each[d].primitiveCount);
                EXPECT_EQ(run[d].stride, each[d].stride);
                // The vertex data must be equal, with no tolerance: the run has to repeat the
                // reference's arithmetic exactly and not just come close.
                EXPECT_TRUE(run[d].vertices == each[d].vertices) << "vertices differ";
                EXPECT_EQ(run[d].state.textures[0], each[d].state.textures[0]);
                EXPECT_EQ(run[d].state.renderStates[D3DRS_SRCBLEND], each[d].state.renderStates[D3DRS_SRCBLEND]);
                EXPECT_EQ(run[d].state.renderStates[D3DRS_DESTBLEND], each[d].state.renderStates[D3DRS_DESTBLEND]);
            }
            ParticleSystem_Update(ps);
        }
    }

    int pages[2] = {-1, -1};
    int paged = -1, whole = -1;
};

TEST_F(ParticleRuns, TheRunWritesWhatADrawAParticleWrote) {
    // The seed is fixed so that a failure shows up again with the same particles.
    Random_SetSeed(7);
    // Frames by age and at random, none turned; a turn that changes every step
    // and one that does not; turns too small to count; both blendings; wobbles.
    int still = ParticleType_Create();
    ParticleType_SetSprite(still, paged, true, false, true);
    ParticleType_SetSize(still, 0.5f, 2, 0.01f, 0);
    ParticleType_SetColourMix(still, 0x2040FF, 0xFF8010);
    ParticleType_SetAlpha2(still, 1, 0.2f);
    ParticleType_SetSpeed(still, 1, 3, 0, 0);
    ParticleType_SetDirection(still, 0, 360, 0, 0);
    int turning = ParticleType_Create();
    ParticleType_SetSprite(turning, paged, true, true, false);
    ParticleType_SetOrientation(turning, 0, 360, 7, 5, true);
    ParticleType_SetSize(turning, 1, 1, 0, 0.3f);
    ParticleType_SetColourRGB(turning, 0, 255, 10, 200, 40, 90);
    ParticleType_SetBlend(turning, true);
    ParticleType_SetSpeed(turning, 2, 2, 0, 0);
    ParticleType_SetDirection(turning, 0, 360, 0, 10);
    int textured = ParticleType_Create();
    ParticleType_SetSprite(textured, whole, false, false, true);
    ParticleType_SetScale(textured, 1.5f, 0.5f);
    ParticleType_SetOrientation(textured, 30, 40, 0, 0, false);
    ParticleType_SetColourHSV(textured, 0, 255, 100, 255, 200, 255);
    ParticleType_SetAlpha3(textured, 0.1f, 1, 0.5f);
    int tiny = ParticleType_Create();
    ParticleType_SetSprite(tiny, paged, false, false, false);
    // Turns this small fall on both sides of a hundredth of a degree, so neighbours of one type
    // can differ in whether they count as turned.
    ParticleType_SetOrientation(tiny, -0.05f, 0.05f, 0, 0, false);
    int shape = ShapeType(3);
    ParticleType_SetOrientation(shape, 0, 90, 0, 0, true);
    ParticleType_SetSize(shape, 0.1f, 0.4f, 0, 0.05f);
    ParticleType_SetBlend(shape, true);
    // Lives of 6 to 12 against eight steps mean that some particles die along the way, so the runs
    // also change length while they are compared.
    for (int t : {still, turning, textured, tiny, shape}) ParticleType_SetLife(t, 6, 12);

    struct Burst {
        int type;
        float x, y;
        int number;
    };
    // Some far outside the region: the sprite drawer leaves them out.
    const Burst bursts[] = {{still, 100, 100, 5},  {turning, 200, 150, 3}, {still, 300, 50, 4},
                            {textured, 50, 400, 3}, {shape, 320, 240, 2},  {turning, -900, 100, 2},
                            {tiny, 600, 20, 3},     {still, 100, 3000, 2}, {textured, 10, 10, 2}};
    for (const Burst& b : bursts) ParticleSystem_CreateParticles(ps, b.x, b.y, b.type, b.number);
    // The fractions matter: shapes cut them off while sprites keep them, and both kinds are in
    // this system.
    ParticleSystem_SetPosition(ps, 0.25f, -3.5f);
    ExpectSameDraws(8);
    // The second part walks the list backwards, with new bursts behind what is left of the old
    // ones, so a run mixes ages.
    ParticleSystem_SetDrawOrder(ps, false);
    for (const Burst& b : bursts) ParticleSystem_CreateParticles(ps, b.x, b.y, b.type, b.number);
    ExpectSameDraws(4);
}

// All types share one buffer. 40 quads split into 16, 16 and 8. The third buffer then has 52
// vertices left for 8 of the 21 shapes, the other 13 open a fourth with 22 left, and the last 7
// split into 3 and 4. That makes seven draws.
TEST_F(ParticleRuns, RunsBreakWhereTheBatchBufferIsFull) {
    // Buffers of 100 vertices: sixteen quads and four vertices over, so runs
    // cross from one buffer to the next mid-type.
    const uint32_t saved = Graphics::g_MinBatchSize;
    Graphics::g_MinBatchSize = 100;
    int t = ParticleType_Create();
    ParticleType_SetSprite(t, paged, false, false, false);
    ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
    ParticleType_SetLife(t, 50, 50);
    int additive = ShapeType(1);
    ParticleType_SetBlend(additive, true);
    ParticleType_SetLife(additive, 50, 50);
    Random_SetSeed(3);
    ParticleSystem_CreateParticles(ps, 200, 200, t, 40);
    ParticleSystem_CreateParticles(ps, 200, 200, additive, 21);
    ParticleSystem_CreateParticles(ps, 200, 200, t, 7);
    RecordDraws run = Record([&] { ParticleSystem_Draw(ps); });
    ASSERT_EQ(run.size(), 7u) << "40 quads over three buffers, 21 over two, 7 over two";
    // 100 vertices hold 16 whole quads of 6. The 4 left over stay unused because a quad is not
    // split between buffers.
    EXPECT_EQ(run[0].primitiveCount, 32u);
    ExpectSameDraws(2);
    Graphics::g_MinBatchSize = saved;
    // The small buffers are released once the size is put back, so later drawing allocates new
    // ones of the usual size.
    Graphics::FreeBatchBuffers();
}

TEST_F(ParticleRuns, AFrameThatCannotBeDrawnIsReportedAndTheRunGoesOn) {
    // Ages 2, 1 and 0 show frames 2, 1 and 0; frame 1's page is gone.
    int t = ParticleType_Create();
    ParticleType_SetSprite(t, paged, true, false, false);
    ParticleType_SetLife(t, 50, 50);
    // Updating before the second and third creation spaces the ages one step apart, and without
    // stretching the age is the frame.
    for (int n = 0; n < 3; ++n) {
        if (n > 0) ParticleSystem_Update(ps);
        ParticleSystem_CreateParticles(ps, 100, 100, t, 1);
    }
    // 999 is not an existing texture. Frames 0 and 2 lie on the same page, so the two particles
    // around the lost one can still share a batch.
    Sprite_Get(paged)->entries[1]->texture = 999;
    RecordDraws run = Record([&] { ParticleSystem_Draw(ps); });
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(run[0].primitiveCount, 4u) << "the neighbours either side share a batch";
    EXPECT_NE(trace.Take().find("Error attempting to draw sprite"), std::string::npos);
    ExpectSameDraws(1);
}

// Long stretches of one type (the quads of a sprite's neighbours that follow a
// particle are worked out together): over each kind of type, the same batches
// and vertices, bit for bit, as each particle drawn alone, as the particles
// age, turn and change frames. Positions about zero (a centre cut toward zero
// is -0 left of it, which a quad of no size keeps) and past the reach of a
// 32-bit whole number, turns on either side of the ones that count, corner
// numbers on, buffers that fill mid-type.
TEST_F(ParticleRuns, StretchesOfOneTypeWriteWhatEachParticleWrote) {
    struct Case {
        const char* name;
        int sprite;  // -2: shape 4
        bool animate, stretch, randomImage, additive;
        float orientationMin, orientationMax, orientationWiggle;
        bool relative;
        float sizeWiggle, xScale, yScale;
        float x, y;  // where the burst starts, the system at (0.25, -3.5)
        float speed;
    };
    const int shape = -2;
    // Each row singles out one way a stretch can be worked out. For the shapes about zero the
    // system's offset gives -0.25 + 0.25 = 0 and 3.25 - 3.5 = -0.25, which is cut to -0. The 3e9
    // of the far shape is beyond the largest 32-bit whole number, about 2.1e9.
    const Case cases[] = {
        {"sprite still", paged, false, false, false, false, 0, 0, 0, false, 0, 1, 1, 200, 150, 1},
        {"sprite frames at random", paged, false, false, true, true, 0, 0, 0, false, 0, 1.5f, 0.5f, 100, 100, 2},
        {"sprite animated", paged, true, false, false, false, 0, 0, 0, false, 0, 1, 1, 300, 200, 1},
        {"sprite stretched over the life", paged, true, true, false, true, 0, 360, 0, false, 0, 1, 1, 300, 200, 1},
        {"sprite along its direction", paged, false, false, false, true, 0, 0, 0, true, 0, 2, 2, 320, 240, 3},
        {"sprite turned, wobbling", paged, false, false, true, false, 10, 350, 8, false, 0.4f, 1, 1, 50, 60, 1},
        {"sprite turned too little", paged, false, false, false, false, -0.08f, 0.08f, 0, false, 0, 1, 1, 400, 20, 0},
        {"whole texture, turned", whole, false, false, true, true, 0, 360, 0, false, 0, 0.75f, 1.25f, 600, 400, 2},
        {"sprite crossing the view's edge", paged, false, false, false, false, 0, 360, 0, true, 0, 3, 3, 2, 470, 4},
        {"shape still", shape, false, false, false, false, 0, 0, 0, false, 0, 1, 1, 320, 240, 0},
        {"shape about zero", shape, false, false, false, true, 0, 0, 0, false, 0, 0.5f, 0.5f, -0.25f, 3.25f, 0.2f},
        {"shape of no size about zero", shape, false, false, false, true, 0, 0, 0, false, 0, 0, 0, -0.25f, 3.25f, 0.2f},
        {"shape far out", shape, false, false, false, false, 0, 90, 0, false, 0, 1, 1, 3e9f, -5e9f, 1},
        {"shape turned, wobbling", shape, false, false, false, true, 0, 360, 6, true, 0.3f, 2, 0.5f, 100, 300, 2},
        {"shape turned too little", shape, false, false, false, false, -0.015f, 0.015f, 0, false, 0, 1, 1, 90, 90, 1},
    };
    const uint32_t savedSize = Graphics::g_MinBatchSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool corners : {false, true}) {
            SCOPED_TRACE(corners);
            // The large size leaves the stretches unbroken by the buffer's end. The small one
            // holds 16 quads, so both bursts of 30 and 25 have to cross buffers.
            for (uint32_t size : {16384u, 100u}) {
                SCOPED_TRACE(size);
                // Systems and types start over for each combination. The member ps must be set
                // again, because ExpectSameDraws draws and updates that system.
                Particle_Init();
                ps = ParticleSystem_Create();
                ParticleSystem_SetPosition(ps, 0.25f, -3.5f);
                Graphics::g_MinBatchSize = size;
                GR_CornerIdEnabled = corners;
                // Seeding again each time gives all four combinations of a case the same
                // particles, so only the corner numbers and the buffer size differ.
                Random_SetSeed(19);
                const int t = ParticleType_Create();
                if (c.sprite == shape)
                    ParticleType_SetShape(t, 4);
                else
                    ParticleType_SetSprite(t, c.sprite, c.animate, c.stretch, c.randomImage);
                ParticleType_SetBlend(t, c.additive);
                ParticleType_SetOrientation(t, c.orientationMin, c.orientationMax, 0, c.orientationWiggle, c.relative);
                ParticleType_SetSize(t, 0.5f, 1.5f, 0, c.sizeWiggle);
                ParticleType_SetScale(t, c.xScale, c.yScale);
                ParticleType_SetColourMix(t, 0x2040FF, 0xFF8010);
                ParticleType_SetAlpha2(t, 1, 0.1f);
                ParticleType_SetSpeed(t, c.speed, c.speed * 1.5f, 0, 0);
                ParticleType_SetDirection(t, 0, 360, 0, 0);
                // The shortest life is 10 and only six steps are compared, so no particle dies and
                // the stretches keep their full length while they age.
                ParticleType_SetLife(t, 10, 16);
                // Another type between two stretches of this one.
                const int other = ShapeType(1);
                ParticleType_SetLife(other, 20, 20);
                // One particle of another type sits between bursts of 30 and 25. A stretch has to
                // stop in front of it and a new one has to start behind it.
                ParticleSystem_CreateParticles(ps, c.x, c.y, t, 30);
                ParticleSystem_CreateParticles(ps, 10, 10, other, 1);
                ParticleSystem_CreateParticles(ps, c.x, c.y, t, 25);
                ExpectSameDraws(6);
            }
        }
    }
    GR_CornerIdEnabled = false;
    Graphics::g_MinBatchSize = savedSize;
    Graphics::FreeBatchBuffers();
}

// Where a stretch of one type meets the edges of the area being drawn: a
// particle whose bounding circle just touches an edge is drawn and one a float
// step further out is not, as each particle drawn alone; the larger of the two
// scaled radii counts, a NaN radius gives way to the other, and a NaN position
// is never drawn.
TEST_F(ParticleRuns, StretchesAtTheEdgesOfTheAreaCullAsEachParticle) {
    // The radius is read from the sprite and not written as a number, so the edges move with it if
    // the sprite's size or origin changes.
    const float radius = float(Sprite_Get(paged)->cullRadius);
    const float nan = std::nanf("");
    struct Scale {
        float x, y, reach;  // reach: the radius scaled as the cull takes it
    };
    // The reach is the larger scale without its sign times the radius: 0.5 and 3 give three radii,
    // and -2 and 1 give two. Where one scale is NaN the other decides alone.
    const Scale scales[] = {{1, 1, radius},         {2, 0.5f, 2 * radius}, {0.5f, 3, 3 * radius},
                            {-2, 1, 2 * radius},    {nan, 1, radius},      {1.5f, nan, 1.5f * radius}};
    const DrawRectangle& area = g_CurrentDrawRect;
    for (const Scale& scale : scales) {
        SCOPED_TRACE(scale.x);
        SCOPED_TRACE(scale.y);
        Particle_Init();
        ps = ParticleSystem_Create();
        const int t = ParticleType_Create();
        ParticleType_SetSprite(t, paged, false, false, false);
        // With a size of exactly 1 and no wiggle the scale alone sets the reach, so the edge
        // positions below can be computed exactly.
        ParticleType_SetSize(t, 1, 1, 0, 0);
        ParticleType_SetScale(t, scale.x, scale.y);
        ParticleType_SetOrientation(t, 20, 20, 0, 0, false);
        ParticleType_SetLife(t, 50, 50);
        const float m = scale.reach, midX = 320, midY = 240;
        const float left = float(area.left) - m, right = float(area.right) + m;
        const float top = float(area.top) - m, bottom = float(area.bottom) + m;
        const float inf = INFINITY;
        std::vector<std::pair<float, float>> at = {{midX, midY}, {nan, midY}, {midX, nan}};
        // Each edge gets three positions: touching it, one float step outside and one float step
        // inside. Only the outside one may be left out.
        for (float x : {left, std::nextafter(left, -inf), std::nextafter(left, inf), right,
                        std::nextafter(right, inf), std::nextafter(right, -inf)})
            at.push_back({x, midY});
        for (float y : {top, std::nextafter(top, -inf), std::nextafter(top, inf), bottom,
                        std::nextafter(bottom, inf), std::nextafter(bottom, -inf)})
            at.push_back({midX, y});
        for (const auto& xy : at) ParticleSystem_CreateParticles(ps, xy.first, xy.second, t, 1);
        // The sprite shows one frame and is not additive, so all its quads fall into the first
        // draw. Of 15 particles the middle one and two at each of four edges remain, 1 + 4 * 2 =
        // 9.
        const size_t quads = Record([&] { ParticleSystem_Draw(ps); }).at(0).primitiveCount / 2;
        // The middle one, a step in from each edge, and those exactly touching
        // one (whole numbers here, so the distances come out exact).
        EXPECT_EQ(quads, 9u) << "none of NaN or a step out";
        ExpectSameDraws(1);
    }
}

// The systems of one depth drawn as one give the draws of each system drawn
// alone in turn: blendings that change at a system's edge and ones that do not,
// types of one sprite and of others, a system with nothing to draw, a blending
// and an interpolation left set by what drew before, and buffers that fill
// mid-system.
TEST_F(ParticleRuns, SystemsOfOneDepthDrawAsEachDrawnAlone) {
    const uint32_t savedSize = Graphics::g_MinBatchSize;
    // Makes a type with the given sprite, or with shape 2 when the sprite is negative. The fixed
    // life keeps particles alive or, at 0, makes them undrawable from the start.
    auto type = [](int sprite, bool additive, int life) {
        int t = ParticleType_Create();
        if (sprite >= 0) ParticleType_SetSprite(t, sprite, false, false, true);
        else ParticleType_SetShape(t, 2);
        ParticleType_SetBlend(t, additive);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetColourMix(t, 0x2040FF, 0xFF8010);
        ParticleType_SetLife(t, life, life);
        return t;
    };
    const int sparkA = type(paged, true, 30), sparkB = type(paged, true, 30), plain = type(paged, false, 30);
    // sparkA and sparkB have the same settings but are two types, so a change of type alone,
    // without a change of texture or blending, is covered too. dead has a life of 0 and its
    // particles are never drawn.
    const int shape = type(-1, true, 30), framed = type(whole, false, 30), dead = type(paged, true, 0);
    // Per system, its bursts of (type, number); -1 ends.
    const int systems[][7] = {{sparkA, 5, -1},          {sparkB, 4, plain, 2, -1}, {dead, 3, -1},
                              {plain, 3, sparkA, 3, -1}, {shape, 4, framed, 2, -1}, {sparkB, 6, -1},
                              {framed, 3, -1},           {sparkA, 2, dead, 2, -1}};
    std::vector<int> ids;
    Random_SetSeed(11);
    for (const auto& bursts : systems) {
        // These systems get depth 4, while the fixture's own empty system is left alone and is not
        // in the list of ids.
        const int ps = ParticleSystem_Create();
        ParticleSystem_SetDepth(ps, 4);
        for (int k = 0; bursts[k] >= 0; k += 2)
            ParticleSystem_CreateParticles(ps, 40.0f + 30 * k, 60, bursts[k], bursts[k + 1]);
        ids.push_back(ps);
    }
    // A buffer of 40 vertices takes 6 quads and leaves 4 vertices over, so it fills up inside
    // systems as well as between them.
    for (uint32_t size : {16384u, 40u}) {
        SCOPED_TRACE(size);
        Graphics::g_MinBatchSize = size;
        for (int before : {0, 2}) {
            SCOPED_TRACE(before);
            // Puts the same blending and interpolation in place before either way of drawing.
            // Because leading normal particles do not set the blending, a leftover from earlier
            // drawing can reach the first batch, and must do so in both.
            auto lead = [&] {
                GR_Draw_SetBlendMode(before);
                GR_Texture_SetInterpolation(before != 0);
            };
            RecordDraws alone = Record([&] {
                lead();
                for (int ps : ids) ParticleSystem_Draw(ps);
            });
            const std::string aloneSaid = trace.Take();
            const uint32_t blendAlone = g_RenderStates.GetRenderState(6);
            const bool smoothAlone = GR_Texture_GetInterpolation();
            // ParticleSystem_MaxDepth starts a new pass. Without it the systems would count as
            // already drawn from the second round on, and DrawAtDepth would leave them out.
            RecordDraws one = Record([&] {
                lead();
                ParticleSystem_MaxDepth();
                ParticleSystem_DrawAtDepth(4);
            });
            EXPECT_EQ(trace.Take(), aloneSaid);
            // What is left set afterwards must match as well, since the next thing drawn would
            // take it over.
            EXPECT_EQ(g_RenderStates.GetRenderState(6), blendAlone);
            EXPECT_EQ(GR_Texture_GetInterpolation(), smoothAlone);
            ASSERT_GT(alone.size(), 2u);
            ASSERT_EQ(one.size(), alone.size());
            for (size_t d = 0; d < alone.size(); ++d) {
                SCOPED_TRACE(d);
                EXPECT_EQ(one[d].primitiveCount, alone[d].primitiveCount);
                EXPECT_TRUE(one[d].vertices == alone[d].vertices) << "vertices differ";
                EXPECT_EQ(one[d].state.textures[0], alone[d].state.textures[0]);
                // All render states are compared as raw bytes, not just the blending, so a state
                // that differs without changing a vertex is found too.
                EXPECT_EQ(0, std::memcmp(one[d].state.renderStates, alone[d].state.renderStates,
                                         sizeof alone[d].state.renderStates));
                EXPECT_EQ(0, std::memcmp(one[d].state.textureStates->samplerStates,
                                         alone[d].state.textureStates->samplerStates,
                                         sizeof alone[d].state.textureStates->samplerStates));
            }
        }
    }
    Graphics::g_MinBatchSize = savedSize;
    Graphics::FreeBatchBuffers();
}

// ---- Depth entries ----------------------------------------------------------------

TEST_F(ParticleDrawing, DepthEntriesWalkTheSystemsDeepestFirstAndDrawEachOncePerPass) {
    // Five systems are made, but the one at 50 has automatic drawing off and the one at 80 is
    // destroyed. Neither may show up in the walk, so it starts at 10.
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
    // A depth of -1e8 or lower marks the end of the walk: no system lies below the one asked
    // about.
    EXPECT_LE(ParticleSystem_NextDepth(-5), -1e8);
    // 9.995 is within 0.01 of 10, so its system is drawn here as well. The walk still returns
    // 9.995 as a depth of its own, and drawing there must then add nothing.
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
    // The tolerance works in both directions: asked for 9.995, the system at 10 is drawn along
    // with it.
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
    // The entry's offset counts from the start of the table. If decoding fails the result is
    // empty, which the caller notices by its size.
    if (!D3DX_DecodeImage(reinterpret_cast<const uint8_t*>(table) + entry.offset, entry.size, &image)) return alpha;
    // The blocks are decoded into 64 pixels a row, so the pixel at (x, y) has index y * 64 + x.
    // The caller uses the same formula.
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
    // Fifteen entries are needed because the shapes start at index 1: shape 0 is image 1 and shape
    // 13 is image 14.
    ASSERT_GE(table->count, 15u);
    for (int shape = 0; shape < PARTICLE_SHAPE_COUNT; ++shape) {
        SCOPED_TRACE(shape);
        EXPECT_EQ(table->images[1 + shape].size, 4224u);
        std::vector<uint8_t> a = ShapeAlpha(shape);
        ASSERT_EQ(a.size(), 64u * 64u);
        int lit = 0;
        // Counts the pixels whose alpha is above 64, about a quarter of full. Faint edges alone do
        // not make an image count as filled.
        for (uint8_t v : a) lit += v > 64;
        EXPECT_GT(lit, 8) << "not blank";
        auto at = [&](int x, int y) { return a[size_t(y) * 64 + x]; };
        // The square fills its whole image, so it is checked on its own and skips the test for
        // clear corners.
        if (shape == 2) {
            for (uint8_t v : a) ASSERT_EQ(v, 255) << "the square is opaque";
            continue;
        }
        // The four alphas are added as ints and none is negative, so a sum of 0 means that every
        // corner is fully clear.
        EXPECT_EQ(at(0, 0) + at(63, 0) + at(0, 63) + at(63, 63), 0) << "clear corners";
        if (shape == 1) {
            EXPECT_EQ(at(32, 32), 255);
        } else if (shape == 5 || shape == 6) {
            EXPECT_LT(at(32, 32), 16) << "clear at the centre";
        }
    }
}

}  // namespace
