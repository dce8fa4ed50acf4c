/*
 * Keeps the game's paths in one table and gives the rest of the program access to them by index or
 * name. Paths enter it through Path_Add, Path_Assign, Path_SetName or the chunk loader, and leave
 * it through Release, which destroys them. An index can be within the count and still have no
 * path, so callers check Path_Exists or test Path_Get for null.
 */
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Platform/ResourceTable.h"
#include "Files/Runner/Runner_IFF.h"

namespace {

ResourceTable<CPathDef> g_paths;

void Release(CPathDef* path) { path->Delete(); }

}  // namespace

void Path_Init() { Path_FreeAll(); }

int Path_Count() { return g_paths.Count(); }

bool Path_Exists(int index) { return g_paths.Exists(index); }

CPathDef* Path_Get(int index) { return g_paths.Get(index); }

const char* Path_Name(int index) { return g_paths.Name(index); }

int Path_Find(const char* name) { return g_paths.Find(name); }

int Path_Add() { return g_paths.Append(new CPathDef(), "__newpath"); }

// Only the path's contents are copied; the new slot keeps the name Path_Add gave it. Both pointers
// are looked up after the append.
int Path_Duplicate(int index) {
    if (!Path_Exists(index)) return -1;
    int copy = Path_Add();
    g_paths.Get(copy)->Assign(g_paths.Get(index));
    return copy;
}

bool Path_Assign(int target, int source) {
    // The source must hold a path, but the target need only be a slot: with 3 slots, an empty slot
    // 1 is accepted and index 3 is refused.
    if (!Path_Exists(source) || target < 0 || target >= g_paths.Count()) return false;
    if (target == source) {
        Code_Error_Runtime("ERROR: Can not assign a path to itself!", false);
        return false;
    }
    if (!g_paths.Exists(target)) g_paths.Put(target, new CPathDef(), nullptr);
    g_paths.Get(target)->Assign(g_paths.Get(source));
    return true;
}

bool Path_Delete(int index) {
    if (!Path_Exists(index)) return false;
    Release(g_paths.Take(index));
    return true;
}

void Path_SetName(int index, const char* name) {
    if (index < 0) return;
    // Runs before the null check, so even a null name can grow the table: index 5 makes it 6 slots
    // long.
    g_paths.Extend(index + 1);
    if (!name) {
        if (CPathDef* path = g_paths.Take(index)) Release(path);
        return;
    }
    if (!g_paths.Exists(index)) g_paths.Put(index, new CPathDef(), nullptr);
    g_paths.Rename(index, name);
}

void Path_ClearNames() { Path_FreeAll(); }

void Path_FreeAll() { g_paths.Free(Release); }

void Path_Free() { Path_FreeAll(); }

bool Path_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    // The old paths go first, so nothing from earlier data remains beside the loaded ones.
    Path_FreeAll();
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    return g_paths.LoadChunk(
        reader, [&reader](CPathDef* path, uint32_t record) { return path->LoadFromData(reader, record); }, Release);
}
