// Stacks, queues, lists and priority queues: arrays of stored values that grow
// in steps and never shrink. Equality and order come from DS_CompareValues.
// None holds more than DS_MaxElements: an operation that would grow one past it
// returns false and changes nothing (the built-ins report it).
#pragma once

#include <cstdint>

#include "Files/Support/Support_DSTable.h"

class CDS_Stack {
public:
    // The text form: a hex record layout (see Support_DSText). A text of
    // another kind, or one that declares more than it holds, reads as false
    // and changes nothing.
    void WriteText(ScriptValue* result);
    bool ReadText(const char* text, bool legacy);
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    bool Push(const ScriptValue* value);
    // The element handed out stays in its slot until overwritten; null when empty.
    ScriptValue* Pop();
    ScriptValue* Top();
    bool Empty() const { return count == 0; }
    int32_t Size() const { return count; }
    void Clear();
    void Assign(const CDS_Stack* source);

    int32_t count = 0;
    int32_t capacity = 0;
    ScriptValue* elements = nullptr;
};

class CDS_Queue {
public:
    // The text form: a hex record layout (see Support_DSText). A text of
    // another kind, or one that declares more than it holds, reads as false
    // and changes nothing.
    void WriteText(ScriptValue* result);
    bool ReadText(const char* text, bool legacy);
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    bool Enqueue(const ScriptValue* value);
    ScriptValue* Dequeue();
    ScriptValue* Head();
    ScriptValue* Tail();
    bool Empty() const { return head == tail; }
    int32_t Size() const { return tail - head; }
    void Clear();
    void Assign(const CDS_Queue* source);

    int32_t tail = 0;
    int32_t head = 0;
    int32_t capacity = 0;
    ScriptValue* elements = nullptr;

private:
    // Moves the live elements down to slot 0.
    void Compact();
};

class CDS_List {
public:
    // The text form: a hex record layout (see Support_DSText). A text of
    // another kind, or one that declares more than it holds, reads as false
    // and changes nothing.
    void WriteText(ScriptValue* result);
    bool ReadText(const char* text, bool legacy);
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    bool Add(const ScriptValue* value);
    // A position outside 0..count does nothing (and is no refusal).
    bool Insert(int32_t position, const ScriptValue* value);
    // old (when given) receives the element that was at the position. A
    // negative position does nothing; one at DS_MaxElements or beyond is refused.
    bool Set(int32_t position, const ScriptValue* value, ScriptValue* old = nullptr);
    void Replace(int32_t position, const ScriptValue* value);
    void Delete(int32_t position);
    ScriptValue* GetItem(int32_t position);
    int32_t FindIndex(const ScriptValue* value) const;
    void Sort(bool ascending);
    void Shuffle();
    bool Empty() const { return count == 0; }
    int32_t Size() const { return count; }
    // Destroys the structures its elements own, then frees the elements.
    void Clear();
    void Assign(const CDS_List* source);
    bool Clearing() const { return clearing_; }

    int32_t count = 0;
    int32_t capacity = 0;
    ScriptValue* elements = nullptr;

private:
    void GrowTo(int32_t newCapacity);
    bool clearing_ = false;
};

class CDS_Priority {
public:
    // The text form: a hex record layout (see Support_DSText). A text of
    // another kind, or one that declares more than it holds, reads as false
    // and changes nothing.
    void WriteText(ScriptValue* result);
    bool ReadText(const char* text, bool legacy);
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    bool Add(const ScriptValue* value, const ScriptValue* priority);
    ScriptValue* FindMin();
    ScriptValue* FindMax();
    // result receives the entry's value; false when the queue is empty.
    bool DeleteMin(ScriptValue* result);
    bool DeleteMax(ScriptValue* result);
    void ChangePriority(const ScriptValue* value, const ScriptValue* priority);
    ScriptValue* FindPriority(const ScriptValue* value);
    void DeleteValue(const ScriptValue* value);
    bool Empty() const { return count == 0; }
    int32_t Size() const { return count; }
    void Clear();
    void Assign(const CDS_Priority* source);

    int32_t count = 0;
    int32_t valueCapacity = 0;
    ScriptValue* values = nullptr;
    int32_t priorityCapacity = 0;
    ScriptValue* priorities = nullptr;

private:
    int32_t MinEntry() const;
    int32_t MaxEntry() const;
    int32_t FindEntry(const ScriptValue* value) const;
    void RemoveEntry(int32_t entry, ScriptValue* result);
};

// The tables. Create gives the identifier of a new, empty structure; Get the
// structure of an id or null; Destroy reports an invalid id (for stacks,
// queues and priority queues also a free slot below count); a list's destroy
// passes over a free slot below count silently.
int32_t DSStack_Create();
CDS_Stack* DSStack_Get(int32_t index);
void DSStack_Destroy(int32_t index);
int32_t DSQueue_Create();
CDS_Queue* DSQueue_Get(int32_t index);
void DSQueue_Destroy(int32_t index);
int32_t DSList_NewIndex();
int32_t DSList_Create();
CDS_List* DSList_Get(int32_t index);
void DSList_Destroy(int32_t index);
bool DSList_DestroyIfExists(int32_t index);
uint32_t DSList_Generation(int32_t index);
int32_t DSPriority_Create();
CDS_Priority* DSPriority_Get(int32_t index);
void DSPriority_Destroy(int32_t index);

void DSStack_ResetTable();
void DSQueue_ResetTable();
void DSList_ResetTable();
void DSPriority_ResetTable();

// Engine code that keeps values in a queue. An invalid id is reported as by
// the built-ins; a negative one is passed over silently.
struct DSQueueItem {
    double real;
    const char* text;  // a string element when not null
};
void DSQueue_EnqueueValues(int32_t index, int count, const DSQueueItem* items);
// result receives the dequeued value, or the real 0 when there is none.
void DSQueue_Dequeue(int32_t index, ScriptValue* result);
int32_t DSQueue_Size(int32_t index);
void DSQueue_Clear(int32_t index);
