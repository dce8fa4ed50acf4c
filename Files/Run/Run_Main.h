// The engine's clock-driven main loop: the start of the run, one tick per turn
// of the entry's loop paced to the room speed, and the start and end of the
// game.
//
// Main thread only.
#pragma once

#include <cstdint>

// While set, ticks keep the clock and the message pump alive without steps
// (the remote debugger's pause).
extern uint8_t DebugPaused;
// Frames counted in the last whole second.
extern int32_t fps;
// Completed steps since the game started.
extern int32_t StepCounter;
// When clear the frame wait is skipped (the remote debugger runs flat out).
extern uint8_t Run_SleepEnabled;

// Starts the game when it is not running yet and enters the main loop.
void Run_Start();
// Resets the frame clock and prints the main-loop banner.
void Run_EnterMainLoop();
// One tick: waits for the frame's time slot at the room speed, counts the
// frame and acts on a pending room change. Returns the room speed (60 without
// a room or when the game ended).
int Mainloop_Process();

// The start and the end of the game.
void StartGame();
void EndGame();
