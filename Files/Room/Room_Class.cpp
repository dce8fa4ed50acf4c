/*
 * Builds, fills, copies and tears down rooms, with their depth-ordered instances, tiles, views,
 * backgrounds and optional physics world. LoadFromData checks a room's record and keeps its
 * instance and tile entries in a reference-counted definition, which CopyFrom later turns into
 * live instances and tiles. Live instances sit in the active or the deactivated list and in the id
 * hash, and the CGameRoom methods take them out of both before deleting them. Tiles sit in one
 * array with a hash of their ids beside it, which is dropped when positions or ids change.
 */
#include "Files/Room/Room_Class.h"

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Debug/Debug_Console.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// InstanceList

namespace {
// One counter serves all lists, so two changes never get the same version, even when they touch
// different lists.
uint64_t g_listChanges = 0;
}  // namespace

// Adds at the tail whatever the depth, and leaves sortDepth unset. This suits a list whose order
// does not matter, such as the deactivated one.
void InstanceList::Append(CObjectInstance* instance) {
    version = ++g_listChanges;
    instance->next = nullptr;
    instance->previous = tail;
    if (tail)
        tail->next = instance;
    else
        head = instance;
    tail = instance;
    ++count;
    // The runs describe a depth order this list may no longer have.
    ForgetRuns();
    // From here InsertByDepth walks the list instead of searching runs, and Remove leaves the runs
    // alone. Remove clears the flag when the last instance goes.
    unordered = true;
}

void InstanceList::ForgetRuns() {
    if (runs) MemMgr_Free(runs);
    runs = nullptr;
    runCount = 0;
}

// Binary search for the first run deeper than depth, or runCount if there is none. With runs at 0,
// 10 and 20, depth 10 gives 2, so a run of exactly that depth, if there is one, is at the result
// minus 1.
int32_t InstanceList::FirstRunAbove(float depth) const {
    // A NaN depth is above nothing and finds no run: it goes to the tail.
    int32_t lo = 0, hi = runCount;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (runs[mid].depth > depth)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Places the instance behind those of equal depth and before the first of greater depth, so
// instances of one depth keep the order of their insertion. The runs, one for each distinct depth,
// spare a walk through the list. The instance must not be in a list already, since its links are
// overwritten.
void InstanceList::InsertByDepth(CObjectInstance* instance) {
    version = ++g_listChanges;
    const float d = instance->depth;
    CObjectInstance* before;  // the first instance whose sortDepth is above d
    int32_t above = 0;
    if (unordered) {
        // The walk compares sortDepth, the depth an instance was placed by, because depth itself
        // may have changed since.
        before = head;
        while (before && !(before->sortDepth > d)) before = before->next;
    } else {
        // The instances of other depths keep ascending order whatever NaN depths
        // sit between them, so the first instance above d opens the first run
        // above d.
        above = FirstRunAbove(d);
        before = above < runCount ? runs[above].first : nullptr;
    }
    instance->next = before;
    // With nothing above d the instance follows the old tail. In an empty list that is null, and
    // the instance becomes head and tail.
    instance->previous = before ? before->previous : tail;
    if (instance->previous)
        instance->previous->next = instance;
    else
        head = instance;
    if (before)
        before->previous = instance;
    else
        tail = instance;
    // Keeps the depth that decided the place. Remove looks up the run by it, so a later change of
    // depth does not lead to the wrong run.
    instance->sortDepth = d;
    ++count;
    // d != d holds only for NaN. Such an instance is linked and counted but belongs to no run.
    if (unordered || d != d) return;

    // The instance was linked just before the next deeper run, so it is the new last member of its
    // own run and first stays as it is.
    if (above > 0 && runs[above - 1].depth == d) {
        InstanceDepthRun& run = runs[above - 1];
        run.last = instance;
        ++run.count;
        return;
    }
    size_t need = sizeof(InstanceDepthRun) * static_cast<size_t>(runCount + 1);
    if (!runs || MemoryManager::BlockSize(runs) < need) {
        // The block's own size tells the capacity, so no separate field is kept. It starts with
        // room for 16 runs and doubles from there.
        size_t capacity = runs ? MemoryManager::BlockSize(runs) / sizeof(InstanceDepthRun) * 2 : 16;
        runs = static_cast<InstanceDepthRun*>(MemMgr_Resize(runs, sizeof(InstanceDepthRun) * capacity));
    }
    // Opens a gap at above. With runs at 0 and 20, a new depth of 10 has above 1, and the run of
    // 20 moves to index 2.
    std::memmove(runs + above + 1, runs + above, sizeof(InstanceDepthRun) * static_cast<size_t>(runCount - above));
    runs[above] = InstanceDepthRun{d, instance, instance, 1};
    ++runCount;
}

// Unlinks the instance and corrects the run it was counted in. An instance that has a previous
// link is taken to be in this list without a check, so the caller must name the list that really
// holds it.
void InstanceList::Remove(CObjectInstance* instance) {
    if (instance->previous)
        instance->previous->next = instance->next;
    else if (head == instance)
        head = instance->next;
    else
        return;  // not in this list
    version = ++g_listChanges;
    if (instance->next)
        instance->next->previous = instance->previous;
    else
        tail = instance->previous;

    const float d = instance->sortDepth;
    if (!unordered && d == d) {
        // The run of depth d, if present, is the one just before the first run above d.
        int32_t at = FirstRunAbove(d) - 1;
        if (at >= 0 && runs[at].depth == d) {
            InstanceDepthRun& run = runs[at];
            if (--run.count == 0) {
                std::memmove(runs + at, runs + at + 1, sizeof(InstanceDepthRun) * static_cast<size_t>(runCount - at - 1));
                --runCount;
            } else {
                // Only NaN depths can sit between two members of the run.
                if (run.first == instance) {
                    // The run still counts another member and this one was its first, so a member
                    // lies further on and the loop needs no null test.
                    CObjectInstance* n = instance->next;
                    while (!(n->sortDepth == d)) n = n->next;
                    run.first = n;
                }
                if (run.last == instance) {
                    CObjectInstance* p = instance->previous;
                    while (!(p->sortDepth == d)) p = p->previous;
                    run.last = p;
                }
            }
        }
    }
    // The links are cleared last because the run repair above still follows them.
    instance->next = instance->previous = nullptr;
    // An empty list is in order again, so the runs can be used from the next InsertByDepth on.
    if (--count == 0) {
        ForgetRuns();
        unordered = false;
    }
}

// The list is made empty before the first delete, so code reached from a destructor finds no
// half-freed chain. This method does not itself touch the id hash or the pending changes, as
// FreeListed does.
void InstanceList::FreeAll() {
    CObjectInstance* instance = head;
    head = tail = nullptr;
    count = 0;
    version = ++g_listChanges;
    ForgetRuns();
    unordered = false;
    while (instance) {
        CObjectInstance* next = instance->next;
        delete instance;
        instance = next;
    }
}

// ---------------------------------------------------------------------------
// CGameRoom

void SRoomBackground::Clear() {
    visible = 0;
    foreground = 0;
    index = -1;
    x = y = 0;
    htiled = vtiled = 1;
    hspeed = vspeed = 0;
    xscale = yscale = 1;
    blend = 0xFFFFFF;
    alpha = 1;
}

// surface is not reset here: the constructor gives it its first value, and it stays with the view
// through clearing and copying.
void SRoomView::Clear() {
    visible = 0;
    xview = yview = 0;
    wview = 640.0f;
    hview = 480.0f;
    xport = yport = 0;
    wport = 640;
    hport = 480;
    angle = 0;
    hborder = vborder = 32;
    hspeed = vspeed = -1;
    object = -1;
}

namespace {

// Owns the creation codes of rooms. Rooms hold plain pointers into it, and copies of a room share
// the same code.
CCode** g_roomCodes = nullptr;  // managed
int32_t g_roomCodeCount = 0;

char* CopyOrNull(const char* text) { return text ? VM_DuplicateString(text) : nullptr; }

// Gives up one reference and frees the lists and the record with the last one. Null is accepted,
// for a room that has no definition yet.
void ReleaseDefinition(RoomDefinition* definition) {
    if (!definition || --definition->refs > 0) return;
    MemMgr_Free(definition->instances);
    MemMgr_Free(definition->tiles);
    MemMgr_Free(definition);
}

// Compiled code or bytecode: records hold code indices, not text offsets.
bool CodeByIndex() { return Code_CompiledCode() != nullptr || IFFWad_BytecodePresent(); }

// The top byte is the alpha: 0xFF gives 1, and 0x80 gives 128 / 255, about 0.5.
float AlphaOf(uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

}  // namespace

void Room_KeepCode(CCode* code) {
    if (!code) return;
    g_roomCodes = static_cast<CCode**>(
        MemMgr_Resize(g_roomCodes, sizeof(CCode*) * static_cast<size_t>(g_roomCodeCount + 1)));
    g_roomCodes[g_roomCodeCount++] = code;
}

// Rooms keep their creationCode pointers, so this may run only when no room will use its code
// again.
void Room_FreeCodes() {
    for (int32_t i = 0; i < g_roomCodeCount; ++i) delete g_roomCodes[i];
    MemMgr_Free(g_roomCodes);
    g_roomCodes = nullptr;
    g_roomCodeCount = 0;
}

CGameRoom::CGameRoom()
    : active{nullptr, nullptr, 0},
      deactivated{nullptr, nullptr, 0},
      definitionIds(nullptr),
      definitionIdCount(0),
      cachedTile(-1),
      self(this),
      caption(nullptr),
      speed(30),
      width(640),
      height(480),
      persistent(0),
      colour(0xC0C0C0),
      showColour(1),
      backgrounds{},
      viewsEnabled(0),
      clearViewBackground(0),
      clearDisplayBuffer(0),
      views{},
      creationCodeText(nullptr),
      creationCode(nullptr),
      physicsWorldEnabled(0),
      physicsWorld(nullptr),
      gravityX(0),
      gravityY(0),
      metresPerPixel(0),
      definition(nullptr),
      tiles(nullptr),
      tileCount(0),
      tileCapacity(0),
      name(nullptr),
      createdAtRunTime(0) {
    // Clear, called below, goes through these objects, so they must exist first. It also frees the
    // pointers that the initialisers set to null.
    for (auto& background : backgrounds) background = new SRoomBackground();
    for (auto& view : views) {
        view = new SRoomView();
        view->surface = -1;
    }
    Clear();
}

// Clear resets the backgrounds and views, so it runs before they are deleted. The creation code is
// not deleted here, as the list behind Room_KeepCode owns it.
CGameRoom::~CGameRoom() {
    Clear();
    ReleaseDefinition(definition);
    MemMgr_Free(name);
    for (auto* background : backgrounds) delete background;
    for (auto* view : views) delete view;
    MemMgr_Free(tileIndex);
}

// Brings the room back to its defaults and frees its contents, but keeps the name, the definition,
// creationCode and the createdAtRunTime mark. CopyFrom relies on that mark still being there
// afterwards.
void CGameRoom::Clear() {
    cachedTile = -1;
    MemMgr_Free(caption);
    caption = nullptr;
    speed = 30;
    width = 640;
    height = 480;
    persistent = 0;
    colour = 0xC0C0C0;
    showColour = 1;
    for (auto* background : backgrounds) background->Clear();
    viewsEnabled = 0;
    clearViewBackground = 0;
    clearDisplayBuffer = 0;
    for (auto* view : views) view->Clear();
    MemMgr_Free(creationCodeText);
    creationCodeText = nullptr;
    physicsWorldEnabled = 0;
    // The world goes first: it detaches every instance whose body it holds.
    delete physicsWorld;
    physicsWorld = nullptr;
    FreeActiveInstances();
    FreeDeactivatedInstances();
    MemMgr_Free(definitionIds);
    definitionIds = nullptr;
    definitionIdCount = 0;
    ClearTiles();
}

void CGameRoom::SetName(const char* text) {
    // The copy is made before the old name is freed, so text may be the current name itself.
    char* copy = CopyOrNull(text);
    MemMgr_Free(name);
    name = copy;
}

void CGameRoom::SetCaption(const char* text) {
    if (!text) {
        MemMgr_Free(caption);
        caption = nullptr;
        return;
    }
    size_t size = std::strlen(text) + 1;
    // The block is replaced only when it is too small: "abc" needs 4 bytes and reuses whatever
    // block holds at least that.
    if (!caption || MemoryManager::BlockSize(caption) < size) {
        MemMgr_Free(caption);
        caption = static_cast<char*>(MemMgr_AllocRaw(size));
    }
    std::memcpy(caption, text, size);
}

void CGameRoom::SetCodeText(const char* text) {
    char* copy = CopyOrNull(text);
    MemMgr_Free(creationCodeText);
    creationCodeText = copy;
}

// Changes the room for tiles and not tileCount, which the caller keeps within it. The array may
// move, so pointers to tiles taken earlier are no longer good.
void CGameRoom::SetTileCapacity(int32_t n) {
    if (n <= 0) {
        MemMgr_Free(tiles);
        tiles = nullptr;
        tileCapacity = 0;
        return;
    }
    tiles = static_cast<SRoomTile*>(MemMgr_Resize(tiles, sizeof(SRoomTile) * static_cast<size_t>(n)));
    tileCapacity = n;
}

// Stores a copy under a fresh id, whatever id the given tile had, and returns its index. Unlike
// AppendTile it keeps the hash up to date, since the id is known here.
int32_t CGameRoom::AddTile(const SRoomTile& tile) {
    if (tileCount == tileCapacity) SetTileCapacity(tileCount + 10);
    SRoomTile& added = tiles[tileCount];
    added = tile;
    added.id = ++LastTileId;
    cachedTile = tileCount;
    IndexTile(tileCount);
    return tileCount++;
}

void CGameRoom::ClearTiles() {
    SetTileCapacity(0);
    tileCount = 0;
    cachedTile = -1;
    ForgetTileIndex();
}

// cachedTile may stay, because FindTile compares the id again before it trusts it.
void CGameRoom::SetTileId(int32_t index, int32_t id) {
    if (index < 0 || index >= tileCount) return;
    tiles[index].id = id;
    ForgetTileIndex();
}

namespace {

// The mask keeps only low bits, so the upper half of the product is folded down to let it affect
// the slot.
uint32_t TileHash(int32_t id) {
    uint32_t h = static_cast<uint32_t>(id) * 2654435761u;
    return h ^ (h >> 15);
}

}  // namespace

// The slot count is a power of two, so that a mask can replace the remainder, and at least twice
// the tile count. For 20 tiles it goes 16, 32, 64, as 32 is less than 40.
void CGameRoom::BuildTileIndex() {
    uint32_t slots = 16;
    while (slots < static_cast<uint32_t>(tileCount) * 2u) slots *= 2;
    if (!tileIndex || tileIndexMask + 1 != slots) {
        MemMgr_Free(tileIndex);
        tileIndex = static_cast<int32_t*>(MemMgr_AllocRaw(sizeof(int32_t) * slots));
        tileIndexMask = slots - 1;
    }
    // Bytes of 0xFF make each slot -1, which marks it as empty.
    std::memset(tileIndex, 0xFF, sizeof(int32_t) * slots);
    // Set before the loop, because IndexTile does nothing while the index is not valid.
    tileIndexValid = true;
    for (int32_t i = 0; i < tileCount; ++i) IndexTile(i);
}

// A tile whose id an earlier one holds stays out: the first in array order answers.
void CGameRoom::IndexTile(int32_t index) {
    if (!tileIndexValid) return;
    // Kept at most half full, so that a miss ends soon.
    if (static_cast<uint32_t>(index + 1) * 2u > tileIndexMask + 1) {
        // With 16 slots the ninth tile, index 8, comes here since 18 is more than 16. The next
        // FindTile then builds a larger table.
        ForgetTileIndex();
        return;
    }
    const int32_t id = tiles[index].id;
    // Linear probing, wrapping at the end of the table. It ends because at least half of the slots
    // are empty.
    for (uint32_t slot = TileHash(id) & tileIndexMask;; slot = (slot + 1) & tileIndexMask) {
        const int32_t held = tileIndex[slot];
        if (held < 0) {
            tileIndex[slot] = index;
            return;
        }
        if (tiles[held].id == id) return;
    }
}

// Tries the tile found last, then the hash, which is built on the first search that needs it. The
// range and id test makes an outdated cachedTile harmless, so methods that move tiles need not
// reset it.
int32_t CGameRoom::FindTile(int32_t id) {
    if (cachedTile >= 0 && cachedTile < tileCount && tiles[cachedTile].id == id) return cachedTile;
    if (tileCount == 0) return -1;
    if (!tileIndexValid) BuildTileIndex();
    for (uint32_t slot = TileHash(id) & tileIndexMask;; slot = (slot + 1) & tileIndexMask) {
        const int32_t held = tileIndex[slot];
        // Insertion takes the first empty slot on the same path, so an empty slot proves that the
        // id is not there.
        if (held < 0) return -1;
        if (held < tileCount && tiles[held].id == id) {
            cachedTile = held;
            return held;
        }
    }
}

namespace {

// The covered range of a tile: position to position + size * scale, in
// double precision; a negative scale covers nothing.
struct TileArea {
    double left, top, right, bottom;
    explicit TileArea(const SRoomTile& t)
        : left(t.x),
          top(t.y),
          right(double(t.x) + double(t.width) * double(t.xscale)),
          bottom(double(t.y) + double(t.height) * double(t.yscale)) {}
    // The right and bottom edges are left out, so tiles side by side do not share a point. A tile
    // at 32 with width 16 and scale 2 covers 32 up to but not including 64.
    bool Under(double x, double y) const { return left <= x && x < right && top <= y && y < bottom; }
    // All four edges count here, so a point on a common edge is in both neighbours.
    bool UnderOrOnEdge(double x, double y) const { return left <= x && x <= right && top <= y && y <= bottom; }
};

}  // namespace

// Returns the first match in array order, not the nearest. Depth 0 counts as background, and a NaN
// depth matches neither side.
int32_t CGameRoom::FindTileAt(int32_t x, int32_t y, bool foreground) {
    for (int32_t i = 0; i < tileCount; ++i) {
        const SRoomTile& t = tiles[i];
        if (!(foreground ? t.depth < 0 : t.depth >= 0)) continue;
        if (TileArea(t).Under(x, y)) {
            cachedTile = i;
            return i;
        }
    }
    return -1;
}

// Among the tiles of the layer under the point, takes the one whose centre is nearest. At x 10 and
// equal heights, a tile from 0 to 16 (centre 8) wins over one from 8 to 24 (centre 16). On a tie
// the earlier tile stays.
int32_t CGameRoom::FindTileInLayer(float depth, float x, float y) const {
    int32_t best = -1;
    double bestDistance = 0;
    for (int32_t i = 0; i < tileCount; ++i) {
        const SRoomTile& t = tiles[i];
        if (!(t.depth == depth)) continue;
        const TileArea area(t);
        if (!area.Under(x, y)) continue;
        const double dx = (area.left + area.right) / 2 - x, dy = (area.top + area.bottom) / 2 - y;
        const double distance = dx * dx + dy * dy;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Closes the gap by moving the later tiles down, so their order is kept but their indices drop by
// one. An index outside the array is ignored.
void CGameRoom::DeleteTile(int32_t index) {
    if (index < 0 || index >= tileCount) return;
    std::memmove(tiles + index, tiles + index + 1, sizeof(SRoomTile) * static_cast<size_t>(tileCount - index - 1));
    --tileCount;
    ForgetTileIndex();
    if (tileCount == 0) SetTileCapacity(0);
}

// Compacts the array in place and in order, keeping the tiles for which keep is true. The write
// position never passes the read position, so no tile is overwritten before it has been tested.
template <typename Keep>
void CGameRoom::KeepTiles(Keep keep) {
    int32_t kept = 0;
    for (int32_t i = 0; i < tileCount; ++i)
        if (keep(tiles[i])) tiles[kept++] = tiles[i];
    // Nothing was dropped, so no tile moved and the hash is still right.
    if (kept == tileCount) return;
    tileCount = kept;
    ForgetTileIndex();
    if (tileCount == 0) SetTileCapacity(0);
}

// The match is wider than in FindTileAt: edges count, and a tile of depth 0 is taken with
// foreground set or not.
void CGameRoom::DeleteTilesAt(int32_t x, int32_t y, bool foreground) {
    KeepTiles([=](const SRoomTile& t) {
        return !((foreground ? t.depth <= 0 : t.depth >= 0) && TileArea(t).UnderOrOnEdge(x, y));
    });
}

void CGameRoom::DeleteTileLayer(float depth) {
    KeepTiles([=](const SRoomTile& t) { return !(t.depth == depth); });
}

void CGameRoom::DeleteTileLayerAt(float depth, float x, float y) {
    KeepTiles([=](const SRoomTile& t) { return !(t.depth == depth && TileArea(t).Under(x, y)); });
}

void CGameRoom::HideTileLayer(float depth) {
    for (int32_t i = 0; i < tileCount; ++i)
        if (tiles[i].depth == depth) tiles[i].visible = 0;
}

void CGameRoom::ShowTileLayer(float depth) {
    for (int32_t i = 0; i < tileCount; ++i)
        if (tiles[i].depth == depth) tiles[i].visible = 1;
}

// The hash is keyed by id and holds indices, so moving a layer leaves it valid.
void CGameRoom::ShiftTileLayer(float depth, float dx, float dy) {
    for (int32_t i = 0; i < tileCount; ++i)
        if (tiles[i].depth == depth) {
            tiles[i].x += dx;
            tiles[i].y += dy;
        }
}

// A layer given the depth of another merges with it. The tiles keep their places in the array;
// SortTiles is what puts them in depth order.
void CGameRoom::SetTileLayerDepth(float depth, float newDepth) {
    for (int32_t i = 0; i < tileCount; ++i)
        if (tiles[i].depth == depth) tiles[i].depth = newDepth;
}

// Gives the room a definition of its own with one reference and gives up the old one, which lives
// on while other rooms share it. Only refs is set here; the rest of the code counts on the lists
// and counts starting at zero.
void CGameRoom::CreateDefinition() {
    RoomDefinition* own = static_cast<RoomDefinition*>(MemMgr_Alloc(sizeof(RoomDefinition)));
    own->refs = 1;
    ReleaseDefinition(definition);
    definition = own;
}

// Returns a new slot at the end whose fields the caller must all fill. The pointer is good only
// until the next append, which may move the array.
SRoomTile* CGameRoom::AppendTile() {
    if (tileCount == tileCapacity) SetTileCapacity(tileCapacity ? tileCapacity * 2 : 16);
    // The caller writes the id.
    ForgetTileIndex();
    return &tiles[tileCount++];
}

// Works in two passes: the first checks every offset, text and code index the record uses, the
// second copies. On false the room is left cleared, with nothing of the record in it.
bool CGameRoom::LoadFromData(const IFFReader& reader, uint64_t entry, uint64_t from) {
    Clear();
    uint8_t* e;
    if (!reader.ChunkRange(entry, EntrySize, &e, from)) return false;
    auto word = [e](int offset) { return IFFReader::Load32(e + offset); };
    auto integer = [e](int offset) { return static_cast<int32_t>(IFFReader::Load32(e + offset)); };
    // Copying the bytes avoids reading a float through a pointer that may not be aligned for one.
    auto real = [e](int offset) {
        float f;
        std::memcpy(&f, e + offset, 4);
        return f;
    };

    const char* nameText;
    const char* captionText;
    if (!reader.TextAt(entry, &nameText) || !reader.TextAt(entry + 4, &captionText)) return false;

    // Everything the entry points at is checked before the room takes any of it.
    const bool byIndex = CodeByIndex();
    const char* codeText = nullptr;
    if (byIndex) {
        if (!IFFWad_CheckCodeIndex(integer(32), reader, entry + 32)) return false;
    } else if (!reader.TextAt(entry + 32, &codeText)) {
        return false;
    }

    // A list named by the entry's word at field: its count word and as many
    // entry offsets as will be read, inside the chunk.
    auto list = [&reader, entry](uint32_t field, uint32_t limit, uint32_t* count) -> bool {
        *count = 0;
        uint32_t at = IFFReader::Load32(reader.Base() + entry + field);
        if (at == 0) return true;
        uint32_t n;
        uint8_t* p;
        if (!reader.ChunkRange(at, 4, &p, entry + field)) return false;
        n = IFFReader::Load32(p);
        if (n > limit) n = limit;  // the record holds no more than limit entries
        if (!reader.ChunkRange(static_cast<uint64_t>(at) + 4, static_cast<uint64_t>(n) * 4, &p, at)) return false;
        *count = n;
        return true;
    };
    auto item = [&reader](uint32_t at, uint32_t i, uint32_t size, uint8_t** out) {
        uint32_t offset;
        // Skips the count word, then i offsets of 4 bytes: entry 2 is at the list's start plus 12.
        // The sum is made in 64 bits so that a large i cannot wrap round to a valid place.
        uint64_t field = static_cast<uint64_t>(at) + 4 + static_cast<uint64_t>(i) * 4;
        if (!reader.Word(field, &offset)) return false;
        return reader.ChunkRange(offset, size, out, field);
    };

    uint32_t backgroundCount, viewCount, instanceCount, tileEntries;
    // Backgrounds and views go into fixed arrays, so their counts are cut to the array size.
    // Instances and tiles get arrays of their own size and are bounded only by the chunk.
    if (!list(40, BackgroundCount, &backgroundCount) || !list(44, ViewCount, &viewCount) ||
        !list(48, UINT32_MAX, &instanceCount) || !list(52, UINT32_MAX, &tileEntries))
        return false;
    uint8_t* p = nullptr;
    for (uint32_t i = 0; i < backgroundCount; ++i)
        if (!item(word(40), i, 40, &p)) return false;
    for (uint32_t i = 0; i < viewCount; ++i)
        if (!item(word(44), i, 56, &p)) return false;
    for (uint32_t i = 0; i < instanceCount; ++i) {
        if (!item(word(48), i, sizeof(RoomInstanceEntry), &p)) return false;
        // Code compiled from texts names an instance's creation code by the text's offset.
        const char* instanceText;
        if (byIndex ? !IFFWad_CheckCodeIndex(static_cast<int32_t>(IFFReader::Load32(p + 16)), reader,
                                             reader.OffsetOf(p) + 16)
                    : !reader.TextAt(reader.OffsetOf(p) + 16, &instanceText))
            return false;
    }
    for (uint32_t i = 0; i < tileEntries; ++i)
        if (!item(word(52), i, sizeof(RoomTileEntry), &p)) return false;

    // Nothing below returns false. The later calls of item repeat ones that succeeded above, so
    // their results are not tested again.
    SetName(nameText);
    // Plain assignment is enough, as Clear has already freed the caption and set it to null.
    caption = CopyOrNull(captionText);
    width = integer(8);
    height = integer(12);
    speed = integer(16);
    persistent = integer(20) != 0;
    colour = word(24);
    showColour = integer(28) != 0;
    if (byIndex) {
        creationCodeText = VM_DuplicateString("");
        creationCode = integer(32) == -1 ? nullptr : CCode::CreateFromIndex(integer(32), false);
    } else {
        creationCodeText = VM_DuplicateString(codeText ? codeText : "");
        // The game data's own text outlives every room that shares this code.
        creationCode = CCode::CreateFromText(codeText ? codeText : "", false);
    }
    Room_KeepCode(creationCode);
    // The third bit is inverted: a word of 5 enables the views, leaves clearViewBackground off and
    // turns clearDisplayBuffer off, where 0 would turn it on.
    uint32_t flags = word(36);
    viewsEnabled = (flags & 1) != 0;
    clearViewBackground = (flags & 2) != 0;
    clearDisplayBuffer = (flags & 4) == 0;

    physicsWorldEnabled = 0;
    if (IFFWad_General().version >= 6) {
        physicsWorldEnabled = integer(56) != 0;
        gravityX = Convert_TruncToInt32(real(76));
        gravityY = Convert_TruncToInt32(real(80));
        metresPerPixel = real(84);
        if (physicsWorldEnabled) {
            float scale = metresPerPixel;
            // Written as negations so that NaN is refused along with 0, negative numbers and
            // anything above a million. Only the world gets the replacement; metresPerPixel keeps
            // the number that was read.
            if (!(scale > 0.0f) || !(scale <= 1.0e6f)) {
                g_TraceConsole->Output("Room %s: physics scale %g cannot be used, 0.1 taken\n", name ? name : "",
                                       static_cast<double>(scale));
                scale = 0.1f;
            }
            physicsWorld = new CPhysicsWorld(scale, speed);
            physicsWorld->SetGravity(static_cast<float>(gravityX), static_cast<float>(gravityY));
        }
    }

    // Slots past the list's count keep the values Clear gave them, here and for the views below.
    for (uint32_t i = 0; i < backgroundCount; ++i) {
        item(word(40), i, 40, &p);
        auto field = [p](int k) { return static_cast<int32_t>(IFFReader::Load32(p + 4 * k)); };
        SRoomBackground* b = backgrounds[i];
        b->visible = field(0) != 0;
        b->foreground = field(1) != 0;
        b->index = field(2);
        b->x = static_cast<float>(field(3));
        b->y = static_cast<float>(field(4));
        b->htiled = field(5) != 0;
        b->vtiled = field(6) != 0;
        b->hspeed = static_cast<float>(field(7));
        b->vspeed = static_cast<float>(field(8));
        b->blend = 0xFFFFFF;
        b->alpha = 1;
        // Stretching needs the background's size, which the background table
        // does not hold yet: the layer keeps scale 1 as for a missing background.
    }
    // A view record is 14 words, fields 0 to 13, which matches the 56 bytes checked for each.
    for (uint32_t i = 0; i < viewCount; ++i) {
        item(word(44), i, 56, &p);
        auto field = [p](int k) { return static_cast<int32_t>(IFFReader::Load32(p + 4 * k)); };
        SRoomView* v = views[i];
        v->visible = field(0) != 0;
        v->xview = static_cast<float>(field(1));
        v->yview = static_cast<float>(field(2));
        v->wview = static_cast<float>(field(3));
        v->hview = static_cast<float>(field(4));
        v->xport = field(5);
        v->yport = field(6);
        v->wport = field(7);
        v->hport = field(8);
        v->hborder = field(9);
        v->vborder = field(10);
        v->hspeed = field(11);
        v->vspeed = field(12);
        v->object = field(13);
    }

    // A fresh definition is needed because Clear keeps the old one, which other rooms may still
    // share.
    CreateDefinition();
    if (instanceCount > 0) {
        definition->instances = static_cast<RoomInstanceEntry*>(
            MemMgr_AllocRaw(sizeof(RoomInstanceEntry) * static_cast<size_t>(instanceCount)));
        for (uint32_t i = 0; i < instanceCount; ++i) {
            item(word(48), i, sizeof(RoomInstanceEntry), &p);
            RoomInstanceEntry& copy = definition->instances[i];
            std::memcpy(&copy, p, sizeof copy);
            // creationCode changes its meaning here, from the code index or text offset in the
            // data to the number that Code_Get takes in CopyFrom. Only the copy is altered; the
            // loaded data stays as it was.
            if (byIndex) {
                copy.creationCode = Code_Add(copy.creationCode, false);
            } else {
                const char* instanceText = nullptr;
                reader.Text(static_cast<uint32_t>(copy.creationCode), &instanceText);
                copy.creationCode = Code_AddText(instanceText, false);
            }
        }
        definition->instanceCount = static_cast<int32_t>(instanceCount);
    }
    if (tileEntries > 0) {
        definition->tiles =
            static_cast<RoomTileEntry*>(MemMgr_AllocRaw(sizeof(RoomTileEntry) * static_cast<size_t>(tileEntries)));
        for (uint32_t i = 0; i < tileEntries; ++i) {
            item(word(52), i, sizeof(RoomTileEntry), &p);
            std::memcpy(&definition->tiles[i], p, sizeof(RoomTileEntry));
        }
        definition->tileCount = static_cast<int32_t>(tileEntries);
    }
    return true;
}

// Expects a room that has just been cleared, since caption and creationCodeText are overwritten
// without being freed. The name, definition, tiles and instances are not copied, and the creation
// code is shared by pointer.
void CGameRoom::CopySettingsFrom(const CGameRoom* source) {
    CGameRoom* target = this;
    target->caption = CopyOrNull(source->caption);
    target->width = source->width;
    target->height = source->height;
    target->speed = source->speed;
    target->persistent = source->persistent;
    target->colour = source->colour;
    target->showColour = source->showColour;
    target->creationCodeText = CopyOrNull(source->creationCodeText);
    target->creationCode = source->creationCode;
    target->physicsWorldEnabled = source->physicsWorldEnabled;
    target->gravityX = source->gravityX;
    target->gravityY = source->gravityY;
    target->metresPerPixel = source->metresPerPixel;
    delete target->physicsWorld;
    target->physicsWorld = source->physicsWorld ? CPhysicsWorld::Duplicate(source->physicsWorld) : nullptr;
    for (int i = 0; i < BackgroundCount; ++i) *target->backgrounds[i] = *source->backgrounds[i];
    target->viewsEnabled = source->viewsEnabled;
    target->clearViewBackground = source->clearViewBackground;
    target->clearDisplayBuffer = source->clearDisplayBuffer;
    for (int i = 0; i < ViewCount; ++i) {
        // The surface belongs to the target's own view, so it is put back after the whole
        // structure has been overwritten.
        int32_t surface = target->views[i]->surface;
        *target->views[i] = *source->views[i];
        target->views[i]->surface = surface;
    }
}

// Makes this room an independent copy: its definition is duplicated, not shared, and instance
// entries and tiles get new ids. A null source leaves an empty room with an empty definition. The
// source must be another room, as this one is cleared first.
void CGameRoom::CopyDefinitionFrom(const CGameRoom* source) {
    Clear();
    CreateDefinition();
    if (!source) return;
    CopySettingsFrom(source);
    RoomDefinition* d = definition;
    if (const RoomDefinition* from = source->definition) {
        const size_t instanceBytes = sizeof(RoomInstanceEntry) * static_cast<size_t>(from->instanceCount);
        const size_t tileBytes = sizeof(RoomTileEntry) * static_cast<size_t>(from->tileCount);
        if (instanceBytes) {
            d->instances = static_cast<RoomInstanceEntry*>(MemMgr_AllocRaw(instanceBytes));
            std::memcpy(d->instances, from->instances, instanceBytes);
        }
        if (tileBytes) {
            d->tiles = static_cast<RoomTileEntry*>(MemMgr_AllocRaw(tileBytes));
            std::memcpy(d->tiles, from->tiles, tileBytes);
        }
        d->instanceCount = from->instanceCount;
        d->tileCount = from->tileCount;
        // Fresh ids keep instances made from the two definitions apart in the id hash.
        for (int32_t i = 0; i < d->instanceCount; ++i) d->instances[i].id = ++LastInstanceId;
        for (int32_t i = 0; i < d->tileCount; ++i) d->tiles[i].id = ++LastTileId;
    }
    for (int32_t i = 0; i < source->tileCount; ++i) {
        SRoomTile* tile = AppendTile();
        *tile = source->tiles[i];
        // The copied id is replaced before a search can see it, since AppendTile has dropped the
        // hash.
        tile->id = ++LastTileId;
    }
}

// Copies settings, tiles and instances into target. An ordinary target shares the source's
// definition, while one created at run time gets an empty one of its own. With fromDefinition,
// forced for the latter, tiles and instances are first made from the stored entries; otherwise the
// live tiles are copied. The source's live instances are copied in both cases. Target and source
// must differ, because target is cleared first.
void CGameRoom::CopyFrom(CGameRoom* target, const CGameRoom* source, bool fromDefinition) {
    target->Clear();
    if (!source) return;
    if (target->createdAtRunTime) {
        target->CreateDefinition();
        fromDefinition = true;
    }
    target->CopySettingsFrom(source);
    // When both already share one definition the count is right as it stands. Otherwise the old
    // reference is given up before the new one is counted.
    if (!target->createdAtRunTime && target->definition != source->definition) {
        ReleaseDefinition(target->definition);
        target->definition = source->definition;
        if (target->definition) ++target->definition->refs;
    }

    const RoomDefinition* from = source->definition;
    if (fromDefinition && from) {
        for (int32_t i = 0; i < from->instanceCount; ++i) {
            const RoomInstanceEntry& entry = from->instances[i];
            target->AddDefinitionEntryInstance(entry, Code_Get(entry.creationCode));
        }
        for (int32_t i = 0; i < from->tileCount; ++i) {
            const RoomTileEntry& entry = from->tiles[i];
            SRoomTile* tile = target->AppendTile();
            tile->x = static_cast<float>(entry.x);
            tile->y = static_cast<float>(entry.y);
            tile->depth = static_cast<float>(entry.depth);
            tile->background = entry.background;
            tile->left = entry.left;
            tile->top = entry.top;
            tile->width = entry.width;
            tile->height = entry.height;
            // The id stored in the definition is kept, so a tile has the same id each time the
            // room is made from it.
            tile->id = entry.id;
            tile->xscale = entry.xscale;
            tile->yscale = entry.yscale;
            // The low three bytes are the blend and the top byte the alpha: 0x80FF0000 gives blend
            // 0xFF0000 and alpha of about 0.5.
            tile->blend = entry.colour & 0xFFFFFFu;
            tile->alpha = AlphaOf(entry.colour);
            tile->visible = 1;
        }
    } else {
        for (int32_t i = 0; i < source->tileCount; ++i) *target->AppendTile() = source->tiles[i];
    }
    target->CopyInstancesFrom(source);
}

// Adds an entry, not a live instance: one appears when CopyFrom builds a room from the definition.
// Rooms sharing the definition see the entry too. Positions lose their fraction, so 10.7 is stored
// as 10 and -10.7 as -10.
int32_t CGameRoom::AddDefinitionInstance(float x, float y, int32_t objectIndex) {
    // A definition without a list (none at load) starts one here.
    if (!definition) CreateDefinition();
    RoomDefinition* d = definition;
    d->instances = static_cast<RoomInstanceEntry*>(
        MemMgr_Resize(d->instances, sizeof(RoomInstanceEntry) * static_cast<size_t>(d->instanceCount + 1)));
    RoomInstanceEntry& entry = d->instances[d->instanceCount++];
    // The id is taken for good, so that the instance made from this entry and
    // any made meanwhile by instance_create never share one.
    entry = RoomInstanceEntry{static_cast<int32_t>(x), static_cast<int32_t>(y), objectIndex, ++LastInstanceId,
                              -1, 1.0f, 1.0f, 0xFFFFFFFFu, 0.0f};  // -1: no creation code
    return entry.id;
}

// The tile counterpart of AddDefinitionInstance, with the same loss of fractions in x and y. The
// id is taken from LastTileId at once, so tiles added later by AddTile cannot get it.
int32_t CGameRoom::AddDefinitionTile(int32_t background, int32_t left, int32_t top, int32_t width_, int32_t height_,
                                     float x, float y, int32_t depth, float xscale, float yscale, uint32_t colour_) {
    if (!definition) CreateDefinition();
    RoomDefinition* d = definition;
    d->tiles = static_cast<RoomTileEntry*>(
        MemMgr_Resize(d->tiles, sizeof(RoomTileEntry) * static_cast<size_t>(d->tileCount + 1)));
    RoomTileEntry& entry = d->tiles[d->tileCount++];
    entry = RoomTileEntry{static_cast<int32_t>(x), static_cast<int32_t>(y), background, left, top, width_, height_,
                          depth, ++LastTileId, xscale, yscale, colour_};
    return entry.id;
}

// Moves each layer by its speed once per call, visible or not. The positions are not wrapped here
// and keep growing.
void CGameRoom::ScrollBackgrounds() {
    for (auto* b : backgrounds) {
        b->x += b->hspeed;
        b->y += b->vspeed;
    }
}

// The instance enters the list only after it has been built, because InsertByDepth places it by
// the depth it has at that moment.
CObjectInstance* CGameRoom::AddInstance(float x, float y, int objectIndex) {
    int id = ++LastInstanceId;
    auto* instance = new CObjectInstance(x, y, id, objectIndex, true);
    Physics_CreateInstanceBody(instance, this);
    active.InsertByDepth(instance);
    InstanceIdHash_Insert(id, instance);
    return instance;
}

CObjectInstance* CGameRoom::AddDefinitionEntryInstance(const RoomInstanceEntry& entry, CCode* creationCode) {
    // An entry with a negative object index makes no instance, and its id is not recorded in
    // definitionIds.
    if (entry.objectIndex < 0) return nullptr;
    auto* instance = new CObjectInstance(static_cast<float>(entry.x), static_cast<float>(entry.y), entry.id,
                                         entry.objectIndex, true);
    instance->creationCode = creationCode;
    // Scale and angle are set before the body is made, so that they are in place when
    // Physics_CreateInstanceBody looks at the instance.
    instance->SetImageXScale(entry.xscale);
    instance->SetImageYScale(entry.yscale);
    instance->image_blend = entry.colour & 0xFFFFFFu;
    instance->image_alpha = static_cast<float>(entry.colour >> 24) / 255.0f;
    instance->SetImageAngle(entry.rotation);
    Physics_CreateInstanceBody(instance, this);
    active.InsertByDepth(instance);
    InstanceIdHash_Insert(instance->id, instance);

    size_t need = sizeof(int32_t) * static_cast<size_t>(definitionIdCount + 1);
    definitionIds = static_cast<int32_t*>(MemMgr_Resize(definitionIds, need));
    definitionIds[definitionIdCount++] = instance->id;
    return instance;
}

// Copies keep the ids of their originals. The active ones are placed by depth, the deactivated
// ones simply appended in the source's order.
void CGameRoom::CopyInstancesFrom(const CGameRoom* source) {
    for (CObjectInstance* from = source->active.head; from; from = from->next) {
        auto* copy = new CObjectInstance(0, 0, from->id, -1, false);
        // Must come before InsertByDepth: the instance was made with placeholder values, and the
        // depth it is sorted by comes from this copy.
        copy->CopyFrom(from, true);
        active.InsertByDepth(copy);
        InstanceIdHash_Insert(copy->id, copy);
    }
    for (CObjectInstance* from = source->deactivated.head; from; from = from->next) {
        auto* copy = new CObjectInstance(0, 0, from->id, -1, false);
        copy->CopyFrom(from, false);
        deactivated.Append(copy);
        InstanceIdHash_Insert(copy->id, copy);
    }
}

namespace {

// A change queued during the stage must not reach a freed instance.
void ForgetPendingChanges(const CObjectInstance* instance) {
    if (PendingObjectChanges.count) PendingObjectChanges.Remove(instance);
    if (PendingDepthChanges.count) PendingDepthChanges.Remove(instance);
    if (PendingActivations.count) PendingActivations.Remove(instance);
}

}  // namespace

// Trusts the flag to tell which list holds the instance. Between a change of the flag and the next
// UpdateActivation the two can differ, and then DeleteFrom must be given the right list.
void CGameRoom::DeleteInstance(CObjectInstance* instance) {
    DeleteFrom(instance->deactivated ? &deactivated : &active, instance);
}

// The hash entry and the pending changes are dropped while the instance still exists, as both
// removals need it or its id.
void CGameRoom::DeleteFrom(InstanceList* list, CObjectInstance* instance) {
    ForgetPendingChanges(instance);
    InstanceIdHash_Remove(instance->id, INSTANCE_HASH_KEEP);
    list->Remove(instance);
    delete instance;
}

void CGameRoom::RemoveDeletedInstances() {
    // Nothing anywhere is marked: the walk would find nothing.
    if (InstancesMarkedDeleted == 0) return;
    // An instance deactivated during the stage is still in the active list
    // although its flag is set: the list it is found in is the one it leaves.
    for (CObjectInstance* instance = active.head; instance;) {
        // Read first, because DeleteFrom frees the instance. The deactivated list is not walked
        // here.
        CObjectInstance* next = instance->next;
        if (instance->deleted) DeleteFrom(&active, instance);
        instance = next;
    }
}

// Moves instances to the list their deactivated flag asks for; the two arguments say which
// directions are worth a walk. An instance brought back by the first loop has its flag clear, so
// the second loop leaves it where it is.
void CGameRoom::UpdateActivation(bool returning, bool leaving) {
    for (CObjectInstance* instance = returning ? deactivated.head : nullptr; instance;) {
        CObjectInstance* next = instance->next;
        if (!instance->deactivated) {
            deactivated.Remove(instance);
            // Placed by its present depth, so a depth changed while it was deactivated takes
            // effect now.
            active.InsertByDepth(instance);
            if (instance->object) instance->object->AddInstance(instance);
        }
        instance = next;
    }
    for (CObjectInstance* instance = leaving ? active.head : nullptr; instance;) {
        CObjectInstance* next = instance->next;
        if (instance->deactivated) {
            active.Remove(instance);
            deactivated.Append(instance);
            ObjectInstance_LeaveLists(instance);
        }
        instance = next;
    }
}

namespace {

// Takes the head afresh each time instead of a saved next pointer, so the loop stays right even if
// deleting one instance removes others from the list.
void FreeListed(InstanceList* list) {
    while (CObjectInstance* instance = list->head) {
        ForgetPendingChanges(instance);
        InstanceIdHash_Remove(instance->id, INSTANCE_HASH_KEEP);
        list->Remove(instance);
        delete instance;
    }
}

}  // namespace

void CGameRoom::FreeActiveInstances() { FreeListed(&active); }
void CGameRoom::FreeDeactivatedInstances() { FreeListed(&deactivated); }

// Sorts the tiles from greatest depth to least, keeping the order of equal depths. Depths 5, 10,
// NaN, 1, 7 become 10, 5, NaN, 7, 1. The first loop spares an ordered array the sort and keeps its
// hash.
void CGameRoom::SortTiles() {
    if (tileCount < 2) return;
    bool ordered = true;
    for (int32_t i = 1; i < tileCount && ordered; ++i) ordered = !(tiles[i].depth > tiles[i - 1].depth);
    if (ordered) return;
    // A record moved forward past every shallower one stops at a NaN depth, and
    // a NaN never moves: each part between NaNs is sorted alone.
    auto deeper = [](const SRoomTile& a, const SRoomTile& b) { return a.depth > b.depth; };
    int32_t start = 0;
    // Runs one past the last tile so that the final part, which no NaN closes, is sorted as well.
    // Leaving NaN out also matters to stable_sort, whose comparison must be a consistent order.
    for (int32_t i = 0; i <= tileCount; ++i) {
        if (i < tileCount && tiles[i].depth == tiles[i].depth) continue;
        if (i - start > 1) std::stable_sort(tiles + start, tiles + i, deeper);
        start = i + 1;
    }
    // The tiles have changed places, so the indices in the hash no longer fit.
    ForgetTileIndex();
}
