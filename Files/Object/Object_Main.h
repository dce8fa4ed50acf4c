// The object table: object definitions by index in a hash table of 512 buckets.
// Table order is bucket 0 to 511, each from head to tail.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class CObjectDef;

constexpr int OBJECT_HASH_BUCKETS = 512;

using ObjectHashNode = HashNode<CObjectDef>;
using ObjectHashTable = Hash<CObjectDef>;  // key = object index
extern ObjectHashTable ObjectHash;

// A walk in table order: start with {0, nullptr}; null at the end.
using ObjectHashIterator = HashIterator<CObjectDef>;
CObjectDef* ObjectHash_Next(ObjectHashIterator* it);

// Empty table, object count 0 (definitions from before are destroyed).
void Object_Init();
bool Object_Exists(int index);
// The object's name, or null when there is no object of that index (the error
// report shows "<undefined>" then).
const char* Object_Name(int index);
// First object in table order whose name equals name exactly; -1 when none.
int Object_Find(const char* name);
CObjectDef* Object_GetByIndex(int index);
// A new object at index = object count, named "__newobject<index>"; returns the index.
int Object_Add();
// Destroys the definition of index (children lose their parent pointer); true.
bool Object_Delete(int index);
// Stores each object's parent definition when its parent index (0 to 99999) exists.
void Object_LinkParents();
// Frees the nodes of both instance lists of every object.
void Object_ClearInstanceLists();
// Destroys every definition and frees the table; count 0.
void Object_Free();
// The number of object indices in use.
int Object_Count();

// Puts a definition made by a loader or a test into the table under its index,
// raising the object count past it. The table owns it from then on. False (and
// nothing changes) when that index is taken or negative.
bool Object_Insert(CObjectDef* object);

// Names the object of index, creating a bare definition there when none exists.
void Object_SetName(int index, const char* name);
// Same as Object_Free.
void Object_ClearNames();

// The "OBJT" chunk loader: one definition per record, then the parent links.
// Damaged data is left to the reader's report (the container is marked damaged);
// entries out of range (event types past 12, sub-numbers, action counts) are
// skipped with a warning on the trace console.
bool Object_Load(uint8_t* chunk, uint32_t length, uint8_t* data);
// Compiles every object's events (table order); false on the first failure.
bool Object_Prepare();
// Cuts every parent loop (the link that closes it) with a warning on the trace
// console; Object_LinkParents and Object_Lists_Build run it.
void Object_BreakParentCycles();

// Set when an object's sprite word carried the game-data mark (bit 31 with bits
// 28 to 30 clear); the debug overlay shows it.
extern bool ObjectSpriteMark;
