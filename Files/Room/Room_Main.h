// The room table: rooms by index with a parallel array of names.
#pragma once

#include <cstdint>

// The room's name, or "<undefined>" when there is no room of that index.
const char* Room_Name(int index);
// The lowest index holding a room named exactly name (case-sensitive), or -1.
int Room_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Room_SetName(int index, const char* name);
int Room_Count();
void Room_ClearNames();

// The last tile id handed out (from the general chunk); a new tile takes the next.
extern int32_t LastTileId;
void Room_SetLastTileId(int32_t id);

// Empties the room table, its names and the room order.
void Room_Init();
// The "ROOM" chunk loader. The room records are read by the room module once it
// has them; until then the table stays empty (an empty table is no error).
bool Room_Load(uint8_t* chunk, uint32_t length, uint8_t* data);

// The room order: which room comes first and which follows which. Loaded from
// the general chunk (read and checked by the game-data container).
bool RoomOrder_Load();
int RoomOrder_Count();
// Element i of the order, or -1 outside it.
int32_t RoomOrder_Get(int i);
