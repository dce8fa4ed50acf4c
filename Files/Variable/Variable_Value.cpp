#include "Files/Variable/Variable_Value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Arith.h"
#include "Platform/Convert.h"
#include "Platform/MemoryManager.h"

ArrayIndexErrorRecord ArrayIndexError = {false, 0, 0, 0, 0};
double MathEpsilon = 1e-10;

namespace {

inline uint32_t KindOf(const ScriptValue* v) { return v->kind & KIND_MASK; }

// Fills dst, whose payload is clear, with a copy of src: text and array
// shared. The kind word is copied whole; dst's reserved word is left alone.
inline void CopyPayload(ScriptValue* dst, const ScriptValue* src) {
    dst->kind = src->kind;
    switch (src->kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_INT64: dst->i64 = src->i64; break;
        case VALUE_STRING: dst->str = VM_ShareString(src->str); break;
        case VALUE_ARRAY:
            dst->arr = src->arr;
            if (src->arr) ++src->arr->refcount;
            break;
        case VALUE_INT32: dst->i32 = src->i32; break;
        case VALUE_PTR: dst->ptr = src->ptr; break;
        default: break;  // undefined and the reserved kinds carry nothing
    }
}

// A copy of src in a local, taken before anything it may point into changes.
inline ScriptValue CopyOf(const ScriptValue* src) {
    ScriptValue copy;
    copy.i64 = 0;
    copy.reserved = 0;
    CopyPayload(&copy, src);
    return copy;
}

// Hands the contents of a local over to dst (payload and kind word; dst keeps its
// reserved word). dst must hold nothing that needs releasing.
inline void MoveInto(ScriptValue* dst, const ScriptValue& from) {
    dst->i64 = from.i64;
    dst->kind = from.kind;
}

// Assignment's release of the destination: its text when the whole word says string.
inline void DropText(ScriptValue* v) {
    if (v->kind == VALUE_STRING && v->str) MemMgr_Free(v->str);
}

// Arrays whose last reference went while another array was being destroyed:
// they wait here, linked through their owner field, so that destroying arrays
// nested to any depth takes no machine stack.
ScriptArray* g_destroyQueue = nullptr;
bool g_destroying = false;

void DestroyOne(ScriptArray* array);

void DestroyArray(ScriptArray* array) {
    array->owner = reinterpret_cast<ScriptValue*>(g_destroyQueue);
    g_destroyQueue = array;
    if (g_destroying) return;
    g_destroying = true;
    while (ScriptArray* next = g_destroyQueue) {
        g_destroyQueue = reinterpret_cast<ScriptArray*>(next->owner);
        DestroyOne(next);
    }
    g_destroying = false;
}

// Drops holder's reference to the array.
void ReleaseArray(ScriptArray* array, const ScriptValue* holder) {
    --array->refcount;
    if (array->owner == holder) array->owner = nullptr;
    if (array->refcount < 1) DestroyArray(array);
}

void DestroyOne(ScriptArray* array) {
    for (int32_t r = 0; r < array->rows; ++r) {
        ScriptArrayRow& row = array->rowsTable[r];
        for (int32_t c = 0; c < row.length; ++c) {
            ScriptValue* element = &row.values[c];
            uint32_t kind = KindOf(element);
            if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_Free(element);
        }
        MemMgr_Free(row.values);
    }
    MemMgr_Free(array->rowsTable);
    MemMgr_Free(array);
}

// A new record with copies of every element (strings and nested arrays
// shared), owned by holder; the source is not changed.
ScriptArray* CopyArray(const ScriptArray* source, ScriptValue* holder) {
    ScriptArray* copy = ScriptArray_Create(holder);
    if (source->rows <= 0 || !source->rowsTable) return copy;
    int32_t rows = source->rows;
    copy->rowsTable = static_cast<ScriptArrayRow*>(MemMgr_Alloc(sizeof(ScriptArrayRow) * static_cast<size_t>(rows)));
    copy->rows = rows;
    for (int32_t r = 0; r < rows; ++r) {
        const ScriptArrayRow& from = source->rowsTable[r];
        if (from.length <= 0 || !from.values) continue;
        ScriptArrayRow& to = copy->rowsTable[r];
        to.values = static_cast<ScriptValue*>(MemMgr_Alloc(sizeof(ScriptValue) * static_cast<size_t>(from.length)));
        to.length = from.length;
        for (int32_t c = 0; c < from.length; ++c) CopyPayload(&to.values[c], &from.values[c]);
    }
    return copy;
}

void RecordIndexError(const ScriptArray* array, int32_t row, int32_t column) {
    ArrayIndexError.flag = true;
    ArrayIndexError.row = row;
    ArrayIndexError.column = column;
    ArrayIndexError.rowCount = array ? array->rows : 0;
    ArrayIndexError.rowLength =
        array && row >= 0 && row < array->rows ? array->rowsTable[row].length : -1;
}

// The element at index, growing the rows table to row + 1 rows and the row to
// column + 1 elements when needed (new parts read as real 0). A negative row or
// column gives null and fills the index error record.
ScriptValue* ArraySlot(ScriptArray* array, int32_t index) {
    int32_t row = index / ArrayColumns;
    int32_t column = index % ArrayColumns;
    if (row < 0 || column < 0) {
        RecordIndexError(array, row, column);
        return nullptr;
    }
    if (row >= array->rows) {
        MemoryManager::ResizeStored(&array->rowsTable, sizeof(ScriptArrayRow) * (static_cast<size_t>(row) + 1),
                                    __FILE__, __LINE__);
        array->rows = row + 1;
    }
    ScriptArrayRow& slot = array->rowsTable[row];
    if (column >= slot.length) {
        MemoryManager::ResizeStored(&slot.values, sizeof(ScriptValue) * (static_cast<size_t>(column) + 1), __FILE__,
                                    __LINE__);
        slot.length = column + 1;
    }
    return &slot.values[column];
}

// Stores a value held in a local into an element of the array value's storage
// (which exists), releasing the old element. The local is consumed.
void StoreElement(ScriptValue* arrayValue, ScriptValue& value, int32_t index) {
    ScriptArray* array = arrayValue->arr;
    // An array stored into itself would hold itself: it gets the array as it was.
    if (KindOf(&value) == VALUE_ARRAY && value.arr == array) value.arr = ScriptArray_Clone(array, nullptr);
    ScriptValue* slot = ArraySlot(array, index);
    if (!slot) {
        ScriptValue_Free(&value);
        return;
    }
    ScriptValue_Free(slot);
    MoveInto(slot, value);
}

void MakeEmptyArray(ScriptValue* v) {
    ScriptValue_Free(v);
    v->kind = VALUE_ARRAY;
    v->arr = nullptr;
}

// The arrays whose text is being written, innermost first: an array met again
// inside itself (it holds itself through others) is written as "{ ... }", as is
// anything nested deeper than the stored form allows.
struct TextPath {
    const ScriptArray* array;
    const TextPath* outer;
    int depth;
};

bool OnPath(const TextPath* path, const ScriptArray* array) {
    for (; path; path = path->outer)
        if (path->array == array) return true;
    return false;
}

// The decimal digits of n, with a '-' before a negative one, as "%lld" writes
// them, ended by a zero byte; text has room for 21 bytes. Whole numbers are
// what most texts made of numbers hold, and this spares them the format parser.
// The length written is returned (a caller sizes a block by it).
int WriteWhole(char* text, int64_t n) {
    char digits[20];
    int count = 0;
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    const int length = count + (n < 0 ? 1 : 0);
    if (n < 0) *text++ = '-';
    while (count) *text++ = digits[--count];
    *text = '\0';
    return length;
}

void AppendText(TextBuffer* buffer, const ScriptValue* v, const TextPath* path = nullptr) {
    char text[400];  // "%.2f" of the largest double needs 313 bytes
    switch (KindOf(v)) {
        case VALUE_REAL: {
            const double d = v->real;
            if (std::isnan(d)) {
                TextBuffer_Append(buffer, "NaN");
                return;
            }
            if (ScriptValue_WholeText(v, text) < 0) std::snprintf(text, sizeof text, "%.2f", d);
            TextBuffer_Append(buffer, text);
            return;
        }
        case VALUE_STRING:
            if (v->str) TextBuffer_Append(buffer, v->str);
            return;
        case VALUE_ARRAY: {
            const ScriptArray* array = v->arr;
            int depth = path ? path->depth + 1 : 0;
            if (array && (depth >= ScriptValue_MaxNesting || OnPath(path, array))) {
                TextBuffer_Append(buffer, "{ ... }");
                return;
            }
            TextBuffer_Append(buffer, "{ ");
            if (array) {
                const TextPath inner{array, path, depth};
                for (int32_t r = 0; r < array->rows; ++r) {
                    const ScriptArrayRow& row = array->rowsTable[r];
                    for (int32_t c = 0; c < row.length; ++c) {
                        if (c > 0) TextBuffer_Append(buffer, ",");
                        AppendText(buffer, &row.values[c], &inner);
                    }
                }
            }
            TextBuffer_Append(buffer, " }");
            return;
        }
        case VALUE_INT64:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v->i64));
            TextBuffer_Append(buffer, text);
            return;
        case VALUE_INT32:
            std::snprintf(text, sizeof text, "%d", v->i32);
            TextBuffer_Append(buffer, text);
            return;
        case VALUE_PTR:
            std::snprintf(text, sizeof text, "%p", v->ptr);
            TextBuffer_Append(buffer, text);
            return;
        case VALUE_UNDEFINED: TextBuffer_Append(buffer, "undefined"); return;
        default: return;  // reserved kinds print nothing
    }
}

// ---- stored form ----

void WriteInt32(IBuffer* buffer, int32_t value) {
    ScriptValue v;
    ScriptValue_InitReal(&v, value);
    buffer->Write(eBuffer_S32, &v);
}

void WriteDouble(IBuffer* buffer, double value) {
    ScriptValue v;
    ScriptValue_InitReal(&v, value);
    buffer->Write(eBuffer_F64, &v);
}

void SerialiseValue(const ScriptValue* v, IBuffer* buffer, int depth) {
    WriteInt32(buffer, static_cast<int32_t>(v->kind));
    switch (KindOf(v)) {
        case VALUE_REAL: WriteDouble(buffer, v->real); break;
        case VALUE_STRING: buffer->WriteString(v->str); break;
        case VALUE_ARRAY: {
            const ScriptArray* array = v->arr;
            int32_t rows = array && depth < ScriptValue_MaxNesting && array->rowsTable ? array->rows : 0;
            if (rows < 0) rows = 0;
            WriteInt32(buffer, rows);
            for (int32_t r = 0; r < rows; ++r) {
                const ScriptArrayRow& row = array->rowsTable[r];
                int32_t length = row.length > 0 && row.values ? row.length : 0;
                WriteInt32(buffer, length);
                for (int32_t c = 0; c < length; ++c) SerialiseValue(&row.values[c], buffer, depth + 1);
            }
            break;
        }
        case VALUE_INT64: buffer->WritePayload64(static_cast<uint64_t>(v->i64)); break;
        case VALUE_INT32: WriteInt32(buffer, v->i32); break;
        default: break;  // pointer, undefined, reserved: the kind word alone
    }
}

// What a stored value is allowed to ask for: rows addressable by a 32-bit element
// index, and never more entries than the bytes left could describe.
constexpr int32_t MaxStoredRows = INT32_MAX / ArrayColumns + 1;

const char* const ErrorEnd = "stored value: unexpected end of data";
const char* const ErrorKind = "stored value: kind out of range";
const char* const ErrorRows = "stored value: row count out of range";
const char* const ErrorLength = "stored value: row length out of range";
const char* const ErrorDepth = "stored value: nesting too deep";

class StoredValueReader {
public:
    explicit StoredValueReader(IBuffer* buffer)
        : buffer_(buffer), wraps_(buffer->GetKind() == eBuffer_Wrap), budget_(buffer->GetSize()) {}

    const char* error = nullptr;

    // Bytes that can still be read. A wrapping buffer never ends, so what it can
    // give is limited to one pass over its data.
    int64_t Remaining() const {
        if (wraps_) return budget_;
        int64_t left = static_cast<int64_t>(buffer_->GetSize()) - buffer_->NextAlignedPosition();
        return left > 0 ? left : 0;
    }

    bool Number(int type, ScriptValue* out) {
        int bytes = Buffer_TypeSize(type);
        // A value wholly before the end is within what remains, so needs no
        // separate check.
        double number;
        if ((!wraps_ || budget_ >= bytes) && buffer_->ReadWholeNumber(type, &number)) {
            if (wraps_) budget_ -= bytes;
            out->i64 = 0;
            out->real = number;
            out->kind = VALUE_REAL;
            return true;
        }
        if (Remaining() < bytes) return Fail(ErrorEnd);
        if (wraps_) budget_ -= bytes;
        buffer_->Read(type, out);
        return true;
    }

    // A plain number wholly before the end, by its bits (the common case, read
    // inline); false leaves it to Number.
    template <int Bytes>
    bool Whole(uint64_t* bits) {
        if (wraps_ && budget_ < Bytes) return false;
        if (!buffer_->ReadWholeBits<Bytes>(bits)) return false;
        if (wraps_) budget_ -= Bytes;
        return true;
    }

    bool Int32(int32_t* out) {
        uint64_t bits;
        if (Whole<4>(&bits)) {
            *out = static_cast<int32_t>(static_cast<uint32_t>(bits));
            return true;
        }
        ScriptValue v;
        if (!Number(eBuffer_S32, &v)) return false;
        *out = static_cast<int32_t>(v.real);
        return true;
    }

    bool Text(char** out) {
        if (Remaining() < 1) return Fail(ErrorEnd);
        ScriptValue v;
        buffer_->Read(eBuffer_String, &v);
        if (KindOf(&v) != VALUE_STRING) return Fail(ErrorEnd);
        char* text = v.str;
        int64_t length = static_cast<int64_t>(std::strlen(text)) + 1;
        if (wraps_) {
            budget_ -= length;
            if (budget_ < 0) {
                MemMgr_Free(text);
                return Fail(ErrorEnd);
            }
        }
        if (length == 2 && text[0] == 4) {  // the marker of an absent text
            MemMgr_Free(text);
            text = nullptr;
        }
        *out = text;
        return true;
    }

    bool Fail(const char* message) {
        if (!error) error = message;
        return false;
    }

    // Reads one value into v, which holds nothing. Whatever was built stays
    // reachable from v, so that releasing v frees it after a failure.
    bool Value(ScriptValue* v, int depth) {
        if (depth > ScriptValue_MaxNesting) return Fail(ErrorDepth);
        int32_t word;
        if (!Int32(&word)) return false;
        uint32_t kind = static_cast<uint32_t>(word);
        if ((kind & KIND_MASK) > VALUE_MATRIX) return Fail(ErrorKind);
        ScriptValue item;
        switch (kind & KIND_MASK) {
            case VALUE_REAL: {
                uint64_t bits;
                if (Whole<8>(&bits)) {
                    std::memcpy(&v->real, &bits, 8);
                    break;
                }
                if (!Number(eBuffer_F64, &item)) return false;
                v->real = item.real;
                break;
            }
            case VALUE_STRING: {
                char* text;
                if (!Text(&text)) return false;
                v->str = text;
                break;
            }
            case VALUE_ARRAY: return Array(v, kind, depth);
            case VALUE_INT64:
                if (!Number(eBuffer_U64, &item)) return false;
                v->i64 = item.i64;
                break;
            case VALUE_INT32: {
                int32_t number;
                if (!Int32(&number)) return false;
                v->i32 = number;
                break;
            }
            default: break;  // pointer (read back as null), undefined, reserved
        }
        v->kind = kind;
        return true;
    }

private:
    bool Array(ScriptValue* v, uint32_t kind, int depth) {
        int32_t rows;
        if (!Int32(&rows)) return false;
        if (rows < 0 || rows > MaxStoredRows || static_cast<int64_t>(rows) * 4 > Remaining()) return Fail(ErrorRows);
        v->kind = kind;
        ScriptArray* array = ScriptArray_Create(v);
        v->arr = array;
        if (rows == 0) return true;
        array->rowsTable =
            static_cast<ScriptArrayRow*>(MemMgr_Alloc(sizeof(ScriptArrayRow) * static_cast<size_t>(rows)));
        array->rows = rows;
        for (int32_t r = 0; r < rows; ++r) {
            int32_t length;
            if (!Int32(&length)) return false;
            if (length < 0 || length > ArrayColumns || static_cast<int64_t>(length) * 4 > Remaining())
                return Fail(ErrorLength);
            if (length == 0) continue;
            ScriptArrayRow& row = array->rowsTable[r];
            row.values = static_cast<ScriptValue*>(MemMgr_Alloc(sizeof(ScriptValue) * static_cast<size_t>(length)));
            row.length = length;
            for (int32_t c = 0; c < length; ++c) {
                ScriptValue* element = &row.values[c];
                element->kind = VALUE_UNDEFINED;
                if (!Value(element, depth + 1)) return false;
            }
        }
        return true;
    }

    IBuffer* buffer_;
    bool wraps_;
    int64_t budget_;
};

}  // namespace

void ScriptValue_InitString(ScriptValue* v, const char* text) {
    v->i64 = 0;
    v->str = VM_DuplicateString(text);
    v->kind = VALUE_STRING;
}

void ScriptValue_AdoptString(ScriptValue* v, char* block) {
    v->i64 = 0;
    v->str = block;
    v->kind = VALUE_STRING;
}

ScriptArray* ScriptArray_Create(ScriptValue* owner) {
    auto* array = static_cast<ScriptArray*>(MemMgr_Alloc(sizeof(ScriptArray)));
    array->refcount = 1;
    array->owner = owner;
    return array;
}

void ScriptValue_ReleaseContents(ScriptValue* v) {
    switch (KindOf(v)) {
        case VALUE_STRING:
            if (v->str) MemoryManager::ReleaseInline(v->str);
            break;
        case VALUE_ARRAY:
            if (v->arr) ReleaseArray(v->arr, v);
            break;
        default: break;
    }
}

void ScriptValue_Assign(ScriptValue* dest, const ScriptValue* src) {
    if (dest == src) return;
    // Copied before the destination lets go of anything, in case they overlap.
    ScriptValue copy = CopyOf(src);
    DropText(dest);
    MoveInto(dest, copy);
}

void ScriptValue_DeepCopy(ScriptValue* dest, const ScriptValue* src) {
    if (dest == src) {
        // A value copied onto itself keeps its text; an array it shares becomes its own.
        if (KindOf(dest) == VALUE_ARRAY && dest->arr) {
            if (dest->arr->refcount != 1)
                dest->arr = ScriptArray_Clone(dest->arr, dest);
            else
                dest->arr->owner = dest;
        }
        return;
    }
    switch (KindOf(src)) {
        case VALUE_STRING: {
            const char* text = src->str;
            // A block of the destination's own with room takes the text; a
            // shared one must not change (its other holders read it).
            if (dest->kind == VALUE_STRING && dest->str && !MemoryManager::IsShared(dest->str)) {
                size_t needed = text ? std::strlen(text) + 1 : 0;
                if (text && MemoryManager::IsManaged(dest->str) && MemoryManager::BlockSize(dest->str) >= needed) {
                    std::memmove(dest->str, text, needed);
                    dest->kind = src->kind;
                    return;
                }
            }
            char* copy = VM_ShareString(src->str);
            DropText(dest);
            dest->i64 = 0;
            dest->str = copy;
            dest->kind = src->kind;
            return;
        }
        case VALUE_ARRAY: {
            ScriptArray* copy = src->arr ? CopyArray(src->arr, dest) : nullptr;
            DropText(dest);
            dest->i64 = 0;
            dest->arr = copy;
            dest->kind = src->kind;
            return;
        }
        default: ScriptValue_Assign(dest, src); return;
    }
}

ScriptArray* ScriptArray_Clone(ScriptArray* array, ScriptValue* holder) {
    if (!array) return nullptr;
    ScriptArray* copy = CopyArray(array, holder);
    // The holder's reference moves to the copy; it no longer owns the original.
    ReleaseArray(array, holder);
    return copy;
}

bool ScriptValue_GetElement(ScriptValue* dest, ScriptValue* src, int32_t index) {
    if (KindOf(src) != VALUE_ARRAY) {
        if (index != NoArrayIndex) Code_Error_Raise("trying to index variable that is not an array");
        ScriptValue_Assign(dest, src);
        return true;
    }
    ScriptArray* array = src->arr;
    if (array && !array->owner) array->owner = src;
    if (index == NoArrayIndex) {
        ScriptValue_Assign(dest, src);
        return true;
    }
    int32_t row = index / ArrayColumns;
    int32_t column = index % ArrayColumns;
    if (array && row >= 0 && row < array->rows && column >= 0 && column < array->rowsTable[row].length) {
        ScriptValue_Assign(dest, &array->rowsTable[row].values[column]);
        return true;
    }
    RecordIndexError(array, row, column);
    DropText(dest);
    ScriptValue_InitReal(dest, 0.0);
    return false;
}

void ScriptValue_AssignIndexed(ScriptValue* dest, ScriptValue* src, int32_t index) {
    if (index == NoArrayIndex) {
        if (KindOf(dest) != VALUE_ARRAY) {
            if (dest == src) return;
            ScriptValue copy = CopyOf(src);
            ScriptValue_Free(dest);
            MoveInto(dest, copy);
            return;
        }
        if (KindOf(src) == VALUE_ARRAY && src->arr && !src->arr->owner) src->arr->owner = src;
        if (dest == src) return;
        // The source may live inside the array the destination lets go of.
        ScriptValue copy = CopyOf(src);
        ScriptValue_Free(dest);
        MoveInto(dest, copy);
        return;
    }

    // Copied first: the source may be the destination itself or one of its elements.
    ScriptValue copy = CopyOf(src);
    if (KindOf(dest) != VALUE_ARRAY) MakeEmptyArray(dest);
    ScriptArray* array = dest->arr;
    if (!array)
        dest->arr = ScriptArray_Create(dest);
    else if (array->owner != dest && array->refcount != 1)
        dest->arr = ScriptArray_Clone(array, dest);
    else if (!array->owner)
        array->owner = dest;
    StoreElement(dest, copy, index);
}

void ScriptValue_SetElement(ScriptValue* arrayValue, const ScriptValue* src, int32_t index) {
    ScriptValue copy = CopyOf(src);
    if (KindOf(arrayValue) != VALUE_ARRAY) MakeEmptyArray(arrayValue);
    if (!arrayValue->arr) arrayValue->arr = ScriptArray_Create(arrayValue);
    StoreElement(arrayValue, copy, index);
}

ScriptValue* ScriptArray_ElementToWrite(ScriptArray* array, int32_t index) { return ArraySlot(array, index); }

ScriptValue* ScriptValue_ElementForWrite(ScriptValue* v, int32_t index) {
    if (KindOf(v) != VALUE_ARRAY || !v->arr) {
        ScriptValue_Free(v);
        v->kind = VALUE_ARRAY;
        v->arr = ScriptArray_Create(v);
    } else if (v->arr->refcount != 1) {
        v->arr = ScriptArray_Clone(v->arr, v);
    }
    return ArraySlot(v->arr, index);
}

bool ScriptValue_Equals(const ScriptValue* a, const ScriptValue* b) {
    uint32_t kind = KindOf(a);
    if (kind != KindOf(b)) return false;
    switch (kind) {
        case VALUE_REAL: return std::fabs(a->real - b->real) < MathEpsilon;
        case VALUE_STRING:
            if (a->str == b->str) return true;
            if (!a->str || !b->str) return false;
            return std::strcmp(a->str, b->str) == 0;
        case VALUE_ARRAY: return false;
        case VALUE_INT64: return a->i64 == b->i64;
        case VALUE_INT32: return a->i32 == b->i32;
        case VALUE_PTR: return a->ptr == b->ptr;
        default: return true;  // undefined and the reserved kinds
    }
}

void TextBuffer_Init(TextBuffer* buffer, size_t capacity) {
    buffer->start = capacity ? static_cast<char*>(MemMgr_Alloc(capacity)) : nullptr;
    buffer->cursor = buffer->start;
    buffer->capacity = capacity;
    buffer->tooLong = false;
}

void TextBuffer_Append(TextBuffer* buffer, const char* text) {
    if (!text || buffer->tooLong) return;
    size_t length = std::strlen(text);
    size_t offset = static_cast<size_t>(buffer->cursor - buffer->start);
    if (!String_JoinFits(offset, length)) {
        buffer->tooLong = true;
        return;
    }
    size_t needed = offset + length + 1;
    if (needed > buffer->capacity) {
        size_t capacity = buffer->capacity * 2;
        if (capacity < needed) capacity = needed + 1;
        const size_t most = static_cast<size_t>(String_MaxBytes()) + 1;
        if (capacity > most) capacity = needed > most ? needed : most;
        buffer->start = static_cast<char*>(MemMgr_Resize(buffer->start, capacity));
        buffer->cursor = buffer->start + offset;
        buffer->capacity = capacity;
    }
    std::memcpy(buffer->cursor, text, length + 1);
    buffer->cursor += length;
}

void TextBuffer_Free(TextBuffer* buffer) {
    MemMgr_Free(buffer->start);
    buffer->start = buffer->cursor = nullptr;
    buffer->capacity = 0;
}

void ScriptValue_ToText(TextBuffer* buffer, const ScriptValue* v) { AppendText(buffer, v); }

int ScriptValue_WholeText(const ScriptValue* v, char* text) {
    if (KindOf(v) != VALUE_REAL) return -1;
    const double d = v->real;
    if (std::isnan(d)) return -1;
    const int64_t whole = Convert_TruncToInt64(d);
    if (static_cast<double>(whole) != d) return -1;
    return WriteWhole(text, whole);
}

void ScriptValue_Serialise(const ScriptValue* v, IBuffer* buffer) { SerialiseValue(v, buffer, 0); }

bool ScriptValue_Deserialise(ScriptValue* v, IBuffer* buffer, const char** error) {
    ScriptValue_Free(v);
    StoredValueReader reader(buffer);
    bool ok = reader.Value(v, 0);
    if (!ok) ScriptValue_Free(v);
    if (error) *error = ok ? nullptr : reader.error;
    return ok;
}
