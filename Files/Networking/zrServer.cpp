/*
 * Accepts connections on a listening socket, reads the clients that poll reports into one shared
 * receive buffer, and passes the bytes through the login to the debugger or to the socket's packet
 * cutting. Until Start has succeeded there is no listening socket and Process returns at once.
 * Events fire from inside a poll and may give up a client or this server, so the loops recheck the
 * doomed marks and states, and a NetworkBusy guard postpones deletion. A UDP server has no client
 * sockets: its listening socket stands in as the source of each datagram.
 */
#include "Files/Networking/zrServer.h"

#include <arpa/inet.h>
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Networking/Linux/zrSocketM.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Networking/zrSocket.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t ServerReceiveSize = 65536;
// A client read that fills the first 65536 bytes goes on in a buffer of 98304.
constexpr int32_t ServerReceiveGrowth = 32768;
// Connections taken from the queue in one poll, and datagrams read in one poll:
// a burst waits for the next frame instead of holding this one.
constexpr int AcceptsPerPoll = 16;
constexpr int DatagramsPerPoll = 256;
// The queue of connections not yet accepted.
constexpr int ListenBacklog = 64;

void IpText(const sockaddr_in& address, char* text) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
    std::snprintf(text, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

bool Matches(const uint8_t* bytes, const uint8_t* expected, int32_t length) {
    return std::memcmp(bytes, expected, static_cast<size_t>(length)) == 0;
}

}  // namespace

zrServer::zrServer() {
    receiveBuffer = static_cast<uint8_t*>(MemMgr_Alloc(ServerReceiveSize));
    receiveCapacity = ServerReceiveSize;
    Network_StartWinsock();
}

zrServer::~zrServer() { Destroy(); }

// Returns 0, or a negative value with no socket kept: each failure after the socket is made
// deletes it, and listeningSocket is set only once bind and, for TCP, listen have succeeded.
int zrServer::Start(int serverType, int portNumber, int limit, bool debuggerFlag) {
    clientLimit = limit;
    type = serverType;
    if (type != 0 && type != 1) return -1;
    auto* socket = new zrSocket(type);
    socket->debugger = debuggerFlag;
    socket->Create();
    if (socket->handle < 0) {
        g_TraceConsole->Output("Error: Can't open main server socket\n");
        delete socket;
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The debugger's server pauses, restarts and runs code on request: it is
    // reachable from this machine only.
    address.sin_addr.s_addr = htonl(debuggerFlag ? INADDR_LOOPBACK : INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(portNumber));
    int r = socket->Bind(&address, sizeof address);
    if (r < 0) {
        g_TraceConsole->Output("cannot bind port ");
        delete socket;
        return r;
    }
    if (type == 0) {
        r = socket->Listen(ListenBacklog);
        if (r < 0) {
            g_TraceConsole->Output("cannot listen on selected port");
            delete socket;
            return r;
        }
    } else {
        // HandleData receives the listening socket itself as the source of UDP data, so the reply
        // buffer hangs on that socket, whose destructor deletes it.
        socket->replyBuffer = new Buffer_Standard(replyBufferSize, eBuffer_Grow, 1);
    }
    listeningSocket = socket;
    clients = new ServerClientSet();
    pollCopy = new ServerClientSet();
    pollFds = new pollfd[NET_CLIENT_PLACES];
    // The listening socket takes the first place, so a single poll call watches for new
    // connections and client data together. It is not counted in clientCount.
    AddClient(listeningSocket);
    return 0;
}

// Call after a successful Start, or the listening socket misses the number. Connect events name
// the server by it, and data events from a UDP server carry the listening socket's copy.
void zrServer::SetId(int32_t slot) {
    slotId = slot;
    if (listeningSocket) listeningSocket->slotId = slot;
}

void zrServer::Process() {
    // A handshake started by one of this server's own events polls the servers again. That nested
    // call must stop here, because the outer poll is still using receiveBuffer and pollCopy.
    if (!listeningSocket || busy || doomed) return;
    if (type == 1) ProcessUDP();
    else ProcessTCP();
}

void zrServer::AddClient(zrSocket* socket) {
    if (!clients || clients->count >= clients->capacity) return;
    for (int32_t i = 0; i < clients->count; ++i)
        if (clients->places[i] == socket) return;
    clients->places[clients->count++] = socket;
}

bool zrServer::RemoveClient(zrSocket* socket) {
    if (!clients) return false;
    for (int32_t i = 0; i < clients->count; ++i) {
        if (clients->places[i] != socket) continue;
        // Closes the gap so that the places stay packed and in order. With 5 in use and i = 2, 5 -
        // 2 - 1 = 2 pointers move down, then count becomes 4 and places[4] is cleared.
        std::memmove(clients->places + i, clients->places + i + 1,
                     sizeof(zrSocket*) * static_cast<size_t>(clients->count - i - 1));
        clients->places[--clients->count] = nullptr;
        return true;
    }
    return false;
}

void zrServer::DropClient(zrSocket* socket) {
    // The count falls only if the socket was really in the set, so dropping a client twice cannot
    // lower it twice.
    if (RemoveClient(socket)) --clientCount;
}

void zrServer::GrowReceiveBuffer(int32_t size) {
    if (size <= receiveCapacity) return;
    // The block may move here, so a position in it has to be worked out again from receiveBuffer,
    // as ReadClient does for each read.
    receiveBuffer = static_cast<uint8_t*>(MemMgr_Resize(receiveBuffer, static_cast<size_t>(size)));
    receiveCapacity = size;
}

void zrServer::ProcessTCP() {
    NetworkBusy guard;
    busy = true;
    const int32_t n = clients->count;
    // Events may change the client set while the loop below runs, so it walks a copy. Place i of
    // the copy belongs to pollFds[i], and a client accepted in this poll is first read in the next
    // one.
    std::memcpy(pollCopy->places, clients->places, sizeof(zrSocket*) * static_cast<size_t>(n));
    pollCopy->count = n;
    for (int32_t i = 0; i < n; ++i) pollFds[i] = {pollCopy->places[i]->handle, POLLIN, 0};
    // poll, not select: descriptors above 1023 are as good as any.
    if (poll(pollFds, static_cast<nfds_t>(n), 0) > 0) {
        for (int32_t i = 0; i < n && !doomed; ++i) {
            zrSocket* socket = pollCopy->places[i];
            // poll also reports hang-ups and errors that were not asked for. They lead to a read
            // too, and that read discovers the end of the connection.
            if (!pollFds[i].revents) continue;
            if (socket == listeningSocket) {
                Accept();
                continue;
            }
            // Gone or closed during this poll's events.
            if (socket->doomed || socket->state == NET_STATE_DROPPED || socket->handle != pollFds[i].fd) continue;
            int32_t length = 0;
            bool open = ReadClient(socket, &length);
            // Bytes that came ahead of a close are handed on before the disconnect event. Their
            // events may already have dropped the client or the server, hence the tests before
            // Disconnect, which keep it from running twice.
            if (length > 0) HandleData(socket, receiveBuffer, length);
            if (!open && !doomed && !socket->doomed && socket->state != NET_STATE_DROPPED) Disconnect(socket);
        }
    }
    busy = false;
}

void zrServer::Accept() {
    for (int k = 0; k < AcceptsPerPoll && !doomed; ++k) {
        int handle = listeningSocket->Accept();
        if (handle < 0) return;
        auto* client = new zrSocket(handle, type);
        client->accepted = true;
        client->peerAddress = listeningSocket->peerAddress;
        IpText(client->peerAddress, client->ipText);
        // Clients still in their handshake count as well. With a limit of 2 and two clients
        // present, a third is sent the refusal and deleted before it takes a slot.
        if (clientCount >= clientLimit) {
            g_TraceConsole->Output("Client Refused: %s\n", client->ipText);
            if (client->Send(NET_REFUSAL, NET_REFUSAL_SIZE) != NET_REFUSAL_SIZE) g_TraceConsole->Output("send error");
            delete client;
            continue;
        }
        // A debugger client takes no slot: its slotId stays -1, and this server has to release it.
        // Any other client is owned by the slot table from here on.
        if (listeningSocket->debugger) {
            client->debugger = true;
        } else {
            int slot = Network_AllocSlot();
            if (slot < 0) {
                delete client;
                continue;
            }
            Network_SetSlotSocket(slot, client);
        }
        ++clientCount;
        AddClient(client);
        g_TraceConsole->Output("Client(%d) Connected: %s\n", client->slotId, client->ipText);
        // This state makes HandleData give the client's first bytes to Login. The connect event
        // waits until that login has succeeded.
        client->state = NET_STATE_LOGIN;
        if (client->Send(NET_GREETING, NET_GREETING_SIZE) != NET_GREETING_SIZE) {
            g_TraceConsole->Output("send error");
            Reject(client);
            continue;
        }
        if (client->debugger) client->replyBuffer = new Buffer_Standard(replyBufferSize, eBuffer_Grow, 1);
    }
}

bool zrServer::ReadClient(zrSocket* client, int32_t* length) {
    int32_t total = 0;
    for (;;) {
        if (total >= receiveCapacity) GrowReceiveBuffer(receiveCapacity + ServerReceiveGrowth);
        int r = client->Receive(receiveBuffer + total, receiveCapacity - total, 0);
        if (r > 0) {
            total += r;
            // The limit keeps one busy client from holding the frame; what is left stays queued in
            // the system for the next poll.
            if (total >= NET_READ_LIMIT || client->BytesPending() <= 0) break;
            continue;
        }
        *length = total;
        if (r == 0) return false;
        // Zero bytes meant the peer closed, but an empty queue or an interrupted call leaves the
        // connection open. The length is already set, so bytes from earlier rounds still reach the
        // caller.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    *length = total;
    return true;
}

void zrServer::Disconnect(zrSocket* client) {
    g_TraceConsole->Output("Client(%d) Disconnected: %s\n", client->slotId, client->ipText);
    if (client->debugger) {
        // A debugger that leaves while the game is paused must not leave it stopped, so
        // breakpoints and the pause go with it.
        Debug_ClearBreakpoints();
        Debug_SetPaused(false);
        Debug_SetConnected(false);
    }
    DropClient(client);
    client->Close();
    client->state = NET_STATE_DROPPED;
    if (client->debugger) {
        Network_Release(client);
        return;
    }
    // The id is read before the slot is freed because the event still has to name it. By the time
    // the event runs the slot is free, so its code may get the same number for a new socket.
    const int32_t former = client->slotId;
    if (Network_FreeSlotOfSocket(client) < 0) Network_Release(client);
    Network_FireConnectEvent(slotId, former, false);
}

// Serves clients for which no connect event has fired, so game code hears of no disconnect either.
void zrServer::Reject(zrSocket* client) {
    DropClient(client);
    client->Close();
    client->state = NET_STATE_DROPPED;
    if (client->debugger || Network_FreeSlotOfSocket(client) < 0) Network_Release(client);
}

void zrServer::ProcessUDP() {
    NetworkBusy guard;
    busy = true;
    pollfd p{listeningSocket->handle, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
        for (int k = 0; k < DatagramsPerPoll && !doomed; ++k) {
            // A datagram read into too small a buffer loses its tail, so the buffer grows before
            // the read.
            int pending = listeningSocket->BytesPending();
            while (pending > receiveCapacity) GrowReceiveBuffer(receiveCapacity + ServerReceiveGrowth);
            // An empty datagram still leaves the queue: FIONREAD cannot tell it from none.
            int r = listeningSocket->ReceiveFrom(receiveBuffer, receiveCapacity, 0);
            if (r < 0) break;
            if (r == 0) continue;
            HandleData(listeningSocket, receiveBuffer, r);
        }
    }
    busy = false;
}

void zrServer::Login(zrSocket* client, const uint8_t* bytes, int32_t length, int32_t* used) {
    // Each client's own answer, however it arrives; a wrong start fails at once.
    int32_t take = NET_LOGIN_SIZE - client->headLength;
    if (take > length) take = length;
    std::memcpy(client->head + client->headLength, bytes, static_cast<size_t>(take));
    client->headLength += take;
    *used = take;
    // At most the first 12 bytes are judged, and only those that have come: after 5 bytes, 5 are
    // compared. A short but matching start leaves the client in its login state for the next read.
    int32_t judged = client->headLength < 12 ? client->headLength : 12;
    if (!Matches(client->head, NET_LOGIN, judged)) {
        g_TraceConsole->Output("ERROR: login failed\n");
        client->headLength = 0;
        Reject(client);
        return;
    }
    if (client->headLength < NET_LOGIN_SIZE) return;
    // The same head buffer later gathers debugger requests, so it must be empty before data
    // follows.
    client->headLength = 0;
    // The acceptance goes out before the connect event, because the other side expects it ahead of
    // any packet the event's code sends.
    client->Send(NET_ACCEPTANCE, NET_ACCEPTANCE_SIZE);
    client->state = NET_STATE_LOGGED_IN;
    if (client->debugger) {
        DebuggerDestroyIPSocket();
        Debug_SetConnected(true);
    } else {
        Network_FireConnectEvent(slotId, client->slotId, true);
    }
}

void zrServer::HandleData(zrSocket* socket, const uint8_t* bytes, int32_t length) {
    if (!socket || !bytes || length <= 0) return;
    NetworkBusy guard;
    int32_t position = 0;
    // If a read of 36 bytes completes the login with its first 16, position becomes 16 and the
    // other 20 go through the loop below.
    if (socket->state == NET_STATE_LOGIN) {
        Login(socket, bytes, length, &position);
        // What came behind the answer is data, after the connect event.
        if (socket->state != NET_STATE_LOGGED_IN) return;
    }
    while (position < length && !socket->doomed && socket->state != NET_STATE_DROPPED && !doomed) {
        const int32_t left = length - position;
        const uint8_t* at = bytes + position;
        if (socket->debugger) {
            // The order of these cases matters: a payload still owed to an earlier request comes
            // first, then a request begun in an earlier read, and only then a new one. Otherwise
            // payload bytes could be taken for the start of a request.
            if (Debug_RequestWaiting(socket)) {
                // The rest of a request whose payload arrived in pieces.
                int used = Debug_ContinueRequest(socket, at, left);
                if (used <= 0) return;
                position += used;
                continue;
            }
            if (socket->headLength > 0) {
                // The rest of a request that arrived in pieces.
                int32_t take = NET_DEBUG_REQUEST_SIZE - socket->headLength;
                if (take > left) take = left;
                std::memcpy(socket->head + socket->headLength, at, static_cast<size_t>(take));
                socket->headLength += take;
                position += take;
                if (socket->headLength < NET_DEBUG_REQUEST_SIZE) return;
                socket->headLength = 0;
                if (socket->replyBuffer) socket->replyBuffer->Seek(0, 0);
                // position has already moved past the bytes copied into head, so consumed is not
                // added to it here.
                int consumed = NET_DEBUG_REQUEST_SIZE;
                Debug_HandleRequest(socket, socket->replyBuffer, socket->head, NET_DEBUG_REQUEST_SIZE, &consumed);
                continue;
            }
            const int32_t fixed = left < 8 ? left : 8;
            // With fewer than 8 bytes left, only those are compared, so a request split inside its
            // head is still recognised. Bytes that continue a packet kept by ProcessReceived are
            // not tested.
            if (socket->PendingBytes() == 0 && Matches(at, NET_DEBUG_REQUEST_HEAD, fixed)) {
                if (left < NET_DEBUG_REQUEST_SIZE) {
                    std::memcpy(socket->head, at, static_cast<size_t>(left));
                    socket->headLength = left;
                    return;
                }
                if (socket->replyBuffer) socket->replyBuffer->Seek(0, 0);
                int consumed = NET_DEBUG_REQUEST_SIZE;
                Debug_HandleRequest(socket, socket->replyBuffer, at, left, &consumed);
                if (consumed <= 0) return;
                // The cap keeps position from passing length when the request reports more than
                // was left.
                position += consumed < left ? consumed : left;
                continue;
            }
        }
        // Everything else goes over in one call, since ProcessReceived cuts the packets itself and
        // keeps an unfinished one.
        socket->ProcessReceived(left, at);
        return;
    }
}

// Deletes the client sets but not the client sockets in them; game clients live on in their own
// slots. The pointers are cleared because the destructor calls this again after an explicit
// Destroy.
void zrServer::Destroy() {
    delete listeningSocket;
    listeningSocket = nullptr;
    delete clients;
    delete pollCopy;
    delete[] pollFds;
    clients = pollCopy = nullptr;
    pollFds = nullptr;
    MemMgr_Free(receiveBuffer);
    receiveBuffer = nullptr;
    receiveCapacity = 0;
}
