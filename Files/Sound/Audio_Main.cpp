#include "Files/Sound/Audio_Main.h"

#include <cstring>

#include "Files/Base/NameTable.h"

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
