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

class IniFile;

// The tables of files opened by handle (binary and text, 31 handles each, text
// record 0 for the legacy file): every file closed, every slot free.
void FileBin_ClearTable();
void FileText_ClearTable();
// Game end: every file still open is closed, and one being written takes its
// file's place as at its close.
void File_CloseAll();

// Empties the key store of the registry built-ins (at process exit: keys
// written by a game last until the program ends, across restarts).
void Registry_Free();

// Registers the file, INI and registry group (after the "File.." caption).
void InitFileFunctions();

// ---------------------------------------------------------------------------
// The current INI of the ini_* built-ins

// The INI open now, or null.
IniFile* Ini_Current();
// Flushes and frees the current INI (nothing for a null name), then opens the
// named one (from the save area, else the program folder) as current.
void Ini_Open(const char* fileName);
void Ini_OpenFromString(const char* text);
// Flushes (writing it when changed) and frees the current INI; the flushed
// text, a new managed block, or null when none was open. *written (when
// given) is false when a changed INI could not be written.
char* Ini_Close(bool* written = nullptr);
// With no INI open both raise "Trying to read from undefined INI file"; the
// read then gives the default.
double Ini_ReadReal(const char* section, const char* key, double defaultValue);
void Ini_WriteReal(const char* section, const char* key, double value);

// Game end: the changes of an INI still open are written, a failure said on
// the message console.
void Ini_CloseAtGameEnd();

// ---------------------------------------------------------------------------
// HTTP results

struct HTTP_REQ_CONTEXT;

// The header text of a ds_map: "key: value\r\n" per entry in the map's order,
// a new managed text. A map id naming no map gives no headers; a number is
// written as its shortest text, and a CR or LF ends a key or value.
char* Http_HeadersFromMap(int32_t map);
// Completions of the HTTP built-ins: each makes the result map of event 62.
// The body as text; the body written as a file in the save area (user data:
// its managed path); the body written into a buffer (user data: its id).
int Http_ResultToMap(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
int Http_FileResultToMap(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
int Http_BufferResultToMap(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex);
