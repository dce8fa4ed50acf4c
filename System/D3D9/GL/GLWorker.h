// The render thread. It owns the GL context while a Direct3D object lives: the
// device's callers hand it their GL work in order, and go on with the next
// frame while the driver (llvmpipe shades and sets up triangles on the thread
// that submits them) works through the last one.
//
// Calls that only change state or draw are posted and return at once; calls
// that hand something back (a new resource, pixels, a lock) run on the thread
// while the caller waits. Everything runs in the order it was asked for, so the
// device behaves as it does on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace GLWorker {

using Task = std::function<void()>;

// Whether Start makes a thread: on unless VIMBLE_RENDER_THREAD is "0" or a
// caller turned it off (a running thread is not affected).
void SetEnabled(bool on);
bool Enabled();

// Starts the thread unless it runs; false when threads are turned off.
bool Start();
// Runs what was posted, then ends the thread (no-op when none runs).
void Stop();
bool Running();

// True on a caller while the thread runs: GL work must be handed over.
bool Away();

// Queues a task; the number it returns is passed to WaitFor. A sleeping
// thread is woken only for a task that starts work (a draw, a clear, a
// present): state changes wait for the next such task or for a caller that
// waits, which saves a wake-up (a system call) per call.
uint64_t Post(Task task, bool start = false);
// Waits until the task numbered ticket (and every one before it) has run.
void WaitFor(uint64_t ticket);
// Waits until every posted task has run.
void Finish();

// Runs f on the thread (inline when not away) and waits for its result.
template <class F>
auto Call(F&& f) -> decltype(f()) {
    if (!Away()) return f();
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        WaitFor(Post([&f] { f(); }));
    } else {
        R result{};
        WaitFor(Post([&f, &result] { result = f(); }));
        return result;
    }
}

// Runs f on the thread later (inline when not away).
template <class F>
void Run(F&& f, bool start = false) {
    if (Away())
        Post(Task(std::forward<F>(f)), start);
    else
        f();
}

}  // namespace GLWorker
