// The file-search list behind file_find_first and file_find_next, and the
// folder creation the file writers share.
#pragma once

#include <cstdint>

// An ordered list of owned names, each listed once.
struct FileFindList {
    char** names;  // managed texts
    int32_t count;
    int32_t capacity;
    int32_t index;  // of the name file_find_next gives next
    bool active;
};

// The list of the last file_find_first.
extern FileFindList g_FileFindList;

// Appends a copy of the name unless it is "." or ".." or already listed with
// the same bytes.
void FileFind_AddName(FileFindList* list, const char* name);
// Frees the names and empties the list.
void FileFind_Clear(FileFindList* list);

// Creates every missing folder of the path's folder part (the text before its
// last backslash, else its last '/'); nothing for a path without either.
void FileName_CreateFolders(const char* path);
