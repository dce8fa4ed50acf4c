// The game-data writer's rooms and paths: the ROOM and PATH layouts byte for
// byte, the rooms read back by the engine's own loader, instance and tile ids,
// and the [rooms] and [paths] sections of the vimble-wad tool.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "System/Dialog/Dialog.h"
#include "tests/TestFiles.h"
#include "tests/WriterOutput.h"
#include "tests/WorldFixtures.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

using GameData::GameDataBuilder;
using namespace WriterOutput;

// Word gives the four bytes unsigned. Read as signed here, an expected -5 or -1 can be written as
// it is, where Word would give 0xFFFFFFFB or 0xFFFFFFFF.
int32_t Int(const Data& d, size_t at) { return static_cast<int32_t>(Word(d, at)); }
// The bits are copied, not converted: a stored 0x3F800000 comes back as 1.0f, where a cast of the
// word would give 1065353216. memcpy does this without breaking the aliasing rules.
float Real(const Data& d, size_t at) {
    const uint32_t w = Word(d, at);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
// The reverse of Real: the word a float is stored as. Tests compare it with Word, so a float field
// must match in each bit and not just come close; 1.0f is 0x3F800000.
uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The entries of a list at a container offset: each must lie inside the chunk
// and be `size` bytes from the next (entries follow each other).
std::vector<size_t> ListEntries(const Data& d, const Chunk& chunk, uint32_t list, size_t size) {
    std::vector<size_t> out;
    // `list` counts from the start of the data, not of the chunk, so it can be passed to Word
    // directly. The checks here are EXPECT, since gtest's ASSERT needs a function that returns
    // void.
    EXPECT_GE(list, chunk.start);
    const uint32_t n = Word(d, list);
    for (uint32_t k = 0; k < n; ++k) {
        // The count takes the first four bytes and the offsets follow it, so offset k is at list +
        // 4 + 4 * k. With three entries the offsets lie at list + 4, + 8 and + 12.
        const size_t at = Word(d, list + 4 + 4 * k);
        EXPECT_GE(at, chunk.start);
        EXPECT_LE(at + size, chunk.start + chunk.length) << "entry inside the chunk";
        // The first entry has no one before it to measure from, and out.back() on an empty vector
        // is undefined. From the second on, an entry of a list with size 36 must start 36 bytes
        // after the last one.
        if (k > 0) {
            EXPECT_EQ(at, out.back() + size);
        }
        out.push_back(at);
    }
    return out;
}

// A body for the table below, so that its entries have a function to point to. It takes two
// instances because that is the signature the table's entries hold.
void Nothing(CObjectInstance*, CObjectInstance*) {}
// The order is part of the tests: a name's place here is its code index. The room's creation code
// is 0 and the instance's is 1, and both the written words and the loaded codeIndex values are
// checked against those numbers.
const CompiledCodeEntry Entries[] = {{"vns_Room_rm_a_Create", Nothing, nullptr},
                                     {"vns_Room_rm_a_i1", Nothing, nullptr},
                                     {"vns_Object_obj_b_Create_0", Nothing, nullptr}};
// C++ has no arrays of length zero, so a table without links is one null element.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
// The 3 must follow the length of Entries. The last two fields, the game data and its size, stay
// empty because the round-trip fixture passes its own bytes to the loader.
const CompiledGameCode Game = {Entries, 3, NoVariables, NoFunctions, 0, 0, nullptr, 0};

// The code and objects the rooms name: what the compiled program above knows.
GameDataBuilder Base() {
    GameDataBuilder b;
    // Adding the names in table order makes a code index in the written data mean the same entry
    // in Game. Add a name to the one without the other and the indices part.
    for (const CompiledCodeEntry& e : Entries) b.AddCode(e.name);
    // obj_a is added first and so is object 0, obj_b is 1. The expected object words of instances
    // and views rest on this order, and the tool's list has to name its objects in the same order
    // to give equal bytes.
    GameData::ObjectDef a;
    a.name = "obj_a";
    b.AddObject(a);
    GameData::ObjectDef o;
    o.name = "obj_b";
    o.events.push_back({0, 0, "vns_Object_obj_b_Create_0"});
    b.AddObject(o);
    return b;
}

// A room that sets every field away from its default.
GameData::RoomDef FullRoom() {
    // The layout, round-trip and tool tests all expect this one room, so a change here must be
    // made in their tables and in the tool's list text too. Neighbouring numbers mostly differ,
    // which lets a swap of two fields show up as a failure.
    GameData::RoomDef r;
    r.name = "rm_a";
    r.caption = "Level A";
    r.width = 1024;
    r.height = 768;
    r.speed = 60;
    r.persistent = true;
    r.colour = 0x00FF8040;
    r.showColour = false;
    r.creationCode = "vns_Room_rm_a_Create";
    r.viewsEnabled = true;
    r.clearViewBackground = true;
    r.clearDisplayBuffer = false;
    // Given by position: enabled, the four bounds, the two gravity parts, then metres per pixel.
    // The gravity values have fractions on purpose of the round trip, where the loaded room holds
    // 0 and 9 for 0.5 and 9.8.
    r.physics = {true, 1, 2, 3, 4, 0.5f, 9.8f, 0.25f};
    // By position: visible, foreground, index, x, y, tiled across, tiled down, the two speeds and
    // a last switch. The second background turns nearly everything round, so a flag written as a
    // constant would fail on one of the two.
    r.backgrounds.push_back({true, true, 3, -10, 20, false, true, 2, -3, true});
    r.backgrounds.push_back({false, false, -1, 5, 6, true, false, 0, 1, false});
    GameData::RoomView v;
    v.visible = true;
    v.xview = 1;
    v.yview = 2;
    v.wview = 320;
    v.hview = 240;
    v.xport = 5;
    v.yport = 6;
    v.wport = 960;
    v.hport = 720;
    v.hborder = 16;
    v.vborder = 8;
    v.hspeed = 4;
    v.vspeed = 3;
    v.object = "obj_b";
    r.views.push_back(v);
    // No id and no code are set, so this instance shows what the writer fills in: the next free
    // number, 100001, and -1 for the code.
    GameData::RoomInstance i0;
    i0.x = -5;
    i0.y = 700;
    i0.object = "obj_b";
    GameData::RoomInstance i1;
    i1.x = 10;
    i1.y = 20;
    i1.object = "obj_a";
    // Well above what numbering reaches in this room. It becomes the last instance id in the
    // general chunk, yet the instance after it is still numbered 100002 and not 100051.
    i1.id = 100050;
    i1.code = "vns_Room_rm_a_i1";
    i1.xscale = 2.5f;
    i1.yscale = -1;
    i1.colour = 0x80FF0000u;
    i1.rotation = 45.5f;
    GameData::RoomInstance none;  // object -1: the engine makes no instance of it
    none.x = 1;
    r.instances = {i0, i1, none};
    GameData::RoomTile t;
    t.x = 32;
    t.y = 48;
    t.background = 2;
    t.left = 16;
    t.top = 8;
    t.width = 24;
    t.height = 12;
    t.depth = 1000000;
    t.xscale = 0.5f;
    t.yscale = 3;
    t.colour = 0x40123456u;
    // push_back stores a copy, so t can be changed and added again below. The first tile has no id
    // and is numbered; the second keeps all its other fields but has its own depth and a given id.
    r.tiles.push_back(t);
    t.id = 10000077;
    t.depth = -5;
    r.tiles.push_back(t);
    return r;
}

// ---------------------------------------------------------------------------
// The ROOM chunk, byte for byte

TEST(RoomWriter, EntryFieldsFlagsAndListsFollowTheLayout) {
    GameDataBuilder b = Base();
    b.AddRoom(FullRoom());
    // The gap takes index 1, which makes the plain room index 2. Later reads find that room in the
    // third slot of the offset table, at room.start + 12.
    EXPECT_EQ(b.AddGap(GameData::ResourceKind::Room), 1);
    GameData::RoomDef plain;
    plain.name = "rm_plain";
    b.AddRoom(plain);
    const Data d = Build(b);
    const Chunk room = FindChunk(d, "ROOM");
    // The count includes the gap: three slots for two rooms. A gap has no entry, and its slot
    // holds 0 instead of an offset.
    ASSERT_EQ(Word(d, room.start), 3u);
    EXPECT_EQ(Word(d, room.start + 8), 0u) << "the gap";
    const size_t e = Word(d, room.start + 4);
    // An assertion, because the reads below run up to e + 88 and would otherwise use bytes outside
    // the entry. The length is 22 words: ten up to the flags, four list offsets and eight for
    // physics.
    ASSERT_LE(e + 88, room.start + room.length);
    EXPECT_EQ(TextAt(d, Word(d, e)), "rm_a");
    EXPECT_EQ(TextAt(d, Word(d, e + 4)), "Level A");
    // Words 2 to 9 of the entry, that is bytes 8 to 39. The 7 is 1 for views, 2 for clearing the
    // view background and 4 because the display buffer is not cleared.
    const int32_t want[] = {1024, 768, 60, 1, 0x00FF8040, 0, 0 /* creation code index */, 7 /* views, clear view, keep display */};
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(Int(d, e + 8 + 4 * k), want[k]) << "word " << 2 + k;
    // Bytes 40 to 55 are skipped here; they hold the offsets of the background, view, instance and
    // tile lists, which are followed further down.
    EXPECT_EQ(Word(d, e + 56), 1u) << "physics world";
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Int(d, e + 60 + 4 * k), k + 1) << "bounds";
    EXPECT_EQ(Word(d, e + 76), Bits(0.5f));
    EXPECT_EQ(Word(d, e + 80), Bits(9.8f));
    EXPECT_EQ(Word(d, e + 84), Bits(0.25f));

    // Eight backgrounds and eight views, the ones not given with the engine's defaults.
    const auto bgs = ListEntries(d, room, Word(d, e + 40), 40);
    ASSERT_EQ(bgs.size(), 8u);
    // Three patterns serve eight backgrounds: the two given ones, then the default. std::min turns
    // index 2 to 7 into 2, so the last row is checked six times. Its two ones are the tiling
    // switches, which are on by default.
    const std::vector<int32_t> bgWords[] = {{1, 1, 3, -10, 20, 0, 1, 2, -3, 1},
                                            {0, 0, -1, 5, 6, 1, 0, 0, 1, 0},
                                            {0, 0, -1, 0, 0, 1, 1, 0, 0, 0}};
    for (size_t k = 0; k < 8; ++k)
        for (size_t w = 0; w < 10; ++w) EXPECT_EQ(Int(d, bgs[k] + 4 * w), bgWords[std::min<size_t>(k, 2)][w]) << k;
    const auto views = ListEntries(d, room, Word(d, e + 44), 56);
    ASSERT_EQ(views.size(), 8u);
    // The first row is the given view, ending in 1 for obj_b; the second is the default for views
    // 1 to 7, ending in -1 for no object. Fourteen words make the 56 bytes passed to ListEntries.
    const std::vector<int32_t> viewWords[] = {{1, 1, 2, 320, 240, 5, 6, 960, 720, 16, 8, 4, 3, 1},
                                              {0, 0, 0, 640, 480, 0, 0, 640, 480, 32, 32, -1, -1, -1}};
    for (size_t k = 0; k < 8; ++k)
        for (size_t w = 0; w < 14; ++w) EXPECT_EQ(Int(d, views[k] + 4 * w), viewWords[std::min<size_t>(k, 1)][w]) << k;

    // Instances: ids numbered on from the default last id, the given one kept.
    const auto insts = ListEntries(d, room, Word(d, e + 48), 36);
    ASSERT_EQ(insts.size(), 3u);
    EXPECT_EQ(Int(d, insts[0]), -5);
    EXPECT_EQ(Int(d, insts[0] + 4), 700);
    EXPECT_EQ(Int(d, insts[0] + 8), 1) << "obj_b";
    // The default last id is 100000 and numbering starts one above it.
    EXPECT_EQ(Int(d, insts[0] + 12), 100001);
    EXPECT_EQ(Int(d, insts[0] + 16), -1) << "no creation code";
    EXPECT_EQ(Word(d, insts[0] + 20), Bits(1.0f));
    EXPECT_EQ(Word(d, insts[0] + 28), 0xFFFFFFFFu);
    EXPECT_EQ(Int(d, insts[1] + 8), 0) << "obj_a";
    EXPECT_EQ(Int(d, insts[1] + 12), 100050);
    // The place of vns_Room_rm_a_i1 in the code list. The room's own creation code is 0, so a code
    // word of 0 means the first code and only -1 means none.
    EXPECT_EQ(Int(d, insts[1] + 16), 1);
    EXPECT_EQ(Word(d, insts[1] + 20), Bits(2.5f));
    EXPECT_EQ(Word(d, insts[1] + 24), Bits(-1.0f));
    EXPECT_EQ(Word(d, insts[1] + 28), 0x80FF0000u);
    EXPECT_EQ(Word(d, insts[1] + 32), Bits(45.5f));
    EXPECT_EQ(Int(d, insts[2] + 8), -1);
    // Numbering has its own counter, which the given 100050 in between does not move: 100001, then
    // 100002.
    EXPECT_EQ(Int(d, insts[2] + 12), 100002);

    const auto tiles = ListEntries(d, room, Word(d, e + 52), 48);
    ASSERT_EQ(tiles.size(), 2u);
    // The first nine words of the tile. The last is its id, one above the default last tile id of
    // 10000000. The scales and the colour follow at bytes 36 to 47 and are compared as bits, since
    // two of them are floats.
    const int32_t tileWords[] = {32, 48, 2, 16, 8, 24, 12, 1000000, 10000001};
    for (size_t w = 0; w < 9; ++w) EXPECT_EQ(Int(d, tiles[0] + 4 * w), tileWords[w]) << w;
    EXPECT_EQ(Word(d, tiles[0] + 36), Bits(0.5f));
    EXPECT_EQ(Word(d, tiles[0] + 40), Bits(3.0f));
    EXPECT_EQ(Word(d, tiles[0] + 44), 0x40123456u);
    EXPECT_EQ(Int(d, tiles[1] + 28), -5);
    EXPECT_EQ(Int(d, tiles[1] + 32), 10000077);

    // The general chunk carries the last ids handed out (the given tile id is above them).
    const Chunk gen = FindChunk(d, "GEN8");
    EXPECT_EQ(Word(d, gen.start + 12), 100050u);
    EXPECT_EQ(Word(d, gen.start + 16), 10000077u);

    // A room left at its defaults: the engine's own, an empty instance and tile list.
    const size_t p = Word(d, room.start + 12);
    EXPECT_EQ(TextAt(d, Word(d, p)), "rm_plain");
    EXPECT_EQ(Word(d, p + 4), 0u) << "no caption";
    // Words 2 to 9 again. The creation code is 0xFFFFFFFF, the index -1, because this data has
    // code names without texts; in a text build the same room would hold 0. The flags are 0
    // although clearing the display buffer is on, as that bit marks the opposite.
    const uint32_t defaults[] = {640, 480, 30, 0, 0xC0C0C0, 1, 0xFFFFFFFFu, 0};
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(Word(d, p + 8 + 4 * k), defaults[k]) << "word " << 2 + k;
    // Two reads: the inner one gets the list's offset, the outer one its count. An empty list is
    // still written, with a count of 0, so the offset leads to a real place.
    EXPECT_EQ(Word(d, Word(d, p + 48)), 0u);
    EXPECT_EQ(Word(d, Word(d, p + 52)), 0u);
    EXPECT_EQ(Word(d, p + 56), 0u);
}

// Views add 1 and clearing the view background adds 2. The third switch counts the other way
// round: 4 is added when the display buffer is not cleared. A default room therefore has 0, and
// views and view clearing on with display clearing off give 1 + 2 + 4 = 7.
TEST(RoomWriter, FlagsWordFromTheThreeSwitches) {
    struct Case {
        bool views, clearView, clearDisplay;
        uint32_t flags;
    } cases[] = {{false, false, true, 0}, {false, false, false, 4}, {true, false, true, 1},
                 {false, true, true, 2},  {true, true, false, 7}};
    for (const Case& c : cases) {
        GameDataBuilder b;
        GameData::RoomDef r;
        r.name = "rm";
        r.viewsEnabled = c.views;
        r.clearViewBackground = c.clearView;
        r.clearDisplayBuffer = c.clearDisplay;
        b.AddRoom(r);
        const Data d = Build(b);
        const Chunk room = FindChunk(d, "ROOM");
        EXPECT_EQ(Word(d, Word(d, room.start + 4) + 36), c.flags);
    }
}

TEST(RoomWriter, MoreThanEightLayersAndUnknownNamesAreRefused) {
    struct Case {
        const char* message;
        // A plain function pointer is enough, as the lambdas in the table capture nothing. Each
        // one spoils a single thing in the room it is given.
        void (*change)(GameData::RoomDef&);
    };
    const Case cases[] = {
        {"room 'rm_a': 9 backgrounds, a room holds 8", [](GameData::RoomDef& r) { r.backgrounds.resize(9); }},
        {"room 'rm_a': 9 views, a room holds 8", [](GameData::RoomDef& r) { r.views.resize(9); }},
        {"room 'rm_a': instance 1 object: 'obj_z' is not an object",
         [](GameData::RoomDef& r) { r.instances[1].object = "obj_z"; }},
        {"room 'rm_a': instance 0 code: 'vns_Room_q' is not in the code list",
         [](GameData::RoomDef& r) { r.instances[0].code = "vns_Room_q"; }},
        {"room 'rm_a': creation code: 'vns_Room_q' is not in the code list",
         [](GameData::RoomDef& r) { r.creationCode = "vns_Room_q"; }},
        {"room 'rm_a': view 0 object: 'spr' is not an object", [](GameData::RoomDef& r) { r.views[0].object = "spr"; }},
    };
    for (const Case& c : cases) {
        GameDataBuilder b = Base();
        // Base and FullRoom are made afresh for each case, so the one change is the only reason
        // the build can fail and no case carries over into the next.
        GameData::RoomDef r = FullRoom();
        c.change(r);
        b.AddRoom(r);
        EXPECT_NE(BuildError(b).find(c.message), std::string::npos) << c.message;
    }
    // Eight of each is the most a room holds, and is fine.
    GameDataBuilder b = Base();
    GameData::RoomDef r = FullRoom();
    // FullRoom has two backgrounds and one view; resize fills up with default ones. This is the
    // same change as in the refused cases, one element shorter, so it tests the limit from the
    // other side.
    r.backgrounds.resize(8);
    r.views.resize(8);
    b.AddRoom(r);
    Build(b);
    EXPECT_EQ(b.AddRoom(r), -1) << "a name is given once";
}

TEST(RoomWriter, PhysicsNeedsVersionSixButTheEntryKeepsItsLength) {
    GameDataBuilder b;
    b.General().version = 5;
    GameData::RoomDef r;
    r.name = "rm";
    b.AddRoom(r);
    const Data d = Build(b);
    const Chunk room = FindChunk(d, "ROOM");
    // One room: the table, the 88-byte entry, then its background list right after.
    const size_t e = Word(d, room.start + 4);
    // The background list's offset points right behind the 88 bytes. Had the version 5 entry
    // dropped its eight physics words, the list would start at e + 56.
    EXPECT_EQ(Word(d, e + 40), e + 88);
    // One setting away from its default is enough to need version 6. The first room, with default
    // physics, was built under version 5 without complaint.
    r.name = "rm_physics";
    r.physics.gravityY = 3;
    b.AddRoom(r);
    EXPECT_NE(BuildError(b).find("room 'rm_physics': physics settings need general version 6"), std::string::npos);
}

// In data that compiles code texts at start-up the creation-code word is the text's offset.
TEST(RoomWriter, TextBuildsWriteTheCreationCodeText) {
    GameDataBuilder b;
    b.AddCode("vns_Room_rm_a_Create");
    b.AddCode("vns_Room_rm_b_Create");
    // Text for one of the two names makes this a text build. That the other name has none does no
    // harm as long as no room uses it, which is why the first build passes.
    ASSERT_TRUE(b.SetCodeText("vns_Room_rm_a_Create", "x = 1;"));
    GameData::RoomDef r;
    r.name = "rm_a";
    r.creationCode = "vns_Room_rm_a_Create";
    b.AddRoom(r);
    r.name = "rm_none";
    r.creationCode.clear();
    b.AddRoom(r);
    const Data d = Build(b);
    const Chunk room = FindChunk(d, "ROOM");
    EXPECT_EQ(TextAt(d, Word(d, Word(d, room.start + 4) + 32)), "x = 1;");
    // The writer puts 0 here and not -1, because in a text build the word is an offset and 0
    // stands for no text.
    EXPECT_EQ(Word(d, Word(d, room.start + 8) + 32), 0u) << "no creation code is no text";
    // Now a room does use the name without text, and the build that passed above is refused.
    r.name = "rm_b";
    r.creationCode = "vns_Room_rm_b_Create";
    b.AddRoom(r);
    EXPECT_NE(BuildError(b).find("room 'rm_b': creation code 'vns_Room_rm_b_Create' has no text"), std::string::npos);

    // Data with no code at all is read as texts by a program without compiled
    // code: no creation code is no text. With code names and no texts it is a code index.
    for (const bool withCode : {false, true}) {
        GameDataBuilder plain;
        if (withCode) plain.AddCode("vns_Room_rm_Create");
        GameData::RoomDef none;
        none.name = "rm";
        plain.AddRoom(none);
        const Data p = Build(plain);
        // From the inside out: the first slot of the table gives the room's entry, and byte 32 of
        // that is its creation-code word. With a code name the word is -1 as an index, without one
        // it is 0 as a missing text.
        EXPECT_EQ(Word(p, Word(p, FindChunk(p, "ROOM").start + 4) + 32), withCode ? 0xFFFFFFFFu : 0u) << withCode;
    }
}

// ---------------------------------------------------------------------------
// Instance and tile ids

struct IdCase {
    const char* name;
    // The id that numbering goes on from: with 100000 the first instance without an id gets
    // 100001.
    uint32_t last;
    // Decides what a higher given id does. When false, `last` is a default and such an id raises
    // it; when true, an id above the last one reached is an error.
    bool lastGiven;
    std::vector<std::vector<std::optional<int32_t>>> rooms;  // instance ids per room (nullopt: numbered)
    // One list per room, in the shape of `rooms`. It stays empty in the cases that expect an
    // error, as no ids are compared there.
    std::vector<std::vector<int32_t>> ids;                   // expected
    uint32_t written;                                        // expected last id
    // Null means the case must succeed; otherwise a part of the message that both RoomIds and the
    // build have to give.
    const char* error;                                       // or this message
};

// Two cases are easy to misread. In "above a given last id" the base is 100019, but the first
// room's instance is numbered first, so 100021 is held against 100020. In "meets a given one" the
// second room gets 100001 and then 100002, which the first room already has: numbering does not
// step over taken ids, it fails.
TEST(RoomWriter, InstanceIdsAreNumberedOnFromTheLastId) {
    const auto none = std::nullopt;
    const IdCase cases[] = {
        {"numbered across rooms in order", 100000, false, {{none, none}, {}, {none}},
         {{100001, 100002}, {}, {100003}}, 100003, nullptr},
        {"a given last id is the base and is raised", 100019, true, {{none}, {none}},
         {{100020}, {100021}}, 100021, nullptr},
        {"a given id above the default raises it", 100000, false, {{100500, none}},
         {{100500, 100001}}, 100500, nullptr},
        {"a given id below the last keeps it", 100019, true, {{100010}}, {{100010}}, 100019, nullptr},
        {"a given id above a given last id", 100019, true, {{none}, {100021}}, {}, 0,
         "room 'r1': instance id 100021 is above last_instance_id 100020"},
        {"a numbered id meets a given one", 100000, false, {{100002}, {none, none}}, {}, 0,
         "room 'r1': instance 1: id 100002 is given twice (room 'r0' has it too)"},
        {"the same id given twice", 100000, false, {{100007, 100007}}, {}, 0, "is given twice"},
        {"ids below 100000 name objects", 100000, false, {{99999}}, {}, 0,
         "room 'r0': instance id 99999 is below 100000"},
        {"numbering from a low last id", 5, true, {{none}}, {}, 0, "instance id 6 is below 100000"},
        {"numbering past the int32 range", 2147483647u, true, {{none}}, {}, 0, "run past 2147483647"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        GameDataBuilder b;
        b.General().lastInstanceId = c.last;
        b.General().lastInstanceIdGiven = c.lastGiven;
        for (size_t i = 0; i < c.rooms.size(); ++i) {
            GameData::RoomDef r;
            r.name = "r" + std::to_string(i);
            for (const auto& id : c.rooms[i]) {
                GameData::RoomInstance inst;
                // A nullopt is passed on as it is and leaves the instance for the writer to
                // number. The instances name no object, so the cases need no objects in the
                // builder.
                inst.id = id;
                r.instances.push_back(inst);
            }
            b.AddRoom(r);
        }
        GameData::RoomIdTable ids;
        std::string error;
        // RoomIds works the ids out without building the file. The same message is then looked for
        // in a full build, so the two cannot come to differ.
        const bool ok = b.RoomIds(ids, &error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(BuildError(b).find(c.error), std::string::npos);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(ids.instances, c.ids);
        // Not always the last number handed out: with 100500 given and one more numbered 100001,
        // the last id is 100500, the highest in use.
        EXPECT_EQ(ids.lastInstanceId, c.written);
        EXPECT_EQ(ids.lastTileId, 10000000u) << "no tiles: the default";
        const Data d = Build(b);
        EXPECT_EQ(Word(d, FindChunk(d, "GEN8").start + 12), c.written);
    }
}

TEST(RoomWriter, TileIdsAreNumberedOnFromTheLastTileId) {
    GameDataBuilder b;
    GameData::RoomDef r;
    r.name = "rm";
    r.tiles.resize(3);
    r.tiles[1].id = 20;  // tiles have no range of their own to keep clear of
    b.AddRoom(r);
    GameData::RoomIdTable ids;
    std::string error;
    ASSERT_TRUE(b.RoomIds(ids, &error)) << error;
    // The given 20 takes no number from the count, so the tiles around it get 10000001 and
    // 10000002. The low id is accepted, where an instance id below 100000 is refused.
    EXPECT_EQ(ids.tiles, (std::vector<std::vector<int32_t>>{{10000001, 20, 10000002}}));
    EXPECT_EQ(ids.lastTileId, 10000002u);
    EXPECT_EQ(ids.lastInstanceId, 100000u);
    std::string message;
    // Setting the number by its key also marks it as given, and that turns on the check against it
    // below.
    EXPECT_TRUE(b.SetGeneralNumber("last_tile_id", 5, &message)) << message;
    EXPECT_TRUE(b.General().lastTileIdGiven);
    ASSERT_FALSE(b.RoomIds(ids, &error));
    // From 5 the two tiles without an id become 6 and 7, so the limit is 7 when tile 20 is
    // checked. The message names the raised value and not the 5 that was set.
    EXPECT_NE(error.find("room 'rm': tile id 20 is above last_tile_id 7"), std::string::npos) << error;
    EXPECT_EQ(ids.failedRoom, 0);
}

// ---------------------------------------------------------------------------
// The engine reads back what the writer wrote

class RoomWriterRoundTrip : public WorldFixture {
protected:
    // The base fixture is set up first and torn down last, so the rooms, paths and code are freed
    // while its world is still there. The code error state is cleared on both sides, since it is
    // global and would reach into the next test.
    void SetUp() override {
        WorldFixture::SetUp();
        Dialog_SetUnattended(true);
        Code_Error_Reset();
    }
    void TearDown() override {
        Room_Free();
        Path_Free();
        Code_Free();
        IFFWad_Free();
        Code_Error_Reset();
        WorldFixture::TearDown();
    }
    bool Load(const GameDataBuilder& b) {
        // Kept in the fixture and not in a local, so the bytes outlive this call while a test
        // looks at what was loaded from them.
        m_data = Build(b);
        const uint32_t size = static_cast<uint32_t>(m_data.size());
        // The scan has to come before the dispatch, and the && keeps data that fails it from being
        // dispatched at all.
        return IFFWad_PreScan(m_data.data(), size) && IFFWad_Dispatch(m_data.data(), size);
    }
    Data m_data;
};

TEST_F(RoomWriterRoundTrip, EveryFieldOfTheRoomReachesTheLoadedRoom) {
    // Installed before Load, so that the code indices 0 and 1 in the data have a program to refer
    // to. The text-build test leaves this out, because its code comes as text.
    Code_InstallCompiledCode(&Game);
    GameDataBuilder b = Base();
    // Room indices, set before the rooms exist: the order is resolved when the data is built.
    // Index 2 is the plain room, as the gap takes 1.
    b.General().roomOrder = {2, 0};
    b.AddRoom(FullRoom());
    b.AddGap(GameData::ResourceKind::Room);
    GameData::RoomDef plain;
    plain.name = "rm_plain";
    b.AddRoom(plain);
    ASSERT_TRUE(Load(b));

    // The gap counts as a room but does not exist: its name reads as "<undefined>", and the room
    // behind it keeps index 2.
    ASSERT_EQ(Room_Count(), 3);
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_STREQ(Room_Name(1), "<undefined>");
    EXPECT_EQ(Room_Find("rm_plain"), 2);
    ASSERT_EQ(RoomOrder_Count(), 2);
    EXPECT_EQ(RoomOrder_Get(0), 2);
    EXPECT_EQ(LastInstanceId, 100050);
    EXPECT_EQ(LastTileId, 10000077);

    const CGameRoom* room = Room_Get(0);
    ASSERT_NE(room, nullptr);
    EXPECT_STREQ(room->name, "rm_a");
    EXPECT_STREQ(Room_Name(0), "rm_a");
    EXPECT_STREQ(room->caption, "Level A");
    EXPECT_EQ(room->width, 1024);
    EXPECT_EQ(room->height, 768);
    EXPECT_EQ(room->speed, 60);
    EXPECT_EQ(room->persistent, 1);
    EXPECT_EQ(room->colour, 0x00FF8040u);
    EXPECT_EQ(room->showColour, 0);
    ASSERT_NE(room->creationCode, nullptr);
    EXPECT_EQ(room->creationCode->codeIndex, 0);
    // The room has its creation code by index, so the text is empty. In a text build it is this
    // field that is filled.
    EXPECT_STREQ(room->creationCodeText, "");
    EXPECT_EQ(room->viewsEnabled, 1);
    EXPECT_EQ(room->clearViewBackground, 1);
    EXPECT_EQ(room->clearDisplayBuffer, 0);
    EXPECT_EQ(room->physicsWorldEnabled, 1);
    EXPECT_EQ(room->gravityX, 0) << "0.5 truncated";
    EXPECT_EQ(room->gravityY, 9) << "9.8 truncated";
    EXPECT_EQ(room->metresPerPixel, 0.25f);

    const SRoomBackground* bg = room->backgrounds[0];
    EXPECT_EQ(bg->visible, 1);
    EXPECT_EQ(bg->foreground, 1);
    EXPECT_EQ(bg->index, 3);
    EXPECT_EQ(bg->x, -10.0f);
    EXPECT_EQ(bg->y, 20.0f);
    EXPECT_EQ(bg->htiled, 0);
    EXPECT_EQ(bg->vtiled, 1);
    EXPECT_EQ(bg->hspeed, 2.0f);
    EXPECT_EQ(bg->vspeed, -3.0f);
    EXPECT_EQ(room->backgrounds[1]->index, -1);
    EXPECT_EQ(room->backgrounds[1]->htiled, 1);
    EXPECT_EQ(room->backgrounds[1]->vspeed, 1.0f);
    // The room has eight of these after loading, though only two were given. The writer stored the
    // other six as defaults, and they must arrive as hidden, without an image and tiled both ways.
    for (int k = 2; k < CGameRoom::BackgroundCount; ++k) {
        EXPECT_EQ(room->backgrounds[k]->visible, 0);
        EXPECT_EQ(room->backgrounds[k]->index, -1);
        EXPECT_EQ(room->backgrounds[k]->htiled, 1);
        EXPECT_EQ(room->backgrounds[k]->vtiled, 1);
    }
    const SRoomView* v = room->views[0];
    EXPECT_EQ(v->visible, 1);
    EXPECT_EQ(v->xview, 1.0f);
    EXPECT_EQ(v->yview, 2.0f);
    EXPECT_EQ(v->wview, 320.0f);
    EXPECT_EQ(v->hview, 240.0f);
    EXPECT_EQ(v->xport, 5);
    EXPECT_EQ(v->yport, 6);
    EXPECT_EQ(v->wport, 960);
    EXPECT_EQ(v->hport, 720);
    EXPECT_EQ(v->hborder, 16);
    EXPECT_EQ(v->vborder, 8);
    EXPECT_EQ(v->hspeed, 4);
    EXPECT_EQ(v->vspeed, 3);
    EXPECT_EQ(v->object, 1) << "obj_b";
    // The seven views not given. One field of each kind is enough here, as the layout test already
    // compares all fourteen words.
    for (int k = 1; k < CGameRoom::ViewCount; ++k) {
        const SRoomView* w = room->views[k];
        EXPECT_EQ(w->visible, 0);
        EXPECT_EQ(w->wview, 640.0f);
        EXPECT_EQ(w->hport, 480);
        EXPECT_EQ(w->vborder, 32);
        EXPECT_EQ(w->hspeed, -1);
        EXPECT_EQ(w->object, -1);
    }

    // Instances and tiles are not kept in the room itself but in the definition it points to. The
    // counts are asserted before the entries are indexed.
    const RoomDefinition* def = room->definition;
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->instanceCount, 3);
    const RoomInstanceEntry& i0 = def->instances[0];
    EXPECT_EQ(i0.x, -5);
    EXPECT_EQ(i0.y, 700);
    EXPECT_EQ(i0.objectIndex, 1);
    EXPECT_EQ(i0.id, 100001);
    EXPECT_EQ(Code_Get(i0.creationCode), nullptr) << "no creation code";
    const RoomInstanceEntry& i1 = def->instances[1];
    EXPECT_EQ(i1.objectIndex, 0);
    EXPECT_EQ(i1.id, 100050);
    const CCode* code = Code_Get(i1.creationCode);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->codeIndex, 1);
    EXPECT_EQ(i1.xscale, 2.5f);
    EXPECT_EQ(i1.yscale, -1.0f);
    EXPECT_EQ(i1.colour, 0x80FF0000u);
    EXPECT_EQ(i1.rotation, 45.5f);
    // The entry without an object stays in the definition and keeps its place and its id.
    EXPECT_EQ(def->instances[2].objectIndex, -1);
    EXPECT_EQ(def->instances[2].id, 100002);
    ASSERT_EQ(def->tileCount, 2);
    const RoomTileEntry& t = def->tiles[0];
    EXPECT_EQ(t.x, 32);
    EXPECT_EQ(t.y, 48);
    EXPECT_EQ(t.background, 2);
    EXPECT_EQ(t.left, 16);
    EXPECT_EQ(t.top, 8);
    EXPECT_EQ(t.width, 24);
    EXPECT_EQ(t.height, 12);
    EXPECT_EQ(t.depth, 1000000);
    EXPECT_EQ(t.id, 10000001);
    EXPECT_EQ(t.xscale, 0.5f);
    EXPECT_EQ(t.yscale, 3.0f);
    EXPECT_EQ(t.colour, 0x40123456u);
    EXPECT_EQ(def->tiles[1].id, 10000077);

    // The definition makes its instances with their ids: the object -1 entry makes none.
    const CGameRoom* plainRoom = Room_Get(2);
    ASSERT_NE(plainRoom, nullptr);
    EXPECT_STREQ(plainRoom->caption, nullptr);
    EXPECT_EQ(plainRoom->width, 640);
    EXPECT_EQ(plainRoom->speed, 30);
    EXPECT_EQ(plainRoom->colour, 0xC0C0C0u);
    EXPECT_EQ(plainRoom->showColour, 1);
    EXPECT_EQ(plainRoom->creationCode, nullptr);
    EXPECT_EQ(plainRoom->clearDisplayBuffer, 1);
    EXPECT_EQ(plainRoom->physicsWorldEnabled, 0);
    // A room without instances may have an empty definition or none, so a null one is counted as
    // zero.
    EXPECT_EQ(plainRoom->definition ? plainRoom->definition->instanceCount : 0, 0);
}

TEST_F(RoomWriterRoundTrip, TextBuildGivesTheRoomItsCreationText) {
    GameDataBuilder b;
    b.AddCode("vns_Room_rm_a_Create");
    ASSERT_TRUE(b.SetCodeText("vns_Room_rm_a_Create", "score = 10;"));
    GameData::RoomDef r;
    r.name = "rm_a";
    r.creationCode = "vns_Room_rm_a_Create";
    b.AddRoom(r);
    r.name = "rm_b";
    r.creationCode.clear();
    b.AddRoom(r);
    ASSERT_TRUE(Load(b));
    ASSERT_EQ(Room_Count(), 2);
    EXPECT_STREQ(Room_Get(0)->creationCodeText, "score = 10;");
    EXPECT_STREQ(Room_Get(1)->creationCodeText, "");

    // Without code at all, a program without compiled code loads the room too.
    GameDataBuilder codeless;
    // r still has the empty creation code it got for rm_b, so only the name is changed.
    r.name = "rm_only";
    codeless.AddRoom(r);
    codeless.General().roomOrder = {0};
    ASSERT_TRUE(Load(codeless));
    ASSERT_TRUE(Room_Exists(0));
    // In the data loaded before, room 0 had the text "score = 10;". An empty text shows that the
    // second load put its own room there.
    EXPECT_STREQ(Room_Get(0)->creationCodeText, "");
}

// The path loader reads what the writer wrote.
TEST_F(RoomWriterRoundTrip, PathsLoadWithTheirPointsAndSettings) {
    GameDataBuilder b;
    GameData::PathDef p;
    p.name = "pth_a";
    // Kind 1 is smooth and 0 straight, the two words the tool takes for `kind`.
    p.kind = 1;
    p.closed = true;
    p.precision = 1;
    p.points = {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}};
    b.AddPath(p);
    b.AddGap(GameData::ResourceKind::Path);
    p.name = "pth_c";
    p.kind = 0;
    p.closed = false;
    p.precision = 4;
    p.points = {{0, 0, 100}, {100, 0, 50}};
    b.AddPath(p);
    ASSERT_TRUE(Load(b));
    ASSERT_EQ(Path_Count(), 3);
    EXPECT_STREQ(Path_Name(0), "pth_a");
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_EQ(Path_Find("pth_c"), 2);

    const CPathDef* smooth = Path_Get(0);
    ASSERT_NE(smooth, nullptr);
    EXPECT_EQ(smooth->GetKind(), 1);
    EXPECT_TRUE(smooth->GetClosed());
    EXPECT_EQ(smooth->GetPrecision(), 1);
    ASSERT_EQ(smooth->GetPointCount(), 3);
    EXPECT_EQ(smooth->GetPoint(1).x, 100.0f);
    // Closed at precision 1 through these points: (87.5,12.5), (87.5,75), (25,12.5), (87.5,12.5).
    ASSERT_EQ(smooth->GetComputedCount(), 4);
    // Each point here is an eighth of one path point, three quarters of the next and an eighth of
    // the one after. From (0,0), (100,0), (100,100): x is 75 + 12.5 = 87.5 and y is 12.5. The path
    // is closed, so the next two wrap round to the start, and the fourth repeats the first to join
    // the ends. All the values are exact in a float, which allows EXPECT_EQ.
    const float want[][2] = {{87.5f, 12.5f}, {87.5f, 75}, {25, 12.5f}, {87.5f, 12.5f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(smooth->GetComputedPoints()[k].x, want[k][0]) << k;
        EXPECT_EQ(smooth->GetComputedPoints()[k].y, want[k][1]) << k;
    }
    const CPathDef* straight = Path_Get(2);
    ASSERT_NE(straight, nullptr);
    EXPECT_EQ(straight->GetKind(), 0);
    EXPECT_FALSE(straight->GetClosed());
    // Half way between (0, 0) at speed 100 and (100, 0) at speed 50. Speed is interpolated like
    // the position, which gives 75.
    const auto half = straight->GetPosition(0.5f);
    EXPECT_EQ(half.x, 50.0f);
    EXPECT_EQ(half.y, 0.0f);
    EXPECT_EQ(half.speed, 75.0f);
}

// ---------------------------------------------------------------------------
// The PATH chunk

TEST(RoomWriter, PathEntriesFollowTheLayout) {
    GameDataBuilder b;
    GameData::PathDef p;
    p.name = "pth_loop";
    p.kind = 1;
    p.closed = true;
    p.precision = 6;
    p.points = {{0, 0, 100}, {100.5f, -2, 50}, {100, 100, 100}};
    EXPECT_EQ(b.AddPath(p), 0);
    EXPECT_EQ(b.AddGap(GameData::ResourceKind::Path), 1);
    GameData::PathDef empty;
    empty.name = "pth_empty";
    EXPECT_EQ(b.AddPath(empty), 2);
    EXPECT_EQ(b.AddPath(empty), -1) << "a name is given once";
    const Data d = Build(b);
    const Chunk path = FindChunk(d, "PATH");
    ASSERT_EQ(Word(d, path.start), 3u);
    EXPECT_EQ(Word(d, path.start + 8), 0u);
    const size_t e = Word(d, path.start + 4);
    EXPECT_EQ(TextAt(d, Word(d, e)), "pth_loop");
    EXPECT_EQ(Word(d, e + 4), 1u);
    EXPECT_EQ(Word(d, e + 8), 1u);
    EXPECT_EQ(Word(d, e + 12), 6u);
    // Asserted because the loop below reads nine floats on the strength of it: three points of x,
    // y and speed.
    ASSERT_EQ(Word(d, e + 16), 3u);
    const float points[] = {0, 0, 100, 100.5f, -2, 50, 100, 100, 100};
    for (size_t k = 0; k < 9; ++k) EXPECT_EQ(Real(d, e + 20 + 4 * k), points[k]) << k;
    // The next entry follows the last point; the defaults are straight, closed, precision 4.
    const size_t f = Word(d, path.start + 12);
    // Twenty bytes of name, kind, closed, precision and point count, then three points of 12
    // bytes. Path entries vary in length, so the next one is found through the offset table and
    // not by a fixed step.
    EXPECT_EQ(f, e + 20 + 36);
    EXPECT_EQ(TextAt(d, Word(d, f)), "pth_empty");
    EXPECT_EQ(Word(d, f + 4), 0u);
    EXPECT_EQ(Word(d, f + 8), 1u);
    EXPECT_EQ(Word(d, f + 12), 4u);
    EXPECT_EQ(Word(d, f + 16), 0u);
    // An entry without points is just its 20 bytes, and the chunk ends right there with no
    // padding.
    EXPECT_EQ(f + 20, path.start + path.length);
}

TEST(RoomWriter, IndexHeaderNamesRoomsAndPaths) {
    GameDataBuilder b;
    GameData::RoomDef r;
    r.name = "rm_title";
    b.AddRoom(r);
    b.AddGap(GameData::ResourceKind::Room);
    r.name = "rm_end";
    b.AddRoom(r);
    GameData::PathDef p;
    p.name = "pth_a";
    b.AddPath(p);
    std::string header, error;
    ASSERT_TRUE(b.IndexHeader(header, &error)) << error;
    // The gap gets no constant but keeps its number: rm_end is 2 and RoomCount is 3, although two
    // names are listed.
    for (const char* line : {"namespace Room {\nconstexpr int rm_title = 0;\nconstexpr int rm_end = 2;\n}",
                             "constexpr int RoomCount = 3;", "namespace Path {\nconstexpr int pth_a = 0;\n}",
                             "constexpr int PathCount = 1;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    // A name becomes a C++ constant in the header, and a hyphen cannot stand in one. IndexHeader
    // is where this is refused.
    r.name = "rm-bad";
    b.AddRoom(r);
    EXPECT_FALSE(b.IndexHeader(header, &error));
    EXPECT_NE(error.find("room name 'rm-bad'"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The tool

struct ToolRun {
    // -1 when the tool did not end by itself, for example when a signal stopped it. No test
    // expects that value, so a crash cannot pass for an ordinary refusal.
    int exitCode;
    std::string err;
};

// Runs the tool through the shell with its error output sent to a file, which is read back and
// then removed; normal output is dropped. The caller quotes the paths inside `arguments`.
ToolRun RunTool(const std::string& arguments) {
    const std::string errFile = TestFilePath("stderr.txt");
    const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' " + arguments + " 2>'" + errFile + "' >/dev/null";
    const int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(errFile)};
    std::remove(errFile.c_str());
    return run;
}

TEST(RoomWriterTool, RoomsAndPathsFromTheListMatchTheLibrary) {
    const std::string list = TestFilePath("rooms.txt"), out = TestFilePath("rooms.win"), header = TestFilePath("rooms.h");
    // The text must describe what the builder below describes, field for field. It also tries the
    // forms the tool allows: backslashes that join lines, rooms that name objects listed later, an
    // order mixing names with an index, a background whose last switch is left out, and a point
    // without a speed, which gets 100.
    WriteFile(list,
              "[general]\n"
              "room_order = rm_plain rm_a 0\n"
              "[code]\nvns_Room_rm_a_Create\nvns_Room_rm_a_i1\nvns_Object_obj_b_Create_0\n"
              "[rooms]\n"
              "rm_a caption=\"Level A\" size=1024,768 speed=60 persistent=1 colour=0xFF8040 show_colour=0 \\\n"
              "    creation=vns_Room_rm_a_Create views_enabled=1 clear_view_background=1 clear_display_buffer=0 \\\n"
              "    physics=1 physics_bounds=1,2,3,4 gravity=0.5,9.8 metres_per_pixel=0.25 \\\n"
              "    background=1,1,3,-10,20,0,1,2,-3,1 background=0,0,-1,5,6,1,0,0,1 \\\n"
              "    view=1,1,2,320,240,5,6,960,720,16,8,4,3,obj_b \\\n"
              "    instance=-5,700,obj_b \\\n"
              "    instance=10,20,obj_a,id=100050,code=vns_Room_rm_a_i1,scale=2.5,-1,colour=0x80FF0000,rotation=45.5 \\\n"
              "    instance=1,0,-1 \\\n"
              "    tile=32,48,2,16,8,24,12,1000000,scale=0.5,3,colour=0x40123456 \\\n"
              "    tile=32,48,2,16,8,24,12,-5,id=10000077,colour=0x40123456,scale=0.5,3e0\n"
              "rm_plain  # the objects come later in the list\n"
              "[objects]\nobj_a\nobj_b event=0,0,vns_Object_obj_b_Create_0\n"
              "[paths]\n"
              "pth_loop kind=smooth precision=6 point=0,0,100 point=100.5,-2,50 point=100,100\n"
              "pth_empty closed=1\n");
    const ToolRun run = RunTool("'" + list + "' -o '" + out + "' --header '" + header + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    GameDataBuilder b = Base();
    // "rm_plain rm_a 0" resolved: rm_plain is room 1, rm_a is room 0, and the plain 0 is an index
    // already.
    b.General().roomOrder = {1, 0, 0};
    b.AddRoom(FullRoom());
    GameData::RoomDef plain;
    plain.name = "rm_plain";
    b.AddRoom(plain);
    // closed is not set here, nor in the tool's line for pth_loop, so both take the default,
    // closed. pth_empty says closed=1 in the list and must come out the same as one left alone.
    GameData::PathDef p;
    p.name = "pth_loop";
    p.kind = 1;
    p.precision = 6;
    p.points = {{0, 0, 100}, {100.5f, -2, 50}, {100, 100, 100}};
    b.AddPath(p);
    GameData::PathDef empty;
    empty.name = "pth_empty";
    b.AddPath(empty);
    const std::string written = ReadFile(out);
    // The whole file is compared, so anything the tool does differently from the library shows up,
    // in the other chunks too.
    EXPECT_EQ(Data(written.begin(), written.end()), Build(b));
    std::string expectedHeader, error;
    ASSERT_TRUE(b.IndexHeader(expectedHeader, &error)) << error;
    EXPECT_EQ(ReadFile(header), expectedHeader);
    // The comparison above would also hold if both headers lacked the rooms, so one line is looked
    // for by itself.
    EXPECT_NE(expectedHeader.find("constexpr int rm_plain = 1;"), std::string::npos);
    for (const std::string& f : {list, out, header}) std::remove(f.c_str());
}

TEST(RoomWriterTool, BadRoomAndPathLinesAreRefusedAtTheirLine) {
    struct Case {
        std::string list;
        // The line in the list where the error must be reported, counted from 1 with section
        // headers and blank lines included.
        int line;
        const char* message;
    };
    // A lambda called on the spot, which lets the string be built in a loop and still be const.
    // Nine is one more than a room holds.
    const std::string nine = "rm " + [] {
        std::string bgs;
        for (int i = 0; i < 9; ++i) bgs += " background=0,0,-1,0,0,1,1,0,0";
        return bgs;
    }();
    const std::string nineViews = "rm " + [] {
        std::string views;
        for (int i = 0; i < 9; ++i) views += " view=0,0,0,640,480,0,0,640,480,32,32,-1,-1,-1";
        return views;
    }();
    const Case cases[] = {
        {"[rooms]\n" + nine + "\n", 2, "room 'rm': more than 8 backgrounds (a room holds 8)"},
        {"[rooms]\n" + nineViews + "\n", 2, "room 'rm': more than 8 views (a room holds 8)"},
        {"[rooms]\nrm\nrm2 instance=0,0,obj_q\n[objects]\nobj_a\n", 3, "room 'rm2': instance 'obj_q' is not an object"},
        {"[rooms]\nrm view=1,0,0,1,1,0,0,1,1,0,0,0,0,obj_q\n", 2, "room 'rm': view 'obj_q' is not an object"},
        {"[rooms]\nrm creation=vns_Room_x\n", 2, "room 'rm': creation 'vns_Room_x' is not in the code list"},
        {"[rooms]\nrm instance=0,0,-1,code=vns_Room_x\n", 2, "instance code 'vns_Room_x' is not in the code list"},
        {"[rooms]\nrm size=640\n", 2, "'size' takes 2 numbers"},
        {"[rooms]\nrm speed=fast\n", 2, "'fast' is not a number"},
        {"[rooms]\nrm persistent=2\n", 2, "out of range"},
        {"[rooms]\nrm colour=0x100000000\n", 2, "out of range"},
        {"[rooms]\nrm gravity=0,ten\n", 2, "'ten' is not a number"},
        {"[rooms]\nrm gravity=0,1e60\n", 2, "out of range"},
        {"[rooms]\nrm instance=0,0\n", 2, "'instance' takes X,Y,OBJECT"},
        {"[rooms]\nrm instance=0,0,-1,id=x\n", 2, "'x' is not a number"},
        {"[rooms]\nrm instance=0,0,-1,scale=2\n", 2, "'scale' takes 2 numbers"},
        {"[rooms]\nrm instance=0,0,-1,id=100001,id=100002\n", 2, "'id' is given twice in one 'instance'"},
        {"[rooms]\nrm instance=0,0,-1,size=3\n", 2, "unknown instance option 'size'"},
        {"[rooms]\nrm tile=0,0,1,0,0,1,1,0,rotation=3\n", 2, "unknown tile option 'rotation'"},
        {"[rooms]\nrm tile=0,0,1,0,0,1,1\n", 2, "'tile' takes X,Y,BACKGROUND"},
        {"[rooms]\nrm size=1,2,id=3\n", 2, "'size' takes no NAME=value parts"},
        {"[rooms]\nrm background=1,0,bg_sky,0,0,1,1,0,0\n", 2, "the list has no backgrounds"},
        {"[rooms]\nrm background=1,0,-1,0,0,1,1,0\n", 2, "'background' takes VISIBLE"},
        {"[rooms]\nrm view=1,0,0,1,1\n", 2, "'view' takes VISIBLE"},
        {"[rooms]\nrm weather=1\n", 2, "unknown room key 'weather'"},
        {"[rooms]\nrm\nrm\n", 3, "room 'rm' is given twice"},
        {"[rooms]\nrm-1\n", 2, "not a C++ identifier"},
        {"[rooms]\nrm instance=0,0,-1,id=100001\nrm2 instance=0,0,-1,id=100001\n", 3,
         "room 'rm2': instance 0: id 100001 is given twice (room 'rm' has it too)"},
        {"[general]\nlast_instance_id = 100001\n[rooms]\n\nrm instance=0,0,-1,id=100009\n", 5,
         "instance id 100009 is above last_instance_id 100001"},
        {"[rooms]\nrm instance=0,0,-1,id=5\n", 2, "instance id 5 is below 100000"},
        {"[general]\nversion = 5\n[rooms]\nrm\nrm2 gravity=0,1\n", 5, "physics settings need general version 6"},
        {"[general]\nroom_order = rm_a 0\n[rooms]\nrm_b\n", 2, "room_order: 'rm_a' is not a room"},
        // A backslash in a comment does not go on: the next line is a line of its own.
        {"[rooms]\nrm speed=30 # \\\n  view=1,0,0,1,1,0,0,1,1,0,0,0,0,-1\n", 3, "expected a key"},
        // Errors of a continued line are at its first line.
        {"[rooms]\nrm speed=30 \\\n  \\\n  speed=40\n\nrm2 bad\n", 2, "'speed' is given twice"},
        {"[paths]\np kind=curvy\n", 2, "'kind' takes straight or smooth"},
        {"[paths]\np precision=9\n", 2, "out of range"},
        {"[paths]\np point=1\n", 2, "'point' takes X,Y[,SPEED]"},
        {"[paths]\np point=1,2,3,4\n", 2, "'point' takes X,Y[,SPEED]"},
        {"[paths]\np point=1,nan\n", 2, "'nan' is not a number"},
        {"[paths]\np closed=yes\n", 2, "not a number"},
        {"[paths]\np\np\n", 3, "path 'p' is given twice"},
        {"[paths]\np speed=1\n", 2, "unknown path key 'speed'"},
    };
    const std::string list = TestFilePath("badrooms.txt"), out = TestFilePath("badrooms.win");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        WriteFile(list, c.list);
        // Removes what an earlier case or run may have left, or the check for an empty output
        // below would look at an old file.
        std::remove(out.c_str());
        const ToolRun run = RunTool("'" + list + "' -o '" + out + "'");
        EXPECT_EQ(run.exitCode, 1);
        // The form is path:line: error:, with the path as it was given to the tool. The message is
        // searched for separately, so the table can hold just a part of it.
        EXPECT_NE(run.err.find(list + ":" + std::to_string(c.line) + ": error: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(ReadFile(out).empty()) << "nothing is written for bad input";
    }
    std::remove(list.c_str());
}

}  // namespace
