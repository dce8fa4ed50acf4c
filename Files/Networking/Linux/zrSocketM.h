// The thin layer between the networking code and the system's sockets: the
// start-up (nothing to start on POSIX), the last error as the engine's error
// codes and texts, and resolving host names to IPv4 addresses.
//
// Main thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// The networking module's last-error word: the resolver's code after a failed
// resolution, the connect call's result after a raw connect.
extern int32_t g_NetworkLastError;

// Resolver failures as the engine reports them.
constexpr int32_t NET_HOST_NOT_FOUND = 11001;
constexpr int32_t NET_TRY_AGAIN = 11002;
constexpr int32_t NET_RESOLVE_FAILED = 11003;

// Nothing to start on POSIX: ignores SIGPIPE nowhere (sends say MSG_NOSIGNAL).
// Always 0.
int Winsock_Init();
// The engine's code for a system error number (EAGAIN 10035, ECONNREFUSED
// 10061, ...); 0 for one it has no code for.
int Winsock_ErrorCode(int error);
// The text of a code ("Error (WSAEWOULDBLOCK): operation would block\r\n"), or
// null for a code without one.
const char* Winsock_ErrorText(int code);
// Prints the text of the last system error to the trace console; nothing for
// an error without a text.
void Winsock_PrintError();
// The engine's code for a resolver (getaddrinfo) result: 0, 11001, 11002 or 11003.
int Winsock_ResolverCode(int eaiResult);

// A new IPv4 socket address (MemoryManager, port 0) of the host, or null with
// the resolver's code in g_NetworkLastError. "localhost" and dotted addresses
// never ask the resolver.
sockaddr_in* Winsock_ResolveAddress(const char* host);
// A new 16-byte text "%d.%d.%d.%d" of the host's address, or null.
char* Winsock_ResolveText(const char* host);

// Tests put their own resolver in place of the system's: it returns a
// getaddrinfo result code and, for 0, the address. Null restores the system's.
using WinsockResolver = int (*)(const char* host, in_addr* out);
void Winsock_SetResolver(WinsockResolver resolver);
// Where broadcasts go (255.255.255.255 unless a test aims them elsewhere).
void Winsock_SetBroadcastAddress(uint32_t hostOrderAddress);
uint32_t Winsock_BroadcastAddress();
