// The debug form on a real X display: "-debug" opens "Vornel Debugger" beside
// the game, and xdotool clicking its Pause button, then (once the game is
// paused) its Step button, runs exactly one game step. The outer test starts a private Xvfb server and runs
// the inner suite in a fresh process of this program on that display.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Files/Debug/Linux/Debug_MainM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/OneRoomGame.h"
#include "tests/XvfbSupport.h"

namespace {

constexpr const char* ChildFlag = "VIMBLE_XVFB_CHILD";

TEST(XvfbDebugForm, PauseThenStepClickedOnARealDisplay) {
    if (std::getenv(ChildFlag)) GTEST_SKIP() << "the inner run";
    for (const char* program : {"Xvfb", "xdotool"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    // Room for the game and the form side by side.
    PrivateXvfb xvfb("1600x900x24");
    ASSERT_GT(xvfb.server, 0);
    if (xvfb.display.empty()) FAIL() << "Xvfb did not start";

    char folderTemplate[] = "/tmp/vimble_xvfb_debugform_XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string suppressions = folder + "/lsan.txt";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const pid_t child = fork();
    if (child == 0) {
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        setenv(ChildFlag, folder.c_str(), 1);
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        // The form's "Debug.ini" goes into a save area of the test's own.
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        execl("/proc/self/exe", "engine_tests", "--gtest_filter=XvfbDebugFormInner.*", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    xvfb.Stop();
    std::system(("rm -rf '" + folder + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the inner run failed (its output is above)";
}

class XvfbDebugFormInner : public ::testing::Test {
protected:
    void SetUp() override {
        const char* folder = std::getenv(ChildFlag);
        if (!folder) GTEST_SKIP() << "runs inside the Xvfb test";
        folder_ = folder;
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("VIMBLE_UNATTENDED");
        Dialog_SetUnattended(false);
        ASSERT_TRUE(Runner_OpenGame(game_.Code(), "-debug")) << SDL_GetError();
        open_ = true;
        Option_ErrorDialogs = false;
        ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    }
    void TearDown() override {
        if (open_) Runner_CloseGame();
        Dialog_SetUnattended(true);
    }
    std::string folder_;

private:
    static constexpr CompiledCodeEntry NoCode[] = {{"vns_unused", nullptr, nullptr}};
    OneRoomGame game_{"XvfbDebugFormGame", NoCode, 1};
    bool open_ = false;
};

TEST_F(XvfbDebugFormInner, PauseThenStepRunsExactlyOneStep) {
    ASSERT_NE(g_DebugForm, nullptr);
    ASSERT_TRUE(g_DebugForm->HasScreen()) << "a display is there: the form has windows";
    for (int k = 0; k < 200 && !g_DebugForm->Visible(); ++k) Runner_StepFrames(1);
    ASSERT_TRUE(g_DebugForm->Visible());

    // Beside the game: neither window covers the other, and both are whole on
    // the display.
    SDL_Rect game = {0, 0, 0, 0}, form = {0, 0, 0, 0};
    SDL_GetWindowPosition(Window_GetGameWindow(), &game.x, &game.y);
    SDL_GetWindowSize(Window_GetGameWindow(), &game.w, &game.h);
    SDL_Window* formWindow = nullptr;
    for (Uint32 id = 1; id < 64 && !formWindow; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == "Vornel Debugger")
            formWindow = w;
    ASSERT_NE(formWindow, nullptr);
    SDL_GetWindowPosition(formWindow, &form.x, &form.y);
    SDL_GetWindowSize(formWindow, &form.w, &form.h);
    EXPECT_EQ(form.x, g_DebugForm->Left());
    EXPECT_FALSE(SDL_HasIntersection(&game, &form))
        << "form at " << form.x << ", game from " << game.x << " to " << game.x + game.w;
    for (const SDL_Rect& r : {game, form}) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.w, 1600);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.y + r.h, 900);
    }

    DebugRect pause, step;
    ASSERT_TRUE(g_DebugForm->CommandRect(DEBUG_COMMAND_PAUSE, &pause));
    ASSERT_TRUE(g_DebugForm->CommandRect(DEBUG_COMMAND_STEP, &step));
    // Each click is made once the game has seen the one before: a loaded
    // machine may run the game's frames late, and two clicks taken in one
    // frame would pause and step at once. The pointer is moved first and the
    // click made once the server has it there.
    const std::string find = FindWindowShell(std::getenv("DISPLAY"), "^Vornel Debugger$");
    auto clickAt = [&](const DebugRect& r) {
        return find + "xdotool mousemove --sync --window $W " + std::to_string((r.left + r.right) / 2) + " " +
               std::to_string((r.top + r.bottom) / 2) + " click 1\n";
    };
    // Frames run while the player clicks, until the game shows what the click
    // does (or the player fails, or two minutes pass).
    auto clickAndRunUntil = [&](const std::string& script, auto&& seen) {
        const pid_t player = fork();
        if (player == 0) {
            execlp("sh", "sh", "-c", script.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!(ended && seen()) && std::chrono::steady_clock::now() < deadline) {
            Runner_StepFrames(1);
            if (!ended && waitpid(player, &status, WNOHANG) == player) {
                ended = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
            }
            if (ended) SDL_Delay(5);
        }
        if (!ended) {
            kill(player, SIGKILL);
            waitpid(player, &status, 0);
        }
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && seen();
    };

    ASSERT_TRUE(clickAndRunUntil(clickAt(pause), [] { return DebugPaused != 0; })) << "the Pause click paused nothing";
    const int stepsAtPause = StepCounter;
    for (int k = 0; k < 10; ++k) Runner_StepFrames(1);
    EXPECT_EQ(StepCounter, stepsAtPause) << "no step while paused";

    ASSERT_TRUE(clickAndRunUntil(clickAt(step), [&] { return StepCounter != stepsAtPause; }))
        << "the Step click ran no step";
    for (int k = 0; k < 10; ++k) Runner_StepFrames(1);
    EXPECT_EQ(StepCounter, stepsAtPause + 1) << "one click on Step, one step";
    EXPECT_EQ(DebugPaused, 1) << "still paused after the step";
}

}  // namespace
