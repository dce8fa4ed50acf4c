// Event dispatch: handlers through parents and, for collisions, through the
// other object's ancestors; the event globals; the nesting limit; suppression
// while a room change is pending; the per-event object lists and collision
// pairs; the resolved-handler cache against the plain walk; parent loops;
// deleting an object that still has instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "tests/CaptureConsole.h"
#include "tests/WorldFixtures.h"

namespace {

// A snapshot taken while a handler runs. The event globals are restored when dispatch returns, so
// a test could not read them afterwards.
struct Call {
    int code;  // which native function
    int self;
    int other;
    int eventObject;
    int type;
    int number;
    int relative;
};
// Handlers are plain function pointers without a context argument, so they report through globals,
// which SetUp clears for each test.
std::vector<Call> g_calls;
int g_recursions = 0;
// Zero means no limit: the recursing handler then goes on until the dispatcher itself ends it.
int g_recursionLimit = 0;

// Each N makes a separate function, so the recorded code tells which table entry ran. A null
// instance is recorded as -1.
template <int N>
void Record(CObjectInstance* self, CObjectInstance* other) {
    g_calls.push_back(Call{N, self ? self->id : -1, other ? other->id : -1, g_CurrentEvent.index,
                           g_CurrentEvent.type, g_CurrentEvent.number, ActionRelative});
}
// Has the script signature instead of the event one, and records 9 so that it can't be confused
// with the event entries 0 to 3.
ScriptValue* RecordScript(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int, ScriptValue**) {
    Record<9>(self, other);
    return result;
}
// Raises the same user event on the same instances again, which nests one dispatch inside another.
// With a limit of 3 it runs three times, and the third run raises nothing.
void Recurse(CObjectInstance* self, CObjectInstance* other) {
    ++g_recursions;
    if (g_recursionLimit == 0 || g_recursions < g_recursionLimit) Event_Perform(self, other, ev_other, 10);
}

// The position in this table is the code index given to AddEvent, so the order matters. Entries 0
// to 3 record their own position, 4 recurses, 5 is a script and 6 has no function at all.
const CompiledCodeEntry Entries[] = {
    {"vns_Object_a_Step_0", Record<0>, nullptr}, {"vns_Object_b_Step_0", Record<1>, nullptr},
    {"vns_Object_c_Step_0", Record<2>, nullptr}, {"vns_Object_d_Step_0", Record<3>, nullptr},
    {"vns_Object_r_Other_10", Recurse, nullptr}, {"vns_Script_s", nullptr, RecordScript},
    {"vns_Object_e_Step_0", nullptr, nullptr},
};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
// The entry count is computed from the array, so an added entry is included without another edit.
const CompiledGameCode Game = {Entries, int32_t(sizeof Entries / sizeof Entries[0]), NoVariables, NoFunctions, 0, 0,
                               nullptr, 0};

// Gives each test an empty object table, the small compiled game above and a captured console.
// Tests define objects with MakeObject, attach handlers with AddEvent, create instances with
// Loose, raise events and then read g_calls.
class EventDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style a death test starts the test binary anew for its child process instead of
        // only forking the current one.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Clears whatever an earlier test left behind before the compiled code is installed,
        // because Reset also uninstalls that code.
        Reset();
        Code_InstallCompiledCode(&Game);
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &m_trace;
        g_calls.clear();
        g_recursions = 0;
        g_recursionLimit = 0;
        // Recognisable values that no test raises as an event. Finding 77, 78 and 79 again after a
        // dispatch shows that the globals were restored.
        g_CurrentEvent.index = 77;
        g_CurrentEvent.type = 78;
        g_CurrentEvent.number = 79;
    }
    void TearDown() override {
        // Instances go first, while the object definitions they point to still exist; Reset then
        // frees the definitions.
        for (CObjectInstance* instance : m_loose) delete instance;
        m_loose.clear();
        Reset();
        g_TraceConsole = m_savedTrace;
    }
    // Returns the globals that dispatch depends on to an idle state: no room, no pending room
    // change, nesting depth zero and the relative flag off.
    static void Reset() {
        InstanceIdHash_Clear(INSTANCE_HASH_KEEP);
        Object_Free();
        Code_InstallCompiledCode(nullptr);
        SetCurrentRoom(nullptr);
        RoomRequest = ROOM_REQUEST_NONE;
        EventDepth = 0;
        ActionRelative = 0;
        LastInstanceId = 0;
    }
    static CObjectDef* MakeObject(int index, int parent = -1) { return InsertObject(index, parent); }
    // Installs a handler straight into the object's event table. Adding one for a type and number
    // already in use replaces the old handler.
    static void AddEvent(int objectIndex, int type, int number, int code) {
        CObjectDef* object = Object_GetByIndex(objectIndex);
        ObjectEventList& list = object->events[type];
        // The table is indexed by event number, so it must reach that far. Number 10 on an empty
        // list makes 11 slots, with 0 to 9 set to null to mean that there is no handler.
        if (number >= list.count) {
            list.events = static_cast<CEvent**>(MemMgr_Resize(list.events, sizeof(CEvent*) * (number + 1)));
            for (int i = list.count; i <= number; ++i) list.events[i] = nullptr;
            list.count = number + 1;
        }
        auto* event = new CEvent();
        event->text = "";
        event->code = CCode::CreateFromIndex(code, false);
        // The table owns its events, so the replaced one is freed here; for an empty slot this
        // deletes null, which does nothing.
        delete list.events[number];
        list.events[number] = event;
        // Resolved handlers are cached, so a change to the table has to be announced. Otherwise a
        // lookup could return the old answer, even the event just deleted.
        Object_EventsChanged();
    }
    // Makes an instance that belongs to no room, with an id chosen by the test. The fixture owns
    // it and deletes it in TearDown, so tests must not delete it.
    CObjectInstance* Loose(int objectIndex, int id) {
        auto* instance = new CObjectInstance(0, 0, id, objectIndex, true);
        m_loose.push_back(instance);
        return instance;
    }
    // Copies the list so that it can be compared with a plain vector and stays valid after a
    // rebuild.
    static std::vector<int> List(int type, int number) {
        const ObjectList& list = Object_Lists[type][number];
        return std::vector<int>(list.indices, list.indices + list.count);
    }

    // Receives console output during a test, so tests can check for a message or for silence.
    CaptureConsole m_trace;
    tagIConsole* m_savedTrace = nullptr;
    std::vector<CObjectInstance*> m_loose;
};

TEST_F(EventDispatch, ChildWithoutHandlerRunsParentCodeAndEventObjectNamesTheParent) {
    MakeObject(0);
    MakeObject(1, 0);
    MakeObject(2, 1);
    AddEvent(0, ev_step, 0, 0);
    AddEvent(1, ev_step, 1, 1);  // another step kind: does not shadow step 0
    Object_LinkParents();
    // Object 2 has no handlers of its own, so each event raised on this instance has to climb the
    // chain 2, 1, 0.
    CObjectInstance* self = Loose(2, 100);
    CObjectInstance* other = Loose(0, 101);

    Event_Perform(self, other, ev_step, ev_step_normal);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, 0);
    EXPECT_EQ(g_calls[0].self, 100);
    EXPECT_EQ(g_calls[0].other, 101);
    // The event object is 0, which holds the handler, and not 2, the object of the instance it
    // runs on.
    EXPECT_EQ(g_calls[0].eventObject, 0);
    EXPECT_EQ(g_calls[0].type, ev_step);
    EXPECT_EQ(g_calls[0].number, 0);
    // Restored once the event returns.
    EXPECT_EQ(g_CurrentEvent.index, 77);
    EXPECT_EQ(g_CurrentEvent.type, 78);
    EXPECT_EQ(g_CurrentEvent.number, 79);
    EXPECT_EQ(g_CurrentEvent.action, 0);

    Event_Perform(self, other, ev_step, ev_step_begin);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].code, 1);
    EXPECT_EQ(g_calls[1].eventObject, 1);

    // Its own handler wins over the parent's.
    AddEvent(2, ev_step, 0, 2);
    Event_Perform(self, other, ev_step, ev_step_normal);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[2].code, 2);
    EXPECT_EQ(g_calls[2].eventObject, 2);

    // No handler anywhere: nothing runs, no error.
    Event_Perform(self, other, ev_step, ev_step_end);
    Event_Perform(self, other, ev_alarm, 3);
    EXPECT_EQ(g_calls.size(), 3u);
}

// The search has two levels: for each ancestor of the other object, nearest first, the handling
// object's whole parent chain is tried before moving to the next ancestor.
TEST_F(EventDispatch, CollisionHandlersMatchTheOthersAncestorsNearestFirst) {
    // 0 <- 1 <- 2 is the family collided with.
    MakeObject(0);
    MakeObject(1, 0);
    MakeObject(2, 1);
    MakeObject(3);     // handles 0
    MakeObject(4);     // handles 0 and 1
    MakeObject(5, 4);  // handles 0 itself; its parent handles 1
    MakeObject(6);     // handles 2 exactly and 0
    AddEvent(3, ev_collision, 0, 0);
    AddEvent(4, ev_collision, 0, 0);
    AddEvent(4, ev_collision, 1, 1);
    AddEvent(5, ev_collision, 0, 2);
    AddEvent(6, ev_collision, 2, 3);
    AddEvent(6, ev_collision, 0, 0);
    Object_LinkParents();
    struct Case {
        int object, other, code, owner;
    };
    // Take {5, 2}: the other's chain is 2, 1, 0. Neither 5 nor its parent 4 handles 2, then 4
    // handles 1, so code 1 of object 4 wins although object 5 handles 0 itself.
    const Case cases[] = {
        {3, 0, 0, 3}, {3, 1, 0, 3}, {3, 2, 0, 3},  // a parent's handler serves its children
        {4, 2, 1, 4},                              // nearest ancestor of the other first
        {5, 2, 1, 4},                              // the whole own chain for ancestor 1 before ancestor 0
        {5, 0, 2, 5}, {5, 1, 1, 4},
        {6, 2, 3, 6}, {6, 1, 0, 6},
        {0, 3, -1, -1},  // no handlers at all
        {3, 4, -1, -1},  // unrelated other
        {3, 99, -1, -1}, // other does not exist
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "object " << c.object << " other " << c.other);
        int owner = -1;
        CEvent* event = FindEventHandler(c.object, ev_collision, c.other, &owner);
        if (c.code < 0) {
            EXPECT_EQ(event, nullptr);
            continue;
        }
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->code->codeIndex, c.code);
        EXPECT_EQ(owner, c.owner);
        // The lookup and the uncached walk must agree on the very same event, not just on equal
        // code.
        EXPECT_EQ(Object_WalkHandler(Object_GetByIndex(c.object), ev_collision, c.other, nullptr), event);
    }
}

TEST_F(EventDispatch, NestingUpToTheLimitRuns) {
    MakeObject(0);
    AddEvent(0, ev_other, 10, 4);
    CObjectInstance* self = Loose(0, 100);
    // The handler stops raising events once it has run this many times, so the deepest permitted
    // nesting is reached but not passed.
    g_recursionLimit = EVENT_MAX_DEPTH;
    Event_Perform(self, self, ev_other, 10);
    EXPECT_EQ(g_recursions, EVENT_MAX_DEPTH);
    // Each nested dispatch must give its level back, or later events would start closer to the
    // limit.
    EXPECT_EQ(EventDepth, 0);
}

TEST_F(EventDispatch, NestingPastTheLimitIsFatal) {
    MakeObject(0);
    AddEvent(0, ev_other, 10, 4);
    CObjectInstance* self = Loose(0, 100);
    // The limit is still 0 from SetUp, so only the dispatcher can end the recursion. It happens in
    // a child process, which must exit with code 1 and print this message.
    EXPECT_EXIT(Event_Perform(self, self, ev_other, 10), ::testing::ExitedWithCode(1),
                "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
}

TEST_F(EventDispatch, PendingRoomChangeSuppressesEventsButThePersistentCreate) {
    MakeObject(0);
    AddEvent(0, ev_create, 0, 0);
    AddEvent(0, ev_step, 0, 1);
    CObjectInstance* plain = Loose(0, 100);
    CObjectInstance* kept = Loose(0, 101);
    kept->persistent = 1;
    // A value other than ROOM_REQUEST_NONE marks a room change as pending, which is the state that
    // holds events back.
    RoomRequest = 3;
    struct Case {
        CObjectInstance* self;
        int type;
        bool runs;
    };
    const Case cases[] = {{plain, ev_create, false}, {plain, ev_step, false}, {kept, ev_create, true},
                          {kept, ev_step, false}};
    for (const Case& c : cases) {
        g_calls.clear();
        // Each case goes through both entry points, which is why an event that may run is counted
        // twice below.
        Event_Perform(c.self, c.self, c.type, 0);
        Event_PerformObject(c.self, c.self, 0, c.type, 0);
        EXPECT_EQ(g_calls.size(), c.runs ? 2u : 0u) << "instance " << c.self->id << " type " << c.type;
    }
    // Direct dispatch (the asynchronous events) is not suppressed.
    g_calls.clear();
    PerformEvent(plain, plain, 0, ev_step, 0);
    EXPECT_EQ(g_calls.size(), 1u);
    RoomRequest = ROOM_REQUEST_NONE;
    g_calls.clear();
    Event_Perform(plain, plain, ev_step, 0);
    // A null instance is ignored: the single call counted next comes from the line before.
    Event_Perform(nullptr, plain, ev_step, 0);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(EventDispatch, PerformAllSkipsDeletedAndDeactivatedAndStopsForRoomChange) {
    MakeObject(0);
    MakeObject(1, 0);
    AddEvent(0, ev_other, 4, 0);
    Object_LinkParents();
    CGameRoom room;
    SetCurrentRoom(&room);
    // Only object 0 has the handler, so the instances of object 1 also show that inherited
    // handlers are found.
    CObjectInstance* a = room.AddInstance(0, 0, 0);
    CObjectInstance* b = room.AddInstance(0, 0, 1);
    CObjectInstance* c = room.AddInstance(0, 0, 1);
    // Setting the flags directly leaves both instances in the room, so it is the dispatch that has
    // to skip them.
    b->deleted = 1;
    c->deactivated = 1;
    // Added after the two skipped instances, to show that the loop carries on past them.
    CObjectInstance* d = room.AddInstance(0, 0, 1);
    Event_PerformAll(ev_other, 4);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].self, a->id);
    EXPECT_EQ(g_calls[0].other, a->id);
    EXPECT_EQ(g_calls[1].self, d->id);
    EXPECT_EQ(g_calls[1].other, d->id);
    RoomRequest = ROOM_REQUEST_END;
    Event_PerformAll(ev_other, 4);
    EXPECT_EQ(g_calls.size(), 2u);
    RoomRequest = ROOM_REQUEST_NONE;
    // The room is a local variable that is destroyed when the test body ends, before TearDown
    // runs, so the global must let go of it here.
    SetCurrentRoom(nullptr);
}

TEST_F(EventDispatch, EventCodeRunsWithTheRelativeFlagClearedAndRestored) {
    MakeObject(0);
    AddEvent(0, ev_step, 0, 0);
    CObjectInstance* self = Loose(0, 100);
    // Set before the event so that both halves show: the handler must see 0, and the caller must
    // get 1 back.
    ActionRelative = 1;
    Event_Perform(self, self, ev_step, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].relative, 0);
    EXPECT_EQ(ActionRelative, 1);
}

// A handler handed over as already resolved runs as PerformEvent with the
// instance's object index would run it: on the instance as its own other, as
// the event of the object holding it; an instance whose definition is not its
// index's gets the index's handler, as PerformEvent looks it up there.
TEST_F(EventDispatch, AResolvedHandlerRunsAsPerformEventWouldRunIt) {
    MakeObject(0);
    MakeObject(1, 0);
    MakeObject(2);
    AddEvent(0, ev_draw, 0, 0);
    AddEvent(2, ev_draw, 0, 2);
    struct Case {
        const char* what;
        int objectIndex;
        int definition;  // the definition the instance holds
        int recordedAs;
        int eventObject;
    } cases[] = {{"its own handler", 0, 0, 0, 0},
                 {"a parent's handler", 1, 1, 0, 0},
                 {"a definition not the index's", 2, 0, 2, 2}};
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CObjectInstance* self = Loose(c.objectIndex, id++);
        CObjectDef* own = self->object;
        // In the third case the instance has index 2 but holds definition 0. The handler resolved
        // below is then code 0 of object 0, yet code 2 of object 2 must run.
        self->object = Object_GetByIndex(c.definition);
        int owner = -1;
        CEvent* event = Object_ResolveHandler(self->object, ev_draw, 0, &owner);
        ASSERT_NE(event, nullptr);
        g_calls.clear();
        Event_PerformResolved(self, event, owner, ev_draw, 0);
        // Put back before the next ASSERT, which can leave the test early, so that the fixture
        // deletes the instance with its own definition.
        self->object = own;
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].code, c.recordedAs);
        EXPECT_EQ(g_calls[0].self, self->id);
        EXPECT_EQ(g_calls[0].other, self->id);
        EXPECT_EQ(g_calls[0].eventObject, c.eventObject);
        EXPECT_EQ(g_calls[0].type, ev_draw);
        EXPECT_EQ(g_calls[0].number, 0);
        EXPECT_EQ(g_calls[0].relative, 0);
    }
    // The event globals are given back.
    EXPECT_EQ(g_CurrentEvent.index, 77);
    EXPECT_EQ(g_CurrentEvent.type, 78);
    EXPECT_EQ(g_CurrentEvent.number, 79);
    EXPECT_EQ(EventDepth, 0);
}

// Whatever the event's code is (a compiled event, a compiled entry that is a
// script, an entry with neither, none at all), running it clears the watch
// error flag, runs what there is once with the relative flag cleared, and
// gives the flag back.
TEST_F(EventDispatch, EveryKindOfEventCodeRunsOnceBetweenTheFlags) {
    struct Case {
        const char* what;
        int entry;       // -1: the event has no code
        int recordedAs;  // -1: nothing runs
    } cases[] = {{"a compiled event", 0, 0}, {"a script entry", 5, 9}, {"an empty entry", 6, -1}, {"no code", -1, -1}};
    MakeObject(0);
    CObjectInstance* self = Loose(0, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.entry >= 0) {
            AddEvent(0, ev_step, 0, c.entry);
        } else {
            // AddEvent gives every event a code object, so the case without code starts from a
            // normal event and then frees and clears its code.
            AddEvent(0, ev_step, 0, 0);
            CEvent* event = Object_GetByIndex(0)->events[ev_step].events[0];
            delete event->code;
            event->code = nullptr;
        }
        g_calls.clear();
        // Both flags start raised, so the checks can tell that one is cleared for good and the
        // other only while the code runs.
        g_WatchError = true;
        ActionRelative = 1;
        Event_Perform(self, self, ev_step, 0);
        EXPECT_FALSE(g_WatchError);
        EXPECT_EQ(ActionRelative, 1);
        if (c.recordedAs < 0) {
            EXPECT_TRUE(g_calls.empty());
            continue;
        }
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].code, c.recordedAs);
        EXPECT_EQ(g_calls[0].self, self->id);
        EXPECT_EQ(g_calls[0].relative, 0);
        EXPECT_EQ(g_calls[0].type, ev_step);
    }
    // An empty entry or missing code is not an error, so nothing may have been printed in any of
    // the cases.
    EXPECT_EQ(m_trace.Take(), "");
}

// A list holds the indices of objects that have or inherit an event, in ascending order. Object 1
// therefore appears with its parent 0 for create, alarm 11 and draw.
TEST_F(EventDispatch, ObjectListsHoldTheObjectsThatHaveOrInheritEachEvent) {
    MakeObject(0);
    MakeObject(1, 0);
    MakeObject(2);
    MakeObject(4);  // index 3 is a hole
    AddEvent(0, ev_create, 0, 0);
    AddEvent(2, ev_destroy, 0, 0);
    AddEvent(0, ev_alarm, 11, 0);
    AddEvent(2, ev_step, 2, 0);
    // Key 128 is the last one listed and 129 the first one left out, so the pair pins the
    // boundary.
    AddEvent(4, ev_keyboard, 128, 0);
    AddEvent(4, ev_keyboard, 129, 0);
    AddEvent(4, ev_keypress, 200, 0);
    AddEvent(1, ev_mouse, 61, 0);
    AddEvent(2, ev_other, 72, 0);
    AddEvent(0, ev_draw, 0, 0);
    AddEvent(0, ev_draw, 64, 0);
    AddEvent(0, 11, 0, 0);
    AddEvent(2, ev_collision, 4, 0);
    Object_LinkParents();
    Object_Lists_Build();

    EXPECT_EQ(List(ev_create, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(List(ev_destroy, 0), (std::vector<int>{2}));
    EXPECT_EQ(List(ev_alarm, 11), (std::vector<int>{0, 1}));
    EXPECT_EQ(List(ev_step, 2), (std::vector<int>{2}));
    EXPECT_EQ(List(ev_keyboard, 128), (std::vector<int>{4}));
    EXPECT_EQ(List(ev_mouse, 61), (std::vector<int>{1}));
    EXPECT_EQ(List(ev_other, 72), (std::vector<int>{2}));
    EXPECT_EQ(List(ev_draw, 0), (std::vector<int>{0, 1}));
    // Not listed: keys above 128, draw sub-numbers but 0, collisions and type 11.
    EXPECT_TRUE(List(ev_keyboard, 129).empty());
    EXPECT_TRUE(List(ev_keypress, 200).empty());
    EXPECT_TRUE(List(ev_draw, 64).empty());
    for (int n = 0; n < OBJECT_LIST_NUMBERS; ++n) {
        EXPECT_TRUE(List(ev_collision, n).empty());
        EXPECT_TRUE(List(11, n).empty());
    }
    // Collisions go into the pair table instead of a list: object 2 handling 4 gives one pair,
    // with both indices and both definitions stored.
    ASSERT_EQ(Object_CollisionPairs.count, 1);
    EXPECT_EQ(Object_CollisionPairs.pairs[0].a, 2);
    EXPECT_EQ(Object_CollisionPairs.pairs[0].b, 4);
    EXPECT_EQ(Object_CollisionPairs.pairs[0].objectA, Object_GetByIndex(2));
    EXPECT_EQ(Object_CollisionPairs.pairs[0].objectB, Object_GetByIndex(4));
}

TEST_F(EventDispatch, ListsGrowByFiveAndARebuildStartsFromScratch) {
    for (int i = 0; i < 6; ++i) {
        MakeObject(i);
        AddEvent(i, ev_step, 0, 0);
    }
    Object_Lists_Build();
    EXPECT_EQ(List(ev_step, 0), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Six entries pass the first block of five, so a second block is added and the capacity
    // becomes 10.
    EXPECT_EQ(Object_Lists[ev_step][0].capacity, 10);
    Object_Lists_Build();
    // Still 6 and not 12: a rebuild must empty the lists before filling them again.
    EXPECT_EQ(List(ev_step, 0).size(), 6u);
}

TEST_F(EventDispatch, CollisionPairsAreRecordedOncePerUnorderedPair) {
    MakeObject(0);
    MakeObject(1);
    MakeObject(2);
    MakeObject(3, 2);
    AddEvent(0, ev_collision, 1, 0);  // both handle each other: (0, 1) once
    AddEvent(1, ev_collision, 0, 0);
    AddEvent(2, ev_collision, 1, 0);  // only the higher index handles: handler first
    AddEvent(1, ev_collision, 7, 0);  // an object that does not exist
    Object_LinkParents();
    Object_Lists_Build();
    struct Pair {
        int a, b;
        bool bExists;
    };
    // 3 inherits 2's handler for 1.
    const Pair expected[] = {{0, 1, true}, {2, 1, true}, {3, 1, true}};
    // Object 1 handling 0 repeats the pair that 0 handling 1 already made, and the handler for the
    // missing object 7 adds none. That leaves one pair each for objects 0, 2 and 3.
    ASSERT_EQ(Object_CollisionPairs.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Object_CollisionPairs.pairs[i].a, expected[i].a) << i;
        EXPECT_EQ(Object_CollisionPairs.pairs[i].b, expected[i].b) << i;
        EXPECT_EQ(Object_CollisionPairs.pairs[i].objectB != nullptr, expected[i].bExists) << i;
    }
}

TEST_F(EventDispatch, AnObjectAddedAtRunTimeIsListedOnlyAfterARebuild) {
    MakeObject(0);
    AddEvent(0, ev_step, 0, 0);
    Object_Lists_Build();
    int added = Object_Add();
    AddEvent(added, ev_step, 0, 1);
    // Lists are a snapshot from the last build, so the new object is absent although it already
    // has a handler.
    EXPECT_EQ(List(ev_step, 0), (std::vector<int>{0}));
    // Direct dispatch finds its handler at once.
    CObjectInstance* self = Loose(added, 100);
    Event_Perform(self, self, ev_step, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, 1);
    Object_Lists_Build();
    EXPECT_EQ(List(ev_step, 0), (std::vector<int>{0, added}));
}

TEST_F(EventDispatch, HandlerCacheMatchesThePlainWalkAfterParentsChange) {
    const int n = 12;
    for (int i = 0; i < n; ++i) MakeObject(i);
    // Objects 0, 3, 6 and 9 get step handlers with codes 0, 3, 2 and 1, so the inherited result
    // depends on which parent is chosen.
    for (int i = 0; i < n; i += 3) AddEvent(i, ev_step, 0, i % 4);
    // Gives object 1 a handler for 5, object 5 one for 1, and object 9 one for itself.
    for (int i = 1; i < n; i += 4) AddEvent(i, ev_collision, (i * 5) % n, 1);
    AddEvent(5, ev_other, 30, 2);
    // A fixed start value makes the parent choices the same in every run, so a failing round can
    // be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are used because the low bits of such a generator repeat quickly. The
            // remainder is 0 to 13, so the choice runs from -2 to 11, and both negative values
            // mean no parent.
            int choice = static_cast<int>((seed >> 16) % (n + 2)) - 2;  // -2, -1 or an index
            // Only lower indices as parents: no loops here (loops are tested apart).
            Object_GetByIndex(i)->parentIndex = choice < i ? choice : -1;
        }
        // Alternates the two ways of announcing changed parents. Either one must drop the cached
        // answers of the round before.
        if (round % 2)
            Object_Lists_Build();
        else
            Object_EventsChanged();
        for (int i = 0; i < n; ++i) {
            CObjectDef* object = Object_GetByIndex(i);
            for (int type = 0; type < OBJECT_EVENT_TYPES; ++type)
                for (int number = 0; number < 40; ++number) {
                    // Both owners start at a value that is not an object index, so an owner left
                    // unset by just one of the lookups shows up as a difference.
                    int cachedOwner = -5, walkedOwner = -5;
                    CEvent* cached = Object_ResolveHandler(object, type, number, &cachedOwner);
                    CEvent* walked = Object_WalkHandler(object, type, number, &walkedOwner);
                    ASSERT_EQ(cached, walked) << i << " " << type << " " << number;
                    // The owner is compared only when a handler was found, since without one there
                    // is no object to name.
                    if (walked) {
                        ASSERT_EQ(cachedOwner, walkedOwner);
                    }
                }
        }
    }
}

TEST_F(EventDispatch, ParentLoopsSetAtRunTimeDoNotHangLookupsOrListBuilding) {
    // The parents form a ring, 0 to 2 to 1 to 0, with object 3 attached to it from outside. A walk
    // that only stops at a missing parent would never end here.
    MakeObject(0, 2);
    MakeObject(1, 0);
    MakeObject(2, 1);
    MakeObject(3, 2);
    AddEvent(3, ev_step, 0, 0);
    AddEvent(0, ev_collision, 3, 0);
    Object_EventsChanged();
    // Before any rebuild the bounded walks end.
    EXPECT_EQ(FindEventHandler(0, ev_step, 1, nullptr), nullptr);
    // The loop does not hide a handler that is really there: object 1 reaches its parent 0, which
    // handles collisions with 3.
    EXPECT_EQ(FindEventHandler(1, ev_collision, 3, nullptr), Object_GetByIndex(0)->events[4].events[3]);
    // Object 3 is a descendant of the ring and not part of it, so climbing from 1 never meets it
    // or its step handler.
    EXPECT_FALSE(Object_GetByIndex(1)->IsAncestor(3));
    EXPECT_FALSE(Object_GetByIndex(1)->HasEventInherited(ev_step, 0));

    Object_Lists_Build();
    EXPECT_NE(m_trace.text.find("parent loop"), std::string::npos);
    // Exactly one link of the loop is cut.
    int cut = 0;
    // Each comparison adds 1 when the object has no parent left. The test does not depend on which
    // of the three links was cut.
    for (int i = 0; i < 3; ++i) cut += Object_GetByIndex(i)->parentIndex < 0;
    EXPECT_EQ(cut, 1);
    // None of the ring's objects has a step handler, so only object 3 is listed, wherever the ring
    // was opened.
    EXPECT_EQ(List(ev_step, 0), (std::vector<int>{3}));
}

TEST_F(EventDispatch, DeletingAnObjectDetachesItsInstancesAndDropsItsPairs) {
    MakeObject(0);
    MakeObject(1);
    AddEvent(0, ev_step, 0, 0);
    AddEvent(0, ev_collision, 1, 0);
    Object_Lists_Build();
    ASSERT_EQ(Object_CollisionPairs.count, 1);
    CObjectInstance* a = Loose(0, 100);
    CObjectInstance* b = Loose(1, 101);
    ASSERT_EQ(a->object, Object_GetByIndex(0));
    EXPECT_TRUE(Object_Delete(0));
    // The instances outlive the definition, so their pointers to it must be cleared; otherwise
    // they would refer to freed memory.
    EXPECT_EQ(a->object, nullptr);
    EXPECT_EQ(a->objectNodes, nullptr);
    // A pair stores pointers to both definitions, so it has to go along with either one.
    EXPECT_EQ(Object_CollisionPairs.count, 0);
    // The instance still exists but has no definition, and raising an event on it must simply do
    // nothing.
    Event_Perform(a, b, ev_step, 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(FindEventHandler(0, ev_step, 0, nullptr), nullptr);
}

}  // namespace
