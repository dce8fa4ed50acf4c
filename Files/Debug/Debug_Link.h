// The remote-debugger link as the rest of the engine sees it. The link is inert
// (no server, never connected) unless the start-up step finds a debugger port in
// the environment: VIMBLE_DEBUGGER_PORT names the TCP port of the server, bound
// to 127.0.0.1, which pings 127.0.0.1 at the next port until a debugger logs in;
// VIMBLE_DEBUGGER_WAIT=1 holds the first room until the debugger lets the game run.
#pragma once

#include <cstdint>

// True while a remote debugger is connected (or a test link is installed).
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

// The start-up step: the server and the ping when the environment asks for them.
void Debug_InitRemoteInterface();
// The same with the port, ping target and wait given (0 for the port: inert).
// False when the server could not be started.
bool Debug_StartRemoteInterface(int port, const char* pingHost, int pingPort, bool wait);
// The end of a run: the server, its client and the ping go.
void Debug_EndRemoteInterface();
// The TCP port the server listens on (0 without one).
int Debug_ServerPort();
// Once per main-loop tick after the frame.
void TickDebugger();
// Set while the first room waits for the debugger's first run.
bool Debug_WaitingForDebugger();
// A modal dialog holds the main thread: the debugger is served on a thread of
// its own meanwhile.
void Debug_StartPollThread();
void Debug_StopPollThread();
// The instance the debugger picked with the mouse while paused, -1 for none.
int32_t Debug_SelectedInstance();

// What the network servers hand the debugger.
class zrSocket;
class IBuffer;
// One request (words 0xBE11C0DE, 44, ...) at request, of which available bytes
// are there; consumed comes in as 44 and goes out as the bytes the request used.
// A request longer than what arrived is kept, and completed by the bytes
// Debug_ContinueRequest is given.
void Debug_HandleRequest(zrSocket* socket, IBuffer* reply, const uint8_t* request, int available, int* consumed);
// Whether the socket has a request waiting for the rest of its bytes.
bool Debug_RequestWaiting(const zrSocket* socket);
// Takes what the waiting request still needs of the bytes; the count taken.
int Debug_ContinueRequest(zrSocket* socket, const uint8_t* bytes, int length);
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

// The frame rate the link adds up for its profile updates (the overlay's rate
// once it measures one; the main loop's whole-second count until then).
void Debug_SetFrameRateSource(float (*source)());
