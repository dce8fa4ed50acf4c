// Sprite drawing on the recording device: frame wrap, the bounding-circle cull
// against the draw region and when it is skipped, the seven draws' vertices
// and what draws nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Platform/MemoryManager.h"
#include "tests/FontFixture.h"

namespace {

// Gives each test a sprite of five 8 x 8 frames on one 64 x 16 texture, and a draw region of 100 x
// 100. A test draws, then takes the recorded vertices with Drawn(), which leaves the record empty
// for the next draw.
class SpriteDrawing : public FontFixture {
protected:
    void SetUp() override {
        FontFixture::SetUp();
        page = GR_Texture_Create(64, 16, false);
        // Five frames of 8 x 8 side by side, origin at the centre.
        index = Sprite_CreateEmpty();
        s = Sprite_Get(index);
        s->frameCount = 5;
        s->width = s->height = 8;
        s->xOrigin = s->yOrigin = 4;
        s->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*) * 5));
        // Frame k lies at x = 8k on the page, so frame 3 covers columns 24 to 31. FrameOf turns a
        // left texture coordinate back into k.
        for (int k = 0; k < 5; ++k) {
            auto* e = static_cast<TexturePageEntry*>(MemMgr_Alloc(sizeof(TexturePageEntry)));
            *e = {int16_t(8 * k), 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)};
            s->entries[k] = e;
        }
        // The array and its entries come from MemMgr_Alloc because the sprite is marked as their
        // owner here.
        s->ownsEntries = true;
        s->ownEntryCount = 5;
        // Called once size and origin are set. The tests read the radius back instead of assuming
        // a value.
        s->ComputeCullRadius();
        g_CurrentDrawRect = {0, 0, 100, 100};
        // Throws away whatever was recorded during the set-up.
        Drawn();
    }
    void TearDown() override {
        // Both switches are global and change what is culled, so they are reset here even if a
        // test stops early.
        GR_3D_SetMode(false);
        g_DrawingToSurface = false;
        FontFixture::TearDown();
    }
    // The frame a quad samples, from its left texture coordinate.
    static int FrameOf(const std::vector<Vert>& v) { return int(std::lround(v[0].u * 64.0f)) / 8; }

    int page = -1, index = -1;
    CSprite* s = nullptr;
};

TEST_F(SpriteDrawing, FramesWrapBothWays) {
    struct Case {
        int frame, drawn;
    };
    // With five frames, 7 becomes 2 and 10 becomes 0. C++ gives -6 % 5 as -1, so a negative
    // remainder needs 5 added to reach frame 4.
    for (Case c : {Case{-1, 4}, Case{7, 2}, Case{0, 0}, Case{-6, 4}, Case{10, 0}}) {
        SpriteDraw(s, c.frame, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
        std::vector<Vert> v = Drawn();
        // Six vertices are two triangles, that is one quad.
        ASSERT_EQ(v.size(), 6u) << c.frame;
        EXPECT_EQ(FrameOf(v), c.drawn) << c.frame;
        SpriteDrawSimple(s, c.frame, 50, 50);
        v = Drawn();
        ASSERT_EQ(v.size(), 6u) << c.frame;
        EXPECT_EQ(FrameOf(v), c.drawn) << c.frame;
    }
}

TEST_F(SpriteDrawing, TheCircleCullsAgainstTheDrawRegion) {
    const float r = float(s->cullRadius);
    ASSERT_GT(r, 0);
    // The centre is r left of the region, so the circle just touches the edge at x = 0; one pixel
    // further and it is culled.
    SpriteDraw(s, 0, -r, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);  // equality draws
    SpriteDraw(s, 0, -r - 1, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());
    // The same at the bottom: the top of the circle is at 101, past the region's 100.
    SpriteDraw(s, 0, 50, 100 + r + 1, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());
    // With scales 2 and 1 the radius becomes 2r, which reaches exactly x = 0. The smaller scale
    // would have culled it.
    SpriteDraw(s, 0, -2 * r, 50, 2, 1, 0, 0xFFFFFF, 1);  // the larger scale counts
    EXPECT_EQ(Drawn().size(), 6u);
    // The radius shrinks to 0, so the centre itself, at x = -1, decides.
    SpriteDraw(s, 0, -1, 50, 0, 0, 0, 0xFFFFFF, 1);  // scale 0: only inside the region
    EXPECT_TRUE(Drawn().empty());
    SpriteDraw(s, 0, 50, 50, NAN, 1, 0, 0xFFFFFF, 1);
    Drawn();  // no crash
    SpriteDrawSimple(s, 0, -r - 1, 50);
    EXPECT_TRUE(Drawn().empty());

    // 3-D mode lifts the cull for SpriteDraw but not for SpriteDrawSimple, so the same position
    // gives opposite results.
    GR_3D_SetMode(true);
    SpriteDraw(s, 0, -r - 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);  // never culled in 3-D
    SpriteDrawSimple(s, 0, -r - 50, 50);
    EXPECT_TRUE(Drawn().empty());  // still culled
    GR_3D_SetMode(false);

    // While drawing to a surface all three draws skip the cull, SpriteDrawSimple included.
    g_DrawingToSurface = true;
    SpriteDraw(s, 0, -r - 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    SpriteDrawSimple(s, 0, -r - 50, 50);
    EXPECT_EQ(Drawn().size(), 6u);
    s->DrawGeneral(0, 0, 0, 8, 8, -r - 50, 50, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    g_DrawingToSurface = false;
    s->DrawGeneral(0, 0, 0, 8, 8, -r - 1, 50, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDrawing, ScalesOriginsAndTheOtherDraws) {
    // Frame 1 at twice the width is 16 wide, and its origin of 4 becomes 8, so it spans x = 42 to
    // 58.
    SpriteDraw(s, 1, 50, 50, 2, 1, 0, 0xFFFFFF, 1);
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    float left = 1e9f, right = -1e9f;
    // Takes the extremes of all the vertices, so the check does not depend on their order.
    for (const Vert& x : v) left = std::min(left, x.x), right = std::max(right, x.x);
    EXPECT_FLOAT_EQ(left, 50 - 8);  // the origin scaled too
    EXPECT_FLOAT_EQ(right - left, 16);

    s->DrawStretched(0, 10, 10, 24, 16, 0xFFFFFF, 1);
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 10);  // the frame's corner, not its origin
    EXPECT_FLOAT_EQ(v[2].x - v[0].x, 24);
    s->DrawPart(2, 1, 1, 4, 4, 10, 10, 1, 1, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    // The four corners are given one by one, going round from (0, 0) to (0, 10).
    s->DrawPos(3, 0, 0, 10, 0, 10, 10, 0, 10, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn().size(), 6u);

    // Nothing drawn and nothing reported.
    trace.text.clear();
    s->DrawStretched(0, 10, 10, 0, 16, 0xFFFFFF, 1);
    s->DrawStretched(0, 10, 10, 16, -1, 0xFFFFFF, 1);
    // Only this one call sees a vector sprite; the kind goes back at once, so that the later cases
    // test the frame count alone.
    s->kind = SPRITE_VECTOR;
    s->DrawPart(0, 0, 0, 4, 4, 10, 10, 1, 1, 0xFFFFFF, 1);
    s->kind = SPRITE_BITMAP;
    // An empty sprite has to be turned away before the frame is wrapped, as a remainder by 0 is
    // undefined.
    s->frameCount = 0;
    SpriteDraw(s, 0, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    SpriteDrawSimple(s, 0, 50, 50);
    s->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
    s->frameCount = 5;
    // One check serves all the calls since the trace was cleared: a vertex from any of them would
    // still be in the record.
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(trace.text, "");

    // A frame without an entry is reported by name.
    const char* name = s->name;
    s->name = "spr_blocks";
    TexturePageEntry* saved = s->entries[2];
    s->entries[2] = nullptr;
    SpriteDraw(s, 2, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    // Put back because the sprite owns the entry, and a lost pointer could no longer be freed
    // through it.
    s->entries[2] = saved;
    EXPECT_EQ(trace.text, "Error attempting to draw sprite spr_blocks\n");
    s->name = name;
}

}  // namespace
