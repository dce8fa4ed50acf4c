// A saved game of 10,000 instances with 20 slot variables each and 2,000 tiles:
// saved to a buffer and loaded back (the load as the next step applies it), per
// instance, and the bytes each instance takes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "bench/BenchFigure.h"
#include "bench/BenchGame.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Instances = 10000, SlotsEach = 20, Tiles = 2000;

void Nothing(CObjectInstance*, CObjectInstance*) {}
const CompiledCodeEntry Entries[] = {{"vns_Nothing", Nothing, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

double Since(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

}  // namespace

int main() {
    // The final 1 overwrites a driver already set in the environment, and it has to happen before
    // Runner_OpenGame.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    GameData::GameDataBuilder b;
    b.AddCode(Entries[0].name);
    b.General().displayName = "BenchSaveGame";
    GameData::ObjectDef object;
    object.name = "thing";
    b.AddObject(object);
    GameData::RoomDef room;
    room.name = "only";
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data = Bench_BuildGame(b);
    // The struct holds raw pointers into data and Entries, so both must stay in place while the
    // game is open. SlotsEach is passed here because the loop below writes slots 0 to 19 of each
    // instance.
    CompiledGameCode code = {Entries, 1, NoVariables, NoFunctions, 0, SlotsEach, data.data(), uint32_t(data.size())};
    Run_SleepEnabled = 0;
    if (!Runner_OpenGame(&code, "")) return 1;

    for (int i = 0; i < Instances; ++i) {
        // Rows of 640, one pixel apart: instance 1000 lands at (360, 1), and the 10,000 fill 15
        // rows and 400 places of a sixteenth.
        CObjectInstance* instance = CurrentRoom->AddInstance(float(i % 640), float(i / 640), 0);
        for (int s = 0; s < SlotsEach; ++s) {
            // The slot's old value is released before a new one is written over it. Slot 0 gets a
            // string and the other 19 get numbers, so a save meets both kinds; instance 3, slot 2
            // holds 3 * 0.5 + 2 = 3.5.
            ScriptValue_Free(&instance->slots[s]);
            if (s == 0)
                ScriptValue_InitString(&instance->slots[s], "name");
            else
                ScriptValue_InitReal(&instance->slots[s], i * 0.5 + s);
        }
    }
    for (int i = 0; i < Tiles; ++i) {
        SRoomTile t{};
        t.x = float(i);
        t.width = t.height = 16;
        t.xscale = t.yscale = t.alpha = 1;
        t.visible = 1;
        CurrentRoom->AddTile(t);
    }

    // Starts at 1 MiB, about 104 bytes an instance, and may grow past that. The same buffer serves
    // all three rounds.
    const int id = Buffer_Create(1 << 20, eBuffer_Grow, 1);
    IBuffer* buffer = Buffer_Get(id);
    double bestSave = 1e300, bestLoad = 1e300;
    int savedBytes = 0;
    for (int round = 0; round < 3; ++round) {
        // Rewinding makes each save start at byte 0, so the position read after it is the size of
        // this save alone.
        buffer->Seek(0, 0);
        Clock::time_point start = Clock::now();
        GameSave_Buffer(id);
        const double save = Since(start);
        const int bytes = buffer->m_Position;
        buffer->Seek(0, 0);
        // Queueing stays outside the timing; the clock starts just before ApplyPendingLoad, which
        // does the work and reports whether it succeeded.
        GameLoad_QueueBuffer(id);
        start = Clock::now();
        const bool loaded = ApplyPendingLoad();
        const double load = Since(start);
        // The load must replace the instances, not add to them: 20,000 here would fail the run,
        // and would also make the next round save a different room.
        if (!loaded || CurrentRoom->active.count != Instances) return 1;
        std::printf("%d instances x %d slots, %d tiles: save %6.3f us, load %6.3f us per instance; %d bytes, %.1f "
                    "bytes per instance\n",
                    Instances, SlotsEach, Tiles, save / 1000 / Instances, load / 1000 / Instances, bytes,
                    double(bytes) / Instances);
        // Nanoseconds to microseconds, then per instance: a save of 20,000,000 ns is 2 us each.
        bestSave = std::min(bestSave, save / 1000 / Instances);
        bestLoad = std::min(bestLoad, load / 1000 / Instances);
        savedBytes = bytes;
    }
    Bench_Figure("savegame.10000.save", bestSave, "us");
    Bench_Figure("savegame.10000.load", bestLoad, "us");
    // The whole save divided by the instances, so the bytes of the tiles are spread over them too.
    Bench_Figure("savegame.10000.bytes", double(savedBytes) / Instances, "bytes");
    Buffer_Delete(id);
    Runner_CloseGame();
    return 0;
}
