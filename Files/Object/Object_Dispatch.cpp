/*
 * Finds the code an object runs for an event, searching its own events and then its ancestors',
 * and runs it with g_CurrentEvent describing it. The search is costly, so its results are kept in
 * a table per object and event type, stamped with ObjectEventGeneration so that a stale table can
 * be recognised. The ways of performing an event all end in RunHandler, which saves and restores
 * the event record so that events can nest. Object_Lists_Build derives the object lists and
 * collision pairs from the same definitions and has to run again once events or parents change.
 */
#include "Files/Object/Object_Dispatch.h"

#include <unordered_set>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Platform/MemoryManager.h"

int EventDepth = 0;
uint32_t ObjectEventGeneration = 1;
// The first index is the event type, the second the sub-number. Each list holds object indices in
// ascending order, because FillList scans the objects from 0 upwards.
ObjectList Object_Lists[12][OBJECT_LIST_NUMBERS];
CollisionPairList Object_CollisionPairs = {0, 0, nullptr};

void Object_EventsChanged() {
    // 0 is what a new definition holds: never a current generation.
    if (++ObjectEventGeneration == 0) ObjectEventGeneration = 1;
}

namespace {

// A parent loop must not hang a walk: no chain visits more objects than exist.
int ChainLimit() { return ObjectHash.count + 1; }

// The walk starts at the object itself, so its own event hides an ancestor's. owner is written
// only on a hit; a caller that needs a value after a miss sets it beforehand.
CEvent* WalkOwnChain(const CObjectDef* object, int type, int number, int* owner) {
    int steps = ChainLimit();
    for (const CObjectDef* o = object; o && steps-- > 0;) {
        if (CEvent* event = o->GetEvent(type, number)) {
            if (owner) *owner = o->index;
            return event;
        }
        // A negative parent index ends the chain here. An index that names no object gives null
        // from the lookup and ends the loop instead.
        if (o->parentIndex < 0) break;
        o = Object_GetByIndex(o->parentIndex);
    }
    return nullptr;
}

// Whether any object of the chain has events of the type at all, and the
// longest list among them.
int32_t ChainListCount(const CObjectDef* object, int type) {
    // With 1 entry in the object's own list and 4 in its parent's, the result is 4, so numbers 0
    // to 3 all get a table slot even though most are inherited.
    int32_t count = 0;
    int steps = ChainLimit();
    for (const CObjectDef* o = object; o && steps-- > 0;) {
        if (o->events[type].count > count) count = o->events[type].count;
        if (o->parentIndex < 0) break;
        o = Object_GetByIndex(o->parentIndex);
    }
    return count;
}

// The definition pointer is used only while it agrees with object_index; otherwise the index
// decides. The result may be null, which Run accepts.
CObjectDef* ObjectOf(CObjectInstance* self) {
    CObjectDef* object = self->object;
    if (object && object->index == self->object_index) return object;
    return Object_GetByIndex(self->object_index);
}

// Runs the resolved handler as the running event of owner.
void RunHandler(CEvent* event, int owner, CObjectInstance* self, CObjectInstance* other, int type, int number) {
    // With a limit of 32, the 33rd nested event is refused: the counter reaches 33, the error is
    // raised and the counter goes back to 32 without running anything.
    if (++EventDepth > EVENT_MAX_DEPTH) {
        Code_Error_Raise("%s",
                         "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        --EventDepth;
        return;
    }
    // The handler may perform further events that overwrite the record, so the outer event's
    // values are kept in locals and put back afterwards.
    int savedObject = g_CurrentEvent.index;
    int savedType = g_CurrentEvent.type;
    int savedNumber = g_CurrentEvent.number;
    // This is the object that holds the handler, not self's object. Event_Inherited relies on it
    // to continue upwards from the handler's owner; with self's own index it would find the same
    // handler again.
    g_CurrentEvent.index = owner;
    g_CurrentEvent.type = type;
    g_CurrentEvent.number = number;
    event->Execute(self, other);
    --EventDepth;
    g_CurrentEvent.index = savedObject;
    g_CurrentEvent.type = savedType;
    g_CurrentEvent.number = savedNumber;
}

void Run(CObjectDef* object, CObjectInstance* self, CObjectInstance* other, int type, int number) {
    if (!object) return;
    int owner;
    CEvent* event = Object_ResolveHandler(object, type, number, &owner);
    if (!event) return;
    RunHandler(event, owner, self, other, type, number);
}

bool Suppressed(const CObjectInstance* self, int type) {
    return RoomRequest != ROOM_REQUEST_NONE && !(type == ev_create && self->persistent);
}

// Capacity grows in steps of five: at count 5 and capacity 5 the block is resized to 10 before
// index 5 is written. The block may move, so the returned pointer replaces the old one.
void Append(ObjectList* list, int32_t index) {
    if (list->count == list->capacity) {
        list->capacity += 5;
        list->indices = static_cast<int32_t*>(
            MemMgr_Resize(list->indices, sizeof(int32_t) * static_cast<size_t>(list->capacity)));
    }
    list->indices[list->count++] = index;
}

// The pair must not refer to an entry of the list itself, since the resize can move the block
// before the copy is made.
void AppendPair(const CollisionPair& pair) {
    CollisionPairList& list = Object_CollisionPairs;
    if (list.count == list.capacity) {
        list.capacity += 5;
        list.pairs = static_cast<CollisionPair*>(
            MemMgr_Resize(list.pairs, sizeof(CollisionPair) * static_cast<size_t>(list.capacity)));
    }
    list.pairs[list.count++] = pair;
}

// Only the counts are reset. The blocks and their capacities stay, so a rebuild reuses the memory.
void EmptyType(int type) {
    for (ObjectList& list : Object_Lists[type]) list.count = 0;
}

// Appends without looking for duplicates, so the list has to be emptied first, as
// Object_Lists_BuildType does.
void FillList(int type, int number) {
    int n = Object_Count();
    for (int i = 0; i < n; ++i) {
        CObjectDef* object = Object_GetByIndex(i);
        if (object && object->FindEvent(type, number)) Append(&Object_Lists[type][number], i);
    }
}

}  // namespace

// For a collision, the exact other object is tried through the whole own chain before any of its
// ancestors. With A below P meeting B below Q, the order is A with B, P with B, A with Q, P with
// Q.
CEvent* Object_WalkHandler(const CObjectDef* object, int type, int number, int* owner) {
    if (!object) return nullptr;
    if (CEvent* event = WalkOwnChain(object, type, number, owner)) return event;
    // Only for collisions is the number an object index with parents of its own to try.
    if (type != ev_collision) return nullptr;
    const CObjectDef* other = Object_GetByIndex(number);
    if (!other) return nullptr;
    int steps = ChainLimit();
    for (int ancestor = other->parentIndex; ancestor >= 0 && steps-- > 0;) {
        const CObjectDef* a = Object_GetByIndex(ancestor);
        if (!a) break;
        if (CEvent* event = WalkOwnChain(object, type, ancestor, owner)) return event;
        ancestor = a->parentIndex;
    }
    return nullptr;
}

// The tables are filled by the uncached walk, so they do not depend on whether any other object's
// tables are current. The object must not be null; a type without events anywhere in the chain
// gets no table.
void Object_ResolveHandlers(CObjectDef* object) {
    object->FreeResolved();
    const CObjectDef* parent = Object_GetByIndex(object->parentIndex);
    for (int type = 0; type < OBJECT_EVENT_TYPES; ++type) {
        // With 40 objects and a longest collision list of 7, the collision table gets 40 slots:
        // object 25 may have no entry itself and still match through its parent 3.
        int32_t count = ChainListCount(object, type);
        // A collision handler for a parent serves every object below it.
        if (type == ev_collision && count > 0 && Object_Count() > count) count = Object_Count();
        if (count == 0) continue;
        ObjectHandlerTable& table = object->resolved[type];
        table.handlers = static_cast<ObjectHandler*>(MemMgr_AllocRaw(sizeof(ObjectHandler) * static_cast<size_t>(count)));
        table.count = count;
        for (int32_t number = 0; number < count; ++number) {
            ObjectHandler& h = table.handlers[number];
            // Preset because the walk leaves the owner untouched when it finds nothing.
            h.owner = -1;
            h.event = Object_WalkHandler(object, type, number, &h.owner);
            h.inheritedOwner = -1;
            // The search starts at the parent, so the object's own handler is skipped. If object 5
            // overrides an event of its parent 2, event comes from 5 and inherited from 2.
            h.inherited = parent ? Object_WalkHandler(parent, type, number, &h.inheritedOwner) : nullptr;
        }
    }
    // Both values record what the tables were built from; Event_Inherited compares them before
    // trusting a slot.
    object->resolvedParentIndex = object->parentIndex;
    object->resolvedGeneration = ObjectEventGeneration;
}

CEvent* Object_ResolveHandler(CObjectDef* object, int type, int number, int* owner) {
    return Object_ResolveHandlerInline(object, type, number, owner);
}

CEvent* FindEventHandler(int objectIndex, int type, int number, int* owner) {
    return Object_ResolveHandler(Object_GetByIndex(objectIndex), type, number, owner);
}

// Unlike Event_Perform, this runs even while a room change is pending, and objectIndex need not be
// self's own object.
void PerformEvent(CObjectInstance* self, CObjectInstance* other, int objectIndex, int type, int number) {
    Run(Object_GetByIndex(objectIndex), self, other, type, number);
}

void Event_PerformResolved(CObjectInstance* self, CEvent* event, int owner, int type, int number) {
    // PerformEvent looks the handler up in the definition of self's object
    // index: self's own but for an instance whose definition is not that one,
    // which takes the whole lookup again.
    const CObjectDef* object = self->object;
    if (object && object->index == self->object_index)
        RunHandler(event, owner, self, self, type, number);
    else
        PerformEvent(self, self, self->object_index, type, number);
}

void Event_Perform(CObjectInstance* self, CObjectInstance* other, int type, int number) {
    if (!self || Suppressed(self, type)) return;
    Run(ObjectOf(self), self, other, type, number);
}

// A null self only skips the room change check here and the handler still runs, whereas
// Event_Perform ignores the call.
void Event_PerformObject(CObjectInstance* self, CObjectInstance* other, int objectIndex, int type, int number) {
    if (self && Suppressed(self, type)) return;
    Run(Object_GetByIndex(objectIndex), self, other, type, number);
}

// Calls can be chained. With parents 5, 2, 0 and a handler in each, the call from 5's handler runs
// 2's with the event index set to 2, so a call made there reaches 0's.
void Event_Inherited(CObjectInstance* self, CObjectInstance* other) {
    CObjectDef* running = Object_GetByIndex(g_CurrentEvent.index);
    if (!running) return;
    const int type = g_CurrentEvent.type, number = g_CurrentEvent.number;
    if (running->resolvedGeneration != ObjectEventGeneration) Object_ResolveHandlers(running);
    // The parent's handler as the running object resolved it, unless the
    // parent changed since or the event lies beyond the object's own table.
    if (running->resolvedParentIndex == running->parentIndex &&
        static_cast<unsigned>(type) < static_cast<unsigned>(OBJECT_EVENT_TYPES)) {
        const ObjectHandlerTable& table = running->resolved[type];
        // The unsigned comparison rejects negative numbers in the same test: -1 becomes
        // 4294967295, above any table count.
        if (static_cast<unsigned>(number) < static_cast<unsigned>(table.count)) {
            if (self && Suppressed(self, type)) return;
            const ObjectHandler& h = table.handlers[number];
            // A null entry is already the answer that no ancestor handles the event, so there is
            // no further search.
            if (h.inherited) RunHandler(h.inherited, h.inheritedOwner, self, other, type, number);
            return;
        }
    }
    if (!Object_Exists(running->parentIndex)) return;
    Event_PerformObject(self, other, running->parentIndex, type, number);
}

void Event_PerformAll(int type, int number) {
    if (RoomRequest != ROOM_REQUEST_NONE || !CurrentRoom) return;
    for (CObjectInstance* instance = CurrentRoom->active.head; instance;) {
        // Read before the handler runs, so that the walk does not depend on the instance's links
        // afterwards.
        CObjectInstance* next = instance->next;
        // The room request is tested again for each instance, because an earlier handler in this
        // same walk may have made one.
        if (!instance->deleted && !instance->deactivated && !Suppressed(instance, type))
            Run(ObjectOf(instance), instance, instance, type, number);
        instance = next;
    }
}

// All 256 lists of the type are emptied, but only 0 to highest are filled, both ends included: a
// highest of 12 fills 13 lists.
void Object_Lists_BuildType(int type, int highest) {
    EmptyType(type);
    if (highest >= OBJECT_LIST_NUMBERS) highest = OBJECT_LIST_NUMBERS - 1;
    for (int number = 0; number <= highest; ++number) FillList(type, number);
}

void Object_Lists_Build() {
    // Parents may have changed since the last build (object_set_parent).
    Object_BreakParentCycles();
    // The order matters: parent loops are broken first, then older tables are made stale, then
    // every object is resolved, and only then are the pairs built from the handlers.
    Object_EventsChanged();
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) Object_ResolveHandlers(object);

    Object_Lists_BuildType(ev_create, 0);
    Object_Lists_BuildType(ev_destroy, 0);
    Object_Lists_BuildType(ev_alarm, 12);
    Object_Lists_BuildType(ev_step, 16);
    // Collisions are found through Object_CollisionPairs, so their per-number lists stay empty.
    EmptyType(ev_collision);
    Object_Lists_BuildType(ev_keyboard, 128);
    Object_Lists_BuildType(ev_mouse, 128);
    Object_Lists_BuildType(ev_other, 128);
    Object_Lists_BuildType(ev_draw, 0);
    Object_Lists_BuildType(ev_keypress, 128);
    Object_Lists_BuildType(ev_keyrelease, 128);
    EmptyType(ev_unused);
    Object_Lists_BuildCollisionPairs();
}

// Each two objects are recorded once. If 3 and 7 both handle the other, only {3, 7} is kept, as
// the smaller a comes first; if only 7 has a handler, the pair is {7, 3}.
void Object_Lists_BuildCollisionPairs() {
    Object_CollisionPairs.count = 0;
    int n = Object_Count();
    std::unordered_set<uint64_t> recorded;
    for (int a = 0; a < n; ++a) {
        CObjectDef* objectA = Object_GetByIndex(a);
        // An object with no collision event in its chain cannot match anything, so its whole inner
        // loop is skipped.
        if (!objectA || !ChainListCount(objectA, ev_collision)) continue;
        for (int b = 0; b < n; ++b) {
            if (!Object_ResolveHandler(objectA, ev_collision, b, nullptr)) continue;
            uint32_t low = static_cast<uint32_t>(a < b ? a : b);
            uint32_t high = static_cast<uint32_t>(a < b ? b : a);
            // The key is the same in either direction: 3 and 7 give 3 in the upper 32 bits and 7
            // in the lower. A failed insert means the two are already recorded.
            if (!recorded.insert((static_cast<uint64_t>(low) << 32) | high).second) continue;
            AppendPair(CollisionPair{a, b, objectA, Object_GetByIndex(b)});
        }
    }
}

// Capacities go back to 0 together with the pointers, so a later append allocates afresh instead
// of writing through a freed block.
void Object_Lists_Free() {
    for (auto& row : Object_Lists)
        for (ObjectList& list : row) {
            MemMgr_Free(list.indices);
            list = ObjectList{0, 0, nullptr};
        }
    MemMgr_Free(Object_CollisionPairs.pairs);
    Object_CollisionPairs = CollisionPairList{0, 0, nullptr};
}

// Compacts in place and keeps the order. kept never passes i, so no pair is overwritten before it
// has been read.
void Object_Lists_ForgetObject(int index) {
    CollisionPairList& list = Object_CollisionPairs;
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (list.pairs[i].a != index && list.pairs[i].b != index) list.pairs[kept++] = list.pairs[i];
    list.count = kept;
}
