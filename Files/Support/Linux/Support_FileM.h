// File-system services behind the file and folder built-ins: opening documents
// and starting programs, existence tests, folder creation and deletion, path
// splitting, the file search, file attributes and the game's private temporary
// folder. Paths are narrow UTF-8 texts; backslashes separate as well as '/'.
//
// Main thread only.
#pragma once

#include <cstdint>

// Attribute bits of the file search and file_attributes.
constexpr int FileAttr_ReadOnly = 0x01;   // the owner may not write it
constexpr int FileAttr_Hidden = 0x02;     // its name starts with a dot
constexpr int FileAttr_System = 0x04;     // never set here
constexpr int FileAttr_Directory = 0x10;
constexpr int FileAttr_Archive = 0x20;    // a plain file
constexpr int FileAttr_Mask = 0x37;

// Opens the file in the folder: a program or script that can be run (found as
// ExecuteProgram finds it) is started with the parameters as ExecuteProgram
// starts it, without waiting; anything else (a document, a URL) goes to the
// desktop's handler (xdg-open, found on PATH) as one argument, without the
// parameters. True when it was started.
bool ExecuteShell(const char* file, const char* parameters, const char* folder);
// A web or mail address: http://, https:// or mailto: (in any case) with
// something after it.
bool Shell_IsWebAddress(const char* url);
// The one way game code opens an address (url_open and action_webpage): a web
// or mail address goes whole, as one argument, to the desktop's opener
// (xdg-open, found on PATH) in the folder (null: the current one). Anything
// else (file:, a program's own scheme, a plain path or program name) is
// refused: nothing is started. True when the opener was started.
bool ShellOpenURL(const char* url, const char* folder);
// Starts the program (found on PATH) with the arguments split as the command
// line is (double quotes group, no shell sees them), in the folder (null: the
// current one). With wait it blocks until the program ends, pumping the
// window's messages every 50 ms. True when it was started.
bool ExecuteProgram(const char* program, const char* arguments, const char* folder, bool wait);
// Collects children that ended without being waited for (every frame).
void Program_ReapChildren();

// A new managed text, or null when the current folder cannot be read.
char* Directory_GetCurrent();
// A file that is neither a folder nor a device.
bool File_Exists(const char* path);
bool Directory_Exists(const char* path);
// Creates the folder and its missing parents, outermost first; true when it
// exists afterwards.
bool Directory_Create(const char* path);
// Deletes the folder and everything in it; null does nothing.
void Directory_Delete(const char* path);
// Links are removed, never followed; read-only entries are made writable
// first. The first entry that cannot go stops the walk: false.
bool Directory_DeleteTree(const char* path);

// New managed texts. The folder part before the last backslash (or, with none,
// the last '/'); empty without a separator or when it stands first.
char* FileName_GetPath(const char* path);
// Always empty here: paths have no drive letters.
char* FileName_GetDrive(const char* path);
// The part after the last backslash (or '/'); the whole path without one.
char* FileName_GetName(const char* path);
// The last dot of the name part and what follows it; empty without one.
char* FileName_GetExt(const char* path);
// Removes one final separator when the path has at least 2 characters.
char* Path_StripTrailingSlash(char* path);
bool FileName_IsDotEntry(const char* name);

// A new managed copy of the temporary folder's path, or null before File_Init.
char* TempDirectory_Get();
// Makes the temporary folder "vn_ttt_XXXXXX" (mkdtemp: a name nobody can take
// in advance, mode 0700) under $TMPDIR, $TMP or the system's temporary folder.
// When it cannot be made there is none (said on stderr), never a path that
// names something else.
void TempDirectory_Init();
void TempDirectory_Create(const char* base);

// Module start-up and shutdown: the temporary folder lives between them.
void File_Init();
void File_Final();

struct FileFindList;
// Lists the names matching each pattern ("folder/mask", the mask in shell
// wildcards), the save area's first, through FileFind_AddName. Folders are
// taken only with the folder bit in the filter; other entries when the filter
// has no other bit or shares one with theirs.
void File_FindFirst(FileFindList* list, const char* savePattern, const char* programPattern, double filter);
// The attribute bits of the first entry matching the path; 0 for none.
int File_GetAttributes(const char* path);
