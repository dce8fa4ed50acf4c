// The Game group of built-ins, called by the events of writer-made games that
// run through the real loop: creating, copying, changing and destroying
// instances, the queries, activation, rooms and game flow, transitions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Planning.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Activation.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "tests/CaptureConsole.h"
#include "tests/ValueHelpers.h"
#include "tests/WriterSprites.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// NaN serves here both as an argument and as an expected value. As an expected value it can't go
// through EXPECT_EQ, because NaN differs from itself, so a table row that wants it needs
// std::isnan, as the move_wrap test does.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Shared by the whole test binary. SetUp empties it, and a test empties it again just before the
// frame or call it examines, because opening a game already logs the Create events of the first
// room.
std::vector<std::string> g_log;
// Empty means that events are only logged. A test may replace it at any time, and since
// ObjectEvent calls it from inside the event, built-ins called by the hook see the game exactly as
// a writer's event code would.
std::function<void(CObjectInstance*, const std::string&)> g_hook;

// A null instance prints as "-", so a log line can be built without the caller having to check
// first.
std::string Id(const CObjectInstance* i) { return i ? std::to_string(i->id) : "-"; }

// Every event of the test game: "<object> <event> <id>", then the hook.
void ObjectEvent(CObjectInstance* self, CObjectInstance*) {
    // One function stands behind all the code entries, so it learns which event it is running from
    // g_CurrentEvent and not from its arguments. The object name comes from the same place. That
    // is why an instance changed from a to b in mid-event logs "a Destroy 100001" and then "b
    // Create 100001" under one id.
    std::string event = Event_ShortName(g_CurrentEvent.type, g_CurrentEvent.number);
    // The line is written before the hook runs. If the hook triggers further events, their lines
    // follow the line of the event that caused them: a Step that destroys its own instance gives
    // "a Step ..." and then "a Destroy ...".
    g_log.push_back(std::string(Object_Name(g_CurrentEvent.index)) + " " + event + " " + Id(self));
    if (g_hook) g_hook(self, event);
}

// Objects a (0), b (1), child (2, a's child) with an 8 x 8 sprite; bare (3)
// without one. Each has Create, Destroy, Begin Step, Step, End Step and Room End.
#define EVENTS(o)                                                                                                 \
    {"vns_Object_" o "_Create_0", ObjectEvent, nullptr}, {"vns_Object_" o "_Destroy_0", ObjectEvent, nullptr},   \
        {"vns_Object_" o "_Step_1", ObjectEvent, nullptr}, {"vns_Object_" o "_Step_0", ObjectEvent, nullptr},     \
        {"vns_Object_" o "_Step_2", ObjectEvent, nullptr}, {"vns_Object_" o "_Other_5", ObjectEvent, nullptr}
// Four objects with six events give 24 entries. The names must match, letter for letter, those
// that Obj puts together for the game data, so a new event has to be added both in the macro and
// in Obj.
const CompiledCodeEntry Entries[] = {EVENTS("a"), EVENTS("b"), EVENTS("child"), EVENTS("bare")};
#undef EVENTS
// C++ has no zero-length array, so a table without links is one null pointer.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

// Describes an object that has the six logged events. The name goes into the code names as well,
// so an object made here needs its own EVENTS row; objects without events come from Plain.
GameData::ObjectDef Obj(const std::string& name, const std::string& sprite, int depth = 0,
                        const std::string& parent = "") {
    GameData::ObjectDef o;
    o.name = name;
    o.sprite = sprite;
    o.depth = depth;
    o.parent = parent;
    // Each pair holds an event type and the ending of its code name; the array below holds the
    // event number at the same position. The two must stay in step: k = 5 gives type 7, number 5
    // and, for object a, the code "vns_Object_a_Other_5".
    const std::pair<int, std::string> events[] = {{0, "Create_0"}, {1, "Destroy_0"}, {3, "Step_1"},
                                                  {3, "Step_0"},   {3, "Step_2"},    {7, "Other_5"}};
    const int numbers[] = {0, 0, 1, 0, 2, 5};
    for (int k = 0; k < 6; ++k) o.events.push_back({events[k].first, numbers[k], "vns_Object_" + name + "_" + events[k].second});
    return o;
}

// Places an instance in a room definition. The tests count on ids being given from 100001 upward
// in the order the instances are listed, going on from one room to the next: with one instance in
// room 0, the first of room 1 is 100002. Inserting an instance into a list therefore shifts the
// ids that the rest of the test uses.
GameData::RoomInstance At(int x, int y, const std::string& object) {
    GameData::RoomInstance i;
    i.x = x;
    i.y = y;
    i.object = object;
    return i;
}

// Collects the definition of a small game and turns it into the tables the runner opens. The order
// of use is fixed: construct it, add further objects or paths to the builder, fill roomDefs, then
// call Make through Open. The finished code table points into this object's own data.
class Game {
public:
    // Object indexes follow from the order of the AddObject calls, and the tests use them as bare
    // numbers: 0, 1, 2 and 3. Objects added later by a test start at 4. The two depths apply to a
    // and b; child and bare stay at depth 0.
    explicit Game(int rooms = 1, int aDepth = 0, int bDepth = 0) {
        // The data names the same pieces of code, in the same order, as the compiled table handed
        // over in Make.
        for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
        builder.General().displayName = "GameFunctionsTest";
        AddBlockSprite(builder);
        builder.AddObject(Obj("a", "block", aDepth));
        builder.AddObject(Obj("b", "block", bDepth));
        builder.AddObject(Obj("child", "block", 0, "a"));
        builder.AddObject(Obj("bare", ""));
        roomDefs.resize(static_cast<size_t>(rooms));
        for (int r = 0; r < rooms; ++r) roomDefs[static_cast<size_t>(r)].name = "room" + std::to_string(r);
    }
    // Rooms are kept apart from the builder until Make, so that a test can still set their
    // instances, size and persistence after construction.
    std::vector<GameData::RoomDef> roomDefs;
    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};

    // Call it once for a Game: a second call would add the rooms to the builder again. The result
    // is the address of a member, and its data pointer leads into the data vector, so neither owns
    // anything of its own.
    const CompiledGameCode* Make() {
        std::vector<int32_t> order;
        for (size_t r = 0; r < roomDefs.size(); ++r) {
            builder.AddRoom(roomDefs[r]);
            // The rooms are played in index order. This is what makes room_next of 0 answer 1 and
            // makes the highest index the last room.
            order.push_back(static_cast<int32_t>(r));
        }
        builder.General().roomOrder = order;
        std::string error;
        EXPECT_TRUE(builder.Build(data, &error)) << error;
        code = {Entries, static_cast<int32_t>(sizeof Entries / sizeof Entries[0]), NoVariables, NoFunctions, 0, 4,
                data.data(), static_cast<uint32_t>(data.size())};
        return &code;
    }
};

// Calls a registered built-in by name as compiled code would.
struct Arg {
    // The implicit conversions let one braced list mix numbers and strings. A bare 0 would fit
    // both a double and a null pointer and so be ambiguous, hence the tables write 0.0.
    Arg(double d) : value(Real(d)) {}  // NOLINT: the tables read better without casts
    Arg(const char* s) : value(Str(s)) {}  // NOLINT
    ScriptValue value;
};
// Finds the built-in by its registered name and calls it with pointers to the arguments. The
// result is filled with 12345 beforehand, so a test can tell a function that answered from one
// that left the result alone. Without an explicit other, the caller stands in for it, as in an
// event that has no second instance. The caller of this helper must free the returned value.
ScriptValue CallValue(const char* name, CObjectInstance* self, std::vector<Arg> args, CObjectInstance* other = nullptr) {
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    std::vector<ScriptValue*> pointers;
    // The addresses are taken once the vector is complete. Adding an argument after this loop
    // could move the elements and leave the pointers dangling.
    for (Arg& a : args) pointers.push_back(&a.value);
    ScriptValue result;
    ScriptValue_InitReal(&result, 12345);
    // An unknown name has already failed the expectation above. Skipping the call lets the test go
    // on, with 12345 as the answer.
    if (id >= 0)
        Code_Function_Call(id, self, other ? other : self, &result, static_cast<int>(pointers.size()),
                           pointers.data());
    for (Arg& a : args) ScriptValue_Free(&a.value);
    return result;
}
// For built-ins that answer with a number. A function that writes no result passes the kind check
// too, because the prefilled 12345 is itself a real; tests that care about the difference use
// CallValue and look at the value.
double Call(const char* name, CObjectInstance* self, std::vector<Arg> args = {}, CObjectInstance* other = nullptr) {
    ScriptValue v = CallValue(name, self, std::move(args), other);
    EXPECT_EQ(ScriptValue_Kind(v), static_cast<uint32_t>(VALUE_REAL)) << name;
    double d = v.real;
    ScriptValue_Free(&v);
    return d;
}

// Counts occurrences, overlapping ones included, since the search resumes one character further
// on. The tests apply it to a printed log, where "a Destroy 100001" occurring once means that the
// event ran once.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Gives each test an empty log, no hook, a clean error state and a console that captures error
// messages, and puts the globals back afterwards. A test opens its game with Open; TearDown closes
// it.
class GameFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_hook = nullptr;
        // Turns off the runner's sleeping while the tests step frames. The sleep built-in is
        // expected to wait all the same, as its own test shows.
        Run_SleepEnabled = 0;
        Code_Error_Reset();
        // The old console is remembered and put back in TearDown, because messages is a member and
        // is gone once the test has finished.
        saved = g_MessageConsole;
        g_MessageConsole = &messages;
    }
    void TearDown() override {
        // Closes a game only when Open was called in this process. The death tests call
        // Runner_OpenGame directly inside their child processes, so in the parent this stays false
        // and there is nothing to close.
        if (open) Runner_CloseGame();
        g_hook = nullptr;
        Run_SleepEnabled = 1;
        g_MessageConsole = saved;
        Code_Error_Reset();
    }
    bool Open(Game& game) {
        // Set before the attempt and not after it, so that a game that opened halfway is closed in
        // TearDown as well.
        open = true;
        bool ok = Runner_OpenGame(game.Make(), "");
        Option_ErrorDialogs = false;
        return ok;
    }
    // The hook for one event of one instance.
    static void On(int id, const std::string& event, std::function<void(CObjectInstance*)> f) {
        // Captures by value, so the id, the event name and the function itself live on inside the
        // hook after On returns. There is one hook at a time: a second On replaces the first
        // instead of adding to it.
        g_hook = [=](CObjectInstance* self, const std::string& e) {
            if (self->id == id && e == event) f(self);
        };
    }
    // Turns a null g_ErrorLast into an empty string, so tests can call find on the answer without
    // a check.
    static std::string LastError() { return g_ErrorLast ? g_ErrorLast : ""; }
    // How many error reports said this.
    int Errors(const std::string& part) const { return Count(messages.text, part); }
    bool open = false;
    CaptureConsole messages;
    tagIConsole* saved = nullptr;
};

// Gives the tail of the log, starting with the first line that contains the text, or nothing if no
// line does. Asked for "a Step" it passes over "a BeginStep 100001", which does not contain that
// text, and starts at "a Step 100001".
std::vector<std::string> Since(const std::string& from) {
    for (size_t i = 0; i < g_log.size(); ++i)
        if (g_log[i].find(from) != std::string::npos) return {g_log.begin() + static_cast<long>(i), g_log.end()};
    return {};
}

// ---------------------------------------------------------------------------
// Registration

TEST_F(GameFunctions, RegisteredNamesKeepTheGroupsOrderAndOnlyBuiltRowsAreRegistered) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    // Starts below the lowest valid id, so that the first registered row passes the order check
    // too.
    int last = -1, registered = 0;
    for (int i = 0; i < GameFunctionTableCount; ++i) {
        const GameFunctionRow& row = GameFunctionTable[i];
        int id = -1;
        bool found = Code_Function_Find(row.name, &id);
        // A row without a function must stay unknown by name. Such rows remain in the table to
        // keep the place of their names, and they are left out of both the order check and the
        // count.
        EXPECT_EQ(found, row.function != nullptr) << row.name;
        if (!found) continue;
        ++registered;
        // Ids must rise strictly along the table, though not without gaps. Comparing with the last
        // registered row and not the previous row is what allows unregistered rows in between.
        EXPECT_GT(id, last) << row.name << " is out of order";
        EXPECT_EQ(Code_Function_GetArgCount(id), row.argumentCount) << row.name;
        last = id;
    }
    // A pinned number: giving another row its function, or taking one away, means changing it
    // here.
    EXPECT_EQ(registered, 91);
}

// ---------------------------------------------------------------------------
// Creating and destroying

TEST_F(GameFunctions, InstanceCreateReportsMissingObjectsAndIllegalTypesAndAnswersMinusOne) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    g_log.clear();
    struct Case {
        std::vector<Arg> args;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({{0.0, 0.0, 99.0}, "Creating instance for non-existing object: 99"});
    cases.push_back({{"x", 0.0, 1.0}, "instance_create( ) error: Illegal type"});
    cases.push_back({{0.0, 0.0, "b"}, "instance_create( ) error: Illegal type"});
    // NaN turns into the lowest 32-bit integer on its way to an object index, and the message
    // shows that number. It is then treated like any other index without an object.
    cases.push_back({{0.0, 0.0, NaN}, "Creating instance for non-existing object: -2147483648"});
    cases.push_back({{0.0, 0.0, -7.0}, "Creating instance for non-existing object: -7"});
    for (Case& c : cases) {
        // Forgets the error of the previous case, so that a case that reports nothing can't pass
        // on an older message.
        Code_Error_Reset();
        EXPECT_EQ(Call("instance_create", self, c.args), -1) << c.message;
        EXPECT_NE(LastError().find(c.message), std::string::npos) << LastError();
    }
    EXPECT_EQ(Instance_Create(0, 0, 99), -1);
    EXPECT_TRUE(g_log.empty()) << "no Create ran";
    EXPECT_EQ(CurrentRoom->active.count, 1);

    // 1.9 truncates to object 1.
    double id = Call("instance_create", self, {5.5, 6.0, 1.9});
    // The room's own instance is 100001, so getting 100002 here also shows that the failed
    // attempts above used up no ids.
    ASSERT_EQ(id, 100002);
    CObjectInstance* made = Instance_GetById(100002);
    EXPECT_EQ(made->object_index, 1);
    EXPECT_EQ(made->x, 5.5f);
    EXPECT_EQ(made->created, 1);
    EXPECT_EQ(g_log, std::vector<std::string>{"b Create 100002"});
    EXPECT_EQ(Instance_Create(1, 2, 0), 100003);
}

TEST_F(GameFunctions, DestroyRunsTheDestroyEventOnceAndTheInstanceIsGoneAtOnce) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(20, 0, "b")};
    ASSERT_TRUE(Open(game));
    std::vector<double> seen;
    // The order of the answers shows the nesting. The first instance_destroy runs the Destroy
    // event at once, where the hook finds the instance still existing (1) and destroys it again
    // without effect. Back in the Step, the instance no longer exists (0) and object a has no
    // instances left (0). The last call in the Step must not start a second Destroy.
    g_hook = [&](CObjectInstance* self, const std::string& e) {
        if (e == "Step" && self->id == 100001) {
            Call("instance_destroy", self);
            seen.push_back(Call("instance_exists", self, {100001.0}));
            seen.push_back(Call("instance_number", self, {0.0}));
            Call("instance_destroy", self);
        }
        if (e == "Destroy") {
            seen.push_back(Call("instance_exists", self, {-1.0}));  // still live during its own Destroy
            Call("instance_destroy", self);
        }
    };
    g_log.clear();
    Runner_StepFrames(1);
    EXPECT_EQ(Count(::testing::PrintToString(g_log), "a Destroy 100001"), 1);
    EXPECT_EQ(seen, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(Instance_GetById(100001), nullptr) << "removed before the frame ended";
    EXPECT_EQ(std::vector<std::string>(Since("b EndStep")), std::vector<std::string>{"b EndStep 100002"})
        << "no later stage visits it";
}

TEST_F(GameFunctions, CopiesKeepEverythingButTheIdAndRunCreateOnlyWhenAsked) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "b"), At(10, 20, "a"), At(30, 0, "b")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* a = Instance_GetById(100002);
    a->SetSpeed(3);
    a->SetDirection(90);
    // Writing the depth by hand does not move the instance in the sorted active list. It has to be
    // entered in PendingDepthChanges, and UpdateActiveLists then puts it in its place; without
    // these two steps the order checked at the end would not come from the depth.
    a->depth = -10;
    PendingDepthChanges.AddUnique(a);
    UpdateActiveLists();
    // A value in a variable slot, to show that a copy takes the instance's variables with it and
    // not just its built-in fields.
    ScriptValue_InitReal(&a->slots[2], 77);
    std::vector<int> copies;
    // The copies are made in the middle of a Step, so they still take part in the motion that
    // follows in the same frame. The argument says whether the copy runs its Create event: 0 for
    // the first copy, 1 for the second.
    On(100002, "Step", [&](CObjectInstance* self) {
        copies.push_back(static_cast<int>(Call("instance_copy", self, {0.0})));
        copies.push_back(static_cast<int>(Call("instance_copy", self, {1.0})));
    });
    g_log.clear();
    Runner_StepFrames(1);
    ASSERT_EQ(copies, (std::vector<int>{100004, 100005}));
    EXPECT_EQ(Count(::testing::PrintToString(g_log), "a Create 100004"), 0);
    EXPECT_EQ(Count(::testing::PrintToString(g_log), "a Create 100005"), 1);
    for (int id : copies) {
        CObjectInstance* c = Instance_GetById(id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->x, 10);
        // Direction 90 points up and y grows downward, so a speed of 3 takes y from 20 to 17.
        EXPECT_EQ(c->y, 20 - 3) << "moved with the copied motion in the same frame's motion stage";
        EXPECT_EQ(c->speed, 3);
        EXPECT_EQ(c->direction, 90);
        EXPECT_EQ(c->slots[2].real, 77);
        EXPECT_EQ(c->depth, -10);
    }
    // The created flag follows the Create event: the silent copy has it at 0 although it was
    // copied from an instance already in play.
    EXPECT_EQ(Instance_GetById(100004)->created, 0);
    EXPECT_EQ(Instance_GetById(100005)->created, 1);
    // Sorted by depth after the stage: the three of depth -10 first.
    std::vector<int> order;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) order.push_back(i->id);
    EXPECT_EQ(order, (std::vector<int>{100002, 100004, 100005, 100001, 100003}));
}

// ---------------------------------------------------------------------------
// Changing

TEST_F(GameFunctions, AChangedInstanceCountsForItsNewObjectAtOnceButDoesNotExistThereYet) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    std::vector<double> seen;
    On(100001, "Step", [&](CObjectInstance* self) {
        // Between the call and the end of the stage, the instance belongs to both objects in a
        // way. instance_number adds waiting changes to the new object's count, so b has 1, while a
        // still has 1 because the instance remains in a's list. instance_exists looks at the list
        // alone and answers 0 for b.
        Call("instance_change", self, {1.0, 1.0});
        seen.push_back(Call("instance_number", self, {1.0}));
        seen.push_back(Call("instance_exists", self, {1.0}));
        seen.push_back(Call("instance_number", self, {0.0}));
    });
    g_log.clear();
    Runner_StepFrames(1);
    EXPECT_EQ(seen, (std::vector<double>{1, 0, 1}));
    // The events of the change run inside the call: Destroy for the old object, Create for the new
    // one. The move between the lists is finished before the End Step stage, so that event already
    // belongs to b.
    EXPECT_EQ(Since("a Step"),
              (std::vector<std::string>{"a Step 100001", "a Destroy 100001", "b Create 100001", "b EndStep 100001"}));
    CObjectInstance* self = Instance_GetById(100001);
    EXPECT_EQ(Call("instance_exists", self, {1.0}), 1) << "in b's list after the stage";
    EXPECT_EQ(Call("instance_number", self, {0.0}), 0);
    // The Destroy event that ran for the change does not mark the instance as having gone through
    // its own destruction.
    EXPECT_EQ(self->destroyDone, 0);
}

TEST_F(GameFunctions, ChangingIntoTheSameObjectDoesNothingAndAMissingObjectIsReported) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    g_log.clear();
    // Object 0 is what the instance already is. The call asks for events to be performed, and
    // still neither Destroy nor Create runs and nothing is queued.
    Call("instance_change", self, {0.0, 1.0});
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(PendingObjectChanges.count, 0);
    // The objects of this game are 0 to 3, so 7 names none of them. The error is reported before
    // any event runs, and the instance keeps its object.
    Call("instance_change", self, {7.0, 1.0});
    EXPECT_NE(LastError().find("Asking to change into non-existing object: 7"), std::string::npos);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(self->object_index, 0);
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(GameFunctions, ShapeQueriesTakeMinusOneAsAnObjectButPositionMeetingTestsTheCaller) {
    Game game;
    game.roomDefs[0].instances = {At(10, 10, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double want;
    };
    // The instance's 8 x 8 sprite at (10, 10) covers 10 to 17 both ways. For the collision
    // functions the last two arguments are precise and not-me. Target -3 means all instances, and
    // -4 is the answer for none. With not-me on, the caller is left out even when it is named by
    // its own id.
    std::vector<Case> cases;
    cases.push_back({"collision_point", {12.0, 12.0, -1.0, 0.0, 0.0}, -4});
    cases.push_back({"collision_point", {12.0, 12.0, -3.0, 0.0, 0.0}, 100001});
    cases.push_back({"collision_point", {12.0, 12.0, -3.0, 0.0, 1.0}, -4});
    cases.push_back({"collision_point", {12.0, 12.0, 0.4, 0.0, 0.0}, 100001});  // nearest: object 0
    cases.push_back({"collision_point", {12.0, 12.0, 100001.0, 0.0, 1.0}, -4});
    cases.push_back({"collision_point", {NaN, 12.0, -3.0, 0.0, 0.0}, -4});
    // The box's first corner is (10, 10): a rectangle that ends at 10 touches it, one that ends at
    // 9 does not.
    cases.push_back({"collision_rectangle", {0.0, 0.0, 10.0, 10.0, -3.0, 0.0, 0.0}, 100001});
    cases.push_back({"collision_rectangle", {0.0, 0.0, 9.0, 9.0, -3.0, 0.0, 0.0}, -4});
    // From (5, 5) to the corner (10, 10) is about 7.07, which is within a radius of 9. From (0, 0)
    // it is about 14.1, out of reach of the radius 5 in the next case.
    cases.push_back({"collision_circle", {5.0, 5.0, 9.0, -3.0, 0.0, 0.0}, 100001});
    cases.push_back({"collision_circle", {0.0, 0.0, 5.0, -3.0, 0.0, 0.0}, -4});
    cases.push_back({"collision_ellipse", {8.0, 8.0, 20.0, 20.0, 0.0, 0.0, 0.0}, 100001});
    cases.push_back({"collision_line", {0.0, 0.0, 30.0, 30.0, 100001.0, 0.0, 0.0}, 100001});
    cases.push_back({"collision_line", {0.0, 30.0, 5.0, 30.0, 100001.0, 0.0, 0.0}, -4});
    // Here -1 stands for the caller, whereas instance_position further down treats it as an object
    // number that matches nothing and answers -4.
    cases.push_back({"position_meeting", {12.0, 12.0, -1.0}, 1});
    cases.push_back({"position_meeting", {50.0, 50.0, -1.0}, 0});
    cases.push_back({"position_meeting", {12.0, 12.0, 1.0}, 0});
    cases.push_back({"position_empty", {12.0, 12.0}, 0});
    cases.push_back({"position_empty", {19.0, 12.0}, 1});
    cases.push_back({"instance_position", {17.0, 17.0, 0.0}, 100001});
    cases.push_back({"instance_position", {17.0, 17.0, -1.0}, -4});
    cases.push_back({"instance_position", {17.0, 17.0, 1e12}, -4});
    for (Case& c : cases) {
        std::string what = c.name + std::string(" ") + std::to_string(c.args[0].value.real);
        EXPECT_EQ(Call(c.name, self, c.args), c.want) << what;
    }
}

TEST_F(GameFunctions, NearestNeverReachesTenThousandPixelsAndFurthestTakesTheFirstOfATie) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 100, "b"), At(0, -100, "b")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        const char* name;
        double x, y, target, want;
    };
    // From (0, 60) the distances are 60, 40 and 160, so 100002 is nearest. From (0, 0) both
    // instances of b are 100 away and the one met first in the list is furthest. From (0, 10) they
    // are 90 and 110 away, which decides for 100003. The target must be an object or -3: an
    // instance id finds nothing.
    const Case cases[] = {
        {"instance_nearest", 9999, 0, 0, 100001},  {"instance_nearest", 10000, 0, 0, -4},
        {"instance_nearest", 9999, 0, -3, 100001}, {"instance_nearest", 10000, 0, -3, -4},
        {"instance_nearest", 0, 60, -3, 100002},   {"instance_nearest", 0, 60, 1, 100002},
        {"instance_nearest", 0, 0, 100001, -4},    {"instance_nearest", 0, 0, -1, -4},
        {"instance_nearest", NaN, 0, -3, -4},      {"instance_nearest", 0, 0, 1e12, -4},
        {"instance_furthest", 0, 0, 1, 100002},    {"instance_furthest", 0, 0, -3, 100002},
        {"instance_furthest", 0, 10, 1, 100003},   {"instance_furthest", 0, 0, 100002, -4},
        {"instance_furthest", Inf, 0, -3, 100001},  // every distance infinite: the first stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.name, self, {c.x, c.y, c.target}), c.want) << c.name << " " << c.x << "," << c.y << " " << c.target;
}

TEST_F(GameFunctions, FindNumbersLiveActiveInstancesInDepthOrder) {
    // Object b lies at depth -5 and the others at 0. The lower depth comes first in the active
    // list, so 100003 is number 0 of all instances although it was placed third.
    Game game(1, 0, -5);
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 0, "a"), At(0, 0, "b"), At(0, 0, "child")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    Instance_GetById(100001)->deleted = 1;  // skipped by every query
    struct Case {
        double target, n, want;
    };
    // With 100001 marked as deleted, the list of all reads 100003, 100002, 100004, and object 0
    // counts 100002 and the child 100004. An instance id acts as a list of one: number 0 is the
    // instance itself, number 1 is none. Numbers outside the list, negative or NaN, answer -4.
    const Case cases[] = {
        {-3, 0, 100003}, {-3, 1, 100002}, {-3, 2, 100004}, {-3, 3, -4},  {-3, -1, -4}, {-3, NaN, -4},
        {0, 0, 100002},  {0, 1, 100004},  {0, 2, -4},      {2, 0, 100004}, {-1, 0, -4},  {-2, 0, -4},
        {100002, 0, 100002}, {100002, 1, -4}, {100001, 0, -4}, {1e12, 0, -4}, {NaN, 0, -4}, {99, 0, -4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call("instance_find", self, {c.target, c.n}), c.want) << c.target << " " << c.n;

    // Reuses the case type; the middle number means nothing here. Target -1 gives 0 because the
    // caller itself is marked as deleted; the check further down repeats it with a live caller and
    // gets 1.
    const Case numbers[] = {{-3, 0, 3}, {0, 0, 2}, {2, 0, 1}, {1, 0, 1}, {-1, 0, 0}, {-2, 0, 0},
                            {100002, 0, 1}, {100001, 0, 0}, {NaN, 0, 0}, {1e12, 0, 0}, {-7, 0, 0}, {Inf, 0, 0}};
    for (const Case& c : numbers) EXPECT_EQ(Call("instance_number", self, {c.target}), c.want) << c.target;
    CObjectInstance* live = Instance_GetById(100002);
    EXPECT_EQ(Call("instance_number", live, {-1.0}), 1);
    // The caller is live, but -2 stands for the other instance, which is the marked one, so there
    // are none.
    EXPECT_EQ(Instance_Number(live, self, -2), 0);
    EXPECT_EQ(Instance_Exists(live, self, -3), true);
    EXPECT_EQ(Instance_Exists(live, self, -4), false);
    EXPECT_EQ(Instance_Exists(live, self, 99), false);
}

TEST_F(GameFunctions, InstancePlacePutsTheCallerBackExactly) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(100, 100, "b")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    // Neither value has an exact binary form. If a search moved the caller there and back by
    // adding and subtracting, the last bits could differ; the exact comparisons below demand that
    // the old position is kept and put back.
    self->SetPosition(0.1f, 0.30000001f);
    const float x = self->x, y = self->y;
    struct Case {
        double x, y, target, want;
    };
    // At (97, 97) the caller covers 97 to 104 and overlaps b's 100 to 107; at (50, 50) it meets
    // nothing. Asked for object 0 it finds none, because the caller is the one instance of that
    // object and does not meet itself.
    const Case cases[] = {{100, 100, 1, 100002}, {97, 97, -3, 100002}, {50, 50, -3, -4}, {100, 100, 100002, 100002},
                          {100, 100, 0, -4},     {NaN, 100, -3, -4}};
    for (const Case& c : cases) {
        EXPECT_EQ(Call("instance_place", self, {c.x, c.y, c.target}), c.want) << c.x << " " << c.target;
        EXPECT_EQ(self->x, x);
        EXPECT_EQ(self->y, y);
        // Run_PlaceMeeting must agree with instance_place: true exactly where an instance was
        // found.
        EXPECT_EQ(Run_PlaceMeeting(self, static_cast<int>(c.target), static_cast<float>(c.x), static_cast<float>(c.y)),
                  c.want != -4);
    }
}

// instance_place and place_meeting over an object give the first instance of
// its list (its children's included) that meets the caller, as a walk of that
// list with the single test finds it, while instances move, are made, are
// destroyed and are deactivated and brought back between the searches.
TEST_F(GameFunctions, PlaceSearchesFindTheFirstMeetingInstanceOfTheListAsItChanges) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "b")};
    // The products modulo the area scatter forty instances in a way that looks irregular but is
    // the same on every run. Each third one, starting with the first, is a child, so a search for
    // object a has to take in both objects.
    for (int k = 0; k < 40; ++k)
        game.roomDefs[0].instances.push_back(At((k * 37) % 120, (k * 53) % 90, k % 3 == 0 ? "child" : "a"));
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    self->SetPosition(0.5f, 0.25f);
    const double objectA = 0;
    // The reference answer: put the caller at the place, go through the instances of object 0 in
    // list order, take the first that passes the single collision test, and put the caller back.
    // It is slow but leaves nothing to doubt, so the searches under test are measured against it.
    auto walk = [&](float x, float y) {
        const float keptX = self->x, keptY = self->y;
        self->SetPosition(x, y);
        double first = -4;
        for (int n = 0; CObjectInstance* i = Run_InstanceFind(0, n); ++n)
            if (Collision_Instance(i, self, true)) {
                first = i->id;
                break;
            }
        self->SetPosition(keptX, keptY);
        return first;
    };
    int found = 0, searches = 0;
    std::vector<double> deactivated;
    for (int round = 0; round < 6; ++round) {
        // x takes 28 values and y takes 15, which makes 420 places a round and 2520 searches over
        // the six rounds. The area reaches beyond the instances on all sides, so some searches are
        // bound to miss.
        for (int x = -8; x < 128; x += 5)
            for (int y = -8; y < 96; y += 7) {
                const double want = walk(static_cast<float>(x), static_cast<float>(y));
                EXPECT_EQ(Call("instance_place", self, {double(x), double(y), objectA}), want)
                    << "round " << round << " at " << x << "," << y;
                EXPECT_EQ(Call("place_meeting", self, {double(x), double(y), objectA}), want != -4 ? 1 : 0);
                EXPECT_EQ(self->x, 0.5f);
                found += want != -4;
                ++searches;
            }
        // The change comes after the searches, so each round checks what the round before it did.
        // The last round checks the reactivation and changes nothing more.
        switch (round) {
            case 0:  // every third one moves
                for (int n = 0; CObjectInstance* i = Run_InstanceFind(0, n); n += 3) i->SetPosition(i->x + 3, i->y - 2);
                break;
            case 1:  // new ones, where older ones lie
                for (int k = 0; k < 10; ++k)
                    Call("instance_create", self, {double((k * 29) % 120), double((k * 31) % 90), k % 2 ? 0.0 : 2.0});
                break;
            case 2:  // the first found ones go
                for (int k = 0; k < 5; ++k)
                    if (CObjectInstance* i = Run_InstancePlace(self, static_cast<float>(k * 20), 40, 0))
                        Run_InstanceDestroy(i);
                break;
            case 3:  // some leave the list for a while
                // The ids are gathered before anything is deactivated. Deactivating during the
                // walk would take instances out of the numbering that Run_InstanceFind uses, and
                // the step of four would then land on different ones.
                for (int n = 1; CObjectInstance* i = Run_InstanceFind(0, n); n += 4) deactivated.push_back(i->id);
                for (double id : deactivated) Call("instance_deactivate_object", self, {id});
                break;
            case 4:
                for (double id : deactivated) Call("instance_activate_object", self, {id});
                break;
            default: break;
        }
    }
    EXPECT_FALSE(deactivated.empty());
    // The searches found something often, and missed often.
    EXPECT_GT(found, searches / 5);
    EXPECT_LT(found, searches * 4 / 5);
}

TEST_F(GameFunctions, PositionDestroyDestroysEveryHolderOnceWhileItsEventsAddAndDestroy) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(2, 2, "b"), At(4, 4, "a"), At(50, 50, "b")};
    ASSERT_TRUE(Open(game));
    // This instance makes the call and is itself destroyed by the first Destroy event, while
    // position_destroy is still at work. The remaining holders must be destroyed all the same.
    CObjectInstance* far = Instance_GetById(100004);
    g_hook = [&](CObjectInstance* self, const std::string& e) {
        if (e == "Step" && self->id == 100004) Call("position_destroy", self, {5.0, 5.0});
        if (e == "Destroy") {
            // Each Destroy adds an instance on the point and destroys the far one.
            Call("instance_create", self, {5.0, 5.0, 0.0});
            Call("instance_destroy", far);
        }
    };
    g_log.clear();
    Runner_StepFrames(1);
    std::string log = ::testing::PrintToString(g_log);
    for (const char* line : {"a Destroy 100001", "b Destroy 100002", "a Destroy 100003", "b Destroy 100004"})
        EXPECT_EQ(Count(log, line), 1) << line << "\n" << log;
    // Four events, one for each original instance. Each of them creates an a at (5, 5), right on
    // the point, and an endless chain would follow if the new ones counted as holders. The four
    // created are what remains active in the end.
    EXPECT_EQ(Count(log, "Destroy"), 4) << "instances made during the walk are not part of it";
    EXPECT_EQ(CurrentRoom->active.count, 4);
    for (int id : {100005, 100006, 100007, 100008}) EXPECT_NE(Instance_GetById(id), nullptr) << id;
}

TEST_F(GameFunctions, PositionChangeChangesEveryHolderAndReportsAMissingObjectOnce) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(2, 2, "a"), At(50, 50, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100003);
    // Two instances hold the point, yet the missing object is reported a single time, so it must
    // be checked for the call as a whole and not for each holder.
    Call("position_change", self, {5.0, 5.0, 9.0, 1.0});
    EXPECT_EQ(Errors("Asking to change into non-existing object: 9"), 1);
    EXPECT_EQ(PendingObjectChanges.count, 0);
    g_log.clear();
    Call("position_change", self, {5.0, 5.0, 1.0, 0.0});
    EXPECT_TRUE(g_log.empty()) << "no events without perform";
    // The two count for b at once, while their changes are still waiting; UpdateActiveLists below
    // carries the changes out.
    EXPECT_EQ(Call("instance_number", self, {1.0}), 2);
    UpdateActiveLists();
    EXPECT_EQ(Instance_GetById(100001)->object_index, 1);
    EXPECT_EQ(Instance_GetById(100002)->object_index, 1);
    EXPECT_EQ(Instance_GetById(100003)->object_index, 0);
}

// ---------------------------------------------------------------------------
// Rooms and game flow

TEST_F(GameFunctions, RoomNeighboursAnswerMinusOneSilentlyAndTheLaterRequestWins) {
    Game game(4);
    game.roomDefs[0].instances = {At(0, 0, "a")};
    game.roomDefs[1].instances = {At(0, 0, "b")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        const char* name;
        double room, want;
    };
    // The rooms are 0 to 3, so 3 has no next and 0 no previous. A fraction is accepted: 2.5 stands
    // for room 2 and leads to 3. A number that is no room, such as 99 or NaN, answers -1 as well,
    // without an error or a room request.
    const Case cases[] = {{"room_next", 3, -1},     {"room_next", 0, 1},      {"room_next", 2.5, 3},
                          {"room_previous", 99, -1}, {"room_previous", 0, -1}, {"room_previous", 3, 2},
                          {"room_next", NaN, -1},   {"room_previous", -1, -1}};
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, self, {c.room}), c.want) << c.name << " " << c.room;
    EXPECT_EQ(g_ErrorOccurred, 0);
    EXPECT_EQ(RoomRequest, ROOM_REQUEST_NONE);

    // The event asks for the end of the game and then for room 1. There is room for one request,
    // so the second replaces the first and the game runs on. The transition kind set here is used
    // up by the room change and reads 0 afterwards.
    On(100001, "Step", [](CObjectInstance* s) {
        transition_kind = 5;
        Call("game_end", s);
        Call("room_goto", s, {1.0});
    });
    Runner_StepFrames(1);
    EXPECT_EQ(GameRunning, 1);
    EXPECT_EQ(CurrentRoomIndex, 1);
    EXPECT_EQ(transition_kind, 0);
    EXPECT_NE(Instance_GetById(100002), nullptr);
}

TEST_F(GameFunctions, SleepReturnsAtOnceForNothingAndWaitsTheTimeOtherwise) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    // Nothing to wait: the four calls together take less than one wait of
    // 300 ms, whatever the machine's load adds to both.
    int64_t start = Timing_GetTime();
    for (double ms : {0.0, -5.0, NaN, -Inf}) Call("sleep", self, {ms});
    const int64_t nothing = Timing_GetTime() - start;
    start = Timing_GetTime();
    Call("sleep", self, {300.0});
    const int64_t waited = Timing_GetTime() - start;
    // The clock counts in microseconds, so 300 ms are 300000.
    EXPECT_GE(waited, 300000);
    EXPECT_LT(nothing, waited);
}

TEST_F(GameFunctions, TransitionsAnswerForBuiltInKindsOnly) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    CaptureConsole trace;
    // The fixture looks after the message console only, so the trace console is swapped and put
    // back by hand. The checks in between are EXPECTs and not ASSERTs: a failing ASSERT would
    // leave the function with the global still pointing at a local.
    tagIConsole* savedTrace = g_TraceConsole;
    g_TraceConsole = &trace;
    // The answer says whether the name is a known function and pays no attention to the kind: 0
    // and 1000000 are accepted too. An unknown name or a number in place of a name gives 0.
    EXPECT_EQ(Call("transition_define", self, {22.0, "instance_create"}), 1);
    EXPECT_EQ(Call("transition_define", self, {0.0, "instance_create"}), 1);
    EXPECT_EQ(Call("transition_define", self, {1000000.0, "sleep"}), 1);
    EXPECT_EQ(Call("transition_define", self, {23.0, "no_such_script"}), 0);
    EXPECT_EQ(Call("transition_define", self, {24.0, 5.0}), 0);
    EXPECT_EQ(Call("transition_exists", self, {21.0}), 1);
    EXPECT_EQ(trace.text, "");
    // Kind 22 was accepted above, but it still does not exist: just the built-in kinds do. Asking
    // about a kind beyond them also writes the trace line, which asking for 21 did not.
    EXPECT_EQ(Call("transition_exists", self, {22.0}), 0);
    EXPECT_EQ(trace.text, "TransFunctionExists()\n");
    g_TraceConsole = savedTrace;
}

// ---------------------------------------------------------------------------
// Activation

TEST_F(GameFunctions, DeactivateAllKeepsOnlyTheCallerIncludingPersistentOnes) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 0, "b"), At(0, 0, "child")};
    ASSERT_TRUE(Open(game));
    Instance_GetById(100003)->persistent = 1;
    std::vector<double> seen;
    On(100001, "Step", [&](CObjectInstance* self) {
        // The argument 1 spares the caller. The effect is immediate, even before the lists are
        // updated: within the same event the other two no longer exist and the count of all
        // instances is 1.
        Call("instance_deactivate_all", self, {1.0});
        for (double id : {100001.0, 100002.0, 100003.0}) seen.push_back(Call("instance_exists", self, {id}));
        seen.push_back(Call("instance_number", self, {-3.0}));
    });
    g_log.clear();
    Runner_StepFrames(1);
    EXPECT_EQ(seen, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(Since("a EndStep"), std::vector<std::string>{"a EndStep 100001"});
    g_hook = nullptr;
    g_log.clear();
    Runner_StepFrames(1);
    // In the second frame the two others sit in the deactivated list and receive no events at all,
    // the persistent one included.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a BeginStep 100001", "a Step 100001", "a EndStep 100001"}));
    EXPECT_EQ(CurrentRoom->deactivated.count, 2);
}

TEST_F(GameFunctions, DeactivatedAndReactivatedInOneStageIsPendingOnceAndEndsActive) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 0, "b")};
    ASSERT_TRUE(Open(game));
    int pending = -1;
    double exists = -1;
    // Switches instance 100002 off, on, off and on again within one event, naming it by object, by
    // id and through activate_all. The pending list must hold it once and not four times, and the
    // state it ends in is what counts when the list is worked off.
    On(100001, "Step", [&](CObjectInstance* self) {
        Call("instance_deactivate_object", self, {1.0});
        Call("instance_activate_object", self, {100002.0});
        Call("instance_deactivate_object", self, {100002.0});
        Call("instance_activate_all", self);
        pending = PendingActivations.count;
        exists = Call("instance_exists", self, {1.0});
    });
    Runner_StepFrames(1);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(Instance_GetById(100002)->deactivated, 0);
    EXPECT_EQ(CurrentRoom->active.count, 2);
    EXPECT_EQ(PendingActivations.count, 0);
}

TEST_F(GameFunctions, AnObjectsActivationReachesItsChildrenAndMissingObjectsDoNothing) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "b"), At(0, 0, "a"), At(0, 0, "child")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    Call("instance_deactivate_object", self, {0.0});
    EXPECT_EQ(Instance_GetById(100002)->deactivated, 1);
    EXPECT_EQ(Instance_GetById(100003)->deactivated, 1);
    EXPECT_EQ(self->deactivated, 0);
    UpdateActiveLists();
    EXPECT_EQ(CurrentRoom->deactivated.count, 2);
    // An index without an object, NaN, a number too large for an integer, an unused negative
    // number and an id without an instance. None of them may queue a change or raise an error.
    for (double target : {99.0, NaN, 1e12, -7.0, 100009.0}) {
        Call("instance_activate_object", self, {target});
        Call("instance_deactivate_object", self, {target});
        EXPECT_EQ(PendingActivations.count, 0) << target;
    }
    EXPECT_EQ(g_ErrorOccurred, 0);
    Call("instance_activate_object", self, {0.0});
    EXPECT_EQ(Instance_GetById(100003)->deactivated, 0) << "the child comes back with its parent";
    UpdateActiveLists();
    EXPECT_EQ(CurrentRoom->active.count, 3);
    EXPECT_EQ(Call("instance_number", self, {0.0}), 2);
}

TEST_F(GameFunctions, DeactivatingSelfStopsLaterEventsButNotTheRestOfThisOne) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 0, "b")};
    ASSERT_TRUE(Open(game));
    // Logs a line after the deactivation to show that the event runs to its end. The 0 in "after
    // 0" shows that the instance already counts as not existing, and its End Step is missing from
    // the expected log.
    On(100001, "Step", [&](CObjectInstance* self) {
        Call("instance_deactivate_object", self, {-1.0});
        g_log.push_back("after " + std::to_string(static_cast<int>(Call("instance_exists", self, {-1.0}))));
    });
    g_log.clear();
    Runner_StepFrames(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a BeginStep 100001", "b BeginStep 100002", "a Step 100001", "after 0",
                                               "b Step 100002", "b EndStep 100002"}));
}

TEST_F(GameFunctions, RegionsCountTouchingEdgesAsInside) {
    Game game;
    // Boxes 10..17 and 30..37; the bare instance counts by its position.
    game.roomDefs[0].instances = {At(100, 100, "b"), At(10, 10, "a"), At(30, 30, "a"), At(20, 20, "bare")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        double left, top, width, height, inside;
        std::vector<int> deactivated;
    };
    // The fields are left, top, width, height and the inside switch. In the third case the region
    // runs from 18 to 29, between one box's last pixel at 17 and the other's first at 30, so it
    // catches the position (20, 20) alone. With the switch at 0 the instances outside go: in the
    // fifth case that is the caller at (100, 100).
    const std::vector<Case> cases = {
        {17, 0, 0, 100, 1, {100002}},            // width 0 touching a's right edge
        {30, 0, 0, 100, 1, {100003}},            // touching the left edge
        {18, 18, 11, 11, 1, {100004}},           // only the bare position
        {20, 20, 0, 0, 1, {100004}},             // a point region on the position
        {0, 0, 40, 40, 0, {100001}},             // outside: the caller, with not me off
        {NaN, 0, 40, 40, 1, {}},                 // NaN meets nothing
        {0, NaN, 40, 40, 0, {}},                 // and leaves nothing outside
    };
    for (const Case& c : cases) {
        Call("instance_deactivate_region", self, {c.left, c.top, c.width, c.height, c.inside, 0.0});
        std::vector<int> got;
        // Reads the flags before UpdateActiveLists, while the deactivated instances are still in
        // the active list. After the update they would have moved to the other list and this walk
        // would miss them.
        for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
            if (i->deactivated) got.push_back(i->id);
        EXPECT_EQ(got, c.deactivated) << c.left << "," << c.top << " " << c.width << "x" << c.height;
        UpdateActiveLists();
        // The same region must bring back what it took away, so the next case starts with all four
        // instances active.
        Call("instance_activate_region", self, {c.left, c.top, c.width, c.height, c.inside});
        UpdateActiveLists();
        EXPECT_EQ(CurrentRoom->deactivated.count, 0);
    }
    // Not me: everything outside goes but the caller, who stays.
    Call("instance_deactivate_region", self, {0.0, 0.0, 40.0, 40.0, 0.0, 1.0});
    EXPECT_EQ(self->deactivated, 0);
}

// ---------------------------------------------------------------------------
// A kept room's pending changes

TEST_F(GameFunctions, RoomEndChangesInAKeptRoomStayWithThatRoom) {
    Game game(2);
    game.roomDefs[0].persistent = true;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(10, 0, "a")};
    game.roomDefs[1].instances = {At(0, 0, "b")};
    ASSERT_TRUE(Open(game));
    // Makes one change of every kind at the last moment of room 0: an object change, a depth
    // change and a deactivation. The check on the room index keeps the hook from acting when room
    // 1 ends.
    g_hook = [](CObjectInstance* self, const std::string& e) {
        if (e != "Room End" || CurrentRoomIndex != 0) return;
        if (self->id == 100001) Call("instance_change", self, {1.0, 0.0});
        if (self->id == 100002) {
            self->depth = -50;
            PendingDepthChanges.AddUnique(self);
            Call("instance_deactivate_object", self, {-1.0});
        }
    };
    GotoRoom(1);
    // Nothing may be left waiting when room 1 starts. A leftover entry would be carried out on
    // room 1's lists, although its instance belongs to room 0.
    EXPECT_EQ(PendingObjectChanges.count + PendingDepthChanges.count + PendingActivations.count, 0);
    EXPECT_EQ(CurrentRoom->active.count, 1);
    Runner_StepFrames(2);
    g_hook = nullptr;
    GotoRoom(0);
    Runner_StepFrames(2);
    ASSERT_NE(Instance_GetById(100001), nullptr);
    EXPECT_EQ(Instance_GetById(100001)->object_index, 1);
    // Object b has one instance now, the changed 100001. The b of room 1 was not kept, because
    // that room is not persistent.
    EXPECT_EQ(Object_GetByIndex(1)->familyInstances.count, 1);
    EXPECT_EQ(CurrentRoom->active.count, 1);
    EXPECT_EQ(CurrentRoom->deactivated.count, 1);
    // A second round trip shows that the changes are not carried out again: the deactivated
    // instance must not turn up in the active list.
    GotoRoom(1);
    GotoRoom(0);
    EXPECT_EQ(CurrentRoom->active.count, 1);
}

// ---------------------------------------------------------------------------
// Live counts

// Every object list's live count against a walk over the list, and
// instance_number of every object against the walk that counts it.
void ExpectLiveCountsMatchTheLists(const std::string& step) {
    for (int o = 0; o < Object_Count(); ++o) {
        CObjectDef* object = Object_GetByIndex(o);
        if (!object) continue;
        // The own list holds the object's direct instances, the family list its descendants' as
        // well. Both keep a running count of live instances, and a count that drifts from the list
        // would make instance_number wrong while the queries that walk the list stay right.
        for (const ObjectInstanceList* list : {&object->ownInstances, &object->familyInstances}) {
            int live = 0;
            for (ObjectInstanceNode* n = list->head; n; n = n->next) live += n->instance->Live() ? 1 : 0;
            EXPECT_EQ(list->live, live) << step << ": object " << o;
        }
        int walked = 0;
        for (ObjectInstanceNode* n = object->familyInstances.head; n; n = n->next)
            walked += n->instance->Live() ? 1 : 0;
        // Compared before the waiting changes are added, since finding and nearest go by the list
        // alone.
        EXPECT_EQ(Run_InstanceFind(o, 0) != nullptr, walked > 0) << step << ": object " << o;
        EXPECT_EQ(Run_InstanceNearest(0, 0, o) != nullptr, walked > 0) << step << ": object " << o;
        // instance_number also counts instances on their way into the object. Their object_index
        // already names the new object while they still sit in the old one's list, so for a short
        // time they count for both.
        for (int32_t k = 0; k < PendingObjectChanges.count; ++k) {
            CObjectInstance* i = PendingObjectChanges.items[k];
            if (i->Live() && i->object_index == o) ++walked;
        }
        EXPECT_EQ(Run_InstanceNumber(o), walked) << step << ": object " << o;
    }
}

TEST_F(GameFunctions, InstanceNumberFollowsEveryWayAnInstanceComesAndGoes) {
    Game game(2);
    game.roomDefs[0].persistent = true;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 0, "b"), At(0, 0, "child"), At(0, 0, "bare")};
    game.roomDefs[1].instances = {At(0, 0, "b")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    CObjectInstance* made = nullptr;
    // One step in a continuing story: act changes the game that the earlier steps have left
    // behind, so the steps can't be reordered or removed singly.
    struct Step {
        const char* name;
        std::function<void()> act;
        int a, b, child, bare;  // instance_number of each object afterwards; -1 is not checked
    };
    // At the start a counts 2, itself and the child. Setting the deleted flag twice must lower the
    // count once. Activation shows in the numbers only after UpdateActiveLists, deactivation at
    // once. During the change into b, a still counts 2 and b already 2; one frame later they are 1
    // and 2. The persistent bare instance goes along to the other room, where b has just that
    // room's own instance.
    const Step steps[] = {
        {"opened", [] {}, 2, 1, 1, 1},
        {"created a child", [&] { made = Run_InstanceCreate(2, 0, 0); }, 3, 1, 2, 1},
        {"destroyed the room's child", [] { Call("instance_destroy", Instance_GetById(100003)); }, 2, 1, 1, 1},
        {"b's flag set", [] { Instance_GetById(100002)->deleted = 1; }, 2, 0, 1, 1},
        {"b's flag set again", [] { Instance_GetById(100002)->deleted = true; }, 2, 0, 1, 1},
        {"b's flag cleared", [] { Instance_GetById(100002)->deleted = 0; }, 2, 1, 1, 1},
        {"a and children deactivated", [&] { Call("instance_deactivate_object", self, {0.0}); }, 0, 1, 0, 1},
        {"deactivation done", [] { UpdateActiveLists(); }, 0, 1, 0, 1},
        {"all activated", [&] { Call("instance_activate_all", self); }, 0, 1, 0, 1},
        {"activation done", [] { UpdateActiveLists(); }, 2, 1, 1, 1},
        {"a changed into b", [&] { Call("instance_change", self, {1.0, 1.0}); }, 2, 2, 1, 1},
        {"change done", [] { Runner_StepFrames(1); }, 1, 2, 1, 1},
        {"copied", [&] { Call("instance_copy", self, {1.0}); }, 1, 3, 1, 1},
        {"made child deleted by its flag", [&] { made->deleted = 1; }, 0, 3, 0, 1},
        {"swept", [] { Runner_StepFrames(1); }, 0, 3, 0, 1},
        {"bare kept across rooms", [] { Instance_GetById(100004)->persistent = 1; }, 0, 3, 0, 1},
        {"left for the other room", [] { GotoRoom(1); }, 0, 1, 0, 1},
        {"back in the kept room", [] { GotoRoom(0); }, 0, 3, 0, -1},
        {"stepped there", [] { Runner_StepFrames(1); }, 0, 3, 0, -1},
    };
    for (const Step& step : steps) {
        step.act();
        ExpectLiveCountsMatchTheLists(step.name);
        const int want[] = {step.a, step.b, step.child, step.bare};
        for (int o = 0; o < 4; ++o) {
            if (want[o] >= 0) {
                EXPECT_EQ(Run_InstanceNumber(o), want[o]) << step.name << ": object " << o;
            }
        }
    }
    // Setting the flag, clearing it and sweeping must balance out to zero over the whole story.
    EXPECT_EQ(InstancesMarkedDeleted, 0) << "every mark swept";
}

TEST_F(GameFunctions, TheSweepSkipsOnlyWhileNoInstanceIsMarked) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 0, "b")};
    ASSERT_TRUE(Open(game));
    Runner_StepFrames(1);
    EXPECT_EQ(InstancesMarkedDeleted, 0);
    // An instance that belongs to no room, so nothing but its own flag and its deletion can affect
    // the count of marks.
    CObjectInstance* loose = new CObjectInstance(0, 0, 999999, 0, false);
    // Assigning this flag does more than store a value: it also keeps the count of marked
    // instances, and that count tells the frame loop whether a sweep is needed.
    loose->deleted = 1;
    EXPECT_EQ(InstancesMarkedDeleted, 1);
    delete loose;
    EXPECT_EQ(InstancesMarkedDeleted, 0) << "a marked instance freed takes its mark along";
    // Marked while deactivated: the stage end moves it to the deactivated list,
    // where the sweep leaves it; activated again it is swept from the active list.
    CObjectInstance* b = Instance_GetById(100002);
    Call("instance_deactivate_object", b, {100002.0});
    b->deleted = 1;
    Runner_StepFrames(1);
    EXPECT_EQ(CurrentRoom->deactivated.count, 1);
    EXPECT_EQ(InstancesMarkedDeleted, 1);
    // Going back to the active list does not clear the mark. The active count is 2 for a moment,
    // and the next frame's sweep removes the instance for good.
    Instance_Activate(b);
    UpdateActiveLists();
    EXPECT_EQ(CurrentRoom->active.count, 2);
    Runner_StepFrames(1);
    EXPECT_EQ(Instance_GetById(100002), nullptr);
    EXPECT_EQ(CurrentRoom->active.count, 1);
    EXPECT_EQ(InstancesMarkedDeleted, 0);
}

// ---------------------------------------------------------------------------
// Fatal ends, in child processes

using GameFunctionsDeathTest = GameFunctions;

TEST_F(GameFunctionsDeathTest, MissingRoomsAndWrongKindsEndTheGame) {
    // In this style the child process starts the test program afresh and runs this test again up
    // to the statement under examination, instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::function<void(CObjectInstance*)> call;
        const char* message;
    };
    const Case cases[] = {
        {[](CObjectInstance* s) { Call("room_goto", s, {7.0}); }, "Unexisting room number: 7"},
        {[](CObjectInstance* s) { Call("room_goto_previous", s); }, "Moving to previous room before the first room."},
        {[](CObjectInstance* s) { Call("instance_number", s, {"x"}); }, "instance_number argument 1 incorrect type"},
    };
    for (const Case& c : cases) {
        Game game(4);
        game.roomDefs[0].instances = {At(0, 0, "a")};
        // The game is opened inside the statement, so this happens only in the child. The child
        // must end with code 1 and the message on stderr. If the game survives its three frames,
        // the child leaves with 3 and the case fails. The message is matched as a regular
        // expression.
        EXPECT_EXIT(
            {
                On(100001, "Step", c.call);
                Runner_OpenGame(game.Make(), "-noerrors");
                Option_ErrorDialogs = false;
                Runner_StepFrames(3);
                std::fprintf(stderr, "still running\n");
                std::exit(3);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    Game game(2);
    // Room 0 is empty here, so the instance in room 1 gets the first id, 100001. Moving to room 1,
    // the last one, before stepping lets room_goto_next run out of rooms.
    game.roomDefs[1].instances = {At(0, 0, "a")};
    EXPECT_EXIT(
        {
            Runner_OpenGame(game.Make(), "-noerrors");
            Option_ErrorDialogs = false;
            On(100001, "Step", [](CObjectInstance* s) { Call("room_goto_next", s); });
            GotoRoom(1);
            Runner_StepFrames(3);
            std::exit(3);
        },
        ::testing::ExitedWithCode(1), "Moving to next room after the last room.");
}

}  // namespace

namespace {

TEST_F(GameFunctions, AnInstanceDeactivatedAndDestroyedInOneStageLeavesTheRightList) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a"), At(0, 0, "b"), At(5, 5, "b")};
    // In Create, room start removes the destroyed instance while it still sits
    // in the active list with its flag set; in a step the stage's update moves
    // it to the deactivated list first, where destroyed instances stay.
    g_hook = [](CObjectInstance* self, const std::string& e) {
        if ((e == "Create" && self->id == 100002) || (e == "Step" && self->id == 100003)) {
            Call("instance_deactivate_object", self, {-1.0});
            Call("instance_destroy", self);
        }
    };
    ASSERT_TRUE(Open(game));
    EXPECT_EQ(Instance_GetById(100002), nullptr);
    EXPECT_EQ(PendingActivations.count, 0);
    EXPECT_EQ(CurrentRoom->deactivated.count, 0);
    EXPECT_EQ(Runner_StepFrames(2), 2);
    // Called without a caller or an other, which is enough when the target is an instance id.
    EXPECT_EQ(Instance_Exists(nullptr, nullptr, 100003), false);
    // Instance 100002 was removed at room start and 100003 rests in the deactivated list, which
    // leaves 100001 active.
    EXPECT_EQ(CurrentRoom->active.count, 1);
    EXPECT_EQ(CurrentRoom->deactivated.count, 1);
    Call("instance_activate_all", Instance_GetById(100001));
    EXPECT_EQ(PendingActivations.count, 0) << "a destroyed instance is not brought back";
}

}  // namespace

// ---------------------------------------------------------------------------
// Moving and placing

namespace {

GameData::ObjectDef Plain(const std::string& name, const std::string& sprite, bool solid) {
    // An object without events, so its instances leave no lines in the log and never call the
    // hook.
    GameData::ObjectDef o;
    o.name = name;
    o.sprite = sprite;
    o.solid = solid;
    return o;
}

// Adds objects mover (4, a 10 x 10 sprite), wall (5, solid, 100 x 100) and
// ghost (6, not solid, 100 x 100).
void AddMotionObjects(Game& game) {
    // The objects get the indexes 4 to 6 by following the four that the Game constructor added, so
    // this has to be called before Make and before any other object is added. The sprites' sizes
    // give boxes from 0 to 9 and from 0 to 99 relative to the position.
    AddBlockSprite(game.builder, "ten", 10);
    AddBlockSprite(game.builder, "big", 100);
    game.builder.AddObject(Plain("mover", "ten", false));
    game.builder.AddObject(Plain("wall", "big", true));
    game.builder.AddObject(Plain("ghost", "big", false));
}

}  // namespace

TEST_F(GameFunctions, PlaceTestsTellSolidsFromOthersFindDescendantsAndLeaveTheCaller) {
    Game game;
    AddMotionObjects(game);
    game.roomDefs[0].instances = {At(0, 0, "mover"), At(50, 0, "wall"), At(0, 200, "ghost"), At(0, 400, "child")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    CObjectInstance* wall = Instance_GetById(100002);
    self->SetPosition(0.25f, 0.5f);
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double want;
    };
    // The wall covers x 50 to 149. At x 45 the mover covers 45 to 54 and meets it; at 39 it covers
    // 39 to 48 and does not. The ghost starts at y 200, so y 195 meets it: that counts for
    // place_empty and not for place_free. A NaN place meets nothing and therefore counts as free.
    std::vector<Case> cases;
    cases.push_back({"place_free", {45.0, 0.0}, 0});
    cases.push_back({"place_free", {39.0, 0.0}, 1});
    cases.push_back({"place_free", {0.0, 195.0}, 1});  // the ghost is not solid
    cases.push_back({"place_empty", {0.0, 195.0}, 0});
    cases.push_back({"place_empty", {45.0, 0.0}, 0});
    cases.push_back({"place_empty", {0.0, 100.0}, 1});
    cases.push_back({"place_free", {NaN, 0.0}, 1});
    cases.push_back({"place_meeting", {45.0, 0.0, 5.0}, 1});
    cases.push_back({"place_meeting", {45.0, 0.0, 100002.0}, 1});
    cases.push_back({"place_meeting", {39.0, 0.0, 5.0}, 0});
    cases.push_back({"place_meeting", {45.0, 0.0, -1.0}, 0});  // never itself
    cases.push_back({"place_meeting", {45.0, 0.0, -3.0}, 1});
    cases.push_back({"place_meeting", {0.0, 400.0, 0.0}, 1});  // a's child
    cases.push_back({"place_meeting", {0.0, 400.0, 1.0}, 0});
    cases.push_back({"place_meeting", {45.0, 0.0, 1e12}, 0});
    for (Case& c : cases) {
        EXPECT_EQ(Call(c.name, self, c.args), c.want) << c.name << " " << c.args[0].value.real << ","
                                                      << c.args[1].value.real;
        EXPECT_EQ(self->x, 0.25f);
        EXPECT_EQ(self->y, 0.5f);
    }
    // -2 is the other instance of the event, as in a collision event.
    EXPECT_EQ(Call("place_meeting", self, {45.0, 0.0, -2.0}, wall), 1);
    EXPECT_EQ(Call("place_meeting", self, {-45.0, 0.0, -2.0}, wall), 0);
    wall->deleted = 1;
    EXPECT_EQ(Call("place_free", self, {45.0, 0.0}), 1) << "a destroyed wall is not there";
    EXPECT_EQ(Call("place_meeting", self, {45.0, 0.0, 5.0}), 0);
}

TEST_F(GameFunctions, SnapsAndMovesTowardsAPoint) {
    Game game;
    AddMotionObjects(game);
    game.roomDefs[0].instances = {At(0, 0, "bare")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Snapped {
        float x, y;
        double h, v, want;
    };
    // A coordinate counts as snapped within a small tolerance: 64.0004 and 63.9995 pass, 64.01
    // does not. A step of zero, below zero or NaN switches the check off for its axis, so (5, 32)
    // passes with steps -1 and 32 while (5, 33) fails on y.
    const Snapped snapped[] = {{64.0004f, 32, 32, 32, 1}, {64.01f, 32, 32, 32, 0}, {63.9995f, 32, 32, 32, 1},
                               {5, 7, 0, 0, 1},           {5, 32, -1, 32, 1},      {5, 33, -1, 32, 0},
                               {5, 7, NaN, NaN, 1}};
    for (const Snapped& c : snapped) {
        self->SetPosition(c.x, c.y);
        EXPECT_EQ(Call("place_snapped", self, {c.h, c.v}), c.want) << c.x << "," << c.y << " " << c.h;
    }
    struct Snap {
        float x, y;
        double h, v;
        float wantX, wantY;
    };
    // Halves go to the even multiple: 48 / 32 is 1.5 and gives 2, so 64; 80 / 32 is 2.5 and also
    // gives 2, so 64; 16 / 32 is 0.5 and gives 0. On the negative side -1.5 gives -2, so -64. A
    // step of zero, below zero or NaN leaves its axis alone.
    const Snap snaps[] = {{48, 80, 32, 32, 64, 64},  {16, 16, 32, 32, 0, 0},  {17, 47, 32, 32, 32, 32},
                          {17, 47, 0, 32, 17, 32},   {17, 47, -5, NaN, 17, 47}, {-48, 5, 32, 1, -64, 5}};
    for (const Snap& c : snaps) {
        self->SetPosition(c.x, c.y);
        Call("move_snap", self, {c.h, c.v});
        EXPECT_EQ(self->x, c.wantX) << c.x << " snap " << c.h;
        EXPECT_EQ(self->y, c.wantY) << c.y << " snap " << c.v;
    }
    self->SetPosition(0, 0);
    // Directions run counterclockwise with y growing downward, so a point above lies at 90 degrees
    // and the vertical speed becomes negative.
    Call("move_towards_point", self, {0.0, -10.0, 3.0});
    EXPECT_FLOAT_EQ(self->direction, 90);
    EXPECT_FLOAT_EQ(self->vspeed, -3);
    EXPECT_FLOAT_EQ(self->hspeed, 0);
    Call("move_towards_point", self, {-20.0, 0.0, 2.0});
    EXPECT_FLOAT_EQ(self->direction, 180);
    EXPECT_FLOAT_EQ(self->hspeed, -2);
    Call("motion_set", self, {270.0, 4.0});
    EXPECT_FLOAT_EQ(self->vspeed, 4);
    // Adds 3 to the right to the 4 downward set before. The two are at right angles, so the speed
    // becomes 5.
    Call("motion_add", self, {0.0, 3.0});
    EXPECT_FLOAT_EQ(self->speed, 5);
}

TEST_F(GameFunctions, MovesToContactStopAtTheWallAndMovesOutsideStopAtTheirMaximum) {
    Game game;
    AddMotionObjects(game);
    game.roomDefs[0].instances = {At(0, 0, "mover"), At(50, 0, "wall"), At(0, 200, "ghost")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        const char* name;
        float x, y;
        double direction, maximum;
        float wantX, wantY;
    };
    // The mover is 10 wide and the wall begins at 50, so contact is at x 40; above the ghost at y
    // 200 it is at 190. A maximum that is zero, negative or NaN stands for 1000 steps, which is
    // where 1150 comes from: 150 + 1000 with no solid in the way. The contact functions stay put
    // when they start inside, the outside functions when they start free.
    const Case cases[] = {
        {"move_contact_solid", 0, 0, 0, -1, 40, 0},       {"move_contact_solid", 0, 0, 0, 5, 5, 0},
        {"move_contact_solid", 60, 0, 0, -1, 60, 0},      // inside: no move
        {"move_contact_solid", 0, 0, 180, 0, -1000, 0},   // 0: at most 1000
        {"move_contact_solid", 0, 0, 180, NaN, -1000, 0},
        {"move_contact_solid", 0, 0, NaN, -1, 0, 0},
        {"move_contact_solid", 0, 150, 270, -1, 0, 1150},  // the ghost is not solid
        {"move_contact_all", 0, 150, 270, -1, 0, 190},
        {"move_contact_all", 0, 0, 0, -1, 40, 0},
        {"move_outside_all", 60, 0, 0, 3, 63, 0},          // still inside after its maximum
        {"move_outside_solid", 60, 0, 180, -1, 40, 0},
        {"move_outside_solid", 0, 210, 270, -1, 0, 210},   // already free of solids
        {"move_outside_all", 0, 210, 90, -1, 0, 190},
    };
    for (const Case& c : cases) {
        self->SetPosition(c.x, c.y);
        Call(c.name, self, {c.direction, c.maximum});
        // Steps are single-precision cos and sin: 180 degrees drifts by 1e-7 a step.
        EXPECT_NEAR(self->x, c.wantX, 1e-3) << c.name << " from " << c.x << "," << c.y << " dir " << c.direction;
        EXPECT_NEAR(self->y, c.wantY, 1e-3) << c.name << " from " << c.x << "," << c.y << " dir " << c.direction;
    }
    // move_contact: to contact when free, else outside.
    self->SetPosition(0, 0);
    Call("move_contact", self, {0.0});
    EXPECT_FLOAT_EQ(self->x, 40);
    self->SetPosition(60, 0);
    Call("move_contact", self, {180.0});
    EXPECT_FLOAT_EQ(self->x, 40);
}

TEST_F(GameFunctions, BouncesNegateTheBlockedComponentOrMirrorTheDirection) {
    Game game;
    AddMotionObjects(game);
    // The wall covers x 50..149, y 0..99; the floor x -50..49, y 100..199.
    game.roomDefs[0].instances = {At(0, 0, "mover"), At(50, 0, "wall"), At(-50, 100, "wall")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        float x, y, hspeed, vspeed, wantH, wantV;
    };
    // The blocked axis is found by trying each movement by itself. From (38, 20) a step of 4 to
    // the right covers x 42 to 51 and meets the wall, while the step of 2 down is free, so just
    // hspeed turns round. From (38, 88) the step down also covers y 92 to 101 and meets the floor,
    // so both do.
    const Case cases[] = {
        {38, 20, 4, 2, -4, 2},   // a vertical wall: hspeed only
        {38, 88, 4, 4, -4, -4},  // a corner: both
        {10, 88, 2, 4, 2, -4},   // the floor: vspeed only
        {10, 20, 4, 4, 4, 4},    // open space: nothing
    };
    for (const Case& c : cases) {
        self->SetPosition(c.x, c.y);
        // Makes the previous place the same as the current one, so that a return to it could not
        // shift the instance. The last case of this test sets them apart on purpose.
        self->xprevious = c.x;
        self->yprevious = c.y;
        self->SetHSpeed(c.hspeed);
        self->SetVSpeed(c.vspeed);
        Call("move_bounce_solid", self, {0.0});
        EXPECT_FLOAT_EQ(self->hspeed, c.wantH) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(self->vspeed, c.wantV) << c.x << "," << c.y;
    }
    // Precise on the floor: 180 and 360 are the first free trials, so 420 = 60.
    self->SetPosition(0, 90);
    Call("motion_set", self, {300.0, 10.0});
    Call("move_bounce", self, {1.0});
    EXPECT_FLOAT_EQ(self->direction, 60);
    // Free trials on both sides right away: nothing changes.
    self->SetPosition(300, 300);
    Call("motion_set", self, {300.0, 10.0});
    Call("move_bounce_all", self, {1.0});
    EXPECT_FLOAT_EQ(self->direction, 300);
    // Stuck in the wall: back to the previous place first.
    self->xprevious = 20;
    self->yprevious = 20;
    self->SetPosition(60, 20);
    Call("move_bounce_solid", self, {0.0});
    EXPECT_EQ(self->x, 20);
}

TEST_F(GameFunctions, WrapsTakeTheMarginOrTheSpriteSize) {
    Game game;
    AddMotionObjects(game);
    game.roomDefs[0].instances = {At(0, 0, "mover")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    const float W = 640, H = 480;
    struct Case {
        float x, y;
        double h, v, margin;
        float wantX, wantY;
    };
    // A wrap moves by the room's size plus twice the margin: with margin 10, -11 becomes -11 + 640
    // + 20 = 649. The position must be past the margin, so -5 with margin 10 stays, and so does a
    // position exactly on the room's edge.
    const Case cases[] = {
        {-1, -1, 1, 0, 0, W - 1, -1},     {W + 1, 5, 1, 0, 0, 1, 5},      {-1, -1, 0, 1, 0, -1, H - 1},
        {-5, 5, 1, 0, 10, -5, 5},         {-11, 5, 1, 0, 10, W + 9, 5},   {W, H, 1, 1, 0, W, H},
        {NaN, 5, 1, 0, NaN, NaN, 5},
    };
    for (const Case& c : cases) {
        self->SetPosition(c.x, c.y);
        Call("move_wrap", self, {c.h, c.v, c.margin});
        if (std::isnan(c.wantX)) { EXPECT_TRUE(std::isnan(self->x)); }
        else EXPECT_EQ(self->x, c.wantX) << c.x << " margin " << c.margin;
        EXPECT_EQ(self->y, c.wantY) << c.y;
    }
    // The action form goes by the sprite's width (10) and only outward.
    self->SetPosition(-3, 5);
    self->SetHSpeed(-2);
    // With the sprite's width of 10 as the distance, -3 becomes -3 + 640 + 10 = 647. The same
    // position with a speed to the right stays, as the instance is already on its way in.
    Run_MoveWrap(self, true, true);
    EXPECT_EQ(self->x, W + 7);
    self->SetPosition(-3, 5);
    self->SetHSpeed(2);
    Run_MoveWrap(self, true, true);
    EXPECT_EQ(self->x, -3);
    // The scale counts for the width: at twice the size it is 20, and 640 becomes 640 - 640 - 20 =
    // -20.
    self->image_xscale = 2;
    self->SetPosition(W, 5);
    Run_MoveWrap(self, true, false);
    EXPECT_EQ(self->x, -20);
}

TEST_F(GameFunctions, MoveRandomAvoidsSolidsAndStaysWhenNothingIsFree) {
    Game game;
    AddMotionObjects(game);
    game.roomDefs[0].width = game.roomDefs[0].height = 100;
    // The mover starts outside the 100 x 100 room, so staying at x 300 shows that no move took
    // place. The wall covers x up to 49, and the mover needs 10 pixels itself, which leaves 50 to
    // 90 for x.
    game.roomDefs[0].instances = {At(300, 300, "mover"), At(-50, 0, "wall")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    bool moved = false;
    for (int k = 0; k < 50; ++k) {
        Call("move_random", self, {0.0, 0.0});
        moved = moved || self->x != 300;
        EXPECT_TRUE(Run_PlaceFree(self, self->x, self->y)) << self->x << "," << self->y;
        EXPECT_GE(self->x, 50);
        EXPECT_LE(self->x, 90);
    }
    EXPECT_TRUE(moved);
    // The two arguments are the grid steps; zero in the calls above meant no grid.
    Call("move_random", self, {8.0, 16.0});
    EXPECT_EQ(std::fmod(self->x, 8.0f), 0);
    EXPECT_EQ(std::fmod(self->y, 16.0f), 0);
    // A wall over the whole room: 100 tries, then the caller stays.
    Instance_GetById(100002)->SetPosition(0, 0);
    self->SetPosition(300, 300);
    Call("move_random", self, {0.0, 0.0});
    EXPECT_EQ(self->x, 300);
    // A room narrower than the sprite leaves nothing to draw from.
    CurrentRoom->width = 5;
    Instance_GetById(100002)->SetPosition(1000, 1000);
    Call("move_random", self, {0.0, 0.0});
    EXPECT_EQ(self->x, 300);
}

TEST_F(GameFunctions, DistancesGoBetweenBoxes) {
    Game game;
    AddMotionObjects(game);
    game.roomDefs[0].instances = {At(10, 10, "bare"), At(0, 0, "mover"), At(50, 0, "wall"), At(60, 200, "wall")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* bare = Instance_GetById(100001);
    CObjectInstance* mover = Instance_GetById(100002);
    // The bare instance has no sprite, so it is measured from its position: 3 across and 4 down
    // make 5. For the mover, whose box ends at 9, the point (-3, 13) is also 3 and 4 away.
    EXPECT_EQ(Call("distance_to_point", bare, {13.0, 14.0}), 5);
    EXPECT_EQ(Call("distance_to_point", mover, {5.0, 5.0}), 0);
    EXPECT_EQ(Call("distance_to_point", mover, {-3.0, 13.0}), 5);
    struct Case {
        double target, want;
    };
    // The wall begins at 50 and the mover ends at 9, which gives 41. For all instances the bare
    // one is closest, one pixel across and one down from the mover's corner at 9. The caller
    // itself, a missing object and NaN leave nothing to measure, and the answer is then 1000000.
    const Case cases[] = {{5, 41}, {-3, std::sqrt(2.0)},  // the bare one's box is its point {100003, 41}, {100004, std::sqrt(51.0 * 51 + 191.0 * 191)},
                          {100002, 1000000}, {-1, 1000000}, {99, 1000000}, {NaN, 1000000}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(static_cast<float>(Call("distance_to_object", mover, {c.target})), static_cast<float>(c.want))
            << c.target;
    EXPECT_EQ(Call("distance_to_object", mover, {-2.0}, Instance_GetById(100003)), 41);
    // With the near wall out of play, the object's other wall counts: 60 - 9 = 51 across and 200 -
    // 9 = 191 down.
    Instance_GetById(100003)->deactivated = 1;
    EXPECT_FLOAT_EQ(static_cast<float>(Call("distance_to_object", mover, {5.0})),
                    static_cast<float>(std::sqrt(51.0 * 51 + 191.0 * 191)));
    Instance_GetById(100003)->deactivated = 0;
    for (int id : {100001, 100003, 100004}) Instance_GetById(id)->deleted = 1;
    EXPECT_EQ(Call("distance_to_object", mover, {-3.0}), 1000000) << "alone";
}

TEST_F(GameFunctions, GeometryTests) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double want;
    };
    // The rectangle functions answer 1 when the first shape lies wholly inside the second, 2 when
    // they overlap in part and 0 when they don't meet. A rectangle that encloses the other
    // rectangle also gives 0, while one that encloses a circle gives 2.
    std::vector<Case> cases;
    cases.push_back({"point_in_circle", {3.0, 4.0, 0.0, 0.0, 5.0}, 1});
    cases.push_back({"point_in_circle", {3.0, 4.0, 0.0, 0.0, 4.99}, 0});
    cases.push_back({"point_in_circle", {NaN, 4.0, 0.0, 0.0, 5.0}, 0});
    cases.push_back({"point_in_rectangle", {0.0, 10.0, 0.0, 0.0, 10.0, 10.0}, 1});
    cases.push_back({"point_in_rectangle", {10.5, 10.0, 0.0, 0.0, 10.0, 10.0}, 0});
    cases.push_back({"point_in_triangle", {2.0, 2.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0}, 1});
    cases.push_back({"point_in_triangle", {5.0, 5.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0}, 0});  // on the far edge
    cases.push_back({"point_in_triangle", {0.0, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0}, 1});
    cases.push_back({"point_in_triangle", {-1.0, 2.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0}, 0});
    cases.push_back({"point_in_triangle", {1.0, 1.0, 0.0, 0.0, 5.0, 5.0, 10.0, 10.0}, 0});  // degenerate
    cases.push_back({"point_in_triangle", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 0});
    cases.push_back({"rectangle_in_rectangle", {1.0, 1.0, 5.0, 5.0, 0.0, 0.0, 10.0, 10.0}, 1});
    cases.push_back({"rectangle_in_rectangle", {5.0, 5.0, 15.0, 15.0, 0.0, 0.0, 10.0, 10.0}, 2});
    cases.push_back({"rectangle_in_rectangle", {0.0, 0.0, 10.0, 10.0, 2.0, 2.0, 5.0, 5.0}, 0});
    cases.push_back({"rectangle_in_rectangle", {20.0, 20.0, 30.0, 30.0, 0.0, 0.0, 10.0, 10.0}, 0});
    cases.push_back({"rectangle_in_triangle", {1.0, 1.0, 2.0, 2.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0}, 1});
    cases.push_back({"rectangle_in_triangle", {1.0, 1.0, 8.0, 8.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0}, 2});
    cases.push_back({"rectangle_in_triangle", {11.0, 11.0, 12.0, 12.0, 0.0, 0.0, 10.0, 0.0, 0.0, 10.0}, 0});
    cases.push_back({"rectangle_in_circle", {0.0, 0.0, 100.0, 100.0, 50.0, 50.0, 10.0}, 2});  // circle inside
    cases.push_back({"rectangle_in_circle", {-1.0, -1.0, 1.0, 1.0, 0.0, 0.0, 2.0}, 1});
    // The point of the rectangle closest to the centre (20, 5) is (10, 5), 10 away. A radius of 9
    // falls short of it and a radius of 10 just touches it, which already counts as overlap.
    cases.push_back({"rectangle_in_circle", {0.0, 0.0, 10.0, 10.0, 20.0, 5.0, 9.0}, 0});
    cases.push_back({"rectangle_in_circle", {0.0, 0.0, 10.0, 10.0, 20.0, 5.0, 10.0}, 2});  // touching
    cases.push_back({"rectangle_in_circle", {0.0, 0.0, 10.0, 10.0, NaN, 5.0, 10.0}, 0});
    for (Case& c : cases) EXPECT_EQ(Call(c.name, self, c.args), c.want) << c.name << " " << c.args[0].value.real;
}

TEST_F(GameFunctions, PathStartRefusesAMissingPathWithoutTouchingTheResult) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    // This game defines no paths, so index 0 is missing as well.
    for (double path : {0.0, -1.0, NaN, 1e12}) {
        Code_Error_Reset();
        ScriptValue v = CallValue("path_start", self, {path, 4.0, 0.0, 1.0});
        // The number that CallValue put in beforehand is still there: the refused call reports its
        // error and writes no answer, not even 0.
        EXPECT_EQ(v.real, 12345) << path;
        ScriptValue_Free(&v);
        EXPECT_NE(LastError().find("Trying to assign to a non-existing path."), std::string::npos) << path;
    }
    self->path_index = 3;
    Call("path_end", self);
    EXPECT_EQ(self->path_index, -1);
}

// ---------------------------------------------------------------------------
// Motion grids

namespace {

// A game with one path (0) of two points, for the grid to write into.
void AddPath(Game& game) {
    // Adds the path before Make. The points are recognisable values that no grid route produces,
    // and the grid and planner functions replace them with their own.
    GameData::PathDef p;
    p.name = "route";
    p.points = {{7, 7, 100}, {8, 8, 100}};
    game.builder.AddPath(p);
}

// Reads a path back as plain coordinates for comparison. The path must exist, since its definition
// is used straight away.
std::vector<std::pair<float, float>> Points(int path) {
    std::vector<std::pair<float, float>> out;
    const CPathDef* p = Path_Get(path);
    for (int k = 0; k < p->GetPointCount(); ++k) out.push_back({p->GetPoint(k).x, p->GetPoint(k).y});
    return out;
}

using Route = std::vector<std::pair<float, float>>;

}  // namespace

TEST_F(GameFunctions, GridRoutesPreferLeftRightUpDownAndCutNoCorners) {
    Game game;
    AddPath(game);
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    const double grid = Call("mp_grid_create", self, {0.0, 0.0, 3.0, 3.0, 32.0, 32.0});
    ASSERT_EQ(grid, 0);
    // The grid has cells of 32 with centres at 16, 48 and 80. The start lies in cell (0, 0), the
    // goal in cell (2, 2). A route runs through the centres of the cells between them, but begins
    // and ends at the exact points given: down twice, then right, which makes five points.
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 90.0, 90.0, 0.0}), 1);
    EXPECT_EQ(Points(0), (Route{{5, 5}, {16, 48}, {16, 80}, {48, 80}, {90, 90}}));
    EXPECT_EQ(Path_Get(0)->GetClosed(), false);
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 90.0, 90.0, 1.0}), 1);
    EXPECT_EQ(Points(0), (Route{{5, 5}, {48, 48}, {90, 90}}));
    // Blocks the cell to the right of the start. The diagonal to (1, 1) would now brush past a
    // blocked cell, so the route first goes straight down to (0, 1) and takes the diagonal from
    // there.
    Call("mp_grid_add_cell", self, {grid, 1.0, 0.0});
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 90.0, 90.0, 1.0}), 1);
    EXPECT_EQ(Points(0), (Route{{5, 5}, {16, 48}, {48, 80}, {90, 90}}));
    // Same cell: the start and the goal.
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 20.0, 9.0, 0.0}), 1);
    EXPECT_EQ(Points(0), (Route{{5, 5}, {20, 9}}));
    // A search marks cells as it spreads. After three of them, the free cells must read 0 again
    // and the blocked one -1, or the next search would start from old marks.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, double(i), double(j)}), i == 1 && j == 0 ? -1 : 0);
    // A wall across: no route, the path untouched, the cells clean.
    Call("mp_grid_add_rectangle", self, {grid, 0.0, 40.0, 95.0, 40.0});
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 90.0, 90.0, 1.0}), 0);
    EXPECT_EQ(Points(0), (Route{{5, 5}, {20, 9}}));
    EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, 0.0, 0.0}), 0);
    // Frees the first cell of that row, which opens the one way through. The route is the
    // five-point one again.
    Call("mp_grid_clear_rectangle", self, {grid, 10.0, 40.0, 10.0, 40.0});
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 90.0, 90.0, 0.0}), 1);
    EXPECT_EQ(Points(0).size(), 5u);
}

TEST_F(GameFunctions, GridDrawsEveryCellInItsColour) {
    Game game;
    game.roomDefs[0].instances = {At(0, 0, "a")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    ASSERT_NE(rec, nullptr);
    const double grid = Call("mp_grid_create", self, {10.0, 20.0, 2.0, 1.0, 16.0, 8.0});
    Call("mp_grid_add_cell", self, {grid, 1.0, 0.0});
    // The alpha is part of the vertex colours compared below, so it has to be 1 for their top byte
    // to be FF.
    GR_Draw_SetAlpha(1.0f);
    // Sends off what was still batched from before, so that the cleared log receives the draws of
    // the grid and nothing else. The second flush is needed for the same reason: the draws reach
    // the device only then.
    GraphicsFlush();
    rec->ClearLog();
    EXPECT_EQ(Call("mp_grid_draw", self, {grid}), 0);
    Call("mp_grid_draw", self, {grid + 1});  // no such grid: nothing
    GraphicsFlush();
    const RecordDraws& draws = rec->Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].type, D3DPT_TRIANGLEFAN);
    // The colour follows three floats of position, at byte 12 of the vertex: green for the free
    // cell, red for the blocked one.
    EXPECT_EQ(draws[0].Word(0, 12), 0xFF008000u);
    EXPECT_EQ(draws[1].Word(0, 12), 0xFFFF0000u);
    // The free cell spans 10 .. 26 + 1 across and 20 .. 28 + 1 down.
    EXPECT_EQ(draws[0].Float(0, 0), 10.0f);
    EXPECT_EQ(draws[0].Float(0, 4), 20.0f);
    EXPECT_FLOAT_EQ(draws[0].Float(2, 0), 27.01f);
    EXPECT_FLOAT_EQ(draws[0].Float(2, 4), 29.01f);
    EXPECT_EQ(draws[1].Float(0, 0), 26.0f);
}

TEST_F(GameFunctions, GridEdgesIdsAndBadSizes) {
    Game game;
    AddPath(game);
    game.roomDefs[0].instances = {At(0, 0, "a"), At(100, 0, "b")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    const double grid = Call("mp_grid_create", self, {0.0, 0.0, 10.0, 10.0, 32.0, 32.0});
    // Ten columns of 32 reach from 0 up to but not including 320, so 319 is in the last cell and
    // 320 is outside. The refused searches must leave the path as this one wrote it.
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 319.0, 5.0, 0.0}), 1);
    const Route before = Points(0);
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, 5.0, 5.0, 320.0, 5.0, 0.0}), 0);
    EXPECT_EQ(Call("mp_grid_path", self, {grid, 0.0, NaN, 5.0, 20.0, 5.0, 0.0}), 0);
    EXPECT_EQ(Points(0), before);
    // The rectangle begins left of the grid and is cut to it: -40 to 40 covers columns 0 and 1,
    // and y 10 lies in row 0.
    Call("mp_grid_add_rectangle", self, {grid, -40.0, 10.0, 40.0, 10.0});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, double(i), 0.0}), i < 2 ? -1 : 0);
    EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, 0.0, 1.0}), 0);
    Call("mp_grid_clear_all", self, {grid});
    // Instances: b's 8 x 8 box at 100..107 lies in column 3.
    Call("mp_grid_add_instances", self, {grid, 1.0, 0.0});
    EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, 3.0, 0.0}), -1);
    EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, 0.0, 0.0}), 0);
    // Target -1 enters the caller itself, whose box lies at the grid's origin, this time with the
    // precise test.
    Call("mp_grid_add_instances", self, {grid, -1.0, 1.0});
    EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, 0.0, 0.0}), -1);
    Call("mp_grid_clear_cell", self, {grid, 0.0, 0.0});
    EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, 0.0, 0.0}), 0);
    // Bad ids and cells do nothing.
    for (double bad : {-1.0, 10.0, NaN, 1e12}) {
        EXPECT_EQ(Call("mp_grid_get_cell", self, {bad, 0.0, 0.0}), -1);
        Call("mp_grid_add_cell", self, {bad, 0.0, 0.0});
        EXPECT_EQ(Call("mp_grid_path", self, {bad, 0.0, 5.0, 5.0, 20.0, 5.0, 0.0}), 0);
        EXPECT_EQ(Call("mp_grid_get_cell", self, {grid, bad, 0.0}), -1);
    }
    ScriptValue v = CallValue("mp_grid_path", self, {grid, 3.0, 5.0, 5.0, 20.0, 5.0, 0.0});
    EXPECT_EQ(v.real, 12345);
    EXPECT_NE(LastError().find("Trying to assign to a non-existing path."), std::string::npos);
    // Destroyed slots are taken again.
    EXPECT_EQ(Call("mp_grid_create", self, {0.0, 0.0, 2.0, 2.0, 8.0, 8.0}), 1);
    Call("mp_grid_destroy", self, {0.0});
    EXPECT_EQ(Call("mp_grid_get_cell", self, {0.0, 0.0, 0.0}), -1);
    EXPECT_EQ(Call("mp_grid_create", self, {0.0, 0.0, 2.0, 2.0, 8.0, 8.0}), 0);
    struct Bad {
        double h, v, w, ht;
    };
    const Bad bads[] = {{0, 5, 32, 32}, {5, -1, 32, 32}, {5, 5, 0, 32}, {5, 5, 32, -3},
                        {4097, 4097, 1, 1}, {NaN, 5, 32, 32}, {1e12, 1, 1, 1}};
    for (const Bad& b : bads) {
        Code_Error_Reset();
        EXPECT_EQ(Call("mp_grid_create", self, {0.0, 0.0, b.h, b.v, b.w, b.ht}), -1) << b.h << "x" << b.v;
        EXPECT_NE(LastError().find("mp_grid_create: illegal grid size"), std::string::npos);
    }
    // The largest size accepted here, 4096 x 4096 or 16777216 cells; 4097 x 4097 was refused
    // above. It takes slot 2, as 0 and 1 are in use, and is destroyed at once because of its size.
    EXPECT_EQ(Call("mp_grid_create", self, {0.0, 0.0, 4096.0, 4096.0, 1.0, 1.0}), 2);
    Call("mp_grid_destroy", self, {2.0});
}

TEST(GridQueue, GrowsFromNothingAndKeepsOrderAcrossTheWrap) {
    // The queue is a global that the grid searches share, so the test first brings it to its empty
    // state, whatever ran before. An empty queue answers -1, which is why cell numbers in it can't
    // be negative.
    MPGrid_FreeAll();
    EXPECT_EQ(GridQueue_Capacity(), 0);
    EXPECT_EQ(GridQueue_Pop(), -1);
    GridQueue_Push(7);
    EXPECT_EQ(GridQueue_Capacity(), 4096);
    EXPECT_EQ(GridQueue_Pop(), 7);
    // Wrap the ring, then grow while wrapped.
    for (int k = 0; k < 4000; ++k) GridQueue_Push(k);
    for (int k = 0; k < 3000; ++k) ASSERT_EQ(GridQueue_Pop(), k);
    for (int k = 4000; k < 10000; ++k) GridQueue_Push(k);
    EXPECT_EQ(GridQueue_Capacity(), 8192);
    for (int k = 3000; k < 10000; ++k) ASSERT_EQ(GridQueue_Pop(), k);
    EXPECT_EQ(GridQueue_Pop(), -1);
    MPGrid_FreeAll();
}

// ---------------------------------------------------------------------------
// Motion planners

TEST_F(GameFunctions, PlannerStepsReachBlockAndTurnOnTheSpot) {
    Game game;
    AddMotionObjects(game);
    game.roomDefs[0].instances = {At(0, 0, "mover"), At(50, 0, "wall")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    struct Case {
        const char* name;
        float x, y;
        std::vector<Arg> args;
        double want;
        float wantX, wantY;
    };
    std::vector<Case> cases;
    // At 38 the goal 41 is less than one step away but inside the wall's reach. The planner calls
    // that arrived and stays where it is.
    cases.push_back({"mp_linear_step", 38, 0, {41.0, 0.0, 5.0, 0.0}, 1, 38, 0});  // goal blocked, within reach
    cases.push_back({"mp_linear_step", 0, 0, {10.0, 0.0, 5.0, 0.0}, 0, 5, 0});
    cases.push_back({"mp_linear_step", 0, 0, {3.0, 4.0, 5.0, 0.0}, 1, 3, 4});
    cases.push_back({"mp_linear_step", 0, 0, {0.0, 0.0, 5.0, 0.0}, 1, 0, 0});
    // A step of 5 from 36 would end at 41, where the mover covers 41 to 50 and meets the wall at
    // 50, so it does not move. The object version in the next case looks out for b alone and goes
    // there.
    cases.push_back({"mp_linear_step", 36, 0, {100.0, 0.0, 5.0, 0.0}, 0, 36, 0});  // next step blocked
    cases.push_back({"mp_linear_step_object", 36, 0, {100.0, 0.0, 5.0, 1.0}, 0, 41, 0});  // only b counts
    // A goal or step that is not finite gives false without a move, so no NaN can get into the
    // position.
    cases.push_back({"mp_linear_step", 0, 0, {NaN, 0.0, 5.0, 0.0}, 0, 0, 0});
    cases.push_back({"mp_linear_step", 0, 0, {10.0, 0.0, Inf, 0.0}, 0, 0, 0});
    cases.push_back({"mp_potential_step", 0, 0, {10.0, 0.0, 5.0, 0.0}, 0, 5, 0});
    cases.push_back({"mp_potential_step", 0, 0, {3.0, 0.0, 5.0, 0.0}, 1, 3, 0});
    cases.push_back({"mp_potential_step", 0, 0, {0.0, NaN, 5.0, 0.0}, 0, 0, 0});
    for (Case& c : cases) {
        self->SetPosition(c.x, c.y);
        // The potential planner turns step by step from the current direction, so each case has to
        // begin with the same one.
        self->SetDirection(0);
        EXPECT_EQ(Call(c.name, self, c.args), c.want) << c.name << " from " << c.x;
        EXPECT_NEAR(self->x, c.wantX, 1e-4) << c.name << " from " << c.x;
        EXPECT_NEAR(self->y, c.wantY, 1e-4) << c.name << " from " << c.x;
    }
    // Fully blocked (inside the wall): 30 degrees a step on the spot.
    self->SetPosition(60, 0);
    self->SetDirection(0);
    for (float want : {30.0f, 60.0f, 90.0f}) {
        EXPECT_EQ(Call("mp_potential_step", self, {200.0, 0.0, 5.0, 0.0}), 0);
        EXPECT_FLOAT_EQ(self->direction, want);
        EXPECT_EQ(self->x, 60);
    }
    // Rotation limits and look-ahead below 1 are raised to 1. With turning on the spot off, a
    // blocked instance keeps its direction.
    Call("mp_potential_settings", self, {0.5, 0.0, -2.0, 0.0});
    EXPECT_EQ(MP_PotentialMaxRotation, 1);
    EXPECT_EQ(MP_PotentialRotateStep, 1);
    EXPECT_EQ(MP_PotentialAhead, 1);
    EXPECT_EQ(MP_PotentialOnSpot, 0);
    Call("mp_potential_step", self, {200.0, 0.0, 5.0, 0.0});
    EXPECT_FLOAT_EQ(self->direction, 90) << "no turning on the spot";
    // The settings are globals, so the test puts back the 30 degree turns with turning on the spot
    // that it relied on above.
    Call("mp_potential_settings", self, {30.0, 10.0, 3.0, 1.0});
}

TEST(MotionPlanning, AngleDifferenceEndsForEveryAngle) {
    struct Case {
        float a, b, want;
    };
    // The answer is the smaller angle between the two directions, from 0 to 180, whichever comes
    // first. The huge values matter because at 1e30 a float is far too coarse for 360 to make a
    // difference: taking away whole turns one by one would never come to an end.
    const Case cases[] = {{350, 10, 20}, {0, 180, 180}, {10, 350, 20}, {-10, 10, 20}, {720, 90, 90},
                          {1e30f, 0, 120}, {-1e30f, 0, 120}};  // 1e30 is 120 beyond a whole turn
    for (const Case& c : cases) EXPECT_FLOAT_EQ(MP_AngleDifference(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_TRUE(std::isnan(MP_AngleDifference(std::numeric_limits<float>::infinity(), 0)));
    EXPECT_TRUE(std::isnan(MP_AngleDifference(0, std::numeric_limits<float>::quiet_NaN())));
    // A point below lies at 270 degrees, because y grows downward. Two equal points have no
    // direction, and the answer is then 0.
    EXPECT_EQ(MP_PointDirection(0, 0, 0, 5), 270);
    EXPECT_EQ(MP_PointDirection(0, 0, 0, 0), 0);
    EXPECT_FLOAT_EQ(MP_PointDirection(0, 0, -5, 0), 180);
}

TEST_F(GameFunctions, PlannedPathsEndOnTheGoalAndLeaveTheInstance) {
    Game game;
    AddMotionObjects(game);
    AddPath(game);
    game.roomDefs[0].instances = {At(0, 40, "mover"), At(50, 0, "wall")};
    ASSERT_TRUE(Open(game));
    CObjectInstance* self = Instance_GetById(100001);
    // An unusual direction, to show afterwards that the planner gives back the direction as well
    // as the position. It moves the real instance about while it searches.
    self->SetDirection(45);
    // Round the wall (x 50..149, y 0..99) to its far side.
    EXPECT_EQ(Call("mp_potential_path", self, {0.0, 200.0, 40.0, 4.0, 4.0, 0.0}), 1);
    const Route route = Points(0);
    // A way round the wall needs at least one point between the start and the goal, which a
    // straight line would not have.
    ASSERT_GE(route.size(), 3u);
    EXPECT_EQ(route.front(), std::make_pair(0.0f, 40.0f));
    EXPECT_EQ(route.back(), std::make_pair(200.0f, 40.0f));
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(self->y, 40);
    EXPECT_FLOAT_EQ(self->direction, 45);
    // The straight planner stops at the wall.
    EXPECT_EQ(Call("mp_linear_path", self, {0.0, 200.0, 40.0, 4.0, 0.0}), 0);
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(Call("mp_linear_path", self, {0.0, 0.0, 140.0, 4.0, 0.0}), 1);
    EXPECT_EQ(Points(0).back(), std::make_pair(0.0f, 140.0f));
    EXPECT_EQ(Call("mp_linear_path_object", self, {0.0, 200.0, 40.0, 4.0, 1.0}), 1) << "only b counts";
    // Stuck inside the wall: a full turn without a move ends the search.
    self->SetPosition(60, 40);
    EXPECT_EQ(Call("mp_potential_path", self, {0.0, 300.0, 40.0, 4.0, 4.0, 0.0}), 0);
    EXPECT_EQ(self->x, 60);
    // Bad steps, factors and goals: false, nothing moved.
    self->SetPosition(0, 40);
    // In order: a step of zero, a factor below 1, a factor that is NaN, an infinite factor, an
    // infinite goal and a step that is NaN. They must be turned down before the search starts, as
    // the search could not be relied on to finish with them.
    for (std::vector<Arg> args : std::vector<std::vector<Arg>>{{0.0, 200.0, 40.0, 0.0, 4.0, 0.0},
                                                               {0.0, 200.0, 40.0, 4.0, 0.5, 0.0},
                                                               {0.0, 200.0, 40.0, 4.0, NaN, 0.0},
                                                               {0.0, 200.0, 40.0, 4.0, Inf, 0.0},
                                                               {0.0, Inf, 40.0, 4.0, 4.0, 0.0},
                                                               {0.0, 200.0, 40.0, NaN, 4.0, 0.0}}) {
        EXPECT_EQ(Call("mp_potential_path", self, args), 0);
        EXPECT_EQ(self->x, 0);
    }
    // Path 5 does not exist. As with path_start, the call leaves the result untouched instead of
    // answering false.
    ScriptValue v = CallValue("mp_potential_path", self, {5.0, 200.0, 40.0, 4.0, 4.0, 0.0});
    EXPECT_EQ(v.real, 12345);
}
