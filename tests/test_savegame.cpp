// Saved games in writer-made games run through the real loop: the round trip
// of a running game, the stored form against tests/savegame.py (a reader of
// its own), the load queue, and damaged saves refused whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/CaptureConsole.h"
#include "tests/FileSandbox.h"
#include "tests/ValueHelpers.h"
#include "tests/WriterSprites.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// Shared by the whole file: ObjectEvent appends one line for each event it handles, SetUp empties
// it for a new test, and the round trip test empties it before each frame it compares.
std::vector<std::string> g_log;

// One handler serves every event of both objects, so it reads g_CurrentEvent to learn which object
// and event it was called for. std::to_string prints six decimals, so creating a b at 50,60 logs
// "b Create <id> 50.000000,60.000000", the very text the round trip test searches for.
void ObjectEvent(CObjectInstance* self, CObjectInstance*) {
    g_log.push_back(std::string(Object_Name(g_CurrentEvent.index)) + " " +
                    Event_ShortName(g_CurrentEvent.type, g_CurrentEvent.number) + " " + std::to_string(self->id) +
                    " " + std::to_string(self->x) + "," + std::to_string(self->y));
}

// Joins string literals at compile time, so o must be a literal and not a variable. The names must
// stay spelled exactly as Obj builds them, since an event finds its function by that name.
#define EVENTS(o)                                                                                                 \
    {"vns_Object_" o "_Create_0", ObjectEvent, nullptr}, {"vns_Object_" o "_Destroy_0", ObjectEvent, nullptr},   \
        {"vns_Object_" o "_Step_0", ObjectEvent, nullptr}, {"vns_Object_" o "_Alarm_0", ObjectEvent, nullptr}
// The SaveGameData constructor walks this same table to register the code names, so the names in
// the game data and the compiled entries keep one order.
const CompiledCodeEntry Entries[] = {EVENTS("a"), EVENTS("b")};
#undef EVENTS
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
// Variable slots of an instance. Prepare fills indices 0 to 3, so the number cannot go below 4.
constexpr int Slots = 4;

// Makes an object whose four events carry the names of the entries above: for "a", the create
// event gets "vns_Object_a_Create_0". An object added under another name needs its own EVENTS
// line.
GameData::ObjectDef Obj(const std::string& name) {
    GameData::ObjectDef o;
    o.name = name;
    o.sprite = "block";
    // The first of each pair is the event type and the 0 pushed with it is the number within that
    // type, so the alarm here is alarm 0.
    for (auto e : {std::make_pair(0, "Create_0"), {1, "Destroy_0"}, {3, "Step_0"}, {2, "Alarm_0"}})
        o.events.push_back({e.first, 0, "vns_Object_" + name + "_" + e.second});
    return o;
}

GameData::RoomInstance At(int x, int y, const std::string& object) {
    GameData::RoomInstance i;
    i.x = x;
    i.y = y;
    i.object = object;
    return i;
}

// Room 0 (kept) holds a and b and a tile, room 1 an a; a path and a time line.
struct SaveGameData {
    // The order of the Add calls fixes the indices the tests use as bare numbers: object 0 is a,
    // object 1 is b, and the background, the path, the time line and the rooms count from 0
    // likewise.
    explicit SaveGameData(bool physics = false) {
        for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
        builder.General().displayName = "SaveGameTest";
        AddBlockSprite(builder);
        AddColourBackground(builder, "bg", 255, 0, 0);
        builder.AddObject(Obj("a"));
        builder.AddObject(Obj("b"));
        GameData::PathDef path;
        path.name = "p";
        path.closed = false;
        path.points = {{0, 0, 100}, {100, 0, 100}};
        builder.AddPath(path);
        GameData::TimeLineDef line;
        line.name = "t";
        builder.AddTimeLine(line);
        GameData::RoomDef first;
        first.name = "first";
        // Being persistent, this room keeps its state when the game leaves it. A save made in room
        // 1 therefore has to carry two rooms, the current one and this one.
        first.persistent = true;
        // Set so that the restore test can tell that a loaded room takes this flag from the room
        // data: it expects 1 for this room after a load.
        first.clearDisplayBuffer = true;
        first.instances = {At(10, 10, "a"), At(40, 40, "b")};
        GameData::RoomTile tile;
        tile.background = 0;
        tile.width = tile.height = 8;
        tile.depth = 5;
        first.tiles = {tile};
        first.physics.world = physics;
        GameData::RoomDef second;
        second.name = "second";
        second.instances = {At(5, 5, "a")};
        builder.AddRoom(first);
        builder.AddRoom(second);
        builder.General().roomOrder = {0, 1};
        std::string error;
        EXPECT_TRUE(builder.Build(data, &error)) << error;
        // code points into data, so it is filled only after Build has written data, and data must
        // not change afterwards. A copy of this struct would still point at the bytes of the one
        // it was copied from.
        code = {Entries, int32_t(sizeof Entries / sizeof Entries[0]), NoVariables, NoFunctions, 0, Slots,
                data.data(), uint32_t(data.size())};
    }
    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
};

// The constructors are implicit so that a call can list plain numbers and texts in braces. Arg has
// no destructor that frees the value; Call does that once the function has run.
struct Arg {
    Arg(double d) : value(Real(d)) {}      // NOLINT
    Arg(int i) : value(Real(i)) {}         // NOLINT
    Arg(const char* s) : value(Str(s)) {}  // NOLINT
    ScriptValue value;
};
// Runs a built-in function by name, with the first active instance of the current room as both
// self and other. That is why instance_destroy without arguments in Change removes that instance.
// Self is null when there is no room or no active instance.
double Call(const char* name, std::vector<Arg> args = {}) {
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    std::vector<ScriptValue*> pointers;
    // The pointers lead into args, so args must not grow from here until the call is done.
    for (Arg& a : args) pointers.push_back(&a.value);
    ScriptValue result;
    // 12345 is a number no test expects, so a result left untouched is not mistaken for the -1
    // that the save and load functions return.
    ScriptValue_InitReal(&result, 12345);
    CObjectInstance* self = CurrentRoom ? CurrentRoom->active.head : nullptr;
    if (id >= 0) Code_Function_Call(id, self, self, &result, int(pointers.size()), pointers.data());
    for (Arg& a : args) ScriptValue_Free(&a.value);
    // A result that is not a real comes back as -1e300, which fails a comparison with any expected
    // number.
    const double d = ScriptValue_Kind(result) == VALUE_REAL ? result.real : -1e300;
    ScriptValue_Free(&result);
    return d;
}

// Takes the bytes from the start up to the current position, not the whole allocation. It gives
// what was written only as long as nobody has moved the position since.
std::vector<uint8_t> BufferBytes(int id) {
    IBuffer* b = Buffer_Get(id);
    return std::vector<uint8_t>(b->GetData(), b->GetData() + b->m_Position);
}

// The running game's saved form.
std::vector<uint8_t> SavedBytes() {
    // The buffer is new, so writing starts at position 0, and it grows past 1024 bytes as needed.
    // The save is complete when the call returns, unlike a load, which only queues.
    const int id = Buffer_Create(1024, eBuffer_Grow, 1);
    EXPECT_EQ(Call("game_save_buffer", {double(id)}), -1);
    std::vector<uint8_t> bytes = BufferBytes(id);
    Buffer_Delete(id);
    return bytes;
}

// A buffer holding bytes, at position 0.
int BufferOf(const std::vector<uint8_t>& bytes) {
    // The size is kept at 1 or more because the cut test also passes an empty save. Writing leaves
    // the position behind the last byte, so it is moved back to the start for the reader.
    const int id = Buffer_Create(int(bytes.size() ? bytes.size() : 1), eBuffer_Grow, 1);
    Buffer_Get(id)->WriteRaw(bytes.data(), 1, int(bytes.size()));
    Buffer_Get(id)->Seek(0, 0);
    return id;
}

// Searches the active list only; a deactivated instance is not found. Returns null when no active
// instance has this object index.
CObjectInstance* FirstOf(int object) {
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i->object_index == object) return i;
    return nullptr;
}

// Takes over v: the old value is freed first and v is put in its place, so the caller must not
// free v afterwards. The slot index is not checked against Slots.
void SetSlot(CObjectInstance* i, int slot, ScriptValue v) {
    ScriptValue_Free(&i->slots[slot]);
    i->slots[slot] = v;
}

// Fixture that runs one game at a time. A test calls Open, then Prepare to reach the state worth
// saving, and Change to move the game away from it.
class SaveGame : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        g_log.clear();
        Run_SleepEnabled = 0;
        Code_Error_Reset();
        savedTrace = g_TraceConsole;
        // Console output goes to trace from here on, which lets the tests compare the exact
        // warnings.
        g_TraceConsole = &trace;
    }
    void TearDown() override {
        // The game is closed while trace is still the console and the game member still exists,
        // because the running game uses both. The old console comes back only after that.
        if (open) Runner_CloseGame();
        Run_SleepEnabled = 1;
        g_TraceConsole = savedTrace;
        Code_Error_Reset();
        FileSandbox::TearDown();
    }
    // The save area of the test game (named by its display name).
    std::string Area() const { return data_ + "/SaveGameTest/"; }
    void Open(SaveGameData& game) {
        if (open) Runner_CloseGame();
        // Set before the assertion, so that TearDown also closes a game that failed to open. The
        // assertion leaves only this function, not the test that called it.
        open = true;
        // The runner gets a pointer to the caller's code, so game has to outlive the run.
        ASSERT_TRUE(Runner_OpenGame(&game.code, ""));
        Option_ErrorDialogs = false;
        LoadSave_SetProgramFolder(program_.c_str());
    }
    // The game at the frame it is saved in: room 0 left for room 1 with its
    // state, and room 1's own.
    void Prepare() {
        // Must give the same state each time it runs after Open: the round trip test runs it twice
        // and expects identical saved bytes.
        Runner_StepFrames(1);
        CObjectInstance* a = FirstOf(0);
        ASSERT_NE(a, nullptr);
        SetSlot(a, 0, Real(1.0 / 3));
        SetSlot(a, 1, Str("hello"));
        ScriptValue array = Real(0);
        // Writing element 1 turns the real 0 into an array whose element 0 keeps the old value.
        // The walker later prints it as [[0.0, 2.5]].
        ScriptValue_InitReal(ScriptValue_ElementForWrite(&array, 1), 2.5);
        SetSlot(a, 2, array);
        a->SetAlarm(0, 3);
        a->StartPath(0, 1.5f, 1, 0, true, 1);
        a->timeline_index = 0;
        a->timeline_running = 1;
        Call("instance_deactivate_object", {1});
        // Moves the deactivated b out of the active list at once, so room 0 is left with a in one
        // list and b in the other and the save has to carry both.
        UpdateActiveLists();
        Call("tile_add", {0, 0, 0, 8, 8, 100, 100, -3});
        // Only asks for the change; the room is left during the next frame, which is why
        // CurrentRoomIndex is checked after the step.
        Call("room_goto", {1});
        Runner_StepFrames(1);
        ASSERT_EQ(CurrentRoomIndex, 1);
        CObjectInstance* second = FirstOf(0);
        // A third stored as a float reads back as 0.3333333432674408, while health and slot 0 hold
        // it as a double and read back as 0.3333333333333333. A field saved in the wrong width
        // would show.
        second->x = float(1.0 / 3);
        SetSlot(second, 3, Str("room one"));
        // The fraction is there to be lost: the saved form holds 10, and so does the view after a
        // load.
        CurrentRoom->views[0]->xview = 10.75f;
        Call("tile_add", {0, 0, 0, 8, 8, 20, 30, 7});
        // Both tiles lie at depth 7, so the tile_layer_delete in Change removes them together.
        // Their x of 20 and 40 tells them apart.
        Call("tile_add", {0, 0, 0, 8, 8, 40, 30, 7});
        score = 42;
        health = 1.0 / 3;
        // The old caption is freed before the pointer is overwritten, and the new one is a
        // duplicate, since the game owns the text.
        MemMgr_Free(caption_lives);
        caption_lives = VM_DuplicateString("Lives: ");
        ScriptValue seven = Real(7);
        Variable_SetGlobal(Code_Variable_Add("saved_global"), NoArrayIndex, &seven);
        // The virtual keys may not be allocated, so each use is guarded.
        if (g_VirtualKeys) g_VirtualKeys[2].x = 77;
        Runner_StepFrames(1);
    }
    // Frame f of the changes made after the save.
    void Change(int f) {
        // Six kinds of change in turn, each followed by one frame. Starting from room 1, f = 2
        // moves to room 0, f = 3 destroys an instance there and f = 4 goes back.
        switch (f % 6) {
            case 0:
                Call("instance_create", {50, 60, 1});
                Call("tile_add", {0, 0, 0, 4, 4, 1, 1, 2});
                break;
            case 1:
                // The active list can be empty, for instance after the destroy step, so its head
                // is checked first.
                if (CurrentRoom->active.head) CurrentRoom->active.head->x += 13;
                Call("tile_layer_delete", {7});
                score += 5;
                break;
            case 2:
                Call("room_goto", {0});
                break;
            case 3:
                Call("instance_destroy", {});
                health = 99;
                break;
            case 4:
                Call("room_goto", {1});
                break;
            default:
                if (g_VirtualKeys) g_VirtualKeys[2].x = 1;
                break;
        }
        Runner_StepFrames(1);
    }

    SaveGameData game;
    CaptureConsole trace;
    tagIConsole* savedTrace = nullptr;
    // True from the moment Open is called; tells Open and TearDown whether there is a game to
    // close.
    bool open = false;
};

// ---------------------------------------------------------------------------

TEST_F(SaveGame, ALoadedGameSavesAsItWasSavedAndRunsOnAsAGameThatLoadedAtOnce) {
    // M frames run between save and load, K after the load. The last of the nine is f = 8, and 8 %
    // 6 = 2 goes to room 0, so the load must also bring back a different current room.
    constexpr int M = 9, K = 8;
    Open(game);
    Prepare();
    const std::vector<uint8_t> saved = SavedBytes();
    const int32_t lastId = LastInstanceId;
    const int buffer = BufferOf(saved);
    for (int f = 0; f < M; ++f) Change(f);
    // Guards the test itself: if the changes had left the saved form alone, equality after the
    // load would prove nothing.
    ASSERT_NE(SavedBytes(), saved);
    EXPECT_EQ(Call("game_load_buffer", {double(buffer)}), -1);
    // The call before only queued the load. Applying it here, outside a frame, allows the restored
    // state to be compared before any event changes it.
    ASSERT_TRUE(ApplyPendingLoad());
    Buffer_Get(buffer)->Seek(0, 0);
    EXPECT_EQ(SavedBytes(), saved) << "the load gives back what was saved";
    EXPECT_EQ(LastInstanceId, lastId);
    // The rest of the step the load opened.
    g_log.clear();
    Runner_StepFrames(1);
    // frames and logs start with the step right after the load, so index f + 1 holds the result of
    // Change(f).
    std::vector<std::vector<uint8_t>> frames{SavedBytes()};
    std::vector<std::vector<std::string>> logs{g_log};
    for (int f = 0; f < K; ++f) {
        g_log.clear();
        Change(f);
        frames.push_back(SavedBytes());
        logs.push_back(g_log);
    }
    // logs[1] belongs to Change(0), which creates a b at 50,60. Its id must be the saved last id
    // plus one, although the frames before the load had already used up higher ids.
    EXPECT_NE(std::find(logs[1].begin(), logs[1].end(), "b Create " + std::to_string(lastId + 1) + " 50.000000,60.000000"),
              logs[1].end())
        << "new ids go on from the saved last id";

    // The reference: the same game loading its save in the frame it made it.
    Open(game);
    Prepare();
    // The comparison below only means something if the second run reached the very same state, so
    // that is checked first.
    EXPECT_EQ(SavedBytes(), saved);
    const int again = BufferOf(saved);
    Call("game_load_buffer", {double(again)});
    // Here f = -1 stands for the plain step in which the runner itself takes the queued load; it
    // is compared with index 0.
    for (int f = -1; f < K; ++f) {
        g_log.clear();
        if (f < 0)
            Runner_StepFrames(1);
        else
            Change(f);
        // Assertions that stop the test, since after one differing frame the later ones would
        // differ as well.
        ASSERT_EQ(SavedBytes(), frames[size_t(f + 1)]) << "frame " << f;
        ASSERT_EQ(g_log, logs[size_t(f + 1)]) << "frame " << f;
    }
}

// Runs tests/savegame.py on a file; its output lines, and whether it walked to the end.
bool Walk(const std::string& file, const std::vector<std::string>& paths, std::vector<std::string>* lines) {
    // The file is put in single quotes but the paths go to the shell bare, so they must not
    // contain spaces or shell characters.
    std::string command = std::string("python3 '") + VIMBLE_SOURCE_DIR + "/tests/savegame.py' '" + file + "'";
    for (const std::string& p : paths) command += " " + p;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    const int status = pclose(pipe);
    lines->clear();
    size_t start = 0;
    // Splits at each newline; text after the last newline is dropped. The caller expects one line
    // for each path, in the order asked.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines->push_back(text.substr(start, end - start));
    return status == 0;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(SaveGame, TheStoredFormWalksToItsLastByteAndAgreesWithTheGame) {
    Open(game);
    Prepare();
    const std::vector<uint8_t> saved = SavedBytes();
    // The key block is the last 5640 bytes of a save. The damage tests find its marker and count
    // by going back from the end.
    ASSERT_GE(saved.size(), 5640u + 4);
    // The version as a little-endian integer: 0x0353 is 3 * 256 + 83 = 851.
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + 4), (std::vector<uint8_t>{0x53, 0x03, 0, 0}));
    const std::string file = tmp_ + "/walk.sav";
    WriteFile(file, saved);
    std::vector<std::string> v;
    // The checks below go by position, v[0] for the first path up to v[23] for the last, so a new
    // path belongs at the end or the numbers shift.
    ASSERT_TRUE(Walk(file,
                     {"key_block", "key_marker", "end", "health", "caption_score", "caption_lives", "score", "room",
                      "rooms.1.active.0.motion.0", "rooms.1.views.0.1", "rooms.1.tiles.0.id", "rooms.1.tiles.1.id",
                      "last_tile_id", "last_instance_id", "globals.saved_global", "rooms.0.active.0.slots.0",
                      "rooms.0.active.0.slots.1", "rooms.0.active.0.slots.2", "rooms.0.deactivated.0.object",
                      "rooms.0.active.0.path", "rooms.0.active.0.alarms.0", "rooms.0.active.0.timeline",
                      "rooms.1.active.0.slots.3", "rooms.1.persistent"},
                     &v));
    ASSERT_EQ(v.size(), 24u);
    EXPECT_EQ(v[0], "5640");
    EXPECT_EQ(v[1], "851");
    // The walker stopped exactly at the end of the file, so no byte was left unread.
    EXPECT_EQ(v[2], std::to_string(saved.size()));
    EXPECT_EQ(v[3], "0.3333333333333333") << "health as a double, bit for bit";
    EXPECT_EQ(v[4], "None") << "a caption never set";
    EXPECT_EQ(v[5], "'Lives: '");
    EXPECT_EQ(v[6], "42");
    EXPECT_EQ(v[7], "1");
    EXPECT_EQ(v[8], "0.3333333432674408");
    EXPECT_EQ(v[9], "10") << "xview 10.75 truncated";
    EXPECT_EQ(v[10], std::to_string(CurrentRoom->tiles[0].id));
    EXPECT_EQ(v[11], std::to_string(CurrentRoom->tiles[1].id));
    EXPECT_EQ(v[12], std::to_string(LastTileId));
    EXPECT_EQ(v[13], std::to_string(LastInstanceId));
    EXPECT_EQ(v[14], "7.0");
    EXPECT_EQ(v[15], "0.3333333333333333");
    EXPECT_EQ(v[16], "'hello'");
    EXPECT_EQ(v[17], "[[0.0, 2.5]]");
    EXPECT_EQ(v[18], "1");
    EXPECT_EQ(v[19], "0");
    EXPECT_EQ(v[20], "3") << "the step that left the room ran no alarms";
    EXPECT_EQ(v[21], "0");
    EXPECT_EQ(v[22], "'room one'");
    EXPECT_EQ(v[23], "False");
    // The never-set caption is the one byte 0x04 right after the two flags.
    EXPECT_EQ(saved[32], 0x04);
    EXPECT_EQ(saved[33], 0);
}

TEST_F(SaveGame, ALoadRestoresTheValuesTheFormCarriesAndTheIdTableOfTheCurrentRoomOnly) {
    Open(game);
    Prepare();
    const std::vector<uint8_t> saved = SavedBytes();
    const int32_t tileId = CurrentRoom->tiles[1].id, lastTileId = LastTileId;
    // Room 0 was left but kept, so its instances are found through PersistentRooms and not through
    // the current room.
    const int32_t keptId = PersistentRooms[0]->active.head->id;
    const int32_t currentId = CurrentRoom->active.head->id;
    const int buffer = BufferOf(saved);
    // Each value is moved away from its saved one, so the checks after the load cannot pass by
    // chance. The score caption was null and must become null again.
    health = 5;
    score = 1;
    caption_score = VM_DuplicateString("set later");
    // Raises LastTileId, which the load has to put back.
    Call("tile_add", {0, 0, 0, 8, 8, 0, 0, 0});
    Call("game_load_buffer", {double(buffer)});
    ASSERT_TRUE(ApplyPendingLoad());
    EXPECT_EQ(health, 1.0 / 3);
    EXPECT_EQ(score, 42);
    EXPECT_EQ(caption_score, nullptr);
    EXPECT_STREQ(caption_lives, "Lives: ");
    EXPECT_EQ(CurrentRoom->views[0]->xview, 10);
    EXPECT_EQ(CurrentRoom->tiles[1].id, tileId);
    EXPECT_EQ(LastTileId, lastTileId);
    EXPECT_EQ(Call("tile_get_x", {double(tileId)}), 40);
    EXPECT_NE(Instance_GetById(currentId), nullptr);
    EXPECT_EQ(Instance_GetById(keptId), nullptr) << "a kept room's instances wait outside the table";
    EXPECT_EQ(CurrentRoom->clearDisplayBuffer, Room_Get(1)->clearDisplayBuffer);
    EXPECT_EQ(PersistentRooms[0]->clearDisplayBuffer, 1) << "the room data's flags, not cleared by the load";
    ScriptValue global = Real(0);
    ASSERT_TRUE(Variable_GetGlobal(Code_Variable_Find("saved_global"), NoArrayIndex, &global));
    EXPECT_EQ(global.real, 7);
    if (g_VirtualKeys) { EXPECT_EQ(g_VirtualKeys[2].x, 77); }
    // Entering the kept room is what puts its instances into the id table, the deactivated b
    // included.
    Call("room_goto", {0});
    Runner_StepFrames(1);
    ASSERT_EQ(CurrentRoomIndex, 0);
    CObjectInstance* kept = Instance_GetById(keptId);
    ASSERT_NE(kept, nullptr) << "entered: back in the table";
    EXPECT_EQ(kept->slots[0].real, 1.0 / 3);
    ASSERT_EQ(ScriptValue_Kind(kept->slots[1]), uint32_t(VALUE_STRING));
    EXPECT_STREQ(kept->slots[1].str, "hello");
    EXPECT_EQ(kept->path_index, 0);
    ASSERT_EQ(CurrentRoom->deactivated.count, 1);
    EXPECT_NE(Instance_GetById(CurrentRoom->deactivated.head->id), nullptr);
}

TEST_F(SaveGame, TheQueueSavesTheOldStateKeepsOneFileLoadAndLetsTheLastBufferWin) {
    Open(game);
    Prepare();
    const std::vector<uint8_t> before = SavedBytes();
    EXPECT_EQ(Call("game_save", {"one.sav"}), -1);
    std::ifstream written(Area() + "one.sav", std::ios::binary);
    ASSERT_TRUE(written.good());
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(written), {}), before);
    score = 1000;
    EXPECT_EQ(Call("game_save", {"two.sav"}), -1);
    // With the score back at 42 the state equals before again, which is what three.sav is compared
    // with. two.sav keeps the 1000.
    score = 42;

    // game_load, then game_save in the same step: the state before the load.
    EXPECT_EQ(Call("game_load", {"two.sav"}), -1);
    EXPECT_EQ(Call("game_save", {"three.sav"}), -1);
    std::ifstream three(Area() + "three.sav", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(three), {}), before);
    trace.text.clear();
    // two.sav is still queued, so this load is turned down with a warning and one.sav is not
    // taken. The call returns -1 all the same.
    EXPECT_EQ(Call("game_load", {"one.sav"}), -1);
    EXPECT_EQ(trace.text, "WARNING: Load game being ignored due to load game already queued\n");
    ASSERT_TRUE(ApplyPendingLoad());
    EXPECT_EQ(score, 1000) << "the first queued file";
    EXPECT_EQ(QueuedLoadBufferId, -1) << "its buffer is gone";

    // Two buffers in one step: the second.
    score = 1;
    const int first = BufferOf(before);
    score = 2;
    // This save carries a score of 2, the first buffer one of 42, so the score after the load
    // tells which was taken.
    const int second = BufferOf(SavedBytes());
    Call("game_load_buffer", {double(first)});
    Call("game_load_buffer", {double(second)});
    ASSERT_TRUE(ApplyPendingLoad());
    EXPECT_EQ(score, 2);
    EXPECT_NE(Buffer_Get(first), nullptr) << "the game's buffers stay the game's";

    // A buffer deleted before the step.
    Call("game_load_buffer", {double(first)});
    Buffer_Delete(first);
    trace.text.clear();
    EXPECT_FALSE(ApplyPendingLoad());
    EXPECT_EQ(trace.text, "WARNING: No buffer available for " + std::to_string(first) + "\n");

    trace.text.clear();
    EXPECT_EQ(Call("game_load", {"missing.sav"}), -1);
    EXPECT_EQ(trace.text, "WARNING: Game load failed, missing.sav not found\n");
    EXPECT_FALSE(ApplyPendingLoad());

    // Only in the program folder.
    score = 77;
    // The file lies in the program folder and not in the save area, so the load succeeds only if
    // it falls back to that folder.
    WriteFile(program_ + "/shipped.sav", SavedBytes());
    score = 3;
    Call("game_load", {"shipped.sav"});
    ASSERT_TRUE(ApplyPendingLoad());
    EXPECT_EQ(score, 77);

    // Wrong kinds or counts: nothing.
    for (const char* name : {"game_save", "game_load"}) {
        // A number where a file name belongs; the next call passes one argument too many. Neither
        // may queue a load or write a file, which the stat checks below confirm.
        EXPECT_EQ(Call(name, {5}), -1);
        EXPECT_EQ(Call(name, {"four.sav", "five.sav"}), -1);
        EXPECT_FALSE(ApplyPendingLoad());
    }
    EXPECT_EQ(Call("game_save_buffer", {"1"}), -1);
    EXPECT_EQ(Call("game_load_buffer", {"1"}), -1);
    EXPECT_FALSE(ApplyPendingLoad());
    struct stat info;
    EXPECT_NE(stat((Area() + "5").c_str(), &info), 0);
    EXPECT_NE(stat((Area() + "four.sav").c_str(), &info), 0);
}

TEST_F(SaveGame, AFailedWriteIsSaidAndKeepsTheOldFileAndALinkIsNotFollowed) {
    Open(game);
    Prepare();
    const std::vector<uint8_t> first = SavedBytes();
    Call("game_save", {"kept.sav"});
    // A folder in the file's place is not written through.
    ASSERT_EQ(mkdir((Area() + "folder.sav").c_str(), 0700), 0);
    trace.text.clear();
    Call("game_save", {"folder.sav"});
    EXPECT_NE(trace.text.find("WARNING: Game save failed, folder.sav not written\n"), std::string::npos);
    // Root ignores permission bits, so the read-only folder would stop nothing and this part is
    // skipped.
    if (geteuid() != 0) {
        // The save area made read-only: the new file cannot be written.
        ASSERT_EQ(chmod(Area().c_str(), 0500), 0);
        // A different score makes the new save differ from the old one, so the comparison below
        // shows which of the two the file holds.
        score = 5;
        trace.text.clear();
        Call("game_save", {"kept.sav"});
        // The rights are given back before the result is checked, so that the clean-up can remove
        // the folder.
        ASSERT_EQ(chmod(Area().c_str(), 0700), 0);
        EXPECT_NE(trace.text.find("WARNING: Game save failed, kept.sav not written\n"), std::string::npos);
    }
    std::ifstream kept(Area() + "kept.sav", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(kept), {}), first);

    // A link planted in the save area, leading out of it.
    const std::string outside = tmp_ + "/outside.txt";
    WriteFile(outside, {'x'});
    ASSERT_EQ(symlink(outside.c_str(), (Area() + "link.sav").c_str()), 0);
    Call("game_save", {"link.sav"});
    std::ifstream out(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "x");
}

// ---------------------------------------------------------------------------
// Damaged saves

class SaveGameDamage : public SaveGame {
protected:
    // Loads bytes; true when taken. A refused load leaves the game as it was
    // and says so in one line naming the byte.
    bool Load(const std::vector<uint8_t>& bytes, int64_t* at = nullptr, bool compare = true) {
        // The snapshot costs a full save both before and after, so callers with many loads can
        // turn it off through compare.
        const std::vector<uint8_t> before = compare ? SavedBytes() : std::vector<uint8_t>();
        const int id = BufferOf(bytes);
        trace.text.clear();
        Call("game_load_buffer", {double(id)});
        const bool loaded = ApplyPendingLoad();
        // Deleted only after the load has been applied, because the queue holds the buffer's id
        // and would otherwise find no buffer.
        Buffer_Delete(id);
        if (!loaded) {
            if (compare) { EXPECT_EQ(SavedBytes(), before) << "refused: nothing changed"; }
            EXPECT_EQ(std::count(trace.text.begin(), trace.text.end(), '\n'), 1) << trace.text;
            long long offset = -1;
            EXPECT_EQ(std::sscanf(trace.text.c_str(), "WARNING: Game load refused at byte %lld:", &offset), 1)
                << trace.text;
            // at is written only on a refusal; after a load that succeeds it keeps the caller's
            // value.
            if (at) *at = offset;
        }
        return loaded;
    }
    std::vector<std::string> Query(const std::vector<uint8_t>& bytes, const std::vector<std::string>& paths) {
        const std::string file = tmp_ + "/query.sav";
        WriteFile(file, bytes);
        std::vector<std::string> lines;
        EXPECT_TRUE(Walk(file, paths, &lines));
        return lines;
    }
    // Copies with memcpy because texts of any length come before most fields, so the offset need
    // not be aligned. The range is not checked: at + 4 must lie within bytes.
    static void PutInt(std::vector<uint8_t>* bytes, size_t at, int32_t v) { std::memcpy(bytes->data() + at, &v, 4); }
};

TEST_F(SaveGameDamage, ASaveCutAtAnyLengthIsRefused) {
    Open(game);
    Prepare();
    const std::vector<uint8_t> saved = SavedBytes();
    // Every length before the key block, every record's edge in it; the game is
    // compared with the saved form every 97 lengths and at the end.
    for (size_t n = 0; n < saved.size(); n += (n < saved.size() - 5640 ? 1 : 43)) {
        int64_t at = -1;
        ASSERT_FALSE(Load(std::vector<uint8_t>(saved.begin(), saved.begin() + long(n)), &at, n % 97 == 0)) << n;
        // The byte named in the warning may be the end of the cut data but never lies past it.
        EXPECT_LE(at, int64_t(n)) << n;
    }
    // Covers the refused loads that ran without a comparison: after all of them the state is still
    // the saved one.
    EXPECT_EQ(SavedBytes(), saved);
    EXPECT_TRUE(Load(saved));
}

TEST_F(SaveGameDamage, DamagedCountsRoomsObjectsIdsAndTextsAreRefusedAtTheirByte) {
    Open(game);
    Prepare();
    const std::vector<uint8_t> saved = SavedBytes();
    // Offsets are taken from the walker and not counted here, since texts and lists before a field
    // shift it.
    const std::vector<std::string> q =
        Query(saved, {"rooms_at", "rooms.0.tiles_at", "rooms.0.active_at", "rooms.0.active.0.at",
                      "rooms.1.active.0.at", "rooms.1.at", "last_instance_id", "globals_at"});
    ASSERT_EQ(q.size(), 8u);
    const size_t roomsAt = std::stoul(q[0]), tilesAt = std::stoul(q[1]), activeAt = std::stoul(q[2]);
    const size_t instanceAt = std::stoul(q[3]), otherAt = std::stoul(q[4]), room1At = std::stoul(q[5]);
    const int32_t lastId = std::stoi(q[6]);
    // An instance begins with its id. Writing this one over the id of the instance in room 0 makes
    // the same id appear twice across rooms.
    int32_t otherId;
    std::memcpy(&otherId, saved.data() + otherAt, 4);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> damage;
    };
    // Offsets from the start: 0 version, 8 current room, 12 requested room. At roomsAt come the
    // room count, the last instance id and the last tile id. In an instance, byte 8 is the object,
    // integer 63 the slot count and integer 64 the first slot's kind. Cutting to 33 bytes ends the
    // data right after the caption's 0x04, before its closing zero.
    const Case cases[] = {
        {"version 850", [](std::vector<uint8_t>* b) { PutInt(b, 0, 850); }},
        {"no such room request", [](std::vector<uint8_t>* b) { PutInt(b, 12, 9); }},
        {"current room out of range", [](std::vector<uint8_t>* b) { PutInt(b, 8, 7); }},
        {"current room not kept", [&](std::vector<uint8_t>* b) { PutInt(b, 8, 1), PutInt(b, room1At, 0); }},
        {"room count past the data", [&](std::vector<uint8_t>* b) { PutInt(b, roomsAt, 1 << 28); }},
        {"negative room count", [&](std::vector<uint8_t>* b) { PutInt(b, roomsAt, -1); }},
        {"tile count past the data", [&](std::vector<uint8_t>* b) { PutInt(b, tilesAt, 1 << 24); }},
        {"instance count past the data", [&](std::vector<uint8_t>* b) { PutInt(b, activeAt, 1 << 20); }},
        {"an object the game lacks", [&](std::vector<uint8_t>* b) { PutInt(b, instanceAt + 8, 99); }},
        {"an id twice", [&](std::vector<uint8_t>* b) { PutInt(b, instanceAt, otherId); }},
        {"an id past the last", [&](std::vector<uint8_t>* b) { PutInt(b, instanceAt, lastId + 1); }},
        // Last ids that would make the ids to come overflow, or lie below every id.
        {"last instance id 2147483647", [&](std::vector<uint8_t>* b) { PutInt(b, roomsAt + 4, 2147483647); }},
        {"last instance id 2147483000", [&](std::vector<uint8_t>* b) { PutInt(b, roomsAt + 4, 2147483000); }},
        {"last instance id -1", [&](std::vector<uint8_t>* b) { PutInt(b, roomsAt + 4, -1); }},
        {"last tile id 2147483647", [&](std::vector<uint8_t>* b) { PutInt(b, roomsAt + 8, 2147483647); }},
        {"last tile id -5", [&](std::vector<uint8_t>* b) { PutInt(b, roomsAt + 8, -5); }},
        {"a negative slot count", [&](std::vector<uint8_t>* b) { PutInt(b, otherAt + 4 * 63, -4); }},
        {"a damaged value kind", [&](std::vector<uint8_t>* b) { PutInt(b, otherAt + 4 * 64, 0x7777); }},
        {"an unterminated text", [](std::vector<uint8_t>* b) { b->resize(33); }},
        {"the key marker", [](std::vector<uint8_t>* b) { PutInt(b, b->size() - 5640, 1); }},
        {"the key count", [](std::vector<uint8_t>* b) { PutInt(b, b->size() - 5636, 129); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that exactly one thing is wrong in it and the refusal
        // belongs to that damage.
        std::vector<uint8_t> bytes = saved;
        c.damage(&bytes);
        EXPECT_FALSE(Load(bytes)) << c.what;
    }
    // trace still holds the warning of the last case, so the key count must stay last in the
    // table.
    EXPECT_NE(trace.text.find("virtual key count"), std::string::npos) << trace.text;
    EXPECT_TRUE(Load(saved));
}

TEST_F(SaveGameDamage, IndicesNamingNothingAreKeptAndLaterFramesRun) {
    Open(game);
    Prepare();
    std::vector<uint8_t> saved = SavedBytes();
    // These indices are not checked on loading, unlike an object index, which is refused when the
    // game lacks it. The frames that follow have to cope with them.
    const std::vector<std::string> q = Query(saved, {"rooms.1.active.0.at", "rooms.1.tiles.0.id"});
    const size_t at = std::stoul(q[0]);
    // Sprite, mask, path and time line of the current room's instance.
    PutInt(&saved, at + 12, 999);      // sprite
    PutInt(&saved, at + 44, 888);      // mask
    PutInt(&saved, at + 4 * 47, 777);  // path
    PutInt(&saved, at + 4 * 56, 666);  // time line
    ASSERT_TRUE(Load(saved));
    CObjectInstance* i = CurrentRoom->active.head;
    EXPECT_EQ(i->sprite_index, 999);
    EXPECT_EQ(i->mask_index, 888);
    EXPECT_EQ(i->path_index, 777);
    EXPECT_EQ(i->timeline_index, 666);
    // Without this the missing time line might never be looked up. The tile's background is
    // likewise pointed at nothing, so that drawing and stepping both meet bad indices.
    i->timeline_running = 1;
    CurrentRoom->tiles[0].background = 555;
    Runner_StepFrames(3);
    EXPECT_TRUE(GameRunning);
}

TEST_F(SaveGame, ARoomWithPhysicsCannotBeSaved) {
    // The block below runs in a child process, so the parent's open stays false and TearDown has
    // nothing to close. Code 3 is returned only if the game has ended and the error text is there;
    // anything else ends with 0 and fails the test.
    SaveGameData physics(true);
    // A fatal error ends the game at the end of the frame.
    EXPECT_EXIT(
        {
            Open(physics);
            Call("game_save_buffer", {double(Buffer_Create(16, eBuffer_Grow, 1))});
            Runner_StepFrames(1);
            const bool said = g_ErrorLast && std::strstr(g_ErrorLast, "FATAL ERROR") &&
                              std::strstr(g_ErrorLast, "ERROR: game_save unavailable for rooms using physics");
            std::exit(!GameRunning && said ? 3 : 0);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
