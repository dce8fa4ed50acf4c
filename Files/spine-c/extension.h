// The skeletal-animation runtime's allocation hooks and the operations it needs
// of its host. Every record of the runtime is a plain structure allocated
// through these hooks, so a test can make any single allocation fail.
#pragma once

#include <cstddef>

struct AtlasPage;

// When set, every allocation of the runtime goes through it (null = failure).
// The engine leaves it unset: allocations go to malloc and free.
extern void* (*Extension_DebugMalloc)(size_t size, const char* file, int line);

void* Extension_MallocAt(size_t size, const char* file, int line);
void* Extension_CallocAt(size_t count, size_t size, const char* file, int line);
void Extension_Free(void* ptr);

#define Extension_Malloc(size) Extension_MallocAt((size), __FILE__, __LINE__)
#define Extension_Calloc(count, size) Extension_CallocAt((count), (size), __FILE__, __LINE__)

// A zero-terminated copy of text (null for null text or when out of memory).
char* Extension_StrDup(const char* text);
// A zero-terminated copy of length bytes of text.
char* Extension_StrNDup(const char* text, size_t length);

// ---- Host operations (implemented by the engine) --------------------------------

// Gives the page its texture (renderer object: a texture slot, or -1 for none)
// and its size in pixels.
void SkeletonAtlasPage_CreateTexture(AtlasPage* page, const char* path);
void SkeletonAtlasPage_DisposeTexture(AtlasPage* page);
// The whole file at path, unmapped, in a block from Extension_Malloc (with a
// terminating zero byte not counted in length), or null.
char* SkeletonUtil_ReadFile(const char* path, int* length);
