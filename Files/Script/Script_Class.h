// One script: a named piece of game code that is called by index with arguments.
#pragma once

#include <cstdint>

#include "Files/Runner/Runner_Reader.h"

class CCode;
struct CompiledCodeEntry;

class CScript {
public:
    CScript() = default;
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Reads the 8-byte script record at the container offset record: the name
    // text, then the code index (bytecode or native code) or the offset of the
    // code text. False for damaged data (the reader has reported it). from is
    // the offset of the table word that holds `record`.
    bool LoadFromData(const IFFReader& reader, uint64_t record, uint64_t from);
    // Binds the native entry, makes the bytecode object or compiles the text.
    // False with the reason in g_LastCompileError.
    bool Compile();
    CCode* GetCode() const { return code; }
    // The code text; a script without text gets an own empty one.
    const char* GetSourceText();

    void* textStream = nullptr;                    // kept for the layout; no loader fills it
    CCode* code = nullptr;                         // bytecode or compiled text
    const CompiledCodeEntry* nativeEntry = nullptr;
    int32_t codeIndex = -1;                        // with bytecode or native code
    char* text = nullptr;                          // managed copy of the code text otherwise
    const char* name = nullptr;                    // borrowed (game data or the table's copy)
};

void CScript_Delete(CScript* script);
