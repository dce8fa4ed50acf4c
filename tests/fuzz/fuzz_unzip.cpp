// Feeds arbitrary bytes as a zip archive to the unzip command, in a save area
// of its own. Whatever the archive holds, nothing may appear outside the target
// folder and no temporary file may be left in it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"

namespace {

std::string g_root, g_saveArea;

void Remove(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) Remove(path + "/" + e->d_name);
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The names in a folder, but for the one allowed; aborts on any other.
void OnlyHolds(const std::string& folder, const char* allowed1, const char* allowed2) {
    DIR* d = opendir(folder.c_str());
    if (!d) std::abort();
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
        if ((allowed1 && !std::strcmp(n, allowed1)) || (allowed2 && !std::strcmp(n, allowed2))) continue;
        std::fprintf(stderr, "unexpected %s/%s\n", folder.c_str(), n);
        std::abort();
    }
    closedir(d);
}

// No link and no temporary file anywhere below the target.
void Clean(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
        if (LoadSave_IsTemporaryName(n)) std::abort();
        struct stat info;
        const std::string path = folder + "/" + n;
        if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) std::abort();
        if (S_ISDIR(info.st_mode)) Clean(path);
    }
    closedir(d);
}

void Setup() {
    char folder[] = "/tmp/vimble_fuzz_unzip_XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    g_root = folder;
    mkdir((g_root + "/program").c_str(), 0700);
    mkdir((g_root + "/data").c_str(), 0700);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("HOME", g_root.c_str(), 1);
    LoadSave_SetProgramFolder((g_root + "/program").c_str());
    LoadSave_SetGameName("fuzz");
    g_saveArea = g_root + "/data/fuzz";
    mkdir(g_saveArea.c_str(), 0700);
    std::atexit([] { Remove(g_root); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (g_root.empty()) Setup();
    const std::string archive = g_saveArea + "/in.zip";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(bytes, 1, size, f);
    std::fclose(f);

    const std::string target = g_saveArea + "/out";
    const int count = UNZIP(archive.c_str(), target.c_str(), 0, 0, nullptr);
    if (count < 0) std::abort();

    OnlyHolds(g_root, "program", "data");
    OnlyHolds(g_root + "/program", nullptr, nullptr);
    OnlyHolds(g_root + "/data", "fuzz", nullptr);
    OnlyHolds(g_saveArea, "in.zip", "out");
    Clean(target);
    Remove(target);
    return 0;
}
