// A Python peer on loopback for the network tests (tests/netpeers/peers.py):
// started with a role and its arguments, read line by line, and waited for
// while the game keeps polling its sockets. It ends by itself after two
// minutes in any case.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Files/Networking/Networking_Manager.h"
#include "Platform/Thread.h"

class NetPeer {
public:
    bool Start(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            (void)!freopen("/dev/null", "r", stdin);
            std::vector<std::string> all = {"timeout", "120", "python3", VIMBLE_SOURCE_DIR "/tests/netpeers/peers.py"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp("timeout", argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        return true;
    }
    ~NetPeer() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The next line of output, polling the game's sockets meanwhile; "" at the
    // end or after ms.
    std::string ReadLine(int ms = 20000) {
        for (int waited = 0; waited < ms; ++waited) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            Network_Tick();
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 1) > 0) {
                char buffer[65536];
                ssize_t n = read(out_, buffer, sizeof buffer);
                if (n <= 0) return "";
                pending_.append(buffer, static_cast<size_t>(n));
            }
        }
        return "";
    }
    // The exit code once the peer ends (-1 after ms), the game polling meanwhile.
    int Wait(int ms = 60000) {
        for (int waited = 0; waited < ms; ++waited) {
            Network_Tick();
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            Thread_Sleep(1);
        }
        return -1;
    }
    // Everything it printed until it ended.
    std::vector<std::string> Lines(int ms = 60000) {
        std::vector<std::string> lines;
        for (;;) {
            std::string line = ReadLine(ms);
            if (line.empty()) break;
            lines.push_back(line);
        }
        return lines;
    }

    // A port with nothing bound to it (stream or datagram).
    static int FreePort(int type = SOCK_STREAM) {
        const int s = socket(AF_INET, type, 0);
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
    pid_t pid_ = -1;
    int out_ = -1;
    bool done_ = false;
    std::string pending_;
};
