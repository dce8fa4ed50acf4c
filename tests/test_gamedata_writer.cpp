// The game-data writer: container and chunk layouts byte for byte, the shared
// strings, the reference chains over bytecode, the index header, the embedded
// source, and the vimble-wad tool end to end.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonText.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "tests/TestFiles.h"
#include "tests/WriterOutput.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

using GameData::GameDataBuilder;
using namespace WriterOutput;

// Joins two bytes, low byte first, into a signed half-word. The shift binds tighter than the OR
// and both run as int, so the cast back to 16 bits restores the sign: bytes 00 80 give 0x8000,
// which comes out as -32768. Texture page records are read through it because their fields are
// half-words.
int16_t Half(const Data& d, size_t at) { return static_cast<int16_t>(d[at] | d[at + 1] << 8); }

// ---------------------------------------------------------------------------
// Container

TEST(GameDataWriter, ContainerHoldsTheChunksInTheEnginesOrder) {
    // The builder holds a name, one texture, one texture page and one raw chunk, yet the container
    // must list the writer's usual chunks too: a kind without resources, such as SOND or PATH,
    // still gets its chunk.
    GameDataBuilder b;
    b.General().name = "Vimble";
    b.AddTexture("page", 1, {1, 2, 3});
    b.AddTexturePage("spr", {});
    b.SetRawChunk("HELP", {9, 9});
    const Data d = Build(b);
    std::vector<std::string> ids;
    for (const Chunk& c : Chunks(d)) ids.push_back(c.id);
    // HELP has no place in the writer's own order, so the raw chunk lands behind AUDO, the last of
    // the writer's chunks.
    EXPECT_EQ(ids, (std::vector<std::string>{"GEN8", "OPTN", "SOND", "SPRT", "PATH", "SCPT", "FONT", "TMLN", "OBJT",
                                              "ROOM", "TPAG", "CODE", "VARI", "FUNC", "STRG", "TXTR", "AUDO", "HELP"}));
    // Chunks follow each other with nothing between: the first header right after the FORM words.
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 12), "GEN8");
    // A chunk's start is the offset of its contents, past the header. Start plus two reaching the
    // end of the data shows that a two-byte chunk is written with its exact length and no padding
    // behind it.
    const Chunk help = Find(Chunks(d), "HELP");
    EXPECT_EQ(help.length, 2u);
    EXPECT_EQ(help.start + 2, d.size());
}

// A raw chunk whose id the order knows takes that slot: OPTN stays second although its bytes are
// foreign, and DAFL appears between ROOM and TPAG. An omitted chunk leaves no header behind, so
// FUNC vanishes from the list instead of showing up with length 0.
TEST(GameDataWriter, RawChunkTakesTheWritersPlaceAndOmittedChunksAreLeftOut) {
    GameDataBuilder b;
    b.SetRawChunk("OPTN", {1, 2, 3, 4, 5});
    b.SetRawChunk("DAFL", {});
    b.OmitChunk("FUNC");
    b.General().id = "GEN7";
    {
        // Sprite records must land on word boundaries: a chunk before SPRT that is not whole words is refused.
        GameDataBuilder misaligned = b;
        // The sprite goes into a copy of the builder, so the build of b further down still has no
        // sprite records and is accepted despite the five-byte OPTN chunk.
        misaligned.AddSprite({});
        EXPECT_NE(BuildError(misaligned).find("chunk SPRT would start at byte"), std::string::npos);
    }
    const Data d = Build(b);
    std::vector<std::string> ids;
    for (const Chunk& c : Chunks(d)) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"GEN7", "OPTN", "SOND", "SPRT", "PATH", "SCPT", "FONT", "TMLN", "OBJT",
                                              "ROOM", "DAFL", "TPAG", "CODE", "VARI", "STRG", "TXTR", "AUDO"}));
    // The length stays 5 and is not rounded up to whole words. The walk in Chunks still finds the
    // chunks behind it, which shows that the next header follows directly after the fifth byte.
    const Chunk optn = Find(Chunks(d), "OPTN");
    ASSERT_EQ(optn.length, 5u);
    EXPECT_EQ(d[optn.start + 4], 5);
    // An empty raw chunk is still a chunk: it has a header and length 0, unlike an omitted one.
    EXPECT_EQ(Find(Chunks(d), "DAFL").length, 0u);

    GameDataBuilder bad;
    // The name is a text, and texts live in STRG, so a container that has a name cannot do without
    // that chunk. The error must name the chunk that was left out.
    bad.General().name = "x";
    bad.OmitChunk("STRG");
    EXPECT_NE(BuildError(bad).find("STRG"), std::string::npos);
    // The id of the general chunk can be changed, as GEN7 above shows, but not to just anything:
    // GEN9 is refused and the error repeats the id.
    GameDataBuilder badId;
    badId.General().id = "GEN9";
    EXPECT_NE(BuildError(badId).find("GEN9"), std::string::npos);
}

// ---------------------------------------------------------------------------
// General chunk

TEST(GameDataWriter, GeneralChunkWordsOfVersion13) {
    // Each field gets its own value, so a field written to the wrong word shows up as a wrong
    // number and not as a lucky match. Words that no field here fills are checked for zero
    // separately.
    GameDataBuilder b;
    GameData::GeneralChunk& g = b.General();
    g.name = "Vimble";
    g.configName = "Default";
    g.lastInstanceId = 100019;
    g.lastTileId = 10000000;
    g.gameId = 4242;
    g.displayName = "Vimble Display";
    g.windowWidth = 640;
    g.windowHeight = 360;
    g.windowFlags = 0x2004;
    g.caption = "Vimble!";
    g.featureMask = 0x0000000500000004ull;
    g.steamAppId = 123456;
    g.roomOrder = {0, 1, 2, 3};
    const Data d = Build(b);
    const Chunk gen = Find(Chunks(d), "GEN8");
    // Reads word i of the general chunk. The expectations can then use word numbers, while the
    // byte position is the chunk start plus four times the number.
    auto w = [&](size_t i) { return Word(d, gen.start + 4 * i); };
    // Words 0 to 30 are fixed fields, word 31 is the room count and four room indices follow. That
    // makes 36 words, or 144 bytes.
    EXPECT_EQ(gen.length, (31u + 1 + 4) * 4);
    EXPECT_EQ(d[gen.start + 1], 13);  // the version is byte 1 of word 0
    // Checking the whole word as 13 << 8 also proves that bytes 0, 2 and 3 around the version are
    // zero.
    EXPECT_EQ(w(0), 13u << 8);
    // A text field holds an offset into the container, not the text. TextAt follows the offset, so
    // this checks the word and the string it leads to at once.
    EXPECT_EQ(TextAt(d, w(1)), "Vimble");
    EXPECT_EQ(TextAt(d, w(2)), "Default");
    EXPECT_EQ(w(3), 100019u);
    EXPECT_EQ(w(4), 10000000u);
    EXPECT_EQ(w(5), 4242u);
    // These are the words between the named fields. A field that slipped by one word would leave a
    // value in one of them, and the streamed index tells which.
    for (size_t i : {6, 7, 8, 9, 11, 12, 13, 14, 18, 19, 20, 21, 22, 23, 24, 26, 27}) EXPECT_EQ(w(i), 0u) << i;
    EXPECT_EQ(TextAt(d, w(10)), "Vimble Display");
    EXPECT_EQ(w(15), 640u);
    EXPECT_EQ(w(16), 360u);
    EXPECT_EQ(w(17), 0x2004u);
    EXPECT_EQ(TextAt(d, w(25)), "Vimble!");
    // The 64-bit mask 0x0000000500000004 is split over two words: the low half, 4, goes to word 28
    // and the high half, 5, to word 29.
    EXPECT_EQ(w(28), 4u);  // low word first
    EXPECT_EQ(w(29), 5u);
    EXPECT_EQ(w(30), 123456u);
    EXPECT_EQ(w(31), 4u);
    // The room indices follow the count word directly, in the order they were given.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(w(32 + i), i);
}

// The room order sits where each version's reader looks for it.
TEST(GameDataWriter, GeneralChunkRoomOrderPositionByVersion) {
    // One version together with the word that holds its room count. Fields added by later versions
    // push the count back: the caption moves it from word 25 to 26 at version 10, the two mask
    // words move it from 28 to 30 at version 12, and the Steam id moves it to 31 at version 13.
    struct Case {
        int version;
        size_t countWord;
        bool caption, mask, steam;  // fields that exist at this version
    };
    const Case cases[] = {
        {8, 25, false, false, false},  {9, 25, false, false, false}, {10, 26, true, false, false},
        {11, 28, true, false, false},  {12, 30, true, true, false},   {13, 31, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        GameDataBuilder b;
        GameData::GeneralChunk& g = b.General();
        g.version = c.version;
        g.displayName = "D";
        g.windowWidth = 320;
        // A field is set just where its version has room for it. Setting it elsewhere makes the
        // build fail, as the refusals in the next test show, and the case could not be measured.
        if (c.caption) g.caption = "C";
        if (c.mask) g.featureMask = 4;
        if (c.steam) g.steamAppId = 77;
        g.roomOrder = {5, -1, 7};
        const Data d = Build(b);
        const Chunk gen = Find(Chunks(d), "GEN8");
        auto w = [&](size_t i) { return Word(d, gen.start + 4 * i); };
        EXPECT_EQ(d[gen.start + 1], c.version);
        // The words before the count number exactly countWord, then come the count and three
        // rooms. For version 10 that is (26 + 4) * 4 = 120 bytes.
        EXPECT_EQ(gen.length, (c.countWord + 4) * 4);
        EXPECT_EQ(w(c.countWord), 3u);
        EXPECT_EQ(w(c.countWord + 1), 5u);
        // Room entries are signed, and a -1 must survive as the word 0xFFFFFFFF instead of being
        // dropped or refused.
        EXPECT_EQ(w(c.countWord + 2), 0xFFFFFFFFu);
        EXPECT_EQ(w(c.countWord + 3), 7u);
        EXPECT_EQ(TextAt(d, w(10)), "D");
        EXPECT_EQ(w(15), 320u);
        if (c.caption) {
            EXPECT_EQ(TextAt(d, w(25)), "C");
        }
        if (c.mask) {
            EXPECT_EQ(w(28), 4u);
        }
        if (c.steam) {
            EXPECT_EQ(w(30), 77u);
        }
    }
}

// Outside versions 8 to 13 the room list is laid over words that other fields use as well. The
// first half pins the layouts that still work, the second half the clashes that the writer has to
// refuse.
TEST(GameDataWriter, GeneralChunkOutsideVersions8To13) {
    {  // below 8: the count is word 9, the window words do not exist
        GameDataBuilder b;
        b.General().version = 7;
        b.General().displayName = "D";
        const Data d = Build(b);
        const Chunk gen = Find(Chunks(d), "GEN8");
        // The chunk has 15 words, 0 to 14, so the window size, which would sit in words 15 and 16,
        // has no place. The empty room order leaves word 9 as a zero count and word 10 free for
        // the display name; with a room in the list both would want word 10.
        EXPECT_EQ(gen.length, 15u * 4);
        EXPECT_EQ(Word(d, gen.start + 36), 0u);
        EXPECT_EQ(TextAt(d, Word(d, gen.start + 40)), "D");
    }
    {  // above 13: the count is word 25, the caption's word
        GameDataBuilder b;
        b.General().version = 14;
        b.General().roomOrder = {4, 6};
        const Data d = Build(b);
        const Chunk gen = Find(Chunks(d), "GEN8");
        // The length stays at the 31 fixed words because the rooms lie inside them: the count in
        // word 25 and two entries in words 26 and 27. A third room would reach word 28, where the
        // feature mask starts, which is one of the refused cases below.
        EXPECT_EQ(gen.length, 31u * 4);
        EXPECT_EQ(Word(d, gen.start + 25 * 4), 2u);
        EXPECT_EQ(Word(d, gen.start + 26 * 4), 4u);
        EXPECT_EQ(Word(d, gen.start + 27 * 4), 6u);
    }
    // A version, a piece of the expected message, and a function that sets the offending fields.
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    struct Bad {
        int version;
        const char* what;
        void (*set)(GameData::GeneralChunk&);
    };
    const Bad bad[] = {
        {7, "word 10", [](GameData::GeneralChunk& g) { g.displayName = "D"; g.roomOrder = {1}; }},
        {14, "word 25", [](GameData::GeneralChunk& g) { g.caption = "C"; }},
        {14, "word 28", [](GameData::GeneralChunk& g) { g.featureMask = 4; g.roomOrder = {1, 2, 3}; }},
        {9, "caption", [](GameData::GeneralChunk& g) { g.caption = "C"; }},
        {11, "feature_mask", [](GameData::GeneralChunk& g) { g.featureMask = 1; }},
        {12, "steam_app_id", [](GameData::GeneralChunk& g) { g.steamAppId = 1; }},
        {7, "window", [](GameData::GeneralChunk& g) { g.windowHeight = 1; }},
        {0, "version", [](GameData::GeneralChunk&) {}},
        {256, "version", [](GameData::GeneralChunk&) {}},
    };
    // The version is set before the callback runs, so the callback only adds what clashes with it.
    // The cases for 0 and 256 add nothing: the version itself is refused there, and 256 would not
    // fit the single byte it is stored in.
    for (const Bad& c : bad) {
        GameDataBuilder b;
        b.General().version = c.version;
        c.set(b.General());
        const std::string error = BuildError(b);
        EXPECT_NE(error.find(c.what), std::string::npos) << c.version << ": " << error;
    }
}

// Covers setting general fields by their list names, as numbers or as texts. The limits depend on
// the field: feature_mask takes 0x100000004, which needs more than 32 bits, while game_id refuses
// 0x100000000, the first value past 32 bits, and version refuses 256.
TEST(GameDataWriter, GeneralFieldsByName) {
    GameDataBuilder b;
    std::string error;
    EXPECT_TRUE(b.SetGeneralNumber("version", 10, &error));
    EXPECT_TRUE(b.SetGeneralNumber("game_id", 99, &error));
    EXPECT_TRUE(b.SetGeneralNumber("feature_mask", 0x100000004ull, &error));
    EXPECT_TRUE(b.SetGeneralText("caption", "Cap", &error));
    EXPECT_EQ(b.General().version, 10);
    EXPECT_EQ(b.General().gameId, 99u);
    EXPECT_EQ(b.General().featureMask, 0x100000004ull);
    EXPECT_EQ(b.General().caption, "Cap");
    EXPECT_FALSE(b.SetGeneralNumber("version", 256, &error));
    EXPECT_FALSE(b.SetGeneralNumber("game_id", 0x100000000ull, &error));
    // Asking for the wrong kind of value is an error of its own, and the message tells which kind
    // the field wants. That differs from an unknown name, where the message repeats the name.
    EXPECT_FALSE(b.SetGeneralNumber("caption", 1, &error));
    EXPECT_NE(error.find("text"), std::string::npos);
    EXPECT_FALSE(b.SetGeneralText("window_width", "x", &error));
    EXPECT_NE(error.find("number"), std::string::npos);
    EXPECT_FALSE(b.SetGeneralText("nonsense", "x", &error));
    EXPECT_NE(error.find("nonsense"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Strings

TEST(GameDataWriter, StringsAreWrittenOnceAndTextOffsetsPointPastTheLength) {
    // AddString returns the index of the text in the string table. Adding "first" again gives
    // index 0 once more, so callers can add freely and still share one entry. The empty string
    // takes an ordinary slot when it is added explicitly.
    GameDataBuilder b;
    EXPECT_EQ(b.AddString("first"), 0);
    EXPECT_EQ(b.AddString(""), 1);
    EXPECT_EQ(b.AddString("first"), 0);
    // Both names hold the same text, the configuration name repeats one that was added, and the
    // constants repeat "Vimble" and the value "1". The table must end up with five entries even
    // though far more places refer to it.
    b.General().name = "Vimble";
    b.General().displayName = "Vimble";
    b.General().configName = "first";
    b.AddConstant("Vimble", "1");
    b.AddConstant("other", "1");
    const Data d = Build(b);
    const std::vector<Chunk> chunks = Chunks(d);
    const Chunk strg = Find(chunks, "STRG");
    const uint32_t count = Word(d, strg.start);
    // first, "", Vimble, 1, other: each once, the added ones first.
    ASSERT_EQ(count, 5u);
    std::vector<std::string> texts;
    // The first entry starts right behind the count word and the offset table. With five strings
    // that is 4 + 20 = 24 bytes into the chunk.
    size_t expectEntry = strg.start + 4 + 4 * count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = Word(d, strg.start + 4 + 4 * i);
        EXPECT_EQ(entry, expectEntry) << "entries follow each other without padding";
        texts.push_back(TextAt(d, entry + 4));
        // An entry is a length word, the characters and one closing byte that the length does not
        // count. "first" takes 4 + 5 + 1 = 10 bytes and the empty string 5, so entries can start
        // at odd offsets.
        expectEntry = entry + 4 + Word(d, entry) + 1;
    }
    // The running position must meet the end of the chunk exactly, so nothing is written after the
    // last string.
    EXPECT_EQ(expectEntry, strg.start + strg.length);
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "", "Vimble", "1", "other"}));

    const Chunk gen = Find(chunks, "GEN8");
    const uint32_t vimble = Word(d, strg.start + 4 + 4 * 2);
    // The offset table points at the length word of an entry, but fields in other chunks point
    // four bytes further, at the first character. Mixing up the two would make a reader take the
    // length for text.
    EXPECT_EQ(Word(d, gen.start + 4), vimble + 4);   // name: the first byte after the length word
    EXPECT_EQ(Word(d, gen.start + 40), vimble + 4);  // display name: the same text
    // The configuration name is "first", entry 0, which reached the table through AddString before
    // the general chunk asked for it.
    EXPECT_EQ(Word(d, gen.start + 8), Word(d, strg.start + 4) + 4);
    const Chunk optn = Find(chunks, "OPTN");
    // Constants begin at byte 64 of the options chunk, each as a name offset and a value offset.
    // Byte 64 is thus the first name, 68 the first value, 72 the second name and 76 the second
    // value.
    EXPECT_EQ(Word(d, optn.start + 64), vimble + 4);
    EXPECT_EQ(Word(d, optn.start + 68), Word(d, optn.start + 76));  // "1" twice, one text
    // The index lookup works on the finished table: "Vimble" sits at 2, after the two added
    // strings. A text that is not in the table gives -1.
    EXPECT_EQ(b.BuiltStringIndex("Vimble"), 2);
    EXPECT_EQ(b.BuiltStringIndex("none"), -1);
}

// An unset text is written as offset 0 and adds no string to the table, so a builder without any
// texts ends up with a string chunk that holds just its zero count.
TEST(GameDataWriter, UnsetTextsAreOffsetZero) {
    GameDataBuilder b;
    const Data d = Build(b);
    const std::vector<Chunk> chunks = Chunks(d);
    const Chunk gen = Find(chunks, "GEN8");
    // These are the words of the name, the configuration name, the display name and the caption.
    for (size_t i : {1, 2, 10, 25}) EXPECT_EQ(Word(d, gen.start + 4 * i), 0u) << i;
    const Chunk strg = Find(chunks, "STRG");
    EXPECT_EQ(strg.length, 4u);
    EXPECT_EQ(Word(d, strg.start), 0u);
}

// ---------------------------------------------------------------------------
// Options

TEST(GameDataWriter, OptionsNewLayout) {
    // Fills the option fields with values that differ from each other, so a swap between two
    // neighbouring words cannot pass.
    GameDataBuilder b;
    GameData::OptionsChunk& o = b.Options();
    o.bits = GameData::OPTION_NEW_AUDIO | GameData::OPTION_SWITCH_KEY | GameData::OPTION_UNSET_VARIABLE_ERROR;
    o.moreBits = 0x33;
    o.windowColour = 0x123456;
    o.colourDepth = 1;
    o.resolution = 2;
    o.frequency = 3;
    b.AddConstant("VersionMajor", "1");
    b.AddConstant("VersionMinor", "22");
    b.AddConstant("empty", "");
    const Data d = Build(b);
    const Chunk optn = Find(Chunks(d), "OPTN");
    // 16 fixed words make 64 bytes, and each constant adds a pair of offsets, 8 bytes.
    ASSERT_EQ(optn.length, 64u + 3 * 8);
    // Word 2 is the three named option bits joined, word 3 the further bits, word 5 the window
    // colour, words 6 to 8 the display settings and word 15 the number of constants that follow.
    // The remaining words do not depend on what the test sets.
    const uint32_t expected[16] = {0x80000000u, 2, 0x400204u, 0x33, 0, 0x123456, 1, 2, 3, 0, 0, 0, 0, 0, 0, 3};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Word(d, optn.start + 4 * i), expected[i]) << "word " << i;
    const char* pairs[3][2] = {{"VersionMajor", "1"}, {"VersionMinor", "22"}, {"empty", ""}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(TextAt(d, Word(d, optn.start + 64 + 8 * i)), pairs[i][0]);
        EXPECT_EQ(TextAt(d, Word(d, optn.start + 68 + 8 * i)), pairs[i][1]);
    }
}

// A builder that nobody touched must still write usable options. The two default bits are 0x10 and
// 0x200: the tool test adds 0x10 as a bare number, and 0x200 is the part these defaults share with
// the switch-key set above.
TEST(GameDataWriter, OptionsDefaultsMatchTheEnginesOwn) {
    GameDataBuilder b;
    const Data d = Build(b);
    const Chunk optn = Find(Chunks(d), "OPTN");
    EXPECT_EQ(optn.length, 64u);
    EXPECT_EQ(Word(d, optn.start + 8), 0x210u);  // show cursor, full-screen switch key
    EXPECT_EQ(Word(d, optn.start + 20), 0xFFFFFFu);
}

// ---------------------------------------------------------------------------
// Code, variables and functions

// Instruction words for the fixture: push.v with a variable-reference operand,
// pop.v.v, call.i with a function-id operand, and a plain popz.
constexpr uint32_t PUSH_V = 0xC0050000u | 0xFFFFu;  // immediate: self
constexpr uint32_t POP_VV = 0x41550000u;
constexpr uint32_t CALL_I = 0xDA020001u;
constexpr uint32_t POPZ_V = 0x9F050000u;

// Turns instruction words into bytes, lowest byte first, as the container stores them. 0xDA020001
// becomes 01 00 02 DA. AddCode takes bytes, so the tests can write whole words and leave the order
// to this helper.
Data Words(std::initializer_list<uint32_t> words) {
    Data out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Holds two short bytecode entries with known reference positions. A reference is named by the
// offset of its instruction word, and its operand is the word after it. Entry 0 is 32 bytes with
// references at 0, 8, 16 and 24; entry 1 is 20 bytes with references at 4 and 12, since popz takes
// no operand.
class GameDataWriterCode : public ::testing::Test {
protected:
    void SetUp() override {
        // entry 0: push x (flags 0xA0...), call f, pop x (flags 0x40...), push y
        m_b.AddCode("vns_Script_a", Words({PUSH_V, 0xA0000000u, CALL_I, 0, POP_VV, 0x40000000u, PUSH_V, 0x80000000u}));
        // entry 1: popz, call f, push x
        m_b.AddCode("vns_Script_b", Words({POPZ_V, CALL_I, 0, PUSH_V, 0xE0000000u}));
        // The order of these calls is the order of the chain: entry 0 at 0, then entry 1 at 12,
        // then back to entry 0 at 16. The flags in the top three bits differ per operand, so a
        // writer that mixed up operands would be caught.
        m_b.AddVariableReference("x", 0, 0);
        m_b.AddVariableReference("x", 1, 12);
        m_b.AddVariableReference("x", 0, 16);  // a backwards link
        m_b.AddVariableReference("y", 0, 24);
        // A variable can be declared without any reference. It still gets a record, with a count
        // of zero.
        m_b.AddVariable("unused");
        m_b.AddFunctionReference("f", 0, 8);
        m_b.AddFunctionReference("f", 1, 4);
    }
    // Container offset of byte `offset` of code entry `index`'s bytecode.
    static size_t CodeByte(const Data& d, const Chunk& code, uint32_t index, uint32_t offset) {
        // The table of entry offsets follows the count word. The offset found there leads to the
        // name word and the length word, and the bytecode starts after these 8 bytes.
        const uint32_t entry = Word(d, code.start + 4 + 4 * index);
        return entry + 8 + offset;
    }
    // Tests that need to spoil the builder work on a copy of it, because the bad-reference loop
    // starts from the same good state for each case.
    GameDataBuilder m_b;
};

TEST_F(GameDataWriterCode, CodeChunkLayout) {
    const Data d = Build(m_b);
    const Chunk code = Find(Chunks(d), "CODE");
    ASSERT_EQ(Word(d, code.start), 2u);
    const uint32_t e0 = Word(d, code.start + 4), e1 = Word(d, code.start + 8);
    // One count word and two table words put the first entry 12 bytes into the chunk.
    EXPECT_EQ(e0, code.start + 12);
    // The second entry starts straight after the first one's two header words and 32 bytes of
    // bytecode, 40 bytes further on. The distances in the reference chains depend on this spacing.
    EXPECT_EQ(e1, e0 + 8 + 32);
    EXPECT_EQ(TextAt(d, Word(d, e0)), "vns_Script_a");
    EXPECT_EQ(Word(d, e0 + 4), 32u);
    EXPECT_EQ(TextAt(d, Word(d, e1)), "vns_Script_b");
    EXPECT_EQ(Word(d, e1 + 4), 20u);
    EXPECT_EQ(e1 + 8 + 20, code.start + code.length);
    // Instruction words are unchanged; only operand words of references are rewritten.
    EXPECT_EQ(Word(d, e0 + 8), PUSH_V);
    EXPECT_EQ(Word(d, e0 + 8 + 16), POP_VV);
    EXPECT_EQ(Word(d, e1 + 8), POPZ_V);
}

// Walks VARI or FUNC as the engine's fix-up does and returns, per record, the
// visited instruction offsets; the operand words are replaced by id 1000 + record.
std::vector<std::vector<size_t>> WalkReferences(Data& d, const Chunk& chunk, bool keepFlags,
                                                std::vector<std::string>* names) {
    // A record is three words: the name's offset, the number of references and the container
    // offset of the first referring instruction. Each operand then holds the distance to the next
    // reference, so the whole list lives inside the bytecode itself.
    std::vector<std::vector<size_t>> out;
    for (size_t r = chunk.start; r + 12 <= chunk.start + chunk.length; r += 12) {
        names->push_back(TextAt(d, Word(d, r)));
        const uint32_t k = Word(d, r + 4);
        size_t at = Word(d, r + 8);
        std::vector<size_t> visited;
        // Taken before this record's list is pushed, so the size of out is the record's own index:
        // the first record gets 1000, the second 1001.
        const uint32_t id = 1000 + static_cast<uint32_t>(out.size());
        // The count ends the chain, not a special distance. The operand of the last reference is
        // still read and added to the position, but that position is not visited.
        for (uint32_t i = 0; i < k; ++i) {
            visited.push_back(at);
            // The operand has to be read before it is overwritten below, because it holds both the
            // way to the next reference and the flags to keep.
            const uint32_t operand = Word(d, at + 4);
            int32_t distance;
            uint32_t replaced;
            if (keepFlags) {
                // Shifting left drops the three flag bits and moves bit 28 into the sign position;
                // the signed shift back spreads that sign. 0xFFFFFFDC, flags 0xE0000000 with a
                // link of -36, becomes 0xFFFFFEE0, which is -288, and ends as -36.
                distance = static_cast<int32_t>(operand << 3) >> 3;  // low 29 bits, signed
                // For variables the top three bits belong to the instruction and stay; only the
                // low 29 bits give way to the id. Function operands have no such bits, so the
                // other branch replaces the whole word.
                replaced = (operand & 0xE0000000u) | id;
            } else {
                distance = static_cast<int32_t>(operand);
                replaced = id;
            }
            for (int b = 0; b < 4; ++b) d[at + 4 + b] = static_cast<uint8_t>(replaced >> (8 * b));
            // The distance counts from one instruction word to the next, not from the operand. The
            // sum runs in signed 64 bits so that a negative distance moves backwards instead of
            // wrapping.
            at = static_cast<size_t>(static_cast<int64_t>(at) + distance);
        }
        out.push_back(visited);
    }
    // The loop stops at the last whole record, so leftover bytes would pass unnoticed without this
    // check.
    EXPECT_EQ(chunk.length % 12, 0u);
    return out;
}

// For x the links are +52 from entry 0 at 0 to entry 1 at 12, since the second bytecode starts 40
// bytes after the first, and -36 back to entry 0 at 16. The data is not const because the walk
// writes ids over the operands.
TEST_F(GameDataWriterCode, VariableChainsVisitEveryReferenceAndKeepTheFlags) {
    Data d = Build(m_b);
    const std::vector<Chunk> chunks = Chunks(d);
    const Chunk code = Find(chunks, "CODE");
    const Chunk vari = Find(chunks, "VARI");
    ASSERT_EQ(vari.length, 3u * 12);
    EXPECT_EQ(Word(d, vari.start + 24 + 4), 0u);  // "unused": no references
    std::vector<std::string> names;
    const auto visited = WalkReferences(d, vari, true, &names);
    // Records stand in the order in which the names first reached the builder, whether through a
    // reference or a bare declaration.
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "unused"}));
    EXPECT_EQ(visited[0], (std::vector<size_t>{CodeByte(d, code, 0, 0), CodeByte(d, code, 1, 12),
                                               CodeByte(d, code, 0, 16)}));
    EXPECT_EQ(visited[1], (std::vector<size_t>{CodeByte(d, code, 0, 24)}));
    EXPECT_TRUE(visited[2].empty());
    // After the engine's fix-up every operand holds its flags and the record's id.
    EXPECT_EQ(Word(d, CodeByte(d, code, 0, 4)), 0xA0000000u | 1000);
    EXPECT_EQ(Word(d, CodeByte(d, code, 0, 20)), 0x40000000u | 1000);
    EXPECT_EQ(Word(d, CodeByte(d, code, 1, 16)), 0xE0000000u | 1000);
    EXPECT_EQ(Word(d, CodeByte(d, code, 0, 28)), 0x80000000u | 1001);
    // Each first reference is the instruction word itself.
    EXPECT_EQ(Word(d, visited[0][0]), PUSH_V);
    EXPECT_EQ(Word(d, visited[0][2]), POP_VV);
}

TEST_F(GameDataWriterCode, FunctionChainsUseTheWholeOperandWord) {
    Data d = Build(m_b);
    const std::vector<Chunk> chunks = Chunks(d);
    const Chunk code = Find(chunks, "CODE");
    const Chunk func = Find(chunks, "FUNC");
    ASSERT_EQ(func.length, 12u);
    const size_t first = CodeByte(d, code, 0, 8), second = CodeByte(d, code, 1, 4);
    // The raw link is checked before the walk, which replaces it by an id. The second call sits 36
    // bytes after the first: 40 bytes to the next bytecode, plus 4, minus 8.
    EXPECT_EQ(static_cast<int32_t>(Word(d, first + 4)), static_cast<int32_t>(second - first));
    std::vector<std::string> names;
    const auto visited = WalkReferences(d, func, false, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"f"}));
    EXPECT_EQ(visited[0], (std::vector<size_t>{first, second}));
    EXPECT_EQ(Word(d, first), CALL_I);
    EXPECT_EQ(Word(d, first + 4), 1000u);
    EXPECT_EQ(Word(d, second + 4), 1000u);
}

// Pairs a description with one bad addition to the fixture's builder. A reference needs room for
// two words, which is why offset 16 in the 20-byte entry 1 is refused: its operand would start at
// 20, the end of the bytecode.
TEST_F(GameDataWriterCode, BadReferencesAreRefused) {
    struct Case {
        const char* what;
        void (*add)(GameDataBuilder&);
    };
    const Case cases[] = {
        {"past the end", [](GameDataBuilder& b) { b.AddVariableReference("z", 1, 16); }},
        {"misaligned", [](GameDataBuilder& b) { b.AddFunctionReference("g", 0, 2); }},
        {"no such entry", [](GameDataBuilder& b) { b.AddVariableReference("z", 2, 0); }},
        {"twice", [](GameDataBuilder& b) { b.AddFunctionReference("g", 0, 0); }},
        {"whole words", [](GameDataBuilder& b) { b.AddCode("vns_Script_c", {1, 2, 3}); }},
    };
    // The "twice" case puts a function reference on the instruction that x already uses. One
    // operand word cannot carry the links of two chains, even when one is for a variable and the
    // other for a function.
    for (const Case& c : cases) {
        GameDataBuilder b = m_b;
        c.add(b);
        EXPECT_FALSE(BuildError(b).empty()) << c.what;
    }
}

// Code added by name alone stands for functions compiled into the program. The names still get
// indices, 0 and 1 here, and a repeated name gives -1, but the three bytecode chunks shrink to
// length 0, without even a count word.
TEST(GameDataWriter, CompiledBuildWritesEmptyCodeVariableAndFunctionChunks) {
    GameDataBuilder b;
    EXPECT_EQ(b.AddCode("vns_Object_obj_init_Create_0"), 0);
    EXPECT_EQ(b.AddCode("vns_Script_scr_a"), 1);
    EXPECT_EQ(b.AddCode("vns_Script_scr_a"), -1);
    EXPECT_EQ(b.CodeIndex("vns_Script_scr_a"), 1);
    const Data d = Build(b);
    const std::vector<Chunk> chunks = Chunks(d);
    for (const char* id : {"CODE", "VARI", "FUNC"}) EXPECT_EQ(Find(chunks, id).length, 0u) << id;
    // Compiled code names never reach the strings.
    EXPECT_EQ(Word(d, Find(chunks, "STRG").start), 0u);

    // A reference needs an operand to write its link into. Entry 0 has no bytecode, so the build
    // must fail instead of dropping the reference.
    GameDataBuilder refs = b;
    refs.AddVariableReference("x", 0, 0);
    EXPECT_FALSE(BuildError(refs).empty());
}

// ---------------------------------------------------------------------------
// Texture pages and textures

TEST(GameDataWriter, TexturePagesAndTextures) {
    // Textures and texture pages each count their own indices from 0, and a name that is already
    // in use gives -1 without taking an index, as the counts further down show.
    GameDataBuilder b;
    EXPECT_EQ(b.AddTexture("page0", 1, {0x89, 'P', 'N', 'G'}), 0);
    EXPECT_EQ(b.AddTexture("blank", 0, {}), 1);
    EXPECT_EQ(b.AddTexture("page2", 6, {7, 7, 7}), 2);
    EXPECT_EQ(b.AddTexture("page0", 0, {}), -1);
    // The eleven values are the source rectangle, the target rectangle, the bounding size and the
    // texture index, the order that the tool test's page lines follow. The second entry takes the
    // fields to both ends of the signed 16-bit range.
    GameData::TexturePageEntry e{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2};
    GameData::TexturePageEntry f{-1, -2, 300, 400, 0, 0, 0, 0, 32767, -32768, 0};
    EXPECT_EQ(b.AddTexturePage("spr_a", e), 0);
    EXPECT_EQ(b.AddTexturePage("spr_b", f), 1);
    EXPECT_EQ(b.AddTexturePage("spr_a", f), -1);
    const Data d = Build(b);
    const std::vector<Chunk> chunks = Chunks(d);
    const Chunk tpag = Find(chunks, "TPAG");
    // A count word, two table words and two records of eleven half-words: 4 + 8 + 44 = 56 bytes.
    // Records are 22 bytes long and follow each other unpadded, so the second is at 34.
    ASSERT_EQ(tpag.length, 4u + 2 * 4 + 2 * 22);
    EXPECT_EQ(Word(d, tpag.start), 2u);
    const uint32_t p0 = Word(d, tpag.start + 4), p1 = Word(d, tpag.start + 8);
    EXPECT_EQ(p0, tpag.start + 12);
    EXPECT_EQ(p1, p0 + 22);
    const int16_t want0[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2};
    const int16_t want1[11] = {-1, -2, 300, 400, 0, 0, 0, 0, 32767, -32768, 0};
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(Half(d, p0 + 2 * i), want0[i]) << i;
        EXPECT_EQ(Half(d, p1 + 2 * i), want1[i]) << i;
    }

    const Chunk txtr = Find(chunks, "TXTR");
    ASSERT_EQ(Word(d, txtr.start), 3u);
    const uint32_t flags[3] = {1, 0, 6};
    const Data images[3] = {{0x89, 'P', 'N', 'G'}, {}, {7, 7, 7}};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t record = Word(d, txtr.start + 4 + 4 * i);
        // The fixed records of 8 bytes, flags and image offset, stand together after the count and
        // the three table words. The image bytes come after the last record.
        EXPECT_EQ(record, txtr.start + 16 + 8 * i);
        EXPECT_EQ(Word(d, record), flags[i]);
        const uint32_t image = Word(d, record + 4);
        // A texture without image data has offset 0, so a reader can tell it from one whose image
        // happens to be short.
        if (images[i].empty()) {
            EXPECT_EQ(image, 0u);
            continue;
        }
        // This has to stop the test on failure: the next line builds a range from the offset, and
        // a range past the end of the data must not be read.
        ASSERT_LE(image + images[i].size(), txtr.start + txtr.length) << "images lie inside the chunk";
        EXPECT_EQ(Data(d.begin() + image, d.begin() + image + static_cast<long>(images[i].size())), images[i]);
    }
    // 4 + 12 + 24 bytes of tables, then 4 and 3 bytes of image. Images are packed without padding,
    // and the blank one takes no space.
    EXPECT_EQ(txtr.length, 4u + 3 * 4 + 3 * 8 + 4 + 3);
}

// ---------------------------------------------------------------------------
// Index header and embedding

TEST(GameDataWriter, IndexHeaderGivesEachNameItsIndexAndTheTableOrder) {
    // The header gives each named resource a constant with its index. The unnamed texture in the
    // middle gets no constant but keeps its index, so page2 is 2 and TextureCount is 3.
    GameDataBuilder b;
    b.AddCode("vns_Object_obj_a_Create_0");
    b.AddCode("vns_Script_scr_b");
    b.AddCode("vns_Room_room_c_Create");
    b.AddTexture("page0", 0, {1});
    b.AddTexture("", 0, {1});
    b.AddTexture("page2", 0, {1});
    b.AddTexturePage("spr_x", {});
    std::string header, error;
    ASSERT_TRUE(b.IndexHeader(header, &error)) << error;
    for (const char* line :
         {"constexpr int vns_Object_obj_a_Create_0 = 0;", "constexpr int vns_Script_scr_b = 1;",
          "constexpr int vns_Room_room_c_Create = 2;", "constexpr int CodeCount = 3;", "constexpr int page0 = 0;",
          "constexpr int page2 = 2;", "constexpr int TextureCount = 3;", "constexpr int spr_x = 0;", "#pragma once"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    // Cutting from the macro to the end of the text and comparing the whole rest shows that the
    // table comes last. Names of scripts go through SCRIPT, those of objects and rooms through
    // EVENT, in index order, and the last line carries no backslash that would continue the macro.
    const std::string table = header.substr(header.find("#define GAMEINDEX_CODE_TABLE(EVENT, SCRIPT)"));
    EXPECT_EQ(table,
              "#define GAMEINDEX_CODE_TABLE(EVENT, SCRIPT) \\\n    EVENT(vns_Object_obj_a_Create_0) \\\n"
              "    SCRIPT(vns_Script_scr_b) \\\n    EVENT(vns_Room_room_c_Create)\n");

    // These names are accepted when added and refused when the header is asked for. A code name
    // needs one of the known prefixes, and each name has to work as a C++ identifier, which rules
    // out a dash, a leading digit and a keyword.
    struct Bad {
        const char* what;
        void (*add)(GameDataBuilder&);
    };
    const Bad bad[] = {
        {"obj_x", [](GameDataBuilder& g) { g.AddCode("obj_x"); }},
        {"vns_Script_a-b", [](GameDataBuilder& g) { g.AddCode("vns_Script_a-b"); }},
        {"9lives", [](GameDataBuilder& g) { g.AddTexture("9lives", 0, {}); }},
        {"class", [](GameDataBuilder& g) { g.AddTexturePage("class", {}); }},
    };
    for (const Bad& c : bad) {
        GameDataBuilder g;
        c.add(g);
        EXPECT_FALSE(g.IndexHeader(header, &error)) << c.what;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
}

// Reads back the bytes of an embedded source.
Data EmbeddedBytes(const std::string& source, const std::string& symbol) {
    // Searching for the text with "= {" finds the definition. The extern declaration of the same
    // array also holds the name but ends in "[];" and does not match.
    const size_t open = source.find("const uint8_t " + symbol + "[] = {");
    EXPECT_NE(open, std::string::npos);
    const size_t close = source.find("};", open);
    Data out;
    // Takes just the text between the opening brace and the closing "};", so that commas elsewhere
    // in the source do not count as items.
    std::istringstream in(source.substr(source.find('{', open) + 1, close - source.find('{', open) - 1));
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t x = item.find("0x");
        // Splitting at commas can leave a last piece with nothing but white space, and looking for
        // "0x" skips it. Base 16 accepts the prefix, so the number can be parsed from there.
        if (x != std::string::npos) out.push_back(static_cast<uint8_t>(std::stoul(item.substr(x), nullptr, 16)));
    }
    return out;
}

TEST(GameDataWriter, EmbeddedSourceHoldsTheContainerAndItsSize) {
    GameDataBuilder b;
    b.General().name = "Vimble";
    // 300 equal bytes make the container long enough that the array is a realistic size and not a
    // handful of values.
    b.AddTexture("page", 0, Data(300, 0xAB));
    const Data d = Build(b);
    std::string source, error;
    ASSERT_TRUE(GameData::EmbeddedSource(d, "vimble_game_data", source, &error)) << error;
    // Reading the array back and comparing it with the container checks each byte without
    // depending on how the source is split into lines.
    EXPECT_EQ(EmbeddedBytes(source, "vimble_game_data"), d);
    EXPECT_NE(source.find("extern const uint8_t vimble_game_data[];"), std::string::npos);
    EXPECT_NE(source.find("extern const uint32_t vimble_game_data_size;"), std::string::npos);
    EXPECT_NE(source.find("const uint32_t vimble_game_data_size = " + std::to_string(d.size()) + "u;"),
              std::string::npos);
    // The symbol becomes part of C++ source, so a text with spaces or no text at all is refused.
    EXPECT_FALSE(GameData::EmbeddedSource(d, "not a name", source, &error));
    EXPECT_FALSE(GameData::EmbeddedSource(d, "", source, &error));
}

// ---------------------------------------------------------------------------
// The engine reads back what the writer wrote

class GameDataWriterRoundTrip : public ::testing::Test {
protected:
    // The engine keeps what it loads in global state that outlives a test. Resetting it before and
    // after each test keeps a container loaded here from leaking into other tests, whatever order
    // they run in.
    void SetUp() override { Reset(); }
    void TearDown() override {
        Reset();
        // Dispatch writes the container's options into the engine's globals, so the options are
        // set up again after the shared reset.
        Options_Init();
    }
    static void Reset() {
        Code_InstallCompiledCode(nullptr);
        IFFWad_Free();
        Code_Function_Free();
        GR_Texture_Quit();
        Option_SteamMode = false;
        GameDataVersion = 800;
    }
};

// A do-nothing function with a builtin's signature. The round trip links a call to it but does not
// run the bytecode, so it just has to exist under a name.
void NoBuiltin(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {}

TEST_F(GameDataWriterRoundTrip, HeaderPassAndDispatchReadTheWrittenContainer) {
    // Code_Function_Add returns a value one above the id, hence the subtraction. The id is
    // compared with the call's operand once the container has been dispatched.
    const int function = Code_Function_Add("wad_round_function", NoBuiltin, 0) - 1;
    GameDataBuilder b;
    GameData::GeneralChunk& g = b.General();
    g.name = "Vimble";
    g.configName = "Master";
    g.displayName = "Vimble";
    g.caption = "Vimble caption";
    g.lastInstanceId = 100019;
    g.lastTileId = 10000123;
    g.gameId = 4242;
    g.windowWidth = 640;
    g.windowHeight = 360;
    g.windowFlags = 0x22;
    g.featureMask = 0x4;
    g.steamAppId = 480;
    g.roomOrder = {2, 0, 1};
    b.Options().bits = GameData::OPTION_NEW_AUDIO | GameData::OPTION_SWITCH_KEY |
                       GameData::OPTION_UNSET_VARIABLE_ERROR;
    b.Options().windowColour = 0x102030;
    b.AddConstant("VersionMajor", "3");
    b.AddConstant("VersionMinor", "14");
    b.AddConstant("c_text", "Vimble");
    EXPECT_EQ(b.AddString("hello"), 0);
    // Valid bytecode (the loader checks it): push.v, call.i f 1, pop.v.v (target in
    // the immediate as an instance id, no index).
    b.AddCode("vns_Script_round", Words({PUSH_V, 0xA0000000u, CALL_I, 0, POP_VV, 0xE0000000u}));
    // The references are added in reverse, 16 before 0, so the chain starts at the pop and links
    // back by -16 to the push. The engine has to follow a negative distance to reach both.
    b.AddVariableReference("wad_round_variable", 0, 16);
    b.AddVariableReference("wad_round_variable", 0, 0);
    b.AddFunctionReference("wad_round_function", 0, 8);
    // The container is not const because the engine takes a writable pointer, and its two passes
    // replace operands in the bytecode.
    Data d = Build(b);
    const uint32_t size = static_cast<uint32_t>(d.size());

    // The header pass comes first and fills what the checks up to the dispatch read: the general
    // fields, the string table and the code entries.
    ASSERT_TRUE(IFFWad_PreScan(d.data(), size));
    const IFFWadGeneral& gen = IFFWad_General();
    EXPECT_EQ(gen.version, 13);
    EXPECT_EQ(gen.gameId, 4242);
    EXPECT_EQ(gen.windowWidth, 640);
    EXPECT_EQ(gen.windowHeight, 360);
    EXPECT_EQ(gen.optionFlags, 0x22u);
    EXPECT_EQ(gen.featureMask, 0x4u);
    EXPECT_EQ(gen.steamAppId, 480u);
    EXPECT_STREQ(IFFWad_ConfigName(), "Master");
    EXPECT_STREQ(gen.displayName, "Vimble");
    EXPECT_STREQ(gen.caption, "Vimble caption");
    // The function's name is the last string the writer adds, so its index plus one is the whole
    // count. The engine's count must agree with the table as the builder numbered it.
    ASSERT_EQ(IFFWad_StringCount(), b.BuiltStringIndex("wad_round_function") + 1);
    EXPECT_STREQ(IFFWad_String(0), "hello");
    for (const char* text : {"Vimble", "Master", "3", "c_text", "vns_Script_round", "wad_round_variable"})
        EXPECT_STREQ(IFFWad_String(b.BuiltStringIndex(text)), text);
    ASSERT_TRUE(IFFWad_BytecodePresent());
    ASSERT_EQ(IFFWad_CodeCount(), 1);
    const char* name;
    uint8_t* code;
    int32_t length;
    ASSERT_TRUE(IFFWad_CodeEntry(0, &name, &code, &length));
    EXPECT_STREQ(name, "vns_Script_round");
    // Six words of bytecode: three instructions, each with one operand.
    ASSERT_EQ(length, 24);
    // The header pass fixed the variable chain: the id, with each operand's flags.
    const uint32_t variable = static_cast<uint32_t>(Code_Variable_Find("wad_round_variable"));
    // A copy of the bytecode as it stands between the two passes. The code pointer shows later
    // changes too, so a second copy is taken after the dispatch and the two stages can be told
    // apart.
    const Data bytes(code, code + length);
    EXPECT_EQ(Word(bytes, 4), 0xA0000000u | variable);
    EXPECT_EQ(Word(bytes, 20), 0xE0000000u | variable);

    ASSERT_TRUE(IFFWad_Dispatch(d.data(), size));
    const Data linked(code, code + length);
    // The call's operand at byte 12 is the function's id after the dispatch. The variable operands
    // must come through this second pass unchanged.
    EXPECT_EQ(Word(linked, 12), static_cast<uint32_t>(function));
    EXPECT_EQ(Word(linked, 4), 0xA0000000u | variable);
    EXPECT_EQ(LastInstanceId, 100019);
    EXPECT_EQ(LastTileId, 10000123);
    ASSERT_EQ(RoomOrder_Count(), 3);
    EXPECT_EQ(RoomOrder_Get(0), 2);
    EXPECT_EQ(RoomOrder_Get(1), 0);
    EXPECT_EQ(RoomOrder_Get(2), 1);
    EXPECT_TRUE(Option_NewAudio);
    EXPECT_TRUE(Option_SwitchKey);
    EXPECT_TRUE(Option_VariableErrors);
    // The option bits were assigned as a whole, so the show-cursor bit that a fresh builder has is
    // gone here and the engine must read it as off.
    EXPECT_FALSE(Option_ShowCursor);
    EXPECT_FALSE(Option_FullScreen);
    EXPECT_EQ(Option_WindowColour, 0x102030u);
    ASSERT_EQ(Option_ConstantCount, 3);
    EXPECT_STREQ(Option_ConstantNames[0], "VersionMajor");
    EXPECT_STREQ(Option_ConstantValues[1], "14");
    EXPECT_STREQ(Option_ConstantNames[2], "c_text");
    EXPECT_STREQ(Option_ConstantValues[2], "Vimble");
    // The constants named VersionMajor and VersionMinor reach the engine as numbers too: the texts
    // "3" and "14" arrive in two integer globals.
    EXPECT_EQ(VersionMajor, 3);
    EXPECT_EQ(VersionMinor, 14);
}

// With code added by name alone the engine has to accept the empty code chunks, report that there
// is no bytecode and still read the rest of the container.
TEST_F(GameDataWriterRoundTrip, CompiledBuildHasNoBytecode) {
    GameDataBuilder b;
    b.AddCode("vns_Object_obj_init_Create_0");
    b.General().displayName = "Vimble";
    Data d = Build(b);
    ASSERT_TRUE(IFFWad_PreScan(d.data(), static_cast<uint32_t>(d.size())));
    EXPECT_FALSE(IFFWad_BytecodePresent());
    EXPECT_STREQ(IFFWad_General().displayName, "Vimble");
    ASSERT_TRUE(IFFWad_Dispatch(d.data(), static_cast<uint32_t>(d.size())));
    EXPECT_EQ(Option_ConstantCount, 0);
    EXPECT_EQ(RoomOrder_Count(), 0);
}

// ---------------------------------------------------------------------------
// The tool

struct ToolRun {
    // Holds how a run of the tool ended. The exit code is -1 when the process did not exit by
    // itself, for example when a signal ended it, so a crash cannot pass for an ordinary refusal.
    int exitCode;
    std::string err;
};

// Binary mode writes the bytes as given, which the image files need. The stream closes when the
// function returns, so the file is complete before the tool starts.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

ToolRun RunTool(const std::string& arguments) {
    const std::string errFile = TestFilePath("stderr.txt");
    // The arguments arrive already quoted for the shell by the callers; the program path and the
    // error file are quoted here. Standard error goes to a file that the tests search, and
    // standard output is thrown away.
    const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' " + arguments + " 2>'" + errFile + "' >/dev/null";
    // The result of std::system is a wait status, not the exit code, so it has to go through
    // WIFEXITED and WEXITSTATUS.
    const int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(errFile)};
    std::remove(errFile.c_str());
    return run;
}

// The tool must refuse the list with an error at the line given (0: the list
// as a whole) that says the message, and write nothing.
void ExpectToolRefuses(const std::string& list, const std::string& out, const std::string& text, int line,
                       const char* message) {
    WriteText(list, text);
    // A file left by an earlier run would look like output of this one. Removing it first makes
    // the emptiness check at the end meaningful.
    std::remove(out.c_str());
    const ToolRun run = RunTool("'" + list + "' -o '" + out + "'");
    EXPECT_EQ(run.exitCode, 1);
    // Errors have the form "file:line: error: ", or "file: error: " when no single line is to
    // blame.
    const std::string where = line ? list + ":" + std::to_string(line) + ": error: " : list + ": error: ";
    EXPECT_NE(run.err.find(where), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFile(out).empty()) << "nothing is written for bad input";
}

TEST(GameDataWriterTool, WritesTheDataTheHeaderAndTheEmbeddedSource) {
    const std::string list = TestFilePath("list.txt"), out = TestFilePath("data.win"), header = TestFilePath("index.h"),
                      embed = TestFilePath("data.cpp"), image = TestFilePath("page.png");
    // The literal has 15 characters and the count is 16, so its closing zero byte becomes part of
    // the image. Passing the length keeps that byte and checks that the tool copies the file as
    // binary data.
    WriteText(image, std::string("\x89PNG\r\n\x1a\n-image-", 16));
    // Only the file name goes into the list, without its directory, so the tool has to look for
    // the image beside the list.
    const std::string imageName = image.substr(image.find_last_of('/') + 1);
    // One list that uses the format's variety: comments, escaped quotes, hexadecimal numbers,
    // option names mixed with a bare number, and values without quotes. The pages name a texture
    // that is declared further down.
    WriteText(list,
              "# a resource list\n"
              "[general]\n"
              "version = 13\n"
              "name = \"Vimble\"\n"
              "config_name = \"Default\"\n"
              "display_name = \"Vimble \\\"Deluxe\\\"\"   # escaped quotes\n"
              "caption = \"Vimble\"\n"
              "last_instance_id = 100019\n"
              "game_id = 0x1234\n"
              "window_width = 640\n"
              "window_height = 360\n"
              "window_flags = 0x2000\n"
              "feature_mask = 4\n"
              "steam_app_id = 999\n"
              "room_order = 0 1 2 3\n"
              "\n"
              "[options]\n"
              "bits = new_audio switch_key unset_variable_error 0x10\n"
              "window_colour = 0\n"
              "[constants]\n"
              "VersionMajor = \"1\"\n"
              "sum = 1 + 2   # a bare value runs to the comment\n"
              "[code]\n"
              "vns_Object_obj_init_Create_0\n"
              "vns_Script_scr_go\n"
              "vns_Room_room_init_Create\n"
              "[texture_pages]\n"
              "spr_ship_0 texture=page0 source=0,0,32,16 target=2,3,32,16 bounding=40,24\n"
              "spr_dot texture=page0 source=32,0,1,1\n"
              "[textures]\n"
              "page0 file=\"" + imageName + "\" flags=1\n");
    const ToolRun run = RunTool("'" + list + "' -o '" + out + "' --header '" + header + "' --embed '" + embed +
                                "' --symbol vimble_data");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The same resources through the library give the same bytes.
    GameDataBuilder b;
    GameData::GeneralChunk& g = b.General();
    g.name = "Vimble";
    g.configName = "Default";
    g.displayName = "Vimble \"Deluxe\"";
    g.caption = "Vimble";
    g.lastInstanceId = 100019;
    g.gameId = 0x1234;
    g.windowWidth = 640;
    g.windowHeight = 360;
    g.windowFlags = 0x2000;
    g.featureMask = 4;
    g.steamAppId = 999;
    g.roomOrder = {0, 1, 2, 3};
    // The three named bits make 0x400204, and the bare 0x10 in the list is joined to them.
    b.Options().bits = 0x400214;
    b.Options().windowColour = 0;
    b.AddConstant("VersionMajor", "1");
    // A value without quotes runs up to the comment, and the spaces before the # are not part of
    // it.
    b.AddConstant("sum", "1 + 2");
    b.AddCode("vns_Object_obj_init_Create_0");
    b.AddCode("vns_Script_scr_go");
    b.AddCode("vns_Room_room_init_Create");
    b.AddTexturePage("spr_ship_0", {0, 0, 32, 16, 2, 3, 32, 16, 40, 24, 0});
    // spr_dot gives just a source. The target then starts at 0,0 with the source's size, and the
    // bounding size is that size as well, which gives the 1,1 pairs here.
    b.AddTexturePage("spr_dot", {32, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0});
    const std::string png = ReadFile(image);
    b.AddTexture("page0", 1, Data(png.begin(), png.end()));
    const Data expected = Build(b);
    const std::string written = ReadFile(out);
    // Comparing whole containers covers each field at once. The layout itself is pinned by the
    // library tests, so this one just has to show that the list led to the same resources.
    EXPECT_EQ(Data(written.begin(), written.end()), expected);

    std::string expectedHeader, error;
    ASSERT_TRUE(b.IndexHeader(expectedHeader, &error));
    EXPECT_EQ(ReadFile(header), expectedHeader);
    EXPECT_NE(expectedHeader.find("constexpr int vns_Room_room_init_Create = 2;"), std::string::npos);
    // The embedded source must hold the same bytes as the data file, under the symbol given on the
    // command line.
    EXPECT_EQ(EmbeddedBytes(ReadFile(embed), "vimble_data"), expected);

    for (const std::string& path : {list, out, header, embed, image}) std::remove(path.c_str());
}

TEST(GameDataWriterTool, BadInputIsRefusedWithItsLineNumber) {
    struct Case {
        // A whole list as one text, the line that the error must name, counted from 1 with blank
        // lines and comments included, and a part of the message.
        const char* list;
        int line;
        const char* message;  // part of the message
    };
    const Case cases[] = {
        {"[general]\nversion = 13\nnonsense = 1\n", 3, "unknown general field 'nonsense'"},
        {"[general]\nversion = 300\n", 2, "out of range"},
        {"[general]\nversion = 1x\n", 2, "not a number"},
        {"[general]\nname = Vimble\n", 2, "quoted text"},
        {"[general]\nname = \"Vimble\n", 2, "closing quote"},
        {"[general]\nname = \"a\\q\"\n", 2, "escape"},
        {"[general]\ngame_id = 1\ngame_id = 2\n", 3, "given twice"},
        {"[general]\nroom_order = 1 2x\n", 2, "not a number"},
        {"\n\nversion = 13\n", 3, "outside any section"},
        {"[general]\n[sprite]\n", 2, "unknown section"},
        {"[options]\nbits = new_audio loud\n", 2, "unknown option 'loud'"},
        {"[options]\nwindow_color = 1\n", 2, "unknown option key"},
        {"[constants]\nA = \"1\"\nA = \"2\"\n", 3, "constant 'A' is given twice"},
        {"[constants]\n= 1\n", 2, "NAME = value"},
        {"[code]\nvns_Script_a\nobj_b\n", 3, "does not begin with vns_Object_"},
        {"[code]\nvns_Script_a\nvns_Script_a\n", 3, "given twice"},
        {"[code]\nvns_Script_a vns_Script_b\n", 2, "one code name per line"},
        {"[textures]\npage0 file=\"no-such-file.png\"\n", 2, "cannot read texture file"},
        {"[textures]\npage0 flags=1\n", 2, "has no file"},
        {"[texture_pages]\nspr texture=page9 source=0,0,1,1\n[textures]\n", 2, "does not declare"},
        {"[texture_pages]\nspr texture=page0 source=0,0,1\n", 2, "4 numbers"},
        {"[texture_pages]\nspr texture=page0 source=0,0,1,40000\n", 2, "out of range"},
        {"[texture_pages]\nspr source=0,0,1,1\n", 2, "needs texture= and source="},
        {"[general]\nversion = 9\ncaption = \"c\"\n", 3, "'caption' needs version 10"},
        {"[general]\nversion = 14\nroom_order = 1\n# caption later\ncaption = \"c\"\n", 5, "overlaps"},
        {"[general]\nversion = 7\ndisplay_name = \"d\"\nroom_order = 1\n", 3, "overlaps the field at word 10"},
    };
    const std::string list = TestFilePath("bad.txt"), out = TestFilePath("bad.win");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ExpectToolRefuses(list, out, c.list, c.line, c.message);
    }
    // Every error of a list is reported, each with its line.
    WriteText(list, "[general]\nbad1 = 1\n[code]\nbad2\n");
    // The tool goes on after the first error, so a user sees the faults of the whole list in one
    // run. The two errors lie in different sections, which shows that it also carries on past a
    // section's end.
    const ToolRun run = RunTool("'" + list + "' -o '" + out + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(list + ":2: error:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(list + ":4: error:"), std::string::npos) << run.err;
    std::remove(list.c_str());
}

TEST(GameDataWriterTool, BadCommandLinesAreRefused) {
    const std::string list = TestFilePath("ok.txt"), out = TestFilePath("ok.win");
    WriteText(list, "[general]\nversion = 13\n");
    struct Case {
        // The arguments are a std::string because they are put together from the paths of this
        // run.
        std::string args;
        int code;
        const char* message;
    };
    // Exit code 2 stands for a command line that cannot be understood, and 1 for one that is well
    // formed but whose work fails, such as a symbol that is no identifier or a list that cannot be
    // read.
    const Case cases[] = {
        {"'" + list + "'", 2, "-o DATA are needed"},
        {"-o '" + out + "'", 2, "-o DATA are needed"},
        {"'" + list + "' -o", 2, "-o needs a value"},
        {"'" + list + "' -o '" + out + "' --embed x.cpp", 2, "--embed needs --symbol"},
        {"'" + list + "' -o '" + out + "' --frobnicate", 2, "unknown option"},
        {"'" + list + "' -o '" + out + "' --embed '" + out + ".cpp' --symbol 'a b'", 1, "not a C++ identifier"},
        {"'" + list + ".missing' -o '" + out + "'", 1, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.code);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    std::remove(list.c_str());
    std::remove(out.c_str());
}

// ---------------------------------------------------------------------------
// Objects, scripts, time lines and sprites

uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Two scripts' worth of code and one page pair, shared by the resource tests.
GameDataBuilder ResourceBuilder() {
    // The indices follow from the order of these calls: code 0 is vns_Script_a, 1 is vns_Script_b
    // and 2 is the object's step event. The code has no bytecode. The two pages end up 12 and 34
    // bytes into the TPAG chunk.
    GameDataBuilder b;
    b.AddCode("vns_Script_a");
    b.AddCode("vns_Script_b");
    b.AddCode("vns_Object_o_Step_0");
    GameData::TexturePageEntry e;
    b.AddTexturePage("p0", e);
    b.AddTexturePage("p1", e);
    return b;
}

TEST(GameDataWriterResources, ScriptChunkWords) {
    GameDataBuilder b = ResourceBuilder();
    // A gap takes an index without a resource: its table slot is 0 and the next script gets index
    // 1. The refused second script takes no slot, so the count stays 2.
    EXPECT_EQ(b.AddGap(GameData::ResourceKind::Script), 0);
    EXPECT_EQ(b.AddScript({"scr_b", "vns_Script_b"}), 1);
    EXPECT_EQ(b.AddScript({"scr_b", "vns_Script_a"}), -1) << "a name is given once";
    const Data d = Build(b);
    const Chunk c = Find(Chunks(d), "SCPT");
    const size_t S = c.start;
    // A count word, two table slots and one record of two words, the name and the code.
    ASSERT_EQ(c.length, 20u);
    EXPECT_EQ(Word(d, S), 2u);
    EXPECT_EQ(Word(d, S + 4), 0u) << "the gap";
    EXPECT_EQ(Word(d, S + 8), S + 12);
    EXPECT_EQ(TextAt(d, Word(d, S + 12)), "scr_b");
    EXPECT_EQ(Word(d, S + 16), 1u) << "code index of vns_Script_b";

    // A text build (no bytecode, the code has a text) writes the text's offset.
    ASSERT_TRUE(b.SetCodeText("vns_Script_b", "return 1;"));
    EXPECT_FALSE(b.SetCodeText("vns_Script_zz", "x"));
    const Data t = Build(b);
    EXPECT_EQ(TextAt(t, Word(t, Find(Chunks(t), "SCPT").start + 16)), "return 1;");
}

TEST(GameDataWriterResources, TimeLineChunkWords) {
    GameDataBuilder b = ResourceBuilder();
    b.SetCodeText("vns_Script_b", "moment text");
    GameData::TimeLineDef tl{"tl", {{10, "vns_Script_a"}, {20, "vns_Script_b"}}};
    EXPECT_EQ(b.AddTimeLine(tl), 0);
    const Data d = Build(b);
    const Chunk c = Find(Chunks(d), "TMLN");
    const size_t S = c.start;
    // 8 bytes of count and table, a record of 24 bytes with two moments, then 72 bytes for each
    // moment's event: an action count, an action offset and an action of 16 words. That gives 8 +
    // 24 + 144 = 176.
    ASSERT_EQ(c.length, 176u);
    const uint32_t head[] = {1, uint32_t(S + 8), 0 /*name*/, 2, 10, uint32_t(S + 32), 20, uint32_t(S + 104),
                             1, uint32_t(S + 40)};
    for (size_t i = 0; i < 10; ++i)
        if (i != 2) {
            EXPECT_EQ(Word(d, S + 4 * i), head[i]) << "word " << i;
        }
    EXPECT_EQ(TextAt(d, Word(d, S + 8)), "tl");
    // The first moment runs code index 0 and has no text, so its whole action is zero, including
    // the word that holds the index.
    for (int word = 0; word < 16; ++word) EXPECT_EQ(Word(d, S + 40 + 4 * word), 0u) << "action word " << word;
    EXPECT_EQ(Word(d, S + 104), 1u);
    EXPECT_EQ(Word(d, S + 108), S + 112);
    // Unlike a script record, an action has room for both: the code's index in word 8 and the
    // offset of its text in word 15.
    EXPECT_EQ(Word(d, S + 112 + 32), 1u) << "code index at word 8";
    EXPECT_EQ(TextAt(d, Word(d, S + 112 + 60)), "moment text") << "code text at word 15";
}

TEST(GameDataWriterResources, ObjectChunkWordsAtVersion13) {
    GameDataBuilder b = ResourceBuilder();
    b.AddSprite({});  // unnamed sprite 0 keeps "s" at index 1
    GameData::SpriteDef s;
    s.name = "s";
    b.AddSprite(s);
    GameData::ObjectDef o;
    o.name = "o";
    o.sprite = "s";
    o.depth = -5;
    o.solid = true;
    o.events = {{3, 0, "vns_Object_o_Step_0"}};
    ASSERT_EQ(b.AddObject(o), 0);
    const Data d = Build(b);
    const Chunk c = Find(Chunks(d), "OBJT");
    const size_t S = c.start;
    // The record with its name takes 80 bytes from byte 8, then come the event type count, twelve
    // list offsets and the lists. Eleven empty lists are 4 bytes each; the one with an event takes
    // 84, so the chunk ends at 268.
    ASSERT_EQ(c.length, 268u);
    EXPECT_EQ(Word(d, S), 1u);
    EXPECT_EQ(Word(d, S + 4), S + 8);
    EXPECT_EQ(TextAt(d, Word(d, S + 8)), "o");
    // After the name come the sprite, visible, solid, the depth, persistent, the parent and the
    // mask. No parent and no mask are written as -1. The physics settings follow, and the last
    // value, 12, is the number of event types.
    const uint32_t record[] = {1, 1, 1, uint32_t(-5), 0, uint32_t(-1), uint32_t(-1),
                               0, 0, 1, FloatWord(0.5f), FloatWord(0.1f), 0, FloatWord(0.1f), FloatWord(0.1f), 0,
                               FloatWord(0.2f), 1, 0, 12};
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(Word(d, S + 12 + 4 * i), record[i]) << "record word " << i + 1;
    // Offsets of the twelve event lists within the chunk. Type 3 starts at 152 and holds a count,
    // one entry offset, an entry of three words and an action of 64 bytes, so type 4 starts at
    // 236.
    const size_t lists[12] = {140, 144, 148, 152, 236, 240, 244, 248, 252, 256, 260, 264};
    for (int t = 0; t < 12; ++t) {
        EXPECT_EQ(Word(d, S + 92 + 4 * t), S + lists[t]) << "type " << t;
        EXPECT_EQ(Word(d, S + lists[t]), t == 3 ? 1u : 0u) << "type " << t;
    }
    EXPECT_EQ(Word(d, S + 156), S + 160);
    EXPECT_EQ(Word(d, S + 160), 0u) << "sub-number";
    EXPECT_EQ(Word(d, S + 164), 1u) << "action count";
    EXPECT_EQ(Word(d, S + 168), S + 172);
    EXPECT_EQ(Word(d, S + 172 + 32), 2u) << "code index";
    EXPECT_EQ(Word(d, S + 172 + 60), 0u) << "no code text";
}

TEST(GameDataWriterResources, ObjectRecordLengthFollowsTheGeneralVersion) {
    // Expected record length for a version and a number of physics points. Version 5 stops after 8
    // words, version 6 adds physics up to word 16, and version 9 adds three more words. Each point
    // costs two: version 13 with one point has 17 + 3 + 2 = 22.
    struct Case {
        int version;
        size_t points;
        size_t words;  // record words before the event count
    } const cases[] = {{5, 0, 8}, {6, 0, 17}, {8, 2, 21}, {9, 0, 20}, {13, 1, 22}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        GameDataBuilder b = ResourceBuilder();
        b.General().version = k.version;
        GameData::ObjectDef o;
        o.name = "o";
        o.physics.points.assign(k.points, {1.5f, -2.0f});
        // Version 5 has no physics fields, and the build refuses settings it cannot write, so they
        // are left unset there.
        if (k.version >= 6) o.physics.uses = true;
        b.AddObject(o);
        const Data d = Build(b);
        const size_t r = Word(d, Find(Chunks(d), "OBJT").start + 4);
        EXPECT_EQ(Word(d, r + 4 * k.words), 12u) << "event count right after the record";
        if (k.version >= 6) {
            EXPECT_EQ(Word(d, r + 32), 1u) << "uses physics";
            EXPECT_EQ(Word(d, r + 64), k.points);
        }
        if (k.points) {
            // The points are the last part of the record, so they are found by counting back from
            // the event count, whatever the version put before them.
            EXPECT_EQ(Word(d, r + 4 * (k.words - 2)), FloatWord(1.5f));
            EXPECT_EQ(Word(d, r + 4 * (k.words - 1)), FloatWord(-2.0f));
        }
    }
}

// Reads an object's event table as the engine does: type -> {(sub-number, code index)}.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> Events(const Data& d, size_t record, size_t words) {
    // There is a list for each of the twelve event types, empty or not, so the outer vector has a
    // fixed size and can be indexed by type.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out(12);
    const size_t table = record + 4 * words;
    EXPECT_EQ(Word(d, table), 12u);
    for (size_t t = 0; t < 12; ++t) {
        const size_t list = Word(d, table + 4 + 4 * t);
        for (uint32_t k = 0; k < Word(d, list); ++k) {
            const size_t entry = Word(d, list + 4 + 4 * k);
            // An event entry is a sub-number, an action count and the offset of the action. The
            // writer gives each event a single action, and that action's word 8 holds the code
            // index read in the next line.
            EXPECT_EQ(Word(d, entry + 4), 1u);
            out[t].emplace_back(Word(d, entry), Word(d, Word(d, entry + 8) + 32));
        }
    }
    return out;
}

TEST(GameDataWriterResources, ParentChainAndEventsOfSeveralTypes) {
    GameDataBuilder b = ResourceBuilder();
    GameData::SpriteDef s;
    s.name = "spr";
    b.AddSprite(s);
    GameData::ObjectDef child, mid, root;
    child.name = "child";
    child.parent = "mid";  // named before it is added
    child.mask = "spr";
    child.sprite = "spr";
    child.spriteMark = true;
    // The events mix types, give type 3 its sub-numbers out of order and repeat type 0 with
    // sub-number 0, to show that the writer groups by type but neither sorts nor merges within
    // one.
    child.events = {{0, 0, "vns_Script_a"}, {3, 2, "vns_Script_b"}, {3, 0, "vns_Object_o_Step_0"},
                    {7, 10, "vns_Script_a"}, {0, 0, "vns_Script_b"}};
    mid.name = "mid";
    mid.parent = "root";
    root.name = "root";
    b.AddObject(child);
    b.AddObject(mid);
    // The gap takes index 2, so root becomes 3, and the parent word of mid has to be 3 and not 2.
    b.AddGap(GameData::ResourceKind::Object);
    b.AddObject(root);
    EXPECT_EQ(b.IndexOf(GameData::ResourceKind::Object, "root"), 3);
    const Data d = Build(b);
    const size_t S = Find(Chunks(d), "OBJT").start;
    EXPECT_EQ(Word(d, S), 4u);
    // The table slot of the gap, the third one after the count word.
    EXPECT_EQ(Word(d, S + 12), 0u);
    const size_t rc = Word(d, S + 4), rm = Word(d, S + 8), rr = Word(d, S + 16);
    EXPECT_EQ(Word(d, rc + 24), 1u) << "child -> mid";
    EXPECT_EQ(Word(d, rm + 24), 3u) << "mid -> root";
    EXPECT_EQ(Word(d, rr + 24), uint32_t(-1));
    // The mark is the top bit of the sprite word, next to the index. With sprite 0 the bit stands
    // alone, which shows that index 0 counts as a real sprite.
    EXPECT_EQ(Word(d, rc + 4), 0x80000000u) << "sprite 0 with the mark bit";
    EXPECT_EQ(Word(d, rc + 28), 0u) << "mask";
    const auto events = Events(d, rc, 20);
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(events[0], (P{{0, 0}, {0, 1}})) << "the later entry comes second and wins in the loader";
    // Sub-number 2 stays ahead of 0 because it was added first.
    EXPECT_EQ(events[3], (P{{2, 1}, {0, 2}}));
    EXPECT_EQ(events[7], (P{{10, 0}}));
    for (int t : {1, 2, 4, 5, 6, 8, 9, 10, 11}) EXPECT_TRUE(events[t].empty()) << t;
}

TEST(GameDataWriterResources, UnknownNamesAndBadResourcesAreRefused) {
    // A label for the trace, a function that adds the faulty resource, and the text the error must
    // contain. The message names the kind and the name of the resource, which is how the faulty
    // one is found among many.
    struct Case {
        const char* name;
        void (*setup)(GameDataBuilder&);
        const char* message;
    };
    const Case cases[] = {
        {"parent", [](GameDataBuilder& b) { GameData::ObjectDef o; o.name = "o"; o.parent = "nobody"; b.AddObject(o); },
         "object 'o': parent: 'nobody' is not an object"},
        {"sprite", [](GameDataBuilder& b) { GameData::ObjectDef o; o.name = "o"; o.sprite = "nospr"; b.AddObject(o); },
         "object 'o': sprite: 'nospr' is not a sprite"},
        {"mask", [](GameDataBuilder& b) { GameData::ObjectDef o; o.name = "o"; o.mask = "o"; b.AddObject(o); },
         "object 'o': mask: 'o' is not a sprite"},
        {"event code", [](GameDataBuilder& b) { GameData::ObjectDef o; o.name = "o"; o.events = {{0, 0, "vns_Object_x"}}; b.AddObject(o); },
         "'vns_Object_x' is not in the code list"},
        {"event type", [](GameDataBuilder& b) { GameData::ObjectDef o; o.name = "o"; o.events = {{12, 0, "vns_Script_a"}}; b.AddObject(o); },
         "event type 12 is not 0..11"},
        {"self parent", [](GameDataBuilder& b) { GameData::ObjectDef o; o.name = "o"; o.parent = "o"; b.AddObject(o); },
         "parent chain comes back"},
        {"cycle", [](GameDataBuilder& b) {
             // Each object alone is fine and the parents exist; the fault is just that following
             // them leads back to the start. Adding x before y is allowed, because names are
             // looked up when the container is built.
             GameData::ObjectDef x, y; x.name = "x"; x.parent = "y"; y.name = "y"; y.parent = "x";
             b.AddObject(x); b.AddObject(y); },
         "parent chain comes back"},
        {"mark", [](GameDataBuilder& b) { GameData::ObjectDef o; o.name = "o"; o.spriteMark = true; b.AddObject(o); },
         "a sprite mark needs a sprite"},
        {"physics", [](GameDataBuilder& b) { b.General().version = 5; GameData::ObjectDef o; o.name = "o"; o.physics.uses = true; b.AddObject(o); },
         "physics settings need general version 6"},
        {"script", [](GameDataBuilder& b) { b.AddScript({"scr", "vns_Script_zz"}); },
         "script 'scr': code: 'vns_Script_zz' is not in the code list"},
        {"moment", [](GameDataBuilder& b) { b.AddTimeLine({"tl", {{5, "nope"}}}); },
         "time line 'tl': moment 5: code: 'nope' is not in the code list"},
        {"frame", [](GameDataBuilder& b) { GameData::SpriteDef s; s.name = "s"; s.frames = {"p0", "p7"}; b.AddSprite(s); },
         "sprite 's': frame 'p7' is not a texture page"},
        {"mask count", [](GameDataBuilder& b) { GameData::SpriteDef s; s.name = "s"; s.frames = {"p0", "p1", "p0"};
             // A sprite may have one mask for all frames or one for each, as the record test below
             // shows. Two masks for three frames fit neither.
             s.masks.assign(2, Data(1, 1)); b.AddSprite(s); },
         "2 masks for 3 frames"},
        {"mask size", [](GameDataBuilder& b) { GameData::SpriteDef s; s.name = "s"; s.width = 2; s.frames = {"p0"};
             // The height is not set and counts as 1, so a mask of this sprite must have 2 * 1
             // pixels.
             s.masks.assign(1, Data(3, 1)); b.AddSprite(s); },
         "mask 0 has 3 pixels, not width * height = 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same valid resources stand behind each case, so the error can only come from what
        // the case adds.
        GameDataBuilder b = ResourceBuilder();
        c.setup(b);
        const std::string error = BuildError(b);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(GameDataWriterResources, SpriteRecordsWithSharedAndPerFrameMasks) {
    // Three sprites after a gap: s1 has one mask shared by two frames, s2 has one mask for each
    // frame and a frame without a page, and s3 has a body of raw bytes in the versioned form.
    GameDataBuilder b = ResourceBuilder();
    b.AddGap(GameData::ResourceKind::Sprite);
    GameData::SpriteDef s1;
    s1.name = "s1";
    s1.width = 9;
    s1.height = 2;
    s1.bboxRight = 8;
    s1.bboxBottom = 1;
    s1.bboxMode = 2;
    s1.precise = true;
    s1.originX = 4;
    s1.originY = 1;
    s1.frames = {"p0", "p1"};
    // One value per pixel, row after row. The empty comment marks where the second row of nine
    // begins.
    s1.masks = {{1, 0, 0, 0, 0, 0, 0, 0, 1, /**/ 0, 1, 1, 1, 1, 1, 1, 1, 0}};
    GameData::SpriteDef s2;
    s2.name = "s2";
    s2.width = 3;
    s2.transparent = false;
    s2.frames = {"p1", ""};
    s2.masks = {{1, 1, 0}, {0, 0, 1}};
    GameData::SpriteDef s3;
    s3.name = "s3";
    s3.versionedKind = 1;
    s3.bodyVersion = 3;
    s3.versionedBody = {1, 2, 3, 4, 5};
    b.AddSprite(s1);
    b.AddSprite(s2);
    b.AddSprite(s3);
    const Data d = Build(b);
    const auto chunks = Chunks(d);
    const Chunk c = Find(chunks, "SPRT");
    const size_t S = c.start, T = Find(chunks, "TPAG").start;
    EXPECT_EQ(S % 4, 0u);
    // 20 bytes of count and table, then the records. s1 has 18 words and 4 mask bytes, 76 in all;
    // s2 has 18 words and 2 mask bytes, padded to 76; s3 has 72 bytes before its body of 5, padded
    // to 80.
    ASSERT_EQ(c.length, 20u + 76 + 76 + 80);
    const uint32_t table[] = {4, 0, uint32_t(S + 20), uint32_t(S + 96), uint32_t(S + 172)};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Word(d, S + 4 * i), table[i]) << i;
    // Word 0 is the name and is checked by its text. Words 15 and 16 are the offsets of the pages
    // p0 and p1 inside TPAG, and word 17 counts the masks.
    const uint32_t r1[] = {0, 9, 2, 0, 8, 1, 0, 1, 0, 1, 2, 1, 4, 1, 2, uint32_t(T + 12), uint32_t(T + 34), 1};
    for (size_t i = 1; i < 18; ++i) EXPECT_EQ(Word(d, S + 20 + 4 * i), r1[i]) << "s1 word " << i;
    EXPECT_EQ(TextAt(d, Word(d, S + 20)), "s1");
    // Rows of 2 bytes: the ninth pixel is the top bit of the second byte.
    EXPECT_EQ(Data(d.begin() + S + 92, d.begin() + S + 96), (Data{0x80, 0x80, 0x7F, 0x00}));
    EXPECT_EQ(Word(d, S + 96 + 28), 0u) << "not transparent";
    EXPECT_EQ(Word(d, S + 96 + 56), 2u);
    EXPECT_EQ(Word(d, S + 96 + 60), T + 34);
    EXPECT_EQ(Word(d, S + 96 + 64), 0u) << "frame without a page";
    EXPECT_EQ(Word(d, S + 96 + 68), 2u) << "one mask per frame";
    // Each mask is a single row of three pixels, one byte: 1,1,0 is 0xC0 and 0,0,1 is 0x20. Two
    // zero bytes bring the next record to a word boundary.
    EXPECT_EQ(Data(d.begin() + S + 96 + 72, d.begin() + S + 172), (Data{0xC0, 0x20, 0, 0})) << "masks, then padding";
    // In the versioned form the word that otherwise counts the frames holds -1. The body's version
    // and the kind of sprite follow it, and the body starts at byte 72.
    EXPECT_EQ(Word(d, S + 172 + 56), 0xFFFFFFFFu);
    EXPECT_EQ(Word(d, S + 172 + 60), 3u);
    EXPECT_EQ(Word(d, S + 172 + 64), 1u);
    EXPECT_EQ(Data(d.begin() + S + 172 + 72, d.end() - (d.size() - S - c.length)), (Data{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(GameDataWriterResources, IndexHeaderNamesTheNewResources) {
    GameDataBuilder b = ResourceBuilder();
    GameData::SpriteDef s;
    s.name = "spr_a";
    // The gap takes index 0, so spr_a is 1, and SpriteCount counts the gap as well.
    b.AddGap(GameData::ResourceKind::Sprite);
    b.AddSprite(s);
    GameData::ObjectDef o;
    o.name = "obj_a";
    b.AddObject(o);
    b.AddScript({"scr_a", "vns_Script_a"});
    b.AddTimeLine({"tl_a", {}});
    std::string header, error;
    ASSERT_TRUE(b.IndexHeader(header, &error)) << error;
    for (const char* line :
         {"namespace Object {\nconstexpr int obj_a = 0;\n}", "constexpr int ObjectCount = 1;",
          "namespace Script {\nconstexpr int scr_a = 0;\n}", "namespace TimeLine {\nconstexpr int tl_a = 0;\n}",
          "namespace Sprite {\nconstexpr int spr_a = 1;\n}", "constexpr int SpriteCount = 2;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    // The builder takes a name with a space in it; the header, which would have to turn it into a
    // C++ constant, does not.
    b.AddScript({"bad name", "vns_Script_a"});
    EXPECT_FALSE(b.IndexHeader(header, &error));
    EXPECT_NE(error.find("script name 'bad name'"), std::string::npos) << error;
}

TEST(GameDataWriterTool, WritesObjectsScriptsTimeLinesAndSprites) {
    const std::string list = TestFilePath("res.txt"), out = TestFilePath("res.win"), header = TestFilePath("res.h"),
                      masks = TestFilePath("masks.txt"), image = TestFilePath("res.png");
    WriteText(image, "png");
    // A # is a set pixel and a dot a clear one. The blank line separates the mask of the first
    // frame from that of the second.
    WriteText(masks, "#.#\n.#.\n\n...\n###\n");
    WriteText(list,
              "[code]\nvns_Object_obj_b_Create_0\nvns_Script_scr\nvns_Object_tl_0\n"
              "[textures]\npage0 file=\"" + image + "\"\n"
              "[texture_pages]\nf0 texture=page0 source=0,0,3,2\nf1 texture=page0 source=3,0,3,2\n"
              "[objects]\n"
              "obj_b sprite=spr mask=spr parent=obj_a depth=-7 solid=1 event=0,0,vns_Object_obj_b_Create_0 "
              "event=7,10,vns_Script_scr  # forward parent\n"
              "obj_a persistent=1 visible=0\n"
              "[scripts]\nscr code=vns_Script_scr\n"
              "[timelines]\ntl moment=0,vns_Object_tl_0 moment=30,vns_Script_scr\n"
              "[sprites]\nspr size=3,2 origin=1,1 bbox=0,0,2,1 precise=1 frames=f0,f1 masks=\"" + masks + "\"\n");
    const ToolRun run = RunTool("'" + list + "' -o '" + out + "' --header '" + header + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string bytes = ReadFile(out);
    const Data d(bytes.begin(), bytes.end());
    const auto chunks = Chunks(d);
    const size_t O = Find(chunks, "OBJT").start;
    // The objects keep the order of the list, so obj_b is index 0 and its parent obj_a, declared a
    // line later, is index 1.
    const size_t rb = Word(d, O + 4), ra = Word(d, O + 8);
    EXPECT_EQ(TextAt(d, Word(d, rb)), "obj_b");
    EXPECT_EQ(Word(d, rb + 4), 0u);
    EXPECT_EQ(Word(d, rb + 12), 1u) << "solid";
    EXPECT_EQ(Word(d, rb + 16), uint32_t(-7));
    EXPECT_EQ(Word(d, rb + 24), 1u) << "parent obj_a";
    EXPECT_EQ(Word(d, rb + 28), 0u) << "mask spr";
    EXPECT_EQ(Word(d, ra + 8), 0u) << "invisible";
    EXPECT_EQ(Word(d, ra + 20), 1u) << "persistent";
    const auto events = Events(d, rb, 20);
    EXPECT_EQ(events[0], (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    EXPECT_EQ(events[7], (std::vector<std::pair<uint32_t, uint32_t>>{{10, 1}}));
    const size_t P = Find(chunks, "SCPT").start;
    // Two steps lead to the code index: the table slot gives the record, and the record's second
    // word is the index of vns_Script_scr, the second code name in the list.
    EXPECT_EQ(Word(d, Word(d, P + 4) + 4), 1u);
    const size_t M = Find(chunks, "TMLN").start, tl = Word(d, M + 4);
    EXPECT_EQ(Word(d, tl + 4), 2u);
    // Moments are pairs of a time and an offset, starting at byte 8 of the record, so the second
    // moment has its time at 16 and its offset at 20.
    EXPECT_EQ(Word(d, tl + 16), 30u);
    // From the second moment to its event, from there to its one action, and to the action's word
    // 8, the code index.
    EXPECT_EQ(Word(d, Word(d, Word(d, tl + 20) + 4) + 32), 1u);
    const size_t S = Find(chunks, "SPRT").start, T = Find(chunks, "TPAG").start, r = Word(d, S + 4);
    EXPECT_EQ(Word(d, r + 4), 3u);
    // The list gives the box as left, top, right and bottom, but the record stores the right edge
    // straight after the left one.
    EXPECT_EQ(Word(d, r + 16), 2u) << "right";
    EXPECT_EQ(Word(d, r + 60), T + 12);
    EXPECT_EQ(Word(d, r + 64), T + 34);
    EXPECT_EQ(Word(d, r + 68), 2u);
    // Each row of three pixels takes one byte from the top bit down: "#.#" is A0, ".#." is 40,
    // "..." is 00 and "###" is E0.
    EXPECT_EQ(Data(d.begin() + r + 72, d.begin() + r + 76), (Data{0xA0, 0x40, 0x00, 0xE0}));
    const std::string h = ReadFile(header);
    for (const char* line : {"constexpr int obj_b = 0;", "constexpr int obj_a = 1;", "constexpr int scr = 0;",
                             "constexpr int tl = 0;", "constexpr int spr = 0;"})
        EXPECT_NE(h.find(line), std::string::npos) << line;
    for (const std::string& f : {list, out, header, masks, image}) std::remove(f.c_str());
}

TEST(GameDataWriterTool, WritesBackgroundsOnTheirPages) {
    const std::string list = TestFilePath("bg.txt"), out = TestFilePath("bg.win"), image = TestFilePath("bg.png");
    WriteText(image, "png");
    WriteText(list, "[textures]\npage0 file=\"" + image + "\"\n"
                    "[texture_pages]\nf0 texture=page0 source=0,0,3,2\nf1 texture=page0 source=3,0,8,8 bounding=8,8\n"
                    "[backgrounds]\nbg_none\nbg_sky page=f1 transparent=1 preload=1\n");
    const ToolRun run = RunTool("'" + list + "' -o '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string bytes = ReadFile(out);
    const Data d(bytes.begin(), bytes.end());
    const auto chunks = Chunks(d);
    // The plain containers tested at the top have no BGND chunk. Here the list declares
    // backgrounds, so there is one.
    const size_t B = Find(chunks, "BGND").start, T = Find(chunks, "TPAG").start;
    EXPECT_EQ(Word(d, B), 2u);
    const size_t none = Word(d, B + 4), sky = Word(d, B + 8);
    EXPECT_EQ(TextAt(d, Word(d, none)), "bg_none");
    // A background without a page is allowed and gets offset 0 where the page would be.
    EXPECT_EQ(Word(d, none + 16), 0u) << "no page";
    EXPECT_EQ(TextAt(d, Word(d, sky)), "bg_sky");
    EXPECT_EQ(Word(d, sky + 4), 1u) << "transparent";
    EXPECT_EQ(Word(d, sky + 8), 0u) << "smooth";
    EXPECT_EQ(Word(d, sky + 12), 1u) << "preload";
    // The page word is the offset of the page's record in TPAG. f1 is the second page, 22 bytes
    // after the first one at 12.
    EXPECT_EQ(Word(d, sky + 16), T + 34);
    // The same list file is written again with a page that nothing declares, and the tool must not
    // report success.
    WriteText(list, "[backgrounds]\nbg page=nowhere\n");
    EXPECT_NE(RunTool("'" + list + "' -o '" + out + "'").exitCode, 0);
    for (const std::string& f : {list, out, image}) std::remove(f.c_str());
}

// A skeleton sprite packs three files into one versioned body: five words with the three file
// lengths and the page size, then the skeleton text, the atlas text and the image, one directly
// after the other.
TEST(GameDataWriterTool, SkeletonSpritesCarryTheirFilesInAScrambledBody) {
    const std::string json = "{\"bones\": [{\"name\": \"root\"}]}", atlas = "\npage.png\nsize: 4,4\n";
    // This is no real image. With page_size given, the tool has no need to look into the file for
    // its size, so arbitrary bytes will do.
    const std::string png = "\x89PNG not decoded by the writer when the page size is given";
    WriteText(TestFilePath("skel.json"), json);
    WriteText(TestFilePath("skel.atlas"), atlas);
    WriteText(TestFilePath("skel.png"), png);
    const std::string list = TestFilePath("skel.txt"), out = TestFilePath("skel.win");
    // Named beside the list.
    auto beside = [](const char* name) {
        // Cuts the path down to the quoted file name, so the tool has to find the files in the
        // list's own directory.
        const std::string path = TestFilePath(name);
        return "\"" + path.substr(path.rfind('/') + 1) + "\"";
    };
    WriteText(list, "[sprites]\nhero skeleton=" + beside("skel.json") + " atlas=" + beside("skel.atlas") +
                        " page=" + beside("skel.png") + " page_size=128,64\n");
    const ToolRun run = RunTool("'" + list + "' -o '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string bytes;
    ASSERT_TRUE(ReadFile(out, &bytes));
    const Data d(bytes.begin(), bytes.end());
    const Chunk c = Find(Chunks(d), "SPRT");
    const size_t r = Word(d, c.start + 4);
    // The same -1 as in other versioned sprites, followed by the kind at byte 64: 2 for a
    // skeleton, where the raw body in the record test used 1.
    EXPECT_EQ(int32_t(Word(d, r + 56)), -1);
    EXPECT_EQ(Word(d, r + 64), 2u);
    const uint32_t lengths[] = {uint32_t(json.size()), uint32_t(atlas.size()), uint32_t(png.size()), 128, 64};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Word(d, r + 72 + 4 * i), lengths[i]) << i;
    // The texts are stored scrambled (the engine's key undoes it), the image as it is.
    std::string storedJson(d.begin() + long(r + 92), d.begin() + long(r + 92 + json.size()));
    // Without this check a writer that stored the text as it is could go unnoticed until it was
    // unscrambled.
    EXPECT_NE(storedJson, json);
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(&storedJson[0]), storedJson.size());
    EXPECT_EQ(storedJson, json);
    // The atlas starts right where the skeleton text ends, at 92 plus its length. It is
    // unscrambled on its own, from its first byte, so the key starts afresh for each text and does
    // not carry over from the one before.
    std::string storedAtlas(d.begin() + long(r + 92 + json.size()), d.begin() + long(r + 92 + json.size() + atlas.size()));
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(&storedAtlas[0]), storedAtlas.size());
    EXPECT_EQ(storedAtlas, atlas);
    EXPECT_EQ(std::string(d.begin() + long(r + 92 + json.size() + atlas.size()),
                          d.begin() + long(r + 92 + json.size() + atlas.size() + png.size())),
              png);
    // The key never settles into one value: a run of equal bytes is stored varied.
    std::vector<uint8_t> zeros(256, 0);
    SkeletonText_Scramble(zeros.data(), zeros.size());
    // Scrambling zeros brings out the pattern that the key adds. The first 128 bytes are skipped,
    // since what counts is that the key still varies late in a text: the other 128 must hold more
    // than 16 different values.
    EXPECT_GT(std::set<uint8_t>(zeros.begin() + 128, zeros.end()).size(), 16u);
    for (const char* name : {"skel.json", "skel.atlas", "skel.png", "skel.txt", "skel.win"})
        std::remove(TestFilePath(name).c_str());
}

TEST(GameDataWriterTool, BadResourceLinesAreRefusedWithTheirLineNumber) {
    const std::string masks = TestFilePath("badmasks.txt");
    // One mask, two pixels wide and two high. Two cases use it with a sprite size that is off by
    // one, once in the height and once in the width.
    WriteText(masks, "#.\n..\n");
    struct Case {
        // The list is a std::string because some cases put the path of the mask file into it.
        std::string list;
        int line;
        const char* message;
    };
    // Where one object's name begins with another's, the longer name counts:
    // vns_Object_obj_a_b_Step_0 belongs to obj_a_b, although obj_a would match its beginning too.
    // For a parent cycle the first object in the list gets the error.
    const Case cases[] = {
        {"[objects]\na\nb parent=c\n", 3, "object 'b': parent 'c' is not an object"},
        {"[objects]\nb sprite=s\n[sprites]\nt\n", 2, "object 'b': sprite 's' is not a sprite"},
        {"[code]\nvns_Object_x\n[objects]\n\nb event=0,0,vns_Object_y\n", 5, "event 'vns_Object_y' is not in the code list"},
        {"[objects]\nb event=12,0,vns_Object_y\n", 2, "out of range"},
        {"[objects]\nb event=1,2\n", 2, "TYPE,NUMBER,CODE"},
        {"[objects]\nb depth=1 depth=2\n", 2, "given twice"},
        {"[objects]\nb colour=1\n", 2, "unknown object key 'colour'"},
        {"[objects]\nb\nb\n", 3, "object 'b' is given twice"},
        {"[objects]\nx parent=y\ny parent=x\n", 2, "parent chain comes back"},
        {"[scripts]\ns code=vns_Script_q\n", 2, "script 's': code 'vns_Script_q' is not in the code list"},
        {"[code]\nvns_Script_s\n[scripts]\ns\n", 4, "its code 'vns_Script_s' is also in the code list"},
        {"[code]\nvns_Script_q\n[timelines]\nt moment=5,vns_Script_q moment=5,vns_Script_q\n", 4, "does not come after"},
        {"[timelines]\nt moment=5\n", 2, "TIME,CODE"},
        {"[sprites]\ns frames=p0\n", 2, "frames 'p0' is not a texture page"},
        {"[sprites]\ns size=2\n", 2, "2 numbers"},
        {"[sprites]\ns precise=2\n", 2, "out of range"},
        {"[sprites]\ns size=2,3 masks=\"" + masks + "\"\n", 2, "has 2 rows, the sprite is 3 high"},
        {"[sprites]\ns size=3,2 masks=\"" + masks + "\"\n", 2, "row of 2 pixels, the sprite is 3 wide"},
        {"[sprites]\ns size=1,1 masks=\"no-such-masks.txt\"\n", 2, "cannot read mask file"},
        {"[sprites]\n1s\n", 2, "not a C++ identifier"},
        {"[sprites]\ns skeleton=\"a.json\" atlas=\"a.atlas\"\n", 2, "needs 'skeleton', 'atlas' and 'page'"},
        {"[sprites]\ns skeleton=\"a.json\" atlas=\"a.atlas\" page=\"a.png\" frames=p0\n", 2,
         "a skeleton sprite has no 'image', 'frames'"},
        {"[sprites]\ns skeleton=\"no-such.json\" atlas=\"a.atlas\" page=\"a.png\"\n", 2, "cannot read skeleton file"},
        {"[sprites]\ns page_size=0,4\n", 2, "'page_size' must be 1 or more"},
        // Code named for an object's event that no event runs: a collision named
        // by the other object's name, an event the object does not have.
        {"[code]\nvns_Object_obj_rest_Collision_obj_floor\n[objects]\nobj_floor\nobj_rest events=Collision_obj_floor\n",
         2,
         "code 'vns_Object_obj_rest_Collision_obj_floor' is named for an event of object 'obj_rest', but no event, "
         "moment, script or creation code of the list runs it (a collision event's code is named by the other "
         "object's index: vns_Object_obj_rest_Collision_0)"},
        {"[objects]\nobj_a_b events=Create\nobj_a\n[code]\nvns_Object_obj_a_b_Step_0\n", 5,
         "named for an event of object 'obj_a_b'"},
        {"[objects]\nobj_a\n[code]\nvns_Object_obj_a_Alarm\n", 4, "named for an event of object 'obj_a'"},
    };
    const std::string list = TestFilePath("badres.txt"), out = TestFilePath("badres.win");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // The helper also checks that no output file appears, so a list with a bad resource leaves
        // nothing half written.
        ExpectToolRefuses(list, out, c.list, c.line, c.message);
    }
    std::remove(list.c_str());
    std::remove(masks.c_str());
}

}  // namespace
