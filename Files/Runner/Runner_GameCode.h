// How a game program builds its code table from its GameIndex header. Every
// code entry is declared as a weak function: an entry whose function no source
// defines yet is null, which the engine runs as nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Compiled.h"

// For GAMEINDEX_CODE_TABLE: the weak declarations, then the table's rows.
#define RUNNER_DECLARE_EVENT(n) __attribute__((weak)) void n(CObjectInstance*, CObjectInstance*);
#define RUNNER_DECLARE_SCRIPT(n) \
    __attribute__((weak)) ScriptValue* n(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
#define RUNNER_EVENT_ENTRY(n) {#n, n, nullptr},
#define RUNNER_SCRIPT_ENTRY(n) {#n, nullptr, n},

inline VariableLinkRecord* const Runner_NoVariables[] = {nullptr};
inline FunctionLinkRecord* const Runner_NoFunctions[] = {nullptr};

// A program's code, its linked variables and functions (null-terminated lists)
// with the slots they take, and the game data it carries from data to dataEnd.
template <size_t N>
CompiledGameCode Runner_GameCode(const CompiledCodeEntry (&entries)[N], const uint8_t* data, const uint8_t* dataEnd,
                                 VariableLinkRecord* const* variables = Runner_NoVariables,
                                 FunctionLinkRecord* const* functions = Runner_NoFunctions,
                                 int32_t globalSlots = 0, int32_t instanceSlots = 0) {
    return {entries, static_cast<int32_t>(N), variables, functions, globalSlots, instanceSlots, data,
            static_cast<uint32_t>(dataEnd - data)};
}

// Names of the entries no source defines.
inline std::vector<const char*> Runner_UnwrittenCode(const CompiledGameCode& code) {
    std::vector<const char*> names;
    for (int32_t i = 0; i < code.entryCount; ++i)
        if (!code.entries[i].event && !code.entries[i].script) names.push_back(code.entries[i].name);
    return names;
}
