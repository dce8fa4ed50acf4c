// The room table: rooms by index with a parallel array of names.
#pragma once

// The room's name, or "<undefined>" when there is no room of that index.
const char* Room_Name(int index);
// The lowest index holding a room named exactly name (case-sensitive), or -1.
int Room_Find(const char* name);
// Sets the name of entry index, growing the table (names are borrowed; null
// leaves the slot empty).
void Room_SetName(int index, const char* name);
int Room_Count();
void Room_ClearNames();
