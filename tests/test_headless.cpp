// Runs without a screen: the programs refuse to run unseen when no display and
// no video driver is named, run headless on a named headless driver, and on
// SDL's dummy driver (no OpenGL at all) draw on the recording device, whose
// log stays bounded however long the run.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "tests/OneRoomGame.h"
#include "tests/ProgramRun.h"
#include "tests/RecordDeviceFixture.h"
#include "tests/TestDevice.h"
#include "tests/TestFiles.h"
#include "tests/ValueHelpers.h"

namespace {

// ---------------------------------------------------------------------------
// The recording device kept to its last frame

class LastFrameOnly : public RecordDeviceFixture {
protected:
    LastFrameOnly() : RecordDeviceFixture(64, 32, false) {}
    // One frame: a clear and a triangle whose first x is marker.
    void Frame(float marker) {
        const float triangle[3][4] = {{marker, 0, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1}};
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        dev->SetFVF(D3DFVF_XYZRHW);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof triangle[0]);
        ASSERT_EQ(dev->EndScene(), D3D_OK);
        ASSERT_EQ(dev->Present(), D3D_OK);
    }
};

TEST_F(LastFrameOnly, EachPresentKeepsOnlyTheFrameItShows) {
    rec->KeepLastFrameOnly(true);
    Frame(1);
    const std::string first = rec->CallText();
    Frame(2);
    Frame(3);
    // Frame 3's lines only, the same lines frame 1 logged (what came before
    // the first frame's BeginScene is gone with it).
    const std::vector<std::string>& calls = rec->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().rfind("BeginScene", 0), 0u) << rec->CallText();
    EXPECT_EQ(calls.back(), "Present()");
    // The log line of a draw names the draw's number in the whole run.
    auto withoutNumbers = [](std::string text) {
        for (size_t at; (at = text.find(" draw ")) != std::string::npos;) text.erase(at, text.find('\n', at) - at);
        return text;
    };
    EXPECT_NE(withoutNumbers(first).find(withoutNumbers(rec->CallText())), std::string::npos)
        << first << "--\n" << rec->CallText();
    ASSERT_EQ(rec->Draws().size(), 1u);
    const RecordDraw& draw = rec->Draws()[0];
    EXPECT_EQ(draw.Float(0, 0), 3.0f) << "the last frame's draw";
    ASSERT_LT(draw.call, calls.size());
    EXPECT_EQ(calls[draw.call].rfind("DrawPrimitiveUP", 0), 0u) << calls[draw.call];
    EXPECT_EQ(rec->PresentCount(), 3u);
    // Off, as the tests have it: everything is kept.
    rec->KeepLastFrameOnly(false);
    Frame(4);
    EXPECT_EQ(rec->Draws().size(), 2u);
}

TEST_F(LastFrameOnly, ALogThatNeverPresentsStartsAfreshAtItsCap) {
    rec->KeepLastFrameOnly(true);
    for (size_t i = 0; i < RECORD_HEADLESS_LOG_LINES + 10; ++i) dev->SetRenderState(D3DRS_ZENABLE, i & 1);
    EXPECT_LE(rec->Calls().size(), 10u);
    Frame(5);
    ASSERT_EQ(rec->Draws().size(), 1u);
    EXPECT_EQ(rec->Calls()[rec->Draws()[0].call].rfind("DrawPrimitiveUP", 0), 0u);
}

// ---------------------------------------------------------------------------
// The engine's own choice of device under SDL's dummy driver (the tests'
// default device factory is taken away)

class DummyDriverRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("SDL_VIDEODRIVER"), "dummy");
        D3D9_SetFactory(nullptr);
        Run_SleepEnabled = 0;
    }
    void TearDown() override {
        // A failed assertion returns with the game still open, and the next
        // test would open its own over it.
        if (open) Runner_CloseGame();
        Run_SleepEnabled = 1;
        D3D9_SetFactory(Test_DefaultDirect3D);
    }
    bool open = false;
};

TEST_F(DummyDriverRun, TheGameRunsOnTheRecordingDeviceWithABoundedLog) {
    OneRoomGame game("Headless", OneRoomGame_DrawingCode, 1, {OneRoomGame_DrawingBox()});
    open = Runner_OpenGame(game.Code(), "");
    ASSERT_TRUE(open);
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    ASSERT_NE(rec, nullptr) << "not the recording device";
    Runner_StepFrames(5);
    const size_t early = rec->Calls().size();
    const uint32_t presents = rec->PresentCount();
    EXPECT_EQ(Runner_StepFrames(300), 300);
    EXPECT_EQ(rec->PresentCount(), presents + 300);
    EXPECT_LE(rec->Calls().size(), early) << "the log grows with the run";
    EXPECT_EQ(rec->Calls().back(), "Present()");
    EXPECT_NE(rec->CallText().find("Clear("), std::string::npos) << "the frame's drawing is recorded";
    EXPECT_FALSE(rec->Draws().empty()) << rec->CallText();
    Runner_CloseGame();
    open = false;
}

// ---------------------------------------------------------------------------
// The programs as a person starts them

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

struct Program {
    const char* name;
    const char* path;
};
const Program Programs[] = {{"Vimble", VIMBLE_GAME_EXE}, {"configurator", CONFIGURATOR_EXE}};

TEST(HeadlessPrograms, WithoutADisplayOrANamedDriverTheySayWhyAndFail) {
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        const std::string folder = TestFilePath(std::string("nodisplay_") + p.name);
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        const ProgramRun run =
            RunProgram(p.path, {}, folder, {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "VIMBLE_UNATTENDED"},
                       [](const std::string& out) { return out.find("Entering main loop.") != std::string::npos; });
        ASSERT_FALSE(run.timedOut);
        EXPECT_FALSE(run.stopped) << "it ran unseen:\n" << run.out;
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << run.status;
        EXPECT_NE(run.err.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("SDL_VIDEODRIVER=dummy"), std::string::npos) << run.err;
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}

// A named headless driver runs the program without a display: frames go by
// (the input recording grows a record a frame) and it ends cleanly when asked.
// The dummy driver has no OpenGL: the drawing is recorded, and sounds still load.
TEST(HeadlessPrograms, ANamedHeadlessDriverRunsThemWithoutADisplay) {
    for (const char* driver : {"dummy", "offscreen"}) {
        for (const Program& p : Programs) {
            SCOPED_TRACE(std::string(p.name) + " on " + driver);
            const std::string folder = TestFilePath(std::string("headless_") + driver + "_" + p.name);
            ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
            const std::string record = folder + "/frames.rec";
            const ProgramRun run = RunProgram(
                p.path, {"-record", record}, folder,
                {std::string("SDL_VIDEODRIVER=") + driver, "DISPLAY", "WAYLAND_DISPLAY", "VIMBLE_UNATTENDED"},
                [&](const std::string& out) {
                    return out.find("Entering main loop.") != std::string::npos &&
                           FileSize(record) >= 30L * IO_RECORD_FRAME_SIZE;
                });
            ASSERT_FALSE(run.timedOut) << run.out << run.err;
            EXPECT_TRUE(run.stopped) << run.err;
            EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << run.err;
            EXPECT_EQ(run.err.find("Unable to create the graphics device."), std::string::npos) << run.err;
            const bool recorded =
                run.out.find("SDL's dummy video driver has no OpenGL: drawing is recorded, not shown") !=
                std::string::npos;
            EXPECT_EQ(recorded, std::strcmp(driver, "dummy") == 0) << run.out;
            if (std::strcmp(p.name, "Vimble") == 0) {
                EXPECT_NE(run.out.find("Decoding ogg "), std::string::npos) << "the sounds load";
            }
            std::system(("rm -rf '" + folder + "'").c_str());
        }
    }
}

}  // namespace
