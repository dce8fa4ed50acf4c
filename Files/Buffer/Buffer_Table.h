// The table of buffer ids that game code, networking and the debugger use, and
// the asynchronous buffer saves and loads, collected (optionally in a named
// group) and carried out in the frame's asynchronous-event stage.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/IO/LoadSaveFOpen.h"

class IBuffer;

// The lowest free id; a full table doubles (32 entries at first).
int Buffer_FindFreeSlot();
// A new buffer under a free id: Buffer_Fast for type 3, Buffer_Network for
// type 5, otherwise a Buffer_Standard of that kind.
int Buffer_Create(int size, int type, int alignment);
// A fixed buffer (alignment 1) over existing memory, freed with it when owns.
int Buffer_CreateOnMemory(void* memory, int size, bool owns);
// Takes a free id for a buffer made elsewhere (owned by the table from then on).
int Buffer_Add(IBuffer* buffer);
// The buffer, or null for an id outside the table or free.
IBuffer* Buffer_Get(int id);
// Destroys the buffer and frees the id; nothing for a free or outside id.
void Buffer_Delete(int id);
// The number of entries (grows, never shrinks during a run).
int Buffer_TableCapacity();
// Destroys every buffer, the pending requests and the open group (the end of a run).
void Buffer_FreeAll();

// Asynchronous save and load. Each returns the request id, or -1 inside a group.
int Buffer_SaveAsync(int id, const char* fileName, int offset, int size);
int Buffer_LoadAsync(int id, const char* fileName, int offset, int size);
void Buffer_AsyncGroupBegin(const char* name);
int Buffer_AsyncGroupEnd();

// One asynchronous save or load: a request context whose per-frame callback
// does the work; its completion reports event 72 with {"id", "status"}.
struct AsyncBufferEntry;
struct ASYNC_SAVE_LOAD_REQ_CONTEXT : HTTP_REQ_CONTEXT {
    ASYNC_SAVE_LOAD_REQ_CONTEXT(AsyncBufferEntry* entries, const char* group, bool save);
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
    AsyncBufferEntry* entries;  // newest first, owned
    char* group;                // managed copy
    int32_t save;               // 1 save, 0 load
    int32_t status;             // 1 when every file was written or read, else 0
};
