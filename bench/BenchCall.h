// Calls a registered built-in with real arguments, as game code does.
#pragma once

#include <initializer_list>

#include "Files/Code/Code_Function.h"
#include "Files/Variable/Variable_Value.h"

class CObjectInstance;

// The result's real.
inline double BenchCall(int id, CObjectInstance* self, std::initializer_list<double> values) {
    ScriptValue args[8];
    ScriptValue* pointers[8];
    int n = 0;
    for (double v : values) {
        ScriptValue_InitReal(&args[n], v);
        pointers[n] = &args[n];
        ++n;
    }
    ScriptValue result;
    ScriptValue_InitReal(&result, 0);
    Code_Function_Call(id, self, self, &result, n, pointers);
    return result.real;
}
