#include "Files/Code/VM_Locals.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Format.h"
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
    auto* table = new VMLocalTable{data, length, 0, 0, 0, nullptr, nullptr, nullptr};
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
      empty(true) {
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
