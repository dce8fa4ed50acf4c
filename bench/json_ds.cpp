// JSON and data-structure texts at game sizes: json_decode and json_encode of
// 1 MB of 10,000 small objects, ds_list_write and ds_list_read of 100,000
// reals, and an INI of 1,000 keys opened, read and closed. Goal: each under
// 50 ms. Peak memory is the process's high-water mark.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/IniFile.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_Json.h"
#include "Platform/MemoryManager.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Times five runs of f and returns the fastest in milliseconds. Whatever f changes is changed five
// times, so each caller's lambda has to cope with the state its previous run left behind.
template <typename F>
double Best(F f) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point t = Clock::now();
        f();
        const double ms = Ms(t);
        if (ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main() {
    // 10,000 objects of about 100 bytes each in one array member.
    std::string json = "{\"items\":[";
    for (int i = 0; i < 10000; ++i) {
        // The comma goes before every object but the first, so the array has no trailing comma.
        // For i = 2 the object reads
        // {"id":2,"name":"player_15838","score":2.500000,"alive":true,"tag":"abcdefghij"}.
        if (i) json += ',';
        json += "{\"id\":" + std::to_string(i) + ",\"name\":\"player_" + std::to_string(i * 7919) +
                "\",\"score\":" + std::to_string(i * 1.25) + ",\"alive\":true,\"tag\":\"abcdefghij\"}";
    }
    json += "]}";
    ScriptValue text;
    text.reserved = 0;
    ScriptValue_InitString(&text, json.c_str());
    int32_t map = -1;
    const double decode = Best([&] {
        // Runs two to five first destroy the map of the run before, inside the timed part; the
        // first skips this because map is still -1. The map of the last run stays alive for the
        // encoding below.
        if (map >= 0) DSMap_Destroy(map);
        map = Json_Decode(&text);
    });
    char* encoded = nullptr;
    const double encode = Best([&] { Json_MapToText(map, &encoded); });
    std::printf("json_decode %.2f MB: %.2f ms\n", json.size() / 1e6, decode);
    std::printf("json_encode (%zu bytes): %.2f ms\n", std::strlen(encoded), encode);
    Bench_Figure("json_ds.json_decode", decode, "ms");
    Bench_Figure("json_ds.json_encode", encode, "ms");
    MemMgr_Free(encoded);
    ScriptValue_Free(&text);

    const int32_t list = DSList_Create();
    CDS_List* l = DSList_Get(list);
    ScriptValue v;
    v.reserved = 0;
    for (int i = 0; i < 100000; ++i) {
        ScriptValue_InitReal(&v, i * 0.37);
        l->Add(&v);
    }
    ScriptValue written;
    written.reserved = 0;
    // Starts as a real; after WriteText its str holds the list's text, which ReadText takes as
    // input. It may therefore be freed only after the read and the strlen.
    ScriptValue_InitReal(&written, 0);
    const double write = Best([&] { l->WriteText(&written); });
    const int32_t other = DSList_Create();
    const double read = Best([&] { DSList_Get(other)->ReadText(written.str, false); });
    std::printf("ds_list_write 100,000 reals: %.2f ms (%zu characters)\n", write, std::strlen(written.str));
    std::printf("ds_list_read 100,000 reals: %.2f ms\n", read);
    Bench_Figure("json_ds.ds_list_write", write, "ms");
    Bench_Figure("json_ds.ds_list_read", read, "ms");
    ScriptValue_Free(&written);

    std::string ini = "[s]\r\n";
    for (int i = 0; i < 1000; ++i) ini += "key" + std::to_string(i) + "=" + std::to_string(i * 3.5) + "\r\n";
    double sum = 0;
    // Building the 1,000 key names is timed along with the lookups. The sum grows over all five
    // runs: one run adds 3.5 * 499,500 = 1,748,250 when every key reads back, so 8741250 is
    // printed.
    const double iniMs = Best([&] {
        Ini_OpenFromString(ini.c_str());
        for (int i = 0; i < 1000; ++i) sum += Ini_ReadReal("s", ("key" + std::to_string(i)).c_str(), 0);
        // Ini_Close hands back memory that the caller has to free.
        MemMgr_Free(Ini_Close());
    });
    std::printf("INI of 1,000 keys opened, read, closed: %.2f ms (sum %.0f)\n", iniMs, sum);
    Bench_Figure("json_ds.ini", iniMs, "ms");

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so dividing by 1024 yields MB. It is read last so that
    // the peak covers every step above.
    std::printf("peak memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
    Bench_Figure("json_ds.peak_memory", usage.ru_maxrss / 1024.0, "MB");
    return 0;
}
