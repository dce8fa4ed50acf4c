// Calls a registered built-in by name as compiled game code does, for tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/ValueHelpers.h"

// A result that frees itself.
struct BuiltinResult {
    ScriptValue v;
    BuiltinResult() {
        v.reserved = 0;
        ScriptValue_InitReal(&v, 0.0);
    }
    ~BuiltinResult() { ScriptValue_Free(&v); }
    BuiltinResult(const BuiltinResult&) = delete;
    BuiltinResult& operator=(const BuiltinResult&) = delete;
};

// The arguments are the caller's: they are copied as a call copies them, and
// the copies freed afterwards. The result starts as the real 0.
inline void CallBuiltin(BuiltinResult* result, const char* name, std::initializer_list<ScriptValue> args) {
    int id = -1;
    ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
    std::vector<ScriptValue*> pointers;
    for (const ScriptValue& a : args) pointers.push_back(const_cast<ScriptValue*>(&a));
    Code_Function_Call(id, nullptr, nullptr, &result->v, static_cast<int>(pointers.size()), pointers.data());
}

// An argument that owns its value: a text or a real.
struct BuiltinArg {
    ScriptValue v;
    BuiltinArg(const char* text) : v(Str(text)) {}  // NOLINT: tables read better
    BuiltinArg(double d) : v(Real(d)) {}            // NOLINT
    BuiltinArg(int i) : v(Real(i)) {}               // NOLINT
    explicit BuiltinArg(ScriptValue value) : v(value) {}
    BuiltinArg(const BuiltinArg& o) : v(Undefined()) { ScriptValue_Assign(&v, &o.v); }
    ~BuiltinArg() { ScriptValue_Free(&v); }
};

inline void CallBuiltinArgs(BuiltinResult* result, const char* name, const std::vector<BuiltinArg>& args) {
    int id = -1;
    ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
    std::vector<ScriptValue*> pointers;
    for (const BuiltinArg& a : args) pointers.push_back(const_cast<ScriptValue*>(&a.v));
    Code_Function_Call(id, nullptr, nullptr, &result->v, static_cast<int>(pointers.size()), pointers.data());
}

// The built-in row `id` called on reals made for the call (as compiled game
// code makes its arguments), the result starting as the real 0.
inline void CallBuiltinReals(BuiltinResult* result, int id, CObjectInstance* self, CObjectInstance* other,
                             const std::vector<double>& reals) {
    std::vector<ScriptValue> values(reals.size() + 1);
    for (size_t i = 0; i < reals.size(); ++i) {
        values[i].reserved = 0;
        ScriptValue_InitReal(&values[i], reals[i]);
    }
    Code_Function_CallOwned(id, self, other, &result->v, static_cast<int>(reals.size()), values.data());
    for (ScriptValue& v : values) ScriptValue_Free(&v);
}

// The result as ShowValue shows it.
inline std::string CallBuiltinShown(const char* name, const std::vector<BuiltinArg>& args) {
    BuiltinResult r;
    CallBuiltinArgs(&r, name, args);
    return ShowValue(&r.v);
}

// The built-in called for self with the error state cleared first: the result
// (which starts as the real -99, so that one left untouched shows) and, in
// *error, the error it raised or "".
inline ScriptValue CallBuiltinRaising(const char* name, const std::vector<BuiltinArg>& args, CObjectInstance* self,
                                      std::string* error) {
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    Code_Error_Reset();
    ScriptValue result = Real(-99);
    std::vector<ScriptValue*> pointers;
    for (const BuiltinArg& a : args) pointers.push_back(const_cast<ScriptValue*>(&a.v));
    if (id >= 0) Code_Function_Call(id, self, nullptr, &result, int(pointers.size()), pointers.data());
    *error = g_ErrorLast ? g_ErrorLast : "";
    return result;
}
