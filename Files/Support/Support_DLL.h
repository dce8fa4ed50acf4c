// Calls into shared libraries: functions are defined by library, exported name,
// calling convention and argument and result types, get a small index, and are
// then called by that index with script values. Libraries are freed by the
// path they were loaded from. The loading and the machine-level call belong to
// the platform twin (Linux/Support_DLLM).
//
// Main thread only.
#pragma once

#include <cstdint>

struct ScriptValue;

// Codes of the script-visible constants ty_real / ty_string and dll_cdecl / dll_stdcall.
constexpr int DLL_TypeReal = 0;
constexpr int DLL_TypeString = 1;
constexpr int DLL_ConventionCdecl = 0;
constexpr int DLL_ConventionStdcall = 1;
constexpr int DLL_MaxArguments = 16;
// A function with more arguments than this takes reals only.
constexpr int DLL_MaxStringArguments = 4;

// Defines a function of the library (looked up in the program folder, then the
// save area, else given to the system's own library search). argTypes
// holds argc entries, non-zero for a string. A library already loaded from the
// same path is not loaded again. Returns the new index, or -1 when the counts
// or types are refused, the library does not load or the name is not exported.
int DLL_Define(const char* dllName, const char* functionName, int convention, int argc, const int* argTypes,
               bool resultIsString);
// Calls function index with argc values. The result always becomes a new
// value: real 0 when nothing was called (an index outside the table, another
// argument count than defined, a freed library, "-ext"); otherwise the
// function's real, or a copy of its text (a null text gives a string without
// text). A real where a string is declared passes "", a string where a real is
// declared passes 0.
void DLL_Call(int index, int argc, const ScriptValue* args, ScriptValue* result);
// Frees the library loaded from exactly this path (as DLL_Define resolved it):
// every function defined from it stops working until defined again.
void DLL_Free(const char* dllPath);

// The number of defined functions (records are never removed).
int DLL_FunctionCount();
// Whether function index still has its library.
bool DLL_IsLoaded(int index);
