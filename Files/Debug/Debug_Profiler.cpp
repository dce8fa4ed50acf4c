#include "Files/Debug/Debug_Profiler.h"

#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Linux/Zarn_FunctionsM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_Main.h"

bool CProfiler::s_active = false;
bool CProfiler::s_paused = false;
int64_t CProfiler::s_entered = 0;
int32_t CProfiler::s_depth = 0;
int64_t g_ProfilerOverhead = 0;

namespace {

const char* const SectionNames[] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame",
};
constexpr int32_t SectionCount = sizeof SectionNames / sizeof SectionNames[0];
const char* const PlatformNames[] = {"Win32", "MacOSX",  "PSP",   "iOS",          "Android", "Symbian",
                                     "Linux", "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS",
                                     "PSVita", "BB10",   "PS4",   "XboxOne"};
constexpr size_t LineLimit = 1022;
constexpr size_t SendBufferLimit = size_t(16) << 20;  // words

struct StackEntry {
    uint64_t key;
    uint64_t node;
    uint64_t start;
};

struct ProfilerState {
    bool initialised = false;
    bool enabled = false;
    bool inFrame = false;
    bool debuggerMode = false;
    bool fileMode = false;
    uint64_t overhead = 0;
    std::vector<StackEntry> stack;
    std::vector<ProfileNode> tree;
    std::string dumpFile;
    uint64_t lastDump = 0;
    bool dumpTimed = false;
    int interval = 0;
    std::vector<std::string> codeNames;
    int32_t frameCount = 0;
    uint64_t lastFrameStart = 0, totalFrame = 0, totalStartToStart = 0, stepStart = 0, totalStep = 0,
             lastStep = 0;
    int32_t current = 0;
    std::vector<uint32_t> sendBuffer;
    int64_t sectionEntered[SectionCount] = {};
};

ProfilerState g_state;

uint64_t MonotonicMicros() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// The profiler's clock in microseconds. Every section reads it two or three
// times, so where the processor's time-stamp counter runs at a constant rate it
// is read directly (well under half the cost of asking the system), scaled by a
// rate measured against the monotonic clock and refined at every frame start;
// elsewhere it is the monotonic clock itself. It never runs backwards.
struct ProfilerClock {
    bool counter = false;
    uint64_t baseTicks = 0, baseMicros = 0;      // where the rate is measured from
    uint64_t anchorTicks = 0, anchorMicros = 0;  // where the current mapping starts
    double microsPerTick = 0;
    uint64_t last = 0;
} g_clock;

#if defined(__x86_64__) || defined(__i386__)
bool InvariantCounter() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u) return false;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d)) return false;
    return (d & (1u << 8)) != 0;
}
uint64_t Ticks() { return __rdtsc(); }
#else
bool InvariantCounter() { return false; }
uint64_t Ticks() { return 0; }
#endif

void ClockStart() {
    g_clock = ProfilerClock{};
    if (!InvariantCounter()) return;
    const uint64_t micros = MonotonicMicros(), ticks = Ticks();
    // A first rate over a fifth of a millisecond; frame starts make it exact.
    uint64_t nowMicros = micros, nowTicks = ticks;
    while (nowMicros - micros < 200) {
        nowMicros = MonotonicMicros();
        nowTicks = Ticks();
    }
    if (nowTicks <= ticks) return;
    g_clock.counter = true;
    g_clock.baseTicks = g_clock.anchorTicks = ticks;
    g_clock.baseMicros = g_clock.anchorMicros = micros;
    g_clock.microsPerTick = static_cast<double>(nowMicros - micros) / static_cast<double>(nowTicks - ticks);
}

void ClockRefine() {
    if (!g_clock.counter) return;
    const uint64_t micros = MonotonicMicros(), ticks = Ticks();
    if (micros - g_clock.baseMicros < 10000 || ticks <= g_clock.baseTicks) return;
    g_clock.microsPerTick =
        static_cast<double>(micros - g_clock.baseMicros) / static_cast<double>(ticks - g_clock.baseTicks);
    g_clock.anchorTicks = ticks;
    g_clock.anchorMicros = micros;
}

uint64_t Now() {
    uint64_t t;
    if (g_clock.counter) {
        const uint64_t ticks = Ticks();
        t = g_clock.anchorMicros +
            (ticks > g_clock.anchorTicks
                 ? static_cast<uint64_t>(static_cast<double>(ticks - g_clock.anchorTicks) * g_clock.microsPerTick)
                 : 0);
    } else {
        t = MonotonicMicros();
    }
    if (t < g_clock.last) t = g_clock.last;
    g_clock.last = t;
    return t;
}

uint32_t NodeKey(int32_t group, int32_t id) {
    return (static_cast<uint32_t>(group) << 28) | (static_cast<uint32_t>(id) & 0x0FFFFFFFu);
}
uint32_t RecordKey(uint32_t key) { return (key >> 28) * 100000u + (key & 0x0FFFFFFFu); }

void ResetTree() {
    g_state.tree.clear();
    g_state.tree.push_back(ProfileNode{0, 0, 0, -1, -1, 0});
    g_state.stack.clear();
    g_state.current = 0;
}

void ResetTotals() {
    g_state.frameCount = 0;
    g_state.totalFrame = g_state.totalStartToStart = g_state.totalStep = 0;
    ResetTree();
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char line[LineLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return std::string(line) + "\n";
}

std::string EntryName(uint32_t key) {
    const uint32_t group = key >> 28;
    const int32_t id = static_cast<int32_t>(key & 0x0FFFFFFFu);
    const char* name = nullptr;
    if (group == PROFILE_GROUP_ENGINE && id < SectionCount) name = SectionNames[id];
    else if (group == PROFILE_GROUP_CODE && id < static_cast<int32_t>(g_state.codeNames.size()))
        name = g_state.codeNames[static_cast<size_t>(id)].empty() ? nullptr : g_state.codeNames[static_cast<size_t>(id)].c_str();
    else if (group == PROFILE_GROUP_BUILTIN && id < Code_Function_Count()) {
        const BuiltinFunctionEntry* entry = Code_Function_Get(id);
        name = entry && entry->name[0] ? entry->name : nullptr;
    }
    return name ? "[" + std::string(name) + "]" : "<?>";
}

}  // namespace

void CProfiler::Init(const char* fileName, int intervalSeconds) {
    Shutdown();
    g_state = ProfilerState{};
    ClockStart();
    g_state.initialised = true;
    g_state.fileMode = fileName && *fileName;
    g_state.debuggerMode = !g_state.fileMode;
    g_state.interval = intervalSeconds;
    g_state.stack.reserve(10);
    g_state.tree.reserve(128);
    ResetTree();
    s_active = false;
    if (g_state.debuggerMode) g_state.sendBuffer.reserve(32768);
    if (g_state.fileMode) {
        g_state.enabled = true;
        if (std::strchr(fileName, '/')) {
            g_state.dumpFile = fileName;
        } else {
            char path[1024];
            LoadSave_GetSavePath(path, sizeof path, fileName);
            g_state.dumpFile = path;
        }
    }
}

bool CProfiler::Initialised() { return g_state.initialised; }
bool CProfiler::Enabled() { return g_state.enabled; }
int32_t CProfiler::FrameCount() { return g_state.frameCount; }

const ProfileNode* CProfiler::Nodes(int32_t* count) {
    *count = static_cast<int32_t>(g_state.tree.size());
    return g_state.tree.data();
}

void CProfiler::SetActive(bool active) {
    // Measuring frames needs a profiler: one in debugger mode is made for it.
    if (active && !g_state.initialised) Init(nullptr, 0);
    g_state.enabled = active;
    s_active = active;
    s_entered = 0;
    s_depth = 0;
    for (int64_t& n : g_state.sectionEntered) n = 0;
    g_state.overhead = 0;
    ResetTotals();
}

void CProfiler::SetPaused(bool paused) {
    s_paused = paused;
    if (paused) s_active = false;
}

void CProfiler::SetEnabled(bool enabled) {
    g_state.enabled = enabled;
    if (!enabled) s_active = false;
}

void CProfiler::FrameStart() {
    if (!g_state.initialised || !g_state.enabled || s_paused) {
        s_active = false;
        g_state.lastFrameStart = 0;
        return;
    }
    s_active = true;
    g_state.inFrame = true;
    ClockRefine();
    g_ProfilerOverhead = static_cast<int64_t>(g_state.overhead);
    g_state.overhead = 0;
    g_state.stack.clear();
    s_depth = 0;
    g_state.current = 0;
    const uint64_t t = Now();
    if (g_state.lastFrameStart != 0) g_state.totalStartToStart += t - g_state.lastFrameStart;
    g_state.lastFrameStart = t;
}

void CProfiler::Push(int32_t group, int32_t id) {
    if (!s_active) return;
    const uint64_t t0 = Now();
    ++s_entered;
    ++s_depth;
    if (group == PROFILE_GROUP_ENGINE && id >= 0 && id < SectionCount) ++g_state.sectionEntered[id];
    std::vector<ProfileNode>& tree = g_state.tree;
    if (tree.empty()) ResetTree();
    const uint32_t key = NodeKey(group, id);
    int32_t node = tree[static_cast<size_t>(g_state.current)].firstChild, last = -1;
    while (node >= 0 && tree[static_cast<size_t>(node)].key != key) {
        last = node;
        node = tree[static_cast<size_t>(node)].nextSibling;
    }
    if (node < 0) {
        if (static_cast<int32_t>(tree.size()) > PROFILE_NODE_LIMIT) {
            // The tree is full: the time goes to the path's deepest node that exists.
            node = g_state.current;
        } else {
            if (tree.size() + 1 >= tree.capacity()) tree.reserve(std::max<size_t>(128, tree.capacity() * 2));
            node = static_cast<int32_t>(tree.size());
            tree.push_back(ProfileNode{key, 0, 0, -1, -1, 0});
            if (last < 0) tree[static_cast<size_t>(g_state.current)].firstChild = node;
            else tree[static_cast<size_t>(last)].nextSibling = node;
        }
    }
    g_state.current = node;
    if (g_state.stack.size() == g_state.stack.capacity()) g_state.stack.reserve(g_state.stack.capacity() * 2 + 10);
    g_state.stack.push_back(StackEntry{(static_cast<uint64_t>(id) << 32) | static_cast<uint32_t>(group),
                                       static_cast<uint64_t>(node), 0});
    const uint64_t t1 = Now();
    g_state.overhead += t1 - t0;
    g_state.stack.back().start = t1 - g_state.overhead;
}

void CProfiler::Pop() {
    if (!s_active) return;
    if (s_depth > 0) --s_depth;
    if (g_state.stack.empty()) return;
    const uint64_t t = Now();
    const StackEntry entry = g_state.stack.back();
    g_state.stack.pop_back();
    const uint64_t e = (t - g_state.overhead) - entry.start;
    ProfileNode& node = g_state.tree[static_cast<size_t>(entry.node)];
    node.calls += 1;
    node.time += e;
    node.frameTime += static_cast<uint32_t>(e);
    g_state.current = g_state.stack.empty() ? 0 : static_cast<int32_t>(g_state.stack.back().node);
}

void CProfiler::StepStart() {
    if (!s_active) return;
    g_state.stepStart = Now() - g_state.overhead;
    g_state.lastStep = 0;
    Push(PROFILE_GROUP_ENGINE, PROFILE_DO_A_STEP);
}

void CProfiler::StepEnd() {
    if (!s_active) return;
    Pop();
    const uint64_t d = Now() - g_state.overhead - g_state.stepStart;
    g_state.totalStep += d;
    g_state.lastStep = d;
}

void CProfiler::FrameEnd() {
    g_state.inFrame = false;
    if (!s_active) return;
    ++g_state.frameCount;
    const uint64_t g = Now() - g_state.overhead - g_state.lastFrameStart;
    g_state.totalFrame += g;
    if (g_state.debuggerMode) {
        std::vector<uint32_t>& out = g_state.sendBuffer;
        const size_t nodes = g_state.tree.size();
        // Records nobody fetched are given up rather than held without bound.
        if (out.size() + 3 + 3 * nodes > SendBufferLimit) out.clear();
        out.push_back(static_cast<uint32_t>(g));
        out.push_back(static_cast<uint32_t>(g_state.lastStep));
        out.push_back(static_cast<uint32_t>(nodes));
        if (nodes > 1) {
            for (ProfileNode& node : g_state.tree) {
                out.push_back(RecordKey(node.key));
                out.push_back(node.frameTime);
                out.push_back((static_cast<uint32_t>(node.nextSibling) << 16) |
                              (static_cast<uint32_t>(node.firstChild) & 0xFFFFu));
                node.frameTime = 0;
            }
        }
    }
    if (g_state.fileMode && g_state.interval >= 1) {
        const uint64_t now = Now();
        if (!g_state.dumpTimed) {
            g_state.dumpTimed = true;
            g_state.lastDump = now;
        } else if (now - g_state.lastDump > static_cast<uint64_t>(g_state.interval) * 1000000u) {
            Dump();
            g_state.lastDump = now;
        }
    }
}

void CProfiler::WriteBlock(IBuffer* buffer) {
    if (g_state.inFrame || g_state.frameCount == 0) return VM_DebugWriteU32(buffer, 0);
    VM_DebugWriteU32(buffer, static_cast<uint32_t>(g_state.frameCount));
    VM_DebugWriteF32(buffer, static_cast<float>(g_state.totalFrame) / 1000.0f);
    VM_DebugWriteF32(buffer, static_cast<float>(g_state.totalStep) / 1000.0f);
    VM_DebugWriteF32(buffer, static_cast<float>(g_state.totalStartToStart) / 1000.0f);
    const int32_t nodes = static_cast<int32_t>(g_state.tree.size());
    VM_DebugWriteU32(buffer, static_cast<uint32_t>(nodes));
    if (nodes > 1) {
        for (const ProfileNode& node : g_state.tree) {
            VM_DebugWriteU32(buffer, RecordKey(node.key));
            VM_DebugWriteU32(buffer, static_cast<uint32_t>(node.calls));
            VM_DebugWriteU32(buffer, static_cast<uint32_t>(node.time));
            VM_DebugWriteU32(buffer, static_cast<uint32_t>(node.firstChild));
            VM_DebugWriteU32(buffer, static_cast<uint32_t>(node.nextSibling));
        }
    }
    if (g_state.debuggerMode) {
        VM_DebugWriteU32(buffer, 1);
        for (uint32_t word : g_state.sendBuffer) VM_DebugWriteU32(buffer, word);
        g_state.sendBuffer.clear();
    } else {
        VM_DebugWriteU32(buffer, 0);
    }
    ResetTotals();
}

void CProfiler::Dump() {
    if (!g_state.initialised || g_state.dumpFile.empty()) return;
    FILE* file = std::fopen(g_state.dumpFile.c_str(), "w");
    g_TraceConsole->Output("Dumping profile data to %s\n", g_state.dumpFile.c_str());
    if (!file) {
        g_TraceConsole->Output("...FAILED to open file\n");
        return;
    }
    if (g_state.codeNames.empty()) {
        const int32_t count = Code_Count();
        g_state.codeNames.resize(count > 0 ? static_cast<size_t>(count) : 0);
        for (int32_t i = 0; i < count; ++i) {
            const CCode* code = Code_Get(i);
            if (code && code->name) g_state.codeNames[static_cast<size_t>(i)] = code->name;
        }
    }
    struct Entry {
        uint32_t key;
        uint64_t calls, time;
    };
    std::map<uint32_t, Entry> byKey;
    for (size_t i = 1; i < g_state.tree.size(); ++i) {
        const ProfileNode& node = g_state.tree[i];
        Entry& entry = byKey.emplace(node.key, Entry{node.key, 0, 0}).first->second;
        entry.calls += node.calls;
        entry.time += node.time;
    }
    std::vector<Entry> entries;
    for (const auto& pair : byKey) entries.push_back(pair.second);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });

    const int version = static_cast<int>(Zarn_GetVersion());
    const char* platform = version >= 0 && version < static_cast<int>(sizeof PlatformNames / sizeof PlatformNames[0])
                               ? PlatformNames[version]
                               : "?";
    const int32_t frames = g_state.frameCount;
    // Averages over no frames are 0, not a division by zero.
    const double frameMs = static_cast<double>(g_state.totalFrame) / 1000.0;
    const double stepMs = static_cast<double>(g_state.totalStep) / 1000.0;
    std::string text;
    text += Format("%s (%s)", GameFilePath ? GameFilePath : "", platform);
    text += Format("%-30s %d", "Frame Count:", frames);
    text += Format("%-30s %d", "Frame total ms:", static_cast<int>(frameMs));
    text += Format("%-30s %.2f", "Average frame time(ms):", frames > 0 ? frameMs / frames : 0.0);
    text += Format("%-30s %.2f", "Average step time(ms):", frames > 0 ? stepMs / frames : 0.0);
    text += "\n";
    text += Format("%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Entry& entry : entries) {
        const double time = static_cast<double>(entry.time);
        text += Format("%-50s %-12.3f %-12.3f %.3f", EntryName(entry.key).c_str(),
                       frames > 0 ? time / frames * 0.001 : 0.0,
                       entry.calls > 0 ? time / static_cast<double>(entry.calls) * 0.001 : 0.0,
                       frames > 0 ? static_cast<double>(entry.calls) / frames : 0.0);
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void Profiler_DumpAtExit() {
    if (g_state.initialised && g_state.fileMode && !g_state.dumpFile.empty()) CProfiler::Dump();
}

void CProfiler::Shutdown() {
    if (!g_state.initialised) return;
    g_state.initialised = false;
    g_state.enabled = false;
    s_active = false;
    g_state.stack = {};
    g_state.tree = {};
    g_state.sendBuffer = {};
    g_state.codeNames = {};
    g_state.dumpFile.clear();
}

int64_t CProfiler::EnteredCount(int32_t section) {
    return section >= 0 && section < SectionCount ? g_state.sectionEntered[section] : 0;
}

const char* CProfiler::SectionName(int32_t id) {
    return id >= 0 && id < SectionCount ? SectionNames[id] : "";
}
