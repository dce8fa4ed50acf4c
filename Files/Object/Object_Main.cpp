#include "Files/Object/Object_Main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Reader.h"

ObjectHashTable ObjectHash(OBJECT_HASH_BUCKETS);
bool ObjectSpriteMark = false;

namespace {

int g_objectCount = 0;

// Object_GetByIndex's own table: the definition the hash finds for each index
// up to kDirectIndices, at the index itself. Events, instance queries and the
// inherited events look definitions up by index all the time; the hash reads a
// bucket and then a node elsewhere in memory. Kept by the functions of this
// file; when the hash holds a different number of nodes than they put there
// (it was changed some other way), lookups go to the hash. A plain block,
// never freed: lookups stay valid while the program's other statics go.
constexpr int kDirectIndices = 1 << 16;
CObjectDef** g_byIndex = nullptr;
size_t g_byIndexSize = 0;
int32_t g_mirroredNodes = 0;
bool g_byIndexFailed = false;  // out of memory once: lookups go to the hash from then on

// After the hash changed at index.
void MirrorIndex(int index) {
    if (index < 0 || index >= kDirectIndices) return;
    if (static_cast<size_t>(index) >= g_byIndexSize) {
        const size_t size = std::max<size_t>(static_cast<size_t>(index) + 1, std::max<size_t>(256, g_byIndexSize * 2));
        auto* grown = static_cast<CObjectDef**>(std::realloc(g_byIndex, size * sizeof(CObjectDef*)));
        if (!grown) {
            g_byIndexFailed = true;
            return;
        }
        std::fill(grown + g_byIndexSize, grown + size, nullptr);
        g_byIndex = grown;
        g_byIndexSize = size;
    }
    g_byIndex[static_cast<size_t>(index)] = ObjectHash.FindValue(index);
}

void RemoveNode(ObjectHashNode* node) {
    const int index = node->key;
    ObjectHash.Remove(node, HASH_KEEP);
    --g_mirroredNodes;
    MirrorIndex(index);
}

void InsertObject(int index, CObjectDef* object) {
    ObjectHash.Insert(index, object);
    ++g_mirroredNodes;
    MirrorIndex(index);
    if (index >= g_objectCount) g_objectCount = index + 1;
    Object_EventsChanged();
}

bool Mirrored() { return g_mirroredNodes == ObjectHash.count && !g_byIndexFailed; }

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

bool Object_Exists(int index) {
    if (static_cast<size_t>(index) < g_byIndexSize && Mirrored() && g_byIndex[static_cast<size_t>(index)]) return true;
    return ObjectHash.Find(index) != nullptr;
}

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

CObjectDef* Object_GetByIndex(int index) {
    if (static_cast<size_t>(index) < g_byIndexSize && Mirrored()) return g_byIndex[static_cast<size_t>(index)];
    return ObjectHash.FindValue(index);
}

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
    RemoveNode(node);
    // A child must not keep pointing at a definition that is gone.
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* other = ObjectHash_Next(&it))
        if (other->parent == object) other->parent = nullptr;
    Object_Lists_ForgetObject(index);
    delete object;  // detaches its instances (object := null)
    Object_EventsChanged();
    return true;
}

void Object_BreakParentCycles() {
    int n = g_objectCount;
    if (n <= 0) return;
    // 0 unseen, 1 on the walk now, 2 done.
    std::vector<uint8_t> state(static_cast<size_t>(n), 0);
    std::vector<CObjectDef*> walk;
    ObjectHashIterator it{0, nullptr};
    bool cut = false;
    while (CObjectDef* start = ObjectHash_Next(&it)) {
        walk.clear();
        for (CObjectDef* o = start; o && o->index >= 0 && o->index < n && state[o->index] == 0;) {
            state[o->index] = 1;
            walk.push_back(o);
            CObjectDef* next = o->parentIndex >= 0 ? Object_GetByIndex(o->parentIndex) : nullptr;
            if (next && next->index >= 0 && next->index < n && state[next->index] == 1) {
                g_TraceConsole->Output("Object %s: parent %s closes a parent loop; the link is cut\n",
                                       o->name ? o->name : "<undefined>", next->name ? next->name : "<undefined>");
                o->parentIndex = -1;
                o->parent = nullptr;
                cut = true;
                break;
            }
            o = next;
        }
        for (CObjectDef* o : walk) state[o->index] = 2;
    }
    if (cut) Object_EventsChanged();
}

void Object_LinkParents() {
    Object_BreakParentCycles();
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) {
        if (object->parentIndex < 0 || object->parentIndex > 99999) continue;
        if (CObjectDef* parent = Object_GetByIndex(object->parentIndex)) object->parent = parent;
    }
    Object_EventsChanged();
}

void Object_ClearInstanceLists() {
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) object->ClearInstanceLists();
}

void Object_Free() {
    Object_Lists_Free();
    g_objectCount = 0;
    // Definitions go in table order, before the nodes.
    ObjectHashIterator it{0, nullptr};
    while (CObjectDef* object = ObjectHash_Next(&it)) delete object;
    ObjectHash.Free(HASH_KEEP);
    std::fill(g_byIndex, g_byIndex + g_byIndexSize, nullptr);
    g_mirroredNodes = 0;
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
    (void)data;  // the reader knows the container
    IFFReader r = IFFWad_ChunkReader(chunk, length);
    uint32_t count = 0;
    if (!r.Table(&count)) return false;
    ObjectSpriteMark = false;
    // Indices past this cannot be told apart from the negative ones by the table.
    if (count > 0x7FFFFFFFu) return r.Fail(r.ChunkStart(), "object count out of range");
    g_objectCount = static_cast<int>(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = r.TableEntry(i);
        if (record == 0) continue;
        auto* object = new CObjectDef(static_cast<int>(i));
        if (!object->LoadFromData(r, record, r.TableEntryOffset(i))) {
            delete object;
            return false;
        }
        if (ObjectHashNode* old = ObjectHash.Find(static_cast<int>(i))) {
            delete old->value;
            RemoveNode(old);
        }
        InsertObject(static_cast<int>(i), object);
    }
    Object_LinkParents();
    return true;
}

bool Object_Prepare() {
    g_TraceConsole->Output("Preparing %d objects:\n", g_objectCount);
    EventContext saved = g_CurrentEvent;
    ObjectHashIterator it{0, nullptr};
    bool ok = true;
    while (CObjectDef* object = ObjectHash_Next(&it)) {
        g_TraceConsole->Output("\tObjects %d: %s\n", object->index, object->name ? object->name : "");
        g_CurrentEvent.index = object->index;
        g_CurrentEvent.action = 0;
        if (!object->Compile()) {
            ok = false;
            break;
        }
    }
    g_CurrentEvent = saved;
    if (!ok) return false;
    Object_LinkParents();
    return true;
}
