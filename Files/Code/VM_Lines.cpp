/*
 * Turns a bytecode offset into a place in the source text. A caller first looks up the table entry
 * covering the offset, then hands that entry and the text to either of the other two functions.
 * One walks forward to the start of the entry's line and copies the line into a static buffer, so
 * a later call overwrites an earlier result. The other walks backward, counting line feeds until
 * it meets a marker or the start of the text.
 */
#include "Files/Code/VM_Lines.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"

namespace {
constexpr int SourceLineBufferSize = 256;
char g_sourceLine[SourceLineBufferSize];

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

const VMLineEntry* VM_FindLineEntry(const VMBuffer* lineInfo, int32_t offset) {
    if (!lineInfo || !lineInfo->data) return nullptr;
    const auto* entries = reinterpret_cast<const VMLineEntry*>(lineInfo->data);
    int count = lineInfo->length / static_cast<int>(sizeof(VMLineEntry));
    const VMLineEntry* found = nullptr;
    for (int i = 0; i < count; ++i) {
        // Relies on entries sorted by rising codeOffset. With entries at 0, 8 and 20, offset 12
        // stops at 20 and yields the entry at 8.
        if (entries[i].codeOffset > offset) break;
        found = &entries[i];
    }
    return found;
}

const char* VM_GetSourceLine(const VMLineEntry* entry, const char* text) {
    if (!entry) return "<unknown source line>";
    if (!text) text = "";

    int n = Utf8_Length(text);
    // A position past the end is pulled back to the last character; for an empty text that makes k
    // -1 and the loop below does not run.
    int k = entry->sourcePosition > n ? n - 1 : entry->sourcePosition;

    const char* cursor = text;
    const char* lineStart = text;
    for (int i = 0; i < k && *cursor; ++i) {
        if (Utf8_NextChar(&cursor) == 10) lineStart = cursor;
    }

    // Characters are copied whole: one that would not fit in the 255 bytes ends
    // the copy, so the zero byte always lands inside the buffer.
    char* out = g_sourceLine;
    char* const limit = g_sourceLine + SourceLineBufferSize - 1;
    cursor = lineStart;
    while (*cursor) {
        const char* next = cursor;
        uint32_t c = Utf8_NextChar(&next);
        // A line ends at a carriage return or a line feed.
        if (c == 13 || c == 10) break;
        int bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (out + bytes > limit) break;
        Utf8_PutChar(&out, c);
        cursor = next;
    }
    *out = 0;
    return g_sourceLine;
}

int VM_GetLineNumber(const VMLineEntry* entry, const char* text, char** name) {
    if (name) *name = nullptr;
    if (!entry) return -1;
    if (!text) text = "";

    int length = static_cast<int>(std::strlen(text));
    int p = entry->sourcePosition;
    if (p > length) p = length - 1;
    if (p < 0) return -1;

    int lineFeeds = 0;
    const char* marker = nullptr;
    // The position itself is included, so one standing on a line feed counts that feed.
    for (int i = p; i >= 0; --i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        if (c != 10) continue;
        if (std::strncmp(text + i + 1, "#line ", 6) == 0) {
            marker = text + i + 7;
            break;
        }
        ++lineFeeds;
    }
    if (!marker) return lineFeeds + 1;

    const char* nameStart = marker;
    const char* q = marker;
    while (*q && !IsBlank(*q)) ++q;
    const char* nameEnd = q;
    while (*q && IsBlank(*q)) ++q;
    long long number = std::strtoll(q, nullptr, 10);
    // Clamping here keeps the sum below far from overflowing.
    if (number > INT32_MAX) number = INT32_MAX;
    if (number < INT32_MIN) number = INT32_MIN;

    if (name) {
        size_t len = static_cast<size_t>(nameEnd - nameStart);
        char* copy = static_cast<char*>(std::malloc(len + 1));
        if (copy) {
            std::memcpy(copy, nameStart, len);
            copy[len] = 0;
        }
        *name = copy;
    }
    // The feed ending the marker's own line was counted too, hence the minus one: in "\n#line a
    // 5\nx" the x gives 5 + 1 - 1 = 5.
    long long line = number + lineFeeds - 1;
    if (line > INT32_MAX) line = INT32_MAX;
    if (line < INT32_MIN) line = INT32_MIN;
    return static_cast<int>(line);
}
