// The Game group of built-ins: instances, shape queries, activation, rooms and
// game flow.
#pragma once

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Rows.h"

// Registers the group's built-ins in their fixed order.
void InitGameFunctions();

struct GameFunctionRow {
    const char* name;
    int argumentCount;
    BuiltinFunctionProc function;  // null: its body is not part of the engine yet, so it is left out
    RealBuiltinProc real;          // null: the row's function alone
};
// The group's rows in registration order, built ones and those still to come.
extern const GameFunctionRow GameFunctionTable[];
extern const int GameFunctionTableCount;
