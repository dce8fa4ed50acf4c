// Stack, variable, call and branch instructions, and "break".
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Check.h"
#include "Files/Code/VM_Decode.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Run/Run_Command.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

void VM_ProcessMessages();

namespace {

// All (-3) takes the general path with the object and instance numbers.
constexpr int32_t TargetSelf = -1, TargetOther = -2, TargetNoone = -4, TargetGlobal = -5, TargetDeclared = -6,
                  TargetLocal = -7, TargetLocalOrSelf = -8;

ScriptValue RealValue(double d) {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, d);
    return v;
}

void WriteValue(uint8_t* slot, const ScriptValue& v) { std::memcpy(slot, &v, sizeof v); }

// An instance from the frame for self (-1) or other (-2).
CObjectInstance* FrameInstance(VMFrame* frame, int32_t target) { return target == TargetSelf ? frame->self : frame->other; }

bool ReadVariable(VMFrame* frame, int32_t target, int32_t id, int32_t index, ScriptValue* out) {
    switch (target) {
    case TargetSelf:
    case TargetOther: return Variable_GetById(FrameInstance(frame, target), id, index, out);
    case TargetNoone: return true;
    case TargetGlobal: return Variable_GetGlobal(id, index, out);
    case TargetDeclared:
        if (Variable_IsGlobalDeclared(id)) return Variable_GetGlobal(id, index, out);
        return Variable_GetById(frame->self, id, index, out);
    case TargetLocal: return frame->locals && frame->locals->Get(id, index, out);
    case TargetLocalOrSelf:
        if (frame->locals && frame->locals->Get(id, index, out)) return true;
        if (frame->self) return Variable_GetById(frame->self, id, index, out);
        return false;
    default: return Variable_GetFromTarget(target, id, index, out);
    }
}

// True when written; *invalid for targets that name no place to write.
bool WriteVariable(VMFrame* frame, int32_t target, int32_t id, int32_t index, ScriptValue* value, bool* invalid) {
    *invalid = false;
    if (target >= 0) return Variable_SetOnTarget(target, id, index, value);
    switch (target) {
    case TargetSelf:
    case TargetOther: return Variable_SetById(FrameInstance(frame, target), id, index, value);
    case TargetGlobal: return Variable_SetGlobal(id, index, value);
    case TargetDeclared:
        if (Variable_IsGlobalDeclared(id)) return Variable_SetGlobal(id, index, value);
        return Variable_SetById(frame->self, id, index, value);
    case TargetLocal:
        // A script whose code names no local starts without a list.
        if (!frame->locals) frame->locals = VM_PushLocals(VM_LocalTableOf(frame->codeBuffer));
        frame->locals->Set(id, index, value);
        return true;
    case TargetLocalOrSelf:
        if (frame->locals && frame->locals->Exists(id)) {
            frame->locals->Set(id, index, value);
            return true;
        }
        if (frame->self) return Variable_SetById(frame->self, id, index, value);
        return true;
    default: *invalid = true; return false;
    }
}

// Index and target of a variable reference, popped as "push" reads them.
uint8_t* PopReference(uint32_t word, uint32_t reference, uint8_t* sp, int32_t* target, int32_t* index) {
    *index = NoArrayIndex;
    if (!(reference & VMREF_NO_INDEX)) {
        *index = VM_Read<int32_t>(sp);
        sp += 4;
    }
    if (reference & VMREF_TARGET_IMMEDIATE) {
        *target = VM_Immediate(word);
    } else {
        *target = VM_Read<int32_t>(sp);
        sp += 4;
    }
    if (reference & VMREF_INSTANCE_ID) *target += 100000;
    return sp;
}

const char* TextOperand(const VMFrame* frame, uint32_t type, uint32_t index) {
    if (type == VM_STRING && frame->codeBuffer && frame->codeBuffer->strings)
        return index < static_cast<uint32_t>(frame->codeBuffer->stringCount) ? frame->codeBuffer->strings[index]
                                                                             : nullptr;
    if (type == VM_DEBUGSTR) {
        if (!VM_DebugStrings || index >= static_cast<uint32_t>(VM_DebugStringCount)) return nullptr;
        return VM_DebugStrings[index];
    }
    return IFFWad_StringBlock(static_cast<int32_t>(index));
}

}  // namespace

const char* VM_ConstantText(const VMFrame* frame, uint32_t index) { return TextOperand(frame, VM_STRING, index); }

// ---------------------------------------------------------------------------
// Slot helpers

void VM_MoveArrayValue(uint8_t* to, uint8_t* from) {
    ScriptValue v;
    std::memcpy(&v, from, sizeof v);
    if ((v.kind & KIND_MASK) == VALUE_ARRAY && v.arr && v.arr->owner == reinterpret_cast<ScriptValue*>(from))
        v.arr->owner = reinterpret_cast<ScriptValue*>(to);
    std::memmove(to, from, sizeof v);
}

void VM_MoveToStack(uint8_t* slot, ScriptValue* from) {
    // A value on the stack owns no array: the stack moves as it grows, and an
    // owner left at an old address could later name an unrelated value there.
    if ((from->kind & KIND_MASK) == VALUE_ARRAY && from->arr && from->arr->owner == from) from->arr->owner = nullptr;
    VM_CopyValueFields(slot, reinterpret_cast<const uint8_t*>(from));
}

void VM_FreeSlot(uint8_t* slot, uint32_t type) {
    if (type == VM_STRING) {
        MemMgr_Free(VM_ReadText(slot));
    } else if (type == VM_VAR) {
        ScriptValue v;
        std::memcpy(&v, slot, sizeof v);
        if ((v.kind & KIND_MASK) == VALUE_STRING) {
            MemMgr_Free(v.str);
        } else if ((v.kind & KIND_MASK) == VALUE_ARRAY && v.arr) {
            // Slots are only 4-byte aligned: the value is released from an aligned
            // copy, which takes over the slot's ownership first.
            if (v.arr->owner == reinterpret_cast<ScriptValue*>(slot)) v.arr->owner = &v;
            ScriptValue_Free(&v);
        }
    }
}

bool VM_SlotToValue(uint8_t* slot, uint32_t type, ScriptValue* out) {
    out->reserved = 0;
    switch (type) {
    case VM_DOUBLE: ScriptValue_InitReal(out, VM_Read<double>(slot)); return true;
    case VM_INT: ScriptValue_InitReal(out, VM_Read<int32_t>(slot)); return true;
    case VM_LONG: ScriptValue_InitReal(out, static_cast<double>(VM_Read<int64_t>(slot))); return true;
    case VM_BOOL: ScriptValue_InitReal(out, VM_Read<int32_t>(slot) != 0 ? 1.0 : 0.0); return true;
    case VM_STRING:
        out->i64 = 0;
        out->str = VM_ReadText(slot);
        out->kind = VALUE_STRING;
        return true;
    case VM_VAR: VM_MoveValue(reinterpret_cast<uint8_t*>(out), slot); return true;
    default: return false;
    }
}

namespace {

// The stack maps of the code an unwind meets, each made once. The words are
// copied with armed breakpoints put back to the words they replaced.
class StackMaps {
public:
    struct Entry {
        const uint8_t* code;
        int32_t length;
        bool mapped;
        std::vector<uint8_t> bytes;
        VMStackMap map;
    };
    const Entry& Find(const uint8_t* code, int32_t length) {
        for (const std::unique_ptr<Entry>& e : m_entries)
            if (e->code == code && e->length == length) return *e;
        auto e = std::make_unique<Entry>();
        e->code = code;
        e->length = length;
        if (code && length > 0) e->bytes.assign(code, code + length);
        for (const VMBreakpoint& b : VM_Breakpoints) {
            auto* at = reinterpret_cast<const uint8_t*>(b.address);
            if (b.address && code && at >= code && at + 4 <= code + length && *b.address == VM_BreakpointWord)
                std::memcpy(e->bytes.data() + (at - code), &b.savedWord, 4);
        }
        e->mapped = code && VM_MapStack(e->bytes.data(), length, &e->map);
        m_entries.push_back(std::move(e));
        return *m_entries.back();
    }

private:
    std::vector<std::unique_ptr<Entry>> m_entries;
};

using HeldSlots = std::vector<std::pair<uint8_t*, uint8_t>>;

// The text and value slots among a level's first `count` items (bottom
// first), read down from top; false unless they end exactly at the level's
// base. A with record's size shows in its top word (VM_Env).
bool CollectLevel(const std::vector<uint8_t>& items, size_t count, uint8_t* top, const uint8_t* base,
                  HeldSlots* held) {
    uint8_t* at = top;
    for (size_t k = count; k-- > 0;) {
        if (at >= base) return false;
        const uint8_t item = items[k];
        if (item == VM_ItemWith) {
            const intptr_t first = VM_Read<intptr_t>(at);
            at += (first == -1 ? 5 : first == 0 ? 3 : 4) * sizeof(void*);
            continue;
        }
        if (item == VM_STRING || item == VM_VAR) held->emplace_back(at, item);
        at += VM_SlotSize(item);
    }
    return at == base;
}

// Releases the texts and values on the stack of every level of the run: the
// innermost from sp (before the instruction at frame->pc when between, else
// below the operands of the one that ends there), each caller's from its
// call's record (below the call's arguments). A level whose code does not map,
// or whose items do not fill it exactly, is left as it is.
void ReleaseHeldSlots(VMFrame* frame, uint8_t* sp, bool between) {
    StackMaps maps;
    HeldSlots held;
    const uint8_t* code = frame->code;
    int32_t length = frame->codeLength, pc = frame->pc;
    const VMCallFrame* call = frame->callFrame;
    uint8_t* top = sp;
    for (int32_t depth = frame->callDepth; depth >= 0 && call; --depth) {
        const bool innermost = depth == frame->callDepth;
        const StackMaps::Entry& entry = maps.Find(code, length);
        int32_t start = -1;
        if (entry.mapped && pc >= 0 && pc <= length) start = innermost && between ? pc : entry.map.startOf[static_cast<size_t>(pc)];
        if (start >= 0 && start < length && entry.map.seen[static_cast<size_t>(start)]) {
            const std::vector<uint8_t>& items = entry.map.items[static_cast<size_t>(start)];
            const size_t taken = innermost && between ? 0 : static_cast<size_t>(VM_ItemsTaken(entry.bytes.data() + start));
            uint8_t* rest = top;
            bool sized = taken <= items.size();
            // The innermost instruction's operands lie above the rest.
            for (size_t k = 0; sized && innermost && k < taken; ++k) {
                const uint8_t item = items[items.size() - 1 - k];
                sized = item != VM_ItemWith;
                rest += VM_SlotSize(item);
            }
            const size_t before = held.size();
            if (!sized || !CollectLevel(items, items.size() - taken, rest, reinterpret_cast<const uint8_t*>(call), &held))
                held.resize(before);
        }
        if (depth == 0) break;
        // The caller: its items below the call's arguments end where the record does.
        top = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(call)) + sizeof(VMCallFrame) + call->toCallerTop;
        const VMBuffer* buffer = call->codeBuffer;
        code = buffer ? buffer->data : nullptr;
        length = code ? buffer->length : 0;
        pc = call->returnPC;
        call = VM_CallerFrame(frame, call);
    }
    for (const auto& slot : held) VM_FreeSlot(slot.first, slot.second);
}

}  // namespace

void VM_Unwind(VMFrame* frame) {
    // What runs next is no longer what the decoded entries go on to: a
    // built-in that works on data alone and stops the run says so by the
    // stamp, which the call reads alone.
    ++VM_FormStamp;
    // Once per run: a handler may raise more than once before it returns.
    if (frame->instructionSp) ReleaseHeldSlots(frame, frame->instructionSp, false);
    frame->instructionSp = nullptr;
    while (frame->callDepth > 0 && frame->callFrame) VM_RestoreCaller(frame, frame->callFrame);
    frame->callDepth = 0;
    frame->pc = frame->codeLength;
    frame->endType = -1;
}

void VM_UnwindBetween(VMFrame* frame, uint8_t* sp) {
    frame->instructionSp = nullptr;
    if (sp) ReleaseHeldSlots(frame, sp, true);
    VM_Unwind(frame);
}

void VM_ReleaseLeftItems(VMFrame* frame, uint8_t* sp, int32_t after, bool byInstruction, size_t kept) {
    const VMCallFrame* call = frame->callFrame;
    if (!sp || !call || after < 0 || after > frame->codeLength) return;
    StackMaps maps;
    const StackMaps::Entry& entry = maps.Find(frame->code, frame->codeLength);
    if (!entry.mapped) return;
    const int32_t at = byInstruction ? entry.map.startOf[static_cast<size_t>(after)] : after;
    if (at < 0 || !entry.map.seen[static_cast<size_t>(at)]) return;
    // "ret" and "exit" end their level with its stack as it was before them.
    const std::vector<uint8_t>& items = entry.map.items[static_cast<size_t>(at)];
    if (kept > items.size()) return;
    uint8_t* rest = sp;
    for (size_t k = 0; k < kept; ++k) {
        const uint8_t item = items[items.size() - 1 - k];
        if (item == VM_ItemWith) return;
        rest += VM_SlotSize(item);
    }
    HeldSlots held;
    if (!CollectLevel(items, items.size() - kept, rest, reinterpret_cast<const uint8_t*>(call), &held)) return;
    for (const auto& slot : held) VM_FreeSlot(slot.first, slot.second);
}

uint8_t* VM_ReturnFromCall(VMFrame* frame, uint8_t* value, uint32_t type) {
    VMCallFrame* call = frame->callFrame;
    ScriptValue returned;
    if (!VM_SlotToValue(value, type, &returned)) returned = RealValue(0);
    // The value lands in the frame's last 16 bytes, which become the caller's top slot.
    uint8_t* end = reinterpret_cast<uint8_t*>(call) + sizeof(VMCallFrame) + call->toCallerTop;
    VM_RestoreCaller(frame, call);
    uint8_t* slot = end - 16;
    VM_MoveToStack(slot, &returned);
    return slot;
}

uint8_t* VM_EnterScript(VMFrame* frame, uint8_t* sp, int32_t argc, const CCode* code) {
    sp = VM_EnterCode(frame, sp, argc, frame->pc, code->bytecode, code, true, VM_LocalTableOf(code->bytecode));
    if (CProfiler::Active()) CProfiler::Push(1, code->codeIndex);
    return sp;
}

// ---------------------------------------------------------------------------
// push, pop, dup, popz

VM_HANDLER(VM_Push) {
    uint32_t type = VM_FirstType(word);
    switch (type) {
    case VM_DOUBLE:
    case VM_LONG:
        sp -= 8;
        std::memcpy(sp, operands, 8);
        return sp;
    case VM_INT:
    case VM_BOOL:
    case VM_FLOAT:
        sp -= 4;
        std::memcpy(sp, operands, 4);
        return sp;
    case VM_ERROR:
        sp -= 4;
        VM_Write<int32_t>(sp, VM_Immediate(word));
        return sp;
    case VM_STRING:
    case VM_DEBUGSTR:
        sp -= sizeof(char*);
        VM_Write<char*>(sp, VM_ShareString(TextOperand(frame, type, VM_Read<uint32_t>(operands))));
        return sp;
    case VM_VAR: break;
    default: return sp;
    }

    uint32_t reference = VM_Read<uint32_t>(operands);
    int32_t id = static_cast<int32_t>(reference & VMREF_ID_MASK);
    if (VM_PushLocalNumber(word, operands, frame->locals, &sp)) return sp;
    int32_t target, index;
    sp = PopReference(word, reference, sp, &target, &index);
    sp -= 16;
    ScriptValue value = RealValue(0);
    ArrayIndexError.flag = false;
    bool ok = ReadVariable(frame, target, id, index, &value);
    VM_MoveToStack(sp, &value);
    if (!ok) {
        int32_t shown = index == NoArrayIndex ? 0 : index;
        if (ArrayIndexError.flag) {
            VM_RaiseError(frame, "Push :: Execution Error - Variable Index [%d,%d] out of range [%d,%d] - %d.%s(%d,%d)",
                          ArrayIndexError.row, ArrayIndexError.column, ArrayIndexError.rowCount,
                          ArrayIndexError.rowLength, target, Code_Variable_GetName(id), id, shown);
        } else {
            VM_RaiseError(frame, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", target,
                          Code_Variable_GetName(id), id, shown);
        }
        VM_FreeSlot(sp, VM_VAR);  // the run stops (VM_Unwind)
    }
    return sp;
}

VM_HANDLER(VM_Pop) {
    uint32_t destination = VM_FirstType(word), type = VM_SecondType(word);
    if (destination == VM_ERROR) {
        // Stack rearrangement: the top slot moves n bytes up, the n bytes above it down.
        int32_t size = VM_SlotSize(type);
        int32_t n = 4 * static_cast<int8_t>(word & 0xFF);
        int32_t m = 4 * static_cast<int8_t>((word >> 8) & 0xFF);
        if (n < 0 || size <= 0) return sp + m;
        uint8_t saved[16];
        std::memcpy(saved, sp, static_cast<size_t>(size));
        // The n bytes under the top slot move up into its place; the slot goes below them.
        std::memmove(sp, sp + size, static_cast<size_t>(n));
        std::memcpy(sp + n, saved, static_cast<size_t>(size));
        return sp + m;
    }
    if (destination != VM_INT && destination != VM_VAR) {
        VM_RaiseError(frame, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    if (type == VM_FLOAT || type > VM_STRING) {
        VM_RaiseError(frame, "Pop :: Execution Engine");
        return sp;
    }
    uint32_t reference = VM_Read<uint32_t>(operands);
    int32_t id = static_cast<int32_t>(reference & VMREF_ID_MASK);
    if (destination == VM_VAR &&
        (VM_PopWholeLocal(word, operands, frame->locals, &sp) || VM_PopLocalElement(word, operands, frame->locals, &sp)))
        return sp;
    int32_t target, index;
    uint8_t* valueSlot;
    if (destination == VM_VAR) {
        sp = PopReference(word, reference, sp, &target, &index);
        valueSlot = sp;
        sp += VM_SlotSize(type);
    } else {
        valueSlot = sp;
        sp = PopReference(word, reference, sp + VM_SlotSize(type), &target, &index);
    }
    ScriptValue value;
    VM_SlotToValue(valueSlot, type, &value);

    ArrayIndexError.flag = false;
    bool invalid;
    bool ok = WriteVariable(frame, target, id, index, &value, &invalid);
    ScriptValue_Free(&value);
    if (invalid) {
        VM_RaiseError(frame, "Pop :: Execution Error - Variable references invalid object (%d).%s", target,
                      Code_Variable_GetName(id));
    } else if (ArrayIndexError.flag) {
        VM_RaiseError(frame, "Pop :: Execution Error - Variable index out of range %s", Code_Variable_GetName(id));
    } else if (!ok) {
        VM_RaiseError(frame, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                      Code_Variable_GetName(id));
    }
    return sp;
}

VM_HANDLER(VM_Dup) {
    (void)operands;
    uint32_t type = (word >> 16) & 0xFF;
    if (type > VM_STRING) return sp;
    int32_t copies = (word & 0xFFFF) + 1;
    int32_t size = VM_SlotSize(type);
    sp = VM_ReserveStack(frame, sp, copies * (type == VM_VAR || type == VM_STRING ? size : size));
    if (!sp) return nullptr;
    if (type == VM_STRING) {
        char* text = VM_ReadText(sp);
        for (int32_t k = 0; k < copies; ++k) {
            sp -= sizeof(char*);
            VM_Write<char*>(sp, VM_ShareString(text));
        }
    } else if (type == VM_VAR) {
        ScriptValue top;
        std::memcpy(&top, sp, sizeof top);
        for (int32_t k = 0; k < copies; ++k) {
            ScriptValue copy = RealValue(0);
            ScriptValue_Assign(&copy, &top);
            sp -= 16;
            VM_MoveValue(sp, reinterpret_cast<uint8_t*>(&copy));
        }
    } else {
        int32_t block = copies * size;
        std::memmove(sp - block, sp, static_cast<size_t>(block));
        sp -= block;
    }
    return sp;
}

VM_HANDLER(VM_PopzOrBreak) {
    if (word >= 0xFF000000u) {
        int32_t immediate = VM_Immediate(word);
        if (immediate == 0) {
            CProfiler::SetPaused(true);
            frame->pc -= 4;
            VM_DisarmBreakpoints();
            if (Debug_IsConnected()) Debug_PauseLoop();
            uint32_t replaced = VM_Read<uint32_t>(frame->code + frame->pc);
            frame->pc += 4;
            // A "break" that is the code itself, not a breakpoint, would run itself forever.
            if (replaced >= 0xFF000000u && VM_Immediate(replaced) == 0) {
                VM_ArmBreakpoints();
                return sp;
            }
            VM_CurrentFrame = frame;
            sp = VM_Dispatch(replaced, sp, frame->code + frame->pc, frame);
            VM_ArmBreakpoints();
            return sp;
        }
        if (immediate == -1) {
            int32_t index = VM_Read<int32_t>(sp);
            if (index < 0) VM_RaiseError(frame, "Array index must be +'ve");
            else if (index >= VM_ArrayIndexLimit) VM_RaiseError(frame, "Array index must be < %d", VM_ArrayIndexLimit);
        }
        return sp;
    }
    (void)operands;
    uint32_t type = VM_FirstType(word);
    VM_FreeSlot(sp, type);
    return sp + VM_SlotSize(type);
}

// ---------------------------------------------------------------------------
// call, ret, exit

namespace {
// A call that raises gives back its arguments: the run stops (VM_Unwind).
void FreeArguments(uint8_t* sp, int32_t argc) {
    for (int32_t i = 0; i < argc; ++i) VM_FreeSlot(sp + 16 * i, VM_VAR);
}
}  // namespace

VM_HANDLER(DoCall) {
    if (VM_FirstType(word) != VM_INT) {
        VM_RaiseError(frame, "DoCall :: Execution Engine type error");
        return sp;
    }
    int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    int32_t function = VM_Read<int32_t>(operands);
    int32_t argBytes = argc * 16;

    if (function >= FunctionId_Script && function < FunctionId_Extension) {
        int32_t index = function - FunctionId_Script;
        CScript* script = Script_Get(index);
        if (!script) {
            VM_RaiseError(frame, "call to non-existent script\n");
            FreeArguments(sp, argc);
            return sp;
        }
        if (g_TraceFlag) g_TraceConsole->Output("script call = %s\n", Script_Name(index));
        if (argc > ArgumentRegisterCount) {
            VM_RaiseError(frame, "Too many arguments: %d (at most %d)", argc, ArgumentRegisterCount);
            FreeArguments(sp, argc);
            return sp;
        }
        CCode* code = script->GetCode();
        if (!code || !code->bytecode || !code->bytecode->data || code->kind == CODE_CONSTANT) {
            // A script without bytecode runs as any script call runs it.
            ScriptValue args[ArgumentRegisterCount];
            for (int32_t i = 0; i < argc; ++i) VM_MoveValue(reinterpret_cast<uint8_t*>(&args[i]), sp + 16 * i);
            ScriptValue result = RealValue(0);
            Script_Execute(index, frame->self, frame->other, argc, &result, args);
            for (int32_t i = 0; i < argc; ++i) ScriptValue_Free(&args[i]);
            VM_CurrentFrame = frame;
            uint8_t* slot = sp + argBytes - 16;
            VM_MoveToStack(slot, &result);
            return slot;
        }
        if (frame->callDepth >= VM_CallDepthLimit) {
            // Named as the tree interpreter names it: the script whose call was one too many.
            Code_Error_Compile(code, 0, "Stack overflow...");
            VM_StackOverflow(frame);
            FreeArguments(sp, argc);
            return sp;
        }
        uint8_t* reserved = VM_ReserveStack(frame, sp, static_cast<int32_t>(sizeof(VMCallFrame) + 8));
        if (!reserved) {
            FreeArguments(sp, argc);
            return nullptr;
        }
        sp = reserved;

        return VM_EnterScript(frame, sp, argc, code);
    }

    ScriptValue result = RealValue(0);
    // The arguments in place when aligned for the callee, else an aligned copy.
    ScriptValue local[16];
    ScriptValue* args = reinterpret_cast<ScriptValue*>(sp);
    ScriptValue* copy = nullptr;
    if (argc > 0 && (reinterpret_cast<uintptr_t>(sp) & 7) != 0) {
        copy = argc <= 16 ? local : static_cast<ScriptValue*>(MemMgr_AllocRaw(sizeof(ScriptValue) * argc));
        for (int32_t i = 0; i < argc; ++i) VM_MoveValue(reinterpret_cast<uint8_t*>(&copy[i]), sp + 16 * i);
        args = copy;
    }
    if (function >= FunctionId_Extension) {
        // Compiled extension functions do not run on this path: the result stays real 0.
        Extension_CallNative(function - FunctionId_Extension, argc, args, &result);
        VM_CurrentFrame = frame;
    } else {
        BuiltinFunctionEntry* entry = Code_Function_Get(function);
        if (!entry || !entry->function) {
            VM_RaiseError(frame, "DoCall :: no built-in function %d", function);
            FreeArguments(reinterpret_cast<uint8_t*>(args), argc);
            if (copy && copy != local) MemMgr_Free(copy);
            return sp;
        }
        VM_CurrentBuiltin = entry;
        if (g_TraceFlag) g_TraceConsole->Output("func call = %s\n", entry->name);
        if (CProfiler::Active()) CProfiler::Push(0, function);
        entry->function(&result, frame->self, frame->other, argc, args);
        Profiler_Pop();
        VM_CurrentFrame = frame;
        // A built-in that raised an error stopped the run (VM_Unwind): no one takes its result.
        if (!frame->instructionSp) {
            ScriptValue_Free(&result);
            result = RealValue(0);
        }
    }
    // Only texts and arrays have anything to give back; the other slots go
    // with the stack as they are.
    for (int32_t i = 0; i < argc; ++i) {
        const uint32_t kind = ScriptValue_Kind(args[i]);
        if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_Free(&args[i]);
    }
    if (copy && copy != local) MemMgr_Free(copy);
    uint8_t* slot = sp + argBytes - 16;
    VM_MoveToStack(slot, &result);
    return slot;
}

VM_HANDLER(VM_Ret) {
    (void)operands;
    uint32_t type = VM_FirstType(word);
    // Only the returned value goes on: what lies under it is given back.
    if (sp + VM_SlotSize(type) != reinterpret_cast<uint8_t*>(frame->callFrame))
        VM_ReleaseLeftItems(frame, sp, frame->pc, true, 1);
    if (frame->callDepth == 0) {
        frame->pc = frame->codeLength;
        frame->endType = static_cast<int32_t>(type);
        return sp;
    }
    return VM_ReturnFromCall(frame, sp, type);
}

VM_HANDLER(VM_Exit) {
    (void)operands;
    (void)word;
    if (sp != reinterpret_cast<uint8_t*>(frame->callFrame)) VM_ReleaseLeftItems(frame, sp, frame->pc, true, 0);
    if (frame->callDepth == 0) {
        frame->pc = frame->codeLength;
        frame->endType = -1;
        return sp;
    }
    sp -= 16;
    WriteValue(sp, RealValue(0));
    return VM_ReturnFromCall(frame, sp, VM_VAR);
}

// ---------------------------------------------------------------------------
// Branches

namespace {
inline void CountBranch() {
    uint32_t previous = VM_BranchCounter++;
    if ((previous & 0xFFF) == 0xFFF) VM_ProcessMessages();
}
}  // namespace

VM_HANDLER(VM_Branch) {
    (void)sp;
    (void)operands;
    CountBranch();
    frame->pc += 4 * VM_BranchDistance(word) - 4;
    return sp;
}

VM_HANDLER(VM_BranchTrue) {
    (void)operands;
    CountBranch();
    int32_t value = VM_Read<int32_t>(sp);
    if (value != 0) frame->pc += 4 * VM_BranchDistance(word) - 4;
    return sp + 4;
}

VM_HANDLER(VM_BranchFalse) {
    (void)operands;
    CountBranch();
    int32_t value = VM_Read<int32_t>(sp);
    if (value == 0) frame->pc += 4 * VM_BranchDistance(word) - 4;
    return sp + 4;
}
