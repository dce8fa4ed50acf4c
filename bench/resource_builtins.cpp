// What the resource built-ins add on top of the work they hand on:
// script_execute of a two-argument script against a bare Script_Execute (goal:
// at most 40 ns more per call and no allocation), and sprite_add of a 16-frame
// 2048 x 128 PNG against decoding it alone (goal: within 2x), textures made on
// the recording device.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <png.h>
#include <unistd.h>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Sprite/Sprite_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "bench/BenchFigure.h"

// Counts every heap allocation of the process (not under a sanitizer, which
// keeps its own allocator).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define COUNT_ALLOCATIONS 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
// This test needs its own nested #if, because a compiler without __has_feature could not parse the
// call in the condition above.
#define COUNT_ALLOCATIONS 1
#endif
#endif

#ifdef COUNT_ALLOCATIONS
static volatile long g_allocations = 0;
extern "C" void* __libc_malloc(size_t);
// Takes the place of the C library's malloc for the whole process and passes the request on to
// glibc's own entry. It must not allocate anything itself, or it would call itself without end.
extern "C" void* malloc(size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
#else
// A negative count means nothing is counted; main then leaves out the allocation line.
static volatile long g_allocations = -1;
#endif

namespace {

// argument0 + argument1, as a small helper script does.
ScriptValue* AddScript(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue** args) {
    // Drops what result held before, such as a string, ahead of the new value. The arguments are
    // read afterwards, so result must not be one of them.
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, ScriptValue_AsReal(*args[0]) + ScriptValue_AsReal(*args[1]));
    return result;
}
// Main attaches this to the script as its native entry, so both measured paths end in the same
// AddScript.
const CompiledCodeEntry Entry = {"vns_Script_scr_add", nullptr, AddScript};

// Thread CPU time: other programs on a busy machine do not count.
double ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Runs f in seven rounds of calls each and returns the mean of the fastest round, the one least
// disturbed. f therefore runs 7 * calls times and gets the index within its round; calls must be
// above 0.
template <typename F>
double NsPerCall(int calls, F&& f) {
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const double start = ThreadNs();
        for (int i = 0; i < calls; ++i) f(i);
        best = std::min(best, (ThreadNs() - start) / calls);
    }
    return best;
}

// libpng hands over finished chunks of the file; the pointer registered with png_set_write_fn is
// the vector they are appended to.
void PngWrite(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Empty because the vector needs no flushing. It is still passed, since libpng's default flush
// would treat the registered pointer as a FILE.
void PngFlush(png_structp) {}

// A 2048 x 128 RGBA image of 16 frames, each with its own pattern.
std::vector<uint8_t> StripPng() {
    const int w = 2048, h = 128;
    std::vector<uint8_t> rgba(size_t(w) * h * 4), out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes a pixel, row by row: x = 2, y = 1 starts at (2048 + 2) * 4 = 8200.
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            // Red marks the frame: x / 128 runs from 0 to 15, giving 0, 16 and so on to 240. Green
            // wraps at 256, and alpha is at least 128, so no pixel is fully transparent.
            p[0] = uint8_t(x / 128 * 16), p[1] = uint8_t(x * y), p[2] = uint8_t(y * 2), p[3] = uint8_t((x ^ y) | 0x80);
        }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgba[size_t(y) * w * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// sprite_add of the strip against DecodePNG of its bytes, best of 7 rounds.
void SpriteAdd(int rounds) {
    char folder[] = "/tmp/vimble-bench-XXXXXX";
    if (!mkdtemp(folder)) return;
    const std::string file = std::string(folder) + "/strip.png";
    const std::vector<uint8_t> bytes = StripPng();
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // sprite_add gets only the bare name strip.png, so the folder must be set before the call for
    // the file to be found.
    LoadSave_SetProgramFolder(folder);
    LoadSave_SetGameName("vimble-bench");  // a save area to look in first, as in a game
    // The loader's trace lines are not part of the figures.
    struct Silent : tagIConsole {
        void Output(const char*, ...) override {}
    } silent;
    tagIConsole* trace = g_TraceConsole;
    g_TraceConsole = &silent;
    // Set before Graphics::Init, which then creates its device through the recording factory.
    D3D9_SetFactory(Record_CreateDirect3D);
    if (!Graphics::Init(nullptr, 640, 480, WINDOW_OPTION_VSYNC)) {
        std::printf("no device\n");
        return;
    }
    int id = -1;
    Code_Function_Find("sprite_add", &id);
    ScriptValue args[6], result;
    ScriptValue* pointers[6];
    // All six arguments start as the number 0; below, the first becomes the file name and the
    // second the 16 frames. The built-in takes an array of pointers, which is why pointers mirrors
    // args.
    for (int i = 0; i < 6; ++i) {
        args[i].reserved = 0;
        ScriptValue_InitReal(&args[i], 0);
        pointers[i] = &args[i];
    }
    ScriptValue_Free(&args[0]);
    ScriptValue_InitString(&args[0], "strip.png");
    ScriptValue_InitReal(&args[1], 16);
    result.reserved = 0;
    ScriptValue_InitReal(&result, 0);

    volatile uint32_t sink = 0;
    const double decode = NsPerCall(rounds, [&](int) {
        int w = 0, h = 0;
        const uint32_t* pixels = DecodePNG(bytes.data(), bytes.size(), &w, &h);
        // Reading the last pixel, index 2048 * 128 - 1 = 262143, into a volatile keeps the decoded
        // data in use. It has to happen before the buffer is released on the next line.
        sink = sink + pixels[w * h - 1];
        FreeDecodedPNG();
    });
    const double add = NsPerCall(rounds, [&](int) {
        Code_Function_Call(id, nullptr, nullptr, &result, 6, pointers);
        // The result is the new sprite's index. Deleting it at once keeps sprites from piling up
        // over the rounds; its cost is part of the sprite_add figure.
        Sprite_Delete(int(result.real));
    });
    std::printf("sprite_add of a 16-frame 2048 x 128 PNG, ms of thread CPU time per call (best of 7 rounds of %d)\n", rounds);
    std::printf("  DecodePNG alone          %8.2f\n", decode / 1e6);
    std::printf("  sprite_add               %8.2f   (%.2fx, goal within 2x)\n", add / 1e6, add / decode);
    Bench_Figure("resource_builtins.sprite_add.over_decode", add / decode, "x");
    g_TraceConsole = trace;
    for (ScriptValue& v : args) ScriptValue_Free(&v);
    // The file goes first, as rmdir removes only an empty folder.
    std::remove(file.c_str());
    rmdir(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int script = Script_Add("scr_add");
    Script_Get(script)->nativeEntry = &Entry;
    // Has to run before the lookup below; if script_execute is not found, the program ends with 1.
    InitResourceFunctions();
    int id = -1;
    if (!Code_Function_Find("script_execute", &id)) return 1;

    volatile double sink = 0;
    ScriptValue values[3], result;
    for (ScriptValue& v : values) v.reserved = 0;
    result.reserved = 0;
    ScriptValue_InitReal(&values[0], script);
    ScriptValue_InitReal(&result, 0);
    // The built-in receives the script's index followed by its two arguments, three in all, while
    // the bare call gets values + 1 and a count of 2. Both reach the script with the same pair: i
    // = 5 gives 5 + 2 = 7.
    ScriptValue* pointers[3] = {&values[0], &values[1], &values[2]};

    const double bare = NsPerCall(calls, [&](int i) {
        ScriptValue_InitReal(&values[1], i);
        ScriptValue_InitReal(&values[2], 2);
        Script_Execute(script, nullptr, nullptr, 2, &result, values + 1);
        // The volatile sum uses each result, so the calls cannot be dropped. The built-in loop
        // does the same, and the cost cancels in the difference.
        sink = sink + result.real;
    });
    // Taken after the bare loop, so the difference holds only allocations made during the
    // built-in's seven rounds.
    const long before = g_allocations;
    const double builtin = NsPerCall(calls, [&](int i) {
        ScriptValue_InitReal(&values[1], i);
        ScriptValue_InitReal(&values[2], 2);
        Code_Function_Call(id, nullptr, nullptr, &result, 3, pointers);
        sink = sink + result.real;
    });
    const long allocations = g_allocations < 0 ? -1 : g_allocations - before;

    std::printf("script_execute of a two-argument script, ns of thread CPU time per call (best of 7 rounds of %d)\n", calls);
    std::printf("  Script_Execute           %8.1f\n", bare);
    std::printf("  script_execute built-in  %8.1f   (+%.1f, goal at most +40)\n", builtin, builtin - bare);
    Bench_Figure("resource_builtins.script_execute.over_bare", builtin - bare, "ns");
    if (allocations >= 0) std::printf("  heap allocations in %d calls: %ld (goal 0)\n", 7 * calls, allocations);
    // The second argument is the number of PNG loads per round, far fewer than the script calls,
    // as each one decodes a whole image.
    SpriteAdd(argc > 2 ? std::atoi(argv[2]) : 10);
    return 0;
}
