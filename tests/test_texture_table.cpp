// The texture table and its quad writers on the recording device: slots,
// sizes, page-entry handles, the vertices each writer leaves in the batch,
// corner ids, the tiled draws and the writers' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "tests/GraphicsFixture.h"

namespace {

// One vertex as the writers lay it out in the batch: 12 bytes of position, 4 of colour and 8 of
// texture coordinates, 24 in all without padding. Recorded vertices are copied straight into it
// and the last test compares it byte by byte, so the order and size of its fields must match the
// batch format.
struct Vert {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Starts a recording device with a 640 x 480 view and one texture page for each test. A test calls
// a writer and then Drawn(), which turns the recorded draws back into vertices to compare.
class TextureTable : public GraphicsRecordFixture {
protected:
    // The order matters: old textures go first, the device must exist before the view is set, and
    // the page is created last because it needs the device.
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        GR_Texture_FreeAll();
        Start();
        GR_D3D_SetViewPort(0, 0, 640, 480);
        GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
        Frame();
        page = GR_Texture_Create(128, 64, false);  // device 128 x 64
        ASSERT_GE(page, 0);
        // A 16 x 8 source rectangle at (8, 4) on the page, placed 2 right and 3 down inside a full
        // image of 20 x 12. Its texture coordinates thus run from 8/128 to 24/128 across and from
        // 4/64 to 12/64 down, numbers that return in many of the checks.
        entry = {8, 4, 16, 8, 2, 3, 16, 8, 20, 12, int16_t(page)};
    }
    // Corner ids, draw alpha and depth are global and would leak into later tests. Textures are
    // freed before the base class takes the device down.
    void TearDown() override {
        GR_CornerIdEnabled = false;
        GR_Draw_SetAlpha(1.0f);
        GR_Depth = 0.0f;
        GR_Texture_FreeAll();
        GraphicsRecordFixture::TearDown();
    }
    // Every vertex drawn since the last call.
    std::vector<Vert> Drawn() {
        // Writers only fill the batch; the flush turns what is waiting into recorded draws.
        // Without it the last quads would be missing.
        GraphicsFlush();
        std::vector<Vert> out;
        for (size_t d = m_seen; d < rec->Draws().size(); ++d) {
            const RecordDraw& draw = rec->Draws()[d];
            // The copy below reads 24 bytes for each vertex, which is right only for this vertex
            // format.
            EXPECT_EQ(draw.stride, 24u);
            for (uint32_t i = 0; i < draw.vertexCount; ++i) {
                Vert v;
                std::memcpy(&v, draw.Vertex(i), sizeof v);
                out.push_back(v);
            }
        }
        // Must be taken before m_seen moves on, or it would come out as zero.
        m_draws = rec->Draws().size() - m_seen;
        m_seen = rec->Draws().size();
        return out;
    }
    int page = -1;
    TexturePageEntry entry{};
    // Number of separate draws the last Drawn() call found.
    size_t m_draws = 0;

private:
    // Index of the first recorded draw that Drawn() has not returned yet.
    size_t m_seen = 0;
};

TEST_F(TextureTable, SlotsAreReusedAndSizesAreTheUsedFractionOfTheDeviceTexture) {
    int a = GR_Texture_Create(100, 30, false);
    ASSERT_GE(a, 0);
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(a), 0.78125f);  // 100 of 128
    // 30 is rounded up to a device height of 32, the next power of two.
    EXPECT_FLOAT_EQ(GR_Texture_GetHeight(a), 30.0f / 32.0f);
    int b = GR_Texture_Create(8, 8, false);
    EXPECT_NE(GR_Texture_Free(a), nullptr);
    EXPECT_FALSE(GR_Texture_Exists(a));
    EXPECT_EQ(GR_Texture_GetDeviceTexture(a), nullptr);
    // A freed or unknown slot answers 1.0, the value of a texture that fills its device texture.
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(a), 1.0f);
    EXPECT_EQ(GR_Texture_Create(4, 4, false), a);  // the free slot before a new one
    // With the freed slot taken again, no gap is left and the table grows by one, right after b.
    EXPECT_EQ(GR_Texture_Create(4, 4, false), b + 1);
    EXPECT_EQ(GR_Texture_Free(-1), nullptr);
    // The count is one past the last slot, so this is the smallest index that is out of range on
    // the high side.
    EXPECT_EQ(GR_Texture_Free(GR_Texture_Count()), nullptr);
    EXPECT_FLOAT_EQ(GR_Texture_GetHeight(999), 1.0f);
    // A render target keeps its exact size.
    int target = GR_Texture_Create(100, 30, true);
    ASSERT_GE(target, 0);
    // Not rounded up to 128, so the used fraction is 100 / 100.
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(target), 1.0f);
}

TEST_F(TextureTable, PreloadAndPriorityReachTheDeviceTextureOnlyForValidSlots) {
    // Drops the calls logged during set-up, so that only the four calls below are searched.
    rec->ClearLog();
    GR_Texture_Preload(page);
    GR_Texture_SetPriority(page, 3);
    GR_Texture_Preload(999);
    GR_Texture_SetPriority(-1, 3);
    std::string calls = rec->CallText();
    EXPECT_NE(calls.find(".PreLoad()"), std::string::npos) << calls;
    EXPECT_NE(calls.find(".SetPriority(3)"), std::string::npos) << calls;
    // First and last match are the same place, so there was exactly one preload: slot 999 reached
    // no device texture.
    EXPECT_EQ(calls.find(".PreLoad()"), calls.rfind(".PreLoad()")) << calls;
}

TEST_F(TextureTable, BackgroundsWithTheirOwnBitmapsGetTexturesOnceTheDeviceExists) {
    Background_Init();
    // This background has its own 4 x 2 bitmap and no page entry; the next one has a page entry
    // and no bitmap. Only the first should get a texture of its own.
    auto* own = new CBackground{4, 2, false, false, true, -1, new CBitmap32(4, 2, 0x0000FFu), nullptr};
    auto* shared = new CBackground{16, 8, false, false, true, -1, nullptr, &entry};
    ASSERT_EQ(Background_Store(own, "own"), 0);
    ASSERT_EQ(Background_Store(shared, "shared"), 1);
    Background_InitTextures();
    const int first = own->texture;
    ASSERT_GE(first, 0);
    ASSERT_NE(GR_Texture_GetDeviceTexture(first), nullptr);
    uint32_t* px = Graphics::ReadTexturePixels(GR_Texture_GetDeviceTexture(first), 0, 0, 4, 2);
    ASSERT_NE(px, nullptr);
    // Pixel 7 is the last of the 4 x 2. Engine colours keep red in the low byte, so 0x0000FF comes
    // back from the device as 0xFFFF0000.
    EXPECT_EQ(px[7], 0xFFFF0000u) << "the bitmap's red";
    MemMgr_Free(px);
    EXPECT_NE(rec->CallText().find(".PreLoad()"), std::string::npos) << "preload set";
    EXPECT_EQ(shared->texture, -1) << "drawn from the page entry";
    // Without a texture of its own, the background answers with the handle of its page entry.
    EXPECT_EQ(shared->GetTexture(), GR_Texture_EntryHandle(&entry));

    // Again (a device reset): the old texture is released, not leaked.
    int live = 0;
    // Counts the occupied slots. The same count after the second call shows that the old texture
    // was given back and not just replaced.
    for (int i = 0; i < GR_Texture_Count(); ++i) live += GR_Texture_Exists(i);
    Background_InitTextures();
    int liveAgain = 0;
    for (int i = 0; i < GR_Texture_Count(); ++i) liveAgain += GR_Texture_Exists(i);
    EXPECT_EQ(liveAgain, live);
    ASSERT_GE(own->texture, 0);
    EXPECT_TRUE(GR_Texture_Exists(own->texture));

    // Kept in a local because the background is gone after Background_Free and must not be read
    // again.
    const int last = own->texture;
    Background_Free();
    EXPECT_FALSE(GR_Texture_Exists(last)) << "freed with the background";
}

TEST_F(TextureTable, BitmapsAndAlphaMapsBecomeTextures) {
    // A missing bitmap gives -1, which is no valid slot.
    EXPECT_EQ(GR_Texture_CreateFromBitmap(nullptr), -1);
    CBitmap32 bitmap(3, 2, 0x112233u);  // an engine colour: red 0x33, blue 0x11
    int t = GR_Texture_CreateFromBitmap(&bitmap);
    ASSERT_GE(t, 0);
    // The width of 3 is rounded up to 4 on the device.
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(t), 3.0f / 4.0f);
    uint32_t* px = Graphics::ReadTexturePixels(GR_Texture_GetDeviceTexture(t), 0, 0, 3, 2);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0xFF332211u);
    EXPECT_EQ(px[5], 0xFF332211u);
    // The pixels read back belong to the caller, who releases them through the memory manager.
    MemMgr_Free(px);
    const uint8_t alpha[2] = {0x00, 0x80};
    int m = GR_Texture_CreateFromAlphaMap(2, 1, alpha);
    ASSERT_GE(m, 0);
    px = Graphics::ReadTexturePixels(GR_Texture_GetDeviceTexture(m), 0, 0, 2, 1);
    ASSERT_NE(px, nullptr);
    // An alpha map becomes white texels that carry only its alpha: 0x00 and 0x80 land in the top
    // byte.
    EXPECT_EQ(px[0], 0x00FFFFFFu);
    EXPECT_EQ(px[1], 0x80FFFFFFu);
    MemMgr_Free(px);
}

TEST_F(TextureTable, PageEntryHandlesAnswerOnlyForEntriesHandedOut) {
    // The same contents at another address. Handles go by the entry's address, so the two must get
    // different ones.
    TexturePageEntry other = entry;
    int64_t h = GR_Texture_EntryHandle(&entry);
    EXPECT_GE(h, TEXTURE_ENTRY_HANDLE_BASE);
    EXPECT_GT(h, GR_Texture_Count());  // never read as a texture index
    // Asking again for the same entry gives the same handle, not a second one.
    EXPECT_EQ(GR_Texture_EntryHandle(&entry), h);
    int64_t g = GR_Texture_EntryHandle(&other);
    EXPECT_NE(g, h);
    EXPECT_EQ(GR_Texture_EntryFromHandle(h), &entry);
    EXPECT_EQ(GR_Texture_EntryFromHandle(g), &other);
    // None of these was handed out: zero, a texture index, the value just below the base, the one
    // after the newest handle, a negative one and the entry's raw address. Each must give null,
    // not a pointer made from the number.
    for (int64_t bad : {int64_t(0), int64_t(page), TEXTURE_ENTRY_HANDLE_BASE - 1, g + 1, int64_t(-1),
                        int64_t(reinterpret_cast<intptr_t>(&entry))})
        EXPECT_EQ(GR_Texture_EntryFromHandle(bad), nullptr) << bad;
    // Only the forgotten entry's handle goes dead; the other one still resolves.
    GR_Texture_ForgetEntry(&entry);
    EXPECT_EQ(GR_Texture_EntryFromHandle(h), nullptr);
    EXPECT_EQ(GR_Texture_EntryFromHandle(g), &other);
    // A forgotten entry that comes back gets a new handle: the old one stays dead.
    int64_t again = GR_Texture_EntryHandle(&entry);
    EXPECT_NE(again, h);
    EXPECT_EQ(GR_Texture_EntryFromHandle(h), nullptr);
    EXPECT_EQ(GR_Texture_EntryHandle(nullptr), -1);
}

TEST_F(TextureTable, ExtendedPageEntryQuadIsPlacedScaledAndSampledFromItsSourceRectangle) {
    // The writers take z from this global, which is checked in each vertex below.
    GR_Depth = 7.0f;
    ASSERT_TRUE(GR_Texture_DrawExt_TPE(&entry, 1, 1, 100, 50, 2, 3, 0.0f, 0x0000FF, 0.5f));
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // left (2 - 1) x 2, top (3 - 1) x 3, right 2 x 16 + 2, bottom 3 x 8 + 6.
    const float expect[6][4] = {{102, 56, 8.0f / 128, 4.0f / 64},  {134, 56, 24.0f / 128, 4.0f / 64},
                                {134, 80, 24.0f / 128, 12.0f / 64}, {134, 80, 24.0f / 128, 12.0f / 64},
                                {102, 80, 8.0f / 128, 12.0f / 64}, {102, 56, 8.0f / 128, 4.0f / 64}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[i].x, expect[i][0]);
        EXPECT_FLOAT_EQ(v[i].y, expect[i][1]);
        EXPECT_FLOAT_EQ(v[i].z, 7.0f);
        EXPECT_FLOAT_EQ(v[i].u, expect[i][2]);
        EXPECT_FLOAT_EQ(v[i].v, expect[i][3]);
        EXPECT_EQ(v[i].colour, 0x7FFF0000u);  // red, alpha int(0.5 x 255)
    }
}

TEST_F(TextureTable, RotationStartsAtItsThreshold) {
    struct Case {
        float angle;
        bool turned;
    };
    // The threshold lies between 0.0009 and 0.002 radians, whatever the sign. Below it the quad
    // must be drawn exactly upright.
    for (Case c : {Case{0.0005f, false}, Case{-0.0009f, false}, Case{0.002f, true}, Case{1.0f, true}}) {
        SCOPED_TRACE(c.angle);
        ASSERT_TRUE(GR_Texture_DrawExt_TPE(&entry, 0, 0, 100, 50, 1, 1, c.angle, 0xFFFFFF, 1.0f));
        std::vector<Vert> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        // top-right corner: offset (18, 3) from (100, 50)
        float s = c.turned ? std::sin(c.angle) : 0.0f, k = c.turned ? std::cos(c.angle) : 1.0f;
        // Positive angles turn counter-clockwise on a screen whose y grows downwards, hence the
        // minus sign in the y line. The offset 18 is the crop of 2 plus the width of 16.
        EXPECT_FLOAT_EQ(v[1].x, 100 + k * 18 + s * 3);
        EXPECT_FLOAT_EQ(v[1].y, 50 - s * 18 + k * 3);
        if (!c.turned) {
            // Compared exactly: an angle under the threshold must leave no trace in the position.
            EXPECT_EQ(v[1].x, 118.0f);
        }
    }
}

TEST_F(TextureTable, TargetSizeZeroDrawsOnePixelAndTheEntryKeepsOne) {
    // The writer corrects the entry it is given, not a copy, so the width of 1 is still there
    // after the draw.
    entry.targetWidth = 0;
    ASSERT_TRUE(GR_Texture_DrawExt_TPE(&entry, 0, 0, 10, 10, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 1.0f);
    EXPECT_EQ(entry.targetWidth, 1);
}

TEST_F(TextureTable, CornerIdsMarkEachCornerOfTheEntryWriters) {
    GR_CornerIdEnabled = true;
    ASSERT_TRUE(GR_Texture_DrawExt_TPE(&entry, 0, 0, 10, 10, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // A corner's number replaces two bits of the colour: its low bit goes to bit 0 and its high
    // bit to bit 16. For white, corner 0 gives 0xFFFEFFFE, corner 1 0xFFFEFFFF, corner 2
    // 0xFFFFFFFE and corner 3 0xFFFFFFFF. The six vertices carry the corners 0, 1, 2, 2, 3, 0.
    const uint32_t expect[6] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFEFFFE};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, expect[i]) << i;
    // The whole-texture extended writer leaves the colour alone.
    ASSERT_TRUE(GR_Texture_DrawExt(page, 0, 0, 10, 10, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    for (const Vert& w : Drawn()) EXPECT_EQ(w.colour, 0xFFFFFFFFu);
    // Tiled cells: bottom-left 0, top-left 1, top-right 2, bottom-right 3.
    ASSERT_TRUE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 0, 0, 1, 1, false, true, 0, 0, 0, 0, 0xFFFFFF, 1.0f));
    v = Drawn();
    ASSERT_GE(v.size(), 6u);
    // The numbers come in the same order as above, but a tiled cell starts at its bottom-left
    // corner, so the same number marks a different corner here.
    const uint32_t tiled[6] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFEFFFE};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, tiled[i]) << i;
    EXPECT_LT(v[0].x + 0.5f, v[2].x);
    EXPECT_GT(v[0].y, v[1].y);  // bottom-left first
}

TEST_F(TextureTable, PlainDrawsUseTheDrawAlpha) {
    GR_Draw_SetAlpha(0.5f);
    ASSERT_TRUE(GR_Texture_Draw_TPE(&entry, 10, 20));
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // The alpha 0.5 x 255 = 127.5 is cut to 127, or 0x7F.
    EXPECT_EQ(v[0].colour, 0x7FFFFFFFu);
    // The crop offset (2, 3) is added to the position: left 10 + 2 = 12, right 12 + 16 = 28,
    // bottom 20 + 3 + 8 = 31.
    EXPECT_FLOAT_EQ(v[0].x, 12.0f);
    EXPECT_FLOAT_EQ(v[2].x, 28.0f);
    EXPECT_FLOAT_EQ(v[2].y, 31.0f);
    ASSERT_TRUE(GR_Texture_Draw(page, 0, 0));
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[2].x, 128.0f);
    EXPECT_FLOAT_EQ(v[2].u, 1.0f);
    EXPECT_EQ(v[2].colour, 0x7FFFFFFFu);
}

TEST_F(TextureTable, PartOfAnEntryIsCutToItsCroppedPixels) {
    // The part (0, 0, 10, 10) of the full image: the cropped pixels start at (2, 3).
    ASSERT_TRUE(GR_Texture_DrawPart_TPE(&entry, 0, 0, 10, 10, 50, 60, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Moved by the cut (2, 3); 8 x 7 left; order TL, TR, BL, TR, BR, BL.
    EXPECT_FLOAT_EQ(v[0].x, 52.0f);
    EXPECT_FLOAT_EQ(v[0].y, 63.0f);
    EXPECT_FLOAT_EQ(v[4].x, 60.0f);
    EXPECT_FLOAT_EQ(v[4].y, 70.0f);
    EXPECT_FLOAT_EQ(v[2].x, 52.0f);
    EXPECT_FLOAT_EQ(v[2].y, 70.0f);
    EXPECT_FLOAT_EQ(v[0].u, 8.0f / 128);
    // The part has 10 - 2 = 8 cropped pixels in it, so sampling runs from 8 to 16 on the page.
    EXPECT_FLOAT_EQ(v[4].u, 16.0f / 128);
    // A part that starts inside the cropped pixels ends with them: never past the source rectangle.
    ASSERT_TRUE(GR_Texture_DrawPart_TPE(&entry, 12, 5, 100, 100, 0, 0, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // The part's x of 12 is 10 pixels into the cropped area, hence 8 + 10 = 18 on the page. Only
    // 16 - 10 = 6 pixels are left, so the quad ends at x = 6 and at 24 on the page, although 100
    // were asked for.
    EXPECT_FLOAT_EQ(v[0].u, 18.0f / 128);
    EXPECT_FLOAT_EQ(v[4].u, 24.0f / 128);
    EXPECT_FLOAT_EQ(v[4].v, 12.0f / 64);
    EXPECT_FLOAT_EQ(v[4].x, 6.0f);
    // Wholly outside the cropped pixels: nothing drawn.
    ASSERT_TRUE(GR_Texture_DrawPart_TPE(&entry, 30, 0, 5, 5, 0, 0, 1, 1, 0.0f, 0xFFFFFF, 1.0f));
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureTable, GeneralDrawsGiveEachCornerItsColour) {
    // The four colours go to the corners in the order top-left, top-right, bottom-right,
    // bottom-left. Red and blue trade places on the way to the device.
    ASSERT_TRUE(GR_Texture_DrawGeneral(page, 0, 0, 10, 10, 5, 5, 1, 1, 0.0f, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF,
                                       1.0f));
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 4u);  // a fan
    EXPECT_EQ(v[0].colour, 0xFFFF0000u);
    EXPECT_EQ(v[1].colour, 0xFF00FF00u);
    EXPECT_EQ(v[2].colour, 0xFF0000FFu);
    EXPECT_EQ(v[3].colour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(v[0].x, 5.0f);
    // Turned: left and top edges half a pixel out.
    ASSERT_TRUE(GR_Texture_DrawGeneral(page, 0, 0, 10, 10, 5, 5, 1, 1, 0.5f, 0, 0, 0, 0, 1.0f));
    v = Drawn();
    ASSERT_EQ(v.size(), 4u);
    // The unturned corner lies at (-0.5, -0.5) from the position and is then turned like in the
    // rotation test: cos x dx + sin x dy.
    EXPECT_FLOAT_EQ(v[0].x, 5 + std::cos(0.5f) * -0.5f + std::sin(0.5f) * -0.5f);
    ASSERT_TRUE(GR_Texture_DrawGeneral_TPE(&entry, 0, 0, 20, 12, 0, 0, 1, 1, 0.0f, 0x0000FF, 0x00FF00, 0xFF0000,
                                           0xFFFFFF, 1.0f));
    v = Drawn();
    // The page-entry version writes two triangles into the batch instead of a fan, so the
    // bottom-right corner with the third colour is vertex 2.
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[2].colour, 0xFF0000FFu);  // bottom-right
    EXPECT_FLOAT_EQ(v[2].x, 18.0f);
}

TEST_F(TextureTable, WholeTextureTilingCoversTheRegionCellByCell) {
    int t = GR_Texture_Create(10, 10, false);
    // x = 3: the first column starts at 3 - 10 = -7 and columns run while left of 25.
    ASSERT_TRUE(GR_Texture_DrawTiled(t, 0, 0, 3, 0, 1, 1, true, false, 0, 0, 25, 25, 0xFFFFFF, 1.0f));
    std::vector<Vert> v = Drawn();
    // Columns start at -7, 3, 13 and 23; the next would be at 33, past 25. Each cell is a fan of 4
    // vertices and its own draw, so vertex 12 starts the fourth column.
    ASSERT_EQ(v.size(), 4u * 4);
    EXPECT_EQ(m_draws, 4u);
    EXPECT_FLOAT_EQ(v[0].x, -7.0f);
    EXPECT_FLOAT_EQ(v[12].x, 23.0f);
    // A cell narrower than a pixel: nothing.
    EXPECT_FALSE(GR_Texture_DrawTiled(t, 0, 0, 0, 0, 0.05f, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1.0f));
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureTable, TiledEntryCoversItsRegionRowByRowAndNeverMoreCellsThanPixels) {
    // Cells of 20 x 12 over a 640 x 480 region, whatever the view: (19 + 640) / 20 + 2 = 34 columns,
    // (11 + 480) / 12 + 2 = 42 rows.
    GR_D3D_SetViewProjection(1000, 900, 64, 48, 0);
    ASSERT_TRUE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 5, 7, 1, 1, true, true, 0, 0, 640, 480, 0xFFFFFF, 1.0f));
    std::vector<Vert> v = Drawn();
    ASSERT_EQ(v.size(), 34u * 42 * 6);
    EXPECT_FLOAT_EQ(v[1].x, 5.0f - 20 + 2);  // one cell left of the region, plus the crop
    EXPECT_FLOAT_EQ(v[1].y, 7.0f - 12 + 3);
    // The last vertex is the bottom-left corner of the last cell, at x = 647, already outside the
    // 640 of the region.
    EXPECT_FLOAT_EQ(v.back().x, 5.0f - 20 + 33 * 20 + 2);  // past the far edge
    // A region elsewhere: the cells line up with x and reach past both of its edges,
    // (19 + 40) / 20 + 2 = 4 of them from 100 + fmod(5 - 100, 20) - 20 = 65.
    ASSERT_TRUE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 5, 7, 1, 1, true, false, 100, 0, 40, 480, 0xFFFFFF, 1.0f));
    v = Drawn();
    ASSERT_EQ(v.size(), 4u * 6);
    EXPECT_FLOAT_EQ(v[1].x, 65.0f + 2);
    // Vertex 22 is the fifth of the fourth cell, its bottom-right corner. That cell starts at 65 +
    // 3 x 20 = 125 and its pixels end at 143, past the region's edge at 140.
    EXPECT_FLOAT_EQ(v[22].x, 125.0f + 2 + 16);
    // A tiny scale: at most one cell per pixel of a small region.
    ASSERT_TRUE(
        GR_Texture_DrawTiled_TPE(&entry, 0, 0, 0, 0, 0.001f, 0.001f, true, true, 0, 0, 64, 48, 0xFFFFFF, 1.0f));
    v = Drawn();
    // Cells would be 0.02 x 0.012 pixels, so covering the region would take millions of quads. The
    // count is capped at the region's width and height in pixels.
    EXPECT_EQ(v.size(), 64u * 48 * 6);
    // A region of no size or not a number.
    ASSERT_TRUE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 0, 0, 1, 1, true, true, 0, 0, -5, 0, 0xFFFFFF, 1.0f));
    // A negative or zero size is no error: it comes down to a single cell.
    EXPECT_EQ(Drawn().size(), 6u);
    // Refused outright, since a NaN would spoil the cell positions and counts worked out from it.
    EXPECT_FALSE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 0, 0, 1, 1, true, true, NAN, 0, 64, 48, 0xFFFFFF, 1.0f));
    // Not tiled: drawn once, even with alpha below 1.
    ASSERT_TRUE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 5, 5, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 0.3f));
    EXPECT_EQ(Drawn().size(), 6u);
    // Below the smallest scale, or cells of no size: nothing.
    EXPECT_FALSE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 0, 0, 0.00005f, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1.0f));
    // The full image's size sets the cell size, so a width of 0 leaves no step between columns.
    entry.boundingWidth = 0;
    EXPECT_FALSE(GR_Texture_DrawTiled_TPE(&entry, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1.0f));
    // Covers the last two refusals. Vertices from the NaN call would already have shown up in the
    // count of 6 above.
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureTable, WritersRefuseWhatHasNoDeviceTexture) {
    // The load still takes a slot, but one without a device texture.
    int loaded = GR_Texture_LoadFromChunk(nullptr, 0, 0);  // a page without image
    int freed = GR_Texture_Create(4, 4, false);
    // The index is kept after the free, so it points to an empty slot inside the table. No texture
    // may be created after this, or it would take the slot.
    GR_Texture_Free(freed);
    // Changed copies: they differ from a usable entry only in their texture index.
    TexturePageEntry noImage = entry, freedEntry = entry, outside = entry;
    noImage.texture = int16_t(loaded);
    freedEntry.texture = int16_t(freed);
    outside.texture = 999;
    using Writer = std::function<bool(int, TexturePageEntry*)>;
    // All of them share one signature so that a single loop can run them; each uses either the
    // index or the entry and ignores the other. A new writer belongs in this list.
    const Writer writers[] = {
        [](int t, TexturePageEntry*) { return GR_Texture_Draw(t, 0, 0); },
        [](int, TexturePageEntry* e) { return GR_Texture_Draw_TPE(e, 0, 0); },
        [](int, TexturePageEntry* e) { return GR_Texture_DrawPos_TPE(e, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1); },
        [](int t, TexturePageEntry*) { return GR_Texture_DrawExt(t, 0, 0, 0, 0, 1, 1, 0, 0, 1); },
        [](int, TexturePageEntry* e) { return GR_Texture_DrawExt_TPE(e, 0, 0, 0, 0, 1, 1, 0, 0, 1); },
        [](int t, TexturePageEntry*) { return GR_Texture_DrawPart(t, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1); },
        [](int, TexturePageEntry* e) { return GR_Texture_DrawPart_TPE(e, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1); },
        [](int t, TexturePageEntry*) { return GR_Texture_DrawGeneral(t, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1); },
        [](int, TexturePageEntry* e) {
            return GR_Texture_DrawGeneral_TPE(e, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1);
        },
        [](int t, TexturePageEntry*) {
            return GR_Texture_DrawTiled(t, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 10, 10, 0, 1);
        },
        [](int, TexturePageEntry* e) {
            return GR_Texture_DrawTiled_TPE(e, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 10, 10, 0, 1);
        },
    };
    // One reason for refusal, as a bare index and as an entry that holds the same index. The entry
    // pointer isn't const because writers may alter the entry.
    struct Bad {
        const char* name;
        int texture;
        TexturePageEntry* entry;
    };
    const Bad bad[] = {{"page without image", loaded, &noImage},
                       {"freed slot", freed, &freedEntry},
                       {"outside the table", 999, &outside},
                       {"negative / null", -1, nullptr}};
    for (const Bad& b : bad)
        for (size_t w = 0; w < sizeof writers / sizeof writers[0]; ++w)
            EXPECT_FALSE(writers[w](b.texture, b.entry)) << b.name << ", writer " << w;
    // Refusing must happen before anything enters the batch, so besides the false results no
    // vertex may be left behind.
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureTable, DamagedImagesOfTheGameDataLeaveTheSlotWithoutDeviceTexture) {
    // The PNG signature and the start of its header chunk, which announces 13 bytes but breaks off
    // after two.
    const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0};
    const uint8_t raw[] = {'R', 'A', 'W', ' ', 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};  // 4 x 4 in 4 bytes
    for (auto image : {std::vector<uint8_t>(png, png + sizeof png), std::vector<uint8_t>(raw, raw + sizeof raw)}) {
        int slot = GR_Texture_LoadFromChunk(image.data(), uint32_t(image.size()), 0);
        // A failed load still occupies its slot, so the index exists but has no device texture
        // behind it.
        EXPECT_TRUE(GR_Texture_Exists(slot));
        EXPECT_EQ(GR_Texture_GetDeviceTexture(slot), nullptr);
        TexturePageEntry e = entry;
        e.texture = int16_t(slot);
        EXPECT_FALSE(GR_Texture_DrawExt_TPE(&e, 0, 0, 0, 0, 1, 1, 0, 0, 1));
    }
    // A whole RAW block makes its texture, sized by its header.
    std::vector<uint8_t> whole(raw, raw + 16);
    whole.resize(16 + 4 * 4 * 4, 0xFF);
    int slot = GR_Texture_LoadFromChunk(whole.data(), uint32_t(whole.size()), 0);
    ASSERT_NE(GR_Texture_GetDeviceTexture(slot), nullptr);
    EXPECT_EQ(GR_Texture_Get(slot)->width, 4);
    EXPECT_FLOAT_EQ(GR_Texture_Get(slot)->inverseWidth, 0.25f);
}

TEST_F(TextureTable, SpritesOfTheirOwnMakeTexturesAndEntriesAndGiveThemBack) {
    CSprite* sprite = new CSprite();
    sprite->bitmapCount = sprite->frameCount = 2;
    // The sprite takes over the array and both bitmaps; the test frees none of them itself.
    sprite->bitmaps = static_cast<CBitmap32**>(MemMgr_Alloc(2 * sizeof(CBitmap32*)));
    sprite->bitmaps[0] = new CBitmap32(3, 5, 0x0000FFu);
    sprite->bitmaps[1] = new CBitmap32(4, 4, 0x00FF00u);
    // Textures come before entries, because each entry stores the index of its frame's texture.
    sprite->CreateTextures();
    sprite->InitLocalTPE();
    ASSERT_EQ(sprite->textureCount, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(GR_Texture_Exists(sprite->textures[i]));
        EXPECT_EQ(sprite->entries[i]->texture, sprite->textures[i]);
        // The entry keeps the bitmap's own width, 3 for the first frame, and not the rounded size
        // of the device texture.
        EXPECT_EQ(sprite->entries[i]->targetWidth, sprite->bitmaps[i]->GetWidth());
        EXPECT_EQ(sprite->GetFrameTexture(i), sprite->textures[i]);
    }
    EXPECT_TRUE(GR_Texture_DrawExt_TPE(sprite->entries[0], 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    int first = sprite->textures[0];
    // Taken while the entry is alive, to check after the delete that the handle no longer
    // resolves.
    int64_t handle = GR_Texture_EntryHandle(sprite->entries[1]);
    // Made again: the old textures are freed first and their slots taken again.
    sprite->CreateTextures();
    // The same index shows the order of work: had the new textures been made before the old ones
    // were freed, they would have landed in other slots.
    EXPECT_EQ(sprite->textures[0], first);
    sprite->ReleaseTextures();
    EXPECT_FALSE(GR_Texture_Exists(first));
    // The sprite's own index is reset too, so it can't point at a texture that later takes the
    // slot.
    EXPECT_EQ(sprite->textures[0], -1);
    // Its own entries go with it, and so do their handles.
    delete sprite;
    EXPECT_EQ(GR_Texture_EntryFromHandle(handle), nullptr);
}

}  // namespace

// The quad writer's vertices field by field, bit for bit: signed zeros, a NaN
// and colours whose low bits the corner ids replace come out as they went in.
TEST(QuadWriter, SixVerticesFieldByFieldWithAndWithoutCornerIds) {
    const float nan = std::nanf("");
    // Four x, y pairs for corners 0 to 3. The values include a negative zero, a NaN and a very
    // large number, which any arithmetic on the way could change.
    const float xy[8] = {1.5f, -0.0f, 3.25f, 4.0f, nan, -6.5f, 7.0f, 1e30f};
    // The depth is global and this test has no fixture to reset it, so it is kept here and put
    // back at the end.
    const float z = GR_Depth;
    GR_Depth = -0.0f;
    for (bool ids : {false, true}) {
        // Both bits that a corner id replaces, 0 and 16, are set here. Corner 0 must therefore
        // clear them, giving 0x80000000, while corner 3 leaves the colour as it is.
        const uint32_t colour = 0x80010001u;
        uint32_t c[4];
        for (uint32_t k = 0; k < 4; ++k) c[k] = ids ? GR_WithCorner(colour, k) : colour;
        const Vert expect[6] = {{xy[0], xy[1], -0.0f, c[0], 0.125f, -0.0f}, {xy[2], xy[3], -0.0f, c[1], 0.875f, -0.0f},
                                {xy[4], xy[5], -0.0f, c[2], 0.875f, 0.5f},  {xy[4], xy[5], -0.0f, c[2], 0.875f, 0.5f},
                                {xy[6], xy[7], -0.0f, c[3], 0.125f, 0.5f},  {xy[0], xy[1], -0.0f, c[0], 0.125f, -0.0f}};
        // One vertex more than a quad needs; the seventh is a guard that must keep its fill
        // pattern.
        VertexPosColourTex out[7];
        std::memset(out, 0xAB, sizeof out);
        GR_PutQuad(out, xy, 0.125f, -0.0f, 0.875f, 0.5f, colour, ids);
        // Compared as bytes, because by value -0.0 equals 0.0 and a NaN doesn't even equal itself.
        // This works since the vertex has no padding.
        EXPECT_EQ(std::memcmp(out, expect, sizeof expect), 0) << ids;
        const unsigned char* past = reinterpret_cast<const unsigned char*>(out + 6);
        for (size_t i = 0; i < sizeof(VertexPosColourTex); ++i) EXPECT_EQ(past[i], 0xAB) << "written past the quad";
    }
    GR_Depth = z;
}
