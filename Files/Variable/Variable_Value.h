// The dynamic value of game code and the reference-counted two-dimensional array
// behind a value of kind array.
#pragma once

#include <cstddef>
#include <cstdint>

class IBuffer;

enum ScriptValueKind : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_INT64 = 3,
    VALUE_INT32 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_PTR = 6,
    VALUE_VEC = 7,     // reserved for the maths built-ins; treated like undefined
    VALUE_MATRIX = 8,  // reserved for the maths built-ins; treated like undefined
};

constexpr uint32_t KIND_MASK = 0x00FFFFFFu;
constexpr uint32_t KIND_FLAG_MAP = 0x80000000u;   // a real carrying a nested map's id
constexpr uint32_t KIND_FLAG_LIST = 0x40000000u;  // a real carrying a nested list's id

struct ScriptArray;

struct ScriptValue {
    union {
        double real;
        int64_t i64;
        int32_t i32;
        char* str;          // owned, managed block; may be null
        ScriptArray* arr;   // shared by reference count; may be null
        void* ptr;
    };
    uint32_t reserved;  // never read or written by value operations
    uint32_t kind;      // low 24 bits ScriptValueKind, high bits flags
};
static_assert(sizeof(ScriptValue) == 16, "ScriptValue is 16 bytes");
static_assert(offsetof(ScriptValue, reserved) == 8 && offsetof(ScriptValue, kind) == 12,
              "payload, reserved word, kind word");

struct ScriptArrayRow {
    int32_t length;
    ScriptValue* values;
};

struct ScriptArray {
    int32_t refcount;
    ScriptArrayRow* rowsTable;
    ScriptValue* owner;  // writes through the owner happen in place
    int32_t rows;
};

// Element index: row * 32000 + column.
constexpr int32_t ArrayColumns = 32000;
constexpr int32_t NoArrayIndex = INT32_MIN;  // the whole value

struct ArrayIndexErrorRecord {
    bool flag;
    int32_t row;
    int32_t column;
    int32_t rowCount;   // 0 when the array has no storage
    int32_t rowLength;  // -1 when the row does not exist
};
extern ArrayIndexErrorRecord ArrayIndexError;

// The one real tolerance of value equality and comparisons.
extern double MathEpsilon;

inline uint32_t ScriptValue_Kind(const ScriptValue& v) { return v.kind & KIND_MASK; }

inline void ScriptValue_InitReal(ScriptValue* v, double d) {
    v->i64 = 0;
    v->real = d;
    v->kind = VALUE_REAL;
}
inline void ScriptValue_InitUndefined(ScriptValue* v) {
    v->i64 = 0;
    v->kind = VALUE_UNDEFINED;
}
// Makes v a string holding its own copy of text (null text allowed). v's old
// contents are not released.
void ScriptValue_InitString(ScriptValue* v, const char* text);
// Makes v a string whose storage is block itself, not a copy: a managed block
// holding zero-terminated text (it may be longer than the text). v owns it from
// now on and frees it with its value; the caller must not touch it again. v's
// old contents are not released.
void ScriptValue_AdoptString(ScriptValue* v, char* block);

// A value's contents as a real: reals as they are, int32/int64 converted, anything else 0.
// Inline: built-ins read every argument through it.
inline double ScriptValue_AsReal(const ScriptValue& v) {
    switch (v.kind & KIND_MASK) {
        case VALUE_REAL: return v.real;
        case VALUE_INT64: return static_cast<double>(v.i64);
        case VALUE_INT32: return v.i32;
        default: return 0.0;
    }
}

ScriptArray* ScriptArray_Create(ScriptValue* owner);
// Lets go of a string's text or an array reference (the value's kind is one of the two).
void ScriptValue_ReleaseContents(ScriptValue* v);
// Leaves v undefined, letting go of what it owned. Inline: nearly every value
// freed is a number, which owns nothing.
inline void ScriptValue_Free(ScriptValue* v) {
    const uint32_t kind = ScriptValue_Kind(*v);
    if (kind == VALUE_STRING || kind == VALUE_ARRAY) ScriptValue_ReleaseContents(v);
    v->i64 = 0;
    v->kind = VALUE_UNDEFINED;
}
void ScriptValue_Assign(ScriptValue* dest, const ScriptValue* src);
void ScriptValue_DeepCopy(ScriptValue* dest, const ScriptValue* src);
ScriptArray* ScriptArray_Clone(ScriptArray* array, ScriptValue* holder);
bool ScriptValue_GetElement(ScriptValue* dest, ScriptValue* src, int32_t index);
void ScriptValue_AssignIndexed(ScriptValue* dest, ScriptValue* src, int32_t index);
void ScriptValue_SetElement(ScriptValue* arrayValue, const ScriptValue* src, int32_t index);
ScriptValue* ScriptValue_ElementForWrite(ScriptValue* v, int32_t index);
// The element at a whole-number index of an array that may be written where
// it is, the rows table and the row grown to it as a store there grows them
// (new parts read as real 0); null for a negative row or column, as a store's.
ScriptValue* ScriptArray_ElementToWrite(ScriptArray* array, int32_t index);
bool ScriptValue_Equals(const ScriptValue* a, const ScriptValue* b);

// A growable text: cursor at the terminating zero, start of a managed block, capacity.
// It never grows past the engine's text limit (String_MaxBytes): an append that
// would pass it sets tooLong, and that and every later append add nothing.
struct TextBuffer {
    char* cursor;
    char* start;
    size_t capacity;
    bool tooLong;
};
// A buffer whose block of `capacity` zeroed bytes is ready for appending.
void TextBuffer_Init(TextBuffer* buffer, size_t capacity);
void TextBuffer_Append(TextBuffer* buffer, const char* text);
void TextBuffer_Free(TextBuffer* buffer);
void ScriptValue_ToText(TextBuffer* buffer, const ScriptValue* v);
// The text ScriptValue_ToText writes for a whole real, into text (room for 21
// bytes), and its length; -1, with nothing written, for any other value.
int ScriptValue_WholeText(const ScriptValue* v, char* text);

// The stored form of saved games.
// Arrays nested deeper than this many levels are stored without rows, and the
// loader refuses data whose elements nest deeper.
constexpr int ScriptValue_MaxNesting = 256;
void ScriptValue_Serialise(const ScriptValue* v, IBuffer* buffer);
// Reads a stored value into v (v's old contents are released first). Damaged
// data is refused: v becomes undefined, false is returned and, when error is not
// null, it receives a static text naming what was wrong.
bool ScriptValue_Deserialise(ScriptValue* v, IBuffer* buffer, const char** error = nullptr);
