// Arithmetic on values and the string builder, as called by the compiled game code.
//
// Every operator takes the result first, then the left operand, then the right.
// The result is a fresh temporary of the caller: it is overwritten without being
// released. It may also be the left operand itself (x op= y in place); any other
// value it held is lost. A number operand (int32 or double) always acts as a real.
//
// Kinds are tested on the whole kind word: a real carrying a map or list flag is
// not a real here. "Left unchanged" means the result is a copy of the left operand
// (its string duplicated, its array shared with the refcount raised by one).
//
//   value + value   left string: left text then right text (right must be a string)
//                   left real: left + right read as a real
//                   otherwise: left unchanged
//   value + number  left string: fatal "unable to add a number to string"
//                   left real: left + number; otherwise left unchanged
//   double + value  number + right read as a real
//   value - value   left and right both reals: left - right; otherwise left unchanged
//   value - number  left real: left - number; otherwise left unchanged
//   number - value  right a real: number - right; otherwise the number unchanged
//   value * value, value * number
//                   left real: left * right read as a real; otherwise fatal "invalid type for *="
//   number * value  number * right read as a real
//   value / value, value / double
//                   left real: left / right read as a real; otherwise fatal "invalid type for /="
//   double / value  number / right read as a real
//
// "Read as a real": a real (flags allowed: its payload is a double) as it is, an
// int32 or int64 converted to double. A right operand of any other kind (string,
// array, undefined, pointer, reserved kinds) leaves the left operand unchanged, or
// the number unchanged for the number-on-the-left forms; likewise value + value with
// a string on the left and a non-string on the right leaves the left string
// unchanged. Subtraction alone insists on a plain real on the right.
//
// The fatal errors go through Code_Error_Raise; while a debugger watch is being
// evaluated that returns and the result is the left operand unchanged. Division by
// zero is not checked: it gives infinity or NaN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Variable/Variable_Value.h"

void ScriptValue_Add(ScriptValue* result, const ScriptValue* left, const ScriptValue* right);
void ScriptValue_AddInt(ScriptValue* result, const ScriptValue* left, int32_t right);
void ScriptValue_AddReal(ScriptValue* result, const ScriptValue* left, double right);
void ScriptValue_RealAdd(ScriptValue* result, double left, const ScriptValue* right);

void ScriptValue_Sub(ScriptValue* result, const ScriptValue* left, const ScriptValue* right);
void ScriptValue_SubInt(ScriptValue* result, const ScriptValue* left, int32_t right);
void ScriptValue_SubReal(ScriptValue* result, const ScriptValue* left, double right);
void ScriptValue_IntSub(ScriptValue* result, int32_t left, const ScriptValue* right);
void ScriptValue_RealSub(ScriptValue* result, double left, const ScriptValue* right);

void ScriptValue_Mul(ScriptValue* result, const ScriptValue* left, const ScriptValue* right);
void ScriptValue_MulInt(ScriptValue* result, const ScriptValue* left, int32_t right);
void ScriptValue_MulReal(ScriptValue* result, const ScriptValue* left, double right);
void ScriptValue_IntMul(ScriptValue* result, int32_t left, const ScriptValue* right);
void ScriptValue_RealMul(ScriptValue* result, double left, const ScriptValue* right);

void ScriptValue_Div(ScriptValue* result, const ScriptValue* left, const ScriptValue* right);
void ScriptValue_DivReal(ScriptValue* result, const ScriptValue* left, double right);
void ScriptValue_RealDiv(ScriptValue* result, double left, const ScriptValue* right);

// A growable zero-terminated text in a block from Code_Allocate. It starts empty
// with no block; Data() is null until the first Append.
class StringBuilder {
public:
    StringBuilder() = default;
    ~StringBuilder() { Free(); }
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    // Appends a zero-terminated text; null does nothing. When the free room
    // (capacity - length - 1) is less than the text's length + 1 the block grows to
    // 3/2 of its capacity (of the text's length + 1 when there is no block), or to
    // 3/2 of length + text length + 1 when that is still too little. A text that
    // would take it past the engine's text limit (String_MaxBytes) is a fatal
    // run-time error and is not appended.
    void Append(const char* text);
    // Releases the block; the builder is empty again.
    void Free();

    const char* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    size_t Length() const { return m_length; }

private:
    char* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_length = 0;
};
