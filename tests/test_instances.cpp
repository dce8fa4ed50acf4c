// Instances: bounding boxes, sprite binding, the simple setters, creation in a
// room (ids, serials, depth order, object lists), copying and removal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/ValueHelpers.h"
#include "tests/WorldFixtures.h"

namespace {

// Plain test input for MakeSprite, which copies it field by field into a real sprite. The box is
// inclusive, so 0 to 31 covers 32 pixels, and the origin may lie outside it, as the offset box
// case with origin (-3, 20) does.
struct SpriteShape {
    int left, top, right, bottom;  // box, inclusive
    int xOrigin, yOrigin;
    int frames;
    // Shows up again as the instance's bboxPrecise once the box has been computed from this
    // sprite.
    bool precise;
};

constexpr SpriteShape kSquare32{0, 0, 31, 31, 16, 16, 1, false};  // 32x32, origin in the middle
constexpr SpriteShape kWide32x16{0, 0, 31, 15, 0, 0, 1, false};   // 32x16, origin top left

// Sprites are initialised again on both sides of a test, after the base fixture has done its own
// work. Tests here count on unmade sprite indices such as 5, 7 and 9 naming nothing, so a sprite
// left over from another test would change their results.
class Instances : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        Sprite_Init();
    }
    void TearDown() override {
        WorldFixture::TearDown();
        Sprite_Init();
    }

    // Naming the index comes first, since the sprite is fetched by that index straight afterwards.
    // Calling this again for the same index overwrites the shape, which the bounding box cases use
    // to run each shape through sprite 0.
    static CSprite* MakeSprite(int index, const SpriteShape& shape) {
        Sprite_SetName(index, "spr");
        CSprite* sprite = Sprite_Get(index);
        EXPECT_NE(sprite, nullptr);
        sprite->bboxLeft = shape.left;
        sprite->bboxTop = shape.top;
        sprite->bboxRight = shape.right;
        sprite->bboxBottom = shape.bottom;
        sprite->xOrigin = shape.xOrigin;
        sprite->yOrigin = shape.yOrigin;
        sprite->frameCount = shape.frames;
        sprite->precise = shape.precise;
        return sprite;
    }
    // Mind the argument order: depth comes before parent here, while InsertObject takes the parent
    // first. A parent or sprite of -1 means none.
    static CObjectDef* MakeObject(int index, int depth = 0, int parent = -1, int sprite = -1) {
        return InsertObject(index, parent, depth, sprite);
    }
    // Makes an instance without going through a room and hands it to KeepLoose, so tests do not
    // delete it themselves. The default id is the same for each call; tests that compare ids pass
    // their own.
    CObjectInstance* Loose(int objectIndex, float x = 0, float y = 0, int id = 100000) {
        return KeepLoose(new CObjectInstance(x, y, id, objectIndex, false));
    }
    // Two overloads because rooms and objects keep their instances in different list types. Both
    // give the ids in list order, so a test compares order and content in one step.
    static std::vector<int> Ids(const InstanceList& list) { return LinkedIds(list); }
    static std::vector<int> Ids(const ObjectInstanceList& list) { return ForwardIds(list); }
};

// Reads the stored box and does not compute it, so a caller must have run Compute_BoundingBox or
// copied a box first. All four edges are inclusive.
void ExpectBox(const CObjectInstance* instance, int left, int top, int right, int bottom) {
    EXPECT_EQ(instance->bbox.left, left);
    EXPECT_EQ(instance->bbox.top, top);
    EXPECT_EQ(instance->bbox.right, right);
    EXPECT_EQ(instance->bbox.bottom, bottom);
}

// ---------------------------------------------------------------------------
// Bounding box

TEST_F(Instances, BoundingBoxToThePixel) {
    // The fields are set directly and the box computed once, so a case depends on the arithmetic
    // alone. The right and bottom edges are worked out one past the last pixel, rounded, then
    // reduced by 1: at x 100.5 with origin 16 the edges are 84.5 and 116.5, which round to even as
    // 84 and 116, giving 84 to 115.
    struct Case {
        const char* name;
        SpriteShape shape;
        float x, y, xscale, yscale, angle;
        BoundingBox box;
    };
    // Mirroring by -1 at x 10 puts the edges at 10 and -22; they are swapped first, then the right
    // one loses 1, giving -22 to 9. Turning the square by 45 degrees makes its half width 16 *
    // 1.4142 = 22.63, so the edges 77.37 and 122.63 round to 77 and 123, and the box is 77 to 122.
    const Case cases[] = {
        {"plain, 84.5 rounds to even", kSquare32, 100.5f, 50.5f, 1, 1, 0, {84, 34, 115, 65}},
        {"plain at whole position", kSquare32, 100, 100, 1, 1, 0, {84, 84, 115, 115}},
        {"scaled (2, 1)", kWide32x16, 10, 10, 2, 1, 0, {10, 10, 73, 25}},
        {"mirrored: swapped before the final - 1", kWide32x16, 10, 10, -1, 1, 0, {-22, 10, 9, 25}},
        {"flipped vertically", kWide32x16, 10, 10, 1, -1, 0, {10, -6, 41, 9}},
        {"rotated 90", kSquare32, 100, 100, 1, 1, 90, {84, 84, 115, 115}},
        {"rotated 45", kSquare32, 100, 100, 1, 1, 45, {77, 77, 122, 122}},
        // sin of 2 pi in single precision is not 0: the half positions tip to the next pixel.
        {"360 is not 0", kSquare32, 100.5f, 50.5f, 1, 1, 360, {84, 34, 116, 66}},
        {"rotated 90 and scaled", kWide32x16, 100, 100, 2, 1, 90, {100, 36, 115, 99}},
        // A box that does not start at the frame's corner, origin outside it.
        {"offset box", {4, 2, 11, 9, -3, 20, 1, false}, 0, 0, 1, 1, 0, {7, -18, 14, -11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSprite(0, c.shape);
        // Object index -1 keeps object defaults out of the case: only sprite 0 and the values set
        // below shape the box.
        CObjectInstance* instance = Loose(-1, c.x, c.y);
        instance->SetSprite(0);
        instance->image_xscale = c.xscale;
        instance->image_yscale = c.yscale;
        instance->image_angle = c.angle;
        instance->Compute_BoundingBox();
        ExpectBox(instance, c.box.left, c.box.top, c.box.right, c.box.bottom);
        // Computing must also clear the dirty mark, or the box would still count as outdated.
        EXPECT_EQ(instance->bboxDirty, 0);
    }
}

// Both sprites are bound at once and differ in size and in the precise flag, so the box and
// bboxPrecise together tell which one was used. The mask's 8x8 box with origin 0 gives 100 to 107
// at position 100.
TEST_F(Instances, BoundingBoxTakesTheMaskBeforeTheSprite) {
    MakeSprite(0, kSquare32);
    MakeSprite(1, {0, 0, 7, 7, 0, 0, 1, true});
    CObjectInstance* instance = Loose(-1, 100, 100);
    instance->SetSprite(0);
    instance->mask_index = 1;
    instance->Compute_BoundingBox();
    ExpectBox(instance, 100, 100, 107, 107);
    EXPECT_EQ(instance->bboxPrecise, 1);

    // Written to the field directly, without SetMaskIndex, so the new box comes from the explicit
    // compute and not from a dirty mark. With -1 the choice falls back to the sprite.
    instance->mask_index = -1;
    instance->Compute_BoundingBox();
    ExpectBox(instance, 84, 84, 115, 115);
    EXPECT_EQ(instance->bboxPrecise, 0);

    // A mask index that names no sprite is still the mask: a point box.
    instance->mask_index = 7;
    // Falling back to sprite 0 here would give 84 to 115 again; the point (100, 100) shows that
    // only a mask of -1 hands over to the sprite.
    instance->Compute_BoundingBox();
    ExpectBox(instance, 100, 100, 100, 100);
}

// Without a sprite the position is cut toward zero, not rounded or floored: 10.7 becomes 10 and
// -3.7 becomes -3, where rounding would give 11 and -4.
TEST_F(Instances, BoundingBoxWithoutSpriteIsTheTruncatedPoint) {
    MakeSprite(0, {0, 0, 3, 3, 0, 0, 1, true});
    CObjectInstance* instance = Loose(-1, 10.7f, -3.7f);
    // A precise sprite is bound first so that bboxPrecise is 1. The 0 expected later then proves
    // that the branch without a sprite resets the flag instead of leaving the old value.
    instance->SetSprite(0);
    instance->Compute_BoundingBox();
    EXPECT_EQ(instance->bboxPrecise, 1);
    instance->SetSprite(5);
    instance->image_angle = 45;  // the angle plays no part without a sprite
    instance->Compute_BoundingBox();
    ExpectBox(instance, 10, -3, 10, -3);
    EXPECT_EQ(instance->bboxPrecise, 0);
    EXPECT_EQ(instance->bboxDirty, 0);
}

// ---------------------------------------------------------------------------
// Setters and sprite binding

TEST_F(Instances, SettersMarkTheBoxOnlyWhenTheValueChanges) {
    // Each row pairs a call that repeats the current value with one that changes it. The repeated
    // values are what a new instance without object starts with: scales 1, angle 0, mask -1. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*same)(CObjectInstance*);
        void (*changed)(CObjectInstance*);
    };
    // The angle row goes from 0 to 360: the setter compares the numbers, not the directions. That
    // matters because the box at 360 can differ by a pixel from the box at 0.
    const Case cases[] = {
        {"position", [](CObjectInstance* i) { i->SetPosition(3, 4); }, [](CObjectInstance* i) { i->SetPosition(3, 5); }},
        {"x scale", [](CObjectInstance* i) { i->SetImageXScale(1); }, [](CObjectInstance* i) { i->SetImageXScale(-1); }},
        {"y scale", [](CObjectInstance* i) { i->SetImageYScale(1); }, [](CObjectInstance* i) { i->SetImageYScale(2); }},
        {"angle", [](CObjectInstance* i) { i->SetImageAngle(0); }, [](CObjectInstance* i) { i->SetImageAngle(360); }},
        {"mask", [](CObjectInstance* i) { i->SetMaskIndex(-1); }, [](CObjectInstance* i) { i->SetMaskIndex(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at (3, 4) because the position row repeats exactly that point. The compute that
        // follows clears the dirty mark; without it the check after the repeated value could not
        // tell an old mark from a new one.
        CObjectInstance* instance = Loose(-1, 3, 4);
        instance->Compute_BoundingBox();
        c.same(instance);
        EXPECT_EQ(instance->bboxDirty, 0);
        c.changed(instance);
        EXPECT_EQ(instance->bboxDirty, 1);
    }
    // The second half checks that the setters store what they are given, with a different value
    // for each so that a mix-up between fields would show.
    CObjectInstance* instance = Loose(-1);
    instance->SetPosition(7, 8);
    instance->SetImageXScale(2);
    instance->SetImageYScale(3);
    instance->SetImageAngle(45);
    instance->SetMaskIndex(4);
    EXPECT_EQ(instance->x, 7);
    EXPECT_EQ(instance->y, 8);
    EXPECT_EQ(instance->image_xscale, 2);
    EXPECT_EQ(instance->image_yscale, 3);
    EXPECT_EQ(instance->image_angle, 45);
    EXPECT_EQ(instance->mask_index, 4);
}

// Valid alarms are 0 to 11. The writes to 12 and -1 must reach no neighbour either, so the loop at
// the end reads the array itself and expects -1 in slots 1 to 10, while 0 and 11 keep their own
// values.
TEST_F(Instances, AlarmsOutsideTheTwelveReadMinusOneAndIgnoreWrites) {
    CObjectInstance* instance = Loose(-1);
    instance->SetAlarm(0, 5);
    instance->SetAlarm(11, 7);
    instance->SetAlarm(12, 9);
    instance->SetAlarm(-1, 9);
    EXPECT_EQ(instance->GetAlarm(0), 5);
    EXPECT_EQ(instance->GetAlarm(11), 7);
    EXPECT_EQ(instance->GetAlarm(12), -1);
    EXPECT_EQ(instance->GetAlarm(-1), -1);
    for (int i = 1; i < 11; ++i) EXPECT_EQ(instance->alarms[i], -1);
}

// The index falls back to 0 when it is at or above the new sprite's frame count and is otherwise
// kept with its fraction: with 3 frames 3.7 becomes 0, but 2.99 stays. Negative values are below
// the count and pass unchanged.
TEST_F(Instances, SetSpriteResetsAnImageIndexPastTheFrames) {
    MakeSprite(0, {0, 0, 1, 1, 0, 0, 3, false});
    MakeSprite(1, {0, 0, 1, 1, 0, 0, 4, false});
    struct Case {
        float index;
        int sprite;
        float expected;
    };
    const Case cases[] = {
        {3.7f, 0, 0},    // frame 3 of 3 frames does not exist
        {3.7f, 1, 3.7f}, // it does with 4
        {2.99f, 0, 2.99f},
        {-1.5f, 0, -1.5f},  // below the count
        {0.5f, 9, 0},       // no sprite has no frames
        {0.0f, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " with sprite " << c.sprite);
        CObjectInstance* instance = Loose(-1);
        instance->image_index = c.index;
        // Cleared by hand so that the 1 expected below can only come from SetSprite.
        instance->bboxDirty = 0;
        instance->SetSprite(c.sprite);
        EXPECT_EQ(instance->sprite_index, c.sprite);
        EXPECT_EQ(instance->image_index, c.expected);
        EXPECT_EQ(instance->bboxDirty, 1);
    }
}

// An instance without a sprite reports 0 frames instead of failing, so callers that divide by the
// number must allow for it.
TEST_F(Instances, ImageNumberIsTheSpriteFrameCount) {
    MakeSprite(2, {0, 0, 1, 1, 0, 0, 6, false});
    CObjectInstance* instance = Loose(-1);
    EXPECT_EQ(instance->GetImageNumber(), 0);
    instance->SetSprite(2);
    EXPECT_EQ(instance->GetImageNumber(), 6);
}

// The constructor takes the sprite from the object definition and leaves the box dirty, so the
// first compute gives the same box as the plain half-pixel case.
TEST_F(Instances, ObjectGivesSpriteAndMaskToTheBox) {
    MakeSprite(0, kSquare32);
    CObjectDef* object = MakeObject(3, 0, -1, 0);
    // Set explicitly, since the mask goes before the sprite: any other value here would keep
    // sprite 0 out of the box.
    object->maskIndex = -1;
    CObjectInstance* instance = Loose(3, 100.5f, 50.5f);
    EXPECT_EQ(instance->sprite_index, 0);
    EXPECT_EQ(instance->bboxDirty, 1);
    instance->Compute_BoundingBox();
    ExpectBox(instance, 84, 34, 115, 65);
}

// object_index alone cannot tell an instance of object 0 from one without object, as both read 0;
// the object pointer can. Depth 50 on object 0 makes a wrong binding visible, because the instance
// must keep depth 0.
TEST_F(Instances, ObjectIndexMinusOneGivesIndexZeroAndNoObject) {
    MakeObject(0, 50);  // object 0 exists, yet -1 must not bind to it
    CObjectInstance* instance = Loose(-1);
    EXPECT_EQ(instance->object_index, 0);
    EXPECT_EQ(instance->object, nullptr);
    EXPECT_EQ(instance->depth, 0);
    EXPECT_EQ(instance->sprite_index, -1);
}

// ---------------------------------------------------------------------------
// Creation in a room

TEST_F(Instances, NewInstancesTakeIdsAfterTheLastAndDefinitionIdsLeaveItAlone) {
    MakeObject(0);
    // The counter holds the last id handed out, not the next one, so the first AddInstance below
    // gets 100020.
    Room_SetLastInstanceId(100019);
    CGameRoom room;
    // A room definition's instance keeps its stored id and the counter stays.
    auto* fromDefinition = new CObjectInstance(0, 0, 100004, 0, true);
    // Linked into the list and the id table by hand, the two places in which the checks below
    // expect to find it. Its id 100004 lies below the counter and must not move it.
    room.active.InsertByDepth(fromDefinition);
    InstanceIdHash_Insert(fromDefinition->id, fromDefinition);
    EXPECT_EQ(LastInstanceId, 100019);

    CObjectInstance* a = room.AddInstance(1, 2, 0);
    CObjectInstance* b = room.AddInstance(3, 4, 0);
    EXPECT_EQ(a->id, 100020);
    EXPECT_EQ(b->id, 100021);
    EXPECT_EQ(LastInstanceId, 100021);
    EXPECT_EQ(Instance_GetById(100004), fromDefinition);
    EXPECT_EQ(Instance_GetById(100021), b);
    EXPECT_EQ(a->x, 1);
    EXPECT_EQ(a->ystart, 2);
}

// The serial is taken from DispatchSerial at the moment an instance is made. The counter is raised
// between the steps so that 7, 8 and 9 each point to one creation.
TEST_F(Instances, CreationSerialIsTheDispatchSerialAndIsNotCopied) {
    MakeObject(0);
    CGameRoom room;
    DispatchSerial = 7;
    CObjectInstance* early = room.AddInstance(0, 0, 0);
    DispatchSerial = 8;
    CObjectInstance* late = room.AddInstance(0, 0, 0);
    EXPECT_EQ(early->creationSerial, 7u);
    EXPECT_EQ(late->creationSerial, 8u);
    DispatchSerial = 9;
    CObjectInstance* copy = Loose(-1);
    // The copy takes over the source's id but keeps its own serial 9. An instance copied later
    // therefore does not pass for one created when the original was.
    copy->CopyFrom(early, false);
    EXPECT_EQ(copy->creationSerial, 9u);
    EXPECT_EQ(copy->id, early->id);
}

// Lower depths come first, and equal depths keep the order of creation. Ids 3 and 6 have depth -5,
// ids 2, 5 and 7 depth 0, and ids 1 and 4 depth 10, which gives 3, 6, 2, 5, 7, 1, 4.
TEST_F(Instances, NewInstanceGoesAfterEveryInstanceOfItsDepth) {
    MakeObject(0, 10);
    MakeObject(1, -5);
    MakeObject(2, 0);
    CGameRoom room;
    Room_SetLastInstanceId(0);
    const int objects[] = {0, 2, 1, 0, 2, 1, 2};  // ids 1 to 7
    for (int object : objects) room.AddInstance(0, 0, object);
    EXPECT_EQ(Ids(room.active), (std::vector<int>{3, 6, 2, 5, 7, 1, 4}));
}

TEST_F(Instances, OwnListHoldsTheObjectsInstancesFamilyListsTheDescendants) {
    CObjectDef* parent = MakeObject(0);
    CObjectDef* child = MakeObject(1, 0, 0);
    // The parent was given only as an index. This runs before the instances are made, so that the
    // child's instance can be entered in the parent's family list as well as its own.
    Object_LinkParents();
    CGameRoom room;
    CObjectInstance* p = room.AddInstance(0, 0, 0);
    CObjectInstance* c = room.AddInstance(0, 0, 1);
    EXPECT_EQ(Ids(parent->ownInstances), (std::vector<int>{p->id}));
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{p->id, c->id}));
    EXPECT_EQ(Ids(child->ownInstances), (std::vector<int>{c->id}));
    EXPECT_EQ(Ids(child->familyInstances), (std::vector<int>{c->id}));

    // Deleting the child's instance must take it out of the parent's family list too; an entry
    // left there would point to a freed instance.
    room.DeleteInstance(c);
    EXPECT_EQ(Ids(parent->familyInstances), (std::vector<int>{p->id}));
    EXPECT_EQ(child->familyInstances.count, 0);
    EXPECT_EQ(Instance_GetById(2), nullptr);
}

// Deletion happens in two steps: the flag marks the instance, and RemoveDeletedInstances later
// takes it out of the room, the id table, the object's list and the pending depth changes.
TEST_F(Instances, RemovingDeletedInstancesFreesThemAndDropsPendingDepthChanges) {
    MakeObject(0);
    CGameRoom room;
    CObjectInstance* a = room.AddInstance(0, 0, 0);
    CObjectInstance* b = room.AddInstance(0, 0, 0);
    CObjectInstance* c = room.AddInstance(0, 0, 0);
    // Saved now because b is freed by the removal and must not be read afterwards.
    int bId = b->id;
    b->deleted = 1;
    // Both b and c wait for a depth change. Only b's entry may go: left behind it would be a
    // dangling pointer, while dropping c as well would lose a change that is still due. After the
    // removal c has moved to the front, at items[0].
    PendingDepthChanges.AddUnique(b);
    PendingDepthChanges.AddUnique(c);
    room.RemoveDeletedInstances();
    EXPECT_EQ(Ids(room.active), (std::vector<int>{a->id, c->id}));
    EXPECT_EQ(Instance_GetById(bId), nullptr);
    EXPECT_EQ(InstanceIdHash.count, 2);
    ASSERT_EQ(PendingDepthChanges.count, 1);
    EXPECT_EQ(PendingDepthChanges.items[0], c);
    EXPECT_EQ(Ids(Object_GetByIndex(0)->ownInstances), (std::vector<int>{a->id, c->id}));
}

// Lookups by id answer what the table holds after every change, also for ids
// that share a place in the lookup's cache (ids 1024 apart, a negative one),
// ids entered twice (the first entered is found, the second once the first
// has gone) and ids looked up before they were entered.
TEST_F(Instances, LookupsByIdFollowEveryChangeOfTheTable) {
    InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
    // The pointers are only compared, not followed, so the addresses of six separate chars serve
    // as instances. That is why the table must be changed with INSTANCE_HASH_KEEP, which leaves
    // the instances themselves alone.
    char storage[6];
    CObjectInstance* v[6];
    for (int k = 0; k < 6; ++k) v[k] = reinterpret_cast<CObjectInstance*>(&storage[k]);
    // Steps build on one another: each runs its change on the table left by the steps before it,
    // then does its lookups in the order listed. That order matters, since a lookup may replace
    // what the cache holds for the next one.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::pair<int, CObjectInstance*>> want;
    };
    // b and c lie 1 * 1024 and 4 * 1024 above a, and m is n + 1024 (-5 + 1024 = 1019), so each
    // group competes for one place in the cache.
    const int a = 100007, b = a + 1024, c = a + 4096, n = -5, m = 1019;
    const Step steps[] = {
        {"looked up before entered", [] {}, {{a, nullptr}, {b, nullptr}, {n, nullptr}}},
        {"entered", [&] { InstanceIdHash_Insert(a, v[0]); }, {{a, v[0]}, {b, nullptr}, {a, v[0]}}},
        {"another in the same place",
         [&] {
             // From here a, b and c take turns in one cache place. The lookups go back to a after
             // c, so an answer given without comparing the id would be caught.
             InstanceIdHash_Insert(b, v[1]);
             InstanceIdHash_Insert(c, v[2]);
         },
         {{a, v[0]}, {b, v[1]}, {c, v[2]}, {a, v[0]}, {c, v[2]}}},
        {"negative and positive in one place",
         [&] {
             // The pair n and m checks that a negative id finds its place in the cache and is
             // still told apart from the positive id that shares it.
             InstanceIdHash_Insert(n, v[3]);
             InstanceIdHash_Insert(m, v[4]);
         },
         {{n, v[3]}, {m, v[4]}, {n, v[3]}}},
        {"an id entered twice", [&] { InstanceIdHash_Insert(b, v[5]); }, {{b, v[1]}, {a, v[0]}, {b, v[1]}}},
        {"the first of the two removed", [&] { EXPECT_TRUE(InstanceIdHash_Remove(b, INSTANCE_HASH_KEEP)); },
         {{b, v[5]}, {a, v[0]}, {b, v[5]}}},
        {"the second removed too", [&] { EXPECT_TRUE(InstanceIdHash_Remove(b, INSTANCE_HASH_KEEP)); },
         {{b, nullptr}, {c, v[2]}, {a, v[0]}}},
        {"removed after its place was taken by another",
         [&] {
             // This lookup puts c in the shared place before a is removed. Removing a must then
             // make a unknown without spoiling the answer for c.
             EXPECT_EQ(Instance_GetById(c), v[2]);
             EXPECT_TRUE(InstanceIdHash_Remove(a, INSTANCE_HASH_KEEP));
         },
         {{a, nullptr}, {c, v[2]}}},
        {"cleared", [] { InstanceIdHash_Clear(INSTANCE_HASH_KEEP); },
         {{a, nullptr}, {c, nullptr}, {n, nullptr}, {m, nullptr}}},
        {"entered again after the clear", [&] { InstanceIdHash_Insert(c, v[0]); }, {{c, v[0]}, {n, nullptr}}},
    };
    for (const Step& step : steps) {
        // The change runs once and before the lookups; some changes also contain checks of their
        // own, such as that a removal reports success.
        step.change();
        for (const auto& [id, instance] : step.want) EXPECT_EQ(Instance_GetById(id), instance) << step.what << ": " << id;
    }
    // Empties the table before storage goes out of scope, so no entry is left pointing into this
    // test's stack.
    InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
}

// Ids come one after another: removals in any order, of a table that grew
// while they came, take out the node of the id and no other, and the lookups
// and the hash's own chains agree on every id that remains.
TEST_F(Instances, SequentialIdsRemovedInAnyOrderLeaveTheRestFound) {
    constexpr int Count = 3000, First = 100001;
    std::vector<char> storage(Count);
    // Gives each id its own address inside storage, so a wrong node shows up as a wrong pointer.
    // These are not real instances and must not be followed.
    auto instanceOf = [&](int id) { return reinterpret_cast<CObjectInstance*>(&storage[id - First]); };
    std::vector<int> forward(Count);
    for (int k = 0; k < Count; ++k) forward[k] = First + k;
    std::vector<int> backward(forward.rbegin(), forward.rend());
    // Seven passes starting at 0 to 6, each in steps of 7, name each id exactly once: 100001,
    // 100008, 100015 and so on, then 100002, 100009. Removals thus jump through the table instead
    // of following the order of insertion.
    std::vector<int> strided;
    for (int start = 0; start < 7; ++start)
        for (int k = start; k < Count; k += 7) strided.push_back(First + k);
    const std::pair<const char*, const std::vector<int>*> orders[] = {
        {"in the order they came", &forward}, {"newest first", &backward}, {"every seventh", &strided}};
    for (const auto& [what, order] : orders) {
        SCOPED_TRACE(what);
        InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
        for (int id : forward) InstanceIdHash_Insert(id, instanceOf(id));
        // Tracks which ids have been removed, indexed from First; it starts out false for each
        // order because the table is filled again.
        std::vector<bool> gone(Count);
        for (size_t r = 0; r < order->size(); ++r) {
            const int id = (*order)[r];
            ASSERT_TRUE(InstanceIdHash_Remove(id, INSTANCE_HASH_KEEP));
            gone[id - First] = true;
            // r counts from 0, so after the first removal 2999 must remain. The check catches a
            // removal that takes out more than one node or none.
            ASSERT_EQ(InstanceIdHash.count, Count - static_cast<int>(r) - 1);
            EXPECT_EQ(Instance_GetById(id), nullptr);
            EXPECT_EQ(InstanceIdHash.Find(id), nullptr);
            // Removing an id that has already gone must report false and leave the count alone,
            // which the count check of the next round confirms.
            EXPECT_FALSE(InstanceIdHash_Remove(id, INSTANCE_HASH_KEEP));
            // Comparing all 3000 ids after each removal would cost nine million pairs of lookups.
            // Looking at every 250th removal, from r = 0 to 2750, makes 12 full comparisons.
            if (r % 250 != 0) continue;
            for (int other : forward) {
                CObjectInstance* want = gone[other - First] ? nullptr : instanceOf(other);
                ASSERT_EQ(Instance_GetById(other), want) << other;
                // Instance_GetById answers through the cache, while FindValue asks the hash
                // itself. Checking both separates a stale cache entry from a broken chain.
                ASSERT_EQ(InstanceIdHash.FindValue(other), want) << other;
            }
        }
    }
    InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
}

TEST_F(Instances, DeletingADeactivatedInstanceTakesItFromTheDeactivatedList) {
    MakeObject(0);
    CGameRoom room;
    CObjectInstance* a = room.AddInstance(0, 0, 0);
    CObjectInstance* b = room.AddInstance(0, 0, 0);
    b->deactivated = 1;
    // The flag alone moves nothing; this call takes b from the active list to the deactivated one,
    // so the delete below has to find it there.
    room.UpdateActivation();
    ASSERT_EQ(Ids(room.deactivated), (std::vector<int>{b->id}));
    room.DeleteInstance(b);
    EXPECT_EQ(room.deactivated.count, 0);
    EXPECT_EQ(Ids(room.active), (std::vector<int>{a->id}));
    // Only a is left in the id table: deactivating an instance keeps its id known, but deleting it
    // does not.
    EXPECT_EQ(InstanceIdHash.count, 1);
}

// ---------------------------------------------------------------------------
// Copies

TEST_F(Instances, CopyOfAnInstanceSharesNoArrayWithItsSource) {
    CObjectInstance* source = Loose(-1, 0, 0, 1);
    CObjectInstance* copy = Loose(-1, 0, 0, 2);
    ASSERT_NE(source->variables, nullptr);
    ScriptValue five = Real(5);
    source->variables->Set(3, 0, &five);
    // The second element makes variable 3 a real array. Sharing would go unnoticed with separate
    // plain values, but here a write through the copy would change the source's element too.
    source->variables->Set(3, 1, &five);
    copy->CopyFrom(source, false);
    ScriptValue ninetyNine = Real(99);
    // Written after the copy was made, so the source's 5 and the copy's 99 can only both hold if
    // the two own separate storage.
    copy->variables->Set(3, 1, &ninetyNine);
    ScriptValue read = Undefined();
    ASSERT_TRUE(source->variables->Get(3, 1, &read));
    EXPECT_EQ(read.real, 5.0);
    ASSERT_TRUE(copy->variables->Get(3, 1, &read));
    EXPECT_EQ(read.real, 99.0);
}

// The box and its mark must travel together. A copy marked as up to date but still holding its own
// old box would go on using the wrong edges, as nothing would tell it to compute them.
TEST_F(Instances, CopyKeepsTheBoxAndItsDirtyMark) {
    MakeSprite(0, kSquare32);
    CObjectInstance* source = Loose(-1, 100, 100);
    source->SetSprite(0);
    source->Compute_BoundingBox();
    CObjectInstance* copy = Loose(-1);
    copy->CopyFrom(source, false);
    EXPECT_EQ(copy->bboxDirty, 0);
    ExpectBox(copy, 84, 84, 115, 115);
}

// ---------------------------------------------------------------------------
// Depth order of a list against the plain walk from the head

// The order rule as written: before the first instance whose sortDepth is above
// the new depth, else at the end.
void ReferenceInsert(std::vector<CObjectInstance*>* order, CObjectInstance* instance) {
    // Compares with sortDepth, the depth an instance was filed under, not its current depth. Equal
    // depths are passed over, so a new instance goes last among them. Comparisons with NaN are
    // false: a NaN in the list is walked past, and a new NaN depth goes to the end.
    size_t at = 0;
    while (at < order->size() && !((*order)[at]->sortDepth > instance->depth)) ++at;
    order->insert(order->begin() + static_cast<std::ptrdiff_t>(at), instance);
    instance->sortDepth = instance->depth;
}

// The list is held against a plain vector kept by the simple walk, through 3000 random insertions
// and removals per round. The fixed seed makes a failing step come back on the next run.
TEST_F(Instances, DepthOrderMatchesTheWalkFromTheHeadUnderRandomChurn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values aim at edge cases: 3 appears twice to produce more ties, 0 and -0.0 must count as
    // equal, and the last three, NaN and two huge depths, are left out of round 0.
    const float depths[] = {-100, -1, 0, -0.0f, 0.5f, 3, 3, 1000, nan, 1e30f, -1e30f};
    std::mt19937 random(12345);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        InstanceList list{nullptr, nullptr, 0};
        std::vector<CObjectInstance*> reference;
        std::vector<CObjectInstance*> pool;
        for (int i = 0; i < 300; ++i) pool.push_back(Loose(-1, 0, 0, i));
        // Instances are either in outside or in both reference and list. Keeping the two sets
        // apart means that none is inserted twice or removed while it is not linked.
        std::vector<CObjectInstance*> outside = pool;
        for (int step = 0; step < 3000; ++step) {
            // Adds about two times in three, so the list grows by roughly one instance in three
            // steps and nears all 300 after some 900 steps; from then on it stays almost full. An
            // empty list forces an add and an empty pool a removal, so neither pick divides by
            // zero.
            bool add = reference.empty() || (!outside.empty() && random() % 3 != 0);
            if (add) {
                size_t pick = random() % outside.size();
                CObjectInstance* instance = outside[pick];
                outside.erase(outside.begin() + static_cast<std::ptrdiff_t>(pick));
                // Round 0 has no NaN depths; the others have some.
                size_t choices = round == 0 ? 8 : sizeof(depths) / sizeof(depths[0]);
                instance->depth = depths[random() % choices];
                ReferenceInsert(&reference, instance);
                // ReferenceInsert has just set sortDepth on this same object, so it is spoiled
                // here; otherwise a list that forgot to set it would go unnoticed.
                instance->sortDepth = 12345;  // the list must set it
                list.InsertByDepth(instance);
                // NaN is not equal to itself, so it needs the second condition.
                ASSERT_TRUE(instance->sortDepth == instance->depth || std::isnan(instance->depth));
            } else {
                size_t pick = random() % reference.size();
                CObjectInstance* instance = reference[pick];
                reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(pick));
                list.Remove(instance);
                outside.push_back(instance);
            }
            std::vector<int> expected;
            for (CObjectInstance* instance : reference) expected.push_back(instance->id);
            // Compared after each step, so the message names the first operation that broke the
            // order, not a later one.
            ASSERT_EQ(Ids(list), expected) << "step " << step;
        }
        for (CObjectInstance* instance : reference) list.Remove(instance);
        EXPECT_EQ(list.count, 0);
        // Emptying the list must also let go of what it keeps in runs, not just bring the count to
        // 0.
        EXPECT_EQ(list.runs, nullptr);
    }
}

// Append ignores depth, so the list may be out of order. InsertByDepth must still act as the walk
// from the head would: a has 10, which is above 0, so c goes in front of it. A search from the
// tail would stop at b with -10 and put c last.
TEST_F(Instances, ListAppendedToStillInsertsByTheWalkFromTheHead) {
    InstanceList list{nullptr, nullptr, 0};
    CObjectInstance* a = Loose(-1, 0, 0, 1);
    CObjectInstance* b = Loose(-1, 0, 0, 2);
    CObjectInstance* c = Loose(-1, 0, 0, 3);
    a->sortDepth = 10;
    b->sortDepth = -10;
    list.Append(a);  // out of depth order
    list.Append(b);
    c->depth = 0;
    list.InsertByDepth(c);  // before the first above 0: a
    EXPECT_EQ(Ids(list), (std::vector<int>{3, 1, 2}));
    list.Remove(a);
    list.Remove(b);
    list.Remove(c);
    EXPECT_EQ(list.head, nullptr);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Room definitions and room copies

TEST_F(Instances, DefinitionEntriesKeepTheirIdsAndSkipNegativeObjects) {
    MakeObject(0, 5);
    MakeObject(1, -5);
    Room_SetLastInstanceId(100019);
    CGameRoom room;
    // The colour value holds the alpha in its top byte and the blend colour in the lower three:
    // 0x80FF0000 splits into 128 / 255, about 0.502, and 0xFF0000.
    const RoomInstanceEntry entries[] = {
        {10, 20, 0, 100000, -1, 1, 1, 0xFFFFFFFFu, 0},
        {0, 0, -1, 100001, -1, 1, 1, 0xFFFFFFFFu, 0},  // no instance
        // Pure blue at half alpha, scaled and turned.
        {30, 40, 1, 100002, -1, 2, -1, 0x80FF0000u, 90},
        {50, 60, 7, 100003, -1, 1, 1, 0xFFFFFFFFu, 0},  // no object 7: an instance without object
    };
    std::vector<CObjectInstance*> made;
    for (const RoomInstanceEntry& entry : entries) made.push_back(room.AddDefinitionEntryInstance(entry, nullptr));
    EXPECT_NE(made[0], nullptr);
    EXPECT_EQ(made[1], nullptr);
    ASSERT_NE(made[2], nullptr);
    ASSERT_NE(made[3], nullptr);
    EXPECT_EQ(made[3]->object, nullptr);
    EXPECT_EQ(LastInstanceId, 100019);
    // In depth order: -5 for object 1, 0 for the entry whose object does not exist, 5 for object
    // 0. The ids in definitionIds below follow the order of the entries instead, and the skipped
    // entry leaves no gap there.
    EXPECT_EQ(Ids(room.active), (std::vector<int>{100002, 100003, 100000}));
    ASSERT_EQ(room.definitionIdCount, 3);
    EXPECT_EQ(room.definitionIds[0], 100000);
    EXPECT_EQ(room.definitionIds[1], 100002);
    EXPECT_EQ(room.definitionIds[2], 100003);
    EXPECT_EQ(Instance_GetById(100002), made[2]);

    CObjectInstance* blue = made[2];
    EXPECT_EQ(blue->image_blend, 0xFF0000u);
    EXPECT_FLOAT_EQ(blue->image_alpha, 128.0f / 255.0f);
    EXPECT_EQ(blue->image_xscale, 2);
    EXPECT_EQ(blue->image_yscale, -1);
    EXPECT_EQ(blue->image_angle, 90);
    EXPECT_EQ(blue->x, 30);
    EXPECT_EQ(blue->ystart, 40);
    EXPECT_EQ(made[0]->image_alpha, 1);
    EXPECT_EQ(made[0]->image_blend, 0xFFFFFFu);
}

TEST_F(Instances, CopyingARoomKeepsIdsOrderAndActivation) {
    CObjectDef* object = MakeObject(0, 3);
    MakeObject(1, -3);
    CGameRoom source;
    CObjectInstance* a = source.AddInstance(1, 1, 0);
    CObjectInstance* b = source.AddInstance(2, 2, 1);
    CObjectInstance* c = source.AddInstance(3, 3, 0);
    c->deactivated = 1;
    // Moves c to the deactivated list, which gives the copy both kinds of list to reproduce. It
    // also takes c out of the object's own list, as the check on ownInstances further down shows.
    source.UpdateActivation();
    std::vector<int> activeIds = Ids(source.active);
    ASSERT_EQ(activeIds, (std::vector<int>{b->id, a->id}));

    // The copies live in another room: take the originals out of the id table first.
    InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
    {
        CGameRoom target;
        // The copies keep the ids of the originals. Had the originals stayed in the id table, each
        // id would be there twice, and a lookup would find the one entered first, the original.
        target.CopyInstancesFrom(&source);
        EXPECT_EQ(Ids(target.active), activeIds);
        EXPECT_EQ(Ids(target.deactivated), (std::vector<int>{c->id}));
        // Looked up by the id of the original: the different pointer with the same x proves that
        // the table now leads to the copy.
        CObjectInstance* copyOfA = Instance_GetById(a->id);
        ASSERT_NE(copyOfA, nullptr);
        EXPECT_NE(copyOfA, a);
        EXPECT_EQ(copyOfA->x, 1);
        EXPECT_EQ(InstanceIdHash.count, 3);
        // Only the active copy joins the object's lists, beside the original.
        EXPECT_EQ(Ids(object->ownInstances), (std::vector<int>{a->id, a->id}));
        // The copies are freed while the id table still holds only them, before the originals go
        // back in under the same ids.
        target.FreeActiveInstances();
        target.FreeDeactivatedInstances();
    }
    // Put the originals back so that the source room can free them.
    for (CObjectInstance* i = source.active.head; i; i = i->next) InstanceIdHash_Insert(i->id, i);
    // Deactivated instances have ids in the table too, so they need to be put back just like the
    // active ones.
    for (CObjectInstance* i = source.deactivated.head; i; i = i->next) InstanceIdHash_Insert(i->id, i);
}

}  // namespace
