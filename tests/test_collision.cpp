// Collision tests of instances: point, rectangle, ellipse, line and instance
// against instance, first by the bounding box, then by the masks.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Files/Motion/Motion_CollisionProbe.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/WorldFixtures.h"

namespace {

constexpr uint32_t kSolid = 0xFF000000u;
constexpr uint32_t kClear = 0x00FFFFFFu;

using Pixels = std::vector<std::pair<int, int>>;

class Collisions : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        Sprite_Init();
    }
    void TearDown() override {
        WorldFixture::TearDown();
        Sprite_Init();
    }

    // A w x h sprite in the table whose frames are solid at the listed pixels
    // (every pixel for an empty list), its box the whole frame. Masks exist only
    // when precise is set.
    static CSprite* MakeSprite(int index, int w, int h, const std::vector<Pixels>& frames, bool precise, int xo = 0,
                               int yo = 0) {
        Sprite_SetName(index, "spr");
        CSprite* s = Sprite_Get(index);
        EXPECT_NE(s, nullptr);
        s->width = w;
        s->height = h;
        s->xOrigin = xo;
        s->yOrigin = yo;
        s->frameCount = static_cast<int32_t>(frames.size());
        s->bitmapCount = s->frameCount;
        s->bitmaps = static_cast<CBitmap32**>(MemMgr_Alloc(frames.size() * sizeof(CBitmap32*)));
        for (size_t f = 0; f < frames.size(); ++f) {
            std::vector<uint32_t> px(static_cast<size_t>(w) * h, frames[f].empty() ? kSolid : kClear);
            for (const auto& p : frames[f]) px[static_cast<size_t>(p.second) * w + p.first] = kSolid;
            s->bitmaps[f] = new CBitmap32(px.data(), w, h);
        }
        s->precise = precise;
        s->CreateMask();
        s->bboxLeft = 0;
        s->bboxTop = 0;
        s->bboxRight = w - 1;
        s->bboxBottom = h - 1;
        return s;
    }
    CObjectInstance* Make(float x, float y, int sprite) {
        CObjectInstance* i = KeepLoose(new CObjectInstance(x, y, 100000 + static_cast<int>(m_loose.size()), -1, false));
        i->SetSprite(sprite);
        return i;
    }
    // The box (10,10)-(19,19) of a plain 10 x 10 sprite at (10, 10).
    CObjectInstance* PlainBox() {
        MakeSprite(0, 10, 10, {{}}, false);
        return Make(10, 10, 0);
    }
};

// ---------------------------------------------------------------------------
// Against the box

TEST_F(Collisions, PointAgainstTheBox) {
    CObjectInstance* i = PlainBox();
    struct Case {
        float x, y;
        bool hit;
    } cases[] = {
        {19.9f, 15, true},  {20, 15, false},   {10, 9.99f, false}, {10, 10, true},
        {15, 19.99f, true}, {15, 20, false},   {9.99f, 15, false}, {15, 15, true},
    };
    for (const Case& c : cases) EXPECT_EQ(i->CollisionPoint(c.x, c.y, false), c.hit) << c.x << ", " << c.y;
    EXPECT_EQ(i->bbox.right, 19);
}

struct RectCase {
    float x1, y1, x2, y2;
    bool hit;
};

TEST_F(Collisions, RectangleAgainstTheBox) {
    CObjectInstance* i = PlainBox();
    const RectCase cases[] = {
        {20, 12, 30, 15, false},   // touches only at right + 1
        {30, 15, 20, 12, false},   // the same, corners swapped
        {0, 12, 10, 15, true},     // touches at left
        {10, 15, 0, 12, true},
        {19.5f, 12, 30, 15, true},
        {12, 0, 15, 9.99f, false}, // above
        {12, 0, 15, 10, true},
        {12, 20, 15, 30, false},   // at bottom + 1
        {12, 19.5f, 15, 30, true},
        {0, 0, 100, 100, true},    // around it
        {12, 12, 13, 13, true},    // inside it
    };
    for (const RectCase& c : cases)
        EXPECT_EQ(i->CollisionRectangle(c.x1, c.y1, c.x2, c.y2, false), c.hit)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

TEST_F(Collisions, EllipseAgainstTheBox) {
    CObjectInstance* i = PlainBox();
    const RectCase cases[] = {
        // Only the corner (10, 10) of the box is inside the rectangle.
        {0, 0, 12, 12, true},    // E = (0,0,12,12): (4/6)^2 * 2 <= 1
        {0, 0, 11, 11, false},   // E = (0,0,11,11), integer centre 5 radius 5: (5/5)^2 * 2 > 1
        {11, 11, 0, 0, false},
        {30, 30, 19, 19, false}, // the far corner (19, 19): centre 24, radius 5 gives 2
        {30, 30, 17, 17, true},  // centre 23 radius 6: (4/6)^2 * 2
        // The centre faces the box: no corner test.
        {12, 0, 16, 11, true},
        {0, 12, 11, 16, true},
        // Both x ends round to 20: a flat ellipse is its rectangle. As an
        // ellipse it would have radius 0 and miss.
        {19.6f, 0, 19.8f, 12, true},
        {0, 19.6f, 12, 19.8f, true},
        {30, 30, 40, 40, false},
    };
    for (const RectCase& c : cases)
        EXPECT_EQ(i->CollisionEllipse(c.x1, c.y1, c.x2, c.y2, false), c.hit)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    // The rectangle of the second case does meet the box.
    EXPECT_TRUE(i->CollisionRectangle(0, 0, 11, 11, false));
}

TEST_F(Collisions, LineAgainstTheBox) {
    CObjectInstance* i = PlainBox();
    const RectCase cases[] = {
        // Vertical lines inside the columns: not clipped, decided by y alone.
        {15, 0, 15, 9.5f, false},
        {15, 0, 15, 10, true},
        {15, 20, 15, 30, false},
        {15, 19.9f, 15, 40, true},
        {15, 40, 15, 0, true},
        // Diagonals, clipped to the columns 10..20.
        {0, 0, 30, 30, true},
        {30, 30, 0, 0, true},
        {0, 15, 30, 45, false},  // y 25..35 within the columns: below
        {0, 5, 30, 35, true},    // y 15 at x = 10
        {0, 18, 18, 0, false},   // x + y = 18 passes the corner (10, 10) by
        {0, 25, 25, 0, true},
        {30, 0, 0, 30, true},
        {20, 0, 20, 30, false},  // at right + 1
        {-5, 15, 5, 15, false},  // ends before left
    };
    for (const RectCase& c : cases)
        EXPECT_EQ(i->CollisionLine(c.x1, c.y1, c.x2, c.y2, false), c.hit)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

TEST_F(Collisions, PointInEllipse) {
    struct Case {
        BoundingBox e;
        int x, y;
        bool inside;
    } cases[] = {
        {{0, 0, 10, 10}, 5, 5, true},
        {{0, 0, 10, 10}, 0, 5, true},   // exactly on the edge
        {{0, 0, 10, 10}, 0, 0, false},
        {{0, 0, 10, 10}, 9, 9, false},  // (4/5)^2 * 2
        {{0, 0, 10, 10}, 8, 8, true},
        {{0, 0, 11, 11}, 10, 10, false}, // halves truncate: centre 5, radius 5
        {{3, 0, 3, 10}, 3, 5, false},    // radius 0: 0/0 is never inside
        {{3, 0, 3, 10}, 4, 5, false},
        {{0, 0, 1, 10}, 0, 5, false},    // radius 1/2 = 0
        {{-20, -10, 20, 10}, -20, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointInEllipse(c.e, c.x, c.y), c.inside)
            << c.e.left << "," << c.e.top << "," << c.e.right << "," << c.e.bottom << " " << c.x << "," << c.y;
}

TEST_F(Collisions, DirtyBoxIsRecomputedFirst) {
    CObjectInstance* i = PlainBox();
    EXPECT_TRUE(i->CollisionPoint(15, 15, false));
    i->SetPosition(100, 100);
    EXPECT_FALSE(i->CollisionPoint(15, 15, false));
    EXPECT_TRUE(i->CollisionPoint(105, 105, false));
    EXPECT_EQ(i->bboxDirty, 0);
    i->SetImageXScale(3);
    EXPECT_TRUE(i->CollisionRectangle(125, 100, 140, 101, false));
    i->SetPosition(0, 0);
    EXPECT_TRUE(i->CollisionLine(29, 0, 29, 5, false));
    i->SetPosition(100, 0);
    EXPECT_TRUE(i->CollisionEllipse(90, 0, 102, 5, false));
}

TEST_F(Collisions, DeletedInstanceNeverCollides) {
    CObjectInstance* i = PlainBox();
    CObjectInstance* other = Make(12, 12, 0);
    ASSERT_TRUE(Collision_Instance(i, other, false));
    i->deleted = 1;
    for (bool precise : {false, true}) {
        EXPECT_FALSE(i->CollisionPoint(15, 15, precise));
        EXPECT_FALSE(i->CollisionRectangle(0, 0, 30, 30, precise));
        EXPECT_FALSE(i->CollisionEllipse(0, 0, 30, 30, precise));
        EXPECT_FALSE(i->CollisionLine(0, 0, 30, 30, precise));
        EXPECT_FALSE(Collision_Instance(i, other, precise));
        EXPECT_FALSE(Collision_Instance(other, i, precise));
    }
}

TEST_F(Collisions, AnInstanceNeverCollidesWithItself) {
    CObjectInstance* i = PlainBox();
    EXPECT_FALSE(Collision_Instance(i, i, false));
    EXPECT_FALSE(Collision_Instance(i, i, true));
}

TEST_F(Collisions, InstanceBoxesMeetOnlyWhenTheyOverlap) {
    CObjectInstance* a = PlainBox();  // (10,10)-(19,19)
    struct Case {
        float x, y;
        bool hit;
    } cases[] = {
        {20, 10, false}, {19, 10, true},  {10, 20, false}, {10, 19, true}, {0, 0, false},
        {1, 1, true},    {0.5f, 10, false},  // 0.5 rounds to 0 (even): right edge 9
        {0.51f, 10, true}, {19.5f, 10, false},  // 19.5 rounds to 20
        {18.5f, 10, true},
    };
    for (const Case& c : cases) {
        CObjectInstance* b = Make(c.x, c.y, 0);
        EXPECT_EQ(Collision_Instance(a, b, false), c.hit) << c.x << ", " << c.y;
        EXPECT_EQ(Collision_Instance(b, a, false), c.hit) << c.x << ", " << c.y;
    }
}

// ---------------------------------------------------------------------------
// Missing sprites and sprites without frames

TEST_F(Collisions, MissingSpriteGivesOnlyAPointBoxForImpreciseTests) {
    CObjectInstance* i = Make(15.7f, 15.2f, -1);
    CObjectInstance* other = PlainBox();
    EXPECT_FALSE(i->CollisionPoint(15.5f, 15.5f, false));
    EXPECT_EQ(i->bbox.left, 15);
    EXPECT_EQ(i->bbox.bottom, 15);
    EXPECT_EQ(i->bboxPrecise, 0);
    EXPECT_TRUE(i->CollisionRectangle(0, 0, 30, 30, false));
    EXPECT_FALSE(i->CollisionRectangle(0, 0, 14, 30, false));
    // The box has no precise flag: precise checking changes nothing.
    EXPECT_TRUE(i->CollisionRectangle(0, 0, 30, 30, true));
    EXPECT_TRUE(i->CollisionLine(0, 0, 30, 30, true));
    EXPECT_FALSE(Collision_Instance(i, other, false));
    EXPECT_FALSE(Collision_Instance(other, i, false));
}

TEST_F(Collisions, SpriteWithoutFramesCollidesWithNothingPrecise) {
    MakeSprite(1, 10, 10, {}, true);  // precise flag, no frames
    CObjectInstance* i = Make(10, 10, 1);
    CObjectInstance* other = Make(10, 10, 1);
    EXPECT_FALSE(i->CollisionPoint(10, 10, false));
    EXPECT_TRUE(i->CollisionRectangle(0, 0, 30, 30, false));
    EXPECT_EQ(i->bboxPrecise, 1);
    EXPECT_FALSE(i->CollisionRectangle(0, 0, 30, 30, true));
    EXPECT_FALSE(i->CollisionLine(0, 0, 30, 30, true));
    EXPECT_FALSE(i->CollisionEllipse(0, 0, 30, 30, true));
    EXPECT_TRUE(i->CollisionEllipse(0, 0, 30, 30, false));
    EXPECT_FALSE(Collision_Instance(i, other, false));
}

// ---------------------------------------------------------------------------
// Against the masks

TEST_F(Collisions, PrecisePointUsesTheMaskOfTheCurrentFrame) {
    MakeSprite(0, 10, 10, {{{2, 3}}, {{9, 9}}}, true);
    CObjectInstance* i = Make(10, 10, 0);
    EXPECT_TRUE(i->CollisionPoint(12, 13, true));
    EXPECT_TRUE(i->CollisionPoint(12.4f, 13.4f, true));
    EXPECT_FALSE(i->CollisionPoint(13, 13, true));
    EXPECT_TRUE(i->CollisionPoint(13, 13, false));
    EXPECT_FALSE(i->CollisionPoint(19, 19, true));
    i->image_index = 1.7f;  // frame 1
    EXPECT_TRUE(i->CollisionPoint(19, 19, true));
    EXPECT_FALSE(i->CollisionPoint(12, 13, true));
    // mask_index names the collision sprite in place of sprite_index.
    MakeSprite(1, 10, 10, {{}}, true);
    i->SetMaskIndex(1);
    EXPECT_TRUE(i->CollisionPoint(12, 12, true));
}

TEST_F(Collisions, PreciseShapesUseTheMask) {
    MakeSprite(0, 10, 10, {{{5, 5}}}, true);
    CObjectInstance* i = Make(0, 0, 0);
    EXPECT_FALSE(i->CollisionRectangle(0, 0, 3, 3, true));
    EXPECT_TRUE(i->CollisionRectangle(0, 0, 3, 3, false));
    EXPECT_TRUE(i->CollisionRectangle(6, 6, 4, 4, true));
    EXPECT_TRUE(i->CollisionLine(0, 0, 9, 9, true));
    EXPECT_FALSE(i->CollisionLine(0, 1, 9, 1, true));
    EXPECT_TRUE(i->CollisionLine(0, 1, 9, 1, false));
    EXPECT_TRUE(i->CollisionEllipse(3, 3, 7, 7, true));
    EXPECT_FALSE(i->CollisionEllipse(0, 0, 4, 4, true));
    EXPECT_TRUE(i->CollisionEllipse(0, 0, 4, 4, false));
}

TEST_F(Collisions, BothSpritesWithoutPreciseMasksCollideByBox) {
    // Pixels that a mask test would find apart.
    MakeSprite(0, 10, 10, {{{0, 0}}}, false);
    MakeSprite(1, 10, 10, {{{9, 9}}}, false);
    CObjectInstance* a = Make(0, 0, 0);
    CObjectInstance* b = Make(5, 5, 1);
    EXPECT_TRUE(Collision_Instance(a, b, true));
    EXPECT_TRUE(Collision_Instance(b, a, true));
}

TEST_F(Collisions, OnePreciseSpriteIsEnoughForThePixelTest) {
    // a's only pixel (0, 0) lies outside the overlap (5..9, 5..9).
    CSprite* sa = MakeSprite(0, 10, 10, {{{0, 0}}}, true);
    MakeSprite(1, 10, 10, {{}}, false);
    CObjectInstance* a = Make(0, 0, 0);
    CObjectInstance* b = Make(5, 5, 1);
    EXPECT_FALSE(Collision_Instance(a, b, true));
    EXPECT_FALSE(Collision_Instance(b, a, true));
    EXPECT_TRUE(Collision_Instance(a, b, false));
    sa->SetPrecise(false);
    EXPECT_TRUE(Collision_Instance(a, b, true));
    // The pixels meet at room (7, 7).
    MakeSprite(2, 10, 10, {{{7, 7}}}, true);
    MakeSprite(3, 10, 10, {{{2, 2}}}, true);
    CObjectInstance* c = Make(0, 0, 2);
    CObjectInstance* d = Make(5, 5, 3);
    EXPECT_TRUE(Collision_Instance(c, d, true));
    d->SetPosition(5, 6);
    EXPECT_FALSE(Collision_Instance(c, d, true));
}

// Rows of the overlap long enough to be tested several bytes at a time: a
// solid pixel of each, at every column of the 21-pixel overlap, meets only
// its twin, wherever the two lie in the row.
TEST_F(Collisions, LongMaskRowsMeetOnlyWhereBothHaveAPixel) {
    const int columns[] = {0, 7, 8, 15, 16, 20};
    for (int k = 0; k < 6; ++k) MakeSprite(30 + k, 21, 2, {{{columns[k], 1}, {(columns[k] + 9) % 21, 0}}}, true);
    for (int ca = 0; ca < 21; ++ca) {
        MakeSprite(ca, 24, 2, {{{ca + 3, 1}}}, true);
        CObjectInstance* a = Make(-3, 0, ca);
        for (int k = 0; k < 6; ++k) {
            CObjectInstance* b = Make(0, 0, 30 + k);
            EXPECT_EQ(Collision_Instance(a, b, true), ca == columns[k]) << ca << " " << columns[k];
            EXPECT_EQ(Collision_Instance(b, a, true), ca == columns[k]) << ca << " " << columns[k];
        }
    }
}

// ---------------------------------------------------------------------------
// A probe put to many instances in a row

// Whatever the instances are and whatever state their boxes are in, the probe
// answers for each what the single test answers: box-only and precise sprites,
// a second frame, another sprite's mask, scaled, mirrored and turned
// instances, an instance without a sprite, a deleted one, the probing instance
// itself, boxes left stale by moves, and a probing instance that is itself
// turned, masked or deleted.
TEST_F(Collisions, AProbeAnswersAsTheSingleTestForEveryInstanceInTurn) {
    MakeSprite(0, 10, 10, {{}}, false);
    MakeSprite(1, 8, 8, {{{0, 0}, {7, 7}, {3, 4}}}, true);
    MakeSprite(2, 6, 12, {{{5, 0}, {0, 11}}, {{2, 6}, {3, 6}}}, true, 3, 6);
    MakeSprite(3, 4, 4, {{{1, 1}}}, false, 2, 2);
    std::vector<CObjectInstance*> field;
    for (int k = 0; k < 60; ++k) {
        CObjectInstance* i = Make(static_cast<float>((k * 7) % 41), static_cast<float>((k * 11) % 37), k % 4);
        if (k % 5 == 1) i->SetImageXScale(-1.5f);
        if (k % 6 == 2) i->SetImageYScale(2);
        if (k % 7 == 3) i->SetImageAngle(30);
        if (k % 9 == 4) i->SetMaskIndex((k / 9) % 4);
        if (k % 4 == 2) i->image_index = static_cast<float>(k % 3);
        if (k == 17) i->SetSprite(-1);
        if (k == 23) i->deleted = 1;
        field.push_back(i);
    }
    struct Prober {
        int sprite, mask;
        float xscale, angle;
    } probers[] = {{1, -1, 1, 0}, {2, -1, 1, 0}, {0, 1, 1, 0}, {2, -1, -1, 0}, {1, -1, 1, 45}, {3, 2, 2, 0}};
    int met = 0, missed = 0;
    for (const Prober& p : probers) {
        CObjectInstance* b = Make(0, 0, p.sprite);
        b->SetMaskIndex(p.mask);
        b->SetImageXScale(p.xscale);
        b->SetImageAngle(p.angle);
        field.push_back(b);  // met by itself too
        for (int step = 0; step < 30; ++step) {
            b->SetPosition(static_cast<float>((step * 13) % 44) - 2.5f, static_cast<float>((step * 5) % 40) + 0.25f);
            // Every other round the field moves first, so that the probe meets stale boxes.
            if (step % 2 == 1)
                for (size_t k = 0; k < field.size(); k += 3) field[k]->SetPosition(field[k]->x + 1, field[k]->y);
            if (step == 29) b->deleted = 1;
            std::vector<bool> probed;
            CollisionProbe probe(b);
            for (CObjectInstance* a : field) probed.push_back(probe.Meets(a));
            for (size_t k = 0; k < field.size(); ++k) {
                const bool single = Collision_Instance(field[k], b, true);
                EXPECT_EQ(probed[k], single) << "prober " << p.sprite << " step " << step << " instance " << k;
                (single ? met : missed) += 1;
            }
        }
        b->deleted = 0;
        field.pop_back();
    }
    // Both answers came up many times.
    EXPECT_GT(met, 200);
    EXPECT_GT(missed, 2000);
}

}  // namespace
