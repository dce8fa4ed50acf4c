// Feeds arbitrary text to the skeleton JSON loader on a fixed atlas. Data it
// takes is then used the way drawing uses it: a skeleton with the default
// skin, every animation played and mixed through an animation state, world
// transforms, world vertices of every attachment shown, and bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/spine-c/AnimationState.h"
#include "Files/spine-c/SkeletonBounds.h"
#include "Files/spine-c/spine.h"

namespace {

// The three regions share one page. Only body is stored rotated, so both orientations can be
// reached, and head and mesh cover the same 16 by 32 area.
const char AtlasText[] =
    "page.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "head\n rotate: false\n xy: 16, 0\n size: 16, 32\n orig: 16, 32\n offset: 0, 0\n index: -1\n"
    "body\n rotate: true\n xy: 0, 0\n size: 16, 32\n orig: 16, 32\n offset: 0, 0\n index: -1\n"
    "mesh\n rotate: false\n xy: 16, 0\n size: 16, 32\n orig: 16, 32\n offset: 0, 0\n index: -1\n";

// One scratch buffer serves the whole draw order. It is resized for each attachment to what the
// compute call fills, so a write past that size can be noticed.
void DrawAll(Skeleton* skeleton) {
    std::vector<float> world;
    for (int i = 0; i < skeleton->slotCount; ++i) {
        Slot* slot = skeleton->drawOrder[i];
        const Attachment* a = slot->attachment;
        if (!a) continue;
        switch (a->type) {
        case ATTACHMENT_REGION:
            // Four corners, with an x and a y each.
            world.resize(8);
            RegionAttachment_ComputeWorldVertices(reinterpret_cast<const RegionAttachment*>(a), skeleton->x,
                                                  skeleton->y, slot->bone, world.data());
            break;
        case ATTACHMENT_MESH: {
            const MeshAttachment* mesh = reinterpret_cast<const MeshAttachment*>(a);
            // verticesCount counts floats, not points. The extra float keeps the buffer non-empty
            // when the count is 0.
            world.resize(size_t(mesh->verticesCount) + 1);
            MeshAttachment_ComputeWorldVertices(mesh, skeleton->x, skeleton->y, slot, world.data());
            for (int t = 0; t < mesh->trianglesCount; ++t) {
                const int v = mesh->triangles[t];
                // Vertex v uses floats 2v and 2v + 1. With verticesCount 8, index 3 reads up to
                // float 7 and passes, while index 4 would need float 9 and aborts.
                if (v < 0 || 2 * v + 1 >= mesh->verticesCount) std::abort();
                (void)mesh->uvs[2 * v + 1];
            }
            break;
        }
        case ATTACHMENT_SKINNED_MESH: {
            const SkinnedMeshAttachment* mesh = reinterpret_cast<const SkinnedMeshAttachment*>(a);
            // Sized from the uvs, as each uv pair goes with one world vertex.
            world.resize(size_t(mesh->uvsCount) + 1);
            SkinnedMeshAttachment_ComputeWorldVertices(mesh, skeleton->x, skeleton->y, slot, world.data());
            for (int t = 0; t < mesh->trianglesCount; ++t) {
                const int v = mesh->triangles[t];
                if (v < 0 || 2 * v + 1 >= mesh->uvsCount) std::abort();
                (void)mesh->uvs[2 * v + 1];
            }
            break;
        }
        // Nothing to draw here; the caller hands bounding boxes to SkeletonBounds_Update.
        case ATTACHMENT_BOUNDING_BOX: break;
        default: std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The atlas and the loader are made once and serve every input. The length leaves out the
    // text's closing zero.
    static Atlas* atlas = Atlas_Create(AtlasText, int(sizeof AtlasText - 1), "", nullptr);
    static SkeletonJson* json = SkeletonJson_Create(atlas);
    if (!atlas || !json) std::abort();
    // The loader gets no length, so the copy supplies the closing zero. A zero byte inside the
    // input ends the text early.
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    SkeletonData* data = SkeletonJson_ReadSkeletonData(json, text.c_str());
    if (!data) {
        // A refusal has to come with an error text.
        if (!json->error) std::abort();
        return 0;
    }
    Skeleton* skeleton = Skeleton_Create(data);
    AnimationStateData* stateData = AnimationStateData_Create(data);
    AnimationState* state = stateData ? AnimationState_Create(stateData) : nullptr;
    SkeletonBounds* bounds = SkeletonBounds_Create();
    if (!skeleton || !stateData || !state || !bounds) std::abort();
    if (data->defaultSkin) Skeleton_SetSkinByName(skeleton, "default");
    for (int s = 0; s < data->skinCount; ++s) Skeleton_SetSkin(skeleton, data->skins[s]);
    // Done after the skins, so the slots are set with the last skin in force.
    Skeleton_SetSlotsToSetupPose(skeleton);
    // This setting belongs to no single skeleton, so it is put back to 0 below for the next input.
    Bone_SetYDown(1);
    for (int i = 0; i < data->animationCount; ++i) {
        if (i) AnimationStateData_SetMix(stateData, data->animations[i - 1], data->animations[i], 0.25f);
        // Even animations go on track 0 and odd ones on track 1. Numbers 0, 3, 6 and so on play
        // without looping.
        AnimationState_SetAnimation(state, i % 2, data->animations[i], i % 3 != 0);
        // The steps add up to 0, 0.1, 0.4 and 2.1 seconds.
        for (float step : {0.0f, 0.1f, 0.3f, 1.7f}) {
            AnimationState_Update(state, step);
            AnimationState_Apply(state, skeleton);
            Skeleton_UpdateWorldTransform(skeleton);
            DrawAll(skeleton);
            SkeletonBounds_Update(bounds, skeleton, true);
            (void)SkeletonBounds_ContainsPoint(bounds, 1, 2);
            (void)SkeletonBounds_IntersectsSegment(bounds, -10, -10, 10, 10);
        }
    }
    // With no animations the loop never runs, and this is the only time the skeleton is drawn.
    Skeleton_UpdateWorldTransform(skeleton);
    DrawAll(skeleton);
    Bone_SetYDown(0);
    // Users go before what they point to: the state before its mix data, the skeleton before the
    // skeleton data.
    SkeletonBounds_Dispose(bounds);
    AnimationState_Dispose(state);
    AnimationStateData_Dispose(stateData);
    Skeleton_Dispose(skeleton);
    SkeletonData_Dispose(data);
    return 0;
}
