// "config.ini" on Vimble's own code and data: load_config from the start values
// and save_config, against the table both programs agree on.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "FileSandbox.h"
#include "SettingsTable.h"
#include "game/GameCode.h"
#include "vimble/GameCodeLinks.h"

namespace {

gamecode::Value Global(const char* name) {
    ScriptValue out;
    ScriptValue_InitReal(&out, -12345);
    Variable_GetGlobal(Code_Variable_Find(name), NoArrayIndex, &out);
    return gamecode::Value::Adopt(out);
}

void SetGlobal(const char* name, const gamecode::Value& v) {
    gamecode::Value copy(v);
    Variable_SetGlobal(Code_Variable_Find(name), NoArrayIndex, copy.raw());
}

class SettingsFile : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        ASSERT_TRUE(Runner_OpenGame(&Vimble::GameCode(), ""));
        saveArea_ = LoadSave_GetSaveArea();
        if (!saveArea_.empty() && saveArea_.back() != '/') saveArea_ += '/';
        for (const SettingsEntry& e : kSettingsEntries)
            SetGlobal(e.variable, e.startText ? gamecode::Value(e.startText) : gamecode::Value(e.start));
    }
    void TearDown() override {
        Runner_CloseGame();
        FileSandbox::TearDown();
    }
    void WriteConfig(const std::string& text) {
        ASSERT_TRUE(LoadSave_WriteSaveFile("config.ini", text.data(), static_cast<int>(text.size())));
    }
    std::string ReadConfig() {
        std::ifstream in(saveArea_ + "config.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string saveArea_;
};

// A file of every entry, each value apart from its start value.
std::string AllEntries(bool capitals) {
    std::string text;
    const char* section = "";
    for (const SettingsEntry& e : kSettingsEntries) {
        if (std::string(section) != e.section) {
            section = e.section;
            std::string name = section;
            if (capitals)
                for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            text += "[" + name + "]\r\n";
        }
        std::string value = e.startText ? "ACE" : std::string(e.key) == "vsync" && std::string(e.section) == "vdu"
                                                      ? "true"
                                                      : std::to_string(static_cast<int>(e.start) + 100);
        text += std::string(e.key) + "=" + value + "\r\n";
    }
    return text;
}

TEST_F(SettingsFile, AFileOfAllEntriesSetsAllAndCapitalSectionsNone) {
    WriteConfig(AllEntries(false));
    Vimble::load_config();
    for (const SettingsEntry& e : kSettingsEntries) {
        gamecode::Value v = Global(e.variable);
        if (e.startText)
            EXPECT_STREQ(v.text(), "ACE") << e.variable;
        else if (std::string(e.variable) == "vdu_vsync")
            EXPECT_EQ(v.real(), 1) << e.variable;
        else
            EXPECT_EQ(v.real(), e.start + 100) << e.variable;
    }
    for (const SettingsEntry& e : kSettingsEntries)
        SetGlobal(e.variable, e.startText ? gamecode::Value(e.startText) : gamecode::Value(e.start));
    WriteConfig(AllEntries(true));
    Vimble::load_config();
    for (const SettingsEntry& e : kSettingsEntries) {
        gamecode::Value v = Global(e.variable);
        if (e.startText)
            EXPECT_STREQ(v.text(), e.startText) << e.variable;
        else
            EXPECT_EQ(v.real(), e.start) << e.variable;
    }
}

TEST_F(SettingsFile, NoFileKeepsTheStartValuesAndWritesNothing) {
    Vimble::load_config();
    for (const SettingsEntry& e : kSettingsEntries)
        if (!e.startText) {
            EXPECT_EQ(Global(e.variable).real(), e.start) << e.variable;
        }
    EXPECT_FALSE(LoadSave_SaveFileExists("config.ini"));
}

TEST_F(SettingsFile, ValueFormsReadAsTheFileSays) {
    struct Case {
        const char* text;
        double scale;
    };
    const Case cases[] = {{"2", 2},       {"2.000000", 2}, {"letters", 0}, {"inf", 0},
                          {"nan", 0},     {"0x10", 0},     {"1.5", 1.5},   {" 3 ", 3}};
    for (const Case& c : cases) {
        SetGlobal("vdu_scale", gamecode::Value(7));
        WriteConfig(std::string("[vdu]\r\nscale=") + c.text + "\r\nvsync=TRUE\r\n");
        Vimble::load_config();
        EXPECT_EQ(Global("vdu_scale").real(), c.scale) << c.text;
        EXPECT_EQ(Global("vdu_vsync").real(), 0) << c.text;
    }
}

TEST_F(SettingsFile, SaveWithoutAFileWritesTheScaleAndTheCallsign) {
    Vimble::save_config();
    EXPECT_EQ(ReadConfig(), "[vdu]\r\nscale=2.000000\r\n[highscore]\r\ncallsign=\"\"\r\n");
}

// The configurator's newer scale is kept; every other entry survives the rewrite.
TEST_F(SettingsFile, SaveKeepsAStoredScaleAndTheOtherEntries) {
    WriteConfig("[keys]\r\nup=104\r\n[vdu]\r\nscale=3.000000\r\n");
    Vimble::load_config();
    SetGlobal("vdu_scale", gamecode::Value(1));
    SetGlobal("callsign", gamecode::Value("ZED"));
    Vimble::save_config();
    const std::string text = ReadConfig();
    EXPECT_NE(text.find("scale=3.000000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("up=104\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("callsign=ZED\r\n"), std::string::npos) << text;
}

TEST_F(SettingsFile, ACallsignWithCommentCharactersAndEdgeBlanksComesBackWhole) {
    SetGlobal("callsign", gamecode::Value(" A#B;"));
    Vimble::save_config();
    SetGlobal("callsign", gamecode::Value(""));
    Vimble::load_config();
    EXPECT_STREQ(Global("callsign").text(), " A#B;");
}

}  // namespace
