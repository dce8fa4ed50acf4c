// A group's built-ins as a table of rows; registration order fixes each
// built-in's id.
#pragma once

#include <cstddef>

#include "Files/Code/Code_Function.h"

struct BuiltinRow {
    const char* name;
    BuiltinFunctionProc function;
    int argumentCount;
};

template <size_t N>
void Function_AddRows(const BuiltinRow (&rows)[N]) {
    for (const BuiltinRow& row : rows) Code_Function_Add(row.name, row.function, row.argumentCount);
}
