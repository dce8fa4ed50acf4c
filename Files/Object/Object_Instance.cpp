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

// Nodes are recycled: instances come and go every frame.
InstanceIdHashTable InstanceIdHash(INSTANCE_ID_HASH_BUCKETS, HashNodes::Recycled);
int32_t LastInstanceId = 0;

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
    TakeObjectSettings(this);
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
    TakeObjectSettings(this);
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

void InstanceIdHash_Init() { InstanceIdHash.AllocateBuckets(); }

void InstanceIdHash_Insert(int id, CObjectInstance* instance) { InstanceIdHash.Insert(id, instance); }

bool InstanceIdHash_Remove(int id, int mode) { return InstanceIdHash.RemoveKey(id, mode); }

void InstanceIdHash_Clear(int mode) { InstanceIdHash.Clear(mode); }

CObjectInstance* InstanceIdHash_Next(InstanceIdHashIterator* it) {
    if (!it->table) it->table = &InstanceIdHash;
    InstanceIdNode* node = it->Next();
    return node ? node->value : nullptr;
}

CObjectInstance* Instance_GetById(int id) { return InstanceIdHash.FindValue(id); }

void Instance_FreeAll() {
    // Every instance goes once, whatever list still holds it.
    InstanceIdHash_Clear(INSTANCE_HASH_DELETE);
}
