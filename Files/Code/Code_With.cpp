/*
 * Picks the instances a with block visits and steps self through them, last found first.
 * WithIterator_Begin saves the caller's self and other, sets both for the first pass and leaves
 * the remaining instances in a list; WithIterator_Next walks that list backwards to its null
 * entry, and WithIterator_End restores what was saved. The list is taken before the body runs, so
 * instances created by the body are not added to the walk.
 */
#include "Files/Code/Code_With.h"

#include "Platform/MemoryManager.h"

namespace {

// The list of a single pass: only its null entry, so Next stops at once. Shared
// because one-instance blocks are the common case and need no block of their own.
CObjectInstance* SinglePassList[1] = {nullptr};

// The cursor starts just past the null entry, so the first Next reads null and reports the end.
void BeginSingle(WithIterator* iterator) {
    iterator->list = SinglePassList;
    iterator->cursor = SinglePassList + 1;
}

}  // namespace

// Walks the target twice, first to size the block and then to fill it, so both walks must find the
// same instances. Each instance is stored only once its successor turns up, which leaves the last
// one out of the block. For A, B, C the block is null, A, B and *last is C.
int32_t With_CollectList(int32_t target, bool activationChanges, CObjectInstance*** list, CObjectInstance** last) {
    int32_t count = 0;
    With_WalkTarget(target, activationChanges, [&count](CObjectInstance*) { ++count; });
    *list = nullptr;
    *last = nullptr;
    if (count == 0) return 0;
    CObjectInstance** entries = nullptr;
    if (count >= 2) {
        entries = static_cast<CObjectInstance**>(MemMgr_AllocRaw(sizeof(CObjectInstance*) * count));
        entries[0] = nullptr;
    }
    int32_t filled = 1;
    CObjectInstance* previous = nullptr;
    With_WalkTarget(target, activationChanges, [&](CObjectInstance* instance) {
        if (previous) entries[filled++] = previous;
        previous = instance;
    });
    *list = entries;
    *last = previous;
    return count;
}

int32_t WithIterator_Begin(WithIterator* iterator, CObjectInstance** self, CObjectInstance** other, int32_t target) {
    iterator->savedSelf = *self;
    iterator->savedOther = *other;
    iterator->list = nullptr;
    iterator->cursor = nullptr;

    switch (target) {
    case WITH_TARGET_SELF:
    case WITH_TARGET_SELF_ALIAS:
        BeginSingle(iterator);
        *other = iterator->savedSelf;
        return 1;
    case WITH_TARGET_OTHER:
        BeginSingle(iterator);
        *self = iterator->savedOther;
        *other = iterator->savedSelf;
        return 1;
    case WITH_TARGET_NOONE:
    case WITH_TARGET_GLOBAL:
    case WITH_TARGET_LOCAL:
        // The list is still null here, so Next returns false at once and End merely puts self and
        // other back.
        return -1;
    default:
        break;
    }
    if (target < 0 && target != WITH_TARGET_ALL) return 0;
    // An instance id finds one instance at most: one look-up, no list.
    if (target >= WITH_TARGET_FIRST_INSTANCE) {
        CObjectInstance* instance = Instance_GetById(target);
        if (!With_IsActive(instance)) return 0;
        BeginSingle(iterator);
        *self = instance;
        *other = iterator->savedSelf;
        return 1;
    }

    CObjectInstance** list;
    CObjectInstance* last;
    int32_t count = With_CollectList(target, false, &list, &last);
    if (count == 0) return 0;
    if (list) {
        iterator->list = list;
        // One past the last entry: with three instances the cursor starts at list + 3, and Next
        // yields entry 2, then entry 1, then stops at entry 0.
        iterator->cursor = list + count;
    } else {
        BeginSingle(iterator);
    }
    *self = last;
    *other = iterator->savedSelf;
    return count;
}

bool WithIterator_Next(WithIterator* iterator, CObjectInstance** self) {
    if (!iterator->list) return false;
    // The null entry 0 stops the walk, so the cursor never leaves the list.
    if (iterator->cursor == iterator->list) return false;
    CObjectInstance* next = *--iterator->cursor;
    if (!next) return false;
    *self = next;
    return true;
}

void WithIterator_End(WithIterator* iterator, CObjectInstance** self, CObjectInstance** other) {
    if (iterator->list) {
        // The shared single-pass list is static storage and must never reach the memory manager.
        if (iterator->list != SinglePassList) MemMgr_Free(iterator->list);
        iterator->list = nullptr;
        iterator->cursor = nullptr;
    }
    *self = iterator->savedSelf;
    *other = iterator->savedOther;
}
