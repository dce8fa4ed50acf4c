// The engine's clock-driven main loop: the start of the run, one tick per turn
// of the entry's loop paced to the room speed, one game step with its event
// stages in their fixed order, and the start and end of the game and of rooms.
//
// Main thread only.
#pragma once

#include <cstdint>

class CGameRoom;
class CObjectInstance;

// While set, ticks keep the clock and the message pump alive without steps
// (the remote debugger's pause).
extern uint8_t DebugPaused;
// Frames counted in the last whole second.
extern int32_t fps;
// Completed steps since the game started.
extern int32_t StepCounter;
// When clear the frame wait is skipped (the remote debugger, and tests that
// step a game flat out).
extern uint8_t Run_SleepEnabled;
// Set by the window and display operations; served before the next frame.
extern uint8_t Run_DeviceResetRequested;
// Microseconds between the last two steps (delta_time).
extern int64_t Run_DeltaTime;

// Starts the game when it is not running yet and enters the main loop.
void Run_Start();
// Resets the frame clock and prints the main-loop banner.
void Run_EnterMainLoop();
// One tick: waits for the frame's time slot at the room speed, counts the
// frame, runs one step and acts on a pending room change. Returns the room
// speed (60 without a room or when the game ended).
int Mainloop_Process();
// One game step: the event stages in their fixed order.
void DoAStep();
// Applies the object, depth and activation changes made during a stage.
void UpdateActiveLists();
void ApplyPendingObjectChanges();
void ApplyPendingDepthChanges();
// The motion stage; true when a physics world was stepped instead.
bool HandleInstanceMovement(bool anyPath);

// The remote debugger's controls.
void Run_Pause();
void Run_Quit();
void Run_SingleStep();
void Run_DoSingleStep();
void Run_LoadGame();

// The start and the end of the game and of rooms.
void StartGame();
void EndGame();
void StartRoom(int room, bool gameStart);
void EndRoom(bool gameEnd);
void GotoRoom(int room);

// One slot per room index: the live room while it is current, afterwards only
// a persistent room. Slots own their rooms.
extern CGameRoom** PersistentRooms;
extern int32_t PersistentRoomCount;
// Copies of the persistent instances of the room being left, taken over by the
// next room.
extern CObjectInstance** CarriedInstances;
extern int32_t CarriedInstanceCount;
