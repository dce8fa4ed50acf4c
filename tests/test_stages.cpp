// The frame's event stages: which instances each stage serves and in what
// order, the creation-serial rule, alarms, keys, mouse (through the views),
// legacy joysticks, time lines, the outside and boundary events, asynchronous
// events and request contexts, and collisions with solid instances.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <ostream>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/timeline/TimeLine_Main.h"
#include "Platform/Thread.h"
#include "System/Joystick/Joystick.h"
#include "System/Window/Window.h"
#include "tests/WorldFixtures.h"

namespace {

// One event as it reached its code: the ids of self and other, then the event's type and number.
// The tests compare whole lists of these, so the order is checked along with the contents.
struct Entry {
    int self;
    int other;
    int type;
    int number;
    bool operator==(const Entry& e) const {
        return self == e.self && other == e.other && type == e.type && number == e.number;
    }
};
// GoogleTest finds this by its name and argument type and uses it to print the entries when a
// comparison fails.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.self << ", " << e.other << ", " << e.type << ", " << e.number << "}";
}

// The event functions below are plain functions without an argument for the test's own data, so
// they report through globals. SetUp resets these before each test.
std::vector<Entry> g_log;
// The object that Spawn makes an instance of. With 0, an instance of object 0 makes another of its
// own kind.
int g_spawnObject = 0;
int g_spawnAlarm = -1;  // which alarm of the spawned instance is set to 1
// The value of async_load during each event, noted even when it names no map.
std::vector<int32_t> g_asyncLoadSeen;
// What each asynchronous event found in its map: the keys in order, then
// "status=" and the status entry; "dead" when async_load named no map.
std::vector<std::string> g_asyncMaps;
// Set: the event destroys its result map and makes one of its own, kept here.
bool g_replaceAsyncMap = false;
int32_t g_ownMap = -1;
std::vector<float> g_momentPositions;  // time-line position while a moment runs

// Type and number come from g_CurrentEvent and not from the caller, so the log shows what the
// dispatcher had set while the event ran. A null instance is logged as -1.
void Log(CObjectInstance* self, CObjectInstance* other) {
    g_log.push_back({self ? self->id : -1, other ? other->id : -1, g_CurrentEvent.type, g_CurrentEvent.number});
}
void Record(CObjectInstance* self, CObjectInstance* other) { Log(self, other); }
// Makes an instance while the stage is still walking its lists, which is the situation the
// creation-serial rule is for.
void Spawn(CObjectInstance* self, CObjectInstance* other) {
    Log(self, other);
    CObjectInstance* made = CurrentRoom->AddInstance(self->x, self->y, g_spawnObject);
    if (g_spawnAlarm >= 0) made->alarms[g_spawnAlarm] = 1;
}
void SolidOff(CObjectInstance* self, CObjectInstance* other) {
    Log(self, other);
    self->solid = 0;
}
void RecordAsyncLoad(CObjectInstance* self, CObjectInstance* other) {
    Log(self, other);
    g_asyncLoadSeen.push_back(async_load);
    CDS_Map* map = DSMap_Get(async_load);
    if (!map) {
        g_asyncMaps.push_back("dead");
        return;
    }
    std::string text;
    // Walks the map by key, each step asking for the entry after the current one, so the text
    // keeps the map's own order.
    for (DSMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->key)) text += std::string(e->key.str) + ",";
    ScriptValue key;
    // The key is a temporary script value that holds a string, so it is freed once the lookup is
    // done.
    key.reserved = 0;
    ScriptValue_InitString(&key, "status");
    if (DSMapEntry* status = map->Find(&key)) text += "status=" + std::to_string(static_cast<int>(status->value.real));
    ScriptValue_Free(&key);
    g_asyncMaps.push_back(text);
    if (g_replaceAsyncMap) {
        // Destroying and creating at once lets the new map take over the id just freed. A stage
        // that later destroyed its result by id alone would then hit the wrong map.
        DSMap_Destroy(async_load);
        g_ownMap = DSMap_Create();
    }
}
ScriptValue* RecordMoment(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int,
                          ScriptValue**) {
    Log(self, other);
    g_momentPositions.push_back(self->timeline_position);
    return result;
}

// Acts on the world as game code does, chosen by a counter so that two runs of
// the same scene act alike: moves itself or the other, removes the other, makes
// a new instance, turns solid on or off, or does nothing.
uint32_t g_actions = 0;
void Act(CObjectInstance* self, CObjectInstance* other) {
    Log(self, other);
    // Spreads the counter over 0 to 255 by a wrapping multiplication, keeping the top byte.
    // Counter 0 gives 0, which moves self by -20; counter 1 gives 158, and 158 % 7 = 4 flips
    // solid. The result depends on nothing but the counter, so equal event orders give equal
    // actions.
    uint32_t k = (g_actions++ * 2654435761u) >> 24;
    switch (k % 7) {
        case 0: self->SetPosition(self->x + static_cast<float>(k % 40) - 20, self->y); break;
        case 1: other->SetPosition(other->x, other->y + static_cast<float>(k % 30) - 15); break;
        case 2: other->deleted = 1; break;
        // The new instance is of the other's object and lies 3 pixels from self, so it can meet
        // self's object itself in a later pass.
        case 3: CurrentRoom->AddInstance(self->x + 3, self->y + 3, other->object_index); break;
        case 4: self->solid = !self->solid; break;
        default: break;
    }
}

// Positions in Entries, used as code indices by AddEvent and by the time-line script. The two
// lists must stay in the same order.
enum Code { CODE_RECORD, CODE_SPAWN, CODE_SOLID_OFF, CODE_ASYNC_LOAD, CODE_MOMENT, CODE_ACT };
// Event code goes in the second column and script code in the third; an entry fills one and leaves
// the other null.
const CompiledCodeEntry Entries[] = {
    {"vns_Object_stage_Record", Record, nullptr},
    {"vns_Object_stage_Spawn", Spawn, nullptr},
    {"vns_Object_stage_SolidOff", SolidOff, nullptr},
    {"vns_Object_stage_AsyncLoad", RecordAsyncLoad, nullptr},
    {"vns_Script_scr_moment", nullptr, RecordMoment},
    {"vns_Object_stage_Act", Act, nullptr},
};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
// The 6 is the number of Entries and has to grow with them.
const CompiledGameCode Game = {Entries, 6, NoVariables, NoFunctions, 0, 0, nullptr, 0};

// Common ground for the stage tests: a 640 x 480 room made current, the compiled code above
// installed, and the globals of input, window, joystick and requests back at a known start. Tests
// add objects and events, call Build, then add instances and run a stage.
class Stages : public WorldFixture {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        WorldFixture::SetUp();
        Sprite_Init();
        // Comes before any AddEvent, whose events refer to this code by index.
        Code_InstallCompiledCode(&Game);
        RoomRequest = ROOM_REQUEST_NONE;
        EventDepth = 0;
        g_log.clear();
        g_asyncLoadSeen.clear();
        g_asyncMaps.clear();
        g_replaceAsyncMap = false;
        g_ownMap = -1;
        DS_ResetTables();
        g_momentPositions.clear();
        g_spawnObject = 0;
        g_spawnAlarm = -1;
        m_room.width = 640;
        m_room.height = 480;
        SetCurrentRoom(&m_room);
        // A fixed start makes the ids the same in each test.
        LastInstanceId = 100000;
        Stage_Init();
        IO_Init();
        Window_Visible = 1;
        Window_InitViewMappings();
        // With sizes of 0 and no surface, window positions reach the room unscaled: mouse (10, 10)
        // is room (10, 10). The mouse tests count on this.
        Window_SetClientSize(0, 0);
        Window_SetBackBufferSize(0, 0);
        Window_SetAppSurface(false, 0, 0);
        Window_SetKeepAspect(false);
        Window_SetPortScale(1, 1);
        Joystick_TestClear();
        async_load = -1;
    }
    void TearDown() override {
        // Workers are joined before the contexts are freed, since a running worker still writes to
        // its context.
        Http_JoinAll();
        Http_FreeContexts();
        Joystick_TestClear();
        m_room.FreeActiveInstances();
        m_room.FreeDeactivatedInstances();
        TimeLine_Clear();
        Script_Clear();
        WorldFixture::TearDown();
        Sprite_Init();
        RoomRequest = ROOM_REQUEST_NONE;
        Window_Visible = 1;
        Window_InitViewMappings();
    }

    // Puts an event at list position number, growing the list when needed: number 4 on an empty
    // list gives five slots, 0 to 3 of them null. An event already there is deleted and replaced.
    // The default code just records the call.
    static void AddEvent(int objectIndex, int type, int number, int code = CODE_RECORD) {
        CObjectDef* object = Object_GetByIndex(objectIndex);
        ObjectEventList& list = object->events[type];
        if (number >= list.count) {
            list.events = static_cast<CEvent**>(MemMgr_Resize(list.events, sizeof(CEvent*) * (number + 1)));
            // The memory gained by the resize is not cleared, so each slot skipped on the way is
            // set to null.
            for (int i = list.count; i <= number; ++i) list.events[i] = nullptr;
            list.count = number + 1;
        }
        auto* event = new CEvent();
        event->text = "";
        event->code = CCode::CreateFromIndex(code, false);
        // The slot is null or holds an earlier event, and deleting null does nothing.
        delete list.events[number];
        list.events[number] = event;
        Object_EventsChanged();
    }
    // Objects are made first, then the lists built, as the game start does.
    static void Build() {
        // Parents are linked before the lists are built, so that the lists can take in objects
        // that merely inherit an event.
        Object_LinkParents();
        Object_Lists_Build();
    }
    CObjectInstance* Add(int objectIndex, float x = 0, float y = 0) { return m_room.AddInstance(x, y, objectIndex); }

    // A 32 x 32 box with its origin at the top left.
    static void MakeSquareSprite(int index) {
        // Naming the slot also creates the sprite, so the lookup below finds it.
        Sprite_SetName(index, "spr");
        CSprite* sprite = Sprite_Get(index);
        ASSERT_NE(sprite, nullptr);
        // Box edges are inclusive: 0 to 31 is 32 pixels.
        sprite->bboxLeft = 0;
        sprite->bboxTop = 0;
        sprite->bboxRight = 31;
        sprite->bboxBottom = 31;
        sprite->width = 32;
        sprite->height = 32;
        sprite->xOrigin = 0;
        sprite->yOrigin = 0;
        sprite->frameCount = 1;
        // The boxes alone decide a hit; no masks are involved.
        sprite->precise = false;
    }

    CGameRoom m_room;
};

// ---------------------------------------------------------------------------
// Steps and the serial rule

TEST_F(Stages, StepServesListedObjectsInOrderSkippingDeletedAndDeactivated) {
    InsertObject(0);
    InsertObject(1);     // no step event
    InsertObject(2, 0);  // inherits object 0's step
    AddEvent(0, ev_step, ev_step_normal);
    Build();
    // Made first but expected last, so serving instances simply in creation order would fail the
    // test.
    CObjectInstance* a = Add(2);
    CObjectInstance* b = Add(0);
    Add(1);
    CObjectInstance* gone = Add(0);
    gone->deleted = 1;
    CObjectInstance* asleep = Add(0);
    asleep->deactivated = 1;
    CObjectInstance* c = Add(0);

    HandleStep(ev_step_normal);
    // Object 0's own instances, then object 2's (the list order), each in the
    // order they joined.
    EXPECT_EQ(g_log, (std::vector<Entry>{{b->id, b->id, ev_step, 0}, {c->id, c->id, ev_step, 0},
                                         {a->id, a->id, ev_step, 0}}));
}

TEST_F(Stages, StepNumberSelectsBeginNormalOrEnd) {
    InsertObject(0);
    // Added in another order than the stages are called, so that a match cannot come from the
    // order of adding.
    for (int n : {ev_step_normal, ev_step_begin, ev_step_end}) AddEvent(0, ev_step, n);
    Build();
    CObjectInstance* a = Add(0);
    for (int n : {ev_step_begin, ev_step_normal, ev_step_end}) {
        g_log.clear();
        HandleStep(n);
        EXPECT_EQ(g_log, (std::vector<Entry>{{a->id, a->id, ev_step, n}})) << n;
    }
}

TEST_F(Stages, InstanceCreatedByStepIsSteppedOnlyInTheNextStage) {
    InsertObject(0);
    AddEvent(0, ev_step, ev_step_normal, CODE_SPAWN);
    Build();
    CObjectInstance* first = Add(0);
    // The new instance is of the object being served and would spawn in turn. Without the serial
    // rule this stage would go on feeding itself.
    HandleStep(ev_step_normal);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].self, first->id);
    ASSERT_EQ(m_room.active.count, 2);

    g_log.clear();
    HandleStep(ev_step_normal);
    // Both now; the two they spawn wait again.
    EXPECT_EQ(g_log.size(), 2u);
    EXPECT_EQ(m_room.active.count, 4);
}

TEST_F(Stages, PendingRoomChangeSuppressesListEvents) {
    InsertObject(0);
    AddEvent(0, ev_step, ev_step_normal);
    Build();
    Add(0);
    // A request is pending from here on, so the stage walks its lists without running an event.
    RoomRequest = 3;
    HandleStep(ev_step_normal);
    EXPECT_TRUE(g_log.empty());
}

// ---------------------------------------------------------------------------
// Alarms

TEST_F(Stages, AlarmCountsDownAndFiresWhenItReachesZero) {
    struct Case {
        int32_t start;
        int firesInStage;  // 1-based; 0 never
        int32_t after4;    // the alarm after four stages
    };
    // Start 3 goes 2, 1, 0 and fires in stage 3. Start 10 is at 6 after four stages. Start 0 drops
    // to -1 without firing, and -1 stays where it is.
    const Case cases[] = {
        {1, 1, -1}, {3, 3, -1}, {0, 0, -1}, {-1, 0, -1}, {10, 0, 6},
    };
    InsertObject(0);
    AddEvent(0, ev_alarm, 4);
    Build();
    for (const Case& c : cases) {
        g_log.clear();
        CObjectInstance* a = Add(0);
        a->alarms[4] = c.start;
        int fired = 0;
        for (int stage = 1; stage <= 4; ++stage) {
            // An event is noticed by the log growing during the stage, which also catches a second
            // firing in a later stage.
            size_t before = g_log.size();
            HandleAlarm();
            if (g_log.size() != before) {
                EXPECT_EQ(fired, 0) << "fired twice, start " << c.start;
                fired = stage;
                EXPECT_EQ(g_log.back(), (Entry{a->id, a->id, ev_alarm, 4}));
            }
        }
        EXPECT_EQ(fired, c.firesInStage) << "start " << c.start;
        EXPECT_EQ(a->alarms[4], c.after4) << "start " << c.start;
        // Takes this instance out of the stages of the cases that follow.
        a->deleted = 1;
    }
}

TEST_F(Stages, AlarmCountsDownOnlyOnObjectsWithThatAlarmEvent) {
    InsertObject(0);
    InsertObject(1);
    AddEvent(0, ev_alarm, 0);
    Build();
    CObjectInstance* with = Add(0);
    CObjectInstance* without = Add(1);
    with->alarms[0] = 2;
    with->alarms[1] = 2;  // object 0 has no alarm 1 event
    without->alarms[0] = 2;
    HandleAlarm();
    EXPECT_EQ(with->alarms[0], 1);
    // An alarm whose event the object lacks is not merely silent: its counter stands still at 2.
    EXPECT_EQ(with->alarms[1], 2);
    EXPECT_EQ(without->alarms[0], 2);
}

TEST_F(Stages, InstanceCreatedByAnAlarmGetsNoAlarmInTheSameStage) {
    InsertObject(0);
    AddEvent(0, ev_alarm, 0, CODE_SPAWN);
    AddEvent(0, ev_alarm, 1);
    Build();
    // Alarm 0 creates the instance and the instance's alarm 1 is already at 1, so a single
    // countdown would fire it.
    g_spawnAlarm = 1;
    CObjectInstance* a = Add(0);
    a->alarms[0] = 1;
    HandleAlarm();
    ASSERT_EQ(m_room.active.count, 2);
    // Ids are handed out in sequence, so the spawned instance has the one after its maker's.
    CObjectInstance* made = Instance_GetById(a->id + 1);
    ASSERT_NE(made, nullptr);
    // A later pass of the same stage would have counted it down and fired it.
    EXPECT_EQ(g_log, (std::vector<Entry>{{a->id, a->id, ev_alarm, 0}}));
    EXPECT_EQ(made->alarms[1], 1);
    g_log.clear();
    HandleAlarm();
    EXPECT_EQ(g_log, (std::vector<Entry>{{made->id, made->id, ev_alarm, 1}}));
}

// ---------------------------------------------------------------------------
// Keyboard

class StageKeys : public Stages {
protected:
    // Adds events for no key (0), any key (1), two ordinary keys, the last code scanned (128) and
    // two codes beyond it. The tests can then show that the codes beyond stay silent even though
    // events exist for them.
    void SetUp() override {
        Stages::SetUp();
        InsertObject(0);
        for (int type : {ev_keyboard, ev_keypress, ev_keyrelease})
            for (int key : {0, 1, 65, 66, 128, 129, 200}) AddEvent(0, type, key);
        Build();
        a = Add(0);
    }
    // Sets the three states separately, so a test can also make combinations such as released
    // without having been held.
    static void Key(int code, bool down, bool pressed, bool released) {
        g_Input.keys.down[code] = down;
        g_Input.keys.pressed[code] = pressed;
        g_Input.keys.released[code] = released;
    }
    // Turns (type, number) pairs into log entries in which the fixture's single instance is both
    // self and other.
    std::vector<Entry> Expect(std::vector<std::pair<int, int>> events) const {
        std::vector<Entry> out;
        for (auto [type, number] : events) out.push_back({a->id, a->id, type, number});
        return out;
    }
    CObjectInstance* a = nullptr;
};

// Held, pressed and released are judged separately, and each one without a key gives its event
// with number 0.
TEST_F(StageKeys, NoKeyGivesTheThreeNoKeyEvents) {
    HandleKeyboard();
    EXPECT_EQ(g_log, Expect({{ev_keyboard, 0}, {ev_keypress, 0}, {ev_keyrelease, 0}}));
}

TEST_F(StageKeys, PressedKeyGivesKeyboardAndPressThenTheAnyKeyEvents) {
    // Set before key 65 but reported after it, since the scan goes by key code. All held keys come
    // before the presses.
    Key(66, true, true, false);
    Key(65, true, false, false);
    HandleKeyboard();
    EXPECT_EQ(g_log, Expect({{ev_keyboard, 65},
                             {ev_keyboard, 66},
                             {ev_keypress, 66},
                             {ev_keyboard, 1},
                             {ev_keypress, 1},
                             {ev_keyrelease, 0}}));
}

TEST_F(StageKeys, ReleasedKeyGivesOnlyTheReleaseEvent) {
    // A key just released is no longer held, so the held and pressed groups report no key while
    // the released group reports any key.
    Key(65, false, false, true);
    HandleKeyboard();
    EXPECT_EQ(g_log, Expect({{ev_keyrelease, 65}, {ev_keyboard, 0}, {ev_keypress, 0}, {ev_keyrelease, 1}}));
}

TEST_F(StageKeys, KeysAbove128HaveNoEventsButCountAsAnyKey) {
    Key(128, true, true, true);
    // Both codes have events from SetUp, so their absence from the log shows that the scan for
    // single keys stops at 128.
    Key(129, true, true, true);
    Key(200, true, true, true);
    HandleKeyboard();
    EXPECT_EQ(g_log, Expect({{ev_keyboard, 128},
                             {ev_keypress, 128},
                             {ev_keyrelease, 128},
                             {ev_keyboard, 1},
                             {ev_keypress, 1},
                             {ev_keyrelease, 1}}));
}

TEST_F(StageKeys, CodesBelow8AreNotScanned) {
    Key(1, true, true, false);  // "any key" as a code is no key
    HandleKeyboard();
    EXPECT_EQ(g_log, Expect({{ev_keyboard, 0}, {ev_keypress, 0}, {ev_keyrelease, 0}}));
}

// ---------------------------------------------------------------------------
// Mouse

class StageMouse : public Stages {
protected:
    // Gives the object each mouse event from 0 to 61, so one that fires by mistake shows up in the
    // log. The boxes cover 0 to 31 for the first instance and 100 to 131 for the second, on both
    // axes.
    void SetUp() override {
        Stages::SetUp();
        MakeSquareSprite(0);
        InsertObject(0, -1, 0, 0);
        for (int n = 0; n <= 61; ++n) AddEvent(0, ev_mouse, n);
        Build();
        a = Add(0, 0, 0);
        b = Add(0, 100, 100);
    }
    static void MouseAt(int x, int y) {
        g_Input.mouse[0].x = x;
        g_Input.mouse[0].y = y;
    }
    // Buttons are numbered from 1 here, while the input arrays start at 0.
    static void Button(int b, bool down, bool pressed, bool released) {
        g_Input.mouse[0].down[b - 1] = down;
        g_Input.mouse[0].pressed[b - 1] = pressed;
        g_Input.mouse[0].released[b - 1] = released;
    }
    // Builds the expected log from pairs of instance and mouse event number; mouse events have the
    // same instance as self and other.
    std::vector<Entry> Events(std::vector<std::pair<CObjectInstance*, int>> events) const {
        std::vector<Entry> out;
        for (auto [i, n] : events) out.push_back({i->id, i->id, ev_mouse, n});
        return out;
    }
    CObjectInstance *a = nullptr, *b = nullptr;
};

TEST_F(StageMouse, HeldButtonOnAnInstanceAndItsGlobalEvent) {
    MouseAt(10, 10);
    Stage_MouseX = 10;  // no enter event in this test
    Stage_MouseY = 10;
    Button(1, true, false, false);
    HandleMouse();
    // Event 0 goes to the instance under the mouse, while its global partner 50 goes to every
    // instance.
    EXPECT_EQ(g_log, Events({{a, 0}, {a, 50}, {b, 50}}));
}

TEST_F(StageMouse, PressAndReleaseOrder) {
    MouseAt(110, 110);
    Stage_MouseX = 110;
    Stage_MouseY = 110;
    // For button n the numbers are n - 1 and 49 + n while held, 3 + n and 52 + n on a press, 6 + n
    // and 55 + n on a release. Button 2 thus gives 1, 51, 5 and 54, and button 3 gives 9 and 58.
    // Numbers 12 and 13 go to both instances between the local and the global event of a press or
    // release.
    Button(2, true, true, false);
    Button(3, false, false, true);
    HandleMouse();
    EXPECT_EQ(g_log, Events({{b, 1},
                             {a, 51},
                             {b, 51},
                             {b, 5},
                             {a, 12},
                             {b, 12},
                             {a, 54},
                             {b, 54},
                             {b, 9},
                             {a, 13},
                             {b, 13},
                             {a, 58},
                             {b, 58}}));
}

TEST_F(StageMouse, NoButtonOnlyOnTheInstanceUnderTheMouseAndWheel) {
    // Row 131 is the last one of the second box, so this also checks that the lower edge belongs
    // to it.
    MouseAt(120, 131);
    Stage_MouseX = 120;
    Stage_MouseY = 131;
    g_Input.mouse[0].wheelUp = 1;
    g_Input.mouse[0].wheelDown = 1;
    HandleMouse();
    // Event 3, for no button, goes just to the instance under the mouse; the wheel events 60 and
    // 61 go to both.
    EXPECT_EQ(g_log, Events({{b, 3}, {a, 60}, {b, 60}, {a, 61}, {b, 61}}));
}

TEST_F(StageMouse, EnterAndLeaveOnlyOnTheChange) {
    Stage_MouseX = Stage_MouseY = 500;  // on nothing before
    MouseAt(10, 10);
    HandleMouse();
    EXPECT_EQ(g_log, Events({{a, 3}, {a, 10}}));
    g_log.clear();
    // The mouse has not moved since the last stage, so the old and new positions are both on the
    // instance and no enter event follows.
    HandleMouse();
    EXPECT_EQ(g_log, Events({{a, 3}}));
    g_log.clear();
    MouseAt(110, 110);
    HandleMouse();
    // The enter pass runs before the leave pass.
    EXPECT_EQ(g_log, Events({{b, 3}, {b, 10}, {a, 11}}));
    // The stage moved the old position here before it took over the new one; enter and leave
    // compare the two.
    EXPECT_EQ(Stage_MousePreviousX, 10);
    EXPECT_EQ(Stage_MouseX, 110);
}

TEST_F(StageMouse, SkippedEntirelyWhileTheWindowIsHidden) {
    Window_Visible = 0;
    MouseAt(10, 10);
    Button(1, true, true, false);
    g_Input.mouse[0].wheelUp = 1;
    HandleMouse();
    // Hiding the window holds back the global events and the wheel as well, not just those under
    // the mouse.
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(Stage_MouseX, 0);  // not even the position moves
    Window_Visible = 1;
    HandleMouse();
    EXPECT_FALSE(g_log.empty());
    EXPECT_EQ(Stage_MouseX, 10);
}

TEST_F(StageMouse, PositionComesThroughTheViews) {
    // Window 640 x 480 showing room area (90, 100) at half scale.
    Window_SetClientSize(640, 480);
    Window_SetBackBufferSize(640, 480);
    Window_SetAppSurface(true, 640, 480);
    m_room.viewsEnabled = 1;
    m_room.views[0]->visible = 1;
    // The arguments are the port in the window (0, 0, 640, 480), the room area it shows (90, 100,
    // 320, 240), the angle and the surface, -1 for none.
    Window_SetViewMapping(0, 0, 0, 640, 480, 90, 100, 320, 240, 0, -1);
    // Half scale turns (30, 10) into (15, 5), and with the view's corner added that is room
    // position (105, 105).
    MouseAt(30, 10);
    HandleMouse();
    EXPECT_EQ(Stage_MouseX, 105);
    EXPECT_EQ(Stage_MouseY, 105);
    // From (0, 0) on a to (105, 105) on b.
    EXPECT_EQ(g_log, Events({{b, 3}, {b, 10}, {a, 11}}));
}

// ---------------------------------------------------------------------------
// Legacy joysticks

class StageJoystick : public Stages {
protected:
    // Covers the numbers of both joysticks, 16 to 28 for the first and 31 to 43 for the second,
    // along with those between them.
    void SetUp() override {
        Stages::SetUp();
        InsertObject(0);
        for (int n = 16; n <= 43; ++n) AddEvent(0, ev_mouse, n);
        Build();
        a = Add(0);
    }
    // A connected stick with x, y and buttons as given and everything else at rest; 32767 is the
    // middle of an axis.
    static JoystickTestState Stick(uint32_t x, uint32_t y, uint32_t buttons) {
        return JoystickTestState{true, x, y, 32767, 32767, 32767, 32767, buttons, JOY_POVCENTERED};
    }
    // Reduces the log to its event numbers and checks on the way that each entry is a mouse event,
    // the type under which the joystick events run.
    std::vector<int> Numbers() const {
        std::vector<int> out;
        for (const Entry& e : g_log) {
            EXPECT_EQ(e.type, ev_mouse);
            out.push_back(e.number);
        }
        return out;
    }
    CObjectInstance* a = nullptr;
};

TEST_F(StageJoystick, FirstStageDetectsAndDirectionsAndAllButtonEventsFire) {
    // x = 10000 is below 20000 and gives 16; y = 60000 is above 44000 and gives 19. One held
    // button is enough to fire all eight button events, 21 to 28, whichever button it is.
    Joystick_TestFeed(JOYSTICKID1, Stick(10000, 60000, 0x40));  // button 7 only
    Joystick_TestFeed(JOYSTICKID2, JoystickTestState{});
    ASSERT_EQ(Stage_JoystickWord, STAGE_JOYSTICK_DETECT);
    HandleJoystick();
    // Detection replaced the request flag by the joystick found, so later stages go straight to
    // the query.
    EXPECT_EQ(Stage_JoystickWord, STAGE_JOYSTICK_1);
    EXPECT_EQ(Numbers(), (std::vector<int>{16, 19, 21, 22, 23, 24, 25, 26, 27, 28}));
}

TEST_F(StageJoystick, SecondJoystickUsesItsOwnNumbers) {
    struct Case {
        uint32_t x, y, buttons;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {32767, 32767, 0, {}},
        {20000, 44000, 0, {}},  // the limits themselves are the middle
        {19999, 44001, 0, {31, 34}},
        {44001, 19999, 1, {32, 33, 36, 37, 38, 39, 40, 41, 42, 43}},
    };
    for (const Case& c : cases) {
        g_log.clear();
        // Puts the detect request back into the word, so each case detects its own stick again.
        Stage_Init();
        Joystick_TestFeed(JOYSTICKID1, JoystickTestState{});
        Joystick_TestFeed(JOYSTICKID2, Stick(c.x, c.y, c.buttons));
        HandleJoystick();
        EXPECT_EQ(Stage_JoystickWord, STAGE_JOYSTICK_2);
        EXPECT_EQ(Numbers(), c.numbers) << c.x << ", " << c.y;
    }
}

TEST_F(StageJoystick, DetectionRunsOnlyWhenAsked) {
    Joystick_TestFeed(JOYSTICKID1, JoystickTestState{});
    Joystick_TestFeed(JOYSTICKID2, JoystickTestState{});
    HandleJoystick();
    // The request is used up even when nothing was found.
    EXPECT_EQ(Stage_JoystickWord, 0u);
    // Plugged in later: unseen until a new detection is asked for.
    Joystick_TestFeed(JOYSTICKID1, Stick(0, 32767, 0));
    HandleJoystick();
    EXPECT_TRUE(g_log.empty());
    Stage_JoystickWord |= STAGE_JOYSTICK_DETECT;
    HandleJoystick();
    EXPECT_EQ(Numbers(), (std::vector<int>{16}));
    // Gone again: the query fails and nothing fires, the word stays.
    g_log.clear();
    Joystick_TestFeed(JOYSTICKID1, JoystickTestState{});
    HandleJoystick();
    EXPECT_TRUE(g_log.empty());
    // A failed query does not clear the joystick, so no new detection is needed should it answer
    // again.
    EXPECT_EQ(Stage_JoystickWord, STAGE_JOYSTICK_1);
}

TEST_F(StageJoystick, HeadlessThereIsNoJoystickAndNothingHappens) {
    // Nothing has been fed here, so both joysticks are absent and detection leaves the word at 0.
    HandleJoystick();
    EXPECT_EQ(Stage_JoystickWord, 0u);
    EXPECT_TRUE(g_log.empty());
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    EXPECT_NE(joyGetPosEx(JOYSTICKID1, &info), JOYERR_NOERROR);
    // Two is past the last joystick number, which is reported as a bad argument and not as an
    // unplugged stick.
    EXPECT_EQ(joyGetPosEx(2, &info), JOYERR_PARMS);
    Joystick_Shutdown();
}

TEST(JoystickStandIn, ExtendedQueryFillsOnlyWhatIsAsked) {
    // Buttons 0x80000005 has bits 0, 2 and 31 set. That makes the button count 3, while the low
    // four bits alone are 5.
    Joystick_TestFeed(JOYSTICKID1, JoystickTestState{true, 1, 2, 3, 4, 5, 6, 0x80000005u, 9000});
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNX | JOY_RETURNBUTTONS;
    // A marker: the flags do not ask for y, so the query must leave this value alone.
    info.dwYpos = 777;
    ASSERT_EQ(joyGetPosEx(JOYSTICKID1, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwXpos, 1u);
    EXPECT_EQ(info.dwYpos, 777u);
    EXPECT_EQ(info.dwButtons, 0x80000005u);
    EXPECT_EQ(info.dwButtonNumber, 3u);
    JOYINFO plain{};
    ASSERT_EQ(joyGetPos(JOYSTICKID1, &plain), JOYERR_NOERROR);
    EXPECT_EQ(plain.wButtons, 0x5u);  // the plain query knows four buttons
    // The query checks the size field and refuses a structure that is too small.
    info.dwSize = 4;
    EXPECT_EQ(joyGetPosEx(JOYSTICKID1, &info), JOYERR_PARMS);
    Joystick_TestClear();
}

// ---------------------------------------------------------------------------
// Time lines

class StageTimelines : public Stages {
protected:
    void SetUp() override {
        Stages::SetUp();
        TimeLine_Clear();
        Script_Clear();
        Script_Add("scr_moment");
        Script_Get(0)->codeIndex = CODE_MOMENT;
        ASSERT_TRUE(Script_Prepare());
        ASSERT_EQ(TimeLine_Add(), 0);
        TimeLine_Get(0)->AddMomentScript(5, 0);
        TimeLine_Get(0)->AddMomentScript(10, 0);
        InsertObject(0);
        Build();
        a = Add(0);
        a->timeline_index = 0;
        a->timeline_running = 1;
    }
    // The moment times run by each of n stages, as (stage, time).
    std::vector<std::pair<int, int>> Play(int stages) {
        std::vector<std::pair<int, int>> runs;
        for (int s = 0; s < stages; ++s) {
            g_log.clear();
            HandleTimelines();
            for (const Entry& e : g_log) {
                EXPECT_EQ(e.type, TIMELINE_EVENT_TYPE);
                runs.emplace_back(s, e.number);
            }
        }
        return runs;
    }
    CObjectInstance* a = nullptr;
};

TEST_F(StageTimelines, ForwardRunsEachMomentWhenThePositionPassesIt) {
    a->timeline_speed = 1;
    auto runs = Play(12);
    // A step covers its start position but not its end: going from 4 to 5 runs nothing, going from
    // 5 to 6 runs moment 5. That is stage 5, counted from 0.
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{5, 5}, {10, 10}}));
    EXPECT_EQ(a->timeline_position, 12);
    // Twelve stages end at 12, and the previous position is where the last step started.
    EXPECT_EQ(a->timelinePrevious, 11);
}

TEST_F(StageTimelines, BackwardsAtSpeedMinusOneRunsTheMomentAtTheStartPosition) {
    a->timeline_position = 10;
    a->timeline_speed = -1;
    auto runs = Play(7);
    // 10 -> 9 runs the moment at 10; 5 -> 4 the one at 5.
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 10}, {5, 5}}));
    EXPECT_EQ(a->timeline_position, 3);
}

TEST_F(StageTimelines, FastSpeedRunsEverythingPassedInOrder) {
    a->timeline_speed = 20;
    // One step from 0 to 20 passes both moments, in rising order.
    EXPECT_EQ(Play(1), (std::vector<std::pair<int, int>>{{0, 5}, {0, 10}}));
    a->timeline_position = 10;
    a->timeline_speed = -20;
    // From 10 to -10 the start position counts again, so moment 10 runs first and then 5.
    EXPECT_EQ(Play(1), (std::vector<std::pair<int, int>>{{0, 10}, {0, 5}}));
}

TEST_F(StageTimelines, StoppedTimeLineCatchesAPositionMovedForward) {
    a->timeline_speed = 0;
    a->timeline_position = 7;  // moved by code; previous still 0
    EXPECT_EQ(Play(1), (std::vector<std::pair<int, int>>{{0, 5}}));
    // The step from 0 to 7 has been played and the previous position has caught up, so the next
    // three stages find nothing left to run.
    EXPECT_EQ(a->timelinePrevious, 7);
    EXPECT_TRUE(Play(3).empty());
    EXPECT_EQ(a->timeline_position, 7);
}

TEST_F(StageTimelines, MomentThatMovesThePositionKeepsIt) {
    a->timeline_speed = 1;
    a->timeline_position = 5;
    TimeLine_Get(0)->SetMomentScript(5, 0);
    Play(1);
    // The moment still sees position 5: the speed is added after the moments have run.
    EXPECT_EQ(g_momentPositions, (std::vector<float>{5}));
    // Unchanged by the moment: advanced by the speed.
    EXPECT_EQ(a->timeline_position, 6);
}

TEST_F(StageTimelines, LoopWrapsAtTheEnds) {
    a->timeline_loop = 1;
    a->timeline_speed = 1;
    a->timeline_position = 10;
    EXPECT_EQ(Play(1), (std::vector<std::pair<int, int>>{{0, 10}}));
    // Position 11 would lie past the last moment, 10, so the time line starts over at 0.
    // Backwards, -1 lies before the start and becomes 10.
    EXPECT_EQ(a->timeline_position, 0);
    a->timeline_speed = -1;
    a->timeline_position = 0;
    Play(1);
    EXPECT_EQ(a->timeline_position, 10);
    // Without loop it just goes on.
    a->timeline_loop = 0;
    a->timeline_position = 0;
    Play(1);
    EXPECT_EQ(a->timeline_position, -1);
}

TEST_F(StageTimelines, SkipsInstancesThatDoNotPlay) {
    a->timeline_speed = 10;
    struct Case {
        const char* what;
        void (*apply)(CObjectInstance*);
    };
    // At speed 10 an instance that played would pass moment 5 in its first stage. Each case
    // switches off one condition, and the position must stay at 0 along with the silence.
    const Case cases[] = {
        {"not running", [](CObjectInstance* i) { i->timeline_running = 0; }},
        {"index -1", [](CObjectInstance* i) { i->timeline_index = -1; }},
        {"missing", [](CObjectInstance* i) { i->timeline_index = 7; }},
        {"deleted", [](CObjectInstance* i) { i->deleted = 1; }},
        {"deactivated", [](CObjectInstance* i) { i->deactivated = 1; }},
        {"new", [](CObjectInstance* i) { i->creationSerial = DispatchSerial + 1; }},
    };
    for (const Case& c : cases) {
        CObjectInstance* i = Add(0);
        i->timeline_index = 0;
        i->timeline_running = 1;
        i->timeline_speed = 10;
        c.apply(i);
        g_log.clear();
        HandleTimelines();
        // The fixture's own instance goes on playing beside the case's, so just the entries of the
        // latter are looked at.
        for (const Entry& e : g_log) EXPECT_NE(e.self, i->id) << c.what;
        EXPECT_EQ(i->timeline_position, 0) << c.what;
        i->deleted = 1;
    }
    // An empty time line plays nothing either.
    TimeLine_Get(0)->Clear();
    a->timeline_position = 0;
    g_log.clear();
    HandleTimelines();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(a->timeline_position, 0);
}

// ---------------------------------------------------------------------------
// Outside room, boundaries and views

class StageOther : public Stages {
protected:
    // Number 0 is outside the room and 1 its boundary; 40 to 42 and 50 to 52 are the same two for
    // views 0 to 2. Both objects get all of them, one with a box and one without.
    void SetUp() override {
        Stages::SetUp();
        MakeSquareSprite(0);
        InsertObject(0);            // no sprite: the point counts
        InsertObject(1, -1, 0, 0);  // the 32 x 32 box counts
        for (int o : {0, 1})
            for (int n : {0, 1, 40, 41, 42, 50, 51, 52}) AddEvent(o, ev_other, n);
        Build();
    }
    // The Other numbers instance i received in one stage.
    std::vector<int> Fired(CObjectInstance* i) {
        g_log.clear();
        HandleOther();
        std::vector<int> out;
        for (const Entry& e : g_log)
            if (e.self == i->id) out.push_back(e.number);
        return out;
    }
};

TEST_F(StageOther, OutsideRoomFiresOncePerLeavingBoundaryEveryStep) {
    CObjectInstance* p = Add(0, -5, 10);
    EXPECT_EQ(Fired(p), (std::vector<int>{0, 1}));
    // The flag remembers that the outside event has been given. It is cleared once the instance is
    // back inside, which lets the event fire again the next time it leaves; the boundary event has
    // no such memory.
    EXPECT_EQ(p->outsideRoom, 1);
    EXPECT_EQ(Fired(p), (std::vector<int>{1}));
    p->SetPosition(640, 480);  // the edges belong to the room
    EXPECT_EQ(Fired(p), (std::vector<int>{}));
    EXPECT_EQ(p->outsideRoom, 0);
    p->SetPosition(10, 480.5f);
    EXPECT_EQ(Fired(p), (std::vector<int>{0, 1}));
}

TEST_F(StageOther, SpriteBoxDecidesInsideAndWhollyInside) {
    struct Case {
        float x, y;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {10, 10, {}},
        {-31, 10, {1}},      // box -31..0 still touches the room
        {-32, 10, {0, 1}},   // box -32..-1 is out
        {608, 448, {}},      // box 608..639: right at most 640
        {609, 10, {}},       // right 640
        {610, 10, {1}},      // right 641
        {10, 481, {0, 1}},
    };
    for (const Case& c : cases) {
        // A new instance per case, so the flag from an earlier position cannot hold the outside
        // event back.
        CObjectInstance* i = Add(1, c.x, c.y);
        EXPECT_EQ(Fired(i), c.numbers) << c.x << ", " << c.y;
        i->deleted = 1;
    }
}

TEST_F(StageOther, ViewEdgesAreRoundedHalvesToEven) {
    struct Case {
        float xview;
        float x;
        bool outside;
    };
    const Case cases[] = {
        {0.5f, 0.2f, false},    // left rint(0.5) = 0
        {1.5f, 1.8f, true},     // left rint(1.5) = 2
        {2.5f, 1.9f, true},     // left rint(2.5) = 2
        {2.5f, 2.0f, false},
        {0.5f, 100.0f, false},  // right rint(100.5) = 100
        {0.5f, 100.4f, true},
        {1.5f, 101.9f, false},  // right rint(101.5) = 102
    };
    m_room.viewsEnabled = 1;
    // View 1 is used, hence numbers 41 and 51 below.
    SRoomView* view = m_room.views[1];
    view->visible = 1;
    view->yview = 0;
    // The right edge is rounded from xview + wview, so 0.5 gives rint(100.5) = 100 and 1.5 gives
    // rint(101.5) = 102. A height of 100 keeps y = 50 well inside.
    view->wview = 100;
    view->hview = 100;
    for (const Case& c : cases) {
        view->xview = c.xview;
        CObjectInstance* i = Add(0, c.x, 50);
        std::vector<int> expected;
        // An instance without a box is a point, so once it leaves the view it is outside and
        // across the boundary at the same time.
        if (c.outside) expected = {41, 51};
        EXPECT_EQ(Fired(i), expected) << c.xview << " " << c.x;
        i->deleted = 1;
    }
}

TEST_F(StageOther, ViewEventsNeedViewsEnabledAndTheViewVisible) {
    m_room.views[2]->visible = 1;
    m_room.views[2]->xview = 1000;  // far from the instance
    // The box spans 620 to 651. It crosses the right edge at 640 and still overlaps, which gives
    // the boundary event without the outside one.
    CObjectInstance* box = Add(1, 620, 10);  // overlaps the room's right edge and view 0
    m_room.views[0]->visible = 1;  // 0,0 640 x 480
    EXPECT_EQ(Fired(box), (std::vector<int>{1}));  // views off
    m_room.viewsEnabled = 1;
    // View 0: overlaps but not wholly inside; view 2: nowhere near.
    EXPECT_EQ(Fired(box), (std::vector<int>{1, 42, 50, 52}));
    m_room.views[2]->visible = 0;
    EXPECT_EQ(Fired(box), (std::vector<int>{1, 50}));
}

// ---------------------------------------------------------------------------
// Asynchronous events and request contexts

class StageAsync : public Stages {
protected:
    // Adds events on both sides of the asynchronous numbers, 58 to 75, so the tests can see which
    // of them the stage lets through. The step event serves as the ordinary event to compare with.
    void SetUp() override {
        Stages::SetUp();
        InsertObject(0);
        for (int n = 58; n <= 75; ++n) AddEvent(0, ev_other, n, CODE_ASYNC_LOAD);
        AddEvent(0, ev_step, ev_step_normal);
        Build();
        a = Add(0);
        s_completions = 0;
        s_cleanups = 0;
        s_perFrame = 0;
    }
    // A completion: it hands its result map back through the last argument and returns the number
    // of the event to fire. The id is -1 on entry, for no map yet.
    static int Complete62(HTTP_REQ_CONTEXT* c, void*, int32_t* map) {
        ++s_completions;
        EXPECT_EQ(*map, -1);
        *map = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr}, {"status", 0, nullptr}});
        return 62;
    }
    // Returns the context's status as the event number, so a test chooses the number through
    // http_status. It makes no map.
    static int CompleteWith(HTTP_REQ_CONTEXT* c, void* user, int32_t*) {
        ++s_completions;
        EXPECT_EQ(user, c);  // the user data handed over unchanged
        return c->http_status;
    }
    static void Cleanup(HTTP_REQ_CONTEXT*) { ++s_cleanups; }
    // A per-frame callback that ends its request on the first call, so the stage finds the context
    // finished right after calling it.
    static void FinishNow(HTTP_REQ_CONTEXT* c) {
        ++s_perFrame;
        c->state = REQUEST_FINISHED;
    }
    std::vector<int> AsyncNumbers() const {
        std::vector<int> out;
        for (const Entry& e : g_log)
            if (e.type == ev_other) out.push_back(e.number);
        return out;
    }
    CObjectInstance* a = nullptr;
    // Counters are static because the callbacks are plain functions that cannot reach the fixture
    // object.
    static int s_completions, s_cleanups, s_perFrame;
};
int StageAsync::s_completions = 0;
int StageAsync::s_cleanups = 0;
int StageAsync::s_perFrame = 0;

TEST_F(StageAsync, OnlyTheAsynchronousNumbersAct) {
    for (int n = 58; n <= 75; ++n) {
        g_log.clear();
        HandleAsyncEvent(n);
        // Within 58 to 75 this leaves out 58, 59, 65, 66, 68 and 73 to 75.
        const bool acts = (n >= 60 && n <= 64) || n == 67 || (n >= 69 && n <= 72);
        EXPECT_EQ(g_log.size(), acts ? 1u : 0u) << n;
        EXPECT_EQ(Stage_IsAsyncEvent(n), acts) << n;
    }
}

TEST_F(StageAsync, RunsWhileARoomChangeIsPending) {
    // The same pending request stops the step event but not the asynchronous one.
    RoomRequest = 2;
    HandleStep(ev_step_normal);
    EXPECT_TRUE(g_log.empty());
    HandleAsyncEvent(62);
    EXPECT_EQ(g_log, (std::vector<Entry>{{a->id, a->id, ev_other, 62}}));
}

TEST_F(StageAsync, FinishedContextFiresWithItsMapAndIsDeleted) {
    // The constructor links the context into the global list, so nothing has to add it.
    // HandleAsync deletes it after its completion, so the test must not touch it afterwards.
    auto* c = new HTTP_REQ_CONTEXT("http://example.invalid/x", 16, Complete62, Cleanup, nullptr);
    c->state = REQUEST_FINISHED;
    HandleAsync();
    EXPECT_EQ(AsyncNumbers(), (std::vector<int>{62}));
    ASSERT_EQ(g_asyncLoadSeen.size(), 1u);
    EXPECT_EQ(g_asyncMaps, (std::vector<std::string>{"id,status,status=0"}));
    EXPECT_EQ(DSMap_Get(g_asyncLoadSeen[0]), nullptr);  // destroyed after its event
    EXPECT_EQ(async_load, -1);
    EXPECT_EQ(s_completions, 1);
    // The cleanup callback runs once, when the context goes.
    EXPECT_EQ(s_cleanups, 1);
    EXPECT_EQ(g_pHttpHead, nullptr);
}

TEST_F(StageAsync, CompletionNumberBelow60FiresNothing) {
    // The contexts are visited as 60, 65, 59, 0. Every completion is called and every context
    // removed, but 60 alone leads to an event.
    for (int status : {0, 59, 65, 60}) {
        auto* c = new HTTP_REQ_CONTEXT(nullptr, 0, CompleteWith, nullptr, nullptr);
        c->user_data = c;
        c->http_status = status;
        c->state = REQUEST_FINISHED;
    }
    HandleAsync();
    // Newest first; 65 is no asynchronous event.
    EXPECT_EQ(AsyncNumbers(), (std::vector<int>{60}));
    EXPECT_EQ(s_completions, 4);
    EXPECT_EQ(g_pHttpHead, nullptr);
}

TEST_F(StageAsync, ProgressOnlyWithACompletionAndTheContextStays) {
    auto* with = new HTTP_REQ_CONTEXT("u", 0, Complete62, nullptr, nullptr);
    auto* without = new HTTP_REQ_CONTEXT("v", 0, nullptr, nullptr, nullptr);
    // While a request is receiving, the stage makes the map itself, with status 1, and fires event
    // 62 on each pass. The completion is not called; its presence alone decides whether there is
    // an event.
    with->state = REQUEST_RECEIVING;
    without->state = REQUEST_RECEIVING;
    HandleAsync();
    HandleAsync();
    EXPECT_EQ(AsyncNumbers(), (std::vector<int>{62, 62}));
    // Each progress event has its own map, gone once the event is over.
    EXPECT_EQ(g_asyncMaps, (std::vector<std::string>{"sizeDownloaded,id,url,status,contentLength,status=1",
                                                     "sizeDownloaded,id,url,status,contentLength,status=1"}));
    // The second pass gets id 0 again, because the first map was destroyed before the second was
    // made.
    EXPECT_EQ(g_asyncLoadSeen, (std::vector<int32_t>{0, 0}));
    int32_t maps = 0;
    DSMap_GetTable(&maps);
    for (int32_t i = 0; i < maps; ++i) EXPECT_EQ(DSMap_Get(i), nullptr) << i;
    EXPECT_EQ(s_completions, 0);
    EXPECT_EQ(Http_FindContext(with->id), with);
    EXPECT_EQ(Http_FindContext(without->id), without);
}

TEST_F(StageAsync, PerFrameCallbackThatFinishesCompletesInTheSamePass) {
    auto* c = new HTTP_REQ_CONTEXT(nullptr, 0, Complete62, Cleanup, nullptr);
    // The callback runs before the state is looked at, so the context is completed in this same
    // pass.
    c->per_frame = FinishNow;
    auto* idle = new HTTP_REQ_CONTEXT(nullptr, 0, Complete62, Cleanup, nullptr);
    idle->active = 0;
    idle->state = REQUEST_FINISHED;  // inactive: never completed
    HandleAsync();
    EXPECT_EQ(s_perFrame, 1);
    EXPECT_EQ(AsyncNumbers(), (std::vector<int>{62}));
    EXPECT_EQ(g_pHttpHead, idle);
    // The finished context was unlinked from the list, leaving the inactive one alone in it.
    EXPECT_EQ(idle->next, nullptr);
    HandleAsync();
    EXPECT_EQ(s_completions, 1);
}

TEST_F(StageAsync, AMapTheEventMakesInPlaceOfItsResultLivesOn) {
    g_replaceAsyncMap = true;
    auto* finished = new HTTP_REQ_CONTEXT("u", 0, Complete62, nullptr, nullptr);
    finished->state = REQUEST_FINISHED;
    HandleAsync();
    ASSERT_EQ(g_asyncLoadSeen.size(), 1u);
    EXPECT_EQ(g_ownMap, g_asyncLoadSeen[0]);  // the same id, handed out again
    // The stage has to tell its own map from a newer one under the same id, or it would destroy
    // what the game just made.
    EXPECT_NE(DSMap_Get(g_ownMap), nullptr);

    auto* progress = new HTTP_REQ_CONTEXT("v", 0, Complete62, nullptr, nullptr);
    progress->state = REQUEST_RECEIVING;
    HandleAsync();
    // Progress events follow another path than completions, so the same rule is checked there too.
    ASSERT_EQ(g_asyncLoadSeen.size(), 2u);
    EXPECT_NE(DSMap_Get(g_ownMap), nullptr);
    EXPECT_NE(DSMap_Get(g_asyncLoadSeen[0]), nullptr);  // the first event's own map too
}

TEST_F(StageAsync, AContextsHeaderMapDiesWithIt) {
    auto* c = new HTTP_REQ_CONTEXT("u", 0, nullptr, nullptr, nullptr);
    // SetUp emptied the tables, so this map gets id 0, the id looked up below.
    c->headers_map = DSMap_CreateWithEntries({{"Content-Type", 0, "text/plain"}});
    const int32_t other = DSMap_Create();
    Http_RemoveContext(c);
    EXPECT_EQ(DSMap_Get(0), nullptr);
    EXPECT_NE(DSMap_Get(other), nullptr);
}

TEST_F(StageAsync, ContextsTakeConsecutiveIdsNewestFirst) {
    const int32_t first = g_HttpId;
    auto* c1 = new HTTP_REQ_CONTEXT("a", 3, nullptr, nullptr, nullptr);
    auto* c2 = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c1->id, first);
    EXPECT_EQ(c2->id, first + 1);
    // New contexts go in at the head, so the list runs from newest to oldest.
    EXPECT_EQ(g_pHttpHead, c2);
    EXPECT_EQ(c2->next, c1);
    EXPECT_EQ(c1->state, REQUEST_STARTED);
    EXPECT_EQ(c1->http_status, 200);
    EXPECT_EQ(c1->content_length, -1);
    EXPECT_EQ(c1->headers_map, -1);
    EXPECT_STREQ(c1->url, "a");
    ASSERT_NE(c1->data, nullptr);
    // The AND is 0xFF only when all three bytes are, so this checks that the whole buffer starts
    // filled with 0xFF.
    EXPECT_EQ(c1->data[0] & c1->data[1] & c1->data[2], 0xFF);
    EXPECT_EQ(c2->url, nullptr);
    EXPECT_EQ(c2->data, nullptr);
    Http_RemoveContext(c1);
    // Removing the older context also takes it off the end of the list.
    EXPECT_EQ(c2->next, nullptr);
}

int FinishQuickly(HTTP_REQ_CONTEXT* c) {
    c->downloaded = 1;
    return 0;
}

TEST_F(StageAsync, EndedWorkerIsReapedIntoAFinishedContext) {
    auto* c = new HTTP_REQ_CONTEXT("w", 0, Complete62, Cleanup, nullptr);
    // Starts the function on a worker thread; from here until it is reaped the worker may write to
    // the context.
    ASSERT_TRUE(Http_CreateThread(c, FinishQuickly));
    EXPECT_EQ(Http_ThreadCount(), 1);
    // Wait for the worker itself, not for a time.
    for (int spins = 0; Http_ThreadCount() > 0 && spins < 100000; ++spins) {
        Http_Tick();
        if (Http_ThreadCount() > 0) Thread_Sleep(1);
    }
    ASSERT_EQ(Http_ThreadCount(), 0);
    // Reaping marks the context finished; its event waits for the next HandleAsync.
    EXPECT_EQ(c->state, REQUEST_FINISHED);
    HandleAsync();
    EXPECT_EQ(AsyncNumbers(), (std::vector<int>{62}));
    EXPECT_EQ(g_pHttpHead, nullptr);
}

// Written by the worker and read after it has been reaped, so the two threads do not use it at the
// same time.
pthread_t g_workerThread;
int RecordThread(HTTP_REQ_CONTEXT* c) {
    g_workerThread = pthread_self();
    c->downloaded = 1;
    return 0;
}

// A reaped worker waits for the next request rather than ending: the second
// request runs on the first one's thread, and the run's end ends it.
TEST_F(StageAsync, AReapedWorkerRunsTheNextRequest) {
    pthread_t threads[2];
    for (pthread_t& thread : threads) {
        auto* c = new HTTP_REQ_CONTEXT("w", 0, Complete62, Cleanup, nullptr);
        ASSERT_TRUE(Http_CreateThread(c, RecordThread));
        for (int spins = 0; Http_ThreadCount() > 0 && spins < 100000; ++spins) {
            Http_Tick();
            if (Http_ThreadCount() > 0) Thread_Sleep(1);
        }
        ASSERT_EQ(Http_ThreadCount(), 0);
        EXPECT_EQ(c->state, REQUEST_FINISHED);
        thread = g_workerThread;
        // Completes and deletes this round's context before the next request is made.
        HandleAsync();
    }
    // Equal thread ids show that the second request did not get a thread of its own.
    EXPECT_TRUE(pthread_equal(threads[0], threads[1]));
    EXPECT_EQ(AsyncNumbers(), (std::vector<int>{62, 62}));
    Http_JoinAll();
    EXPECT_EQ(Http_ThreadCount(), 0);
}

// ---------------------------------------------------------------------------
// Collisions

class StageCollision : public Stages {
protected:
    // Both objects use the 32 x 32 box with its origin at the top left, so two instances at the
    // same height overlap when their x values differ by less than 32.
    void SetUp() override {
        Stages::SetUp();
        MakeSquareSprite(0);
        InsertObject(0, -1, 0, 0);
        InsertObject(1, -1, 0, 0);
    }
    // Sets the previous position explicitly, since that is where the stage sends a pair back to
    // when one of them is solid.
    CObjectInstance* At(int object, float x, float y, float xprevious, float yprevious) {
        CObjectInstance* i = Add(object, x, y);
        i->xprevious = xprevious;
        i->yprevious = yprevious;
        return i;
    }
};

TEST_F(StageCollision, BothEventsOfAPairInOnePass) {
    AddEvent(0, ev_collision, 1);
    AddEvent(1, ev_collision, 0);
    Build();
    // The boxes 0 to 31 and 10 to 41 overlap. Each event's number is the other instance's object,
    // so one pair gives number 1 on one side and 0 on the other.
    CObjectInstance* i = At(0, 0, 0, -100, 0);
    CObjectInstance* j = At(1, 10, 0, 100, 0);
    CObjectInstance* far = At(1, 300, 300, 300, 300);
    HandleCollision();
    EXPECT_EQ(g_log, (std::vector<Entry>{{i->id, j->id, ev_collision, 1}, {j->id, i->id, ev_collision, 0}}));
    // Neither is solid: nobody moves.
    EXPECT_EQ(i->x, 0);
    EXPECT_EQ(j->x, 10);
    EXPECT_EQ(far->x, 300);
}

TEST_F(StageCollision, OneSidedHandlerFiresOnlyOnThatSide) {
    AddEvent(1, ev_collision, 0);
    Build();
    CObjectInstance* i = At(0, 0, 0, 0, 0);
    // Just object 1 has an event, so the pair is still found and the event runs with its instance
    // as self.
    CObjectInstance* j = At(1, 10, 0, 10, 0);
    HandleCollision();
    EXPECT_EQ(g_log, (std::vector<Entry>{{j->id, i->id, ev_collision, 0}}));
}

TEST_F(StageCollision, SolidSendsBothBackBeforeTheEvents) {
    AddEvent(0, ev_collision, 1);
    Build();
    CObjectInstance* i = At(0, 0, 0, -40, 0);
    CObjectInstance* j = At(1, 10, 0, 50, 0);
    i->solid = 1;
    // Going back to the previous position takes the path position back as well, from 0.5 to 0.25.
    i->path_positionprevious = 0.25f;
    i->path_position = 0.5f;
    HandleCollision();
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(i->x, -40);
    // One solid instance is enough to send both back. Their speeds are 0, so moving again leaves
    // them there.
    EXPECT_EQ(j->x, 50);
    EXPECT_EQ(i->path_position, 0.25f);
}

TEST_F(StageCollision, SolidPairStillOverlappingAfterMovingAgainEndsAtPreviousPositions) {
    AddEvent(0, ev_collision, 1);
    Build();
    // The previous positions overlap too; moving again by the speeds overlaps.
    CObjectInstance* i = At(0, 8, 0, 0, 0);
    CObjectInstance* j = At(1, 12, 0, 20, 0);
    i->solid = 1;
    j->solid = 1;
    // Moving again gives x = 3 and 18, boxes 3 to 34 and 18 to 49, which still overlap. The pair
    // is therefore put back at 0 and 20.
    i->hspeed = 3;
    j->hspeed = -2;
    HandleCollision();
    EXPECT_EQ(i->x, 0);
    EXPECT_EQ(j->x, 20);
}

TEST_F(StageCollision, SolidPairThatMovesApartKeepsTheNewPositions) {
    AddEvent(0, ev_collision, 1);
    Build();
    CObjectInstance* i = At(0, 8, 0, 0, 0);
    CObjectInstance* j = At(1, 12, 0, 40, 0);  // previous positions do not meet
    i->solid = 1;
    // From 0 and 40 the speeds lead to -5 and 45. The boxes -5 to 26 and 45 to 76 do not meet, so
    // the moved positions stand.
    i->hspeed = -5;
    j->hspeed = 5;
    HandleCollision();
    EXPECT_EQ(i->x, -5);
    EXPECT_EQ(j->x, 45);
}

TEST_F(StageCollision, SolidFlagIsReadAgainAfterTheEvents) {
    AddEvent(0, ev_collision, 1, CODE_SOLID_OFF);
    Build();
    CObjectInstance* i = At(0, 8, 0, 0, 0);
    CObjectInstance* j = At(1, 12, 0, 40, 0);
    i->solid = 1;
    i->hspeed = -5;
    j->hspeed = 5;
    HandleCollision();
    // Sent back, then not moved again: the event made it non-solid.
    EXPECT_EQ(i->solid, 0);
    EXPECT_EQ(i->x, 0);
    EXPECT_EQ(j->x, 40);
}

TEST_F(StageCollision, DeletedDeactivatedAndNewInstancesAreLeftOut) {
    AddEvent(0, ev_collision, 1);
    Build();
    CObjectInstance* i = At(0, 0, 0, 0, 0);
    CObjectInstance* dead = At(1, 5, 0, 5, 0);
    dead->deleted = 1;
    CObjectInstance* asleep = At(1, 5, 0, 5, 0);
    asleep->deactivated = 1;
    CObjectInstance* fresh = At(1, 5, 0, 5, 0);
    fresh->creationSerial = DispatchSerial + 1;
    // Made last, after three that overlap just as well, so the stage has to walk past those and
    // still find this one.
    CObjectInstance* live = At(1, 6, 0, 6, 0);
    HandleCollision();
    EXPECT_EQ(g_log, (std::vector<Entry>{{i->id, live->id, ev_collision, 1}}));
}

// Crowds of instances go through the box lookup; the events, their order and
// where everyone ends must be those of the plain walk over every pair, also
// when the events move, remove and make instances and change solid flags.
TEST_F(StageCollision, TheBoxLookupGivesWhatThePlainWalkGives) {
    AddEvent(0, ev_collision, 1, CODE_ACT);
    AddEvent(1, ev_collision, 0, CODE_ACT);
    Build();
    // What one run leaves behind: the events in order, and where each instance ended, including
    // those made or deleted on the way.
    struct Outcome {
        std::vector<Entry> log;
        std::vector<std::array<float, 3>> places;  // x, y, deleted
    };
    auto run = [this](uint32_t seed, bool grid) {
        m_room.FreeActiveInstances();
        // Ids, serial and action counter start alike in both runs. Otherwise the logs would differ
        // by their ids, or Act would choose other actions.
        LastInstanceId = 100000;
        DispatchSerial = 0;
        g_log.clear();
        g_actions = 0;
        uint32_t r = seed;
        // A small generator that wraps in 32 bits, so a seed always gives the same scene. Calls
        // within one argument list may be evaluated in either order, but both runs share this code
        // and so build the same scene.
        auto next = [&r]() { return r = r * 1664525u + 1013904223u; };
        // Crowded, sparse and one huge instance among them.
        const int spread = seed % 3 == 0 ? 200 : 2000;
        for (int k = 0; k < 300; ++k) {
            // The top bit picks object 0 or 1, so roughly half the instances belong to each.
            int object = next() >> 31;
            CObjectInstance* i = Add(object, static_cast<float>(next() % spread) - 100,
                                     static_cast<float>(next() % spread) - 100);
            i->xprevious = i->x - static_cast<float>(next() % 9);
            i->yprevious = i->y;
            i->hspeed = static_cast<float>(next() % 5) - 2;
            i->solid = next() % 4 == 0;
            // Scaled to 3200 pixels across, this box spans the field and would reach into many
            // cells at once.
            if (k == 77) i->SetImageXScale(100);
        }
        Stage_CollisionGrid = grid;
        HandleCollision();
        HandleCollision();  // the second pass starts from what the first one left
        // The switch is global, so it is put back for whatever runs next.
        Stage_CollisionGrid = true;
        Outcome out{g_log, {}};
        for (CObjectInstance* i = m_room.active.head; i; i = i->next)
            out.places.push_back({i->x, i->y, static_cast<float>(i->deleted)});
        return out;
    };
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Outcome walked = run(seed, false);
        Outcome looked = run(seed, true);
        // Guards against a scene without collisions, where two empty logs would agree and prove
        // nothing.
        EXPECT_GT(walked.log.size(), 0u);
        EXPECT_EQ(looked.log, walked.log);
        EXPECT_EQ(looked.places, walked.places);
    }
}

// The box lookup files boxes into cells by their edges, on both sides of the
// grid's corner and far out to the edges of the room's coordinates: big boxes
// strewn over small and huge fields, with their edges on and beside the cell
// edges, meet the same instances as the plain walk finds.
TEST_F(StageCollision, TheBoxLookupFindsBoxesOverSmallAndHugeFields) {
    // These events just record, so nothing moves and the log shows purely which pairs were found.
    AddEvent(0, ev_collision, 1);
    AddEvent(1, ev_collision, 0);
    Build();
    auto run = [this](uint32_t seed, double spread, bool grid) {
        m_room.FreeActiveInstances();
        LastInstanceId = 100000;
        DispatchSerial = 0;
        g_log.clear();
        uint32_t r = seed;
        auto next = [&r]() { return r = r * 1664525u + 1013904223u; };
        // The top 24 bits divided by 2^24 give a number from 0 up to but not including 1.
        auto unit = [&next]() { return static_cast<double>(next() >> 8) / 16777216.0; };
        for (int k = 0; k < 120; ++k) {
            // In clusters, so that boxes far out meet as well as those near the middle.
            const double centre = (unit() - 0.5) * spread, across = (unit() - 0.5) * spread;
            for (int m = 0; m < 3; ++m) {
                CObjectInstance* i = Add(static_cast<int>(next() >> 31), static_cast<float>(centre + unit() * 3000.0),
                                         static_cast<float>(across + unit() * 3000.0));
                // Scales of 1 to 100 give boxes from 32 to 3200 pixels, on an axis where a cluster
                // is 3000 wide.
                i->SetImageXScale(static_cast<float>(1 + next() % 100));
                i->SetImageYScale(static_cast<float>(1 + next() % 100));
            }
        }
        Stage_CollisionGrid = grid;
        HandleCollision();
        Stage_CollisionGrid = true;
        return g_log;
    };
    // The widest field puts clusters up to 1.5e9 from the middle, still within int32. From
    // 40000000 on, positions can exceed 2^24, where a float no longer holds every whole pixel.
    const double spreads[] = {5000.0, 300000.0, 40000000.0, 3000000000.0};
    for (double spread : spreads)
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "spread " << spread << " seed " << seed);
            const std::vector<Entry> walked = run(seed, spread, false);
            EXPECT_GT(walked.size(), 0u);
            EXPECT_EQ(run(seed, spread, true), walked);
        }
}

// ---------------------------------------------------------------------------
// The window's mouse position in the room

class WindowMouse : public Stages {};

TEST_F(WindowMouse, StartsVisibleAndActiveWithoutAWindow) {
    EXPECT_EQ(Window_Visible, 1);
    EXPECT_TRUE(Window_IsActive());
}

TEST_F(WindowMouse, WithoutRoomTheWindowPositionItself) {
    SetCurrentRoom(nullptr);
    Window_SetClientSize(320, 240);
    g_Input.mouse[3].x = 77;
    g_Input.mouse[3].y = -4;
    EXPECT_EQ(Window_ViewsMouseGetX(3), 77);
    EXPECT_EQ(Window_ViewsMouseGetY(3), -4);
    // Mouse numbers outside the array give 0 instead of reading past it.
    EXPECT_EQ(Window_ViewsMouseGetX(10), 0);
    EXPECT_EQ(Window_ViewsMouseGetY(-1), 0);
}

TEST_F(WindowMouse, WithoutViewsScaledToTheRoom) {
    Window_SetClientSize(320, 240);
    Window_SetBackBufferSize(320, 240);
    g_Input.mouse[0].x = 101;
    g_Input.mouse[0].y = 51;
    // The 320 x 240 window shows the whole 640 x 480 room, so each window pixel is two room
    // pixels.
    EXPECT_EQ(Window_ViewsMouseGetX(0), 202);
    EXPECT_EQ(Window_ViewsMouseGetY(0), 102);
}

TEST_F(WindowMouse, LetterboxLeftOfThePictureMapsToNegativeRoomCoordinates) {
    // 320 x 240 surface kept in aspect in 1920 x 1080: 240-pixel bars.
    Window_SetClientSize(1920, 1080);
    Window_SetBackBufferSize(1920, 1080);
    Window_SetAppSurface(true, 320, 240);
    Window_SetKeepAspect(true);
    int l, t, r, b;
    // Height sets the scale: 1080 / 240 = 4.5, so the picture is 320 * 4.5 = 1440 wide and (1920 -
    // 1440) / 2 = 240 is left on each side.
    Window_GetAppSurfaceRect(&l, &t, &r, &b);
    EXPECT_EQ(l, 240);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 1680);
    EXPECT_EQ(b, 1080);
    m_room.width = 320;
    m_room.height = 240;
    int x, y;
    Window_WindowToRoom(100, 540, &x, &y);
    EXPECT_EQ(x, -31);  // (100 - 240) x 320 / 1440, truncated
    // The picture starts at the top, so 540 / 4.5 = 120.
    EXPECT_EQ(y, 120);
}

TEST_F(WindowMouse, TopmostViewUnderTheMouseWinsElseTheLowestStays) {
    Window_SetClientSize(640, 480);
    Window_SetBackBufferSize(640, 480);
    Window_SetAppSurface(true, 640, 480);
    for (int k : {0, 1, 2}) m_room.views[k]->visible = 1;
    m_room.viewsEnabled = 1;
    // Left and right halves of the window show two room areas.
    Window_SetViewMapping(0, 0, 0, 320, 480, 1000, 0, 320, 480, 0, -1);
    Window_SetViewMapping(1, 320, 0, 320, 480, 2000, 0, 320, 480, 0, -1);
    // Covers the whole window and comes last, but a view that draws to a surface is not on screen
    // and must not catch the mouse.
    Window_SetViewMapping(2, 0, 0, 640, 480, 3000, 0, 640, 480, 0, 5);  // draws to a surface
    int x = 0, y = 0;
    Window_WindowToRoom(330, 20, &x, &y);
    // View 1's port starts at 320, so the mouse is 10 pixels into it, and its room area starts at
    // 2000.
    EXPECT_EQ(x, 2010);
    Window_WindowToRoom(30, 20, &x, &y);
    EXPECT_EQ(x, 1030);
    // Past the ports both views map it out of their rectangles: view 0's result.
    Window_SetViewMapping(1, 0, 0, 640, 480, 2000, 0, 64, 48, 0, -1);
    Window_SetViewMapping(0, 0, 0, 640, 480, 1000, 0, 64, 48, 0, -1);
    Window_WindowToRoom(700, 20, &x, &y);
    // The 640-pixel port shows 64 room pixels, so 700 maps to 1000 + 70, beyond the area's end at
    // 1064. With no view containing the mouse, the lowest one's result is used.
    EXPECT_EQ(x, 1070);
    EXPECT_EQ(y, 2);
    // A view the room hides is not tried.
    m_room.views[0]->visible = 0;
    Window_WindowToRoom(700, 20, &x, &y);
    // View 1 is now the lowest one left, so the same position gives 2000 + 70.
    EXPECT_EQ(x, 2070);
}

TEST_F(WindowMouse, QuarterTurnedViewAndRoomToWindowThroughAView) {
    Window_SetClientSize(200, 200);
    Window_SetBackBufferSize(200, 200);
    Window_SetAppSurface(true, 200, 200);
    Window_SetViewMapping(0, 0, 0, 200, 200, 0, 0, 200, 200, 90, -1);
    int x = 0, y = 0;
    // The point is 50 to the right of the centre (100, 100), and the quarter turn puts it 50 below
    // the centre.
    Window_MapToView(0, 150, 100, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 150);
    // Room to window: view (100, 50, 320, 240) shown in port (0, 0, 640, 480).
    Window_SetViewMapping(1, 0, 0, 640, 480, 100, 50, 320, 240, 0, -1);
    // Twofold scale from the view's corner: (260 - 100) * 2 = 320 and (170 - 50) * 2 = 240.
    Window_RoomToWindow(1, 260, 170, &x, &y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    // Turned views map back to where they came from.
    Window_RoomToWindow(0, 100, 150, &x, &y);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 100);
    // A free slot or an empty view: the rounded room position.
    Window_SetViewMapping(2, 0, 0, 640, 480, 0, 0, 0, 240, 0, -1);
    // Slot 2 has a view of width 0, slot 9 has no mapping and slot 40 is past the mappings. All
    // three fall back to rounding the room position to the nearest whole number.
    for (int slot : {2, 9, 40}) {
        Window_RoomToWindow(slot, 12.6f, -3.4f, &x, &y);
        EXPECT_EQ(x, 13) << slot;
        EXPECT_EQ(y, -3) << slot;
    }
}

TEST_F(WindowMouse, MinimisedWindowKeepsEveryMappingFinite) {
    Window_SetClientSize(0, 0);
    Window_SetBackBufferSize(0, 0);
    Window_SetAppSurface(true, 320, 240);
    Window_SetKeepAspect(true);
    int l = -1, t = -1, r = -1, b = -1;
    Window_GetAppSurfaceRect(&l, &t, &r, &b);
    // The outputs start at -1, so zeros here show that the empty rectangle was really written.
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(b, 0);
    m_room.views[0]->visible = 1;
    Window_SetViewMapping(0, 0, 0, 320, 240, 0, 0, 320, 240, 30, -1);
    int x = 0, y = 0;
    Window_WindowToRoom(10, 10, &x, &y);
    // The exact position does not matter with a window of no size; a division by that size would
    // give a huge number.
    EXPECT_LT(std::abs(x), 1000);
    EXPECT_LT(std::abs(y), 1000);
    Window_ClearViewMapping(0);
    Window_WindowToRoom(10, 10, &x, &y);
    // With the mapping cleared and the window still 0 x 0, the position passes through unchanged.
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
}

TEST_F(WindowMouse, RotatedViewTurnsHorizontalMotionVertical) {
    Window_SetClientSize(100, 100);
    Window_SetBackBufferSize(100, 100);
    Window_SetAppSurface(true, 100, 100);
    Window_SetViewMapping(0, 0, 0, 100, 100, 0, 0, 100, 100, 90, -1);
    int x0, y0, x1, y1;
    Window_MapToView(0, 60, 50, &x0, &y0);
    Window_MapToView(0, 70, 50, &x1, &y1);
    // Ten pixels to the right in the window become ten pixels down in the room. Differences are
    // compared, so the view's position and centre drop out.
    EXPECT_EQ(x1 - x0, 0);
    EXPECT_EQ(y1 - y0, 10);
    // A free slot leaves the outputs alone.
    int keepX = -9, keepY = -9;
    Window_MapToView(5, 10, 10, &keepX, &keepY);
    Window_MapToView(40, 10, 10, &keepX, &keepY);
    EXPECT_EQ(keepX, -9);
    EXPECT_EQ(keepY, -9);
}

}  // namespace
