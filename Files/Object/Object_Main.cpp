#include "Files/Object/Object_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Object/Object_Class.h"

ObjectHashTable ObjectHash(OBJECT_HASH_BUCKETS);

namespace {

int g_objectCount = 0;

void InsertObject(int index, CObjectDef* object) {
    ObjectHash.Insert(index, object);
    if (index >= g_objectCount) g_objectCount = index + 1;
}

}  // namespace

CObjectDef* ObjectHash_Next(ObjectHashIterator* it) {
    if (!it->table) it->table = &ObjectHash;
    ObjectHashNode* node = it->Next();
    return node ? node->value : nullptr;
}

void Object_Init() {
    Object_Free();
    ObjectHash.AllocateBuckets();
}

bool Object_Exists(int index) { return ObjectHash.Find(index) != nullptr; }

const char* Object_Name(int index) {
    CObjectDef* object = ObjectHash.FindValue(index);
    return object ? object->name : nullptr;
}

int Object_Find(const char* name) {
    if (!name) return -1;
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it))
        if (object->name && std::strcmp(object->name, name) == 0) return object->index;
    return -1;
}

CObjectDef* Object_GetByIndex(int index) { return ObjectHash.FindValue(index); }

int Object_Add() {
    int index = g_objectCount;
    auto* object = new CObjectDef(index);
    char name[32];
    std::snprintf(name, sizeof name, "__newobject%d", index);
    object->SetName(name);
    InsertObject(index, object);
    return index;
}

bool Object_Delete(int index) {
    ObjectHashNode* node = ObjectHash.Find(index);
    if (!node) return true;
    CObjectDef* object = node->value;
    ObjectHash.Remove(node, HASH_KEEP);
    // A child must not keep pointing at a definition that is gone.
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* other = ObjectHash_Next(&it))
        if (other->parent == object) other->parent = nullptr;
    delete object;
    return true;
}

void Object_LinkParents() {
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) {
        if (object->parentIndex < 0 || object->parentIndex > 99999) continue;
        if (CObjectDef* parent = Object_GetByIndex(object->parentIndex)) object->parent = parent;
    }
}

void Object_ClearInstanceLists() {
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) object->ClearInstanceLists();
}

void Object_Free() {
    g_objectCount = 0;
    // Definitions go in table order, before the nodes.
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) delete object;
    ObjectHash.Free(HASH_KEEP);
}

int Object_Count() { return g_objectCount; }

bool Object_Insert(CObjectDef* object) {
    if (!object || object->index < 0 || ObjectHash.Find(object->index)) return false;
    InsertObject(object->index, object);
    return true;
}

void Object_SetName(int index, const char* name) {
    if (index < 0) return;
    CObjectDef* object = Object_GetByIndex(index);
    if (!object) {
        object = new CObjectDef(index);
        InsertObject(index, object);
    }
    object->SetName(name);
}

void Object_ClearNames() { Object_Free(); }

bool Object_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}
