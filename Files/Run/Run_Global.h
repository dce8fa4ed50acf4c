// Globals of the running game shared between the frame and the built-ins.
#pragma once

#include <cstdint>

// The pending room change the main loop acts on at the end of a frame.
constexpr int ROOM_REQUEST_NONE = -1;
constexpr int ROOM_REQUEST_END = -100;
constexpr int ROOM_REQUEST_RESTART = -200;
constexpr int ROOM_REQUEST_LOAD = -300;
constexpr int ROOM_REQUEST_ABORT = -400;  // end after a fatal error, a failed change or another game
extern int RoomRequest;

class CGameRoom;

// The room being played and its room index.
extern CGameRoom* CurrentRoom;
extern int CurrentRoomIndex;
void SetCurrentRoom(CGameRoom* room);

// Taken and incremented by every event stage; an instance records it at creation
// so that a stage serves only the instances that existed when it began.
extern uint64_t DispatchSerial;
