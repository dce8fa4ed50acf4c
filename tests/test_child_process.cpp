// Work done in a child process: answers come back whole from a child that
// serves one request after another, and a child that crashes, ends early,
// hangs, or says too much or too little fails its request with the reason
// while the parent goes on, the next request getting a new child.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/ChildProcess.h"

namespace {

// Requests the child has answered; each child counts from the parent's value.
int g_servedHere = 0;

void SendRaw(int socket, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) _exit(90);
        at += size_t(n);
    }
}

std::string Framed(uint32_t length, const std::string& body) {
    std::string out = {char(length), char(length >> 8), char(length >> 16), char(length >> 24)};
    return out + body;
}

// What the child does with a request: its text names the behaviour.
std::string Behave(const std::string& request) {
    ++g_servedHere;
    if (request == "segv") raise(SIGSEGV);
    if (request == "abort") abort();
    if (request == "quiet end") _exit(0);
    if (request == "exit 3") _exit(3);
    if (request == "throw") throw std::runtime_error("thrown in the child");
    if (request == "hang")
        for (;;) pause();
    if (request == "slow") usleep(200 * 1000);
    if (request == "fails after the first") {
        if (g_servedHere > 1) raise(SIGSEGV);
        return "fresh";
    }
    if (request == "big") return std::string(4096, 'b');
    return "echo:" + request;
}

// Before the work: answers of our own making, then the child ends.
int g_writeMode = 0;
void WriteOwnAnswer(int socket, const std::string&) {
    switch (g_writeMode) {
        case 1: SendRaw(socket, Framed(1u << 30, "")); break;              // announces more than allowed
        case 2: SendRaw(socket, Framed(100, std::string(10, 'x'))); break;  // cut short
        case 3: SendRaw(socket, Framed(2, "ab") + Framed(2, "cd")); break;  // more than one answer
        default: return;
    }
    _exit(0);
}

ChildWork Job(int milliseconds = 20000) {
    ChildWork job;
    job.work = Behave;
    job.milliseconds = milliseconds;
    job.maxAnswer = 1024;
    return job;
}

TEST(ChildProcess, OneChildAnswersRequestsInTurnWithWhatItWasGiven) {
    ChildProcess child(Job());
    std::string answer, why;
    ASSERT_TRUE(child.Run("one", &answer, &why)) << why;
    EXPECT_EQ(answer, "echo:one");
    const pid_t first = child.Pid();
    EXPECT_GT(first, 0);
    EXPECT_NE(first, getpid());
    ASSERT_TRUE(child.Run(std::string("two\0three", 9), &answer, &why)) << why;
    EXPECT_EQ(answer, std::string("echo:two\0three", 14)) << "bytes pass whole, zeros included";
    EXPECT_EQ(g_servedHere, 0) << "the work ran in the child, not here";
    child.End();
    EXPECT_EQ(child.Pid(), 0);
    ASSERT_TRUE(child.Run("three", &answer, &why)) << why;
    EXPECT_EQ(answer, "echo:three");
}

TEST(ChildProcess, AChildThatFailsFailsItsRequestWithTheReasonAndTheNextGetsANewChild) {
    // Only the hang waits out its limit; the others keep the long one, so a
    // loaded machine's slow fork of the next child fails nothing.
    struct Case {
        const char* request;
        int writeMode;
        const char* reason;
        int milliseconds = 20000;
    } cases[] = {
        {"segv", 0, "signal 11 (SIGSEGV)"},
        {"abort", 0, "signal 6 (SIGABRT)"},
        {"quiet end", 0, "it ended without a whole answer"},
        {"exit 3", 0, "it ended with exit code 3"},
        {"throw", 0, "it ended on an exception"},
        {"big", 0, "its answer was longer than 1024 bytes"},
        {"x", 1, "its answer was longer than 1024 bytes"},
        {"x", 2, "it ended without a whole answer"},
        {"x", 3, "it sent more than its answer"},
        {"hang", 0, "it took more than 2 s", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + std::to_string(c.writeMode));
        g_writeMode = c.writeMode;
        ChildWork job = Job(c.milliseconds);
        job.beforeWork = WriteOwnAnswer;
        ChildProcess child(job);
        std::string answer = "left over", why;
        EXPECT_FALSE(child.Run(c.request, &answer, &why));
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(child.Pid(), 0) << "the child is reaped";
        g_writeMode = 0;
        ASSERT_TRUE(child.Run("after", &answer, &why)) << why;
        EXPECT_EQ(answer, "echo:after");
    }
}

// A child that served a request and then fails may fail for what it did
// before: the request is given to a new child once.
TEST(ChildProcess, ARequestAChildThatServedOthersFailsOnIsTriedOnceInANewChild) {
    ChildWork job = Job();
    job.idleMilliseconds = 60000;
    ChildProcess child(job);
    std::string answer, why;
    ASSERT_TRUE(child.Run("warm", &answer, &why)) << why;
    const pid_t first = child.Pid();
    ASSERT_TRUE(child.Run("fails after the first", &answer, &why)) << why;
    EXPECT_EQ(answer, "fresh");
    EXPECT_NE(child.Pid(), first);
    // A request that fails in a new child too is reported.
    EXPECT_FALSE(child.Run("segv", &answer, &why));
    EXPECT_EQ(why, "signal 11 (SIGSEGV)");
}

void Ignore(int) {}

// Signals that interrupt the parent's waiting do not cut the answer short.
TEST(ChildProcess, SignalsToTheWaitingParentDoNotDisturbTheAnswer) {
    struct sigaction act = {};
    act.sa_handler = Ignore;  // without SA_RESTART: waits return EINTR
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGUSR1, &act, &before), 0);
    ChildProcess child(Job());
    const pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread nagger([&] {
        while (!done) {
            pthread_kill(self, SIGUSR1);
            ++sent;
            poll(nullptr, 0, 2);
        }
    });
    std::string answer, why;
    bool ok = child.Run("slow", &answer, &why);
    done = true;
    nagger.join();
    sigaction(SIGUSR1, &before, nullptr);
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(answer, "echo:slow");
    EXPECT_GT(sent.load(), 0) << "no signal came while the parent waited";
}

}  // namespace
