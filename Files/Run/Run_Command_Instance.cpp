// Instance commands: creating, copying, destroying and changing instances and
// the queries over the room's and the objects' instance lists.
#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Motion/Motion_CollisionProbe.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

bool LiveActive(const CObjectInstance* instance) { return instance && !instance->deleted && !instance->deactivated; }

void NonFatal(const char* text, int number) { Code_Error_Runtime(Run_MessageWithNumber(text, number), false); }

// The first live, active instance of the target that passes test. -3 walks the
// room, an id looks the instance up, anything else is an object index (so -1
// and -2, which are never objects, find nothing).
template <typename Test>
CObjectInstance* FindTarget(CObjectInstance* caller, int target, bool notMe, Test test) {
    if (target == TARGET_ALL) {
        if (!CurrentRoom) return nullptr;
        for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) {
            if ((notMe && i == caller) || !LiveActive(i)) continue;
            if (test(i)) return i;
        }
        return nullptr;
    }
    if (target >= TARGET_FIRST_INSTANCE) {
        if (notMe && caller && caller->id == target) return nullptr;
        CObjectInstance* i = Instance_GetById(target);
        return LiveActive(i) && test(i) ? i : nullptr;
    }
    CObjectDef* object = target >= 0 ? Object_GetByIndex(target) : nullptr;
    if (!object || object->familyInstances.live == 0) return nullptr;
    for (ObjectInstanceNode* n = object->familyInstances.head; n; n = n->next) {
        CObjectInstance* i = n->instance;
        if ((notMe && i == caller) || !LiveActive(i)) continue;
        if (test(i)) return i;
    }
    return nullptr;
}

// Calls visit for every live, active instance of -3 (the room) or of an object;
// ids and other negatives visit nothing.
template <typename Visit>
void ForEachOfRoomOrObject(int target, Visit visit) {
    if (target == TARGET_ALL) {
        if (!CurrentRoom) return;
        for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
            if (LiveActive(i) && !visit(i)) return;
        return;
    }
    if (target < 0 || target >= TARGET_FIRST_INSTANCE) return;
    CObjectDef* object = Object_GetByIndex(target);
    // No live instance in the list: the walk would visit none.
    if (!object || object->familyInstances.live == 0) return;
    for (ObjectInstanceNode* n = object->familyInstances.head; n; n = n->next)
        if (LiveActive(n->instance) && !visit(n->instance)) return;
}

// Best by squared distance: nearest starts at 1e8 (nothing 10000 pixels or
// further is ever found), furthest at -1; ties keep the earlier instance.
CObjectInstance* Extreme(float x, float y, int target, bool nearest) {
    const bool room = target == TARGET_ALL;
    float best = nearest ? 1e8f : -1.0f;
    CObjectInstance* answer = nullptr;
    ForEachOfRoomOrObject(target, [&](CObjectInstance* i) {
        double dx = static_cast<double>(x) - i->x, dy = static_cast<double>(y) - i->y;
        double d = dx * dx + dy * dy;
        if (!room) d = static_cast<float>(d);
        if (nearest ? d < best : d > best) {
            best = static_cast<float>(d);
            answer = i;
        }
        return true;
    });
    return answer;
}

void DestroyNow(CObjectInstance* instance) {
    instance->destroyDone = 1;
    Event_Perform(instance, instance, ev_destroy, 0);
    instance->deleted = 1;
}

}  // namespace

const char* Run_MessageWithNumber(const char* text, int number) {
    static char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s%d", text ? text : "", number);
    return buffer;
}

CObjectInstance* Run_InstanceCreate(int object, float x, float y) {
    if (!Object_Exists(object)) {
        NonFatal("Creating instance for non-existing object: ", object);
        return nullptr;
    }
    if (!CurrentRoom) return nullptr;
    CObjectInstance* instance = CurrentRoom->AddInstance(x, y, object);
    Event_Perform(instance, instance, ev_create, 0);
    instance->created = 1;
    return instance;
}

void Run_InstanceDestroy(CObjectInstance* instance) {
    if (!instance || instance->destroyDone) return;
    DestroyNow(instance);
}

void Run_InstanceChange(CObjectInstance* instance, int object, bool performEvents) {
    if (!Object_Exists(object)) {
        NonFatal("Asking to change into non-existing object: ", object);
        return;
    }
    if (!instance || object == instance->object_index) return;
    if (performEvents && !instance->destroyDone) Event_Perform(instance, instance, ev_destroy, 0);
    instance->ChangeObject(object);
    if (performEvents) Event_Perform(instance, instance, ev_create, 0);
}

void Run_InstanceSetSprite(CObjectInstance* instance, int sprite) {
    if (!Sprite_Exists(sprite)) {
        NonFatal("Setting instance to non-existing sprite: ", sprite);
        return;
    }
    if (instance) instance->SetSprite(sprite);
}

CObjectInstance* Run_InstanceCopy(CObjectInstance* instance, bool performCreate) {
    if (!instance || !CurrentRoom) return nullptr;
    CObjectInstance* copy = CurrentRoom->AddInstance(instance->x, instance->y, instance->object_index);
    int id = copy->id;
    copy->CopyFrom(instance, true);
    copy->id = id;
    // The copy went in at its object's depth and then took the caller's: the
    // room's list is put back in order after the stage.
    PendingDepthChanges.AddUnique(copy);
    if (performCreate) {
        Event_Perform(copy, copy, ev_create, 0);
        copy->created = 1;
    }
    return copy;
}

int Run_InstanceNumber(int target) {
    if (target >= TARGET_FIRST_INSTANCE) return LiveActive(Instance_GetById(target)) ? 1 : 0;
    if (target == TARGET_ALL) {
        int count = 0;
        ForEachOfRoomOrObject(target, [&](CObjectInstance*) {
            ++count;
            return true;
        });
        return count;
    }
    CObjectDef* object = target >= 0 ? Object_GetByIndex(target) : nullptr;
    if (!object) return 0;
    // The family list keeps its live count.
    int count = object->familyInstances.live;
    // Instances changed into the object during this stage are not in its list yet.
    for (int32_t k = 0; k < PendingObjectChanges.count; ++k) {
        CObjectInstance* i = PendingObjectChanges.items[k];
        if (LiveActive(i) && i->object_index == target) ++count;
    }
    return count;
}

CObjectInstance* Run_InstancePosition(float x, float y, int target) {
    return FindTarget(nullptr, target, false, [&](CObjectInstance* i) { return i->CollisionPoint(x, y, true); });
}

CObjectInstance* Run_InstanceNearest(float x, float y, int target) { return Extreme(x, y, target, true); }

CObjectInstance* Run_InstanceFurthest(float x, float y, int target) { return Extreme(x, y, target, false); }

CObjectInstance* Run_InstanceFind(int target, int n) {
    if (n < 0) return nullptr;
    if (target >= TARGET_FIRST_INSTANCE) {
        CObjectInstance* i = Instance_GetById(target);
        return n == 0 && LiveActive(i) ? i : nullptr;
    }
    CObjectInstance* answer = nullptr;
    int k = 0;
    ForEachOfRoomOrObject(target, [&](CObjectInstance* i) {
        if (k++ < n) return true;
        answer = i;
        return false;
    });
    return answer;
}

CObjectInstance* Run_InstancePlace(CObjectInstance* instance, float x, float y, int target) {
    if (!instance) return nullptr;
    const float oldX = instance->x, oldY = instance->y;
    instance->SetPosition(x, y);
    CollisionProbe probe(instance);
    CObjectInstance* found = FindTarget(instance, target, false, [&](CObjectInstance* i) { return probe.Meets(i); });
    instance->SetPosition(oldX, oldY);
    return found;
}

bool Run_PlaceMeeting(CObjectInstance* instance, int target, float x, float y) {
    return Run_InstancePlace(instance, x, y, target) != nullptr;
}

CObjectInstance* Run_CollisionPoint(CObjectInstance* instance, float x, float y, int target, bool precise,
                                    bool notMe) {
    return FindTarget(instance, target, notMe, [&](CObjectInstance* i) { return i->CollisionPoint(x, y, precise); });
}

CObjectInstance* Run_CollisionRectangle(CObjectInstance* instance, float x1, float y1, float x2, float y2, int target,
                                        bool precise, bool notMe) {
    return FindTarget(instance, target, notMe,
                      [&](CObjectInstance* i) { return i->CollisionRectangle(x1, y1, x2, y2, precise); });
}

CObjectInstance* Run_CollisionEllipse(CObjectInstance* instance, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notMe) {
    return FindTarget(instance, target, notMe,
                      [&](CObjectInstance* i) { return i->CollisionEllipse(x1, y1, x2, y2, precise); });
}

CObjectInstance* Run_CollisionLine(CObjectInstance* instance, float x1, float y1, float x2, float y2, int target,
                                   bool precise, bool notMe) {
    return FindTarget(instance, target, notMe,
                      [&](CObjectInstance* i) { return i->CollisionLine(x1, y1, x2, y2, precise); });
}

bool Run_PositionMeeting(float x, float y, int target) { return Run_InstancePosition(x, y, target) != nullptr; }

// Destroy and Create events run during these walks. They may add instances to
// the room's list but free none (removal waits for the frame), so the walk's
// next link stays valid. Instances made during the walk are not part of it: a
// Destroy event that makes a new instance on the point would otherwise keep
// the walk going for ever.
void Run_PositionDestroy(float x, float y) {
    if (!CurrentRoom) return;
    const uint64_t serial = DispatchSerial++;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i->creationSerial <= serial && LiveActive(i) && !i->destroyDone && i->CollisionPoint(x, y, true))
            DestroyNow(i);
}

void Run_PositionChange(float x, float y, int object, bool performEvents) {
    if (!Object_Exists(object)) {
        NonFatal("Asking to change into non-existing object: ", object);
        return;
    }
    if (!CurrentRoom) return;
    const uint64_t serial = DispatchSerial++;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i->creationSerial <= serial && LiveActive(i) && i->CollisionPoint(x, y, true))
            Run_InstanceChange(i, object, performEvents);
}

int Run_TranslateTarget(CObjectInstance* self, CObjectInstance* other, int target) {
    if (target == TARGET_SELF && self) return self->id;
    if (target == TARGET_OTHER && other) return other->id;
    return target;
}

int Instance_Create(float x, float y, int object) {
    CObjectInstance* instance = Run_InstanceCreate(object, x, y);
    return instance ? instance->id : -1;
}

void Instance_Destroy(CObjectInstance* instance) { Run_InstanceDestroy(instance); }

bool Instance_Exists(CObjectInstance* self, CObjectInstance* other, int target) {
    if (target == TARGET_SELF) return LiveActive(self);
    if (target == TARGET_OTHER) return LiveActive(other);
    if (target == TARGET_ALL) return Run_InstanceFind(TARGET_ALL, 0) != nullptr;
    if (target < 0) return false;
    if (target >= TARGET_FIRST_INSTANCE) return LiveActive(Instance_GetById(target));
    if (!Object_GetByIndex(target)) return false;
    if (Run_InstanceFind(target, 0)) return true;
    // Re-activated during this stage: not back in the object's list yet.
    for (int32_t k = 0; k < PendingActivations.count; ++k) {
        CObjectInstance* i = PendingActivations.items[k];
        if (LiveActive(i) && i->object_index == target) return true;
    }
    return false;
}

int Instance_Number(CObjectInstance* self, CObjectInstance* other, int target) {
    if (target == TARGET_SELF) return LiveActive(self) ? 1 : 0;
    if (target == TARGET_OTHER) return LiveActive(other) ? 1 : 0;
    return Run_InstanceNumber(target);
}
