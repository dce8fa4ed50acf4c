// Cost of the grid planner and of place_meeting. mp_grid_path on 256 x 256
// cells with 30% forbidden (seeded), corner to corner, with and without
// diagonals, per labelled cell; place_meeting against 1,000 instances it does
// not meet, and against one id.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "bench/BenchCall.h"
#include "Files/Function/Function_Game.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time in nanoseconds from a monotonic clock, so changes to the system time do not disturb
// it; time spent in other processes is counted.
double NanosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

uint32_t g_seed = 12345;
// A linear congruential step that relies on uint32_t wrapping modulo 2^32. With the fixed seed
// every run builds the same grid.
uint32_t Next() { return g_seed = g_seed * 1664525u + 1013904223u; }

double Call(int id, CObjectInstance* self, std::initializer_list<double> values) {
    return BenchCall(id, self, values);
}

}  // namespace

int main() {
    // The grid: the corners stay free; searches alternate the two modes.
    const int size = 256;
    // One-unit cells from the origin make a cell's index its position too, so the searches can go
    // from 0, 0 to 255, 255 directly.
    const int grid = MPGrid_Create(0, 0, size, size, 1, 1);
    // Next() comes first in the condition, so each cell draws one number even where the corner
    // tests then keep it free. The free corners are 2 x 2 blocks, cells 0 to 1 and 254 to 255,
    // around the start and the goal.
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j)
            if (Next() % 100 < 30 && !(i < 2 && j < 2) && !(i >= size - 2 && j >= size - 2)) MPGrid_AddCell(grid, i, j);
    CPathDef path;
    for (bool diagonal : {false, true}) {
        // Labelled cells: count them once from a search that stops nowhere.
        MPGrid_Path(grid, &path, 0, 0, size - 1, size - 1, diagonal);
        // Read after the untimed search above, so a later difference means the queue grew again
        // during the timed ones.
        const int32_t capacity = GridQueue_Capacity();
        const int runs = 50;
        int found = 0;
        Clock::time_point start = Clock::now();
        for (int k = 0; k < runs; ++k) found += MPGrid_Path(grid, &path, 0, 0, size - 1, size - 1, diagonal);
        const double perSearch = NanosSince(start) / runs;
        // The divisor is every cell whose value is 0, whether or not a search can reach it: near
        // 70% of 65,536, or about 45,900.
        int64_t freeCells = 0;
        for (int i = 0; i < size; ++i)
            for (int j = 0; j < size; ++j) freeCells += MPGrid_GetCell(grid, i, j) == 0;
        std::printf("mp_grid_path 256x256, 30%% forbidden, diagonal %d: %10.0f ns per search, %6.2f ns per free cell "
                    "(%lld free; found %d of %d; %d path points; queue grew after the first search: %s)\n",
                    diagonal, perSearch, perSearch / static_cast<double>(freeCells),
                    static_cast<long long>(freeCells), found, runs, path.GetPointCount(),
                    GridQueue_Capacity() != capacity ? "yes" : "no");
        const std::string name = std::string("motion_planning.mp_grid_path.") + (diagonal ? "diagonal" : "straight");
        Bench_Figure(name + ".search", perSearch / 1e3, "us");
        Bench_Figure(name + ".free_cell", perSearch / static_cast<double>(freeCells), "ns");
    }
    MPGrid_FreeAll();

    // place_meeting: 1,000 instances of one object spread where the caller is not.
    InitGameFunctions();
    Sprite_SetName(0, "block");
    CSprite* s = Sprite_Get(0);
    // The box edges are inclusive: 0 to 15 spans the 16 pixels.
    s->width = s->height = 16;
    s->frameCount = 1;
    s->bboxLeft = s->bboxTop = 0;
    s->bboxRight = s->bboxBottom = 15;
    Object_Init();
    // Object 0 is for the thousand instances and object 1 for the caller, so a test against object
    // 0 does not have the caller among its candidates.
    for (int o = 0; o < 2; ++o) {
        auto* object = new CObjectDef(o);
        object->spriteIndex = 0;
        Object_Insert(object);
    }
    Object_LinkParents();
    auto* room = new CGameRoom();
    SetCurrentRoom(room);
    CObjectInstance* self = room->AddInstance(0, 0, 1);
    // Rows of 40, 20 pixels apart: instance 999 is in column 39, row 24, at 880, 580. The nearest
    // stands at 100, 100, well clear of the caller's box at the origin.
    for (int i = 0; i < 1000; ++i) room->AddInstance(100.0f + (i % 40) * 20.0f, 100.0f + (i / 40) * 20.0f, 0);
    int id = -1;
    Code_Function_Find("place_meeting", &id);
    // Takes the head of the active list, or the one after it when the head is the caller, so the
    // order in which the room links instances does not matter.
    const int other = room->active.head == self ? room->active.head->next->id : room->active.head->id;
    const int calls = 5000;
    // Summed over both loops, so the second line's count includes the first's; 0 in both confirms
    // that the no-hit case was measured.
    double hits = 0;
    Clock::time_point start = Clock::now();
    for (int k = 0; k < calls; ++k) hits += Call(id, self, {0, 0, 0});
    const double objectNs = NanosSince(start) / calls;
    std::printf("place_meeting(object of 1,000, no hit): %9.1f ns per call (%g hits)\n", objectNs, hits);
    Bench_Figure("motion_planning.place_meeting.object_of_1000", objectNs, "ns");
    start = Clock::now();
    // 100,000 calls, twenty times the loop above; the division below must use the same product.
    for (int k = 0; k < calls * 20; ++k) hits += Call(id, self, {0, 0, static_cast<double>(other)});
    const double idNs = NanosSince(start) / (calls * 20);
    std::printf("place_meeting(an id, no hit):           %9.1f ns per call (%g hits)\n", idNs, hits);
    Bench_Figure("motion_planning.place_meeting.id", idNs, "ns");
    return 0;
}
