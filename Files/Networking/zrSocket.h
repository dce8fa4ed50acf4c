// The engine's one socket object: the game's sockets, the listening and
// accepted sockets of its servers and the remote debugger's link. Every packet
// on the wire carries a 12-byte header (three little-endian words: magic, 12,
// payload length); a client of an engine server goes through a four-message
// handshake; the receiving side cuts what it reads into packets and hands each
// one to the game as a networking event.
//
// Main thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>

class IBuffer;

constexpr uint32_t NET_PACKET_MAGIC = 0xDEADC0DEu;
constexpr int32_t NET_HEADER_SIZE = 12;
// The largest payload a header may announce; a bigger (or negative) length
// makes the rest of the block one event without a header.
constexpr int32_t NET_MAX_PAYLOAD = 16 * 1024 * 1024;
// Handshake messages.
constexpr int32_t NET_GREETING_SIZE = 18;     // "VN:Glarby-Connect" and a zero
constexpr int32_t NET_REFUSAL_SIZE = 6;       // "VN:BYE"
constexpr int32_t NET_LOGIN_SIZE = 16;        // 0xCAFEBABE, 0xDEADB00B, 16, 0
constexpr int32_t NET_ACCEPTANCE_SIZE = 12;   // 0xDEAFBEAD, 0xF00DBEEB, 12
constexpr int32_t NET_DEBUG_REQUEST_SIZE = 44;  // begins 0xBE11C0DE, 44
extern const char NET_GREETING[NET_GREETING_SIZE];
extern const char NET_REFUSAL[NET_REFUSAL_SIZE];
extern const uint8_t NET_LOGIN[NET_LOGIN_SIZE];
extern const uint8_t NET_ACCEPTANCE[NET_ACCEPTANCE_SIZE];
extern const uint8_t NET_DEBUG_REQUEST_HEAD[8];

// Connection states of a server's client.
enum : int32_t { NET_STATE_IDLE = 0, NET_STATE_LOGIN = 1, NET_STATE_LOGGED_IN = 2, NET_STATE_DROPPED = 3 };

// Limits on what one read sequence takes in before the rest waits for the next
// poll: a peer that never stops sending does not hold the frame or the memory.
constexpr int32_t NET_READ_LIMIT = 4 * 1024 * 1024;

class zrSocket {
public:
    explicit zrSocket(int type);
    // Over a handle returned by accept.
    zrSocket(int acceptedHandle, int type);
    ~zrSocket();
    zrSocket(const zrSocket&) = delete;
    zrSocket& operator=(const zrSocket&) = delete;

    void AllocBuffer(int32_t size);
    void FreeBuffers();
    int CreateHandle();
    int Create();
    int Bind(const sockaddr_in* address, int length);
    int Listen(int backlog);
    int Accept();
    int Receive(void* buffer, int32_t size, int flags);
    int ReceiveFrom(void* buffer, int32_t size, int flags);
    int BytesPending();
    int Send(const void* data, int32_t length);
    int SetTimeouts(int readMs, int writeMs);
    int Close();
    void Destroy();
    int ConnectRaw(const char* host, int port);
    int Connect(const char* host, int port);
    int SendPacket(const void* data, int32_t length);
    int SendUDP(const char* host, int port, const void* data, int32_t length);
    int SendTo(const char* host, int port, const void* data, int32_t length);
    int SendBroadcast(int port, const void* data, int32_t length);
    int ReadAvailable();
    int WaitForData(int ms);
    // Cuts a received block (or the receive buffer) into packets, behind any
    // bytes kept from earlier reads, and fires one data event per packet.
    void ProcessReceived(int32_t length, const uint8_t* block);
    // A stream socket keeps an unfinished packet for the next read; a
    // datagram socket never does.
    bool KeepsPartialPackets() const { return type != 1; }
    // Bytes kept back: the start of a packet whose rest has not arrived.
    int32_t PendingBytes() const { return pendingLength; }
    // Forgets what was kept of the previous connection.
    void ResetStream();

    int handle;
    int broadcastHandle;
    int32_t type;
    int32_t flags;
    int32_t addressLength;
    sockaddr_in peerAddress;
    int32_t state;
    bool debugger;
    IBuffer* replyBuffer;
    uint8_t* receiveBuffer;
    int32_t receiveCapacity;
    uint8_t* packetBuffer;
    int32_t packetCapacity;
    int32_t slotId;
    char ipText[16];
    int32_t port;
    int32_t readTimeout;
    int32_t writeTimeout;

    // Bytes at the start of the packet buffer waiting for the rest of their packet.
    int32_t pendingLength = 0;
    // Bytes that came behind the acceptance in the connect: cut at the next poll
    // even when nothing new arrives.
    bool carryReady = false;
    // Raised by every (re)connect: a cut in progress stops when it changes.
    uint32_t connection = 0;
    // Accepted by a server, which reads it.
    bool accepted = false;
    // Taken out of its slot while a poll still held it: deleted when the poll ends.
    bool doomed = false;
    // A login answer or a debugger request whose rest has not arrived yet.
    uint8_t head[NET_DEBUG_REQUEST_SIZE];
    int32_t headLength = 0;

private:
    void Init(int type);
    // The packet buffer holds at least size bytes, the kept bytes preserved.
    void ReservePacketBuffer(int32_t size);
};

// Writes length bytes as the hex dump of the debug console.
void DumpHex(const uint8_t* bytes, int32_t length);
