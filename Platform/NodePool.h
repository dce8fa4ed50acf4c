// Nodes of one kind handed out from blocks and recycled through a free list
// linked by the nodes' own next field: for records that come and go every frame.
#pragma once

#include "Platform/MemoryManager.h"

template <typename Node>
class NodePool {
public:
    // No destructor: engine-wide pools need no teardown at exit.
    constexpr NodePool() : free_(nullptr), blocks_(nullptr) {}

    // A node with undefined contents.
    Node* New() {
        if (!free_) {
            // Node 0 of a block only links the blocks, for Free.
            auto* block = static_cast<Node*>(MemMgr_AllocRaw(sizeof(Node) * (NodesPerBlock + 1)));
            block->next = blocks_;
            blocks_ = block;
            for (int i = 1; i <= NodesPerBlock; ++i) {
                block[i].next = free_;
                free_ = &block[i];
            }
        }
        Node* node = free_;
        free_ = node->next;
        return node;
    }

    void Release(Node* node) {
        node->next = free_;
        free_ = node;
    }

    // Every block goes back to the allocator: no node of the pool may be in use.
    void Free() {
        while (blocks_) {
            Node* block = blocks_;
            blocks_ = block->next;
            MemMgr_Free(block);
        }
        free_ = nullptr;
    }

private:
    static constexpr int NodesPerBlock = 256;

    Node* free_;
    Node* blocks_;
};
