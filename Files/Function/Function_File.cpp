/*
 * Backs the game's built-ins for files, file names, programs, a key store, INI files, JSON, HTTP
 * and archives. Reads look in the save area first and then in the program folder, while writes go
 * to the save area. Open files sit in two fixed tables indexed by the handle the game holds, and
 * closing a handle puts a written file in place. One INI is open at a time, and opening another
 * flushes the first. HTTP built-ins only start a request; a completion function later turns its
 * result into a map. InitFileFunctions empties both tables before it registers the rows.
 */
#include "Files/Function/Function_File.h"

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Function/Function_String.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_DSTable.h"
#include "Files/Support/Support_Json.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"

// The one search that file_find_first, file_find_next and file_find_close share, so a new search
// discards the names of the one before.
FileFindList g_FileFindList = {nullptr, 0, 0, 0, false};

// Keeps the names in the order they were found and drops exact repeats, so a file met in two
// folders is listed once. The comparison runs through the whole list for each new name and
// respects case. The list owns a copy of every name it takes.
void FileFind_AddName(FileFindList* list, const char* name) {
    if (!list || !name || FileName_IsDotEntry(name)) return;
    for (int32_t i = 0; i < list->count; ++i)
        if (std::strcmp(list->names[i], name) == 0) return;
    if (list->count >= list->capacity) {
        // Room grows 16, 32, 64 and so on. An emptied list has null names and capacity 0, and so
        // starts again at 16.
        int32_t grown = list->capacity > 0 ? list->capacity * 2 : 16;
        list->names = static_cast<char**>(MemMgr_Resize(list->names, sizeof(char*) * static_cast<size_t>(grown)));
        list->capacity = grown;
    }
    size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(copy, name, length);
    list->names[list->count++] = copy;
}

// Frees the names before the array that holds them, then resets the whole struct. Count and
// capacity must go back to 0 together with the pointer, or the next FileFind_AddName would write
// through a null array.
void FileFind_Clear(FileFindList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) MemMgr_Free(list->names[i]);
    MemMgr_Free(list->names);
    *list = FileFindList{nullptr, 0, 0, 0, false};
}

// Makes the folders a file is about to be written into. A path without a folder part creates
// nothing.
void FileName_CreateFolders(const char* path) {
    char* folder = FileName_GetPath(path);
    if (folder && folder[0]) LoadSave_CreateFolder(folder);
    MemMgr_Free(folder);
}


// ---------------------------------------------------------------------------
// Files by handle

namespace {

// Index 0 is not given out as a handle in either table, so the game can hold 31 binary and 31 text
// files at once, with handles 1 to 31.
constexpr int FileSlots = 32;
constexpr int PathSize = 1024;

// A text record is usable only in the direction it was opened for: TextFile and the legacy helpers
// compare this state before they touch a stream.
enum TextState { TEXT_FREE = 0, TEXT_READING = 1, TEXT_WRITING = 2 };

// A reading file is held whole in memory (a layer stream); a writing one is a
// stream on a temporary beside its file in the save area, which takes the
// file's place when the handle is closed (or at game end): a run that dies
// with the file open leaves the old one whole.
struct FileRecord {
    // The resolved path the record was opened on; it is empty for text opened from a string. The
    // record owns this copy.
    char* path;
    // Kept because file_bin_rewrite has to build a save-area path from it: the path above may lie
    // in the program folder.
    char* name;  // as the game gave it (binary files)
    int32_t mode;  // binary: 0 read, 1 write, 2 read and write
    // Set for a reading record, while writing and stream are set for a writing one. Code that
    // finds layer null goes on to use stream, so an open record must have one of the two.
    FOpenFile* layer;
    LoadSaveReplacement* writing;
    // Belongs to the replacement, so it is not closed on its own; committing the replacement ends
    // its use.
    FILE* stream;  // the replacement's
};

FileRecord g_BinFiles[FileSlots];
// Tells whether a handle is open. It is set as the last step of a successful open, so a failed
// open leaves its slot free.
bool g_BinInUse[FileSlots];
FileRecord g_TextFiles[FileSlots];  // record 0: the legacy file
int32_t g_TextState[FileSlots];

// Ends whatever the record holds and commits a file being written, so this is the point where the
// game's output takes its place. The record is left all null, which makes a second release
// harmless: there is nothing left to close or commit.
void ReleaseRecord(FileRecord* r) {
    if (r->layer) FOpen_Close(r->layer);
    if (r->writing) LoadSave_CommitReplacement(r->writing);
    MemMgr_Free(r->path);
    MemMgr_Free(r->name);
    *r = FileRecord{nullptr, nullptr, 0, nullptr, nullptr, nullptr};
}

char* CopyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemMgr_AllocRaw(n));
    std::memcpy(copy, text, n);
    return copy;
}

// The path a name is read from: the save area when the file is there, else the
// program folder when it is there; "" when neither.
std::string ReadPath(const char* name) {
    char path[PathSize];
    path[0] = 0;
    if (LoadSave_SaveFileExists(name))
        LoadSave_GetSavePath(path, PathSize, name);
    else if (LoadSave_ProgramFileExists(name))
        LoadSave_GetProgramPath(path, PathSize, name);
    return path;
}
// Builds the path whether or not a file is there. Callers that go on to write, delete or rename
// check for an empty result first.
std::string SavePath(const char* name) {
    char path[PathSize];
    LoadSave_GetSavePath(path, PathSize, name);
    return path;
}
std::string ProgramPath(const char* name) {
    char path[PathSize];
    LoadSave_GetProgramPath(path, PathSize, name);
    return path;
}

// A reading stream over the whole file at a path, or null.
FOpenFile* OpenLayer(const std::string& path, bool text) {
    // ReadPath gives an empty path when the file is in neither place, so a missing file ends here
    // without a disk access.
    if (path.empty()) return nullptr;
    int size = 0;
    void* data = LoadSave_ReadWholeFile(path.c_str(), &size);
    if (!data) return nullptr;
    FOpenFile* file = FOpen_FromData(data, size, text);
    MemMgr_Free(data);
    return file;
}

// Opens the record for writing the file at path (missing folders are made on
// the way). Writes go to the save area only: a file shipped in the program
// folder that is changed in place or appended to starts from the shipped bytes.
bool OpenWriting(FileRecord* r, const char* name, const std::string& path, LoadSaveWriteMode mode) {
    if (path.empty()) return false;
    // Stays empty when the file is to be truncated or the save area already has its own copy. Only
    // an append or an update of a file that so far exists just in the program folder needs the
    // shipped bytes as its start.
    std::string shipped;
    if (mode != LoadSaveWriteMode::Truncate && !LoadSave_SaveFileExists(name) && LoadSave_ProgramFileExists(name))
        shipped = ProgramPath(name);
    r->writing = LoadSave_OpenReplacement(path.c_str(), mode, shipped.c_str());
    r->stream = LoadSave_ReplacementStream(r->writing);
    return r->writing != nullptr;
}

// Handles arrive as reals and are rounded, so 2.2 means handle 2. The result is not range-checked
// here; each caller does that before indexing.
int32_t Handle(const ScriptValue* a, int i) { return Math_RoundInt32(ScriptValue_AsReal(a[i])); }

// Turns the first argument into an open binary record. A handle outside 1 to 31, or one not in
// use, raises the given message as a non-fatal error and returns null, so callers must test the
// result before use.
FileRecord* BinFile(const ScriptValue* a, const char* message) {
    const int32_t h = Handle(a, 0);
    if (h < 1 || h >= FileSlots || !g_BinInUse[h]) {
        Code_Error_Runtime(message, false);
        return nullptr;
    }
    return &g_BinFiles[h];
}

// The old value is released before the new one is set, because r may already hold a string from an
// earlier call in the same built-in.
void SetRealResult(ScriptValue* r, double d) {
    ScriptValue_Free(r);
    ScriptValue_InitReal(r, d);
}
// Here too the old value goes first, so text must not point into the string r holds at the moment.
void SetTextResult(ScriptValue* r, const char* text) {
    ScriptValue_Free(r);
    ScriptValue_InitString(r, text);
}

// Bodies that discard argc index the argument array without a check. The argument count in a
// built-in's row of FileEntries must therefore cover the highest index its body reads.
#define FILE_BUILTIN(name) void name(ScriptValue* r, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* a)

FILE_BUILTIN(F_FileBinOpen) {
    (void)argc;
    // Setting -1 first lets every early return below answer failure without a line of its own.
    SetRealResult(r, -1.0);
    // Takes the lowest free slot, so a handle closed earlier is given out again.
    int slot = 1;
    while (slot < FileSlots && g_BinInUse[slot]) ++slot;
    if (slot >= FileSlots) {
        Code_Error_Runtime("Cannot open another file (maximum exceeded).", false);
        return;
    }
    FileRecord* rec = &g_BinFiles[slot];
    ReleaseRecord(rec);
    const char* name = Argument_GetString(a, 0);
    if (!name) return;
    const int32_t mode = Math_RoundInt32(ScriptValue_AsReal(a[1]));
    bool ok = false;
    // Mode 0 reads from either area, 1 starts an empty file in the save area, and every other
    // value opens for update and keeps the present content.
    if (mode == 0) {
        const std::string path = ReadPath(name);
        rec->layer = OpenLayer(path, false);
        ok = rec->layer != nullptr;
        if (ok) rec->path = CopyText(path.c_str());
    } else {
        const std::string path = SavePath(name);
        ok = OpenWriting(rec, name, path, mode == 1 ? LoadSaveWriteMode::Truncate : LoadSaveWriteMode::Update);
        if (ok) rec->path = CopyText(path.c_str());
    }
    if (!ok) {
        g_TraceConsole->Output("Error opening binary file %s\n", name);
        return;
    }
    // Any mode other than 0 and 1 is stored as 2, matching the update open above, so later checks
    // meet only three values.
    rec->mode = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
    rec->name = CopyText(name);
    g_BinInUse[slot] = true;
    // The handle is the slot number itself, which BinFile later uses as the index.
    SetRealResult(r, slot);
}
FILE_BUILTIN(F_FileBinRewrite) {
    (void)argc;
    (void)r;
    FileRecord* rec = BinFile(a, "Trying to rewrite unopened file.");
    if (!rec) return;
    // What was written so far is dropped; the file changes only at the close.
    // A file read whole is rewritten in the save area, never in the program folder.
    bool ok = rec->writing && LoadSave_RestartReplacement(rec->writing);
    // A file opened for reading has no replacement to restart. Its stream is closed and a
    // truncated replacement is opened under the same name in the save area, even if the bytes came
    // from the program folder.
    if (rec->layer) {
        FOpen_Close(rec->layer);
        rec->layer = nullptr;
        const std::string path = SavePath(rec->name);
        MemMgr_Free(rec->path);
        rec->path = CopyText(path.c_str());
        ok = OpenWriting(rec, rec->name, path, LoadSaveWriteMode::Truncate);
    }
    // From here on the record is write-only: file_bin_read_byte takes bytes from a stream only in
    // mode 2.
    rec->mode = 1;
    // A record that could not be reopened has no usable stream, so it is released and its handle
    // freed; the game cannot go on using it.
    if (!ok) {
        Code_Error_Runtime("Trying to rewrite unopened file.", false);
        const int32_t h = Handle(a, 0);
        ReleaseRecord(rec);
        g_BinInUse[h] = false;
    }
}
FILE_BUILTIN(F_FileBinClose) {
    (void)argc;
    (void)r;
    if (FileRecord* rec = BinFile(a, "Trying to close unopened file.")) {
        ReleaseRecord(rec);
        // The handle can be rounded again without a check because BinFile has just accepted the
        // same argument.
        g_BinInUse[Handle(a, 0)] = false;
    }
}
FILE_BUILTIN(F_FileBinPosition) {
    (void)argc;
    FileRecord* rec = BinFile(a, "File is not opened.");
    if (!rec) return;
    // Both kinds count from the start of the file in bytes, so the position can be handed back to
    // file_bin_seek.
    SetRealResult(r, rec->layer ? FOpen_Tell(rec->layer) : static_cast<double>(std::ftell(rec->stream)));
}
FILE_BUILTIN(F_FileBinSize) {
    (void)argc;
    FileRecord* rec = BinFile(a, "File is not opened.");
    if (!rec) return;
    if (rec->layer) {
        // The size is found by going to the end and reading the position there, then returning, so
        // the game's own position is unchanged. The last argument of FOpen_Seek works as in fseek:
        // 0 from the start, 1 from here, 2 from the end.
        const int at = FOpen_Tell(rec->layer);
        const int size = FOpen_Seek(rec->layer, 0, 2);
        FOpen_Seek(rec->layer, at, 0);
        SetRealResult(r, size);
        return;
    }
    // The same measurement on the temporary's stream, so bytes written since the open count
    // although the real file has not changed yet.
    const long at = std::ftell(rec->stream);
    std::fseek(rec->stream, 0, SEEK_END);
    const long size = std::ftell(rec->stream);
    std::fseek(rec->stream, at, SEEK_SET);
    SetRealResult(r, static_cast<double>(size));
}
FILE_BUILTIN(F_FileBinSeek) {
    (void)argc;
    (void)r;
    FileRecord* rec = BinFile(a, "File is not opened.");
    if (!rec) return;
    const int32_t pos = Math_RoundInt32(ScriptValue_AsReal(a[1]));
    // A negative position is ignored without a message and the current one stays.
    if (pos < 0) return;
    if (rec->layer)
        FOpen_Seek(rec->layer, pos, 0);
    else
        std::fseek(rec->stream, pos, SEEK_SET);
}
FILE_BUILTIN(F_FileBinReadByte) {
    (void)argc;
    FileRecord* rec = BinFile(a, "File is not opened.");
    if (!rec) return;
    // EOF stands for every way to have no byte: the end of a file being read, the end of an
    // updated one, or a record open for writing only. All of them give the error and the result 0,
    // which a true zero byte also gives, so only the message tells them apart.
    int byte = EOF;
    if (rec->layer) {
        if (!FOpen_Eof(rec->layer)) byte = FOpen_ReadByte(rec->layer);
    } else if (rec->mode == 2) {
        byte = std::fgetc(rec->stream);
    }
    if (byte == EOF) {
        Code_Error_Runtime("Error reading byte.", false);
        SetRealResult(r, 0.0);
        return;
    }
    SetRealResult(r, byte);
}
FILE_BUILTIN(F_FileBinWriteByte) {
    (void)argc;
    (void)r;
    FileRecord* rec = BinFile(a, "File is not opened.");
    // Writing to a file opened for reading does nothing and reports nothing; only a bad handle
    // raises the error.
    if (!rec || rec->mode == 0 || !rec->stream) return;
    // Only the low eight bits are written: 300 becomes 44 and -1 becomes 255.
    std::fputc(Math_RoundInt32(ScriptValue_AsReal(a[1])) & 0xFF, rec->stream);
}

// ---- text files ----

int TextSlot() {
    // Finds a slot without claiming it. The slot stays free until TextOpened sets its state, so a
    // caller whose open fails can simply return.
    for (int slot = 1; slot < FileSlots; ++slot)
        if (g_TextState[slot] == TEXT_FREE) {
            ReleaseRecord(&g_TextFiles[slot]);
            return slot;
        }
    Code_Error_Runtime("Cannot open another file (maximum exceeded).", false);
    return -1;
}
// The last step of a successful open. The record's stream must be in place before this call, since
// the state set here is what lets the other built-ins use it.
void TextOpened(ScriptValue* r, int slot, int32_t state, const std::string& path) {
    g_TextState[slot] = state;
    g_TextFiles[slot].path = CopyText(path.c_str());
    SetRealResult(r, slot);
}

FILE_BUILTIN(F_FileTextOpenFromString) {
    (void)argc;
    SetRealResult(r, -1.0);
    if (ScriptValue_Kind(a[0]) != VALUE_STRING) {
        g_TraceConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int slot = TextSlot();
    if (slot < 0) return;
    // A string value with a null pointer is read as empty text, so the open still succeeds and the
    // file is at its end.
    const char* text = a[0].str ? a[0].str : "";
    g_TextFiles[slot].layer = FOpen_FromData(text, static_cast<int>(std::strlen(text)), true);
    // There is no file behind this handle, hence the empty path. Closing it only drops the text
    // held in memory.
    TextOpened(r, slot, TEXT_READING, "");
}
FILE_BUILTIN(F_FileTextOpenRead) {
    (void)argc;
    SetRealResult(r, -1.0);
    if (ScriptValue_Kind(a[0]) != VALUE_STRING || !a[0].str) {
        g_TraceConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int slot = TextSlot();
    if (slot < 0) return;
    const std::string path = ReadPath(a[0].str);
    // The whole file is loaded here, so changes made to it on disk afterwards do not reach this
    // handle.
    FOpenFile* file = OpenLayer(path, true);
    if (!file) {
        g_TraceConsole->Output("ERROR!!! :: Failed to open file: %s\n", a[0].str);
        return;
    }
    g_TextFiles[slot].layer = file;
    TextOpened(r, slot, TEXT_READING, path);
}
// Shared by the write and append forms, which differ in how the replacement starts: empty, or with
// the present content. The result stays -1 on every early return.
void OpenTextForWriting(ScriptValue* r, const ScriptValue* a, bool append) {
    SetRealResult(r, -1.0);
    const char* name = Argument_GetString(a, 0);
    if (!name) return;
    const int slot = TextSlot();
    if (slot < 0) return;
    const std::string path = SavePath(name);
    if (!OpenWriting(&g_TextFiles[slot], name, path, append ? LoadSaveWriteMode::Append : LoadSaveWriteMode::Truncate))
        return;
    if (!append) g_TraceConsole->Output("Output file is %s\n", path.c_str());
    TextOpened(r, slot, TEXT_WRITING, path);
}
FILE_BUILTIN(F_FileTextOpenWrite) {
    (void)argc;
    OpenTextForWriting(r, a, false);
}
FILE_BUILTIN(F_FileTextOpenAppend) {
    (void)argc;
    OpenTextForWriting(r, a, true);
}
FILE_BUILTIN(F_FileTextClose) {
    (void)argc;
    (void)r;
    // Only the range is checked, not the state: closing a handle in range that is already free
    // releases an empty record and raises no error.
    const int32_t h = Handle(a, 0);
    if (h < 1 || h >= FileSlots) {
        Code_Error_Runtime("Trying to close unexisting text file.", false);
        return;
    }
    ReleaseRecord(&g_TextFiles[h]);
    g_TextState[h] = TEXT_FREE;
}

// Returns the record only if it is open in the wanted direction. Asking to read from a handle
// opened for writing therefore fails just like asking for a closed one, with a non-fatal message
// and null.
FileRecord* TextFile(const ScriptValue* a, int32_t state) {
    const int32_t h = Handle(a, 0);
    if (h < 1 || h >= FileSlots || g_TextState[h] != state) {
        Code_Error_Runtime(state == TEXT_READING ? "File is not opened for reading." : "File not opened for writing.",
                           false);
        return nullptr;
    }
    return &g_TextFiles[h];
}

// The bytes up to the next CR or LF, which stays unread; "" at the end.
std::string ReadToLineEnd(FOpenFile* f) {
    std::string text;
    while (!FOpen_Eof(f)) {
        const int c = FOpen_ReadByte(f);
        if (c == '\r' || c == '\n') {
            // Stepping back one byte leaves the line break for the next read. With "ab", CR, LF,
            // "cd" the first call gives "ab" and further calls give "" until ReadLine takes the CR
            // and LF.
            FOpen_Seek(f, -1, 1);
            break;
        }
        text += static_cast<char>(c);
    }
    return text;
}
// The rest of the line with its LF (and any CR before it).
std::string ReadLine(FOpenFile* f) {
    std::string text;
    while (!FOpen_Eof(f)) {
        const int c = FOpen_ReadByte(f);
        text += static_cast<char>(c);
        // Only LF ends a line here. A lone CR is kept in the text and reading goes on, whereas
        // ReadToLineEnd stops at it.
        if (c == '\n') break;
    }
    return text;
}

FILE_BUILTIN(F_FileTextReadString) {
    (void)argc;
    // The result is passed as a C string, so a zero byte within the line ends what the game sees,
    // although the position has moved past the whole line.
    if (FileRecord* f = TextFile(a, TEXT_READING)) SetTextResult(r, ReadToLineEnd(f->layer).c_str());
}
FILE_BUILTIN(F_FileTextReadReal) {
    (void)argc;
    FileRecord* f = TextFile(a, TEXT_READING);
    if (!f) return;
    double d = 0.0;
    // The position is remembered because a failed parse may have moved it. Going back lets the
    // game read the same characters as text after getting 0.
    const int at = FOpen_Tell(f->layer);
    if (FOpen_ReadReal(f->layer, &d) == 0) {
        FOpen_Seek(f->layer, at, 0);
        d = 0.0;
    }
    SetRealResult(r, d);
}
FILE_BUILTIN(F_FileTextReadln) {
    (void)argc;
    if (FileRecord* f = TextFile(a, TEXT_READING)) SetTextResult(r, ReadLine(f->layer).c_str());
}
FILE_BUILTIN(F_FileTextEof) {
    (void)argc;
    if (FileRecord* f = TextFile(a, TEXT_READING)) SetRealResult(r, FOpen_Eof(f->layer) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_FileTextEoln) {
    (void)argc;
    if (FileRecord* f = TextFile(a, TEXT_READING)) SetRealResult(r, FOpen_Eoln(f->layer) ? 1.0 : 0.0);
}

// The shortest text that reads back as exactly x.
std::string ShortestReal(double x) {
    // Tries 1 to 17 significant digits and stops at the first that parses back to the same double.
    // 0.25 gives "0.2" with one digit, which is not equal, then "0.25", which is. Seventeen digits
    // are enough for any finite double, so the loop ends with an exact text. NaN is not equal even
    // to itself and needs its own test to stop at once.
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (std::strtod(text, nullptr) == x || std::isnan(x)) break;
    }
    return text;
}

FILE_BUILTIN(F_FileTextWriteString) {
    (void)argc;
    (void)r;
    FileRecord* f = TextFile(a, TEXT_WRITING);
    if (!f) return;
    if (ScriptValue_Kind(a[1]) == VALUE_STRING) {
        if (a[1].str) std::fputs(a[1].str, f->stream);
    } else {
        // A number is accepted in place of a text and written so that it reads back exactly,
        // without the trailing space that file_text_write_real adds.
        std::fputs(ShortestReal(ScriptValue_AsReal(a[1])).c_str(), f->stream);
    }
    // Pushes the text out to the temporary. The file under the real name still changes only when
    // the handle is closed.
    std::fflush(f->stream);
}
FILE_BUILTIN(F_FileTextWriteReal) {
    (void)argc;
    (void)r;
    FileRecord* f = TextFile(a, TEXT_WRITING);
    if (!f) return;
    // The space keeps consecutive numbers apart: 1.5 and 2.5 come out as "1.5 2.5 " and can be
    // read back one by one.
    std::fprintf(f->stream, "%s ", ShortestReal(ScriptValue_AsReal(a[1])).c_str());
    std::fflush(f->stream);
}
FILE_BUILTIN(F_FileTextWriteln) {
    (void)argc;
    (void)r;
    if (FileRecord* f = TextFile(a, TEXT_WRITING)) std::fputc('\n', f->stream);
}

// ---- the legacy file (record 0) ----

void LegacyClose() {
    ReleaseRecord(&g_TextFiles[0]);
    g_TextState[0] = TEXT_FREE;
}
FILE_BUILTIN(F_FileOpenRead) {
    (void)argc;
    (void)r;
    // Runs before the name is looked at, so an open that fails still closes the previous legacy
    // file. These built-ins give no result; a failure shows when the next read finds the state
    // free.
    LegacyClose();
    const char* name = Argument_GetString(a, 0);
    if (!name) return;
    const std::string path = ReadPath(name);
    if (FOpenFile* f = OpenLayer(path, true)) {
        g_TextFiles[0].layer = f;
        g_TextFiles[0].path = CopyText(path.c_str());
        g_TextState[0] = TEXT_READING;
    }
}
// The legacy counterpart of OpenTextForWriting: it uses record 0, prints nothing on the trace and
// returns no handle.
void LegacyOpenWriting(const ScriptValue* a, bool append) {
    LegacyClose();
    const char* name = Argument_GetString(a, 0);
    if (!name) return;
    const std::string path = SavePath(name);
    if (OpenWriting(&g_TextFiles[0], name, path, append ? LoadSaveWriteMode::Append : LoadSaveWriteMode::Truncate)) {
        g_TextFiles[0].path = CopyText(path.c_str());
        g_TextState[0] = TEXT_WRITING;
    }
}
FILE_BUILTIN(F_FileOpenWrite) {
    (void)argc;
    (void)r;
    LegacyOpenWriting(a, false);
}
FILE_BUILTIN(F_FileOpenAppend) {
    (void)argc;
    (void)r;
    LegacyOpenWriting(a, true);
}
FILE_BUILTIN(F_FileClose) {
    (void)argc;
    (void)r;
    (void)a;
    LegacyClose();
}
// Checks the state and not just the pointer, so a legacy file open for writing is refused too. The
// message comes from the caller because file_eof words it differently.
FOpenFile* LegacyReader(const char* message) {
    if (g_TextState[0] != TEXT_READING) {
        Code_Error_Runtime(message, false);
        return nullptr;
    }
    return g_TextFiles[0].layer;
}
FILE* LegacyWriter() {
    if (g_TextState[0] != TEXT_WRITING) {
        Code_Error_Runtime("File not opened for writing.", false);
        return nullptr;
    }
    return g_TextFiles[0].stream;
}
// The longest text one legacy read returns, in bytes and without the closing zero. Longer lines
// are delivered in pieces.
constexpr size_t LegacyLineLimit = 1023;
FILE_BUILTIN(F_FileReadString) {
    (void)argc;
    (void)a;
    FOpenFile* f = LegacyReader("File not opened for reading.");
    if (!f) return;
    std::string text = ReadToLineEnd(f);
    if (text.size() > LegacyLineLimit) {
        // The rest of an over-long line stays for the next read.
        FOpen_Seek(f, -static_cast<int>(text.size() - LegacyLineLimit), 1);
        text.resize(LegacyLineLimit);
    } else if (!FOpen_Eof(f)) {
        const int c = FOpen_ReadByte(f);  // the CR or LF is consumed
        // CR and LF count as one break. When the byte after a CR is something else it belongs to
        // the next line, so it is put back.
        if (c == '\r' && !FOpen_Eof(f) && FOpen_ReadByte(f) != '\n') FOpen_Seek(f, -1, 1);
    }
    SetTextResult(r, text.c_str());
}
FILE_BUILTIN(F_FileReadReal) {
    (void)argc;
    (void)a;
    FOpenFile* f = LegacyReader("File not opened for reading.");
    if (!f) return;
    double d = 0.0;
    // Unlike file_text_read_real, a failed parse does not restore the position.
    if (FOpen_ReadReal(f, &d) == 0) d = 0.0;
    SetRealResult(r, d);
}
FILE_BUILTIN(F_FileReadln) {
    (void)argc;
    (void)a;
    FOpenFile* f = LegacyReader("File not opened for reading.");
    if (!f) return;
    std::string text = ReadLine(f);
    // Here the LF counts toward the limit. A line of 1023 characters plus its LF is 1024 bytes, so
    // the LF alone is left for the next read.
    if (text.size() > LegacyLineLimit) {
        FOpen_Seek(f, -static_cast<int>(text.size() - LegacyLineLimit), 1);
        text.resize(LegacyLineLimit);
    }
    SetTextResult(r, text.c_str());
}
FILE_BUILTIN(F_FileEof) {
    (void)argc;
    (void)a;
    if (FOpenFile* f = LegacyReader("File is not opened for reading.")) SetRealResult(r, FOpen_Eof(f) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_FileWriteString) {
    (void)argc;
    (void)r;
    FILE* f = LegacyWriter();
    if (!f) return;
    if (ScriptValue_Kind(a[0]) == VALUE_STRING) {
        if (a[0].str) std::fputs(a[0].str, f);
    } else {
        std::fputs(ShortestReal(ScriptValue_AsReal(a[0])).c_str(), f);
    }
}
FILE_BUILTIN(F_FileWriteReal) {
    (void)argc;
    (void)r;
    // Fixed layout, at least ten characters wide with four decimals: 3.14159 is written as four
    // spaces and "3.1416". Digits beyond that are lost, unlike in the handle-based form.
    if (FILE* f = LegacyWriter()) std::fprintf(f, "%10.4f", ScriptValue_AsReal(a[0]));
}
FILE_BUILTIN(F_FileWriteln) {
    (void)argc;
    (void)r;
    (void)a;
    if (FILE* f = LegacyWriter()) std::fputc('\n', f);
}

// ---- file search and the file system ----

FILE_BUILTIN(F_FileFindFirst) {
    (void)argc;
    // The empty text is the answer for no match as well as for a missing mask, and it is set
    // before the old list is dropped.
    SetTextResult(r, "");
    FileFind_Clear(&g_FileFindList);
    const char* mask = Argument_GetString(a, 0);
    if (!mask) return;
    // Both areas are searched with the same mask and fill the same list.
    File_FindFirst(&g_FileFindList, SavePath(mask).c_str(), ProgramPath(mask).c_str(), ScriptValue_AsReal(a[1]));
    g_FileFindList.index = 0;
    if (g_FileFindList.count > 0) {
        g_FileFindList.active = true;
        SetTextResult(r, g_FileFindList.names[0]);
    }
}
FILE_BUILTIN(F_FileFindNext) {
    (void)argc;
    (void)a;
    SetTextResult(r, "");
    FileFindList& list = g_FileFindList;
    // Needs a file_find_first that found something. After the end, or after file_find_close, it
    // keeps answering "".
    if (!list.active || list.index >= list.count) return;
    // The index moves before the name is taken, since file_find_first already gave out name 0.
    // With three names, two calls return names 1 and 2 and the third steps to 3 and returns "".
    if (++list.index < list.count) SetTextResult(r, list.names[list.index]);
}
FILE_BUILTIN(F_FileFindClose) {
    (void)argc;
    (void)a;
    (void)r;
    FileFind_Clear(&g_FileFindList);
}
FILE_BUILTIN(F_FileExists) {
    (void)argc;
    const char* name = Argument_GetString(a, 0);
    SetRealResult(r, name && (LoadSave_SaveFileExists(name) || LoadSave_ProgramFileExists(name)) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_FileDelete) {
    (void)argc;
    SetRealResult(r, 0.0);
    const char* name = Argument_GetString(a, 0);
    // Only a file in the save area can be deleted. If the program folder ships one of the same
    // name, file_exists still answers 1 afterwards.
    if (!name || !LoadSave_SaveFileExists(name)) return;
    const std::string path = SavePath(name);
    SetRealResult(r, !path.empty() && LoadSave_DeleteFile(path.c_str()) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_FileRename) {
    (void)argc;
    SetRealResult(r, 0.0);
    const char* from = Argument_GetString(a, 0);
    const char* to = Argument_GetString(a, 1);
    // The source must be in the save area; a shipped file cannot be renamed, because that would
    // change the program folder.
    if (!from || !to || !LoadSave_SaveFileExists(from)) return;
    const std::string source = SavePath(from), target = SavePath(to);
    if (source.empty() || target.empty()) return;
    SetRealResult(r, LoadSave_RenameFile(source.c_str(), target.c_str()) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_FileCopy) {
    (void)argc;
    // Success is 0 and failure -1 here, unlike file_delete and file_rename, which answer 1 and 0.
    SetRealResult(r, -1.0);
    const char* from = Argument_GetString(a, 0);
    const char* to = Argument_GetString(a, 1);
    if (!from || !to) return;
    const std::string source = ReadPath(from);
    int size = 0;
    void* data = source.empty() ? nullptr : LoadSave_ReadWholeFile(source.c_str(), &size);
    // The second attempt covers a source that was not found by path or could not be read there.
    if (!data) data = LoadSave_ReadProgramFile(from, &size);
    if (!data) {
        g_TraceConsole->Output("Unable to open source file %s\n", from);
        return;
    }
    const std::string target = SavePath(to);
    bool written = false;
    if (!target.empty()) written = LoadSave_WriteWholeFile(target.c_str(), data, size);
    // Freed before the outcome is checked, so neither return below has to do it.
    MemMgr_Free(data);
    if (!written) {
        g_TraceConsole->Output("Unable to open destination file %s\n", to);
        return;
    }
    SetRealResult(r, 0.0);
}
FILE_BUILTIN(F_DirectoryExists) {
    (void)argc;
    SetRealResult(r, 0.0);
    const char* name = Argument_GetString(a, 0);
    if (!name) return;
    // Both areas count, and either path may come out empty, in which case that side is not asked.
    const std::string save = SavePath(name), program = ProgramPath(name);
    const bool found = (!save.empty() && Directory_Exists(save.c_str())) ||
                       (!program.empty() && Directory_Exists(program.c_str()));
    SetRealResult(r, found ? 1.0 : 0.0);
}
FILE_BUILTIN(F_DirectoryCreate) {
    (void)argc;
    (void)r;
    const char* name = Argument_GetString(a, 0);
    if (!name) return;
    const std::string path = SavePath(name);
    if (!path.empty()) LoadSave_CreateFolder(path.c_str());
}
// Takes the name's text only: a number is no name, and the attribute argument
// asks for nothing.
FILE_BUILTIN(F_FileAttributes) {
    SetRealResult(r, 0.0);
    if (argc < 1 || ScriptValue_Kind(a[0]) != VALUE_STRING || !a[0].str) return;
    const char* name = a[0].str;
    std::string path;
    if (LoadSave_SaveFileExists(name))
        path = SavePath(name);
    else if (LoadSave_ProgramFileExists(name))
        path = ProgramPath(name);
    if (!path.empty()) SetRealResult(r, File_GetAttributes(path.c_str()));
}

// ---- file names ----

void SetManagedText(ScriptValue* r, char* text) {
    SetTextResult(r, text ? text : "");
    MemMgr_Free(text);
}
// Its result is freed by SetManagedText like that of the other name parts, which is what lets it
// serve as a Part below.
char* DirectoryOf(const char* path) { return Path_StripTrailingSlash(FileName_GetPath(path)); }
// One part of the name argument as text; a missing name gives "".
template <char* (*Part)(const char*)>
FILE_BUILTIN(F_FilenamePart) {
    (void)argc;
    const char* path = Argument_GetString(a, 0);
    // Part is fixed when the template is instantiated, so each file name built-in in the table is
    // this body with another function. A Part must return a block that MemMgr_Free can release.
    SetManagedText(r, path ? Part(path) : nullptr);
}
FILE_BUILTIN(F_FilenameChangeExt) {
    (void)argc;
    const char* path = Argument_GetString(a, 0);
    const char* ext = Argument_GetString(a, 1);
    if (!path) {
        SetTextResult(r, "");
        return;
    }
    std::string text = path;
    const size_t dot = text.rfind('.');
    // The cut happens at the last dot and removes it, so the new extension brings its own: "a.txt"
    // with ".bak" gives "a.bak".
    if (dot != std::string::npos)
        text.resize(dot);
    else
        text += '.';
    if (ext) text += ext;
    SetTextResult(r, text.c_str());
}

// ---- programs, the command line and the environment ----

// Starts program with its arguments from the current folder through start: 0,
// or -1 (said on the trace) when it cannot.
template <typename Start>
void Execute(ScriptValue* r, ScriptValue* a, Start start) {
    SetRealResult(r, 0.0);
    const char* program = Argument_GetString(a, 0);
    const char* arguments = Argument_GetString(a, 1);
    // Without a program name nothing is started and the answer stays 0.
    if (!program) return;
    char* folder = Directory_GetCurrent();
    if (!start(program, arguments ? arguments : "", folder)) {
        g_TraceConsole->Output("Cannot execute %s\n", program);
        SetRealResult(r, -1.0);
    }
    MemMgr_Free(folder);
}
FILE_BUILTIN(F_ExecuteProgram) {
    (void)argc;
    Execute(r, a, [a](const char* program, const char* arguments, const char* folder) {
        // The third argument counts as true from 0.5 upward.
        return ExecuteProgram(program, arguments, folder, ScriptValue_AsReal(a[2]) >= 0.5);
    });
}
FILE_BUILTIN(F_ExecuteShell) {
    (void)argc;
    Execute(r, a, ExecuteShell);
}
FILE_BUILTIN(F_ParameterCount) {
    (void)argc;
    (void)a;
    SetRealResult(r, Command_TokenCount());
}
FILE_BUILTIN(F_ParameterString) {
    (void)argc;
    // Range is tested while the number is still a double, so the cast to int below sees only valid
    // indexes. NaN fails both comparisons and gives "". Halves round to the even number in the
    // default rounding mode: 0.5 means 0 and 1.5 means 2.
    const double n = std::nearbyint(ScriptValue_AsReal(a[0]));
    const char* word = n >= 0.0 && n < Command_TokenCount() ? Command_Token(static_cast<int>(n)) : nullptr;
    SetTextResult(r, word ? word : "");
}
FILE_BUILTIN(F_EnvironmentGetVariable) {
    (void)argc;
    const char* name = Argument_GetString(a, 0);
    const char* value = name ? std::getenv(name) : nullptr;
    SetTextResult(r, value ? value : "");
}

// ---- the key store ----

struct RegistryEntry {
    RegistryEntry* next;
    char* name;
    char* value;
};
RegistryEntry* g_Registry = nullptr;

// Names match without regard to case, so "Score" and "score" are one entry, which keeps the
// spelling it was first written with.
RegistryEntry* RegistryFind(const char* name) {
    for (RegistryEntry* e = g_Registry; e; e = e->next)
        if (strcasecmp(e->name, name) == 0) return e;
    return nullptr;
}
void RegistryWrite(const char* name, const char* value) {
    RegistryEntry* entry = RegistryFind(name);
    if (!entry) {
        // This relies on MemMgr_Alloc returning zeroed memory: entry->value is freed below before
        // it is first set, and entry->next must be null for the list to end here.
        entry = static_cast<RegistryEntry*>(MemMgr_Alloc(sizeof(RegistryEntry)));
        entry->name = CopyText(name);
        RegistryEntry** tail = &g_Registry;
        while (*tail) tail = &(*tail)->next;
        *tail = entry;
    }
    MemMgr_Free(entry->value);
    entry->value = CopyText(value);
}

FILE_BUILTIN(F_RegistryWriteString) {
    (void)argc;
    (void)r;
    const char* name = Argument_GetString(a, 0);
    const char* value = Argument_GetString(a, 1);
    if (name && value) RegistryWrite(name, value);
}
FILE_BUILTIN(F_RegistryWriteReal) {
    (void)argc;
    (void)r;
    const char* name = Argument_GetString(a, 0);
    if (!name) return;
    // Large enough for any double: the greatest has 309 digits before the point, and sign, point
    // and six decimals bring it to 317 characters.
    char text[400];
    // Numbers are stored with six decimals, so 0.1234567 is kept as "0.123457" and reads back as
    // that.
    std::snprintf(text, sizeof text, "%f", ScriptValue_AsReal(a[1]));
    RegistryWrite(name, text);
}
FILE_BUILTIN(F_RegistryReadString) {
    (void)argc;
    const char* name = Argument_GetString(a, 0);
    const RegistryEntry* entry = name ? RegistryFind(name) : nullptr;
    SetTextResult(r, entry ? entry->value : "");
}
FILE_BUILTIN(F_RegistryReadReal) {
    (void)argc;
    const char* name = Argument_GetString(a, 0);
    const RegistryEntry* entry = name ? RegistryFind(name) : nullptr;
    // Reads the number at the start of the text, so a value written as "12abc" gives 12 and one
    // without a leading number gives 0.
    SetRealResult(r, entry ? std::strtod(entry->value, nullptr) : 0.0);
}
FILE_BUILTIN(F_RegistryExists) {
    (void)argc;
    const char* name = Argument_GetString(a, 0);
    SetRealResult(r, name && RegistryFind(name) ? 1.0 : 0.0);
}
// The system's registry is never read or written: the "_ext" forms and the
// root answer nothing.
FILE_BUILTIN(F_RegistryReadStringExt) {
    (void)argc;
    (void)a;
    SetTextResult(r, "");
}
FILE_BUILTIN(F_RegistryAnswerZero) {
    (void)argc;
    (void)a;
    SetRealResult(r, 0.0);
}
FILE_BUILTIN(F_RegistryNothing) {
    (void)argc;
    (void)a;
    (void)r;
}

// ---------------------------------------------------------------------------
// Archives

FILE_BUILTIN(F_ZipUnzip) {
    SetRealResult(r, 0);
    if (argc != 2) {
        Code_Error_Runtime("Wrong number of arguments to function or script.", false);
        return;
    }
    if (ScriptValue_Kind(a[0]) != VALUE_STRING || ScriptValue_Kind(a[1]) != VALUE_STRING || !a[0].str || !a[1].str) {
        Code_Error_Runtime("Wrong type of arguments to zip_unzip()", false);
        return;
    }
    // An archive the game shipped is read from the program folder unless the
    // save area holds one of its name; a missing one fails to open there.
    std::string archive = ReadPath(a[0].str);
    if (archive.empty()) archive = SavePath(a[0].str);
    if (archive.empty()) archive = a[0].str;
    const std::string target = SavePath(a[1].str);
    // The answer is whatever UNZIP returns; the 0 set at the top remains only for refused
    // arguments.
    SetRealResult(r, UNZIP(archive.c_str(), target.c_str(), 0, 0, nullptr));
}

#undef FILE_BUILTIN

}  // namespace

// The head moves on before the entry is freed, because its next pointer is gone afterwards. The
// loop ends with g_Registry null, so the store can be filled again.
void Registry_Free() {
    while (RegistryEntry* entry = g_Registry) {
        g_Registry = entry->next;
        MemMgr_Free(entry->name);
        MemMgr_Free(entry->value);
        MemMgr_Free(entry);
    }
}

// Starts at record 0, although no binary handle uses it, so the whole table is left in its empty
// state. Files still open for writing are committed, not dropped.
void FileBin_ClearTable() {
    for (int i = 0; i < FileSlots; ++i) {
        ReleaseRecord(&g_BinFiles[i]);
        g_BinInUse[i] = false;
    }
}

// Record 0 is the legacy file, so this closes it along with the numbered handles.
void FileText_ClearTable() {
    for (int i = 0; i < FileSlots; ++i) {
        ReleaseRecord(&g_TextFiles[i]);
        g_TextState[i] = TEXT_FREE;
    }
}

void File_CloseAll() {
    FileBin_ClearTable();
    FileText_ClearTable();
}

// ---------------------------------------------------------------------------
// The current INI

namespace {

// Owned here and replaced only through Ini_Open, Ini_OpenFromString and Ini_Close. Null means no
// INI is open.
IniFile* g_Ini = nullptr;

const char* const IniUndefinedRead = "Trying to read from undefined INI file";
const char* const IniUndefinedChange = "Trying to change undefined INI file";

bool IsString(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }
bool IsReal(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_REAL; }
// Null for anything but a string, which lets the lookups below pass their arguments on without a
// type error of their own.
const char* TextOf(const ScriptValue& v) { return IsString(v) ? v.str : nullptr; }

void SetReal(ScriptValue* r, double d) {
    ScriptValue_Free(r);
    ScriptValue_InitReal(r, d);
}
void SetString(ScriptValue* r, const char* text) {
    ScriptValue_Free(r);
    ScriptValue_InitString(r, text ? text : "");
}

// The INI open now; with none, the non-fatal message and null.
IniFile* OpenIni(const char* message) {
    if (!g_Ini) Code_Error_Runtime(message, false);
    return g_Ini;
}

// Skips leading blanks and line ends by hand, then takes the number the text starts with. A key
// without a value reads as 0.
double ReadDecimal(const char* text) {
    if (!text) return 0.0;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    return String_LeadingNumber(text);
}

// Defined a second time because the first section undefines it at its end. This one stays in force
// through the HTTP built-ins.
#define FILE_BUILTIN(name) void name(ScriptValue* r, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* a)

FILE_BUILTIN(F_IniOpenFromString) {
    (void)argc;
    (void)r;
    const char* text = Argument_GetString(a, 0);
    Ini_OpenFromString(text);
}
FILE_BUILTIN(F_IniOpen) {
    (void)argc;
    (void)r;
    if (!IsString(a[0])) {
        // The true makes this the fatal form of the error; the other INI built-ins report wrong
        // types as non-fatal.
        Code_Error_Runtime("invalid parameter", true);
        return;
    }
    Ini_Open(a[0].str);
}
FILE_BUILTIN(F_IniClose) {
    (void)argc;
    (void)a;
    // A save area that cannot be written loses the changes: the trace says so.
    const std::string name = g_Ini && g_Ini->FileName() ? g_Ini->FileName() : "";
    bool written = true;
    char* text = Ini_Close(&written);
    if (!written) g_TraceConsole->Output("The changes of '%s' could not be saved\n", name.c_str());
    SetString(r, text);
    MemMgr_Free(text);
}
FILE_BUILTIN(F_IniReadString) {
    (void)argc;
    IniFile* ini = OpenIni(IniUndefinedRead);
    // With no INI open the result is left as the caller prepared it, and the default is not used.
    // ini_read_real differs: it answers its default.
    if (!ini) return;
    if (!IsString(a[0]) || !IsString(a[1]) || !(IsString(a[2]) || IsReal(a[2]))) {
        Code_Error_Runtime("ini_read_string wrong type of arguments", false);
        SetString(r, "");
        return;
    }
    if (IniKey* key = ini->FindKey(a[0].str, a[1].str)) {
        SetString(r, key->value);
    } else if (IsString(a[2])) {
        SetString(r, a[2].str);
    } else {
        char text[32];
        // A numeric default becomes a whole number, so -3.7 gives "-3". The range test precedes
        // the cast because converting an out-of-range double to int is undefined. Going through
        // int also turns the -0 that -0.5 truncates to into "0". NaN fails the test and is printed
        // as "0".
        const double d = std::trunc(a[2].real);
        if (d >= -2147483648.0 && d <= 2147483647.0)
            std::snprintf(text, sizeof text, "%d", static_cast<int>(d));
        else
            std::snprintf(text, sizeof text, "%.0f", std::isnan(d) ? 0.0 : d);
        SetString(r, text);
    }
}
FILE_BUILTIN(F_IniReadReal) {
    (void)argc;
    SetReal(r, 0.0);
    if (!IsString(a[0]) || !IsString(a[1]) || !IsReal(a[2])) {
        Code_Error_Runtime("ini_read_real wrong type of arguments", false);
        return;
    }
    // Ini_ReadReal checks for an open INI itself and returns the default, with the message, when
    // there is none.
    SetReal(r, Ini_ReadReal(a[0].str, a[1].str, a[2].real));
}
FILE_BUILTIN(F_IniWriteString) {
    (void)argc;
    (void)r;
    IniFile* ini = OpenIni(IniUndefinedRead);
    if (!ini) return;
    if (!IsString(a[0]) || !IsString(a[1]) || !IsString(a[2])) {
        Code_Error_Runtime("Wrong argument types for ini_write_string", false);
        return;
    }
    ini->WriteKey(a[0].str, a[1].str, a[2].str);
}
FILE_BUILTIN(F_IniWriteReal) {
    (void)argc;
    (void)r;
    if (!OpenIni(IniUndefinedRead)) return;
    if (!IsString(a[0]) || !IsString(a[1]) || !IsReal(a[2])) {
        Code_Error_Runtime("Wrong argument types for ini_write_real", false);
        return;
    }
    Ini_WriteReal(a[0].str, a[1].str, a[2].real);
}
FILE_BUILTIN(F_IniKeyExists) {
    (void)argc;
    if (IniFile* ini = OpenIni(IniUndefinedRead)) SetReal(r, ini->FindKey(TextOf(a[0]), TextOf(a[1])) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_IniSectionExists) {
    (void)argc;
    if (IniFile* ini = OpenIni(IniUndefinedRead)) SetReal(r, ini->FindSection(TextOf(a[0])) ? 1.0 : 0.0);
}
FILE_BUILTIN(F_IniKeyDelete) {
    (void)argc;
    (void)r;
    if (IniFile* ini = OpenIni(IniUndefinedChange)) ini->DeleteKey(TextOf(a[0]), TextOf(a[1]));
}
FILE_BUILTIN(F_IniSectionDelete) {
    (void)argc;
    (void)r;
    if (IniFile* ini = OpenIni(IniUndefinedChange)) ini->DeleteSection(TextOf(a[0]));
}

FILE_BUILTIN(F_JsonEncode) {
    (void)argc;
    char* text = nullptr;
    // Anything but a real becomes id -1 instead of being converted.
    const int32_t id = ScriptValue_Kind(a[0]) == VALUE_REAL ? DS_IndexTrunc(a[0].real) : -1;
    if (!Json_MapToText(id, &text)) {
        char message[128];
        std::snprintf(message, sizeof message, "json_encode: the map holds structures nested more than %d deep",
                      Json_MaxDepth);
        Code_Error_Runtime(message, false);
    }
    // Also runs after the error above: text starts as null, and null gives an empty result.
    SetString(r, text);
    MemMgr_Free(text);
}
FILE_BUILTIN(F_JsonDecode) {
    (void)argc;
    SetReal(r, Json_Decode(&a[0]));
}

// ---------------------------------------------------------------------------
// HTTP: the built-ins start requests and answer with their ids; the results
// reach the game as Other event 62 through the completions below.

}  // namespace

namespace {

bool HttpUrlAllowed(const ScriptValue& url) {
    const char* text = TextOf(url);
    return text && (std::strncmp(text, "http://", 7) == 0 || std::strncmp(text, "https://", 8) == 0);
}

// Headers are texts; a number becomes its shortest text. A CR or LF ends a
// key or value, so a map cannot add lines of its own to the request.
std::string HeaderPart(const ScriptValue& v) {
    std::string text;
    if (ScriptValue_Kind(v) == VALUE_STRING)
        text = v.str ? v.str : "";
    else if (ScriptValue_Kind(v) == VALUE_REAL)
        text = ShortestReal(v.real);
    // Without a CR or LF the search gives npos and the whole text is kept. A value of "a", CR, LF,
    // "X: b" shrinks to "a".
    return text.substr(0, text.find_first_of("\r\n"));
}

double HeadersMapReal(const HTTP_REQ_CONTEXT* c) { return static_cast<double>(c->headers_map); }

// Runs as the cleanup of a download to a file, whose user data is the copied path. Clearing the
// pointer keeps a second call from freeing it twice.
void FreeUserPath(HTTP_REQ_CONTEXT* c) {
    MemMgr_Free(c->user_data);
    c->user_data = nullptr;
}

}  // namespace

// Builds one "key: value" line for each entry, each ended by CR LF, in the map's own order. A
// missing map gives an empty text, not null. The caller frees the result.
char* Http_HeadersFromMap(int32_t map) {
    std::string text;
    if (const CDS_Map* m = DSMap_Get(map)) {
        for (const DSMapNode* e = static_cast<const DSMapNode*>(m->FindFirst()); e; e = e->next) {
            const std::string key = HeaderPart(e->key);
            // A key that is empty, neither text nor number, or that starts with a line break would
            // give a line without a name, so the entry is left out.
            if (key.empty()) continue;
            text += key + ": " + HeaderPart(e->value) + "\r\n";
        }
    }
    return CopyText(text.c_str());
}

int Http_ResultToMap(HTTP_REQ_CONTEXT* c, void*, int32_t* mapIndex) {
    // Read before Http_TakeText hands the body's buffer over, since the status below still needs
    // the count. Status 0 means only that bytes arrived: a 404 page with a body gives status 0 and
    // http_status 404.
    const int32_t received = Http_Received(c);
    // The result is text: it ends at the body's first zero byte. The body's
    // buffer becomes the string, so a large download is never copied here.
    char* text = Http_TakeText(c);
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                         {"url", 0.0, c->url ? c->url : ""},
                                         {"result", 0.0, "", text},
                                         {"http_status", static_cast<double>(c->http_status), nullptr},
                                         {"response_headers", HeadersMapReal(c), nullptr},
                                         {"status", received > 0 ? 0.0 : -1.0, nullptr}});
    // Tells the caller which Other event to raise with the map.
    return 62;
}

// Completion of http_get_file. userData is the save path copied when the request started, and it
// is reported as the result even when nothing was written.
int Http_FileResultToMap(HTTP_REQ_CONTEXT* c, void* userData, int32_t* mapIndex) {
    const char* path = static_cast<const char*>(userData);
    // A request that failed leaves the file as it was; a finished one replaces
    // it whole (written beside it, then renamed over it).
    const bool finished = c->downloaded.load(std::memory_order_relaxed) > 0;
    // All three must hold for status 0: bytes arrived, there is a path, and the write succeeded. A
    // full disk therefore shows up as -1 although the download itself went well.
    const bool written = finished && path && LoadSave_WriteWholeFile(path, c->data, Http_Received(c));
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                         {"url", 0.0, c->url ? c->url : ""},
                                         {"result", 0.0, path ? path : ""},
                                         {"http_status", static_cast<double>(c->http_status), nullptr},
                                         {"response_headers", HeadersMapReal(c), nullptr},
                                         {"status", written ? 0.0 : -1.0, nullptr}});
    return 62;
}

int Http_BufferResultToMap(HTTP_REQ_CONTEXT* c, void* userData, int32_t* mapIndex) {
    const int32_t received = Http_Received(c);
    // The pointer carries the buffer's id, not an address. Looking it up now means a buffer
    // deleted while the request ran is found missing and gives status -1, where a kept pointer
    // would dangle.
    IBuffer* buffer = Buffer_Get(static_cast<int>(reinterpret_cast<intptr_t>(userData)));
    double status = -1.0;
    if (buffer) {
        if (received > 0) {
            const int end = CopyMemoryToBuffer(buffer, c->data, received, 0, received, buffer->GetPosition(), true,
                                               false, false);
            // A negative end means the copy failed; the position then stays as it was and the
            // status remains -1. Otherwise the position moves behind the copied bytes, and the map
            // reports it as the result.
            if (end >= 0) {
                buffer->m_Position = end;
                status = 0.0;
            }
        } else {
            // With nothing received the position returns to the start, so the result is 0 and the
            // status -1.
            buffer->m_Position = 0;
        }
    }
    *mapIndex = DSMap_CreateWithEntries({{"id", static_cast<double>(c->id), nullptr},
                                         {"url", 0.0, c->url ? c->url : ""},
                                         {"result", buffer ? static_cast<double>(buffer->GetPosition()) : 0.0, nullptr},
                                         {"http_status", static_cast<double>(c->http_status), nullptr},
                                         {"response_headers", HeadersMapReal(c), nullptr},
                                         {"contentLength", static_cast<double>(received), nullptr},
                                         {"sizeDownloaded", static_cast<double>(received), nullptr},
                                         {"status", status, nullptr}});
    return 62;
}

namespace {

FILE_BUILTIN(F_HttpGet) {
    (void)argc;
    SetReal(r, -1.0);
    if (!HttpUrlAllowed(a[0])) return;
    // Taken before the request starts and returned as its id, so g_HttpId must hold the number the
    // next request will get. The other HTTP built-ins depend on the same order.
    const int32_t id = g_HttpId;
    Http_Get(a[0].str, 0, Http_ResultToMap, nullptr, nullptr);
    SetReal(r, id);
}

FILE_BUILTIN(F_HttpPostString) {
    (void)argc;
    SetReal(r, -1.0);
    if (!HttpUrlAllowed(a[0]) || !IsString(a[1])) return;
    const int32_t id = g_HttpId;
    Http_Post(a[0].str, a[1].str ? a[1].str : "", Http_ResultToMap, nullptr, nullptr);
    SetReal(r, id);
}

FILE_BUILTIN(F_HttpGetFile) {
    (void)argc;
    SetReal(r, -1.0);
    if (!HttpUrlAllowed(a[0]) || !IsString(a[1])) return;
    const std::string path = SavePath(a[1].str ? a[1].str : "");
    // The folders are made now, so that the completion finds them when it writes the file.
    FileName_CreateFolders(path.c_str());
    const int32_t id = g_HttpId;
    // The request gets its own copy of the path because the local string is gone long before the
    // download ends. FreeUserPath releases that copy.
    Http_Get(a[0].str, 0, Http_FileResultToMap, FreeUserPath, CopyText(path.c_str()));
    SetReal(r, id);
}

FILE_BUILTIN(F_HttpRequest) {
    (void)argc;
    SetReal(r, -1.0);
    if (!HttpUrlAllowed(a[0])) return;
    // An omitted or non-text method falls back to GET.
    const char* verb = IsString(a[1]) && a[1].str ? a[1].str : "GET";
    const ScriptValue& body = a[3];
    IBuffer* buffer = nullptr;
    int bufferId = -1;
    if (IsReal(body)) {
        bufferId = Math_RoundInt32(body.real);
        buffer = Buffer_Get(bufferId);
    }
    // A body that is neither text nor a buffer starts nothing.
    if (!IsString(body) && !buffer) return;
    // Built only after the body has been accepted, so the early return above has nothing to free.
    // It is released once the request has been started.
    char* headers = Http_HeadersFromMap(Math_RoundInt32(ScriptValue_AsReal(a[2])));
    const int32_t id = g_HttpId;
    if (IsString(body)) {
        const char* text = body.str ? body.str : "";
        Http_Request(a[0].str, verb, headers, text, static_cast<int32_t>(std::strlen(text)), Http_ResultToMap,
                     nullptr, nullptr);
    } else if (buffer->GetPosition() != 0) {
        // A written buffer is sent as its text, which ends at its first zero
        // byte or at its end.
        const char* bytes = reinterpret_cast<const char*>(buffer->GetData());
        // The search for the zero byte is bounded by the buffer's size, since a buffer need not
        // contain one.
        const int32_t length = bytes ? static_cast<int32_t>(strnlen(bytes, static_cast<size_t>(buffer->GetSize()))) : 0;
        Http_Request(a[0].str, verb, headers, bytes, length, Http_ResultToMap, nullptr, nullptr);
    } else {
        // A buffer still at position 0 is not sent; it receives the response instead. Its id
        // travels inside the pointer and is turned back into a number by Http_BufferResultToMap.
        Http_Request(a[0].str, verb, headers, nullptr, 0, Http_BufferResultToMap, nullptr,
                     reinterpret_cast<void*>(static_cast<intptr_t>(bufferId)));
    }
    MemMgr_Free(headers);
    SetReal(r, id);
}

#undef FILE_BUILTIN

// The group's rows in their order.
const BuiltinRow FileEntries[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_open_read", F_FileOpenRead, 1},
    {"file_open_write", F_FileOpenWrite, 1},
    {"file_open_append", F_FileOpenAppend, 1},
    {"file_close", F_FileClose, 0},
    {"file_read_string", F_FileReadString, 0},
    {"file_read_real", F_FileReadReal, 0},
    {"file_readln", F_FileReadln, 0},
    {"file_eof", F_FileEof, 0},
    {"file_write_string", F_FileWriteString, 1},
    {"file_write_real", F_FileWriteReal, 1},
    {"file_writeln", F_FileWriteln, 0},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_FilenamePart<FileName_GetName>, 1},
    {"filename_path", F_FilenamePart<FileName_GetPath>, 1},
    {"filename_dir", F_FilenamePart<DirectoryOf>, 1},
    {"filename_drive", F_FilenamePart<FileName_GetDrive>, 1},
    {"filename_ext", F_FilenamePart<FileName_GetExt>, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"execute_program", F_ExecuteProgram, 3},
    {"execute_shell", F_ExecuteShell, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    {"registry_write_string", F_RegistryWriteString, 2},
    {"registry_write_real", F_RegistryWriteReal, 2},
    {"registry_read_string", F_RegistryReadString, 1},
    {"registry_read_real", F_RegistryReadReal, 1},
    {"registry_exists", F_RegistryExists, 1},
    {"registry_write_string_ext", F_RegistryNothing, 3},
    {"registry_write_real_ext", F_RegistryNothing, 3},
    {"registry_read_string_ext", F_RegistryReadStringExt, 2},
    {"registry_read_real_ext", F_RegistryAnswerZero, 2},
    {"registry_exists_ext", F_RegistryAnswerZero, 2},
    {"registry_set_root", F_RegistryNothing, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
    {"http_post_string", F_HttpPostString, 2},
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_request", F_HttpRequest, 4},
    {"json_encode", F_JsonEncode, 1},
    {"json_decode", F_JsonDecode, 1},
    {"zip_unzip", F_ZipUnzip, 2},
};

}  // namespace

// Lends the pointer only: the next open or close deletes the object, so it must not be kept.
IniFile* Ini_Current() { return g_Ini; }

// Flushes the INI, then deletes it and clears the pointer. The returned text belongs to the
// caller, who must free it; it is null when no INI was open. written may be null, and with nothing
// open it reports true, since no change was lost.
char* Ini_Close(bool* written) {
    if (written) *written = true;
    if (!g_Ini) return nullptr;
    char* text = g_Ini->Flush(written);
    delete g_Ini;
    g_Ini = nullptr;
    return text;
}

void Ini_Open(const char* fileName) {
    if (!fileName) return;
    // The old INI is flushed before the new one is read, so reopening the same file sees the
    // changes just made. A null name returns above and leaves the current INI open.
    MemMgr_Free(Ini_Close());
    g_Ini = new IniFile(fileName, false);
}

// Unlike Ini_Open, this closes the current INI whatever text is.
void Ini_OpenFromString(const char* text) {
    MemMgr_Free(Ini_Close());
    g_Ini = IniFile::FromString(text);
}

double Ini_ReadReal(const char* section, const char* key, double defaultValue) {
    if (!OpenIni(IniUndefinedRead)) return defaultValue;
    IniKey* k = g_Ini->FindKey(section, key);
    // The default stands for a missing key only. A key that exists but holds no number goes
    // through ReadDecimal.
    return k ? ReadDecimal(k->value) : defaultValue;
}

void Ini_WriteReal(const char* section, const char* key, double value) {
    if (!OpenIni(IniUndefinedRead)) return;
    // "%f" of a large real runs past 300 characters: the text is sized to it.
    char small[64];
    // snprintf returns the full length needed even when the text did not fit, so one call both
    // fills the small buffer and measures. Up to 63 characters fit beside the zero byte.
    int length = std::snprintf(small, sizeof small, "%f", value);
    if (length < static_cast<int>(sizeof small)) {
        g_Ini->WriteKey(section, key, small);
        return;
    }
    // 1e300 needs 308 characters: 301 digits, the point and six decimals. The extra place is for
    // the zero byte that snprintf writes.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), "%f", value);
    g_Ini->WriteKey(section, key, text.c_str());
}

// For an INI the game left open. It does the work of ini_close without a script result to fill,
// and reports a failed save on the message console instead of the trace.
void Ini_CloseAtGameEnd() {
    if (!g_Ini) return;
    const char* name = g_Ini->FileName();
    // Copied first for the message below, because Ini_Close deletes the object that owns the name.
    char* kept = name ? static_cast<char*>(MemMgr_AllocRaw(std::strlen(name) + 1)) : nullptr;
    if (kept) std::memcpy(kept, name, std::strlen(name) + 1);
    bool written = true;
    MemMgr_Free(Ini_Close(&written));
    if (!written) g_MessageConsole->Output("The changes of '%s' could not be saved\n", kept ? kept : "");
    MemMgr_Free(kept);
}

// Must run before the game can open a file: clearing the tables later would close whatever is open
// and make the game's handles invalid.
void InitFileFunctions() {
    FileBin_ClearTable();
    FileText_ClearTable();
    Function_AddRows(FileEntries);
}
