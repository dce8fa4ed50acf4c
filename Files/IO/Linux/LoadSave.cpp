#include "Files/IO/Linux/LoadSave.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Files/Debug/Debug_Console.h"
#include "Platform/MemoryManager.h"

LoadSaveChosenName* LoadSave_ChosenOpenNames = nullptr;
LoadSaveChosenName* LoadSave_ChosenSaveNames = nullptr;

namespace {

// Internal path texts; longer paths are refused rather than cut.
constexpr int PathMax = 4096;

char g_gameName[256] = "";
bool g_roaming = false;
char g_saveArea[PathMax];
bool g_saveAreaKnown = false;  // g_saveArea computed (it may still be empty: none)
char g_programFolder[PathMax];
bool g_programFolderKnown = false;
char g_workingDirectory[PathMax];
bool g_haveWorkingDirectory = false;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Appends text to out (holding used bytes); false when it does not fit.
bool Append(char* out, int size, int* used, const char* text, int length) {
    if (length < 0) length = static_cast<int>(std::strlen(text));
    if (*used + length + 1 > size) return false;
    std::memcpy(out + *used, text, static_cast<size_t>(length));
    *used += length;
    out[*used] = 0;
    return true;
}

// The absolute, normalised form of a name, as the system's full-path query gives
// it: relative names are taken against the current directory, either slash is a
// separator, "." and empty components go and ".." removes the component before
// it (never above the root). A trailing separator is kept. False for an empty
// name or a result that does not fit.
bool FullPath(const char* name, char* out, int size) {
    if (!name || !name[0] || size < 2) return false;
    char joined[PathMax];
    int used = 0;
    joined[0] = 0;
    if (!IsSeparator(name[0])) {
        char cwd[PathMax];
        if (!getcwd(cwd, sizeof cwd)) return false;
        if (!Append(joined, PathMax, &used, cwd, -1) || !Append(joined, PathMax, &used, "/", 1)) return false;
    }
    if (!Append(joined, PathMax, &used, name, -1)) return false;

    int length = 0;
    out[length++] = '/';
    out[length] = 0;
    const char* p = joined;
    while (*p) {
        while (IsSeparator(*p)) ++p;
        const char* start = p;
        while (*p && !IsSeparator(*p)) ++p;
        int n = static_cast<int>(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            // Back to the separator before the last component.
            if (length > 1) {
                --length;  // the separator after the last component
                while (length > 1 && out[length - 1] != '/') --length;
            }
            out[length] = 0;
            continue;
        }
        if (length + n + 2 > size) return false;
        std::memcpy(out + length, start, static_cast<size_t>(n));
        length += n;
        out[length++] = '/';
        out[length] = 0;
    }
    // Every component was followed by a separator; keep one only where the name had it.
    if (length > 1 && !IsSeparator(joined[used - 1])) out[--length] = 0;
    return true;
}

// A folder as a full path with exactly one separator at its end.
bool FolderPath(const char* folder, char* out, int size) {
    if (!FullPath(folder, out, size - 1)) return false;
    size_t length = std::strlen(out);
    if (out[length - 1] != '/') {
        out[length] = '/';
        out[length + 1] = 0;
    }
    return true;
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsChosen(const LoadSaveChosenName* list, const char* fullPath) {
    for (; list; list = list->next)
        if (strcasecmp(list->path, fullPath) == 0) return true;
    return false;
}

void AddChosen(LoadSaveChosenName** list, const char* path) {
    char full[PathMax];
    if (!FullPath(path, full, PathMax)) return;
    auto* node = static_cast<LoadSaveChosenName*>(MemMgr_Alloc(sizeof(LoadSaveChosenName)));
    size_t length = std::strlen(full) + 1;
    node->path = static_cast<char*>(MemMgr_AllocRaw(length));
    std::memcpy(node->path, full, length);
    node->next = *list;
    *list = node;
}

const char* HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
    return nullptr;
}

void ComputeSaveArea() {
    g_saveAreaKnown = true;
    g_saveArea[0] = 0;
    if (!g_gameName[0]) return;

    // A base that is unset, empty or relative is ignored, as the XDG rules say.
    const char* base = std::getenv(g_roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
    char folder[PathMax];
    int used = 0;
    folder[0] = 0;
    if (base && base[0] == '/') {
        if (!Append(folder, PathMax, &used, base, -1)) return;
    } else {
        const char* home = HomeFolder();
        if (!home || !Append(folder, PathMax, &used, home, -1) ||
            !Append(folder, PathMax, &used, g_roaming ? "/.config" : "/.local/share", -1))
            return;
    }
    if (!Append(folder, PathMax, &used, "/", 1) || !Append(folder, PathMax, &used, g_gameName, -1)) return;
    if (!FolderPath(folder, g_saveArea, PathMax)) g_saveArea[0] = 0;
}

void ComputeProgramFolder() {
    g_programFolderKnown = true;
    g_programFolder[0] = 0;
    char exe[PathMax];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        if (!getcwd(exe, sizeof exe - 2)) return;
        n = static_cast<ssize_t>(std::strlen(exe));
        exe[n++] = '/';
    }
    exe[n] = 0;
    char* slash = std::strrchr(exe, '/');
    slash[1] = 0;
    if (!FolderPath(exe, g_programFolder, PathMax)) g_programFolder[0] = 0;
}

// Copies the result into the caller's buffer, or leaves it empty when it does not fit.
void Store(char* out, int bufferSize, const char* first, const char* second) {
    size_t a = std::strlen(first), b = second ? std::strlen(second) : 0;
    if (a + b + 1 > static_cast<size_t>(bufferSize)) {
        out[0] = 0;
        return;
    }
    std::memcpy(out, first, a);
    if (b) std::memcpy(out + a, second, b);
    out[a + b] = 0;
}

// Opens a mapped path for reading; folders (which open here, unlike on the
// system the engine was designed for) do not count.
FILE* OpenForReading(const char* path) {
    if (!path || !path[0]) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    struct stat info;
    if (fstat(fileno(f), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// Creates every missing folder of the path's folder part (before its last separator).
void CreateFolders(const char* path) {
    char folder[PathMax];
    size_t length = std::strlen(path);
    if (length >= sizeof folder) return;
    std::memcpy(folder, path, length + 1);
    for (size_t i = 1; i < length; ++i) {
        if (folder[i] != '/') continue;
        folder[i] = 0;
        if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
            folder[i] = '/';
            return;
        }
        folder[i] = '/';
    }
}

}  // namespace

void LoadSave_SetGameName(const char* name) {
    size_t used = 0;
    if (name) {
        while (*name == '.') ++name;  // a leading dot would hide the folder, or climb out of the base
        for (; *name && used + 1 < sizeof g_gameName; ++name) g_gameName[used++] = IsSeparator(*name) ? '_' : *name;
    }
    g_gameName[used] = 0;
    g_saveAreaKnown = false;
}

void LoadSave_SetSaveAreaRoaming(bool roaming) {
    g_roaming = roaming;
    g_saveAreaKnown = false;
}

const char* LoadSave_GetSaveArea() {
    if (!g_saveAreaKnown) ComputeSaveArea();
    return g_saveArea[0] ? g_saveArea : nullptr;
}

void LoadSave_SetProgramFolder(const char* folder) {
    if (!folder || !folder[0]) {
        g_programFolderKnown = false;
        return;
    }
    g_programFolderKnown = FolderPath(folder, g_programFolder, PathMax);
}

const char* LoadSave_GetProgramFolder() {
    if (!g_programFolderKnown) ComputeProgramFolder();
    return g_programFolder;
}

void LoadSave_SetWorkingDirectory(const char* folder) {
    g_haveWorkingDirectory = folder && folder[0] && FolderPath(folder, g_workingDirectory, PathMax);
}

const char* LoadSave_GetWorkingDirectory() { return g_haveWorkingDirectory ? g_workingDirectory : nullptr; }

void LoadSave_AddChosenOpenName(const char* path) { AddChosen(&LoadSave_ChosenOpenNames, path); }
void LoadSave_AddChosenSaveName(const char* path) { AddChosen(&LoadSave_ChosenSaveNames, path); }

void LoadSave_ClearChosenNames() {
    for (LoadSaveChosenName** list : {&LoadSave_ChosenOpenNames, &LoadSave_ChosenSaveNames}) {
        while (LoadSaveChosenName* node = *list) {
            *list = node->next;
            MemMgr_Free(node->path);
            MemMgr_Free(node);
        }
    }
}

void LoadSave_GetSavePath(char* out, int bufferSize, const char* name) {
    if (!out || bufferSize < 1) return;
    out[0] = 0;
    char full[PathMax];
    if (!FullPath(name, full, PathMax)) return;
    bool chosen = IsChosen(LoadSave_ChosenSaveNames, full);

    const char* saveArea = LoadSave_GetSaveArea();
    const char* remainder = nullptr;
    char cwd[PathMax];
    if (saveArea) {
        const char* working = LoadSave_GetWorkingDirectory();
        if (getcwd(cwd, sizeof cwd) && StartsWith(full, cwd)) {
            remainder = full + std::strlen(cwd);
        } else if (working && StartsWith(full, working)) {
            remainder = full + std::strlen(working);
        } else if (StartsWith(full, saveArea)) {
            remainder = full + std::strlen(saveArea);
        }
    }
    if (remainder) {
        Store(out, bufferSize, saveArea, remainder);
        if (chosen && out[0]) g_TraceConsole->Output("Warning! Save location - redirected to: '%s'\n", out);
    } else if (chosen) {
        Store(out, bufferSize, full, nullptr);
    } else {
        g_TraceConsole->Output("Error! not allowing save with filename '%s'\n", full);
    }
}

void LoadSave_GetProgramPath(char* out, int bufferSize, const char* name) {
    if (!out || bufferSize < 1) return;
    out[0] = 0;
    char full[PathMax];
    if (!FullPath(name, full, PathMax)) return;

    const char* program = LoadSave_GetProgramFolder();
    const char* working = LoadSave_GetWorkingDirectory();
    char cwd[PathMax];
    if (getcwd(cwd, sizeof cwd) && StartsWith(full, cwd)) {
        if (StartsWith(full, program)) Store(out, bufferSize, full, nullptr);
        else Store(out, bufferSize, program, full + std::strlen(cwd));
    } else if (working && StartsWith(full, working)) {
        Store(out, bufferSize, program, full + std::strlen(working));
    } else if (IsChosen(LoadSave_ChosenOpenNames, full)) {
        Store(out, bufferSize, full, nullptr);
    }
}

bool LoadSave_WriteSaveFile(const char* name, const void* data, int size) {
    char path[LoadSave_PathSize];
    LoadSave_GetSavePath(path, sizeof path, name);
    if (!path[0]) return false;
    CreateFolders(path);
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    if (data && size > 0) std::fwrite(data, 1, static_cast<size_t>(size), f);
    std::fclose(f);
    return true;
}

void* LoadSave_ReadWholeFile(const char* path, int* size) {
    FILE* f = OpenForReading(path);
    if (!f) return nullptr;
    std::setvbuf(f, nullptr, _IOFBF, 0x8000);
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    // Blocks and their sizes are 32-bit in the engine.
    if (length < 0 || length > INT32_MAX - 1 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    void* block = MemMgr_Alloc(length > 0 ? static_cast<size_t>(length) : 1);
    if (length > 0) std::fread(block, 1, static_cast<size_t>(length), f);
    std::fclose(f);
    if (size) *size = static_cast<int>(length);
    return block;
}

void* LoadSave_ReadSaveFile(const char* name, int* size) {
    char path[LoadSave_PathSize];
    LoadSave_GetSavePath(path, sizeof path, name);
    return LoadSave_ReadWholeFile(path, size);
}

void* LoadSave_ReadProgramFile(const char* name, int* size) {
    char path[LoadSave_PathSize];
    LoadSave_GetProgramPath(path, sizeof path, name);
    return LoadSave_ReadWholeFile(path, size);
}

bool LoadSave_SaveFileExists(const char* name) {
    char path[LoadSave_PathSize];
    LoadSave_GetSavePath(path, sizeof path, name);
    FILE* f = OpenForReading(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool LoadSave_ProgramFileExists(const char* name) {
    char path[LoadSave_PathSize];
    LoadSave_GetProgramPath(path, sizeof path, name);
    FILE* f = OpenForReading(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

void LoadSave_WadFound(const void* data, int size) {
    (void)data;
    (void)size;
}

void LoadSave_ApplyOptions() {}
