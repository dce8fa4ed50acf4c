// The buffer id table, the buffer built-ins and the asynchronous saves and loads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "Files/Variable/Variable_Value.h"
#include "FileSandbox.h"
#include "System/Dialog/Dialog.h"
#include "OneRoomGame.h"
#include "tests/ValueHelpers.h"

namespace {

// Runs the built-ins as a script would: SetUp fills the function table, Call looks a name up and
// runs it, and the tests compare the result, the raised error text and the files under saveArea_.
// The function table, buffer table, requests and last error outlive a test, so the fixture clears
// them and a test can expect its first buffer to have id 0. An asynchronous built-in just hands
// back a request id; RunRequest then does the work on the calling thread, so the test decides when
// files are touched.
class BufferBuiltins : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        // Errors are provoked on purpose here, so no dialog may hold up the run waiting for an
        // answer.
        Dialog_SetUnattended(true);
        Option_ErrorDialogs = false;
        Code_Error_Reset();
        // Rows left by other code would shift the indexes and the count of 29 that the first test
        // checks, so the table is emptied before the buffer rows go in.
        Code_Function_Free();
        InitBufferFunctions();
    }
    // Frees the requests a test started but did not run, then the buffers and the function rows,
    // and turns error dialogs back on for tests outside this fixture. The base class goes last,
    // mirroring SetUp.
    void TearDown() override {
        Http_FreeContexts();
        Buffer_FreeAll();
        Code_Function_Free();
        Code_Error_Reset();
        Option_ErrorDialogs = true;
        FileSandbox::TearDown();
    }

    // Calls the built-in; its result (the caller frees strings), and the run-time
    // error it raised ("" for none).
    ScriptValue Call(const char* name, std::vector<ScriptValue> args, std::string* error = nullptr) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        // Clears the last error so that whatever g_ErrorLast holds afterwards was raised by this
        // call.
        Code_Error_Reset();
        // A preset that shows when a built-in returns without setting its result: the failing
        // buffer_get_address case expects exactly -99.
        ScriptValue result = Real(-99);
        std::vector<ScriptValue*> pointers;
        // The pointers lead into args, so args must not grow or shrink from here until the call is
        // over.
        for (ScriptValue& a : args) pointers.push_back(&a);
        Code_Function_Call(id, nullptr, nullptr, &result, static_cast<int>(args.size()), pointers.data());
        // The arguments are released here, after the call, so tests can pass Str(...) inline
        // without freeing it.
        for (ScriptValue& a : args) ScriptValue_Free(&a);
        std::string raised = g_ErrorLast ? g_ErrorLast : "";
        // Without an error pointer the call has to succeed, so plain calls in the tests also check
        // that nothing was raised.
        if (error) *error = raised;
        else EXPECT_EQ(raised, "") << name;
        return result;
    }
    // Gives the number and frees the result. A result of another kind becomes -1234, which no test
    // expects, so a text returned in place of a number fails the comparison.
    double CallReal(const char* name, std::vector<ScriptValue> args, std::string* error = nullptr) {
        ScriptValue result = Call(name, std::move(args), error);
        double value = ScriptValue_Kind(result) == VALUE_REAL ? result.real : -1234;
        ScriptValue_Free(&result);
        return value;
    }
    // Runs the request's work as the asynchronous stage does and removes it;
    // its status.
    int RunRequest(int id) {
        HTTP_REQ_CONTEXT* context = Http_FindContext(id);
        EXPECT_NE(context, nullptr) << id;
        // ASSERT macros work just in functions returning void, so the missing request is reported
        // above and left here by hand.
        if (!context) return -1;
        // Does the file work. One call has to be enough, as the state is expected to be finished
        // right after it.
        context->per_frame(context);
        EXPECT_EQ(context->state.load(), REQUEST_FINISHED);
        int32_t map = -1;
        // Completion builds the event's map, stores its id in map and returns the number of the
        // event to raise, the same 72 that the obj_Other_72 handler below is registered under.
        EXPECT_EQ(context->completion(context, context->user_data, &map), 72);
        // The event's map: {"id": the request's id, "status": 1 or 0}.
        int status = -1;
        CDS_Map* result = DSMap_Get(map);
        EXPECT_NE(result, nullptr);
        if (result) {
            EXPECT_EQ(result->Size(), 2);
            ScriptValue key = Str("id");
            DSMapEntry* entry = result->Find(&key);
            // The key serves the lookup alone; entry belongs to the map and stays valid until the
            // map is destroyed.
            ScriptValue_Free(&key);
            EXPECT_TRUE(entry && entry->value.real == id);
            key = Str("status");
            entry = result->Find(&key);
            ScriptValue_Free(&key);
            if (entry) status = static_cast<int>(entry->value.real);
            // The cast relies on the tests passing ids of buffer saves and loads. The status a
            // script sees must equal the one kept in the request.
            EXPECT_EQ(status, static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context)->status);
            // The map is the receiver's to destroy, and status has been copied out of its entry by
            // now.
            DSMap_Destroy(map);
        }
        // Removed last, because the comparison above still reads the context.
        Http_RemoveContext(context);
        // Still -1 when the map or its status entry was missing, which differs from both real
        // outcomes, 0 and 1.
        return status;
    }
    // Makes a fixed buffer of exactly size bytes with alignment 1. bytes must hold at least that
    // many; the literal's closing zero is left out when size is the text length.
    int NewBuffer(const char* bytes, int size) {
        int id = Buffer_Create(size, eBuffer_Fixed, 1);
        std::memcpy(Buffer_Get(id)->GetData(), bytes, static_cast<size_t>(size));
        return id;
    }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(BufferBuiltins, TwentyNineRowsInTheirOrder) {
    const char* names[] = {"buffer_create", "buffer_delete", "buffer_write", "buffer_read", "buffer_peek",
                           "buffer_poke", "buffer_seek", "buffer_save", "buffer_save_ext", "buffer_load",
                           "buffer_load_ext", "buffer_save_async", "buffer_load_async",
                           "buffer_async_group_begin", "buffer_async_group_end", "buffer_copy", "buffer_fill",
                           "buffer_get_size", "buffer_tell", "buffer_resize", "buffer_md5", "buffer_sha1",
                           "buffer_base64_encode", "buffer_base64_decode", "buffer_base64_decode_ext",
                           "buffer_sizeof", "buffer_get_address", "buffer_get_surface", "buffer_set_surface"};
    // The loop below indexes 29 rows, so a wrong count has to end the test here.
    ASSERT_EQ(Code_Function_Count(), 29);
    for (int i = 0; i < 29; ++i) EXPECT_STREQ(Code_Function_Get(i)->name, names[i]);
}

TEST_F(BufferBuiltins, IdsAreReusedLowestFirstAndTheTableDoubles) {
    EXPECT_EQ(CallReal("buffer_create", {Real(8), Real(1), Real(1)}), 0);
    EXPECT_EQ(CallReal("buffer_delete", {Real(0)}), 0);
    EXPECT_EQ(CallReal("buffer_create", {Real(8), Real(1), Real(1)}), 0);
    EXPECT_EQ(Buffer_TableCapacity(), 32);
    // Id 0 is in use, so these 31 buffers fill ids 1 to 31 and use up the 32 slots without making
    // the table grow.
    for (int i = 1; i < 32; ++i) Buffer_Create(1, eBuffer_Fixed, 1);
    EXPECT_EQ(Buffer_TableCapacity(), 32);
    EXPECT_EQ(Buffer_Create(1, eBuffer_Fixed, 1), 32);  // the 33rd
    EXPECT_EQ(Buffer_TableCapacity(), 64);
    // Opens a hole below the highest id, 32. The next buffer must take 5 and not 33.
    Buffer_Delete(5);
    EXPECT_EQ(Buffer_Get(5), nullptr);
    EXPECT_EQ(Buffer_Create(1, eBuffer_Fixed, 1), 5);
    // Free and outside ids are ignored without an error.
    EXPECT_EQ(CallReal("buffer_delete", {Real(40)}), 0);
    // Id 40 above was a free slot within the 64; -1 and 1000 lie outside the table on either side.
    EXPECT_EQ(CallReal("buffer_delete", {Real(-1)}), 0);
    EXPECT_EQ(CallReal("buffer_delete", {Real(1000)}), 0);
    // Types choose the class.
    EXPECT_NE(dynamic_cast<Buffer_Fast*>(Buffer_Get(Buffer_Create(4, eBuffer_Fast, 1))), nullptr);
}

TEST_F(BufferBuiltins, ArgumentProblemsRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::vector<ScriptValue> args;
        const char* message;
        // The result expected next to the error. It differs by built-in: -1, 0, or the untouched
        // -99 of Call.
        double preset;
    };
    // The one live buffer of this test, so 77 and 50 in the cases are free ids.
    int b = Buffer_Create(8, eBuffer_Grow, 1);
    std::vector<Case> cases = {
        {"buffer_create", {Real(0), Real(1), Real(1)}, "buffer_create: Illegal size", -1},
        {"buffer_create", {Real(8), Real(1), Real(0)}, "buffer_create: Illegal alignment size", -1},
        {"buffer_create", {Real(8), Real(1), Real(1025)}, "buffer_create: Illegal alignment size", -1},
        {"buffer_create", {Real(8), Real(1)}, "buffer_create: Illegal argument count", -1},
        {"buffer_create", {Str("8"), Real(1), Real(1)}, "buffer_create: Illegal argument type", -1},
        {"buffer_get_size", {Real(77)}, "Illegal Buffer Index", -1},
        {"buffer_get_size", {Str("0")}, "Illegal argument type", -1},
        {"buffer_tell", {}, "Illegal argument count", -1},
        {"buffer_write", {Real(b), Real(1), Str("x")}, "Wrong vns type for buffer type", -1},
        {"buffer_write", {Real(b), Real(11), Real(3)}, "Wrong vns type for buffer type", -1},
        {"buffer_poke", {Real(b), Real(0), Real(1), Str("x")}, "Illegal argument type", 0},
        {"buffer_save", {Real(b), Real(3)}, "Illegal argument type", 0},
        {"buffer_copy", {Real(b), Real(0), Real(1), Real(b), Real(0)},
         "Source and Destination buffers can't be the same", 0},
        {"buffer_copy", {Real(b), Real(0), Real(1), Real(50), Real(0)}, "Illegal Source Buffer Index", 0},
        {"buffer_load", {Str("missing.dat")}, "Cannot load buffer file", -1},
        {"buffer_get_address", {Real(77)}, "buffer_get_address: Illegal Buffer Index", -99},
        {"buffer_get_surface", {Real(b), Real(0), Real(0), Real(0), Real(0)},
         "Error in buffer_get_surface(): surface does not exist", -1},
        {"buffer_set_surface", {Real(b), Real(0), Real(0), Real(0), Real(0)},
         "Error in buffer_set_surface(): Not yet implemented.", -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Fresh for each case, so a message cannot carry over from the case before.
        std::string error;
        EXPECT_EQ(CallReal(c.name, c.args, &error), c.preset) << c.name;
        EXPECT_TRUE(Contains(error, c.message)) << error;
    }
    // The failed load took no id.
    EXPECT_EQ(Buffer_Create(1, eBuffer_Fixed, 1), b + 1);
}

// A size no buffer may have was taken as 0 (or clamped): the buffer came out
// empty, its bytes gone, without a word.
TEST_F(BufferBuiltins, ResizeRefusesSizesNoBufferMayHaveAndKeepsTheBuffer) {
    const int b = static_cast<int>(CallReal("buffer_create", {Real(4), Real(eBuffer_Grow), Real(1)}));
    EXPECT_EQ(CallReal("buffer_poke", {Real(b), Real(0), Real(eBuffer_U32), Real(0x01020304)}), 0);
    // 1e12 and 3e9 are above the largest int, 2147483647, and the negatives are below 0. NaN
    // compares false with everything, so a check that merely asks whether the size is too small or
    // too large would let it through.
    for (double size : {1e12, -1.0, -1e12, 3e9, double(NAN)}) {
        SCOPED_TRACE(size);
        std::string error;
        EXPECT_EQ(CallReal("buffer_resize", {Real(b), Real(size)}, &error), 0);
        EXPECT_TRUE(Contains(error, "buffer_resize: Illegal size")) << error;
        EXPECT_EQ(CallReal("buffer_get_size", {Real(b)}), 4);
        // Besides the size, the four bytes poked before the loop must have survived the refusal.
        EXPECT_EQ(CallReal("buffer_peek", {Real(b), Real(0), Real(eBuffer_U32)}), 0x01020304);
    }
    // Sizes a buffer may have still work, 0 among them.
    EXPECT_EQ(CallReal("buffer_resize", {Real(b), Real(16)}), 0);
    EXPECT_EQ(CallReal("buffer_get_size", {Real(b)}), 16);
    EXPECT_EQ(CallReal("buffer_peek", {Real(b), Real(0), Real(eBuffer_U32)}), 0x01020304);
    EXPECT_EQ(CallReal("buffer_resize", {Real(b), Real(0)}), 0);
    EXPECT_EQ(CallReal("buffer_get_size", {Real(b)}), 0);
}

TEST_F(BufferBuiltins, SizesOfTheValueTypes) {
    // Codes 0, 11, 13 and -1 give size 0 without raising an error, which CallReal checks as no
    // error pointer is passed.
    struct Case {
        int type, size;
    } cases[] = {{1, 1}, {3, 2}, {5, 4}, {7, 2}, {9, 8}, {11, 0}, {12, 8}, {0, 0}, {13, 0}, {-1, 0}};
    for (const Case& c : cases) EXPECT_EQ(CallReal("buffer_sizeof", {Real(c.type)}), c.size) << c.type;
}

TEST_F(BufferBuiltins, ValuesTextsAndFilesThroughTheRows) {
    int b = static_cast<int>(CallReal("buffer_create", {Real(4), Real(eBuffer_Grow), Real(1)}));
    // 513 is 0x0201 and is stored low byte first, as 01 02.
    EXPECT_EQ(CallReal("buffer_write", {Real(b), Real(eBuffer_U16), Real(513)}), 0);
    EXPECT_EQ(CallReal("buffer_write", {Real(b), Real(eBuffer_String), Str("hi")}), 0);
    // Two bytes for the number and three for "hi" with its zero. Five do not fit in the initial
    // four, so the buffer has grown on the way.
    EXPECT_EQ(CallReal("buffer_tell", {Real(b)}), 5);
    EXPECT_EQ(CallReal("buffer_seek", {Real(b), Real(0), Real(0)}), 0);
    EXPECT_EQ(CallReal("buffer_read", {Real(b), Real(eBuffer_U16)}), 513);
    ScriptValue text = Call("buffer_read", {Real(b), Real(eBuffer_String)});
    ASSERT_EQ(ScriptValue_Kind(text), VALUE_STRING);
    EXPECT_STREQ(text.str, "hi");
    ScriptValue_Free(&text);
    // Offset 1 holds the high byte of 513, which is 2. Peeking names its own offset and does not
    // depend on the reads before.
    EXPECT_EQ(CallReal("buffer_peek", {Real(b), Real(1), Real(eBuffer_U8)}), 2);

    EXPECT_EQ(CallReal("buffer_save", {Real(b), Str("whole.bin")}), 0);
    // The whole buffer: it grew by doubling to 8 bytes.
    EXPECT_EQ(ReadFile(saveArea_ + "whole.bin"), std::string("\x01\x02hi\0\0\0\0", 8));
    int loaded = static_cast<int>(CallReal("buffer_load", {Str("whole.bin")}));
    EXPECT_GE(loaded, 0);
    EXPECT_EQ(CallReal("buffer_get_size", {Real(loaded)}), 8);

    ScriptValue md5 = Call("buffer_md5", {Real(loaded), Real(0), Real(5)});
    ASSERT_EQ(ScriptValue_Kind(md5), VALUE_STRING);
    EXPECT_EQ(std::strlen(md5.str), 32u);
    ScriptValue_Free(&md5);

    // Decoding into a buffer writes the decoded bytes only.
    int target = NewBuffer("........", 8);
    // "TWFu" is Base64 for "Man"; the three bytes land at offsets 2 to 4 and the dots around them
    // must stay.
    EXPECT_EQ(CallReal("buffer_base64_decode_ext", {Real(target), Str("TWFu"), Real(2)}), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(target)->GetData()), 8), "..Man...");
    // This form makes a new buffer for the decoded bytes and returns its id, sized to the 3 bytes
    // and not to the 4 characters.
    int decoded = static_cast<int>(CallReal("buffer_base64_decode", {Str("TWFu")}));
    EXPECT_EQ(Buffer_Get(decoded)->GetSize(), 3);

    ScriptValue address = Call("buffer_get_address", {Real(target)});
    EXPECT_EQ(ScriptValue_Kind(address), VALUE_PTR);
    // The address is that of the buffer's own memory, not of a copy, so there is nothing to free.
    EXPECT_EQ(address.ptr, Buffer_Get(target)->GetData());
}

TEST_F(BufferBuiltins, AsynchronousSaveOutsideAGroupGoesToTheDefaultFolder) {
    int b = NewBuffer("0123456789", 10);
    double id = CallReal("buffer_save_async", {Real(b), Str("f.dat"), Real(0), Real(4)});
    // Outside a group the call starts a request of its own and returns its id; inside one it
    // returns -1, as the next test shows.
    EXPECT_GE(id, 0);
    // The bytes were taken at the call.
    Buffer_Get(b)->GetData()[0] = 'X';
    EXPECT_FALSE(Exists(saveArea_ + "default/f.dat"));
    EXPECT_EQ(RunRequest(static_cast<int>(id)), 1);
    // The first byte is '0' although the buffer now starts with 'X', which proves that the request
    // holds its own copy.
    EXPECT_EQ(ReadFile(saveArea_ + "default/f.dat"), "0123");

    // A range past the end is cut to the buffer.
    id = CallReal("buffer_save_async", {Real(b), Str("tail.dat"), Real(8), Real(100)});
    // Offset 8 with 100 bytes asked for leaves two bytes of the ten, "89".
    EXPECT_EQ(RunRequest(static_cast<int>(id)), 1);
    EXPECT_EQ(ReadFile(saveArea_ + "default/tail.dat"), "89");
}

TEST_F(BufferBuiltins, AGroupCollectsSavesIntoOneRequest) {
    int b = NewBuffer("abcdef", 6);
    Call("buffer_async_group_begin", {Str("g")});
    EXPECT_EQ(CallReal("buffer_save_async", {Real(b), Str("one.dat"), Real(0), Real(2)}), -1);
    EXPECT_EQ(CallReal("buffer_save_async", {Real(b), Str("two.dat"), Real(2), Real(2)}), -1);
    // Ending the group yields the single id under which both saves run.
    double id = CallReal("buffer_async_group_end", {});
    EXPECT_GE(id, 0);
    EXPECT_EQ(RunRequest(static_cast<int>(id)), 1);
    EXPECT_EQ(ReadFile(saveArea_ + "g/one.dat"), "ab");
    EXPECT_EQ(ReadFile(saveArea_ + "g/two.dat"), "cd");

    // The next group starts empty, and loads come back into their buffers.
    int into = Buffer_Create(1, eBuffer_Fixed, 1);
    int gone = Buffer_Create(1, eBuffer_Fixed, 1);
    Call("buffer_async_group_begin", {Str("g")});
    // Loads the file at offset 1. The -1 asks for the whole file.
    EXPECT_EQ(CallReal("buffer_load_async", {Real(into), Str("two.dat"), Real(1), Real(-1)}), -1);
    EXPECT_EQ(CallReal("buffer_load_async", {Real(gone), Str("one.dat"), Real(0), Real(-1)}), -1);
    id = CallReal("buffer_async_group_end", {});
    // A buffer deleted before the request runs is passed over, even when its
    // id is taken again, and the request reports the failure.
    Buffer_Delete(gone);
    int other = Buffer_Create(1, eBuffer_Fixed, 1);
    EXPECT_EQ(other, gone);
    // The load into the deleted buffer fails, and one failed entry makes the whole request report
    // 0 although the other load is carried out.
    EXPECT_EQ(RunRequest(static_cast<int>(id)), 0);
    // The buffer was made with one byte, so it has been enlarged to take "cd" at offset 1; byte 0
    // keeps its zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(into)->GetData()), 3), std::string("\0cd", 3));
    EXPECT_EQ(Buffer_Get(other)->GetData()[0], 0);
}

TEST_F(BufferBuiltins, FailedWritesReportStatusZero) {
    int b = NewBuffer("abcdef", 6);
    ::testing::internal::CaptureStdout();
    // The name leads out of the save area. The call raises no error; the failure shows up when the
    // request runs.
    double id = CallReal("buffer_save_async", {Real(b), Str("../../../../../../../../../etc/x"), Real(0), Real(2)});
    EXPECT_EQ(RunRequest(static_cast<int>(id)), 0);
    ::testing::internal::GetCapturedStdout();
}

// The whole way through a running game: a save made in the Create event is
// written in the frame's asynchronous stage, and the Other 72 event sees its map.
struct AsyncSeen {
    int32_t requestId = -1;
    double id = -1, status = -1;
    int events = 0;
};
// A global, because event handlers are plain functions and have no other way to hand values back
// to the test.
AsyncSeen g_seen;

// Reads one number from a map, or -1 if the map or the key is missing, matching the unset values
// in AsyncSeen.
double MapReal(int32_t map, const char* key) {
    CDS_Map* m = DSMap_Get(map);
    if (!m) return -1;
    ScriptValue k = Str(key);
    DSMapEntry* entry = m->Find(&k);
    ScriptValue_Free(&k);
    return entry ? entry->value.real : -1;
}

void CreateEvent(CObjectInstance*, CObjectInstance*) {
    int b = Buffer_Create(4, eBuffer_Fixed, 1);
    std::memcpy(Buffer_Get(b)->GetData(), "LOOP", 4);
    g_seen.requestId = Buffer_SaveAsync(b, "loop.dat", 0, 4);
}
// async_load names the event's map while the handler runs, so the values are copied out here and
// not looked up after the game has closed.
void AsyncEvent(CObjectInstance*, CObjectInstance*) {
    ++g_seen.events;
    g_seen.id = MapReal(async_load, "id");
    g_seen.status = MapReal(async_load, "status");
}
const CompiledCodeEntry LoopCode[] = {
    {"vns_Object_obj_Create_0", CreateEvent, nullptr},
    {"vns_Object_obj_Other_72", AsyncEvent, nullptr},
};

using BufferAsyncLoop = FileSandbox;

TEST_F(BufferAsyncLoop, TheSaveEventCarriesItsIdAndStatus) {
    GameData::ObjectDef object;
    object.name = "obj";
    // The names tie these events to the functions in LoopCode, so they have to match its entries
    // letter for letter.
    object.events = {{0, 0, "vns_Object_obj_Create_0"}, {7, 72, "vns_Object_obj_Other_72"}};
    OneRoomGame game(GameName, LoopCode, 2, {object});
    // Reset before the game opens, so that nothing the events record is wiped.
    g_seen = AsyncSeen();
    ASSERT_TRUE(Runner_OpenGame(game.Code(), ""));
    // The second frame gives a finished request a chance to raise its event again; the count must
    // still be 1.
    Runner_StepFrames(2);
    Runner_CloseGame();
    EXPECT_GE(g_seen.requestId, 0);
    EXPECT_EQ(g_seen.events, 1);
    EXPECT_EQ(g_seen.id, g_seen.requestId);
    EXPECT_EQ(g_seen.status, 1);
    EXPECT_EQ(ReadFile(saveArea_ + "default/loop.dat"), "LOOP");
}

using BufferBuiltinsDeathTest = BufferBuiltins;

TEST_F(BufferBuiltinsDeathTest, MixingSavesAndLoadsInAGroupIsFatal) {
    // In this style the child process starts the test over from the beginning instead of
    // continuing from a fork, so the group below is set up anew in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int b = NewBuffer("abcdef", 6);
    Call("buffer_async_group_begin", {Str("g")});
    // The first entry makes this a group of saves; the load that follows must end the process with
    // code 1 and the message on stderr.
    Call("buffer_save_async", {Real(b), Str("one.dat"), Real(0), Real(2)});
    EXPECT_EXIT(Call("buffer_load_async", {Real(b), Str("one.dat"), Real(0), Real(2)}),
                ::testing::ExitedWithCode(1), "mixing async save and loads in the same group");
}

}  // namespace
