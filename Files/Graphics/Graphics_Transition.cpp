/*
 * Keeps a table from transition kind to function id and name, plus one step count. A definition by
 * name first resolves the name to a function id and then takes the same path as a direct one,
 * which grows the table on demand. Readers check the kind against the current capacity, so they
 * work before anything is defined.
 */
#include "Files/Graphics/Graphics_Transition.h"

#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Debug/Debug_Console.h"
#include "Platform/MemoryManager.h"

TransitionTableData TransitionTable;
int32_t TransitionSteps = TransitionSteps_Initial;

bool Transition_DefineByName(int kind, const char* name) {
    int id = -1;
    if (!name || !Code_Function_Find(name, &id)) return false;
    Transition_Define(kind, name, id);
    return true;
}

void Transition_Define(int kind, const char* name, int32_t functionId) {
    if (kind < 1 || kind > TransitionKind_Max) return;
    TransitionTableData& table = TransitionTable;
    if (kind >= table.capacity) {
        // Leaves room past the kind so that neighbouring kinds need no new resize: kind 5 on an
        // empty table gives 1005 slots.
        const int32_t grown = kind + 1000;
        MemoryManager::ResizeStored(&table.functions, sizeof(int32_t) * grown, __FILE__, __LINE__);
        MemoryManager::ResizeStored(&table.names, sizeof(char*) * grown, __FILE__, __LINE__);
        // Fresh slots need the undefined values, since the getters return whatever a slot below
        // capacity holds.
        for (int32_t i = table.capacity; i < grown; ++i) {
            table.functions[i] = -1;
            table.names[i] = nullptr;
        }
        table.capacity = grown;
    }
    table.functions[kind] = functionId;
    char* old = table.names[kind];
    // The copy is made before the old name is freed, so name may be the pointer Transition_GetName
    // gave for this kind.
    table.names[kind] = name ? VM_DuplicateString(name) : nullptr;
    MemMgr_Free(old);
}

bool TransFunctionExists(int kind) {
    if (kind >= 1 && kind <= TransitionKind_BuiltinLast) return true;
    g_TraceConsole->Output("TransFunctionExists()\n");
    return false;
}

void Transition_SetSteps(int n) { TransitionSteps = n >= 1 ? n : 1; }

int Transition_GetSteps() { return TransitionSteps; }

int32_t Transition_GetFunction(int kind) {
    if (kind < 1 || kind >= TransitionTable.capacity) return -1;
    return TransitionTable.functions[kind];
}

const char* Transition_GetName(int kind) {
    if (kind < 1 || kind >= TransitionTable.capacity) return nullptr;
    return TransitionTable.names[kind];
}

void Transition_Free() {
    TransitionTableData& table = TransitionTable;
    for (int32_t i = 0; i < table.capacity; ++i) MemMgr_Free(table.names[i]);
    MemMgr_Free(table.names);
    MemMgr_Free(table.functions);
    // Zero capacity makes the getters answer undefined and the next definition allocate again.
    table = TransitionTableData();
    TransitionSteps = TransitionSteps_Initial;
}
