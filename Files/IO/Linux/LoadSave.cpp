#include "Files/IO/Linux/LoadSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Linux/InputQueryM.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/FilePicker.h"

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
// it: relative names are taken against the current directory (read into
// cwdOut, PathMax bytes, when given; it is left alone for absolute names), either slash is a
// separator, "." and empty components go and ".." removes the component before
// it (never above the root). A trailing separator is kept. False for an empty
// name or a result that does not fit.
bool FullPath(const char* name, char* out, int size, char* cwdOut = nullptr) {
    if (!name || !name[0] || size < 2) return false;
    char joined[PathMax];
    int used = 0;
    joined[0] = 0;
    if (!IsSeparator(name[0])) {
        char own[PathMax];
        char* cwd = cwdOut ? cwdOut : own;
        if (!getcwd(cwd, PathMax)) return false;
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

// Whether the folder (with or without its final '/') holds the path: the prefix
// must end at a separator, so "/g/game2" is not inside "/g/game". The length of
// the matched prefix, without a final '/', or -1.
int FolderPrefix(const char* path, const char* folder) {
    size_t length = std::strlen(folder);
    if (length > 1 && folder[length - 1] == '/') --length;
    if (std::strncmp(path, folder, length) != 0) return -1;
    if (length == 1 && folder[0] == '/') return 0;  // the root holds everything
    return path[length] == '/' || path[length] == 0 ? static_cast<int>(length) : -1;
}

// Chosen names are full paths compared byte for byte: two names that differ
// only in case are two files here.
bool IsChosen(const LoadSaveChosenName* list, const char* fullPath) {
    for (; list; list = list->next)
        if (std::strcmp(list->path, fullPath) == 0) return true;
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

// Copies the result into the caller's buffer. A result that does not fit is
// refused whole, with a console line: a cut path would name another file.
void Store(char* out, int bufferSize, const char* first, const char* second) {
    size_t a = std::strlen(first), b = second ? std::strlen(second) : 0;
    if (a + b + 1 > static_cast<size_t>(bufferSize)) {
        out[0] = 0;
        g_TraceConsole->Output("Error! file name too long (%zu bytes, room for %d): '%.64s...'\n", a + b, bufferSize - 1,
                               first);
        return;
    }
    std::memcpy(out, first, a);
    if (b) std::memcpy(out + a, second, b);
    out[a + b] = 0;
}

// realpath of the longest existing ancestor of path, with the rest appended:
// where the path would land once its folders exist.
bool ResolvePath(const char* path, char* out) {
    char head[PathMax];
    size_t length = std::strlen(path);
    if (length >= sizeof head) return false;
    std::memcpy(head, path, length + 1);
    while (length > 1 && head[length - 1] == '/') head[--length] = 0;
    size_t cut = length;
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(head, resolved)) {
            size_t used = std::strlen(resolved);
            const char* rest = path + cut;
            while (*rest == '/') ++rest;
            if (used + std::strlen(rest) + 2 > PathMax) return false;
            std::memcpy(out, resolved, used + 1);
            if (*rest) {
                if (used > 1) out[used++] = '/';
                std::memcpy(out + used, rest, std::strlen(rest) + 1);
            }
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        char* slash = std::strrchr(head, '/');
        if (!slash || slash == head) return false;
        *slash = 0;
        cut = static_cast<size_t>(slash - head);
    }
}

// Folders below the save area already seen to be real folders, or links that
// land inside it:
// the mapping runs for every file access, and a look at the file system costs
// far more than the text work. Nothing in the engine turns a folder into a
// link; LoadSave_ForgetFolders empties the list whenever the engine deletes
// folders.
constexpr int KnownFolderCount = 32;
std::string g_knownFolders[KnownFolderCount];
int g_knownNext = 0;
// The save area with its links resolved, and the save area it was made for.
std::string g_resolvedFor, g_resolvedArea;

bool IsKnownFolder(const char* folder, size_t length) {
    for (const std::string& known : g_knownFolders)
        if (known.size() == length && std::memcmp(known.data(), folder, length) == 0) return true;
    return false;
}

void RememberFolder(const char* folder, size_t length) {
    g_knownFolders[g_knownNext].assign(folder, length);
    g_knownNext = (g_knownNext + 1) % KnownFolderCount;
}

// Whether the folders of a mapped path below the save area stay in it: a
// link there may not lead a write out. Only the folders below the save area
// are looked at (the save area itself may be a link the user made); the
// common case, no link, costs one lstat per level.
bool StaysInSaveArea(const char* mapped, const char* saveArea) {
    int start = FolderPrefix(mapped, saveArea);
    if (start < 0) return false;
    const char* last = std::strrchr(mapped, '/');
    char folder[PathMax];
    for (const char* p = mapped + start + 1; p <= last; ++p) {
        if (*p != '/' || p[-1] == '/') continue;  // each folder once, doubled separators skipped
        size_t length = static_cast<size_t>(p - mapped);
        if (IsKnownFolder(mapped, length)) continue;
        std::memcpy(folder, mapped, length);
        folder[length] = 0;
        struct stat info;
        if (lstat(folder, &info) != 0) return true;  // nothing further exists: no link either
        if (S_ISDIR(info.st_mode)) {
            RememberFolder(mapped, length);
            continue;
        }
        if (!S_ISLNK(info.st_mode)) continue;
        // A link must land inside; the levels below it are then looked at
        // through it, so a link further down is caught in its turn.
        char target[PathMax];
        if (g_resolvedFor != saveArea) {
            char area[PathMax];
            if (!ResolvePath(saveArea, area)) return false;
            g_resolvedFor = saveArea;
            g_resolvedArea = area;
        }
        if (!ResolvePath(folder, target) || FolderPrefix(target, g_resolvedArea.c_str()) < 0) return false;
        RememberFolder(mapped, length);
    }
    return true;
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

// ---------------------------------------------------------------------------
// The checked way to every write

void SayRefused(const char* path) { g_TraceConsole->Output("Error! not allowing save with filename '%s'\n", path); }

// The length of the save area's part of a path, or -1 when the path is not
// in the save area.
int SaveAreaPrefix(const char* path) {
    const char* area = LoadSave_GetSaveArea();
    return area ? FolderPrefix(path, area) : -1;
}

// Opens the first length bytes of path as a folder. Below the save area each
// folder is entered by itself, without following links, and made when missing
// and create is set; a folder that is a link (wherever it leads) refuses the
// path, with a console line. Elsewhere the folder is taken as it is (and must
// exist). The descriptor, or -1 with errno set.
int OpenFolder(const char* path, size_t length, bool create) {
    std::string folder(path, length);
    int start = SaveAreaPrefix(folder.c_str());
    if (start < 0) {
        if (folder.empty()) folder = path[0] == '/' ? "/" : ".";
        return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // The save area itself may be a link the user made: it is taken as it is.
    std::string root = start > 0 ? folder.substr(0, static_cast<size_t>(start)) : std::string("/");
    if (create) Directory_Create(root.c_str());
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t at = static_cast<size_t>(start); fd >= 0 && at < length;) {
        while (at < length && path[at] == '/') ++at;
        size_t end = at;
        while (end < length && path[end] != '/') ++end;
        std::string part(path + at, end - at);
        at = end;
        if (part.empty() || part == ".") continue;
        int next = part == ".." ? -1 : openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (part == "..") errno = ENOTDIR;  // mapped paths have none: never climb
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST)
                next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        int error = errno;
        close(fd);
        fd = next;
        if (fd < 0) {
            if (error == ELOOP || error == ENOTDIR) SayRefused(path);
            errno = error;
        }
    }
    return fd;
}

// Opens the folder a file path lies in; *leaf is the file's name in path
// (empty for a path that ends with a separator).
int OpenFolderOf(const char* path, bool create, const char** leaf) {
    const char* slash = std::strrchr(path, '/');
    *leaf = slash ? slash + 1 : path;
    return OpenFolder(path, slash ? static_cast<size_t>(slash - path) : 0, create);
}

// A new file of the whole-file writes' temporary names in the folder, for
// reading and writing; its name goes into name (64 bytes). -1 when none can be made.
int CreateTemporary(int folder, char* name, mode_t mode) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, 64, ".~vn%d.%u.tmp", static_cast<int>(getpid()), ++counter);
        int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes the whole block to the descriptor; 0 or the error.
int WriteAll(int fd, const void* data, int64_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

// ".~vn<pid>.<n>.tmp"; the pid through pid when it is one.
bool ParseTemporaryName(const char* name, long* pid) {
    if (std::strncmp(name, ".~vn", 4) != 0) return false;
    const char* p = name + 4;
    char* end = nullptr;
    if (*p < '0' || *p > '9') return false;
    long value = std::strtol(p, &end, 10);
    if (*end != '.' || end[1] < '0' || end[1] > '9') return false;
    p = end + 1;
    while (*p >= '0' && *p <= '9') ++p;
    if (std::strcmp(p, ".tmp") != 0) return false;
    if (pid) *pid = value;
    return true;
}

// Removes the stale temporaries in the open folder (closed here) and in the
// folders below it, down to depth levels.
void RemoveTemporariesIn(int fd, int depth) {
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    std::vector<std::string> below;
    while (dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (FileName_IsDotEntry(name)) continue;
        struct stat info;
        if (fstatat(dirfd(folder), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            below.emplace_back(name);
            continue;
        }
        long pid = 0;
        if (!S_ISREG(info.st_mode) || !ParseTemporaryName(name, &pid)) continue;
        // A write of this process (a worker's) or of another copy of the game
        // may be under way: only a writer that is gone left its file for good.
        if (pid == getpid() || (pid > 0 && pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)))
            continue;
        unlinkat(dirfd(folder), name, 0);
    }
    if (depth > 0) {
        for (const std::string& name : below) {
            int next = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) RemoveTemporariesIn(next, depth - 1);
        }
    }
    closedir(folder);
}

}  // namespace

void LoadSave_ForgetFolders() {
    for (std::string& known : g_knownFolders) known.clear();
    g_resolvedFor.clear();
}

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
    char cwd[PathMax];
    cwd[0] = 0;
    if (!FullPath(name, full, PathMax, cwd)) {
        if (name && name[0]) g_TraceConsole->Output("Error! file name too long: '%.64s...'\n", name);
        return;
    }
    bool chosen = IsChosen(LoadSave_ChosenSaveNames, full);

    const char* saveArea = LoadSave_GetSaveArea();
    const char* remainder = nullptr;
    int prefix = -1;
    if (saveArea) {
        // A path already in the save area stays: the current folder may lie
        // above it ($HOME), and mapping again would nest it.
        const char* working = LoadSave_GetWorkingDirectory();
        if ((prefix = FolderPrefix(full, saveArea)) >= 0) {
            remainder = full + prefix;
            if (*remainder == '/') ++remainder;
        } else if ((cwd[0] || getcwd(cwd, sizeof cwd)) && (prefix = FolderPrefix(full, cwd)) >= 0) {
            remainder = full + prefix;
        } else if (working && (prefix = FolderPrefix(full, working)) >= 0) {
            remainder = full + prefix;
            if (*remainder == '/') ++remainder;
        }
    }
    if (remainder) {
        Store(out, bufferSize, saveArea, remainder);
        if (out[0] && !StaysInSaveArea(out, saveArea)) {
            g_TraceConsole->Output("Error! not allowing save with filename '%s'\n", out);
            out[0] = 0;
            return;
        }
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
    char cwd[PathMax];
    cwd[0] = 0;
    if (!FullPath(name, full, PathMax, cwd)) return;

    const char* program = LoadSave_GetProgramFolder();
    const char* working = LoadSave_GetWorkingDirectory();
    int prefix = -1;
    if ((cwd[0] || getcwd(cwd, sizeof cwd)) && (prefix = FolderPrefix(full, cwd)) >= 0) {
        if (FolderPrefix(full, program) >= 0) Store(out, bufferSize, full, nullptr);
        else Store(out, bufferSize, program, full + prefix);
    } else if (working && (prefix = FolderPrefix(full, working)) >= 0) {
        Store(out, bufferSize, program, full + prefix + (full[prefix] == '/' ? 1 : 0));
    } else if (IsChosen(LoadSave_ChosenOpenNames, full)) {
        Store(out, bufferSize, full, nullptr);
    }
}

namespace {

// The folder a file is about to be replaced in, opened the checked way, when
// the name holds nothing but a plain file or nothing at all: a link would be
// written through, a folder replaced. -1, said on the trace console, otherwise.
int OpenReplacedFolder(const char* path, const char** leaf) {
    int folder = OpenFolderOf(path, true, leaf);
    if (folder < 0) {
        if (errno != ELOOP && errno != ENOTDIR)
            g_TraceConsole->Output("Cannot write '%s': %s\n", path, std::strerror(errno));
        return -1;
    }
    struct stat info;
    if (!(*leaf)[0] || (fstatat(folder, *leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode))) {
        g_TraceConsole->Output("Cannot write '%s': not a plain file\n", path);
        close(folder);
        return -1;
    }
    return folder;
}

// Writes what fill puts into the descriptor; fill gives 0 or the error, or
// SourceFailure when the bytes could not be had.
constexpr int SourceFailure = -1;

template <typename Fill>
LoadSaveStreamResult WriteThroughTemporary(const char* path, Fill fill, bool flush = true) {
    if (!path || !path[0]) return LoadSaveStreamResult::WriteFailed;
    const char* leaf = nullptr;
    int folder = OpenReplacedFolder(path, &leaf);
    if (folder < 0) return LoadSaveStreamResult::WriteFailed;
    // The bytes go to a new file beside the target, which then takes the
    // target's place in one step: a crash or a full disk mid-write leaves the
    // old file whole, and a file with other links is replaced, not changed.
    // Its name is short whatever the target's, and in the same folder, so the
    // rename stays on one file system.
    char temporary[64];
    int fd = CreateTemporary(folder, temporary, 0666);
    if (fd < 0) {
        g_TraceConsole->Output("Cannot write '%s': %s\n", path, std::strerror(errno));
        close(folder);
        return LoadSaveStreamResult::WriteFailed;
    }
    int error = fill(fd);
    if (!error && flush && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && renameat(folder, temporary, folder, leaf) != 0) error = errno;
    if (error) unlinkat(folder, temporary, 0);
    close(folder);
    if (error == SourceFailure) return LoadSaveStreamResult::SourceFailed;
    if (error) {
        g_TraceConsole->Output("Cannot write '%s': %s; the old file is kept\n", path, std::strerror(error));
        return LoadSaveStreamResult::WriteFailed;
    }
    return LoadSaveStreamResult::Written;
}

// A plain file opened for reading, without waiting on whatever took its place
// (a pipe is refused: EINVAL); -1 when there is none. A link is followed only
// when asked.
int OpenPlainForReading(int folder, const char* name, bool follow) {
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Copies what is left of from into to; 0 or the error.
int CopyAll(int from, int to) {
    std::vector<char> block(0x10000);
    for (;;) {
        ssize_t n = read(from, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (int error = WriteAll(to, block.data(), n)) return error;
    }
}

}  // namespace

struct LoadSaveReplacement {
    FILE* stream;
    int folder;  // where the temporary lies
    char temporary[64];
    std::string path;
};

bool LoadSave_WriteWholeFile(const char* path, const void* data, int size) {
    if (size < 0) return false;
    return WriteThroughTemporary(path, [&](int fd) { return WriteAll(fd, data, size); }) ==
           LoadSaveStreamResult::Written;
}

LoadSaveStreamResult LoadSave_WriteFileFrom(const char* path, LoadSaveSource source, void* context, bool flush) {
    if (!source) return LoadSaveStreamResult::WriteFailed;
    return WriteThroughTemporary(path, [&](int fd) {
        constexpr int64_t BlockSize = 0x10000;
        std::vector<uint8_t> block(BlockSize);
        for (;;) {
            int64_t n = source(context, block.data(), BlockSize);
            if (n < 0 || n > BlockSize) return SourceFailure;
            if (n == 0) return 0;
            if (int error = WriteAll(fd, block.data(), n)) return error;
        }
    }, flush);
}

bool LoadSave_WriteSaveFile(const char* name, const void* data, int size) {
    char path[LoadSave_PathSize];
    LoadSave_GetSavePath(path, sizeof path, name);
    if (!path[0]) return false;
    return LoadSave_WriteWholeFile(path, data, size);
}

LoadSaveReplacement* LoadSave_OpenReplacement(const char* path, LoadSaveWriteMode mode, const char* source) {
    if (!path || !path[0]) return nullptr;
    const char* leaf = nullptr;
    int folder = OpenReplacedFolder(path, &leaf);
    if (folder < 0) return nullptr;
    // The bytes the file starts with: its own, else the source's.
    int from = -1;
    mode_t bits = 0666;
    if (mode != LoadSaveWriteMode::Truncate) {
        from = OpenPlainForReading(folder, leaf, false);
        if (from < 0 && errno == ENOENT && source && source[0]) from = OpenPlainForReading(AT_FDCWD, source, true);
        if (from < 0 && errno != ENOENT) {
            if (errno == EINVAL || errno == ELOOP) g_TraceConsole->Output("Cannot write '%s': not a plain file\n", path);
            else g_TraceConsole->Output("Cannot write '%s': %s\n", path, std::strerror(errno));
            close(folder);
            return nullptr;
        }
    }
    struct stat info;
    if (fstatat(folder, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0) bits = info.st_mode & 0777;
    auto* r = new LoadSaveReplacement{nullptr, folder, {}, path};
    int fd = CreateTemporary(folder, r->temporary, bits);
    int error = fd < 0 ? errno : 0;
    if (!error && from >= 0) error = CopyAll(from, fd);
    if (from >= 0) close(from);
    if (!error && lseek(fd, 0, SEEK_SET) < 0) error = errno;
    if (!error) {
        r->stream = fdopen(fd, mode == LoadSaveWriteMode::Append ? "a+" : "r+");
        if (!r->stream) error = errno;
    }
    if (error) {
        g_TraceConsole->Output("Cannot write '%s': %s\n", path, std::strerror(error));
        if (fd >= 0) {
            close(fd);
            unlinkat(folder, r->temporary, 0);
        }
        close(folder);
        delete r;
        return nullptr;
    }
    return r;
}

FILE* LoadSave_ReplacementStream(const LoadSaveReplacement* r) { return r ? r->stream : nullptr; }

bool LoadSave_RestartReplacement(LoadSaveReplacement* r) {
    if (!r) return false;
    std::fflush(r->stream);
    std::rewind(r->stream);
    return ftruncate(fileno(r->stream), 0) == 0;
}

bool LoadSave_CommitReplacement(LoadSaveReplacement* r) {
    if (!r) return false;
    int error = std::fflush(r->stream) != 0 ? errno : 0;
    if (!error && fsync(fileno(r->stream)) != 0) error = errno;
    if (std::fclose(r->stream) != 0 && !error) error = errno;
    const char* path = r->path.c_str();
    bool placed = false;
    if (error) {
        g_TraceConsole->Output("Cannot write '%s': %s; the old file is kept\n", path, std::strerror(error));
    } else {
        // The name is looked at again: a link or a folder put there, or a
        // folder on the way swapped for a link, since the file was opened
        // refuses the write as it would have refused the open.
        const char* leaf = nullptr;
        int target = OpenReplacedFolder(path, &leaf);
        if (target >= 0) {
            placed = renameat(r->folder, r->temporary, target, leaf) == 0;
            if (!placed)
                g_TraceConsole->Output("Cannot write '%s': %s; the old file is kept\n", path, std::strerror(errno));
            close(target);
        }
    }
    if (!placed) unlinkat(r->folder, r->temporary, 0);
    close(r->folder);
    delete r;
    return placed;
}

bool LoadSave_CreateFolder(const char* path) {
    if (!path || !path[0]) return false;
    // A folder chosen in a save dialog is the user's own.
    if (SaveAreaPrefix(path) < 0) return Directory_Create(path);
    size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/') --length;
    int fd = OpenFolder(path, length, true);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool LoadSave_DeleteFile(const char* path) {
    if (!path || !path[0]) return false;
    const char* leaf = nullptr;
    int folder = OpenFolderOf(path, false, &leaf);
    if (folder < 0) return false;
    bool removed = leaf[0] && unlinkat(folder, leaf, 0) == 0;
    close(folder);
    return removed;
}

bool LoadSave_RenameFile(const char* from, const char* to) {
    if (!from || !from[0] || !to || !to[0]) return false;
    const char *fromLeaf = nullptr, *toLeaf = nullptr;
    int source = OpenFolderOf(from, false, &fromLeaf);
    if (source < 0) return false;
    int target = OpenFolderOf(to, false, &toLeaf);
    // A link at the new name is replaced, not followed.
    bool renamed = target >= 0 && fromLeaf[0] && toLeaf[0] && renameat(source, fromLeaf, target, toLeaf) == 0;
    close(source);
    if (target >= 0) close(target);
    return renamed;
}

bool LoadSave_IsTemporaryName(const char* name) { return name && ParseTemporaryName(name, nullptr); }

void LoadSave_RemoveStaleTemporaries() {
    const char* area = LoadSave_GetSaveArea();
    if (!area) return;
    int fd = open(area, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) RemoveTemporariesIn(fd, 64);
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

char* LoadSave_OpenGameDialog() {
    FilePickerRequest request;
    request.filters = FilePicker_ParseFilter("All Files (*.*)|*.*");
    std::string path;
    if (!FilePicker_Run(request, InputQueryM_PickFile, &path)) return nullptr;
    // The path as picked (UTF-8), whole.
    char* copy = static_cast<char*>(MemMgr_AllocRaw(path.size() + 1));
    std::memcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}
