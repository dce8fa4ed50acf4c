// Variable access by id and by target, the globals, the per-call local lists and
// the binding of the compiled code's name tables.
//
// Compiled game code keeps instance variables in each instance's slots and
// globals in the global slot array. Binding the link tables records, for every
// id the compiled code uses, the slot it lives in, so that code running by id
// (bytecode, code given as text, the debugger, saved games) reaches the same
// storage: an id with a slot is read and written there, an id without one goes to
// the variable lists.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_List.h"
#include "Files/Variable/Variable_Value.h"

class CObjectInstance;
class CVariableList;
class IBuffer;
struct VariableNode;
struct tagIConsole;

// Targets of the by-target entries (the others are resolved by their callers).
constexpr int32_t VARIABLE_TARGET_ALL = -3;
constexpr int32_t VARIABLE_TARGET_FIRST_INSTANCE = 100000;  // instance ids from here

// The global list; from Variable_InitGlobals on it always exists.
extern CVariableList* g_GlobalVariables;
// The compiled code's globals, all real 0 when made; null when it declares none.
extern ScriptValue* g_GlobalSlots;
extern int32_t g_GlobalSlotCount;

// Makes the global slot array when the installed compiled code declares global
// slots and the array does not exist yet (before the game data's chunks are read).
void Variable_CreateGlobalSlots();

// ---------------------------------------------------------------------------
// One instance. Ids above 9999 are the instance's own variables: in its slot when
// the id has one and the instance has slots, else in its variable list (made by
// the first write that needs it); a read of a variable never written gives the
// missing-variable result.
// Lower ids are built-in variables served by the built-in table.
bool Variable_GetById(CObjectInstance* instance, int32_t id, int32_t index, ScriptValue* out);
bool Variable_SetById(CObjectInstance* instance, int32_t id, int32_t index, ScriptValue* value);
// Where an instance holds a variable of its own (an id from VARIABLE_BY_LIST
// up) that exists already: its slot or its list entry; null for anything else.
// The interpreter reads and writes plain numbers there in place.
ScriptValue* Variable_InstanceValue(CObjectInstance* instance, int32_t id);
// The same for a name used without a target: null when "globalvar" declares it.
ScriptValue* Variable_DeclaredInstanceValue(CObjectInstance* instance, int32_t id);

// ---------------------------------------------------------------------------
// Globals: the id's global slot when it has one, else the global list. Set
// always succeeds.
bool Variable_GetGlobal(int32_t id, int32_t index, ScriptValue* out);
bool Variable_SetGlobal(int32_t id, int32_t index, ScriptValue* value);
// Marks the id declared global (globalvar) and returns its node of the global
// list, inserted when missing. Null for ids below 100000, and for an id held in a
// global slot (the flag is set; the variable lives in its slot).
VariableNode* Variable_DeclareGlobal(int32_t id);
bool Variable_IsGlobalDeclared(int32_t id);
// Counts the times a name became declared global (by globalvar or a loaded game).
extern uint32_t Variable_DeclaredGeneration;
// A new empty global list, 10000 cleared declared flags, every global slot back
// to real 0; installs the variable dump of the error report.
void Variable_InitGlobals();
// The global list's stored form with the slot-held globals among its entries
// (count, then name and value each), then the declared flags: length and each
// flag as an int32.
void Variable_SaveGlobals(IBuffer* buffer);
// Reads that form back; saved names held in global slots go to their slots
// (slots start again from real 0, as the list starts empty). False on damaged
// data (error, when not null, says why): a damaged list leaves the flags alone.
bool Variable_LoadGlobals(IBuffer* buffer, const char** error = nullptr);
// A saved game's globals read whole before any of them is taken: a damaged
// form changes nothing. Null on damaged data (error, when not null, says why).
struct SavedGlobals;
SavedGlobals* Variable_ReadGlobals(IBuffer* buffer, const char** error = nullptr);
// The globals become those read (the slots, the list and the declared flags);
// the record is freed.
void Variable_ApplyGlobals(SavedGlobals* saved);
void Variable_FreeSavedGlobals(SavedGlobals* saved);
// Frees the built-in variable rows, the global list, the declared flags, the
// global slot array and the slot maps.
void Variable_Free();

// ---------------------------------------------------------------------------
// By target: -3 all instances of the current room, 0 to 99999 an object index,
// 100000 and above an instance id; any other target gives false. Active means
// neither deleted nor deactivated.
//
// An object's instances are those of its family list: the object's own and its
// descendants'.
//
// Reads: -3 the first active instance of the room; an instance id that instance
// unless it is deleted (a deactivated one is read); an object index the first
// active instance of its list, else of the pending object changes with that
// object index, else of the pending activations with it. No instance: false and
// out is left as it was. The by-id read returns the accessor's result; the slot
// read returns true once an instance is found.
bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t index, ScriptValue* out);
bool Variable_GetSlotFromTarget(int32_t target, int32_t slot, int32_t index, ScriptValue* out);
// Writes: -3 every active instance of the room; an instance id that instance
// unless deleted; an object index every active instance of its list, then of the
// pending object changes with that object index. The result is the last
// write's result, and true when nothing was written (callers rely on that);
// written, when not null, receives the number of instances where a value was
// stored, so that a caller can tell a target without instances (or an instance
// without storage for the id) from a real write.
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t index, ScriptValue* value, int* written = nullptr);
bool Variable_SetSlotOnTarget(int32_t target, int32_t slot, int32_t index, ScriptValue* value,
                              int* written = nullptr);


// ---------------------------------------------------------------------------
// Binds the installed compiled code's link tables (ids by name: variables with
// Code_Variable_Find, functions with Code_Function_Find, -1 when none) and
// records the slots of the variable ids. Run after the game data's chunks.
void Code_Variable_BindLinks();
// The slot of a variable id in every instance's slots, or in the global slots;
// -1 when the id has none.
int32_t Variable_InstanceSlotOf(int32_t id);
int32_t Variable_GlobalSlotOf(int32_t id);

// The error report's variable dump: for each non-empty one of the current
// frame's locals, its self instance's variables and the globals, a 92-dash line,
// its heading and the variables (slot-held ones included).
void Variable_DumpForError(tagIConsole* console);
