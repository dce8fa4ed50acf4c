// Sprite bounding boxes, collision masks and the precise collision tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kSolid = 0xFF000000u;

// A run-time sprite of frames w x h bitmaps; pixels[f] is frame f (alpha only matters).
void MakeRuntime(CSprite& s, int w, int h, const std::vector<std::vector<uint32_t>>& frames) {
    s.Clear();
    s.width = w;
    s.height = h;
    s.frameCount = static_cast<int32_t>(frames.size());
    s.bitmapCount = s.frameCount;
    s.bitmaps = static_cast<CBitmap32**>(MemMgr_Alloc(frames.size() * sizeof(CBitmap32*)));
    for (size_t f = 0; f < frames.size(); ++f) s.bitmaps[f] = new CBitmap32(frames[f].data(), w, h);
}

// Frame of w x h with alpha a at the listed pixels, 0 elsewhere.
std::vector<uint32_t> Frame(int w, int h, std::vector<std::pair<int, int>> on, uint32_t pixel = kSolid) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0x00FFFFFFu);
    for (auto& p : on) px[static_cast<size_t>(p.second) * w + p.first] = pixel;
    return px;
}
std::vector<uint32_t> Full(int w, int h) { return std::vector<uint32_t>(static_cast<size_t>(w) * h, kSolid); }

std::vector<uint8_t> MaskBytes(const CSprite& s, int m) {
    return std::vector<uint8_t>(s.masks[m].data, s.masks[m].data + s.masks[m].byteCount);
}

TEST(SpriteMasks, CullingRadius) {
    struct Case {
        int w, h, xo, yo, radius;
    } cases[] = {
        {10, 10, 5, 5, 8},   // ceil(sqrt(50))
        {10, 10, 0, 0, 15},  // ceil(sqrt(200)) = 14.14 -> 15
        {3, 4, 0, 0, 5},     // exactly 5: no rounding up
        {1, 1, 0, 0, 2},     // ceil(sqrt(2))
        {4, 4, -3, 0, 9},    // origin outside the frame: sqrt(7^2 + 4^2) = 8.06
    };
    for (const Case& c : cases) {
        CSprite s;
        s.width = c.w, s.height = c.h, s.xOrigin = c.xo, s.yOrigin = c.yo;
        s.ComputeCullRadius();
        EXPECT_EQ(s.cullRadius, c.radius) << c.w << "x" << c.h << " " << c.xo << "," << c.yo;
    }
}

TEST(SpriteMasks, DefaultMasksFollowAlphaAndFlags) {
    CSprite s;
    MakeRuntime(s, 3, 2, {Frame(3, 2, {{0, 0}, {2, 1}}), Frame(3, 2, {{1, 0}}, 0x01000000u)});
    s.CreateMask();
    ASSERT_TRUE(s.masksPresent);
    ASSERT_EQ(s.maskCount, 2);
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(MaskBytes(s, 1), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));  // alpha 1 is solid
    // Not precise: no masks; back to precise remakes them.
    s.SetPrecise(false);
    EXPECT_FALSE(s.masksPresent);
    EXPECT_EQ(s.maskCount, 0);
    s.SetPrecise(true);
    EXPECT_TRUE(s.masksPresent);
    // Not transparent: no masks.
    s.transparent = false;
    s.CreateMask();
    EXPECT_FALSE(s.masksPresent);
}

TEST(SpriteMasks, PreciseKindToleranceComparesTheTopByte) {
    CSprite s;
    MakeRuntime(s, 3, 1, {{0x01123456u, 0x00FFFFFFu, 0x80000000u}});
    BoundingBox none{0, 0, 0, 0};
    s.CollisionMask(true, 0, none, MASK_PRECISE, 128);
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{1, 0, 1}));
    s.CollisionMask(true, 0, none, MASK_PRECISE, 0x01000000u);
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{0, 0, 1}));
    s.CollisionMask(true, 0, none, MASK_PRECISE, 0x80000000u);
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(SpriteMasks, ShapeMasks) {
    CSprite s;
    MakeRuntime(s, 4, 4, {Full(4, 4)});
    s.CollisionMask(true, 2, BoundingBox{0, 0, 3, 3}, MASK_ELLIPSE, 0);
    // cx = 1, rx = 1.5: (3, 1) is free since (2 / 1.5)^2 > 1; (0, 0) gives 8/9.
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{1, 1, 1, 0,  //
                                                     1, 1, 1, 0,  //
                                                     1, 1, 1, 0,  //
                                                     0, 0, 0, 0}));
    s.CollisionMask(true, 2, BoundingBox{0, 0, 2, 2}, MASK_DIAMOND, 0);
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{0, 1, 0, 0,  //
                                                     1, 1, 1, 0,  //
                                                     0, 1, 0, 0,  //
                                                     0, 0, 0, 0}));
    s.CollisionMask(true, 2, BoundingBox{1, 2, 2, 3}, MASK_RECTANGLE, 0);
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{0, 0, 0, 0,  //
                                                     0, 0, 0, 0,  //
                                                     0, 1, 1, 0,  //
                                                     0, 1, 1, 0}));
    EXPECT_EQ(s.bboxLeft, 1);
    EXPECT_EQ(s.bboxTop, 2);
    EXPECT_EQ(s.bboxMode, BBOX_AUTOMATIC);  // the mode field stays
    // Mode 1 takes the full frame; an unknown kind leaves the mask empty.
    s.CollisionMask(true, 1, BoundingBox{1, 2, 2, 3}, MASK_RECTANGLE, 0);
    EXPECT_EQ(MaskBytes(s, 0), std::vector<uint8_t>(16, 1));
    s.CollisionMask(true, 1, BoundingBox{}, 4, 0);
    EXPECT_EQ(MaskBytes(s, 0), std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(s.masksPresent);
}

TEST(SpriteMasks, SharedMaskAddsFrameZeroToLaterFrames) {
    CSprite s;
    MakeRuntime(s, 2, 2, {Frame(2, 2, {{0, 0}}), Frame(2, 2, {{1, 1}}), Frame(2, 2, {})});
    s.CollisionMask(false, 0, BoundingBox{}, MASK_PRECISE, 0);
    ASSERT_EQ(s.maskCount, 3);
    EXPECT_EQ(MaskBytes(s, 0), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(MaskBytes(s, 1), (std::vector<uint8_t>{1, 0, 0, 1}));
    EXPECT_EQ(MaskBytes(s, 2), (std::vector<uint8_t>{1, 0, 0, 0}));
    s.CollisionMask(true, 0, BoundingBox{}, MASK_PRECISE, 0);
    EXPECT_EQ(MaskBytes(s, 1), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(MaskBytes(s, 2), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(SpriteMasks, GameDataAndVectorSpritesGetNoBitmapMasks) {
    CSprite s;
    MakeRuntime(s, 2, 2, {Full(2, 2)});
    TexturePageEntry entry{};
    s.entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(sizeof(TexturePageEntry*)));
    s.entries[0] = &entry;  // shared, not owned
    s.CreateMask();
    EXPECT_FALSE(s.masksPresent);
    s.CollisionMask(true, 0, BoundingBox{}, MASK_RECTANGLE, 0);
    EXPECT_FALSE(s.masksPresent);
    CSprite v;
    MakeRuntime(v, 2, 2, {Full(2, 2)});
    v.kind = SPRITE_VECTOR;
    v.CollisionMask(true, 0, BoundingBox{}, MASK_RECTANGLE, 0);
    EXPECT_FALSE(v.masksPresent);
}

TEST(SpriteBBox, Modes) {
    CSprite s;
    MakeRuntime(s, 8, 6, {Frame(8, 6, {{2, 1}, {3, 4}}), Frame(8, 6, {{5, 2}})});
    s.bboxMode = BBOX_MANUAL;
    s.SetBBoxMode(BBOX_AUTOMATIC);
    EXPECT_EQ((std::vector<int>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector<int>{2, 1, 5, 4}));
    s.SetBBoxMode(BBOX_FULL_IMAGE);  // transparent, yet the whole frame
    EXPECT_EQ((std::vector<int>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector<int>{0, 0, 7, 5}));
    s.SetBBoxMode(7);  // ignored
    s.SetBBoxMode(-1);
    EXPECT_EQ(s.bboxMode, BBOX_FULL_IMAGE);
    s.SetManualBBox(BoundingBox{1, 1, 2, 2});  // only in manual mode
    EXPECT_EQ(s.bboxRight, 7);
    s.SetBBoxMode(BBOX_MANUAL);
    s.SetManualBBox(BoundingBox{1, 2, 3, 4});
    s.ComputeBoundingBox();
    EXPECT_EQ((std::vector<int>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector<int>{1, 2, 3, 4}));
    s.bboxMode = BBOX_AUTOMATIC;
    s.transparent = false;
    s.ComputeBoundingBox();
    EXPECT_EQ((std::vector<int>{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}), (std::vector<int>{0, 0, 7, 5}));
    CSprite empty;
    empty.width = 5, empty.height = 5, empty.bboxRight = 4;
    empty.ComputeBoundingBox();
    EXPECT_EQ(empty.bboxRight, 0);
}

// Collision tests on a 4 x 4 sprite, origin (1, 1), one mask per frame.
class SpriteCollide : public ::testing::Test {
protected:
    void SetUp() override {
        // Frame 0: only (2, 2) solid. Frame 1: the left column.
        MakeRuntime(s, 4, 4, {Frame(4, 4, {{2, 2}}), Frame(4, 4, {{0, 0}, {0, 1}, {0, 2}, {0, 3}})});
        s.xOrigin = 1, s.yOrigin = 1;
        s.CreateMask();
    }
    CSprite s;
};

TEST_F(SpriteCollide, PointUnscaledScaledRotated) {
    BoundingBox box{9, 9, 12, 12};  // instance at (10, 10)
    EXPECT_TRUE(s.CollisionPoint(0, box, 10, 10, 1, 1, 0, 11, 11));
    EXPECT_FALSE(s.CollisionPoint(0, box, 10, 10, 1, 1, 0, 10, 11));
    EXPECT_TRUE(s.CollisionPoint(2, box, 10, 10, 1, 1, 0, 11, 11));   // frame 2 wraps to mask 0
    EXPECT_TRUE(s.CollisionPoint(-1, box, 10, 10, 1, 1, 0, 9, 12));   // frame -1: the last mask
    EXPECT_FALSE(s.CollisionPoint(0, box, 10, 10, 1, 1, 0, 100, 100));
    // Scale 2: room (12, 12) -> 2 / 2 + 1 = mask 2.
    EXPECT_TRUE(s.CollisionPoint(0, box, 10, 10, 2, 2, 0, 12, 12));
    EXPECT_TRUE(s.CollisionPoint(0, box, 10, 10, 2, 2, 0, 13, 13));
    EXPECT_FALSE(s.CollisionPoint(0, box, 10, 10, 2, 2, 0, 11, 11));
    // Mirrored: room (9, 11) -> -1 / -1 + 1 = 2.
    EXPECT_TRUE(s.CollisionPoint(0, box, 10, 10, -1, 1, 0, 9, 11));
    EXPECT_FALSE(s.CollisionPoint(0, box, 10, 10, -1, 1, 0, 11, 11));
}

TEST_F(SpriteCollide, FloorInTestsTruncationInPrecise) {
    // Scale 2 at x = 10 with origin 0: room x 9 maps to -0.5.
    s.xOrigin = 0, s.yOrigin = 0;
    s.CollisionMask(true, 1, BoundingBox{}, MASK_RECTANGLE, 0);  // every pixel solid
    BoundingBox box{2, 0, 17, 7};
    EXPECT_FALSE(s.CollisionPoint(0, box, 10, 0, 2, 1, 0, 9, 0));
    EXPECT_TRUE(s.CollisionPoint(0, box, 10, 0, 2, 1, 0, 10, 0));
    CSprite dot;
    MakeRuntime(dot, 1, 1, {Full(1, 1)});
    dot.CreateMask();
    BoundingBox dotBox{9, 0, 9, 0};
    EXPECT_TRUE(s.PreciseCollision(0, dotBox, 10, 0, 2, 1, 0, &dot, 0, dotBox, 9, 0, 1, 1, 0));
    // Unscaled, the same room pixel is off the frame.
    EXPECT_FALSE(s.PreciseCollision(0, dotBox, 10, 0, 1, 1, 0, &dot, 0, dotBox, 9, 0, 1, 1, 0));
}

TEST_F(SpriteCollide, Rectangle) {
    BoundingBox box{9, 9, 12, 12};
    EXPECT_TRUE(s.CollisionRectangle(0, box, 10, 10, 1, 1, 0, BoundingBox{11, 11, 20, 20}));
    EXPECT_FALSE(s.CollisionRectangle(0, box, 10, 10, 1, 1, 0, BoundingBox{0, 0, 10, 20}));
    EXPECT_TRUE(s.CollisionRectangle(1, box, 10, 10, 1, 1, 0, BoundingBox{0, 12, 9, 12}));
    // Scaled path (floor): scale 2 with the solid pixel covering room 12..13.
    BoundingBox big{8, 8, 15, 15};
    EXPECT_TRUE(s.CollisionRectangle(0, big, 10, 10, 2, 2, 0, BoundingBox{13, 13, 20, 20}));
    EXPECT_FALSE(s.CollisionRectangle(0, big, 10, 10, 2, 2, 0, BoundingBox{14, 0, 20, 20}));
}

TEST_F(SpriteCollide, EllipseBoundaryCounts) {
    BoundingBox box{9, 9, 12, 12};
    // Ellipse over (9, 9)-(13, 13): centre (11, 11), radii 2: the solid (11, 11) is inside.
    EXPECT_TRUE(s.CollisionEllipse(0, box, 10, 10, 1, 1, 0, BoundingBox{9, 9, 13, 13}));
    // Centre (13, 11), radii 2: (11, 11) is on the boundary (distance exactly 1) and counts.
    EXPECT_TRUE(s.CollisionEllipse(0, box, 10, 10, 1, 1, 0, BoundingBox{11, 9, 15, 13}));
    // Centre (14, 11): (11, 11) lies outside; (12, 11) is in the ellipse but free.
    EXPECT_FALSE(s.CollisionEllipse(0, box, 10, 10, 1, 1, 0, BoundingBox{12, 9, 16, 13}));
}

TEST(SpriteLine, HorizontalLineTestsOneRowBetweenClippedLimits) {
    CSprite s;
    MakeRuntime(s, 30, 10, {Frame(30, 10, {{10, 7}, {12, 8}, {21, 7}, {3, 7}})});
    s.CreateMask();
    BoundingBox box{0, 0, 29, 9};
    EXPECT_TRUE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 5, 7, 20, 7));
    // Only row 7 counts: (12, 8) does not hit; (21, 7) and (3, 7) lie outside 5..20.
    s.CollisionMask(true, 2, BoundingBox{0, 0, 29, 9}, MASK_PRECISE, 0);
    s.masks[0].data[7 * 30 + 10] = 0;
    EXPECT_FALSE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 5, 7, 20, 7));
    EXPECT_TRUE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 5, 7, 21, 7));
    // Clipped by the instance's box on the right.
    BoundingBox narrow{0, 0, 20, 9};
    EXPECT_FALSE(s.CollisionLine(0, narrow, 0, 0, 1, 1, 0, 5, 7, 25, 7));
}

TEST(SpriteLine, SlopedLines) {
    CSprite s;
    MakeRuntime(s, 10, 10, {Frame(10, 10, {{4, 2}})});
    s.CreateMask();
    BoundingBox box{0, 0, 9, 9};
    // Shallow: (0, 0) to (8, 4): y at x = 4 is 2.
    EXPECT_TRUE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 0, 0, 8, 4));
    EXPECT_FALSE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 0, 1, 8, 5));
    // Steep, ends given with the higher y first: (2, 6) to (6, -2): x at y = 2 is 4.
    EXPECT_TRUE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 2, 6, 6, -2));
    EXPECT_FALSE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 3, 6, 7, -2));
}

TEST(SpritePrecise, Pairs) {
    CSprite a, b;
    MakeRuntime(a, 4, 4, {Frame(4, 4, {{3, 3}})});
    MakeRuntime(b, 4, 4, {Frame(4, 4, {{0, 0}})});
    a.CreateMask();
    b.CreateMask();
    // a at (0, 0) covers 0..3, its pixel at (3, 3); b at (3, 3): its pixel at (3, 3).
    BoundingBox ba{0, 0, 3, 3}, bb{3, 3, 6, 6};
    EXPECT_TRUE(a.PreciseCollision(0, ba, 0, 0, 1, 1, 0, &b, 0, bb, 3, 3, 1, 1, 0));
    BoundingBox bb2{2, 3, 5, 6};
    EXPECT_FALSE(a.PreciseCollision(0, ba, 0, 0, 1, 1, 0, &b, 0, bb2, 2, 3, 1, 1, 0));
    // b's origin 3 and mirroring decide where its pixel lands.
    b.xOrigin = 3;
    EXPECT_TRUE(a.PreciseCollision(0, ba, 0, 0, 1, 1, 0, &b, 0, bb, 6, 3, 1, 1, 0));
    EXPECT_FALSE(a.PreciseCollision(0, ba, 0, 0, 1, 1, 0, &b, 0, bb, 6, 3, -1, 1, 0));
    EXPECT_TRUE(a.PreciseCollision(0, ba, 0, 0, 1, 1, 0, &b, 0, bb, 0, 3, -1, 1, 0));
    b.xOrigin = 0;
    // Without masks a sprite is solid over its frame.
    b.FreeMasks();
    EXPECT_TRUE(a.PreciseCollision(0, ba, 0, 0, 1, 1, 0, &b, 0, bb2, 2, 3, 1, 1, 0));
    // No frames: never.
    CSprite none;
    EXPECT_FALSE(a.PreciseCollision(0, ba, 0, 0, 1, 1, 0, &none, 0, bb, 3, 3, 1, 1, 0));
}

// Unscaled, unturned pairs against a pixel-by-pixel reading of the same rule:
// a room pixel meets when it lies on both frames and is solid in both masks
// (a sprite without masks is solid over its frame). Sprites of odd widths
// (runs that do not fill whole blocks), pixels near the frame edges, masks
// missing or cut short, and every offset in a range, so that each clipping
// edge is crossed.
TEST(SpritePrecise, UnscaledPairsAgreeWithEachPixel) {
    struct Shape {
        int w, h;
        std::vector<std::pair<int, int>> on;
    };
    const Shape shapes[] = {
        {45, 7, {{44, 6}}},                      // one pixel at the far corner, past a whole block
        {70, 3, {{0, 0}, {33, 1}, {69, 2}}},     // pixels at both row ends and at a block seam
        {5, 9, {{2, 0}, {2, 8}, {0, 4}, {4, 4}}},  // a narrow frame
        {1, 1, {{0, 0}}},
    };
    unsigned seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
    };
    auto reference = [](const CSprite& a, int ax, int ay, const CSprite& b, int bx, int by, const BoundingBox& r) {
        auto solid = [](const CSprite& s, int mx, int my) {
            if (mx < 0 || my < 0 || mx >= s.width || my >= s.height) return false;
            if (!s.masksPresent) return true;
            const int64_t at = static_cast<int64_t>(my) * s.width + mx;
            return at < s.masks[0].byteCount && s.masks[0].data[at] != 0;
        };
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x)
                if (solid(a, a.xOrigin + x - ax, a.yOrigin + y - ay) && solid(b, b.xOrigin + x - bx, b.yOrigin + y - by))
                    return true;
        return false;
    };
    int meets = 0, misses = 0;
    for (const Shape& sa : shapes)
        for (const Shape& sb : shapes)
            for (int variant = 0; variant < 4; ++variant) {
                CSprite a, b;
                MakeRuntime(a, sa.w, sa.h, {Frame(sa.w, sa.h, sa.on)});
                MakeRuntime(b, sb.w, sb.h, {Frame(sb.w, sb.h, sb.on)});
                a.CreateMask();
                b.CreateMask();
                a.xOrigin = next(sa.w), a.yOrigin = next(sa.h);
                b.xOrigin = next(sb.w), b.yOrigin = next(sb.h);
                if (variant == 1) b.FreeMasks();
                if (variant == 2 && sa.h > 1) a.masks[0].byteCount -= sa.w + 1;  // its last row and a bit lost
                if (variant == 3) a.FreeMasks(), b.FreeMasks();
                for (int dy = -sb.h - 2; dy <= sa.h + 2; ++dy)
                    for (int dx = -sb.w - 2; dx <= sa.w + 2; ++dx) {
                        const int ax = 100, ay = 50, bx = ax + dx, by = ay + dy;
                        // The instances' boxes as their frames lie in the room, one
                        // of them at times a little smaller than its frame.
                        const int shrink = next(3) == 0 ? 1 : 0;
                        const BoundingBox ba{ax - a.xOrigin + shrink, ay - a.yOrigin, ax - a.xOrigin + sa.w - 1,
                                             ay - a.yOrigin + sa.h - 1 - shrink};
                        const BoundingBox bb{bx - b.xOrigin, by - b.yOrigin, bx - b.xOrigin + sb.w - 1,
                                             by - b.yOrigin + sb.h - 1};
                        const BoundingBox r{std::max(ba.left, bb.left), std::max(ba.top, bb.top),
                                            std::min(ba.right, bb.right), std::min(ba.bottom, bb.bottom)};
                        const bool want = reference(a, ax, ay, b, bx, by, r);
                        (want ? meets : misses)++;
                        ASSERT_EQ(a.PreciseCollision(0, ba, ax, ay, 1, 1, 0, &b, 0, bb, bx, by, 1, 1, 0), want)
                            << sa.w << "x" << sa.h << " against " << sb.w << "x" << sb.h << ", variant " << variant
                            << ", offset " << dx << "," << dy;
                    }
            }
    // The table reaches both answers many times over.
    EXPECT_GT(meets, 100);
    EXPECT_GT(misses, 1000);
}

// A 5 x 3 bar, solid everywhere, origin (0, 1): unrotated it reaches right of
// the instance; turned 90 degrees (counter-clockwise on screen) it reaches up.
class SpriteRotate : public ::testing::Test {
protected:
    void SetUp() override {
        MakeRuntime(bar, 5, 3, {Full(5, 3)});
        bar.yOrigin = 1;
        bar.CreateMask();
        MakeRuntime(dot, 1, 1, {Full(1, 1)});
        dot.CreateMask();
    }
    CSprite bar, dot;
    BoundingBox wide{-10, -10, 10, 10};
};

TEST_F(SpriteRotate, PointTest) {
    EXPECT_TRUE(bar.CollisionPoint(0, wide, 0, 0, 1, 1, 0, 2, 0));
    EXPECT_FALSE(bar.CollisionPoint(0, wide, 0, 0, 1, 1, 0, 0, -2));
    EXPECT_TRUE(bar.CollisionPoint(0, wide, 0, 0, 1, 1, 90, 0, -2));
    EXPECT_FALSE(bar.CollisionPoint(0, wide, 0, 0, 1, 1, 90, 2, 0));
    EXPECT_FALSE(bar.CollisionPoint(0, wide, 0, 0, 1, 1, 90, 0, 2));
    EXPECT_TRUE(bar.CollisionPoint(0, wide, 0, 0, 1, 1, -90, 0, 3));
    // Rotated and scaled: 90 degrees at scale 2 reaches y = -9.
    EXPECT_TRUE(bar.CollisionPoint(0, wide, 0, 0, 2, 2, 90, 0, -8));
    EXPECT_FALSE(bar.CollisionPoint(0, wide, 0, 0, 2, 2, 90, 0, -11));
}

TEST_F(SpriteRotate, PreciseAndRectangle) {
    BoundingBox up{0, -2, 0, -2}, right{2, 0, 2, 0};
    EXPECT_TRUE(bar.PreciseCollision(0, up, 0, 0, 1, 1, 90, &dot, 0, up, 0, -2, 1, 1, 0));
    EXPECT_FALSE(bar.PreciseCollision(0, right, 0, 0, 1, 1, 90, &dot, 0, right, 2, 0, 1, 1, 0));
    EXPECT_TRUE(bar.PreciseCollision(0, right, 0, 0, 1, 1, 0, &dot, 0, right, 2, 0, 1, 1, 0));
    // The second sprite's rotation counts too.
    EXPECT_TRUE(dot.PreciseCollision(0, up, 0, -2, 1, 1, 0, &bar, 0, up, 0, 0, 1, 1, 90));
    EXPECT_TRUE(bar.CollisionRectangle(0, wide, 0, 0, 1, 1, 90, BoundingBox{-1, -4, 1, -3}));
    EXPECT_FALSE(bar.CollisionRectangle(0, wide, 0, 0, 1, 1, 90, BoundingBox{2, -1, 6, 1}));
}

}  // namespace
