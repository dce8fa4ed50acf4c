/*
 * Turns one script record of the game data into something that can run: a function of the compiled
 * game, a bytecode object, or code text compiled here. LoadFromData fills the fields and Compile
 * then picks the way, asking for compiled code before bytecode and for bytecode before text. Both
 * go by the same two global tests, so what the second word of a record means must not change
 * between loading and compiling.
 */
#include "Files/Script/Script_Class.h"

#include <cstdio>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"

namespace {

// Compiled code or bytecode: records hold code indices, not text offsets.
bool CodeByIndex() { return Code_CompiledCode() != nullptr || IFFWad_BytecodePresent(); }

// The old text is freed before the copy is made, so message must not point into
// g_LastCompileError.
void SetCompileError(const char* message) {
    MemMgr_Free(g_LastCompileError);
    g_LastCompileError = VM_DuplicateString(message);
}

}  // namespace

// nativeEntry and name are borrowed, so only the code object and the text copy are released.
CScript::~CScript() {
    Code_Delete(code);
    MemMgr_Free(text);
}

void CScript_Delete(CScript* script) { delete script; }

bool CScript::LoadFromData(const IFFReader& reader, uint64_t record, uint64_t from) {
    uint8_t* words;
    if (!reader.ChunkRange(record, 8, &words, from)) return false;
    const char* recordName;
    if (!reader.TextAt(record, &recordName)) return false;

    // Both reads above come before this reset, so a record that fails there leaves the script as
    // it was. A failure further down leaves it with its new name but no code.
    Code_Delete(code);
    code = nullptr;
    textStream = nullptr;
    nativeEntry = nullptr;
    MemMgr_Free(text);
    text = nullptr;
    codeIndex = -1;
    name = recordName;

    uint32_t word = IFFReader::Load32(words + 4);
    if (CodeByIndex()) {
        int32_t index = static_cast<int32_t>(word);
        if (!IFFWad_CheckCodeIndex(index, reader, record + 4)) return false;
        codeIndex = index;
        return true;
    }
    const char* source;
    if (!reader.Text(word, &source, record + 4)) return false;
    if (source) text = VM_DuplicateString(source);
    return true;
}

// The empty copy is stored in text, so later calls return the same pointer. It belongs to the
// script and ends with a reload or the destructor.
const char* CScript::GetSourceText() {
    if (!text) text = VM_DuplicateString("");
    return text;
}

bool CScript::Compile() {
    if (const CompiledGameCode* compiled = Code_CompiledCode()) {
        // A script made by Script_Add still has codeIndex -1 and ends here, as a success.
        if (codeIndex < 0 || codeIndex >= compiled->entryCount) {
            nativeEntry = nullptr;  // no code: the script runs nothing
            return true;
        }
        const CompiledCodeEntry* entry = &compiled->entries[codeIndex];
        if (!entry->script && entry->event) {
            // An event's function cannot take a script's arguments and result; an
            // entry with neither function is code not written yet and runs nothing.
            char message[300];
            std::snprintf(message, sizeof message, "Code entry %d (%s) is not a script", codeIndex,
                          entry->name ? entry->name : "");
            SetCompileError(message);
            return false;
        }
        nativeEntry = entry;
        return true;
    }
    if (IFFWad_BytecodePresent()) {
        if (!code) code = CCode::CreateFromIndex(codeIndex, false);
        return true;
    }
    if (code && code->compiled) return true;  // prepared already
    // An object left by a failed compile is dropped and built again from the text.
    Code_Delete(code);
    code = CCode::CreateFromText(GetSourceText(), false);
    char codeName[256];
    std::snprintf(codeName, sizeof codeName, "Script.%s", name ? name : "");
    return code->Compile(codeName);
}
