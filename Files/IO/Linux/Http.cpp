#include "Files/IO/Linux/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "Files/Debug/Debug_Console.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// Each worker's record stays where it is while its thread runs; the table only
// holds pointers, so removing an entry may move them. A worker's thread
// outlives its request: when the main thread has reaped it, it waits idle for
// the next request, so that a frame in which requests end and others start
// makes no threads and joins none (both cost tens of microseconds each on a
// loaded machine). The idle ones end with the run (Http_JoinAll).
struct HttpWorker {
    Thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    HTTP_REQ_CONTEXT* context = nullptr;  // under mutex: the request to run, null while idle
    HttpWorkerRoutine routine = nullptr;  // under mutex
    bool stop = false;                    // under mutex
    std::atomic<bool> done{false};        // the request has ended; its results are written
    HTTP_REQ_CONTEXT* request = nullptr;  // the main thread's: the request it handed over
};

struct HttpThreadTable {
    HttpWorker* entries[HTTP_MAX_THREADS];
    int count;
} g_threads = {};

// Workers waiting for a request. With the running ones never more than eight.
HttpWorker* g_idle[HTTP_MAX_THREADS] = {};
int g_idleCount = 0;

// Requests waiting for a worker, oldest first (main thread): a freed worker
// takes the front one without a walk through every context, which with a
// hundred queued touches a hundred blocks the frame has not yet seen. A
// context is here exactly while its state is one of the two waiting states;
// deleting it takes it out.
std::deque<HTTP_REQ_CONTEXT*> g_waiting;

bool IsWaiting(const HTTP_REQ_CONTEXT* c) {
    const int32_t state = c->state.load(std::memory_order_relaxed);
    return state == REQUEST_WAITING_GET || state == REQUEST_WAITING_POST;
}

// libcurl's global state stands for the internet handle: set up once, at the
// first request, on the main thread, and kept for the run.
bool g_curlReady = false;

// Limits are read by workers as they start.
std::atomic<long> g_connectTimeoutMs{HttpLimits().connectTimeoutMs};
std::atomic<long> g_idleTimeoutMs{HttpLimits().idleTimeoutMs};
std::atomic<int64_t> g_bodyLimit{HttpLimits().bodyLimit};
// Set while the run ends: every transfer stops at its next progress call.
std::atomic<bool> g_abortAll{false};
int g_failThreadStarts = 0;

constexpr size_t ChunkSize = 0x8000;

int WorkerEntry(Thread* thread) {
    auto* worker = static_cast<HttpWorker*>(thread->m_userData);
    std::unique_lock<std::mutex> lock(worker->mutex);
    for (;;) {
        worker->wake.wait(lock, [worker] { return worker->context || worker->stop; });
        if (!worker->context) return 0;
        HTTP_REQ_CONTEXT* context = worker->context;
        HttpWorkerRoutine routine = worker->routine;
        lock.unlock();
        routine(context);
        lock.lock();
        worker->context = nullptr;
        worker->done.store(true, std::memory_order_release);
    }
}

// Hands a request to a worker that waits for one.
void Assign(HttpWorker* worker, HTTP_REQ_CONTEXT* context, HttpWorkerRoutine routine) {
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->context = context;
        worker->routine = routine;
    }
    worker->wake.notify_one();
}

// Ends a worker's thread (its request, if any, has been told to stop) and frees it.
void EndWorker(HttpWorker* worker) {
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->stop = true;
    }
    worker->wake.notify_one();
    worker->thread.Join();
    delete worker;
}

char* CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(copy, text, n);
    return copy;
}

int32_t DataSizeFor(int32_t bodyLength) {
    // Room for the body and the zero byte a response closes with.
    return bodyLength >= HTTP_DATA_SIZE ? bodyLength + 1 : HTTP_DATA_SIZE;
}

// ---- the worker's side ----------------------------------------------------------

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Transfer {
    HTTP_REQ_CONTEXT_WIN32* context;
    CURL* curl;
    std::string headers;  // the last response's raw header block
    bool responseBegun = false;
    const char* failure = nullptr;  // the worker's own reason to stop, when it stopped the transfer
    int64_t bodyLimit;
    long idleMs;
    int64_t lastActivity;  // ms
    curl_off_t lastUp = 0, lastDown = 0;
    bool tls = false;        // the connection is not made until its handshake is done
    bool connected = false;  // from then on the idle limit applies
};

// At least `needed` bytes of data buffer, the contents kept; false when the
// memory is not to be had. The buffer stays a managed block, so that its text
// can become a string as it is; a failed growth is an answer rather than the
// end of the process.
bool GrowData(HTTP_REQ_CONTEXT* c, int64_t needed) {
    if (needed <= c->data_size) return true;
    if (needed > INT32_MAX) return false;
    const int32_t kept = c->downloaded.load(std::memory_order_relaxed);
    void* grown = nullptr;
    if (kept > 0) {
        grown = MemoryManager::TryReallocate(c->data, static_cast<size_t>(needed));
        if (!grown) return false;
    } else {
        // Nothing to keep: a fresh block spares realloc copying the old one.
        grown = MemoryManager::TryReallocate(nullptr, static_cast<size_t>(needed));
        if (!grown) return false;
        MemMgr_Free(c->data);
    }
    c->data = static_cast<uint8_t*>(grown);
    c->data_size = static_cast<int32_t>(needed);
    return true;
}

// Status, headers and expected length, once the response has begun to arrive.
// False when the stated body cannot be held.
bool BeginResponse(Transfer* t) {
    if (t->responseBegun) return true;
    t->responseBegun = true;
    HTTP_REQ_CONTEXT_WIN32* c = t->context;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    c->http_status = static_cast<int32_t>(status);
    c->raw_headers.swap(t->headers);
    c->state.store(REQUEST_RECEIVING, std::memory_order_release);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        if (length > t->bodyLimit) {
            t->failure = "the response is larger than a request can receive";
            return false;
        }
        c->content_length.store(static_cast<int32_t>(length), std::memory_order_relaxed);
        // One allocation for the whole body and its closing zero byte.
        if (length >= c->data_size && !GrowData(c, length + 1)) {
            t->failure = "out of memory for the response";
            return false;
        }
    }
    return true;
}

size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A redirect's headers give way to the next response's.
    if (n >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0) t->headers.clear();
    if (t->headers.size() + n > (1u << 20)) {
        t->failure = "the response headers are too large";
        return 0;
    }
    t->headers.append(bytes, n);
    return n;
}

size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!BeginResponse(t)) return 0;
    HTTP_REQ_CONTEXT* c = t->context;
    const size_t n = size * count;
    const int32_t downloaded = c->downloaded.load(std::memory_order_relaxed);
    const int64_t end = static_cast<int64_t>(downloaded) + static_cast<int64_t>(n);
    if (end > t->bodyLimit) {
        t->failure = "the response is larger than a request can receive";
        return 0;
    }
    if (end + 1 > c->data_size) {
        const int64_t grown = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(c->data_size) * 3 / 2, end + 1),
                                                t->bodyLimit + 1);
        if (!GrowData(c, grown)) {
            t->failure = "out of memory for the response";
            return 0;
        }
    }
    std::memcpy(c->data + downloaded, bytes, n);
    c->downloaded.store(static_cast<int32_t>(end), std::memory_order_relaxed);
    return n;
}

// While the connection is being made, the connect limit alone applies (curl
// keeps it): a server that is slow to accept gets its full time to connect,
// not the shorter idle one.
bool Connected(Transfer* t, curl_off_t down, curl_off_t up) {
    if (t->connected) return true;
    curl_off_t at = 0;
    if (down > 0 || up > 0 ||
        (curl_easy_getinfo(t->curl, t->tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at) == CURLE_OK &&
         at > 0))
        t->connected = true;
    return t->connected;
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (g_abortAll.load(std::memory_order_relaxed)) {
        t->failure = "the run ended";
        return 1;
    }
    const int64_t now = NowMs();
    if (!Connected(t, down, up)) {
        t->lastActivity = now;
        return 0;
    }
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
    } else if (now - t->lastActivity > t->idleMs) {
        t->failure = "the server sent nothing for too long";
        return 1;
    }
    return 0;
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
        case CURLE_OPERATION_TIMEDOUT:
            return "InternetConnect";
        default:
            return "HttpSendRequest";
    }
}

// Header lines of a header text for curl: each CR or LF ends a line, empty
// lines vanish.
curl_slist* HeaderLines(curl_slist* list, const char* text) {
    if (!text) return list;
    std::string line;
    for (const char* p = text;; ++p) {
        if (*p && *p != '\r' && *p != '\n') {
            line.push_back(*p);
            continue;
        }
        if (!line.empty()) list = curl_slist_append(list, line.c_str());
        line.clear();
        if (!*p) break;
    }
    return list;
}

bool HasHeader(const curl_slist* list, const char* name) {
    const size_t n = std::strlen(name);
    for (; list; list = list->next)
        if (strncasecmp(list->data, name, n) == 0 && list->data[n] == ':') return true;
    return false;
}

int RunRequest(HTTP_REQ_CONTEXT* base) {
    auto* context = static_cast<HTTP_REQ_CONTEXT_WIN32*>(base);
    auto* full = context->kind == HTTP_KIND_FULL ? static_cast<HTTP_REQ_CONTEXT_FULL*>(context) : nullptr;
    // Nothing has answered yet: a request that fails before a response reads 0.
    context->http_status = 0;
    CURL* curl = curl_easy_init();
    if (!curl) {
        context->RecordError("HttpOpenRequest", "the transfer could not be made");
        return -1;
    }
    Transfer t{context, curl, {}, false, nullptr, g_bodyLimit.load(), g_idleTimeoutMs.load(), NowMs()};
    t.tls = context->url && strncasecmp(context->url, "https:", 6) == 0;
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, context->url ? context->url : "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(ChunkSize));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vornel HTTP");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());

    // The body leaves the data buffer before the response starts to overwrite it.
    curl_slist* headers = nullptr;
    int32_t sending = REQUEST_SENDING;
    if (context->kind == HTTP_KIND_GET) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (full) {
            headers = HeaderLines(headers, full->headers);
            if (std::strcmp(full->verb, "POST") == 0)
                sending = REQUEST_SENDING_POST;
            else if (std::strcmp(full->verb, "GET") != 0)
                sending = REQUEST_STARTED;
        } else {
            headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        }
        if (!HasHeader(headers, "Accept")) headers = curl_slist_append(headers, "Accept: */*");
        // A method that carries a body says how long it is, even when empty.
        const bool bodiless = full && (std::strcmp(full->verb, "GET") == 0 || std::strcmp(full->verb, "HEAD") == 0);
        if (context->body_length > 0 || !bodiless) {
            // Only the header text given goes out: no form type of curl's own,
            // and no wait for a "100 Continue" the server may never send.
            if (!HasHeader(headers, "Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
            headers = curl_slist_append(headers, "Expect:");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(context->body_length));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, context->data ? reinterpret_cast<char*>(context->data) : "");
        }
        if (full) {
            if (std::strcmp(full->verb, "HEAD") == 0)
                curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            else
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, full->verb);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    if (sending != REQUEST_STARTED) context->state.store(sending, std::memory_order_release);

    const CURLcode code = curl_easy_perform(curl);
    int exitCode = 0;
    if (code == CURLE_OK && BeginResponse(&t)) {  // an empty body never reached OnBody
        // A completed download ends in one zero byte, counted in downloaded.
        const int32_t downloaded = context->downloaded.load(std::memory_order_relaxed);
        if (downloaded + 1 > context->data_size && !GrowData(context, static_cast<int64_t>(downloaded) + 1)) {
            context->RecordError("InternetReadFile", "out of memory for the response");
            context->downloaded.store(0, std::memory_order_relaxed);
            exitCode = -1;
        } else {
            context->data[downloaded] = 0;
            // Found here, off the main thread, so that the result never scans the body there.
            const void* zero = downloaded > 0 ? std::memchr(context->data, 0, static_cast<size_t>(downloaded)) : nullptr;
            context->text_length =
                zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - context->data) : downloaded;
            context->downloaded.store(downloaded + 1, std::memory_order_relaxed);
        }
    } else {
        const char* reason = t.failure ? t.failure : message[0] ? message : curl_easy_strerror(code);
        context->RecordError(FailedOperation(code, t.responseBegun), reason);
        // What arrived of a failed response is not a result.
        context->downloaded.store(0, std::memory_order_relaxed);
        if (!t.responseBegun) {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            context->http_status = static_cast<int32_t>(status);
            context->raw_headers.swap(t.headers);
        }
        exitCode = -1;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Parsed here, off the main thread, into a map of the context's own.
    if (!context->raw_headers.empty()) {
        context->parsed_headers = HTTP_REQ_CONTEXT_WIN32::HeaderMap(context->raw_headers.c_str());
        std::string().swap(context->raw_headers);
    }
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

// The oldest active request waiting for a worker.
void StartQueued() {
    for (auto it = g_waiting.begin(); it != g_waiting.end(); ++it) {
        HTTP_REQ_CONTEXT* oldest = *it;
        if (!oldest->active) continue;
        g_waiting.erase(it);
        oldest->state.store(REQUEST_STARTED, std::memory_order_relaxed);
        Http_CreateThread(oldest, RunRequest);
        return;
    }
}

void Start(HTTP_REQ_CONTEXT_WIN32* context) {
    if (Http_CreateThread(context, RunRequest)) return;
    context->state.store(context->kind == HTTP_KIND_POST ? REQUEST_WAITING_POST : REQUEST_WAITING_GET,
                         std::memory_order_relaxed);
    g_waiting.push_back(context);
}

}  // namespace

HTTP_REQ_CONTEXT_WIN32::HTTP_REQ_CONTEXT_WIN32(const char* url_, const void* body, int32_t bodyLength,
                                               HttpCompletionCallback completion_, HttpCleanupCallback cleanup_,
                                               void* userData)
    : HTTP_REQ_CONTEXT(url_, DataSizeFor(body ? std::max(bodyLength, 0) : 0), completion_, cleanup_, userData) {
    if (body && bodyLength > 0) {
        std::memcpy(data, body, static_cast<size_t>(bodyLength));
        body_length = bodyLength;
    }
}

HTTP_REQ_CONTEXT_WIN32::~HTTP_REQ_CONTEXT_WIN32() {
    if (IsWaiting(this)) {
        const auto it = std::find(g_waiting.begin(), g_waiting.end(), this);
        if (it != g_waiting.end()) g_waiting.erase(it);
    }
    MemMgr_Free(error_text);
    delete parsed_headers;
}

HTTP_REQ_CONTEXT_FULL::HTTP_REQ_CONTEXT_FULL(const char* url_, const char* verb_, const char* headers_,
                                             const void* body, int32_t bodyLength,
                                             HttpCompletionCallback completion_, HttpCleanupCallback cleanup_,
                                             void* userData)
    : HTTP_REQ_CONTEXT_WIN32(url_, body, bodyLength, completion_, cleanup_, userData),
      verb(CopyText(verb_ && *verb_ ? verb_ : "GET")),
      headers(CopyText(headers_)) {
    kind = HTTP_KIND_FULL;
}

HTTP_REQ_CONTEXT_FULL::~HTTP_REQ_CONTEXT_FULL() {
    MemMgr_Free(verb);
    MemMgr_Free(headers);
}

void HTTP_REQ_CONTEXT_WIN32::ParseHeaders(const char* text) { headers_map = DSMap_Store(HeaderMap(text)); }

CDS_Map* HTTP_REQ_CONTEXT_WIN32::HeaderMap(const char* text) {
    auto* map = new CDS_Map();
    std::string line;
    for (const char* p = text;; ++p) {
        if (*p && *p != '\r' && *p != '\n') {
            line.push_back(*p);
            continue;
        }
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            const std::string name = line.substr(0, colon);
            map->AddEntry(name.c_str(), 0.0, line.c_str() + colon + 2);  // an existing name keeps its value
        }
        line.clear();
        if (!*p) break;
    }
    return map;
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
    Start(new HTTP_REQ_CONTEXT_WIN32(url, nullptr, 0, completion, cleanup, userData));
}

void Http_Post(const char* url, const char* body, HttpCompletionCallback completion, HttpCleanupCallback cleanup,
               void* userData) {
    if (!OpenInternet()) return;
    const size_t length = body ? std::strlen(body) : 0;
    auto* context = new HTTP_REQ_CONTEXT_WIN32(url, body ? body : "", static_cast<int32_t>(std::min<size_t>(length, INT32_MAX - 1)),
                                               completion, cleanup, userData);
    context->kind = HTTP_KIND_POST;
    Start(context);
}

void Http_Request(const char* url, const char* verb, const char* headers, const void* body, int32_t bodyLength,
                  HttpCompletionCallback completion, HttpCleanupCallback cleanup, void* userData) {
    if (!OpenInternet()) return;
    if (bodyLength >= INT32_MAX - 1) bodyLength = INT32_MAX - 2;
    Start(new HTTP_REQ_CONTEXT_FULL(url, verb, headers, body, bodyLength, completion, cleanup, userData));
}

int32_t Http_Received(const HTTP_REQ_CONTEXT* context) {
    const int32_t downloaded = context->downloaded.load(std::memory_order_relaxed);
    return downloaded > 0 ? downloaded - 1 : 0;
}

char* Http_TakeText(HTTP_REQ_CONTEXT* context) {
    const int32_t received = Http_Received(context);
    if (received <= 0 || !context->data) return nullptr;
    auto* http = dynamic_cast<HTTP_REQ_CONTEXT_WIN32*>(context);
    const size_t length = http && http->text_length >= 0
                              ? static_cast<size_t>(http->text_length)
                              : strnlen(reinterpret_cast<const char*>(context->data), static_cast<size_t>(received));
    char* text = reinterpret_cast<char*>(context->data);
    // A text much shorter than its block (a zero byte early in the body), or a
    // block a string cannot own (a context made elsewhere), gives a copy: the
    // copy is small next to the body, and the block goes with its context.
    // Shrinking the block in place instead would give pages back to the system
    // here, which costs as much as freeing it.
    const size_t block = MemoryManager::BlockSize(text);
    if (block == 0 || block - (length + 1) > block / 4 + 4096) {
        char* copy = static_cast<char*>(MemMgr_AllocRaw(length + 1));
        std::memcpy(copy, text, length);
        copy[length] = 0;
        return copy;
    }
    context->data = nullptr;
    context->data_size = 0;
    text[length] = 0;
    return text;
}

bool Http_CreateThread(HTTP_REQ_CONTEXT* context, HttpWorkerRoutine routine) {
    if (g_threads.count >= HTTP_MAX_THREADS) return false;
    HttpWorker* worker = nullptr;
    int error = 0;
    if (g_failThreadStarts > 0) {
        --g_failThreadStarts;
        error = EAGAIN;
    } else if (g_idleCount > 0) {
        worker = g_idle[--g_idleCount];
        Assign(worker, context, routine);
    } else {
        worker = new HttpWorker();
        worker->context = context;
        worker->routine = routine;
        if (!worker->thread.Start(WorkerEntry, worker)) {
            error = worker->thread.m_errorCode;
            delete worker;
            worker = nullptr;
        }
    }
    if (worker) worker->request = context;
    if (!worker) {
        // The request ends as a failure that never reached the network; its
        // event still tells the game.
        const char* reason = std::strerror(error);
        Http_ReportError("Create Http Thread", reason);
        if (auto* http = dynamic_cast<HTTP_REQ_CONTEXT_WIN32*>(context)) http->RecordError("Create Http Thread", reason);
        context->http_status = 0;
        context->downloaded.store(0, std::memory_order_relaxed);
        context->state.store(REQUEST_FINISHED, std::memory_order_release);
        return true;
    }
    g_threads.entries[g_threads.count++] = worker;
    return true;
}

int Http_ThreadCount() { return g_threads.count; }

void Http_Tick() {
    for (int i = 0; i < g_threads.count; ++i) {
        HttpWorker* worker = g_threads.entries[i];
        if (!worker->done.load(std::memory_order_acquire)) continue;
        worker->done.store(false, std::memory_order_relaxed);
        HTTP_REQ_CONTEXT* context = worker->request;
        worker->request = nullptr;
        if (auto* http = dynamic_cast<HTTP_REQ_CONTEXT_WIN32*>(context)) {
            if (http->parsed_headers) {
                http->headers_map = DSMap_Store(http->parsed_headers);
                http->parsed_headers = nullptr;
            } else if (!http->raw_headers.empty()) {
                http->ParseHeaders(http->raw_headers.c_str());
            }
            std::string().swap(http->raw_headers);
            if (http->error_text) g_TraceConsole->Output("HttpError:%s\n", http->error_text);
        }
        context->state.store(REQUEST_FINISHED, std::memory_order_release);
        g_idle[g_idleCount++] = worker;
        const bool wasFull = g_threads.count == HTTP_MAX_THREADS;
        // The last entry moves into this slot and is examined at the next tick.
        g_threads.entries[i] = g_threads.entries[--g_threads.count];
        if (wasFull) StartQueued();
    }
}

void Http_JoinAll() {
    g_abortAll.store(true);
    for (int i = 0; i < g_threads.count; ++i) EndWorker(g_threads.entries[i]);
    g_threads.count = 0;
    for (int i = 0; i < g_idleCount; ++i) EndWorker(g_idle[i]);
    g_idleCount = 0;
    g_abortAll.store(false);
}

HttpLimits Http_GetLimits() {
    HttpLimits limits;
    limits.connectTimeoutMs = g_connectTimeoutMs.load();
    limits.idleTimeoutMs = g_idleTimeoutMs.load();
    limits.bodyLimit = g_bodyLimit.load();
    return limits;
}

void Http_SetLimits(const HttpLimits& limits) {
    g_connectTimeoutMs.store(limits.connectTimeoutMs);
    g_idleTimeoutMs.store(limits.idleTimeoutMs);
    g_bodyLimit.store(std::min<int64_t>(std::max<int64_t>(limits.bodyLimit, 0), INT32_MAX - 1));
}

void Http_FailThreadStarts(int count) { g_failThreadStarts = count; }
