// Rooms: the room record and the depth-ordered instance lists it owns.
#pragma once

#include <cstdint>

class CPhysicsWorld;
class CObjectInstance;
class CCode;
class IBuffer;
class SaveReader;

// An instance entry of a room definition (36 bytes, little-endian, as stored).
struct RoomInstanceEntry {
    int32_t x;
    int32_t y;
    int32_t objectIndex;
    int32_t id;
    int32_t creationCode;  // code-table slot, -1 none
    float xscale;
    float yscale;
    uint32_t colour;  // blend in the low three bytes, alpha in the high byte
    float rotation;   // degrees
};
static_assert(sizeof(RoomInstanceEntry) == 36, "a room instance entry is 36 bytes");

// A tile entry of a room definition (48 bytes, as stored).
struct RoomTileEntry {
    int32_t x;
    int32_t y;
    int32_t background;
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t id;
    float xscale;
    float yscale;
    uint32_t colour;  // as for instances
};
static_assert(sizeof(RoomTileEntry) == 48, "a room tile entry is 48 bytes");

// A room's definition lists, resolved into engine-owned arrays (the game data is
// never written to). Shared by a definition room and the live rooms copied from
// it; the last holder frees it.
struct RoomDefinition {
    int32_t refs;
    RoomInstanceEntry* instances;  // managed block, or null
    int32_t instanceCount;
    RoomTileEntry* tiles;  // managed block, or null
    int32_t tileCount;
};

struct SRoomBackground {
    uint8_t visible;
    uint8_t foreground;
    int32_t index;  // -1 none
    float x, y;
    uint8_t htiled, vtiled;
    float hspeed, vspeed;
    float xscale, yscale;
    uint32_t blend;
    float alpha;
    void Clear();
    void Save(IBuffer* buffer) const;
    bool Load(SaveReader& in);
};

struct SRoomView {
    uint8_t visible;
    float xview, yview, wview, hview;
    int32_t xport, yport, wport, hport;
    float angle;
    int32_t hborder, vborder;
    int32_t hspeed, vspeed;
    int32_t object;   // -1 none
    int32_t surface;  // -1 none; set only by the constructor
    void Clear();
    // The four view floats are stored truncated toward zero.
    void Save(IBuffer* buffer) const;
    bool Load(SaveReader& in);
};

struct SRoomTile {
    float x, y;
    int32_t background;
    int32_t left, top, width, height;  // source rectangle in the background
    float depth;
    int32_t id;
    float xscale, yscale;
    uint32_t blend;  // red in the low byte
    float alpha;
    uint8_t visible;
    void Save(IBuffer* buffer) const;
    bool Load(SaveReader& in);
};

class IFFReader;

// A run of equal sortDepth in a depth-ordered list: its first and last instance
// (instances of NaN depth may sit between them) and how many it holds.
struct InstanceDepthRun {
    float depth;
    CObjectInstance* first;
    CObjectInstance* last;
    int32_t count;
};

// Threaded through the instances' next and previous links; an instance is in one
// list at most. A room's active list stays in ascending order of sortDepth.
//
// A list filled by InsertByDepth keeps its runs of equal depth in an ascending
// array beside the links, so that an insertion finds its place by a binary
// search over the distinct depths instead of a walk over the instances.
struct InstanceList {
    CObjectInstance* head;
    CObjectInstance* tail;
    int32_t count;
    InstanceDepthRun* runs = nullptr;  // managed block, released when the list empties
    int32_t runCount = 0;
    bool unordered = false;  // Append was used: InsertByDepth walks from the head
    // Taken from one counter for all lists at each change of membership or
    // order, so that a copy of the order made at one version stays right while
    // the list keeps it (0: never changed, empty).
    uint64_t version = 0;

    // At the tail, whatever the depth (the deactivated list's order).
    void Append(CObjectInstance* instance);
    // Before the first instance whose sortDepth is above the instance's depth
    // (after every instance of equal depth); sortDepth := depth.
    void InsertByDepth(CObjectInstance* instance);
    void Remove(CObjectInstance* instance);
    // Releases and frees every instance without touching InstanceIdHash.
    void FreeAll();

private:
    int32_t FirstRunAbove(float depth) const;
    void ForgetRuns();
};

class CGameRoom {
public:
    static constexpr int BackgroundCount = 8;
    static constexpr int ViewCount = 8;
    static constexpr uint32_t EntrySize = 88;

    CGameRoom();
    // Deletes every instance of both lists (taking them out of InstanceIdHash).
    ~CGameRoom();
    CGameRoom(const CGameRoom&) = delete;
    CGameRoom& operator=(const CGameRoom&) = delete;

    // Every field with a default back to it; both instance lists freed (out of
    // InstanceIdHash), the definition ids and the tiles emptied.
    void Clear();
    // Fills the room from the ROOM entry at a container offset. False when the
    // entry or anything it points at is damaged (the reader has reported it).
    // from is the offset of the table word that holds `entry`.
    bool LoadFromData(const IFFReader& reader, uint64_t entry, uint64_t from);
    void SetName(const char* text);
    // The caption becomes a copy of text (null: none); the buffer is kept when
    // the text and its terminating zero fit in it.
    void SetCaption(const char* text);
    // Target becomes a copy of source; with fromDefinition the source's
    // definition instances and tiles are made, else its tiles are copied. The
    // instances of both lists are copied with their ids.
    static void CopyFrom(CGameRoom* target, const CGameRoom* source, bool fromDefinition);
    // This record becomes a room definition like source: its settings, and its
    // own copy of source's definition entries and tiles, each with a new id so
    // that rooms built from the two never share one. No live instance is made.
    void CopyDefinitionFrom(const CGameRoom* source);
    // A new empty definition of this room's own.
    void CreateDefinition();
    // The creation-code text becomes a copy of text (null: none); it is compiled
    // only by the room preparation at start-up.
    void SetCodeText(const char* text);
    // Appends a definition entry; returns its id, taken from LastInstanceId /
    // LastTileId, which advance.
    int32_t AddDefinitionInstance(float x, float y, int32_t objectIndex);
    int32_t AddDefinitionTile(int32_t background, int32_t left, int32_t top, int32_t width, int32_t height, float x,
                              float y, int32_t depth, float xscale, float yscale, uint32_t colour);
    void ClearDefinitionInstances() {}
    // The saved-game record of the room. A room with a physics world cannot be
    // saved: a fatal error.
    void Save(IBuffer* buffer);
    // Reads a saved room into this new record. Its instances join no object list
    // and no id table (the caller does that once the whole game has been read);
    // false with the fault in the reader.
    bool Load(SaveReader& in);
    void ScrollBackgrounds();
    // Appends a tile record (the tile array grows by doubling).
    SRoomTile* AppendTile();
    // Appends a copy of tile with the next tile id (LastTileId advances); the
    // array grows by 10 records when full. Returns the tile's index.
    int32_t AddTile(const SRoomTile& tile);
    // Frees the tile array.
    void ClearTiles();
    // Orders the tiles by depth, largest first; equal depths keep their order
    // and a NaN depth stays where it is, splitting the array into parts sorted
    // on their own (as moving records forward one place at a time leaves it).
    void SortTiles();
    // Index of the first tile (in array order) with that id, or -1; the cached
    // tile answers first when it holds the id.
    int32_t FindTile(int32_t id);
    // Index of the first tile under (x, y), right and bottom edges excluded, of
    // depth below 0 (foreground) or 0 and above; -1 when none.
    int32_t FindTileAt(int32_t x, int32_t y, bool foreground);
    // Among the tiles of exactly that depth under (x, y) (edges as FindTileAt),
    // the one whose centre is nearest; the first of equals; -1 when none.
    int32_t FindTileInLayer(float depth, float x, float y) const;
    // Out of the array when index is valid; the later tiles move down.
    void DeleteTile(int32_t index);
    // Every tile under (x, y) with edges included, of depth 0 or below
    // (foreground) or 0 and above.
    void DeleteTilesAt(int32_t x, int32_t y, bool foreground);
    void DeleteTileLayer(float depth);
    // The tiles of that depth under (x, y), right and bottom edges excluded.
    void DeleteTileLayerAt(float depth, float x, float y);
    void HideTileLayer(float depth);
    void ShowTileLayer(float depth);
    void ShiftTileLayer(float depth, float dx, float dy);
    void SetTileLayerDepth(float depth, float newDepth);
    // Tile id i becomes id without a new one being handed out (a saved game's).
    void SetTileId(int32_t index, int32_t id);

    // A new instance with id LastInstanceId + 1, joined to its object's lists,
    // in the active list by depth and in InstanceIdHash.
    CObjectInstance* AddInstance(float x, float y, int objectIndex);
    // The instance of a definition entry, with the entry's id (LastInstanceId
    // stays); null for an entry with a negative object index. The id goes to
    // definitionIds.
    CObjectInstance* AddDefinitionEntryInstance(const RoomInstanceEntry& entry, CCode* creationCode);
    // Copies of source's instances with their ids: the active ones joined to
    // their objects and in depth order, the deactivated ones appended, outside
    // the object lists. Every copy goes into InstanceIdHash.
    void CopyInstancesFrom(const CGameRoom* source);
    // Out of InstanceIdHash and its list (the one its deactivated flag names);
    // released and freed.
    void DeleteInstance(CObjectInstance* instance);
    // The same for an instance known to be in list.
    void DeleteFrom(InstanceList* list, CObjectInstance* instance);
    // Deletes the active instances marked deleted (and drops them from the
    // pending depth changes); deleted instances in the deactivated list stay.
    void RemoveDeletedInstances();
    // Moves instances whose deactivated flag changed between the two lists.
    void UpdateActivation() { UpdateActivation(true, true); }
    // The same with either walk left out: returning (the deactivated list, for
    // flags now clear) and leaving (the active list, for flags now set).
    void UpdateActivation(bool returning, bool leaving);
    void FreeActiveInstances();
    void FreeDeactivatedInstances();

    InstanceList active;       // live instances in depth order
    InstanceList deactivated;  // in the order they were deactivated
    // Ids of the instances made from the definition when this room was built.
    int32_t* definitionIds;  // managed block
    int32_t definitionIdCount;

    int32_t cachedTile;
    CGameRoom* self;
    char* caption;  // managed, or null
    int32_t speed;
    int32_t width, height;
    uint8_t persistent;
    uint32_t colour;
    uint8_t showColour;
    SRoomBackground* backgrounds[BackgroundCount];
    uint8_t viewsEnabled;
    uint8_t clearViewBackground;
    uint8_t clearDisplayBuffer;
    SRoomView* views[ViewCount];
    char* creationCodeText;  // managed, or null
    CCode* creationCode;     // owned by the room table's code list, shared by copies
    uint8_t physicsWorldEnabled;
    CPhysicsWorld* physicsWorld;  // owned, or null
    int32_t gravityX, gravityY;
    float metresPerPixel;
    RoomDefinition* definition;  // shared, counted
    SRoomTile* tiles;            // managed; ids change only through the methods
    int32_t tileCount;
    int32_t tileCapacity;
    char* name;  // managed, or null
    uint8_t createdAtRunTime;

private:
    // Caption, size, speed, colours, code, physics, backgrounds and views.
    void CopySettingsFrom(const CGameRoom* source);
    // The tile storage holds n records (n = 0 frees it).
    void SetTileCapacity(int32_t n);
    // Keeps the tiles for which keep is true, in order; an empty
    // array is freed.
    template <typename Keep>
    void KeepTiles(Keep keep);
    // Id to index, an open-addressed table of tile indices kept beside the
    // array so that a look-up by id does not walk it; rebuilt on demand after
    // anything moves the tiles.
    void ForgetTileIndex() { tileIndexValid = false; }
    void BuildTileIndex();
    void IndexTile(int32_t index);
    int32_t* tileIndex = nullptr;  // managed; -1 for a free slot
    uint32_t tileIndexMask = 0;
    bool tileIndexValid = false;
};

// Creation-code objects made for room definitions: kept (and shared by room
// copies) until Room_Free.
void Room_KeepCode(CCode* code);
void Room_FreeCodes();
