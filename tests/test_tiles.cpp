// Room tiles: the room's tile array and its operations, the tile built-ins by
// name in a writer-made game, and the drawing order they change on llvmpipe.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/GLTestSupport.h"
#include "tests/WriterSprites.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// As a depth, NaN equals nothing, itself included, and no ordering comparison with it is true, so
// it tests both the layer matching and the sort.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Makes a visible, opaque, unscaled tile. The fields not set here, the id among them, stay zero,
// and AddTile gives the stored tile its id.
SRoomTile Tile(float x, float y, int w, int h, float depth) {
    SRoomTile t{};
    t.x = x;
    t.y = y;
    t.width = w;
    t.height = h;
    t.depth = depth;
    t.xscale = t.yscale = 1;
    t.blend = 0xFFFFFF;
    t.alpha = 1;
    t.visible = 1;
    return t;
}

// Works on a bare room with no game open. LastTileId is a global counter shared by all rooms, so
// it is saved, set to a known start and put back; the first tile of a test therefore gets id
// 10000001.
class TileArray : public ::testing::Test {
protected:
    void SetUp() override {
        savedLastTileId = LastTileId;
        LastTileId = 10000000;
    }
    void TearDown() override { LastTileId = savedLastTileId; }
    // Lists the ids in array order, so one comparison shows both which tiles survived and how they
    // were arranged.
    std::vector<int32_t> IdsOf() const {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < room.tileCount; ++i) ids.push_back(room.tiles[i].id);
        return ids;
    }
    CGameRoom room;
    int32_t savedLastTileId = 0;
};

TEST_F(TileArray, AddingHandsOutTheNextIdsAndGrowsByTenAnEmptiedArrayIsFreed) {
    // AddTile returns the index of the new tile, not its id.
    EXPECT_EQ(room.AddTile(Tile(0, 0, 16, 16, 0)), 0);
    EXPECT_EQ(room.AddTile(Tile(0, 0, 16, 16, 0)), 1);
    EXPECT_EQ(IdsOf(), (std::vector<int32_t>{10000001, 10000002}));
    EXPECT_EQ(LastTileId, 10000002);
    EXPECT_EQ(room.tileCapacity, 10);
    // Nine more make eleven tiles: ten fill the first block and the last one forces the growth to
    // 20.
    for (int i = 0; i < 9; ++i) room.AddTile(Tile(0, 0, 1, 1, 0));
    EXPECT_EQ(room.tileCapacity, 20) << "the eleventh found it full: count + 10";
    while (room.tileCount > 1) room.DeleteTile(0);
    EXPECT_NE(room.tiles, nullptr);
    room.DeleteTile(5);  // out of range: nothing
    room.DeleteTile(-1);
    EXPECT_EQ(room.tileCount, 1);
    // Deleting the last tile frees the array and resets the capacity, so the next add starts again
    // from ten.
    room.DeleteTile(0);
    EXPECT_EQ(room.tiles, nullptr);
    EXPECT_EQ(room.tileCapacity, 0);
    room.AddTile(Tile(0, 0, 1, 1, 0));
    EXPECT_EQ(room.tileCapacity, 10);
}

TEST_F(TileArray, PositionTestsLeaveOutTheFarEdgesWhenFindingButNotWhenDeleting) {
    room.AddTile(Tile(0, 0, 16, 16, 5));
    // The tile spans 0 to 16. Finding takes 0 up to but not including 16, while deleting at 16
    // still hits it.
    EXPECT_EQ(room.FindTileAt(16, 5, false), -1);
    EXPECT_EQ(room.FindTileAt(15, 5, false), 0);
    EXPECT_EQ(room.FindTileAt(5, 16, false), -1);
    room.DeleteTilesAt(16, 5, false);
    EXPECT_EQ(room.tileCount, 0);

    // Depth 0 is background for finding, both for deleting.
    room.AddTile(Tile(0, 0, 16, 16, 0));
    EXPECT_EQ(room.FindTileAt(5, 5, true), -1);
    EXPECT_EQ(room.FindTileAt(5, 5, false), 0);
    // Asking for the foreground still deletes a tile at depth 0, which the same question to
    // FindTileAt did not find.
    room.DeleteTilesAt(5, 5, true);
    EXPECT_EQ(room.tileCount, 0);
    room.AddTile(Tile(0, 0, 16, 16, 0));
    room.DeleteTilesAt(16, 16, false);
    EXPECT_EQ(room.tileCount, 0);

    // Foreground finds below 0; background deleting keeps them.
    room.AddTile(Tile(0, 0, 16, 16, -1));
    room.AddTile(Tile(0, 0, 16, 16, 1));
    EXPECT_EQ(room.FindTileAt(0, 0, true), 0);
    room.DeleteTilesAt(0, 0, false);
    ASSERT_EQ(room.tileCount, 1);
    EXPECT_EQ(room.tiles[0].depth, -1);
}

TEST_F(TileArray, ANegativeScaleCoversNothing) {
    SRoomTile t = Tile(32, 32, 16, 16, 3);
    t.xscale = -1;
    room.AddTile(t);
    // The tile's corner is at 32, so 16, 20 and 31 probe the span mirrored to the left and 32 and
    // 40 the unscaled span. Neither may be found or deleted.
    for (int x : {16, 20, 31, 32, 40}) {
        EXPECT_EQ(room.FindTileAt(x, 40, false), -1) << x;
        EXPECT_EQ(room.FindTileInLayer(3, float(x), 40), -1) << x;
        room.DeleteTilesAt(x, 40, false);
        room.DeleteTileLayerAt(3, float(x), 40);
    }
    EXPECT_EQ(room.tileCount, 1);
}

// The order moving each record forward past every shallower one gives.
std::vector<float> InsertionOrder(std::vector<float> d) {
    for (size_t i = 1; i < d.size(); ++i) {
        float moving = d[i];
        size_t j = i;
        // The strict comparison keeps equal depths in order. It is also false whenever a NaN is on
        // either side, so a NaN neither moves nor lets anything pass: 1, NaN, 3 stays as it is,
        // although 3 is deeper than 1.
        for (; j > 0 && moving > d[j - 1]; --j) d[j] = d[j - 1];
        d[j] = moving;
    }
    return d;
}

TEST_F(TileArray, SortingPutsTheDeepestFirstKeepsEqualsInOrderAndLeavesNaNWhereTheInsertionLeavesIt) {
    // The fourth tile, at 20, comes to the front, the two at 10 keep their order, and -5 ends
    // last.
    for (float d : {10.f, 10.f, -5.f, 20.f}) room.AddTile(Tile(0, 0, 1, 1, d));
    room.SortTiles();
    EXPECT_EQ(IdsOf(), (std::vector<int32_t>{10000004, 10000001, 10000002, 10000003}));

    // The fixed seed makes a failing round repeatable. Each round sorts 0 to 39 tiles.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        room.ClearTiles();
        std::vector<float> depths;
        const int n = int(random() % 40);
        for (int i = 0; i < n; ++i) {
            // About one depth in ten is NaN; the rest are whole numbers from -3 to 3, few enough
            // that equal depths are common.
            const unsigned pick = random() % 10;
            depths.push_back(pick == 0 ? NaN : float(random() % 7) - 3);
        }
        for (float d : depths) room.AddTile(Tile(0, 0, 1, 1, d));
        // Read before the sort can move that tile. Ids are handed out in sequence, so an id less
        // this one is the index at which the tile was added.
        const int32_t first = room.tileCount ? room.tiles[0].id : 0;
        room.SortTiles();
        // Equal depths keep their order: the ids of one depth ascend.
        const std::vector<float> expected = InsertionOrder(depths);
        ASSERT_EQ(room.tileCount, n);
        for (int i = 0; i < n; ++i) {
            const float got = room.tiles[i].depth;
            if (std::isnan(expected[size_t(i)])) {
                EXPECT_TRUE(std::isnan(got)) << round << " at " << i;
                EXPECT_EQ(room.tiles[i].id - first, i) << "a NaN stays where it is";
            } else {
                EXPECT_EQ(got, expected[size_t(i)]) << round << " at " << i;
            }
            // False beside a NaN, so only neighbours with truly equal depths are compared by id.
            if (i > 0 && got == room.tiles[i - 1].depth) {
                EXPECT_GT(room.tiles[i].id, room.tiles[i - 1].id);
            }
        }
    }
}

TEST_F(TileArray, LookUpByIdAnswersAsTheSearchFromTheFrontDoes) {
    std::mt19937 random(11);
    // The plain search the room's look-up is held against: the first tile with the id wins, and -1
    // means there is none.
    auto linear = [this](int32_t id) {
        for (int32_t i = 0; i < room.tileCount; ++i)
            if (room.tiles[i].id == id) return i;
        return -1;
    };
    for (int step = 0; step < 3000; ++step) {
        // Adding has two chances in six and each other change one, so the array keeps growing,
        // shrinking and being reordered between look-ups.
        switch (random() % 6) {
            case 0:
            case 1:
                room.AddTile(Tile(float(random() % 50), 0, 4, 4, float(random() % 5)));
                break;
            case 2:
                // An index of up to 7 can lie past the end, which must change nothing.
                room.DeleteTile(int32_t(random() % 8));
                break;
            case 3:
                room.SortTiles();
                break;
            case 4:  // a saved game may hold one id twice: the first answers
                if (room.tileCount > 1)
                    room.SetTileId(int32_t(random() % uint32_t(room.tileCount)),
                                   room.tiles[random() % uint32_t(room.tileCount)].id);
                break;
            default:
                room.DeleteTileLayer(float(random() % 5));
                break;
        }
        room.cachedTile = -1;  // the cached tile may name a later duplicate
        // Picks from one below the first id handed out to one above the last. With LastTileId at
        // 10000005 the range is 10000000 to 10000006, so ids that were never given or are already
        // deleted are asked for too.
        const int32_t id = 10000000 + int32_t(random() % uint32_t(LastTileId - 10000000 + 2));
        ASSERT_EQ(room.FindTile(id), linear(id)) << "step " << step << " id " << id;
    }
}

TEST_F(TileArray, TheCachedTileAnswersFirstAndADeletedOneFallsBackToTheSearch) {
    for (int i = 0; i < 3; ++i) room.AddTile(Tile(0, 0, 1, 1, 0));
    EXPECT_EQ(room.FindTile(10000001), 0);
    EXPECT_EQ(room.cachedTile, 0);
    // The later tiles move down one place, so the cached index 0 now holds 10000002. The look-up
    // must check the id there and not answer from the index alone.
    room.DeleteTile(0);
    EXPECT_EQ(room.FindTile(10000001), -1);
    EXPECT_EQ(room.FindTile(10000002), 0);
    EXPECT_EQ(room.FindTile(10000003), 1);
    EXPECT_EQ(room.cachedTile, 1);
}

TEST_F(TileArray, LayersActOnExactlyTheirDepth) {
    room.AddTile(Tile(0, 0, 16, 16, 5));
    room.AddTile(Tile(8, 0, 16, 16, 5));
    room.AddTile(Tile(0, 0, 16, 16, 5.5f));
    room.AddTile(Tile(0, 0, 16, 16, NaN));
    // Depths match exactly: two of the four tiles are hidden, and those at 5.5 and NaN stay
    // visible.
    room.HideTileLayer(5);
    EXPECT_EQ(room.tiles[0].visible + room.tiles[1].visible + room.tiles[2].visible + room.tiles[3].visible, 2);
    room.ShowTileLayer(5);
    EXPECT_EQ(room.tiles[0].visible + room.tiles[1].visible, 2);
    // Adds to the position: the second tile goes from (8, 0) to (10, -3), while the one at 5.5
    // does not move.
    room.ShiftTileLayer(5, 2, -3);
    EXPECT_EQ(room.tiles[1].x, 10);
    EXPECT_EQ(room.tiles[1].y, -3);
    EXPECT_EQ(room.tiles[2].x, 0);
    room.HideTileLayer(NaN);  // NaN names no depth
    EXPECT_EQ(room.tiles[3].visible, 1);

    // Nearest centre: (2..18) centre 10 and (10..26) centre 18; a point at 14
    // is as near to both, and the first wins.
    EXPECT_EQ(room.FindTileInLayer(5, 14, 0), 0);
    // At 15 the distances to the centres are 5 and 3, so the second tile is the nearer.
    EXPECT_EQ(room.FindTileInLayer(5, 15, 0), 1);
    // 26 is the far edge of the second tile, which finding leaves out here as well.
    EXPECT_EQ(room.FindTileInLayer(5, 26, 0), -1);
    EXPECT_EQ(room.FindTileInLayer(6, 14, 0), -1);

    room.DeleteTileLayerAt(5, 18, 5);  // edge of the first: only the second
    EXPECT_EQ(IdsOf(), (std::vector<int32_t>{10000001, 10000003, 10000004}));
    // Brings the 5.5 tile to depth 5, so the layer delete takes it together with the first tile.
    // Only the NaN tile is left, and no layer call can name that one.
    room.SetTileLayerDepth(5.5f, 5);
    room.DeleteTileLayer(5);
    EXPECT_EQ(IdsOf(), (std::vector<int32_t>{10000004}));
    room.DeleteTileLayer(NaN);
    EXPECT_EQ(room.tileCount, 1);
    room.ClearTiles();
    EXPECT_EQ(room.tiles, nullptr);
    EXPECT_EQ(room.cachedTile, -1);
}

// ---------------------------------------------------------------------------
// The built-ins in a game: background 0 is "bg", room 0 has no tiles.

void Nothing(CObjectInstance*, CObjectInstance*) {}
// The writer's rooms name a code index; the table needs an entry.
const CompiledCodeEntry NoEntries[] = {{"vns_Nothing", Nothing, nullptr}};
// Standard C++ has no arrays of length zero, so these tables hold one null pointer each.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

// Builds a small game in memory, opens it on offscreen video and calls the built-ins by name, so
// argument checks, raised errors and results are tested along with the tile array. Both consoles
// are captured, and their text is printed if the game fails to open.
class TileBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        savedTrace = g_TraceConsole;
        savedMessages = g_MessageConsole;
        g_TraceConsole = &trace;
        g_MessageConsole = &messages;
        Option_ErrorDialogs = false;
        Dialog_SetUnattended(true);
        GLTest_UseOffscreenVideo();
        builder.General().displayName = "TileBuiltins";
        builder.AddCode(NoEntries[0].name);
        AddColourBackground(builder, "bg", 255, 0, 0);
        GameData::RoomDef room;
        room.name = "first";
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
        std::string error;
        ASSERT_TRUE(builder.Build(data, &error)) << error;
        code = {NoEntries, 1, NoVariables, NoFunctions, 0, 0, data.data(), uint32_t(data.size())};
        // Set before the attempt, so that TearDown also closes a game that failed part of the way
        // through opening.
        open = true;
        ASSERT_TRUE(Runner_OpenGame(&code, "")) << trace.text << messages.text;
        // Set again after opening, so the test does not depend on what opening did to the option.
        Option_ErrorDialogs = false;
    }
    void TearDown() override {
        // The game goes first, then the graphics, then the video beneath them. The consoles are
        // put back after that, so output during closing is still captured, and before the capture
        // objects die with the fixture.
        if (open) Runner_CloseGame();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_EndOffscreenVideo();
        Option_ErrorDialogs = true;
        g_TraceConsole = savedTrace;
        g_MessageConsole = savedMessages;
        Code_Error_Reset();
    }
    // The real result (or -99 untouched) and the error raised, into error.
    double Call(const char* name, const std::vector<BuiltinArg>& args, std::string* error = nullptr) {
        // With no error pointer, any raised error fails the test. A caller that expects one passes
        // the pointer and gets the text, which is empty if nothing was raised.
        std::string e;
        ScriptValue v = CallBuiltinRaising(name, args, nullptr, &e);
        // The report's own line, without the frame around it.
        const size_t end = e.rfind("\n#");
        // Keeps the line just before the last one that starts with #. In "x\nTile does not
        // exist.\n###" end is 22 and the newline before it is at 1, so 20 characters from 2 are
        // kept. With no earlier newline, rfind gives npos, which wraps to 0 when 1 is added, and
        // the text is kept from its start.
        if (end != std::string::npos) e = e.substr(e.rfind('\n', end - 1) + 1, end - e.rfind('\n', end - 1) - 1);
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "") << name;
        // A result that is not a real number becomes -1e300, which matches no value expected here.
        // It is read before the value is freed.
        const double d = ScriptValue_Kind(v) == VALUE_REAL ? v.real : -1e300;
        ScriptValue_Free(&v);
        return d;
    }
    // Gives the result as text and drops any error, so a call that fails can still be checked for
    // leaving its result at -99.
    std::string Shown(const char* name, const std::vector<BuiltinArg>& args) {
        std::string e;
        ScriptValue v = CallBuiltinRaising(name, args, nullptr, &e);
        std::string shown = ShowValue(&v);
        ScriptValue_Free(&v);
        return shown;
    }
    // Uses background 0 with a region starting at (0, 0). The built-in takes the size before the
    // position, and the depth last.
    double Add(double x, double y, double depth, double w = 16, double h = 16) {
        return Call("tile_add", {0, 0, 0, w, h, x, y, depth});
    }

    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
    CaptureConsole trace, messages;
    tagIConsole* savedTrace = nullptr;
    tagIConsole* savedMessages = nullptr;
    bool open = false;
};

TEST_F(TileBuiltins, AddGivesConsecutiveIdsFromTheGamesLastTileIdWithTheDefaults) {
    // The start value comes from opening the game, not from the fixture; the ids below depend on
    // it.
    ASSERT_EQ(LastTileId, 10000000);
    EXPECT_EQ(Add(10, 20, 0), 10000001);
    EXPECT_EQ(Add(10, 20, 0), 10000002);
    EXPECT_EQ(Call("tile_get_alpha", {10000001}), 1);
    // 16777215 is 0xFFFFFF, white, which leaves the tile's colours unchanged.
    EXPECT_EQ(Call("tile_get_blend", {10000001}), 16777215);
    EXPECT_EQ(Call("tile_get_visible", {10000001}), 1);
    EXPECT_EQ(Call("tile_get_xscale", {10000001}), 1);
    EXPECT_EQ(Call("tile_get_x", {10000001}), 10);
    EXPECT_EQ(Call("tile_get_y", {10000001}), 20);
    EXPECT_EQ(Call("tile_get_width", {10000001}), 16);
    EXPECT_EQ(Call("tile_get_count", {}), 2);
    EXPECT_EQ(Call("tile_exists", {10000002}), 1);
    EXPECT_EQ(Call("tile_exists", {10000003}), 0);

    std::string error;
    // The game has no background 7. The refused add returns -1 and uses up no id, so LastTileId
    // stays at the second tile's.
    EXPECT_EQ(Call("tile_add", {7, 0, 0, 16, 16, 0, 0, 0}, &error), -1);
    EXPECT_EQ(error, "Background does not exist.");
    EXPECT_EQ(LastTileId, 10000002);
}

TEST_F(TileBuiltins, FindingLeavesOutTheFarEdgeAndTheDepthZeroForegroundDeletingDoesNot) {
    const double t = Add(10, 20, 0);
    // The tile spans 10 to 26 across: 26 is outside for finding, 25 is inside, and deleting at 26
    // still removes it.
    EXPECT_EQ(Call("tile_find", {26, 30, 0}), -1);
    EXPECT_EQ(Call("tile_find", {25, 30, 0}), t);
    Call("tile_delete_at", {26, 30, 0});
    EXPECT_EQ(Call("tile_exists", {t}), 0);

    const double u = Add(10, 20, 0);
    // The last argument 1 asks for the foreground, where finding skips depth 0 but deleting does
    // not.
    EXPECT_EQ(Call("tile_find", {15, 25, 1}), -1);
    Call("tile_delete_at", {15, 25, 1});
    EXPECT_EQ(Call("tile_exists", {u}), 0);
    EXPECT_EQ(CurrentRoom->tiles, nullptr) << "the emptied array is freed";
}

TEST_F(TileBuiltins, GettersAndSettersOfATileThatDoesNotExistReport) {
    std::string error;
    // A failed getter returns 0, which is also a valid coordinate, so only the raised error tells
    // the two apart.
    EXPECT_EQ(Call("tile_get_x", {123456}, &error), 0);
    EXPECT_EQ(error, "Tile does not exist.");
    for (const char* getter : {"tile_get_left", "tile_get_depth", "tile_get_background"}) {
        EXPECT_EQ(Call(getter, {123456}, &error), 0) << getter;
        EXPECT_EQ(error, "Tile does not exist.") << getter;
    }
    Call("tile_set_alpha", {123456, 0.5}, &error);
    EXPECT_EQ(error, "Tile does not exist.");
    Call("tile_delete", {123456}, &error);
    EXPECT_EQ(error, "Tile does not exist.");
}

TEST_F(TileBuiltins, SettersChangeTheirFieldsAndVisibleIsAtLeastHalf) {
    const double t = Add(0, 0, 4);
    // The threshold is one half: 0.49 hides the tile and 0.5 shows it.
    Call("tile_set_visible", {t, 0.49});
    EXPECT_EQ(Call("tile_get_visible", {t}), 0);
    Call("tile_set_visible", {t, 0.5});
    EXPECT_EQ(Call("tile_get_visible", {t}), 1);
    Call("tile_set_position", {t, 1.5, -2.25});
    // Position and scale keep their fractions and signs, but the region is stored in whole
    // numbers: 3.5 and 4.5 both become 4.
    Call("tile_set_region", {t, 1, 2, 3.5, 4.5});
    Call("tile_set_scale", {t, 2, -1});
    Call("tile_set_blend", {t, 255});
    Call("tile_set_alpha", {t, 3});  // not clamped
    Call("tile_set_background", {t, 42});  // not checked
    Call("tile_set_depth", {t, -10});
    EXPECT_EQ(Call("tile_get_x", {t}), 1.5);
    EXPECT_EQ(Call("tile_get_y", {t}), -2.25);
    EXPECT_EQ(Call("tile_get_left", {t}), 1);
    EXPECT_EQ(Call("tile_get_top", {t}), 2);
    EXPECT_EQ(Call("tile_get_width", {t}), 4) << "halves to even";
    EXPECT_EQ(Call("tile_get_height", {t}), 4);
    EXPECT_EQ(Call("tile_get_xscale", {t}), 2);
    EXPECT_EQ(Call("tile_get_yscale", {t}), -1);
    EXPECT_EQ(Call("tile_get_blend", {t}), 255);
    EXPECT_EQ(Call("tile_get_alpha", {t}), 3);
    EXPECT_EQ(Call("tile_get_background", {t}), 42);
    EXPECT_EQ(Call("tile_get_depth", {t}), -10) << "at once, before any sort";
    Call("tile_delete", {t});
    EXPECT_EQ(Call("tile_get_count", {}), 0);
}

TEST_F(TileBuiltins, IdListsAndIndices) {
    EXPECT_EQ(Shown("tile_get_ids", {}), "-99") << "no tiles: the result is left";
    EXPECT_EQ(Shown("tile_get_ids_at_depth", {5}), "-99");
    const double a = Add(0, 0, 5), b = Add(0, 0, 7), c = Add(0, 0, 5);
    EXPECT_EQ(Shown("tile_get_ids", {}), Shown("tile_get_ids", {}));
    // Called directly because Call would turn an array into -1e300.
    BuiltinResult r;
    CallBuiltinArgs(&r, "tile_get_ids", {});
    ASSERT_EQ(ScriptValue_Kind(r.v), uint32_t(VALUE_ARRAY));
    std::vector<double> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(ScriptValue_AsReal(*ScriptValue_ElementForWrite(&r.v, i)));
    EXPECT_EQ(ids, (std::vector<double>{a, b, c}));
    BuiltinResult d;
    // Only a and c lie at depth 5, and they come in array order.
    CallBuiltinArgs(&d, "tile_get_ids_at_depth", {5});
    EXPECT_EQ(ScriptValue_AsReal(*ScriptValue_ElementForWrite(&d.v, 0)), a);
    EXPECT_EQ(ScriptValue_AsReal(*ScriptValue_ElementForWrite(&d.v, 1)), c);
    BuiltinResult none;
    // Once the room has tiles, a depth without any gives an array whose first element reads 0, not
    // the untouched -99 of an empty room.
    CallBuiltinArgs(&none, "tile_get_ids_at_depth", {999});
    ASSERT_EQ(ScriptValue_Kind(none.v), uint32_t(VALUE_ARRAY));
    EXPECT_EQ(ShowValue(&none.v), Shown("tile_get_ids_at_depth", {999}));
    EXPECT_EQ(ScriptValue_AsReal(*ScriptValue_ElementForWrite(&none.v, 0)), 0);

    std::string error;
    Call("tile_get_ids", {1}, &error);
    EXPECT_EQ(error, "Incorrect argument count");
    // The string "5" is not converted to a number: the call raises an error and leaves its result
    // alone.
    EXPECT_EQ(Shown("tile_get_ids_at_depth", {"5"}), "-99");
    Call("tile_get_ids_at_depth", {"5"}, &error);
    EXPECT_EQ(error, "Incorrect arguments");

    EXPECT_EQ(Call("tile_get_id", {0}), a);
    EXPECT_EQ(Call("tile_get_id", {2.9}), c) << "truncated";
    EXPECT_EQ(Call("tile_get_id", {-1}), -1);
    // Three tiles have the indices 0 to 2, so an index equal to the count gives -1, as a negative
    // one does.
    EXPECT_EQ(Call("tile_get_id", {3}), -1);
    EXPECT_EQ(Shown("tile_get_id", {"a"}), "-99");
    Call("tile_get_id", {"a"}, &error);
    EXPECT_EQ(error, "Incorrect argument type");
}

TEST_F(TileBuiltins, LayersByName) {
    const double a = Add(0, 0, 5), b = Add(8, 0, 5), c = Add(0, 0, 6);
    // The centres are at 8 and 16, so 12 is 4 from each and the first tile wins; 13 is 5 from a
    // and 3 from b.
    EXPECT_EQ(Call("tile_layer_find", {5, 12, 4}), a) << "as near to both: the first";
    EXPECT_EQ(Call("tile_layer_find", {5, 13, 4}), b);
    EXPECT_EQ(Call("tile_layer_find", {5, 40, 4}), -1);
    Call("tile_layer_hide", {5});
    // The two tiles at depth 5 are hidden, so the sum counts only c.
    EXPECT_EQ(Call("tile_get_visible", {a}) + Call("tile_get_visible", {b}) + Call("tile_get_visible", {c}), 1);
    Call("tile_layer_show", {5});
    Call("tile_layer_shift", {6, 3, 4});
    EXPECT_EQ(Call("tile_get_x", {c}), 3);
    EXPECT_EQ(Call("tile_get_x", {a}), 0);
    Call("tile_layer_depth", {6, 5});
    // c now starts at (3, 4) and b at x 8, so only a covers (2, 2).
    Call("tile_layer_delete_at", {5, 2, 2});
    EXPECT_EQ(Call("tile_exists", {a}), 0);
    EXPECT_EQ(Call("tile_exists", {c}), 1) << "moved to 5 and shifted: (3, 4) is its corner";
    Call("tile_layer_delete", {5});
    EXPECT_EQ(Call("tile_get_count", {}), 0);
}

TEST_F(TileBuiltins, OddNumbersAndNoRoomDoNoHarm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every pair of these is tried, 36 in all. The last is 2 to the power 32, one more than an
    // unsigned 32-bit integer can hold.
    const double odd[] = {nan, Inf, -Inf, 1e300, -1e300, 4294967296.0};
    std::string error;
    for (double v : odd) {
        for (double w : odd) {
            // Results are not compared in this loop. Calls without an error pointer must still
            // raise nothing, whatever numbers they get.
            const double t = Call("tile_add", {0, v, v, w, w, v, w, v});
            Call("tile_set_depth", {t, w});
            Call("tile_set_position", {t, v, w});
            Call("tile_set_scale", {t, v, w});
            Call("tile_find", {v, w, 0});
            Call("tile_delete_at", {v, w, 1});
            Call("tile_layer_find", {v, v, w});
            Call("tile_layer_delete_at", {w, v, w});
            Call("tile_layer_depth", {v, w});
            Call("tile_layer_shift", {w, v, v});
            Call("tile_get_id", {v});
            // No tile has such an id, so an error is expected here; it is collected to keep Call
            // from failing the test.
            Call("tile_get_x", {v}, &error);
            Call("tile_get_ids_at_depth", {v});
        }
        // Sorts while NaN and infinite depths may be in the array.
        CurrentRoom->SortTiles();
    }
    // An ordinary tile added after all the deleting, so the count below is above zero whatever the
    // loop left.
    Add(0, 0, 1);
    CurrentRoom->SortTiles();
    EXPECT_GT(Call("tile_get_count", {}), 0);

    CGameRoom* room = CurrentRoom;
    // With no current room the built-ins answer as if there were no tiles. The layer calls and
    // tile_delete_at must do so without raising an error, while tile_get_x still reports the
    // missing tile.
    SetCurrentRoom(nullptr);
    EXPECT_EQ(Call("tile_add", {0, 0, 0, 16, 16, 0, 0, 0}), -1);
    EXPECT_EQ(Call("tile_get_count", {}), 0);
    EXPECT_EQ(Call("tile_exists", {10000001}), 0);
    EXPECT_EQ(Call("tile_find", {1, 1, 0}), -1);
    EXPECT_EQ(Call("tile_layer_find", {1, 1, 1}), -1);
    EXPECT_EQ(Call("tile_get_id", {0}), -1);
    EXPECT_EQ(Shown("tile_get_ids", {}), "-99");
    EXPECT_EQ(Call("tile_get_x", {10000001}, &error), 0);
    EXPECT_EQ(error, "Tile does not exist.");
    for (const char* layer : {"tile_layer_hide", "tile_layer_show", "tile_layer_delete"}) Call(layer, {1});
    Call("tile_delete_at", {1, 1, 0});
    // Put back so that TearDown closes the game with its room in place.
    SetCurrentRoom(room);
}

// ---------------------------------------------------------------------------
// Drawing order on llvmpipe: a red tile under a green instance at depth 0.

class TileDrawing : public ::testing::Test {
protected:
    // Opens no game, as the test builds its own. It sets open just before Runner_OpenGame, so
    // TearDown closes nothing if the build failed.
    void SetUp() override {
        savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        Option_ErrorDialogs = false;
        Dialog_SetUnattended(true);
        GLTest_UseOffscreenVideo();
    }
    void TearDown() override {
        if (open) Runner_CloseGame();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_EndOffscreenVideo();
        Option_ErrorDialogs = true;
        g_TraceConsole = savedTrace;
        Code_Error_Reset();
    }
    CaptureConsole trace;
    tagIConsole* savedTrace = nullptr;
    bool open = false;
};

TEST_F(TileDrawing, ANewDepthTakesEffectAtTheNextFrameAndHidingALayerHidesOnlyIt) {
    GameData::GameDataBuilder builder;
    builder.General().displayName = "TileDrawing";
    builder.AddCode(NoEntries[0].name);
    // The window and the room are both 320 by 240, so a pixel read back has the same coordinates
    // as the room.
    builder.General().windowWidth = 320;
    builder.General().windowHeight = 240;
    builder.Options().windowColour = 0x000000;
    // The order of adding gives the indices that tile_add uses below: red is 0 and blue is 1.
    AddColourBackground(builder, "red", 255, 0, 0);
    AddColourBackground(builder, "blue", 0, 0, 255);
    AddColourPage(builder, "green", 0, 255, 0);
    GameData::SpriteDef sprite;
    sprite.name = "spr_green";
    sprite.width = sprite.height = 8;
    sprite.frames = {"green_0"};
    builder.AddSprite(sprite);
    GameData::ObjectDef object;
    object.name = "thing";
    object.sprite = "spr_green";
    builder.AddObject(object);
    GameData::RoomDef room;
    room.name = "first";
    room.width = 320;
    room.height = 240;
    room.colour = 0;
    GameData::RoomInstance at;
    at.object = "thing";
    room.instances = {at};
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(builder.Build(data, &error)) << error;
    CompiledGameCode code = {NoEntries, 1, NoVariables, NoFunctions, 0, 0, data.data(), uint32_t(data.size())};
    open = true;
    ASSERT_TRUE(Runner_OpenGame(&code, "")) << trace.text;

    BuiltinResult red, blue;
    // The red tile shares the corner with the green instance and starts behind it, as larger
    // depths are drawn first. The blue tile is at x 16, clear of both.
    CallBuiltinArgs(&red, "tile_add", {0, 0, 0, 8, 8, 0, 0, 10});
    CallBuiltinArgs(&blue, "tile_add", {1, 0, 0, 8, 8, 16, 0, -10});
    // Draws one frame and returns its pixels. The flush has to come before GetPixels, or drawing
    // still queued would be absent from the result.
    auto frame = [] {
        DrawRoom();
        GraphicsFlush();
        const int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
        std::vector<uint32_t> px(size_t(w) * h);
        EXPECT_EQ(Graphics::g_pDevice->GetPixels(nullptr, nullptr, px.data(), uint32_t(w)), D3D_OK);
        return px;
    };
    const int w = 320;
    std::vector<uint32_t> px = frame();
    // The indices below use rows of 320 pixels, so the real width has to match or they would read
    // the wrong places.
    ASSERT_EQ(Graphics::g_BackBufferWidth, w);
    // The index is y * w + x, here the point (4, 4); the mask drops the top byte and leaves the
    // colour.
    EXPECT_EQ(px[4 * w + 4] & 0xFFFFFF, 0x00FF00u) << "the instance over the tile at depth 10";
    EXPECT_EQ(px[4 * w + 20] & 0xFFFFFF, 0x0000FFu);

    BuiltinResult ignored;
    // Moves the red tile from behind the instance to in front of it. The test does not sort, so
    // drawing the next frame has to apply the new order.
    CallBuiltinArgs(&ignored, "tile_set_depth", {red.v.real, -10});
    px = frame();
    EXPECT_EQ(px[4 * w + 4] & 0xFFFFFF, 0xFF0000u) << "the tile now over the instance";

    // Red and blue are both at -10 by now, so both vanish: (4, 4) shows the green instance again
    // and (20, 4) the black room.
    CallBuiltinArgs(&ignored, "tile_layer_hide", {-10});
    px = frame();
    EXPECT_EQ(px[4 * w + 4] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(px[4 * w + 20] & 0xFFFFFF, 0u) << "the blue tile shared the depth";
    // Added at -11 after the layer was hidden. Hiding -10 once more must not touch it, so (36, 4),
    // inside its span of 32 to 40, stays blue.
    CallBuiltinArgs(&ignored, "tile_add", {1, 0, 0, 8, 8, 32, 0, -11});
    CallBuiltinArgs(&ignored, "tile_layer_hide", {-10});
    px = frame();
    EXPECT_EQ(px[4 * w + 36] & 0xFFFFFF, 0x0000FFu) << "another depth stays shown";
}

}  // namespace
