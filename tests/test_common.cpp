/*
 * Checks the engine's random generator, String_Concat, the wide text conversion, Base64 and the
 * UTF-8 helpers against fixed results or a second implementation. The generator keeps one state
 * for the whole program, so the tests seed it before drawing and often run ReferenceWell512 in
 * step with it. String_Concat and the wide text functions return blocks of the memory manager,
 * which the tests release with MemMgr_Free, and String_Concat also takes over the block passed as
 * its first argument. The Base64 tests fill their buffers with a marker byte to show what was
 * written, and most UTF-8 decoding tests use blocks of exact size to expose reads past the end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"

namespace {

// ---------------------------------------------------------------------------
// Random

// The generator written out plainly from its description, independent of the
// engine's code, to catch a wrong shift, mask or index step.
struct ReferenceWell512 {
    // A ring of sixteen words. The index moves back by one with each draw, and each draw rewrites
    // two neighbouring words.
    uint32_t state[16];
    unsigned index = 0;

    // Fills the ring with a linear congruential sequence. The word fed into the next step is the
    // shifted and masked one, not the full 32-bit product, so each word depends only on the 15
    // bits before it. Unsigned arithmetic makes the overflow of the multiplication wrap, as
    // intended.
    explicit ReferenceWell512(uint32_t seed) {
        uint32_t x = seed;
        for (int i = 0; i < 16; ++i) {
            x = x * 214013u;
            x = x + 2531011u;
            x = x >> 16;
            x = x & 0x7FFFu;
            state[i] = x;
        }
    }
    // Mixes the words at distance 0, 13 and 9 into the current slot, steps back one slot and mixes
    // that one too; the second result is the output. Both b and d must be computed before the
    // step, as they come from the slot being left.
    uint32_t Next() {
        uint32_t a = state[index];
        uint32_t c = state[(index + 13) & 15];
        uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
        c = state[(index + 9) & 15];
        c = c ^ (c >> 11);
        state[index] = b ^ c;
        a = state[index];
        uint32_t d = a ^ ((a & 0xFED22169u) << 5);
        // Adding 15 modulo 16 is a step back by one without going below zero: from 0 it leads to
        // 15.
        index = (index + 15) & 15;
        a = state[index];
        // Here a is the old word of the slot just reached. The stored result is both the output
        // and the starting word of the next draw.
        state[index] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
        return state[index];
    }
};

TEST(Random, SeedZeroFillsStateWithFifteenBitWords) {
    EXPECT_EQ(Random_SetSeed(0), 0u);
    uint32_t state[16];
    // Starts at a value that is no valid index, so the check for 0 below proves that
    // Random_GetState wrote it.
    int index = -1;
    Random_GetState(state, &index);
    EXPECT_EQ(state[0], 38u);  // (2531011 >> 16) & 0x7FFF
    // The 38 is fed back: 38 * 214013 + 2531011 = 10663505, and shifted right by 16 that is 162.
    // Feeding back the unshifted number would give another word here.
    EXPECT_EQ(state[1], 162u);
    EXPECT_EQ(state[2], 567u);
    EXPECT_EQ(index, 0);
    for (uint32_t w : state) EXPECT_LE(w, 32767u);
    EXPECT_EQ(Random_GetSeed(), 0u);
}

TEST(Random, FirstOutputsAfterKnownSeeds) {
    struct Case {
        uint32_t seed;
        uint32_t first[4];
    };
    // Literal results, because a mistake made alike in the engine and in ReferenceWell512 would go
    // unnoticed when the two are only compared with each other.
    const Case cases[] = {
        {0u, {0x27c5f82du, 0x15b1730fu, 0xb48c6b74u, 0x6de81c14u}},
        {12345u, {0xd240f5c2u, 0x6fb53c88u, 0xe7913336u, 0x41100c7cu}},
        {0xFFFFFFFFu, {0x231cf9d9u, 0x6cd802e6u, 0x08b06007u, 0x96e8d832u}},
    };
    for (const Case& c : cases) {
        Random_SetSeed(c.seed);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Random_Next(), c.first[i]) << "seed " << c.seed << " draw " << i;
    }
}

TEST(Random, MatchesReferenceOverManyDraws) {
    for (uint32_t seed : {0u, 1u, 12345u, 0x80000000u, 0xDEADBEEFu}) {
        ReferenceWell512 ref(seed);
        Random_SetSeed(seed);
        // A hundred draws take the index round the sixteen slots more than six times, so the wrap
        // from 0 to 15 and words that were already rewritten are covered.
        for (int i = 0; i < 100; ++i) ASSERT_EQ(Random_Next(), ref.Next()) << "seed " << seed << " draw " << i;
    }
}

TEST(Random, SameSeedRepeatsAndSeedIsKept) {
    EXPECT_EQ(Random_SetSeed(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(Random_GetSeed(), 4294967295u);
    std::vector<uint32_t> first;
    for (int i = 0; i < 40; ++i) first.push_back(Random_Next());
    Random_SetSeed(0xFFFFFFFFu);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(Random_Next(), first[i]) << i;
    EXPECT_EQ(Random_GetSeed(), 0xFFFFFFFFu);  // drawing leaves the seed alone
}

TEST(Random, IntIsNextModuloAbsoluteValue) {
    const int ns[] = {1, 2, 6, -6, 7, 1000, -1000, INT_MAX, INT_MIN};
    for (int n : ns) {
        Random_SetSeed(777);
        ReferenceWell512 ref(777);
        // Takes the absolute value in unsigned arithmetic, since -n would overflow for INT_MIN.
        // There m is 2147483648, and the largest remainder, 2147483647, still fits an int.
        uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        for (int i = 0; i < 50; ++i) {
            int v = Random_Int(n);
            EXPECT_EQ(static_cast<uint32_t>(v), ref.Next() % m) << "n " << n;
            EXPECT_GE(v, 0);
        }
    }
}

TEST(Random, IntOfMinusSixCoversZeroToFive) {
    Random_SetSeed(4);
    bool seen[6] = {};
    // The seed is fixed, so the draws are the same on every run and the test cannot fail by
    // chance.
    for (int i = 0; i < 600; ++i) {
        int v = Random_Int(-6);
        // The range checks are assertions because v is used as an index into seen right after
        // them.
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 5);
        seen[v] = true;
    }
    for (int v = 0; v < 6; ++v) EXPECT_TRUE(seen[v]) << v;
}

TEST(Random, IntOfZeroGivesZeroWithoutDrawing) {
    Random_SetSeed(99);
    ReferenceWell512 ref(99);
    EXPECT_EQ(Random_Int(0), 0);
    // The reference has not drawn yet, so equal words show that Random_Int(0) left the state
    // alone. Zero needs its own path in any case, as a remainder by zero is undefined.
    EXPECT_EQ(Random_Next(), ref.Next());
}

TEST(Random, RealScalesTheNextWord) {
    const double xs[] = {1.0, 10.0, -3.5, 0.0};
    for (double x : xs) {
        Random_SetSeed(31337);
        ReferenceWell512 ref(31337);
        for (int i = 0; i < 20; ++i) {
            double r = Random_Real(x);
            // Exact comparison works because dividing by 2 to the power 32 only changes the
            // exponent here. The one rounding is in the product, so the engine must multiply
            // before it divides or arrive at the same value.
            EXPECT_EQ(r, x * static_cast<double>(ref.Next()) / 4294967296.0);
            // The bounds hold for positive x only: for -3.5 the results lie between -3.5 and 0,
            // and for 0 they are all 0, so r < x would be false.
            if (x > 0) {
                EXPECT_GE(r, 0.0);
                EXPECT_LT(r, x);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// String_Concat

char* Managed(const char* text) {
    // Counts the terminator. The block has to come from the memory manager, because String_Concat
    // takes it over and may extend or free it.
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(p, text, n);
    return p;
}

TEST(StringConcat, JoinsNonEmptyTextsInOrder) {
    struct Case {
        std::vector<const char*> texts;
        const char* expected;  // null: no result
    };
    const Case cases[] = {
        {{"a"}, "a"},
        {{"ab", "cd", "ef"}, "abcdef"},
        {{nullptr, "x", "", nullptr, "yz"}, "xyz"},
        {{"", "", ""}, nullptr},
        {{nullptr, nullptr}, nullptr},
        {{}, nullptr},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "12345678910"},
        {{"\xC3\xA9", "\xE2\x82\xAC"}, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        // With null as first argument there is no block to extend, so the result is a new one. For
        // the empty list the count is 0 and data() may be null, so the texts must not be read
        // then.
        char* r = String_Concat(nullptr, c.texts.data(), static_cast<int>(c.texts.size()));
        // When all texts are null or empty the result is null and not an empty text, so callers
        // have to be ready for null.
        if (!c.expected) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.expected);
        EXPECT_TRUE(MemoryManager::IsManaged(r));
        EXPECT_GE(MemoryManager::BlockSize(r), std::strlen(c.expected) + 1);
        MemMgr_Free(r);
    }
}

TEST(StringConcat, ManyTexts) {
    std::vector<std::string> parts;
    std::vector<const char*> texts;
    std::string expected;
    for (int i = 0; i < 25; ++i) parts.push_back(std::to_string(i) + ",");
    // The pointers are collected only after parts is complete. While it still grows, its strings
    // can move, and a pointer taken from c_str() earlier could then dangle.
    for (const std::string& s : parts) {
        texts.push_back(s.c_str());
        expected += s;
    }
    char* r = String_Concat(nullptr, texts.data(), static_cast<int>(texts.size()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), expected);
    MemMgr_Free(r);
}

TEST(StringConcat, BlockAsFirstTextIsExtended) {
    char* block = Managed("abc");
    // The old pointer must not be used after this call, since extending may move the block. Only
    // the returned pointer is valid, as the next call shows by passing r and storing the result in
    // r.
    char* r = String_Concat(block, {block, "", nullptr, "def"});
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "abcdef");
    r = String_Concat(r, {r, "g"});
    EXPECT_STREQ(r, "abcdefg");
    MemMgr_Free(r);
}

TEST(StringConcat, BlockThatMovesIsReadFromItsNewPlace) {
    char* block = Managed("head-");
    // Far larger than the block, so that extending it will most likely need a new place.
    std::string big(100000, 'z');
    // The block is named twice: as the first text and inside it.
    char* r = String_Concat(block, {block, big.c_str(), block + 2});
    ASSERT_NE(r, nullptr);
    // The last text is block + 2, which must be read at offset 2 of the new place. Its length, 3
    // for "ad-", has to be known before the z's are appended, because the first of them replaces
    // the terminator at offset 5.
    EXPECT_EQ(std::string(r), "head-" + big + "ad-");
    MemMgr_Free(r);
}

TEST(StringConcat, BlockUsedAsALaterText) {
    struct Case {
        int order;  // which shape of call
        const char* expected;
    };
    const Case cases[] = {{0, "x-abc"}, {1, "abcabc"}, {2, "bc+abc"}, {3, "qr"},
                          {4, "wxyz-abc"}, {5, "bczz"}, {6, "abc-c"}};
    for (const Case& c : cases) {
        char* block = Managed("abc");
        char* r = nullptr;
        // The block may come later in the list, start from its middle, or not be named at all, and
        // it is handed over in each case, so only r is freed. In case 2 the result starts with
        // "bc"; written straight over the block, it would destroy the "abc" that is still needed
        // as the last text.
        switch (c.order) {
            case 0: r = String_Concat(block, {"x-", block}); break;
            case 1: r = String_Concat(block, {block, block}); break;
            case 2: r = String_Concat(block, {block + 1, "+", block}); break;
            case 3: r = String_Concat(block, {"q", "r"}); break;
            case 4: r = String_Concat(block, {"wxyz-", block}); break;
            case 5: r = String_Concat(block, {block + 1, "zz"}); break;
            case 6: r = String_Concat(block, {block, "-", block + 2}); break;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.expected) << c.order;
        MemMgr_Free(r);
    }
}

TEST(StringConcat, TextPastTheBlocksTerminatorIsNotOverwritten) {
    char* block = static_cast<char*>(MemMgr_AllocRaw(8));
    // Holds two texts, "abc" at 0 and "def" at 4. Appending "XY" in place would put X at 3 and Y
    // at 4, over the d that is to be read next, so the text behind the terminator must be saved
    // first.
    std::memcpy(block, "abc\0def", 8);
    char* r = String_Concat(block, {block, "XY", block + 4});
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "abcXYdef");
    MemMgr_Free(r);
}

TEST(StringConcat, AllEmptyConsumesTheBlock) {
    int64_t before = MemoryManager::TotalBlocks();
    char* block = Managed("");
    // A null result leaves the caller nothing to free, so the block has to be released inside the
    // call; the count afterwards shows it.
    EXPECT_EQ(String_Concat(block, {block, nullptr, ""}), nullptr);
    EXPECT_EQ(MemoryManager::TotalBlocks(), before);
}

// ---------------------------------------------------------------------------
// Wide text

std::u16string Wide(const char16_t* w) { return w ? std::u16string(w) : std::u16string(); }

TEST(WideText, ToWideDecodesUtf8) {
    struct Case {
        const char* in;
        std::u16string out;
    };
    // U+1F600 becomes a pair: less 0x10000 it is 0xF600, whose upper ten bits give 0xD83D and
    // whose lower ten give 0xDE00. For bad input, "\xE2\x82" is a correct start cut short and
    // counts once. In "\xED\xA0\x80" the A0 may not follow ED, as that would encode a surrogate,
    // so each of the three bytes is replaced by itself; "\xF4\x90\x80\x80" lies above U+10FFFF and
    // gives four.
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC" "5", u"\u20AC" "5"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},
        {"a\xF4\x8F\xBF\xBFz", std::u16string{u'a', 0xDBFF, 0xDFFF, u'z'}},
        // Ill-formed input: one U+FFFD per maximal bad subpart.
        {"\xFF", u"\uFFFD"},
        {"a\x80z", u"a\uFFFDz"},
        {"\xC3", u"\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},
        {"\xE2\x82z", u"\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        char16_t* w = String_ToWide(c.in);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(MemoryManager::IsManaged(w));
        EXPECT_EQ(Wide(w), c.out) << c.in;
        EXPECT_EQ(String_WideLength(w), c.out.size());
        MemMgr_Free(w);
    }
    // Null gives null, whereas an empty text gives an allocated empty one that must be freed.
    EXPECT_EQ(String_ToWide(nullptr), nullptr);
}

TEST(WideText, FromWideEncodesUtf8) {
    struct Case {
        std::u16string in;
        const char* out;
    };
    // The third row has the last two-byte code point, U+07FF, next to the first three-byte one,
    // U+0800, and D800 DC00 is the lowest pair, U+10000. A lone surrogate becomes EF BF BD, the
    // bytes of U+FFFD. It must not swallow its neighbour: the b after a high one stays, and the
    // pair after a low one is still decoded.
    const Case cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00E9\u07FF\u0800\uFFFF", "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {std::u16string{0xD83D, 0xDE00, u'!'}, "\xF0\x9F\x98\x80!"},
        {std::u16string{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        // Lone surrogates: high at the end, high before a non-low, low alone.
        {std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD"},
        {std::u16string{0xD83D, u'b'}, "\xEF\xBF\xBD" "b"},
        {std::u16string{0xDE00, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        char* s = String_FromWide(c.in.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(MemoryManager::IsManaged(s));
        EXPECT_STREQ(s, c.out);
        MemMgr_Free(s);
    }
    EXPECT_EQ(String_FromWide(nullptr), nullptr);
}

TEST(WideText, RoundTripKeepsWellFormedText) {
    // Only well-formed texts are listed, since bad bytes turn into U+FFFD on the way and would not
    // come back.
    const char* texts[] = {"", "ascii only", "na\xC3\xAFve caf\xC3\xA9", "\xE2\x82\xAC\xE2\x82\xAC",
                           "\xF0\x9F\x98\x80 and \xF0\x90\x8D\x88", "\xE4\xB8\xAD\xE6\x96\x87"};
    for (const char* t : texts) {
        char16_t* w = String_ToWide(t);
        char* back = String_FromWide(w);
        EXPECT_STREQ(back, t);
        MemMgr_Free(w);
        MemMgr_Free(back);
    }
}

// ---------------------------------------------------------------------------
// Base64

TEST(Base64, EncodesKnownVectors) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},         {"abc", "YWJj"},       {"ab", "YWI="},         {"f", "Zg=="},
        {"fo", "Zm8="},   {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},   {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        char out[32];
        // The marker bytes make the comparison fail if Base64_Encode does not write a terminator;
        // the returned count leaves that terminator out.
        std::memset(out, '#', sizeof out);
        int n = Base64_Encode(c.in, static_cast<int>(std::strlen(c.in)), out);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.out)));
    }
}

TEST(Base64, RoundTripsLengthsZeroToSeven) {
    // The first two bytes are chosen to reach the end of the alphabet: FB FF 00 splits into 62,
    // 63, 60 and 0, which gives "+/8A". The zero byte shows that the length counts and not a
    // terminator.
    const unsigned char source[] = {0xFB, 0xFF, 0x00, 0x80, 0x3E, 0x7F, 0xC1};
    for (int len = 0; len <= 7; ++len) {
        char text[16];
        int chars = Base64_Encode(source, len, text);
        // Each started group of three bytes gives four characters: 7 bytes make 3 groups and 12
        // characters, 0 bytes make none.
        EXPECT_EQ(chars, 4 * ((len + 2) / 3));
        unsigned char back[16];
        std::memset(back, 0xAA, sizeof back);
        int n = Base64_Decode(text, sizeof back, back, true);
        EXPECT_EQ(n, len) << text;
        EXPECT_EQ(std::memcmp(back, source, len), 0) << len;
        EXPECT_EQ(back[len], 0);
        // The byte after the terminator keeps its filling, so nothing is written beyond what the
        // count and the terminator need.
        EXPECT_EQ(back[len + 1], 0xAA);
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    unsigned char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    // 256 bytes are 85 full groups and one byte more, so 86 groups of four characters, 344 in all,
    // and the terminator.
    char text[4 * 86 + 1];
    EXPECT_EQ(Base64_Encode(all, 256, text), 344);
    // One byte larger than the data. Base64_Decode keeps one byte of the capacity back even when
    // it is told not to terminate, so a capacity of 256 would give only 255 bytes.
    unsigned char back[257];
    EXPECT_EQ(Base64_Decode(text, sizeof back, back, false), 256);
    EXPECT_EQ(std::memcmp(back, all, 256), 0);
}

TEST(Base64, DecodeStopsAtPaddingOrForeignCharacter) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Decoding ends at the first character outside the alphabet, it is not skipped: "Zm-9v" leaves
    // Z and m, 12 bits, which is one whole byte. Missing padding does no harm, so "YWI" gives two
    // bytes, while "Y" has just 6 bits and gives none.
    const Case cases[] = {
        {"Zm9v=Zm9v", "foo"}, {"Zm9v!Zm9v", "foo"}, {"Zm9v\nYmFy", "foo"}, {"Zm9vYg==Zm9v", "foob"},
        {"Zm-9v", "f"},       {"=Zm9v", ""},         {"YWI", "ab"},          {"Y", ""},
        {"Zm9vYmFy", "foobar"},
    };
    for (const Case& c : cases) {
        char out[32];
        std::memset(out, '#', sizeof out);
        int n = Base64_Decode(c.in, sizeof out, out, true);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.in;
    }
}

TEST(Base64, DecodeNeverWritesPastCapacity) {
    struct Case {
        int capacity;
        bool terminate;
        const char* out;  // what lands in the first capacity bytes
        int count;
    };
    // At most capacity - 1 bytes are decoded, with or without a terminator: capacity 4 gives "foo"
    // both times, and without the terminator the fourth byte keeps its mark. Capacity 3 ends
    // inside a group of four characters and still delivers "fo".
    const Case cases[] = {
        {4, true, "foo", 3}, {4, false, "foo#", 3}, {3, true, "fo", 2},
        {1, true, "", 0},    {1, false, "#", 0},    {7, true, "foobar", 6},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        int n = Base64_Decode("Zm9vYmFyZm9v", c.capacity, out, c.terminate);
        EXPECT_EQ(n, c.count) << c.capacity;
        EXPECT_EQ(std::memcmp(out, c.out, std::strlen(c.out)), 0) << c.capacity;
        for (int i = c.capacity; i < 16; ++i) EXPECT_EQ(out[i], '#') << "capacity " << c.capacity << " byte " << i;
    }
    char untouched = '#';
    // With no capacity not even the terminator may be written, though one is asked for.
    EXPECT_EQ(Base64_Decode("Zm9v", 0, &untouched, true), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(Base64, DecodeOfNullOrEmptyText) {
    char out[4] = {'#', '#', '#', '#'};
    // Null text is treated like an empty one: the count is 0 and the terminator is still written
    // when asked for. Without that request, as below, the buffer stays untouched.
    EXPECT_EQ(Base64_Decode(nullptr, 4, out, true), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], '#');
    out[0] = '#';
    EXPECT_EQ(Base64_Decode("", 4, out, false), 0);
    EXPECT_EQ(out[0], '#');
}

// ---------------------------------------------------------------------------
// The engine's UTF-8

// Copies text into a heap block of exactly its size, so that reading past the
// terminator is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const char* text) {
    size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> p(new char[n]);
    std::memcpy(p.get(), text, n);
    return p;
}

TEST(Utf8, PutAndNextRoundTripOneTwoThreeBytes) {
    struct Case {
        uint16_t cp;
        const char* bytes;
    };
    // The pairs 0x7F and 0x80, 0x7FF and 0x800 lie on both sides of the points where one more byte
    // is needed.
    const Case cases[] = {
        {0x41, "A"},          {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},  {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"}, {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // Filled with zeros, so that the text ends right after the bytes put in, whether or not
        // Utf8_PutChar adds a terminator.
        char buf[8] = {};
        char* w = buf;
        int n = Utf8_PutChar(&w, c.cp);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.bytes)));
        // Both functions take the address of the cursor and move it past the bytes they handled,
        // so calls can follow one another without adding up lengths.
        EXPECT_EQ(w, buf + n);
        EXPECT_STREQ(buf, c.bytes);
        const char* r = buf;
        EXPECT_EQ(Utf8_NextChar(&r), c.cp);
        EXPECT_EQ(r, buf + n);
    }
}

TEST(Utf8, EverySixteenBitCodePointRoundTrips) {
    char buf[4];
    // Starts at 1 because 0 is the terminator of a text. The range includes 0xD800 to 0xDFFF,
    // which these helpers treat as plain three-byte values, unlike String_FromWide, which replaces
    // lone surrogates.
    for (uint32_t cp = 1; cp <= 0xFFFF; ++cp) {
        std::memset(buf, 0, sizeof buf);
        char* w = buf;
        Utf8_PutChar(&w, static_cast<uint16_t>(cp));
        const char* r = buf;
        ASSERT_EQ(Utf8_NextChar(&r), cp);
        ASSERT_EQ(r, w);
    }
}

TEST(Utf8, FourByteSequencesGiveTheWholeCodePoint) {
    // U+1F600 then 'a': all four bytes are one code point and the next one is
    // read whole; a four-byte sequence cut short stops on the terminator.
    auto text = Exact("\xF0\x9F\x98\x80" "a");
    const char* p = text.get();
    EXPECT_EQ(Utf8_NextChar(&p), 0x1F600u);
    EXPECT_EQ(p, text.get() + 4);
    EXPECT_EQ(Utf8_NextChar(&p), uint32_t('a'));
    EXPECT_EQ(Utf8_Length(text.get()), 2);
    auto cut = Exact("\xF0\x9F");
    p = cut.get();
    // The missing two bytes count as zero bits: 9F contributes 0x1F, shifted left by 12, which is
    // 0x1F000. The cursor stays on the terminator at 2.
    EXPECT_EQ(Utf8_NextChar(&p), 0x1F000u);
    EXPECT_EQ(p, cut.get() + 2);
    char buf[8] = {};
    char* w = buf;
    EXPECT_EQ(Utf8_PutChar(&w, 0x1F600), 4);
    EXPECT_STREQ(buf, "\xF0\x9F\x98\x80");
}

TEST(Utf8, TruncatedSequenceStopsAtTheTerminator) {
    struct Case {
        const char* text;
        int stopAt;       // where the cursor must end after the last code point
        uint16_t last;    // that code point
        int length;
    };
    // The bytes present keep their places and the missing ones count as zero: E2 gives 2 << 12 and
    // 82 adds 2 << 6, together 0x2080. A sequence cut short still counts as one code point in the
    // length.
    const Case cases[] = {
        {"\xC3", 1, 0xC0, 1},
        {"\xE2", 1, 0x2000, 1},
        {"\xE2\x82", 2, 0x2080, 1},
        {"ab\xE2\x82", 4, 0x2080, 3},
        {"\xC3\xA9\xC3", 3, 0xC0, 2},
    };
    for (const Case& c : cases) {
        auto text = Exact(c.text);
        const char* p = text.get();
        uint16_t cp = 0;
        int steps = 0;
        // The limit on the steps ends the loop even if the cursor should stop moving, so such an
        // error shows as a failure and not as a hang.
        while (*p && steps < 10) {
            cp = Utf8_NextChar(&p);
            ++steps;
        }
        EXPECT_EQ(p, text.get() + c.stopAt) << c.text;
        EXPECT_EQ(cp, c.last) << c.text;
        EXPECT_EQ(steps, c.length) << c.text;
        EXPECT_EQ(Utf8_Length(text.get()), c.length) << c.text;
    }
}

TEST(Utf8, Length) {
    EXPECT_EQ(Utf8_Length(nullptr), 0);
    EXPECT_EQ(Utf8_Length(""), 0);
    EXPECT_EQ(Utf8_Length("abc"), 3);
    // One, two, three and one bytes make four code points.
    EXPECT_EQ(Utf8_Length("a\xC3\xA9\xE2\x82\xAC" "b"), 4);
}

TEST(Utf8, CompareN) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        int expected;
    };
    // n counts code points and not bytes: with n = 1 the whole three-byte euro sign is compared,
    // and x and y only with n = 2. The result is the exact difference of the first two code points
    // that differ, not just its sign. A text that has ended reads as 0, so "ab" against "abc"
    // gives 0 - 'c', and when both have ended the comparison stops with 0, however large n is.
    const Case cases[] = {
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, 'c' - 'd'},
        {"abd", "abc", 3, 'd' - 'c'},
        {"ab", "abc", 3, -'c'},
        {"abc", "ab", 3, 'c'},
        {"abc", "abc", 3, 0},
        {"abc", "abc", 5, 0},  // both ended: 0 - 0
        {"", "", 1, 0},
        {"", "a", 1, -'a'},
        {"x", "y", 0, 0},
        {"\xC3\xA9", "e", 1, 0xE9 - 'e'},
        {"\xE2\x82\xACx", "\xE2\x82\xACy", 1, 0},
        {"\xE2\x82\xACx", "\xE2\x82\xACy", 2, 'x' - 'y'},
        {"\xE2\x82\xAC", "\xC3\xA9", 1, 0x20AC - 0xE9},
        {"\xC3", "", 1, 0xC0},          // cut short, read no further than its zero
        {"a\xE2\x82", "a", 2, 0x2080},
    };
    for (const Case& c : cases) {
        // Blocks of exact size let the address sanitizer catch a read past either terminator,
        // which matters for the sequences cut short and for an n larger than the texts.
        auto a = Exact(c.a);
        auto b = Exact(c.b);
        EXPECT_EQ(Utf8_CompareN(a.get(), b.get(), c.n), c.expected) << '"' << c.a << "\" \"" << c.b << "\" " << c.n;
    }
}

}  // namespace
