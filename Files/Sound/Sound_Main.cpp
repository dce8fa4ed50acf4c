#include "Files/Sound/Sound_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* Sound_GetName(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Sound_Find(const char* name) { return g_names.Find(name); }
void Sound_SetName(int index, const char* name) { g_names.Set(index, name); }
int Sound_Count() { return g_names.Count(); }
void Sound_ClearNames() { g_names.Clear(); }
