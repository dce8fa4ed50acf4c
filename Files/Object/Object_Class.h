// The object definition: the template of instances, with its events and the
// lists of its live instances.
#pragma once

#include <cstdint>

#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_EventClass.h"

class IFFReader;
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
    int32_t live;  // nodes whose instance is neither deleted nor deactivated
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

// A handler resolved through the parent chain: the event to run and the object
// that holds it (null / -1 for none), and the same from the object's parent on,
// which the handler reaches when it runs its inherited event.
struct ObjectHandler {
    CEvent* event;
    int32_t owner;
    int32_t inheritedOwner;
    CEvent* inherited;
};
// Resolved handlers of one event type, indexed by sub-number.
struct ObjectHandlerTable {
    int32_t count;
    ObjectHandler* handlers;  // managed block of count entries
};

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

    // Back to the defaults: no name, no events, empty instance lists.
    void Clear();
    // Reads the object record at the container offset `record`. False when the
    // data is damaged (the reader has reported it). from is the offset of the
    // table word that holds `record`.
    bool LoadFromData(const IFFReader& reader, uint64_t record, uint64_t from);
    // Compiles every event (Object_Prepare sets the event globals around it);
    // false on the first failure.
    bool Compile();
    // The object's own event (type, number) with code, or null.
    CEvent* GetEvent(int type, int number) const;
    // The event to run for (type, number) through the parent chain (and, for
    // collisions, the other object's ancestors), or null.
    CEvent* FindEvent(int type, int number);
    // The same, also giving the index of the object that holds the event.
    CEvent* FindEvent(int type, int number, int* owner);
    // Whether the object or an ancestor has the event (type, number) with code.
    bool HasEventInherited(int type, int number) const;
    // Whether the physics shape has the points it needs: a circle takes its
    // radius from the second point, a box or polygon needs three. A shape
    // without them makes no body.
    bool PhysicsShapeUsable() const;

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

    // Handlers resolved through the parents, valid while resolvedGeneration
    // equals ObjectEventGeneration (Object_Dispatch).
    ObjectHandlerTable resolved[OBJECT_EVENT_TYPES];
    uint32_t resolvedGeneration;
    // The parent the inherited handlers were resolved from: a parent set since
    // leaves them unused until the next resolution.
    int32_t resolvedParentIndex;

    // Drops the resolved handlers.
    void FreeResolved();
};

// Takes every node of the instance out of its list and frees it.
void ObjectInstance_LeaveLists(CObjectInstance* instance);

// Object_ResolveHandler in line, for paths that ask it of every instance (most
// often to learn that there is no handler).
inline CEvent* Object_ResolveHandlerInline(CObjectDef* object, int type, int number, int* owner) {
    if (!object || static_cast<unsigned>(type) >= static_cast<unsigned>(OBJECT_EVENT_TYPES)) return nullptr;
    if (object->resolvedGeneration != ObjectEventGeneration) Object_ResolveHandlers(object);
    const ObjectHandlerTable& table = object->resolved[type];
    if (static_cast<unsigned>(number) >= static_cast<unsigned>(table.count)) return nullptr;
    const ObjectHandler& h = table.handlers[number];
    if (owner) *owner = h.owner;
    return h.event;
}
