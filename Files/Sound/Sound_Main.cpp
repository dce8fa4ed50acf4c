#include "Files/Sound/Sound_Main.h"

#include "Files/Base/NameTable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Sound/Audio_Main.h"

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

void Sound_Clear() {
    Sound_ClearNames();
    Audio_ClearNames();
}

bool Sound_Init(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    g_TraceConsole->Output("Sound_Init()\n");
    return true;
}

bool Wave_Init(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    g_TraceConsole->Output("Wave_Init()\n");
    return true;
}

void Sound_ApplyOptions(IniFile* ini) { (void)ini; }
