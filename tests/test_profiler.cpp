// The profiler: its call tree, the debugger's profile block, the report file
// and the game's "-profiledump" run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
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
    for (int frame = 0; frame < 3; ++frame) {
        CProfiler::FrameStart();
        CProfiler::Push(PROFILE_GROUP_ENGINE, PROFILE_HANDLE_STEP);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto slept = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        CProfiler::Pop();
        CProfiler::FrameEnd();
        int32_t count = 0;
        const ProfileNode* nodes = CProfiler::Nodes(&count);
        ASSERT_EQ(count, 2);
        const double recorded = static_cast<double>(nodes[1].time) / (frame + 1);
        // The last frame's share against what the test measured itself (within 10%).
        EXPECT_GE(nodes[1].time, uint64_t(19000 * (frame + 1))) << "frame " << frame;
        EXPECT_NEAR(recorded, static_cast<double>(slept.count()), 0.1 * static_cast<double>(slept.count()) + 2000)
            << "frame " << frame;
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
