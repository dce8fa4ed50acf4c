// Threads and locks of the platform layer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

// A named mutual-exclusion lock. Recursive, as the system locks the engine was
// designed around are: the owning thread may take it again.
class Mutex {
public:
    Mutex() = default;
    explicit Mutex(const char* name) { Init(name); }
    ~Mutex() { Destroy(); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Creates the lock (again, after Destroy); false when the system refuses.
    bool Init(const char* name);
    // Takes the lock, waiting as long as needed; false only when not initialised.
    bool Lock();
    void Unlock();
    // Frees the lock; the mutex must not be held. Safe to call twice.
    void Destroy();

    const char* Name() const { return m_name.c_str(); }
    bool IsInitialised() const { return m_initialised; }

private:
    pthread_mutex_t m_mutex{};
    bool m_initialised = false;
    std::string m_name;
};

class Thread;
typedef int (*ThreadRoutine)(Thread* thread);

// A system thread running a routine with this object as its argument. A worker
// is stopped by RequestStop then Join; its loop checks StopRequested.
class Thread {
public:
    Thread();
    // Asks a thread still running to stop and waits for it.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a system thread calling routine(this). False, with the system's
    // error code in m_errorCode, when it cannot; also false (EBUSY) while an
    // earlier start has not been joined.
    bool Start(ThreadRoutine routine, void* userData);
    // Waits without time-out for the thread to end; false when none was started.
    bool Join();

    // The stop-request flag, read and written under m_termMutex.
    void RequestStop();
    bool StopRequested();

    bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }

    pthread_t m_handle{};
    bool m_hasHandle = false;           // a started thread not yet joined
    int m_errorCode = 0;                // of a failed start
    uint8_t m_stopRequested = 0;        // under m_termMutex
    std::atomic<uint8_t> m_running{0};  // set by Start, cleared by the thread at its end
    void* m_userData = nullptr;
    ThreadRoutine m_routine = nullptr;
    int m_exitCode = 0;                 // the routine's result, valid after Join
    Mutex m_termMutex;

private:
    static void* Entry(void* self);
};

// Sleeps the calling thread for whole milliseconds.
void Thread_Sleep(int milliseconds);
