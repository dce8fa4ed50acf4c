// The timeline table: timeline definitions by index with a parallel array of names.
#pragma once

// The timeline's name, or null when there is no timeline of that index.
const char* TimeLine_Name(int index);
// Sets the name of entry index, growing the table (names are borrowed).
void TimeLine_SetName(int index, const char* name);
// The lowest index holding a timeline named exactly name (case-sensitive), or -1.
int TimeLine_Find(const char* name);
int TimeLine_Count();
void TimeLine_ClearNames();
