// The instance record, the id table of the current room's instances and the
// instance id counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Platform/Hash.h"

class CObjectDef;
class CVariableList;
class CCode;
class CPhysicsObject;
class CSkeletonInstance;
struct ScriptValue;
struct ObjectInstanceNode;
class IBuffer;
class SaveReader;

constexpr int INSTANCE_ALARMS = 12;

// Room pixels; right and bottom inclusive.
struct BoundingBox {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Which of the two flags that decide whether an instance is live.
enum class LiveFlag { Deleted, Deactivated };

// deleted and deactivated. The object lists count their live instances and
// the instances marked deleted are counted, so that instance_number and the
// end-of-frame sweep need not walk; every write of a flag goes through here
// to keep those counts right. Reads give the byte as stored.
template <LiveFlag Which>
class InstanceLiveFlag {
public:
    explicit InstanceLiveFlag(uint8_t value) : value_(value) {}
    InstanceLiveFlag(const InstanceLiveFlag&) = delete;
    InstanceLiveFlag& operator=(const InstanceLiveFlag& from) { return *this = from.value_; }
    inline InstanceLiveFlag& operator=(uint8_t value);
    operator uint8_t() const { return value_; }

private:
    uint8_t value_;
};

// On a line of its own: see the first fields.
class alignas(64) CObjectInstance {
public:
    // Does not put the instance in a room list or in InstanceIdHash.
    CObjectInstance(float x, float y, int id, int objectIndex, bool joinObjectLists);
    ~CObjectInstance();
    CObjectInstance(const CObjectInstance&) = delete;
    CObjectInstance& operator=(const CObjectInstance&) = delete;

    // Binds the instance to an object: its mask, depth, flags and sprite. -1 is
    // stored as object index 0; an index with no object leaves object null and
    // changes nothing else.
    void SetObject(int objectIndex, bool joinObjectLists);
    // image_index goes back to 0 when its whole part is not below the new
    // sprite's frame count (0 for no sprite).
    void SetSprite(int spriteIndex);
    // Queues the change; the instance keeps its old object's lists until RelinkObject.
    void ChangeObject(int objectIndex);
    void RelinkObject();
    // Everything but the creation serial, destroyDone, created, previousObject,
    // the list links and sortDepth; carriedOver is cleared.
    void CopyFrom(const CObjectInstance* source, bool joinObjectLists);
    // The saved-game record (the box brought up to date first).
    void Save(IBuffer* buffer);
    // Reads a saved record into this new instance, joining no list; false with
    // the fault in the reader.
    bool Load(SaveReader& in);

    // Number of slots (0 when the instance keeps a variable list).
    int32_t SlotCount() const;

    // Setters that mark the box dirty only when the value really changes.
    void SetPosition(float newX, float newY);
    void SetImageXScale(float value);
    void SetImageYScale(float value);
    void SetImageAngle(float value);
    void SetMaskIndex(int value);
    // Alarms 0..11; other indices read -1 and ignore writes.
    int32_t GetAlarm(int index) const;
    void SetAlarm(int index, int32_t value);

    // Frames of the current sprite: 0 without a sprite.
    int32_t GetImageNumber() const;

    // Recomputes bbox from the collision sprite (mask_index, else sprite_index),
    // the scales, the angle and the position; clears bboxDirty.
    void Compute_BoundingBox();

    // Motion (Files/Motion/Motion_Instance.cpp). Direction and speed and the
    // two components are kept in step; every setter marks the box dirty.
    void ComputeDirectionSpeed();
    void ComputeHVSpeed();
    void SetDirection(float d);
    void SetSpeed(float v);
    void SetHSpeed(float v);
    void SetVSpeed(float v);
    // Adds the vector (d degrees, length v) to the motion.
    void AddMotion(float d, float v);
    // Friction, then gravity: once per step.
    void ApplyFrictionGravity();
    // A negative index ends the current path.
    void StartPath(int path, float speed, float scale, float orientation, bool relative, int endAction);
    // One step along the path; true when the path reached an end this step while
    // path_speed was not 0.
    bool PathStep();
    void SetPathPosition(float v);
    void SetPathPositionPrevious(float v);
    void SetPathSpeed(float v);

    // Collision tests (Files/Motion/Motion_Collision.cpp): the box first, the
    // masks only when precise is asked and the image has them.
    bool CollisionPoint(float px, float py, bool precise);
    bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
    static bool CollisionSkeleton(CObjectInstance* a, CObjectInstance* b, bool precise);
    // The skeleton animation, made on first use while the sprite is a skeleton
    // sprite with skeleton data; null otherwise.
    CSkeletonInstance* GetSkeletonAnimation() const;

    // The first cache line holds what a search over a list reads of every
    // instance it passes (place_meeting, instance_place and the collision
    // stage): whether it is live, its box, and what says whether the box alone
    // decides. Spread over three lines, a search of a hundred instances took
    // three hundred lines in, and a frame that starts after a wait (for the
    // display, or the frame's sleep) finds few of them still close by.
    ScriptValue* slots;  // managed block, or null when variables is used
    uint8_t bboxDirty;
    uint8_t visible;
    uint8_t solid;
    uint8_t persistent;
    InstanceLiveFlag<LiveFlag::Deleted> deleted;
    InstanceLiveFlag<LiveFlag::Deactivated> deactivated;
    uint8_t destroyDone;
    uint8_t carriedOver;
    uint8_t created;
    BoundingBox bbox;
    int32_t sprite_index;
    CSkeletonInstance* skeleton;
    int32_t id;
    int32_t object_index;
    uint64_t creationSerial;
    CObjectDef* object;
    CPhysicsObject* physicsObject;
    float image_index;
    float image_speed;
    float image_xscale;
    float image_yscale;
    float image_angle;
    float image_alpha;
    uint32_t image_blend;
    int32_t mask_index;
    uint8_t bboxPrecise;
    float x;
    float y;
    float xstart;
    float ystart;
    float xprevious;
    float yprevious;
    float direction;
    float speed;
    float friction;
    float gravity_direction;
    float gravity;
    float hspeed;
    float vspeed;
    // The cosine and sine of the direction (as its bits) the components were
    // last worked from: a speed set under an unchanged direction, or the same
    // direction set again, takes them as they are instead of working them out
    // anew.
    uint32_t trigDirectionBits = 0;  // 0.0f
    double trigCos = 1.0;
    double trigSin = 0.0;
    int32_t alarms[INSTANCE_ALARMS];
    CVariableList* variables;
    int32_t path_index;
    float path_position;
    float path_positionprevious;
    float path_speed;
    float path_scale;
    float path_orientation;
    int32_t path_endaction;
    float pathOriginX;
    float pathOriginY;
    int32_t timeline_index;
    float timelinePrevious;
    float timeline_position;
    float timeline_speed;
    uint8_t timeline_running;
    uint8_t timeline_loop;
    uint8_t outsideRoom;
    CCode* creationCode;
    CObjectDef* previousObject;
    CObjectInstance* next;
    CObjectInstance* previous;
    float depth;
    float sortDepth;

    // The instance's nodes in its object's instance lists (Object_Class).
    ObjectInstanceNode* objectNodes;
    // Where the instance sits in each pending list that keeps positions
    // (InstanceRefList); valid only while that list holds it there.
    int32_t pendingPosition[3];

    bool Live() const { return !deleted && !deactivated; }

private:
    void SetImageMotionAlarmDefaults();
};

// The flags find their instance by their place in it.
static_assert(std::is_standard_layout<CObjectInstance>::value, "the live flags find their instance by offset");
static_assert(offsetof(CObjectInstance, deleted) < 64 && offsetof(CObjectInstance, deactivated) < 64 &&
                  offsetof(CObjectInstance, bboxDirty) < 64 &&
                  offsetof(CObjectInstance, bbox) + sizeof(BoundingBox) <= 64 &&
                  offsetof(CObjectInstance, sprite_index) + sizeof(int32_t) <= 64 &&
                  offsetof(CObjectInstance, skeleton) + sizeof(void*) <= 64,
              "what a search reads of each instance it passes shares the instance's first line");

// How many instances (of every room) are marked deleted: none, and the sweep
// at the end of a stage has nothing to take out.
extern int32_t InstancesMarkedDeleted;

// The instance went from live to not live or back: its object lists count it
// again (Object_Class).
void ObjectInstance_LiveChanged(CObjectInstance* instance, bool live);

template <LiveFlag Which>
inline InstanceLiveFlag<Which>& InstanceLiveFlag<Which>::operator=(uint8_t value) {
    if ((value != 0) == (value_ != 0)) {
        value_ = value;
        return *this;
    }
    const size_t offset =
        Which == LiveFlag::Deleted ? offsetof(CObjectInstance, deleted) : offsetof(CObjectInstance, deactivated);
    CObjectInstance* owner = reinterpret_cast<CObjectInstance*>(reinterpret_cast<char*>(this) - offset);
    const bool wasLive = owner->Live();
    value_ = value;
    if (Which == LiveFlag::Deleted) InstancesMarkedDeleted += value != 0 ? 1 : -1;
    if (owner->Live() != wasLive) ObjectInstance_LiveChanged(owner, !wasLive);
    return *this;
}

// ---------------------------------------------------------------------------
// Every instance of the current room, active or deactivated, by id.

constexpr int INSTANCE_ID_HASH_BUCKETS = 512;

using InstanceIdNode = HashNode<CObjectInstance>;
using InstanceIdHashTable = Hash<CObjectInstance>;  // key = instance id
extern InstanceIdHashTable InstanceIdHash;

// What a removal does with the instance of the node.
constexpr int INSTANCE_HASH_KEEP = HASH_KEEP;
constexpr int INSTANCE_HASH_DELETE = HASH_DELETE;              // release and free the instance
constexpr int INSTANCE_HASH_FREE_MANAGED = HASH_FREE_MANAGED;  // free the value as a managed block

// Allocates the bucket array (once; later calls do nothing).
void InstanceIdHash_Init();
// Appends a node at the tail of the id's bucket.
void InstanceIdHash_Insert(int id, CObjectInstance* instance);
// Unlinks the first node of id; false when there is none.
bool InstanceIdHash_Remove(int id, int mode);
// Unlinks every node, last bucket first.
void InstanceIdHash_Clear(int mode);

// Walk in bucket order: start with {0, nullptr}; the bucket becomes -1 at the end.
using InstanceIdHashIterator = HashIterator<CObjectInstance>;
// The next node's instance, or null at the end.
CObjectInstance* InstanceIdHash_Next(InstanceIdHashIterator* it);

// The instance of an id, or null.
CObjectInstance* Instance_GetById(int id);
// Shutdown: deletes every instance of the table and empties it.
void Instance_FreeAll();

// Whether two instances meet; never an instance with itself or a deleted one.
bool Collision_Instance(CObjectInstance* a, CObjectInstance* b, bool precise);
// Whether the point lies in the ellipse inscribed in the rectangle (integer radii).
bool PointInEllipse(const BoundingBox& rect, int px, int py);

// The last instance id handed out; a new instance takes LastInstanceId + 1.
extern int32_t LastInstanceId;
void Room_SetLastInstanceId(int32_t id);
