// Event dispatch: finding an event's handler through the parents, running it on
// an instance with the event globals set, and the per-event object lists that
// let each frame stage visit only the objects that have the event.
//
// The event globals (event_object, event_type, event_number, event_action) are
// g_CurrentEvent's index, type, number and action (Object_Event.h): the error
// report reads the same record.
#pragma once

#include <cstdint>

class CEvent;
class CObjectDef;
class CObjectInstance;

enum EventType : int32_t {
    ev_create = 0,
    ev_destroy = 1,
    ev_alarm = 2,
    ev_step = 3,
    ev_collision = 4,
    ev_keyboard = 5,
    ev_mouse = 6,
    ev_other = 7,
    ev_draw = 8,
    ev_keypress = 9,
    ev_keyrelease = 10,
    ev_unused = 11,  // every object has the list; no stage performs it
};
constexpr int ev_step_normal = 0;
constexpr int ev_step_begin = 1;
constexpr int ev_step_end = 2;

constexpr int EVENT_MAX_DEPTH = 32;
constexpr int OBJECT_LIST_NUMBERS = 256;

// Events running inside each other right now.
extern int EventDepth;

// Bumped by every change that can alter which handler an object resolves to
// (objects added or deleted, parents or events changed). Code that changes a
// parent index or an event list itself calls Object_EventsChanged.
extern uint32_t ObjectEventGeneration;
void Object_EventsChanged();

// The handler of (type, number) for the object: its own, its ancestors', and for
// collisions those for the other object's ancestors. owner receives the index of
// the object holding it (may be null). Null when there is none.
CEvent* FindEventHandler(int objectIndex, int type, int number, int* owner);
// The same for a definition, through its resolved-handler cache.
CEvent* Object_ResolveHandler(CObjectDef* object, int type, int number, int* owner);
// The same walk without the cache (the cache is built from it).
CEvent* Object_WalkHandler(const CObjectDef* object, int type, int number, int* owner);
// Fills the object's resolved-handler cache for the current generation.
void Object_ResolveHandlers(CObjectDef* object);

void PerformEvent(CObjectInstance* self, CObjectInstance* other, int objectIndex, int type, int number);
// PerformEvent(self, self, self's object index, type, number) given the
// handler self's own definition resolves the event to (not null) and its
// owner: the lookup a caller made to learn whether there is one is not made
// again.
void Event_PerformResolved(CObjectInstance* self, CEvent* event, int owner, int type, int number);
// PerformEvent with self's own object, unless a room change is pending (the
// Create event of a persistent instance runs anyway).
void Event_Perform(CObjectInstance* self, CObjectInstance* other, int type, int number);
void Event_PerformObject(CObjectInstance* self, CObjectInstance* other, int objectIndex, int type, int number);
// The running event's handler of the running object's parent, on self with
// other: Event_PerformObject with the parent, its handler found once per
// resolution of the running object rather than on every call.
void Event_Inherited(CObjectInstance* self, CObjectInstance* other);
// The event on every live, active instance of the current room, each as its own other.
void Event_PerformAll(int type, int number);

// Object indices per event type and sub-number.
struct ObjectList {
    int32_t capacity;
    int32_t count;
    int32_t* indices;  // managed block
};
extern ObjectList Object_Lists[12][OBJECT_LIST_NUMBERS];

struct CollisionPair {
    int32_t a;
    int32_t b;
    CObjectDef* objectA;
    CObjectDef* objectB;  // null when b does not exist
};
struct CollisionPairList {
    int32_t capacity;
    int32_t count;
    CollisionPair* pairs;  // managed block
};
extern CollisionPairList Object_CollisionPairs;

void Object_Lists_Build();
void Object_Lists_BuildType(int type, int highest);
void Object_Lists_BuildCollisionPairs();
void Object_Lists_Free();
// Drops the pairs that name the object (it is being deleted).
void Object_Lists_ForgetObject(int index);
