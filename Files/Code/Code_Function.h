// The built-in function table and the function-id space shared by built-ins,
// scripts and extension functions.
#pragma once

#include <cstdint>

class CObjectInstance;
struct ScriptValue;

// A built-in: writes its value into result; args is one contiguous array of argc values.
using BuiltinFunctionProc = void (*)(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc,
                                     ScriptValue* args);

// A data-only built-in's quick form, for calls from decoded code: args[i]
// points at the call's i-th argument where it lies (a local, a constant, a
// value pushed for the call), so no copy of one is made. It answers only what
// it can without raising an error: true with result made as the row's
// function makes it; false with nothing changed and result as it was, and
// the call then goes to the row's function (which reports what is wrong).
using BuiltinQuickProc = bool (*)(ScriptValue* result, const ScriptValue* const* args);
// Quick forms take at most this many arguments.
constexpr int BuiltinQuickArguments = 4;

constexpr int BuiltinFunctionNameSize = 64;  // a name of at most 63 characters and its zero

// A built-in's form for calls whose arguments are all plain reals: it returns
// the number the row's function leaves in its result for those arguments, with
// the same effects (random numbers drawn, errors raised), reading the reals as
// they are. Callers that hold their arguments as numbers (compiled game code)
// call it without making a value per argument or for the result. A built-in
// that leaves its result alone gives 0, as a result made for the call reads.
using RealBuiltinProc = double (*)(CObjectInstance* self, CObjectInstance* other, int argc, const double* args);

// The real form of a row, kept with the function it stands for: a row given
// another function (Code_Function_Replace, a restart registering other rows
// under the id) no longer matches and is called as it is.
struct RealBuiltinForm {
    BuiltinFunctionProc function;
    RealBuiltinProc real;
    int32_t argumentCount;  // -1: any number
};

struct BuiltinFunctionEntry {
    char name[BuiltinFunctionNameSize];
    BuiltinFunctionProc function;
    int32_t argumentCount;  // -1: any number
    int32_t callCount;      // -1 at registration; the tree interpreter's call statistics
    // The function again when it works on data alone: it runs no game code
    // and changes no code, decoded form, breakpoint or debugger state (an
    // error it raises is reported as any other, which moves VM_FormStamp).
    // Decoded code goes on past such a call without looking at any of them
    // again. Null for any other; a row given another function no longer
    // matches, whatever this holds.
    BuiltinFunctionProc dataOnly;
    // The quick form of function (BuiltinQuickProc) on a data-only row of a
    // fixed number of arguments, up to BuiltinQuickArguments; null for none.
    // A row given another function loses it.
    BuiltinQuickProc quick;
    // The real form (Function_SetRealForm); none at registration. In the row,
    // so that a call asks the one table and the one row whether it has one.
    RealBuiltinForm realForm;
};

// Function ids: built-ins 0..count-1, scripts from FunctionId_Script, extension
// functions from FunctionId_Extension (500000 is the first extension function).
constexpr int32_t FunctionId_Script = 100000;
constexpr int32_t FunctionId_Extension = 500000;
constexpr int32_t FunctionArgCount_Unknown = -100;

// Appends a row (ids follow registration order) and returns the new row count.
// A null name or one longer than 63 characters does not fit the row: it is
// refused with a message on stderr, no row is added and -1 is returned.
int Code_Function_Add(const char* name, BuiltinFunctionProc function, int argumentCount);
// Marks a built-in row's present function as working on data alone (see
// BuiltinFunctionEntry::dataOnly); ids that are not a row's are ignored.
void Code_Function_MarkDataOnly(int id);
// Gives a data-only row of a fixed number of arguments (at most
// BuiltinQuickArguments) the quick form of its present function; any other
// row is left without one.
void Code_Function_SetQuick(int id, BuiltinQuickProc quick);
// The quick form a call of row with argc arguments runs by, or null.
inline BuiltinQuickProc Code_Function_QuickFor(const BuiltinFunctionEntry* row, int argc) {
    return row && row->argumentCount == argc ? row->quick : nullptr;
}
// Gives the first row of that exact name a new function; id and argument count
// stay, a quick form goes. dataOnly: the new function works on data alone too.
void Code_Function_Replace(const char* name, BuiltinFunctionProc function, bool dataOnly = false);
// Script first, then extension function, then the first built-in of that exact
// name: true and its id, or false and -1.
bool Code_Function_Find(const char* name, int* id);
// Extension ids: the declared count, or -100; script ids: -1; built-in ids: the
// row's count; any other id: -100.
int Code_Function_GetArgCount(int id);
// The built-in row of an id, or null when the id is not a built-in's.
BuiltinFunctionEntry* Code_Function_Get(int id);
// The table itself, for the interpreter's calls, which look a row up on
// every call without a call of their own (the table moves as it grows, and
// a row may be given a new function).
extern BuiltinFunctionEntry* Code_FunctionTable;
extern int Code_FunctionCount;
inline BuiltinFunctionEntry* Code_Function_At(int id) {
    return static_cast<unsigned>(id) < static_cast<unsigned>(Code_FunctionCount) ? &Code_FunctionTable[id] : nullptr;
}
int Code_Function_Count();
// Frees the table (shutdown; a restart registers from id 0 again).
void Code_Function_Free();

// Calls built-in index for compiled game code with copies of the values args
// point at; returns result.
ScriptValue* Code_Function_Call(int index, CObjectInstance* self, CObjectInstance* other, ScriptValue* result,
                                int argc, ScriptValue* const* args);
// The same call on argc values the caller made for it: the built-in may change
// them, and the caller releases them afterwards. For callers that build their
// arguments anyway, so that nothing is copied twice.
ScriptValue* Code_Function_CallOwned(int index, CObjectInstance* self, CObjectInstance* other, ScriptValue* result,
                                     int argc, ScriptValue* args);

// The built-in being called (VM_Exec.h): a built-in that calls another gets
// its own row back for its argument messages.
extern const BuiltinFunctionEntry* VM_CurrentBuiltin;
// After a call during which the table moved: the caller's row, found again
// by its index, when the row called is still the current one.
void Code_Function_CallerAfterMove(int index, int callerIndex);
// Code_Function_CallOwned with the call of a built-in row in line, for callers
// that call built-ins many times a step (compiled game code); any other id,
// and a row without a function, go to Code_Function_CallOwned.
inline ScriptValue* Code_Function_CallOwnedInline(int index, CObjectInstance* self, CObjectInstance* other,
                                                  ScriptValue* result, int argc, ScriptValue* args) {
    const BuiltinFunctionEntry* const table = Code_FunctionTable;
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(Code_FunctionCount) || argc < 0 ||
        !table[index].function)
        return Code_Function_CallOwned(index, self, other, result, argc, args);
    const BuiltinFunctionEntry* const entry = &table[index];
    const BuiltinFunctionEntry* const caller = VM_CurrentBuiltin;
    VM_CurrentBuiltin = entry;
    entry->function(result, self, other, argc, args);
    if (Code_FunctionTable == table) {
        if (VM_CurrentBuiltin == entry) VM_CurrentBuiltin = caller;
    } else {
        const auto offset = reinterpret_cast<intptr_t>(caller) - reinterpret_cast<intptr_t>(table);
        Code_Function_CallerAfterMove(index, caller ? static_cast<int>(offset / static_cast<intptr_t>(
                                                                           sizeof(BuiltinFunctionEntry)))
                                                    : -1);
    }
    return result;
}
