// with blocks in bytecode: "pushenv" and "popenv" keep the iteration on the
// value stack. Record words are pointer-sized; from the top down:
//   none or one instance: {0, saved other, saved self}
//   two:                  {second, 0, saved other, saved self}
//   three or more:        {-1, cursor, list, saved other, saved self}
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/VM_Handlers.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int32_t Word = sizeof(void*);
constexpr intptr_t ListMark = -1;

inline void PushWord(uint8_t*& sp, intptr_t value) {
    sp -= Word;
    VM_Write<intptr_t>(sp, value);
}
inline intptr_t WordAt(const uint8_t* sp, int index) { return VM_Read<intptr_t>(sp + index * Word); }
inline CObjectInstance* InstanceAt(const uint8_t* sp, int index) {
    return reinterpret_cast<CObjectInstance*>(WordAt(sp, index));
}

// The instance lists of the with records now on value stacks, oldest first. A
// run that ends inside a with (an error, an exit) leaves its record behind, so
// the run frees what it took (VM_ReleaseWithLists).
std::vector<void*>& LiveLists() {
    static std::vector<void*> lists;
    return lists;
}

void FreeList(void* list) {
    std::vector<void*>& live = LiveLists();
    auto at = std::find(live.rbegin(), live.rend(), list);
    if (at != live.rend()) live.erase(std::next(at).base());
    MemMgr_Free(list);
}

inline void Jump(VMFrame* frame, uint32_t word) { frame->pc += 4 * VM_BranchDistance(word) - 4; }

// Removes the saved other and self (the top two words) and restores them.
uint8_t* Restore(VMFrame* frame, uint8_t* sp) {
    frame->other = InstanceAt(sp, 0);
    frame->self = InstanceAt(sp, 1);
    return sp + 2 * Word;
}

}  // namespace

VM_HANDLER(VM_PushEnv) {
    (void)operands;
    int32_t target = VM_Read<int32_t>(sp);
    sp += 4;
    if (target == WITH_TARGET_LOCAL || target == WITH_TARGET_GLOBAL) {
        VM_RaiseError(frame, target == WITH_TARGET_GLOBAL ? "Cannot use global in with statement"
                                                           : "Cannot use local in with statement");
        return sp;
    }
    sp = VM_ReserveStack(frame, sp, 5 * Word);
    if (!sp) return nullptr;
    CObjectInstance* self = frame->self;
    CObjectInstance* other = frame->other;
    PushWord(sp, reinterpret_cast<intptr_t>(self));
    PushWord(sp, reinterpret_cast<intptr_t>(other));

    if (target == WITH_TARGET_SELF || target == WITH_TARGET_SELF_ALIAS || target == WITH_TARGET_OTHER) {
        PushWord(sp, 0);
        if (target == WITH_TARGET_OTHER) {
            frame->self = other;
            frame->other = self;
        } else {
            frame->other = self;
        }
        return sp;
    }

    CObjectInstance** list = nullptr;
    CObjectInstance* last = nullptr;
    int32_t count = 0;
    if (target == WITH_TARGET_ALL || target >= 0) count = With_CollectList(target, true, &list, &last);
    if (count == 0) {
        PushWord(sp, 0);
        Jump(frame, word);
        return sp;
    }
    if (count == 1) {
        PushWord(sp, 0);
        frame->self = last;
    } else if (count == 2) {
        CObjectInstance* first = list[1];
        MemMgr_Free(list);
        PushWord(sp, 0);
        PushWord(sp, reinterpret_cast<intptr_t>(last));
        frame->self = first;
    } else {
        LiveLists().push_back(list);
        PushWord(sp, reinterpret_cast<intptr_t>(list));
        PushWord(sp, reinterpret_cast<intptr_t>(list + count));
        PushWord(sp, ListMark);
        frame->self = last;
    }
    frame->other = self;
    return sp;
}

VM_HANDLER(VM_PopEnv) {
    (void)operands;
    if (((word >> 16) & 0xFF) == VM_PopenvLeaveMark) {
        if (WordAt(sp, 0) == ListMark) {
            FreeList(reinterpret_cast<void*>(WordAt(sp, 2)));
            sp += 3 * Word;
        } else {
            intptr_t popped;
            do {
                popped = WordAt(sp, 0);
                sp += Word;
            } while (popped != 0);
        }
        return Restore(frame, sp);
    }

    // An instance the body destroyed or deactivated meanwhile is not visited.
    if (WordAt(sp, 0) == ListMark) {
        auto** cursor = reinterpret_cast<CObjectInstance**>(WordAt(sp, 1)) - 1;
        while (*cursor && !With_IsActive(*cursor)) --cursor;
        VM_Write<intptr_t>(sp + Word, reinterpret_cast<intptr_t>(cursor));
        if (*cursor) {
            frame->self = *cursor;
            Jump(frame, word);
            return sp;
        }
        FreeList(reinterpret_cast<void*>(WordAt(sp, 2)));
        return Restore(frame, sp + 3 * Word);
    }
    // Up to the record's 0: a second instance that is gone is passed over.
    CObjectInstance* next;
    do {
        next = InstanceAt(sp, 0);
        sp += Word;
    } while (next && !With_IsActive(next));
    if (next) {
        frame->self = next;
        Jump(frame, word);
        return sp;
    }
    return Restore(frame, sp);
}

size_t VM_WithListsMark() { return LiveLists().size(); }

void VM_ReleaseWithLists(size_t mark) {
    std::vector<void*>& live = LiveLists();
    while (live.size() > mark) {
        MemMgr_Free(live.back());
        live.pop_back();
    }
}
