// with blocks: running a body once for each instance of a target, with that
// instance as self and the instance that started the block as other.
//
// Compiled game code drives a WithIterator through WithIterator_Begin, _Next and
// _End. The interpreter keeps its own record on the value stack but collects the
// instances with the same walk (With_WalkTarget, With_CollectList).
#pragma once

#include <cstdint>

#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"

class CObjectInstance;

constexpr int32_t WITH_TARGET_SELF = -1;
constexpr int32_t WITH_TARGET_OTHER = -2;
constexpr int32_t WITH_TARGET_ALL = -3;
constexpr int32_t WITH_TARGET_NOONE = -4;
constexpr int32_t WITH_TARGET_GLOBAL = -5;
constexpr int32_t WITH_TARGET_SELF_ALIAS = -6;
constexpr int32_t WITH_TARGET_LOCAL = -7;
constexpr int32_t WITH_TARGET_FIRST_INSTANCE = 100000;  // instance ids from here

// The state of one with block of compiled code, kept in the caller's frame.
struct WithIterator {
    CObjectInstance* savedSelf;
    CObjectInstance* savedOther;
    // Entry 0 is null; the others are the instances still to visit, the next one
    // just before cursor. Null when there is nothing to walk.
    CObjectInstance** list;
    CObjectInstance** cursor;
};

// Fills the iterator and sets self and other for the first pass. Returns the
// number of instances (0: skip the body), or -1 for noone, global and local.
int32_t WithIterator_Begin(WithIterator* iterator, CObjectInstance** self, CObjectInstance** other, int32_t target);
// Moves self to the next instance (the last found first); false at the end.
bool WithIterator_Next(WithIterator* iterator, CObjectInstance** self);
// Frees the list and restores self and other. Runs after every Begin.
void WithIterator_End(WithIterator* iterator, CObjectInstance** self, CObjectInstance** other);

inline bool With_IsActive(const CObjectInstance* instance) {
    return instance && !instance->deleted && !instance->deactivated;
}

// Calls visit(instance) for each active instance of an "all", instance-id or
// object-index target, in walking order: the room's list; the instance of the
// id; the object's own list, then the object-change list (and, when asked, the
// activation-change list) filtered by object index. Other targets visit nothing,
// and so does an object index without an object. Duplicates are not removed.
template <typename Visit>
void With_WalkTarget(int32_t target, bool activationChanges, Visit&& visit) {
    if (target == WITH_TARGET_ALL) {
        if (!CurrentRoom) return;
        for (CObjectInstance* instance = CurrentRoom->active.head; instance; instance = instance->next)
            if (With_IsActive(instance)) visit(instance);
        return;
    }
    if (target >= WITH_TARGET_FIRST_INSTANCE) {
        CObjectInstance* instance = Instance_GetById(target);
        if (With_IsActive(instance)) visit(instance);
        return;
    }
    if (target < 0) return;
    CObjectDef* object = Object_GetByIndex(target);
    if (!object) return;
    for (ObjectInstanceNode* node = object->ownInstances.head; node; node = node->next)
        if (With_IsActive(node->instance)) visit(node->instance);
    auto walkPending = [&](const InstanceRefList& pending) {
        for (int32_t i = 0; i < pending.count; ++i) {
            CObjectInstance* instance = pending.items[i];
            if (With_IsActive(instance) && instance->object_index == target) visit(instance);
        }
    };
    walkPending(PendingObjectChanges);
    if (activationChanges) walkPending(PendingActivations);
}

// Collects the instances of target (as With_WalkTarget) and returns their count.
// The last one found goes to *last. With two or more, *list is a managed block of
// count entries: null, then the others in walking order; the caller frees it.
// With fewer, *list is null (and with none, *last too).
int32_t With_CollectList(int32_t target, bool activationChanges, CObjectInstance*** list, CObjectInstance** last);
