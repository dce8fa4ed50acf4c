// The configurator's buttons and key definition, run through the real start-up
// with scripted input played back ("-playback"), frame by frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "FileSandbox.h"
#include "SettingsTable.h"
#include "configurator/ConfiguratorCode.h"
#include "configurator/GameCodeLinks.h"
#include "game/GameCode.h"
#include "tools/InputScript/InputScript.h"
#include "vimble/GameCodeLinks.h"

namespace {

using gamecode::Value;

// The room's instances.
constexpr int KeysA = 100000, Title = 100001, ScreenMode = 100002, Ok = 100004, KeysB = 100005;

class ConfiguratorRun : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        Run_SleepEnabled = 0;
        g_Input = InputState{};
        g_RawInput = RawInputState{};
        g_Input.firstLatch = true;
    }
    void TearDown() override {
        if (open_) Runner_CloseGame();
        Run_SleepEnabled = 1;
        FileSandbox::TearDown();
    }

    // Opens the configurator playing the script; false when it does not start.
    bool Open(const std::string& script) {
        const std::string file = tmp_ + "/input.rec";
        std::string error;
        EXPECT_TRUE(InputScript::ScriptToRecording(script, file.c_str(), &error)) << error;
        open_ = Runner_OpenGame(&Configurator::GameCode(), ("-playback " + file).c_str());
        return open_;
    }
    // One frame; false once the game has ended.
    bool Step() { return Runner_StepFrames(1) == 1 && GameRunning == 1; }
    int Close() {
        open_ = false;
        return Runner_CloseGame();
    }

    static std::string Text(int id) {
        CObjectInstance* instance = Instance_GetById(id);
        if (!instance) return "<no instance>";
        gamecode::Event event(instance, instance);
        return Value(Configurator::self.text).text();
    }
    static double Real(int id, int32_t slot) {
        CObjectInstance* instance = Instance_GetById(id);
        if (!instance) return -1;
        gamecode::Event event(instance, instance);
        return Value(gamecode::SlotRef(gamecode::Who::Self, slot)).real();
    }
    std::string Config() {
        const char* area = LoadSave_GetSaveArea();
        std::ifstream in(std::string(area ? area : "") + "/config.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteConfig(const std::string& text) {
        ASSERT_TRUE(LoadSave_WriteSaveFile("config.ini", text.data(), static_cast<int>(text.size())));
    }

    bool open_ = false;
};

std::string Click(int x, int y) {
    return "mouse move " + std::to_string(x) + " " + std::to_string(y) + "\nmouse down left " + std::to_string(x) + " " + std::to_string(y) + "\nframe\nmouse up left " +
           std::to_string(x) + " " + std::to_string(y) + "\nframe\n";
}
std::string Key(const std::string& key) { return "key down " + key + "\nframe\nkey up " + key + "\nframe\n"; }

TEST_F(ConfiguratorRun, FiveScreenModeClicksCycleAndStoreEachValue) {
    std::string script = "wait 2\n";
    for (int k = 0; k < 5; ++k) script += Click(100, 96);
    ASSERT_TRUE(Open(script));
    const char* labels[] = {"WINDOWED X1", "WINDOWED X2", "WINDOWED X3", "WINDOWED X4", "FULLSCREEN"};
    const char* values[] = {"1", "2", "3", "4", "0"};
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
    EXPECT_EQ(Text(ScreenMode), "FULLSCREEN");
    EXPECT_EQ(Config(), "");
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(Step());  // the click's frame
        EXPECT_EQ(Text(ScreenMode), labels[k]) << k;
        EXPECT_EQ(Config(), std::string("[vdu]\r\nscale=") + values[k] + ".000000\r\n") << k;
        ASSERT_TRUE(Step());
    }
    EXPECT_EQ(Close(), 0);
}
}  // namespace
