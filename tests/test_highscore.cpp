// The highscore table and "hiscore.dat", checked against tests/binfiles.py, a
// writer and reader of the format of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_InteractionScore.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "FileSandbox.h"
#include "OneRoomGame.h"

namespace {

// Runs tests/binfiles.py; its standard output, and whether it succeeded.
bool RunScript(const std::string& arguments, std::string* output = nullptr) {
    // The command goes through a shell. Only the script's own path is quoted here, so a caller
    // puts its file names through Quote, and single words such as "A 9" can stay bare.
    std::string command = std::string("python3 '") + VIMBLE_SOURCE_DIR + "/tests/binfiles.py' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    // The loop above has read up to the end of the output, so the script is not cut off while
    // still writing. The status is 0 only when the script ran and exited with 0.
    int status = pclose(pipe);
    // Handed over on failure too, so that a failed assertion can print what the script said. When
    // the pipe cannot be opened, output keeps its old value.
    if (output) *output = text;
    return status == 0;
}

// Nothing inside is escaped, so the text must not hold a single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The table as "name score" lines ("-" for no name).
std::vector<std::string> Table() {
    // Positions count from 1 and g_Scores from 0. A null name shows as "-" and an empty one as '',
    // so a mix-up of the two fails a comparison.
    std::vector<std::string> rows;
    for (int p = 1; p <= ScoreCount; ++p) {
        const char* name = g_Scores[p - 1].name;
        rows.push_back(std::string(name ? (name[0] ? name : "''") : "-") + " " + std::to_string(Score_GetValue(p)));
    }
    return rows;
}

// Fills the expected rows up to the size of the table: Rows({"A 9"}, "<nobody> 0") is "A 9" and
// then nine times "<nobody> 0".
std::vector<std::string> Rows(std::vector<std::string> first, const std::string& rest) {
    while (first.size() < ScoreCount) first.push_back(rest);
    return first;
}

// Gives each test the default table and the path of a score file inside the sandbox. The base is
// set up first because it provides saveArea_, and torn down last. Neither the file nor its folder
// exists yet at that point: a test that writes the file by hand has to create the folder.
class Highscore : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        Score_Init();
        file_ = saveArea_ + "hiscore.dat";
    }
    void TearDown() override {
        Score_Free();
        FileSandbox::TearDown();
    }
    std::string file_;
};

TEST_F(Highscore, OneAddOnAFreshSaveAreaWritesTheExactFile) {
    Score_Add("AB", 100);
    Score_Save();
    // The header is the magic and the size of the whole file, here 0xA4 = 164. An entry is the
    // length of the name, the name filled up with 0xF0 to a multiple of four, and the score,
    // numbers being little-endian. "AB" takes 4 + 4 + 4 = 12 bytes and "<nobody>", which needs no
    // filling, 4 + 8 + 4 = 16, so the sum is 8 + 12 + 9 * 16 = 164.
    std::string expected = "HISC";
    // The explicit lengths keep the zero bytes, at which a plain C string would end.
    expected += std::string("\xA4\0\0\0", 4);
    expected += std::string("\x02\0\0\0" "AB\xF0\xF0" "\x64\0\0\0", 12);
    for (int i = 0; i < 9; ++i) expected += std::string("\x08\0\0\0" "<nobody>" "\0\0\0\0", 16);
    std::string written = ReadFile(file_);
    EXPECT_EQ(written.size(), 164u);
    EXPECT_EQ(written, expected);

    std::string dump;
    ASSERT_TRUE(RunScript("hiscore-dump " + Quote(file_), &dump)) << dump;
    std::string rows = "AB\t100\n";
    for (int i = 0; i < 9; ++i) rows += "<nobody>\t0\n";
    EXPECT_EQ(dump, rows);
}

TEST_F(Highscore, OrderAndTheTenthPlace) {
    Score_Clear();
    for (int s : {100, 200, 150}) Score_Add("p", s);
    EXPECT_EQ(Table(), Rows({"p 200", "p 150", "p 100"}, "<nobody> 0"));

    Score_Clear();
    Score_Add("A", 50);
    Score_Add("B", 50);  // below the equal score already there
    EXPECT_EQ(Table(), Rows({"A 50", "B 50"}, "<nobody> 0"));

    Score_Clear();
    for (int i = 0; i < 9; ++i) Score_Add("top", 500);
    Score_Add("tenth", 100);
    // Reset by hand, since the adds before have set it; only then do the checks below tell what a
    // single add does.
    g_ScoresChanged = false;
    Score_Add("same", 100);  // not better than the tenth: nothing changes
    EXPECT_EQ(Table()[9], "tenth 100");
    EXPECT_FALSE(g_ScoresChanged);
    Score_Add("better", 101);
    EXPECT_EQ(Table()[9], "better 101");
    EXPECT_TRUE(g_ScoresChanged);
    EXPECT_EQ(g_ScoreLastPosition, 10);

    // The table is full, so this entry takes the first place and pushes the others down, with a
    // null name rather than the "<nobody>" text.
    Score_Add(nullptr, 1000);  // no name given: none stored
    EXPECT_EQ(Table()[0], "- 1000");

    // Positions just outside 1 to 10 give 0 and an empty text, never a null pointer.
    EXPECT_EQ(Score_GetValue(0), 0);
    EXPECT_STREQ(Score_GetName(0), "");
    EXPECT_EQ(Score_GetValue(11), 0);
    EXPECT_STREQ(Score_GetName(11), "");

    // The new text shows once Score_Clear has filled the table again.
    Score_SetEmptyName("---");
    Score_Clear();
    EXPECT_EQ(Table(), Rows({}, "--- 0"));
}

TEST_F(Highscore, ClearAloneWritesNothing) {
    Score_Clear();
    Score_Save();
    EXPECT_FALSE(Exists(file_));
    EXPECT_FALSE(Exists(saveArea_));
}

TEST_F(Highscore, FilesOfTheIndependentWriterLoad) {
    ASSERT_TRUE(Directory_Create(saveArea_.c_str()));
    // The script takes pairs of name and score, and "-" stands for an entry without a name, here
    // and in its dump.
    ASSERT_TRUE(RunScript("hiscore-write " + Quote(file_) +
                          " five5 50 four 40 - 30 é 20 x -7 a 1 b 1 c 1 d 1 e 1"));
    Score_Load();
    // Loading keeps the order of the file and does not sort: -7 stays above the entries with 1.
    EXPECT_EQ(Table(), (std::vector<std::string>{"five5 50", "four 40", "- 30", "é 20", "x -7", "a 1", "b 1", "c 1",
                                                 "d 1", "e 1"}));
    EXPECT_FALSE(g_ScoresChanged);

    // Saved again, the reader sees the same table, a nameless entry included.
    Score_Add("new", 45);
    Score_Save();
    std::string dump;
    ASSERT_TRUE(RunScript("hiscore-dump " + Quote(file_), &dump)) << dump;
    // 45 goes in below 50, above the first lower score, and the last entry, "e 1", drops out of
    // the ten.
    EXPECT_EQ(dump, "five5\t50\nnew\t45\nfour\t40\n-\t30\né\t20\nx\t-7\na\t1\nb\t1\nc\t1\nd\t1\n");
}

TEST_F(Highscore, ForeignAndShortFilesLeaveTheTable) {
    struct Case {
        const char* what;
        std::string arguments;  // for hiscore-write, or empty: raw bytes below
        std::string raw;
    } cases[] = {
        {"size beyond the file", "--size 1000 A 9 B 8", ""},
        {"size of the header only", "--size 8 A 9 B 8", ""},
        {"no magic", "", "HISX\x10\0\0\0\0\0\0\0\x05\0\0\0"},
        {"shorter than a header", "", "HIS"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the defaults for each case, so that entries loaded by an earlier one cannot show
        // up in the comparison.
        Score_Init();
        ASSERT_TRUE(Directory_Create(saveArea_.c_str()));
        if (!c.arguments.empty()) { ASSERT_TRUE(RunScript("hiscore-write " + Quote(file_) + " " + c.arguments)); }
        else WriteFile(file_, c.raw);
        Score_Load();
        EXPECT_EQ(Table(), Rows({}, "<nobody> 0"));
    }

    // A damaged entry stops the reading: entries before it are read, it and
    // those after it stay as they were.
    Score_Init();
    ASSERT_TRUE(RunScript("hiscore-write " + Quote(file_) + " A 9 B 8 C 7"));
    std::string bytes = ReadFile(file_);
    // C's entry starts after the 8 bytes of the header and the 12 each of A and B, at 32. The two
    // low bytes become 1 and 1, so the length is 1 + 256 = 257: more than the 256 bytes a name is
    // cut to, and more than the 44-byte file holds.
    bytes[8 + 12 + 12] = '\x01';  // C's length: 257
    bytes[8 + 12 + 12 + 1] = '\x01';
    WriteFile(file_, bytes);
    Score_Load();
    EXPECT_EQ(Table(), Rows({"A 9", "B 8"}, "<nobody> 0"));
}

TEST_F(Highscore, LongNamesAreCutAtACharacterBoundaryAndStillLoad) {
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "é";  // 400 bytes
    // 255 + 2 = 257 bytes. A cut at 256 would leave half of the last character, so the whole
    // character has to go and 255 bytes remain. In the text above, 256 bytes are exactly 128
    // characters, and the full length is used.
    std::string odd = std::string(255, 'a') + "é";  // the character would cross 256
    Score_Add(accents.c_str(), 2);
    Score_Add(odd.c_str(), 1);
    EXPECT_EQ(std::string(Score_GetName(1)), accents.substr(0, 256));
    EXPECT_EQ(std::string(Score_GetName(2)), std::string(255, 'a'));
    Score_Save();
    // Empties the table first, so the names checked below can only come from the file. It also
    // shows that a stored name of exactly 256 bytes is accepted.
    Score_Init();
    Score_Load();
    EXPECT_EQ(std::string(Score_GetName(1)), accents.substr(0, 256));
    EXPECT_EQ(std::string(Score_GetName(2)), std::string(255, 'a'));
}

TEST_F(Highscore, DamagedFilesAreReadWithinTheirBounds) {
    // Valid files, then bytes changed at random (the length words to huge
    // values among them): the reader must stay inside the data, and every entry
    // must stay a valid text.
    std::mt19937 random(26);
    std::vector<uint8_t> base;
    {
        Score_Clear();
        // The lengths go up in threes, so that names needing 0, 1, 2 and 3 filling bytes are all
        // in the file: 12, 3, 6 and 9, for example.
        for (int i = 0; i < 10; ++i) Score_Add(std::string(static_cast<size_t>(i * 3), 'n').c_str(), i);
        Score_Save();
        std::string bytes = ReadFile(file_);
        base.assign(bytes.begin(), bytes.end());
    }
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> data = base;
        // Cuts the file anywhere from nothing to its full length; the + 1 makes the uncut file
        // possible.
        data.resize(random() % (data.size() + 1));
        int changes = static_cast<int>(random() % 4);
        for (int i = 0; i < changes && !data.empty(); ++i) {
            size_t at = random() % data.size();
            uint32_t kind = random() % 4;
            if (kind == 0) data[at] = static_cast<uint8_t>(random());
            else if (kind == 1 && at + 4 <= data.size()) std::memcpy(&data[at], "\xff\xff\xff\x7f", 4);  // 2^31 - 1
            else if (kind == 2 && data.size() >= 8) std::memcpy(&data[4], "\x08\0\0\0", 4);  // size field 8
            else if (data.size() >= 8) {
                uint32_t size = static_cast<uint32_t>(data.size());
                // A cut file no longer matches its size field. Writing the real size back lets the
                // reader get past the header and into the damaged entries.
                std::memcpy(&data[4], &size, 4);
            }
        }
        // An exact-size block, so that a read past the end is caught.
        std::vector<uint8_t> exact(data);
        Score_ParseFile(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()));
        // The table is not reset between rounds, so this covers new entries and those left from
        // earlier rounds alike.
        for (int p = 1; p <= ScoreCount; ++p) ASSERT_LE(std::strlen(Score_GetName(p)), 256u);
    }
}

TEST_F(Highscore, BuiltinsWorkOnTheTable) {
    Code_Function_Free();
    InitHighscoreFunctions();
    auto call = [](const char* name, std::vector<ScriptValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        ScriptValue result;
        result.reserved = 0;
        // A value that no function here returns, so a call that sets no result is noticed.
        ScriptValue_InitReal(&result, -99);
        // The pointers go into args, which must not grow after this.
        std::vector<ScriptValue*> pointers;
        for (ScriptValue& a : args) pointers.push_back(&a);
        Code_Function_Call(id, nullptr, nullptr, &result, static_cast<int>(args.size()), pointers.data());
        // The arguments are freed before the table is looked at, so the names found there have to
        // be its own copies. A text in the result is left for the caller to free.
        for (ScriptValue& a : args) ScriptValue_Free(&a);
        return result;
    };
    auto real = [](double v) {
        ScriptValue value;
        value.reserved = 0;
        ScriptValue_InitReal(&value, v);
        return value;
    };
    auto text = [](const char* t) {
        ScriptValue value;
        value.reserved = 0;
        ScriptValue_InitString(&value, t);
        return value;
    };
    call("highscore_clear", {});
    call("highscore_add", {text("AB"), real(99.5)});  // rounded, halves to even
    call("highscore_add", {text("CD"), real(150)});
    // CD with 150 is first, which puts AB second.
    ScriptValue v = call("highscore_value", {real(2)});
    EXPECT_EQ(v.real, 100);
    ScriptValue n = call("highscore_name", {real(1)});
    ASSERT_EQ(ScriptValue_Kind(n), VALUE_STRING);
    EXPECT_STREQ(n.str, "CD");
    ScriptValue_Free(&n);
    n = call("highscore_name", {real(11)});
    EXPECT_STREQ(n.str ? n.str : "", "");
    ScriptValue_Free(&n);
    call("highscore_set_strings", {text("Best"), text("---"), real(0)});
    EXPECT_STREQ(g_ScoreDisplay.caption, "Best");
    EXPECT_EQ(g_ScoreDisplay.escapeHint, nullptr);  // not a text: cleared
    call("highscore_clear", {});
    EXPECT_EQ(Table(), Rows({}, "--- 0"));
    Code_Function_Free();
}

// An array cannot be empty in C++, so the table of a game without code has one entry of null
// pointers.
const CompiledCodeEntry NoCode[] = {{"vns_unused", nullptr, nullptr}};

TEST_F(Highscore, KeptAcrossRunsWithTheCurrentFolderAtHome) {
    // The save area below the current folder: ~/.local/share/<game>/.
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(chdir(home_.c_str()), 0);
    OneRoomGame game("Score Run", NoCode, 1);

    ASSERT_TRUE(Runner_OpenGame(game.Code(), ""));
    Score_Add("RUN1", 77);
    // Nothing calls Score_Save here: closing the game has to write the file, and the opening below
    // has to read it.
    Runner_CloseGame();
    const std::string file = home_ + "/.local/share/Score Run/hiscore.dat";
    std::string dump;
    ASSERT_TRUE(RunScript("hiscore-dump " + Quote(file), &dump)) << dump;
    EXPECT_EQ(dump.substr(0, 8), "RUN1\t77\n");

    ASSERT_TRUE(Runner_OpenGame(game.Code(), ""));
    EXPECT_STREQ(Score_GetName(1), "RUN1");
    EXPECT_EQ(Score_GetValue(1), 77);
    Runner_CloseGame();
    Score_Init();
}

}  // namespace
