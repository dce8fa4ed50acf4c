#include "Files/Background/Background_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* Background_GetName(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Background_Find(const char* name) { return g_names.Find(name); }
void Background_SetName(int index, const char* name) { g_names.Set(index, name); }
int Background_Count() { return g_names.Count(); }
// Every background the table holds has its name slot filled.
bool Background_Exists(int index) { return g_names.Get(index) != nullptr; }
void Background_ClearNames() { g_names.Clear(); }

void Background_Init() { Background_ClearNames(); }

bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
