/*
 * Runs the platform thread and mutex wrappers on real threads and checks what they leave behind. A
 * routine receives its Thread and finds its own record through m_userData, and the test reads that
 * record while the worker runs or after it ends. Stopping is cooperative: RequestStop raises a
 * flag, a polling routine sees it through StopRequested and returns, and Join waits for that
 * return. The mutex tests need Init before Lock can succeed, and check exclusion with a shared
 * counter and a lock taken twice.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "Platform/Thread.h"

namespace {

TEST(Thread, StartsClearedWithItsStopMutex) {
    Thread t;
    EXPECT_EQ(t.m_stopRequested, 0);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.m_routine, nullptr);
    EXPECT_EQ(t.m_userData, nullptr);
    EXPECT_STREQ(t.m_termMutex.Name(), "TermMutex");
    EXPECT_TRUE(t.m_termMutex.IsInitialised());
    EXPECT_FALSE(t.StopRequested());
    EXPECT_FALSE(t.Join());  // nothing started
}

struct RunRecord {
    Thread* seen = nullptr;
    void* data = nullptr;
    bool runningInside = false;
};

int RecordRoutine(Thread* thread) {
    auto* rec = static_cast<RunRecord*>(thread->m_userData);
    rec->seen = thread;
    rec->data = thread->m_userData;
    rec->runningInside = thread->IsRunning();
    return 42;
}

TEST(Thread, StartRunsRoutineWithTheThreadAndJoinWaits) {
    Thread t;
    RunRecord rec;
    ASSERT_TRUE(t.Start(RecordRoutine, &rec));
    EXPECT_EQ(t.m_routine, &RecordRoutine);
    // The record's fields are plain, not atomic, so they may be read only once Join has returned.
    EXPECT_TRUE(t.Join());
    EXPECT_EQ(rec.seen, &t);
    EXPECT_EQ(rec.data, &rec);
    EXPECT_TRUE(rec.runningInside);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.m_exitCode, 42);
    EXPECT_EQ(t.m_errorCode, 0);
    EXPECT_FALSE(t.Join());  // already joined
}

struct Worker {
    std::atomic<int> polls{0};
    std::atomic<bool> sawStop{false};
};

// The poll-thread shape: poll, sleep 16 ms... here 1 ms, check the stop flag.
int PollingRoutine(Thread* thread) {
    auto* w = static_cast<Worker*>(thread->m_userData);
    for (;;) {
        w->polls.fetch_add(1);
        Thread_Sleep(1);
        if (thread->StopRequested()) {
            w->sawStop = true;
            return 0;
        }
    }
}

TEST(Thread, StopRequestEndsAWorker) {
    Thread t;
    Worker w;
    // Preset to -1 so that the 0 checked after Join shows the field was really written.
    t.m_exitCode = -1;
    ASSERT_TRUE(t.Start(PollingRoutine, &w));
    while (w.polls.load() < 3) Thread_Sleep(1);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.StopRequested());
    t.RequestStop();
    EXPECT_TRUE(t.StopRequested());
    EXPECT_TRUE(t.Join());
    EXPECT_TRUE(w.sawStop);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.m_exitCode, 0);
}

TEST(Thread, SecondStartBeforeJoinIsRefused) {
    Thread t;
    Worker w;
    ASSERT_TRUE(t.Start(PollingRoutine, &w));
    // A refused start must leave the first worker alone; it still runs and is stopped and joined
    // below.
    EXPECT_FALSE(t.Start(PollingRoutine, &w));
    EXPECT_EQ(t.m_errorCode, EBUSY);
    t.RequestStop();
    EXPECT_TRUE(t.Join());
}

TEST(Thread, DeletingARunningThreadStopsAndJoinsIt) {
    Worker w;
    auto* t = new Thread();
    ASSERT_TRUE(t->Start(PollingRoutine, &w));
    while (w.polls.load() < 1) Thread_Sleep(1);
    // The destructor has to raise the stop flag itself, since PollingRoutine returns on nothing
    // else, and must wait before w can be read.
    delete t;
    EXPECT_TRUE(w.sawStop);
}

TEST(Thread, SleepWaitsAtLeastTheRequestedTime) {
    // Zero and negative times must return rather than turn into a huge wait.
    Thread_Sleep(0);
    Thread_Sleep(-3);
    auto start = std::chrono::steady_clock::now();
    Thread_Sleep(15);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

TEST(Mutex, KeepsItsNameAndLocks) {
    Mutex m;
    EXPECT_FALSE(m.Lock());  // not created yet
    ASSERT_TRUE(m.Init("comsvnscallbacks"));
    EXPECT_STREQ(m.Name(), "comsvnscallbacks");
    EXPECT_TRUE(m.Lock());
    m.Unlock();
    m.Destroy();
    EXPECT_FALSE(m.IsInitialised());
    EXPECT_FALSE(m.Lock());
    m.Destroy();  // twice is harmless
    ASSERT_TRUE(m.Init("again"));
    EXPECT_TRUE(m.Lock());
    m.Unlock();
}

struct Shared {
    Mutex lock;
    long counter = 0;
};

int CountingRoutine(Thread* thread) {
    auto* s = static_cast<Shared*>(thread->m_userData);
    for (int i = 0; i < 20000; ++i) {
        s->lock.Lock();
        // Read, give way now and then, write: lost updates are near certain
        // unless the lock really excludes the other threads.
        long v = s->counter;
        // Yields on every 32nd pass, 625 times a thread, between the read and the write, where a
        // failing lock would lose counts.
        if ((i & 31) == 0) sched_yield();
        s->counter = v + 1;
        s->lock.Unlock();
    }
    return 0;
}

TEST(Mutex, GuardsACounterSharedByThreads) {
    Shared s;
    ASSERT_TRUE(s.lock.Init("counter"));
    constexpr int Threads = 6;
    Thread threads[Threads];
    for (Thread& t : threads) ASSERT_TRUE(t.Start(CountingRoutine, &s));
    // Joined before the read, as counter is a plain long; six threads of 20000 passes must give
    // exactly 120000.
    for (Thread& t : threads) t.Join();
    EXPECT_EQ(s.counter, Threads * 20000L);
}

struct Held {
    Mutex lock;
    std::atomic<bool> got{false};
};

int TakeOnce(Thread* thread) {
    auto* h = static_cast<Held*>(thread->m_userData);
    h->lock.Lock();
    h->got = true;
    h->lock.Unlock();
    return 0;
}

TEST(Mutex, OwnerMayTakeItAgain) {
    Held h;
    ASSERT_TRUE(h.lock.Init("nested"));
    ASSERT_TRUE(h.lock.Lock());
    ASSERT_TRUE(h.lock.Lock());
    h.lock.Unlock();  // still held once
    Thread t;
    ASSERT_TRUE(t.Start(TakeOnce, &h));
    // Gives the other thread time to reach its Lock; two locks and one unlock leave the mutex
    // held, so got must still be false.
    Thread_Sleep(20);
    EXPECT_FALSE(h.got);
    h.lock.Unlock();
    t.Join();
    EXPECT_TRUE(h.got);
}

}  // namespace
