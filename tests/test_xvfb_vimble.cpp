// The game program on a real X display: closing its window as a window
// manager does (WM_DELETE_WINDOW, sent by vimble-windowclose, since Xvfb runs
// no window manager) ends the game with exit code 0, and the screen scale the
// configurator stored stays in the settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/TestFiles.h"
#include "tests/XvfbSupport.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XvfbVimble, ClosingTheWindowEndsTheGameWithExitCodeZeroKeepingTheStoredScale) {
    ASSERT_TRUE(HasProgram("Xvfb")) << "Xvfb is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string folder = TestFilePath("xvfb_vimble");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data/Vimble'").c_str()), 0);
    const std::string settings = folder + "/data/Vimble/config.ini";
    std::ofstream(settings, std::ios::binary) << "[vdu]\r\nscale=1.000000\r\n";
    const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, folder, "leak:libdbus-1.so\n");
    // Closed once the game is in its main loop, not while it starts.
    const std::string script =
        "export DISPLAY=" + xvfb.display + "\n" +
        "for k in $(seq 600); do grep -q 'Entering main loop' '" + folder + "/out.txt' && break; sleep 0.1; done\n"
        "grep -q 'Entering main loop' '" + folder + "/out.txt' || exit 3\n"
        "sleep 0.5\n"
        "'" VIMBLE_WINDOWCLOSE_EXE "' Vimble 10 > '" + folder + "/closed.txt' || exit 4\n";
    const int driven = std::system(script.c_str());
    const int exitCode = WaitFor(game, 60);
    xvfb.Stop();
    EXPECT_EQ(driven, 0) << Slurp(folder + "/out.txt").substr(0, 4000);
    EXPECT_EQ(exitCode, 0) << Slurp(folder + "/out.txt").substr(0, 4000);
    EXPECT_NE(Slurp(settings).find("[vdu]\r\nscale=1.000000\r\n"), std::string::npos) << Slurp(settings);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
