#include "Files/Code/VM_Run.h"

#include <cassert>
#include <cstdlib>
#include <iterator>
#include <type_traits>

#include "Files/Debug/Debug_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Lines.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"

VMBreakpoint VM_Breakpoints[VM_BreakpointCount];
VMStepState VM_Step;
uint32_t VM_InstructionCounter = 0;
uint32_t VM_BranchCounter = 0;
int64_t VM_InstructionBudget = -1;
bool VM_Overflowed = false;
const char* const* VM_DebugStrings = nullptr;
int32_t VM_DebugStringCount = 0;

const uint8_t VM_OperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t VM_SlotSizes[16] = {8, 4, 4, 8, 4, 16, sizeof(char*), 0, 0, 0, 0, 0, 0, 0, 0, 0};

int VM_TypeSize(uint32_t type) {
    switch (type) {
    case 0:
    case 3: return 8;
    case 1:
    case 2:
    case 4:
    case 5:
    case 6: return 4;
    default: return 0;
    }
}

const char* VM_OpcodeName(uint32_t opcode) {
    switch (opcode) {
    case OP_CONV: return "conv";
    case OP_MUL: return "mul";
    case OP_DIV: return "div";
    case OP_REM: return "rem";
    case OP_MOD: return "mod";
    case OP_ADD: return "add";
    case OP_SUB: return "sub";
    case OP_AND: return "and";
    case OP_OR: return "or";
    case OP_XOR: return "xor";
    case OP_NEG: return "neg";
    case OP_NOT: return "not";
    case OP_SHL: return "shl";
    case OP_SHR: return "shr";
    case OP_SLT: return "slt";
    case OP_SLE: return "sle";
    case OP_SEQ: return "seq";
    case OP_SNE: return "sne";
    case OP_SGE: return "sge";
    case OP_SGT: return "sgt";
    case OP_POP: return "pop";
    case OP_DUP: return "dup";
    case OP_RET: return "ret";
    case OP_EXIT: return "exit";
    case OP_POPZ: return "popz";
    case OP_B: return "b";
    case OP_BT: return "bt";
    case OP_BF: return "bf";
    case OP_PUSHENV: return "pushenv";
    case OP_POPENV: return "popenv";
    case OP_PUSH: return "push";
    case OP_CALL: return "call";
    case OP_BREAK: return "break";
    default: return nullptr;
    }
}

const char* VM_TypeSuffix(uint32_t type) {
    static const char* const Suffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", "", "", "", "", "", "", "", "", ".e"};
    return Suffixes[type & 0xF];
}

void VM_ProcessMessages();

namespace {

const VMHandler Handlers[32] = {
    VM_Push,   VM_Pop,    VM_Dup,    DoConv, DoMul, DoDiv,       DoRem,         DoMod,
    DoAdd,     DoSub,     DoAnd,     DoOr,   DoXor, DoNeg,       DoNot,         DoShl,
    DoShr,     DoSet,     DoSet,     DoSet,  DoSet, DoSet,       DoSet,         VM_Branch,
    VM_BranchTrue, VM_BranchFalse, DoCall, VM_PushEnv, VM_PopEnv, VM_Ret, VM_Exit, VM_PopzOrBreak,
};

VMServices g_services{};

constexpr int32_t InitialStack = 16384;
constexpr int32_t StackStep = 16384;
constexpr int32_t StackHeadroom = 1024;
// dCallBuiltin's mark on the stamp it calls a row that is not data-only
// under: the stamp never reaches the top bit, so a marked stamp is no
// stamp's value, and the mark tells the call what the stamp was before it.
constexpr uint64_t BuiltinMovesMark = uint64_t{1} << 63;

// The stamps a run of quiet moves spans: the moves of dCallBuiltin after a
// row that is not data-only, when the call moved nothing itself and left its
// frame as it was, from the stamp the first of them was made at to the stamp
// the last one left, with no other move between. Such a built-in may have
// changed a script's code or what a frame holds, but no row: the table, a
// row's function or mark, the profiler and a trace change only by what moves
// the stamp itself. So a row an entry found good under a stamp in that span
// is good at its end too, and a loop of such calls at several places does
// not make each place look its row up again after the others' moves. Both 0
// until the first quiet move (no stamp's value, so nothing matches).
uint64_t QuietMovesFrom = 0, QuietMovesTo = 0;

// Whether a row an entry found good under the stamp held is good at stamp,
// the stamp's value now, by quiet moves alone since (or none, the stamp
// being a quiet move's). A held stamp of 0 (nothing found) never is.
inline bool QuietSince(uint64_t held, uint64_t stamp) {
    return stamp == QuietMovesTo && held >= QuietMovesFrom && held != 0;
}
constexpr int32_t BlockHeader = 16;  // the link to the previous block

uint8_t* NewBlock(int32_t size, uint8_t* previous) {
    auto* block = static_cast<uint8_t*>(MemMgr_AllocRaw(static_cast<size_t>(size) + BlockHeader));
    VM_Write<uint8_t*>(block, previous);
    return block;
}

void FreeBlocks(uint8_t* block) {
    while (block) {
        uint8_t* previous = VM_Read<uint8_t*>(block);
        MemMgr_Free(block);
        block = previous;
    }
}

// A view of registers that lies in [oldBase, oldEnd), moved by shift bytes
// with the arrays its registers own.
void MoveRegisterView(ScriptValue** view, int32_t count, const uint8_t* oldBase, const uint8_t* oldEnd, int64_t shift) {
    auto* at = reinterpret_cast<uint8_t*>(*view);
    if (at < oldBase || at >= oldEnd) return;
    auto* moved = reinterpret_cast<ScriptValue*>(at + shift);
    for (int32_t i = 0; i < count; ++i) {
        ScriptValue& v = moved[i];
        if ((v.kind & KIND_MASK) == VALUE_ARRAY && v.arr && v.arr->owner == &(*view)[i]) v.arr->owner = &v;
    }
    *view = moved;
}

// A new region at least twice the size (and extra bytes larger), the contents
// keeping their distance from the end. The old regions stay until the run
// ends, so an address still held into one never names a different slot.
// Null, with nothing changed, past the stack's limit.
uint8_t* Grow(VMFrame* frame, uint8_t* sp, int32_t extra) {
    int64_t step = frame->stackSize > StackStep ? frame->stackSize : StackStep;
    while (step < static_cast<int64_t>(extra) + StackHeadroom) step += StackStep;
    int64_t newSize = static_cast<int64_t>(frame->stackSize) + step;
    if (newSize > VM_StackLimit) return nullptr;
    uint8_t* block = NewBlock(static_cast<int32_t>(newSize), frame->stackBlock);
    uint8_t* base = block + BlockHeader;
    uint8_t* oldBase = frame->stackBase;
    int64_t shift = (base + newSize) - (oldBase + frame->stackSize);
    std::memcpy(base + step, oldBase, static_cast<size_t>(frame->stackSize));
    // Value slots own no arrays (VM_MoveToStack); only registers do, and those
    // of a call's view are on this stack: each such view moves with it.
    const uint8_t* oldEnd = oldBase + frame->stackSize;
    auto* call = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(frame->callFrame) + shift);
    frame->stackBase = base;
    frame->stackSize = static_cast<int32_t>(newSize);
    frame->stackBlock = block;
    frame->callFrame = call;
    if (frame->instructionSp) frame->instructionSp += shift;
    MoveRegisterView(&ArgumentRegisters, ArgumentRegistersInUse, oldBase, oldEnd, shift);
    for (int32_t d = frame->callDepth; d > 0 && call; --d) {
        MoveRegisterView(&call->callerRegisters, call->savedRegisters, oldBase, oldEnd, shift);
        // Each record names its caller's by address: it moves as they all did.
        auto* caller = reinterpret_cast<uint8_t*>(call->callerFrame);
        if (caller >= oldBase && caller < oldEnd) call->callerFrame = reinterpret_cast<VMCallFrame*>(caller + shift);
        call = VM_CallerFrame(frame, call);
    }
    return sp + shift;
}

void ReportOverflow(const VMFrame* frame) {
    const char* name = VM_CurrentSource(frame).name;
    if (!name) name = "";
    g_TraceConsole->Output("Stack overflow... %s\n", name);
    Dialog_MessageBox(name, "Stack overflow...", DialogButtons::Ok, false);
}

// Code without text has no lines to stop at.
bool ShouldStop(VMFrame* frame) {
    const VMCodeSource source = VM_CurrentSource(frame);
    if (!source.sourceText) return false;
    const VMLineEntry* entry = VM_FindLineEntry(source.lineInfo, frame->pc);
    int32_t line = VM_GetLineNumber(entry, source.sourceText, nullptr);
    if (source.sourceText == VM_Step.sourceText && line == VM_Step.line) return false;
    if (VM_Step.mode == 0) return true;
    if (VM_Step.mode == 2)
        return frame->callDepth <= VM_Step.callDepth && source.sourceText != VM_Step.sourceText;
    return frame->callDepth <= VM_Step.callDepth;
}

void TimeCheck() {
    static int64_t lastServed = 0;
    if (++VM_InstructionCounter <= 20000) return;
    VM_InstructionCounter = 0;
    if (!g_services.microseconds) return;
    int64_t now = g_services.microseconds();
    if (static_cast<uint64_t>(now - lastServed) > 500000u) {
        lastServed = now;
        VM_DisarmBreakpoints();
        Debug_Tick();
        VM_ArmBreakpoints();
    }
}

// Whether a word is the first word of an instruction of a code object's bytecode.
bool IsInstructionAddress(const uint32_t* address) {
    auto* byte = reinterpret_cast<const uint8_t*>(address);
    for (CCode* code = g_CodeListHead; code; code = code->next) {
        VMBuffer* buffer = code->bytecode;
        if (!buffer || !buffer->data || byte < buffer->data || byte >= buffer->data + buffer->length) continue;
        int64_t pc = 0;
        while (pc < buffer->length) {
            if (buffer->data + pc == byte) return true;
            uint32_t word = VM_Read<uint32_t>(buffer->data + pc);
            pc += 4;
            if (VM_HasOperand(word)) pc += VM_OperandSize[VM_FirstType(word)];
        }
        return false;
    }
    return false;
}

// Instruction classes of the loop, by the word's upper 16 bits (opcode and
// types): the in-place paths, and the general path through the handler.
enum : uint8_t {
    ClassGeneral,
    ClassPush4,
    ClassPush8,
    ClassPushVar,
    ClassPushImmediate,
    ClassBranch,
    ClassPopVar,
    ClassConv,
    ClassBranchTrue,
    ClassBranchFalse,
    ClassPushText,
    ClassDup,
    ClassPopz,
    ClassQuotient,  // div
    ClassTruth,     // and, or, xor
    ClassNegate,    // neg.v
    ClassTyped,  // TypedPairs per arithmetic or comparison opcode
};
// The operand pairs of the typed classes: any (by the word), ".v.v", ".i.v",
// and ".v.i" (a whole-number constant on the left: "2 * x", "1 - x").
enum : uint8_t { TypedAny, TypedVarVar, TypedIntVar, TypedVarInt, TypedPairs };
constexpr uint32_t TypedOpcodes[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD,
                                     OP_SLT, OP_SLE, OP_SEQ, OP_SNE, OP_SGE, OP_SGT};
constexpr int ClassCount = ClassTyped + TypedPairs * std::size(TypedOpcodes);

constexpr uint8_t TypedClass(uint32_t opcode, uint8_t pair) {
    uint8_t n = 0;
    while (TypedOpcodes[n] != opcode) ++n;
    return static_cast<uint8_t>(ClassTyped + TypedPairs * n + pair);
}

uint8_t ClassOf(uint32_t top) {
    const uint32_t opcode = top >> 8, right = top & 0xF, left = (top >> 4) & 0xF;
    switch (opcode) {
    case OP_PUSH:
        if (right == VM_INT || right == VM_BOOL || right == VM_FLOAT) return ClassPush4;
        if (right == VM_DOUBLE || right == VM_LONG) return ClassPush8;
        if (right == VM_ERROR) return ClassPushImmediate;
        if (right == VM_STRING) return ClassPushText;
        return right == VM_VAR ? ClassPushVar : ClassGeneral;
    case OP_POP: return right == VM_VAR ? ClassPopVar : ClassGeneral;
    case OP_CONV: return ClassConv;
    case OP_B: return ClassBranch;
    case OP_BT: return ClassBranchTrue;
    case OP_BF: return ClassBranchFalse;
    case OP_DUP: return ClassDup;
    case OP_POPZ: return top >= 0xFF00 ? ClassGeneral : ClassPopz;
    case OP_REM: return ClassQuotient;
    case OP_AND:
    case OP_OR:
    case OP_XOR: return ClassTruth;
    case OP_NEG: return right == VM_VAR ? ClassNegate : ClassGeneral;
    default: break;
    }
    for (uint32_t typed : TypedOpcodes) {
        if (typed != opcode) continue;
        if (left == VM_VAR && right == VM_VAR) return TypedClass(opcode, TypedVarVar);
        if (left == VM_VAR && right == VM_INT) return TypedClass(opcode, TypedIntVar);
        if (left == VM_INT && right == VM_VAR) return TypedClass(opcode, TypedVarInt);
        return TypedClass(opcode, TypedAny);
    }
    return ClassGeneral;
}

// Whether the run is watched: an instruction budget, a debugger, a step.
__attribute__((always_inline)) inline bool Watched() {
    return VM_InstructionBudget >= 0 || Debug_IsConnected() || VM_Step.mode >= 0 || VM_Step.stopRequested;
}

// Whether an instruction's result on top of the stack is a ".v" slot, when it
// is the last one run before the run's code ends without a "ret".
bool LeavesValue(uint32_t word) {
    uint32_t opcode = VM_Opcode(word), t1 = VM_FirstType(word), t2 = VM_SecondType(word);
    switch (opcode) {
    case OP_PUSH: return t1 == VM_VAR;
    case OP_CALL: return true;
    // A "ret" or "exit" of the run's first level ends the run by itself (its
    // end type says so), so one run last before the code's end was a
    // callee's: the call it returned from is what the first level ran last,
    // and the value it left is the call's.
    case OP_RET:
    case OP_EXIT: return true;
    case OP_CONV: return t2 == VM_VAR;
    case OP_DUP: return ((word >> 16) & 0xFF) == VM_VAR;
    case OP_NEG:
    case OP_NOT: return t1 == VM_VAR;
    default: return opcode >= OP_MUL && opcode <= OP_SHR && (t1 == VM_VAR || t2 == VM_VAR);
    }
}

// An instance's own variable (DS_SELF, DS_OTHER, DS_DECLARED) through an
// entry's cache; null when it does not exist yet. Only variables of the list
// of an instance made without slots are kept (an instance's slots are made
// with it, and a list is never handed from one instance to another), so a
// kept place is found at once.
__attribute__((noinline)) ScriptValue* InstanceValueMissed(CObjectInstance* instance, uint8_t source, int32_t id,
                                                            VMInstanceCache* cache) {
    ScriptValue* v = source == DS_DECLARED ? Variable_DeclaredInstanceValue(instance, id)
                                           : Variable_InstanceValue(instance, id);
    if (++cache->misses >= VMInstanceCacheMisses) {
        cache->stamp = 0;
        // From now on looked up at once: whether the name is an instance's
        // is known while no "globalvar" is declared anew.
        cache->declared = source == DS_DECLARED && Variable_IsGlobalDeclared(id) ? Variable_DeclaredGeneration - 1
                                                                               : Variable_DeclaredGeneration;
    } else if (v && !instance->slots && instance->variables) {
        cache->value = v;
        cache->stamp = instance->variables->stamp;
        cache->declared = Variable_DeclaredGeneration;
    }
    return v;
}
// The lookup of an entry that stopped keeping: the walk of the instance's
// list that Variable_InstanceValue makes, without asking again whether the
// name is declared global while the generation it was found not to be stands.
__attribute__((noinline)) ScriptValue* InstanceValueAtOnce(CObjectInstance* instance, uint8_t source, int32_t id,
                                                            const VMInstanceCache* cache) {
    if (!instance || instance->slots || id < VARIABLE_BY_LIST ||
        (source == DS_DECLARED && cache->declared != Variable_DeclaredGeneration))
        return source == DS_DECLARED ? Variable_DeclaredInstanceValue(instance, id) : Variable_InstanceValue(instance, id);
    const CVariableList* const list = instance->variables;
    if (!list) return nullptr;
    for (VariableNode* node = list->buckets[id & (VariableListBuckets - 1)]; node; node = node->nextInBucket)
        if (node->id == id) return &node->value;
    return nullptr;
}
__attribute__((always_inline)) inline ScriptValue* CachedInstanceValue(CObjectInstance* instance, uint8_t source,
                                                                       int32_t id, VMInstanceCache* cache) {
    // An entry that stopped keeping (code run for instance after instance: an
    // object's events, a with) keeps stamp 0, which no list has: it is asked
    // about only past that compare, so a kept place costs no test more.
    const CVariableList* list = instance ? instance->variables : nullptr;
    if (list && list->stamp == cache->stamp &&
        (source != DS_DECLARED || cache->declared == Variable_DeclaredGeneration))
        return cache->value;
    if (cache->misses >= VMInstanceCacheMisses) return InstanceValueAtOnce(instance, source, id, cache);
    return InstanceValueMissed(instance, source, id, cache);
}

// An argument register an entry reads: the view has it while the entries
// run (VM_FitRegisters), so it is read as a local's slot is.
__attribute__((always_inline)) inline const ScriptValue* DecodedRegister(int32_t id) {
    assert(id >= 0 && id < ArgumentRegistersInUse);
    return &ArgumentRegisters[id];
}

// The slots a frame without a list of locals reads: every one unset, as a
// list's are before they are written, and never written (a store to an unset
// slot goes by the path that asks for the list). Made at compile time, so
// they are there before any run.
struct UnsetSlots {
    ScriptValue slots[VMEntrySlots];
};
constexpr UnsetSlots MakeUnsetSlots() {
    UnsetSlots unset{};
    for (ScriptValue& v : unset.slots) v.kind = VALUE_UNSET;
    return unset;
}
UnsetSlots NoLocalSlots = MakeUnsetSlots();
ScriptValue* const NoLocalValues = NoLocalSlots.slots;

// The running code's locals as the loop keeps them: the list (null while the
// code has none) and the base of its slots (the stand-in's without one), taken
// together wherever the list can change (a call, a return, a handler: a
// with's run, the write that makes the list, an error unwinding). An entry
// reads a slot from the base without asking for the list.
struct LoopLocals {
    VMLocals* list;
    ScriptValue* values;

    LoopLocals& operator=(VMLocals* taken) {
        list = taken;
        values = taken ? taken->values : NoLocalValues;
        return *this;
    }
    operator VMLocals*() const { return list; }
    VMLocals* operator->() const { return list; }
};

// The value of a decoded shape's source, or null when the local is missing.
__attribute__((always_inline)) inline const ScriptValue* DecodedValue(uint8_t source, int32_t id, int32_t slot,
                                                                      VMInstanceCache* cache, LoopLocals locals,
                                                                      const VMFrame* frame) {
    if (__builtin_expect(source == DS_LOCAL, 1)) {
        if (__builtin_expect(slot >= 0, 1)) {
            ScriptValue* v = &locals.values[slot];
            return v->kind == VALUE_UNSET ? nullptr : v;
        }
        return locals.list ? locals.list->FindOutOfLine(id) : nullptr;
    }
    if (source == DS_ARGUMENT) return DecodedRegister(id);
    return CachedInstanceValue(source == DS_OTHER ? frame->other : frame->self, source, id, cache);
}
__attribute__((always_inline)) inline const ScriptValue* DecodedSource(const VMDecodedOp* op, LoopLocals locals, const VMFrame* frame) {
    return DecodedValue(op->source, op->id, op->slot, &op->caches[VC_SOURCE], locals, frame);
}
__attribute__((always_inline)) inline const ScriptValue* DecodedSecond(const VMDecodedOp* op, LoopLocals locals, const VMFrame* frame) {
    return DecodedValue(op->source2, op->id2, op->slot2, &op->caches[VC_SOURCE2], locals, frame);
}
__attribute__((always_inline)) inline ScriptValue* DecodedDest(const VMDecodedOp* op, LoopLocals locals, const VMFrame* frame) {
    return const_cast<ScriptValue*>(
        DecodedValue(static_cast<uint8_t>(op->destSource), op->dest, op->destSlot, &op->caches[VC_DEST], locals, frame));
}

// Whether a source holds a plain real, and where. A slot is a local's
// (the decoder gives no other source one), read as it is: an unset one holds
// no real, so it needs no test of its own, and its place is never null. The
// answer is the kind's test itself, so a caller branches once on it.
__attribute__((always_inline)) inline bool DecodedRealAt(uint8_t source, int32_t id, int32_t slot,
                                                         VMInstanceCache* cache, LoopLocals locals,
                                                         const VMFrame* frame, ScriptValue** at) {
    if (__builtin_expect(slot >= 0, 1)) {
        *at = &locals.values[slot];
        return (*at)->kind == VALUE_REAL;
    }
    *at = const_cast<ScriptValue*>(DecodedValue(source, id, slot, cache, locals, frame));
    return *at && (*at)->kind == VALUE_REAL;
}

// The comparisons come in the opcodes' order: a kind is its opcode less
// OP_SLT, so no table lies between an entry's comparison and its test.
static_assert(OP_SLE - OP_SLT == DC_SLE && OP_SEQ - OP_SLT == DC_SEQ && OP_SNE - OP_SLT == DC_SNE &&
                  OP_SGE - OP_SLT == DC_SGE && OP_SGT - OP_SLT == DC_SGT,
              "comparison kinds in opcode order");
constexpr uint32_t DecodedCompareOpcode(uint32_t compare) { return OP_SLT + compare; }

// The comparison that holds for b - a where the one given holds for a - b:
// a - b is -(b - a) exactly, and each comparison's tolerance is the mirror
// of its mirror's.
constexpr uint32_t MirroredCompare(uint32_t opcode) {
    return opcode == OP_SLT ? OP_SGT : opcode == OP_SLE ? OP_SGE : opcode == OP_SGE ? OP_SLE
                                     : opcode == OP_SGT ? OP_SLT : opcode;
}

// What a one-statement loop's test reads: the local it compares (null when
// that is the local the step wrote), for a test of two sources ("i < n") the
// bound (else null), and its comparison. A test with the stepped local on
// the right ("n > i") is taken as its mirror ("i < n").
struct TightTest {
    const ScriptValue* tested;
    const ScriptValue* bound;
    uint32_t compare;  // an opcode: OP_SLT ...
};
// A one-statement loop's step local and what its test reads; false when a
// local of them is missing, or when the bound is one the rounds cannot read
// once: no plain real, the stepped local, or the loop's destination (dest,
// null for none).
inline bool TightLoopLocals(const VMDecodedOp* step, LoopLocals locals, const VMFrame* frame,
                            const ScriptValue* dest, ScriptValue** stepped, TightTest* test) {
    const VMDecodedOp* const compare = step->linkOp;
    const bool testReadsStep = (step->flags & DF_TEST_READS_DEST) != 0;
    const bool twoSources = (step->flags & DF_TEST_SOURCES) != 0;
    *stepped = locals ? const_cast<ScriptValue*>(DecodedSource(step, locals, frame)) : nullptr;
    test->tested = testReadsStep || !locals ? nullptr : DecodedSource(compare, locals, frame);
    test->bound = twoSources && locals ? DecodedSecond(compare, locals, frame) : nullptr;
    test->compare = DecodedCompareOpcode(twoSources ? compare->arith : compare->kind - DK_COMPARE_BRANCH);
    const bool mirrored = test->bound && test->bound == *stepped && test->tested && test->tested != *stepped;
    if (mirrored) {
        test->bound = test->tested;
        test->tested = nullptr;
        test->compare = MirroredCompare(test->compare);
    }
    if (twoSources && (!test->bound || test->bound->kind != VALUE_REAL || test->bound == *stepped ||
                       test->bound == dest))
        return false;
    return *stepped && (test->tested || testReadsStep || mirrored);
}

// The elements of an array's first row the tight loops may touch in place.
inline uint32_t FirstRowLength(const ScriptArray* array) {
    const int32_t length = array->rowsTable[0].length < ArrayColumns ? array->rowsTable[0].length : ArrayColumns;
    return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// add, sub or mul of two ".i" values, wrapping as the handler's does.
inline int32_t IntArith(uint8_t arith, int32_t a, int32_t b) {
    const int64_t r = arith == DA_ADD   ? static_cast<int64_t>(a) + b
                      : arith == DA_SUB ? static_cast<int64_t>(a) - b
                                        : static_cast<int64_t>(a) * b;
    return static_cast<int32_t>(static_cast<uint32_t>(r));
}

// The second source of a two-source entry as a plain real.
__attribute__((always_inline)) inline bool DecodedSecondReal(const VMDecodedOp* op, LoopLocals locals, const VMFrame* frame, double* x) {
    ScriptValue* v;
    if (!DecodedRealAt(op->source2, op->id2, op->slot2, &op->caches[VC_SOURCE2], locals, frame, &v)) return false;
    *x = v->real;
    return true;
}

// The source as a plain real: what the typed paths of the word loop take.
__attribute__((always_inline)) inline bool DecodedSourceReal(const VMDecodedOp* op, LoopLocals locals, const VMFrame* frame, double* x) {
    ScriptValue* v;
    if (!DecodedRealAt(op->source, op->id, op->slot, &op->caches[VC_SOURCE], locals, frame, &v)) return false;
    *x = v->real;
    return true;
}

// Both sources of a two-source entry as plain reals, as the two reads one
// after the other give them. Two locals (the common case) take one test of
// their slots and one of their kinds, and nothing can run between the two
// reads, so the first value need not be kept aside across a lookup.
__attribute__((always_inline)) inline bool DecodedSourcesReal(const VMDecodedOp* op, LoopLocals locals,
                                                              const VMFrame* frame, double* a, double* b) {
    if (__builtin_expect((op->slot | op->slot2) >= 0, 1)) {
        const ScriptValue& x = locals.values[op->slot];
        const ScriptValue& y = locals.values[op->slot2];
        if ((x.kind | y.kind) != VALUE_REAL) return false;
        *a = x.real;
        *b = y.real;
        return true;
    }
    // Only the places are kept across the lookups (no value is moved by
    // finding another), so no real waits in memory for them.
    ScriptValue *x, *y;
    if (!DecodedRealAt(op->source, op->id, op->slot, &op->caches[VC_SOURCE], locals, frame, &x) ||
        !DecodedRealAt(op->source2, op->id2, op->slot2, &op->caches[VC_SOURCE2], locals, frame, &y))
        return false;
    *a = x->real;
    *b = y->real;
    return true;
}

// The same, and where it was read (null when not a plain real).
__attribute__((always_inline)) inline ScriptValue* DecodedSourceRealAt(const VMDecodedOp* op, LoopLocals locals, const VMFrame* frame,
                                        double* x) {
    ScriptValue* v;
    if (!DecodedRealAt(op->source, op->id, op->slot, &op->caches[VC_SOURCE], locals, frame, &v)) return nullptr;
    *x = v->real;
    return v;
}

// The place of a DK_ELEMENT_AT_* entry's element, by the index its
// instructions make: each term's source plus its constant (or a single
// term's remainder by the constant) as a real, truncated; the row times the
// constant and the column added as ".i" values. A row and a column by the
// array's own row length name their place as they are, without the product
// and its division back into the two; any others go by the index they make.
// False when a source is no plain real or the index is negative.
constexpr int32_t DirectRows = (INT32_MAX - (ArrayColumns - 1)) / ArrayColumns;  // row * ArrayColumns + column fits
__attribute__((always_inline)) inline bool DecodedElementPlace(const VMDecodedOp* op, LoopLocals locals,
                                                               const VMFrame* frame, VMElementPlace* at) {
    const ScriptValue* v = DecodedSource(op, locals, frame);
    if (!v || v->kind != VALUE_REAL) return false;
    // Adding 0 changes no truncated index.
    int32_t i = Convert_TruncToInt32(__builtin_expect(op->remainder != 0, 0)
                                         ? VM_ConstantRemainder(v->real, op->constant, op->inverse, op->shift)
                                         : v->real + op->addend);
    if (op->flags & DF_TWO_INDICES) {
        const ScriptValue* w = DecodedSecond(op, locals, frame);
        if (!w || w->kind != VALUE_REAL) return false;
        const int32_t j = Convert_TruncToInt32(w->real + op->addend2);
        if (op->constant == ArrayColumns && static_cast<uint32_t>(i) < static_cast<uint32_t>(DirectRows) &&
            static_cast<uint32_t>(j) < static_cast<uint32_t>(ArrayColumns)) {
            at->row = i;
            at->column = j;
            return true;
        }
        i = IntArith(DA_ADD, IntArith(DA_MUL, i, static_cast<int32_t>(op->constant)), j);
    }
    return VM_PlaceOfIndex(i, at);
}

// The element at a place of the array holder holds, when it holds a plain
// real that a store through holder may change in place (holder owns the
// array, or the array has no other holder): what a read and then a store of
// a real there find. Null when either would take the general path.
__attribute__((always_inline)) inline ScriptValue* WritableRealElement(ScriptValue* holder, VMElementPlace at) {
    if (!holder || holder->kind != VALUE_ARRAY || !holder->arr) return nullptr;
    if (holder->arr->owner != holder && holder->arr->refcount != 1) return nullptr;
    ScriptValue* const element = VM_ExistingElementAt(holder, at);
    return element && element->kind == VALUE_REAL ? element : nullptr;
}

template <int Arith>
inline double DecodedArith(double a, double b) {
    switch (Arith) {
    case DA_ADD: return a + b;
    case DA_SUB: return a - b;
    case DA_MUL: return a * b;
    case DA_DIV: return a / b;
    default: return VM_RealRemainder(a, b);
    }
}

// Loops step by adding: that one is tested first.
__attribute__((always_inline)) inline double DecodedArithBy(uint8_t arith, double a, double b) {
    if (__builtin_expect(arith == DA_ADD, 1)) return a + b;
    switch (arith) {
    case DA_SUB: return a - b;
    case DA_MUL: return a * b;
    case DA_DIV: return a / b;
    default: return VM_RealRemainder(a, b);
    }
}

// An operation of a source with the entry's constant.
template <int Arith>
inline double DecodedArithConstant(double x, const VMDecodedOp* op) {
    if (Arith == DA_MOD) return VM_ConstantRemainder(x, op->constant, op->inverse, op->shift);
    return DecodedArith<Arith>(x, op->constant);
}

// Whether the comparison of an entry that pushes its truth holds for the
// difference d, by the regions the decoder marked: no branch on the way.
inline bool DecodedHolds(const VMDecodedOp* op, double d) {
    return (op->taken >> VM_ToleranceRegion(d, MathEpsilon)) & 1u;
}

// DecodedStoreReal's way for a local that holds a text, an array or another
// kind of number, or that the numbering lacks. Out of line and handed the
// real: kept in line, the real had to outlive the call that frees a text, and
// every store in the loop kept it in an integer register for that.
__attribute__((noinline)) bool DecodedStoreRealSlow(VMLocals* list, ScriptValue* stored, int32_t id, double r) {
    if (!list) return false;
    if (!stored) stored = list->FindOrAddOutOfLine(id);
    const uint32_t old = stored->kind & KIND_MASK;
    if (old == VALUE_STRING || old == VALUE_ARRAY) ScriptValue_Free(stored);
    stored->kind = VALUE_REAL;
    stored->real = r;
    return true;
}

// A real into a whole local, as "pop.v" of a ".v" real stores it; false, with
// nothing done, while the frame has no list of locals (its pop makes one).
__attribute__((always_inline)) inline bool DecodedStoreReal(LoopLocals locals, int32_t slot, int32_t id, double r) {
    if (__builtin_expect(slot >= 0, 1)) {
        ScriptValue* const stored = &locals.values[slot];
        // A local that holds a real already (a loop's counter, a sum) keeps
        // its kind word; the stand-in's slots never hold one.
        if (__builtin_expect(stored->kind == VALUE_REAL, 1)) {
            stored->real = r;
            return true;
        }
        // The first store of a call's local: nothing to give back.
        if (stored->kind == VALUE_UNSET && locals.list) {
            stored->kind = VALUE_REAL;
            stored->real = r;
            return true;
        }
        return DecodedStoreRealSlow(locals.list, stored, id, r);
    }
    return DecodedStoreRealSlow(locals.list, nullptr, id, r);
}

// A real stored where a fused entry's pop.v.v puts it (op->dest by
// op->destSource): into a local as its pop stores it, or into an instance's
// own variable that holds a number; false where the pop must run itself.
inline bool DecodedStore(const VMDecodedOp* op, LoopLocals locals, const VMFrame* frame, double r) {
    if (op->destSource == DS_LOCAL) return DecodedStoreReal(locals, op->destSlot, op->dest, r);
    auto* v = DecodedDest(op, locals, frame);
    if (!v || (v->kind != VALUE_REAL && v->kind != VALUE_INT32 && v->kind != VALUE_INT64)) return false;
    v->real = r;
    v->kind = VALUE_REAL;
    return true;
}

// A number an entry read (storesLocal) stored into the whole local the
// pop.v.v after it names, as the pop stores it; the entry after the pop goes on.
// (Only with the list there.)
__attribute__((always_inline)) inline const VMDecodedOp* StoreReadNumber(LoopLocals locals, const VMDecodedOp* pop,
                                                                         uint64_t payload, uint32_t kind) {
    ScriptValue* stored = pop->destSlot >= 0 ? &locals.values[pop->destSlot] : locals.list->FindOrAddOutOfLine(pop->dest);
    const uint32_t old = stored->kind & KIND_MASK;
    if (old == VALUE_STRING || old == VALUE_ARRAY) ScriptValue_Free(stored);
    stored->i64 = static_cast<int64_t>(payload);
    stored->kind = kind;
    return pop + 1;
}

// After a built-in call from a DK_CALL_BUILTIN or DK_CALL_QUICK entry: the
// arguments pushed for it (not lent) lie from sp up, above the lent ones;
// their texts and arrays are given back and the top above them returned.
inline uint8_t* ReleasePushedArguments(const VMDecodedOp* op, uint8_t* sp) {
    const int32_t pushedCount = op->dest - op->source2;
    if (pushedCount == 0) return sp;
    for (uint8_t* const pushed = sp + 16 * pushedCount; sp != pushed; sp += 16) {
        const uint32_t kind = VM_Read<uint32_t>(sp + 12) & KIND_MASK;
        if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_Free(reinterpret_cast<ScriptValue*>(sp));
    }
    return sp;
}

// A text's hold for the helpers kept out of the loop, the share inline.
inline char* HeldText(const char* text) {
    auto* block = const_cast<char*>(text);
    if (!block || MemoryManager::ShareInline(block)) return block;
    return VM_DuplicateString(text);
}

// A code's constant text (push.s) with a hold of its own, as the push's
// handler takes it (out of line, for the loop's registers).
__attribute__((noinline)) char* ConstantTextHold(const VMFrame* frame, uint32_t index) {
    return HeldText(VM_ConstantText(frame, index));
}

// A slot pushed holding a text as push.v of a variable or element holding it
// makes it (out of line: the loop's function keeps its registers for the
// number paths); the new top of the stack.
__attribute__((noinline)) uint8_t* PushHeldText(uint8_t* sp, const char* text) {
    char* const held = HeldText(text);
    sp -= 16;
    VM_Write<char*>(sp, held);
    VM_Write<uint32_t>(sp + 8, 0);
    VM_Write<uint32_t>(sp + 12, VALUE_STRING);
    return sp;
}

// Whether two texts whose first bytes are equal are equal, byte by byte (a
// text is read only as far as it has matched the other: no call, so the
// loop's registers stay where they are).
inline bool SameAfterFirstByte(const char* a, const char* b) {
    if (a[0] == '\0') return true;
    for (size_t i = 1;; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
}

// A run of text cases (a DK_CASE_TEXTS head) for a text, the branches
// counted as the word loop counts them: the case that holds (its branch is to
// be taken), else the entry after the run; null, with nothing done, when the
// count would pump within the run (dCase then runs it case by case). The head runs
// its cases here, and so does the entry pushing a switched local's text when
// the run is the switch's whole set, comparing the text where it lies.
__attribute__((always_inline)) inline const VMDecodedOp* TextCaseOf(const VMDecodedOp* head, const char* text) {
    if (static_cast<uint32_t>(head->caseCount) > 0xFFF - (VM_BranchCounter & 0xFFF)) return nullptr;
    const char* const value = text ? text : "";
    const uint8_t first = static_cast<uint8_t>(value[0]);
    const int32_t count = head->caseCount;
    for (int32_t i = 0; i < count; ++i) {
        if (head->caseFirsts[i] == first && SameAfterFirstByte(value, head->caseTexts[i])) {
            VM_BranchCounter += static_cast<uint32_t>(i) + 1;
            return head->caseEntries[i];
        }
    }
    VM_BranchCounter += static_cast<uint32_t>(count);
    return head->caseEnd;
}

// A DK_POP_PUSH entry's store: the local takes the value on top as pop.v.v
// stores it, and the slot stays as push.v of the local makes it (the same
// number, or a text the local and the slot each hold). False, with nothing
// done, for a value or local the instructions must handle.
__attribute__((noinline)) bool StoreAndKeep(VMLocals* locals, int32_t slot, int32_t id, uint8_t* sp) {
    const uint32_t kind = VM_Read<uint32_t>(sp + 12);
    if (!locals || (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_STRING))
        return false;
    ScriptValue* const stored = VM_LocalAt(locals, slot, id);
    if (!stored) return false;
    const uint32_t old = stored->kind & KIND_MASK;
    if (old == VALUE_STRING) MemoryManager::ReleaseInline(stored->str);
    else if (old == VALUE_ARRAY) ScriptValue_Free(stored);
    if (kind == VALUE_STRING) {
        stored->i64 = 0;
        stored->str = VM_ShareString(VM_Read<char*>(sp));
    } else {
        ScriptValue value;
        std::memcpy(&value, sp, sizeof value);
        uint64_t payload = 0;
        VM_NumberPayload(value, &payload);
        stored->i64 = static_cast<int64_t>(payload);
        VM_Write<uint64_t>(sp, payload);
        VM_Write<uint32_t>(sp + 8, 0);
    }
    stored->kind = kind;
    return true;
}

// dIndexPush's read of an element's text (the entry found the element):
// pushed as push.v pushes it, or (storesLocal) stored into the whole local
// the pop after it names, as the two store it one after the other: the text
// takes its new hold before the local's old value is given back, so a local
// that held the array itself keeps the text alive. The new top of the stack.
__attribute__((noinline)) uint8_t* IndexedText(VMLocals* locals, const VMDecodedOp* op, const char* text, uint8_t* sp) {
    if (!op->storesLocal) return PushHeldText(sp, text);
    char* const held = HeldText(text);
    const VMDecodedOp* const pop = op + 1;
    ScriptValue* stored = pop->destSlot >= 0 ? &locals->values[pop->destSlot] : locals->FindOrAddOutOfLine(pop->dest);
    const uint32_t old = stored->kind & KIND_MASK;
    // A text the local held goes straight back to the memory manager.
    if (old == VALUE_STRING) MemoryManager::ReleaseInline(stored->str);
    else if (old == VALUE_ARRAY) ScriptValue_Free(stored);
    stored->i64 = 0;
    stored->str = held;
    stored->kind = VALUE_STRING;
    return sp;
}

// An element's text pushed and then stored into a whole local and read back
// (an element push before a DK_POP_PUSH): the local and the slot below sp
// each take a hold, both in one step; the local's old value is given back
// after, so a local that held the array itself keeps the text alive. False,
// with nothing done, when the block cannot take both holds or there is no
// such local: the entries then run one by one. Without slotHolds the local
// alone takes one and the slot is left as it is (a switch reads the text
// from the local).
__attribute__((noinline)) bool StoreHeldText(VMLocals* locals, int32_t slot, int32_t id, char* text, uint8_t* sp,
                                             bool slotHolds) {
    if (!locals || !text) return false;
    ScriptValue* const stored = VM_LocalAt(locals, slot, id);
    if (!stored || !MemoryManager::ShareInline(text, slotHolds ? 2 : 1)) return false;
    const uint32_t old = stored->kind & KIND_MASK;
    if (old == VALUE_STRING) MemoryManager::ReleaseInline(stored->str);
    else if (old == VALUE_ARRAY) ScriptValue_Free(stored);
    stored->i64 = 0;
    stored->str = text;
    stored->kind = VALUE_STRING;
    if (!slotHolds) return true;
    sp -= 16;
    VM_Write<char*>(sp, text);
    VM_Write<uint32_t>(sp + 8, 0);
    VM_Write<uint32_t>(sp + 12, VALUE_STRING);
    return true;
}

// A loop step's or an inner operation's constant applied as its entry applies it.
// (DA_QUOTIENT only here, apart from the operations of two sources.)
inline double DecodedStepBy(const VMDecodedOp* op, double x) {
    if (op->arith == DA_MOD) return VM_ConstantRemainder(x, op->constant, op->inverse, op->shift);
    if (__builtin_expect(op->arith == DA_QUOTIENT, 0))
        return VM_ConstantQuotient(x, op->constant, op->inverse, op->shift);
    return DecodedArithBy(op->arith, x, op->constant);
}

// A one-statement loop's step and test, read out of their entries once (the
// rounds' stores could be to them as far as the compiler knows), and the
// branch count kept here until the rounds end. A round writes nothing but the
// stepped local's real, array elements (no local lies in an element) and,
// for some loops, one other local's real, its destination: the locals it
// reads keep their kinds and, but for those two, their values through the
// rounds. Each is read once, and the two written are held in registers,
// written back to their locals when the rounds end: read from memory, each
// round's store of one would be the next round's load, a wait on the store
// on every round.
struct TightLoop {
    const VMDecodedOp* step;
    const VMDecodedOp* holding;  // where the test goes when the comparison holds
    const VMDecodedOp* failing;
    const ScriptValue* tested;   // the test's local, or null for the value the step stored
    ScriptValue* stepped;
    ScriptValue* dest;   // the destination, or null
    double x;            // the stepped local's value
    double d;            // the destination's value
    double testedValue;  // the tested local's value at the start
    double stepConstant;
    double testConstant;  // the test's constant, or the local it compares with as read at the start
    double epsilon;
    uint32_t compare;
    uint32_t branches;  // counted each round: the "b" if any, and the test's
    uint32_t counter;
    bool stepAdds;

    TightLoop(const VMDecodedOp* loop, ScriptValue* steppedLocal, const TightTest& read,
              ScriptValue* destination = nullptr)
        : step(loop), tested(read.tested == steppedLocal ? nullptr : read.tested), stepped(steppedLocal),
          dest(destination), x(steppedLocal->real), d(destination ? destination->real : 0),
          testedValue(tested ? tested->real : 0), stepConstant(loop->constant),
          testConstant(read.bound ? read.bound->real : loop->linkOp->constant), epsilon(MathEpsilon),
          compare(read.compare), branches(1u + loop->jumps), counter(VM_BranchCounter),
          stepAdds(loop->arith == DA_ADD) {
        const VMDecodedOp* test = loop->linkOp;
        holding = test->branchIfTrue ? test->targetOp : test + 1;
        failing = test->branchIfTrue ? test + 1 : test->targetOp;
    }
    // Whether the rounds may run at all: the values the step and test read
    // and the two other locals a round reads plain reals, and a destination,
    // if any, apart from the stepped local and holding no text or array.
    bool MayStart(const ScriptValue* a, const ScriptValue* b) const {
        if (!MayCount() || stepped->kind != VALUE_REAL || (tested && tested->kind != VALUE_REAL) ||
            a->kind != VALUE_REAL || b->kind != VALUE_REAL)
            return false;
        const uint32_t old = dest ? dest->kind & KIND_MASK : VALUE_REAL;
        return dest != stepped && old != VALUE_STRING && old != VALUE_ARRAY;
    }
    // Whether a round's branches leave the count short of the one that pumps.
    bool MayCount() const { return (counter & 0xFFF) + branches <= 0xFFF; }
    // A local's value in this round: the held one for the two written, else
    // the value read at the start (whose kind the caller has tested).
    double ValueOf(const ScriptValue* local, double fixed) const {
        return local == stepped ? x : local == dest ? d : fixed;
    }
    // The step and the test: the entry the loop goes on at. Counting: the
    // caller knows the step adds and the test reads the stepped local (the
    // usual "i += C" tested against a bound), so neither is asked each round.
    template <bool Counting = false>
    const VMDecodedOp* StepAndTest() {
        x = Counting || stepAdds ? x + stepConstant : DecodedStepBy(step, x);
        counter += branches;
        // Each round meets the same comparison: its own test, whose few
        // branches go the same way round after round, costs less here than
        // the region mask the entries use.
        const double value = Counting || !tested ? x : ValueOf(tested, testedValue);
        return VM_HoldsWithinOf(compare, value - testConstant, epsilon) ? holding : failing;
    }
    // Whether a loop steps as StepAndTest<true> takes it.
    bool Counts() const { return stepAdds && !tested; }
    // The element index a round reads from the local index (fixed: its value
    // at the start); the counter's own in the usual rounds, whose index it is.
    template <bool Usual>
    uint32_t IndexAt(const ScriptValue* index, double fixed) const {
        return static_cast<uint32_t>(Convert_TruncToInt32(Usual ? x : ValueOf(index, fixed)));
    }
    // The values held go back to their locals once a round has run (a
    // destination holds a real from then on).
    const VMDecodedOp* Leave(const VMDecodedOp* to, int64_t rounds, int64_t* done) const {
        if (rounds > 0) {
            stepped->real = x;
            if (dest) {
                dest->real = d;
                dest->kind = VALUE_REAL;
            }
        }
        VM_BranchCounter = counter;
        *done = rounds;
        return to;
    }
};

// The rounds of one-statement loops are out of line: in the loop's function
// their values would not stay in registers.
#define VM_ROUNDS __attribute__((noinline))

// Rounds of a one-statement loop "A[I] = S OP C; step; test" (op the body's
// DK_CONST_INTO_ELEMENT, its locals found once: source, index, the row 0 of
// the array it may write in place, the step's local and the test's when that
// is another). A round is the entries' fast paths one after the other. The
// entry to go on at: where the test leaves the loop, or the body itself for a
// round the fast paths do not take (index outside row 0 or past its end, a
// text or array to let go of, no plain real) or one that would pump; there
// the body's entry runs it.
template <int N>
VM_ROUNDS const VMDecodedOp* ElementRounds(const VMDecodedOp* op, const ScriptValue* source,
                                           const ScriptValue* index, ScriptValue* row,
                                           uint32_t rowLength, ScriptValue* stepped,
                                           const TightTest& test, int64_t* done) {
    TightLoop loop(op->loopOp, stepped, test);
    if (!loop.MayStart(source, index)) return loop.Leave(op, 0, done);
    const double c = op->constant, inverse = op->inverse;
    const int32_t shift = op->shift;
    const double sourceValue = source->real, indexValue = index->real;
    // Usual: "a[i] = i OP C" over the counted i (see AccumulateRounds).
    auto run = [&](auto usual) -> const VMDecodedOp* {
        constexpr bool Usual = decltype(usual)::value;
        for (int64_t rounds = 0;; ++rounds) {
            if (!loop.MayCount()) return loop.Leave(op, rounds, done);
            const uint32_t at = loop.template IndexAt<Usual>(index, indexValue);
            if (at >= rowLength) return loop.Leave(op, rounds, done);
            ScriptValue* element = row + at;
            const uint32_t old = element->kind & KIND_MASK;
            if (old == VALUE_STRING || old == VALUE_ARRAY) return loop.Leave(op, rounds, done);
            const double s = Usual ? loop.x : loop.ValueOf(source, sourceValue);
            element->real = N == DA_MOD ? VM_ConstantRemainder(s, c, inverse, shift) : DecodedArith<N>(s, c);
            element->kind = VALUE_REAL;
            const VMDecodedOp* next = loop.template StepAndTest<Usual>();
            if (next != op) return loop.Leave(next, rounds + 1, done);
        }
    };
    if (index == stepped && source == stepped && loop.Counts()) return run(std::true_type{});
    return run(std::false_type{});
}

// Rounds of a one-statement loop "D = A OP (S OP1 C); step; test" (op the
// body's DK_ACCUMULATE, its locals found once), as ElementRounds; a round
// whose D holds a text or an array, or whose divisor is within the tolerance
// of 0, is the body's entry's. Without Inner, the loop "D = A OP S" of a
// DK_SOURCES_OP_POP.
template <int N, bool Inner = true>
VM_ROUNDS const VMDecodedOp* AccumulateRounds(const VMDecodedOp* op, const ScriptValue* first,
                                              const ScriptValue* second, ScriptValue* dest,
                                              ScriptValue* stepped, const TightTest& test,
                                              int64_t* done) {
    TightLoop loop(op->loopOp, stepped, test, dest);
    if (!loop.MayStart(first, second)) return loop.Leave(op, 0, done);
    const double c = op->constant, inverse = op->inverse;
    const int32_t shift = op->shift;
    const uint8_t inner = op->arith;
    const double firstValue = first->real, secondValue = second->real;
    // The common roles found once (the destination added to, the stepped
    // local as the second operand): through the general choice of a value,
    // each round's sum waited on a select as well as on the add.
    const bool accumulates = first == dest, countsBy = second == stepped;
    // Usual: "s += f(i)", i stepped by "+= C" and tested against its bound.
    // Its rounds are made apart, with the roles known: the registers that the
    // general rounds spend on telling the roles apart keep the round's
    // values instead.
    auto run = [&](auto usual) -> const VMDecodedOp* {
        constexpr bool Usual = decltype(usual)::value;
        for (int64_t rounds = 0;; ++rounds) {
            if (!loop.MayCount()) return loop.Leave(op, rounds, done);
            const double a = Usual || accumulates ? loop.d : loop.ValueOf(first, firstValue);
            const double s = Usual || countsBy ? loop.x : loop.ValueOf(second, secondValue);
            const double x = !Inner            ? s
                             : inner == DA_MOD ? VM_ConstantRemainder(s, c, inverse, shift)
                                               : DecodedArithBy(inner, s, c);
            if ((N == DA_DIV || N == DA_MOD) && std::fabs(x) < 1e-10) return loop.Leave(op, rounds, done);
            loop.d = DecodedArith<N>(a, x);
            const VMDecodedOp* next = loop.template StepAndTest<Usual>();
            if (next != op) return loop.Leave(next, rounds + 1, done);
        }
    };
    if (accumulates && countsBy && loop.Counts()) return run(std::true_type{});
    return run(std::false_type{});
}

// Rounds of a one-statement loop "D = A OP R[I]; step; test" (op the body's
// DK_ELEMENT_ACCUMULATE, its locals found once, row 0 of R only read), as
// ElementRounds; a round whose element is no plain real, whose D holds a text
// or an array, or whose divisor is within the tolerance of 0, is the body's
// entry's.
template <int N>
VM_ROUNDS const VMDecodedOp* ElementAccumulateRounds(
    const VMDecodedOp* op, const ScriptValue* first, const ScriptValue* index, const ScriptValue* row,
    uint32_t rowLength, ScriptValue* dest, ScriptValue* stepped, const TightTest& test, int64_t* done) {
    TightLoop loop(op->loopOp, stepped, test, dest);
    if (!loop.MayStart(first, index)) return loop.Leave(op, 0, done);
    const double firstValue = first->real, indexValue = index->real;
    const bool accumulates = first == dest;  // as in AccumulateRounds
    // Usual: "s += a[i]" over the counted i (see AccumulateRounds).
    auto run = [&](auto usual) -> const VMDecodedOp* {
        constexpr bool Usual = decltype(usual)::value;
        for (int64_t rounds = 0;; ++rounds) {
            if (!loop.MayCount()) return loop.Leave(op, rounds, done);
            const uint32_t at = loop.template IndexAt<Usual>(index, indexValue);
            if (at >= rowLength || row[at].kind != VALUE_REAL) return loop.Leave(op, rounds, done);
            const double b = row[at].real;
            if ((N == DA_DIV || N == DA_MOD) && std::fabs(b) < 1e-10) return loop.Leave(op, rounds, done);
            loop.d = DecodedArith<N>(Usual || accumulates ? loop.d : loop.ValueOf(first, firstValue), b);
            const VMDecodedOp* next = loop.template StepAndTest<Usual>();
            if (next != op) return loop.Leave(next, rounds + 1, done);
        }
    };
    if (accumulates && index == stepped && loop.Counts()) return run(std::true_type{});
    return run(std::false_type{});
}

// Rounds of a one-statement loop "A[I] = C; step; test" (op the body's
// DK_TIGHT_WHOLE_ELEMENT; index the local I, array the one its store writes
// in place, in any of its rows; stepped the step's local, by the local it
// steps by or null for its constant; first and bound the test's locals, null
// for the stepped value and for the test's constant). A round is the
// entries' fast paths one after the other. The rounds write only the stepped
// local's real and elements, which no local lies in, so the locals' kinds
// are tested and their values read once, the stepped one held as TightLoop
// holds it. A round the paths do not take (an index outside the rows
// or past a row's end, a text or array to let go of) or one that would pump
// is left to the body's entry, as is the entry where the test leaves the
// loop.
VM_ROUNDS const VMDecodedOp* WholeElementRounds(const VMDecodedOp* op, const ScriptValue* index,
                                                ScriptArray* array, ScriptValue* stepped,
                                                const ScriptValue* by, const ScriptValue* first,
                                                const ScriptValue* bound, int64_t* done) {
    *done = 0;
    if (index->kind != VALUE_REAL || stepped->kind != VALUE_REAL || (by && by->kind != VALUE_REAL) ||
        (first && first->kind != VALUE_REAL) || (bound && bound->kind != VALUE_REAL))
        return op;
    const VMDecodedOp* const store = op->linkOp;
    const VMDecodedOp* const step = op->loopOp;
    const VMDecodedOp* const test = step->linkOp;
    // The constants stand in for the locals they replace: each round reads
    // the values where they lie, with no test of which.
    ScriptValue stepConstant, testConstant;
    ScriptValue_InitReal(&stepConstant, step->constant);
    ScriptValue_InitReal(&testConstant, test->constant);
    if (!by) by = &stepConstant;
    if (!first) first = stepped;
    if (!bound) bound = &testConstant;
    const double value = op->constant, addend = store->addend, inverse = step->inverse;
    const int32_t shift = step->shift;
    const uint8_t arith = step->arith;
    const bool modByConstant = by == &stepConstant && arith == DA_MOD;
    const uint32_t taken = test->taken, branches = 1u + step->jumps;
    const ScriptArrayRow* const rows = array->rowsTable;
    const uint32_t rowCount = static_cast<uint32_t>(array->rows);
    const double e = MathEpsilon;
    // The rounds before one whose branches would reach the count that pumps.
    const uint32_t counter = VM_BranchCounter;
    const int64_t room = (0xFFF - (counter & 0xFFF)) / branches;
    double x = stepped->real;
    const double indexValue = index->real, byValue = by->real, firstValue = first->real, boundValue = bound->real;
    const auto valueOf = [&x, stepped](const ScriptValue* local, double fixed) { return local == stepped ? x : fixed; };
    int64_t rounds = 0;
    const VMDecodedOp* next = op;
    for (; rounds < room; ++rounds) {
        VMElementPlace at;
        if (!VM_PlaceOfIndex(Convert_TruncToInt32(valueOf(index, indexValue) + addend), &at) ||
            static_cast<uint32_t>(at.row) >= rowCount || at.column >= rows[at.row].length)
            break;
        ScriptValue* const element = &rows[at.row].values[at.column];
        const uint32_t old = element->kind & KIND_MASK;
        if (old == VALUE_STRING || old == VALUE_ARRAY) break;
        element->real = value;
        element->kind = VALUE_REAL;
        const double b = valueOf(by, byValue);
        x = modByConstant ? VM_ConstantRemainder(x, b, inverse, shift) : DecodedArithBy(arith, x, b);
        const VMDecodedOp* const to =
            (taken >> VM_ToleranceRegion(valueOf(first, firstValue) - valueOf(bound, boundValue), e)) & 1u
                ? test->targetOp
                : test + 1;
        if (to != op) {
            next = to;
            ++rounds;
            break;
        }
    }
    stepped->real = x;
    VM_BranchCounter = counter + static_cast<uint32_t>(rounds) * branches;
    *done = rounds;
    return next;
}

// The in-place path of an arithmetic or comparison instruction of any operand types.
template <uint32_t Opcode>
inline bool VM_ArithmeticOrComparison(uint32_t word, uint8_t** sp) {
    if (Opcode >= OP_SLT && Opcode <= OP_SGT) return VM_RealComparisonOf<Opcode>(word, sp);
    return VM_ArithmeticOf<Opcode>(word, sp);
}

inline void WriteRealSlot(uint8_t* slot, double r) {
    VM_Write<double>(slot, r);
    VM_Write<uint32_t>(slot + 8, 0);
    VM_Write<uint32_t>(slot + 12, VALUE_REAL);
}

// The real a real's payload carries.
inline double RealOfPayload(uint64_t payload) {
    double r;
    std::memcpy(&r, &payload, sizeof r);
    return r;
}

// A number of any kind (real, integer, boolean, pointer) from its payload.
inline void WriteNumberSlot(uint8_t* slot, uint64_t payload, uint32_t kind) {
    VM_Write<uint64_t>(slot, payload);
    VM_Write<uint32_t>(slot + 8, 0);
    VM_Write<uint32_t>(slot + 12, kind);
}

}  // namespace

void VM_InstallServices(const VMServices& services) { g_services = services; }

void VM_ProcessMessages() {
    if (g_services.processMessages) g_services.processMessages();
    ++VM_FormStamp;
}

void VM_Init() {
    ++VM_FormStamp;
    for (VMBreakpoint& b : VM_Breakpoints) b = VMBreakpoint{0, nullptr};
    VM_BreakpointsSet = 0;
    VM_InstructionCounter = 0;
    VM_Step = VMStepState{};
}

uint8_t* VM_ReserveStack(VMFrame* frame, uint8_t* sp, int32_t bytes) {
    if (bytes < 0) return sp;
    if (sp - frame->stackBase >= static_cast<int64_t>(bytes) + StackHeadroom) return sp;
    uint8_t* grown = Grow(frame, sp, bytes);
    if (!grown) VM_StackOverflow(frame);
    return grown;
}

uint8_t* VM_Dispatch(uint32_t word, uint8_t* sp, const uint8_t* operands, VMFrame* frame) {
    if (VM_HasOperand(word)) frame->pc += VM_OperandSize[VM_FirstType(word)];
    frame->instructionSp = sp;
    return Handlers[(word >> 24) & 31](word, sp, operands, frame);
}

void VM_StackOverflow(VMFrame* frame) {
    VM_Overflowed = true;
    ReportOverflow(frame);
    VM_Unwind(frame);
}

// Placed at a cache line: the offsets of its handlers within the lines
// (and the processor's fetch windows and branch-target slots) then depend on
// this code alone. Wherever the linker put it otherwise, they moved with
// every change to the code before it, and with them its speed (programs
// of instance variables, 15 to 25% between builds that differed elsewhere).
__attribute__((aligned(64))) void VM_RunLoop(VMFrame* frame, ScriptValue* result) {
    // Each instruction class has its own label, and each fast path ends in a
    // dispatch of its own, so the branch predictor learns the order per path.
    // The class comes from the word's opcode and types; arithmetic and
    // comparisons of ".v" and ".i" operands have paths for their types.
    static uint8_t classes[65536];
    static void* labels[ClassCount];
    static void* decodedLabels[DK_COUNT];
    static void* valueLabels[DK_COUNT];
    // A decoded entry of one instruction goes straight to its class's path
    // through one of these (each sets up the instruction as dWord does).
    static void* wordLabels[ClassCount];
    if (!labels[0]) {
        for (uint32_t top = 0; top < 65536; ++top) classes[top] = ClassOf(top);
        labels[ClassGeneral] = &&general;
        labels[ClassPush4] = &&push4;
        labels[ClassPush8] = &&push8;
        labels[ClassPushVar] = &&pushVar;
        labels[ClassPushImmediate] = &&pushImmediate;
        labels[ClassBranch] = &&branch;
        labels[ClassPopVar] = &&popVar;
        labels[ClassConv] = &&conversion;
        labels[ClassBranchTrue] = &&branchTrue;
        labels[ClassBranchFalse] = &&branchFalse;
        labels[ClassPushText] = &&pushText;
        labels[ClassDup] = &&duplicate;
        labels[ClassPopz] = &&popz;
        labels[ClassQuotient] = &&quotient;
        labels[ClassTruth] = &&truth;
        labels[ClassNegate] = &&negate;
#define VM_TYPED_LABELS(op, name)                        \
    labels[TypedClass(op, TypedAny)] = &&name;           \
    labels[TypedClass(op, TypedVarVar)] = &&name##VarVar; \
    labels[TypedClass(op, TypedIntVar)] = &&name##IntVar; \
    labels[TypedClass(op, TypedVarInt)] = &&name##VarInt;
        VM_TYPED_LABELS(OP_ADD, add)
        VM_TYPED_LABELS(OP_SUB, sub)
        VM_TYPED_LABELS(OP_MUL, mul)
        VM_TYPED_LABELS(OP_DIV, div)
        VM_TYPED_LABELS(OP_MOD, mod)
        VM_TYPED_LABELS(OP_SLT, slt)
        VM_TYPED_LABELS(OP_SLE, sle)
        VM_TYPED_LABELS(OP_SEQ, seq)
        VM_TYPED_LABELS(OP_SNE, sne)
        VM_TYPED_LABELS(OP_SGE, sge)
        VM_TYPED_LABELS(OP_SGT, sgt)
#undef VM_TYPED_LABELS
        decodedLabels[DK_WORD] = &&dWord;
        decodedLabels[DK_PUSH] = &&dPush;
        decodedLabels[DK_INDEX_PUSH] = &&dIndexPush;
        decodedLabels[DK_INDEX_POP] = &&dIndexPop;
#define VM_ARITH_LABELS(n, name)                                     \
    decodedLabels[DK_OP_CONST + n] = &&dOpConst##name;               \
    decodedLabels[DK_OP_CONST_POP + n] = &&dOpConstPop##name;        \
    decodedLabels[DK_VV_OP_POP + n] = &&dVarVarPop##name;
        VM_ARITH_LABELS(DA_ADD, Add)
        VM_ARITH_LABELS(DA_SUB, Sub)
        VM_ARITH_LABELS(DA_MUL, Mul)
        VM_ARITH_LABELS(DA_DIV, Div)
        VM_ARITH_LABELS(DA_MOD, Mod)
#undef VM_ARITH_LABELS
        decodedLabels[DK_COMPARE_BRANCH + DC_SLT] = &&dCompareSlt;
        decodedLabels[DK_COMPARE_BRANCH + DC_SLE] = &&dCompareSle;
        decodedLabels[DK_COMPARE_BRANCH + DC_SEQ] = &&dCompareSeq;
        decodedLabels[DK_COMPARE_BRANCH + DC_SNE] = &&dCompareSne;
        decodedLabels[DK_COMPARE_BRANCH + DC_SGE] = &&dCompareSge;
        decodedLabels[DK_COMPARE_BRANCH + DC_SGT] = &&dCompareSgt;
        decodedLabels[DK_ACCUMULATE + DA_ADD] = &&dAccumulateAdd;
        decodedLabels[DK_ACCUMULATE + DA_SUB] = &&dAccumulateSub;
        decodedLabels[DK_ACCUMULATE + DA_MUL] = &&dAccumulateMul;
        decodedLabels[DK_ACCUMULATE + DA_DIV] = &&dAccumulateDiv;
        decodedLabels[DK_ACCUMULATE + DA_MOD] = &&dAccumulateMod;
        decodedLabels[DK_LOOP] = &&dLoop;
        decodedLabels[DK_CALL_SCRIPT] = &&dCallScript;
        decodedLabels[DK_RETURN] = &&dReturn;
        decodedLabels[DK_PUSH_RETURN] = &&dPushReturn;
        decodedLabels[DK_VV_OP] = &&dVarVarOp;
        decodedLabels[DK_VV_OP_RETURN] = &&dVarVarOpReturn;
        decodedLabels[DK_END] = &&dEnd;
        decodedLabels[DK_GO_ON] = &&dGoOn;
        decodedLabels[DK_SOURCES_OP] = &&dSourcesOp;
        decodedLabels[DK_SOURCES_OP_POP] = &&dSourcesOpPop;
        decodedLabels[DK_SOURCES_COMPARE_BRANCH] = &&dSourcesCompareBranch;
        decodedLabels[DK_TOP_SOURCE_OP] = &&dTopSourceOp;
        decodedLabels[DK_TOP_SOURCE_OP_POP] = &&dTopSourceOpPop;
        decodedLabels[DK_TOP_CONST_OP] = &&dTopConstOp;
        decodedLabels[DK_TOP_CONST_COMPARE_BRANCH] = &&dTopConstCompareBranch;
        decodedLabels[DK_TOP_CONST_OP_POP] = &&dTopConstOpPop;
        decodedLabels[DK_OP_CONST_STORE] = &&dOpConstStore;
        decodedLabels[DK_OP_CONST_COMPARE] = &&dOpConstCompare;
        decodedLabels[DK_TRUTH_BRANCH] = &&dTruthBranch;
        decodedLabels[DK_CONST_STORE] = &&dConstStore;
        decodedLabels[DK_TARGET_INDEX_PUSH] = &&dTargetIndexPush;
        decodedLabels[DK_TARGET_INDEX_POP] = &&dTargetIndexPop;
        decodedLabels[DK_COUNT_BRANCH] = &&dCountBranch;
        decodedLabels[DK_JUMP] = &&dJump;
        decodedLabels[DK_JUMP_DROP] = &&dJumpDrop;
        decodedLabels[DK_POP_PUSH] = &&dPopPush;
        decodedLabels[DK_DROP] = &&dDrop;
        decodedLabels[DK_SOURCE_COMPARE_OP_CONST] = &&dSourceCompareOpConst;
        decodedLabels[DK_ELEMENT_AT_PUSH] = &&dElementAtPush;
        decodedLabels[DK_ELEMENT_AT_POP] = &&dElementAtPop;
        decodedLabels[DK_TOP_INT_CONST_OP] = &&dTopIntConstOp;
        decodedLabels[DK_TOP_INT_OP] = &&dTopIntOp;
        decodedLabels[DK_CALL_BUILTIN] = &&dCallBuiltin;
        decodedLabels[DK_CALL_QUICK] = &&dCallQuick;
        decodedLabels[DK_PUSH_CONST] = &&dPushConst;
        decodedLabels[DK_SOURCE_INT] = &&dSourceInt;
        decodedLabels[DK_SOURCE_INT_OP] = &&dSourceIntOp;
        decodedLabels[DK_INT_CONST_OP] = &&dIntConstOp;
        decodedLabels[DK_CASE] = &&dCase;
        decodedLabels[DK_CASE_TEXTS] = &&dCaseTexts;
        decodedLabels[DK_CONST_INTO_ELEMENT + DA_ADD] = &&dConstIntoElementAdd;
        decodedLabels[DK_CONST_INTO_ELEMENT + DA_SUB] = &&dConstIntoElementSub;
        decodedLabels[DK_CONST_INTO_ELEMENT + DA_MUL] = &&dConstIntoElementMul;
        decodedLabels[DK_CONST_INTO_ELEMENT + DA_DIV] = &&dConstIntoElementDiv;
        decodedLabels[DK_CONST_INTO_ELEMENT + DA_MOD] = &&dConstIntoElementMod;
        decodedLabels[DK_ELEMENT_ACCUMULATE + DA_ADD] = &&dElementAccumulateAdd;
        decodedLabels[DK_ELEMENT_ACCUMULATE + DA_SUB] = &&dElementAccumulateSub;
        decodedLabels[DK_ELEMENT_ACCUMULATE + DA_MUL] = &&dElementAccumulateMul;
        decodedLabels[DK_ELEMENT_ACCUMULATE + DA_DIV] = &&dElementAccumulateDiv;
        decodedLabels[DK_ELEMENT_ACCUMULATE + DA_MOD] = &&dElementAccumulateMod;
        decodedLabels[DK_TIGHT_ELEMENT_ACCUMULATE] = &&dTightElementAccumulate;
        decodedLabels[DK_TIGHT_ELEMENT] = &&dTightElement;
        decodedLabels[DK_TIGHT_ACCUMULATE] = &&dTightAccumulate;
        decodedLabels[DK_TIGHT_WHOLE_ELEMENT] = &&dTightWholeElement;
        decodedLabels[DK_SOURCES_THEN_POP] = &&dSourcesThenPop;
        decodedLabels[DK_CONST_SOURCE_OP] = &&dConstSourceOp;
        decodedLabels[DK_SOURCE_CONST_COMPARE] = &&dSourceConstCompare;
        decodedLabels[DK_TOP_CONST_COMPARE] = &&dTopConstCompare;
        decodedLabels[DK_SOURCES_COMPARE] = &&dSourcesCompare;
        decodedLabels[DK_TRUTH_PAIR_BRANCH] = &&dTruthPairBranch;
        decodedLabels[DK_SOURCE_CONST_COMPARE_JOINED_BRANCH] = &&dSourceConstCompareJoinedBranch;
        decodedLabels[DK_TOP_CONST_COMPARE_JOINED_BRANCH] = &&dTopConstCompareJoinedBranch;
        decodedLabels[DK_SOURCES_COMPARE_JOINED_BRANCH] = &&dSourcesCompareJoinedBranch;
        decodedLabels[DK_SOURCE_CONST_COMPARE_JOINED] = &&dSourceConstCompareJoined;
        decodedLabels[DK_TOP_CONST_COMPARE_JOINED] = &&dTopConstCompareJoined;
        decodedLabels[DK_SOURCES_COMPARE_JOINED] = &&dSourcesCompareJoined;
        decodedLabels[DK_WHOLE_INTO_ELEMENT] = &&dWholeIntoElement;
        decodedLabels[DK_ELEMENT_UPDATE] = &&dElementUpdate;
        decodedLabels[DK_LOOP_TO_SOURCE] = &&dLoopToSource;
        decodedLabels[DK_SOURCE_LOOP] = &&dSourceLoop;
        decodedLabels[DK_SOURCE_LOOP_TO_SOURCE] = &&dSourceLoopToSource;
        decodedLabels[DK_TOP_SOURCE_COMPARE_BRANCH] = &&dTopSourceCompareBranch;
        valueLabels[DK_VV_OP] = &&vVarVarOp;
        valueLabels[DK_TOP_SOURCE_OP] = &&vTopSourceOp;
        valueLabels[DK_TOP_SOURCE_OP_POP] = &&vTopSourceOpPop;
        valueLabels[DK_TOP_CONST_OP] = &&vTopConstOp;
        valueLabels[DK_TOP_CONST_OP_POP] = &&vTopConstOpPop;
        valueLabels[DK_TOP_CONST_COMPARE_BRANCH] = &&vTopConstCompareBranch;
        valueLabels[DK_TOP_SOURCE_COMPARE_BRANCH] = &&vTopSourceCompareBranch;
        valueLabels[DK_TARGET_INDEX_POP] = &&vTargetIndexPop;
        valueLabels[DK_ELEMENT_AT_POP] = &&vElementAtPop;
#define VM_ARITH_BY_LABELS(n, name)                                             \
    decodedLabels[DK_SOURCES_OP_BY + n] = &&dSourcesOp##name;                   \
    decodedLabels[DK_SOURCES_OP_POP_BY + n] = &&dSourcesOpPop##name;            \
    decodedLabels[DK_TOP_SOURCE_OP_BY + n] = &&dTopSourceOp##name;              \
    valueLabels[DK_TOP_SOURCE_OP_BY + n] = &&vTopSourceOp##name;                \
    decodedLabels[DK_TOP_SOURCE_OP_POP_BY + n] = &&dTopSourceOpPop##name;       \
    valueLabels[DK_TOP_SOURCE_OP_POP_BY + n] = &&vTopSourceOpPop##name;         \
    decodedLabels[DK_CONST_SOURCE_OP_BY + n] = &&dConstSourceOp##name;
        VM_ARITH_BY_LABELS(DA_ADD, Add)
        VM_ARITH_BY_LABELS(DA_SUB, Sub)
        VM_ARITH_BY_LABELS(DA_MUL, Mul)
        VM_ARITH_BY_LABELS(DA_DIV, Div)
#undef VM_ARITH_BY_LABELS
#define VM_THEN_POP_LABEL(n, m, name) decodedLabels[DK_SOURCES_THEN_POP_BY + 3 * n + m] = &&dSourcesThenPop##name;
        VM_THEN_POP_LABEL(DA_ADD, DA_ADD, AddAdd)
        VM_THEN_POP_LABEL(DA_ADD, DA_SUB, AddSub)
        VM_THEN_POP_LABEL(DA_ADD, DA_MUL, AddMul)
        VM_THEN_POP_LABEL(DA_SUB, DA_ADD, SubAdd)
        VM_THEN_POP_LABEL(DA_SUB, DA_SUB, SubSub)
        VM_THEN_POP_LABEL(DA_SUB, DA_MUL, SubMul)
        VM_THEN_POP_LABEL(DA_MUL, DA_ADD, MulAdd)
        VM_THEN_POP_LABEL(DA_MUL, DA_SUB, MulSub)
        VM_THEN_POP_LABEL(DA_MUL, DA_MUL, MulMul)
#undef VM_THEN_POP_LABEL
        decodedLabels[DK_LOOP_ADD] = &&dLoopAdd;
        decodedLabels[DK_LOOP_TO_SOURCE_ADD] = &&dLoopToSourceAdd;
        decodedLabels[DK_OP_CONST_COMPARE_REMAINDER] = &&dOpConstCompareRemainder;
        decodedLabels[DK_OP_CONST_STORE_QUOTIENT] = &&dOpConstStoreQuotient;
        wordLabels[ClassGeneral] = &&wGeneral;
        wordLabels[ClassPush4] = &&wPush4;
        wordLabels[ClassPush8] = &&wPush8;
        wordLabels[ClassPushVar] = &&wPushVar;
        wordLabels[ClassPushImmediate] = &&wPushImmediate;
        wordLabels[ClassBranch] = &&wBranch;
        wordLabels[ClassPopVar] = &&wPopVar;
        wordLabels[ClassConv] = &&wConversion;
        wordLabels[ClassBranchTrue] = &&wBranchTrue;
        wordLabels[ClassBranchFalse] = &&wBranchFalse;
        wordLabels[ClassPushText] = &&wPushText;
        wordLabels[ClassDup] = &&wDuplicate;
        wordLabels[ClassPopz] = &&wPopz;
        wordLabels[ClassQuotient] = &&wQuotient;
        wordLabels[ClassTruth] = &&wTruth;
        wordLabels[ClassNegate] = &&wNegate;
#define VM_TYPED_WORD_LABELS(op, name)                          \
    wordLabels[TypedClass(op, TypedAny)] = &&w_##name;           \
    wordLabels[TypedClass(op, TypedVarVar)] = &&w_##name##VarVar; \
    wordLabels[TypedClass(op, TypedIntVar)] = &&w_##name##IntVar; \
    wordLabels[TypedClass(op, TypedVarInt)] = &&w_##name##VarInt;
        VM_TYPED_WORD_LABELS(OP_ADD, add)
        VM_TYPED_WORD_LABELS(OP_SUB, sub)
        VM_TYPED_WORD_LABELS(OP_MUL, mul)
        VM_TYPED_WORD_LABELS(OP_DIV, div)
        VM_TYPED_WORD_LABELS(OP_MOD, mod)
        VM_TYPED_WORD_LABELS(OP_SLT, slt)
        VM_TYPED_WORD_LABELS(OP_SLE, sle)
        VM_TYPED_WORD_LABELS(OP_SEQ, seq)
        VM_TYPED_WORD_LABELS(OP_SNE, sne)
        VM_TYPED_WORD_LABELS(OP_SGE, sge)
        VM_TYPED_WORD_LABELS(OP_SGT, sgt)
#undef VM_TYPED_WORD_LABELS
        VM_DecodedWordLabels = wordLabels;
        VM_WordClasses = classes;
        VM_DecodedLabels = decodedLabels;
        VM_DecodedValueLabels = valueLabels;
    }
    // Called without a frame only to make the label tables.
    if (!frame) return;
    // Anything may have changed since the last run.
    ++VM_FormStamp;

    int32_t savedCount = ArgumentCount;
    const size_t withLists = VM_WithListsMark();
    uint8_t* ownBlock = nullptr;
    if (!frame->stackBase) {
        ownBlock = NewBlock(InitialStack, nullptr);
        frame->stackBlock = ownBlock;
        frame->stackBase = ownBlock + BlockHeader;
        frame->stackSize = InitialStack;
        frame->callFrame = reinterpret_cast<VMCallFrame*>(frame->stackBase + InitialStack - 16);
    }
    uint8_t* firstBlock = frame->stackBlock;
    uint8_t* sp = reinterpret_cast<uint8_t*>(frame->callFrame);
    frame->endType = -2;
    uint32_t lastWord = 0;


    // The program counter lives here between handlers; the frame holds it
    // whenever anything else may look (handlers, the debugger's checks, the
    // message pump). So do the stack's floor, the locals and whether anything
    // watches the run: only a handler or the message pump changes them, and
    // each is read again after those. The code and its length are read from
    // the frame where they are used: held here as well, they were stored
    // twice by every script call and return (here and in the frame), and the
    // loop keeps them in memory either way.
    const uint8_t* const& code = frame->code;
    const int32_t& length = frame->codeLength;
    int32_t pc;
    const uint8_t* floor;
    LoopLocals locals;
    bool watched;
    uint32_t word = 0;
    const uint8_t* operands = nullptr;
    // The decoded form of the code while nothing watches, else null; and its
    // entry being run.
    const VMDecodedOp* const* ops = nullptr;
    const VMDecodedOp* op = nullptr;
    // The stamp ops were last found good under (VM_FormStamp): a script call
    // leaves it in its record. Past a message pump the entries go on
    // unchecked, and keep the older one.
    uint64_t opsStamp = 0;
    // A built-in call's result, made by the row's function or its quick form.
    ScriptValue builtinResult;

// Fetches the next instruction, steps over its operand words and jumps to its class.
#define VM_NEXT()                                                              \
    do {                                                                       \
        if (__builtin_expect(pc >= length, 0)) goto leave;                     \
        if (__builtin_expect(sp < floor, 0)) goto grow;                        \
        if (__builtin_expect(ops != nullptr, 1)) {                             \
            op = ops[pc >> 2];                                                 \
            goto* op->label;                                     \
        }                                                                      \
        if (__builtin_expect(watched, 0)) goto watch;                          \
        word = VM_Read<uint32_t>(code + pc);                                   \
        pc += 4;                                                               \
        lastWord = word;                                                       \
        operands = code + pc;                                                  \
        if (VM_HasOperand(word)) pc += VM_OperandSize[VM_FirstType(word)];     \
        goto* labels[classes[word >> 16]];                                     \
    } while (0)

enter:
    pc = frame->pc;
    floor = frame->stackBase + StackHeadroom;
    locals = frame->locals;
    watched = Watched();
    ops = watched ? nullptr : VM_DecodedOpsQuick(frame, Variable_BuiltinGeneration());
    opsStamp = VM_FormStamp;
    VM_NEXT();

grow:
    frame->pc = pc;
    {
        uint8_t* grown = Grow(frame, sp, 0);
        if (!grown) {
            ReportOverflow(frame);
            VM_UnwindBetween(frame, sp);
            sp = nullptr;
            pc = frame->pc;
            goto leave;
        }
        sp = grown;
    }
    floor = frame->stackBase + StackHeadroom;
    VM_NEXT();

watch:
    frame->pc = pc;
    if (VM_InstructionBudget >= 0 && VM_InstructionBudget-- == 0) {
        VM_UnwindBetween(frame, sp);
        pc = frame->pc;
        goto leave;
    }
    if (Debug_IsConnected()) TimeCheck();
    if (VM_Step.mode >= 0 && ShouldStop(frame)) VM_Step.stopRequested = true;
    word = VM_Read<uint32_t>(code + pc);
    if (VM_Step.stopRequested) {
        VM_Step.stopRequested = false;
        VM_Step.mode = -1;
        word = VM_StepStopWord;
    }
    watched = Watched();
    pc += 4;
    lastWord = word;
    operands = code + pc;
    if (VM_HasOperand(word)) pc += VM_OperandSize[VM_FirstType(word)];
    goto* labels[classes[word >> 16]];

    // The most frequent instructions in place; each as its handler runs it.
push4:
    sp -= 4;
    std::memcpy(sp, operands, 4);
    VM_NEXT();
push8:
    sp -= 8;
    std::memcpy(sp, operands, 8);
    VM_NEXT();
pushImmediate:
    sp -= 4;
    VM_Write<int32_t>(sp, VM_Immediate(word));
    VM_NEXT();
pushVar:
    if (!VM_PushLocalNumber(word, operands, locals, &sp) && !VM_PushInstanceNumber(word, operands, frame, &sp)) {
        if (VM_PushElementNumber(word, operands, frame, locals, &sp) || VM_PushText(word, operands, frame, locals, &sp))
            VM_NEXT();
        goto general;
    }
    // A local, a constant and an operation of ".i.v" on them (i + 1, i < n,
    // i mod 7) go on without the fetch between them when nothing watches.
    if (!watched && pc + 8 <= length) {
        const uint32_t constant = VM_Read<uint32_t>(code + pc);
        const bool immediate = constant >> 16 == (OP_PUSH << 8 | VM_ERROR);
        if (!immediate && constant >> 16 != (OP_PUSH << 8 | VM_INT)) VM_NEXT();
        const int32_t operation = pc + (immediate ? 4 : 8);
        if (operation + 4 > length) VM_NEXT();
        const uint32_t next = VM_Read<uint32_t>(code + operation);
        const uint8_t nextClass = classes[next >> 16];
        if (nextClass < ClassTyped || (nextClass - ClassTyped) % TypedPairs != TypedIntVar) VM_NEXT();
        sp -= 4;
        if (immediate)
            VM_Write<int32_t>(sp, VM_Immediate(constant));
        else
            std::memcpy(sp, code + pc + 4, 4);
        word = lastWord = next;
        pc = operation + 4;
        operands = code + pc;
        goto* labels[nextClass];
    }
    VM_NEXT();
pushText:
    // A text constant compared at once with the value under it (x == "a", a
    // switch's case): compared where it lies, without the constant's copy.
    if (!watched && pc + 4 <= length) {
        const uint32_t next = VM_Read<uint32_t>(code + pc);
        const uint32_t opcode = next >> 24;
        ScriptValue value;
        std::memcpy(&value, sp, sizeof value);
        if (opcode >= OP_SLT && opcode <= OP_SGT && VM_FirstType(next) == VM_STRING &&
            VM_SecondType(next) == VM_VAR && value.kind == VALUE_STRING) {
            const int32_t holds =
                VM_CompareTexts(opcode, value.str, VM_ConstantText(frame, VM_Read<uint32_t>(operands)));
            if (value.str) MemMgr_Free(value.str);
            sp += 16 - 4;
            VM_Write<int32_t>(sp, holds);
            word = lastWord = next;
            pc += 4;
            VM_NEXT();
        }
    }
    // Else pushed with a hold of its own, as the handler pushes it, without
    // the handler's dispatch (nothing a decoded form stands for changes).
    {
        char* const held = ConstantTextHold(frame, VM_Read<uint32_t>(operands));
        sp -= sizeof(char*);
        VM_Write<char*>(sp, held);
    }
    VM_NEXT();
duplicate:
    if ((word & 0xFFFF) == 0 && VM_FirstType(word) == VM_VAR && ((word >> 16) & 0xFF) == VM_VAR) {
        ScriptValue value;
        std::memcpy(&value, sp, sizeof value);
        uint64_t payload;
        if (VM_NumberPayload(value, &payload)) {
            sp -= 16;
            VM_Write<uint64_t>(sp, payload);
            VM_Write<uint32_t>(sp + 8, 0);
            VM_Write<uint32_t>(sp + 12, value.kind);
            VM_NEXT();
        }
        // dup; push.s; a comparison of the two: the copy is only compared, so
        // the value is compared where it lies and stays.
        if (value.kind == VALUE_STRING && !watched && pc + 12 <= length) {
            const uint32_t push = VM_Read<uint32_t>(code + pc);
            const uint32_t next = VM_Read<uint32_t>(code + pc + 8);
            const uint32_t opcode = next >> 24;
            if (push >> 24 == OP_PUSH && VM_FirstType(push) == VM_STRING && opcode >= OP_SLT && opcode <= OP_SGT &&
                VM_FirstType(next) == VM_STRING && VM_SecondType(next) == VM_VAR) {
                const int32_t holds =
                    VM_CompareTexts(opcode, value.str, VM_ConstantText(frame, VM_Read<uint32_t>(code + pc + 4)));
                sp -= 4;
                VM_Write<int32_t>(sp, holds);
                word = lastWord = next;
                pc += 12;
                VM_NEXT();
            }
        }
    }
    goto general;
popz: {
    // The value dropped, as the handler drops it; a ".v" holding neither a
    // text nor an array has nothing to give back.
    const uint32_t type = VM_FirstType(word);
    if (type == VM_VAR) {
        const uint32_t kind = VM_Read<uint32_t>(sp + 12) & KIND_MASK;
        if (kind != VALUE_STRING && kind != VALUE_ARRAY) {
            sp += 16;
            VM_NEXT();
        }
    }
    VM_FreeSlot(sp, type);
    sp += VM_SlotSize(type);
    VM_NEXT();
}
popVar:
    if (VM_PopWholeLocal(word, operands, locals, &sp) || VM_PopLocalElement(word, operands, locals, &sp) ||
        VM_PopInstanceNumber(word, operands, frame, &sp) || VM_PopInstanceElement(word, operands, frame, &sp))
        VM_NEXT();
    goto general;
#define VM_IN_PLACE(label, test, otherwise) \
    label:                                     \
    if (test) VM_NEXT();                       \
    goto otherwise;
#define VM_TYPED_PATHS(op, name, path, otherwise)                                 \
    VM_IN_PLACE(name, VM_ArithmeticOrComparison<op>(word, &sp), otherwise)         \
    VM_IN_PLACE(name##VarVar, (path<op, VM_VAR, VM_VAR>(word, &sp)), otherwise)    \
    VM_IN_PLACE(name##IntVar, (path<op, VM_INT, VM_VAR>(word, &sp)), otherwise)   \
    VM_IN_PLACE(name##VarInt, (path<op, VM_VAR, VM_INT>(word, &sp)), otherwise)
    VM_TYPED_PATHS(OP_ADD, add, VM_RealArithmeticOf, joinTexts)
    VM_TYPED_PATHS(OP_SUB, sub, VM_RealArithmeticOf, general)
    VM_TYPED_PATHS(OP_MUL, mul, VM_RealArithmeticOf, general)
    VM_TYPED_PATHS(OP_DIV, div, VM_RealArithmeticOf, general)
    VM_TYPED_PATHS(OP_MOD, mod, VM_RealArithmeticOf, general)
    VM_TYPED_PATHS(OP_SLT, slt, VM_RealComparisonOf, general)
    VM_TYPED_PATHS(OP_SLE, sle, VM_RealComparisonOf, general)
    VM_TYPED_PATHS(OP_SEQ, seq, VM_RealComparisonOf, general)
    VM_TYPED_PATHS(OP_SNE, sne, VM_RealComparisonOf, general)
    VM_TYPED_PATHS(OP_SGE, sge, VM_RealComparisonOf, general)
    VM_TYPED_PATHS(OP_SGT, sgt, VM_RealComparisonOf, general)
#undef VM_TYPED_PATHS
#undef VM_IN_PLACE
joinTexts:
    // "add" of two texts joined as its handler joins them, without the
    // handler's dispatch: a join changes nothing a decoded form stands for,
    // so the stamp stays and the built-in calls after it keep their rows
    // ("k" + string(i)). Anything else goes to the handler.
    if (uint8_t* const joined = VM_JoinTextSlots(word, sp)) {
        sp = joined;
        VM_NEXT();
    }
    goto general;
conversion:
    if (VM_CommonConversion(word, &sp)) VM_NEXT();
    goto general;
quotient:
    if (VM_RealQuotient(word, &sp)) VM_NEXT();
    goto general;
truth:
    if (VM_TruthPair(word, &sp)) VM_NEXT();
    goto general;
negate:
    // A real's sign turned where it lies, as the handler turns it ("-x");
    // any other kind by the handler.
    if (VM_Read<uint32_t>(sp + 12) == VALUE_REAL) {
        VM_Write<double>(sp, -VM_Read<double>(sp));
        VM_NEXT();
    }
    goto general;
branch:
    if ((VM_BranchCounter++ & 0xFFF) == 0xFFF) {
        frame->pc = pc;
        VM_ProcessMessages();
        watched = Watched();
        if (watched) ops = nullptr;
    }
    pc += 4 * VM_BranchDistance(word) - 4;
    VM_NEXT();
branchTrue:
    if ((VM_BranchCounter++ & 0xFFF) == 0xFFF) {
        frame->pc = pc;
        VM_ProcessMessages();
        watched = Watched();
        if (watched) ops = nullptr;
    }
    if (VM_Read<int32_t>(sp) != 0) pc += 4 * VM_BranchDistance(word) - 4;
    sp += 4;
    VM_NEXT();
branchFalse:
    if ((VM_BranchCounter++ & 0xFFF) == 0xFFF) {
        frame->pc = pc;
        VM_ProcessMessages();
        watched = Watched();
        if (watched) ops = nullptr;
    }
    if (VM_Read<int32_t>(sp) == 0) pc += 4 * VM_BranchDistance(word) - 4;
    sp += 4;
    VM_NEXT();

// A fused entry goes on to the next one by its pointer; after a push the
// stack's floor is checked first.
#define VM_DNEXT(to)             \
    do {                         \
        op = (to);               \
        goto* op->label;         \
    } while (0)
#define VM_DNEXT_GROWN(to)                                 \
    do {                                                   \
        op = (to);                                         \
        if (__builtin_expect(sp < floor, 0)) {             \
            /* the end entry's word, for a run that ends */ \
            /* after growing without reaching it */         \
            lastWord = op->lastWord;                       \
            pc = op->at;                                   \
            goto grow;                                     \
        }                                                  \
        goto* op->label;                                   \
    } while (0)
// A real an entry made, for the entry after it: its ".v" slot is written
// under the top, and pushed only when the next entry does not take it from
// there (its valueLabel: it would pop it at once). Not a variable of the
// loop: one live across every dispatch would cost the other paths a register.
#define VM_DPUSH_REAL(r)                                   \
    do {                                                   \
        WriteRealSlot(sp - 16, (r));                       \
        ++op;                                              \
        if (op->valueLabel) goto* op->valueLabel;          \
        sp -= 16;                                          \
        VM_DNEXT_GROWN(op);                                \
    } while (0)
// After an entry whose next one the layout could not put right after it.
dGoOn:
    VM_DNEXT(op->nextOp);
dEnd:
    // The one place a run leaves the entries at the code's end: the last
    // instruction run is known only here (the entries keep no word of their
    // own), by which end entry was reached (VMDecodedOp::lastWord).
    lastWord = op->lastWord;
    pc = op->at;
    VM_NEXT();
    // The decoded entries. A shape whose operands its path does not take runs
    // its first instruction alone (dWord); the entry after it goes on. No path
    // here fails by an index, so none touches ArrayIndexError: the variable
    // lists clear its flag as each access starts, and only the push and pop
    // handlers read it, right after the access they made.
dWord:
    pc = op->at;
    word = lastWord = op->word;
    operands = code + pc + 4;
    pc = op->wordNext;
    goto* labels[classes[word >> 16]];
#define VM_WORD_ENTRY(entry, path) \
    entry:                         \
    pc = op->at;                   \
    word = lastWord = op->word;    \
    operands = code + pc + 4;      \
    pc = op->wordNext;             \
    goto path;
    VM_WORD_ENTRY(wGeneral, general)
    VM_WORD_ENTRY(wPush4, push4)
    VM_WORD_ENTRY(wPush8, push8)
    VM_WORD_ENTRY(wPushVar, pushVar)
    VM_WORD_ENTRY(wPushImmediate, pushImmediate)
    VM_WORD_ENTRY(wBranch, branch)
    VM_WORD_ENTRY(wPopVar, popVar)
    VM_WORD_ENTRY(wConversion, conversion)
    VM_WORD_ENTRY(wBranchTrue, branchTrue)
    VM_WORD_ENTRY(wBranchFalse, branchFalse)
    VM_WORD_ENTRY(wPushText, pushText)
    VM_WORD_ENTRY(wDuplicate, duplicate)
    VM_WORD_ENTRY(wPopz, popz)
    VM_WORD_ENTRY(wQuotient, quotient)
    VM_WORD_ENTRY(wTruth, truth)
    VM_WORD_ENTRY(wNegate, negate)
#define VM_TYPED_WORD_ENTRIES(name)                    \
    VM_WORD_ENTRY(w_##name, name)                      \
    VM_WORD_ENTRY(w_##name##VarVar, name##VarVar)      \
    VM_WORD_ENTRY(w_##name##IntVar, name##IntVar)      \
    VM_WORD_ENTRY(w_##name##VarInt, name##VarInt)
    VM_TYPED_WORD_ENTRIES(add)
    VM_TYPED_WORD_ENTRIES(sub)
    VM_TYPED_WORD_ENTRIES(mul)
    VM_TYPED_WORD_ENTRIES(div)
    VM_TYPED_WORD_ENTRIES(mod)
    VM_TYPED_WORD_ENTRIES(slt)
    VM_TYPED_WORD_ENTRIES(sle)
    VM_TYPED_WORD_ENTRIES(seq)
    VM_TYPED_WORD_ENTRIES(sne)
    VM_TYPED_WORD_ENTRIES(sge)
    VM_TYPED_WORD_ENTRIES(sgt)
#undef VM_TYPED_WORD_ENTRIES
#undef VM_WORD_ENTRY
dPush: {
    const ScriptValue* v = DecodedSource(op, locals, frame);
    if (!v) goto dWord;
    uint64_t payload;
    if (!VM_NumberPayload(*v, &payload)) {
        // A variable's text (the registers' texts go by their getters).
        if (v->kind != VALUE_STRING || op->source == DS_ARGUMENT) goto dWord;
        if (op->nextOp->wholeSwitch) {
            // A switch on the text: its cases compare it where it lies,
            // and a real takes its slot (nothing reads it past the cases).
            if (const VMDecodedOp* const at = TextCaseOf(op->nextOp, v->str)) {
                sp -= 16;
                WriteRealSlot(sp, 0.0);
                if (at->kind != DK_CASE) VM_DNEXT_GROWN(at);
                lastWord = at->lastWord;
                VM_DNEXT_GROWN(at->targetOp);
            }
        }
        sp = PushHeldText(sp, v->str);
        VM_DNEXT_GROWN(op + 1);
    }
    if (op->storesLocal && locals) {
        VM_DNEXT(StoreReadNumber(locals, op + 1, payload, v->kind));
    }
    if (v->kind == VALUE_REAL) VM_DPUSH_REAL(v->real);
    sp -= 16;
    VM_Write<uint64_t>(sp, payload);
    VM_Write<uint32_t>(sp + 8, 0);
    VM_Write<uint32_t>(sp + 12, v->kind);
    VM_DNEXT_GROWN(op + 1);
}
dPushReturn: {
    // At depth 0 the push alone: the "ret" ends the run by its handler.
    const ScriptValue* v = DecodedSource(op, locals, frame);
    uint64_t payload;
    if (frame->callDepth == 0 || !v || !VM_NumberPayload(*v, &payload)) goto dWord;
    sp -= 16;
    VM_Write<uint64_t>(sp, payload);
    VM_Write<uint32_t>(sp + 8, 0);
    VM_Write<uint32_t>(sp + 12, v->kind);
    goto dReturnNow;
}
    // The entries that pop a real off the top at once pop it first, and go
    // on as when the entry before gave it to them under the top (v...).
dVarVarOp:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
vVarVarOp: {
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto vSpill;
    const double b = VM_Read<double>(sp - 16), a = VM_Read<double>(sp);
    if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto vSpill;
    sp += 16;
    VM_DPUSH_REAL(DecodedArithBy(op->arith, a, b));
}
dVarVarOpReturn: {
    // At depth 0 the operation alone: the "ret" ends the run by its handler.
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL || VM_Read<uint32_t>(sp + 28) != VALUE_REAL) goto dWord;
    const double b = VM_Read<double>(sp), a = VM_Read<double>(sp + 16);
    if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto dWord;
    sp += 16;
    WriteRealSlot(sp, DecodedArithBy(op->arith, a, b));
    if (frame->callDepth == 0) {
        lastWord = op->word;
        VM_DNEXT(op->linkOp);
    }
    goto dReturnNow;
}
dIndexPush: {
    double x;
    uint64_t payload;
    uint32_t kind;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    const int32_t index = Convert_TruncToInt32(x);
    const ScriptValue* text = nullptr;
    if (!VM_LoadLocalElement(locals, op->destSlot, op->dest, index, &payload, &kind, &text)) {
        // A text ("w = words[i]"): held, not copied.
        if (!text) goto dWord;
        sp = IndexedText(locals, op, text->str, sp);
        if (op->storesLocal) {
            VM_DNEXT(op + 2);
        }
        VM_DNEXT_GROWN(op + 1);
    }
    if (op->storesLocal) {
        VM_DNEXT(StoreReadNumber(locals, op + 1, payload, kind));
    }
    if (kind == VALUE_REAL) VM_DPUSH_REAL(RealOfPayload(payload));
    sp -= 16;
    WriteNumberSlot(sp, payload, kind);
    VM_DNEXT_GROWN(op + 1);
}
    // The value stored by the element entry's path; when that path cannot,
    // the value is pushed as DK_OP_CONST pushes it and the element entry runs.
#define VM_DECODED_INTO_ELEMENT(n, name)                                                           \
    dConstIntoElement##name : {                                                                    \
        double x;                                                                                  \
        if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;                                        \
        ScriptValue value;                                                                         \
        value.real = DecodedArithConstant<n>(x, op);                                               \
        value.kind = VALUE_REAL;                                                                   \
        const VMDecodedOp* store = op->linkOp;                                                     \
        if (((op->flags & DF_INDEX_IS_SOURCE) || DecodedSourceReal(store, locals, frame, &x)) &&          \
            VM_StoreLocalNumber(locals, store->destSlot, store->dest, Convert_TruncToInt32(x), value)) {            \
            VM_DNEXT(store + 1);                                                                                    \
        }                                                                                          \
        sp -= 16;                                                                                  \
        WriteRealSlot(sp, value.real);                                                             \
        VM_DNEXT_GROWN(store);                                                                     \
    }
    VM_DECODED_INTO_ELEMENT(DA_ADD, Add)
    VM_DECODED_INTO_ELEMENT(DA_SUB, Sub)
    VM_DECODED_INTO_ELEMENT(DA_MUL, Mul)
    VM_DECODED_INTO_ELEMENT(DA_DIV, Div)
    VM_DECODED_INTO_ELEMENT(DA_MOD, Mod)
#undef VM_DECODED_INTO_ELEMENT
    // One-statement loops: the locals found once, then round after round
    // (ElementRounds); what the rounds leave to the body's entry goes there.
dTightElement: {
    const VMDecodedOp* store = op->linkOp;
    const VMDecodedOp* step = op->loopOp;
    const ScriptValue* source = locals ? DecodedSource(op, locals, frame) : nullptr;
    const ScriptValue* index = locals ? VM_LocalAt(locals, store->slot, store->id) : nullptr;
    ScriptValue* holder = locals ? VM_LocalAt(locals, store->destSlot, store->dest) : nullptr;
    ScriptValue* stepped;
    TightTest test;
    const bool stepLocals = TightLoopLocals(step, locals, frame, nullptr, &stepped, &test);
    if (!source || !index || !holder || !stepLocals)
        goto* decodedLabels[op->kind];
    ScriptArray* array = holder->kind == VALUE_ARRAY ? holder->arr : nullptr;
    // Written in place only by its owner or its one holder, as the store's path.
    if (!array || (array->owner != holder && array->refcount != 1) || array->rows < 1 || !array->rowsTable ||
        !array->rowsTable[0].values)
        goto* decodedLabels[op->kind];
    const uint32_t length = FirstRowLength(array);
    ScriptValue* row = array->rowsTable[0].values;
    int64_t rounds = 0;
    const VMDecodedOp* to = op;
    switch (op->kind - DK_CONST_INTO_ELEMENT) {
#define VM_TIGHT_CASE(n)                                                                                         \
    case n:                                                                                                      \
        to = ElementRounds<n>(op, source, index, row, length, stepped, test, &rounds);                          \
        break;
        VM_TIGHT_CASE(DA_ADD)
        VM_TIGHT_CASE(DA_SUB)
        VM_TIGHT_CASE(DA_MUL)
        VM_TIGHT_CASE(DA_DIV)
        VM_TIGHT_CASE(DA_MOD)
#undef VM_TIGHT_CASE
    }
    if (rounds > 0 && !array->owner) array->owner = holder;
    if (to == op) goto* decodedLabels[op->kind];
    VM_DNEXT(to);
}
dTightAccumulate: {
    const VMDecodedOp* step = op->loopOp;
    auto* first = locals ? const_cast<ScriptValue*>(DecodedSource(op, locals, frame)) : nullptr;
    const ScriptValue* second = DecodedSecond(op, locals, frame);
    ScriptValue* dest = first;
    if (!(op->flags & DF_DEST_IS_SOURCE)) dest = locals ? VM_LocalAt(locals, op->destSlot, op->dest) : nullptr;
    ScriptValue* stepped;
    TightTest test;
    const bool stepLocals = TightLoopLocals(step, locals, frame, dest, &stepped, &test);
    if (!first || !second || !dest || !stepLocals)
        goto* decodedLabels[op->kind];
    int64_t rounds = 0;
    const VMDecodedOp* to = op;
    // A DK_SOURCES_OP_POP's operation is its arith (add, sub or mul), a
    // DK_ACCUMULATE's its kind.
    switch (op->kind == DK_SOURCES_OP_POP ? DA_COUNT + op->arith : op->kind - DK_ACCUMULATE) {
#define VM_TIGHT_CASE(n)                                                                       \
    case n: to = AccumulateRounds<n>(op, first, second, dest, stepped, test, &rounds); break; \
    case DA_COUNT + n:                                                                         \
        if constexpr (n <= DA_MUL)                                                             \
            to = AccumulateRounds<n, false>(op, first, second, dest, stepped, test, &rounds);  \
        break;
        VM_TIGHT_CASE(DA_ADD)
        VM_TIGHT_CASE(DA_SUB)
        VM_TIGHT_CASE(DA_MUL)
        VM_TIGHT_CASE(DA_DIV)
        VM_TIGHT_CASE(DA_MOD)
#undef VM_TIGHT_CASE
    }
    if (to == op) goto* decodedLabels[op->kind];
    VM_DNEXT(to);
}
    // The element read as DK_INDEX_PUSH reads it (a plain real only), the
    // operation and store as DK_VV_OP_POP's; else the push alone.
#define VM_DECODED_ELEMENT_ACCUMULATE(n, name)                                                             \
    dElementAccumulate##name : {                                                                           \
        double a, i;                                                                                       \
        uint64_t payload;                                                                                  \
        uint32_t kind;                                                                                     \
        ScriptValue* read = DecodedSourceRealAt(op, locals, frame, &a);                                    \
        const VMDecodedOp* element = op->linkOp;                                                           \
        if (!read || !DecodedSourceReal(element, locals, frame, &i) ||                                            \
            !VM_LoadLocalElement(locals, element->destSlot, element->dest, Convert_TruncToInt32(i), &payload, &kind) ||       \
            kind != VALUE_REAL)                                                                            \
            goto dWord;                                                                                    \
        double b;                                                                                          \
        std::memcpy(&b, &payload, sizeof b);                                                               \
        if ((n == DA_DIV || n == DA_MOD) && std::fabs(b) < 1e-10) goto dWord;                              \
        if (op->flags & DF_DEST_IS_SOURCE)                                                                 \
            read->real = DecodedArith<n>(a, b);                                                            \
        else if (!DecodedStoreReal(locals, op->destSlot, op->dest, DecodedArith<n>(a, b)))                 \
            goto dWord;                                                                                    \
        VM_DNEXT(op + 1);                                                                                  \
    }
    VM_DECODED_ELEMENT_ACCUMULATE(DA_ADD, Add)
    VM_DECODED_ELEMENT_ACCUMULATE(DA_SUB, Sub)
    VM_DECODED_ELEMENT_ACCUMULATE(DA_MUL, Mul)
    VM_DECODED_ELEMENT_ACCUMULATE(DA_DIV, Div)
    VM_DECODED_ELEMENT_ACCUMULATE(DA_MOD, Mod)
#undef VM_DECODED_ELEMENT_ACCUMULATE
dTightElementAccumulate: {
    const VMDecodedOp* element = op->linkOp;
    const VMDecodedOp* step = op->loopOp;
    const ScriptValue* first = locals ? DecodedSource(op, locals, frame) : nullptr;
    const ScriptValue* index = locals ? VM_LocalAt(locals, element->slot, element->id) : nullptr;
    ScriptValue* holder = locals ? VM_LocalAt(locals, element->destSlot, element->dest) : nullptr;
    ScriptValue* dest = const_cast<ScriptValue*>(first);
    if (!(op->flags & DF_DEST_IS_SOURCE)) dest = locals ? VM_LocalAt(locals, op->destSlot, op->dest) : nullptr;
    ScriptValue* stepped;
    TightTest test;
    const bool stepLocals = TightLoopLocals(step, locals, frame, dest, &stepped, &test);
    if (!first || !index || !holder || !dest || !stepLocals)
        goto* decodedLabels[op->kind];
    ScriptArray* array = holder->kind == VALUE_ARRAY ? holder->arr : nullptr;
    if (!array || array->rows < 1 || !array->rowsTable || !array->rowsTable[0].values) goto* decodedLabels[op->kind];
    const uint32_t length = FirstRowLength(array);
    int64_t rounds = 0;
    const VMDecodedOp* to = op;
    switch (op->kind - DK_ELEMENT_ACCUMULATE) {
#define VM_TIGHT_CASE(n)                                                                                       \
    case n:                                                                                                    \
        to = ElementAccumulateRounds<n>(op, first, index, array->rowsTable[0].values, length, dest,            \
                                        stepped, test, &rounds);                                               \
        break;
        VM_TIGHT_CASE(DA_ADD)
        VM_TIGHT_CASE(DA_SUB)
        VM_TIGHT_CASE(DA_MUL)
        VM_TIGHT_CASE(DA_DIV)
        VM_TIGHT_CASE(DA_MOD)
#undef VM_TIGHT_CASE
    }
    if (rounds > 0 && !array->owner) array->owner = holder;
    if (to == op) goto* decodedLabels[op->kind];
    VM_DNEXT(to);
}
dIndexPop: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x) ||
        !VM_StoreLocalElement(locals, op->destSlot, op->dest, Convert_TruncToInt32(x), sp, VM_VAR))
        goto dWord;
    sp += 16;
    VM_DNEXT(op + 1);
}
#define VM_DECODED_ARITH(n, name)                                                     \
    dOpConst##name : {                                                                \
        double x;                                                                     \
        if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;                           \
        VM_DPUSH_REAL(DecodedArithConstant<n>(x, op));                                \
    }                                                                                 \
    dOpConstPop##name : {                                                             \
        double x;                                                                     \
        if (!DecodedSourceReal(op, locals, frame, &x) ||                                      \
            !DecodedStoreReal(locals, op->destSlot, op->dest, DecodedArithConstant<n>(x, op))) \
            goto dWord;                                                                       \
        VM_DNEXT(op + 1);                                                                     \
    }                                                                                 \
    dVarVarPop##name : {                                                              \
        if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL || VM_Read<uint32_t>(sp + 28) != VALUE_REAL) \
            goto dWord;                                                               \
        const double b = VM_Read<double>(sp), a = VM_Read<double>(sp + 16);           \
        if ((n == DA_DIV || n == DA_MOD) && std::fabs(b) < 1e-10) goto dWord;         \
        if (!DecodedStoreReal(locals, op->destSlot, op->dest, DecodedArith<n>(a, b))) goto dWord; \
        sp += 32;                                                                     \
        VM_DNEXT(op + 1);                                                             \
    }
    VM_DECODED_ARITH(DA_ADD, Add)
    VM_DECODED_ARITH(DA_SUB, Sub)
    VM_DECODED_ARITH(DA_MUL, Mul)
    VM_DECODED_ARITH(DA_DIV, Div)
    VM_DECODED_ARITH(DA_MOD, Mod)
#undef VM_DECODED_ARITH
    // The inner operation's constant is never 0 for div and mod (the decoder
    // leaves those to the handler).
#define VM_DECODED_ACCUMULATE(n, name)                                                           \
    dAccumulate##name : {                                                                        \
        double a, x;                                                                             \
        ScriptValue* read = DecodedSourceRealAt(op, locals, frame, &a);                          \
        if (!read) goto dWord;                                                                   \
        const ScriptValue* second = DecodedSecond(op, locals, frame);           \
        if (!second) goto dWord;                                                                 \
        if (second->kind != VALUE_REAL) goto dWord;                                              \
        x = op->arith == DA_MOD ? VM_ConstantRemainder(second->real, op->constant, op->inverse, op->shift) \
                                : DecodedArithBy(op->arith, second->real, op->constant);                               \
        if ((n == DA_DIV || n == DA_MOD) && std::fabs(x) < 1e-10) goto dWord;                    \
        if (op->flags & DF_DEST_IS_SOURCE) {                                                     \
            /* a plain real a moment ago: no text or array to let go of */                      \
            read->real = DecodedArith<n>(a, x);                                                  \
        } else if (!DecodedStoreReal(locals, op->destSlot, op->dest, DecodedArith<n>(a, x))) {   \
            goto dWord;                                                                          \
        }                                                                                        \
        VM_DNEXT(op + 1);                                                                        \
    }
    VM_DECODED_ACCUMULATE(DA_ADD, Add)
    VM_DECODED_ACCUMULATE(DA_SUB, Sub)
    VM_DECODED_ACCUMULATE(DA_MUL, Mul)
    VM_DECODED_ACCUMULATE(DA_DIV, Div)
    VM_DECODED_ACCUMULATE(DA_MOD, Mod)
#undef VM_DECODED_ACCUMULATE
// A compare-and-branch entry's branch counted, and every 4096th the message
// pump: a watch begun there has the word loop go on from where the branch
// leads (taken: whether the branch goes to its target).
// (The count tested after its step: the same branches as the word loop's
// test before it, one instruction fewer.)
#define VM_DECODED_COUNT_BRANCH(taken)                                 \
    do {                                                               \
        if (((VM_BranchCounter += 1) & 0xFFF) == 0) {                  \
            pc = op->next;                                             \
            frame->pc = pc;                                            \
            VM_ProcessMessages();                                      \
            watched = Watched();                                       \
            if (watched) {                                             \
                ops = nullptr;                                         \
                lastWord = op->lastWord;                               \
                if (taken) pc = op->target;                            \
                VM_NEXT();                                             \
            }                                                          \
        }                                                              \
    } while (0)
// The branch of a compare-and-branch entry, to its target when taken, by a
// jump of each way: the target of each is then its own to predict.
#define VM_DJUMP(to)              \
    do {                          \
        op = (to);                \
        __asm__ volatile("");     \
        goto* op->label;          \
    } while (0)
#define VM_DECODED_TAKE(taken)                            \
    do {                                                  \
        const bool goes = (taken);                        \
        VM_DECODED_COUNT_BRANCH(goes);                    \
        if (goes) VM_DJUMP(op->targetOp);                 \
        VM_DNEXT(op + 1);                                 \
    } while (0)
// The same where the comparison gave holds.
#define VM_DECODED_BRANCH(holds) VM_DECODED_TAKE((holds) == (op->branchIfTrue != 0))
// Whether the branch of an entry whose comparison is its own field goes to
// its target, for the difference d.
#define VM_DECODED_TAKEN(entry, d) (((entry)->taken >> VM_ToleranceRegion((d), MathEpsilon)) & 1u)
    // The step as its OP_CONST_POP, or (bySource) its SOURCES_OP_POP; then
    // the test as its COMPARE_BRANCH, or (sources) its SOURCES_COMPARE_BRANCH;
    // the "b" between them and the test's branch counted in one go. Each has
    // a label of its own, so the loops stepped by and tested against a
    // constant keep their path as it was. A round on which either branch is
    // the one that pumps, or whose test reads no real, goes on from the step
    // by its Counted path: the "b" counted by itself, then the test's own
    // entry, so the pump comes where the word loop has it.
#define VM_DECODED_LOOP(label, bySource, sources, added)                                             \
    label: {                                                                                         \
    /* the constants are read after the lookups: no real waits in memory */                        \
    /* across one */                                                                                 \
    ScriptValue* read;                                                                               \
    if (!DecodedRealAt(op->source, op->id, op->slot, &op->caches[VC_SOURCE], locals, frame, &read))   \
        goto dWord;                                                                                  \
    double by;                                                                                       \
    if (!(bySource)) by = op->constant;                                                              \
    else if (!DecodedSecondReal(op, locals, frame, &by)) goto dWord;                                 \
    double x = read->real;                                                                           \
    const double stepped = (added) ? x + by                                                          \
                           : !(bySource) && op->arith == DA_MOD                                      \
                               ? VM_ConstantRemainder(x, op->constant, op->inverse, op->shift)      \
                               : DecodedArithBy(op->arith, x, by);                                   \
    if ((added) || (op->flags & DF_DEST_IS_SOURCE)) {                                                \
        read->real = stepped;                                                                        \
    } else if (!DecodedStoreReal(locals, op->destSlot, op->dest, stepped)) {                         \
        goto dWord;                                                                                  \
    }                                                                                                \
    const VMDecodedOp* const test = op->linkOp;                                                      \
    /* the local just written is the real stored */                                                  \
    double bound;                                                                                    \
    if (op->flags & DF_TEST_READS_DEST) {                                                            \
        x = stepped;                                                                                 \
        if (!(sources)) bound = test->constant;                                                      \
        else if (!DecodedSecondReal(test, locals, frame, &bound)) goto label##Counted;               \
    } else if (sources) {                                                                            \
        if (!DecodedSourcesReal(test, locals, frame, &x, &bound)) goto label##Counted;               \
    } else {                                                                                         \
        if (!DecodedSourceReal(test, locals, frame, &x)) goto label##Counted;                        \
        bound = test->constant;                                                                      \
    }                                                                                                \
    const bool taken = VM_DECODED_TAKEN(test, x - bound);                                            \
    /* a count that steps over a multiple of 4096 ends below the branches */                       \
    /* added: one test of the sum stored, none of the count before it */                            \
    const uint32_t branches = 1u + op->jumps, after = VM_BranchCounter + branches;                   \
    if (__builtin_expect((after & 0xFFF) < branches, 0)) goto label##Counted;                        \
    VM_BranchCounter = after;                                                                        \
    if (taken) VM_DJUMP(test->targetOp);                                                             \
    VM_DNEXT(test + 1);                                                                              \
    }                                                                                                \
    label##Counted:                                                                                  \
    if (op->jumps) {                                                                                 \
        lastWord = VM_Read<uint32_t>(code + op->next);                                               \
        if ((VM_BranchCounter++ & 0xFFF) == 0xFFF) {                                                 \
            frame->pc = op->jumpEnd;                                                                 \
            VM_ProcessMessages();                                                                    \
            watched = Watched();                                                                     \
            if (watched) {                                                                           \
                ops = nullptr;                                                                       \
                pc = op->link;                                                                       \
                VM_NEXT();                                                                           \
            }                                                                                        \
        }                                                                                            \
    }                                                                                                \
    VM_DNEXT(op->linkOp);
    VM_DECODED_LOOP(dLoop, false, false, false)
    VM_DECODED_LOOP(dLoopToSource, false, true, false)
    VM_DECODED_LOOP(dSourceLoop, true, false, false)
    VM_DECODED_LOOP(dSourceLoopToSource, true, true, false)
    // A step that adds to its local in place: no operation or place to ask about.
    VM_DECODED_LOOP(dLoopAdd, false, false, true)
    VM_DECODED_LOOP(dLoopToSourceAdd, false, true, true)
#undef VM_DECODED_LOOP
#define VM_DECODED_COMPARE(n, name)                                                  \
    dCompare##name : {                                                               \
        double x;                                                                    \
        if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;                          \
        VM_DECODED_TAKE(VM_DECODED_TAKEN(op, x - op->constant));                     \
    }
    VM_DECODED_COMPARE(DC_SLT, Slt)
    VM_DECODED_COMPARE(DC_SLE, Sle)
    VM_DECODED_COMPARE(DC_SEQ, Seq)
    VM_DECODED_COMPARE(DC_SNE, Sne)
    VM_DECODED_COMPARE(DC_SGE, Sge)
    VM_DECODED_COMPARE(DC_SGT, Sgt)
#undef VM_DECODED_COMPARE
    // Operations of sources, constants and the value on the stack, on plain
    // reals; anything else runs the first instruction alone.
dSourcesOp: {
    double a, b;
    if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;
    if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto dWord;
    VM_DPUSH_REAL(DecodedArithBy(op->arith, a, b));
}
// The result r of a fused entry ending in a pop, stored as the pop stores it;
// where the pop's path cannot, r goes on the stack (in place of the value the
// entry took from the stack when it took one) and the pop's entry runs.
#define VM_DECODED_STORE(r, pushes)                                    \
    do {                                                               \
        const double stored = (r);                                     \
        if (DecodedStore(op, locals, frame, stored)) {                 \
            VM_DNEXT(op + 1);                                          \
        }                                                              \
        if (pushes) sp -= 16;                                          \
        WriteRealSlot(sp, stored);                                     \
        VM_DNEXT_GROWN(ops[(op->next - 8) >> 2]);                      \
    } while (0)
dSourcesOpPop: {
    double a, b;
    if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;
    if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto dWord;
    VM_DECODED_STORE(DecodedArithBy(op->arith, a, b), true);
}
dOpConstStore: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    VM_DECODED_STORE(DecodedStepBy(op, x), true);
}
dTopConstOpPop:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
vTopConstOpPop: {
    const double r = DecodedStepBy(op, VM_Read<double>(sp - 16));
    VM_DECODED_STORE(r, true);
}
dSourcesCompareBranch: {
    double a, b;
    if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;
    VM_DECODED_TAKE(VM_DECODED_TAKEN(op, a - b));
}
dTopSourceOp:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
vTopSourceOp: {
    double b;
    if (!DecodedSourceReal(op, locals, frame, &b)) goto vSpill;
    if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto vSpill;
    VM_DPUSH_REAL(DecodedArithBy(op->arith, VM_Read<double>(sp - 16), b));
}
dTopSourceOpPop:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
vTopSourceOpPop: {
    double b;
    if (!DecodedSourceReal(op, locals, frame, &b)) goto vSpill;
    if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto vSpill;
    const double r = DecodedArithBy(op->arith, VM_Read<double>(sp - 16), b);
    VM_DECODED_STORE(r, true);
}
// A DK_SOURCES_OP and the DK_TOP_SOURCE_OP_POP after it as the two give it;
// where either would run its first instruction alone, the first runs by itself.
dSourcesThenPop: {
    const VMDecodedOp* then = op + 1;
    // The third source's place first: a lookup of it then finds no real of
    // the first two waiting in memory across it.
    ScriptValue* third;
    double a, b;
    if (!DecodedRealAt(then->source, then->id, then->slot, &then->caches[VC_SOURCE], locals, frame, &third) ||
        !DecodedSourcesReal(op, locals, frame, &a, &b))
        goto dSourcesOp;
    const double c = third->real;
    if (((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) ||
        ((then->arith == DA_DIV || then->arith == DA_MOD) && std::fabs(c) < 1e-10))
        goto dSourcesOp;
    const double r = DecodedArithBy(then->arith, DecodedArithBy(op->arith, a, b), c);
    op = then;
    VM_DECODED_STORE(r, true);
}
    // The same operations by their operation's own path (the labels by
    // arith): anything these do not take goes as the entry's first
    // instruction alone, as above.
#define VM_DECODED_ARITH_BY(n, name)                                                 \
    dSourcesOp##name : {                                                            \
        double a, b;                                                                 \
        if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;              \
        if (n == DA_DIV && std::fabs(b) < 1e-10) goto dWord;                         \
        VM_DPUSH_REAL(DecodedArith<n>(a, b));                                        \
    }                                                                                \
    dSourcesOpPop##name : {                                                         \
        double a, b;                                                                 \
        if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;              \
        if (n == DA_DIV && std::fabs(b) < 1e-10) goto dWord;                         \
        VM_DECODED_STORE(DecodedArith<n>(a, b), true);                               \
    }                                                                                \
    dTopSourceOp##name:                                                             \
        if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;                    \
        sp += 16;                                                                    \
    vTopSourceOp##name : {                                                          \
        double b;                                                                    \
        if (!DecodedSourceReal(op, locals, frame, &b)) goto vSpill;                  \
        if (n == DA_DIV && std::fabs(b) < 1e-10) goto vSpill;                        \
        VM_DPUSH_REAL(DecodedArith<n>(VM_Read<double>(sp - 16), b));                 \
    }                                                                                \
    dTopSourceOpPop##name:                                                          \
        if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;                    \
        sp += 16;                                                                    \
    vTopSourceOpPop##name : {                                                       \
        double b;                                                                    \
        if (!DecodedSourceReal(op, locals, frame, &b)) goto vSpill;                  \
        if (n == DA_DIV && std::fabs(b) < 1e-10) goto vSpill;                        \
        VM_DECODED_STORE(DecodedArith<n>(VM_Read<double>(sp - 16), b), true);        \
    }                                                                                \
    dConstSourceOp##name : {                                                        \
        double b;                                                                    \
        if (!DecodedSourceReal(op, locals, frame, &b)) goto dWord;                   \
        if (n == DA_DIV && std::fabs(b) < 1e-10) goto dWord;                         \
        VM_DPUSH_REAL(DecodedArith<n>(op->constant, b));                             \
    }
    VM_DECODED_ARITH_BY(DA_ADD, Add)
    VM_DECODED_ARITH_BY(DA_SUB, Sub)
    VM_DECODED_ARITH_BY(DA_MUL, Mul)
    VM_DECODED_ARITH_BY(DA_DIV, Div)
#undef VM_DECODED_ARITH_BY
    // A DK_SOURCES_THEN_POP of add, sub or mul by the two operations' own path.
#define VM_DECODED_THEN_POP_BY(n, m, name)                                                                   \
    dSourcesThenPop##name : {                                                                               \
        const VMDecodedOp* then = op + 1;                                                                   \
        ScriptValue* third;                                                                                  \
        double a, b;                                                                                         \
        if (!DecodedRealAt(then->source, then->id, then->slot, &then->caches[VC_SOURCE], locals, frame, &third) || \
            !DecodedSourcesReal(op, locals, frame, &a, &b))                                                  \
            goto dSourcesOp;                                                                                 \
        const double r = DecodedArith<m>(DecodedArith<n>(a, b), third->real);                                \
        op = then;                                                                                           \
        VM_DECODED_STORE(r, true);                                                                           \
    }
    VM_DECODED_THEN_POP_BY(DA_ADD, DA_ADD, AddAdd)
    VM_DECODED_THEN_POP_BY(DA_ADD, DA_SUB, AddSub)
    VM_DECODED_THEN_POP_BY(DA_ADD, DA_MUL, AddMul)
    VM_DECODED_THEN_POP_BY(DA_SUB, DA_ADD, SubAdd)
    VM_DECODED_THEN_POP_BY(DA_SUB, DA_SUB, SubSub)
    VM_DECODED_THEN_POP_BY(DA_SUB, DA_MUL, SubMul)
    VM_DECODED_THEN_POP_BY(DA_MUL, DA_ADD, MulAdd)
    VM_DECODED_THEN_POP_BY(DA_MUL, DA_SUB, MulSub)
    VM_DECODED_THEN_POP_BY(DA_MUL, DA_MUL, MulMul)
#undef VM_DECODED_THEN_POP_BY
    // "x mod C" compared at once, and "x div C" stored, by a whole C: the
    // operation is known, and so is that the constant has its reciprocal.
dOpConstCompareRemainder: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    const double r = VM_WholeConstantRemainder(x, op->constant, op->inverse, op->shift);
    op = op->linkOp;
    VM_DECODED_TAKE(VM_DECODED_TAKEN(op, r - op->constant));
}
dOpConstStoreQuotient: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    VM_DECODED_STORE(VM_ConstantQuotient(x, op->constant, op->inverse, op->shift), true);
}
    // A real slot under the top that an entry given it there (VM_DPUSH_REAL)
    // cannot take by its path: pushed, and the first instruction runs alone.
vSpill:
    sp -= 16;
    goto dWord;
vTargetIndexPop: {
    double x;
    ScriptValue number;
    ScriptValue_InitReal(&number, VM_Read<double>(sp - 16));
    if (!DecodedSourceReal(op, locals, frame, &x) ||
        !VM_StoreElementNumber(DecodedDest(op, locals, frame), Convert_TruncToInt32(x), number))
        goto vSpill;
    VM_DNEXT(op + 1);
}
vElementAtPop: {
    VMElementPlace at;
    ScriptValue number;
    ScriptValue_InitReal(&number, VM_Read<double>(sp - 16));
    if (!DecodedElementPlace(op, locals, frame, &at) ||
        !VM_StoreElementNumberAt(DecodedDest(op, locals, frame), at, number))
        goto vSpill;
    VM_DNEXT(op + 1);
}
#undef VM_DECODED_STORE
dTopConstOp:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
vTopConstOp:
    VM_DPUSH_REAL(DecodedStepBy(op, VM_Read<double>(sp - 16)));
dTargetIndexPush: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    const ScriptValue* element = VM_ExistingElement(
        DecodedDest(op, locals, frame),
        Convert_TruncToInt32(x));
    uint64_t payload;
    if (!element || !VM_NumberPayload(*element, &payload)) goto dWord;
    if (op->storesLocal && locals) {
        VM_DNEXT(StoreReadNumber(locals, op + 1, payload, element->kind));
    }
    if (element->kind == VALUE_REAL) VM_DPUSH_REAL(element->real);
    sp -= 16;
    WriteNumberSlot(sp, payload, element->kind);
    VM_DNEXT_GROWN(op + 1);
}
dTargetIndexPop: {
    double x;
    ScriptValue number;
    const uint32_t stored = op->storesInt ? VM_INT : VM_VAR;
    if (!DecodedSourceReal(op, locals, frame, &x) || !VM_SlotNumber(sp, stored, &number) ||
        !VM_StoreElementNumber(
            DecodedDest(op, locals, frame),
            Convert_TruncToInt32(x), number))
        goto dWord;
    sp += VM_SlotSize(stored);
    VM_DNEXT(op + 1);
}
dElementAtPush: {
    VMElementPlace at;
    if (!DecodedElementPlace(op, locals, frame, &at)) goto dWord;
    const ScriptValue* element = VM_ExistingElementAt(DecodedDest(op, locals, frame), at);
    if (!element) goto dWord;
    uint64_t payload;
    if (!VM_NumberPayload(*element, &payload)) {
        if (element->kind != VALUE_STRING) goto dWord;
        // Stored into a local and read back at once ("x = a[i]; switch (x)"):
        // the store's entry is run here too.
        const VMDecodedOp* const then = op->nextOp;
        if (then->kind == DK_POP_PUSH && then->nextOp->wholeSwitch) {
            // And switched on at once: the local's hold alone, the cases
            // compare the text it holds, and a real takes the slot.
            char* const text = element->str;
            if (StoreHeldText(locals, then->destSlot, then->dest, text, sp, false)) {
                if (const VMDecodedOp* const at = TextCaseOf(then->nextOp, text)) {
                    sp -= 16;
                    WriteRealSlot(sp, 0.0);
                    if (at->kind != DK_CASE) VM_DNEXT_GROWN(at);
                    lastWord = at->lastWord;
                    VM_DNEXT_GROWN(at->targetOp);
                }
                sp = PushHeldText(sp, text);
                VM_DNEXT_GROWN(then + 1);
            }
        }
        if (then->kind == DK_POP_PUSH && StoreHeldText(locals, then->destSlot, then->dest, element->str, sp, true)) {
            sp -= 16;
            VM_DNEXT_GROWN(then + 1);
        }
        sp = PushHeldText(sp, element->str);
        VM_DNEXT_GROWN(op + 1);
    }
    if ((op->flags & DF_THEN_OPERATE) && element->kind == VALUE_REAL && VM_Read<uint32_t>(sp + 12) == VALUE_REAL) {
        WriteRealSlot(sp, DecodedArithBy(op->arith, VM_Read<double>(sp), element->real));
        VM_DNEXT(op->linkOp + 1);
    }
    if (op->storesLocal && locals) {
        VM_DNEXT(StoreReadNumber(locals, op + 1, payload, element->kind));
    }
    if (element->kind == VALUE_REAL) VM_DPUSH_REAL(element->real);
    sp -= 16;
    WriteNumberSlot(sp, payload, element->kind);
    VM_DNEXT_GROWN(op + 1);
}
dElementAtPop: {
    VMElementPlace at;
    ScriptValue number;
    const uint32_t stored = op->storesInt ? VM_INT : VM_VAR;
    if (!DecodedElementPlace(op, locals, frame, &at) || !VM_SlotNumber(sp, stored, &number) ||
        !VM_StoreElementNumberAt(DecodedDest(op, locals, frame), at, number))
        goto dWord;
    sp += VM_SlotSize(stored);
    VM_DNEXT(op + 1);
}
dElementUpdate: {
    // The element's place and holder first, then the operand's: a lookup of
    // the operand moves no value, so the element found stays where it is.
    VMElementPlace at;
    if (!DecodedElementPlace(op, locals, frame, &at)) goto dWord;
    ScriptValue* const element = WritableRealElement(DecodedDest(op, locals, frame), at);
    if (!element) goto dWord;
    const VMDecodedOp* const operand = op->linkOp;
    double r;
    if (operand->kind == DK_TOP_CONST_OP) {
        r = DecodedStepBy(operand, element->real);
    } else {
        double b;
        if (operand->kind == DK_TOP_SOURCE_OP) {
            if (!DecodedSourceReal(operand, locals, frame, &b)) goto dWord;
        } else {
            VMElementPlace from = at;
            if (!(op->flags & DF_OPERAND_SAME_PLACE) && !DecodedElementPlace(operand, locals, frame, &from)) goto dWord;
            const ScriptValue* const read = VM_ExistingElementAt(DecodedDest(operand, locals, frame), from);
            if (!read || read->kind != VALUE_REAL) goto dWord;
            b = read->real;
        }
        if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto dWord;
        r = DecodedArithBy(op->arith, element->real, b);
    }
    element->real = r;
    VM_DNEXT(op + 1);
}
dTopIntConstOp:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    {
        const int32_t i = Convert_TruncToInt32(VM_Read<double>(sp));
        sp += 12;
        VM_Write<int32_t>(sp, IntArith(op->arith, i, static_cast<int32_t>(op->constant)));
    }
    VM_DNEXT(op + 1);
dTopIntOp:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    {
        const int32_t i = Convert_TruncToInt32(VM_Read<double>(sp));
        sp += 16;
        VM_Write<int32_t>(sp, IntArith(op->arith, VM_Read<int32_t>(sp), i));
    }
    VM_DNEXT(op + 1);
dConstStore:
    if (!DecodedStore(op, locals, frame, op->constant)) goto dWord;
    VM_DNEXT(op + 1);
dTruthBranch: {
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    // From a built-in call whose real result is the top's (its payload alone written).
dTruthBranchOnReal:
    const bool holds = VM_RealIsTrue(VM_Read<double>(sp), op->word);
    sp += 16;
    VM_DECODED_BRANCH(holds);
}
dOpConstCompare: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    const double r = DecodedStepBy(op, x);
    op = op->linkOp;
    VM_DECODED_TAKE(VM_DECODED_TAKEN(op, r - op->constant));
}
dTopSourceCompareBranch:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
vTopSourceCompareBranch: {
    double b;
    if (!DecodedSourceReal(op, locals, frame, &b)) goto vSpill;
    VM_DECODED_TAKE(VM_DECODED_TAKEN(op, VM_Read<double>(sp - 16) - b));
}
dTopConstCompareBranch:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
vTopConstCompareBranch: {
    VM_DECODED_TAKE(VM_DECODED_TAKEN(op, VM_Read<double>(sp - 16) - op->constant));
}
dCountBranch: {
    const int32_t count = IntArith(op->arith, VM_Read<int32_t>(sp), static_cast<int32_t>(op->constant));
    VM_Write<int32_t>(sp, count);
    VM_DECODED_BRANCH(count > 0);
}
dJump:
    // Always to its target: no way to choose.
    VM_DECODED_COUNT_BRANCH(true);
    VM_DNEXT(op->targetOp);
dPopPush:
    if (!StoreAndKeep(locals, op->destSlot, op->dest, sp)) goto dWord;
    VM_DNEXT(op + 1);
dJumpDrop: {
    // The jump counted and pumping as DK_JUMP's; the drop as popz.v's entry
    // makes it, unless the pump has the word loop run from the target.
    lastWord = op->lastWord;
    if ((VM_BranchCounter++ & 0xFFF) == 0xFFF) {
        pc = op->next;
        frame->pc = pc;
        VM_ProcessMessages();
        watched = Watched();
        if (watched) {
            ops = nullptr;
            pc = op->target;
            VM_NEXT();
        }
    }
    const VMDecodedOp* const dropping = op->targetOp;
    const uint32_t kind = VM_Read<uint32_t>(sp + 12) & KIND_MASK;
    if (kind == VALUE_STRING) MemMgr_Free(VM_Read<char*>(sp));
    else if (kind == VALUE_ARRAY) VM_FreeSlot(sp, VM_VAR);
    sp += 16;
    lastWord = dropping->word;
    VM_DNEXT(dropping + 1);
}
dSourceCompareOpConst: {
    double a, b;
    if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;
    VM_DECODED_TAKE(VM_DECODED_TAKEN(op, a - DecodedStepBy(op, b)));
}
dTruthPairBranch: {
    // As and, or and xor of two ".b" take them, then the branch on the result.
    const int32_t y = VM_Read<int32_t>(sp), x = VM_Read<int32_t>(sp + 4);
    const bool holds = op->arith == 0   ? x == 1 && y == 1
                       : op->arith == 1 ? x == 1 || y == 1
                                        : (x != 0) != (y != 0);
    sp += 8;
    VM_DECODED_BRANCH(holds);
}
    // A comparison and the join after it (the pair's entry, op from then on):
    // the comparison's truth y (0 or 1) is joined to the ".b" x under the
    // value it took, which is popped, as the two entries give it.
#define VM_JOINED_BRANCH(x, y)                                     \
    do {                                                           \
        const int32_t under = (x);                                 \
        const bool truth = (y);                                    \
        ++op;                                                      \
        VM_DECODED_BRANCH(op->arith == 0   ? under == 1 && truth   \
                          : op->arith == 1 ? under == 1 || truth   \
                                           : (under != 0) != truth); \
    } while (0)
dSourceConstCompareJoinedBranch: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    sp += 4;
    VM_JOINED_BRANCH(VM_Read<int32_t>(sp - 4), DecodedHolds(op, x - op->constant));
}
dTopConstCompareJoinedBranch:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 20;
    VM_JOINED_BRANCH(VM_Read<int32_t>(sp - 4), DecodedHolds(op, VM_Read<double>(sp - 20) - op->constant));
dSourcesCompareJoinedBranch: {
    double a, b;
    if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;
    sp += 4;
    VM_JOINED_BRANCH(VM_Read<int32_t>(sp - 4), DecodedHolds(op, a - b));
}
#undef VM_JOINED_BRANCH
#undef VM_DECODED_BRANCH
    // A comparison and the and.b.b, or.b.b or xor.b.b after it: the truth y
    // joined to the ".b" under the value it took (at sp), as the word gives
    // it, and the entry after the word goes on.
#define VM_JOINED_KEPT(y)                                                      \
    do {                                                                       \
        const bool truth = (y);                                                \
        const uint32_t join = VM_Opcode(op[1].word);                           \
        const int32_t under = VM_Read<int32_t>(sp);                            \
        VM_Write<int32_t>(sp, join == OP_AND  ? under == 1 && truth            \
                              : join == OP_OR ? under == 1 || truth            \
                                              : (under != 0) != truth);        \
        VM_DNEXT(op + 2);                                                      \
    } while (0)
dSourceConstCompareJoined: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    VM_JOINED_KEPT(DecodedHolds(op, x - op->constant));
}
dTopConstCompareJoined:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    sp += 16;
    VM_JOINED_KEPT(DecodedHolds(op, VM_Read<double>(sp - 16) - op->constant));
dSourcesCompareJoined: {
    double a, b;
    if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;
    VM_JOINED_KEPT(DecodedHolds(op, a - b));
}
#undef VM_JOINED_KEPT
#undef VM_DECODED_TAKE
#undef VM_DJUMP
#undef VM_DECODED_TAKEN
#undef VM_DECODED_COUNT_BRANCH
dConstSourceOp: {
    double b;
    if (!DecodedSourceReal(op, locals, frame, &b)) goto dWord;
    if ((op->arith == DA_DIV || op->arith == DA_MOD) && std::fabs(b) < 1e-10) goto dWord;
    VM_DPUSH_REAL(DecodedArithBy(op->arith, op->constant, b));
}
dWholeIntoElement: {
    // The store's entry finds the element; the number goes in as pop.v.i puts it, a real.
    const VMDecodedOp* const store = op->linkOp;
    VMElementPlace at;
    if (store->kind == DK_TARGET_INDEX_POP) {
        double x;
        if (!DecodedSourceReal(store, locals, frame, &x) || !VM_PlaceOfIndex(Convert_TruncToInt32(x), &at))
            goto dWord;
    } else if (!DecodedElementPlace(store, locals, frame, &at)) {
        goto dWord;
    }
    // The holder found before the constant is read: no real waits in memory across a lookup.
    ScriptValue* const holder = DecodedDest(store, locals, frame);
    ScriptValue number;
    ScriptValue_InitReal(&number, op->constant);
    if (!VM_StoreElementNumberAt(holder, at, number)) goto dWord;
    VM_DNEXT(op + 1);
}
dTightWholeElement: {
    // The locals and the array found once; the rounds then run out of line.
    const VMDecodedOp* const store = op->linkOp;
    const VMDecodedOp* const step = op->loopOp;
    const VMDecodedOp* const test = step->linkOp;
    if (!locals) goto dWholeIntoElement;
    ScriptValue* const values = locals.values;
    ScriptValue* const holder = DecodedDest(store, locals, frame);
    ScriptArray* const array = holder && holder->kind == VALUE_ARRAY ? holder->arr : nullptr;
    // Written in place only by its owner or its one holder, as the store's path.
    if (!array || (array->owner != holder && array->refcount != 1) || !array->rowsTable) goto dWholeIntoElement;
    const bool readsStepped = (step->flags & DF_TEST_READS_DEST) != 0;
    int64_t rounds = 0;
    const VMDecodedOp* const to = WholeElementRounds(
        op, &values[store->slot], array, &values[step->slot], step->kind == DK_SOURCE_LOOP ? &values[step->slot2] : nullptr,
        readsStepped ? nullptr : &values[test->slot], (step->flags & DF_TEST_SOURCES) ? &values[test->slot2] : nullptr,
        &rounds);
    if (rounds > 0 && !array->owner) array->owner = holder;
    if (to == op) goto dWholeIntoElement;
    VM_DNEXT(to);
}
    // A comparison's ".b" pushed as the comparison's path pushes it.
dSourceConstCompare: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    sp -= 4;
    VM_Write<int32_t>(sp, DecodedHolds(op, x - op->constant));
    VM_DNEXT_GROWN(op + 1);
}
dTopConstCompare:
    if (VM_Read<uint32_t>(sp + 12) != VALUE_REAL) goto dWord;
    {
        const bool holds = DecodedHolds(op, VM_Read<double>(sp) - op->constant);
        sp += 12;
        VM_Write<int32_t>(sp, holds);
    }
    VM_DNEXT(op + 1);
dSourcesCompare: {
    double a, b;
    if (!DecodedSourcesReal(op, locals, frame, &a, &b)) goto dWord;
    sp -= 4;
    VM_Write<int32_t>(sp, DecodedHolds(op, a - b));
    VM_DNEXT_GROWN(op + 1);
}
dPushConst:
    sp -= 16;
    WriteRealSlot(sp, op->constant);
    VM_DNEXT_GROWN(op + 1);
dSourceInt: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    sp -= 4;
    VM_Write<int32_t>(sp, Convert_TruncToInt32(x));
    VM_DNEXT_GROWN(op + 1);
}
dSourceIntOp: {
    double x;
    if (!DecodedSourceReal(op, locals, frame, &x)) goto dWord;
    VM_Write<int32_t>(sp, IntArith(op->arith, VM_Read<int32_t>(sp), Convert_TruncToInt32(x)));
    VM_DNEXT(op + 1);
}
dIntConstOp:
    VM_Write<int32_t>(sp, IntArith(op->arith, VM_Read<int32_t>(sp), static_cast<int32_t>(op->constant)));
    VM_DNEXT(op + 1);
dCase: {
    // Each case compares as its seq does and counts its bt; a case of the
    // other kind, or one whose branch would pump, runs by its instructions.
    const uint32_t kind = VM_Read<uint32_t>(sp + 12);
    if (kind != VALUE_REAL && kind != VALUE_STRING) goto dWord;
    // The cases that can be counted before a branch would pump: the count
    // is added once for the run rather than case by case.
    const uint32_t room = 0xFFF - (VM_BranchCounter & 0xFFF);
    uint32_t done = 0;
    const VMDecodedOp* at = op;
    if (kind == VALUE_STRING) {
        const char* const str = VM_Read<const char*>(sp);
        // The code's own texts are read straight from its table when it has one.
        const VMBuffer* const buffer = frame->codeBuffer;
        const char* const* const texts = buffer ? buffer->strings : nullptr;
        const uint32_t textCount = texts ? static_cast<uint32_t>(buffer->stringCount) : 0;
        for (; done < room && at->kind == DK_CASE && at->source2 != 0; ++done, at = at->nextOp) {
            const uint32_t index = static_cast<uint32_t>(at->id2);
            if (VM_TextsEqual(str, index < textCount ? texts[index] : VM_ConstantText(frame, index))) {
                VM_BranchCounter += done + 1;
                lastWord = at->lastWord;
                VM_DNEXT(at->targetOp);
            }
        }
    } else {
        const double x = VM_Read<double>(sp), e = MathEpsilon;
        // The head of a run compares the run's constants where they lie side
        // by side, each case's branch its own as before; past the room for
        // the count, case by case.
        if (op->caseConstants && static_cast<uint32_t>(op->caseCount) <= room) {
            const double* const constants = op->caseConstants;
            const int32_t count = op->caseCount;
            for (int32_t i = 0; i < count; ++i) {
                // Within the tolerance as below, by the distance's size alone.
                if (std::fabs(x - constants[i]) < e) {
                    const VMDecodedOp* const holding = op->caseEntries[i];
                    VM_BranchCounter += static_cast<uint32_t>(i) + 1;
                    lastWord = holding->lastWord;
                    VM_DNEXT(holding->targetOp);
                }
            }
            VM_BranchCounter += static_cast<uint32_t>(count);
            VM_DNEXT(op->caseEnd);
        }
        for (; done < room && at->kind == DK_CASE && at->source2 == 0; ++done, at = at->nextOp) {
            // Equal within the tolerance, as seq has it (never for NaN).
            const double d = x - at->constant;
            if (-e < d && d < e) {
                VM_BranchCounter += done + 1;
                lastWord = at->lastWord;
                VM_DNEXT(at->targetOp);
            }
        }
    }
    VM_BranchCounter += done;
    if (at == op) goto dWord;
    VM_DNEXT(at);
}
dCaseTexts: {
    // The head of a run that holds its texts and their first bytes: a case
    // whose first byte differs is passed over without reading the texts (a
    // null text reads as ""). Anything else as dCase runs it.
    if (VM_Read<uint32_t>(sp + 12) != VALUE_STRING) goto dCase;
    const VMDecodedOp* const at = TextCaseOf(op, VM_Read<const char*>(sp));
    if (!at) goto dCase;
    if (at == op->caseEnd) VM_DNEXT(at);
    lastWord = at->lastWord;
    VM_DNEXT(at->targetOp);
}
dCallQuick: {
    // The quick form reads the arguments where they lie: the lent ones in
    // their locals (of the kinds the row's function is lent), the pushed
    // ones from sp up, in slots as the row's function reads them. It raises
    // nothing and leaves the stamp where it is; whatever it does not answer
    // goes to the row's function (the row looked up again if the stamp has
    // moved).
    const BuiltinQuickProc quick = op->builtinQuick;
    if (op->builtinStamp != VM_FormStamp || !quick || (reinterpret_cast<uintptr_t>(sp) & 7) != 0) goto dCallBuiltin;
    const ScriptValue* at[BuiltinQuickArguments];
    const int32_t lent = op->source2;
    const VMCallArgument* argument = op->arguments;
    for (int32_t k = lent; k > 0; ++argument) {
        const ScriptValue* local;
        if (__builtin_expect(argument->slot >= 0, 1)) local = &locals.values[argument->slot];
        else if (argument->local < 0) local = &argument->constant;
        else goto dCallBuiltin;
        if (local->kind > VALUE_STRING) goto dCallBuiltin;
        at[--k] = local;
    }
    for (int32_t i = lent; i < op->dest; ++i) at[i] = reinterpret_cast<const ScriptValue*>(sp + 16 * (i - lent));
    builtinResult.reserved = 0;
    ScriptValue_InitReal(&builtinResult, 0.0);
    if (!quick(&builtinResult, at)) goto dCallBuiltin;
    goto dCallBuiltinGoOn;
}
dCallBuiltinGoOn: {
    // A call that changed nothing of what runs next goes on at the next
    // entry. The lent values are the locals' (or constants): only the pushed
    // ones are given back, their count read from the entry again rather than
    // kept across the call.
    sp = ReleasePushedArguments(op, sp);
    if ((op->flags & DF_DROP_RESULT) != 0) {
        // The popz.v after the call, as it drops the value.
        const uint32_t kind = builtinResult.kind & KIND_MASK;
        if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_Free(&builtinResult);
    } else {
        // A branch on the result ("if (f(...))") on a plain real goes
        // straight to its decision: no kind written, no dispatch, no
        // growth to check (the stack is no deeper than at the call).
        const VMDecodedOp* const next = op->nextOp;
        if (next->kind == DK_TRUTH_BRANCH && builtinResult.kind == VALUE_REAL) {
            op = next;
            sp -= 16;
            VM_Write<double>(sp, builtinResult.real);
            goto dTruthBranchOnReal;
        }
        sp -= 16;
        // The result is a whole value of the built-in's own: moved as one block.
        if ((builtinResult.kind & KIND_MASK) == VALUE_ARRAY) VM_MoveToStack(sp, &builtinResult);
        else std::memcpy(sp, &builtinResult, sizeof builtinResult);
    }
    VM_DNEXT_GROWN(op + 1);
}
dCallBuiltin: {
    // The locals' values go below the arguments already pushed, as their
    // pushes would put them, but lent: no copy of a text.
    uint8_t* args = sp - 16 * op->source2;
    if ((reinterpret_cast<uintptr_t>(args) & 7) != 0) goto dWord;
    // The row as this entry last found it while the stamp has not moved
    // (VMDecodedOp::builtin); else looked up and checked. stamp: the
    // stamp's value for a call that may leave it where it is (a data-only
    // row, unprofiled), marked for any other unprofiled one, 0 for a
    // profiled one. The last two move it.
    const BuiltinFunctionEntry* entry;
    uint64_t stamp = VM_FormStamp;
    const uint64_t held = op->builtinStamp;
    if (__builtin_expect(held == stamp, 1)) {
        entry = op->builtin;
    } else if (QuietSince(held & ~BuiltinMovesMark, stamp)) {
        // Marked: the row is not data-only.
        entry = op->builtin;
        stamp |= held & BuiltinMovesMark;
    } else {
        entry = Code_Function_At(op->id2);
        if (!entry || !entry->function || g_TraceFlag) goto dWord;
        const_cast<VMDecodedOp*>(op)->builtin = entry;
        // Read by DK_CALL_QUICK alone.
        const_cast<VMDecodedOp*>(op)->builtinQuick = Code_Function_QuickFor(entry, op->dest);
        if (entry->function != entry->dataOnly) stamp |= BuiltinMovesMark;
        if (CProfiler::Active()) {
            stamp = 0;
            CProfiler::Push(0, op->id2);
        }
    }
    {
        // The first lies highest, as the first push would put it.
        const VMCallArgument* argument = op->arguments;
        for (uint8_t* slot = sp; slot != args; ++argument) {
            slot -= 16;
            const ScriptValue* local;
            // A numbered local is read from its slot (a frame without a list
            // reads unset ones), one kind test for all: an unset one is
            // neither a real nor a text.
            if (__builtin_expect(argument->slot >= 0, 1)) {
                local = &locals.values[argument->slot];
            } else if (argument->local < 0) {
                WriteRealSlot(slot, argument->constant.real);
                continue;
            } else {
                local = locals ? VM_LocalAt(locals, argument->slot, argument->local) : nullptr;
                if (!local) goto dWord;
            }
            const uint32_t kind = local->kind;
            static_assert(VALUE_REAL == 0 && VALUE_STRING == 1, "one unsigned test takes both kinds");
            if (kind > VALUE_STRING) goto dWord;
            VM_Write<uint64_t>(slot, static_cast<uint64_t>(local->i64));
            VM_Write<uint32_t>(slot + 8, 0);
            VM_Write<uint32_t>(slot + 12, kind);
        }
    }
    // The context an error the built-in raises is reported and unwound in:
    // after the call, not the popz.v (an error's unwind reads the stack there).
    VM_CurrentFrame = frame;
    frame->pc = op->callPc;
    frame->instructionSp = args;
    // As the call's handler runs it, on the arguments where they lie.
    builtinResult.reserved = 0;
    ScriptValue_InitReal(&builtinResult, 0.0);
    VM_CurrentBuiltin = entry;
    // A data-only built-in leaves the stamp as it was unless it reports an
    // error or stops the run (either moves it); any other may have changed
    // what runs next, and moves it. 0 is no stamp's value.
    entry->function(&builtinResult, frame->self, frame->other, op->dest, reinterpret_cast<ScriptValue*>(args));
    if (__builtin_expect(VM_FormStamp == stamp, 1)) {
        // Nothing the call did changes what runs next (the usual case): the
        // row is kept for the next call from here.
        const_cast<VMDecodedOp*>(op)->builtinStamp = stamp;
        goto dCallBuiltinGoOn;
    }
    if ((stamp ^ VM_FormStamp) == BuiltinMovesMark) {
        // Not data-only, yet it started no run, raised nothing and made,
        // freed or switched nothing the stamp stands for: this frame's form
        // is still the one for its code (only an unwind, which moves the
        // stamp, gives the frame other code) and for its locals as long as
        // the frame holds them, no one watches and the variables' numbering
        // stands (these move without the stamp). The stamp moves for all
        // else the built-in may have changed.
        VM_CurrentFrame = frame;
        const VMBuffer* const buffer = frame->codeBuffer;
        if (frame->locals == locals && !Watched() && buffer && buffer->decoded &&
            buffer->decoded->generation == Variable_BuiltinGeneration()) {
            if (VM_FormStamp != QuietMovesTo) QuietMovesFrom = VM_FormStamp;
            stamp = ++VM_FormStamp;
            QuietMovesTo = stamp;
            opsStamp = stamp;
            // The row is kept, marked, as a data-only one is.
            const_cast<VMDecodedOp*>(op)->builtinStamp = stamp | BuiltinMovesMark;
            goto dCallBuiltinGoOn;
        }
    }
    lastWord = word = op->lastWord;
    if (stamp == 0 || (stamp & BuiltinMovesMark) != 0) ++VM_FormStamp;
    if (CProfiler::Active()) CProfiler::Pop();
    VM_CurrentFrame = frame;
    // A built-in that raised an error stopped the run (VM_Unwind): no one takes its result.
    const bool stopped = frame->instructionSp == nullptr;
    if (__builtin_expect(stopped, 0)) {
        ScriptValue_Free(&builtinResult);
        ScriptValue_InitReal(&builtinResult, 0.0);
    }
    sp = ReleasePushedArguments(op, sp);
    if ((op->flags & DF_DROP_RESULT) != 0 && !stopped) {
        // The popz.v after the call, as it drops the value.
        const uint32_t kind = builtinResult.kind & KIND_MASK;
        if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_Free(&builtinResult);
        frame->pc = op->next;
    } else {
        sp -= 16;
        if ((builtinResult.kind & KIND_MASK) == VALUE_ARRAY) VM_MoveToStack(sp, &builtinResult);
        else VM_CopyValueFields(sp, reinterpret_cast<const uint8_t*>(&builtinResult));
    }
    // A built-in never moves the frame to other code but by an unwind, which
    // stops the run; the entries of the code found now are compared besides.
    if (__builtin_expect(!stopped && frame->locals == locals && !Watched() &&
                             VM_DecodedOpsQuick(frame, Variable_BuiltinGeneration()) == ops,
                         1)) {
        opsStamp = VM_FormStamp;
        VM_DNEXT_GROWN(op + 1);
    }
    goto afterHandler;
}
    // A script call and its return as their handlers make them, without the
    // handler's dispatch; anything out of the ordinary goes to the handler.
    // The callee's decoded form comes from its buffer, made when missing.
dCallScript: {
    // The callee's code, buffer and form as the entry last found them good
    // (a form with entries), taken as they are while the stamp has not moved.
    // The stamp is read once: the record's stores below may write it as far
    // as the compiler knows, and it is what the callee's entries are good under.
    const uint64_t stamp = VM_FormStamp;
    if (__builtin_expect(op->calleeStamp == stamp, 1)) {
        const CCode* const callee = op->callee;
        VMBuffer* const buffer = op->calleeBuffer;
        const VMDecoded* const form = op->calleeForm;
        if (frame->callDepth >= VM_CallDepthLimit ||
            sp - frame->stackBase < static_cast<int64_t>(sizeof(VMCallFrame)) + 8 + StackHeadroom)
            goto dWord;
        // The stamp was kept only while the profiler was off, and its switch
        // moves the stamp: nothing of this call is recorded.
        VM_CurrentFrame = frame;
        sp = VM_EnterCode<true>(frame, sp, op->dest, op->next, buffer, callee, form->namesLocals, form->locals, ops,
                                op + 1, opsStamp);
        // The program counter and the last word are left as they are: the
        // entries set both before any path that reads them (an entry run by
        // the word loop, the code's end, a growth of the stack).
        locals = frame->locals;
        ops = form->ops;
        opsStamp = stamp;
        // The room the call checked for leaves the new top above the floor.
        VM_DNEXT(form->entries);
    }
    // Else each is looked at again, and taken anew when it has changed.
    const CScript* script = Script_Get(op->id);
    const uint32_t generation = Variable_BuiltinGeneration();
    const CCode* callee = op->callee;
    VMBuffer* buffer = op->calleeBuffer;
    const VMDecoded* form = op->calleeForm;
    auto* cache = const_cast<VMDecodedOp*>(op);
    if (!script || script->GetCode() != callee || !form || callee->bytecode != buffer || buffer->decoded != form ||
        form->data != buffer->data || form->length != buffer->length || form->generation != generation ||
        !VM_UseDecoded || VM_BreakpointsSet != 0) {
        callee = script ? script->GetCode() : nullptr;
        buffer = callee ? callee->bytecode : nullptr;
        if (!buffer || !buffer->data) goto dWord;
        form = VM_DecodedForm(buffer, generation);
        cache->callee = form ? callee : nullptr;
        cache->calleeBuffer = buffer;
        cache->calleeForm = form;
    }
    // A constant and a traced call go by the handler; a form just made
    // moved the stamp, and the one after it is kept. A call passing fewer
    // arguments than the callee's entries read has its view widened here
    // each time (VM_FitRegisters), never by the quick path. Nor does a call
    // the profiler records, nor its return: their stamps are not kept.
    const bool byHandler = callee->kind == CODE_CONSTANT || g_TraceFlag;
    const bool profiled = CProfiler::Active();
    cache->calleeStamp =
        form && form->ops && !byHandler && !profiled && op->dest >= form->registersRead ? VM_FormStamp : 0;
    if (byHandler || frame->callDepth >= VM_CallDepthLimit ||
        sp - frame->stackBase < static_cast<int64_t>(sizeof(VMCallFrame)) + 8 + StackHeadroom)
        goto dWord;
    VM_CurrentFrame = frame;
    sp = VM_EnterCode(frame, sp, op->dest, op->next, buffer, callee, !form || form->namesLocals,
                      form ? form->locals : VM_LocalTableOf(buffer), ops, op + 1, profiled ? 0 : opsStamp);
    if (profiled) CProfiler::Push(1, callee->codeIndex);
    lastWord = op->word;
    pc = 0;
    locals = frame->locals;
    ops = form ? form->ops : nullptr;
    opsStamp = VM_FormStamp;
    if (__builtin_expect(ops != nullptr, 1)) {
        VM_FitRegisters(form);
        VM_DNEXT(form->entries);
    }
    VM_NEXT();
}
dReturn:
    if (frame->callDepth == 0) goto dWord;
dReturnNow: {
    // The returned ".v" moves as it is: a value on the stack owns no array.
    VMCallFrame* call = frame->callFrame;
    // Where the "ret" ends: a DK_PUSH_RETURN's next is the ret's own, a
    // DK_VV_OP_RETURN's ret is its link.
    if (__builtin_expect(sp + 16 != reinterpret_cast<uint8_t*>(call), 0))
        VM_ReleaseLeftItems(frame, sp, (op->kind == DK_VV_OP_RETURN ? op->linkOp : op)->next, true, 1);
    const uint8_t* const value = sp;
    // The value lands in the record's last 16 bytes, which become the caller's top slot.
    sp = reinterpret_cast<uint8_t*>(call) + sizeof(VMCallFrame) + call->toCallerTop - 16;
    // The caller's entries as the call left them while the stamp they were
    // good under has not moved (nothing the restore gives back moves it), or
    // else while its form is unchanged.
    // The value is moved as soon as the registers it may land on are given
    // back: it lies below the record, where giving them back writes nothing,
    // so it is read only then (held across the give-back, it would be kept
    // in memory). The caller's state is read from the record, not back from
    // the frame. Going on in the caller's entries leaves the program counter
    // and the last word to them, as a call into the callee's does.
    const uint64_t resumeStamp = call->resumeStamp;
    if (__builtin_expect(resumeStamp == VM_FormStamp, 1)) {
        VM_GiveBackRegisters();
        VM_CopyValueFields(sp, value);
        locals = call->locals;
        ops = static_cast<const VMDecodedOp* const*>(call->resumeOps);
        opsStamp = resumeStamp;
        const auto* const resume = static_cast<const VMDecodedOp*>(call->resumeOp);
        VM_RestoreCallerState<true>(frame, call);
        VM_DNEXT(resume);
    }
    lastWord = op->lastWord;
    VM_RestoreCaller(frame, call);
    VM_CopyValueFields(sp, value);
    pc = frame->pc;
    locals = frame->locals;
    const VMBuffer* buffer = frame->codeBuffer;
    const VMDecoded* form = buffer ? buffer->decoded : nullptr;
    if (call->resumeOps != nullptr && form && form->ops == call->resumeOps && form->data == code &&
        form->length == length && form->generation == Variable_BuiltinGeneration() && VM_UseDecoded &&
        VM_BreakpointsSet == 0) {
        ops = form->ops;
        opsStamp = VM_FormStamp;
        VM_FitRegisters(form);
        VM_DNEXT(static_cast<const VMDecodedOp*>(call->resumeOp));
    }
    form = VM_DecodedForm(frame->codeBuffer, Variable_BuiltinGeneration());
    ops = form && form->data == code && VM_LocalsFit(frame, form) ? form->ops : nullptr;
    if (ops) VM_FitRegisters(form);
    opsStamp = VM_FormStamp;
    VM_NEXT();
}

dDrop: {
    // As popz.v's handler drops it.
    const uint32_t kind = VM_Read<uint32_t>(sp + 12) & KIND_MASK;
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) VM_FreeSlot(sp, VM_VAR);
    sp += 16;
    lastWord = op->word;
    VM_DNEXT(op + 1);
}
general:
    // No run leaves another frame current (VM_Execute puts back the one it
    // interrupted), so this store is not needed; it stays because without it
    // the compiler lays out the loop's registers worse for entries far from
    // here (loops with no call ran 1% more instructions).
    VM_CurrentFrame = frame;
    frame->pc = pc;
    frame->instructionSp = sp;
    sp = Handlers[word >> 24 & 31](word, sp, operands, frame);
    ++VM_FormStamp;
afterHandler:
    pc = frame->pc;
    if (!sp) goto leave;
    floor = frame->stackBase + StackHeadroom;
    locals = frame->locals;
    watched = Watched();
    ops = watched ? nullptr : VM_DecodedOpsQuick(frame, Variable_BuiltinGeneration());
    opsStamp = VM_FormStamp;
    VM_NEXT();
#undef VM_NEXT
#undef VM_DNEXT
#undef VM_DNEXT_GROWN

leave:
    frame->pc = pc;
    VM_CurrentFrame = frame;
    if (sp && frame->callDepth > 0) {
        // The end of a script's code inside a call: it returns real 0, and what
        // it leaves on the stack is given back.
        if (sp != reinterpret_cast<uint8_t*>(frame->callFrame))
            VM_ReleaseLeftItems(frame, sp, frame->codeLength, false, 0);
        sp -= 16;
        ScriptValue zero;
        zero.reserved = 0;
        ScriptValue_InitReal(&zero, 0.0);
        std::memcpy(sp, &zero, sizeof zero);
        sp = VM_ReturnFromCall(frame, sp, VM_VAR);
        // The caller's last instruction run is the call, whose value this
        // is: a caller that ends with it has the value as its result.
        lastWord = static_cast<uint32_t>(OP_CALL) << 24;
        goto enter;
    }

    ArgumentCount = savedCount;
    uint8_t* top = frame->stackBase + frame->stackSize - 16;
    // Only a returned value, or the one ".v" expression code leaves, is a result:
    // anything else left on the stack is not a value, and what it holds is given back.
    const bool leavesResult = frame->endType == -2 && sp == top - 16 && LeavesValue(lastWord);
    if (sp && frame->endType == -2 && sp != reinterpret_cast<uint8_t*>(frame->callFrame))
        VM_ReleaseLeftItems(frame, sp, frame->codeLength, false, result && leavesResult ? 1 : 0);
    if (sp && frame->endType >= 0 && sp < top) {
        ScriptValue value;
        value.reserved = 0;
        if (VM_SlotToValue(sp, static_cast<uint32_t>(frame->endType), &value)) {
            if (result) {
                ScriptValue_Free(result);
                ScriptValue_Move(result, &value);
            } else {
                ScriptValue_Free(&value);
            }
        }
    } else if (sp && result && leavesResult) {
        ScriptValue_Free(result);
        VM_MoveValue(reinterpret_cast<uint8_t*>(result), sp);
    }
    // Blocks taken by this run (a frame that came with its own stack keeps that one).
    uint8_t* block = frame->stackBlock;
    while (block && block != firstBlock) {
        uint8_t* previous = VM_Read<uint8_t*>(block);
        MemMgr_Free(block);
        block = previous;
    }
    if (ownBlock) FreeBlocks(ownBlock);
    frame->stackBlock = firstBlock == ownBlock ? nullptr : firstBlock;
    // The lists of with records the run left on its stack.
    VM_ReleaseWithLists(withLists);
}

void VM_Execute(const char* name, CObjectInstance* self, CObjectInstance* other, VMBuffer* code,
                ScriptValue* result, VMBuffer* lineInfo, const char* sourceText) {
    if (g_TraceFlag) g_TraceConsole->Output("script = %s\n", name ? name : "");
    VMFrame frame{};
    frame.self = self;
    frame.other = other;
    frame.code = code ? code->data : nullptr;
    frame.codeLength = code && code->data ? code->length : 0;
    frame.codeBuffer = code;
    frame.lineInfo = lineInfo;
    frame.sourceText = sourceText;
    frame.name = name;
    VMFrame* outer = VM_CurrentFrame;
    VM_CurrentFrame = &frame;
    frame.locals = VM_PushLocals(VM_LocalTableOf(code));
    VM_RunLoop(&frame, result);
    // The loop left the frame's own stack; the frame still names it.
    VM_PopLocals();
    // A run nested in another (a built-in that runs code) gives the one it
    // interrupted back its place: what the built-in reads after it (an
    // error's trace, the debugger's state) is that run's. So no run finds
    // another frame current at any of its instructions.
    VM_CurrentFrame = outer;
}

// ---------------------------------------------------------------------------
// Breakpoints

bool VM_AddBreakpoint(uint32_t* address) {
    ++VM_FormStamp;
    if (!address || !IsInstructionAddress(address)) return false;
    for (int i = 0; i < VM_BreakpointCount - 1; ++i)
        if (VM_Breakpoints[i].address == address) return true;
    for (int i = 0; i < VM_BreakpointCount - 1; ++i) {
        if (VM_Breakpoints[i].address) continue;
        VM_Breakpoints[i] = VMBreakpoint{*address, address};
        ++VM_BreakpointsSet;
        return true;
    }
    return false;
}

void VM_RemoveBreakpoint(uint32_t* address) {
    ++VM_FormStamp;
    for (int i = 0; i < VM_BreakpointCount - 1; ++i)
        if (VM_Breakpoints[i].address == address) {
            VM_Breakpoints[i] = VMBreakpoint{0, nullptr};
            --VM_BreakpointsSet;
        }
}

void VM_ClearBreakpoints() {
    ++VM_FormStamp;
    for (VMBreakpoint& b : VM_Breakpoints) b = VMBreakpoint{0, nullptr};
    VM_BreakpointsSet = 0;
}

void VM_ArmBreakpoints() {
    ++VM_FormStamp;
    for (VMBreakpoint& b : VM_Breakpoints)
        if (b.address) *b.address = VM_BreakpointWord;
}

void VM_DisarmBreakpoints() {
    ++VM_FormStamp;
    for (VMBreakpoint& b : VM_Breakpoints)
        if (b.address) *b.address = b.savedWord;
}
