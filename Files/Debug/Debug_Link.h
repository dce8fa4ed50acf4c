// The remote-debugger link as the rest of the engine sees it. No link is built
// yet: nothing ever connects, so every caller takes its own path for a game
// without a debugger.
#pragma once

// True while a remote debugger is connected; never, until the link exists
// (or a test link is installed).
extern bool g_DebugConnected;
inline bool Debug_IsConnected() { return g_DebugConnected; }

// Serves the debugger's pending requests during a long run of the interpreter.
void Debug_Tick();

// A stand-in for the link, for tests of the interpreter's debugger paths: while
// installed it counts as connected; pause runs for each pause (its result as
// Debug_PauseLoop's) and tick for each tick. Null uninstalls.
struct DebugTestLink {
    bool (*pause)();
    void (*tick)();
};
void Debug_InstallTestLink(const DebugTestLink* link);

// Holds the game while the debugger keeps it paused; true when a step was asked
// for, false when the game was resumed. Without a connection nothing holds the
// game and it returns false at once.
bool Debug_PauseLoop();

// The run-time error text the debugger sends with its next update: a copy is kept
// (null clears it). Debug_PendingError is null when none is pending.
void Debug_SetPendingError(const char* text);
const char* Debug_PendingError();
