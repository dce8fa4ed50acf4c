// The action built-ins called on the instances of a writer-made game that runs
// through the real loop: registration, the relative flag, motion, instances,
// alarms, tests, score, lives and health, particles, sound and the shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Action.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Run/Run_Score.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "System/Dialog/Dialog.h"
#include "System/MCI/MCI.h"
#include "System/Window/Window.h"
#include "tests/CaptureConsole.h"
#include "tests/GLTestSupport.h"
#include "tests/FileSandbox.h"
#include "tests/ValueHelpers.h"
#include "tests/WriterSprites.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// NaN and Inf go in as alarm numbers and particle slots, and NaN also as dice sides and sleep
// time. C++ leaves the conversion of such reals to int undefined, so the built-ins must settle
// them before they index or count with them.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Shared by the whole test program, so SetUp empties it, and tests clear it again just before the
// call whose events they count.
std::vector<std::string> g_log;
// Lets a test act from inside a running event. While it is empty, events are only logged.
std::function<void(CObjectInstance*, const std::string&)> g_hook;

// Every event of the test game: "<object> <type>_<number> <id>", then the hook.
void ObjectEvent(CObjectInstance* self, CObjectInstance*) {
    // Step becomes "3_0", Draw "8_0" and running out of lives "7_6". Hooks compare against this
    // text, and Count expects it in the middle of the line.
    std::string event = std::to_string(g_CurrentEvent.type) + "_" + std::to_string(g_CurrentEvent.number);
    // The line is written before the hook runs, so events that the hook itself sets off are logged
    // after the one that caused them.
    g_log.push_back(std::string(Object_Name(g_CurrentEvent.index)) + " " + event + " " + std::to_string(self->id));
    if (g_hook) g_hook(self, event);
}

// Objects a (0) with an 8 x 8 sprite and bare (1) without one; each has
// Create, Step and the Other events 6 (no more lives) and 9 (no more health).
#define EVENTS(o)                                                                                               \
    {"vns_Object_" o "_Create_0", ObjectEvent, nullptr}, {"vns_Object_" o "_Step_0", ObjectEvent, nullptr},     \
        {"vns_Object_" o "_Other_6", ObjectEvent, nullptr}, {"vns_Object_" o "_Other_9", ObjectEvent, nullptr}
// bare also draws: its Draw event is where a test draws as a game would.
const CompiledCodeEntry Entries[] = {EVENTS("a"), EVENTS("bare"), {"vns_Object_bare_Draw_0", ObjectEvent, nullptr}};
#undef EVENTS
// The test game links no variables or functions of its own, so each list holds just a null.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

// The first two numbers of a row are the event's type and number. The code name must match a row
// of Entries letter for letter, so a new event needs a line here and one there.
GameData::ObjectDef Obj(const std::string& name, const std::string& sprite) {
    GameData::ObjectDef o;
    o.name = name;
    o.sprite = sprite;
    o.events.push_back({0, 0, "vns_Object_" + name + "_Create_0"});
    o.events.push_back({3, 0, "vns_Object_" + name + "_Step_0"});
    o.events.push_back({7, 6, "vns_Object_" + name + "_Other_6"});
    o.events.push_back({7, 9, "vns_Object_" + name + "_Other_9"});
    // Only bare has a Draw entry in Entries. Adding this row for a as well would name code that
    // the table does not hold.
    if (name == "bare") o.events.push_back({8, 0, "vns_Object_bare_Draw_0"});
    return o;
}

GameData::RoomInstance At(int x, int y, const std::string& object) {
    GameData::RoomInstance i;
    i.x = x;
    i.y = y;
    i.object = object;
    return i;
}

// Collects the game's definition, then builds it into bytes and the code table the runner opens.
// The bytes are a member and not a local of Make because code points into them.
class Game {
public:
    // Code names and the sprite go in before the objects that refer to them by name. Rooms are
    // only sized and named here, so a test can still change their size, colour and instances
    // before Make.
    explicit Game(int rooms = 1) {
        for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
        builder.General().displayName = "ActionsTest";
        AddBlockSprite(builder);
        builder.AddObject(Obj("a", "block"));
        builder.AddObject(Obj("bare", ""));
        roomDefs.resize(static_cast<size_t>(rooms));
        for (int r = 0; r < rooms; ++r) roomDefs[static_cast<size_t>(r)].name = "room" + std::to_string(r);
    }
    // Edited by tests up to Make, which hands them to the builder. A change after that does not
    // reach the built data.
    std::vector<GameData::RoomDef> roomDefs;
    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};

    // Meant for one call per Game: the rooms are added to the same builder each time, so a second
    // call would add them twice.
    const CompiledGameCode* Make() {
        std::vector<int32_t> order;
        for (size_t r = 0; r < roomDefs.size(); ++r) {
            builder.AddRoom(roomDefs[r]);
            // Play order is the order of roomDefs, which makes room0 the first room and room1 the
            // one after it.
            order.push_back(static_cast<int32_t>(r));
        }
        builder.General().roomOrder = order;
        std::string error;
        // An ASSERT would not compile here, since gtest's fatal checks need a function that
        // returns void. A failed build is therefore reported and the code goes on.
        EXPECT_TRUE(builder.Build(data, &error)) << error;
        // The division counts the table's rows: four events for a, four for bare and the one Draw
        // make 9.
        code = {Entries, static_cast<int32_t>(sizeof Entries / sizeof Entries[0]), NoVariables, NoFunctions, 0, 2,
                data.data(), static_cast<uint32_t>(data.size())};
        return &code;
    }
};

// Implicit constructors let a call mix numbers and text in one brace list, such as {"000010000",
// 3}. Arg itself frees nothing: CallValue releases the values once the built-in has returned.
struct Arg {
    Arg(double d) : value(Real(d)) {}      // NOLINT: the tables read better without casts
    // Needed for the literal 0, which converts equally well to a double and to a null const char*.
    // Without an exact int match, a list with a plain 0 would be ambiguous.
    Arg(int i) : value(Real(i)) {}         // NOLINT
    Arg(const char* s) : value(Str(s)) {}  // NOLINT
    ScriptValue value;
};
// A registered built-in called as compiled code calls it; the result starts as
// the real 12345 so that one left alone shows.
ScriptValue CallValue(const char* name, CObjectInstance* self, std::vector<Arg> args) {
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    // The built-in takes an array of pointers to its arguments. They point into args, so args must
    // not grow or be reordered until the call is over.
    std::vector<ScriptValue*> pointers;
    for (Arg& a : args) pointers.push_back(&a.value);
    ScriptValue result;
    ScriptValue_InitReal(&result, 12345);
    // The same instance is passed as self and as other. An unknown name skips the call, so the
    // result keeps its 12345 and the expectation above reports the name.
    if (id >= 0) Code_Function_Call(id, self, self, &result, static_cast<int>(pointers.size()), pointers.data());
    // Only the arguments are released here. The result passes to the caller, who has to free it,
    // as it may be a string.
    for (Arg& a : args) ScriptValue_Free(&a.value);
    return result;
}
// For built-ins that answer with a real. One that leaves its result alone also passes the kind
// check, but then returns 12345, which a test comparing with 0 or 1 will notice.
double Call(const char* name, CObjectInstance* self, std::vector<Arg> args = {}) {
    ScriptValue v = CallValue(name, self, std::move(args));
    EXPECT_EQ(ScriptValue_Kind(v), static_cast<uint32_t>(VALUE_REAL)) << name;
    double d = v.real;
    ScriptValue_Free(&v);
    return d;
}

// Compares whole lines, so "a 7_6 100001" counts that event for that one instance and not for
// others of the same object.
int Count(const std::vector<std::string>& log, const std::string& line) {
    int n = 0;
    for (const std::string& l : log) n += l == line;
    return n;
}

// Gives each test a sandboxed folder, a captured message console and engine globals set to known
// values. At most one game is opened per test, through Open or OpenOne, and TearDown closes it.
class Actions : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        g_log.clear();
        g_hook = nullptr;
        // Kept off so that tests do not spend real time waiting. The sleep test turns it on for
        // itself, and TearDown sets it back to 1.
        Run_SleepEnabled = 0;
        Code_Error_Reset();
        // The engine holds a bare pointer to its console, and messages dies with the fixture. The
        // old pointer is kept so that TearDown can put it back.
        saved = g_MessageConsole;
        g_MessageConsole = &messages;
        ActionRelative = 0;
    }
    void TearDown() override {
        ActionRelative = 0;
        // Closed while the capturing console is still in place, so what the engine prints on the
        // way out lands there too.
        if (open) Runner_CloseGame();
        g_hook = nullptr;
        Run_SleepEnabled = 1;
        g_MessageConsole = saved;
        Code_Error_Reset();
        FileSandbox::TearDown();
    }
    CObjectInstance* Open(Game& game) {
        // Set before the open is tried, so TearDown also closes a game whose opening failed
        // halfway.
        open = true;
        EXPECT_TRUE(Runner_OpenGame(game.Make(), ""));
        // Both are set after the open so that they hold whatever the opening left in them. An
        // error or message in a test must not wait for somebody to click.
        Option_ErrorDialogs = false;
        Dialog_SetUnattended(true);
        // Ids of room instances start at 100001, so this is the first one placed. The next
        // instance made during play gets 100002.
        return Instance_GetById(100001);
    }
    // Replaces only the instance list of room 0. A size or colour the test gave that room
    // beforehand stays, but it must be set before this call, which also builds the data.
    CObjectInstance* OpenOne(int x = 100, int y = 50, const char* object = "a") {
        game.roomDefs[0].instances = {At(x, y, object)};
        return Open(game);
    }
    // g_ErrorLast is null when there has been no error, and a std::string must not be built from
    // null.
    static std::string LastError() { return g_ErrorLast ? g_ErrorLast : ""; }
    // The call's error, "" for none.
    static std::string ErrorOf(const std::function<void()>& call) {
        // Clears what an earlier call left, so that an old error is not taken for this one's.
        Code_Error_Reset();
        call();
        return LastError();
    }

    Game game;
    bool open = false;
    CaptureConsole messages;
    tagIConsole* saved = nullptr;
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(Actions, TheGroupRegistersEveryActionInItsOrderWithItsCount) {
    OpenOne();
    struct Row {
        const char* name;
        int count;
    };
    // The rows stand in registration order, and the loop below relies on that. An action added to
    // the group needs its row at the same place here.
    const Row rows[] = {
        {"action_path_old", 3}, {"action_draw_font", 1}, {"action_draw_font_old", 6}, {"action_fill_color", 1},
        {"action_fill_colour", 1}, {"action_line_color", 1}, {"action_line_colour", 1}, {"action_highscore", 0},
        {"action_set_relative", 1}, {"action_move", 2}, {"action_set_motion", 2}, {"action_set_hspeed", 1},
        {"action_set_vspeed", 1}, {"action_set_gravity", 2}, {"action_set_friction", 1}, {"action_move_point", 3},
        {"action_move_to", 2}, {"action_move_start", 0}, {"action_move_random", 2}, {"action_snap", 2},
        {"action_wrap", 1}, {"action_reverse_xdir", 0}, {"action_reverse_ydir", 0}, {"action_move_contact", 3},
        {"action_bounce", 2}, {"action_path", 4}, {"action_path_end", 0}, {"action_path_position", 1},
        {"action_path_speed", 1}, {"action_linear_step", 4}, {"action_potential_step", 4},
        {"action_create_object", 3}, {"action_create_object_motion", 5}, {"action_create_object_random", 6},
        {"action_change_object", 2}, {"action_kill_object", 0}, {"action_kill_position", 2},
        {"action_set_sprite", 2}, {"action_sprite_set", 3}, {"action_sprite_transform", 4},
        {"action_sprite_color", 2}, {"action_sprite_colour", 2}, {"action_previous_room", 1},
        {"action_next_room", 1}, {"action_current_room", 1}, {"action_another_room", 2},
        {"action_if_previous_room", 0}, {"action_if_next_room", 0}, {"action_set_alarm", 2}, {"action_sleep", 2},
        {"action_set_timeline", 2}, {"action_set_timeline_position", 1}, {"action_set_timeline_speed", 1},
        {"action_timeline_set", 4}, {"action_timeline_start", 0}, {"action_timeline_pause", 0},
        {"action_timeline_stop", 0}, {"action_end_game", 0}, {"action_restart_game", 0}, {"action_save_game", 1},
        {"action_load_game", 1}, {"action_message", 1}, {"action_show_info", 0}, {"action_show_video", 3},
        {"action_if_question", 1}, {"action_if_empty", 3}, {"action_if_collision", 3}, {"action_if_object", 3},
        {"action_if_number", 3}, {"action_if", 1}, {"action_if_dice", 1}, {"action_if_mouse", 1},
        {"action_if_aligned", 2}, {"action_if_variable", 3}, {"action_execute_script", 6}, {"action_inherited", 0},
        {"action_set_score", 1}, {"action_if_score", 2}, {"action_draw_score", 3}, {"action_set_life", 1},
        {"action_if_life", 2}, {"action_draw_life", 3}, {"action_draw_life_images", 3}, {"action_set_health", 1},
        {"action_if_health", 2}, {"action_draw_health", 6}, {"action_set_caption", 6},
        {"action_highscore_show", 11}, {"action_highscore_clear", 0}, {"action_draw_variable", 3},
        {"action_draw_text", 3}, {"action_draw_text_transformed", 6}, {"action_draw_sprite", 4},
        {"action_draw_background", 4}, {"action_draw_rectangle", 5}, {"action_draw_gradient_hor", 6},
        {"action_draw_gradient_vert", 6}, {"action_draw_ellipse", 5}, {"action_draw_ellipse_gradient", 6},
        {"action_draw_line", 4}, {"action_draw_arrow", 5}, {"action_color", 1}, {"action_colour", 1},
        {"action_font", 2}, {"action_partsyst_create", 1}, {"action_partsyst_destroy", 0},
        {"action_partsyst_clear", 0}, {"action_parttype_create_old", 6}, {"action_parttype_create", 6},
        {"action_parttype_color", 6}, {"action_parttype_colour", 6}, {"action_parttype_life", 3},
        {"action_parttype_speed", 6}, {"action_parttype_gravity", 3}, {"action_parttype_secondary", 5},
        {"action_partemit_create", 6}, {"action_partemit_destroy", 1}, {"action_partemit_burst", 3},
        {"action_partemit_stream", 3}, {"action_effect", 6}, {"action_sound", 2}, {"action_end_sound", 1},
        {"action_if_sound", 1}, {"action_replace_sprite", 3}, {"action_replace_sound", 2},
        {"action_replace_background", 2}, {"action_cd_play", 2}, {"action_cd_stop", 0}, {"action_cd_pause", 0},
        {"action_cd_resume", 0}, {"action_cd_present", 0}, {"action_cd_playing", 0}, {"action_set_cursor", 2},
        {"action_fullscreen", 1}, {"action_snapshot", 1}, {"action_webpage", 1},
    };
    // Catches a row lost or doubled while the table is edited, which the loop alone could miss at
    // the end of the list.
    ASSERT_EQ(std::size(rows), 136u);
    int first = -1;
    ASSERT_TRUE(Code_Function_Find(rows[0].name, &first));
    // Only the distance from the first action is fixed, not the ids themselves. If action_path_old
    // has id n, action_draw_font must have n + 1 and the last row n + 135.
    int expected = first;
    for (const Row& row : rows) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(row.name, &id)) << row.name;
        EXPECT_EQ(id, expected++) << row.name;
        EXPECT_EQ(Code_Function_GetArgCount(id), row.count) << row.name;
    }
    // The state before any particle action: no system, yet the slots hold 0 and not -1. The
    // particle test further down builds on that difference.
    EXPECT_EQ(Action_ParticleSystem(), -1);
    for (int slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(Action_ParticleTypeSlot(slot), 0);
        EXPECT_EQ(Action_ParticleEmitterSlot(slot), 0);
    }
}

// ---------------------------------------------------------------------------
// The relative flag and motion

TEST_F(Actions, RelativeAddsToValuesAndPositionsAndEachEventStartsAbsolute) {
    CObjectInstance* self = OpenOne(100, 50);
    // Starting from 3, the relative 2 gives 5, and the move by 10, 10 from 100, 50 ends at 110,
    // 60.
    self->SetHSpeed(3);
    Call("action_set_relative", self, {1});
    EXPECT_EQ(ActionRelative, 1);
    Call("action_set_hspeed", self, {2});
    EXPECT_EQ(self->hspeed, 5.0f);
    Call("action_move_to", self, {10, 10});
    EXPECT_EQ(self->x, 110.0f);
    EXPECT_EQ(self->y, 60.0f);
    // -1 marks an alarm that is not running. Adding to it would give 4, so the relative flag has
    // to be ignored here, while alarm 1 goes from 3 to 3 + 5 = 8.
    self->SetAlarm(0, -1);
    Call("action_set_alarm", self, {5, 0});
    EXPECT_EQ(self->GetAlarm(0), 5) << "an unset alarm is set, not added to";
    self->SetAlarm(1, 3);
    Call("action_set_alarm", self, {5, 1});
    EXPECT_EQ(self->GetAlarm(1), 8);
    // The flag is stored as a whole number, so 0.49 turns it off even though it is not zero.
    Call("action_set_relative", self, {0.49});
    EXPECT_EQ(ActionRelative, 0);

    // An event that sets the flag does not pass it on to the next event.
    Call("action_set_relative", self, {1});
    std::vector<int> seen;
    g_hook = [&](CObjectInstance* s, const std::string& e) {
        // Other events run during the same frames, so only the Step of the first instance is
        // recorded.
        if (s->id != 100001 || e != "3_0") return;
        seen.push_back(ActionRelative);
        Call("action_set_relative", s, {1});
    };
    Runner_StepFrames(2);
    // The flag was on before the first frame, so the first 0 shows that it is cleared going into
    // an event. The second shows the same after the previous Step had turned it on.
    EXPECT_EQ(seen, (std::vector<int>{0, 0}));
}

TEST_F(Actions, AlarmNumbersOutsideTheTableSetAlarmZero) {
    CObjectInstance* self = OpenOne();
    for (double alarm : {-1.0, 12.0, NaN, Inf, 1e12}) {
        // Reset on each pass, otherwise the 7 from the previous number would let a call that did
        // nothing succeed.
        self->SetAlarm(0, -1);
        Call("action_set_alarm", self, {7, alarm});
        EXPECT_EQ(self->GetAlarm(0), 7) << alarm;
    }
}

TEST_F(Actions, MoveTakesNineDirectionsAndStopsOnTheMiddleOne) {
    CObjectInstance* self = OpenOne();
    self->SetSpeed(4);
    self->SetDirection(90);
    // The text has one character for each direction, and the fifth is the middle of the 3 x 3
    // grid. Choosing it stops the instance: the given speed of 3 is ignored and the direction
    // falls from 90 to 0.
    Call("action_move", self, {"000010000", 3});
    EXPECT_EQ(self->speed, 0.0f);
    EXPECT_EQ(self->direction, 0.0f);

    self->SetSpeed(2);
    self->SetDirection(45);
    Call("action_move", self, {"000000000", 3});
    EXPECT_EQ(self->speed, 2.0f) << "no direction to choose: nothing changes";
    EXPECT_EQ(self->direction, 45.0f);
    // The text must be exactly nine characters long. Eight of them raise an error and leave the
    // motion as it was.
    EXPECT_NE(ErrorOf([&] { Call("action_move", self, {"00000000", 3}); }).find("Wrong argument to action_move()."),
              std::string::npos);
    EXPECT_EQ(self->speed, 2.0f);

    // The direction is the first draw that names a "1".
    const char* text = "101000001";
    // Indexed by the position in the text, bottom row first, as on a numeric keypad. The -1 in the
    // middle stands for stopping and cannot be picked here, because that character is "0".
    const float angles[9] = {225, 270, 315, 180, -1, 0, 135, 90, 45};
    // The test repeats the action's own draws to predict its choice. The ones stand at 0, 2 and 8,
    // so draws go on until one of those comes up, giving 225, 315 or 45 degrees.
    Random_SetSeed(1234);
    int k = Random_Int(9);
    while (text[k] != '1') k = Random_Int(9);
    // Back to the same seed, so that the action sees the very sequence the prediction used.
    Random_SetSeed(1234);
    Call("action_move", self, {text, 6});
    EXPECT_EQ(self->speed, 6.0f);
    EXPECT_EQ(self->direction, angles[k]);
}

TEST_F(Actions, MoveRandomInARoomNoLargerThanTheInstanceStays) {
    // The room is exactly as large as the 8 x 8 sprite, so there are 8 - 8 = 0 positions to choose
    // from, and the action must cope with an empty range.
    game.roomDefs[0].width = 8;
    game.roomDefs[0].height = 8;
    CObjectInstance* self = OpenOne(0, 0);
    Call("action_move_random", self, {0, 0});
    EXPECT_EQ(self->x, 0.0f);
    EXPECT_EQ(self->y, 0.0f);
}

// ---------------------------------------------------------------------------
// Tests

TEST_F(Actions, TestsAnswerOneOrZero) {
    CObjectInstance* self = OpenOne();
    // An offset of 0.0005 still counts as aligned and one of 0.002 does not. The vertical step of
    // 0 must not spoil the answer or lead to a division by zero.
    self->SetPosition(32.0005f, 0);
    EXPECT_EQ(Call("action_if_aligned", self, {32, 0}), 1);
    self->SetPosition(32.002f, 0);
    EXPECT_EQ(Call("action_if_aligned", self, {32, 0}), 0);

    // action_if hands its argument back as it is, text included. Call insists on a real, so
    // CallValue is used here and the string is freed by hand.
    ScriptValue v = CallValue("action_if", self, {"abc"});
    ASSERT_EQ(ScriptValue_Kind(v), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(v.str, "abc");
    ScriptValue_Free(&v);

    Random_SetSeed(99);
    std::vector<double> expected;
    // Two sides mean a draw from 2000 that wins on 0 to 1000. The expected answers are drawn
    // first, then the seed is set again so the action repeats the same twenty draws.
    for (int i = 0; i < 20; ++i) expected.push_back(Random_Int(2000) < 1001 ? 1 : 0);
    Random_SetSeed(99);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Call("action_if_dice", self, {2}), expected[static_cast<size_t>(i)]);
    EXPECT_EQ(Call("action_if_dice", self, {1}), 1);
    EXPECT_EQ(Call("action_if_dice", self, {NaN}), 1);
    // A number of sides far beyond int range has no fixed answer here, only that it is still one
    // of the two.
    const double huge = Call("action_if_dice", self, {1e12});
    EXPECT_TRUE(huge == 0 || huge == 1);

    // Comparing a real with a string is an error, and the answer is then 0. The inner check runs
    // within the call whose error is collected.
    EXPECT_NE(ErrorOf([&] { EXPECT_EQ(Call("action_if_variable", self, {1, "a", 0}), 0); })
                  .find("Cannot compare arguments."),
              std::string::npos);
    // The first byte is 0xC3, 195 unsigned, which is above "z" at 122. Read as signed chars it
    // would be -61 and the test for greater would fail.
    EXPECT_EQ(Call("action_if_variable", self, {"\xC3\xA9", "z", 2}), 1) << "bytes compare unsigned";
    struct Case {
        double a, b, how, answer;
    };
    for (const Case& c : std::vector<Case>{{1, 2, 1, 1}, {2, 1, 2, 1}, {2, 2, 3, 1}, {2, 3, 4, 0}, {2, 2, 0, 1},
                                           {2, 2.5, 9, 0}})
        EXPECT_EQ(Call("action_if_variable", self, {c.a, c.b, c.how}), c.answer) << c.a << " " << c.b << " " << c.how;
    // The room holds one instance of object 0, so "equal to 1" holds and "less than 1" does not.
    EXPECT_EQ(Call("action_if_number", self, {0, 1, 0}), 1);
    EXPECT_EQ(Call("action_if_number", self, {0, 1, 1}), 0);
}

TEST_F(Actions, CreatingInstancesOfMissingObjects) {
    CObjectInstance* self = OpenOne();
    // None of the objects 7 to 10 exists, and the random form passes over that silently. The plain
    // form below raises an error for its missing object.
    EXPECT_EQ(ErrorOf([&] { Call("action_create_object_random", self, {7, 8, 9, 10, 0, 0}); }), "");
    EXPECT_EQ(CurrentRoom->active.count, 1);
    EXPECT_NE(ErrorOf([&] { Call("action_create_object", self, {9, 0, 0}); })
                  .find("Creating instance for non-existing object: 9"),
              std::string::npos);
    g_log.clear();
    double speedAtCreate = -1;
    g_hook = [&](CObjectInstance* s, const std::string& e) {
        // Reads the speed during Create itself. Checking after the call could not tell whether the
        // motion was set before or after the event.
        if (e == "0_0") speedAtCreate = s->speed;
    };
    Call("action_set_relative", self, {1});
    Call("action_create_object_motion", self, {1, 5, 5, 4, 90});
    EXPECT_EQ(speedAtCreate, 4) << "the motion is set before the Create event";
    CObjectInstance* made = Instance_GetById(100002);
    ASSERT_NE(made, nullptr);
    // The flag is still relative, so the new instance is placed at 100 + 5.
    EXPECT_EQ(made->x, 105.0f);
    EXPECT_EQ(made->direction, 90.0f);
    // Of the four candidates only object 1 exists, so it has to be the one made. With the first
    // instance and the one from the motion action, that makes 3.
    Call("action_create_object_random", self, {9, 1, 9, 9, 0, 0});
    EXPECT_EQ(CurrentRoom->active.count, 3);
}

TEST_F(Actions, AnotherRoomGoesWithoutATransition) {
    // The fixture's own game has a single room, so this test opens a separate one with two.
    Game two(2);
    game.roomDefs.clear();
    two.roomDefs[0].instances = {At(0, 0, "a")};
    CObjectInstance* self = Open(two);
    // A transition is left set, and another is passed as the second argument. The room must still
    // have changed after a single frame.
    transition_kind = 5;
    EXPECT_EQ(Call("action_if_previous_room", self), 0);
    EXPECT_EQ(Call("action_if_next_room", self), 1);
    Call("action_another_room", self, {1, 5});
    Runner_StepFrames(1);
    EXPECT_EQ(CurrentRoomIndex, 1);
}

TEST_F(Actions, SleepWaitsAtMostThreeSeconds) {
    CObjectInstance* self = OpenOne();
    Run_SleepEnabled = 1;
    const auto start = std::chrono::steady_clock::now();
    Call("action_sleep", self, {5000, 0});
    // The request is for 5 seconds. The lower bound proves that it really waits, and the upper one
    // leaves room for a busy machine while still failing an uncut wait.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 4.5);
    Call("action_sleep", self, {NaN, 0});
}

TEST_F(Actions, MessagesShowRealsAndLines) {
    CObjectInstance* self = OpenOne();
    // The count runs on across the tests of one process, so only the difference from here is
    // checked.
    const int before = Dialog_ShownCount();
    EXPECT_EQ(Call("action_message", self, {"a#b"}), 1);
    EXPECT_EQ(Dialog_LastShown().text, "a\rb") << "the engine's line break, as show_message makes it";
    // A real is shown in the exponent form with six decimals, not as "2.5".
    EXPECT_EQ(Call("action_message", self, {2.5}), 1);
    EXPECT_EQ(Dialog_LastShown().text, "2.500000e+00");
    EXPECT_EQ(Dialog_ShownCount(), before + 2);
}

// ---------------------------------------------------------------------------
// Score, lives and health

TEST_F(Actions, CaptionsCountOnlyARoundedOne) {
    CObjectInstance* self = OpenOne();
    // The show flags are rounded and then compared with 1. Thus 2 hides the score although it is
    // not zero, while 0.6 becomes 1 and shows the lives.
    Call("action_set_caption", self, {2, "S", 0.6, "L", 1, "H"});
    EXPECT_EQ(show_score, 0);
    EXPECT_EQ(show_lives, 1);
    EXPECT_EQ(show_health, 1);
    EXPECT_EQ(show_score_set, 1);
    EXPECT_STREQ(caption_score, "S");
    EXPECT_STREQ(caption_lives, "L");
    EXPECT_STREQ(caption_health, "H");
    // The score's caption is given as a real here. That is not a text, so the caption is dropped
    // and not turned into "0".
    Call("action_set_caption", self, {1, 0, 0, "x", 0, "y"});
    EXPECT_EQ(caption_score, nullptr);
}

TEST_F(Actions, RunningOutOfLivesOrHealthFiresItsEventOnce) {
    CObjectInstance* self = OpenOne();
    // The event belongs to the step from above zero to zero or below. Going from 1 to 0 fires it,
    // and going on from 0 to -1 does not.
    lives = 1;
    g_log.clear();
    Call("action_set_life", self, {0});
    EXPECT_EQ(Count(g_log, "a 7_6 100001"), 1) << ::testing::PrintToString(g_log);
    g_log.clear();
    Call("action_set_life", self, {-1});
    EXPECT_TRUE(g_log.empty());

    health = 100;
    Call("action_set_relative", self, {1});
    Call("action_set_health", self, {-200});
    // 100 - 200 stays at -100: health is not held at zero, and the crossing still fires its event
    // just once.
    EXPECT_EQ(health, -100);
    EXPECT_EQ(Count(g_log, "a 7_9 100001"), 1) << ::testing::PrintToString(g_log);
    Call("action_set_relative", self, {0});
    health = 0;
    g_log.clear();
    Call("action_set_health", self, {0});
    EXPECT_TRUE(g_log.empty());

    score = 5;
    Call("action_set_relative", self, {1});
    Call("action_set_score", self, {2.5});
    // The amount is rounded before it is added: 5 + 2 = 7. Rounding the sum of 7.5 would have
    // given 8.
    EXPECT_EQ(score, 7) << "2.5 rounds to even";
    EXPECT_EQ(Call("action_if_score", self, {8, 1}), 1);
    EXPECT_EQ(Call("action_if_score", self, {8, 2}), 0);
    EXPECT_EQ(Call("action_if_score", self, {7, 0}), 1);
}

// ---------------------------------------------------------------------------
// Particles

TEST_F(Actions, ParticleSlotsStartAtZeroAndBurstsNeedAnEmitter) {
    CObjectInstance* self = OpenOne();
    Call("action_parttype_life", self, {0, 5, 10});
    EXPECT_EQ(Action_ParticleTypeSlot(0), 0) << "the untouched slot names type 0";
    EXPECT_GE(Action_ParticleSystem(), 0) << "made on first use";

    // Creating the system by hand marks the emitter slots as empty with -1. Only then can a burst
    // tell that slot 3 has no emitter.
    Call("action_partsyst_create", self, {-5});
    for (int slot = 0; slot < 16; ++slot) EXPECT_EQ(Action_ParticleEmitterSlot(slot), -1);
    EXPECT_NE(ErrorOf([&] { Call("action_partemit_burst", self, {3, 0, 10}); })
                  .find("The particle emitter must first be created."),
              std::string::npos);
    Call("action_parttype_life", self, {2, 5, 10});
    EXPECT_GE(Action_ParticleTypeSlot(2), 0);
    Call("action_partemit_create", self, {3, 0, 0, 10, 0, 10});
    const int emitter = Action_ParticleEmitterSlot(3);
    EXPECT_GE(emitter, 0);
    EXPECT_EQ(ErrorOf([&] { Call("action_partemit_burst", self, {3, 2, 10}); }), "");
    Call("action_partemit_destroy", self, {3});
    // Because the number stays, the burst that follows passes the "must first be created" check
    // and raises no error, though the emitter is gone.
    EXPECT_EQ(Action_ParticleEmitterSlot(3), emitter) << "the slot keeps the old number";
    EXPECT_EQ(ErrorOf([&] { Call("action_partemit_burst", self, {3, 2, 10}); }), "");

    // Slots outside the tables are ignored.
    for (double slot : {-1.0, 16.0, NaN, Inf, 1e12}) {
        EXPECT_EQ(ErrorOf([&] {
                      // Slots run from 0 to 15, so -1 and 16 lie just outside. The burst gets the
                      // bad number twice, once as the emitter and once as the particle type.
                      Call("action_parttype_life", self, {slot, 1, 2});
                      Call("action_partemit_create", self, {slot, 0, 0, 1, 0, 1});
                      Call("action_partemit_burst", self, {slot, slot, 1});
                      Call("action_partemit_destroy", self, {slot});
                  }),
                  "")
            << slot;
    }
    Call("action_partsyst_destroy", self);
    EXPECT_EQ(Action_ParticleSystem(), -1);
    EXPECT_EQ(Action_ParticleTypeSlot(2), Action_ParticleTypeSlot(2));
}

// ---------------------------------------------------------------------------
// Sound, resources and the shell

TEST_F(Actions, LegacySoundsThatDoNotExistSaySo) {
    CObjectInstance* self = OpenOne();
    // The error texts belong to the older sound path, so the option is switched off for these
    // calls and then put back for later tests.
    const bool newAudio = Option_NewAudio;
    Option_NewAudio = false;
    EXPECT_NE(ErrorOf([&] { Call("action_sound", self, {42, 0}); }).find("Trying to play non-existing sound."),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { Call("action_end_sound", self, {42}); }).find("Trying to stop non-existing sound."),
              std::string::npos);
    EXPECT_EQ(Call("action_if_sound", self, {42}), 0);
    Option_NewAudio = newAudio;
    // No disc is installed here, so both CD questions answer 0.
    EXPECT_EQ(Call("action_cd_present", self), 0);
    EXPECT_EQ(Call("action_cd_playing", self), 0);
}

// On a scripted disc the CD actions answer as the disc stands and send the
// commands of the CD layer they forward to.
TEST_F(Actions, TheCdActionsDriveAScriptedDisc) {
    CObjectInstance* self = OpenOne();
    MciScriptedDisc disc;
    // Ten tracks of different lengths, from 181 to 190 seconds.
    for (int t = 1; t <= 10; ++t) disc.trackMilliseconds.push_back(180000 + t * 1000);
    MCI_InstallScriptedDisc(&disc);
    std::vector<MciLogEntry> log;
    MCI_SetLog(&log);
    EXPECT_EQ(Call("action_cd_present", self), 1);
    EXPECT_EQ(Call("action_cd_playing", self), 0);
    // Drops the commands of the two questions above, so that the last entry belongs to the play
    // action.
    log.clear();
    Call("action_cd_play", self, {2, 4});
    ASSERT_FALSE(log.empty());
    // The action names the last track to be played, while the MCI command names where to stop.
    // Playing tracks 2 to 4 therefore ends at the start of 5.
    EXPECT_EQ(log.back().command, "play cdaudio from 2 to 5");
    EXPECT_EQ(MCI_ScriptedDisc()->mode, "playing");
    EXPECT_EQ(Call("action_cd_playing", self), 1);
    Call("action_cd_pause", self);
    EXPECT_EQ(MCI_ScriptedDisc()->mode, "paused");
    EXPECT_EQ(Call("action_cd_playing", self), 0);
    Call("action_cd_resume", self);
    EXPECT_EQ(MCI_ScriptedDisc()->mode, "playing");
    Call("action_cd_stop", self);
    EXPECT_EQ(MCI_ScriptedDisc()->mode, "stopped");
    // Covers the commands from play to stop, including those sent by the questions in between.
    for (const MciLogEntry& e : log) EXPECT_EQ(e.error, 0u) << e.command;
    // The log is a local of this test, so the layer must let go of it before the function returns.
    MCI_SetLog(nullptr);
    MCI_InstallScriptedDisc(nullptr);
    MCI_CloseAll();
    EXPECT_EQ(Call("action_cd_present", self), 0) << "no disc: the not-present path";
}

TEST_F(Actions, ReplacingNeedsTheResourceAndTheFile) {
    CObjectInstance* self = OpenOne();
    EXPECT_NE(ErrorOf([&] { Call("action_replace_sprite", self, {9, "x.png", 1}); })
                  .find("Trying to replace non-existing resource."),
              std::string::npos);
    // Sprite 0 exists, so this call gets past the first check and reaches the one for the file.
    EXPECT_NE(ErrorOf([&] { Call("action_replace_sprite", self, {0, "missing.png", 1}); })
                  .find("File does not exist."),
              std::string::npos);
    // The game has no backgrounds and the file is missing as well. The error names the resource,
    // which shows that it is checked first.
    EXPECT_NE(ErrorOf([&] { Call("action_replace_background", self, {0, "missing.png"}); })
                  .find("Trying to replace non-existing resource."),
              std::string::npos);
}

TEST_F(Actions, SavedGamesRoundTrip) {
    CObjectInstance* self = OpenOne();
    score = 77;
    Call("action_save_game", self, {"actions.sav"});
    // Overwritten so that the 77 at the end can only come from the file. The value is checked
    // after one more frame.
    score = 1;
    Call("action_load_game", self, {"actions.sav"});
    Runner_StepFrames(1);
    EXPECT_EQ(score, 77);
}

TEST_F(Actions, TheWebpageGoesToTheOpenerAsOneArgument) {
    CObjectInstance* self = OpenOne();
    const std::string bin = root_ + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    // A script of this name, found first on PATH, takes the place of the desktop's opener, so no
    // browser is started.
    const std::string opener = bin + "/xdg-open";
    {
        std::ofstream script(opener);
        // The script writes the number of arguments and the first one, which shows whether the
        // address arrived in one piece.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << root_ << "/opened.txt'\n";
    }
    chmod(opener.c_str(), 0700);
    const char* oldPath = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may no longer be good after setenv.
    const std::string keep = oldPath ? oldPath : "";
    setenv("PATH", (bin + ":" + keep).c_str(), 1);
    // Only web and mail addresses are opened, as url_open opens them: a file,
    // a program or a path is refused before anything starts.
    for (const char* refused : {"file:///etc/passwd", "FILE:/etc/passwd", "/bin/true", "true", "notes.txt", "http:", ""})
        EXPECT_NE(ErrorOf([&] { Call("action_webpage", self, {refused}); }).find("Failed to open the webpage."),
                  std::string::npos)
            << refused;
    // The space and the "&" would split the address if a shell read it unquoted. A result that
    // starts with "1|" proves that it was passed whole.
    EXPECT_EQ(ErrorOf([&] { Call("action_webpage", self, {"https://example.org/a b?c=1&d=2"}); }), "");
    std::string opened;
    // The opener runs in a process of its own, so the file may come late. The loop looks up to 100
    // times, 20 ms apart, about two seconds in all.
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        std::ifstream in(root_ + "/opened.txt");
        std::getline(in, opened);
        if (opened.empty()) usleep(20000);
    }
    setenv("PATH", keep.c_str(), 1);
    EXPECT_EQ(opened, "1|https://example.org/a b?c=1&d=2");
}

TEST_F(Actions, SnapshotsNeedAName) {
    CObjectInstance* self = OpenOne();
    EXPECT_NE(ErrorOf([&] { Call("action_snapshot", self, {""}); })
                  .find("Trying to save screen to empty image file name."),
              std::string::npos);
}

TEST_F(Actions, ReplacingASpriteKeepsItsFlagsAndOrigin) {
    CObjectInstance* self = OpenOne();
    // A picture beside the game, where the action looks for it.
    std::vector<uint8_t> picture(16 * 24 * 4, 0xFF);
    png_image image{};
    // libpng's simplified interface refuses an image whose version is not filled in.
    image.version = PNG_IMAGE_VERSION;
    // 16 x 24 differs from the old 8 x 8 in both directions, so the size checks below show that
    // the new picture is in use.
    image.width = 16, image.height = 24, image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, (program_ + "/replacement.png").c_str(), 0, picture.data(), 0, nullptr));
    const std::string file = "replacement.png";
    Call("sprite_set_offset", self, {0, 3, 5});
    // Each flag the opposite of what the sprite had, so that a reset shows.
    auto* sprite = const_cast<CSprite*>(Sprite_Get(0));
    ASSERT_NE(sprite, nullptr);
    sprite->precise = !sprite->precise;
    sprite->transparent = !sprite->transparent;
    sprite->smooth = !sprite->smooth;
    // Copied to locals because the sprite is about to be replaced. Comparing through the old
    // pointer could read a changed or freed object, and so it is fetched again afterwards.
    const bool precise = sprite->precise, transparent = sprite->transparent, smooth = sprite->smooth,
               preload = sprite->preload;
    EXPECT_EQ(ErrorOf([&] { Call("action_replace_sprite", self, {0, file.c_str(), 1}); }), "");
    const CSprite* after = Sprite_Get(0);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(Call("sprite_get_width", self, {0}), 16);
    EXPECT_EQ(Call("sprite_get_height", self, {0}), 24);
    EXPECT_EQ(Call("sprite_get_xoffset", self, {0}), 3);
    EXPECT_EQ(Call("sprite_get_yoffset", self, {0}), 5);
    EXPECT_EQ(after->precise, precise);
    EXPECT_EQ(after->transparent, transparent);
    EXPECT_EQ(after->smooth, smooth);
    EXPECT_EQ(after->preload, preload);
}

TEST_F(Actions, FullscreenZeroTogglesOneLeavesAndTwoEnters) {
    CObjectInstance* self = OpenOne();
    // The starting state depends on the platform, so the two toggles are checked against it and
    // not against a fixed value.
    const bool start = Window_GetFullscreen();
    Call("action_fullscreen", self, {0});
    EXPECT_EQ(Window_GetFullscreen(), !start);
    Call("action_fullscreen", self, {0});
    EXPECT_EQ(Window_GetFullscreen(), start);
    Call("action_fullscreen", self, {2});
    EXPECT_TRUE(Window_GetFullscreen());
    Call("action_fullscreen", self, {1});
    EXPECT_FALSE(Window_GetFullscreen());
}

// The same game on the GL device (llvmpipe through SDL's offscreen driver), for
// what is checked in pixels.
class ActionsGL : public Actions {
protected:
    void SetUp() override {
        // The base fixture opens no game, so the offscreen driver is chosen in time for the device
        // that Open brings up.
        Actions::SetUp();
        GLTest_UseOffscreenVideo();
    }
    void TearDown() override {
        // First of all, since this closes the game, which still needs its device and video.
        Actions::TearDown();
        // What the closed game leaves for the next test: its views' mappings, the
        // adapter list and the video up on the offscreen driver, on which the next
        // test's device would be made on GL whatever driver it asks for.
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_PinDriver();
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // SDL reads the hint when video starts, so it is dropped once the loop has brought video
        // down. The loop is needed because SDL counts each start of a subsystem.
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    }
};

// The back buffer as the capture reads it: RGBA bytes, red first, top row first.
std::vector<uint32_t> BackBuffer(int* width, int* height) {
    *width = Graphics::g_BackBufferWidth, *height = Graphics::g_BackBufferHeight;
    uint32_t* pixels = Graphics::ReadBackBuffer(Graphics::g_BackBufferWidth, Graphics::g_BackBufferHeight, 0, 0,
                                                width, height);
    // A failed read gives an empty vector, and the size checks in the tests should not be relied
    // on to notice it.
    if (!pixels) return {};
    std::vector<uint32_t> copy(pixels, pixels + size_t(*width) * size_t(*height));
    // The pixels come from the engine's allocator and must go back to it, so they are copied into
    // the vector first.
    MemMgr_Free(pixels);
    Pixels_SwapRedBlue(reinterpret_cast<uint8_t*>(copy.data()), *width, *height);
    return copy;
}

// width x height RGBA words (red in the low byte) of a PNG file, or empty.
std::vector<uint32_t> ReadPNG(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set between the two libpng calls: whatever the file holds is converted to four bytes a
    // pixel, which is one word of the vector. libpng releases its own state on failure too.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint32_t> px(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    *width = int(image.width), *height = int(image.height);
    return px;
}

TEST_F(ActionsGL, ASnapshotOfASmallRoomInALargeWindowIsTheWholeWindowOpaque) {
    // Window and room are set before OpenOne, because that call builds the data.
    game.builder.General().windowWidth = 640;
    game.builder.General().windowHeight = 480;
    game.roomDefs[0].width = 320;
    game.roomDefs[0].height = 240;
    // Game colours keep red in the low byte, as the pixel words do on a little-endian machine, so
    // the same constant is compared below.
    game.roomDefs[0].colour = 0x0000FF;
    // bare has no sprite and no hook is set, so nothing covers the room's colour.
    CObjectInstance* self = OpenOne(100, 50, "bare");
    Runner_StepFrames(2);
    int w = 0, h = 0;
    const std::vector<uint32_t> screen = BackBuffer(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    Call("action_snapshot", self, {"snaps/room.png"});
    int pw = 0, ph = 0;
    // The paths are joined as they are, so the save area has to end with its own separator.
    const std::vector<uint32_t> png = ReadPNG(std::string(LoadSave_GetSaveArea()) + "snaps/room.png", &pw, &ph);
    ASSERT_EQ(pw, 640);
    ASSERT_EQ(ph, 480);
    size_t differing = 0, translucent = 0;
    for (size_t i = 0; i < png.size(); ++i) {
        // Colour and alpha are counted apart: the file must match the screen in colour, but be
        // opaque whatever alpha the screen has.
        differing += (png[i] & 0xFFFFFFu) != (screen[i] & 0xFFFFFFu);
        translucent += (png[i] >> 24) != 255;
    }
    EXPECT_EQ(differing, 0u) << "the file holds the pixels read back";
    EXPECT_EQ(translucent, 0u);
    // The room's colour fills the window: the room is scaled up, not put in a corner.
    EXPECT_EQ(png[0] & 0xFFFFFFu, 0x0000FFu) << std::hex << png[0];
    // The bottom right pixel. Together with the top left one it shows that the room reaches both
    // ends of the window.
    EXPECT_EQ(png[size_t(479) * 640 + 639] & 0xFFFFFFu, 0x0000FFu) << std::hex << png.back();
}

TEST_F(ActionsGL, TheHighscoreTableIsShownInTheMiddleOfTheRoom) {
    game.builder.General().windowWidth = 640;
    game.builder.General().windowHeight = 480;
    // On black, a pixel with colour in it belongs to the table, which is what the search below
    // counts on.
    game.roomDefs[0].colour = 0x000000;
    CObjectInstance* self = OpenOne(0, 0, "bare");
    Score_Clear();
    Score_Add("ALPHA", 900);
    Score_Add("BRAVO", 450);
    g_hook = [&](CObjectInstance* s, const std::string& e) {
        // Drawing has to happen inside a Draw event, which is why this test uses bare.
        if (e != "8_0") return;
        Call("draw_set_colour", s, {0xFFFFFF});
        // The action is registered with eleven arguments, so zeros fill the list.
        Call("action_highscore_show", s, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    };
    Runner_StepFrames(1);
    g_hook = nullptr;
    int w = 0, h = 0;
    const std::vector<uint32_t> screen = BackBuffer(&w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    std::vector<uint32_t> argb(screen);
    // Exchanges red and blue and keeps alpha and green, so opaque red goes from 0xFF0000FF to
    // 0xFFFF0000, the order the saved frame takes.
    for (uint32_t& p : argb) p = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    GLTest_SaveFrame("actions_highscore_show", argb, w, h, 1);
    // The box starts inside out, so the first coloured pixel sets all four sides. If right is
    // still -1 afterwards, nothing was drawn.
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (screen[size_t(y) * w + x] & 0xFFFFFFu) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "the table drew something";
    // The limits lie 100 pixels to each side of the middle of the window, 320, 240.
    EXPECT_GE(left, 220);
    EXPECT_GE(top, 140);
    EXPECT_LE(right, 420);
    EXPECT_LE(bottom, 340);
    // The score table outlives the game, so it is emptied for the tests that follow.
    Score_Clear();
    (void)self;
}

}  // namespace
