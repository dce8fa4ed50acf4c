#include "Files/timeline/TimeLine_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* TimeLine_Name(int index) { return g_names.Get(index); }
void TimeLine_SetName(int index, const char* name) { g_names.Set(index, name); }
int TimeLine_Find(const char* name) { return g_names.Find(name); }
int TimeLine_Count() { return g_names.Count(); }
void TimeLine_ClearNames() { g_names.Clear(); }

void TimeLine_Clear() { TimeLine_ClearNames(); }
void TimeLine_Free() { TimeLine_ClearNames(); }

bool TimeLine_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
