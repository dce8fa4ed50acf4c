// Shaders from a shader chunk on the OpenGL device (llvmpipe through SDL's
// offscreen driver), in GLSL and in Direct3D 9 HLSL: what compiles and what is
// refused, uniforms found by name and the registers they take,
// the engine's matrices and lights reaching the shader, setters and samplers
// read back as pixels, the HLSL compiler's crashes and hangs in its child
// process as compile errors; and on the recording device the registers the
// setters write and the batch they leave alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_D3D.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Global.h"
#include "System/D3D9/GL/GLHlslChild.h"
#include "System/Dialog/Dialog.h"
#include "tests/BuiltinCall.h"
#include "tests/GLFixture.h"
#include "tests/GraphicsFixture.h"
#include "tests/ShaderChunk.h"
#include "tests/TestFiles.h"
#include "tests/WriterOutput.h"

namespace {

// The shader tests place their vertices with the last of the five matrices, and the fixture's
// fixed-function draws are the reference for where those vertices must land. Both varyings are
// written even though kColourFragment reads just v_colour and kSamplerFragment just v_uv, so one
// vertex text serves each GLSL fragment text here.
const char* kPassVertex =
    "in vec3 in_Position;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TextureCoord;\n"
    "uniform mat4 vn_Matrices[5];\n"
    "out vec4 v_colour;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    gl_Position = vn_Matrices[4] * vec4(in_Position, 1.0);\n"
    "    v_colour = in_Colour;\n"
    "    v_uv = in_TextureCoord;\n"
    "}\n";

const char* kColourFragment =
    "in vec4 v_colour;\n"
    "out vec4 o_colour;\n"
    "void main() { o_colour = v_colour; }\n";

// The ambient colour is passed through with its alpha untouched, so the pixel read back shows all
// four bytes the engine handed over and not just the three colour channels.
const char* kAmbientFragment =
    "uniform vec4 vn_AmbientColour;\n"
    "out vec4 o_colour;\n"
    "void main() { o_colour = vn_AmbientColour; }\n";

const char* kUniformFragment =
    "uniform vec4 u_tint;\n"
    "out vec4 o_colour;\n"
    "void main() { o_colour = u_tint; }\n";

// The sum keeps both uniforms in use. If one were unread, a compiler could drop it from the
// constant list, and the lookup test would then have no pair of names to choose between.
const char* kTwoNamesFragment =
    "uniform vec4 _u;\n"
    "uniform vec4 u;\n"
    "out vec4 o_colour;\n"
    "void main() { o_colour = _u + u; }\n";

// The extra sampler is read at its centre, so the drawn shape's own coordinates do not matter. The
// base texture is scaled by 0.001, which keeps it in use while it adds at most 0.255 of a colour
// level, too little to show in an 8-bit channel.
const char* kSamplerFragment =
    "in vec2 v_uv;\n"
    "uniform sampler2D vn_BaseTexture;\n"
    "uniform sampler2D s_extra;\n"
    "out vec4 o_colour;\n"
    "void main() { o_colour = max(texture(s_extra, vec2(0.5, 0.5)), 0.001 * texture(vn_BaseTexture, v_uv)); }\n";

// The vertex text goes in slot 4 and the pixel text in slot 5, the slots the tests expect to be
// compiled; a text in slots 0 and 1 alone gives an invalid shader. GLSL and HLSL texts share these
// two slots and nothing here marks which language a text is in.
ShaderEntryDef Pair(const std::string& name, const std::string& vertex, const std::string& fragment) {
    ShaderEntryDef d;
    d.name = name;
    d.sources[4] = vertex;
    d.sources[5] = fragment;
    return d;
}

// The built-ins the tests call, the error state cleared.
void RegisterBuiltins() {
    Dialog_SetUnattended(true);
    Option_ErrorDialogs = false;
    Code_Error_Reset();
    // The function table is emptied before the Init calls fill it. Moving this below them would
    // throw away the built-ins that Call and FatalOf look up by name.
    Code_Function_Free();
    InitGraphicFunctions();
    InitD3DFunctions();
    InitShaderFunctions();
    InitVertexFunctions();
    InitVertexFormatFunctions();
}

// Runs a built-in by name and gives back its number. The error string is overwritten on each call
// that passes one, with an empty text when nothing was raised, so a test can reuse one string
// without seeing the message of an earlier call.
double Call(const char* name, const std::vector<BuiltinArg>& args, std::string* error = nullptr) {
    std::string e;
    ScriptValue r = CallBuiltinRaising(name, args, nullptr, &e);
    if (error) *error = e;
    // A result that is not a real becomes -99. That differs from the 0 and 1 of shader_is_compiled
    // and from the -1 of a uniform that is not found, so a missing result cannot pass for one of
    // those. The number is read before the value is freed.
    double d = ScriptValue_Kind(r) == VALUE_REAL ? r.real : -99;
    ScriptValue_Free(&r);
    return d;
}

// The fatal error a call raised (the run is asked to stop), then the stop undone.
std::string FatalOf(const char* name, const std::vector<BuiltinArg>& args) {
    std::string e;
    ScriptValue r = CallBuiltinRaising(name, args, nullptr, &e);
    ScriptValue_Free(&r);
    // The flag has to be looked at before the reset below clears the error state. An error that
    // did not ask the run to stop gives an empty text, so a test searching for a message fails if
    // the error was merely an ordinary one.
    std::string out = g_FatalStop ? e : "";
    Code_Error_Reset();
    RoomRequest = ROOM_REQUEST_NONE;
    return out;
}

// Draws with real shaders on a 32 x 32 target and reads the pixels back. SetUp registers the
// built-ins and starts the device, Load turns a list of texts into a chunk and feeds it to the
// loader, and the tests then drive the shaders through Call as a game's script would. TearDown
// releases what the tests made, because shaders, buffers, formats, textures and lights live in
// global tables and not in the fixture.
class ShadersGL : public GLDeviceFixture {
protected:
    ShadersGL() : GLDeviceFixture(32, 32) {}
    void SetUp() override {
        GLDeviceFixture::SetUp();
        RegisterBuiltins();
        // An ASSERT that fails inside Start returns from Start alone. The wrapper carries the
        // failure up, so SetUp ends as failed and the test body does not run without a device.
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    void TearDown() override {
        // The engine's own objects are freed while the base fixture is still up, and the base
        // TearDown comes last. The error state and the room request are cleared too, so a test
        // that ended in a fatal error does not stop the next one.
        Shader_FreeAll();
        Buffer_Vertex_FreeAll();
        VertexFormat_FreeAll();
        GR_Light_Reset();
        GR_Texture_FreeAll();
        Code_Function_Free();
        Code_Error_Reset();
        RoomRequest = ROOM_REQUEST_NONE;
        Option_ErrorDialogs = true;
        GLDeviceFixture::TearDown();
    }
    void Load(const std::vector<ShaderEntryDef>& shaders) {
        // The chunk is stored in the member, not in a local, so the bytes whose addresses the
        // loader receives stay alive after Load returns, until the next Load or the end of the
        // fixture.
        chunk = BuildShaderChunk(shaders);
        // The first pointer and length are the chunk, the second pair the whole data that offsets
        // such as a shader's name count from. Here the chunk starts at byte 0, so both pointers
        // are equal, but the lengths need not be.
        Shader_Load(chunk.data.data(), chunk.chunkLength, chunk.data.data(), chunk.data.size());
    }
    // Rows are stored one after the other, W pixels each: on the 32 wide target pixel (4, 4) is
    // element 4 * 32 + 4 = 132.
    uint32_t At(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * W + x]; }
    // The background is opaque black, the 0xFF000000 that tests compare with wherever nothing
    // should have been drawn.
    void Clear() { Graphics::Clear(0xFF000000, 1.0f, 0, 7); }
    // The pixel at (4, 4) of a rectangle the shader draws with a blue texture
    // bound to the stage (the shader stays current).
    uint32_t DrawnWithBlueAtStage(int shader, int stage, int* texture = nullptr) {
        std::vector<uint32_t> blue(16 * 16, 0xFF0000FFu);
        int tex = GR_Texture_CreateFromData(16, 16, reinterpret_cast<const uint8_t*>(blue.data()), 16 * 16 * 4);
        EXPECT_GE(tex, 0);
        if (texture) *texture = tex;
        // The shader is made current before the texture is bound and is not reset at the end.
        // Callers look at Graphics::g_TextureStage afterwards, which follows the current shader
        // and goes back to 0 on a reset, so they have to call shader_reset themselves.
        Call("shader_set", {shader});
        Call("texture_set_stage", {stage, tex});
        Call("draw_rectangle", {0, 0, 9, 9, 0});
        return At(Read(), 4, 4);
    }

    ShaderChunkBytes chunk;
};

TEST_F(ShadersGL, EmptyTargetsAndVertexErrorsLeaveShadersThatAreNotCompiled) {
    ShaderEntryDef bad;
    bad.name = "sh_bad";
    bad.sources[0] = "void main() {}";  // another target only
    bad.sources[1] = "void main() {}";
    // The order of the list gives the handles used below: 0 has no text for this target, 1 has a
    // vertex error, 2 is good. The good one comes last to show that loading carries on past both
    // failures.
    Load({bad, Pair("sh_v", "void main() { this is not glsl }", kColourFragment),
          Pair("sh_ok", kPassVertex, kColourFragment)});
    ASSERT_EQ(Shader_Count(), 3);
    const std::string out = trace.text;
    EXPECT_NE(out.find("Invalid shader (is it marked as incompatible type for this target?) \"sh_bad\":\n"),
              std::string::npos)
        << out;
    size_t at = out.find("Error in vertex shader \"sh_v\":\n\n");
    ASSERT_NE(at, std::string::npos) << out;
    // The heading is 32 characters long, so a size above at + 34 means at least three more
    // characters come after it. The exact wording is left to the compiler.
    EXPECT_GT(out.size(), at + 34) << "the compiler's messages follow";
    EXPECT_EQ(Call("shader_is_compiled", {0}), 0);
    EXPECT_EQ(Call("shader_is_compiled", {1}), 0);
    EXPECT_EQ(Call("shader_is_compiled", {2}), 1);
    EXPECT_STREQ(Shader_Get(0)->error, "Invalid shader");
    // The run goes on; making the bad one current is fatal.
    std::string fatal = FatalOf("shader_set", {0});
    EXPECT_NE(fatal.find("Invalid shader"), std::string::npos) << fatal;
    EXPECT_NE(fatal.find("sh_bad"), std::string::npos) << fatal;
    std::string error;
    // With three shaders loaded, handle 7 is outside the table. That raises an error, unlike
    // handles 0 and 1, which exist and answer 0.
    Call("shader_is_compiled", {7}, &error);
    EXPECT_NE(error.find("Illegal shader handle"), std::string::npos) << error;
    Call("shader_is_compiled", {"x"}, &error);
    EXPECT_NE(error.find("Illegal argument type"), std::string::npos) << error;
}

TEST_F(ShadersGL, AFragmentErrorIsFatalAndNamesTheShader) {
    Load({Pair("sh_f", kPassVertex, "out vec4 o; void main() { o = undefined_thing; }")});
    ASSERT_EQ(Shader_Count(), 1);
    EXPECT_TRUE(g_FatalStop);
    // g_ErrorLast may be null, and building a string from a null pointer is undefined, hence the
    // fallback. The copy also keeps the text for the checks below whatever happens to the global.
    const std::string error = g_ErrorLast ? g_ErrorLast : "";
    EXPECT_NE(error.find("FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_f"), std::string::npos) << error;
    EXPECT_NE(trace.text.find("Error in fragment shader \"sh_f\"\n\n"), std::string::npos) << trace.text;
    // The fatal error was raised by Load itself. The stop is undone before the next built-in is
    // called, so that shader_is_compiled is asked in a running game.
    Code_Error_Reset();
    RoomRequest = ROOM_REQUEST_NONE;
    EXPECT_EQ(Call("shader_is_compiled", {0}), 0);
    EXPECT_EQ(Shader_Get(0)->errorStage, 1);
}

TEST_F(ShadersGL, UniformNamesWithAnUnderscoreInFrontAreFoundFirst) {
    Load({Pair("sh", kPassVertex, kTwoNamesFragment)});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1);
    const Shader* s = Shader_Get(0);
    // The two indices are looked up directly in the compiled list, so the expected values do not
    // depend on the lookup under test. shader_get_uniform returns a position in this same list.
    int underscore = -1, plain = -1;
    for (int i = 0; i < s->compiled.constantCount; ++i) {
        if (strcmp(s->compiled.constants[i].name, "_u") == 0) underscore = i;
        if (strcmp(s->compiled.constants[i].name, "u") == 0) plain = i;
    }
    ASSERT_GE(underscore, 0);
    ASSERT_GE(plain, 0);
    // Asking for "u" gives the index of "_u", although a uniform named exactly "u" exists. With
    // both declared, the plain one cannot be reached by name.
    EXPECT_EQ(Call("shader_get_uniform", {0, "u"}), underscore);
    EXPECT_EQ(Call("shader_get_uniform", {0, "_u"}), underscore);
    EXPECT_EQ(Call("shader_get_uniform", {0, "missing"}), -1);
    // The vertex stage's constants come first.
    EXPECT_LT(Call("shader_get_uniform", {0, "vn_Matrices"}), underscore);
    std::string error;
    Call("shader_get_uniform", {0}, &error);
    EXPECT_NE(error.find("shader_get_uniform: Illegal argument count"), std::string::npos) << error;
    Call("shader_get_sampler_index", {0, 1}, &error);
    EXPECT_NE(error.find("Illegal argument type"), std::string::npos) << error;
}

TEST_F(ShadersGL, TheAmbientColourReachesTheShader) {
    Load({Pair("sh", kPassVertex, kAmbientFragment)});
    // c_red has alpha 0 in its top byte, and the shader gets the four bytes as
    // they are: written unblended, the pixel keeps that alpha.
    Call("draw_enable_alphablend", {0});
    // Script colours hold red in the low byte while the pixels read back hold it above green and
    // blue, so 0x0000FF arrives as 0x00FF0000.
    Call("d3d_light_define_ambient", {0x0000FF});
    Call("shader_set", {0});
    Call("draw_rectangle", {0, 0, 9, 9, 0});
    Call("shader_reset", {});
    std::vector<uint32_t> px = Read();
    EXPECT_EQ(At(px, 4, 4), 0x00FF0000u);
    // This point lies outside the rectangle and keeps the clear colour, which shows that the zero
    // alpha above comes from the shader and not from the whole frame.
    EXPECT_EQ(At(px, 20, 20), 0xFF000000u);
    // Opaque red; a second set while the shader is current reaches it too.
    Call("shader_set", {0});
    Call("d3d_light_define_ambient", {-16776961});  // 0xFF0000FF as a 32-bit integer
    Call("shader_set", {-1});
    Call("shader_set", {0});
    // The second rectangle covers x from 12 to 21, clear of the first one, so the pixel at (16, 4)
    // can only have come from this draw. There is no clear in between.
    Call("draw_rectangle", {12, 0, 21, 9, 0});
    Call("shader_reset", {});
    px = Read();
    GLTest_SaveFrame("shader_ambient", px, W, H, 8);
    EXPECT_EQ(At(px, 16, 4), 0xFFFF0000u);
}

TEST_F(ShadersGL, TheEnginesMatricesPlaceVerticesAsTheFixedFunctionDoes) {
    Load({Pair("sh", kPassVertex, kColourFragment)});
    // Blue is 0x30, green 0xC0 and red 0x50 here, which reads back as 0xFF50C030. The three
    // channels differ, so a swap of two of them would show.
    GR_Draw_SetColour(0x30C050);
    Call("draw_rectangle", {0, 0, 9, 9, 0});
    Call("draw_rectangle", {13, 5, 27, 20, 0});
    std::vector<uint32_t> fixed = Read();
    // Without this clear the second frame would still hold the fixed-function rectangles, and the
    // comparison would pass even if the shader drew nothing.
    Clear();
    Call("shader_set", {0});
    Call("draw_rectangle", {0, 0, 9, 9, 0});
    Call("draw_rectangle", {13, 5, 27, 20, 0});
    Call("shader_reset", {});
    std::vector<uint32_t> shaded = Read();
    GLTest_SaveFrame("shader_matrices", shaded, W, H, 8);
    // Checks that the reference frame was really drawn, since two blank frames would also be
    // equal. (9, 9) is the far corner of the first rectangle, which the expected colour shows to
    // be filled.
    EXPECT_EQ(At(fixed, 9, 9), 0xFF50C030u);
    EXPECT_EQ(shaded, fixed);

    // A matrix change while the shader is current reaches it.
    Clear();
    Call("shader_set", {0});
    D3DMATRIX shift = D3DMatrixIdentity();
    // Positions are row vectors, so the fourth row holds the translation. The rectangle from 0 to
    // 9 moves to 16 to 25 in x: (4, 4) stays background and (20, 4) is covered.
    shift.m[3][0] = 16.0f;
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, shift);
    Call("draw_rectangle", {0, 0, 9, 9, 0});
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, D3DMatrixIdentity());
    Call("shader_reset", {});
    std::vector<uint32_t> moved = Read();
    EXPECT_EQ(At(moved, 4, 4), 0xFF000000u);
    EXPECT_EQ(At(moved, 20, 4), 0xFF50C030u);
}

TEST_F(ShadersGL, UniformSettersReachThePixels) {
    Load({Pair("sh", kPassVertex, kUniformFragment)});
    Call("shader_set", {0});
    // The handle is an index into the shader's constant list, and the setters act on the current
    // shader, so shader_set has to come before them.
    int u = int(Call("shader_get_uniform", {0, "u_tint"}));
    ASSERT_GE(u, 0);
    std::string error;
    Call("shader_set_uniform_f", {u, 0.5, 0.25, 0, 1}, &error);
    EXPECT_EQ(error, "");
    Call("draw_rectangle", {0, 0, 9, 9, 0});
    std::vector<uint32_t> px = Read();
    uint32_t c = At(px, 4, 4);
    // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75. The tolerance of one level allows either
    // rounding of the first.
    EXPECT_NEAR(int((c >> 16) & 0xFF), 128, 1);
    EXPECT_NEAR(int((c >> 8) & 0xFF), 64, 1);
    EXPECT_EQ(c & 0xFF, 0u);

    // A setter takes the uniform and one to four values. Five values and no value are both refused
    // by count, and a text in place of a number is refused by type.
    Call("shader_set_uniform_f", {u, 1, 2, 3, 4, 5}, &error);
    EXPECT_NE(error.find("shader_set_uniform_f: Illegal argument count"), std::string::npos) << error;
    Call("shader_set_uniform_i", {u}, &error);
    EXPECT_NE(error.find("shader_set_uniform_i: Illegal argument count"), std::string::npos) << error;
    Call("shader_set_uniform_f", {u, "x"}, &error);
    EXPECT_NE(error.find("Illegal argument type"), std::string::npos) << error;
    Call("shader_reset", {});
}

TEST_F(ShadersGL, AStageBoundToASamplersRegisterIsSampled) {
    Load({Pair("sh", kPassVertex, kSamplerFragment)});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1);
    int base = int(Call("shader_get_sampler_index", {0, "vn_BaseTexture"}));
    int extra = int(Call("shader_get_sampler_index", {0, "s_extra"}));
    ASSERT_GE(extra, 0);
    // Each sampler needs a register of its own. If both shared one, the blue texture would be read
    // through either name and the pixel test below would prove nothing.
    EXPECT_NE(extra, base);
    int tex = -1;
    uint32_t c = DrawnWithBlueAtStage(0, extra, &tex);
    // While the shader is current the engine's own texture stage is the register of
    // vn_BaseTexture, so ordinary drawing feeds that sampler. After shader_reset it is 0 again, as
    // checked below.
    EXPECT_EQ(Graphics::g_TextureStage, base);
    EXPECT_TRUE(ColourNear(c, 0xFF0000FF)) << std::hex << c;
    // A value that names no texture and no page entry unbinds the stage.
    Call("texture_set_stage", {extra, 1099511627776.0});
    Call("shader_reset", {});
    EXPECT_EQ(Graphics::g_TextureStage, 0);
    EXPECT_DOUBLE_EQ(Call("texture_get_texel_width", {tex}), 1.0 / 16);
    std::vector<uint32_t> page(100 * 10, 0xFFFFFFFFu);
    // A 100 x 10 image sits in a 128 x 16 device texture, the next powers of two. The texel sizes
    // are therefore 1/128 and 1/16 and not 1/100 and 1/10.
    int wide = GR_Texture_CreateFromData(100, 10, reinterpret_cast<const uint8_t*>(page.data()), 100 * 10 * 4);
    ASSERT_GE(wide, 0);
    EXPECT_DOUBLE_EQ(Call("texture_get_texel_width", {wide}), 1.0 / 128) << "the device texture's width";
    EXPECT_DOUBLE_EQ(Call("texture_get_texel_height", {wide}), 1.0 / 16);
    // A number that names no texture gives a texel size of 1 and not an error.
    EXPECT_DOUBLE_EQ(Call("texture_get_texel_height", {123456789.0}), 1.0);
}

TEST_F(ShadersGL, AFormatsSecondTextureCoordinateIsInTextureCoord1) {
    // The colour shows which input got which coordinate: red and green come from the second pair,
    // blue from the x of the first. With (0, 0) first and (0.5, 0.25) second the pixel is about
    // (128, 64, 0); if the pairs were swapped, red and green would be 0 and blue 128.
    const char* vertex =
        "in vec3 in_Position;\n"
        "in vec2 in_TextureCoord;\n"
        "in vec2 in_TextureCoord1;\n"
        "uniform mat4 vn_Matrices[5];\n"
        "out vec4 v_colour;\n"
        "void main() {\n"
        "    gl_Position = vn_Matrices[4] * vec4(in_Position, 1.0);\n"
        "    v_colour = vec4(in_TextureCoord1, in_TextureCoord.x, 1.0);\n"
        "}\n";
    Load({Pair("sh", vertex, kColourFragment)});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1);
    // The format has a position and two texture coordinates and no colour, which is why the vertex
    // text above does not declare in_Colour. The two equal add calls are told apart by their order
    // alone.
    Call("vertex_format_begin", {});
    Call("vertex_format_add_position", {});
    Call("vertex_format_add_textcoord", {});
    Call("vertex_format_add_textcoord", {});
    double format = Call("vertex_format_end", {});
    double b = Call("vertex_create_buffer", {});
    Call("vertex_begin", {b, format});
    // Two triangles with their own three corners each, together the square from (0, 0) to (10,
    // 10). The pixel at (5, 5) lies inside it and the one at (20, 20) outside.
    const float corners[6][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 0}, {10, 10}, {0, 10}};
    for (const auto& c : corners) {
        // Each vertex is written in the order the format lists its elements, so the first
        // vertex_texcoord fills the first coordinate and the second call the other one.
        Call("vertex_position", {b, c[0], c[1]});
        Call("vertex_texcoord", {b, 0, 0});
        Call("vertex_texcoord", {b, 0.5, 0.25});
    }
    Call("vertex_end", {b});
    Call("shader_set", {0});
    Call("vertex_submit", {b, 4, -1});
    Call("shader_reset", {});
    std::vector<uint32_t> px = Read();
    uint32_t c = At(px, 5, 5);
    EXPECT_NEAR(int((c >> 16) & 0xFF), 128, 1) << std::hex << c;
    EXPECT_NEAR(int((c >> 8) & 0xFF), 64, 1) << std::hex << c;
    EXPECT_EQ(c & 0xFF, 0u) << "the first coordinate is the other input";
    EXPECT_EQ(At(px, 20, 20), 0xFF000000u);
}

// ---- Direct3D 9 HLSL in the third target ----

const char* kHlslPassVertex =
    "float4x4 vn_Matrices[5];\n"
    "struct VSIn { float3 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "struct VSOut { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "VSOut main(VSIn i) {\n"
    "    VSOut o;\n"
    "    o.pos = mul(float4(i.pos, 1), vn_Matrices[4]);\n"
    "    o.colour = i.colour;\n"
    "    o.uv = i.uv;\n"
    "    return o;\n"
    "}\n";

// Texture times vertex colour is what the draws without a shader produce as well, so a frame drawn
// through this pair can be compared with one drawn without it pixel for pixel.
const char* kHlslPassPixel =
    "sampler2D vn_BaseTexture;\n"
    "float4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0 {\n"
    "    return tex2D(vn_BaseTexture, uv) * colour;\n"
    "}\n";

// A pixel stage that returns what its body computes from the colour and uv.
std::string HlslPixel(const std::string& globals, const std::string& body) {
    // The globals stand in front of main on lines of their own, so they become uniforms or
    // samplers of the stage. The body has to return a float4 itself.
    return globals + "\nfloat4 main(float4 colour : COLOR0, float2 uv : TEXCOORD0) : COLOR0 {\n" + body + "\n}\n";
}

// Adds to ShadersGL what the HLSL tests share: a texture whose pixels all differ, and a draw that
// clears, sets the shader, draws and resets. The shaders come from the same Load and sit in the
// same slots as the GLSL ones.
class ShadersHlslGL : public ShadersGL {
protected:
    // A 16 x 16 texture of distinct opaque colours.
    int PatternTexture() {
        // Red follows x, green follows y and blue their sum, so a shifted, mirrored or transposed
        // image differs from the right one. Pixel (3, 2) is 0xFF302023: 3 * 16, 2 * 16 and 5 * 7.
        // The largest blue is 30 * 7 = 210, which still fits its byte.
        std::vector<uint32_t> px(16 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                px[size_t(y) * 16 + x] =
                    0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | uint32_t((x + y) * 7);
        return GR_Texture_CreateFromData(16, 16, reinterpret_cast<const uint8_t*>(px.data()), 16 * 16 * 4);
    }
    // The pixel at (4, 4) of a 10 x 10 rectangle drawn with the shader.
    uint32_t DrawnWith(int shader) {
        // The tests set uniforms, reset the shader and then call this, so it depends on the values
        // still being there when the shader is set again. It redraws from a cleared frame, which
        // is why a failure message can call it a second time.
        Clear();
        Call("shader_set", {shader});
        Call("draw_rectangle", {0, 0, 9, 9, 0});
        Call("shader_reset", {});
        return At(Read(), 4, 4);
    }
};

TEST_F(ShadersHlslGL, APassThroughPairDrawsATexturePixelForPixelAsWithoutAShader) {
    Load({Pair("sh_pass", kHlslPassVertex, kHlslPassPixel)});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1) << (Shader_Get(0)->error ? Shader_Get(0)->error : "");
    int tex = PatternTexture();
    ASSERT_GE(tex, 0);
    struct Case {
        uint32_t colour;
        float alpha;
    } cases[] = {{0xFFFFFF, 1.0f}, {0x40C080, 1.0f}};
    // White leaves the texture as it is. The second colour has three different channels, so a
    // vertex colour that is dropped or has its channels swapped changes the frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        Clear();
        // The two 16 x 16 images overlap from x = 14 to 18, so the frames also depend on the order
        // in which they were drawn. The same two draws are repeated below with the shader current.
        GR_Texture_DrawExt(tex, 0, 0, 3, 5, 1, 1, 0, c.colour, c.alpha);
        GR_Texture_DrawExt(tex, 0, 0, 14, 2, 1, 1, 0, c.colour, c.alpha);
        std::vector<uint32_t> fixed = Read();
        Clear();
        Call("shader_set", {0});
        GR_Texture_DrawExt(tex, 0, 0, 3, 5, 1, 1, 0, c.colour, c.alpha);
        GR_Texture_DrawExt(tex, 0, 0, 14, 2, 1, 1, 0, c.colour, c.alpha);
        Call("shader_reset", {});
        std::vector<uint32_t> shaded = Read();
        GLTest_SaveFrame("shader_hlsl_pass", shaded, W, H, 8);
        // (10, 10) is inside the first image and left of the second, which starts at x = 14. It
        // guards against comparing two empty frames.
        EXPECT_NE(At(fixed, 10, 10), 0xFF000000u);
        EXPECT_EQ(shaded, fixed);
    }
}

TEST_F(ShadersHlslGL, UniformsArraysMatricesAndASecondSamplerArriveWhole) {
    const std::string tint = HlslPixel("float4 tint;", "return tint;");
    const std::string array = HlslPixel("float4 weights[3];",
                                        "return float4(weights[0].x, weights[1].y, weights[2].z, weights[2].w);");
    // The matrix is for a row vector on the left, as Direct3D's code writes it.
    const std::string columnMajor = HlslPixel("float4x4 mixer;", "return mul(float4(0.25, 0.5, 0, 0), mixer);");
    const std::string rowMajor =
        HlslPixel("row_major float4x4 mixer;", "return mul(float4(0.25, 0.5, 0, 0), mixer);");
    const std::string sampler =
        HlslPixel("sampler2D vn_BaseTexture;\nsampler2D extra;",
                  "return tex2D(extra, float2(0.5, 0.5)) + 0.001 * tex2D(vn_BaseTexture, uv);");
    // The position in this list is the shader number used in the rest of the test: 0 tint, 1
    // array, 2 columns, 3 rows, 4 sampler.
    Load({Pair("tint", kHlslPassVertex, tint), Pair("array", kHlslPassVertex, array),
          Pair("columns", kHlslPassVertex, columnMajor), Pair("rows", kHlslPassVertex, rowMajor),
          Pair("sampler", kHlslPassVertex, sampler)});
    for (int i = 0; i < Shader_Count(); ++i)
        ASSERT_EQ(Call("shader_is_compiled", {i}), 1) << Shader_Get(i)->name << ": " << Shader_Get(i)->error;

    Call("shader_set", {0});
    std::string error;
    Call("shader_set_uniform_f", {int(Call("shader_get_uniform", {0, "tint"})), 0.5, 0.25, 0, 1}, &error);
    EXPECT_EQ(error, "");
    Call("shader_reset", {});
    EXPECT_TRUE(ColourNear(DrawnWith(0), 0xFF804000)) << std::hex << DrawnWith(0);

    Call("shader_set", {1});
    ScriptValue values = Undefined();
    for (int i = 11; i >= 0; --i) {
        // Element i is i / 16, so each one tells where it landed; the last gets 5/16 more to make
        // 1, because it becomes the alpha and the pixel should be opaque. Elements 0, 5 and 10 are
        // then 0, 79.7 and 159.4 out of 255, the 0x00, 0x50 and 0x9F expected below.
        ScriptValue x = Real(i / 16.0 + (i == 11 ? 0.3125 : 0));
        ScriptValue_SetElement(&values, &x, i);
    }
    Call("shader_set_uniform_f_array", {int(Call("shader_get_uniform", {1, "weights"})), BuiltinArg(values)}, &error);
    EXPECT_EQ(error, "");
    Call("shader_reset", {});
    // weights[0].x = 0, weights[1].y = 5/16, weights[2].z = 10/16, weights[2].w = 1.
    EXPECT_TRUE(ColourNear(DrawnWith(1), 0xFF00509F)) << std::hex << DrawnWith(1);

    // Both shaders get the same sixteen numbers and must give the same colour. One keeps the
    // matrix in registers by column and the other by row, so the setter has to arrange the values
    // by the declared class.
    for (int shader : {2, 3}) {
        SCOPED_TRACE(Shader_Get(shader)->name);
        // The rows of 9 are multiplied by the vector's zeros and must not show. If the matrix
        // arrived transposed, blue would be 0.25 * 9 + 0.5 * 9 = 6.75 and saturate to 0xFF instead
        // of 0x4D. The right result is 0.1, 0.3 and 0.3, or 0x1A, 0x4D and 0x4D, with alpha 1.
        const double rows[16] = {0.4, 0, 0.8, 2, 0, 0.6, 0.2, 1, 9, 9, 9, 9, 9, 9, 9, 9};
        ScriptValue m = Undefined();
        for (int i = 15; i >= 0; --i) {
            ScriptValue x = Real(rows[i]);
            ScriptValue_SetElement(&m, &x, i);
        }
        Call("shader_set", {shader});
        Call("shader_set_uniform_f_array", {int(Call("shader_get_uniform", {shader, "mixer"})), BuiltinArg(m)},
             &error);
        EXPECT_EQ(error, "");
        Call("shader_reset", {});
        // 0.25 x the first row + 0.5 x the second: (0.1, 0.3, 0.3, 0.5 + 0.5).
        EXPECT_TRUE(ColourNear(DrawnWith(shader), 0xFF1A4D4D)) << std::hex << DrawnWith(shader);
    }

    int base = int(Call("shader_get_sampler_index", {4, "vn_BaseTexture"}));
    int extra = int(Call("shader_get_sampler_index", {4, "extra"}));
    // Samplers without a given register are numbered from 0 in the order they are declared.
    EXPECT_EQ(base, 0);
    EXPECT_EQ(extra, 1);
    uint32_t c = DrawnWithBlueAtStage(4, extra);
    // Read while the shader is still current, since the reset on the next line would put the stage
    // back to 0 whatever it was.
    EXPECT_EQ(Graphics::g_TextureStage, base);
    Call("shader_reset", {});
    EXPECT_TRUE(ColourNear(c, 0xFF0000FF)) << std::hex << c;
}

// Register numbers, counts and descriptions as the Direct3D 9 compiler gives
// them: what the stage uses, in declaration order, registers given kept.
TEST_F(ShadersHlslGL, ConstantsAreListedAsDirect3D9RegistersThem) {
    // The registers follow from the sizes: five matrices take c0 to c19, f c20, v c21, m c22 to
    // c25, list c26 to c28, tall c29 to c31, tallRows c32 to c35 and the two tints c36 and c37.
    // The unused float takes none, and the one fixed at c40 does not move its neighbours. Reading
    // just list[2] still reserves all three elements.
    const char* vertex =
        "float4x4 vn_Matrices[5];\n"
        "float unused;\n"
        "float f;\n"
        "float4 v;\n"
        "float4 given : register(c40);\n"
        "float4x4 m;\n"
        "float3 list[3];\n"
        "float4x3 tall;\n"
        "row_major float4x3 tallRows;\n"
        "float4 _tint;\n"
        "float4 tint;\n"
        "float4 main(float4 p : POSITION) : POSITION {\n"
        "    float4 q = mul(p, vn_Matrices[4]) + f + v + given + mul(p, m) + list[2].xyzz + _tint + tint;\n"
        "    return q + mul(p, tall).xyzz + mul(p, tallRows).xyzz;\n"
        "}\n";
    // The second sampler is pinned to s5, and the one declared after it still gets s1 and not s6.
    // colourScale is c0 although the vertex stage has a c0 too, as each stage counts its registers
    // by itself.
    const char* pixel =
        "sampler2D first;\n"
        "sampler2D fixedAt : register(s5);\n"
        "sampler2D second;\n"
        "float4 colourScale;\n"
        "float4 main(float2 uv : TEXCOORD0) : COLOR0 {\n"
        "    return (tex2D(first, uv) + tex2D(fixedAt, uv) + tex2D(second, uv)) * colourScale;\n"
        "}\n";
    ShaderEntryDef d = Pair("sh", vertex, pixel);
    Load({d});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1) << Shader_Get(0)->error;
    const Shader* s = Shader_Get(0);
    // What the loader should report for each constant. The bytes are those of the declared values
    // and not of the registers: list is 3 elements of 3 floats, 36 bytes in 3 registers, and tall
    // and tallRows are both 12 floats, 48 bytes, in 3 and 4 registers.
    struct Case {
        const char* name;
        int vertexStage;
        uint32_t index, count, set, cls, type, bytes, columns, elements;
    } cases[] = {
        {"vn_Matrices", 1, 0, 20, D3DXRS_FLOAT4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 320, 4, 5},
        {"f", 1, 20, 1, D3DXRS_FLOAT4, D3DXPC_SCALAR, D3DXPT_FLOAT, 4, 1, 1},
        {"v", 1, 21, 1, D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 16, 4, 1},
        {"given", 1, 40, 1, D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 16, 4, 1},
        {"m", 1, 22, 4, D3DXRS_FLOAT4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 64, 4, 1},
        {"list", 1, 26, 3, D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 36, 3, 3},
        // Four rows, three columns: a register a column, or a row.
        {"tall", 1, 29, 3, D3DXRS_FLOAT4, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 48, 3, 1},
        {"tallRows", 1, 32, 4, D3DXRS_FLOAT4, D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 48, 3, 1},
        {"_tint", 1, 36, 1, D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 16, 4, 1},
        {"tint", 1, 37, 1, D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 16, 4, 1},
        {"first", 0, 0, 1, D3DXRS_SAMPLER, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 4, 1, 1},
        {"fixedAt", 0, 5, 1, D3DXRS_SAMPLER, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 4, 1, 1},
        {"second", 0, 1, 1, D3DXRS_SAMPLER, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 4, 1, 1},
        {"colourScale", 0, 0, 1, D3DXRS_FLOAT4, D3DXPC_VECTOR, D3DXPT_FLOAT, 16, 4, 1},
    };
    // The names in the table differ from one another, so equal counts together with each name
    // being found below mean that the list holds exactly these constants.
    ASSERT_EQ(s->compiled.constantCount, int(sizeof cases / sizeof cases[0])) << "the unused one is left out";
    // The starting values are the weakest ones, below the first index and past the last. The loop
    // then finds the highest vertex index and the lowest pixel index, and comparing these two
    // covers every pair.
    int lastVertex = -1, firstPixel = s->compiled.constantCount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int i = -1;
        for (int k = 0; k < s->compiled.constantCount; ++k)
            if (strcmp(s->compiled.constants[k].name, c.name) == 0) i = k;
        ASSERT_GE(i, 0);
        const ShaderConstant& k = s->compiled.constants[i];
        if (c.vertexStage) lastVertex = std::max(lastVertex, i);
        else firstPixel = std::min(firstPixel, i);
        EXPECT_EQ(k.vertexStage, c.vertexStage);
        EXPECT_EQ(k.registerIndex, c.index);
        EXPECT_EQ(k.registerCount, c.count);
        EXPECT_EQ(k.registerSet, c.set);
        EXPECT_EQ(k.parameterClass, c.cls);
        EXPECT_EQ(k.type, c.type);
        EXPECT_EQ(k.bytes, c.bytes);
        EXPECT_EQ(k.columns, c.columns);
        EXPECT_EQ(k.elements, c.elements);
    }
    EXPECT_LT(lastVertex, firstPixel) << "the vertex stage's constants come first";
    EXPECT_EQ(Call("shader_get_uniform", {0, "tint"}), Call("shader_get_uniform", {0, "_tint"}))
        << "the name with an underscore in front is found first";
    // For a sampler the answer is its register, 5, whereas shader_get_uniform answers with a
    // position in the constant list.
    EXPECT_EQ(Call("shader_get_sampler_index", {0, "fixedAt"}), 5);
    EXPECT_EQ(s->uMatrices, int(Call("shader_get_uniform", {0, "vn_Matrices"})));
}

TEST_F(ShadersHlslGL, ALitShaderShadesAFaceAsTheFixedFunctionLightDoes) {
    // The text repeats the fixed-function sum: ambient plus each light's colour times the cosine
    // to the normal, clamped and multiplied by the vertex colour. It uses the direction without a
    // minus sign, so vn_Lights_Direction has to point from the surface to the light. The loop runs
    // over all eight entries, so a light that is off must add nothing.
    const char* vertex =
        "float4x4 vn_Matrices[5];\n"
        "float4 vn_Lights_Direction[8];\n"
        "float4 vn_Lights_Colour[8];\n"
        "float4 vn_AmbientColour;\n"
        "struct VSIn { float3 pos : POSITION; float3 normal : NORMAL; float4 colour : COLOR0; };\n"
        "struct VSOut { float4 pos : POSITION; float4 colour : COLOR0; };\n"
        "VSOut main(VSIn i) {\n"
        "    VSOut o;\n"
        "    o.pos = mul(float4(i.pos, 1), vn_Matrices[4]);\n"
        "    float3 n = normalize(mul(float4(i.normal, 0), vn_Matrices[2]).xyz);\n"
        "    float3 light = vn_AmbientColour.rgb;\n"
        "    for (int k = 0; k < 8; ++k)\n"
        "        light += vn_Lights_Colour[k].rgb * max(dot(n, vn_Lights_Direction[k].xyz), 0);\n"
        "    o.colour = float4(saturate(i.colour.rgb * light), i.colour.a);\n"
        "    return o;\n"
        "}\n";
    const char* pixel = "float4 main(float4 colour : COLOR0) : COLOR0 { return colour; }\n";
    Load({Pair("sh_lit", vertex, pixel)});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1) << Shader_Get(0)->error;
    Call("d3d_light_define_ambient", {0x202020});
    // The light travels along (1, 0, 1) and the face looks along -z, so the cosine is 0.707. With
    // 0x80 as its colour and 0x20 as ambient that is 0.502 * 0.707 + 0.125 = 0.48, or 0x7A.
    Call("d3d_light_define_direction", {0, 1, 0, 1, 0x808080});
    Call("d3d_light_enable", {0, 1});
    Call("d3d_set_lighting", {1});
    // Both frames use this one function, so the geometry and normals are the same and just the
    // shading can differ.
    auto face = [&] {
        Call("d3d_primitive_begin", {4});
        const float corners[6][2] = {{2, 2}, {20, 2}, {2, 20}, {20, 2}, {20, 20}, {2, 20}};
        for (const auto& c : corners) Call("d3d_vertex_normal", {c[0], c[1], 0, 0, 0, -1});
        Call("d3d_primitive_end", {});
    };
    // White makes the vertex colour a factor of 1, so the pixel is the light sum itself.
    GR_Draw_SetColour(0xFFFFFF);
    face();
    std::vector<uint32_t> fixed = Read();
    Clear();
    Call("shader_set", {0});
    face();
    Call("shader_reset", {});
    std::vector<uint32_t> shaded = Read();
    Call("d3d_set_lighting", {0});
    GLTest_SaveFrame("shader_hlsl_lit", shaded, W, H, 8);
    // 0.125 ambient and half the light at 45 degrees: about 0.48.
    EXPECT_TRUE(ColourNear(At(fixed, 10, 10), 0xFF7A7A7A, 3)) << std::hex << At(fixed, 10, 10);
    EXPECT_TRUE(ColourNear(At(shaded, 10, 10), At(fixed, 10, 10), 2)) << std::hex << At(shaded, 10, 10);
}

TEST_F(ShadersHlslGL, AVertexErrorIsKeptAndAPixelErrorIsFatalBothWithTheCompilersMessage) {
    Load({Pair("sh_v", "float4 main(float4 p : POSITION) : POSITION { return p * undefinedThing; }\n",
               kHlslPassPixel),
          Pair("sh_ok", kHlslPassVertex, kHlslPassPixel)});
    // The position is kept so that the search for the undeclared name starts at this shader's
    // heading and cannot match anything logged before it.
    size_t at = trace.text.find("Error in vertex shader \"sh_v\":\n\n");
    ASSERT_NE(at, std::string::npos) << trace.text;
    EXPECT_NE(trace.text.find("undefinedThing", at), std::string::npos) << trace.text;
    EXPECT_FALSE(g_FatalStop) << "the game goes on";
    EXPECT_EQ(Call("shader_is_compiled", {0}), 0);
    EXPECT_EQ(Call("shader_is_compiled", {1}), 1);
    EXPECT_NE(std::string(Shader_Get(0)->error).find("undefinedThing"), std::string::npos);
    // Both the shader table and the collected log are emptied before the second load. Handle 0 and
    // the text searched below then belong to sh_p alone.
    Shader_FreeAll();
    trace.Take();

    Load({Pair("sh_p", kHlslPassVertex, "float4 main() : COLOR0 { return missingColour; }\n")});
    EXPECT_TRUE(g_FatalStop);
    at = trace.text.find("Error in fragment shader \"sh_p\"\n\n");
    ASSERT_NE(at, std::string::npos) << trace.text;
    EXPECT_NE(trace.text.find("missingColour", at), std::string::npos) << trace.text;
    const std::string error = g_ErrorLast ? g_ErrorLast : "";
    EXPECT_NE(error.find("missingColour"), std::string::npos) << error;
    Code_Error_Reset();
    RoomRequest = ROOM_REQUEST_NONE;
}

// Texts the compilers would recurse through too deeply, that are too big, or
// that glslang fails on, are refused with a message (the vertex stage's
// error: the run goes on).
TEST_F(ShadersHlslGL, HugeOrDeeplyNestedTextsAreRefusedWithAMessage) {
    // Depth 2 gives "((1))". With 20000 the expression is still valid, so the refusal must come
    // from its depth and not from a syntax error.
    auto nested = [](int depth) { return std::string(size_t(depth), '(') + "1" + std::string(size_t(depth), ')'); };
    std::string chain;
    for (int i = 0; i < 5000; ++i) chain += "p.x + ";
    // Each macro names the one before it twice, so An expands to 2 to the n copies of p. A39 would
    // be about 550 thousand million of them from a text of less than a kilobyte, which a limit on
    // the length of the text cannot catch.
    std::string bomb = "#define A0 p\n";
    for (int i = 1; i < 40; ++i)
        bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " + A" + std::to_string(i - 1) + "\n";
    // Each text is paired with a part of the message it must produce, so a text refused for some
    // other reason fails the test. The first one is a complete shader followed by 300000 spaces:
    // nothing but its size is at fault.
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"huge HLSL", "float4 main(float4 p : POSITION) : POSITION { return p; }\n" + std::string(300000, ' '),
         "bytes long"},
        {"deep HLSL", "float4 main(float4 p : POSITION) : POSITION { return p * " + nested(20000) + "; }\n",
         "nested more than"},
        {"long HLSL chain", "float4 main(float4 p : POSITION) : POSITION { return " + chain + "p; }\n",
         "operators"},
        {"HLSL macro bomb", bomb + "float4 main(float4 p : POSITION) : POSITION { return A39; }\n", "expands too far"},
        {"deep GLSL", "void main() { gl_Position = vec4(" + nested(20000) + "); }\n", "nested more than"},
        {"unary GLSL", "void main() { gl_Position = vec4(" + std::string(100000, '-') + "1.0); }\n", "operators"},
        // glslang's HLSL front end takes '$' for a part of its own names and fails on it.
        {"HLSL with a $", "float4 m;\nfloat4 m$in(float4 p : POSITION) : POSITION { return p; }\n", "character"},
        // ... and on a global declared again with another type.
        {"HLSL global declared twice", "float4x3 m;\nfloat4 m;\nfloat4 main(float4 p : POSITION) : POSITION { return p; }\n",
         "declared twice"},
        // ... and on a declaration whose brackets never close, with another after it.
        {"HLSL brackets left open", "float4x4 w[4 w[5];\nfloat4 w[5];\nfloat4 main(float4 p : POSITION) : POSITION { return p; }\n",
         "brackets do not pair up"},
        {"HLSL closer of another kind", "float4 main(float4 p : POSITION) : POSITION { return p); }\n",
         "brackets do not pair up"},
        {"HLSL ending in a qualifier", "float4 main(float4 p : POSITION) : POSITION { return p; }\nin",
         "ends inside a declaration"},
        {"HLSL loop header short of a ';'",
         "float4 main(float4 p : POSITION) : POSITION { for (int k = 0; k < 8 ++k) p *= 2; return p; }\n",
         "needs two ';'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the name sh_big, so the log is emptied first; otherwise the heading of
        // an earlier case would satisfy the search below.
        trace.Take();
        Load({Pair("sh_big", c.text, kHlslPassPixel)});
        ASSERT_EQ(Shader_Count(), 1);
        EXPECT_EQ(Call("shader_is_compiled", {0}), 0);
        ASSERT_NE(Shader_Get(0)->error, nullptr);
        EXPECT_NE(std::string(Shader_Get(0)->error).find(c.message), std::string::npos) << Shader_Get(0)->error;
        EXPECT_NE(trace.text.find("Error in vertex shader \"sh_big\""), std::string::npos) << trace.text;
        EXPECT_FALSE(g_FatalStop);
        // Freed at the end of each round, so that the next text is again the one shader in the
        // table, with handle 0.
        Shader_FreeAll();
    }
}

// Test hooks for the compiler's child: one that never answers, one that answers
// with bytes that are not an answer.
void HangInChild(int, D3D9ShaderStage) {
    // pause returns after a signal has been handled, so it stands in a loop. The child then stays
    // silent until it is killed.
    for (;;) pause();
}

void AnswerNonsenseInChild(int socket, D3D9ShaderStage) {
    // The first four bytes are 8 in little-endian order, the number of letters that follow. The
    // frame is complete by that count, so the reader cannot turn it down as cut short and has to
    // reject the content.
    const char frame[] = {8, 0, 0, 0, 'n', 'o', 'n', 's', 'e', 'n', 's', 'e'};
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE. The child leaves
    // with _exit, which skips the exit handlers and the flushing of output buffers that a forked
    // process inherits from its parent.
    if (send(socket, frame, sizeof frame, MSG_NOSIGNAL) != ssize_t(sizeof frame)) _exit(1);
    _exit(0);
}

// glslang crashes on this text (two outputs with the POSITION semantic and a
// nameless parameter); the compiler runs in a child, so the crash is the
// vertex stage's compile error and the game goes on to compile and draw with
// the next shader.
TEST_F(ShadersHlslGL, TheCompilersCrashOnATextIsACompileErrorAndTheGameGoesOn) {
    std::string input;
    ASSERT_TRUE(ReadFile(std::string(VIMBLE_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_shaders/compiler-crashes-on-two-positions",
                         &input));
    // The seed file holds both texts with a zero byte between them: the vertex text in front of
    // the first zero, the pixel text behind it.
    const size_t zero = input.find('\0');
    ASSERT_NE(zero, std::string::npos);
    Load({Pair("sh_crash", input.substr(0, zero), input.substr(zero + 1)),
          Pair("sh_tint", kHlslPassVertex, HlslPixel("float4 tint;", "return tint;"))});
    ASSERT_EQ(Shader_Count(), 2);
    EXPECT_EQ(Call("shader_is_compiled", {0}), 0);
    ASSERT_NE(Shader_Get(0)->error, nullptr);
    EXPECT_EQ(std::string(Shader_Get(0)->error), "the shader compiler failed on this text (signal 11 (SIGSEGV))");
    EXPECT_NE(trace.text.find("Error in vertex shader \"sh_crash\":\n\nthe shader compiler failed on this text "
                              "(signal 11 (SIGSEGV))"),
              std::string::npos)
        << trace.text;
    EXPECT_FALSE(g_FatalStop) << "a vertex stage's error lets the game go on";
    ASSERT_EQ(Call("shader_is_compiled", {1}), 1) << Shader_Get(1)->error;
    Call("shader_set", {1});
    // The second shader is set up and drawn in full, not just compiled. A green pixel shows that
    // the compiler's crash left the device and the uniform path working.
    Call("shader_set_uniform_f", {int(Call("shader_get_uniform", {1, "tint"})), 0, 1, 0, 1});
    Call("shader_reset", {});
    EXPECT_TRUE(ColourNear(DrawnWith(1), 0xFF00FF00)) << std::hex << DrawnWith(1);
}

// A compiler that does not answer is killed at the bound, a compiler whose
// answer is not one is not believed: both are the stage's compile error, and
// the next text gets a child that compiles it.
TEST_F(ShadersHlslGL, ACompilerThatHangsOrAnswersNonsenseIsACompileError) {
    // The hook runs in the child in place of a normal answer, and the text beside it is the exact
    // error expected. The 300 in the first message is the bound passed to
    // D3D9GL_SetHlslCompilerChild below.
    struct Case {
        void (*hook)(int, D3D9ShaderStage);
        const char* error;
    } cases[] = {
        {HangInChild, "the shader compiler failed on this text (it took more than 300 ms)"},
        {AnswerNonsenseInChild, "the shader compiler's answer was damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        trace.Take();
        D3D9GL_SetHlslCompilerChild(300, c.hook);
        // These texts are the ones that compile in the last part of the loop, so the error here
        // can come from the hook alone.
        Load({Pair("sh_stuck", kHlslPassVertex, kHlslPassPixel)});
        // The hook is taken out directly after the load and before the checks, so that an ASSERT
        // that leaves the test early cannot leave it in place for later tests.
        D3D9GL_SetHlslCompilerChild(0, nullptr);
        EXPECT_EQ(Call("shader_is_compiled", {0}), 0);
        ASSERT_NE(Shader_Get(0)->error, nullptr);
        EXPECT_EQ(std::string(Shader_Get(0)->error), c.error);
        EXPECT_NE(trace.text.find(std::string("Error in vertex shader \"sh_stuck\":\n\n") + c.error),
                  std::string::npos)
            << trace.text;
        EXPECT_FALSE(g_FatalStop);
        Shader_FreeAll();
        Load({Pair("sh_pass", kHlslPassVertex, kHlslPassPixel)});
        EXPECT_EQ(Call("shader_is_compiled", {0}), 1) << Shader_Get(0)->error;
        Shader_FreeAll();
    }
}

void CrashOnPixelStageInChild(int, D3D9ShaderStage stage) {
    // For the vertex stage this returns and the compilation goes on as usual. The vertex text has
    // to succeed, since an error there would be kept as a non-fatal one and the pixel stage's
    // fatal path would not be seen.
    if (stage == D3D9_STAGE_PIXEL) raise(SIGSEGV);
}

// The compiler failing on a pixel text is that stage's compile error: fatal.
TEST_F(ShadersHlslGL, TheCompilerFailingOnAPixelTextIsAFatalError) {
    D3D9GL_SetHlslCompilerChild(0, CrashOnPixelStageInChild);
    Load({Pair("sh_px", kHlslPassVertex, kHlslPassPixel)});
    D3D9GL_SetHlslCompilerChild(0, nullptr);
    const char* error = "the shader compiler failed on this text (signal 11 (SIGSEGV))";
    EXPECT_TRUE(g_FatalStop);
    EXPECT_NE(trace.text.find(std::string("Error in fragment shader \"sh_px\"\n\n") + error), std::string::npos)
        << trace.text;
    EXPECT_NE(std::string(g_ErrorLast ? g_ErrorLast : "").find(error), std::string::npos);
    EXPECT_EQ(Call("shader_is_compiled", {0}), 0);
    Code_Error_Reset();
    RoomRequest = ROOM_REQUEST_NONE;
}

// This process's children, from every thread's list (the compiler's child is
// forked by whichever thread compiles).
std::vector<std::string> Children() {
    std::vector<std::string> out;
    std::string all;
    if (DIR* tasks = opendir("/proc/self/task")) {
        // Linux keeps one list of children per thread, as process numbers separated by spaces, and
        // the lists are joined here. Names that start with a dot are the directory's own entries
        // and are skipped.
        while (dirent* task = readdir(tasks))
            if (task->d_name[0] != '.') all += ReadFile(std::string("/proc/self/task/") + task->d_name + "/children");
        closedir(tasks);
    }
    size_t at = 0;
    // Cuts the joined text at its digits: "12 345 " gives "12" and "345". If no space follows the
    // last number, end is npos, the rest of the text is taken and the next search finds nothing,
    // which ends the loop.
    while ((at = all.find_first_of("0123456789", at)) != std::string::npos) {
        size_t end = all.find(' ', at);
        out.push_back(all.substr(at, end - at));
        at = end;
    }
    return out;
}

// The child the texts were compiled in lives on for the next texts of a load,
// not past the first frame shown: while it lives, each page the game writes
// is copied.
TEST_F(ShadersHlslGL, AFrameShownEndsTheCompilersChild) {
    Load({Pair("sh_pass", kHlslPassVertex, kHlslPassPixel)});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1) << Shader_Get(0)->error;
    // Two stages were compiled and there is one child, so the pixel text went to the same process
    // as the vertex text.
    EXPECT_EQ(Children().size(), 1u);
    // Pending drawing is sent while the scene is still open. Present has to come between EndScene
    // and BeginScene, and the scene is opened again so the fixture is left as it was found.
    GraphicsFlush();
    ASSERT_EQ(Graphics::g_pDevice->EndScene(), D3D_OK);
    ASSERT_EQ(Graphics::g_pDevice->Present(), D3D_OK);
    ASSERT_EQ(Graphics::g_pDevice->BeginScene(), D3D_OK);
    // Looked at without waiting, so the child has to be gone, and not merely told to end, by the
    // time these calls return.
    EXPECT_TRUE(Children().empty());
}

// The writer's shader example in tools/GameData/README.md, as written there,
// makes a game whose HLSL shader compiles.
TEST_F(ShadersHlslGL, TheGameDataReadmesShaderExampleIsWhatTheWriterTakes) {
    std::string readme;
    ASSERT_TRUE(ReadFile(std::string(VIMBLE_SOURCE_DIR) + "/tools/GameData/README.md", &readme));
    size_t at = readme.find("    [shaders]");
    ASSERT_NE(at, std::string::npos);
    std::string list;
    // Takes the indented block from its [shaders] line to the first line that does not start with
    // four spaces. The indent is removed and a comment cut off at '#'; a line without one is kept
    // whole, because find then gives npos as the length.
    while (at < readme.size() && readme.compare(at, 4, "    ") == 0) {
        size_t end = readme.find('\n', at);
        std::string line = readme.substr(at + 4, end - at - 4);
        list += line.substr(0, line.find('#')) + "\n";
        at = end + 1;
    }
    // mkdtemp writes the chosen name over the X's, so this has to be an array of its own and not a
    // pointer to a literal.
    char folder[] = "/tmp/vimble_shader_readme_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/shaders'").c_str()), 0);
    // The files the example's list refers to have to exist under these names for the writer to
    // accept it. Changing the names in the README means changing them here too.
    WriteFile(dir + "/shaders/tint.vsh", kHlslPassVertex);
    WriteFile(dir + "/shaders/tint.fsh", kHlslPassPixel);
    WriteFile(dir + "/a.vsh", kPassVertex);
    WriteFile(dir + "/a.fsh", kColourFragment);
    WriteFile(dir + "/list.txt", list);
    // The paths are in single quotes for the shell. The writer's messages go to a file so that the
    // check below can print them beside the list when the command fails.
    const std::string command = std::string("'") + VIMBLE_WAD_EXE + "' '" + dir + "/list.txt' -o '" + dir +
                                "/game.win' 2>'" + dir + "/err.txt' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << list << ReadFile(dir + "/err.txt");
    std::string bytes;
    ASSERT_TRUE(ReadFile(dir + "/game.win", &bytes));
    // The folder can go now because the finished game is already in memory. When an earlier check
    // fails, the test returns before this and the folder stays for a look.
    std::system(("rm -rf '" + dir + "'").c_str());
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    const WriterOutput::Chunk shdr = WriterOutput::FindChunk(data, "SHDR");
    // Here the chunk lies inside a complete game file, so the two pointers differ: the chunk
    // begins at its own start, while the second pair covers the whole file from its first byte.
    Shader_Load(data.data() + shdr.start, shdr.length, data.data(), data.size());
    ASSERT_GE(Shader_Count(), 1);
    EXPECT_EQ(Call("shader_is_compiled", {0}), 1) << Shader_Get(0)->error;
    ASSERT_EQ(Shader_Get(0)->attributeCount, 2);
    EXPECT_STREQ(Shader_Get(0)->attributes[1], "in_Colour");
}

// ---- On the recording device ----

class ShadersRecord : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        RegisterBuiltins();
        ASSERT_NO_FATAL_FAILURE(Start(64, 64));
        Frame();
        GR_Draw_Init();
    }
    // Shorter than in ShadersGL, since the tests on this device make no textures, vertex buffers
    // or vertex formats.
    void TearDown() override {
        Shader_FreeAll();
        GR_Light_Reset();
        Code_Function_Free();
        Code_Error_Reset();
        RoomRequest = ROOM_REQUEST_NONE;
        Option_ErrorDialogs = true;
        GraphicsRecordFixture::TearDown();
    }
    void Load(const std::vector<ShaderEntryDef>& shaders) {
        chunk = BuildShaderChunk(shaders);
        Shader_Load(chunk.data.data(), chunk.chunkLength, chunk.data.data(), chunk.data.size());
    }
    // The log lines that name the call, from the given line on.
    std::vector<std::string> CallsOf(const std::string& name, size_t from = 0) const {
        // The name is compared together with its opening bracket, so asking for SetVertexShader
        // does not also collect SetVertexShaderConstantF. The start position lets a test leave out
        // what its preparation logged.
        std::vector<std::string> out;
        const auto& calls = rec->Calls();
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].compare(0, name.size() + 1, name + "(") == 0) out.push_back(calls[i]);
        return out;
    }
    ShaderChunkBytes chunk;
};

// main reads neither u_a nor u_v, yet the tests need both in the constant list with registers of
// their own: three for the array and one for the vector.
const char* kRecordVertex =
    "uniform mat4 vn_Matrices[5];\n"
    "uniform vec4 u_a[3];\n"
    "uniform vec4 u_v;\n"
    "void main() { gl_Position = vn_Matrices[4] * vec4(0.0); }\n";
const char* kRecordPixel = "void main() {}\n";

// A one-row array of n values start, start + 1, ...
ScriptValue ArrayOf(int n, double start) {
    // ArrayOf(2, 3.0) holds 3 and 4. For n = 0 the loop does not run and the value stays undefined
    // instead of becoming an array of length zero.
    ScriptValue a = Undefined();
    for (int i = n - 1; i >= 0; --i) {
        ScriptValue x = Real(start + i);
        ScriptValue_SetElement(&a, &x, i);
    }
    return a;
}

TEST_F(ShadersRecord, SettersWriteWhatTheyAreGivenAndArraysFillTheRest) {
    Load({Pair("sh", kRecordVertex, kRecordPixel)});
    ASSERT_EQ(Call("shader_is_compiled", {0}), 1);
    Call("shader_set", {0});
    int a = int(Call("shader_get_uniform", {0, "u_a"}));
    int v = int(Call("shader_get_uniform", {0, "u_v"}));
    ASSERT_GE(a, 0);
    ASSERT_GE(v, 0);
    const ShaderConstant& ca = Shader_Current()->compiled.constants[a];
    const ShaderConstant& cv = Shader_Current()->compiled.constants[v];
    ASSERT_EQ(ca.registerCount, 3u);

    // Garbage in the array's registers first: the setters must overwrite it.
    float junk[12];
    for (float& f : junk) f = 7.0f;
    // Written straight to the device, past the setters, so that all twelve floats hold 7. A
    // register the setters leave out then still reads 7 and not a zero that was there by chance.
    Graphics::g_pDevice->SetVertexShaderConstantF(ca.registerIndex, junk, 3);
    // The log position is taken after the junk was written, so that this write is not counted
    // among the setter's own.
    size_t from = rec->Calls().size();
    Call("shader_set_uniform_f", {v, 0.5, 0.25});
    std::vector<std::string> writes = CallsOf("SetVertexShaderConstantF", from);
    ASSERT_EQ(writes.size(), 1u);
    // The count is the last argument in the log line. Two values given to a vec4 still make one
    // write of one whole register, with the missing values as zero.
    EXPECT_NE(writes[0].find(", 1)"), std::string::npos) << writes[0];
    const float* reg = rec->State().vertexConstants->vsFloat[cv.registerIndex];
    EXPECT_EQ(reg[0], 0.5f);
    EXPECT_EQ(reg[1], 0.25f);
    EXPECT_EQ(reg[2], 0.0f);

    // Two values: accepted (the length is the count), the rest of the range zero.
    std::string error;
    Call("shader_set_uniform_f_array", {a, BuiltinArg(ArrayOf(2, 3.0))}, &error);
    EXPECT_EQ(error, "");
    // Views the device's registers from the array's first one on: regs[1] and regs[2] are its
    // second and third element. The two values given land in regs[0], and the zeros checked behind
    // them run to the last float of the range.
    const float(*regs)[4] = rec->State().vertexConstants->vsFloat + ca.registerIndex;
    EXPECT_EQ(regs[0][0], 3.0f);
    EXPECT_EQ(regs[0][1], 4.0f);
    EXPECT_EQ(regs[0][2], 0.0f);
    EXPECT_EQ(regs[1][0], 0.0f);
    EXPECT_EQ(regs[2][0], 0.0f);
    EXPECT_EQ(regs[2][3], 0.0f);
    // 2.75 becomes 2, so the integer setter drops the fraction and does not round to 3.
    Call("shader_set_uniform_i_array", {a, BuiltinArg(ArrayOf(1, 2.75))}, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(regs[0][0], 2.0f) << "integers";
    ScriptValue empty = Undefined();
    // Writing to element 0 turns the value into an array with one row, and setting that row's
    // length to 0 makes it empty. This gives a real array without values, which is refused by
    // count; the plain number below is refused by type.
    ScriptValue_ElementForWrite(&empty, 0);
    empty.arr->rowsTable[0].length = 0;
    Call("shader_set_uniform_f_array", {a, BuiltinArg(empty)}, &error);
    EXPECT_NE(error.find("Illegal array count"), std::string::npos) << error;
    Call("shader_set_uniform_f_array", {a, 1}, &error);
    EXPECT_NE(error.find("Illegal argument type"), std::string::npos) << error;
}

TEST_F(ShadersRecord, MatrixArraysAreCountedInWholeMatrices) {
    Load({Pair("sh", kRecordVertex, kRecordPixel)});
    Call("shader_set", {0});
    int m = Shader_Current()->uMatrices;
    ASSERT_GE(m, 0);
    const ShaderConstant& cm = Shader_Current()->compiled.constants[m];
    std::string error;
    // Fifteen values are one short of a matrix and are refused. Forty hold two whole matrices, 32
    // values, and the last 8 are left over: two matrices of four registers are the 8 registers
    // expected below.
    ScriptValue fifteen = ArrayOf(15, 1.0), forty = ArrayOf(40, 2.0);
    Call("shader_set_uniform_matrix_array", {0, BuiltinArg(fifteen)}, &error);
    EXPECT_NE(error.find("Illegal array count"), std::string::npos) << error;
    size_t from = rec->Calls().size();
    Call("shader_set_uniform_matrix_array", {0, BuiltinArg(forty)}, &error);
    EXPECT_EQ(error, "");
    int registers = 0;
    // The counts are added up over the logged calls, so the test does not care whether the setter
    // writes both matrices at once or one by one.
    for (const std::string& line : CallsOf("SetVertexShaderConstantF", from)) {
        unsigned start = 0, count = 0;
        // The count is searched from the end of the line, because the values logged between it and
        // the start register may contain commas as well.
        size_t close = line.rfind(", ");
        ASSERT_EQ(sscanf(line.c_str(), "SetVertexShaderConstantF(%u", &start), 1) << line;
        ASSERT_EQ(sscanf(line.c_str() + close, ", %u)", &count), 1) << line;
        EXPECT_GE(start, cm.registerIndex);
        registers += int(count);
    }
    EXPECT_EQ(registers, 8);
    Call("shader_set_uniform_matrix_array", {0}, &error);
    EXPECT_NE(error.find("shader_set_uniform_matrix: Illegal argument count"), std::string::npos) << error;
}

TEST_F(ShadersRecord, ResettingWithNoShaderCurrentLeavesTheBatchOpen) {
    Load({Pair("sh", kRecordVertex, kRecordPixel)});
    Call("draw_rectangle", {0, 0, 9, 9, 0});
    // No shader is current yet, so this changes nothing and the rectangle stays in the batch: the
    // draw count is still 0. Flushing here would cost a game its batching on every needless reset.
    Call("shader_set", {-1});
    EXPECT_EQ(DrawCount(), 0u);
    Call("shader_set", {0});
    EXPECT_EQ(DrawCount(), 1u) << "making a shader current flushes";
    EXPECT_NE(rec->State().vertexShader, nullptr);
    // With a shader current the same call does have an effect: the device's vertex shader goes
    // back to none.
    Call("shader_set", {-1});
    EXPECT_EQ(rec->State().vertexShader, nullptr);
    std::string error;
    Call("shader_set", {5}, &error);
    EXPECT_NE(error.find("Illegal shader handle"), std::string::npos) << error;
    Call("shader_reset", {1}, &error);
    EXPECT_NE(error.find("Illegal argument count"), std::string::npos) << error;
}

TEST_F(ShadersRecord, EntriesOutsideTheChunkAreRefused) {
    ShaderChunkBytes good = BuildShaderChunk({Pair("sh", kRecordVertex, kRecordPixel)});
    struct Case {
        const char* what;
        // Counted in 32-bit words from the start of the chunk. Word 0 is the number of shaders,
        // word 1 the offset of the one entry, and that entry starts at word 2 with its name; its
        // attribute count is ten words further on, at byte 48.
        size_t word;
        uint32_t value;
    } cases[] = {
        {"count past the chunk", 0, 1000},
        {"entry offset past the chunk", 1, 0x7FFFFFF0},
        {"name past the data", 2, 0xFFFFFF00},
        {"attribute count past the chunk", 2 + 10, 0x40000000},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so one word is wrong at a time and the refusal can
        // be put down to that word.
        ShaderChunkBytes bytes = good;
        memcpy(bytes.data.data() + 4 * c.word, &c.value, 4);
        trace.Take();
        Shader_Load(bytes.data.data(), bytes.chunkLength, bytes.data.data(), bytes.data.size());
        EXPECT_EQ(Shader_Count(), 0) << c.what;
        EXPECT_NE(trace.text.find("SHDR"), std::string::npos) << c.what;
        Shader_FreeAll();
    }
    // The undamaged chunk loads after all the refusals. This shows that the changed words were the
    // reason for them and that a refused chunk does not keep the loader from taking the next one.
    Shader_Load(good.data.data(), good.chunkLength, good.data.data(), good.data.size());
    EXPECT_EQ(Shader_Count(), 1);
}

}  // namespace
