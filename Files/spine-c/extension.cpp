/*
 * Sends the runtime's allocations through one optional hook, with malloc and calloc as the
 * fallback, and builds the string copies on that path. Blocks go back through free, so a hook must
 * return memory that free accepts.
 */
#include "Files/spine-c/extension.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

void* (*Extension_DebugMalloc)(size_t size, const char* file, int line) = nullptr;

void* Extension_MallocAt(size_t size, const char* file, int line) {
    if (Extension_DebugMalloc) return Extension_DebugMalloc(size, file, line);
    // A zero request still asks for one byte, since malloc(0) may return null and callers read
    // null as failure.
    return malloc(size ? size : 1);
}

void* Extension_CallocAt(size_t count, size_t size, const char* file, int line) {
    // Dividing first catches a product that would wrap and give a block smaller than asked for.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    const size_t total = count * size;
    if (Extension_DebugMalloc) {
        void* ptr = Extension_DebugMalloc(total, file, line);
        if (ptr) memset(ptr, 0, total);
        return ptr;
    }
    return calloc(total ? total : 1, 1);
}

void Extension_Free(void* ptr) { free(ptr); }

char* Extension_StrNDup(const char* text, size_t length) {
    if (!text) return nullptr;
    char* copy = static_cast<char*>(Extension_Malloc(length + 1));
    if (!copy) return nullptr;
    // Copies exactly length bytes without stopping at a zero byte, so text must hold at least that
    // many.
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

char* Extension_StrDup(const char* text) { return text ? Extension_StrNDup(text, strlen(text)) : nullptr; }
