// The engine's in-memory INI file: section headers in square brackets and
// key=value lines, read from the save area or the program folder (or from a
// string), answering lookups, taking changes and written back whole to the
// save area when changed. Names and values are plain byte strings compared
// byte for byte. Main thread only.
#pragma once

#include <cstdint>

struct IniKey {
    IniKey* next;
    char* name;   // managed text
    char* value;  // managed text
};

struct IniSection {
    IniSection* next;
    IniKey* keys;  // newest first
    char* name;    // managed text
};

class IniFile {
public:
    // Keeps a copy of the name and parses the file: from the save area when it
    // is there, else from the program folder; a missing file gives an empty INI.
    // With log set the contents are printed to the trace console first.
    IniFile(const char* fileName, bool log);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // An INI without a file name, parsed from a copy of text (null: empty).
    static IniFile* FromString(const char* text);

    // The first match in list order (the last one in the text), or null.
    IniSection* FindSection(const char* section) const;
    IniKey* FindKey(const char* section, const char* key) const;

    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    // Decimal: leading blanks and a sign allowed, stops at the first other
    // character, 0 without digits.
    int ReadInteger(const char* section, const char* key, int defaultValue) const;

    // Section "SYSTEM_COMMAND" is a command, never stored: key "INI_FILE_FLUSH"
    // with value "NOW" writes the file at once. False only for a null section or
    // key name.
    bool WriteKey(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The serialised text (a new managed block the caller frees); values that
    // would not read back plain are quoted. When modified and named, first
    // writes it into the save area and clears modified; a failed write keeps
    // modified and sets *written (when given) false.
    char* Flush(bool* written = nullptr);

    const char* FileName() const { return m_fileName; }
    IniSection* Sections() const { return m_sections; }
    bool Modified() const { return m_modified; }

private:
    IniFile() = default;
    // Parses m_text (m_textLength bytes) into the lists, then frees the text.
    void Parse();
    void SkipBlanks();
    // One key=value entry at the position, or null.
    IniKey* ParseKey();
    // At '[': reads a header into a new section at the head of the list; null
    // when there is no closing ']' (the parse ends).
    IniSection* ParseSection();

    char* m_fileName = nullptr;     // null for an INI made from a string
    int32_t m_textLength = 0;
    IniSection* m_sections = nullptr;  // newest first
    int32_t m_position = 0;
    char* m_text = nullptr;         // only while parsing
    int32_t m_lineCounter = 0;      // tells whether a value starts on the key's line
    bool m_modified = false;
};
