// Helpers of the skeleton runtime's tests: an allocation hook that fails the
// n-th request, and small atlas and skeleton texts written for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Files/spine-c/extension.h"
#include "tests/CaptureConsole.h"

// Atlas pages look for their images through the file mapping, which reports
// names it refuses on the trace console: tests keep that to themselves.
class QuietTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_TraceConsole;
        g_TraceConsole = &trace;
    }
    void TearDown() override { g_TraceConsole = saved_; }
    CaptureConsole trace;

private:
    tagIConsole* saved_ = nullptr;
};

// While alive, the n-th allocation of the runtime (1-based) fails; counts all.
class FailingAllocations {
public:
    explicit FailingAllocations(long failAt) {
        s_failAt = failAt;
        s_count = 0;
        Extension_DebugMalloc = &Allocate;
    }
    ~FailingAllocations() { Extension_DebugMalloc = nullptr; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    static long Count() { return s_count; }

private:
    static void* Allocate(size_t size, const char*, int) {
        if (++s_count == s_failAt) return nullptr;
        return std::malloc(size ? size : 1);
    }
    static inline long s_failAt = 0;
    static inline long s_count = 0;
};

// Runs make() failing each allocation in turn until a run needs no more than
// it was given: every failing run must give null (make returns whether it got
// a result and releases what it got).
template <typename Make>
void ForEveryFailingAllocation(Make make) {
    long total = 0;
    {
        FailingAllocations none(-1);
        ASSERT_TRUE(make());
        total = FailingAllocations::Count();
    }
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; ++n) {
        FailingAllocations failing(n);
        EXPECT_FALSE(make()) << "allocation " << n << " of " << total << " failed";
    }
}

// One page of 64 x 64 with regions for the tests' attachments.
inline const char* TestAtlasText() {
    return "\n"
           "page.png\n"
           "size: 64,64\n"
           "format: RGBA8888\n"
           "filter: Linear,Linear\n"
           "repeat: none\n"
           "head\n"
           "  rotate: false\n"
           "  xy: 16, 0\n"
           "  size: 16, 32\n"
           "  orig: 16, 32\n"
           "  offset: 0, 0\n"
           "  index: -1\n"
           "body\n"
           "  rotate: true\n"
           "  xy: 0, 0\n"
           "  size: 16, 32\n"
           "  orig: 16, 32\n"
           "  offset: 0, 0\n"
           "  index: -1\n"
           "mesh\n"
           "  rotate: false\n"
           "  xy: 16, 0\n"
           "  size: 16, 32\n"
           "  orig: 16, 32\n"
           "  offset: 0, 0\n"
           "  index: -1\n";
}
