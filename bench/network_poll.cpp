// The per-frame network poll: one server with 60 logged-in loopback clients,
// each sending one 64-byte packet a frame, against the same server idle. The
// clients are plain sockets of this process; the time is Network_Tick's alone
// (cutting, the event's buffer and map; no instance listens to the event).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Debug/Debug_Console.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Networking/zrServer.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Support/Support_DSTable.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Clients = 60;
constexpr int Frames = 2000;

double Us(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

// Client and server share one thread, so each pass runs Network_Tick to let the server accept,
// answer and send; a blocking recv would wait forever. Returns false when the peer closes, and a
// negative result sleeps 100 us before the next try.
bool ReadExactly(int fd, uint8_t* out, int n) {
    for (int got = 0; got < n;) {
        Network_Tick();
        // Asks only for what is still due, so bytes of a following message stay in the socket.
        ssize_t r = recv(fd, out + got, static_cast<size_t>(n - got), MSG_DONTWAIT);
        if (r > 0) got += static_cast<int>(r);
        else if (r == 0) return false;
        else usleep(100);
    }
    return true;
}

// Sorted frame times: median and the 99th percentile; returns the median.
double Report(const char* what, std::vector<double> t, int packets) {
    // Sorts its own copy. With 2000 frames the median is element 1000 and p99 element 1980; t must
    // not be empty.
    std::sort(t.begin(), t.end());
    double median = t[t.size() / 2], p99 = t[t.size() * 99 / 100];
    // A packet count of 0 marks the idle case, which has no cost per packet to print.
    if (packets) std::printf("%-28s median %8.1f us  p99 %8.1f us  %6.2f us/packet\n", what, median, p99, median / packets);
    else std::printf("%-28s median %8.1f us  p99 %8.1f us\n", what, median, p99);
    return median;
}

// The server's connect lines are not the figures.
struct Quiet : tagIConsole {
    void Output(const char*, ...) override {}
};

}  // namespace

int main() {
    Quiet quiet;
    // Set before the server starts. The global keeps a pointer to this local, which lives until
    // main returns.
    g_TraceConsole = &quiet;
    int slot = Network_AllocSlot();
    auto* server = new zrServer();
    g_NetworkSlots[slot].server = server;
    int port = 0;
    for (int tries = 0; tries < 50; ++tries) {
        // Ports run from 20000 to 59999. Process 1000 tries 27000, then 27131, then 27262, so
        // processes running at once tend to start apart.
        port = 20000 + (getpid() * 7 + tries * 131) % 40000;
        if (server->Start(0, port, Clients, false) == 0) break;
        // Back to 0 after a failed start, so that a nonzero port after the loop means the server
        // is listening.
        port = 0;
    }
    if (!port) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }
    server->SetId(slot);

    std::vector<int> clients;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each client finishes its login before the next connects: greeting in, login out, acceptance
    // in. Only then does it join the list that sends packets.
    for (int i = 0; i < Clients; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        // Without this, Nagle's algorithm could hold back a small packet while an earlier one is
        // unacknowledged, moving it into another frame's figure.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
        uint8_t greeting[NET_GREETING_SIZE], acceptance[NET_ACCEPTANCE_SIZE];
        if (!ReadExactly(fd, greeting, NET_GREETING_SIZE)) return 1;
        send(fd, NET_LOGIN, NET_LOGIN_SIZE, 0);
        if (!ReadExactly(fd, acceptance, NET_ACCEPTANCE_SIZE)) return 1;
        clients.push_back(fd);
    }
    uint8_t packet[12 + 64];
    // The magic, the header's own 12 bytes and the 64 of payload, in the machine's byte order. The
    // two sizes must match the array above, 76 bytes in all.
    const uint32_t words[3] = {NET_PACKET_MAGIC, 12, 64};
    std::memcpy(packet, words, 12);
    for (int i = 0; i < 64; ++i) packet[12 + i] = static_cast<uint8_t>(i);

    // Larger than any real time, so the first run's median replaces it.
    double busyBest = 1e300, idleBest = 1e300;  // the best median of the runs
    for (int run = 0; run < 3; ++run) {
        std::vector<double> busy, idle;
        for (int f = 0; f < Frames; ++f) {
            // The sends finish before the clock is read, so their cost stays out of the figure.
            // The first tick takes the 60 packets and the second, with nothing sent in between,
            // gives the idle time under the same connections.
            for (int fd : clients) send(fd, packet, sizeof packet, 0);
            Clock::time_point t = Clock::now();
            Network_Tick();
            busy.push_back(Us(t));
            t = Clock::now();
            Network_Tick();
            idle.push_back(Us(t));
        }
        std::printf("run %d\n", run + 1);
        busyBest = std::min(busyBest, Report("60 packets a frame", busy, Clients));
        idleBest = std::min(idleBest, Report("idle (60 clients)", idle, 0));
    }
    Bench_Figure("network_poll.60_clients.frame", busyBest, "us");
    // The whole busy frame shared among the packets, polling included: 120 us would give 2 us
    // each.
    Bench_Figure("network_poll.60_clients.packet", busyBest / Clients, "us");
    Bench_Figure("network_poll.idle.frame", idleBest, "us");
    for (int fd : clients) close(fd);
    Network_DestroyAll();
    DS_ResetTables();
    return 0;
}
