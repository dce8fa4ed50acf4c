#include "Files/Object/Object_Class.h"

#include <cstdlib>
#include <cstring>

#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/NodePool.h"

namespace {

// Nodes come and go with every instance made and destroyed: they are recycled
// instead of going back to the allocator each time.
NodePool<ObjectInstanceNode> g_nodes;

void Append(ObjectInstanceList* list, CObjectInstance* instance, ObjectInstanceNode** link) {
    ObjectInstanceNode* node = g_nodes.New();
    node->next = nullptr;
    node->previous = list->tail;
    node->instance = instance;
    node->list = list;
    node->instanceNext = nullptr;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    *link = node;
}

void Unlink(ObjectInstanceNode* node) {
    ObjectInstanceList* list = node->list;
    if (node->previous)
        node->previous->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list->tail = node->previous;
    --list->count;
}

// Drops every node of the list from its instance's chain and frees it.
void ClearList(ObjectInstanceList* list) {
    for (ObjectInstanceNode* node = list->head; node;) {
        ObjectInstanceNode* next = node->next;
        for (ObjectInstanceNode** link = &node->instance->objectNodes; *link; link = &(*link)->instanceNext) {
            if (*link == node) {
                *link = node->instanceNext;
                break;
            }
        }
        g_nodes.Release(node);
        node = next;
    }
    *list = ObjectInstanceList{nullptr, nullptr, 0};
}

}  // namespace

void ObjectInstance_LeaveLists(CObjectInstance* instance) {
    ObjectInstanceNode* node = instance->objectNodes;
    instance->objectNodes = nullptr;
    while (node) {
        ObjectInstanceNode* next = node->instanceNext;
        Unlink(node);
        g_nodes.Release(node);
        node = next;
    }
}

CObjectDef::CObjectDef(int index_)
    : flags(OBJECT_FLAG_VISIBLE),
      spriteIndex(-1),
      depth(0),
      parentIndex(-1),
      maskIndex(-1),
      name(nullptr),
      index(index_),
      usesPhysics(0),
      physicsSensor(0),
      physicsShape(0),
      physicsGroup(0),
      physicsDensity(0),
      physicsRestitution(0),
      physicsLinearDamping(0),
      physicsAngularDamping(0),
      physicsFriction(0),
      physicsAwake(0),
      physicsKinematic(0),
      physicsPointCount(0),
      physicsPoints(nullptr),
      parent(nullptr),
      events{},
      ownInstances{},
      familyInstances{} {}

CObjectDef::~CObjectDef() {
    ClearInstanceLists();
    for (ObjectEventList& list : events) {
        MemMgr_Free(list.events);
        list = ObjectEventList{0, nullptr};
    }
    std::free(physicsPoints);
    MemMgr_Free(name);
}

void CObjectDef::SetName(const char* text) {
    MemMgr_Free(name);
    name = nullptr;
    if (!text) return;
    size_t size = std::strlen(text) + 1;
    name = static_cast<char*>(MemMgr_AllocRaw(size));
    std::memcpy(name, text, size);
}

bool CObjectDef::IsAncestor(int ancestor) const {
    // A parent loop in the data must not hang the walk: no chain is longer than
    // the table.
    int steps = ObjectHash.count;
    for (const CObjectDef* o = this; o->parentIndex >= 0 && steps-- > 0;) {
        if (o->parentIndex == ancestor) return Object_GetByIndex(ancestor) != nullptr;
        o = Object_GetByIndex(o->parentIndex);
        if (!o) return false;
    }
    return false;
}

void CObjectDef::AddInstance(CObjectInstance* instance) {
    if (instance->objectNodes) ObjectInstance_LeaveLists(instance);
    ObjectInstanceNode** link = &instance->objectNodes;
    Append(&ownInstances, instance, link);
    link = &(*link)->instanceNext;
    int steps = ObjectHash.count + 1;
    for (CObjectDef* o = this; o && steps-- > 0; o = o->parent) {
        Append(&o->familyInstances, instance, link);
        link = &(*link)->instanceNext;
    }
}

void CObjectDef::RemoveInstance(CObjectInstance* instance) { ObjectInstance_LeaveLists(instance); }

void CObjectDef::ClearInstanceLists() {
    ClearList(&ownInstances);
    ClearList(&familyInstances);
}
