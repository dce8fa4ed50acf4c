// Compiles code given as text and runs it on the bytecode interpreter and on
// the tree interpreter ("-oldexec"), in the interpreter fixture's world.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Exec.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/Code_Phase4.h"
#include "tests/VMFixture.h"

class CompilerFixture : public VMFixture {
protected:
    void SetUp() override {
        VMFixture::SetUp();
        Code_Constant_AddBuiltins();
        Code_Compiler_Install();
        g_UseBytecode = true;
        Option_VariableErrors = false;
    }
    void TearDown() override {
        g_UseBytecode = true;
        Option_VariableErrors = false;
        Code_InstallCompiler(nullptr);
        Code_Constant_Free();
        g_WatchError = false;
        VMFixture::TearDown();
    }

    // The text stays with the code object, which the fixture deletes.
    CCode* Compile(const std::string& text, bool expression = false, bool bytecode = true) {
        m_texts.push_back(std::make_unique<std::string>(text));
        CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), expression);
        m_codes.push_back(code);
        g_UseBytecode = bytecode;
        bool ok = code->Compile("test");
        g_UseBytecode = true;
        if (!ok) return nullptr;
        int32_t at = 0;
        const char* what = "";
        EXPECT_TRUE(CodeGen_CheckBytecode(code, &at, &what)) << text << ": " << what << " at " << at;
        return code;
    }
    // A script of the given name whose code is compiled from the text (the
    // script owns the code; the text stays with the fixture).
    void AddScript(const std::string& name, const std::string& text) {
        Script_Add(name.c_str());
        m_texts.push_back(std::make_unique<std::string>(text));
        CCode* code = CCode::CreateFromText(m_texts.back()->c_str(), false);
        Script_Get(Script_Find(name.c_str()))->code = code;
        ASSERT_TRUE(code->Compile(name.c_str())) << name;
    }
    // The message of a compilation that must fail.
    std::string CompileError(const std::string& text, bool expression = false) {
        if (Compile(text, expression)) return "<compiled>";
        return g_LastCompileError ? g_LastCompileError : "<no message>";
    }
    // The report of a one-line program failing at character column (0-based).
    static std::string Report(const std::string& text, int column, const std::string& message) {
        return "Error in code at line 1:\n   " + text + "\n\nat position " + std::to_string(column + 1) + ": " +
               message;
    }

    CObjectInstance* Self() {
        if (!m_self) {
            if (!Object_GetByIndex(0)) InsertObject(0);
            m_self = m_room.AddInstance(0, 0, 0);
        }
        return m_self;
    }

    // Runs text (a program) on one back-end; ok tells whether the run succeeded.
    ScriptValue RunOn(const std::string& text, bool bytecode, bool* ok = nullptr) {
        ScriptValue result;
        result.reserved = 0;
        ScriptValue_InitReal(&result, 0.0);
        CCode* code = Compile(text, false, bytecode);
        EXPECT_TRUE(code) << text << ": " << (g_LastCompileError ? g_LastCompileError : "");
        if (!code) return result;
        g_UseBytecode = bytecode;
        bool ran = Code_Execute(Self(), Self(), code, &result);
        g_UseBytecode = true;
        if (ok) *ok = ran;
        return result;
    }
    double RealOn(const std::string& text, bool bytecode) {
        ScriptValue v = RunOn(text, bytecode);
        double d = ScriptValue_AsReal(v);
        ScriptValue_Free(&v);
        return d;
    }
    std::string TextOn(const std::string& text, bool bytecode) {
        ScriptValue v = RunOn(text, bytecode);
        std::string s = (v.kind & KIND_MASK) == VALUE_STRING ? (v.str ? v.str : "") : "<real " + std::to_string(v.real) + ">";
        ScriptValue_Free(&v);
        return s;
    }
    // What text returns on the bytecode's decoded form, its word loop and the
    // tree, in that order: a number, a 'string', or <failed>.
    std::vector<std::string> OnAllThree(const std::string& text) {
        std::vector<std::string> out;
        for (int back = 0; back < 3; ++back) {
            bool ok = false;
            VM_UseDecoded = back == 0;
            ScriptValue v = RunOn(text, back != 2, &ok);
            VM_UseDecoded = true;
            std::ostringstream s;
            if (!ok)
                s << "<failed>";
            else if (v.kind == VALUE_STRING)
                s << "'" << (v.str ? v.str : "") << "'";
            else if (v.kind == VALUE_REAL)
                s << v.real;
            else
                s << "<kind " << v.kind << ">";
            ScriptValue_Free(&v);
            out.push_back(s.str());
        }
        return out;
    }
    // The tree interpreter's error for a program that compiles and fails to run.
    std::string TreeError(const std::string& text) {
        bool ok = true;
        ScriptValue v = RunOn(text, false, &ok);
        ScriptValue_Free(&v);
        if (ok) return "<ran>";
        return g_LastCompileError ? g_LastCompileError : "<no message>";
    }

    std::vector<std::unique_ptr<std::string>> m_texts;
    CObjectInstance* m_self = nullptr;
};
