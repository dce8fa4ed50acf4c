/*
 * Hands out integer ids for buffers and carries out file saves and loads for them as asynchronous
 * requests. Each save or load call queues an entry on a pending list; outside a group that list
 * becomes a request at once, inside one it waits for Buffer_AsyncGroupEnd. The request takes over
 * the entries, RunRequest does the file work, and CompleteRequest reports the id and status in a
 * map. Saves copy their bytes at the call, whereas loads look up their buffer again when they run.
 */
#include "Files/Buffer/Buffer_Table.h"

#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Network.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"

// One file of a request. A save carries its bytes in data and leaves buffer at -1; a load carries
// the id and serial instead. The entry belongs to a pending list first and then to the request
// that takes that list over.
struct AsyncBufferEntry {
    AsyncBufferEntry* next;
    int32_t buffer;   // load target: its id and the serial it had at the call
    uint32_t serial;
    char* fileName;   // managed copy
    uint8_t* data;    // managed copy of the bytes to save, or null
    int32_t size;     // bytes to save, or to load (below 0: the whole file)
    int32_t offset;   // in the buffer
};

namespace {

// Indexed by id; a null slot is a free id.
IBuffer** g_entries = nullptr;
uint32_t* g_serials = nullptr;  // per id: which buffer holds it, so a reused id is told apart
// Raised before use, so the first buffer gets 1 and 0 can stand for "no buffer at the call".
uint32_t g_nextSerial = 0;
int g_capacity = 0;
AsyncBufferEntry* g_pendingSaves = nullptr;
AsyncBufferEntry* g_pendingLoads = nullptr;
// Not null while a group is open; this is what makes saves and loads wait.
char* g_group = nullptr;

char* CopyText(const char* text) {
    // A null name becomes empty text, so opening a group with a null name still leaves g_group
    // set.
    if (!text) text = "";
    size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(copy, text, length);
    return copy;
}

void FreeEntries(AsyncBufferEntry* entry) {
    while (entry) {
        AsyncBufferEntry* next = entry->next;
        MemMgr_Free(entry->fileName);
        MemMgr_Free(entry->data);
        MemMgr_Free(entry);
        entry = next;
    }
}

// "<folder>/<name>" as a new managed text.
char* JoinPath(const char* folder, const char* name) {
    // The two extra bytes are for the slash and the final zero: "ab" and "c" need 5.
    size_t a = std::strlen(folder), b = std::strlen(name);
    char* path = static_cast<char*>(MemMgr_AllocRaw(a + b + 2));
    std::memcpy(path, folder, a);
    path[a] = '/';
    std::memcpy(path + a + 1, name, b + 1);
    return path;
}

void RunRequest(HTTP_REQ_CONTEXT* base) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    // The work must not be repeated if the callback is called again after the request has
    // finished.
    if (request->state.load() == REQUEST_FINISHED) return;
    bool ok = true;
    if (request->save) {
        char folder[1024];
        LoadSave_GetSavePath(folder, sizeof folder, request->group);
        for (AsyncBufferEntry* e = request->entries; e; e = e->next) {
            if (!folder[0]) {
                ok = false;
                break;
            }
            char* path = JoinPath(folder, e->fileName);
            // A failed file clears ok but the remaining files are still tried, so status 0 can
            // mean that some of them were written.
            if (!LoadSave_WriteSaveFile(path, e->data, e->size)) ok = false;
            MemMgr_Free(path);
        }
    } else {
        for (AsyncBufferEntry* e = request->entries; e; e = e->next) {
            // A buffer deleted since the call (its id free or taken by another) is passed over.
            IBuffer* buffer = Buffer_Get(e->buffer);
            // If id 3 had serial 5 at the call and was then deleted and given out again with
            // serial 9, the mismatch keeps the file out of the new buffer.
            if (!buffer || g_serials[e->buffer] != e->serial) {
                ok = false;
                continue;
            }
            char* name = JoinPath(request->group, e->fileName);
            int length = 0;
            // A file in the save area takes precedence over one of the same name in the program
            // folder.
            void* block = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &length)
                                                        : LoadSave_ReadProgramFile(name, &length);
            MemMgr_Free(name);
            if (!block) {
                ok = false;
                continue;
            }
            // An empty file leaves the buffer untouched but does not count as a failure.
            if (length > 0)
                CopyMemoryToBuffer(buffer, block, length, 0, e->size, e->offset, true,
                                   buffer->GetKind() == eBuffer_Wrap, false);
            MemMgr_Free(block);
        }
    }
    request->status = ok ? 1 : 0;
    // Stored last, so that whoever sees the finished state also finds the status set.
    request->state.store(REQUEST_FINISHED);
}

int CompleteRequest(HTTP_REQ_CONTEXT* base, void* userData, int32_t* mapIndex) {
    (void)userData;
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(request->id), nullptr},
                                         {"status", static_cast<double>(request->status), nullptr}});
    return 72;
}

// The list passes to the request and the caller's pointer is cleared, so the next call starts a
// new list and the entries are not freed twice.
int StartRequest(AsyncBufferEntry** pending, const char* group, bool save) {
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(*pending, group, save);
    *pending = nullptr;
    return request->id;
}

AsyncBufferEntry* NewEntry(const char* fileName, int offset, int size) {
    // The link, data and serial are not set here, and a load never sets data although FreeEntries
    // frees it, so this relies on the block arriving zeroed.
    auto* entry = static_cast<AsyncBufferEntry*>(MemMgr_Alloc(sizeof(AsyncBufferEntry)));
    entry->fileName = CopyText(fileName);
    entry->offset = offset;
    entry->size = size;
    entry->buffer = -1;
    return entry;
}

}  // namespace

// Takes ownership of the entries but copies the group name, because Buffer_AsyncGroupEnd frees its
// own right after starting the request.
ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(AsyncBufferEntry* entries_, const char* group_, bool save_)
    : HTTP_REQ_CONTEXT(nullptr, 0, CompleteRequest, nullptr, nullptr),
      entries(entries_),
      group(CopyText(group_)),
      save(save_ ? 1 : 0),
      status(0) {
    per_frame = RunRequest;
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    FreeEntries(entries);
    MemMgr_Free(group);
}

// ---------------------------------------------------------------------------
// The id table

int Buffer_FindFreeSlot() {
    // The lowest free id is given out first, so ids of deleted buffers are soon reused. The slot
    // is not reserved: until it is filled, another call returns the same id.
    for (int i = 0; i < g_capacity; ++i)
        if (!g_entries[i]) return i;
    // A full table of 32 grows to 64 and returns id 32, the first new slot. The other new slots
    // must read as null to count as free.
    int first = g_capacity;
    int grown = g_capacity > 0 ? g_capacity * 2 : 32;
    g_entries = static_cast<IBuffer**>(MemMgr_Resize(g_entries, sizeof(IBuffer*) * static_cast<size_t>(grown)));
    g_serials = static_cast<uint32_t*>(MemMgr_Resize(g_serials, sizeof(uint32_t) * static_cast<size_t>(grown)));
    g_capacity = grown;
    return first;
}

int Buffer_Add(IBuffer* buffer) {
    int id = Buffer_FindFreeSlot();
    g_entries[id] = buffer;
    g_serials[id] = ++g_nextSerial;
    return id;
}

// Kinds other than fast and network share Buffer_Standard, which is told the kind.
int Buffer_Create(int size, int type, int alignment) {
    IBuffer* buffer;
    if (type == eBuffer_Fast) buffer = new Buffer_Fast(size, type, alignment);
    else if (type == eBuffer_Network) buffer = new Buffer_Network(size, type, alignment);
    else buffer = new Buffer_Standard(size, type, alignment);
    return Buffer_Add(buffer);
}

int Buffer_CreateOnMemory(void* memory, int size, bool owns) {
    return Buffer_Add(new Buffer_Standard(memory, size, eBuffer_Fixed, 1, owns));
}

IBuffer* Buffer_Get(int id) { return id >= 0 && id < g_capacity ? g_entries[id] : nullptr; }

void Buffer_Delete(int id) {
    IBuffer* buffer = Buffer_Get(id);
    if (!buffer) return;
    // The slot is emptied before the destructor runs, so no lookup can return a half-destroyed
    // buffer.
    g_entries[id] = nullptr;
    delete buffer;
}

int Buffer_TableCapacity() { return g_capacity; }

// Leaves an empty table that can grow again. Requests already started keep their entries, and the
// serial counter is not reset, so a load still under way cannot mistake a later buffer for its
// target.
void Buffer_FreeAll() {
    for (int i = 0; i < g_capacity; ++i) delete g_entries[i];
    MemMgr_Free(g_entries);
    MemMgr_Free(g_serials);
    g_entries = nullptr;
    g_serials = nullptr;
    g_capacity = 0;
    FreeEntries(g_pendingSaves);
    FreeEntries(g_pendingLoads);
    g_pendingSaves = g_pendingLoads = nullptr;
    MemMgr_Free(g_group);
    g_group = nullptr;
}

// ---------------------------------------------------------------------------
// Asynchronous save and load

int Buffer_SaveAsync(int id, const char* fileName, int offset, int size) {
    if (g_pendingLoads) Code_Error_Raise("mixing async save and loads in the same group");
    AsyncBufferEntry* entry = NewEntry(fileName, offset, size);
    // The bytes as they are now, and only those inside the buffer.
    uint8_t* block = nullptr;
    int length = 0;
    // Taking the bytes now means that later changes to the buffer, or its deletion, do not affect
    // the save. An unknown id still queues an entry, with no data and size 0.
    if (IBuffer* buffer = Buffer_Get(id)) buffer->ExtractRange(&block, &length, offset, size, false);
    entry->data = block;
    entry->size = length;
    entry->next = g_pendingSaves;
    g_pendingSaves = entry;
    // Inside a group there is no request yet; its id comes from Buffer_AsyncGroupEnd.
    if (g_group) return -1;
    return StartRequest(&g_pendingSaves, "default", true);
}

int Buffer_LoadAsync(int id, const char* fileName, int offset, int size) {
    if (g_pendingSaves) {
        Code_Error_Raise("mixing async save and loads in the same group");
        return -1;
    }
    AsyncBufferEntry* entry = NewEntry(fileName, offset, size);
    entry->buffer = id;
    // An id without a buffer gets serial 0, which does not match a buffer created under that id
    // before the load runs.
    entry->serial = Buffer_Get(id) ? g_serials[id] : 0;
    // Entries are put in front, so a request handles the most recently queued file first.
    entry->next = g_pendingLoads;
    g_pendingLoads = entry;
    if (g_group) return -1;
    return StartRequest(&g_pendingLoads, "default", false);
}

void Buffer_AsyncGroupBegin(const char* name) {
    if (g_group) {
        Code_Error_Raise("only one buffer group at a time");
        return;
    }
    g_group = CopyText(name);
}

// Turns everything queued since the group began into one request, with a single id and status for
// all its files. An empty group raises an error and gives -1.
int Buffer_AsyncGroupEnd() {
    if (!g_group) {
        Code_Error_Raise("no matching buffer_group_begin");
        return -1;
    }
    int id = -1;
    if (g_pendingLoads) id = StartRequest(&g_pendingLoads, g_group, false);
    else if (g_pendingSaves) id = StartRequest(&g_pendingSaves, g_group, true);
    else Code_Error_Raise("no content in group to save");
    MemMgr_Free(g_group);
    g_group = nullptr;
    return id;
}
