// A Python http.server serving one folder on 127.0.0.1, or the HTTP tests' own
// server (tests/http_server.py), for tests of requests by URL. It stops when the test ends, and by itself after two minutes in any
// case, so a crashed test leaves nothing behind for long.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Files/IO/Linux/Http.h"
#include "Files/Run/Run_Stages.h"
#include "Platform/Thread.h"

class LoopbackHttp {
public:
    // Starts serving folder; false when the server did not come up.
    bool Start(const std::string& folder) {
        port_ = FreePort();
        if (port_ <= 0) return false;
        const std::string port = std::to_string(port_);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // Quiet: the server logs every request.
            (void)!freopen("/dev/null", "w", stdout);
            (void)!freopen("/dev/null", "w", stderr);
            execlp("timeout", "timeout", "120", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                   folder.c_str(), port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return WaitUntilServing();
    }
    // Starts tests/http_server.py on host and port (0: a free one), speaking
    // TLS with a certificate and key; false when it did not come up.
    bool StartOwn(const std::string& host = "127.0.0.1", int port = 0, const std::string& cert = "",
                  const std::string& key = "") {
        host_ = host;
        port_ = port > 0 ? port : FreePort();
        if (port_ <= 0) return false;
        std::vector<std::string> words = {"timeout", "120", "python3", std::string(VIMBLE_SOURCE_DIR) +
                                          "/tests/http_server.py", host, std::to_string(port_)};
        if (!cert.empty()) {
            words.push_back(cert);
            words.push_back(key);
        }
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            (void)!freopen("/dev/null", "w", stdout);
            (void)!freopen("/dev/null", "w", stderr);
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(&w[0]);
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return WaitUntilServing();
    }
    // A loaded machine can take many seconds to start the interpreter: wait for
    // the server to accept or to end, up to the two minutes it is given to live.
    bool WaitUntilServing() {
        for (int tries = 0; tries < 12000; ++tries) {
            if (Accepts(port_, host_)) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            Thread_Sleep(10);
        }
        return false;
    }
    ~LoopbackHttp() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    int Port() const { return port_; }
    std::string Url(const std::string& file) const {
        return "http://" + host_ + ":" + std::to_string(port_) + "/" + file;
    }
    // Runs the asynchronous stage until every request has been completed, or
    // 20,000 turns have passed; true when none is left open.
    static bool RunRequests() {
        for (int spins = 0; g_pHttpHead && spins < 20000; ++spins) {
            HandleAsync();
            if (g_pHttpHead) Thread_Sleep(1);
        }
        return g_pHttpHead == nullptr;
    }
    // A loopback port with nothing listening on it.
    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = -1;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        close(s);
        return port;
    }

private:
    static bool Accepts(int port, const std::string& host = "127.0.0.1") {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

    std::string host_ = "127.0.0.1";
    int port_ = -1;
    pid_t pid_ = -1;
};
