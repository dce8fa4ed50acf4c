/*
 * Collects instances with a pending change of object, depth or activation, so that the changes can
 * be applied together later. Add records an instance's index in the instance itself, IndexOf
 * checks that index against the array, and Remove rewrites the indices it shifts.
 */
#include "Files/Function/Function_Instance.h"

#include <cstring>

#include "Files/Object/Object_Instance.h"
#include "Platform/MemoryManager.h"

// Each list has its own slot, so one instance can wait in all three without their positions
// colliding.
InstanceRefList PendingObjectChanges = {nullptr, 0, 0, 1};
InstanceRefList PendingDepthChanges = {nullptr, 0, 0, 2};
InstanceRefList PendingActivations = {nullptr, 0, 0, 3};

void InstanceRefList::Add(CObjectInstance* instance) {
    if (count >= capacity) {
        int32_t grown = capacity > 0 ? capacity * 2 : 32;
        items = static_cast<CObjectInstance**>(MemMgr_Resize(items, sizeof(CObjectInstance*) * grown));
        capacity = grown;
    }
    // Stored before count grows, so it is the index the instance is about to take.
    if (positionSlot > 0) instance->pendingPosition[positionSlot - 1] = count;
    items[count++] = instance;
}

int32_t InstanceRefList::AddUnique(CObjectInstance* instance) {
    int32_t at = IndexOf(instance);
    if (at >= 0) return at;
    Add(instance);
    return count - 1;
}

int32_t InstanceRefList::IndexOf(const CObjectInstance* instance) const {
    if (positionSlot > 0) {
        // The slot is read through the pointer, so null must be turned away first.
        if (!instance) return -1;
        int32_t at = instance->pendingPosition[positionSlot - 1];
        return at >= 0 && at < count && items[at] == instance ? at : -1;
    }
    for (int32_t i = 0; i < count; ++i)
        if (items[i] == instance) return i;
    return -1;
}

void InstanceRefList::Remove(const CObjectInstance* instance) {
    int32_t at = IndexOf(instance);
    if (at < 0) return;
    // With five members and at = 1, three pointers move down; removing the last moves none.
    std::memmove(&items[at], &items[at + 1], sizeof(CObjectInstance*) * static_cast<size_t>(count - at - 1));
    --count;
    // Everything behind the gap moved down one, and IndexOf would miss members whose stored
    // position stayed old.
    if (positionSlot > 0)
        for (int32_t i = at; i < count; ++i) items[i]->pendingPosition[positionSlot - 1] = i;
}

void InstanceRefList::Free() {
    MemMgr_Free(items);
    items = nullptr;
    capacity = 0;
    count = 0;
}

bool PendingActivations_Any(bool deactivated) {
    for (int32_t i = 0; i < PendingActivations.count; ++i)
        if ((PendingActivations.items[i]->deactivated != 0) == deactivated) return true;
    return false;
}
