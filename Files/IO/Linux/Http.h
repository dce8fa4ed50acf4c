// HTTP request workers: one thread per request, at most eight at once. The main
// thread only starts workers and polls for their end once per frame; a finished
// worker's context is marked finished and then completed by the asynchronous
// stage. (The request kinds themselves, on libcurl, come with the HTTP
// built-ins.)
#pragma once

#include <cstdint>

struct HTTP_REQ_CONTEXT;

constexpr int HTTP_MAX_THREADS = 8;

// A worker's routine: runs on its own thread with its context; 0 on success,
// -1 when it ended early.
using HttpWorkerRoutine = int (*)(HTTP_REQ_CONTEXT* context);

// Starts a worker for the context. False when eight are running (the caller then
// lets the context wait). A thread that cannot be made drops its context from
// the list without an event, and true is returned.
bool Http_CreateThread(HTTP_REQ_CONTEXT* context, HttpWorkerRoutine routine);
// Workers running (entries in use).
int Http_ThreadCount();
// Once per frame on the main thread: every worker that has ended is joined and
// its context set to state 7.
void Http_Tick();
// Waits for every worker and forgets them (the end of a run).
void Http_JoinAll();
