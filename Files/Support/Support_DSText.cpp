// The text forms of stacks, queues, lists, priority queues, grids and maps.
// Texts may hold anything: every count and length is checked against the bytes
// left before anything is allocated, and a refused text changes nothing.
#include "Files/Support/Support_DSText.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Support/Support_DSGrid.h"
#include "Files/Support/Support_DSList.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace {

// The first word of a container's text. OpenText compares it with the reader's own id, so a list's
// text (301) is refused by a stack (101). Changing a number makes texts already written
// unreadable.
enum : int32_t { KIND_STACK = 101, KIND_QUEUE = 201, KIND_LIST = 301, KIND_PRIORITY = 501, KIND_GRID = 601 };

// The smallest record: a kind word alone.
constexpr int64_t MinRecord = 4;

// The pointer from ToHex goes straight into result without a copy, so result holds that buffer
// from here on. What result held before is freed once the new text exists.
void SetStringResult(ScriptValue* result, CStream* stream) {
    char* text = stream->ToHex();
    ScriptValue_Free(result);
    result->i64 = 0;
    result->kind = VALUE_STRING;
    result->str = text;
}

// The length test comes before the read, and on false out keeps its old value.
bool ReadInt(CStream* s, int32_t* out) {
    if (s->Remaining() < 4) return false;
    *out = s->ReadInteger();
    return true;
}

// Frees nothing, so v must be raw memory or a value already freed. Fresh array slots and locals
// get their first valid state here.
void InitValue(ScriptValue* v) {
    v->reserved = 0;
    ScriptValue_InitReal(v, 0.0);
}

// Records read whole before any container is touched.
struct Records {
    // The records belong to this vector until the destructor frees them, on success as well as on
    // every early return. What StoreRecords puts in a container must therefore outlive these
    // values.
    std::vector<ScriptValue> values;
    ~Records() {
        for (ScriptValue& v : values) ScriptValue_Free(&v);
    }
    bool Read(CStream* s, int64_t count, bool legacy) {
        // A record takes at least its kind word, so 40 bytes left allow at most 10 records. This
        // keeps reserve from being driven by a count the text cannot back. The count is 64 bits
        // wide so that a grid's width times height fits.
        if (count < 0 || count > DS_MaxElements || count > s->Remaining() / MinRecord) return false;
        values.reserve(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            ScriptValue v;
            InitValue(&v);
            // A failed record never reaches the vector and so is not freed by the destructor. That
            // works because DS_ReadValue leaves a plain real 0 behind when it answers false.
            if (!DS_ReadValue(&v, s, legacy)) return false;
            // The vector's copy now holds the string or array, which is why v itself is not freed.
            values.push_back(v);
        }
        return true;
    }
};

// The stream of a text, and whether it starts with the kind id.
bool OpenText(CStream* s, const char* text, int32_t kind) {
    // On true the stream stands just behind the id, ready for the container's own counts.
    if (!text) return false;
    s->FromHex(text);
    int32_t id = 0;
    return ReadInt(s, &id) && id == kind;
}

// Replaces count elements of an element array (grown to hold them).
void StoreRecords(ScriptValue** elements, int32_t* capacity, const Records& records) {
    // The array grows but never shrinks. With capacity 4 and 6 records, slots 4 and 5 are
    // initialised and then 0 to 5 are stored. Slots beyond the count are left as they are, so
    // callers free the old contents first.
    const int32_t count = static_cast<int32_t>(records.values.size());
    if (count > *capacity) {
        *elements = static_cast<ScriptValue*>(MemMgr_Resize(*elements, sizeof(ScriptValue) * static_cast<size_t>(count)));
        // The added slots hold no valid value yet, and DS_StoreValue is about to replace what is
        // in them.
        for (int32_t i = *capacity; i < count; ++i) InitValue(&(*elements)[i]);
        *capacity = count;
    }
    for (int32_t i = 0; i < count; ++i) DS_StoreValue(&(*elements)[i], &records.values[static_cast<size_t>(i)]);
}

// Frees the first n slots (nested structures live on: a text never owns them).
void FreeSlots(ScriptValue* elements, int32_t n) {
    for (int32_t i = 0; i < n; ++i) DS_FreeValue(&elements[i]);
}

// Writes no count: the caller must have put one in front, or the reader cannot know where the
// records end.
void WriteRecords(CStream* s, const ScriptValue* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) DS_WriteValue(s, &values[i]);
}

}  // namespace

namespace {

// The arrays being written, innermost first. An array met again inside itself
// (it holds itself through others) is written without rows, as is anything
// nested deeper than any reader follows.
struct ArrayPath {
    // The path is a chain of nodes living in the WriteValue frames, so it needs no allocation and
    // shrinks by itself as calls return. Outer is null for the outermost array, whose depth is 0.
    const ScriptArray* array;
    const ArrayPath* outer;
    int depth;
};

// The switch looks at the whole kind word, flags included. A real takes 12 bytes here (4 for the
// kind, 8 for the number), while a flagged real falls to the default and leaves its kind word
// alone.
void WriteValue(CStream* s, const ScriptValue* v, const ArrayPath* path) {
    s->WriteInteger(static_cast<int32_t>(v->kind));
    switch (v->kind) {
        case VALUE_REAL: s->WriteDouble(v->real); break;
        case VALUE_STRING: s->WriteString(v->str); break;
        case VALUE_ARRAY: {
            const ScriptArray* a = v->arr;
            const int depth = path ? path->depth + 1 : 0;
            bool repeated = depth >= ScriptValue_MaxNesting;
            // Compares with the enclosing arrays only. If A holds B and B holds A, the inner A is
            // written with 0 rows; the same array in two neighbouring cells is written in full
            // both times.
            for (const ArrayPath* p = path; p && !repeated; p = p->outer) repeated = p->array == a;
            // A null array, one without a row table and a repeated one are all written as 0 rows,
            // so the record stays well formed.
            const int32_t rows = a && a->rowsTable && a->rows > 0 && !repeated ? a->rows : 0;
            s->WriteInteger(rows);
            const ArrayPath inner{a, path, depth};
            for (int32_t r = 0; r < rows; ++r) {
                const ScriptArrayRow& row = a->rowsTable[r];
                // A row without values still writes a length of 0, which keeps the rows after it
                // at their index.
                const int32_t length = row.values && row.length > 0 ? row.length : 0;
                s->WriteInteger(length);
                for (int32_t c = 0; c < length; ++c) WriteValue(s, &row.values[c], &inner);
            }
            break;
        }
        default: break;
    }
}

bool ReadValue(ScriptValue* v, CStream* s, bool legacy, int depth);

// The rows of an array record into v, empty rows kept: a row's place is its
// index, not the elements it happens to hold.
bool ReadArray(ScriptValue* v, CStream* s, int depth) {
    int32_t rows = 0;
    // ReadInt comes before the size test because Remaining must not count the row word itself.
    // Each row needs at least its 4-byte length, so 20 bytes left allow at most 5 rows. The depth
    // test bounds the recursion through ReadValue.
    if (depth >= ScriptValue_MaxNesting || !ReadInt(s, &rows) || rows < 0 || rows > s->Remaining() / 4 ||
        rows > ArrayColumns)
        return false;
    v->kind = VALUE_ARRAY;
    // From here v holds the array, even half filled. A false return further down leaves it there
    // for ReadValue to free.
    v->arr = ScriptArray_Create(v);
    if (rows == 0) return true;
    ScriptArray* array = v->arr;
    // The row entries are not filled in here: empty rows, and rows not reached after a failure,
    // stay as MemMgr_Alloc returned them. This needs zeroed memory, since writing or freeing the
    // array looks at those entries.
    array->rowsTable = static_cast<ScriptArrayRow*>(MemMgr_Alloc(sizeof(ScriptArrayRow) * static_cast<size_t>(rows)));
    array->rows = rows;
    for (int32_t r = 0; r < rows; ++r) {
        int32_t length = 0;
        if (!ReadInt(s, &length) || length < 0 || length > ArrayColumns || length > s->Remaining() / MinRecord)
            return false;
        if (length == 0) continue;
        ScriptArrayRow& row = array->rowsTable[r];
        row.values = static_cast<ScriptValue*>(MemMgr_Alloc(sizeof(ScriptValue) * static_cast<size_t>(length)));
        // The cells become valid values before length announces them. If a later cell fails to
        // read, freeing the array then meets no raw memory.
        for (int32_t c = 0; c < length; ++c) InitValue(&row.values[c]);
        row.length = length;
        for (int32_t c = 0; c < length; ++c)
            if (!ReadValue(&row.values[c], s, false, depth + 1)) return false;
    }
    return true;
}

// Frees v first, so v must already be a valid value. The legacy form stores a real, a length and
// text bytes for every kind: "ab" takes 4 + 8 + 4 + 2 = 18 bytes there and 4 + 4 + 2 = 10 in the
// current form.
bool ReadValue(ScriptValue* v, CStream* s, bool legacy, int depth) {
    ScriptValue_Free(v);
    InitValue(v);
    int32_t kind = 0;
    if (!ReadInt(s, &kind)) return false;
    const uint32_t word = static_cast<uint32_t>(kind);
    if (legacy) {
        // The 8 bytes of the real and the 4 of the length are tested together, so neither of the
        // next two reads can run short.
        if (s->Remaining() < 12) return false;
        const double d = s->ReadReal();
        const int32_t length = s->ReadInteger();
        if (length < 0 || length > s->Remaining()) return false;
        // The extra byte stays zero and ends the text. ScriptValue_InitString gets no length, so a
        // zero byte inside the record ends the string early.
        std::vector<char> text(static_cast<size_t>(length) + 1, 0);
        s->Read(text.data(), length);
        // The text bytes have been consumed whatever the kind is, so the next record starts in the
        // right place. A real is matched without its flags and comes back plain; other kinds stay
        // the real 0 set at the top.
        if (word == VALUE_STRING) ScriptValue_InitString(v, text.data());
        else if ((word & KIND_MASK) == VALUE_REAL) ScriptValue_InitReal(v, d);
        return true;
    }
    switch (word) {
        case VALUE_REAL:
            if (s->Remaining() < 8) return false;
            ScriptValue_InitReal(v, s->ReadReal());
            return true;
        case VALUE_STRING: {
            int32_t length = 0;
            if (!ReadInt(s, &length) || length < 0 || length > s->Remaining()) return false;
            std::vector<char> text(static_cast<size_t>(length) + 1, 0);
            s->Read(text.data(), length);
            ScriptValue_InitString(v, text.data());
            return true;
        }
        case VALUE_ARRAY:
            // ReadArray may fail with some rows already built. The second free drops those, and
            // InitValue restores the real 0 that callers rely on after a false.
            ScriptValue_Free(v);
            if (ReadArray(v, s, depth)) return true;
            ScriptValue_Free(v);
            InitValue(v);
            return false;
        default:
            // Integers, undefined, pointers and flagged reals carry nothing more;
            // integers come back as their kind with 0, the rest as plain 0.
            if (word == VALUE_INT64 || word == VALUE_INT32) {
                v->i64 = 0;
                v->kind = word;
            }
            return true;
    }
}

}  // namespace

void DS_WriteValue(CStream* s, const ScriptValue* v) { WriteValue(s, v, nullptr); }

bool DS_ReadValue(ScriptValue* v, CStream* s, bool legacy) { return ReadValue(v, s, legacy, 0); }

// ---------------------------------------------------------------------------

void CDS_Stack::WriteText(ScriptValue* result) {
    // The layout is id, count, then the records from index 0 up. Two reals make 4 + 4 + 2 * 12 =
    // 32 bytes before they are turned into hex.
    CStream s(0);
    s.WriteInteger(KIND_STACK);
    s.WriteInteger(count);
    WriteRecords(&s, elements, count);
    SetStringResult(result, &s);
}

bool CDS_Stack::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t n = 0;
    Records records;
    // Everything that can refuse the text happens on this line, before the stack is touched. Bytes
    // behind the last record are ignored.
    if (!OpenText(&s, text, KIND_STACK) || !ReadInt(&s, &n) || !records.Read(&s, n, legacy)) return false;
    // Clears the old elements beyond the new count too: going from 5 elements to 2, slots 2 to 4
    // would otherwise keep their strings and arrays.
    FreeSlots(elements, count);
    StoreRecords(&elements, &capacity, records);
    count = n;
    return true;
}

void CDS_Queue::WriteText(ScriptValue* result) {
    CStream s(0);
    s.WriteInteger(KIND_QUEUE);
    // Tail goes before head, and ReadText takes them in that order. Both are slot positions, so
    // all capacity slots are written and not just the waiting ones: with head 2, tail 5 and
    // capacity 8 there are 8 records.
    s.WriteInteger(tail);
    s.WriteInteger(head);
    s.WriteInteger(capacity);
    WriteRecords(&s, elements, capacity);
    SetStringResult(result, &s);
}

bool CDS_Queue::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t t = 0, h = 0, c = 0;
    Records records;
    if (!OpenText(&s, text, KIND_QUEUE) || !ReadInt(&s, &t) || !ReadInt(&s, &h) || !ReadInt(&s, &c)) return false;
    // Keeps 0 <= head <= tail <= number of records. Head 2 and tail 5 pass with 8 records and are
    // refused with 4, where the tail would point past the slots read.
    if (h < 0 || t < h || c < t || !records.Read(&s, c, legacy)) return false;
    FreeSlots(elements, capacity);
    // A queue that already had more slots keeps them: with 16 slots and a text of 8, slots 8 to 15
    // stay freed and capacity stays 16.
    StoreRecords(&elements, &capacity, records);
    tail = t;
    head = h;
    return true;
}

void CDS_List::WriteText(ScriptValue* result) {
    CStream s(0);
    s.WriteInteger(KIND_LIST);
    s.WriteInteger(count);
    WriteRecords(&s, elements, count);
    SetStringResult(result, &s);
}

bool CDS_List::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t n = 0;
    Records records;
    // Reads the whole text before the list changes, in the same steps as the stack but under its
    // own id.
    if (!OpenText(&s, text, KIND_LIST) || !ReadInt(&s, &n) || !records.Read(&s, n, legacy)) return false;
    FreeSlots(elements, count);
    StoreRecords(&elements, &capacity, records);
    count = n;
    return true;
}

void CDS_Priority::WriteText(ScriptValue* result) {
    CStream s(0);
    s.WriteInteger(KIND_PRIORITY);
    s.WriteInteger(count);
    // All priorities come first and then all values. Index i in one block belongs to index i in
    // the other, so both use the same count.
    WriteRecords(&s, priorities, count);
    WriteRecords(&s, values, count);
    SetStringResult(result, &s);
}

bool CDS_Priority::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t n = 0;
    Records p, v;
    // The second Read checks the count again, against the bytes the priorities left over. Both
    // blocks must be complete before either array is touched, or priorities and values could end
    // up from different texts.
    if (!OpenText(&s, text, KIND_PRIORITY) || !ReadInt(&s, &n) || !p.Read(&s, n, legacy) || !v.Read(&s, n, legacy))
        return false;
    FreeSlots(priorities, count);
    FreeSlots(values, count);
    // Each array has its own capacity and grows by itself.
    StoreRecords(&priorities, &priorityCapacity, p);
    StoreRecords(&values, &valueCapacity, v);
    count = n;
    return true;
}

void CDS_Grid::WriteText(ScriptValue* result) {
    CStream s(0);
    s.WriteInteger(KIND_GRID);
    s.WriteInteger(width);
    s.WriteInteger(height);
    // Goes down one column after another: a 2 by 3 grid writes (0,0), (0,1), (0,2), (1,0) and so
    // on. ReadText must use the same order.
    for (int32_t x = 0; x < width && cells; ++x)
        for (int32_t y = 0; y < height; ++y) DS_WriteValue(&s, Cell(x, y));
    SetStringResult(result, &s);
}

bool CDS_Grid::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t w = 0, h = 0;
    Records records;
    if (!OpenText(&s, text, KIND_GRID) || !ReadInt(&s, &w) || !ReadInt(&s, &h)) return false;
    // The width is widened before multiplying, so the product is not cut to 32 bits.
    if (!DSGrid_SizeAllowed(w, h) || !records.Read(&s, static_cast<int64_t>(w) * h, legacy)) return false;
    // This is the last step that can refuse; no cell is stored before it succeeds.
    if (!SetSize(w, h)) return false;
    width = w;
    height = h;
    size_t i = 0;
    // Record i is cell (i / h, i % h): with a height of 3, record 3 goes to cell (1, 0).
    for (int32_t x = 0; x < w && cells; ++x)
        for (int32_t y = 0; y < h; ++y) DS_StoreValue(Cell(x, y), &records.values[i++]);
    return true;
}

// ---------------------------------------------------------------------------
// Map text

namespace {

const char HexDigits[] = "0123456789ABCDEF";

bool IsStringField(const ScriptValue* v) { return v->kind == VALUE_STRING; }

// A non-string field: a real's bytes, an integer as its real, anything else 0;
// from the most significant byte down, trailing zero bytes left out.
void PutField(std::string* out, const ScriptValue* v) {
    // Strings go out as two digits a byte, so a ':' or ',' inside one cannot be taken for a
    // separator: "a:" becomes 613A.
    if (IsStringField(v)) {
        for (const char* p = v->str ? v->str : ""; *p; ++p) {
            const uint8_t b = static_cast<uint8_t>(*p);
            *out += HexDigits[b >> 4];
            *out += HexDigits[b & 15];
        }
        return;
    }
    // The flags are masked off, so a nested structure is written as its bare number and reads back
    // as a plain real.
    const uint32_t kind = v->kind & KIND_MASK;
    double d = 0.0;
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64) d = ScriptValue_AsReal(*v);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // 1.0 has the bits 3FF0000000000000 and is written as 3FF0; 0.0 gives an empty field. Shifting
    // the number, rather than walking its bytes in memory, makes the text independent of the
    // machine's byte order.
    while (bits != 0) {
        const uint8_t b = static_cast<uint8_t>(bits >> 56);
        *out += HexDigits[b >> 4];
        *out += HexDigits[b & 15];
        bits <<= 8;
    }
}

// A character that is no hex digit counts as 0, so a damaged field gives another value but does
// not stop the reading.
int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// A field up to ':' or ',' or the end, into value.
const char* GetField(const char* p, bool isString, ScriptValue* value) {
    // The returned pointer rests on the separator or the final zero, never beyond it. The caller
    // skips the separator.
    const char* end = p;
    while (*end && *end != ':' && *end != ',') ++end;
    const size_t digits = static_cast<size_t>(end - p);
    if (isString) {
        std::string text;
        text.reserve(digits / 2);
        // Digits are taken in pairs and an odd last one is dropped: 414 gives "A".
        for (size_t i = 0; i + 1 < digits; i += 2) text += static_cast<char>(Nibble(p[i]) << 4 | Nibble(p[i + 1]));
        ScriptValue_InitString(value, text.c_str());
    } else {
        uint64_t bits = 0;
        // At most 8 bytes are used, and those left out of the text stay zero. For 3FF0 the byte 3F
        // is shifted by 56 and F0 by 48, which gives 1.0 again.
        for (size_t i = 0; i + 1 < digits && i < 16; i += 2)
            bits |= static_cast<uint64_t>(Nibble(p[i]) << 4 | Nibble(p[i + 1])) << (56 - 4 * i);
        double d;
        std::memcpy(&d, &bits, 8);
        ScriptValue_InitReal(value, d);
    }
    return end;
}

}  // namespace

void CDS_Map::WriteText(ScriptValue* result) {
    std::string out;
    for (DSMapNode* n = first_; n; n = n->next) {
        if (n != first_) out += ',';
        // The leading digit adds 1 for a string key and 2 for a string value. Key "a" with value
        // 1.0 becomes 1:61:3FF0.
        out += static_cast<char>('0' + 2 * IsStringField(&n->value) + IsStringField(&n->key));
        out += ':';
        PutField(&out, &n->key);
        out += ':';
        PutField(&out, &n->value);
    }
    ScriptValue_Free(result);
    result->reserved = 0;
    ScriptValue_InitString(result, out.c_str());
}

bool CDS_Map::ReadText(const char* text) {
    // The old entries go before the text is looked at, and no text is refused: null empties the
    // map, and a malformed text yields whatever entries can be made of it.
    ClearEntries();
    if (!text) return true;
    const char* p = text;
    while (*p) {
        const int kinds = *p - '0';
        // Moves on by at least one character per entry, so the loop ends on any text. The
        // character skipped is not the final zero, as the loop condition has just tested it.
        ++p;
        if (*p == ':') ++p;
        ScriptValue key, value;
        InitValue(&key);
        InitValue(&value);
        p = GetField(p, (kinds & 1) != 0, &key);
        if (*p == ':') ++p;
        p = GetField(p, (kinds & 2) != 0, &value);
        Add(&key, &value);
        // The local key and value are freed whatever Add answered.
        ScriptValue_Free(&key);
        ScriptValue_Free(&value);
        if (*p == ',') ++p;
    }
    return true;
}
