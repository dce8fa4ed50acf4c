// The skeletal-animation runtime: skeleton data read from skeleton JSON, posable
// skeletons, attachments and their world vertices, animations with their
// timelines, the animation state that plays and mixes them, and bounding
// polygons. Plain records; every allocation goes through the hooks of
// extension.h.
#pragma once

#include <cstdint>

#include "Files/spine-c/Atlas.h"
#include "Files/spine-c/Json.h"

// Declared ahead because the records refer to one another in a circle: a Slot points to its
// Skeleton and a Skeleton to its Slots.
struct Skeleton;
struct Slot;
struct Bone;
struct Skin;
struct Event;
struct Animation;

// ---- Skeleton data ---------------------------------------------------------------

struct BoneData {
    char* name;
    BoneData* parent;
    float length;
    float x, y;
    float rotation;
    float scaleX, scaleY;
    // Two separate flags, so that a bone can take its parent's rotation without its scale, or the
    // reverse.
    int inheritScale, inheritRotation;
};

// Setup values of a slot. The posed counterpart is Slot, which points back here and has its own
// colour and attachment, so several skeletons can share one set of data.
struct SlotData {
    char* name;
    BoneData* boneData;
    // A name rather than an Attachment pointer, because the attachment it stands for depends on
    // the skin, where entries are keyed by slot index and name.
    char* attachmentName;
    float r, g, b, a;
    int additiveBlending;
};

struct EventData {
    char* name;
    int intValue;
    float floatValue;
    char* stringValue;
};

// Each pointer array goes with the count above it. Positions matter: timelines hold a boneIndex or
// slotIndex and skin entries a slotIndex, so reordering bones or slots would make them point at
// the wrong record.
struct SkeletonData {
    int boneCount;
    BoneData** bones;
    int slotCount;
    SlotData** slots;
    int skinCount;
    Skin** skins;
    Skin* defaultSkin;
    int eventCount;
    EventData** events;
    int animationCount;
    Animation** animations;
};

BoneData* BoneData_Create(const char* name, BoneData* parent);
void BoneData_Dispose(BoneData* self);
SlotData* SlotData_Create(const char* name, BoneData* boneData);
void SlotData_Dispose(SlotData* self);
// False when out of memory (the old name is kept then).
bool SlotData_SetAttachmentName(SlotData* self, const char* name);
EventData* EventData_Create(const char* name);
void EventData_Dispose(EventData* self);

SkeletonData* SkeletonData_Create();
void SkeletonData_Dispose(SkeletonData* self);
BoneData* SkeletonData_FindBone(const SkeletonData* self, const char* name);
int SkeletonData_FindBoneIndex(const SkeletonData* self, const char* name);
SlotData* SkeletonData_FindSlot(const SkeletonData* self, const char* name);
int SkeletonData_FindSlotIndex(const SkeletonData* self, const char* name);
Skin* SkeletonData_FindSkin(const SkeletonData* self, const char* name);
EventData* SkeletonData_FindEvent(const SkeletonData* self, const char* name);
Animation* SkeletonData_FindAnimation(const SkeletonData* self, const char* name);

// ---- Attachments -----------------------------------------------------------------

enum AttachmentType {
    // Attachment.type and the loader's type parameter are plain ints, so a value outside these
    // four can reach the loader; AttachmentLoader_SetUnknownTypeError takes such a number.
    ATTACHMENT_REGION = 0, ATTACHMENT_BOUNDING_BOX = 1, ATTACHMENT_MESH = 2, ATTACHMENT_SKINNED_MESH = 3
};

struct Attachment;
// The concrete kinds hold different buffers, so disposal is chosen per record. The function gets
// the base pointer and has to cast it back to the concrete type.
struct AttachmentVtable {
    void (*dispose)(Attachment* self);
};

// Common head of the four attachment kinds. Each has it as first member, so both share one address
// and a base pointer can be cast to the concrete kind once type has been checked. Moving super
// would break those casts.
struct Attachment {
    char* name;
    int type;
    const AttachmentVtable* vtable;
};

struct RegionAttachment {
    Attachment super;
    char* path;
    float x, y, scaleX, scaleY, rotation, width, height;
    float r, g, b, a;
    AtlasRegion* rendererObject;
    int regionOffsetX, regionOffsetY;
    int regionWidth, regionHeight;
    int regionOriginalWidth, regionOriginalHeight;
    // Four corners as x, y pairs, 4 * 2 = 8 floats. RegionAttachment_ComputeWorldVertices takes a
    // const attachment and cannot refresh them, so call RegionAttachment_UpdateOffset after
    // changing position, scale, rotation or size.
    float offset[8];
    float uvs[8];
};

struct MeshAttachment {
    Attachment super;
    char* path;
    int verticesCount;
    float* vertices;
    int hullLength;
    // The source coordinates stay apart from uvs, the result of MeshAttachment_UpdateUVs. After a
    // change to these or to the region fields below, uvs is stale until that call is made again.
    float* regionUVs;
    float* uvs;
    int trianglesCount;
    int* triangles;
    float r, g, b, a;
    AtlasRegion* rendererObject;
    int regionOffsetX, regionOffsetY;
    int regionWidth, regionHeight;
    int regionOriginalWidth, regionOriginalHeight;
    float regionU, regionV, regionU2, regionV2;
    bool regionRotate;
    int edgesCount;
    int* edges;
    float width, height;
};

// There is no vertices array here as in MeshAttachment: positions are spread over bones and
// weights, and uvsCount is stored because no vertex count exists to size the coordinate arrays.
struct SkinnedMeshAttachment {
    Attachment super;
    char* path;
    int bonesCount;
    int* bones;
    int weightsCount;
    float* weights;
    int trianglesCount;
    int* triangles;
    int uvsCount;
    float* regionUVs;
    float* uvs;
    int hullLength;
    float r, g, b, a;
    AtlasRegion* rendererObject;
    int regionOffsetX, regionOffsetY;
    int regionWidth, regionHeight;
    int regionOriginalWidth, regionOriginalHeight;
    float regionU, regionV, regionU2, regionV2;
    bool regionRotate;
    int edgesCount;
    int* edges;
    float width, height;
};

// Geometry only, with no path, colour or atlas region, so it needs no texture.
struct BoundingBoxAttachment {
    Attachment super;
    int verticesCount;
    float* vertices;
};

void Attachment_Dispose(Attachment* self);
RegionAttachment* RegionAttachment_Create(const char* name);
MeshAttachment* MeshAttachment_Create(const char* name);
SkinnedMeshAttachment* SkinnedMeshAttachment_Create(const char* name);
BoundingBoxAttachment* BoundingBoxAttachment_Create(const char* name);

void RegionAttachment_SetUVs(RegionAttachment* self, float u, float v, float u2, float v2, bool rotate);
void RegionAttachment_UpdateOffset(RegionAttachment* self);
// No length is passed for the output, so the caller must provide room for four x, y pairs, eight
// floats.
void RegionAttachment_ComputeWorldVertices(const RegionAttachment* self, float x, float y, const Bone* bone,
                                           float* vertices);
// False when out of memory.
bool MeshAttachment_UpdateUVs(MeshAttachment* self);
// Takes the slot and not just its bone, because deformed vertices are kept per slot in
// attachmentVertices while the attachment itself stays shared and const.
void MeshAttachment_ComputeWorldVertices(const MeshAttachment* self, float x, float y, const Slot* slot,
                                         float* vertices);
bool SkinnedMeshAttachment_UpdateUVs(SkinnedMeshAttachment* self);
// A vertex may follow several bones, named by index; the slot leads to the whole bone array
// through its skeleton.
void SkinnedMeshAttachment_ComputeWorldVertices(const SkinnedMeshAttachment* self, float x, float y,
                                                const Slot* slot, float* vertices);
void BoundingBoxAttachment_ComputeWorldVertices(const BoundingBoxAttachment* self, float x, float y,
                                                const Bone* bone, float* vertices);

struct AttachmentLoader;
// Filling in this table is how another source of attachments is plugged in; such a loader is
// handed to SkeletonJson_CreateWithLoader.
struct AttachmentLoaderVtable {
    Attachment* (*newAttachment)(AttachmentLoader* self, Skin* skin, int type, const char* name, const char* path);
    void (*dispose)(AttachmentLoader* self);
};

struct AttachmentLoader {
    char* error1;
    char* error2;
    // Set when the last attachment could not be made for want of memory.
    int outOfMemory;
    const AttachmentLoaderVtable* vtable;
};

// With super first, the AttachmentLoader pointer that the table's functions receive can be cast
// back to reach atlas.
struct AtlasAttachmentLoader {
    AttachmentLoader super;
    Atlas* atlas;
};

Attachment* AttachmentLoader_NewAttachment(AttachmentLoader* self, Skin* skin, int type, const char* name,
                                           const char* path);
void AttachmentLoader_SetError(AttachmentLoader* self, const char* error1, const char* error2);
void AttachmentLoader_SetUnknownTypeError(AttachmentLoader* self, int type);
void AttachmentLoader_Dispose(AttachmentLoader* self);
AtlasAttachmentLoader* AtlasAttachmentLoader_Create(Atlas* atlas);

// ---- Skins, bones, slots, skeletons -----------------------------------------------

struct SkinEntry {
    // The slot index and the name form the key together, so the same name can stand for different
    // attachments in different slots.
    int slotIndex;
    char* name;
    Attachment* attachment;
    // Entries form a singly linked list starting at Skin.entries, so a lookup has to walk it and
    // its cost grows with the number of entries.
    SkinEntry* next;
};

struct Skin {
    char* name;
    SkinEntry* entries;
};

Skin* Skin_Create(const char* name);
void Skin_Dispose(Skin* self);
// Takes the attachment; false when out of memory (the attachment is then not taken).
bool Skin_AddAttachment(Skin* self, int slotIndex, const char* name, Attachment* attachment);
Attachment* Skin_GetAttachment(const Skin* self, int slotIndex, const char* name);
void Skin_AttachAll(const Skin* self, Skeleton* skeleton, const Skin* oldSkin);

struct Bone {
    BoneData* data;
    Bone* parent;
    float x, y, rotation, scaleX, scaleY;
    // Two rows of an affine matrix: world x = m00 * x + m01 * y + worldX, and world y = m10 * x +
    // m11 * y + worldY. With m00 = 2, m01 = 0 and worldX = 5, a local x of 3 lands at 11.
    float m00, m01, worldX;
    float m10, m11, worldY;
    float worldRotation, worldScaleX, worldScaleY;
};

struct Slot {
    SlotData* data;
    Skeleton* skeleton;
    Bone* bone;
    float r, g, b, a;
    Attachment* attachment;
    // Capacity is what the buffer can hold and count what is in use, so a smaller set of vertices
    // can reuse the same block.
    int attachmentVerticesCapacity;
    int attachmentVerticesCount;
    float* attachmentVertices;
    float attachmentTime;
};

struct Skeleton {
    SkeletonData* data;
    int boneCount;
    Bone** bones;
    Bone* root;
    int slotCount;
    Slot** slots;
    // A second array of Slot pointers, arranged for drawing. Reorder only this one: slots must
    // keep the order that slotIndex values refer to.
    Slot** drawOrder;
    Skin* skin;
    float r, g, b, a;
    float time;
    int flipX, flipY;
    float x, y;
};

// Takes no bone, so the setting is shared by all skeletons; choose it before computing world
// transforms.
void Bone_SetYDown(int yDown);
int Bone_GetYDown();
Bone* Bone_Create(BoneData* data, Bone* parent);
void Bone_Dispose(Bone* self);
// A child's world transform builds on its parent's, so parents must be updated before their
// children.
void Bone_UpdateWorldTransform(Bone* self, int flipX, int flipY);

Slot* Slot_Create(SlotData* data, Skeleton* skeleton, Bone* bone);
void Slot_Dispose(Slot* self);
// The deformed vertices and attachmentTime describe the attachment in place, so writing the field
// directly would leave them describing the old one.
void Slot_SetAttachment(Slot* self, Attachment* attachment);
void Slot_SetToSetupPose(Slot* self);

// The skeleton, its bones and its slots keep pointers into data, which must therefore outlive
// them.
Skeleton* Skeleton_Create(SkeletonData* data);
void Skeleton_Dispose(Skeleton* self);
// The const covers only the skeleton's own fields; the bones behind its pointers are still
// written.
void Skeleton_UpdateWorldTransform(const Skeleton* self);
void Skeleton_SetSlotsToSetupPose(Skeleton* self);
Bone* Skeleton_FindBone(const Skeleton* self, const char* name);
Slot* Skeleton_FindSlot(const Skeleton* self, const char* name);
int Skeleton_FindSlotIndex(const Skeleton* self, const char* name);
bool Skeleton_SetSkinByName(Skeleton* self, const char* name);
void Skeleton_SetSkin(Skeleton* self, Skin* skin);
Attachment* Skeleton_GetAttachmentForSlotIndex(const Skeleton* self, int slotIndex, const char* name);

// ---- Events, timelines, animations -------------------------------------------------

struct Event {
    EventData* data;
    int intValue;
    float floatValue;
    char* stringValue;
};

Event* Event_Create(EventData* data);
void Event_Dispose(Event* self);

// Where an apply collects fired events: a growable list that its owner keeps.
struct EventList {
    Event** events;
    int count;
    int capacity;
};

enum TimelineType {
    TIMELINE_SCALE, TIMELINE_ROTATE, TIMELINE_TRANSLATE, TIMELINE_COLOR, TIMELINE_ATTACHMENT, TIMELINE_EVENT,
    TIMELINE_DRAWORDER, TIMELINE_FFD
};

struct Timeline;
// The timeline is const while it is applied, so one animation can pose several skeletons. Both
// lastTime and time are passed because an event fires when its key lies between them, not at one
// exact moment.
struct TimelineVtable {
    void (*apply)(const Timeline* self, Skeleton* skeleton, float lastTime, float time, EventList* events,
                  float alpha);
    void (*dispose)(Timeline* self);
};

struct Timeline {
    int type;
    const TimelineVtable* vtable;
};

struct CurveTimeline {
    Timeline super;
    // Four keys leave three gaps and so need 3 * 6 = 18 floats; the last key has no gap after it.
    float* curves;  // 6 per gap between keys
};

// Rotate, translate, scale and colour keys: times and values side by side.
struct BoneTimeline {
    CurveTimeline super;
    int framesCount;  // values, not keys
    // A rotate key takes two values (time, angle), a translate or scale key three (time, x, y).
    // Five translate keys thus make a framesCount of 15.
    float* frames;
    int boneIndex;
};
// These three names are one type to the compiler, so passing the wrong kind goes unnoticed. Only
// the type and vtable in the Timeline head tell them apart.
typedef BoneTimeline RotateTimeline;
typedef BoneTimeline TranslateTimeline;
typedef BoneTimeline ScaleTimeline;

// A key is five values, time then r, g, b, a, so the key with index 2 starts at value 10.
struct ColorTimeline {
    CurveTimeline super;
    int framesCount;
    float* frames;
    int slotIndex;
};

// Built on Timeline without curves, since there is nothing to blend between two names.
struct AttachmentTimeline {
    Timeline super;
    int framesCount;
    float* frames;
    int slotIndex;
    char** attachmentNames;
};

struct EventTimeline {
    Timeline super;
    int framesCount;
    float* frames;
    // Runs parallel to frames: the event at an index belongs to the time at the same index.
    Event** events;
};

struct DrawOrderTimeline {
    Timeline super;
    int framesCount;
    float* frames;
    int** drawOrders;
    // Length of each array in drawOrders. DrawOrderTimeline_SetFrame is given no length, so its
    // caller must supply this many ints.
    int slotsCount;
};

struct FfdTimeline {
    CurveTimeline super;
    int framesCount;
    float* frames;
    // One length for all keys, so that two neighbouring keys can be blended element by element.
    int frameVerticesCount;
    float** frameVertices;
    int slotIndex;
    // A slot can show different attachments, and these vertices fit just this one, so slotIndex
    // alone would not be enough.
    Attachment* attachment;
};

void Timeline_Dispose(Timeline* self);
void Timeline_Apply(const Timeline* self, Skeleton* skeleton, float lastTime, float time, EventList* events,
                    float alpha);

void CurveTimeline_SetLinear(CurveTimeline* self, int frameIndex);
void CurveTimeline_SetStepped(CurveTimeline* self, int frameIndex);
// The two control points of a Bezier curve from (0, 0) to (1, 1), with time along x and progress
// along y. Points on the diagonal, such as 0.25, 0.25 and 0.75, 0.75, give plain linear motion.
void CurveTimeline_SetCurve(CurveTimeline* self, int frameIndex, float cx1, float cy1, float cx2, float cy2);
// Here percent is the share of the gap's time that has passed: between keys at 1.0 and 3.0, time
// 1.5 gives 0.25. The result is the share of the value change to use.
float CurveTimeline_GetCurvePercent(const CurveTimeline* self, int frameIndex, float percent);

RotateTimeline* RotateTimeline_Create(int framesCount);
void RotateTimeline_SetFrame(RotateTimeline* self, int frameIndex, float time, float angle);
TranslateTimeline* TranslateTimeline_Create(int framesCount);
void TranslateTimeline_SetFrame(TranslateTimeline* self, int frameIndex, float time, float x, float y);
ScaleTimeline* ScaleTimeline_Create(int framesCount);
void ScaleTimeline_SetFrame(ScaleTimeline* self, int frameIndex, float time, float x, float y);
ColorTimeline* ColorTimeline_Create(int framesCount);
void ColorTimeline_SetFrame(ColorTimeline* self, int frameIndex, float time, float r, float g, float b, float a);
AttachmentTimeline* AttachmentTimeline_Create(int framesCount);
bool AttachmentTimeline_SetFrame(AttachmentTimeline* self, int frameIndex, float time, const char* attachmentName);
EventTimeline* EventTimeline_Create(int framesCount);
// Takes the event.
void EventTimeline_SetFrame(EventTimeline* self, int frameIndex, float time, Event* event);
DrawOrderTimeline* DrawOrderTimeline_Create(int framesCount, int slotsCount);
bool DrawOrderTimeline_SetFrame(DrawOrderTimeline* self, int frameIndex, float time, const int* drawOrder);
FfdTimeline* FfdTimeline_Create(int framesCount, int frameVerticesCount);
bool FfdTimeline_SetFrame(FfdTimeline* self, int frameIndex, float time, const float* vertices);

// The step is the number of values per key, so that only times are compared: 2 for rotate, 3 for
// translate and scale, 5 for colour. The times must be in ascending order.
int Animation_BinarySearch(const float* values, int valuesLength, float target, int step);

struct Animation {
    char* name;
    float duration;
    int timelinesCount;
    Timeline** timelines;
};

// Room for capacity timelines; timelinesCount counts those added.
Animation* Animation_Create(const char* name, int capacity);
void Animation_Dispose(Animation* self);
void Animation_Apply(const Animation* self, Skeleton* skeleton, float lastTime, float time, int loop,
                     EventList* events);
// Blends with the pose already in the skeleton by weight alpha, so the order of calls matters:
// apply the underlying animation first.
void Animation_Mix(const Animation* self, Skeleton* skeleton, float lastTime, float time, int loop,
                   EventList* events, float alpha);

// ---- Skeleton JSON ---------------------------------------------------------------

struct SkeletonJson {
    float scale;
    AttachmentLoader* attachmentLoader;
    char* error;
    // Tells a loader made for this reader from one handed in by the caller, which decides who
    // disposes of it.
    int ownsLoader;
};

SkeletonJson* SkeletonJson_Create(Atlas* atlas);
SkeletonJson* SkeletonJson_CreateWithLoader(AttachmentLoader* loader);
void SkeletonJson_Dispose(SkeletonJson* self);
// Set scale and the loader beforehand, as both are read from self. Attachments in the result may
// point to atlas regions through rendererObject, so the atlas must outlive the data.
SkeletonData* SkeletonJson_ReadSkeletonData(SkeletonJson* self, const char* json);
SkeletonData* SkeletonJson_ReadSkeletonDataFile(SkeletonJson* self, const char* path);
