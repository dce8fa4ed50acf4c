// The path table: paths by index with a parallel array of names, both owned by
// the table. Slots keep their index: deleting a path empties its slot.
#pragma once

#include <cstdint>

#include "Files/Path/Path_Class.h"

// Empty table (engine start).
void Path_Init();
int Path_Count();
// 0 <= index < count and the slot holds a path.
bool Path_Exists(int index);
// The path, or null.
CPathDef* Path_Get(int index);
// The path's name, or "<undefined>" when there is no path of that index.
const char* Path_Name(int index);
// The lowest index holding a path named exactly name (case-sensitive), or -1.
int Path_Find(const char* name);
// Appends a slot holding a new empty path named "__newpath<index>"; returns the index.
int Path_Add();
// A new slot (as Path_Add) holding a copy of path index; -1 when there is none.
int Path_Duplicate(int index);
// Makes target a copy of source (target must be a slot of the table; an empty
// slot gets a new path). Assigning a path to itself is an error; false then.
bool Path_Assign(int target, int source);
// Deletes the path and its name; the slot stays, empty. False when there is none.
bool Path_Delete(int index);

// Names slot index (copied), growing the table: the slot gets an empty path when
// it has none. A null name empties the slot.
void Path_SetName(int index, const char* name);
// Empties the table (as Path_FreeAll).
void Path_ClearNames();

// Deletes every path and name and both arrays: count 0.
void Path_FreeAll();
// Before the game data's chunks are read, and at shutdown.
void Path_Free();
// The "PATH" chunk loader. False, with the damage reported and the table left
// empty, for a damaged chunk.
bool Path_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
