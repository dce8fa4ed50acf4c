// The sprite table: sprites by index with a parallel array of names.
#pragma once

#include <cstdint>

// The sprite's name, or "<undefined>" when there is no sprite of that index.
const char* Sprite_GetName(int index);
// The lowest index holding a sprite named exactly name (case-sensitive), or -1.
int Sprite_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Sprite_SetName(int index, const char* name);
int Sprite_Count();
void Sprite_ClearNames();

// Empties the sprite table before the game data's chunks are read.
void Sprite_Init();
// The "SPRT" chunk loader. The records are read by this module once it has
// them; until then the table stays empty (an empty table is no error).
bool Sprite_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
