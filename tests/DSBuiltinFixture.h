// The data-structure and file groups registered on clean tables, for tests
// that call their built-ins by name.
#pragma once

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "tests/BuiltinCall.h"
#include "tests/DSFixture.h"

// Two arrays that hold each other: a = [1, b] and b = [2, a]. The cycle is
// cut before both are freed.
struct ArrayCycle {
    ScriptValue a{}, b{};
    ArrayCycle() {
        ScriptValue one{}, two{};
        ScriptValue_InitReal(&one, 1);
        ScriptValue_InitReal(&two, 2);
        ScriptValue_AssignIndexed(&a, &one, 0);
        ScriptValue_AssignIndexed(&b, &two, 0);
        ScriptValue_AssignIndexed(&a, &b, 1);
        ScriptValue_AssignIndexed(&b, &a, 1);
    }
    ~ArrayCycle() {
        ScriptValue zero{};
        ScriptValue_InitReal(&zero, 0);
        ScriptValue_AssignIndexed(&b, &zero, 1);
        ScriptValue_Free(&a);
        ScriptValue_Free(&b);
    }
    ArrayCycle(const ArrayCycle&) = delete;
    ArrayCycle& operator=(const ArrayCycle&) = delete;
};

class DSBuiltinFixture : public DSFixture {
protected:
    void SetUp() override {
        DSFixture::SetUp();
        Code_Function_Free();
        InitDSFunctions();
        InitFileFunctions();
    }
    void TearDown() override {
        Code_Function_Free();
        DSFixture::TearDown();
    }
    // A string result as its text, anything else as ShowValue shows it.
    std::string Plain(const char* name, const std::vector<BuiltinArg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        if (r.v.kind == VALUE_STRING) return r.v.str ? r.v.str : "";
        return ShowValue(&r.v);
    }
};
