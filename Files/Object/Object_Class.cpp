/*
 * Builds object definitions from the game data and keeps count of which instances belong to them.
 * LoadFromData clears a definition, then reads its fixed fields, physics block and event lists
 * from the chunk; Compile later walks the loaded events. Lookups go either straight to the
 * object's own events or through handlers resolved along the parent chain, which
 * Object_EventsChanged must be told about when events change. Instance membership is held in nodes
 * linked two ways, along an object's list and along the instance's own chain, so both links have
 * to be kept in step. Parents must be linked before instances are added, because AddInstance
 * climbs the parent pointers and not the indices.
 */
#include "Files/Object/Object_Class.h"

#include <cstdlib>
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Reader.h"
#include "Platform/MemoryManager.h"
#include "Platform/NodePool.h"

namespace {

// Nodes come and go with every instance made and destroyed: they are recycled
// instead of going back to the allocator each time.
NodePool<ObjectInstanceNode> g_nodes;

// Adds a node at the tail, so a list keeps the order in which instances joined. The caller passes
// the chain slot to fill through link, and the new node ends that chain until another is hung
// behind it.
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
    // The live count is taken from the instance's state at this moment; later changes must be
    // reported through ObjectInstance_LiveChanged or the count drifts.
    if (instance->Live()) ++list->live;
    *link = node;
}

// Repairs only the list side. The instance's chain still points at the node, so the caller has to
// detach it there and release it.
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
    // Live() must still give the answer that was last counted for this node, otherwise live is
    // lowered wrongly or not at all.
    if (node->instance->Live()) --list->live;
}

// Drops every node of the list from its instance's chain and frees it.
void ClearList(ObjectInstanceList* list) {
    for (ObjectInstanceNode* node = list->head; node;) {
        // The successor is read first because the node goes back to the pool before the loop
        // advances.
        ObjectInstanceNode* next = node->next;
        // Walks the chain by the address of each link, so removing the first node needs no special
        // case. Nodes that the instance has in other objects' lists stay chained: after an object
        // clears its two lists, an instance of it with one parent still holds that parent's family
        // node.
        for (ObjectInstanceNode** link = &node->instance->objectNodes; *link; link = &(*link)->instanceNext) {
            if (*link == node) {
                *link = node->instanceNext;
                break;
            }
        }
        g_nodes.Release(node);
        node = next;
    }
    *list = ObjectInstanceList{nullptr, nullptr, 0, 0};
}

}  // namespace

// Moves the live count of each list the instance is in by one. It must be called once per real
// change of state, since it does not check whether the state differed.
void ObjectInstance_LiveChanged(CObjectInstance* instance, bool live) {
    for (ObjectInstanceNode* node = instance->objectNodes; node; node = node->instanceNext)
        node->list->live += live ? 1 : -1;
}

void ObjectInstance_LeaveLists(CObjectInstance* instance) {
    ObjectInstanceNode* node = instance->objectNodes;
    // The chain is emptied up front, so a second call finds nothing to do and the instance never
    // points at released nodes.
    instance->objectNodes = nullptr;
    while (node) {
        ObjectInstanceNode* next = node->instanceNext;
        Unlink(node);
        g_nodes.Release(node);
        node = next;
    }
}

// The zeroed tables and null pointers let Clear, SetName and the destructor run on an object that
// was never loaded.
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
      familyInstances{},
      resolved{},
      resolvedGeneration(0),
      resolvedParentIndex(-1) {}

CObjectDef::~CObjectDef() {
    // Instances that outlive their object must not point at freed memory.
    for (ObjectInstanceNode* node = ownInstances.head; node; node = node->next)
        if (node->instance->object == this) node->instance->object = nullptr;
    // This has to follow the loop above, which needs the own list that Clear empties.
    Clear();
    std::free(physicsPoints);
    physicsPoints = nullptr;
}

// Each table goes back to a zero count and a null pointer, so an index check against the count
// fails instead of reaching the freed block.
void CObjectDef::FreeResolved() {
    for (ObjectHandlerTable& table : resolved) {
        MemMgr_Free(table.handlers);
        table = ObjectHandlerTable{0, nullptr};
    }
    resolvedGeneration = 0;
}

void CObjectDef::Clear() {
    flags = OBJECT_FLAG_VISIBLE;
    spriteIndex = -1;
    parentIndex = -1;
    maskIndex = -1;
    depth = 0;
    parent = nullptr;
    MemMgr_Free(name);
    name = nullptr;
    for (ObjectEventList& list : events) {
        // The array owns its events and may have empty slots; deleting null is harmless.
        for (int32_t i = 0; i < list.count; ++i) delete list.events[i];
        MemMgr_Free(list.events);
        list = ObjectEventList{0, nullptr};
    }
    ClearInstanceLists();
    FreeResolved();
    // Handlers resolved by descendants may still refer to the events just deleted, so the change
    // is announced beyond this object.
    Object_EventsChanged();
}

CEvent* CObjectDef::GetEvent(int type, int number) const {
    // The unsigned comparison rejects negative values too: -1 becomes the largest unsigned number
    // and fails the test.
    if (static_cast<unsigned>(type) >= static_cast<unsigned>(OBJECT_EVENT_TYPES)) return nullptr;
    const ObjectEventList& list = events[type];
    if (static_cast<unsigned>(number) >= static_cast<unsigned>(list.count)) return nullptr;
    CEvent* event = list.events[number];
    // An event without code counts as absent, which lets HasEventInherited go on to the parent.
    return event && event->HasCode() ? event : nullptr;
}

CEvent* CObjectDef::FindEvent(int type, int number) { return Object_ResolveHandler(this, type, number, nullptr); }

CEvent* CObjectDef::FindEvent(int type, int number, int* owner) {
    return Object_ResolveHandler(this, type, number, owner);
}

bool CObjectDef::HasEventInherited(int type, int number) const {
    // One step for the object itself and one for each table entry, so a loop among the parents
    // ends the walk.
    int steps = ObjectHash.count + 1;
    for (const CObjectDef* o = this; o && steps-- > 0;) {
        if (o->GetEvent(type, number)) return true;
        if (o->parentIndex < 0) break;
        o = Object_GetByIndex(o->parentIndex);
    }
    return false;
}

// A shape number outside 0 to 2 is not usable, whatever its points.
bool CObjectDef::PhysicsShapeUsable() const {
    if (!physicsPoints) return false;
    switch (physicsShape) {
    case 0: return physicsPointCount >= 2;
    case 1:
    case 2: return physicsPointCount >= 3;
    default: return false;
    }
}

bool CObjectDef::Compile() {
    for (int type = 0; type < OBJECT_EVENT_TYPES; ++type) {
        // The event globals are set before each Compile call and are not restored here, so after a
        // failure they still name the event that failed.
        g_CurrentEvent.type = type;
        const ObjectEventList& list = events[type];
        for (int32_t number = 0; number < list.count; ++number) {
            if (!list.events[number]) continue;
            g_CurrentEvent.number = number;
            if (!list.events[number]->Compile()) return false;
        }
    }
    return true;
}

namespace {

// Sub-numbers and action counts past these are not stored: a collision names an
// object of the chunk, every other event a number below 256.
constexpr int32_t MaxSubNumber = 256;

// The output is written only on success; on failure the caller's value stays as it was.
bool ChunkWord(const IFFReader& r, uint64_t offset, uint32_t* out, uint64_t from = IFFReader::Here) {
    uint8_t* p = nullptr;
    if (!r.ChunkRange(offset, 4, &p, from)) return false;
    *out = IFFReader::Load32(p);
    return true;
}

// Copies the bits and does not convert the number: 0x3F800000 gives 1.0, not 1065353216.
float AsFloat(uint32_t word) {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

}  // namespace

bool CObjectDef::LoadFromData(const IFFReader& r, uint64_t record, uint64_t from) {
    // Loading starts from a cleared object, so events of an earlier load do not mix with the new
    // ones. A false return later on leaves the fields read so far in place.
    Clear();
    uint32_t w[8] = {};
    uint8_t* head = nullptr;
    if (!r.ChunkRange(record, sizeof w, &head, from)) return false;
    for (int i = 0; i < 8; ++i) w[i] = IFFReader::Load32(head + 4 * i);
    const char* text = nullptr;
    if (!r.TextAt(record, &text)) return false;
    SetName(text);

    uint32_t sprite = w[1];
    // The top bit is a mark only when the three bits below it are clear. 0x80000005 sets
    // ObjectSpriteMark and gives sprite 5, while 0xFFFFFFFF passes through unchanged and becomes
    // -1.
    if ((sprite & 0x70000000u) == 0 && (sprite & 0x80000000u)) {
        ObjectSpriteMark = true;
        sprite &= 0x7FFFFFFFu;
    }
    spriteIndex = static_cast<int32_t>(sprite);
    // Any nonzero word sets its flag. Words 2, 3 and 5 holding 1, 0 and 1 give 2 | 4 = 6; word 4,
    // between them, is the depth.
    flags = (w[2] ? OBJECT_FLAG_VISIBLE : 0) | (w[3] ? OBJECT_FLAG_SOLID : 0) | (w[5] ? OBJECT_FLAG_PERSISTENT : 0);
    depth = static_cast<int32_t>(w[4]);
    parentIndex = static_cast<int32_t>(w[6]);
    maskIndex = static_cast<int32_t>(w[7]);

    uint64_t at = record + 32;
    int version = IFFWad_General().version;
    std::free(physicsPoints);
    physicsPoints = nullptr;
    physicsPointCount = 0;
    if (version >= 6) {
        uint32_t p[12] = {};
        // Versions 6 to 8 store nine words and later ones twelve, so the points start at record +
        // 68 or record + 80.
        int words = version >= 9 ? 12 : 9;
        for (int i = 0; i < words; ++i)
            if (!ChunkWord(r, at + 4 * static_cast<uint64_t>(i), &p[i])) return false;
        // Remembers where the ninth word, the point count, lies before at moves on; it is passed
        // as the origin of the point block's range.
        const uint64_t pointCountAt = at + 32;
        at += 4 * static_cast<uint64_t>(words);
        usesPhysics = p[0] != 0;
        physicsSensor = p[1] != 0;
        physicsShape = static_cast<int32_t>(p[2]);
        physicsDensity = AsFloat(p[3]);
        physicsRestitution = AsFloat(p[4]);
        physicsGroup = static_cast<int32_t>(p[5]);
        physicsLinearDamping = AsFloat(p[6]);
        physicsAngularDamping = AsFloat(p[7]);
        int32_t points = static_cast<int32_t>(p[8]);
        if (version >= 9) {
            physicsFriction = AsFloat(p[9]);
            physicsAwake = p[10] != 0;
            physicsKinematic = p[11] != 0;
        } else {
            // Records before version 9 lack these three words and get fixed values.
            physicsFriction = 0.2f;
            physicsAwake = 1;
            physicsKinematic = 0;
        }
        if (points < 0) {
            g_TraceConsole->Output("Object %s: negative physics point count %d ignored\n", name ? name : "", points);
            points = 0;
        }
        uint8_t* block = nullptr;
        // The range is checked before the allocation, so a huge count fails here instead of asking
        // for that much memory. Each point takes 8 bytes.
        if (!r.ChunkRange(at, static_cast<uint64_t>(points) * 8, &block, pointCountAt)) return false;
        if (points > 0) {
            physicsPoints = static_cast<ObjectPhysicsPoint*>(std::malloc(sizeof(ObjectPhysicsPoint) * points));
            for (int32_t i = 0; i < points; ++i) {
                physicsPoints[i].x = AsFloat(IFFReader::Load32(block + 8 * i));
                physicsPoints[i].y = AsFloat(IFFReader::Load32(block + 8 * i + 4));
            }
        }
        physicsPointCount = points;
        at += static_cast<uint64_t>(points) * 8;
    }

    uint32_t typeCount = 0;
    if (!ChunkWord(r, at, &typeCount)) return false;
    at += 4;
    if (typeCount > static_cast<uint32_t>(OBJECT_EVENT_TYPES)) {
        g_TraceConsole->Output("Object %s: %d event types, only %d are read\n", name ? name : "",
                               static_cast<int32_t>(typeCount), OBJECT_EVENT_TYPES);
    }
    // Surplus types are skipped, not treated as damage: with 13 in the data, the first 12 are
    // read.
    uint32_t types = typeCount > static_cast<uint32_t>(OBJECT_EVENT_TYPES) ? OBJECT_EVENT_TYPES : typeCount;
    // The chunk's first word is its object count, used below as the limit for collision events.
    uint32_t objectCount = 0;
    if (!r.ChunkWord(0, &objectCount)) return false;
    for (uint32_t type = 0; type < types; ++type) {
        uint32_t listOffset = 0, entryCount = 0;
        const uint64_t listAt = at + 4 * static_cast<uint64_t>(type);
        // The data is followed in steps: the type's word gives the list offset, the list starts
        // with its entry count, and each entry is the offset of an event that begins with its
        // sub-number and action count.
        if (!ChunkWord(r, listAt, &listOffset) || !ChunkWord(r, listOffset, &entryCount, listAt)) return false;
        uint8_t* entries = nullptr;
        if (!r.ChunkRange(static_cast<uint64_t>(listOffset) + 4, static_cast<uint64_t>(entryCount) * 4, &entries,
                          listOffset))
            return false;
        for (uint32_t e = 0; e < entryCount; ++e) {
            const uint64_t entryAt = static_cast<uint64_t>(listOffset) + 4 + 4 * static_cast<uint64_t>(e);
            uint32_t entry = IFFReader::Load32(entries + 4 * static_cast<uint64_t>(e));
            uint32_t subWord = 0, actionWord = 0;
            if (!ChunkWord(r, entry, &subWord, entryAt) ||
                !ChunkWord(r, static_cast<uint64_t>(entry) + 4, &actionWord, entryAt))
                return false;
            int32_t number = static_cast<int32_t>(subWord);
            int32_t actions = static_cast<int32_t>(actionWord);
            // Type 4 is indexed by object, so with 10 objects it accepts 0 to 9; other types
            // accept 0 to 255. The clamp keeps a count above the int32_t range from turning
            // negative.
            int32_t limit = type == 4 ? static_cast<int32_t>(objectCount > 0x7FFFFFFFu ? 0x7FFFFFFF : objectCount)
                                      : MaxSubNumber;
            // The number decides the array size below, so it is checked first. An action count
            // above the number of 4-byte words in the chunk cannot be real. Such an entry is
            // dropped and loading goes on.
            if (number < 0 || number >= limit || actions < 0 ||
                static_cast<uint64_t>(actions) > r.ChunkLength() / 4) {
                g_TraceConsole->Output("Object %s: event %u:%d with %d actions ignored (out of range)\n",
                                       name ? name : "", type, number, actions);
                continue;
            }
            ObjectEventList& list = events[type];
            // Grows just far enough for the number and nulls the gap: number 5 in a list of 2
            // makes the count 6, with slots 2 to 4 empty.
            if (number >= list.count) {
                int32_t count = number + 1;
                list.events = static_cast<CEvent**>(MemMgr_Resize(list.events, sizeof(CEvent*) * static_cast<size_t>(count)));
                for (int32_t i = list.count; i < count; ++i) list.events[i] = nullptr;
                list.count = count;
            }
            // Two entries with the same number share one CEvent, which is then loaded a second
            // time.
            if (!list.events[number]) list.events[number] = new CEvent();
            if (!list.events[number]->LoadFromData(r, entry, entryAt)) return false;
        }
    }
    Object_EventsChanged();
    return true;
}

// The old name is freed before the copy is made, so text must not point into the current name.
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
        // A matching index is not enough; the object it names must also exist in the table.
        if (o->parentIndex == ancestor) return Object_GetByIndex(ancestor) != nullptr;
        o = Object_GetByIndex(o->parentIndex);
        if (!o) return false;
    }
    return false;
}

void CObjectDef::AddInstance(CObjectInstance* instance) {
    // Joining again without leaving would overwrite the chain's start and lose track of the old
    // nodes.
    if (instance->objectNodes) ObjectInstance_LeaveLists(instance);
    ObjectInstanceNode** link = &instance->objectNodes;
    Append(&ownInstances, instance, link);
    link = &(*link)->instanceNext;
    int steps = ObjectHash.count + 1;
    // Starts with this object's own family list, so an instance of an object with two ancestors
    // gets four nodes: one own and three family. The step limit stops a loop of parents.
    for (CObjectDef* o = this; o && steps-- > 0; o = o->parent) {
        Append(&o->familyInstances, instance, link);
        link = &(*link)->instanceNext;
    }
}

void CObjectDef::RemoveInstance(CObjectInstance* instance) { ObjectInstance_LeaveLists(instance); }

// Affects only this object's lists; its instances remain in the family lists of its ancestors.
void CObjectDef::ClearInstanceLists() {
    ClearList(&ownInstances);
    ClearList(&familyInstances);
}
