// event_inherited from a child's Step up a three-level chain (child, mid, base)
// against the same chain walked with direct Event_PerformObject calls: the cost
// the built-in adds per call. And md5_file and sha1_file of a 10 MB save-area
// file against the digests over the same bytes in memory. Best of runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameCode.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Variable/Variable_Value.h"
#include "System/Dialog/Dialog.h"
#include "bench/BenchFigure.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Chooses the way Inherit goes up the chain; main flips it between timings, never during one.
bool g_direct = false;
int g_inheritedId = -1;
// Object indices that the direct way passes as the parent. They are -1 until main has opened the
// game and looked them up by name.
int g_mid = -1, g_base = -1;
long g_reached = 0;

// One step up the chain, by either way. The parent argument counts only for the direct way; the
// built-in is called with no arguments and has to find the parent by itself, which is the extra
// work being measured.
void Inherit(CObjectInstance* self, CObjectInstance* other, int parent) {
    if (g_direct) {
        Event_PerformObject(self, other, parent, ev_step, 0);
    } else {
        ScriptValue result;
        ScriptValue_InitReal(&result, 0);
        Code_Function_Call(g_inheritedId, self, other, &result, 0, nullptr);
    }
}
void ChildStep(CObjectInstance* self, CObjectInstance* other) { Inherit(self, other, g_mid); }
void MidStep(CObjectInstance* self, CObjectInstance* other) { Inherit(self, other, g_base); }
void BaseStep(CObjectInstance*, CObjectInstance*) { ++g_reached; }

// These names must match the ones Obj puts in its events, since the name is all that ties an event
// to its function here.
const CompiledCodeEntry Entries[] = {
    {"vns_Object_child_Step_0", ChildStep, nullptr},
    {"vns_Object_mid_Step_0", MidStep, nullptr},
    {"vns_Object_base_Step_0", BaseStep, nullptr},
};

// Describes an object with a single Step event. Obj("mid", "base") names its code
// vns_Object_mid_Step_0, the entry that runs MidStep.
GameData::ObjectDef Obj(const std::string& name, const std::string& parent) {
    GameData::ObjectDef o;
    o.name = name;
    o.parent = parent;
    o.events.push_back({3, 0, "vns_Object_" + name + "_Step_0"});
    return o;
}

// Each run times repeats calls in one go and divides, so the clock's own cost is spread thin; the
// lowest of these averages is returned. With runs = 1 the result is a plain average, and the
// caller has to take the minimum.
template <typename F>
double BestNs(int runs, int repeats, F f) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point start = Clock::now();
        for (int k = 0; k < repeats; ++k) f();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / repeats;
        if (ns < best) best = ns;
    }
    return best;
}

std::string CallText(int id, const char* argument) {
    ScriptValue arg, result;
    // The result starts as a real, so a call that leaves it untouched gives an empty text below
    // instead of reading an unset value.
    ScriptValue_InitString(&arg, argument);
    ScriptValue_InitReal(&result, 0);
    ScriptValue* pointers[] = {&arg};
    Code_Function_Call(id, nullptr, nullptr, &result, 1, pointers);
    // The characters are copied into a std::string before ScriptValue_Free gives up the result
    // they belong to.
    std::string text = ScriptValue_Kind(result) == VALUE_STRING && result.str ? result.str : "";
    ScriptValue_Free(&result);
    ScriptValue_Free(&arg);
    return text;
}

}  // namespace

int main() {
    Dialog_SetUnattended(true);
    // Nothing here is looked at: without a display the game runs on SDL's headless driver.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    GameData::GameDataBuilder builder;
    for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
    builder.General().displayName = "MiscBuiltinsBench";
    builder.AddObject(Obj("base", ""));
    builder.AddObject(Obj("mid", "base"));
    builder.AddObject(Obj("child", "mid"));
    GameData::RoomDef room;
    room.name = "first";
    GameData::RoomInstance placed;
    placed.object = "child";
    room.instances.push_back(placed);
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    if (!builder.Build(data, &error)) {
        std::fprintf(stderr, "game data: %s\n", error.c_str());
        return 1;
    }
    // Only pointers into data are passed on, so the vector must stay alive and must not be resized
    // while the game is open.
    const CompiledGameCode code = Runner_GameCode(Entries, data.data(), data.data() + data.size());
    Run_SleepEnabled = 0;
    if (!Runner_OpenGame(&code, "")) return 1;
    Code_Function_Find("event_inherited", &g_inheritedId);
    g_mid = Object_Find("mid");
    g_base = Object_Find("base");
    // The child placed in the room above. The timed Steps are performed on it directly, as both
    // self and other, without stepping whole frames.
    CObjectInstance* child = Instance_GetById(100001);

    // The two ways take turns, so that neither profits from running later.
    constexpr int Calls = 200000;
    double direct = 1e300, inherited = 1e300;
    for (int round = 0; round < 15; ++round) {
        g_direct = true;
        direct = std::min(direct, BestNs(1, Calls, [&] { Event_Perform(child, child, ev_step, 0); }));
        g_direct = false;
        inherited = std::min(inherited, BestNs(1, Calls, [&] { Event_Perform(child, child, ev_step, 0); }));
    }
    // Two inherited steps per Step of the child.
    const double extra = (inherited - direct) / 2;
    std::printf("event_inherited up a three-level chain: %.1f ns per Step, direct Event_PerformObject %.1f ns: "
                "%.1f ns more per call (goal: at most 25)\n",
                inherited, direct, extra);
    Bench_Figure("misc_builtins.event_inherited.over_direct", extra, "ns");

    constexpr int Size = 10 * 1024 * 1024;
    std::vector<uint8_t> bytes(Size);
    uint32_t seed = 12345;
    // The unsigned product wraps at 32 bits and the top byte is kept, so the fixed seed yields the
    // same file content every time; the first byte is 211.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const char* name = "bench_digest.bin";
    if (!LoadSave_WriteSaveFile(name, bytes.data(), Size)) {
        std::fprintf(stderr, "cannot write the save-area file\n");
        return 1;
    }
    // A digest built-in over the file, against the same digest over the bytes in memory.
    const double mb = Size / 1048576.0;
    // Takes the best of five single calls each way and reports the file's speed as a share of the
    // memory's: 20 ms over memory and 25 ms over the file give 500 and 400 MB/s, so 80%. Differing
    // digests are only marked in the printed row; the exit code stays 0.
    auto compare = [&](const char* builtin, auto digestOfMemory) {
        int id = -1;
        Code_Function_Find(builtin, &id);
        std::string ofFile, ofMemory;
        const double memoryNs = BestNs(5, 1, [&] { ofMemory = digestOfMemory(); });
        const double fileNs = BestNs(5, 1, [&] { ofFile = CallText(id, name); });
        std::printf("%s of 10 MB: %.0f MB/s, over memory %.0f MB/s: %.0f%% (goal: at least 80%%)%s\n", builtin,
                    mb / (fileNs * 1e-9), mb / (memoryNs * 1e-9), 100 * memoryNs / fileNs,
                    ofFile == ofMemory ? "" : " DIGESTS DIFFER");
        Bench_Figure(std::string("misc_builtins.") + builtin + ".of_memory", 100 * memoryNs / fileNs, "%");
    };
    compare("md5_file", [&] { return MD5_TextOf(bytes.data(), bytes.size()); });
    compare("sha1_file", [&] { return SHA1_TextOf(bytes.data(), bytes.size()); });
    char path[2048];
    // The built-ins take the bare name, but std::remove would look for that in the working
    // directory, so the full save-area path is needed to delete the file.
    LoadSave_GetSavePath(path, sizeof path, name);
    std::remove(path);
    // The timed loops alone account for 15 rounds * 2 ways * 200,000 = 6,000,000 Steps. A lower
    // count means that the chain stopped short of base and the timings do not compare the same
    // work.
    std::printf("(%ld base Steps reached)\n", g_reached);
    Runner_CloseGame();
    return 0;
}
