#include "Files/Run/Run_Main.h"

#include "Files/Debug/Debug_Console.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

uint8_t DebugPaused = 0;
int32_t fps = 0;
int32_t StepCounter = 0;
uint8_t Run_SleepEnabled = 1;

namespace {

constexpr int DefaultRoomSpeed = 60;

// Microsecond clock readings of the frame pacing.
int64_t g_frameStart = 0;
int64_t g_fpsSecond = 0;
int32_t g_fpsCount = 0;

// Rooms carry no speed yet: every room runs at the speed of the room-less game.
int CurrentRoomSpeed() { return DefaultRoomSpeed; }

}  // namespace

void Run_EnterMainLoop() {
    g_frameStart = Timing_GetTime();
    fps = 0;
    g_fpsCount = 0;
    g_fpsSecond = Timing_GetTime();
    ProcessMessages();
    g_TraceConsole->Output("**********************************.\n");
    g_TraceConsole->Output("Entering main loop.\n");
    g_TraceConsole->Output("**********************************.\n");
}

void Run_Start() {
    if (GameRunning == 0) {
        GameRunning = 1;
        StartGame();
    }
    GameRunning = 1;
    DebugPaused = 0;
    Run_EnterMainLoop();
}

int Mainloop_Process() {
    int64_t now = Timing_GetTime();
    if (g_frameStart > now) g_frameStart = now;

    int speed = CurrentRoomSpeed();
    if (speed < 1) speed = 1;
    int64_t elapsed = now - g_frameStart;

    double waitReal = 1000000.0 / speed - static_cast<double>(elapsed);
    if (waitReal < 0) waitReal = 0;
    int64_t wait = static_cast<int64_t>(waitReal);
    if (wait > 1000000) wait = 1000000;
    if (Run_SleepEnabled) Timing_Sleep(wait);

    if (GameRunning == 0) return DefaultRoomSpeed;

    g_frameStart = now + wait;
    if (g_fpsSecond > g_frameStart) g_fpsSecond = g_frameStart;
    if (g_frameStart / 1000000 > g_fpsSecond / 1000000) {
        fps = g_fpsCount;
        g_fpsCount = 0;
        g_fpsSecond = g_frameStart;
    }
    ++g_fpsCount;

    if (!DebugPaused) {
        if (NextGamePath) RoomRequest = ROOM_REQUEST_ABORT;
        switch (RoomRequest) {
            case ROOM_REQUEST_END:
            case ROOM_REQUEST_ABORT:
                GameRunning = 0;
                return DefaultRoomSpeed;
            case ROOM_REQUEST_RESTART:
                EndGame();
                StartGame();
                break;
            case ROOM_REQUEST_LOAD:
                // Nothing ever names the saved game such a request would load:
                // it counts as no request.
                RoomRequest = ROOM_REQUEST_NONE;
                break;
            default:
                break;
        }
    }
    return speed;
}

void StartGame() {
    g_TraceConsole->Output("StartGame()\n");
    Object_Lists_Build();
    StepCounter = 0;
    // Entering the first room starts with no change pending.
    RoomRequest = ROOM_REQUEST_NONE;
    g_TraceConsole->Output("StartGame() - DONE\n");
    MemoryManager::ReportTotal();
}

void EndGame() {}
