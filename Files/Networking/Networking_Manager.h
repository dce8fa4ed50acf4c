// The table of 64 socket slots through which game code names its sockets and
// servers, the per-frame poll, the networking event (Other 68, its map in
// async_load) and the network built-ins ("Networking.." in the registration).
// Events are not queued: they fire from inside the poll.
//
// Main thread only.
#pragma once

#include <cstdint>

class zrSocket;
class zrServer;

constexpr int NET_SLOT_COUNT = 64;
// The networking event: Other 68.
constexpr int NET_EVENT_NUMBER = 68;

struct NetworkSlot {
    bool used;
    zrSocket* socket;  // owned: a game socket or a client accepted by a server
    zrServer* server;  // owned: a server (its listening socket stands for the slot)
};
extern NetworkSlot g_NetworkSlots[NET_SLOT_COUNT];

// Clears the table and registers the built-ins.
void InitNetworkingFunctions();
// Nothing to start here; recorded once per process as the engine does.
void Network_StartWinsock();

// The first free slot, marked used with both pointers cleared; -1 when full.
int Network_AllocSlot();
// Puts a server's newly accepted client into a slot taken for it.
void Network_SetSlotSocket(int slot, zrSocket* socket);
// Frees the used slot that holds the socket (destroying its socket); the slot, or -1.
int Network_FreeSlotOfSocket(zrSocket* socket);
// network_destroy: an id outside 0..63 or a free slot does nothing. A server's
// clients in other slots stay open.
void Network_DestroySlot(int id);
// Every slot (the end of a run).
void Network_DestroyAll();
// Once per frame, after the begin-step events: every server polled, every game
// socket read, events fired as packets arrive.
void Network_Tick();
// Only the servers (a socket waiting in its handshake lets them answer).
void Network_PollServers();
// The event map, made on the first event (8 buckets) and emptied for each later one.
void Network_PrepareAsyncMap();
int32_t Network_EventMap();
void Network_FireConnectEvent(int serverSlot, int clientSlot, bool connect);
void Network_FireDataEvent(int slot, int bufferId, int size);

// Held while a poll or an event may run game code: a socket or server given up
// meanwhile stays allocated (marked doomed) until the outermost hold ends, so
// no caller up the stack is left with a freed object.
class NetworkBusy {
public:
    NetworkBusy();
    ~NetworkBusy();
    NetworkBusy(const NetworkBusy&) = delete;
    NetworkBusy& operator=(const NetworkBusy&) = delete;
};
// Deletes now, or when the outermost hold ends.
void Network_Release(zrSocket* socket);
void Network_Release(zrServer* server);
