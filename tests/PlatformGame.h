// A game file of one room written into a sandbox of the test's own (program
// folder, save area "Vimble Test"), opened through the real start-up with
// "-game", for tests of the platform services, library calls and extension
// packages. Built-ins are called by name as compiled game code calls them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "tests/FileSandbox.h"
#include "tests/ValueHelpers.h"
#include "tools/GameData/GameDataWriter.h"

class PlatformGame : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        builder.General().displayName = GameName;
        Run_SleepEnabled = 0;
        Code_Error_Reset();
    }
    void TearDown() override {
        if (open_) Runner_CloseGame();
        open_ = false;
        Run_SleepEnabled = 1;
        Option_ErrorDialogs = true;
        Code_Error_Reset();
        FileSandbox::TearDown();
    }

    // Writes the game (a room "first" is added when it has none) and starts it.
    // The errors of the start-up are kept when asked for.
    bool Open(const std::string& options = "", bool keepErrors = false) {
        if (builder.Rooms().empty()) {
            GameData::RoomDef room;
            room.name = "first";
            builder.AddRoom(room);
            builder.General().roomOrder = {0};
        }
        gamePath = program_ + "/game.win";
        std::string error;
        EXPECT_TRUE(builder.WriteFile(gamePath, &error)) << error;
        open_ = Runner_OpenGame(nullptr, ("-game \"" + gamePath + "\" " + options).c_str());
        Option_ErrorDialogs = false;
        if (!keepErrors) Code_Error_Reset();
        return open_;
    }
    int Close() {
        open_ = false;
        return Runner_CloseGame();
    }

    // A value that frees itself.
    struct Value {
        ScriptValue v;
        Value() : v(Real(0)) {}
        ~Value() { ScriptValue_Free(&v); }
        Value(const Value&) = delete;
        Value& operator=(const Value&) = delete;
        double Number() const { return ScriptValue_AsReal(v); }
        std::string Shown() const { return ShowValue(&v); }
    };
    struct Arg {
        ScriptValue v;
        Arg(const char* text) : v(Str(text)) {}  // NOLINT: argument lists read better
        Arg(double d) : v(Real(d)) {}            // NOLINT
        Arg(int i) : v(Real(i)) {}               // NOLINT
        Arg(const Arg& o) : v(Real(0)) { ScriptValue_Assign(&v, &o.v); }
        ~Arg() { ScriptValue_Free(&v); }
    };

    // The built-in (or extension function) of that name called with copies of
    // the arguments; the result starts as start. The error it raised goes to
    // *error when asked for.
    void Call(Value* result, const char* name, const std::vector<Arg>& args, std::string* error = nullptr) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
        Code_Error_Reset();
        std::vector<ScriptValue*> pointers;
        for (const Arg& a : args) pointers.push_back(const_cast<ScriptValue*>(&a.v));
        Code_Function_Call(id, nullptr, nullptr, &result->v, static_cast<int>(pointers.size()), pointers.data());
        if (error) *error = g_ErrorLast ? g_ErrorLast : "";
    }
    std::string Shown(const char* name, const std::vector<Arg>& args = {}) {
        Value r;
        Call(&r, name, args);
        return r.Shown();
    }
    double Number(const char* name, const std::vector<Arg>& args = {}) {
        Value r;
        Call(&r, name, args);
        return r.Number();
    }
    // The error a call raised ("" for none).
    std::string ErrorOf(const char* name, const std::vector<Arg>& args = {}) {
        Value r;
        std::string error;
        Call(&r, name, args, &error);
        return error;
    }

    GameData::GameDataBuilder builder;
    std::string gamePath;

private:
    bool open_ = false;
};
