// The "Misc.." group as game code calls it: events on the calling instance,
// variables by name, debug messages and the overlay bit, the date family under
// both time-zone settings, the clipboard and the program priority; and the
// hash and Base64 rows of the platform-service group.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Debug/Linux/InputQueryM.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Function/Function_InteractionSplash.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Linux/Function_MiscM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_Hash.h"
#include "System/Dialog/Dialog.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/CaptureConsole.h"
#include "tests/GLTestSupport.h"
#include "tests/ValueHelpers.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// Serves both as bad input and as the answer of MapReal and Number for a missing or wrongly typed
// value. NaN compares unequal even to itself, so an EXPECT_EQ on such an answer fails instead of
// passing by chance.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Lives at namespace scope because the handlers in Entries are plain function pointers and cannot
// carry state of their own. It outlasts a test, so SetUp empties it, and a test empties it again
// before a call whose log it compares.
std::vector<std::string> g_log;
// Lets a test run code from inside a Step handler, as a game's own event code would. An empty
// function means no hook. TearDown clears it so that one test's lambda is not run by the next.
std::function<void(CObjectInstance*, CObjectInstance*)> g_stepHook;

// "<object whose handler runs> <type> <number> <self id> <other id>".
void Record(CObjectInstance* self, CObjectInstance* other) {
    // The name comes from g_CurrentEvent.index, not from the instance, so an inherited handler
    // shows up as "mid 3 0 100001 100001" although instance 100001 is a child. A null self or
    // other is logged as -1.
    g_log.push_back(std::string(Object_Name(g_CurrentEvent.index)) + " " + std::to_string(g_CurrentEvent.type) +
                    " " + std::to_string(g_CurrentEvent.number) + " " + std::to_string(self ? self->id : -1) +
                    " " + std::to_string(other ? other->id : -1));
}
void Step(CObjectInstance* self, CObjectInstance* other) {
    // Recorded before the hook runs. When the hook calls event_inherited the handlers nest, and
    // logging first makes the log read child, mid, base; logging afterwards would turn it round.
    Record(self, other);
    if (g_stepHook) g_stepHook(self, other);
}

// The asynchronous dialog events seen: the result map's entries.
struct DialogEvent {
    // The numbers are NaN when the map has no such real entry, and the texts hold one of MapText's
    // bracketed markers, so a missing key can be told from a 0 or an empty string.
    double id;
    double status;
    std::string result;
    double value;
    std::string username;
    std::string password;
};
// One element for each dialog event delivered, in order of delivery. The tests compare its size
// before they index it.
std::vector<DialogEvent> g_dialogEvents;

std::string MapText(int32_t map, const char* key) {
    CDS_Map* m = DSMap_Get(map);
    if (!m) return "<no map>";
    ScriptValue k = Str(key);
    DSMapEntry* entry = m->Find(&k);
    // The key is needed just for the lookup. The entry belongs to the map, so freeing the key here
    // leaves it usable below.
    ScriptValue_Free(&k);
    if (!entry) return "<none>";
    return ScriptValue_Kind(entry->value) == VALUE_STRING && entry->value.str ? entry->value.str : "<real>";
}
// The numeric counterpart of MapText. A missing map, a missing key and a value of another kind are
// all answered with NaN.
double MapReal(int32_t map, const char* key) {
    CDS_Map* m = DSMap_Get(map);
    if (!m) return NaN;
    ScriptValue k = Str(key);
    DSMapEntry* entry = m->Find(&k);
    ScriptValue_Free(&k);
    return entry && ScriptValue_Kind(entry->value) == VALUE_REAL ? entry->value.real : NaN;
}
// Copies the entries out while the event runs, when async_load names the result map. The tests
// look at the copies after the frame and do not depend on the map still being there.
void DialogAsync(CObjectInstance*, CObjectInstance*) {
    g_dialogEvents.push_back({MapReal(async_load, "id"), MapReal(async_load, "status"), MapText(async_load, "result"),
                              MapReal(async_load, "value"), MapText(async_load, "username"),
                              MapText(async_load, "password")});
}

// base <- mid <- child: Step on each, the Alarm 0, User 3 and the asynchronous
// dialog event on base only.
const CompiledCodeEntry Entries[] = {
    {"vns_Object_base_Other_63", DialogAsync, nullptr},
    {"vns_Object_base_Step_0", Step, nullptr},      {"vns_Object_mid_Step_0", Step, nullptr},
    {"vns_Object_child_Step_0", Step, nullptr},     {"vns_Object_base_Alarm_0", Record, nullptr},
    {"vns_Object_base_Other_13", Record, nullptr},
};
// The test game links no variables or functions by record, so each list consists of a null entry
// alone. The tests reach variables by name and functions through Code_Function_Find.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

// Builds an object whose event code names must match Entries letter for letter. For example,
// "base" with {7, 63} gives "vns_Object_base_Other_63", the name DialogAsync is listed under.
GameData::ObjectDef Obj(const std::string& name, const std::string& parent,
                        std::vector<std::pair<int, int>> events) {
    GameData::ObjectDef o;
    o.name = name;
    o.parent = parent;
    for (auto [type, number] : events) {
        // Types other than 3 and 2 fall through to "Other". An object with a further event type
        // needs its own case here as well as a row in Entries.
        const char* kind = type == 3 ? "Step" : type == 2 ? "Alarm" : "Other";
        o.events.push_back({type, number, "vns_Object_" + name + "_" + kind + "_" + std::to_string(number)});
    }
    return o;
}

// Converts implicitly so that a call reads {"tbl", 2.0, 7.0}. Numbers are written as 0.0 rather
// than 0, because a literal 0 converts equally well to a null const char* and would be ambiguous.
// There is no destructor: CallOn frees the value once the call is over.
struct Arg {
    Arg(double d) : value(Real(d)) {}      // NOLINT: tables read better
    Arg(const char* s) : value(Str(s)) {}  // NOLINT
    ScriptValue value;
};

// A result value that frees itself.
struct Result {
    ScriptValue v;
    // Starts as a recognisable real. A built-in that returns without writing its result leaves
    // 12345 behind, and several tests check for exactly that.
    Result() { ScriptValue_InitReal(&v, 12345); }
    ~Result() { ScriptValue_Free(&v); }
    // Two copies would hold the same string and both destructors would free it.
    Result(const Result&) = delete;
    // Takes over the value and turns the source into a plain real, so the source's destructor has
    // no string left to free.
    Result(Result&& o) noexcept : v(o.v) { ScriptValue_InitReal(&o.v, 0); }
    // A wrong kind fails the test and answers NaN instead of reading a field that does not belong
    // to the value. EXPECT is used because ASSERT returns without a value and cannot stand in a
    // function that returns one.
    double Number() const {
        EXPECT_EQ(ScriptValue_Kind(v), static_cast<uint32_t>(VALUE_REAL));
        return ScriptValue_Kind(v) == VALUE_REAL ? v.real : NaN;
    }
    std::string Text() const {
        EXPECT_EQ(ScriptValue_Kind(v), static_cast<uint32_t>(VALUE_STRING));
        return ScriptValue_Kind(v) == VALUE_STRING && v.str ? v.str : "<none>";
    }
};

// Finds a built-in by name and runs it the way game code would, with the given instance as both
// self and other. An unknown name fails the test and gives back the untouched 12345.
Result CallOn(CObjectInstance* self, const char* name, std::vector<Arg> args = {}) {
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    std::vector<ScriptValue*> pointers;
    // The pointers refer to elements of args, so args must not grow or shrink between here and the
    // end of the call.
    for (Arg& a : args) pointers.push_back(&a.value);
    Result result;
    if (id >= 0) Code_Function_Call(id, self, self, &result.v, static_cast<int>(pointers.size()), pointers.data());
    // Freed after the call because the built-in reads its arguments through the pointers. The
    // result is a separate value and stays with the caller.
    for (Arg& a : args) ScriptValue_Free(&a.value);
    return result;
}
// Runs a built-in without an instance, for rows that do not depend on self. Num and Text go
// through it and also check the kind of the answer.
Result Call(const char* name, std::vector<Arg> args = {}) { return CallOn(nullptr, name, std::move(args)); }
double Num(const char* name, std::vector<Arg> args = {}) { return Call(name, std::move(args)).Number(); }
std::string Text(const char* name, std::vector<Arg> args = {}) { return Call(name, std::move(args)).Text(); }

// Sets an environment variable (TZ and tzset for a zone) for a scope.
class EnvScope {
public:
    // Keeps the name as a pointer, so it has to outlive the scope; the callers pass string
    // literals.
    EnvScope(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // Remembers whether the variable existed at all, since an unset variable and an empty one
        // must be restored differently.
        had_ = old != nullptr;
        // Copied before setenv, because the text getenv points to may be changed or released by
        // it.
        if (had_) old_ = old;
        setenv(name, value, 1);
        // The C library keeps its own reading of TZ, so a new value is taken over here. For a
        // variable such as LC_ALL the call has no effect on the result.
        tzset();
    }
    // Scopes nest and unwind in reverse order. A New York scope inside a test therefore hands back
    // the "UTC" set by the fixture's utc_, and the fixture's destruction hands back the value from
    // before the test.
    ~EnvScope() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
        tzset();
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Opens a small game for each test: three objects in a chain and one room with a single child
// instance. Tests call built-ins by name through CallOn, Call, Num and Text, then look at results,
// logs and engine globals. Those globals belong to the whole process, so SetUp puts them in a
// known state and TearDown puts them back.
class MiscBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_dialogEvents.clear();
        // Answers queued by an earlier test would otherwise be taken by this test's first dialog.
        Dialog_ClearAnswers();
        g_stepHook = nullptr;
        Run_SleepEnabled = 0;
        Code_Error_Reset();
        // Saved before it is replaced, so that TearDown can put the earlier console back.
        saved_ = g_MessageConsole;
        g_MessageConsole = &messages;
        GameData::GameDataBuilder builder;
        // The code names come from Entries itself, so the game data and the compiled table cannot
        // name different sets of handlers.
        for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
        builder.General().displayName = "MiscBuiltinsTest";
        // Base alone has Alarm 0, Other 13 and Other 63, so those events reach a child instance by
        // inheritance. User event n is Other 10 + n, which makes 13 User 3.
        builder.AddObject(Obj("base", "", {{3, 0}, {2, 0}, {7, 13}, {7, 63}}));
        builder.AddObject(Obj("mid", "base", {{3, 0}}));
        builder.AddObject(Obj("child", "mid", {{3, 0}}));
        GameData::RoomDef room;
        room.name = "first";
        GameData::RoomInstance placed;
        placed.object = "child";
        // The one instance placed in the room. The tests know it by its id, 100001, which appears
        // in the expected log lines.
        room.instances.push_back(placed);
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
        std::string error;
        ASSERT_TRUE(builder.Build(data_, &error)) << error;
        // Points into data_ and at the static tables. Both data_ and code_ are members of the
        // fixture, so they stay in place until TearDown has closed the game.
        code_ = {Entries, static_cast<int32_t>(sizeof Entries / sizeof Entries[0]), NoVariables, NoFunctions, 0, 0,
                 data_.data(), static_cast<uint32_t>(data_.size())};
        ASSERT_TRUE(Runner_OpenGame(&code_, ""));
        // Set once the game is really open. TearDown runs even after a failed ASSERT in SetUp, and
        // must then not close a game that was not opened.
        open_ = true;
        Option_ErrorDialogs = false;
        child = Instance_GetById(100001);
        ASSERT_NE(child, nullptr);
        // The date tests start from local time; with TZ at UTC both settings give the same numbers
        // until a test changes one of them.
        Date_LocalTime = true;
    }
    void TearDown() override {
        // The game is closed while g_MessageConsole still points at messages, so output made
        // during closing goes to the capture.
        if (open_) Runner_CloseGame();
        g_stepHook = nullptr;
        Dialog_ClearAnswers();
        // The on-screen tests turn this off, and a failed ASSERT may leave before they turn it on
        // again. Restoring it here keeps later tests from waiting on a window.
        Dialog_SetUnattended(true);
        Run_SleepEnabled = 1;
        // messages is destroyed with the fixture, so the global must stop pointing at it before
        // then.
        g_MessageConsole = saved_;
        Option_VariableErrors = false;
        Date_LocalTime = true;
        Code_Error_Reset();
    }
    // Turns a null last error into an empty string, so that tests can search or compare it
    // directly.
    static std::string LastError() { return g_ErrorLast ? g_ErrorLast : ""; }

    CaptureConsole messages;
    CObjectInstance* child = nullptr;
    // Set while the fixture is constructed, before SetUp, and undone after TearDown. The expected
    // date numbers rest on it wherever a test names no other zone.
    EnvScope utc_{"TZ", "UTC"};

private:
    tagIConsole* saved_ = nullptr;
    bool open_ = false;
    std::vector<uint8_t> data_;
    CompiledGameCode code_{};
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(MiscBuiltins, TheGroupRegistersItsRowsInOrderWithTheirArgumentCounts) {
    // Each name with its argument count, in registration order. The loop compares ids with first +
    // k, so inserting, removing or moving a row in the engine's group has to be repeated here.
    const std::pair<const char*, int> rows[] = {
        {"event_inherited", 0}, {"event_perform", 2}, {"event_user", 1}, {"event_perform_object", 3},
        {"external_define", -1}, {"external_call", -1}, {"external_free", 1}, {"external_define0", 3},
        {"external_define1", 4}, {"external_define2", 5}, {"external_define3", 6}, {"external_define4", 7},
        {"external_define5", 3}, {"external_define6", 3}, {"external_define7", 3}, {"external_define8", 3},
        {"external_call0", 1}, {"external_call1", 2}, {"external_call2", 3}, {"external_call3", 4},
        {"external_call4", 5}, {"external_call5", 6}, {"external_call6", 7}, {"external_call7", 8},
        {"external_call8", 9}, {"window_handle", 0}, {"window_device", 0}, {"show_debug_message", 1}, {"show_debug_overlay", 1},
        {"set_program_priority", 1}, {"set_application_title", 1}, {"variable_global_exists", 1},
        {"variable_global_get", 1}, {"variable_global_array_get", 2}, {"variable_global_array2_get", 3},
        {"variable_global_set", 2}, {"variable_global_array_set", 3}, {"variable_global_array2_set", 4},
        {"variable_local_exists", 1}, {"variable_local_get", 1}, {"variable_local_array_get", 2},
        {"variable_local_array2_get", 3}, {"variable_local_set", 2}, {"variable_local_array_set", 3},
        {"variable_local_array2_set", 4}, {"clipboard_has_text", 0}, {"clipboard_set_text", 1},
        {"clipboard_get_text", 0}, {"date_current_datetime", 0}};
    int first = -1;
    // The first row's id is found at run time, so groups registered earlier may grow without
    // breaking this test.
    ASSERT_TRUE(Code_Function_Find("event_inherited", &first));
    for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(rows[k].first, &id)) << rows[k].first;
        EXPECT_EQ(id, first + static_cast<int>(k)) << rows[k].first;
        EXPECT_EQ(Code_Function_GetArgCount(id), rows[k].second) << rows[k].first;
    }
    int last = -1;
    ASSERT_TRUE(Code_Function_Find("date_get_timezone", &last));
    // Both ends count, hence the + 1. This covers the date rows that follow date_current_datetime
    // and are not listed above.
    EXPECT_EQ(last - first + 1, 97) << "97 rows (76 without the external-library rows of Steam mode)";
    // The group sits between the interaction and data-structure groups.
    int before = -1, after = -1;
    ASSERT_TRUE(Code_Function_Find("io_handle", &before));
    // Either name will do as the start of the next group; after receives the id of the first one
    // that is found.
    ASSERT_TRUE(Code_Function_Find("ds_set_precision", &after) || Code_Function_Find("ds_map_create", &after));
    EXPECT_LT(before, first);
    EXPECT_GT(after, last);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(MiscBuiltins, EventInheritedRunsEachParentsHandlerUpTheChain) {
    // The child's and mid's handlers pass the event on and base's does not. One Step event thus
    // nests three handlers, each logged with the same instance.
    g_stepHook = [](CObjectInstance* self, CObjectInstance*) {
        if (std::string(Object_Name(g_CurrentEvent.index)) != "base") CallOn(self, "event_inherited");
    };
    g_log.clear();
    Event_Perform(child, child, ev_step, 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"child 3 0 100001 100001", "mid 3 0 100001 100001",
                                               "base 3 0 100001 100001"}));
    // At the top of the chain there is nothing more to run.
    g_log.clear();
    g_stepHook = nullptr;
    // Runs base's handler directly and logs one line. The hook is off, so nothing is passed on
    // from there.
    Event_PerformObject(child, child, Object_Find("base"), ev_step, 0);
    // Outside a handler there is no running event for event_inherited to look at, so one is set up
    // by hand: base's Step. The saved context goes back afterwards.
    const EventContext saved = g_CurrentEvent;
    g_CurrentEvent.index = Object_Find("base");
    g_CurrentEvent.type = ev_step;
    g_CurrentEvent.number = 0;
    CallOn(child, "event_inherited");
    g_CurrentEvent = saved;
    // Still the single line from Event_PerformObject: base has no parent, so event_inherited added
    // none.
    EXPECT_EQ(g_log.size(), 1u);
}

// The parent's handler is found once per resolution of the running object:
// the first object up the chain that has it runs, nothing past the table or
// the chain runs, a parent set since (with or without the lists rebuilt) is
// followed at once, and a pending room change runs nothing.
TEST_F(MiscBuiltins, EventInheritedFindsTheHandlerFromTheCurrentParentOn) {
    const int base = Object_Find("base"), mid = Object_Find("mid"), me = Object_Find("child");
    // What happens to the child's parent between the two calls of a round: nothing, a change
    // through object_set_parent, a direct write to parentIndex, or removal.
    enum class Parent { Kept, SetBuiltIn, SetInPlace, Cleared };
    // running, type and number describe the event that is claimed to be running for the second
    // call, and log is what that call should add. newParent matters just for the two Set cases.
    struct Case {
        const char* name;
        int running, type, number;
        Parent parent;
        int newParent;
        bool roomChange;
        std::vector<std::string> log;
    };
    // In the Other 13 row mid has no such handler, so the search goes on to base. Other 64 lies
    // one past the highest number the objects have, 63. A parent changed from mid to base must
    // skip mid's handler, even though the call before it ran that one.
    const Case cases[] = {
        {"step from the child", me, ev_step, 0, Parent::Kept, -1, false, {"mid 3 0 100001 100001"}},
        {"step from mid", mid, ev_step, 0, Parent::Kept, -1, false, {"base 3 0 100001 100001"}},
        {"a parent without it passes on", me, ev_other, 13, Parent::Kept, -1, false, {"base 7 13 100001 100001"}},
        {"alarm", me, ev_alarm, 0, Parent::Kept, -1, false, {"base 2 0 100001 100001"}},
        {"beyond every list", me, ev_other, 64, Parent::Kept, -1, false, {}},
        {"a type nobody has", me, ev_draw, 0, Parent::Kept, -1, false, {}},
        {"the top of the chain", base, ev_step, 0, Parent::Kept, -1, false, {}},
        {"a parent set by the built-in", me, ev_step, 0, Parent::SetBuiltIn, base, false, {"base 3 0 100001 100001"}},
        {"a parent set in place", me, ev_step, 0, Parent::SetInPlace, base, false, {"base 3 0 100001 100001"}},
        {"a parent set in place to none", me, ev_step, 0, Parent::SetInPlace, -1, false, {}},
        {"the parent cleared", me, ev_step, 0, Parent::Cleared, -1, false, {}},
        {"a room change pending", me, ev_step, 0, Parent::Kept, -1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CObjectDef* object = Object_GetByIndex(me);
        ASSERT_NE(object, nullptr);
        // Resolved with mid as the parent first, as a running game would have it.
        CallOn(nullptr, "object_set_parent", {static_cast<double>(me), static_cast<double>(mid)});
        ASSERT_EQ(object->parentIndex, mid);
        // The event context is a global; the copy is put back after the second call so that a
        // round leaves no trace.
        EventContext saved = g_CurrentEvent;
        g_CurrentEvent.index = me;
        g_CurrentEvent.type = ev_step;
        g_CurrentEvent.number = 0;
        g_log.clear();
        // This first call makes the engine find mid's handler. The second call then shows whether
        // a remembered result is dropped when the parent, the event or the running object is
        // different.
        CallOn(child, "event_inherited");
        ASSERT_EQ(g_log, (std::vector<std::string>{"mid 3 0 100001 100001"}));
        switch (c.parent) {
            case Parent::Kept: break;
            case Parent::SetBuiltIn:
                CallOn(nullptr, "object_set_parent", {static_cast<double>(me), static_cast<double>(c.newParent)});
                break;
            // Written straight into the object, so the built-in's own bookkeeping does not run;
            // the handler must still be looked for from the new parent.
            case Parent::SetInPlace: object->parentIndex = c.newParent; break;
            case Parent::Cleared: CallOn(nullptr, "object_set_parent", {static_cast<double>(me), -1.0}); break;
        }
        const int savedRequest = RoomRequest;
        // A value other than ROOM_REQUEST_NONE counts as a pending room change. It is put back
        // before the next frame could act on it.
        if (c.roomChange) RoomRequest = ROOM_REQUEST_NONE + 1;
        g_CurrentEvent.index = c.running;
        g_CurrentEvent.type = c.type;
        g_CurrentEvent.number = c.number;
        g_log.clear();
        CallOn(child, "event_inherited");
        g_CurrentEvent = saved;
        RoomRequest = savedRequest;
        EXPECT_EQ(g_log, c.log);
        // Undoes a change made in place or by the built-in, so the object table is as it was when
        // the game closes.
        object->parentIndex = mid;
    }
}

// Six calls, four log lines. 2.5 rounds to 2 and gives Alarm 0, where rounding up would have given
// Step; 13.4 becomes 13. The largest int as a user event number and NaN match no handler and log
// nothing.
TEST_F(MiscBuiltins, EventUserAndPerformRoundHalfToEven) {
    g_log.clear();
    CallOn(child, "event_user", {3.0});
    CallOn(child, "event_perform", {2.5, 0.0});
    CallOn(child, "event_perform", {7.0, 13.4});
    // Names base as the object, so its Step handler runs directly although child and mid have
    // handlers of their own.
    CallOn(child, "event_perform_object", {static_cast<double>(Object_Find("base")), 3.0, 0.0});
    CallOn(child, "event_user", {2147483647.0});
    CallOn(child, "event_user", {NaN});
    EXPECT_EQ(g_log, (std::vector<std::string>{"base 7 13 100001 100001", "base 2 0 100001 100001",
                                               "base 7 13 100001 100001", "base 3 0 100001 100001"}));
}

// ---------------------------------------------------------------------------
// Variables by name

TEST_F(MiscBuiltins, GlobalVariablesByNameWholeValuesAndElements) {
    Call("variable_global_set", {"score", 5.0});
    Result score = Call("variable_global_get", {"score"});
    EXPECT_EQ(ScriptValue_Kind(score.v), static_cast<uint32_t>(VALUE_REAL)) << "a plain real, not an array";
    EXPECT_EQ(score.Number(), 5);

    // Writing element 2 of a new variable creates three elements, 0 to 2. The two that were
    // skipped read as 0.
    Call("variable_global_array_set", {"tbl", 2.0, 7.0});
    Result tbl = Call("variable_global_get", {"tbl"});
    // ASSERT rather than EXPECT, since the lines below follow the array pointer.
    ASSERT_EQ(ScriptValue_Kind(tbl.v), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_GE(tbl.v.arr->rows, 1);
    EXPECT_EQ(tbl.v.arr->rowsTable[0].length, 3);
    EXPECT_EQ(Num("variable_global_array_get", {"tbl", 0.0}), 0);
    EXPECT_EQ(Num("variable_global_array_get", {"tbl", 2.0}), 7);

    Call("variable_global_array2_set", {"grid", 1.0, 2.0, "x"});
    EXPECT_EQ(Call("variable_global_array2_get", {"grid", 1.0, 2.0}).Text(), "x");

    // 31999 is the highest index accepted. The read with 31999.4 shows that indices are rounded to
    // a whole number.
    Call("variable_global_array_set", {"tbl", 31999.0, 9.0});
    EXPECT_EQ(Num("variable_global_array_get", {"tbl", 31999.4}), 9) << "31999.4 reads 31999";

    // Clears the last error so that the text found below can only come from the next call.
    Code_Error_Reset();
    Result untouched = Call("variable_global_array_get", {"tbl", 32000.0});
    EXPECT_EQ(untouched.Number(), 12345) << "the result stays unwritten";
    EXPECT_NE(LastError().find("Array index >= 32000"), std::string::npos) << LastError();
    // An index that is too large is reported, but it does not end the run.
    EXPECT_FALSE(g_FatalStop);
    Code_Error_Reset();
    Call("variable_global_array2_set", {"tbl", 32000.0, 0.0, 1.0});
    EXPECT_NE(LastError().find("Array index >= 32000"), std::string::npos);
    // Negative indices read 0 and write nothing, even far out.
    EXPECT_EQ(Num("variable_global_array2_get", {"tbl", -100000.0, 0.0}), 0);
    // The read of element 0 below shows that the negative row was dropped and not moved to row 0.
    Call("variable_global_array2_set", {"tbl", -100000.0, 0.0, 1.0});
    EXPECT_EQ(Num("variable_global_array_get", {"tbl", 0.0}), 0);
}

// Each check on a missing variable uses a name not seen before, so that an earlier lookup of the
// same name cannot influence the answer. TearDown turns Option_VariableErrors off again.
TEST_F(MiscBuiltins, ExistsAnswersOneForEveryNameUnlessMissingReadsFail) {
    EXPECT_EQ(Num("variable_global_exists", {"never_seen_before_1"}), 1);
    EXPECT_EQ(CallOn(child, "variable_local_exists", {"never_seen_before_2"}).Number(), 1);
    Option_VariableErrors = true;
    EXPECT_EQ(Num("variable_global_exists", {"never_seen_before_3"}), 0);
    EXPECT_EQ(CallOn(child, "variable_local_exists", {"never_seen_before_4"}).Number(), 0);
    Call("variable_global_set", {"now_set", 1.0});
    EXPECT_EQ(Num("variable_global_exists", {"now_set"}), 1);
    EXPECT_EQ(CallOn(child, "variable_local_exists", {"x"}).Number(), 1) << "a built-in variable";
    EXPECT_EQ(Num("variable_global_get", {"never_seen_before_5"}), 12345678.9);
}

// A name such as "x" is routed to the built-in variable and changes the instance's own field. A
// name that is no built-in, such as "mine", becomes a variable of that instance.
TEST_F(MiscBuiltins, LocalVariablesGoThroughBuiltinSettersAndTheInstancesOwn) {
    CallOn(child, "variable_local_set", {"x", 5.0});
    EXPECT_EQ(child->x, 5.0f) << "variable_local_set('x', 5) moves the instance";
    EXPECT_EQ(CallOn(child, "variable_local_get", {"x"}).Number(), 5);
    CallOn(child, "variable_local_array_set", {"mine", 1.0, 4.0});
    EXPECT_EQ(CallOn(child, "variable_local_array_get", {"mine", 1.0}).Number(), 4);
    // Row 2 is added to a variable that so far had one row, and the array has to grow for it.
    CallOn(child, "variable_local_array2_set", {"mine", 2.0, 0.0, 6.0});
    EXPECT_EQ(CallOn(child, "variable_local_array2_get", {"mine", 2.0, 0.0}).Number(), 6);
    Code_Error_Reset();
    CallOn(child, "variable_local_array_set", {"mine", 32000.0, 1.0});
    EXPECT_NE(LastError().find("Array index >= 32000"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Debug output

TEST_F(MiscBuiltins, DebugMessagesPrintTextRealsAndArraysAsLines) {
    // Drops what was printed while the game was opening, so that the first line is this test's
    // own.
    messages.text.clear();
    Call("show_debug_message", {"hello"});
    Call("show_debug_message", {2.5});
    Call("variable_global_array_set", {"shown", 1.0, 3.0});
    Result array = Call("variable_global_get", {"shown"});
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("show_debug_message", &id));
    // Built by hand because Arg holds just numbers and texts. The array still belongs to the
    // Result named array, which frees it at the end of the test.
    ScriptValue* args[] = {&array.v};
    Result ignored;
    Code_Function_Call(id, nullptr, nullptr, &ignored.v, 1, args);
    // "hello" and "2.50" with their line ends take 6 + 5 = 11 characters; the array's line starts
    // after them. Reals print with two decimals.
    EXPECT_EQ(messages.text.substr(0, 11), "hello\n2.50\n");
    const std::string third = messages.text.substr(11);
    EXPECT_EQ(third.front(), '{') << third;
    EXPECT_NE(third.find('}'), std::string::npos) << third;
    EXPECT_EQ(third.back(), '\n');
}

// Starts from 0x10, a bit the built-in must leave alone. Switching on adds 0x02 and gives 0x12;
// 0.5 counts as off and gives 0x10 again.
TEST_F(MiscBuiltins, DebugOverlaySetsAndClearsItsDisplayBitOnly) {
    g_DebugOverlayFlags = 0x10;
    Call("show_debug_overlay", {1.0});
    EXPECT_EQ(g_DebugOverlayFlags, 0x12u);
    Call("show_debug_overlay", {"yes"});
    EXPECT_EQ(g_DebugOverlayFlags, 0x12u) << "a string is ignored";
    Call("show_debug_overlay", {0.5});
    EXPECT_EQ(g_DebugOverlayFlags, 0x10u);
    g_DebugOverlayFlags = 0;
}

// ---------------------------------------------------------------------------
// Dates

TEST_F(MiscBuiltins, CreatingDatesUnderEachZone) {
    Date_LocalTime = true;
    // Dates are days since 30 December 1899, so 1 January 2000 is 36526. The fraction is half a
    // second, 0.5 / 86400 = 0.000005787, which created dates carry beyond the whole second.
    EXPECT_DOUBLE_EQ(Num("date_create_datetime", {2000.0, 1.0, 1.0, 0.0, 0.0, 0.0}), 36526.000005787035);
    EXPECT_DOUBLE_EQ(Num("date_create_date", {2000.0, 1.0, 1.0}), 36526.000005787035);
    {
        EnvScope zone("TZ", "America/New_York");
        // Midnight in New York in winter is 05:00 UTC, so the value is 5 / 24 = 0.208333 of a day
        // larger. With the setting on UTC the same call ignores the zone.
        EXPECT_DOUBLE_EQ(Num("date_create_datetime", {2000.0, 1.0, 1.0, 0.0, 0.0, 0.0}), 36526.20833912037);
        Date_LocalTime = false;
        EXPECT_DOUBLE_EQ(Num("date_create_datetime", {2000.0, 1.0, 1.0, 0.0, 0.0, 0.0}), 36526.000005787035);
        Date_LocalTime = true;
    }
    {
        EnvScope zone("TZ", "Europe/Berlin");
        // 02:30 does not exist that night: the clock jumps from 2 to 3.
        const double skipped = Num("date_create_datetime", {2021.0, 3.0, 28.0, 2.0, 30.0, 0.0});
        // 02:30 is taken with the winter offset of one hour, giving 01:30 UTC: 1.5 / 24 = 0.0625
        // of a day. Read back in summer time, that moment is 03:30.
        EXPECT_DOUBLE_EQ(skipped, 44283.062505787035);
        EXPECT_EQ(Num("date_get_hour", {skipped}), 3);
    }
    // Fields are truncated, the year rounded.
    EXPECT_DOUBLE_EQ(Num("date_create_datetime", {1999.5, 1.9, 1.9, 0.9, 0.0, 0.0}), 36526.000005787035);
    // The time of day alone.
    EXPECT_DOUBLE_EQ(Num("date_create_time", {12.0, 0.0, 0.0}), (43200 + 0.5) / 86400);
    // 1 h 2 min 3 s is 3600 + 120 + 3 = 3723 seconds. No date part is added, and the half second
    // is there as well.
    EXPECT_DOUBLE_EQ(Num("date_create_time", {1.0, 2.0, 3.0}), (3723 + 0.5) / 86400);
    EXPECT_FALSE(g_FatalStop);
}

// EXPECT_EXIT runs the call in a child process, so the exit does not take the test program with
// it. It checks exit code 1 and looks for the message on standard error. A NaN year is refused the
// same way as 1969.
TEST_F(MiscBuiltins, DatesBefore1970EndTheRun) {
    const char* message = "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect";
    EXPECT_EXIT(Call("date_create_date", {1969.0, 12.0, 31.0}), ::testing::ExitedWithCode(1), message);
    EXPECT_EXIT(Call("date_create_datetime", {NaN, 1.0, 1.0, 0.0, 0.0, 0.0}), ::testing::ExitedWithCode(1),
                message);
}

// The stored value is a moment in UTC and the zone is applied when it is read. 25569 is 1 January
// 1970, so 25569.5 is noon UTC and 21:00 in Tokyo, nine hours ahead.
TEST_F(MiscBuiltins, BreakingDownFollowsTheZoneSetting) {
    Date_LocalTime = false;
    EXPECT_EQ(Num("date_get_hour", {25569.5}), 12);
    Date_LocalTime = true;
    {
        EnvScope zone("TZ", "Asia/Tokyo");
        EXPECT_EQ(Num("date_get_hour", {25569.5}), 21);
        Date_LocalTime = false;
        EXPECT_EQ(Num("date_get_hour", {25569.5}), 12);
        // current_hour reads the same setting.
        std::tm now = Date_GetCurrentTime();
        std::time_t t = std::time(nullptr);
        std::tm utc{};
        // The reference comes from the C library in UTC. Tokyo has no summer time, so its hour is
        // this one plus 9, wrapped at 24.
        gmtime_r(&t, &utc);
        EXPECT_EQ(now.tm_hour, utc.tm_hour);
        Date_LocalTime = true;
        now = Date_GetCurrentTime();
        EXPECT_EQ(now.tm_hour, (utc.tm_hour + 9) % 24);
        // The built-in variable, as date_set_timezone selects.
        auto currentHour = [] {
            ScriptValue v;
            // Starts at -1, which is no hour, so a getter that writes nothing cannot match by
            // chance.
            ScriptValue_InitReal(&v, -1);
            EXPECT_TRUE(Variable_GetBuiltin(Variable_FindBuiltin("current_hour"), nullptr, NoArrayIndex, &v));
            return v.real;
        };
        Call("date_set_timezone", {1.0});
        EXPECT_EQ(currentHour(), utc.tm_hour);
        // 0.4 selects local time again, and with TZ at Tokyo the built-in variable moves by nine
        // hours.
        Call("date_set_timezone", {0.4});
        EXPECT_EQ(currentHour(), (utc.tm_hour + 9) % 24);
    }
    // Right at the epoch: 1 January 1970, not 2040.
    EXPECT_EQ(Num("date_get_year", {25569.00005}), 1970);
    EXPECT_EQ(Num("date_get_year", {25569.0}), 1970);
}

// Validity rows answer 0 instead of failing on bad input. Covered are leap years (1900 is none,
// 2000 is), fractions such as month 2.5, a text argument, a missing argument, numbers beyond an
// int, NaN and infinity, and the first value past a limit, such as second 60 or hour 24.
TEST_F(MiscBuiltins, ValidityRows) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double expected;
    };
    std::vector<Case> cases = {
        {"date_valid_date", {2000.0, 2.0, 29.0}, 1},
        {"date_valid_date", {1900.0, 2.0, 29.0}, 0},
        {"date_valid_date", {2001.0, 2.0, 29.0}, 0},
        {"date_valid_date", {1969.0, 12.0, 31.0}, 0},
        {"date_valid_date", {2000.0, 13.0, 1.0}, 0},
        {"date_valid_date", {2000.0, 2.5, 1.0}, 0},
        {"date_valid_date", {2000.0, 2.0, "1"}, 0},
        {"date_valid_date", {2000.0, 2.0}, 0},
        {"date_valid_date", {1e20, 2.0, 1.0}, 0},
        {"date_valid_date", {NaN, 2.0, 1.0}, 0},
        {"date_valid_datetime", {2000.0, 1.0, 1.0, 23.0, 59.0, 59.0}, 1},
        {"date_valid_datetime", {2000.0, 1.0, 1.0, 0.0, 0.0, 60.0}, 0},
        {"date_valid_datetime", {2000.0, 1.0, 1.0, 2.5, 0.0, 0.0}, 0},
        {"date_valid_datetime", {2000.0, 1.0, 1.0, 24.0, 0.0, 0.0}, 0},
        {"date_valid_time", {23.0, 59.0, 59.0}, 1},
        {"date_valid_time", {0.0, 60.0, 0.0}, 0},
        {"date_valid_time", {-1.0, 0.0, 0.0}, 0},
        {"date_valid_time", {0.0, 0.0, Inf}, 0},
    };
    // Many cases share a function name, so the message adds the case's position in the table.
    for (Case& c : cases) EXPECT_EQ(Num(c.name, c.args), c.expected) << c.name << " case " << (&c - &cases[0]);
}

TEST_F(MiscBuiltins, IncrementsCarryOverInUtc) {
    const double jan31 = 36922.000005787035;  // 31 January 2001
    // One month after 31 January is 31 February, which carries over to 3 March because February
    // 2001 has 28 days: 36922 + 31 = 36953.
    EXPECT_DOUBLE_EQ(Num("date_inc_month", {jan31, 1.0}), 36953.000005787035) << "3 March";
    // The amount of days is truncated, 1.9 to 1, while the hour rows below round half to even: 2.5
    // and 1.5 both add 2.
    EXPECT_DOUBLE_EQ(Num("date_inc_day", {jan31, 1.9}), jan31 + 1);
    EXPECT_DOUBLE_EQ(Num("date_inc_hour", {jan31, 2.5}), jan31 + 2.0 / 24);
    EXPECT_DOUBLE_EQ(Num("date_inc_hour", {jan31, 1.5}), jan31 + 2.0 / 24);
    EXPECT_DOUBLE_EQ(Num("date_inc_week", {jan31, 1.0}), jan31 + 7);
    EXPECT_DOUBLE_EQ(Num("date_inc_year", {jan31, 1.0}), jan31 + 365);
    EXPECT_DOUBLE_EQ(Num("date_inc_minute", {jan31, 90.0}), jan31 + 90.0 / 1440);
    EXPECT_DOUBLE_EQ(Num("date_inc_second", {jan31, 30.0}), jan31 + 30.0 / 86400);
    {
        // Whatever the zone setting.
        EnvScope zone("TZ", "America/New_York");
        EXPECT_DOUBLE_EQ(Num("date_inc_month", {jan31, 1.0}), 36953.000005787035);
    }
    // A value that cannot be broken down comes back unchanged.
    EXPECT_EQ(Num("date_inc_day", {20000.0, 1.0}), 20000.0);
    // Checked with isnan, as comparing NaN with NaN would fail even when the value came back
    // unchanged.
    EXPECT_TRUE(std::isnan(Num("date_inc_day", {NaN, 1.0})));
    EXPECT_EQ(Num("date_inc_year", {jan31, NaN}), jan31);
    EXPECT_EQ(Num("date_inc_year", {jan31, 2147483647.0}), jan31) << "the year does not fit";
}

// Uses UTC so that the created dates and the fields read from them do not depend on a zone.
TEST_F(MiscBuiltins, FieldGettersAndYearPositions) {
    Date_LocalTime = false;
    const double jan7 = Num("date_create_date", {2024.0, 1.0, 7.0});
    const double jan8 = Num("date_create_date", {2024.0, 1.0, 8.0});
    // The week is the number of full seven-day spans since 1 January, whatever the weekday: 7
    // January is six days in and gives 0, 8 January is seven days in and gives 1.
    EXPECT_EQ(Num("date_get_week", {jan7}), 0);
    EXPECT_EQ(Num("date_get_week", {jan8}), 1);
    const double dec31 = Num("date_create_datetime", {2024.0, 12.0, 31.0, 5.0, 6.0, 7.0});
    // The day of the year counts from 1, so the last day of a leap year is 366.
    EXPECT_EQ(Num("date_get_day_of_year", {dec31}), 366);
    EXPECT_EQ(Num("date_get_year", {dec31}), 2024);
    EXPECT_EQ(Num("date_get_month", {dec31}), 12);
    EXPECT_EQ(Num("date_get_day", {dec31}), 31);
    EXPECT_EQ(Num("date_get_minute", {dec31}), 6);
    EXPECT_EQ(Num("date_get_second", {dec31}), 7);
    // Weekdays count from Sunday as 0.
    EXPECT_EQ(Num("date_get_weekday", {dec31}), 2) << "a Tuesday";
    EXPECT_EQ(Num("date_days_in_month", {dec31}), 31);
    EXPECT_EQ(Num("date_days_in_year", {dec31}), 366);
    EXPECT_EQ(Num("date_leap_year", {dec31}), 1);
    const double jan1 = Num("date_create_datetime", {2023.0, 1.0, 1.0, 5.0, 0.0, 0.0});
    EXPECT_EQ(Num("date_get_day_of_year", {jan1}), 1);
    // Hours, minutes and seconds of the year count from 0, unlike the day. 05:00 on 1 January is
    // hour 5, minute 5 * 60 = 300 and second 300 * 60 = 18000.
    EXPECT_EQ(Num("date_get_hour_of_year", {jan1}), 5);
    EXPECT_EQ(Num("date_get_minute_of_year", {jan1}), 300);
    EXPECT_EQ(Num("date_get_second_of_year", {jan1}), 18000);
    EXPECT_EQ(Num("date_days_in_month", {Num("date_create_date", {2023.0, 2.0, 3.0})}), 28);
    EXPECT_EQ(Num("date_leap_year", {jan1}), 0);
    // Values that cannot be broken down.
    const char* rows[] = {"date_get_year",  "date_get_month",      "date_get_week",      "date_get_day",
                          "date_get_hour",  "date_get_minute",     "date_get_second",    "date_get_weekday",
                          "date_get_day_of_year", "date_get_hour_of_year", "date_get_minute_of_year",
                          "date_get_second_of_year", "date_days_in_month", "date_days_in_year", "date_leap_year"};
    // 20000 lies before 25569, the day number of 1 January 1970, and so cannot be broken down any
    // more than NaN or the infinities.
    for (double bad : {20000.0, NaN, Inf, -Inf}) {
        for (const char* row : rows) EXPECT_EQ(Num(row, {bad}), -1) << row << " " << bad;
        EXPECT_EQ(Num("date_is_today", {bad}), 0);
        EXPECT_EQ(Text("date_datetime_string", {bad}), "invalid time");
    }
    EXPECT_EQ(Num("date_is_today", {Num("date_current_datetime")}), 1);
    EXPECT_EQ(Num("date_is_today", {Num("date_current_datetime") - 1}), 0);
}

// Spans are plain differences without a sign, so swapping the arguments changes nothing. A year
// counts as 365.25 days and a month as a twelfth of that, which makes 365.25 days exactly 1 year
// or 12 months.
TEST_F(MiscBuiltins, SpansComparisonsAndParts) {
    EXPECT_EQ(Num("date_day_span", {40000.25, 40003.0}), Num("date_day_span", {40003.0, 40000.25}));
    EXPECT_DOUBLE_EQ(Num("date_year_span", {40000.0, 40365.25}), 1);
    EXPECT_DOUBLE_EQ(Num("date_month_span", {40000.0, 40365.25}), 12);
    EXPECT_DOUBLE_EQ(Num("date_week_span", {40000.0, 40014.0}), 2);
    EXPECT_DOUBLE_EQ(Num("date_hour_span", {40000.0, 40000.5}), 12);
    EXPECT_DOUBLE_EQ(Num("date_minute_span", {40000.0, 40001.0}), 1440);
    EXPECT_DOUBLE_EQ(Num("date_second_span", {40000.0, 40001.0}), 86400);
    // Date comparison drops the fraction, so both values are day 40000. Time comparison drops the
    // day and finds 0.9 later than 0.1.
    EXPECT_EQ(Num("date_compare_date", {40000.9, 40000.1}), 0);
    EXPECT_EQ(Num("date_compare_time", {40000.9, 40000.1}), 1);
    EXPECT_EQ(Num("date_compare_datetime", {40000.1, 40000.9}), -1);
    EXPECT_EQ(Num("date_compare_datetime", {40000.1, 40000.1}), 0);
    EXPECT_EQ(Num("date_date_of", {40000.75}), 40000);
    EXPECT_DOUBLE_EQ(Num("date_time_of", {40000.75}), 0.75);
    // date_current_date carries the time of day too, so the two values nearly agree. The tolerance
    // of 1.5 seconds covers the clock moving on between the calls.
    const double a = Num("date_current_date"), b = Num("date_current_datetime");
    EXPECT_NEAR(a, b, 1.5 / 86400);
}

// The texts follow the locale named in the environment, fixed here so that the expected strings
// hold on machines with other settings.
TEST_F(MiscBuiltins, TextFormsUseTheUsersLocaleWithoutSwitchingTheProcess) {
    EnvScope locale("LC_ALL", "C.UTF-8");
    Date_LocalTime = false;
    EXPECT_EQ(Text("date_datetime_string", {25569.5}), "Thu Jan  1 12:00:00 1970");
    EXPECT_EQ(Text("date_date_string", {25569.5}), "01/01/70");
    EXPECT_EQ(Text("date_time_string", {25569.5}), "12:00:00");
    EXPECT_EQ(Text("date_time_string", {25569.0}), "00:00:00");
    // setlocale with a null name just asks. "C" shows that formatting did not change the locale
    // the rest of the process uses.
    EXPECT_STREQ(setlocale(LC_TIME, nullptr), "C");
}

// The setting has two states, 0 for local time and 1 for UTC. The argument is rounded first, so
// 0.4 means 0; other values, such as -3, read back as 1.
TEST_F(MiscBuiltins, TimeZoneSetting) {
    EXPECT_EQ(Num("date_get_timezone"), 0);
    EXPECT_EQ(Num("date_set_timezone", {1.0}), 0);
    EXPECT_EQ(Num("date_get_timezone"), 1);
    EXPECT_FALSE(Date_LocalTime);
    Call("date_set_timezone", {0.4});
    EXPECT_EQ(Num("date_get_timezone"), 0) << "0.4 selects local time";
    Call("date_set_timezone", {-3.0});
    EXPECT_EQ(Num("date_get_timezone"), 1);
}

// ---------------------------------------------------------------------------
// Clipboard, title, handles and priority

TEST_F(MiscBuiltins, ClipboardRemembersAnEmptyTextAsText) {
    Call("clipboard_set_text", {"q"});
    EXPECT_EQ(Num("clipboard_has_text"), 1);
    EXPECT_EQ(Text("clipboard_get_text"), "q");
    Result set = Call("clipboard_set_text", {""});
    // A result of 0 also shows that the built-in wrote its result, which would otherwise still be
    // 12345.
    EXPECT_EQ(set.Number(), 0);
    EXPECT_EQ(Num("clipboard_has_text"), 1) << "an empty text is still text";
    EXPECT_EQ(Text("clipboard_get_text"), "");
}

// Checks just the kind of the handles, since their values depend on the display in use. A number
// given as a title must not stop the run.
TEST_F(MiscBuiltins, HandlesArePointersAndTitlesIgnoreNumbers) {
    Result handle = Call("window_handle");
    EXPECT_EQ(ScriptValue_Kind(handle.v), static_cast<uint32_t>(VALUE_PTR));
    Result device = Call("window_device");
    EXPECT_EQ(ScriptValue_Kind(device.v), static_cast<uint32_t>(VALUE_PTR));
    Call("set_application_title", {5.0});
    Call("set_application_title", {"Title"});
    EXPECT_FALSE(g_FatalStop);
}

// A plain TEST, because the mapping is a pure function and needs no game. Lower nice values mean
// more processor time, so the sign turns round: level 3 gives -20 and -3 gives 19. Level 5 lies
// outside the range and counts as normal.
TEST(MiscPriority, LevelsMapToNiceValues) {
    const std::pair<int, int> table[] = {{3, -20}, {2, -10}, {1, -5}, {0, 0}, {-1, 5}, {-2, 10}, {-3, 19}, {5, 0}};
    for (auto [level, nice] : table) EXPECT_EQ(MiscM_NiceForPriority(level), nice) << level;
}

// Runs in a child process because an unprivileged process cannot undo a raised nice value, and the
// rest of the tests would stay slowed down. -1.6 rounds to -2, which means nice 10.
TEST_F(MiscBuiltins, PriorityChangesTheMainThreadsNiceInAChild) {
    // Linux keeps the nice value per thread, so it is read for this thread's id.
    auto niceOfThisThread = [] {
        return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    };
    EXPECT_EXIT(
        {
            // Back to 0 from a start above it needs a privilege the run may lack.
            const int start = niceOfThisThread();
            Call("set_program_priority", {5.0});
            const int atFive = niceOfThisThread();
            Call("set_program_priority", {-1.6});
            const int lowered = niceOfThisThread();
            Call("set_program_priority", {3.0});  // refused without the privilege: ignored
            const bool fiveIsNormal = atFive == 0 || (start > 0 && atFive == start);
            std::exit(fiveIsNormal && lowered == 10 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Hashes and Base64

TEST_F(MiscBuiltins, DigestsAndBase64OfText) {
    EXPECT_EQ(Text("md5_string_utf8", {"abc"}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text("sha1_string_utf8", {"abc"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The unicode rows hash 16-bit units instead of UTF-8 bytes, so even plain ASCII text gives a
    // different digest.
    EXPECT_EQ(Text("md5_string_unicode", {"abc"}), "ce1473cf80c6b3fda8e3dfc006adc315");
    EXPECT_EQ(Text("sha1_string_unicode", {"abc"}), "9f04f41a848514162050e3d68c1a7abb441dc2b5");
    // U+1F600 as four bytes hashes as its low 16 bits, 0xF600: the same as U+F600.
    EXPECT_EQ(Text("md5_string_unicode", {"\xF0\x9F\x98\x80"}), Text("md5_string_unicode", {"\xEF\x98\x80"}));
    EXPECT_EQ(Text("sha1_string_unicode", {"a\xF0\x9F\x98\x80z"}), Text("sha1_string_unicode", {"a\xEF\x98\x80z"}));
    EXPECT_EQ(Text("base64_encode", {"abc"}), "YWJj");
    EXPECT_EQ(Text("base64_decode", {"YWJj"}), "abc");
    EXPECT_EQ(Text("base64_decode", {"YWI="}), "ab");
    EXPECT_EQ(Text("base64_decode", {"YQ==YWJj"}), "a") << "decoding stops at the first '='";
    EXPECT_EQ(Text("base64_encode", {""}), "");
    // A number in place of a text, or one argument too many, gives an empty text and, as the last
    // check shows, no error message.
    for (const char* row : {"base64_encode", "base64_decode", "md5_string_utf8", "md5_string_unicode", "md5_file",
                            "sha1_string_utf8", "sha1_string_unicode", "sha1_file"}) {
        EXPECT_EQ(Text(row, {1.0}), "") << row;
        EXPECT_EQ(Text(row, {"a", "b"}), "") << row;
    }
    EXPECT_EQ(LastError(), "");
}

// The application surface's switch: the room pass stops (and starts again)
// putting the surface on the back buffer; a wrong call changes nothing.
TEST_F(MiscBuiltins, ApplicationSurfaceDrawSwitch) {
    ASSERT_EQ(ApplicationSurface.drawEnabled, 1);
    // The value must be above 0.5 to switch on: 0.7 does, 0.5 and NaN do not. A text or a wrong
    // number of arguments is an error.
    const struct {
        std::vector<Arg> args;
        int expected;
        bool error;
    } Cases[] = {
        {{0.0}, 0, false}, {{0.7}, 1, false}, {{0.5}, 0, false}, {{1.0}, 1, false},
        {{"0"}, 1, true},  {{}, 1, true},     {{0.0, 0.0}, 1, true}, {{NaN}, 0, false},
    };
    for (const auto& c : Cases) {
        // Each case starts from 1. The error cases expect 1 as well, which shows that a refused
        // call left the switch alone.
        ApplicationSurface.drawEnabled = 1;
        Code_Error_Reset();
        Call("application_surface_draw_enable", c.args);
        EXPECT_EQ(ApplicationSurface.drawEnabled, c.expected) << c.args.size();
        EXPECT_EQ(!LastError().empty(), c.error) << LastError();
    }
    ApplicationSurface.drawEnabled = 1;
}

// The timer: microseconds of the engine's clock, under both names; any
// argument is an error.
TEST_F(MiscBuiltins, TheTimerReadsTheEnginesClockInMicroseconds) {
    for (const char* row : {"get_timer", "Zarn_GetTimer"}) {
        Code_Error_Reset();
        // The built-in's value is bracketed by two direct readings of the engine's clock, which
        // proves that it uses the same clock and the same unit.
        const double before = static_cast<double>(Timing_GetTime());
        const double first = Num(row);
        EXPECT_GE(first, before) << row;
        EXPECT_LE(first, static_cast<double>(Timing_GetTime())) << row;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // sleep_for waits at least the given time, so 20 ms must show as 20000 microseconds or
        // more. There is no upper limit, since a busy machine may sleep longer.
        EXPECT_GE(Num(row) - first, 20000) << row;
        EXPECT_EQ(LastError(), "") << row;
        Call(row, {1.0});
        EXPECT_NE(LastError().find("Illegal argument count"), std::string::npos) << row << ": " << LastError();
    }
    Code_Error_Reset();
}

// The same name is first placed beside the program with "abc" and then in the save area with other
// bytes. The digest must change to the save area's file, and be empty once both files are gone.
TEST_F(MiscBuiltins, FileDigestsPreferTheSaveAreasCopy) {
    // A name of this process: tests running beside it may list the folders.
    const std::string nameText = "misc_digest_" + std::to_string(getpid()) + ".txt";
    const char* name = nameText.c_str();
    char programPath[2048];
    LoadSave_GetProgramPath(programPath, sizeof programPath, name);
    // An empty path would mean that none could be formed, and writing and removing would then go
    // to the wrong place.
    ASSERT_NE(programPath[0], 0);
    ASSERT_TRUE(LoadSave_WriteWholeFile(programPath, "abc", 3));
    EXPECT_EQ(Text("md5_file", {name}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text("sha1_file", {name}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 5000 bytes in the save area: read in pieces.
    std::string big(5000, 'z');
    ASSERT_TRUE(LoadSave_WriteSaveFile(name, big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(Text("md5_file", {name}), MD5_TextOf(big.data(), big.size()));
    char savePath[2048];
    LoadSave_GetSavePath(savePath, sizeof savePath, name);
    std::remove(savePath);
    std::remove(programPath);
    EXPECT_EQ(Text("md5_file", {name}), "");
    EXPECT_EQ(Text("sha1_file", {"no_such_file_here.bin"}), "");
}

// The save area's copy is read 64 KB at a time: sizes on either side of a
// read's end and of a digest block's, with bytes that differ by place, so that
// a read dropped, repeated or cut short changes the digest.
TEST_F(MiscBuiltins, FileDigestsOverManyReadsMatchTheDigestsOfTheBytes) {
    const std::string nameText = "misc_digest_reads_" + std::to_string(getpid()) + ".bin";
    const char* name = nameText.c_str();
    const size_t chunk = size_t(1) << 16;
    // A digest block has 64 bytes, hence 63, 64 and 65; the values around chunk test the end of a
    // read. The last size takes three full reads and a short one of 17 bytes.
    for (const size_t size : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), chunk - 1, chunk, chunk + 1,
                              3 * chunk + 17}) {
        std::string bytes(size, '\0');
        // Seeded from the size, so that each size has its own bytes and a failure can be repeated.
        uint32_t seed = static_cast<uint32_t>(size) + 7u;
        // Takes the top byte of each step, because the low bits of such a generator repeat after a
        // few steps. The unsigned product wraps by definition.
        for (char& b : bytes) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        ASSERT_TRUE(LoadSave_WriteSaveFile(name, bytes.data(), static_cast<int>(bytes.size()))) << size;
        EXPECT_EQ(Text("md5_file", {name}), MD5_TextOf(bytes.data(), bytes.size())) << size;
        EXPECT_EQ(Text("sha1_file", {name}), SHA1_TextOf(bytes.data(), bytes.size())) << size;
    }
    char savePath[2048];
    LoadSave_GetSavePath(savePath, sizeof savePath, name);
    std::remove(savePath);
}

// ---------------------------------------------------------------------------
// Dialogs

TEST_F(MiscBuiltins, AsynchronousMessagesOpenOneAtATimeAndReportInCallOrder) {
    // The tests compare against this starting count, so dialogs shown earlier in the process do
    // not matter.
    const int shownBefore = Dialog_ShownCount();
    const double first = Num("show_message_async", {"one"});
    const double second = Num("show_message_async", {2.0});
    const double third = Num("show_message_async", {2.5});
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    EXPECT_EQ(Dialog_ShownCount(), shownBefore + 1) << "one dialog at a time";
    EXPECT_EQ(Dialog_LastShown().text, "one");
    EXPECT_TRUE(g_dialogEvents.empty()) << "answers arrive at the asynchronous stage";
    // One frame is enough for all three: each unattended dialog is answered at once, its event is
    // delivered and the next one opens.
    Runner_StepFrames(1);
    ASSERT_EQ(g_dialogEvents.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(g_dialogEvents[static_cast<size_t>(k)].id, first + k);
        EXPECT_EQ(g_dialogEvents[static_cast<size_t>(k)].status, 1);
    }
    EXPECT_EQ(Dialog_ShownCount(), shownBefore + 3);
    EXPECT_EQ(Dialog_LastShown().text, "2.50");
    // The queue must be empty again, or a request would be left over for a later frame.
    EXPECT_EQ(g_DialogQueue, nullptr);
}

// Answers are queued ahead of the requests and handed out in the same order, so request k gets
// answer k even though four of the dialogs open later.
TEST_F(MiscBuiltins, AsynchronousQuestionsAndLogins) {
    Dialog_QueueAnswer(1);
    const double yes = Num("show_question_async", {"Sure?#Really?"});
    // '#' in a game's text is a line break and reaches the dialog as a carriage return.
    EXPECT_EQ(Dialog_LastShown().text, "Sure?\rReally?");
    Dialog_QueueAnswer(0);
    const double no = Num("show_question_async", {"Sure?"});
    Dialog_QueueAnswer(1, "ab", "pw");
    const double login = Num("get_login_async", {"ab", "pw"});
    // The scripted answer carries names although it cancels. The checks on event 3 show that a
    // cancelled login reports empty texts whatever was typed.
    Dialog_QueueAnswer(0, "ab", "pw");
    const double cancelled = Num("get_login_async", {"x", "y"});
    Dialog_QueueAnswer(1, "", "pw");
    const double anonymous = Num("get_login_async", {"", ""});
    Runner_StepFrames(1);
    ASSERT_EQ(g_dialogEvents.size(), 5u);
    const DialogEvent& y = g_dialogEvents[0];
    EXPECT_EQ(y.id, yes);
    EXPECT_EQ(y.result, "1");
    EXPECT_EQ(y.value, 1);
    EXPECT_EQ(y.status, 1);
    const DialogEvent& n = g_dialogEvents[1];
    EXPECT_EQ(n.id, no);
    EXPECT_EQ(n.result, "");
    EXPECT_EQ(n.value, 0);
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(g_dialogEvents[2].id, login);
    // In these cases an accepted login with a user name has the name's byte length plus one as its
    // status, 2 + 1 = 3 here. An empty name gives 0, the same as Cancel, though its password still
    // arrives.
    EXPECT_EQ(g_dialogEvents[2].status, 3) << "two-byte user name";
    EXPECT_EQ(g_dialogEvents[2].username, "ab");
    EXPECT_EQ(g_dialogEvents[2].password, "pw");
    EXPECT_EQ(g_dialogEvents[3].id, cancelled);
    EXPECT_EQ(g_dialogEvents[3].status, 0);
    EXPECT_EQ(g_dialogEvents[3].username, "");
    EXPECT_EQ(g_dialogEvents[3].password, "");
    EXPECT_EQ(g_dialogEvents[4].id, anonymous);
    EXPECT_EQ(g_dialogEvents[4].status, 0);
    EXPECT_EQ(g_dialogEvents[4].password, "pw");

    // Unattended without a script: the defaults are accepted.
    Num("get_login_async", {"me", "secret"});
    Runner_StepFrames(1);
    ASSERT_EQ(g_dialogEvents.size(), 6u);
    EXPECT_EQ(g_dialogEvents[5].username, "me");
    EXPECT_EQ(g_dialogEvents[5].password, "secret");
    EXPECT_EQ(g_dialogEvents[5].status, 3);
    // Anything but two texts opens nothing.
    EXPECT_EQ(Num("get_login_async", {1.0, "pw"}), 12345);
    EXPECT_EQ(g_DialogQueue, nullptr);
}

// Modal calls return their answer directly and raise no event. Without a queued answer the
// unattended dialog accepts its default.
TEST_F(MiscBuiltins, ModalInputShowsTheDefaultAndAnswers) {
    Dialog_QueueAnswer(0);
    EXPECT_EQ(Num("get_integer", {"p", 5.0}), 5) << "Cancel gives the default";
    // The default 5.0 is shown as "5" by get_integer and get_string_async but as "5.00" by
    // get_string.
    EXPECT_EQ(Dialog_LastShown().edit, "5");
    Dialog_QueueAnswer(1, "3.7");
    // get_integer does not round the typed number, in spite of its name.
    EXPECT_DOUBLE_EQ(Num("get_integer", {"p", 5.0}), 3.7);
    Dialog_QueueAnswer(0);
    // Cancel gives an empty text here, where get_integer gives its default.
    EXPECT_EQ(Text("get_string", {"p", 5.0}), "");
    EXPECT_EQ(Dialog_LastShown().edit, "5.00");
    EXPECT_EQ(Text("get_string", {"p", "typed"}), "typed") << "unattended: the default";
    Dialog_QueueAnswer(1, "abc");
    EXPECT_EQ(Text("get_string", {"p", ""}), "abc");
    Dialog_QueueAnswer(1, "x");
    Num("get_string_async", {"p", 5.0});
    EXPECT_EQ(Dialog_LastShown().edit, "5");
    EXPECT_EQ(Num("show_question", {"q"}), 1) << "unattended: Yes";
    Dialog_QueueAnswer(0);
    EXPECT_EQ(Num("show_question", {"q"}), 0);
    EXPECT_EQ(Num("show_message", {"hello"}), 1);
    Runner_StepFrames(1);
    // Just get_string_async reports through an event; the modal calls made after it added none.
    ASSERT_EQ(g_dialogEvents.size(), 1u);
    EXPECT_EQ(g_dialogEvents[0].result, "x");
}

// A modal dialog opened over an asynchronous one must take its own answer and leave the other
// waiting. The frame in between shows that no event comes while the first is open.
TEST_F(MiscBuiltins, AModalQuestionLeavesAnOpenAsynchronousOneOpen) {
    Dialog_QueueAnswer(DialogAnswer_StayOpen);
    const double id = Num("show_question_async", {"async?"});
    EXPECT_EQ(InputQueryM_OpenId(), id);
    Dialog_QueueAnswer(1);
    EXPECT_EQ(Num("show_question", {"modal?"}), 1);
    Runner_StepFrames(1);
    EXPECT_TRUE(g_dialogEvents.empty());
    EXPECT_EQ(InputQueryM_OpenId(), id) << "still open";
    // Answers the waiting dialog as a user would, after the modal one has gone. The event follows
    // in the next frame.
    InputQueryM_AnswerOpen(0, nullptr, nullptr);
    Runner_StepFrames(1);
    ASSERT_EQ(g_dialogEvents.size(), 1u);
    EXPECT_EQ(g_dialogEvents[0].id, id);
    EXPECT_EQ(g_dialogEvents[0].status, 0);
}

TEST_F(MiscBuiltins, LongTextsAreCutAtCharacterBoundaries) {
    std::string euros;
    for (int k = 0; k < 4096; ++k) euros += "\xE2\x82\xAC";
    const std::string cut = Dialog_EditText(euros.c_str());
    // 4096 signs of three bytes make 12288 bytes. The limit of 8192 falls inside the 2731st sign,
    // which is kept whole, so the result has 8193 bytes.
    EXPECT_EQ(cut.size(), 2731u * 3) << "4096 euro signs answer 2731 of them";
    Dialog_QueueAnswer(1, euros.c_str());
    EXPECT_EQ(Text("get_string", {"p", ""}), cut);

    // 5000 units from 2500 four-byte characters: all of them, 10000 bytes, cut to 8192.
    std::string faces;
    for (int k = 0; k < 2500; ++k) faces += "\xF0\x9F\x98\x80";
    EXPECT_EQ(Dialog_EditText(faces.c_str()).size(), 2048u * 4);
    std::string ascii(5000, 'a');
    // Single-byte text is stopped by the limit on characters, 4096, well before the limit in
    // bytes.
    EXPECT_EQ(Dialog_EditText(ascii.c_str()).size(), 4096u);

    std::string accents;
    for (int k = 0; k < 5000; ++k) accents += "\xC3\xA9";
    char buffer[DialogBufferSize];
    Dialog_CopyToBuffer(buffer, accents.c_str());
    // 5000 two-byte letters make 10000 bytes; 8192 of them are 4096 whole letters, so the cut
    // splits none.
    EXPECT_EQ(std::strlen(buffer), 8192u);
    Dialog_QueueAnswer(0);
    Num("get_integer", {accents.c_str(), accents.c_str()});
    EXPECT_EQ(Dialog_LastShown().edit.size(), 8192u) << "the default is cut into the answer buffer";
    EXPECT_EQ(Dialog_LastShown().text.size(), 8192u) << "and the prompt like it";
}

// ---------------------------------------------------------------------------
// Splash and message-style rows

TEST_F(MiscBuiltins, SplashRowsShowNothingAndClearTheKeys) {
    CaptureConsole trace;
    tagIConsole* savedTrace = g_TraceConsole;
    // trace is a local, so the global has to be put back before the test ends. The lines up to
    // there use EXPECT alone, because a failing ASSERT would return early and leave the global
    // pointing at a dead object.
    g_TraceConsole = &trace;
    constexpr int KeyA = 'A';
    // Marks a key as held, so that the check after show_video can see the splash call release it.
    g_Input.keys.down[KeyA] = 1;
    Call("show_video", {"missing", 0.0, 0.0});
    EXPECT_EQ(g_Input.keys.down[KeyA], 0) << "keys cleared";
    EXPECT_EQ(LastError(), "");
    EXPECT_TRUE(g_Splash.main);
    // The second argument chooses full screen. Both flags are checked, since the earlier
    // show_video had set main and this call must clear it.
    Call("show_image", {"missing", 1.0, 10.0});
    EXPECT_TRUE(g_Splash.fullScreen);
    EXPECT_FALSE(g_Splash.main);
    Call("show_text", {"missing", 0.0, 255.0, 1.0});
    EXPECT_EQ(g_Splash.colour, 255);
    Call("splash_set_caption", {"cap"});
    EXPECT_STREQ(g_Splash.caption, "cap");
    // A caption that is not a text removes the earlier one and leaves a null pointer, not an empty
    // string.
    Call("splash_set_caption", {1.0});
    EXPECT_EQ(g_Splash.caption, nullptr);
    // Sizes are rounded: 320.4 becomes 320 and 200.6 becomes 201.
    Call("splash_set_size", {320.4, 200.6});
    EXPECT_EQ(g_Splash.width, 320);
    EXPECT_EQ(g_Splash.height, 201);
    Call("splash_set_scale", {1.25});
    EXPECT_EQ(g_Splash.scale, 1.25);
    Call("splash_set_stop_key", {0.6});
    EXPECT_TRUE(g_Splash.stopKey);

    trace.text.clear();
    Call("message_size", {1.0, 2.0});
    EXPECT_EQ(trace.text, "message_size(w,h)not impleneted\n");
    EXPECT_EQ(Text("get_directory", {"x"}), "");
    EXPECT_EQ(Num("show_message_ext", {"a", "b", "c", "d"}), 1);
    EXPECT_EQ(Num("show_menu", {"a", 1.0}), 0);
    g_TraceConsole = savedTrace;
    int first = -1, last = -1;
    ASSERT_TRUE(Code_Function_Find("splash_set_caption", &first));
    ASSERT_TRUE(Code_Function_Find("get_directory_alt", &last));
    // The group's rows are consecutive, so the two ids give its size with both ends counted.
    EXPECT_EQ(last - first + 1, 39);
}

// The second argument decides whether the run ends. The message is kept as the last error either
// way, and g_FatalStop is the sign that the engine is to stop.
TEST_F(MiscBuiltins, ShowErrorGoesOnUnlessAborting) {
    Call("show_error", {"x", 0.0});
    EXPECT_NE(LastError().find("x"), std::string::npos);
    EXPECT_FALSE(g_FatalStop);
    Call("show_error", {"y", 1.0});
    EXPECT_TRUE(g_FatalStop) << "the run ends";
}

// Saves the open dialog's window (with VIMBLE_FRAME_DIR) and counts its dark
// pixels: the text drawn.
int SaveDialogWindow(const char* name) {
    SDL_Window* window = SDL_GetWindowFromID(InputQueryM_OpenWindowId());
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    // The pixels are read below as 32-bit values, so another format is refused. The -1 makes the
    // caller's EXPECT_GT fail, as it does when no dialog is open.
    if (!surface || surface->format->BytesPerPixel != 4) return -1;
    std::vector<uint32_t> pixels(size_t(surface->w) * surface->h);
    int dark = 0;
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x) {
            // Rows are stepped by the surface's pitch in bytes, which may be larger than the width
            // times four.
            uint32_t p = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch)[x];
            pixels[size_t(y) * surface->w + x] = p | 0xFF000000u;
            // Judges a pixel by its lowest byte alone, which is enough to tell dark text from a
            // light background.
            dark += (p & 0xFF) < 0x40;
        }
    GLTest_SaveFrame(name, pixels, surface->w, surface->h);
    return dark;
}

// Queues the event and runs the message pump at once, so the dialog has handled it before the next
// line of the test looks at it.
void PushToDialog(SDL_Event event) {
    SDL_PushEvent(&event);
    ProcessMessages();
}
// Addressed to the dialog that is open at this moment, so it must be built after the dialog opens.
// The text has to fit SDL's fixed buffer of 32 bytes with its terminator.
SDL_Event Typed(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = InputQueryM_OpenWindowId();
    std::strcpy(e.text.text, text);
    return e;
}
// Fills in the key symbol and the window and leaves the other fields zero, so no modifier is held.
SDL_Event Key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = InputQueryM_OpenWindowId();
    e.key.keysym.sym = key;
    return e;
}

// The dialog's own window, drawn on SDL's dummy display: typed text and Return
// answer it through the message pump.
TEST_F(MiscBuiltins, OnScreenInputDialogTakesTypedTextAndReturn) {
    Dialog_SetUnattended(false);
    // Stands for a game window that already takes typed text. The check after Return makes sure
    // that closing the dialog did not switch this off.
    SDL_StartTextInput();
    const double id = Num("get_string_async", {"Your name?#(a second line)", "ab"});
    const unsigned windowId = InputQueryM_OpenWindowId();
    ASSERT_NE(windowId, 0u) << SDL_GetError();
    EXPECT_EQ(InputQueryM_OpenId(), id);
    // Typed text goes after the default "ab". The euro sign checks that input of several bytes
    // arrives whole.
    PushToDialog(Typed("c\xE2\x82\xAC"));
    EXPECT_EQ(InputQueryM_OpenId(), id) << "typing does not answer";
    // The prompt's two lines, the edit with its text and the two buttons.
    EXPECT_GT(SaveDialogWindow("dialog_input"), 200) << "text was drawn";
    PushToDialog(Key(SDLK_RETURN));
    EXPECT_EQ(InputQueryM_OpenWindowId(), 0u) << "answered and closed";
    EXPECT_TRUE(SDL_IsTextInputActive()) << "the game's window still takes typed text";
    // The dialog has closed by now; turning this back on keeps the frame below from opening
    // windows.
    Dialog_SetUnattended(true);
    Runner_StepFrames(1);
    ASSERT_EQ(g_dialogEvents.size(), 1u);
    EXPECT_EQ(g_dialogEvents[0].result, "abc\xE2\x82\xAC");
    EXPECT_EQ(g_dialogEvents[0].status, 1);
}

// Takes two dialogs through their windows by keyboard: "c" is added to the user name, Tab moves to
// the password, and Return accepts.
TEST_F(MiscBuiltins, OnScreenLoginAndQuestionDialogs) {
    Dialog_SetUnattended(false);
    const double login = Num("get_login_async", {"ab", ""});
    ASSERT_NE(InputQueryM_OpenWindowId(), 0u);
    PushToDialog(Typed("c"));
    PushToDialog(Key(SDLK_TAB));
    PushToDialog(Typed("secret"));
    EXPECT_GT(SaveDialogWindow("dialog_login"), 100);
    PushToDialog(Key(SDLK_RETURN));
    // The login has been answered but its event has not been delivered, so the question stays
    // queued without a window until the next frame.
    const double question = Num("show_question_async", {"Really quit the game and lose everything?"});
    EXPECT_EQ(InputQueryM_OpenWindowId(), 0u) << "waits for the login's event";
    Runner_StepFrames(1);
    ASSERT_EQ(g_dialogEvents.size(), 1u);
    ASSERT_NE(InputQueryM_OpenWindowId(), 0u) << "opened once the login's event was delivered";
    EXPECT_GT(SaveDialogWindow("dialog_question"), 100);
    PushToDialog(Key(SDLK_ESCAPE));
    EXPECT_NE(InputQueryM_OpenWindowId(), 0u) << "a question must be answered";
    PushToDialog(Key(SDLK_RETURN));
    Dialog_SetUnattended(true);
    Runner_StepFrames(1);
    ASSERT_EQ(g_dialogEvents.size(), 2u);
    EXPECT_EQ(g_dialogEvents[0].id, login);
    EXPECT_EQ(g_dialogEvents[0].username, "abc");
    EXPECT_EQ(g_dialogEvents[0].password, "secret");
    // The user name "abc" has three bytes, so the status is 3 + 1 = 4.
    EXPECT_EQ(g_dialogEvents[0].status, 4);
    EXPECT_EQ(g_dialogEvents[1].id, question);
    EXPECT_EQ(g_dialogEvents[1].value, 1);
}

// Compares the window heights of a short and a long question. The first is answered and its event
// delivered before the second is asked, as one asynchronous dialog is open at a time.
TEST_F(MiscBuiltins, OnScreenQuestionGrowsToFitItsText) {
    Dialog_SetUnattended(false);
    int shortHeight = 0, longHeight = 0, width = 0;
    Num("show_question_async", {"Short?"});
    SDL_GetWindowSize(SDL_GetWindowFromID(InputQueryM_OpenWindowId()), &width, &shortHeight);
    PushToDialog(Key(SDLK_RETURN));
    Runner_StepFrames(1);
    std::string text;
    for (int k = 0; k < 60; ++k) text += "word" + std::to_string(k) + " ";
    // The joined text is a temporary that lasts until the end of this statement, so its pointer
    // stays valid for the whole call.
    Num("show_question_async", {(text + "#and a last line").c_str()});
    SDL_GetWindowSize(SDL_GetWindowFromID(InputQueryM_OpenWindowId()), &width, &longHeight);
    EXPECT_GT(SaveDialogWindow("dialog_long_question"), 500);
    PushToDialog(Key(SDLK_RETURN));
    Dialog_SetUnattended(true);
    Runner_StepFrames(1);
    EXPECT_GT(longHeight, shortHeight + 3 * 14) << "at least four more lines";
    EXPECT_EQ(g_dialogEvents.size(), 2u);
}

}  // namespace
