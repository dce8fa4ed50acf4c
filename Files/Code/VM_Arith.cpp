#include "Files/Code/VM_Arith.h"

#include <cstring>

#include "Platform/MemoryManager.h"

char* VM_DuplicateString(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MemoryManager::Allocate(length + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, text, length + 1);
    return copy;
}

char* VM_ConcatStrings(const char* first, const char* second) {
    if (!first) return VM_DuplicateString(second);
    if (!second) return VM_DuplicateString(first);
    size_t a = std::strlen(first), b = std::strlen(second);
    char* text = static_cast<char*>(MemoryManager::Allocate(a + b + 1, __FILE__, __LINE__, false));
    std::memcpy(text, first, a);
    std::memcpy(text + a, second, b + 1);
    return text;
}
