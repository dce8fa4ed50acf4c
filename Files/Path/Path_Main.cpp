#include "Files/Path/Path_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* Path_Name(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Path_Find(const char* name) { return g_names.Find(name); }
void Path_SetName(int index, const char* name) { g_names.Set(index, name); }
int Path_Count() { return g_names.Count(); }
void Path_ClearNames() { g_names.Clear(); }

void Path_Free() { Path_ClearNames(); }

bool Path_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
