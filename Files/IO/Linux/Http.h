// HTTP requests on libcurl: one worker thread per request, at most eight at
// once, the rest waiting in the context list until a worker is free. The main
// thread only hands requests to workers and polls for their end once per
// frame; a finished worker's context gets its header map (parsed by the
// worker) and is marked finished, and the asynchronous stage then completes
// it. A worker whose request was reaped waits for the next one.
#pragma once

#include <cstdint>
#include <string>

#include "Files/IO/LoadSaveFOpen.h"

class CDS_Map;

constexpr int HTTP_MAX_THREADS = 8;
// Every request's data buffer starts at this size (or the body's, when that is
// larger); the response overwrites it from offset 0.
constexpr int32_t HTTP_DATA_SIZE = 0x20000;
constexpr int HTTP_ERROR_TEXT_SIZE = 512;

enum HttpRequestKind : int32_t { HTTP_KIND_GET = 0, HTTP_KIND_POST = 1, HTTP_KIND_FULL = 2 };

// An HTTP request's context. (The Windows build names it after WinINet; the
// fields are the same.)
struct HTTP_REQ_CONTEXT_WIN32 : HTTP_REQ_CONTEXT {
    // A body (null for none) is copied into the data buffer, which is made
    // large enough to hold it.
    HTTP_REQ_CONTEXT_WIN32(const char* url, const void* body, int32_t bodyLength, HttpCompletionCallback completion,
                           HttpCleanupCallback cleanup, void* userData);
    ~HTTP_REQ_CONTEXT_WIN32() override;

    // Makes headers_map from a raw header block: one entry per "name: value"
    // line, the first of equal names winning. Main thread only: the map table
    // is the game's.
    void ParseHeaders(const char* text);
    // The same map built outside the table, on any thread: the worker parses
    // its headers this way, and the main thread only stores the map.
    static CDS_Map* HeaderMap(const char* text);
    // Records "operation: message\n" as the request's failure (cut to fit).
    void RecordError(const char* operation, const char* message);

    int32_t kind = HTTP_KIND_GET;
    int32_t body_length = 0;     // body bytes at the start of data (0 for GET)
    char* error_text = nullptr;  // managed, HTTP_ERROR_TEXT_SIZE bytes, or null
    // The last response's raw header block, written by the worker and turned
    // into headers_map when the main thread reaps it.
    std::string raw_headers;
    // raw_headers already parsed by the worker (it is then empty); stored as
    // headers_map when the main thread reaps the worker, else freed here.
    CDS_Map* parsed_headers = nullptr;
    // The body's length as text (up to its first zero byte), found by the
    // worker once the body is complete; -1 until then.
    int32_t text_length = -1;
};

// A request with its own method and header text.
struct HTTP_REQ_CONTEXT_FULL : HTTP_REQ_CONTEXT_WIN32 {
    HTTP_REQ_CONTEXT_FULL(const char* url, const char* verb, const char* headers, const void* body,
                          int32_t bodyLength, HttpCompletionCallback completion, HttpCleanupCallback cleanup,
                          void* userData);
    ~HTTP_REQ_CONTEXT_FULL() override;

    char* verb;     // managed copy
    char* headers;  // managed copy of the header text, or null
};

// A worker's routine: runs on its own thread with its context; 0 on success,
// -1 when it ended early.
using HttpWorkerRoutine = int (*)(HTTP_REQ_CONTEXT* context);

// Starts a GET of url. The completion and cleanup callbacks and the user data
// go into the context unchanged; the caller reads g_HttpId before the call for
// the request's id. The second argument is not used.
void Http_Get(const char* url, int ignored, HttpCompletionCallback completion, HttpCleanupCallback cleanup,
              void* userData);
// Starts a POST of the form text (sent as
// "Content-Type: application/x-www-form-urlencoded").
void Http_Post(const char* url, const char* body, HttpCompletionCallback completion, HttpCleanupCallback cleanup,
               void* userData);
// Starts a request with its own method, header text ("Name: value\r\n" lines,
// or null) and body of bodyLength bytes (null or 0 for none).
void Http_Request(const char* url, const char* verb, const char* headers, const void* body, int32_t bodyLength,
                  HttpCompletionCallback completion, HttpCleanupCallback cleanup, void* userData);

// The body a finished request received: downloaded less the closing zero byte
// a completed download ends in; 0 for a request that failed.
int32_t Http_Received(const HTTP_REQ_CONTEXT* context);
// The finished body as text (up to its first zero byte) in a managed block
// the caller then owns, or null when nothing was received. When the text fills
// most of the data buffer, the buffer itself is handed over rather than copied
// (the context's data is null afterwards); a much shorter text is copied.
char* Http_TakeText(HTTP_REQ_CONTEXT* context);

// Starts a worker for the context. False when eight are running (the caller then
// lets the context wait). A thread that cannot be made finishes its request as
// failed (its event still comes), and true is returned.
bool Http_CreateThread(HTTP_REQ_CONTEXT* context, HttpWorkerRoutine routine);
// Workers running (entries in use).
int Http_ThreadCount();
// Once per frame on the main thread: every worker that has ended is joined, its
// header map made, its failure printed and its context set to state 7; a freed
// worker starts the oldest waiting request.
void Http_Tick();
// Stops every transfer at once, waits for the workers and forgets them (the
// end of a run).
void Http_JoinAll();
// Prints "operation: message\n" to the trace console.
void Http_ReportError(const char* operation, const char* message);

// How long a request may take to connect and may go without data either way,
// and the largest body it may receive. A request over a limit fails.
struct HttpLimits {
    long connectTimeoutMs = 60000;
    long idleTimeoutMs = 30000;
    int64_t bodyLimit = INT32_MAX - 1;  // bytes, the closing zero byte not counted
};
HttpLimits Http_GetLimits();
// Tests: shorter waits and smaller bodies.
void Http_SetLimits(const HttpLimits& limits);
// Tests: the next count worker threads fail to start, as when the system has
// no thread to give.
void Http_FailThreadStarts(int count);
