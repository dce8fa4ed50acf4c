/*
 * Checks the two steps that lead from a bytecode offset to a source line. VM_FindLineEntry picks
 * the table entry for an offset; the source position in that entry, together with the text, then
 * gives a number through VM_GetLineNumber or the line itself through VM_GetSourceLine. LineTable
 * supplies tables for the first step, while LineOf and SourceLineOf build a single entry and so
 * test the second step alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM_Lines.h"

namespace {

// A line table owning its entries (the VMBuffer must not free them).
class LineTable {
public:
    // The buffer's length is in bytes, not entries, and its data points into m_entries, which must
    // therefore not change size afterwards.
    explicit LineTable(std::vector<VMLineEntry> entries) : m_entries(std::move(entries)) {
        m_buffer.length = static_cast<int32_t>(m_entries.size() * sizeof(VMLineEntry));
        m_buffer.data = reinterpret_cast<uint8_t*>(m_entries.data());
    }
    // This body runs before the members are destroyed, so m_buffer no longer points at the entries
    // when its turn comes, and the vector alone frees them.
    ~LineTable() { m_buffer.data = nullptr; }
    const VMBuffer* Buffer() const { return &m_buffer; }
    const VMLineEntry* Entry(int i) const { return &m_entries[i]; }

private:
    std::vector<VMLineEntry> m_entries;
    VMBuffer m_buffer;
};

// The offset is 0 because the text functions are tested by source position only.
VMLineEntry At(int position) { return VMLineEntry{0, position}; }

int LineOf(const char* text, int position, std::string* name = nullptr) {
    VMLineEntry entry = At(position);
    char* marker = nullptr;
    int line = VM_GetLineNumber(&entry, text, name ? &marker : nullptr);
    if (name) {
        *name = marker ? marker : "<none>";
        std::free(marker);
    }
    return line;
}

std::string SourceLineOf(const char* text, int position) {
    VMLineEntry entry = At(position);
    // Turning the result into a std::string copies it before the next call overwrites the shared
    // buffer.
    return VM_GetSourceLine(&entry, text);
}

// The entry wanted is the last one whose offset is not beyond the one asked for: 15 still belongs
// to the entry at 8, 16 to the next.
TEST(VMLines, FindLineEntryFirstEntryBeyondOffsetGivesNone) {
    LineTable table({{8, 0}, {16, 5}, {40, 9}});
    for (int offset = 0; offset < 8; ++offset) EXPECT_EQ(VM_FindLineEntry(table.Buffer(), offset), nullptr) << offset;
    EXPECT_EQ(VM_FindLineEntry(table.Buffer(), 8), table.Entry(0));
    EXPECT_EQ(VM_FindLineEntry(table.Buffer(), 15), table.Entry(0));
    EXPECT_EQ(VM_FindLineEntry(table.Buffer(), 16), table.Entry(1));
    EXPECT_EQ(VM_FindLineEntry(table.Buffer(), 39), table.Entry(1));
    EXPECT_EQ(VM_FindLineEntry(table.Buffer(), 40), table.Entry(2));
    EXPECT_EQ(VM_FindLineEntry(table.Buffer(), 100000), table.Entry(2));
}

TEST(VMLines, FindLineEntryWithoutTable) {
    EXPECT_EQ(VM_FindLineEntry(nullptr, 0), nullptr);
    LineTable empty({});
    EXPECT_EQ(VM_FindLineEntry(empty.Buffer(), 0), nullptr);
}

TEST(VMLines, ThreeOneLetterLines) {
    const char* text = "a\nb\nc";
    EXPECT_EQ(SourceLineOf(text, 4), "c");
    EXPECT_EQ(LineOf(text, 4), 3);
    EXPECT_EQ(LineOf(text, 0), 1);
    EXPECT_EQ(LineOf(text, 2), 2);
}

TEST(VMLines, MarkerNamesPieceAndNumbersFollowingLine) {
    const char* text = "a\n#line scr_move 10\nb\nc";
    int lastLetter = static_cast<int>(std::strlen(text)) - 1;
    std::string name;
    EXPECT_EQ(LineOf(text, lastLetter, &name), 11);
    EXPECT_EQ(name, "scr_move");
    EXPECT_EQ(LineOf(text, lastLetter - 2, &name), 10);  // b, the line after the marker
    EXPECT_EQ(name, "scr_move");
    EXPECT_EQ(LineOf(text, 0, &name), 1);  // before the marker
    EXPECT_EQ(name, "<none>");
}

TEST(VMLines, MarkerWithTabsAndWithoutNameOutput) {
    const char* text = "x\n#line piece\t\t 7\ny";
    EXPECT_EQ(LineOf(text, static_cast<int>(std::strlen(text)) - 1), 7);
}

// Markers are only recognised after a line feed: one on the first line is text.
TEST(VMLines, MarkerOnFirstLineIsNotSeen) {
    std::string name;
    // Position 13 is the a after the line feed, so plain counting gives 2, not 10.
    EXPECT_EQ(LineOf("#line foo 10\na", 13, &name), 2);
    EXPECT_EQ(name, "<none>");
}

TEST(VMLines, PositionBeyondEndIsLastCharacter) {
    const char* text = "a\nb\nc";
    EXPECT_EQ(SourceLineOf(text, 100), "c");
    EXPECT_EQ(LineOf(text, 100), 3);
    // A text ending in a line feed: the last character is that line feed.
    EXPECT_EQ(LineOf("a\nb\n", 100), 3);
}

TEST(VMLines, NoEntryAndDegenerateTexts) {
    EXPECT_STREQ(VM_GetSourceLine(nullptr, "abc"), "<unknown source line>");
    char* name = reinterpret_cast<char*>(1);
    EXPECT_EQ(VM_GetLineNumber(nullptr, "abc", &name), -1);
    EXPECT_EQ(LineOf("abc", -1), -1);
    EXPECT_EQ(LineOf("", 5), -1);  // length - 1 is negative
    EXPECT_EQ(SourceLineOf("", 5), "");
    EXPECT_EQ(LineOf(nullptr, 0), 1);
}

// Neither the carriage return nor the line feed is copied. A position in the middle of a line,
// such as 9 on the f, still gives the line from its start.
TEST(VMLines, CopyStopsAtTheLinesEnd) {
    EXPECT_EQ(SourceLineOf("ab\ncd", 0), "ab");
    EXPECT_EQ(SourceLineOf("ab\ncd", 4), "cd");
    EXPECT_EQ(SourceLineOf("ab\r\ncd\r\nef", 0), "ab");
    EXPECT_EQ(SourceLineOf("ab\r\ncd\r\nef", 4), "cd");
    EXPECT_EQ(SourceLineOf("ab\r\ncd\r\nef", 9), "ef");
}

// Source positions of the line text count characters, those of the line number bytes.
TEST(VMLines, SourceLineCountsCharactersLineNumberCountsBytes) {
    const char* text = "\xC3\xA9\xC3\xA9\nx";  // "éé", line feed, "x"
    // x is character 3 but byte 5, so the same x needs a different position in each function.
    EXPECT_EQ(SourceLineOf(text, 3), "x");
    EXPECT_EQ(LineOf(text, 5), 2);
    EXPECT_EQ(LineOf(text, 3), 1);  // byte 3 lies inside the second é
    EXPECT_EQ(SourceLineOf(text, 1), "\xC3\xA9\xC3\xA9");
}

TEST(VMLines, SourceLineIsCutAt255BytesOnCharacterBoundaries) {
    struct Case {
        std::string unit;
        size_t expectedBytes;
    } cases[] = {
        {"x", 255},
        {"\xC3\xA9", 254},       // 127 two-byte characters; the 128th would pass 255
        {"\xE2\x82\xAC", 255},   // 85 three-byte characters fill it exactly
        {"\xF0\x9F\x98\x80", 252},  // 63 four-byte characters; the 64th would pass 255
    };
    for (const Case& c : cases) {
        std::string text;
        // 300 units pass 255 bytes even at one byte each, and with no line feed the whole text is
        // one line, so only the size limit can end it.
        for (int i = 0; i < 300; ++i) text += c.unit;
        std::string line = SourceLineOf(text.c_str(), 0);
        EXPECT_EQ(line.size(), c.expectedBytes) << c.unit;
        EXPECT_EQ(line, text.substr(0, c.expectedBytes));
    }
}

// Both calls return the same address, so the first result must be copied before the second call;
// afterwards a reads "y".
TEST(VMLines, SharedBufferIsOverwritten) {
    VMLineEntry first = At(0), second = At(2);
    const char* a = VM_GetSourceLine(&first, "one\ntwo");
    std::string copy = a;
    const char* b = VM_GetSourceLine(&second, "x\ny");
    EXPECT_EQ(a, b);
    EXPECT_EQ(copy, "one");
    EXPECT_STREQ(a, "y");
}

}  // namespace
