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
