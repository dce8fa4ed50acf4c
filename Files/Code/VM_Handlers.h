// The instruction handlers and the stack helpers they share (interpreter internals).
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Code/VM_Format.h"
#include "Files/Code/VM_Run.h"
#include "Files/Variable/Variable_List.h"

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

// ---------------------------------------------------------------------------
// Locals holding numbers, the common case of "push.v" and "pop.v": read and
// written straight through their nodes, with the general path's results.

// A reference to a whole local (target -7) by an immediate target: nothing to pop.
inline bool VM_IsWholeLocal(uint32_t word, uint32_t reference) {
    constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
    return (reference & Flags) == (VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE) && VM_Immediate(word) == -7;
}

// The node of a local, looked up as the list looks it up, without a call.
inline VariableNode* VM_FindLocal(const CVariableList* locals, int32_t id) {
    VariableNode* node = locals->buckets[id & (VariableListBuckets - 1)];
    while (node && node->id != id) node = node->nextInBucket;
    return node;
}

// The payload a copy of a plain number value carries (an int32 with its upper
// half clear); false for any other kind word.
inline bool VM_NumberPayload(const ScriptValue& v, uint64_t* payload) {
    switch (v.kind) {
    case VALUE_REAL:
    case VALUE_INT64: *payload = static_cast<uint64_t>(v.i64); return true;
    case VALUE_INT32: *payload = static_cast<uint32_t>(v.i32); return true;
    default: return false;
    }
}

// The value "pop" makes of a slot holding a number, as its copy is stored:
// false for slots that need the general path (texts, arrays, flags, ...).
inline bool VM_SlotNumber(const uint8_t* slot, uint32_t type, ScriptValue* out) {
    uint64_t payload;
    switch (type) {
    case VM_VAR: {
        ScriptValue v;
        std::memcpy(&v, slot, sizeof v);
        if (!VM_NumberPayload(v, &payload)) return false;
        out->i64 = static_cast<int64_t>(payload);
        out->kind = v.kind;
        return true;
    }
    case VM_DOUBLE: out->real = VM_Read<double>(slot); break;
    case VM_INT: out->real = VM_Read<int32_t>(slot); break;
    default: return false;
    }
    out->kind = VALUE_REAL;
    return true;
}

// "push.v" of a whole local holding a number; false when the general path must run.
inline bool VM_PushLocalNumber(uint32_t word, const uint8_t* operands, VMFrame* frame, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    if (!VM_IsWholeLocal(word, reference) || !frame->locals) return false;
    const VariableNode* node = VM_FindLocal(frame->locals, static_cast<int32_t>(reference & VMREF_ID_MASK));
    uint64_t payload;
    if (!node || !VM_NumberPayload(node->value, &payload)) return false;
    ArrayIndexError.flag = false;
    uint8_t* slot = *sp - 16;
    VM_Write<uint64_t>(slot, payload);
    VM_Write<uint32_t>(slot + 8, 0);
    VM_Write<uint32_t>(slot + 12, node->value.kind);
    *sp = slot;
    return true;
}

// "pop.v" of a number into a whole local; false when the general path must run.
inline bool VM_PopLocalNumber(uint32_t word, const uint8_t* operands, VMFrame* frame, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    if (!VM_IsWholeLocal(word, reference) || !frame->locals) return false;
    const uint32_t type = VM_SecondType(word);
    ScriptValue number;
    if (!VM_SlotNumber(*sp, type, &number)) return false;
    ArrayIndexError.flag = false;
    const int32_t id = static_cast<int32_t>(reference & VMREF_ID_MASK);
    VariableNode* node = VM_FindLocal(frame->locals, id);
    ScriptValue* stored = &(node ? node : frame->locals->FindOrAdd(id))->value;
    const uint32_t old = stored->kind & KIND_MASK;
    if (old == VALUE_STRING || old == VALUE_ARRAY) ScriptValue_Free(stored);
    stored->i64 = number.i64;
    stored->kind = number.kind;
    *sp += VM_SlotSize(type);
    return true;
}
