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
