/*
 * Implements the built-in functions for stacks, queues, lists, maps, priority queues and grids,
 * and the keyed save files for maps. A built-in turns its id argument into a structure pointer,
 * calls a method on that structure, and writes the answer into r through SetReal or SetCopy. Where
 * the look-up fails, the error has usually been raised by the look-up helper, so the body just
 * skips its work. Map look-ups also share a per-thread record of the last map found. The table
 * near the end ties names to functions; it has to be registered before the grid forms can be
 * swapped by name.
 */
#include "Files/Function/Function_Data_Structures.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Base/Common.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Support/Support_Json.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_DSTable.h"
#include "Files/Variable/Variable_Value.h"

namespace {

// The two constants the header mixes into the machine identifier.
constexpr uint8_t SecureEvenKey = 0x5A;
constexpr uint8_t SecureOddKey = 0xC3;

// Hashes the text together with its ending zero byte, which c_str() guarantees is there to read.
// The five words are copied in the machine's own order and are printed as numbers later, not as
// bytes.
void DigestOf(const std::string& text, uint32_t out[5]) {
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, text.c_str(), text.size() + 1);  // with the zero byte
    SHA1Result(&context);
    std::memcpy(out, context.digest, sizeof context.digest);
}

}  // namespace

// Builds the file header from the machine identifier. One character, picked by the identifier
// itself, is mixed with a constant and written as three digits back into the identifier; the
// longer identifier and the digits are then hashed separately. Example: ten characters with '7'
// (55) at index 2 give p = 55 % 10 = 5, which is odd; if 'A' (0x41) stands at index 5, 0x41 ^ 0xC3
// = 130, so "130" is inserted before it.
std::string DSMap_SecureKey() {
    char* machine = Zarn_GetMachineId();
    std::string id = machine;
    // The identifier arrives in a buffer this function has to release; id already holds its own
    // copy.
    MemMgr_Free(machine);
    // In the next step 2 % n is index 2 for three or more characters and index 0 for one or two,
    // so a short identifier is still read inside its bounds.
    const size_t n = id.size();
    // Taken as an unsigned byte, so the position is never negative.
    const size_t p = static_cast<uint8_t>(id[2 % n]) % n;
    // The mixed value is one byte, at most 255, so %03d always gives exactly three digits: 7
    // becomes "007". The padding keeps the inserted length fixed.
    char decimal[8];
    const uint8_t key = (p % 2 == 0) ? SecureEvenKey : SecureOddKey;
    std::snprintf(decimal, sizeof decimal, "%03d", static_cast<uint8_t>(id[p]) ^ key);
    id.insert(p, decimal);
    uint32_t a[5], b[5];
    DigestOf(id, a);
    DigestOf(decimal, b);
    std::string header;
    char word[9];
    // The words alternate: a[0], b[0], a[1], b[1] and so on. Five rounds of two eight-digit words
    // make 80 characters, and DSMap_SecureKeyLength has to agree with that, because the loader
    // compares and skips by that constant. Changing the order or the format makes existing files
    // unreadable.
    for (int i = 0; i < 5; ++i) {
        std::snprintf(word, sizeof word, "%08x", a[i]);
        header += word;
        std::snprintf(word, sizeof word, "%08x", b[i]);
        header += word;
    }
    return header;
}

// Rebuilds the key on the running machine and compares it with the start of the text, so a file
// saved under another machine identifier is refused. The length test comes first so that the
// comparison does not read past a short file; anything after the key is ignored here.
bool DSMap_CheckSecureKey(const char* text, size_t length) {
    if (!text || length < DSMap_SecureKeyLength) return false;
    return std::memcmp(text, DSMap_SecureKey().c_str(), DSMap_SecureKeyLength) == 0;
}

// Writes the key followed by the map's JSON in base64. Returns 0 when the file was written and -1
// for a null name, a missing map, no JSON text or a failed write.
int32_t DSMap_SecureSave(int32_t mapIndex, const char* fileName) {
    if (!fileName || !DSMap_Get(mapIndex)) return -1;
    char* json = nullptr;
    Json_MapToText(mapIndex, &json);
    if (!json) return -1;
    // With the zero byte encoded as well, the text that comes back after decoding carries its own
    // end.
    const int length = static_cast<int>(std::strlen(json)) + 1;  // the zero byte too
    std::string file = DSMap_SecureKey();
    // Base64 gives four characters for each started group of three bytes, and one byte is added on
    // top. Example: 10 characters of JSON make length 11, (11 + 2) / 3 = 4 groups, so 16 + 1 = 17
    // bytes.
    std::string base64(static_cast<size_t>(4 * ((length + 2) / 3) + 1), '\0');
    const int written = Base64_Encode(json, length, &base64[0]);
    MemMgr_Free(json);
    // Only the count the encoder returned is appended, so the extra byte of the buffer stays out
    // of the file.
    file.append(base64.c_str(), static_cast<size_t>(written));
    return LoadSave_WriteSaveFile(fileName, file.data(), static_cast<int>(file.size())) ? 0 : -1;
}

// A save file of this name is preferred; the file shipped with the program is read only when no
// such save exists. The result is that of DSMap_SecureLoadBytes, or -1 when nothing could be read.
int32_t DSMap_SecureLoad(const char* fileName) {
    if (!fileName) return -1;
    int size = 0;
    void* data = LoadSave_SaveFileExists(fileName) ? LoadSave_ReadSaveFile(fileName, &size)
                                                   : LoadSave_ReadProgramFile(fileName, &size);
    if (!data) return -1;
    // A negative size is turned away before the cast, since as a size_t it would become an
    // enormous length. The result is kept in a variable so that the data is freed on both
    // outcomes.
    const int32_t result = size >= 0 ? DSMap_SecureLoadBytes(static_cast<const char*>(data), static_cast<size_t>(size)) : -1;
    MemMgr_Free(data);
    return result;
}

// The key is checked before anything is decoded, so a file with a wrong or cut-off header returns
// -1 and creates no map. Otherwise the answer is whatever Json_TextToMap returns.
int32_t DSMap_SecureLoadBytes(const char* bytes, size_t size) {
    if (!bytes || !DSMap_CheckSecureKey(bytes, size)) return -1;
    // The copy drops the key and ends in a zero byte, which the raw file bytes need not have. The
    // decoder below is given the room in the output, not the length of this text.
    const std::string body(bytes + DSMap_SecureKeyLength, size - DSMap_SecureKeyLength);
    // Four characters decode to at most three bytes, with two bytes to spare: a body of 16
    // characters gives 16 * 3 / 4 + 2 = 14 for at most 12 bytes. The buffer starts as zeros, so
    // the unused tail also ends the text.
    const int capacity = static_cast<int>(body.size()) * 3 / 4 + 2;
    std::string decoded(static_cast<size_t>(capacity), '\0');
    Base64_Decode(body.c_str(), capacity, &decoded[0], true);
    return Json_TextToMap(decoded.c_str(), -1);
}

namespace {

// Gives each built-in the same signature: r takes the result, the two instances are unnamed
// because no body here uses them, argc counts the arguments and a holds them. A body that returns
// without touching r leaves whatever the caller had put there.
#define DS_BUILTIN(name)                                                                                  \
    void name([[maybe_unused]] ScriptValue* r, CObjectInstance*, CObjectInstance*, [[maybe_unused]] int argc, \
              [[maybe_unused]] ScriptValue* a)

double Arg(const ScriptValue* a, int i) { return ScriptValue_AsReal(a[i]); }
// Positions and cell coordinates round like identifiers.
int32_t Pos(const ScriptValue* a, int i) { return DS_IndexRound(Arg(a, i)); }

// A structure that already holds the most elements it may: the built-in's
// run-time error, and nothing stored.
void ReportFull(const char* name) {
    char message[160];
    std::snprintf(message, sizeof message, "%s: the data structure already holds %lld elements, the most it may hold",
                  name, static_cast<long long>(DS_MaxElements));
    Code_Error_Runtime(message, false);
}

// The position a list is set at: a real that rounds past the most elements a
// list may hold (one beyond 32 bits included) is refused with the built-in's
// run-time error before anything grows. False then.
bool ListPosition(const ScriptValue* a, int i, const char* name, int32_t* position) {
    // Negative positions return true and are left to the list's own method; only positions that
    // are too large are refused here. Example: -3 gives a negative index but is not above 0, so it
    // passes, while 5000000000 does not fit 32 bits and gives a negative index from a positive
    // real, so it is refused.
    const double p = Arg(a, i);
    *position = Pos(a, i);
    // A positive real that gives no index is one too large for 32 bits.
    if (*position < DS_MaxElements && (*position >= 0 || !(p > 0))) return true;
    // A large real can print as more than 300 digits with %.0f, so the bounded snprintf matters:
    // such a message is cut at the buffer's end.
    char message[160];
    std::snprintf(message, sizeof message, "%s: position %.0f is past the most elements a list may hold (%lld)", name,
                  p, static_cast<long long>(DS_MaxElements));
    Code_Error_Runtime(message, false);
    return false;
}

// Releases what r held before writing over it; without that, a text or array in r would lose its
// owner. For the same reason r must already be a valid value on entry.
void SetReal(ScriptValue* r, double d) {
    ScriptValue_Free(r);
    ScriptValue_InitReal(r, d);
}

// A copy of a stored value that owns something (a text, an array), its
// nested flags and mark left behind.
__attribute__((noinline)) void SetHeldCopy(ScriptValue* r, const ScriptValue* v) {
    // The local value starts as undefined, holding nothing, so the assignment has nothing old to
    // release. The copy is made before r is freed, because v may be r itself or something r keeps
    // alive.
    ScriptValue copy;
    copy.i64 = 0;
    copy.reserved = 0;
    copy.kind = VALUE_UNDEFINED;
    ScriptValue_Assign(&copy, v);
    ScriptValue_Free(r);
    *r = copy;
    // r has taken over the copy's bits and with them its ownership, so the local copy must not be
    // freed. The flags are stripped because they describe the stored element, not the value handed
    // to game code.
    r->kind &= KIND_MASK;
    r->reserved = 0;
}

// A copy of a stored value, its nested flags and mark left behind. Inline:
// most values found are numbers, which share nothing.
inline void SetCopy(ScriptValue* r, const ScriptValue* v) {
    // A null pointer stands for "nothing found" across the built-ins, and game code sees it as the
    // real 0.
    if (!v) {
        SetReal(r, 0.0);
        return;
    }
    // A nested list or map id is a real with flag bits in its kind, so the kind is masked before
    // it is compared; otherwise such ids would miss the short path.
    const uint32_t kind = v->kind & KIND_MASK;
    if (kind == VALUE_REAL || kind == VALUE_INT64) {
        // Nothing shared: the payload as it is.
        const int64_t payload = v->i64;
        // The payload was read out above before this free, so r and v may be the same value.
        ScriptValue_Free(r);
        r->i64 = payload;
        r->kind = kind;
        r->reserved = 0;
        return;
    }
    SetHeldCopy(r, v);
}

// Look-up shared by the structure kinds other than maps, with the getter fixed at compile time. It
// raises the invalid-structure error itself and returns null, so callers need only skip their work
// and must not report again.
template <typename T, T* (*Get)(int32_t)>
T* Valid(const ScriptValue* a, int i = 0) {
    T* s = Get(DS_IndexOf(&a[i]));
    if (!s) DS_ReportInvalid();
    return s;
}
CDS_Stack* Stack(const ScriptValue* a, int i = 0) { return Valid<CDS_Stack, DSStack_Get>(a, i); }
CDS_Queue* Queue(const ScriptValue* a, int i = 0) { return Valid<CDS_Queue, DSQueue_Get>(a, i); }
CDS_List* List(const ScriptValue* a, int i = 0) { return Valid<CDS_List, DSList_Get>(a, i); }
// The map a thread named last, by the id's very bits, with the table's
// version it was found at: game code names one map call after call, and a
// map so named again needs neither the id's rounding nor the remembered
// slot's look-up. Only a whole id is remembered (its bits then give the index
// whatever the rounding mode); 0 is no version, so the zeros a thread starts
// with remember nothing.
struct MapNamedLast {
    // The id's 64 bits exactly as passed, compared as an integer and not as a real.
    uint64_t bits;
    uint64_t version;
    // Not owned. The pointer may be used only while version still equals g_DSMapTableVersion, so a
    // change that destroys or moves a map has to change that version too.
    CDS_Map* map;
};
// One record per thread, so it needs no lock. The real 0.0 has all-zero bits, so a fresh record
// already matches map id 0 by its bits; only the version 0 keeps it from being taken as a hit.
__thread MapNamedLast t_MapNamedLast;

// The slow path, kept out of line so that the quick test stays small where it is inlined. It does
// the full look-up and refreshes the thread's record when the id is whole: 5.0 is remembered,
// while 4.9 may find the same map but comes through here every time.
__attribute__((noinline)) CDS_Map* MapNamedAgain(const ScriptValue* id, bool report) {
    const uint64_t version = g_DSMapTableVersion.load(std::memory_order_acquire);
    const int32_t index = DS_IndexOf(id);
    CDS_Map* const map = DSMap_Get(index);
    if (!map) {
        if (report) DS_ReportInvalid();
        return nullptr;
    }
    // Read before the look-up: a table changed since is not taken as this one.
    if (index >= 0 && static_cast<double>(index) == id->real) t_MapNamedLast = {static_cast<uint64_t>(id->i64), version, map};
    return map;
}

// The map an id names; report: whether a missing one is the built-in's error.
inline CDS_Map* NamedMap(const ScriptValue* id, bool report) {
    const MapNamedLast& last = t_MapNamedLast;
    // The kind is tested along with the bits because a 64-bit integer can have the same bits as
    // some real id. Version and bits must both match; a changed table sends even a repeated id to
    // the full look-up.
    if (__builtin_expect(id != nullptr && (id->kind & KIND_MASK) == VALUE_REAL &&
                             static_cast<uint64_t>(id->i64) == last.bits &&
                             last.version == g_DSMapTableVersion.load(std::memory_order_acquire),
                         1))
        return last.map;
    return MapNamedAgain(id, report);
}
CDS_Map* Map(const ScriptValue* a, int i = 0) { return NamedMap(&a[i], true); }
CDS_Priority* Priority(const ScriptValue* a, int i = 0) { return Valid<CDS_Priority, DSPriority_Get>(a, i); }
CDS_Grid* Grid(const ScriptValue* a, int i = 0) { return Valid<CDS_Grid, DSGrid_Get>(a, i); }

// ---------------------------------------------------------------------------
// Stacks

DS_BUILTIN(F_StackCreate) { SetReal(r, DSStack_Create()); }
// The id goes straight to the destroy call with no look-up through Valid, so a missing structure
// is left to that call. Queues, lists, maps and priority queues do the same; grids check first.
DS_BUILTIN(F_StackDestroy) { DSStack_Destroy(DS_IndexOf(&a[0])); }
DS_BUILTIN(F_StackClear) {
    if (CDS_Stack* s = Stack(a)) s->Clear();
}
// The source is looked up only once the destination is known to exist, so two bad ids raise one
// error and not two. The other copy built-ins follow the same pattern.
DS_BUILTIN(F_StackCopy) {
    CDS_Stack* d = Stack(a, 0);
    CDS_Stack* s = d ? Stack(a, 1) : nullptr;
    if (s) d->Assign(s);
}
// When the stack is missing, r is not written at all. The size and empty forms of the other
// structures behave alike, except for a grid's width and height, which set 0 first.
DS_BUILTIN(F_StackSize) {
    if (CDS_Stack* s = Stack(a)) SetReal(r, s->Size());
}
DS_BUILTIN(F_StackEmpty) {
    if (CDS_Stack* s = Stack(a)) SetReal(r, s->Empty() ? 1.0 : 0.0);
}
// The id is truncated here, while most built-ins round it: 2.9 names stack 2. A call with an id
// but no value is reported as an invalid structure even if the stack exists.
DS_BUILTIN(F_StackPush) {
    CDS_Stack* s = argc >= 2 ? DSStack_Get(DS_IndexOfTrunc(&a[0])) : nullptr;
    if (!s) {
        DS_ReportInvalid();
        return;
    }
    // Values go in one by one and the first refusal ends the call. If the second of three is
    // refused, the first stays on the stack and the third is not tried.
    for (int i = 1; i < argc; ++i)
        if (!s->Push(&a[i])) return ReportFull("ds_stack_push");
}
// SetCopy runs directly on the pointer Pop gives back, and a null from it becomes 0.
DS_BUILTIN(F_StackPop) {
    if (CDS_Stack* s = Stack(a)) SetCopy(r, s->Pop());
}
DS_BUILTIN(F_StackTop) {
    if (CDS_Stack* s = Stack(a)) SetCopy(r, s->Top());
}

// ---------------------------------------------------------------------------
// Queues

DS_BUILTIN(F_QueueCreate) { SetReal(r, DSQueue_Create()); }
DS_BUILTIN(F_QueueDestroy) { DSQueue_Destroy(DS_IndexOf(&a[0])); }
DS_BUILTIN(F_QueueClear) {
    if (CDS_Queue* q = Queue(a)) q->Clear();
}
DS_BUILTIN(F_QueueCopy) {
    CDS_Queue* d = Queue(a, 0);
    CDS_Queue* s = d ? Queue(a, 1) : nullptr;
    if (s) d->Assign(s);
}
DS_BUILTIN(F_QueueSize) {
    if (CDS_Queue* q = Queue(a)) SetReal(r, q->Size());
}
DS_BUILTIN(F_QueueEmpty) {
    if (CDS_Queue* q = Queue(a)) SetReal(r, q->Empty() ? 1.0 : 0.0);
}
// Unlike the stack and list forms, a call with only the id is no error: the loop starts at 1 and
// does not run. Values queued before a refusal stay.
DS_BUILTIN(F_QueueEnqueue) {
    if (CDS_Queue* q = Queue(a))
        for (int i = 1; i < argc; ++i)
            if (!q->Enqueue(&a[i])) return ReportFull("ds_queue_enqueue");
}
DS_BUILTIN(F_QueueDequeue) {
    if (CDS_Queue* q = Queue(a)) SetCopy(r, q->Dequeue());
}
DS_BUILTIN(F_QueueHead) {
    if (CDS_Queue* q = Queue(a)) SetCopy(r, q->Head());
}
DS_BUILTIN(F_QueueTail) {
    if (CDS_Queue* q = Queue(a)) SetCopy(r, q->Tail());
}

// ---------------------------------------------------------------------------
// Lists

DS_BUILTIN(F_ListCreate) { SetReal(r, DSList_Create()); }
DS_BUILTIN(F_ListDestroy) { DSList_Destroy(DS_IndexOf(&a[0])); }
DS_BUILTIN(F_ListClear) {
    if (CDS_List* l = List(a)) l->Clear();
}
DS_BUILTIN(F_ListCopy) {
    CDS_List* d = List(a, 0);
    CDS_List* s = d ? List(a, 1) : nullptr;
    if (s) d->Assign(s);
}
DS_BUILTIN(F_ListSize) {
    if (CDS_List* l = List(a)) SetReal(r, l->Size());
}
DS_BUILTIN(F_ListEmpty) {
    if (CDS_List* l = List(a)) SetReal(r, l->Empty() ? 1.0 : 0.0);
}
// As with the stack push, an id without a value is reported as invalid, but here the id is
// converted by DS_IndexOf and not truncated.
DS_BUILTIN(F_ListAdd) {
    CDS_List* l = argc >= 2 ? DSList_Get(DS_IndexOf(&a[0])) : nullptr;
    if (!l) {
        DS_ReportInvalid();
        return;
    }
    for (int i = 1; i < argc; ++i)
        if (!l->Add(&a[i])) return ReportFull("ds_list_add");
}
// The conditions run left to right and stop at the first failure, so at most one error is raised:
// a missing list, a position too large, or an insertion the list refused. p is read only after
// ListPosition has filled it in.
DS_BUILTIN(F_ListInsert) {
    CDS_List* l = List(a);
    int32_t p;
    if (l && ListPosition(a, 1, "ds_list_insert", &p) && !l->Insert(p, &a[2])) ReportFull("ds_list_insert");
}
// The position skips the ListPosition test and goes to the list as it is, so out-of-range values
// are the list's to handle.
DS_BUILTIN(F_ListReplace) {
    if (CDS_List* l = List(a)) l->Replace(Pos(a, 1), &a[2]);
}
DS_BUILTIN(F_ListDelete) {
    if (CDS_List* l = List(a)) l->Delete(Pos(a, 1));
}
// Truncates the id as the stack push does, so a fractional id such as 2.7 names list 2 here but
// can name another list in the calls that round.
DS_BUILTIN(F_ListFindIndex) {
    CDS_List* l = DSList_Get(DS_IndexOfTrunc(&a[0]));
    if (!l) {
        DS_ReportInvalid();
        return;
    }
    SetReal(r, l->FindIndex(&a[1]));
}
DS_BUILTIN(F_ListFindValue) {
    if (CDS_List* l = List(a)) SetCopy(r, l->GetItem(Pos(a, 1)));
}
// Flags the element inside the list as a nested list or map id and returns its value. A missing
// list raises the error and gives 0; a missing element gives 0 without a message.
void MarkElement(ScriptValue* r, const ScriptValue* a, uint32_t flag) {
    CDS_List* l = DSList_Get(DS_IndexOf(&a[0]));
    ScriptValue* e = l ? l->GetItem(Pos(a, 1)) : nullptr;
    if (!l) DS_ReportInvalid();
    if (!e) {
        SetReal(r, 0.0);
        return;
    }
    // The flag goes on the stored element itself. The copy returned next drops it again, so game
    // code receives the plain value.
    DS_MarkNested(e, flag);
    SetCopy(r, e);
}
DS_BUILTIN(F_ListMarkAsList) { MarkElement(r, a, KIND_FLAG_LIST); }
DS_BUILTIN(F_ListMarkAsMap) { MarkElement(r, a, KIND_FLAG_MAP); }
// An order argument of exactly 0.5 already counts as true here, unlike in the grid sort.
DS_BUILTIN(F_ListSort) {
    if (CDS_List* l = List(a)) l->Sort(Arg(a, 1) >= 0.5);
}
DS_BUILTIN(F_ListShuffle) {
    if (CDS_List* l = List(a)) l->Shuffle();
}
DS_BUILTIN(F_ListSet) {
    CDS_List* l = List(a);
    int32_t p;
    if (l && ListPosition(a, 1, "ds_list_set", &p)) l->Set(p, &a[2]);
}
// Stores the new value and returns the one that was there before. A refused position ends the call
// before the list or r is touched.
DS_BUILTIN(F_ListSetPost) {
    CDS_List* l = List(a);
    int32_t p;
    if (!l || !ListPosition(a, 1, "ds_list_set_post", &p)) return;
    ScriptValue old;
    old.i64 = 0;
    old.reserved = 0;
    // The real 0 is the result if Set leaves old unwritten.
    ScriptValue_InitReal(&old, 0.0);
    l->Set(p, &a[2], &old);
    // r takes its own copy before old is released; the other order would read a freed value.
    SetCopy(r, &old);
    ScriptValue_Free(&old);
}
// Returns the value just given, taken from the argument and not read back from the list. Nothing
// is written to r when the list or the position is refused.
DS_BUILTIN(F_ListSetPre) {
    CDS_List* l = List(a);
    int32_t p;
    if (l && ListPosition(a, 1, "ds_list_set_pre", &p)) {
        l->Set(p, &a[2]);
        SetCopy(r, &a[2]);
    }
}

// ---------------------------------------------------------------------------
// Maps

DS_BUILTIN(F_MapCreate) {
    // The bucket count is optional, so argc decides whether a[0] may be read at all. A fractional
    // count is truncated.
    SetReal(r, DSMap_Create(argc >= 1 ? DS_IndexTrunc(Arg(a, 0)) : DSMap_DefaultBuckets));
}
DS_BUILTIN(F_MapDestroy) { DSMap_Destroy(DS_IndexOf(&a[0])); }
DS_BUILTIN(F_MapClear) {
    if (CDS_Map* m = Map(a)) m->Clear();
}
DS_BUILTIN(F_MapCopy) {
    CDS_Map* d = Map(a, 0);
    CDS_Map* s = d ? Map(a, 1) : nullptr;
    if (s) d->Assign(s);
}
DS_BUILTIN(F_MapSize) {
    if (CDS_Map* m = Map(a)) SetReal(r, m->Size());
}
DS_BUILTIN(F_MapEmpty) {
    if (CDS_Map* m = Map(a)) SetReal(r, m->Empty() ? 1.0 : 0.0);
}
// The work of the map built-ins that have a quick form, once the map is
// found, for the row's function and its quick form alike: the row's function
// reports a missing map, the quick form leaves it to the row's function.
using MapKeyWork = void (*)(CDS_Map* m, ScriptValue* r, const ScriptValue* key);
using MapKeyValueWork = void (*)(CDS_Map* m, ScriptValue* r, const ScriptValue* key, const ScriptValue* value);
// The work function is a template argument, so one wrapper serves each key-only built-in without a
// call through a pointer held at run time. Here the arguments lie side by side in one array; the
// quick form gets an array of pointers instead.
template <MapKeyWork Work>
void MapKeyRow(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    if (CDS_Map* m = Map(a)) Work(m, r, &a[1]);
}
// False tells the caller that nothing was done and that the row's function has to run and raise
// the error. A false return must therefore leave r untouched, which holds because Work runs only
// when the map was found.
template <MapKeyWork Work>
bool MapKeyQuick(ScriptValue* r, const ScriptValue* const* a) {
    CDS_Map* const m = NamedMap(a[0], false);
    if (m) Work(m, r, a[1]);
    return m != nullptr;
}
template <MapKeyValueWork Work>
void MapKeyValueRow(ScriptValue* r, CObjectInstance*, CObjectInstance*, int, ScriptValue* a) {
    if (CDS_Map* m = Map(a)) Work(m, r, &a[1], &a[2]);
}
template <MapKeyValueWork Work>
bool MapKeyValueQuick(ScriptValue* r, const ScriptValue* const* a) {
    CDS_Map* const m = NamedMap(a[0], false);
    if (m) Work(m, r, a[1], a[2]);
    return m != nullptr;
}
void MapAdd(CDS_Map* m, ScriptValue* r, const ScriptValue* key, const ScriptValue* value) {
    SetReal(r, m->Add(key, value) ? 1.0 : 0.0);
}
void MapReplace(CDS_Map* m, ScriptValue* r, const ScriptValue* key, const ScriptValue* value) {
    SetReal(r, m->Replace(key, value) ? 1.0 : 0.0);
}
void MapExists(CDS_Map* m, ScriptValue* r, const ScriptValue* key) { SetReal(r, m->Exists(key) ? 1.0 : 0.0); }
// An absent key gives 0, which looks the same as a stored 0; MapExists is the way to tell them
// apart.
void MapFindValue(CDS_Map* m, ScriptValue* r, const ScriptValue* key) {
    const DSMapEntry* const e = m->Find(key);
    SetCopy(r, e ? &e->value : nullptr);
}
DS_BUILTIN(F_MapSet) {
    if (CDS_Map* m = Map(a)) m->Set(&a[1], &a[2]);
}
// The result is set before the map is looked up, so the value is returned even when the map is
// missing. The list form returns it only after a successful check.
DS_BUILTIN(F_MapSetPre) {
    SetCopy(r, &a[2]);
    if (CDS_Map* m = Map(a)) m->Set(&a[1], &a[2]);
}
// Returns the value held before the store. The temporary starts as 0, which is the result if Set
// writes nothing to it, and it is freed only after r has its own copy.
DS_BUILTIN(F_MapSetPost) {
    CDS_Map* m = Map(a);
    if (!m) return;
    ScriptValue previous;
    previous.i64 = 0;
    previous.reserved = 0;
    ScriptValue_InitReal(&previous, 0.0);
    m->Set(&a[1], &a[2], &previous);
    SetCopy(r, &previous);
    ScriptValue_Free(&previous);
}

// The value of the *_list / *_map forms: a plain real naming a live structure
// of the kind, flagged as owned by the map. False (and the message) otherwise.
bool NestedValue(const ScriptValue* v, uint32_t flag, ScriptValue* out) {
    // The kind is compared unmasked in the next step, so an integer or a real that already carries
    // a flag becomes index -1 and is refused like a dead structure.
    const bool isMap = flag == KIND_FLAG_MAP;
    const int32_t index = v->kind == VALUE_REAL ? DS_IndexTrunc(v->real) : -1;
    const bool alive = index >= 0 && (isMap ? DSMap_Get(index) != nullptr : DSList_Get(index) != nullptr);
    if (!alive) {
        Code_Error_Runtime(isMap ? "Invalid map index for value" : "Invalid list index for value", false);
        return false;
    }
    // The output is filled in only on success; the caller must not read it after a false return.
    out->i64 = 0;
    out->reserved = 0;
    ScriptValue_InitReal(out, v->real);
    DS_MarkNested(out, flag);
    return true;
}
// Writes 0 first so that a missing map or an invalid nested id leaves a defined result; 1 replaces
// it only when the map accepted the entry. The temporary holds just a flagged number, so it needs
// no release.
void AddNested(ScriptValue* r, const ScriptValue* a, uint32_t flag, bool replace) {
    SetReal(r, 0.0);
    CDS_Map* m = Map(a);
    if (!m) return;
    ScriptValue v;
    if (!NestedValue(&a[2], flag, &v)) return;
    const bool done = replace ? m->Replace(&a[1], &v) : m->Add(&a[1], &v);
    SetReal(r, done ? 1.0 : 0.0);
}
DS_BUILTIN(F_MapAddList) { AddNested(r, a, KIND_FLAG_LIST, false); }
DS_BUILTIN(F_MapAddMap) { AddNested(r, a, KIND_FLAG_MAP, false); }
DS_BUILTIN(F_MapReplaceList) { AddNested(r, a, KIND_FLAG_LIST, true); }
DS_BUILTIN(F_MapReplaceMap) { AddNested(r, a, KIND_FLAG_MAP, true); }
DS_BUILTIN(F_MapDelete) {
    if (CDS_Map* m = Map(a)) m->Delete(&a[1]);
}
// With no entry to show, at either end or in an empty map, a null becomes 0. A key that is itself
// 0 therefore looks the same as the end of a walk through the map.
void SetKey(ScriptValue* r, const DSMapEntry* e) { SetCopy(r, e ? &e->key : nullptr); }
DS_BUILTIN(F_MapFindPrevious) {
    if (CDS_Map* m = Map(a)) SetKey(r, m->FindPrevious(&a[1]));
}
DS_BUILTIN(F_MapFindNext) {
    if (CDS_Map* m = Map(a)) SetKey(r, m->FindNext(&a[1]));
}
DS_BUILTIN(F_MapFindFirst) {
    if (CDS_Map* m = Map(a)) SetKey(r, m->FindFirst());
}
DS_BUILTIN(F_MapFindLast) {
    if (CDS_Map* m = Map(a)) SetKey(r, m->FindLast());
}

// ---------------------------------------------------------------------------
// Priority queues

DS_BUILTIN(F_PriorityCreate) { SetReal(r, DSPriority_Create()); }
DS_BUILTIN(F_PriorityDestroy) { DSPriority_Destroy(DS_IndexOf(&a[0])); }
DS_BUILTIN(F_PriorityClear) {
    if (CDS_Priority* p = Priority(a)) p->Clear();
}
DS_BUILTIN(F_PriorityCopy) {
    CDS_Priority* d = Priority(a, 0);
    CDS_Priority* s = d ? Priority(a, 1) : nullptr;
    if (s) d->Assign(s);
}
DS_BUILTIN(F_PrioritySize) {
    if (CDS_Priority* p = Priority(a)) SetReal(r, p->Size());
}
DS_BUILTIN(F_PriorityEmpty) {
    if (CDS_Priority* p = Priority(a)) SetReal(r, p->Empty() ? 1.0 : 0.0);
}
DS_BUILTIN(F_PriorityAdd) {
    if (CDS_Priority* p = Priority(a))
        if (!p->Add(&a[1], &a[2])) ReportFull("ds_priority_add");
}
DS_BUILTIN(F_PriorityChangePriority) {
    if (CDS_Priority* p = Priority(a)) p->ChangePriority(&a[1], &a[2]);
}
DS_BUILTIN(F_PriorityFindPriority) {
    if (CDS_Priority* p = Priority(a)) SetCopy(r, p->FindPriority(&a[1]));
}
DS_BUILTIN(F_PriorityDeleteValue) {
    if (CDS_Priority* p = Priority(a)) p->DeleteValue(&a[1]);
}
// Shared by both delete forms; the flag picks the end. The value is handed out through a local
// because its entry leaves the queue, and when nothing was found the result is 0.
void DeleteEnd(ScriptValue* r, const ScriptValue* a, bool minimum) {
    CDS_Priority* p = Priority(a);
    if (!p) return;
    ScriptValue v;
    v.i64 = 0;
    v.reserved = 0;
    ScriptValue_InitReal(&v, 0.0);
    const bool found = minimum ? p->DeleteMin(&v) : p->DeleteMax(&v);
    SetCopy(r, found ? &v : nullptr);
    ScriptValue_Free(&v);
}
DS_BUILTIN(F_PriorityDeleteMin) { DeleteEnd(r, a, true); }
DS_BUILTIN(F_PriorityFindMin) {
    if (CDS_Priority* p = Priority(a)) SetCopy(r, p->FindMin());
}
DS_BUILTIN(F_PriorityDeleteMax) { DeleteEnd(r, a, false); }
DS_BUILTIN(F_PriorityFindMax) {
    if (CDS_Priority* p = Priority(a)) SetCopy(r, p->FindMax());
}

// ---------------------------------------------------------------------------
// Grids

DS_BUILTIN(F_GridCreate) { SetReal(r, DSGrid_Create(Pos(a, 0), Pos(a, 1))); }
// The look-up serves only to raise the error for a missing grid; the destruction itself goes by
// index, not by the pointer.
DS_BUILTIN(F_GridDestroy) {
    if (Grid(a)) DSGrid_Destroy(DS_IndexOf(&a[0]));
}
DS_BUILTIN(F_GridCopy) {
    CDS_Grid* d = Grid(a, 0);
    CDS_Grid* s = d ? Grid(a, 1) : nullptr;
    if (s) d->Assign(s);
}
DS_BUILTIN(F_GridResize) {
    CDS_Grid* g = Grid(a);
    if (!g) return;
    const int32_t w = Pos(a, 1), h = Pos(a, 2);
    // The sizes are tested after rounding, so a width of 0.4 counts as 0 and is refused. The grid
    // is left alone in that case.
    if (w <= 0 || h <= 0) {
        Code_Error_Runtime("Error: Can not resize a grid with a dimension of 0\n", true);
        return;
    }
    if (!g->Resize(w, h)) Code_Error_Runtime("ds_grid_resize: the grid cannot be made that large", false);
}
DS_BUILTIN(F_GridWidth) {
    // Set before the look-up so that a missing grid reads as width 0 instead of leaving r as it
    // was.
    SetReal(r, 0.0);
    if (CDS_Grid* g = Grid(a)) SetReal(r, g->Width());
}
DS_BUILTIN(F_GridHeight) {
    SetReal(r, 0.0);
    if (CDS_Grid* g = Grid(a)) SetReal(r, g->Height());
}
DS_BUILTIN(F_GridClear) {
    if (CDS_Grid* g = Grid(a)) g->Clear(&a[1]);
}

// The checked single-cell forms.
DS_BUILTIN(F_GridSet) {
    if (CDS_Grid* g = Grid(a)) g->CellOperation(DS_IndexOf(&a[0]), DS_OP_SET, Pos(a, 1), Pos(a, 2), &a[3]);
}
DS_BUILTIN(F_GridGet) {
    // A cell outside the grid gives 0 with no message from here; only a missing grid raises the
    // error. InBounds has to come before Cell, which is called only with coordinates that passed.
    CDS_Grid* g = Grid(a);
    if (!g) return;
    const int32_t x = Pos(a, 1), y = Pos(a, 2);
    SetCopy(r, g->InBounds(x, y) ? g->Cell(x, y) : nullptr);
}
// The release forms: no message, but a missing grid or a cell outside it is
// still refused (game code does write outside its grids).
DS_BUILTIN(F_GridSetFast) {
    CDS_Grid* g = DSGrid_Get(DS_IndexOf(&a[0]));
    const int32_t x = Pos(a, 1), y = Pos(a, 2);
    if (g && g->InBounds(x, y)) DS_StoreValue(g->Cell(x, y), &a[3]);
}
DS_BUILTIN(F_GridGetFast) {
    CDS_Grid* g = DSGrid_Get(DS_IndexOf(&a[0]));
    const int32_t x = Pos(a, 1), y = Pos(a, 2);
    // The && binds tighter than the conditional, so a missing grid also selects the null pointer
    // and gives 0.
    SetCopy(r, g && g->InBounds(x, y) ? g->Cell(x, y) : nullptr);
}
// Reads the cell back after the store, so the result is what the grid now holds. Outside the grid
// r stays as it was.
DS_BUILTIN(F_GridSetPre) {
    CDS_Grid* g = Grid(a);
    if (!g) return;
    const int32_t x = Pos(a, 1), y = Pos(a, 2);
    g->CellOperation(DS_IndexOf(&a[0]), DS_OP_SET, x, y, &a[3]);
    if (g->InBounds(x, y)) SetCopy(r, g->Cell(x, y));
}
// The old value must be copied out before the store overwrites the cell. The store is still
// requested for coordinates outside the grid, leaving CellOperation to deal with them.
DS_BUILTIN(F_GridSetPost) {
    CDS_Grid* g = Grid(a);
    if (!g) return;
    const int32_t x = Pos(a, 1), y = Pos(a, 2);
    if (g->InBounds(x, y)) SetCopy(r, g->Cell(x, y));
    g->CellOperation(DS_IndexOf(&a[0]), DS_OP_SET, x, y, &a[3]);
}
DS_BUILTIN(F_GridAdd) {
    if (CDS_Grid* g = Grid(a)) g->CellOperation(DS_IndexOf(&a[0]), DS_OP_ADD, Pos(a, 1), Pos(a, 2), &a[3]);
}
DS_BUILTIN(F_GridMultiply) {
    if (CDS_Grid* g = Grid(a)) g->CellOperation(DS_IndexOf(&a[0]), DS_OP_MULTIPLY, Pos(a, 1), Pos(a, 2), &a[3]);
}
// Common body of the three rectangle forms: arguments 1 to 4 are rounded to whole cells and
// argument 5 is the value.
void Region(const ScriptValue* a, int32_t op) {
    if (CDS_Grid* g = Grid(a)) g->RegionOperation(op, Pos(a, 1), Pos(a, 2), Pos(a, 3), Pos(a, 4), &a[5]);
}
DS_BUILTIN(F_GridSetRegion) { Region(a, DS_OP_SET); }
DS_BUILTIN(F_GridAddRegion) { Region(a, DS_OP_ADD); }
DS_BUILTIN(F_GridMultiplyRegion) { Region(a, DS_OP_MULTIPLY); }
// The disk forms pass arguments 1 to 3 as reals without rounding, so fractions reach the grid's
// own arithmetic.
void Disk(const ScriptValue* a, int32_t op) {
    if (CDS_Grid* g = Grid(a)) g->DiskOperation(op, Arg(a, 1), Arg(a, 2), Arg(a, 3), &a[4]);
}
DS_BUILTIN(F_GridSetDisk) { Disk(a, DS_OP_SET); }
DS_BUILTIN(F_GridAddDisk) { Disk(a, DS_OP_ADD); }
DS_BUILTIN(F_GridMultiplyDisk) { Disk(a, DS_OP_MULTIPLY); }
// Takes the destination grid first and the source second, then six rounded coordinates. One grid
// may be named as both, since nothing here requires them to differ.
void GridRegion(const ScriptValue* a, int32_t op) {
    CDS_Grid* d = Grid(a, 0);
    CDS_Grid* s = d ? Grid(a, 1) : nullptr;
    if (s) d->GridRegionOperation(op, s, Pos(a, 2), Pos(a, 3), Pos(a, 4), Pos(a, 5), Pos(a, 6), Pos(a, 7));
}
DS_BUILTIN(F_GridSetGridRegion) { GridRegion(a, DS_OP_SET); }
DS_BUILTIN(F_GridAddGridRegion) { GridRegion(a, DS_OP_ADD); }
DS_BUILTIN(F_GridMultiplyGridRegion) { GridRegion(a, DS_OP_MULTIPLY); }

using RegionStat = void (CDS_Grid::*)(ScriptValue*, int32_t, int32_t, int32_t, int32_t);
// One body serves sum, max, min and mean; the method is chosen by the template argument in the
// table and writes into r itself.
template <RegionStat Stat>
DS_BUILTIN(F_GridRegionStat) {
    if (CDS_Grid* g = Grid(a)) (g->*Stat)(r, Pos(a, 1), Pos(a, 2), Pos(a, 3), Pos(a, 4));
}
using DiskStat = void (CDS_Grid::*)(ScriptValue*, double, double, double);
template <DiskStat Stat>
DS_BUILTIN(F_GridDiskStat) {
    if (CDS_Grid* g = Grid(a)) (g->*Stat)(r, Arg(a, 1), Arg(a, 2), Arg(a, 3));
}
using RegionSearch = void (CDS_Grid::*)(ScriptValue*, int32_t, int32_t, int32_t, int32_t, const ScriptValue*);
template <RegionSearch Search>
DS_BUILTIN(F_GridRegionSearch) {
    if (CDS_Grid* g = Grid(a)) (g->*Search)(r, Pos(a, 1), Pos(a, 2), Pos(a, 3), Pos(a, 4), &a[5]);
}
using DiskSearch = void (CDS_Grid::*)(ScriptValue*, double, double, double, const ScriptValue*);
// The sought value is argument 4 here, one place earlier than in the rectangle searches, because a
// disk takes three numbers and a rectangle four.
template <DiskSearch Search>
DS_BUILTIN(F_GridDiskSearch) {
    if (CDS_Grid* g = Grid(a)) (g->*Search)(r, Arg(a, 1), Arg(a, 2), Arg(a, 3), &a[4]);
}
DS_BUILTIN(F_GridShuffle) {
    if (CDS_Grid* g = Grid(a)) g->Shuffle();
}
DS_BUILTIN(F_GridSort) {
    // Stricter than its neighbours: unless there are exactly three arguments, each an unflagged
    // real, the call ends with no message and no sorting. That check is what allows the payloads
    // to be read as reals directly below.
    if (argc != 3) return;
    for (int i = 0; i < 3; ++i)
        if (a[i].kind != VALUE_REAL) return;
    CDS_Grid* g = DSGrid_Get(DS_IndexTrunc(a[0].real));
    if (!g) {
        DS_ReportInvalid();
        return;
    }
    // The order becomes 1 only above 0.5 and -1 otherwise, so exactly 0.5 gives -1. The column is
    // truncated, not rounded: 1.9 means column 1.
    g->Sort(DS_IndexTrunc(a[1].real), a[2].real > 0.5 ? 1 : -1);
}


// ---------------------------------------------------------------------------
// Text forms

template <typename T, T* (*Get)(int32_t)>
DS_BUILTIN(F_Write) {
    (void)argc;
    if (T* s = Valid<T, Get>(a)) s->WriteText(r);
}
// The identifier and the text through the checked argument readers (a wrong
// kind ends the game); the legacy layout when a third argument above 0 is given.
template <typename T, T* (*Get)(int32_t)>
DS_BUILTIN(F_Read) {
    (void)r;
    // Both arguments are read before the structure is looked up, so a wrong kind is dealt with
    // ahead of a missing structure.
    const int32_t id = Argument_GetInt32(a, 0);
    const char* text = Argument_GetString(a, 1);
    // The third argument is read only when argc is exactly 3, as a two-argument call has no a[2].
    const bool legacy = argc == 3 && Argument_GetInt32(a, 2) > 0;
    T* s = Get(id);
    if (!s) {
        DS_ReportInvalid();
        return;
    }
    if (text) s->ReadText(text, legacy);
}
DS_BUILTIN(F_MapRead) {
    (void)r;
    const int32_t id = Argument_GetInt32(a, 0);
    const char* text = Argument_GetString(a, 1);
    // The number is thrown away, since the map's reader takes no layout choice; the call remains
    // for the check of the argument's kind.
    if (argc == 3) Argument_GetInt32(a, 2);
    CDS_Map* m = DSMap_Get(id);
    if (!m) {
        DS_ReportInvalid();
        return;
    }
    if (text) m->ReadText(text);
}


// ---------------------------------------------------------------------------
// Secure map files

DS_BUILTIN(F_MapSecureSave) {
    (void)argc;
    // A name that is not a string is passed as null, which the save turns into the result -1
    // instead of a run-time error. The load form treats its name the same way.
    SetReal(r, DSMap_SecureSave(DS_IndexOf(&a[0]), ScriptValue_Kind(a[1]) == VALUE_STRING ? a[1].str : nullptr));
}
DS_BUILTIN(F_MapSecureLoad) {
    (void)argc;
    SetReal(r, DSMap_SecureLoad(ScriptValue_Kind(a[0]) == VALUE_STRING ? a[0].str : nullptr));
}

// ---------------------------------------------------------------------------
// General

DS_BUILTIN(F_SetPrecision) { DS_SetPrecision(Arg(a, 0)); }
DS_BUILTIN(F_Exists) { SetReal(r, DS_Exists(Arg(a, 0), Arg(a, 1)) ? 1.0 : 0.0); }

#undef DS_BUILTIN

// Each row gives the name, the function and the argument count; -1 marks the three functions that
// loop over argc. Some counts are below what the function accepts: ds_map_create says 0 but reads
// an optional size, and the read forms say 2 but look for a third argument. Four map rows add a
// quick form, which must use the same work function as the row to give the same result.
const BuiltinRow DSEntries[] = {
    {"ds_stack_create", F_StackCreate, 0},
    {"ds_stack_destroy", F_StackDestroy, 1},
    {"ds_stack_clear", F_StackClear, 1},
    {"ds_stack_copy", F_StackCopy, 2},
    {"ds_stack_size", F_StackSize, 1},
    {"ds_stack_empty", F_StackEmpty, 1},
    {"ds_stack_push", F_StackPush, -1},
    {"ds_stack_pop", F_StackPop, 1},
    {"ds_stack_top", F_StackTop, 1},
    {"ds_stack_write", F_Write<CDS_Stack, DSStack_Get>, 1},
    {"ds_stack_read", F_Read<CDS_Stack, DSStack_Get>, 2},

    {"ds_queue_create", F_QueueCreate, 0},
    {"ds_queue_destroy", F_QueueDestroy, 1},
    {"ds_queue_clear", F_QueueClear, 1},
    {"ds_queue_copy", F_QueueCopy, 2},
    {"ds_queue_size", F_QueueSize, 1},
    {"ds_queue_empty", F_QueueEmpty, 1},
    {"ds_queue_enqueue", F_QueueEnqueue, -1},
    {"ds_queue_dequeue", F_QueueDequeue, 1},
    {"ds_queue_head", F_QueueHead, 1},
    {"ds_queue_tail", F_QueueTail, 1},
    {"ds_queue_write", F_Write<CDS_Queue, DSQueue_Get>, 1},
    {"ds_queue_read", F_Read<CDS_Queue, DSQueue_Get>, 2},

    {"ds_list_create", F_ListCreate, 0},
    {"ds_list_destroy", F_ListDestroy, 1},
    {"ds_list_clear", F_ListClear, 1},
    {"ds_list_copy", F_ListCopy, 2},
    {"ds_list_size", F_ListSize, 1},
    {"ds_list_empty", F_ListEmpty, 1},
    {"ds_list_add", F_ListAdd, -1},
    {"ds_list_insert", F_ListInsert, 3},
    {"ds_list_replace", F_ListReplace, 3},
    {"ds_list_delete", F_ListDelete, 2},
    {"ds_list_find_index", F_ListFindIndex, 2},
    {"ds_list_find_value", F_ListFindValue, 2},
    {"ds_list_mark_as_list", F_ListMarkAsList, 2},
    {"ds_list_mark_as_map", F_ListMarkAsMap, 2},
    {"ds_list_sort", F_ListSort, 2},
    {"ds_list_shuffle", F_ListShuffle, 1},
    {"ds_list_write", F_Write<CDS_List, DSList_Get>, 1},
    {"ds_list_read", F_Read<CDS_List, DSList_Get>, 2},
    {"ds_list_set", F_ListSet, 3},
    {"ds_list_set_post", F_ListSetPost, 3},
    {"ds_list_set_pre", F_ListSetPre, 3},

    {"ds_map_create", F_MapCreate, 0},
    {"ds_map_destroy", F_MapDestroy, 1},
    {"ds_map_clear", F_MapClear, 1},
    {"ds_map_copy", F_MapCopy, 2},
    {"ds_map_size", F_MapSize, 1},
    {"ds_map_empty", F_MapEmpty, 1},
    {"ds_map_add", MapKeyValueRow<MapAdd>, 3, nullptr, MapKeyValueQuick<MapAdd>},
    {"ds_map_set", F_MapSet, 3},
    {"ds_map_set_pre", F_MapSetPre, 3},
    {"ds_map_set_post", F_MapSetPost, 3},
    {"ds_map_add_list", F_MapAddList, 3},
    {"ds_map_add_map", F_MapAddMap, 3},
    {"ds_map_replace", MapKeyValueRow<MapReplace>, 3, nullptr, MapKeyValueQuick<MapReplace>},
    {"ds_map_replace_list", F_MapReplaceList, 3},
    {"ds_map_replace_map", F_MapReplaceMap, 3},
    {"ds_map_delete", F_MapDelete, 2},
    {"ds_map_exists", MapKeyRow<MapExists>, 2, nullptr, MapKeyQuick<MapExists>},
    {"ds_map_find_value", MapKeyRow<MapFindValue>, 2, nullptr, MapKeyQuick<MapFindValue>},
    {"ds_map_find_previous", F_MapFindPrevious, 2},
    {"ds_map_find_next", F_MapFindNext, 2},
    {"ds_map_find_first", F_MapFindFirst, 1},
    {"ds_map_find_last", F_MapFindLast, 1},
    {"ds_map_write", F_Write<CDS_Map, DSMap_Get>, 1},
    {"ds_map_read", F_MapRead, 2},
    {"ds_map_secure_save", F_MapSecureSave, 2},
    {"ds_map_secure_load", F_MapSecureLoad, 1},

    {"ds_priority_create", F_PriorityCreate, 0},
    {"ds_priority_destroy", F_PriorityDestroy, 1},
    {"ds_priority_clear", F_PriorityClear, 1},
    {"ds_priority_copy", F_PriorityCopy, 2},
    {"ds_priority_size", F_PrioritySize, 1},
    {"ds_priority_empty", F_PriorityEmpty, 1},
    {"ds_priority_add", F_PriorityAdd, 3},
    {"ds_priority_change_priority", F_PriorityChangePriority, 3},
    {"ds_priority_find_priority", F_PriorityFindPriority, 2},
    {"ds_priority_delete_value", F_PriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_PriorityDeleteMin, 1},
    {"ds_priority_find_min", F_PriorityFindMin, 1},
    {"ds_priority_delete_max", F_PriorityDeleteMax, 1},
    {"ds_priority_find_max", F_PriorityFindMax, 1},
    {"ds_priority_write", F_Write<CDS_Priority, DSPriority_Get>, 1},
    {"ds_priority_read", F_Read<CDS_Priority, DSPriority_Get>, 2},

    {"ds_grid_create", F_GridCreate, 2},
    {"ds_grid_destroy", F_GridDestroy, 1},
    {"ds_grid_copy", F_GridCopy, 2},
    {"ds_grid_resize", F_GridResize, 3},
    {"ds_grid_width", F_GridWidth, 1},
    {"ds_grid_height", F_GridHeight, 1},
    {"ds_grid_clear", F_GridClear, 2},
    {"ds_grid_set", F_GridSet, 4},
    {"ds_grid_set_pre", F_GridSetPre, 4},
    {"ds_grid_set_post", F_GridSetPost, 4},
    {"ds_grid_add", F_GridAdd, 4},
    {"ds_grid_multiply", F_GridMultiply, 4},
    {"ds_grid_set_region", F_GridSetRegion, 6},
    {"ds_grid_add_region", F_GridAddRegion, 6},
    {"ds_grid_multiply_region", F_GridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_GridSetDisk, 5},
    {"ds_grid_add_disk", F_GridAddDisk, 5},
    {"ds_grid_multiply_disk", F_GridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_GridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_GridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_GridMultiplyGridRegion, 8},
    {"ds_grid_get", F_GridGet, 3},
    {"ds_grid_get_sum", F_GridRegionStat<&CDS_Grid::GetSum>, 5},
    {"ds_grid_get_max", F_GridRegionStat<&CDS_Grid::GetMax>, 5},
    {"ds_grid_get_min", F_GridRegionStat<&CDS_Grid::GetMin>, 5},
    {"ds_grid_get_mean", F_GridRegionStat<&CDS_Grid::GetMean>, 5},
    {"ds_grid_get_disk_sum", F_GridDiskStat<&CDS_Grid::GetDiskSum>, 4},
    {"ds_grid_get_disk_max", F_GridDiskStat<&CDS_Grid::GetDiskMax>, 4},
    {"ds_grid_get_disk_min", F_GridDiskStat<&CDS_Grid::GetDiskMin>, 4},
    {"ds_grid_get_disk_mean", F_GridDiskStat<&CDS_Grid::GetDiskMean>, 4},
    {"ds_grid_value_exists", F_GridRegionSearch<&CDS_Grid::ValueExists>, 6},
    {"ds_grid_value_x", F_GridRegionSearch<&CDS_Grid::ValueX>, 6},
    {"ds_grid_value_y", F_GridRegionSearch<&CDS_Grid::ValueY>, 6},
    {"ds_grid_value_disk_exists", F_GridDiskSearch<&CDS_Grid::ValueDiskExists>, 5},
    {"ds_grid_value_disk_x", F_GridDiskSearch<&CDS_Grid::ValueDiskX>, 5},
    {"ds_grid_value_disk_y", F_GridDiskSearch<&CDS_Grid::ValueDiskY>, 5},
    {"ds_grid_shuffle", F_GridShuffle, 1},
    {"ds_grid_write", F_Write<CDS_Grid, DSGrid_Get>, 1},
    {"ds_grid_read", F_Read<CDS_Grid, DSGrid_Get>, 2},
    {"ds_grid_sort", F_GridSort, 3},

    {"ds_set_precision", F_SetPrecision, 1},
    {"ds_exists", F_Exists, 2},
};

}  // namespace

// Registers the checked grid forms that the table names. DSGrid_SetBoundsChecking replaces entries
// by name, so this has to run before it.
void InitDSFunctions() {
    Function_AddRows(DSEntries, BuiltinGroup::DataOnly);
}

// Swaps the plain get and set between the reporting and the silent forms, always as a pair. The
// other grid built-ins, the pre and post forms among them, keep their checks whatever is chosen
// here.
void DSGrid_SetBoundsChecking(bool check) {
    Code_Function_Replace("ds_grid_set", check ? F_GridSet : F_GridSetFast, true);
    Code_Function_Replace("ds_grid_get", check ? F_GridGet : F_GridGetFast, true);
}
