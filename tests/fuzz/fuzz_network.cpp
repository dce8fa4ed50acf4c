// Feeds arbitrary bytes, cut at arbitrary points, to what a peer's bytes reach:
// the packet cutting of a socket (stream or datagram) and a server's login and
// routing of one client, in every login state, for game and debugger clients.
// The first byte picks the path; then each cut is one length byte followed by
// that many bytes (fewer at the end).
#include <cstdint>
#include <cstring>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Networking/Networking_Manager.h"
#include "Files/Networking/zrServer.h"
#include "Files/Networking/zrSocket.h"
#include "Files/Support/Support_DSTable.h"

namespace {

// The debugger's handler moves the count as the request's own words say,
// anywhere from nothing to far past the bytes given.
void Request(const uint8_t* bytes, int available, int* consumed) {
    volatile uint8_t last = bytes[available - 1];
    (void)last;
    *consumed = static_cast<int>(static_cast<int8_t>(bytes[8])) * 7;
}
const DebugTestLink kLink = {nullptr, nullptr, Request};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = bytes[0];
    ++bytes;
    --size;
    Debug_InstallTestLink(&kLink);
    const int type = mode & 1;
    const bool viaServer = mode & 2;
    const bool debugger = mode & 4;
    const int state = (mode >> 3) & 3;
    {
        NetworkBusy hold;  // whatever the server gives up stays readable until here
        zrServer server;
        auto* socket = new zrSocket(type);
        socket->debugger = debugger;
        socket->state = state;
        socket->accepted = viaServer;
        int slot = -1;
        if (viaServer && !debugger) {
            slot = Network_AllocSlot();
            Network_SetSlotSocket(slot, socket);
            server.AddClient(socket);
            ++server.clientCount;
        }
        size_t at = 0;
        while (at < size && !socket->doomed) {
            size_t length = bytes[at++];
            if (length > size - at) length = size - at;
            // Each cut in a block of its own, so a read past it is caught.
            auto* block = new uint8_t[length ? length : 1];
            std::memcpy(block, bytes + at, length);
            if (viaServer) server.HandleData(socket, block, static_cast<int32_t>(length));
            else socket->ProcessReceived(static_cast<int32_t>(length), block);
            delete[] block;
            at += length;
            if (socket->PendingBytes() > static_cast<int32_t>(size) || socket->PendingBytes() < 0) __builtin_trap();
        }
        if (!socket->doomed) {
            if (slot >= 0) Network_FreeSlotOfSocket(socket);
            else delete socket;
        }
    }
    Debug_InstallTestLink(nullptr);
    Buffer_FreeAll();
    DS_ResetTables();
    return 0;
}
