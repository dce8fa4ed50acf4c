#include "Files/Object/Object_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Object/Object_Class.h"
#include "Platform/MemoryManager.h"

ObjectHashTable ObjectHash = {nullptr, 0};

namespace {

int g_objectCount = 0;

ObjectHashNode* FindNode(int index) {
    if (!ObjectHash.buckets) return nullptr;
    for (ObjectHashNode* n = ObjectHash.buckets[index & OBJECT_HASH_MASK].head; n; n = n->next)
        if (n->key == index) return n;
    return nullptr;
}

void EnsureTable() {
    if (!ObjectHash.buckets)
        ObjectHash.buckets =
            static_cast<ObjectHashBucket*>(MemMgr_Alloc(sizeof(ObjectHashBucket) * OBJECT_HASH_BUCKETS));
}

void InsertNode(int index, CObjectDef* object) {
    EnsureTable();
    ObjectHashBucket& bucket = ObjectHash.buckets[index & OBJECT_HASH_MASK];
    auto* node = static_cast<ObjectHashNode*>(MemMgr_AllocRaw(sizeof(ObjectHashNode)));
    node->previous = bucket.tail;
    node->next = nullptr;
    node->key = index;
    node->value = object;
    if (bucket.tail)
        bucket.tail->next = node;
    else
        bucket.head = node;
    bucket.tail = node;
    ++ObjectHash.count;
    if (index >= g_objectCount) g_objectCount = index + 1;
}

void UnlinkNode(ObjectHashNode* node) {
    ObjectHashBucket& bucket = ObjectHash.buckets[node->key & OBJECT_HASH_MASK];
    if (node->previous)
        node->previous->next = node->next;
    else
        bucket.head = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        bucket.tail = node->previous;
    --ObjectHash.count;
    MemMgr_Free(node);
}

}  // namespace

CObjectDef* ObjectHash_Next(ObjectHashIterator* it) {
    if (!ObjectHash.buckets || it->bucket < 0 || it->bucket >= OBJECT_HASH_BUCKETS) return nullptr;
    ObjectHashNode* node = it->node ? it->node->next : ObjectHash.buckets[it->bucket].head;
    while (!node) {
        if (++it->bucket >= OBJECT_HASH_BUCKETS) {
            it->node = nullptr;
            return nullptr;
        }
        node = ObjectHash.buckets[it->bucket].head;
    }
    it->node = node;
    return node->value;
}

void Object_Init() {
    Object_Free();
    EnsureTable();
}

bool Object_Exists(int index) { return FindNode(index) != nullptr; }

const char* Object_Name(int index) {
    ObjectHashNode* node = FindNode(index);
    return node ? node->value->name : nullptr;
}

int Object_Find(const char* name) {
    if (!name) return -1;
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it))
        if (object->name && std::strcmp(object->name, name) == 0) return object->index;
    return -1;
}

CObjectDef* Object_GetByIndex(int index) {
    ObjectHashNode* node = FindNode(index);
    return node ? node->value : nullptr;
}

int Object_Add() {
    int index = g_objectCount;
    auto* object = new CObjectDef(index);
    char name[32];
    std::snprintf(name, sizeof name, "__newobject%d", index);
    object->SetName(name);
    InsertNode(index, object);
    return index;
}

bool Object_Delete(int index) {
    ObjectHashNode* node = FindNode(index);
    if (!node) return true;
    CObjectDef* object = node->value;
    UnlinkNode(node);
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
    if (!ObjectHash.buckets) return;
    for (int b = 0; b < OBJECT_HASH_BUCKETS; ++b) {
        ObjectHashNode* node = ObjectHash.buckets[b].head;
        while (node) {
            ObjectHashNode* next = node->next;
            delete node->value;
            MemMgr_Free(node);
            node = next;
        }
    }
    MemMgr_Free(ObjectHash.buckets);
    ObjectHash = ObjectHashTable{nullptr, 0};
}

int Object_Count() { return g_objectCount; }

bool Object_Insert(CObjectDef* object) {
    if (!object || object->index < 0 || FindNode(object->index)) return false;
    InsertNode(object->index, object);
    return true;
}

void Object_SetName(int index, const char* name) {
    if (index < 0) return;
    CObjectDef* object = Object_GetByIndex(index);
    if (!object) {
        object = new CObjectDef(index);
        InsertNode(index, object);
    }
    object->SetName(name);
}

void Object_ClearNames() { Object_Free(); }
