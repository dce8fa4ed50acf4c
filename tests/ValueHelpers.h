// Small constructors of script values for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Files/Variable/Variable_Value.h"

inline ScriptValue Undefined() {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitUndefined(&v);
    return v;
}
inline ScriptValue Real(double d) {
    ScriptValue v = Undefined();
    ScriptValue_InitReal(&v, d);
    return v;
}
inline ScriptValue Str(const char* text) {
    ScriptValue v = Undefined();
    ScriptValue_InitString(&v, text);
    return v;
}
// Any kind word with a raw 64-bit payload.
inline ScriptValue Of(uint32_t kind, int64_t payload) {
    ScriptValue v = Undefined();
    v.i64 = payload;
    v.kind = kind;
    return v;
}
inline ScriptValue Int32(int32_t i) {
    ScriptValue v = Undefined();
    v.i32 = i;
    v.kind = VALUE_INT32;
    return v;
}
inline ScriptValue Int64(int64_t i) { return Of(VALUE_INT64, i); }

// A stored value for comparisons: reals by %.10g, strings quoted ("none" for
// a missing value).
inline std::string ShowValue(const ScriptValue* v) {
    if (!v) return "none";
    if ((v->kind & KIND_MASK) == VALUE_STRING) return std::string("\"") + (v->str ? v->str : "") + "\"";
    // An array by its elements, row by row: its address says nothing a test can rely on.
    if ((v->kind & KIND_MASK) == VALUE_ARRAY) {
        std::string shown = "[";
        const ScriptArray* array = v->arr;
        for (int32_t r = 0; array && r < array->rows; ++r) {
            if (r > 0) shown += "; ";
            for (int32_t c = 0; c < array->rowsTable[r].length; ++c)
                shown += (c > 0 ? ", " : "") + ShowValue(&array->rowsTable[r].values[c]);
        }
        return shown + "]";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v->real);
    return text;
}
