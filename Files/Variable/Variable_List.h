// Hashed lists of variables keyed by variable id: the globals, the locals of each
// call depth, and each instance's variables when the compiled code declares no
// instance slots.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_Value.h"

class IBuffer;
struct tagIConsole;

struct VariableNode {
    VariableNode* nextInBucket;
    VariableNode* nextAll;  // the list's chain of all nodes; also the free list's link
    ScriptValue value;
    int32_t id;
};

constexpr int VariableListBuckets = 64;

// Where a loaded value goes instead of a node of the list: the value slot that
// holds the variable of this id, or null for a node (the globals kept in slots).
using VariableSlotResolver = ScriptValue* (*)(int32_t id);

class CVariableList {
public:
    VariableNode* buckets[VariableListBuckets];  // bucket = id & 63
    VariableNode* chain;                         // every node, most recent first
    int32_t count;
    // Unique to this list until it loses a variable: a pointer to a value in
    // the list taken under one stamp stays good while the list has it.
    uint64_t stamp;

    CVariableList();
    virtual ~CVariableList();
    CVariableList(const CVariableList&) = delete;
    CVariableList& operator=(const CVariableList&) = delete;

    // Reads the whole variable or one element into out (assignment: out's old
    // contents are not released unless it held a string). A missing variable is
    // real 0 and true, or 12345678.9 and false under the missing-variable option.
    bool Get(int32_t id, int32_t index, ScriptValue* out);
    // Writes the whole variable or one element, inserting the variable when missing.
    void Set(int32_t id, int32_t index, ScriptValue* value);
    bool Exists(int32_t id) const;
    VariableNode* Find(int32_t id) const;
    VariableNode* FindOrAdd(int32_t id);
    // A node from the shared free list, or a new one: real 0, links cleared.
    static VariableNode* NewNode(int32_t id);
    // Releases every value and returns every node to the free list.
    void Clear();
    // Clear, then a deep copy of every variable of other.
    void CopyFrom(const CVariableList* other);

    // The stored form: count (int32), then per variable its name and its value.
    void Save(IBuffer* buffer) const;
    // Clear, then reads the stored form. Saved names that are not user names are
    // skipped with a warning on the trace console. Damaged data (a negative or
    // impossible count, a missing name, a refused value) ends the load with false
    // and, when error is not null, a static text saying why; the variables read
    // until then stay in the list. The resolver, when given, may send a value to
    // a slot instead of a node.
    bool Load(IBuffer* buffer, const char** error = nullptr, VariableSlotResolver resolver = nullptr);
    // "%s(%d) = " name and id, the value (ScriptValue_DebugPrint), "\n" per variable.
    void Dump(tagIConsole* console) const;

private:
    void Insert(VariableNode* node);
    void DropNewest();
};

// One entry of the stored form (name, then value), for lists assembled elsewhere.
void VariableList_WriteEntry(IBuffer* buffer, int32_t id, const ScriptValue* value);

// Moves a value's contents into dest, which holds nothing that needs releasing; an
// array that src owned becomes dest's. src is left undefined.
void ScriptValue_Move(ScriptValue* dest, ScriptValue* src);

// The value form of variable dumps and the error report.
void ScriptValue_DebugPrint(tagIConsole* console, const ScriptValue* value);

// The value a missing variable reads as under the missing-variable option.
constexpr double MissingVariableValue = 12345678.9;
// Missing-variable rule: real 0 and true, or 12345678.9 and false under the option.
bool Variable_MissingResult(ScriptValue* out);

// Nodes waiting on the shared free list (diagnostics and tests).
int32_t VariableList_FreeNodeCount();
