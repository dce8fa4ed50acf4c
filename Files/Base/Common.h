// Small services shared across the engine: the random generator, joining
// strings, narrow/wide conversion, Base64 and the engine's UTF-8 helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// ---------------------------------------------------------------------------
// Random numbers: one WELL512a generator for the whole program. It is seeded
// with 0 before any code runs, so a game that never reseeds repeats itself.
// Main thread only.

// Keeps the seed and refills the state; returns the seed.
uint32_t Random_SetSeed(uint32_t seed);
// The seed given last to Random_SetSeed (0 until the game seeds it).
uint32_t Random_GetSeed();

// The generator's words. Only the functions here touch it: the draws are
// taken in line, since births of particles take several each and a call a
// draw cost as much as the draw itself.
struct RandomState {
    uint32_t state[16];
    uint32_t index;
    uint32_t seed;
};
extern RandomState g_Random;

// The next 32-bit word.
inline uint32_t Random_Next() {
    uint32_t* s = g_Random.state;
    uint32_t i = g_Random.index;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = s[i] = b ^ c;
    uint32_t d = a ^ ((a & 0xFED22169u) << 5);
    i = (i + 15) & 15;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_Random.index = i;
    return s[i];
}

// x * next / 2^32: a real in [0, x).
inline double Random_Real(double x) { return x * static_cast<double>(Random_Next()) / 4294967296.0; }

// The next word modulo |n| (unsigned), in [0, |n|). Returns 0 for n == 0 and
// then draws nothing, so a stray 0 neither faults nor shifts the sequence.
inline int Random_Int(int n) {
    if (n == 0) return 0;
    // |n| computed unsigned so that INT_MIN works too; the result is below 2^31.
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return static_cast<int>(Random_Next() % m);
}
// A copy of the generator's state words and index (diagnostics and tests).
void Random_GetState(uint32_t state[16], int* index);

// ---------------------------------------------------------------------------
// Strings. Results are managed blocks (MemoryManager).

// Joins the non-empty texts in order into block, resized (or a new block when
// block is null). The block may be one of the texts, typically the first one,
// which is then extended in place. The block is consumed: the caller keeps
// only the result. Returns null (and frees block) when every text is null or
// empty.
char* String_Concat(char* block, const char* const* texts, int count);
inline char* String_Concat(char* block, std::initializer_list<const char*> texts) {
    return String_Concat(block, texts.begin(), static_cast<int>(texts.size()));
}

// The longest text, in bytes without the terminating zero, that game code can
// build: joins, repeats, inserts and replacements that would pass it are
// refused with a run-time error, so no script can grow a string until the
// machine runs out of memory.
constexpr int64_t String_DefaultMaxBytes = int64_t{1} << 28;
// The limit in force: String_DefaultMaxBytes unless a test lowered it.
int64_t String_MaxBytes();
// Tests reach the limit with small texts; a limit of 0 or less restores the
// default.
void String_SetMaxBytes(int64_t limit);
// Whether a text of that many bytes may be built.
inline bool String_Fits(uint64_t bytes) { return bytes <= static_cast<uint64_t>(String_MaxBytes()); }
// Whether two texts of these lengths may be joined (no overflow on the way).
inline bool String_JoinFits(uint64_t a, uint64_t b) {
    const uint64_t most = static_cast<uint64_t>(String_MaxBytes());
    return a <= most && b <= most && a + b <= most;
}

// UTF-8 to UTF-16 over the full Unicode range (surrogate pairs above 0xFFFF);
// each ill-formed sequence becomes U+FFFD. Null gives null.
char16_t* String_ToWide(const char* text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Null gives null.
char* String_FromWide(const char16_t* text);
// Number of 16-bit units before the terminating zero.
size_t String_WideLength(const char16_t* text);

// ---------------------------------------------------------------------------
// Base64 (RFC 4648 alphabet, '=' padding).

// Writes 4 * ceil(length / 3) characters and a terminating zero into out;
// returns the number of characters (without the zero).
int Base64_Encode(const void* bytes, int length, char* out);
// Decodes until the first '=' or character outside the alphabet (or the end).
// Writes at most capacity - 1 bytes, then a zero byte when terminate is set.
// Returns the number of bytes decoded. Null text decodes as empty.
int Base64_Decode(const char* text, int capacity, void* out, bool terminate);

// ---------------------------------------------------------------------------
// The engine's UTF-8: sequences of 1 to 4 bytes, no validation. A lead byte
// below 0x80 is one byte, 0xF0 and above start four bytes, any other with bit 5
// set three, the rest two. None of these reads past a terminating zero. Code
// points above 0xFFFF come back whole: callers that keep 16-bit units decide
// what to do with them.

// The code point at the cursor; the cursor moves past it. A sequence cut short
// by the terminating zero gives the bits read so far (missing bits as zero) and
// leaves the cursor on that zero.
uint32_t Utf8_NextChar(const char** cursor);
inline uint32_t Utf8_NextChar(char** cursor) {
    return Utf8_NextChar(const_cast<const char**>(cursor));
}
// Number of bytes after a lead byte of 0x80 or above.
inline int Utf8_TrailCount(uint32_t lead) { return lead >= 0xF0 ? 3 : (lead & 0x20) ? 2 : 1; }
// Writes 1 to 4 bytes and moves the cursor; returns the byte count.
int Utf8_PutChar(char** cursor, uint32_t codePoint);
// Number of code points (a sequence cut short by the end counts as one).
int Utf8_Length(const char* text);

// How error reports, variable dumps and the debugging windows show a text:
// whole up to String_ShownMost code points, else its first String_ShownMost
// and "... (N characters)" with its whole length, so that a value of hundreds
// of megabytes makes no report of that size. Null shows as "".
constexpr int String_ShownMost = 1000;
std::string String_Shown(const char* text);
// 0 when the first n code points of a and b are equal; otherwise the code point
// of a minus that of b where they stopped matching (an ended text gives 0).
int Utf8_CompareN(const char* a, const char* b, int n);
