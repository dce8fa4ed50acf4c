#include "Files/Object/Object_Instance.h"

#include "Files/Code/Code_Compiled.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

InstanceIdHashTable InstanceIdHash = {nullptr, 0};
int32_t LastInstanceId = 0;

void Room_SetLastInstanceId(int32_t id) { LastInstanceId = id; }

// ---------------------------------------------------------------------------
// CObjectInstance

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
      creationSerial(DispatchSerial),
      id(id_),
      object_index(objectIndex),
      object(nullptr),
      physicsObject(nullptr),
      skeleton(nullptr),
      sprite_index(-1),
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
      bbox{0, 0, 0, 0},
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
      objectNodes(nullptr) {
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
    object = nullptr;
    delete variables;
    variables = nullptr;
    if (slots) {
        int32_t count = SlotCount();
        for (int32_t i = 0; i < count; ++i) ScriptValue_Free(&slots[i]);
        MemMgr_Free(slots);
        slots = nullptr;
    }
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
    mask_index = object->maskIndex;
    depth = static_cast<float>(object->depth);
    solid = (object->flags & OBJECT_FLAG_SOLID) ? 1 : 0;
    visible = (object->flags & OBJECT_FLAG_VISIBLE) ? 1 : 0;
    persistent = (object->flags & OBJECT_FLAG_PERSISTENT) ? 1 : 0;
    SetSprite(object->spriteIndex);
    bboxDirty = 1;
}

void CObjectInstance::SetSprite(int spriteIndex) {
    sprite_index = spriteIndex;
    bboxDirty = 1;
}

void CObjectInstance::ChangeObject(int objectIndex) {
    int32_t before = PendingObjectChanges.count;
    PendingObjectChanges.AddUnique(this);
    bool alreadyPending = PendingObjectChanges.count == before;
    if (!alreadyPending) previousObject = object;
    object_index = objectIndex;
    object = Object_GetByIndex(objectIndex);
    if (!object) return;
    mask_index = object->maskIndex;
    depth = static_cast<float>(object->depth);
    solid = (object->flags & OBJECT_FLAG_SOLID) ? 1 : 0;
    visible = (object->flags & OBJECT_FLAG_VISIBLE) ? 1 : 0;
    persistent = (object->flags & OBJECT_FLAG_PERSISTENT) ? 1 : 0;
    SetSprite(object->spriteIndex);
    PendingDepthChanges.AddUnique(this);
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
}

// ---------------------------------------------------------------------------
// InstanceIdHash

namespace {

// Nodes are recycled: instances come and go every frame.
InstanceIdNode* g_freeIdNodes = nullptr;
constexpr int IdNodesPerBlock = 256;

InstanceIdNode* NewIdNode() {
    if (!g_freeIdNodes) {
        auto* block = static_cast<InstanceIdNode*>(MemMgr_AllocRaw(sizeof(InstanceIdNode) * IdNodesPerBlock));
        for (int i = 0; i < IdNodesPerBlock; ++i) {
            block[i].next = g_freeIdNodes;
            g_freeIdNodes = &block[i];
        }
    }
    InstanceIdNode* node = g_freeIdNodes;
    g_freeIdNodes = node->next;
    return node;
}

void ReleaseValue(CObjectInstance* instance, int mode) {
    if (mode == INSTANCE_HASH_DELETE)
        delete instance;
    else if (mode == INSTANCE_HASH_FREE_MANAGED)
        MemMgr_Free(instance);
}

void UnlinkIdNode(InstanceIdBucket& bucket, InstanceIdNode* node, int mode) {
    if (node->previous)
        node->previous->next = node->next;
    else
        bucket.head = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        bucket.tail = node->previous;
    --InstanceIdHash.count;
    CObjectInstance* instance = node->instance;
    node->next = g_freeIdNodes;
    g_freeIdNodes = node;
    ReleaseValue(instance, mode);
}

}  // namespace

void InstanceIdHash_Init() {
    if (!InstanceIdHash.buckets)
        InstanceIdHash.buckets =
            static_cast<InstanceIdBucket*>(MemMgr_Alloc(sizeof(InstanceIdBucket) * INSTANCE_ID_HASH_BUCKETS));
}

void InstanceIdHash_Insert(int id, CObjectInstance* instance) {
    InstanceIdHash_Init();
    InstanceIdBucket& bucket = InstanceIdHash.buckets[id & INSTANCE_ID_HASH_MASK];
    InstanceIdNode* node = NewIdNode();
    node->previous = bucket.tail;
    node->next = nullptr;
    node->id = id;
    node->instance = instance;
    if (bucket.tail)
        bucket.tail->next = node;
    else
        bucket.head = node;
    bucket.tail = node;
    ++InstanceIdHash.count;
}

bool InstanceIdHash_Remove(int id, int mode) {
    if (!InstanceIdHash.buckets) return false;
    InstanceIdBucket& bucket = InstanceIdHash.buckets[id & INSTANCE_ID_HASH_MASK];
    for (InstanceIdNode* node = bucket.head; node; node = node->next) {
        if (node->id == id) {
            UnlinkIdNode(bucket, node, mode);
            return true;
        }
    }
    return false;
}

void InstanceIdHash_Clear(int mode) {
    if (!InstanceIdHash.buckets) return;
    for (int b = INSTANCE_ID_HASH_BUCKETS - 1; b >= 0; --b) {
        InstanceIdBucket& bucket = InstanceIdHash.buckets[b];
        while (bucket.head) UnlinkIdNode(bucket, bucket.head, mode);
    }
}

CObjectInstance* InstanceIdHash_Next(InstanceIdHashIterator* it) {
    if (!it->table) it->table = &InstanceIdHash;
    InstanceIdHashTable* table = it->table;
    if (it->bucket < 0 || !table->buckets) {
        it->bucket = -1;
        it->node = nullptr;
        return nullptr;
    }
    InstanceIdNode* node = it->node ? it->node->next : table->buckets[it->bucket].head;
    while (!node) {
        if (++it->bucket >= INSTANCE_ID_HASH_BUCKETS) {
            it->bucket = -1;
            it->node = nullptr;
            return nullptr;
        }
        node = table->buckets[it->bucket].head;
    }
    it->node = node;
    return node->instance;
}

CObjectInstance* Instance_GetById(int id) {
    if (!InstanceIdHash.buckets) return nullptr;
    for (InstanceIdNode* node = InstanceIdHash.buckets[id & INSTANCE_ID_HASH_MASK].head; node; node = node->next)
        if (node->id == id) return node->instance;
    return nullptr;
}

void Instance_FreeAll() {
    // Every instance goes once, whatever list still holds it.
    InstanceIdHash_Clear(INSTANCE_HASH_DELETE);
}
