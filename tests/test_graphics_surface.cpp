// Surfaces on the recording device: ids, the target stack and its rollback,
// freeing before a reset, and calls on ids that name nothing.
#include <gtest/gtest.h>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/Run_Global.h"
#include "tests/GraphicsFixture.h"

namespace {

// Checks surface ids, the target stack and the clean-up of surfaces. SetUp opens a frame with a
// 640 x 480 view, which is what a target reset has to bring back. Surface_SetTarget adds a level
// and Surface_ResetTarget takes one off; the tests compare Surface_StackDepth with
// Graphics::RenderTargetDepth because the two stacks must move together. Surfaces, the stack and
// the console pointer are global, so TearDown clears or restores them.
class Surfaces : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        m_savedMessages = g_MessageConsole;
        // The global now points into this fixture, so TearDown must put the old console back
        // before the fixture is destroyed.
        g_MessageConsole = &messages;
        Start();
        GR_D3D_SettingsInit();
        GR_D3D_SetViewPort(0, 0, 640, 480);
        GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
        Frame();
    }
    void TearDown() override {
        // Unwinding comes before freeing, so that no surface is freed while it is still the
        // target. A test that stops at a failed assertion can leave one bound.
        Surface_UnwindStack();
        Surface_FreeAll();
        GR_Texture_FreeAll();
        g_MessageConsole = m_savedMessages;
        Code_Error_Reset();
        GraphicsRecordFixture::TearDown();
    }
    CaptureConsole messages;

private:
    tagIConsole* m_savedMessages = nullptr;
};

TEST_F(Surfaces, IdsKeepCountingAfterAFree) {
    int a = Surface_Create(16, 16, -1);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(Surface_Exists(a));
    EXPECT_EQ(Surface_GetWidth(a), 16);
    Surface_Free(a, false);
    EXPECT_FALSE(Surface_Exists(a));
    int b = Surface_Create(16, 8, -1);
    // A freed id is not handed out again, so an old id kept by a caller cannot come to name a
    // newer surface.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(Surface_GetHeight(b), 8);
    // Creation under an id is only for a record that exists.
    EXPECT_EQ(Surface_Create(4, 4, b + 10), -1);
    // A size no render target can have keeps no id.
    EXPECT_EQ(Surface_Create(0, 4, -1), -1);
    // The two refused creations left no record behind under the next id.
    EXPECT_FALSE(Surface_Exists(b + 1));
}

TEST_F(Surfaces, UnknownIdsAnswerFalseMinusOneOrNull) {
    const int id = 123456;
    EXPECT_FALSE(Surface_Exists(id));
    EXPECT_EQ(Surface_Find(id), nullptr);
    EXPECT_EQ(Surface_GetWidth(id), -1);
    EXPECT_EQ(Surface_GetHeight(id), -1);
    EXPECT_EQ(Surface_GetTexture(id), -1);
    EXPECT_FALSE(Surface_SetTarget(id));
    EXPECT_FALSE(Surface_SetTargetExt(4, id));
    EXPECT_FALSE(Surface_Resize(id, 4, 4));
    EXPECT_EQ(Surface_Release(id), nullptr);
    EXPECT_EQ(Surface_ToBitmap(id, 0, 0, 4, 4), nullptr);
    rec->ClearLog();
    Surface_Draw(id, 0, 0);
    Surface_DrawStretched(id, 0, 0, 10, 10, 0xFFFFFF, 1);
    // Drawing is batched. Without the flush an empty list would not prove that the calls queued
    // nothing.
    GraphicsFlush();
    EXPECT_TRUE(rec->Draws().empty());
}

TEST_F(Surfaces, BindingTwiceDoesNotPushAndAnEmptyResetIsFalse) {
    EXPECT_FALSE(Surface_ResetTarget());
    int s = Surface_Create(32, 32, -1);
    ASSERT_TRUE(Surface_SetTarget(s));
    EXPECT_TRUE(g_DrawingToSurface);
    EXPECT_EQ(Surface_StackDepth(), 1);
    // Setting the surface that is already the target succeeds but adds no level, so a single reset
    // undoes both calls.
    EXPECT_TRUE(Surface_SetTarget(s));
    EXPECT_EQ(Surface_StackDepth(), 1);
    EXPECT_EQ(Graphics::RenderTargetDepth(), 1);
    int x, y, w, h;
    // The view port follows the target: 32 wide on the surface, 640 x 480 again after the reset.
    GR_D3D_GetViewPort(&x, &y, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_TRUE(Surface_ResetTarget());
    EXPECT_FALSE(g_DrawingToSurface);
    GR_D3D_GetViewPort(&x, &y, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_FALSE(Surface_ResetTarget());
    EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
}

TEST_F(Surfaces, TheNinthNestedSetFailsAndLeavesNothingPushed) {
    int ids[9];
    for (int& id : ids) id = Surface_Create(8, 8, -1);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Surface_SetTarget(ids[i])) << i;
    // Eight levels are taken, so this call is refused and must leave both stacks at 8.
    EXPECT_FALSE(Surface_SetTarget(ids[8]));
    EXPECT_NE(messages.text.find("surface stack is full - ensure surface_reset_target() is called for each "
                                 "surface_set_target()."),
              std::string::npos)
        << messages.text;
    EXPECT_EQ(Surface_StackDepth(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Surface_ResetTarget()) << i;
    EXPECT_EQ(Surface_StackDepth(), 0);
    // Had the failed ninth call left a device level behind, eight resets would end at 1 here, not
    // 0.
    EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
    EXPECT_FALSE(g_DrawingToSurface);
}

TEST_F(Surfaces, UnwindingResetsEveryLevel) {
    int a = Surface_Create(8, 8, -1), b = Surface_Create(8, 8, -1);
    ASSERT_TRUE(Surface_SetTarget(a));
    ASSERT_TRUE(Surface_SetTarget(b));
    Surface_UnwindStack();
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
    EXPECT_FALSE(g_DrawingToSurface);
    // The first binding is bindable again: nothing remembers it as bound.
    EXPECT_TRUE(Surface_SetTarget(a));
    // A depth of 1 shows a real push. If the surface were still remembered as bound, the call
    // would return true with the depth at 0.
    EXPECT_EQ(Surface_StackDepth(), 1);
}

TEST_F(Surfaces, AResetFreesEverySurface) {
    int a = Surface_Create(8, 8, -1);
    int app = Surface_Create(8, 8, -1);
    ApplicationSurface.id = app;
    // The surface stays bound on purpose: the reset has to unwind the stack as well as free the
    // surfaces.
    ASSERT_TRUE(Surface_SetTarget(a));
    Graphics::EndScene();
    ASSERT_TRUE(GR_D3D_Reset());
    EXPECT_NE(trace.text.find("Free all surfaces\n"), std::string::npos);
    EXPECT_FALSE(Surface_Exists(a));
    EXPECT_FALSE(Surface_Exists(app));
    // The global must not go on holding the id of a freed surface.
    EXPECT_EQ(ApplicationSurface.id, APPLICATION_SURFACE_NONE);
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
    // The application surface is freed only by force.
    app = Surface_Create(8, 8, -1);
    ApplicationSurface.id = app;
    Surface_Free(app, false);
    EXPECT_TRUE(Surface_Exists(app));
    Surface_Free(app, true);
    EXPECT_FALSE(Surface_Exists(app));
    // Cleared by hand so that the following tests start without an application surface.
    ApplicationSurface.id = APPLICATION_SURFACE_NONE;
    Frame();
}

TEST_F(Surfaces, DrawingWithAndWithoutSize) {
    int s = Surface_Create(16, 8, -1);
    rec->ClearLog();
    // A width of 0, or a height below 0 on the next line, draws nothing.
    Surface_DrawStretched(s, 0, 0, 0, 10, 0xFFFFFF, 1);
    Surface_DrawStretched(s, 0, 0, 10, -1, 0xFFFFFF, 1);
    GraphicsFlush();
    EXPECT_TRUE(rec->Draws().empty());
    Surface_DrawStretched(s, 4, 2, 32, 32, 0xFFFFFF, 1);
    GraphicsFlush();
    ASSERT_EQ(rec->Draws().size(), 1u);
    const RecordDraw& d = rec->Draws()[0];
    // The start values lie far outside the drawing, so the first vertex replaces them all.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (uint32_t i = 0; i < d.vertexCount; ++i) {
        // The second argument is a byte offset into the vertex: x is at 0 and y at 4.
        minX = std::min(minX, d.Float(i, 0)), maxX = std::max(maxX, d.Float(i, 0));
        minY = std::min(minY, d.Float(i, 4)), maxY = std::max(maxY, d.Float(i, 4));
    }
    EXPECT_FLOAT_EQ(minX, 4.0f);
    // 4 + 32 = 36 across and 2 + 32 = 34 down: the size asked for decides the extent, not the
    // surface's own 16 x 8.
    EXPECT_FLOAT_EQ(maxX, 36.0f);
    EXPECT_FLOAT_EQ(minY, 2.0f);
    EXPECT_FLOAT_EQ(maxY, 34.0f);
    // Resizing keeps the id, and the new size is read through it.
    EXPECT_TRUE(Surface_Resize(s, 4, 4));
    EXPECT_EQ(Surface_GetWidth(s), 4);
}

}  // namespace
