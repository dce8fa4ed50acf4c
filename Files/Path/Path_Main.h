// The path table: paths by index with a parallel array of names.
#pragma once

// The path's name, or "<undefined>" when there is no path of that index.
const char* Path_Name(int index);
// The lowest index holding a path named exactly name (case-sensitive), or -1.
int Path_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Path_SetName(int index, const char* name);
int Path_Count();
void Path_ClearNames();
