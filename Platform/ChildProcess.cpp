// The child is a fork of the caller, not a program of its own: it starts with
// everything the parent had built (the HLSL compiler's tables of built-in
// functions take longer to make than a compile), costs no program start and
// needs no second executable beside each of ours. A fork of a large process
// and the child's first touches of what it shares are not cheap (over 10 ms on
// a loaded virtual machine), so one child serves a burst of requests, such as
// the shaders of a game being loaded.
//
// Fork safety: only the forking thread lives on in the child, so a lock another
// thread held at the fork stays held there. glibc's malloc takes its arenas'
// locks around fork, so the allocator is safe; the work itself must take no
// other lock a thread of ours may hold (the HLSL path lets one compile run at a
// time). The sanitizer runtimes of our test builds (gcc 12's, clang 14's) do not
// take their allocator's locks around fork: a child forked while another thread
// is inside their allocator can block on its first allocation, and the parent's
// time bound then ends it as it ends any other stalled child.
#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

// Present only in sanitizer builds: the function a sanitizer calls before it
// ends the process on a fault it found.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

constexpr size_t kHeader = 4;  // a request's or an answer's length, little-endian

// How a child that did not answer whole says why.
enum : int { kExitThrew = 120, kExitSanitizer = 121, kExitWriteFailed = 122 };

void EndOnSanitizerFault() { _exit(kExitSanitizer); }

bool SendAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t done = send(fd, bytes, n, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= size_t(done);
    }
    return true;
}

bool ReceiveAll(int fd, char* bytes, size_t n) {
    while (n > 0) {
        ssize_t done = recv(fd, bytes, n, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= size_t(done);
    }
    return true;
}

bool SendFramed(int fd, const std::string& bytes) {
    if (bytes.size() > UINT32_MAX) return false;
    const uint32_t n = uint32_t(bytes.size());
    const char header[kHeader] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    return SendAll(fd, header, kHeader) && SendAll(fd, bytes.data(), bytes.size());
}

uint32_t LengthOf(const char* header) {
    const auto* b = reinterpret_cast<const uint8_t*>(header);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

[[noreturn]] void Serve(const ChildWork& job, int socket, pid_t parent) {
    // A fault ends the child by its signal, for the parent to see: no handler
    // of the parent's (a sanitizer's or a fuzzer's report, which would take the
    // child's fault for the parent's) and no core file.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(EndOnSanitizerFault);
    // A parent that goes while the child works takes the child with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    std::string request;
    for (;;) {
        pollfd p = {socket, POLLIN, 0};
        int ready = poll(&p, 1, job.idleMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) _exit(0);
        char header[kHeader];
        if (!ReceiveAll(socket, header, kHeader)) _exit(0);
        request.resize(LengthOf(header));
        if (!ReceiveAll(socket, &request[0], request.size())) _exit(0);
        if (job.beforeWork) job.beforeWork(socket, request);
        std::string answer;
        try {
            answer = job.work(request);
        } catch (...) {
            _exit(kExitThrew);
        }
        if (!SendFramed(socket, answer)) _exit(kExitWriteFailed);
    }
}

std::string TimeText(int milliseconds) {
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
    return std::to_string(milliseconds) + " ms";
}

}  // namespace

bool ChildProcess::Start(std::string* failure) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *failure = std::string("it could not be started: ") + strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *failure = std::string("it could not be started: ") + strerror(errno);
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    if (pid == 0) {
        close(pair[0]);
        Serve(job_, pair[1], parent);
    }
    close(pair[1]);
    pid_ = pid;
    socket_ = pair[0];
    served_ = 0;
    return true;
}

std::string ChildProcess::Reap(bool kill) {
    if (pid_ <= 0) return "";
    if (kill) ::kill(pid_, SIGKILL);
    close(socket_);
    socket_ = -1;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    served_ = 0;
    // Without its status (nobody may wait for children while SIGCHLD is
    // ignored) the end is not known.
    if (waited <= 0) return "";
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        return "signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    switch (WIFEXITED(status) ? WEXITSTATUS(status) : 0) {
        case 0: return "";
        case kExitThrew: return "it ended on an exception";
        case kExitSanitizer: return "the sanitizer stopped it on a fault";
        case kExitWriteFailed: return "it could not send its answer";
        default: return "it ended with exit code " + std::to_string(WEXITSTATUS(status));
    }
}

void ChildProcess::End() { Reap(true); }

bool ChildProcess::Run(const std::string& request, std::string* answer, std::string* failure) {
    if (pid_ > 0 && std::chrono::steady_clock::now() - lastAnswer_ >
                        std::chrono::milliseconds(job_.idleMilliseconds / 2))
        End();
    const bool reused = pid_ > 0;
    bool timedOut = false;
    if (RunOnce(request, answer, failure, &timedOut)) return true;
    if (!reused || timedOut) return false;
    return RunOnce(request, answer, failure, &timedOut);
}

bool ChildProcess::RunOnce(const std::string& request, std::string* answer, std::string* failure, bool* timedOut) {
    answer->clear();
    if (pid_ <= 0 && !Start(failure)) return false;
    if (!SendFramed(socket_, request)) {
        std::string how = Reap(true);
        *failure = "it ended before it took the request" + (how.empty() ? "" : " (" + how + ")");
        return false;
    }
    // Read until the answer is whole, the child closes its end (it has ended),
    // the time is up, or it announces more than it may send.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(job_.milliseconds);
    std::string received;
    size_t whole = SIZE_MAX;
    while (received.size() != whole) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Reap(true);
            *timedOut = true;
            *failure = "it took more than " + TimeText(job_.milliseconds);
            return false;
        }
        pollfd p = {socket_, POLLIN, 0};
        int ready = poll(&p, 1, int(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        // The header first, then no more than it announces.
        char chunk[65536];
        const size_t want = std::min(sizeof chunk, (whole == SIZE_MAX ? kHeader : whole) - received.size());
        ssize_t n = ready < 0 ? -1 : recv(socket_, chunk, want, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            *failure = std::string("its answer could not be read: ") + strerror(errno);
            Reap(true);
            return false;
        }
        if (n == 0) {
            std::string how = Reap(false);
            *failure = how.empty() ? "it ended without a whole answer" : how;
            return false;
        }
        received.append(chunk, size_t(n));
        if (whole == SIZE_MAX && received.size() >= kHeader) {
            const uint32_t length = LengthOf(received.data());
            if (length > job_.maxAnswer) {
                Reap(true);
                *failure = "its answer was longer than " + std::to_string(job_.maxAnswer) + " bytes";
                return false;
            }
            whole = kHeader + length;
        }
    }
    // Nothing may follow the answer before the next request.
    char extra;
    if (recv(socket_, &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        Reap(true);
        *failure = "it sent more than its answer";
        return false;
    }
    answer->assign(received, kHeader, std::string::npos);
    lastAnswer_ = std::chrono::steady_clock::now();
    ++served_;
    return true;
}
