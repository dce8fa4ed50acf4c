#include "Files/Code/Code_Tree.h"

#include <algorithm>
#include <functional>

#include "Platform/MemoryManager.h"

namespace {

// A growable list of node pointers, 512 entries more at a time.
struct NodeList {
    CodeNode** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    void Add(CodeNode* node) {
        if (count == capacity) {
            capacity += 512;
            MemoryManager::ResizeStored(&items, static_cast<size_t>(capacity) * sizeof(CodeNode*), __FILE__,
                                        __LINE__);
        }
        items[count++] = node;
    }
    ~NodeList() { MemMgr_Free(items); }
};

bool HasChildren(const CodeNode* node) { return node->children != nullptr; }

}  // namespace

void SyntaxTree_InitNode(CodeNode* node, int position) {
    if (node->children) SyntaxTree_Free(node, false);
    node->kind = NODE_EMPTY;
    node->childCount = 0;
    node->children = nullptr;
    node->position = position;
}

void SyntaxTree_Free(CodeNode* root, bool deleteRoot) {
    if (!root) return;

    // Every node that has children, parents before their children. The walk
    // needs no recursion, so deeply nested code cannot exhaust the machine stack.
    // A children array shared by two nodes is reached twice and listed twice.
    NodeList parents;
    if (HasChildren(root)) parents.Add(root);
    for (int32_t i = 0; i < parents.count; ++i) {
        const CodeNode* parent = parents.items[i];
        for (int32_t c = 0; c < parent->childCount; ++c)
            if (HasChildren(&parent->children[c])) parents.Add(&parent->children[c]);
    }

    // Values, children before the node that holds them (releasing a value twice
    // is harmless: a released value is undefined).
    for (int32_t i = parents.count - 1; i >= 0; --i) {
        CodeNode* parent = parents.items[i];
        for (int32_t c = 0; c < parent->childCount; ++c) ScriptValue_Free(&parent->children[c].value);
    }

    // Each distinct array once. The parent records live inside those arrays, so
    // the pointers are taken out before anything is freed.
    NodeList arrays;
    for (int32_t i = 0; i < parents.count; ++i) arrays.Add(parents.items[i]->children);
    std::sort(arrays.items, arrays.items + arrays.count, std::less<CodeNode*>());
    CodeNode** end = std::unique(arrays.items, arrays.items + arrays.count);
    for (CodeNode** p = arrays.items; p != end; ++p) MemMgr_Free(*p);

    root->children = nullptr;
    root->childCount = 0;
    ScriptValue_Free(&root->value);
    if (deleteRoot) MemMgr_Free(root);
}
