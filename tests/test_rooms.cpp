// Rooms and the room table: the "ROOM" loader, copies of rooms, activation, the
// table's lookups and run-time rooms, the order, and compiling room code.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "System/Dialog/Dialog.h"
#include "tests/WorldFixtures.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// An empty body is enough, because these tests look at which code a room is linked to and do not
// run it.
void Nothing(CObjectInstance*, CObjectInstance*) {}
// Three entries make 0, 1 and 2 the valid code indices. The damaged-data cases rely on this: index
// 3 is the first one past the end.
const CompiledCodeEntry Entries[] = {{"vns_Room_a_Create", Nothing, nullptr},
                                     {"vns_Room_b_Create", Nothing, nullptr},
                                     {"vns_Room_c_Create", Nothing, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
const CompiledGameCode Game = {Entries, 3, NoVariables, NoFunctions, 0, 0, nullptr, 0};

// Gives the bit pattern of a float, not its rounded value, so it can be stored as a data word.
// Copying the bytes avoids reading a float through an integer pointer.
uint32_t Word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// What one room of the built data should hold. The defaults describe a loadable room, so a test
// sets just the fields it is about. With `present` false the room keeps its slot in the table, but
// no entry is written for it.
struct RoomDesc {
    bool present = true;
    std::string name = "rm";
    std::string caption = "Caption";
    int32_t width = 640, height = 480, speed = 30, persistent = 0;
    uint32_t colour = 0x123456;
    int32_t showColour = 1;
    int32_t code = -1;           // code index in compiled builds
    std::string codeText;        // text builds
    uint32_t flags = 0;
    std::vector<std::vector<int32_t>> backgrounds;  // 10 words each
    std::vector<std::vector<int32_t>> views;        // 14 words each
    std::vector<RoomInstanceEntry> instances;
    std::vector<RoomTileEntry> tiles;
    int32_t physics = 0;
    float gravityX = 0, gravityY = 0, metres = 0.1f;
};

// Where the parts of a built room landed (container offsets), for damaging them.
struct RoomPlace {
    // All four are offsets from the start of the container, not from the ROOM chunk, so a test can
    // use them directly as indices into the built bytes.
    size_t entry = 0, instanceList = 0, tileList = 0, tableSlot = 0;
};

// Builds a small game container in memory with a GEN8 and a ROOM chunk. Sizes and offsets that are
// not known yet are written as zero and patched once the data they describe is in place.
class Wad {
public:
    // Clears the buffer and the recorded places first, so one Wad can build many containers in a
    // row. The result is a copy, which a test can damage without touching the builder.
    std::vector<uint8_t> Build(int version, const std::vector<RoomDesc>& rooms, const std::vector<int32_t>& order) {
        b.clear();
        places.assign(rooms.size(), RoomPlace{});
        Id("FORM");
        U32(0);
        size_t gen = Begin("GEN8");
        // The position of the room order in GEN8 depends on the version, so the words before it
        // are filled up to that point. Word 0 carries the version shifted up by 8 bits: version 13
        // becomes 0xD00.
        const int orderWord = GameData::GeneralChunk_RoomOrderWord(version);
        for (int i = 0; i < orderWord; ++i) U32(i == 0 ? static_cast<uint32_t>(version) << 8 : 0);
        U32(static_cast<uint32_t>(order.size()));
        for (int32_t r : order) U32(static_cast<uint32_t>(r));
        for (int i = 0; i < 8; ++i) U32(0);
        End(gen);
        size_t room = Begin("ROOM");
        roomChunk = room;
        U32(static_cast<uint32_t>(rooms.size()));
        size_t table = b.size();
        // Reserves one offset per room. A slot that is not patched below stays zero, which is how
        // an absent room is stored.
        for (size_t i = 0; i < rooms.size(); ++i) U32(0);
        for (size_t i = 0; i < rooms.size(); ++i) {
            const RoomDesc& r = rooms[i];
            // Set before the skip below, so the slot of an absent room is recorded too.
            places[i].tableSlot = table + 4 * i;
            if (!r.present) continue;
            // Strings and lists must be written before the entry, since the entry stores their
            // offsets and its own words have to be contiguous.
            uint32_t name = Text(r.name), caption = Text(r.caption);
            // The same word holds either a text offset or a code index. A non-empty `codeText`
            // wins; otherwise `code` is stored as it is, so the default -1 becomes 0xFFFFFFFF.
            uint32_t code = r.codeText.empty() ? static_cast<uint32_t>(r.code) : Text(r.codeText);
            uint32_t bgs = List(r.backgrounds);
            uint32_t views = List(r.views);
            uint32_t insts = Entries(r.instances);
            uint32_t tiles = Entries(r.tiles);
            places[i].instanceList = insts;
            places[i].tileList = tiles;
            places[i].entry = b.size();
            Patch(table + 4 * i, static_cast<uint32_t>(b.size()));
            // The order of these 22 words is the entry layout, and the damage table counts on it:
            // the code is word 8, at byte 32, and the tile list is word 13, at byte 52. A word
            // inserted before those would move them.
            for (uint32_t w : {name, caption, uint32_t(r.width), uint32_t(r.height), uint32_t(r.speed),
                               uint32_t(r.persistent), r.colour, uint32_t(r.showColour), code, r.flags, bgs, views,
                               insts, tiles, uint32_t(r.physics), 0u, 0u, 0u, 0u, Word(r.gravityX), Word(r.gravityY),
                               Word(r.metres)})
                U32(w);
        }
        End(room);
        // The FORM size leaves out its own 8 header bytes, the id and the size word.
        Patch(4, static_cast<uint32_t>(b.size() - 8));
        return b;
    }
    std::vector<RoomPlace> places;
    size_t roomChunk = 0;

private:
    void Id(const char* id) { b.insert(b.end(), id, id + 4); }
    // Appends the word low byte first, whatever the byte order of the host: 0x123456 is stored as
    // 56 34 12 00.
    void U32(uint32_t w) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    // Overwrites four bytes that must already exist; it does not grow the buffer.
    void Patch(size_t at, uint32_t w) { std::memcpy(&b[at], &w, 4); }
    // Writes a zero size and returns the offset of the first byte after it. End needs exactly that
    // value, because it finds the size word 4 bytes before it.
    size_t Begin(const char* id) {
        Id(id);
        U32(0);
        return b.size();
    }
    void End(size_t start) { Patch(start - 4, static_cast<uint32_t>(b.size() - start)); }
    // Writes the length, the characters, a terminating zero and then padding to a multiple of 4.
    // "rm" becomes the word 2 followed by 'r', 'm', 0, 0.
    uint32_t Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        uint32_t at = static_cast<uint32_t>(b.size());
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        while (b.size() % 4) b.push_back(0);
        // The offset points at the first character, not at the length word 4 bytes earlier.
        return at;
    }
    // A list of entries of words: the entries first, then count and offsets.
    uint32_t List(const std::vector<std::vector<int32_t>>& entries) {
        // Collects where each entry starts while it is written. The returned offset is that of the
        // count word, so an empty list is a single zero word.
        std::vector<uint32_t> at;
        for (const auto& e : entries) {
            at.push_back(static_cast<uint32_t>(b.size()));
            for (int32_t w : e) U32(static_cast<uint32_t>(w));
        }
        uint32_t list = static_cast<uint32_t>(b.size());
        U32(static_cast<uint32_t>(entries.size()));
        for (uint32_t a : at) U32(a);
        return list;
    }
    // The same layout as List, for entries that are structs. Their bytes are copied unchanged, so
    // T must have the memory layout of the stored entry and hold no pointers. The last entry ends
    // right where the count word begins, which lets a test reach it by stepping back from the list
    // offset.
    template <typename T>
    uint32_t Entries(const std::vector<T>& entries) {
        std::vector<uint32_t> at;
        for (const T& e : entries) {
            at.push_back(static_cast<uint32_t>(b.size()));
            const auto* p = reinterpret_cast<const uint8_t*>(&e);
            b.insert(b.end(), p, p + sizeof(T));
        }
        uint32_t list = static_cast<uint32_t>(b.size());
        U32(static_cast<uint32_t>(entries.size()));
        for (uint32_t a : at) U32(a);
        return list;
    }
    std::vector<uint8_t> b;
};

// An instance entry at scale 1. By default it has no creation code (-1) and an opaque white
// colour.
RoomInstanceEntry Inst(int32_t x, int32_t y, int32_t object, int32_t id, int32_t code = -1,
                       uint32_t colour = 0xFFFFFFFFu) {
    return RoomInstanceEntry{x, y, object, id, code, 1.0f, 1.0f, colour, 0.0f};
}

// Gives each test a room table that starts from compiled code, and owns both the container bytes
// and the live rooms the test makes.
class RoomTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Dialog_SetUnattended(true);
        // Installed before any Load, so the code word of an entry is taken as an index into the
        // three entries above. The text tests take it out again before they load.
        Code_InstallCompiledCode(&Game);
        Code_Error_Reset();
    }
    void TearDown() override {
        // Live rooms go first: they share the definition lists and the creation code of the rooms
        // in the table, which the calls below release.
        for (CGameRoom* room : m_live) delete room;
        m_live.clear();
        Room_Free();
        Code_Free();
        IFFWad_Free();
        Code_InstallCompiler(nullptr);
        Code_Error_Reset();
        WorldFixture::TearDown();
    }
    // Builds, prescans and dispatches; the dispatch runs only if the prescan accepts the data. The
    // bytes stay in `m_data` after the call returns. A test may call this repeatedly, and the
    // rooms of the latest load replace the earlier ones.
    bool Load(const std::vector<RoomDesc>& rooms, int version = 13, const std::vector<int32_t>& order = {0}) {
        m_data = m_wad.Build(version, rooms, order);
        if (!IFFWad_PreScan(m_data.data(), static_cast<uint32_t>(m_data.size()))) return false;
        return IFFWad_Dispatch(m_data.data(), static_cast<uint32_t>(m_data.size()));
    }
    // Expects the current `m_data` to be turned down, by either the prescan or the dispatch. The
    // message must name the ROOM chunk, and the table must be left empty rather than half filled.
    void ExpectRefused() {
        testing::internal::CaptureStderr();
        bool ok = IFFWad_PreScan(m_data.data(), static_cast<uint32_t>(m_data.size())) &&
                  IFFWad_Dispatch(m_data.data(), static_cast<uint32_t>(m_data.size()));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find("ROOM"), std::string::npos) << err;
        EXPECT_EQ(Room_Count(), 0);
    }
    // A live room made from a definition, deleted by the fixture.
    CGameRoom* Live(const CGameRoom* definition) {
        auto* room = new CGameRoom();
        // From here the fixture owns the room, so a test must not delete it.
        m_live.push_back(room);
        // With true, the instances are built from the definition's entries. The test that copies a
        // live room passes false and gets its instances cloned instead.
        CGameRoom::CopyFrom(room, definition, true);
        return room;
    }
    Wad m_wad;
    std::vector<uint8_t> m_data;
    std::vector<CGameRoom*> m_live;
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(RoomTest, LoadsTheEntryFields) {
    RoomDesc r;
    r.name = "rm_level";
    r.width = 1024;
    r.height = 768;
    r.speed = 60;
    // Any non-zero word should load as 1, which the check on `persistent` below shows.
    r.persistent = 7;
    r.colour = 0xFF8040;
    r.showColour = 0;
    // The highest valid index, since the installed code has three entries.
    r.code = 2;
    ASSERT_TRUE(Load({r}));
    ASSERT_EQ(Room_Count(), 1);
    CGameRoom* room = Room_Get(0);
    ASSERT_NE(room, nullptr);
    EXPECT_STREQ(room->name, "rm_level");
    EXPECT_STREQ(Room_Name(0), "rm_level");
    EXPECT_STREQ(room->caption, "Caption");
    EXPECT_EQ(room->width, 1024);
    EXPECT_EQ(room->height, 768);
    EXPECT_EQ(room->speed, 60);
    EXPECT_EQ(room->persistent, 1);
    EXPECT_EQ(room->colour, 0xFF8040u);
    EXPECT_EQ(room->showColour, 0);
    ASSERT_NE(room->creationCode, nullptr);
    EXPECT_EQ(room->creationCode->codeIndex, 2);
    EXPECT_STREQ(room->creationCodeText, "");
}

// Bit 1 enables views and bit 2 clears the view background. Bit 4 works the other way round:
// setting it turns display clearing off, so flags 0 give 1 there and flags 7 give 1, 1, 0.
TEST_F(RoomTest, FlagsGiveViewsAndClearing) {
    struct Case {
        uint32_t flags;
        uint8_t views, clearView, clearDisplay;
    } cases[] = {{0, 0, 0, 1}, {4, 0, 0, 0}, {1, 1, 0, 1}, {2, 0, 1, 1}, {7, 1, 1, 0}};
    for (const Case& c : cases) {
        RoomDesc r;
        r.flags = c.flags;
        ASSERT_TRUE(Load({r}));
        CGameRoom* room = Room_Get(0);
        EXPECT_EQ(room->viewsEnabled, c.views) << c.flags;
        EXPECT_EQ(room->clearViewBackground, c.clearView) << c.flags;
        EXPECT_EQ(room->clearDisplayBuffer, c.clearDisplay) << c.flags;
    }
}

// Gravity is cut to a whole number towards zero, so 0.5 loads as 0 and 9.8 as 9, while the metres
// per pixel keep their fraction.
TEST_F(RoomTest, PhysicsFieldsOnlyFromVersionSix) {
    RoomDesc r;
    r.physics = 1;
    r.gravityX = 0.5f;
    r.gravityY = 9.8f;
    r.metres = 0.25f;
    ASSERT_TRUE(Load({r}, 6));
    CGameRoom* room = Room_Get(0);
    EXPECT_EQ(room->physicsWorldEnabled, 1);
    EXPECT_EQ(room->gravityX, 0);
    EXPECT_EQ(room->gravityY, 9);
    EXPECT_FLOAT_EQ(room->metresPerPixel, 0.25f);

    // Had version 5 data been read like version 6, this would show up as -3 and the physics flag
    // as 1.
    r.gravityX = -3.7f;
    ASSERT_TRUE(Load({r}, 5));
    room = Room_Get(0);
    EXPECT_EQ(room->physicsWorldEnabled, 0);
    EXPECT_EQ(room->gravityX, 0);  // not read: the constructor's zero
}

// Ten entries are written for eight slots, so the last two must be dropped rather than stored past
// the arrays. Most values depend on i, which reveals an entry landing in the wrong slot.
TEST_F(RoomTest, BackgroundAndViewListsReadAtMostEight) {
    RoomDesc r;
    for (int i = 0; i < 10; ++i) {
        r.backgrounds.push_back({1, i % 2, i, 10 * i, -i, 0, 1, 2, -3, 0});
        // Only the first view follows an object; the others carry -1.
        r.views.push_back({1, i, 2 * i, 320, 240, 5, 6, 640, 480, 16, 8, 4, -1, i == 0 ? 3 : -1});
    }
    ASSERT_TRUE(Load({r}));
    CGameRoom* room = Room_Get(0);
    for (int i = 0; i < CGameRoom::BackgroundCount; ++i) {
        const SRoomBackground* b = room->backgrounds[i];
        EXPECT_EQ(b->visible, 1);
        EXPECT_EQ(b->foreground, i % 2);
        EXPECT_EQ(b->index, i);
        EXPECT_EQ(b->x, 10.0f * i);
        EXPECT_EQ(b->y, -1.0f * i);
        EXPECT_EQ(b->htiled, 0);
        EXPECT_EQ(b->vtiled, 1);
        EXPECT_EQ(b->hspeed, 2.0f);
        EXPECT_EQ(b->vspeed, -3.0f);
        // No word written above holds this value, so the blend comes from a default and not from
        // the entry.
        EXPECT_EQ(b->blend, 0xFFFFFFu);
        EXPECT_EQ(b->alpha, 1.0f);
        const SRoomView* v = room->views[i];
        EXPECT_EQ(v->xview, static_cast<float>(i));
        EXPECT_EQ(v->yview, 2.0f * i);
        EXPECT_EQ(v->wview, 320.0f);
        EXPECT_EQ(v->xport, 5);
        EXPECT_EQ(v->hport, 480);
        EXPECT_EQ(v->hborder, 16);
        EXPECT_EQ(v->vspeed, -1);
        EXPECT_EQ(v->object, i == 0 ? 3 : -1);
        EXPECT_EQ(v->angle, 0.0f);
        EXPECT_EQ(v->surface, -1);
    }
    // One call adds the speeds once: background 1 goes from x 10 to 10 + 2 = 12 and from y -1 to
    // -1 - 3 = -4.
    room->ScrollBackgrounds();
    EXPECT_EQ(room->backgrounds[1]->x, 12.0f);
    EXPECT_EQ(room->backgrounds[1]->y, -4.0f);
}

TEST_F(RoomTest, ListsResolveIntoOwnTablesAndLeaveTheDataAlone) {
    RoomDesc r;
    r.instances = {Inst(10, 20, 0, 100001, 1), Inst(30, 40, 1, 100002, -1)};
    r.tiles = {RoomTileEntry{1, 2, 3, 4, 5, 6, 7, 8, 10000001, 1.0f, 2.0f, 0x80FF0000u}};
    // Load is not used here, because the copy of the bytes has to be taken between building and
    // loading.
    m_data = m_wad.Build(13, {r}, {0});
    const std::vector<uint8_t> before = m_data;
    ASSERT_TRUE(IFFWad_PreScan(m_data.data(), static_cast<uint32_t>(m_data.size())));
    ASSERT_TRUE(IFFWad_Dispatch(m_data.data(), static_cast<uint32_t>(m_data.size())));
    EXPECT_EQ(m_data, before);  // no word of the data was rewritten

    const RoomDefinition* d = Room_Get(0)->definition;
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->instanceCount, 2);
    EXPECT_EQ(d->instances[0].id, 100001);
    // The table entry holds a value that Code_Get turns into the code object. For the second
    // instance, stored with index -1, the lookup gives null.
    CCode* code = Code_Get(d->instances[0].creationCode);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->codeIndex, 1);
    EXPECT_EQ(Code_Get(d->instances[1].creationCode), nullptr);
    ASSERT_EQ(d->tileCount, 1);
    EXPECT_EQ(d->tiles[0].id, 10000001);
}

// An empty slot still counts and keeps its index, so the room after it stays at 2 instead of
// moving down to 1.
TEST_F(RoomTest, EmptySlotsHaveNoRoomAndNoName) {
    RoomDesc a, b;
    a.name = "rm_a";
    b.name = "rm_b";
    RoomDesc gap;
    gap.present = false;
    ASSERT_TRUE(Load({a, gap, b}));
    EXPECT_EQ(Room_Count(), 3);
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_EQ(Room_Get(1), nullptr);
    EXPECT_STREQ(Room_Name(1), "<undefined>");
    EXPECT_EQ(Room_Find("rm_b"), 2);
}

// Each case overwrites one word of otherwise valid data. For the instance code, the single entry
// is nine words, 36 bytes, and ends at the list, so the list offset minus 36 is its start and 16
// more bytes reach its fifth word, the code.
TEST_F(RoomTest, DamagedEntriesAreRefused) {
    RoomDesc r;
    r.instances = {Inst(0, 0, 0, 100001, 0)};
    r.tiles = {RoomTileEntry{}};
    struct Damage {
        const char* what;
        // A function instead of a number, because the offsets are known only once the container is
        // built. The lambdas capture nothing, so they convert to plain function pointers.
        size_t (*at)(const Wad&);
        uint32_t value;
    } damages[] = {
        {"entry past the chunk", [](const Wad& w) { return w.places[0].tableSlot; }, 0x7FFFFFF0u},
        {"name outside the data", [](const Wad& w) { return w.places[0].entry; }, 0xFFFFFF00u},
        {"huge instance count", [](const Wad& w) { return w.places[0].instanceList; }, 0x40000000u},
        {"instance code index", [](const Wad& w) { return w.places[0].instanceList - 36 + 16; }, 99u},
        {"room code index", [](const Wad& w) { return w.places[0].entry + 32; }, 3u},
        {"instance entry outside", [](const Wad& w) { return w.places[0].instanceList + 4; }, 8u},
        {"tile list outside", [](const Wad& w) { return w.places[0].entry + 52; }, 0xFFFFFFF0u},
        {"table count", [](const Wad& w) { return w.roomChunk; }, 0x10000000u},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Built afresh for each case, so the damage of one does not carry over into the next.
        m_data = m_wad.Build(13, {r}, {0});
        size_t at = d.at(m_wad);
        std::memcpy(&m_data[at], &d.value, 4);
        ExpectRefused();
    }
}

// ---------------------------------------------------------------------------
// Copies

TEST_F(RoomTest, CopyFromDefinitionMakesItsInstancesAndTiles) {
    RoomDesc r;
    // The middle entry names object -1 and must be skipped. The first colour holds alpha in its
    // top byte, 0x80 = 128, and the blend 0xFF0000 in the rest.
    r.instances = {Inst(10, 20, 0, 100005, 1, 0x80FF0000u), Inst(1, 1, -1, 100006), Inst(5, 6, 2, 100007)};
    r.tiles = {RoomTileEntry{4, 5, 1, 0, 0, 16, 16, 100, 10000003, 2.0f, 1.0f, 0x40FF0000u}};
    ASSERT_TRUE(Load({r}));
    // Set above all the ids in the entries, so the check after the copy shows that building from
    // entries keeps their ids and draws no new ones.
    LastInstanceId = 100010;
    CGameRoom* live = Live(Room_Get(0));

    EXPECT_EQ(LastInstanceId, 100010);
    EXPECT_EQ(LinkedIds(live->active), (std::vector<int>{100005, 100007}));  // object -1 makes none
    // Two and not three: the ids list what was really made, not what the definition holds.
    ASSERT_EQ(live->definitionIdCount, 2);
    EXPECT_EQ(live->definitionIds[0], 100005);
    EXPECT_EQ(live->definitionIds[1], 100007);
    CObjectInstance* first = live->active.head;
    EXPECT_EQ(first->image_blend, 0xFF0000u);
    EXPECT_FLOAT_EQ(first->image_alpha, 128.0f / 255.0f);
    EXPECT_EQ(first->x, 10.0f);
    EXPECT_EQ(first->creationCode, Code_Get(Room_Get(0)->definition->instances[0].creationCode));
    ASSERT_NE(first->creationCode, nullptr);
    // The id lookup must find the live instance, and entry order must be kept, with the last entry
    // at the tail.
    EXPECT_EQ(Instance_GetById(100007), live->active.tail);

    ASSERT_EQ(live->tileCount, 1);
    const SRoomTile& t = live->tiles[0];
    EXPECT_EQ(t.depth, 100.0f);
    EXPECT_EQ(t.id, 10000003);
    EXPECT_EQ(t.blend, 0xFF0000u);
    // The tile colour 0x40FF0000 splits in the same way as an instance colour: 0x40 is 64.
    EXPECT_FLOAT_EQ(t.alpha, 64.0f / 255.0f);
    EXPECT_EQ(t.visible, 1);
    EXPECT_EQ(t.xscale, 2.0f);

    // The live room shares the definition's lists and creation code.
    EXPECT_EQ(live->definition, Room_Get(0)->definition);
    EXPECT_EQ(live->creationCode, Room_Get(0)->creationCode);
}

// A copy of a live room clones both instance lists. The clones are separate objects that carry the
// same ids as their originals.
TEST_F(RoomTest, CopyingARoomKeepsTheInstanceIds) {
    RoomDesc r;
    r.instances = {Inst(0, 0, 0, 100001), Inst(0, 0, 1, 100002), Inst(0, 0, 2, 100003)};
    r.tiles = {RoomTileEntry{4, 5, 1, 0, 0, 16, 16, 100, 10000003, 1.0f, 1.0f, 0xFF000000u}};
    ASSERT_TRUE(Load({r}));
    CGameRoom* live = Live(Room_Get(0));
    CObjectInstance* off = live->active.head->next;
    // Setting the flag does not move the instance; UpdateActivation does. The middle one is chosen
    // so that the active list has to close up around it.
    off->deactivated = true;
    live->UpdateActivation();

    auto* copy = new CGameRoom();
    m_live.push_back(copy);
    CGameRoom::CopyFrom(copy, live, false);
    EXPECT_EQ(LinkedIds(copy->active), (std::vector<int>{100001, 100003}));
    EXPECT_EQ(LinkedIds(copy->deactivated), (std::vector<int>{100002}));
    EXPECT_NE(copy->active.head, live->active.head);
    EXPECT_EQ(copy->definitionIdCount, 0);  // nothing made from the definition
    ASSERT_EQ(copy->tileCount, 1);           // tiles copied record by record
    EXPECT_EQ(copy->tiles[0].id, 10000003);
}

TEST_F(RoomTest, AddedDefinitionEntriesGetAListWhenThereWasNone) {
    RoomDesc r;  // no instances, no tiles
    ASSERT_TRUE(Load({r}));
    CGameRoom* room = Room_Get(0);
    // Both counters are preset so that the ids handed out can be predicted. Instances and tiles
    // count separately.
    LastInstanceId = 100050;
    LastTileId = 10000050;
    // The entry stores whole numbers, cut towards zero: 12.9 becomes 12 and -3.5 becomes -3.
    EXPECT_EQ(room->AddDefinitionInstance(12.9f, -3.5f, 1), 100051);
    EXPECT_EQ(room->AddDefinitionInstance(0, 0, 2), 100052);  // each entry takes an id of its own
    EXPECT_EQ(LastInstanceId, 100052);
    EXPECT_EQ(room->AddDefinitionTile(1, 0, 0, 8, 8, 3.5f, 4.5f, -10, 1, 1, 0xFFFFFFFFu), 10000051);
    EXPECT_EQ(LastTileId, 10000051);
    const RoomDefinition* d = room->definition;
    ASSERT_EQ(d->instanceCount, 2);
    EXPECT_EQ(d->instances[0].x, 12);
    EXPECT_EQ(d->instances[0].y, -3);
    EXPECT_EQ(d->instances[0].colour, 0xFFFFFFFFu);
    ASSERT_EQ(d->tileCount, 1);

    // Here the definition has to be created by the first added entry. The id counters are global,
    // so they carry on from the other room.
    CGameRoom fresh;  // no definition at all
    EXPECT_EQ(fresh.AddDefinitionInstance(1, 2, 0), 100053);
    EXPECT_EQ(fresh.AddDefinitionTile(0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0), 10000052);
    ASSERT_NE(fresh.definition, nullptr);
    EXPECT_EQ(fresh.definition->instanceCount, 1);

    CGameRoom* live = Live(room);
    EXPECT_EQ(LinkedIds(live->active), (std::vector<int>{100051, 100052}));
    EXPECT_EQ(live->active.head->creationCode, nullptr);
}

// Removal walks the active list alone. An instance that is both deactivated and deleted stays
// where it is, as `b` shows.
TEST_F(RoomTest, DeletedInstancesLeaveOnlyTheActiveList) {
    CGameRoom room;
    CObjectInstance* a = room.AddInstance(0, 0, 0);
    CObjectInstance* b = room.AddInstance(0, 0, 0);
    CObjectInstance* c = room.AddInstance(0, 0, 0);
    b->deactivated = true;
    // Must run before `b` is marked deleted: it moves `b` out of the active list, which is what
    // saves it from the removal.
    room.UpdateActivation();
    b->deleted = true;
    a->deleted = true;
    room.RemoveDeletedInstances();
    EXPECT_EQ(LinkedIds(room.active), (std::vector<int>{c->id}));
    EXPECT_EQ(LinkedIds(room.deactivated), (std::vector<int>{b->id}));
    EXPECT_EQ(Instance_GetById(c->id), c);
}

TEST_F(RoomTest, ActivationMovesBetweenTheLists) {
    CGameRoom room;
    CObjectInstance* a = room.AddInstance(0, 0, 0);
    CObjectInstance* b = room.AddInstance(0, 0, 0);
    a->depth = 5;
    // `b` is flagged before `a`, yet the expected list has `a` first: the order of flagging does
    // not decide the order in the list.
    b->deactivated = true;
    a->deactivated = true;
    room.UpdateActivation();
    EXPECT_EQ(room.active.count, 0);
    EXPECT_EQ(LinkedIds(room.deactivated), (std::vector<int>{a->id, b->id}));
    b->deactivated = false;
    room.UpdateActivation();
    EXPECT_EQ(LinkedIds(room.active), (std::vector<int>{b->id}));
    EXPECT_EQ(LinkedIds(room.deactivated), (std::vector<int>{a->id}));
}

// ---------------------------------------------------------------------------
// The table

TEST_F(RoomTest, AddNamesNewRoomsByTheirIndex) {
    ASSERT_TRUE(Load({RoomDesc{}, RoomDesc{}, RoomDesc{}, RoomDesc{}}));
    // The new index is the old count, and the name is formed from that index, not from how many
    // rooms were added.
    EXPECT_EQ(Room_Add(), 4);
    EXPECT_STREQ(Room_Name(4), "__newroom4");
    EXPECT_EQ(Room_Add(), 5);
    EXPECT_STREQ(Room_Name(5), "__newroom5");
    EXPECT_EQ(Room_Count(), 6);
    EXPECT_EQ(Room_Get(5)->speed, 30);
    EXPECT_EQ(Room_Find("__newroom5"), 5);
}

// A duplicate is appended to the table as a definition with a generated name, not under the name
// of its source.
TEST_F(RoomTest, DuplicateCopiesOrRefuses) {
    RoomDesc r;
    r.name = "rm_src";
    r.width = 800;
    r.instances = {Inst(3, 4, 0, 100001)};
    RoomDesc gap;
    gap.present = false;
    ASSERT_TRUE(Load({r, gap}));
    // These are an empty slot, the first index past the end, and two negative ones. The count
    // checked below shows that a refusal adds no slot.
    for (int missing : {1, 2, -1, INT_MIN}) EXPECT_EQ(Room_Duplicate(missing), -1) << missing;
    EXPECT_EQ(Room_Count(), 2);

    int n = Room_Duplicate(0);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(Room_Name(2), "__newroom2");
    CGameRoom* copy = Room_Get(2);
    EXPECT_EQ(copy->width, 800);
    EXPECT_EQ(copy->createdAtRunTime, 1);
    EXPECT_NE(copy->definition, Room_Get(0)->definition);
    // A definition: its entry, with an id of its own, and nothing alive.
    EXPECT_EQ(copy->active.count, 0);
    ASSERT_EQ(copy->definition->instanceCount, 1);
    EXPECT_EQ(copy->definition->instances[0].x, 3);
    EXPECT_NE(copy->definition->instances[0].id, 100001);
    // Nothing has been built from the source room in this test, so its entry's id must not lead to
    // a live instance.
    EXPECT_EQ(Instance_GetById(100001), nullptr);
}

TEST_F(RoomTest, DuplicatesAndAssignedRoomsHoldEntriesAndBuildInstancesOfTheirOwn) {
    RoomDesc r;
    r.name = "rm_src";
    r.instances = {Inst(3, 4, 0, 100001), Inst(5, 6, 0, 100002)};
    RoomDesc other;
    other.name = "rm_other";
    ASSERT_TRUE(Load({r, other}));
    // The entries here were loaded with ids up to 100002, so new ids start at 100003.
    LastInstanceId = 100002;
    CGameRoom* original = Live(Room_Get(0));
    const int copy = Room_Duplicate(0);
    // Replaces the contents of room 1 with those of room 0. Like the duplicate, the result must
    // hold entries of its own and no instances.
    ASSERT_TRUE(Room_Assign(1, 0));
    for (int index : {copy, 1}) {
        const CGameRoom* record = Room_Get(index);
        EXPECT_EQ(record->active.count, 0) << index;
        EXPECT_EQ(record->deactivated.count, 0) << index;
        ASSERT_EQ(record->definition->instanceCount, 2) << index;
    }
    EXPECT_EQ(Instance_GetById(100001), original->active.head);
    // Entering each builds its instances once, every id distinct and findable.
    std::vector<int> ids = LinkedIds(original->active);
    for (int index : {copy, 1}) {
        std::vector<int> built = LinkedIds(Live(Room_Get(index))->active);
        ASSERT_EQ(built.size(), 2u) << index;
        ids.insert(ids.end(), built.begin(), built.end());
    }
    // std::unique drops only equal neighbours, so the ids must be sorted first. It returns the end
    // exactly when there was no duplicate.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    for (int id : ids) ASSERT_NE(Instance_GetById(id), nullptr) << id;
    // Two entries in each of two copies took four ids, 100003 to 100006. Building the live rooms
    // afterwards took none.
    EXPECT_EQ(LastInstanceId, 100006);
}

TEST_F(RoomTest, AssignToItselfGivesAFreshCopy) {
    std::vector<RoomDesc> rooms(4);
    for (int i = 0; i < 4; ++i) rooms[i].name = "rm_" + std::to_string(i);
    rooms[1].width = 111;
    rooms[3].width = 333;
    ASSERT_TRUE(Load(rooms));
    // Kept as an address to compare with; the assignment replaces the record, so it must not be
    // read through afterwards.
    CGameRoom* old = Room_Get(3);
    EXPECT_TRUE(Room_Assign(3, 3));
    EXPECT_NE(Room_Get(3), old);
    EXPECT_EQ(Room_Get(3)->width, 333);
    EXPECT_TRUE(Room_Assign(3, 1));
    EXPECT_EQ(Room_Get(3)->width, 111);
    // The target keeps its own name although its contents now come from room 1, so lookups by name
    // still lead to the same index.
    EXPECT_STREQ(Room_Name(3), "rm_3");
    EXPECT_EQ(Room_Find("rm_3"), 3);
    // Neither a target past the end nor a negative source is accepted, and assigning does not
    // extend the table.
    EXPECT_FALSE(Room_Assign(4, 1));
    EXPECT_FALSE(Room_Assign(1, -1));
}

// With two rooms of the same name, the lower index wins. Letter case matters.
TEST_F(RoomTest, LookupsAreExactAndGuardTheirIndex) {
    RoomDesc a, b, gap;
    a.name = "rm_Main";
    b.name = "rm_Main";
    gap.present = false;
    ASSERT_TRUE(Load({gap, a, b}));
    EXPECT_EQ(Room_Find("rm_Main"), 1);
    EXPECT_EQ(Room_Find("rm_main"), -1);
    EXPECT_EQ(Room_Find(""), -1);
    // 3 is the count, the first index past the end. The extreme values would expose index
    // arithmetic that overflows or a range check on one side only.
    for (int index : {-1, -100, -200, -300, -400, INT_MIN, 3, INT_MAX}) {
        EXPECT_STREQ(Room_Name(index), "<undefined>") << index;
        EXPECT_EQ(Room_Get(index), nullptr) << index;
        EXPECT_FALSE(Room_Exists(index)) << index;
    }
}

TEST_F(RoomTest, OrderGivesFirstLastNextPrevious) {
    // The order differs from the table order on purpose, so an answer based on room indices would
    // fail.
    ASSERT_TRUE(Load({RoomDesc{}, RoomDesc{}, RoomDesc{}, RoomDesc{}}, 13, {2, 0, 3, 1}));
    EXPECT_EQ(Room_First(), 2);
    EXPECT_EQ(Room_Last(), 1);
    EXPECT_EQ(Room_Next(2), 0);
    EXPECT_EQ(Room_Next(3), 1);
    EXPECT_EQ(Room_Previous(1), 3);
    EXPECT_EQ(Room_Previous(0), 2);
    // A room outside the order: the second element / the one before the last.
    EXPECT_EQ(Room_Next(9), 0);
    EXPECT_EQ(Room_Previous(9), 3);

    // The one room is both first and last, so it has no neighbour on either side.
    ASSERT_TRUE(Load({RoomDesc{}}, 13, {0}));
    EXPECT_EQ(Room_Next(0), -1);
    EXPECT_EQ(Room_Previous(0), -1);

    // Freeing the table must empty the order as well, or Room_First would still name a room that
    // is gone.
    Room_Free();
    EXPECT_EQ(Room_Count(), 0);
    EXPECT_EQ(RoomOrder_Count(), 0);
    EXPECT_EQ(Room_First(), -1);
}

// ---------------------------------------------------------------------------
// Creation code as text

bool ParseUnlessBad(CCode* code) {
    // The text may be null, and strstr must not be given a null pointer.
    if (code->text && std::strstr(code->text, "bad")) {
        // Records the message that the failing test later looks for in `g_LastCompileError`.
        Code_Error_Compile(code, 0, "unexpected symbol");
        return false;
    }
    return true;
}
const CodeCompiler Compiler = {ParseUnlessBad, nullptr};

TEST_F(RoomTest, PrepareCompilesRoomCodeUnderTheRoomName) {
    // Must come before Load: without compiled code, the code word of an entry is read as the
    // offset of its text.
    Code_InstallCompiledCode(nullptr);
    Code_InstallCompiler(&Compiler);
    RoomDesc a, b;
    a.name = "rm_one";
    a.codeText = "x = 1";
    b.name = "rm_two";
    b.code = 0;  // text offset 0: no code
    ASSERT_TRUE(Load({a, b}));
    EXPECT_STREQ(Room_Get(0)->creationCodeText, "x = 1");
    ASSERT_TRUE(Room_Prepare());
    // The code is named "Room." plus the room name.
    EXPECT_STREQ(Room_Get(0)->creationCode->name, "Room.rm_one");
    EXPECT_EQ(Room_Get(0)->creationCode->compiled, 1);
    EXPECT_EQ(Room_Get(1)->creationCode->compiled, 0);  // empty text: nothing to compile
}

TEST_F(RoomTest, PrepareStopsAtBadRoomCode) {
    Code_InstallCompiledCode(nullptr);
    Code_InstallCompiler(&Compiler);
    RoomDesc a, b;
    a.name = "rm_one";
    a.codeText = "bad bad";
    b.name = "rm_two";
    b.codeText = "y = 2";
    // Loading succeeds even with bad text, because the text is compiled by Room_Prepare and not by
    // the loader.
    ASSERT_TRUE(Load({a, b}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Room_Prepare());
    std::string err = testing::internal::GetCapturedStderr();
    // The second room's text would compile, so finding it uncompiled shows that the loop ended at
    // the first failure.
    EXPECT_EQ(Room_Get(1)->creationCode->compiled, 0);  // stopped at once
    // The fallback is needed because building a std::string from a null pointer is undefined.
    EXPECT_NE(std::string(g_LastCompileError ? g_LastCompileError : "").find("unexpected symbol"),
              std::string::npos);
}

TEST_F(RoomTest, PrepareDoesNothingForCompiledCode) {
    Code_InstallCompiler(nullptr);  // a compile would fail
    RoomDesc r;
    r.code = 0;
    // Room and instance both have code, so there is something in each place that Room_Prepare must
    // leave alone.
    r.instances = {Inst(0, 0, 0, 100001, 1)};
    ASSERT_TRUE(Load({r}));
    EXPECT_TRUE(Room_Prepare());
}

}  // namespace
