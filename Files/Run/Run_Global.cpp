#include "Files/Run/Run_Global.h"

int RoomRequest = ROOM_REQUEST_NONE;
