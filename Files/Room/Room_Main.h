// The room table: room definitions by index with a parallel array of names, and
// the room order.
#pragma once

#include <cstdint>

class CGameRoom;

// The room's name, or "<undefined>" when there is no room of that index.
const char* Room_Name(int index);
// The lowest index holding a room named exactly name (case-sensitive), or -1.
int Room_Find(const char* name);
// Names entry index (a copy), growing the table; a slot without a room gets an
// empty definition room. Null leaves the slot as it is.
void Room_SetName(int index, const char* name);
// Length of the table.
int Room_Count();
// Deletes every room and name; the table ends empty.
void Room_ClearNames();
bool Room_Exists(int index);
// The record, or null outside the table.
CGameRoom* Room_Get(int index);

// The last tile id handed out (from the general chunk); a new tile takes the next.
extern int32_t LastTileId;
void Room_SetLastTileId(int32_t id);

// Empties the room table, its names and the room order.
void Room_Init();
// The "ROOM" chunk loader: a count, then the offsets of the room entries (0 for
// an empty slot). False for damaged data; nothing of it is kept then.
bool Room_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
// Compiles the rooms' creation code when the game ships code as text.
bool Room_Prepare();

// Core of room_add: a new empty room at the end; its index.
int Room_Add();
// Core of room_duplicate: the new index, or -1 when index holds no room.
int Room_Duplicate(int index);
// Core of room_assign: target becomes a copy of source (its name stays).
bool Room_Assign(int target, int source);
void RoomTable_Insert(int index, CGameRoom* room);
void NameArray_Insert(int index, const char* name);
// At shutdown: every room, name and the order freed.
void Room_Free();

// The room order: which room comes first and which follows which. Loaded from
// the general chunk (read and checked by the game-data container).
bool RoomOrder_Load();
int RoomOrder_Count();
// Element i of the order, or -1 outside it.
int32_t RoomOrder_Get(int i);
// The first and last element of the order (-1 for an empty order).
int Room_First();
int Room_Last();
// The element before / after room in the order; -1 for an order of fewer than
// 2 elements. A room outside the order gives the element before the last
// (previous) or the second element (next): callers check membership.
int Room_Previous(int room);
int Room_Next(int room);
