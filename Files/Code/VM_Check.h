// The check that bytecode from the game data passes before anything runs it:
// whole operands, known opcodes and types, branches onto instructions, strings,
// functions and variables that exist, and a walk of the value stack's types
// along every path (no slot read as another type, none below the code's frame,
// the same stack wherever paths meet).
#pragma once

#include <cstdint>

struct VMCheckNames {
    int32_t stringCount;
    bool (*functionExists)(int32_t id);
    bool (*variableExists)(int32_t id);
};

// True when the code passes; otherwise *offset is the byte offset of the
// offending instruction in the code and *what says what is wrong.
bool VM_CheckCode(const uint8_t* code, int32_t length, const VMCheckNames& names, int32_t* offset, const char** what);

// The type a two-operand instruction leaves for its declared pair (right is
// the first type, on top; left the second).
uint8_t VM_ResultType(uint32_t opcode, uint32_t right, uint32_t left);

// The engine's own tables: built-ins, scripts and extension functions; built-in
// and user variables.
bool VM_FunctionExists(int32_t id);
bool VM_VariableExists(int32_t id);
