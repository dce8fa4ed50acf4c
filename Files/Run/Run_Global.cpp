#include "Files/Run/Run_Global.h"

int RoomRequest = ROOM_REQUEST_NONE;

CGameRoom* CurrentRoom = nullptr;
int CurrentRoomIndex = 0;
uint64_t DispatchSerial = 0;

void SetCurrentRoom(CGameRoom* room) { CurrentRoom = room; }
