// zip_unzip's extraction of a 100 MB archive of 1,000 files into a save area
// against "unzip -q" of the same archive into a plain folder. Goal: within 1.5x.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Deletes a file or a whole tree, depth first. A missing path returns at once, so the first round
// can call it before any output exists.
void Remove(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a symbolic link is unlinked itself and the tree it points to
    // stays.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) Remove(path + "/" + e->d_name);
            closedir(d);
        }
        // rmdir takes only an empty directory, so the entries go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// 1,000 files of 100 KB: text-like bytes that deflate about as game data does.
bool MakeArchive(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    // libzip reads the buffers at zip_close, not when they are added, so every block must stay
    // alive and unmoved until then.
    std::vector<std::vector<char>> blocks(1000);
    uint32_t seed = 7;
    for (size_t f = 0; f < blocks.size(); ++f) {
        blocks[f].resize(100 * 1024);
        for (char& c : blocks[f]) {
            seed = seed * 1664525u + 1013904223u;
            // The top five bits give 32 byte values, 97 to 128; the low bits of such a generator
            // repeat after short periods.
            c = static_cast<char>('a' + (seed >> 27));
        }
        // The final 0 leaves the memory with the vector: libzip must not free it.
        zip_source_t* source = zip_source_buffer(archive, blocks[f].data(), blocks[f].size(), 0);
        char name[64];
        // Spreads the files over ten folders: f = 123 becomes folder3/file123.dat.
        std::snprintf(name, sizeof name, "folder%zu/file%zu.dat", f % 10, f);
        if (!source || zip_file_add(archive, name, source, 0) < 0) return false;
    }
    return zip_close(archive) == 0;
}

}  // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/vimble_bench_unzip_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string root = folder;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    LoadSave_SetProgramFolder(root.c_str());
    LoadSave_SetGameName("bench");
    const std::string saveArea = root + "/bench";
    mkdir(saveArea.c_str(), 0700);
    const std::string archive = saveArea + "/big.zip";
    if (!MakeArchive(archive)) {
        std::printf("could not write the archive\n");
        return 1;
    }

    double ours = 1e30, theirs = 1e30;
    for (int round = 0; round < 3; ++round) {
        const std::string target = saveArea + "/out";
        // Cleared before the clock starts, so deletion is not timed and each round creates its
        // files afresh.
        Remove(target);
        auto start = Clock::now();
        const int count = UNZIP(archive.c_str(), target.c_str(), 0, 0, nullptr);
        ours = std::min(ours, SecondsSince(start));
        if (count != 1000) std::printf("unpacked %d entries\n", count);

        const std::string plain = root + "/plain";
        Remove(plain);
        const std::string command = "unzip -q -o '" + archive + "' -d '" + plain + "'";
        // This time also includes starting the shell and the unzip process.
        start = Clock::now();
        if (std::system(command.c_str()) != 0) std::printf("unzip failed\n");
        theirs = std::min(theirs, SecondsSince(start));
    }
    Remove(root);
    std::printf("zip_unzip: %.3f s, unzip -q: %.3f s: %.2fx (goal <= 1.5x)\n", ours, theirs, ours / theirs);
    // The ratio of the two best times: 0.6 s against 0.5 s gives 1.20.
    Bench_Figure("unzip.over_unzip", ours / theirs, "x");
    return 0;
}
