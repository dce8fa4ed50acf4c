// The check that bytecode from the game data passes before anything runs it:
// whole operands, known opcodes and types, branches onto instructions, strings,
// functions and variables that exist, and a walk of the value stack's types
// along every path (no slot read as another type, none below the code's frame,
// the same stack wherever paths meet).
#pragma once

#include <cstdint>
#include <vector>

struct VMCheckNames {
    int32_t stringCount;
    bool (*functionExists)(int32_t id);
    bool (*variableExists)(int32_t id);
    // Whether "push" of a debugger request's string (type 7) may appear: only in
    // the remote debugger's watch code.
    bool debugStrings = false;
};

// True when the code passes; otherwise *offset is the byte offset of the
// offending instruction in the code and *what says what is wrong.
bool VM_CheckCode(const uint8_t* code, int32_t length, const VMCheckNames& names, int32_t* offset, const char** what);

// The value stack's items at each instruction, bottom first, as the check's
// walk finds them: the value types and VM_ItemWith for a with record (the
// records are 3 to 5 pointer-sized words). Names are not looked up, and a
// debugger request's string ("push" of type 7) is a text. What the unwind of
// an ended run reads to find the texts and values it still holds.
constexpr uint8_t VM_ItemWith = 16;
struct VMStackMap {
    std::vector<int32_t> startOf;              // by the offset after an instruction: its start, else -1
    std::vector<int8_t> seen;                  // by offset: an instruction some path reaches; at the
                                               // code's length: the end, reached with one stack by every path
    std::vector<std::vector<uint8_t>> items;   // by offset: the items there
};
// False when the code does not pass the walk (nothing is known of its stack).
bool VM_MapStack(const uint8_t* code, int32_t length, VMStackMap* map);
// How many of the items at an instruction it takes off the stack (its operands;
// its own to give back when it raises an error).
int32_t VM_ItemsTaken(const uint8_t* instruction);

// The type a two-operand instruction leaves for its declared pair (right is
// the first type, on top; left the second).
uint8_t VM_ResultType(uint32_t opcode, uint32_t right, uint32_t left);

// The engine's own tables: built-ins, scripts and extension functions; built-in
// and user variables.
bool VM_FunctionExists(int32_t id);
bool VM_VariableExists(int32_t id);
