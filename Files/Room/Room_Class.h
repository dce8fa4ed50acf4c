// Rooms: the room record and the depth-ordered instance lists it owns.
#pragma once

#include <cstdint>

class CObjectInstance;
class CCode;

// An instance entry of a room definition (36 bytes, little-endian, as stored).
struct RoomInstanceEntry {
    int32_t x;
    int32_t y;
    int32_t objectIndex;
    int32_t id;
    int32_t creationCode;  // code-table slot, -1 none
    float xscale;
    float yscale;
    uint32_t colour;  // blend in the low three bytes, alpha in the high byte
    float rotation;   // degrees
};
static_assert(sizeof(RoomInstanceEntry) == 36, "a room instance entry is 36 bytes");

// A run of equal sortDepth in a depth-ordered list: its first and last instance
// (instances of NaN depth may sit between them) and how many it holds.
struct InstanceDepthRun {
    float depth;
    CObjectInstance* first;
    CObjectInstance* last;
    int32_t count;
};

// Threaded through the instances' next and previous links; an instance is in one
// list at most. A room's active list stays in ascending order of sortDepth.
//
// A list filled by InsertByDepth keeps its runs of equal depth in an ascending
// array beside the links, so that an insertion finds its place by a binary
// search over the distinct depths instead of a walk over the instances.
struct InstanceList {
    CObjectInstance* head;
    CObjectInstance* tail;
    int32_t count;
    InstanceDepthRun* runs = nullptr;  // managed block, released when the list empties
    int32_t runCount = 0;
    bool unordered = false;  // Append was used: InsertByDepth walks from the head

    // At the tail, whatever the depth (the deactivated list's order).
    void Append(CObjectInstance* instance);
    // Before the first instance whose sortDepth is above the instance's depth
    // (after every instance of equal depth); sortDepth := depth.
    void InsertByDepth(CObjectInstance* instance);
    void Remove(CObjectInstance* instance);
    // Releases and frees every instance without touching InstanceIdHash.
    void FreeAll();

private:
    int32_t FirstRunAbove(float depth) const;
    void ForgetRuns();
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
    // The instance of a definition entry, with the entry's id (LastInstanceId
    // stays); null for an entry with a negative object index. The id goes to
    // definitionIds.
    CObjectInstance* AddDefinitionEntryInstance(const RoomInstanceEntry& entry, CCode* creationCode);
    // Copies of source's instances with their ids: the active ones joined to
    // their objects and in depth order, the deactivated ones appended, outside
    // the object lists. Every copy goes into InstanceIdHash.
    void CopyInstancesFrom(const CGameRoom* source);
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
    // Ids of the instances made from the definition when this room was built.
    int32_t* definitionIds;  // managed block
    int32_t definitionIdCount;
};
