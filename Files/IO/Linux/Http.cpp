#include "Files/IO/Linux/Http.h"

#include "Files/IO/LoadSaveFOpen.h"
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

int WorkerEntry(Thread* thread) {
    auto* worker = static_cast<HttpWorker*>(thread->m_userData);
    return worker->routine(worker->context);
}

}  // namespace

bool Http_CreateThread(HTTP_REQ_CONTEXT* context, HttpWorkerRoutine routine) {
    if (g_threads.count >= HTTP_MAX_THREADS) return false;
    auto* worker = new HttpWorker();
    worker->context = context;
    worker->routine = routine;
    if (!worker->thread.Start(WorkerEntry, worker)) {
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
        worker->context->state.store(REQUEST_FINISHED, std::memory_order_release);
        delete worker;
        // The last entry moves into this slot and is examined at the next tick.
        g_threads.entries[i] = g_threads.entries[--g_threads.count];
        // Waiting requests (states 8 and 9) would start here; nothing can wait
        // until the request kinds exist.
    }
}

void Http_JoinAll() {
    for (int i = 0; i < g_threads.count; ++i) {
        g_threads.entries[i]->thread.Join();
        delete g_threads.entries[i];
    }
    g_threads.count = 0;
}
