// The ini_* built-ins and the current INI: files in the save area, the check
// order and messages, and files exchanged with Python's configparser.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_File.h"
#include "Files/Option/Option_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/DSFixture.h"
#include "tests/FileBuiltinFixture.h"

namespace {

using IniBuiltinTest = FileBuiltinTest;

// A name that exists nowhere opens as an empty INI. The write changes only memory; ini_close both
// writes the file and returns its text. The number is stored with six decimals, so 1 becomes
// 1.000000.
TEST_F(IniBuiltinTest, ARealWrittenToANewFile) {
    Call("ini_open", {"config.ini"});
    Call("ini_write_real", {"a", "x", 1});
    EXPECT_FALSE(Exists(saveArea_ + "config.ini")) << "nothing is written before the close";
    EXPECT_EQ(Call("ini_close", {}), "\"[a]\r\nx=1.000000\r\n\"");
    std::string contents;
    ASSERT_TRUE(ReadFile(saveArea_ + "config.ini", &contents));
    EXPECT_EQ(contents, "[a]\r\nx=1.000000\r\n");
    EXPECT_FALSE(Exists(program_ + "/config.ini"));
    EXPECT_EQ(LastError(), "");
}

TEST_F(IniBuiltinTest, ReadsWithDefaults) {
    // Reading a number skips the blank and stops at the first character that cannot belong to it:
    // 2.5e1x gives 25 and 12abc gives 12.
    Call("ini_open_from_string", {"[s]\r\nr= 2.5e1x\r\nt=text\r\nn=12abc\r\n"});
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* result;
    };
    // The default stands in only for a missing key: t holds text that is no number, so it reads as
    // 0 and not as 7. A real default for ini_read_string loses its fraction towards zero, 3.9
    // giving 3 and -3.9 giving -3. Names compare by case, so S is not s.
    const std::vector<Case> cases = {
        {"ini_read_real", {"s", "r", 0}, "25"},
        {"ini_read_real", {"s", "t", 7}, "0"},  // not a number
        {"ini_read_real", {"s", "n", 7}, "12"},
        {"ini_read_real", {"s", "missing", 7}, "7"},
        {"ini_read_string", {"s", "t", "d"}, "\"text\""},
        {"ini_read_string", {"s", "missing", "d"}, "\"d\""},
        {"ini_read_string", {"s", "missing", 3.9}, "\"3\""},
        {"ini_read_string", {"s", "missing", -3.9}, "\"-3\""},
        {"ini_key_exists", {"s", "t"}, "1"},
        {"ini_key_exists", {"S", "t"}, "0"},
        {"ini_section_exists", {"s"}, "1"},
        {"ini_section_exists", {"x"}, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
    EXPECT_EQ(LastError(), "");
    Call("ini_key_delete", {"s", "t"});
    EXPECT_EQ(Call("ini_key_exists", {"s", "t"}), "0");
    Call("ini_section_delete", {"s"});
    EXPECT_EQ(Call("ini_section_exists", {"s"}), "0");
    // An INI from a text is never written anywhere.
    EXPECT_EQ(Call("ini_close", {}), "\"\"");
}

TEST_F(IniBuiltinTest, NoIniOpenAndWrongArguments) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* error;
        const char* result;  // the result starts as the real 0
    };
    // With nothing open, ini_read_real still hands back its default 4, while ini_read_string
    // leaves the starting 0 and not its default. ini_close is no error then and returns an empty
    // string.
    const std::vector<Case> closed = {
        {"ini_read_string", {"s", "k", "d"}, "Trying to read from undefined INI file", "0"},
        {"ini_read_string", {1, "k", "d"}, "Trying to read from undefined INI file", "0"},  // this check first
        {"ini_read_real", {"s", "k", 4}, "Trying to read from undefined INI file", "4"},
        {"ini_read_real", {"s", 1, 4}, "ini_read_real wrong type of arguments", "0"},      // arguments first
        {"ini_write_string", {"s", "k", "v"}, "Trying to read from undefined INI file", "0"},
        {"ini_write_real", {"s", "k", 1}, "Trying to read from undefined INI file", "0"},
        {"ini_key_exists", {"s", "k"}, "Trying to read from undefined INI file", "0"},
        {"ini_section_exists", {"s"}, "Trying to read from undefined INI file", "0"},
        {"ini_key_delete", {"s", "k"}, "Trying to change undefined INI file", "0"},
        {"ini_section_delete", {"s"}, "Trying to change undefined INI file", "0"},
        {"ini_close", {}, "", "\"\""},
    };
    for (const Case& c : closed) {
        // Without the reset, a message left by the row before could satisfy the search below.
        Code_Error_Reset();
        EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
        EXPECT_NE(LastError().find(c.error), std::string::npos) << c.name << ": " << LastError();
        // Searching for an empty text succeeds in any message, so rows that expect no error need
        // the exact comparison.
        if (!*c.error) {
            EXPECT_EQ(LastError(), "") << c.name;
        }
    }
    Call("ini_open_from_string", {"[s]\r\nk=v\r\n"});
    // An INI is open now, so these errors come from the argument types alone. An Int64 default is
    // refused although a real one is accepted, and ini_read_string then gives an empty string
    // where the others give 0.
    const std::vector<Case> wrong = {
        {"ini_read_string", {"s", "k", Arg(Int64(3))}, "ini_read_string wrong type of arguments", "\"\""},
        {"ini_read_real", {"s", "k", "4"}, "ini_read_real wrong type of arguments", "0"},
        {"ini_write_string", {"s", "k", 1}, "Wrong argument types for ini_write_string", "0"},
        {"ini_write_real", {"s", "k", "1"}, "Wrong argument types for ini_write_real", "0"},
        {"ini_key_exists", {1, "k"}, "", "0"},  // not checked: no such key
    };
    for (const Case& c : wrong) {
        Code_Error_Reset();
        EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
        EXPECT_NE(LastError().find(c.error), std::string::npos) << c.name << ": " << LastError();
    }
    EXPECT_EQ(Call("ini_read_string", {"s", "k", ""}), "\"v\"") << "nothing was written";
}

TEST_F(IniBuiltinTest, OpeningAnotherFlushesTheFirst) {
    Call("ini_open", {"one.ini"});
    Call("ini_write_string", {"s", "k", "v"});
    Call("ini_open", {"two.ini"});
    std::string contents;
    ASSERT_TRUE(ReadFile(saveArea_ + "one.ini", &contents));
    EXPECT_EQ(contents, "[s]\r\nk=v\r\n");
    Call("ini_write_real", {"s", "k", 0.5});
    // Still open at game end: written then.
    Ini_CloseAtGameEnd();
    EXPECT_EQ(Ini_Current(), nullptr);
    ASSERT_TRUE(ReadFile(saveArea_ + "two.ini", &contents));
    EXPECT_EQ(contents, "[s]\r\nk=0.500000\r\n");
}

TEST_F(IniBuiltinTest, AFailedWriteAtGameEndIsSaid) {
    // The folders are made one level at a time because mkdir creates no parents. The last one
    // takes the file's name, so the write must fail.
    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(saveArea_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((saveArea_ + "scores.ini").c_str(), 0700), 0);
    Call("ini_open", {"scores.ini"});
    Call("ini_write_real", {"s", "k", 2});
    Ini_CloseAtGameEnd();
    EXPECT_NE(messages_.text.find("scores.ini"), std::string::npos) << messages_.text;
}

TEST_F(IniBuiltinTest, FilesOfConfigparserAreReadAndOursParseThere) {
    ASSERT_TRUE(RunScript("write '" + program_ + "/config.ini'"));
    Call("ini_open", {"config.ini"});
    EXPECT_EQ(Call("ini_read_real", {"Video", "Width", 0}), "1280");
    EXPECT_EQ(Call("ini_read_string", {"Video", "Full Screen", ""}), "\"1\"");
    EXPECT_EQ(Call("ini_read_string", {"Video", "Title", ""}), "\"Vimble: the game\"");
    EXPECT_EQ(Call("ini_read_real", {"scores", "best", 0}), "12345.5");
    // Ini_Close hands its text to the caller, who has to free it with MemMgr_Free.
    MemMgr_Free(Ini_Close());

    Call("ini_open", {"scores.ini"});
    Call("ini_write_string", {"Player One", "Name", "Ann Smith"});
    Call("ini_write_real", {"Player One", "Best", 300});
    Call("ini_write_string", {"totals", "Mixed Case", "x = y"});
    // The close has to come before the dump, since it is what writes scores.ini.
    MemMgr_Free(Ini_Close());
    std::string dump;
    ASSERT_TRUE(RunScript("dump '" + saveArea_ + "scores.ini'", &dump));
    // New sections and keys go to the head of their list, so totals comes before Player One and
    // Best before Name. The value x = y comes through whole, as only the first equals sign splits
    // a line.
    EXPECT_EQ(dump, "totals\tMixed Case\tx = y\nPlayer One\tBest\t300.000000\nPlayer One\tName\tAnn Smith\n");
}

}  // namespace
