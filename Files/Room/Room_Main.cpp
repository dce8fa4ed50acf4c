#include "Files/Room/Room_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* Room_Name(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Room_Find(const char* name) { return g_names.Find(name); }
void Room_SetName(int index, const char* name) { g_names.Set(index, name); }
int Room_Count() { return g_names.Count(); }
void Room_ClearNames() { g_names.Clear(); }
