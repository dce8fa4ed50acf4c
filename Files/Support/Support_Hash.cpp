/*
 * Computes CRC-32 values and MD5 and SHA-1 digests over byte ranges. The CRC calls are single-shot
 * and share lookup tables built from one entry function. Both digests keep their whole state in
 * the caller's context: it is initialised, fed in pieces of arbitrary size, finished, and then
 * turned into hex text. Input is gathered in a 64-byte block, and every full block is folded into
 * the running state. The TextOf functions run that whole sequence for bytes already in memory.
 */
#include "Files/Support/Support_Hash.h"

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// CRC-32

namespace {

constexpr uint32_t CRC32Polynomial = 0xEDB88320u;

// Pushes the eight bits of n out at the low end, applying the polynomial for each 1 that leaves.
// For n = 128 the single bit leaves on the eighth step, so the entry is the polynomial itself.
constexpr uint32_t CRC32Entry(uint32_t n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? CRC32Polynomial ^ (c >> 1) : c >> 1;
    return c;
}

struct CRC32Table {
    uint32_t entry[256];
    constexpr CRC32Table() : entry{} {
        for (uint32_t n = 0; n < 256; ++n) entry[n] = CRC32Entry(n);
    }
};

// Constant-initialised: maps built by static constructors elsewhere find it ready.
CRC32Table g_CRC32Table;

// The lowest byte of the CRC, mixed with the input byte, selects the entry; the other three bytes
// move down.
inline uint32_t CRC32Step(uint32_t crc, uint8_t b) {
    return (crc >> 8) ^ g_CRC32Table.entry[(crc ^ b) & 0xFF];
}

// The same steps eight bytes at a time: row k gives a byte's effect on the
// CRC with k more bytes after it, so the eight lookups of a word are
// independent of one another rather than a chain of eight.
struct CRC32Slices {
    uint32_t row[8][256];
    constexpr CRC32Slices() : row{} {
        for (uint32_t n = 0; n < 256; ++n) row[0][n] = CRC32Entry(n);
        // Row k is row k - 1 carried through one more zero byte, so the rows must be built in
        // rising order from a finished row 0.
        for (int k = 1; k < 8; ++k)
            for (uint32_t n = 0; n < 256; ++n) row[k][n] = (row[k - 1][n] >> 8) ^ row[0][row[k - 1][n] & 0xFF];
    }
};
// Separate from g_CRC32Table and not touched by CRC32_InitTable. Both come from CRC32Entry, which
// is what lets CRC32Run mix the two within one checksum.
constexpr CRC32Slices g_CRC32Slices;

// Puts the word together byte by byte, so p needs no alignment and the result is the same on
// either byte order.
inline uint32_t LoadLittle32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t CRC32Run(uint32_t crc, const uint8_t* p, size_t length) {
    const auto& t = g_CRC32Slices.row;
    for (; length >= 8; length -= 8, p += 8) {
        // The CRC is 32 bits wide and so affects only the first four bytes of the group. The first
        // byte has seven more behind it and uses row 7; the eighth has none and uses row 0.
        const uint32_t one = LoadLittle32(p) ^ crc, two = LoadLittle32(p + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    // Finishes what does not fill a group: 19 bytes are two groups of eight and three single
    // steps.
    for (; length > 0; --length, ++p) crc = CRC32Step(crc, *p);
    return crc;
}

}  // namespace

void CRC32_InitTable() {
    for (uint32_t n = 0; n < 256; ++n) g_CRC32Table.entry[n] = CRC32Entry(n);
}

// The mask keeps the index inside the table, so -1 reads entry 255.
uint32_t CRC32_TableEntry(int index) { return g_CRC32Table.entry[index & 0xFF]; }

uint32_t CRC32_String(const char* text) {
    if (!text) return 0xFFFFFFFFu;
    return CRC32Run(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

uint32_t CRC32_Bytes(const void* bytes, size_t length) {
    // Null gives the starting value whatever length says.
    if (!bytes) return 0xFFFFFFFFu;
    return CRC32Run(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), length);
}

// ---------------------------------------------------------------------------
// MD5

namespace {

// Works for n from 1 to 31; with 0 the right shift would be by 32, which the language leaves
// undefined. The callers here pass 1, 5, 30 or an MD5Shift entry.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// MD5 takes its words low byte first, whereas SHA-1 uses the big-endian pair below. Swapping them
// changes the digests.
inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t LoadBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t MD5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// One row per round of 16 steps; the four amounts of a row repeat through the round.
constexpr int MD5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

// Must run before the first MD5Update, and again before a context is used for another message.
void MD5Init(MD5Context* context) {
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
    std::memset(context->block, 0, sizeof context->block);
    std::memset(context->digest, 0, sizeof context->digest);
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        // The round picks the mixing function, the order of the message words and the shift row.
        // Step 17 is in round 1 and uses word (5 * 17 + 1) & 15 = 6.
        int round = i >> 4;
        uint32_t f;
        int k;
        switch (round) {
            case 0: f = (b & c) | (~b & d); k = i; break;
            case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) & 15; break;
            case 2: f = b ^ c ^ d; k = (3 * i + 5) & 15; break;
            default: f = c ^ (b | ~d); k = (7 * i) & 15; break;
        }
        uint32_t rotated = RotateLeft(a + f + x[k] + MD5Sine[i], MD5Shift[round][i & 3]);
        // The four words change roles instead of moving through separate code for each step. The
        // order matters: c must take the old b before b receives the rotated sum.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // The result is added to the state the block started from, which chains one block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Update(MD5Context* context, const void* bytes, size_t length) {
    if (length == 0 || !bytes) return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // The fill level of the block is not stored but derived from the bit count, so it must be read
    // before the count is raised. After 70 bytes the count is 560 bits, and 70 & 63 gives 6 bytes
    // waiting.
    size_t index = (context->count[0] >> 3) & 0x3F;
    uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                    (static_cast<uint64_t>(length) << 3);
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);

    size_t room = 64 - index;
    size_t i = 0;
    // With 60 bytes waiting and 100 coming in, 4 complete the block, 64 are processed in place,
    // and the last 32 are kept at the front of the block.
    if (length >= room) {
        std::memcpy(context->block + index, in, room);
        MD5Transform(context->state, context->block);
        // Whole blocks straight from the caller's bytes.
        for (i = room; i + 63 < length; i += 64) MD5Transform(context->state, in + i);
        index = 0;
    }
    // Keeps the rest for the next call. When the input did not fill the block, i is still 0 and
    // the bytes go behind those already waiting.
    std::memcpy(context->block + index, in + i, length - i);
}

void MD5Final(MD5Context* context) {
    // The length is saved before the padding goes through MD5Update, which raises the count as
    // well.
    uint8_t bitCount[8];
    StoreLE32(bitCount, context->count[0]);
    StoreLE32(bitCount + 4, context->count[1]);
    size_t index = (context->count[0] >> 3) & 0x3F;
    // Fills up to 56 bytes modulo 64, with at least one byte for the 0x80. With 3 bytes waiting it
    // adds 53; with 60 waiting it adds 60, which runs into a further block. The largest amount is
    // 64, the size of pad.
    size_t padding = index < 56 ? 56 - index : 120 - index;
    static const uint8_t pad[64] = {0x80};
    MD5Update(context, pad, padding);
    // These eight bytes complete the block, so MD5Update processes it at once and the state is
    // final. Finishing the same context twice would pad again and give another digest.
    MD5Update(context, bitCount, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(context->digest + 4 * i, context->state[i]);
}

void MD5_DigestText(const MD5Context* context, char text[33]) {
    // Size 3 covers two digits and a zero byte. The next pair overwrites that zero, and the last
    // one ends the text at index 32.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", context->digest[i]);
}

// ---------------------------------------------------------------------------
// SHA-1

void SHA1Reset(SHA1Context* context) {
    context->digest[0] = 0x67452301u;
    context->digest[1] = 0xEFCDAB89u;
    context->digest[2] = 0x98BADCFEu;
    context->digest[3] = 0x10325476u;
    context->digest[4] = 0xC3D2E1F0u;
    context->lengthLow = 0;
    context->lengthHigh = 0;
    std::memset(context->block, 0, sizeof context->block);
    context->blockIndex = 0;
    context->computed = false;
    context->corrupted = false;
}

// Expects all 64 bytes of the block to be filled, and empties it by resetting blockIndex.
void SHA1ProcessMessageBlock(SHA1Context* context) {
    static const uint32_t K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBE32(context->block + 4 * t);
    // Stretches the 16 message words to 80. Each new word depends on earlier ones, w[16] on words
    // 13, 8, 2 and 0, so they must be built in order.
    for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = context->digest[0], b = context->digest[1], c = context->digest[2], d = context->digest[3],
             e = context->digest[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20) f = (b & c) | (~b & d);
        else if (t < 40) f = b ^ c ^ d;
        else if (t < 60) f = (b & c) | (b & d) | (c & d);
        else f = b ^ c ^ d;
        // The constant changes every 20 steps: step 45 uses K[2]. The sum needs the old a to e, so
        // it is taken before they shift along.
        uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    context->digest[0] += a;
    context->digest[1] += b;
    context->digest[2] += c;
    context->digest[3] += d;
    context->digest[4] += e;
    context->blockIndex = 0;
}

void SHA1Input(SHA1Context* context, const void* bytes, size_t length) {
    if (length == 0) return;
    if (context->computed || context->corrupted || !bytes) {
        context->corrupted = true;
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length && !context->corrupted; ++i) {
        context->block[context->blockIndex++] = in[i];
        context->lengthLow += 8;
        // The low word rises in steps of 8 and so wraps to exactly 0 after 2^32 bits, which is
        // 2^29 bytes. That is when the high word takes the carry.
        if (context->lengthLow == 0) {
            ++context->lengthHigh;
            if (context->lengthHigh == 0) context->corrupted = true;  // more than 2^64 bits
        }
        // A full block is processed at once, so blockIndex stays below 64 between calls and
        // SHA1PadMessage has room for its 0x80.
        if (context->blockIndex == 64) SHA1ProcessMessageBlock(context);
    }
}

void SHA1PadMessage(SHA1Context* context) {
    // 0x80, zeros to 56 bytes modulo 64 (through an extra block when the length
    // does not fit behind the data), then the bit length big-endian.
    context->block[context->blockIndex++] = 0x80;
    // After 55 bytes the 0x80 brings the index to 56 and the length still fits. After 56 bytes it
    // is 57, so this block is filled with zeros and the length goes into another one.
    if (context->blockIndex > 56) {
        while (context->blockIndex < 64) context->block[context->blockIndex++] = 0;
        SHA1ProcessMessageBlock(context);
    }
    while (context->blockIndex < 56) context->block[context->blockIndex++] = 0;
    // The high word goes first, the reverse of the word order MD5Final uses.
    StoreBE32(context->block + 56, context->lengthHigh);
    StoreBE32(context->block + 60, context->lengthLow);
    SHA1ProcessMessageBlock(context);
}

bool SHA1Result(SHA1Context* context) {
    if (context->corrupted) return false;
    if (!context->computed) {
        SHA1PadMessage(context);
        std::memset(context->block, 0, sizeof context->block);  // the message is not kept
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = true;
    }
    return true;
}

void SHA1_DigestText(const SHA1Context* context, char text[41]) {
    // The words are printed as numbers, highest digit first, so no byte swapping is needed. Size 9
    // covers eight digits and a zero that the next word overwrites.
    for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", context->digest[i]);
}

// Null bytes add nothing, so the result is then the digest of an empty message, whatever length
// says.
std::string MD5_TextOf(const void* bytes, size_t length) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes, length);
    MD5Final(&context);
    char text[33];
    MD5_DigestText(&context, text);
    return text;
}

std::string SHA1_TextOf(const void* bytes, size_t length) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, bytes, length);
    // Null bytes with a length above 0 end up here with an empty text. Null with length 0 is an
    // empty message and gets its digest.
    if (!SHA1Result(&context)) return "";
    char text[41];
    SHA1_DigestText(&context, text);
    return text;
}
