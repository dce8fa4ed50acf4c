// The object definition: the template of instances, with its events and the
// lists of its live instances.
#pragma once

#include <cstdint>

class CEvent;
class CObjectInstance;
struct ObjectInstanceList;

// One instance's entry in one object's instance list. Every node of an instance
// is also chained through instanceNext (own list first, then the family lists up
// the parent chain), so leaving the lists costs one step per node.
struct ObjectInstanceNode {
    ObjectInstanceNode* next;
    ObjectInstanceNode* previous;
    CObjectInstance* instance;
    ObjectInstanceList* list;          // the list the node is in
    ObjectInstanceNode* instanceNext;  // the instance's next node
};

struct ObjectInstanceList {
    ObjectInstanceNode* head;
    ObjectInstanceNode* tail;
    int32_t count;
};

struct ObjectPhysicsPoint {
    float x;
    float y;
};

// An event type's events indexed by sub-number; empty slots are null.
struct ObjectEventList {
    int32_t count;
    CEvent** events;  // managed block of count entries
};

constexpr int OBJECT_EVENT_TYPES = 12;

constexpr uint32_t OBJECT_FLAG_SOLID = 0x1;
constexpr uint32_t OBJECT_FLAG_VISIBLE = 0x2;
constexpr uint32_t OBJECT_FLAG_PERSISTENT = 0x4;

class CObjectDef {
public:
    explicit CObjectDef(int index);
    // Leaves every instance out of this object's lists; frees name, points and
    // event arrays.
    ~CObjectDef();
    CObjectDef(const CObjectDef&) = delete;
    CObjectDef& operator=(const CObjectDef&) = delete;

    // Keeps its own copy (null clears the name).
    void SetName(const char* text);
    // Whether index is on the parent chain (the object itself does not count).
    // The chain follows parent indices through the object table, so a parent that
    // does not exist ends it.
    bool IsAncestor(int index) const;
    // Appends the instance to the own list and to the family lists of this object
    // and of each ancestor. An instance is in one object's lists at most: one that
    // is already in some is taken out first.
    void AddInstance(CObjectInstance* instance);
    // Takes the instance out of every list it joined through AddInstance.
    void RemoveInstance(CObjectInstance* instance);
    // Empties both lists of this object, freeing their nodes.
    void ClearInstanceLists();

    uint32_t flags;  // OBJECT_FLAG_*
    int32_t spriteIndex;
    int32_t depth;
    int32_t parentIndex;
    int32_t maskIndex;
    char* name;  // managed block, owned
    int32_t index;

    uint8_t usesPhysics;
    uint8_t physicsSensor;
    int32_t physicsShape;  // 0 circle, 1 box, 2 polygon
    int32_t physicsGroup;
    float physicsDensity;
    float physicsRestitution;
    float physicsLinearDamping;
    float physicsAngularDamping;
    float physicsFriction;
    uint8_t physicsAwake;
    uint8_t physicsKinematic;
    int32_t physicsPointCount;
    ObjectPhysicsPoint* physicsPoints;  // malloc'd

    CObjectDef* parent;  // set by Object_LinkParents

    ObjectEventList events[OBJECT_EVENT_TYPES];

    ObjectInstanceList ownInstances;     // instances of this object
    ObjectInstanceList familyInstances;  // instances of this object and of its descendants
};

// Takes every node of the instance out of its list and frees it.
void ObjectInstance_LeaveLists(CObjectInstance* instance);
