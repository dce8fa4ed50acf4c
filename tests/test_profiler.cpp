// The profiler: its call tree, the debugger's profile block, the report file
// and the game's "-profiledump" run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "tests/FileSandbox.h"
#include "tests/OneRoomGame.h"
#include "tests/ProgramRun.h"
#include "tests/TestFiles.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint32_t> Words(IBuffer& buffer) {
    std::vector<uint32_t> words(static_cast<size_t>(buffer.GetPosition()) / 4);
    std::memcpy(words.data(), buffer.GetData(), words.size() * 4);
    return words;
}

// The words of the block the profiler writes now.
std::vector<uint32_t> BlockWords() {
    Buffer_Standard out(64, eBuffer_Grow, 1);
    out.Seek(0, 0);
    CProfiler::WriteBlock(&out);
    return Words(out);
}

class Profiler : public ::testing::Test {
protected:
    void TearDown() override {
        CProfiler::Shutdown();
        CProfiler::SetPaused(false);
        CProfiler::SetActive(false);
    }
};

TEST_F(Profiler, ABuiltinCalledFromTwoScriptsIsTwoNodesAndOneReportLine) {
    const std::string path = TestFilePath("profile_two_paths.txt");
    CProfiler::Init(path.c_str(), 0);
    CProfiler::FrameStart();
    ASSERT_TRUE(CProfiler::Active());
    for (int32_t script : {5, 6}) {
        CProfiler::Push(PROFILE_GROUP_CODE, script);
        CProfiler::Push(PROFILE_GROUP_BUILTIN, 7);
        CProfiler::Pop();
        CProfiler::Pop();
    }
    CProfiler::FrameEnd();
    int32_t count = 0;
    const ProfileNode* nodes = CProfiler::Nodes(&count);
    ASSERT_EQ(count, 5);
    int builtinNodes = 0;
    for (int32_t i = 0; i < count; ++i)
        if (nodes[i].key == 7u) {
            ++builtinNodes;
            EXPECT_EQ(nodes[i].calls, 1u);
        }
    EXPECT_EQ(builtinNodes, 2);
    CProfiler::Dump();
    const std::string report = ReadFile(path);
    EXPECT_NE(report.find(" (Win32)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Frame Count:                   1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Average frame time(ms):"), std::string::npos);
    // One line for the built-in however many paths reach it; each script its own.
    std::istringstream lines(report);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line))
        if (line.find("1.000") != std::string::npos && line.rfind("CALL", 0) != 0) ++rows;
    EXPECT_EQ(rows, 2) << "two scripts and the built-in at 2 calls\n" << report;
    EXPECT_NE(report.find("2.000\n"), std::string::npos) << report;
}

TEST_F(Profiler, ABlockAskedForMidFrameIsOneZeroAndResetsNothing) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    Buffer_Standard out(64, eBuffer_Grow, 1);
    out.Seek(0, 0);
    CProfiler::WriteBlock(&out);
    EXPECT_EQ(Words(out), std::vector<uint32_t>{0}) << "no frame yet";
    CProfiler::FrameStart();
    out.Seek(0, 0);
    CProfiler::WriteBlock(&out);
    EXPECT_EQ(Words(out), std::vector<uint32_t>{0}) << "a frame in progress";
    CProfiler::FrameEnd();
    EXPECT_EQ(CProfiler::FrameCount(), 1);
    // A frame with only the root: counts, times, one node, then the frame record.
    out.Seek(0, 0);
    CProfiler::WriteBlock(&out);
    std::vector<uint32_t> words = Words(out);
    ASSERT_EQ(words.size(), 9u);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[4], 1u) << "the root alone";
    EXPECT_EQ(words[5], 1u) << "debugger mode sends its frame records";
    EXPECT_EQ(words[8], 1u) << "the record's node count";
    EXPECT_EQ(CProfiler::FrameCount(), 0) << "a block with frames starts the totals again";
}

TEST_F(Profiler, PausedOrDisabledRecordsNothing) {
    CProfiler::Init(nullptr, 0);
    CProfiler::FrameStart();
    EXPECT_FALSE(CProfiler::Active()) << "debugger mode waits for the debugger to enable it";
    CProfiler::SetEnabled(true);
    CProfiler::SetPaused(true);
    CProfiler::FrameStart();
    EXPECT_FALSE(CProfiler::Active());
    CProfiler::SetPaused(false);
    CProfiler::FrameStart();
    EXPECT_TRUE(CProfiler::Active());
    CProfiler::SetEnabled(false);
    EXPECT_FALSE(CProfiler::Active());
}

TEST_F(Profiler, TheTreeStopsGrowingWhereFrameRecordsCanNoLongerLinkIt) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    CProfiler::FrameStart();
    // One deep path: each section a new node below the last.
    const int32_t depth = PROFILE_NODE_LIMIT + 100;
    for (int32_t id = 0; id < depth; ++id) CProfiler::Push(PROFILE_GROUP_CODE, id);
    for (int32_t id = 0; id < depth; ++id) CProfiler::Pop();
    CProfiler::FrameEnd();
    int32_t count = 0;
    const ProfileNode* nodes = CProfiler::Nodes(&count);
    ASSERT_EQ(count, PROFILE_NODE_LIMIT + 1);
    // What no longer fits is charged to the deepest node of the path that exists.
    EXPECT_EQ(nodes[count - 1].calls, 101u);
    EXPECT_EQ(nodes[count - 1].firstChild, -1);
}

// The section times are microseconds of the wall clock, whichever counter the
// profiler reads: a section around sleeps of 20 ms records about that, in the
// first frame and in later ones (the counter's rate is refined at frame starts).
TEST_F(Profiler, ASectionAroundASleepRecordsItsMicroseconds) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    // Microseconds over the frames so far: of the sleeps alone, and of the
    // sections with their Push and Pop (the system may hold the thread up
    // between a sleep and its section's ends, which is rightly the section's).
    double slept = 0, around = 0;
    for (int frame = 0; frame < 3; ++frame) {
        CProfiler::FrameStart();
        const auto before = std::chrono::steady_clock::now();
        CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_HANDLE_STEP);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto end = std::chrono::steady_clock::now();
        CProfiler::Pop();
        const auto after = std::chrono::steady_clock::now();
        slept += static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
        around += static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(after - before).count());
        CProfiler::FrameEnd();
        int32_t count = 0;
        const ProfileNode* nodes = CProfiler::Nodes(&count);
        ASSERT_EQ(count, 2);
        // The frames' sum against what the test measured itself (within 10%):
        // a sleep held up longer in one frame is longer on both clocks.
        const double margin = 2000.0 * (frame + 1);
        EXPECT_GE(nodes[1].time, uint64_t(19000 * (frame + 1))) << "frame " << frame;
        EXPECT_GE(static_cast<double>(nodes[1].time), 0.9 * slept - margin) << "frame " << frame;
        EXPECT_LE(static_cast<double>(nodes[1].time), 1.1 * around + margin) << "frame " << frame;
    }
}

TEST_F(Profiler, AReportOverNoFramesSaysZero) {
    const std::string path = TestFilePath("profile_no_frames.txt");
    CProfiler::Init(path.c_str(), 0);
    CProfiler::Dump();
    const std::string report = ReadFile(path);
    EXPECT_NE(report.find("Average frame time(ms):        0.00\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("nan"), std::string::npos) << report;
}

// Every stage of a step opens its section once per step (the step event stage
// three times: begin, normal and end), inside the step's own section.
TEST_F(Profiler, TheStagesOfAStepOpenTheirSectionsInsideTheStep) {
    static constexpr CompiledCodeEntry NoCode[] = {{"vns_unused", nullptr, nullptr}};
    OneRoomGame game("ProfiledStages", NoCode, 1);
    Run_SleepEnabled = 0;
    ASSERT_TRUE(Runner_OpenGame(game.Code(), ""));
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    Runner_StepFrames(2);
    const struct {
        int32_t section;
        int64_t entered;
    } cases[] = {{PROFILE_DO_A_STEP, 2},        {PROFILE_HANDLE_STEP, 6},  {PROFILE_HANDLE_ALARM, 2},
                 {PROFILE_HANDLE_MOUSE, 2},     {PROFILE_HANDLE_OTHER, 2}, {PROFILE_HANDLE_COLLISION, 2},
                 {PROFILE_HANDLE_INSTANCE_MOVEMENT, 2}, {PROFILE_DRAW_ROOM, 2}, {PROFILE_START_FRAME, 2},
                 {PROFILE_END_FRAME, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(CProfiler::EnteredCount(c.section), c.entered) << CProfiler::SectionName(c.section);
    int32_t count = 0;
    const ProfileNode* nodes = CProfiler::Nodes(&count);
    bool stepUnderDoAStep = false;
    for (int32_t n = 0; n < count; ++n) {
        if (nodes[n].key != ((6u << 28) | PROFILE_DO_A_STEP)) continue;
        for (int32_t c = nodes[n].firstChild; c >= 0; c = nodes[c].nextSibling)
            if ((nodes[c].key & 0x0FFFFFFFu) == PROFILE_HANDLE_STEP) stepUnderDoAStep = nodes[c].calls == 6;
    }
    EXPECT_TRUE(stepUnderDoAStep) << "HandleStep is a child of DoAStep, entered six times";
    Runner_CloseGame();
    Run_SleepEnabled = 1;
}

// Busy for about the given nanoseconds; returns how long it was by the test's clock.
int64_t Spin(int64_t nanos) {
    const auto start = std::chrono::steady_clock::now();
    int64_t spent = 0;
    while ((spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count()) < nanos) {
    }
    return spent;
}

// The time this thread has run, which leaves out the time the system gave
// other threads.
int64_t ThreadCpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const ProfileNode* FindNode(uint32_t group, uint32_t id, int32_t* count) {
    const ProfileNode* nodes = CProfiler::Nodes(count);
    for (int32_t n = 0; n < *count; ++n)
        if (nodes[n].key == ((group << 28) | id)) return &nodes[n];
    return nullptr;
}

// The key of each node's parent, by the links the debugger's records carry.
std::map<uint32_t, uint32_t> ParentKeys() {
    int32_t count = 0;
    const ProfileNode* nodes = CProfiler::Nodes(&count);
    std::map<uint32_t, uint32_t> parents;
    for (int32_t n = 0; n < count; ++n)
        for (int32_t c = nodes[n].firstChild; c >= 0; c = nodes[c].nextSibling) parents[nodes[c].key] = nodes[n].key;
    return parents;
}

// A section enters under the one open below it: after a path deeper than the
// stack first holds has closed, and after a frame start has dropped the
// sections a frame left open.
TEST_F(Profiler, ASectionEntersUnderTheSectionOpenBelowIt) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    const auto code = [](uint32_t id) { return (uint32_t(PROFILE_GROUP_CODE) << 28) | id; };
    CProfiler::FrameStart();
    CProfiler::Push(PROFILE_GROUP_CODE, 1);
    for (int32_t id = 100; id < 130; ++id) CProfiler::Push(PROFILE_GROUP_CODE, id);
    EXPECT_EQ(CProfiler::Depth(), 31);
    for (int32_t id = 100; id < 130; ++id) CProfiler::Pop();
    CProfiler::Push(PROFILE_GROUP_CODE, 3);
    CProfiler::Pop();
    CProfiler::Pop();
    // Left open at the frame's end: never counted, and not the next frame's parent.
    CProfiler::Push(PROFILE_GROUP_CODE, 4);
    CProfiler::FrameEnd();
    CProfiler::FrameStart();
    EXPECT_EQ(CProfiler::Depth(), 0);
    CProfiler::Push(PROFILE_GROUP_CODE, 5);
    CProfiler::Pop();
    CProfiler::FrameEnd();
    const std::map<uint32_t, uint32_t> parents = ParentKeys();
    const struct {
        uint32_t key, parent;
    } cases[] = {{code(1), 0},         {code(100), code(1)}, {code(101), code(100)}, {code(129), code(128)},
                 {code(3), code(1)},   {code(4), 0},         {code(5), 0}};
    for (const auto& c : cases) {
        const auto found = parents.find(c.key);
        ASSERT_NE(found, parents.end()) << (c.key & 0x0FFFFFFFu);
        EXPECT_EQ(found->second, c.parent) << (c.key & 0x0FFFFFFFu);
    }
    int32_t count = 0;
    EXPECT_EQ(FindNode(PROFILE_GROUP_CODE, 129, &count)->calls, 1u);
    EXPECT_EQ(FindNode(PROFILE_GROUP_CODE, 4, &count)->calls, 0u);
    EXPECT_EQ(FindNode(PROFILE_GROUP_CODE, 5, &count)->calls, 1u);
}

// A section's time holds its children's (each its own node with exact calls),
// and the sections' times are the wall clock's less the profiler's own time.
// The profiler's own time is its estimate of what its Pushes and Pops took,
// which on a quiet run comes within a few hundredths of the wall time the
// loop of empty sections took: it is judged against that loop, and only in a
// try in which the thread ran throughout (a hold-up inside one of the timed
// Pushes is charged to the profiler whole, one inside the loop elsewhere to
// the sections, and either moves the share).
TEST_F(Profiler, NestedSectionsCountEveryEntryAndTheParentHoldsItsChildren) {
    bool judged = false;
    std::string lastTry;
    // A try lasts about 20 ms; on a machine with more work than cores, one the
    // thread runs throughout can take many tries to come, so they go on for
    // up to half a minute.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int tries = 0;
    for (; !judged && (tries < 20 || std::chrono::steady_clock::now() < giveUp); ++tries) {
        CProfiler::Init(nullptr, 0);
        CProfiler::SetEnabled(true);
        const int64_t cpuBefore = ThreadCpuNanos();
        const auto beforeFrame = std::chrono::steady_clock::now();
        CProfiler::FrameStart();
        const auto start = std::chrono::steady_clock::now();
        int64_t childNanos = 0, spun = 0;
        CProfiler::Push(PROFILE_GROUP_CODE, 1);
        spun += Spin(1000000);
        for (int i = 0; i < 2; ++i) {
            CProfiler::Push(PROFILE_GROUP_CODE, 2);
            childNanos += Spin(2000000);
            CProfiler::Pop();
        }
        spun += childNanos;
        // Many short sections inside: what the profiler itself takes for them
        // is not charged to the parent.
        const auto loopStart = std::chrono::steady_clock::now();
        for (int i = 0; i < 20000; ++i) {
            CProfiler::Push(PROFILE_GROUP_BUILTIN, 3);
            CProfiler::Pop();
        }
        const auto loopEnd = std::chrono::steady_clock::now();
        CProfiler::Pop();
        const int64_t wallMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        CProfiler::FrameEnd();
        // The whole frame lies inside this span, however long the machine kept
        // the test off the CPU between the readings.
        const int64_t frameWallNanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - beforeFrame)
                .count();
        const int64_t heldUp = frameWallNanos - (ThreadCpuNanos() - cpuBefore);
        const double frameWallMicros = static_cast<double>(frameWallNanos) / 1000.0;
        const double loopMicros =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(loopEnd - loopStart).count()) /
            1000.0;
        int32_t count = 0;
        const ProfileNode* parent = FindNode(PROFILE_GROUP_CODE, 1, &count);
        const ProfileNode* child = FindNode(PROFILE_GROUP_CODE, 2, &count);
        const ProfileNode* shortOnes = FindNode(PROFILE_GROUP_BUILTIN, 3, &count);
        ASSERT_EQ(count, 4);
        ASSERT_TRUE(parent && child && shortOnes);
        EXPECT_EQ(parent->calls, 1u);
        EXPECT_EQ(child->calls, 2u);
        EXPECT_EQ(shortOnes->calls, 20000u);
        EXPECT_EQ(CProfiler::EnteredCount(), 20003);
        EXPECT_EQ(CProfiler::Depth(), 0);
        // Both children's spins are in the parent's node, which is not the tree's root.
        EXPECT_EQ(&CProfiler::Nodes(&count)[parent->firstChild], child);
        EXPECT_GE(parent->time, child->time + shortOnes->time);
        EXPECT_NEAR(static_cast<double>(child->time), childNanos / 1000.0, 0.05 * childNanos / 1000.0 + 300);
        EXPECT_LE(parent->time, static_cast<uint64_t>(wallMicros));
        // The frame's time is the wall clock's less the overhead it hands to
        // the main loop at the next frame start.
        CProfiler::FrameStart();
        const int64_t overhead = g_ProfilerOverhead;
        EXPECT_GT(overhead, 0);
        CProfiler::FrameEnd();
        const std::vector<uint32_t> words = BlockWords();
        ASSERT_GT(words.size(), 2u);
        float frameMs = 0;
        std::memcpy(&frameMs, &words[1], 4);
        EXPECT_GE(static_cast<double>(frameMs) * 1000.0, static_cast<double>(parent->time) - 1.0);
        if (static_cast<double>(heldUp) / 1000.0 > 0.05 * loopMicros) {
            lastTry = "the thread was held up";
            continue;
        }
        // The parent holds its spins (5 ms). The overhead is what the 20,003
        // Pushes and Pops took: more than half the loop's time, and not more
        // than the frame's time beyond the spins give or take the estimate's
        // tenth. The profiler's cost a section, measured on a loaded machine,
        // can come out high enough to take a little too much off both: such a
        // try is tried again, as one held up is.
        const double beyondSpins = static_cast<double>(wallMicros) - static_cast<double>(spun) / 1000.0;
        const double frameAndOverhead = static_cast<double>(frameMs) * 1000.0 + static_cast<double>(overhead);
        std::ostringstream figures;
        figures << "parent " << parent->time << " us (at least 5000), overhead " << overhead << " us (over "
                << 0.5 * loopMicros << ", under " << beyondSpins + 0.1 * loopMicros << "), frame and overhead "
                << frameAndOverhead << " us (at most " << frameWallMicros + 100.0 << ")";
        lastTry = figures.str();
        judged = parent->time >= 5000u && static_cast<double>(overhead) > 0.5 * loopMicros &&
                 static_cast<double>(overhead) < beyondSpins + 0.1 * loopMicros &&
                 frameAndOverhead <= frameWallMicros + 100.0;
    }
    EXPECT_TRUE(judged) << "no try of " << tries << " held; the last: " << lastTry;
}

// Sections shorter than a microsecond add up to what they took within a frame,
// and the part of a microsecond left at a frame's end counts in a later frame,
// rather than each section or frame rounding down. (Only a try in which the
// thread ran throughout is judged: a hold-up between a spin and its section's
// ends is rightly the section's, but not in the spins' sum. Of up to five
// judged tries the first within the bounds passes: on a busy host a try can
// run slow throughout without a hold-up to see; a profiler that miscounts
// misses in every try.)
TEST_F(Profiler, SectionsUnderAMicrosecondAddUp) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    const struct {
        int frames, sectionsPerFrame;
        int64_t nanos;
    } cases[] = {{1, 2000, 700}, {400, 1, 1500}};
    for (const auto& c : cases) {
        int judged = 0;
        bool within = false;
        double time = 0, micros = 0;
        for (int attempt = 0; attempt < 200 && judged < 5 && !within; ++attempt) {
            CProfiler::SetActive(false);
            CProfiler::SetEnabled(true);
            const int64_t cpuBefore = ThreadCpuNanos();
            const auto wallBefore = std::chrono::steady_clock::now();
            int64_t nanos = 0;
            for (int frame = 0; frame < c.frames; ++frame) {
                CProfiler::FrameStart();
                for (int i = 0; i < c.sectionsPerFrame; ++i) {
                    CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_SPRITE_DRAW);
                    nanos += Spin(c.nanos);
                    CProfiler::Pop();
                }
                CProfiler::FrameEnd();
            }
            const int64_t wallNanos =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallBefore)
                    .count();
            const int64_t heldUp = wallNanos - (ThreadCpuNanos() - cpuBefore);
            int32_t count = 0;
            const ProfileNode* node = FindNode(PROFILE_GROUP_ENGINE, PROFILE_SPRITE_DRAW, &count);
            ASSERT_TRUE(node);
            EXPECT_EQ(node->calls, static_cast<uint64_t>(c.frames * c.sectionsPerFrame));
            if (heldUp > nanos / 20) continue;
            ++judged;
            time = static_cast<double>(node->time);
            micros = nanos / 1000.0;
            // The section also holds the spin's own calls around what it
            // measured, and on a busy host those take longer; but the sections
            // cannot add up to more than the time that passed around them (a
            // section counted twice would: the spins fill most of it).
            within = time >= 0.9 * micros - 10 && time <= wallNanos / 1000.0 + 20;
        }
        ASSERT_GT(judged, 0) << "the thread was held up in every try of " << c.frames << " frames";
        EXPECT_TRUE(within) << c.frames << " frames of " << c.sectionsPerFrame << ": " << time << " us recorded for "
                            << micros << " us spun, in the last of " << judged << " judged tries";
    }
}

// The profiler's own time inside a section is not the section's: sections
// with nothing inside record next to nothing, and their parent only the work
// it did itself. Only a try in which the thread ran throughout is judged: time
// the system holds the thread up inside the parent is rightly the parent's,
// and on a loaded machine it can outweigh the whole loop.
TEST_F(Profiler, EmptySectionsRecordNextToNothingAndTheirParentOnlyItsOwnWork) {
    const int sections = 5000;
    double children = 0, parentBeyond = 0;
    bool within = false;
    int judged = 0;
    for (int attempt = 0; attempt < 200 && !within; ++attempt) {
        CProfiler::Init(nullptr, 0);
        CProfiler::SetEnabled(true);
        const int64_t cpuBefore = ThreadCpuNanos();
        const auto wallBefore = std::chrono::steady_clock::now();
        CProfiler::FrameStart();
        CProfiler::Push(PROFILE_GROUP_CODE, 1);
        const int64_t spun = Spin(2000000);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < sections; ++i) {
            CProfiler::Push(PROFILE_GROUP_BUILTIN, 3);
            CProfiler::Pop();
        }
        const auto end = std::chrono::steady_clock::now();
        CProfiler::Pop();
        CProfiler::FrameEnd();
        const int64_t heldUp = std::chrono::duration_cast<std::chrono::nanoseconds>(end - wallBefore).count() -
                               (ThreadCpuNanos() - cpuBefore);
        const double loopMicros =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1000.0;
        int32_t count = 0;
        const ProfileNode* parent = FindNode(PROFILE_GROUP_CODE, 1, &count);
        const ProfileNode* empty = FindNode(PROFILE_GROUP_BUILTIN, 3, &count);
        ASSERT_TRUE(parent && empty);
        EXPECT_EQ(empty->calls, static_cast<uint64_t>(sections));
        EXPECT_GE(parent->time, empty->time);
        if (static_cast<double>(heldUp) / 1000.0 > 0.05 * loopMicros) continue;
        ++judged;
        // What each part recorded beyond the work inside, as a share of the
        // time the empty sections took on the wall clock.
        children = static_cast<double>(empty->time) / loopMicros;
        parentBeyond = (static_cast<double>(parent->time) - static_cast<double>(spun) / 1000.0) / loopMicros;
        within = children < 0.1 && parentBeyond < 0.25 && parentBeyond > -0.1;
    }
    ASSERT_GT(judged, 0) << "the thread was held up in every try";
    EXPECT_TRUE(within) << "the empty sections " << children << ", the parent beyond its spin " << parentBeyond;
}

// The step's section and the step time are the same measure, and the frame's
// sections side by side add up to the frame. The step holds the handle-step
// sections and a spin of 1 ms beside them, and the sections hold the spins.
// Those three checks are the best of a few tries: the system may hold a try
// up between two sections (that time is rightly the frame's), and on a loaded
// machine the profiler's own cost, which it takes off each section, may be
// measured high enough to take a few microseconds too many off the step.
TEST_F(Profiler, TheStepSectionIsTheStepAndTheFrameHoldsItsSections) {
    uint32_t step = 0, handleStep = 0, sections = 0, gap = 0;
    int64_t nanos = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        CProfiler::Init(nullptr, 0);
        CProfiler::SetEnabled(true);
        CProfiler::FrameStart();
        nanos = 0;
        CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_START_FRAME);
        nanos += Spin(300000);
        CProfiler::Pop();
        CProfiler::StepStart();
        nanos += Spin(1000000);
        for (int i = 0; i < 1000; ++i) {
            CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_HANDLE_STEP);
            CProfiler::Pop();
        }
        CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_HANDLE_STEP);
        nanos += Spin(500000);
        CProfiler::Pop();
        CProfiler::StepEnd();
        CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_END_FRAME);
        nanos += Spin(200000);
        CProfiler::Pop();
        CProfiler::FrameEnd();
        const std::vector<uint32_t> words = BlockWords();
        // The block's tree, then the frame record: time, step time, nodes, and
        // per node key, time in the frame and links.
        ASSERT_GT(words.size(), 5u);
        const uint32_t nodes = words[4];
        ASSERT_EQ(nodes, 5u) << "the root, Start_Frame, DoAStep, HandleStep, End_Frame";
        const size_t record = 5 + 5 * nodes + 1;
        ASSERT_EQ(words[record - 1], 1u);
        ASSERT_EQ(words.size(), record + 3 + 3 * nodes);
        EXPECT_EQ(words[record + 2], nodes);
        const uint32_t frame = words[record];
        step = words[record + 1];
        auto frameTime = [&](uint32_t id) {
            for (uint32_t n = 0; n < nodes; ++n)
                if (words[record + 3 + 3 * n] == 600000u + id) return words[record + 3 + 3 * n + 1];
            ADD_FAILURE() << "no node " << id;
            return 0u;
        };
        EXPECT_NEAR(static_cast<double>(step), static_cast<double>(frameTime(PROFILE_DO_A_STEP)), 1.0);
        float stepMs = 0;
        std::memcpy(&stepMs, &words[2], 4);
        EXPECT_NEAR(static_cast<double>(stepMs) * 1000.0, static_cast<double>(step), 1.0);
        handleStep = frameTime(PROFILE_HANDLE_STEP);
        sections = frameTime(PROFILE_START_FRAME) + step + frameTime(PROFILE_END_FRAME);
        ASSERT_LE(sections, frame);
        gap = frame - sections;
        if (step >= handleStep + 1000u && static_cast<double>(sections) >= 0.98 * static_cast<double>(nanos) / 1000.0 &&
            gap <= 100u)
            break;
    }
    EXPECT_GE(step, handleStep + 1000u) << "the step holds its 1 ms spin beside the handle-step sections";
    EXPECT_GE(static_cast<double>(sections), 0.98 * static_cast<double>(nanos) / 1000.0);
    EXPECT_LE(gap, 100u) << "nothing but the profiler ran between the sections";
}

class ProfileDumpFile : public FileSandbox {
protected:
    void TearDown() override {
        CProfiler::Shutdown();
        FileSandbox::TearDown();
    }
};

// A game's first run has no save area yet: the report under a plain name makes
// it, and a second report replaces the first whole.
TEST_F(ProfileDumpFile, APlainNameIsWrittenBeforeTheSaveAreaExists) {
    ASSERT_FALSE(Exists(saveArea_));
    CProfiler::Init("first.txt", 0);
    CProfiler::FrameStart();
    CProfiler::FrameEnd();
    CProfiler::Dump();
    EXPECT_NE(ReadFile(saveArea_ + "first.txt").find("Frame Count:                   1\n"), std::string::npos);
    CProfiler::FrameStart();
    CProfiler::FrameEnd();
    CProfiler::FrameStart();
    CProfiler::FrameEnd();
    CProfiler::Dump();
    const std::string report = ReadFile(saveArea_ + "first.txt");
    EXPECT_NE(report.find("Frame Count:                   3\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Frame Count:                   1\n"), std::string::npos) << report;
}

TEST(ProfileDump, TheGameWritesOneReportAtItsEndInTheSaveArea) {
    const std::string folder = TestFilePath("profiledump_run");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    int frames = 0;
    const ProgramRun run = RunProgram(
        VIMBLE_GAME_EXE, {"-profiledump", "prof.txt", "0"}, folder,
        {"SDL_VIDEODRIVER=dummy", "DISPLAY", "WAYLAND_DISPLAY", "VIMBLE_UNATTENDED=1"},
        [&](const std::string& out) { return out.find("Entering main loop.") != std::string::npos && ++frames > 20; });
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.ExitedWith(0)) << run.err;
    size_t dumps = 0, at = 0;
    while ((at = run.out.find("Dumping profile data to ", at)) != std::string::npos) ++dumps, ++at;
    EXPECT_EQ(dumps, 1u) << "with interval 0 only at the end";
    const std::string where = run.out.substr(run.out.find("Dumping profile data to ") + 24);
    const std::string path = where.substr(0, where.find('\n'));
    EXPECT_EQ(path.rfind(folder + "/data/", 0), 0u) << path;
    const std::string report = ReadFile(path);
    EXPECT_NE(report.find("Frame Count:"), std::string::npos) << report;
    EXPECT_NE(report.find("[DoAStep]"), std::string::npos) << report;
}

}  // namespace
