// Instance built-ins: the lists of instances whose object, depth or activation
// changed during the current event stage.
#pragma once

#include <cstdint>

class CObjectInstance;

// A growable array of instance pointers: room for 32 first, doubling when full.
// Zero-initialised is empty; storage is a managed block kept across Clear.
//
// A list given a position slot (1..InstanceRefSlots) keeps each member's
// position in the instance itself, so membership costs one look instead of a
// walk: a stage that deactivates ten thousand instances must not be quadratic.
// The stored position is trusted only while the list holds the instance there,
// so Clear needs to touch nothing.
constexpr int InstanceRefSlots = 3;
struct InstanceRefList {
    CObjectInstance** items;
    int32_t capacity;
    int32_t count;
    int32_t positionSlot;  // 0: no slot, members are searched

    void Add(CObjectInstance* instance);
    // Appends unless present; returns the instance's position.
    int32_t AddUnique(CObjectInstance* instance);
    int32_t IndexOf(const CObjectInstance* instance) const;
    bool Contains(const CObjectInstance* instance) const { return IndexOf(instance) >= 0; }
    // Drops the instance, keeping the order of the others.
    void Remove(const CObjectInstance* instance);
    void Clear() { count = 0; }
    // Clear and release the storage.
    void Free();
};

// Applied and emptied after every event stage.
extern InstanceRefList PendingObjectChanges;
extern InstanceRefList PendingDepthChanges;
extern InstanceRefList PendingActivations;

// Whether PendingActivations holds an instance whose deactivated flag is now
// set (true) or clear (false).
bool PendingActivations_Any(bool deactivated);
