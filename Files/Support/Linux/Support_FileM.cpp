#include "Files/Support/Linux/Support_FileM.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/Function_File.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

extern char** environ;

namespace {

char* g_tempBase = nullptr;
char* g_tempDirectory = nullptr;
std::vector<pid_t> g_unwaited;  // children started without waiting

char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(MemMgr_AllocRaw(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}
char* CopyText(const char* text) { return CopyText(text ? text : "", text ? std::strlen(text) : 0); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The separator that splits the path: the last backslash, else the last '/'.
const char* LastSeparator(const char* path) {
    const char* cut = std::strrchr(path, '\\');
    return cut ? cut : std::strrchr(path, '/');
}

// Backslashes as '/', so the system sees the folders the engine means.
std::string SystemPath(const char* path) {
    std::string text = path ? path : "";
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// Whether file names a program or script that can be run, looked for as the
// start below looks for it: on PATH for a name without '/' (an empty entry
// being the folder), else taken from the folder.
bool IsRunnable(const std::string& file, const char* folder) {
    std::string where = SystemPath(folder);
    auto runnable = [&where](const std::string& path) {
        std::string full = path[0] == '/' || where.empty() ? path : where + "/" + path;
        struct stat info;
        return stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(full.c_str(), X_OK) == 0;
    };
    if (file.find('/') != std::string::npos) return runnable(file);
    const char* search = std::getenv("PATH");
    std::string list = search ? search : "/bin:/usr/bin";
    for (size_t start = 0;;) {
        size_t end = list.find(':', start);
        std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (runnable(entry.empty() ? file : entry + "/" + file)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Starts argv[0] from PATH in folder (null or empty: here); 0 or the pid.
pid_t Spawn(const std::vector<char*>& argv, const char* folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string where = SystemPath(folder);
    if (!where.empty()) posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

bool DeleteTreeAt(int parent, const char* name);

// Empties the open folder fd (closed here); false at the first entry that stays.
bool EmptyFolder(int fd) {
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        dirent* entry = readdir(folder);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (FileName_IsDotEntry(entry->d_name)) continue;
        ok = DeleteTreeAt(dirfd(folder), entry->d_name);
    }
    closedir(folder);
    return ok;
}

// Removes name inside the folder parent: a link or file is unlinked, a folder
// emptied first. Links are never followed.
bool DeleteTreeAt(int parent, const char* name) {
    struct stat info;
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        // A read-only file is made writable first, as the design asks; unlinking
        // here depends only on the folder.
        if (S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR)) fchmodat(parent, name, info.st_mode | S_IWUSR, 0);
        return unlinkat(parent, name, 0) == 0;
    }
    // A folder without write or search permission for us cannot be emptied.
    if ((info.st_mode & S_IRWXU) != S_IRWXU) fchmodat(parent, name, info.st_mode | S_IRWXU, 0);
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !EmptyFolder(fd)) return false;
    return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

int AttributesOf(const char* name, const struct stat& info) {
    int bits = 0;
    if (S_ISDIR(info.st_mode)) bits |= FileAttr_Directory;
    else bits |= FileAttr_Archive;
    if (!(info.st_mode & S_IWUSR)) bits |= FileAttr_ReadOnly;
    if (name[0] == '.') bits |= FileAttr_Hidden;
    return bits & FileAttr_Mask;
}

// Walks the matches of pattern ("folder/mask"); visit returns false to stop.
template <typename Visit>
void FindMatches(const char* pattern, Visit visit) {
    if (!pattern || !pattern[0]) return;
    std::string text = SystemPath(pattern);
    size_t cut = text.rfind('/');
    std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : text.substr(0, cut));
    std::string given = cut == std::string::npos ? text : text.substr(cut + 1);
    if (given.empty()) return;
    // Only '*' and '?' are wildcards, as in the engine's find.
    std::string mask;
    for (char c : given) mask += c == '[' ? std::string("[[]") : std::string(1, c);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (fnmatch(mask.c_str(), entry->d_name, FNM_NOESCAPE) != 0) continue;
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 &&
            fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!visit(entry->d_name, AttributesOf(entry->d_name, info))) break;
    }
    closedir(dir);
}

}  // namespace

// ---------------------------------------------------------------------------
// Programs

void Program_ReapChildren() {
    for (size_t i = 0; i < g_unwaited.size();) {
        pid_t done = waitpid(g_unwaited[i], nullptr, WNOHANG);
        if (done == g_unwaited[i] || (done < 0 && errno == ECHILD)) {
            g_unwaited.erase(g_unwaited.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool ExecuteShell(const char* file, const char* parameters, const char* folder) {
    if (!file || !file[0]) return false;
    // A program or script is started itself, with its parameters, as
    // execute_program starts it; no shell reads them.
    if (IsRunnable(file, folder)) return ExecuteProgram(file, parameters, folder, false);
    // Anything else (a document, a URL) goes to the desktop's opener, which
    // takes exactly one target: the parameters have no place there.
    Program_ReapChildren();
    std::string opener = "xdg-open";
    std::string target = file;
    std::vector<char*> argv = {&opener[0], &target[0], nullptr};
    pid_t pid = Spawn(argv, folder);
    if (!pid) return false;
    g_unwaited.push_back(pid);
    return true;
}

bool Shell_IsWebAddress(const char* url) {
    if (!url) return false;
    const size_t length = std::strlen(url);
    for (const char* scheme : {"http://", "https://", "mailto:"}) {
        const size_t n = std::strlen(scheme);
        bool same = length > n;
        for (size_t i = 0; same && i < n; ++i)
            same = std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
        if (same) return true;
    }
    return false;
}

bool ShellOpenURL(const char* url, const char* folder) {
    if (!Shell_IsWebAddress(url)) return false;
    Program_ReapChildren();
    std::string opener = "xdg-open";
    std::string target = url;
    std::vector<char*> argv = {&opener[0], &target[0], nullptr};
    pid_t pid = Spawn(argv, folder);
    if (!pid) return false;
    g_unwaited.push_back(pid);
    return true;
}

bool ExecuteProgram(const char* program, const char* arguments, const char* folder, bool wait) {
    if (!program || !program[0]) return false;
    Program_ReapChildren();
    // Each argument reaches the program as it was written: no shell reads them.
    std::vector<std::string> words = {program};
    size_t length = arguments ? std::strlen(arguments) : 0;
    std::vector<char> token(length + 1);
    for (size_t position = 0; arguments && arguments[position];) {
        bool tooLong = false;
        size_t start = position;
        position = Command_ScanToken(position, arguments, token.data(), token.size(), &tooLong);
        bool any = false;
        for (size_t i = start; i < position; ++i)
            if (static_cast<unsigned char>(arguments[i]) > 32) any = true;
        if (any) words.emplace_back(token.data());
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    pid_t pid = Spawn(argv, folder);
    if (!pid) return false;
    if (!wait) {
        g_unwaited.push_back(pid);
        return true;
    }
    // The game stands still, but its window keeps answering.
    for (;;) {
        pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        ProcessMessages();
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Files and folders

char* Directory_GetCurrent() {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return nullptr;
    char* copy = CopyText(cwd);
    std::free(cwd);
    return copy;
}

bool File_Exists(const char* path) {
    struct stat info;
    if (!path || !path[0] || stat(SystemPath(path).c_str(), &info) != 0) return false;
    return !S_ISDIR(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode);
}

bool Directory_Exists(const char* path) {
    struct stat info;
    return path && path[0] && stat(SystemPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Directory_Create(const char* path) {
    if (!path || !path[0]) return false;
    std::string folder = SystemPath(path);
    if (folder.size() >= 2 && folder.back() == '/') folder.pop_back();
    if (folder == "/" || Directory_Exists(folder.c_str())) return true;
    char* parent = FileName_GetPath(folder.c_str());
    bool ok = true;
    if (parent[0] && folder != parent) ok = Directory_Create(parent);
    MemMgr_Free(parent);
    if (!ok) return false;
    if (mkdir(folder.c_str(), 0777) == 0) return true;
    return errno == EEXIST && Directory_Exists(folder.c_str());
}

void Directory_Delete(const char* path) {
    if (path) Directory_DeleteTree(path);
}

bool Directory_DeleteTree(const char* path) {
    if (!path || !path[0]) return false;
    LoadSave_ForgetFolders();
    std::string folder = SystemPath(path);
    while (folder.size() >= 2 && folder.back() == '/') folder.pop_back();
    // A link named as the folder goes itself; what it points at stays.
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return false;
    return DeleteTreeAt(AT_FDCWD, folder.c_str());
}

char* FileName_GetPath(const char* path) {
    if (!path) return CopyText("");
    const char* cut = LastSeparator(path);
    if (!cut || cut == path) return CopyText("");
    return CopyText(path, static_cast<size_t>(cut - path));
}

char* FileName_GetDrive(const char* path) {
    (void)path;
    return CopyText("");
}

char* FileName_GetName(const char* path) {
    if (!path) return CopyText("");
    const char* cut = LastSeparator(path);
    return CopyText(cut ? cut + 1 : path);
}

char* FileName_GetExt(const char* path) {
    if (!path) return CopyText("");
    // The name part ends the path at its last separator of either kind.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    const char* dot = std::strrchr(name, '.');
    return CopyText(dot ? dot : "");
}

char* Path_StripTrailingSlash(char* path) {
    if (!path) return path;
    size_t length = std::strlen(path);
    if (length >= 2 && IsSeparator(path[length - 1])) path[length - 1] = 0;
    return path;
}

bool FileName_IsDotEntry(const char* name) {
    return name && name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// ---------------------------------------------------------------------------
// The temporary folder

char* TempDirectory_Get() { return g_tempDirectory ? CopyText(g_tempDirectory) : nullptr; }

void TempDirectory_Init() {
    const char* base = nullptr;
    for (const char* name : {"TMPDIR", "TMP"}) {
        const char* value = std::getenv(name);
        if (value && value[0]) {
            base = value;
            break;
        }
    }
    TempDirectory_Create(base ? base : P_tmpdir);
}

void TempDirectory_Create(const char* base) {
    MemMgr_Free(g_tempBase);
    MemMgr_Free(g_tempDirectory);
    g_tempBase = CopyText(base);
    g_tempDirectory = nullptr;

    std::string folder = SystemPath(base);
    while (folder.size() >= 2 && folder.back() == '/') folder.pop_back();
    Directory_Create(folder.c_str());
    // The base is shared with every user of the machine: a name picked from a
    // small range can be taken in advance (by links, say). mkdtemp picks one
    // nobody can foresee and makes the folder (mode 0700) in the same step, so
    // what is handed out is always the folder just made.
    std::string pattern = folder + (folder == "/" ? "" : "/") + "vn_ttt_XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back(0);
    if (!mkdtemp(path.data())) {
        std::fprintf(stderr, "No temporary folder in '%s': %s\n", folder.c_str(), std::strerror(errno));
        return;
    }
    g_tempDirectory = CopyText(path.data());
}

void File_Init() { TempDirectory_Init(); }

void File_Final() {
    Program_ReapChildren();
    if (g_tempDirectory) Directory_Delete(g_tempDirectory);
    MemMgr_Free(g_tempDirectory);
    MemMgr_Free(g_tempBase);
    g_tempDirectory = nullptr;
    g_tempBase = nullptr;
}

// ---------------------------------------------------------------------------
// Search

void File_FindFirst(FileFindList* list, const char* savePattern, const char* programPattern, double filter) {
    int wanted = std::isfinite(filter) && std::fabs(filter) < 2147483647.0 ? static_cast<int>(filter) : 0;
    for (const char* pattern : {savePattern, programPattern}) {
        FindMatches(pattern, [&](const char* name, int bits) {
            bool taken = (bits & FileAttr_Directory) ? (wanted & FileAttr_Directory) != 0
                                                     : (wanted & ~FileAttr_Directory) == 0 || (wanted & bits) != 0;
            // A whole-file write's temporary is no file of the game's.
            if (taken && !LoadSave_IsTemporaryName(name)) FileFind_AddName(list, name);
            return true;
        });
    }
}

int File_GetAttributes(const char* path) {
    int found = 0;
    FindMatches(path, [&](const char*, int bits) {
        found = bits;
        return false;
    });
    return found;
}
