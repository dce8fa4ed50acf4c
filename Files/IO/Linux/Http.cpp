#include "Files/IO/Linux/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Debug/Debug_Console.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// Each worker's record stays where it is while its thread runs; the table only
// holds pointers, so removing an entry may move them.
struct HttpWorker {
    Thread thread;
    HTTP_REQ_CONTEXT* context;
    HttpWorkerRoutine routine;
};

struct HttpThreadTable {
    HttpWorker* entries[HTTP_MAX_THREADS];
    int count;
} g_threads = {};

// libcurl's global state stands for the internet handle: set up once, at the
// first request, on the main thread, and kept for the run.
bool g_curlReady = false;

constexpr size_t ChunkSize = 0x8000;

int WorkerEntry(Thread* thread) {
    auto* worker = static_cast<HttpWorker*>(thread->m_userData);
    return worker->routine(worker->context);
}

// ---- the worker's side ----------------------------------------------------------

struct Transfer {
    HTTP_REQ_CONTEXT_WIN32* context;
    CURL* curl;
    std::string headers;  // the last response's raw header block
    bool responseBegun = false;
};

// At least `needed` bytes of data buffer; the contents stay.
void GrowData(HTTP_REQ_CONTEXT* c, int64_t needed) {
    if (needed <= c->data_size) return;
    c->data = static_cast<uint8_t*>(MemMgr_Resize(c->data, static_cast<size_t>(needed)));
    c->data_size = static_cast<int32_t>(needed);
}

// Status, headers and expected length, once the response has begun to arrive.
void BeginResponse(Transfer* t) {
    if (t->responseBegun) return;
    t->responseBegun = true;
    HTTP_REQ_CONTEXT_WIN32* c = t->context;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    c->http_status = static_cast<int32_t>(status);
    if (!t->headers.empty()) c->ParseHeaders(t->headers.c_str());
    c->state.store(REQUEST_RECEIVING, std::memory_order_release);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
        length < INT32_MAX) {
        c->content_length.store(static_cast<int32_t>(length), std::memory_order_relaxed);
        // One allocation for the whole body.
        if (length > c->data_size) GrowData(c, length + 1);
    }
}

size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A redirect's headers give way to the next response's.
    if (n >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) t->headers.clear();
    t->headers.append(bytes, n);
    return n;
}

size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    BeginResponse(t);
    HTTP_REQ_CONTEXT* c = t->context;
    const size_t n = size * count;
    const int32_t downloaded = c->downloaded.load(std::memory_order_relaxed);
    if (static_cast<int64_t>(downloaded) + static_cast<int64_t>(n) >= INT32_MAX) return 0;  // refuses: an error
    if (static_cast<int64_t>(c->data_size) - downloaded < static_cast<int64_t>(n))
        GrowData(c, std::max<int64_t>(static_cast<int64_t>(c->data_size) * 3 / 2, downloaded + static_cast<int64_t>(n)));
    std::memcpy(c->data + downloaded, bytes, n);
    c->downloaded.store(downloaded + static_cast<int32_t>(n), std::memory_order_relaxed);
    return n;
}

// The operation a failed transfer counts as.
const char* FailedOperation(CURLcode code, bool responseBegun) {
    if (responseBegun) return "InternetReadFile";
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "InternetCanonicalizeUrl";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return "InternetConnect";
        default:
            return "HttpSendRequest";
    }
}

}  // namespace

std::string Http_RequestUrl(const char* url) {
    std::string result = url ? url : "";
    CURLU* parts = curl_url();
    if (!parts) return result;
    char* scheme = nullptr;
    char* port = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, result.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        std::strcmp(scheme, "http") == 0 && std::strcmp(port, "443") == 0) {
        char* secure = nullptr;
        if (curl_url_set(parts, CURLUPART_SCHEME, "https", 0) == CURLUE_OK &&
            curl_url_set(parts, CURLUPART_PORT, "443", 0) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_URL, &secure, 0) == CURLUE_OK)
            result = secure;
        curl_free(secure);
    }
    curl_free(scheme);
    curl_free(port);
    curl_url_cleanup(parts);
    return result;
}

namespace {

int GetWorker(HTTP_REQ_CONTEXT* base) {
    auto* context = static_cast<HTTP_REQ_CONTEXT_WIN32*>(base);
    CURL* curl = curl_easy_init();
    if (!curl) {
        context->RecordError("HttpOpenRequest", "the transfer could not be made");
        return -1;
    }
    Transfer t{context, curl, {}, false};
    char message[CURL_ERROR_SIZE] = {};
    const std::string url = Http_RequestUrl(context->url);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(ChunkSize));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vornel HTTP");
    // A request that stalls still ends, as the system's HTTP layer gives up on
    // a silent server after a minute; the end of a run waits for every worker.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    context->state.store(REQUEST_SENDING, std::memory_order_release);

    const CURLcode code = curl_easy_perform(curl);
    int exitCode = 0;
    if (code == CURLE_OK) {
        BeginResponse(&t);  // an empty body never reached OnBody
        // A completed download ends in one zero byte, counted in downloaded.
        const int32_t downloaded = context->downloaded.load(std::memory_order_relaxed);
        if (downloaded >= context->data_size) GrowData(context, static_cast<int64_t>(context->data_size) * 3 / 2 + 1);
        context->data[downloaded] = 0;
        context->downloaded.store(downloaded + 1, std::memory_order_relaxed);
    } else {
        context->RecordError(FailedOperation(code, t.responseBegun), message[0] ? message : curl_easy_strerror(code));
        exitCode = -1;
    }
    curl_easy_cleanup(curl);
    return exitCode;
}

// ---- the main thread's side ---------------------------------------------------------

bool OpenInternet() {
    if (g_curlReady) return true;
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        Http_ReportError("InternetOpen", curl_easy_strerror(code));
        return false;
    }
    g_curlReady = true;
    return true;
}

// The oldest active request waiting for a worker (nearest the list's end). GET
// is the one kind of request made here, so state 9 is the one that waits.
void StartQueued() {
    HTTP_REQ_CONTEXT* oldest = nullptr;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->next) {
        const int32_t state = c->state.load(std::memory_order_relaxed);
        if (c->active && state == REQUEST_WAITING_GET) oldest = c;
    }
    if (!oldest) return;
    oldest->state.store(REQUEST_STARTED, std::memory_order_relaxed);
    Http_CreateThread(oldest, GetWorker);
}

}  // namespace

HTTP_REQ_CONTEXT_WIN32::HTTP_REQ_CONTEXT_WIN32(const char* url_, HttpCompletionCallback completion_,
                                               HttpCleanupCallback cleanup_, void* userData)
    : HTTP_REQ_CONTEXT(url_, HTTP_DATA_SIZE, completion_, cleanup_, userData) {}

HTTP_REQ_CONTEXT_WIN32::~HTTP_REQ_CONTEXT_WIN32() { MemMgr_Free(error_text); }

void HTTP_REQ_CONTEXT_WIN32::ParseHeaders(const char* text) {
    const int32_t map = DSMap_Create();
    headers_map = map;
    std::string line;
    for (const char* p = text;; ++p) {
        if (*p && *p != '\r' && *p != '\n') {
            line.push_back(*p);
            continue;
        }
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            const std::string name = line.substr(0, colon);
            DSMap_AddString(map, name.c_str(), line.c_str() + colon + 2);  // an existing name keeps its value
        }
        line.clear();
        if (!*p) break;
    }
}

void HTTP_REQ_CONTEXT_WIN32::RecordError(const char* operation, const char* message) {
    if (!error_text) error_text = static_cast<char*>(MemMgr_AllocRaw(HTTP_ERROR_TEXT_SIZE));
    std::snprintf(error_text, HTTP_ERROR_TEXT_SIZE, "%s: %s\n", operation, message);
}

void Http_ReportError(const char* operation, const char* message) {
    g_TraceConsole->Output("%s: %s\n", operation, message);
}

void Http_Get(const char* url, int ignored, HttpCompletionCallback completion, HttpCleanupCallback cleanup,
              void* userData) {
    (void)ignored;
    if (!OpenInternet()) return;
    auto* context = new HTTP_REQ_CONTEXT_WIN32(url, completion, cleanup, userData);
    if (!Http_CreateThread(context, GetWorker)) context->state.store(REQUEST_WAITING_GET, std::memory_order_relaxed);
}

bool Http_CreateThread(HTTP_REQ_CONTEXT* context, HttpWorkerRoutine routine) {
    if (g_threads.count >= HTTP_MAX_THREADS) return false;
    auto* worker = new HttpWorker();
    worker->context = context;
    worker->routine = routine;
    if (!worker->thread.Start(WorkerEntry, worker)) {
        Http_ReportError("Create Http Thread", std::strerror(worker->thread.m_errorCode));
        delete worker;
        Http_RemoveContext(context);
        return true;
    }
    g_threads.entries[g_threads.count++] = worker;
    return true;
}

int Http_ThreadCount() { return g_threads.count; }

void Http_Tick() {
    for (int i = 0; i < g_threads.count; ++i) {
        HttpWorker* worker = g_threads.entries[i];
        if (worker->thread.IsRunning()) continue;
        worker->thread.Join();
        HTTP_REQ_CONTEXT* context = worker->context;
        if (auto* http = dynamic_cast<HTTP_REQ_CONTEXT_WIN32*>(context); http && http->error_text)
            g_TraceConsole->Output("HttpError:%s\n", http->error_text);
        context->state.store(REQUEST_FINISHED, std::memory_order_release);
        delete worker;
        const bool wasFull = g_threads.count == HTTP_MAX_THREADS;
        // The last entry moves into this slot and is examined at the next tick.
        g_threads.entries[i] = g_threads.entries[--g_threads.count];
        if (wasFull) StartQueued();
    }
}

void Http_JoinAll() {
    for (int i = 0; i < g_threads.count; ++i) {
        g_threads.entries[i]->thread.Join();
        delete g_threads.entries[i];
    }
    g_threads.count = 0;
}
