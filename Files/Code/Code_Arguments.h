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

// A script or extension call hands its arguments over in the 16 registers.
// Load moves the current registers into saved and fills the registers with
// copies of args[0..argc-1], real 0 above; Move does the same but takes the
// arguments themselves (bitwise; the caller gives up ownership). More than 16
// arguments do not fit: the run-time error "Too many arguments: %d (at most 16)",
// false, and registers and arguments stay as they were. ArgumentCount is the
// caller's business.
bool ArgumentRegisters_Load(ScriptValue saved[ArgumentRegisterCount], int argc, const ScriptValue* args);
bool ArgumentRegisters_Move(ScriptValue saved[ArgumentRegisterCount], int argc, ScriptValue* args);
// Releases the registers and moves the saved ones back.
void ArgumentRegisters_Restore(ScriptValue saved[ArgumentRegisterCount]);

// The built-in variables argument0 .. argument15: register N, whole or by element.
template <int N>
bool Argument_GetRegister(CObjectInstance*, int element, ScriptValue* out) {
    return ScriptValue_GetElement(out, &ArgumentRegisters[N], element);
}
template <int N>
bool Argument_SetRegister(CObjectInstance*, int element, ScriptValue* value) {
    if (ArgumentRegistersInUse <= N) ArgumentRegistersInUse = N + 1;
    ScriptValue_AssignIndexed(&ArgumentRegisters[N], value, element);
    return true;
}
// Which register a built-in variable's getter reads, or -1: the interpreter
// reads those registers directly.
int Argument_RegisterOfGetter(bool (*getter)(CObjectInstance*, int, ScriptValue*));
