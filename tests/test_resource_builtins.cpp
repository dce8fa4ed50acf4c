// The resource built-ins called by name: scripts run by index, paths, time
// lines, objects, rooms and the asset lookups, on tables filled for each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/timeline/TimeLine_Main.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/ContainerBytes.h"
#include "tests/DSFixture.h"
#include "tests/WorldFixtures.h"

namespace {

using Arg = BuiltinArg;

// What the recording script saw.
int g_calls = 0;
// ArgumentCount as it stood inside the last recorded script; -1 until one has run.
int32_t g_argumentCount = -1;
// All argument registers as numbers, those beyond the argument count included, so a test can see
// what an unused register holds during a call.
std::vector<double> g_registers;

// Takes its arguments from the registers and not from its parameters. The result is freed before
// the 42 goes in, as it holds a value made by the caller.
ScriptValue* RecordScript(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    ++g_calls;
    g_argumentCount = ArgumentCount;
    g_registers.clear();
    for (int i = 0; i < ArgumentRegisterCount; ++i) g_registers.push_back(ScriptValue_AsReal(*VM_ArgumentRegister(i)));
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, 42);
    return result;
}
// Returns nothing: the result stays as the caller made it.
ScriptValue* SilentScript(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    ++g_calls;
    return result;
}

// The names are those of the chunk below with vns_Script_ in front; the two lists have to be kept
// in step.
const CompiledCodeEntry Entries[] = {
    {"vns_Script_scr_record", nullptr, RecordScript},
    {"vns_Script_scr_silent", nullptr, SilentScript},
};
const CompiledGameCode Game = {Entries, 2, nullptr, nullptr, 0, 0, nullptr, 0};

// A "SCPT" chunk naming the two scripts above.
Bytes ScriptContainer() {
    // The chunk is a count, one slot for each script, then the texts and records. A record's
    // offset is not known when its slot is written, so the slot starts as 0 and is patched later.
    ChunkData c;
    c.Word(2);
    // A braced list is evaluated from left to right, so slots[0] is the earlier word in the chunk.
    size_t slots[2] = {c.Word(0), c.Word(0)};
    const char* names[2] = {"scr_record", "scr_silent"};
    for (int i = 0; i < 2; ++i) {
        // The text is written first, so c.Here() on the next line is the start of the record,
        // whose first word is the offset of that text.
        uint32_t name = c.Text(names[i]);
        c.Patch(slots[i], c.Here());
        c.Word(name);
        c.Word(static_cast<uint32_t>(i));
    }
    return c.Container("SCPT");
}

// Swaps process-wide consoles, settings and tables for the length of a test. What SetUp saves,
// TearDown puts back, so a new global changed here needs a line in both.
class ResourceBuiltins : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        Dialog_SetUnattended(true);
        Code_Error_Reset();
        dialogs_ = Option_ErrorDialogs;
        Option_ErrorDialogs = false;
        console_ = g_MessageConsole;
        // The global points into the fixture from here on. It has to be restored before the
        // fixture is destroyed, or it would be left dangling.
        g_MessageConsole = &messages_;
        trace_ = g_TraceConsole;
        g_TraceConsole = &traceLines_;
        Path_Init();
        Code_InstallCompiledCode(&Game);
        // Held in a member so that the bytes stay in place during the test, up to IFFWad_Free in
        // TearDown.
        data_ = ScriptContainer();
        ASSERT_TRUE(Dispatch(data_));
        ASSERT_TRUE(Script_Prepare());
        // Emptied first, so the number of rows a test reads is that of the resource functions
        // alone.
        Code_Function_Free();
        InitResourceFunctions();
        g_calls = 0;
    }
    void TearDown() override {
        Code_Function_Free();
        Script_Clear();
        Path_Free();
        Room_Free();
        TimeLine_Clear();
        Background_ClearNames();
        Font_ClearNames();
        Sprite_Init();
        IFFWad_Free();
        Code_FreeArguments();
        g_MessageConsole = console_;
        g_TraceConsole = trace_;
        Option_ErrorDialogs = dialogs_;
        Code_Error_Reset();
        // One test lowers the version to 700. Without this line the next one would register the
        // older set.
        GameDataVersion = 800;
        WorldFixture::TearDown();
    }
    // Results come back as display text: a number is compared with "42", and a string carries
    // quotes of its own.
    std::string Call(const char* name, const std::vector<Arg>& args) { return CallBuiltinShown(name, args); }
    // The run-time error lines since the last look.
    std::string Errors() {
        return messages_.Take();
    }

    Bytes data_;
    CaptureConsole messages_, traceLines_;
    tagIConsole* console_ = nullptr;
    tagIConsole* trace_ = nullptr;
    bool dialogs_ = true;
};

bool Registered(const char* name) {
    int id = -1;
    return Code_Function_Find(name, &id);
}

TEST_F(ResourceBuiltins, TheVersionInForceChoosesTheFormsRegistered) {
    EXPECT_TRUE(Registered("sprite_add_sprite"));
    EXPECT_TRUE(Registered("background_add_background"));
    EXPECT_TRUE(Registered("script_execute"));
    EXPECT_EQ(Code_Function_Count(), 184);
    // Registering adds rows and does not replace equal names, so without this the count would be
    // the sum of both sets and the newer names would still be found.
    Code_Function_Free();
    GameDataVersion = 700;
    InitResourceFunctions();
    EXPECT_FALSE(Registered("sprite_add_sprite"));
    EXPECT_FALSE(Registered("background_replace_background"));
    EXPECT_TRUE(Registered("background_replace_alpha"));
    EXPECT_TRUE(Registered("asset_get_type"));
    // The totals are fixed numbers, so a built-in added to or taken from the registration needs
    // them changed too.
    EXPECT_EQ(Code_Function_Count(), 183);
}

TEST_F(ResourceBuiltins, ScriptExecutePassesFifteenValuesAndRestoresTheCaller) {
    // Gives each register a value of its own, 1000 and up, which the script call has to set aside
    // and bring back. The old value is freed first, since it may own text.
    for (int i = 0; i < ArgumentRegisterCount; ++i) {
        ScriptValue_Free(&ArgumentRegisters[i]);
        ArgumentRegisters[i] = Real(1000 + i);
    }
    ArgumentCount = 2;
    std::vector<Arg> args = {0};  // scr_record, then 20 values
    for (int i = 1; i <= 20; ++i) args.emplace_back(i * 10);
    EXPECT_EQ(Call("script_execute", args), "42");
    EXPECT_EQ(g_calls, 1);
    // Twenty values follow the script index but 15 are passed on. The last one to arrive is 150,
    // in register 14.
    EXPECT_EQ(g_argumentCount, 15);
    ASSERT_EQ(g_registers.size(), 16u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(g_registers[i], (i + 1) * 10) << i;
    // Neither the sixteenth value, 160, nor the caller's 1015 is seen here: the register past the
    // arguments reads as 0 during the call.
    EXPECT_EQ(g_registers[15], 0);
    EXPECT_EQ(ArgumentCount, 2);
    for (int i = 0; i < ArgumentRegisterCount; ++i) EXPECT_EQ(ScriptValue_AsReal(ArgumentRegisters[i]), 1000 + i);
    EXPECT_EQ(Errors(), "");

    EXPECT_EQ(Call("script_execute", {0, "two", 3}), "42");
    // The script index is not counted, so "two" and 3 make a count of 2.
    EXPECT_EQ(g_argumentCount, 2);
}

TEST_F(ResourceBuiltins, ScriptExecuteOfNoScriptReportsAndANoReturnScriptGivesZero) {
    // A text, even the name of a real script, an index past the end, a negative index and no
    // argument at all are each treated as no script.
    const std::vector<std::vector<Arg>> missing = {{"scr_record"}, {7}, {-1}, {}};
    for (const auto& args : missing) {
        EXPECT_EQ(Call("script_execute", args), "0");
        EXPECT_NE(Errors().find("Trying to execute non-existing script."), std::string::npos);
    }
    EXPECT_EQ(g_calls, 0);
    // Script 1 leaves its result alone, so the 0 is what the result held before the script ran.
    // The call count shows that it did run.
    EXPECT_EQ(Call("script_execute", {1, 5}), "0");
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(Call("script_exists", {1}), "1");
    EXPECT_EQ(Call("script_get_name", {1}), "\"scr_silent\"");
    EXPECT_EQ(Call("script_get_name", {9}), "\"<undefined>\"");
}

TEST_F(ResourceBuiltins, PathsAssignAppendAndEditByName) {
    const int p = Path_Add(), q = Path_Add();
    EXPECT_EQ(Call("path_add_point", {p, 10, 20, 100}), "0");
    EXPECT_EQ(Call("path_add_point", {p, 30, 20, 50}), "0");
    EXPECT_EQ(Call("path_get_number", {p}), "2");
    EXPECT_EQ(Call("path_get_point_speed", {p, 1}), "50");
    EXPECT_EQ(Call("path_get_point_x", {77, 0}), "-1");

    Call("path_assign", {p, p});
    const std::string errors = Errors();
    const size_t self = errors.find("ERROR: Can not assign a path to itself!");
    ASSERT_NE(self, std::string::npos) << errors;
    // Searching on from the first message also checks the order: the path's own complaint, then
    // the built-in's.
    EXPECT_NE(errors.find("Error assigning a path.", self), std::string::npos) << errors;

    Call("path_assign", {q, p});
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(Call("path_get_number", {q}), "2");
    Call("path_append", {q, p});
    // Assigning gave q the two points of p, and appending adds the same two again, so 2 becomes 4.
    EXPECT_EQ(Call("path_get_number", {q}), "4");
    Call("path_append", {q, 99});
    EXPECT_NE(Errors().find("Appending a non-existing path."), std::string::npos);
    Call("path_set_precision", {q, 12});
    // 12 is above the upper limit and is brought down to 8 without being refused.
    EXPECT_EQ(Call("path_get_precision", {q}), "8");
    EXPECT_EQ(Call("path_delete", {99}), "0");
    EXPECT_NE(Errors().find("Trying to delete non-existing path."), std::string::npos);
}

TEST_F(ResourceBuiltins, TimeLineMomentsStayInOrderAndAnExistingMomentIsKept) {
    const int t = TimeLine_Add();
    Call("timeline_moment_add_script", {t, 10, 1});
    Call("timeline_moment_add_script", {t, 5, 0});
    Call("timeline_moment_add_script", {t, 10, 0});  // step 10 keeps script 1
    EXPECT_EQ(Call("timeline_size", {t}), "2");
    EXPECT_EQ(Call("timeline_max_moment", {t}), "10");
    CTimeLine* line = TimeLine_Get(t);
    // Moments are ordered by step, not by when they were added: step 5 came second and is moment
    // 0.
    EXPECT_EQ(line->GetMomentTime(0), 5);
    EXPECT_EQ(line->GetMomentScript(1), 1);
    Call("timeline_clear", {t});
    EXPECT_EQ(Call("timeline_max_moment", {t}), "0");
}

TEST_F(ResourceBuiltins, ObjectNamesParentsAndCycles) {
    CObjectDef* a = InsertObject(0);
    a->SetName("obj_a");
    // With the next line this makes the chain 2, 1, 0, so object 0 is an ancestor of 2 through 1.
    InsertObject(1, 0)->SetName("obj_b");
    InsertObject(2, 1)->SetName("obj_c");
    EXPECT_EQ(Call("object_get_name", {1}), "\"obj_b\"");
    EXPECT_EQ(Call("object_get_name", {5}), "\"<undefined>\"");
    EXPECT_EQ(Call("object_is_ancestor", {2, 0}), "1");
    // An object is not its own ancestor. An unknown object gives -1, which keeps it apart from a
    // plain no.
    EXPECT_EQ(Call("object_is_ancestor", {0, 0}), "0");
    EXPECT_EQ(Call("object_is_ancestor", {5, 0}), "-1");

    // Giving object 0 the parent 2 would close the loop 0, 2, 1, 0, so a cycle has to be looked
    // for along the whole chain and not just at the direct parent.
    struct Case {
        int obj, parent;
        const char* message;
    } cases[] = {{0, 0, "Creating a cycle in the parent relation."},
                 {0, 2, "Creating a cycle in the parent relation."},
                 {0, 9, "Setting a non-existing parent."}};
    for (const Case& c : cases) {
        Call("object_set_parent", {c.obj, c.parent});
        EXPECT_NE(Errors().find(c.message), std::string::npos) << c.obj << " " << c.parent;
        // A refused change leaves the former parent in place, which for object 0 is none.
        EXPECT_EQ(Call("object_get_parent", {0}), "-1");
    }
    Call("object_set_parent", {2, -1});
    EXPECT_EQ(Call("object_get_parent", {2}), "-1");
    Call("object_set_depth", {1, 10.9});
    EXPECT_EQ(Call("object_get_depth", {1}), "10");
    // 0.5 counts as true here, whereas the depth of 10.9 above loses its fraction.
    Call("object_set_solid", {1, 0.5});
    EXPECT_EQ(Call("object_get_solid", {1}), "1");
    EXPECT_EQ(Errors(), "");
}

TEST_F(ResourceBuiltins, AssetTypeTakesTheFirstTableThatKnowsTheName) {
    // The name also belongs to a sprite, and the expected "0" is the object's answer, so objects
    // are asked before sprites.
    InsertObject(0)->SetName("shared");
    Sprite_SetName(0, "shared");
    Font_SetName(0, "scr_record");  // also a script: the font wins
    Path_SetName(Path_Add(), "pth");
    // The number 3 is not a name and gives the same -1 as a name that no table knows.
    const std::vector<std::pair<Arg, const char*>> cases = {
        {"shared", "0"}, {"scr_record", "7"}, {"scr_silent", "6"}, {"pth", "5"}, {"nothing", "-1"}, {3, "-1"}};
    for (const auto& c : cases) EXPECT_EQ(Call("asset_get_type", {c.first}), c.second) << ShowValue(&c.first.v);
    EXPECT_EQ(Call("asset_get_index", {0}), "-1");
}

TEST_F(ResourceBuiltins, AddedInstancesAndTilesTakeIdsOfTheirOwn) {
    const int room = Room_Add();
    ASSERT_EQ(Background_Store(new CBackground{8, 8, false, false, false, -1, nullptr, nullptr}, "bg"), 0);
    // Both counters start at known values, and the next id is one more, so the expected ids can be
    // written out.
    LastInstanceId = 100000;
    LastTileId = 10000000;
    const std::string first = Call("room_instance_add", {room, 1, 2, 0});
    const std::string second = Call("room_instance_add", {room, 3, 4, 0});
    CGameRoom live;
    // Instances of a live room and those added to a room's definition draw on one counter, so this
    // one follows as 100003 and ids do not collide.
    CObjectInstance* made = live.AddInstance(0, 0, 0);  // as instance_create does
    EXPECT_EQ(first, "100001");
    EXPECT_EQ(second, "100002");
    EXPECT_EQ(made->id, 100003);

    EXPECT_EQ(Call("room_tile_add", {room, 0, 0, 0, 8, 8, 0, 0, 0}), "10000001");
    EXPECT_EQ(Call("room_tile_add_ext", {room, 0, 0, 0, 8, 8, 0, 0, 0, 1, 1, 1}), "10000002");
    EXPECT_EQ(Call("room_tile_add", {room, 0, 0, 0, 8, 8, 0, 0, 0}), "10000003");
    EXPECT_EQ(Room_Get(room)->tileCount, 1);
    Call("room_tile_clear", {room});
    EXPECT_EQ(Room_Get(room)->tileCount, 0);
    EXPECT_EQ(Errors(), "");

    EXPECT_EQ(Call("room_tile_add", {room, 5, 0, 0, 8, 8, 0, 0, 0}), "-1");
    EXPECT_NE(Errors().find("Background does not exist."), std::string::npos);
    // A missing room gives -1 without a message, unlike the missing background just above.
    EXPECT_EQ(Call("room_tile_add", {room + 7, 0, 0, 0, 8, 8, 0, 0, 0}), "-1");
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(Call("room_instance_add", {room + 7, 1, 2, 0}), "-1");
}

TEST_F(ResourceBuiltins, RoomSettersChangeTheDefinitionAndIgnoreBadIndices) {
    const int room = Room_Add();
    // View 8 is a bad index, which the setter has to pass over before the valid call for view 2.
    Call("room_set_view", {room, 8, 1, 0, 0, 10, 10, 0, 0, 10, 10, 0, 0, 0, 0, -1});
    Call("room_set_view", {room, 2, 1, 5, 6, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const SRoomView& v = *Room_Get(room)->views[2];
    EXPECT_EQ(v.visible, 1);
    // 70 is the sixth value of the call and 9 the last, so arguments read one place off would show
    // in these checks.
    EXPECT_EQ(v.wview, 70.0f);
    EXPECT_EQ(v.object, 9);
    Call("room_set_background", {room, 1, 1, 0, 3, 2.5, 3.5, 1, 0, 1, -1, 0.5});
    const SRoomBackground& b = *Room_Get(room)->backgrounds[1];
    EXPECT_EQ(b.index, 3);
    // 2.5 and 0.5 are exact in binary, so the floats can be compared for equality.
    EXPECT_EQ(b.x, 2.5f);
    EXPECT_EQ(b.htiled, 1);
    EXPECT_EQ(b.alpha, 0.5f);
    Call("room_set_caption", {room, "Hello"});
    EXPECT_STREQ(Room_Get(room)->caption, "Hello");
    Call("room_set_code", {room, "x = 1"});
    EXPECT_STREQ(Room_Get(room)->creationCodeText, "x = 1");
    EXPECT_EQ(Call("room_duplicate", {room + 3}), "0");
    EXPECT_NE(Errors().find("Trying to duplicate non-existing room."), std::string::npos);
}

}  // namespace
