// The engine's chained hash table: chain and table order, equal keys, the value
// modes of removal, node recycling and what goes back to the allocator.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

struct Item {
    int id;
};

// Records, when deleted, its id and how many nodes its table still had.
struct Tracked {
    int id;
    const Hash<Tracked>* table;
    std::vector<int>* log;
    ~Tracked() {
        log->push_back(id);
        log->push_back(table->count);
    }
};

std::vector<int> Walk(Hash<Item>* table) {
    std::vector<int> ids;
    HashIterator<Item> it{0, nullptr, table};
    while (HashNode<Item>* node = it.Next()) ids.push_back(node->value->id);
    EXPECT_EQ(it.bucket, -1);
    EXPECT_EQ(it.Next(), nullptr);  // an ended walk stays ended
    return ids;
}

TEST(HashTable, ChainsKeepInsertionOrderAndTheFirstOfEqualKeysIsFound) {
    Hash<Item> table(4);
    // Buckets: 4 -> 0; 5, 1, 9, 1, -3 -> 1 (key AND 3).
    Item items[] = {{0}, {1}, {2}, {3}, {4}, {5}};
    const int keys[] = {5, 1, 4, 9, 1, -3};
    for (int i = 0; i < 6; ++i) table.Insert(keys[i], &items[i]);
    EXPECT_EQ(table.count, 6);
    EXPECT_EQ(Walk(&table), (std::vector<int>{2, 0, 1, 3, 4, 5}));

    EXPECT_EQ(table.FindValue(1), &items[1]);
    EXPECT_EQ(table.FindValue(-3), &items[5]);
    EXPECT_EQ(table.Find(13), nullptr);  // same bucket, other key
    EXPECT_EQ(table.Find(2), nullptr);   // empty bucket

    EXPECT_TRUE(table.RemoveKey(1, HASH_KEEP));
    EXPECT_EQ(table.FindValue(1), &items[4]);
    table.Remove(table.Find(-3), HASH_KEEP);  // the tail
    table.Remove(table.Find(5), HASH_KEEP);   // the head
    EXPECT_EQ(Walk(&table), (std::vector<int>{2, 3, 4}));
    table.Insert(7, &items[0]);  // bucket 3, after bucket 1
    EXPECT_EQ(Walk(&table), (std::vector<int>{2, 3, 4, 0}));
    EXPECT_FALSE(table.RemoveKey(13, HASH_KEEP));
    EXPECT_EQ(table.count, 4);
    table.Free(HASH_KEEP);
    EXPECT_EQ(items[3].id, 3);  // kept values are untouched
}

TEST(HashTable, ABucketIsTheKeyAndTheMaskEvenForOtherSizes) {
    // 100 buckets: mask 99, so key 100 lands in bucket 96 and 28 in bucket 0.
    Hash<Item> table(100);
    Item a{3}, b{100}, c{28};
    table.Insert(3, &a);
    table.Insert(100, &b);
    table.Insert(28, &c);
    EXPECT_EQ(Walk(&table), (std::vector<int>{28, 3, 100}));
    HashIterator<Item> it{4, nullptr, &table};
    ASSERT_NE(it.NextBucket(), nullptr);
    EXPECT_EQ(it.bucket, 96);
    EXPECT_EQ(it.node->value, &b);
    table.Free(HASH_KEEP);
}

TEST(HashTable, ATableWithoutBucketsIsEmpty) {
    Hash<Item> table(512);
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_FALSE(table.RemoveKey(0, HASH_DELETE));
    table.Clear(HASH_DELETE);
    EXPECT_EQ(Walk(&table), std::vector<int>{});
    HashIterator<Item> noTable{0, nullptr};
    EXPECT_EQ(noTable.Next(), nullptr);
    EXPECT_EQ(noTable.bucket, -1);
}

TEST(HashTable, ClearGoesFromTheLastBucketAndDeletesEachValueAfterItsNode) {
    Hash<Tracked> table(4);
    std::vector<int> log;
    const int keys[] = {0, 4, 3, 1, 7};  // bucket 0: 0, 4; bucket 1: 1; bucket 3: 3, 7
    for (int key : keys) table.Insert(key, new Tracked{key, &table, &log});
    table.Clear(HASH_DELETE);
    // Id, then the nodes left when it went.
    EXPECT_EQ(log, (std::vector<int>{3, 4, 7, 3, 1, 2, 0, 1, 4, 0}));
    EXPECT_EQ(table.count, 0);
    EXPECT_NE(table.buckets, nullptr);  // Clear keeps the buckets

    log.clear();
    table.Insert(9, new Tracked{9, &table, &log});
    EXPECT_TRUE(table.RemoveKey(9, HASH_DELETE));
    EXPECT_EQ(log, (std::vector<int>{9, 0}));
    table.Free(HASH_KEEP);
}

TEST(HashTable, FreeManagedModeReleasesTheValueBlock) {
    Hash<int32_t> table(8);
    auto* removed = static_cast<int32_t*>(MemMgr_Alloc(sizeof(int32_t)));
    auto* cleared = static_cast<int32_t*>(MemMgr_Alloc(sizeof(int32_t)));
    table.Insert(1, removed);
    table.Insert(2, cleared);
    EXPECT_TRUE(table.RemoveKey(1, HASH_FREE_MANAGED));
    EXPECT_FALSE(MemoryManager::IsManaged(removed));
    EXPECT_TRUE(MemoryManager::IsManaged(cleared));
    table.Free(HASH_FREE_MANAGED);
    EXPECT_FALSE(MemoryManager::IsManaged(cleared));
}

TEST(HashTable, RecycledNodesAreReusedAndFreeReturnsEveryBlock) {
    const int64_t before = MemoryManager::TotalBlocks();
    Hash<Item> table(512, HashNodes::Recycled);
    std::vector<Item> items(512);  // two full blocks of nodes
    for (int i = 0; i < 512; ++i) {
        items[i].id = i;
        table.Insert(i, &items[i]);
    }
    const int64_t full = MemoryManager::TotalBlocks();
    EXPECT_EQ(full - before, 3);  // buckets and two node blocks

    HashNode<Item>* node = table.Find(42);
    table.Remove(node, HASH_KEEP);
    EXPECT_EQ(table.Insert(1000, &items[42]), node);  // the last node given back comes first
    for (int i = 100; i < 200; ++i) EXPECT_TRUE(table.RemoveKey(i, HASH_KEEP));
    for (int i = 100; i < 200; ++i) table.Insert(2000 + i, &items[i]);
    EXPECT_EQ(MemoryManager::TotalBlocks(), full);

    table.Free(HASH_KEEP);
    EXPECT_EQ(MemoryManager::TotalBlocks(), before);
    EXPECT_EQ(table.buckets, nullptr);
    table.Insert(5, &items[5]);  // usable again after Free
    EXPECT_EQ(table.FindValue(5), &items[5]);
    table.Free(HASH_KEEP);
}

TEST(HashTable, ManagedNodesGoBackOneByOne) {
    const int64_t before = MemoryManager::TotalBlocks();
    Hash<Item> table(16);
    Item a{1}, b{2};
    table.Insert(1, &a);
    table.Insert(2, &b);
    EXPECT_EQ(MemoryManager::TotalBlocks() - before, 3);  // buckets and a node each
    table.RemoveKey(1, HASH_KEEP);
    EXPECT_EQ(MemoryManager::TotalBlocks() - before, 2);
    table.Free(HASH_KEEP);
    EXPECT_EQ(MemoryManager::TotalBlocks(), before);
}

}  // namespace
