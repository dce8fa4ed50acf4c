// Skeleton sprites: the engine's side of the skeletal-animation runtime. A
// skeleton sprite holds the data read from a skeleton JSON, the atlas its
// attachments cut their images from, and the reader that made it; every
// instance showing it poses a skeleton of its own, which is drawn as textured
// triangles and whose bounding polygons answer the collision tests. The
// runtime asks the host for page textures and whole files; a skeleton body of
// the game data hands its page image over as the pending image.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct Animation;
struct AnimationState;
struct AnimationStateData;
struct Atlas;
struct Attachment;
struct BoundingBox;
struct Skeleton;
struct SkeletonBounds;
struct SkeletonData;
struct SkeletonJson;
class CObjectInstance;
class CSprite;

// The PNG in memory that the next atlas pages are made from, and the page size
// that the body stores (used instead of the decoded size). Null clears it.
void SkeletonAnimation_SetPendingImage(const void* png, size_t size, int width, int height);

// Frames of one cycle of an animation of duration seconds at the current room's
// speed (30 without a room); 0 without an animation.
int32_t SkeletonAnimation_FramesPerCycle(const Animation* animation);

class CSkeletonSprite {
public:
    CSkeletonSprite();
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // From the skeleton body of a sprite record (size bytes from record offset
    // 72). A body whose lengths run past it builds nothing; a JSON text that
    // does not read leaves data null. The stored texts are not changed: they
    // are unscrambled in copies.
    void CreateFromBody(const uint8_t* body, size_t size);
    // json is followed by the atlas text and the PNG, jsonLength, atlasLength
    // and pngLength bytes long, all in one readable block.
    void CreateFromData(const uint8_t* json, uint32_t jsonLength, uint32_t atlasLength, uint32_t pngLength,
                        int pageWidth, int pageHeight);
    // path names a ".json" file; its atlas is the ".atlas" file of the same name beside it.
    bool CreateFromFile(const char* path);
    bool LoadFiles(const char* name, const char* folder);
    bool IsValid() const { return loader && data && atlas; }
    void Release();

    // The sprite draw of kind 2: the drawing instance's own skeleton when it
    // shows this sprite, else a temporary one.
    void Draw(int frame, float x, float y, float xScale, float yScale, float angle, uint32_t blend, float alpha);
    void DrawAnimation(const char* animation, const char* skin, int frame, float x, float y, float xScale,
                       float yScale, float angle, uint32_t blend, float alpha);
    void DrawAnimationAtTime(const char* animation, const char* skin, float time, float x, float y, float xScale,
                             float yScale, float angle, uint32_t blend, float alpha);
    void DrawCollision(const char* animation, int frame, float x, float y, float xScale, float yScale, float angle);

    static void DrawSkeleton(const Skeleton* skeleton, uint32_t blend, float alpha);
    static void DrawBounds(const SkeletonBounds* bounds);

    SkeletonJson* loader;
    SkeletonData* data;
    Atlas* atlas;
};

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(const CSkeletonSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    // A fresh skeleton of other's data with other's frame and collision-drawing flag.
    void Duplicate(const CSkeletonInstance* other);
    // False when a runtime object could not be made (the rest is then left unmade).
    bool Init(SkeletonData* skeletonData);
    void Free();

    // Poses the skeleton for frame at the transform. With an instance its
    // Animation Update event runs before the world transforms; false when that
    // event freed this skeleton animation (it must not be touched then).
    bool Pose(int frame, float x, float y, float xScale, float yScale, float angle, CObjectInstance* instance);
    int32_t FramesPerCycle() const;

    // Bounding box and collision tests: the pose arguments first.
    bool GetBoundingBox(BoundingBox* box, int frame, float x, float y, float xScale, float yScale, float angle);
    bool CollisionPoint(int frame, float x, float y, float xScale, float yScale, float angle, float px, float py);
    bool CollisionLine(int frame, float x, float y, float xScale, float yScale, float angle, float x1, float y1,
                       float x2, float y2);
    bool CollisionRectangle(int frame, float x, float y, float xScale, float yScale, float angle, float x1, float y1,
                            float x2, float y2);
    bool CollisionEllipse(int frame, float x, float y, float xScale, float yScale, float angle,
                          const BoundingBox& ellipse);
    bool CollisionSprite(int frame, float x, float y, float xScale, float yScale, float angle, const CSprite* sprite,
                         const BoundingBox& spriteBox, int spriteFrame, float spriteX, float spriteY,
                         float spriteXScale, float spriteYScale, float spriteAngle);
    bool CollisionSkeleton(int frame, float x, float y, float xScale, float yScale, float angle,
                           CSkeletonInstance* other, int otherFrame, float otherX, float otherY, float otherXScale,
                           float otherYScale, float otherAngle);

    // Controls of the skeleton built-ins. Texts returned belong to the data.
    void SetAnimation(const char* name);
    void SetAnimationExt(const char* name, int track);
    void SetAnimationMix(const char* from, const char* to, float duration);
    void SetSkin(const char* name);
    void SetAttachment(const char* slotName, const char* attachmentName);
    void CreateAttachment(const char* name, const CSprite* sprite, int frame, float xOffset, float yOffset,
                          float xScale, float yScale, float rotation);
    const char* GetAnimationName(int track) const;
    float GetAnimationDuration(const char* name) const;
    const char* GetSkinName() const;
    const char* GetAttachmentName(const char* slotName) const;
    bool GetBoneData(const char* boneName, int map) const;
    bool SetBoneData(const char* boneName, int map);
    bool GetBoneState(const char* boneName, int map) const;
    bool SetBoneState(const char* boneName, int map);

    int32_t lastFrame;
    bool drawCollision;
    int32_t runtimeCount;
    Attachment** runtimeAttachments;
    Atlas** runtimeAtlases;
    Skeleton* skeleton;
    SkeletonBounds* bounds;
    Animation* currentAnimation;
    AnimationState* state;
    AnimationStateData* stateData;
    SkeletonData* data;

private:
    // The poses in progress on this skeleton animation, innermost first: each
    // learns here when an event it ran freed the skeleton animation.
    struct PoseGuard {
        bool alive;
        PoseGuard* outer;
    };
    PoseGuard* poses_;
};
