// The sprite table: sprites by index with a parallel array of names.
#pragma once

// The sprite's name, or "<undefined>" when there is no sprite of that index.
const char* Sprite_GetName(int index);
// The lowest index holding a sprite named exactly name (case-sensitive), or -1.
int Sprite_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Sprite_SetName(int index, const char* name);
int Sprite_Count();
void Sprite_ClearNames();
