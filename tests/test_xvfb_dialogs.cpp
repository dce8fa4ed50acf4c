// The game's own dialog window and the clipboard on a real X display: a
// private Xvfb server, xdotool typing into get_string's window and xclip
// reading what clipboard_set_text put on the clipboard while the engine pumps
// its events. The outer test starts the server and runs the inner suite in a
// fresh process of this program, whose SDL then uses that display.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/OneRoomGame.h"
#include "tests/ValueHelpers.h"
#include "tests/XvfbSupport.h"

namespace {

constexpr const char* ChildFlag = "VIMBLE_XVFB_CHILD";

// Starts a program with arguments; its pid, or -1.
pid_t Start(const std::vector<std::string>& argv, const char* output = nullptr) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (output) {
        FILE* out = std::freopen(output, "w", stdout);
        (void)out;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XvfbDialogs, TypedTextAndTheClipboardOnARealDisplay) {
    if (std::getenv(ChildFlag)) GTEST_SKIP() << "the inner run";
    for (const char* program : {"Xvfb", "xdotool", "xclip"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_GT(xvfb.server, 0);
    if (xvfb.display.empty()) FAIL() << "Xvfb did not start";
    const std::string& display = xvfb.display;

    // SDL's X11 driver talks to D-Bus, whose library keeps a buffer to the end.
    const std::string suppressions = "/tmp/vimble_xvfb_lsan_" + std::to_string(getpid());
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const pid_t child = fork();
    if (child == 0) {
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        setenv(ChildFlag, "1", 1);
        setenv("DISPLAY", display.c_str(), 1);
        execl("/proc/self/exe", "engine_tests", "--gtest_filter=XvfbDialogsInner.*", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    xvfb.Stop();
    std::remove(suppressions.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the inner run failed (its output is above)";
}

class XvfbDialogsInner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(ChildFlag)) GTEST_SKIP() << "runs inside the Xvfb test";
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("VIMBLE_UNATTENDED");
        Dialog_SetUnattended(false);
        Run_SleepEnabled = 0;
        ASSERT_TRUE(Runner_OpenGame(game_.Code(), "")) << SDL_GetError();
        open_ = true;
        Option_ErrorDialogs = false;
        ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    }
    void TearDown() override {
        if (open_) Runner_CloseGame();
        Dialog_SetUnattended(true);
        Run_SleepEnabled = 1;
    }
    std::string CallText(const char* name, std::vector<ScriptValue> args) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        std::vector<ScriptValue*> pointers;
        for (ScriptValue& a : args) pointers.push_back(&a);
        ScriptValue result;
        ScriptValue_InitReal(&result, 0);
        if (id >= 0) Code_Function_Call(id, nullptr, nullptr, &result, static_cast<int>(args.size()), pointers.data());
        for (ScriptValue& a : args) ScriptValue_Free(&a);
        std::string text = ScriptValue_Kind(result) == VALUE_STRING && result.str ? result.str : "<not a text>";
        ScriptValue_Free(&result);
        return text;
    }

private:
    static constexpr CompiledCodeEntry NoCode[] = {{"vns_unused", nullptr, nullptr}};
    OneRoomGame game_{"XvfbDialogsGame", NoCode, 1};
    bool open_ = false;
};

// Marks, by creating a file, the moment a window other than the game's takes
// SDL's keyboard focus. SDL's X11 driver reports a focus change a while after
// the server makes it (it waits out changes that undo each other); a player
// that types only once the mark is there types into the dialog as SDL sees
// it, however long a loaded machine makes that while.
class FocusMark {
public:
    explicit FocusMark(Uint32 game) : game_(game), path_("/tmp/vimble_xvfb_focus_" + std::to_string(getpid())) {
        std::remove(path_.c_str());
        SDL_AddEventWatch(Watch, this);
    }
    ~FocusMark() {
        SDL_DelEventWatch(Watch, this);
        std::remove(path_.c_str());
    }
    FocusMark(const FocusMark&) = delete;
    FocusMark& operator=(const FocusMark&) = delete;
    const std::string& Path() const { return path_; }

private:
    static int Watch(void* data, SDL_Event* e) {
        const auto* mark = static_cast<const FocusMark*>(data);
        if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED &&
            e->window.windowID != mark->game_)
            std::ofstream(mark->path_) << "focus\n";
        return 1;
    }
    Uint32 game_;
    std::string path_;
};

TEST_F(XvfbDialogsInner, XdotoolTypesIntoGetStringsWindow) {
    Window_SetCaption("XvfbDialogTitle");
    // The dialog takes the game window's caption for its title, so the player
    // tells the two apart by the game window's own id: a search for the name
    // alone may find the game window before the dialog exists (on a loaded
    // machine it does), and the keys typed into it never reach the dialog.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(Window_GetGameWindow(), &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    const std::string game = std::to_string(static_cast<unsigned long>(info.info.x11.window));
    const FocusMark mark(SDL_GetWindowID(Window_GetGameWindow()));
    // The player: waits for the dialog, gives it the focus, waits until the
    // dialog has it as SDL sees it, types and confirms.
    const pid_t player =
        Start({"sh", "-c",
               "until id=$(xdotool search --name '^XvfbDialogTitle$' | grep -vx " + game +
                   " | tail -n 1) && [ -n \"$id\" ]; do sleep 0.05; done && "
                   "xdotool windowfocus --sync $id && "
                   "until [ -e '" + mark.Path() + "' ]; do sleep 0.05; done && "
                   "xdotool type --delay 40 abc && xdotool key Return"});
    ASSERT_GT(player, 0);
    const std::string answer = CallText("get_string", {Str("Type something"), Str("")});
    int status = 0;
    waitpid(player, &status, 0);
    EXPECT_EQ(answer, "abc");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(XvfbDialogsInner, XclipReadsTheTextThatClipboardSetTextPut) {
    CallText("clipboard_set_text", {Str("q")});
    const std::string output = "/tmp/vimble_xclip_" + std::to_string(getpid());
    const pid_t reader = Start({"xclip", "-o", "-selection", "clipboard"}, output.c_str());
    ASSERT_GT(reader, 0);
    // The engine serves the request while it pumps its events.
    int status = 0;
    bool done = false;
    for (int k = 0; k < 500 && !done; ++k) {
        ProcessMessages();
        done = waitpid(reader, &status, WNOHANG) == reader;
        if (!done) SDL_Delay(10);
    }
    if (!done) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    }
    EXPECT_TRUE(done) << "xclip got no answer";
    EXPECT_EQ(ReadFile(output), "q");
    std::remove(output.c_str());
}

}  // namespace
