// The built-in variable table: ids 0 to 499 are its rows, served by getter and
// setter functions.
#pragma once

#include <cstdint>

class CObjectInstance;
struct ScriptValue;

// Getter: writes the variable's element into value and returns true. Setter:
// converts value and stores it, true, or false when it refuses.
using BuiltinVariableAccessor = bool (*)(CObjectInstance* instance, int element, ScriptValue* value);

// A float field of the instance whose getter gives it as a real, as it is.
using BuiltinFloatField = float CObjectInstance::*;
// The instance's own setter a row's setter hands a number to, as a float.
using BuiltinFloatSetter = void (CObjectInstance::*)(float);

struct BuiltinVariableEntry {
    char* name;  // managed copy
    BuiltinVariableAccessor getter;
    BuiltinVariableAccessor setter;  // null: read-only
    uint8_t settable;                // setter != null
    // The field the getter reads, for callers that read it in place on
    // every access (compiled game code); null: the getter alone.
    BuiltinFloatField field;
    // What the setter does with a number, for callers that write one in
    // place: hand it as a float to the instance's own setter, or store it as
    // a float into field (storesField); neither: the setter alone.
    BuiltinFloatSetter floatSetter;
    uint8_t storesField;
};

constexpr int BuiltinVariableCapacity = 500;

// Appends a row; a 501st shows "INTERNAL ERROR: Adding too many variables" and
// adds nothing.
void Variable_AddBuiltin(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter);
// A registration table's row, and the table's rows appended in order.
struct BuiltinVariableRow {
    const char* name;
    BuiltinVariableAccessor getter;
    BuiltinVariableAccessor setter;
    // The float field getter reads, when that is all it does; what setter
    // does with a number, when it does no more (see BuiltinVariableEntry).
    BuiltinFloatField field = nullptr;
    BuiltinFloatSetter floatSetter = nullptr;
    bool storesField = false;
};
// Appends a row of a registration table, with its in-place routes.
void Variable_AddBuiltinRow(const BuiltinVariableRow& row);
template <int N>
void Variable_AddBuiltins(const BuiltinVariableRow (&rows)[N]) {
    for (const BuiltinVariableRow& row : rows) Variable_AddBuiltinRow(row);
}
// The first row of that exact name, or -1.
int Variable_FindBuiltin(const char* name);
// The row's name, or "<unknown built-in variable>" outside 0..count-1.
const char* Variable_GetBuiltinName(int index);
// The row's getter or setter and its result; false for an index without a row
// and for a write to a row without a setter.
bool Variable_GetBuiltin(int index, CObjectInstance* instance, int element, ScriptValue* out);
bool Variable_SetBuiltin(int index, CObjectInstance* instance, int element, ScriptValue* value);
const BuiltinVariableEntry* Variable_GetBuiltinEntry(int index);
int Variable_BuiltinCount();
// The rows themselves, for callers that reach a row by its id on every access
// without a call of their own (compiled game code's built-in variables). Rows
// 0..Variable_BuiltinRowCount-1 are in use; the table never moves.
extern BuiltinVariableEntry Variable_BuiltinRows[BuiltinVariableCapacity];
extern int Variable_BuiltinRowCount;
// Changes whenever a row is added or the table emptied (what was looked up may differ).
extern uint32_t Variable_BuiltinTableGeneration;
inline uint32_t Variable_BuiltinGeneration() { return Variable_BuiltinTableGeneration; }
// Frees the names and empties the table (called by Variable_Free).
void Variable_FreeBuiltins();
