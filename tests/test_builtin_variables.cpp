// The built-in variable table: every row's id, which rows refuse writes, and
// the getters and setters with their side effects, read and written through
// Variable_GetById / Variable_SetById by compiled game code whose variable
// names are bound to the table's ids when the game data loads.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Run/Run_Variables.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/CaptureConsole.h"
#include "tests/ValueHelpers.h"
#include "tests/GraphicsFixture.h"
#include "tests/TestFiles.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// Every built-in variable in id order.
const char* const AllNames[200] = {
    // 0-83: the instance's
    "x", "y", "xprevious", "yprevious", "xstart", "ystart", "hspeed", "vspeed", "direction", "speed", "friction",
    "gravity", "gravity_direction", "object_index", "id", "alarm", "solid", "visible", "persistent", "depth",
    "bbox_left", "bbox_right", "bbox_top", "bbox_bottom", "sprite_index", "image_index", "image_single",
    "image_number", "sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset", "image_xscale",
    "image_yscale", "image_angle", "image_alpha", "image_blend", "image_speed", "mask_index", "path_index",
    "path_position", "path_positionprevious", "path_speed", "path_scale", "path_orientation", "path_endaction",
    "timeline_index", "timeline_position", "timeline_speed", "timeline_running", "timeline_loop", "async_load",
    "iap_data", "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
    "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping", "phy_linear_damping",
    "phy_bullet", "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y",
    "phy_speed", "phy_dynamic", "phy_kinematic", "phy_sleeping", "phy_position_xprevious",
    "phy_position_yprevious", "phy_collision_points", "phy_collision_x", "phy_collision_y", "phy_col_normal_x",
    "phy_col_normal_y", "display_aa", "delta_time", "webgl_enabled",
    // 84-193: the globals
    "argument_relative", "argument", "argument0", "argument1", "argument2", "argument3", "argument4", "argument5",
    "argument6", "argument7", "argument8", "argument9", "argument10", "argument11", "argument12", "argument13",
    "argument14", "argument15", "argument_count", "debug_mode", "room", "room_first", "room_last",
    "transition_kind", "transition_steps", "score", "lives", "health", "game_id", "game_guid",
    "working_directory", "temp_directory", "program_directory", "instance_count", "instance_id", "room_width",
    "room_height", "room_caption", "room_speed", "room_persistent", "background_color", "background_showcolor",
    "background_colour", "background_showcolour", "background_visible", "background_foreground",
    "background_index", "background_x", "background_y", "background_width", "background_height",
    "background_htiled", "background_vtiled", "background_xscale", "background_yscale", "background_hspeed",
    "background_vspeed", "background_blend", "background_alpha", "view_enabled", "view_current", "view_visible",
    "view_xview", "view_yview", "view_wview", "view_hview", "view_xport", "view_yport", "view_wport", "view_hport",
    "view_angle", "view_hborder", "view_vborder", "view_hspeed", "view_vspeed", "view_object", "view_surface_id",
    "mouse_x", "mouse_y", "mouse_button", "mouse_lastbutton", "keyboard_key", "keyboard_lastkey",
    "keyboard_lastchar", "keyboard_string", "cursor_sprite", "show_score", "show_lives", "show_health",
    "caption_score", "caption_lives", "caption_health", "fps", "fps_real", "current_time", "current_year",
    "current_month", "current_day", "current_weekday", "current_hour", "current_minute", "current_second",
    "event_type", "event_number", "event_object", "event_action", "secure_mode", "error_occurred", "error_last",
    "application_surface",
    // 194-199: the platform's
    "os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"};

// The rows without a setter.
const std::set<std::string> ReadOnly = {
    "object_index", "id", "bbox_left", "bbox_right", "bbox_top", "bbox_bottom", "image_number", "sprite_width",
    "sprite_height", "sprite_xoffset", "sprite_yoffset", "path_index", "async_load", "iap_data", "phy_mass",
    "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed", "phy_dynamic", "phy_kinematic", "phy_sleeping",
    "phy_position_xprevious", "phy_position_yprevious", "phy_collision_points", "phy_collision_x",
    "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y", "display_aa", "delta_time", "webgl_enabled",
    "argument_relative", "argument_count", "debug_mode", "room_first", "room_last", "game_id", "game_guid",
    "working_directory", "temp_directory", "program_directory", "instance_count", "instance_id",
    "room_width", "room_height", "background_width", "background_height", "view_current", "mouse_x", "mouse_y",
    "fps", "fps_real", "current_time", "current_year", "current_month", "current_day", "current_weekday",
    "current_hour", "current_minute", "current_second", "event_type", "event_number", "event_object",
    "event_action", "secure_mode", "application_surface", "os_type", "os_device", "os_version", "os_browser",
    "browser_width", "browser_height"};

// Rows whose value moves with the clock between two reads.
const std::set<std::string> Clock = {"current_time", "current_second", "current_minute", "current_hour",
                                     "current_day", "current_weekday", "current_month", "current_year",
                                     "delta_time", "fps", "fps_real"};

// ---------------------------------------------------------------------------
// The test game's compiled code: its variable names are every built-in name.

std::vector<VariableLinkRecord> g_records;
// Points into g_records and ends with a null. The records must not be added to or cleared while a
// game is open, since the game data is bound through these addresses.
std::vector<VariableLinkRecord*> g_recordPointers;
// An empty list: just the closing null.
FunctionLinkRecord* const NoFunctions[] = {nullptr};

// All records are added before any address is taken, because growing the vector may move them and
// leave earlier pointers dangling. The order follows AllNames, so a record's index is also the id
// it should be bound to.
void MakeRecords() {
    g_records.clear();
    for (const char* name : AllNames) g_records.push_back(VariableLinkRecord{name, 0, -1, -1});
    g_recordPointers.clear();
    for (VariableLinkRecord& record : g_records) g_recordPointers.push_back(&record);
    g_recordPointers.push_back(nullptr);
}

// The id the compiled code's name was bound to.
int Var(const std::string& name) {
    // The answer is only as good as the last binding: the id is whatever opening a game, or a
    // fixture's SetUp, stored in the record. An unknown name fails the test and gives -1.
    for (const VariableLinkRecord& record : g_records)
        if (name == record.name) return record.id;
    ADD_FAILURE() << "no record for " << name;
    return -1;
}

// What OtherEvent appends, in the order the handlers ran. Tests that compare it clear it just
// before the write they measure.
std::vector<std::string> g_log;
// The body of the object's step event for the current test; empty means the step does nothing.
// Hooks capture test locals by reference, so they are cleared before those locals go out of scope.
std::function<void(CObjectInstance*)> g_step;
// Which argument ReadArgument asks for. It is a global so that a test can ask for one argument
// while passing a different number of them.
int g_argumentIndex = 0;

// The number is a template parameter because the code table takes plain functions, which cannot
// carry it themselves. An entry reads like "Other 6 100001": the event's number, then the
// instance's id.
template <int Number>
void OtherEvent(CObjectInstance* self, CObjectInstance*) {
    g_log.push_back("Other " + std::to_string(Number) + " " + std::to_string(self->id));
}
// Runs once per instance in each frame, so a hook meant for one of the two instances has to check
// the id itself.
void StepEvent(CObjectInstance* self, CObjectInstance*) {
    if (g_step) g_step(self);
}
// The arguments handed in are ignored on purpose. The value is read through the "argument" row, so
// the test covers the engine's own registers and argument count.
ScriptValue* ReadArgument(CObjectInstance* self, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    Variable_GetById(self, Var("argument"), g_argumentIndex, result);
    return result;
}

// Code is tied to the game data by these names, so they must match the names that Build gives to
// the object's events and the script.
const CompiledCodeEntry Entries[] = {
    {"vns_Object_obj_Other_6", OtherEvent<6>, nullptr},
    {"vns_Object_obj_Other_9", OtherEvent<9>, nullptr},
    {"vns_Object_obj_Step_0", StepEvent, nullptr},
    {"vns_Script_scr_read", nullptr, ReadArgument},
};

// Reads a row of an instance (or of none) into a value the caller frees.
struct Read {
    // What the getter returned. When it is false the value may still be the preset one.
    bool ok;
    ScriptValue value;
};
// The value is preset to -12345, so a getter that reports success without writing shows up in the
// comparison that follows.
Read Get(CObjectInstance* self, const std::string& name, int index = NoArrayIndex) {
    Read r{false, Real(-12345)};
    r.ok = Variable_GetById(self, Var(name), index, &r.value);
    return r;
}
// The checks do not stop the test, so after a mismatch of kind the number returned means nothing.
// The value is freed only after its number has been copied out.
double GetReal(CObjectInstance* self, const std::string& name, int index = NoArrayIndex) {
    Read r = Get(self, name, index);
    EXPECT_TRUE(r.ok) << name;
    EXPECT_EQ(ScriptValue_Kind(r.value), VALUE_REAL) << name;
    double d = r.value.real;
    ScriptValue_Free(&r.value);
    return d;
}
std::string GetText(CObjectInstance* self, const std::string& name) {
    Read r = Get(self, name);
    EXPECT_TRUE(r.ok) << name;
    EXPECT_EQ(ScriptValue_Kind(r.value), VALUE_STRING) << name;
    // The kind is tested again because the expectation above does not stop the function. A string
    // value without text reads as "".
    std::string text = ScriptValue_Kind(r.value) == VALUE_STRING && r.value.str ? r.value.str : "";
    ScriptValue_Free(&r.value);
    return text;
}
// Takes over the value and frees it whether or not the write succeeds, so callers can pass a
// temporary such as Str("7"). A row that keeps a text must therefore have made its own copy by the
// time this returns.
bool Set(CObjectInstance* self, const std::string& name, ScriptValue value, int index = NoArrayIndex) {
    bool ok = Variable_SetById(self, Var(name), index, &value);
    ScriptValue_Free(&value);
    return ok;
}
// The value's text form, for comparing before and after.
std::string Describe(const ScriptValue& v) {
    // Reals get six decimals, so smaller differences are not seen. Other kinds give only the
    // number of the kind, so two arrays with different elements look the same.
    switch (ScriptValue_Kind(v)) {
        case VALUE_REAL: return std::to_string(v.real);
        case VALUE_STRING: return std::string("s:") + (v.str ? v.str : "");
        default: return "kind " + std::to_string(ScriptValue_Kind(v));
    }
}

// ---------------------------------------------------------------------------

class BuiltinVariables : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style Google Test starts the program afresh for each death test instead of only
        // forking, which matters when other threads may be running.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Dialog_SetUnattended(true);
        Run_SleepEnabled = 0;
        g_log.clear();
        g_step = nullptr;
        g_argumentIndex = 0;
        // The records are needed before Open, which hands their addresses to the engine.
        MakeRecords();
    }
    void TearDown() override {
        // Open sets the flag before it tries to open the game, so a game that failed to open is
        // closed here too.
        if (m_open) Runner_CloseGame();
        g_step = nullptr;
        Run_SleepEnabled = 1;
    }

    // A game of one object "obj" (sprite "spr": 16 x 8, four frames, box the
    // whole image, origin 4, 2), one script and one room with two instances.
    void Build(GameData::RoomDef room = {}) {
        // Every code name goes into the data first, because the events and the script below refer
        // to code by name.
        for (const CompiledCodeEntry& entry : Entries) m_builder.AddCode(entry.name);
        m_builder.General().displayName = "BuiltinVariableTest";
        m_builder.General().gameId = 424242;
        GameData::SpriteDef sprite;
        sprite.name = "spr";
        sprite.width = 16;
        sprite.height = 8;
        sprite.bboxMode = 1;
        // The box's edges are inclusive, so an image 16 wide ends at 15 and one 8 high ends at 7.
        sprite.bboxRight = 15;
        sprite.bboxBottom = 7;
        sprite.originX = 4;
        sprite.originY = 2;
        // Four frames without a picture. Only their number matters here: image_number reads 4.
        sprite.frames = {"", "", "", ""};
        m_builder.AddSprite(sprite);
        GameData::ObjectDef object;
        object.name = "obj";
        object.sprite = "spr";
        // Each event is its type, its number and its code. Type 3, number 0 is the step event, and
        // those are the numbers the event rows report while it runs.
        object.events = {{7, 6, "vns_Object_obj_Other_6"},
                         {7, 9, "vns_Object_obj_Other_9"},
                         {3, 0, "vns_Object_obj_Step_0"}};
        m_builder.AddObject(object);
        m_builder.AddScript({"scr_read", "vns_Script_scr_read"});
        room.name = "first";
        // The two default instances are added only if the caller's room has none. The first is at
        // (10, 20) and the second at x = 50; many tests count on these positions.
        if (room.instances.empty()) {
            GameData::RoomInstance a, b;
            a.x = 10;
            a.y = 20;
            a.object = b.object = "obj";
            b.x = 50;
            room.instances = {a, b};
        }
        m_builder.AddRoom(room);
        // The only room is both first and last, so room_first and room_last both read 0.
        m_builder.General().roomOrder = {0};
    }
    bool Open(bool debugFlag = false) {
        std::string error;
        EXPECT_TRUE(m_builder.Build(m_data, &error)) << error;
        // The flag is changed in the finished bytes, before the game reads them.
        if (debugFlag) SetGeneralDebugFlag();
        // This holds plain pointers into m_data and g_recordPointers, so neither may be resized
        // until the game is closed.
        m_code = {Entries, static_cast<int32_t>(sizeof Entries / sizeof Entries[0]), g_recordPointers.data(),
                  NoFunctions, 0, 0, m_data.data(), static_cast<uint32_t>(m_data.size())};
        m_open = true;
        return Runner_OpenGame(&m_code, "");
    }
    // Bit 0 of the general chunk's first byte: the data of a debug build.
    void SetGeneralDebugFlag() {
        // The search starts after the first eight bytes and tries every offset. The limit i + 8 <
        // size keeps both the name test and the byte changed below inside the data.
        for (size_t i = 8; i + 8 < m_data.size(); ++i)
            if (m_data[i] == 'G' && m_data[i + 1] == 'E' && m_data[i + 2] == 'N' && m_data[i + 3] == '8') {
                // The chunk's name and length take four bytes each, so its content starts at i +
                // 8. The other bits of that byte are kept.
                m_data[i + 8] |= 1;
                return;
            }
        ADD_FAILURE() << "no general chunk";
    }
    // Ids follow the order of the room's list: the default instance at (10, 20) is 100001 and the
    // one at x = 50 is 100002.
    static CObjectInstance* First() { return Instance_GetById(100001); }
    static CObjectInstance* Second() { return Instance_GetById(100002); }

    GameData::GameDataBuilder m_builder;
    // The game's file image. It has to outlive the open game, since m_code points at it.
    std::vector<uint8_t> m_data;
    CompiledGameCode m_code{};
    // Tells TearDown whether there is a game to close. Tests that never call Open leave it false.
    bool m_open = false;
};

// ---------------------------------------------------------------------------
// The table

TEST_F(BuiltinVariables, EveryRowHasItsIdAndCompiledCodeBindsToIt) {
    Build();
    ASSERT_TRUE(Open());
    // This stops the test on a mismatch, since the loop below takes the count for granted.
    ASSERT_EQ(Variable_BuiltinCount(), 200);
    // Three directions are checked for each row: id to name, name to id, and the id the loader
    // stored in the compiled code's record.
    for (int id = 0; id < 200; ++id) {
        EXPECT_STREQ(Variable_GetBuiltinName(id), AllNames[id]) << id;
        EXPECT_EQ(Variable_FindBuiltin(AllNames[id]), id) << AllNames[id];
        EXPECT_EQ(g_records[id].id, id) << AllNames[id] << " as the compiled code bound it";
    }
    // The ids the game code is written against.
    const std::pair<const char*, int> Known[] = {
        {"x", 0}, {"object_index", 13}, {"id", 14}, {"alarm", 15}, {"bbox_right", 21}, {"async_load", 51},
        {"phy_rotation", 53}, {"display_aa", 81}, {"delta_time", 82}, {"webgl_enabled", 83},
        {"argument_relative", 84}, {"argument", 85}, {"argument0", 86}, {"argument15", 101},
        {"argument_count", 102}, {"debug_mode", 103}, {"room", 104}, {"lives", 110}, {"room_speed", 122},
        {"background_colour", 126}, {"view_xview", 146}, {"keyboard_string", 168}, {"fps", 176},
        {"current_time", 178}, {"error_last", 192}, {"application_surface", 193}, {"os_type", 194},
        {"browser_height", 199}};
    // These ids are written out as numbers, so a name slipped into both the table and AllNames,
    // which would pass the loop above, still shows up here as a shift.
    for (auto [name, id] : Known) EXPECT_EQ(Var(name), id) << name;
}

TEST_F(BuiltinVariables, AfterPlayerRunTheRestartedEngineGivesTheSameIds) {
    Build();
    ASSERT_TRUE(Open());
    std::string path = TestFilePath("restart.win");
    // The file holds the same data as the open game, so the same names have to be bound again
    // after the restart.
    WriteFile(path, m_data);
    player_run(path.c_str(), nullptr);
    // player_run does not switch games by itself. The end of the turn shuts the engine down, and
    // the next Runner_BeginTurn starts it with the file.
    Runner_EndTurn();
    ASSERT_EQ(RestartRequested, 1);
    EXPECT_EQ(Variable_BuiltinCount(), 0) << "the shutdown empties the table";
    // The old ids are wiped so that the check after the restart cannot pass on bindings left from
    // the first run.
    for (VariableLinkRecord& record : g_records) record.id = 0;
    // The next turn runs the game file named by player_run.
    Runner_BeginTurn();
    ASSERT_EQ(GameRunning, 1);
    ASSERT_EQ(Variable_BuiltinCount(), 200);
    for (int id = 0; id < 200; ++id) {
        EXPECT_STREQ(Variable_GetBuiltinName(id), AllNames[id]);
        EXPECT_EQ(g_records[id].id, id) << AllNames[id];
    }
    // The first instance is back at its starting position, so the room was started again from the
    // file and not only the table refilled.
    EXPECT_EQ(GetReal(First(), "x"), 10);
    std::remove(path.c_str());
}

// A row that names a float field for in-place reads gives by it exactly what
// its getter gives, over values that keep their bits only when copied as
// they are; the instance's plain float rows all name theirs, and a row added
// without a field names none.
TEST_F(BuiltinVariables, ARowsFieldReadsWhatItsGetterReads) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    const std::set<std::string> Plain = {
        "x", "y", "xprevious", "yprevious", "xstart", "ystart", "hspeed", "vspeed", "direction", "speed",
        "friction", "gravity", "gravity_direction", "depth", "image_index", "image_xscale", "image_yscale",
        "image_angle", "image_alpha", "image_speed", "path_position", "path_positionprevious", "path_speed",
        "path_scale", "path_orientation", "timeline_position", "timeline_speed"};
    // Negative zero, a fraction that single precision only approximates, a number too small for
    // the normal range, one close to the largest float, infinity, and a fraction held exactly.
    const float Values[] = {-0.0f, 0.1f, 1e-40f, -3.4e38f, std::numeric_limits<float>::infinity(), 271.25f};
    for (int id = 0; id < Variable_BuiltinCount(); ++id) {
        const BuiltinVariableEntry* row = Variable_GetBuiltinEntry(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->field != nullptr, Plain.count(AllNames[id]) == 1) << AllNames[id];
        if (!row->field) continue;
        for (float v : Values) {
            // The field is written directly because a setter may change the value: path_position,
            // for one, is clamped to 1 and would never hold 271.25.
            self->*(row->field) = v;
            ScriptValue out;
            // The preset -1 is none of the test values, so a getter that leaves the result alone
            // is caught.
            ScriptValue_InitReal(&out, -1.0);
            ASSERT_TRUE(row->getter(self, NoArrayIndex, &out)) << AllNames[id];
            const double inPlace = static_cast<double>(self->*(row->field));
            // The bytes are compared because -0.0 == 0.0 is true, and a lost sign would otherwise
            // go unseen.
            EXPECT_EQ(std::memcmp(&out.real, &inPlace, sizeof inPlace), 0) << AllNames[id] << " " << v;
        }
    }
    // The row is added only after the loop, which indexes the 200 entries of AllNames by id. New
    // rows go to the end, so its id is the count minus one.
    Variable_AddBuiltin("a_row_of_its_own", [](CObjectInstance*, int, ScriptValue*) { return true; }, nullptr);
    const BuiltinVariableEntry* added = Variable_GetBuiltinEntry(Variable_BuiltinCount() - 1);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->field, nullptr);
}

TEST_F(BuiltinVariables, ExactlyTheReadOnlyRowsRefuseWritesAndKeepTheirValue) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    for (const char* name : AllNames) {
        const BuiltinVariableEntry* row = Variable_GetBuiltinEntry(Var(name));
        ASSERT_NE(row, nullptr) << name;
        bool readOnly = ReadOnly.count(name) > 0;
        // The flag in the table must agree with what writing really does, which the two writes
        // below try out.
        EXPECT_EQ(row->settable, readOnly ? 0 : 1) << name;
        if (!readOnly) continue;
        // Some of these reads fail, such as the phy_ rows of an instance without a body, so
        // success is compared before and after and not demanded.
        Read before = Get(self, name);
        EXPECT_FALSE(Set(self, name, Real(7))) << name;
        EXPECT_FALSE(Set(self, name, Str("7"))) << name;
        Read after = Get(self, name);
        EXPECT_EQ(before.ok, after.ok) << name;
        // Clock rows may differ between the two reads without any write having got through, so
        // only their refusal is checked.
        if (!Clock.count(name)) {
            EXPECT_EQ(Describe(before.value), Describe(after.value)) << name;
        }
        ScriptValue_Free(&before.value);
        ScriptValue_Free(&after.value);
    }
}

// The setters test the value's kind: a string's pointer is never a number, and
// numbers never reach the text rows.
TEST_F(BuiltinVariables, ValuesOfTheWrongKindAreRefusedAndChangeNothing) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    const std::set<std::string> TextRows = {"room_caption", "caption_score", "caption_lives", "caption_health",
                                            "error_last", "keyboard_lastchar", "keyboard_string"};
    // Rows whose writes do more than store (room changes, events, argument
    // registers take any value) are left to their own tests.
    const std::set<std::string> Skip = {"room", "argument", "lives", "health"};
    for (const char* name : AllNames) {
        std::string n = name;
        // The argument registers take any kind of value, and the phy_ rows fail without a body
        // whatever the kind, so neither group can show a refusal because of kind.
        if (ReadOnly.count(n) || Skip.count(n) || n.rfind("argument", 0) == 0 || n.rfind("phy_", 0) == 0) continue;
        Read before = Get(self, n);
        // Each row gets an undefined value, an array and the other simple kind. Text rows are
        // given 65, which could pass for a character, and number rows are given "12", which could
        // be parsed as a number.
        ScriptValue wrong[3] = {Undefined(), Real(0), TextRows.count(n) ? Real(65) : Str("12")};
        // Storing an element turns the second value into an array. The element is the row's own
        // current value, so a setter that looked inside the array would find something acceptable.
        ScriptValue_SetElement(&wrong[1], &before.value, 3);
        for (ScriptValue& value : wrong) {
            EXPECT_FALSE(Variable_SetById(self, Var(n), NoArrayIndex, &value)) << n << " kind " << value.kind;
            Read after = Get(self, n);
            // The value is compared after each refused write and not once at the end, so the
            // message names the row at the first change.
            EXPECT_EQ(Describe(before.value), Describe(after.value)) << n;
            ScriptValue_Free(&after.value);
            ScriptValue_Free(&value);
        }
        ScriptValue_Free(&before.value);
    }
}

TEST_F(BuiltinVariables, Int32AndInt64ValuesConvertLikeReals) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    EXPECT_TRUE(Set(self, "score", Int32(-77)));
    EXPECT_EQ(score, -77);
    EXPECT_TRUE(Set(self, "score", Int64(5000000000LL)));
    // 5000000000 is above the largest int32. Keeping only its low 32 bits would give 705032704,
    // while the safe conversion gives the smallest int32.
    EXPECT_EQ(score, INT32_MIN) << "out of range: the safe conversion";
    EXPECT_TRUE(Set(self, "x", Int64(300)));
    EXPECT_EQ(self->x, 300.0f);
    EXPECT_TRUE(Set(self, "health", Int32(55)));
    // health is kept as a double, so it is not rounded the way score is.
    EXPECT_EQ(health, 55.0);
}

// ---------------------------------------------------------------------------
// Arguments

TEST_F(BuiltinVariables, ReadingAnArgumentTheScriptWasNotGivenIsFatal) {
    Build();
    ASSERT_TRUE(Open());
    ScriptValue args[2] = {Real(1), Str("two")};
    ScriptValue result = Real(0);
    // Index 1 is the second of the two arguments, "two". Index 2, used further down, equals the
    // count and is therefore the first one not provided.
    g_argumentIndex = 1;
    ASSERT_TRUE(Script_Execute(0, First(), First(), 2, &result, args));
    EXPECT_EQ(Describe(result), "s:two");
    g_argumentIndex = 2;
    // The fatal error ends a child process. The test's own process goes on, so the values still
    // have to be freed here.
    EXPECT_EXIT(Script_Execute(0, First(), First(), 2, &result, args), ::testing::ExitedWithCode(1),
                "illegal access of argument, argument is not provided to script");
    for (ScriptValue& v : args) ScriptValue_Free(&v);
    ScriptValue_Free(&result);
}

TEST_F(BuiltinVariables, ArgumentRegistersAreWrittenWholeOrElementByElement) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    // No script is running, so the count is raised by hand. Without it, reading a register beyond
    // the count would end the program.
    ArgumentCount = 16;
    // An index outside the registers writes register 0.
    EXPECT_TRUE(Set(self, "argument", Str("far"), 20));
    EXPECT_EQ(Describe(ArgumentRegisters[0]), "s:far");
    EXPECT_TRUE(Set(self, "argument", Real(5), -1));
    EXPECT_EQ(Describe(ArgumentRegisters[0]), Describe(Real(5)));
    // argument[15] and argument15 are two ways to the same register.
    EXPECT_TRUE(Set(self, "argument", Real(9), 15));
    EXPECT_EQ(GetReal(self, "argument15"), 9);

    // argument0 holding an array: element-wise reads and writes.
    EXPECT_TRUE(Set(self, "argument0", Real(30), 3));
    EXPECT_EQ(GetReal(self, "argument0", 3), 30);
    EXPECT_EQ(GetReal(self, "argument0", 1), 0) << "elements made by growth read 0";
    // The second write finds an array already there and changes the element in place.
    EXPECT_TRUE(Set(self, "argument0", Real(31), 3));
    // argument[0] hands out the whole register.
    Read whole = Get(self, "argument", 0);
    EXPECT_EQ(ScriptValue_Kind(whole.value), VALUE_ARRAY);
    ScriptValue_Free(&whole.value);
    EXPECT_EQ(GetReal(self, "argument0", 3), 31);
    // A whole write lets the register's array go.
    Read held = Get(self, "argument0");
    // This read adds a reference of the test's own, so the array outlives the write below and its
    // count can still be read.
    ASSERT_EQ(ScriptValue_Kind(held.value), VALUE_ARRAY);
    int32_t references = held.value.arr->refcount;
    EXPECT_TRUE(Set(self, "argument", Str("whole"), 0));
    EXPECT_EQ(Describe(ArgumentRegisters[0]), "s:whole");
    // Exactly one reference goes, the register's. If none went the array would leak, and if two
    // went the copy held here would be left dangling.
    EXPECT_EQ(held.value.arr->refcount, references - 1);
    ScriptValue_Free(&held.value);

    ArgumentCount = 2;
    EXPECT_EQ(GetReal(self, "argument_count"), 2);
}

// ---------------------------------------------------------------------------
// Lives, health and the room

TEST_F(BuiltinVariables, FallingToNoLivesOrNoHealthRunsItsEventOnEveryInstance) {
    Build();
    ASSERT_TRUE(Open());
    struct Case {
        const char* variable;
        double from, to;
        std::vector<std::string> events;
    };
    const std::vector<std::string> NoLives = {"Other 6 100001", "Other 6 100002"};
    const std::vector<std::string> NoHealth = {"Other 9 100001", "Other 9 100002"};
    // The event runs only when the value crosses from above zero to zero or below, so 0 to 0 and
    // -1 to -5 are silent. Lives are rounded, so 1 to 0.4 stores 0 and counts. Health is not, so
    // 10 to 0.25 is still above zero and 0.5 to -0.1 counts.
    const Case Cases[] = {
        {"lives", 1, 0, NoLives},     {"lives", 0, 0, {}},       {"lives", 3, -1, NoLives},
        {"lives", 2, 1, {}},          {"lives", -1, -5, {}},     {"lives", 1, 0.4, NoLives},
        {"health", 10, 0, NoHealth},  {"health", 0, -5, {}},     {"health", 0.5, -0.1, NoHealth},
        {"health", 10, 0.25, {}},
    };
    for (const Case& c : Cases) {
        // The step's own code writes the variable, as game code does.
        g_step = [&](CObjectInstance* self) {
            // Both instances run the step. Letting only one of them write keeps each case to a
            // single crossing.
            if (self->id != 100001) return;
            g_log.clear();
            ASSERT_TRUE(Set(self, c.variable, Real(c.from)));
            // Setting the starting value may itself cross zero from the previous case's value, so
            // whatever it logged is dropped.
            g_log.clear();
            ASSERT_TRUE(Set(self, c.variable, Real(c.to)));
            // The log is read right after the write, so the events must have run inside it, for
            // both instances, and not later in the frame.
            EXPECT_EQ(g_log, c.events) << c.variable << " " << c.from << " -> " << c.to << " inside the write";
            g_log.clear();
        };
        Runner_StepFrames(1);
    }
    g_step = nullptr;
    // The last case stored 0.25 unrounded.
    EXPECT_EQ(health, 0.25);
}

TEST_F(BuiltinVariables, RoomSpeedBelowOneIsRefusedWithTheMessage) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    ASSERT_EQ(CurrentRoom->speed, 30);
    // The value is rounded first, ties to even: 0.5 becomes 0 and is refused, while 0.6 further
    // down becomes 1 and is accepted. NaN and both infinities are refused too.
    const double Refused[] = {0.4, 0, -3, 0.5, std::nan(""), -std::numeric_limits<double>::infinity()};
    for (double v : Refused) {
        // The error is cleared on each pass, so the message found below belongs to this write and
        // not to an earlier one.
        Code_Error_Reset();
        EXPECT_FALSE(Set(self, "room_speed", Real(v))) << v;
        EXPECT_EQ(CurrentRoom->speed, 30) << v;
        EXPECT_NE(GetText(self, "error_last").find("Trying to set the room speed to a value <= 0."), std::string::npos)
            << v;
        EXPECT_EQ(GetReal(self, "error_occurred"), 1);
    }
    EXPECT_TRUE(Set(self, "room_speed", Real(0.6)));
    EXPECT_EQ(GetReal(self, "room_speed"), 1);
    EXPECT_TRUE(Set(self, "room_speed", Real(60.5)));
    EXPECT_EQ(CurrentRoom->speed, 60) << "ties go to even";
    // A refused write keeps the last accepted speed, which is 60 by now.
    EXPECT_FALSE(Set(self, "room_speed", Real(std::numeric_limits<double>::infinity())));
    EXPECT_EQ(CurrentRoom->speed, 60);
}

TEST_F(BuiltinVariables, TransitionKindIsReportedAndDropped) {
    Build();
    ASSERT_TRUE(Open());
    CaptureConsole console;
    // The trace console is put back before the checks, because the replacement is a local and must
    // not stay installed after the test returns.
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &console;
    // The write counts as successful although the value is dropped: the row then reads 0.
    EXPECT_TRUE(Set(First(), "transition_kind", Real(5)));
    g_TraceConsole = saved;
    EXPECT_EQ(console.text,
              "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() "
              ".\n");
    EXPECT_EQ(GetReal(First(), "transition_kind"), 0);

    EXPECT_EQ(GetReal(First(), "transition_steps"), 80);
    EXPECT_TRUE(Set(First(), "transition_steps", Real(30.5)));
    EXPECT_EQ(GetReal(First(), "transition_steps"), 30) << "nearest, ties to even";
    // A value below the range is raised to 1 and not refused.
    EXPECT_TRUE(Set(First(), "transition_steps", Real(-5)));
    EXPECT_EQ(GetReal(First(), "transition_steps"), 1);
}

TEST_F(BuiltinVariables, RoomRowsReadTheCurrentRoom) {
    GameData::RoomDef room;
    room.width = 800;
    room.height = 600;
    room.caption = "Level";
    // The top bit is set, so the colour would turn negative if it passed through a signed int.
    // 0x80FF0010 is 2164195344 unsigned.
    room.colour = 0x80FF0010;
    room.viewsEnabled = true;
    GameData::RoomView view0, view1;
    view0.xview = 11;
    view1.xview = 22;
    view0.wport = 320;
    // Only two views and one background are given, yet views[3] and backgrounds[7] are used below:
    // the room holds eight of each.
    room.views = {view0, view1};
    GameData::RoomBackground layer0;
    layer0.visible = false;
    layer0.x = 5;
    room.backgrounds = {layer0};
    Build(room);
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();

    EXPECT_EQ(GetReal(self, "room"), 0);
    EXPECT_EQ(GetReal(self, "room_first"), 0);
    EXPECT_EQ(GetReal(self, "room_last"), 0);
    EXPECT_EQ(GetReal(self, "room_width"), 800);
    EXPECT_EQ(GetReal(self, "room_height"), 600);
    EXPECT_EQ(GetText(self, "room_caption"), "Level");
    EXPECT_EQ(GetReal(self, "background_color"), 2164195344.0) << "the colour is unsigned";
    EXPECT_EQ(GetReal(self, "background_colour"), 2164195344.0);
    // What is read back is written back unchanged.
    EXPECT_TRUE(Set(self, "background_color", Real(4278190335.0)));
    EXPECT_EQ(CurrentRoom->colour, 0xFF0000FFu);
    EXPECT_EQ(GetReal(self, "background_colour"), 4278190335.0);
    EXPECT_EQ(GetReal(self, "view_enabled"), 1);
    EXPECT_EQ(GetReal(self, "view_xview"), 11) << "no index: view 0";
    EXPECT_EQ(GetReal(self, "view_xview", 1), 22);
    EXPECT_EQ(GetReal(self, "view_wport"), 320);
    EXPECT_EQ(GetReal(self, "background_x"), 5);

    // Element indices outside 0..7 address element 0 and never anything else.
    const int Outside[] = {8, 9, -1, 1000000000, INT32_MIN, INT32_MAX};
    for (int index : Outside) {
        EXPECT_TRUE(Set(self, "background_visible", Real(1), index)) << index;
        EXPECT_EQ(CurrentRoom->backgrounds[0]->visible, 1) << index;
        // The flag is written as 1 and then as 0, so each index must produce a change and cannot
        // pass on what the previous index left.
        EXPECT_TRUE(Set(self, "background_visible", Real(0), index));
        EXPECT_EQ(CurrentRoom->backgrounds[0]->visible, 0) << index;
        // The low byte gives a small number that depends on the index: 8 stores 8, -1 stores 255
        // and INT32_MIN stores 0.
        EXPECT_TRUE(Set(self, "view_yview", Real(index & 0xFF), index));
        EXPECT_EQ(CurrentRoom->views[0]->yview, index & 0xFF);
        // View 0 holds 11 and view 1 holds 22, so an index that landed on the neighbour would be
        // noticed.
        EXPECT_EQ(GetReal(self, "view_xview", index), 11);
    }
    // None of the writes with an outside index may have reached another layer.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(CurrentRoom->backgrounds[i]->visible, 0) << i;
    EXPECT_TRUE(Set(self, "background_visible", Real(1), 7));
    EXPECT_EQ(CurrentRoom->backgrounds[7]->visible, 1);
    EXPECT_TRUE(Set(self, "view_hport", Real(2.5), 3));
    EXPECT_EQ(CurrentRoom->views[3]->hport, 2) << "nearest, ties to even";
    EXPECT_TRUE(Set(self, "background_alpha", Real(0.1), 2));
    // The alpha is stored in single precision, so it equals 0.1f and not the double 0.1.
    EXPECT_EQ(CurrentRoom->backgrounds[2]->alpha, 0.1f);

    EXPECT_TRUE(Set(self, "room_persistent", Real(0.6)));
    EXPECT_EQ(CurrentRoom->persistent, 1);
    // 0.5 rounds to the even neighbour, 0, so the flag is cleared, while 0.6 rounds to 1 and sets
    // it.
    EXPECT_TRUE(Set(self, "room_persistent", Real(0.5)));
    EXPECT_EQ(CurrentRoom->persistent, 0) << "a flag is nearest(v) > 0.5";
}

TEST_F(BuiltinVariables, InstanceIdWalksTheRoomsListAndAnswersNooneOutside) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    EXPECT_EQ(GetReal(self, "instance_count"), 2);
    EXPECT_EQ(GetReal(self, "instance_id", 0), 100001);
    EXPECT_EQ(GetReal(self, "instance_id", 1), 100002);
    // The room has two instances, so 2 is the first index past them. Unlike the view and
    // background rows, a read without an index does not fall back to element 0 here but gives -4.
    const int Outside[] = {2, -1, NoArrayIndex, INT32_MAX};
    for (int index : Outside) EXPECT_EQ(GetReal(self, "instance_id", index), -4) << index;
}

TEST_F(BuiltinVariables, CaptionsAndStringRowsKeepTheirOwnCopies) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();

    ScriptValue s = Str("Points: ");
    ASSERT_TRUE(Variable_SetById(self, Var("caption_score"), NoArrayIndex, &s));
    // The caller's text is changed after the write, so a row that had kept the pointer would now
    // read "Xoints: ".
    s.str[0] = 'X';
    ScriptValue_Free(&s);
    EXPECT_EQ(GetText(self, "caption_score"), "Points: ");
    EXPECT_STREQ(caption_score, "Points: ");
    // A read hands out a copy too.
    Read copy = Get(self, "caption_score");
    ASSERT_EQ(ScriptValue_Kind(copy.value), VALUE_STRING);
    // Different pointers mean the caller may free or change what it read without touching the
    // engine's caption.
    EXPECT_NE(copy.value.str, caption_score);
    ScriptValue_Free(&copy.value);

    EXPECT_EQ(GetText(self, "caption_lives"), "") << "no caption reads empty";
    EXPECT_EQ(GetText(self, "caption_health"), "Health: ");
    // A string value whose text pointer is null. It is accepted, unlike a value of another kind,
    // and clears the caption.
    EXPECT_TRUE(Set(self, "caption_health", Of(VALUE_STRING, 0)));
    EXPECT_EQ(caption_health, nullptr) << "a string without text leaves none";

    EXPECT_TRUE(Set(self, "error_last", Str("my error")));
    EXPECT_EQ(GetText(self, "error_last"), "my error");
    // This flag compares the value with 0.5 directly, so 0.5 itself is true. That differs from
    // room_persistent, where 0.5 is first rounded to 0.
    EXPECT_TRUE(Set(self, "error_occurred", Real(0.49)));
    EXPECT_EQ(GetReal(self, "error_occurred"), 0) << "no rounding: 0.49 is false";
    EXPECT_TRUE(Set(self, "error_occurred", Real(0.5)));
    EXPECT_EQ(GetReal(self, "error_occurred"), 1);

    EXPECT_TRUE(Set(self, "show_score", Real(0)));
    EXPECT_EQ(show_score, 0);
    // Writing show_score also records that the game has set it, even when the value written is 0.
    EXPECT_EQ(show_score_set, 1);

    // A caption of a megabyte is kept whole.
    std::string big(1 << 20, 'c');
    // One different letter in the middle makes the text uneven, so pieces copied in the wrong
    // place would show.
    big[12345] = 'd';
    EXPECT_TRUE(Set(self, "room_caption", Str(big.c_str())));
    EXPECT_EQ(GetText(self, "room_caption"), big);
    // A short text after a long one must leave nothing of the old text behind.
    EXPECT_TRUE(Set(self, "room_caption", Str("short")));
    EXPECT_EQ(GetText(self, "room_caption"), "short");
    EXPECT_TRUE(Set(self, "caption_lives", Str(big.c_str())));
    EXPECT_EQ(GetText(self, "caption_lives"), big);

    std::string program = GetProgramFileName();
    // The folder is given without its closing separator.
    EXPECT_EQ(GetText(self, "program_directory"), program.substr(0, program.rfind('/')));
    char* temp = TempDirectory_Get();
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(GetText(self, "temp_directory"), temp);
    // The function returns a managed block that belongs to the caller, hence the free. The row's
    // own text is a separate copy.
    MemMgr_Free(temp);
    // When no working directory is set the function may return null, and the row then reads as an
    // empty text.
    EXPECT_EQ(GetText(self, "working_directory"), LoadSave_GetWorkingDirectory() ? LoadSave_GetWorkingDirectory() : "");

    EXPECT_EQ(GetText(self, "game_guid"), "");
    EXPECT_EQ(GetReal(self, "secure_mode"), 0);
    EXPECT_EQ(GetReal(self, "game_id"), 424242);
    // The row is the data's debug bit turned round: a clear bit reads 1 and a set bit reads 0.
    EXPECT_EQ(GetReal(self, "debug_mode"), 1) << "the data's debug bit is clear";
}

TEST_F(BuiltinVariables, DataOfADebugBuildReadsDebugModeZero) {
    Build();
    ASSERT_TRUE(Open(true));
    EXPECT_EQ(GetReal(First(), "debug_mode"), 0);
}

TEST_F(BuiltinVariables, KeyboardRowsRoundTripTheirText) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    EXPECT_TRUE(Set(self, "keyboard_lastchar", Str("abc")));
    // Only the first character of the text is kept.
    EXPECT_EQ(IO_GetLastChar(), 'a');
    EXPECT_EQ(GetText(self, "keyboard_lastchar"), "a");
    EXPECT_TRUE(Set(self, "keyboard_lastchar", Of(VALUE_STRING, 0)));
    EXPECT_EQ(IO_GetLastChar(), 'a') << "a value without text changes nothing";
    // The character is set directly to one outside ASCII, so the getter has to encode it: 0x0410
    // becomes the two UTF-8 bytes D0 90.
    g_Input.keys.lastChar = 0x0410;
    EXPECT_EQ(GetText(self, "keyboard_lastchar"), "\xD0\x90");

    // The second text mixes characters of two, one and three bytes in UTF-8. The last one shows
    // that the string can be emptied.
    const std::string Texts[] = {"plain", "\xD0\x90\xD0\x91 \xE2\x82\xAC", ""};
    for (const std::string& text : Texts) {
        EXPECT_TRUE(Set(self, "keyboard_string", Str(text.c_str())));
        EXPECT_EQ(GetText(self, "keyboard_string"), text);
    }
    // Invalid UTF-8: a cut sequence and a lone continuation byte decode safely.
    EXPECT_TRUE(Set(self, "keyboard_string", Str("ab\xE2\x82")));
    std::string cut = GetText(self, "keyboard_string");
    // Only the intact beginning is checked. What the cut sequence turns into is left open.
    EXPECT_EQ(cut.substr(0, 2), "ab");
    EXPECT_TRUE(Set(self, "keyboard_string", Str("\x80\xBFz")));
    // The result is ignored: the point is that the text can be stored and read without running
    // past its end.
    GetText(self, "keyboard_string");

    EXPECT_TRUE(Set(self, "keyboard_key", Real(65)));
    EXPECT_EQ(IO_GetKey(), 65);
    EXPECT_TRUE(Set(self, "keyboard_lastkey", Real(66.4)));
    // 66.4 is rounded to the nearest key code.
    EXPECT_EQ(GetReal(self, "keyboard_lastkey"), 66);
    EXPECT_TRUE(Set(self, "mouse_button", Real(2)));
    EXPECT_EQ(IO_GetButton(0), 2);
    EXPECT_TRUE(Set(self, "mouse_lastbutton", Real(3)));
    EXPECT_EQ(GetReal(self, "mouse_lastbutton"), 3);
}

TEST_F(BuiltinVariables, ClockRowsMatchTheClockReadAroundTheCall) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    // Read until the second does not turn over during the reads.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The time is noted before the rows are read and compared again after them. If the second
        // changed in between, the rows may belong to two different moments, so the pass is thrown
        // away and repeated, at most five times.
        std::time_t t0 = std::time(nullptr);
        std::tm before{};
        localtime_r(&t0, &before);
        double year = GetReal(self, "current_year"), month = GetReal(self, "current_month");
        double day = GetReal(self, "current_day"), weekday = GetReal(self, "current_weekday");
        double hour = GetReal(self, "current_hour"), minute = GetReal(self, "current_minute");
        double second = GetReal(self, "current_second");
        if (std::time(nullptr) != t0) continue;
        // tm_year counts from 1900 and tm_mon from 0, while the rows give the full year and months
        // from 1.
        EXPECT_EQ(year, before.tm_year + 1900);
        EXPECT_EQ(month, before.tm_mon + 1) << "January is 1";
        EXPECT_EQ(day, before.tm_mday);
        EXPECT_EQ(weekday, before.tm_wday);
        EXPECT_EQ(hour, before.tm_hour);
        EXPECT_EQ(minute, before.tm_min);
        EXPECT_EQ(second, before.tm_sec);
        break;
    }
    // The timer counts microseconds. Reading it before and after gives two bounds the row must lie
    // between, so no exact moment has to be guessed.
    int64_t t0 = Timing_GetTime() / 1000;
    double now = GetReal(self, "current_time");
    int64_t t1 = Timing_GetTime() / 1000;
    EXPECT_GE(now, t0);
    EXPECT_LE(now, t1);
    EXPECT_EQ(now, std::floor(now)) << "whole milliseconds";
}

TEST_F(BuiltinVariables, DateFieldsFollowTheTimeZoneSetting) {
    Date_LocalTime = false;
    std::time_t t0 = std::time(nullptr);
    std::tm now = Date_GetCurrentTime();
    std::tm utc{};
    gmtime_r(&t0, &utc);
    // The setting is global, so it is restored before the possible skip below, which leaves the
    // test at once.
    Date_LocalTime = true;
    if (std::time(nullptr) != t0) GTEST_SKIP() << "the second turned over";
    EXPECT_EQ(now.tm_hour, utc.tm_hour);
    EXPECT_EQ(now.tm_mday, utc.tm_mday);
    EXPECT_EQ(now.tm_sec, utc.tm_sec);
}

// ---------------------------------------------------------------------------
// The instance's rows

TEST_F(BuiltinVariables, PositionAndMotionKeepTheBoxAndTheMotionInStep) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    // The box follows the sprite: x less the origin's 4 gives the left edge, 6, and the inclusive
    // right edge is 15 further on, at 21.
    EXPECT_EQ(GetReal(self, "bbox_right"), 10 - 4 + 15);
    EXPECT_TRUE(Set(self, "x", Real(50)));
    EXPECT_EQ(GetReal(self, "bbox_right"), 50 - 4 + 15) << "the box at the new x";
    EXPECT_EQ(GetReal(self, "bbox_left"), 46);
    EXPECT_TRUE(Set(self, "y", Real(100)));
    // The origin's y is 2, so the top is 100 - 2 = 98, and the inclusive bottom is 7 below it,
    // 105.
    EXPECT_EQ(GetReal(self, "bbox_top"), 98);
    EXPECT_EQ(GetReal(self, "bbox_bottom"), 105);
    EXPECT_EQ(self->x, 50) << "y leaves x";
    EXPECT_TRUE(Set(self, "image_xscale", Real(2)));
    // The scale doubles the origin to 8 and the width to 32. The left edge is 50 - 8 = 42 and the
    // right edge lies 31 further on, at 73.
    EXPECT_EQ(GetReal(self, "bbox_right"), 50 - 8 + 31);
    EXPECT_EQ(GetReal(self, "sprite_width"), 32);
    EXPECT_EQ(GetReal(self, "sprite_xoffset"), 8);
    EXPECT_EQ(GetReal(self, "sprite_height"), 8);
    EXPECT_EQ(GetReal(self, "sprite_yoffset"), 2);

    EXPECT_TRUE(Set(self, "hspeed", Real(3)));
    EXPECT_EQ(GetReal(self, "direction"), 0);
    EXPECT_EQ(GetReal(self, "speed"), 3);
    EXPECT_TRUE(Set(self, "direction", Real(90)));
    // Direction 90 points up and y grows downwards, so a speed of 3 becomes a vspeed of -3. The
    // tolerance is for the rounding of the trigonometry.
    EXPECT_NEAR(GetReal(self, "vspeed"), -3, 1e-6);
    EXPECT_TRUE(Set(self, "speed", Real(0)));
    EXPECT_EQ(GetReal(self, "hspeed"), 0);
    EXPECT_EQ(GetReal(self, "vspeed"), 0);
    // With both components at 0 the direction can no longer be worked out from them, so it has to
    // be kept on its own.
    EXPECT_EQ(GetReal(self, "direction"), 90) << "speed 0 keeps the direction";

    EXPECT_TRUE(Set(self, "x", Real(0.1)));
    EXPECT_EQ(GetReal(self, "x"), static_cast<double>(0.1f)) << "positions are single precision";
}

TEST_F(BuiltinVariables, AlarmsFlagsAndImageRows) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    // There are twelve alarms, 0 to 11, so 12 is the first index outside. Such an index addresses
    // alarm 0 for reading and writing alike.
    EXPECT_TRUE(Set(self, "alarm", Real(7), 12));
    EXPECT_EQ(self->alarms[0], 7) << "alarm[12] is alarm 0";
    EXPECT_EQ(GetReal(self, "alarm", 12), 7);
    EXPECT_EQ(GetReal(self, "alarm"), 7) << "no index: alarm 0";
    EXPECT_TRUE(Set(self, "alarm", Real(4.5), 11));
    EXPECT_EQ(self->alarms[11], 4);
    EXPECT_TRUE(Set(self, "alarm", Real(1), INT32_MIN));
    EXPECT_EQ(self->alarms[0], 1);

    struct FlagCase {
        double value;
        int visible;
    };
    // The value is rounded, ties to even, and anything but 0 then counts as visible: 0.5 gives 0,
    // and -1 gives 1.
    const FlagCase Flags[] = {{-1, 1}, {0.4, 0}, {0.6, 1}, {2, 1}, {0, 0}, {0.5, 0}, {1.5, 1}};
    for (const FlagCase& c : Flags) {
        EXPECT_TRUE(Set(self, "visible", Real(c.value)));
        EXPECT_EQ(self->visible, c.visible) << c.value;
        EXPECT_EQ(GetReal(self, "visible"), c.visible);
    }
    EXPECT_TRUE(Set(self, "timeline_running", Real(0.5)));
    EXPECT_EQ(self->timeline_running, 0) << "timeline flags need nearest > 0.5";
    // Here -1 is false, unlike for visible, because the rounded value has to be above 0.5 and not
    // merely different from 0.
    EXPECT_TRUE(Set(self, "timeline_running", Real(-1)));
    EXPECT_EQ(self->timeline_running, 0);

    EXPECT_EQ(GetReal(self, "image_number"), 4);
    self->image_index = 1;
    // Choosing a single frame also stops the animation, by setting image_speed to 0.
    EXPECT_TRUE(Set(self, "image_single", Real(2)));
    EXPECT_EQ(self->image_index, 2);
    EXPECT_EQ(self->image_speed, 0);
    EXPECT_EQ(GetReal(self, "image_single"), 2);
    // A negative value starts the animation again with speed 1, and the row then reads -1 instead
    // of a frame.
    EXPECT_TRUE(Set(self, "image_single", Real(-1)));
    EXPECT_EQ(self->image_speed, 1);
    EXPECT_EQ(self->image_index, 2) << "the animation starts from the current frame";
    EXPECT_EQ(GetReal(self, "image_single"), -1);
    // The sprite has four frames, so the row holds an index beyond them.
    EXPECT_TRUE(Set(self, "image_index", Real(100)));
    EXPECT_EQ(GetReal(self, "image_index"), 100) << "stored unwrapped";

    EXPECT_TRUE(Set(self, "image_blend", Real(16777215.0)));
    EXPECT_EQ(self->image_blend, 0xFFFFFFu);
    EXPECT_EQ(GetReal(self, "image_blend"), 16777215.0);

    EXPECT_TRUE(Set(self, "timeline_index", Real(57)));
    EXPECT_EQ(GetReal(self, "timeline_index"), 57) << "no such timeline: stored anyway";
    EXPECT_TRUE(Set(self, "path_position", Real(3)));
    EXPECT_EQ(self->path_position, 1) << "clamped";
    EXPECT_TRUE(Set(self, "sprite_index", Real(-1)));
    // Without a sprite the size and the frame number read 0 and the reads still succeed.
    EXPECT_EQ(GetReal(self, "sprite_width"), 0) << "no sprite";
    EXPECT_EQ(GetReal(self, "image_number"), 0);
    EXPECT_EQ(GetReal(self, "object_index"), 0);
    EXPECT_EQ(GetReal(self, "id"), 100001);
}

TEST_F(BuiltinVariables, ADepthChangeQueuesTheInstanceOnceAndTheStageResortsIt) {
    Build();
    ASSERT_TRUE(Open());
    ASSERT_EQ(CurrentRoom->active.head, First());
    // Both start at -1, which no count can be, so a step that never ran would fail the checks
    // below.
    int queuedAfterSameDepth = -1, queuedAfterWrites = -1;
    g_step = [&](CObjectInstance* self) {
        if (self->id != 100002) return;
        ASSERT_TRUE(Set(self, "depth", Real(0)));
        queuedAfterSameDepth = PendingDepthChanges.count;
        // Three changes in a row queue the instance once, and the last depth, -7, is the one in
        // force at the end.
        for (double d : {-5.0, -6.0, -7.0}) ASSERT_TRUE(Set(self, "depth", Real(d)));
        queuedAfterWrites = PendingDepthChanges.count;
        // The order must not change while the stage is still going through the list, or an
        // instance could be skipped or visited twice.
        EXPECT_EQ(CurrentRoom->active.head, First()) << "the old place is kept during the stage";
    };
    Runner_StepFrames(1);
    g_step = nullptr;
    EXPECT_EQ(queuedAfterSameDepth, 0) << "the current depth queues nothing";
    EXPECT_EQ(queuedAfterWrites, 1);
    // Depth -7 is below the other instance's 0, and the lower depth now stands first in the list.
    EXPECT_EQ(CurrentRoom->active.head, Second()) << "re-sorted at the stage's end";
    EXPECT_EQ(GetReal(Second(), "depth"), -7);
}

TEST_F(BuiltinVariables, PhysicsRowsFailWithoutABody) {
    Build();
    ASSERT_TRUE(Open());
    CObjectInstance* self = First();
    ASSERT_EQ(self->physicsObject, nullptr);
    float x = self->x;
    for (const char* name : AllNames) {
        if (std::string(name).rfind("phy_", 0) != 0) continue;
        ScriptValue result = Real(42);
        // The element index is 0 so that array rows such as phy_collision_x get a valid one, and
        // the missing body is the reason for the failure.
        EXPECT_FALSE(Variable_GetById(self, Var(name), 0, &result)) << name;
        EXPECT_EQ(Describe(result), Describe(Real(42))) << name << ": the result is left as it was";
        EXPECT_FALSE(Set(self, name, Real(1))) << name;
    }
    // Writing phy_position_x among the others must not have moved the instance.
    EXPECT_EQ(self->x, x);
}

TEST_F(BuiltinVariables, EngineValuesAmongTheInstanceRows) {
    Build();
    ASSERT_TRUE(Open());
    Runner_StepFrames(2);
    CObjectInstance* self = First();
    EXPECT_EQ(GetReal(self, "delta_time"), static_cast<double>(Run_DeltaTime));
    EXPECT_EQ(GetReal(self, "iap_data"), -1);
    EXPECT_EQ(GetReal(self, "webgl_enabled"), 1);
    EXPECT_EQ(GetReal(self, "async_load"), -1) << "outside asynchronous events";
    EXPECT_EQ(GetReal(nullptr, "webgl_enabled"), 1) << "engine values need no instance";
    // Without an instance the read reports failure and does not crash.
    Read none = Get(nullptr, "x");
    EXPECT_FALSE(none.ok) << "instance rows need an instance";
    ScriptValue_Free(&none.value);
}

TEST_F(BuiltinVariables, EventRowsReadTheEventBeingPerformed) {
    Build();
    ASSERT_TRUE(Open());
    std::vector<double> seen;
    g_step = [&](CObjectInstance* self) {
        // Only one instance records, so exactly four values are expected.
        if (self->id != 100001) return;
        for (const char* name : {"event_type", "event_number", "event_object", "event_action"})
            seen.push_back(GetReal(self, name));
    };
    Runner_StepFrames(1);
    g_step = nullptr;
    // Type 3 and number 0 are the step event as Build declares it, and object 0 is the game's only
    // object.
    EXPECT_EQ(seen, (std::vector<double>{3, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// The platform's rows

TEST_F(BuiltinVariables, PlatformRows) {
    Build();
    ASSERT_TRUE(Open());
    EXPECT_EQ(GetReal(nullptr, "os_type"), 0);
    EXPECT_EQ(GetReal(nullptr, "os_device"), -1);
    EXPECT_EQ(GetReal(nullptr, "os_browser"), -1);
    utsname name;
    ASSERT_EQ(uname(&name), 0);
    // The expected number comes from the running kernel's release text, so the test does not
    // depend on one system. The function itself is tested with fixed texts further down.
    EXPECT_EQ(GetReal(nullptr, "os_version"), Zarn_OSVersion(name.release));
    // The major version is multiplied by 65536, so this would fail if the text could not be
    // parsed, which gives -1.
    EXPECT_GT(GetReal(nullptr, "os_version"), 65536) << name.release;
    // The data gives no window size: the first room's start sized the back buffer to the room.
    EXPECT_EQ(GetReal(nullptr, "browser_width"), 640);
    EXPECT_EQ(GetReal(nullptr, "browser_height"), 480);
}

TEST(ZarnOSVersion, ReleaseTextsGiveMajorAndMinor) {
    const std::pair<const char*, int> Cases[] = {
        {"6.1.0-13-amd64", 6 * 65536 + 1}, {"5.15", 5 * 65536 + 15}, {"4.19.0", 4 * 65536 + 19},
        {"10.0.19045", 10 * 65536}, {"6", -1}, {"", -1}, {"x.1", -1}, {"6.x", -1}, {nullptr, -1},
        {"-1.2", -1}, {"99999999999.1", -1}};
    // 6.1 gives 6 * 65536 + 1 = 393217, and what follows the minor number is ignored. A missing or
    // non-numeric part, a negative one, one too large for an int and a null text all give -1.
    for (auto [release, version] : Cases) EXPECT_EQ(Zarn_OSVersion(release), version) << (release ? release : "null");
}

// ---------------------------------------------------------------------------
// Rows the graphics device answers

class BuiltinVariablesDevice : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        // The table is emptied first, because registering adds rows at the end and a table left by
        // an earlier test would shift every id.
        Variable_FreeBuiltins();
        Run_RegisterBuiltinVariables();
        MakeRecords();
        // No game is loaded in this fixture, so the names are bound here by a lookup instead of by
        // the loader.
        for (VariableLinkRecord& record : g_records) record.id = Variable_FindBuiltin(record.name);
        fps_real = 0;  // as at start-up: an earlier test's frames are not this one's
    }
    void TearDown() override {
        Variable_FreeBuiltins();
        GraphicsRecordFixture::TearDown();
    }
};

TEST_F(BuiltinVariablesDevice, DisplayAAIsTheSetOfSampleCountsTheDeviceAccepts) {
    // Each accepted sample count is its own bit, so the row is a sum: a limit of 8 gives 2 + 4 + 8
    // = 14. One sample is no anti-aliasing and gives 0.
    const std::pair<uint32_t, int> Cases[] = {{0, 0}, {1, 0}, {2, 2}, {4, 2 | 4}, {8, 2 | 4 | 8}, {16, 2 | 4 | 8 | 16}};
    for (auto [maxSamples, expected] : Cases) {
        Record_Adapter().maxSamples = maxSamples;
        ASSERT_TRUE(Graphics::Init(nullptr, 320, 200, WINDOW_OPTION_VSYNC));
        EXPECT_EQ(GetReal(nullptr, "display_aa"), expected) << maxSamples;
        EXPECT_EQ(GetReal(nullptr, "browser_width"), 320);
        EXPECT_EQ(GetReal(nullptr, "browser_height"), 200);
        // The device is released on every pass so that the next one starts anew with its own
        // limit.
        Graphics_TestRelease();
    }
}

TEST_F(BuiltinVariablesDevice, FpsRealIsOneSecondOverTheLastFramesTime) {
    EXPECT_EQ(GetReal(nullptr, "fps_real"), 0) << "no frame measured yet";
    Start();
    // Cleared first, because the lower bound below adds this time and a value from earlier frames
    // would loosen it.
    g_PresentTime = 0;
    // In microseconds: 20000 allows at most 50 frames a second and 5000 at most 200.
    const int Sleeps[] = {20000, 5000};
    for (int sleep : Sleeps) {
        int64_t before = Timing_GetTime();
        Graphics::BeginScene();
        usleep(sleep);
        Graphics::EndScene();
        int64_t after = Timing_GetTime();
        double rate = GetReal(nullptr, "fps_real");
        EXPECT_EQ(rate, static_cast<double>(fps_real));
        // usleep waits at least the time asked for, so the frame cannot have been faster than
        // this.
        EXPECT_LE(rate, 1000000.0 / sleep) << sleep;
        // The two timer reads enclose the whole frame, so their difference plus the present time
        // is the longest it can have taken, which gives the lowest possible rate.
        EXPECT_GE(rate, 1000000.0 / static_cast<double>(after - before + g_PresentTime)) << sleep;
        End_Frame(true);
    }
}

// ---------------------------------------------------------------------------
// Without a room

class BuiltinVariablesNoRoom : public ::testing::Test {
protected:
    void SetUp() override {
        Variable_FreeBuiltins();
        Run_RegisterBuiltinVariables();
        MakeRecords();
        // The binding is done by hand, as no game is opened. The rows are then read without an
        // instance.
        for (VariableLinkRecord& record : g_records) record.id = Variable_FindBuiltin(record.name);
        SetCurrentRoom(nullptr);
    }
    void TearDown() override { Variable_FreeBuiltins(); }
};

TEST_F(BuiltinVariablesNoRoom, RoomViewAndBackgroundRowsReadZeroAndRefuseWrites) {
    for (const char* name : AllNames) {
        std::string n = name;
        // rfind with position 0 tests only the beginning of the name. The row "room" has no
        // underscore and so is not among them.
        bool roomRow = n.rfind("room_", 0) == 0 || n.rfind("view_", 0) == 0 || n.rfind("background_", 0) == 0 ||
                       n == "instance_count";
        // These three carry a matching prefix but are left out of the check for 0.
        if (!roomRow || n == "room_first" || n == "room_last" || n == "view_current") continue;
        Read r = Get(nullptr, n, 0);
        EXPECT_TRUE(r.ok) << n;
        // The caption is a text row, so without a room it reads as an empty string and not as 0.
        if (n == "room_caption") { EXPECT_EQ(Describe(r.value), "s:") << n; }
        else EXPECT_EQ(Describe(r.value), Describe(Real(0))) << n;
        ScriptValue_Free(&r.value);
        // Both a number and a text are tried, so each writable row gets one value of its own kind,
        // and that refusal must come from the missing room.
        if (!ReadOnly.count(n)) {
            EXPECT_FALSE(Set(nullptr, n, Real(1), 0)) << n;
            EXPECT_FALSE(Set(nullptr, n, Str("caption"), 0)) << n;
        }
    }
    // Without a room there is no instance list, so the row gives the same -4 as for an index
    // outside it.
    EXPECT_EQ(GetReal(nullptr, "instance_id", 0), -4);
}

}  // namespace
