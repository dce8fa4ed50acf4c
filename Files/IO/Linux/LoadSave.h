// The save area and the two file-name mappings every file access goes through:
// names written are confined to the save area (a per-user folder named after
// the game), names read are resolved against the program folder. Names the user
// picked in a file dialog are exempt. Also the whole-file helpers built on them.
//
// On this platform the save area is $XDG_DATA_HOME/<game name>/ (default
// ~/.local/share/<game name>/), or $XDG_CONFIG_HOME/<game name>/ (default
// ~/.config/<game name>/) for the roaming variant. Backslashes in names are
// separators, as game code written for Windows expects.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

// Size of the path buffers of the whole-file helpers.
constexpr int LoadSave_PathSize = 2048;

// ---------------------------------------------------------------------------
// Folders

// The game's display name, which names the save area. Separators become '_' and
// leading dots are dropped; with no usable name there is no save area and every
// write is refused. Clears the cached save area.
void LoadSave_SetGameName(const char* name);
// Roaming variant of the save area (the game's option flag 0x2000). Clears the
// cached save area.
void LoadSave_SetSaveAreaRoaming(bool roaming);
// The save area, ending with '/', computed on first use and cached; null when it
// cannot be determined (no game name, no home folder). Nothing creates it here:
// the first write does.
const char* LoadSave_GetSaveArea();

// The folder game files are read from. Null (the start) means the program's own
// folder, since the game data is inside the program.
void LoadSave_SetProgramFolder(const char* folder);
// The program folder as a full path ending with '/'.
const char* LoadSave_GetProgramFolder();

// The folder of the game file (the working_directory variable); null: absent,
// and its mapping rule is skipped.
void LoadSave_SetWorkingDirectory(const char* folder);
// Full path ending with '/', or null.
const char* LoadSave_GetWorkingDirectory();

// ---------------------------------------------------------------------------
// Names chosen in the open and save dialogs: newest first, kept for the run.

struct LoadSaveChosenName {
    LoadSaveChosenName* next;
    char* path;  // full path, own managed copy
};
extern LoadSaveChosenName* LoadSave_ChosenOpenNames;
extern LoadSaveChosenName* LoadSave_ChosenSaveNames;
void LoadSave_AddChosenOpenName(const char* path);
void LoadSave_AddChosenSaveName(const char* path);
// Forgets every chosen name (the end of a run).
void LoadSave_ClearChosenNames();

// ---------------------------------------------------------------------------
// Mappings. Each writes the mapped path, or an empty string, into out (which
// holds bufferSize bytes). A null name, or a result that does not fit, gives
// the empty string (the latter with a console line). Folder prefixes match
// whole components only. A write mapping whose folders below the save area
// pass through a link leading out of it is refused.

// For writing: into the save area, or in place for a chosen save name.
void LoadSave_GetSavePath(char* out, int bufferSize, const char* name);
// For reading: against the program folder, or in place for a chosen open name.
void LoadSave_GetProgramPath(char* out, int bufferSize, const char* name);

// ---------------------------------------------------------------------------
// Writing. Every writer of the engine changes files through the functions
// below, with a mapped (or otherwise real) path.
//
// Below the save area each folder is entered from the save area's root with
// O_NOFOLLOW | O_DIRECTORY, so a link planted there, or a folder swapped for a
// link after the name was mapped, cannot lead a write out; missing folders are
// made on the way. A path outside the save area (a name chosen in a save
// dialog) has its folder taken as it is, and made only by
// LoadSave_CreateFolder. At the file itself a link, a folder or anything else
// but a plain file is refused; a plain file is never written in place but
// replaced whole, so its other links keep the old bytes. Refusals are said on
// the trace console.

enum class LoadSaveWriteMode {
    Truncate,  // starts empty
    Update,    // starts with the old bytes (none for a new file), at position 0
    Append,    // the same; every write goes to the end
};
// A file written by a stream (the file built-ins' handles): the stream writes
// into a temporary beside the file, which takes the file's place only when
// committed. Until then, and for good when the run dies or the commit fails,
// the old file stays as it was: appending to a file can lose the new tail,
// never what it held.
struct LoadSaveReplacement;
// A replacement for the file at path, or null (said on the trace console). For
// Update and Append the stream starts with the file's bytes or, for a file not
// there, with those of the file at source (a path read as it is; null: none).
LoadSaveReplacement* LoadSave_OpenReplacement(const char* path, LoadSaveWriteMode mode, const char* source = nullptr);
// The stream, open for reading and writing.
FILE* LoadSave_ReplacementStream(const LoadSaveReplacement* replacement);
// Empties what was written (the stream at position 0); the old file stays.
bool LoadSave_RestartReplacement(LoadSaveReplacement* replacement);
// Puts what was written in the file's place, looking at the name again as the
// open did; true when placed. A failure keeps the old file and is said on the
// trace console. Closes the stream and ends the replacement either way.
bool LoadSave_CommitReplacement(LoadSaveReplacement* replacement);
// Creates the folder and its missing parents; true when it is a folder afterwards.
bool LoadSave_CreateFolder(const char* path);
// Removes a file (never a folder); true when it was removed.
bool LoadSave_DeleteFile(const char* path);
// Gives a file a new name (whose folder must exist); true when renamed.
bool LoadSave_RenameFile(const char* from, const char* to);

// ---------------------------------------------------------------------------
// Whole files

// Maps the name for writing and writes the block as the whole file. True when
// written.
bool LoadSave_WriteSaveFile(const char* name, const void* data, int size);
// Writes the block as the whole file at a real path: into a new file beside it
// (".~vn<pid>.<n>.tmp") that then replaces it, so a failed or interrupted write
// keeps the old file (and says so on the trace console). A link or a folder at
// the path is not written through. True when written.
bool LoadSave_WriteWholeFile(const char* path, const void* data, int size);
// Where LoadSave_WriteFileFrom takes its bytes: fills up to size bytes of
// buffer and gives how many it filled, 0 at the end, or -1 when the source failed.
using LoadSaveSource = int64_t (*)(void* context, void* buffer, int64_t size);
enum class LoadSaveStreamResult { Written, SourceFailed, WriteFailed };
// The same replacement as LoadSave_WriteWholeFile for bytes taken from a source
// block by block, so a file of any size costs one block of memory. When the
// source fails the new file is dropped and the old one kept, with nothing on
// the console (the caller says why); a write failure is reported as there.
// Without flush the bytes are not forced to the disk before the file takes its
// place: for copies that can be made again (unpacked archives), where a flush
// per file would cost more than the copying.
LoadSaveStreamResult LoadSave_WriteFileFrom(const char* path, LoadSaveSource source, void* context,
                                            bool flush = true);
// Whether a name (without its folder) is one of those temporary files.
bool LoadSave_IsTemporaryName(const char* name);
// Removes the temporary files a run stopped in the middle of a write left
// anywhere in the save area; those of processes still running stay. Links are
// never followed.
void LoadSave_RemoveStaleTemporaries();
// A new zero-filled managed block with the whole file (1 byte for an empty file),
// or null; the size goes through size when it is not null. The caller frees it.
void* LoadSave_ReadWholeFile(const char* path, int* size);
void* LoadSave_ReadSaveFile(const char* name, int* size);
void* LoadSave_ReadProgramFile(const char* name, int* size);
// Whether the mapped file opens for reading (folders do not count).
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_ProgramFileExists(const char* name);

// Forgets which folders below the save area were seen to be real folders
// (the link check remembers them); called whenever folders are deleted.
void LoadSave_ForgetFolders();

// The open-file dialog for the game file ("All Files (*.*)", through the file
// picker of System/Dialog): a new managed path (UTF-8, whole), or null when
// cancelled.
char* LoadSave_OpenGameDialog();

// Start-up hooks; nothing to do on this platform.
void LoadSave_WadFound(const void* data, int size);
void LoadSave_ApplyOptions();
