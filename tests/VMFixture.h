// Runs assembled bytecode in the interpreter: a room with instances, built-in
// variables and functions of the tests' own, the game data's string table, and
// scripts made of assembled code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Run.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "tests/WorldFixtures.h"
#include "tools/GameData/GameDataAsm.h"
#include "tools/GameData/GameDataWriter.h"

// Turns assembly text into a CCode that holds the assembled instructions and line table, and
// passes those buffers to VM_Execute. Names in the text are looked up while it is assembled:
// strings in m_strings, variables and functions in the runtime's own tables. SetStrings therefore
// has to run before text that names a string. SetUp fills the process-wide tables and TearDown
// empties them, so a test leaves nothing for the next one in the process. Results come back as
// script values, as numbers through Global, or as lines in s_notes.
class VMFixture : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        // A game loaded before in the same process may have turned it on.
        Option_VariableErrors = false;
        // Empties the table first, so built-ins registered earlier in the process do not mix with
        // these.
        Variable_FreeBuiltins();
        Variable_AddBuiltin("x", GetX, SetX);
        Variable_AddBuiltin("instance_count", GetCount, nullptr);
        // The registers' own readers, which the decoded form reads directly.
        Variable_AddBuiltin("argument0", Argument_GetRegister<0>, nullptr);
        Variable_AddBuiltin("argument1", Argument_GetRegister<1>, nullptr);
        Variable_AddBuiltin("argument2", Argument_GetRegister<2>, nullptr);
        Variable_AddBuiltin("argument_count", GetArgumentCount, nullptr);
        Code_Variable_BindLinks();
        Variable_InitGlobals();
        Code_Function_Free();
        // Sum and Note read argc themselves, so neither depends on a fixed number of arguments.
        Code_Function_Add("tv_sum", Sum, -1);
        Code_Function_Add("tv_note", Note, -1);
        Script_Clear();
        VM_Init();
        ArgumentCount = 0;
        SetCurrentRoom(&m_room);
        // The list is static and would still hold the lines of the test before.
        s_notes.clear();
    }
    void TearDown() override {
        // Script takes its code out of this list, so code that a script owns is not deleted here
        // as well.
        for (CCode* code : m_codes) delete code;
        m_codes.clear();
        Script_Clear();
        m_room.FreeActiveInstances();
        m_room.FreeDeactivatedInstances();
        IFFWad_Free();
        Code_Function_Free();
        Variable_Free();
        Code_FreeArguments();
        // Services a test installed would otherwise stay in place for the next test.
        VM_InstallServices(VMServices{});
        VM_Init();
        WorldFixture::TearDown();
    }

    // The game data's string table holds these texts, in order.
    void SetStrings(const std::vector<std::string>& texts) {
        GameData::GameDataBuilder builder;
        for (const std::string& t : texts) builder.AddString(t);
        builder.OmitChunk("GEN8");
        std::string error;
        ASSERT_TRUE(builder.Build(m_container, &error)) << error;
        // The scan gets a pointer into m_container, a member, so the bytes are still there after
        // this call; TearDown calls IFFWad_Free before the member goes. If either assertion fails,
        // the function returns and m_strings keeps its old texts.
        ASSERT_TRUE(IFFWad_PreScan(m_container.data(), static_cast<uint32_t>(m_container.size())));
        m_strings = texts;
    }

    // The string lookup captures this, so the resolver must not outlive the fixture. A string's id
    // is its position: after SetStrings({"a", "b"}), "b" gives 1, and of two equal texts the first
    // wins.
    GameData::AsmResolver Resolver() {
        GameData::AsmResolver r;
        r.string = [this](const std::string& text) {
            for (size_t i = 0; i < m_strings.size(); ++i)
                if (m_strings[i] == text) return static_cast<int32_t>(i);
            // Marks the test failed but does not stop it; the assembler gets -1 as the id.
            ADD_FAILURE() << "no string " << text;
            return -1;
        };
        r.variable = [](const std::string& name, int32_t* id) {
            *id = Code_Variable_Find(name.c_str());
            return *id >= 0;
        };
        r.function = [](const std::string& name, int32_t* id) {
            int found;
            bool ok = Code_Function_Find(name.c_str(), &found);
            *id = found;
            return ok;
        };
        return r;
    }

    // A code object over assembled text, kept until the test ends.
    CCode* Code(const std::string& text, const char* name = "test_code") {
        GameData::AsmProgram program;
        std::string error;
        EXPECT_TRUE(GameData::Assemble(text, Resolver(), program, &error)) << error;
        CCode* code = CCode::CreateFromText("", false);
        // The instructions are attached by hand below, so the flag is set by hand too.
        code->compiled = 1;
        // The spare byte keeps the array from having zero length; the size given to VMBuffer
        // leaves it out.
        auto* bytes = new uint8_t[program.code.size() + 1];
        // Code of no instructions has no bytes to copy (and the text's none may be null).
        if (!program.code.empty()) std::memcpy(bytes, program.code.data(), program.code.size());
        code->bytecode = new VMBuffer(static_cast<int32_t>(program.code.size()), bytes);
        // Four bytes for each entry, so three entries make a 12-byte table. With no entries,
        // lineTable stays as CreateFromText left it.
        if (!program.lines.empty()) {
            auto* lines = new uint8_t[program.lines.size() * 4];
            std::memcpy(lines, program.lines.data(), program.lines.size() * 4);
            code->lineTable = new VMBuffer(static_cast<int32_t>(program.lines.size() * 4), lines);
        }
        code->name = name;
        m_codes.push_back(code);
        return code;
    }

    // A script of that name whose code is the assembled text.
    int Script(const char* name, const std::string& text) {
        int index = Script_Add(name);
        // Code appends the new object to m_codes, so the pop_back that follows removes exactly
        // this one.
        Script_Get(index)->code = Code(text, name);
        m_codes.pop_back();  // the script owns it
        return index;
    }

    ScriptValue Run(const std::string& text, CObjectInstance* self = nullptr, CObjectInstance* other = nullptr) {
        return RunCode(Code(text), self, other);
    }
    static ScriptValue RunCode(CCode* code, CObjectInstance* self = nullptr, CObjectInstance* other = nullptr) {
        ScriptValue result;
        // The result is a valid undefined value before the interpreter gets it. It is not freed
        // here but passes to the caller.
        result.reserved = 0;
        ScriptValue_InitUndefined(&result);
        VM_Execute(code->name, self, other, code->bytecode, &result, code->lineTable, code->interpreterText);
        return result;
    }
    static double Global(const char* name) {
        ScriptValue v;
        v.reserved = 0;
        ScriptValue_InitUndefined(&v);
        Variable_GetGlobal(Code_Variable_Find(name), NoArrayIndex, &v);
        // The number is taken out before the value is freed, so what is returned does not depend
        // on v.
        double d = ScriptValue_AsReal(v);
        ScriptValue_Free(&v);
        return d;
    }

    // Without an instance x reads as 0, and SetX drops the write; both still report success.
    static bool GetX(CObjectInstance* instance, int, ScriptValue* out) {
        ScriptValue_InitReal(out, instance ? instance->x : 0);
        return true;
    }
    static bool SetX(CObjectInstance* instance, int, ScriptValue* value) {
        // The field is a float, so 0.1 written here reads back as about 0.1000000015.
        if (instance) instance->x = static_cast<float>(ScriptValue_AsReal(*value));
        return true;
    }
    // Answers 0 however many instances the room holds.
    static bool GetCount(CObjectInstance*, int, ScriptValue* out) {
        ScriptValue_InitReal(out, 0);
        return true;
    }
    static bool GetArgumentCount(CObjectInstance*, int, ScriptValue* out) {
        ScriptValue_InitReal(out, ArgumentCount);
        return true;
    }
    // Arguments 1, 2 and 3.5 give 6.5; no arguments give 0.
    static void Sum(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
        double total = 0;
        for (int i = 0; i < argc; ++i) total += ScriptValue_AsReal(args[i]);
        ScriptValue_InitReal(result, total);
    }
    // Records "self-id:other-id:arg0" for each call.
    static void Note(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args) {
        // A null instance is written as 0 and the argument is cut to a whole number: self 100001,
        // no other and 7.9 give "100001:0:7". Without arguments the third part is left out.
        std::string line = std::to_string(self ? self->id : 0) + ":" + std::to_string(other ? other->id : 0);
        if (argc > 0) line += ":" + std::to_string(static_cast<int>(ScriptValue_AsReal(args[0])));
        s_notes.push_back(line);
        ScriptValue_InitReal(result, 0);
    }

    // Static because Note is a plain function with no fixture to reach.
    static inline std::vector<std::string> s_notes;
    CGameRoom m_room;
    std::vector<CCode*> m_codes;
    std::vector<uint8_t> m_container;
    std::vector<std::string> m_strings;
};

