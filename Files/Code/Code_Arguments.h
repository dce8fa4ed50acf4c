// How built-ins read their arguments, and how calls fill the argument registers.
#pragma once

#include <cstdint>

#include "Files/Code/VM_Exec.h"

// Argument i of a built-in's contiguous arguments. A wrong kind raises a run-time
// error naming the built-in being called; during a watch evaluation the reader
// returns its fallback instead (0.0, 0, -1, null).
double Argument_GetReal(const ScriptValue* args, int i);
// Reals truncate toward zero (NaN, infinities and reals outside the 32-bit range
// give INT32_MIN, as the x86 conversion does); int64 gives its low 32 bits.
int32_t Argument_GetInt32(const ScriptValue* args, int i);
// Numbers as Argument_GetInt32 (sign-extended); a pointer as it is.
intptr_t Argument_GetPointer(const ScriptValue* args, int i);
// The text of a string argument, borrowed from the argument (may be null).
const char* Argument_GetString(const ScriptValue* args, int i);

// The name the argument messages use: the current built-in's, or "<undefined>".
const char* Argument_BuiltinName();

// A script or extension call from C++ hands its arguments over in sixteen
// registers of its own: the view of registers turns to them and back.
struct ArgumentRegisterLoan {
    ScriptValue* callerRegisters;
    int32_t callerInUse;
    ScriptValue registers[ArgumentRegisterCount];
};
// Load keeps the current view in loan and makes the loan's registers the
// view: copies of args[0..argc-1], real 0 above; Move does the same but takes
// the arguments themselves (bitwise; the caller gives up ownership). More than
// 16 arguments do not fit: the run-time error "Too many arguments: %d (at most
// 16)", false, and registers and arguments stay as they were. ArgumentCount is
// the caller's business.
bool ArgumentRegisters_Load(ArgumentRegisterLoan* loan, int argc, const ScriptValue* args);
bool ArgumentRegisters_Move(ArgumentRegisterLoan* loan, int argc, ScriptValue* args);
// Releases the loan's registers and turns the view back to the caller's.
void ArgumentRegisters_Restore(ArgumentRegisterLoan* loan);

// The built-in variables argument0 .. argument15: register N, whole or by element.
template <int N>
bool Argument_GetRegister(CObjectInstance*, int element, ScriptValue* out) {
    if (N < ArgumentRegistersInUse) return ScriptValue_GetElement(out, &ArgumentRegisters[N], element);
    ScriptValue zero = VM_ArgumentZero;
    return ScriptValue_GetElement(out, &zero, element);
}
template <int N>
bool Argument_SetRegister(CObjectInstance*, int element, ScriptValue* value) {
    ScriptValue_AssignIndexed(VM_ArgumentRegisterToWrite(N), value, element);
    return true;
}
// Which register a built-in variable's getter reads, or -1: the interpreter
// reads those registers directly.
int Argument_RegisterOfGetter(bool (*getter)(CObjectInstance*, int, ScriptValue*));
