#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MemoryCache.h"
#include "Platform/MemoryManager.h"

namespace {

const MemoryBlockHeader* HeaderOf(const void* p) {
    return static_cast<const MemoryBlockHeader*>(p) - 1;
}

TEST(MemoryManager, BlockCarriesHeaderWithSizeAndGuards) {
    void* p = MemoryManager::Allocate(24, __FILE__, __LINE__, true);
    ASSERT_NE(p, nullptr);
    const MemoryBlockHeader* h = HeaderOf(p);
    EXPECT_EQ(h->size, 24u);
    EXPECT_EQ(h->guard1, 0xDEADC0DEu);
    EXPECT_EQ(h->guard2, 0xBAADB00Bu);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_EQ(MemoryManager::BlockSize(p), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0) << i;
    MemoryManager::Release(p);
}

TEST(MemoryManager, NullAndZeroSizes) {
    EXPECT_EQ(MemoryManager::Allocate(0, __FILE__, __LINE__, true), nullptr);
    MemoryManager::Release(nullptr);
    EXPECT_EQ(MemoryManager::BlockSize(nullptr), 0u);
    EXPECT_FALSE(MemoryManager::IsManaged(nullptr));
    EXPECT_EQ(MemoryManager::Resize(nullptr, 0, __FILE__, __LINE__), nullptr);

    auto* fresh = static_cast<unsigned char*>(MemoryManager::Resize(nullptr, 12, __FILE__, __LINE__));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(MemoryManager::IsManaged(fresh));
    EXPECT_EQ(MemoryManager::BlockSize(fresh), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fresh[i], 0);
    MemoryManager::Release(fresh);
}

TEST(MemoryManager, ResizeNeverShrinks) {
    void* p = MemoryManager::Allocate(100, __FILE__, __LINE__, false);
    EXPECT_EQ(MemoryManager::Resize(p, 50, __FILE__, __LINE__), p);
    EXPECT_EQ(MemoryManager::Resize(p, 100, __FILE__, __LINE__), p);
    EXPECT_EQ(MemoryManager::Resize(p, 0, __FILE__, __LINE__), p);
    EXPECT_EQ(MemoryManager::BlockSize(p), 100u);
    MemoryManager::Release(p);
}

TEST(MemoryManager, ResizeKeepsContentsAndZeroFillsGrowth) {
    auto* p = static_cast<unsigned char*>(MemoryManager::Allocate(4, __FILE__, __LINE__, false));
    const unsigned char start[4] = {1, 2, 3, 4};
    std::memcpy(p, start, 4);
    int64_t bytesBefore = MemoryManager::TotalBytes();
    int64_t blocksBefore = MemoryManager::TotalBlocks();

    auto* q = static_cast<unsigned char*>(MemoryManager::Resize(p, 8, __FILE__, __LINE__));
    const unsigned char expect[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(q, expect, 8), 0);
    EXPECT_EQ(MemoryManager::BlockSize(q), 8u);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytesBefore + 4);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocksBefore);
    if (q != p) {
        EXPECT_FALSE(MemoryManager::IsManaged(p));
    }
    MemoryManager::Release(q);
}

// Growth in place must still hand out zeroes, even where the block's spare room
// held older data.
TEST(MemoryManager, RepeatedGrowthReadsZeroBeyondOldSize) {
    auto* p = static_cast<unsigned char*>(MemoryManager::Allocate(1, __FILE__, __LINE__, true));
    for (size_t size = 2; size <= 5000; ++size) {
        p = static_cast<unsigned char*>(MemoryManager::Resize(p, size, __FILE__, __LINE__));
        ASSERT_EQ(p[size - 1], 0) << size;
        p[size - 1] = static_cast<unsigned char>(size);
        size_t j = size / 2;  // written when the block was j + 1 bytes long
        ASSERT_EQ(p[j], j == 0 ? 0 : static_cast<unsigned char>(j + 1)) << size;
    }
    EXPECT_EQ(MemoryManager::BlockSize(p), 5000u);
    MemoryManager::Release(p);
}

TEST(MemoryManager, ResizeStoredWritesThePointerBack) {
    int* values = static_cast<int*>(MemoryManager::Allocate(sizeof(int), __FILE__, __LINE__, true));
    values[0] = 7;
    int* returned = MemoryManager::ResizeStored(&values, 64 * sizeof(int), __FILE__, __LINE__);
    EXPECT_EQ(returned, values);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[63], 0);
    MemoryManager::Release(values);
}

TEST(MemoryManager, AllocateAndReleaseLeaveTotalsAsTheyWere) {
    int64_t bytes = MemoryManager::TotalBytes();
    int64_t blocks = MemoryManager::TotalBlocks();
    void* p = MemoryManager::Allocate(10, __FILE__, __LINE__, false);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes + 10);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1);
    MemoryManager::Release(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

// A pointer from the plain heap is not probed for a header (AddressSanitizer
// would report the read in front of it) and is freed by Release.
TEST(MemoryManager, TryReallocateGrowsShrinksAndAnswersFailure) {
    const int64_t bytes = MemoryManager::TotalBytes(), blocks = MemoryManager::TotalBlocks();
    auto* p = static_cast<char*>(MemoryManager::TryReallocate(nullptr, 10));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "012345678", 10);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1);
    p = static_cast<char*>(MemoryManager::TryReallocate(p, size_t(1) << 20));  // large: may move
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_EQ(MemoryManager::BlockSize(p), size_t(1) << 20);
    EXPECT_STREQ(p, "012345678");
    p = static_cast<char*>(MemoryManager::TryReallocate(p, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager::BlockSize(p), 4u);
    EXPECT_EQ(std::memcmp(p, "0123", 4), 0);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes + 4);
    // Memory not to be had is an answer, and the block is still whole.
    EXPECT_EQ(MemoryManager::TryReallocate(p, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(MemoryManager::TryReallocate(nullptr, SIZE_MAX - 4), nullptr);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_EQ(std::memcmp(p, "0123", 4), 0);
    MemoryManager::Release(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

// Blocks too large for the heap to keep are given back by another thread: to
// their owner they are gone at once, and each is freed once (the sanitizer
// build checks that).
TEST(MemoryManager, LargeBlocksLeaveAtOnceFromAnyThread) {
    const int64_t bytes = MemoryManager::TotalBytes(), blocks = MemoryManager::TotalBlocks();
    auto churn = [] {
        for (int i = 0; i < 50; ++i) {
            void* p = MemoryManager::Allocate((size_t(33) << 20) + i, __FILE__, __LINE__, false);
            static_cast<char*>(p)[0] = 1;
            MemoryManager::Release(p);
            EXPECT_FALSE(MemoryManager::IsManaged(p));
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

// A block of some megabytes made again after its release takes the pages the
// heap kept, not new ones from the system: images and buffers made and
// dropped each time a sprite is added or a surface made would otherwise pay
// a page fault a page each time.
TEST(MemoryManager, LargeBlockMadeAgainReusesItsPages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator maps and unmaps large blocks by its own rules";
#endif
    constexpr size_t size = size_t(8) << 20;
    auto makeAndDrop = [] {
        auto* p = static_cast<char*>(MemoryManager::Allocate(size, __FILE__, __LINE__, true));
        for (size_t at = 0; at < size; at += 4096) p[at] = 1;
        MemoryManager::Release(p);
    };
    auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    makeAndDrop();
    const long before = faults();
    makeAndDrop();
    EXPECT_LT(faults() - before, 64) << "an 8 MB block is 2048 pages";
}

TEST(MemoryManager, ForeignPointersAreRecognisedWithoutReadingInFrontOfThem) {
    void* plain = std::calloc(1, 8);
    EXPECT_FALSE(MemoryManager::IsManaged(plain));
    EXPECT_EQ(MemoryManager::BlockSize(plain), 0u);
    int64_t bytes = MemoryManager::TotalBytes();
    MemoryManager::Release(plain);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);

    int onStack[4] = {0, 0, 0, 0};
    EXPECT_FALSE(MemoryManager::IsManaged(&onStack[2]));
}

// A block whose first bytes look like a header of ours is still not ours.
TEST(MemoryManager, ForgedHeaderIsNotManaged) {
    auto* raw = static_cast<MemoryBlockHeader*>(std::calloc(1, sizeof(MemoryBlockHeader) + 16));
    raw->size = 16;
    raw->guard1 = MemoryGuard1;
    raw->guard2 = MemoryGuard2;
    EXPECT_FALSE(MemoryManager::IsManaged(raw + 1));
    EXPECT_EQ(MemoryManager::BlockSize(raw + 1), 0u);
    std::free(raw);
}

// A block made by a static object's constructor, which may run before any
// other file's (the memory manager's own included): kept for the whole run.
struct MadeBeforeMain {
    void* block = MemoryManager::Allocate(24, __FILE__, __LINE__, true);
    bool managedAtOnce = MemoryManager::IsManaged(block);
};
MadeBeforeMain g_madeBeforeMain;

// Blocks made before main are known from the moment they are made, and stay
// known: shared, released by a holder, sized, as any other.
TEST(MemoryManager, BlocksMadeBeforeMainAreManaged) {
    void* const p = g_madeBeforeMain.block;
    EXPECT_TRUE(g_madeBeforeMain.managedAtOnce);
    ASSERT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_EQ(MemoryManager::BlockSize(p), 24u);
    ASSERT_TRUE(MemoryManager::Share(p));
    EXPECT_TRUE(MemoryManager::IsShared(p));
    MemoryManager::Release(p);
    EXPECT_FALSE(MemoryManager::IsShared(p));
    EXPECT_TRUE(MemoryManager::IsManaged(p));
}

// A shared block lives until its last holder releases it; the holders do not
// change its size, and each release but the last leaves it whole.
TEST(MemoryManager, SharedBlockLivesUntilItsLastHolderReleasesIt) {
    int64_t bytes = MemoryManager::TotalBytes();
    int64_t blocks = MemoryManager::TotalBlocks();
    auto* p = static_cast<char*>(MemoryManager::Allocate(40, __FILE__, __LINE__, true));
    std::strcpy(p, "held three times");
    EXPECT_FALSE(MemoryManager::IsShared(p));
    ASSERT_TRUE(MemoryManager::Share(p));
    ASSERT_TRUE(MemoryManager::Share(p));
    EXPECT_TRUE(MemoryManager::IsShared(p));
    EXPECT_EQ(MemoryManager::BlockSize(p), 40u);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1);
    MemoryManager::Release(p);
    MemoryManager::Release(p);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_FALSE(MemoryManager::IsShared(p));
    EXPECT_STREQ(p, "held three times");
    MemoryManager::Release(p);
    EXPECT_FALSE(MemoryManager::IsManaged(p));
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

// Resizing or reallocating a shared block gives that holder a copy to change;
// the others keep the block as it was, even when the size asked for fits it.
TEST(MemoryManager, ResizingASharedBlockGivesTheCallerACopy) {
    int64_t blocks = MemoryManager::TotalBlocks();
    for (size_t asked : {size_t(8), size_t(24), size_t(5000)}) {
        auto* p = static_cast<char*>(MemoryManager::Allocate(24, __FILE__, __LINE__, true));
        std::strcpy(p, "twenty-three characters");
        ASSERT_TRUE(MemoryManager::Share(p));
        auto* mine = static_cast<char*>(MemoryManager::Resize(p, asked, __FILE__, __LINE__));
        ASSERT_NE(mine, p) << asked;
        EXPECT_STREQ(mine, "twenty-three characters");
        EXPECT_EQ(MemoryManager::BlockSize(mine), asked > 24 ? asked : 24u);
        for (size_t i = 24; i < asked; ++i) ASSERT_EQ(mine[i], 0) << i;
        mine[0] = 'T';
        EXPECT_STREQ(p, "twenty-three characters");
        EXPECT_FALSE(MemoryManager::IsShared(p));
        MemoryManager::Release(mine);
        MemoryManager::Release(p);
    }
    auto* p = static_cast<char*>(MemoryManager::Allocate(16, __FILE__, __LINE__, true));
    std::strcpy(p, "fifteen letters");
    ASSERT_TRUE(MemoryManager::Share(p));
    auto* shrunk = static_cast<char*>(MemoryManager::TryReallocate(p, 8));
    ASSERT_NE(shrunk, nullptr);
    ASSERT_NE(shrunk, p);
    EXPECT_EQ(std::memcmp(shrunk, "fifteen ", 8), 0);
    EXPECT_STREQ(p, "fifteen letters");
    MemoryManager::Release(shrunk);
    MemoryManager::Release(p);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

// Only a live block of ours can be shared; past the most holders that can be
// counted, sharing answers no and the caller copies.
TEST(MemoryManager, ShareRefusesWhatItCannotCount) {
    EXPECT_FALSE(MemoryManager::Share(nullptr));
    void* plain = std::malloc(32);
    EXPECT_FALSE(MemoryManager::Share(plain));
    EXPECT_FALSE(MemoryManager::IsShared(plain));
    std::free(plain);
    char onStack[32] = {};
    EXPECT_FALSE(MemoryManager::Share(onStack + 16));
    void* released = MemoryManager::Allocate(32, __FILE__, __LINE__, false);
    MemoryManager::Release(released);
    EXPECT_FALSE(MemoryManager::Share(released));

    void* p = MemoryManager::Allocate(32, __FILE__, __LINE__, false);
    int shares = 0;
    while (MemoryManager::Share(p)) ASSERT_LT(++shares, 1 << 20);
    EXPECT_GT(shares, 60000);
    EXPECT_EQ(MemoryManager::BlockSize(p), 32u);
    for (int i = 0; i < shares; ++i) MemoryManager::Release(p);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_FALSE(MemoryManager::IsShared(p));
    MemoryManager::Release(p);
    EXPECT_FALSE(MemoryManager::IsManaged(p));
}

// Points this thread's view of the registry at another stretch of address
// space than small blocks lie in: a large block's.
struct ViewElsewhere {
    void* large = MemoryManager::Allocate(size_t(8) << 20, __FILE__, __LINE__, false);
    void Look() const { ASSERT_TRUE(MemoryManager::IsManaged(large)); }
    ~ViewElsewhere() { MemoryManager::Release(large); }
};

// The inline release gives what the call gives, whether or not the pointer
// lies where this thread looked last: a live block loses holders and is freed
// by its last release alone; the heap's own block is freed as Release frees it.
TEST(MemoryManager, InlineHoldsAgreeWithTheCalls) {
    ViewElsewhere elsewhere;
    for (bool lookedHere : {true, false}) {
        SCOPED_TRACE(lookedHere ? "looked at the block last" : "looked elsewhere last");
        const int64_t blocks = MemoryManager::TotalBlocks();
        auto* p = static_cast<char*>(MemoryManager::Allocate(24, __FILE__, __LINE__, true));
        std::strcpy(p, "held by many values");
        auto look = [&] {
            if (lookedHere) ASSERT_TRUE(MemoryManager::IsManaged(p));
            else elsewhere.Look();
        };
        for (int i = 0; i < 5; ++i) {
            look();
            ASSERT_TRUE(MemoryManager::Share(p)) << i;
        }
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks + 1);
        for (int i = 0; i < 5; ++i) {
            look();
            MemoryManager::ReleaseInline(p);
            ASSERT_TRUE(MemoryManager::IsManaged(p)) << i;
            EXPECT_STREQ(p, "held by many values");
        }
        EXPECT_FALSE(MemoryManager::IsShared(p));

        void* heap = std::malloc(32);
        char onStack[32] = {};
        static const char constant[] = "a constant text of the code";
        void* released = MemoryManager::Allocate(32, __FILE__, __LINE__, false);
        MemoryManager::Release(released);
        void* const refused[] = {p + 8, p + 16, heap, onStack + 16, const_cast<char*>(constant), released, nullptr};
        for (void* q : refused) {
            look();
            EXPECT_FALSE(MemoryManager::Share(q)) << q;
        }
        EXPECT_FALSE(MemoryManager::IsShared(p));
        look();
        MemoryManager::ReleaseInline(heap);  // the heap's own, freed as Release frees it
        look();
        MemoryManager::ReleaseInline(p);
        EXPECT_FALSE(MemoryManager::IsManaged(p));
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
    }
}

// Every holder up to the most that can be counted lets go through the inline
// release, and only the last release frees the block.
TEST(MemoryManager, InlineReleaseLetsGoOfTheMostHolders) {
    void* p = MemoryManager::Allocate(32, __FILE__, __LINE__, false);
    int shares = 0;
    while (MemoryManager::Share(p)) ASSERT_LT(++shares, 1 << 20);
    EXPECT_EQ(shares, static_cast<int>(MemoryMostHolders));
    for (int i = 0; i < shares; ++i) MemoryManager::ReleaseInline(p);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_FALSE(MemoryManager::IsShared(p));
    MemoryManager::ReleaseInline(p);
    EXPECT_FALSE(MemoryManager::IsManaged(p));
}

TEST(MemoryManager, ReleasedBlockIsNoLongerManaged) {
    void* p = MemoryManager::Allocate(32, __FILE__, __LINE__, false);
    MemoryManager::Release(p);
    EXPECT_FALSE(MemoryManager::IsManaged(p));
}

// Blocks of many sizes, interleaved with plain heap blocks (so that both kinds
// sit side by side), released in an order unlike the allocation order: every
// live block stays known with its size, and nothing near one is taken for it.
TEST(MemoryManager, ManyBlocksReleasedInMixedOrderStayExact) {
    constexpr int Count = 20000;
    int64_t bytes = MemoryManager::TotalBytes();
    int64_t blocks = MemoryManager::TotalBlocks();
    std::vector<void*> managed(Count), plain(Count);
    std::vector<size_t> sizes(Count);
    for (int i = 0; i < Count; ++i) {
        sizes[i] = 1 + static_cast<size_t>((i * 37) % 200);
        managed[i] = MemoryManager::Allocate(sizes[i], __FILE__, __LINE__, i & 1);
        plain[i] = std::malloc(1 + i % 40);
    }
    std::vector<bool> live(Count, true);
    auto checkAll = [&](const char* stage) {
        for (int i = 0; i < Count; i += 7) {
            auto* p = static_cast<char*>(managed[i]);
            if (live[i]) {
                ASSERT_TRUE(MemoryManager::IsManaged(p)) << stage << ' ' << i;
                ASSERT_EQ(MemoryManager::BlockSize(p), sizes[i]) << stage << ' ' << i;
                for (size_t offset : {size_t(1), size_t(8), size_t(16)})
                    if (offset < sizes[i]) {
                        ASSERT_FALSE(MemoryManager::IsManaged(p + offset)) << i;
                    }
            }
            ASSERT_FALSE(MemoryManager::IsManaged(plain[i])) << stage << ' ' << i;
            ASSERT_EQ(MemoryManager::BlockSize(plain[i]), 0u) << stage << ' ' << i;
        }
    };
    checkAll("all live");
    int64_t liveBytes = bytes, liveBlocks = blocks;
    for (size_t s : sizes) liveBytes += static_cast<int64_t>(s), ++liveBlocks;
    EXPECT_EQ(MemoryManager::TotalBytes(), liveBytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), liveBlocks);

    // Every third block from the back, then the plain blocks through Release.
    for (int i = Count - 1; i >= 0; i -= 3) {
        MemoryManager::Release(managed[i]);
        live[i] = false;
        liveBytes -= static_cast<int64_t>(sizes[i]);
        --liveBlocks;
    }
    for (void* p : plain) MemoryManager::Release(p);
    plain.assign(Count, nullptr);
    for (int i = 0; i < Count; ++i) plain[i] = std::malloc(8);  // may reuse released addresses
    checkAll("some released");
    for (int i = 0; i < Count; ++i) {
        if (!live[i]) {
            ASSERT_FALSE(MemoryManager::IsManaged(managed[i])) << i;
        }
    }
    EXPECT_EQ(MemoryManager::TotalBytes(), liveBytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), liveBlocks);

    for (int i = 0; i < Count; ++i)
        if (live[i]) MemoryManager::Release(managed[i]);
    for (void* p : plain) std::free(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

TEST(MemoryManager, CodeEntriesAllocateManagedBlocks) {
    void* p = Code_Allocate(5);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_EQ(MemoryManager::BlockSize(p), 5u);
    Code_Release(p);
    EXPECT_EQ(Code_Allocate(0), nullptr);
}

// Small blocks released are used again for the next blocks of their size: a
// block taken again is as new (its size, its guards, cleared when asked,
// growing in place with the growth reading zero), a released one is not
// managed, and blocks released on a thread that then ends are given back.
TEST(MemoryManager, SmallBlocksReleasedAreTakenAgainAsNew) {
    const int64_t bytes = MemoryManager::TotalBytes();
    const int64_t blocks = MemoryManager::TotalBlocks();
    for (size_t size : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(100), size_t(255), size_t(256)}) {
        std::vector<unsigned char*> first;
        for (int i = 0; i < 80; ++i) {
            auto* p = static_cast<unsigned char*>(MemoryManager::Allocate(size, __FILE__, __LINE__, false));
            std::memset(p, 0xAB, size);
            first.push_back(p);
        }
        for (unsigned char* p : first) MemoryManager::Release(p);
        for (unsigned char* p : first) ASSERT_FALSE(MemoryManager::IsManaged(p)) << size;
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << size;

        std::vector<unsigned char*> again;
        for (int i = 0; i < 80; ++i) {
            auto* p = static_cast<unsigned char*>(MemoryManager::Allocate(size, __FILE__, __LINE__, true));
            ASSERT_TRUE(MemoryManager::IsManaged(p)) << size;
            EXPECT_EQ(HeaderOf(p)->size, size);
            EXPECT_EQ(HeaderOf(p)->guard1, MemoryGuard1);
            EXPECT_EQ(HeaderOf(p)->guard2, MemoryGuard2);
            for (size_t b = 0; b < size; ++b) ASSERT_EQ(p[b], 0) << size << ' ' << b;
            p[size - 1] = 7;
            p = static_cast<unsigned char*>(MemoryManager::Resize(p, size + 9, __FILE__, __LINE__));
            EXPECT_EQ(p[size - 1], 7);
            for (size_t b = size; b < size + 9; ++b) ASSERT_EQ(p[b], 0) << size << ' ' << b;
            again.push_back(p);
        }
        EXPECT_EQ(MemoryManager::TotalBytes(), bytes + 80 * static_cast<int64_t>(size + 9));
        // Released on another thread, which keeps them until it ends.
        std::thread other([&again] {
            for (unsigned char* p : again) MemoryManager::Release(p);
        });
        other.join();
        for (unsigned char* p : again) ASSERT_FALSE(MemoryManager::IsManaged(p)) << size;
        EXPECT_EQ(MemoryManager::TotalBytes(), bytes) << size;
        EXPECT_EQ(MemoryManager::TotalBlocks(), blocks) << size;
    }
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the heap has handed out and not had back.
size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(MemoryManager, FlushThreadCacheHandsTheKeptBlocksBackToTheHeap) {
    MemoryManager_FlushThreadCache();
    const size_t before = HeapBytesInUse();
    const int64_t blocks = MemoryManager::TotalBlocks();
    std::vector<void*> kept;
    for (int i = 0; i < 40; ++i) kept.push_back(MemoryManager::Allocate(100, __FILE__, __LINE__, false));
    for (void* p : kept) MemoryManager::Release(p);
    // Released, yet still the heap's: the cache keeps them for the next blocks of their size.
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
    const size_t held = HeapBytesInUse();
    EXPECT_GE(held, before + 40 * 100);
    MemoryManager_FlushThreadCache();
    EXPECT_LE(HeapBytesInUse(), held - 40 * 100);
    // Blocks of that size are made anew afterwards.
    void* p = MemoryManager::Allocate(100, __FILE__, __LINE__, true);
    EXPECT_TRUE(MemoryManager::IsManaged(p));
    EXPECT_EQ(static_cast<unsigned char*>(p)[99], 0);
    MemoryManager::Release(p);
}

TEST(MemoryManager, TotalsStayExactUnderEightThreads) {
    constexpr int Threads = 8;
    constexpr int Rounds = 2000;
    int64_t bytes = MemoryManager::TotalBytes();
    int64_t blocks = MemoryManager::TotalBlocks();

    std::vector<std::vector<void*>> held(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([t, &held] {
            std::vector<void*> live;
            for (int i = 0; i < Rounds; ++i) {
                size_t size = 1 + static_cast<size_t>((i * 7 + t) % 300);
                void* p = MemoryManager::Allocate(size, __FILE__, __LINE__, i & 1);
                if (i % 3 == 0) p = MemoryManager::Resize(p, size * 2, __FILE__, __LINE__);
                live.push_back(p);
                if (i % 2 == 1) {
                    MemoryManager::Release(live.front());
                    live.erase(live.begin());
                }
            }
            held[t] = live;
        });
    }
    for (auto& w : workers) w.join();

    int64_t expectBytes = bytes, expectBlocks = blocks;
    for (const auto& live : held)
        for (void* p : live) {
            expectBytes += static_cast<int64_t>(MemoryManager::BlockSize(p));
            ++expectBlocks;
        }
    EXPECT_EQ(MemoryManager::TotalBytes(), expectBytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), expectBlocks);

    for (const auto& live : held)
        for (void* p : live) MemoryManager::Release(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::TotalBlocks(), blocks);
}

TEST(MemoryManager, FailingOperatorNewGoesToTheHandler) {
    EXPECT_NE(std::get_new_handler(), nullptr);
}

using MemoryManagerDeathTest = ::testing::Test;

TEST_F(MemoryManagerDeathTest, ExhaustionShowsOutOfMemoryAndExitsMinusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MemoryManager::Allocate(SIZE_MAX / 4, __FILE__, __LINE__, false),
                ::testing::ExitedWithCode(255), "Fatal Memory Error: Out of Memory!");
    EXPECT_EXIT(
        {
            void* p = MemoryManager::Allocate(16, __FILE__, __LINE__, false);
            MemoryManager::Resize(p, SIZE_MAX / 4, __FILE__, __LINE__);
        },
        ::testing::ExitedWithCode(255), "Out of Memory!");
}

TEST_F(MemoryManagerDeathTest, ResizeOfAForeignPointerStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            void* plain = std::malloc(8);
            MemoryManager::Resize(plain, 64, __FILE__, __LINE__);
        },
        "not a managed block");
}

}  // namespace

// The inline share answers as the call does, whether or not the pointer lies
// where this thread looked last: a live block takes holders up to the most
// that can be counted; a released block (kept for reuse or not), a pointer
// into a block, the heap's, the stack's or a constant's is refused untouched.
TEST(MemoryManager, InlineShareAgreesWithTheCall) {
    ViewElsewhere elsewhere;
    for (bool lookedHere : {true, false}) {
        SCOPED_TRACE(lookedHere ? "looked at the block last" : "looked elsewhere last");
        auto* p = static_cast<char*>(MemoryManager::Allocate(24, __FILE__, __LINE__, true));
        std::strcpy(p, "held by many values");
        auto look = [&] {
            if (lookedHere) ASSERT_TRUE(MemoryManager::IsManaged(p));
            else elsewhere.Look();
        };
        int shares = 0;
        for (;;) {
            look();
            if (!MemoryManager::ShareInline(p)) break;
            ASSERT_LT(++shares, 1 << 20);
        }
        EXPECT_EQ(shares, static_cast<int>(MemoryMostHolders));
        EXPECT_FALSE(MemoryManager::Share(p));  // the call agrees: no more can be counted
        EXPECT_EQ(MemoryManager::BlockSize(p), 24u);
        for (int i = 0; i < shares; ++i) MemoryManager::ReleaseInline(p);
        EXPECT_FALSE(MemoryManager::IsShared(p));
        EXPECT_STREQ(p, "held by many values");

        void* heap = std::malloc(32);
        char onStack[32] = {};
        static const char constant[] = "a constant text of the code";
        void* released = MemoryManager::Allocate(32, __FILE__, __LINE__, false);
        MemoryManager::Release(released);
        void* const refused[] = {p + 8, p + 16, heap, onStack + 16, const_cast<char*>(constant), released};
        for (void* q : refused) {
            look();
            EXPECT_FALSE(MemoryManager::ShareInline(q)) << q;
        }
        EXPECT_FALSE(MemoryManager::IsShared(p));
        std::free(heap);
        look();
        MemoryManager::ReleaseInline(p);
        EXPECT_FALSE(MemoryManager::IsManaged(p));  // which looks at p's place last
        if (!lookedHere) elsewhere.Look();
        EXPECT_FALSE(MemoryManager::ShareInline(p));  // freed: no holder to add
    }
}

// Several holders at once are taken all or none, by the call and the inline
// share alike, whether or not the pointer lies where this thread looked
// last: up to the most that can be counted and not one past it; a released
// block or one that is not ours takes none.
TEST(MemoryManager, SeveralHoldersAreTakenAllOrNone) {
    ViewElsewhere elsewhere;
    struct Way {
        const char* name;
        bool (*share)(void*, uint32_t);
    };
    const Way ways[] = {
        {"call", [](void* p, uint32_t n) { return MemoryManager::Share(p, n); }},
        {"inline", [](void* p, uint32_t n) { return MemoryManager::ShareInline(p, n); }},
    };
    for (const Way& way : ways) {
        for (bool lookedHere : {true, false}) {
            SCOPED_TRACE(std::string(way.name) + (lookedHere ? ", looked at the block last" : ", looked elsewhere last"));
            auto* p = static_cast<char*>(MemoryManager::Allocate(24, __FILE__, __LINE__, true));
            std::strcpy(p, "held by many values");
            auto look = [&] {
                if (lookedHere) ASSERT_TRUE(MemoryManager::IsManaged(p));
                else elsewhere.Look();
            };
            const auto most = static_cast<uint32_t>(MemoryMostHolders);
            struct Step {
                uint32_t holders;
                bool taken;
            };
            // Starting from none: all but one of the most, then two (one too
            // many), then the last one, then one past the most.
            const Step steps[] = {{most - 1, true}, {2, false}, {most, false}, {1, true}, {1, false}};
            for (const Step& step : steps) {
                look();
                EXPECT_EQ(way.share(p, step.holders), step.taken) << step.holders;
            }
            EXPECT_EQ(MemoryManager::BlockSize(p), 24u);
            for (uint32_t i = 0; i < most; ++i) {
                ASSERT_TRUE(MemoryManager::IsShared(p)) << i;
                MemoryManager::Release(p);
            }
            EXPECT_TRUE(MemoryManager::IsManaged(p));
            EXPECT_FALSE(MemoryManager::IsShared(p));
            EXPECT_STREQ(p, "held by many values");

            void* heap = std::malloc(32);
            void* released = MemoryManager::Allocate(32, __FILE__, __LINE__, false);
            MemoryManager::Release(released);
            void* const refused[] = {p + 8, heap, released};
            for (void* q : refused) {
                look();
                EXPECT_FALSE(way.share(q, 2)) << q;
            }
            EXPECT_FALSE(MemoryManager::IsShared(p));
            std::free(heap);
            MemoryManager::Release(p);
            EXPECT_FALSE(MemoryManager::IsManaged(p));
        }
    }
}
