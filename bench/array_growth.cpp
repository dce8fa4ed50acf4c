// Cost per element of growing a script array one write at a time, for small and
// full rows and for growth by rows. Each write grows the row (or the rows table)
// by exactly one entry, so the cost per element must stay flat as arrays grow.
#include <chrono>
#include <cstdio>
#include <string>

#include "Files/Variable/Variable_Value.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Path { AssignIndexed, ElementForWrite };
enum class Growth { Columns, Rows };

// Fills `count` elements of a fresh array in order; returns nanoseconds spent.
double FillOnce(Path path, Growth growth, int count) {
    ScriptValue a;
    a.reserved = 0;
    ScriptValue_InitUndefined(&a);
    ScriptValue element;
    element.reserved = 0;
    ScriptValue_InitReal(&element, 0);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        int32_t index = growth == Growth::Columns ? i : i * ArrayColumns;
        if (path == Path::AssignIndexed) {
            element.real = i;
            ScriptValue_AssignIndexed(&a, &element, index);
        } else {
            ScriptValue_ElementForWrite(&a, index)->real = i;
        }
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    ScriptValue_Free(&a);
    return ns;
}

// Best over several runs of the time per element, each run filling enough fresh
// arrays to write 64000 elements in all.
double PerElement(Path path, Growth growth, int count) {
    const int runs = 9;
    const int arrays = 64000 / count;
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        double total = 0;
        for (int k = 0; k < arrays; ++k) total += FillOnce(path, growth, count);
        double per = total / (static_cast<double>(arrays) * count);
        if (per < best) best = per;
    }
    return best;
}

// Writes over elements that already exist: the cost without growth.
double PerElementInPlace(int count) {
    ScriptValue a;
    a.reserved = 0;
    ScriptValue_InitUndefined(&a);
    ScriptValue element;
    element.reserved = 0;
    ScriptValue_InitReal(&element, 0);
    ScriptValue_AssignIndexed(&a, &element, count - 1);
    double best = 1e300;
    for (int run = 0; run < 9; ++run) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i) {
            element.real = i;
            ScriptValue_AssignIndexed(&a, &element, i);
        }
        double per = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
        if (per < best) best = per;
    }
    ScriptValue_Free(&a);
    return best;
}

}  // namespace

int main() {
    struct Row {
        const char* growth;
        const char* path;
        const char* figure;
        Growth g;
        Path p;
    } rows[] = {
        {"columns", "AssignIndexed", "assign_indexed", Growth::Columns, Path::AssignIndexed},
        {"columns", "ElementForWrite", "element_for_write", Growth::Columns, Path::ElementForWrite},
        {"rows", "AssignIndexed", "assign_indexed", Growth::Rows, Path::AssignIndexed},
        {"rows", "ElementForWrite", "element_for_write", Growth::Rows, Path::ElementForWrite},
    };
    std::printf("Filling a fresh array one element at a time (ns per element, best of 9 runs)\n\n");
    std::printf("%-8s  %-16s  %10s  %10s  %8s\n", "growth", "path", "1000", "32000", "ratio");
    for (const Row& r : rows) {
        double small = PerElement(r.p, r.g, 1000);
        double large = PerElement(r.p, r.g, 32000);
        std::printf("%-8s  %-16s  %10.1f  %10.1f  %8.2f\n", r.growth, r.path, small, large, large / small);
        std::string name = std::string("array_growth.") + r.growth + "." + r.figure;
        Bench_Figure(name + ".32000", large, "ns");
        Bench_Figure(name + ".32000_over_1000", large / small, "x");
    }
    double inPlaceSmall = PerElementInPlace(1000), inPlaceLarge = PerElementInPlace(32000);
    std::printf("%-8s  %-16s  %10.1f  %10.1f  %8s\n", "none", "AssignIndexed", inPlaceSmall, inPlaceLarge, "");
    Bench_Figure("array_growth.none.assign_indexed.32000", inPlaceLarge, "ns");
    std::printf("\n(rows: element i goes to row i, column 0; none: overwriting elements that exist)\n");
    return 0;
}
