/*
 * Runs the server through which a remote debugger inspects, pauses and steps the game.
 * TickDebugger serves it from the main loop, Debug_PauseLoop while the game is held, and a poll
 * thread while a modal dialog is open; all go through ServeServer. Requests arrive at
 * Debug_HandleRequest, which sorts out their length and hands complete ones to Dispatch. Handlers
 * mostly act by setting DebugPaused and VM_Step, which the waiting loops then read. Until
 * Debug_StartRemoteInterface succeeds there is no server, and the serving functions return at
 * once.
 */
#include "Files/Debug/Debug_Link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Lines.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Debug/Debug_Requests.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Networking/zrServer.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"

bool g_DebugConnected = false;

namespace {

constexpr int64_t PingInterval = 500000;
constexpr int64_t PollSleepMicroseconds = 16000;
constexpr int64_t PauseSleepMicroseconds = 5000;

// The state of the one link. It can hold a single unfinished request, tied to partialSocket;
// partial stays shorter than partialNeed until the last bytes come. stopFlag is shared with the
// poll thread and is touched only under termMutex.
struct DebugLink {
    zrServer* server = nullptr;
    int port = 0;
    bool waitForDebugger = false;
    std::string pingHost;
    int pingPort = 0;
    bool pinging = false;
    int pingSlot = -1;
    // One interval in the past, so the first ping is due at once even if the clock reads 0: 0 -
    // (-500000) is not below 500000.
    int64_t lastPing = -PingInterval;
    int64_t lastTick = 0;
    float fpsSum = 0;
    int32_t fpsCount = 0;
    int32_t selectedInstance = -1;
    bool lastMouseDown = false;
    // A request whose bytes have not all arrived.
    zrSocket* partialSocket = nullptr;
    std::vector<uint8_t> partial;
    size_t partialNeed = 0;
    // The poll thread while a modal dialog holds the main thread.
    std::thread* pollThread = nullptr;
    std::mutex termMutex;
    bool stopFlag = false;
};

DebugLink g_link;
// No request is ever handled by two threads at once; a request may lead back
// into the link on the same thread (an error raised inside a handler).
std::recursive_mutex g_debuggerLock;

// The pending error has a lock of its own, so storing one does not have to wait for a request that
// is being handled.
std::mutex g_pendingLock;
std::string g_pendingError;
bool g_hasPendingError = false;
const DebugTestLink* g_testLink = nullptr;
float (*g_frameRateSource)() = nullptr;

// Reads the index-th 32-bit word in the machine's byte order; index 3 means bytes 12 to 15. memcpy
// is used because the request may start at an unaligned address.
uint32_t Word(const uint8_t* bytes, int index) {
    uint32_t w;
    std::memcpy(&w, bytes + 4 * index, 4);
    return w;
}

// For these commands word 3 is the total length, header included. For the others the request is
// just the header, and word 3 may be an argument, such as the step kind of command 6. A new
// command with a payload must be added here as well as in Dispatch, or its payload would be read
// as the next request.
bool IsPayloadCommand(uint32_t command) {
    switch (command) {
    case 7: case 8: case 9: case 11: case 12: case 15: case 16: case 17: return true;
    default: return false;
    }
}

void ServeServer() {
    if (!g_link.server) return;
    std::lock_guard<std::recursive_mutex> hold(g_debuggerLock);
    // Process, and with it the handlers it leads to, runs between disarming and arming, so a
    // breakpoint set changed by a request is the one armed afterwards.
    VM_DisarmBreakpoints();
    g_link.server->Process();
    VM_ArmBreakpoints();
}

void SendPing() {
    int64_t now = Timing_GetTime();
    if (now - g_link.lastPing < PingInterval) return;
    // Stamped before the slot is checked, so the interval also limits the console line when
    // nothing can be sent.
    g_link.lastPing = now;
    g_MessageConsole->Output("PingIP %s Port:%d\n", g_link.pingHost.c_str(), g_link.pingPort);
    if (g_link.pingSlot < 0 || g_link.pingSlot >= NET_SLOT_COUNT) return;
    zrSocket* socket = g_NetworkSlots[g_link.pingSlot].socket;
    if (!g_NetworkSlots[g_link.pingSlot].used || !socket) return;
    static const char Ping[8] = {'V', 'N', 'T', ':', 'P', 'i', 'n', 'g'};
    int sent = socket->SendUDP(g_link.pingHost.c_str(), g_link.pingPort, Ping, sizeof Ping);
    g_TraceConsole->Output("---sent= %d\n", sent);
}

void PickInstanceUnderMouse() {
    bool down = (g_RawInput.mouse.down[0] != 0);
    // Only a change of the button counts, so holding it down picks once. A release is merely
    // remembered.
    if (down == g_link.lastMouseDown) return;
    g_link.lastMouseDown = down;
    if (!down) return;
    // A press that hits nothing therefore clears the earlier selection.
    g_link.selectedInstance = -1;
    if (!CurrentRoom) return;
    const float x = static_cast<float>(Window_ViewMouseGetX(0));
    const float y = static_cast<float>(Window_ViewMouseGetY(0));
    // The first hit in the active list's order wins; depth is not compared.
    for (CObjectInstance* instance = CurrentRoom->active.head; instance; instance = instance->next) {
        if (instance->deleted || instance->deactivated) continue;
        if (instance->CollisionPoint(x, y, true)) {
            g_link.selectedInstance = instance->id;
            return;
        }
    }
}

// Serves first and looks at the flag afterwards, so a stop may have to wait for one sleep and one
// more pass.
void PollThreadMain() {
    for (;;) {
        ServeServer();
        bool stop;
        {
            std::lock_guard<std::mutex> guard(g_link.termMutex);
            stop = g_link.stopFlag;
        }
        if (stop) return;
        std::this_thread::sleep_for(std::chrono::microseconds(PollSleepMicroseconds));
    }
}

void ForgetPartial() {
    g_link.partialSocket = nullptr;
    g_link.partial.clear();
    // clear() alone would keep the capacity, which may be large after a long request.
    g_link.partial.shrink_to_fit();
    g_link.partialNeed = 0;
}

// The caller guarantees a full header, and for payload commands that length bytes are present.
// Handlers answer through reply, which may be null.
void Dispatch(zrSocket* socket, IBuffer* reply, const uint8_t* request, int length) {
    const uint32_t command = Word(request, 2);
    switch (command) {
    case 1: Debug_SendProfileUpdate(socket, reply, Word(request, 3), Word(request, 4)); break;
    case 2: Debug_SendGameStructure(socket, reply); break;
    case 3:
        CProfiler::SetPaused(true);
        // No step is pending after a plain pause; a mode of 0 or more would make Debug_PauseLoop
        // return as if one had been asked for.
        VM_Step.mode = -1;
        VM_Step.sourceText = nullptr;
        DebugPaused = 1;
        VM_Step.line = -1;
        break;
    case 4:
        CProfiler::SetPaused(false);
        DebugPaused = 0;
        VM_Step.sourceText = nullptr;
        VM_Step.line = -1;
        Window_BringToFront();
        break;
    case 6: {
        const int32_t kind = static_cast<int32_t>(Word(request, 3));
        const VMFrame* frame = VM_CurrentFrame;
        const VMCodeSource source = frame ? VM_CurrentSource(frame) : VMCodeSource{};
        // Records the line, source text and call depth where the step starts. Without a frame or
        // source text there is no starting line, hence -1.
        if (source.sourceText) {
            VM_Step.line = VM_GetLineNumber(VM_FindLineEntry(source.lineInfo, frame->pc), source.sourceText, nullptr);
            VM_Step.sourceText = source.sourceText;
            VM_Step.callDepth = frame->callDepth;
        } else {
            VM_Step.sourceText = nullptr;
            VM_Step.callDepth = 0;
            VM_Step.line = -1;
        }
        // The pause is lifted for steps too. For kind 1, Debug_PauseLoop sees the mode right after
        // serving and returns true; for kind 5 the mode becomes -1 and the loop ends on the
        // cleared flag, returning false.
        DebugPaused = 0;
        // Only the three kinds step; anything else leaves the game running.
        VM_Step.mode = kind >= 0 && kind <= 2 ? kind : -1;
        break;
    }
    case 8: Debug_SetBreakpoints(request, length); break;
    case 10: Debug_GetUpdate(socket, reply, Word(request, 3)); break;
    case 13: Run_GameRestart(); break;
    case 14:
        if (!reply) break;
        Debug_BeginReply(reply, 14);
        VM_DebugWriteU32(reply, static_cast<uint32_t>(g_link.selectedInstance));
        Debug_SendReply(socket, reply);
        break;
    case 7: case 9: case 11: case 12: case 15: case 16: case 17:
        Debug_HandleDataRequest(command, socket, reply, request, length);
        break;
    default: break;  // 5 and anything unknown: nothing
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and end.

void Debug_InitRemoteInterface() {
    const char* portText = std::getenv("VIMBLE_DEBUGGER_PORT");
    if (!portText || !*portText) return;
    char* end = nullptr;
    long port = std::strtol(portText, &end, 10);
    // The limit is 65534 because the ping uses the next port, and 65535 is the highest there is.
    // Testing *end refuses text with anything after the digits, such as "6500x".
    if (*end || port < 1 || port > 65534) {
        g_TraceConsole->Output("VIMBLE_DEBUGGER_PORT is not a port: %s\n", portText);
        return;
    }
    const char* waitText = std::getenv("VIMBLE_DEBUGGER_WAIT");
    const bool wait = waitText && std::strcmp(waitText, "1") == 0;
    Debug_StartRemoteInterface(static_cast<int>(port), "127.0.0.1", static_cast<int>(port) + 1, wait);
}

bool Debug_StartRemoteInterface(int port, const char* pingHost, int pingPort, bool wait) {
    // Ending the old link first allows a restart on another port. Port 0 thus simply shuts the
    // link down and returns false.
    Debug_EndRemoteInterface();
    if (port <= 0) return false;
    auto* server = new zrServer();
    if (server->Start(0, port, 1, true) != 0) {
        g_TraceConsole->Output("The debugger's port %d could not be opened\n", port);
        delete server;
        return false;
    }
    g_link.server = server;
    g_link.port = port;
    g_link.lastTick = Timing_GetTime();
    if (pingHost && pingPort > 0) {
        g_link.pingHost = pingHost;
        g_link.pingPort = pingPort;
        int slot = Network_AllocSlot();
        if (slot >= 0) {
            auto* socket = new zrSocket(1);
            g_NetworkSlots[slot].socket = socket;
            socket->slotId = slot;
            socket->AllocBuffer(256);
            socket->CreateHandle();
        }
        g_link.pingSlot = slot;
        g_link.pinging = true;
        g_link.lastPing = -PingInterval;
    }
    g_link.waitForDebugger = wait;
    // The debugger's profile updates measure frames unless a report file does.
    if (!CProfiler::Initialised()) CProfiler::Init(nullptr, 0);
    if (wait) {
        // The wait is an ordinary pause: when a request clears DebugPaused, TickDebugger notices
        // and starts the first room.
        DebugPaused = 1;
        g_MessageConsole->Output("...Waiting for debugger to connect...\n");
    }
    return true;
}

void Debug_EndRemoteInterface() {
    // This must come before the lock is taken. The poll thread needs g_debuggerLock in
    // ServeServer, so joining it with the lock held could wait for ever.
    Debug_StopPollThread();
    std::lock_guard<std::recursive_mutex> hold(g_debuggerLock);
    DebuggerDestroyIPSocket();
    if (g_link.server) {
        zrServer* server = g_link.server;
        // Cleared before the teardown, so anything reached from it finds no server to serve.
        g_link.server = nullptr;
        if (server->clients) {
            // Walked from the end, so dropping the current client does not shift the places still
            // to be visited. The listening socket shares the list but is not a client.
            for (int32_t i = server->clients->count - 1; i >= 0; --i) {
                zrSocket* client = server->clients->places[i];
                if (client == server->listeningSocket) continue;
                server->DropClient(client);
                Network_Release(client);
            }
        }
        Network_Release(server);
    }
    if (g_DebugConnected && !g_testLink) Debug_SetConnected(false);
    ForgetPartial();
    g_link.port = 0;
    g_link.waitForDebugger = false;
    g_link.selectedInstance = -1;
    g_link.fpsSum = 0;
    g_link.fpsCount = 0;
}

int Debug_ServerPort() { return g_link.server ? g_link.port : 0; }
bool Debug_WaitingForDebugger() { return g_link.waitForDebugger; }
int32_t Debug_SelectedInstance() { return g_link.selectedInstance; }
void Debug_SetFrameRateSource(float (*source)()) { g_frameRateSource = source; }

// ---------------------------------------------------------------------------
// The tick and the pause.

void TickDebugger() {
    if (!g_link.server) return;
    g_link.lastTick = Timing_GetTime();
    ServeServer();
    // Checked after serving, so a run request handled in this tick also starts the room in this
    // tick. The room is started only if the game is still running and has none yet.
    if (g_link.waitForDebugger && !DebugPaused) {
        g_link.waitForDebugger = false;
        if (GameRunning == 1 && !CurrentRoom && Room_First() >= 0) StartRoom(Room_First(), true);
        DebugPaused = 0;
    }
    if (g_link.pinging) SendPing();
    if (DebugPaused) {
        PickInstanceUnderMouse();
        return;
    }
    // Reached only while not paused, so held ticks do not distort the average.
    g_link.fpsSum += g_frameRateSource ? g_frameRateSource() : static_cast<float>(fps);
    ++g_link.fpsCount;
}

void Debug_Tick() {
    // A test link without a tick function falls through to the real tick, whereas in
    // Debug_PauseLoop any test link replaces the real pause.
    if (g_testLink && g_testLink->tick) return g_testLink->tick();
    TickDebugger();
}

// Runs in place of the main loop until a request resumes or steps, the game closes or the debugger
// goes away. Only a step gives true.
bool Debug_PauseLoop() {
    if (g_testLink) return g_testLink->pause ? g_testLink->pause() : false;
    if (!g_link.server || !g_DebugConnected) return false;
    VM_Step.stopRequested = false;
    DebugPaused = 1;
    while (DebugPaused) {
        PickInstanceUnderMouse();
        g_link.lastTick = Timing_GetTime();
        // The main loop is stuck behind this call, so window messages have to be pumped here for
        // the window to keep responding.
        ProcessMessages();
        // A game being closed is not held.
        if (GameRunning != 1) {
            DebugPaused = 0;
            break;
        }
        ServeServer();
        // Tested before the loop condition, because a step request has also cleared DebugPaused
        // and would otherwise look like a resume.
        if (VM_Step.mode >= 0) return true;
        if (!g_DebugConnected) break;
        Timing_Sleep(PauseSleepMicroseconds);
    }
    return false;
}

void Debug_StartPollThread() {
    // The profiler is paused even when no thread gets started, and Debug_StopPollThread resumes it
    // in either case, so the calls belong in pairs.
    CProfiler::SetPaused(true);
    if (g_link.pollThread || !g_link.server) return;
    VM_Step.stopRequested = false;
    {
        std::lock_guard<std::mutex> guard(g_link.termMutex);
        // Reset before the thread exists; a flag left over from the last stop would end the new
        // thread after one pass.
        g_link.stopFlag = false;
    }
    g_link.pollThread = new std::thread(PollThreadMain);
}

void Debug_StopPollThread() {
    CProfiler::SetPaused(false);
    if (!g_link.pollThread) return;
    {
        std::lock_guard<std::mutex> guard(g_link.termMutex);
        g_link.stopFlag = true;
    }
    g_link.pollThread->join();
    delete g_link.pollThread;
    g_link.pollThread = nullptr;
}

// ---------------------------------------------------------------------------
// Requests.

void Debug_HandleRequest(zrSocket* socket, IBuffer* reply, const uint8_t* request, int available, int* consumed) {
    if (g_testLink && g_testLink->request) return g_testLink->request(request, available, consumed);
    *consumed = DEBUG_HEADER_SIZE;
    if (available < DEBUG_HEADER_SIZE) {
        *consumed = available > 0 ? available : 0;
        return;
    }
    const uint32_t command = Word(request, 2);
    // A command without payload is complete once the header is there, and exactly the header is
    // consumed.
    if (!IsPayloadCommand(command)) return Dispatch(socket, reply, request, DEBUG_HEADER_SIZE);
    const uint32_t length = Word(request, 3);
    // A length shorter than the header or past what is kept cannot be a request:
    // its header alone is taken and the rest is read afresh.
    if (length < static_cast<uint32_t>(DEBUG_HEADER_SIZE) || length > static_cast<uint32_t>(DEBUG_REQUEST_LIMIT)) return;
    // If the length says 100 and 60 bytes are there, all 60 are kept and counted as consumed, and
    // Debug_ContinueRequest waits for the other 40.
    if (length > static_cast<uint32_t>(available)) {
        g_link.partialSocket = socket;
        g_link.partial.assign(request, request + available);
        g_link.partialNeed = length;
        *consumed = available;
        return;
    }
    *consumed = static_cast<int>(length);
    Dispatch(socket, reply, request, static_cast<int>(length));
}

bool Debug_RequestWaiting(const zrSocket* socket) {
    return socket && g_link.partialSocket == socket && g_link.partialNeed > 0;
}

int Debug_ContinueRequest(zrSocket* socket, const uint8_t* bytes, int length) {
    if (!Debug_RequestWaiting(socket) || length <= 0) return 0;
    // Takes no more than is missing. If 40 bytes are missing and 64 arrive, 40 are taken and
    // returned as the count; the other 24 belong to whatever follows and stay with the caller.
    size_t take = g_link.partialNeed - g_link.partial.size();
    if (take > static_cast<size_t>(length)) take = static_cast<size_t>(length);
    g_link.partial.insert(g_link.partial.end(), bytes, bytes + take);
    if (g_link.partial.size() == g_link.partialNeed) {
        std::vector<uint8_t> request;
        // The bytes are moved out and the waiting state cleared before dispatching, so a handler
        // that disconnects or re-enters the link cannot free the request it is reading.
        request.swap(g_link.partial);
        ForgetPartial();
        if (socket->replyBuffer) socket->replyBuffer->Seek(0, 0);
        Dispatch(socket, socket->replyBuffer, request.data(), static_cast<int>(request.size()));
    }
    return static_cast<int>(take);
}

void Debug_SetConnected(bool connected) {
    if (g_testLink) return;
    g_DebugConnected = connected;
    if (connected) {
        g_MessageConsole->Output("Debugger connected\n");
        return;
    }
    // The rest of a half-received request will not come now, so it must not be left waiting.
    ForgetPartial();
    g_MessageConsole->Output("Debugger disconnected\n");
    Run_SleepEnabled = 1;
    CProfiler::SetEnabled(false);
}

void Debug_SetPaused(bool paused) {
    if (g_testLink) return;
    CProfiler::SetPaused(paused);
    DebugPaused = paused ? 1 : 0;
    VM_Step.line = -1;
    VM_Step.sourceText = nullptr;
    if (!paused) {
        // Resuming also drops a pending step; pausing leaves the mode alone.
        VM_Step.mode = -1;
        Window_BringToFront();
    }
}

void Debug_ClearBreakpoints() {
    if (g_testLink) return;
    VM_ClearBreakpoints();
}

void DebuggerDestroyIPSocket() {
    // A second call finds the slot already -1 and destroys nothing, so both a login and the end of
    // the link may call this.
    if (g_link.pingSlot >= 0) {
        g_MessageConsole->Output("DebuggerDestroyIPSocket\n");
        Network_DestroySlot(g_link.pingSlot);
        g_link.pingSlot = -1;
    }
    g_link.pinging = false;
}

void Debug_InstallTestLink(const DebugTestLink* link) {
    // Only the pointer is kept, so the link must outlive its installation.
    g_testLink = link;
    g_DebugConnected = link != nullptr;
}

void Debug_SetPendingError(const char* text) {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    // A separate flag lets an empty text count as pending, which the string alone could not show.
    g_hasPendingError = text != nullptr;
    g_pendingError = text ? text : "";
}

const char* Debug_PendingError() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    // The pointer leads into the stored string and is good only until the next
    // Debug_SetPendingError.
    return g_hasPendingError ? g_pendingError.c_str() : nullptr;
}

// ---------------------------------------------------------------------------
// What the replies read of the link.

bool Debug_LinkPaused() { return DebugPaused != 0; }

// Averages the ticks since the last call and starts afresh, so each has its own span. Rates of 59
// and 60 give 119 / 2 = 59.5, cut to 59; no ticks give 0.
int32_t Debug_TakeAverageFrameRate() {
    int32_t average = g_link.fpsCount > 0 ? static_cast<int32_t>(g_link.fpsSum / static_cast<float>(g_link.fpsCount)) : 0;
    g_link.fpsSum = 0;
    g_link.fpsCount = 0;
    return average;
}

int64_t Debug_LinkBufferBytes(IBuffer* reply) {
    int64_t bytes = g_link.server ? g_link.server->receiveCapacity : 0;
    if (reply) bytes += reply->GetSize();
    return bytes;
}
