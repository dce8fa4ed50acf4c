#include "Files/Object/Object_Instance.h"

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <utility>

// Nodes are recycled: instances come and go every frame.
InstanceIdHashTable InstanceIdHash(INSTANCE_ID_HASH_BUCKETS, HashNodes::Recycled);
int32_t LastInstanceId = 0;
int32_t InstancesMarkedDeleted = 0;

void Room_SetLastInstanceId(int32_t id) { LastInstanceId = id; }

// ---------------------------------------------------------------------------
// CObjectInstance

namespace {

// What an instance takes from its (new) object: mask, depth, flags and sprite.
void TakeObjectSettings(CObjectInstance* instance) {
    const CObjectDef* object = instance->object;
    instance->mask_index = object->maskIndex;
    instance->depth = static_cast<float>(object->depth);
    instance->solid = (object->flags & OBJECT_FLAG_SOLID) ? 1 : 0;
    instance->visible = (object->flags & OBJECT_FLAG_VISIBLE) ? 1 : 0;
    instance->persistent = (object->flags & OBJECT_FLAG_PERSISTENT) ? 1 : 0;
    instance->SetSprite(object->spriteIndex);
}

}  // namespace

CObjectInstance::CObjectInstance(float x_, float y_, int id_, int objectIndex, bool joinObjectLists)
    : slots(nullptr),
      bboxDirty(1),
      visible(0),
      solid(0),
      persistent(0),
      deleted(0),
      deactivated(0),
      destroyDone(0),
      carriedOver(0),
      created(0),
      bbox{0, 0, 0, 0},
      sprite_index(-1),
      skeleton(nullptr),
      id(id_),
      object_index(objectIndex),
      creationSerial(DispatchSerial),
      object(nullptr),
      physicsObject(nullptr),
      image_index(0),
      image_speed(1),
      image_xscale(1),
      image_yscale(1),
      image_angle(0),
      image_alpha(1),
      image_blend(0xFFFFFF),
      mask_index(-1),
      bboxPrecise(0),
      x(x_),
      y(y_),
      xstart(x_),
      ystart(y_),
      xprevious(x_),
      yprevious(y_),
      direction(0),
      speed(0),
      friction(0),
      gravity_direction(270),
      gravity(0),
      hspeed(0),
      vspeed(0),
      alarms{},
      variables(nullptr),
      path_index(-1),
      path_position(0),
      path_positionprevious(0),
      path_speed(0),
      path_scale(1),
      path_orientation(0),
      path_endaction(0),
      pathOriginX(0),
      pathOriginY(0),
      timeline_index(-1),
      timelinePrevious(0),
      timeline_position(0),
      timeline_speed(1),
      timeline_running(0),
      timeline_loop(0),
      outsideRoom(0),
      creationCode(nullptr),
      previousObject(nullptr),
      next(nullptr),
      previous(nullptr),
      depth(0),
      sortDepth(0),
      objectNodes(nullptr),
      pendingPosition{-1, -1, -1} {
    for (int32_t& alarm : alarms) alarm = -1;
    const CompiledGameCode* code = Code_CompiledCode();
    int32_t slotCount = code ? code->instanceSlotCount : 0;
    if (slotCount >= 1)
        slots = static_cast<ScriptValue*>(MemMgr_Alloc(sizeof(ScriptValue) * static_cast<size_t>(slotCount)));
    else
        variables = new CVariableList();

    SetObject(objectIndex, joinObjectLists);

    x = x_;
    y = y_;
    xstart = xprevious = x_;
    ystart = yprevious = y_;
    id = id_;
    SetImageMotionAlarmDefaults();
}

void CObjectInstance::SetImageMotionAlarmDefaults() {
    image_index = 0;
    image_speed = 1;
    image_xscale = 1;
    image_yscale = 1;
    image_angle = 0;
    image_alpha = 1;
    image_blend = 0xFFFFFF;
    direction = 0;
    speed = 0;
    friction = 0;
    gravity_direction = 270;
    gravity = 0;
    hspeed = 0;
    vspeed = 0;
    for (int32_t& alarm : alarms) alarm = -1;
}

CObjectInstance::~CObjectInstance() {
    ObjectInstance_LeaveLists(this);
    if (deleted) --InstancesMarkedDeleted;
    object = nullptr;
    Physics_DestroyInstanceBody(this);
    delete variables;
    variables = nullptr;
    if (slots) {
        int32_t count = SlotCount();
        for (int32_t i = 0; i < count; ++i) ScriptValue_Free(&slots[i]);
        MemMgr_Free(slots);
        slots = nullptr;
    }
    delete skeleton;
    skeleton = nullptr;
}

int32_t CObjectInstance::SlotCount() const {
    return static_cast<int32_t>(MemoryManager::BlockSize(slots) / sizeof(ScriptValue));
}

void CObjectInstance::SetObject(int objectIndex, bool joinObjectLists) {
    if (object) object->RemoveInstance(this);
    object_index = objectIndex == -1 ? 0 : objectIndex;
    object = Object_GetByIndex(objectIndex);
    if (!object) return;
    if (joinObjectLists) object->AddInstance(this);
    TakeObjectSettings(this);
    bboxDirty = 1;
}

void CObjectInstance::SetSprite(int spriteIndex) {
    sprite_index = spriteIndex;
    // The skeleton animation belongs to the old sprite, also when the new
    // index names none (it would otherwise stand in for a sprite it is not).
    delete skeleton;
    skeleton = nullptr;
    GetSkeletonAnimation();
    bboxDirty = 1;
    const CSprite* sprite = Sprite_Get(spriteIndex);
    int32_t frames = sprite ? sprite->frameCount : 0;
    // Compared as reals: the whole part of a huge or NaN index has no int32 form.
    // A NaN index is kept, as it never reads as "not below".
    if (std::trunc(static_cast<double>(image_index)) >= static_cast<double>(frames)) image_index = 0;
}

void CObjectInstance::SetPosition(float newX, float newY) {
    if (x != newX || y != newY) bboxDirty = 1;
    x = newX;
    y = newY;
}

void CObjectInstance::SetImageXScale(float value) {
    if (image_xscale != value) bboxDirty = 1;
    image_xscale = value;
}

void CObjectInstance::SetImageYScale(float value) {
    if (image_yscale != value) bboxDirty = 1;
    image_yscale = value;
}

void CObjectInstance::SetImageAngle(float value) {
    if (image_angle != value) bboxDirty = 1;
    image_angle = value;
}

void CObjectInstance::SetMaskIndex(int value) {
    if (mask_index != value) bboxDirty = 1;
    mask_index = value;
}

int32_t CObjectInstance::GetAlarm(int index) const {
    return index >= 0 && index < INSTANCE_ALARMS ? alarms[index] : -1;
}

void CObjectInstance::SetAlarm(int index, int32_t value) {
    if (index >= 0 && index < INSTANCE_ALARMS) alarms[index] = value;
}

int32_t CObjectInstance::GetImageNumber() const {
    const CSprite* sprite = Sprite_Get(sprite_index);
    if (!sprite) return 0;
    // A skeleton sprite counts the frames of its current animation (none
    // without skeleton data).
    if (sprite->kind == SPRITE_SKELETON) {
        const CSkeletonInstance* animation = GetSkeletonAnimation();
        return animation ? animation->FramesPerCycle() : 0;
    }
    return sprite->frameCount;
}

CSkeletonInstance* CObjectInstance::GetSkeletonAnimation() const {
    if (skeleton) return skeleton;
    const CSprite* sprite = Sprite_Get(sprite_index);
    if (!sprite || sprite->kind != SPRITE_SKELETON || !sprite->skeleton || !sprite->skeleton->data) return nullptr;
    auto* made = new CSkeletonInstance(sprite->skeleton);
    if (!made->skeleton || !made->state || !made->bounds) {
        delete made;
        return nullptr;
    }
    // Made on first use, so asking is not a change of the instance.
    const_cast<CObjectInstance*>(this)->skeleton = made;
    return made;
}

namespace {


}  // namespace

void CObjectInstance::Compute_BoundingBox() {
    ProfileScope section(PROFILE_COMPUTE_BOUNDING_BOX);
    const CSprite* sprite = Sprite_Get(mask_index >= 0 ? mask_index : sprite_index);
    if (!sprite) {
        bbox.left = bbox.right = Convert_TruncToInt32(x);
        bbox.top = bbox.bottom = Convert_TruncToInt32(y);
        bboxPrecise = 0;
        bboxDirty = 0;
        return;
    }
    const int32_t L = sprite->bboxLeft, T = sprite->bboxTop, R = sprite->bboxRight, B = sprite->bboxBottom;
    const int32_t ox = sprite->xOrigin, oy = sprite->yOrigin;
    const double sx = image_xscale, sy = image_yscale;
    if (image_angle == 0) {
        int32_t left = Convert_RoundToInt32(static_cast<double>(L - ox) * sx + x);
        int32_t right = Convert_RoundToInt32(static_cast<double>(R - L + 1) * sx + left);
        if (left > right) std::swap(left, right);
        int32_t top = Convert_RoundToInt32(static_cast<double>(T - oy) * sy + y);
        int32_t bottom = Convert_RoundToInt32(static_cast<double>(B - T + 1) * sy + top);
        if (top > bottom) std::swap(top, bottom);
        bbox.left = left;
        bbox.top = top;
        // Wraps like the processor's add when a box already sits at INT32_MIN.
        bbox.right = static_cast<int32_t>(static_cast<uint32_t>(right) - 1u);
        bbox.bottom = static_cast<int32_t>(static_cast<uint32_t>(bottom) - 1u);
    } else {
        // The corners of the unrotated box relative to the origin, in single precision.
        const float x0 = static_cast<float>(std::min(L, R) - ox) * image_xscale;
        const float x1 = static_cast<float>(std::max(L, R) - ox + 1) * image_xscale;
        const float y0 = static_cast<float>(std::min(T, B) - oy) * image_yscale;
        const float y1 = static_cast<float>(std::max(T, B) - oy + 1) * image_yscale;
        const float a = static_cast<float>(static_cast<double>(image_angle) * 3.1415927410125732 / 180.0);
        const double c = static_cast<float>(std::cos(static_cast<double>(a)));
        const double s = static_cast<float>(std::sin(static_cast<double>(a)));
        const double cx0 = c * x0, cx1 = c * x1, cy0 = c * y0, cy1 = c * y1;
        const double sx0 = s * x0, sx1 = s * x1, sy0 = s * y0, sy1 = s * y1;
        bbox.left = Convert_RoundToInt32(x + std::min(cx0, cx1) + std::min(sy0, sy1));
        bbox.right = static_cast<int32_t>(
            static_cast<uint32_t>(Convert_RoundToInt32(x + std::max(cx0, cx1) + std::max(sy0, sy1))) - 1u);
        bbox.top = Convert_RoundToInt32(y + std::min(cy0, cy1) - std::max(sx0, sx1));
        bbox.bottom = static_cast<int32_t>(
            static_cast<uint32_t>(Convert_RoundToInt32(y + std::max(cy0, cy1) - std::min(sx0, sx1))) - 1u);
    }
    bboxPrecise = sprite->precise ? 1 : 0;
    bboxDirty = 0;
}

void CObjectInstance::ChangeObject(int objectIndex) {
    int32_t before = PendingObjectChanges.count;
    PendingObjectChanges.AddUnique(this);
    bool alreadyPending = PendingObjectChanges.count == before;
    if (!alreadyPending) previousObject = object;
    object_index = objectIndex;
    object = Object_GetByIndex(objectIndex);
    if (!object) return;
    TakeObjectSettings(this);
    PendingDepthChanges.AddUnique(this);
    Physics_RecreateInstanceBody(this, CurrentRoom);
    bboxDirty = 1;
}

void CObjectInstance::RelinkObject() {
    if (previousObject) {
        previousObject->RemoveInstance(this);
        previousObject = nullptr;
    }
    if (object) object->AddInstance(this);
    if (!deactivated && CurrentRoom) {
        CurrentRoom->active.Remove(this);
        CurrentRoom->active.InsertByDepth(this);
    }
}

void CObjectInstance::CopyFrom(const CObjectInstance* source, bool joinObjectLists) {
    ObjectInstance_LeaveLists(this);

    id = source->id;
    sprite_index = source->sprite_index;
    image_index = source->image_index;
    image_speed = source->image_speed;
    image_xscale = source->image_xscale;
    image_yscale = source->image_yscale;
    image_angle = source->image_angle;
    image_alpha = source->image_alpha;
    image_blend = source->image_blend;
    mask_index = source->mask_index;
    depth = source->depth;
    bboxPrecise = source->bboxPrecise;
    x = source->x;
    y = source->y;
    xstart = source->xstart;
    ystart = source->ystart;
    xprevious = source->xprevious;
    yprevious = source->yprevious;
    direction = source->direction;
    speed = source->speed;
    friction = source->friction;
    gravity_direction = source->gravity_direction;
    gravity = source->gravity;
    hspeed = source->hspeed;
    vspeed = source->vspeed;
    bboxDirty = source->bboxDirty;
    bbox = source->bbox;
    visible = source->visible;
    solid = source->solid;
    persistent = source->persistent;
    object_index = source->object_index;
    object = source->object;
    if (joinObjectLists && object) object->AddInstance(this);
    for (int i = 0; i < INSTANCE_ALARMS; ++i) alarms[i] = source->alarms[i];

    if (variables && source->variables) variables->CopyFrom(source->variables);
    if (source->slots && slots) {
        int32_t count = SlotCount();
        int32_t sourceCount = source->SlotCount();
        if (sourceCount < count) count = sourceCount;
        for (int32_t i = 0; i < count; ++i) ScriptValue_DeepCopy(&slots[i], &source->slots[i]);
    }

    deleted = source->deleted;
    deactivated = source->deactivated;
    path_index = source->path_index;
    path_position = source->path_position;
    path_positionprevious = source->path_positionprevious;
    path_speed = source->path_speed;
    path_scale = source->path_scale;
    path_orientation = source->path_orientation;
    path_endaction = source->path_endaction;
    pathOriginX = source->pathOriginX;
    pathOriginY = source->pathOriginY;
    timeline_index = source->timeline_index;
    timelinePrevious = source->timelinePrevious;
    timeline_position = source->timeline_position;
    timeline_speed = source->timeline_speed;
    timeline_running = source->timeline_running;
    timeline_loop = source->timeline_loop;
    creationCode = source->creationCode;
    outsideRoom = source->outsideRoom;
    carriedOver = 0;

    // Never the source's skeleton itself: each instance poses its own.
    delete skeleton;
    skeleton = nullptr;
    if (source->skeleton) {
        skeleton = new CSkeletonInstance(nullptr);
        skeleton->Duplicate(source->skeleton);
        if (!skeleton->skeleton) {
            delete skeleton;
            skeleton = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// InstanceIdHash

namespace {

// Instance_GetById's own table: for every id, the instance the hash finds
// first, in one flat array with linear probing. A lookup reads one slot where
// the hash reads a bucket and then a node elsewhere in memory, and game code
// looks instances up by id many times a step. Kept by the functions below;
// when the hash holds a different number of nodes than they put there (it was
// changed some other way) or while it is being emptied, lookups go to the hash.
struct IdSlot {
    CObjectInstance* instance;
    InstanceIdNode* node;  // the hash's node of the instance, which a removal unlinks
    int32_t id;
    int32_t used;
};
IdSlot* g_idSlots = nullptr;
uint32_t g_idMask = 0;        // slot count - 1
uint32_t g_idShift = 32;      // 32 - log2(slot count)
int32_t g_idUsed = 0;         // slots in use
int32_t g_idMirrored = 0;     // hash nodes inserted less removed through these functions
int32_t g_idRepeated = 0;     // inserts of an id the table held already, since it was last empty
bool g_idClearing = false;

// Ids are handed out one after another, so their low bits would lay them in
// one unbroken run of slots: every miss inside the run and every erase (which
// walks to the run's end) would cost the whole run. The golden-ratio product
// scatters a sequence over the table instead.
uint32_t HomeSlot(int32_t id) { return (static_cast<uint32_t>(id) * 0x9E3779B9u) >> g_idShift; }

IdSlot* FindSlot(int32_t id) {
    if (!g_idSlots) return nullptr;
    for (uint32_t i = HomeSlot(id);; i = (i + 1) & g_idMask) {
        IdSlot& slot = g_idSlots[i];
        if (!slot.used) return nullptr;
        if (slot.id == id) return &slot;
    }
}

void PutSlot(int32_t id, InstanceIdNode* node);

// At most half full: probes stay short.
void GrowSlots() {
    IdSlot* old = g_idSlots;
    const uint32_t oldCount = old ? g_idMask + 1 : 0;
    const uint32_t count = oldCount ? oldCount * 2 : 1024;
    g_idSlots = static_cast<IdSlot*>(MemMgr_AllocRaw(sizeof(IdSlot) * count));
    for (uint32_t i = 0; i < count; ++i) g_idSlots[i] = IdSlot{nullptr, nullptr, 0, 0};
    g_idMask = count - 1;
    g_idShift = 32 - static_cast<uint32_t>(__builtin_ctz(count));
    g_idUsed = 0;
    for (uint32_t i = 0; i < oldCount; ++i)
        if (old[i].used) PutSlot(old[i].id, old[i].node);
    MemMgr_Free(old);
}

void PutSlot(int32_t id, InstanceIdNode* node) {
    if (IdSlot* slot = FindSlot(id)) {
        slot->instance = node->value;
        slot->node = node;
        return;
    }
    if (!g_idSlots || static_cast<uint32_t>(g_idUsed + 1) * 2 > g_idMask + 1) GrowSlots();
    uint32_t i = HomeSlot(id);
    while (g_idSlots[i].used) i = (i + 1) & g_idMask;
    g_idSlots[i] = IdSlot{node->value, node, id, 1};
    ++g_idUsed;
}

// Takes the slot out and moves later slots of its run back, so that no probe
// stops short of a slot it should reach.
void EraseSlot(int32_t id) {
    IdSlot* found = FindSlot(id);
    if (!found) return;
    uint32_t hole = static_cast<uint32_t>(found - g_idSlots);
    for (uint32_t j = (hole + 1) & g_idMask; g_idSlots[j].used; j = (j + 1) & g_idMask) {
        const uint32_t home = HomeSlot(g_idSlots[j].id);
        // The slot may fill the hole when its home does not lie after the hole up to it.
        const bool homeBetween = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (homeBetween) continue;
        g_idSlots[hole] = g_idSlots[j];
        hole = j;
    }
    g_idSlots[hole] = IdSlot{nullptr, nullptr, 0, 0};
    --g_idUsed;
}

}  // namespace

void InstanceIdHash_Init() { InstanceIdHash.AllocateBuckets(); }

void InstanceIdHash_Insert(int id, CObjectInstance* instance) {
    InstanceIdNode* node = InstanceIdHash.Insert(id, instance);
    ++g_idMirrored;
    // Of equal ids the hash finds the first inserted.
    if (!FindSlot(id))
        PutSlot(id, node);
    else
        ++g_idRepeated;
}

bool InstanceIdHash_Remove(int id, int mode) {
    // A bucket's chain holds one node in 512 of the room's instances: the
    // table's own slot finds the node without walking it, and the rest of the
    // chain needs a look only when some id was entered twice.
    const bool mirrored = g_idMirrored == InstanceIdHash.count && !g_idClearing && g_idSlots;
    InstanceIdNode* node = nullptr;
    if (mirrored) {
        if (IdSlot* slot = FindSlot(id)) node = slot->node;
    } else {
        node = InstanceIdHash.Find(id);
    }
    if (!node) return false;
    // The table follows before the instance may go: its destructor finds what remains.
    InstanceIdNode* next = nullptr;
    if (!mirrored || g_idRepeated > 0)
        for (next = node->next; next && next->key != id;) next = next->next;
    if (next)
        PutSlot(id, next);
    else
        EraseSlot(id);
    --g_idMirrored;
    InstanceIdHash.Remove(node, mode);
    return true;
}

void InstanceIdHash_Clear(int mode) {
    g_idClearing = true;
    InstanceIdHash.Clear(mode);
    if (g_idSlots)
        for (uint32_t i = 0; i <= g_idMask; ++i) g_idSlots[i] = IdSlot{nullptr, nullptr, 0, 0};
    g_idUsed = 0;
    g_idMirrored = 0;
    g_idRepeated = 0;
    g_idClearing = false;
}

CObjectInstance* InstanceIdHash_Next(InstanceIdHashIterator* it) {
    if (!it->table) it->table = &InstanceIdHash;
    InstanceIdNode* node = it->Next();
    return node ? node->value : nullptr;
}

CObjectInstance* Instance_GetById(int id) {
    if (g_idMirrored != InstanceIdHash.count || g_idClearing || !g_idSlots) return InstanceIdHash.FindValue(id);
    for (uint32_t i = HomeSlot(id);; i = (i + 1) & g_idMask) {
        const IdSlot& slot = g_idSlots[i];
        if (!slot.used) return nullptr;
        if (slot.id == id) return slot.instance;
    }
}

void Instance_FreeAll() {
    // Every instance goes once, whatever list still holds it.
    InstanceIdHash_Clear(INSTANCE_HASH_DELETE);
}
