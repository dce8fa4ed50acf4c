// The configurator program on a real X display: a private Xvfb server, the
// window found by its caption, the direction keys defined with xdotool's
// pointer and keyboard, and OK ending the program with exit code 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/TestFiles.h"
#include "tests/XvfbSupport.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XvfbConfigurator, TheDirectionKeysAreStoredAndOkEndsTheProgram) {
    for (const char* program : {"Xvfb", "xdotool"})
        ASSERT_EQ(std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()), 0)
            << program << " is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string& display = xvfb.display;

    const std::string folder = TestFilePath("xvfb_configurator");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    const std::string suppressions = folder + "/lsan.txt";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const pid_t program = fork();
    if (program == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        unsetenv("VIMBLE_UNATTENDED");
        FILE* out = std::freopen((folder + "/out.txt").c_str(), "w", stdout);
        (void)out;
        execl(CONFIGURATOR_EXE, "configurator", nullptr);
        _exit(127);
    }
    // Keys are held over several frames: a key down and up within one frame is
    // ignored by design.
    const std::string script =
        "export DISPLAY=" + display + "\n" +
        "W=$(timeout 60 xdotool search --sync --onlyvisible --name 'Configuration menu' | head -1)\n"
        "[ -n \"$W\" ] || exit 3\n"
        "xdotool getwindowname $W > '" + folder + "/name.txt'\n"
        "xdotool getwindowgeometry $W > '" + folder + "/geometry.txt'\n"
        "sleep 0.5\n"
        "xdotool mousemove --window $W 100 144 sleep 0.2 mousedown 1 sleep 0.2 mouseup 1 sleep 0.3\n"
        "for k in Up Down Left Right; do xdotool keydown $k sleep 0.2 keyup $k sleep 0.2; done\n"
        "sleep 0.5\n"
        "cp '" + folder + "/data/Vimble/config.ini' '" + folder + "/keys.ini'\n"
        "xdotool mousemove --window $W 340 240 sleep 0.2 mousedown 1 sleep 0.2 mouseup 1\n";
    const int driven = std::system(script.c_str());
    const int exitCode = WaitFor(program, 60);
    xvfb.Stop();
    EXPECT_EQ(driven, 0);
    EXPECT_EQ(exitCode, 0) << ReadText(folder + "/out.txt").substr(0, 4000);
    EXPECT_EQ(ReadText(folder + "/name.txt"), "Configuration menu\n");
    EXPECT_NE(ReadText(folder + "/geometry.txt").find("Geometry: 384x272"), std::string::npos)
        << ReadText(folder + "/geometry.txt");
    EXPECT_EQ(ReadText(folder + "/keys.ini"),
              "[keys]\r\nright=39.000000\r\nleft=37.000000\r\ndown=40.000000\r\nup=38.000000\r\n");
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
