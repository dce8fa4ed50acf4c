#include "Files/Debug/Debug_Link.h"

#include <mutex>
#include <string>

bool g_DebugConnected = false;

namespace {
std::mutex g_pendingLock;
std::string g_pendingError;
bool g_hasPendingError = false;
const DebugTestLink* g_testLink = nullptr;
}  // namespace


// With no link there is no debugger to hold the game: it goes on at once.
bool Debug_PauseLoop() { return g_testLink && g_testLink->pause ? g_testLink->pause() : false; }

void Debug_Tick() {
    if (g_testLink && g_testLink->tick) g_testLink->tick();
}

void Debug_HandleRequest(zrSocket*, IBuffer*, const uint8_t* request, int available, int* consumed) {
    if (g_testLink && g_testLink->request) g_testLink->request(request, available, consumed);
}
void Debug_SetConnected(bool) {}
void Debug_SetPaused(bool) {}
void Debug_ClearBreakpoints() {}
void DebuggerDestroyIPSocket() {}

void Debug_InstallTestLink(const DebugTestLink* link) {
    g_testLink = link;
    g_DebugConnected = link != nullptr;
}

void Debug_SetPendingError(const char* text) {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    g_hasPendingError = text != nullptr;
    g_pendingError = text ? text : "";
}

const char* Debug_PendingError() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    return g_hasPendingError ? g_pendingError.c_str() : nullptr;
}
