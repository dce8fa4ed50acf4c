// Maps: the key/value container behind the ds_map built-ins and behind every
// asynchronous result that game code finds in async_load.
//
// Scripts observe the order of a map: entries iterate by (CRC-32 of the key AND
// mask) ascending, then by insertion within a bucket, with mask 4095 for a
// default map. That order is kept in one linked list; lookups go through a
// separate index sized to the entries, so a map of three entries stays small
// whatever its bucket count.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>

#include "Files/Support/Support_DSTable.h"

struct DSMapEntry {
    ScriptValue key;
    ScriptValue value;
};

struct DSMapNode : DSMapEntry {
    DSMapNode* previous;  // iteration order
    DSMapNode* next;
    uint32_t hash;  // the order's: DSMap_KeyHash
    uint32_t find;  // the lookups': DSMap_SummariseKey
};

// A place of the lookup index. It holds what a lookup compares first, so a
// probe reads the index alone until a key matches: the lookup hash, and for a text
// key its length and first eight bytes (which settle the match for keys of up
// to eight bytes without reading the node or its text).
struct DSMapSlot {
    uint64_t head;    // a text key's first eight bytes, zero beyond its end
    DSMapNode* node;  // null: a free place
    uint32_t hash;
    uint32_t length;  // a text key's length in bytes; DSMapSlot::NotText for other keys
    static constexpr uint32_t NotText = 0xFFFFFFFFu;
};

// What a lookup needs of a key, read in one pass over a text key. The hash is
// the lookups' own, not the order's CRC-32: a text is read a word at a time
// with a multiply a word, where the CRC takes a table step a byte, and only an
// insert needs the order's hash.
struct DSMapKeySummary {
    uint64_t head;
    uint32_t hash;
    uint32_t length;
};

constexpr int32_t DSMap_DefaultBuckets = 4096;

class CDS_Map {
public:
    // A default map (4096 buckets); a bucket count below 1 also gives one.
    CDS_Map();
    explicit CDS_Map(int32_t buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // The key found last, asked again by the very block its node holds (the
    // same text, whatever it reads): taken without a call; see lastFound_.
    DSMapEntry* Find(const ScriptValue* key) const {
        DSMapNode* const last = lastFound_;
        if (last && (key->kind & KIND_MASK) == VALUE_STRING && key->str && key->str == last->key.str) return last;
        return FindOther(key);
    }
    // False, and nothing changed, when an equal key exists.
    bool Add(const ScriptValue* key, const ScriptValue* value);
    // A string key; a string value when text is not null, else the real.
    bool AddEntry(const char* key, double real, const char* text);
    // As AddEntry with a string value whose storage is block (see
    // ScriptValue_AdoptString): the map owns it either way, and frees it at once
    // when the key exists already.
    bool AddAdoptedString(const char* key, char* block);
    // Add, the key (a plain string, as stored keys are) and value moved in
    // rather than copied; both are released when the key exists already.
    bool AddOwned(ScriptValue* key, ScriptValue* value);
    // Replaces the value of an equal key or adds the entry; previous (when
    // given) receives the old value, or the new one for a new key.
    void Set(const ScriptValue* key, const ScriptValue* value, ScriptValue* previous = nullptr);
    // True when an existing value was replaced, false when the entry was added.
    bool Replace(const ScriptValue* key, const ScriptValue* value);
    // Removes an equal key's entry; a nested structure in its value lives on.
    bool Delete(const ScriptValue* key);
    bool Exists(const ScriptValue* key) const { return Find(key) != nullptr; }
    int32_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }

    DSMapEntry* FindFirst() const { return first_; }
    DSMapEntry* FindLast() const { return last_; }
    // The entry after / before the first entry whose key matches exactly (same
    // kind; reals by value without the epsilon, texts byte for byte).
    DSMapEntry* FindNext(const ScriptValue* key) const;
    DSMapEntry* FindPrevious(const ScriptValue* key) const;

    // Destroys the nested structures its values own, then frees every entry.
    void Clear();
    // Frees every entry, nested structures untouched (read and copy).
    void ClearEntries();
    // The map text: per entry a kinds digit, key and value fields in hex.
    // Reading frees the entries first (nested structures live on).
    void WriteText(ScriptValue* result);
    bool ReadText(const char* text);

    // Becomes a copy of source (flags and marks included), in source's order.
    void Assign(const CDS_Map* source);

    int32_t BucketMask() const { return static_cast<int32_t>(mask_); }
    // Bytes held beyond the object itself (benchmarks).
    size_t IndexBytes() const;

private:
    uint32_t Bucket(uint32_t hash) const { return hash & mask_; }
    DSMapEntry* FindOther(const ScriptValue* key) const;
    DSMapNode* FindNode(const ScriptValue* key, const DSMapKeySummary& summary) const;
    // The node of an equal key, or null with find set to the key's lookup hash.
    DSMapNode* Lookup(const ScriptValue* key, uint32_t* find) const;
    // Lookup past the remembered node: kept out of line, so that a lookup
    // answered by that node alone sets up no frame for the search.
    __attribute__((noinline)) DSMapNode* Search(const ScriptValue* key, uint32_t* find) const;
    // Search for a text key when no hash is wanted back: a key of up to
    // seven bytes is settled by the index's places alone, in a function
    // that calls nothing and so saves no registers; any other goes on to
    // SearchAnyText (any text, any map). FindOther's way round for keys it
    // does not settle itself is FindOtherSlow.
    __attribute__((noinline)) DSMapNode* SearchText(const ScriptValue* key) const;
    // SearchText's search once it has the text's first word w, which holds
    // the terminator (zero: ZeroBytes of w), in a map with an index.
    __attribute__((noinline)) DSMapNode* SearchShort(uint64_t w, uint64_t zero) const;
    __attribute__((noinline)) DSMapEntry* FindOtherSlow(const ScriptValue* key) const;
    __attribute__((noinline)) DSMapNode* SearchAnyText(const ScriptValue* key) const;
    DSMapNode* FindExact(const ScriptValue* key) const;
    void Insert(DSMapNode* node);
    void Unlink(DSMapNode* node);
    void FreeNode(DSMapNode* node);
    // Large form: bucket tails and the lookup index.
    void BuildLarge();
    DSMapNode* BucketTail(uint32_t bucket) const;
    void SetBucketTail(uint32_t bucket, DSMapNode* node);
    DSMapNode* TailBefore(uint32_t bucket) const;
    void IndexInsert(DSMapNode* node);
    void IndexRemove(DSMapNode* node);
    void PlaceSlot(const DSMapSlot& place);
    // A new index of size places (a power of two): the old one's places
    // moved over, or with none, every node's.
    void RebuildIndex(uint32_t size);
    void FreeLarge();

    uint32_t mask_;
    int32_t count_ = 0;
    DSMapNode* first_ = nullptr;
    DSMapNode* last_ = nullptr;
    // Null while the map is small: the list alone is searched.
    DSMapNode** tails_ = nullptr;                    // one per bucket (masks up to 65535)
    std::map<uint32_t, DSMapNode*>* sparseTails_ = nullptr;  // larger masks
    // Open addressing with linear probing, at most half full.
    DSMapSlot* index_ = nullptr;
    uint32_t indexSize_ = 0;  // power of two
    bool clearing_ = false;
    // The node a string key was last found at: game code tends to look the
    // same key up several times in a row (exists, find, replace), and a key
    // whose text equals this node's needs no hash and no search. Taken by the
    // text, or by the node's own block, which the node holds (so it is not
    // freed, and while another holds it too, not changed): a text changed or
    // freed since cannot match wrongly; forgotten when the node leaves the
    // map. (A map is in the hands of one thread at a time, lookups included.)
    mutable DSMapNode* lastFound_ = nullptr;

    friend void DS_DestroyFlagged(const ScriptValue* v);
};

// The key hash that orders the entries: CRC32_String of a string key's text,
// else CRC32_Bytes of the 8 payload bytes.
uint32_t DSMap_KeyHash(const ScriptValue* key);
// The lookup hash with, for a string key, its length and first eight bytes.
DSMapKeySummary DSMap_SummariseKey(const ScriptValue* key);

// The table. Every access takes DSMap_TableLock().
int32_t DSMap_NewIndex();
// A new map of that many buckets (below 1: default) in the first free slot.
int32_t DSMap_Create(int32_t buckets = DSMap_DefaultBuckets);
// Stores a map built outside the table (on any thread, touched by no one else)
// in the first free slot; the table owns it from then on. The slot's new
// generation goes to generation when given.
int32_t DSMap_Store(CDS_Map* map, uint32_t* generation = nullptr);
// The map of an id, or null.
//
// A thread remembers its last lookups with the version of the table they were
// made at, and takes them again without the lock (and without a call) while
// no slot has changed since: game code names the same few maps call after
// call. The version is raised, under the lock, by every change to what a slot
// holds; 0 is no version, so the zeros a thread starts with remember nothing.
struct DSMapRemembered {
    int32_t index;
    uint64_t version;
    CDS_Map* map;
};
constexpr uint32_t DSMap_RememberedMaps = 8;  // a power of two
extern __thread DSMapRemembered t_DSMapRemembered[DSMap_RememberedMaps];
extern std::atomic<uint64_t> g_DSMapTableVersion;
// Under the lock, remembered.
CDS_Map* DSMap_GetAndRemember(int32_t index);
inline CDS_Map* DSMap_Get(int32_t index) {
    const DSMapRemembered& remembered = t_DSMapRemembered[static_cast<uint32_t>(index) & (DSMap_RememberedMaps - 1)];
    if (remembered.index == index && remembered.version == g_DSMapTableVersion.load(std::memory_order_acquire))
        return remembered.map;
    return DSMap_GetAndRemember(index);
}
// As ds_map_destroy: an index outside 0..count-1 is reported as invalid; a
// free slot below count is passed over silently.
void DSMap_Destroy(int32_t index);
// The map's slot is emptied, then the map destroyed; false when there was none.
bool DSMap_DestroyIfExists(int32_t index);
// The map's slot is emptied as by DSMap_DestroyIfExists, and the map handed
// to the caller whole; null when there was none or the slot's generation is
// no longer the one given.
CDS_Map* DSMap_Take(int32_t index);
CDS_Map* DSMap_Take(int32_t index, uint32_t generation);
// The generation of a map slot (raised by every map stored in it).
uint32_t DSMap_Generation(int32_t index);
void DSMap_ResetTable();

// Result maps for asynchronous events. count triples follow, each a key text
// (never null), a double (pass a double, not an int) and a text or null: a
// string value when the text is given, else the real. Of two equal keys the
// first wins. The map is complete before its id is handed out.
int32_t DSMap_CreateWithEntries(int count, ...);
struct DSMapInit {
    const char* key;
    double real;
    const char* text;
    // When not null, the value is this string instead, the block itself taken
    // over (no copy; see ScriptValue_AdoptString): for large texts such as a
    // downloaded body. The map owns it from the call on.
    char* adopt = nullptr;
};
int32_t DSMap_CreateWithEntries(std::initializer_list<DSMapInit> entries);
// Add to the map of an id; false for an invalid id or an existing key (which
// keeps its value).
bool DSMap_AddReal(int32_t index, const char* key, double value);
bool DSMap_AddString(int32_t index, const char* key, const char* value);
