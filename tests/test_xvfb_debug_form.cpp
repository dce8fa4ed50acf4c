// The debug form on a real X display: "-debug" opens "Vornel Debugger" beside
// the game, and xdotool clicking its Pause button, then its Step button, runs
// exactly one game step. The outer test starts a private Xvfb server and runs
// the inner suite in a fresh process of this program on that display.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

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
    const std::string marker = folder_ + "/stepping";
    const std::string script =
        FindWindowShell(std::getenv("DISPLAY"), "^Vornel Debugger$") +
        "xdotool mousemove --window $W " + std::to_string((pause.left + pause.right) / 2) + " " +
        std::to_string((pause.top + pause.bottom) / 2) + " sleep 0.2 click 1\nsleep 1\ntouch '" + marker + "'\nsleep 0.3\n" +
        "xdotool mousemove --window $W " + std::to_string((step.left + step.right) / 2) + " " +
        std::to_string((step.top + step.bottom) / 2) + " sleep 0.2 click 1\nsleep 1\n";
    const pid_t player = fork();
    if (player == 0) {
        execlp("sh", "sh", "-c", script.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(player, 0);

    // The game runs its frames while the player clicks.
    int status = 0;
    bool done = false;
    int stepsAtPause = -1, stepsBeforeStep = -1;
    for (int k = 0; k < 3000 && !done; ++k) {
        Runner_StepFrames(1);
        if (stepsAtPause < 0 && DebugPaused) stepsAtPause = StepCounter;
        if (stepsBeforeStep < 0 && Exists(marker)) stepsBeforeStep = StepCounter;
        done = waitpid(player, &status, WNOHANG) == player;
    }
    if (!done) {
        kill(player, SIGKILL);
        waitpid(player, &status, 0);
    }
    ASSERT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the player's clicks did not finish";
    // The Step click may reach a loaded machine late: frames run until it
    // has stepped, for up to ten seconds, and ten more after.
    for (int k = 0; k < 1000 && stepsAtPause >= 0 && StepCounter == stepsAtPause; ++k) {
        Runner_StepFrames(1);
        SDL_Delay(10);
    }
    for (int k = 0; k < 10; ++k) Runner_StepFrames(1);
    ASSERT_GE(stepsAtPause, 0) << "the Pause click paused nothing";
    EXPECT_EQ(stepsBeforeStep, stepsAtPause) << "no step while paused";
    EXPECT_EQ(StepCounter, stepsAtPause + 1) << "one click on Step, one step";
    EXPECT_EQ(DebugPaused, 1) << "still paused after the step";
}

}  // namespace
