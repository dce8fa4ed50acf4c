/*
 * Attaches a real form to a registered built-in, ignoring ids without a row.
 */
#include "Files/Function/Function_Rows.h"

void Function_SetRealForm(int id, BuiltinFunctionProc function, RealBuiltinProc real, int argumentCount) {
    if (BuiltinFunctionEntry* row = Code_Function_Get(id)) row->realForm = RealBuiltinForm{function, real, argumentCount};
}
