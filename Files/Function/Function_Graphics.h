// The "Graphic.." group of built-ins: display and window, draw state and
// colours, primitives, textures, text, sprite and background drawing, tiles,
// surfaces and skeletons, and the entries compiled game code calls directly.
#pragma once

#include "Files/Code/Code_Function.h"

// Registers the group's built-ins in their fixed order.
void InitGraphicFunctions();

struct GraphicFunctionRow {
    const char* name;
    int argumentCount;
    BuiltinFunctionProc function;  // null: its body is not part of the engine yet, so it is left out
};
// The group's rows in registration order, built ones and those still to come.
// Compiled code takes built-in indices from this order.
extern const GraphicFunctionRow GraphicFunctionTable[];
extern const int GraphicFunctionTableCount;
