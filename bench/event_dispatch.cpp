// Cost per instance of a Step dispatch: 10,000 instances of mixed depths, some
// of objects that inherit the handler from a parent or grandparent, each given
// the Step event by the frame's step stage.
// Creation (CGameRoom::AddInstance) and dispatch are timed apart; best of runs.
#include <chrono>
#include <cstdio>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Stages.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

long g_steps = 0;
void Step(CObjectInstance* self, CObjectInstance*) { g_steps += self->id & 1; }

const CompiledCodeEntry Entries[] = {{"vns_Object_base_Step_0", Step, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
const CompiledGameCode Game = {Entries, 1, NoVariables, NoFunctions, 0, 0, nullptr, 0};

constexpr int Objects = 16;
constexpr int Instances = 10000;

void Setup() {
    Object_Init();
    for (int i = 0; i < Objects; ++i) {
        auto* object = new CObjectDef(i);
        object->depth = (i * 37) % 11 - 5;
        // 0 and 1 hold the handler; 2..5 inherit from them, 6..7 from those.
        if (i >= 2 && i < 6) object->parentIndex = i % 2;
        if (i >= 6 && i < 8) object->parentIndex = i - 4;
        Object_Insert(object);
        if (i < 2) {
            ObjectEventList& list = object->events[ev_step];
            list.events = static_cast<CEvent**>(MemMgr_Alloc(sizeof(CEvent*)));
            list.count = 1;
            list.events[0] = new CEvent();
            list.events[0]->text = "";
            list.events[0]->code = CCode::CreateFromIndex(0, false);
        }
    }
    Object_LinkParents();
    Object_Lists_Build();
}

}  // namespace

int main() {
    Code_InstallCompiledCode(&Game);
    RoomRequest = ROOM_REQUEST_NONE;
    Setup();
    double bestCreate = 1e30, bestDispatch = 1e30;
    for (int run = 0; run < 7; ++run) {
        CGameRoom room;
        Clock::time_point start = Clock::now();
        for (int i = 0; i < Instances; ++i) room.AddInstance(0, 0, (i * 7) % Objects);
        double create = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / Instances;
        // Objects 8..15 have no handler: the list holds only the 8 that do.
        int served = 0;
        for (int i = 0; i < Instances; ++i) served += ((i * 7) % Objects) < 8;
        start = Clock::now();
        for (int frame = 0; frame < 10; ++frame) HandleStep(ev_step_normal);
        double dispatch = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (10.0 * served);
        if (create < bestCreate) bestCreate = create;
        if (dispatch < bestDispatch) bestDispatch = dispatch;
        room.FreeActiveInstances();
    }
    std::printf("%d instances, %d objects (some with parents): create %.1f ns, step dispatch %.1f ns per instance "
                "(best of 7; %ld calls)\n",
                Instances, Objects, bestCreate, bestDispatch, g_steps);
    Bench_Figure("event_dispatch.10000.create", bestCreate, "ns");
    Bench_Figure("event_dispatch.10000.step_dispatch", bestDispatch, "ns");
    Object_Free();
    Code_InstallCompiledCode(nullptr);
    return 0;
}
