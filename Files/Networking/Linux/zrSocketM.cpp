/*
 * Puts the networking code on POSIX sockets: it resolves hosts, turns system and resolver errors
 * into the engine's codes, and holds the zrSocket methods that make system calls. Create,
 * CreateHandle or ConnectRaw gives a zrSocket its handle, the send and receive methods use it, and
 * Close or Destroy ends it; a negative handle means none. Receives return at once, while Send may
 * wait for room up to the write time-out. The resolver hook, the broadcast address and
 * g_NetworkLastError are shared by all sockets.
 */
#include "Files/Networking/Linux/zrSocketM.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Files/Debug/Debug_Console.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Run/Run_Timing.h"
#include "Platform/MemoryManager.h"

int32_t g_NetworkLastError = 0;

namespace {

WinsockResolver g_resolver = nullptr;
// Kept in host byte order; SendBroadcast converts it with htonl.
uint32_t g_broadcastAddress = INADDR_BROADCAST;

constexpr int ConnectTimeoutMs = 5000;

struct ErrorRow {
    int error;
    int code;
    const char* text;
};
// Searched both by system error and by code, so each value should stand in one row only. The -1
// row can be found by its code but matches no real errno, as those are positive.
const ErrorRow kErrors[] = {
    {EINTR, 10004, "Error (WSAEINTR): interrupted system call\r\n"},
    {EBADF, 10009, "Error (WSAEBADF): bad file number\r\n"},
    {EACCES, 10013, "Error (WSAEACCES): permission denied\r\n"},
    {EFAULT, 10014, "Error (WSAEFAULT): bad address\r\n"},
    {EINVAL, 10022, "Error (WSAEINVAL): invalid argument\r\n"},
    {EMFILE, 10024, "Error (WSAEMFILE): too many open files\r\n"},
    {EAGAIN, 10035, "Error (WSAEWOULDBLOCK): operation would block\r\n"},
    {EINPROGRESS, 10036, "Error (WSAEINPROGRESS): operation now in progress\r\n"},
    {EALREADY, 10037, "Error (WSAEALREADY): operation already in progress\r\n"},
    {ENOTSOCK, 10038, "Error (WSAENOTSOCK): socket operation on non-socket\r\n"},
    {EDESTADDRREQ, 10039, "Error (WSAEDESTADDRREQ): destination address required\r\n"},
    {EPROTOTYPE, 10041, "Error (WSAEPROTOTYPE): protocol wrong type for socket\r\n"},
    {EPROTONOSUPPORT, 10043, "Error (WSAEPROTONOSUPPORT): protocol not suppported\r\n"},
    {EOPNOTSUPP, 10045, "Error (WSAEOPNOTSUPP): operation not supported on socket\r\n"},
    {ETIMEDOUT, 10060, "Error (WSAETIMEDOUT): Connection timed out.\r\n"},
    {ECONNREFUSED, 10061, "Error (WSAECONNREFUSED): Connection refused.\r\n"},
    // No system error stands for it; the text is kept for the code.
    {-1, 10108, "Error (WSASERVICE_NOT_FOUND): (Winsock2)\r\n"},
};

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void SetBlocking(int handle, bool blocking) {
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0) return;
    // F_SETFL replaces the whole set of status flags, so the ones read above are carried over.
    fcntl(handle, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Takes a pointer so that the handle becomes -1 after closing. A second call then answers -1
// instead of closing a descriptor number that the system may have given to something else.
int CloseHandle(int* handle) {
    if (*handle < 0) return -1;
    shutdown(*handle, SHUT_RDWR);
    close(*handle);
    *handle = -1;
    return 0;
}

// Waits for the handle to be writable, up to ms; false on time-out or error.
bool WaitWritable(int handle, int ms) {
    pollfd p{handle, POLLOUT, 0};
    int r;
    // A signal is no failure: the poll starts again with the full ms.
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    // An error or hang-up also ends the wait as true, because the caller's next call, SO_ERROR or
    // send, then tells what happened.
    return r > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP));
}

// One datagram to an address; 0 all sent, -2 the send failed, -3 short.
int SendDatagram(int handle, const sockaddr_in* to, const void* data, int32_t length) {
    ssize_t sent = sendto(handle, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(to), sizeof *to);
    if (sent < 0) return -2;
    return sent < length ? -3 : 0;
}

}  // namespace

int Winsock_Init() { return 0; }

int Winsock_ErrorCode(int error) {
    // POSIX lets the two names have different numbers; folding them lets one row serve both.
    if (error == EWOULDBLOCK) error = EAGAIN;
    for (const ErrorRow& row : kErrors)
        if (row.error == error) return row.code;
    return 0;
}

const char* Winsock_ErrorText(int code) {
    for (const ErrorRow& row : kErrors)
        if (row.code == code) return row.text;
    return nullptr;
}

void Winsock_PrintError() {
    // Reads errno, so it must run straight after the failed call, before another call overwrites
    // it.
    if (const char* text = Winsock_ErrorText(Winsock_ErrorCode(errno))) g_TraceConsole->Output("%s", text);
}

int Winsock_ResolverCode(int eaiResult) {
    switch (eaiResult) {
        case 0: return 0;
        case EAI_NONAME:
#ifdef EAI_NODATA
        // Some system headers lack this name, hence the guard. Where present it stands for a host
        // without an address, which is reported like an unknown host.
        case EAI_NODATA:
#endif
            return NET_HOST_NOT_FOUND;
        case EAI_AGAIN: return NET_TRY_AGAIN;
        default: return NET_RESOLVE_FAILED;
    }
}

void Winsock_SetResolver(WinsockResolver resolver) { g_resolver = resolver; }
void Winsock_SetBroadcastAddress(uint32_t hostOrderAddress) { g_broadcastAddress = hostOrderAddress; }
uint32_t Winsock_BroadcastAddress() { return g_broadcastAddress; }

// The caller owns the address and releases it with MemMgr_Free. A dotted host returns before
// g_NetworkLastError is touched, so an older value stays there; a lookup writes it even on
// success, as 0.
sockaddr_in* Winsock_ResolveAddress(const char* host) {
    auto* address = static_cast<sockaddr_in*>(MemMgr_Alloc(sizeof(sockaddr_in)));
    address->sin_family = AF_INET;
    if (!host) host = "";
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    in_addr dotted;
    // inet_pton takes only the full four-part form; a short form such as "127.1" goes on to the
    // resolver.
    if (inet_pton(AF_INET, host, &dotted) == 1) {
        address->sin_addr = dotted;
        return address;
    }
    int result;
    in_addr found{};
    if (g_resolver) {
        result = g_resolver(host, &found);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        result = getaddrinfo(host, nullptr, &hints, &list);
        // Only the first address is used. The hints ask for AF_INET alone, which makes the cast
        // valid, and the address is copied out before the list is freed. A success with no address
        // counts as an unknown name.
        if (result == 0 && list && list->ai_addr) found = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        else if (result == 0) result = EAI_NONAME;
        if (list) freeaddrinfo(list);
    }
    g_NetworkLastError = Winsock_ResolverCode(result);
    if (result != 0) {
        MemMgr_Free(address);
        return nullptr;
    }
    address->sin_addr = found;
    return address;
}

char* Winsock_ResolveText(const char* host) {
    sockaddr_in* address = Winsock_ResolveAddress(host);
    if (!address) return nullptr;
    auto* text = static_cast<char*>(MemMgr_Alloc(16));
    // s_addr is in network byte order, so its bytes in memory already stand in the order they are
    // written, whatever the machine's own order.
    const auto* b = reinterpret_cast<const uint8_t*>(&address->sin_addr.s_addr);
    std::snprintf(text, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    MemMgr_Free(address);
    return text;
}

// ---------------------------------------------------------------------------
// The socket's system calls.

int zrSocket::CreateHandle() {
    // SOCK_CLOEXEC keeps programs started by this process from inheriting the handle.
    if (type == 1) handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    else handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return handle;
}

// 0 when the socket is ready. If an option fails, its error is returned while the handle stays
// open in the object, for the caller to close.
int zrSocket::Create() {
    if (type != 0 && type != 1) return -1;
    if (CreateHandle() < 0) {
        g_TraceConsole->Output("Error: Can't create socket\n");
        return -1;
    }
    if (type == 1) return 0;  // datagram handles take none of the stream options
    // A listening port comes back at once after a server ends. (Not for
    // datagrams: there it would let two servers share a port.)
    int on = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Turns off Nagle's algorithm, so small packets leave at once instead of waiting to be joined
    // with later ones.
    int r = setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (r != 0) return r;
    // With lingering off, close returns immediately and the system goes on delivering queued data
    // by itself.
    linger off{0, 0};
    r = setsockopt(handle, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    if (r != 0) return r;
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0)
        g_TraceConsole->Output("Error: Can't put sopcket into ASYNC mode\n");
    // Applies the stored time-outs to the new handle, since socket options do not carry over from
    // an earlier one.
    return SetTimeouts(readTimeout, writeTimeout);
}

int zrSocket::Bind(const sockaddr_in* address, int length) {
    int r = bind(handle, reinterpret_cast<const sockaddr*>(address), static_cast<socklen_t>(length));
    if (r < 0) g_TraceConsole->Output("Error: Can't bind port\n");
    return r;
}

int zrSocket::Listen(int backlog) {
    int r = listen(handle, backlog);
    if (r < 0) g_TraceConsole->Output("Error: Can't listen to socket\n");
    return r;
}

int zrSocket::Accept() {
    socklen_t length = sizeof peerAddress;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so both
    // flags are asked for here, in the same call.
    int accepted = accept4(handle, reinterpret_cast<sockaddr*>(&peerAddress), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    addressLength = static_cast<int32_t>(length);
    if (accepted < 0) {
        // An empty queue is no failure worth a line: the poll simply found nothing more.
        if (!WouldBlock(errno)) Winsock_PrintError();
        return -1;
    }
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return accepted;
}

int zrSocket::Receive(void* buffer, int32_t size, int flagsIn) {
    if (size <= 0) return 0;
    // MSG_DONTWAIT is needed because ConnectRaw leaves its handle blocking. The answer is recv's
    // own: -1 with errno EAGAIN when nothing is waiting, 0 when the peer has closed the stream.
    return static_cast<int>(recv(handle, buffer, static_cast<size_t>(size), flagsIn | flags | MSG_DONTWAIT));
}

int zrSocket::ReceiveFrom(void* buffer, int32_t size, int flagsIn) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // A negative size counts as 0, since the cast would turn it into a huge one. A datagram longer
    // than size loses its tail.
    ssize_t r = recvfrom(handle, buffer, static_cast<size_t>(size > 0 ? size : 0), flagsIn | flags | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &length);
    // ipText and port hold the sender of the latest datagram and are overwritten by the next; a
    // failed read leaves them as they were.
    if (r >= 0) {
        const auto* b = reinterpret_cast<const uint8_t*>(&from.sin_addr.s_addr);
        std::snprintf(ipText, sizeof ipText, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        port = ntohs(from.sin_port);
    }
    return static_cast<int>(r);
}

int zrSocket::BytesPending() {
    int pending = 0;
    // Answers 1 when the amount cannot be asked, so 1 does not prove that a byte is waiting.
    if (handle < 0 || ioctl(handle, FIONREAD, &pending) != 0) return 1;
    return pending;
}

int zrSocket::Send(const void* data, int32_t length) {
    if (handle < 0 || length < 0) return -1;
    // A non-blocking handle may take part of a large send: the rest follows as
    // room appears, up to the write time-out, so a packet never goes out torn.
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t sent = 0;
    const int64_t start = Timing_GetTime();
    // In the unit of Timing_GetTime, a thousand to the millisecond: a write time-out of 0 or less
    // falls back to 120 ms, or 120000.
    const int64_t limit = static_cast<int64_t>(writeTimeout > 0 ? writeTimeout : 120) * 1000;
    while (sent < length) {
        // MSG_NOSIGNAL makes a broken connection an EPIPE error instead of a SIGPIPE, which by
        // default would end the process.
        ssize_t r = send(handle, bytes + sent, static_cast<size_t>(length - sent), flags | MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<int32_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && WouldBlock(errno)) {
            int64_t left = limit - (Timing_GetTime() - start);
            // Rounded up to whole milliseconds: 1500 left waits 2 ms, and 1 left still waits 1 ms
            // instead of polling with 0 in a tight loop.
            if (left > 0 && WaitWritable(handle, static_cast<int>((left + 999) / 1000))) continue;
        }
        break;
    }
    // -1 only when nothing went out. After a time-out midway the answer is the part sent, so
    // callers must compare it with length.
    if (sent == 0 && length > 0) return -1;
    return sent;
}

int zrSocket::SetTimeouts(int readMs, int writeMs) {
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. For the
    // system, zero means waiting without limit.
    timeval read{readMs / 1000, (readMs % 1000) * 1000};
    int r = setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read);
    if (r != 0) return r;
    timeval write{writeMs / 1000, (writeMs % 1000) * 1000};
    return setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &write, sizeof write);
}

int zrSocket::Close() { return CloseHandle(&handle); }

// Unlike Close, also gives up the buffers and the broadcast handle.
void zrSocket::Destroy() {
    FreeBuffers();
    CloseHandle(&handle);
    CloseHandle(&broadcastHandle);
}

// Returns 0 when connected, -1 when the connection failed, or the resolver's code when the host
// was not found. In that last case the present connection is left untouched, because resolving
// comes first.
int zrSocket::ConnectRaw(const char* host, int portNumber) {
    sockaddr_in* address = Winsock_ResolveAddress(host);
    if (!address) return g_NetworkLastError;
    const auto* b = reinterpret_cast<const uint8_t*>(&address->sin_addr.s_addr);
    std::snprintf(ipText, sizeof ipText, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    address->sin_port = htons(static_cast<uint16_t>(portNumber));
    // Must come before CreateHandle, which overwrites handle and would leak an open one.
    Close();
    ResetStream();
    int result = -1;
    if (CreateHandle() >= 0) {
        int on = 1;
        setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Connected within the time-out or not at all; the handle is blocking again after.
        SetBlocking(handle, false);
        int r = connect(handle, reinterpret_cast<const sockaddr*>(address), sizeof *address);
        if (r == 0) {
            result = 0;
        } else if (errno == EINPROGRESS && WaitWritable(handle, ConnectTimeoutMs)) {
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) result = 0;
        }
        if (result == 0) SetBlocking(handle, true);
        else Close();
    }
    MemMgr_Free(address);
    g_NetworkLastError = result;
    return result;
}

// Sends from the socket's own handle, so that must exist already. Besides SendDatagram's answers
// it can return the resolver's positive code.
int zrSocket::SendTo(const char* host, int portNumber, const void* data, int32_t length) {
    sockaddr_in* address = Winsock_ResolveAddress(host);
    if (!address) return g_NetworkLastError;
    address->sin_port = htons(static_cast<uint16_t>(portNumber));
    int r = SendDatagram(handle, address, data, length);
    MemMgr_Free(address);
    return r;
}

int zrSocket::SendBroadcast(int portNumber, const void* data, int32_t length) {
    // Made at the first broadcast and kept until Destroy. Being separate from handle, it lets a
    // stream socket broadcast as well.
    if (broadcastHandle < 0) {
        broadcastHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (broadcastHandle < 0) return -1;
        int on = 1;
        // Without this option the system refuses to send to a broadcast address.
        setsockopt(broadcastHandle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(portNumber));
    to.sin_addr.s_addr = htonl(g_broadcastAddress);
    return SendDatagram(broadcastHandle, &to, data, length);
}
