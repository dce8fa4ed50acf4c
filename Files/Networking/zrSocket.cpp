/*
 * Carries out the client's side of the handshake, puts a header before outgoing data, and cuts
 * received bytes back into packets that each fire a data event. Reads land in receiveBuffer, which
 * is also where outgoing packets are built, so ProcessReceived copies its input to packetBuffer
 * before any event can send. An unfinished packet waits at the start of packetBuffer, counted by
 * pendingLength, until later bytes complete it. ResetStream discards that remainder and changes
 * the connection number, which tells a cut still in progress that its stream has ended.
 */
#include "Files/Networking/zrSocket.h"

#include <poll.h>

#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Networking/Linux/zrSocketM.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Timing.h"
#include "Platform/MemoryManager.h"

// C++ requires room for the literal's terminating zero, so that zero is sent and compared along
// with the text.
const char NET_GREETING[NET_GREETING_SIZE] = "VN:Glarby-Connect";
const char NET_REFUSAL[NET_REFUSAL_SIZE] = {'V', 'N', ':', 'B', 'Y', 'E'};
const uint8_t NET_LOGIN[NET_LOGIN_SIZE] = {0xBE, 0xBA, 0xFE, 0xCA, 0x0B, 0xB0, 0xAD, 0xDE,
                                           0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t NET_ACCEPTANCE[NET_ACCEPTANCE_SIZE] = {0xAD, 0xBE, 0xAF, 0xDE, 0xEB, 0xBE,
                                                     0x0D, 0xF0, 0x0C, 0x00, 0x00, 0x00};
const uint8_t NET_DEBUG_REQUEST_HEAD[8] = {0xDE, 0xC0, 0x11, 0xBE, 0x2C, 0x00, 0x00, 0x00};

namespace {

const uint8_t kHeaderStart[8] = {0xDE, 0xC0, 0xAD, 0xDE, 0x0C, 0x00, 0x00, 0x00};
constexpr int HandshakeWaitMs = 5000;
constexpr int32_t ReceiveGrowth = 16384;

// Reads a little-endian word at any alignment on any host: 10 02 00 00 gives 0x210, or 528. The
// shifts are unsigned so that a high top byte cannot overflow; the result is then negative, which
// ProcessReceived refuses as a length.
inline int32_t ReadWord(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The payload as a data event: a fixed buffer of exactly its bytes that lives
// for the event only. An empty payload has no buffer.
void FirePacket(int32_t slot, const uint8_t* payload, int32_t length) {
    if (length <= 0) {
        Network_FireDataEvent(slot, -1, 0);
        return;
    }
    const int id = Buffer_Create(length, eBuffer_Fixed, 1);
    IBuffer* buffer = Buffer_Get(id);
    if (!buffer) return;
    std::memcpy(buffer->m_pData, payload, static_cast<size_t>(length));
    buffer->m_Used = length;
    Network_FireDataEvent(slot, id, length);
    // The event may have freed the buffer and made one of its own under the id.
    if (Buffer_Get(id) == buffer) Buffer_Delete(id);
}

}  // namespace

void DumpHex(const uint8_t* bytes, int32_t length) {
    // A full row needs 12 characters for the offset, 48 for the hex, 1 for the tab and 32 for the
    // text, 93 in all, so the 128 here leave room to spare. A block of 20 bytes prints as rows of
    // 16 and 4.
    char line[16 * 6 + 32];
    for (int32_t run = 0; run < length; run += 16) {
        int32_t n = length - run < 16 ? length - run : 16;
        int used = std::snprintf(line, sizeof line, "%08x :: ", static_cast<unsigned>(run));
        for (int32_t i = 0; i < n; ++i) used += std::snprintf(line + used, sizeof line - used, " %02x", bytes[run + i]);
        used += std::snprintf(line + used, sizeof line - used, "\t");
        for (int32_t i = 0; i < n; ++i) {
            unsigned char c = bytes[run + i];
            bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            used += std::snprintf(line + used, sizeof line - used, " %c", shown ? c : '.');
        }
        g_TraceConsole->Output("%s\n", line);
    }
}

// Both constructors set handle first and then come here. The last network error is shared by all
// sockets, so making any socket clears it.
void zrSocket::Init(int socketType) {
    broadcastHandle = -1;
    type = socketType;
    flags = 0;
    addressLength = sizeof(sockaddr_in);
    std::memset(&peerAddress, 0, sizeof peerAddress);
    state = NET_STATE_IDLE;
    debugger = false;
    replyBuffer = nullptr;
    receiveBuffer = nullptr;
    receiveCapacity = 0;
    packetBuffer = nullptr;
    packetCapacity = 0;
    slotId = -1;
    ipText[0] = 0;
    port = 0;
    readTimeout = 120;
    writeTimeout = 120;
    g_NetworkLastError = 0;
}

zrSocket::zrSocket(int socketType) : handle(-1) { Init(socketType); }

zrSocket::zrSocket(int acceptedHandle, int socketType) : handle(acceptedHandle) { Init(socketType); }

zrSocket::~zrSocket() {
    Destroy();
    delete replyBuffer;
}

// The old contents are lost. Where bytes must survive, the buffer is grown with MemMgr_Resize
// instead.
void zrSocket::AllocBuffer(int32_t size) {
    MemMgr_Free(receiveBuffer);
    receiveBuffer = static_cast<uint8_t*>(MemMgr_Alloc(static_cast<size_t>(size)));
    receiveCapacity = size;
}

void zrSocket::FreeBuffers() {
    MemMgr_Free(receiveBuffer);
    MemMgr_Free(packetBuffer);
    receiveBuffer = packetBuffer = nullptr;
    receiveCapacity = packetCapacity = 0;
    // The unfinished packet lived in the freed buffer; a count left standing would make the next
    // ProcessReceived include bytes that no longer exist.
    pendingLength = 0;
}

// Only grows, and keeps the pending bytes at the start. The block may move, so pointers into it
// must be taken again afterwards.
void zrSocket::ReservePacketBuffer(int32_t size) {
    if (size <= packetCapacity) return;
    packetBuffer = static_cast<uint8_t*>(MemMgr_Resize(packetBuffer, static_cast<size_t>(size)));
    packetCapacity = size;
}

// Remains of an old connection must not be joined to the first bytes of the next. The new
// connection number makes a ProcessReceived further up the stack stop after its current event.
void zrSocket::ResetStream() {
    pendingLength = 0;
    headLength = 0;
    carryReady = false;
    ++connection;
}

// Blocks until the handshake is done: greeting in, login out, acceptance in. A failed ConnectRaw
// passes its own result on, and a failed handshake gives -1.
int zrSocket::Connect(const char* host, int portNumber) {
    int r = ConnectRaw(host, portNumber);
    if (r != 0) return r;
    if (!receiveBuffer) AllocBuffer(65536);
    // The greeting arrives whole in one read, nothing before or behind it.
    bool ok = WaitForData(HandshakeWaitMs) == NET_GREETING_SIZE &&
              std::memcmp(receiveBuffer, NET_GREETING, NET_GREETING_SIZE) == 0;
    if (ok) ok = Send(NET_LOGIN, NET_LOGIN_SIZE) == NET_LOGIN_SIZE;
    if (ok) {
        // The acceptance may come in pieces, and the server's first packets
        // may come right behind it: those are kept for the next poll.
        uint8_t answer[NET_ACCEPTANCE_SIZE];
        int32_t have = 0;
        const int64_t start = Timing_GetTime();
        while (ok && have < NET_ACCEPTANCE_SIZE) {
            // The 5000 ms cover the whole acceptance, not each piece. The clock counts
            // microseconds, so after 1200000 of them 3800 ms are left.
            int64_t left = HandshakeWaitMs - (Timing_GetTime() - start) / 1000;
            int n = left > 0 ? WaitForData(static_cast<int>(left)) : 0;
            if (n <= 0) {
                ok = false;
                break;
            }
            // If 4 bytes of the acceptance are missing and 10 arrive, take is 4 and the other 6
            // are appended to packetBuffer as the start of the packet stream.
            int32_t take = n < NET_ACCEPTANCE_SIZE - have ? n : NET_ACCEPTANCE_SIZE - have;
            std::memcpy(answer + have, receiveBuffer, static_cast<size_t>(take));
            have += take;
            if (n > take) {
                ReservePacketBuffer(pendingLength + (n - take));
                std::memcpy(packetBuffer + pendingLength, receiveBuffer + take, static_cast<size_t>(n - take));
                pendingLength += n - take;
                carryReady = true;
            }
        }
        ok = ok && std::memcmp(answer, NET_ACCEPTANCE, NET_ACCEPTANCE_SIZE) == 0;
    }
    if (!ok) {
        Close();
        // Also throws away packets kept from behind an acceptance that proved wrong.
        ResetStream();
        return -1;
    }
    g_TraceConsole->Output("Socket Connected.\n");
    return 0;
}

int zrSocket::SendPacket(const void* data, int32_t length) {
    if (length < 0 || length > NET_MAX_PAYLOAD) return -1;
    if (g_NetworkDebug) {
        g_TraceConsole->Output("WRI : ");
        DumpHex(static_cast<const uint8_t*>(data), length);
    }
    const int32_t total = length + NET_HEADER_SIZE;
    // Header and payload are built together so that one Send carries both. This overwrites what
    // was last read into receiveBuffer.
    if (receiveCapacity < total) {
        receiveBuffer = static_cast<uint8_t*>(MemMgr_Resize(receiveBuffer, static_cast<size_t>(total)));
        receiveCapacity = total;
    }
    WriteWord(receiveBuffer, NET_PACKET_MAGIC);
    WriteWord(receiveBuffer + 4, NET_HEADER_SIZE);
    WriteWord(receiveBuffer + 8, static_cast<uint32_t>(length));
    if (length > 0) std::memmove(receiveBuffer + NET_HEADER_SIZE, data, static_cast<size_t>(length));
    int sent = Send(receiveBuffer, total);
    // A short send returns the bytes that went out, header included, so a caller must compare the
    // result with the payload plus the header. Any failure becomes -1.
    return sent == total ? sent : (sent < 0 ? -1 : sent);
}

int zrSocket::SendUDP(const char* host, int portNumber, const void* data, int32_t length) {
    // A bad length gives -2 here, where SendPacket gives -1. The frame built below is the same, so
    // ProcessReceived cuts both kinds alike.
    if (length < 0 || length > NET_MAX_PAYLOAD) return -2;
    const int32_t total = length + NET_HEADER_SIZE;
    if (receiveCapacity < total) {
        receiveBuffer = static_cast<uint8_t*>(MemMgr_Resize(receiveBuffer, static_cast<size_t>(total)));
        receiveCapacity = total;
    }
    WriteWord(receiveBuffer, NET_PACKET_MAGIC);
    WriteWord(receiveBuffer + 4, NET_HEADER_SIZE);
    WriteWord(receiveBuffer + 8, static_cast<uint32_t>(length));
    if (length > 0) std::memmove(receiveBuffer + NET_HEADER_SIZE, data, static_cast<size_t>(length));
    return SendTo(host, portNumber, receiveBuffer, total);
}

// Reads only while bytes are pending, and always from the start of receiveBuffer, so the previous
// read must have been used up. A result of 0 does not tell an idle socket from a closed or failed
// one.
int zrSocket::ReadAvailable() {
    if (!receiveBuffer) return 0;
    int32_t position = 0;
    int32_t room = receiveCapacity;
    int pending;
    while (position < NET_READ_LIMIT && (pending = BytesPending()) > 0) {
        if (pending > room) {
            // With a capacity of 65536, 60000 bytes read and 10000 pending, room is 5536. The
            // buffer grows by 4464 + 16384 to 86384, and room becomes 26384.
            receiveCapacity += (pending - room) + ReceiveGrowth;
            receiveBuffer = static_cast<uint8_t*>(MemMgr_Resize(receiveBuffer, static_cast<size_t>(receiveCapacity)));
            room = receiveCapacity - position;
        }
        int r = Receive(receiveBuffer + position, room, 0);
        if (r <= 0) break;
        position += r;
        room -= r;
    }
    return position;
}

// Returns the size of the first read that brings anything, or 0 when time runs out or the socket
// is given up. Reading comes before the clock test, so even a wait of 0 ms looks once.
int zrSocket::WaitForData(int ms) {
    const int64_t start = Timing_GetTime();
    for (;;) {
        int n = ReadAvailable();
        if (n > 0) return n;
        // A server of this game may be the one to answer.
        Network_PollServers();
        // Given up by an event of that poll: nothing will come.
        if (doomed) return 0;
        if (Timing_GetTime() - start > static_cast<int64_t>(ms) * 1000) return 0;
        if (handle >= 0) {
            pollfd p{handle, POLLIN, 0};
            // Waits 1 ms at a time instead of the full timeout, because a server in this same
            // process can answer only when the loop comes round and polls it.
            poll(&p, 1, 1);
        } else {
            poll(nullptr, 0, 1);
        }
    }
}

// A length of 0 is valid and cuts what is already pending, such as packets Connect kept. A null
// block stands for receiveBuffer.
void zrSocket::ProcessReceived(int32_t length, const uint8_t* block) {
    if (!block) block = receiveBuffer;
    if (length < 0 || (!block && length > 0)) return;
    if (g_NetworkDebug && length > 0) {
        g_TraceConsole->Output("RCV : ");
        DumpHex(block, length);
    }
    NetworkBusy busy;
    const bool stream = KeepsPartialPackets();
    // What waited from earlier reads comes first; the block is copied because
    // the receive buffer also builds the packets the events send.
    int32_t total = pendingLength + length;
    if (total <= 0) {
        carryReady = false;
        return;
    }
    // With 7 bytes pending and 20 new ones, total is 27 and the new bytes go in at offset 7, which
    // joins the two halves of a split packet.
    ReservePacketBuffer(total);
    if (length > 0) std::memcpy(packetBuffer + pendingLength, block, static_cast<size_t>(length));
    // Cleared before any event runs; it is set again only if the cut ends in an unfinished packet.
    pendingLength = 0;
    carryReady = false;
    const uint32_t connectionAtStart = connection;
    const uint8_t* bytes = packetBuffer;
    int32_t position = 0;
    while (position < total) {
        const int32_t left = total - position;
        const uint8_t* at = bytes + position;
        // Near the end fewer than 8 bytes may be left. Three that match count as a possible
        // header, and on a stream they wait for the rest.
        const int32_t fixed = left < 8 ? left : 8;
        const bool headerStart = std::memcmp(at, kHeaderStart, static_cast<size_t>(fixed)) == 0;
        int32_t payload = -1;  // -1: the rest is one event without a header
        bool wait = false;
        if (headerStart && left < NET_HEADER_SIZE) {
            wait = stream;
        } else if (headerStart) {
            const int32_t announced = ReadWord(at + 8);
            // A negative or oversized length is not believed, and the rest then goes out as one
            // raw event. If 100 bytes are announced and 60 are there, a stream waits, while a
            // socket that keeps no partial packets fires what it has.
            if (announced >= 0 && announced <= NET_MAX_PAYLOAD) {
                if (announced <= left - NET_HEADER_SIZE) payload = announced;
                else wait = stream;
            }
        }
        if (wait) {
            // Only the unfinished packet stays, at the start of the buffer.
            std::memmove(packetBuffer, at, static_cast<size_t>(left));
            pendingLength = left;
            return;
        }
        if (payload < 0) {
            FirePacket(slotId, at, left);
            position = total;
        } else {
            // The header is stripped here, while the raw case above passes every byte on. A packet
            // with no payload still fires its event, with size 0.
            FirePacket(slotId, at + NET_HEADER_SIZE, payload);
            position += NET_HEADER_SIZE + payload;
        }
        // The event may have closed, reconnected or given up this socket.
        if (doomed || connection != connectionAtStart) return;
        // A packet the event sent may have moved nothing here: the packet
        // buffer is this cut's own.
        bytes = packetBuffer;
    }
}
