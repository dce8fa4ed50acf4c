#include "System/D3D9/GL/GLWorker.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <SDL2/SDL.h>

namespace GLWorker {
namespace {

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;  // the thread waits here for tasks
    std::condition_variable done;  // callers wait here for their tickets
    std::vector<Task> queue;
    uint64_t posted = 0, completed = 0;
    int waiting = 0;
    bool idle = false, quit = false;
    // An SDL thread: SDL keeps data per thread (the current context, error
    // texts) that it frees only when a thread of its own ends.
    SDL_Thread* thread = nullptr;
};

Worker* g_worker = nullptr;
std::atomic<bool> g_running{false};
thread_local bool t_onWorker = false;
int g_enabled = -1;  // -1: not decided yet

int Loop(void* data) {
    Worker* w = static_cast<Worker*>(data);
    t_onWorker = true;
    std::vector<Task> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(w->mutex);
            while (w->queue.empty() && !w->quit) {
                w->idle = true;
                w->wake.wait(lock);
            }
            w->idle = false;
            if (w->queue.empty()) return 0;
            batch.swap(w->queue);
        }
        for (Task& t : batch) {
            t();
            t = nullptr;  // captured references go now, on this thread
        }
        std::lock_guard<std::mutex> lock(w->mutex);
        w->completed += batch.size();
        batch.clear();
        if (w->waiting) w->done.notify_all();
    }
}

}  // namespace

void SetEnabled(bool on) { g_enabled = on ? 1 : 0; }

bool Enabled() {
    if (g_enabled < 0) {
        const char* v = std::getenv("VIMBLE_RENDER_THREAD");
        g_enabled = !(v && std::strcmp(v, "0") == 0);
    }
    return g_enabled == 1;
}

// A program that exits with work handed over lets it finish first: the
// driver's own exit handlers must not run under a draw.
void FinishAtExit() { Finish(); }

bool Start() {
    if (g_worker) return true;
    if (!Enabled()) return false;
    static bool atExit = std::atexit(FinishAtExit) == 0;
    (void)atExit;
    Worker* w = new Worker();
    w->thread = SDL_CreateThread(Loop, "render", w);
    if (!w->thread) {
        delete w;
        return false;
    }
    g_worker = w;
    g_running.store(true, std::memory_order_release);
    return true;
}

void Stop() {
    if (!g_worker || t_onWorker) return;
    Finish();
    {
        std::lock_guard<std::mutex> lock(g_worker->mutex);
        g_worker->quit = true;
    }
    g_worker->wake.notify_one();
    SDL_WaitThread(g_worker->thread, nullptr);
    g_running.store(false, std::memory_order_release);
    delete g_worker;
    g_worker = nullptr;
}

bool Running() { return g_running.load(std::memory_order_acquire); }

bool Away() { return !t_onWorker && g_running.load(std::memory_order_relaxed); }

// A long queue starts the thread too, so that state changes alone do not pile up.
constexpr size_t kStartAt = 256;

uint64_t Post(Task task, bool start) {
    Worker* w = g_worker;
    std::unique_lock<std::mutex> lock(w->mutex);
    w->queue.push_back(std::move(task));
    uint64_t ticket = ++w->posted;
    bool wake = w->idle && (start || w->queue.size() >= kStartAt);
    if (wake) w->idle = false;
    lock.unlock();
    if (wake) w->wake.notify_one();
    return ticket;
}

void WaitFor(uint64_t ticket) {
    Worker* w = g_worker;
    if (!w || t_onWorker) return;
    std::unique_lock<std::mutex> lock(w->mutex);
    if (w->completed >= ticket) return;
    if (w->idle) {
        w->idle = false;
        w->wake.notify_one();
    }
    ++w->waiting;
    w->done.wait(lock, [w, ticket] { return w->completed >= ticket; });
    --w->waiting;
}

void Finish() {
    if (!g_worker || t_onWorker) return;
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(g_worker->mutex);
        last = g_worker->posted;
    }
    WaitFor(last);
}

}  // namespace GLWorker
