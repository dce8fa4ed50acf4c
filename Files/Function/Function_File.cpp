#include "Files/Function/Function_File.h"

#include <cstring>

#include "Files/Support/Linux/Support_FileM.h"
#include "Platform/MemoryManager.h"

FileFindList g_FileFindList = {nullptr, 0, 0, 0, false};

void FileFind_AddName(FileFindList* list, const char* name) {
    if (!list || !name || FileName_IsDotEntry(name)) return;
    for (int32_t i = 0; i < list->count; ++i)
        if (std::strcmp(list->names[i], name) == 0) return;
    if (list->count >= list->capacity) {
        int32_t grown = list->capacity > 0 ? list->capacity * 2 : 16;
        list->names = static_cast<char**>(MemMgr_Resize(list->names, sizeof(char*) * static_cast<size_t>(grown)));
        list->capacity = grown;
    }
    size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(copy, name, length);
    list->names[list->count++] = copy;
}

void FileFind_Clear(FileFindList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) MemMgr_Free(list->names[i]);
    MemMgr_Free(list->names);
    *list = FileFindList{nullptr, 0, 0, 0, false};
}

void FileName_CreateFolders(const char* path) {
    char* folder = FileName_GetPath(path);
    if (folder && folder[0]) Directory_Create(folder);
    MemMgr_Free(folder);
}
