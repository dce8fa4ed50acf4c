// The profiler: frame stages, code runs and built-in calls bracket their work
// with Push and Pop while profiling is active; the profiler keeps the call tree
// of sections with their calls and microseconds (its own bookkeeping taken out)
// and either writes a report file ("-profiledump", file mode) or hands frame
// records and the tree to the remote debugger (debugger mode).
#pragma once

#include <cstdint>

class IBuffer;

// Section ids of group 6 are indexes into the section-name table.
enum ProfilerSection : int32_t {
    PROFILE_HANDLE_COLLISION = 0,
    PROFILE_COLLISION_INSTANCE = 1,
    PROFILE_COMPUTE_BOUNDING_BOX = 2,
    PROFILE_PRECISE_COLLISION = 3,
    PROFILE_HANDLE_STEP = 4,
    PROFILE_HANDLE_INSTANCE_MOVEMENT = 5,
    PROFILE_PHYSICS_WORLD_UPDATE = 6,
    PROFILE_UPDATE_ACTIVE_LISTS = 7,
    PROFILE_HANDLE_ALARM = 8,
    PROFILE_HANDLE_MOUSE = 9,
    PROFILE_HANDLE_OTHER = 10,
    PROFILE_PARTICLE_UPDATE_ALL = 11,
    PROFILE_DRAW_ROOM = 12,
    PROFILE_DRAW_THE_ROOM = 13,
    PROFILE_GRAPHICS_FLUSH = 14,
    PROFILE_SPRITE_DRAW = 15,
    PROFILE_SPRITE_DRAW_SIMPLE = 16,
    PROFILE_SOUND_TICK = 17,
    PROFILE_ROOM_SPEED_SYNC = 20,
    PROFILE_DO_A_STEP = 21,
    PROFILE_START_FRAME = 25,
    PROFILE_END_FRAME = 26,
};
// Section groups.
constexpr int32_t PROFILE_GROUP_BUILTIN = 0;
constexpr int32_t PROFILE_GROUP_CODE = 1;
constexpr int32_t PROFILE_GROUP_ENGINE = 6;
// Frame records hold node links in 16 bits: the tree stops growing here.
constexpr int32_t PROFILE_NODE_LIMIT = 65535;

// Engine sections with a name (ids of group 6 below this).
constexpr int32_t PROFILE_SECTION_COUNT = 27;

// One node per distinct call path; node 0 is the root (key 0). A cache line
// each: every Push and Pop turns a node's index into its address, which is
// then a shift, and a node shares its line with no other.
struct alignas(64) ProfileNode {
    uint32_t key;  // group in the top 4 bits, id in the low 28
    int32_t lastChild;  // the child entered last, tried before the walk over the children
    uint64_t calls;
    uint64_t time;  // microseconds
    int32_t firstChild;
    int32_t nextSibling;
    uint32_t frameTime;
    uint64_t ticks;  // measured but not yet counted into time and frameTime
};

// An open section: its node and its start in clock ticks with the profiler's
// own time until then taken out. The stack starts with an entry of the root
// below the first open section, so that the node a Push enters under is
// always the top entry's, with nothing to restore when a section closes.
struct ProfileStackEntry {
    int32_t node;
    uint64_t start;
};

class CProfiler {
public:
    // File mode with a file name (plain names go into the save area; interval 0
    // dumps only at game end), debugger mode without one.
    static void Init(const char* fileName, int intervalSeconds);
    static bool Initialised();
    static bool Active() { return s_active; }
    // Switches recording on or off at once (tests and tools that measure
    // without frames); the tree and totals start again.
    static void SetActive(bool active);
    // Paused while the game is held for the debugger: sections pushed meanwhile
    // are not recorded.
    static void SetPaused(bool paused);
    static bool Paused() { return s_paused; }
    // The remote debugger switches profiling on and off with its updates.
    static void SetEnabled(bool enabled);
    static bool Enabled();
    static void FrameStart();
    static void FrameEnd();
    static void StepStart();
    static void StepEnd();
    // Enters section id of group; only while active.
    static void Push(int32_t group, int32_t id);
    static void Pop();
    // The profile block of the debugger's profile update; then the totals and
    // the tree start again. A single int32 0 while no frame was measured or one
    // is in progress (and then nothing is reset).
    static void WriteBlock(IBuffer* buffer);
    // The report file.
    static void Dump();
    static void Shutdown();

    // Sections entered since profiling was switched on, and the open depth.
    static int64_t EnteredCount() { return s_entered; }
    // Entries of one named section (group 6) since profiling was switched on.
    static int64_t EnteredCount(int32_t section);
    static int32_t Depth() { return static_cast<int32_t>(s_hot.top - s_hot.base); }
    // The name of a section id; "" outside the table.
    static const char* SectionName(int32_t id);
    // The call tree as it stands (the time measured so far counted in).
    static const ProfileNode* Nodes(int32_t* count);
    static int32_t FrameCount();

private:
    // The profiler's clock: the processor's time-stamp counter where it runs at
    // a constant rate, else the monotonic clock in nanoseconds. Sections keep
    // ticks; they become microseconds when the time is counted in.
    static uint64_t Ticks();
    // Everything a section touches, together.
    struct Hot {
        ProfileNode* nodes;
        ProfileStackEntry* top;  // the next free entry
        ProfileStackEntry* base;  // above the root's entry
        ProfileStackEntry* limit;
        uint64_t overhead;  // ticks spent inside Push and Pop this frame
        uint64_t pushCost;  // ticks one Push takes, measured on every few
        uint64_t popCost;  // ticks charged for one Pop, measured on every few
        uint64_t insideCost;  // ticks of the profiler's own inside every section
        int32_t pushMeasureIn;  // Pushes until the next one timed whole
        int32_t popMeasureIn;  // Pops until the next one timed whole
        bool counter;
    };
    static void Enter(int32_t group, int32_t id);
    static void ResetTree();
    // Turns the ticks the sections measured into microseconds of their nodes.
    static void CountIn();
    static void PushTimed(int32_t group, int32_t id);
    static void PushMeasured(uint64_t t0, uint64_t t1, uint64_t overheadBefore);
    static void PopMeasured(uint64_t t, uint64_t t2);
    static void Calibrate();
    static uint64_t CloseTop(uint64_t t);
    static int32_t FindChild(int32_t parent, uint32_t key);
    static int32_t AddChild(int32_t parent, uint32_t key);
    static void GrowStack();
    static uint64_t SystemTicks();
    // Every switch of recording goes by here: the interpreter's quick call and
    // return leave the profiler out while the entries' stamp has not moved
    // since they found it off, so a switch moves the stamp.
    static void SwitchActive(bool active);

    static bool s_active;
    static bool s_paused;
    static int64_t s_entered;
    static int64_t s_sectionEntered[PROFILE_SECTION_COUNT];
    static Hot s_hot;
};

__attribute__((always_inline)) inline uint64_t CProfiler::Ticks() {
#if defined(__x86_64__) || defined(__i386__)
    // Unfenced: a read may move by a few instructions, far below the
    // microseconds the profiler reports, and costs less than a fenced one.
    if (s_hot.counter) return __builtin_ia32_rdtsc();
#endif
    return SystemTicks();
}

// The bookkeeping of a Push: counts, the node of the path, the stack entry.
__attribute__((always_inline)) inline void CProfiler::Enter(int32_t group, int32_t id) {
    ++s_entered;
    if (group == PROFILE_GROUP_ENGINE && static_cast<uint32_t>(id) < static_cast<uint32_t>(PROFILE_SECTION_COUNT))
        ++s_sectionEntered[id];
    const uint32_t key = (static_cast<uint32_t>(group) << 28) | (static_cast<uint32_t>(id) & 0x0FFFFFFFu);
    const int32_t parent = s_hot.top[-1].node;
    int32_t node = s_hot.nodes[parent].lastChild;
    if (node < 0 || s_hot.nodes[node].key != key) node = FindChild(parent, key);
    if (s_hot.top == s_hot.limit) GrowStack();
    s_hot.top->node = node;
    ++s_hot.top;
}

// One clock read a Push, at its end: its own time is charged as what a Push
// takes, timed whole on every few where it is entered (a node added is timed
// by itself). The timed one goes out of line: kept in line, its first read
// and the overhead before it would be held across the bookkeeping of every
// Push, in registers the code around has to give up.
__attribute__((always_inline)) inline void CProfiler::Push(int32_t group, int32_t id) {
    if (!s_active) return;
    if (__builtin_expect(--s_hot.pushMeasureIn <= 0, 0)) return PushTimed(group, id);
    Enter(group, id);
    s_hot.overhead += s_hot.pushCost;
    s_hot.top[-1].start = Ticks() - s_hot.overhead;
}

// Counts the top section in, closed at t, and takes it off the stack; returns
// its span. The span between the two reads holds the profiler's own time that
// an empty section measures, which is not the section's; a section shorter
// than what is charged inside it counts 0.
__attribute__((always_inline)) inline uint64_t CProfiler::CloseTop(uint64_t t) {
    ProfileStackEntry* top = --s_hot.top;
    const int64_t e = static_cast<int64_t>(t - s_hot.overhead - s_hot.insideCost - top->start);
    const uint64_t span = e > 0 ? static_cast<uint64_t>(e) : 0;
    ProfileNode& node = s_hot.nodes[top->node];
    node.calls += 1;
    node.ticks += span;
    return span;
}

// One clock read a Pop, at its start: the rest of the Pop is charged as what a
// Pop takes, timed whole on every few where it is left.
__attribute__((always_inline)) inline void CProfiler::Pop() {
    if (!s_active) return;
    const uint64_t t = Ticks();
    if (s_hot.top == s_hot.base) return;
    CloseTop(t);
    if (__builtin_expect(--s_hot.popMeasureIn <= 0, 0)) return PopMeasured(t, Ticks());
    s_hot.overhead += s_hot.popCost;
}

// The profiler's own time in the previous frame, which the main loop leaves out
// of the frame time it paces by while profiling is active.
extern int64_t g_ProfilerOverhead;

// The report at game end, in file mode.
void Profiler_DumpAtExit();

// An engine section for the length of a scope; recorded only while profiling
// is active (Push and Pop test it).
class ProfileScope {
public:
    explicit ProfileScope(int32_t id) { CProfiler::Push(PROFILE_GROUP_ENGINE, id); }
    ~ProfileScope() { CProfiler::Pop(); }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;
};

// The pop that matches a Push made while active: skipped, as that Push was,
// when profiling is not active.
inline void Profiler_Pop() {
    if (CProfiler::Active()) CProfiler::Pop();
}
