// The write mapping per name (the link check below the save area included), and
// numbers read through the file layer against strtod on the same bytes.
// Goals: under 5 µs per name; the file layer within 1.5x of strtod.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the mapping of file names to save paths and the reading of numbers from text, all inside a
// temporary folder that is removed at the end. main sets the environment, working folder and game
// name first, because the save area and the relative names used later depend on them. Standard
// output is silenced during the mapping, so the report goes to stderr and the figures follow once
// output is restored. The exit status is 0 only when both goals are met and both readers find
// equally many numbers.
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char base[] = "/tmp/vimble_bench_files_XXXXXX";
    if (!mkdtemp(base)) return 1;
    const std::string root = base;
    const std::string program = root + "/program";
    mkdir(program.c_str(), 0700);
    // Overwrites any existing value, so the save area lands in the temporary folder and not among
    // the user's own data. It has to come before the area is asked for.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    if (chdir(program.c_str()) != 0) return 1;
    LoadSave_SetProgramFolder(program.c_str());
    LoadSave_SetGameName("Bench");
    const std::string area = LoadSave_GetSaveArea();
    // Folders that exist, so the link check has levels to look at.
    Directory_Create((area + "saves/slot1/deep").c_str());
    // The link points back to the save area itself, so the name that goes through it below leads
    // over a link yet stays inside.
    symlink(area.c_str(), (area + "saves/inner-link").c_str());

    // One name per case: plain, nested, absolute inside the area, with dot parts, with
    // backslashes, through the link, and one outside the area.
    const std::vector<std::string> names = {
        "scores.ini", "saves/slot1/game.sav", "saves/slot1/deep/x.dat", area + "saves/slot1/abs.dat",
        "a/../b/./c.txt", "saves\\slot1\\win.dat", "saves/inner-link/y.dat", "/etc/refused"};
    char out[LoadSave_PathSize];
    std::fflush(stdout);
    const int figures = dup(STDOUT_FILENO);  // the figures go out once the refusals are done
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);  // the refusal's console line
    (void)quiet;
    const int rounds = 20000;
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            for (const std::string& name : names) LoadSave_GetSavePath(out, sizeof out, name.c_str());
        // A run maps 20000 * 8 = 160000 names, so this is the mean over easy and costly names
        // together; the loop further down splits it by name.
        double per = Seconds(start) / (static_cast<double>(rounds) * names.size());
        if (per < best) best = per;
    }
    std::FILE* report = stderr;  // stdout carries the refusals' console lines
    std::fprintf(report, "write mapping: %.2f us per name (%zu names, best of 5)\n", best * 1e6, names.size());
    for (const std::string& name : names) {
        double one = 1e300;
        for (int run = 0; run < 5; ++run) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < rounds / 4; ++i) LoadSave_GetSavePath(out, sizeof out, name.c_str());
            double per = Seconds(start) / (rounds / 4);
            if (per < one) one = per;
        }
        // The column is 28 characters wide. A longer absolute path is shown by its last 28, as its
        // beginning is only the temporary folder.
        std::fprintf(report, "  %-28.28s %.2f us\n", name.c_str() + (name[0] == '/' && name.size() > 28 ? name.size() - 28 : 0),
                     one * 1e6);
    }
    // Must come before dup2: lines still in the buffer would otherwise appear on the restored
    // output instead of going to /dev/null.
    std::fflush(stdout);
    dup2(figures, STDOUT_FILENO);
    close(figures);
    Bench_Figure("file_layer.write_mapping", best * 1e6, "us");

    // 10 MB of numbers in text.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    std::string text;
    while (text.size() < 10 * 1000 * 1000) {
        char number[64];
        // About one number in eight ends a line with CR LF, so both readers have to skip either
        // kind of separator.
        std::snprintf(number, sizeof number, "%.9g%s", value(random), random() % 8 ? " " : "\r\n");
        text += number;
    }
    std::FILE* f = std::fopen((program + "/numbers.txt").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    double layerBest = 1e300, strtodBest = 1e300, sumLayer = 0, sumStrtod = 0;
    size_t countLayer = 0, countStrtod = 0;
    for (int run = 0; run < 5; ++run) {
        // Found by its bare name because the working folder is the program folder. Opening and
        // closing stay outside the timed span.
        FOpenFile* file = FOpen_Open("numbers.txt", "r");
        Clock::time_point start = Clock::now();
        double number = 0, sum = 0;
        size_t count = 0;
        while (FOpen_ReadReal(file, &number) > 0) {
            sum += number;
            ++count;
        }
        double t = Seconds(start);
        FOpen_Close(file);
        if (t < layerBest) layerBest = t;
        sumLayer = sum;
        countLayer = count;

        start = Clock::now();
        const char* p = text.c_str();
        sum = 0;
        count = 0;
        for (;;) {
            char* end;
            double n = std::strtod(p, &end);
            // When only white space is left before the terminating zero, strtod converts nothing
            // and sets end to p, which ends the loop.
            if (end == p) break;
            sum += n;
            ++count;
            p = end;
        }
        t = Seconds(start);
        if (t < strtodBest) strtodBest = t;
        sumStrtod = sum;
        countStrtod = count;
    }
    // Both sums add in the same order, so equal values give exactly equal sums and even one number
    // read differently is likely to show.
    std::fprintf(report, "10 MB of numbers: file layer %.1f ms, strtod %.1f ms, ratio %.2f (%zu / %zu numbers%s)\n",
                 layerBest * 1e3, strtodBest * 1e3, layerBest / strtodBest, countLayer, countStrtod,
                 sumLayer == sumStrtod ? ", same sum" : ", SUMS DIFFER");
    Bench_Figure("file_layer.numbers.file_layer", layerBest * 1e3, "ms");
    Bench_Figure("file_layer.numbers.over_strtod", layerBest / strtodBest, "x");

    Directory_DeleteTree(root.c_str());
    bool ok = best < 5e-6 && layerBest < 1.5 * strtodBest && countLayer == countStrtod;
    return ok ? 0 : 1;
}
