// The 2-D primitives and the drawing state on the recording device: the
// vertices each primitive writes, and the settings requested through the
// front render-state cache.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "tests/GraphicsFixture.h"

namespace {

using Points = std::vector<std::pair<float, float>>;

// Every test runs on a started recording device inside an open frame, with opaque red as the
// drawing colour and an empty log. Primitives are batched, so Drawn flushes before it hands out
// the recorded draws. Tests then read the vertices by byte offset: x at 0, y at 4, the colour at
// 12 and texture coordinates at 16 and 20. Drawing colours keep red in the low byte, while
// vertices hold ARGB, so red and blue trade places on the way. The last two tests read requested
// settings from g_RenderStates instead of draws.
class GraphicsDraw : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Start();
        Frame();
        // Saved before GR_Draw_Init changes it, so that TearDown can put back the state from
        // before this fixture.
        saved = g_DrawState;
        GR_Draw_Init();
        GR_Draw_SetAlpha(1.0f);
        GR_Draw_SetColour(0x0000FF);
        // Cleared last, so that nothing logged during set-up counts as a draw of the test.
        rec->ClearLog();
    }
    void TearDown() override {
        g_DrawState = saved;
        GraphicsRecordFixture::TearDown();
    }
    // The draws since the log was cleared.
    const RecordDraws& Drawn() {
        // Without the flush the newest primitives would still wait in the batch and be missing
        // from the log. Tests call this repeatedly, which works because a flush with nothing
        // pending adds no draw.
        GraphicsFlush();
        return rec->Draws();
    }
    static Points Positions(const RecordDraw& d) {
        Points p;
        // Depth is left out; the pairs are compared exactly, not within a tolerance.
        for (uint32_t i = 0; i < d.vertexCount; ++i) p.emplace_back(d.Float(i, 0), d.Float(i, 4));
        return p;
    }
    DrawState saved;
};

TEST_F(GraphicsDraw, FilledRectangleCoversBothEdgesInEitherCornerOrder) {
    // The far corner moves out by one, so 0 to 9 gives edges at 0 and 10 and covers ten pixels.
    // The second pass swaps the corners and must give the same vertices in the same order.
    for (auto box : {std::pair<float, float>{0, 9}, {9, 0}}) {
        rec->ClearLog();
        GR_Draw_Rectangle(box.first, box.first, box.second, box.second, false);
        ASSERT_EQ(Drawn().size(), 1u);
        const RecordDraw& d = Drawn()[0];
        EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
        EXPECT_EQ(Positions(d), (Points{{0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}}));
        EXPECT_EQ(d.Word(0, 12), 0xFFFF0000u);
    }
}

TEST_F(GraphicsDraw, OutlinedRectangleIsAStripThenFourPoints) {
    // The corners are sorted first, then both move by one: 0 becomes 1 and 9 becomes 10. The strip
    // repeats its first vertex to close, and the points lie on the four corners.
    GR_Draw_Rectangle(9, 9, 0, 0, true);
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[0].type, D3DPT_LINESTRIP);
    EXPECT_EQ(Positions(Drawn()[0]), (Points{{1, 1}, {10, 1}, {10, 10}, {1, 10}, {1, 1}}));
    EXPECT_EQ(Drawn()[1].type, D3DPT_POINTLIST);
    EXPECT_EQ(Positions(Drawn()[1]), (Points{{1, 1}, {10, 1}, {10, 10}, {1, 10}}));
}

TEST_F(GraphicsDraw, FourColourRectangleNudgesWholeFarEdges) {
    GR_Draw_SetAlpha(0.5f);
    GR_Draw_RectangleColour(0, 0, 9, 4, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false);
    ASSERT_EQ(Drawn().size(), 1u);
    const RecordDraw& d = Drawn()[0];
    EXPECT_EQ(d.type, D3DPT_TRIANGLEFAN);
    // The far edges are whole numbers, so they move by 1.01: 9 becomes 10.01 and 4 becomes 5.01.
    // The fifth vertex closes the fan on the first.
    EXPECT_EQ(Positions(d), (Points{{0, 0}, {10.01f, 0}, {10.01f, 5.01f}, {0, 5.01f}, {0, 0}}));
    // Alpha 0.5 is 127.5 of 255 and is cut to 127, or 0x7F. The colours run clockwise from the top
    // left, and the last repeats the first.
    const uint32_t colours[5] = {0x7FFF0000, 0x7F00FF00, 0x7F0000FF, 0x7FFFFFFF, 0x7FFF0000};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(d.Word(i, 12), colours[i]) << i;
}

TEST_F(GraphicsDraw, CirclePrecisionAndVertexCounts) {
    GR_Draw_Circle(50, 50, 10, true);
    GR_Draw_Circle(50, 50, 10, false);
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[0].type, D3DPT_LINESTRIP);
    // With the precision of 24 the outline needs 24 segments plus a closing vertex, and the filled
    // circle 24 triangles.
    EXPECT_EQ(Drawn()[0].vertexCount, 25u);
    EXPECT_FLOAT_EQ(Drawn()[0].Float(0, 0), 60.0f);
    // Vertex 6 of 24 is a quarter turn from vertex 0, so the radius of 10 now shows in y. Circles
    // get no offset of one pixel.
    EXPECT_FLOAT_EQ(Drawn()[0].Float(6, 4), 60.0f);
    EXPECT_EQ(Drawn()[1].type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(Drawn()[1].primitiveCount, 24u);
    EXPECT_EQ(Drawn()[1].Float(0, 0), 50.0f);  // each triangle starts at the centre

    // Precision is held between 4 and 64 and rounded down to a multiple of 4, so 7 gives 4 and 26
    // gives 24.
    const std::pair<int, int> precision[] = {{7, 4}, {100, 64}, {0, 4}, {26, 24}};
    for (auto p : precision) {
        GR_Draw_SetCirclePrecision(p.first);
        EXPECT_EQ(GR_Draw_GetCirclePrecision(), p.second) << p.first;
    }
}

TEST_F(GraphicsDraw, RoundRectWithOversizedCornersHasPrecisionPlusSixVertices) {
    GR_Draw_RoundRect(0, 0, 20, 10, 100, 100, false);
    GR_Draw_RoundRect(0, 0, 20, 10, 100, 100, true);
    ASSERT_EQ(Drawn().size(), 2u);
    const RecordDraw& fan = Drawn()[0];
    EXPECT_EQ(fan.type, D3DPT_TRIANGLEFAN);
    // That is 24 + 6: vertex 0 is the centre and vertex 29 closes on vertex 1, which leaves 28
    // along the rim.
    EXPECT_EQ(fan.vertexCount, 30u);
    // The corners clamp to the box: the shape is the box's ellipse.
    EXPECT_FLOAT_EQ(fan.Float(0, 0), 10.005f);
    EXPECT_FLOAT_EQ(fan.Float(1, 0), 20.01f);
    EXPECT_EQ(fan.Float(29, 0), fan.Float(1, 0));
    const RecordDraw& strip = Drawn()[1];
    EXPECT_EQ(strip.type, D3DPT_LINESTRIP);
    EXPECT_EQ(strip.vertexCount, 30u);
    // The outline has no centre, so its first vertex shares the x of the second and the count
    // stays at 30.
    EXPECT_EQ(strip.Float(0, 0), strip.Float(1, 0));
}

TEST_F(GraphicsDraw, AlphaAndColourRoundTrip) {
    // Alpha is limited to 0 to 1 before scaling, so 2 gives 255 and -1 gives 0 instead of
    // wrapping. The fraction is dropped: 127.5 becomes 127.
    const std::pair<float, uint32_t> alphas[] = {{0.5f, 127}, {2.0f, 255}, {-1.0f, 0}, {1.0f, 255}};
    for (auto a : alphas) {
        GR_Draw_SetAlpha(a.first);
        EXPECT_EQ(GR_Draw_GetColour() >> 24, a.second) << a.first;
        EXPECT_EQ(g_DrawState.colour >> 24, a.second);
    }
    for (uint32_t c : {0x000000u, 0x123456u, 0xFFFFFFu, 0x0000FFu}) {
        GR_Draw_SetAlpha(0.25f);
        GR_Draw_SetColour(c);
        EXPECT_EQ(GR_Draw_GetColour() & 0xFFFFFF, c);
    }
    // Only the low byte of a component counts, so 0x1FF gives 0xFF and does not spill into green.
    EXPECT_EQ(GR_Colour_Make(0x1FF, 2, 3), 0x0302FFu);
}

TEST_F(GraphicsDraw, LinesPointsAndThickLines) {
    GR_Draw_Point(3, 4);
    GR_Draw_Line(0, 0, 5, 0);
    GR_Draw_LineWidth(0, 0, 10, 0, 4);
    // A thick line of no length has no direction to widen across, so this call and the next draw
    // nothing; five calls leave three draws.
    GR_Draw_LineWidth(3, 3, 3, 3, 4);
    GR_Draw_LineWidthColour(3, 3, 3, 3, 4, 0, 0);
    ASSERT_EQ(Drawn().size(), 3u);
    EXPECT_EQ(Positions(Drawn()[0]), (Points{{4, 5}}));
    EXPECT_EQ(Positions(Drawn()[1]), (Points{{1, 1}, {6, 1}}));
    EXPECT_EQ(Drawn()[2].type, D3DPT_TRIANGLEFAN);
    // Both ends move by one to (1, 1) and (11, 1), then the width of 4 puts the long sides 2 above
    // and 2 below y = 1.
    EXPECT_EQ(Positions(Drawn()[2]), (Points{{1, 3}, {11, 3}, {11, -1}, {1, -1}}));
}

TEST_F(GraphicsDraw, HealthBarAtZeroDrawsOnlyBackAndBorder) {
    GR_Draw_Healthbar(0, 0, 99, 9, 0, 0x808080, 0x0000FF, 0x00FFFF, 0x00FF00, 0, true, true);
    // An amount of 0 gives no filling draw at all, not one of zero width.
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[0].type, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(Drawn()[0].Word(0, 12), 0xFF808080u);
    EXPECT_EQ(Drawn()[1].type, D3DPT_LINESTRIP);
    EXPECT_EQ(Drawn()[1].Word(0, 12), 0xFF000000u);

    rec->ClearLog();
    // Without back and border only the filling is left. Its right edge is a quarter of 99 plus
    // one, 24.75 + 1, and its colour is half red and half green.
    GR_Draw_Healthbar(0, 0, 99, 9, 25, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0, false, false);
    ASSERT_EQ(Drawn().size(), 1u);
    // A quarter fills half the way from the minimum to the middle colour.
    EXPECT_FLOAT_EQ(Drawn()[0].Float(1, 0), 25.75f);
    EXPECT_EQ(Drawn()[0].Word(0, 12), 0xFF808000u);
}

TEST_F(GraphicsDraw, UserPrimitiveKeepsTheFirst1001Vertices) {
    GR_Draw_PrimitiveBegin(PRIM_LINESTRIP, -1);
    for (int i = 0; i < 1500; ++i) GR_Draw_VertexColour(float(i), 0, 0x00FF00, 0.5f);
    GR_Draw_PrimitiveEnd();
    ASSERT_EQ(Drawn().size(), 1u);
    // Vertices past the limit are dropped, not drawn as a second primitive: the last one kept is
    // index 1000, whose x is 1000.
    EXPECT_EQ(Drawn()[0].vertexCount, 1001u);
    EXPECT_EQ(Drawn()[0].Float(1000, 0), 1000.0f);
    EXPECT_EQ(Drawn()[0].Word(0, 12), 0x7F00FF00u);

    rec->ClearLog();
    GR_Draw_PrimitiveBegin(7, -1);  // not a kind: nothing
    // After a refused begin, the vertex and end calls must be harmless.
    GR_Draw_Vertex(0, 0);
    GR_Draw_PrimitiveEnd();
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(GraphicsDraw, UserPrimitiveMapsTexturesAndPageEntries) {
    int slot = GR_Texture_Create(16, 16, false);
    ASSERT_GE(slot, 0);
    Texture* device = GR_Texture_GetDeviceTexture(slot);
    GR_Draw_PrimitiveBegin(PRIM_TRIANGLELIST, slot);
    GR_Draw_VertexTexture(0, 0, 0.5f, 0.25f);
    GR_Draw_VertexTextureColour(1, 0, 1, 1, 0xFF0000, 1.0f);
    GR_Draw_Vertex(0, 1);
    GR_Draw_PrimitiveEnd();
    // An entry's rectangle (4, 8, 8 x 4) on the 16 x 16 page.
    TexturePageEntry entry{4, 8, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(slot)};
    // The handle stands for the entry, so coordinates from 0 to 1 now span its rectangle instead
    // of the whole page.
    int64_t handle = GR_Texture_EntryHandle(&entry);
    GR_Draw_PrimitiveBegin(PRIM_TRIANGLELIST, handle);
    GR_Draw_VertexTexture(0, 0, 0, 0);
    GR_Draw_VertexTexture(1, 0, 1, 1);
    GR_Draw_VertexTexture(0, 1, 0.5f, 0.5f);
    GR_Draw_PrimitiveEnd();
    // One texture and kind: both primitives share a draw.
    ASSERT_EQ(Drawn().size(), 1u);
    const RecordDraw& d = Drawn()[0];
    EXPECT_EQ(d.vertexCount, 6u);
    EXPECT_EQ(d.state.textures[0], device->texture);
    EXPECT_EQ(d.Float(0, 16), 0.5f);
    EXPECT_EQ(d.Float(0, 20), 0.25f);
    EXPECT_EQ(d.Word(1, 12), 0xFF0000FFu);
    // A vertex given without texture coordinates gets 0, not those of the vertex before it.
    EXPECT_EQ(d.Float(2, 16), 0.0f);
    // Page coordinates are (4 + 8u) / 16 and (8 + 4v) / 16. So (0, 0) gives 0.25 and 0.5, (1, 1)
    // gives 0.75 for both, and u = 0.5 gives 0.5.
    EXPECT_EQ(d.Float(3, 16), 0.25f);
    EXPECT_EQ(d.Float(3, 20), 0.5f);
    EXPECT_EQ(d.Float(4, 16), 0.75f);
    EXPECT_EQ(d.Float(4, 20), 0.75f);
    EXPECT_EQ(d.Float(5, 16), 0.5f);
    GR_Texture_ForgetEntry(&entry);
    // A forgotten entry's handle is refused, although the page texture still exists. The exit
    // happens in a child process, so the test carries on and frees the texture itself.
    EXPECT_EXIT(GR_Draw_PrimitiveBegin(PRIM_TRIANGLELIST, handle), ::testing::ExitedWithCode(1),
                "Illegal texture supplied.");
    GR_Texture_FreeAll();
}

TEST_F(GraphicsDraw, UserPrimitiveWithAnUnknownTextureIsFatal) {
    // Only -1 is used for no texture, so -2 is an error. The low 32 bits of 1 << 40 are all zero,
    // so a value cut to 32 bits would pass for slot 0.
    for (int64_t value : {int64_t(5), int64_t(-2), int64_t(20000), int64_t(1) << 40})
        EXPECT_EXIT(GR_Draw_PrimitiveBegin(PRIM_TRIANGLELIST, value), ::testing::ExitedWithCode(1),
                    "Illegal texture supplied.")
            << value;
}

TEST_F(GraphicsDraw, SettersRequestTheirSlots) {
    GR_Draw_SetBlendMode(1);
    EXPECT_EQ(g_RenderStates.GetRenderState(6), 5u);
    EXPECT_EQ(g_RenderStates.GetRenderState(7), 2u);
    GR_Draw_SetBlendMode(3);
    EXPECT_EQ(g_RenderStates.GetRenderState(6), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(7), 4u);
    // An unknown mode is not ignored: slot 7 leaves the 4 of mode 3 and becomes 6.
    GR_Draw_SetBlendMode(99);
    EXPECT_EQ(g_RenderStates.GetRenderState(7), 6u);
    GR_Draw_SetColourWriteEnable(true, false, true, false);
    // Each enabled channel is one bit, so red and blue give 1 + 4 = 5.
    EXPECT_EQ(g_RenderStates.GetRenderState(24), 5u);
    GR_Draw_SetAlphaTest(true);
    GR_Draw_SetAlphaTestRef(40);
    EXPECT_EQ(g_RenderStates.GetRenderState(5), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(10), 40u);
    EXPECT_TRUE(GR_Draw_GetAlphaTest());
    GR_Texture_SetInterpolation(false);
    GR_Texture_SetInterpolationExt(3, true);
    GR_Texture_SetInterpolationExt(9, true);
    // These sampler slots hold 1 for interpolation off and 0 for on; the repeat slots below
    // likewise hold 0 for repeat and 1 for none.
    EXPECT_EQ(g_RenderStates.GetSamplerState(0, 0), 1u);
    EXPECT_EQ(g_RenderStates.GetSamplerState(3, 1), 0u);
    // The getter still answers for the general setting, although stage 3 was switched on by
    // itself. Repeat behaves the same with stage 2.
    EXPECT_FALSE(GR_Texture_GetInterpolation());
    GR_Texture_SetRepeat(true);
    GR_Texture_SetRepeatExt(2, false);
    EXPECT_EQ(g_RenderStates.GetSamplerState(0, 2), 0u);
    EXPECT_EQ(g_RenderStates.GetSamplerState(2, 3), 1u);
    EXPECT_TRUE(GR_Texture_GetRepeat());
    // A request changes nothing on the device until the next batch is drawn.
    EXPECT_TRUE(g_RenderStates.Dirty());
}

TEST_F(GraphicsDraw, AResetPutsTheDrawingSettingsBack) {
    GR_Draw_SetBlendMode(1);
    GR_Draw_SetColourWriteEnable(true, true, true, false);
    GR_Draw_SetAlphaTest(true);
    GR_Draw_SetAlphaTestRef(40);
    GR_Texture_SetRepeat(true);
    // Set to the opposite of the start-up option, so a value that wrongly survived the reset would
    // show.
    GR_Texture_SetInterpolationExt(2, !Graphics::g_LinearFiltering);
    // The reset here runs with the frame closed; a new one is opened at the end of the test.
    Graphics::EndScene();
    ASSERT_TRUE(GR_D3D_Reset());
    EXPECT_EQ(g_RenderStates.GetRenderState(6), 5u);
    EXPECT_EQ(g_RenderStates.GetRenderState(7), 2u);
    EXPECT_EQ(g_RenderStates.GetRenderState(24), 7u);
    EXPECT_EQ(g_RenderStates.GetRenderState(5), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(10), 40u);
    EXPECT_EQ(g_RenderStates.GetSamplerState(5, 3), 0u) << "repeat on every stage";
    // A stage's own interpolation is not kept: it follows the start-up option again.
    EXPECT_EQ(g_RenderStates.GetSamplerState(2, 0), Graphics::g_LinearFiltering ? 0u : 1u);
    // The restored settings have already been passed on by the reset, so none is left waiting for
    // the next batch.
    EXPECT_FALSE(g_RenderStates.Dirty());
    Frame();
}

}  // namespace
