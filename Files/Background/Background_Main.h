// The background table: backgrounds by index with a parallel array of names.
#pragma once

#include <cstdint>

// The background's name, or "<undefined>" when there is no background of that index.
const char* Background_GetName(int index);
// The lowest index holding a background named exactly name (case-sensitive), or -1.
int Background_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Background_SetName(int index, const char* name);
int Background_Count();
// Index in range and the slot holds a background.
bool Background_Exists(int index);
void Background_ClearNames();

// Empties the background table before the game data's chunks are read.
void Background_Init();
// The "BGND" chunk loader. The records are read by this module once it has
// them; until then the table stays empty (an empty table is no error).
bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
