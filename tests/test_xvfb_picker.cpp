// The game-less host on a private Xvfb display with neither zenity nor
// kdialog on PATH: it asks for its game in the engine's own picker, xdotool
// types the name of a prepared game file and Return, and the host runs that
// game. A capture (xwd) of the picker, typed into, shows the path line over the
// folder's list.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestFiles.h"
#include "tests/XvfbSupport.h"

namespace {

// Dark pixels (text) inside a rectangle of the capture.
int DarkPixels(const std::vector<uint32_t>& px, int width, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t c = px[size_t(y) * width + x];
            if ((c >> 16 & 0xFF) < 96 && (c >> 8 & 0xFF) < 96 && (c & 0xFF) < 96) ++n;
        }
    return n;
}

TEST(XvfbPicker, TheHostAsksForItsGameInItsOwnPicker) {
    for (const char* program : {"Xvfb", "xdotool", "xwd"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    char tmpl[] = "/tmp/vimble-xvfb-picker-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    // A game that ends itself at once, and a few other entries to list.
    WriteFile(folder + "/room.txt", "game_end()");
    WriteFile(folder + "/game.txt", "[general]\ndisplay_name = \"Picked\"\nroom_order = only\n"
                                    "[code]\nvns_Room_only_Create text=\"room.txt\"\n"
                                    "[rooms]\nonly creation=vns_Room_only_Create\n");
    ASSERT_EQ(std::system((std::string("'") + VIMBLE_WAD_EXE + "' '" + folder + "/game.txt' -o '" + folder +
                           "/picked.win' >/dev/null && mkdir '" + folder + "/saves'")
                              .c_str()),
              0);

    PrivateXvfb xvfb;
    ASSERT_GT(xvfb.server, 0);
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    // Neither picker program can be found by the host.
    const char* path = std::getenv("PATH");
    const std::string oldPath = path ? path : "";
    setenv("PATH", (folder + "/nothing").c_str(), 1);
    const pid_t host = StartOnDisplay(VIMBLE_EXE, xvfb.display, folder, "leak:libdbus-1.so\nleak:libX11.so\n");
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_GT(host, 0);

    const std::string capture = folder + "/picker.xwd";
    // Each step waits for what it needs, never for a time: the picker shown
    // and holding the focus, then the typed name drawn (its path line changed
    // from before the typing and the same in two captures in a row), then
    // Return. The shell gives up after two minutes.
    const std::string shell = FindWindowShell(xvfb.display, "^Open$") +
                              "focused() { [ \"$(xdotool getwindowfocus 2>/dev/null)\" = \"$W\" ]; }\n"
                              "for i in $(seq 240); do focused && break\n"
                              "  timeout 5 xdotool windowfocus --sync $W 2>/dev/null; sleep 0.5\n"
                              // SDL makes the window again when it first draws it.
                              "  N=$(xdotool search --onlyvisible --name '^Open$' 2>/dev/null | tail -1)\n"
                              "  [ -n \"$N\" ] && W=$N; done\n"
                              R"sh(focused || { echo "the focus is on $(xdotool getwindowfocus 2>&1), not on $W" >&2)sh"
                              R"sh(; for w in $(xdotool search --name ''); do echo "$w $(xdotool getwindowname $w)" >&2)sh"
                              "; done; exit 4; }\n";
    const std::string before = folder + "/before.xwd";
    EXPECT_EQ(std::system((shell + "xwd -silent -id $W -out '" + before + "' && xdotool type --delay 30 picked.win\n")
                              .c_str()),
              0);
    int width = 0, height = 0;
    const std::vector<uint32_t> untyped = ReadXwd(ReadFile(before), &width, &height);
    ASSERT_FALSE(untyped.empty()) << "no capture before the typing";
    auto pathLine = [&](const std::vector<uint32_t>& px) {
        return std::vector<uint32_t>(px.begin(), px.begin() + std::min<size_t>(px.size(), size_t(width) * 40));
    };
    std::vector<uint32_t> shown, last;
    for (int k = 0; k < 600; ++k) {
        int w = 0, h = 0;
        EXPECT_EQ(std::system((shell + "xwd -silent -id $W -out '" + capture + "'\n").c_str()), 0);
        shown = ReadXwd(ReadFile(capture), &w, &h);
        if (w == width && !shown.empty() && pathLine(shown) != pathLine(untyped) && shown == last) break;
        last = shown;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(std::system((shell + "xdotool key Return\n").c_str()), 0);
    // The chosen game starts and ends itself; a sanitized program on a loaded
    // machine may take minutes to get there.
    const int status = WaitFor(host, 300);
    EXPECT_EQ(status, 0) << ReadFile(folder + "/out.txt");
    EXPECT_NE(ReadFile(folder + "/out.txt").find("Entering main loop."), std::string::npos)
        << ReadFile(folder + "/out.txt");

    ASSERT_FALSE(shown.empty()) << "no capture";
    EXPECT_EQ(width, 560);
    // The path line (folder and the typed name) and the list below it.
    EXPECT_GT(DarkPixels(shown, width, 12, 12, 548, 38), 300);
    EXPECT_GT(DarkPixels(shown, width, 12, 44, 548, 200), 100);
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        std::system(("cp '" + capture + "' '" + dir + "/'").c_str());
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
