// Work that may crash or hang, done in a child process so that the caller
// survives it: third-party code fed with outside data (the HLSL compiler).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

struct ChildWork {
    // What the child makes of a request: the bytes it hands back. It runs in a
    // forked copy of the process with only the forking thread, so it may use
    // only the allocator and code that takes no lock another thread could have
    // held at the fork.
    std::function<std::string(const std::string& request)> work;
    // How long the parent waits for an answer before it kills the child.
    int milliseconds = 20000;
    // Longer answers are refused (and the child killed).
    size_t maxAnswer = 64u << 20;
    // A child ends once it has waited this long for another request; the parent
    // starts a new one for a request that comes later than half of it.
    int idleMilliseconds = 250;
    // For tests: runs in the child before each request's work, given the socket
    // the answer goes back through (it may write to it, stall or end the child)
    // and the request.
    void (*beforeWork)(int answerSocket, const std::string& request) = nullptr;
};

// A forked child that answers requests one after another. The child is forked
// on the first request and serves the ones that follow quickly (forking costs
// more than a small job); it ends when idle, when the parent ends it, or when
// the parent goes. A child that dies by a signal, ends without a whole answer,
// answers more than it may or takes too long is reaped and the request fails
// with the reason; the next request gets a new child. A request a child that
// had served others fails on is given once more to a new child: the failure
// may be the earlier requests' doing (or the child's idle end racing it).
class ChildProcess {
public:
    explicit ChildProcess(ChildWork job) : job_(std::move(job)) {}
    ~ChildProcess() { End(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True with the child's answer, or false with why there is none
    // ("signal 11 (SIGSEGV)", "it took more than 20 s", ...).
    bool Run(const std::string& request, std::string* answer, std::string* failure);
    // Kills and reaps the child, if one runs: the next request gets a new one.
    void End();
    // The running child's process id, or 0.
    pid_t Pid() const { return pid_; }

private:
    bool Start(std::string* failure);
    bool RunOnce(const std::string& request, std::string* answer, std::string* failure, bool* timedOut);
    // Reaps the child (killed first unless it ended) and says how it ended.
    std::string Reap(bool kill);

    ChildWork job_;
    pid_t pid_ = 0;
    int socket_ = -1;
    int served_ = 0;  // requests the running child answered
    std::chrono::steady_clock::time_point lastAnswer_;
};
