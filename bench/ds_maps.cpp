// Maps and lists as game code leans on them: insert and find of string keys
// beside std::unordered_map, the memory of many small result maps, a full walk
// by FindFirst/FindNext, and the ascending sort of a list of reals.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Platform/MemoryManager.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the script map and list types and measures the heap that small maps take, printing each
// result and handing it to Bench_Figure. main runs four independent parts in turn: adds and finds
// at three sizes, heap use, a full walk and a sort. The timed parts keep the lowest time of
// several runs, since other load on the machine can only add to a reading. The string keys come
// from Keys, and whoever asks for them has to free them one by one.
double Ns(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

std::vector<ScriptValue> Keys(int n) {
    std::vector<ScriptValue> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        keys[static_cast<size_t>(i)].reserved = 0;
        // The product is unsigned and wraps at 2^32: i = 1 gives key_2654435761, i = 2 gives
        // key_1013904226. The multiplier is odd, so different i never give the same key, and two
        // calls with the same n give equal texts in separate vectors.
        ScriptValue_InitString(&keys[static_cast<size_t>(i)], ("key_" + std::to_string(i * 2654435761u)).c_str());
    }
    return keys;
}

void InsertAndFind(int n) {
    std::vector<ScriptValue> keys = Keys(n);
    // Game code finds a key by a text equal to it, mostly made anew, not by
    // the block the map was given.
    std::vector<ScriptValue> asked = Keys(n);
    std::vector<std::string> names;
    for (const ScriptValue& k : keys) names.emplace_back(k.str);
    ScriptValue value;
    value.reserved = 0;
    ScriptValue_InitReal(&value, 1);
    // Fewer rounds for larger maps keep the work of a run alike: 20000 rounds of 10 keys and 200
    // of 1000 both make 200000 operations, 3 of 100000 make 300000.
    const int rounds = n >= 100000 ? 3 : (n >= 1000 ? 200 : 20000);

    double insert = 1e300, find = 1e300, stdInsert = 1e300, stdFind = 1e300;
    // Volatile, so the compiler has to carry out the lookups whose results are added here.
    volatile double sink = 0;
    for (int r = 0; r < 5; ++r) {
        double ti = 0, tf = 0, si = 0, sf = 0;
        for (int k = 0; k < rounds; ++k) {
            // Built before the clock starts and destroyed after the last reading of the round, so
            // neither cost enters the figures.
            CDS_Map map;
            Clock::time_point t = Clock::now();
            for (const ScriptValue& key : keys) map.Add(&key, &value);
            ti += Ns(t);
            t = Clock::now();
            // Each asked text was added just above, so there is an entry to read; a key missing
            // from the map would break this dereference.
            for (const ScriptValue& key : asked) sink = sink + map.Find(&key)->value.real;
            tf += Ns(t);

            std::unordered_map<std::string, double> reference;
            t = Clock::now();
            for (const std::string& name : names) reference.emplace(name, 1.0);
            si += Ns(t);
            t = Clock::now();
            for (const std::string& name : names) sink = sink + reference.find(name)->second;
            sf += Ns(t);
        }
        const double ops = static_cast<double>(rounds) * n;
        insert = std::min(insert, ti / ops);
        find = std::min(find, tf / ops);
        stdInsert = std::min(stdInsert, si / ops);
        stdFind = std::min(stdFind, sf / ops);
    }
    std::printf("%8d  %10.1f  %10.1f  %12.1f  %12.1f\n", n, insert, find, stdInsert, stdFind);
    const std::string name = "ds_maps." + std::to_string(n) + "_keys.";
    Bench_Figure(name + "map_add", insert, "ns");
    Bench_Figure(name + "map_find", find, "ns");
    Bench_Figure(name + "std_insert", stdInsert, "ns");
    Bench_Figure(name + "std_find", stdFind, "ns");
    for (ScriptValue& k : keys) ScriptValue_Free(&k);
    for (ScriptValue& k : asked) ScriptValue_Free(&k);
}

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    // Small blocks are counted in uordblks, large ones that malloc maps straight from the system
    // in hblkhd, so the sum covers both.
    return info.uordblks + info.hblkhd;
}

void SmallMapMemory() {
    const int maps = 10000;
    const size_t before = HeapInUse();
    std::vector<int32_t> ids;
    for (int i = 0; i < maps; ++i)
        ids.push_back(DSMap_CreateWithEntries({{"id", static_cast<double>(i), nullptr},
                                               {"status", 0, nullptr},
                                               {"result", 0, "some text of the reply"}}));
    // Read while all the maps are still alive; they are destroyed only after the figures are out.
    const size_t after = HeapInUse();
    // The comparison takes 4096 * 16 = 65536 bytes a map, which is 625 MB for 10000 maps.
    std::printf("\n%d maps of 3 entries: %.2f MB (%.0f bytes a map; 4096 eager buckets would be %.0f MB)\n", maps,
                (after - before) / 1048576.0, static_cast<double>(after - before) / maps,
                maps * 4096.0 * 16 / 1048576.0);
    Bench_Figure("ds_maps.small_map.memory", static_cast<double>(after - before) / maps, "bytes");
    for (int32_t id : ids) DSMap_Destroy(id);
}

void FullWalk() {
    const int n = 10000;
    std::vector<ScriptValue> keys = Keys(n);
    CDS_Map map;
    for (const ScriptValue& key : keys) map.Add(&key, &key);
    double best = 1e300;
    int visited = 0;
    for (int r = 0; r < 20; ++r) {
        visited = 0;
        Clock::time_point t = Clock::now();
        // The walk goes on from the key of the current entry, not from a saved position, so each
        // step includes whatever FindNext needs to get from a key to its successor.
        for (DSMapEntry* e = map.FindFirst(); e; e = map.FindNext(&e->key)) ++visited;
        best = std::min(best, Ns(t));
    }
    std::printf("Full walk by FindFirst/FindNext of %d entries: %.3f ms (%.1f ns an entry)\n", visited, best / 1e6,
                best / visited);
    Bench_Figure("ds_maps.full_walk.entry", best / visited, "ns");
    for (ScriptValue& k : keys) ScriptValue_Free(&k);
}

void ListSort() {
    const int n = 10000;
    double best = 1e300;
    for (int r = 0; r < 3; ++r) {
        // Sorting leaves the list in order, so each run fills a new one. The seed r gives the
        // three runs different numbers that repeat whenever the program is started again.
        CDS_List list;
        Random_SetSeed(static_cast<uint32_t>(r));
        for (int i = 0; i < n; ++i) {
            ScriptValue v;
            v.reserved = 0;
            ScriptValue_InitReal(&v, Random_Real(1000000.0));
            list.Add(&v);
        }
        Clock::time_point t = Clock::now();
        list.Sort(true);
        best = std::min(best, Ns(t));
    }
    std::printf("Ascending sort of a list of %d random reals: %.1f ms\n", n, best / 1e6);
    Bench_Figure("ds_maps.list_sort.10000", best / 1e6, "ms");
}

}  // namespace

int main() {
    std::printf("String keys: ns per operation (best of 5 runs)\n\n");
    std::printf("%8s  %10s  %10s  %12s  %12s\n", "keys", "map add", "map find", "std insert", "std find");
    for (int n : {10, 1000, 100000}) InsertAndFind(n);
    SmallMapMemory();
    FullWalk();
    ListSort();
    return 0;
}
