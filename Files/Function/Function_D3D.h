// The "3D.." group of built-ins: the 3-D mode and its switches, projections,
// the world transform and its stack, matrices, the view frustum, immediate 3-D
// primitives and shapes, lights, d3d models, and two drawing switches.
#pragma once

#include "Files/Function/Function_Rows.h"

// Registers the group's built-ins in their fixed order.
void InitD3DFunctions();

// The group's rows in registration order (aliases share a function).
extern const BuiltinRow D3DFunctionTable[];
extern const int D3DFunctionTableCount;
