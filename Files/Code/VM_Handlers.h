// The instruction handlers and the stack helpers they share (interpreter internals).
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Code/VM_Format.h"
#include "Files/Code/VM_Run.h"

#define VM_HANDLER(name) uint8_t* name(uint32_t word, uint8_t* sp, const uint8_t* operands, VMFrame* frame)

// Raw slot access: slots follow each other with nothing between them, so none
// is aligned beyond 4 bytes.
template <typename T>
inline T VM_Read(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}
template <typename T>
inline void VM_Write(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}
inline char* VM_ReadText(const uint8_t* p) { return VM_Read<char*>(p); }

VM_HANDLER(VM_Push);
VM_HANDLER(VM_Pop);
VM_HANDLER(VM_Dup);
VM_HANDLER(DoConv);
VM_HANDLER(DoMul);
VM_HANDLER(DoDiv);
VM_HANDLER(DoRem);
VM_HANDLER(DoMod);
VM_HANDLER(DoAdd);
VM_HANDLER(DoSub);
VM_HANDLER(DoAnd);
VM_HANDLER(DoOr);
VM_HANDLER(DoXor);
VM_HANDLER(DoNeg);
VM_HANDLER(DoNot);
VM_HANDLER(DoShl);
VM_HANDLER(DoShr);
VM_HANDLER(DoSet);
VM_HANDLER(VM_Branch);
VM_HANDLER(VM_BranchTrue);
VM_HANDLER(VM_BranchFalse);
VM_HANDLER(DoCall);
VM_HANDLER(VM_PushEnv);
VM_HANDLER(VM_PopEnv);
VM_HANDLER(VM_Ret);
VM_HANDLER(VM_Exit);
VM_HANDLER(VM_PopzOrBreak);


// Moves a value between slots (or registers): the array it owns keeps its owner.
void VM_MoveArrayValue(uint8_t* to, uint8_t* from);
inline void VM_MoveValue(uint8_t* to, uint8_t* from) {
    if (to == from) return;
    if ((VM_Read<uint32_t>(from + 12) & KIND_MASK) == VALUE_ARRAY) return VM_MoveArrayValue(to, from);
    std::memmove(to, from, sizeof(ScriptValue));
}
// Moves a value onto a value-stack slot; an array it owned is left without owner.
void VM_MoveToStack(uint8_t* slot, ScriptValue* from);
// Frees what a slot of the type owns (its text or its value).
void VM_FreeSlot(uint8_t* slot, uint32_t type);
// A value made of a slot's contents by the type ("pop"'s rule): numbers as reals,
// ".s" takes over the text, ".v" moves. False for ".f" and types above 6.
bool VM_SlotToValue(uint8_t* slot, uint32_t type, ScriptValue* out);

// The run-ending report of an overflow of the value stack or of call nesting.
void VM_StackOverflow(VMFrame* frame);

// Returns from the innermost script call with the value at `value` (a slot of
// type), as "ret" does; the new stack pointer.
uint8_t* VM_ReturnFromCall(VMFrame* frame, uint8_t* value, uint32_t type);

