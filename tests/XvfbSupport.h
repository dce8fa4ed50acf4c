// A private Xvfb server for the tests that drive a real X display, and the
// waits they share.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

inline bool HasProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The exit status of pid, waiting at most seconds; -1 when it did not end.
inline int WaitFor(pid_t pid, int seconds) {
    for (int k = 0; k < seconds * 20; ++k) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The server picks a free display and writes its number into a pipe, so tests
// running side by side never meet. display is ":N", or empty when the server
// did not start; the server is stopped by Stop() or at the end of the scope.
struct PrivateXvfb {
    pid_t server = -1;
    std::string display;

    // screen is the display's size and depth, "WIDTHxHEIGHTxDEPTH".
    explicit PrivateXvfb(const char* screen = "800x600x24") {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        server = fork();
        if (server == 0) {
            close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            // A server left by its last client resets, and a program connecting
            // meanwhile is turned away: a test's short-lived helpers (xdotool,
            // xwd) are often the last client while a slow program starts up.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   "-noreset", nullptr);
            _exit(127);
        }
        close(pipeFds[1]);
        std::string number;
        char c;
        while (server > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (!number.empty()) display = ":" + number;
        // The display is handed out once a client has been served on it, so a
        // server that does not answer shows here, as a server that did not start,
        // and not later as a program that found no display.
        if (!display.empty() && HasProgram("xdotool")) {
            const std::string probe = "DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1";
            int tries = 0;
            while (std::system(probe.c_str()) != 0 && ++tries < 600)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (tries == 600) {
                Stop();
                display.clear();
            }
        }
    }
    ~PrivateXvfb() { Stop(); }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    void Stop() {
        if (server <= 0) return;
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        server = -1;
    }
};

// Shell lines that point DISPLAY at the server and set W to the first visible
// window whose name matches the pattern, waiting up to a minute for it (exit 3
// without one). xdotool's own --sync wait gives up for good when a window
// vanishes while it walks the tree, as a program's short-lived windows at
// start-up can, so the search is simply asked again.
inline std::string FindWindowShell(const std::string& display, const std::string& pattern) {
    return "export DISPLAY=" + display + "\n" +
           "W=\nfor i in $(seq 300); do\n"
           "  W=$(xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null | head -1)\n"
           "  [ -n \"$W\" ] && break; sleep 0.2\ndone\n"
           "[ -n \"$W\" ] || exit 3\n";
}

// A shell condition that holds while the process whose id is in the named
// variable runs. A program started by StartOnDisplay stays a zombie until the
// test collects it, and kill -0 still finds a zombie, so the state decides.
inline std::string RunningShell(const std::string& pidVariable) {
    return "case $(sed -n 's/^State:[[:space:]]*//p' /proc/$" + pidVariable +
           "/status 2>/dev/null) in ''|Z*) false;; *) true;; esac";
}

// Starts a program on the display with its save area under folder and its
// standard output in folder/out.txt; the sanitizer's leak check leaves alone
// the allocations of the libraries named in the suppressions ("leak:NAME" lines);
// arguments follow the program's name on its command line.
inline pid_t StartOnDisplay(const char* program, const std::string& display, const std::string& folder,
                            const char* leakSuppressions, const std::vector<std::string>& arguments = {}) {
    const std::string suppressions = folder + "/lsan.txt";
    if (FILE* f = std::fopen(suppressions.c_str(), "w")) {
        std::fputs(leakSuppressions, f);
        std::fclose(f);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        unsetenv("VIMBLE_UNATTENDED");
        FILE* out = std::freopen((folder + "/out.txt").c_str(), "w", stdout);
        (void)out;
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    return pid;
}

// The bytes of an X window dump (xwd's format: a big-endian header, the window's name, the
// colour table, then the rows) as 0xFFRRGGBB words; empty when it is not one
// this reader knows (direct colour, 24 or 32 bits a pixel).
inline std::vector<uint32_t> ReadXwd(const std::string& file, int* width, int* height) {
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
