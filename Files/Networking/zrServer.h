// The engine's TCP or UDP server: listens on a port of every local address (the
// debugger's only on the loopback address),
// accepts clients up to a limit, greets each with the handshake, logs it in,
// reads the clients' bytes and hands them on as networking events, and reports
// connects and disconnects. A server whose listening socket is the debugger's
// routes its clients to the remote debugger instead of the game. Servers are
// polled once per frame, never threaded.
//
// Main thread only (the debugger's poll thread while a modal dialog blocks it).
#pragma once

#include <poll.h>

#include <cstdint>

class zrSocket;

constexpr int NET_CLIENT_PLACES = 1024;
constexpr int32_t NET_MAX_CLIENTS = 1014;

// The sockets a server watches: the listening socket and every client.
struct ServerClientSet {
    int32_t capacity = NET_CLIENT_PLACES;
    int32_t count = 0;                       // places in use, packed from the start
    zrSocket* places[NET_CLIENT_PLACES] = {};
};

class zrServer {
public:
    zrServer();
    ~zrServer();
    zrServer(const zrServer&) = delete;
    zrServer& operator=(const zrServer&) = delete;

    int Start(int type, int port, int clientLimit, bool debuggerFlag);
    void SetId(int32_t slot);
    void Process();
    void ProcessTCP();
    void ProcessUDP();
    void AddClient(zrSocket* socket);
    bool RemoveClient(zrSocket* socket);
    void DropClient(zrSocket* socket);
    void HandleData(zrSocket* socket, const uint8_t* bytes, int32_t length);
    void Destroy();

    zrSocket* listeningSocket = nullptr;
    ServerClientSet* clients = nullptr;
    // Snapshot of the set for one poll, with the poll's descriptors.
    ServerClientSet* pollCopy = nullptr;
    pollfd* pollFds = nullptr;
    uint8_t* receiveBuffer = nullptr;
    int32_t receiveCapacity = 0;
    int32_t replyBufferSize = 131072;
    int32_t slotId = -1;
    int32_t type = 0;
    int32_t clientLimit = NET_MAX_CLIENTS;
    int32_t clientCount = 0;
    // Set while a poll runs (a nested poll passes it by); set when the server
    // was given up during its own poll.
    bool busy = false;
    bool doomed = false;

private:
    void Accept();
    // Reads one client; false when the peer closed or the read failed.
    bool ReadClient(zrSocket* client, int32_t* length);
    void Disconnect(zrSocket* client);
    // Login failed or the greeting could not go out: the client goes, no event.
    void Reject(zrSocket* client);
    void Login(zrSocket* client, const uint8_t* bytes, int32_t length, int32_t* used);
    void GrowReceiveBuffer(int32_t size);
};
