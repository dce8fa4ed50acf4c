// The object table: object definitions by index with a parallel array of names.
#pragma once

// The object's name, or null when there is no object of that index.
const char* Object_Name(int index);
// Sets the name of entry index, growing the table (names are borrowed).
void Object_SetName(int index, const char* name);
int Object_Count();
void Object_ClearNames();
