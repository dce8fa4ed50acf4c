// The operators of code compiled from text: used to fold constants while
// compiling and by the tree interpreter. Each works in place: the result
// replaces the operand (unary) or the left operand (binary).
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_Value.h"

class CCode;

// False after the error was recorded at position; the operand is then unchanged.
bool Code_Operator_Unary(const CCode* code, int32_t position, int32_t op, ScriptValue* value);
bool Code_Operator_Binary(const CCode* code, int32_t position, int32_t op, ScriptValue* left,
                          const ScriptValue* right);

// A real rounded to the nearest 32-bit integer, halves to even (wrapping past
// 32 bits; not-a-number and values past 64 bits give INT32_MIN).
int32_t Code_Operator_RoundInt(double value);
// A real truncated toward zero to a 32-bit integer, wrapping the same way.
int32_t Code_Operator_TruncInt(double value);
// A real's truth for the logical operators: 0.5 or more.
inline bool Code_Operator_IsTrue(double value) { return value >= 0.5; }
