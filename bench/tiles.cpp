// Tiles of a 10,000-tile room: tile_get_x by random id through the built-in
// (the room keeps an id index beside its array), and the sort after
// tile_layer_depth moved half of the layers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_Value.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Tiles = 10000, Layers = 100;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

}  // namespace

int main() {
    Code_Function_Free();
    InitGraphicFunctions();
    int getX = -1;
    if (!Code_Function_Find("tile_get_x", &getX)) return 1;
    LastTileId = 10000000;
    CGameRoom room;
    SetCurrentRoom(&room);
    std::mt19937 random(5);
    for (int i = 0; i < Tiles; ++i) {
        SRoomTile t{};
        t.x = float(i);
        t.width = t.height = 16;
        t.depth = float(random() % Layers);
        t.xscale = t.yscale = t.alpha = 1;
        t.visible = 1;
        room.AddTile(t);
    }
    room.SortTiles();

    // Random ids, the cached tile never the one asked for twice in a row.
    std::vector<double> ids(100000);
    for (double& id : ids) id = 10000001 + double(random() % Tiles);
    ScriptValue argument, result;
    argument.reserved = result.reserved = 0;
    ScriptValue_InitReal(&result, 0);
    ScriptValue* args[] = {&argument};
    double sum = 0, bestGet = 1e300;
    for (int round = 0; round < 3; ++round) {
        Clock::time_point start = Clock::now();
        for (double id : ids) {
            ScriptValue_InitReal(&argument, id);
            Code_Function_Call(getX, nullptr, nullptr, &result, 1, args);
            sum += result.real;
        }
        const double get = Since(start) / ids.size();
        std::printf("tile_get_x by random id, %d tiles: %6.1f ns per call\n", Tiles, get);
        bestGet = std::min(bestGet, get);
    }
    Bench_Figure("tiles.10000.tile_get_x", bestGet, "ns");

    // Half the layers moved, then the sort the next frame makes.
    double bestSort = 1e300;
    for (int round = 0; round < 5; ++round) {
        for (int layer = round % 2; layer < Layers; layer += 2)
            room.SetTileLayerDepth(float(layer), float(Layers - 1 - layer) + 0.5f);
        Clock::time_point start = Clock::now();
        room.SortTiles();
        const double sort = Since(start) / 1e6;
        std::printf("sort after tile_layer_depth moved half, %d tiles: %8.3f ms\n", Tiles, sort);
        bestSort = std::min(bestSort, sort);
        for (int i = 0; i < room.tileCount; ++i) room.tiles[i].depth = float(int(room.tiles[i].depth) % Layers);
        room.SortTiles();
    }
    Bench_Figure("tiles.10000.sort_after_layer_depth", bestSort, "ms");
    SetCurrentRoom(nullptr);
    Code_Function_Free();
    return sum == 0 ? 1 : 0;
}
