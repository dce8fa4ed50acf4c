// Deep recursion through Stack_Run: levels that would not fit the thread's
// stack run on segments of their own, on the same thread.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>

#include "Platform/Stack.h"

namespace {

struct Descent {
    int left;
    int reached;
    int segments;
    size_t lastRemaining;
    pthread_t thread;
    bool sameThread;
};

// Each level holds 16 KB of its own, so 2000 levels need 32 MB: four times
// the main thread's usual stack.
void Level(void* argument) {
    auto* d = static_cast<Descent*>(argument);
    volatile char block[16384];
    std::memset(const_cast<char*>(block), d->left & 0xFF, sizeof block);
    // More stack left than one level up: the level moved to a new segment.
    size_t remaining = Stack_Remaining();
    if (d->lastRemaining && remaining > d->lastRemaining) ++d->segments;
    d->lastRemaining = remaining;
    d->sameThread = d->sameThread && pthread_equal(d->thread, pthread_self());
    ++d->reached;
    if (--d->left > 0) {
        ASSERT_TRUE(Stack_Run(64 * 1024, 1 << 20, Level, d));
    }
    // The level's own bytes are intact after everything below it returned.
    for (char c : block) ASSERT_EQ(c, static_cast<char>((d->left + 1) & 0xFF));
    ++d->left;
}

TEST(Stack, DeepRecursionMovesToSegmentsOnTheSameThread) {
    EXPECT_GT(Stack_Remaining(), 0u);
    Descent d{2000, 0, 0, 0, pthread_self(), true};
    ASSERT_TRUE(Stack_Run(64 * 1024, 1 << 20, Level, &d));
    EXPECT_EQ(d.reached, 2000);
    EXPECT_EQ(d.left, 2000);
    EXPECT_TRUE(d.sameThread);
    EXPECT_GT(d.segments, 10);
}

void Remaining(void* argument) { *static_cast<size_t*>(argument) = Stack_Remaining(); }

TEST(Stack, AReserveThatIsLeftRunsInPlaceAndOneThatIsNotGetsASegment) {
    size_t inPlace = 0, moved = 0;
    ASSERT_TRUE(Stack_Run(4096, 1 << 20, Remaining, &inPlace));
    EXPECT_GT(inPlace, 4096u);
    // More than any thread's stack holds: the run gets a segment of that size.
    ASSERT_TRUE(Stack_Run(size_t{1} << 32, size_t{1} << 32, Remaining, &moved));
    EXPECT_GT(moved, (size_t{1} << 32) - (1 << 20));
    EXPECT_LE(moved, size_t{1} << 32);
}

}  // namespace
