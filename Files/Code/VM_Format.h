// The bytecode's instruction word, opcodes, type codes and their sizes.
//
// Word: opcode in bits 24-31, second type 20-23, first type 16-19, a 16-bit
// immediate in 0-15 (branches: a signed 24-bit distance in words in 0-23).
// Opcode bits 0-4 pick the handler; bit 5 marks branches and "break"; bit 6
// says operand words follow, sized by the first type.
#pragma once

#include <cstdint>

enum VMType : uint32_t {
    VM_DOUBLE = 0,   // ".d"
    VM_FLOAT = 1,    // ".f"
    VM_INT = 2,      // ".i"
    VM_LONG = 3,     // ".l"
    VM_BOOL = 4,     // ".b"
    VM_VAR = 5,      // ".v"
    VM_STRING = 6,   // ".s"
    VM_DEBUGSTR = 7, // debugger request string, pushed as a ".s" slot
    VM_ERROR = 15,   // ".e": the immediate, pushed as a ".i" slot
};

enum VMOpcode : uint32_t {
    OP_CONV = 0x03,
    OP_MUL = 0x04,
    OP_DIV = 0x05,
    OP_REM = 0x06,
    OP_MOD = 0x07,
    OP_ADD = 0x08,
    OP_SUB = 0x09,
    OP_AND = 0x0A,
    OP_OR = 0x0B,
    OP_XOR = 0x0C,
    OP_NEG = 0x0D,
    OP_NOT = 0x0E,
    OP_SHL = 0x0F,
    OP_SHR = 0x10,
    OP_SLT = 0x11,
    OP_SLE = 0x12,
    OP_SEQ = 0x13,
    OP_SNE = 0x14,
    OP_SGE = 0x15,
    OP_SGT = 0x16,
    OP_POP = 0x41,
    OP_DUP = 0x82,
    OP_RET = 0x9D,
    OP_EXIT = 0x9E,
    OP_POPZ = 0x9F,
    OP_B = 0xB7,
    OP_BT = 0xB8,
    OP_BF = 0xB9,
    OP_PUSHENV = 0xBB,
    OP_POPENV = 0xBC,
    OP_PUSH = 0xC0,
    OP_CALL = 0xDA,
    OP_BREAK = 0xFF,
};

// The immediate of "conv" to ".b": which reals count as true. Integers are true
// from 1 up under every rule; the rules part only at 0.5 and just below it.
enum VMTruthRule : uint32_t {
    VM_TRUTH_ABOVE_HALF = 0,  // above 0.5: "if" and every other test
    VM_TRUTH_HALF = 1,        // 0.5 or more: "!", "&&", "||", "^^"
    VM_TRUTH_LOOP = 2,        // 0.5 or more in single precision: loop conditions
};

constexpr uint32_t VM_BreakpointWord = 0xFFFF0000u;  // "break" .e, immediate 0 (arming writes it)
constexpr uint32_t VM_StepStopWord = 0xFF0F0000u;    // what a debugger step stop runs instead
constexpr uint32_t VM_PopenvLeaveMark = 0xF0u;       // bits 16-23 of the leave-at-once "popenv"
constexpr int32_t VM_ArrayIndexLimit = 32000;

// Variable-reference word.
constexpr uint32_t VMREF_ID_MASK = 0x1FFFFFFFu;
constexpr uint32_t VMREF_TARGET_IMMEDIATE = 0x20000000u;
constexpr uint32_t VMREF_INSTANCE_ID = 0x40000000u;  // immediate + 100000
constexpr uint32_t VMREF_NO_INDEX = 0x80000000u;

inline uint32_t VM_Opcode(uint32_t word) { return word >> 24; }
inline uint32_t VM_FirstType(uint32_t word) { return (word >> 16) & 0xF; }
inline uint32_t VM_SecondType(uint32_t word) { return (word >> 20) & 0xF; }
inline int32_t VM_Immediate(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
inline int32_t VM_BranchDistance(uint32_t word) { return static_cast<int32_t>(word << 8) >> 8; }
inline bool VM_HasOperand(uint32_t word) { return (word & 0x40000000u) != 0; }

// Operand bytes by the first type: 8, 4, 4, 8, 4, 4, 4, 4 for 0-7, 0 above.
extern const uint8_t VM_OperandSize[16];
// As the game data's code scan steps over operands: as above but 0 for type 7.
int VM_TypeSize(uint32_t type);
// Bytes a value of the type takes on the value stack: ".d" and ".l" 8, ".v" 16,
// ".s" a pointer (8 here), ".f", ".i", ".b" 4; 0 above 6.
extern const uint8_t VM_SlotSizes[16];
constexpr uint8_t VM_SlotSizeTable[16] = {8, 4, 4, 8, 4, 16, sizeof(char*), 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline int VM_SlotSize(uint32_t type) { return VM_SlotSizeTable[type & 0xF]; }

// "conv", "push.v", ... ; null for a byte that names no opcode.
const char* VM_OpcodeName(uint32_t opcode);
// ".d" ... ".e"; "" for the types printed without a suffix.
const char* VM_TypeSuffix(uint32_t type);
