// CRC-32, MD5 and SHA-1 against the published test vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Support/Support_Hash.h"

namespace {

// Bytes 0, 1, 2 and so on. The cast keeps the low eight bits, so byte 256 of a longer input is 0
// again.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// ---- CRC-32 ----

TEST(Crc32, IsTheComplementOfTheUsualCrc) {
    // The register starts with all bits set and is not inverted at the end. Empty input therefore
    // gives 0xFFFFFFFF, and "abc" gives 0xCADBBE3D, which is 0x352441C2 with its bits flipped.
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0xFFFFFFFFu},
        {"abc", 0xCADBBE3Du},        // usual value 0x352441C2
        {"123456789", 0x340BC6D9u},  // usual check value 0xCBF43926
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRC32_String(c.text), c.crc) << c.text;
        EXPECT_EQ(CRC32_Bytes(c.text, std::strlen(c.text)), c.crc) << c.text;
    }
    // A null text counts as an empty one.
    EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
}

// Texts are taken eight bytes at a time: every length around the words, at
// every offset from a word boundary, gives what the table gives a byte at a time.
TEST(Crc32, WholeWordsGiveWhatSingleBytesGive) {
    // The reference: the low byte of the register, combined with the next input byte, picks the
    // table entry, and the rest moves down eight bits.
    auto bytewise = [](const unsigned char* p, size_t n) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ CRC32_TableEntry(static_cast<int>((crc ^ p[i]) & 0xFF));
        return crc;
    };
    // The alignment makes offset 0 a real word boundary, so offsets 1 to 7 are real misalignments.
    alignas(8) unsigned char buffer[64];
    // The values run from 1 to 255. A zero among them would end CRC32_String early and spoil the
    // comparison.
    for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<unsigned char>(1 + (i * 37 + 11) % 255);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; length + offset < sizeof buffer; ++length) {
            const unsigned char* p = buffer + offset;
            EXPECT_EQ(CRC32_Bytes(p, length), bytewise(p, length)) << "offset " << offset << ", length " << length;
            // The copy supplies the closing zero that CRC32_String needs to stop after length
            // bytes.
            std::string text(reinterpret_cast<const char*>(p), length);
            EXPECT_EQ(CRC32_String(text.c_str()), bytewise(p, length)) << "offset " << offset << ", length " << length;
        }
}

TEST(Crc32, TableIsTheReflectedPolynomialTable) {
    EXPECT_EQ(CRC32_TableEntry(0), 0u);
    EXPECT_EQ(CRC32_TableEntry(1), 0x77073096u);
    // Index 128 has just its top bit set. Seven shifts bring that bit to the bottom and the eighth
    // step applies the polynomial once, so this entry is the polynomial itself.
    EXPECT_EQ(CRC32_TableEntry(128), 0xEDB88320u);
    EXPECT_EQ(CRC32_TableEntry(255), 0x2D02EF8Du);
    CRC32_InitTable();  // rebuilding gives the same table
    EXPECT_EQ(CRC32_TableEntry(255), 0x2D02EF8Du);
    EXPECT_EQ(CRC32_String("123456789"), 0x340BC6D9u);
}

TEST(Crc32, StringStopsAtTheZeroButBytesDoNot) {
    const char text[] = "ab\0cd";
    EXPECT_EQ(CRC32_String(text), CRC32_Bytes("ab", 2));
    // The five bytes include the inner zero and the "cd" behind it.
    EXPECT_NE(CRC32_Bytes(text, 5), CRC32_Bytes("ab", 2));
}

TEST(Crc32, RealZeroAndMinusZeroAreDifferentKeys) {
    // The two compare equal as numbers but differ in the sign bit, so a checksum over their bytes
    // tells them apart.
    double zero = 0.0, minusZero = -0.0;
    EXPECT_EQ(CRC32_Bytes(&zero, 8), 0x9ADD2096u);
    EXPECT_EQ(CRC32_Bytes(&minusZero, 8), 0x7765A3B6u);
}

// ---- MD5 ----

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(MD5_TextOf(c.text, std::strlen(c.text)), c.digest) << c.text;
}

// Lengths around the 56-byte padding limit and the 64-byte block.
struct LengthVector {
    // The digests are those of Counting(length), and both hash tests share them.
    size_t length;
    const char* md5;
    const char* sha1;
};
// Padding adds one marker byte and an eight-byte length. 55 bytes come to exactly 64 and fit one
// block, while 56 need a second; 119 and 120 are the same step one block later.
const LengthVector kLengthVectors[] = {
    {55, "6912ee65fff2d9f9ce2508cddf8bcda0", "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
    {56, "51fdd1acda72405dfdfa03fcb85896d7", "636e2ec698dac903498e648bd2f3af641d3c88cb"},
    {57, "5320ef4c17ef34a0cf2db763338d25eb", "7cb1330f35244b57437539253304ea78a6b7c443"},
    {63, "48a6295221902e8e0938f773a7185e72", "6d942da0c4392b123528f2905c713a3ce28364bd"},
    {64, "b2d3f56bc197fd985d5965079b5e7148", "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
    {65, "8bd7053801c768420faf816fadba971c", "69bd728ad6e13cd76ff19751fde427b00e395746"},
    {119, "1c772251899a7ff007400b888d6b2042", "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
    {120, "b7ba1efc6022e9ed272f00b8831e26e6", "d3dbd653bd8597b7475321b60a36891278e6a04a"},
    {128, "37eff01866ba3f538421b30b7cbefcac", "e6434bc401f98603d7eda504790c98c67385d535"},
    {1000, "cbecbdb0fdd5cec1e242493b6008cc79", "af0b191c2de46fe13fe0908f5a6a4e90e0cafc46"},
};

TEST(Md5, PaddingAndBlockBoundaries) {
    for (const LengthVector& v : kLengthVectors) {
        std::vector<uint8_t> bytes = Counting(v.length);
        EXPECT_EQ(MD5_TextOf(bytes.data(), bytes.size()), v.md5) << v.length;
    }
}

TEST(Md5, InputInPiecesGivesTheSameDigest) {
    std::vector<uint8_t> bytes = Counting(1000);
    // Small pieces collect in a partly filled block, 64 matches the block, 63 and 65 drift across
    // its edge, and 200 spans several blocks at once. The last piece is cut to what remains.
    for (size_t piece : {1, 3, 63, 64, 65, 200}) {
        MD5Context context;
        MD5Init(&context);
        for (size_t at = 0; at < bytes.size(); at += piece)
            MD5Update(&context, bytes.data() + at, std::min(piece, bytes.size() - at));
        MD5Final(&context);
        // Thirty-two hex digits and the closing zero.
        char text[33];
        MD5_DigestText(&context, text);
        EXPECT_STREQ(text, "cbecbdb0fdd5cec1e242493b6008cc79") << piece;
    }
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
    MD5Context context;
    MD5Init(&context);
    // Two more bytes are 16 bits: 0xFFFFFFF8 + 16 is 2^32 + 8, so the low word becomes 8 and the
    // high word 1.
    context.count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
    uint8_t bytes[2] = {0, 0};
    MD5Update(&context, bytes, 2);
    EXPECT_EQ(context.count[0], 8u);
    EXPECT_EQ(context.count[1], 1u);
}

// ---- SHA-1 ----

TEST(Sha1, Fips180TestVectors) {
    // A std::string, so that the million-byte input can be built in place. It is exactly 15625
    // blocks of 64, which leaves the padding a block of its own.
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) EXPECT_EQ(SHA1_TextOf(c.text.data(), c.text.size()), c.digest) << c.text.size();
}

TEST(Sha1, PaddingAndBlockBoundaries) {
    for (const LengthVector& v : kLengthVectors) {
        std::vector<uint8_t> bytes = Counting(v.length);
        EXPECT_EQ(SHA1_TextOf(bytes.data(), bytes.size()), v.sha1) << v.length;
    }
}

TEST(Sha1, InputInPiecesGivesTheSameDigest) {
    std::vector<uint8_t> bytes = Counting(1000);
    // 999 leaves a final piece of one byte; 1 and 7 fill the blocks bit by bit.
    for (size_t piece : {1, 7, 64, 65, 999}) {
        SHA1Context context;
        SHA1Reset(&context);
        for (size_t at = 0; at < bytes.size(); at += piece)
            SHA1Input(&context, bytes.data() + at, std::min(piece, bytes.size() - at));
        // SHA1Result finishes the digest and returns false for a corrupted context, so the text is
        // taken after it has succeeded.
        ASSERT_TRUE(SHA1Result(&context));
        char text[41];
        SHA1_DigestText(&context, text);
        EXPECT_STREQ(text, "af0b191c2de46fe13fe0908f5a6a4e90e0cafc46") << piece;
    }
}

TEST(Sha1, InputAfterTheResultCorruptsTheContext) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, "abc", 3);
    ASSERT_TRUE(SHA1Result(&context));
    EXPECT_TRUE(SHA1Result(&context));  // asking again changes nothing
    char text[41];
    SHA1_DigestText(&context, text);
    EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");

    SHA1Input(&context, "", 0);  // nothing for length 0
    EXPECT_TRUE(SHA1Result(&context));
    // The digest is already finished, so real input can no longer be added. The context is marked
    // corrupted and later requests for the result fail.
    SHA1Input(&context, "d", 1);
    EXPECT_TRUE(context.corrupted);
    EXPECT_FALSE(SHA1Result(&context));
}

TEST(Sha1, LengthOverflowCorrupts) {
    SHA1Context context;
    SHA1Reset(&context);
    // Together the two words count bits. The first further byte brings the total to 2^64, which no
    // longer fits, so the context must be marked and not wrap round to a small length.
    context.lengthLow = 0xFFFFFFF8u;
    context.lengthHigh = 0xFFFFFFFFu;  // 2^64 - 8 bits so far
    SHA1Input(&context, "ab", 2);
    EXPECT_TRUE(context.corrupted);
    EXPECT_FALSE(SHA1Result(&context));
}

}  // namespace
