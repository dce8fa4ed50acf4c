#include "Files/Sound/Audio_Main.h"

#include <cstring>

#include "Files/Base/NameTable.h"
#include "Files/Debug/Debug_Console.h"

namespace {
NameTable g_fileNames;
}

int Audio_FindByName(const char* name) {
    if (!name) return -1;
    size_t length = std::strlen(name);
    for (int i = 0; i < g_fileNames.Count(); ++i) {
        const char* file = g_fileNames.Get(i);
        if (file && std::strncmp(file, name, length) == 0 && file[length] == '.') return i;
    }
    return -1;
}

void Audio_SetFileName(int index, const char* fileName) { g_fileNames.Set(index, fileName); }
int Audio_AssetCount() { return g_fileNames.Count(); }
void Audio_ClearNames() { g_fileNames.Clear(); }

bool Audio_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    g_TraceConsole->Output("Audio_Load()\n");
    return true;
}

bool Audio_WAVs(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    g_TraceConsole->Output("Audio_WAVs()\n");
    return true;
}
