// Vertex formats and the buffers game code fills in them: declarations, the
// validating and the fast writers, growth, submitting through the batch and
// from a frozen device buffer; calls and vertices on the recording device,
// pixels on the OpenGL device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Global.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/GLFixture.h"
#include "tests/GraphicsFixture.h"

namespace {

// Formats are freed last so that each test numbers its own from the start: the first format built
// afterwards gets id 16777216, which the layout test checks by value. The function table is
// emptied before the three registration calls, so nothing from an earlier test is left beside the
// new entries.
void RegisterBuiltins() {
    Dialog_SetUnattended(true);
    Option_ErrorDialogs = false;
    Code_Error_Reset();
    Code_Function_Free();
    InitGraphicFunctions();
    InitVertexFunctions();
    InitVertexFormatFunctions();
    VertexFormat_FreeAll();
}

// Buffers go before formats because a buffer holds pointers to a format in its writing and
// committed fields. The error state, the room request and the dialog option are process-wide, so
// they are put back here for whatever test runs next.
void ReleaseBuiltins() {
    Buffer_Vertex_FreeAll();
    VertexFormat_FreeAll();
    Code_Function_Free();
    Code_Error_Reset();
    RoomRequest = ROOM_REQUEST_NONE;
    Option_ErrorDialogs = true;
}

// The result and, in *error, the error raised ("" for none); a fatal error's
// stop is undone and *fatal tells it was fatal.
double Call(const char* name, const std::vector<BuiltinArg>& args, std::string* error = nullptr,
            bool* fatal = nullptr) {
    std::string e;
    ScriptValue r = CallBuiltinRaising(name, args, nullptr, &e);
    if (error) *error = e;
    // The flag has to be read before the reset further down, which clears the stop and would make
    // a fatal error look like an ordinary one.
    if (fatal) *fatal = g_FatalStop;
    // -99 stands for a result that is not a real number. It differs from the -1 a refused
    // vertex_create_buffer_ext returns, so a test can tell the two apart.
    double d = ScriptValue_Kind(r) == VALUE_REAL ? r.real : -99;
    ScriptValue_Free(&r);
    // Without this a fatal error would leave the stop and the room request set for the calls that
    // follow. Tests rely on it to provoke several fatal errors in a row and then go on using the
    // same buffer.
    if (g_FatalStop) {
        Code_Error_Reset();
        RoomRequest = ROOM_REQUEST_NONE;
    }
    return d;
}

// The fatal error of a call, or "" when there was none or it was not fatal.
std::string Fatal(const char* name, const std::vector<BuiltinArg>& args) {
    // An error that was raised but did not stop the run also gives "", so a check of the form
    // Has(Fatal(...), text) fails both when the text is different and when the error was not
    // fatal.
    std::string e;
    bool fatal = false;
    Call(name, args, &e, &fatal);
    return fatal ? e : "";
}

// Looks for a substring, so text around the message does not matter. An empty part matches
// everything, which is why tests for "no error" compare with "" instead.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// position_3d, colour, textcoord (24 bytes).
double StandardFormat() {
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position_3d", {});
    Call("vertex_format_add_colour", {});
    Call("vertex_format_add_textcoord", {});
    return Call("vertex_format_end", {});
}

// position, colour (12 bytes).
double FlatFormat() {
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position", {});
    Call("vertex_format_add_colour", {});
    return Call("vertex_format_end", {});
}

class VertexBuffersRecord : public GraphicsRecordFixture {
protected:
    // Built-ins are registered before the device starts, and a frame is opened last so that the
    // test bodies can draw straight away.
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        RegisterBuiltins();
        ASSERT_NO_FATAL_FAILURE(Start(64, 64));
        Frame();
    }
    void TearDown() override {
        // True selects the validating writers and false the fast ones, as the colour test's loop
        // shows. The choice outlives a test, so the tests that switch to the fast set are undone
        // here, even when an assertion ended them early.
        VertexBuffer_SetReleaseMode(true);
        // Formats own a vertex declaration and frozen buffers a device buffer, so both are
        // released before the base fixture takes its own things down.
        ReleaseBuiltins();
        GraphicsRecordFixture::TearDown();
    }
};

TEST_F(VertexBuffersRecord, FormatsLayOutTheirElementsAndDeclareThem) {
    double h = StandardFormat();
    // 16777216 is 2 to the 24th, the first id after all formats were freed; the next format gets
    // 16777217. A float cannot hold that second number exactly, so ids have to travel as doubles.
    EXPECT_EQ(h, 16777216.0);
    VertexFormat* f = VertexFormat_Get(uint32_t(h));
    ASSERT_NE(f, nullptr);
    // 12 bytes of position, 4 of colour and 8 of texture coordinate make 24. Each offset below is
    // the sum of the sizes before it: 0, 12, 16.
    EXPECT_EQ(f->stride, 24u);
    ASSERT_EQ(f->elementCount, 3);
    EXPECT_EQ(f->elements[0].offset, 0u);
    EXPECT_EQ(f->elements[1].offset, 12u);
    EXPECT_EQ(f->elements[2].offset, 16u);
    // One bit for each of the three elements: 1 + 2 + 4 = 7.
    EXPECT_EQ(f->mask, 7u);
    ASSERT_NE(f->declaration, nullptr);
    D3DVERTEXELEMENT9 e[8];
    uint32_t n = 8;
    ASSERT_EQ(f->declaration->GetDeclaration(e, &n), D3D_OK);
    // Three elements plus the end marker, which Direct3D 9 counts as an entry of the declaration.
    // Its stream number is 0xFF, checked after the loop.
    ASSERT_EQ(n, 4u);
    struct Want {
        uint8_t type, usage, index;
        uint16_t offset;
    } want[] = {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0},
                {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 12},
                {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 16}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].Type, want[i].type) << i;
        EXPECT_EQ(e[i].Usage, want[i].usage) << i;
        EXPECT_EQ(e[i].UsageIndex, want[i].index) << i;
        EXPECT_EQ(e[i].Offset, want[i].offset) << i;
    }
    EXPECT_EQ(e[3].Stream, 0xFF);

    // A second texture coordinate is the next of its usage.
    Call("vertex_format_begin", {});
    Call("vertex_format_add_textcoord", {});
    Call("vertex_format_add_textcoord", {});
    // Type 6 becomes four unsigned bytes, so the stride checked below is 8 + 8 + 4 = 20.
    Call("vertex_format_add_custom", {6, 5});
    double h2 = Call("vertex_format_end", {});
    EXPECT_EQ(h2, 16777217.0);
    VertexFormat* f2 = VertexFormat_Get(uint32_t(h2));
    n = 8;
    ASSERT_EQ(f2->declaration->GetDeclaration(e, &n), D3D_OK);
    EXPECT_EQ(e[1].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(e[1].UsageIndex, 1);
    EXPECT_EQ(D3D9_InputSlot(e[1].Usage, e[1].UsageIndex), 5) << "in_TextureCoord1";
    EXPECT_EQ(e[2].Type, D3DDECLTYPE_UBYTE4);
    EXPECT_EQ(f2->stride, 20u);
    // One past the last id handed out, then a number far below the first one: both lookups must
    // give null rather than a neighbouring format.
    EXPECT_EQ(VertexFormat_Get(16777218), nullptr);
    EXPECT_EQ(VertexFormat_Get(5), nullptr);
}

// Walks one format through its refusals in order: adding and ending before a begin, a second
// begin, bad arguments, then one element too many. A refused call must leave the open format as it
// was, which the element count at the end confirms.
TEST_F(VertexBuffersRecord, FormatBuildingErrors) {
    std::string error;
    Call("vertex_format_add_normal", {}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_add_normal(): haven't started a new format.")) << error;
    Call("vertex_format_end", {}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_end(): Can't end format, you haven't started one yet.")) << error;
    Call("vertex_format_begin", {});
    Call("vertex_format_begin", {}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_begin(): Can't start a new format, still creating another one.")) << error;
    // Type 7 is refused here, while type 6 is accepted by the layout test.
    Call("vertex_format_add_custom", {7, 1}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_add_custom(): illegal types")) << error;
    Call("vertex_format_add_custom", {1, 15}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_add_custom(): illegal usage")) << error;
    Call("vertex_format_add_custom", {1, "x"}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_add_custom(): incorrect formats.")) << error;
    Call("vertex_format_add_colour", {1}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_add_colour(): Illegal argument count")) << error;
    // All 32 adds must succeed after the four refused ones above. Had any of those left an element
    // behind, the limit would be reached early and the index in the message would show where.
    for (int i = 0; i < 32; ++i) {
        Call("vertex_format_add_normal", {}, &error);
        ASSERT_EQ(error, "") << i;
    }
    Call("vertex_format_add_normal", {}, &error);
    EXPECT_TRUE(Has(error, "vertex_format_add_normal(): Too many elements")) << error;
    // The refused 33rd element does not spoil the format: it can still be ended, and it holds
    // exactly 32 elements.
    double h = Call("vertex_format_end", {});
    EXPECT_EQ(VertexFormat_Get(uint32_t(h))->elementCount, 32);
}

TEST_F(VertexBuffersRecord, ValidatingWritersTakeTheElementsInAnyOrder) {
    double fmt = StandardFormat();
    double b = Call("vertex_create_buffer", {});
    Call("vertex_begin", {b, fmt});
    Buffer_Vertex* buf = Buffer_Vertex_Get(int(b));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->capacity, 32768u);
    // Colour is written first although it lies at offset 12. The vertex is counted when its last
    // missing element arrives, whichever that is, so the count stays 0 for two writes.
    Call("vertex_colour", {b, 0x0000FF, 1.004});
    EXPECT_EQ(buf->vertexCount, 0u);
    Call("vertex_position_3d", {b, 1, 2, 3});
    EXPECT_EQ(buf->vertexCount, 0u);
    Call("vertex_texcoord", {b, 0.5, 0.25});
    EXPECT_EQ(buf->vertexCount, 1u) << "the third write completes the vertex";
    float p[3], uv[2];
    uint32_t c;
    memcpy(p, buf->data, 12);
    memcpy(&c, buf->data + 12, 4);
    memcpy(uv, buf->data + 16, 8);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 3.0f);
    // The argument 0x0000FF has red in its low byte, while the vertex stores ARGB, so red moves up
    // to 0xFFFF0000. 1.004 * 255 is 256.02, which must not wrap round to an alpha of 0.
    EXPECT_EQ(c, 0xFFFF0000u) << "alpha 1.004 is 255";
    EXPECT_EQ(uv[1], 0.25f);
    // Starts a second vertex at byte 24 and leaves it without its texture coordinate, the state
    // the next three refusals need.
    Call("vertex_position_3d", {b, 0, 0, 0});
    Call("vertex_colour", {b, 0xFFFFFF, 0.5});
    memcpy(&c, buf->data + 24 + 12, 4);
    // 0.5 * 255 is 127.5, cut down to 127 and not rounded up.
    EXPECT_EQ(c, 0x7FFFFFFFu) << "alpha 0.5 is 127";
    EXPECT_TRUE(Has(Fatal("vertex_position_3d", {b, 0, 0, 0}),
                    "\nVERTEX BUILDER: element already written, must write the whole vertex first\n\n"));
    EXPECT_TRUE(Has(Fatal("vertex_normal", {b, 0, 0, 0}), "VERTEX BUILDER: Vertex format does not contain selected type."));
    EXPECT_TRUE(Has(Fatal("vertex_end", {b}), "vertex_end: Must finish writing vertex before end."));
    // The refused calls above changed nothing in the half-written vertex: this one write completes
    // it, and vertex_end, fatal a moment ago, now succeeds with a count of 2.
    Call("vertex_texcoord", {b, 0, 0});
    Call("vertex_end", {b});
    EXPECT_EQ(buf->vertexCount, 2u);
    // vertex_end leaves the format in committed, the field that vertex_submit goes by.
    EXPECT_EQ(buf->committed, VertexFormat_Get(uint32_t(fmt)));

    // The buffer has been ended, so even a valid id is refused until the next vertex_begin. The
    // ids 99, 7 and 9 used below were never handed out.
    EXPECT_TRUE(Has(Fatal("vertex_position", {b, 0, 0}), "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"));
    EXPECT_TRUE(Has(Fatal("vertex_position", {99, 0, 0}), "VERTEX BUILDER: Illegal vertex buffer specified."));
    EXPECT_TRUE(Has(Fatal("vertex_position", {b, "x", 0}), "VERTEX BUILDER: Illegal argument type"));
    EXPECT_TRUE(Has(Fatal("vertex_begin", {b, 5}), "vertex_create_buffer: Illegal vertex format specified"));
    EXPECT_TRUE(Has(Fatal("vertex_begin", {7, fmt}), "vertex_begin: Illegal vertex buffer specified."));
    EXPECT_TRUE(Has(Fatal("vertex_submit", {b, 6, -1}), "vertex_submit: Primitive type error."));
    EXPECT_TRUE(Has(Fatal("vertex_delete_buffer", {9}), "vertex_delete_buffer: Invalid vertex buffer specified"));
}

TEST_F(VertexBuffersRecord, BuffersGrowByHalfTheirSizeAndAVertex) {
    double fmt = StandardFormat();
    double b = Call("vertex_create_buffer_ext", {10});
    Buffer_Vertex* buf = Buffer_Vertex_Get(int(b));
    // The 10 bytes asked for are raised to the least size of 256.
    EXPECT_EQ(buf->capacity, 256u);
    Call("vertex_begin", {b, fmt});
    for (int i = 0; i < 11; ++i) {
        Call("vertex_position_3d", {b, i, 0, 0});
        Call("vertex_argb", {b, double(0xFF00FF00u)});
        Call("vertex_texcoord", {b, 0, 0});
        // At 24 bytes a vertex, ten take 240 of the 256 bytes and the eleventh ends at 264. The
        // new size is 256 + 128 + 24 = 408.
        EXPECT_EQ(buf->capacity, i < 10 ? 256u : 408u) << i;
    }
    float x;
    // Byte 240 is where vertex 10 starts (10 * 24), the one during which the buffer grew, so its x
    // shows that the write landed in the right place.
    memcpy(&x, buf->data + 240, 4);
    EXPECT_EQ(x, 10.0f);
    // Negative and NaN sizes are the least size, not 4 GiB.
    for (double size : {-1.0, std::nan(""), -1e300, 255.9}) {
        double id = Call("vertex_create_buffer_ext", {size});
        ASSERT_NE(Buffer_Vertex_Get(int(id)), nullptr) << size;
        EXPECT_EQ(Buffer_Vertex_Get(int(id))->capacity, 256u) << size;
    }
}

// A size past the largest buffer buffer_create makes went straight to the
// allocator (4 GB asked for, the run ended out of memory): it is refused with
// the built-in's error, and no buffer is made.
TEST_F(VertexBuffersRecord, SizesPastTheLargestBufferAreRefused) {
    // Takes a slot first, so that the id from the last line can be compared with it: ids are
    // consecutive, and a refusal that used up a slot would leave a gap.
    const double before = Call("vertex_create_buffer_ext", {256});
    for (double size : {4000000000.0, 2147483648.0, 1e300, double(INFINITY)}) {
        SCOPED_TRACE(size);
        std::string error;
        // Starts as true so that the check below passes only if Call really stored false.
        bool fatal = true;
        // The refusal still returns a real number, -1. Unlike the builder's errors it does not
        // stop the run.
        EXPECT_EQ(Call("vertex_create_buffer_ext", {size}, &error, &fatal), -1);
        EXPECT_TRUE(Has(error, "vertex_create_buffer_ext: Illegal size")) << error;
        EXPECT_FALSE(fatal);
    }
    EXPECT_EQ(Call("vertex_create_buffer_ext", {256}), before + 1) << "the refusals took no slot";
}

TEST_F(VertexBuffersRecord, UnsignedBytesKeepTheirLowEightBits) {
    Call("vertex_format_begin", {});
    // A format with this single 4-byte element, so one vertex_ubyte4 call writes a whole vertex.
    Call("vertex_format_add_custom", {6, 5});
    double fmt = Call("vertex_format_end", {});
    double b = Call("vertex_create_buffer", {});
    Call("vertex_begin", {b, fmt});
    Call("vertex_ubyte4", {b, 300, 2.9, -1, 4});
    const uint8_t* d = Buffer_Vertex_Get(int(b))->data;
    // 300 is 256 + 44, so 44 is left. 2.9 loses its fraction, and -1 becomes 255, all eight low
    // bits set.
    EXPECT_EQ(d[0], 44);
    EXPECT_EQ(d[1], 2);
    EXPECT_EQ(d[2], 255);
    EXPECT_EQ(d[3], 4);
}

TEST_F(VertexBuffersRecord, SubmittingDrawsThroughTheBatchOrFromTheFrozenBuffer) {
    double fmt = FlatFormat();
    double b = Call("vertex_create_buffer", {});
    Call("vertex_begin", {b, fmt});
    for (int i = 0; i < 6; ++i) {
        // Vertex i is at (i, 2i), so the last one, number 5, has y = 10, the value looked for in
        // both draws.
        Call("vertex_position", {b, i, 2 * i});
        Call("vertex_colour", {b, 0x0000FF, 1});
    }
    // Submitting before vertex_end is fatal. Call lifts the stop again, so the same buffer is then
    // ended and submitted properly.
    EXPECT_TRUE(Has(Fatal("vertex_submit", {b, 4, -1}), "vertex_submit: Must finish with vertex_end() before submitting."));
    Call("vertex_end", {b});
    Call("vertex_submit", {b, 4, -1});
    // An unfrozen buffer goes through the batch, so the draw is counted after a flush. The frozen
    // submit further down is counted without one.
    GraphicsFlush();
    ASSERT_EQ(DrawCount(), 1u);
    const RecordDraw& d = rec->Draws()[0];
    EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(d.stride, 12u);
    ASSERT_EQ(d.layout.size(), 2u);
    // Vertex 5, byte 4 is its y; byte 8 in the next line is the colour, which follows the 8 bytes
    // of position.
    EXPECT_EQ(d.Float(5, 4), 10.0f);
    EXPECT_EQ(d.Word(5, 8), 0xFFFF0000u);

    int buffersBefore = Graphics::g_BatchBufferCount;
    Call("vertex_freeze", {b});
    // With the validating set a frozen buffer can be neither frozen again nor begun. The fast set
    // ignores the second freeze instead, as another test checks.
    EXPECT_TRUE(Has(Fatal("vertex_freeze", {b}), "vertex_freeze: Illegal vertex buffer specified."));
    EXPECT_TRUE(Has(Fatal("vertex_begin", {b, fmt}), "vertex_begin: Illegal vertex buffer specified."));
    rec->ClearLog();
    Call("vertex_submit", {b, 4, -1});
    ASSERT_EQ(DrawCount(), 1u) << "frozen buffers draw at once";
    EXPECT_EQ(rec->Draws()[0].Float(5, 4), 10.0f);
    // The same number of batch buffers as before the freeze: the frozen draw took none for its
    // vertices.
    EXPECT_EQ(Graphics::g_BatchBufferCount, buffersBefore);

    // Released with the graphics, made again (empty) on the next submit.
    Buffer_Vertex_ReleaseAll();
    // Only the device buffer is dropped. The entry itself stays and remains submittable.
    EXPECT_EQ(Buffer_Vertex_Get(int(b))->device, nullptr);
    rec->ClearLog();
    Call("vertex_submit", {b, 4, -1});
    EXPECT_EQ(DrawCount(), 1u);

    // An empty buffer freezes to nothing and draws nothing.
    double e = Call("vertex_create_buffer", {});
    Call("vertex_begin", {e, fmt});
    Call("vertex_end", {e});
    Call("vertex_freeze", {e});
    // The frozen flag is set although there is no device buffer, so a null device does not tell
    // that a buffer is unfrozen.
    EXPECT_TRUE(Buffer_Vertex_Get(int(e))->frozen);
    EXPECT_EQ(Buffer_Vertex_Get(int(e))->device, nullptr);
    rec->ClearLog();
    Call("vertex_submit", {e, 4, -1});
    GraphicsFlush();
    EXPECT_EQ(DrawCount(), 0u);
    Call("vertex_delete_buffer", {e});
    EXPECT_EQ(Buffer_Vertex_Get(int(e)), nullptr);
}

TEST_F(VertexBuffersRecord, FastWritersFollowTheFormatAndIgnoreWhatTheyCannotWrite) {
    double fmt = FlatFormat();
    // From here on the fast writers are in use, which skip a write they cannot do instead of
    // raising a fatal error.
    VertexBuffer_SetReleaseMode(false);
    double b = Call("vertex_create_buffer_ext", {256});
    // Not begun, no such buffer: nothing happens.
    Call("vertex_position", {b, 1, 1});
    Call("vertex_position", {77, 1, 1});
    Call("vertex_position", {-5, 1, 1});
    Buffer_Vertex* buf = Buffer_Vertex_Get(int(b));
    EXPECT_EQ(buf->offset, 0u);
    Call("vertex_begin", {b, fmt});
    for (int i = 0; i < 30; ++i) {
        Call("vertex_position", {b, i, 0});
        Call("vertex_colour", {b, 0xFF0000, 1});
    }
    // 30 vertices of 12 bytes need 360 bytes, more than the 256 it began with, so the buffer has
    // grown on the way.
    EXPECT_EQ(buf->vertexCount, 30u);
    EXPECT_GE(buf->capacity, 360u);
    // Half a vertex at the end: only whole vertices are submitted.
    Call("vertex_position", {b, 99, 99});
    // The fields are set by hand because the buffer ends in half a vertex: 30 * 12 + 8 = 368
    // bytes. The submit must draw 30 vertices and drop the 8 bytes left over.
    buf->writing = nullptr;  // as vertex_end would after a whole vertex
    buf->committed = VertexFormat_Get(uint32_t(fmt));
    Call("vertex_submit", {b, 4, -1});
    GraphicsFlush();
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(rec->Draws()[0].vertexCount, 30u);
    EXPECT_EQ(rec->Draws()[0].Float(29, 0), 29.0f);
    Call("vertex_freeze", {b});
    VertexBuffer* device = buf->device;
    ASSERT_NE(device, nullptr);
    Call("vertex_freeze", {b});
    EXPECT_EQ(buf->device, device) << "a second freeze keeps the device buffer";
    VertexBuffer_SetReleaseMode(true);
    // The same id that was skipped silently above is a fatal error once the validating writers are
    // back, which shows that the switch takes effect.
    EXPECT_TRUE(Has(Fatal("vertex_position", {77, 1, 1}), "VERTEX BUILDER: Illegal vertex buffer specified."));
}

// The fast writers keep the buffer they last wrote to; every way that buffer
// stops being the one to write to must be seen on the next write.
TEST_F(VertexBuffersRecord, FastWritersFollowTheirBufferThroughEndsDeletesAndReuse) {
    double fmt = FlatFormat();
    VertexBuffer_SetReleaseMode(false);
    // Writes one whole vertex of the flat format, 12 bytes, with x as the value to recognise it
    // by.
    auto vertex = [](double b, double x) {
        Call("vertex_position", {b, x, 0});
        Call("vertex_argb", {b, 0});
    };
    // Looks the buffer up by id each time, because its data may have been replaced since the last
    // write.
    auto firstX = [](int id) {
        float x;
        memcpy(&x, Buffer_Vertex_Get(id)->data, 4);
        return x;
    };
    double a = Call("vertex_create_buffer_ext", {256}), c = Call("vertex_create_buffer_ext", {256});
    Buffer_Vertex* bufA = Buffer_Vertex_Get(int(a));
    Buffer_Vertex* bufC = Buffer_Vertex_Get(int(c));
    Call("vertex_begin", {a, fmt});
    Call("vertex_begin", {c, fmt});
    // Two buffers in turn, and an id with a fraction naming the same buffer.
    vertex(a + 0.5, 1);
    vertex(c, 2);
    vertex(a, 3);
    // x = 1 and x = 3 both went to the first buffer, 2 * 12 = 24 bytes, although a write to the
    // other one came between them.
    EXPECT_EQ(bufA->vertexCount, 2u);
    EXPECT_EQ(bufC->vertexCount, 1u);
    EXPECT_EQ(bufA->offset, 24u);
    // Ended: writes are ignored until the next begin, which starts again at 0.
    Call("vertex_end", {a});
    vertex(a, 4);
    EXPECT_EQ(bufA->vertexCount, 2u);
    EXPECT_EQ(bufA->offset, 24u);
    Call("vertex_begin", {a, fmt});
    vertex(a, 5);
    EXPECT_EQ(bufA->vertexCount, 1u);
    EXPECT_EQ(firstX(int(a)), 5.0f);
    // Frozen: its data is gone and writes leave it alone.
    Call("vertex_end", {a});
    Call("vertex_freeze", {a});
    ASSERT_TRUE(bufA->frozen);
    vertex(a, 6);
    EXPECT_EQ(bufA->data, nullptr);
    // The offset keeps the 12 bytes written before the freeze; the write after it neither moved
    // the offset nor touched the released data.
    EXPECT_EQ(bufA->offset, 12u);
    // Deleted while being written, and its slot taken by a new buffer: not
    // written before its begin, then written from its start.
    vertex(c, 7);
    Call("vertex_delete_buffer", {c});
    double again = Call("vertex_create_buffer_ext", {256});
    // The rest of this part needs the freed id to be handed out again, so that the fast writers'
    // remembered buffer and the new one share a number.
    ASSERT_EQ(again, c);
    vertex(c, 8);
    // Fetched anew, since bufC points to the buffer that was deleted.
    Buffer_Vertex* fresh = Buffer_Vertex_Get(int(c));
    EXPECT_EQ(fresh->offset, 0u);
    EXPECT_EQ(fresh->vertexCount, 0u);
    Call("vertex_begin", {c, fmt});
    vertex(c, 9);
    EXPECT_EQ(fresh->vertexCount, 1u);
    EXPECT_EQ(firstX(int(c)), 9.0f);
    // Every buffer gone (a new game), then one made in the same slot.
    vertex(c, 10);
    Buffer_Vertex_FreeAll();
    double last = Call("vertex_create_buffer_ext", {256});
    vertex(last, 11);
    EXPECT_EQ(Buffer_Vertex_Get(int(last))->offset, 0u);
    // The switch to the validating writers and back leaves the fast ones
    // writing where they were.
    Call("vertex_begin", {last, fmt});
    vertex(last, 12);
    VertexBuffer_SetReleaseMode(true);
    VertexBuffer_SetReleaseMode(false);
    vertex(last, 13);
    // The vertices 12 and 13 follow each other; a restart at 0 during the two switches would have
    // left a count of 1.
    EXPECT_EQ(Buffer_Vertex_Get(int(last))->vertexCount, 2u);
}

// Growth from the fast writers: by half the size and a vertex when an element
// does not fit, the data already written kept.
TEST_F(VertexBuffersRecord, FastWritersGrowByHalfTheSizeAndAVertex) {
    double fmt = FlatFormat();
    VertexBuffer_SetReleaseMode(false);
    double b = Call("vertex_create_buffer_ext", {256});
    // This pointer stays usable while the buffer grows, but its data may move, so the checks go
    // through buf->data after the loop.
    Buffer_Vertex* buf = Buffer_Vertex_Get(int(b));
    Call("vertex_begin", {b, fmt});
    for (int i = 0; i < 40; ++i) {
        Call("vertex_position", {b, i, -i});
        Call("vertex_argb", {b, double(i)});
        // 12 bytes a vertex: 256 holds 21 vertices and 4 bytes of the next one, 396 holds 33.
        EXPECT_EQ(buf->capacity, i < 21 ? 256u : i < 33 ? 396u : 606u) << i;
    }
    EXPECT_EQ(buf->vertexCount, 40u);
    // Reads back all vertices after both growths, 256 + 128 + 12 = 396 and 396 + 198 + 12 = 606.
    // Vertex 21 is the telling one: it starts at byte 252, so its position did not fit and forced
    // the first growth.
    for (int i = 0; i < 40; ++i) {
        float xy[2];
        uint32_t argb;
        memcpy(xy, buf->data + 12 * i, 8);
        memcpy(&argb, buf->data + 12 * i + 8, 4);
        EXPECT_EQ(xy[0], float(i));
        EXPECT_EQ(xy[1], float(-i));
        EXPECT_EQ(argb, uint32_t(i));
    }
}

TEST_F(VertexBuffersRecord, ColoursRoundHalfToEvenInBothWriterSets) {
    // {colour argument, the red, green, blue bytes written (0x00BBGGRR order in
    // the argument, ARGB in the vertex)}.
    struct Case {
        double colour;
        uint32_t written;
    };
    // Ties go to the even number: 1.5 and 2.5 both give 2, but 2.5000001 gives 3. -1.5 becomes -2,
    // whose low bytes are FE, FF, FF, so red is FE. 16777215.5 rounds up to 0x1000000, which has
    // nothing in its low three bytes. 65280.5 falls back to 0xFF00, pure green.
    const Case cases[] = {
        {0.5, 0xFF000000u},           {1.5, 0xFF020000u},        {2.5, 0xFF020000u},
        {2.5000001, 0xFF030000u},     {-0.5, 0xFF000000u},       {-1.5, 0xFFFEFFFFu},
        {255.49, 0xFFFF0000u},        {16777215.5, 0xFF000000u}, {4503599627370497.0, 0xFF000000u},
        {std::nan(""), 0xFF000000u}, {65280.5, 0xFF00FF00u},
    };
    double fmt = FlatFormat();
    // Runs the same table through both sets of writers, since a program must get the same colours
    // from either.
    for (bool validating : {true, false}) {
        VertexBuffer_SetReleaseMode(validating);
        double b = Call("vertex_create_buffer", {});
        Call("vertex_begin", {b, fmt});
        for (const Case& c : cases) {
            Call("vertex_position", {b, 0, 0});
            Call("vertex_colour", {b, c.colour, 1});
        }
        Call("vertex_end", {b});
        const Buffer_Vertex* buf = Buffer_Vertex_Get(int(b));
        // One vertex for each case, so case i is at byte 12 * i. A skipped write would shift the
        // later ones, hence the assertion before the loop.
        ASSERT_EQ(buf->vertexCount, sizeof cases / sizeof cases[0]);
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            uint32_t c;
            memcpy(&c, buf->data + 12 * i + 8, 4);
            EXPECT_EQ(c, cases[i].written) << "colour " << cases[i].colour << (validating ? " validating" : " fast");
        }
        Call("vertex_delete_buffer", {b});
    }
}

// ---- On the OpenGL device ----

class VertexBuffersGL : public GLDeviceFixture {
protected:
    VertexBuffersGL() : GLDeviceFixture(32, 32) {}
    void SetUp() override {
        GLDeviceFixture::SetUp();
        RegisterBuiltins();
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    void TearDown() override {
        // Before the base teardown for the same reason as on the recording device. The choice of
        // writers is not restored here, so a test that switches it has to switch it back.
        ReleaseBuiltins();
        GLDeviceFixture::TearDown();
    }
    // Pixels are stored row by row: (3, 2) on a 32 wide frame is index 2 * 32 + 3 = 67.
    uint32_t At(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * W + x]; }
};

TEST_F(VertexBuffersGL, ASubmittedBufferAndItsFrozenCopyPaintTheSamePixels) {
    double fmt = FlatFormat();
    double b = Call("vertex_create_buffer", {});
    Call("vertex_begin", {b, fmt});
    // Two triangles that share the diagonal from (10, 0) to (0, 10) and together cover a 10 by 10
    // square.
    const float corners[6][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 0}, {10, 10}, {0, 10}};
    for (const auto& c : corners) {
        Call("vertex_position", {b, c[0], c[1]});
        Call("vertex_colour", {b, 0x0000FF, 1});
    }
    Call("vertex_end", {b});
    Call("vertex_submit", {b, 4, -1});
    std::vector<uint32_t> batched = Read();
    GLTest_SaveFrame("vertex_buffer_red_block", batched, W, H, 8);
    int red = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Right and bottom edges are outside: x and y run from 0 to 9, which gives the 100 red
            // pixels counted below. Pixels along the shared diagonal must be filled as well.
            bool inside = x < 10 && y < 10;
            EXPECT_EQ(At(batched, x, y), inside ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
            red += At(batched, x, y) == 0xFFFF0000u;
        }
    EXPECT_EQ(red, 100);

    // Wipes the first picture, since otherwise its red block would still be there and the
    // comparison would pass even if the frozen buffer drew nothing.
    Graphics::Clear(0xFF000000, 1.0f, 0, 7);
    Call("vertex_freeze", {b});
    // Read after the freeze, so that the difference counts the submit alone.
    int batches = Graphics::g_BatchCount;
    Call("vertex_submit", {b, 4, -1});
    EXPECT_EQ(Graphics::g_BatchCount, batches + 1) << "one draw";
    std::vector<uint32_t> frozen = Read();
    EXPECT_EQ(frozen, batched);
}

}  // namespace
