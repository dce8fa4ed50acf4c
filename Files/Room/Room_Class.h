// Rooms: the room record and the depth-ordered instance lists it owns.
#pragma once

#include <cstdint>

class CObjectInstance;

// Threaded through the instances' next and previous links; an instance is in one
// list at most. A room's active list stays in ascending order of sortDepth.
struct InstanceList {
    CObjectInstance* head;
    CObjectInstance* tail;
    int32_t count;

    void Append(CObjectInstance* instance);
    // Before the first instance whose sortDepth is above the instance's depth
    // (after every instance of equal depth); sortDepth := depth.
    void InsertByDepth(CObjectInstance* instance);
    void Remove(CObjectInstance* instance);
    // Releases and frees every instance without touching InstanceIdHash.
    void FreeAll();
};

class CGameRoom {
public:
    CGameRoom();
    // Deletes every instance of both lists (taking them out of InstanceIdHash).
    ~CGameRoom();
    CGameRoom(const CGameRoom&) = delete;
    CGameRoom& operator=(const CGameRoom&) = delete;

    // A new instance with id LastInstanceId + 1, joined to its object's lists,
    // in the active list by depth and in InstanceIdHash.
    CObjectInstance* AddInstance(float x, float y, int objectIndex);
    // Out of InstanceIdHash and its list; released and freed.
    void DeleteInstance(CObjectInstance* instance);
    // Deletes the active instances marked deleted (and drops them from the
    // pending depth changes); deleted instances in the deactivated list stay.
    void RemoveDeletedInstances();
    // Moves instances whose deactivated flag changed between the two lists.
    void UpdateActivation();
    void FreeActiveInstances();
    void FreeDeactivatedInstances();

    InstanceList active;       // live instances in depth order
    InstanceList deactivated;  // in the order they were deactivated
};
