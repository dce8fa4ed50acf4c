// Cost per instance of filling a room: AddInstance (record, object lists, depth
// order, id table) and then removing them all. Many instances of one depth is the
// common case and must stay flat as the room fills.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per instance for adding count instances (depth spread over
// `depths` values, in rising order of creation) and deleting them.
void Run(int count, int depths, bool print = true) {
    Object_Init();
    for (int d = 0; d < depths; ++d) {
        auto* object = new CObjectDef(d);
        object->depth = d;
        if (d > 0) object->parentIndex = 0;
        Object_Insert(object);
    }
    Object_LinkParents();
    CGameRoom room;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) room.AddInstance(0, 0, i % depths);
    double add = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    start = Clock::now();
    room.FreeActiveInstances();
    double remove = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (print)
        std::printf("%7d instances, %3d depths: add %8.1f ns, free %8.1f ns per instance\n", count, depths,
                    add / count, remove / count);
    if (print) {
        const std::string name =
            "instance_lists." + std::to_string(count) + "_at_" + std::to_string(depths) + "_depths.";
        Bench_Figure(name + "add", add / count, "ns");
        Bench_Figure(name + "free", remove / count, "ns");
    }
    Object_Free();
}

}  // namespace

int main() {
    // The first fill of a fresh heap is dominated by the kernel handing out pages;
    // warm it up once so the figures are the room's own cost.
    Run(100000, 16, false);
    for (int count : {1000, 10000, 100000}) Run(count, 1);
    for (int count : {1000, 10000}) Run(count, 16);
    return 0;
}
