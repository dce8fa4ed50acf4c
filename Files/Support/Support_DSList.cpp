/*
 * Implements stacks, queues, lists and priority queues of script values, each kind kept in its own
 * table and reached by index. The containers share one scheme: a growable array whose slots own
 * their values, with the capacity marking how far there are slots to free. Stacks and queues leave
 * removed values in their slots, so the caller gets a pointer without a copy and the value is
 * released on reuse or clearing. Adding reports false when a container is full. The functions at
 * the end let native code work on a queue by its index.
 */
#include "Files/Support/Support_DSList.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"

namespace {

// The capacity for a growth step, never past the most elements a structure
// may hold (callers have checked that the element they add fits).
int32_t StepTo(int64_t capacity) {
    // The step is computed in 64 bits by the callers and cut here, so the cast back to 32 bits
    // cannot overflow.
    return static_cast<int32_t>(capacity < DS_MaxElements ? capacity : DS_MaxElements);
}

// Grows an element array to hold capacity values; new ones read the real 0.
ScriptValue* GrowValues(ScriptValue* values, int32_t capacity) {
    // The array may move, so pointers to elements taken before a growth must not be used after it.
    return static_cast<ScriptValue*>(MemMgr_Resize(values, sizeof(ScriptValue) * static_cast<size_t>(capacity)));
}

// Releases the values only; the array itself stays allocated and is the caller's to free or reuse.
void FreeValues(ScriptValue* values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) DS_FreeValue(&values[i]);
}

// Copies source[0..n) over dest[0..n) (dest's old values freed).
void CopyValues(ScriptValue* dest, const ScriptValue* source, int32_t n) {
    // Runs over the full capacity in the Assign methods, so dest must already have n slots. Both
    // arrays must be different, which the self-assignment tests there ensure.
    for (int32_t i = 0; i < n; ++i) {
        ScriptValue_Free(&dest[i]);
        DS_StoreValue(&dest[i], &source[i]);
    }
}

// Each table has its own numbering, so the same index can name a stack and a queue at once.
DSTable<CDS_Stack> g_Stacks;
DSTable<CDS_Queue> g_Queues;
DSTable<CDS_List> g_Lists;
DSTable<CDS_Priority> g_Priorities;

// Reserves an index and stores a new, empty container under it; the table owns the object from
// then on.
template <typename T>
int32_t CreateIn(DSTable<T>* table) {
    const int32_t index = table->NewIndex();
    table->Store(index, new T);
    return index;
}

// Stacks, queues and priority queues: a free slot below count is an error too.
template <typename T>
void DestroyIn(DSTable<T>* table, int32_t index) {
    T* object = table->Take(index);
    if (!object) {
        DS_ReportInvalid();
        return;
    }
    delete object;
}

template <typename T>
void ResetTable(DSTable<T>* table) {
    // Take hands over the object, so it is deleted once; a free slot gives null, which delete
    // ignores. The count is cleared only after the loop that depends on it.
    for (int32_t i = 0; i < table->count; ++i) delete table->Take(i);
    table->count = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stack

CDS_Stack::~CDS_Stack() {
    // Clear releases the values but keeps the array, which is why the array is freed separately.
    Clear();
    MemMgr_Free(elements);
}

bool CDS_Stack::Push(const ScriptValue* value) {
    if (count >= DS_MaxElements) return false;
    if (count >= capacity) {
        // Grows by 16 slots at a time: a full stack of 32 goes to 48.
        capacity = StepTo(int64_t{count} + 16);
        elements = GrowValues(elements, capacity);
    }
    ScriptValue_Free(&elements[count]);  // a value a pop left behind
    DS_StoreValue(&elements[count], value);
    ++count;
    return true;
}

// The value stays in its slot and still belongs to the stack. The pointer holds only until the
// next Push, which frees that slot's value or may move the array, or until Clear.
ScriptValue* CDS_Stack::Pop() {
    if (count == 0) return nullptr;
    return &elements[--count];
}

ScriptValue* CDS_Stack::Top() { return count == 0 ? nullptr : &elements[count - 1]; }

void CDS_Stack::Clear() {
    // Goes to the capacity, not the count, because popped values still sit above the count.
    FreeValues(elements, capacity);
    count = 0;
    // The array is kept although the capacity reads 0; the next Push resizes that same block.
    capacity = 0;
}

void CDS_Stack::Assign(const CDS_Stack* source) {
    // Without this test Clear would empty the source before it is copied.
    if (source == this) return;
    Clear();
    if (source->capacity > 0) elements = GrowValues(elements, source->capacity);
    // Copies the whole capacity, popped leftovers included, so the slots of both stacks match one
    // for one.
    CopyValues(elements, source->elements, source->capacity);
    count = source->count;
    capacity = source->capacity;
}

// ---------------------------------------------------------------------------
// Queue

CDS_Queue::~CDS_Queue() {
    Clear();
    MemMgr_Free(elements);
}

bool CDS_Queue::Enqueue(const ScriptValue* value) {
    // At the end of the most a queue may hold, the slots dequeued below head
    // are taken back first.
    if (tail >= DS_MaxElements && head > 0) Compact();
    // Still full after the compaction, or head was 0 and there was nothing to take back.
    if (tail >= DS_MaxElements) return false;
    if (tail >= capacity) {
        capacity = StepTo(int64_t{tail} + 16);
        elements = GrowValues(elements, capacity);
    }
    // After a compaction the slots from tail upward may still hold old values, so the slot is
    // released before it is written.
    ScriptValue_Free(&elements[tail]);
    DS_StoreValue(&elements[tail], value);
    ++tail;
    return true;
}

void CDS_Queue::Compact() {
    // The live elements move down as copies, so the stale ones above stay
    // owned by their slots and each is freed once.
    const int32_t live = tail - head;
    // Must run upward: when head is small, a slot being overwritten may itself have been live, and
    // its value was copied down head steps earlier.
    for (int32_t i = 0; i < live; ++i) {
        ScriptValue_Free(&elements[i]);
        DS_StoreValue(&elements[i], &elements[head + i]);
    }
    tail = live;
    head = 0;
}

ScriptValue* CDS_Queue::Dequeue() {
    if (head == tail) return nullptr;
    ScriptValue* out = &elements[head++];
    // Compacting only past the halfway point keeps the returned value intact. With tail 35 and
    // head now 18, 17 values move into slots 0..16 and out is slot 17. The pointer is good only
    // until the next Enqueue, which may reuse that slot.
    if (head > 16 && head > tail / 2) Compact();
    return out;
}

ScriptValue* CDS_Queue::Head() { return head == tail ? nullptr : &elements[head]; }
ScriptValue* CDS_Queue::Tail() { return head == tail ? nullptr : &elements[tail - 1]; }

void CDS_Queue::Clear() {
    // Covers the capacity so that values left below head and above tail are released too.
    FreeValues(elements, capacity);
    tail = head = capacity = 0;
}

void CDS_Queue::Assign(const CDS_Queue* source) {
    if (source == this) return;
    Clear();
    if (source->capacity > 0) elements = GrowValues(elements, source->capacity);
    CopyValues(elements, source->elements, source->capacity);
    // The slots are copied at their own positions, so head and tail carry over unchanged.
    tail = source->tail;
    head = source->head;
    capacity = source->capacity;
}

// ---------------------------------------------------------------------------
// List

CDS_List::~CDS_List() {
    Clear();
    // Clear handles only the slots below count; this pass covers the rest of the capacity before
    // the array goes.
    FreeValues(elements, capacity);
    MemMgr_Free(elements);
}

void CDS_List::GrowTo(int32_t newCapacity) {
    elements = GrowValues(elements, newCapacity);
    capacity = newCapacity;
}

bool CDS_List::Add(const ScriptValue* value) {
    if (count >= DS_MaxElements) return false;
    // Grows by an eighth once that exceeds 16, which keeps long runs of Add from resizing too
    // often: 64 goes to 80, 160 goes to 180.
    if (count >= capacity) GrowTo(StepTo(int64_t{capacity} + (capacity / 8 > 16 ? capacity / 8 : 16)));
    DS_StoreValue(&elements[count], value);
    ++count;
    return true;
}

bool CDS_List::Insert(int32_t position, const ScriptValue* value) {
    // A position outside 0..count inserts nothing yet returns true, because false is kept for a
    // full list. A position equal to count appends.
    if (position < 0 || position > count) return true;
    if (count >= DS_MaxElements) return false;
    if (count >= capacity) GrowTo(StepTo(int64_t{count} + 16));
    // The move below overwrites slot count when anything shifts, so whatever it still holds is
    // released first.
    ScriptValue_Free(&elements[count]);
    std::memmove(&elements[position + 1], &elements[position], sizeof(ScriptValue) * static_cast<size_t>(count - position));
    // After the move this slot is a byte copy of the one above it. It is zeroed so that storing
    // the new value cannot release a text the shifted element owns.
    std::memset(&elements[position], 0, sizeof(ScriptValue));
    DS_StoreValue(&elements[position], value);
    ++count;
    return true;
}

bool CDS_List::Set(int32_t position, const ScriptValue* value, ScriptValue* old) {
    if (position < 0) return true;
    if (position >= DS_MaxElements) return false;
    // Writing past the end lengthens the list: position 20 in an empty list makes the count 21 and
    // the capacity 37.
    if (position >= count) count = position + 1;
    // A list at the most it may hold has a slot for every position below it.
    if (count >= capacity && capacity < DS_MaxElements) GrowTo(StepTo(int64_t{count} + 16));
    // Copies the previous value out before it is overwritten; old may be null when the caller has
    // no use for it.
    if (old) DS_StoreValue(old, &elements[position]);
    DS_StoreValue(&elements[position], value);
    return true;
}

// Unlike Set, it never lengthens the list; a position outside it is ignored.
void CDS_List::Replace(int32_t position, const ScriptValue* value) {
    if (position < 0 || position >= count) return;
    DS_StoreValue(&elements[position], value);
}

void CDS_List::Delete(int32_t position) {
    if (position < 0 || position >= count) return;
    // Released first, because the move below overwrites the slot. The last slot is then zeroed,
    // since its bytes now belong to the element one place down.
    ScriptValue_Free(&elements[position]);
    std::memmove(&elements[position], &elements[position + 1], sizeof(ScriptValue) * static_cast<size_t>(count - position - 1));
    --count;
    std::memset(&elements[count], 0, sizeof(ScriptValue));
}

ScriptValue* CDS_List::GetItem(int32_t position) {
    return position >= 0 && position < count ? &elements[position] : nullptr;
}

// Linear search; with duplicates the lowest position wins.
int32_t CDS_List::FindIndex(const ScriptValue* value) const {
    for (int32_t i = 0; i < count; ++i)
        if (DS_CompareValues(&elements[i], value) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending) {
    // Insertion sort: each element passes left over its neighbours while the
    // neighbour is greater (ascending) or not greater (descending).
    for (int32_t i = 1; i < count; ++i) {
        // Values are shifted as raw bytes with no copying or freeing, so moving must go back into
        // the array exactly once, which the line after the inner loop does.
        ScriptValue moving = elements[i];
        int32_t j = i;
        while (j > 0) {
            const int c = DS_CompareValues(&elements[j - 1], &moving);
            // Equal elements stop the walk when ascending and so keep their order. When descending
            // they are passed, so equal elements end up reversed.
            if (ascending ? c <= 0 : c > 0) break;
            elements[j] = elements[j - 1];
            --j;
        }
        elements[j] = moving;
    }
}

void CDS_List::Shuffle() {
    if (count <= 0) return;
    // Eight swaps per element, 40 for a list of 5. Drawing the same position twice is harmless and
    // still counts.
    const int64_t swaps = static_cast<int64_t>(count) * 8;
    for (int64_t s = 0; s < swaps; ++s) {
        const int32_t a = Random_Int(count);
        const int32_t b = Random_Int(count);
        ScriptValue t = elements[a];
        elements[a] = elements[b];
        elements[b] = t;
    }
}

void CDS_List::Clear() {
    // Destroying nested structures may lead back to this list; the flag makes such an inner call
    // return at once instead of walking the same elements again.
    if (clearing_) return;
    clearing_ = true;
    for (int32_t i = 0; i < count; ++i) DS_DestroyNested(&elements[i]);
    // Runs after the nested structures are gone, since the loop above still reads the elements.
    // The array and its capacity are kept for reuse, unlike in the stack and the queue.
    FreeValues(elements, count);
    count = 0;
    clearing_ = false;
}

void CDS_List::Assign(const CDS_List* source) {
    if (source == this) return;
    // Frees the values without the nested destruction that Clear performs.
    FreeValues(elements, capacity);
    if (source->capacity > 0) elements = GrowValues(elements, source->capacity);
    CopyValues(elements, source->elements, source->capacity);
    count = source->count;
    capacity = source->capacity;
}

// ---------------------------------------------------------------------------
// Priority queue

CDS_Priority::~CDS_Priority() { Clear(); }

bool CDS_Priority::Add(const ScriptValue* value, const ScriptValue* priority) {
    if (count >= DS_MaxElements) return false;
    if (count >= valueCapacity) {
        // Both arrays grow together because entry i uses slot i in each.
        valueCapacity = priorityCapacity = StepTo(int64_t{count} + 16);
        values = GrowValues(values, valueCapacity);
        priorities = GrowValues(priorities, priorityCapacity);
    }
    DS_StoreValue(&values[count], value);
    DS_StoreValue(&priorities[count], priority);
    ++count;
    return true;
}

// Entries are unsorted, so each lookup scans them all. The strict comparison keeps the lowest slot
// among equal priorities; -1 means empty.
int32_t CDS_Priority::MinEntry() const {
    if (count == 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (DS_CompareValues(&priorities[i], &priorities[best]) < 0) best = i;
    return best;
}

int32_t CDS_Priority::MaxEntry() const {
    if (count == 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (DS_CompareValues(&priorities[i], &priorities[best]) > 0) best = i;
    return best;
}

ScriptValue* CDS_Priority::FindMin() {
    const int32_t e = MinEntry();
    return e < 0 ? nullptr : &values[e];
}

ScriptValue* CDS_Priority::FindMax() {
    const int32_t e = MaxEntry();
    return e < 0 ? nullptr : &values[e];
}

// The entry must be valid, since it is not checked here. Filling the hole keeps the entries packed
// but changes their order: removing entry 1 of 5 puts entry 4 in slot 1, which can alter which of
// several equal priorities is found next.
void CDS_Priority::RemoveEntry(int32_t entry, ScriptValue* result) {
    // Copied out before the slot is released; DeleteValue passes null because it discards the
    // value.
    if (result) DS_StoreValue(result, &values[entry]);
    // The last entry moves into the hole as it is; its old slots are emptied
    // so that no value has two owners.
    DS_FreeValue(&values[entry]);
    DS_FreeValue(&priorities[entry]);
    const int32_t last = count - 1;
    if (entry != last) {
        values[entry] = values[last];
        priorities[entry] = priorities[last];
        std::memset(&values[last], 0, sizeof(ScriptValue));
        std::memset(&priorities[last], 0, sizeof(ScriptValue));
    }
    count = last;
}

bool CDS_Priority::DeleteMin(ScriptValue* result) {
    const int32_t e = MinEntry();
    if (e < 0) return false;
    RemoveEntry(e, result);
    return true;
}

bool CDS_Priority::DeleteMax(ScriptValue* result) {
    const int32_t e = MaxEntry();
    if (e < 0) return false;
    RemoveEntry(e, result);
    return true;
}

// Finds an entry by value, not by priority. If the same value was added twice, only the first is
// found, so ChangePriority and DeleteValue affect just that one.
int32_t CDS_Priority::FindEntry(const ScriptValue* value) const {
    for (int32_t i = 0; i < count; ++i)
        if (DS_CompareValues(&values[i], value) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(const ScriptValue* value, const ScriptValue* priority) {
    const int32_t e = FindEntry(value);
    if (e >= 0) DS_StoreValue(&priorities[e], priority);
}

ScriptValue* CDS_Priority::FindPriority(const ScriptValue* value) {
    const int32_t e = FindEntry(value);
    return e < 0 ? nullptr : &priorities[e];
}

void CDS_Priority::DeleteValue(const ScriptValue* value) {
    const int32_t e = FindEntry(value);
    if (e < 0) return;
    RemoveEntry(e, nullptr);
}

void CDS_Priority::Clear() {
    FreeValues(values, valueCapacity);
    FreeValues(priorities, priorityCapacity);
    MemMgr_Free(values);
    MemMgr_Free(priorities);
    // The arrays are given back as well, so the pointers must be null before the next growth or
    // the destructor.
    values = priorities = nullptr;
    count = valueCapacity = priorityCapacity = 0;
}

void CDS_Priority::Assign(const CDS_Priority* source) {
    if (source == this) return;
    Clear();
    if (source->valueCapacity > 0) values = GrowValues(values, source->valueCapacity);
    if (source->priorityCapacity > 0) priorities = GrowValues(priorities, source->priorityCapacity);
    CopyValues(values, source->values, source->valueCapacity);
    CopyValues(priorities, source->priorities, source->priorityCapacity);
    valueCapacity = source->valueCapacity;
    priorityCapacity = source->priorityCapacity;
    count = source->count;
}

// ---------------------------------------------------------------------------
// Tables

int32_t DSStack_Create() { return CreateIn(&g_Stacks); }
CDS_Stack* DSStack_Get(int32_t index) { return g_Stacks.Get(index); }
void DSStack_Destroy(int32_t index) { DestroyIn(&g_Stacks, index); }
CDS_Stack** DSStack_GetTable(int32_t* count) {
    if (count) *count = g_Stacks.count;
    return g_Stacks.slots;
}
void DSStack_ResetTable() { ResetTable(&g_Stacks); }

int32_t DSQueue_Create() { return CreateIn(&g_Queues); }
CDS_Queue* DSQueue_Get(int32_t index) { return g_Queues.Get(index); }
void DSQueue_Destroy(int32_t index) { DestroyIn(&g_Queues, index); }
CDS_Queue** DSQueue_GetTable(int32_t* count) {
    if (count) *count = g_Queues.count;
    return g_Queues.slots;
}
void DSQueue_ResetTable() { ResetTable(&g_Queues); }

// Gives an index without storing a list there, which DSList_Create does in addition.
int32_t DSList_NewIndex() { return g_Lists.NewIndex(); }
int32_t DSList_Create() { return CreateIn(&g_Lists); }
CDS_List* DSList_Get(int32_t index) { return g_Lists.Get(index); }
uint32_t DSList_Generation(int32_t index) { return g_Lists.Generation(index); }
// The result tells whether there was a list; nothing is reported when there was none.
bool DSList_DestroyIfExists(int32_t index) {
    CDS_List* list = g_Lists.Take(index);
    delete list;
    return list != nullptr;
}
void DSList_Destroy(int32_t index) {
    // Only an index outside the table is an error here. A free slot below the count is accepted
    // silently, unlike for the other three kinds.
    if (index < 0 || index >= g_Lists.count) {
        DS_ReportInvalid();
        return;
    }
    DSList_DestroyIfExists(index);
}
CDS_List** DSList_GetTable(int32_t* count) {
    if (count) *count = g_Lists.count;
    return g_Lists.slots;
}
void DSList_ResetTable() { ResetTable(&g_Lists); }

int32_t DSPriority_Create() { return CreateIn(&g_Priorities); }
CDS_Priority* DSPriority_Get(int32_t index) { return g_Priorities.Get(index); }
void DSPriority_Destroy(int32_t index) { DestroyIn(&g_Priorities, index); }
CDS_Priority** DSPriority_GetTable(int32_t* count) {
    if (count) *count = g_Priorities.count;
    return g_Priorities.slots;
}
void DSPriority_ResetTable() { ResetTable(&g_Priorities); }

// ---------------------------------------------------------------------------
// Native queue helpers

namespace {

CDS_Queue* QueueFor(int32_t index) {
    // A negative index is ignored without a report, while any other index with no queue is
    // reported. Callers get null in both cases.
    if (index < 0) return nullptr;
    CDS_Queue* queue = g_Queues.Get(index);
    if (!queue) DS_ReportInvalid();
    return queue;
}

}  // namespace

void DSQueue_EnqueueValues(int32_t index, int count, const DSQueueItem* items) {
    CDS_Queue* queue = QueueFor(index);
    if (!queue) return;
    for (int i = 0; i < count; ++i) {
        // A temporary value, released after each round because the queue stores its own copy. An
        // item with a null text is queued as its real number.
        ScriptValue v;
        v.reserved = 0;
        if (items[i].text)
            ScriptValue_InitString(&v, items[i].text);
        else
            ScriptValue_InitReal(&v, items[i].real);
        queue->Enqueue(&v);
        ScriptValue_Free(&v);
    }
}

void DSQueue_Dequeue(int32_t index, ScriptValue* result) {
    CDS_Queue* queue = QueueFor(index);
    // Without a queue, result is left untouched; with an empty one it becomes real 0.
    if (!queue) return;
    ScriptValue_Free(result);
    if (ScriptValue* v = queue->Dequeue()) {
        // The dequeued value still belongs to the queue, so it is copied into result at once,
        // before another call can release the slot.
        ScriptValue_Assign(result, v);
        // Clears the top eight bits of the kind, so that only the lower 24 reach the caller.
        result->kind &= 0x00FFFFFFu;
    } else {
        ScriptValue_InitReal(result, 0.0);
    }
}

int32_t DSQueue_Size(int32_t index) {
    CDS_Queue* queue = QueueFor(index);
    // No queue reads as size 0, the same answer as an empty one.
    return queue ? queue->Size() : 0;
}

void DSQueue_Clear(int32_t index) {
    if (CDS_Queue* queue = QueueFor(index)) queue->Clear();
}
