#include "Files/Room/Room_Class.h"

#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"

// ---------------------------------------------------------------------------
// InstanceList

void InstanceList::Append(CObjectInstance* instance) {
    instance->next = nullptr;
    instance->previous = tail;
    if (tail)
        tail->next = instance;
    else
        head = instance;
    tail = instance;
    ++count;
}

void InstanceList::InsertByDepth(CObjectInstance* instance) {
    float d = instance->depth;
    // From the tail: new instances mostly share the depth of those made before
    // them, and an equal depth goes after the others.
    CObjectInstance* after = tail;
    while (after && after->sortDepth > d) after = after->previous;
    instance->previous = after;
    instance->next = after ? after->next : head;
    if (instance->next)
        instance->next->previous = instance;
    else
        tail = instance;
    if (after)
        after->next = instance;
    else
        head = instance;
    instance->sortDepth = d;
    ++count;
}

void InstanceList::Remove(CObjectInstance* instance) {
    if (instance->previous)
        instance->previous->next = instance->next;
    else if (head == instance)
        head = instance->next;
    else
        return;  // not in this list
    if (instance->next)
        instance->next->previous = instance->previous;
    else
        tail = instance->previous;
    instance->next = instance->previous = nullptr;
    --count;
}

void InstanceList::FreeAll() {
    CObjectInstance* instance = head;
    head = tail = nullptr;
    count = 0;
    while (instance) {
        CObjectInstance* next = instance->next;
        delete instance;
        instance = next;
    }
}

// ---------------------------------------------------------------------------
// CGameRoom

CGameRoom::CGameRoom() : active{nullptr, nullptr, 0}, deactivated{nullptr, nullptr, 0} {}

CGameRoom::~CGameRoom() {
    FreeActiveInstances();
    FreeDeactivatedInstances();
}

CObjectInstance* CGameRoom::AddInstance(float x, float y, int objectIndex) {
    int id = ++LastInstanceId;
    auto* instance = new CObjectInstance(x, y, id, objectIndex, true);
    active.InsertByDepth(instance);
    InstanceIdHash_Insert(id, instance);
    return instance;
}

void CGameRoom::DeleteInstance(CObjectInstance* instance) {
    InstanceIdHash_Remove(instance->id, INSTANCE_HASH_KEEP);
    if (instance->deactivated)
        deactivated.Remove(instance);
    else
        active.Remove(instance);
    delete instance;
}

void CGameRoom::RemoveDeletedInstances() {
    for (CObjectInstance* instance = active.head; instance;) {
        CObjectInstance* next = instance->next;
        if (instance->deleted) {
            PendingDepthChanges.Remove(instance);
            DeleteInstance(instance);
        }
        instance = next;
    }
}

void CGameRoom::UpdateActivation() {
    for (CObjectInstance* instance = deactivated.head; instance;) {
        CObjectInstance* next = instance->next;
        if (!instance->deactivated) {
            deactivated.Remove(instance);
            active.InsertByDepth(instance);
            if (instance->object) instance->object->AddInstance(instance);
        }
        instance = next;
    }
    for (CObjectInstance* instance = active.head; instance;) {
        CObjectInstance* next = instance->next;
        if (instance->deactivated) {
            active.Remove(instance);
            deactivated.Append(instance);
            ObjectInstance_LeaveLists(instance);
        }
        instance = next;
    }
}

namespace {

void FreeListed(InstanceList* list) {
    while (CObjectInstance* instance = list->head) {
        InstanceIdHash_Remove(instance->id, INSTANCE_HASH_KEEP);
        list->Remove(instance);
        delete instance;
    }
}

}  // namespace

void CGameRoom::FreeActiveInstances() { FreeListed(&active); }
void CGameRoom::FreeDeactivatedInstances() { FreeListed(&deactivated); }
