#include "Files/Room/Room_Main.h"

#include "Files/Base/NameTable.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"

namespace {
NameTable g_names;
}

const char* Room_Name(int index) {
    const char* name = g_names.Get(index);
    return name ? name : "<undefined>";
}
int Room_Find(const char* name) { return g_names.Find(name); }
void Room_SetName(int index, const char* name) { g_names.Set(index, name); }
int Room_Count() { return g_names.Count(); }
void Room_ClearNames() { g_names.Clear(); }

int32_t LastTileId = 0;

void Room_SetLastTileId(int32_t id) { LastTileId = id; }

namespace {
int32_t* g_roomOrder = nullptr;  // managed
int g_roomOrderCount = 0;

void FreeRoomOrder() {
    MemMgr_Free(g_roomOrder);
    g_roomOrder = nullptr;
    g_roomOrderCount = 0;
}
}  // namespace

void Room_Init() {
    Room_ClearNames();
    FreeRoomOrder();
}

bool Room_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)chunk;
    (void)length;
    (void)data;
    return true;
}

bool RoomOrder_Load() {
    FreeRoomOrder();
    int count = IFFWad_RoomOrderCount();
    if (count <= 0) return true;
    g_roomOrder = static_cast<int32_t*>(MemMgr_AllocRaw(sizeof(int32_t) * static_cast<size_t>(count)));
    for (int i = 0; i < count; ++i) g_roomOrder[i] = IFFWad_RoomOrderEntry(i);
    g_roomOrderCount = count;
    return true;
}

int RoomOrder_Count() { return g_roomOrderCount; }

int32_t RoomOrder_Get(int i) { return i >= 0 && i < g_roomOrderCount ? g_roomOrder[i] : -1; }
