#include "Files/Support/Support_DSMap.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"

std::atomic<uint64_t> g_DSMapTableVersion{1};
__thread DSMapRemembered t_DSMapRemembered[DSMap_RememberedMaps];

namespace {

// Up to this many entries a map is only its ordered list.
constexpr int32_t SmallMapEntries = 8;
// Bucket tails are one array up to this many buckets, a tree beyond.
constexpr uint32_t DenseBucketLimit = 65536;

DSTable<CDS_Map> g_Maps;
std::mutex g_MapLock;

void TableChanged() { g_DSMapTableVersion.fetch_add(1, std::memory_order_release); }

const char* TextOf(const ScriptValue* v) { return v->str ? v->str : ""; }

typedef uint64_t __attribute__((may_alias)) AlignedWord;
constexpr uint64_t ByteOnes = UINT64_C(0x0101010101010101);
constexpr uint64_t ByteHighs = UINT64_C(0x8080808080808080);

// The bytes of a word that are zero, each as its top bit; exact for the
// lowest one (a borrow flags bytes only above a zero byte).
inline uint64_t ZeroBytes(uint64_t w) { return (w - ByteOnes) & ~w & ByteHighs; }

// The first word of a text at an 8-byte boundary: it never crosses a page,
// so the bytes read past a terminator are harmless, and the sanitizer is
// told so.
__attribute__((no_sanitize_address)) inline uint64_t FirstWord(const char* text) {
    return *reinterpret_cast<const AlignedWord*>(text);
}

// Keys are mostly short, and a key whose hash matches is mostly the same
// text: the first bytes are compared here, without a call. Two texts at 8-byte
// boundaries (blocks) go a word at a time, so that a text's length is no
// branch that goes one way or the other from key to key; an aligned word
// never crosses a page, so the bytes read past a terminator are harmless, and
// the sanitizer is told so.
__attribute__((no_sanitize_address)) inline bool TextsEqual(const char* a, const char* b) {
    if (a == b) return true;
    if (((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 7) == 0) {
        for (size_t n = 0;; n += 8) {
            const uint64_t x = *reinterpret_cast<const AlignedWord*>(a + n);
            const uint64_t y = *reinterpret_cast<const AlignedWord*>(b + n);
            if (const uint64_t zero = ZeroBytes(x)) {
                // Up to and including a's terminator (the shift wraps to all bytes at the last one).
                const uint64_t last = zero & (~zero + 1);
                return ((x ^ y) & ((last << 1) - 1)) == 0;
            }
            if (x != y) return false;
        }
    }
    for (int i = 0; i < 16; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
    return std::strcmp(a + 16, b + 16) == 0;
}

inline bool KeysEqual(const ScriptValue* a, const ScriptValue* b) {
    if ((a->kind & KIND_MASK) == VALUE_STRING && (b->kind & KIND_MASK) == VALUE_STRING)
        return TextsEqual(TextOf(a), TextOf(b));
    return ScriptValue_Equals(a, b);
}

// A key as stored: no flags, a missing text as "". A text key holds the
// given text's block with its other holders (a held block never changes)
// rather than a copy of it; only a block that cannot be held is copied.
void CopyKey(ScriptValue* dest, const ScriptValue* key) {
    dest->reserved = 0;
    if ((key->kind & KIND_MASK) == VALUE_STRING) {
        if (key->str && MemoryManager::Share(key->str)) {
            dest->i64 = 0;
            dest->str = key->str;
            dest->kind = VALUE_STRING;
            return;
        }
        ScriptValue_InitString(dest, TextOf(key));
        return;
    }
    dest->i64 = 0;
    dest->kind = VALUE_UNDEFINED;
    ScriptValue_Assign(dest, key);
    dest->kind &= KIND_MASK;
}

DSMapNode* NewNode(const ScriptValue* key, const ScriptValue* value, uint32_t hash, uint32_t find) {
    auto* node = new DSMapNode;
    CopyKey(&node->key, key);
    node->value.i64 = 0;
    node->value.kind = VALUE_REAL;
    DS_StoreValue(&node->value, value);
    node->previous = node->next = nullptr;
    node->hash = hash;
    node->find = find;
    return node;
}

inline bool IsText(const ScriptValue* v) { return (v->kind & KIND_MASK) == VALUE_STRING; }

// Whether a place holds the key summarised: for a text the length and first
// eight bytes decide, the rest compared only for longer texts.
inline bool SlotHolds(const DSMapSlot& slot, const DSMapKeySummary& summary, const ScriptValue* key) {
    if (slot.hash != summary.hash || slot.length != summary.length) return false;
    if (summary.length != DSMapSlot::NotText)
        return slot.head == summary.head &&
               (summary.length <= 8 || slot.node->key.str == key->str ||
                std::strcmp(TextOf(&slot.node->key) + 8, TextOf(key) + 8) == 0);
    return ScriptValue_Equals(&slot.node->key, key);
}

}  // namespace

namespace {

inline uint64_t Mix(uint64_t h, uint64_t word) {
    h = (h ^ word) * UINT64_C(0x9E3779B97F4A7C15);
    return h ^ (h >> 29);
}

constexpr uint64_t LookupSeed = UINT64_C(0x243F6A8885A308D3);

// The lookup hash of a text of up to seven bytes, head its bytes (zero above
// its end): the text and its length fill one word (the length in the top
// byte, which such a text never reaches), taken in one full product whose two
// halves are folded together, so that every byte moves the low bits the index
// is placed by. Most keys are this short, and a lookup of one hashes it again
// each time: a single multiply where a longer text takes one a word and one
// for its length.
inline uint32_t ShortTextHash(uint64_t head, uint64_t length) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(head ^ (length << 56) ^ LookupSeed) * UINT64_C(0x9E3779B97F4A7C15);
    const uint64_t folded = static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    return static_cast<uint32_t>(folded ^ (folded >> 32));
}

// A word's bytes below its first zero byte (lowest: that byte's top bit
// alone), the rest cleared.
inline uint64_t BytesBelow(uint64_t w, uint64_t lowest) { return w & ((lowest >> 7) - 1); }

// A text's lookup hash, length and first eight bytes, its bytes taken as
// little-endian words of eight: each whole word mixed in, then the last
// (partial, zero above the text's end, possibly empty) and the length; a text
// of up to seven bytes by ShortTextHash instead. A text
// at an 8-byte boundary (every managed block) is read a word at a time: an
// aligned word never crosses a page, so the bytes read beyond the terminator
// are harmless, and the sanitizer is told so. Any other is read a byte at a
// time into the same words.
__attribute__((no_sanitize_address)) inline DSMapKeySummary SummariseText(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    uint64_t h = LookupSeed, head = 0;
    size_t n = 0;
    if ((reinterpret_cast<uintptr_t>(p) & 7) == 0) {
        for (;; n += 8) {
            uint64_t w = *reinterpret_cast<const AlignedWord*>(p + n);
            if (const uint64_t zero = ZeroBytes(w)) {
                const unsigned k = static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
                w = BytesBelow(w, zero & (~zero + 1));
                if (n == 0) {
                    DSMapKeySummary summary;
                    summary.hash = ShortTextHash(w, k);
                    summary.head = w;
                    summary.length = k;
                    return summary;
                }
                h = Mix(h, w);
                n += k;
                break;
            }
            if (n == 0) head = w;
            h = Mix(h, w);
        }
    } else {
        for (;;) {
            uint64_t w = 0;
            unsigned k = 0;
            for (; k < 8 && p[n + k]; ++k) w |= static_cast<uint64_t>(p[n + k]) << (8 * k);
            if (n == 0) head = w;
            h = Mix(h, w);
            n += k;
            if (k < 8) break;
        }
    }
    DSMapKeySummary summary;
    summary.hash = n < 8 ? ShortTextHash(head, n) : static_cast<uint32_t>(Mix(h, n) >> 32);
    summary.head = head;
    // Texts never come near 4 GiB; one that did would still be compared whole.
    summary.length = n < DSMapSlot::NotText ? static_cast<uint32_t>(n) : DSMapSlot::NotText - 1;
    return summary;
}

}  // namespace

DSMapKeySummary DSMap_SummariseKey(const ScriptValue* key) {
    if (IsText(key)) return SummariseText(TextOf(key));
    DSMapKeySummary summary;
    summary.hash = static_cast<uint32_t>(Mix(LookupSeed, static_cast<uint64_t>(key->i64)) >> 32);
    summary.head = 0;
    summary.length = DSMapSlot::NotText;
    return summary;
}

uint32_t DSMap_KeyHash(const ScriptValue* key) {
    return IsText(key) ? CRC32_String(TextOf(key)) : CRC32_Bytes(&key->i64, 8);
}

CDS_Map::CDS_Map() : mask_(DSMap_DefaultBuckets - 1) {}

CDS_Map::CDS_Map(int32_t buckets) : mask_(static_cast<uint32_t>(buckets >= 1 ? buckets : DSMap_DefaultBuckets) - 1) {}

CDS_Map::~CDS_Map() { Clear(); }

inline DSMapNode* CDS_Map::FindNode(const ScriptValue* key, const DSMapKeySummary& summary) const {
    if (index_) {
        const uint32_t mask = indexSize_ - 1;
        for (uint32_t i = summary.hash & mask;; i = (i + 1) & mask) {
            const DSMapSlot& slot = index_[i];
            if (!slot.node) return nullptr;
            if (SlotHolds(slot, summary, key)) return slot.node;
        }
    }
    for (DSMapNode* n = first_; n; n = n->next)
        if (n->find == summary.hash && KeysEqual(&n->key, key)) return n;
    return nullptr;
}

DSMapNode* CDS_Map::Lookup(const ScriptValue* key, uint32_t* find) const {
    // The key found last asked again (exists, find, replace of one value), by
    // its own block or by another block of the same text: taken here, the
    // search and its frame out of the way.
    DSMapNode* last = lastFound_;
    if (last && IsText(key) && ((key->str == last->key.str && key->str) || TextsEqual(TextOf(key), TextOf(&last->key))))
        return last;
    return Search(key, find);
}

DSMapNode* CDS_Map::Search(const ScriptValue* key, uint32_t* find) const {
    const bool text = IsText(key);
    const DSMapKeySummary summary = text ? SummariseText(TextOf(key)) : DSMap_SummariseKey(key);
    *find = summary.hash;
    DSMapNode* node = FindNode(key, summary);
    if (text && node) lastFound_ = node;
    return node;
}

DSMapNode* CDS_Map::SearchAnyText(const ScriptValue* key) const {
    DSMapNode* node = FindNode(key, SummariseText(TextOf(key)));
    if (node) lastFound_ = node;
    return node;
}

DSMapNode* CDS_Map::SearchText(const ScriptValue* key) const {
    // A text of up to seven bytes in a block: its first word holds all of
    // it, and SummariseText's summary of it is worked out here in a few
    // registers. Any other text, or a small map (a list), goes on.
    const char* const text = key->str;
    uint64_t w, zero;
    if (!index_ || !text || (reinterpret_cast<uintptr_t>(text) & 7) != 0 || !(zero = ZeroBytes(w = FirstWord(text))))
        return SearchAnyText(key);
    return SearchShort(w, zero);
}

DSMapNode* CDS_Map::SearchShort(uint64_t w, uint64_t zero) const {
    const unsigned length = static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
    const uint64_t head = BytesBelow(w, zero & (~zero + 1));
    const uint32_t hash = ShortTextHash(head, length);
    // As SlotHolds decides for a text of up to eight bytes.
    const uint32_t mask = indexSize_ - 1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        const DSMapSlot& slot = index_[i];
        DSMapNode* const node = slot.node;
        if (!node) return nullptr;
        if (slot.hash == hash && slot.length == length && slot.head == head) {
            lastFound_ = node;
            return node;
        }
    }
}

DSMapEntry* CDS_Map::FindOtherSlow(const ScriptValue* key) const {
    if (IsText(key)) {
        DSMapNode* last = lastFound_;
        if (last && ((key->str == last->key.str && key->str) || TextsEqual(TextOf(key), TextOf(&last->key))))
            return last;
        return SearchText(key);
    }
    uint32_t find;
    return Search(key, &find);
}

DSMapEntry* CDS_Map::FindOther(const ScriptValue* key) const {
    // Lookup's first step where both texts are blocks (compared a word at a
    // time, calling nothing), then a search that gives no hash back; any
    // other key goes the whole way round.
    DSMapNode* const last = lastFound_;
    const char* const text = key->str;
    if (IsText(key) && last && text && last->key.str &&
        ((reinterpret_cast<uintptr_t>(text) | reinterpret_cast<uintptr_t>(last->key.str)) & 7) == 0) {
        if (text == last->key.str) return last;
        // A key that ends within its first word (most do) is read once, for
        // the comparison with the last node's text and for the search, and
        // needs no registers saved for the comparison of longer texts.
        const uint64_t w = FirstWord(text);
        if (const uint64_t zero = ZeroBytes(w)) {
            const uint64_t lowest = zero & (~zero + 1);
            if (((w ^ FirstWord(last->key.str)) & ((lowest << 1) - 1)) == 0) return last;
            return index_ ? SearchShort(w, zero) : SearchAnyText(key);
        }
        // A longer one is compared and searched out of line: the registers
        // that takes are then saved only by the keys that need them.
    }
    return FindOtherSlow(key);
}

DSMapNode* CDS_Map::FindExact(const ScriptValue* key) const {
    switch (key->kind) {
        case VALUE_REAL: {
            const double d = key->real;
            if (d == 0.0) {
                // 0 and -0 are equal here but hash apart: the earlier of the two.
                for (DSMapNode* n = first_; n; n = n->next)
                    if (n->key.kind == VALUE_REAL && n->key.real == 0.0) return n;
                return nullptr;
            }
            const uint32_t find = DSMap_SummariseKey(key).hash;
            if (index_) {
                const uint32_t mask = indexSize_ - 1;
                for (uint32_t i = find & mask; index_[i].node; i = (i + 1) & mask) {
                    const DSMapNode* n = index_[i].node;
                    if (n->find == find && n->key.kind == VALUE_REAL && n->key.real == d) return index_[i].node;
                }
                return nullptr;
            }
            for (DSMapNode* n = first_; n; n = n->next)
                if (n->find == find && n->key.kind == VALUE_REAL && n->key.real == d) return n;
            return nullptr;
        }
        case VALUE_STRING: {
            uint32_t find;
            DSMapNode* n = Lookup(key, &find);
            return n && n->key.kind == VALUE_STRING ? n : nullptr;
        }
        default: return FindNode(key, DSMap_SummariseKey(key));
    }
}

// A walk through the map looks up the key it was handed next: remembered.
DSMapEntry* CDS_Map::FindNext(const ScriptValue* key) const {
    DSMapNode* n = FindExact(key);
    n = n ? n->next : nullptr;
    if (n && n->key.kind == VALUE_STRING) lastFound_ = n;
    return n;
}

DSMapEntry* CDS_Map::FindPrevious(const ScriptValue* key) const {
    DSMapNode* n = FindExact(key);
    n = n ? n->previous : nullptr;
    if (n && n->key.kind == VALUE_STRING) lastFound_ = n;
    return n;
}

DSMapNode* CDS_Map::BucketTail(uint32_t bucket) const {
    if (tails_) return tails_[bucket];
    auto it = sparseTails_->find(bucket);
    return it == sparseTails_->end() ? nullptr : it->second;
}

void CDS_Map::SetBucketTail(uint32_t bucket, DSMapNode* node) {
    if (tails_) {
        tails_[bucket] = node;
    } else if (node) {
        (*sparseTails_)[bucket] = node;
    } else {
        sparseTails_->erase(bucket);
    }
}

DSMapNode* CDS_Map::TailBefore(uint32_t bucket) const {
    if (tails_) {
        while (bucket-- > 0)
            if (tails_[bucket]) return tails_[bucket];
        return nullptr;
    }
    auto it = sparseTails_->lower_bound(bucket);
    if (it == sparseTails_->begin()) return nullptr;
    return (--it)->second;
}

void CDS_Map::IndexInsert(DSMapNode* node) {
    DSMapSlot place;
    place.node = node;
    // The node's hash as it is: a real key replaced within the tolerance keeps its first one.
    place.hash = node->find;
    place.head = 0;
    place.length = DSMapSlot::NotText;
    if (IsText(&node->key)) {
        // The hash is known: only the length and the first bytes are read.
        const auto* text = reinterpret_cast<const unsigned char*>(TextOf(&node->key));
        size_t n = 0;
        for (; n < 8 && text[n]; ++n) place.head |= static_cast<uint64_t>(text[n]) << (8 * n);
        if (n == 8) n += std::strlen(reinterpret_cast<const char*>(text) + 8);
        place.length = n < DSMapSlot::NotText ? static_cast<uint32_t>(n) : DSMapSlot::NotText - 1;
    }
    PlaceSlot(place);
}

void CDS_Map::PlaceSlot(const DSMapSlot& place) {
    const uint32_t mask = indexSize_ - 1;
    uint32_t i = place.hash & mask;
    while (index_[i].node) i = (i + 1) & mask;
    index_[i] = place;
}

void CDS_Map::IndexRemove(DSMapNode* node) {
    const uint32_t mask = indexSize_ - 1;
    uint32_t i = node->find & mask;
    while (index_[i].node && index_[i].node != node) i = (i + 1) & mask;
    if (!index_[i].node) return;
    // The places after it whose probe passed through it move back into the gap.
    for (uint32_t j = (i + 1) & mask; index_[j].node; j = (j + 1) & mask) {
        const uint32_t home = index_[j].hash & mask;
        const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (between) continue;
        index_[i] = index_[j];
        i = j;
    }
    index_[i].node = nullptr;
}

void CDS_Map::RebuildIndex(uint32_t size) {
    DSMapSlot* old = index_;
    const uint32_t oldSize = indexSize_;
    indexSize_ = size;
    index_ = static_cast<DSMapSlot*>(MemMgr_Alloc(sizeof(DSMapSlot) * indexSize_));
    if (old) {
        // The places move as they are: no key is read again.
        for (uint32_t i = 0; i < oldSize; ++i)
            if (old[i].node) PlaceSlot(old[i]);
        MemMgr_Free(old);
        return;
    }
    for (DSMapNode* n = first_; n; n = n->next) IndexInsert(n);
}

void CDS_Map::BuildLarge() {
    if (mask_ < DenseBucketLimit)
        tails_ = static_cast<DSMapNode**>(MemMgr_Alloc(sizeof(DSMapNode*) * (static_cast<size_t>(mask_) + 1)));
    else
        sparseTails_ = new std::map<uint32_t, DSMapNode*>;
    for (DSMapNode* n = first_; n; n = n->next) SetBucketTail(Bucket(n->hash), n);  // in order: the last one stays
    uint32_t size = 32;
    while (size < static_cast<uint32_t>(count_) * 2) size *= 2;
    RebuildIndex(size);
}

void CDS_Map::FreeLarge() {
    MemMgr_Free(tails_);
    tails_ = nullptr;
    delete sparseTails_;
    sparseTails_ = nullptr;
    MemMgr_Free(index_);
    index_ = nullptr;
    indexSize_ = 0;
}

void CDS_Map::Insert(DSMapNode* node) {
    const uint32_t bucket = Bucket(node->hash);
    DSMapNode* after;
    if (index_) {
        after = BucketTail(bucket);
        if (!after) after = TailBefore(bucket);
    } else {
        after = last_;
        while (after && Bucket(after->hash) > bucket) after = after->previous;
    }
    node->previous = after;
    node->next = after ? after->next : first_;
    (node->next ? node->next->previous : last_) = node;
    (after ? after->next : first_) = node;
    ++count_;

    if (index_) {
        SetBucketTail(bucket, node);
        // At most half full: a probe mostly ends at its first place or the next.
        if (static_cast<uint32_t>(count_) * 2 > indexSize_) RebuildIndex(indexSize_ * 2);
        IndexInsert(node);
    } else if (count_ > SmallMapEntries) {
        BuildLarge();
    }
}

void CDS_Map::Unlink(DSMapNode* node) {
    if (node == lastFound_) lastFound_ = nullptr;
    if (index_) {
        const uint32_t bucket = Bucket(node->hash);
        if (BucketTail(bucket) == node)
            SetBucketTail(bucket, node->previous && Bucket(node->previous->hash) == bucket ? node->previous : nullptr);
        IndexRemove(node);
    }
    (node->previous ? node->previous->next : first_) = node->next;
    (node->next ? node->next->previous : last_) = node->previous;
    --count_;
}

void CDS_Map::FreeNode(DSMapNode* node) {
    ScriptValue_Free(&node->key);
    ScriptValue_Free(&node->value);
    delete node;
}

bool CDS_Map::Add(const ScriptValue* key, const ScriptValue* value) {
    uint32_t find;
    if (Lookup(key, &find)) return false;
    Insert(NewNode(key, value, DSMap_KeyHash(key), find));
    return true;
}

bool CDS_Map::AddOwned(ScriptValue* key, ScriptValue* value) {
    const DSMapKeySummary summary = DSMap_SummariseKey(key);
    if (FindNode(key, summary)) {
        ScriptValue_Free(key);
        ScriptValue_Free(value);
        return false;
    }
    auto* node = new DSMapNode;
    node->key = *key;
    node->value = *value;
    node->previous = node->next = nullptr;
    node->hash = DSMap_KeyHash(key);
    node->find = summary.hash;
    Insert(node);
    return true;
}

bool CDS_Map::AddEntry(const char* key, double real, const char* text) {
    ScriptValue k;
    k.reserved = 0;
    ScriptValue_InitString(&k, key);
    ScriptValue v;
    v.reserved = 0;
    if (text)
        ScriptValue_InitString(&v, text);
    else
        ScriptValue_InitReal(&v, real);
    return AddOwned(&k, &v);
}

bool CDS_Map::AddAdoptedString(const char* key, char* block) {
    ScriptValue k;
    k.reserved = 0;
    ScriptValue_InitString(&k, key);
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_AdoptString(&v, block);
    return AddOwned(&k, &v);
}

void CDS_Map::Set(const ScriptValue* key, const ScriptValue* value, ScriptValue* previous) {
    uint32_t find;
    if (DSMapNode* node = Lookup(key, &find)) {
        if (previous) DS_StoreValue(previous, &node->value);
        // A real key found within the tolerance gives way to the one given; a
        // text found is the same text already.
        if (node->key.kind != VALUE_STRING) {
            ScriptValue_Free(&node->key);
            CopyKey(&node->key, key);
        }
        DS_StoreValue(&node->value, value);
        return;
    }
    if (previous) DS_StoreValue(previous, value);
    Insert(NewNode(key, value, DSMap_KeyHash(key), find));
}

bool CDS_Map::Replace(const ScriptValue* key, const ScriptValue* value) {
    uint32_t find;
    DSMapNode* node = Lookup(key, &find);
    if (!node) {
        Insert(NewNode(key, value, DSMap_KeyHash(key), find));
        return false;
    }
    ScriptValue_Free(&node->value);
    DS_StoreValue(&node->value, value);
    return true;
}

bool CDS_Map::Delete(const ScriptValue* key) {
    uint32_t find;
    DSMapNode* node = Lookup(key, &find);
    if (!node) return false;
    Unlink(node);
    FreeNode(node);
    return true;
}

void CDS_Map::ClearEntries() {
    DSMapNode* n = first_;
    first_ = last_ = lastFound_ = nullptr;
    count_ = 0;
    FreeLarge();
    while (n) {
        DSMapNode* next = n->next;
        FreeNode(n);
        n = next;
    }
}

void CDS_Map::Clear() {
    if (clearing_) return;
    clearing_ = true;
    for (DSMapNode* n = first_; n; n = n->next) DS_DestroyNested(&n->value);
    ClearEntries();
    clearing_ = false;
}

void CDS_Map::Assign(const CDS_Map* source) {
    if (source == this) return;
    ClearEntries();
    for (DSMapNode* n = source->first_; n; n = n->next) Insert(NewNode(&n->key, &n->value, n->hash, n->find));
}

size_t CDS_Map::IndexBytes() const {
    size_t bytes = static_cast<size_t>(count_) * sizeof(DSMapNode) + sizeof(DSMapSlot) * indexSize_;
    if (tails_) bytes += sizeof(DSMapNode*) * (static_cast<size_t>(mask_) + 1);
    if (sparseTails_) bytes += sparseTails_->size() * 48;
    return bytes;
}

// ---------------------------------------------------------------------------
// The table

std::mutex& DSMap_TableLock() { return g_MapLock; }

CDS_Map** DSMap_GetTable(int32_t* count) {
    std::lock_guard<std::mutex> lock(g_MapLock);
    if (count) *count = g_Maps.count;
    return g_Maps.slots;
}

int32_t DSMap_NewIndex() {
    std::lock_guard<std::mutex> lock(g_MapLock);
    return g_Maps.NewIndex();
}

namespace {

int32_t StoreMap(CDS_Map* map, uint32_t* generation = nullptr) {
    std::lock_guard<std::mutex> lock(g_MapLock);
    const int32_t index = g_Maps.NewIndex();
    g_Maps.Store(index, map);
    TableChanged();
    if (generation) *generation = g_Maps.Generation(index);
    return index;
}

}  // namespace

int32_t DSMap_Create(int32_t buckets) { return StoreMap(new CDS_Map(buckets)); }

int32_t DSMap_Store(CDS_Map* map, uint32_t* generation) { return StoreMap(map, generation); }

// Apart from DSMap_Get, which is then a leaf without the lock's frame.
CDS_Map* DSMap_GetAndRemember(int32_t index) {
    std::lock_guard<std::mutex> lock(g_MapLock);
    CDS_Map* map = g_Maps.Get(index);
    t_DSMapRemembered[static_cast<uint32_t>(index) & (DSMap_RememberedMaps - 1)] = {
        index, g_DSMapTableVersion.load(std::memory_order_relaxed), map};
    return map;
}

uint32_t DSMap_Generation(int32_t index) {
    std::lock_guard<std::mutex> lock(g_MapLock);
    return g_Maps.Generation(index);
}

CDS_Map* DSMap_Take(int32_t index) {
    std::lock_guard<std::mutex> lock(g_MapLock);
    CDS_Map* map = g_Maps.Take(index);
    if (map) TableChanged();
    return map;
}

CDS_Map* DSMap_Take(int32_t index, uint32_t generation) {
    std::lock_guard<std::mutex> lock(g_MapLock);
    CDS_Map* map = g_Maps.Generation(index) == generation ? g_Maps.Take(index) : nullptr;
    if (map) TableChanged();
    return map;
}

bool DSMap_DestroyIfExists(int32_t index) {
    CDS_Map* map = DSMap_Take(index);
    delete map;
    return map != nullptr;
}

void DSMap_Destroy(int32_t index) {
    bool inRange;
    {
        std::lock_guard<std::mutex> lock(g_MapLock);
        inRange = index >= 0 && index < g_Maps.count;
    }
    if (!inRange) {
        DS_ReportInvalid();
        return;
    }
    DSMap_DestroyIfExists(index);
}

void DSMap_ResetTable() {
    int32_t count;
    {
        std::lock_guard<std::mutex> lock(g_MapLock);
        count = g_Maps.count;
    }
    for (int32_t i = 0; i < count; ++i) DSMap_DestroyIfExists(i);
    std::lock_guard<std::mutex> lock(g_MapLock);
    g_Maps.count = 0;
    TableChanged();
}

int32_t DSMap_CreateWithEntries(int count, ...) {
    auto* map = new CDS_Map();
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        const char* key = va_arg(args, const char*);
        const double real = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        if (key) map->AddEntry(key, real, text);
    }
    va_end(args);
    return StoreMap(map);
}

int32_t DSMap_CreateWithEntries(std::initializer_list<DSMapInit> entries) {
    auto* map = new CDS_Map();
    for (const DSMapInit& e : entries) {
        if (e.adopt && !e.key) MemMgr_Free(e.adopt);
        if (!e.key) continue;
        if (e.adopt)
            map->AddAdoptedString(e.key, e.adopt);
        else
            map->AddEntry(e.key, e.real, e.text);
    }
    return StoreMap(map);
}

bool DSMap_AddReal(int32_t index, const char* key, double value) {
    CDS_Map* map = DSMap_Get(index);
    if (!map || !key) return false;
    return map->AddEntry(key, value, nullptr);
}

bool DSMap_AddString(int32_t index, const char* key, const char* value) {
    CDS_Map* map = DSMap_Get(index);
    if (!map || !key) return false;
    return map->AddEntry(key, 0.0, value ? value : "");
}
