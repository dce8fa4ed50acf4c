// How the built-in variables' getters fill their result and how their setters
// read the value they are given.
//
// Setters test the value's kind: reals, int32 and int64 are numbers, strings
// are texts, and a value of another kind is refused (the setter answers false
// and changes nothing), so a string's pointer is never taken for a number.
#pragma once

#include <cmath>
#include <cstdint>

#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

inline void BuiltinValue_SetReal(ScriptValue* result, double value) {
    uint32_t kind = ScriptValue_Kind(*result);
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

// A string holding its own copy of text; no text gives the empty string.
inline void BuiltinValue_SetText(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text ? text : "");
}

// The value as a real: false for a value that is not a number.
inline bool BuiltinValue_Number(const ScriptValue* value, double* out) {
    switch (ScriptValue_Kind(*value)) {
        case VALUE_REAL: *out = value->real; return true;
        case VALUE_INT32: *out = value->i32; return true;
        case VALUE_INT64: *out = static_cast<double>(value->i64); return true;
        default: return false;
    }
}

// Whether the value is a string; text receives its text (null when it has none).
inline bool BuiltinValue_Text(const ScriptValue* value, const char** text) {
    if (ScriptValue_Kind(*value) != VALUE_STRING) return false;
    *text = value->str;
    return true;
}

// The conversions the setters apply: nearest integer (ties to even), the same
// of the value narrowed to single precision first, and a flag (nearest > 0.5).
// NaN and values out of range go through the safe conversion (INT32_MIN).
inline int32_t BuiltinValue_Nearest(double v) { return Convert_RoundToInt32(v); }
inline int32_t BuiltinValue_NearestOfFloat(double v) { return Convert_RoundToInt32(static_cast<float>(v)); }
inline bool BuiltinValue_Flag(double v) { return Convert_RoundToInt32(v) > 0; }

// A colour: the nearest integer kept as its low 32 bits, so that a colour read
// back as an unsigned number (2147483648 and up) is stored as it was read.
inline uint32_t BuiltinValue_Colour(double v) {
    double r = std::nearbyint(v);
    if (r >= -2147483648.0 && r < 4294967296.0) return static_cast<uint32_t>(static_cast<int64_t>(r));
    return static_cast<uint32_t>(INT32_MIN);
}
