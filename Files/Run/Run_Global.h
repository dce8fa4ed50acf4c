// Globals of the running game shared between the frame and the built-ins.
#pragma once

// The pending room change the main loop acts on at the end of a frame.
constexpr int ROOM_REQUEST_NONE = -1;
constexpr int ROOM_REQUEST_END = -100;
constexpr int ROOM_REQUEST_RESTART = -200;
constexpr int ROOM_REQUEST_LOAD = -300;
constexpr int ROOM_REQUEST_ABORT = -400;  // end after a fatal error, a failed change or another game
extern int RoomRequest;
