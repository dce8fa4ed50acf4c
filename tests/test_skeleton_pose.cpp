// The skeleton runtime in motion: poses, skins, world vertices of attachments,
// animations with their curves and events, the animation state's mixing and
// notices, and bounding polygons.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/spine-c/AnimationState.h"
#include "Files/spine-c/SkeletonBounds.h"
#include "Files/spine-c/spine.h"
#include "tests/SkeletonFixtures.h"

namespace {

// The tests drive the runtime from JSON text: the atlas feeds the JSON reader, the reader makes
// the shared skeleton data, and a skeleton made from that data holds the pose that is checked.
// SetUp makes the atlas and the reader, and a test then calls Load with its own JSON before it
// touches data or skeleton. Animations are applied straight to the skeleton, or through the
// animation state that SkeletonState adds on top. World positions are read after
// Skeleton_UpdateWorldTransform, since setting a bone's local values does not move them. TearDown
// disposes in the reverse order of creation, because each object refers to the one made before it.
class SkeletonRuntime : public QuietTraceTest {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which then meets
    // pointers that are still null.
    void SetUp() override {
        QuietTraceTest::SetUp();
        const std::string text = TestAtlasText();
        atlas = Atlas_Create(text.data(), int(text.size()), "", nullptr);
        ASSERT_NE(atlas, nullptr);
        json = SkeletonJson_Create(atlas);
        ASSERT_NE(json, nullptr);
    }
    // The y-down switch takes no skeleton, so it is shared by the whole process and is set back
    // here even when a test stopped halfway. Skeleton and data are null in a test that never calls
    // Load, such as Curves, so their dispose functions have to accept null.
    void TearDown() override {
        Bone_SetYDown(0);
        Skeleton_Dispose(skeleton);
        SkeletonData_Dispose(data);
        SkeletonJson_Dispose(json);
        Atlas_Dispose(atlas);
        QuietTraceTest::TearDown();
    }
    // Reads the data and makes a skeleton of it.
    void Load(const std::string& text) {
        // Call this once per test: a second call would overwrite data and skeleton without
        // disposing the first pair. The reader keeps its message in json->error, which is printed
        // when no data comes back.
        data = SkeletonJson_ReadSkeletonData(json, text.c_str());
        ASSERT_NE(data, nullptr) << (json->error ? json->error : "");
        skeleton = Skeleton_Create(data);
        ASSERT_NE(skeleton, nullptr);
    }

    // The fixture owns these four. They start as null so that TearDown can tell what was never
    // made.
    Atlas* atlas = nullptr;
    SkeletonJson* json = nullptr;
    SkeletonData* data = nullptr;
    Skeleton* skeleton = nullptr;
};

// ---- Pose ------------------------------------------------------------------------------

TEST_F(SkeletonRuntime, YDownFlipsAndChildren) {
    // Without y-down the root's world position equals its local one, which is the base the flips
    // below are compared with.
    Load(R"({"bones": [{"name": "root", "x": 5, "y": 10}, {"name": "child", "parent": "root", "x": 10}]})");
    Bone* root = skeleton->root;
    Bone* child = skeleton->bones[1];
    Skeleton_UpdateWorldTransform(skeleton);
    EXPECT_FLOAT_EQ(root->worldY, 10);
    EXPECT_FLOAT_EQ(root->m11, 1);

    // Y-down negates world y and the matrix row that produces it, so y 10 becomes -10 and m11
    // becomes -1. X is untouched: the child lands at 5 + 10 = 15. The switch stays on for the rest
    // of this test.
    Bone_SetYDown(1);
    Skeleton_UpdateWorldTransform(skeleton);
    EXPECT_FLOAT_EQ(root->worldX, 5);
    EXPECT_FLOAT_EQ(root->worldY, -10);
    EXPECT_FLOAT_EQ(root->m00, 1);
    EXPECT_FLOAT_EQ(root->m11, -1);
    EXPECT_FLOAT_EQ(child->worldX, 15);
    EXPECT_FLOAT_EQ(child->worldY, -10);

    // Turned by 90 degrees: the child's x axis points up, which is -y on screen.
    root->x = root->y = 0;
    root->rotation = 90;
    Skeleton_UpdateWorldTransform(skeleton);
    EXPECT_NEAR(child->worldX, 0, 1e-5);
    EXPECT_NEAR(child->worldY, -10, 1e-5);
    // The flip goes into the matrix and the position; the world rotation keeps the value it has
    // with y up.
    EXPECT_FLOAT_EQ(child->worldRotation, 90);

    root->rotation = 0;
    root->x = 5;
    root->y = 10;
    // The root goes from 5 to -5 and its x axis is mirrored as well, so the child's offset of 10
    // is subtracted: -5 - 10 = -15.
    skeleton->flipX = 1;
    Skeleton_UpdateWorldTransform(skeleton);
    EXPECT_FLOAT_EQ(root->worldX, -5);
    EXPECT_FLOAT_EQ(root->m00, -1);
    EXPECT_FLOAT_EQ(child->worldX, -15);

    skeleton->flipX = 0;
    skeleton->flipY = 1;  // cancels y-down
    Skeleton_UpdateWorldTransform(skeleton);
    EXPECT_FLOAT_EQ(root->worldY, 10);
    EXPECT_FLOAT_EQ(root->m11, 1);
}

TEST_F(SkeletonRuntime, InheritFlagsAndScale) {
    // Bone a combines with its parent: rotation 30 + 10 = 40, scale x 2 * 0.5 = 1, scale y 3 * 1 =
    // 3. Bone b has the same local values but inherits neither, so its world values are its own:
    // 10, 0.5 and the default 1.
    Load(R"({"bones": [{"name": "root", "rotation": 30, "scaleX": 2, "scaleY": 3},
                       {"name": "a", "parent": "root", "rotation": 10, "scaleX": 0.5},
                       {"name": "b", "parent": "root", "rotation": 10, "scaleX": 0.5,
                        "inheritRotation": false, "inheritScale": false}]})");
    Skeleton_UpdateWorldTransform(skeleton);
    EXPECT_FLOAT_EQ(skeleton->bones[1]->worldRotation, 40);
    EXPECT_FLOAT_EQ(skeleton->bones[1]->worldScaleX, 1);
    EXPECT_FLOAT_EQ(skeleton->bones[1]->worldScaleY, 3);
    EXPECT_FLOAT_EQ(skeleton->bones[2]->worldRotation, 10);
    EXPECT_FLOAT_EQ(skeleton->bones[2]->worldScaleX, 0.5f);
    EXPECT_FLOAT_EQ(skeleton->bones[2]->worldScaleY, 1);
}

// Both skins use the same attachment names in the same slots, and "path" gives some of them a
// different image, so a change of skin shows up as a different attachment pointer. Slot s1 has
// entries in both skins but no setup attachment. No skin is called "default", so a new skeleton
// starts with empty slots.
const char* const TwoSkins = R"({
    "bones": [{"name": "root"}],
    "slots": [{"name": "s0", "bone": "root", "attachment": "head"},
              {"name": "s1", "bone": "root"},
              {"name": "s2", "bone": "root", "attachment": "head"}],
    "skins": {
        "A": {"s0": {"head": {}}, "s1": {"head": {}}, "s2": {"head": {}, "other": {"path": "body"}}},
        "B": {"s0": {"head": {"path": "body"}}, "s1": {"head": {}}, "s2": {"head": {}, "other": {"path": "head"}}}
    }})";

TEST_F(SkeletonRuntime, SkinChanges) {
    Load(TwoSkins);
    Skin* a = SkeletonData_FindSkin(data, "A");
    Skin* b = SkeletonData_FindSkin(data, "B");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(skeleton->slots[i]->attachment, nullptr);  // no default skin

    // The first skin fills only the slots that have a setup attachment name.
    ASSERT_TRUE(Skeleton_SetSkinByName(skeleton, "A"));
    // Slot s1 stays empty although skin A has a "head" for it, because the slot names no setup
    // attachment.
    EXPECT_EQ(skeleton->slots[0]->attachment, Skin_GetAttachment(a, 0, "head"));
    EXPECT_EQ(skeleton->slots[1]->attachment, nullptr);
    EXPECT_EQ(skeleton->slots[2]->attachment, Skin_GetAttachment(a, 2, "head"));

    // From A to B: only slots still showing A's attachment change.
    Slot_SetAttachment(skeleton->slots[2], nullptr);
    // Slot s0 still shows A's "head" and gets B's. Slot s2 was emptied by hand just before and
    // stays empty, although B has a "head" there too: a change of skin must not bring back what
    // the game switched off.
    ASSERT_TRUE(Skeleton_SetSkinByName(skeleton, "B"));
    EXPECT_EQ(skeleton->skin, b);
    EXPECT_EQ(skeleton->slots[0]->attachment, Skin_GetAttachment(b, 0, "head"));
    EXPECT_EQ(skeleton->slots[2]->attachment, nullptr);

    // An unknown name is refused and leaves the active skin in place.
    EXPECT_FALSE(Skeleton_SetSkinByName(skeleton, "C"));
    EXPECT_EQ(skeleton->skin, b);
    // A negative slot index gives null, so a failed slot lookup can be passed straight on.
    EXPECT_EQ(Skeleton_GetAttachmentForSlotIndex(skeleton, -1, "head"), nullptr);
    EXPECT_EQ(Skeleton_GetAttachmentForSlotIndex(skeleton, 2, "other"), Skin_GetAttachment(b, 2, "other"));

    // The setup pose takes the active skin's attachments; null clears the skin only.
    Skeleton_SetSlotsToSetupPose(skeleton);
    EXPECT_EQ(skeleton->slots[2]->attachment, Skin_GetAttachment(b, 2, "head"));
    // A null name counts as success. The slots keep the attachments they had, as the check on slot
    // 2 shows.
    EXPECT_TRUE(Skeleton_SetSkinByName(skeleton, nullptr));
    EXPECT_EQ(skeleton->skin, nullptr);
    EXPECT_EQ(skeleton->slots[2]->attachment, Skin_GetAttachment(b, 2, "head"));
    EXPECT_EQ(Skeleton_FindSlot(skeleton, "s1"), skeleton->slots[1]);
    EXPECT_EQ(Skeleton_FindBone(skeleton, "root"), skeleton->root);
}

// The data is loaded before the failures begin, so the lambda covers just the making and disposing
// of a skeleton. It returns whether the skeleton was made, and it disposes the result either way,
// so a failed create passes null to Skeleton_Dispose.
TEST_F(SkeletonRuntime, EveryAllocationFailureOfASkeleton) {
    Load(TwoSkins);
    ForEveryFailingAllocation([this] {
        Skeleton* s = Skeleton_Create(data);
        Skeleton_Dispose(s);
        return s != nullptr;
    });
}

// ---- Attachments ------------------------------------------------------------------------

Bone IdentityBone(float x, float y) {
    // Value initialisation leaves the remaining fields zero, including the off-diagonal matrix
    // entries, so a local point is only shifted by (x, y). The pointers in the bone are null: pass
    // it just to functions that read the world fields.
    Bone bone{};
    bone.m00 = bone.m11 = 1;
    bone.worldX = x;
    bone.worldY = y;
    bone.worldScaleX = bone.worldScaleY = 1;
    return bone;
}

TEST_F(SkeletonRuntime, RegionCornersAndUVs) {
    RegionAttachment* region = RegionAttachment_Create("r");
    ASSERT_NE(region, nullptr);
    // A 32 x 32 region cut from the middle of a 64 x 64 image.
    region->regionOffsetX = region->regionOffsetY = 16;
    // The original size equals the drawn size, so the scale is 1. The full image would run from
    // -32 to 32; the cut region starts 16 in, at -32 + 16 = -16, and ends at -16 + 32 = 16.
    region->regionWidth = region->regionHeight = 32;
    region->regionOriginalWidth = region->regionOriginalHeight = 64;
    region->width = region->height = 64;
    RegionAttachment_UpdateOffset(region);
    const Bone bone = IdentityBone(0, 0);
    float world[8];
    RegionAttachment_ComputeWorldVertices(region, 0, 0, &bone, world);
    // The corners are x, y pairs in the order lower left, upper left, upper right, lower right,
    // with y up. The UVs below use the same order.
    const float corners[8] = {-16, -16, -16, 16, 16, 16, 16, -16};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(world[i], corners[i]) << i;

    // V grows downwards in the image, so the lower left corner takes the larger v: (0.1, 0.4).
    RegionAttachment_SetUVs(region, 0.1f, 0.2f, 0.3f, 0.4f, false);
    const float plain[8] = {0.1f, 0.4f, 0.1f, 0.2f, 0.3f, 0.2f, 0.3f, 0.4f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(region->uvs[i], plain[i]) << i;
    // For a region stored turned in the atlas each UV pair moves on by one corner: the lower left
    // corner gets the pair that the lower right one had, (0.3, 0.4). The corner positions must not
    // change with it, which is checked next.
    RegionAttachment_SetUVs(region, 0.1f, 0.2f, 0.3f, 0.4f, true);
    const float rotated[8] = {0.3f, 0.4f, 0.1f, 0.4f, 0.1f, 0.2f, 0.3f, 0.2f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(region->uvs[i], rotated[i]) << i;
    RegionAttachment_ComputeWorldVertices(region, 0, 0, &bone, world);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(world[i], corners[i]) << i;

    // Placed on a bone at (100, 50), moved by the skeleton's (1, 2), turned 90 degrees.
    region->rotation = 90;
    // The corners have to be worked out again after the rotation is changed. The first one, (-16,
    // -16), turns by 90 degrees to (16, -16); with the bone and the skeleton added it is 16 + 100
    // + 1 = 117 and -16 + 50 + 2 = 36.
    RegionAttachment_UpdateOffset(region);
    const Bone moved = IdentityBone(100, 50);
    RegionAttachment_ComputeWorldVertices(region, 1, 2, &moved, world);
    EXPECT_NEAR(world[0], 117, 1e-4);
    EXPECT_NEAR(world[1], 36, 1e-4);
    // This attachment was created by hand and belongs to no skin, so the test disposes it itself.
    Attachment_Dispose(&region->super);
}

TEST_F(SkeletonRuntime, MeshDeformsAndSkinnedWeights) {
    // The skinned mesh's vertices are a stream: a bone count, then a bone index, x, y and weight
    // for each bone. Its first vertex has two bones, 0 with weight 0.25 and 1 with weight 0.75,
    // both at (0, 0). Its second has one, bone 1, at (5, 6) with weight 1.
    Load(R"({
        "bones": [{"name": "root"}, {"name": "far", "parent": "root", "x": 100}],
        "slots": [{"name": "m", "bone": "root", "attachment": "m"}, {"name": "k", "bone": "root", "attachment": "k"}],
        "skins": {"default": {
            "m": {"m": {"type": "mesh", "path": "mesh", "vertices": [0, 0, 10, 0, 10, 10],
                        "uvs": [0, 0, 1, 0, 0.5, 0.5], "triangles": [0, 1, 2]}},
            "k": {"k": {"type": "skinnedmesh", "path": "mesh",
                        "vertices": [2, 0, 0, 0, 0.25, 1, 0, 0, 0.75, 1, 1, 5, 6, 1],
                        "uvs": [0, 0, 1, 1], "triangles": [0, 1, 0]}}}}})");
    Skeleton_UpdateWorldTransform(skeleton);
    Slot* m = skeleton->slots[0];
    Slot* k = skeleton->slots[1];
    const MeshAttachment* mesh = reinterpret_cast<const MeshAttachment*>(m->attachment);
    ASSERT_NE(mesh, nullptr);
    // The attachment holds UVs of the atlas page: the 0.5, 0.5 given in the JSON is placed inside
    // the region's own rectangle.
    EXPECT_FLOAT_EQ(mesh->uvs[4], 0.375f);
    EXPECT_FLOAT_EQ(mesh->uvs[5], 0.25f);
    float world[6];
    // The two numbers are the skeleton's position and are added to each vertex: 10 + 1 = 11 and 10
    // + 2 = 12.
    MeshAttachment_ComputeWorldVertices(mesh, 1, 2, m, world);
    EXPECT_FLOAT_EQ(world[2], 11);
    EXPECT_FLOAT_EQ(world[5], 12);
    // Deform values of another length are ignored; of the same length used.
    float deform[6] = {1, 1, 1, 1, 1, 1};
    m->attachmentVertices = deform;
    m->attachmentVerticesCount = 4;
    MeshAttachment_ComputeWorldVertices(mesh, 0, 0, m, world);
    EXPECT_FLOAT_EQ(world[2], 10);
    m->attachmentVerticesCount = 6;
    MeshAttachment_ComputeWorldVertices(mesh, 0, 0, m, world);
    // Deform values replace the mesh's own vertices and are not added to them: the result is 1,
    // not 11.
    EXPECT_FLOAT_EQ(world[2], 1);
    // The slot must not keep a pointer to a local array, which is gone by the time TearDown
    // disposes the skeleton.
    m->attachmentVertices = nullptr;
    m->attachmentVerticesCount = 0;

    const SkinnedMeshAttachment* skinned = reinterpret_cast<const SkinnedMeshAttachment*>(k->attachment);
    ASSERT_NE(skinned, nullptr);
    float weighted[4];
    SkinnedMeshAttachment_ComputeWorldVertices(skinned, 0, 0, k, weighted);
    // Each bone places the point in the world before the weights are applied: 0.25 * 0 + 0.75 *
    // 100 = 75. The second vertex follows the far bone alone: 100 + 5 = 105.
    EXPECT_FLOAT_EQ(weighted[0], 75);
    EXPECT_FLOAT_EQ(weighted[1], 0);
    EXPECT_FLOAT_EQ(weighted[2], 105);
    EXPECT_FLOAT_EQ(weighted[3], 6);
    // A deform pair is added per bone group.
    float skinDeform[6] = {4, 0, 4, 0, 0, 1};
    k->attachmentVertices = skinDeform;
    k->attachmentVerticesCount = 6;
    SkinnedMeshAttachment_ComputeWorldVertices(skinned, 0, 0, k, weighted);
    // There are three bone groups and so six deform values. The offset is added to the local point
    // before weighting: 0.25 * 4 + 0.75 * 104 = 79. The last pair raises the second vertex from 6
    // to 7.
    EXPECT_FLOAT_EQ(weighted[0], 79);
    EXPECT_FLOAT_EQ(weighted[3], 7);
    k->attachmentVertices = nullptr;
    k->attachmentVerticesCount = 0;
}

// ---- Animations --------------------------------------------------------------------------

TEST_F(SkeletonRuntime, Curves) {
    // Four keys leave three stretches between them, and each gets its own kind of curve. The first
    // eases in and out symmetrically, so its values at 0.25 and 0.75 add up to 1. The second has
    // its control points on the diagonal and must give back its input. The stepped one stays at 0
    // until the next key.
    RotateTimeline* t = RotateTimeline_Create(4);
    ASSERT_NE(t, nullptr);
    CurveTimeline_SetCurve(&t->super, 0, 0.25f, 0, 0.75f, 1);
    CurveTimeline_SetCurve(&t->super, 1, 0, 0, 1, 1);
    CurveTimeline_SetStepped(&t->super, 2);
    const float expected[3] = {0.18447f, 0.5f, 0.81553f};
    const float at[3] = {0.25f, 0.5f, 0.75f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(CurveTimeline_GetCurvePercent(&t->super, 0, at[i]), expected[i], 1e-4) << at[i];
        EXPECT_NEAR(CurveTimeline_GetCurvePercent(&t->super, 1, at[i]), at[i], 1e-4) << at[i];
        EXPECT_EQ(CurveTimeline_GetCurvePercent(&t->super, 2, at[i]), 0) << at[i];
    }
    EXPECT_NEAR(CurveTimeline_GetCurvePercent(&t->super, 0, 1), 1, 1e-5);
    // This overwrites the Bezier curve set on the same key. A linear curve returns the input
    // itself, so the comparison can be exact.
    CurveTimeline_SetLinear(&t->super, 0);
    EXPECT_EQ(CurveTimeline_GetCurvePercent(&t->super, 0, 0.3f), 0.3f);
    Timeline_Dispose(&t->super.super);
}

TEST_F(SkeletonRuntime, TimelinesApplied) {
    Load(R"({
        "bones": [{"name": "root", "x": 1, "scaleX": 2}],
        "slots": [{"name": "s", "bone": "root", "attachment": "head"}, {"name": "t", "bone": "root"}],
        "skins": {"default": {"s": {"head": {}, "body": {"path": "body"}}}},
        "animations": {
            "turn": {"bones": {"root": {"rotate": [{"time": 0, "angle": 170}, {"time": 1, "angle": -170}]}}},
            "step": {"bones": {"root": {"translate": [{"time": 0, "x": 10, "curve": "stepped"}, {"time": 1, "x": 20}],
                                        "scale": [{"time": 0, "x": 1, "y": 1}, {"time": 1, "x": 2, "y": 3}]}},
                     "slots": {"s": {"color": [{"time": 0, "color": "00000000"}, {"time": 1, "color": "FFFFFFFF"}],
                                     "attachment": [{"time": 0.5, "name": "body"}, {"time": 0.75, "name": null}]}},
                     "draworder": [{"time": 0.5, "offsets": [{"slot": "s", "offset": 1}]}]},
            "still": {"bones": {"root": {"translate": [{"time": 0, "x": 7}]}}}
        }})");
    Animation* turn = SkeletonData_FindAnimation(data, "turn");
    Animation_Apply(turn, skeleton, 0, 0.5f, 0, nullptr);
    // The angle takes the short way round: from 170 to -170 is +20 degrees, not -340, so halfway
    // is 180 and not 0.
    EXPECT_FLOAT_EQ(skeleton->root->rotation, 180);

    Animation* step = SkeletonData_FindAnimation(data, "step");
    Slot* s = skeleton->slots[0];
    // The colour has gone a quarter of the way from 0 to 1. Scale y follows the same rule as scale
    // x: the key gives 1.5 at this time, and setup 1 - 1 + 1.5 = 1.5.
    Animation_Apply(step, skeleton, 0, 0.25f, 0, nullptr);
    EXPECT_FLOAT_EQ(skeleton->root->x, 11);  // stepped: the first key held, plus setup x
    EXPECT_FLOAT_EQ(skeleton->root->scaleX, 2.25f);  // setup 2 - 1 + 1.25
    EXPECT_FLOAT_EQ(skeleton->root->scaleY, 1.5f);
    EXPECT_FLOAT_EQ(s->r, 0.25f);
    EXPECT_EQ(s->attachment, Skin_GetAttachment(data->defaultSkin, 0, "head"));  // before its first key
    EXPECT_EQ(skeleton->drawOrder[0], s);
    // Time 0.6 is past the keys at 0.5 and before the null key at 0.75. The draw order offset of 1
    // moves s one place back, so the other slot is drawn first.
    Animation_Apply(step, skeleton, 0, 0.6f, 0, nullptr);
    EXPECT_EQ(s->attachment, Skin_GetAttachment(data->defaultSkin, 0, "body"));
    EXPECT_EQ(skeleton->drawOrder[0], skeleton->slots[1]);
    EXPECT_EQ(skeleton->drawOrder[1], s);
    // Past the end without looping the last keys hold: x is 20 plus setup 1, and the null name
    // empties the slot.
    Animation_Apply(step, skeleton, 0, 5, 0, nullptr);
    EXPECT_EQ(s->attachment, nullptr);
    EXPECT_FLOAT_EQ(skeleton->root->x, 21);
    // Mixed with alpha 0.5 from x 21 towards 11.
    Animation_Mix(step, skeleton, 0, 0.25f, 0, nullptr, 0.5f);
    // Mixing starts from the pose the skeleton has now and not from the setup pose: 21 + (11 - 21)
    // * 0.5 = 16.
    EXPECT_FLOAT_EQ(skeleton->root->x, 16);

    // An animation of duration 0 with loop set is not wrapped.
    Animation* still = SkeletonData_FindAnimation(data, "still");
    // The duration is the time of the last key, here 0, and a time cannot be wrapped by a length
    // of 0. The single key applies at any later time: 7 plus setup 1 is 8.
    EXPECT_EQ(still->duration, 0);
    Animation_Apply(still, skeleton, 4, 5, 1, nullptr);
    EXPECT_FLOAT_EQ(skeleton->root->x, 8);
}

// Goes by count and not by the size of the array, as the test sets count back to 0 and uses the
// same list again.
std::vector<int> FiredInts(const EventList& list) {
    std::vector<int> ints;
    for (int i = 0; i < list.count; ++i) ints.push_back(list.events[i]->intValue);
    return ints;
}

TEST_F(SkeletonRuntime, EventsAcrossTheLoop) {
    Load(R"({
        "bones": [{"name": "root"}],
        "events": {"e": {}},
        "animations": {"a": {"events": [
            {"time": 0, "name": "e", "int": 0}, {"time": 0.05, "name": "e", "int": 1},
            {"time": 0.5, "name": "e", "int": 2}, {"time": 0.5, "name": "e", "int": 3},
            {"time": 0.95, "name": "e", "int": 4}, {"time": 1, "name": "e", "int": 5}]}}})");
    Animation* a = data->animations[0];
    ASSERT_FLOAT_EQ(a->duration, 1);
    // The list starts empty and Animation_Apply allocates its array, which the test frees at the
    // end. Count is set back to 0 between calls so that each check sees the events of its own
    // call.
    EventList list{};
    // The range crosses the end at 1. First come the keys after 0.9 up to the end, 4 and 5, then
    // the loop starts over and fires those from 0 up to 0.1, which are 0 and 1.
    Animation_Apply(a, skeleton, 0.9f, 1.1f, 1, &list);
    EXPECT_EQ(FiredInts(list), (std::vector<int>{4, 5, 0, 1}));
    list.count = 0;
    Animation_Apply(a, skeleton, 0.4f, 0.6f, 1, &list);
    EXPECT_EQ(FiredInts(list), (std::vector<int>{2, 3}));
    list.count = 0;
    Animation_Apply(a, skeleton, 0.5f, 0.6f, 1, &list);  // keys in (last, time] only
    EXPECT_TRUE(list.count == 0);
    // A last time below 0 is what lets a key at exactly 0 fire, since the start of the range is
    // left out.
    Animation_Apply(a, skeleton, -1, 0, 0, &list);
    EXPECT_EQ(FiredInts(list), (std::vector<int>{0}));
    list.count = 0;
    Animation_Apply(a, skeleton, 1, 2, 0, &list);  // past the last key, not looping
    EXPECT_EQ(list.count, 0);
    Extension_Free(list.events);
}

// ---- Animation state ------------------------------------------------------------------------

struct Notices {
    // Counts by kind of notice; loops keeps the loop number of each complete notice in the order
    // they came.
    int start = 0, end = 0, complete = 0, events = 0;
    std::vector<int> loops;
};
// The listener is a plain function with no pointer to the test, so the counts reach it through
// this global. SkeletonState points it at its own counts while a test runs.
Notices* g_notices = nullptr;
void CountNotices(AnimationState*, int, int type, Event*, int loopCount) {
    // TearDown clears the pointer first, so a notice sent while the state is being disposed is
    // ignored.
    if (!g_notices) return;
    if (type == ANIMATION_START) ++g_notices->start;
    if (type == ANIMATION_END) ++g_notices->end;
    if (type == ANIMATION_COMPLETE) {
        ++g_notices->complete;
        g_notices->loops.push_back(loopCount);
    }
    if (type == ANIMATION_EVENT) ++g_notices->events;
}

// Adds an animation state with a counting listener to a loaded skeleton. A, B and C each hold one
// angle, 0, 90 and 45, for one second, so the root's rotation shows directly which animation is
// applied and how far a mix has come. Z has a single key at time 0, and "many" has a hundred
// events at one time.
class SkeletonState : public SkeletonRuntime {
protected:
    void SetUp() override {
        SkeletonRuntime::SetUp();
        std::string events;
        for (int i = 0; i < 100; ++i) events += std::string(i ? "," : "") + "{\"time\": 0.5, \"name\": \"e\"}";
        Load(R"({"bones": [{"name": "root"}], "events": {"e": {}}, "animations": {
            "A": {"bones": {"root": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 0}]}}},
            "B": {"bones": {"root": {"rotate": [{"time": 0, "angle": 90}, {"time": 1, "angle": 90}]}}},
            "C": {"bones": {"root": {"rotate": [{"time": 0, "angle": 45}, {"time": 1, "angle": 45}]}}},
            "Z": {"bones": {"root": {"rotate": [{"time": 0, "angle": 10}]}}},
            "many": {"events": [)" + events + R"(]}}})");
        // A failed ASSERT inside Load returns from Load alone, so without this check the state
        // would be built on null data.
        if (HasFatalFailure()) return;
        stateData = AnimationStateData_Create(data);
        ASSERT_NE(stateData, nullptr);
        state = AnimationState_Create(stateData);
        ASSERT_NE(state, nullptr);
        state->listener = CountNotices;
        g_notices = &notices;
        A = SkeletonData_FindAnimation(data, "A");
        B = SkeletonData_FindAnimation(data, "B");
        C = SkeletonData_FindAnimation(data, "C");
    }
    void TearDown() override {
        g_notices = nullptr;
        // The state refers to its state data, and that to the skeleton data which the base class
        // disposes, so the order matters.
        AnimationState_Dispose(state);
        AnimationStateData_Dispose(stateData);
        SkeletonRuntime::TearDown();
    }
    // More than a getter: it applies the state to the skeleton, which can send notices and finish
    // a mix. Some tests call it just for that effect.
    float Rotation() {
        AnimationState_Apply(state, skeleton);
        return skeleton->root->rotation;
    }

    AnimationStateData* stateData = nullptr;
    AnimationState* state = nullptr;
    Animation *A = nullptr, *B = nullptr, *C = nullptr;
    Notices notices;
};

TEST_F(SkeletonState, MixingOverTime) {
    ASSERT_TRUE(AnimationStateData_SetMixByName(stateData, "A", "B", 0.5f));
    EXPECT_FLOAT_EQ(AnimationStateData_GetMix(stateData, A, B), 0.5f);
    // Mix times have a direction: setting A to B leaves B to A at the default of 0.
    EXPECT_FLOAT_EQ(AnimationStateData_GetMix(stateData, B, A), 0);
    ASSERT_TRUE(AnimationStateData_SetMix(stateData, A, B, 0.5f));  // replaces, adds nothing
    ASSERT_NE(AnimationState_SetAnimation(state, 0, A, 1), nullptr);
    EXPECT_FLOAT_EQ(Rotation(), 0);
    AnimationState_SetAnimation(state, 0, B, 1);
    EXPECT_EQ(state->tracks[0]->previous->animation, A);
    AnimationState_Update(state, 0.25f);
    // 0.25 of the 0.5 seconds has passed, so the rotation is halfway between 0 and 90.
    EXPECT_NEAR(Rotation(), 45, 1e-4);
    AnimationState_Update(state, 0.25f);
    EXPECT_NEAR(Rotation(), 90, 1e-4);
    EXPECT_EQ(state->tracks[0]->previous, nullptr);  // fully mixed in
    // Both animations started, and A ended when its mix ran out.
    EXPECT_EQ(notices.start, 2);
    EXPECT_EQ(notices.end, 1);
}

TEST_F(SkeletonState, WithoutMixAtOnce) {
    AnimationState_SetAnimation(state, 0, A, 1);
    Rotation();
    AnimationState_SetAnimation(state, 0, B, 1);
    EXPECT_EQ(state->tracks[0]->previous, nullptr);
    EXPECT_FLOAT_EQ(Rotation(), 90);
}

TEST_F(SkeletonState, ReplacedBeforeHalfMixedKeepsTheFirst) {
    AnimationStateData_SetMix(stateData, A, B, 1);
    // No time is set from A to C, yet C mixes in below. Its time comes from the pair B to C, since
    // B is the track's current animation, even though A is the one being mixed out.
    AnimationStateData_SetMix(stateData, B, C, 1);
    AnimationState_SetAnimation(state, 0, A, 1);
    AnimationState_SetAnimation(state, 0, B, 1);
    AnimationState_Update(state, 0.25f);
    // B has come 0.25 of the way, less than half, so A is still the stronger pose and stays the
    // one to mix from.
    AnimationState_SetAnimation(state, 0, C, 1);
    ASSERT_NE(state->tracks[0]->previous, nullptr);
    EXPECT_EQ(state->tracks[0]->previous->animation, A);
    // Past half: the one being mixed in is kept instead.
    AnimationStateData_SetMix(stateData, C, B, 1);
    AnimationState_Update(state, 0.75f);
    AnimationState_SetAnimation(state, 0, B, 1);
    EXPECT_EQ(state->tracks[0]->previous->animation, C);
    // A cleared track takes what it mixes out with it.
    AnimationState_ClearTrack(state, 0);
    EXPECT_EQ(state->tracks[0], nullptr);
    // Clearing a track that is already empty, or an index beyond the tracks in use, does nothing.
    AnimationState_ClearTrack(state, 0);
    AnimationState_ClearTrack(state, 7);
}

TEST_F(SkeletonState, NonLoopingTrackClearsAfterItsEnd) {
    // Setting track 2 directly makes the track array three long.
    AnimationState_SetAnimation(state, 2, A, 0);
    EXPECT_EQ(state->tracksCount, 3);
    // The time is past the end, but the track stays until its end has been applied. Rotation
    // applies it and sends the complete notice, and the next update then removes the track and
    // sends the end notice.
    AnimationState_Update(state, 1.5f);
    EXPECT_NE(state->tracks[2], nullptr);
    Rotation();
    EXPECT_EQ(notices.complete, 1);
    EXPECT_NE(state->tracks[2], nullptr);
    AnimationState_Update(state, 0.01f);
    EXPECT_EQ(state->tracks[2], nullptr);
    EXPECT_EQ(notices.end, 1);
}

TEST_F(SkeletonState, CompleteOncePerWrap) {
    AnimationState_SetAnimation(state, 0, A, 1);
    // Ten steps of 0.25 make 2.5 seconds, so a one-second loop wraps twice, at 1 and at 2. Quarter
    // steps are exact in floating point, so the wraps fall just on a step.
    for (int i = 0; i < 10; ++i) {
        AnimationState_Update(state, 0.25f);
        Rotation();
    }
    EXPECT_EQ(notices.complete, 2);
    EXPECT_EQ(notices.loops, (std::vector<int>{1, 2}));
}

TEST_F(SkeletonState, QueuedAnimationStartsAfterTheFirst) {
    AnimationState_SetAnimation(state, 0, A, 0);
    // With a delay of 0, B waits for A to finish its one second.
    ASSERT_NE(AnimationState_AddAnimation(state, 0, B, 1, 0), nullptr);
    AnimationState_Update(state, 0.5f);
    EXPECT_FLOAT_EQ(Rotation(), 0);
    // The time is now 1.1, past A's end. The pose is applied and one small update follows before
    // the track is looked at, the same sequence that clears a finished track above.
    AnimationState_Update(state, 0.6f);
    Rotation();
    AnimationState_Update(state, 0.01f);
    EXPECT_EQ(AnimationState_GetCurrent(state, 0)->animation, B);
}

TEST_F(SkeletonState, ManyEventsInOneApply) {
    AnimationState_SetAnimation(state, 0, SkeletonData_FindAnimation(data, "many"), 0);
    // This passes time 0.5, where the hundred keys lie, in one step. Each must send its own
    // notice, although they have the same name and time.
    AnimationState_Update(state, 0.75f);
    AnimationState_Apply(state, skeleton);
    EXPECT_EQ(notices.events, 100);
}

TEST_F(SkeletonState, ZeroEndTimeHasNoCompleteNotice) {
    // The end time is 0, so there is no loop to count, however far the time runs. The pose is
    // still applied.
    AnimationState_SetAnimation(state, 0, SkeletonData_FindAnimation(data, "Z"), 1);
    for (int i = 0; i < 3; ++i) {
        AnimationState_Update(state, 0.5f);
        EXPECT_FLOAT_EQ(Rotation(), 10);
    }
    EXPECT_EQ(notices.complete, 0);
}

// ---- Bounds -----------------------------------------------------------------------------------

TEST(SkeletonBoundsPolygon, PointAndSegmentTests) {
    float square[8] = {0, 0, 10, 0, 10, 10, 0, 10};
    // The sizes count floats and not points: 8 for the four corners.
    BoundsPolygon polygon{square, 8, 8};
    EXPECT_TRUE(BoundsPolygon_ContainsPoint(&polygon, 5, 5));
    EXPECT_FALSE(BoundsPolygon_ContainsPoint(&polygon, 15, 5));
    // Half-open edges: the upper and right edges are inside, the lower and left not.
    EXPECT_TRUE(BoundsPolygon_ContainsPoint(&polygon, 5, 10));
    EXPECT_FALSE(BoundsPolygon_ContainsPoint(&polygon, 5, 0));
    EXPECT_TRUE(BoundsPolygon_ContainsPoint(&polygon, 10, 5));
    EXPECT_FALSE(BoundsPolygon_ContainsPoint(&polygon, 0, 5));
    EXPECT_TRUE(BoundsPolygon_IntersectsSegment(&polygon, -5, 5, 5, 5));
    // A segment wholly inside crosses no edge and so does not count as an intersection.
    EXPECT_FALSE(BoundsPolygon_IntersectsSegment(&polygon, 2, 2, 8, 8));
    EXPECT_FALSE(BoundsPolygon_IntersectsSegment(&polygon, -5, 20, 5, 20));
    EXPECT_FALSE(BoundsPolygon_IntersectsSegment(&polygon, -5, 0, -1, 0));  // parallel, on the edge's line
    EXPECT_TRUE(BoundsPolygon_IntersectsSegment(&polygon, 5, -5, 5, 15));
}

TEST_F(SkeletonRuntime, BoundsOfASkeleton) {
    // Slot b holds a region and not a bounding box, so two boxes are expected from three slots.
    Load(R"({
        "bones": [{"name": "root", "x": 100}],
        "slots": [{"name": "a", "bone": "root", "attachment": "box"}, {"name": "b", "bone": "root", "attachment": "head"},
                  {"name": "c", "bone": "root", "attachment": "small"}],
        "skins": {"default": {"a": {"box": {"type": "boundingbox", "vertices": [0, 0, 10, 0, 10, 10, 0, 10]}},
                              "b": {"head": {}},
                              "c": {"small": {"type": "boundingbox", "vertices": [2, 2, 4, 2, 4, 4]}}}},
        "animations": {"off": {"slots": {"a": {"attachment": [{"time": 0, "name": null}]}}}}})");
    SkeletonBounds* bounds = SkeletonBounds_Create();
    ASSERT_NE(bounds, nullptr);
    EXPECT_EQ(bounds->count, 0);
    skeleton->x = 5;
    Skeleton_UpdateWorldTransform(skeleton);
    ASSERT_TRUE(SkeletonBounds_Update(bounds, skeleton, true));
    ASSERT_EQ(bounds->count, 2);
    // The skeleton's x 5 and the bone's x 100 are both added to the polygon, 0 to 10, giving 105
    // to 115. The small box lies inside that range and does not widen it.
    EXPECT_FLOAT_EQ(bounds->minX, 105);
    EXPECT_FLOAT_EQ(bounds->maxX, 115);
    EXPECT_FLOAT_EQ(bounds->minY, 0);
    EXPECT_FLOAT_EQ(bounds->maxY, 10);
    Attachment* box = skeleton->slots[0]->attachment;
    Attachment* small = skeleton->slots[2]->attachment;
    EXPECT_EQ(&SkeletonBounds_ContainsPoint(bounds, 108, 3)->super, box);
    EXPECT_EQ(SkeletonBounds_ContainsPoint(bounds, 50, 3), nullptr);
    // The segment crosses the large box's left edge at 105 and stops at 106, before the small box
    // begins at 107.
    EXPECT_EQ(&SkeletonBounds_IntersectsSegment(bounds, 90, 5, 106, 5)->super, box);
    // Switched off by an attachment key: gone from the next update.
    Animation_Apply(data->animations[0], skeleton, 0, 0, 0, nullptr);
    ASSERT_TRUE(SkeletonBounds_Update(bounds, skeleton, true));
    ASSERT_EQ(bounds->count, 1);
    EXPECT_EQ(&bounds->boundingBoxes[0]->super, small);
    // The overall box is worked out afresh from what is left: 100 + 5 + 2 = 107. The bones have
    // not moved, so the world transform need not be updated again.
    EXPECT_FLOAT_EQ(bounds->minX, 107);
    // Without boxes: count 0 and the box at its start values.
    Slot_SetAttachment(skeleton->slots[2], nullptr);
    ASSERT_TRUE(SkeletonBounds_Update(bounds, skeleton, true));
    EXPECT_EQ(bounds->count, 0);
    // The start values have the minimum above the maximum, so no point can lie between them. They
    // are powers of two, which a float holds exactly, so they can be compared with EXPECT_EQ.
    EXPECT_EQ(bounds->minX, 2147483648.0f);
    EXPECT_EQ(bounds->minY, 2147483648.0f);
    EXPECT_EQ(bounds->maxX, -2147483648.0f);
    EXPECT_EQ(bounds->maxY, -2147483648.0f);
    EXPECT_EQ(SkeletonBounds_ContainsPoint(bounds, 108, 3), nullptr);
    SkeletonBounds_Dispose(bounds);
}

}  // namespace
