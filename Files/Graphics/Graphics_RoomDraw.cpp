#include "Files/Graphics/Graphics_RoomDraw.h"

DrawRectangle g_CurrentDrawRect = {0, 0, 0, 0};
