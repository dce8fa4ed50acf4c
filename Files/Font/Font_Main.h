// The font table: fonts by index with a parallel array of names.
#pragma once

#include <cstdint>

// The font's name, or "<undefined>" when there is no font of that index.
const char* Font_GetName(int index);
// The lowest index holding a font named exactly name (case-sensitive), or -1.
int Font_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Font_SetName(int index, const char* name);
int Font_Count();
void Font_ClearNames();

// Empties the font table before the game data's chunks are read.
void Font_Init();
// The "FONT" chunk loader. The records are read by this module once it has
// them; until then the table stays empty (an empty table is no error).
bool Font_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
