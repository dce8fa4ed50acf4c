#include "Files/IO/LoadSaveFOpen.h"

#include <cstring>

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
    if (dataSize > 0) {
        data = static_cast<uint8_t*>(MemMgr_AllocRaw(static_cast<size_t>(dataSize)));
        std::memset(data, 0xFF, static_cast<size_t>(dataSize));
    }
    if (url_) {
        size_t n = std::strlen(url_) + 1;
        url = static_cast<char*>(MemMgr_AllocRaw(n));
        std::memcpy(url, url_, n);
    }
    g_pHttpHead = this;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MemMgr_Free(data);
    MemMgr_Free(url);
    // The header map lives exactly as long as its context.
    if (headers_map >= 0) DSMap_DestroyIfExists(headers_map);
    headers_map = -1;
}

void Http_UnlinkContext(HTTP_REQ_CONTEXT* context) {
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; previous = c, c = c->next) {
        if (c != context) continue;
        (previous ? previous->next : g_pHttpHead) = c->next;
        c->next = nullptr;
        return;
    }
}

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
        g_pHttpHead = c->next;
        c->next = nullptr;
        if (c->cleanup) c->cleanup(c);
        delete c;
    }
}
