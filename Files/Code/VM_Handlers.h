// The instruction handlers, the stack helpers they share, and the typed paths
// of the most frequent instructions that the loop runs in place (interpreter
// internals).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Format.h"
#include "Files/Code/VM_Locals.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/Convert.h"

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
// The with records' instance lists taken so far; the release frees those taken
// since the mark (the records of a run that has ended).
size_t VM_WithListsMark();
void VM_ReleaseWithLists(size_t mark);
VM_HANDLER(VM_Ret);
VM_HANDLER(VM_Exit);
VM_HANDLER(VM_PopzOrBreak);

// Moves a value between slots (or registers): the array it owns keeps its owner.
void VM_MoveArrayValue(uint8_t* to, uint8_t* from);
// Copies a value's three fields, each as it was written (a wider read over
// fields just written apart waits until they are stored, so the two 4-byte
// fields are read as such, not as one), all read before any is written.
inline uint32_t VM_ReadField(const uint8_t* p) { return *reinterpret_cast<const volatile uint32_t*>(p); }
inline void VM_CopyValueFields(uint8_t* to, const uint8_t* from) {
    const uint64_t payload = VM_Read<uint64_t>(from);
    const uint32_t reserved = VM_ReadField(from + 8), kind = VM_ReadField(from + 12);
    VM_Write<uint64_t>(to, payload);
    VM_Write<uint32_t>(to + 8, reserved);
    VM_Write<uint32_t>(to + 12, kind);
}
inline void VM_MoveValue(uint8_t* to, uint8_t* from) {
    if (to == from) return;
    if ((VM_Read<uint32_t>(from + 12) & KIND_MASK) == VALUE_ARRAY) return VM_MoveArrayValue(to, from);
    VM_CopyValueFields(to, from);
}
// Moves a value onto a value-stack slot; an array it owned is left without owner.
void VM_MoveToStack(uint8_t* slot, ScriptValue* from);
// Frees what a slot of the type owns (its text or its value).
void VM_FreeSlot(uint8_t* slot, uint32_t type);
// A value made of a slot's contents by the type ("pop"'s rule): numbers as reals,
// ".s" takes over the text, ".v" moves. False for ".f" and types above 6.
bool VM_SlotToValue(uint8_t* slot, uint32_t type, ScriptValue* out);

// "add" of two texts as DoAdd joins them: the new top of the stack, or null
// (nothing done) for any other operands and for a join past the text limit,
// whose error the handler raises. The loop joins texts by this without the
// handler's dispatch: a join changes nothing but the values on the stack.
uint8_t* VM_JoinTextSlots(uint32_t word, uint8_t* sp);

// The run-ending report of an overflow of the value stack or of call nesting.
void VM_StackOverflow(VMFrame* frame);

// Enters a script's bytecode with the argc ".v" arguments at sp, as "call"
// does once its checks passed and sizeof(VMCallFrame) + 8 bytes are reserved;
// the callee's stack pointer.
class CCode;
uint8_t* VM_EnterScript(VMFrame* frame, uint8_t* sp, int32_t argc, const CCode* code);

// Returns from the innermost script call with the value at `value` (a slot of
// type), as "ret" does; the new stack pointer.
uint8_t* VM_ReturnFromCall(VMFrame* frame, uint8_t* value, uint32_t type);

// Copies of a few values, value by value and field by field: a call of
// memcpy for one or two costs more than the copy (the empty statement keeps
// the compiler from making the loop one), and a wide read of fields just
// written apart waits until they are stored.
inline void VM_CopySlots(ScriptValue* to, const uint8_t* from, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        VM_CopyValueFields(reinterpret_cast<uint8_t*>(&to[i]), from + 16 * i);
        __asm__ volatile("" ::: "memory");
    }
}
// A register made real 0, stored as constants (nothing to read).
inline void VM_ZeroRegister(uint8_t* r) {
    VM_Write<uint64_t>(r, 0);
    VM_Write<uint64_t>(r + 8, static_cast<uint64_t>(VALUE_REAL) << 32);
}

// Lays a call record below the argc ".v" arguments at sp (sizeof(VMCallFrame)
// + 8 bytes reserved) and enters the code at 0. The arguments stay where they
// are as the callee's registers; the caller's view of registers goes into the
// record. Arguments off 8-byte alignment are moved into the record's spill
// instead. Values on the stack own no arrays; an argument the callee writes
// element by element takes a copy it owns, given back on return. Code that
// names no local starts without a list (takeLocals false; writing one takes
// it), the rest with the list of its depth bound to the numbering of its locals.
// A call from the decoded form gives the caller's entries and the one to go on
// at on return (resumeOps, resumeOp) and the stamp they are good under; others
// none. The caller goes on at returnPC. Numbered: a list taken is bound to a
// numbering that is there (a decoded form's), so nothing of it is tested.
template <bool Numbered = false>
inline uint8_t* VM_EnterCode(VMFrame* frame, uint8_t* sp, int32_t argc, int32_t returnPC, VMBuffer* bytecode,
                             const CCode* script, bool takeLocals, const VMLocalTable* numbering,
                             const void* resumeOps = nullptr, const void* resumeOp = nullptr,
                             uint64_t resumeStamp = 0) {
    // 4-byte slots below the arguments (a counter, a comparison) may leave
    // them off 8-byte alignment; the record is laid lower by that much.
    const int32_t pad = static_cast<int32_t>(reinterpret_cast<uintptr_t>(sp) & 7);
    auto* call = reinterpret_cast<VMCallFrame*>(sp - pad - sizeof(VMCallFrame));
    call->returnPC = returnPC;
    call->toCallerTop = pad + 16 * argc;
    call->savedRegisters = ArgumentRegistersInUse;
    call->callerRegisters = ArgumentRegisters;
    if (__builtin_expect(pad == 0, 1)) {
        ArgumentRegisters = reinterpret_cast<ScriptValue*>(sp);
        ArgumentRegistersInUse = argc;
    } else {
        VM_CopySlots(call->spill, sp, argc);
        for (int32_t i = argc; i < ArgumentRegisterCount; ++i) VM_ZeroRegister(reinterpret_cast<uint8_t*>(&call->spill[i]));
        ArgumentRegisters = call->spill;
        ArgumentRegistersInUse = ArgumentRegisterCount;
    }

    call->argumentCount = ArgumentCount;
    call->callerFrame = frame->callFrame;
    static_assert(offsetof(VMFrame, other) - offsetof(VMFrame, locals) == 16 &&
                      offsetof(VMCallFrame, other) - offsetof(VMCallFrame, locals) == 16 &&
                      offsetof(VMFrame, script) - offsetof(VMFrame, codeBuffer) == 8 &&
                      offsetof(VMCallFrame, script) - offsetof(VMCallFrame, codeBuffer) == 8,
                  "the record's fields follow the frame's");
    std::memcpy(&call->locals, &frame->locals, 3 * sizeof(void*));
    std::memcpy(&call->codeBuffer, &frame->codeBuffer, 2 * sizeof(void*));
    call->resumeOps = resumeOps;
    call->resumeOp = resumeOp;
    call->resumeStamp = resumeStamp;

    // The frame's name, line table and text stay those of the run's first
    // level: the code object names every level above it.
    frame->pc = 0;
    frame->codeBuffer = bytecode;
    frame->script = script;
    frame->code = bytecode->data;
    frame->codeLength = bytecode->length;
    frame->callFrame = call;
    ArgumentCount = argc;
    if (Numbered)
        frame->locals = takeLocals ? VM_PushNumberedLocals(*numbering) : nullptr;
    else
        frame->locals = takeLocals ? VM_PushLocals(numbering) : nullptr;
    frame->callDepth += 1;
    return reinterpret_cast<uint8_t*>(call);
}

// Gives back the registers of the innermost call: its arguments with them.
// Reals (kind 0), the usual arguments, own nothing: the kinds of all are
// ORed together (VM_OredKinds: a call has at most 16), and only registers
// among which something else lies are looked at one by one.
inline void VM_GiveBackRegisters() {
    const int32_t inUse = ArgumentRegistersInUse;
    const uint32_t kinds = VM_OredKinds(ArgumentRegisters, inUse);
    if (__builtin_expect((kinds & KIND_MASK) != VALUE_REAL, 0))
        for (int32_t i = 0; i < inUse; ++i) {
            ScriptValue& reg = ArgumentRegisters[i];
            uint32_t kind = reg.kind & KIND_MASK;
            if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_Free(&reg);
        }
}

// Restores the caller of the innermost call once its registers are given
// back: its code, instances, locals, argument count and registers, and its
// call record as the innermost. A caller that ran its buffer's decoded form
// (its record's stamp still the current one) has a buffer with bytes:
// nothing of it is tested; and its call was made with the profiler off and
// the profiler has not switched since (a switch moves the stamp), so there
// is no section to close.
template <bool CallerDecoded = false>
inline void VM_RestoreCallerState(VMFrame* frame, VMCallFrame* call) {
    frame->callDepth -= 1;
    if (!CallerDecoded) Profiler_Pop();
    frame->pc = call->returnPC;
    VMBuffer* buffer = call->codeBuffer;
    std::memcpy(&frame->codeBuffer, &call->codeBuffer, 2 * sizeof(void*));
    if (CallerDecoded) {
        frame->code = buffer->data;
        frame->codeLength = buffer->length;
    } else {
        frame->code = buffer ? buffer->data : nullptr;
        frame->codeLength = buffer && buffer->data ? buffer->length : 0;
    }
    // A callee that never took a list gives none back. The list is read
    // again once found there (not held across the test): the callees that
    // take none pay for the test alone.
    if (frame->locals) {
        if (CallerDecoded) {
            __asm__ volatile("" ::: "memory");
            VM_PopLocalsKeeping(frame->locals);
        } else {
            VM_PopLocals();
        }
    }
    std::memcpy(&frame->locals, &call->locals, 3 * sizeof(void*));
    ArgumentCount = call->argumentCount;
    ArgumentRegisters = call->callerRegisters;
    ArgumentRegistersInUse = call->savedRegisters;
    frame->callFrame = VM_CallerFrame(frame, call);
}

// Restores the caller of the innermost call and gives back the callee's registers.
inline void VM_RestoreCaller(VMFrame* frame, VMCallFrame* call) {
    VM_GiveBackRegisters();
    VM_RestoreCallerState(frame, call);
}

// ---------------------------------------------------------------------------
// Locals holding numbers, the common case of "push.v" and "pop.v": read and
// written straight through their nodes, with the general path's results.

// A reference to a whole local (target -7) by an immediate target: nothing to pop.
inline bool VM_IsWholeLocal(uint32_t word, uint32_t reference) {
    constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
    return (reference & Flags) == (VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE) && VM_Immediate(word) == -7;
}

// The value of a local written in this call, or null.
inline ScriptValue* VM_FindLocal(const VMLocals* locals, int32_t id) { return locals->Find(id); }
// The same by the slot the decoded form numbered (-1: by the id).
inline ScriptValue* VM_LocalAt(const VMLocals* locals, int32_t slot, int32_t id) {
    return __builtin_expect(slot >= 0, 1) ? locals->At(slot) : locals->FindOutOfLine(id);
}

// The payload a copy of a plain number value carries (an int32 with its upper
// half clear); false for any other kind word.
inline bool VM_NumberPayload(const ScriptValue& v, uint64_t* payload) {
    // Nearly every number is a real: one test for it, before the others.
    if (__builtin_expect(v.kind == VALUE_REAL, 1)) {
        *payload = static_cast<uint64_t>(v.i64);
        return true;
    }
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
inline bool VM_PushLocalNumber(uint32_t word, const uint8_t* operands, const VMLocals* locals, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    if (!VM_IsWholeLocal(word, reference) || !locals) return false;
    const ScriptValue* local = VM_FindLocal(locals, static_cast<int32_t>(reference & VMREF_ID_MASK));
    uint64_t payload;
    if (!local || !VM_NumberPayload(*local, &payload)) return false;
    uint8_t* slot = *sp - 16;
    VM_Write<uint64_t>(slot, payload);
    VM_Write<uint32_t>(slot + 8, 0);
    VM_Write<uint32_t>(slot + 12, local->kind);
    *sp = slot;
    return true;
}

// The row of a whole-number index (0 to INT32_MAX): a division by the row
// length made a multiplication. A divide is the slowest instruction of an
// element's whole path, and code the compiler lays out as unlikely keeps one.
// (index >> 8) / 125 is index / 32000; the product by 2^30 / 125 rounded up
// is exact for every value below 2^23.
static_assert(ArrayColumns == 32000, "the row of an index by its multiplier");
inline int32_t VM_RowOfIndex(int32_t index) {
    return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(index) >> 8) * 8589935u) >> 30);
}

// A number (as "pop" makes it of a slot: VM_SlotNumber) stored into an
// element of a local's array that the local may write in place (it owns the
// array, or the array has no other holder), made first when past the end;
// false when the general path must run (a local not holding an array,
// copies, errors).
inline bool VM_StoreLocalNumber(VMLocals* locals, int32_t arraySlot, int32_t arrayId, int32_t index,
                                const ScriptValue& number) {
    if (index < 0 || !locals) return false;
    ScriptValue* holder = VM_LocalAt(locals, arraySlot, arrayId);
    if (!holder || holder->kind != VALUE_ARRAY || !holder->arr) return false;
    ScriptArray* array = holder->arr;
    if (array->owner != holder && array->refcount != 1) return false;
    // Most indexes are in the first row: no division for those.
    const int32_t row = index < ArrayColumns ? 0 : VM_RowOfIndex(index);
    const int32_t column = index < ArrayColumns ? index : index - row * ArrayColumns;
    // An element past the end (an array filled in order) is made as the
    // general path makes it.
    ScriptValue* element = row < array->rows && column < array->rowsTable[row].length
                               ? &array->rowsTable[row].values[column]
                               : ScriptArray_ElementToWrite(array, index);
    if (!element) return false;
    if (!array->owner) array->owner = holder;
    const uint32_t old = element->kind & KIND_MASK;
    if (old == VALUE_STRING || old == VALUE_ARRAY) ScriptValue_Free(element);
    element->i64 = number.i64;
    element->kind = number.kind;
    return true;
}
inline bool VM_StoreLocalElement(VMLocals* locals, int32_t arraySlot, int32_t arrayId, int32_t index,
                                 const uint8_t* value, uint32_t type) {
    ScriptValue number;
    return index >= 0 && locals && VM_SlotNumber(value, type, &number) &&
           VM_StoreLocalNumber(locals, arraySlot, arrayId, index, number);
}

// "pop.v" of a number into an element of a local's array (the target
// in the word or computed), as VM_StoreLocalElement; false when the general
// path must run.
inline bool VM_PopLocalElement(uint32_t word, const uint8_t* operands, VMLocals* locals, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    if ((reference & (VMREF_NO_INDEX | VMREF_INSTANCE_ID)) != 0 || !locals) return false;
    // The target -7 is in the word, or on the stack under the index.
    int32_t consumed = 4;
    if (reference & VMREF_TARGET_IMMEDIATE) {
        if (VM_Immediate(word) != -7) return false;
    } else {
        if (VM_Read<int32_t>(*sp + 4) != -7) return false;
        consumed = 8;
    }
    const uint32_t type = VM_SecondType(word);
    if (!VM_StoreLocalElement(locals, -1, static_cast<int32_t>(reference & VMREF_ID_MASK), VM_Read<int32_t>(*sp),
                              *sp + consumed, type))
        return false;
    *sp += consumed + VM_SlotSize(type);
    return true;
}

// A number in an existing element of a local's array, as a read of the element
// copies it; false when the general path must run. A caller that reads a text
// where it lies passes text: an element holding one is then given there (the
// array taking its holder as owner, as any read leaves it), so that the
// caller need not find the element again.
inline bool VM_LoadLocalElement(const VMLocals* locals, int32_t arraySlot, int32_t arrayId, int32_t index,
                                uint64_t* payload, uint32_t* kind, const ScriptValue** text = nullptr) {
    if (index < 0 || !locals) return false;
    ScriptValue* holder = VM_LocalAt(locals, arraySlot, arrayId);
    if (!holder || holder->kind != VALUE_ARRAY || !holder->arr) return false;
    ScriptArray* array = holder->arr;
    // Most indexes are in the first row: no division for those.
    const int32_t row = index < ArrayColumns ? 0 : VM_RowOfIndex(index);
    const int32_t column = index < ArrayColumns ? index : index - row * ArrayColumns;
    if (row >= array->rows || column >= array->rowsTable[row].length) return false;
    const ScriptValue& element = array->rowsTable[row].values[column];
    if (!VM_NumberPayload(element, payload)) {
        if (text && element.kind == VALUE_STRING) {
            if (!array->owner) array->owner = holder;
            *text = &element;
        }
        return false;
    }
    *kind = element.kind;
    if (!array->owner) array->owner = holder;
    return true;
}

// An element's row and column (the column below ArrayColumns).
struct VMElementPlace {
    int32_t row;
    int32_t column;
};

// The place an index names; false for a negative index, which names none.
inline bool VM_PlaceOfIndex(int32_t index, VMElementPlace* at) {
    if (index < 0) return false;
    // Most arrays are one row: the division only past it.
    if (__builtin_expect(index < ArrayColumns, 1)) {
        at->row = 0;
        at->column = index;
        return true;
    }
    at->row = VM_RowOfIndex(index);
    at->column = index - at->row * ArrayColumns;
    return true;
}

// The element at a place in an array held by holder, when the array has it
// already; null when the general path must run (no array, a place outside
// the rows, growth). The array takes its holder as owner when it has none,
// as a read through the general path leaves it.
inline ScriptValue* VM_ExistingElementAt(ScriptValue* holder, VMElementPlace at) {
    if (!holder || holder->kind != VALUE_ARRAY || !holder->arr) return nullptr;
    ScriptArray* array = holder->arr;
    if (at.row >= array->rows || at.column >= array->rowsTable[at.row].length) return nullptr;
    if (!array->owner) array->owner = holder;
    return &array->rowsTable[at.row].values[at.column];
}

// The same by an index.
inline ScriptValue* VM_ExistingElement(ScriptValue* holder, int32_t index) {
    VMElementPlace at;
    return VM_PlaceOfIndex(index, &at) ? VM_ExistingElementAt(holder, at) : nullptr;
}

// The value holding the array an element reference names, for the targets
// read and written in place: a local (-7), or an instance's own variable
// (self -1, other -2, self's for a name no "globalvar" declares -6). Null for
// any other target or a variable not yet made.
inline ScriptValue* VM_ElementHolder(int32_t target, int32_t id, const VMFrame* frame, VMLocals* locals) {
    switch (target) {
    case -7: return locals ? VM_FindLocal(locals, id) : nullptr;
    case -1: return Variable_InstanceValue(frame->self, id);
    case -2: return Variable_InstanceValue(frame->other, id);
    case -6: return Variable_DeclaredInstanceValue(frame->self, id);
    default: return nullptr;
    }
}

// The target and index of an element reference as the stack holds them (the
// index on top, a computed target under it), and the bytes they take.
inline bool VM_ElementReference(uint32_t word, uint32_t reference, const uint8_t* sp, int32_t* target,
                                int32_t* index, int32_t* consumed) {
    if ((reference & (VMREF_NO_INDEX | VMREF_INSTANCE_ID)) != 0) return false;
    *index = VM_Read<int32_t>(sp);
    if (reference & VMREF_TARGET_IMMEDIATE) {
        *target = VM_Immediate(word);
        *consumed = 4;
    } else {
        *target = VM_Read<int32_t>(sp + 4);
        *consumed = 8;
    }
    return true;
}

// "push.v" of a number in an existing element of a local's or an instance's
// own array; false when the general path must run.
inline bool VM_PushElementNumber(uint32_t word, const uint8_t* operands, const VMFrame* frame, VMLocals* locals,
                                 uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    int32_t target, index, consumed;
    if (!VM_ElementReference(word, reference, *sp, &target, &index, &consumed)) return false;
    const ScriptValue* element = VM_ExistingElement(
        VM_ElementHolder(target, static_cast<int32_t>(reference & VMREF_ID_MASK), frame, locals), index);
    uint64_t payload;
    if (!element || !VM_NumberPayload(*element, &payload)) return false;
    uint8_t* slot = *sp + consumed - 16;
    const uint32_t kind = element->kind;
    VM_Write<uint64_t>(slot, payload);
    VM_Write<uint32_t>(slot + 8, 0);
    VM_Write<uint32_t>(slot + 12, kind);
    *sp = slot;
    return true;
}

// A number stored into an element of the array holder holds, where holder
// may write in place (it owns the array, or the array has no other holder);
// an element past the end is made as the general path makes it (the place is
// one a whole-number index names). False when the general path must run.
inline bool VM_StoreElementNumberAt(ScriptValue* holder, VMElementPlace at, const ScriptValue& number) {
    if (!holder || holder->kind != VALUE_ARRAY || !holder->arr) return false;
    ScriptArray* const array = holder->arr;
    if (array->owner != holder && array->refcount != 1) return false;
    // The array is known here: the place is tested once, and the owner taken
    // on either way.
    ScriptValue* element;
    if (__builtin_expect(at.row < array->rows && at.column < array->rowsTable[at.row].length, 1)) {
        element = &array->rowsTable[at.row].values[at.column];
    } else {
        element = ScriptArray_ElementToWrite(array, at.row * ArrayColumns + at.column);
        if (!element) return false;
    }
    if (!array->owner) array->owner = holder;
    // An element that holds a number of the same kind (a real over a real)
    // has nothing to give back and keeps its kind word.
    if (element->kind != number.kind) {
        const uint32_t old = element->kind & KIND_MASK;
        if (old == VALUE_STRING || old == VALUE_ARRAY) ScriptValue_Free(element);
        element->kind = number.kind;
    }
    element->i64 = number.i64;
    return true;
}

// The same by an index.
inline bool VM_StoreElementNumber(ScriptValue* holder, int32_t index, const ScriptValue& number) {
    VMElementPlace at;
    return VM_PlaceOfIndex(index, &at) && VM_StoreElementNumberAt(holder, at, number);
}

// "pop.v" of a number into an element (made when past the end) of an
// instance's own array that its variable may write in place (it owns the
// array, or the array has no other holder); false when the general path must
// run. Locals' elements go by VM_PopLocalElement.
inline bool VM_PopInstanceElement(uint32_t word, const uint8_t* operands, const VMFrame* frame, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    int32_t target, index, consumed;
    if (!VM_ElementReference(word, reference, *sp, &target, &index, &consumed) || target == -7) return false;
    const uint32_t type = VM_SecondType(word);
    ScriptValue number;
    if (!VM_SlotNumber(*sp + consumed, type, &number)) return false;
    ScriptValue* holder = VM_ElementHolder(target, static_cast<int32_t>(reference & VMREF_ID_MASK), frame, nullptr);
    if (!VM_StoreElementNumber(holder, index, number)) return false;
    *sp += consumed + VM_SlotSize(type);
    return true;
}

// The text a ".s" slot or a ".v" slot holding a plain text owns; false otherwise.
inline bool VM_SlotText(const uint8_t* slot, uint32_t type, char** text) {
    if (type == VM_STRING || (type == VM_VAR && VM_Read<uint32_t>(slot + 12) == VALUE_STRING)) {
        *text = VM_Read<char*>(slot);
        return true;
    }
    return false;
}

// "pop.v" of a number or a text into a whole local; false when the general path
// must run. The local takes over the popped slot's text instead of a copy.
inline bool VM_PopWholeLocal(uint32_t word, const uint8_t* operands, VMLocals* locals, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    if (!VM_IsWholeLocal(word, reference) || !locals) return false;
    const uint32_t type = VM_SecondType(word);
    ScriptValue number;
    if (!VM_SlotNumber(*sp, type, &number)) {
        char* text;
        if (!VM_SlotText(*sp, type, &text)) return false;
        number.i64 = 0;
        number.str = text;
        number.kind = VALUE_STRING;
    }
    const int32_t id = static_cast<int32_t>(reference & VMREF_ID_MASK);
    ScriptValue* stored = locals->FindOrAdd(id);
    const uint32_t old = stored->kind & KIND_MASK;
    if (old == VALUE_STRING || old == VALUE_ARRAY) ScriptValue_Free(stored);
    stored->i64 = number.i64;
    stored->kind = number.kind;
    *sp += VM_SlotSize(type);
    return true;
}

// The text a "push.s" operand names in the frame's code (null for none, which
// pushes as the empty text).
const char* VM_ConstantText(const VMFrame* frame, uint32_t index);

// The instance variable a whole reference names when it is one of self's or
// other's own (self's for a name no "globalvar" declares), existing already;
// null when the general path must run (built-ins, globals, other targets,
// indices, a variable not yet made).
inline ScriptValue* VM_InstanceVariable(uint32_t word, uint32_t reference, const VMFrame* frame) {
    constexpr uint32_t Flags = VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE | VMREF_INSTANCE_ID;
    if ((reference & Flags) != (VMREF_NO_INDEX | VMREF_TARGET_IMMEDIATE)) return nullptr;
    const int32_t id = static_cast<int32_t>(reference & VMREF_ID_MASK);
    switch (VM_Immediate(word)) {
    case -1: return Variable_InstanceValue(frame->self, id);
    case -2: return Variable_InstanceValue(frame->other, id);
    case -6: return Variable_DeclaredInstanceValue(frame->self, id);
    default: return nullptr;
    }
}

// "push.v" of an instance's own variable holding a number; false when the
// general path must run.
inline bool VM_PushInstanceNumber(uint32_t word, const uint8_t* operands, const VMFrame* frame, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    const ScriptValue* v = VM_InstanceVariable(word, reference, frame);
    uint64_t payload;
    if (!v || !VM_NumberPayload(*v, &payload)) return false;
    uint8_t* slot = *sp - 16;
    VM_Write<uint64_t>(slot, payload);
    VM_Write<uint32_t>(slot + 8, 0);
    VM_Write<uint32_t>(slot + 12, v->kind);
    *sp = slot;
    return true;
}

// "pop.v" of a number into an instance's own variable that holds a number;
// false when the general path must run.
inline bool VM_PopInstanceNumber(uint32_t word, const uint8_t* operands, const VMFrame* frame, uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    const uint32_t type = VM_SecondType(word);
    ScriptValue number;
    if (!VM_SlotNumber(*sp, type, &number)) return false;
    ScriptValue* stored = VM_InstanceVariable(word, reference, frame);
    uint64_t payload;
    if (!stored || !VM_NumberPayload(*stored, &payload)) return false;
    stored->i64 = number.i64;
    stored->kind = number.kind;
    *sp += VM_SlotSize(type);
    return true;
}

// "push.v" of a text held whole by a local or an instance's own variable, or
// by an existing element of their arrays: the slot gets its own copy, as the
// general path makes it; false for anything else.
inline bool VM_PushText(uint32_t word, const uint8_t* operands, const VMFrame* frame, VMLocals* locals,
                        uint8_t** sp) {
    const uint32_t reference = VM_Read<uint32_t>(operands);
    const ScriptValue* v = nullptr;
    int32_t consumed = 0;
    if (VM_IsWholeLocal(word, reference)) {
        v = locals ? VM_FindLocal(locals, static_cast<int32_t>(reference & VMREF_ID_MASK)) : nullptr;
    } else if ((reference & VMREF_NO_INDEX) != 0) {
        v = VM_InstanceVariable(word, reference, frame);
    } else {
        int32_t target, index;
        if (!VM_ElementReference(word, reference, *sp, &target, &index, &consumed)) return false;
        v = VM_ExistingElement(VM_ElementHolder(target, static_cast<int32_t>(reference & VMREF_ID_MASK), frame, locals),
                               index);
    }
    if (!v || v->kind != VALUE_STRING) return false;
    char* copy = VM_ShareString(v->str);
    uint8_t* slot = *sp + consumed - 16;
    VM_Write<char*>(slot, copy);
    VM_Write<uint32_t>(slot + 8, 0);
    VM_Write<uint32_t>(slot + 12, VALUE_STRING);
    *sp = slot;
    return true;
}


// ---------------------------------------------------------------------------
// Reals, the common case of arithmetic, comparison and conversion: operands
// that are ".d", ".v" holding a plain real, or ".i" beside a real. Each gives
// exactly what the general handler gives, or false when that must run.

inline bool VM_HoldsBySign(uint32_t opcode, int sign) {
    switch (opcode) {
    case OP_SLT: return sign < 0;
    case OP_SLE: return sign <= 0;
    case OP_SEQ: return sign == 0;
    case OP_SNE: return sign != 0;
    case OP_SGE: return sign >= 0;
    default: return sign > 0;
    }
}

// A comparison (opcode) of a text value with a text: what the comparison
// handler gives for two texts. Always in line: the loop compares a text
// with a constant by it on every round of a scan ("string_char_at(s, i) ==
// " ""), where a call costs as much as the test.
__attribute__((always_inline)) inline int32_t VM_CompareTexts(uint32_t opcode, const char* left, const char* right) {
    // Texts are shared between values, so one block on both sides is common.
    if (left == right) return VM_HoldsBySign(opcode, 0) ? 1 : 0;
    const int sign = std::strcmp(left ? left : "", right ? right : "");
    return VM_HoldsBySign(opcode, sign < 0 ? -1 : sign > 0 ? 1 : 0) ? 1 : 0;
}

// Whether two texts are equal (no text is the empty one): one block, or the
// same bytes. Most texts compared so (case labels, keys) are short, and most
// unequal ones differ early: the first bytes are looked at here, without a
// call.
inline bool VM_TextsEqual(const char* left, const char* right) {
    if (left == right) return true;
    if (!left) left = "";
    if (!right) right = "";
    for (int i = 0; i < 16; ++i) {
        if (left[i] != right[i]) return false;
        if (left[i] == '\0') return true;
    }
    return std::strcmp(left + 16, right + 16) == 0;
}

// A comparison by a difference within a tolerance e. A difference of
// exactly the tolerance is neither equal nor different.
inline bool VM_HoldsWithinOf(uint32_t opcode, double d, double e) {
    switch (opcode) {
    case OP_SEQ: return -e < d && d < e;
    case OP_SNE: return d < -e || d > e;
    case OP_SLE: return d <= e;
    case OP_SGE: return d >= -e;
    default: return VM_HoldsBySign(opcode, d < -e ? -1 : d > e ? 1 : 0);
    }
}
inline bool VM_HoldsWithin(uint32_t opcode, double d) { return VM_HoldsWithinOf(opcode, d, MathEpsilon); }

// Where a difference lies against a tolerance e (never negative: its one
// setter keeps it so), as four bits (d > -e, d < e, d >= -e, d <= e): below
// the band, on its lower edge, inside it, on its upper edge, above it, on the
// one edge of a band of width 0, or NaN each give their own value, and every
// comparison holds for all or none of a value's differences. A branch chosen
// at run time by a comparison read from its entry tests one bit of a mask the
// decoder made (VM_BranchRegions) instead of going through the comparisons
// one by one: no branch is taken on the way but the one the program asks for.
// With SSE2 the four come from two compares of the pair (-d, d) against e
// (-d < e is d > -e, negation being exact): every compare-and-branch entry
// takes one, and four scalar compares with their flag moves cost it twice the
// instructions.
inline uint32_t VM_ToleranceRegion(double d, double e) {
#ifdef __SSE2__
    const __m128d pair = _mm_xor_pd(_mm_set1_pd(d), _mm_set_pd(0.0, -0.0));
    const __m128d band = _mm_set1_pd(e);
    return static_cast<uint32_t>(_mm_movemask_pd(_mm_cmplt_pd(pair, band))) |
           static_cast<uint32_t>(_mm_movemask_pd(_mm_cmple_pd(pair, band))) << 2;
#else
    return static_cast<uint32_t>(d > -e) | static_cast<uint32_t>(d < e) << 1 |
           static_cast<uint32_t>(d >= -e) << 2 | static_cast<uint32_t>(d <= e) << 3;
#endif
}
// The regions (bits by VM_ToleranceRegion) in which a comparison's branch
// goes to its target: where the comparison holds for "bt", where it does not
// for "bf". One difference of each region and tolerance decides it for all.
inline uint16_t VM_BranchRegions(uint32_t opcode, bool branchIfTrue) {
    const double nan = __builtin_nan("");
    const double samples[][2] = {{-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {0, 0}, {nan, 1}};
    uint16_t taken = 0;
    for (const auto& s : samples)
        if (VM_HoldsWithinOf(opcode, s[0], s[1]) == branchIfTrue) taken |= 1u << VM_ToleranceRegion(s[0], s[1]);
    return taken;
}

inline bool VM_ReadReal(const uint8_t* slot, uint32_t type, double* out, bool* real) {
    switch (type) {
    case VM_VAR:
        if (VM_Read<uint32_t>(slot + 12) != VALUE_REAL) return false;
        *out = VM_Read<double>(slot);
        *real = true;
        return true;
    case VM_DOUBLE:
        *out = VM_Read<double>(slot);
        *real = true;
        return true;
    case VM_INT: *out = VM_Read<int32_t>(slot); return true;
    default: return false;
    }
}

// Stands for "the type the word declares" where a path may also be given its
// operands' types beforehand.
constexpr uint32_t VM_WordType = 16;
template <uint32_t Given>
inline uint32_t VM_TypeOf(uint32_t declared) {
    return Given == VM_WordType ? declared : Given;
}

// Both operands of a two-operand word as reals, at least one of them a real.
template <uint32_t Right = VM_WordType, uint32_t Left = VM_WordType>
inline bool VM_ReadRealPair(uint32_t word, const uint8_t* sp, double* left, double* right) {
    bool real = false;
    const uint32_t rightType = VM_TypeOf<Right>(VM_FirstType(word)), leftType = VM_TypeOf<Left>(VM_SecondType(word));
    return VM_ReadReal(sp + VM_SlotSize(rightType), leftType, left, &real) &&
           VM_ReadReal(sp, rightType, right, &real) && real;
}

// The remainder fmod gives: whole numbers below 2^53 divide exactly as
// integers (the remainder keeping the left operand's sign, zero included).
inline double VM_RealRemainder(double a, double b) {
    constexpr double Exact = 9007199254740992.0;  // 2^53
    if (std::fabs(a) < Exact && std::fabs(b) < Exact) {
        const int64_t x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
        if (static_cast<double>(x) == a && static_cast<double>(y) == b && y != 0)
            return std::copysign(static_cast<double>(x % y), a);
    }
    return std::fmod(a, b);
}

// The shift of a whole constant c (1 <= |c| < 2^16) whose size is a power of
// two, else -1: only such a one has no bits below its exponent.
inline int32_t VM_PowerOfTwoShift(double c) {
    uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    if ((bits & ((uint64_t(1) << 52) - 1)) != 0) return -1;
    return static_cast<int32_t>((bits >> 52) & 0x7FF) - 1023;
}

// The remainder of a whole x (whole: x as an int) by a constant whose size is
// 2^shift: the bits below the shift, taken toward zero as fmod takes them, its
// sign x's. A loop that tests its number's parity waits on the conversion and
// two integer steps, not on the reciprocal's chain of products.
inline double VM_PowerOfTwoRemainder(double x, int32_t whole, int32_t shift) {
    const int32_t low = static_cast<int32_t>((uint32_t(1) << shift) - 1);
    const int32_t bias = (whole >> 31) & low;
    return std::copysign(static_cast<double>(whole - ((whole + bias) & ~low)), x);
}

// VM_RealRemainder by a whole constant c (1 <= |c| < 2^16, inverse 1/|c|,
// shift VM_PowerOfTwoShift of c, worked out with inverse), the same value
// without the division's wait. For a whole |x| below 2^31 the
// product by the reciprocal is within 2^-21 of the quotient, whose fraction
// is 0 or at least 2^-16: less a little under one half and rounded to a
// whole number it is the quotient's whole part, and the remainder is exact.
// Always inline: the loops that use it run little else.
__attribute__((always_inline)) inline double VM_ConstantRemainder(double x, double c, double inverse, int32_t shift) {
    // 1.5 * 2^52: added to a number within +-2^51 it rounds that to a whole number.
    constexpr double Whole = 6755399441055744.0;
    constexpr double BelowHalf = 0.5 - 1.0 / 262144;  // one half less 2^-18
    const double ax = std::fabs(x);
    if (inverse != 0 && ax < 2147483648.0 && (ax + Whole) - Whole == ax) {
        if (shift >= 0) return VM_PowerOfTwoRemainder(x, static_cast<int32_t>(x), shift);
        const double q = (ax * inverse - BelowHalf + Whole) - Whole;
        return std::copysign(ax - q * std::fabs(c), x);
    }
    return VM_RealRemainder(x, c);
}

// VM_ConstantRemainder where the constant is known whole (inverse not 0):
// the same value, x found whole and within int's range by its truncation
// alone (NaN and anything past the range truncate to int's least, which only
// -2^31 is, and the product by the reciprocal holds there too).
__attribute__((always_inline)) inline double VM_WholeConstantRemainder(double x, double c, double inverse,
                                                                      int32_t shift) {
    constexpr double Whole = 6755399441055744.0;
    constexpr double BelowHalf = 0.5 - 1.0 / 262144;
#ifdef __SSE2__
    const int32_t truncated = _mm_cvttsd_si32(_mm_set_sd(x));
    const bool whole = static_cast<double>(truncated) == x;
#else
    const bool inRange = x > -2147483649.0 && x < 2147483648.0;
    const int32_t truncated = inRange ? static_cast<int32_t>(x) : 0;
    const bool whole = inRange && static_cast<double>(truncated) == x;
#endif
    if (__builtin_expect(!whole, 0)) return VM_RealRemainder(x, c);
    if (shift >= 0) return VM_PowerOfTwoRemainder(x, truncated, shift);
    const double ax = std::fabs(x);
    const double q = (ax * inverse - BelowHalf + Whole) - Whole;
    return std::copysign(ax - q * std::fabs(c), x);
}

// add, sub, mul, div and mod of reals, one opcode each; division by less than
// 1e-10 is left to the handler, which reports it.
template <uint32_t Opcode, uint32_t Right = VM_WordType, uint32_t Left = VM_WordType>
inline bool VM_RealArithmeticOf(uint32_t word, uint8_t** sp) {
    double a, b, r;
    if (!VM_ReadRealPair<Right, Left>(word, *sp, &a, &b)) return false;
    switch (Opcode) {
    case OP_ADD: r = a + b; break;
    case OP_SUB: r = a - b; break;
    case OP_MUL: r = a * b; break;
    case OP_DIV:
        if (std::fabs(b) < 1e-10) return false;
        r = a / b;
        break;
    case OP_MOD:
        if (std::fabs(b) < 1e-10) return false;
        r = VM_RealRemainder(a, b);
        break;
    default: return false;
    }
    const uint32_t rightType = VM_TypeOf<Right>(VM_FirstType(word)), leftType = VM_TypeOf<Left>(VM_SecondType(word));
    uint8_t* end = *sp + VM_SlotSize(rightType) + VM_SlotSize(leftType);
    if (rightType == VM_VAR || leftType == VM_VAR) {
        uint8_t* slot = end - 16;
        VM_Write<double>(slot, r);
        VM_Write<uint32_t>(slot + 8, 0);
        VM_Write<uint32_t>(slot + 12, VALUE_REAL);
        *sp = slot;
    } else {
        *sp = end - 8;
        VM_Write<double>(*sp, r);
    }
    return true;
}

// add, sub and mul of two ".i" slots (an array's row and column made into one
// index): the 32-bit result wraps, as the general path gives it.
template <uint32_t Opcode>
inline bool VM_IntArithmeticOf(uint32_t word, uint8_t** sp) {
    if (VM_FirstType(word) != VM_INT || VM_SecondType(word) != VM_INT) return false;
    const int64_t b = VM_Read<int32_t>(*sp), a = VM_Read<int32_t>(*sp + 4);
    int64_t r;
    switch (Opcode) {
    case OP_ADD: r = a + b; break;
    case OP_SUB: r = a - b; break;
    case OP_MUL: r = a * b; break;
    default: return false;
    }
    *sp += 4;
    VM_Write<int32_t>(*sp, static_cast<int32_t>(static_cast<uint32_t>(r)));
    return true;
}

// The arithmetic of any operand types that has a path in place.
template <uint32_t Opcode>
inline bool VM_ArithmeticOf(uint32_t word, uint8_t** sp) {
    return VM_IntArithmeticOf<Opcode>(word, sp) || VM_RealArithmeticOf<Opcode>(word, sp);
}

inline bool VM_RealArithmetic(uint32_t word, uint8_t** sp) {
    switch (word >> 24) {
    case OP_ADD: return VM_RealArithmeticOf<OP_ADD>(word, sp);
    case OP_SUB: return VM_RealArithmeticOf<OP_SUB>(word, sp);
    case OP_MUL: return VM_RealArithmeticOf<OP_MUL>(word, sp);
    case OP_DIV: return VM_RealArithmeticOf<OP_DIV>(word, sp);
    case OP_MOD: return VM_RealArithmeticOf<OP_MOD>(word, sp);
    default: return false;
    }
}

// slt ... sgt of reals, one opcode each.
template <uint32_t Opcode, uint32_t Right = VM_WordType, uint32_t Left = VM_WordType>
inline bool VM_RealComparisonOf(uint32_t word, uint8_t** sp) {
    double a, b;
    if (!VM_ReadRealPair<Right, Left>(word, *sp, &a, &b)) return false;
    uint8_t* slot = *sp + VM_SlotSize(VM_TypeOf<Right>(VM_FirstType(word))) +
                    VM_SlotSize(VM_TypeOf<Left>(VM_SecondType(word))) - 4;
    VM_Write<int32_t>(slot, VM_HoldsWithin(Opcode, a - b));
    *sp = slot;
    return true;
}

inline bool VM_RealComparison(uint32_t word, uint8_t** sp) {
    switch (word >> 24) {
    case OP_SLT: return VM_RealComparisonOf<OP_SLT>(word, sp);
    case OP_SLE: return VM_RealComparisonOf<OP_SLE>(word, sp);
    case OP_SEQ: return VM_RealComparisonOf<OP_SEQ>(word, sp);
    case OP_SNE: return VM_RealComparisonOf<OP_SNE>(word, sp);
    case OP_SGE: return VM_RealComparisonOf<OP_SGE>(word, sp);
    case OP_SGT: return VM_RealComparisonOf<OP_SGT>(word, sp);
    default: return false;
    }
}

// The quotient "div" gives of two whole numbers, the divisor not 0: truncated
// (by -1 it wraps instead of trapping).
inline double VM_WholeQuotient(int64_t dividend, int64_t divisor) {
    int64_t whole;
    // The 32-bit division where both fit: the same quotient, at a fraction of the 64-bit one's cost.
    if (dividend == static_cast<int32_t>(dividend) && divisor == static_cast<int32_t>(divisor) && divisor != -1)
        whole = static_cast<int32_t>(dividend) / static_cast<int32_t>(divisor);
    else
        whole = divisor == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(dividend)) : dividend / divisor;
    return static_cast<double>(whole);
}

// VM_WholeQuotient of x made whole (truncated) by a whole constant c
// (1 <= |c| < 2^16, inverse and shift as VM_ConstantRemainder takes them),
// without the division's wait: for |x|
// below 2^31 the quotient's whole part is found as VM_ConstantRemainder
// finds it, its sign that of the two operands (never -0, as the integer
// quotient's is not).
__attribute__((always_inline)) inline double VM_ConstantQuotient(double x, double c, double inverse, int32_t shift) {
    constexpr double Whole = 6755399441055744.0;
    constexpr double BelowHalf = 0.5 - 1.0 / 262144;
    if (inverse != 0 && x > -2147483648.0 && x < 2147483648.0) {
        const int32_t whole = static_cast<int32_t>(x);
        if (shift >= 0) {
            // By a power of two, a shift: a loop that halves its number each
            // step waits on the quotient, and this one waits on the two
            // conversions alone. A negative number takes the bits below the
            // shift first, so that it rounds toward zero as well.
            const int32_t bias = (whole >> 31) & static_cast<int32_t>((uint32_t(1) << shift) - 1);
            const int32_t q = (whole + bias) >> shift;
            return static_cast<double>(c < 0 ? -q : q);
        }
        const double t = static_cast<double>(whole);
        const double q = (std::fabs(t) * inverse - BelowHalf + Whole) - Whole;
        return (t < 0) != (c < 0) ? 0.0 - q : q;
    }
    return VM_WholeQuotient(Convert_TruncToInt64(x), static_cast<int64_t>(c));
}

// "div" of a real (a ".d", or a ".v" holding a real) by a real or a ".i",
// as the general path divides them: both made whole in 64 bits, the quotient
// truncated (by -1 it wraps instead of trapping). False (nothing done) for
// other operands and for a divisor that is 0 once made whole, whose error the
// general path raises.
inline bool VM_RealQuotient(uint32_t word, uint8_t** sp) {
    const uint32_t rightType = VM_FirstType(word), leftType = VM_SecondType(word);
    uint8_t* rightSlot = *sp;
    uint8_t* leftSlot = rightSlot + VM_SlotSize(rightType);
    double left, right;
    bool leftReal = false, rightReal = false;
    if (!VM_ReadReal(leftSlot, leftType, &left, &leftReal) || !leftReal ||
        !VM_ReadReal(rightSlot, rightType, &right, &rightReal))
        return false;
    const int64_t divisor = rightReal ? Convert_TruncToInt64(right) : VM_Read<int32_t>(rightSlot);
    if (divisor == 0) return false;
    const double quotient = VM_WholeQuotient(Convert_TruncToInt64(left), divisor);
    uint8_t* end = leftSlot + VM_SlotSize(leftType);
    if (rightType == VM_VAR || leftType == VM_VAR) {
        *sp = end - 16;
        VM_Write<double>(*sp, quotient);
        VM_Write<uint32_t>(*sp + 8, 0);
        VM_Write<uint32_t>(*sp + 12, VALUE_REAL);
    } else {
        *sp = end - 8;
        VM_Write<double>(*sp, quotient);
    }
    return true;
}

// and, or and xor of two ".b" slots (the conditions of "&&", "||" and "^^"),
// as the general path takes them (and and or ask for exactly 1); false
// (nothing done) for any other pair.
inline bool VM_TruthPair(uint32_t word, uint8_t** sp) {
    if (VM_FirstType(word) != VM_BOOL || VM_SecondType(word) != VM_BOOL) return false;
    const int32_t y = VM_Read<int32_t>(*sp), x = VM_Read<int32_t>(*sp + 4);
    bool holds;
    switch (word >> 24) {
    case OP_AND: holds = x == 1 && y == 1; break;
    case OP_OR: holds = x == 1 || y == 1; break;
    case OP_XOR: holds = (x != 0) != (y != 0); break;
    default: return false;
    }
    *sp += 4;
    VM_Write<int32_t>(*sp, holds ? 1 : 0);
    return true;
}

// conv.v.i of a plain real, conv.i.v, and conv.s.v (the value takes over the
// slot's text instead of a copy).
// Whether a real is true to a conversion to ".b", by the word's rule.
inline bool VM_RealIsTrue(double d, uint32_t word) {
    switch (word & 0xFFFF) {
    case VM_TRUTH_HALF: return d >= 0.5;
    case VM_TRUTH_LOOP: return static_cast<float>(d) >= 0.5f;
    default: return d > 0.5;
    }
}

inline bool VM_CommonConversion(uint32_t word, uint8_t** sp) {
    const uint32_t from = VM_FirstType(word), to = VM_SecondType(word);
    uint8_t* at = *sp;
    if (from == VM_STRING && to == VM_VAR) {
        char* text = VM_Read<char*>(at);
        *sp = at + sizeof(char*) - 16;
        VM_Write<uint64_t>(*sp, reinterpret_cast<uintptr_t>(text));
        VM_Write<uint32_t>(*sp + 8, 0);
        VM_Write<uint32_t>(*sp + 12, VALUE_STRING);
        return true;
    }
    if (from == VM_VAR && to == VM_INT && VM_Read<uint32_t>(at + 12) == VALUE_REAL) {
        *sp = at + 16 - 4;
        VM_Write<int32_t>(*sp, Convert_TruncToInt32(VM_Read<double>(at)));
        return true;
    }
    if (from == VM_VAR && to == VM_BOOL && VM_Read<uint32_t>(at + 12) == VALUE_REAL) {
        *sp = at + 16 - 4;
        VM_Write<int32_t>(*sp, VM_RealIsTrue(VM_Read<double>(at), word) ? 1 : 0);
        return true;
    }
    if (from == VM_INT && to == VM_VAR) {
        *sp = at + 4 - 16;
        VM_Write<double>(*sp, VM_Read<int32_t>(at));
        VM_Write<uint32_t>(*sp + 8, 0);
        VM_Write<uint32_t>(*sp + 12, VALUE_REAL);
        return true;
    }
    if (from == VM_DOUBLE && to == VM_VAR) {
        const double d = VM_Read<double>(at);
        *sp = at + 8 - 16;
        VM_Write<double>(*sp, d);
        VM_Write<uint32_t>(*sp + 8, 0);
        VM_Write<uint32_t>(*sp + 12, VALUE_REAL);
        return true;
    }
    return false;
}
