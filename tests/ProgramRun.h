// Runs one of the built programs as a person starts it, in a folder of the
// test's, and collects what it printed and how it ended.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

struct ProgramRun {
    std::string out, err;
    int status = -1;
    bool timedOut = false, stopped = false;
    bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool FailedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }
};

// Runs program with args in folder (its save area inside it) with the
// environment changed: each entry "NAME=value" sets, "NAME" unsets. When
// stopWhen answers true for the output so far, the program is asked to end
// (SIGTERM), as a person closing it would.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder, const std::vector<std::string>& changes,
                             const std::function<bool(const std::string& out)>& stopWhen) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool changed = false;
        for (const char* own : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="}) changed |= entry.rfind(own, 0) == 0;
        for (const std::string& c : changes) {
            const std::string name = c.substr(0, c.find('='));
            changed |= entry.rfind(name + "=", 0) == 0;
        }
        if (!changed) env.push_back(entry);
    }
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) env.push_back(c);
    env.push_back("HOME=" + folder);
    env.push_back("XDG_DATA_HOME=" + folder + "/data");
    env.push_back("XDG_CONFIG_HOME=" + folder + "/config");

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (chdir(folder.c_str()) != 0) _exit(127);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    ProgramRun run;
    // Guards the test run only: a program that never ends is killed and reported.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            run.timedOut = true;
            break;
        }
        if (poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
        }
        if (!run.stopped && stopWhen && stopWhen(run.out)) {
            kill(pid, SIGTERM);
            run.stopped = true;
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    waitpid(pid, &run.status, 0);
    return run;
}
