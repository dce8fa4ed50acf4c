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
#include "Files/Code/VM_Decode.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Linux/Zarn_FunctionsM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_Main.h"

bool CProfiler::s_active = false;
bool CProfiler::s_paused = false;
int64_t CProfiler::s_entered = 0;
int64_t CProfiler::s_sectionEntered[PROFILE_SECTION_COUNT] = {};
CProfiler::Hot CProfiler::s_hot = {};

void CProfiler::SwitchActive(bool active) {
    if (active != s_active) ++VM_FormStamp;
    s_active = active;
}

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
static_assert(SectionCount == PROFILE_SECTION_COUNT, "every engine section has a name");
const char* const PlatformNames[] = {"Win32", "MacOSX",  "PSP",   "iOS",          "Android", "Symbian",
                                     "Linux", "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS",
                                     "PSVita", "BB10",   "PS4",   "XboxOne"};
constexpr size_t LineLimit = 1022;
constexpr size_t SendBufferLimit = size_t(16) << 20;  // words
// One Push and one Pop in this many are timed whole; the others are charged
// what those took.
constexpr int32_t MeasureEvery = 31;

struct ProfilerState {
    bool initialised = false;
    bool enabled = false;
    bool inFrame = false;
    bool debuggerMode = false;
    bool fileMode = false;
    // The costs of a Push and of a Pop in sixteenths of a tick, smoothed.
    uint64_t pushCost16 = 0, popCost16 = 0;
    std::vector<ProfileStackEntry> stack;
    std::vector<ProfileNode> tree;
    std::string dumpFile;
    uint64_t lastDump = 0;
    bool dumpTimed = false;
    int interval = 0;
    std::vector<std::string> codeNames;
    int32_t frameCount = 0;
    // Starts in ticks, totals and durations in microseconds.
    uint64_t lastFrameStart = 0, totalFrame = 0, totalStartToStart = 0, stepStart = 0, totalStep = 0,
             lastStep = 0;
    std::vector<uint32_t> sendBuffer;
};

ProfilerState g_state;

uint64_t MonotonicMicros() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Where the processor's time-stamp counter runs at a constant rate it is the
// profiler's clock (a fraction of the cost of asking the system, and every
// section reads it twice), its rate measured against the monotonic clock and
// refined at every frame start; elsewhere the clock is the monotonic clock in
// nanoseconds.
struct ProfilerClock {
    uint64_t baseTicks = 0, baseMicros = 0;  // where the rate is measured from
    double microsPerTick = 0.001;
} g_clock;

#if defined(__x86_64__) || defined(__i386__)
bool InvariantCounter() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u) return false;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d)) return false;
    return (d & (1u << 8)) != 0;
}
uint64_t CounterTicks() { return __rdtsc(); }
#else
bool InvariantCounter() { return false; }
uint64_t CounterTicks() { return 0; }
#endif

// Sets the clock up and says whether it is the counter.
bool ClockStart() {
    g_clock = ProfilerClock{};
    if (!InvariantCounter()) return false;
    const uint64_t micros = MonotonicMicros(), ticks = CounterTicks();
    // A first rate over a fifth of a millisecond; frame starts make it exact.
    uint64_t nowMicros = micros, nowTicks = ticks;
    while (nowMicros - micros < 200) {
        nowMicros = MonotonicMicros();
        nowTicks = CounterTicks();
    }
    if (nowTicks <= ticks) return false;
    g_clock.baseTicks = ticks;
    g_clock.baseMicros = micros;
    g_clock.microsPerTick = static_cast<double>(nowMicros - micros) / static_cast<double>(nowTicks - ticks);
    return true;
}

void ClockRefine(bool counter) {
    if (!counter) return;
    const uint64_t micros = MonotonicMicros(), ticks = CounterTicks();
    if (micros - g_clock.baseMicros < 10000 || ticks <= g_clock.baseTicks) return;
    g_clock.microsPerTick =
        static_cast<double>(micros - g_clock.baseMicros) / static_cast<double>(ticks - g_clock.baseTicks);
}

uint64_t Micros(uint64_t ticks) { return static_cast<uint64_t>(static_cast<double>(ticks) * g_clock.microsPerTick); }

// A span between two reads less the profiler's time in it; never below 0.
uint64_t Span(uint64_t from, uint64_t to, uint64_t overhead) {
    const int64_t d = static_cast<int64_t>(to - overhead - from);
    return d > 0 ? static_cast<uint64_t>(d) : 0;
}

uint32_t RecordKey(uint32_t key) { return (key >> 28) * 100000u + (key & 0x0FFFFFFFu); }

// Smoothed, and a cost held up by the system counts at most four times the
// usual towards it (it is still charged all it took). Returns the cost in ticks.
uint64_t Smooth(uint64_t& smooth16, uint64_t cost) {
    const uint64_t sample = cost * 16;
    if (smooth16 == 0) smooth16 = sample;
    else
        smooth16 = static_cast<uint64_t>(static_cast<int64_t>(smooth16) +
                                         (static_cast<int64_t>(std::min(sample, smooth16 * 4)) -
                                          static_cast<int64_t>(smooth16)) /
                                             8);
    return (smooth16 + 8) / 16;
}

}  // namespace

uint64_t CProfiler::SystemTicks() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void CProfiler::ResetTree() {
    g_state.tree.clear();
    g_state.tree.push_back(ProfileNode{0, -1, 0, 0, -1, -1, 0, 0});
    if (g_state.stack.size() < 11) g_state.stack.resize(11);
    g_state.stack[0] = ProfileStackEntry{0, 0};
    s_hot.nodes = g_state.tree.data();
    s_hot.base = s_hot.top = g_state.stack.data() + 1;
    s_hot.limit = g_state.stack.data() + g_state.stack.size();
}

void CProfiler::CountIn() {
    for (ProfileNode& node : g_state.tree) {
        if (node.ticks == 0) continue;
        const uint64_t micros = Micros(node.ticks);
        if (micros == 0) continue;
        // What is less than a microsecond stays for the next time.
        const uint64_t used = std::min(node.ticks, static_cast<uint64_t>(static_cast<double>(micros) /
                                                                         g_clock.microsPerTick));
        node.ticks -= used;
        node.time += micros;
        node.frameTime += static_cast<uint32_t>(micros);
    }
}

int32_t CProfiler::FindChild(int32_t parent, uint32_t key) {
    ProfileNode* nodes = s_hot.nodes;
    // Children entered in turn: the one after the last is tried before the
    // walk from the first.
    const int32_t previous = nodes[parent].lastChild;
    int32_t node = previous >= 0 ? nodes[previous].nextSibling : -1;
    if (node < 0 || nodes[node].key != key) {
        node = nodes[parent].firstChild;
        while (node >= 0 && nodes[node].key != key) node = nodes[node].nextSibling;
        if (node < 0) return AddChild(parent, key);
    }
    nodes[parent].lastChild = node;
    return node;
}

int32_t CProfiler::AddChild(int32_t parent, uint32_t key) {
    std::vector<ProfileNode>& tree = g_state.tree;
    // The tree is full: the time goes to the path's deepest node that exists.
    if (static_cast<int32_t>(tree.size()) > PROFILE_NODE_LIMIT) return parent;
    // Adding a node is rare and may move the tree: it is timed by itself.
    const uint64_t t0 = Ticks();
    int32_t last = tree[static_cast<size_t>(parent)].firstChild;
    while (last >= 0 && tree[static_cast<size_t>(last)].nextSibling >= 0)
        last = tree[static_cast<size_t>(last)].nextSibling;
    if (tree.size() + 1 >= tree.capacity()) tree.reserve(std::max<size_t>(128, tree.capacity() * 2));
    const int32_t node = static_cast<int32_t>(tree.size());
    tree.push_back(ProfileNode{key, -1, 0, 0, -1, -1, 0, 0});
    if (last < 0) tree[static_cast<size_t>(parent)].firstChild = node;
    else tree[static_cast<size_t>(last)].nextSibling = node;
    tree[static_cast<size_t>(parent)].lastChild = node;
    s_hot.nodes = tree.data();
    s_hot.overhead += Ticks() - t0;
    return node;
}

void CProfiler::GrowStack() {
    const size_t used = static_cast<size_t>(s_hot.top - s_hot.base);
    g_state.stack.resize(g_state.stack.size() + 10);
    s_hot.base = g_state.stack.data() + 1;
    s_hot.top = s_hot.base + used;
    s_hot.limit = g_state.stack.data() + g_state.stack.size();
}

void CProfiler::PushTimed(int32_t group, int32_t id) {
    const uint64_t t0 = Ticks(), before = s_hot.overhead;
    Enter(group, id);
    PushMeasured(t0, Ticks(), before);
}

// The Push begun at t0 was entered at t1: its time is charged and sampled.
void CProfiler::PushMeasured(uint64_t t0, uint64_t t1, uint64_t before) {
    // A node added inside was charged already.
    const uint64_t added = s_hot.overhead - before;
    const uint64_t cost = t1 - t0 > added ? t1 - t0 - added : 0;
    s_hot.overhead += cost;
    s_hot.top[-1].start = t1 - s_hot.overhead;
    s_hot.pushMeasureIn = MeasureEvery;
    if (added != 0) return;
    s_hot.pushCost = Smooth(g_state.pushCost16, cost);
}

// The Pop begun at t had closed its section at t2: its time is charged and
// sampled.
void CProfiler::PopMeasured(uint64_t t, uint64_t t2) {
    const uint64_t cost = t2 - t;
    s_hot.overhead += cost;
    s_hot.popMeasureIn = MeasureEvery;
    s_hot.popCost = Smooth(g_state.popCost16, cost);
}

namespace {

// The middle of a few samples: one held up by the system does not count.
template <size_t N>
uint64_t Middle(uint64_t (&samples)[N]) {
    std::sort(std::begin(samples), std::end(samples));
    return samples[N / 2];
}

}  // namespace

// What a section with nothing inside measures is the profiler's own time,
// which every section then leaves out, as its parents leave out what a Push
// and a Pop take, timed whole. (The bit of the profiler's time between its two
// reads beyond one read is left in the parents: it is not timed where it runs,
// and a parent is better a little long than short.) Nothing of the sections
// measured here stays in the tree or the counts.
void CProfiler::Calibrate() {
    const bool active = s_active;
    SwitchActive(true);
    s_hot.insideCost = 0;
    // The first adds the node.
    Push(PROFILE_GROUP_ENGINE, PROFILE_SECTION_COUNT);
    Pop();
    const int32_t node = s_hot.nodes[0].lastChild;
    // Every Push and Pop timed whole, from the second on, each a sample of its
    // own.
    uint64_t pushes[15], pops[15];
    for (int i = 0; i < 15; ++i) {
        g_state.pushCost16 = g_state.popCost16 = 0;
        s_hot.pushMeasureIn = s_hot.popMeasureIn = 1;
        Push(PROFILE_GROUP_ENGINE, PROFILE_SECTION_COUNT);
        Pop();
        pushes[i] = s_hot.pushCost;
        pops[i] = s_hot.popCost;
    }
    s_hot.pushCost = Middle(pushes);
    s_hot.popCost = Middle(pops);
    g_state.pushCost16 = s_hot.pushCost * 16;
    g_state.popCost16 = s_hot.popCost * 16;
    // Then as they usually run, none timed whole.
    s_hot.pushMeasureIn = s_hot.popMeasureIn = 1 << 30;
    uint64_t spans[15];
    for (uint64_t& span : spans) {
        const uint64_t before = s_hot.nodes[node].ticks;
        Push(PROFILE_GROUP_ENGINE, PROFILE_SECTION_COUNT);
        Pop();
        span = s_hot.nodes[node].ticks - before;
    }
    s_hot.insideCost = Middle(spans);
    s_hot.pushMeasureIn = s_hot.popMeasureIn = MeasureEvery;
    SwitchActive(active);
    s_entered = 0;
    s_hot.overhead = 0;
    ResetTree();
}

namespace {

void ResetTotals() {
    g_state.frameCount = 0;
    g_state.totalFrame = g_state.totalStartToStart = g_state.totalStep = 0;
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
    s_hot = Hot{};
    s_hot.counter = ClockStart();
    g_state.initialised = true;
    g_state.fileMode = fileName && *fileName;
    g_state.debuggerMode = !g_state.fileMode;
    g_state.interval = intervalSeconds;
    g_state.tree.reserve(128);
    ResetTree();
    SwitchActive(false);
    Calibrate();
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
    CountIn();
    *count = static_cast<int32_t>(g_state.tree.size());
    return g_state.tree.data();
}

void CProfiler::SetActive(bool active) {
    // Measuring frames needs a profiler: one in debugger mode is made for it.
    if (active && !g_state.initialised) Init(nullptr, 0);
    g_state.enabled = active;
    SwitchActive(active);
    s_entered = 0;
    for (int64_t& n : s_sectionEntered) n = 0;
    s_hot.overhead = 0;
    ResetTotals();
    ResetTree();
}

void CProfiler::SetPaused(bool paused) {
    s_paused = paused;
    if (paused) SwitchActive(false);
}

void CProfiler::SetEnabled(bool enabled) {
    g_state.enabled = enabled;
    if (!enabled) SwitchActive(false);
}

void CProfiler::FrameStart() {
    if (!g_state.initialised || !g_state.enabled || s_paused) {
        SwitchActive(false);
        g_state.lastFrameStart = 0;
        return;
    }
    SwitchActive(true);
    g_state.inFrame = true;
    ClockRefine(s_hot.counter);
    g_ProfilerOverhead = static_cast<int64_t>(Micros(s_hot.overhead));
    s_hot.overhead = 0;
    s_hot.top = s_hot.base;
    const uint64_t t = Ticks();
    if (g_state.lastFrameStart != 0) g_state.totalStartToStart += Micros(t - g_state.lastFrameStart);
    g_state.lastFrameStart = t;
}

// The step's own section is the step: its start and end are the section's,
// with no reads of their own.
void CProfiler::StepStart() {
    if (!s_active) return;
    g_state.lastStep = 0;
    Push(PROFILE_GROUP_ENGINE, PROFILE_DO_A_STEP);
    g_state.stepStart = s_hot.top[-1].start;
}

void CProfiler::StepEnd() {
    if (!s_active) return;
    const uint64_t t = Ticks();
    const uint64_t d = Micros(Span(g_state.stepStart, t, s_hot.overhead + s_hot.insideCost));
    if (s_hot.top != s_hot.base) {
        CloseTop(t);
        s_hot.overhead += s_hot.popCost;
    }
    g_state.totalStep += d;
    g_state.lastStep = d;
}

void CProfiler::FrameEnd() {
    g_state.inFrame = false;
    if (!s_active) return;
    ++g_state.frameCount;
    const uint64_t g = Micros(Span(g_state.lastFrameStart, Ticks(), s_hot.overhead));
    g_state.totalFrame += g;
    CountIn();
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
        const uint64_t now = MonotonicMicros();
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
    CountIn();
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
    ResetTree();
}

void CProfiler::Dump() {
    if (!g_state.initialised || g_state.dumpFile.empty()) return;
    g_TraceConsole->Output("Dumping profile data to %s\n", g_state.dumpFile.c_str());
    CountIn();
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
    // The whole report replaces the last one at once; a plain name's save area
    // is made on the way, as a game's first run has none yet.
    if (!LoadSave_WriteWholeFile(g_state.dumpFile.c_str(), text.data(), static_cast<int>(text.size())))
        g_TraceConsole->Output("...FAILED to write file\n");
}

void Profiler_DumpAtExit() {
    if (g_state.initialised && g_state.fileMode && !g_state.dumpFile.empty()) CProfiler::Dump();
}

void CProfiler::Shutdown() {
    if (!g_state.initialised) return;
    g_state.initialised = false;
    g_state.enabled = false;
    SwitchActive(false);
    g_state.stack = {};
    g_state.tree = {};
    g_state.sendBuffer = {};
    g_state.codeNames = {};
    g_state.dumpFile.clear();
    s_hot = Hot{};
}

int64_t CProfiler::EnteredCount(int32_t section) {
    return section >= 0 && section < SectionCount ? s_sectionEntered[section] : 0;
}

const char* CProfiler::SectionName(int32_t id) {
    return id >= 0 && id < SectionCount ? SectionNames[id] : "";
}
