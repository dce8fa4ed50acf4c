#include "Files/Base/VCL.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Run/Run_Timing.h"
#include "Platform/MemoryManager.h"

int VCL_HashToNewline(char* text) {
    if (!text) return 0;
    const char* in = text;
    char* out = text;
    char* lastBackslash = nullptr;  // where the previous code point was written, if it was '\'
    int count = 0;
    while (*in) {
        const char* start = in;
        uint32_t c = Utf8_NextChar(&in);
        if (c >= 0x80 && *in == 0) {
            // Cut short by the end: its encoding could be longer than what
            // was read, which would write past the terminator.
            char probe[4];
            char* q = probe;
            if (Utf8_PutChar(&q, c) > in - start) break;
        }
        if (c == '#') {
            if (lastBackslash) {
                *lastBackslash = '#';
                lastBackslash = nullptr;
                continue;
            }
            c = 13;
        }
        lastBackslash = c == '\\' ? out : nullptr;
        Utf8_PutChar(&out, c);
        ++count;
    }
    *out = '\0';
    return count;
}

void VCL_Trim(char** holder, const char* text) {
    char* copy = nullptr;
    if (text) {
        const char* begin = text;
        const char* end = text + std::strlen(text);
        while (begin < end && static_cast<signed char>(*begin) <= 32) ++begin;
        while (end > begin && static_cast<signed char>(end[-1]) <= 32) --end;
        size_t n = static_cast<size_t>(end - begin);
        copy = static_cast<char*>(MemMgr_AllocRaw(n + 1));
        std::memcpy(copy, begin, n);
        copy[n] = '\0';
    }
    // Copy first: text may be the holder's own block.
    MemMgr_Free(*holder);
    *holder = copy;
}

void VCL_Sleep(int64_t microseconds) { Timing_Sleep(microseconds); }

void VCL_Free() {}
