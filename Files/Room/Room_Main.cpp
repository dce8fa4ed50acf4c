/*
 * Keeps the game's rooms in two parallel arrays, records and names, both indexed by room number
 * and both sized by one shared count. Loading replaces the whole table from the game data,
 * preparation then compiles the room code that is still source text, and the run-time calls
 * append, copy or replace records. A slot may be null, so a number within the count does not prove
 * that a room exists. The playing order is a separate array of room numbers, loaded on its own and
 * used for the first, last, previous and next room.
 */
#include "Files/Room/Room_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "Platform/MemoryManager.h"

namespace {

CGameRoom** g_rooms = nullptr;  // managed; null for an empty slot
char** g_names = nullptr;       // managed copies; null for an empty slot
int g_count = 0;

int32_t* g_roomOrder = nullptr;  // managed
int g_roomOrderCount = 0;

// Only ever enlarges the table. The added slots are set to null because ClearTable deletes
// whatever each slot holds and the look-ups take null to mean no room.
void Grow(int count) {
    if (count <= g_count) return;
    size_t n = static_cast<size_t>(count);
    MemoryManager::ResizeStored(&g_rooms, sizeof(CGameRoom*) * n, __FILE__, __LINE__);
    MemoryManager::ResizeStored(&g_names, sizeof(char*) * n, __FILE__, __LINE__);
    for (int i = g_count; i < count; ++i) {
        g_rooms[i] = nullptr;
        g_names[i] = nullptr;
    }
    g_count = count;
}

// Leaves null arrays and a zero count, so the table can be filled again or cleared twice. Pointers
// from Room_Get and Room_Name dangle afterwards.
void ClearTable() {
    for (int i = 0; i < g_count; ++i) {
        delete g_rooms[i];
        MemMgr_Free(g_names[i]);
    }
    MemMgr_Free(g_rooms);
    MemMgr_Free(g_names);
    g_rooms = nullptr;
    g_names = nullptr;
    g_count = 0;
}

void FreeRoomOrder() {
    MemMgr_Free(g_roomOrder);
    g_roomOrder = nullptr;
    g_roomOrderCount = 0;
}

bool CodeByIndex() { return Code_CompiledCode() != nullptr || IFFWad_BytecodePresent(); }

// Shows a failed compilation of room code (not fatal: the start-up stops).
void CompileFailed() {
    char message[1024];
    std::snprintf(message, sizeof message, "COMPILATION ERROR in room script\n%s",
                  g_LastCompileError ? g_LastCompileError : "");
    Code_Error_Runtime(message, false);
}

char* NewRoomName(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "__newroom%d", n);
    return VM_DuplicateString(text);
}

}  // namespace

int32_t LastTileId = 0;

void Room_SetLastTileId(int32_t id) { LastTileId = id; }

bool Room_Exists(int index) { return index >= 0 && index < g_count && g_rooms[index] != nullptr; }

CGameRoom* Room_Get(int index) { return index >= 0 && index < g_count ? g_rooms[index] : nullptr; }

// The text belongs to the table, so it lasts only until the room is renamed or the table is
// cleared.
const char* Room_Name(int index) {
    return Room_Exists(index) && g_names[index] ? g_names[index] : "<undefined>";
}

// Compares with case and returns the lowest matching number when several rooms share a name.
int Room_Find(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < g_count; ++i)
        if (g_rooms[i] && g_names[i] && std::strcmp(g_names[i], name) == 0) return i;
    return -1;
}

// Naming a slot that is empty or past the end also creates an empty room there. With 3 rooms,
// index 5 grows the table to 6 and leaves slots 3 and 4 null.
void Room_SetName(int index, const char* name) {
    if (index < 0 || !name) return;
    Grow(index + 1);
    if (!g_rooms[index]) {
        g_rooms[index] = new CGameRoom();
        g_rooms[index]->CreateDefinition();
    }
    // Copied before the old name is freed, because the argument may be that very string, as
    // returned by Room_Name.
    char* copy = VM_DuplicateString(name);
    MemMgr_Free(g_names[index]);
    g_names[index] = copy;
    g_rooms[index]->SetName(copy);
}

int Room_Count() { return g_count; }

void Room_ClearNames() { ClearTable(); }

void Room_Init() {
    ClearTable();
    FreeRoomOrder();
}

bool Room_Load(uint8_t* chunk, uint32_t length, uint8_t* data) {
    (void)data;
    IFFReader reader = IFFWad_ChunkReader(chunk, length);
    ClearTable();
    uint32_t n;
    if (!reader.Table(&n)) return false;
    Grow(static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = reader.TableEntry(i);
        // A zero entry leaves its slot null instead of closing the gap, so later rooms keep their
        // numbers.
        if (entry == 0) continue;
        CGameRoom* room = new CGameRoom();
        if (!room->LoadFromData(reader, entry, reader.TableEntryOffset(i))) {
            delete room;
            ClearTable();  // nothing of damaged data is kept
            return false;
        }
        g_rooms[i] = room;
        g_names[i] = room->name ? VM_DuplicateString(room->name) : nullptr;
    }
    return true;
}

// Does nothing when code is reached by index. A failure in a room's own code ends the pass at
// once, while a failure in an instance's code ends only that room's list; later rooms are still
// compiled, and the result is false.
bool Room_Prepare() {
    if (CodeByIndex()) return true;
    bool result = true;
    char codeName[512];
    for (int i = 0; i < g_count; ++i) {
        CGameRoom* room = g_rooms[i];
        if (!room) continue;
        const char* roomName = g_names[i] ? g_names[i] : "";
        if (room->creationCodeText && room->creationCodeText[0] && room->creationCode &&
            !room->creationCode->compiled) {
            std::snprintf(codeName, sizeof codeName, "Room.%s", roomName);
            if (!room->creationCode->Compile(codeName)) {
                CompileFailed();
                return false;
            }
        }
        const RoomDefinition* definition = room->definition;
        if (!definition) continue;
        for (int32_t k = 0; k < definition->instanceCount; ++k) {
            // Code made from a code index is compiled already (native or bytecode).
            CCode* code = Code_Get(definition->instances[k].creationCode);
            if (!code || code->compiled) continue;
            // The number is the entry's position in the definition, not its id: the third entry of
            // a room named hall gives Instance.hall.2.
            std::snprintf(codeName, sizeof codeName, "Instance.%s.%d", roomName, k);
            if (!code->Compile(codeName)) {
                CompileFailed();
                result = false;
                break;
            }
        }
    }
    return result;
}

// Leaves g_count alone, as NameArray_Insert does, so that both see the same old count; the caller
// raises it after the two calls. With 3 rooms and index 1, two pointers move up from slot 1 to
// slot 2.
void RoomTable_Insert(int index, CGameRoom* room) {
    if (index < 0 || index > g_count) index = g_count;
    int old = g_count;
    MemoryManager::ResizeStored(&g_rooms, sizeof(CGameRoom*) * static_cast<size_t>(old + 1), __FILE__, __LINE__);
    std::memmove(g_rooms + index + 1, g_rooms + index, sizeof(CGameRoom*) * static_cast<size_t>(old - index));
    g_rooms[index] = room;
}

void NameArray_Insert(int index, const char* name) {
    if (index < 0 || index > g_count) index = g_count;
    int old = g_count;
    MemoryManager::ResizeStored(&g_names, sizeof(char*) * static_cast<size_t>(old + 1), __FILE__, __LINE__);
    std::memmove(g_names + index + 1, g_names + index, sizeof(char*) * static_cast<size_t>(old - index));
    g_names[index] = name ? VM_DuplicateString(name) : nullptr;
}

namespace {
// Both arrays take one slot at n (the end); the count follows.
int AppendRoom(CGameRoom* room) {
    int n = g_count;
    char* name = NewRoomName(n);
    NameArray_Insert(n, name);
    RoomTable_Insert(n, room);
    g_count = n + 1;
    room->SetName(name);
    MemMgr_Free(name);
    return n;
}
}  // namespace

int Room_Add() {
    CGameRoom* room = new CGameRoom();
    room->CreateDefinition();
    return AppendRoom(room);
}

int Room_Duplicate(int index) {
    if (!Room_Exists(index)) return -1;
    // A definition: entries only, so nothing of it lives before it is entered.
    CGameRoom* room = new CGameRoom();
    room->createdAtRunTime = 1;
    int n = AppendRoom(room);
    // The source is looked up again by index after the append, which may have moved the array;
    // appending at the end leaves its index valid.
    room->CopyDefinitionFrom(g_rooms[index]);
    return n;
}

// The target keeps its number and name and takes everything else from the source. The new record
// is complete before the old one is deleted, so assigning a room to itself also works.
bool Room_Assign(int target, int source) {
    if (!Room_Exists(target) || !Room_Exists(source)) return false;
    CGameRoom* room = new CGameRoom();
    room->SetName(g_rooms[target]->name);
    room->CopyDefinitionFrom(g_rooms[source]);
    // Live rooms are copies holding their own reference to the definition
    // lists they were built from, so the replaced record can go now.
    delete g_rooms[target];
    g_rooms[target] = room;
    return true;
}

// The codes go last because the room records point at them without owning them.
void Room_Free() {
    SetCurrentRoom(nullptr);
    ClearTable();
    FreeRoomOrder();
    Room_FreeCodes();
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

int Room_First() { return g_roomOrderCount > 0 ? g_roomOrder[0] : -1; }

int Room_Last() { return g_roomOrderCount > 0 ? g_roomOrder[g_roomOrderCount - 1] : -1; }

// The search starts at index 1 so that i - 1 stays inside the array. For the order 4, 7, 9, room 7
// matches at index 1 and gives 4.
int Room_Previous(int room) {
    if (g_roomOrderCount < 2) return -1;
    int i = 1;
    while (i < g_roomOrderCount - 1 && g_roomOrder[i] != room) ++i;
    return g_roomOrder[i - 1];
}

// Mirrors Room_Previous, walking down from the last but one entry so that i + 1 stays inside the
// array. For the order 4, 7, 9, room 4 stops at index 0 and gives 7.
int Room_Next(int room) {
    if (g_roomOrderCount < 2) return -1;
    int i = g_roomOrderCount - 2;
    while (i > 0 && g_roomOrder[i] != room) --i;
    return g_roomOrder[i + 1];
}
