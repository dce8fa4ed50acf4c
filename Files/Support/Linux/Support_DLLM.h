// The platform's part of the shared-library calls: loading a library by path,
// finding an exported symbol, freeing the library, and calling a function with
// the platform's one calling convention (both conventions of the defining
// built-ins map to it). Functions of reals only are called through function
// types of their shape (0 to 16 doubles, a double or a text back); the others,
// which have texts among at most 4 arguments, through a call prepared once per
// function with libffi.
//
// Main thread only.
#pragma once

#include <ffi.h>

#include <cstdint>

// A function ready to call: argc arguments (each a double, or a text pointer
// where isString is set) and a double or text result.
struct DLLMCallShape {
    ffi_cif cif;
    ffi_type* argTypes[16];
    int argc = 0;
    bool stringArgs[16] = {};
    bool stringResult = false;
    bool realsOnly = false;
};

// A handle, or null when the library does not load.
void* DLLM_Load(const char* path);
// The address of the exported name, or null.
void* DLLM_Symbol(void* library, const char* name);
void DLLM_Unload(void* library);
// Prepares the shape; false when the platform cannot call it.
bool DLLM_Prepare(DLLMCallShape* shape, int argc, const int* argTypes, bool resultIsString);
// Calls address with one slot per argument: reals in numbers[i], texts in texts[i].
// A real result goes to *number, a text result to *text.
void DLLM_Invoke(DLLMCallShape* shape, void* address, const double* numbers, const char* const* texts,
                 double* number, const char** text);
