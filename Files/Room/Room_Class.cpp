#include "Files/Room/Room_Class.h"

#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/MemoryManager.h"

#include <cstring>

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
    // The runs describe a depth order this list may no longer have.
    ForgetRuns();
    unordered = true;
}

void InstanceList::ForgetRuns() {
    if (runs) MemMgr_Free(runs);
    runs = nullptr;
    runCount = 0;
}

int32_t InstanceList::FirstRunAbove(float depth) const {
    // A NaN depth is above nothing and finds no run: it goes to the tail.
    int32_t lo = 0, hi = runCount;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (runs[mid].depth > depth)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void InstanceList::InsertByDepth(CObjectInstance* instance) {
    const float d = instance->depth;
    CObjectInstance* before;  // the first instance whose sortDepth is above d
    int32_t above = 0;
    if (unordered) {
        before = head;
        while (before && !(before->sortDepth > d)) before = before->next;
    } else {
        // The instances of other depths keep ascending order whatever NaN depths
        // sit between them, so the first instance above d opens the first run
        // above d.
        above = FirstRunAbove(d);
        before = above < runCount ? runs[above].first : nullptr;
    }
    instance->next = before;
    instance->previous = before ? before->previous : tail;
    if (instance->previous)
        instance->previous->next = instance;
    else
        head = instance;
    if (before)
        before->previous = instance;
    else
        tail = instance;
    instance->sortDepth = d;
    ++count;
    if (unordered || d != d) return;

    if (above > 0 && runs[above - 1].depth == d) {
        InstanceDepthRun& run = runs[above - 1];
        run.last = instance;
        ++run.count;
        return;
    }
    size_t need = sizeof(InstanceDepthRun) * static_cast<size_t>(runCount + 1);
    if (!runs || MemoryManager::BlockSize(runs) < need) {
        size_t capacity = runs ? MemoryManager::BlockSize(runs) / sizeof(InstanceDepthRun) * 2 : 16;
        runs = static_cast<InstanceDepthRun*>(MemMgr_Resize(runs, sizeof(InstanceDepthRun) * capacity));
    }
    std::memmove(runs + above + 1, runs + above, sizeof(InstanceDepthRun) * static_cast<size_t>(runCount - above));
    runs[above] = InstanceDepthRun{d, instance, instance, 1};
    ++runCount;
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

    const float d = instance->sortDepth;
    if (!unordered && d == d) {
        int32_t at = FirstRunAbove(d) - 1;
        if (at >= 0 && runs[at].depth == d) {
            InstanceDepthRun& run = runs[at];
            if (--run.count == 0) {
                std::memmove(runs + at, runs + at + 1, sizeof(InstanceDepthRun) * static_cast<size_t>(runCount - at - 1));
                --runCount;
            } else {
                // Only NaN depths can sit between two members of the run.
                if (run.first == instance) {
                    CObjectInstance* n = instance->next;
                    while (!(n->sortDepth == d)) n = n->next;
                    run.first = n;
                }
                if (run.last == instance) {
                    CObjectInstance* p = instance->previous;
                    while (!(p->sortDepth == d)) p = p->previous;
                    run.last = p;
                }
            }
        }
    }
    instance->next = instance->previous = nullptr;
    if (--count == 0) {
        ForgetRuns();
        unordered = false;
    }
}

void InstanceList::FreeAll() {
    CObjectInstance* instance = head;
    head = tail = nullptr;
    count = 0;
    ForgetRuns();
    unordered = false;
    while (instance) {
        CObjectInstance* next = instance->next;
        delete instance;
        instance = next;
    }
}

// ---------------------------------------------------------------------------
// CGameRoom

CGameRoom::CGameRoom()
    : active{nullptr, nullptr, 0}, deactivated{nullptr, nullptr, 0}, definitionIds(nullptr), definitionIdCount(0) {}

CGameRoom::~CGameRoom() {
    FreeActiveInstances();
    FreeDeactivatedInstances();
    if (definitionIds) MemMgr_Free(definitionIds);
}

CObjectInstance* CGameRoom::AddInstance(float x, float y, int objectIndex) {
    int id = ++LastInstanceId;
    auto* instance = new CObjectInstance(x, y, id, objectIndex, true);
    active.InsertByDepth(instance);
    InstanceIdHash_Insert(id, instance);
    return instance;
}

CObjectInstance* CGameRoom::AddDefinitionEntryInstance(const RoomInstanceEntry& entry, CCode* creationCode) {
    if (entry.objectIndex < 0) return nullptr;
    auto* instance = new CObjectInstance(static_cast<float>(entry.x), static_cast<float>(entry.y), entry.id,
                                         entry.objectIndex, true);
    instance->creationCode = creationCode;
    instance->SetImageXScale(entry.xscale);
    instance->SetImageYScale(entry.yscale);
    instance->image_blend = entry.colour & 0xFFFFFFu;
    instance->image_alpha = static_cast<float>(entry.colour >> 24) / 255.0f;
    instance->SetImageAngle(entry.rotation);
    active.InsertByDepth(instance);
    InstanceIdHash_Insert(instance->id, instance);

    size_t need = sizeof(int32_t) * static_cast<size_t>(definitionIdCount + 1);
    definitionIds = static_cast<int32_t*>(MemMgr_Resize(definitionIds, need));
    definitionIds[definitionIdCount++] = instance->id;
    return instance;
}

void CGameRoom::CopyInstancesFrom(const CGameRoom* source) {
    for (CObjectInstance* from = source->active.head; from; from = from->next) {
        auto* copy = new CObjectInstance(0, 0, from->id, -1, false);
        copy->CopyFrom(from, true);
        active.InsertByDepth(copy);
        InstanceIdHash_Insert(copy->id, copy);
    }
    for (CObjectInstance* from = source->deactivated.head; from; from = from->next) {
        auto* copy = new CObjectInstance(0, 0, from->id, -1, false);
        copy->CopyFrom(from, false);
        deactivated.Append(copy);
        InstanceIdHash_Insert(copy->id, copy);
    }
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
