/*
 * Routes reads and writes of script variables to where the value lives: a built-in's getter or
 * setter, a numbered slot, or a hashed list for names without a slot. Code_Variable_BindLinks
 * builds the maps between ids and slots from the compiled code, and Variable_CreateGlobalSlots
 * allocates the global slots; until both have run, globals fall back to the list. Target functions
 * first pick the instances, then use the same per-instance access. Saving writes slots and list as
 * one set of named entries followed by the globalvar flags, and a load either fills the live
 * globals directly or builds a separate set that Variable_ApplyGlobals swaps in.
 */
#include "Files/Variable/Variable_Main.h"

#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Locals.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_List.h"
#include "Platform/MemoryManager.h"

// Owned here. Created on first need by GlobalList and replaced whole by Variable_InitGlobals and
// Variable_ApplyGlobals, so the pointer must not be kept across those calls.
CVariableList* g_GlobalVariables = nullptr;
// Resets and loads change the values in place; the array itself stays at one address until
// Variable_Free.
ScriptValue* g_GlobalSlots = nullptr;
// Goes up when Variable_DeclareGlobal sets a flag that was clear and when loaded flags replace the
// old ones, so a result that depends on the flags can be checked for age by comparing numbers.
uint32_t Variable_DeclaredGeneration = 0;
int32_t g_GlobalSlotCount = 0;

namespace {

constexpr int32_t DeclaredFlagsInitial = 10000;
constexpr int32_t DeclaredFlagsStep = 1000;

// The globalvar flags, indexed by id - 100000.
struct ByteArray {
    // Number of flags in data; an id past it counts as not declared.
    int32_t length;
    uint8_t* data;
};
ByteArray g_declared = {0, nullptr};


// From binding: user id - 100000 -> slot (-1 none), and slot -> id (-1 none).
int32_t* g_instanceSlotOfUser = nullptr;
// The two directions serve different work: access goes from id to slot, while saving and dumping
// go over the slots and need the id for the name.
int32_t* g_globalSlotOfUser = nullptr;
int32_t g_slotMapLength = 0;
int32_t* g_instanceSlotIds = nullptr;
int32_t g_instanceSlotIdCount = 0;
int32_t* g_globalSlotIds = nullptr;
int32_t g_globalSlotIdCount = 0;

const char DashLine[] =
    "--------------------------------------------------------------------------------------------\n";
// sizeof also counts the terminating zero, hence 92 dashes plus 2.
static_assert(sizeof(DashLine) == 92 + 2, "92 dashes and a line feed");

inline bool IsActive(const CObjectInstance* instance) { return !instance->deleted && !instance->deactivated; }

// Lets globals be used before Variable_InitGlobals has run or after Variable_Free.
CVariableList* GlobalList() {
    if (!g_GlobalVariables) g_GlobalVariables = new CVariableList();
    return g_GlobalVariables;
}

// Null means the global lives in the list. The slot is checked against the allocated count as
// well, because the map and the slots are set up by separate calls and one may exist without the
// other.
inline ScriptValue* GlobalSlotFor(int32_t id) {
    int32_t slot = Variable_GlobalSlotOf(id);
    return slot >= 0 && slot < g_GlobalSlotCount && g_GlobalSlots ? &g_GlobalSlots[slot] : nullptr;
}

// The instance's slot for an id, or null. Instances with slots have as many as
// the installed code declares, and binding maps ids only to slots below that.
inline ScriptValue* InstanceSlotFor(CObjectInstance* instance, int32_t id) {
    if (!instance->slots) return nullptr;
    int32_t slot = Variable_InstanceSlotOf(id);
    return slot >= 0 ? &instance->slots[slot] : nullptr;
}

// A slot number from compiled code, checked against the installed code's count.
inline ScriptValue* InstanceSlot(CObjectInstance* instance, int32_t slot) {
    const CompiledGameCode* code = Code_CompiledCode();
    if (!instance->slots || !code || slot < 0 || slot >= code->instanceSlotCount) return nullptr;
    return &instance->slots[slot];
}

void ResetGlobalSlots() {
    for (int32_t s = 0; s < g_GlobalSlotCount; ++s) {
        // Released first, since ScriptValue_InitReal overwrites without freeing.
        ScriptValue_Free(&g_GlobalSlots[s]);
        ScriptValue_InitReal(&g_GlobalSlots[s], 0.0);
    }
}

void FreeSlotMaps() {
    MemMgr_Free(g_instanceSlotOfUser);
    MemMgr_Free(g_globalSlotOfUser);
    MemMgr_Free(g_instanceSlotIds);
    MemMgr_Free(g_globalSlotIds);
    g_instanceSlotOfUser = g_globalSlotOfUser = g_instanceSlotIds = g_globalSlotIds = nullptr;
    // The lengths must drop to 0 together with the tables: the slot lookups test only the length
    // before they index.
    g_slotMapLength = g_instanceSlotIdCount = g_globalSlotIdCount = 0;
}

// An empty table is null, so users must check the length before reading it. The fill with -1 marks
// entries as unmapped, since 0 is a valid slot.
int32_t* NewIdTable(int32_t length) {
    if (length <= 0) return nullptr;
    int32_t* table = static_cast<int32_t*>(MemMgr_AllocRaw(static_cast<size_t>(length) * sizeof(int32_t)));
    for (int32_t i = 0; i < length; ++i) table[i] = -1;
    return table;
}

// Records that id lives in slot, keeping both directions one-to-one.
void MapSlot(int32_t* slotOfUser, int32_t* slotIds, int32_t id, int32_t slot) {
    // A reference, so the assignment below writes the table. Suppose id 100005 has slot 2 and now
    // gets slot 4, held by id 100007: slot 2 loses its id, 100007 loses its slot, and 100005 and
    // slot 4 then point at each other. Mapping the same pair again ends where it began.
    int32_t& current = slotOfUser[id - VARIABLE_USER_BASE];
    if (current >= 0) slotIds[current] = -1;
    if (slotIds[slot] >= 0) slotOfUser[slotIds[slot] - VARIABLE_USER_BASE] = -1;
    current = slot;
    slotIds[slot] = id;
}

// Guards the reads of counts below: except in a wrap buffer, it is what remains after alignment
// padding, and never negative.
int64_t ReadableBytes(IBuffer* buffer) {
    if (buffer->GetKind() == eBuffer_Wrap) return buffer->GetSize();
    int64_t left = static_cast<int64_t>(buffer->GetSize()) - buffer->NextAlignedPosition();
    return left > 0 ? left : 0;
}

// Goes through a real because Write takes a ScriptValue; an int32 fits a double exactly, so
// nothing is rounded.
void WriteInt(IBuffer* buffer, int32_t number) {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, number);
    buffer->Write(eBuffer_S32, &v);
}

// A saved game's globals end with ten thousand of these: the number straight
// from the bytes where it is whole, as Read would give it.
double ReadInt(IBuffer* buffer) {
    double number;
    if (buffer->ReadWholeNumber(eBuffer_S32, &number)) return number;
    // Reached when the number could not be taken straight from the bytes; Read then does the work
    // through a ScriptValue.
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, 0.0);
    buffer->Read(eBuffer_S32, &v);
    return v.real;
}

bool Fail(const char** error, const char* message) {
    if (error) *error = message;
    return false;
}

// Gives the lookup the plain function form that CVariableList::Load takes as its resolver; null
// sends the value to a node of the list.
ScriptValue* ResolveGlobalSlot(int32_t id) { return GlobalSlotFor(id); }

// ---------------------------------------------------------------------------
// Targets

CObjectInstance* FirstActiveInRoom() {
    if (!CurrentRoom) return nullptr;
    for (CObjectInstance* instance = CurrentRoom->active.head; instance; instance = instance->next)
        if (IsActive(instance)) return instance;
    return nullptr;
}

// The list may hold null entries and instances of different objects, so both are filtered here.
CObjectInstance* FirstActivePending(const InstanceRefList& list, int32_t objectIndex) {
    for (int32_t i = 0; i < list.count; ++i) {
        CObjectInstance* instance = list.items[i];
        if (instance && instance->object_index == objectIndex && IsActive(instance)) return instance;
    }
    return nullptr;
}

// The instance a read through the target looks at, or null.
CObjectInstance* ReadTarget(int32_t target) {
    // Compared before the ranges, so that the value for all is never taken for an instance or an
    // object.
    if (target == VARIABLE_TARGET_ALL) return FirstActiveInRoom();
    if (target >= VARIABLE_TARGET_FIRST_INSTANCE) {
        CObjectInstance* instance = Instance_GetById(target);
        // An instance named by its id is reached even while deactivated; only deletion hides it.
        // The searches by object and by room skip deactivated ones too.
        return instance && !instance->deleted ? instance : nullptr;
    }
    if (target < 0) return nullptr;
    // Instances already linked to the object win over pending ones, and a pending object change
    // wins over a pending activation. The first match ends the search, so a read sees one instance
    // even if many fit.
    if (CObjectDef* object = Object_GetByIndex(target)) {
        for (ObjectInstanceNode* node = object->familyInstances.head; node; node = node->next)
            if (node->instance && IsActive(node->instance)) return node->instance;
    }
    if (CObjectInstance* instance = FirstActivePending(PendingObjectChanges, target)) return instance;
    return FirstActivePending(PendingActivations, target);
}

// Applies write to every instance a write through the target reaches; write
// returns its result and sets whether it stored anything.
template <typename Write>
bool WriteTarget(int32_t target, int* written, Write write) {
    // The result is that of the last instance written, because apply overwrites it, while done
    // counts those that stored something. If three are reached and the second stores nothing,
    // written is 2 and the third decides the result. When nobody is reached the result stays true
    // with 0 written, so a caller who needs to know must look at written.
    int32_t done = 0;
    bool result = true;
    auto apply = [&](CObjectInstance* instance) {
        bool stored = false;
        result = write(instance, &stored);
        if (stored) ++done;
    };
    if (target == VARIABLE_TARGET_ALL) {
        if (CurrentRoom) {
            for (CObjectInstance* instance = CurrentRoom->active.head; instance;) {
                // Taken before the write, so the walk continues from here even if the write
                // changes this instance's links.
                CObjectInstance* next = instance->next;
                if (IsActive(instance)) apply(instance);
                instance = next;
            }
        }
    } else if (target >= VARIABLE_TARGET_FIRST_INSTANCE) {
        CObjectInstance* instance = Instance_GetById(target);
        if (instance && !instance->deleted) apply(instance);
    } else if (target >= 0) {
        if (CObjectDef* object = Object_GetByIndex(target)) {
            for (ObjectInstanceNode* node = object->familyInstances.head; node;) {
                // The same precaution for the object's list, whose node might not outlast the
                // write.
                ObjectInstanceNode* next = node->next;
                if (node->instance && IsActive(node->instance)) apply(node->instance);
                node = next;
            }
        }
        for (int32_t i = 0; i < PendingObjectChanges.count; ++i) {
            CObjectInstance* instance = PendingObjectChanges.items[i];
            if (instance && instance->object_index == target && IsActive(instance)) apply(instance);
        }
    } else {
        // A negative target other than all names nothing to write to, which is a failure, unlike
        // an object that has no instances.
        result = false;
    }
    if (written) *written = done;
    return result;
}

// ---------------------------------------------------------------------------
// The error report's dump

void DumpSlots(tagIConsole* console, const ScriptValue* slots, int32_t slotCount, const int32_t* ids, int32_t idCount) {
    if (!slots) return;
    // Stops at the shorter of the two lengths, because the id table comes from binding and the
    // slot array from its own allocation.
    for (int32_t s = 0; s < idCount && s < slotCount; ++s) {
        if (ids[s] < 0) continue;
        console->Output("%s(%d) = ", Code_Variable_GetName(ids[s]), ids[s]);
        ScriptValue_DebugPrint(console, &slots[s]);
        console->Output("\n");
    }
}

// Uses the same limits and the same test as DumpSlots, so the count matches the number of lines
// that one prints. A mapped slot counts even if nothing was ever assigned to it.
int32_t CountSlots(const ScriptValue* slots, int32_t slotCount, const int32_t* ids, int32_t idCount) {
    if (!slots) return 0;
    int32_t n = 0;
    for (int32_t s = 0; s < idCount && s < slotCount; ++s)
        if (ids[s] >= 0) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------

void Variable_CreateGlobalSlots() {
    const CompiledGameCode* code = Code_CompiledCode();
    // Existing slots are kept, so a second call neither leaks them nor loses their values.
    if (!code || code->globalSlotCount <= 0 || g_GlobalSlots) return;
    // All-zero values are real 0.
    size_t bytes = static_cast<size_t>(code->globalSlotCount) * sizeof(ScriptValue);
    g_GlobalSlots = static_cast<ScriptValue*>(MemMgr_Alloc(bytes));
    g_GlobalSlotCount = code->globalSlotCount;
}

// Answers -1 for built-in ids, for ids registered after binding and for names without an instance
// slot; the caller then goes to the list.
int32_t Variable_InstanceSlotOf(int32_t id) {
    int32_t position = id - VARIABLE_USER_BASE;
    return position >= 0 && position < g_slotMapLength ? g_instanceSlotOfUser[position] : -1;
}

int32_t Variable_GlobalSlotOf(int32_t id) {
    int32_t position = id - VARIABLE_USER_BASE;
    return position >= 0 && position < g_slotMapLength ? g_globalSlotOfUser[position] : -1;
}

// Tries the built-in getter, the instance's slot and the instance's own list, in that order, and
// treats the variable as missing if none applies. A null instance also ends as a missing variable,
// not as a failure of its own.
bool Variable_GetById(CObjectInstance* instance, int32_t id, int32_t index, ScriptValue* out) {
    if (id < VARIABLE_BY_LIST) return Variable_GetBuiltin(id, instance, index, out);
    if (instance) {
        if (ScriptValue* slot = InstanceSlotFor(instance, id)) {
            // Cleared here for the slot path and again below for the missing one; the list's Get
            // clears it itself.
            ArrayIndexError.flag = false;
            return ScriptValue_GetElement(out, slot, index);
        }
        if (instance->variables) return instance->variables->Get(id, index, out);
    }
    ArrayIndexError.flag = false;
    return Variable_MissingResult(out);
}

// Gives direct access to the stored value without creating it. Built-ins yield null because they
// are reached through getters. The pointer into a list is good only while the list's stamp is
// unchanged.
ScriptValue* Variable_InstanceValue(CObjectInstance* instance, int32_t id) {
    if (!instance || id < VARIABLE_BY_LIST) return nullptr;
    if (instance->slots) {
        if (ScriptValue* slot = InstanceSlotFor(instance, id)) return slot;
    }
    const CVariableList* list = instance->variables;
    if (!list) return nullptr;
    // The list's own lookup, without the call.
    for (VariableNode* node = list->buckets[id & (VariableListBuckets - 1)]; node; node = node->nextInBucket)
        if (node->id == id) return &node->value;
    return nullptr;
}

// A name declared with globalvar yields null even if the instance has a variable of that name, so
// that the caller turns to the global.
ScriptValue* Variable_DeclaredInstanceValue(CObjectInstance* instance, int32_t id) {
    return Variable_IsGlobalDeclared(id) ? nullptr : Variable_InstanceValue(instance, id);
}

namespace {

// Variable_SetById; stored tells whether a value was really stored (a write
// without an instance answers true and stores nothing).
bool SetById(CObjectInstance* instance, int32_t id, int32_t index, ScriptValue* value, bool* stored) {
    if (id < VARIABLE_BY_LIST) {
        bool result = Variable_SetBuiltin(id, instance, index, value);
        *stored = result;
        return result;
    }
    *stored = false;
    if (!instance) return true;
    if (ScriptValue* slot = InstanceSlotFor(instance, id)) {
        ArrayIndexError.flag = false;
        ScriptValue_AssignIndexed(slot, value, index);
        *stored = true;
    } else {
        // A name the compiled code gave no slot lives in a list of the instance's own.
        if (!instance->variables) instance->variables = new CVariableList();
        instance->variables->Set(id, index, value);
        *stored = true;
    }
    return true;
}

}  // namespace

// Drops the stored flag, which only writes through a target need for their count.
bool Variable_SetById(CObjectInstance* instance, int32_t id, int32_t index, ScriptValue* value) {
    bool stored;
    return SetById(instance, id, index, value, &stored);
}

bool Variable_GetGlobal(int32_t id, int32_t index, ScriptValue* out) {
    if (ScriptValue* slot = GlobalSlotFor(id)) {
        ArrayIndexError.flag = false;
        return ScriptValue_GetElement(out, slot, index);
    }
    // Names without a slot end here, and the list applies the missing-variable rule.
    return GlobalList()->Get(id, index, out);
}

bool Variable_SetGlobal(int32_t id, int32_t index, ScriptValue* value) {
    // The same test as in Variable_GetGlobal, which keeps reads and writes of one id at one place.
    if (ScriptValue* slot = GlobalSlotFor(id)) {
        ArrayIndexError.flag = false;
        ScriptValue_AssignIndexed(slot, value, index);
    } else {
        GlobalList()->Set(id, index, value);
    }
    return true;
}

VariableNode* Variable_DeclareGlobal(int32_t id) {
    // Null is also the answer for a global held in a slot, so a caller cannot take null as proof
    // that nothing was declared.
    if (id < VARIABLE_USER_BASE) return nullptr;
    int32_t position = id - VARIABLE_USER_BASE;
    if (position >= g_declared.length) {
        // Grows in whole steps until the position fits: for id 112345 the position is 12345, and a
        // length of 10000 becomes 13000.
        int32_t length = g_declared.length;
        while (position >= length) length += DeclaredFlagsStep;
        g_declared.data = static_cast<uint8_t*>(MemMgr_Resize(g_declared.data, static_cast<size_t>(length)));
        // The added bytes must be cleared, or names nobody declared could read as global.
        std::memset(g_declared.data + g_declared.length, 0, static_cast<size_t>(length - g_declared.length));
        g_declared.length = length;
    }
    // Declaring the same name again leaves the generation alone, so repeated declarations do not
    // make anything look stale.
    if (!g_declared.data[position]) ++Variable_DeclaredGeneration;
    g_declared.data[position] = 1;
    if (GlobalSlotFor(id)) return nullptr;
    // Adds the variable as real 0 if it is new and keeps its value if it exists.
    return GlobalList()->FindOrAdd(id);
}

bool Variable_IsGlobalDeclared(int32_t id) {
    int32_t position = id - VARIABLE_USER_BASE;
    return position >= 0 && position < g_declared.length && g_declared.data[position] != 0;
}

void Variable_InitGlobals() {
    delete g_GlobalVariables;
    g_GlobalVariables = new CVariableList();
    MemMgr_Free(g_declared.data);
    g_declared.data = static_cast<uint8_t*>(MemMgr_Alloc(DeclaredFlagsInitial));
    g_declared.length = DeclaredFlagsInitial;
    // The slots are set back to real 0 but stay allocated, as their number depends on the compiled
    // code and not on the game's state.
    ResetGlobalSlots();
    Code_Error_SetVariableDumper(Variable_DumpForError);
}

void Variable_SaveGlobals(IBuffer* buffer) {
    CVariableList* list = GlobalList();
    // Slot-held globals are stored as entries of the list, by name.
    int32_t held = CountSlots(g_GlobalSlots, g_GlobalSlotCount, g_globalSlotIds, g_globalSlotIdCount);
    int32_t listed = 0;
    // A node whose id now has a slot is left out, because the slot holds the current value and the
    // name would otherwise be stored twice.
    for (VariableNode* node = list->chain; node; node = node->nextAll)
        if (!GlobalSlotFor(node->id)) ++listed;
    // The count goes first and must equal the entries written by the two loops below, which is why
    // they repeat the conditions used for counting.
    WriteInt(buffer, listed + held);
    for (int b = 0; b < VariableListBuckets; ++b)
        for (VariableNode* node = list->buckets[b]; node; node = node->nextInBucket)
            if (!GlobalSlotFor(node->id)) VariableList_WriteEntry(buffer, node->id, &node->value);
    // CountSlots gives 0 when there are no slots, so held > 0 also keeps a null slot array from
    // being read.
    for (int32_t s = 0; held > 0 && s < g_globalSlotIdCount && s < g_GlobalSlotCount; ++s)
        if (g_globalSlotIds[s] >= 0) VariableList_WriteEntry(buffer, g_globalSlotIds[s], &g_GlobalSlots[s]);

    WriteInt(buffer, g_declared.length);
    // A flag takes a full int32: 10000 flags add 40000 bytes after the 4 of their count.
    for (int32_t i = 0; i < g_declared.length; ++i) WriteInt(buffer, g_declared.data[i] ? 1 : 0);
}

// Works on the live globals, so after a failure they hold whatever was read up to then.
// Variable_ReadGlobals followed by Variable_ApplyGlobals leaves them untouched when the data is
// bad.
bool Variable_LoadGlobals(IBuffer* buffer, const char** error) {
    if (error) *error = nullptr;
    // Load clears only the list. Without this, a slot whose name is absent from the data would
    // keep its value from before the load.
    ResetGlobalSlots();
    if (!GlobalList()->Load(buffer, error, ResolveGlobalSlot)) return false;

    if (ReadableBytes(buffer) < 4) return Fail(error, "the declared flags are missing");
    double stored = ReadInt(buffer);
    if (stored < 0) return Fail(error, "negative declared flag count");
    // Every flag takes at least 4 bytes.
    if (stored > ReadableBytes(buffer) / 4) return Fail(error, "declared flag count larger than the data");
    int32_t length = static_cast<int32_t>(stored);

    MemMgr_Free(g_declared.data);
    g_declared.data = length > 0 ? static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(length))) : nullptr;
    g_declared.length = length;
    // Stored as 0 or 1 whatever nonzero number was read.
    for (int32_t i = 0; i < length; ++i) g_declared.data[i] = ReadInt(buffer) != 0 ? 1 : 0;
    ++Variable_DeclaredGeneration;
    return true;
}

struct SavedGlobals {
    // Becomes null once Variable_ApplyGlobals has handed the list over.
    CVariableList* list;
    ScriptValue* slots;  // managed, g_GlobalSlotCount values, or null
    ByteArray declared;
};

namespace {

// Where the reader of a saved game's globals puts the slot-held ones.
ScriptValue* g_readingSlots = nullptr;

// The same rule as GlobalSlotFor, but pointing into the set being read, so that the live slots
// stay as they are.
ScriptValue* ResolveReadingSlot(int32_t id) {
    int32_t slot = Variable_GlobalSlotOf(id);
    return slot >= 0 && slot < g_GlobalSlotCount && g_readingSlots ? &g_readingSlots[slot] : nullptr;
}

}  // namespace

// Works for a set that failed halfway and for one already applied, since parts handed over are
// null or undefined by then. It relies on g_GlobalSlotCount still being what it was when the slots
// were allocated.
void Variable_FreeSavedGlobals(SavedGlobals* saved) {
    if (!saved) return;
    delete saved->list;
    if (saved->slots) {
        for (int32_t s = 0; s < g_GlobalSlotCount; ++s) ScriptValue_Free(&saved->slots[s]);
        MemMgr_Free(saved->slots);
    }
    MemMgr_Free(saved->declared.data);
    delete saved;
}

// Builds a complete set beside the live globals and returns null if any part is bad. The caller
// owns the result and passes it to Variable_ApplyGlobals or Variable_FreeSavedGlobals, either of
// which ends its life.
SavedGlobals* Variable_ReadGlobals(IBuffer* buffer, const char** error) {
    if (error) *error = nullptr;
    auto* saved = new SavedGlobals{new CVariableList(), nullptr, {0, nullptr}};
    if (g_GlobalSlots && g_GlobalSlotCount > 0) {
        // Slots start again from real 0, as the list starts empty.
        saved->slots = static_cast<ScriptValue*>(MemMgr_Alloc(sizeof(ScriptValue) * size_t(g_GlobalSlotCount)));
        for (int32_t s = 0; s < g_GlobalSlotCount; ++s) ScriptValue_InitReal(&saved->slots[s], 0.0);
    }
    // The resolver is a bare function pointer that gets only an id, so the target array reaches it
    // through this variable. Two reads therefore must not overlap.
    g_readingSlots = saved->slots;
    const bool listed = saved->list->Load(buffer, error, ResolveReadingSlot);
    g_readingSlots = nullptr;
    const char* failure = nullptr;
    double stored = 0;
    if (!listed) {
        failure = error ? *error : nullptr;
    } else if (ReadableBytes(buffer) < 4) {
        failure = "the declared flags are missing";
    } else if ((stored = ReadInt(buffer)) < 0) {
        failure = "negative declared flag count";
    } else if (stored > ReadableBytes(buffer) / 4) {
        failure = "declared flag count larger than the data";
    }
    // listed is tested too because a caller who passed no error pointer leaves failure null even
    // when the list failed.
    if (!listed || failure) {
        if (error) *error = failure ? failure : "the global variables are damaged";
        Variable_FreeSavedGlobals(saved);
        return nullptr;
    }
    const int32_t length = static_cast<int32_t>(stored);
    saved->declared.length = length;
    saved->declared.data = length > 0 ? static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(length))) : nullptr;
    for (int32_t i = 0; i < length; ++i) saved->declared.data[i] = ReadInt(buffer) != 0 ? 1 : 0;
    return saved;
}

void Variable_ApplyGlobals(SavedGlobals* saved) {
    if (!saved) return;
    // From here on ownership passes piece by piece. What is taken is cleared in saved, so the
    // final Variable_FreeSavedGlobals releases only the leftovers.
    delete g_GlobalVariables;
    g_GlobalVariables = saved->list;
    saved->list = nullptr;
    if (saved->slots) {
        for (int32_t s = 0; s < g_GlobalSlotCount; ++s) {
            ScriptValue_Free(&g_GlobalSlots[s]);
            // A move instead of a copy: arrays change owner to the live slot, and the saved slot
            // is left with nothing to release.
            ScriptValue_Move(&g_GlobalSlots[s], &saved->slots[s]);
        }
    } else {
        // A set read while no slots existed brings no slot values, so present slots start from
        // real 0.
        ResetGlobalSlots();
    }
    MemMgr_Free(g_declared.data);
    g_declared = saved->declared;
    ++Variable_DeclaredGeneration;
    // The flag bytes now belong to g_declared; without this they would be freed just below while
    // in use.
    saved->declared = {0, nullptr};
    Variable_FreeSavedGlobals(saved);
}

void Variable_Free() {
    Variable_FreeBuiltins();
    delete g_GlobalVariables;
    g_GlobalVariables = nullptr;
    MemMgr_Free(g_declared.data);
    g_declared = {0, nullptr};
    // Must come before the array is freed, because strings and arrays inside the slots are
    // released one by one and need the count that is zeroed below.
    ResetGlobalSlots();
    MemMgr_Free(g_GlobalSlots);
    g_GlobalSlots = nullptr;
    g_GlobalSlotCount = 0;
    FreeSlotMaps();
}

// ---------------------------------------------------------------------------

bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t index, ScriptValue* out) {
    CObjectInstance* instance = ReadTarget(target);
    // False can mean that no instance was found, in which case out is untouched, or that the read
    // itself answered false.
    return instance ? Variable_GetById(instance, id, index, out) : false;
}

// Here false means only that no instance was found. An unusable slot number still answers true,
// with the missing-variable result in out.
bool Variable_GetSlotFromTarget(int32_t target, int32_t slot, int32_t index, ScriptValue* out) {
    CObjectInstance* instance = ReadTarget(target);
    if (!instance) return false;
    ArrayIndexError.flag = false;
    if (ScriptValue* value = InstanceSlot(instance, slot))
        ScriptValue_GetElement(out, value, index);
    else
        Variable_MissingResult(out);
    return true;
}

bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t index, ScriptValue* value, int* written) {
    return WriteTarget(target, written, [&](CObjectInstance* instance, bool* stored) {
        // The same value is assigned to each instance reached, and the stored flag feeds the count
        // in written.
        return SetById(instance, id, index, value, stored);
    });
}

bool Variable_SetSlotOnTarget(int32_t target, int32_t slot, int32_t index, ScriptValue* value, int* written) {
    return WriteTarget(target, written, [&](CObjectInstance* instance, bool* stored) {
        ScriptValue* destination = InstanceSlot(instance, slot);
        // Leaves stored false, so an instance without this slot is not counted.
        if (!destination) return false;
        ArrayIndexError.flag = false;
        ScriptValue_AssignIndexed(destination, value, index);
        *stored = true;
        return true;
    });
}

// ---------------------------------------------------------------------------

void Code_Variable_BindLinks() {
    // The old maps go first, so that after an early return below no id leads to a slot of earlier
    // code.
    FreeSlotMaps();
    const CompiledGameCode* code = Code_CompiledCode();
    if (!code) return;

    if (code->functions) {
        // The link tables end with a null pointer instead of carrying a count.
        for (FunctionLinkRecord* const* link = code->functions; *link; ++link) {
            int id = -1;
            Code_Function_Find((*link)->name, &id);
            (*link)->id = id;
        }
    }
    if (!code->variables) return;
    for (VariableLinkRecord* const* link = code->variables; *link; ++link)
        (*link)->id = Code_Variable_Find((*link)->name);

    // Counted after all names have been looked up, because MapSlot indexes by id without a bounds
    // check and the tables must cover the ids just found.
    g_slotMapLength = Code_Variable_Count();
    g_instanceSlotOfUser = NewIdTable(g_slotMapLength);
    g_globalSlotOfUser = NewIdTable(g_slotMapLength);
    g_instanceSlotIdCount = code->instanceSlotCount > 0 ? code->instanceSlotCount : 0;
    g_globalSlotIdCount = code->globalSlotCount > 0 ? code->globalSlotCount : 0;
    g_instanceSlotIds = NewIdTable(g_instanceSlotIdCount);
    g_globalSlotIds = NewIdTable(g_globalSlotIdCount);
    for (VariableLinkRecord* const* link = code->variables; *link; ++link) {
        const VariableLinkRecord* record = *link;
        // Built-in variables are served by their getters and setters, never by slots.
        if (record->id < VARIABLE_USER_BASE) continue;
        if (record->instanceSlot >= 0 && record->instanceSlot < g_instanceSlotIdCount)
            MapSlot(g_instanceSlotOfUser, g_instanceSlotIds, record->id, record->instanceSlot);
        if (record->globalSlot >= 0 && record->globalSlot < g_globalSlotIdCount)
            MapSlot(g_globalSlotOfUser, g_globalSlotIds, record->id, record->globalSlot);
    }
}

// ---------------------------------------------------------------------------

void Variable_DumpForError(tagIConsole* console) {
    const VMFrame* frame = VM_CurrentFrame;
    // Has to run before the locals are looked at, and it is called even when there is no frame.
    VM_SettleLocals(frame);
    if (frame && frame->locals && frame->locals->Count() > 0) {
        console->Output("%s", DashLine);
        console->Output("Local Variables : \n");
        frame->locals->Dump(console);
    }
    CObjectInstance* self = frame ? frame->self : nullptr;
    if (self) {
        int32_t slotCount = self->slots ? self->SlotCount() : 0;
        // Adds list and slot variables so that the heading appears once for both, and not at all
        // when there is nothing to show.
        int32_t n = (self->variables ? self->variables->count : 0) +
                    CountSlots(self->slots, slotCount, g_instanceSlotIds, g_instanceSlotIdCount);
        if (n > 0) {
            console->Output("%s", DashLine);
            console->Output("Self Variables : \n");
            if (self->variables) self->variables->Dump(console);
            DumpSlots(console, self->slots, slotCount, g_instanceSlotIds, g_instanceSlotIdCount);
        }
    }
    // Reads the pointer directly instead of calling GlobalList, so that writing an error report
    // does not create a list.
    int32_t globals = (g_GlobalVariables ? g_GlobalVariables->count : 0) +
                      CountSlots(g_GlobalSlots, g_GlobalSlotCount, g_globalSlotIds, g_globalSlotIdCount);
    if (globals > 0) {
        console->Output("%s", DashLine);
        console->Output("Global Variables : \n");
        if (g_GlobalVariables) g_GlobalVariables->Dump(console);
        DumpSlots(console, g_GlobalSlots, g_GlobalSlotCount, g_globalSlotIds, g_globalSlotIdCount);
    }
}
