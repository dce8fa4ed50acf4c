// The engine's data structures as game code sees them: six tables of small
// integer identifiers (stack, queue, list, map, priority queue, grid), the
// comparison every container uses, and the flags by which a value stored in a
// list or map owns a nested map or list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Files/Variable/Variable_Value.h"

// Kind numbers of ds_exists (registered as the ds_type_* constants).
enum DSKind : int32_t {
    DS_TYPE_MAP = 1,
    DS_TYPE_LIST = 2,
    DS_TYPE_STACK = 3,
    DS_TYPE_QUEUE = 4,
    DS_TYPE_GRID = 5,
    DS_TYPE_PRIORITY = 6,
};

// One table of structures of type T. A slot is free when null; count is the
// highest index ever handed out plus one and never falls. Each slot also keeps
// a generation, raised whenever a structure is stored in it, so that a nested
// id recorded earlier can tell a later tenant of the same slot from its own.
template <typename T>
struct DSTable {
    int32_t capacity = 0;
    T** slots = nullptr;
    int32_t count = 0;
    uint32_t* generations = nullptr;
    // No slot below it is free (a structure is stored in every slot NewIndex
    // hands out), so the search for the first free slot starts there.
    int32_t lowestFree = 0;

    // The first free slot, or a new one at count (the arrays grow by 16).
    int32_t NewIndex();
    // Stores object in a slot that NewIndex handed out.
    void Store(int32_t index, T* object);
    bool Valid(int32_t index) const { return index >= 0 && index < count && slots[index] != nullptr; }
    T* Get(int32_t index) const { return Valid(index) ? slots[index] : nullptr; }
    // Empties the slot and hands back what it held (null when it was free).
    T* Take(int32_t index);
    uint32_t Generation(int32_t index) const { return index >= 0 && index < count ? generations[index] : 0; }
};

void* DSTable_Grow(void* block, size_t bytes);

// The most elements a stack, queue, list or priority queue may hold, and the
// most cells of a grid (16 bytes each: 1 GB). Growth past it is refused with
// the group's run-time error before anything is allocated, so no position or
// size a game passes can overflow a count or exhaust the machine.
constexpr int64_t DS_MaxElements = int64_t{1} << 26;

template <typename T>
int32_t DSTable<T>::NewIndex() {
    for (int32_t i = lowestFree; i < count; ++i)
        if (!slots[i]) {
            lowestFree = i + 1;
            return i;
        }
    if (count >= capacity) {
        capacity = count + 16;
        slots = static_cast<T**>(DSTable_Grow(slots, sizeof(T*) * static_cast<size_t>(capacity)));
        generations = static_cast<uint32_t*>(DSTable_Grow(generations, sizeof(uint32_t) * static_cast<size_t>(capacity)));
    }
    lowestFree = count + 1;
    return count++;
}

template <typename T>
void DSTable<T>::Store(int32_t index, T* object) {
    slots[index] = object;
    ++generations[index];
}

template <typename T>
T* DSTable<T>::Take(int32_t index) {
    if (!Valid(index)) return nullptr;
    T* object = slots[index];
    slots[index] = nullptr;
    if (index < lowestFree) lowestFree = index;
    return object;
}

// ---------------------------------------------------------------------------
// Identifiers

// A real identifier as an index: rounded to nearest, ties to even. A value that
// is not a number or does not fit 32 bits gives -1, which no table accepts.
int32_t DS_IndexRoundSlow(double id);
// Inline: nearly every identifier is a whole number, which needs no rounding.
inline int32_t DS_IndexRound(double id) {
    if (id >= 0.0 && id < 2147483647.0) {
        const int32_t whole = static_cast<int32_t>(id);
        if (static_cast<double>(whole) == id) return whole;
    }
    return DS_IndexRoundSlow(id);
}
// The same, truncated toward zero (the few built-ins that truncate).
int32_t DS_IndexTrunc(double id);
// An identifier argument: only a real (flags allowed) names a structure; any
// other kind gives -1.
inline int32_t DS_IndexOf(const ScriptValue* id) {
    if (!id || (id->kind & KIND_MASK) != VALUE_REAL) return -1;
    return DS_IndexRound(id->real);
}
int32_t DS_IndexOfTrunc(const ScriptValue* id);

// The non-fatal "Data structure with index does not exist." of every built-in
// and native helper given an invalid identifier.
void DS_ReportInvalid();

// ds_exists: 1 when id names a live structure of that kind (rounded like an id);
// 0 for anything else, without an error.
bool DS_Exists(double id, double kind);

// ---------------------------------------------------------------------------
// Comparison

extern double DSPrecision;  // 1e-8 at start
void DS_SetPrecision(double x);
// -1, 0 or 1: plain reals in single precision within DSPrecision, strings by
// unsigned bytes (a string without text reads as ""), a real before anything
// else, and values of other kinds never equal.
int DS_CompareValues(const ScriptValue* a, const ScriptValue* b);

// ---------------------------------------------------------------------------
// Nested structures

// The flag a value carries (KIND_FLAG_MAP wins over KIND_FLAG_LIST), or 0 when
// it is no flagged real.
uint32_t DS_NestedFlag(const ScriptValue* v);
// Makes v (a real holding an identifier) own the map or list with that id, and
// records which tenant of the slot it means. flag is KIND_FLAG_MAP or
// KIND_FLAG_LIST.
void DS_MarkNested(ScriptValue* v, uint32_t flag);
// Destroys the structure v owns, when it still exists and is the one that was
// marked (a value copied along with its container keeps the mark, so the second
// owner never destroys a later structure that reuses the id). The value keeps
// its flags; the caller frees it.
void DS_DestroyFlagged(const ScriptValue* v);
// Inline: nearly every value a container lets go of carries no flag.
inline void DS_DestroyNested(const ScriptValue* v) {
    if (v->kind & (KIND_FLAG_MAP | KIND_FLAG_LIST)) DS_DestroyFlagged(v);
}
// Stores a copy of src in a container slot: the value, its flags and its mark.
void DS_StoreSharedValue(ScriptValue* slot, const ScriptValue* src);
// Inline: most values stored are numbers, whose copy shares nothing.
inline void DS_StoreValue(ScriptValue* slot, const ScriptValue* src) {
    const uint32_t kind = src->kind & KIND_MASK;
    if (kind != VALUE_REAL && kind != VALUE_INT64) return DS_StoreSharedValue(slot, src);
    // Read before the slot lets go of its value: src may live inside it.
    const ScriptValue copy = *src;
    ScriptValue_Free(slot);
    *slot = copy;
}
// Frees a container slot and leaves the real 0 in it.
inline void DS_FreeValue(ScriptValue* slot) {
    ScriptValue_Free(slot);
    slot->real = 0.0;
    slot->kind = VALUE_REAL;
    slot->reserved = 0;
}

class CDS_Stack;
class CDS_Queue;
class CDS_List;
class CDS_Map;
class CDS_Priority;
class CDS_Grid;

// The tables, for the remote-debugger link, which shows and edits structures
// by index: the slot array and the count. The map table is guarded by
// DSMap_TableLock() (HTTP threads make header maps).
CDS_Stack** DSStack_GetTable(int32_t* count);
CDS_Queue** DSQueue_GetTable(int32_t* count);
CDS_List** DSList_GetTable(int32_t* count);
CDS_Map** DSMap_GetTable(int32_t* count);
CDS_Priority** DSPriority_GetTable(int32_t* count);
CDS_Grid** DSGrid_GetTable(int32_t* count);
std::mutex& DSMap_TableLock();

// Destroys every structure of every kind and empties the tables, as at the
// start of the process (tests; the running game frees nothing).
void DS_ResetTables();
