// A shared library for the tests of calls into libraries that game code
// defines: numbers, texts, and two counters. The call counter counts every
// call of the exported functions but the counters' own; the load counter
// counts the times the library was mapped into the process (kept in the
// environment, so that it outlives an unload). Plain C: nothing keeps the
// library in memory once it is freed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int g_calls = 0;
char g_text[256];

__attribute__((constructor)) void CountLoad() {
    const char* before = std::getenv("VIMBLE_TESTLIB_LOADS");
    char text[32];
    std::snprintf(text, sizeof text, "%d", (before ? std::atoi(before) : 0) + 1);
    setenv("VIMBLE_TESTLIB_LOADS", text, 1);
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) double testlib_calls() { return g_calls; }

__attribute__((visibility("default"))) double testlib_loads() {
    const char* loads = std::getenv("VIMBLE_TESTLIB_LOADS");
    return loads ? std::atoi(loads) : 0;
}

__attribute__((visibility("default"))) double add2(double a, double b) {
    ++g_calls;
    return a + b;
}

__attribute__((visibility("default"))) double sum16(double a1, double a2, double a3, double a4, double a5, double a6,
                                                    double a7, double a8, double a9, double a10, double a11, double a12,
                                                    double a13, double a14, double a15, double a16) {
    ++g_calls;
    // Weighted, so that an argument in the wrong place shows.
    return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 + 11 * a11 +
           12 * a12 + 13 * a13 + 14 * a14 + 15 * a15 + 16 * a16;
}

__attribute__((visibility("default"))) double sum5(double a, double b, double c, double d, double e) {
    ++g_calls;
    return a + 10 * b + 100 * c + 1000 * d + 10000 * e;
}

__attribute__((visibility("default"))) const char* greet(const char* who) {
    ++g_calls;
    std::snprintf(g_text, sizeof g_text, "hello %s", who);
    return g_text;
}

__attribute__((visibility("default"))) const char* no_text() {
    ++g_calls;
    return nullptr;
}

__attribute__((visibility("default"))) double text_length(const char* text) {
    ++g_calls;
    return static_cast<double>(std::strlen(text));
}

__attribute__((visibility("default"))) double echo(double x) {
    ++g_calls;
    return x;
}

// Two texts and two numbers in turn: "a", 1, "bc", 2 gives 1 + 10 * 1 + 100 * 2 + 1000 * 2.
__attribute__((visibility("default"))) double mixed4(const char* a, double b, const char* c, double d) {
    ++g_calls;
    return static_cast<double>(std::strlen(a)) + 10 * b + 100 * static_cast<double>(std::strlen(c)) + 1000 * d;
}

__attribute__((visibility("default"))) double zero_args() {
    ++g_calls;
    return 42;
}
}
