// Feeds arbitrary requests to the remote debugger's request handler: the bytes
// after the fixed magic and header size are the debugger's, cut at an arbitrary
// point so that long requests also arrive in pieces. A few data structures and
// a buffer exist for the requests to name.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Run.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Requests.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_DSTable.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSGrid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    const size_t cut = bytes[0];
    ++bytes;
    --size;
    // The request: magic and header size fixed, everything else from the input.
    std::vector<uint8_t> request(8 + size);
    const uint32_t head[2] = {DEBUG_REQUEST_MAGIC, 44};
    std::memcpy(request.data(), head, 8);
    std::memcpy(request.data() + 8, bytes, size);
    DSList_Create();
    DSGrid_Create(3, 4);
    Buffer_Create(2500, 1, 1);
    // A debugger socket without a connection: replies are built and their send fails.
    zrSocket debugger(0);
    debugger.debugger = true;
    debugger.replyBuffer = new Buffer_Standard(64, eBuffer_Grow, 1);
    zrSocket* socket = &debugger;
    IBuffer& reply = *debugger.replyBuffer;
    const int available = static_cast<int>(cut < request.size() ? (cut < 44 ? request.size() : cut) : request.size());
    int at = 0;
    while (at < static_cast<int>(request.size())) {
        int left = static_cast<int>(request.size()) - at;
        int given = left < available ? left : available;
        int used;
        if (Debug_RequestWaiting(socket)) {
            used = Debug_ContinueRequest(socket, request.data() + at, given);
        } else {
            if (given < 44 || std::memcmp(request.data() + at, head, 8) != 0) break;
            // Each piece in a block of its own, so a read past it is caught.
            std::vector<uint8_t> piece(request.begin() + at, request.begin() + at + given);
            used = 44;
            reply.Seek(0, 0);
            Debug_HandleRequest(socket, &reply, piece.data(), given, &used);
        }
        if (used <= 0) break;
        at += used;
    }
    // Whatever it asked, the game is left as it was found.
    Debug_SetConnected(false);
    Run_SleepEnabled = 1;
    VM_ClearBreakpoints();
    DebugPaused = 0;
    VM_Step = VMStepState{};
    Buffer_FreeAll();
    DS_ResetTables();
    return 0;
}
