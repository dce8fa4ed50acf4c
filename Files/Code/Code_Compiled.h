// The game's compiled code as the program links it in: one native function per
// event, script and room creation code, indexed by the game data's code index,
// and the name tables through which the code reaches variables and functions.
#pragma once

#include <cstdint>

class CObjectInstance;
struct ScriptValue;

// An object event or a room's creation code.
using CompiledEventProc = void (*)(CObjectInstance* self, CObjectInstance* other);
// A script: writes its return value into result and returns result's address.
using CompiledScriptProc = ScriptValue* (*)(CObjectInstance* self, CObjectInstance* other, ScriptValue* result,
                                            int argumentCount, ScriptValue** arguments);

// Names begin with "vns_Object_", "vns_Script_" or "vns_Room_"; exactly one of
// the two functions is set (script for "vns_Script_" entries).
struct CompiledCodeEntry {
    const char* name;
    CompiledEventProc event;
    CompiledScriptProc script;
};

// A variable name the compiled code uses. The id is bound by name at load; the
// slots say where compiled code keeps the variable (-1: not in a slot), so that
// code running by id reaches the same storage.
struct VariableLinkRecord {
    const char* name;
    int32_t id;            // 0 until bound
    int32_t globalSlot;    // index into the global slot array, or -1
    int32_t instanceSlot;  // index into every instance's slot array, or -1
};

// A function name the compiled code calls; id bound by name (-1: no such function).
struct FunctionLinkRecord {
    const char* name;
    int32_t id;
};

struct CompiledGameCode {
    const CompiledCodeEntry* entries;
    int32_t entryCount;
    VariableLinkRecord* const* variables;  // null-terminated
    FunctionLinkRecord* const* functions;  // null-terminated
    int32_t globalSlotCount;
    int32_t instanceSlotCount;
    // The game data carried inside the program (null when it has none).
    const uint8_t* embeddedData;
    uint32_t embeddedSize;
};

// The program installs its table before the game data is read; tests install
// their own. Null uninstalls (no compiled code: instances get variable lists).
void Code_InstallCompiledCode(const CompiledGameCode* code);
// Read by every slot access of compiled code: inline.
extern const CompiledGameCode* g_CompiledGameCode;
inline const CompiledGameCode* Code_CompiledCode() { return g_CompiledGameCode; }

// A check run once the link tables are bound: gives the name of a link the
// installed code cannot run without that bound to nothing (variable tells which
// kind), or null. The loader then stops the start-up naming it. Null removes it.
using CompiledLinkCheck = const char* (*)(const CompiledGameCode* code, bool* variable);
void Code_InstallLinkCheck(CompiledLinkCheck check);
const char* Code_CheckLinks(bool* variable);
