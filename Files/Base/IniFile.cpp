/*
 * Reads an INI text into a linked list of sections, each with its own linked list of keys, answers
 * lookups and edits on those lists, and writes them back as text. A constructor or FromString
 * fills the text buffer and Parse walks it once, with one position and one line counter shared by
 * its helpers, then frees it. From then on the lists are the only data. Edits mark the object
 * modified, and Flush rebuilds the whole text from the lists and saves it when that mark is set
 * and there is a file name. Comments and layout of the source text are not kept.
 */
#include "Files/Base/IniFile.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// The copy is terminated even for length 0, so names and values taken from the text are never null
// and can go straight to strcmp and strlen.
char* CopyBytes(const char* text, size_t length) {
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    if (length) std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

char* CopyText(const char* text) { return text ? CopyBytes(text, std::strlen(text)) : nullptr; }

// Comment starters count as blanks: the parser skips them wherever it skips blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == ';'; }

// Null equals nothing, not even another null.
bool Equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The strings are memory manager blocks while the record comes from new, so each is released its
// own way. The caller must have unlinked the key or be dropping the whole list.
void FreeKey(IniKey* key) {
    MemMgr_Free(key->name);
    MemMgr_Free(key->value);
    delete key;
}

void FreeSection(IniSection* section) {
    for (IniKey* key = section->keys; key;) {
        // Read before the key is deleted, since the link lives inside it.
        IniKey* next = key->next;
        FreeKey(key);
        key = next;
    }
    MemMgr_Free(section->name);
    delete section;
}

}  // namespace

IniFile::IniFile(const char* fileName, bool log) {
    m_fileName = CopyText(fileName);
    if (!fileName) return;
    int size = 0;
    // A save file of this name wins over the program's own file. With neither, the object stays
    // empty but keeps its name, so later edits can still be flushed to it.
    void* data = LoadSave_SaveFileExists(fileName) ? LoadSave_ReadSaveFile(fileName, &size)
                                                   : LoadSave_ReadProgramFile(fileName, &size);
    if (!data) return;
    m_text = static_cast<char*>(data);
    m_textLength = size;
    // The block holds exactly the file, with no terminating zero of its own.
    if (log) g_TraceConsole->Output("%s file contents: %.*s\n", fileName, static_cast<int>(m_textLength), m_text);
    // Has to follow the log output, because Parse frees the text.
    Parse();
}

// The caller owns the result and deletes it. The text is copied because Parse frees its buffer,
// and its length is capped to what the 32-bit positions can hold.
IniFile* IniFile::FromString(const char* text) {
    IniFile* ini = new IniFile();
    if (text) {
        size_t length = std::strlen(text);
        if (length > INT32_MAX) length = INT32_MAX;
        ini->m_text = CopyBytes(text, length);
        ini->m_textLength = static_cast<int32_t>(length);
        ini->Parse();
    }
    return ini;
}

IniFile::~IniFile() {
    for (IniSection* section = m_sections; section;) {
        IniSection* next = section->next;
        FreeSection(section);
        section = next;
    }
    MemMgr_Free(m_fileName);
    MemMgr_Free(m_text);
}

// Moves over blanks, line ends and whole comments, possibly many lines. ParseKey compares the line
// counter before and after to learn whether a line end was crossed.
void IniFile::SkipBlanks() {
    while (m_position < m_textLength) {
        char c = m_text[m_position];
        if (c == '#' || c == ';') {
            // A comment runs through its line end, which counts as a line.
            while (m_position < m_textLength && m_text[m_position] != '\n') ++m_position;
            if (m_position < m_textLength) ++m_position;
            // Counted even when the comment ends with the text, so a last line "a= ;x" loses its
            // entry like the same line elsewhere.
            ++m_lineCounter;
        } else if (c == '\n') {
            ++m_position;
            ++m_lineCounter;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++m_position;
        } else {
            break;
        }
    }
}

// Expects the position on '['. The name is everything up to the next ']', blanks included, so "[ a
// ]" is named " a ". Without a ']' it returns null and leaves the position alone, which ends
// Parse.
IniSection* IniFile::ParseSection() {
    int32_t start = m_position + 1;
    const void* close = start < m_textLength
                            ? std::memchr(m_text + start, ']', static_cast<size_t>(m_textLength - start))
                            : nullptr;
    if (!close) return nullptr;
    int32_t end = static_cast<int32_t>(static_cast<const char*>(close) - m_text);
    IniSection* section = new IniSection;
    section->keys = nullptr;
    section->name = CopyBytes(m_text + start, static_cast<size_t>(end - start));
    section->next = m_sections;
    m_sections = section;
    m_position = end + 1;
    return section;
}

// Returns an unlinked key for Parse to attach, or null at a header, at the end of the text or for
// a dropped line. In the last case the position has still moved on, so Parse can simply call
// again.
IniKey* IniFile::ParseKey() {
    SkipBlanks();
    if (m_position >= m_textLength || m_text[m_position] == '[') return nullptr;

    // The name ends at the line end: a line without '=' is dropped on its own
    // instead of swallowing the next line into a key name.
    int32_t nameStart = m_position;
    int32_t equalsAt = nameStart;
    while (equalsAt < m_textLength && m_text[equalsAt] != '=' && m_text[equalsAt] != '\r' && m_text[equalsAt] != '\n')
        ++equalsAt;
    if (equalsAt >= m_textLength || m_text[equalsAt] != '=') {
        // Stops on the line end, which the next call's SkipBlanks passes over.
        m_position = equalsAt;
        return nullptr;
    }
    int32_t nameEnd = equalsAt;
    while (nameEnd > nameStart && IsBlank(m_text[nameEnd - 1])) --nameEnd;

    m_position = equalsAt + 1;
    int32_t line = m_lineCounter;
    SkipBlanks();
    // The value must start on the key's line: an empty value loses the entry.
    if (m_lineCounter != line) return nullptr;

    int32_t valueStart, valueEnd;
    bool closed = false;
    char quote = m_position < m_textLength ? m_text[m_position] : 0;
    if (quote == '"' || quote == '\'') {
        valueStart = ++m_position;
        while (m_position < m_textLength) {
            char c = m_text[m_position];
            if (c == quote || c == '\r' || c == '\n') break;
            ++m_position;
        }
        // An unclosed quote lets the value run to the line end: the opening quote is dropped and
        // trailing blanks are trimmed below. After a closed one, the rest of the line is ignored.
        valueEnd = m_position;
        if (m_position < m_textLength && m_text[m_position] == quote) {
            ++m_position;
            while (m_position < m_textLength && m_text[m_position] != '\r' && m_text[m_position] != '\n')
                ++m_position;
            // A closed quote marks where the value ends: its blanks are kept.
            closed = true;
        }
    } else {
        valueStart = m_position;
        while (m_position < m_textLength) {
            char c = m_text[m_position];
            if (c == '#' || c == ';' || c == '\r' || c == '\n') break;
            ++m_position;
        }
        valueEnd = m_position;
    }
    // For "a = b  ;c" the value stops at ';' as "b  " and is trimmed here to "b".
    while (!closed && valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t'))
        --valueEnd;

    IniKey* key = new IniKey;
    key->next = nullptr;
    key->name = CopyBytes(m_text + nameStart, static_cast<size_t>(nameEnd - nameStart));
    key->value = CopyBytes(m_text + valueStart, static_cast<size_t>(valueEnd - valueStart));
    return key;
}

void IniFile::Parse() {
    m_position = 0;
    m_lineCounter = 0;
    // Skips a UTF-8 byte order mark. Left in place it would stop SkipBlanks at once, and a '['
    // inside a comment on the first line would then be taken for a header.
    if (m_textLength > 2 && static_cast<uint8_t>(m_text[0]) == 0xEF && static_cast<uint8_t>(m_text[1]) == 0xBB &&
        static_cast<uint8_t>(m_text[2]) == 0xBF)
        m_position = 3;

    // Everything before the first header is ignored, keys included.
    SkipBlanks();
    while (m_position < m_textLength && m_text[m_position] != '[') ++m_position;
    IniSection* current = m_position < m_textLength ? ParseSection() : nullptr;
    while (current && m_position < m_textLength) {
        IniKey* key = ParseKey();
        if (key) {
            // Prepending makes the latest duplicate the first one found: after "a=1" and "a=2" in
            // one section, a lookup gives "2". The same holds for sections of equal name, whose
            // keys are not merged.
            key->next = current->keys;
            current->keys = key;
        } else if (m_position < m_textLength && m_text[m_position] == '[') {
            current = ParseSection();
        }
    }

    // Names and values are copies, so nothing points into the text any more.
    MemMgr_Free(m_text);
    m_text = nullptr;
    m_textLength = 0;
    m_position = 0;
}

IniSection* IniFile::FindSection(const char* section) const {
    if (!section) return nullptr;
    for (IniSection* s = m_sections; s; s = s->next)
        if (std::strcmp(s->name, section) == 0) return s;
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const {
    IniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (IniKey* k = s->keys; k; k = k->next)
        if (std::strcmp(k->name, key) == 0) return k;
    return nullptr;
}

// The returned value still belongs to the key and lasts only until that key is rewritten or
// deleted. An entry with an empty value gives "", not the default.
const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const {
    IniKey* k = FindKey(section, key);
    return k ? k->value : defaultValue;
}

// The default serves only a missing key. Text without leading digits gives 0, and "12abc" gives
// 12.
int IniFile::ReadInteger(const char* section, const char* key, int defaultValue) const {
    IniKey* k = FindKey(section, key);
    if (!k) return defaultValue;
    const char* p = k->value;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Out-of-range values stop at the nearest limit rather than wrap.
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capped at 2147483648, one above INT_MAX, so that INT_MIN stays reachable: "-3000000000"
        // gives -2147483648, while "3000000000" is lowered to 2147483647 below. The cap also keeps
        // the next multiplication within 64 bits.
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

bool IniFile::WriteKey(const char* section, const char* key, const char* value) {
    m_modified = true;
    // This section name is a command channel and is never stored. As the modified mark is already
    // set, the flush command writes the file even when no key has changed.
    if (section && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (Equal(key, "INI_FILE_FLUSH") && Equal(value, "NOW")) MemMgr_Free(Flush());
        return true;
    }
    if (!section || !key) return false;

    if (IniKey* existing = FindKey(section, key)) {
        MemMgr_Free(existing->value);
        existing->value = CopyText(value ? value : "");
        return true;
    }
    IniSection* s = FindSection(section);
    if (!s) {
        s = new IniSection;
        s->keys = nullptr;
        s->name = CopyText(section);
        s->next = m_sections;
        m_sections = s;
    }
    IniKey* k = new IniKey;
    k->name = CopyText(key);
    k->value = CopyText(value ? value : "");
    k->next = s->keys;
    s->keys = k;
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
    IniSection* s = FindSection(section);
    if (!s || !key) return false;
    // Walks the links rather than the keys, so removing the first key needs no special case.
    for (IniKey** link = &s->keys; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, key) == 0) {
            IniKey* gone = *link;
            *link = gone->next;
            FreeKey(gone);
            m_modified = true;
            return true;
        }
    }
    return false;
}

bool IniFile::DeleteSection(const char* section) {
    if (!section) return false;
    for (IniSection** link = &m_sections; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, section) == 0) {
            IniSection* gone = *link;
            *link = gone->next;
            FreeSection(gone);
            m_modified = true;
            return true;
        }
    }
    return false;
}

namespace {

// The quote a value is written in so that it reads back as it is: needed when
// it is empty, has blanks at an edge, starts with a quote or holds a comment
// character; 0 when it reads back plain. A value holding both quotes cannot be
// quoted and is written plain.
char ValueQuote(const char* value) {
    // The empty case is tested first, which keeps value[n - 1] in range. As examples, a;b is
    // written "a;b", and a value with both ';' and '"' gets single quotes.
    const size_t n = std::strlen(value);
    const bool needed = n == 0 || value[0] == ' ' || value[0] == '\t' || value[n - 1] == ' ' ||
                        value[n - 1] == '\t' || value[0] == '"' || value[0] == '\'' ||
                        std::strpbrk(value, ";#") != nullptr;
    if (!needed) return 0;
    if (!std::strchr(value, '"')) return '"';
    if (!std::strchr(value, '\'')) return '\'';
    return 0;
}

}  // namespace

// Returns the full text whether or not it was saved, and the caller frees it with MemMgr_Free. The
// written flag turns false only for a failed save, so it is also true when there was nothing to
// save.
char* IniFile::Flush(bool* written) {
    if (written) *written = true;
    size_t length = 0;
    for (IniSection* s = m_sections; s; s = s->next) {
        // Four for the brackets and line end. A key takes five: '=', two possible quotes and the
        // line end, so a key "a" with an empty value needs 6 bytes for a="" and its line end.
        length += std::strlen(s->name) + 4;
        for (IniKey* k = s->keys; k; k = k->next) length += std::strlen(k->name) + std::strlen(k->value) + 5;
    }
    char* text = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    char* out = text;
    auto put = [&out](const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(out, s, n);
        out += n;
    };
    for (IniSection* s = m_sections; s; s = s->next) {
        put("[");
        put(s->name);
        put("]\r\n");
        for (IniKey* k = s->keys; k; k = k->next) {
            put(k->name);
            put("=");
            // With no quote needed this is an empty string, and both puts around the value add
            // nothing.
            const char quote[2] = {ValueQuote(k->value), 0};
            put(quote);
            put(k->value);
            put(quote);
            put("\r\n");
        }
    }
    *out = 0;
    length = static_cast<size_t>(out - text);

    if (m_modified && m_fileName) {
        // A failed write keeps the change pending, so a later flush tries again.
        const bool ok = length <= INT32_MAX && LoadSave_WriteSaveFile(m_fileName, text, static_cast<int>(length));
        if (ok) {
            m_modified = false;
        } else {
            if (length > INT32_MAX) std::fprintf(stderr, "Cannot write '%s': too large\n", m_fileName);
            if (written) *written = false;
        }
    }
    return text;
}
