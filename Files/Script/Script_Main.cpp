#include "Files/Script/Script_Main.h"

#include <cstring>

#include "Files/Code/VM_Arith.h"
#include "Platform/MemoryManager.h"

namespace {

char** g_names = nullptr;  // managed copies; null for an empty slot
int g_count = 0;

}  // namespace

int Script_Add(const char* name) {
    MemoryManager::ResizeStored(&g_names, sizeof(char*) * static_cast<size_t>(g_count + 1), __FILE__, __LINE__);
    g_names[g_count] = VM_DuplicateString(name);
    return g_count++;
}

int Script_Count() { return g_count; }

bool Script_Exists(int index) { return index >= 0 && index < g_count && g_names[index] != nullptr; }

const char* Script_Name(int index) { return Script_Exists(index) ? g_names[index] : "<undefined>"; }

int Script_Find(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < g_count; ++i)
        if (g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

void Script_Clear() {
    for (int i = 0; i < g_count; ++i) MemMgr_Free(g_names[i]);
    MemMgr_Free(g_names);
    g_names = nullptr;
    g_count = 0;
}

void Script_Free() { Script_Clear(); }

bool Script_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
