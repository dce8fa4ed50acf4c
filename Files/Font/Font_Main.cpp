#include "Files/Font/Font_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* Font_GetName(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Font_Find(const char* name) { return g_names.Find(name); }
void Font_SetName(int index, const char* name) { g_names.Set(index, name); }
int Font_Count() { return g_names.Count(); }
void Font_ClearNames() { g_names.Clear(); }

void Font_Init() { Font_ClearNames(); }

bool Font_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
