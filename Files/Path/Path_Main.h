// The path table: paths by index with a parallel array of names.
#pragma once

#include <cstdint>

// The path's name, or "<undefined>" when there is no path of that index.
const char* Path_Name(int index);
// The lowest index holding a path named exactly name (case-sensitive), or -1.
int Path_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Path_SetName(int index, const char* name);
int Path_Count();
void Path_ClearNames();

// Empties the path table (before the game data's chunks are read, and at shutdown).
void Path_Free();
// The "PATH" chunk loader. The records are read by this module once it has
// them; until then the table stays empty (an empty table is no error).
bool Path_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
