/*
 * Script built-ins that describe vertex formats, fill vertex buffers with them and submit or
 * freeze the result. A format is built up in g_building and ends as a handle; vertex_begin ties
 * that format to a buffer, the element writers append to it, and vertex_end commits it for
 * submitting. Each writer, submit and freeze exist twice: a validating form that reports errors
 * and finds its element by usage and type, and a fast form that silently ignores bad calls and
 * trusts the caller's element order. VertexBuffer_SetReleaseMode picks which set the script names
 * run.
 */
#include "Files/Function/Function_Vertex.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Variable/Variable_Value.h"

namespace {

using Args = ScriptValue*;

bool IsReal(Args a, int i) { return ScriptValue_Kind(a[i]) == VALUE_REAL; }
// Wider than IsReal because a texture argument may also arrive as an integer or a pointer;
// Function_TextureValue turns it into what the submit takes.
bool IsTextureValue(Args a, int i) {
    uint32_t k = ScriptValue_Kind(a[i]);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_PTR;
}
// Truncated toward zero; values outside the 32-bit range give INT32_MIN.
int32_t Trunc(double d) { return std::isfinite(d) && std::fabs(d) < 2147483648.0 ? int32_t(d) : INT32_MIN; }
// Reads the real field without looking at the kind, so the validating built-ins call IsReal on the
// argument first.
int32_t Trunc(Args a, int i) { return Trunc(a[i].real); }

// The old value is freed before the slot is overwritten, since it may hold something that needs
// releasing.
void SetReal(ScriptValue* result, double d) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, d);
}
// Error and Fatal differ only in the flag they pass on. Callers return straight after either, so
// nothing below depends on whether the call comes back.
void Error(const char* message) { Code_Error_Runtime(message, false); }
void Fatal(const char* message) { Code_Error_Runtime(message, true); }

#define BUILTIN(name) void name(ScriptValue* result, CObjectInstance* self, CObjectInstance*, int argc, Args args)
#define UNUSED_ARGS (void)result, (void)self, (void)argc, (void)args

// ---- Formats ------------------------------------------------------------------

VertexFormat* g_building = nullptr;
// The mask bit the next element gets: 1, 2, 4 and so on. It is 0 when no format is being built,
// and also after the 32nd element, when the shift pushes the bit out of the word.
uint32_t g_nextBit = 0;

// Shared body of the adders that take no arguments. The script gets -1 whether or not the element
// was added, as only vertex_format_end has a handle to give.
void AddElement(ScriptValue* result, int argc, const char* builtin, uint32_t type, uint32_t usage) {
    SetReal(result, -1);
    char message[128];
    if (argc != 0) {
        snprintf(message, sizeof message, "%s(): Illegal argument count", builtin);
        return Error(message);
    }
    if (!g_building) {
        snprintf(message, sizeof message, "%s(): haven't started a new format.", builtin);
        return Error(message);
    }
    // Reached only while a format is open, so 0 here means that all 32 bits are used. Another
    // element would have no bit of its own for a writer to mark it written.
    if (g_nextBit == 0) {
        snprintf(message, sizeof message, "%s(): Too many elements", builtin);
        return Error(message);
    }
    g_building->AddElement(type, usage, g_nextBit);
    g_nextBit <<= 1;
}

BUILTIN(F_VertexFormatBegin) {
    UNUSED_ARGS;
    // Set before the checks so that every early return leaves -1; the built-ins below that have a
    // real answer overwrite it at the end.
    SetReal(result, -1);
    if (argc != 0) return Error("vertex_format_begin(): Illegal argument count");
    if (g_building) return Error("vertex_format_begin(): Can't start a new format, still creating another one.");
    g_building = new VertexFormat;
    g_nextBit = 1;
}

BUILTIN(F_VertexFormatEnd) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 0) return Error("vertex_format_end(): Illegal argument count");
    if (!g_building) return Error("vertex_format_end(): Can't end format, you haven't started one yet.");
    // The format is handed to VertexFormat_Add, so g_building is cleared below without a delete.
    // Clearing it is also what lets the next vertex_format_begin through.
    uint32_t handle = VertexFormat_Add(g_building);
    g_building->CreateDeclaration();
    g_building = nullptr;
    g_nextBit = 0;
    SetReal(result, double(handle));
}

// The last two numbers are element type and usage, and must agree with the pair the matching
// validating writer passes to WriteChecked: vertex_position looks for type 2, usage 1, just as
// added here. If one side changes alone, the writer no longer finds its element.
BUILTIN(F_VertexFormatAddPosition) { UNUSED_ARGS; AddElement(result, argc, "vertex_format_add_position", 2, 1); }
BUILTIN(F_VertexFormatAddPosition3D) { UNUSED_ARGS; AddElement(result, argc, "vertex_format_add_position_3d", 3, 1); }
BUILTIN(F_VertexFormatAddNormal) { UNUSED_ARGS; AddElement(result, argc, "vertex_format_add_normal", 3, 3); }
BUILTIN(F_VertexFormatAddColour) { UNUSED_ARGS; AddElement(result, argc, "vertex_format_add_colour", 5, 2); }
BUILTIN(F_VertexFormatAddTextcoord) { UNUSED_ARGS; AddElement(result, argc, "vertex_format_add_textcoord", 2, 4); }

BUILTIN(F_VertexFormatAddCustom) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 2) return Error("vertex_format_add_custom(): Illegal argument count");
    if (!IsReal(args, 0) || !IsReal(args, 1)) return Error("vertex_format_add_custom(): incorrect formats.");
    if (!g_building) return Error("vertex_format_add_custom(): haven't started a new format.");
    if (g_nextBit == 0) return Error("vertex_format_add_custom(): Too many elements");
    // Truncation comes before the range checks, so 6.9 counts as type 6, while 0.9 becomes 0 and
    // is refused. NaN and huge values become INT32_MIN and are refused too.
    int32_t type = Trunc(args, 0), usage = Trunc(args, 1);
    if (type < 1 || type > 6) return Error("vertex_format_add_custom(): illegal types");
    if (usage < 1 || usage > 14) return Error("vertex_format_add_custom(): illegal usage");
    g_building->AddElement(uint32_t(type), uint32_t(usage), g_nextBit);
    g_nextBit <<= 1;
}

// ---- Buffers ----------------------------------------------------------------------

BUILTIN(F_VertexCreateBuffer) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 0) return Fatal("vertex_create_buffer: Illegal argument count");
    SetReal(result, Buffer_Vertex_Create(32768));
}

BUILTIN(F_VertexCreateBufferExt) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 1) return Fatal("vertex_create_buffer: Illegal argument count");
    if (!IsReal(args, 0)) return Fatal("vertex_create_buffer: Illegal argument type");
    // Negative sizes and NaN are below the least size, not 4 GiB. Past the
    // largest buffer buffer_create makes, the size is refused rather than
    // handed to the allocator.
    double d = args[0].real;
    // The added 1.0 lets through a fraction above the limit, which the cast below cuts back to
    // BufferMaxSize itself. NaN fails this comparison and goes on to the next line.
    if (d >= double(BufferMaxSize) + 1.0) return Error("vertex_create_buffer_ext: Illegal size");
    // Written as a negated >= so that NaN, for which every comparison is false, takes the least
    // size and never reaches the cast.
    uint32_t size = !(d >= double(VERTEX_BUFFER_MIN_SIZE)) ? VERTEX_BUFFER_MIN_SIZE : uint32_t(d);
    SetReal(result, Buffer_Vertex_Create(size));
}

BUILTIN(F_VertexDeleteBuffer) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 1) return Fatal("vertex_delete_buffer: Illegal argument count");
    if (!IsReal(args, 0)) return Fatal("vertex_delete_buffer: Illegal argument type");
    if (!Buffer_Vertex_Delete(Trunc(args, 0))) Fatal("vertex_delete_buffer: Invalid vertex buffer specified");
}

BUILTIN(F_VertexBegin) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 2) return Fatal("vertex_begin: Illegal argument count");
    if (!IsReal(args, 0) || !IsReal(args, 1)) return Fatal("vertex_begin: Illegal argument type");
    Buffer_Vertex* b = Buffer_Vertex_Get(Trunc(args, 0));
    // A frozen buffer can't be begun again, so its contents stay as they were when it was frozen.
    if (!b || b->frozen) return Fatal("vertex_begin: Illegal vertex buffer specified.");
    double h = args[1].real;
    // The range is checked before the cast because converting a negative, NaN or too large double
    // to uint32_t is undefined.
    VertexFormat* f = h >= 0.0 && h < 4294967296.0 ? VertexFormat_Get(uint32_t(h)) : nullptr;
    if (!f) return Fatal("vertex_create_buffer: Illegal vertex format specified");
    // Writing restarts at the front of the buffer, so a second vertex_begin overwrites the earlier
    // vertices. Both kinds of progress are reset: mask for the validating writers, elementsWritten
    // for the fast ones.
    b->offset = b->mask = b->elementsWritten = b->vertexCount = 0;
    // Copied into the buffer so that FastSlot can tell when a vertex is complete without following
    // the format pointer.
    b->elementCount = uint32_t(f->elementCount);
    b->writing = f;
}

BUILTIN(F_VertexEnd) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 1) return Fatal("vertex_end: Illegal argument count");
    if (!IsReal(args, 0)) return Fatal("vertex_end: Illegal argument type");
    Buffer_Vertex* b = Buffer_Vertex_Get(Trunc(args, 0));
    if (!b || b->frozen) return Fatal("vertex_end: Illegal vertex buffer specified.");
    // Each family of writers keeps its own progress, so both must be zero. With a format of
    // position and colour, ending after the position alone leaves mask 1 (or elementsWritten 1)
    // and is refused.
    if (b->mask != 0 || b->elementsWritten != 0) return Fatal("vertex_end: Must finish writing vertex before end.");
    // The format moves from writing to committed. A null writing is what stops further writes by
    // either family, and what submit and freeze take as the sign that the builder has ended.
    b->committed = b->writing;
    b->writing = nullptr;
}

// ---- Validating writers ----

// The buffer a validating writer writes to after the checks every writer makes;
// null after a fatal error.
Buffer_Vertex* CheckedBuffer(int argc, Args args, int wanted) {
    // The count comes first, because the loop and the id lookup below read the arguments.
    if (argc != wanted) {
        Fatal("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    for (int i = 0; i < argc; ++i) {
        if (!IsReal(args, i)) {
            Fatal("VERTEX BUILDER: Illegal argument type");
            return nullptr;
        }
    }
    Buffer_Vertex* b = Buffer_Vertex_Get(Trunc(args, 0));
    if (!b || b->frozen) {
        Fatal("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (!b->writing) {
        Fatal("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return b;
}

// One instance per element type: the copy is of a size known here.
template <uint32_t type>
void WriteChecked(int argc, Args args, int wanted, uint32_t usage, const void* bytes) {
    // Bytes the element takes: types 1 to 4 are that many floats, while 5 (a packed colour) and 6
    // (four bytes) take 4. It must equal the size of what the caller's bytes point to, as the
    // memcpy below relies on it.
    constexpr uint32_t size = type == 2 ? 8 : type == 3 ? 12 : type == 4 ? 16 : 4;
    static_assert(type >= 1 && type <= 6, "element types 1 to 6");
    Buffer_Vertex* b = CheckedBuffer(argc, args, wanted);
    if (!b) return;
    // Room is asked for only at the start of a vertex. The offset stays put until the vertex is
    // complete, so its later elements land in the same stretch.
    if (b->mask == 0) b->Reserve();
    // A negative index is a failure, and -2 is kept apart so that writing an element twice gets a
    // different message from naming one the format lacks.
    int e = b->FindElement(usage, type);
    if (e == -2) return Fatal("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    if (e < 0) return Fatal("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    const VertexFormatElement& el = b->writing->elements[e];
    // Summed in 64 bits so that a large offset can't wrap round and pass the test. If there is
    // still no room, the element is dropped without an error and its bit stays clear.
    if (uint64_t(b->offset) + el.offset + size > b->capacity) return;
    memcpy(b->data + b->offset + el.offset, bytes, size);
    b->mask |= el.bit;
    // Elements may come in any order, as each goes to its own offset in the format. With three
    // elements the format's mask is 7: writing bits 1, 4 and 2 gives masks 1, 5 and then 7, and
    // only the last one counts the vertex and moves on by the stride.
    if (b->mask == b->writing->mask) {
        b->mask = 0;
        b->vertexCount++;
        b->offset += b->writing->stride;
    }
}

float F(Args a, int i) { return float(a[i].real); }
// Keeps the low eight bits of the truncated value, so out-of-range numbers wrap instead of
// clamping: 256 gives 0, 300 gives 44 and -1 gives 255.
uint32_t Ubyte(Args a, int i) { return uint32_t(Trunc(a, i)) & 0xFF; }
// Half to even, as nearbyint rounds, without the library call on every colour:
// adding and taking away 2^52 leaves the whole number the rounding gives.
inline double RoundEven(double d) {
    // From 2^52 up, neighbouring doubles are at least 1 apart, so the sum has no place for a
    // fraction and is rounded to even: 2.5 gives 2 and 3.5 gives 4. This needs the default
    // rounding mode and a compiler that doesn't cancel the two operations. Larger values are
    // already whole and, like NaN, are returned unchanged.
    constexpr double k = 4503599627370496.0;
    if (d >= 0.0 && d < k) return (d + k) - k;
    if (d < 0.0 && d > -k) return (d - k) + k;
    return d;
}
uint32_t ColourArg(Args a, int i) { return uint32_t(Trunc(RoundEven(a[i].real))); }
// Goes through int64_t because a colour with a high alpha doesn't fit in an int32_t: 4294901760
// comes out as 0xFFFF0000. Negative values wrap, so -1 gives 0xFFFFFFFF. The 9.0e18 limit keeps
// the cast within range, and anything beyond it gives 0.
uint32_t Argb(Args a, int i) {
    double d = a[i].real;
    return std::isfinite(d) && std::fabs(d) < 9.0e18 ? uint32_t(int64_t(d)) : 0;
}

// The count passed to WriteChecked includes the buffer id in args[0], so two coordinates make 3.
BUILTIN(F_VertexPosition) {
    UNUSED_ARGS;
    float v[2] = {F(args, 1), F(args, 2)};
    WriteChecked<2>(argc, args, 3, 1, v);
}
BUILTIN(F_VertexPosition3D) {
    UNUSED_ARGS;
    float v[3] = {F(args, 1), F(args, 2), F(args, 3)};
    WriteChecked<3>(argc, args, 4, 1, v);
}
BUILTIN(F_VertexColour) {
    UNUSED_ARGS;
    // With a wrong count the 0 is never stored, as WriteChecked reports the count and returns
    // before it copies.
    uint32_t c = argc == 3 ? VertexColour_ARGB(ColourArg(args, 1), args[2].real) : 0;
    WriteChecked<5>(argc, args, 3, 2, &c);
}
BUILTIN(F_VertexArgb) {
    UNUSED_ARGS;
    uint32_t c = argc == 2 ? Argb(args, 1) : 0;
    WriteChecked<5>(argc, args, 2, 2, &c);
}
BUILTIN(F_VertexTexcoord) {
    UNUSED_ARGS;
    float v[2] = {F(args, 1), F(args, 2)};
    WriteChecked<2>(argc, args, 3, 4, v);
}
BUILTIN(F_VertexNormal) {
    UNUSED_ARGS;
    float v[3] = {F(args, 1), F(args, 2), F(args, 3)};
    WriteChecked<3>(argc, args, 4, 3, v);
}
// Usage 0 is one that no element is given here (the adders use 1 to 4, the custom one allows 1 to
// 14), so the type is all that the float and ubyte4 writers ask for.
BUILTIN(F_VertexFloat1) {
    UNUSED_ARGS;
    float v[1] = {F(args, 1)};
    WriteChecked<1>(argc, args, 2, 0, v);
}
BUILTIN(F_VertexFloat2) {
    UNUSED_ARGS;
    float v[2] = {F(args, 1), F(args, 2)};
    WriteChecked<2>(argc, args, 3, 0, v);
}
BUILTIN(F_VertexFloat3) {
    UNUSED_ARGS;
    float v[3] = {F(args, 1), F(args, 2), F(args, 3)};
    WriteChecked<3>(argc, args, 4, 0, v);
}
BUILTIN(F_VertexFloat4) {
    UNUSED_ARGS;
    float v[4] = {F(args, 1), F(args, 2), F(args, 3), F(args, 4)};
    WriteChecked<4>(argc, args, 5, 0, v);
}
BUILTIN(F_VertexUbyte4) {
    UNUSED_ARGS;
    // The bytes are stored in argument order, so the first argument has the lowest address
    // whatever the byte order of the machine.
    uint8_t v[4] = {uint8_t(Ubyte(args, 1)), uint8_t(Ubyte(args, 2)), uint8_t(Ubyte(args, 3)), uint8_t(Ubyte(args, 4))};
    WriteChecked<6>(argc, args, 5, 0, v);
}

BUILTIN(F_VertexSubmit) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 3) return Fatal("vertex_submit: Illegal argument count");
    if (!IsReal(args, 0) || !IsReal(args, 1) || !IsTextureValue(args, 2))
        return Fatal("vertex_submit: Illegal argument type");
    Buffer_Vertex* b = Buffer_Vertex_Get(Trunc(args, 0));
    if (!b) return Fatal("vertex_submit: Illegal vertex buffer specified.");
    // A frozen buffer skips this test. Any other must have a committed format and no builder open,
    // so restarting an ended buffer with vertex_begin blocks it again until the next vertex_end.
    if (!b->frozen && (b->writing || !b->committed))
        return Fatal("vertex_submit: Must finish with vertex_end() before submitting.");
    int kind = Trunc(args, 1);
    if (kind < 1 || kind > 5) return Fatal("vertex_submit: Primitive type error.");
    Buffer_Vertex_Submit(b, kind, Function_TextureValue(args, 2));
}

BUILTIN(F_VertexFreeze) {
    UNUSED_ARGS;
    SetReal(result, -1);
    if (argc != 1) return Fatal("vertex_freeze: Illegal argument count");
    if (!IsReal(args, 0)) return Fatal("vertex_freeze: Illegal argument type");
    Buffer_Vertex* b = Buffer_Vertex_Get(Trunc(args, 0));
    if (!b || b->frozen) return Fatal("vertex_freeze: Illegal vertex buffer specified.");
    // Freezing during a build is refused, and vertex_begin refuses frozen buffers, so a frozen
    // buffer never has writing set. The fast writers count on that and test writing alone.
    if (b->writing) return Fatal("vertex_freeze: must end the vertex builder first");
    b->Freeze();
}

// ---- Fast writers ----
// Calls follow the format's element order; a buffer that is not being written
// (an id that names nothing, before vertex_begin, frozen) is left alone.

// A fast writer's slow path: the id is not the one the last write named (or
// that buffer's writing has ended), or the element does not fit. Finds the
// buffer (which becomes the last one) and makes room; true when the writer can
// now go ahead on the last buffer.
__attribute__((noinline)) bool FastPrepare(double d, uint32_t size) {
    Buffer_Vertex* b = g_VertexBufferLast.buffer;
    // The id is compared before the buffer is dereferenced, so a matching id has to mean a live
    // buffer. Whatever frees the remembered buffer must therefore change the remembered id too.
    if (!(d == g_VertexBufferLast.id && b->writing)) {
        if (!(d >= 0.0 && d < 2147483648.0)) return false;
        b = Buffer_Vertex_Get(int(d));
        if (!b || !b->writing) return false;
        // Remembers d as given, not the truncated id, since the writers compare it with the raw
        // argument. An id passed as 3.7 finds buffer 3 and matches again on the next call with
        // 3.7.
        g_VertexBufferLast = {d, b};
    }
    // Unlike the validating path, which reserves once a vertex, room is sought for this one
    // element. If the buffer still can't hold it, the false result makes the writer drop it.
    if (uint64_t(b->offset) + size > b->capacity) b->ReserveBytes(size);
    return uint64_t(b->offset) + size <= b->capacity;
}

// Where the next size bytes go, the offset and the counts already moved on.
// Each field is loaded and stored once at its own width: the next call loads
// them straight back, and a load that spans two earlier stores stalls.
template <uint32_t size>
inline uint8_t* FastSlot(Buffer_Vertex* b) {
    // The offset moves on after each element here, but only after a whole vertex in WriteChecked,
    // and the mask isn't touched. One vertex must therefore be written by one family of writers
    // throughout.
    uint32_t at = b->offset;
    uint32_t written = b->elementsWritten + 1;
    // With an elementCount of 3, written runs 1, 2, 3; at 3 the vertex is counted and
    // elementsWritten goes back to 0. Adding the bool counts the vertex without a branch.
    const bool complete = written >= b->elementCount;
    b->vertexCount += complete;
    b->elementsWritten = complete ? 0 : written;
    b->offset = at + size;
    return b->data + at;
}

// Copied with memcpy because the slot is plain bytes and need not be aligned for a float.
inline void PutFloat(uint8_t* p, double d) {
    float f = float(d);
    memcpy(p, &f, 4);
}
// Values start at args[1], as args[0] is the buffer id.
inline void PutFloats(uint8_t* p, Args args, int count) {
    for (int i = 0; i < count; ++i) PutFloat(p + 4 * i, args[1 + i].real);
}
inline void PutWord(uint8_t* p, uint32_t w) { memcpy(p, &w, 4); }

// The common case makes no calls, so saves no registers: the slow path is
// left to a function of its own, which prepares and runs the writer again
// (then on the last buffer, with room).
#define FAST(name, n, size, ...)                                                                       \
    void name(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, Args args); \
    __attribute__((noinline)) void name##Prepared(ScriptValue* result, CObjectInstance* self,          \
                                                  CObjectInstance* other, int argc, Args args) {       \
        if (FastPrepare(args[0].real, size)) name(result, self, other, argc, args);                    \
    }                                                                                                  \
    void name(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, Args args) { \
        if (argc < n) return;                                                                          \
        Buffer_Vertex* b = g_VertexBufferLast.buffer;                                                  \
        if (!(args[0].real == g_VertexBufferLast.id && b->writing &&                                  \
              uint64_t(b->offset) + size <= b->capacity))                                              \
            return name##Prepared(result, self, other, argc, args);                                    \
        uint8_t* p = FastSlot<size>(b);                                                                \
        __VA_ARGS__;                                                                                   \
    }

// The numbers are the least argument count, buffer id included, and the bytes stored. The size
// must match what the last part writes, because FastSlot moves the offset by it. The rerun after
// FastPrepare can't loop: a true result means that id, writing and room all pass the writer's own
// test.
FAST(F_FastPosition, 3, 8, PutFloats(p, args, 2))
FAST(F_FastPosition3D, 4, 12, PutFloats(p, args, 3))
FAST(F_FastColour, 3, 4, PutWord(p, VertexColour_ARGB(ColourArg(args, 1), args[2].real)))
FAST(F_FastArgb, 2, 4, PutWord(p, Argb(args, 1)))
FAST(F_FastTexcoord, 3, 8, PutFloats(p, args, 2))
FAST(F_FastNormal, 4, 12, PutFloats(p, args, 3))
FAST(F_FastFloat1, 2, 4, PutFloats(p, args, 1))
FAST(F_FastFloat2, 3, 8, PutFloats(p, args, 2))
FAST(F_FastFloat3, 4, 12, PutFloats(p, args, 3))
FAST(F_FastFloat4, 5, 16, PutFloats(p, args, 4))
FAST(F_FastUbyte4, 5, 4,
     uint8_t v[4] = {uint8_t(Ubyte(args, 1)), uint8_t(Ubyte(args, 2)), uint8_t(Ubyte(args, 3)),
                     uint8_t(Ubyte(args, 4))};
     memcpy(p, v, 4))
#undef FAST

BUILTIN(F_FastSubmit) {
    UNUSED_ARGS;
    if (argc < 3) return;
    double d = args[0].real;
    // The range test stands in for Trunc and its error path: NaN, negative and too large ids
    // become a null buffer, and the call does nothing.
    Buffer_Vertex* b = d >= 0.0 && d < 2147483648.0 ? Buffer_Vertex_Get(int(d)) : nullptr;
    // Where vertex_submit raises an error, this returns quietly, and it leaves the result slot as
    // it found it.
    if (!b || (!b->frozen && b->writing)) return;
    int kind = Trunc(args, 1);
    if (kind < 1 || kind > 5) return;
    Buffer_Vertex_Submit(b, kind, Function_TextureValue(args, 2));
}

BUILTIN(F_FastFreeze) {
    UNUSED_ARGS;
    if (argc < 1) return;
    double d = args[0].real;
    Buffer_Vertex* b = d >= 0.0 && d < 2147483648.0 ? Buffer_Vertex_Get(int(d)) : nullptr;
    // A frozen buffer keeps its device buffer.
    if (b && !b->frozen && !b->writing) b->Freeze();
}

// The two procedures a script name can run; both take the same arguments, so scripts needn't
// change with the mode.
struct WriterPair {
    const char* name;
    BuiltinFunctionProc validating, fast;
};
// Names must be spelled as in VertexFunctionTable, since the replacement goes by name. Creating,
// deleting, beginning and ending a buffer aren't listed, so they keep their checks in both modes.
const WriterPair kWriters[] = {
    {"vertex_position", F_VertexPosition, F_FastPosition},
    {"vertex_position_3d", F_VertexPosition3D, F_FastPosition3D},
    {"vertex_colour", F_VertexColour, F_FastColour},
    {"vertex_argb", F_VertexArgb, F_FastArgb},
    {"vertex_texcoord", F_VertexTexcoord, F_FastTexcoord},
    {"vertex_normal", F_VertexNormal, F_FastNormal},
    {"vertex_float1", F_VertexFloat1, F_FastFloat1},
    {"vertex_float2", F_VertexFloat2, F_FastFloat2},
    {"vertex_float3", F_VertexFloat3, F_FastFloat3},
    {"vertex_float4", F_VertexFloat4, F_FastFloat4},
    {"vertex_ubyte4", F_VertexUbyte4, F_FastUbyte4},
    {"vertex_submit", F_VertexSubmit, F_FastSubmit},
    {"vertex_freeze", F_VertexFreeze, F_FastFreeze},
};

// The number is the argument count, buffer id included. The validating procedures are the ones
// registered, so they run until VertexBuffer_SetReleaseMode is called with false.
const BuiltinRow VertexFunctionTable[] = {
    {"vertex_create_buffer", F_VertexCreateBuffer, 0},
    {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1},
    {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
    {"vertex_begin", F_VertexBegin, 2},
    {"vertex_end", F_VertexEnd, 1},
    {"vertex_position", F_VertexPosition, 3},
    {"vertex_position_3d", F_VertexPosition3D, 4},
    {"vertex_colour", F_VertexColour, 3},
    {"vertex_argb", F_VertexArgb, 2},
    {"vertex_texcoord", F_VertexTexcoord, 3},
    {"vertex_normal", F_VertexNormal, 4},
    {"vertex_float1", F_VertexFloat1, 2},
    {"vertex_float2", F_VertexFloat2, 3},
    {"vertex_float3", F_VertexFloat3, 4},
    {"vertex_float4", F_VertexFloat4, 5},
    {"vertex_ubyte4", F_VertexUbyte4, 5},
    {"vertex_submit", F_VertexSubmit, 3},
    {"vertex_freeze", F_VertexFreeze, 1},
};

const BuiltinRow VertexFormatFunctionTable[] = {
    {"vertex_format_begin", F_VertexFormatBegin, 0},
    {"vertex_format_end", F_VertexFormatEnd, 0},
    {"vertex_format_add_position", F_VertexFormatAddPosition, 0},
    {"vertex_format_add_position_3d", F_VertexFormatAddPosition3D, 0},
    {"vertex_format_add_colour", F_VertexFormatAddColour, 0},
    {"vertex_format_add_normal", F_VertexFormatAddNormal, 0},
    {"vertex_format_add_textcoord", F_VertexFormatAddTextcoord, 0},
    {"vertex_format_add_custom", F_VertexFormatAddCustom, 2},
};

}  // namespace

void InitVertexFunctions() { Function_AddRows(VertexFunctionTable); }
void InitVertexFormatFunctions() {
    // A format begun but never ended still belongs to g_building, so it is freed here. Without the
    // reset, the next vertex_format_begin would complain that one is still open.
    delete g_building;
    g_building = nullptr;
    g_nextBit = 0;
    Function_AddRows(VertexFormatFunctionTable);
}

// Belongs after InitVertexFunctions, which registers the names replaced here. Switch only between
// whole vertices: the two families track a half-written one in different fields, so neither could
// finish what the other started.
void VertexBuffer_SetReleaseMode(bool validating) {
    for (const WriterPair& w : kWriters) Code_Function_Replace(w.name, validating ? w.validating : w.fast);
}
