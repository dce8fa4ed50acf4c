/*
 * Keeps the scripts in a table addressed by index and runs them with arguments. Script_Load fills
 * the table from game data, Script_Prepare then makes each script ready, and Script_Execute looks
 * one up and calls either its code object or its native function. Names live in a second array
 * that must keep the same length and order as the table. Running a script goes through the global
 * argument registers and ArgumentCount, which are borrowed for the call and put back after it.
 */
#include "Files/Script/Script_Main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"

CScript** Script_Table = nullptr;
int Script_TableCount = 0;

namespace {

char** g_names = nullptr;       // managed copies; null for an empty slot

// Resizes both arrays together but neither fills the new slots nor changes Script_TableCount; the
// callers do both. The blocks may move, so a pointer into Script_Table must not be kept across
// Script_Add.
void Grow(int count) {
    size_t n = static_cast<size_t>(count);
    MemoryManager::ResizeStored(&Script_Table, sizeof(CScript*) * n, __FILE__, __LINE__);
    MemoryManager::ResizeStored(&g_names, sizeof(char*) * n, __FILE__, __LINE__);
}

}  // namespace

// The new index is the old count: with 3 slots the script goes into slot 3, the count becomes 4
// and 3 is returned. Names are not checked for duplicates, and Script_Find gives the first.
int Script_Add(const char* name) {
    Grow(Script_TableCount + 1);
    Script_Table[Script_TableCount] = nullptr;
    g_names[Script_TableCount] = nullptr;
    if (name) {
        g_names[Script_TableCount] = VM_DuplicateString(name);
        CScript* script = new CScript();
        // The script borrows the table's copy, so that copy must live as long as the script.
        script->name = g_names[Script_TableCount];
        Script_Table[Script_TableCount] = script;
    }
    return Script_TableCount++;
}

int Script_Count() { return Script_TableCount; }

bool Script_Exists(int index) { return index >= 0 && index < Script_TableCount && Script_Table[index] != nullptr; }


const char* Script_Name(int index) {
    // A script that exists but has no name also gives the placeholder, so the result can be put
    // into messages without a null check.
    return Script_Exists(index) && g_names[index] ? g_names[index] : "<undefined>";
}

int Script_Find(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < Script_TableCount; ++i)
        if (Script_Table[i] && g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

// Walks every slot up to the count, so each one must hold a valid pointer or null before the count
// includes it.
void Script_Clear() {
    for (int i = 0; i < Script_TableCount; ++i) {
        CScript_Delete(Script_Table[i]);
        MemMgr_Free(g_names[i]);
    }
    MemMgr_Free(Script_Table);
    MemMgr_Free(g_names);
    Script_Table = nullptr;
    g_names = nullptr;
    Script_TableCount = 0;
}

void Script_Free() { Script_Clear(); }

bool Script_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    Script_Clear();
    uint32_t n;
    if (!reader.Table(&n)) return false;
    Grow(static_cast<int>(n));
    // All slots become null before the count is set and before a record is read, so that
    // Script_Clear can walk the whole table if a record in the middle is damaged.
    for (uint32_t i = 0; i < n; ++i) {
        Script_Table[i] = nullptr;
        g_names[i] = nullptr;
    }
    Script_TableCount = static_cast<int>(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = reader.TableEntry(i);
        // The slot stays null rather than being closed up, so later scripts keep their indices.
        if (record == 0) continue;
        CScript* script = new CScript();
        if (!script->LoadFromData(reader, record, reader.TableEntryOffset(i))) {
            // The script is not in the table yet, so Script_Clear would not reach it.
            CScript_Delete(script);
            Script_Clear();  // nothing of damaged data is kept
            return false;
        }
        Script_Table[i] = script;
        // A loaded script's own name points at the reader's text; the table takes a separate copy
        // that Script_Clear can free.
        g_names[i] = script->name ? VM_DuplicateString(script->name) : nullptr;
    }
    return true;
}

bool Script_Prepare() {
    for (int i = 0; i < Script_TableCount; ++i) {
        CScript* script = Script_Table[i];
        if (!script || script->Compile()) continue;
        // Built whole: a long script name must not cut the report's end.
        std::string message = std::string("COMPILATION ERROR in Script: ") + Script_Name(i) + "\n" +
                              (g_LastCompileError ? g_LastCompileError : "");
        Code_Error_Runtime(message.c_str(), true);
        return false;
    }
    return true;
}

bool Script_Execute(int index, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* result,
                    const ScriptValue* args) {
    if (!Script_Exists(index)) return false;
    CScript* script = Script_Table[index];
    if (argc < 0) argc = 0;

    ArgumentRegisterLoan loan;
    // Nothing has been changed yet when this fails, so there is nothing to restore.
    if (!ArgumentRegisters_Load(&loan, argc, args)) return false;
    int32_t savedCount = ArgumentCount;
    ArgumentCount = argc;

    bool ok = true;
    if (CCode* code = script->code) {
        // A script with neither a code object nor a native function falls through both branches:
        // it counts as a success and result is not written.
        if (!Code_ExecuteOrErrorText(self, other, code, result)) {
            // The message is put together before the free below because it contains the old error
            // text.
            std::string message = std::string("In script ") + Script_Name(index) + ":\n" +
                                  (g_LastCompileError ? g_LastCompileError : "");
            MemMgr_Free(g_LastCompileError);
            g_LastCompileError = VM_DuplicateString(message.c_str());
            ok = false;
        }
    } else if (script->nativeEntry && script->nativeEntry->script) {
        // A native function takes an array of pointers. Every register gets one, not just the
        // first argc, so the array has no unset entries.
        ScriptValue* registers[ArgumentRegisterCount];
        for (int i = 0; i < ArgumentRegisterCount; ++i) registers[i] = &ArgumentRegisters[i];
        script->nativeEntry->script(self, other, result, argc, registers);
    }

    // Reached after a failure too, so the caller finds its own arguments again either way.
    ArgumentCount = savedCount;
    ArgumentRegisters_Restore(&loan);
    return ok;
}
