/*
 * Keeps the built-in variables in a fixed array filled from the front, where a variable's id is
 * its row index. Registration appends rows, name lookup turns a name into an id, and the get and
 * set calls check the id before passing control to the row's accessor. Adding and emptying both
 * raise the generation, which tells holders of earlier lookups to repeat them.
 */
#include "Files/Variable/Variable_Builtin.h"

#include <cstring>

#include "Files/Code/VM_Arith.h"
#include "Platform/MemoryManager.h"

BuiltinVariableEntry Variable_BuiltinRows[BuiltinVariableCapacity];
int Variable_BuiltinRowCount = 0;

namespace {

BuiltinVariableEntry (&g_rows)[BuiltinVariableCapacity] = Variable_BuiltinRows;
int& g_count = Variable_BuiltinRowCount;

}  // namespace

void Variable_AddBuiltin(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter) {
    Variable_AddBuiltinRow({name, getter, setter});
}

void Variable_AddBuiltinRow(const BuiltinVariableRow& added) {
    const char* const name = added.name;
    const BuiltinVariableAccessor getter = added.getter, setter = added.setter;
    if (g_count >= BuiltinVariableCapacity) {
        Platform_MessageBox("INTERNAL ERROR: Adding too many variables");
        return;
    }
    BuiltinVariableEntry& row = g_rows[g_count];
    MemMgr_Free(row.name);
    row.name = VM_DuplicateString(name);
    row.getter = getter;
    row.setter = setter;
    row.settable = setter != nullptr;
    // An in-place route is kept only beside the accessor it stands in for. Without a getter the
    // field is null, which also turns storesField off below.
    row.field = getter ? added.field : nullptr;
    row.floatSetter = setter ? added.floatSetter : nullptr;
    row.storesField = setter && row.field && added.storesField;
    ++g_count;
    ++Variable_BuiltinTableGeneration;
}

int Variable_FindBuiltin(const char* name) {
    if (!name) return -1;
    // Rows are searched in order of registration, so the earlier of two equal names wins.
    for (int i = 0; i < g_count; ++i)
        if (g_rows[i].name && std::strcmp(g_rows[i].name, name) == 0) return i;
    return -1;
}

const char* Variable_GetBuiltinName(int index) {
    if (index < 0 || index >= g_count) return "<unknown built-in variable>";
    return g_rows[index].name ? g_rows[index].name : "<unknown built-in variable>";
}

bool Variable_GetBuiltin(int index, CObjectInstance* instance, int element, ScriptValue* out) {
    if (index < 0 || index >= g_count || !g_rows[index].getter) return false;
    return g_rows[index].getter(instance, element, out);
}

bool Variable_SetBuiltin(int index, CObjectInstance* instance, int element, ScriptValue* value) {
    if (index < 0 || index >= g_count || !g_rows[index].settable) return false;
    return g_rows[index].setter(instance, element, value);
}

const BuiltinVariableEntry* Variable_GetBuiltinEntry(int index) {
    return index >= 0 && index < g_count ? &g_rows[index] : nullptr;
}

int Variable_BuiltinCount() { return g_count; }

uint32_t Variable_BuiltinTableGeneration = 0;

void Variable_FreeBuiltins() {
    // Raised rather than reset, so a refilled table does not return to a generation that an
    // earlier lookup remembers.
    ++Variable_BuiltinTableGeneration;
    for (BuiltinVariableEntry& row : g_rows) {
        MemMgr_Free(row.name);
        row = BuiltinVariableEntry{};
    }
    g_count = 0;
}
