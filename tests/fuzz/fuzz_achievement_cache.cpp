// Feeds arbitrary bytes as the offline achievement cache's file. Whatever the
// file holds, the loader takes at most 2049 records, each inside the file, and
// the file is the same afterwards: rewritten byte for byte when it was taken
// whole, left as it is otherwise (also by the shutdown's save).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/Zarn_AchievementQueue.h"
#include "Files/IO/Linux/LoadSave.h"

namespace {

std::string g_root, g_file;

void Setup() {
    char folder[] = "/tmp/vimble_fuzz_cache_XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    g_root = folder;
    mkdir((g_root + "/program").c_str(), 0700);
    mkdir((g_root + "/data").c_str(), 0700);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("HOME", g_root.c_str(), 1);
    LoadSave_SetProgramFolder((g_root + "/program").c_str());
    LoadSave_SetGameName("fuzz");
    mkdir((g_root + "/data/fuzz").c_str(), 0700);
    g_file = g_root + "/data/fuzz/" + AchievementQueue_FileName();
    std::atexit([] {
        unlink(g_file.c_str());
        rmdir((g_root + "/data/fuzz").c_str());
        rmdir((g_root + "/data").c_str());
        rmdir((g_root + "/program").c_str());
        rmdir(g_root.c_str());
    });
}

std::vector<uint8_t> ReadBack() {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(g_file.c_str(), "rb");
    if (!f) std::abort();
    uint8_t block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + got);
    std::fclose(f);
    return bytes;
}

// The records a reader bounded by the file finds before the first cut one.
int Expected(const uint8_t* bytes, size_t size) {
    int count = 0;
    size_t at = 0;
    while (at < size && count < AchievementQueue_Limit) {
        if (size - at < 4) break;
        const void* zero = std::memchr(bytes + at + 4, 0, size - at - 4);
        if (!zero) break;
        const size_t value = static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) + 1;
        if (size - value < 4) break;
        at = value + 4;
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (g_root.empty()) Setup();
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(bytes, 1, size, f);
    std::fclose(f);

    AchievementQueue_Init();
    AchievementQueue_Load();
    if (AchievementQueue_Count() != Expected(bytes, size)) std::abort();
    for (int i = 0; i < AchievementQueue_Count(); ++i) {
        const char* name = nullptr;
        if (!AchievementQueue_Record(i, nullptr, &name, nullptr) || !name) std::abort();
        if (std::strlen(name) >= size) std::abort();
    }
    std::vector<uint8_t> after = ReadBack();
    if (after.size() != size || (size && std::memcmp(after.data(), bytes, size) != 0)) std::abort();
    AchievementQueue_Shutdown();
    after = ReadBack();
    if (after.size() != size || (size && std::memcmp(after.data(), bytes, size) != 0)) std::abort();
    return 0;
}
