/*
 * Wraps pthread mutexes and threads, plus a sleep that signals don't cut short. Start hands the
 * object itself to the new thread, where Entry runs the routine and records its result. Stopping
 * is cooperative: RequestStop only sets a flag under m_termMutex, which the routine has to poll
 * through StopRequested.
 */
#include "Platform/Thread.h"

#include <cerrno>
#include <ctime>

bool Mutex::Init(const char* name) {
    Destroy();
    m_name = name ? name : "";
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    m_initialised = pthread_mutex_init(&m_mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return m_initialised;
}

bool Mutex::Lock() {
    if (!m_initialised) return false;
    return pthread_mutex_lock(&m_mutex) == 0;
}

void Mutex::Unlock() {
    if (m_initialised) pthread_mutex_unlock(&m_mutex);
}

void Mutex::Destroy() {
    if (!m_initialised) return;
    pthread_mutex_destroy(&m_mutex);
    m_initialised = false;
}

Thread::Thread() { m_termMutex.Init("TermMutex"); }

// Blocks until the routine returns, so one that ignores the stop request hangs the destructor.
Thread::~Thread() {
    if (m_hasHandle) {
        RequestStop();
        Join();
    }
}

void* Thread::Entry(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    int result = thread->m_routine(thread);
    thread->m_exitCode = result;
    // Stored after m_exitCode with release order: whoever reads 0 with acquire also sees the exit
    // code.
    thread->m_running.store(0, std::memory_order_release);
    return nullptr;
}

bool Thread::Start(ThreadRoutine routine, void* userData) {
    // A finished thread keeps its handle until Join, so starting again before that gives EBUSY.
    if (m_hasHandle) {
        m_errorCode = EBUSY;
        return false;
    }
    m_routine = routine;
    m_userData = userData;
    m_exitCode = 0;
    // Set before pthread_create: a short routine may store 0 before that call returns.
    m_running.store(1, std::memory_order_release);
    int rc = pthread_create(&m_handle, nullptr, &Thread::Entry, this);
    if (rc != 0) {
        m_errorCode = rc;
        m_running.store(0, std::memory_order_release);
        return false;
    }
    m_errorCode = 0;
    m_hasHandle = true;
    return true;
}

bool Thread::Join() {
    if (!m_hasHandle) return false;
    pthread_join(m_handle, nullptr);
    m_hasHandle = false;
    return true;
}

void Thread::RequestStop() {
    m_termMutex.Lock();
    m_stopRequested = 1;
    m_termMutex.Unlock();
}

bool Thread::StopRequested() {
    m_termMutex.Lock();
    bool stop = m_stopRequested != 0;
    m_termMutex.Unlock();
    return stop;
}

void Thread_Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    // 1500 ms gives 1 s and 500000000 ns; nanosleep writes the unslept rest back into left for the
    // retry.
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}
