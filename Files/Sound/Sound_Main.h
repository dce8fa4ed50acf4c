// The legacy sound table: legacy sounds by index with a parallel array of names.
#pragma once

// The legacy sound's name, or "<undefined>" when there is no legacy sound of that index.
const char* Sound_GetName(int index);
// The lowest index holding a legacy sound named exactly name (case-sensitive), or -1.
int Sound_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Sound_SetName(int index, const char* name);
int Sound_Count();
void Sound_ClearNames();
