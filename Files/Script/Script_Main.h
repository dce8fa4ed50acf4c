// The script table: slots by script index, each with the script's name.
#pragma once

#include <cstdint>

// Appends a slot holding a script of that name (copied) and returns its index; a
// null name leaves the slot empty (an index without a script).
int Script_Add(const char* name);
int Script_Count();
// The slot exists and holds a script.
bool Script_Exists(int index);
// The script's name, or "<undefined>" when the slot is absent or empty.
const char* Script_Name(int index);
// The first slot, in index order, holding a script of exactly that name, or -1.
int Script_Find(const char* name);
// Empties the table (start of the chunk walk, and shutdown).
void Script_Clear();
void Script_Free();

// The "SCPT" chunk loader. The script records are read by the script module
// once it has them; until then the table stays empty (an empty table is no error).
bool Script_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
