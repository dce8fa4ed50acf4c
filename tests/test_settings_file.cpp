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

// The result is set to -12345 first, a number no test here writes as an expected value, so a read
// that stores nothing makes the comparison fail.
gamecode::Value Global(const char* name) {
    ScriptValue out;
    ScriptValue_InitReal(&out, -12345);
    Variable_GetGlobal(Code_Variable_Find(name), NoArrayIndex, &out);
    return gamecode::Value::Adopt(out);
}

// The setter gets a raw pointer into a local copy, because v is const.
void SetGlobal(const char* name, const gamecode::Value& v) {
    gamecode::Value copy(v);
    Variable_SetGlobal(Code_Variable_Find(name), NoArrayIndex, copy.raw());
}

class SettingsFile : public FileSandbox {
protected:
    // The sandbox has to be in place before the game is opened, and the game open before globals
    // can be looked up by name. The start values are written last, since load_config works from
    // what the globals hold.
    void SetUp() override {
        FileSandbox::SetUp();
        ASSERT_TRUE(Runner_OpenGame(&Vimble::GameCode(), ""));
        saveArea_ = LoadSave_GetSaveArea();
        // ReadConfig joins the file name directly to this path, so it must end in a slash.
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
    // Reads the file straight from disk, so the tests see the exact bytes, line ends included. A
    // missing file gives an empty string.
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
        // Text entries get "ACE", vdu's vsync gets "true", and the rest their start plus 100, so
        // 38 becomes "138". The cast drops fractions while the test adds 100 to the full start
        // value, so numeric starts must be whole.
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
        if (e.startText) {
            EXPECT_STREQ(v.text(), "ACE") << e.variable;
        } else if (std::string(e.variable) == "vdu_vsync") {
            EXPECT_EQ(v.real(), 1) << e.variable;
        } else {
            EXPECT_EQ(v.real(), e.start + 100) << e.variable;
        }
    }
    // Back to the start values, or the second load could not be told from the first: entries under
    // capital section names must now be missed and leave these values standing.
    for (const SettingsEntry& e : kSettingsEntries)
        SetGlobal(e.variable, e.startText ? gamecode::Value(e.startText) : gamecode::Value(e.start));
    WriteConfig(AllEntries(true));
    Vimble::load_config();
    for (const SettingsEntry& e : kSettingsEntries) {
        gamecode::Value v = Global(e.variable);
        if (e.startText) {
            EXPECT_STREQ(v.text(), e.startText) << e.variable;
        } else {
            // This includes vdu_vsync, which a missing entry turns to 0, so the comparison needs
            // its start value to be 0.
            EXPECT_EQ(v.real(), e.start) << e.variable;
        }
    }
}

TEST_F(SettingsFile, NoFileKeepsTheStartValuesAndWritesNothing) {
    Vimble::load_config();
    for (const SettingsEntry& e : kSettingsEntries)
        if (!e.startText) {
            EXPECT_EQ(Global(e.variable).real(), e.start) << e.variable;
        }
    // Loading alone must not create the file; it appears with the first save.
    EXPECT_FALSE(LoadSave_SaveFileExists("config.ini"));
}

TEST_F(SettingsFile, ValueFormsReadAsTheFileSays) {
    struct Case {
        const char* text;
        double scale;
    };
    // Words, "inf", "nan" and hexadecimal all read as 0, while a fraction is kept and blanks
    // around a number are ignored.
    const Case cases[] = {{"2", 2},       {"2.000000", 2}, {"letters", 0}, {"inf", 0},
                          {"nan", 0},     {"0x10", 0},     {"1.5", 1.5},   {" 3 ", 3}};
    for (const Case& c : cases) {
        // 7 is in no case, so an expected 0 has to come from reading the text and not from a value
        // left alone.
        SetGlobal("vdu_scale", gamecode::Value(7));
        WriteConfig(std::string("[vdu]\r\nscale=") + c.text + "\r\nvsync=TRUE\r\n");
        Vimble::load_config();
        EXPECT_EQ(Global("vdu_scale").real(), c.scale) << c.text;
        EXPECT_EQ(Global("vdu_vsync").real(), 0) << c.text;
    }
}

TEST_F(SettingsFile, SaveWithoutAFileWritesTheScaleAndTheCallsign) {
    Vimble::save_config();
    // The whole file is compared, so any extra entry, another order or another line end fails. The
    // real is written with six decimals and an empty callsign as a pair of quotes.
    EXPECT_EQ(ReadConfig(), "[vdu]\r\nscale=2.000000\r\n[highscore]\r\ncallsign=\"\"\r\n");
}

// The configurator's newer scale is kept; every other entry survives the rewrite.
TEST_F(SettingsFile, SaveKeepsAStoredScaleAndTheOtherEntries) {
    WriteConfig("[keys]\r\nup=104\r\n[vdu]\r\nscale=3.000000\r\n");
    Vimble::load_config();
    // Memory now disagrees with the file. A save that wrote the scale from memory would leave
    // 1.000000 in place of the 3.000000 looked for below.
    SetGlobal("vdu_scale", gamecode::Value(1));
    SetGlobal("callsign", gamecode::Value("ZED"));
    Vimble::save_config();
    const std::string text = ReadConfig();
    EXPECT_NE(text.find("scale=3.000000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("up=104\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("callsign=ZED\r\n"), std::string::npos) << text;
}

TEST_F(SettingsFile, ACallsignWithCommentCharactersAndEdgeBlanksComesBackWhole) {
    // Read unquoted, this text would come back as "A": the leading blank is dropped and '#' ends
    // it. The saved form must therefore protect it.
    SetGlobal("callsign", gamecode::Value(" A#B;"));
    Vimble::save_config();
    // Cleared so that the text compared below can come only from the file.
    SetGlobal("callsign", gamecode::Value(""));
    Vimble::load_config();
    EXPECT_STREQ(Global("callsign").text(), " A#B;");
}

// A file only beside the program is read from there; the rewrite goes to the
// save area, whose copy is the one read from then on.
TEST_F(SettingsFile, AFileBesideTheProgramIsReadAndTheMergedOneGoesToTheSaveArea) {
    const std::string beside = std::string(LoadSave_GetProgramFolder()) + "/config.ini";
    const std::string text = "[keys]\r\nup=104\r\n[vdu]\r\nscale=3\r\n";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // load_config looks for it.
    std::ofstream(beside, std::ios::binary) << text;
    ASSERT_FALSE(LoadSave_SaveFileExists("config.ini"));
    Vimble::load_config();
    EXPECT_EQ(Global("key_up").real(), 104);
    EXPECT_EQ(Global("vdu_scale").real(), 3);
    SetGlobal("callsign", gamecode::Value("ACE"));
    Vimble::save_config();
    const std::string saved = ReadConfig();
    // The stored scale is an existing entry: kept as it is.
    for (const char* entry : {"up=104\r\n", "scale=3\r\n", "callsign=ACE\r\n"})
        EXPECT_NE(saved.find(entry), std::string::npos) << entry << saved;
    // The merged result went to the save area, so the file beside the program must still be what
    // was written above, byte for byte.
    std::ifstream in(beside, std::ios::binary);
    std::stringstream unchanged;
    unchanged << in.rdbuf();
    EXPECT_EQ(unchanged.str(), text);
    // A later change beside the program is not seen: the save area's copy comes first.
    std::ofstream(beside, std::ios::binary) << "[keys]\r\nup=50\r\n";
    // Three values tell the sources apart: 104 is the save area's copy, 50 the file beside the
    // program, and 38 would mean that nothing was read.
    SetGlobal("key_up", gamecode::Value(38));
    Vimble::load_config();
    EXPECT_EQ(Global("key_up").real(), 104);
}

// vsync is on only for the text "true"; a missing entry turns it off even from
// on (the default handed over comes back as the text "1"). A key of letters is 0.
TEST_F(SettingsFile, VsyncIsOnOnlyForTrueAndAKeyOfLettersIsZero) {
    struct Case {
        const char* entries;
        double vsync;
    };
    const Case cases[] = {{"vsync=true\r\n", 1}, {"vsync=TRUE\r\n", 0}, {"vsync=1\r\n", 0}, {"", 0}};
    for (const Case& c : cases) {
        // Both globals start away from 0, so a 0 after loading is the work of load_config.
        SetGlobal("vdu_vsync", gamecode::Value(1));
        SetGlobal("key_cannon", gamecode::Value(90));
        WriteConfig(std::string("[keys]\r\ncannon=zed\r\n[vdu]\r\n") + c.entries);
        Vimble::load_config();
        EXPECT_EQ(Global("vdu_vsync").real(), c.vsync) << c.entries;
        EXPECT_EQ(Global("key_cannon").real(), 0) << c.entries;
    }
}

// A callsign edited by hand is read unquoted: edge blanks go, '#' or ';' ends
// it, and one that starts with them or is empty is a missing entry.
TEST_F(SettingsFile, AHandEditedCallsignIsReadUnquoted) {
    struct Case {
        const char* stored;
        const char* read;
    };
    // "AB#CD" is cut at '#' and gives "AB"; "#AB" is cut to nothing, which counts as missing, so
    // the callsign stays "OLD".
    const Case cases[] = {{"  AB  ", "AB"}, {"AB#CD", "AB"}, {"AB;CD", "AB"},
                          {"#AB", "OLD"},   {";AB", "OLD"},  {"", "OLD"}};
    for (const Case& c : cases) {
        SetGlobal("callsign", gamecode::Value("OLD"));
        WriteConfig(std::string("[highscore]\r\ncallsign=") + c.stored + "\r\n");
        Vimble::load_config();
        EXPECT_STREQ(Global("callsign").text(), c.read) << "'" << c.stored << "'";
    }
}

// The rewrite keeps every entry the configurator wrote, as it wrote it.
TEST_F(SettingsFile, TheGamesRewriteKeepsTheConfiguratorsEntries) {
    // One slot per table entry. Those of entries with another writer stay empty and are skipped
    // when the saved file is checked.
    std::string text = "[keys]\r\n", lines[std::size(kSettingsEntries)];
    for (size_t k = 0; k < std::size(kSettingsEntries); ++k) {
        const SettingsEntry& e = kSettingsEntries[k];
        if (e.writer != SettingsWriter::Configurator) continue;
        // The position in the table makes each value distinct: entry 3 becomes "103.000000". A
        // line that was lost or swapped with another is then noticed.
        lines[k] = std::string(e.key) + "=" + std::to_string(100 + k) + ".000000\r\n";
        text += lines[k];
    }
    WriteConfig(text + "[vdu]\r\nscale=4.000000\r\n");
    Vimble::load_config();
    SetGlobal("callsign", gamecode::Value("ACE"));
    Vimble::save_config();
    const std::string saved = ReadConfig();
    for (const std::string& line : lines) {
        if (!line.empty()) {
            // The line break in front ties the match to the start of a line, so a key cannot be
            // found as the tail of a longer one.
            EXPECT_NE(saved.find("\n" + line), std::string::npos) << line << saved;
        }
    }
    // Searching for header and scale together also shows that the scale stayed directly under its
    // own section.
    EXPECT_NE(saved.find("[vdu]\r\nscale=4.000000\r\n"), std::string::npos) << saved;
}

}  // namespace
