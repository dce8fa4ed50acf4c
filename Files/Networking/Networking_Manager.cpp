/*
 * Backs the network_ script functions with a table of slots for sockets and servers, and reports
 * network activity as script events. A built-in checks its arguments, finds its slot or takes a
 * free one, and calls the object there; the slot's index is the id that scripts use. Network_Tick
 * polls the table, and the two Fire functions fill one shared async map and run the event. Since
 * an event may destroy the object being polled, NetworkBusy scopes hold back deletions until the
 * outermost scope ends.
 */
#include "Files/Networking/Networking_Manager.h"

#include <cmath>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Rows.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/Linux/zrSocketM.h"
#include "Files/Networking/zrServer.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Run/Run_Stages.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

NetworkSlot g_NetworkSlots[NET_SLOT_COUNT];

namespace {

bool g_winsockStarted = false;
// Map ids can be reused, so the id is trusted only together with the generation it was created
// with.
int32_t g_eventMap = -1;
uint32_t g_eventMapGeneration = 0;

// Number of NetworkBusy scopes alive. Above zero, Network_Release queues objects in the two lists
// below instead of deleting them.
int g_busyDepth = 0;
std::vector<zrSocket*> g_deadSockets;
std::vector<zrServer*> g_deadServers;

void FlushReleased() {
    // Deleting frees nothing that game code could reach: no event runs here.
    while (!g_deadSockets.empty() || !g_deadServers.empty()) {
        std::vector<zrSocket*> sockets;
        std::vector<zrServer*> servers;
        // The lists are emptied before anything is deleted, so a delete that leads back here
        // cannot meet the same pointer twice; whatever it queues is taken by the next turn of the
        // loop.
        sockets.swap(g_deadSockets);
        servers.swap(g_deadServers);
        for (zrSocket* s : sockets) delete s;
        for (zrServer* s : servers) delete s;
    }
}

bool ValidSlot(int id) { return id >= 0 && id < NET_SLOT_COUNT && g_NetworkSlots[id].used; }

// The socket that stands for a slot: its own, or its server's listening socket.
zrSocket* SlotTarget(int id) {
    if (!ValidSlot(id)) return nullptr;
    NetworkSlot& slot = g_NetworkSlots[id];
    if (slot.socket) return slot.socket;
    return slot.server ? slot.server->listeningSocket : nullptr;
}

// ---------------------------------------------------------------------------
// Argument checks of the built-ins.

void SetReal(ScriptValue* result, double value) {
    // Frees what the result held, so it can be set more than once: the built-ins store a failure
    // value first and overwrite it on success.
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

void Fail(const char* message) { Code_Error_Runtime(message, false); }

bool IsNumber(const ScriptValue& v) {
    uint32_t kind = ScriptValue_Kind(v);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// 'r' a number, 's' a text; the first problem is raised.
bool Check(int argc, const ScriptValue* args, const char* kinds) {
    int wanted = 0;
    while (kinds[wanted]) ++wanted;
    // kinds has one letter per argument, so its length is the count wanted: "rsr" asks for number,
    // text, number.
    if (argc != wanted) {
        Fail("Illegal argument count");
        return false;
    }
    for (int i = 0; i < wanted; ++i) {
        bool text = ScriptValue_Kind(args[i]) == VALUE_STRING;
        if (kinds[i] == 's' ? !text : !IsNumber(args[i])) {
            Fail("Illegal argument type");
            return false;
        }
    }
    return true;
}

// Reals truncated toward zero; NaN and values beyond 32 bits give INT32_MIN,
// which every range check refuses.
int Int(const ScriptValue& v) { return Convert_TruncToInt32(ScriptValue_AsReal(v)); }
// A string value may carry a null pointer, which is read as the empty text.
const char* Text(const ScriptValue& v) { return v.str ? v.str : ""; }
bool ValidPort(int port) { return port >= 0 && port <= 65535; }

// The first size bytes of a buffer, or null when size is negative or beyond it.
const void* SendBytes(IBuffer* buffer, int size) {
    if (size < 0 || size > buffer->GetSize()) return nullptr;
    return buffer->GetData();
}

void F_NetworkCreateSocket(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // Set first, so that each early return below answers -1.
    SetReal(result, -1);
    if (!Check(argc, args, "r")) return;
    int type = Int(args[0]);
    if (type == 2) Fail("Error: Bluetooth not yet implemented");
    Network_StartWinsock();
    int slot = Network_AllocSlot();
    if (slot < 0) return;
    auto* socket = new zrSocket(type);
    g_NetworkSlots[slot].socket = socket;
    socket->slotId = slot;
    socket->AllocBuffer(65536);
    // A datagram socket has no connect step, so it needs its handle now; ConnectRaw makes its own.
    if (type == 1) socket->CreateHandle();
    SetReal(result, slot);
}

void F_NetworkCreateServer(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    if (!Check(argc, args, "rrr")) return;
    int type = Int(args[0]), port = Int(args[1]), limit = Int(args[2]);
    // A wrong client limit raises an error, whereas a wrong port below only answers -1. Both are
    // tested before a slot is taken, so nothing has to be given back.
    if (limit > NET_MAX_CLIENTS || limit < 1) {
        Fail("Illegal number of clients for server");
        return;
    }
    if (type == 2) Fail("Error: Bluetooth not yet implemented");
    if (!ValidPort(port)) return;
    Network_StartWinsock();
    int slot = Network_AllocSlot();
    if (slot < 0) return;
    auto* server = new zrServer();
    g_NetworkSlots[slot].server = server;
    if (server->Start(type, port, limit, false) != 0) {
        // The slot was taken before the start was tried, so a failure must free it. It is cleared
        // before the delete, so the table never points to a deleted server.
        g_NetworkSlots[slot] = {false, nullptr, nullptr};
        delete server;
        return;
    }
    server->SetId(slot);
    SetReal(result, slot);
}

// Connects only a game socket: a free slot or a server's slot has none.
void Connect(ScriptValue* result, int argc, ScriptValue* args, bool handshake) {
    // 0 stays only when the arguments are wrong. A bad slot or port answers -1, and otherwise the
    // connect call's own result is passed on.
    SetReal(result, 0);
    if (!Check(argc, args, "rsr")) return;
    Network_StartWinsock();
    int id = Int(args[0]), port = Int(args[2]);
    zrSocket* socket = ValidSlot(id) ? g_NetworkSlots[id].socket : nullptr;
    if (!socket || !ValidPort(port)) {
        SetReal(result, -1);
        return;
    }
    // The handshake polls the servers, whose events may give up this socket.
    NetworkBusy busy;
    SetReal(result, handshake ? socket->Connect(Text(args[1]), port) : socket->ConnectRaw(Text(args[1]), port));
}

void F_NetworkConnect(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    Connect(result, argc, args, true);
}

void F_NetworkConnectRaw(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    Connect(result, argc, args, false);
}

// The socket and buffer of a send; null (nothing sent) for a bad slot or buffer.
zrSocket* SendTarget(const ScriptValue& socketArg, const ScriptValue& bufferArg, IBuffer** buffer) {
    zrSocket* target = SlotTarget(Int(socketArg));
    *buffer = Buffer_Get(Int(bufferArg));
    // The target can be null as well, so callers need to test only the returned pointer.
    return *buffer ? target : nullptr;
}

void F_NetworkSendPacket(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    if (!Check(argc, args, "rrr")) return;
    IBuffer* buffer;
    zrSocket* target = SendTarget(args[0], args[1], &buffer);
    if (!target) return;
    if (const void* bytes = SendBytes(buffer, Int(args[2]))) SetReal(result, target->SendPacket(bytes, Int(args[2])));
}

void F_NetworkSendRaw(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    if (!Check(argc, args, "rrr")) return;
    IBuffer* buffer;
    zrSocket* target = SendTarget(args[0], args[1], &buffer);
    if (!target) return;
    // Passes on Send's answer, the number of bytes sent or -1. A size outside the buffer keeps the
    // -1 set above.
    if (const void* bytes = SendBytes(buffer, Int(args[2]))) SetReal(result, target->Send(bytes, Int(args[2])));
}

void F_NetworkSendBroadcast(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // Wrong arguments answer 0 and a bad slot -1. A bad buffer, size or port answers -2, which
    // SendBroadcast also returns for a failed send, so the codes alone do not tell these apart.
    SetReal(result, 0);
    if (!Check(argc, args, "rrrr")) return;
    Network_StartWinsock();
    IBuffer* buffer = Buffer_Get(Int(args[2]));
    if (!buffer) {
        Fail("Illegal Buffer ID");
        SetReal(result, -2);
        return;
    }
    zrSocket* target = SlotTarget(Int(args[0]));
    if (!target) {
        SetReal(result, -1);
        return;
    }
    const int port = Int(args[1]), size = Int(args[3]);
    const void* bytes = SendBytes(buffer, size);
    SetReal(result, bytes && ValidPort(port) ? target->SendBroadcast(port, bytes, size) : -2);
}

void F_NetworkSendUdp(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    if (!Check(argc, args, "rsrrr")) return;
    IBuffer* buffer;
    zrSocket* target = SendTarget(args[0], args[3], &buffer);
    if (!target) return;
    const int port = Int(args[2]), size = Int(args[4]);
    const void* bytes = SendBytes(buffer, size);
    if (bytes && ValidPort(port)) SetReal(result, target->SendUDP(Text(args[1]), port, bytes, size));
}

void F_NetworkResolve(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    ScriptValue_Free(result);
    // The empty text remains the answer when the arguments are wrong or the host cannot be
    // resolved.
    ScriptValue_InitString(result, "");
    if (!Check(argc, args, "s")) return;
    Network_StartWinsock();
    char* text = Winsock_ResolveText(Text(args[0]));
    if (!text) return;
    ScriptValue_Free(result);
    ScriptValue_InitString(result, text);
    // Winsock_ResolveText hands over ownership of its text, so it is released here with the
    // matching call.
    MemMgr_Free(text);
}

void F_NetworkReceivePacket(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    if (!Check(argc, args, "rrr")) return;
    if (!Buffer_Get(Int(args[1]))) Fail("Illegal Buffer ID");
}

void F_NetworkDestroy(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // The answer is -1 whether or not the slot existed; Network_DestroySlot ignores an unused id.
    SetReal(result, -1);
    if (!Check(argc, args, "r")) return;
    Network_DestroySlot(Int(args[0]));
}

void F_NetworkSetTimeout(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    if (!Check(argc, args, "rrr")) return;
    zrSocket* target = SlotTarget(Int(args[0]));
    if (!target) return;
    const int readMs = Int(args[1]), writeMs = Int(args[2]);
    const int r = target->SetTimeouts(readMs, writeMs);
    // The waits of the engine's own non-blocking sends follow the write time-out.
    if (r == 0) {
        // SetTimeouts only sets the system's options, while zrSocket::Send takes its limit from
        // writeTimeout. Storing the values after success keeps both in step when the system
        // refuses them.
        target->readTimeout = readMs;
        target->writeTimeout = writeMs;
    }
    SetReal(result, r);
}

// Script name, function and argument count. The count must agree with the letters the function
// gives to Check, such as 5 for "rsrrr".
const BuiltinRow kRows[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 4},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_receive_packet", F_NetworkReceivePacket, 3},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
};

// Performs the event with the map in async_load.
void FireEvent(bool direct) {
    // The map is visible through async_load only while the event runs; afterwards -1 says there is
    // none.
    async_load = g_eventMap;
    HandleNetworkingEvent(direct);
    async_load = -1;
}

}  // namespace

// Scopes nest: a tick makes the depth 1 and an event fired inside it 2. When the event ends the
// depth falls to 1, so a socket destroyed by the event stays in memory until the tick has finished
// with it.
NetworkBusy::NetworkBusy() { ++g_busyDepth; }
NetworkBusy::~NetworkBusy() {
    if (--g_busyDepth == 0) FlushReleased();
}

// Takes ownership and must be called once per object: the queue is not searched for duplicates,
// and a second entry would be deleted twice. While queued the object still exists, and doomed
// marks it as given up.
void Network_Release(zrSocket* socket) {
    if (!socket) return;
    if (g_busyDepth > 0) {
        socket->doomed = true;
        g_deadSockets.push_back(socket);
    } else {
        delete socket;
    }
}

void Network_Release(zrServer* server) {
    if (!server) return;
    if (g_busyDepth > 0) {
        server->doomed = true;
        g_deadServers.push_back(server);
    } else {
        delete server;
    }
}

void Network_StartWinsock() {
    if (g_winsockStarted) return;
    g_winsockStarted = true;
    Winsock_Init();
}

void InitNetworkingFunctions() {
    // Clears the entries without deleting what they point to, so this must run before slots are in
    // use.
    for (NetworkSlot& slot : g_NetworkSlots) slot = {false, nullptr, nullptr};
    Function_AddRows(kRows);
}

// Takes the lowest free slot and marks it used while both pointers are still null. The caller must
// then store an object or free the slot again, or it stays taken. -1 when the table is full.
int Network_AllocSlot() {
    for (int i = 0; i < NET_SLOT_COUNT; ++i) {
        if (g_NetworkSlots[i].used) continue;
        g_NetworkSlots[i] = {true, nullptr, nullptr};
        return i;
    }
    return -1;
}

// Only the range is checked. The slot must already come from Network_AllocSlot, since used is not
// set here, and socket must not be null.
void Network_SetSlotSocket(int slot, zrSocket* socket) {
    if (slot < 0 || slot >= NET_SLOT_COUNT) return;
    g_NetworkSlots[slot].socket = socket;
    socket->slotId = slot;
}

// Frees the slot that holds this socket and answers its index, or -1. Unlike Network_DestroySlot
// it neither closes the socket nor tells other servers to drop it, so that is left to the caller.
int Network_FreeSlotOfSocket(zrSocket* socket) {
    for (int i = 0; i < NET_SLOT_COUNT; ++i) {
        NetworkSlot& slot = g_NetworkSlots[i];
        if (!slot.used || slot.socket != socket) continue;
        zrServer* server = slot.server;
        slot = {false, nullptr, nullptr};
        Network_Release(socket);
        Network_Release(server);
        return i;
    }
    return -1;
}

void Network_DestroySlot(int id) {
    if (!ValidSlot(id)) return;
    NetworkSlot& slot = g_NetworkSlots[id];
    zrServer* server = slot.server;
    zrSocket* socket = slot.socket;
    // The pointers are copied and the slot cleared first, so anything that looks up this id during
    // the teardown finds it unused.
    slot = {false, nullptr, nullptr};
    if (server) {
        server->doomed = true;
        // Closed here because the delete may have to wait for the end of a NetworkBusy scope, and
        // the port should not stay taken until then.
        if (server->listeningSocket) server->listeningSocket->Close();
        Network_Release(server);
    }
    if (socket) {
        // The socket may be a client of a server in the table. Each server must drop it before the
        // release, or it could keep a pointer to a deleted object.
        for (NetworkSlot& other : g_NetworkSlots)
            if (other.used && other.server) other.server->DropClient(socket);
        socket->Close();
        socket->state = NET_STATE_DROPPED;
        Network_Release(socket);
    }
}

void Network_DestroyAll() {
    // One scope around the whole loop keeps all objects in memory until the last slot is empty, so
    // taking down one cannot touch another already deleted.
    NetworkBusy busy;
    for (int i = 0; i < NET_SLOT_COUNT; ++i) Network_DestroySlot(i);
}

void Network_Tick() {
    NetworkBusy busy;
    // An event may free or fill slots during this loop: a slot filled further on is still visited
    // in the same pass, one filled before i waits for the next.
    for (int i = 0; i < NET_SLOT_COUNT; ++i) {
        // Read afresh each turn: events change the table.
        NetworkSlot& slot = g_NetworkSlots[i];
        if (!slot.used) continue;
        if (slot.server) {
            slot.server->Process();
        } else if (zrSocket* socket = slot.socket) {
            // A server's clients are read by their server.
            if (!socket->receiveBuffer || socket->accepted) continue;
            int n = socket->ReadAvailable();
            // With carryReady set the processing runs even if the read brought nothing, so n can
            // be zero or negative there.
            if (n > 0 || socket->carryReady) socket->ProcessReceived(n, nullptr);
        }
    }
}

// Processes the servers alone and leaves game sockets unread, unlike Network_Tick. It may run
// inside another NetworkBusy scope, as the depth counts nested ones.
void Network_PollServers() {
    NetworkBusy busy;
    for (int i = 0; i < NET_SLOT_COUNT; ++i) {
        NetworkSlot& slot = g_NetworkSlots[i];
        if (slot.used && slot.server) slot.server->Process();
    }
}

void Network_PrepareAsyncMap() {
    // The game may have destroyed the map, and may keep a map of its own under its id.
    if (g_eventMap >= 0 && DSMap_Generation(g_eventMap) == g_eventMapGeneration) {
        if (CDS_Map* map = DSMap_Get(g_eventMap)) {
            // Keys of the previous event must go: "buffer" and "size" from a data event would
            // otherwise still be there in a connect event.
            map->Clear();
            return;
        }
    }
    g_eventMap = DSMap_Create(8);
    // Stored together with the id, so the next call can tell this map from a later one under the
    // same id.
    g_eventMapGeneration = DSMap_Generation(g_eventMap);
}

// -1 until the first event has been prepared.
int32_t Network_EventMap() { return g_eventMap; }

// Type 1 reports a connection and type 2 its end. The address is read from the client's slot, so
// the slot must still hold the socket when this is called, or "ip" is empty.
void Network_FireConnectEvent(int serverSlot, int clientSlot, bool connect) {
    NetworkBusy busy;
    Network_PrepareAsyncMap();
    DSMap_AddReal(g_eventMap, "type", connect ? 1 : 2);
    DSMap_AddReal(g_eventMap, "id", serverSlot);
    DSMap_AddReal(g_eventMap, "socket", clientSlot);
    zrSocket* socket = clientSlot >= 0 && clientSlot < NET_SLOT_COUNT ? g_NetworkSlots[clientSlot].socket : nullptr;
    DSMap_AddString(g_eventMap, "ip", socket ? socket->ipText : "");
    FireEvent(false);
}

void Network_FireDataEvent(int slot, int bufferId, int size) {
    NetworkBusy busy;
    Network_PrepareAsyncMap();
    DSMap_AddReal(g_eventMap, "type", 3);
    DSMap_AddReal(g_eventMap, "id", slot);
    DSMap_AddReal(g_eventMap, "buffer", bufferId);
    DSMap_AddReal(g_eventMap, "size", size);
    // For a server's slot this is its listening socket. With datagrams, ip and port are what
    // ReceiveFrom noted last, so the event has to fire before another datagram is read.
    zrSocket* socket = SlotTarget(slot);
    DSMap_AddString(g_eventMap, "ip", socket ? socket->ipText : "");
    DSMap_AddReal(g_eventMap, "port", socket ? socket->port : 0);
    FireEvent(true);
}
