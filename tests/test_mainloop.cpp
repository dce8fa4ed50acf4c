// The main loop and the game's life: games made with the writer, started from
// memory or from a file through the real start-up, stepped frame by frame with
// the frame wait off (or on the real clock for pacing), and ended by their own
// code. Event order at game and room start and end, alarms, the serial rule,
// room changes, persistent instances and rooms, freezing, collisions.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Function/Function_Instance.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "System/Window/Window.h"
#include "tests/TestFiles.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// What the test game's code saw, one line per event.
std::vector<std::string> g_log;
// Per-test behaviour of the game's code, set before the game starts.
std::function<void(CObjectInstance*, const char*)> g_hook;

// Lines are kept in call order, and the tests compare the whole list, so a change in this wording
// has to be made in their expected lists too.
void Log(const std::string& line) { g_log.push_back(line); }

// A null instance gives "-", so a log line can be built without a check at the caller.
std::string Id(const CObjectInstance* instance) { return instance ? std::to_string(instance->id) : "-"; }

// Every object event of the test game runs this: it logs the event and gives
// the test's hook its turn.
template <int Kind>
void ObjectEvent(CObjectInstance* self, CObjectInstance*) {
    // The name comes from the event being dispatched, not from the table entry that was called.
    // One function can so stand behind many entries, and the log shows what the dispatcher
    // believed it was running.
    const char* name = Event_ShortName(g_CurrentEvent.type, g_CurrentEvent.number);
    // Logged before the hook runs, so the line is there even when the hook ends the game, changes
    // the room or marks the instance as deleted.
    Log(std::string(name) + " " + Id(self));
    if (g_hook) g_hook(self, name);
}
// Code attached to a single placed instance. The hook gets the text "instance code" where an
// event's name would stand, so hooks can tell it from the object's own events.
void InstanceCode(CObjectInstance* self, CObjectInstance*) {
    Log("instance code " + Id(self));
    if (g_hook) g_hook(self, "instance code");
}
// Unlike the other two, this reads a field of self directly, so room creation code must be called
// with a real instance. The first test expects that one to show id 0 and object index 0.
void RoomCode(CObjectInstance* self, CObjectInstance*) {
    Log("room code " + Id(self) + " object " + std::to_string(self->object_index));
    if (g_hook) g_hook(self, "room code");
}

// The test game's compiled code: names in code-index order.
const CompiledCodeEntry Entries[] = {
    {"vns_Object_obj_Create_0", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Other_2", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Other_4", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Other_5", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Other_3", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Step_1", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Step_0", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Step_2", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Alarm_0", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Alarm_1", ObjectEvent<0>, nullptr},
    {"vns_Object_obj_Collision_1", ObjectEvent<0>, nullptr},
    {"vns_Object_wall_Collision_0", ObjectEvent<1>, nullptr},
    {"vns_Object_obj_Other_0", ObjectEvent<0>, nullptr},
    {"vns_Room_instance_code", InstanceCode, nullptr},
    {"vns_Room_room_code", RoomCode, nullptr},
    {"vns_Object_obj_Other_7", ObjectEvent<0>, nullptr},
};
// Derived from the table, 16 entries at present, so a new entry needs no second edit here.
constexpr int EntryCount = sizeof Entries / sizeof Entries[0];
// The test code links no variables or functions. An array cannot be empty in C++, so each list
// holds one null pointer.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

// Makes an object definition whose events are bound to the table's code by name. Each pair is an
// event type and number: for "obj", {3, 1} finds "vns_Object_obj_Step_1". Asking for an event
// without an entry fails the test, so add the entry first.
GameData::ObjectDef GameObject(const std::string& name, std::vector<std::pair<int, int>> events) {
    GameData::ObjectDef object;
    object.name = name;
    for (auto [type, number] : events) {
        std::string code;
        for (const CompiledCodeEntry& entry : Entries) {
            std::string n = entry.name;
            // The underscore at the end makes the object's name match as a whole: "obj" does not
            // pick up code of an object whose name merely starts with "obj".
            std::string want = "vns_Object_" + name + "_";
            if (n.rfind(want, 0) != 0) continue;
            std::string rest = n.substr(want.size());
            // Indexed by event type, so types must lie in 0 to 7. Types 5 and 6 have no name here
            // and find no code.
            const char* kinds[] = {"Create_", "Destroy_", "Alarm_", "Step_", "Collision_", "", "", "Other_"};
            // What follows the kind must equal the number in full, so a request for alarm 1 would
            // not accept an entry for alarm 10.
            if (rest.rfind(kinds[type], 0) == 0 && rest.substr(std::string(kinds[type]).size()) == std::to_string(number))
                code = n;
        }
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // one to return. The event is still added, with an empty code name.
        EXPECT_FALSE(code.empty()) << name << " has no code for " << type << "," << number;
        object.events.push_back({type, number, code});
    }
    return object;
}

// A game of object "obj" (index 0) and "wall" (index 1) with the rooms given.
class TestGame {
public:
    // Every entry is registered, used or not, and in table order: the data's code indexes then
    // agree with positions in Entries. Skipping or reordering one would make events run another
    // entry's function.
    TestGame() {
        for (const CompiledCodeEntry& entry : Entries) builder.AddCode(entry.name);
        builder.General().displayName = "MainLoopTest";
    }
    GameData::GameDataBuilder builder;
    // The built file image. Make stores a pointer to these bytes in the code table, so the vector
    // must not be refilled or resized while that table is in use.
    std::vector<uint8_t> data;
    CompiledGameCode code{};

    // The game's only room, "first".
    void OneRoom(GameData::RoomDef room) {
        // Any name set by the caller is replaced. The order {0} refers to the first room added, so
        // this must not be combined with an earlier AddRoom.
        room.name = "first";
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
    }
    void OneRoom(std::vector<GameData::RoomInstance> instances = {}) {
        GameData::RoomDef room;
        room.instances = std::move(instances);
        OneRoom(room);
    }
    // Builds the data and the compiled-code table that carries it.
    const CompiledGameCode* Make() {
        // Build fills the text when it fails, and it becomes the failure message. The table is
        // still returned then, as this function cannot use ASSERT.
        std::string error;
        EXPECT_TRUE(builder.Build(data, &error)) << error;
        code = {Entries, EntryCount, NoVariables, NoFunctions, 0, 0, data.data(), static_cast<uint32_t>(data.size())};
        return &code;
    }
};

// One placed instance for a room. The tests rely on ids being handed out from 100001 in the order
// placed, going on from one room to the next: two in the first room make the second room's first
// one 100003.
GameData::RoomInstance Placed(int x, int y, const std::string& object, const std::string& code = "") {
    GameData::RoomInstance instance;
    instance.x = x;
    instance.y = y;
    instance.object = object;
    instance.code = code;
    return instance;
}

// Shared set-up for games run inside the test process. The log, the hook and the sleep switch are
// globals, so each test has to begin from known values and leave them so.
class MainLoop : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_hook = nullptr;
        // With the frame wait off, a hundred frames take only as long as their work. The pacing
        // test turns it back on for itself.
        Run_SleepEnabled = 0;
    }
    void TearDown() override {
        // Closing runs the Room End and Game End events, and the hook is still set at that point.
        // The test body has already returned, so a hook must not touch the test's locals in those
        // events.
        if (open) Runner_CloseGame();
        g_hook = nullptr;
        Run_SleepEnabled = 1;
    }
    bool Open(TestGame& game, const char* commandLine = "") {
        // Set before the start is tried, so TearDown also closes a game whose start failed half
        // way.
        open = true;
        return Runner_OpenGame(game.Make(), commandLine);
    }
    // Lines of the log from the first one starting with `from`.
    static std::vector<std::string> Since(const std::string& from) {
        for (size_t i = 0; i < g_log.size(); ++i)
            if (g_log[i].rfind(from, 0) == 0) return {g_log.begin() + static_cast<long>(i), g_log.end()};
        return {};
    }
    bool open = false;
};

// ---------------------------------------------------------------------------

TEST_F(MainLoop, TheFirstRoomStartsInItsFixedOrderAndTheGameEndsInItsOwn) {
    TestGame game;
    // In order: Create, Game Start, Room Start, Room End and Game End. They are listed out of
    // running order, so the log shows the runner's order and not the definition's.
    game.builder.AddObject(GameObject("obj", {{0, 0}, {7, 2}, {7, 4}, {7, 5}, {7, 3}}));
    GameData::RoomDef room;
    room.creationCode = "vns_Room_room_code";
    // The middle instance has no code of its own. The log then shows that instance code follows
    // its own instance's Create directly, instead of running after all the Creates.
    room.instances = {Placed(10, 10, "obj", "vns_Room_instance_code"), Placed(20, 20, "obj"),
                      Placed(30, 30, "obj", "vns_Room_instance_code")};
    game.OneRoom(room);
    ASSERT_TRUE(Open(game));

    EXPECT_EQ(g_log, (std::vector<std::string>{
                         "Create 100001", "instance code 100001", "Create 100002", "Create 100003",
                         "instance code 100003", "Game Start 100001", "Game Start 100002", "Game Start 100003",
                         "room code 0 object 0", "Room Start 100001", "Room Start 100002", "Room Start 100003"}));
    // The start's lines are dropped so that the end's events can be compared alone.
    g_log.clear();
    Runner_CloseGame();
    // The test has closed the game itself; without this TearDown would close it a second time.
    open = false;
    EXPECT_EQ(g_log, (std::vector<std::string>{"Room End 100001", "Room End 100002", "Room End 100003",
                                               "Game End 100001", "Game End 100002", "Game End 100003"}));
}

TEST_F(MainLoop, StagesRunInTheirOrderAndTheGameEndsItselfAfterNFrames) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{3, 1}, {3, 0}, {3, 2}, {2, 0}}));
    game.OneRoom({Placed(0, 0, "obj")});
    g_hook = [](CObjectInstance* self, const char* event) {
        // An alarm set to 1 in Begin Step counts down to 0 in the same step, so it fires in every
        // frame, between Begin Step and Step.
        if (std::string(event) == "BeginStep") self->SetAlarm(0, 1);
        // StepCounter starts at 0, so 4 means the fifth frame.
        if (std::string(event) == "EndStep" && StepCounter == 4) Game_End();
    };
    ASSERT_TRUE(Open(game));
    // 100 is only an upper limit. Stepping stops when the game ends, and the ending frame is
    // counted in the result.
    EXPECT_EQ(Runner_StepFrames(100), 5);
    EXPECT_EQ(GameRunning, 0);
    EXPECT_EQ(StepCounter, 4) << "the ending step is not completed";
    std::vector<std::string> frame = {"BeginStep 100001", "Alarm 0 100001", "Step 100001", "EndStep 100001"};
    // Five frames of four events. It is an ASSERT because the loop below indexes up to 19.
    ASSERT_EQ(g_log.size(), 20u);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(g_log[i], frame[i % 4]) << i;
}

TEST_F(MainLoop, AlarmsFireTheStepAfterReachingOneAndNeverFromZero) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{0, 0}, {2, 0}, {2, 1}}));
    game.OneRoom({Placed(0, 0, "obj")});
    std::vector<int> fired0, fired1;
    g_hook = [&](CObjectInstance* self, const char* event) {
        std::string e = event;
        if (e == "Create") {
            self->SetAlarm(0, 3);
            self->SetAlarm(1, 0);
        }
        if (e == "Alarm 0") fired0.push_back(StepCounter);
        if (e == "Alarm 1") fired1.push_back(StepCounter);
    };
    ASSERT_TRUE(Open(game));
    // Three frames more than the alarm needs, so a second firing would show up as another entry.
    Runner_StepFrames(6);
    EXPECT_EQ(fired0, std::vector<int>{2}) << "3 -> 2 -> 1 -> 0 fires in the third step";
    EXPECT_TRUE(fired1.empty()) << "an alarm at 0 never fires";
    // A fired alarm rests at -1. Had it gone on counting through all six frames, it would stand at
    // -3.
    EXPECT_EQ(Instance_GetById(100001)->GetAlarm(0), -1);
}

TEST_F(MainLoop, AnInstanceCreatedInAStageGetsThatStageNextFrame) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{3, 0}}));
    game.OneRoom({Placed(0, 0, "obj")});
    g_hook = [](CObjectInstance* self, const char*) {
        // Without both conditions the new instance, or the first one in the next frame, would
        // create yet another.
        if (self->id == 100001 && StepCounter == 0) CurrentRoom->AddInstance(5, 5, 0);
    };
    ASSERT_TRUE(Open(game));
    Runner_StepFrames(2);
    // One Step in the first frame, two in the second: the instance made during the first frame's
    // Step stage was not visited by it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"Step 100001", "Step 100001", "Step 100002"}));
}

TEST_F(MainLoop, ARoomChangeStopsTheStepAndTheNextFrameRunsInTheNewRoom) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{3, 1}, {3, 0}, {7, 4}, {7, 5}}));
    GameData::RoomDef first, second;
    first.name = "first";
    first.instances = {Placed(0, 0, "obj")};
    second.name = "second";
    second.instances = {Placed(0, 0, "obj")};
    game.builder.AddRoom(first);
    game.builder.AddRoom(second);
    game.builder.General().roomOrder = {0, 1};
    g_hook = [](CObjectInstance* self, const char* event) {
        // Limited to the first room's instance. The second room's has the same Begin Step code and
        // would ask for a room after the last one.
        if (self->id == 100001 && std::string(event) == "BeginStep") Run_RoomGotoNext();
    };
    ASSERT_TRUE(Open(game));
    g_log.clear();
    EXPECT_EQ(Runner_StepFrames(1), 1);
    EXPECT_EQ(CurrentRoomIndex, 1);
    EXPECT_EQ(StepCounter, 0) << "the step ended early";
    // The old instance has Step code too, but no Step line appears: the request takes effect right
    // after the Begin Step stage.
    EXPECT_EQ(g_log, (std::vector<std::string>{"BeginStep 100001", "Room End 100001", "Room Start 100002"}));
    EXPECT_EQ(Instance_GetById(100001), nullptr) << "the first room's instance went with its room";
    g_log.clear();
    Runner_StepFrames(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"BeginStep 100002", "Step 100002"}));
}

TEST_F(MainLoop, PersistentInstancesTravelAndPersistentRoomsKeepTheirInstances) {
    TestGame game;
    GameData::ObjectDef traveller = GameObject("obj", {{0, 0}, {7, 4}});
    game.builder.AddObject(traveller);
    // The wall has no events, so it leaves no lines in the log and is followed by its position
    // alone.
    GameData::ObjectDef wall = GameObject("wall", {});
    game.builder.AddObject(wall);
    GameData::RoomDef hub, other;
    hub.name = "hub";
    hub.persistent = true;
    // Room code is given so that running it again on the return to this kept room would show in
    // the log.
    hub.creationCode = "vns_Room_room_code";
    hub.instances = {Placed(1, 1, "obj", "vns_Room_instance_code"), Placed(2, 2, "wall")};
    other.name = "other";
    other.instances = {Placed(3, 3, "obj")};
    game.builder.AddRoom(hub);
    game.builder.AddRoom(other);
    game.builder.General().roomOrder = {0, 1};
    ASSERT_TRUE(Open(game));

    CObjectInstance* first = Instance_GetById(100001);
    ASSERT_NE(first, nullptr);
    first->persistent = 1;
    // 42 is not the placed position 1, so a fresh copy made from the definition could not pass for
    // the carried instance. The wall's 77 against 2 serves the same end.
    first->x = 42;
    Instance_GetById(100002)->x = 77;  // stays with the kept room
    g_log.clear();
    GotoRoom(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"Create 100003", "Room Start 100003", "Room Start 100001"}))
        << "the traveller gets no Create and keeps its id";
    CObjectInstance* carried = Instance_GetById(100001);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->x, 42);
    EXPECT_EQ(Instance_GetById(100002), nullptr) << "the kept room's instances are out of the id table";

    g_log.clear();
    GotoRoom(0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"Room Start 100001"}))
        << "no Create, instance code or room code again; only Room Start";
    ASSERT_NE(Instance_GetById(100002), nullptr);
    EXPECT_EQ(Instance_GetById(100002)->x, 77);
    // The traveller and the wall. Instance 100003 belonged to the other room, which is not
    // persistent, and did not come along.
    EXPECT_EQ(CurrentRoom->active.count, 2);
}

TEST_F(MainLoop, APersistentInstanceReplacesItsOwnDefinitionWhenItsRoomIsMadeAgain) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{0, 0}}));
    GameData::RoomDef a, b;
    a.name = "a";
    // This room is not persistent, so coming back builds it from its definition, which lists id
    // 100001 again while the carried instance already has that id.
    a.instances = {Placed(5, 5, "obj", "vns_Room_instance_code")};
    b.name = "b";
    game.builder.AddRoom(a);
    game.builder.AddRoom(b);
    game.builder.General().roomOrder = {0, 1};
    ASSERT_TRUE(Open(game));
    Instance_GetById(100001)->persistent = 1;
    Instance_GetById(100001)->x = 123;
    g_log.clear();
    // Two changes: the first carries the instance into the empty room "b", the second brings it to
    // the room that defines it.
    GotoRoom(1);
    GotoRoom(0);
    EXPECT_TRUE(g_log.empty()) << "neither Create nor the instance code of the replaced instance";
    ASSERT_NE(Instance_GetById(100001), nullptr);
    EXPECT_EQ(Instance_GetById(100001)->x, 123);
    EXPECT_EQ(Instance_GetById(100001)->carriedOver, 0) << "cleared when its definition entry was passed";
    EXPECT_EQ(CurrentRoom->active.count, 1) << "one instance for the id, not two";
}

TEST_F(MainLoop, ARestartEndsTheGameAndStartsItAgainFromTheFirstRoom) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{0, 0}, {7, 2}, {7, 3}, {3, 2}}));
    GameData::RoomDef a, b;
    a.name = "a";
    a.instances = {Placed(0, 0, "obj")};
    b.name = "b";
    b.instances = {Placed(0, 0, "obj")};
    game.builder.AddRoom(a);
    game.builder.AddRoom(b);
    game.builder.General().roomOrder = {0, 1};
    g_hook = [](CObjectInstance*, const char* event) {
        if (std::string(event) == "EndStep" && StepCounter == 2) Run_GameRestart();
    };
    ASSERT_TRUE(Open(game));
    // Moved to the second room first, so that the return to room index 0 is the restart's doing.
    GotoRoom(1);
    score = 500;
    g_log.clear();
    // The steps are numbered 0, 1 and 2, and the hook asks for the restart at the end of the
    // third.
    Runner_StepFrames(3);
    // The new game hands out the first id again, and its Create and Game Start run inside the same
    // call that ended the old one.
    EXPECT_EQ(g_log, (std::vector<std::string>{"EndStep 100002", "EndStep 100002", "EndStep 100002",
                                               "Game End 100002", "Create 100001", "Game Start 100001"}));
    EXPECT_EQ(CurrentRoomIndex, 0);
    EXPECT_EQ(StepCounter, 0);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(GameRunning, 1);
}

TEST_F(MainLoop, TheShowCursorOptionPicksTheCursorAtStartAndTheEndResetsIt) {
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        TestGame game;
        // The bit is set or cleared explicitly in both passes, so the writer's default options do
        // not matter.
        if (show)
            game.builder.Options().bits |= GameData::OPTION_SHOW_CURSOR;
        else
            game.builder.Options().bits &= ~uint32_t(GameData::OPTION_SHOW_CURSOR);
        game.OneRoom();
        // Neither of the two values expected below, so a start that left the cursor alone would
        // fail in both passes.
        Window_SetCursor(-3);
        ASSERT_TRUE(Open(game));
        EXPECT_EQ(Window_GetCursor(), show ? 0 : -1);
        // Again a value of its own, so that the 0 read after the close can only come from the
        // close.
        Window_SetCursor(-11);
        Runner_CloseGame();
        open = false;
        EXPECT_EQ(Window_GetCursor(), 0);
    }
}

TEST_F(MainLoop, ARoomSpeedOfZeroRunsAtOne) {
    TestGame game;
    GameData::RoomDef room;
    room.speed = 0;
    game.OneRoom(room);
    ASSERT_TRUE(Open(game));
    EXPECT_EQ(Mainloop_Process(), 1);
    // The zero is replaced in the room itself: after the first frame it holds 1.
    EXPECT_EQ(CurrentRoom->speed, 1);
}

TEST_F(MainLoop, TheRealClockPacesStepsToTheRoomSpeed) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{3, 1}}));
    GameData::RoomDef room;
    room.speed = 30;
    room.instances = {Placed(0, 0, "obj")};
    game.OneRoom(room);
    std::vector<int64_t> times;
    // Begin Step runs once in a frame, so this notes one time for each frame, in microseconds.
    g_hook = [&](CObjectInstance*, const char*) { times.push_back(Timing_GetTime()); };
    // No sound device: opening one takes a good part of the first counted second.
    ASSERT_TRUE(Open(game, "-noaudio"));
    // Switched on only after the start. TearDown leaves it on in any case.
    Run_SleepEnabled = 1;
    // A busy machine makes single frames late; the pacer's next wait is then
    // shorter, so a right pacer keeps most intervals at the slot and a late
    // frame shows as one long interval and one short. The median interval is so
    // the slot whatever the load, and a pacer that drifts or runs free misses it.
    // fps is judged on a round where no frame lost a whole slot (the machine
    // let it keep time), waiting for one for up to a minute.
    Runner_StepFrames(5);
    // About 33333 microseconds at 30 steps a second.
    const double slot = 1000000.0 / 30;
    std::string rounds;
    bool medianHeld = false, fpsHeld = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(medianHeld && fpsHeld) && std::chrono::steady_clock::now() < end) {
        times.clear();
        Runner_StepFrames(40);
        // Besides checking the count, this guarantees that the intervals below are not empty;
        // max_element on an empty range could not be dereferenced.
        ASSERT_EQ(times.size(), 40u);
        std::vector<double> intervals;
        for (size_t i = 1; i < times.size(); ++i) intervals.push_back(static_cast<double>(times[i] - times[i - 1]));
        // An interval above two slots, about 66667 microseconds, means that a whole slot was lost,
        // so this round's fps says nothing about the pacer.
        const bool starved = *std::max_element(intervals.begin(), intervals.end()) > 2 * slot;
        // Puts the middle value in its place without a full sort. With 39 intervals that is index
        // 19, with 19 on either side.
        std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
        const double median = intervals[intervals.size() / 2];
        // 333 microseconds is about one hundredth of the slot. The two flags may be earned in
        // different rounds.
        if (std::fabs(median - slot) <= 333.0) medianHeld = true;
        if (!starved && std::abs(fps - 30) <= 1) fpsHeld = true;
        rounds += " median " + std::to_string(median) + " us, fps " + std::to_string(fps) +
                  (starved ? " (a frame lost a slot)" : "") + ";";
    }
    EXPECT_TRUE(medianHeld) << rounds;
    EXPECT_TRUE(fpsHeld) << rounds;
}

TEST_F(MainLoop, FreezingWhileInactiveHoldsTheWholeStep) {
    TestGame game;
    game.builder.Options().bits |= GameData::OPTION_FREEZE_INACTIVE;
    game.builder.AddObject(GameObject("obj", {{3, 0}}));
    game.OneRoom({Placed(0, 0, "obj")});
    ASSERT_TRUE(Open(game));
    // Gives the instance a movement that would show if any part of the step ran while the window
    // is inactive.
    Instance_GetById(100001)->hspeed = 2;
    Window_SetActive(false);
    Runner_StepFrames(3);
    Window_SetActive(true);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(StepCounter, 0);
    EXPECT_EQ(Instance_GetById(100001)->x, 0);
    // One active frame moves it from 0 to 2, which proves that the speed was kept and the earlier
    // frames were held, not broken.
    Runner_StepFrames(1);
    EXPECT_EQ(StepCounter, 1);
    EXPECT_EQ(Instance_GetById(100001)->x, 2);
}

TEST_F(MainLoop, SolidInstancesThatMeetGoBackAndBothCollisionEventsRun) {
    TestGame game;
    game.builder.AddTexture("page", 0, {});
    GameData::TexturePageEntry frame;
    frame.sourceWidth = frame.sourceHeight = frame.targetWidth = frame.targetHeight = 8;
    frame.boundingWidth = frame.boundingHeight = 8;
    game.builder.AddTexturePage("block_0", frame);
    GameData::SpriteDef block;
    block.name = "block";
    block.width = block.height = 8;
    block.bboxMode = 1;
    // The box edges are inclusive: 0 to 7 covers the 8 pixels. At x 6 the box therefore reaches
    // 13.
    block.bboxRight = block.bboxBottom = 7;
    block.frames = {"block_0"};
    game.builder.AddSprite(block);
    // For a collision event the number is the other object's index: the mover names 1, the wall
    // names 0. The objects must be added in that order below.
    GameData::ObjectDef mover = GameObject("obj", {{4, 1}});
    mover.sprite = "block";
    GameData::ObjectDef wall = GameObject("wall", {{4, 0}});
    wall.sprite = "block";
    wall.solid = true;
    game.builder.AddObject(mover);
    game.builder.AddObject(wall);
    // The boxes start as 0..7 and 12..19. After one frame at speed 3 the mover covers 3..10, still
    // short of the wall.
    game.OneRoom({Placed(0, 0, "obj"), Placed(12, 0, "wall")});
    ASSERT_TRUE(Open(game));
    CObjectInstance* moving = Instance_GetById(100001);
    moving->SetHSpeed(3);
    Runner_StepFrames(1);
    EXPECT_EQ(moving->x, 3);
    EXPECT_TRUE(g_log.empty());
    Runner_StepFrames(1);  // 3 -> 6: the boxes 6..13 and 12..19 meet
    // A collision's short name is the other object's name, followed by the id of the instance
    // running it. The mover's event so reads "wall 100001".
    EXPECT_EQ(g_log, (std::vector<std::string>{"wall 100001", "obj 100002"}));
    EXPECT_EQ(moving->x, 3) << "back to where the step began";
}

TEST_F(MainLoop, OutsideRoomFiresOncePerLeaving) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{7, 0}}));
    GameData::RoomDef room;
    room.width = 100;
    room.height = 100;
    room.instances = {Placed(98, 50, "obj")};
    game.OneRoom(room);
    ASSERT_TRUE(Open(game));
    Instance_GetById(100001)->SetHSpeed(2);
    // Five frames carry it from 98 to 108. It stays outside for several of them, yet the event may
    // be logged only once.
    Runner_StepFrames(5);
    EXPECT_EQ(g_log, (std::vector<std::string>{"Outside Room 100001"}));
}

TEST_F(MainLoop, AnInstanceDestroyedAtRoomStartLeavesThePendingLists) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{7, 4}}));
    // Gives ChangeObject(1) below an object to change to.
    game.builder.AddObject(GameObject("wall", {}));
    game.OneRoom({Placed(0, 0, "obj")});
    g_hook = [](CObjectInstance* self, const char*) {
        // The instance is put on the waiting lists and then marked as deleted in the same event.
        // The lists hold plain pointers, so one left behind would be used by a later stage after
        // the instance is freed.
        self->ChangeObject(1);
        PendingDepthChanges.AddUnique(self);
        PendingActivations.AddUnique(self);
        self->deleted = 1;
    };
    ASSERT_TRUE(Open(game));
    EXPECT_EQ(PendingObjectChanges.count, 0);
    EXPECT_EQ(PendingDepthChanges.count, 0);
    EXPECT_EQ(PendingActivations.count, 0);
    EXPECT_EQ(Instance_GetById(100001), nullptr);
    EXPECT_EQ(Runner_StepFrames(2), 2) << "the next stages find nothing freed";
}

// The image stage walks the room from the head, taking the next instance
// before each one's events: an instance made by an earlier one's Animation End
// behind the rest is reached in the same stage, also once the walk has been
// done before over a room that has not changed since.
TEST_F(MainLoop, AnInstanceMadeByAnAnimationEndBehindTheWalkIsReachedInTheSameStage) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{7, 7}}));
    game.OneRoom({Placed(0, 0, "obj"), Placed(0, 0, "obj")});
    ASSERT_TRUE(Open(game));
    // Two frames without the hook let the image stage walk an unchanged room before the third adds
    // to it.
    Runner_StepFrames(2);
    g_log.clear();
    g_hook = [](CObjectInstance* self, const char*) {
        // StepCounter 2 is the third frame. The id check keeps the other instances from creating
        // more in it.
        if (self->id == 100001 && StepCounter == 2) Run_InstanceCreate(0, 0, 0);
    };
    Runner_StepFrames(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"Animation End 100001", "Animation End 100002", "Animation End 100003"}));
    g_log.clear();
    Runner_StepFrames(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"Animation End 100001", "Animation End 100002", "Animation End 100003"}));
}

TEST_F(MainLoop, TheTestEntryRunsAGameFileGivenOnTheCommandLine) {
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{3, 0}}));
    game.OneRoom({Placed(0, 0, "obj")});
    // Called for its effect: it fills both the data written to the file and the table copied
    // below.
    game.Make();
    std::string path = TestFilePath("mainloop_game.win");
    WriteFile(path, std::string(game.data.begin(), game.data.end()));
    // A copy without the built-in data, so the game can come only from the file named on the
    // command line.
    CompiledGameCode codeOnly = game.code;
    codeOnly.embeddedData = nullptr;
    codeOnly.embeddedSize = 0;
    g_hook = [](CObjectInstance*, const char*) {
        if (StepCounter == 6) Game_End();
    };
    // The start is called directly here, not through Open, so the flag TearDown looks at has to be
    // set by hand.
    open = true;
    ASSERT_TRUE(Runner_OpenGame(&codeOnly, ("-game " + path).c_str()));
    // The hook ends the game at step 6, the seventh frame counted from 0, far below the limit of
    // 1000.
    EXPECT_EQ(Runner_StepFrames(1000), 7);
    EXPECT_EQ(g_log.size(), 7u);
    std::remove(path.c_str());
}

TEST_F(MainLoop, ProgramsStartedWithoutWaitingAreCollectedEveryFrame) {
    TestGame game;
    game.OneRoom();
    ASSERT_TRUE(Open(game));
    const std::string script = TestFilePath("ends.sh"), out = TestFilePath("ends.pid");
    // A file left by an earlier run would be read at once and give an old process id.
    std::remove(out.c_str());
    // The id is written under another name and then moved into place. A rename within one folder
    // is atomic, so the reader below finds either no file or a complete one.
    WriteFile(script, "#!/bin/sh\necho $$ > '" + out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    ASSERT_TRUE(ExecuteProgram(script.c_str(), nullptr, nullptr, false));
    std::string text;
    // Waits up to five seconds, 200 times 25 milliseconds, for the script to write its id.
    for (int i = 0; i < 200 && !ReadFile(out, &text); ++i) usleep(25000);
    const pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
    // atoi gives 0 for missing or empty text, and an id of 0 would make the calls below mean
    // something other than this one process.
    ASSERT_GT(pid, 0);
    // Ended, but not collected yet: a zombie until a frame collects it.
    siginfo_t info{};
    for (int i = 0; i < 200; ++i) {
        // With WNOHANG the call also succeeds when the child has not ended. Clearing the field
        // first is what tells the two cases apart.
        info.si_pid = 0;
        // WNOWAIT looks at the ended child without collecting it. Without it the test would do the
        // very work it expects from the frame.
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
        if (info.si_pid == pid) break;
        usleep(25000);
    }
    ASSERT_EQ(info.si_pid, pid);
    Mainloop_Process();
    // Signal 0 is not delivered, it only asks whether the process exists. A zombie still counts as
    // existing, so this fails only once the frame has collected it.
    EXPECT_EQ(kill(pid, 0), -1) << "still waiting to be collected";
    EXPECT_EQ(errno, ESRCH);
    std::remove(script.c_str());
    std::remove(out.c_str());
}

TEST_F(MainLoop, TemporariesOfAWriteCutShortGoWhenTheGameStarts) {
    const std::string data = TestFilePath("data");
    RemoveTree(data);
    // The folder under the data home carries the game's display name, which TestGame sets to
    // "MainLoopTest". mkdir makes one level at a time, so the parents come first below.
    const std::string area = data + "/MainLoopTest/";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(area.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((area + "slots").c_str(), 0700), 0);
    // A process id that is surely gone.
    pid_t gone = fork();
    // _exit leaves the child at once, without running the exit handlers and the buffered output it
    // inherited from the test process.
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    // The temporary's name carries the id of the process that wrote it, here one that has ended
    // and been collected.
    const std::string stale = area + "slots/.~vn" + std::to_string(gone) + ".4.tmp";
    WriteFile(stale, "half a write");
    // A finished save beside the temporary shows that the clean-up takes only the one and not the
    // whole folder.
    WriteFile(area + "slots/one.sav", "kept");
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied, because the text getenv points to may be gone once setenv replaces the variable.
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    TestGame game;
    game.OneRoom();
    // Kept in a variable so that the environment is put back before the ASSERT below can leave the
    // test.
    const bool opened = Open(game);
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(opened);
    struct stat info;
    EXPECT_NE(lstat(stale.c_str(), &info), 0) << "left in the save area";
    EXPECT_EQ(ReadFile(area + "slots/one.sav"), "kept");
    RemoveTree(data);
}

// ---------------------------------------------------------------------------
// Fatal ends, in child processes.

using MainLoopDeathTest = MainLoop;

TEST_F(MainLoopDeathTest, ANegativeRoomRequestNeverIndexesTheRoomTables) {
    // In this style the child runs the program again up to the statement under test, so the game
    // and the hook above are set up in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestGame game;
    game.builder.AddObject(GameObject("obj", {{3, 0}}));
    game.OneRoom({Placed(0, 0, "obj")});
    // Writes the request directly, past the functions that would pick a valid room.
    g_hook = [](CObjectInstance*, const char*) { RoomRequest = -7; };
    // The game is opened only in the child. The parent's open flag stays false, and TearDown there
    // has nothing to close.
    EXPECT_EXIT(
        {
            Runner_OpenGame(game.Make(), "");
            Runner_StepFrames(3);
        },
        ::testing::ExitedWithCode(1), "Unexisting room number: -7");
}

TEST_F(MainLoopDeathTest, AGameWithoutRoomsSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestGame game;
    // OneRoom is not called, so the room list and the room order are both empty. The text only has
    // to occur somewhere in the child's error output.
    EXPECT_EXIT(Runner_OpenGame(game.Make(), ""), ::testing::ExitedWithCode(1), "no rooms");
}

}  // namespace
