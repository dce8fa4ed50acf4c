// The engine's chained hash table: integer keys, value pointers. The bucket of a
// key is key AND mask; each bucket is a doubly linked chain in insertion order, so
// of equal keys the first inserted is found, and table order is bucket 0 to the
// last, each from head to tail.
#pragma once

#include <cstdint>

#include "Platform/MemoryManager.h"
#include "Platform/NodePool.h"

template <typename Value>
struct HashNode {
    HashNode* previous;
    HashNode* next;
    int32_t key;
    Value* value;
};

template <typename Value>
struct HashBucket {
    HashNode<Value>* head;
    HashNode<Value>* tail;
};

// What taking a node out of a table does with its value.
constexpr int HASH_KEEP = 0;
constexpr int HASH_DELETE = 1;        // delete the value object
constexpr int HASH_FREE_MANAGED = 2;  // free the value as a managed block

// Where a table's nodes come from: one managed block each, freed on removal; or,
// for tables whose entries come and go every frame, blocks of nodes that are
// recycled through a free list and only go back to the allocator with Free.
enum class HashNodes : uint8_t { Managed, Recycled };

template <typename Value>
class Hash {
public:
    using Node = HashNode<Value>;
    using Bucket = HashBucket<Value>;

    // The buckets are allocated on the first insert. There is no destructor, so
    // that engine-wide tables need no teardown at exit: an owner calls Free.
    constexpr explicit Hash(int32_t bucketCount, HashNodes nodes = HashNodes::Managed)
        : buckets(nullptr),
          mask(bucketCount - 1),
          count(0),
          recycled_(nodes == HashNodes::Recycled),
          pool_() {}

    Bucket* buckets;  // managed block of mask + 1 buckets, or null
    int32_t mask;     // bucket count - 1
    int32_t count;    // nodes in the table

    void AllocateBuckets() {
        if (!buckets) buckets = static_cast<Bucket*>(MemMgr_Alloc(sizeof(Bucket) * static_cast<size_t>(mask + 1)));
    }

    // Appends a node at the tail of the key's bucket; equal keys are not merged.
    Node* Insert(int32_t key, Value* value) {
        AllocateBuckets();
        Bucket& bucket = buckets[key & mask];
        Node* node = NewNode();
        node->previous = bucket.tail;
        node->next = nullptr;
        node->key = key;
        node->value = value;
        if (bucket.tail)
            bucket.tail->next = node;
        else
            bucket.head = node;
        bucket.tail = node;
        ++count;
        return node;
    }

    // The first node of the key in its chain, or null.
    Node* Find(int32_t key) const {
        if (!buckets) return nullptr;
        for (Node* node = buckets[key & mask].head; node; node = node->next)
            if (node->key == key) return node;
        return nullptr;
    }

    Value* FindValue(int32_t key) const {
        Node* node = Find(key);
        return node ? node->value : nullptr;
    }

    // Unlinks the node and gives it up, then does mode with its value: the
    // value's destructor sees a table without it.
    void Remove(Node* node, int mode) {
        Bucket& bucket = buckets[node->key & mask];
        if (node->previous)
            node->previous->next = node->next;
        else
            bucket.head = node->next;
        if (node->next)
            node->next->previous = node->previous;
        else
            bucket.tail = node->previous;
        --count;
        Value* value = node->value;
        ReleaseNode(node);
        ReleaseValue(value, mode);
    }

    // Removes the first node of the key; false when there is none.
    bool RemoveKey(int32_t key, int mode) {
        Node* node = Find(key);
        if (!node) return false;
        Remove(node, mode);
        return true;
    }

    // Removes every node, last bucket first, each bucket from its head.
    void Clear(int mode) {
        if (!buckets) return;
        for (int32_t b = mask; b >= 0; --b)
            while (buckets[b].head) Remove(buckets[b].head, mode);
    }

    // Clear, then the buckets (and any recycled nodes) go back to the allocator;
    // the table is as new.
    void Free(int mode) {
        Clear(mode);
        MemMgr_Free(buckets);
        buckets = nullptr;
        count = 0;
        pool_.Free();
    }

private:
    Node* NewNode() {
        return recycled_ ? pool_.New() : static_cast<Node*>(MemMgr_AllocRaw(sizeof(Node)));
    }

    void ReleaseNode(Node* node) {
        if (recycled_)
            pool_.Release(node);
        else
            MemMgr_Free(node);
    }

    static void ReleaseValue(Value* value, int mode) {
        if (mode == HASH_DELETE)
            delete value;
        else if (mode == HASH_FREE_MANAGED)
            MemMgr_Free(value);
    }

    bool recycled_;
    NodePool<Node> pool_;  // used when recycled_
};

// A walk in table order: start with {0, nullptr} (and the table, or let the
// table's own walk fill it in). At the end the bucket becomes -1 and the node
// null, and the walk stays ended.
template <typename Value>
struct HashIterator {
    int32_t bucket;
    HashNode<Value>* node;
    Hash<Value>* table = nullptr;

    // From the bucket index onward: the head of the first non-empty bucket.
    HashNode<Value>* NextBucket() {
        if (bucket >= 0 && table && table->buckets) {
            for (; bucket <= table->mask; ++bucket)
                if (table->buckets[bucket].head) return node = table->buckets[bucket].head;
        }
        bucket = -1;
        node = nullptr;
        return nullptr;
    }

    // The current node's successor in its chain, else the first node of the next
    // non-empty bucket; the first node of the walk when node is null.
    HashNode<Value>* Next() {
        if (node && bucket >= 0) {
            if (node->next) return node = node->next;
            ++bucket;
        }
        return NextBucket();
    }
};
