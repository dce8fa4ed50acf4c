// HTTP requests on libcurl: one worker thread per request, at most eight at
// once, a ninth waiting in the context list until a worker is free. The main
// thread only starts workers and polls for their end once per frame; a finished
// worker's context is marked finished and then completed by the asynchronous
// stage.
#pragma once

#include <cstdint>
#include <string>

#include "Files/IO/LoadSaveFOpen.h"

constexpr int HTTP_MAX_THREADS = 8;
// Every request's data buffer starts at this size; the response overwrites it
// from offset 0.
constexpr int32_t HTTP_DATA_SIZE = 0x20000;
constexpr int HTTP_ERROR_TEXT_SIZE = 512;

// An HTTP request's context. (The Windows build names it after WinINet; the
// fields are the same.)
struct HTTP_REQ_CONTEXT_WIN32 : HTTP_REQ_CONTEXT {
    HTTP_REQ_CONTEXT_WIN32(const char* url, HttpCompletionCallback completion, HttpCleanupCallback cleanup,
                           void* userData);
    ~HTTP_REQ_CONTEXT_WIN32() override;

    // Makes headers_map from a raw header block: one entry per "name: value"
    // line, the first of equal names winning.
    void ParseHeaders(const char* text);
    // Records "operation: message\n" as the request's failure (cut to fit).
    void RecordError(const char* operation, const char* message);

    int32_t body_length = 0;     // body bytes at the start of data (0 for GET)
    char* error_text = nullptr;  // managed, HTTP_ERROR_TEXT_SIZE bytes, or null
};

// A worker's routine: runs on its own thread with its context; 0 on success,
// -1 when it ended early.
using HttpWorkerRoutine = int (*)(HTTP_REQ_CONTEXT* context);

// Starts a GET of url. The completion and cleanup callbacks and the user data
// go into the context unchanged; the caller reads g_HttpId before the call for
// the request's id. The second argument is not used.
void Http_Get(const char* url, int ignored, HttpCompletionCallback completion, HttpCleanupCallback cleanup,
              void* userData);

// The URL a request fetches: port 443 always means TLS, so "http://h:443/"
// becomes "https://h:443/"; any other URL stays as it is (an "https" URL on
// another port keeps its TLS).
std::string Http_RequestUrl(const char* url);

// Starts a worker for the context. False when eight are running (the caller then
// lets the context wait). A thread that cannot be made drops its context from
// the list without an event, and true is returned.
bool Http_CreateThread(HTTP_REQ_CONTEXT* context, HttpWorkerRoutine routine);
// Workers running (entries in use).
int Http_ThreadCount();
// Once per frame on the main thread: every worker that has ended is joined, its
// failure printed and its context set to state 7; a freed worker starts the
// oldest waiting request.
void Http_Tick();
// Waits for every worker and forgets them (the end of a run).
void Http_JoinAll();
// Prints "operation: message\n" to the trace console.
void Http_ReportError(const char* operation, const char* message);
