// The game program on X displays of several sizes: the stored scale chooses a
// full screen with the picture centred in its border or a window of a whole
// factor; a window the user resizes snaps back to a whole factor; P pauses and
// Escape quits, saving the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestFiles.h"
#include "tests/XvfbSupport.h"
#include "tools/FrameShot/FrameShot.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the game on a display of the given size with the stored scale:
// the shell lines run once the game is in its main loop (W is its window, F
// the run's folder, G the game's process); when ready is given, the later
// lines run once it answers true (it is asked again every half second, for
// two minutes at most); the game is then closed if it still runs.
struct ScreenRun {
    std::string folder, out, log;
    int driven = -1, exitCode = -1;

    ScreenRun(const char* name, const char* screen, const std::string& scale, const std::string& lines,
              const std::function<bool(const std::string& folder, const std::string& display)>& ready = nullptr, const std::string& later = "") {
        PrivateXvfb xvfb(screen);
        if (xvfb.display.empty()) return;
        folder = TestFilePath(name);
        if (std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data/Vimble'").c_str()) != 0) return;
        std::ofstream(folder + "/data/Vimble/config.ini", std::ios::binary)
            << "[vdu]\r\nscale=" << scale << "\r\n";
        const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, folder, "leak:libdbus-1.so\n");
        const std::string script =
            FindWindowShell(xvfb.display, "^Vimble$") + "F='" + folder + "'\nG=" + std::to_string(game) + "\n" +
            "for k in $(seq 600); do grep -q 'Entering main loop' \"$F/out.txt\" && break; sleep 0.1; done\n"
            "grep -q 'Entering main loop' \"$F/out.txt\" || exit 3\n"
            "sleep 1\n" + lines;
        driven = std::system(script.c_str());
        if (driven == 0 && ready) {
            int k = 0;
            while (k < 240 && !ready(folder, xvfb.display)) std::this_thread::sleep_for(std::chrono::milliseconds(500)), ++k;
            driven = std::system((FindWindowShell(xvfb.display, "^Vimble$") + "F='" + folder + "'\n" + later).c_str());
        }
        int status = 0;
        if (waitpid(game, &status, WNOHANG) == game) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        } else {
            std::system(("DISPLAY=" + xvfb.display + " '" VIMBLE_WINDOWCLOSE_EXE "' Vimble 10 >/dev/null").c_str());
            exitCode = WaitFor(game, 60);
        }
        xvfb.Stop();
        out = Slurp(folder + "/out.txt").substr(0, 4000);
        log = Slurp(folder + "/log.txt");
    }
    std::string Settings() const { return Slurp(folder + "/data/Vimble/config.ini"); }
};

// Lines that append the window's size to log.txt as "WxH".
const char* const kLogSize =
    "eval $(xdotool getwindowgeometry --shell $W); echo \"${WIDTH}x${HEIGHT}\" >> \"$F/log.txt\"\n";

bool Have() {
    for (const char* program : {"Xvfb", "xdotool", "xwd"})
        if (!HasProgram(program)) return false;
    return true;
}

// Full screen on 1366 x 768: the 1280 x 720 picture at (43, 24), inside the
// border drawn at twice its size from (3, -16); P pauses, Escape quits and
// the settings are written.
TEST(XvfbScreen, FullScreenCentresThePictureInItsBorderAtTheLargestFactor) {
    ASSERT_TRUE(Have()) << "Xvfb, xdotool or xwd missing (tools/deps.sh installs them)";
    int bw = 0, bh = 0;
    const std::vector<uint32_t> border =
        ReadArgbPng(std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/spr_screen_border.png", &bw, &bh);
    ASSERT_EQ(bw, 680);
    ASSERT_EQ(bh, 400);
    // The menu is up (the pause controller with it) once ABORT stands in
    // white at (248, 234) of the picture, twice its size from (43, 24).
    auto menuShown = [](const std::string& folder, const std::string& display) {
        const std::string shot = folder + "/menu.xwd";
        if (std::system(("DISPLAY=" + display + " xwd -silent -name Vimble -out '" + shot + "' 2>/dev/null").c_str()))
            return false;
        int w = 0, h = 0;
        const std::vector<uint32_t> s = ReadXwd(Slurp(shot), &w, &h);
        if (w != 1366 || h != 768) return false;
        int white = 0;
        for (int y = 24 + 2 * 234; y < 24 + 2 * 240; ++y)
            for (int x = 43 + 2 * 248; x < 43 + 2 * 288; ++x) white += (s[size_t(y) * w + x] & 0xFFFFFF) == 0xFFFFFF;
        return white > 50;
    };
    const std::string lines = kLogSize;
    // The pause is taken once two pictures a second apart agree, however long a
    // busy machine takes to see the key; a game that never pauses leaves the
    // last two pictures different.
    const std::string later = "xdotool mousemove --window $W 600 400 sleep 0.3\n"
                              "xdotool keydown p sleep 0.3 keyup p\n"
                              "for k in $(seq 60); do\n"
                              "  xwd -silent -id $W -out \"$F/paused.xwd\" 2>/dev/null; sleep 1\n"
                              "  xwd -silent -id $W -out \"$F/paused2.xwd\" 2>/dev/null\n"
                              "  cmp -s \"$F/paused.xwd\" \"$F/paused2.xwd\" && break\n"
                              "done\n"
                              "xdotool keydown Escape sleep 0.3 keyup Escape\n"
                              "sleep 2\n";
    ScreenRun run("xvfb_screen_full", "1366x768x24", "0.000000", lines, menuShown, later);
    ASSERT_EQ(run.driven, 0) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.log, "1366x768\n");
    int width = 0, height = 0;
    // The border is judged on the picture that showed the menu: by then the game
    // has drawn whole frames in full screen, however busy the machine.
    const std::vector<uint32_t> screen = ReadXwd(Slurp(run.folder + "/menu.xwd"), &width, &height);
    ASSERT_EQ(width, 1366);
    ASSERT_EQ(height, 768);
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        WriteArgbPng("XvfbScreen", (std::string(dir) + "/vimble_fullscreen.png").c_str(), screen, width, height);
    // Every opaque pixel of the border at twice its size, and black outside it.
    int wrong = 0, borderPixels = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = screen[size_t(y) * width + x] & 0xFFFFFF;
            const int sx = (x - 3) / 2, sy = (y + 16) / 2;
            const bool inside = x >= 3 && sx < bw && sy < bh;
            if (!inside) {
                if (p != 0 && ++wrong <= 5) ADD_FAILURE() << "outside " << x << "," << y << " " << std::hex << p;
                continue;
            }
            const uint32_t art = border[size_t(sy) * bw + sx];
            if (art >> 24 != 255) continue;
            ++borderPixels;
            if (p != (art & 0xFFFFFF) && ++wrong <= 5)
                ADD_FAILURE() << "border " << x << "," << y << " " << std::hex << p << " not " << art;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(borderPixels, 10000);
    // The settings are saved on the way out, the stored scale as it was.
    const std::string settings = run.Settings();
    EXPECT_NE(settings.find("[vdu]\r\nscale=0.000000\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("[highscore]\r\ncallsign="), std::string::npos) << settings;
    // While paused the frame of the pause stays on screen, unchanged.
    const std::vector<uint32_t> paused = ReadXwd(Slurp(run.folder + "/paused.xwd"), &width, &height);
    ASSERT_EQ(paused.size(), size_t(1366) * 768);
    EXPECT_EQ(ReadXwd(Slurp(run.folder + "/paused2.xwd"), &width, &height), paused);
    int lit = 0;
    for (int y = 24; y < 744; ++y)
        for (int x = 43; x < 1323; ++x) lit += (paused[size_t(y) * 1366 + x] & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 1000) << "the paused picture is not black";
    if (!HasFailure()) std::system(("rm -rf '" + run.folder + "'").c_str());
}

// The window's size for each stored scale on each display: the largest factor
// in full screen; a window factor never beyond it, 2 for a negative scale.
TEST(XvfbScreen, TheStoredScaleGivesTheWindowSize) {
    ASSERT_TRUE(Have()) << "Xvfb, xdotool or xwd missing (tools/deps.sh installs them)";
    const struct {
        const char* screen;
        const char* scale;
        const char* size;
    } Cases[] = {
        {"1920x1080x24", "0.000000", "1920x1080\n"},  {"1920x1080x24", "3.000000", "1920x1080\n"},
        {"1366x768x24", "100.000000", "1280x720\n"},  {"1366x768x24", "-1.000000", "1280x720\n"},
        {"1366x768x24", "2.500000", "1280x720\n"},    {"600x300x24", "0.000000", "600x300\n"},
        {"600x300x24", "2.000000", "640x360\n"},
    };
    for (const auto& c : Cases) {
        ScreenRun run("xvfb_screen_size", c.screen, c.scale, kLogSize);
        EXPECT_EQ(run.driven, 0) << c.screen << " " << c.scale << "\n" << run.out;
        EXPECT_EQ(run.exitCode, 0) << c.screen << " " << c.scale << "\n" << run.out;
        EXPECT_EQ(run.log, c.size) << c.screen << " " << c.scale;
        EXPECT_NE(run.Settings().find(std::string("scale=") + c.scale), std::string::npos) << run.Settings();
    }
}

// A window dragged to 1000 x 700 snaps to 1280 x 720; one made 1 x 1 comes back
// at 640 x 360; a minimised window leaves the game running.
TEST(XvfbScreen, AResizedWindowSnapsToAWholeFactor) {
    ASSERT_TRUE(Have()) << "Xvfb, xdotool or xwd missing (tools/deps.sh installs them)";
    // Sets the window's size and waits (a minute at most) until the game has
    // answered with a size of its own: neither the one asked for nor the one
    // before.
    auto resize = [](const char* size) {
        const std::string wanted = std::string(size).replace(std::string(size).find(' '), 1, "x");
        return "eval $(xdotool getwindowgeometry --shell $W); B=\"${WIDTH}x${HEIGHT}\"\n"
               "xdotool windowsize $W " + std::string(size) + "\n" +
               "for k in $(seq 600); do eval $(xdotool getwindowgeometry --shell $W); S=\"${WIDTH}x${HEIGHT}\"; "
               "[ \"$S\" != " + wanted + " ] && [ \"$S\" != \"$B\" ] && break; sleep 0.1; done\n";
    };
    const std::string lines = std::string(kLogSize) + resize("1000 700") + kLogSize + resize("1 1") + kLogSize +
                              "xdotool windowminimize $W; sleep 1\n" +
                              RunningShell("G") + " && ! grep -q ERROR \"$F/out.txt\" || exit 5\n";
    ScreenRun run("xvfb_screen_resize", "1366x768x24", "1.000000", lines);
    EXPECT_EQ(run.driven, 0) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.log, "640x360\n1280x720\n640x360\n");
    if (!HasFailure()) std::system(("rm -rf '" + run.folder + "'").c_str());
}

}  // namespace
