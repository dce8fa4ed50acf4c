#include "Files/Object/Object_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* Object_Name(int index) { return g_names.Get(index); }
void Object_SetName(int index, const char* name) { g_names.Set(index, name); }
int Object_Count() { return g_names.Count(); }
void Object_ClearNames() { g_names.Clear(); }
