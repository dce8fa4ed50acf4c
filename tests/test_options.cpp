// The options chunk in both layouts (built byte by byte inside a small game-data
// container), its defaults, its constants and its damage checks, and the
// "DEFAULT" section of "options.ini".
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "tests/TestFiles.h"

namespace {

// A game-data container: "FORM", its length, a chunk of texts in the strings
// layout (length word, bytes, zero), then the options chunk.
class GameData {
public:
    // Both length words start as 0 and are patched by Options. The text chunk's length word sits
    // at byte 12, so the first text's own length word is at 16 and its first byte at 20.
    GameData() {
        Put("FORM");
        Word(0);
        Put("STRG");
        textLengthAt_ = bytes_.size();
        Word(0);
    }
    // Offset of the text's first byte.
    uint32_t Text(const std::string& s) {
        // The length word goes in before the offset is taken, so offset minus 4 finds the length
        // again. Texts must be added before Options is called, because Options fixes the length of
        // the text chunk.
        Word(static_cast<uint32_t>(s.size()));
        uint32_t offset = Size();
        Put(s);
        bytes_.push_back(0);
        return offset;
    }
    // Ends the texts and adds the options chunk made of words.
    void Options(const std::vector<uint32_t>& words) {
        // The length leaves out the length word itself. With the single text "padding" the
        // container is 28 bytes here, so the patched value is 28 - 12 - 4 = 12: a 4-byte length, 7
        // letters and the zero.
        Patch(textLengthAt_, Size() - static_cast<uint32_t>(textLengthAt_) - 4);
        Put("OPTN");
        Word(static_cast<uint32_t>(words.size() * 4));
        // The chunk's place is kept as an offset, since growing the vector may move its storage.
        // For the same reason a pointer from Data or Chunk must not be held across Text, Options
        // or Tail.
        chunk_ = Size();
        for (uint32_t w : words) Word(w);
        chunkLength_ = static_cast<uint32_t>(words.size() * 4);
        // The outer length does not count the 8 bytes of "FORM" and the length word. Bytes added
        // later with Tail are counted by Size but not by this word.
        Patch(4, Size() - 8);
    }
    // Bytes after everything (for texts that run past the end).
    void Tail(const std::vector<uint8_t>& tail) { bytes_.insert(bytes_.end(), tail.begin(), tail.end()); }

    uint8_t* Data() { return bytes_.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint8_t* Chunk() { return bytes_.data() + chunk_; }
    uint32_t ChunkLength() const { return chunkLength_; }

    bool Load(bool* damaged = nullptr) { return Options_LoadOPTN(Chunk(), chunkLength_, Data(), Size(), damaged); }
    // Passes lengths that disagree with the real bytes, which stay as built, so a test can claim a
    // longer chunk or a smaller container.
    bool LoadAs(uint32_t length, uint32_t containerSize, bool* damaged) {
        return Options_LoadOPTN(Chunk(), length, Data(), containerSize, damaged);
    }

private:
    void Put(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    void Word(uint32_t w) {
        // Words are stored low byte first: 0x00123456 becomes 56 34 12 00.
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    void Patch(size_t at, uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(w >> (8 * i));
    }
    std::vector<uint8_t> bytes_;
    size_t textLengthAt_ = 0;
    uint32_t chunk_ = 0;
    uint32_t chunkLength_ = 0;
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Builds 16 fixed words, then one name/value pair of text offsets per constant, with the pair
// count in word 15. The load call is not told which layout it gets; here word 0 is 0x80000000,
// while the old-layout chunks in these tests hold 0, 1 or 7 there.
std::vector<uint32_t> NewLayout(uint32_t bits, const Pairs& constants = {}, uint32_t version = 2) {
    std::vector<uint32_t> w(16, 0);
    w[0] = 0x80000000u;
    w[1] = version;
    w[2] = bits;
    w[15] = static_cast<uint32_t>(constants.size());
    for (const auto& p : constants) {
        w.push_back(p.first);
        w.push_back(p.second);
    }
    return w;
}

// Builds 36 fixed words followed by the constant pairs. The first number of each entry in "set" is
// a word index and must be below 36. Index 35 has no effect, because the pair count is written
// over it afterwards.
std::vector<uint32_t> OldLayout(const std::vector<std::pair<int, uint32_t>>& set, const Pairs& constants = {}) {
    std::vector<uint32_t> w(36, 0);
    for (const auto& s : set) w[static_cast<size_t>(s.first)] = s.second;
    w[35] = static_cast<uint32_t>(constants.size());
    for (const auto& p : constants) {
        w.push_back(p.first);
        w.push_back(p.second);
    }
    return w;
}

std::string Text(const char* p) { return p ? p : "<null>"; }

// Copies the names and values into strings, so the result stays as it was when later loads reuse
// or free the blocks. With a count of 0 the two arrays, which are null after Options_Init, are not
// touched.
std::vector<std::pair<std::string, std::string>> Constants() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < Option_ConstantCount; ++i)
        out.emplace_back(Text(Option_ConstantNames[i]), Text(Option_ConstantValues[i]));
    return out;
}

// Every switch the chunk sets, for comparing whole states.
struct OptionState {
    // State and Defaults fill these members by position. Two swapped switches would still compile,
    // so a change of order here has to be made in both of them as well.
    bool fullScreen, newAudio, showCursor, setResolution, switchKey, freeze, fatal, variableErrors, errorDialogs;
    uint32_t colour;
    int32_t depth, resolution, frequency;
    int major, minor;
    std::vector<std::pair<std::string, std::string>> constants;
    // A member added to the struct must be added here too, or the whole-state comparisons will not
    // notice it.
    bool operator==(const OptionState& o) const {
        return fullScreen == o.fullScreen && newAudio == o.newAudio && showCursor == o.showCursor &&
               setResolution == o.setResolution && switchKey == o.switchKey && freeze == o.freeze &&
               fatal == o.fatal && variableErrors == o.variableErrors && errorDialogs == o.errorDialogs &&
               colour == o.colour && depth == o.depth && resolution == o.resolution && frequency == o.frequency &&
               major == o.major && minor == o.minor && constants == o.constants;
    }
};

OptionState State() {
    return {Option_FullScreen,   Option_NewAudio,         Option_ShowCursor,     Option_SetResolution,
            Option_SwitchKey,    Option_FreezeOnLostFocus, Option_AllErrorsFatal, Option_VariableErrors,
            Option_ErrorDialogs, Option_WindowColour,      Option_ColourDepthCode, Option_ResolutionCode,
            Option_FrequencyCode, VersionMajor,            VersionMinor,          Constants()};
}

// The switches that start on are show cursor, switch key and error dialogs. A chunk with those
// first two clear therefore changes the state even though it turns nothing on.
const OptionState Defaults = {false, false, true, false, true, false, false, false, true, 0xFFFFFF, 0, 0, 0, 0, 0, {}};

// The chunk's boolean switches, by where each layout keeps them.
struct Switch {
    const char* name;
    // Points at the live global, so the loops over the table read the value left by the latest
    // load.
    bool* field;
    uint32_t bit;   // new layout, word 2
    int oldWord;    // old layout
};
// One row drives the tests of both layouts: "set resolution" is bit 0x80 of word 2 in the new one
// and word 9 in the old one. Option_ErrorDialogs has no row, as neither layout is shown to carry
// it.
const Switch Switches[] = {
    {"full screen", &Option_FullScreen, 0x1, 0},
    {"new audio", &Option_NewAudio, 0x4, 2},
    {"show cursor", &Option_ShowCursor, 0x10, 4},
    {"set resolution", &Option_SetResolution, 0x80, 9},
    {"switch key", &Option_SwitchKey, 0x200, 15},
    {"freeze", &Option_FreezeOnLostFocus, 0x8000, 22},
    {"all errors fatal", &Option_AllErrorsFatal, 0x200000, 32},
    {"variable errors", &Option_VariableErrors, 0x400000, 33},
};

class OptionsChunk : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty command line drops options left by an earlier test, such as -inawindow, which
        // would change what a load gives.
        ParseCommandLine("");
        Options_Free();
        // Counted after the constants are freed, so blocks from an earlier test do not enter the
        // figure. TearDown frees again before it compares, which makes a constant block that
        // outlives Options_Free show up as a difference.
        blocks_ = MemoryManager::TotalBlocks();
        Options_Init();
    }
    void TearDown() override {
        ParseCommandLine("");
        Options_Free();
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks_) << "blocks leaked";
        Options_Init();
    }
    int64_t blocks_ = 0;
};

TEST_F(OptionsChunk, InitSetsTheDefaults) {
    GameData data;
    uint32_t name = data.Text("VersionMajor"), value = data.Text("7");
    data.Options(NewLayout(0xFFFFFFFFu, {{name, value}}));
    ASSERT_TRUE(data.Load());
    // Loading does not turn this one off, so it is cleared by hand to give Options_Init something
    // to restore.
    Option_ErrorDialogs = false;
    // Without a state that really differs from the defaults, the check after Options_Init would
    // pass even if that call did nothing.
    ASSERT_FALSE(State() == Defaults);
    Options_Init();
    EXPECT_TRUE(State() == Defaults);
    EXPECT_EQ(Option_ConstantNames, nullptr);
    EXPECT_EQ(Option_ConstantValues, nullptr);
}

TEST_F(OptionsChunk, NewLayoutBitsReachTheirSwitchesOnly) {
    for (const Switch& s : Switches) {
        Options_Init();
        GameData data;
        data.Options(NewLayout(s.bit));
        ASSERT_TRUE(data.Load()) << s.name;
        // The addresses match only for the row whose bit was set, which is why both loops go
        // through the table by reference. Show cursor and switch key default to true, so this also
        // shows that a clear bit switches them off.
        for (const Switch& other : Switches) EXPECT_EQ(*other.field, &other == &s) << s.name << " / " << other.name;
    }
    // Bits without a reader change nothing.
    Options_Init();
    GameData data;
    data.Options(NewLayout(0x2 | 0x8 | 0x20 | 0x40 | 0x100 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x10000 |
                           0x20000 | 0x40000 | 0x100000 | 0x800000 | 0x1000000 | 0x2000000 | 0x80000000u));
    ASSERT_TRUE(data.Load());
    for (const Switch& s : Switches) EXPECT_FALSE(*s.field) << s.name;
}

TEST_F(OptionsChunk, NewLayoutWords) {
    GameData data;
    std::vector<uint32_t> words = NewLayout(0);
    words[3] = 0xFFFFFFFFu;  // further bits: not read
    words[5] = 0x00123456;
    words[6] = 1;
    words[7] = 5;
    // The word is read as signed: 0xFFFFFFFE is 2 below 2^32, hence -2.
    words[8] = 0xFFFFFFFEu;
    data.Options(words);
    ASSERT_TRUE(data.Load());
    EXPECT_EQ(Option_WindowColour, 0x00123456u);
    EXPECT_EQ(Option_ColourDepthCode, 1);
    EXPECT_EQ(Option_ResolutionCode, 5);
    EXPECT_EQ(Option_FrequencyCode, -2);
    for (const Switch& s : Switches) EXPECT_FALSE(*s.field) << s.name;
}

TEST_F(OptionsChunk, OldLayoutWordsReachTheirSwitchesOnly) {
    for (const Switch& s : Switches) {
        Options_Init();
        GameData data;
        // The value 7 shows that any non-zero word counts as on, not just 1.
        data.Options(OldLayout({{s.oldWord, 7}}));
        ASSERT_TRUE(data.Load()) << s.name;
        for (const Switch& other : Switches) EXPECT_EQ(*other.field, &other == &s) << s.name << " / " << other.name;
    }
    Options_Init();
    GameData data;
    std::vector<std::pair<int, uint32_t>> noReader;
    // These are the words left after taking out the eight in the switch table, words 8 and 10 to
    // 12, which carry values and are set below, and word 35, the constant count.
    for (int w : {1, 3, 5, 6, 7, 13, 14, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 34})
        noReader.push_back({w, 1});
    noReader.push_back({8, 0x00ABCDEF});
    noReader.push_back({10, 2});
    noReader.push_back({11, 3});
    noReader.push_back({12, 4});
    data.Options(OldLayout(noReader));
    ASSERT_TRUE(data.Load());
    for (const Switch& s : Switches) EXPECT_FALSE(*s.field) << s.name;
    EXPECT_EQ(Option_WindowColour, 0x00ABCDEFu);
    EXPECT_EQ(Option_ColourDepthCode, 2);
    EXPECT_EQ(Option_ResolutionCode, 3);
    EXPECT_EQ(Option_FrequencyCode, 4);
}

TEST_F(OptionsChunk, InAWindowKeepsFullScreenOffInBothLayouts) {
    ParseCommandLine("prog -inawindow");
    GameData fresh, old;
    // New audio is set beside full screen to prove that the rest of the chunk is still applied
    // when -inawindow holds full screen off.
    fresh.Options(NewLayout(0x1 | 0x4));
    old.Options(OldLayout({{0, 1}, {2, 1}}));
    for (GameData* data : {&fresh, &old}) {
        Options_Init();
        ASSERT_TRUE(data->Load());
        EXPECT_FALSE(Option_FullScreen);
        EXPECT_TRUE(Option_NewAudio);
    }
    // The same bytes now give full screen, so the command line decides at load time and the chunk
    // is not altered by the first load.
    ParseCommandLine("prog");
    for (GameData* data : {&fresh, &old}) {
        Options_Init();
        ASSERT_TRUE(data->Load());
        EXPECT_TRUE(Option_FullScreen);
    }
}

TEST_F(OptionsChunk, VersionOtherThanTwoIsRefused) {
    for (uint32_t version : {0u, 1u, 3u, 0xFFFFFFFFu}) {
        Options_Init();
        GameData data;
        uint32_t name = data.Text("VersionMajor"), value = data.Text("4");
        // With every bit set and a version constant present, anything applied before the refusal
        // would show up in the state comparison.
        data.Options(NewLayout(0xFFFFFFFFu, {{name, value}}, version));
        bool damaged = false;
        EXPECT_FALSE(data.Load(&damaged)) << version;
        EXPECT_FALSE(damaged) << "a version refusal is no damage";
        EXPECT_TRUE(State() == Defaults) << version;
    }
}

TEST_F(OptionsChunk, ConstantsInBothLayouts) {
    for (bool newLayout : {true, false}) {
        Options_Init();
        GameData data;
        // Offset 0 means "no text" and gives a null pointer, for a name as well as for a value,
        // and the pair still keeps its place in the list. "14abc" checks that a version number is
        // taken from the leading digits, giving 14. The last value holds a three-byte UTF-8
        // character, which must come through byte for byte.
        Pairs pairs = {{data.Text("VersionMajor"), data.Text("3")},
                       {data.Text("VersionMinor"), data.Text("14abc")},
                       {data.Text("speed"), 0},
                       {0, data.Text("orphan")},
                       {data.Text("title"), data.Text("Vimble \xE2\x80\x94 deluxe")}};
        data.Options(newLayout ? NewLayout(0, pairs) : OldLayout({}, pairs));
        ASSERT_TRUE(data.Load()) << newLayout;
        EXPECT_EQ(Constants(), (std::vector<std::pair<std::string, std::string>>{{"VersionMajor", "3"},
                                                                                 {"VersionMinor", "14abc"},
                                                                                 {"speed", "<null>"},
                                                                                 {"<null>", "orphan"},
                                                                                 {"title", "Vimble \xE2\x80\x94 deluxe"}}));
        EXPECT_EQ(VersionMajor, 3);
        EXPECT_EQ(VersionMinor, 14);
        // Copies, not pointers into the game data.
        EXPECT_TRUE(MemoryManager::IsManaged(Option_ConstantNames[0]));
        EXPECT_TRUE(MemoryManager::IsManaged(Option_ConstantValues[4]));
    }
}

TEST_F(OptionsChunk, SlotsAreReusedWhenLargeEnough) {
    GameData first;
    first.Options(NewLayout(0, {{first.Text("a long constant name"), first.Text("short")},
                                {first.Text("second"), first.Text("x")}}));
    ASSERT_TRUE(first.Load());
    // Kept to compare addresses after the second load. Options_Init must not run between the two
    // loads, since it sets the arrays to null. The second load shrinks name 0 from 20 characters
    // to 4, while value 0 grows from 5 to 31.
    char* name0 = Option_ConstantNames[0];
    GameData second;
    second.Options(NewLayout(0, {{second.Text("tiny"), second.Text("a much longer value than before")},
                                 {0, second.Text("y")}}));
    ASSERT_TRUE(second.Load());
    EXPECT_EQ(Option_ConstantNames[0], name0) << "a large enough block is reused";
    EXPECT_EQ(Constants(), (std::vector<std::pair<std::string, std::string>>{
                               {"tiny", "a much longer value than before"}, {"<null>", "y"}}));
    EXPECT_EQ(Option_ConstantNames[1], nullptr) << "a missing text frees its slot";
}

TEST_F(OptionsChunk, TheGamesOwnOptions) {
    GameData data;
    Pairs pairs;
    for (int i = 0; i < 121; ++i)
        pairs.push_back({data.Text("macro" + std::to_string(i)), data.Text(std::to_string(i * 3))});
    data.Options(NewLayout(0x4 | 0x200 | 0x400000, pairs));
    ASSERT_TRUE(data.Load());
    EXPECT_TRUE(Option_NewAudio);
    EXPECT_TRUE(Option_SwitchKey);
    EXPECT_TRUE(Option_VariableErrors);
    EXPECT_FALSE(Option_FullScreen);
    EXPECT_FALSE(Option_AllErrorsFatal);
    // Fatal on purpose: with fewer constants, reading index 120 below would run past the arrays.
    ASSERT_EQ(Option_ConstantCount, 121);
    EXPECT_STREQ(Option_ConstantNames[120], "macro120");
    EXPECT_STREQ(Option_ConstantValues[120], "360");
}

// ---- damage ----

struct DamageCase {
    // The cases are plain function pointers, so their lambdas can capture nothing and each builds
    // its own container.
    const char* what;
    // Builds the damaged container; returns the load result.
    bool (*load)(bool* damaged);
};

// Loads one constant with raw offsets that need not point at a text. Full screen is switched on in
// either layout, so a load that applies switches before it finds the damage is caught by the
// caller.
bool LoadWithConstant(uint32_t nameOffset, uint32_t valueOffset, bool* damaged, bool newLayout = true,
                      const std::vector<uint8_t>& tail = {}) {
    GameData data;
    data.Text("padding");
    Pairs pairs = {{nameOffset, valueOffset}};
    data.Options(newLayout ? NewLayout(0x1, pairs) : OldLayout({{0, 1}}, pairs));
    data.Tail(tail);
    return data.Load(damaged);
}

const DamageCase DamageCases[] = {
    {"name offset past the end", [](bool* d) { return LoadWithConstant(100000, 0, d); }},
    {"value offset past the end, old layout", [](bool* d) { return LoadWithConstant(0, 0xFFFFFFF0u, d, false); }},
    {"offset whose length word lies before the data", [](bool* d) { return LoadWithConstant(2, 0, d); }},
    {"text without its terminator inside the data",
     [](bool* d) {
         // The container ends with a length word of 8 and 3 bytes of text; the
         // chunk (before them) points at that text.
         GameData data;
         data.Text("padding");
         uint32_t at = 0;
         std::vector<uint32_t> words = NewLayout(0x1, {{0, 0}});
         data.Options(words);
         // The tail starts with the length word, so its text begins 4 bytes after the present end:
         // 108 + 4 = 112. The claimed 8 bytes put the terminator at 120, but the container ends at
         // 115. The offset is known only once the chunk is built, so it is written over the first
         // pair, which follows the 16 fixed words.
         at = data.Size() + 4;
         std::memcpy(data.Chunk() + 16 * 4, &at, 4);
         data.Tail({8, 0, 0, 0, 'a', 'b', 'c'});
         return data.Load(d);
     }},
    {"terminator not where the length word says",
     [](bool* d) {
         GameData data;
         uint32_t at = data.Text("abcdef");
         // Changes the low byte of the length word, 4 bytes before the text, from 6 to 3.
         data.Data()[at - 4] = 3;  // claims 3 bytes: byte 3 is 'd', not the terminator
         data.Options(NewLayout(0x1, {{at, 0}}));
         return data.Load(d);
     }},
    {"constant count past the chunk",
     [](bool* d) {
         GameData data;
         std::vector<uint32_t> words = NewLayout(0x1);
         // The chunk is 64 bytes, while 16 words and one pair need 72.
         words[15] = 1;  // one pair announced, none present
         data.Options(words);
         return data.Load(d);
     }},
    {"huge constant count",
     [](bool* d) {
         GameData data;
         std::vector<uint32_t> words = OldLayout({{0, 1}});
         // At 8 bytes a pair this needs 2^34 bytes. Cut to 32 bits that product is 0, so a size
         // check in 32-bit arithmetic would let the count through.
         words[35] = 0x80000000u;
         data.Options(words);
         return data.Load(d);
     }},
    {"new-layout chunk shorter than its words",
     [](bool* d) {
         GameData data;
         std::vector<uint32_t> words = NewLayout(0x1);
         // Keeps the first 10 words, so the version and the bits can still be read but the
         // constant count in word 15 is gone.
         words.resize(10);
         data.Options(words);
         return data.Load(d);
     }},
    {"old-layout chunk shorter than its words",
     [](bool* d) {
         GameData data;
         std::vector<uint32_t> words = OldLayout({{0, 1}});
         // Words 30 to 35 are missing, among them two switches and the constant count.
         words.resize(30);
         data.Options(words);
         return data.Load(d);
     }},
    {"chunk running past the container",
     [](bool* d) {
         GameData data;
         data.Options(NewLayout(0x1));
         // The chunk starts at byte 24 and the container has 88 bytes. A claimed length of 68
         // would end at 92.
         return data.LoadAs(data.ChunkLength() + 4, data.Size(), d);
     }},
    {"container smaller than the chunk's place",
     [](bool* d) {
         GameData data;
         data.Options(NewLayout(0x1));
         // The claimed container ends at byte 16, before the chunk's start at 24. The room left
         // would be negative, which in unsigned arithmetic turns into a huge number.
         return data.LoadAs(data.ChunkLength(), 16, d);
     }},
};

TEST_F(OptionsChunk, DamagedChunksAreRefusedWhole) {
    // A good chunk first: a refused one must leave its results alone.
    GameData good;
    Pairs pairs = {{good.Text("VersionMajor"), good.Text("9")}};
    std::vector<uint32_t> words = NewLayout(0x4 | 0x10, pairs);
    words[5] = 0x00000077;
    good.Options(words);
    ASSERT_TRUE(good.Load());
    const OptionState before = State();

    for (const DamageCase& c : DamageCases) {
        bool damaged = false;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Output is captured around this call alone: stdout is checked for the damage report,
        // stderr is dropped.
        bool loaded = c.load(&damaged);
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_TRUE(damaged) << c.what;
        EXPECT_FALSE(out.empty()) << c.what << ": damage is reported on the trace console";
        EXPECT_TRUE(State() == before) << c.what;
        // Each case asks for full screen and the good chunk left it off, so this names the most
        // likely sign of a half-applied load.
        EXPECT_FALSE(Option_FullScreen) << c.what;
    }
}

TEST_F(OptionsChunk, NoDataIsDamage) {
    GameData data;
    data.Options(NewLayout(0x1));
    bool damaged = false;
    ::testing::internal::CaptureStdout();
    // The null chunk comes with a plausible length of 64, so the pointer itself has to be checked,
    // not just the size.
    EXPECT_FALSE(Options_LoadOPTN(nullptr, 64, data.Data(), data.Size(), &damaged));
    EXPECT_FALSE(Options_LoadOPTN(data.Chunk(), data.ChunkLength(), nullptr, 0, &damaged));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(damaged);
    EXPECT_TRUE(State() == Defaults);
}

// ---- options.ini ----

class OptionsIni : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = TestFilePath("root");
        // Clears what an interrupted run may have left, as mkdir fails on an existing folder.
        RemoveTree(base);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        char* real = realpath(base.c_str(), nullptr);
        root_ = real;
        std::free(real);
        const char* data = std::getenv("XDG_DATA_HOME");
        // Remembers whether the variable existed at all, so that TearDown can unset it instead of
        // leaving it empty. The old value is copied before setenv, which may invalidate the
        // pointer from getenv.
        hadData_ = data != nullptr;
        oldData_ = data ? data : "";
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(root_.c_str()), 0);
        LoadSave_SetProgramFolder(root_.c_str());
        LoadSave_SetGameName("OptionsGame");
        Runner_SetGameFilePath(nullptr);
        ParseCommandLine("");
        g_TraceFlag = false;
    }
    void TearDown() override {
        // Leaves the test folder before it is removed further down.
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
        if (hadData_) setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        LoadSave_SetGameName(nullptr);
        LoadSave_SetProgramFolder(nullptr);
        RemoveTree(root_);
        ParseCommandLine("");
        g_TraceFlag = false;
        // ReadOptionsIni writes these globals, so they are put back to true for the tests that
        // follow.
        Option_OrientLandscape = Option_OrientLandscapeFlipped = true;
        Option_OrientPortrait = Option_OrientPortraitFlipped = true;
    }
    // Writes "options.ini" (unless contents is null) and applies it as the game
    // data's locator does.
    void Apply(const char* contents) {
        std::string path = root_ + "/options.ini";
        // Removing the file first makes a null "contents" mean no file, even when the case before
        // wrote one.
        std::remove(path.c_str());
        if (contents) {
            // Binary mode keeps the line ends exactly as given. The stream's block ends before the
            // IniFile is made, so the text is on disk by then.
            std::ofstream out(path, std::ios::binary);
            out << contents;
        }
        ::testing::internal::CaptureStdout();
        IniFile* ini = new IniFile("options.ini", true);
        ::testing::internal::GetCapturedStdout();
        ReadOptionsIni(ini);
        // The caller keeps ownership: ReadOptionsIni only reads from the object.
        delete ini;
    }
    std::string root_, oldCwd_, oldData_;
    bool hadData_ = false;
};

TEST_F(OptionsIni, DefaultSectionSetsTheSwitches) {
    struct Case {
        const char* what;
        const char* commandLine;
        bool traceBefore;
        const char* ini;  // null: no file
        // A missing key gives true. A present one is read as a leading number, with non-zero as
        // true: "2" and " 1x" are on, "yes" reads as 0 and is off.
        bool landscape, landscapeFlipped, portrait, portraitFlipped;
        bool debug;
        // Becomes 2 through -debug as well as through Debug=1. Debug=0 turns debug mode off but
        // leaves the 2 set by the command line.
        uint32_t overlay;
        bool trace;
    } cases[] = {
        {"no file", "prog", false, nullptr, true, true, true, true, false, 0, false},
        {"missing keys count as true", "prog", false, "[DEFAULT]\r\nOrientLandscape=0\r\n", false, true, true, true,
         false, 0, false},
        {"each orientation key", "prog", false,
         "[DEFAULT]\r\nOrientPortrait=0\r\nOrientPortraitFlipped=0\r\nOrientLandscapeFlipped=2\r\n", true, true,
         false, false, false, 0, false},
        {"values read like atoi", "prog", false, "[DEFAULT]\r\nOrientLandscapeFlipped=yes\r\nOrientPortrait= 1x\r\n",
         true, false, true, true, false, 0, false},
        {"Debug 0 clears -debug", "prog -debug", false, "[DEFAULT]\r\nDebug=0\r\n", true, true, true, true, false, 2,
         false},
        {"Debug 1 turns debug mode on", "prog", false, "[DEFAULT]\r\nDebug=1\r\nTrace=1\r\n", true, true, true, true,
         true, 2, true},
        {"Trace 0 clears -trace", "prog -trace", true, "[DEFAULT]\r\nTrace=0\r\n", true, true, true, true, false, 0,
         false},
        {"no Trace key keeps -trace", "prog -trace -debug", true, "[DEFAULT]\r\n", true, true, true, true, true, 2,
         true},
        {"other sections do not count", "prog", false, "[OTHER]\r\nDebug=1\r\nOrientPortrait=0\r\nTrace=1\r\n", true,
         true, true, true, false, 0, false},
        {"names are case-sensitive", "prog", false, "[default]\r\nDebug=1\r\n[DEFAULT]\r\ndebug=1\r\n", true, true,
         true, true, false, 0, false},
    };
    for (const Case& c : cases) {
        ParseCommandLine(c.commandLine);
        // Set after the command line is parsed, so the row's own value is what ReadOptionsIni
        // finds.
        g_TraceFlag = c.traceBefore;
        // Starts from the opposite of the expected landscape value, so that check passes only if
        // the value was written. In the "no file" row the switches go from false to true, which
        // shows that an absent file still sets them.
        Option_OrientLandscape = Option_OrientLandscapeFlipped = !c.landscape;
        Option_OrientPortrait = Option_OrientPortraitFlipped = !c.portrait;
        Apply(c.ini);
        EXPECT_EQ(Option_OrientLandscape, c.landscape) << c.what;
        EXPECT_EQ(Option_OrientLandscapeFlipped, c.landscapeFlipped) << c.what;
        EXPECT_EQ(Option_OrientPortrait, c.portrait) << c.what;
        EXPECT_EQ(Option_OrientPortraitFlipped, c.portraitFlipped) << c.what;
        EXPECT_EQ(DebugMode, c.debug) << c.what;
        EXPECT_EQ(g_DebugOverlayFlags, c.overlay) << c.what;
        EXPECT_EQ(g_TraceFlag, c.trace) << c.what;
    }
}

TEST(OptionsIniNone, NullIniChangesNothing) {
    Runner_SetGameFilePath(nullptr);
    ParseCommandLine("prog -debug");
    ReadOptionsIni(nullptr);
    // Debug mode came from the command line and must survive, unlike with a file that says
    // Debug=0.
    EXPECT_TRUE(DebugMode);
    ParseCommandLine("");
}

TEST(ReleaseMode, ChecksOffMeansReleaseMode) {
    // The argument says whether checks are on, the reverse of the flag it sets: false gives
    // release mode, true ends it. The order of the two calls leaves the flag false for later
    // tests.
    SetReleaseMode(false);
    EXPECT_TRUE(g_ReleaseMode);
    SetReleaseMode(true);
    EXPECT_FALSE(g_ReleaseMode);
}

}  // namespace
