// The event stages of one step: each turns a part of the world's state
// (alarms, input, time lines, positions, overlaps, finished requests) into
// events on the instances that have a handler for them.
//
// Main thread only.
#pragma once

#include <cstdint>

// Step events: 0 normal, 1 begin, 2 end.
void HandleStep(int number);
void HandleAlarm();
void HandleKeyboard();
void HandleKeyEvent(int type, int key);
void HandleJoystick();
void HandleJoystickEvent(int number);
void HandleMouse();
void HandleMouseEvent(int number);
void HandleMouseEventAt(int number);
void HandleMouseEnterLeave();
void HandleTimelines();
void HandleOther();
void HandleAsync();
void HandleAsyncEvent(int number);
void HandleCollision();
// The networking event (Other 68) on every listed instance: through
// Event_Perform (nothing while a room change is pending), or, when direct,
// performed whatever is pending.
void HandleNetworkingEvent(bool direct);

// The mouse position in the room as the mouse stage saw it this step and the
// step before (whole numbers).
extern int32_t Stage_MouseX, Stage_MouseY;
extern int32_t Stage_MousePreviousX, Stage_MousePreviousY;
// Bit 0 / bit 1: joystick 1 / 2 answers; bit 16 asks for a new test of both.
constexpr uint32_t STAGE_JOYSTICK_1 = 0x1;
constexpr uint32_t STAGE_JOYSTICK_2 = 0x2;
constexpr uint32_t STAGE_JOYSTICK_DETECT = 0x10000;
extern uint32_t Stage_JoystickWord;
// Asks both legacy joysticks for their position and sets bits 0 and 1 to
// whether each answered (also on a device change).
void Joystick_Detect();
// The Other sub-numbers that are asynchronous events: 60 to 64, 67, 69 to 72.
bool Stage_IsAsyncEvent(int number);
// Back to the start values (module initialisation).
void Stage_Init();
// Releases the collision stage's working memory (shutdown).
void Stage_Free();
// When clear, the collision stage walks every pair of instances of a pair of
// objects instead of looking them up by their boxes; the events and their order
// are the same either way.
extern bool Stage_CollisionGrid;
