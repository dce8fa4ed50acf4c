/*
 * Keeps two things for the rest of the program: the linked list of asynchronous request contexts,
 * and file streams held whole in memory. A context enters the list through its own constructor,
 * but its destructor leaves the links alone, so it must be unlinked before it is deleted. A stream
 * loads its bytes into a buffer when opened, and reads and seeks then move only that buffer's
 * position. Closing a stream writes the buffer out if it was opened for writing, then frees it.
 */
#include "Files/IO/LoadSaveFOpen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"

HTTP_REQ_CONTEXT* g_pHttpHead = nullptr;
int32_t g_HttpId = 0;
int32_t async_load = -1;

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url_, int32_t dataSize, HttpCompletionCallback completion_,
                                   HttpCleanupCallback cleanup_, void* userData)
    : next(g_pHttpHead),
      active(1),
      state(REQUEST_STARTED),
      completion(completion_),
      cleanup(cleanup_),
      per_frame(nullptr),
      user_data(userData),
      url(nullptr),
      id(g_HttpId++),
      http_status(200),
      headers_map(-1),
      flag(0),
      data(nullptr),
      data_size(dataSize),
      downloaded(0),
      content_length(-1) {
    // With a dataSize of 0 or less, data stays null while data_size still holds the value passed
    // in, so test data before using it.
    if (dataSize > 0) {
        data = static_cast<uint8_t*>(MemMgr_AllocRaw(static_cast<size_t>(dataSize)));
        std::memset(data, 0xFF, static_cast<size_t>(dataSize));
    }
    if (url_) {
        size_t n = std::strlen(url_) + 1;
        url = static_cast<char*>(MemMgr_AllocRaw(n));
        std::memcpy(url, url_, n);
    }
    // The context becomes reachable only here, once its buffers are set; next already holds the
    // former head.
    g_pHttpHead = this;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MemMgr_Free(data);
    MemMgr_Free(url);
    // The header map lives exactly as long as its context.
    if (headers_map >= 0) DSMap_DestroyIfExists(headers_map);
    headers_map = -1;
    // This map is kept out of the ds_map table, so no index leads to it and it must be deleted
    // directly.
    delete progress_map;
}

// Clears next on the removed context, so a loop that removes while walking must fetch the
// following context first.
void Http_UnlinkContext(HTTP_REQ_CONTEXT* context) {
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; previous = c, c = c->next) {
        if (c != context) continue;
        (previous ? previous->next : g_pHttpHead) = c->next;
        c->next = nullptr;
        return;
    }
}

// Does not call the cleanup callback, so user_data remains the caller's to release.
void Http_RemoveContext(HTTP_REQ_CONTEXT* context) {
    if (!context) return;
    Http_UnlinkContext(context);
    delete context;
}

HTTP_REQ_CONTEXT* Http_FindContext(int32_t id) {
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

void Http_FreeContexts() {
    while (HTTP_REQ_CONTEXT* c = g_pHttpHead) {
        // The context leaves the list before its cleanup runs, and the head is read afresh on each
        // pass. The callback must not delete the context, as that happens right after it.
        g_pHttpHead = c->next;
        c->next = nullptr;
        if (c->cleanup) c->cleanup(c);
        delete c;
    }
}

// ---------------------------------------------------------------------------
// File layer

FOpenFile* FOpen_Open(const char* name, const char* mode) {
    if (!mode) mode = "";
    // "a" counts as both reading and writing, so the old bytes are loaded first. "w+" has no "r"
    // and starts empty, while "r+" on a missing file gets an empty buffer instead of failing.
    bool reads = std::strchr(mode, 'r') || std::strchr(mode, 'a');
    bool writes = std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+');
    bool appends = std::strchr(mode, 'a') != nullptr;
    bool text = std::strchr(mode, 't') != nullptr;

    IBuffer* buffer = nullptr;
    if (reads && name) {
        int size = 0;
        void* block = LoadSave_ReadProgramFile(name, &size);
        if (!block) block = LoadSave_ReadSaveFile(name, &size);
        // An empty file still gives a block, with size 0, so it opens normally; only a null block
        // means nothing was read.
        if (block) {
            // Exactly the file's length; the allocation's spare byte past the end
            // is zero, so text parsing stops there.
            buffer = new Buffer_Standard(size, eBuffer_Grow, 1);
            if (size > 0) std::memcpy(buffer->GetData(), block, static_cast<size_t>(size));
            MemMgr_Free(block);
            const uint8_t* bytes = buffer->GetData();
            // Only the position moves; the mark stays in the buffer. A file of just those three
            // bytes is at its end at once.
            if (text && size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) buffer->Seek(0, 3);
        }
    }
    if (!buffer && !writes) return nullptr;
    if (writes) {
        if (!buffer) buffer = new Buffer_Standard(0, eBuffer_Grow, 1);
        else if (appends) buffer->Seek(0, buffer->GetSize());
    }
    auto* file = static_cast<FOpenFile*>(MemMgr_Alloc(sizeof(FOpenFile)));
    file->buffer = buffer;
    file->text = text;
    file->writing = writes;
    if (writes && name) {
        size_t length = std::strlen(name) + 1;
        file->name = static_cast<char*>(MemMgr_AllocRaw(length));
        std::memcpy(file->name, name, length);
    }
    return file;
}

FOpenFile* FOpen_FromData(const void* data, int size, bool text) {
    if (size < 0) size = 0;
    IBuffer* buffer = new Buffer_Standard(size, eBuffer_Grow, 1);
    if (size > 0 && data) std::memcpy(buffer->GetData(), data, static_cast<size_t>(size));
    const uint8_t* bytes = buffer->GetData();
    if (text && size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) buffer->Seek(0, 3);
    auto* file = static_cast<FOpenFile*>(MemMgr_Alloc(sizeof(FOpenFile)));
    file->buffer = buffer;
    file->text = text;
    file->writing = false;
    file->name = nullptr;
    return file;
}

// The save comes first because it needs both the name and the buffer. Everything is freed even
// when saving fails, so the stream cannot be used or closed again.
bool FOpen_Close(FOpenFile* file) {
    if (!file) return false;
    bool saved = true;
    if (file->writing && file->name) saved = file->buffer->Save(file->name, 0, file->buffer->GetUsed());
    MemMgr_Free(file->name);
    delete file->buffer;
    MemMgr_Free(file);
    return saved;
}

int FOpen_Tell(FOpenFile* file) { return file->buffer->GetPosition(); }

int FOpen_Seek(FOpenFile* file, int offset, int base) {
    if (base >= 0 && base <= 2) return file->buffer->Seek(base, offset);
    return file->buffer->GetPosition();
}

// True as soon as the position reaches the size, without a failed read first as C's feof needs.
bool FOpen_Eof(FOpenFile* file) { return file->buffer->GetPosition() >= file->buffer->GetSize(); }

bool FOpen_Eoln(FOpenFile* file) {
    // Must come first: it keeps the index below within the data.
    if (FOpen_Eof(file)) return true;
    uint8_t byte = file->buffer->GetData()[file->buffer->GetPosition()];
    return byte == '\r' || byte == '\n';
}

int FOpen_ReadByte(FOpenFile* file) {
    IBuffer* buffer = file->buffer;
    int position = buffer->GetPosition();
    int byte = position >= 0 && position < buffer->GetSize() ? buffer->GetData()[position] : 0xFF;
    // The position moves even past the end: with 2 bytes and position 2, this gives 0xFF and
    // leaves 3. A stored 0xFF looks the same, so callers need FOpen_Eof to tell them apart.
    buffer->m_Position = position < INT32_MAX ? position + 1 : position;
    return byte;
}

// For "  12.5abc" from position 0, the two spaces are skipped, strtod uses 4 characters, the
// position becomes 6 and 4 is returned; skipped space is not counted.
int FOpen_ReadReal(FOpenFile* file, double* number) {
    IBuffer* buffer = file->buffer;
    int size = buffer->GetSize();
    int position = buffer->GetPosition();
    const char* data = reinterpret_cast<const char*>(buffer->GetData());
    while (position < size) {
        char c = data[position];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
        ++position;
    }
    buffer->m_Position = position;
    *number = 0;
    if (position >= size) return 0;
    char* end = nullptr;
    *number = std::strtod(data + position, &end);
    // Without a valid number strtod leaves end at its start, so this is 0 and the position rests
    // on the offending character.
    int used = static_cast<int>(end - (data + position));
    buffer->m_Position = position + used;
    return used;
}

int FOpen_Read(void* destination, int elementSize, int count, FOpenFile* file) {
    return file->buffer->ReadRaw(destination, elementSize, count);
}

bool _WriteFile(const char* path, const void* data, int size) {
    if (LoadSave_WriteWholeFile(path, data, size)) return true;
    // EIO stands in when errno is 0, so a failure is not reported with the text for success.
    std::fprintf(stderr, "_WriteFile: %s\n", std::strerror(errno ? errno : EIO));
    return false;
}
