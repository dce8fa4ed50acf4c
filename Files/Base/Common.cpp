#include "Files/Base/Common.h"

#include <cstdio>
#include <cstring>

#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------
// Random numbers

namespace {

constexpr RandomState Random_Seeded(uint32_t seed) {
    RandomState r{};
    r.seed = seed;
    uint32_t x = seed;
    for (uint32_t& word : r.state) {
        x = ((x * 214013u + 2531011u) >> 16) & 0x7FFFu;
        word = x;
    }
    r.index = 0;
    return r;
}

}  // namespace

// Constant-initialised, so the seed-0 state is in place before any static
// initialiser of another module can draw from it.
RandomState g_Random = Random_Seeded(0);

uint32_t Random_SetSeed(uint32_t seed) {
    g_Random = Random_Seeded(seed);
    return seed;
}

uint32_t Random_GetSeed() { return g_Random.seed; }

void Random_GetState(uint32_t state[16], int* index) {
    std::memcpy(state, g_Random.state, sizeof(g_Random.state));
    if (index) *index = static_cast<int>(g_Random.index);
}

// ---------------------------------------------------------------------------
// Strings

namespace {
int64_t g_StringMaxBytes = String_DefaultMaxBytes;
}

int64_t String_MaxBytes() { return g_StringMaxBytes; }

void String_SetMaxBytes(int64_t limit) { g_StringMaxBytes = limit > 0 ? limit : String_DefaultMaxBytes; }

char* String_Concat(char* block, const char* const* texts, int count) {
    constexpr int MaxInline = 16;
    size_t lengthsInline[MaxInline];
    size_t* lengths = lengthsInline;
    if (count > MaxInline) lengths = static_cast<size_t*>(MemMgr_AllocRaw(sizeof(size_t) * count));

    // Texts inside the block are read again from wherever it moves. Building
    // in place is safe unless a later text lies inside the block where the
    // writes go: it must lie within a first text that is the block's own start
    // (the writes then begin at that text's terminator).
    size_t blockSize = block ? MemoryManager::BlockSize(block) : 0;
    size_t total = 0;
    int first = -1;
    bool inPlace = true;
    for (int i = 0; i < count; ++i) {
        const char* t = texts[i];
        lengths[i] = (t && *t) ? std::strlen(t) : 0;
        if (lengths[i] == 0) continue;
        total += lengths[i];
        bool inside = block && t >= block && t < block + blockSize;
        if (first < 0) {
            first = i;
        } else if (inside) {
            if (texts[first] != block || t + lengths[i] > block + lengths[first]) inPlace = false;
        }
    }

    char* result = nullptr;
    if (total == 0) {
        MemMgr_Free(block);
    } else if (inPlace) {
        // Texts inside the block are found by address, as the old block may be gone.
        uintptr_t old = reinterpret_cast<uintptr_t>(block);
        char* grown = static_cast<char*>(MemMgr_Resize(block, total + 1));
        size_t at = 0;
        for (int i = first; i < count; ++i) {
            if (lengths[i] == 0) continue;
            const char* t = texts[i];
            uintptr_t addr = reinterpret_cast<uintptr_t>(t);
            if (old && addr >= old && addr < old + blockSize) t = grown + (addr - old);
            if (t != grown + at) std::memmove(grown + at, t, lengths[i]);
            at += lengths[i];
        }
        grown[at] = '\0';
        result = grown;
    } else {
        // The block is read as a source while the result is written: build anew.
        result = static_cast<char*>(MemMgr_AllocRaw(total + 1));
        size_t at = 0;
        for (int i = first; i < count; ++i) {
            if (lengths[i] == 0) continue;
            std::memcpy(result + at, texts[i], lengths[i]);
            at += lengths[i];
        }
        result[at] = '\0';
        MemMgr_Free(block);
    }

    if (lengths != lengthsInline) MemMgr_Free(lengths);
    return result;
}

size_t String_WideLength(const char16_t* text) {
    size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

namespace {

constexpr uint32_t Replacement = 0xFFFD;

// One code point of well-formed UTF-8 at p (p[0] != 0). Ill-formed input gives
// U+FFFD and consumes the maximal valid prefix (at least one byte), as Unicode
// recommends.
uint32_t DecodeUtf8(const unsigned char*& p) {
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        ++p;
        return b0;
    }
    int need;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;   // overlong
        if (b0 == 0xED) hi = 0x9F;   // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;   // overlong
        if (b0 == 0xF4) hi = 0x8F;   // above U+10FFFF
    } else {
        ++p;
        return Replacement;
    }
    ++p;
    for (int k = 0; k < need; ++k) {
        unsigned char b = *p;  // a terminating zero fails the range test
        if (b < lo || b > hi) return Replacement;
        cp = (cp << 6) | (b & 0x3F);
        ++p;
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

char* EncodeUtf8(char* out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

char16_t* String_ToWide(const char* text) {
    if (!text) return nullptr;
    size_t bytes = std::strlen(text);
    // Every unit takes at least one byte (a pair takes four), so bytes + 1 units suffice.
    char16_t* out = static_cast<char16_t*>(MemMgr_AllocRaw((bytes + 1) * sizeof(char16_t)));
    char16_t* w = out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp = DecodeUtf8(p);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 | (cp >> 10));
            *w++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *w++ = static_cast<char16_t>(cp);
        }
    }
    *w = 0;
    return out;
}

char* String_FromWide(const char16_t* text) {
    if (!text) return nullptr;
    size_t units = String_WideLength(text);
    // At most three bytes per unit (a pair gives four bytes for two units).
    char* out = static_cast<char*>(MemMgr_AllocRaw(units * 3 + 1));
    char* o = out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = Replacement;
        }
        o = EncodeUtf8(o, u);
    }
    *o = '\0';
    return out;
}

// ---------------------------------------------------------------------------
// Base64

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Base64Table {
    int8_t value[256];
    constexpr Base64Table() : value{} {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(Base64Alphabet[i])] = static_cast<int8_t>(i);
    }
};
constexpr Base64Table Base64Values;

}  // namespace

int Base64_Encode(const void* bytes, int length, char* out) {
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    char* o = out;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *o++ = Base64Alphabet[v >> 18];
        *o++ = Base64Alphabet[(v >> 12) & 63];
        *o++ = Base64Alphabet[(v >> 6) & 63];
        *o++ = Base64Alphabet[v & 63];
    }
    int rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
        *o++ = Base64Alphabet[v >> 18];
        *o++ = Base64Alphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? Base64Alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

int Base64_Decode(const char* text, int capacity, void* out, bool terminate) {
    unsigned char* o = static_cast<unsigned char*>(out);
    if (capacity <= 0) return 0;
    int limit = capacity - 1;
    int n = 0;
    if (text) {
        uint32_t bits = 0;
        int held = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); n < limit; ++p) {
            int v = Base64Values.value[*p];  // '=', the terminator and foreign bytes are -1
            if (v < 0) break;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            held += 6;
            if (held >= 8) {
                held -= 8;
                o[n++] = static_cast<unsigned char>(bits >> held);
                bits &= (1u << held) - 1;
            }
        }
    }
    if (terminate) o[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------
// The engine's UTF-8

uint32_t Utf8_NextChar(const char** cursor) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    uint32_t lead = p[0];
    uint32_t cp;
    if (lead < 0x80) {
        *cursor += 1;
        return lead;
    }
    int trail = Utf8_TrailCount(lead);
    cp = lead & (0x3Fu >> trail);
    ++p;
    for (int k = 0; k < trail; ++k) {
        if (*p == 0) {
            // Cut short by the end of the text: stop on the zero.
            cp <<= 6 * (trail - k);
            break;
        }
        cp = (cp << 6) | (*p & 0x3Fu);
        ++p;
    }
    *cursor = reinterpret_cast<const char*>(p);
    return cp;
}

int Utf8_PutChar(char** cursor, uint32_t codePoint) {
    char* start = *cursor;
    *cursor = EncodeUtf8(start, codePoint);
    return static_cast<int>(*cursor - start);
}

int Utf8_Length(const char* text) {
    if (!text) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int count = 0;
    while (*p) {
        unsigned char lead = *p++;
        ++count;
        if (lead < 0x80) continue;
        int trail = Utf8_TrailCount(lead);
        for (int k = 0; k < trail && *p; ++k) ++p;
    }
    return count;
}

int Utf8_CompareN(const char* a, const char* b, int n) {
    static const char Empty[] = "";
    if (!a) a = Empty;
    if (!b) b = Empty;
    int matched = 0;
    while (matched < n && *a && *b) {
        int ca = Utf8_NextChar(&a);
        int cb = Utf8_NextChar(&b);
        if (ca != cb) return ca - cb;
        ++matched;
    }
    if (matched >= n) return 0;
    // One text ended (its code point reads 0) before n matched.
    int ca = *a ? Utf8_NextChar(&a) : 0;
    int cb = *b ? Utf8_NextChar(&b) : 0;
    return ca - cb;
}

std::string String_Shown(const char* text) {
    if (!text) return std::string();
    const char* cut = text;
    for (int i = 0; i < String_ShownMost && *cut; ++i) Utf8_NextChar(&cut);
    std::string shown(text, static_cast<size_t>(cut - text));
    if (*cut) {
        char length[64];
        std::snprintf(length, sizeof length, "... (%d characters)", Utf8_Length(text));
        shown += length;
    }
    return shown;
}
