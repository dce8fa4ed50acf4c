#include "Files/Sprite/Sprite_Main.h"

#include "Files/Base/NameTable.h"

namespace {
NameTable g_names;
}

const char* Sprite_GetName(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Sprite_Find(const char* name) { return g_names.Find(name); }
void Sprite_SetName(int index, const char* name) { g_names.Set(index, name); }
int Sprite_Count() { return g_names.Count(); }
void Sprite_ClearNames() { g_names.Clear(); }

void Sprite_Init() { Sprite_ClearNames(); }

bool Sprite_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
