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

// An X window dump (xwd's format: a big-endian header, the window's name, the
// colour table, then the rows) as 0xFFRRGGBB words; empty when it is not one
// this reader knows (direct colour, 24 or 32 bits a pixel).
std::vector<uint32_t> ReadXwd(const std::string& path, int* width, int* height) {
    const std::string file = ReadFile(path);
    auto word = [&](size_t i) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    if (file.size() < 100) return {};
    const uint32_t headerSize = word(0), format = word(2), w = word(4), h = word(5), byteOrder = word(7),
                   bitsPerPixel = word(11), bytesPerLine = word(12), redMask = word(14), greenMask = word(15),
                   blueMask = word(16), colours = word(19);
    const uint32_t bytes = bitsPerPixel / 8;
    if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return {};
    const uint64_t start = uint64_t(headerSize) + uint64_t(colours) * 12;
    if (w == 0 || h == 0 || uint64_t(bytesPerLine) < uint64_t(w) * bytes ||
        start + uint64_t(bytesPerLine) * h > file.size())
        return {};
    auto channel = [](uint32_t pixel, uint32_t mask) {
        if (!mask) return 0u;
        while (!(mask & 1)) mask >>= 1, pixel >>= 1;
        return (pixel & mask) * 255 / mask;
    };
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + start + uint64_t(y) * bytesPerLine +
                            uint64_t(x) * bytes;
            uint32_t pixel = 0;
            for (uint32_t b = 0; b < bytes; ++b)
                pixel |= uint32_t(p[b]) << (8 * (byteOrder == 0 ? b : bytes - 1 - b));  // 0: least first
            px[size_t(y) * w + x] = 0xFF000000u | channel(pixel, redMask) << 16 | channel(pixel, greenMask) << 8 |
                                    channel(pixel, blueMask);
        }
    *width = int(w);
    *height = int(h);
    return px;
}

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
    const std::vector<uint32_t> expected = ReadPng(png, &pw, &ph);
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
    // The room never changes: after a second of frames the window shows the
    // frame the tool drew.
    const std::string script =
        "export DISPLAY=" + display + "\n" +
        "W=$(timeout 60 xdotool search --sync --onlyvisible --name '^FrameShot Test$' | head -1)\n"
        "[ -n \"$W\" ] || exit 3\n"
        "xdotool getwindowname $W > '" + folder + "/name.txt'\n"
        "xdotool getwindowgeometry $W > '" + folder + "/geometry.txt'\n"
        "sleep 1\n"
        "xwd -silent -id $W -out '" + folder + "/window.xwd'\n";
    const int driven = std::system(script.c_str());
    const bool running = waitpid(host, nullptr, WNOHANG) == 0;
    kill(host, SIGTERM);
    WaitFor(host, 20);
    xvfb.Stop();
    ASSERT_EQ(driven, 0) << ReadFile(folder + "/out.txt").substr(0, 4000);
    EXPECT_TRUE(running) << "the game ran until it was stopped";
    EXPECT_EQ(ReadFile(folder + "/name.txt"), "FrameShot Test\n");
    EXPECT_NE(ReadFile(folder + "/geometry.txt").find("Geometry: 320x240"), std::string::npos)
        << ReadFile(folder + "/geometry.txt");
    int w = 0, h = 0;
    const std::vector<uint32_t> shown = ReadXwd(folder + "/window.xwd", &w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    int differing = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        if ((shown[i] | 0xFF000000u) != (expected[i] | 0xFF000000u) && differing++ < 5)
            ADD_FAILURE() << "pixel (" << i % 320 << ", " << i / 320 << "): shown " << std::hex << shown[i]
                          << ", frame " << expected[i];
    EXPECT_EQ(differing, 0);
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        std::system(("cp '" + folder + "/window.xwd' '" + dir + "/'").c_str());
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
