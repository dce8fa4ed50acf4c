#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"

namespace {

CPathDef** g_paths = nullptr;  // managed; null for an empty slot
char** g_names = nullptr;      // managed copies; null for an empty slot
int g_count = 0;
int g_capacity = 0;

void GrowTable(int count) {
    if (count <= g_capacity) return;
    int capacity = g_capacity ? g_capacity : 8;
    while (capacity < count) capacity *= 2;
    size_t n = static_cast<size_t>(capacity);
    MemoryManager::ResizeStored(&g_paths, sizeof(CPathDef*) * n, __FILE__, __LINE__);
    MemoryManager::ResizeStored(&g_names, sizeof(char*) * n, __FILE__, __LINE__);
    g_capacity = capacity;
}

// Slots from g_count up to count become empty and part of the table.
void ExtendTable(int count) {
    GrowTable(count);
    for (int i = g_count; i < count; ++i) {
        g_paths[i] = nullptr;
        g_names[i] = nullptr;
    }
    if (count > g_count) g_count = count;
}

void EmptySlot(int index) {
    if (g_paths[index]) g_paths[index]->Delete();
    g_paths[index] = nullptr;
    MemMgr_Free(g_names[index]);
    g_names[index] = nullptr;
}

}  // namespace

void Path_Init() { Path_FreeAll(); }

int Path_Count() { return g_count; }

bool Path_Exists(int index) { return index >= 0 && index < g_count && g_paths[index] != nullptr; }

CPathDef* Path_Get(int index) { return index >= 0 && index < g_count ? g_paths[index] : nullptr; }

const char* Path_Name(int index) { return Path_Exists(index) && g_names[index] ? g_names[index] : "<undefined>"; }

int Path_Find(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < g_count; ++i)
        if (g_paths[i] && g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

int Path_Add() {
    int index = g_count;
    char name[32];
    std::snprintf(name, sizeof name, "__newpath%d", index);
    ExtendTable(index + 1);
    g_names[index] = VM_DuplicateString(name);
    g_paths[index] = new CPathDef();
    return index;
}

int Path_Duplicate(int index) {
    if (!Path_Exists(index)) return -1;
    CPathDef* source = g_paths[index];
    int copy = Path_Add();
    g_paths[copy]->Assign(source);
    return copy;
}

bool Path_Assign(int target, int source) {
    if (!Path_Exists(source) || target < 0 || target >= g_count) return false;
    if (target == source) {
        Code_Error_Runtime("ERROR: Can not assign a path to itself!", false);
        return false;
    }
    if (!g_paths[target]) g_paths[target] = new CPathDef();
    g_paths[target]->Assign(g_paths[source]);
    return true;
}

bool Path_Delete(int index) {
    if (!Path_Exists(index)) return false;
    EmptySlot(index);
    return true;
}

void Path_SetName(int index, const char* name) {
    if (index < 0) return;
    ExtendTable(index + 1);
    if (!name) {
        EmptySlot(index);
        return;
    }
    if (!g_paths[index]) g_paths[index] = new CPathDef();
    MemMgr_Free(g_names[index]);
    g_names[index] = VM_DuplicateString(name);
}

void Path_ClearNames() { Path_FreeAll(); }

void Path_FreeAll() {
    for (int i = 0; i < g_count; ++i) EmptySlot(i);
    MemMgr_Free(g_paths);
    MemMgr_Free(g_names);
    g_paths = nullptr;
    g_names = nullptr;
    g_count = 0;
    g_capacity = 0;
}

void Path_Free() { Path_FreeAll(); }

bool Path_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    Path_FreeAll();
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    uint32_t n;
    if (!reader.Table(&n)) return false;
    ExtendTable(static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = reader.TableEntry(i);
        if (entry == 0) continue;
        uint32_t nameOffset;
        const char* name;
        CPathDef* path = new CPathDef();
        if (!reader.Word(entry, &nameOffset) || !reader.Text(nameOffset, &name) || !path->LoadFromData(reader, entry)) {
            delete path;
            Path_FreeAll();  // nothing of damaged data is kept
            return false;
        }
        g_paths[i] = path;
        g_names[i] = name ? VM_DuplicateString(name) : nullptr;
    }
    return true;
}
