#include "Files/Script/Script_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"

namespace {

CScript** g_scripts = nullptr;  // managed; null for an empty slot
char** g_names = nullptr;       // managed copies; null for an empty slot
int g_count = 0;

void Grow(int count) {
    size_t n = static_cast<size_t>(count);
    MemoryManager::ResizeStored(&g_scripts, sizeof(CScript*) * n, __FILE__, __LINE__);
    MemoryManager::ResizeStored(&g_names, sizeof(char*) * n, __FILE__, __LINE__);
}

}  // namespace

int Script_Add(const char* name) {
    Grow(g_count + 1);
    g_scripts[g_count] = nullptr;
    g_names[g_count] = nullptr;
    if (name) {
        g_names[g_count] = VM_DuplicateString(name);
        CScript* script = new CScript();
        script->name = g_names[g_count];
        g_scripts[g_count] = script;
    }
    return g_count++;
}

int Script_Count() { return g_count; }

bool Script_Exists(int index) { return index >= 0 && index < g_count && g_scripts[index] != nullptr; }

CScript* Script_Get(int index) { return index >= 0 && index < g_count ? g_scripts[index] : nullptr; }

const char* Script_Name(int index) {
    return Script_Exists(index) && g_names[index] ? g_names[index] : "<undefined>";
}

int Script_Find(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < g_count; ++i)
        if (g_scripts[i] && g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

void Script_Clear() {
    for (int i = 0; i < g_count; ++i) {
        CScript_Delete(g_scripts[i]);
        MemMgr_Free(g_names[i]);
    }
    MemMgr_Free(g_scripts);
    MemMgr_Free(g_names);
    g_scripts = nullptr;
    g_names = nullptr;
    g_count = 0;
}

void Script_Free() { Script_Clear(); }

bool Script_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    Script_Clear();
    uint32_t n;
    if (!reader.Table(&n)) return false;
    Grow(static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
        g_scripts[i] = nullptr;
        g_names[i] = nullptr;
    }
    g_count = static_cast<int>(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t record = reader.TableEntry(i);
        if (record == 0) continue;
        CScript* script = new CScript();
        if (!script->LoadFromData(reader, record)) {
            CScript_Delete(script);
            Script_Clear();  // nothing of damaged data is kept
            return false;
        }
        g_scripts[i] = script;
        g_names[i] = script->name ? VM_DuplicateString(script->name) : nullptr;
    }
    return true;
}

bool Script_Prepare() {
    for (int i = 0; i < g_count; ++i) {
        CScript* script = g_scripts[i];
        if (!script || script->Compile()) continue;
        char message[1024];
        std::snprintf(message, sizeof message, "COMPILATION ERROR in Script: %s\n%s", Script_Name(i),
                      g_LastCompileError ? g_LastCompileError : "");
        Code_Error_Runtime(message, true);
        return false;
    }
    return true;
}

bool Script_Execute(int index, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* result,
                    const ScriptValue* args) {
    if (!Script_Exists(index)) return false;
    CScript* script = g_scripts[index];
    if (argc < 0) argc = 0;

    ScriptValue saved[ArgumentRegisterCount];
    if (!ArgumentRegisters_Load(saved, argc, args)) return false;
    int32_t savedCount = ArgumentCount;
    ArgumentCount = argc;

    bool ok = true;
    if (CCode* code = script->code) {
        if (!Code_ExecuteOrErrorText(self, other, code, result)) {
            char message[1024];
            std::snprintf(message, sizeof message, "In script %s:\n%s", Script_Name(index),
                          g_LastCompileError ? g_LastCompileError : "");
            MemMgr_Free(g_LastCompileError);
            g_LastCompileError = VM_DuplicateString(message);
            ok = false;
        }
    } else if (script->nativeEntry && script->nativeEntry->script) {
        ScriptValue* registers[ArgumentRegisterCount];
        for (int i = 0; i < ArgumentRegisterCount; ++i) registers[i] = &ArgumentRegisters[i];
        script->nativeEntry->script(self, other, result, argc, registers);
    }

    ArgumentCount = savedCount;
    ArgumentRegisters_Restore(saved);
    return ok;
}
