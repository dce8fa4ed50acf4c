// The configurator program on a real X display: a private Xvfb server, the
// window found by its caption, the direction keys defined with xdotool's
// pointer and keyboard, and OK ending the program with exit code 0; the screen
// as the X server shows it, captured with xwd.
#include <gtest/gtest.h>


#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestFiles.h"
#include "tests/XvfbSupport.h"
#include "tools/FrameShot/FrameShot.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A window dump of xwd as 0xFFRRGGBB words.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

Capture ReadCapture(const std::string& path) {
    Capture out;
    out.rgb = ReadXwd(ReadText(path), &out.width, &out.height);
    return out;
}


bool Near(uint32_t rgb, int r, int g, int b) {
    return std::abs(int(rgb >> 16 & 0xFF) - r) <= 2 && std::abs(int(rgb >> 8 & 0xFF) - g) <= 2 &&
           std::abs(int(rgb & 0xFF) - b) <= 2;
}
bool Plasma(uint32_t rgb) { return Near(rgb, 53, 40, 121) || Near(rgb, 67, 53, 136); }
bool White(uint32_t rgb) { return Near(rgb, 255, 255, 255); }

TEST(XvfbConfigurator, TheDirectionKeysAreStoredAndOkEndsTheProgram) {
    for (const char* program : {"Xvfb", "xdotool"})
        ASSERT_EQ(std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()), 0)
            << program << " is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string& display = xvfb.display;

    const std::string folder = TestFilePath("xvfb_configurator");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    const pid_t program = StartOnDisplay(CONFIGURATOR_EXE, display, folder, "leak:libdbus-1.so\n");
    const std::string found = FindWindowShell(display, "Configuration menu") + "echo $W > '" + folder + "/window.txt'\n" +
                              "xdotool getwindowname $W > '" + folder + "/name.txt'\n"
                              "xdotool getwindowgeometry $W > '" + folder + "/geometry.txt'\n";
    int driven = std::system(found.c_str());
    std::string window = ReadText(folder + "/window.txt");
    if (!window.empty() && window.back() == '\n') window.pop_back();
    // The window shows before its first frame does, and a slow machine can take
    // seconds to draw that frame: the capture and the first click wait for it.
    const std::string shot = folder + "/screen.xwd";
    for (int k = 0; k < 150 && !window.empty(); ++k) {
        if (std::system(("DISPLAY=" + display + " xwd -silent -id " + window + " -out '" + shot + "'").c_str()) == 0) {
            const Capture first = ReadCapture(shot);
            if (first.width == 384 && first.height == 272 && Plasma(first.At(0, 0))) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Keys and buttons are held over several frames: a key down and up within
    // one frame is ignored by design. The four keys are stored together once
    // the last is seen; when a loaded machine let the click or a key slip
    // within one frame, the button is clicked again, which starts the four
    // keys over.
    const std::string script =
        "export DISPLAY=" + display + "\nW=" + window + "\n"
        "ini='" + folder + "/data/Vimble/config.ini'\n"
        "for try in 1 2 3; do xdotool mousemove --window $W 100 144 sleep 0.2 mousedown 1 sleep 0.5 mouseup 1 sleep 0.3\n"
        "  for k in Up Down Left Right; do xdotool keydown $k sleep 0.5 keyup $k sleep 0.2; done\n"
        "  for i in $(seq 100); do grep -q '^right=' \"$ini\" 2>/dev/null && break 2; sleep 0.1; done\n"
        "done\n"
        "cp \"$ini\" '" + folder + "/keys.ini'\n"
        // OK ends the program; a click a loaded machine let slip within one
        // frame is made again after ten seconds.
        "P=" + std::to_string(program) + "\n"
        "for try in 1 2 3; do xdotool mousemove --window $W 340 240 sleep 0.2 mousedown 1 sleep 0.5 mouseup 1 || true\n"
        "  for i in $(seq 100); do " + RunningShell("P") + " || break 2; sleep 0.1; done\n"
        "done\n";
    if (driven == 0) driven = std::system(script.c_str());
    const int exitCode = WaitFor(program, 60);
    xvfb.Stop();
    EXPECT_EQ(driven, 0);
    EXPECT_EQ(exitCode, 0) << ReadText(folder + "/out.txt").substr(0, 4000);
    EXPECT_EQ(ReadText(folder + "/name.txt"), "Configuration menu\n");
    EXPECT_NE(ReadText(folder + "/geometry.txt").find("Geometry: 384x272"), std::string::npos)
        << ReadText(folder + "/geometry.txt");
    EXPECT_EQ(ReadText(folder + "/keys.ini"),
              "[keys]\r\nright=39.000000\r\nleft=37.000000\r\ndown=40.000000\r\nup=38.000000\r\n");

    // The screen before the first click: title and label glyphs white (the
    // title's with their shadow), the buttons their art, the rest outside the
    // logo plasma.
    const Capture screen = ReadCapture(folder + "/screen.xwd");
    ASSERT_EQ(screen.width, 384);
    ASSERT_EQ(screen.height, 272);
    int stripWidth = 0, stripHeight = 0;
    const std::vector<uint32_t> button = ReadArgbPng(
        std::string(VIMBLE_GAMEDATA_DIR) + "/configurator/art/spr_button_large.png", &stripWidth, &stripHeight);
    ASSERT_EQ(stripWidth, 540);
    const int buttonTops[] = {80, 128, 176};  // y 96, 144, 192 less the origin's 16
    struct Box {
        int x0, y0, x1, y1;
        bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };
    const Box logo{16, 220, 180, 268}, ok{324, 224, 368, 256}, title[] = {{144, 20, 240, 36}, {72, 44, 312, 60}};
    int whiteTitle = 0, whiteLabels = 0, wrong = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 384; ++x) {
            const uint32_t p = screen.At(x, y);
            bool good;
            const Box* line = title[0].Holds(x, y) ? &title[0] : title[1].Holds(x, y) ? &title[1] : nullptr;
            int top = -1;
            for (int t : buttonTops)
                if (x >= 60 && x < 330 && y >= t && y < t + 32) top = t;
            if (logo.Holds(x, y) || ok.Holds(x, y)) {
                continue;
            } else if (top >= 0) {
                const uint32_t art = button[size_t(y - top) * stripWidth + (x - 60)];
                if (art >> 24 == 255) {
                    good = Near(p, int(art >> 16 & 0xFF), int(art >> 8 & 0xFF), int(art & 0xFF));
                } else {
                    good = Plasma(p) || White(p);
                    whiteLabels += White(p);
                }
            } else if (line) {
                // The big glyphs carry a dark shadow in their art.
                good = Plasma(p) || White(p) || Near(p, 114, 114, 114);
                whiteTitle += White(p);
            } else {
                good = Plasma(p);
            }
            if (!good && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << p;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(whiteTitle, 200);
    EXPECT_GT(whiteLabels, 200);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

// Closing the window as a window manager does (WM_DELETE_WINDOW, sent by
// vimble-windowclose: Xvfb runs no window manager) ends the program with exit
// code 0, and the settings stored by its clicks are all in the file.
TEST(XvfbConfigurator, ClosingTheWindowEndsTheProgramWithItsSettingsStored) {
    for (const char* program : {"Xvfb", "xdotool"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string& display = xvfb.display;
    const std::string folder = TestFilePath("xvfb_configurator_close");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    const pid_t program = StartOnDisplay(CONFIGURATOR_EXE, display, folder, "leak:libdbus-1.so\n");
    // Two screen-mode clicks store scale 1, then 2 (the save area starts empty).
    // A click the program has not seen after ten seconds (a loaded machine
    // may not yet take input when its window shows) is made again.
    const std::string script =
        FindWindowShell(display, "Configuration menu") +
        "sleep 0.5\n"
        "ini='" + folder + "/data/Vimble/config.ini'\n"
        "for k in 1 2; do\n"
        "  for try in 1 2 3; do xdotool mousemove --window $W 100 96 sleep 0.2 mousedown 1 sleep 0.5 mouseup 1\n"
        "    for i in $(seq 100); do grep -q \"^scale=$k\" \"$ini\" 2>/dev/null && break 2; sleep 0.1; done\n"
        "  done\n"
        "done\n"
        "cp '" + folder + "/data/Vimble/config.ini' '" + folder + "/stored.ini' || exit 4\n"
        "'" VIMBLE_WINDOWCLOSE_EXE "' 'Configuration menu' 10 > '" + folder + "/closed.txt' || exit 5\n";
    const int driven = std::system(script.c_str());
    const int exitCode = WaitFor(program, 60);
    xvfb.Stop();
    EXPECT_EQ(driven, 0);
    EXPECT_EQ(exitCode, 0) << ReadText(folder + "/out.txt").substr(0, 4000);
    const std::string stored = ReadText(folder + "/stored.ini");
    EXPECT_EQ(stored, "[vdu]\r\nscale=2.000000\r\n");
    EXPECT_EQ(ReadText(folder + "/data/Vimble/config.ini"), stored);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
