// The profiler's costs: one Push/Pop pair (the same section again and again,
// one of 64 sibling sections entered in turn, and a code run with two built-in
// calls inside) beside the two reads of the processor's counter a section
// cannot do without; what empty sections and their parent record; a headless
// frame of 10,000 instances with profiling off and on (the runs alternate, so
// a drift of the machine falls on both), once with native events as the
// compiled build runs them and once with step events in bytecode that call
// built-ins; and the remote debugger's game-structure reply (command 2) on
// Vimble's own data.
//
//   bench_profiler [instances] [frames] [rounds]
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Debug/Debug_Requests.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Runner/Runner_GameCode.h"
#include "bench/BenchFigure.h"
#include "bench/BenchGame.h"
#include "bench/BenchMoverField.h"
#include "game/GameCode.h"
#include "tests/WriterSprites.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Takes the list by value, so sorting leaves the caller's figures in round order, which Frames
// needs for its ratios. With five figures index 2 is the middle one; with an even count it is the
// upper of the middle two. The list must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Keeps the engine's start-up report apart from the figures.
class Quiet {
public:
    // Redirects descriptor 1 rather than the stdout pointer, so text written past stdio is
    // silenced too. The flush comes first because text still in the buffer would otherwise follow
    // the descriptor to /dev/null. Figures must not be printed while an object of this class
    // lives.
    Quiet() {
        std::fflush(stdout);
        saved_ = dup(1);
        sink_ = std::fopen("/dev/null", "w");
        if (sink_) dup2(fileno(sink_), 1);
    }
    // The flush has to come before descriptor 1 is put back: whatever was printed during the
    // object's life is still buffered and must drain into /dev/null. After dup2 the copy in saved_
    // is no longer needed and is closed.
    ~Quiet() {
        std::fflush(stdout);
        if (saved_ >= 0) dup2(saved_, 1);
        if (saved_ >= 0) close(saved_);
        if (sink_) std::fclose(sink_);
    }

private:
    // A copy of the original descriptor 1, owned by the object; -1 means there is nothing to
    // restore.
    int saved_ = -1;
    FILE* sink_ = nullptr;
};

// Times three patterns of sections inside one long frame, five rounds each, and prints medians per
// pair. Profiling is enabled before FrameStart, and Shutdown at the end lets the next measurement
// begin from its own Init.
void PushPop() {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    CProfiler::FrameStart();
    const int pairs = 4000000;
    std::vector<double> same, siblings, runs;
    for (int round = 0; round < 5; ++round) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < pairs; ++i) {
            CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_HANDLE_STEP);
            CProfiler::Pop();
        }
        // Seconds for the whole loop become nanoseconds per pair: 0.08 s over 4,000,000 pairs
        // gives 20 ns. The loop's own overhead is part of the figure.
        same.push_back(Seconds(start) * 1e9 / pairs);
        start = Clock::now();
        for (int i = 0; i < pairs; ++i) {
            // The mask cycles the id through 0 to 63, so two neighbouring pairs never name the
            // same section: i = 63 gives 63 and i = 64 gives 0 again.
            CProfiler::Push(PROFILE_GROUP_CODE, i & 63);
            CProfiler::Pop();
        }
        siblings.push_back(Seconds(start) * 1e9 / pairs);
        // A code run calling two built-ins, as a script's step does.
        start = Clock::now();
        // Each pass makes three pairs, so a third of the passes keeps the work level with the
        // loops above: 1,333,333 passes make 3,999,999 pairs.
        for (int i = 0; i < pairs / 3; ++i) {
            CProfiler::Push(PROFILE_GROUP_CODE, 5);
            CProfiler::Push(PROFILE_GROUP_BUILTIN, 98);
            CProfiler::Pop();
            CProfiler::Push(PROFILE_GROUP_BUILTIN, 129);
            CProfiler::Pop();
            // Closes the outer code section, after both built-in sections inside it have been
            // closed.
            CProfiler::Pop();
        }
        // Divides by the pairs really made, 3,999,999, and not by 4,000,000, as the integer
        // division dropped one.
        runs.push_back(Seconds(start) * 1e9 / (pairs / 3 * 3));
    }
    CProfiler::FrameEnd();
#if defined(__x86_64__) || defined(__i386__)
    std::vector<double> reads;
    uint64_t sink = 0;
    for (int round = 0; round < 5; ++round) {
        Clock::time_point start = Clock::now();
        // Only the cost of the two reads matters, not their difference. The order in which they
        // are evaluated is unspecified, so a difference may wrap round, which is well defined for
        // unsigned values.
        for (int i = 0; i < pairs; ++i) sink += __rdtsc() - __rdtsc();
        reads.push_back(Seconds(start) * 1e9 / pairs);
    }
    asm volatile("" : : "r"(sink));  // the reads are kept
    std::printf("two reads of the time-stamp counter: median %.1f ns\n", Median(reads));
#endif
    std::printf("Push/Pop pair, one section: median %.1f ns (best %.1f, worst %.1f) (goal: under 80 ns)\n",
                Median(same), *std::min_element(same.begin(), same.end()), *std::max_element(same.begin(), same.end()));
    Bench_Figure("profiler.push_pop", Median(same), "ns");
    std::printf("Push/Pop pair, one of 64 siblings: median %.1f ns (best %.1f, worst %.1f)\n", Median(siblings),
                *std::min_element(siblings.begin(), siblings.end()),
                *std::max_element(siblings.begin(), siblings.end()));
    std::printf("Push/Pop pair, a code run and its two built-ins: median %.1f ns a section (best %.1f, worst %.1f)\n",
                Median(runs), *std::min_element(runs.begin(), runs.end()), *std::max_element(runs.begin(), runs.end()));
    CProfiler::Shutdown();
}

// What the profiler records for sections that do nothing: a parent holding
// 10,000 empty children, each its own section, ideally records next to
// nothing for the children and for itself, as the work inside is only the
// profiler's.
void EmptySections() {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    const int children = 10000, frames = 50;
    double wall = 0;
    for (int frame = 0; frame < frames; ++frame) {
        CProfiler::FrameStart();
        // The wall clock covers just the parent and its children; FrameStart and FrameEnd stay
        // outside it, so the sum compares with what the parent section itself spans.
        const Clock::time_point start = Clock::now();
        CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_DRAW_THE_ROOM);
        for (int i = 0; i < children; ++i) {
            CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_SPRITE_DRAW_SIMPLE);
            CProfiler::Pop();
        }
        CProfiler::Pop();
        wall += Seconds(start);
        CProfiler::FrameEnd();
    }
    // The nodes are read after the last FrameEnd and before Shutdown. Their times are totals over
    // the 50 frames, hence the division by frames when they are printed.
    int32_t count = 0;
    const ProfileNode* nodes = CProfiler::Nodes(&count);
    uint64_t parent = 0, child = 0;
    for (int32_t n = 0; n < count; ++n) {
        // A node's key carries the group in its top four bits and the id in the lower 28, the same
        // layout SectionKinds takes apart. If no node matches, the figure stays 0.
        if (nodes[n].key == ((6u << 28) | PROFILE_DRAW_THE_ROOM)) parent = nodes[n].time;
        if (nodes[n].key == ((6u << 28) | PROFILE_SPRITE_DRAW_SIMPLE)) child = nodes[n].time;
    }
    std::printf("a parent of %d empty sections, a frame: %.1f us by the wall clock, recorded %.1f us for the "
                "parent and %.1f us for the children (ideally both near 0)\n",
                children, wall * 1e6 / frames, static_cast<double>(parent) / frames,
                static_cast<double>(child) / frames);
    CProfiler::Shutdown();
}

// Each mover's step: a little arithmetic on its own variables and two
// built-in calls, so the profiler brackets a code run and two built-ins per
// instance per step on top of the stages. The code is text the game compiles
// at start-up (the game runs from a file, without compiled code).
const char* const StepCode = "vns_Object_mover_Step_0";
// The values stay bounded however long the run is: x returns to 0 after passing 1000, and y counts
// down to 0 and then alternates, since abs(0 - 1) is 1 and abs(1 - 1) is 0. The one abs and one
// max are the two built-in sections per step.
const char* const MoverStep = "x += 1; if (x > 1000) x = 0; y = abs(y - 1); image_angle = max(0, image_angle + 1);";

// Builds the game data in memory for OpenBytecode. The name in StepCode ties three things
// together: the code entry, its text and the mover's event, so all of them must use the same
// string.
std::vector<uint8_t> MakeGame(int instances) {
    GameData::GameDataBuilder b;
    b.General().displayName = "ProfilerBench";
    b.AddCode(StepCode);
    b.SetCodeText(StepCode, MoverStep);
    GameData::ObjectDef mover;
    mover.name = "mover";
    mover.events = {{3, 0, StepCode}};
    b.AddObject(mover);
    GameData::RoomDef room;
    room.name = "field";
    room.width = room.height = 1024;
    room.speed = 60;
    // A fixed seed, set before the scatter, makes anything drawn from std::rand there repeat from
    // run to run.
    std::srand(1);
    Bench_Scatter(room, "mover", instances, 8);
    b.AddRoom(room);
    // The order lists room index 0, the only room added.
    b.General().roomOrder = {0};
    return Bench_BuildGame(b);
}

// Opens the game whose events are compiled functions, then gives its movers a fixed spread of
// motion. Returns false if the game does not open; on success the caller has to close it.
bool OpenNative(int instances) {
    // Both are static because code is built from raw pointers into data, and the game goes on
    // using them after this function returns. A second call replaces the buffer, so the earlier
    // game must be closed by then.
    static std::vector<uint8_t> data;
    static CompiledGameCode code;
    // The two counts add up to instances: 10,000 becomes 9,900 and 100. The argument therefore has
    // to be larger than 100 for this build.
    data = MoverField::Make("ProfilerBenchNative", instances - 100, 100);
    code = Runner_GameCode(MoverField::Entries, data.data(), data.data() + data.size());
    Quiet quiet;
    if (!Runner_OpenGame(&code, "")) return false;
    int k = 0;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i->object_index == 0) {
            // Direction and speed follow from the position in the list, so each run starts with
            // the same motion: k = 10 gives 370 % 360 = 10 degrees and speed 2. Only instances of
            // object 0 are set, and k counts only those.
            i->SetDirection(static_cast<float>((k * 37) % 360));
            i->SetSpeed(1.0f + static_cast<float>(k % 3));
            ++k;
        }
    return true;
}

// Writes the built game to a temporary file and opens it by path, with no compiled code, so the
// events run as bytecode.
bool OpenBytecode(int instances) {
    const std::vector<uint8_t> data = MakeGame(instances);
    // A writable array, as mkstemp replaces the six X characters in place; the path read below is
    // the finished name.
    char path[] = "/tmp/bench_profiler_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    // A short write counts as failure, so a truncated file is never opened.
    const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    bool opened = false;
    {
        Quiet quiet;
        opened = written && Runner_OpenGame(nullptr, ("-game " + std::string(path)).c_str());
    }
    // Reached whether the game opened or not, so no temporary file stays behind. It comes after
    // the open, which needs the name.
    unlink(path);
    return opened;
}

// The sections a frame entered, by group and id, those entered most first.
std::string SectionKinds(int frames) {
    // Builds a short text from the profiler's current totals. It must be called before WriteBlock,
    // which starts those totals again.
    int32_t count = 0;
    const ProfileNode* nodes = CProfiler::Nodes(&count);
    std::vector<std::pair<uint64_t, uint32_t>> byKey;
    // Starts at 1, leaving node 0 out. The same key can occur in several nodes, so calls are
    // summed per key; the linear search is enough for the few kinds there are.
    for (int32_t n = 1; n < count; ++n) {
        auto it = std::find_if(byKey.begin(), byKey.end(), [&](const auto& k) { return k.second == nodes[n].key; });
        if (it == byKey.end()) byKey.push_back({nodes[n].calls, nodes[n].key});
        else it->first += nodes[n].calls;
    }
    std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    for (size_t k = 0; k < byKey.size() && k < 4; ++k) {
        // Splits the key: the top four bits are the group, the rest the id. The group then decides
        // which table the id is looked up in.
        const uint32_t group = byKey[k].second >> 28, id = byKey[k].second & 0x0FFFFFFFu;
        const int32_t index = static_cast<int32_t>(id);
        // The lookup is made only for built-ins, since an id from another group would name an
        // unrelated function. A null entry falls back to the plain word below.
        const BuiltinFunctionEntry* builtin = group == PROFILE_GROUP_BUILTIN ? Code_Function_Get(index) : nullptr;
        std::string name = "code run";
        if (group == PROFILE_GROUP_ENGINE) name = CProfiler::SectionName(index);
        else if (group == PROFILE_GROUP_BUILTIN) name = builtin ? std::string(builtin->name) + "()" : "built-in";
        if (!text.empty()) text += ", ";
        // Whole-number division gives calls per frame, rounded down: 250 calls in 100 frames show
        // as 2, and fewer calls than frames show as 0.
        text += std::to_string(byKey[k].first / static_cast<uint64_t>(frames)) + " " + name;
    }
    return text;
}

// Measures one build of the instance game with profiling off and on, then checks that the events
// really ran before printing. A false result means the game did not open or a check failed, and no
// figures are printed for it.
bool Frames(const char* what, bool native, int instances, int frames, int rounds) {
    if (!(native ? OpenNative(instances) : OpenBytecode(instances))) return false;
    // Without this the frames would be paced to the room's speed, and the time would measure
    // waiting instead of work.
    Run_SleepEnabled = 0;
    int live = 0;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) ++live;
    // The first instance and its x are the evidence, checked after the rounds, that step events
    // moved something; an empty room counts as not moved.
    CObjectInstance* first = CurrentRoom->active.head;
    const float firstX = first ? first->x : 0;
    CProfiler::Init(nullptr, 0);
    Runner_StepFrames(20);  // warm caches
    // Taken after the warm-up, so those 20 frames do not enter the step check.
    const int stepsBefore = StepCounter;
    std::vector<double> off, on;
    Buffer_Standard block(64, eBuffer_Grow, 1);
    int64_t sections = 0;
    std::string kinds;
    for (int round = 0; round < rounds; ++round) {
        // Off runs first, then on, within the same round, which puts off[r] and on[r] next to each
        // other in time. The ratios rely on that pairing.
        for (int profiled = 0; profiled < 2; ++profiled) {
            CProfiler::SetActive(false);
            CProfiler::SetEnabled(profiled == 1);
            Clock::time_point start = Clock::now();
            Runner_StepFrames(frames);
            (profiled ? on : off).push_back(Seconds(start) * 1000.0 / frames);
            if (profiled) {
                // The count and the kinds must be read before WriteBlock resets them. The value
                // printed is from the last round; the kinds come from the first.
                sections = CProfiler::EnteredCount() / frames;
                if (round == 0) kinds = SectionKinds(frames);
                // Rewinding lets each block overwrite the one before, so the buffer does not keep
                // growing with the rounds.
                block.Seek(0, 0);
                CProfiler::WriteBlock(&block);  // the debugger takes its block: the totals start again
            }
        }
    }
    CProfiler::SetEnabled(false);
    const int steps = StepCounter - stepsBefore;
    // Has to be worked out before the game is closed, as first points to an instance the game
    // owns.
    const bool moved = first && first->x != firstX;
    {
        Quiet quiet;
        Runner_CloseGame();
    }
    CProfiler::Shutdown();
    if (!moved) {
        std::fprintf(stderr, "bench_profiler: the step events did not run\n");
        return false;
    }
    // Two runs per round, one step per frame: 5 rounds of 100 frames must give 1,000 steps. Any
    // other count would make the time per frame meaningless.
    if (steps != 2 * rounds * frames) {
        std::fprintf(stderr, "bench_profiler: %d steps ran, %d expected\n", steps, 2 * rounds * frames);
        return false;
    }
    std::vector<double> ratios;
    // The ratio is taken per round and the median afterwards, so a slow spell hitting both halves
    // of one round largely cancels out.
    for (int r = 0; r < rounds; ++r) ratios.push_back(on[r] / off[r]);
    std::printf("\n%d instances, %s, %d frames a run, %d rounds:\n", live, what, frames, rounds);
    std::printf("  profiling off: median %.2f ms a frame (best %.2f, worst %.2f)\n", Median(off),
                *std::min_element(off.begin(), off.end()), *std::max_element(off.begin(), off.end()));
    std::printf("  profiling on:  median %.2f ms a frame (best %.2f, worst %.2f), %lld sections a frame\n", Median(on),
                *std::min_element(on.begin(), on.end()), *std::max_element(on.begin(), on.end()),
                static_cast<long long>(sections));
    std::printf("  sections a frame by kind: %s\n", kinds.c_str());
    std::printf("  on / off: median %.3f (best %.3f, worst %.3f) (goal: at most 1.10)\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    // The figure's name uses the requested count, such as profiler.bytecode.10000.on_over_off,
    // while the printed text shows the instances counted live.
    Bench_Figure(std::string("profiler.") + (native ? "compiled." : "bytecode.") + std::to_string(instances) + ".on_over_off", Median(ratios), "x");
    return true;
}

bool GameStructure() {
    const CompiledGameCode& code = Vimble::GameCode();
    {
        Quiet quiet;
        if (!Runner_OpenGame(&code, "")) return false;
    }
    std::vector<double> ms;
    int64_t bytes = 0;
    for (int run = 0; run < 7; ++run) {
        // Each run starts with a fresh 64-byte buffer, so the cost of growing it is inside each
        // figure.
        Buffer_Standard reply(64, eBuffer_Grow, 1);
        // Made before the clock starts, so redirecting the output is not timed.
        Quiet quiet;  // the reply's size also goes to the trace
        Clock::time_point start = Clock::now();
        Debug_SendGameStructure(nullptr, &reply);
        ms.push_back(Seconds(start) * 1000.0);
        bytes = reply.GetPosition();
    }
    {
        Quiet quiet;
        Runner_CloseGame();
    }
    std::printf("\ngame structure (command 2) on Vimble's data: %lld bytes, median %.3f ms (best %.3f, worst %.3f)\n",
                static_cast<long long>(bytes), Median(ms), *std::min_element(ms.begin(), ms.end()),
                *std::max_element(ms.begin(), ms.end()));
    // A reply of 12 bytes or fewer is reported to main as failure.
    return bytes > 12;
}

}  // namespace

int main(int argc, char** argv) {
    const int instances = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 100;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    // The last argument 0 keeps a value already in the environment, so a caller can choose another
    // driver. All four are set before any game is opened.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("VIMBLE_UNATTENDED", "1", 0);
    PushPop();
    EmptySections();
    // The second build runs only if the first succeeded; each call closes its game before the next
    // one opens.
    if (!Frames("native step and collision events (the compiled build)", true, instances, frames, rounds) ||
        !Frames("step events in bytecode calling two built-ins (a section per code run and call)", false, instances,
                frames, rounds)) {
        std::fprintf(stderr, "bench_profiler: the instance game did not run\n");
        return 1;
    }
    if (!GameStructure()) {
        std::fprintf(stderr, "bench_profiler: Vimble's game did not start\n");
        return 1;
    }
    return 0;
}
