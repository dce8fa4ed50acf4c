/*
 * Puts the script-level buffer_* built-ins on top of the buffer table and the IBuffer objects in
 * it. InitBufferFunctions registers the wrappers by name and argument count. A typical wrapper
 * first stores a default in the result, then has Check test the arguments and turn the id into a
 * buffer, and finally forwards rounded numbers to that buffer and replaces the default with the
 * answer. A refused call therefore raises an error and leaves the default in place. The only state
 * kept here is the surface hook, which has to be set before buffer_get_surface can reach a buffer.
 */
#include "Files/Function/Function_Buffer.h"

#include <cmath>
#include <cstdio>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

namespace {

// Null until Buffer_SetSurfaceExistsHook is called. F_BufferGetSurface tests for null before
// calling through it and treats a missing hook as a surface that does not exist.
BufferSurfaceExistsHook g_surfaceExists = nullptr;

// Frees the old value first because the result may hold a string. That lets a wrapper call this
// twice on one result, first for the default and then for the answer, but the result must arrive
// holding a value that can be freed.
void SetReal(ScriptValue* result, double value) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, value);
}

// Callers allow for this returning, so each one leaves its function straight after it. A new check
// has to do the same, or the wrapper would go on with arguments it has just refused.
void Fail(const char* message) { Code_Error_Runtime(message, false); }

// Only these three kinds count as numbers. The VALUE_PTR that buffer_get_address returns, for
// example, does not pass where Check expects 'r'.
bool IsNumber(const ScriptValue& v) {
    uint32_t kind = ScriptValue_Kind(v);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}
bool IsString(const ScriptValue& v) { return ScriptValue_Kind(v) == VALUE_STRING; }

// Whole numbers are rounded, halves to even.
int Int(const ScriptValue& v) { return Convert_RoundToInt32(ScriptValue_AsReal(v)); }

// The messages of one built-in's checks.
struct Messages {
    // The defaults serve the wrappers that raise the general texts. Wrappers that name themselves
    // in their errors overwrite the fields before calling Check.
    const char* count = "Illegal argument count";
    const char* type = "Illegal argument type";
    const char* index = "Illegal Buffer Index";
};

// Checks the count and the kinds ('r' number, 's' string, '*' any) and, when
// the first argument is an id, the buffer. Raises the first problem.
bool Check(int argc, const ScriptValue* args, const char* kinds, IBuffer** buffer = nullptr,
           const Messages& messages = Messages()) {
    // The length of the kinds string is the wanted count, so "rsr" asks for exactly three
    // arguments. The count is tested before any argument is read, which keeps the loop below
    // within args.
    int wanted = 0;
    while (kinds[wanted]) ++wanted;
    if (argc != wanted) {
        Fail(messages.count);
        return false;
    }
    for (int i = 0; i < wanted; ++i) {
        // A '*' matches neither test and so lets any kind through. The wrapper then has to test
        // that argument itself, as F_BufferWrite does with its value.
        if ((kinds[i] == 'r' && !IsNumber(args[i])) || (kinds[i] == 's' && !IsString(args[i]))) {
            Fail(messages.type);
            return false;
        }
    }
    // Relies on the loop above having proved args[0] a number, so kinds must start with 'r'
    // whenever a buffer is wanted. Callers leave their pointer uninitialised and may use it only
    // after Check returns true.
    if (buffer) {
        *buffer = Buffer_Get(Int(args[0]));
        if (!*buffer) {
            Fail(messages.index);
            return false;
        }
    }
    return true;
}

void F_BufferWrite(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    IBuffer* buffer;
    if (!Check(argc, args, "rr*", &buffer)) return;
    int type = Int(args[1]);
    // The first half catches a string type with a non-string value and a numeric type with a
    // string. The second half catches what is left, a numeric type with a value that is neither
    // string nor number.
    if ((type == eBuffer_String) != IsString(args[2]) || (type != eBuffer_String && !IsNumber(args[2]))) {
        Fail("Wrong vns type for buffer type");
        return;
    }
    ScriptValue value;
    value.reserved = 0;
    // Gives the local a plain real first, so that ScriptValue_Assign below does not work on
    // uninitialised memory.
    ScriptValue_InitReal(&value, 0);
    if (type == eBuffer_String) ScriptValue_Assign(&value, &args[2]);
    else ScriptValue_InitReal(&value, ScriptValue_AsReal(args[2]));
    // Numbers reach Write as reals whichever numeric kind the script passed, since the branch
    // above converts them. The local is freed only after Write has used it, because it may hold a
    // string.
    SetReal(result, buffer->Write(type, &value));
    ScriptValue_Free(&value);
}

void F_BufferRead(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rr", &buffer)) return;
    // Read fills the result itself, so the default 0 is released before handing it over. The early
    // return above keeps that 0 for refused calls.
    ScriptValue_Free(result);
    buffer->Read(Int(args[1]), result);
}

void F_BufferPeek(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rrr", &buffer)) return;
    ScriptValue_Free(result);
    buffer->Peek(Int(args[1]), Int(args[2]), result);
}

void F_BufferPoke(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rrrr", &buffer)) return;
    ScriptValue value;
    value.reserved = 0;
    // Check has admitted only numbers here, so the local is always a real with no text to release,
    // unlike the one in F_BufferWrite.
    ScriptValue_InitReal(&value, ScriptValue_AsReal(args[3]));
    buffer->Poke(Int(args[1]), Int(args[2]), &value);
}

void F_BufferSeek(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    IBuffer* buffer;
    if (!Check(argc, args, "rrr", &buffer)) return;
    SetReal(result, buffer->Seek(Int(args[1]), Int(args[2])));
}

void F_BufferSave(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rs", &buffer)) return;
    // Covers the whole buffer, from 0 for its full size; F_BufferSaveExt lets the script choose
    // both numbers.
    buffer->Save(args[1].str, 0, buffer->GetSize());
}

void F_BufferSaveExt(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rsrr", &buffer)) return;
    buffer->Save(args[1].str, Int(args[2]), Int(args[3]));
}

// A new growing buffer filled from the text argument; its id only once filled.
template <typename Fill>
void NewFilledBuffer(ScriptValue* result, int argc, ScriptValue* args, Fill fill) {
    SetReal(result, -1);
    if (!Check(argc, args, "s")) return;
    // Starts with no bytes and grows as the fill step needs. The buffer belongs to this function
    // until Buffer_Add puts it in the table, so a failed fill must delete it here, and the script
    // then keeps the -1.
    auto* buffer = new Buffer_Standard(0, eBuffer_Grow, 1);
    if (!fill(buffer, args[0].str)) {
        delete buffer;
        Fail("Cannot load buffer file");
        return;
    }
    SetReal(result, Buffer_Add(buffer));
}

void F_BufferLoad(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    NewFilledBuffer(result, argc, args, [](IBuffer* b, const char* name) { return b->Load(name, 0, -1, 0); });
}

void F_BufferLoadExt(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rsr", &buffer)) return;
    // Loads into a buffer that already exists, with the script's third argument in the last place,
    // where F_BufferLoad passes 0.
    buffer->Load(args[1].str, 0, -1, Int(args[2]));
}

// The asynchronous rows read their arguments with the argument readers.
void AsyncRequest(ScriptValue* result, int argc, ScriptValue* args, int (*start)(int, const char*, int, int)) {
    // The count is tested before the readers run because they go up to index 3. The kinds are left
    // to the readers, so Check is not used.
    if (argc != 4) {
        SetReal(result, -1);
        Fail("Illegal argument count");
        return;
    }
    int id = Argument_GetInt32(args, 0);
    const char* name = Argument_GetString(args, 1);
    int offset = Argument_GetInt32(args, 2);
    int size = Argument_GetInt32(args, 3);
    SetReal(result, start(id, name, offset, size));
}

void F_BufferSaveAsync(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    AsyncRequest(result, argc, args, Buffer_SaveAsync);
}

void F_BufferLoadAsync(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    AsyncRequest(result, argc, args, Buffer_LoadAsync);
}

void F_BufferAsyncGroupBegin(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    if (argc != 1) {
        Fail("Illegal argument count");
        return;
    }
    Buffer_AsyncGroupBegin(Argument_GetString(args, 0));
}

void F_BufferAsyncGroupEnd(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue*) {
    SetReal(result, -1);
    if (argc != 0) {
        Fail("Illegal argument count");
        return;
    }
    SetReal(result, Buffer_AsyncGroupEnd());
}

void F_BufferCopy(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    // Check can look up only the id in args[0], and this call has a second one in args[3], so both
    // are looked up below.
    if (!Check(argc, args, "rrrrr")) return;
    int from = Int(args[0]), to = Int(args[3]);
    // Compares the ids after rounding, so 1 and 1.2 count as the same buffer and are refused.
    if (from == to) {
        Fail("Source and Destination buffers can't be the same");
        return;
    }
    IBuffer* source = Buffer_Get(from);
    IBuffer* destination = Buffer_Get(to);
    if (!source || !destination) {
        Fail("Illegal Source Buffer Index");
        return;
    }
    source->Copy(Int(args[1]), Int(args[2]), destination, Int(args[4]));
}

void F_BufferFill(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rrrrr", &buffer)) return;
    ScriptValue value;
    value.reserved = 0;
    ScriptValue_InitReal(&value, ScriptValue_AsReal(args[3]));
    // The order changes between script and buffer: the fifth script argument is passed second. For
    // example, buffer_fill(b, 0, t, 7, 16) becomes Fill(0, 16, t, 7, -1, true).
    buffer->Fill(Int(args[1]), Int(args[4]), Int(args[2]), &value, -1, true);
}

void F_BufferGetSize(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // A refused call gives -1, which can be told from 0, the size of an empty buffer.
    SetReal(result, -1);
    IBuffer* buffer;
    if (!Check(argc, args, "r", &buffer)) return;
    SetReal(result, buffer->GetSize());
}

void F_BufferTell(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    IBuffer* buffer;
    if (!Check(argc, args, "r", &buffer)) return;
    SetReal(result, buffer->GetPosition());
}

void F_BufferResize(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rr", &buffer)) return;
    // A size no buffer may have (negative, or past what buffer_create takes)
    // is refused, and the buffer keeps its bytes.
    const int size = Int(args[1]);
    // Both ends are allowed: 0 and BufferMaxSize itself go on to Resize, while buffer_create
    // refuses anything below 1.
    if (size < 0 || size > BufferMaxSize) {
        Fail("buffer_resize: Illegal size");
        return;
    }
    buffer->Resize(size);
}

// Digests: a string value without text until one is computed.
void Digest(ScriptValue* result, int argc, ScriptValue* args, void (IBuffer::*digest)(ScriptValue*, int, int)) {
    // The string kind is set before the checks, so even a refused call returns a string value and
    // not a number. The member pointer picks which digest then fills it.
    ScriptValue_Free(result);
    ScriptValue_InitString(result, nullptr);
    IBuffer* buffer;
    if (!Check(argc, args, "rrr", &buffer)) return;
    (buffer->*digest)(result, Int(args[1]), Int(args[2]));
}

void F_BufferMD5(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    Digest(result, argc, args, &IBuffer::MD5);
}

void F_BufferSHA1(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    Digest(result, argc, args, &IBuffer::SHA1);
}

void F_BufferBase64Encode(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    IBuffer* buffer;
    if (!Check(argc, args, "rrr", &buffer)) return;
    // Up to here the result is the number -1, which a refused call keeps. It is released because
    // Base64Encode writes the result itself.
    ScriptValue_Free(result);
    buffer->Base64Encode(result, Int(args[1]), Int(args[2]));
}

void F_BufferBase64Decode(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    NewFilledBuffer(result, argc, args, [](IBuffer* b, const char* text) { return b->Base64Decode(text, 0, -1); });
}

void F_BufferBase64DecodeExt(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    IBuffer* buffer;
    if (!Check(argc, args, "rsr", &buffer)) return;
    buffer->Base64Decode(args[1].str, Int(args[2]), -1);
}

void F_BufferSizeof(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    // The argument is a buffer type and not an id, so no buffer is asked for.
    if (!Check(argc, args, "r")) return;
    SetReal(result, Buffer_TypeSize(Int(args[0])));
}

void F_BufferGetAddress(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    Messages messages;
    messages.count = "buffer_get_address: Illegal argument count";
    messages.type = "buffer_get_address: Illegal argument type";
    messages.index = "buffer_get_address: Illegal Buffer Index";
    IBuffer* buffer;
    if (!Check(argc, args, "r", &buffer, messages)) return;
    ScriptValue_Free(result);
    // Cleared before the pointer is stored, so no old bits remain where a pointer is narrower than
    // 64 bits. The script receives the buffer's own pointer, not a copy of its bytes.
    result->i64 = 0;
    result->ptr = buffer->GetData();
    result->kind = VALUE_PTR;
}

void F_BufferGetSurface(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    Messages messages;
    messages.count = "Error in buffer_get_surface(): Illegal argument count";
    messages.type = "Error in buffer_get_surface(): Illegal argument type";
    messages.index = "Error in buffer_get_surface(): Illegal Buffer Index";
    IBuffer* buffer;
    if (!Check(argc, args, "rrrrr", &buffer, messages)) return;
    int surface = Int(args[1]);
    if (!g_surfaceExists || !g_surfaceExists(surface)) {
        Fail("Error in buffer_get_surface(): surface does not exist");
        return;
    }
    buffer->GetSurface(surface, Int(args[2]), Int(args[3]), Int(args[4]));
}

void F_BufferSetSurface(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetReal(result, -1);
    Fail("Error in buffer_set_surface(): Not yet implemented.");
}

}  // namespace

void F_BufferCreate(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, -1);
    Messages messages;
    messages.count = "buffer_create: Illegal argument count";
    messages.type = "buffer_create: Illegal argument type";
    // No buffer exists yet, so none is looked up and the index message can keep its default.
    if (!Check(argc, args, "rrr", nullptr, messages)) return;
    int size = Int(args[0]), type = Int(args[1]), alignment = Int(args[2]);
    // Tests the rounded size: 0.5 rounds to 0 and is refused, while 0.6 becomes 1 and passes. The
    // type is not tested here but handed on to Buffer_Create.
    if (size < 1) {
        Fail("buffer_create: Illegal size");
        return;
    }
    if (alignment < 1 || alignment > 1024) {
        Fail("buffer_create: Illegal alignment size");
        return;
    }
    SetReal(result, Buffer_Create(size, type, alignment));
}

void F_BufferDelete(ScriptValue* result, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    SetReal(result, 0);
    if (!Check(argc, args, "r")) return;
    // The id goes to the table without a lookup here, so an unknown id is left to Buffer_Delete
    // and raises no index error in this wrapper.
    Buffer_Delete(Int(args[0]));
}

// Replaces any earlier hook; passing null brings back the state in which no surface is taken to
// exist.
void Buffer_SetSurfaceExistsHook(BufferSurfaceExistsHook hook) { g_surfaceExists = hook; }

// For wrappers that use Check, the number given here matches the length of their kinds string, as
// with 4 and "rrrr" for buffer_poke. Change both together when a built-in gains or loses an
// argument.
void InitBufferFunctions() {
    Code_Function_Add("buffer_create", F_BufferCreate, 3);
    Code_Function_Add("buffer_delete", F_BufferDelete, 1);
    Code_Function_Add("buffer_write", F_BufferWrite, 3);
    Code_Function_Add("buffer_read", F_BufferRead, 2);
    Code_Function_Add("buffer_peek", F_BufferPeek, 3);
    Code_Function_Add("buffer_poke", F_BufferPoke, 4);
    Code_Function_Add("buffer_seek", F_BufferSeek, 3);
    Code_Function_Add("buffer_save", F_BufferSave, 2);
    Code_Function_Add("buffer_save_ext", F_BufferSaveExt, 4);
    Code_Function_Add("buffer_load", F_BufferLoad, 1);
    Code_Function_Add("buffer_load_ext", F_BufferLoadExt, 3);
    Code_Function_Add("buffer_save_async", F_BufferSaveAsync, 4);
    Code_Function_Add("buffer_load_async", F_BufferLoadAsync, 4);
    Code_Function_Add("buffer_async_group_begin", F_BufferAsyncGroupBegin, 1);
    Code_Function_Add("buffer_async_group_end", F_BufferAsyncGroupEnd, 0);
    Code_Function_Add("buffer_copy", F_BufferCopy, 5);
    Code_Function_Add("buffer_fill", F_BufferFill, 5);
    Code_Function_Add("buffer_get_size", F_BufferGetSize, 1);
    Code_Function_Add("buffer_tell", F_BufferTell, 1);
    Code_Function_Add("buffer_resize", F_BufferResize, 2);
    Code_Function_Add("buffer_md5", F_BufferMD5, 3);
    Code_Function_Add("buffer_sha1", F_BufferSHA1, 3);
    Code_Function_Add("buffer_base64_encode", F_BufferBase64Encode, 3);
    Code_Function_Add("buffer_base64_decode", F_BufferBase64Decode, 1);
    Code_Function_Add("buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3);
    Code_Function_Add("buffer_sizeof", F_BufferSizeof, 1);
    Code_Function_Add("buffer_get_address", F_BufferGetAddress, 1);
    Code_Function_Add("buffer_get_surface", F_BufferGetSurface, 5);
    Code_Function_Add("buffer_set_surface", F_BufferSetSurface, 5);
}
