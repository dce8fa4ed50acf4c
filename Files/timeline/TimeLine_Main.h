// The timeline table: timeline definitions by index with a parallel array of names.
#pragma once

#include <cstdint>

// The timeline's name, or null when there is no timeline of that index.
const char* TimeLine_Name(int index);
// Sets the name of entry index, growing the table (names are borrowed).
void TimeLine_SetName(int index, const char* name);
// The lowest index holding a timeline named exactly name (case-sensitive), or -1.
int TimeLine_Find(const char* name);
int TimeLine_Count();
void TimeLine_ClearNames();

// Empties the table: before the game data's chunks are read (Clear) and at
// shutdown (Free).
void TimeLine_Clear();
void TimeLine_Free();
// The "TMLN" chunk loader. The timeline records are read by the timeline module
// once it has them; until then the table stays empty (an empty table is no error).
bool TimeLine_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
