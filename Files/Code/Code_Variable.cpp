/*
 * Gives each user variable name a lasting number and finds it again by hashing. Code_Variable_Find
 * tries the built-in names first and otherwise falls to Code_Variable_Add, which returns the
 * existing id or appends a copy of the name. The name array defines the ids, while the hash index
 * only speeds up look-ups and can be rebuilt from the array at any time. All of this is unlocked
 * file-level state, so calls must not overlap.
 */
#include "Files/Code/Code_Variable.h"

#include <cstring>

#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"

namespace {

// The names in id order, and an open-addressed index over them (position + 1,
// 0 empty) so that run-time compilation does not scan the whole table per name.
char** g_names = nullptr;
int32_t g_count = 0;
int32_t g_capacity = 0;
int32_t* g_index = nullptr;
uint32_t g_indexMask = 0;  // index size - 1; 0 while there is no index

uint32_t HashName(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

void IndexInsert(int32_t position) {
    uint32_t i = HashName(g_names[position]) & g_indexMask;
    while (g_index[i] != 0) i = (i + 1) & g_indexMask;
    g_index[i] = position + 1;
}

// Nothing is copied from the old index, because every position is hashed again under the new mask.
// The size stays a power of two, as masking with size - 1 requires, and the probe loops rely on
// unused entries being 0.
void GrowIndex() {
    uint32_t size = g_indexMask ? (g_indexMask + 1) * 2 : 256;
    MemMgr_Free(g_index);
    g_index = static_cast<int32_t*>(MemMgr_Alloc(size * sizeof(int32_t)));
    g_indexMask = size - 1;
    for (int32_t p = 0; p < g_count; ++p) IndexInsert(p);
}

}  // namespace

int32_t Code_Variable_FindUser(const char* name) {
    if (!name || !g_indexMask) return -1;
    // Reaching an empty entry proves the name absent. This works because entries are never removed
    // and the index always keeps some free.
    for (uint32_t i = HashName(name) & g_indexMask; g_index[i] != 0; i = (i + 1) & g_indexMask) {
        int32_t position = g_index[i] - 1;
        if (std::strcmp(g_names[position], name) == 0) return VARIABLE_USER_BASE + position;
    }
    return -1;
}

int32_t Code_Variable_Add(const char* name) {
    if (!name) return -1;
    int32_t id = Code_Variable_FindUser(name);
    if (id >= 0) return id;

    if (g_count == g_capacity) {
        g_capacity = g_capacity ? g_capacity * 2 : 256;
        g_names = static_cast<char**>(MemMgr_Resize(g_names, static_cast<size_t>(g_capacity) * sizeof(char*)));
    }
    size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(copy, name, length);
    g_names[g_count] = copy;
    // The count goes up before the index is touched, so GrowIndex already inserts the new name and
    // the other branch must not run as well. With 256 entries, the 129th name (258 > 256) triggers
    // the growth to 512.
    ++g_count;
    // Keep the index at most half full.
    if (static_cast<uint32_t>(g_count) * 2 > g_indexMask + 1 || !g_indexMask)
        GrowIndex();
    else
        IndexInsert(g_count - 1);
    return VARIABLE_USER_BASE + g_count - 1;
}

int32_t Code_Variable_Find(const char* name) {
    if (!name) return -1;
    int32_t builtin = Variable_FindBuiltin(name);
    if (builtin >= 0) return builtin;
    return Code_Variable_Add(name);
}

const char* Code_Variable_GetName(int32_t id) {
    if (id < VARIABLE_USER_BASE) return Variable_GetBuiltinName(id);
    int32_t position = id - VARIABLE_USER_BASE;
    if (position < g_count) return g_names[position];
    return "<unknown variable>";
}

int32_t Code_Variable_Count() { return g_count; }

void Code_Variable_Free() {}
