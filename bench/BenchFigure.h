// A figure that tools/bench.sh sets beside its goal (bench/goals.txt): one line
// "figure <name> <value> <unit>" on the standard output, flushed at once so a
// bench that dies later still leaves what it measured. The name starts with the
// bench's own (without "bench_") so that the table says where it came from.
#pragma once

#include <cstdio>
#include <string>

inline void Bench_Figure(std::string name, double value, const char* unit) {
    // One word: the table splits its lines at blanks.
    for (char& c : name)
        if (c == ' ' || c == '\t') c = '_';
    std::printf("figure %s %.6g %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}
