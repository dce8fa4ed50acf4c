// The remote-debugger link as the rest of the engine sees it. No link is built
// yet: nothing ever connects, so every caller takes its own path for a game
// without a debugger.
#pragma once

#include <cstdint>

// True while a remote debugger is connected; never, until the link exists
// (or a test link is installed).
extern bool g_DebugConnected;
inline bool Debug_IsConnected() { return g_DebugConnected; }

// Serves the debugger's pending requests during a long run of the interpreter.
void Debug_Tick();

// A stand-in for the link, for tests of the interpreter's debugger paths: while
// installed it counts as connected; pause runs for each pause (its result as
// Debug_PauseLoop's), tick for each tick and request (when set) for each request
// a server routes. Null uninstalls.
struct DebugTestLink {
    bool (*pause)();
    void (*tick)();
    void (*request)(const uint8_t* bytes, int available, int* consumed) = nullptr;
};
void Debug_InstallTestLink(const DebugTestLink* link);

// Holds the game while the debugger keeps it paused; true when a step was asked
// for, false when the game was resumed. Without a connection nothing holds the
// game and it returns false at once.
bool Debug_PauseLoop();

// What the network servers hand the debugger. None of them acts yet: with no
// link, a debugger client's login, requests and disconnect change nothing.
class zrSocket;
class IBuffer;
// One request (words 0xBE11C0DE, 44, ...) at request, of which available bytes
// are there; consumed comes in as 44 and goes out as the bytes the request used.
void Debug_HandleRequest(zrSocket* socket, IBuffer* reply, const uint8_t* request, int available, int* consumed);
// A debugger client logged in (true) or went away (false).
void Debug_SetConnected(bool connected);
// Holds or resumes the game for the debugger.
void Debug_SetPaused(bool paused);
void Debug_ClearBreakpoints();
// Ends the discovery ping once a debugger client has logged in.
void DebuggerDestroyIPSocket();

// The run-time error text the debugger sends with its next update: a copy is kept
// (null clears it). Debug_PendingError is null when none is pending.
void Debug_SetPendingError(const char* text);
const char* Debug_PendingError();
