// A private Xvfb server for the tests that drive a real X display, and the
// waits they share.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

    PrivateXvfb() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        server = fork();
        if (server == 0) {
            close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   nullptr);
            _exit(127);
        }
        close(pipeFds[1]);
        std::string number;
        char c;
        while (server > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (!number.empty()) display = ":" + number;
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
