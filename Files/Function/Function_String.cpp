#include "Files/Function/Function_String.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <vector>
#include <wctype.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

namespace {

bool IsString(const ScriptValue& v) { return (v.kind & KIND_MASK) == VALUE_STRING; }
bool IsReal(const ScriptValue& v) { return (v.kind & KIND_MASK) == VALUE_REAL; }
bool HasText(const ScriptValue& v) { return IsString(v) && v.str; }

// A text argument: a string's text ("" when it has none); any other kind is
// not read as text and counts as "".
const char* Text(const ScriptValue* a, int i) { return IsString(a[i]) && a[i].str ? a[i].str : ""; }
int32_t Position(const ScriptValue* a, int i) { return Math_RoundInt32(ScriptValue_AsReal(a[i])); }

void SetText(ScriptValue* result, const char* text) {
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
}
void SetText(ScriptValue* result, const std::string& text) { SetText(result, text.c_str()); }
void SetReal(ScriptValue* result, double d) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, d);
}

// A result of that many bytes past the engine's text limit: the run-time error
// names the built-in and the result is the empty string. False when it fits.
bool TooLong(ScriptValue* result, const char* name, uint64_t bytes) {
    if (String_Fits(bytes)) return false;
    char message[128];
    std::snprintf(message, sizeof message, "%s: the result would be longer than %lld bytes", name,
                  static_cast<long long>(String_MaxBytes()));
    Code_Error_Runtime(message, false);
    SetText(result, "");
    return true;
}

// A text's code points with the byte offset each starts at; offsets has one
// more entry, the length in bytes.
struct Decoded {
    std::vector<uint32_t> points;
    std::vector<size_t> offsets;
    explicit Decoded(const char* text) {
        const char* p = text;
        while (*p) {
            offsets.push_back(static_cast<size_t>(p - text));
            points.push_back(Utf8_NextChar(&p));
        }
        offsets.push_back(static_cast<size_t>(p - text));
    }
    int Length() const { return static_cast<int>(points.size()); }
};

// Past count code points of text; *skipped is how many there were (fewer at
// the end of the text). Walks the text without decoding it all.
const char* SkipPoints(const char* text, int64_t count, int64_t* skipped) {
    int64_t k = 0;
    if (count >= 16) {
        // Single-byte code points in blocks while they last.
        // Only as far as the points wanted: the rest of a long text is never read.
        const int64_t bound = static_cast<int64_t>(strnlen(text, static_cast<size_t>(count)));
#ifdef __SSE2__
        while (k + 32 <= bound) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16));
            if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) break;
            text += 32;
            k += 32;
        }
#endif
        while (k + 8 <= bound) {
            uint64_t word;
            std::memcpy(&word, text, sizeof word);
            if (word & UINT64_C(0x8080808080808080)) break;
            text += 8;
            k += 8;
        }
    }
    while (k < count && *text) {
        if (static_cast<unsigned char>(*text) < 0x80) ++text;
        else Utf8_NextChar(&text);
        ++k;
    }
    *skipped = k;
    return text;
}

// Walking a text point by point from its start on every call makes a loop over
// its points quadratic, so each thread remembers one point (how many points
// precede it, and where it starts) in the last text it walked, and the next
// walk of that text starts from there when it is at or before the point wanted.
// The point holds a share of the text's block: while remembered, the block can
// be neither freed nor reused at the same address for another text, and as a
// shared block it no longer changes. A text that is not one of our blocks (the
// share is refused) is not remembered.
struct WalkPoint {
    char* block = nullptr;
    int64_t index = 0;         // points before at
    const char* at = nullptr;  // where that point starts
    void Forget() {
        char* held = block;
        block = nullptr;
        if (held) MemoryManager::Release(held);
    }
    ~WalkPoint() { Forget(); }
};
thread_local WalkPoint t_walk;

// Past index code points of text, as SkipPoints, starting from this thread's
// remembered point when it serves, and remembering the point reached.
const char* PointOf(const char* text, int64_t index, int64_t* skipped) {
    WalkPoint& walk = t_walk;
    int64_t k = 0;
    const char* from = text;
    if (walk.block == text) {
        const int64_t bytes = walk.at - text;
        if (index >= walk.index) {
            k = walk.index;
            from = walk.at;
        } else if (bytes == walk.index) {
            // As many bytes as points up to the remembered one: each of them a
            // single byte, so the point is its byte offset.
            *skipped = index;
            return text + index;
        }
    } else if (index < 16) {
        // Short walks are not worth remembering.
        return SkipPoints(text, index, skipped);
    }
    int64_t more = 0;
    const char* at = SkipPoints(from, index - k, &more);
    *skipped = k + more;
    if (walk.block != text) {
        if (!MemoryManager::Share(const_cast<char*>(text))) return at;
        walk.Forget();
        walk.block = const_cast<char*>(text);
    }
    walk.index = *skipped;
    walk.at = at;
    return at;
}

// A result holding the bytes [begin, end) as its own text, in one block.
void SetBytes(ScriptValue* result, const char* begin, size_t length) {
    ScriptValue_Free(result);
    auto* block = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    std::memcpy(block, begin, length);
    block[length] = '\0';
    ScriptValue_AdoptString(result, block);
}

bool IsAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

std::string Encode(const uint32_t* points, size_t n) {
    std::string out;
    out.reserve(n * 3);
    char buffer[4];
    for (size_t i = 0; i < n; ++i) {
        char* cursor = buffer;
        Utf8_PutChar(&cursor, points[i]);
        out.append(buffer, static_cast<size_t>(cursor - buffer));
    }
    return out;
}

// The first code-point position at or after from where sub's code points
// follow in s; -1 when there is none.
int Find(const Decoded& s, const Decoded& sub, int from) {
    const int n = s.Length(), m = sub.Length();
    if (m == 0) return -1;
    for (int k = from; k + m <= n; ++k)
        if (std::memcmp(&s.points[static_cast<size_t>(k)], sub.points.data(), sizeof(uint32_t) * static_cast<size_t>(m)) == 0)
            return k;
    return -1;
}

// Case mapping goes through a locale object of the user's default locale, so
// the process locale is never switched. Texts are UTF-8: a default locale of
// another character set (the plain "C" one) gives way to "C.UTF-8".
locale_t CaseLocale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (l && std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") != 0) {
            freelocale(l);
            l = static_cast<locale_t>(0);
        }
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

locale_t NumericLocale() {
    static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

uint32_t MapCodePoint(uint32_t c, bool upper, locale_t locale) {
    const wint_t w = c;
    wint_t mapped = w;
    if (upper ? iswlower_l(w, locale) : iswupper_l(w, locale)) mapped = upper ? towupper_l(w, locale) : towlower_l(w, locale);
    return mapped <= 0xFFFF ? static_cast<uint32_t>(mapped) : c;
}

// One pass, code point by code point. The first 128 code points, what nearly
// every text is made of, are mapped once through the locale (which may map
// them outside that range, as a Turkish one maps 'i').
std::string MapCase(const char* text, bool upper) {
    locale_t locale = CaseLocale();
    struct Table {
        uint32_t to[2][128];
    };
    static const Table ascii = [locale] {
        Table t;
        for (uint32_t c = 0; c < 128; ++c) {
            t.to[0][c] = MapCodePoint(c, false, locale);
            t.to[1][c] = MapCodePoint(c, true, locale);
        }
        return t;
    }();
    std::string out;
    out.reserve(std::strlen(text));
    char buffer[4];
    for (const char* p = text; *p;) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        uint32_t c;
        if (byte < 0x80) {
            c = ascii.to[upper][byte];
            ++p;
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
                continue;
            }
        } else {
            c = MapCodePoint(Utf8_NextChar(&p), upper, locale);
        }
        char* cursor = buffer;
        Utf8_PutChar(&cursor, c);
        out.append(buffer, static_cast<size_t>(cursor - buffer));
    }
    return out;
}

// ---------------------------------------------------------------------------

void F_Real(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    if (IsReal(a[0])) {
        SetReal(r, a[0].real);
        return;
    }
    if (!IsString(a[0])) {
        SetReal(r, ScriptValue_AsReal(a[0]));
        return;
    }
    std::string ascii;
    for (uint32_t c : Decoded(Text(a, 0)).points)
        if (c <= 127) ascii += static_cast<char>(c);
    size_t begin = 0, end = ascii.size();
    while (begin < end && static_cast<unsigned char>(ascii[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(ascii[end - 1]) <= 32) --end;
    SetReal(r, String_LeadingNumber(ascii.substr(begin, end - begin)));
}

void F_String(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    char* text = Math_String(&a[0]);
    ScriptValue_Free(r);
    ScriptValue_AdoptString(r, text);
}

void F_StringFormat(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    if (IsString(a[0])) {
        SetText(r, Text(a, 0));
        return;
    }
    const double v = Argument_GetReal(a, 0);
    const int64_t total = Argument_GetInt32(a, 1);
    const int64_t decimals = Argument_GetInt32(a, 2);
    int64_t width = total + decimals;
    if (width > StringFormat_MaxLength) width = StringFormat_MaxLength;
    if (width < -StringFormat_MaxLength) width = -StringFormat_MaxLength;
    const int precision = decimals < 0 ? -1 : static_cast<int>(decimals > StringFormat_MaxLength ? StringFormat_MaxLength : decimals);
    // The output area holds StringFormat_MaxLength characters; longer texts are cut.
    char out[StringFormat_MaxLength + 1];
    std::snprintf(out, sizeof out, "%*.*f", static_cast<int>(width), precision, v);
    SetText(r, out);
}

void F_Chr(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const double d = ScriptValue_AsReal(a[0]);
    const int64_t code = std::isnan(d) || std::fabs(d) >= 9.2e18 ? 0 : static_cast<int64_t>(d);
    const uint32_t point = static_cast<uint16_t>(code);
    SetText(r, point ? Encode(&point, 1) : std::string());
}

void F_AnsiChar(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const char byte[2] = {static_cast<char>(Position(a, 0) & 0xFF), 0};
    SetText(r, byte);
}

void F_Ord(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) { SetReal(r, Math_Ord(Text(a, 0))); }

void F_StringLength(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    SetReal(r, Utf8_Length(Text(a, 0)));
}

void F_StringByteLength(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    SetReal(r, static_cast<double>(std::strlen(Text(a, 0))));
}

void F_StringPos(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const char* needle = Text(a, 0);
    const char* haystack = Text(a, 1);
    const size_t needleLength = std::strlen(needle), haystackLength = std::strlen(haystack);
    // Texts of single bytes: code point positions are byte positions.
    if (needleLength > 0 && IsAscii(needle, needleLength) && IsAscii(haystack, haystackLength)) {
        const char* found = std::strstr(haystack, needle);
        SetReal(r, found ? static_cast<double>(found - haystack + 1) : 0.0);
        return;
    }
    const Decoded sub(needle), s(haystack);
    SetReal(r, Find(s, sub, 0) + 1);
}

void F_StringCopy(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (n != 3 || !HasText(a[0]) || !IsReal(a[1]) || !IsReal(a[2])) {
        SetText(r, "");
        return;
    }
    const int32_t index = Position(a, 1);
    const int32_t count = Position(a, 2);
    const int64_t start = static_cast<int64_t>(index > 1 ? index : 1) - 1;
    const int64_t wanted = count > 0 ? count : 0;
    int64_t skipped = 0, taken = 0;
    const char* from = PointOf(a[0].str, start, &skipped);
    const char* to = SkipPoints(from, wanted, &taken);
    if (skipped == start && IsAscii(from, static_cast<size_t>(to - from))) {
        // Single-byte code points come out as the bytes they were.
        SetBytes(r, from, static_cast<size_t>(to - from));
        return;
    }
    const Decoded s(a[0].str);
    int64_t take = wanted;
    if (start + take > s.Length()) take = s.Length() - start;
    if (take < 0) {
        const std::string message =
            std::string("string_copy(") + a[0].str + ", " + std::to_string(index) + ", " + std::to_string(count) +
            "): Index is out of bounds";
        Code_Error_Runtime(message.c_str(), false);
        SetText(r, "");
        return;
    }
    SetText(r, Encode(s.points.data() + start, static_cast<size_t>(take)));
}

// The code point at a 1-based index (below 1: the first); -1 past the end.
int32_t PointAt(const ScriptValue* a) {
    int64_t index = static_cast<int64_t>(Position(a, 1)) - 1;
    if (index < 0) index = 0;
    int64_t skipped = 0;
    const char* at = PointOf(a[0].str, index, &skipped);
    if (skipped < index || !*at) return -1;
    return static_cast<int32_t>(Utf8_NextChar(&at));
}

bool TextAndIndex(int n, const ScriptValue* a) { return n == 2 && HasText(a[0]) && IsReal(a[1]); }

void F_StringCharAt(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    const int32_t point = TextAndIndex(n, a) ? PointAt(a) : -1;
    const uint32_t c = static_cast<uint16_t>(point);
    if (point > 0 && point < 0x80) {
        const char byte = static_cast<char>(point);
        SetBytes(r, &byte, 1);
        return;
    }
    SetText(r, point > 0 ? Encode(&c, 1) : std::string());
}

void F_StringOrdAt(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    SetReal(r, TextAndIndex(n, a) ? PointAt(a) : -1);
}

void F_StringByteAt(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (!TextAndIndex(n, a) || !a[0].str[0]) {
        SetReal(r, 0);
        return;
    }
    const int64_t length = static_cast<int64_t>(std::strlen(a[0].str));
    int64_t index = static_cast<int64_t>(Position(a, 1)) - 1;
    if (index < 0) index = 0;
    if (index >= length) index = length - 1;
    SetReal(r, static_cast<int8_t>(a[0].str[index]));
}

void F_StringSetByteAt(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    std::string copy = Text(a, 0);
    if (n != 3 || !HasText(a[0]) || !IsReal(a[1]) || !IsReal(a[2])) {
        SetText(r, copy);
        return;
    }
    const int64_t index = Position(a, 1);
    if (index < 1 || index > static_cast<int64_t>(copy.size())) {
        Code_Error_Runtime("string_set_byte_at : index beyond end of string", false);
        SetText(r, copy);
        return;
    }
    const double byte = a[2].real;
    const int64_t value = std::isnan(byte) || std::fabs(byte) >= 9.2e18 ? 0 : static_cast<int64_t>(byte);
    copy[static_cast<size_t>(index - 1)] = static_cast<char>(value & 0xFF);
    SetText(r, copy.c_str());  // a zero byte ends the text there
}

void F_StringDelete(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const char* text = Text(a, 0);
    const Decoded s(text);
    const int64_t p = static_cast<int64_t>(Position(a, 1)) - 1;
    const int32_t count = Position(a, 2);
    if (p < 0 || p >= s.Length() || count <= 0) {
        SetText(r, text);
        return;
    }
    const int64_t end = p + (count < s.Length() - p ? count : s.Length() - p);
    std::string out(text, s.offsets[static_cast<size_t>(p)]);
    out += text + s.offsets[static_cast<size_t>(end)];
    SetText(r, out);
}

void F_StringInsert(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const char* sub = Text(a, 0);
    const char* text = Text(a, 1);
    if (!*sub) {
        SetText(r, text);
        return;
    }
    const size_t textLength = std::strlen(text), subLength = std::strlen(sub);
    if (TooLong(r, "string_insert", static_cast<uint64_t>(textLength) + subLength)) return;
    int64_t p = static_cast<int64_t>(Position(a, 2)) - 1;
    if (p < 0) p = 0;
    int64_t skipped = 0;
    const size_t at = static_cast<size_t>(SkipPoints(text, p, &skipped) - text);  // the end for a place past it
    // The result is built once, in the block the value keeps.
    char* out = static_cast<char*>(MemMgr_AllocRaw(textLength + subLength + 1));
    std::memcpy(out, text, at);
    std::memcpy(out + at, sub, subLength);
    std::memcpy(out + at + subLength, text + at, textLength - at + 1);
    ScriptValue_Free(r);
    ScriptValue_AdoptString(r, out);
}

// Some code points map to longer encodings, so a text at the limit may grow past it.
void CaseResult(ScriptValue* r, const ScriptValue* a, bool upper) {
    const std::string mapped = HasText(a[0]) ? MapCase(a[0].str, upper) : std::string();
    if (TooLong(r, upper ? "string_upper" : "string_lower", mapped.size())) return;
    SetText(r, mapped);
}

void F_StringLower(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) { CaseResult(r, a, false); }

void F_StringUpper(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) { CaseResult(r, a, true); }

void F_StringRepeat(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const char* text = Text(a, 0);
    const int32_t count = Position(a, 1);
    const size_t length = std::strlen(text);
    if (!length || count < 1) {
        SetText(r, "");
        return;
    }
    if (TooLong(r, "string_repeat", static_cast<uint64_t>(length) * static_cast<uint64_t>(count))) return;
    std::string out;
    out.reserve(length * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out += text;
    SetText(r, out);
}

// Keeps the code points that pass the test, in order.
template <bool (*Keep)(uint32_t)>
void Filter(ScriptValue* r, const ScriptValue* a) {
    Decoded d(Text(a, 0));
    std::vector<uint32_t> kept;
    for (uint32_t c : d.points)
        if (Keep(c)) kept.push_back(c);
    SetText(r, Encode(kept.data(), kept.size()));
}
bool Letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool LetterOrDigit(uint32_t c) { return Letter(c) || Digit(c); }

void F_StringLetters(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    if (IsReal(a[0])) return SetText(r, "");
    Filter<Letter>(r, a);
}
void F_StringDigits(ScriptValue* r, CObjectInstance*, CObjectInstance*, int n, ScriptValue* a) {
    if (n != 1 || !IsString(a[0])) return SetText(r, "");
    Filter<Digit>(r, a);
}
void F_StringLettersDigits(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    if (IsReal(a[0])) return SetText(r, "");
    Filter<LetterOrDigit>(r, a);
}

// Whether the code points of sub come next in text (each read as
// Utf8_NextChar reads it); *end is then where they end in text.
bool PointsMatch(const char* text, const char* sub, const char** end) {
    while (*sub) {
        if (!*text) return false;
        if (static_cast<unsigned char>(*text) < 0x80 && static_cast<unsigned char>(*sub) < 0x80) {
            if (*text++ != *sub++) return false;
        } else if (Utf8_NextChar(&text) != Utf8_NextChar(&sub)) {
            return false;
        }
    }
    *end = text;
    return true;
}

// The replaced text into out (room for the length this gives and its zero),
// or with out null only its length in bytes, so that a result past the limit
// is refused before any of it is built, and one that fits is built once. The
// texts are walked point by point in place: decoding them whole took a dozen
// bytes for each byte of text.
uint64_t Replace(const char* text, const char* sub, const char* with, bool all, char* out) {
    const size_t withLength = std::strlen(with);
    uint64_t total = 0;
    const char* from = text;  // the start of the part not yet copied
    const char* at = text;
    while (*sub && *at) {
        const char* end;
        if (!PointsMatch(at, sub, &end)) {
            if (static_cast<unsigned char>(*at) < 0x80) ++at;
            else Utf8_NextChar(&at);
            continue;
        }
        const size_t kept = static_cast<size_t>(at - from);
        total += kept + withLength;
        if (out) {
            std::memcpy(out, from, kept);
            std::memcpy(out + kept, with, withLength);
            out += kept + withLength;
        }
        from = at = end;
        if (!all) break;
    }
    const size_t rest = std::strlen(from);
    total += rest;
    if (out) std::memcpy(out, from, rest + 1);
    return total;
}

void ReplaceResult(ScriptValue* r, const ScriptValue* a, bool all) {
    const char* text = Text(a, 0);
    const char* sub = Text(a, 1);
    const char* with = Text(a, 2);
    const uint64_t length = Replace(text, sub, with, all, nullptr);
    if (TooLong(r, all ? "string_replace_all" : "string_replace", length)) return;
    char* out = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(length) + 1));
    Replace(text, sub, with, all, out);
    ScriptValue_Free(r);
    ScriptValue_AdoptString(r, out);
}

void F_StringReplace(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) { ReplaceResult(r, a, false); }
void F_StringReplaceAll(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    ReplaceResult(r, a, true);
}

void F_StringCount(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    const char* sub = Text(a, 0);
    const char* text = Text(a, 1);
    int count = 0;
    if (*sub && *text)
        for (const char* q = std::strstr(text, sub); q; q = std::strstr(q + 1, sub)) ++count;
    SetReal(r, count);
}

const BuiltinRow StringEntries[] = {
    {"real", F_Real, 1},
    {"string", F_String, 1},
    {"string_format", F_StringFormat, 3},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_pos", F_StringPos, 2},
    {"string_copy", F_StringCopy, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_count", F_StringCount, 2},
};

}  // namespace

double String_LeadingNumber(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            i = j;
        }
    }
    const std::string number = text.substr(0, i);
    return strtod_l(number.c_str(), nullptr, NumericLocale());
}


void String_ForgetWalk() { t_walk.Forget(); }

char* Math_String(const ScriptValue* value) {
    // A whole number, what most texts made of numbers hold ("k" + string(i)):
    // its digits go straight into a block of their size, with no buffer to
    // start, clear and grow.
    char whole[24];
    const int length = ScriptValue_WholeText(value, whole);
    if (length >= 0 && String_Fits(static_cast<uint64_t>(length))) {
        auto* text = static_cast<char*>(MemMgr_AllocRaw(static_cast<size_t>(length) + 1));
        std::memcpy(text, whole, static_cast<size_t>(length) + 1);
        return text;
    }
    TextBuffer buffer;
    TextBuffer_Init(&buffer, 16);
    ScriptValue_ToText(&buffer, value);
    if (buffer.tooLong) {
        // Arrays that hold one array many times over can spell out far more
        // than they hold; what was built is dropped, not shown cut short.
        char message[128];
        std::snprintf(message, sizeof message, "string: the result would be longer than %lld bytes",
                      static_cast<long long>(String_MaxBytes()));
        Code_Error_Runtime(message, false);
        buffer.start[0] = '\0';
    }
    return buffer.start;
}

double Math_Ord(const char* text) {
    if (!text || !*text) return 0.0;
    return Utf8_NextChar(&text);
}

void InitStringFunctions() {
    Function_AddRows(StringEntries, BuiltinGroup::DataOnly);
}
