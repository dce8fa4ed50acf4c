// The game-data container: header pass, chunk dispatch, general chunk, code,
// variable and function fix-ups, textures and page entries, the debug side
// file, locating the game file, and the refusal of damaged data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "TestFiles.h"
#include "tests/TestFiles.h"

namespace {

// ---------------------------------------------------------------------------
// A container built byte by byte. Offsets returned are container offsets.
class Wad {
public:
    // The length word stays 0 until Finish fills it in. The header takes 8 bytes, so the first
    // chunk's identifier is at offset 8, its length at 12 and its data at 16. Many expected
    // offsets further down rest on these numbers.
    Wad() {
        Id("FORM");
        U32(0);
    }
    // Also the container offset of whatever is written next, which is how the tests obtain
    // positions before writing.
    size_t Size() const { return m_bytes.size(); }
    // Writes the low byte first, whatever the host's byte order, and returns where the word lies
    // so that it can be patched once its value is known.
    size_t U32(uint32_t v) {
        size_t at = m_bytes.size();
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return at;
    }
    // The cast to unsigned keeps the shift well defined for negative values: -1 is written as FF
    // FF.
    void I16(int16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        m_bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
    void Id(const char* id) { m_bytes.insert(m_bytes.end(), id, id + 4); }
    // Overwrites four bytes that already exist and never extends the data, so a place holder must
    // have been written before.
    void Patch(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t Word(size_t at) const {
        uint32_t v;
        std::memcpy(&v, &m_bytes[at], 4);
        return v;
    }
    // Opens a chunk; returns the offset of its data.
    size_t Begin(const char* id) {
        // The length word directly before the returned offset is a place holder until End is given
        // that offset. Begin and End with nothing between them make an empty chunk.
        Id(id);
        U32(0);
        return m_bytes.size();
    }
    // Measures from start to the current end of the data, so it has to be called before anything
    // of the next chunk is written. Start - 4 is the chunk's length word.
    void End(size_t start) { Patch(start - 4, static_cast<uint32_t>(m_bytes.size() - start)); }
    void Chunk(const char* id, const std::vector<uint32_t>& words) {
        size_t start = Begin(id);
        for (uint32_t w : words) U32(w);
        End(start);
    }
    // A text with its length word in front; returns the offset of its first byte.
    uint32_t Text(const std::string& text) {
        // The length counts neither the terminating zero nor the padding. "Vimble" gives a length
        // word of 6, six letters, one zero and one padding byte when it starts on a multiple of 4.
        U32(static_cast<uint32_t>(text.size()));
        size_t at = m_bytes.size();
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
        while (m_bytes.size() % 4) m_bytes.push_back(0);
        return static_cast<uint32_t>(at);
    }
    // The strings chunk: entries point at the length words.
    std::vector<uint32_t> Strings(const std::vector<std::string>& texts) {
        size_t start = Begin("STRG");
        U32(static_cast<uint32_t>(texts.size()));
        size_t table = m_bytes.size();
        // The table comes before the texts, whose positions are not known yet, so zeros are
        // written and patched one by one below.
        for (size_t i = 0; i < texts.size(); ++i) U32(0);
        std::vector<uint32_t> offsets;
        for (size_t i = 0; i < texts.size(); ++i) {
            uint32_t text = Text(texts[i]);
            // The table points at the length word, but the offsets returned are those of the first
            // letter, four bytes further on. The general, code and reference chunks store the
            // latter.
            Patch(table + 4 * i, text - 4);
            offsets.push_back(text);
        }
        End(start);
        return offsets;
    }
    std::vector<uint8_t> Finish() {
        // The declared length leaves out the 8 bytes of the header, so the reader expects size =
        // length + 8. Bytes added after this call make the two disagree until Finish is called
        // again.
        Patch(4, static_cast<uint32_t>(m_bytes.size() - 8));
        return m_bytes;
    }
    // Lets a test append raw bytes that belong to no chunk, as HeaderPastTheEnd does.
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// The room order's count word by version, as the general chunk lays it out.
int RoomOrderWord(int version) {
    if (version < 8) return 9;
    if (version == 10) return 26;
    if (version == 11) return 28;
    if (version == 12) return 30;
    if (version == 13) return 31;
    // Versions 8 and 9 and those above 13. From version 10 on, WriteGeneral puts the caption into
    // this same word 25, so above 13 the two collide and a test can use just one of them.
    return 25;
}

// The defaults describe a valid version 13 chunk. A text offset of 0 stands for no text, so a test
// sets the names it needs and leaves the others alone.
struct General {
    const char* id = "GEN8";
    int version = 13;
    uint32_t config = 0, display = 0, caption = 0;
    uint32_t lastInstance = 100019, lastTile = 10000000, gameId = 4242;
    uint32_t width = 1024, height = 576, flags = 0x22;
    uint64_t kept = 0x0000000500000006ull, features = 0x4;
    uint32_t steam = 0;
    std::vector<int32_t> rooms = {3, 1, 2};
};

size_t WriteGeneral(Wad& w, const General& g) {
    int countWord = RoomOrderWord(g.version);
    // Large enough for the fixed words up to 31 in any version, plus the count and the rooms.
    // Version 13 with three rooms gives 31 + 1 + 3 = 35 words, which is 140 bytes.
    std::vector<uint32_t> v(static_cast<size_t>(std::max(countWord, 31)) + 1 + g.rooms.size(), 0);
    // The version sits above the low byte: 13 becomes 0x0D01.
    v[0] = (static_cast<uint32_t>(g.version) << 8) | 0x01;
    v[2] = g.config;
    v[3] = g.lastInstance;
    v[4] = g.lastTile;
    v[5] = g.gameId;
    // Word i consists of four equal bytes i, so the 16 bytes of words 6 to 9 read 6, 6, 6, 6, 7
    // and so on up to 9. The general chunk test compares them as the kept block, which is not the
    // member kept of General; that one goes to words 26 and 27.
    for (int i = 6; i <= 9; ++i) v[i] = 0x01010101u * static_cast<uint32_t>(i);
    v[10] = g.display;
    v[11] = 1;
    v[14] = 182;
    v[15] = g.width;
    v[16] = g.height;
    v[17] = g.flags;
    if (g.version > 9) v[25] = g.caption;
    v[26] = static_cast<uint32_t>(g.kept);
    v[27] = static_cast<uint32_t>(g.kept >> 32);
    v[28] = static_cast<uint32_t>(g.features);
    v[29] = static_cast<uint32_t>(g.features >> 32);
    v[30] = g.steam;
    // Written last so that the room order wins where it shares words with other fields. In version
    // 10 the count replaces word 26, in 11 word 28 and in 12 word 30, which are fields of later
    // versions. Below 8 it takes word 9, and its first index would overwrite the display name in
    // word 10.
    v[countWord] = static_cast<uint32_t>(g.rooms.size());
    for (size_t i = 0; i < g.rooms.size(); ++i) v[countWord + 1 + i] = static_cast<uint32_t>(g.rooms[i]);
    size_t start = w.Begin(g.id);
    for (uint32_t word : v) w.U32(word);
    w.End(start);
    return start;
}

// A code chunk with entries of the given instruction words; returns the
// container offset of each entry's first code byte.
std::vector<size_t> WriteCode(Wad& w, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& entries) {
    // Layout: a count, a table of entry offsets, then for each entry its name offset, its length
    // in bytes and its instruction words.
    size_t start = w.Begin("CODE");
    w.U32(static_cast<uint32_t>(entries.size()));
    size_t table = w.Size();
    for (size_t i = 0; i < entries.size(); ++i) w.U32(0);
    std::vector<size_t> code;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The table points at the entry's name word, while the offset returned to the caller is 8
        // bytes later, at the first instruction.
        w.Patch(table + 4 * i, static_cast<uint32_t>(w.Size()));
        w.U32(entries[i].first);
        w.U32(static_cast<uint32_t>(entries[i].second.size() * 4));
        code.push_back(w.Size());
        for (uint32_t word : entries[i].second) w.U32(word);
    }
    w.End(start);
    return code;
}

// These chunks carry no count: the records follow one another to the end of the chunk. A complete
// record has three words: name offset, number of references and offset of the first one. The inner
// lists may be of another length, so a test can write an incomplete record.
void WriteReferences(Wad& w, const char* id, const std::vector<std::vector<uint32_t>>& records) {
    size_t start = w.Begin(id);
    for (const auto& r : records)
        for (uint32_t word : r) w.U32(word);
    w.End(start);
}

// Whether the lines appear in text in this order (others may come between).
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order) \"" << line << "\" in:\n" << text;
        // Continues behind the match, so a line listed twice must also occur twice.
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// Stands in for a built-in function where a test needs a registered name and its id but never
// calls it.
void NoBuiltin(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

// The loader's state is global, so both ends of a test reset it. Much of what the loader does
// shows only in its trace, which is sent to a file of the test's own and read back by Trace.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child process of a death test starts the program afresh and runs the
        // test from its beginning, so SetUp and the earlier steps of that test are repeated in the
        // child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Parameterised test names hold '/': keep the file in the temporary folder.
        m_trace = TestFilePath("trace.txt");
        // Replaces the slashes after the temporary folder's own path and keeps those inside it. A
        // parameterised name such as Identifiers/GeneralKindTest would otherwise ask for folders
        // that do not exist.
        std::replace(m_trace.begin() + static_cast<std::ptrdiff_t>(::testing::TempDir().size()), m_trace.end(), '/',
                     '_');
        // Some tests compare the whole trace, so lines from an earlier run must not be in the
        // file.
        std::remove(m_trace.c_str());
        Console_SetDebugOutputFile(m_trace.c_str());
        // By the XDG convention this variable names the base folder for user data, so setting it
        // keeps such files out of the home folder of whoever runs the tests.
        setenv("XDG_DATA_HOME", ::testing::TempDir().c_str(), 1);
        Code_InstallCompiledCode(nullptr);
        IFFWad_Free();
        Code_Function_Free();
        GR_Texture_Quit();
        Option_SteamMode = false;
        // Loading GEN7 or GENL leaves 700 here, so it is put back for each test.
        GameDataVersion = 800;
    }
    void TearDown() override {
        IFFWad_Free();
        // Texture entries point straight into the container data. That is a local vector of the
        // test and already destroyed when TearDown runs, so the entries must go.
        GR_Texture_Quit();
        Code_InstallCompiledCode(nullptr);
        Code_Function_Free();
        Console_SetDebugOutputFile(nullptr);
        Option_SteamMode = false;
        // An OPTN chunk changes the options, for instance the choice of the audio loaders, so they
        // return to their defaults.
        Options_Init();
    }
    std::string Trace() const { return ReadFile(m_trace); }

    std::string m_trace;
};

// ---------------------------------------------------------------------------
// Header pass and dispatch: lines, order, general chunk

TEST_F(ContainerTest, DispatchPrintsEveryChunkInOrderAndRefusesAnUnknownOne) {
    // Dispatch is called without a header pass. The unknown chunk makes the result false, yet the
    // chunks behind it must still be visited.
    Wad w;
    WriteGeneral(w, General{});
    w.Chunk("ABCD", {1, 2});
    w.Begin("HELP");  // empty: printed, then skipped
    w.End(w.Size());
    w.Chunk("DAFL", {0});
    std::vector<uint8_t> data = w.Finish();

    // Nothing pre-scanned: the dispatcher works from the data given.
    ASSERT_FALSE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    // Offset 12 is the length word of the first chunk: 8 bytes of container header plus the 4
    // letters of the identifier. For the default general chunk it reads 140.
    uint32_t generalLength = w.Word(12);
    char expected[512];
    // The number after ABCD is the identifier read as a little-endian word: 0x44434241 is
    // 1145258561.
    std::snprintf(expected, sizeof expected,
                  "initialise everything!\n"
                  "Process Chunk: GEN8   %u\n"
                  "Process Chunk: ABCD   8\n"
                  "unknown Chunk ABCD:1145258561\n"
                  "Process Chunk: HELP   0\n"
                  "Process Chunk: DAFL   4\n",
                  generalLength);
    // The entire trace is compared, so an additional line would fail as well as a missing one.
    EXPECT_EQ(Trace(), expected);
    // The walk went on past the unknown chunk and the general chunk was loaded.
    EXPECT_TRUE(IFFWad_General().present);
}

TEST_F(ContainerTest, LoadGameDataDispatchesThePreScannedData) {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"Master", "Vimble"});
    General g;
    g.config = texts[0];
    g.display = texts[1];
    WriteGeneral(w, g);
    WriteCode(w, {{texts[0], {0x9E020000}}});  // exit.i
    // An empty VARI chunk: the dispatcher names it with length 0, while the header pass must not
    // load it.
    w.Chunk("VARI", {});
    std::vector<uint8_t> data = w.Finish();

    ASSERT_TRUE(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())));
    // Takes no data of its own but uses what the header pass remembered, so IFFWad_PreScan must
    // have succeeded first and the data must still exist.
    ASSERT_TRUE(LoadGameData());
    EXPECT_TRUE(InOrder(Trace(), {"ID_STRG\n", "Get Header Information\n", "InitVNSFunctions\n", "Fini\n",
                                  "Code_Load()\n", "LoadGameData()\n", "initialise everything!\n",
                                  "Process Chunk: STRG", "Process Chunk: GEN8", "Process Chunk: CODE",
                                  "Process Chunk: VARI   0\n"}));
    // An empty chunk is skipped by the header pass: no "VARI_Load()".
    EXPECT_EQ(Trace().find("VARI_Load()"), std::string::npos);
    EXPECT_TRUE(IFFWad_BytecodePresent());
    EXPECT_STREQ(IFFWad_ConfigName(), "Master");
    EXPECT_STREQ(IFFWad_General().displayName, "Vimble");
}

TEST_F(ContainerTest, EmptyCodeVariAndFuncChunksAreSkippedByBothPasses) {
    Wad w;
    WriteGeneral(w, General{});
    // Begin and End back to back leave the length at 0.
    for (const char* id : {"CODE", "VARI", "FUNC"}) w.End(w.Begin(id));
    std::vector<uint8_t> data = w.Finish();

    ASSERT_TRUE(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())));
    // The mere presence of a CODE chunk is not enough: without content it does not count as
    // bytecode.
    EXPECT_FALSE(IFFWad_BytecodePresent());
    EXPECT_EQ(Trace().find("Code_Load()"), std::string::npos);
    EXPECT_EQ(Trace().find("VARI_Load()"), std::string::npos);
    ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_TRUE(InOrder(Trace(), {"Process Chunk: CODE   0\n", "Process Chunk: VARI   0\n",
                                  "Process Chunk: FUNC   0\n"}));
}

// The parameter is the identifier under which the general chunk is written.
class GeneralKindTest : public ContainerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GeneralKindTest, OlderIdentifiersSetKind700AndLoadTheSameFields) {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"Cfg", "Game", "Caption"});
    General g;
    g.id = GetParam();
    g.config = texts[0];
    g.display = texts[1];
    g.caption = texts[2];
    WriteGeneral(w, g);
    std::vector<uint8_t> data = w.Finish();

    ASSERT_TRUE(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(GameDataVersion, 800);  // the header pass sets 800 for all three
    ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    // Only the dispatcher tells the identifiers apart; GEN7 and GENL then switch the version to
    // 700, while the fields are read alike.
    bool older = std::strcmp(GetParam(), "GEN8") != 0;
    EXPECT_EQ(GameDataVersion, older ? 700 : 800);
    const IFFWadGeneral& gen = IFFWad_General();
    EXPECT_EQ(gen.version, 13);
    EXPECT_EQ(gen.gameId, 4242);
    EXPECT_EQ(gen.windowWidth, 1024);
    EXPECT_EQ(gen.windowHeight, 576);
    EXPECT_EQ(gen.optionFlags, 0x22u);
    EXPECT_STREQ(gen.caption, "Caption");
    EXPECT_EQ(LastInstanceId, 100019);
    EXPECT_EQ(LastTileId, 10000000);
    ASSERT_EQ(RoomOrder_Count(), 3);
    // The rooms are stored as 3, 1, 2 and must come back in that order, not sorted.
    EXPECT_EQ(RoomOrder_Get(0), 3);
    EXPECT_EQ(RoomOrder_Get(2), 2);
    uint8_t kept[16];
    // i / 4 selects the word: bytes 0 to 3 are 6, and bytes 12 to 15 are 9.
    for (int i = 0; i < 16; ++i) kept[i] = static_cast<uint8_t>(6 + i / 4);
    EXPECT_EQ(std::memcmp(gen.kept, kept, 16), 0);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, GeneralKindTest, ::testing::Values("GEN8", "GEN7", "GENL"));

// One row per version, stating which fields the reader is expected to take from the chunk. A false
// means that the default must appear even though WriteGeneral may have filled the word.
struct VersionCase {
    int version;
    bool hasWindow, hasCaption, hasFeatures, hasSteam;
};

class GeneralVersionTest : public ContainerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(GeneralVersionTest, FieldsAndRoomOrderFollowTheVersion) {
    const VersionCase& c = GetParam();
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"Caption"});
    General g;
    g.version = c.version;
    g.caption = texts[0];
    g.steam = 480;
    g.features = 0x4;
    // Above 13 the caption's word holds the room order's count: no caption, no
    // rooms. Below 8 the order's indices would lie on the display name's word.
    if (c.version < 8) g.rooms.clear();
    if (c.version > 13) {
        g.caption = 0;
        g.rooms.clear();
    }
    size_t start = WriteGeneral(w, g);
    std::vector<uint8_t> data = w.Finish();

    ASSERT_TRUE(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())));
    const IFFWadGeneral& gen = IFFWad_General();
    // Below version 8 the chunk's 1024 by 576 is ignored and the default of 800 by 480 stays.
    EXPECT_EQ(gen.windowWidth, c.hasWindow ? 1024 : 800);
    EXPECT_EQ(gen.windowHeight, c.hasWindow ? 576 : 480);
    if (c.hasCaption) {
        EXPECT_STREQ(gen.caption, "Caption");
    } else {
        EXPECT_EQ(gen.caption, nullptr);
    }
    // Without the field the mask has all its bits set, so older data is not treated as lacking any
    // feature.
    EXPECT_EQ(gen.featureMask, c.hasFeatures ? 0x4u : ~0ull);
    EXPECT_EQ(gen.steamAppId, c.hasSteam ? 480u : 0u);

    ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    int countWord = RoomOrderWord(c.version);
    ASSERT_EQ(RoomOrder_Count(), static_cast<int>(g.rooms.size()));
    for (size_t i = 0; i < g.rooms.size(); ++i) EXPECT_EQ(RoomOrder_Get(static_cast<int>(i)), g.rooms[i]);
    if (!g.rooms.empty()) {
        // The container offset of the first room index, one word behind the count.
        EXPECT_EQ(IFFWad_General().roomOrderOffset, start + 4 * static_cast<size_t>(countWord + 1));
    }
}

// Each row adds one field, except the last. In version 14 the caption's word is the room count,
// which the test leaves at 0, so no caption is expected there.
INSTANTIATE_TEST_SUITE_P(Versions, GeneralVersionTest,
                         ::testing::Values(VersionCase{7, false, false, false, false},
                                           VersionCase{8, true, false, false, false},
                                           VersionCase{9, true, false, false, false},
                                           VersionCase{10, true, true, false, false},
                                           VersionCase{11, true, true, false, false},
                                           VersionCase{12, true, true, true, false},
                                           VersionCase{13, true, true, true, true},
                                           VersionCase{14, true, false, true, true}));

TEST_F(ContainerTest, RoomOrderOfVersion13StartsAtWord31AndOfVersion10AtWord26) {
    // States the two positions as plain numbers, independent of RoomOrderWord, which the writer
    // uses too. The chunk data starts at 16, so the first index is at 16 + 4 * 32 = 144 for
    // version 13 and at 16 + 4 * 27 = 124 for version 10.
    for (int version : {13, 10}) {
        Wad w;
        General g;
        g.version = version;
        g.rooms = {7};
        size_t start = WriteGeneral(w, g);
        std::vector<uint8_t> data = w.Finish();
        ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
        int countWord = version == 13 ? 31 : 26;
        EXPECT_EQ(w.Word(start + 4 * countWord), 1u);
        EXPECT_EQ(IFFWad_General().roomOrderOffset, start + 4 * (countWord + 1));
        EXPECT_EQ(RoomOrder_Get(0), 7);
    }
}

TEST_F(ContainerTest, SteamBitOfTheOptionFlagsSetsSteamMode) {
    Wad w;
    General g;
    // The flags hold this one bit and nothing else. The header pass alone has to act on it, as the
    // mode influences which built-in constants get registered.
    g.flags = 0x1000;
    WriteGeneral(w, g);
    std::vector<uint8_t> data = w.Finish();
    ASSERT_TRUE(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_TRUE(Option_SteamMode);
}

TEST_F(ContainerTest, NewAudioOptionChoosesTheSoundLoaders) {
    for (bool newAudio : {false, true}) {
        // Starts each round with an empty trace, so the lines of the first round cannot satisfy
        // the search of the second.
        std::remove(m_trace.c_str());
        Wad w;
        std::vector<uint32_t> optn(16, 0);
        optn[0] = 0x80000000u;
        optn[1] = 2;
        // Bit 2 of the third word chooses the newer audio system.
        optn[2] = newAudio ? 0x4 : 0;
        // The options must come before SOND and AUDO: chunks are handled in file order, and the
        // choice is read when the sound chunks are reached.
        w.Chunk("OPTN", optn);
        w.Chunk("SOND", {0});
        w.Chunk("AUDO", {0});
        std::vector<uint8_t> data = w.Finish();
        ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
        EXPECT_TRUE(InOrder(Trace(), {"Process Chunk: SOND   4\n", newAudio ? "Audio_Load()\n" : "Sound_Init()\n",
                                      "Process Chunk: AUDO   4\n", newAudio ? "Audio_WAVs()\n" : "Wave_Init()\n"}))
            << newAudio;
    }
}

TEST_F(ContainerTest, StringsTableGivesTheTexts) {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"alpha", "", "gamma"});
    std::vector<uint8_t> data = w.Finish();
    // An entry of 0 stands for no text.
    uint32_t table = 8 + 8 + 4;
    // The table starts at 20, behind the container header (8), the chunk header (8) and the count
    // (4), so this clears the entry of index 1. That entry pointed at an empty text, which is not
    // the same as having none.
    std::memset(&data[table + 4], 0, 4);
    ASSERT_TRUE(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(IFFWad_StringCount(), 3);
    EXPECT_STREQ(IFFWad_String(0), "alpha");
    EXPECT_EQ(IFFWad_String(1), nullptr);
    EXPECT_STREQ(IFFWad_String(2), "gamma");
    // Indices outside 0 to 2 give no text and do not reach into the table.
    EXPECT_EQ(IFFWad_String(3), nullptr);
    EXPECT_EQ(IFFWad_String(-1), nullptr);
}

// ---------------------------------------------------------------------------
// Code, variables and functions

TEST_F(ContainerTest, CodeWalkStepsOverOperandsByTypeOnlyWithBit30) {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"vns_Script_a"});
    // push.d with its 8-byte operand, then a word of type .d without bit 30 (popz.d,
    // no operand): 16 bytes that only a correct step covers exactly.
    WriteCode(w, {{texts[0], {0xC0000000u, 0, 0x3FF00000u, 0x9F000000u}}});
    std::vector<uint8_t> data = w.Finish();
    ASSERT_TRUE(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())));
    // The walk must take 4 + 8 bytes for the first instruction and 4 for the second, which is 16.
    // If the last word were also given an 8-byte operand, the step would end at 24, beyond the
    // code.
    ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(IFFWad_CodeCount(), 1);
    const char* name;
    uint8_t* bytes;
    int32_t length;
    ASSERT_TRUE(IFFWad_CodeEntry(0, &name, &bytes, &length));
    EXPECT_STREQ(name, "vns_Script_a");
    // The length counts bytes: four words of 4.
    EXPECT_EQ(length, 16);
    EXPECT_FALSE(IFFWad_CodeEntry(1, &name, &bytes, &length));
}

// Bytecode of five two-word instructions; references at bytes 16, 0 and 32 in
// that chain order (distances -16 and +32), with flags in the top three bits.
struct ChainFixture {
    std::vector<uint8_t> data;
    // Container offset of the first instruction, to which the tests add the positions 0, 8, 16 and
    // 32.
    size_t code;
};

// Builds a chain that starts in the middle and runs back and then forward. Each reference word
// follows its instruction and holds the distance to the next instruction in the chain. For
// variables that distance has 29 bits and shares the word with three flag bits; for functions it
// fills the whole word.
ChainFixture ChainContainer(const char* id, const char* name, bool variable) {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"vns_Object_a", name});
    std::vector<uint32_t> words(10, 0);
    for (int i = 0; i < 5; ++i) words[2 * i] = 0xC0050000u;  // push.v with a reference word
    // For a variable, -16 is cut to 0x1FFFFFF0, and with the flags 0xA0000000 the stored word is
    // 0xBFFFFFF0. The reader has to extend the sign from 29 bits to get back to -16.
    auto distance = [variable](int32_t d, uint32_t flags) {
        return variable ? (flags | (static_cast<uint32_t>(d) & 0x1FFFFFFFu)) : static_cast<uint32_t>(d);
    };
    words[16 / 4 + 1] = distance(-16, 0xA0000000u);
    words[0 / 4 + 1] = distance(32, 0x40000000u);
    words[32 / 4 + 1] = distance(0x1234, 0xE0000000u);  // the last one's distance is never followed
    words[8 / 4 + 1] = 0x5555AAAAu;                      // no reference: untouched
    size_t code = WriteCode(w, {{texts[0], words}})[0];
    // Three references, the first being the instruction at byte 16. The count ends the walk, since
    // the last word has no end mark of its own.
    WriteReferences(w, id, {{texts[1], 3, static_cast<uint32_t>(code + 16)}});
    return {w.Finish(), code};
}

TEST_F(ContainerTest, VariableChainGetsTheIdAndKeepsItsFlags) {
    ChainFixture f = ChainContainer("VARI", "iff_chain_variable", true);
    // The variable chain is handled in the header pass and rewritten in place, so the test reads
    // the results from its own data afterwards.
    ASSERT_TRUE(IFFWad_PreScan(f.data.data(), static_cast<uint32_t>(f.data.size())));
    uint32_t id = static_cast<uint32_t>(Code_Variable_Find("iff_chain_variable"));
    // Takes the position of an instruction and reads the word behind it, where the reference lies.
    auto operand = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &f.data[f.code + at + 4], 4);
        return v;
    };
    // The lower 29 bits now hold the id in place of the distance, and the top three keep what was
    // there.
    EXPECT_EQ(operand(16), 0xA0000000u | id);
    EXPECT_EQ(operand(0), 0x40000000u | id);
    EXPECT_EQ(operand(32), 0xE0000000u | id);
    EXPECT_EQ(operand(8), 0x5555AAAAu);
    EXPECT_TRUE(InOrder(Trace(), {"VARI_Load()\n"}));
}

TEST_F(ContainerTest, FunctionChainGetsTheWholeWord) {
    // Code_Function_Add returns one more than the new function's id, hence the - 1. The name must
    // be registered before the dispatch, because an unknown one ends the process.
    int id = Code_Function_Add("iff_chain_function", NoBuiltin, 0) - 1;
    ChainFixture f = ChainContainer("FUNC", "iff_chain_function", false);
    ASSERT_TRUE(IFFWad_Dispatch(f.data.data(), static_cast<uint32_t>(f.data.size())));
    for (size_t at : {16, 0, 32}) {
        uint32_t v;
        std::memcpy(&v, &f.data[f.code + at + 4], 4);
        // No flag bits are kept here: the complete word becomes the id, at each of the three
        // positions.
        EXPECT_EQ(v, static_cast<uint32_t>(id)) << at;
    }
}

TEST_F(ContainerTest, UnknownFunctionEndsTheProcess) {
    ChainFixture f = ChainContainer("FUNC", "iff_no_such_function", false);
    // Unlike damaged data, which is refused with false, a function name the program does not have
    // ends the process with code 1. The call runs in a child process, so the test itself goes on.
    EXPECT_EXIT(IFFWad_Dispatch(f.data.data(), static_cast<uint32_t>(f.data.size())), ::testing::ExitedWithCode(1),
                "Unable to find function iff_no_such_function");
}

TEST_F(ContainerTest, VariableWithoutANameEndsTheProcess) {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"c"});
    size_t code = WriteCode(w, {{texts[0], {0xC0050000u, 0}}})[0];
    // A name offset of 0 means no name. The reference itself is valid, so the missing name is the
    // sole reason for ending.
    WriteReferences(w, "VARI", {{0, 1, static_cast<uint32_t>(code)}});
    std::vector<uint8_t> data = w.Finish();
    EXPECT_EXIT(IFFWad_PreScan(data.data(), static_cast<uint32_t>(data.size())), ::testing::ExitedWithCode(1),
                "Unable to find variable");
}

TEST_F(ContainerTest, LinkTablesAreBoundAndGlobalSlotsMade) {
    // The records cannot be const, because binding writes the ids into them. The lists of pointers
    // end with a null entry and carry no count.
    static VariableLinkRecord variable = {"iff_link_variable", 0, -1, -1};
    static VariableLinkRecord* variables[] = {&variable, nullptr};
    static FunctionLinkRecord known = {"iff_link_function", 0};
    static FunctionLinkRecord unknown = {"iff_link_missing", 0};
    static FunctionLinkRecord* functions[] = {&known, &unknown, nullptr};
    // The 3 is the number of global slots the program asks for, checked below against
    // g_GlobalSlotCount.
    static const CompiledGameCode code = {nullptr, 0, variables, functions, 3, 0, nullptr, 0};
    Code_InstallCompiledCode(&code);
    int id = Code_Function_Add("iff_link_function", NoBuiltin, 0) - 1;
    // Drops slots from earlier tests, so those found afterwards were made by this dispatch.
    Variable_Free();

    // Bound even when the data is refused.
    std::vector<uint8_t> data = {'F', 'O', 'R', 'M', 9, 0, 0, 0};
    // The header declares 9 bytes and none follow, so the data is refused at once. The link tables
    // are bound nevertheless.
    EXPECT_FALSE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(variable.id, Code_Variable_Find("iff_link_variable"));
    EXPECT_GE(variable.id, VARIABLE_USER_BASE);
    EXPECT_EQ(known.id, id);
    // In a link table an unknown function gets -1 and the process goes on, whereas the same case
    // in a FUNC chunk ends it.
    EXPECT_EQ(unknown.id, -1);
    ASSERT_NE(g_GlobalSlots, nullptr);
    EXPECT_EQ(g_GlobalSlotCount, 3);
    Variable_Free();
}

TEST_F(ContainerTest, CodeIndicesOutsideTheTableAreRefused) {
    // A reader without data: the check uses it for the chunk name in the report, and the offset is
    // handed over separately.
    IFFReader reader(nullptr, 0, "OBJT", 0, 0, nullptr);
    static const CompiledCodeEntry entries[3] = {};
    static const CompiledGameCode code = {entries, 3, nullptr, nullptr, 0, 0, nullptr, 0};
    Code_InstallCompiledCode(&code);
    // Three entries allow the indices 0 to 2. In addition -1 is accepted as "no code", so the
    // lowest refused value is -2 and the highest accepted one is 2.
    EXPECT_TRUE(IFFWad_CheckCodeIndex(-1, reader, 0));
    EXPECT_TRUE(IFFWad_CheckCodeIndex(2, reader, 0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(IFFWad_CheckCodeIndex(3, reader, 96));
    EXPECT_FALSE(IFFWad_CheckCodeIndex(-2, reader, 100));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("chunk OBJT, offset 96"), std::string::npos) << err;
    EXPECT_NE(err.find("chunk OBJT, offset 100"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// Textures and page entries

TEST_F(ContainerTest, TexturePagesNameTheTexturesMadeFromTheTextureChunk) {
    int before = GR_Texture_LoadFromChunk(nullptr, 0, 0);  // slot 0 is taken: ids differ from positions
    Wad w;
    size_t tpag = w.Begin("TPAG");
    w.U32(4);
    size_t table = w.Size();
    for (int i = 0; i < 4; ++i) w.U32(0);
    std::vector<size_t> entries;
    // The page numbers are positions in the texture chunk. The first two exist, 2 is one past the
    // last texture, and -1 names none.
    for (int16_t page : {1, 0, 2, -1}) {
        w.Patch(table + 4 * entries.size(), static_cast<uint32_t>(w.Size()));
        entries.push_back(w.Size());
        // Ten 16-bit fields take 20 bytes, which places the page number at offset 20 of the entry.
        // The lambda further down reads it there.
        for (int i = 0; i < 10; ++i) w.I16(static_cast<int16_t>(i));
        w.I16(page);
        w.I16(0);  // keeps the next entry aligned
    }
    w.End(tpag);
    size_t txtr = w.Begin("TXTR");
    w.U32(2);
    size_t records = w.Size();
    w.U32(0);
    w.U32(0);
    w.Patch(records, static_cast<uint32_t>(w.Size()));
    w.U32(3);  // flags: only bit 0 is passed on
    size_t image0 = w.U32(0);
    // The second record has an image offset of 0. It still takes a slot in the texture table, so
    // positions and ids stay in step.
    w.Patch(records + 4, static_cast<uint32_t>(w.Size()));
    w.U32(0);
    w.U32(0);  // no image
    size_t imageStart = w.Size();
    // The image lies behind both records, so its offset can be filled in only now.
    w.Patch(image0, static_cast<uint32_t>(imageStart));
    for (int i = 0; i < 6; ++i) w.U32(0x474E5089u);
    w.End(txtr);
    std::vector<uint8_t> data = w.Finish();
    uint32_t txtrLength = w.Word(txtr - 4);

    // TPAG comes first in the container, so its entries are already known when the textures are
    // made.
    ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    auto page = [&](size_t entry) {
        int16_t v;
        std::memcpy(&v, &data[entry + 20], 2);
        return v;
    };
    // The texture made before has the id before, so the two new ones get before + 1 and before +
    // 2. Page 1, the second texture, therefore becomes before + 2.
    EXPECT_EQ(page(entries[0]), before + 2);
    EXPECT_EQ(page(entries[1]), before + 1);
    EXPECT_EQ(page(entries[2]), 2);  // no third texture: kept
    EXPECT_EQ(page(entries[3]), -1);
    std::string trace = Trace();
    // The line is wanted at least twice, matching the two entries that have no texture to name.
    size_t first = trace.find("what!!!!\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(trace.find("what!!!!\n", first + 1), std::string::npos);

    const TextureEntry* t0 = GR_Texture_Get(before + 1);
    ASSERT_NE(t0, nullptr);
    EXPECT_EQ(t0->imageData, data.data() + imageStart);
    // The only image ends with its chunk.
    EXPECT_EQ(t0->imageSize, txtr + txtrLength - imageStart);
    EXPECT_EQ(t0->imageFlags, 1u);
    const TextureEntry* t1 = GR_Texture_Get(before + 2);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->imageData, nullptr);
}

TEST_F(ContainerTest, EachTextureImageEndsWhereTheNextOneStarts) {
    Wad w;
    w.Chunk("DAFL", {1});
    size_t txtr = w.Begin("TXTR");
    w.U32(3);
    size_t records = w.Size();
    for (int i = 0; i < 3; ++i) w.U32(0);
    // Holds where each record keeps its image offset, so that the images can be written in an
    // order of their own.
    std::vector<size_t> image(3);
    for (int i = 0; i < 3; ++i) {
        w.Patch(records + 4 * i, static_cast<uint32_t>(w.Size()));
        w.U32(0);
        image[i] = w.U32(0);
    }
    // The images lie in another order than their records: 2, 0, 1.
    std::vector<size_t> start(3);
    for (int i : {2, 0, 1}) {
        start[i] = w.Size();
        w.Patch(image[i], static_cast<uint32_t>(start[i]));
        // Each image has its own length, 12, 16 and 20 bytes for 0, 1 and 2, so a mixed-up end
        // shows in the size.
        for (int k = 0; k < 3 + i; ++k) w.U32(0x20574152u);
    }
    w.End(txtr);
    w.Chunk("DAFL", {1});  // the next chunk is not the last image's
    std::vector<uint8_t> data = w.Finish();
    uint32_t length = w.Word(txtr - 4);
    ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    // In file order the images are 2, 0, 1. Image 2 ends where 0 starts, 0 ends where 1 starts,
    // and 1 ends with the chunk. Taking the next record in place of the next position would give
    // image 0 the right size by chance but not the others.
    const uint32_t expect[3] = {static_cast<uint32_t>(start[1] - start[0]),
                                static_cast<uint32_t>(txtr + length - start[1]),
                                static_cast<uint32_t>(start[0] - start[2])};
    for (int i = 0; i < 3; ++i) {
        // SetUp emptied the texture table, so here the ids equal the positions 0 to 2.
        const TextureEntry* t = GR_Texture_Get(i);
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->imageData, data.data() + start[i]) << i;
        EXPECT_EQ(t->imageSize, expect[i]) << i;
    }
}

TEST_F(ContainerTest, TexturePagesAfterTheTextureChunkAreNotRewritten) {
    Wad w;
    // The reverse of the usual order: page numbers are turned into texture ids when the texture
    // chunk is handled, so entries that follow it keep the number from the file.
    w.Chunk("TXTR", {0});
    size_t tpag = w.Begin("TPAG");
    w.U32(1);
    // The argument is worked out before the word is written, so Size() + 4 is the offset just
    // behind this word, where the entry begins.
    w.U32(static_cast<uint32_t>(w.Size() + 4));
    size_t entry = w.Size();
    for (int i = 0; i < 11; ++i) w.I16(0);
    w.I16(0);
    w.End(tpag);
    std::vector<uint8_t> data = w.Finish();
    // Sets the low byte of the page number, which makes it 5. No such texture exists, so a visit
    // to this entry would also leave its line in the trace.
    data[entry + 20] = 5;
    ASSERT_TRUE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(data[entry + 20], 5);
    EXPECT_EQ(Trace().find("what!!!!"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Damaged data

struct DamageCase {
    // Becomes part of the test's name, so it may contain only letters, digits and underscores.
    const char* name;
    std::vector<uint8_t> (*build)();
    // Which pass has to refuse the data. Some damage lies in places that just one of the passes
    // reads, and for Both each pass is tested on a fresh copy.
    enum Pass { PreScan, Dispatch, Both } pass;
    const char* report;  // expected "chunk X, offset N" part of the report: N is where the bad word lies
};

std::vector<uint8_t> Truncated() {
    Wad w;
    WriteGeneral(w, General{});
    std::vector<uint8_t> d = w.Finish();
    // The header keeps its old length, so size = length + 8 no longer holds. The report names
    // offset 4, the length word.
    d.resize(d.size() - 6);
    return d;
}
std::vector<uint8_t> FormLengthTooLarge() {
    Wad w;
    w.Chunk("DAFL", {1});
    std::vector<uint8_t> d = w.Finish();
    // The container has 20 bytes and declares 12. Raised to 16, it would need 24.
    d[4] += 4;
    return d;
}
// Five bytes, fewer than the 8 of the header, so even the length word is incomplete.
std::vector<uint8_t> ShorterThanHeader() { return {'F', 'O', 'R', 'M', 0}; }
std::vector<uint8_t> NoForm() {
    Wad w;
    w.Chunk("DAFL", {1});
    std::vector<uint8_t> d = w.Finish();
    d[0] = 'X';
    return d;
}
std::vector<uint8_t> ChunkPastTheEnd() {
    Wad w;
    w.Chunk("DAFL", {1});
    // The second chunk's identifier is at 20 and its length at 24, which is the offset the report
    // names.
    size_t at = w.Size();
    w.Chunk("TXTR", {0});
    std::vector<uint8_t> d = w.Finish();
    d[at + 4] = 40;  // 4 bytes of data declared as 40
    return d;
}
std::vector<uint8_t> HeaderPastTheEnd() {
    Wad w;
    w.Chunk("DAFL", {1});
    // Two stray bytes at offset 20 that Finish counts in the declared length. The total is
    // consistent, but what is left is too short for a chunk header of 8 bytes.
    w.Bytes().push_back('X');
    w.Bytes().push_back('Y');
    return w.Finish();
}
std::vector<uint8_t> TextPastTheEnd() {
    Wad w;
    General g;
    // The config name is word 2 of the chunk, at 16 + 8 = 24. The report gives that place and not
    // the impossible target.
    g.config = 0x7FFFFFF0u;
    WriteGeneral(w, g);
    return w.Finish();
}
std::vector<uint8_t> TextWithoutTerminator() {
    Wad w;
    uint32_t text = w.Strings({"Vimble"})[0];
    General g;
    g.display = text;
    WriteGeneral(w, g);
    std::vector<uint8_t> d = w.Finish();
    // Overwrites the zero behind the six letters. The padding byte after it is still zero, so the
    // reader must check the byte at the stated length and not merely find some zero later on.
    d[text + 6] = '!';
    return d;
}
std::vector<uint8_t> TextLengthPastTheEnd() {
    Wad w;
    uint32_t text = w.Strings({"Vimble"})[0];
    General g;
    g.display = text;
    WriteGeneral(w, g);
    std::vector<uint8_t> d = w.Finish();
    // Chosen so that a 32-bit sum wraps: the text starts at 28, and 28 + 0xFFFFFFF0 gives 12,
    // which would look like a place inside the data. The bounds check has to hold for such lengths
    // too.
    uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(&d[text - 4], &huge, 4);
    return d;
}
std::vector<uint8_t> GeneralTooShort() {
    Wad w;
    // Version 13 with six words, 24 bytes in all. The report names offset 56, which is 16 + 4 *
    // 10, the word of the display name.
    w.Chunk("GEN8", {0x0D01, 0, 0, 0, 0, 0});
    return w.Finish();
}
std::vector<uint8_t> RoomOrderPastTheChunk() {
    Wad w;
    General g;
    g.rooms = {1};
    size_t start = WriteGeneral(w, g);
    std::vector<uint8_t> d = w.Finish();
    uint32_t many = 1000;
    // The count word of version 13 lies at 16 + 4 * 31 = 140. It now promises 1000 rooms where one
    // is stored.
    std::memcpy(&d[start + 31 * 4], &many, 4);
    return d;
}
std::vector<uint8_t> StringEntryPastTheEnd() {
    Wad w;
    w.Strings({"a"});
    std::vector<uint8_t> d = w.Finish();
    uint32_t far = 0x10000;
    // Offset 20 is the first entry of the strings table, which now points to 65536, far outside
    // this small container.
    std::memcpy(&d[20], &far, 4);
    return d;
}
std::vector<uint8_t> CodeCountPastTheChunk() {
    Wad w;
    uint32_t name = w.Strings({"c"})[0];
    // The entry's bytes are the last of the data; the count sits 16 bytes before them.
    size_t code = WriteCode(w, {{name, {0}}})[0];
    std::vector<uint8_t> d = w.Finish();
    uint32_t many = 50;
    // Going back from the code there are the length, the name, the table entry and then the count,
    // 16 bytes in all. Fifty entries would need a table of 200 bytes.
    std::memcpy(&d[code - 16], &many, 4);
    return d;
}
std::vector<uint8_t> OperandPastItsCode() {
    Wad w;
    uint32_t name = w.Strings({"c"})[0];
    WriteCode(w, {{name, {0xC0000000u, 0}}});  // push.d needs 8 operand bytes, 4 are there
    return w.Finish();
}
std::vector<uint8_t> VariableReferenceOutsideCode() {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"c", "iff_damage_variable"});
    WriteCode(w, {{texts[0], {0xC0050000u, 0}}});
    // Points at the strings chunk, outside CODE.
    WriteReferences(w, "VARI", {{texts[1], 1, 16}});
    return w.Finish();
}
std::vector<uint8_t> VariableChainLeavesCode() {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"c", "iff_damage_variable"});
    size_t code = WriteCode(w, {{texts[0], {0xC0050000u, 0x1000u}}})[0];
    // The first reference is valid, but its distance of 0x1000 leads 4096 bytes on, out of code
    // that is 8 bytes long. The count of 2 makes the reader follow it.
    WriteReferences(w, "VARI", {{texts[1], 2, static_cast<uint32_t>(code)}});
    return w.Finish();
}
std::vector<uint8_t> VariableChainLoops() {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"c", "iff_damage_variable"});
    // 0 -> 8 -> 0: the third reference comes back to the first.
    size_t code = WriteCode(w, {{texts[0], {0xC0050000u, 8, 0xC0050000u, 0x1FFFFFF8u}}})[0];
    // The count must be 3 for the loop to matter: with 2 the walk would end at the second
    // reference without using its distance. That distance, 0x1FFFFFF8, is -8 in 29 bits.
    WriteReferences(w, "VARI", {{texts[1], 3, static_cast<uint32_t>(code)}});
    return w.Finish();
}
std::vector<uint8_t> VariablePartialRecord() {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"iff_damage_variable"});
    // Two words where a record needs three, so the offset of the first reference is missing.
    WriteReferences(w, "VARI", {{texts[0], 0}});
    return w.Finish();
}
std::vector<uint8_t> FunctionReferenceOutsideCode() {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"c", "iff_damage_function"});
    WriteCode(w, {{texts[0], {0xDA020000u, 0}}});
    // The name is one that the test registers, so the reader gets past the name and has to refuse
    // the offset, which lies at 108.
    WriteReferences(w, "FUNC", {{texts[1], 1, 0xFFFFFF00u}});
    return w.Finish();
}
std::vector<uint8_t> TextureRecordPastTheEnd() {
    Wad w;
    // One texture, whose record offset at 16 + 4 = 20 points far beyond the data.
    w.Chunk("TXTR", {1, 0x00FFFFFFu});
    return w.Finish();
}
std::vector<uint8_t> PageEntryPastTheEnd() {
    Wad w;
    w.Chunk("TPAG", {1, 0x00FFFFFFu});
    w.Chunk("TXTR", {0});
    return w.Finish();
}

// The expected offsets follow from the builder's fixed layout, so a changed text length or chunk
// order moves them. For 108, the strings chunk ends at 60, the code chunk at 92, and the VARI or
// FUNC data starts at 100 with the first reference in its third word. Reports that end at the word
// "offset" leave the number unchecked.
const DamageCase DamageCases[] = {
    {"Truncated", Truncated, DamageCase::Both, "chunk FORM, offset 4"},
    {"FormLengthTooLarge", FormLengthTooLarge, DamageCase::Both, "chunk FORM, offset 4"},
    {"ShorterThanHeader", ShorterThanHeader, DamageCase::Both, "chunk FORM, offset 0"},
    {"NoForm", NoForm, DamageCase::Both, "chunk FORM, offset 0"},
    {"ChunkPastTheEnd", ChunkPastTheEnd, DamageCase::Both, "chunk TXTR, offset 24"},
    {"HeaderPastTheEnd", HeaderPastTheEnd, DamageCase::Both, "chunk FORM, offset 20"},
    {"TextPastTheEnd", TextPastTheEnd, DamageCase::PreScan, "chunk GEN8, offset 24"},
    {"TextWithoutTerminator", TextWithoutTerminator, DamageCase::PreScan, "chunk STRG, offset 28"},
    {"TextLengthPastTheEnd", TextLengthPastTheEnd, DamageCase::PreScan, "chunk STRG, offset 24"},
    {"GeneralTooShort", GeneralTooShort, DamageCase::Both, "chunk GEN8, offset 56"},
    {"RoomOrderPastTheChunk", RoomOrderPastTheChunk, DamageCase::Dispatch, "chunk GEN8, offset 140"},
    {"StringEntryPastTheEnd", StringEntryPastTheEnd, DamageCase::PreScan, "chunk STRG, offset 20"},
    {"CodeCountPastTheChunk", CodeCountPastTheChunk, DamageCase::Both, "chunk CODE, offset"},
    {"OperandPastItsCode", OperandPastItsCode, DamageCase::Dispatch, "chunk CODE, offset"},
    {"VariableReferenceOutsideCode", VariableReferenceOutsideCode, DamageCase::PreScan, "chunk VARI, offset 108"},
    {"VariableChainLeavesCode", VariableChainLeavesCode, DamageCase::PreScan, "chunk VARI, offset"},
    {"VariableChainLoops", VariableChainLoops, DamageCase::PreScan, "reference chain loops"},
    {"VariablePartialRecord", VariablePartialRecord, DamageCase::PreScan, "chunk VARI, offset"},
    {"FunctionReferenceOutsideCode", FunctionReferenceOutsideCode, DamageCase::Dispatch,
     "chunk FUNC, offset 108"},
    {"TextureRecordPastTheEnd", TextureRecordPastTheEnd, DamageCase::Dispatch, "chunk TXTR, offset 20"},
    {"PageEntryPastTheEnd", PageEntryPastTheEnd, DamageCase::Dispatch, "chunk TPAG, offset 20"},
};

class DamageTest : public ContainerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, IsRefusedWithTheChunkAndOffset) {
    const DamageCase& c = GetParam();
    // Must be known before the data is read, since an unknown function name would end the process
    // and hide the damage the FUNC case is about.
    Code_Function_Add("iff_damage_function", NoBuiltin, 0);
    // Exactly sized heap blocks: a read past the end is caught by the sanitizer.
    std::vector<uint8_t> data = c.build();
    // At least one byte is requested, because malloc may return null for a size of 0.
    auto* block = static_cast<uint8_t*>(std::malloc(data.size() ? data.size() : 1));
    std::memcpy(block, data.data(), data.size());
    uint32_t size = static_cast<uint32_t>(data.size());

    testing::internal::CaptureStderr();
    if (c.pass != DamageCase::Dispatch) {
        EXPECT_FALSE(IFFWad_PreScan(block, size));
    }
    if (c.pass != DamageCase::PreScan) {
        // The header pass rewrites variable references in place, so the second pass gets the
        // original bytes again.
        std::memcpy(block, data.data(), data.size());
        EXPECT_FALSE(IFFWad_Dispatch(block, size));
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Game data damaged"), std::string::npos) << err;
    EXPECT_NE(err.find(c.report), std::string::npos) << err;
    // The same report reaches the trace console.
    EXPECT_NE(Trace().find(c.report), std::string::npos);
    // The loader may still refer to the block, so it has to let go before the memory is freed.
    IFFWad_Free();
    std::free(block);
}

// Names the tests by case instead of by number, so a failure tells which kind of damage was let
// through.
INSTANTIATE_TEST_SUITE_P(Cases, DamageTest, ::testing::ValuesIn(DamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST_F(ContainerTest, SizeMismatchReadsNoChunk) {
    std::vector<uint8_t> data = FormLengthTooLarge();
    // The report on stderr is expected here and checked elsewhere, so it is captured and dropped
    // to keep the test output readable.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(IFFWad_Dispatch(data.data(), static_cast<uint32_t>(data.size())));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Trace().find("Process Chunk"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Debug side file

// blockEntry, when not null, receives the offset of the DBGI entry of code index 1.
std::vector<uint8_t> DebugFile(size_t* blockEntry = nullptr) {
    // The chunk data starts at 16: the text's length there, the letters at 20, the word pointing
    // at them at 28 and the debug block at 32. The last chunk ends the file at 112.
    Wad w;
    // The texts and blocks the tables point at, in a chunk the reader does not know.
    size_t blocks = w.Begin("SRCS");
    uint32_t source = w.Text("x = 1;");
    // SCPT does not point at the text itself but at this word, which in turn holds the text's
    // offset.
    size_t holder = w.U32(source);
    // A debug block is a count followed by that many words, here 11 and 22.
    size_t block = w.U32(2);
    w.U32(11);
    w.U32(22);
    w.End(blocks);
    size_t dbgi = w.Begin("DBGI");
    w.U32(2);
    // Code index 0 has no debug block, which an offset of 0 expresses.
    w.U32(0);
    // Taken before the word is written, so that a test can damage exactly this entry later.
    if (blockEntry) *blockEntry = w.Size();
    w.U32(static_cast<uint32_t>(block));
    w.End(dbgi);
    w.Chunk("SCPT", {1, static_cast<uint32_t>(holder)});
    // Three instance words behind their count. The reader hands them out without the count, so 16
    // bytes of chunk become 12 bytes of data.
    w.Chunk("INST", {3, 7, 8, 9});
    w.End(w.Begin("ZZZZ"));
    return w.Finish();
}

TEST_F(ContainerTest, DebugFileRecordsItsChunks) {
    std::vector<uint8_t> data = DebugFile();
    // Unknown chunks such as SRCS and ZZZZ are accepted here, while in the game data an unknown
    // chunk makes the dispatch return false.
    ASSERT_TRUE(IFFWad_LoadDebugFile(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_TRUE(InOrder(Trace(), {"Process Chunk: SRCS   28\n", "Process Chunk: DBGI   12\n", "Process Chunk: SCPT   8\n",
                                  "Process Chunk: INST   16\n", "Process Chunk: ZZZZ   0\n"}));
    uint32_t count;
    const uint8_t* words;
    EXPECT_FALSE(IFFWad_DebugInfo(0, &count, &words));  // offset 0: none
    ASSERT_TRUE(IFFWad_DebugInfo(1, &count, &words));
    EXPECT_EQ(count, 2u);
    // words is a byte pointer placed behind the count, so byte 4 is the low byte of the second
    // word, 22.
    EXPECT_EQ(words[4], 22);
    EXPECT_FALSE(IFFWad_DebugInfo(2, &count, &words));
    EXPECT_STREQ(IFFWad_DebugSource(0), "x = 1;");
    EXPECT_EQ(IFFWad_DebugSource(1), nullptr);
    uint32_t bytes;
    const uint8_t* inst = IFFWad_DebugInstances(&count, &bytes);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes, 12u);
    EXPECT_EQ(inst[0], 7);
}

TEST_F(ContainerTest, DamagedDebugFileIsNotUsed) {
    // One entry per code index: more entries than the program has compiled code is damage too.
    static const CompiledCodeEntry entries[1] = {};
    // One compiled entry against the two of the DBGI table.
    static const CompiledGameCode oneEntry = {entries, 1, nullptr, nullptr, 0, 0, nullptr, 0};
    // Each round damages a newly built file in one way. The installed code stays in place after
    // its round, so that case has to be the last, or it would cause the refusal of the others as
    // well.
    for (int damage = 0; damage < 3; ++damage) {
        size_t blockEntry;
        std::vector<uint8_t> data = DebugFile(&blockEntry);
        if (damage == 0) data[4] += 1;  // size no longer L + 8
        // The entry's low byte turns the block offset from 32 into 200, beyond the 112 bytes of
        // the file.
        if (damage == 1) data[blockEntry] = 200;  // the debug block beyond the file
        if (damage == 2) Code_InstallCompiledCode(&oneEntry);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(IFFWad_LoadDebugFile(data.data(), static_cast<uint32_t>(data.size())));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Debug file damaged"), std::string::npos) << err;
        uint32_t count;
        const uint8_t* words;
        // A refused file must leave nothing usable, not even the parts that were sound.
        EXPECT_FALSE(IFFWad_DebugInfo(1, &count, &words));
        EXPECT_EQ(IFFWad_DebugSource(0), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Locating the game data

class LoadGameTest : public ContainerTest {
protected:
    // The base class goes first, because it sets up the trace file and clears the loader before
    // the folders are prepared.
    void SetUp() override {
        ContainerTest::SetUp();
        m_folder = TestFilePath("game") + "/";
        // The result is not checked, as the folder may be there from an earlier run.
        mkdir(m_folder.c_str(), 0755);
        LoadSave_SetProgramFolder(m_folder.c_str());
        LoadSave_SetWorkingDirectory(nullptr);
        Runner_FreeFolders();
    }
    void TearDown() override {
        // An options.ini with Trace=1 switches this on, and it would stay on for later tests.
        g_TraceFlag = false;
        LoadSave_SetProgramFolder(nullptr);
        LoadSave_SetWorkingDirectory(nullptr);
        Runner_SetGameFilePath(nullptr);
        Runner_FreeFolders();
        ContainerTest::TearDown();
    }
    std::string m_folder;
};

// The smallest game these tests need: the strings come first because the general chunk stores
// their offsets. Each call yields the same bytes, so a second call can serve as the expected
// content.
std::vector<uint8_t> SmallGame() {
    Wad w;
    std::vector<uint32_t> texts = w.Strings({"Master", "VimbleTest"});
    General g;
    g.config = texts[0];
    g.display = texts[1];
    WriteGeneral(w, g);
    return w.Finish();
}

TEST_F(LoadGameTest, ReadsTheGameFileWithOptionsAndSideFileBesideIt) {
    std::string game = m_folder + "game.win";
    WriteFile(game, SmallGame());
    // The side file is found by replacing the game file's extension, so both share the stem
    // "game".
    WriteFile(m_folder + "game.zrdebug", DebugFile());
    {
        // The inner scope closes the stream, which writes the text to disk before the loader looks
        // for it.
        std::ofstream ini(m_folder + "options.ini");
        ini << "[DEFAULT]\nTrace=1\n";
    }
    Runner_SetGameFilePath(game.c_str());
    ASSERT_TRUE(RunnerLoadGame());
    EXPECT_STREQ(GameFilePath, game.c_str());
    EXPECT_NE(g_IFFWad.optionsIni, nullptr);
    EXPECT_TRUE(g_TraceFlag);  // "options.ini" went to the options reader
    EXPECT_NE(g_IFFWad.debugData, nullptr);
    std::vector<uint8_t> expected = SmallGame();
    ASSERT_EQ(g_IFFWad.size, expected.size());
    EXPECT_EQ(std::memcmp(g_IFFWad.data, expected.data(), expected.size()), 0);
    std::string hashes(73, '#');
    // Fixes the order of the steps: options first, then the debug side file, and the game itself
    // last, so the options are in force while the rest is read.
    EXPECT_TRUE(InOrder(Trace(), {"RunnerLoadGame: " + game + "\n", hashes + "\n",
                                  "####!!!!$$$$$$ pwd - " + m_folder + "\n", hashes + "\n",
                                  "RunnerLoadGame() - " + game + "\n",
                                  "Checking if INIFile " + m_folder + "options.ini Exists\n",
                                  "Process Chunk: DBGI", "Reading File " + game + "\n",
                                  "Loaded File " + game + "(" + std::to_string(expected.size()) + ")\n",
                                  "IFF wad found\n"}));
    EXPECT_EQ(Trace().find("!!!!No INI File"), std::string::npos);
    // RunnerLoadGame only brings the bytes into memory. The header pass and the dispatch are
    // separate calls, made here in the order they require.
    ASSERT_TRUE(IFFWad_PreScan(g_IFFWad.data, g_IFFWad.size));
    ASSERT_TRUE(LoadGameData());
}

TEST_F(LoadGameTest, NameWithoutDotHasNoSideFileAndNoIniIsReported) {
    // The '.' of the folder name is no extension of the file.
    std::string folder = m_folder + "dir.d/";
    mkdir(folder.c_str(), 0755);
    LoadSave_SetProgramFolder(folder.c_str());
    std::string game = folder + "game";
    WriteFile(game, SmallGame());
    // The trap for a search through the whole path: cutting at its last '.' gives "dir", and this
    // file would be taken as the side file.
    WriteFile(m_folder + "dir.zrdebug", DebugFile());
    // The second trap, for a reader that adds the extension to a name without one.
    WriteFile(folder + "game.zrdebug", DebugFile());
    Runner_SetGameFilePath(game.c_str());
    ASSERT_TRUE(RunnerLoadGame());
    EXPECT_EQ(g_IFFWad.debugData, nullptr);
    EXPECT_EQ(g_IFFWad.optionsIni, nullptr);
    EXPECT_TRUE(InOrder(Trace(), {"Checking if INIFile " + folder + "options.ini Exists\n",
                                  "!!!!No INI File " + folder + "options.ini\n"}));
    EXPECT_EQ(Trace().find("Process Chunk"), std::string::npos);
}

TEST_F(LoadGameTest, DamagedGameFileIsRefused) {
    std::string game = m_folder + "game.win";
    std::vector<uint8_t> data = SmallGame();
    // One byte less than the header declares, so the length check refuses it when the file is
    // loaded, before any chunk is visited.
    data.pop_back();
    WriteFile(game, data);
    Runner_SetGameFilePath(game.c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunnerLoadGame());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("chunk FORM, offset 4"), std::string::npos) << err;
}

TEST_F(LoadGameTest, MissingGameEndsTheProcess) {
    std::string game = m_folder + "absent.win";
    // A path that was given but does not exist ends the process; it does not fall back to other
    // places.
    Runner_SetGameFilePath(game.c_str());
    EXPECT_EXIT(RunnerLoadGame(), ::testing::ExitedWithCode(1), "Unable to find game!!");
}

TEST_F(LoadGameTest, NoGameFileAndNoDataInsideTheProgramEndsTheProcess) {
    // SetUp installed no compiled code and no path was set, so neither source of game data exists.
    EXPECT_EXIT(RunnerLoadGame(), ::testing::ExitedWithCode(1), "Unable to find game!!");
}

TEST_F(LoadGameTest, GameInsideTheProgramIsACopyAndLooksBesideTheProgram) {
    // Static, because the installed code record keeps a pointer to these bytes until TearDown
    // removes it.
    static std::vector<uint8_t> embedded;
    embedded = SmallGame();
    static CompiledGameCode code;
    // The last two fields are the embedded game and its size; the tables of code and links stay
    // empty.
    code = {nullptr, 0, nullptr, nullptr, 0, 0, embedded.data(), static_cast<uint32_t>(embedded.size())};
    Code_InstallCompiledCode(&code);
    ASSERT_TRUE(RunnerLoadGame());
    std::string program = GetProgramFileName();
    EXPECT_EQ(std::string(GameFilePath), program);
    // The loader needs memory of its own, since the passes rewrite references inside the data and
    // the program's embedded bytes must stay as they are.
    ASSERT_NE(g_IFFWad.data, embedded.data());
    EXPECT_EQ(std::memcmp(g_IFFWad.data, embedded.data(), embedded.size()), 0);
    // With embedded data the program's own path serves as the game file path, so options.ini is
    // looked for in the program's folder.
    std::string folder = program.substr(0, program.rfind('/'));
    EXPECT_TRUE(InOrder(Trace(), {"Checking if INIFile " + folder + "/options.ini Exists\n",
                                  "Reading File " + program + "\n", "IFF wad found\n"}));
    // Once freed, the program's data counts as gone: a restart reads the file it was given.
    IFFWad_Free();
    Runner_SetGameFilePath((m_folder + "absent.win").c_str());
    EXPECT_EXIT(RunnerLoadGame(), ::testing::ExitedWithCode(1), "Unable to find game!!");
}

}  // namespace
