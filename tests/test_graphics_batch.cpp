// The vertex batcher on the recording device: draws per run of vertices,
// buffer sizes and re-use, lock flags, and the transform matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "Files/Graphics/Graphics_VertexFormat.h"
#include "tests/GraphicsFixture.h"

namespace {

// Gives a test two distinct 8x8 textures and a frame already begun. Quad and the textures are
// public because the case tables below use plain lambdas that reach them through a GraphicsBatch
// pointer, which protected access would refuse.
class GraphicsBatch : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Start();
        texture = Graphics::CreateTexture(8, 8, 0, 0, TEXTURE_KIND_ARGB);
        ASSERT_NE(texture, nullptr);
        other = Graphics::CreateTexture(8, 8, 0, 0, TEXTURE_KIND_ARGB);
        Frame();
        // Clearing comes last, so that Draws()[0], DrawCount() and the call text start with what
        // the test itself does and not with the set-up.
        rec->ClearLog();
    }

public:
    // Vertex i gets x + i as its x, so a recorded draw shows which quad a vertex came from. The
    // vertices are written as VertexPosColourTex whatever layout is passed, so the layout must
    // have that struct's stride of 24 bytes.
    void Quad(Texture* t, float x, uint32_t layout = 24) {
        auto* v = reinterpret_cast<VertexPosColourTex*>(Graphics::AllocVerts(PRIM_TRIANGLELIST, t, layout, 6));
        for (int i = 0; i < 6; ++i) v[i] = {x + i, float(i), 0.0f, 0xFFFFFFFFu, 0.0f, 0.0f};
    }
    Texture* texture = nullptr;
    Texture* other = nullptr;
};

TEST_F(GraphicsBatch, DrawsPerRunOfOneKindTextureAndLayout) {
    struct Case {
        const char* name;
        void (*between)(GraphicsBatch*);
        size_t draws;
    };
    // The count covers both quads and whatever comes between them. A strip or a quad with another
    // texture is a batch of its own and splits the quads, giving 3. A state change splits them
    // without drawing, giving 2. A change undone before the next vertices leaves one batch.
    const Case cases[] = {
        {"nothing", [](GraphicsBatch*) {}, 1},
        {"line strip", [](GraphicsBatch*) {
             auto* v = reinterpret_cast<VertexPosColour*>(Graphics::AllocVerts(PRIM_LINESTRIP, nullptr, 16, 2));
             v[0] = {0, 0, 0, 0xFFFFFFFFu};
             v[1] = {5, 5, 0, 0xFFFFFFFFu};
         }, 3},
        {"state request", [](GraphicsBatch*) { g_RenderStates.SetRenderState(6, 2); }, 2},
        {"state request undone", [](GraphicsBatch*) {
             g_RenderStates.SetRenderState(6, 2);
             g_RenderStates.SetRenderState(6, 5);
         }, 1},
        {"other texture", [](GraphicsBatch* f) { f->Quad(f->other, 50); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = DrawCount();
        Quad(texture, 0);
        c.between(this);
        Quad(texture, 10);
        GraphicsFlush();
        ASSERT_EQ(DrawCount() - before, c.draws);
        // The "state request" case leaves state 6 at 2, so it goes back to 5 here and the next
        // case starts from the same state.
        g_RenderStates.SetRenderState(6, 5);
        GraphicsFlush();
    }
    // The single draw of the first case holds both quads in order.
    const RecordDraw& d = rec->Draws()[0];
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    // Twelve vertices make four triangles. Vertex 6 is the first one of the second quad, hence its
    // x of 10. The log is not cleared between cases, so index 0 is still the first case.
    EXPECT_EQ(d.primitiveCount, 4u);
    EXPECT_EQ(d.Float(6, 0), 10.0f);
    EXPECT_EQ(d.state.fvf, LAYOUT_POS_COLOUR_TEX);
    EXPECT_EQ(d.state.textures[0], texture->texture);
}

TEST_F(GraphicsBatch, OnlyThePlainSizesOfTheOpenLayoutContinue) {
    // A format handle of stride 24 is a layout of its own.
    VertexFormat* format = new VertexFormat;
    format->AddElement(3, 1, 1);
    format->AddElement(5, 2, 2);
    format->AddElement(2, 4, 4);
    format->CreateDeclaration();
    uint32_t handle = VertexFormat_Add(format);
    ASSERT_EQ(Graphics::GetVertexSize(handle), 24u);
    // Just a plain 24 in second place can continue a batch, and then only one opened by 24 or by
    // 0x142. Repeating 0x142 or the handle starts a new batch even though the layout is the same.
    struct Case {
        uint32_t first, second;
        size_t draws;
    };
    // A batch opened with the code is continued by its plain size.
    const Case cases[] = {{24, 24, 1}, {0x142, 0x142, 2}, {24, 0x142, 2}, {0x142, 24, 1},
                          {handle, 24, 2}, {24, handle, 2}, {handle, handle, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        size_t before = DrawCount();
        Quad(texture, 0, c.first);
        Quad(texture, 10, c.second);
        GraphicsFlush();
        EXPECT_EQ(DrawCount() - before, c.draws);
    }
    // The handle's batch draws through its declaration, not a fixed format.
    EXPECT_EQ(rec->Draws().back().state.fvf, 0u);
    // Compared before VertexFormat_FreeAll, since the check still reads the format.
    EXPECT_EQ(rec->Draws().back().state.declaration, format->declaration);
    VertexFormat_FreeAll();
}

TEST_F(GraphicsBatch, BufferSizesAndSmallBatchMode) {
    // A request above the usual 16384 vertices gets a buffer of exactly its size, while the 100
    // vertices below get the usual one. Another stride needs another buffer, which joins the end
    // of the list.
    Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 24, 20000);
    EXPECT_EQ(Graphics::g_BatchBuffers->capacity, 20000u);
    Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 36, 100);
    EXPECT_EQ(Graphics::g_BatchBuffers->next->capacity, 16384u);
    Graphics::EndScene();

    Graphics::g_SmallBatch = true;
    Frame();
    Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 16, 100);
    Graphics::EndScene();
    Frame();
    // Each batch of a frame takes its own buffer in this mode.
    Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 16, 100);
    // Without this flush the second request would continue the open batch and no second buffer
    // would be taken.
    GraphicsFlush();
    Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, 16, 100);
    std::vector<uint32_t> sizes;
    // The list still holds the 24 and 36 byte buffers from above, so the sizes are filtered by
    // layout. The buffer from the first frame after the switch has 16384 vertices, the two from
    // the following frame 4096 each.
    for (VertexBuffer* vb = Graphics::g_BatchBuffers; vb; vb = vb->next)
        if (vb->layout == LAYOUT_POS_COLOUR) sizes.push_back(vb->capacity);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{16384, 4096, 4096}));
}

TEST_F(GraphicsBatch, ABufferReturnsFiveFramesAfterItsUse) {
    std::vector<VertexBuffer*> used;
    for (int frame = 0; frame < 12; ++frame) {
        if (frame) Frame();
        Quad(texture, 0);
        GraphicsFlush();
        // Finds this frame's buffer as the last in the list with vertices in it. That works as
        // long as resting buffers have their used count back at 0; otherwise a later buffer in the
        // list would win.
        VertexBuffer* vb = Graphics::g_BatchBuffers;
        for (VertexBuffer* b = vb; b; b = b->next)
            if (b->used) vb = b;
        used.push_back(vb);
        Graphics::EndScene();
    }
    // Compares a frame with the four after it, the time a buffer must rest. Frame 5 may then take
    // the buffer of frame 0 again, so five buffers serve all twelve frames.
    for (size_t f = 0; f < used.size(); ++f)
        for (size_t g = f + 1; g < used.size() && g < f + 5; ++g)
            EXPECT_NE(used[f], used[g]) << "frames " << f << " and " << g;
    EXPECT_EQ(used[5], used[0]);
    EXPECT_EQ(Graphics::g_BatchBufferCount, 5);
}

// The buffer a batch must take: the first in the list of its layout with room
// for it, last used five frames ago or more; null when a new one is due.
VertexBuffer* FirstFit(uint32_t layoutCode, uint32_t count) {
    // A buffer with lastResetFrame 10 is passed over up to frame 14 and fits from frame 15 on.
    // With capacity 64 and 60 used it has room for 3 vertices but not for 12.
    for (VertexBuffer* vb = Graphics::g_BatchBuffers; vb; vb = vb->next)
        if (vb->layout == layoutCode && vb->capacity - vb->used >= count &&
            vb->lastResetFrame + 4 < Graphics::g_FrameNumber)
            return vb;
    return nullptr;
}

TEST_F(GraphicsBatch, EveryBatchTakesTheFirstBufferWithRoomForIt) {
    // Small buffers, so a few hundred batches a frame fill many: batches of
    // three layouts and of sizes that leave room behind, then ask for more and
    // for less than is left; some give vertices back, some frames flush in the
    // small-batch way; over frames buffers rest and come back.
    const uint32_t savedMin = Graphics::g_MinBatchSize;
    const uint32_t layouts[3] = {16, 24, 36};
    const uint32_t codes[3] = {LAYOUT_POS_COLOUR, LAYOUT_POS_COLOUR_TEX, LAYOUT_POS_NORMAL_COLOUR_TEX};
    // Chosen around the minimum of 64 set below: 63 leaves one vertex over, 64 fills a buffer
    // exactly and 90 needs one larger than the minimum.
    const uint32_t sizes[] = {3, 12, 30, 45, 60, 63, 64, 90};
    uint32_t seed = 12345;
    // A fixed seed gives the same sequence on every run, so a mismatch can be repeated. The
    // unsigned product wraps by design, and the shift drops the low bits, which repeat after short
    // periods in such a generator. The result is 0 to n - 1.
    auto pick = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int mismatches = 0;
    for (int frame = 0; frame < 14; ++frame) {
        Graphics::g_MinBatchSize = 64;
        Graphics::g_SmallBatch = frame >= 8 && frame < 10;
        if (frame) Frame();
        for (int i = 0; i < 150; ++i) {
            const uint32_t l = pick(3), count = sizes[pick(8)];
            // Closes the open batch, so that the request below has to choose a buffer instead of
            // extending the current one. The expected buffer must be worked out before AllocVerts,
            // which changes the used counts it depends on.
            GraphicsFlush();
            VertexBuffer* expected = FirstFit(codes[l], count);
            std::vector<uint32_t> before;
            for (VertexBuffer* vb = Graphics::g_BatchBuffers; vb; vb = vb->next) before.push_back(vb->used);
            Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, layouts[l], int(count));
            VertexBuffer* taken = nullptr;
            size_t k = 0;
            // The buffer taken is the one whose used count changed or whose place lies past the
            // old end of the list. The loop also leaves k at the new length of the list.
            for (VertexBuffer* vb = Graphics::g_BatchBuffers; vb; vb = vb->next, ++k)
                if (k >= before.size() || vb->used != before[k]) taken = vb;
            ASSERT_NE(taken, nullptr);
            // When no buffer fits, exactly one must be added, at the end: with 7 buffers before, k
            // is 8 and the taken one has no successor.
            const bool right = expected ? taken == expected : k == before.size() + 1 && !taken->next;
            if (!right) ++mismatches;
            // About one batch in four gives back between none and all of its vertices. The + 1 is
            // there because pick leaves out its upper bound.
            if (pick(4) == 0) Graphics::ReturnVerts(int(pick(count + 1)));
        }
        Graphics::EndScene();
    }
    EXPECT_EQ(mismatches, 0);
    Graphics::g_SmallBatch = false;
    Graphics::g_MinBatchSize = savedMin;
}

TEST_F(GraphicsBatch, LockFlagsDiscardFirstThenAppend) {
    Quad(texture, 0);
    GraphicsFlush();
    Quad(other, 0);
    GraphicsFlush();
    std::vector<std::string> locks;
    for (const std::string& line : rec->Calls())
        if (line.find(".Lock(") != std::string::npos) locks.push_back(line);
    ASSERT_EQ(locks.size(), 2u);
    // The first lock covers the whole buffer, 16384 vertices of 24 bytes = 393216, with the
    // discard flag. The second starts after six vertices, 6 * 24 = 144, covers the remaining
    // 393072 bytes and uses the no-overwrite flag, which promises to leave vertices already
    // submitted alone.
    EXPECT_NE(locks[0].find("Lock(0, 393216, 0x2000)"), std::string::npos) << locks[0];
    EXPECT_NE(locks[1].find("Lock(144, 393072, 0x1000)"), std::string::npos) << locks[1];
    // The second batch is drawn from its own start.
    EXPECT_NE(rec->CallText().find("SetStreamSource(0, vb1, 144, 24)"), std::string::npos);
}

TEST_F(GraphicsBatch, ZeroPrimitiveBatchIsDroppedWithoutLeakingIntoTheNext) {
    // One vertex makes a strip of no lines. Its layout is the quad's, so a vertex left behind
    // would show below as a seventh vertex or a first x other than 7.
    Graphics::AllocVerts(PRIM_LINESTRIP, nullptr, 24, 1);
    GraphicsFlush();
    Quad(texture, 7);
    GraphicsFlush();
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(rec->Draws()[0].vertexCount, 6u);
    EXPECT_EQ(rec->Draws()[0].Float(0, 0), 7.0f);
}

TEST_F(GraphicsBatch, VerticesNothingCanDrawLeaveTheNextBatchWhole) {
    const struct {
        const char* name;
        bool device;
        uint32_t layout;
    } cases[] = {{"no device", false, 24}, {"a layout of no size", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = DrawCount();
        IDirect3DDevice9* device = Graphics::g_pDevice;
        if (!c.device) Graphics::g_pDevice = nullptr;
        uint8_t* room = Graphics::AllocVerts(PRIM_TRIANGLELIST, texture, c.layout, 6);
        // AllocVerts must hand out writable room even when nothing can be drawn, because callers
        // such as Quad write to it without a check.
        ASSERT_NE(room, nullptr);
        Graphics::ReturnVerts(6);
        GraphicsFlush();
        // The device comes back before the next quad, which must then draw alone and start with
        // its own x of 9.
        Graphics::g_pDevice = device;
        Quad(texture, 9);
        GraphicsFlush();
        ASSERT_EQ(DrawCount() - before, 1u);
        EXPECT_EQ(rec->Draws().back().Float(0, 0), 9.0f);
    }
}

TEST_F(GraphicsBatch, VertexBufferFailingTwiceEndsTheRun) {
    // The statement runs in a child process, so neither the exit nor the queued failures touch the
    // other tests. Two failures are needed because the first is answered by a second attempt. The
    // message is matched against stderr as spelled here.
    EXPECT_EXIT(
        {
            rec->FailNext("CreateVertexBuffer", E_OUTOFMEMORY);
            rec->FailNext("CreateVertexBuffer", E_OUTOFMEMORY);
            Quad(texture, 0);
        },
        ::testing::ExitedWithCode(255), "Fatel Error: Can not create vertex buffer");
}

TEST_F(GraphicsBatch, FallbackBufferIsWriteOnlyInTheDefaultPool) {
    rec->FailNext("CreateVertexBuffer", E_OUTOFMEMORY);
    Quad(texture, 3);
    GraphicsFlush();
    // The second attempt asks for usage 0x8, write-only, without 0x200, dynamic. The size is still
    // 16384 * 24 bytes, and the failed call has used up no buffer number.
    EXPECT_NE(rec->CallText().find("CreateVertexBuffer(393216, 0x8, 0x142, DEFAULT) -> vb1"), std::string::npos);
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(rec->Draws()[0].Float(0, 0), 3.0f);
}

// ---- Matrices ----

D3DVECTOR Transform(const D3DMATRIX& m, D3DVECTOR p) {
    // Treats the point as a row vector with w = 1, so the translation is read from row 3. There is
    // no division by w, which limits it to matrices without perspective.
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

TEST(GraphicsMatrix, RotationsTurnTheEngineWay) {
    struct Case {
        void (*make)(D3DMATRIX*, float);
        D3DVECTOR from, to;
    };
    // The angles are in degrees. Each quarter turn goes opposite to the usual Direct3D row-vector
    // matrices, where x would turn to y, y to z and z to x.
    const Case cases[] = {
        {Matrix_RotationZ, {1, 0, 0}, {0, -1, 0}},
        {Matrix_RotationX, {0, 1, 0}, {0, 0, -1}},
        {Matrix_RotationY, {0, 0, 1}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        D3DMATRIX m;
        c.make(&m, 90.0f);
        D3DVECTOR r = Transform(m, c.from);
        EXPECT_NEAR(r.x, c.to.x, 1e-6);
        EXPECT_NEAR(r.y, c.to.y, 1e-6);
        EXPECT_NEAR(r.z, c.to.z, 1e-6);
    }
    D3DMATRIX axis, z;
    // The length of 5 makes it visible that the call normalises the caller's own vector.
    D3DVECTOR up = {0, 0, 5};
    Matrix_RotationAxis(&axis, &up, 30.0f);
    Matrix_RotationZ(&z, -30.0f);  // the axis form turns the other way round
    EXPECT_EQ(up.z, 1.0f);         // normalised in place
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(axis.m[i][j], z.m[i][j], 1e-6) << i << j;
}

TEST(GraphicsMatrix, OrthoAndLookAt) {
    D3DMATRIX m;
    Matrix_OrthoLH(&m, 640, -480, 1, 32000);
    // 2 / 640 = 0.003125, and 2 / -480 gives the negative y scale that turns the y axis over.
    // Depth runs from 0 at the near plane 1 to 1 at the far plane 32000, hence the divisor 31999.
    EXPECT_FLOAT_EQ(m.m[0][0], 0.003125f);
    EXPECT_NEAR(m.m[1][1], -0.0041667f, 1e-7);
    EXPECT_FLOAT_EQ(m.m[2][2], 1.0f / 31999.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], -1.0f / 31999.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);

    D3DMATRIX view;
    // The eye stands 16000 in front of the target on z, so the target must land on the view axis
    // at depth 16000.
    Matrix_LookAtLH(&view, {320, 240, -16000}, {320, 240, 0}, {0, 1, 0});
    D3DVECTOR p = Transform(view, {320, 240, 0});
    EXPECT_NEAR(p.x, 0, 1e-3);
    EXPECT_NEAR(p.y, 0, 1e-3);
    EXPECT_NEAR(p.z, 16000, 1e-3);
}

TEST(GraphicsMatrix, ZeroLengthAxesGiveFiniteMatrices) {
    D3DVECTOR zero = {0, 0, 0};
    D3DMATRIX a, b, c;
    Matrix_RotationAxis(&a, &zero, 45.0f);
    Matrix_LookAtLH(&b, {1, 2, 3}, {1, 2, 3}, {0, 1, 0});  // eye on the target
    Matrix_LookAtLH(&c, {0, 0, 0}, {0, 5, 0}, {0, 1, 0});  // up along the view
    // A division by a zero length would leave NaN or infinity, and isfinite rejects both.
    for (const D3DMATRIX* m : {&a, &b, &c})
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m->m[i / 4][i % 4])) << i;
    // With no axis to turn about, these entries are those of the identity; a turn by 45 degrees
    // about z would leave about 0.707 in the first.
    EXPECT_EQ(a.m[0][0], 1.0f);
    EXPECT_EQ(a.m[0][1], 0.0f);
    // Still a rotation: its rows are unit length.
    for (const D3DMATRIX* m : {&b, &c})
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(m->m[0][r] * m->m[0][r] + m->m[1][r] * m->m[1][r] + m->m[2][r] * m->m[2][r], 1.0f, 1e-5);
}

TEST_F(GraphicsBatch, ProjectionIsStoredWithTheHalfPixelShift) {
    D3DVIEWPORT9 vp = {0, 0, 640, 480, 0.0f, 1.0f};
    Graphics::g_pDevice->SetViewport(&vp);
    D3DMATRIX ortho;
    Matrix_OrthoLH(&ortho, 640, -480, 1, 32000);
    // Left open on purpose, so that setting the projection has a batch to flush.
    Quad(texture, 0);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, ortho);
    EXPECT_EQ(DrawCount(), 1u);  // the batch went out under the old projection
    D3DMATRIX stored;
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &stored);
    // Half a pixel in clip space is half of 2 / 640 in x and half of 2 / 480 in y. The y sign is
    // opposite because clip space points up and the screen down.
    EXPECT_FLOAT_EQ(stored.m[3][0], ortho.m[3][0] - 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(stored.m[3][1], ortho.m[3][1] + 1.0f / 480.0f);
    EXPECT_EQ(std::memcmp(&rec->State().transforms->projection, &stored, sizeof stored), 0);
    // World x view x projection follows.
    D3DMATRIX world;
    Matrix_RotationZ(&world, 90.0f);
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, world);
    D3DMATRIX expected;
    // Uses the stored matrix, shift included, and not ortho. The view has no factor here, so the
    // check holds while the view is the identity. memcmp wants the same bits, so the order of
    // multiplication matters too.
    Matrix_Multiply(&expected, world, stored);
    EXPECT_EQ(std::memcmp(&Graphics::g_WorldViewProjection, &expected, sizeof expected), 0);
}

}  // namespace

namespace {

TEST_F(GraphicsBatch, UserBuffersAreFilledOnceAndDrawnWhole) {
    struct Case {
        uint32_t flags;
        const char* creation;
    };
    // Flag 2 asks for a dynamic buffer in system memory, 0 for a write-only one in the managed
    // pool. Both take 4 vertices of 24 bytes = 96.
    const Case cases[] = {{2, "CreateVertexBuffer(96, 0x200, 0x142, SYSTEMMEM)"},
                          {0, "CreateVertexBuffer(96, 0x8, 0x142, MANAGED)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.creation);
        rec->ClearLog();
        VertexBuffer vb;
        vb.Create(LAYOUT_POS_COLOUR_TEX, 4, c.flags);
        EXPECT_NE(rec->CallText().find(c.creation), std::string::npos) << rec->CallText();
        EXPECT_EQ((vb.flags & VB_DYNAMIC) != 0, (c.flags & 2) != 0);
        VertexPosColourTex v[5];
        for (int i = 0; i < 5; ++i) v[i] = {float(i), 0, 0, 0xFFFFFFFFu, 0, 0};
        vb.Fill(v, sizeof v);  // one vertex more than it holds: cut to the capacity
        Quad(texture, 0);      // an open batch is drawn first
        // Counted while the quad is still pending, so the two draws expected below are the quad
        // and then the buffer.
        size_t before = DrawCount();
        Graphics::DrawVertexBuffer(PRIM_TRIANGLESTRIP, 4, other, &vb);
        ASSERT_EQ(DrawCount(), before + 2);
        const RecordDraw& d = rec->Draws().back();
        EXPECT_EQ(d.primitiveCount, 2u);
        EXPECT_EQ(d.Float(3, 0), 3.0f);
        EXPECT_EQ(d.state.textures[0], other->texture);
        // A count of zero and a null buffer are both accepted and draw nothing.
        Graphics::DrawVertexBuffer(PRIM_TRIANGLESTRIP, 0, other, &vb);
        Graphics::DrawVertexBuffer(PRIM_TRIANGLESTRIP, 4, other, nullptr);
        EXPECT_EQ(DrawCount(), before + 2);
        vb.ReleaseDevice();
    }
}

}  // namespace
