// The in-memory INI file: parsing quirks, lookups, changes and writing back.
// File tests work in a folder of their own (the program folder is the current
// folder, the save area lies under XDG_DATA_HOME in the same tree).
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "tests/TestFiles.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every key of a section in list order (newest first).
Entries KeysOf(const IniFile& ini, const char* section) {
    Entries out;
    // FindSection takes the first match in the list, so with repeated names this shows the section
    // that came last in the text.
    IniSection* s = ini.FindSection(section);
    if (!s) return out;
    for (IniKey* k = s->keys; k; k = k->next) out.emplace_back(k->name, k->value);
    return out;
}

std::vector<std::string> SectionNames(const IniFile& ini) {
    std::vector<std::string> out;
    for (IniSection* s = ini.Sections(); s; s = s->next) out.emplace_back(s->name);
    return out;
}

// Flush returns a managed block that the caller owns. The text is copied first and the block freed
// here, so the leak check of the fixture stays even.
std::string FlushText(IniFile* ini) {
    char* text = ini->Flush();
    std::string out = text;
    MemMgr_Free(text);
    return out;
}

// Counts the managed blocks around each test, so a test has to free the texts it gets from Flush
// before it ends.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { blocks_ = MemoryManager::TotalBlocks(); }
    void TearDown() override { EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked"; }
    int64_t blocks_ = 0;
};

// ---- parsing ----

struct ParseCase {
    const char* what;
    const char* text;
    Entries expected;  // keys of section "a", newest first
};

// googletest finds this by its name and argument type and uses it to show the parameter; without
// it a failing row would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class IniParse : public IniFileTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(IniParse, KeysOfSectionA) {
    const ParseCase& c = GetParam();
    IniFile* ini = IniFile::FromString(c.text);
    EXPECT_EQ(KeysOf(*ini, "a"), c.expected) << c.what;
    delete ini;
}

// New keys go to the head of the list and repeats are kept, so k=1, m=2, k=3 is expected as 3, 2,
// 1. An empty value loses its key when a line end or a comment follows, yet k= at the very end of
// the text keeps it with an empty value. A closed quote hides ; and keeps outer blanks, while an
// open one ends with its line and loses its trailing blanks. A header without ] stops the parse,
// but the keys read before it stay.
const ParseCase ParseCases[] = {
    {"comment after a value", "[a]\r\nx = 1 ; note\r\n", {{"x", "1"}}},
    {"a closed quote keeps the blanks at both ends and drops the rest of the line",
     "[a]\r\nx=\"  two words  \" trailing\r\n", {{"x", "  two words  "}}},
    {"an empty value at the end of its line loses the key", "[a]\r\nempty=\r\ny=2\r\n", {{"y", "2"}}},
    {"a key before the first header is ignored", "x=1\r\n[a]\r\nk=v\r\n", {{"k", "v"}}},
    {"comment line with lone LF line ends", "[a]\n;c\nk=1\n", {{"k", "1"}}},
    {"hash comments too", "[a]\r\n# c = d\r\nk=1 # tail\r\n", {{"k", "1"}}},
    {"a comment right after '=' loses the key", "[a]\r\nx= ;c\r\ny=2\r\n", {{"y", "2"}}},
    {"blanks before '=' are cut, the value keeps inner blanks", "[a]\r\n  key \t=  v a l \t\r\n",
     {{"key", "v a l"}}},
    {"single quotes", "[a]\r\nx='it;s' ;c\r\n", {{"x", "it;s"}}},
    {"quote left open ends at the line end", "[a]\r\nx=\"open  \r\ny=2\r\n", {{"y", "2"}, {"x", "open"}}},
    {"a line without '=' is dropped on its own", "[a]\r\nalone\r\nk=1\r\n", {{"k", "1"}}},
    {"so is one with lone LF ends", "[a]\nalone\nk=1\n", {{"k", "1"}}},
    {"value at the end of the text", "[a]\r\nk=7", {{"k", "7"}}},
    {"'=' at the very end gives an empty value", "[a]\r\nk=", {{"k", ""}}},
    {"no '=' after the last key", "[a]\r\nk=1\r\nlast", {{"k", "1"}}},
    {"later keys go first", "[a]\r\nk=1\r\nm=2\r\nk=3\r\n", {{"k", "3"}, {"m", "2"}, {"k", "1"}}},
    {"byte order mark", "\xEF\xBB\xBF[a]\r\nk=1\r\n", {{"k", "1"}}},
    {"header name is not trimmed", "[ a ]\r\nk=1\r\n", {}},
    {"names are case-sensitive", "[A]\r\nk=1\r\n", {}},
    {"a header without ']' ends the parse", "[a]\r\nk=1\r\n[b\r\nm=2\r\n", {{"k", "1"}}},
    {"no header at all", "k=1\r\n", {}},
    {"value running into the next line's header is on its own line", "[a]\r\nk= v\r\n[b]\r\n", {{"k", "v"}}},
    {"UTF-8 bytes are plain bytes", "[a]\r\n\xC3\xA9=\xE2\x82\xAC\r\n", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniParse, ::testing::ValuesIn(ParseCases));

// Sections go to the head of the list too, and a lookup starts there. The list is a with k=3, then
// b, then a with k=1, so ReadString finds 3.
TEST_F(IniFileTest, LastOfEqualSectionsIsFoundAndSectionsAreNewestFirst) {
    IniFile* ini = IniFile::FromString("[a]\r\nk=1\r\n[b]\r\nk=2\r\n[a]\r\nk=3\r\n");
    EXPECT_EQ(SectionNames(*ini), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_STREQ(ini->ReadString("a", "k", "none"), "3");
    EXPECT_STREQ(ini->ReadString("b", "k", "none"), "2");
    EXPECT_STREQ(ini->ReadString("a", "missing", "none"), "none");
    EXPECT_STREQ(ini->ReadString("c", "k", "none"), "none");
    EXPECT_FALSE(ini->Modified());
    delete ini;
}

TEST_F(IniFileTest, KeysStopAtANewHeader) {
    IniFile* ini = IniFile::FromString("[a]\r\nk=1\r\n[b]\r\nm=2\r\n");
    EXPECT_EQ(KeysOf(*ini, "a"), (Entries{{"k", "1"}}));
    EXPECT_EQ(KeysOf(*ini, "b"), (Entries{{"m", "2"}}));
    EXPECT_EQ(ini->FindKey("a", "m"), nullptr);
    delete ini;
}

TEST_F(IniFileTest, NullAndEmptyTextsGiveEmptyInis) {
    for (const char* text : {static_cast<const char*>(nullptr), "", "   \r\n; only a comment"}) {
        IniFile* ini = IniFile::FromString(text);
        EXPECT_EQ(ini->Sections(), nullptr);
        EXPECT_EQ(ini->FileName(), nullptr);
        // Flush gives an empty text here, not null; FlushText relies on that when it builds its
        // string.
        EXPECT_EQ(FlushText(ini), "");
        delete ini;
    }
}

TEST_F(IniFileTest, ReadIntegerReadsLeadingDigits) {
    IniFile* ini = IniFile::FromString(
        "[a]\r\nplain=42\r\nsigned= -12abc\r\nplus=+7\r\nword=abc\r\nreal=3.9\r\nbig=99999999999\r\n"
        "small=-99999999999\r\n");
    // Reading stops at the first character that is no digit, so 3.9 gives 3, and numbers past the
    // range of int are held at its ends. The default -5 answers only for the missing key; word
    // exists and gives 0.
    struct {
        const char* key;
        int expected;
    } cases[] = {{"plain", 42}, {"signed", -12}, {"plus", 7},           {"word", 0},
                 {"real", 3},   {"big", INT_MAX}, {"small", INT_MIN}, {"missing", -5}};
    for (const auto& c : cases) EXPECT_EQ(ini->ReadInteger("a", c.key, -5), c.expected) << c.key;
    delete ini;
}

// ---- changes ----

TEST_F(IniFileTest, WriteKeyReplacesOrAddsAtTheHead) {
    IniFile* ini = IniFile::FromString("[a]\r\nk=1\r\n");
    // An existing key changes its value and keeps its place, so the key added next ends up before
    // it.
    EXPECT_TRUE(ini->WriteKey("a", "k", "changed"));
    EXPECT_TRUE(ini->Modified());
    // A null value is stored as an empty one. It is written as new="" because a bare new= would
    // lose the key on the next parse.
    EXPECT_TRUE(ini->WriteKey("a", "new", nullptr));
    EXPECT_TRUE(ini->WriteKey("b", "x", "y"));
    EXPECT_EQ(KeysOf(*ini, "a"), (Entries{{"new", ""}, {"k", "changed"}}));
    EXPECT_EQ(SectionNames(*ini), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(ini->WriteKey(nullptr, "k", "v"));
    EXPECT_FALSE(ini->WriteKey("a", nullptr, "v"));
    EXPECT_EQ(FlushText(ini), "[b]\r\nx=y\r\n[a]\r\nnew=\"\"\r\nk=changed\r\n");
    delete ini;
}

TEST_F(IniFileTest, SystemCommandSectionIsNeverStored) {
    IniFile* ini = IniFile::FromString("[a]\r\nk=1\r\n");
    // All three calls report success without adding a section, whatever key and value they carry.
    // This INI comes from a text and has no file name, and the flush command must cope with that.
    EXPECT_TRUE(ini->WriteKey("SYSTEM_COMMAND", "OTHER", "NOW"));
    EXPECT_TRUE(ini->WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "LATER"));
    EXPECT_TRUE(ini->WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(ini->FindSection("SYSTEM_COMMAND"), nullptr);
    EXPECT_EQ(SectionNames(*ini), (std::vector<std::string>{"a"}));
    delete ini;
}

TEST_F(IniFileTest, DeleteRemovesTheFirstMatchOnly) {
    // The list starts as a with z, then b, then a with k=2 and k=1. Each delete removes one entry
    // and uncovers the next equal one, so the older section a can be reached only after the newer
    // one is gone.
    IniFile* ini = IniFile::FromString("[a]\r\nk=1\r\nk=2\r\n[b]\r\nm=1\r\n[a]\r\nz=9\r\n");
    EXPECT_FALSE(ini->DeleteKey("a", "k"));  // the first "a" is the last one in the text
    EXPECT_FALSE(ini->Modified());
    EXPECT_TRUE(ini->DeleteKey("a", "z"));
    EXPECT_TRUE(ini->Modified());
    EXPECT_EQ(KeysOf(*ini, "a"), Entries{});
    EXPECT_TRUE(ini->DeleteSection("a"));
    EXPECT_EQ(KeysOf(*ini, "a"), (Entries{{"k", "2"}, {"k", "1"}}));
    EXPECT_TRUE(ini->DeleteKey("a", "k"));
    EXPECT_EQ(KeysOf(*ini, "a"), (Entries{{"k", "1"}}));
    EXPECT_FALSE(ini->DeleteSection("missing"));
    EXPECT_FALSE(ini->DeleteKey("b", "missing"));
    EXPECT_FALSE(ini->DeleteKey(nullptr, "k"));
    EXPECT_FALSE(ini->DeleteSection(nullptr));
    EXPECT_EQ(FlushText(ini), "[b]\r\nm=1\r\n[a]\r\nk=1\r\n");
    delete ini;
}

TEST_F(IniFileTest, SerialisingReversesTheFileOrder) {
    IniFile* ini = IniFile::FromString("[A]\r\nk1=1\r\nk2=2\r\n[B]\r\nx=\"  q\"\r\n");
    std::string once = FlushText(ini);
    EXPECT_EQ(once, "[B]\r\nx=\"  q\"\r\n[A]\r\nk2=2\r\nk1=1\r\n");
    delete ini;
    ini = IniFile::FromString(once.c_str());
    // The value keeps its leading blanks the second time round too.
    EXPECT_EQ(FlushText(ini), "[A]\r\nk1=1\r\nk2=2\r\n[B]\r\nx=\"  q\"\r\n");
    delete ini;
}

TEST_F(IniFileTest, AwkwardValuesSurviveAWriteAndARead) {
    struct Case {
        const char* value;
        const char* written;  // the line after "k="
    };
    // Quotes go round a value that is empty, has a blank at either end, starts with a quote, or
    // contains ; or #, since the parser would otherwise cut it or drop its key. One that starts
    // with a double quote gets single quotes round it. A quote further in, as in it's, needs
    // nothing.
    const Case cases[] = {
        {"", "\"\""},
        {"  lead", "\"  lead\""},
        {"trail \t", "\"trail \t\""},
        {"\"quoted\"", "'\"quoted\"'"},
        {"'single", "\"'single\""},
        {"a;b", "\"a;b\""},
        {"a#b", "\"a#b\""},
        {"it's", "it's"},
        {"plain value", "plain value"},
        {"= sign", "= sign"},
    };
    for (const Case& c : cases) {
        IniFile* ini = IniFile::FromString(nullptr);
        ini->WriteKey("s", "k", c.value);
        char* text = ini->Flush();
        EXPECT_EQ(std::string(text), std::string("[s]\r\nk=") + c.written + "\r\n") << c.value;
        IniFile* back = IniFile::FromString(text);
        // The text is freed before the value is read, so the parsed INI has to hold its own
        // copies.
        MemMgr_Free(text);
        EXPECT_STREQ(back->ReadString("s", "k", "missing"), c.value);
        delete back;
        delete ini;
    }
}

// ---- files ----

class IniFiles : public IniFileTest {
protected:
    void SetUp() override {
        // The base counts first here and compares last in TearDown, so whatever the fixture sets
        // and resets lies between the two counts.
        IniFileTest::SetUp();
        std::string base = TestFilePath("root");
        RemoveTree(base);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        // The path is made absolute before the chdir, as a relative one would no longer lead to
        // the tree. realpath allocates its result with malloc, hence std::free.
        char* real = realpath(base.c_str(), nullptr);
        root_ = real;
        std::free(real);
        program_ = root_ + "/program";
        ASSERT_EQ(mkdir(program_.c_str(), 0700), 0);
        const char* data = std::getenv("XDG_DATA_HOME");
        hadData_ = data != nullptr;
        // The value is copied because setenv may invalidate the pointer from getenv. hadData_
        // keeps an unset variable apart from an empty one for TearDown.
        oldData_ = data ? data : "";
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(program_.c_str()), 0);
        LoadSave_SetProgramFolder(program_.c_str());
        LoadSave_SetWorkingDirectory(nullptr);
        LoadSave_SetGameName("IniGame");
        // The save area is only named here, not created; tests that need something in it make data
        // and IniGame themselves.
        saveArea_ = root_ + "/data/IniGame/";
    }
    void TearDown() override {
        // Leaves the tree before RemoveTree deletes it. The folder and the environment belong to
        // the whole process, so both are put back for the tests that follow.
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
        if (hadData_) setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        LoadSave_SetGameName(nullptr);
        LoadSave_SetProgramFolder(nullptr);
        RemoveTree(root_);
        IniFileTest::TearDown();
    }
    std::string root_, program_, saveArea_, oldCwd_, oldData_;
    bool hadData_ = false;
};

TEST_F(IniFiles, ReadsTheProgramFolderWhenTheSaveAreaHasNoCopy) {
    WriteFile(program_ + "/game.ini", "[s]\r\nk=program\r\n");
    IniFile ini("game.ini", false);
    EXPECT_STREQ(ini.FileName(), "game.ini");
    EXPECT_STREQ(ini.ReadString("s", "k", ""), "program");

    ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(saveArea_.c_str(), 0700), 0);
    WriteFile(saveArea_ + "game.ini", "[s]\r\nk=saved\r\n");
    // The first INI has already read its file, so a new one is needed to see the copy in the save
    // area, which takes precedence over the program folder.
    IniFile again("game.ini", false);
    EXPECT_STREQ(again.ReadString("s", "k", ""), "saved");
}

TEST_F(IniFiles, MissingFileIsEmptyAndWrittenOnlyWhenChanged) {
    IniFile* ini = new IniFile("missing.ini", false);
    EXPECT_EQ(ini->Sections(), nullptr);
    MemMgr_Free(ini->Flush());
    std::string contents;
    EXPECT_FALSE(ReadFile(saveArea_ + "missing.ini", &contents)) << "an unchanged INI is not written";

    ini->WriteKey("s", "k", "v");
    MemMgr_Free(ini->Flush());
    EXPECT_FALSE(ini->Modified());
    ASSERT_TRUE(ReadFile(saveArea_ + "missing.ini", &contents));
    EXPECT_EQ(contents, "[s]\r\nk=v\r\n");
    EXPECT_FALSE(ReadFile(program_ + "/missing.ini", &contents)) << "the program folder is never written";
    delete ini;
}

TEST_F(IniFiles, AFailedWriteStaysModified) {
    // A folder where the file should go cannot be written over.
    ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(saveArea_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((saveArea_ + "blocked.ini").c_str(), 0700), 0);
    IniFile ini("blocked.ini", false);
    ini.WriteKey("s", "k", "v");
    bool written = true;
    MemMgr_Free(ini.Flush(&written));
    EXPECT_FALSE(written);
    EXPECT_TRUE(ini.Modified());
    // With the obstacle gone the same INI can be flushed again: the changes were kept and Modified
    // stayed set, without which the retry would write nothing.
    ASSERT_EQ(rmdir((saveArea_ + "blocked.ini").c_str()), 0);
    MemMgr_Free(ini.Flush(&written));
    EXPECT_TRUE(written);
    EXPECT_FALSE(ini.Modified());
    std::string contents;
    ASSERT_TRUE(ReadFile(saveArea_ + "blocked.ini", &contents));
    EXPECT_EQ(contents, "[s]\r\nk=v\r\n");
}

TEST_F(IniFiles, SystemCommandFlushWritesAtOnce) {
    // Neither the save area nor sub exists yet, so the flush has to create the whole path.
    IniFile ini("sub/flush.ini", false);
    ini.WriteKey("s", "k", "v");
    std::string contents;
    EXPECT_FALSE(ReadFile(saveArea_ + "sub/flush.ini", &contents));
    EXPECT_TRUE(ini.WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    ASSERT_TRUE(ReadFile(saveArea_ + "sub/flush.ini", &contents)) << "folders of the name are created";
    EXPECT_EQ(contents, "[s]\r\nk=v\r\n");
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
}

TEST_F(IniFiles, FileReadAndWrittenBackFlipsItsOrder) {
    WriteFile(program_ + "/order.ini", "[A]\r\na=1\r\n[B]\r\nb=2\r\n");
    IniFile ini("order.ini", false);
    // Only a modified INI is written, so this write is what makes Flush produce the file; the text
    // read from the program folder goes to the save area.
    ini.WriteKey("B", "b", "2");  // same value: still a change
    MemMgr_Free(ini.Flush());
    std::string contents;
    ASSERT_TRUE(ReadFile(saveArea_ + "order.ini", &contents));
    EXPECT_EQ(contents, "[B]\r\nb=2\r\n[A]\r\na=1\r\n");
}

TEST_F(IniFiles, LogFlagPrintsTheContentsOnTheTraceConsole) {
    WriteFile(program_ + "/options.ini", "[DEFAULT]\nDebug=1");
    ::testing::internal::CaptureStdout();
    // The file is read and printed in the constructor, so the capture has to begin before it.
    IniFile* logged = new IniFile("options.ini", true);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("options.ini file contents: [DEFAULT]\nDebug=1\n"), std::string::npos) << out;
    EXPECT_STREQ(logged->ReadString("DEFAULT", "Debug", ""), "1");
    delete logged;

    ::testing::internal::CaptureStdout();
    IniFile* quiet = new IniFile("options.ini", false);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("file contents"), std::string::npos) << out;
    delete quiet;
}

}  // namespace
