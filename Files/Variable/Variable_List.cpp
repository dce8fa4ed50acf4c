/*
 * Keeps script variables in hashed lists, from which a value is looked up by id, read, written,
 * copied, saved and loaded. A node sits in two links at once: its bucket, which serves lookups,
 * and the chain of the whole list, which lets Clear hand everything to the shared free list in one
 * splice. NewNode takes nodes from that free list first, so lists feed one another. The stamp
 * changes whenever a list loses variables, which tells holders of value pointers to look them up
 * again. Load must read exactly what Save wrote, entry by entry, since nothing in the data marks
 * where an entry starts.
 */
#include "Files/Variable/Variable_List.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Option/Option_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Shared by every list of the program; nodes never go back to the heap.
VariableNode* g_freeNodes = nullptr;
int32_t g_freeCount = 0;

// The mask equals a remainder because the bucket count is a power of two: id 100000 gives 100000 &
// 63 = 32. Negative ids also land in 0 to 63.
inline int Bucket(int32_t id) { return id & (VariableListBuckets - 1); }

inline void DropText(ScriptValue* v) {
    if (v->kind == VALUE_STRING && v->str) MemMgr_Free(v->str);
}

// Smallest stored entry: a one-byte name (its zero) and a kind word.
constexpr int64_t MinStoredEntry = 5;

// A wrap buffer counts its whole size whatever the position. Other kinds count from the position
// after alignment padding, and the result is held at 0 when that padding already passes the end.
int64_t ReadableBytes(IBuffer* buffer) {
    if (buffer->GetKind() == eBuffer_Wrap) return buffer->GetSize();
    int64_t left = static_cast<int64_t>(buffer->GetSize()) - buffer->NextAlignedPosition();
    return left > 0 ? left : 0;
}

// Returns false so that a caller can store the reason and leave in one statement; a null error
// means the caller wants no reason.
bool Fail(const char** error, const char* message) {
    if (error) *error = message;
    return false;
}

// Nested arrays can hold themselves; the dump stops descending here.
constexpr int DebugPrintMaxDepth = 32;
constexpr int DebugPrintMaxItems = 30;

void DebugPrint(tagIConsole* console, const ScriptValue* v, int depth) {
    switch (v->kind) {
        case VALUE_REAL: {
            // The range test comes first because casting a double outside the int range is
            // undefined. NaN fails the comparisons and so takes the "%f" branch.
            double d = v->real;
            // Whole numbers in 32-bit range print as integers, the rest with "%f".
            if (d >= -2147483648.0 && d <= 2147483647.0 && std::nearbyint(d) == d)
                console->Output("%d", static_cast<int>(d));
            else
                console->Output("%f", d);
            break;
        }
        case VALUE_STRING:
            console->Output("\"%s\"", String_Shown(v->str).c_str());
            break;
        case VALUE_ARRAY: {
            console->Output("{ ");
            const ScriptArray* array = v->arr;
            // The outermost array is at depth 0, so 32 levels are printed and an array at depth 32
            // shows only the dots.
            if (array && depth >= DebugPrintMaxDepth) {
                console->Output(" ... ");
            } else if (array) {
                int rows = array->rows < DebugPrintMaxItems ? array->rows : DebugPrintMaxItems;
                for (int r = 0; r < rows; ++r) {
                    const ScriptArrayRow& row = array->rowsTable[r];
                    console->Output("{ ");
                    // Rows and items are cut separately: a row of 40 values prints 30 of them,
                    // then " ... ".
                    int length = row.length < DebugPrintMaxItems ? row.length : DebugPrintMaxItems;
                    for (int c = 0; c < length; ++c) {
                        if (c > 0) console->Output(" ,");
                        DebugPrint(console, &row.values[c], depth + 1);
                    }
                    if (row.length > DebugPrintMaxItems) console->Output(" ... ");
                    console->Output("},  ");
                }
                if (array->rows > DebugPrintMaxItems) console->Output(" ... ");
            }
            console->Output(" }");
            break;
        }
        case VALUE_INT64:
            console->Output("%lld", static_cast<long long>(v->i64));
            break;
        case VALUE_INT32:
            console->Output("%d", v->i32);
            break;
        case VALUE_PTR:
            console->Output("%p", v->ptr);
            break;
        case VALUE_UNDEFINED:
            console->Output("undefined");
            break;
        default:  // reserved kinds, and reals carrying a map or list flag
            break;
    }
}

}  // namespace

bool Variable_MissingResult(ScriptValue* out) {
    // The text has to go first, because ScriptValue_InitReal overwrites the pointer without
    // releasing it.
    DropText(out);
    if (Option_VariableErrors) {
        ScriptValue_InitReal(out, MissingVariableValue);
        return false;
    }
    ScriptValue_InitReal(out, 0.0);
    return true;
}

// An array names its owner by the address of the value holding it, so a plain copy would leave
// that address pointing at src. The owner is changed only if it was src; an array owned elsewhere
// keeps its owner. With src undefined, freeing it later cannot release what dest now holds.
void ScriptValue_Move(ScriptValue* dest, ScriptValue* src) {
    dest->i64 = src->i64;
    dest->kind = src->kind;
    if ((src->kind & KIND_MASK) == VALUE_ARRAY && src->arr && src->arr->owner == src) src->arr->owner = dest;
    src->i64 = 0;
    src->kind = VALUE_UNDEFINED;
}

void ScriptValue_DebugPrint(tagIConsole* console, const ScriptValue* value) { DebugPrint(console, value, 0); }

int32_t VariableList_FreeNodeCount() { return g_freeCount; }

namespace {
// One counter serves all lists, so two lists never carry the same stamp, and a list built at the
// address of a deleted one still differs from it.
uint64_t g_stamps = 0;
}

CVariableList::CVariableList() : buckets{}, chain(nullptr), count(0), stamp(++g_stamps) {}

CVariableList::~CVariableList() { Clear(); }

// The node belongs to no list until Insert links it. A recycled node had its value released when
// it was given back, so setting it to real 0 here loses nothing.
VariableNode* CVariableList::NewNode(int32_t id) {
    VariableNode* node = g_freeNodes;
    if (node) {
        g_freeNodes = node->nextAll;
        --g_freeCount;
    } else {
        node = new VariableNode;
    }
    node->nextInBucket = nullptr;
    node->nextAll = nullptr;
    node->value.reserved = 0;
    ScriptValue_InitReal(&node->value, 0.0);
    node->id = id;
    return node;
}

// Does not look for an existing node of the same id; callers make sure there is none. The stamp
// stays as it is because adding a node moves no other value in memory.
void CVariableList::Insert(VariableNode* node) {
    VariableNode** head = &buckets[Bucket(node->id)];
    node->nextInBucket = *head;
    *head = node;
    node->nextAll = chain;
    chain = node;
    ++count;
}

// Takes back the node inserted last (the head of its bucket and of the chain).
void CVariableList::DropNewest() {
    // Both links are single, so unlinking by replacing the two heads is right only while nothing
    // was inserted after this node.
    VariableNode* node = chain;
    buckets[Bucket(node->id)] = node->nextInBucket;
    chain = node->nextAll;
    --count;
    stamp = ++g_stamps;
    ScriptValue_Free(&node->value);
    node->nextAll = g_freeNodes;
    g_freeNodes = node;
    ++g_freeCount;
}

VariableNode* CVariableList::Find(int32_t id) const {
    for (VariableNode* node = buckets[Bucket(id)]; node; node = node->nextInBucket)
        if (node->id == id) return node;
    return nullptr;
}

bool CVariableList::Exists(int32_t id) const { return Find(id) != nullptr; }

VariableNode* CVariableList::FindOrAdd(int32_t id) {
    VariableNode* node = Find(id);
    if (!node) {
        node = NewNode(id);
        Insert(node);
    }
    return node;
}

bool CVariableList::Get(int32_t id, int32_t index, ScriptValue* out) {
    // Cleared before the access so that a flag seen afterwards belongs to this access and not to
    // an earlier one.
    ArrayIndexError.flag = false;
    VariableNode* node = Find(id);
    if (node) return ScriptValue_GetElement(out, &node->value, index);
    return Variable_MissingResult(out);
}

void CVariableList::Set(int32_t id, int32_t index, ScriptValue* value) {
    ArrayIndexError.flag = false;
    ScriptValue_AssignIndexed(&FindOrAdd(id)->value, value, index);
}

void CVariableList::Clear() {
    // An empty list keeps its stamp, as no variable is lost.
    if (!chain) return;
    VariableNode* node = chain;
    VariableNode* last = nullptr;
    int32_t released = 0;
    for (; node; node = node->nextAll) {
        ScriptValue_Free(&node->value);
        last = node;
        ++released;
    }
    // The chain already links every node: splice it onto the free list whole.
    last->nextAll = g_freeNodes;
    g_freeNodes = chain;
    g_freeCount += released;
    // The nodes may soon serve another list, so no bucket may go on pointing at them.
    std::memset(buckets, 0, sizeof(buckets));
    chain = nullptr;
    count = 0;
    stamp = ++g_stamps;
}

void CVariableList::CopyFrom(const CVariableList* other) {
    // Without this test Clear would empty the source before it was copied.
    if (other == this) return;
    Clear();
    if (!other) return;
    for (int b = 0; b < VariableListBuckets; ++b) {
        for (VariableNode* source = other->buckets[b]; source; source = source->nextInBucket) {
            // Ids are unique in the source and this list is empty, so no lookup is needed.
            // Inserting at the head reverses the order inside a bucket, which lookups do not
            // notice.
            VariableNode* node = NewNode(source->id);
            ScriptValue_DeepCopy(&node->value, &source->value);
            Insert(node);
        }
    }
}

// The name is stored instead of the id, and Load turns it back into whatever id the name has then.
void VariableList_WriteEntry(IBuffer* buffer, int32_t id, const ScriptValue* value) {
    buffer->WriteString(Code_Variable_GetName(id));
    ScriptValue_Serialise(value, buffer);
}

void CVariableList::Save(IBuffer* buffer) const {
    ScriptValue number;
    number.reserved = 0;
    ScriptValue_InitReal(&number, count);
    buffer->Write(eBuffer_S32, &number);
    for (int b = 0; b < VariableListBuckets; ++b)
        for (VariableNode* node = buckets[b]; node; node = node->nextInBucket)
            VariableList_WriteEntry(buffer, node->id, &node->value);
}

bool CVariableList::Load(IBuffer* buffer, const char** error, VariableSlotResolver resolver) {
    Clear();
    if (error) *error = nullptr;
    if (ReadableBytes(buffer) < 4) return Fail(error, "the variable count is missing");
    ScriptValue number;
    number.reserved = 0;
    ScriptValue_InitReal(&number, 0.0);
    buffer->Read(eBuffer_S32, &number);
    double stored = number.real;
    if (stored < 0) return Fail(error, "negative variable count");
    // Refuses a count the data cannot hold before looping over it: with 52 bytes left, 52 / 5
    // allows 10 entries, and 11 is an error.
    if (stored > ReadableBytes(buffer) / MinStoredEntry) return Fail(error, "variable count larger than the data");
    int32_t entries = static_cast<int32_t>(stored);

    for (int32_t i = 0; i < entries; ++i) {
        char* name = ReadableBytes(buffer) > 0 ? buffer->ReadString() : nullptr;
        if (!name) return Fail(error, "a variable name is missing");
        int32_t id = Code_Variable_FindUser(name);
        const char* valueError = nullptr;
        bool ok;
        // The value of an unknown name still has to be read, or the next name would be taken from
        // the middle of it.
        if (id < 0) {
            g_TraceConsole->Output("WARNING: Load game failed to find variable \"%s\"\n", name);
            ScriptValue discarded;
            discarded.reserved = 0;
            ScriptValue_InitUndefined(&discarded);
            ok = ScriptValue_Deserialise(&discarded, buffer, &valueError);
            ScriptValue_Free(&discarded);
        } else if (ScriptValue* slot = resolver ? resolver(id) : nullptr) {
            // Read into a local first, so a damaged value leaves the slot as it was.
            ScriptValue loaded;
            loaded.reserved = 0;
            ScriptValue_InitUndefined(&loaded);
            ok = ScriptValue_Deserialise(&loaded, buffer, &valueError);
            if (ok) {
                ScriptValue_Free(slot);
                ScriptValue_Move(slot, &loaded);
            }
        } else if (VariableNode* existing = Find(id)) {
            // A name stored twice: the later value wins, the list keeps one node.
            ScriptValue loaded;
            loaded.reserved = 0;
            ScriptValue_InitUndefined(&loaded);
            ok = ScriptValue_Deserialise(&loaded, buffer, &valueError);
            if (ok) {
                ScriptValue_Free(&existing->value);
                // Moving also passes on array ownership, which would otherwise stay with a local
                // about to go out of scope.
                ScriptValue_Move(&existing->value, &loaded);
            }
        } else {
            // Read in place so that an array's owner is the node's own value.
            Insert(NewNode(id));
            // Insert made the new node the head of the chain, so chain->value is its value. For
            // the same reason DropNewest removes exactly this node if the read fails.
            ok = ScriptValue_Deserialise(&chain->value, buffer, &valueError);
            if (!ok) DropNewest();
        }
        // Released before the result is tested, so the failing path does not leak the name.
        MemMgr_Free(name);
        if (!ok) return Fail(error, valueError ? valueError : "a variable value is damaged");
    }
    return true;
}

void CVariableList::Dump(tagIConsole* console) const {
    for (int b = 0; b < VariableListBuckets; ++b) {
        for (VariableNode* node = buckets[b]; node; node = node->nextInBucket) {
            console->Output("%s(%d) = ", Code_Variable_GetName(node->id), node->id);
            ScriptValue_DebugPrint(console, &node->value);
            console->Output("\n");
        }
    }
}
