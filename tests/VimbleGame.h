// Vimble's own code and data started through the real start-up in a save area
// of the test's own, stepped frame by frame without waiting for the clock, with
// audio on OpenAL Soft's loopback device; globals, instance variables and the
// save area read through the game-code layer.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "game/GameCode.h"
#include "tests/CaptureConsole.h"
#include "tests/FileSandbox.h"
#include "tools/InputScript/InputScript.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

class VimbleGame : public FileSandbox {
protected:
    // The session object: persistent, there from the first frame on.
    static constexpr int Session = 100001;

    void SetUp() override {
        FileSandbox::SetUp();
        LoadSave_SetGameName("Vimble");
        Run_SleepEnabled = 0;
        SoundHardware_UseLoopback = true;
        g_Input = InputState{};
        g_RawInput = RawInputState{};
        g_Input.firstLatch = true;
        savedTrace_ = g_TraceConsole;
        g_TraceConsole = &trace;
    }
    void TearDown() override {
        if (open_) Runner_CloseGame();
        g_TraceConsole = savedTrace_;
        SoundHardware_UseLoopback = false;
        Run_SleepEnabled = 1;
        FileSandbox::TearDown();
    }

    // Starts the game with "config.ini" holding config (none when null), the
    // input script played back (none when empty) and further options.
    bool Open(const char* config = nullptr, const std::string& script = "", const std::string& options = "") {
        if (config) WriteConfig(config);
        std::string line = options;
        if (!script.empty()) {
            const std::string file = tmp_ + "/input.rec";
            std::string error;
            EXPECT_TRUE(InputScript::ScriptToRecording(script, file.c_str(), &error)) << error;
            line += " -playback " + file;
        }
        open_ = Runner_OpenGame(&Vimble::GameCode(), line.c_str());
        return open_;
    }
    // Frames; false once the game has ended.
    bool Step(int frames = 1) {
        for (int k = 0; k < frames; ++k) {
            if (Runner_StepFrames(1) != 1 || GameRunning != 1) return false;
            ++frame_;
        }
        return true;
    }
    int Close() {
        open_ = false;
        return Runner_CloseGame();
    }

    static gamecode::Value Global(const char* name, int index = NoArrayIndex) {
        ScriptValue out;
        out.reserved = 0;
        ScriptValue_InitReal(&out, 0.0);
        Variable_GetGlobal(Code_Variable_Find(name), index, &out);
        return gamecode::Value::Adopt(out);
    }
    static double Real(const char* name, int index = NoArrayIndex) { return Global(name, index).real(); }
    // An instance variable of the game's list, by its slot.
    static gamecode::Value Slot(int id, int32_t slot) {
        CObjectInstance* instance = Instance_GetById(id);
        if (!instance) return gamecode::Value("<no instance>");
        gamecode::Event event(instance, instance);
        return gamecode::Value(gamecode::SlotRef(gamecode::Who::Self, slot));
    }
    // A built-in variable of an instance (x, image_alpha ...).
    static double Builtin(int id, const char* name) {
        CObjectInstance* instance = Instance_GetById(id);
        if (!instance) return -12345;
        ScriptValue out;
        out.reserved = 0;
        ScriptValue_InitReal(&out, 0.0);
        Variable_GetById(instance, Code_Variable_Find(name), NoArrayIndex, &out);
        return gamecode::Value::Adopt(out).real();
    }
    // The n-th instance of an object (its children too), or -4 when there is none.
    static int Find(int object, int n = 0) {
        gamecode::Event event(Instance_GetById(Session), Instance_GetById(Session));
        return static_cast<int>(Vimble::instance_find(object, n).integer());
    }
    static int Count(int object) {
        gamecode::Event event(Instance_GetById(Session), Instance_GetById(Session));
        return static_cast<int>(Vimble::instance_number(object).integer());
    }

    std::string Config() {
        std::ifstream in(std::string(LoadSave_GetSaveArea()) + "/config.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteConfig(const std::string& text) {
        ASSERT_TRUE(LoadSave_WriteSaveFile("config.ini", text.data(), static_cast<int>(text.size())));
    }

    CaptureConsole trace;
    int frame_ = 0;
    bool open_ = false;
    tagIConsole* savedTrace_ = nullptr;
};
