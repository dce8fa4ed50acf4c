// A game on a real X display: the game-less host runs a writer-made game
// without code on a private Xvfb server through SDL's x11 driver; its window
// has the game's size and caption, and a screen capture (xwd) of it shows the
// pixels vimble-frameshot draws of the same frame.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/FrameShotGame.h"
#include "tests/TestFiles.h"
#include "tests/XvfbSupport.h"

namespace {

TEST(XvfbGame, TheHostShowsTheGameInAWindowOfItsSizeAndCaptionWithTheFramesPixels) {
    for (const char* program : {"Xvfb", "xdotool", "xwd"})
        ASSERT_EQ(std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()), 0)
            << program << " is missing (tools/deps.sh installs it)";
    const std::string folder = TestFilePath("xvfb_game");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    const std::string game = folder + "/road.win", png = folder + "/frame.png";
    {
        const std::vector<uint8_t> data = FrameShotGame();
        ASSERT_FALSE(data.empty());
        std::ofstream out(game, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    ASSERT_TRUE(FrameShot_Run(game, 3, png, folder + "/frameshot.txt")) << ReadFile(folder + "/frameshot.txt");
    int pw = 0, ph = 0;
    const std::vector<uint32_t> expected = ReadArgbPng(png, &pw, &ph);
    ASSERT_EQ(pw, 320);
    ASSERT_EQ(ph, 240);

    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string& display = xvfb.display;

    const std::string suppressions = folder + "/lsan.txt";
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libX11.so\nleak:libGLX_mesa.so\n";
    const pid_t host = fork();
    if (host == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        FILE* out = std::freopen((folder + "/out.txt").c_str(), "w", stdout);
        (void)out;
        execl(VIMBLE_EXE, "vimble-host", "-game", game.c_str(), nullptr);
        _exit(127);
    }
    // The room never changes: once the window has shown a frame it shows the
    // frame the tool drew. A loaded machine may take a while to show the
    // first, so the window is captured until it shows it, for up to half a
    // minute.
    const std::string xwd = "xwd -silent -id \"$(cat '" + folder + "/window.txt')\" -out '" + folder + "/window.xwd'";
    const std::string script =
        FindWindowShell(display, "^FrameShot Test$") +
        "echo $W > '" + folder + "/window.txt'\n"
        "xdotool getwindowname $W > '" + folder + "/name.txt'\n"
        "xdotool getwindowgeometry $W > '" + folder + "/geometry.txt'\n"
        "sleep 1\n" + xwd + "\n";
    const int driven = std::system(script.c_str());
    std::vector<uint32_t> shown;
    int w = 0, h = 0, differing = 0;
    // The alpha byte of a window capture is not the frame's.
    const auto differs = [&](size_t i) { return (shown[i] | 0xFF000000u) != (expected[i] | 0xFF000000u); };
    for (int attempt = 0; driven == 0 && attempt < 60; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (std::system(("DISPLAY=" + display + " " + xwd).c_str()) != 0) continue;
        }
        shown = ReadXwd(ReadFile(folder + "/window.xwd"), &w, &h);
        differing = 0;
        for (size_t i = 0; i < shown.size() && i < expected.size(); ++i)
            if (differs(i)) ++differing;
        if (w == 320 && h == 240 && differing == 0) break;
    }
    const bool running = waitpid(host, nullptr, WNOHANG) == 0;
    kill(host, SIGTERM);
    WaitFor(host, 20);
    xvfb.Stop();
    ASSERT_EQ(driven, 0) << ReadFile(folder + "/out.txt").substr(0, 4000);
    EXPECT_TRUE(running) << "the game ran until it was stopped";
    EXPECT_EQ(ReadFile(folder + "/name.txt"), "FrameShot Test\n");
    EXPECT_NE(ReadFile(folder + "/geometry.txt").find("Geometry: 320x240"), std::string::npos)
        << ReadFile(folder + "/geometry.txt");
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    int reported = 0;
    for (size_t i = 0; i < shown.size() && reported < 5; ++i)
        if (differs(i)) {
            ++reported;
            ADD_FAILURE() << "pixel (" << i % 320 << ", " << i / 320 << "): shown " << std::hex << shown[i]
                          << ", frame " << expected[i];
        }
    EXPECT_EQ(differing, 0);
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        std::system(("cp '" + folder + "/window.xwd' '" + dir + "/'").c_str());
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
