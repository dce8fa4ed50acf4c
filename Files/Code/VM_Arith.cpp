/*
 * Copies and joins texts into blocks of the memory manager, which the caller then holds.
 * VM_ConcatLimited does the joining and reports an oversized result through a flag, which
 * VM_ConcatStrings turns into a run-time error.
 */
#include "Files/Code/VM_Arith.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

char* VM_DuplicateString(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MemoryManager::Allocate(length + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, text, length + 1);
    return copy;
}

char* VM_ConcatStrings(const char* first, const char* second) {
    bool tooLong = false;
    char* text = VM_ConcatLimited(first, second, &tooLong);
    if (!tooLong) return text;
    Code_Error_Raise("string + string: the result would be longer than %lld bytes",
                     static_cast<long long>(String_MaxBytes()));
    // Reached only when raising the error returns, so the caller still gets a text of its own.
    return VM_DuplicateString(first);
}

char* VM_ConcatLimited(const char* first, const char* second, bool* tooLong) {
    *tooLong = false;
    size_t a = first ? std::strlen(first) : 0, b = second ? std::strlen(second) : 0;
    if (!String_JoinFits(a, b)) {
        *tooLong = true;
        return nullptr;
    }
    // With both sides null this passes null on, and the result is null.
    if (!first) return VM_DuplicateString(second);
    if (!second) return VM_DuplicateString(first);
    char* text = static_cast<char*>(MemoryManager::Allocate(a + b + 1, __FILE__, __LINE__, false));
    std::memcpy(text, first, a);
    // Copying b + 1 bytes brings the terminating zero along.
    std::memcpy(text + a, second, b + 1);
    return text;
}
