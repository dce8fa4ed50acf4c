#include "Files/Code/VM_Locals.h"

#include <climits>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Format.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Run.h"
#include "Files/Variable/Variable_List.h"
#include "Platform/MemoryManager.h"

bool VM_MayNameLocal(uint32_t word, uint32_t operand) {
    const uint32_t opcode = VM_Opcode(word);
    const bool reference = (opcode == OP_PUSH && VM_FirstType(word) == VM_VAR) ||
                           (opcode == OP_POP && VM_OperandSize[VM_FirstType(word)] > 0);
    if (!reference) return false;
    if (!(operand & VMREF_TARGET_IMMEDIATE)) return true;
    const int32_t target = VM_Immediate(word);
    return target == -7 || target == -8;
}

namespace {

// The word an armed breakpoint stands in for, or the word itself.
uint32_t WordAt(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    if (word != VM_BreakpointWord) return word;
    for (const VMBreakpoint& b : VM_Breakpoints)
        if (b.address && reinterpret_cast<const uint8_t*>(b.address) == at) return b.savedWord;
    return word;
}

// Ids further apart than this are not worth a map entry each: the farthest go
// to the list beside (a name met in no other script than a watch's, say).
constexpr int64_t MaxSpan = 1 << 16;

// Instructions that neither go elsewhere nor reach anything but the stack
// and the variables they name: the first statements' own.
bool GoesOnInPlace(uint32_t opcode) {
    return (opcode >= OP_CONV && opcode <= OP_SGT) || opcode == OP_PUSH || opcode == OP_POP || opcode == OP_DUP ||
           opcode == OP_POPZ;
}

// The lowest offset any instruction of the code may go to but the next one.
int64_t LowestTarget(const VMLocalTable* table) {
    int64_t lowest = table->length;
    for (int64_t pc = 0; pc + 4 <= table->length;) {
        const uint32_t word = WordAt(table->data + pc);
        const uint32_t opcode = VM_Opcode(word);
        if (opcode == OP_B || opcode == OP_BT || opcode == OP_BF || opcode == OP_PUSHENV || opcode == OP_POPENV) {
            const int64_t target = pc + 4 * static_cast<int64_t>(VM_BranchDistance(word));
            if (target >= 0 && target < lowest) lowest = target;
        }
        pc += 4 + (VM_HasOperand(word) ? VM_OperandSize[VM_FirstType(word)] : 0);
    }
    return lowest;
}

// VMLocalTable::keptSlots and firstWrites, from the code's start up to the
// first instruction anything goes to: the offsets below it are each reached
// once a call, in order, so a call at one of them has made the writes before
// it and none after (VMLocals::Settle).
void FindKeptSlots(VMLocalTable* table) {
    const int32_t count = table->count;
    table->firstWrites = new int32_t[static_cast<size_t>(count)];
    for (int32_t slot = 0; slot < count; ++slot) table->firstWrites[slot] = INT32_MAX;
    const int64_t end = LowestTarget(table);
    uint64_t written = 0, read = 0;
    for (int64_t pc = 0; pc + 4 <= end;) {
        const uint32_t word = WordAt(table->data + pc);
        const int32_t size = VM_HasOperand(word) ? VM_OperandSize[VM_FirstType(word)] : 0;
        const uint32_t opcode = VM_Opcode(word);
        if (pc + 4 + size > table->length || !GoesOnInPlace(opcode)) break;
        if (size >= 4) {
            uint32_t operand;
            std::memcpy(&operand, table->data + pc + 4, 4);
            if (VM_MayNameLocal(word, operand)) {
                // A local by the stack or local-or-self: which one is known only as it runs.
                if (!(operand & VMREF_TARGET_IMMEDIATE) || VM_Immediate(word) != -7) break;
                const int32_t slot = VM_LocalSlot(table, static_cast<int32_t>(operand & VMREF_ID_MASK));
                if (slot >= 0 && slot < 64) {
                    const uint64_t bit = uint64_t(1) << slot;
                    if (opcode == OP_POP && VM_IsWholeLocal(word, operand)) {
                        if (!((written | read) & bit)) {
                            written |= bit;
                            table->firstWrites[slot] = static_cast<int32_t>(pc);
                        }
                    } else if (!(written & bit)) {
                        // Read first (an element's store reads the array too).
                        read |= bit;
                    }
                }
            }
        }
        pc += 4 + size;
    }
    table->keptSlots = written;
    table->keepsAll = count > 0 && count < 64 && written == (uint64_t(1) << count) - 1;
}

VMLocalTable* Number(const uint8_t* data, int32_t length) {
    std::vector<int32_t> ids;
    for (int64_t pc = 0; pc + 4 <= length;) {
        const uint32_t word = WordAt(data + pc);
        const int32_t size = VM_HasOperand(word) ? VM_OperandSize[VM_FirstType(word)] : 0;
        if (pc + 4 + size > length) break;
        if (size >= 4) {
            uint32_t operand;
            std::memcpy(&operand, data + pc + 4, 4);
            if (VM_MayNameLocal(word, operand)) {
                const int32_t id = static_cast<int32_t>(operand & VMREF_ID_MASK);
                bool known = false;
                for (int32_t seen : ids) known = known || seen == id;
                if (!known) ids.push_back(id);
            }
        }
        pc += 4 + size;
    }
    auto* table = new VMLocalTable{data, length, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, false};
    if (ids.empty()) return table;
    int32_t low = ids[0], high = ids[0];
    for (int32_t id : ids) {
        if (id < low) low = id;
        if (id > high) high = id;
    }
    // Keep the span small: drop the ids farthest from the first one met until it fits.
    while (static_cast<int64_t>(high) - low >= MaxSpan) {
        const int32_t anchor = ids[0];
        const int32_t drop = static_cast<int64_t>(high) - anchor > static_cast<int64_t>(anchor) - low ? high : low;
        std::vector<int32_t> kept;
        for (int32_t id : ids)
            if (id != drop) kept.push_back(id);
        ids.swap(kept);
        low = high = ids[0];
        for (int32_t id : ids) {
            if (id < low) low = id;
            if (id > high) high = id;
        }
    }
    table->count = static_cast<int32_t>(ids.size());
    table->first = low;
    table->span = high - low + 1;
    table->slotOf = new int32_t[static_cast<size_t>(table->span)];
    for (int32_t k = 0; k < table->span; ++k) table->slotOf[k] = -1;
    table->ids = new int32_t[ids.size()];
    for (int32_t slot = 0; slot < table->count; ++slot) {
        table->ids[slot] = ids[static_cast<size_t>(slot)];
        table->slotOf[ids[static_cast<size_t>(slot)] - low] = slot;
    }
    FindKeptSlots(table);
    return table;
}

}  // namespace

const VMLocalTable* VM_LocalTableOf(VMBuffer* buffer) {
    if (!buffer || !buffer->data || buffer->length <= 0) return nullptr;
    VMLocalTable* table = buffer->localTable;
    if (table && table->data == buffer->data && table->length == buffer->length) return table;
    VMLocalTable* made = Number(buffer->data, buffer->length);
    made->older = table;
    buffer->localTable = made;
    return made;
}

void VM_FreeLocalTables(VMLocalTable* table) {
    while (table) {
        VMLocalTable* older = table->older;
        // A list is bound again only to a numbering other than its own, told
        // apart by address: a numbering made later at this one's address
        // would find lists still bound here sized and mapped for this one.
        for (int32_t depth = 0; depth < VM_Locals.capacity; ++depth)
            if (VMLocals* list = VM_Locals.lists[depth]; list && list->table == table) {
                list->Clear();
                list->Bind(nullptr);
            }
        delete[] table->slotOf;
        delete[] table->ids;
        delete[] table->firstWrites;
        delete table;
        table = older;
    }
}

// ---------------------------------------------------------------------------

namespace {
const int32_t NoSlots[1] = {-1};
}  // namespace

VMLocals::VMLocals(const VMLocalTable* numbering)
    : values(nullptr), slotOf(NoSlots), first(0), span(0), count(0), capacity(0), table(nullptr), extra(nullptr),
      empty(true), kept(false) {
    Bind(numbering);
}

VMLocals::~VMLocals() {
    Clear();
    delete extra;
    MemMgr_Free(values);
}

void VMLocals::Rebind(const VMLocalTable* numbering) {
    table = numbering;
    const int32_t needed = numbering ? numbering->count : 0;
    if (needed > capacity) {
        // Every slot is unset here, so the values may move.
        values = static_cast<ScriptValue*>(MemMgr_Resize(values, sizeof(ScriptValue) * static_cast<size_t>(needed)));
        for (int32_t slot = capacity; slot < needed; ++slot) {
            values[slot].i64 = 0;
            values[slot].reserved = 0;
            values[slot].kind = VALUE_UNSET;
        }
        capacity = needed;
    }
    count = needed;
    if (numbering && numbering->span > 0) {
        slotOf = numbering->slotOf;
        first = numbering->first;
        span = numbering->span;
    } else {
        slotOf = NoSlots;
        first = 0;
        span = 0;
    }
}

ScriptValue* VMLocals::FindOutOfLine(int32_t id) const { return Find(id); }

ScriptValue* VMLocals::FindOrAddOutOfLine(int32_t id) { return FindOrAdd(id); }

ScriptValue* VMLocals::FindExtra(int32_t id) const {
    VariableNode* node = extra->Find(id);
    return node ? &node->value : nullptr;
}

ScriptValue* VMLocals::AddExtra(int32_t id) {
    if (!extra) extra = new CVariableList();
    return &extra->FindOrAdd(id)->value;
}

bool VMLocals::Get(int32_t id, int32_t index, ScriptValue* out) const {
    ArrayIndexError.flag = false;
    if (ScriptValue* v = Find(id)) return ScriptValue_GetElement(out, v, index);
    return Variable_MissingResult(out);
}

void VMLocals::Set(int32_t id, int32_t index, ScriptValue* value) {
    ArrayIndexError.flag = false;
    ScriptValue_AssignIndexed(FindOrAdd(id), value, index);
}

void VMLocals::ClearKeeping() {
    // Most often every slot is kept and holds a real: the kinds ORed tell
    // (and nothing called, so nothing saved, on this way).
    if (table && table->keepsAll && !extra && count <= VM_OredKindsMost &&
        VM_OredKinds(values, count) == VALUE_REAL) {
        kept = true;
        return;
    }
    KeepRealsSlotBySlot();
}

void VMLocals::KeepRealsSlotBySlot() {
    const uint64_t keep = table ? table->keptSlots : 0;
    if (keep == 0 || extra) return Clear();
    for (int32_t slot = 0; slot < count; ++slot) {
        ScriptValue* const v = &values[slot];
        if (v->kind == VALUE_REAL && slot < 64 && ((keep >> slot) & 1) != 0) continue;
        ClearSlot(v);
    }
    kept = true;
}

void VMLocals::Settle(int32_t pc) {
    if (!kept) return;
    kept = false;
    const uint64_t keep = table ? table->keptSlots : 0;
    for (int32_t slot = 0; slot < count && slot < 64; ++slot)
        if (((keep >> slot) & 1) != 0 && table->firstWrites[slot] >= pc) ClearSlot(&values[slot]);
}

void VM_SettleLocals(const VMFrame* frame) {
    if (frame && frame->locals) frame->locals->Settle(frame->pc);
}

void VMLocals::ClearExtra() {
    if (extra->chain) extra->Clear();
}

int32_t VMLocals::Count() const {
    int32_t n = 0;
    ForEach([&n](int32_t, const ScriptValue*) { ++n; });
    return n;
}

void VMLocals::Dump(tagIConsole* console) const {
    ForEach([console](int32_t id, const ScriptValue* v) {
        console->Output("%s(%d) = ", Code_Variable_GetName(id), id);
        ScriptValue_DebugPrint(console, v);
        console->Output("\n");
    });
}

// ---------------------------------------------------------------------------

VMLocalPool VM_Locals = {nullptr, 0, 0};

VMLocals* VM_PushLocalsSlow(const VMLocalTable* table) {
    VMLocalPool& pool = VM_Locals;
    if (pool.depth >= pool.capacity) {
        // Resize zero-fills the new entry.
        pool.lists = static_cast<VMLocals**>(
            MemMgr_Resize(pool.lists, static_cast<size_t>(pool.capacity + 1) * sizeof(VMLocals*)));
        ++pool.capacity;
    }
    VMLocals*& list = pool.lists[pool.depth];
    if (!list) list = new VMLocals();
    list->Clear();
    list->empty = false;
    list->Bind(table);
    ++pool.depth;
    return list;
}

int32_t VM_LocalsDepth() { return VM_Locals.depth; }
