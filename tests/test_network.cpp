// Sockets, servers and the networking built-ins against Python peers on
// loopback: the wire bytes of the handshake and packets, the events and their
// maps, the client limit, client sockets against foreign and own servers, UDP,
// broadcast, the resolver, and what a peer's bytes cannot do (cut anywhere,
// lengths that lie, requests that stop short). Servers take free ports and try
// another when one was taken meanwhile, so parallel runs never collide.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/Linux/zrSocketM.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Networking/zrServer.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventClass.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_DSMap.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/DSFixture.h"
#include "tests/NetPeer.h"
#include "tests/WorldFixtures.h"

namespace {

// What one networking event showed the game.
struct NetEvent {
    // The defaults mark a key that was missing from the map. For the buffer that is -2, because -1
    // is a real value: an empty packet arrives with it.
    int type = -1, id = -1, socket = -1, buffer = -2, size = -1, port = -1;
    std::string ip = "<none>";
    std::string bytes;        // the buffer's contents during the event
    std::vector<std::string> keys;
};
// RecordEvent appends here in the order the events ran. SetUp clears both lists, and tests that
// feed sockets by hand clear this one between cases.
std::vector<NetEvent> g_events;
std::vector<int> g_buffersSeen;
// Run during an event, after it was recorded (tests that act from inside one).
void (*g_onEvent)(const NetEvent&) = nullptr;

// The key is a temporary script string and must be freed after the search. Through found, a caller
// can tell a missing key from one that holds 0.
double RealOf(CDS_Map* map, const char* name, bool* found) {
    ScriptValue key;
    key.reserved = 0;
    ScriptValue_InitString(&key, name);
    DSMapEntry* e = map->Find(&key);
    ScriptValue_Free(&key);
    *found = e != nullptr;
    return e ? ScriptValue_AsReal(e->value) : 0;
}

// The function the game runs for every networking event. It copies everything out of the map and
// the buffer, because neither can be relied on once the event is over.
void RecordEvent(CObjectInstance*, CObjectInstance*) {
    NetEvent e;
    CDS_Map* map = DSMap_Get(async_load);
    ASSERT_NE(map, nullptr);
    for (DSMapEntry* k = map->FindFirst(); k; k = map->FindNext(&k->key)) e.keys.push_back(k->key.str);
    bool f;
    // Type and id are read without looking at found, so a missing one would show as 0 and not as
    // the -1 default.
    e.type = static_cast<int>(RealOf(map, "type", &f));
    e.id = static_cast<int>(RealOf(map, "id", &f));
    int v = static_cast<int>(RealOf(map, "socket", &f));
    if (f) e.socket = v;
    v = static_cast<int>(RealOf(map, "buffer", &f));
    if (f) e.buffer = v;
    v = static_cast<int>(RealOf(map, "size", &f));
    if (f) e.size = v;
    v = static_cast<int>(RealOf(map, "port", &f));
    if (f) e.port = v;
    ScriptValue key;
    key.reserved = 0;
    ScriptValue_InitString(&key, "ip");
    if (DSMapEntry* ip = map->Find(&key)) e.ip = ip->value.str ? ip->value.str : "";
    ScriptValue_Free(&key);
    // Ids of -1 and -2 come through here as well and count on Buffer_Get returning null. The
    // contents are copied as raw bytes, zeros included.
    if (IBuffer* b = Buffer_Get(e.buffer)) e.bytes.assign(reinterpret_cast<char*>(b->GetData()), b->GetSize());
    if (e.buffer >= 0) g_buffersSeen.push_back(e.buffer);
    g_events.push_back(e);
    // Runs last, when the event is already in g_events, so a hook may change the recorded entry or
    // destroy the socket the event came from.
    if (g_onEvent) g_onEvent(e);
}

// Entry 0 is what SetUp asks for when it creates the event's code from index 0, so RecordEvent has
// to stay first.
const CompiledCodeEntry Entries[] = {{"vns_Object_net_Record", RecordEvent, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};
const CompiledGameCode Game = {Entries, 1, NoVariables, NoFunctions, 0, 0, nullptr, 0};

// Builds what a sender puts on the wire: three 32-bit words and then the payload, whose size is
// the third word. The words are copied in the machine's own byte order. Packet("hello") is 12 + 5
// = 17 bytes.
std::string Packet(const std::string& payload) {
    std::string p(12, '\0');
    const uint32_t words[3] = {0xDEADC0DEu, 12, static_cast<uint32_t>(payload.size())};
    std::memcpy(&p[0], words, 12);
    return p + payload;
}

// Runs the networking built-ins as a game would: object 0 carries one compiled event, which is
// RecordEvent, and a single instance of it stands in the room. Globals changed for a test are
// saved in SetUp and put back in TearDown.
class Net : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        DS_ResetTables();
        Code_Error_Reset();
        dialogs_ = Option_ErrorDialogs;
        // Several tests cause script errors on purpose and read them through LastError, so no
        // dialog may open.
        Option_ErrorDialogs = false;
        messageConsole_ = g_MessageConsole;
        g_MessageConsole = &messages_;
        traceConsole_ = g_TraceConsole;
        g_TraceConsole = &trace;
        Code_InstallCompiledCode(&Game);
        InsertObject(0);
        CObjectDef* object = Object_GetByIndex(0);
        ObjectEventList& list = object->events[ev_other];
        // Event 68 needs a list of 69 entries. The added ones are set to null before the count
        // goes up, as growing a block says nothing about the contents of its new part.
        list.events = static_cast<CEvent**>(MemMgr_Resize(list.events, sizeof(CEvent*) * 69));
        for (int i = list.count; i < 69; ++i) list.events[i] = nullptr;
        list.count = 69;
        auto* event = new CEvent();
        event->text = "";
        event->code = CCode::CreateFromIndex(0, false);
        list.events[68] = event;
        Object_EventsChanged();
        Object_LinkParents();
        Object_Lists_Build();
        SetCurrentRoom(&room_);
        // With just one instance, each networking event is recorded once, and the tests can
        // compare exact counts.
        room_.AddInstance(0, 0, 0);
        // The function table is emptied before the buffer and networking built-ins are registered,
        // and again in TearDown, so no test adds them on top of an earlier set.
        Code_Function_Free();
        InitBufferFunctions();
        InitNetworkingFunctions();
        g_events.clear();
        g_buffersSeen.clear();
        g_onEvent = nullptr;
        async_load = -1;
    }
    void TearDown() override {
        // Sockets and servers go first, while the buffers, consoles and instances that networking
        // uses still exist. The resolver, broadcast address and debug link are reset here and not
        // in the tests, so a test that fails halfway leaves nothing to the next.
        Network_DestroyAll();
        Winsock_SetResolver(nullptr);
        Winsock_SetBroadcastAddress(INADDR_BROADCAST);
        Debug_InstallTestLink(nullptr);
        g_NetworkDebug = false;
        g_onEvent = nullptr;
        Buffer_FreeAll();
        Code_Function_Free();
        room_.FreeActiveInstances();
        g_TraceConsole = traceConsole_;
        g_MessageConsole = messageConsole_;
        Option_ErrorDialogs = dialogs_;
        Code_Error_Reset();
        DS_ResetTables();
        WorldFixture::TearDown();
    }

    // Calls a built-in by name through the same table a script would use. The result lives in a
    // local, so only the number leaves this function.
    static double Call(const char* name, const std::vector<BuiltinArg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        return ScriptValue_AsReal(r.v);
    }
    // Copies the text out before the local result goes away; a null string comes back as an empty
    // one.
    static std::string CallText(const char* name, const std::vector<BuiltinArg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        return r.v.str ? r.v.str : "";
    }
    std::string LastError() const { return g_ErrorLast ? g_ErrorLast : ""; }

    // A server of the type on a free port: its slot, and the port in *port.
    int Server(int type, int limit, int* port) {
        // Another process can take the port between the search and the bind, so a failure is tried
        // again on a new port, up to 20 times. For type 1 the port must be free for datagrams,
        // otherwise for streams.
        for (int tries = 0; tries < 20; ++tries) {
            *port = NetPeer::FreePort(type == 1 ? SOCK_DGRAM : SOCK_STREAM);
            int slot = static_cast<int>(Call("network_create_server", {type, *port, limit}));
            if (slot >= 0) return slot;
        }
        return -1;
    }
    // A buffer holding the text.
    static int BufferOf(const std::string& text) {
        // The buffer is exactly as long as the text, so asking to send one byte more is already
        // beyond its end.
        int id = Buffer_Create(static_cast<int>(text.size()), eBuffer_Fixed, 1);
        std::memcpy(Buffer_Get(id)->GetData(), text.data(), text.size());
        return id;
    }
    // Polls until the game has seen count events (or 10 s passed).
    static bool TickUntil(size_t count) {
        // It may return with more events than asked for, since one tick can bring several. Tests
        // that need an exact number check the size again afterwards.
        for (int i = 0; i < 10000 && g_events.size() < count; ++i) {
            Network_Tick();
            Thread_Sleep(1);
        }
        return g_events.size() >= count;
    }

    CaptureConsole trace;

private:
    CaptureConsole messages_;
    tagIConsole* messageConsole_ = nullptr;
    tagIConsole* traceConsole_ = nullptr;
    bool dialogs_ = true;
    CGameRoom room_;
};

// ---------------------------------------------------------------------------
// Servers against Python clients

TEST_F(Net, ServerGreetsLogsInAndReportsPacketsAndTheClose) {
    int port;
    const int s = Server(0, 2, &port);
    ASSERT_GE(s, 0);
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"client", std::to_string(port)}));
    ASSERT_EQ(peer.Wait(), 0);
    // The six events are one connect, four packets and the close.
    ASSERT_TRUE(TickUntil(6));
    ASSERT_EQ(g_events.size(), 6u);
    const NetEvent& connect = g_events[0];
    // Ids change sides: connect and close carry the server's slot in id and the client's in
    // socket, while a packet carries the client's slot in id and no socket key.
    const int c = connect.socket;
    EXPECT_EQ(connect.type, 1);
    EXPECT_EQ(connect.id, s);
    EXPECT_NE(c, s);
    EXPECT_EQ(connect.ip, "127.0.0.1");
    EXPECT_EQ(connect.buffer, -2) << "no buffer key";
    const NetEvent& hello = g_events[1];
    EXPECT_EQ(hello.type, 3);
    EXPECT_EQ(hello.id, c);
    EXPECT_EQ(hello.bytes, "hello");
    EXPECT_EQ(hello.size, 5);
    EXPECT_EQ(hello.ip, "127.0.0.1");
    // A packet on a stream reports port 0; the sender's port is filled in for datagrams, as the
    // UDP test shows.
    EXPECT_EQ(hello.port, 0);
    EXPECT_EQ(hello.socket, -1) << "no socket key";
    EXPECT_EQ(g_events[2].bytes, "one");
    EXPECT_EQ(g_events[3].bytes, "two");
    EXPECT_EQ(g_events[4].bytes, "no header");
    EXPECT_EQ(g_events[4].size, 9);
    const NetEvent& gone = g_events[5];
    EXPECT_EQ(gone.type, 2);
    EXPECT_EQ(gone.id, s);
    EXPECT_EQ(gone.socket, c);
    EXPECT_EQ(gone.ip, "");
    // Each event's buffer lived for its event only; async_load is back to -1.
    for (int id : g_buffersSeen) EXPECT_EQ(Buffer_Get(id), nullptr) << id;
    EXPECT_EQ(async_load, -1);
    // One map serves every event.
    EXPECT_EQ(Network_EventMap(), Network_EventMap());
    std::vector<std::string> keys = connect.keys, dataKeys = hello.keys;
    // The order in which the map hands out its keys is not part of the contract, so both lists are
    // sorted before they are compared.
    std::sort(keys.begin(), keys.end());
    std::sort(dataKeys.begin(), dataKeys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "ip", "socket", "type"}));
    EXPECT_EQ(dataKeys, (std::vector<std::string>{"buffer", "id", "ip", "port", "size", "type"}));
    EXPECT_NE(trace.text.find("Client(" + std::to_string(c) + ") Connected: 127.0.0.1\n"), std::string::npos);
    EXPECT_NE(trace.text.find("Client(" + std::to_string(c) + ") Disconnected: 127.0.0.1\n"), std::string::npos);
    // The client's slot is free again.
    EXPECT_FALSE(g_NetworkSlots[c].used);
}

TEST_F(Net, SplitAnswersAndPacketsArriveWholeAndLyingLengthsStayInside) {
    int port;
    ASSERT_GE(Server(0, 2, &port), 0);
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"split", std::to_string(port)}));
    ASSERT_EQ(peer.Wait(), 0);
    ASSERT_TRUE(TickUntil(7));
    ASSERT_EQ(g_events.size(), 7u);
    EXPECT_EQ(g_events[0].type, 1);
    // The packet behind the login answer comes after the connect event.
    EXPECT_EQ(g_events[1].bytes, "behind");
    const std::string thirty = "012345678901234567890123456789";
    EXPECT_EQ(g_events[2].bytes, thirty) << "cut inside the header";
    EXPECT_EQ(g_events[3].bytes, thirty) << "cut inside the payload";
    EXPECT_EQ(g_events[4].size, 0) << "an empty packet";
    EXPECT_EQ(g_events[4].buffer, -1);
    // A length past the bound: the rest, header and all, without a header.
    std::string lying(12, '\0');
    // The third word claims 2147483647 bytes, far more than will ever come. The header must not be
    // believed: its 12 bytes and the 4 of "rest" are delivered together as plain data.
    const uint32_t words[3] = {0xDEADC0DEu, 12, 0x7FFFFFFFu};
    std::memcpy(&lying[0], words, 12);
    EXPECT_EQ(g_events[5].bytes, lying + "rest");
    EXPECT_EQ(g_events[6].type, 2);
    EXPECT_EQ(LastError(), "") << "no buffer_create error for the empty packet";
}

TEST_F(Net, TheClientLimitRefusesWithByeUntilOneLeaves) {
    int port;
    ASSERT_GE(Server(0, 2, &port), 0);
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"refused", std::to_string(port), "2"}));
    EXPECT_EQ(peer.ReadLine(), "admitted");
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_NE(trace.text.find("Client Refused: 127.0.0.1\n"), std::string::npos);
    // The result is not checked here, because the counts below give a clearer message when events
    // are missing.
    TickUntil(6);
    int connects = 0, disconnects = 0;
    for (const NetEvent& e : g_events) {
        // The comparison adds 1 or 0. Three connects with a limit of 2 mean that a place given up
        // by a leaving client was used again.
        connects += e.type == 1;
        disconnects += e.type == 2;
    }
    EXPECT_EQ(connects, 3) << "the refused one never got a slot or an event";
    EXPECT_EQ(disconnects, 3);
}

TEST_F(Net, IllegalClientLimitsTypesAndCounts) {
    struct Case {
        std::vector<BuiltinArg> args;
        const char* error;
    };
    // NaN needs its own row: every ordering comparison with it is false, so a range test written
    // the wrong way round would let it through. The last two rows fail on the number and type of
    // the arguments.
    const Case cases[] = {
        {{0, 1000, 1015}, "Illegal number of clients for server"},
        {{0, 1000, 0}, "Illegal number of clients for server"},
        {{0, 1000, std::nan("")}, "Illegal number of clients for server"},
        {{0, 1000}, "Illegal argument count"},
        {{0, "1000", 2}, "Illegal argument type"},
    };
    for (const Case& c : cases) {
        // Without the reset, the message of the case before could satisfy the check.
        Code_Error_Reset();
        EXPECT_EQ(Call("network_create_server", c.args), -1);
        EXPECT_NE(LastError().find(c.error), std::string::npos) << c.error << " / " << LastError();
    }
    // Ports outside 0..65535 reach no bind.
    Code_Error_Reset();
    // The port has to be checked before it is cut to 16 bits, where 70000 would quietly become
    // 70000 - 65536 = 4464.
    EXPECT_EQ(Call("network_create_server", {0, 70000, 2}), -1);
    EXPECT_EQ(Call("network_create_server", {0, -1, 2}), -1);
    // None of the refused calls may leave a slot taken behind it.
    for (int i = 0; i < NET_SLOT_COUNT; ++i) EXPECT_FALSE(g_NetworkSlots[i].used);
}

TEST_F(Net, TheSixtyFifthSocketOrServerIsRefused) {
    // Slots are handed out from the lowest free one, so each new socket gets the index of the
    // loop.
    for (int i = 0; i < NET_SLOT_COUNT; ++i) ASSERT_EQ(Call("network_create_socket", {0}), i);
    EXPECT_EQ(Call("network_create_socket", {0}), -1);
    int port = NetPeer::FreePort();
    // Servers and sockets draw from the same slots, so a full table refuses a server too. Once
    // slot 7 is given back, the next socket gets exactly that one.
    EXPECT_EQ(Call("network_create_server", {0, port, 2}), -1);
    Call("network_destroy", {7});
    EXPECT_EQ(Call("network_create_socket", {1}), 7);
}

// ---------------------------------------------------------------------------
// Client sockets

TEST_F(Net, ClientConnectsToAPythonServerAndSendsAPacket) {
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"server", "ok"}));
    const std::string port = peer.ReadLine();
    ASSERT_FALSE(port.empty());
    const int sock = static_cast<int>(Call("network_create_socket", {0}));
    ASSERT_GE(sock, 0);
    EXPECT_EQ(Call("network_connect", {sock, "127.0.0.1", std::stoi(port)}), 0);
    // The message is there before any tick, so the handshake is finished inside network_connect
    // and not in a later step.
    EXPECT_NE(trace.text.find("Socket Connected.\n"), std::string::npos);
    const int buffer = BufferOf("hello");
    // The result counts the bytes on the wire: 12 of header and 5 of payload.
    EXPECT_EQ(Call("network_send_packet", {sock, buffer, 5}), 17);
    // The packet that came right behind the acceptance, then the reply.
    ASSERT_TRUE(TickUntil(2));
    EXPECT_EQ(g_events[0].bytes, "welcome");
    EXPECT_EQ(g_events[0].id, sock);
    EXPECT_EQ(g_events[1].bytes, "reply");
    Call("network_destroy", {sock});
    EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(Net, HandshakesThatAreNotExactlyTheGreetingFail) {
    for (const char* mode : {"split", "bye", "extra"}) {
        NetPeer peer;
        ASSERT_TRUE(peer.Start({"server", mode}));
        const std::string port = peer.ReadLine();
        ASSERT_FALSE(port.empty());
        const int sock = static_cast<int>(Call("network_create_socket", {0}));
        EXPECT_EQ(Call("network_connect", {sock, "127.0.0.1", std::stoi(port)}), -1) << mode;
        // A failed connect closes the handle but leaves the socket in its slot, so the game still
        // has to destroy it.
        EXPECT_EQ(g_NetworkSlots[sock].socket->handle, -1) << mode << ": closed, still in its slot";
        Call("network_destroy", {sock});
        EXPECT_EQ(peer.Wait(), 0) << mode;
    }
    EXPECT_EQ(trace.text.find("Socket Connected."), std::string::npos);
}

TEST_F(Net, AGameSocketConnectsToAServerOfTheSameGame) {
    int port;
    const int s = Server(0, 4, &port);
    ASSERT_GE(s, 0);
    const int sock = static_cast<int>(Call("network_create_socket", {0}));
    EXPECT_EQ(Call("network_connect", {sock, "localhost", port}), 0);
    // No tick lies between the connect and this check. The server's side of the handshake,
    // including its connect event, is therefore served while network_connect is still waiting;
    // otherwise a game could not connect to itself.
    ASSERT_GE(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].type, 1);
    // The slot of the server's end of this connection. Sending to it reaches sock, and sending to
    // sock is reported under it.
    const int c = g_events[0].socket;
    const int buffer = BufferOf("ping");
    EXPECT_EQ(Call("network_send_packet", {sock, buffer, 4}), 16);
    ASSERT_TRUE(TickUntil(2));
    EXPECT_EQ(g_events[1].id, c);
    EXPECT_EQ(g_events[1].bytes, "ping");
    // The server's side answers from the client's slot.
    EXPECT_EQ(Call("network_send_packet", {c, buffer, 4}), 16);
    ASSERT_TRUE(TickUntil(3));
    EXPECT_EQ(g_events[2].id, sock);
    EXPECT_EQ(g_events[2].bytes, "ping");
    // Destroying the server leaves the client's slot open and sending.
    Call("network_destroy", {s});
    EXPECT_TRUE(g_NetworkSlots[c].used);
    EXPECT_EQ(Call("network_send_packet", {c, buffer, 4}), 16);
    ASSERT_TRUE(TickUntil(4));
    EXPECT_EQ(g_events[3].id, sock);
}

// A refused call gives -1, except that a broadcast gives -2 for a bad port, size or buffer and
// keeps -1 for a slot without a socket. The sizes 1e12 and NaN do not fit an integer and must be
// caught before they are converted.
TEST_F(Net, SendsAndConnectsRefuseWhatIsNotThere) {
    int port;
    const int s = Server(0, 2, &port);
    const int sock = static_cast<int>(Call("network_create_socket", {0}));
    const int buffer = BufferOf("abc");
    struct Case {
        const char* name;
        std::vector<BuiltinArg> args;
        double result;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"network_send_packet", {sock, buffer, 4}, -1},    // beyond the buffer
        {"network_send_packet", {sock, buffer, -1}, -1},
        {"network_send_raw", {sock, buffer, 1e12}, -1},
        {"network_send_raw", {sock, buffer, nan}, -1},
        {"network_send_raw", {nan, buffer, 1}, -1},
        {"network_send_raw", {40, buffer, 1}, -1},          // a free slot
        {"network_send_udp", {sock, "127.0.0.1", 9, buffer, 4}, -1},
        {"network_send_udp", {sock, "127.0.0.1", 70000, buffer, 1}, -1},
        {"network_send_broadcast", {sock, 9, buffer, 4}, -2},
        {"network_send_broadcast", {sock, nan, buffer, 1}, -2},
        {"network_send_broadcast", {63, 9, buffer, 1}, -1},
        {"network_connect", {40, "127.0.0.1", port}, -1},
        {"network_connect", {s, "127.0.0.1", port}, -1},
        {"network_connect", {-5, "127.0.0.1", port}, -1},
        {"network_connect_raw", {s, "127.0.0.1", port}, -1},
        {"network_connect", {sock, "127.0.0.1", -3}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.result) << c.name;
    Code_Error_Reset();
    EXPECT_EQ(Call("network_send_broadcast", {sock, 9, 99, 1}), -2);
    EXPECT_NE(LastError().find("Illegal Buffer ID"), std::string::npos);
    // The server saw nothing.
    for (int i = 0; i < 20; ++i) Network_Tick();
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Net, ASendToAPeerThatHasGoneFailsWithoutEndingTheProcess) {
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"server", "gone"}));
    const std::string port = peer.ReadLine();
    const int sock = static_cast<int>(Call("network_create_socket", {0}));
    ASSERT_EQ(Call("network_connect", {sock, "127.0.0.1", std::stoi(port)}), 0);
    EXPECT_EQ(peer.Wait(), 0);
    const int buffer = BufferOf(std::string(1000, 'x'));
    double last = 0;
    // The first sends after the peer closed can still succeed, because the system accepts the
    // bytes before the other side's reset comes back. So the test repeats, at most 50 times, until
    // one fails. On Linux such a send raises SIGPIPE by default, which would end the process.
    for (int i = 0; i < 50 && last >= 0; ++i) {
        last = Call("network_send_raw", {sock, buffer, 1000});
        Thread_Sleep(5);
    }
    EXPECT_EQ(last, -1);
}

// ---------------------------------------------------------------------------
// Datagrams

TEST_F(Net, AUdpServerReportsEachDatagramWithItsSender) {
    int port;
    // A datagram server has no connections: there is no connect event, and the packet is reported
    // under the server's own slot together with the sender's address and port.
    const int s = Server(1, 4, &port);
    ASSERT_GE(s, 0);
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"udp_sender", std::to_string(port)}));
    const std::string from = peer.ReadLine();
    EXPECT_EQ(peer.Wait(), 0);
    ASSERT_TRUE(TickUntil(1));
    EXPECT_EQ(g_events[0].type, 3);
    EXPECT_EQ(g_events[0].id, s);
    EXPECT_EQ(g_events[0].bytes, "datagram");
    EXPECT_EQ(g_events[0].ip, "127.0.0.1");
    EXPECT_EQ(std::to_string(g_events[0].port), from);
}

TEST_F(Net, BroadcastsGoRawAndUdpSendsCarryTheHeader) {
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"udp_receiver", "2"}));
    const int port = std::stoi(peer.ReadLine());
    Winsock_SetBroadcastAddress(0x7FFFFFFFu);  // 127.255.255.255: loopback only
    const int sock = static_cast<int>(Call("network_create_socket", {1}));
    const int buffer = BufferOf("bcast");
    // Both datagram calls return 0 on success, not a byte count like network_send_packet.
    EXPECT_EQ(Call("network_send_broadcast", {sock, port, buffer, 5}), 0);
    EXPECT_EQ(Call("network_send_udp", {sock, "127.0.0.1", port, buffer, 5}), 0);
    const std::vector<std::string> lines = peer.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The broadcast is the bare payload, "bcast" in hex. The other datagram has the header in
    // front: 0xDEADC0DE with its low byte first is de c0 ad de, then 12 and the length 5 as 32-bit
    // words.
    EXPECT_EQ(lines[0], "6263617374");
    EXPECT_EQ(lines[1], "dec0adde0c0000000500000062" "63617374");
    EXPECT_EQ(peer.Wait(), 0);
}

// ---------------------------------------------------------------------------
// Names and the debug dump

int g_resolverCalls = 0;
// Stands in for the system's name lookup and counts its calls, so a test can show that the lookup
// was not used at all.
int RefusingResolver(const char*, in_addr*) {
    ++g_resolverCalls;
    return EAI_NONAME;
}
int AgainResolver(const char*, in_addr*) { return EAI_AGAIN; }

// Names the engine can settle itself must not reach the resolver, which may be slow. When a lookup
// fails, network_resolve gives an empty string.
TEST_F(Net, LocalhostAndDottedAddressesNeverAskTheResolver) {
    g_resolverCalls = 0;
    Winsock_SetResolver(RefusingResolver);
    EXPECT_EQ(CallText("network_resolve", {"localhost"}), "127.0.0.1");
    EXPECT_EQ(CallText("network_resolve", {"10.1.2.3"}), "10.1.2.3");
    EXPECT_EQ(g_resolverCalls, 0);
    EXPECT_EQ(CallText("network_resolve", {"no.such.host"}), "");
    EXPECT_EQ(g_resolverCalls, 1);
    const int sock = static_cast<int>(Call("network_create_socket", {0}));
    // A failed lookup is returned as the positive resolver code and not as -1, for connecting and
    // sending alike: 11001 for an unknown name, 11002 for one to be tried again later.
    EXPECT_EQ(Call("network_connect", {sock, "no.such.host", 80}), 11001);
    const int buffer = BufferOf("x");
    EXPECT_EQ(Call("network_send_udp", {sock, "no.such.host", 80, buffer, 1}), 11001);
    Winsock_SetResolver(AgainResolver);
    EXPECT_EQ(Call("network_connect_raw", {sock, "busy.host", 80}), 11002);
}

TEST(NetCodes, ResolverAndSystemErrorsAsTheEngineNamesThem) {
    EXPECT_EQ(Winsock_ResolverCode(0), 0);
    EXPECT_EQ(Winsock_ResolverCode(EAI_NONAME), 11001);
    EXPECT_EQ(Winsock_ResolverCode(EAI_AGAIN), 11002);
    EXPECT_EQ(Winsock_ResolverCode(EAI_FAIL), 11003);
    // A resolver error without a code of its own shares 11003 with EAI_FAIL.
    EXPECT_EQ(Winsock_ResolverCode(EAI_MEMORY), 11003);
    struct Case {
        int error, code;
    };
    // EAGAIN and EWOULDBLOCK are the same number on Linux and must agree. An error outside the
    // table, here ENOENT, gives 0, just as an unknown code below has no text.
    for (Case c : {Case{EAGAIN, 10035}, Case{EWOULDBLOCK, 10035}, Case{ECONNREFUSED, 10061}, Case{EMFILE, 10024},
                   Case{ETIMEDOUT, 10060}, Case{EINPROGRESS, 10036}, Case{ENOENT, 0}})
        EXPECT_EQ(Winsock_ErrorCode(c.error), c.code) << c.error;
    EXPECT_STREQ(Winsock_ErrorText(10061), "Error (WSAECONNREFUSED): Connection refused.\r\n");
    EXPECT_EQ(Winsock_ErrorText(1), nullptr);
}

TEST_F(Net, NetworkDebugDumpsWhatIsWritten) {
    g_NetworkDebug = true;
    const int sock = static_cast<int>(Call("network_create_socket", {1}));
    const int buffer = BufferOf("hello");
    // Take returns the captured text and empties it, so this call throws away what was printed so
    // far.
    trace.Take();
    // The result of the send does not matter here. The dump shows the five payload bytes without
    // the 12 of the header.
    Call("network_send_packet", {sock, buffer, 5});
    EXPECT_EQ(trace.Take(), "WRI : 00000000 ::  68 65 6c 6c 6f\t h e l l o\n");
    const std::string seventeen = "0123456789abcdef!";
    // 17 bytes need a second row, whose offset is 16, or 10 in hex. The exclamation mark, 21, is
    // shown as a dot although it could be printed.
    DumpHex(reinterpret_cast<const uint8_t*>(seventeen.data()), 17);
    EXPECT_EQ(trace.Take(),
              "00000000 ::  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\t 0 1 2 3 4 5 6 7 8 9 a b c d e f\n"
              "00000010 ::  21\t .\n");
}

// ---------------------------------------------------------------------------
// Cutting: a socket fed directly, block by block

struct CutCase {
    // One row feeds its blocks to one socket in order, as if each were a separate receive.
    const char* what;
    std::vector<std::string> blocks;
    std::vector<std::string> events;  // payloads in order; "<empty>" for a size-0 event
    int32_t kept;                     // bytes still waiting at the end
};

TEST_F(Net, CuttingBlocksIntoPackets) {
    const std::string hello = Packet("hello"), two = Packet("ab") + Packet("cd");
    std::string negative = Packet("xyz");
    // Overwrites the length word with all ones, which is -1 when read as signed. Such a packet
    // must come out whole as plain data.
    negative[8] = negative[9] = negative[10] = negative[11] = '\xff';
    // A short tail is kept only while it could still begin a header. The bytes de c0 ad match the
    // start, so 3 stay waiting; de c0 ad 01 goes wrong at the fourth byte and is delivered at
    // once. In the waiting case, 12 header bytes and 1 of 5 payload bytes stay.
    const CutCase cases[] = {
        {"whole", {hello}, {"hello"}, 0},
        {"two in one", {two}, {"ab", "cd"}, 0},
        {"no header", {"raw bytes"}, {"raw bytes"}, 0},
        {"packet then raw", {hello + "tail!"}, {"hello", "tail!"}, 0},
        {"header cut", {hello.substr(0, 7), hello.substr(7)}, {"hello"}, 0},
        {"payload cut", {hello.substr(0, 14), hello.substr(14)}, {"hello"}, 0},
        {"byte by byte", {hello.substr(0, 1), hello.substr(1, 1), hello.substr(2, 9), hello.substr(11)}, {"hello"}, 0},
        {"waiting", {hello.substr(0, 13)}, {}, 13},
        {"short tail not a header", {hello + std::string("\xde\xc0\xad\x01", 4)}, {"hello", std::string("\xde\xc0\xad\x01", 4)}, 0},
        {"short tail of a header", {hello + hello.substr(0, 3)}, {"hello"}, 3},
        {"empty packet", {Packet("") + hello}, {"<empty>", "hello"}, 0},
        {"negative length", {negative}, {negative}, 0},
    };
    for (const CutCase& c : cases) {
        // The socket is never opened or put in a slot. Its slotId is set by hand so that the
        // events can be checked to carry it.
        zrSocket socket(0);
        socket.slotId = 5;
        g_events.clear();
        for (const std::string& block : c.blocks)
            socket.ProcessReceived(static_cast<int32_t>(block.size()), reinterpret_cast<const uint8_t*>(block.data()));
        std::vector<std::string> seen;
        // An empty packet is recognised by size 0 together with buffer -1, so an event that merely
        // lost its bytes is not taken for one.
        for (const NetEvent& e : g_events) seen.push_back(e.size == 0 && e.buffer == -1 ? "<empty>" : e.bytes);
        EXPECT_EQ(seen, c.events) << c.what;
        EXPECT_EQ(socket.PendingBytes(), c.kept) << c.what;
        for (const NetEvent& e : g_events) EXPECT_EQ(e.id, 5) << c.what;
    }
    // Datagrams never wait: a short packet is the rest, header and all.
    zrSocket datagram(1);
    g_events.clear();
    datagram.ProcessReceived(13, reinterpret_cast<const uint8_t*>(hello.data()));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].bytes, hello.substr(0, 13));
    EXPECT_EQ(datagram.PendingBytes(), 0);
}

// The event gives up its own socket: the cut stops, nothing is freed under it.
TEST_F(Net, AnEventMayDestroyTheSocketBeingCut) {
    const int sock = static_cast<int>(Call("network_create_socket", {0}));
    // The hook is a plain function pointer, so the lambda captures nothing and finds the socket
    // through the event's id.
    g_onEvent = [](const NetEvent& e) { Call("network_destroy", {e.id}); };
    const std::string block = Packet("a") + Packet("b") + Packet("c");
    // Here the bytes are placed in the socket's own receive buffer and a null pointer is passed,
    // which means the data is already there. This is also the memory that must outlive the event
    // that destroys the socket.
    std::memcpy(g_NetworkSlots[sock].socket->receiveBuffer, block.data(), block.size());
    g_NetworkSlots[sock].socket->ProcessReceived(static_cast<int32_t>(block.size()), nullptr);
    // The block holds three packets, but after the first event the socket is given up, so the
    // other two are dropped.
    EXPECT_EQ(g_events.size(), 1u);
    EXPECT_FALSE(g_NetworkSlots[sock].used);
}

// ---------------------------------------------------------------------------
// Login and debugger routing on a server's socket, fed directly

std::vector<std::string> g_requests;
// Takes the place of the debugger's request handler. The caller has to hand over at least 44 bytes
// and must already have set consumed to 44.
void RecordRequest(const uint8_t* bytes, int available, int* consumed) {
    EXPECT_GE(available, 44);
    EXPECT_EQ(*consumed, 44);
    g_requests.emplace_back(reinterpret_cast<const char*>(bytes), 44);
}

TEST_F(Net, DebuggerRequestsAreRoutedOnlyWhole) {
    // Static, because the link stays installed by address until TearDown removes it, after this
    // function has returned.
    static const DebugTestLink link = {nullptr, nullptr, RecordRequest};
    Debug_InstallTestLink(&link);
    g_requests.clear();
    zrServer server;
    // A debugger client that was accepted and now owes its login answer, put together by hand
    // without a connection.
    auto* client = new zrSocket(0);
    client->debugger = true;
    client->state = NET_STATE_LOGIN;
    client->accepted = true;
    std::string request(44, 'r');
    std::memcpy(&request[0], NET_DEBUG_REQUEST_HEAD, 8);
    const std::string login(reinterpret_cast<const char*>(NET_LOGIN), 16);
    // 16 bytes of login, a full request of 44 and the first 30 of another make 90 bytes in one
    // block. The login and one request are used up, and 30 bytes wait for the 14 that follow.
    const std::string stream = login + request + request.substr(0, 30);
    server.HandleData(client, reinterpret_cast<const uint8_t*>(stream.data()), static_cast<int32_t>(stream.size()));
    EXPECT_EQ(client->state, NET_STATE_LOGGED_IN);
    EXPECT_EQ(g_requests.size(), 1u) << "the second waits for its last 14 bytes";
    server.HandleData(client, reinterpret_cast<const uint8_t*>(request.data()) + 30, 14);
    ASSERT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(g_requests[1], request);
    // Traffic from a debugger must never reach the game as networking events.
    EXPECT_TRUE(g_events.empty());
    // This client was given neither a slot nor a place in the server's list, so the test has to
    // delete it.
    delete client;
}

TEST_F(Net, AWrongLoginAnswerDropsTheClientWithoutAnEvent) {
    int port;
    const int s = Server(0, 2, &port);
    ASSERT_GE(s, 0);
    zrServer* server = g_NetworkSlots[s].server;
    const int slot = Network_AllocSlot();
    auto* client = new zrSocket(0);
    // The slot owns the client from here on, so that dropping it can be seen as the slot becoming
    // free.
    Network_SetSlotSocket(slot, client);
    client->state = NET_STATE_LOGIN;
    // Does by hand what accepting a connection would do. Adding the client does not count it, so
    // the counter is raised separately; the drop must bring it back to 0.
    server->AddClient(client);
    ++server->clientCount;
    const uint8_t wrong[4] = {0xBE, 0xBA, 0xFE, 0x00};
    // Four bytes are enough to fail, without waiting for the full 16 of the login. The client is
    // dropped inside this call, so the checks below look at its slot and no longer use the
    // pointer.
    server->HandleData(client, wrong, 4);
    EXPECT_NE(trace.text.find("ERROR: login failed\n"), std::string::npos);
    EXPECT_FALSE(g_NetworkSlots[slot].used);
    EXPECT_EQ(server->clientCount, 0);
    EXPECT_TRUE(g_events.empty());
}

// ---------------------------------------------------------------------------
// Load: a hundred clients over time, sixty at once, above descriptor 1023

TEST_F(Net, AHundredClientsOverTimeAboveDescriptor1024) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The test holds 1100 spare descriptors and needs room for the sockets of both sides, so it is
    // skipped when the hard limit does not allow that many.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1400) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    const rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> spare;
    // dup hands out the lowest free number, so with these held every later socket gets one above
    // 1024. select cannot watch descriptors from 1024 up, so waiting for sockets has to work by
    // other means.
    for (int i = 0; i < 1100; ++i) spare.push_back(dup(0));
    ASSERT_GT(spare.back(), 1024);
    int port;
    const int s = Server(0, 60, &port);
    ASSERT_GE(s, 0);
    // Slots are used again by later clients, so an entry is cleared on connect and erased on
    // close.
    std::map<int, std::vector<std::string>> open;  // by client slot: its packets so far
    std::vector<std::string> sessions;
    int connects = 0, disconnects = 0;
    // Static because the event hook is a plain function pointer and cannot capture locals. A
    // static is initialised only once, hence the separate reset.
    static int highestFd;
    highestFd = 0;
    static std::vector<NetEvent>* events = &g_events;
    NetPeer peer;
    ASSERT_TRUE(peer.Start({"load", std::to_string(port), "100", "20", "60"}));
    // Turns the recorded events into one line per finished session, its packets joined by commas
    // in the order they came, and then empties the list so it stays small under load.
    auto drain = [&] {
        for (const NetEvent& e : *events) {
            if (e.type == 1) {
                ++connects;
                open[e.socket].clear();
            } else if (e.type == 2) {
                ++disconnects;
                std::string line;
                for (const std::string& p : open[e.socket]) line += (line.empty() ? "" : ",") + p;
                sessions.push_back(line);
                open.erase(e.socket);
            } else {
                // A packet names its client in id, while connect and close name it in socket.
                open[e.id].push_back(e.bytes);
            }
        }
        events->clear();
    };
    // The packets are reduced as they arrive: size and CRC-32, as the peer prints them.
    g_onEvent = [](const NetEvent& e) {
        if (e.type == 1)
            if (zrSocket* c = g_NetworkSlots[e.socket].socket) highestFd = std::max(highestFd, c->handle);
        if (e.type != 3) return;
        // CRC-32 one bit at a time: it starts with all ones, and 0 - (crc & 1) is a mask of all
        // ones or all zeros that applies the polynomial only when the low bit is set. The result
        // is inverted when printed.
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char ch : e.bytes) {
            crc ^= ch;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        char text[32];
        std::snprintf(text, sizeof text, "%d:%08x", e.size, ~crc);
        // The event was appended just before this hook ran, so the last entry is this one. Its
        // payload is replaced by a short text such as 5:xxxxxxxx, size and checksum.
        events->back().bytes = text;
    };
    std::vector<std::string> expected;
    for (;;) {
        // The events are drained after every line. An empty line marks the end of the peer's
        // output, or that nothing came in time.
        std::string line = peer.ReadLine(120000);
        drain();
        if (line.empty()) break;
        expected.push_back(line);
    }
    EXPECT_EQ(peer.Wait(), 0);
    // The peer can be finished while its last closes are still on their way, so the network is
    // ticked for some seconds more.
    for (int i = 0; i < 5000 && disconnects < 100; ++i) {
        Network_Tick();
        drain();
        Thread_Sleep(1);
    }
    // The spare descriptors and the old limit are given back before the checks, so a failing one
    // does not leave them to the tests that follow.
    for (int fd : spare) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(connects, 100);
    EXPECT_EQ(disconnects, 100);
    EXPECT_GT(highestFd, 1024);
    ASSERT_EQ(expected.size(), 100u);
    // Clients finish in a different order on each side, so the lines are sorted. The order of
    // packets within a line stays as it was and is still compared.
    std::sort(expected.begin(), expected.end());
    std::sort(sessions.begin(), sessions.end());
    EXPECT_TRUE(expected == sessions) << "every packet once, whole and in order per client";
}

}  // namespace
