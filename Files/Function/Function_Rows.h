// A group's built-ins as a table of rows; registration order fixes each
// built-in's id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Files/Code/Code_Function.h"

struct BuiltinRow {
    const char* name;
    BuiltinFunctionProc function;
    int argumentCount;
    RealBuiltinProc real = nullptr;  // null: the row's function alone
    BuiltinQuickProc quick = nullptr;  // its quick form on a data-only row (BuiltinFunctionEntry::quick)
};

// Gives row id the real form of function (the row's present function when
// the form is to hold); ids that are not a row's are ignored.
void Function_SetRealForm(int id, BuiltinFunctionProc function, RealBuiltinProc real, int argumentCount);

// The real form for a call of id with argc arguments, or null when the row has
// none, has another function now, or takes another number of arguments.
inline const RealBuiltinForm* Function_RealFormOf(int id, int argc) {
    const unsigned index = static_cast<unsigned>(id);
    if (index >= static_cast<unsigned>(Code_FunctionCount)) return nullptr;
    const BuiltinFunctionEntry& row = Code_FunctionTable[index];
    const RealBuiltinForm* form = &row.realForm;
    if (!form->real || row.function != form->function) return nullptr;
    if (form->argumentCount >= 0 && form->argumentCount != argc) return nullptr;
    return form;
}

static_assert(std::is_standard_layout<BuiltinFunctionEntry>::value, "a real form's row is found from the form");

// Calls a real form Function_RealFormOf gave on plain reals: no value is made
// for an argument or for the result. The current built-in is the form's row,
// as the call of the row keeps it; a real form registers no built-ins and
// runs no events, so the table stays where it is.
inline double Function_CallRealForm(const RealBuiltinForm& form, CObjectInstance* self, CObjectInstance* other,
                                    int argc, const double* reals) {
    const auto* const entry = reinterpret_cast<const BuiltinFunctionEntry*>(
        reinterpret_cast<const char*>(&form) - offsetof(BuiltinFunctionEntry, realForm));
    const BuiltinFunctionEntry* const caller = VM_CurrentBuiltin;
    VM_CurrentBuiltin = entry;
    const double result = form.real(self, other, argc, reals);
    if (VM_CurrentBuiltin == entry) VM_CurrentBuiltin = caller;
    return result;
}

// Adds a row and its real form (a row starts without one, whatever an earlier
// registration left under its id). dataOnly: the function works on data alone
// (BuiltinFunctionEntry::dataOnly), and quick its quick form.
inline void Function_AddRow(const char* name, BuiltinFunctionProc function, int argumentCount,
                            RealBuiltinProc real, bool dataOnly = false, BuiltinQuickProc quick = nullptr) {
    const int count = Code_Function_Add(name, function, argumentCount);
    if (count > 0 && real) Function_SetRealForm(count - 1, function, real, argumentCount);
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
