// The local variables ("var") of a running script: a small array of values,
// one per name its code may reach as a local, numbered once per code buffer.
// A reference finds its value by the id's place in the numbering (no hashing),
// and the decoded form carries the numbers themselves. Ids the numbering lacks
// (code run with another code's locals, a debugger watch; or ids too far from
// the code's others to map) go to a list beside.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_List.h"

class VMBuffer;
struct VMFrame;
struct tagIConsole;

// The most values VM_OredKinds reads.
constexpr int32_t VM_OredKindsMost = 16;
// The kinds of the first count values ORed (count at most VM_OredKindsMost),
// read straight, entered by the count: one instruction a value, no test
// between them. A return looks at its registers and its locals this way:
// reals (kind 0) own nothing, and only an OR with another kind in it sends
// the values to be looked at one by one.
__attribute__((always_inline)) inline uint32_t VM_OredKinds(const ScriptValue* values, int32_t count) {
    uint32_t kinds = 0;
    switch (count) {
#define VM_OR_KIND(n) \
    case n + 1: kinds |= values[n].kind; [[fallthrough]];
        VM_OR_KIND(15) VM_OR_KIND(14) VM_OR_KIND(13) VM_OR_KIND(12) VM_OR_KIND(11) VM_OR_KIND(10) VM_OR_KIND(9)
        VM_OR_KIND(8) VM_OR_KIND(7) VM_OR_KIND(6) VM_OR_KIND(5) VM_OR_KIND(4) VM_OR_KIND(3) VM_OR_KIND(2)
        VM_OR_KIND(1) VM_OR_KIND(0)
#undef VM_OR_KIND
    default: break;
    }
    return kinds;
}

// The kind of a slot whose local has not been written in this call: reading it
// is reading a missing variable. No value of the language has it, so every
// path that looks for a number or a text passes it by.
constexpr uint32_t VALUE_UNSET = KIND_MASK;

// The numbering of the locals a code buffer's bytes name: each id of a
// variable reference whose target is local, local-or-self or taken from the
// stack, in the order first met.
struct VMLocalTable {
    const uint8_t* data;  // the bytes numbered (bytes that change are numbered anew)
    int32_t length;
    int32_t count;   // slots
    int32_t first;   // the lowest id numbered
    int32_t span;    // slotOf's entries: ids first .. first + span - 1
    int32_t* slotOf;  // by id - first: the slot, or -1
    int32_t* ids;     // by slot
    // The numbering of the buffer's earlier bytes: frames that began then keep using it.
    VMLocalTable* older;
    // The slots (below 64) the code writes whole on its way from its start
    // before anything reads them, and before any instruction that may go
    // elsewhere or reach a local another way (a branch, a call, a return, a
    // with, a reference by the stack or to local-or-self): each call of the
    // code writes them before it can read them, so what they held from the
    // call before is never read. firstWrites: by slot, the offset of that
    // first write (null without slots).
    uint64_t keptSlots;
    int32_t* firstWrites;
    bool keepsAll;  // every slot is kept (and there is one at least)
};

// Whether a variable reference (its word and first operand) may name a local:
// its target is local (-7), local-or-self (-8) or taken from the stack.
bool VM_MayNameLocal(uint32_t word, uint32_t operand);
// The buffer's numbering, made when missing or out of date; null without bytes.
const VMLocalTable* VM_LocalTableOf(VMBuffer* buffer);
// The slot of an id in a numbering, or -1.
inline int32_t VM_LocalSlot(const VMLocalTable* table, int32_t id) {
    if (!table) return -1;
    const uint32_t k = static_cast<uint32_t>(id - table->first);
    return k < static_cast<uint32_t>(table->span) ? table->slotOf[k] : -1;
}
void VM_FreeLocalTables(VMLocalTable* table);

class VMLocals {
public:
    // Hot fields first: the values and a copy of the numbering's map.
    ScriptValue* values;  // capacity slots, every one VALUE_UNSET while not written
    const int32_t* slotOf;
    int32_t first;
    int32_t span;
    int32_t count;  // the slots of the numbering in use
    int32_t capacity;
    const VMLocalTable* table;
    CVariableList* extra;  // locals of ids outside the numbering; null until one is written
    // Every slot unset and no local beside: set by Clear, dropped when the list
    // is handed out (the loop then writes its slots directly) or written
    // through FindOrAdd, so a list left empty needs no clearing when handed out.
    bool empty;
    // Reals of the numbering's kept slots from a call before this one may
    // be there (ClearKeeping); set or not, the list is not empty.
    bool kept;

    // Locals numbered by table (null: every local goes to the list beside).
    explicit VMLocals(const VMLocalTable* table = nullptr);
    ~VMLocals();
    VMLocals(const VMLocals&) = delete;
    VMLocals& operator=(const VMLocals&) = delete;

    // Takes on another numbering: only while every slot is unset (Clear).
    // Inline for the common case of a script called again.
    void Bind(const VMLocalTable* numbering) {
        if (numbering != table || !numbering) Rebind(numbering);
    }

    // The value of a local written in this call, or null.
    ScriptValue* Find(int32_t id) const {
        const uint32_t k = static_cast<uint32_t>(id - first);
        if (k < static_cast<uint32_t>(span)) {
            const int32_t slot = slotOf[k];
            if (slot >= 0) return At(slot);
        }
        return extra ? FindExtra(id) : nullptr;
    }
    // The value in a slot when written, else null.
    ScriptValue* At(int32_t slot) const {
        ScriptValue* v = &values[slot];
        return v->kind == VALUE_UNSET ? nullptr : v;
    }
    // Find and FindOrAdd out of line, for the run loop's entries whose local
    // the numbering lacks: the loop keeps only a call for those.
    ScriptValue* FindOutOfLine(int32_t id) const;
    ScriptValue* FindOrAddOutOfLine(int32_t id);
    // The local's value, made real 0 when not yet written.
    ScriptValue* FindOrAdd(int32_t id) {
        empty = false;
        const uint32_t k = static_cast<uint32_t>(id - first);
        const int32_t slot = k < static_cast<uint32_t>(span) ? slotOf[k] : -1;
        if (slot < 0) return AddExtra(id);
        ScriptValue* v = &values[slot];
        if (v->kind == VALUE_UNSET) {
            v->reserved = 0;
            ScriptValue_InitReal(v, 0.0);
        }
        return v;
    }
    bool Exists(int32_t id) const { return Find(id) != nullptr; }
    // As the variable lists read and write (missing-variable rule, elements).
    bool Get(int32_t id, int32_t index, ScriptValue* out) const;
    void Set(int32_t id, int32_t index, ScriptValue* value);
    // As Clear, at the return of a call whose caller runs its decoded form:
    // the reals of the numbering's kept slots stay, for the next call of the
    // same code at this depth, which writes them before reading them (and
    // whose first stores then find a real). Every other value is released
    // and unset as Clear does.
    // Out of line: the returns of calls run it, and keep their registers.
    void ClearKeeping();
    // For a look from outside the code (an error's report, the debugger)
    // while its call runs at pc: the kept slots it has not written yet in
    // this call (first written at or after pc) are unset.
    void Settle(int32_t pc);
    // Releases every value; the slots become unset. Inline: every call's
    // return runs it over a few slots, read once (a value freed moves none).
    // The few slots most scripts have are cleared straight, entered by the
    // count (no loop test between them); more go by a loop.
    void Clear() {
        ScriptValue* const slots = values;
        const int32_t n = count;
        switch (n) {
#define VM_CLEAR_SLOT(k) \
    case k + 1: ClearSlot(&slots[k]); [[fallthrough]];
            VM_CLEAR_SLOT(7) VM_CLEAR_SLOT(6) VM_CLEAR_SLOT(5) VM_CLEAR_SLOT(4) VM_CLEAR_SLOT(3) VM_CLEAR_SLOT(2)
            VM_CLEAR_SLOT(1) VM_CLEAR_SLOT(0)
#undef VM_CLEAR_SLOT
        case 0: break;
        default:
            for (int32_t slot = 0; slot < n; ++slot) ClearSlot(&slots[slot]);
        }
        if (extra) ClearExtra();
        empty = true;
        kept = false;
    }
    // The locals written, and each with its id (slots first, by slot, then the list's).
    int32_t Count() const;
    template <typename F>
    void ForEach(F visit) const;
    // "%s(%d) = " name and id, the value, "\n" per local, as the lists dump theirs.
    void Dump(tagIConsole* console) const;

private:
    static void ClearSlot(ScriptValue* v) {
        // A text or an array (kinds 1 and 2) has something to give back.
        if (__builtin_expect((v->kind & KIND_MASK) - VALUE_STRING <= VALUE_ARRAY - VALUE_STRING, 0))
            ScriptValue_Free(v);
        v->kind = VALUE_UNSET;
    }
    void Rebind(const VMLocalTable* numbering);
    // ClearKeeping's way past the list whose every slot is kept and holds a real.
    __attribute__((noinline)) void KeepRealsSlotBySlot();
    void ClearExtra();
    ScriptValue* FindExtra(int32_t id) const;
    ScriptValue* AddExtra(int32_t id);
};

// Lists of locals, one per call depth. Push hands out the list of the current
// depth bound to the numbering (made on first use, emptied when it may hold
// values) and deepens; Pop empties the list of the depth it leaves and lowers
// the depth.
struct VMLocalPool {
    VMLocals** lists;
    int32_t depth;
    int32_t capacity;
};
extern VMLocalPool VM_Locals;
VMLocals* VM_PushLocalsSlow(const VMLocalTable* table);
// Inline: every script call that names a local takes one list and gives it back.
inline VMLocals* VM_PushLocals(const VMLocalTable* table) {
    VMLocalPool& pool = VM_Locals;
    if (pool.depth < pool.capacity) {
        VMLocals* list = pool.lists[pool.depth];
        const int32_t needed = table ? table->count : 0;
        if (list && list->capacity >= needed) {
            if (!list->empty) list->Clear();
            list->empty = false;
            list->Bind(table);
            ++pool.depth;
            return list;
        }
    }
    return VM_PushLocalsSlow(table);
}
// The same for a numbering that is there (a decoded form's): the list of the
// depth, when it has room, is bound by its address alone.
inline VMLocals* VM_PushNumberedLocals(const VMLocalTable& table) {
    VMLocalPool& pool = VM_Locals;
    if (pool.depth < pool.capacity) {
        VMLocals* list = pool.lists[pool.depth];
        if (list && list->capacity >= table.count) {
            // What the last call of the same code kept stays for this one.
            if (!list->empty && !(list->kept && list->table == &table)) list->Clear();
            list->empty = false;
            list->Bind(&table);
            ++pool.depth;
            return list;
        }
    }
    return VM_PushLocalsSlow(&table);
}
inline void VM_PopLocals() {
    VMLocalPool& pool = VM_Locals;
    if (pool.depth <= 0) return;
    pool.lists[--pool.depth]->Clear();
}
// The same at a return to a caller running its decoded form, the list of the
// depth left at hand (a script call's own, which it took on entry or at its
// first write, and every run and call inside it gave back in turn): what its
// kept slots hold stays for the list's next call (VMLocals::ClearKeeping).
inline void VM_PopLocalsKeeping(VMLocals* top) {
    --VM_Locals.depth;
    top->ClearKeeping();
}
// The frame's own list made fit for a look from outside its code (VMLocals::Settle).
void VM_SettleLocals(const VMFrame* frame);
int32_t VM_LocalsDepth();

template <typename F>
void VMLocals::ForEach(F visit) const {
    for (int32_t slot = 0; slot < count; ++slot)
        if (const ScriptValue* v = At(slot)) visit(table->ids[slot], v);
    if (extra)
        for (const VariableNode* node = extra->chain; node; node = node->nextAll) visit(node->id, &node->value);
}
