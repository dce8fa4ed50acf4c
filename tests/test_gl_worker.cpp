// The render thread's queue: order, answers, waiting, and running inline when
// no thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "System/D3D9/GL/GLWorker.h"

namespace {

class GLWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        wasEnabled_ = GLWorker::Enabled();
        ASSERT_FALSE(GLWorker::Running());
    }
    void TearDown() override {
        GLWorker::Stop();
        GLWorker::SetEnabled(wasEnabled_);
    }
    bool wasEnabled_ = true;
};

TEST_F(GLWorkerTest, TasksRunInOrderOnTheThreadAndCallsWaitForThem) {
    GLWorker::SetEnabled(true);
    ASSERT_TRUE(GLWorker::Start());
    EXPECT_TRUE(GLWorker::Running());
    EXPECT_TRUE(GLWorker::Away());
    std::vector<int> seen;  // touched by the thread only, until the call below returns
    for (int i = 0; i < 5000; ++i) GLWorker::Run([&seen, i] { seen.push_back(i); });
    EXPECT_EQ(GLWorker::Call([&seen] { return int(seen.size()); }), 5000);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(seen[size_t(i)], i);
    EXPECT_TRUE(GLWorker::Call([] { return !GLWorker::Away(); }));
    // A call made on the thread runs there at once instead of waiting for itself.
    EXPECT_EQ(GLWorker::Call([] { return GLWorker::Call([] { return 7; }) + 1; }), 8);
    // Waiting for a ticket waits for that task.
    std::atomic<bool> done{false};
    uint64_t ticket = GLWorker::Post([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        done = true;
    });
    GLWorker::WaitFor(ticket);
    EXPECT_TRUE(done);
    // Stopping runs what is left.
    int last = 0;
    for (int i = 1; i <= 100; ++i) GLWorker::Run([&last, i] { last = i; });
    GLWorker::Stop();
    EXPECT_EQ(last, 100);
    EXPECT_FALSE(GLWorker::Running());
    EXPECT_FALSE(GLWorker::Away());
}

TEST_F(GLWorkerTest, WithoutAThreadEverythingRunsAtOnce) {
    GLWorker::SetEnabled(false);
    EXPECT_FALSE(GLWorker::Start());
    EXPECT_FALSE(GLWorker::Running());
    EXPECT_FALSE(GLWorker::Away());
    int x = 0;
    GLWorker::Run([&x] { x = 1; });
    EXPECT_EQ(x, 1);
    EXPECT_EQ(GLWorker::Call([] { return 5; }), 5);
    GLWorker::Finish();  // nothing to wait for
}

// Callers on two threads may ask at once; each gets its own answer.
TEST_F(GLWorkerTest, CallsFromTwoThreadsGetTheirOwnAnswers) {
    GLWorker::SetEnabled(true);
    ASSERT_TRUE(GLWorker::Start());
    std::atomic<int> wrong{0};
    auto ask = [&wrong](int base) {
        for (int i = 0; i < 2000; ++i)
            if (GLWorker::Call([base, i] { return base + i; }) != base + i) ++wrong;
    };
    std::thread other(ask, 1000000);
    ask(0);
    other.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
