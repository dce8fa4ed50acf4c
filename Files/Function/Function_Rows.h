// A group's built-ins as a table of rows; registration order fixes each
// built-in's id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Function.h"

// A built-in's form for calls whose arguments are all plain reals: it returns
// the number the row's function leaves in its result for those arguments, with
// the same effects (random numbers drawn, errors raised), reading the reals as
// they are. Callers that hold their arguments as numbers (compiled game code)
// call it without making a value per argument or for the result. A built-in
// that leaves its result alone gives 0, as a result made for the call reads.
using RealBuiltinProc = double (*)(CObjectInstance* self, CObjectInstance* other, int argc, const double* args);

struct BuiltinRow {
    const char* name;
    BuiltinFunctionProc function;
    int argumentCount;
    RealBuiltinProc real = nullptr;  // null: the row's function alone
    BuiltinQuickProc quick = nullptr;  // its quick form on a data-only row (BuiltinFunctionEntry::quick)
};

// The real form of a built-in id, kept with the function it stands for: a row
// given another function (Code_Function_Replace, a restart registering other
// rows under the id) no longer matches and is called as it is.
struct RealBuiltinForm {
    BuiltinFunctionProc function;
    RealBuiltinProc real;
    int32_t argumentCount;  // -1: any number
};
extern RealBuiltinForm* Function_RealForms;
extern int Function_RealFormCount;
void Function_SetRealForm(int id, BuiltinFunctionProc function, RealBuiltinProc real, int argumentCount);

// The real form for a call of id with argc arguments, or null when the row has
// none, has another function now, or takes another number of arguments.
inline const RealBuiltinForm* Function_RealFormOf(int id, int argc) {
    const unsigned index = static_cast<unsigned>(id);
    if (index >= static_cast<unsigned>(Function_RealFormCount) || index >= static_cast<unsigned>(Code_FunctionCount))
        return nullptr;
    const RealBuiltinForm* form = &Function_RealForms[index];
    if (!form->real || Code_FunctionTable[index].function != form->function) return nullptr;
    if (form->argumentCount >= 0 && form->argumentCount != argc) return nullptr;
    return form;
}

// Calls the real form of id's row on plain reals: no value is made for an
// argument or for the result. The current built-in is kept as the call of its
// row keeps it; a real form registers no built-ins and runs no events, so the
// table stays where it is.
inline double Function_CallRealForm(int id, const RealBuiltinForm& form, CObjectInstance* self,
                                    CObjectInstance* other, int argc, const double* reals) {
    const BuiltinFunctionEntry* const entry = &Code_FunctionTable[id];
    const BuiltinFunctionEntry* const caller = VM_CurrentBuiltin;
    VM_CurrentBuiltin = entry;
    const double result = form.real(self, other, argc, reals);
    if (VM_CurrentBuiltin == entry) VM_CurrentBuiltin = caller;
    return result;
}

// Adds a row and its real form; a row without one clears what an earlier
// registration left under its id. dataOnly: the function works on data alone
// (BuiltinFunctionEntry::dataOnly), and quick its quick form.
inline void Function_AddRow(const char* name, BuiltinFunctionProc function, int argumentCount,
                            RealBuiltinProc real, bool dataOnly = false, BuiltinQuickProc quick = nullptr) {
    const int count = Code_Function_Add(name, function, argumentCount);
    if (count > 0 && (real || count <= Function_RealFormCount))
        Function_SetRealForm(count - 1, function, real, argumentCount);
    if (count > 0 && dataOnly) Code_Function_MarkDataOnly(count - 1);
    if (count > 0 && quick) Code_Function_SetQuick(count - 1, quick);
}

// Whether a group's built-ins all work on data alone.
enum class BuiltinGroup { Any, DataOnly };

template <size_t N>
void Function_AddRows(const BuiltinRow (&rows)[N], BuiltinGroup group = BuiltinGroup::Any) {
    for (const BuiltinRow& row : rows)
        Function_AddRow(row.name, row.function, row.argumentCount, row.real, group == BuiltinGroup::DataOnly,
                        row.quick);
}
