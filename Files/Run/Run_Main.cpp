#include "Files/Run/Run_Main.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Debug/Linux/Debug_MainM.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/IO/IO_Main.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Steam/Steam_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "System/Window/Window.h"

uint8_t DebugPaused = 0;
int32_t fps = 0;
int32_t StepCounter = 0;
uint8_t Run_SleepEnabled = 1;
uint8_t Run_DeviceResetRequested = 0;
int64_t Run_DeltaTime = 0;

CGameRoom** PersistentRooms = nullptr;
int32_t PersistentRoomCount = 0;
CObjectInstance** CarriedInstances = nullptr;
int32_t CarriedInstanceCount = 0;

namespace {

constexpr int DefaultRoomSpeed = 60;

// Microsecond clock readings of the frame pacing.
int64_t g_frameStart = 0;
int64_t g_fpsSecond = 0;
int32_t g_fpsCount = 0;
int64_t g_lastStep = 0;

int32_t g_carriedCapacity = 0;

int CurrentRoomSpeed() {
    if (!CurrentRoom) return DefaultRoomSpeed;
    if (CurrentRoom->speed < 1) CurrentRoom->speed = 1;
    return CurrentRoom->speed;
}

// Acts on the request left by the step. False when the game ended.
bool ServeRoomRequest(bool singleStep) {
    switch (RoomRequest) {
        case ROOM_REQUEST_END:
        case ROOM_REQUEST_ABORT:
            GameRunning = 0;
            return false;
        case ROOM_REQUEST_RESTART:
            EndGame();
            StartGame();
            if (singleStep) srand(2101988);
            break;
        case ROOM_REQUEST_LOAD:
            Run_LoadGame();
            break;
        case ROOM_REQUEST_NONE:
            break;
        default:
            GotoRoom(RoomRequest);
            break;
    }
    return true;
}

// After every stage: the stage's list changes, and whether a room change stops
// the step.
bool StageEnds() {
    UpdateActiveLists();
    return RoomRequest != ROOM_REQUEST_NONE;
}

// How many instances ahead of the one visited are asked for.
constexpr size_t kAhead = 3;

// The room's active list head first, as an array kept while the list's
// version stays: a walk over an array can ask for instances far ahead, a walk
// over the links only for the next one, and the walks over every instance wait
// on memory more than they work.
const std::vector<CObjectInstance*>& HeadFirst(const InstanceList& list) {
    static std::vector<CObjectInstance*> order;
    static const InstanceList* of = nullptr;
    static uint64_t version = 0;
    if (of != &list || version != list.version || order.size() != size_t(list.count)) {
        order.clear();
        for (CObjectInstance* i = list.head; i; i = i->next) order.push_back(i);
        of = &list;
        version = list.version;
    }
    return order;
}

inline void PrefetchInstance(const CObjectInstance* instance) {
    const char* at = reinterpret_cast<const char*>(instance);
    for (size_t line = 0; line < sizeof(CObjectInstance); line += 64) __builtin_prefetch(at + line);
}

// visit(instance) for every instance of the room's active list from the head,
// the next one taken before the visit, as the walk over the links goes. The
// visits may run events: once the list has changed the walk goes on over the
// links from the next one taken.
template <typename Visit>
void ForEachActive(Visit visit) {
    const InstanceList& list = CurrentRoom->active;
    const std::vector<CObjectInstance*>& order = HeadFirst(list);
    const uint64_t version = list.version;
    const size_t n = order.size();
    for (size_t k = 0; k < n && k < kAhead; ++k) PrefetchInstance(order[k]);
    for (size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) PrefetchInstance(order[k + kAhead]);
        CObjectInstance* instance = order[k];
        CObjectInstance* next = instance->next;
        visit(instance);
        if (list.version == version) continue;
        for (CObjectInstance* i = next; i;) {
            CObjectInstance* after = i->next;
            visit(i);
            i = after;
        }
        return;
    }
}

void UpdateImages(bool* anyTimeline, bool* anyPath) {
    ForEachActive([anyTimeline, anyPath](CObjectInstance* instance) {
        instance->xprevious = instance->x;
        instance->yprevious = instance->y;
        instance->path_positionprevious = instance->path_position;
        instance->image_index += instance->image_speed;
        float n = static_cast<float>(instance->GetImageNumber());
        if (std::trunc(instance->image_index) >= n) {
            instance->image_index -= n;
            Event_Perform(instance, instance, ev_other, 7);
        } else if (instance->image_index < 0) {
            instance->image_index += n;
            Event_Perform(instance, instance, ev_other, 7);
        }
        if (instance->timeline_running) *anyTimeline = true;
        if (instance->path_index >= 0) *anyPath = true;
    });
}

void ReserveCarried(int32_t need) {
    if (need <= g_carriedCapacity) return;
    int32_t capacity = g_carriedCapacity ? g_carriedCapacity + 5 : 10;
    while (capacity < need) capacity += 5;
    CarriedInstances = static_cast<CObjectInstance**>(
        MemMgr_Resize(CarriedInstances, static_cast<size_t>(capacity) * sizeof(CObjectInstance*)));
    g_carriedCapacity = capacity;
}

void GrowPersistentRooms(int32_t count) {
    if (count <= PersistentRoomCount) return;
    PersistentRooms = static_cast<CGameRoom**>(
        MemMgr_Resize(PersistentRooms, static_cast<size_t>(count) * sizeof(CGameRoom*)));
    for (int32_t i = PersistentRoomCount; i < count; ++i) PersistentRooms[i] = nullptr;
    PersistentRoomCount = count;
}

// A kept room's instances are in no id table or object list while the game is
// elsewhere: they are freed without touching either.
void FreeKeptRoom(CGameRoom* room) {
    room->active.FreeAll();
    room->deactivated.FreeAll();
    delete room;
}

void RunRoomCreationCode(CGameRoom* room) {
    CObjectInstance temporary(0, 0, 0, 0, false);
    ScriptValue result;
    ScriptValue_InitUndefined(&result);
    Code_ExecuteAndReport(&temporary, &temporary, room->creationCode, &result);
    ScriptValue_Free(&result);
}

}  // namespace

// ---------------------------------------------------------------------------
// The clock and the frame.

void Run_EnterMainLoop() {
    int64_t now = Timing_GetTime();
    g_frameStart = now;
    fps = 0;
    g_fpsCount = 0;
    g_fpsSecond = now;
    ProcessMessages();
    g_TraceConsole->Output("**********************************.\n");
    g_TraceConsole->Output("Entering main loop.\n");
    g_TraceConsole->Output("**********************************.\n");
    g_lastStep = now;
}

void Run_Start() {
    if (g_ProfileDumpFile && g_ProfileDumpFile[0]) CProfiler::Init(g_ProfileDumpFile, g_ProfileDumpCount);
    if (GameRunning == 0) {
        GameRunning = 1;
        StartGame();
    }
    GameRunning = 1;
    DebugPaused = Debug_WaitingForDebugger() ? 1 : 0;
    Run_EnterMainLoop();
}

int Mainloop_Process() {
    int64_t now = Timing_GetTime();
    if (g_frameStart > now) g_frameStart = now;

    int speed = CurrentRoomSpeed();
    int64_t elapsed = now - g_frameStart;
    // The profiler's own time last frame is not the game's.
    if (CProfiler::Active()) elapsed -= g_ProfilerOverhead;

    double waitReal = 1000000.0 / speed - static_cast<double>(elapsed);
    if (waitReal < 0) waitReal = 0;
    int64_t wait = static_cast<int64_t>(waitReal);
    if (wait > 1000000) wait = 1000000;
    if (Run_SleepEnabled) {
        if (CProfiler::Active()) CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_ROOM_SPEED_SYNC);
        Timing_Sleep(wait);
        Profiler_Pop();
    }

    if (GameRunning == 0) return DefaultRoomSpeed;

    g_frameStart = now + wait;
    if (g_fpsSecond > g_frameStart) g_fpsSecond = g_frameStart;
    if (g_frameStart / 1000000 > g_fpsSecond / 1000000) {
        fps = g_fpsCount;
        g_fpsCount = 0;
        g_fpsSecond = g_frameStart;
    }
    ++g_fpsCount;

    SoundTick();
    // Programs the game started without waiting are collected as they end.
    Program_ReapChildren();
    if (!DebugPaused) {
        if (Run_DeviceResetRequested) {
            GR_D3D_Reset();
            Run_DeviceResetRequested = 0;
        }
        if (CProfiler::Active()) CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_START_FRAME);
        Start_Frame();
        Profiler_Pop();
        CProfiler::StepStart();
        DoAStep();
        CProfiler::StepEnd();
        IO_DrawVirtualKeys();
        // A frame that ends with a change to another room pending is not shown.
        if (CProfiler::Active()) CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_END_FRAME);
        End_Frame(RoomRequest < 0 && Run_DrawingEnabled);
        Profiler_Pop();
        if (NextGamePath) RoomRequest = ROOM_REQUEST_ABORT;
        if (!ServeRoomRequest(false)) return DefaultRoomSpeed;
    }
    return CurrentRoomSpeed();
}

void DoAStep() {
    int64_t now = Timing_GetTime();
    Run_DeltaTime = now - g_lastStep;
    g_lastStep = now;
    ApplyPendingLoad();

    IO_Update();
    Zarn_Tick();
    if (Option_FreezeOnLostFocus && !Window_IsActive()) return;
    if (!CurrentRoom) return;

    bool anyTimeline = false, anyPath = false;
    UpdateImages(&anyTimeline, &anyPath);

    HandleStep(ev_step_begin);
    if (StageEnds()) return;
    Network_Tick();
    // The networking stage: Steam delivers its callbacks and results here.
    Steam_Tick();
    if (StageEnds()) return;
    if (anyTimeline) HandleTimelines();
    if (StageEnds()) return;
    HandleAlarm();
    if (StageEnds()) return;
    HandleKeyboard();
    if (StageEnds()) return;
    HandleJoystick();
    if (StageEnds()) return;
    HandleMouse();
    if (StageEnds()) return;
    HandleStep(ev_step_normal);
    if (StageEnds()) return;
    bool physicsStepped = HandleInstanceMovement(anyPath);
    if (StageEnds()) return;
    HandleOther();
    if (StageEnds()) return;
    HandleAsync();
    if (StageEnds()) return;
    if (!physicsStepped) HandleCollision();
    if (StageEnds()) return;
    HandleStep(ev_step_end);
    if (StageEnds()) return;
    ParticleSystem_UpdateAll();

    CurrentRoom->RemoveDeletedInstances();
    // The drawing pass's events may change lists.
    if (Run_DrawingEnabled) {
        DrawRoom();
        UpdateActiveLists();
    }
    CurrentRoom->ScrollBackgrounds();
    UpdateActiveLists();
    ++StepCounter;
    if (g_DebugForm) g_DebugForm->RefreshAfterStep();
}

void ApplyPendingObjectChanges() {
    for (int32_t i = 0; i < PendingObjectChanges.count; ++i) PendingObjectChanges.items[i]->RelinkObject();
    PendingObjectChanges.Clear();
}

void ApplyPendingDepthChanges() {
    if (CurrentRoom) {
        InstanceList& list = CurrentRoom->active;
        for (int32_t i = 0; i < PendingDepthChanges.count; ++i) {
            CObjectInstance* instance = PendingDepthChanges.items[i];
            if (!instance->deactivated) list.Remove(instance);
        }
        for (int32_t i = 0; i < PendingDepthChanges.count; ++i) {
            CObjectInstance* instance = PendingDepthChanges.items[i];
            if (!instance->deactivated) list.InsertByDepth(instance);
        }
    }
    PendingDepthChanges.Clear();
}

void UpdateActiveLists() {
    if (PendingObjectChanges.count == 0 && PendingDepthChanges.count == 0 && PendingActivations.count == 0) return;
    ProfileScope section(PROFILE_UPDATE_ACTIVE_LISTS);
    if (PendingObjectChanges.count > 0) ApplyPendingObjectChanges();
    if (PendingDepthChanges.count > 0) ApplyPendingDepthChanges();
    if (PendingActivations.count > 0) {
        // Every flag change of the stage is in the list: a walk that can find
        // nothing to move is left out (view culling deactivates in one stage
        // and re-activates in another, each touching few of the instances).
        if (CurrentRoom)
            CurrentRoom->UpdateActivation(PendingActivations_Any(false), PendingActivations_Any(true));
        PendingActivations.Clear();
    }
}

bool HandleInstanceMovement(bool anyPath) {
    ProfileScope section(PROFILE_HANDLE_INSTANCE_MOVEMENT);
    // A room with a physics world moves its instances by their bodies.
    if (CurrentRoom->physicsWorld) {
        PhysicsWorldUpdate(CurrentRoom->speed, anyPath);
        return true;
    }
    uint64_t serial = DispatchSerial++;
    ForEachActive([serial](CObjectInstance* instance) {
        instance->ApplyFrictionGravity();
        if (instance->PathStep() && instance->creationSerial <= serial)
            Event_Perform(instance, instance, ev_other, 8);
        instance->SetPosition(instance->x + instance->hspeed, instance->y + instance->vspeed);
    });
    return false;
}

// ---------------------------------------------------------------------------
// The remote debugger's controls.

void Run_Pause() { DebugPaused = 1; }

void Run_SingleStep() {
    if (GameRunning && DebugPaused) Run_DoSingleStep();
}

void Run_Quit() {
    GameRunning = 0;
    DebugPaused = 0;
    if (!DebugMode) {
        EndGame();
        Window_PostQuit();
    }
}

void Run_DoSingleStep() {
    ProcessMessages();
    // The step draws into a frame of its own, as in the main loop: begun
    // before it (a pause falls between frames, when none is), and ended after.
    Start_Frame();
    DoAStep();
    End_Frame(RoomRequest == ROOM_REQUEST_NONE && Run_DrawingEnabled);
    if (!ServeRoomRequest(true)) return;
    ProcessMessages();
}

void Run_LoadGame() {
    // Nothing names the saved game a -300 request would load (only a saved
    // game's header can carry the value): it counts as no request.
    RoomRequest = ROOM_REQUEST_NONE;
    IO_Clear();
}

// ---------------------------------------------------------------------------
// Game and room start and end.

void StartGame() {
    g_TraceConsole->Output("StartGame()\n");
    Object_Lists_Build();
    score = 0;
    lives = -1;
    cursor_sprite = -1;
    StepCounter = 0;
    transition_kind = 0;
    Window_SetCursor(Option_ShowCursor ? 0 : -1);
    DebugForm_CreateAtGameStart();

    int32_t rooms = Room_Count();
    for (int32_t i = 0; i < PersistentRoomCount; ++i)
        if (PersistentRooms[i]) FreeKeptRoom(PersistentRooms[i]);
    PersistentRoomCount = 0;
    GrowPersistentRooms(rooms);
    CarriedInstanceCount = 0;

    if (Room_First() < 0) {
        // Nothing to run: a game without rooms is damaged data, not an empty screen.
        Code_Error_Raise("The game has no rooms to start in.");
        RoomRequest = ROOM_REQUEST_ABORT;
        return;
    }
    // The extension packages' initialisation comes before the first room; a
    // failure has been shown as fatal and ends the game there.
    if (!Extension_RunInit()) return;
    // A game that waits for the debugger enters its first room at the debugger's first run.
    if (Debug_WaitingForDebugger()) return;
    StartRoom(Room_First(), true);
    g_TraceConsole->Output("StartGame() - DONE\n");
    MemoryManager::ReportTotal();
}

void EndGame() {
    DebugForm_CloseAtGameEnd();
    // A load queued in the game's last step belongs to this game only.
    GameLoad_Reset();
    EndRoom(true);
    // What is left in the slots are kept rooms (the current one was freed or
    // kept by EndRoom).
    for (int32_t i = 0; i < PersistentRoomCount; ++i) {
        if (PersistentRooms[i]) FreeKeptRoom(PersistentRooms[i]);
        PersistentRooms[i] = nullptr;
    }
    MemMgr_Free(PersistentRooms);
    PersistentRooms = nullptr;
    PersistentRoomCount = 0;
    for (int32_t i = 0; i < CarriedInstanceCount; ++i) delete CarriedInstances[i];
    CarriedInstanceCount = 0;
    MemMgr_Free(CarriedInstances);
    CarriedInstances = nullptr;
    g_carriedCapacity = 0;
    SetCurrentRoom(nullptr);
    Window_SetCursor(0);
    Extension_RunFinal();
}

void StartRoom(int room, bool gameStart) {
    RoomRequest = ROOM_REQUEST_NONE;
    if (gameStart) IO_Clear();
    Effect_Clear();

    const CGameRoom* definition = Room_Get(room);
    if (!definition) {
        // A change to a room that does not exist ends the game rather than
        // running without a room.
        Code_Error_Raise("Unexisting room number: %d", room);
        RoomRequest = ROOM_REQUEST_ABORT;
        return;
    }

    GrowPersistentRooms(room + 1);
    CurrentRoomIndex = room;
    CGameRoom* current = PersistentRooms[room];
    bool fresh = current == nullptr;
    if (!fresh) {
        // A persistent room entered again: its instances come back.
        for (CObjectInstance* instance = current->active.head; instance; instance = instance->next) {
            if (instance->object) instance->object->AddInstance(instance);
            InstanceIdHash_Insert(instance->id, instance);
        }
        for (CObjectInstance* instance = current->deactivated.head; instance; instance = instance->next)
            InstanceIdHash_Insert(instance->id, instance);
    } else {
        current = new CGameRoom();
        PersistentRooms[room] = current;
        SetCurrentRoom(current);
        CGameRoom::CopyFrom(current, definition, true);
    }
    SetCurrentRoom(current);
    UpdateRoomWindowSize();

    for (int32_t i = 0; i < CarriedInstanceCount; ++i) {
        CObjectInstance* carried = CarriedInstances[i];
        CObjectInstance* target = Instance_GetById(carried->id);
        if (target) {
            target->CopyFrom(carried, true);
        } else {
            target = new CObjectInstance(carried->x, carried->y, carried->id, carried->object_index, false);
            target->CopyFrom(carried, true);
            current->active.InsertByDepth(target);
            InstanceIdHash_Insert(target->id, target);
        }
        Physics_RecreateInstanceBody(target, current);
        target->carriedOver = 1;
        delete carried;
    }
    CarriedInstanceCount = 0;

    if (fresh) {
        for (int32_t i = 0; i < current->definitionIdCount; ++i) {
            CObjectInstance* instance = Instance_GetById(current->definitionIds[i]);
            if (!instance) continue;
            if (instance->carriedOver) {
                instance->carriedOver = 0;
                continue;
            }
            if (instance->deleted) continue;
            Event_PerformObject(instance, instance, instance->object_index, ev_create, 0);
            if (instance->creationCode) {
                ScriptValue result;
                ScriptValue_InitUndefined(&result);
                Code_ExecuteAndReport(instance, instance, instance->creationCode, &result);
                ScriptValue_Free(&result);
            }
            instance->created = 1;
        }
        MemMgr_Free(current->definitionIds);
        current->definitionIds = nullptr;
        current->definitionIdCount = 0;
    }
    current->RemoveDeletedInstances();

    if (gameStart) {
        Event_PerformAll(ev_other, 2);
        current->RemoveDeletedInstances();
    }
    // A room whose creation text is empty has nothing to run: its code object
    // was never compiled, and running it would report an error at every start.
    const CCode* creation = current->creationCode;
    bool emptyText = creation && !creation->compiled && !creation->nativeEntry &&
                     (!creation->GetText() || !*creation->GetText());
    if (fresh && creation && !emptyText) RunRoomCreationCode(current);
    Event_PerformAll(ev_other, 4);
    current->RemoveDeletedInstances();
}

void EndRoom(bool gameEnd) {
    CGameRoom* room = CurrentRoom;
    if (!room) return;

    room->RemoveDeletedInstances();
    int kept = RoomRequest;
    RoomRequest = ROOM_REQUEST_NONE;
    Event_PerformAll(ev_other, 5);
    room->RemoveDeletedInstances();
    if (gameEnd) {
        Event_PerformAll(ev_other, 3);
        room->RemoveDeletedInstances();
    }
    RoomRequest = kept;
    IO_DeleteAllVirtualKeys();
    // Changes the room's last events queued belong to this room: a kept room
    // must not take them along into the next one.
    UpdateActiveLists();

    ReserveCarried(10);
    CarriedInstanceCount = 0;
    for (CObjectInstance* instance = room->active.head; instance; instance = instance->next) {
        if (instance->deleted || instance->deactivated || !instance->persistent) continue;
        auto* copy = new CObjectInstance(instance->x, instance->y, instance->id, instance->object_index, false);
        copy->CopyFrom(instance, false);
        ReserveCarried(CarriedInstanceCount + 1);
        CarriedInstances[CarriedInstanceCount++] = copy;
        instance->deleted = 1;
    }
    room->RemoveDeletedInstances();

    bool kept_room = room->persistent && CurrentRoomIndex >= 0 && CurrentRoomIndex < PersistentRoomCount &&
                     PersistentRooms[CurrentRoomIndex] == room;
    if (kept_room) {
        // The room waits in its slot; its instances leave the id table and the
        // object lists until it is entered again (the deactivated ones too, so
        // that no other room's id lookup finds them).
        for (CObjectInstance* instance = room->active.head; instance; instance = instance->next) {
            ObjectInstance_LeaveLists(instance);
            InstanceIdHash_Remove(instance->id, INSTANCE_HASH_KEEP);
        }
        for (CObjectInstance* instance = room->deactivated.head; instance; instance = instance->next)
            InstanceIdHash_Remove(instance->id, INSTANCE_HASH_KEEP);
    } else {
        if (CurrentRoomIndex >= 0 && CurrentRoomIndex < PersistentRoomCount &&
            PersistentRooms[CurrentRoomIndex] == room)
            PersistentRooms[CurrentRoomIndex] = nullptr;
        delete room;
    }
    SetCurrentRoom(nullptr);
}

void GotoRoom(int room) {
    EndRoom(false);
    StartRoom(room, false);
}
