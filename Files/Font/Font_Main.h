// The font table: fonts by index with a parallel array of names.
#pragma once

// The font's name, or "<undefined>" when there is no font of that index.
const char* Font_GetName(int index);
// The lowest index holding a font named exactly name (case-sensitive), or -1.
int Font_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Font_SetName(int index, const char* name);
int Font_Count();
void Font_ClearNames();
