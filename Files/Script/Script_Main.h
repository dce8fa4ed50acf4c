// The script table: slots by script index (null where no script exists) with a
// parallel array of name copies, and the one entry that runs a script with
// arguments.
#pragma once

#include <cstdint>

#include "Files/Script/Script_Class.h"

class CObjectInstance;
struct ScriptValue;

// Appends a slot holding an empty script of that name (copied) and returns its
// index; a null name leaves the slot empty (an index without a script).
int Script_Add(const char* name);
int Script_Count();
// The slot exists and holds a script.
bool Script_Exists(int index);
// The script's name, or "<undefined>" when the slot is absent or empty.
const char* Script_Name(int index);
// The first slot, in index order, holding a script of exactly that name, or -1.
int Script_Find(const char* name);
// The slots (managed; null for an empty slot) and their count.
extern CScript** Script_Table;
extern int Script_TableCount;
// The script of a slot, or null (inline: every script call looks it up).
inline CScript* Script_Get(int index) {
    return index >= 0 && index < Script_TableCount ? Script_Table[index] : nullptr;
}
// Destroys every script and empties the table (start of the chunk walk, and shutdown).
void Script_Clear();
void Script_Free();

// The "SCPT" chunk loader: word 0 the count, then one record offset per index
// (0: no script). False, with the table left empty, for damaged data.
bool Script_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
// Compiles every script in index order; the first failure is shown as a fatal
// error ("COMPILATION ERROR in Script: ...") and gives false.
bool Script_Prepare();

// Runs script index with self and other and argc arguments (copied into the
// argument registers; the caller's registers and argument_count come back
// afterwards). The script's return value goes into result. False when the index
// names no script, when argc is above 16 (a run-time error) or when the code
// failed (the error text then begins "In script <name>:").
bool Script_Execute(int index, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* result,
                    const ScriptValue* args);
