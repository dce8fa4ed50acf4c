// The "3D.." group on the recording device: the built-ins called by name, the
// matrices, switches and projections they leave, the vertices of primitives
// and shapes, the lights sent to the device, and d3d models with their
// recorders and files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_D3D.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_3DPrimitive.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_Model.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/Run_Global.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Platform/MemoryManager.h"
#include "tests/BuiltinCall.h"
#include "tests/FileSandbox.h"
#include "tests/GraphicsFixture.h"

namespace {

// Script colours carry red in the lowest byte, the device's in the third. The checks below
// therefore expect c_red as 0x..FF0000 on the device side.
constexpr double c_red = 0x0000FF, c_lime = 0x00FF00, c_white = 0xFFFFFF;

// Compares bits, not values: 0.0 and -0.0 count as different. It suits the tests that ask for the
// very same matrix back, not those that compare two ways of computing one.
bool SameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Gives the first row with the name, or -1. Because it stops at the first, asking for a row's own
// name and getting that row's index back also shows that no earlier row has the same name.
int RowOf(const char* name) {
    for (int i = 0; i < D3DFunctionTableCount; ++i)
        if (std::strcmp(D3DFunctionTable[i].name, name) == 0) return i;
    return -1;
}

TEST(D3DRegistry, NinetyThreeRowsInTheTablesOrderWithSharedAliases) {
    // Emptied first, so that the count below is that of this table alone and not of what other
    // tests have registered.
    Code_Function_Free();
    InitD3DFunctions();
    ASSERT_EQ(D3DFunctionTableCount, 93);
    EXPECT_EQ(Code_Function_Count(), 93);
    int last = -1;
    for (int i = 0; i < D3DFunctionTableCount; ++i) {
        const BuiltinRow& row = D3DFunctionTable[i];
        EXPECT_EQ(RowOf(row.name), i) << row.name << " twice";
        EXPECT_NE(row.function, nullptr) << row.name;
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(row.name, &id)) << row.name;
        // Ids must rise in the table's order. Comparing with the last one catches a row registered
        // out of turn as well as one that shares its id with an earlier row.
        EXPECT_GT(id, last) << row.name;
        EXPECT_EQ(Code_Function_GetArgCount(id), row.argumentCount) << row.name;
        last = id;
    }
    struct Edge {
        const char* name;
        int row, count;
    };
    // Fixed points of the table, each with its row number and argument count. A row added or
    // removed in the middle shifts the numbers after it and shows up here, even if the total were
    // still right.
    const Edge edges[] = {
        {"d3d_start", 0, 0},           {"d3d_set_fog", 9, 4},
        {"d3d_vertex", 13, 3},         {"d3d_vertex_normal_texture_colour", 24, 10},
        {"d3d_draw_floor", 30, 9},     {"d3d_set_projection_ext", 32, 13},
        {"d3d_transform_vertex", 54, 3}, {"matrix_get", 55, 1},
        {"frustum_test_sphere", 60, 4}, {"d3d_light_enable", 64, 2},
        {"d3d_model_create", 65, 0},   {"d3d_model_vertex_normal_color", 80, 9},
        {"d3d_model_vertex_normal_texture", 81, 9}, {"d3d_model_floor", 89, 9},
        {"Zarn_EnableAlphaBlend", 90, 1}, {"draw_texture_flush", 92, 0},
    };
    for (const Edge& e : edges) {
        EXPECT_EQ(RowOf(e.name), e.row) << e.name;
        if (RowOf(e.name) >= 0) { EXPECT_EQ(D3DFunctionTable[RowOf(e.name)].argumentCount, e.count) << e.name; }
    }
    // The normal-colour model vertex has one spelling only.
    EXPECT_EQ(RowOf("d3d_model_vertex_normal_colour"), -1);
    // Both spellings must lead to the same function pointer; functions that merely behave alike
    // would not pass.
    const char* const pairs[][2] = {
        {"d3d_vertex_color", "d3d_vertex_colour"},
        {"d3d_vertex_normal_texture_color", "d3d_vertex_normal_texture_colour"},
        {"d3d_model_vertex_texture_color", "d3d_model_vertex_texture_colour"},
        {"Zarn_EnableAlphaBlend", "draw_enable_alphablend"},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(D3DFunctionTable[RowOf(p[0])].function, D3DFunctionTable[RowOf(p[1])].function) << p[0];
    Code_Function_Free();
}

// Runs the built-ins by name against a recording device. Call and CallArray make the call, Matrix
// and g_RenderStates show the state it left, and Drawn gives the draws that reached the device.
class D3D : public GraphicsRecordFixture {
protected:
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Code_Function_Free();
        InitD3DFunctions();
        Start();
        GR_D3D_SettingsInit();
        GR_D3D_SetViewPort(0, 0, 640, 480);
        // The two-dimensional default for a 640 by 480 view. Tests compare later projections with
        // the matrices set here, so the numbers in them must agree with these.
        GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
        Frame();
        // Taken after the first frame and before GR_Draw_Init, so TearDown can put back the draw
        // state that was there before the tests' white colour and alpha 1.
        saved = g_DrawState;
        GR_Draw_Init();
        GR_Draw_SetAlpha(1.0f);
        GR_Draw_SetColour(0xFFFFFF);
        // Dropped last, so that the log a test reads starts with its own calls and not with those
        // of the set-up.
        rec->ClearLog();
    }
    // Clears the global state that tests here leave behind: models, lights, transforms, frustum,
    // pending vertices, textures. The base fixture's TearDown comes last, after the models and
    // textures have been freed.
    void TearDown() override {
        D3DModel_FreeAll();
        GR_Light_Reset();
        GR_3D_Reset();
        GR_TransformStack_Clear();
        Frustum_Reset();
        g_Primitive3D = Primitive3DState();
        g_DrawingToSurface = false;
        g_DrawState = saved;
        GR_Texture_FreeAll();
        Code_Function_Free();
        GraphicsRecordFixture::TearDown();
    }
    static double Call(const char* name, const std::vector<BuiltinArg>& args = {}) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        return ScriptValue_AsReal(r.v);
    }
    // An array result as its reals.
    static std::vector<double> CallArray(const char* name, const std::vector<BuiltinArg>& args = {}) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        std::vector<double> out;
        // A result that is not an array, or one without rows, comes back empty. Tests that index
        // the result check its size first for that reason.
        if (ScriptValue_Kind(r.v) != VALUE_ARRAY || !r.v.arr || r.v.arr->rows < 1) return out;
        const ScriptArrayRow& row = r.v.arr->rowsTable[0];
        for (int i = 0; i < row.length; ++i) out.push_back(ScriptValue_AsReal(row.values[i]));
        return out;
    }
    // Slot 0 is the view, 1 the projection and 2 the world matrix, the same numbers matrix_get and
    // matrix_set take.
    static D3DMATRIX Matrix(int slot) {
        D3DMATRIX m;
        Graphics::GetMatrix(slot, &m);
        return m;
    }
    // Draws are batched, so the list is complete only after a flush. The call itself therefore
    // ends the current batch; a test that must show who flushed reads rec->Draws() directly.
    const RecordDraws& Drawn() {
        GraphicsFlush();
        return rec->Draws();
    }
    DrawState saved;
};

// ---- Transforms ------------------------------------------------------------------------

TEST_F(D3D, RotationAboutZEqualsTheBuiltMatrix) {
    Call("d3d_transform_set_rotation_z", {90});
    std::vector<double> world = CallArray("matrix_get", {2});
    // The nine numbers are three for the translation, three for the rotation and three for the
    // scaling, so the 90 in sixth place is the turn about z.
    std::vector<double> built = CallArray("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1});
    ASSERT_EQ(world.size(), 16u);
    ASSERT_EQ(built.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(world[i], built[i], 1e-6) << i;
    // Elements 1 and 4 are the first row's second and the second row's first. With points as row
    // vectors, (1, 0, 0) goes to (0, -1, 0): a turn that looks counter-clockwise when y points
    // down.
    EXPECT_NEAR(world[1], -1, 1e-6);
    EXPECT_NEAR(world[4], 1, 1e-6);
    EXPECT_NEAR(world[0], 0, 1e-6);
    EXPECT_NEAR(world[5], 0, 1e-6);
    // The axis form turns the same way for (0, 0, 1); a zero axis does not turn.
    Call("d3d_transform_set_rotation_axis", {0, 0, 5, 90});
    std::vector<double> axis = CallArray("matrix_get", {2});
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(axis[i], world[i], 1e-6) << i;
    Call("d3d_transform_set_rotation_axis", {0, 0, 0, 90});
    EXPECT_EQ(CallArray("d3d_transform_vertex", {1, 2, 3}), (std::vector<double>{1, 2, 3}));
}

TEST_F(D3D, TranslationsAndTheOrderOfAddedTransforms) {
    Call("d3d_transform_set_translation", {10, 20, 30});
    EXPECT_EQ(CallArray("d3d_transform_vertex", {1, 2, 3}), (std::vector<double>{11, 22, 33}));
    // An added transform acts after the one already set. Turning (1, 0, 0) by 90 gives (0, -1),
    // and moving it by 5 gives (5, -1). Moving first gives (6, 0), which then turns to (0, -6).
    struct Case {
        const char* first;
        const char* then;
        std::vector<BuiltinArg> firstArgs, thenArgs;
        double x, y;
    } cases[] = {
        {"d3d_transform_set_rotation_z", "d3d_transform_add_translation", {90}, {5, 0, 0}, 5, -1},
        {"d3d_transform_set_translation", "d3d_transform_add_rotation_z", {5, 0, 0}, {90}, 0, -6},
    };
    for (const Case& c : cases) {
        Call(c.first, c.firstArgs);
        Call(c.then, c.thenArgs);
        std::vector<double> v = CallArray("d3d_transform_vertex", {1, 0, 0});
        ASSERT_EQ(v.size(), 3u);
        EXPECT_NEAR(v[0], c.x, 1e-5) << c.first;
        EXPECT_NEAR(v[1], c.y, 1e-5) << c.first;
        EXPECT_NEAR(v[2], 0, 1e-5) << c.first;
    }
}

TEST_F(D3D, TheStackHoldsFiftyOneAndAnEmptyPopChangesNothing) {
    EXPECT_EQ(Call("d3d_transform_stack_empty"), 1);
    EXPECT_EQ(Call("d3d_transform_stack_pop"), 0);
    EXPECT_EQ(Call("d3d_transform_stack_top"), 0);
    EXPECT_EQ(Call("d3d_transform_stack_discard"), 0);
    // Three different scales, so that a later look at one diagonal element shows whether this
    // matrix came back. The pop on the empty stack must leave it in place.
    Call("d3d_transform_set_scaling", {2, 3, 4});
    D3DMATRIX before = Matrix(2);
    EXPECT_EQ(Call("d3d_transform_stack_pop"), 0);
    EXPECT_EQ(SameMatrix(before, Matrix(2)), true);
    // 51 pushes succeed and the 52nd answers 0. All of them store the same scaling matrix.
    for (int i = 0; i < 51; ++i) EXPECT_EQ(Call("d3d_transform_stack_push"), 1) << i;
    EXPECT_EQ(Call("d3d_transform_stack_push"), 0);
    Call("d3d_transform_set_identity");
    // The top is copied to the world matrix without leaving the stack. The pop further down copies
    // and removes, the discard only removes, so 49 entries are left when the stack is asked
    // whether it is empty.
    EXPECT_EQ(Call("d3d_transform_stack_top"), 1);
    EXPECT_EQ(Matrix(2).m[1][1], 3.0f);
    Call("d3d_transform_set_identity");
    EXPECT_EQ(Call("d3d_transform_stack_pop"), 1);
    EXPECT_EQ(Matrix(2).m[2][2], 4.0f);
    EXPECT_EQ(Call("d3d_transform_stack_discard"), 1);
    EXPECT_EQ(Call("d3d_transform_stack_empty"), 0);
    Call("d3d_transform_stack_clear");
    EXPECT_EQ(Call("d3d_transform_stack_empty"), 1);
}

TEST_F(D3D, MatrixSetAndMultiplyRoundTrip) {
    std::vector<double> t = CallArray("matrix_build", {1, 2, 3, 0, 0, 0, 1, 1, 1});
    std::vector<double> s = CallArray("matrix_build", {0, 0, 0, 0, 0, 0, 2, 2, 2});
    BuiltinResult a, b, product;
    CallBuiltinArgs(&a, "matrix_build", {1, 2, 3, 0, 0, 0, 1, 1, 1});
    CallBuiltinArgs(&b, "matrix_build", {0, 0, 0, 0, 0, 0, 2, 2, 2});
    // The left matrix acts first. With the operands exchanged, the origin would stay put under the
    // scaling and end at (1, 2, 3) instead of (2, 4, 6).
    CallBuiltin(&product, "matrix_multiply", {a.v, b.v});
    BuiltinResult ignored;
    CallBuiltin(&ignored, "matrix_set", {Real(2), product.v});
    // A translation then a scaling: (0, 0, 0) lands at (2, 4, 6).
    EXPECT_EQ(CallArray("d3d_transform_vertex", {0, 0, 0}), (std::vector<double>{2, 4, 6}));
}

// ---- Switches --------------------------------------------------------------------------

TEST_F(D3D, ARepeatedStartDoesNotBreakTheBatch) {
    Call("d3d_start");
    rec->ClearLog();
    GR_Draw_Rectangle(0, 0, 10, 10, false);
    // A second start in the same mode must not send the first rectangle off. Two rectangles of two
    // triangles each then share one draw of 12 vertices.
    EXPECT_EQ(Call("d3d_start"), 1);
    GR_Draw_Rectangle(20, 0, 30, 10, false);
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].vertexCount, 12u);
}

TEST_F(D3D, EndTurnsTheDepthTestOffAndDepthFollowsTheMode) {
    Call("d3d_start");
    EXPECT_EQ(g_RenderStates.GetRenderState(1), 1u);
    Call("d3d_set_hidden", {1});
    EXPECT_EQ(Call("d3d_end"), 1);
    EXPECT_EQ(g_RenderStates.GetRenderState(1), 0u);
    // Outside the 3D mode the depth stays at 0 whatever is asked for. Inside it, the value is held
    // between -16000 and 16000, and NaN becomes 0.
    Call("d3d_set_depth", {20000});
    EXPECT_EQ(GR_Depth, 0.0f);
    Call("d3d_start");
    Call("d3d_set_depth", {20000});
    EXPECT_EQ(GR_Depth, 16000.0f);
    Call("d3d_set_depth", {-20000});
    EXPECT_EQ(GR_Depth, -16000.0f);
    Call("d3d_set_depth", {std::nan("")});
    EXPECT_EQ(GR_Depth, 0.0f);
    Call("d3d_set_depth", {12.5});
    EXPECT_EQ(GR_Depth, 12.5f);
    // Each row names the render state slot and the values for on and off. Shading does not switch
    // between 1 and 0 but between 2 and 1, and culling uses 2 for on.
    struct Case {
        const char* name;
        int slot;
        uint32_t on, off;
    } cases[] = {
        {"d3d_set_culling", 8, 2, 0}, {"d3d_set_shading", 3, 2, 1},
        {"d3d_set_zwriteenable", 4, 1, 0}, {"d3d_set_lighting", 21, 1, 0},
    };
    for (const Case& c : cases) {
        Call(c.name, {1});
        EXPECT_EQ(g_RenderStates.GetRenderState(c.slot), c.on) << c.name;
        Call(c.name, {0});
        EXPECT_EQ(g_RenderStates.GetRenderState(c.slot), c.off) << c.name;
    }
    Call("d3d_end");
}

TEST_F(D3D, FogInOrthographicAndPerspectiveRanges) {
    Call("d3d_set_fog", {1, c_red, 1, 32000});
    GraphicsFlush();
    EXPECT_EQ(g_RenderStates.GetRenderState(13), 1u);
    EXPECT_EQ(g_RenderStates.GetRenderState(16), 3u);
    EXPECT_EQ(g_RenderStates.GetRenderState(15), 0xFFFF0000u);
    float start, end;
    // Direct3D keeps fog distances as the bits of a float in an integer state, so they are copied
    // bytewise and not converted.
    std::memcpy(&start, &rec->State().renderStates[D3DRS_FOGSTART], 4);
    std::memcpy(&end, &rec->State().renderStates[D3DRS_FOGEND], 4);
    // In an orthographic projection the device gets the range 0 to 1 whatever was asked for. The
    // range of the call is kept, and changing to a perspective projection alone, without another
    // fog call, brings 1 and 32000 to the states.
    EXPECT_EQ(start, 0.0f);
    EXPECT_EQ(end, 1.0f);
    Call("d3d_set_projection_perspective", {0, 0, 640, 480, 0});
    uint32_t one, far;
    float f1 = 1.0f, f2 = 32000.0f;
    std::memcpy(&one, &f1, 4);
    std::memcpy(&far, &f2, 4);
    EXPECT_EQ(g_RenderStates.GetRenderState(17), one);
    EXPECT_EQ(g_RenderStates.GetRenderState(18), far);
    Call("d3d_set_fog", {1, c_red, 0, 40000});
    // The distance goes through a signed 16-bit number: 40000 does not fit, and 40000 - 65536 =
    // -25536.
    EXPECT_EQ(GR_3D_GetSettings().fogEnd, -25536.0f);
    Call("d3d_set_fog", {0, c_red, 0, 1});
    EXPECT_EQ(g_RenderStates.GetRenderState(13), 0u);
}

TEST_F(D3D, AlphaBlendSwitchAndItsArgumentChecks) {
    std::string error;
    ScriptValue r = CallBuiltinRaising("draw_enable_alphablend", {"x"}, nullptr, &error);
    EXPECT_NE(error.find("Illegal argument type: true/false expected"), std::string::npos) << error;
    EXPECT_EQ(r.real, 0);
    r = CallBuiltinRaising("draw_enable_alphablend", {0}, nullptr, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_RenderStates.GetRenderState(12), 0u);
    // The other spelling reaches the same switch. A real need not be 0 or 1 to serve as true: 1.7
    // turns blending on.
    CallBuiltinRaising("Zarn_EnableAlphaBlend", {1.7}, nullptr, &error);
    EXPECT_EQ(g_RenderStates.GetRenderState(12), 1u);
    CallBuiltinRaising("draw_enable_alphablend", {1, 1}, nullptr, &error);
    EXPECT_NE(error.find("Illegal argument count"), std::string::npos) << error;
    GR_Draw_Rectangle(0, 0, 1, 1, false);
    EXPECT_EQ(Call("draw_texture_flush"), 0);
    // Reads the list without Drawn, which would flush by itself. The rectangle can be in it only
    // because draw_texture_flush sent it.
    EXPECT_EQ(rec->Draws().size(), 1u);
}

using D3DDeathTest = D3D;

// A fatal error stops the run: the game is asked to end and later errors are
// not reported. The state is the child's; its exit code tells what it saw.
void ExpectFatal(const char* name, std::initializer_list<ScriptValue> args, const char* message) {
    BuiltinResult r;
    CallBuiltin(&r, name, args);
    // Wants the stop flag, the request to end the game and both texts in the last error.
    // g_ErrorLast is checked for null first, since strstr may not be given a null pointer.
    bool stopped = g_FatalStop && RoomRequest == ROOM_REQUEST_ABORT && g_ErrorLast &&
                   std::strstr(g_ErrorLast, message) && std::strstr(g_ErrorLast, "FATAL ERROR");
    // 3 means that everything was as expected and 4 that something was missing. Neither is 0 or 1,
    // so a child that ended in some other ordinary way is not taken for a success.
    std::exit(stopped ? 3 : 4);
}

TEST_F(D3DDeathTest, MatrixErrorsAreFatal) {
    // In this style the child process starts the test program afresh and runs this test up to its
    // own EXPECT_EXIT. What is prepared before that statement is therefore built again in the
    // child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BuiltinResult short15;
    CallBuiltinArgs(&short15, "matrix_build", {0, 0, 0, 0, 0, 0, 1, 1, 1});
    ScriptValue_ElementForWrite(&short15.v, 0);
    short15.v.arr->rowsTable[0].length = 15;  // the first row cut to 15 elements
    D3DMATRIX before = Matrix(1);
    EXPECT_EXIT(ExpectFatal("matrix_set", {Real(1), short15.v}, "Illegal matrix"), ::testing::ExitedWithCode(3),
                "Illegal matrix");
    // Back to the full 16 elements before the result releases the array. The checks that follow do
    // not use the shortened matrix.
    short15.v.arr->rowsTable[0].length = 16;
    EXPECT_EXIT(ExpectFatal("matrix_get", {Real(3)}, "Illegal matrix type"), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(ExpectFatal("matrix_get", {Str("a")}, "Illegal argument type"), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(ExpectFatal("matrix_multiply", {Real(1), Real(2)}, "Illegal argument type"),
                ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(ExpectFatal("matrix_build", {Real(1), Real(2)}, "Illegal argument count or type"),
                ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(ExpectFatal("d3d_transform_vertex", {Real(1), Real(2)}, "Illegal argument count or type"),
                ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(ExpectFatal("frustum_test_sphere", {Real(1)}, "Illegal argument count"),
                ::testing::ExitedWithCode(3), "");
    // Here, in the parent, nothing happened.
    EXPECT_TRUE(SameMatrix(before, Matrix(1)));
}

// ---- Projections and the frustum ----------------------------------------------------------

TEST_F(D3D, OrthographicProjectionEqualsTheTwoDimensionalDefault) {
    D3DMATRIX view = Matrix(0), projection = Matrix(1);
    // A change to perspective comes in between, so that the orthographic call has to build both
    // matrices again. They must then match the fixture's default to the bit.
    Call("d3d_set_projection_perspective", {0, 0, 640, 480, 0});
    Call("d3d_set_projection_ortho", {0, 0, 640, 480, 0});
    EXPECT_EQ(SameMatrix(view, Matrix(0)), true);
    EXPECT_EQ(SameMatrix(projection, Matrix(1)), true);
    EXPECT_TRUE(GR_3D_GetViewCullingOverride());
    EXPECT_TRUE(GR_3D_GetSettings().orthographic);
}

TEST_F(D3D, PerspectiveProjectionLooksFromItsWidthAway) {
    Call("d3d_set_projection_ortho", {0, 0, 640, 480, 0});
    Call("d3d_set_projection_perspective", {0, 0, 640, 480, 0});
    EXPECT_FALSE(GR_3D_GetViewCullingOverride());
    D3DMATRIX v = Matrix(0), p = Matrix(1);
    // The eye (320, 240, -640) goes to the origin.
    EXPECT_NEAR(v.m[3][0], -320, 1e-3);
    EXPECT_NEAR(v.m[3][1], -240, 1e-3);
    EXPECT_NEAR(v.m[3][2], 640, 1e-3);
    EXPECT_NEAR(p.m[0][0], 2.0, 1e-5);
    EXPECT_NEAR(p.m[1][1], 2.6667, 1e-4);
    EXPECT_FALSE(GR_3D_GetSettings().orthographic);
}

TEST_F(D3D, ExtendedProjectionBuildsAFieldOfView) {
    Call("d3d_set_projection_ortho", {0, 0, 640, 480, 0});
    // The arguments are the eye, the point looked at, the up direction, the angle, the aspect and
    // the near and far distances.
    Call("d3d_set_projection_ext", {0, 0, -10, 0, 0, 0, 0, 1, 0, 60, 4.0 / 3.0, 1, 1000});
    D3DMATRIX p = Matrix(1);
    // From the cotangent of half of 60 degrees, 1.732051, which is the y scale; divided by the
    // aspect 4/3 it gives 1.299038 for x. The depth terms are 1000 / 999 = 1.001001 and the same
    // times minus the near distance 1.
    EXPECT_NEAR(p.m[0][0], 1.299038, 1e-5);
    EXPECT_NEAR(p.m[1][1], 1.732051, 1e-5);
    EXPECT_NEAR(p.m[2][2], 1.001001, 1e-5);
    EXPECT_NEAR(p.m[3][2], -1.001001, 1e-5);
    EXPECT_FALSE(GR_3D_GetViewCullingOverride());
    EXPECT_EQ(GR_3D_GetSettings().zNear, 1.0f);
    EXPECT_EQ(GR_3D_GetSettings().zFar, 1000.0f);
}

TEST_F(D3D, FrustumTestsSpheresAgainstTheBuiltPlanes) {
    // Before a frustum is built the answer is 0, even for a small sphere near the origin.
    EXPECT_EQ(Call("frustum_test_sphere", {1, 1, 1, 0.1}), 0);
    Call("d3d_set_projection_ext", {0, 0, -10, 0, 0, 0, 0, 1, 0, 60, 1, 1, 100});
    EXPECT_EQ(Call("frustum_build"), 0);
    // The eye at z -10 looks towards +z with near 1 and far 100, so the planes lie at z -9 and 90.
    // A sphere counts as inside when it reaches over a plane: at -9.5 with radius 1 its centre is
    // 0.5 outside, at 95 with radius 10 it is 5 outside, and both pass.
    struct Case {
        double x, y, z, r, inside;
    } cases[] = {{0, 0, 0, 1, 1}, {0, 0, -9.5, 1, 1}, {0, 0, -20, 1, 0}, {1000, 0, 0, 1, 0}, {0, 0, 95, 10, 1},
                 {0, 0, 200, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Call("frustum_test_sphere", {c.x, c.y, c.z, c.r}), c.inside) << c.x << " " << c.z;
    // A degenerate view rejects nothing rather than everything.
    D3DMATRIX zero{};
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, zero);
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, zero);
    Call("frustum_build");
    EXPECT_EQ(Call("frustum_test_sphere", {5, 5, 5, 1}), 1);
}

TEST_F(D3D, DegenerateInputsGiveFiniteMatrices) {
    const double nan = std::nan("");
    Call("d3d_transform_set_rotation_axis", {0, 0, 0, 45});
    Call("d3d_transform_add_rotation_axis", {nan, 1, 0, 45});
    // Eye and target are the same point and the up direction is zero, so neither a viewing
    // direction nor a sideways one can be normalised.
    Call("d3d_set_projection", {1, 1, 1, 1, 1, 1, 0, 0, 0});
    // Projections of no extent leave the one before them.
    Call("d3d_set_projection_ext", {0, 0, -10, 0, 0, 0, 0, 1, 0, 60, 1, 5, 5});
    Call("d3d_set_projection_ext", {0, 0, -10, 0, 0, 0, 0, 1, 0, nan, 0, 1, 100});
    Call("d3d_set_projection_ortho", {0, 0, 0, 0, 0});
    Call("d3d_set_projection_perspective", {0, 0, 0, 480, 0});
    // View, projection and world are looked at together after all the calls above, since a single
    // NaN would stay in a matrix through the later multiplications.
    for (int slot : {0, 1, 2})
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(Matrix(slot).m[i / 4][i % 4])) << slot << " " << i;
    // A shape of NaN coordinates draws without harm.
    Call("d3d_draw_block", {nan, 0, 0, 1, 1, 1, -1, 1, 1});
    Call("d3d_draw_cylinder", {0, 0, 0, 1e30, 1, 1, -1, 1, 1, 1, 1e12});
    // One draw for the block and three for the closed cylinder: a cap, the side and the other cap.
    // The huge step count is held to the greatest one allowed, so it does not change the number of
    // draws.
    EXPECT_EQ(Drawn().size(), 4u);
}

// ---- Primitives ------------------------------------------------------------------------

// Compiled game code calls the vertex writers through their real forms: each
// must write the vertex its row's function writes from the same numbers, to
// the bit, whatever the numbers (halves, colours past 24 bits, NaN, reals no
// float holds), and give the 0 a result made for the call reads.
TEST_F(D3D, VertexFormsWriteTheVerticesTheirRowsWrite) {
    const double nan = std::nan(""), edges[] = {0.5,        -2.5,        -0.0,        1e300, nan,
                                                16777215.5, 4294967296.0, 2147483648.5, -1.0,  0.3};
    const char* const rows[] = {"d3d_vertex",
                                "d3d_vertex_colour",
                                "d3d_vertex_texture",
                                "d3d_vertex_texture_colour",
                                "d3d_vertex_normal",
                                "d3d_vertex_normal_colour",
                                "d3d_vertex_normal_texture",
                                "d3d_vertex_normal_texture_colour"};
    // A small entry away from the page's corner, on a page whose sides differ. A form that skipped
    // the mapping, or exchanged its axes, would then give other texture coordinates than its row.
    Texture3D page;
    page.id = 0;
    page.hasEntry = true;
    page.entryX = 2, page.entryY = 3, page.entryWidth = 8, page.entryHeight = 5;
    page.textureWidth = 16, page.textureHeight = 32;
    for (const char* name : rows) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
        const int argc = Code_Function_GetArgCount(id);
        const RealBuiltinForm* form = Function_RealFormOf(id, argc);
        ASSERT_NE(form, nullptr) << name;
        for (int place = 0; place < argc; ++place)
            for (double edge : edges) {
                // One argument at a time takes an edge value while the others stay at 2, so a
                // mismatch points to the place named in the message.
                std::vector<double> reals(static_cast<size_t>(argc), 2.0);
                reals[static_cast<size_t>(place)] = edge;
                GR_3D_PrimitiveBegin(PRIM_TRIANGLELIST, -1);
                // A page's mapping of the coordinates applies to both alike.
                if (place % 2) g_Primitive3D.texture = page;
                BuiltinResult byRow;
                // The vertex functions leave the result they are handed untouched, which -99 makes
                // visible. The real form has no such result and gives 0 itself.
                byRow.v.real = -99;
                CallBuiltinReals(&byRow, id, nullptr, nullptr, reals);
                const double byForm = form->real(nullptr, nullptr, argc, reals.data());
                ASSERT_EQ(g_Primitive3D.count, 2) << name;
                // The row's function wrote the first vertex and the real form the second.
                // Comparing bytes also covers NaN, which is unequal to itself by value, and the
                // sign of zero.
                EXPECT_EQ(std::memcmp(&g_Primitive3D.vertices[0], &g_Primitive3D.vertices[1],
                                      sizeof g_Primitive3D.vertices[0]),
                          0)
                    << name << " with " << edge << " in place " << place;
                EXPECT_EQ(byRow.v.real, -99.0) << name;
                EXPECT_EQ(byForm, 0.0) << name;
                // Drops the two vertices without ending the primitive, so nothing is drawn and the
                // next round starts with an empty buffer.
                g_Primitive3D = Primitive3DState();
            }
    }
}

TEST_F(D3D, LongStripsContinueAndListsBreakOnWholePrimitives) {
    Call("d3d_primitive_begin", {5});
    for (int i = 0; i < 1500; ++i) Call("d3d_vertex", {i, i % 2, 0});
    Call("d3d_primitive_end");
    // The buffer holds 1000 vertices. A strip continues from its last two, so the second draw
    // starts with 998 and 999 and adds the 500 that were left: 502 in all.
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[0].vertexCount, 1000u);
    EXPECT_EQ(Drawn()[1].vertexCount, 502u);
    EXPECT_EQ(Drawn()[1].Float(0, 0), 998.0f);
    EXPECT_EQ(Drawn()[1].Float(1, 0), 999.0f);
    EXPECT_EQ(Drawn()[1].Float(2, 0), 1000.0f);
    // An odd cut doubles the first carried vertex to keep the winding.
    GR_3D_PrimitiveBegin(PRIM_TRIANGLESTRIP, -1);
    for (int i = 0; i < 999; ++i) GR_3D_Vertex(float(i), 0, 0);
    // After 999 vertices the next triangle is number 997, an odd one with reversed winding.
    // Starting over with 997, 997, 998 makes triangle 0 empty and puts the next real one at number
    // 1, odd again, so its winding is unchanged.
    GR_3D_PrimitiveFlushFull();
    EXPECT_EQ(g_Primitive3D.count, 3);
    EXPECT_EQ(g_Primitive3D.vertices[0].x, 997.0f);
    EXPECT_EQ(g_Primitive3D.vertices[1].x, 997.0f);
    EXPECT_EQ(g_Primitive3D.vertices[2].x, 998.0f);

    GraphicsFlush();
    rec->ClearLog();
    Call("d3d_primitive_begin", {4});
    // 1000 is no multiple of 3, so a full list is cut at 999 and one vertex carries over. That
    // lone vertex makes no triangle, which leaves 333.
    for (int i = 0; i < 1000; ++i) Call("d3d_vertex", {i, 0, 0});
    Call("d3d_primitive_end");
    // One list: the piece of 999 and the last vertex share a batch, which
    // draws whole triangles.
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].primitiveCount, 333u);
    EXPECT_EQ(g_Primitive3D.count, 1);
    // A fan keeps its centre; a line strip its last point.
    GR_3D_PrimitiveBegin(PRIM_TRIANGLEFAN, -1);
    for (int i = 0; i < 1000; ++i) GR_3D_Vertex(float(i), 0, 0);
    GR_3D_Vertex(1000, 0, 0);
    // The 1001st vertex finds the buffer full. The centre 0 and the last rim vertex 999 are
    // carried, then the new one is added; without both, the triangle across the cut would be lost.
    EXPECT_EQ(g_Primitive3D.count, 3);
    EXPECT_EQ(g_Primitive3D.vertices[0].x, 0.0f);
    EXPECT_EQ(g_Primitive3D.vertices[1].x, 999.0f);
    GR_3D_PrimitiveBegin(PRIM_LINESTRIP, -1);
    for (int i = 0; i <= 1000; ++i) GR_3D_Vertex(float(i), 0, 0);
    EXPECT_EQ(g_Primitive3D.count, 2);
    EXPECT_EQ(g_Primitive3D.vertices[0].x, 999.0f);
    // Flushed with too few to carry: the buffer starts empty.
    GR_3D_PrimitiveBegin(PRIM_TRIANGLESTRIP, -1);
    GR_3D_Vertex(0, 0, 0);
    GR_3D_PrimitiveFlushFull();
    EXPECT_EQ(g_Primitive3D.count, 0);
}

// The lowest bit of the colour, in its blue byte, tells the two kinds of vertex apart: cleared for
// the current draw colour, set for an explicit one. White becomes 0xFFFFFFFE and an explicit black
// 0xFF000001.
TEST_F(D3D, VertexColoursMarkTheDrawColourAndExplicitOnes) {
    Call("d3d_primitive_begin", {1});
    Call("d3d_vertex", {1, 2, 3});
    Call("d3d_vertex_colour", {0, 0, 0, 0, 1});
    Call("d3d_vertex_normal_texture_colour", {0, 0, 0, 0, 0, 1, 0.5, 0.5, c_red, 0.5});
    Call("d3d_primitive_end");
    ASSERT_EQ(Drawn().size(), 1u);
    const RecordDraw& d = Drawn()[0];
    EXPECT_EQ(d.stride, 36u);
    EXPECT_EQ(d.Word(0, 24), 0xFFFFFFFEu);
    EXPECT_EQ(d.Word(1, 24), 0xFF000001u);
    // Alpha 0.5 gives 0x7F, and c_red puts 0xFF into the device's red byte. The last 1 is the mark
    // of an explicit colour, not blue.
    EXPECT_EQ(d.Word(2, 24), 0x7FFF0001u);
    EXPECT_EQ(d.Float(2, 20), 1.0f);
    EXPECT_EQ(d.Float(2, 28), 0.5f);
}

TEST_F(D3D, PageEntriesMapTextureCoordinates) {
    int slot = GR_Texture_Create(256, 128, false);
    ASSERT_GE(slot, 0);
    TexturePageEntry entry{64, 32, 32, 16, 0, 0, 32, 16, 32, 16, int16_t(slot)};
    int64_t handle = GR_Texture_EntryHandle(&entry);
    GR_3D_PrimitiveBegin(PRIM_POINTLIST, handle);
    GR_3D_VertexTexture(0, 0, 0, 0.5f, 0.5f);
    GR_3D_Vertex(0, 0, 0);
    GR_3D_PrimitiveEnd();
    ASSERT_EQ(Drawn().size(), 1u);
    // The entry starts at (64, 32), is 32 by 16 and lies on a page of 256 by 128. Its middle is
    // (64 + 16) / 256 = 0.3125 across and (32 + 8) / 128 = 0.3125 down.
    EXPECT_EQ(Drawn()[0].Float(0, 28), 0.3125f);
    EXPECT_EQ(Drawn()[0].Float(0, 32), 0.3125f);
    // The second vertex was given without texture coordinates. It keeps 0 and is not moved to the
    // entry's corner, which would be 64 / 256 = 0.25.
    EXPECT_EQ(Drawn()[0].Float(1, 28), 0.0f);
    EXPECT_EQ(Drawn()[0].state.textures[0], GR_Texture_GetDeviceTexture(slot)->texture);
    // The handle stands for a local variable, so it has to be forgotten before the entry goes out
    // of scope.
    GR_Texture_ForgetEntry(&entry);
}

TEST_F(D3DDeathTest, TexturesThatNameNothingAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An index without a texture, a negative one other than the -1 for no texture, one far beyond
    // those in use, and 2 to the power of 40, which no 32-bit index holds.
    for (double value : {5.0, -2.0, 20000.0, 1099511627776.0}) {
        EXPECT_EXIT(Call("d3d_primitive_begin_texture", {4, value}), ::testing::ExitedWithCode(1),
                    "Illegal texture supplied.")
            << value;
        EXPECT_EXIT(Call("d3d_draw_block", {0, 0, 0, 1, 1, 1, value, 1, 1}), ::testing::ExitedWithCode(1),
                    "Illegal texture supplied.")
            << value;
    }
}

TEST_F(D3D, ShapesBuildTheirPiecesAndGiveTheRepeatBack) {
    // The counts are the vertices of each draw, and an empty list means a shape without area that
    // draws nothing. A cylinder's side takes two vertices for each step plus two to close it: 2
    // steps are held at 3 and give 8, 500 are held at 128 and give 258. A cap is a fan of the
    // centre, the steps and one to close, so 24 steps give 26.
    struct Case {
        const char* name;
        std::vector<BuiltinArg> args;
        std::vector<uint32_t> counts;
        D3DPRIMITIVETYPE first;
    } cases[] = {
        {"d3d_draw_block", {0, 0, 0, 10, 10, 10, -1, 1, 1}, {36}, D3DPT_TRIANGLELIST},
        {"d3d_draw_cylinder", {0, 0, 0, 10, 10, 10, -1, 1, 1, 0, 2}, {8}, D3DPT_TRIANGLESTRIP},
        {"d3d_draw_cylinder", {0, 0, 0, 10, 10, 10, -1, 1, 1, 0, 500}, {258}, D3DPT_TRIANGLESTRIP},
        {"d3d_draw_cylinder", {0, 0, 0, 10, 10, 10, -1, 1, 1, 1, 24}, {26, 50, 26}, D3DPT_TRIANGLEFAN},
        {"d3d_draw_cone", {0, 0, 0, 10, 10, 10, -1, 1, 1, 1, 8}, {18, 10}, D3DPT_TRIANGLESTRIP},
        {"d3d_draw_ellipsoid", {0, 0, 0, 10, 10, 10, -1, 1, 1, 24},
         std::vector<uint32_t>(12, 50), D3DPT_TRIANGLESTRIP},
        {"d3d_draw_wall", {0, 0, 0, 10, 0, 10, -1, 1, 1}, {4}, D3DPT_TRIANGLEFAN},
        {"d3d_draw_wall", {3, 4, 0, 3, 4, 10, -1, 1, 1}, {}, D3DPT_TRIANGLEFAN},
        {"d3d_draw_floor", {0, 0, 0, 10, 10, 0, -1, 1, 1}, {4}, D3DPT_TRIANGLEFAN},
        {"d3d_draw_floor", {5, 0, 7, 5, 10, 7, -1, 1, 1}, {}, D3DPT_TRIANGLEFAN},
    };
    for (bool repeat : {false, true}) {
        for (const Case& c : cases) {
            GR_Texture_SetRepeat(repeat);
            // Stage 3 starts with the opposite setting, and still the last check wants the same
            // value on the eight stages: a shape gives back one setting for them together, not one
            // for each.
            GR_Texture_SetRepeatExt(3, !repeat);
            rec->ClearLog();
            Call(c.name, c.args);
            ASSERT_EQ(Drawn().size(), c.counts.size()) << c.name;
            int triangles = 0;
            for (size_t i = 0; i < c.counts.size(); ++i) {
                EXPECT_EQ(Drawn()[i].vertexCount, c.counts[i]) << c.name << " " << i;
                triangles += int(Drawn()[i].primitiveCount);
                // While the shape is drawn every stage repeats.
                EXPECT_EQ(Drawn()[i].state.textureStates->samplerStates[0][D3DSAMP_ADDRESSU],
                          uint32_t(D3DTADDRESS_WRAP));
            }
            if (!c.counts.empty()) { EXPECT_EQ(Drawn()[0].type, c.first) << c.name; }
            // 24 triangles in each cap and two for each of the 24 steps of the side: 24 + 48 + 24
            // = 96.
            if (std::string(c.name) == "d3d_draw_cylinder" && c.counts.size() == 3) { EXPECT_EQ(triangles, 96); }
            for (int stage = 0; stage < 8; ++stage)
                EXPECT_EQ(g_DrawState.repeat[stage], repeat) << c.name << " stage " << stage;
        }
    }
}

TEST_F(D3D, ShapeNormalsAndTextureCoordinates) {
    Call("d3d_draw_block", {0, 0, 0, 10, 20, 30, -1, 2, 3});
    // Float takes a vertex and a byte offset: the position is at 0, the normal at 12, the colour
    // at 24 and the texture coordinates at 28. A face has six vertices, so vertex 6 begins the
    // second one.
    const RecordDraw& d = Drawn()[0];
    // The first face lies at z1 and faces -z, the second at z2 facing +z.
    EXPECT_EQ(d.Float(0, 8), 0.0f);
    EXPECT_EQ(d.Float(0, 20), -1.0f);
    EXPECT_EQ(d.Float(2, 0), 10.0f);
    EXPECT_EQ(d.Float(2, 4), 20.0f);
    EXPECT_EQ(d.Float(2, 28), 2.0f);
    EXPECT_EQ(d.Float(2, 32), 3.0f);
    EXPECT_EQ(d.Float(6, 8), 30.0f);
    EXPECT_EQ(d.Float(6, 20), 1.0f);
    rec->ClearLog();
    // The wall runs along x, so its normal must lie along y. The two checks read the normal's x at
    // offset 12 and its y at 16.
    Call("d3d_draw_wall", {0, 0, 0, 10, 0, 5, -1, 1, 1});
    EXPECT_EQ(Drawn()[0].Float(0, 12), 0.0f);
    EXPECT_EQ(Drawn()[0].Float(0, 16), -1.0f);
    const double nan = std::nan("");
    rec->ClearLog();
    Call("d3d_draw_ellipsoid", {nan, 0, 0, 1, 1, 1, -1, 1, 1, nan});
    EXPECT_EQ(Drawn().size(), 2u);  // steps held at 3
}

// ---- Lights ----------------------------------------------------------------------------

TEST_F(D3D, LightsAreKeptForShadersAndSentToTheDevice) {
    EXPECT_EQ(Call("d3d_light_define_direction", {0, 0, 0, 2, c_white}), -1);
    // Shaders get the unit vector towards the light with 1 in the fourth place, the device gets
    // the direction the light travels. The given (0, 0, 2) therefore appears as -1 here and as 1
    // in the light that was sent.
    const float* d = g_LightState.direction[0];
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[1], 0.0f);
    EXPECT_EQ(d[2], -1.0f);
    EXPECT_EQ(d[3], 1.0f);
    const D3DLIGHT9& sent = rec->State().lighting->lights[0];
    EXPECT_EQ(sent.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(sent.Direction.z, 1.0f);
    EXPECT_EQ(sent.Diffuse.r, 1.0f);
    EXPECT_EQ(sent.Diffuse.a, 0.0f);
    // Defined but off: no colour for shaders.
    EXPECT_EQ(GR_Light_Uniforms().colour[0][0], 0.0f);
    Call("d3d_light_enable", {0, 1});
    EXPECT_TRUE(rec->State().lighting->lightEnabled[0]);
    EXPECT_EQ(GR_Light_Uniforms().colour[0][0], 1.0f);

    Call("d3d_light_define_point", {1, 10, 20, 30, 200, c_lime});
    const D3DLIGHT9& point = rec->State().lighting->lights[1];
    EXPECT_EQ(point.Type, D3DLIGHT_POINT);
    EXPECT_EQ(point.Diffuse.r, 0.0f);
    EXPECT_EQ(point.Diffuse.g, 1.0f);
    EXPECT_EQ(point.Diffuse.a, 0.0f);
    EXPECT_EQ(point.Position.y, 20.0f);
    EXPECT_EQ(point.Attenuation0, 1.0f);
    // The linear term is one over the range, 1 / 200 = 0.005. A range of 0 has no such quotient,
    // and the light below gets 0 for the term instead.
    EXPECT_FLOAT_EQ(point.Attenuation1, 0.005f);
    EXPECT_EQ(point.Attenuation2, 0.0f);
    Call("d3d_light_define_point", {2, 0, 0, 0, 0, c_lime});
    EXPECT_EQ(rec->State().lighting->lights[2].Attenuation1, 0.0f);

    // Cleared so that the empty log further down shows that a refused index, one above or one
    // below the range, stops the call before the device hears of it.
    rec->ClearLog();
    std::string error;
    CallBuiltinRaising("d3d_light_define_point", {8, 1, 2, 3, 4, c_red}, nullptr, &error);
    EXPECT_NE(error.find("Light index out of range - must be between 0 and 7 (inclusive)"), std::string::npos) << error;
    CallBuiltinRaising("d3d_light_enable", {-1, 1}, nullptr, &error);
    EXPECT_NE(error.find("Light index out of range - must be between 0 and 7 (inclusive)"), std::string::npos) << error;
    EXPECT_TRUE(rec->Calls().empty());

    Call("d3d_light_define_ambient", {c_red});
    // The ambient call also sets the material that the lights act on: white diffuse, ambient and
    // specular parts and no emission. The colour that was asked for goes to the render state
    // instead.
    const D3DMATERIAL9& m = rec->State().lighting->material;
    EXPECT_EQ(m.Diffuse.r, 1.0f);
    EXPECT_EQ(m.Ambient.b, 1.0f);
    EXPECT_EQ(m.Specular.g, 1.0f);
    EXPECT_EQ(m.Emissive.r, 0.0f);
    EXPECT_EQ(m.Power, 1.0f);
    EXPECT_EQ(rec->State().renderStates[D3DRS_AMBIENT], 0x00FF0000u);
    EXPECT_EQ(g_LightState.ambientColour, 0x0000FFu);
    // A zero direction stays at zero.
    Call("d3d_light_define_direction", {3, 0, 0, 0, c_white});
    EXPECT_EQ(rec->State().lighting->lights[3].Direction.z, 0.0f);
    EXPECT_EQ(g_LightState.direction[3][2], -0.0f);
}

TEST_F(D3D, LightsAndMaterialComeBackAfterAReset) {
    Call("d3d_light_define_ambient", {c_red});
    Call("d3d_light_define_direction", {4, 1, 0, 0, c_white});
    Call("d3d_light_enable", {4, 1});
    Call("d3d_set_lighting", {1});
    // Direct3D 9 puts lights, material and render states back to their defaults in a reset. What
    // is found afterwards must have been sent again from the engine's own copies; the scene is
    // closed first and opened again at the end.
    Graphics::EndScene();
    ASSERT_TRUE(GR_D3D_Reset());
    EXPECT_EQ(rec->State().lighting->lights[4].Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(rec->State().lighting->lights[4].Direction.x, 1.0f);
    EXPECT_TRUE(rec->State().lighting->lightEnabled[4]);
    EXPECT_EQ(rec->State().lighting->material.Power, 1.0f);
    EXPECT_EQ(rec->State().renderStates[D3DRS_AMBIENT], 0x00FF0000u);
    EXPECT_EQ(rec->State().renderStates[D3DRS_LIGHTING], 1u);
    Graphics::BeginScene();
}

// ---- Models ----------------------------------------------------------------------------

// The save area of a sandbox, kept for one test of another fixture.
struct SaveArea : FileSandbox {
    // GoogleTest leaves TestBody pure virtual. This empty body allows a fixture to be created as
    // an ordinary member of another one.
    void TestBody() override {}
    // SetUp and TearDown are not open to outside callers in a fixture, so these two pass the calls
    // on and let the owner choose when they happen.
    void Open() { FileSandbox::SetUp(); }
    void Close() { FileSandbox::TearDown(); }
};

// Adds a save area to the D3D fixture for tests that write and load model files. It opens after
// the graphics and closes before them, so the two are undone in reverse order.
class D3DModels : public D3D {
protected:
    void SetUp() override {
        D3D::SetUp();
        sandbox.Open();
    }
    void TearDown() override {
        sandbox.Close();
        D3D::TearDown();
    }
    SaveArea sandbox;
};

TEST_F(D3DModels, SavedLinesHaveTheFixedFormatAndReloadIntegers) {
    int m = int(Call("d3d_model_create"));
    Call("d3d_model_vertex_colour", {m, 1, 2, 3, 255, 0.5});
    Call("d3d_model_save", {m, "one.d3d"});
    int size = 0;
    // The buffer belongs to the caller, who gives it back with MemMgr_Free once the text has been
    // compared.
    void* data = LoadSave_ReadSaveFile("one.d3d", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(data), size_t(size)),
              "100\n1\n3     1.0000     2.0000     3.0000   255.0000     0.5000     0.0000     0.0000     0.0000"
              "     0.0000     0.0000\n");
    MemMgr_Free(data);
    int other = int(Call("d3d_model_create"));
    EXPECT_EQ(Call("d3d_model_load", {other, "one.d3d"}), 1);
    CD3DModel* loaded = D3DModel_Get(other);
    ASSERT_EQ(loaded->commands.size(), 1u);
    // The colour is written like the other numbers, as 255.0000, but must come back in the integer
    // member of the value. Read as a float it would leave other bits there.
    EXPECT_EQ(loaded->commands[0].values[3].i, 255);
    EXPECT_EQ(loaded->commands[0].values[4].f, 0.5f);
    // A closed cylinder keeps its flag and steps.
    Call("d3d_model_cylinder", {m, 0, 0, 0, 1, 1, 1, 1, 1, 1, 24});
    Call("d3d_model_save", {m, "two.d3d"});
    EXPECT_EQ(Call("d3d_model_load", {other, "two.d3d"}), 1);
    // The vertex and the cylinder, not three commands: a load replaces what the model held. The
    // pointer taken before is still used, as the model itself stays the same object.
    ASSERT_EQ(loaded->commands.size(), 2u);
    EXPECT_EQ(loaded->commands[1].values[8].i, 1);
    EXPECT_EQ(loaded->commands[1].values[9].i, 24);
    // Folders below the save area are made; the program folder is read too.
    Call("d3d_model_save", {m, "models/deep/three.d3d"});
    EXPECT_EQ(Call("d3d_model_load", {other, "models/deep/three.d3d"}), 1);
    EXPECT_EQ(loaded->commands.size(), 2u);
    const char program[] = "100\n1\n2 4 5 6\n";
    FILE* f = std::fopen("beside.d3d", "w");  // the current folder is the program folder
    ASSERT_NE(f, nullptr);
    std::fputs(program, f);
    std::fclose(f);
    EXPECT_EQ(Call("d3d_model_load", {other, "beside.d3d"}), 1);
    // The line in this file has three numbers after its kind instead of ten, so a short line is
    // accepted too. The z of the vertex is the third value.
    ASSERT_EQ(loaded->commands.size(), 1u);
    EXPECT_EQ(loaded->commands[0].values[2].f, 6.0f);
    // An argument of the wrong type, a text as the model or a number as the file name, answers -1.
    // That keeps it apart from the 0 for a file that cannot be used.
    EXPECT_EQ(Call("d3d_model_save", {"x", "two.d3d"}), -1);
    EXPECT_EQ(Call("d3d_model_load", {other, 3}), -1);
}

TEST_F(D3DModels, AMissingFileAnswersZeroWithAConsoleLine) {
    int m = int(Call("d3d_model_create"));
    EXPECT_EQ(Call("d3d_model_load", {m, "nothing.d3d"}), 0);
    EXPECT_NE(trace.text.find("d3d_model_load - unable to find file nothing.d3d\n"), std::string::npos)
        << trace.text;
}

TEST_F(D3DModels, DamagedFilesGiveADefinedModel) {
    // A wrong version, or a count that is missing, negative or no number, gives 0 and an empty
    // model. A count larger than the file is accepted and reading ends with the text. Lines whose
    // kind is 16, -1 or no number are passed over; a known kind with missing or unreadable values
    // still makes a command.
    struct Case {
        const char* text;
        int result;
        size_t commands;
    } cases[] = {
        {"101\n1\n2 1 2 3\n", 0, 0},
        {"100\n-4\n2 1 2 3\n", 0, 0},
        {"100\nmany\n2 1 2 3\n", 0, 0},
        {"100\n2000000000\n2 1 2 3\n", 1, 1},
        {"100\n5\n2 1 2 3\n\n\r\n1\n", 1, 2},
        {"100\n3\n16 1 2 3\n-1 0\n2 1 2 3\n", 1, 1},
        {"100\n2\nhello\n2 x y\n", 1, 1},
        {"100\r\n1\r\n0 9\r\n", 1, 1},
        {"100", 0, 0},
        {"", 0, 0},
        {"100\n1\n11 0 0 0 1 1 1 1 1 nan 1e30\n", 1, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(LoadSave_WriteSaveFile("bad.d3d", c.text, int(std::strlen(c.text))));
        int m = int(Call("d3d_model_create"));
        // Gives the model a vertex beforehand. The cases that expect 0 commands thus show that a
        // refused file empties the model too.
        Call("d3d_model_vertex", {m, 1, 1, 1});
        EXPECT_EQ(Call("d3d_model_load", {m, "bad.d3d"}), c.result) << c.text;
        EXPECT_EQ(D3DModel_Get(m)->commands.size(), c.commands) << c.text;
        // Whatever was read draws.
        Call("d3d_model_draw", {m, 0, 0, 0, -1});
    }
    // A kind outside 1..6 draws nothing.
    CD3DModel model;
    // The length 15 ends the text inside the second command, after "2 0 0". The first command's 9
    // is no primitive kind, and the check below wants it stored as 0.
    ASSERT_TRUE(model.LoadText("100\n3\n0 9\n2 0 0 0\n1\n", 15));
    EXPECT_EQ(model.commands[0].values[0].f, 0.0f);
}

TEST_F(D3DModels, BadIdsDoNothing) {
    // A negative id, one for which no model was made, and a number far too large for an integer.
    // None of the four calls may touch a model or draw.
    for (double id : {-1.0, 5.0, 1e300}) {
        Call("d3d_model_vertex", {id, 1, 2, 3});
        Call("d3d_model_draw", {id, 0, 0, 0, -1});
        Call("d3d_model_clear", {id});
        Call("d3d_model_destroy", {id});
    }
    int m = int(Call("d3d_model_create"));
    Call("d3d_model_destroy", {m});
    Call("d3d_model_vertex", {m, 1, 2, 3});
    EXPECT_EQ(D3DModel_Get(m), nullptr);
    EXPECT_EQ(int(Call("d3d_model_create")), m);  // the freed slot is reused
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(D3DModels, StripsAreRecordedAsTrianglesOfAlternateWinding) {
    GraphicsRecorder r(0xFFFFFFFE, -1, -1);
    VertexPosNormalColourTex v[5] = {};
    // The x of each vertex is a letter, so the order of the copied vertices can be read as a word:
    // abc, dcb, cde. The middle triangle is turned round because a strip reverses every second one
    // and a list does not.
    for (int i = 0; i < 5; ++i) v[i].x = float('a' + i);
    r.AddPrimitive(PRIM_TRIANGLESTRIP, 5, v);
    std::string order;
    for (const VertexPosNormalColourTex& t : r.triangles.vertices) order += char(t.x);
    EXPECT_EQ(order, "abcdcbcde");
    r.AddPrimitive(PRIM_LINESTRIP, 3, v);
    // Three points of a strip are two segments with two ends each. The fan of 2 below has no
    // triangle and adds nothing; the fan of 4 has two, which takes the 9 vertices to 15.
    EXPECT_EQ(r.lines.vertices.size(), 4u);
    r.AddPrimitive(PRIM_TRIANGLEFAN, 2, v);
    r.AddPrimitive(PRIM_TRIANGLEFAN, 4, v);
    EXPECT_EQ(r.triangles.vertices.size(), 15u);
    r.AddPrimitive(PRIM_POINTLIST, 2, v);
    EXPECT_EQ(r.points.vertices.size(), 2u);
}

TEST_F(D3DModels, RecordersPerTextureRecolourOnlyDrawColourVertices) {
    int slot = GR_Texture_Create(8, 8, false);
    int m = int(Call("d3d_model_create"));
    Call("d3d_model_primitive_begin", {m, 4});
    Call("d3d_model_vertex", {m, 0, 0, 0});
    Call("d3d_model_vertex_colour", {m, 1, 0, 0, 0, 1});
    Call("d3d_model_vertex", {m, 0, 1, 0});
    Call("d3d_model_primitive_end", {m});
    // Each texture gets a recorder of its own at its first draw: recorder 0 for -1 and recorder 1
    // for slot, both while the draw colour is still white.
    Call("d3d_model_draw", {m, 0, 0, 0, -1});
    Call("d3d_model_draw", {m, 0, 0, 0, slot});
    CD3DModel* model = D3DModel_Get(m);
    ASSERT_EQ(model->recorders.size(), 2u);
    GR_Draw_SetColour(0x0000FF);
    rec->ClearLog();
    Call("d3d_model_draw", {m, 0, 0, 0, -1});
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].Word(0, 24), 0xFFFF0000u);
    EXPECT_EQ(Drawn()[0].Word(1, 24), 0xFF000001u);  // c_black stays black
    EXPECT_EQ(Drawn()[0].Word(2, 24), 0xFFFF0000u);
    // Only the recorder that is drawn takes on the new colour. This one was not drawn since the
    // change and still has the marked white.
    EXPECT_EQ(model->recorders[1]->triangles.vertices[0].colour, 0xFFFFFFFEu);
    EXPECT_EQ(model->recorders[1]->textureId, slot);
    EXPECT_EQ(Drawn()[0].state.textures[0], nullptr);

    // Explicit colours only: nothing to recolour whatever the draw colour.
    int explicitOnly = int(Call("d3d_model_create"));
    Call("d3d_model_primitive_begin", {explicitOnly, 1});
    Call("d3d_model_vertex_colour", {explicitOnly, 1, 0, 0, c_lime, 1});
    Call("d3d_model_primitive_end", {explicitOnly});
    Call("d3d_model_draw", {explicitOnly, 0, 0, 0, -1});
    GR_Draw_SetColour(0xFFFFFF);
    rec->ClearLog();
    Call("d3d_model_draw", {explicitOnly, 0, 0, 0, -1});
    EXPECT_EQ(Drawn()[0].Word(0, 24), 0xFF00FF01u);
    // With no vertex that follows the draw colour the recorded vertices stay right after a change,
    // so no new buffer may be made for this draw.
    EXPECT_TRUE(rec->CallText().find("CreateVertexBuffer") == std::string::npos) << rec->CallText();
}

// Models and shapes drawn in a row repeat their textures without telling the
// device again each time; what comes after gets the setting from before back.
TEST_F(D3DModels, DrawsInARowSetTheRepeatOnce) {
    int m = int(Call("d3d_model_create"));
    Call("d3d_model_block", {m, 0, 0, 0, 1, 1, 1, 1, 1});
    struct Case {
        const char* name;
        std::vector<BuiltinArg> args;
    } cases[] = {
        {"d3d_model_draw", {double(m), 0, 0, 0, -1}},
        {"d3d_draw_block", {0, 0, 0, 10, 10, 10, -1, 1, 1}},
        {"d3d_draw_ellipsoid", {0, 0, 0, 10, 10, 10, -1, 1, 1, 8}},
    };
    for (const Case& c : cases) {
        GR_Texture_SetRepeat(false);
        // One draw before the log is cleared, so that the first change to repeating, which the
        // device does have to hear, is not counted among the three that follow.
        Call(c.name, c.args);
        rec->ClearLog();
        for (int i = 0; i < 3; ++i) Call(c.name, c.args);
        ASSERT_FALSE(Drawn().empty()) << c.name;
        for (const RecordDraw& d : Drawn())
            EXPECT_EQ(d.state.textureStates->samplerStates[0][D3DSAMP_ADDRESSU], uint32_t(D3DTADDRESS_WRAP))
                << c.name;
        // Between the draws the device hears nothing of it (a flush after the
        // last may give the setting back).
        const std::string calls = rec->CallText();
        // The first sampler call must come after the last draw. If there is none, find gives npos,
        // the largest possible value, and the check holds as well.
        EXPECT_GT(calls.find("SetSamplerState"), calls.rfind("DrawPrimitive")) << c.name << "\n" << calls;
        // The engine's own setting reads as clamped again at once, although the device may still
        // be repeating. The rectangle below shows that the two agree by the next draw that needs
        // it.
        for (int stage = 0; stage < 8; ++stage) EXPECT_FALSE(g_DrawState.repeat[stage]) << c.name;
        // A rectangle after them clamps again.
        rec->ClearLog();
        GR_Draw_Rectangle(0, 0, 4, 4, false);
        GraphicsFlush();
        ASSERT_EQ(Drawn().size(), 1u) << c.name;
        EXPECT_EQ(Drawn()[0].state.textureStates->samplerStates[0][D3DSAMP_ADDRESSU], uint32_t(D3DTADDRESS_CLAMP))
            << c.name;
    }
}

// Triangles, lines and points of a model are gathered into one buffer each. However many
// primitives were recorded, a draw then needs three calls at most.
TEST_F(D3DModels, LaterDrawsReuseTheBuffersInAtMostThreeDraws) {
    int m = int(Call("d3d_model_create"));
    Call("d3d_model_ellipsoid", {m, -1, -1, -1, 1, 1, 1, 1, 1, 8});
    Call("d3d_model_primitive_begin", {m, 2});
    Call("d3d_model_vertex", {m, 0, 0, 0});
    Call("d3d_model_vertex", {m, 1, 0, 0});
    Call("d3d_model_primitive_end", {m});
    Call("d3d_model_primitive_begin", {m, 1});
    Call("d3d_model_vertex", {m, 0, 0, 0});
    Call("d3d_model_primitive_end", {m});
    Call("d3d_transform_set_scaling", {2, 2, 2});
    D3DMATRIX world = Matrix(2);
    Call("d3d_model_draw", {m, 0, 0, 0, -1});
    // The first draw recorded the model and made its buffers. From here on the log must be free of
    // CreateVertexBuffer until the buffers are released.
    rec->ClearLog();
    Call("d3d_model_draw", {m, 10, 20, 30, -1});
    EXPECT_EQ(rec->CallText().find("CreateVertexBuffer"), std::string::npos) << rec->CallText();
    ASSERT_EQ(Drawn().size(), 3u);
    const D3DPRIMITIVETYPE kinds[3] = {D3DPT_TRIANGLELIST, D3DPT_LINELIST, D3DPT_POINTLIST};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Drawn()[size_t(i)].type, kinds[i]);
        EXPECT_EQ(Drawn()[size_t(i)].stride, 36u);
        // 0x152 is the sum of the Direct3D flags for position 0x2, normal 0x10, diffuse colour
        // 0x40 and one set of texture coordinates 0x100. They take 12 + 12 + 4 + 8 = 36 bytes, the
        // stride.
        EXPECT_EQ(Drawn()[size_t(i)].state.fvf, 0x152u);
        EXPECT_FALSE(Drawn()[size_t(i)].fromMemory);
        // Moved to the draw's place, then the world transform.
        EXPECT_EQ(Drawn()[size_t(i)].state.transforms->world.m[3][0], 20.0f);
        EXPECT_EQ(Drawn()[size_t(i)].state.transforms->world.m[3][2], 60.0f);
    }
    // Eight steps make four strips of 8 * 2 triangles, 64 in all.
    EXPECT_EQ(Drawn()[0].primitiveCount, 4u * 8u * 2u);
    // The place of the draw is mixed into the world matrix for that draw only; afterwards the
    // script's own matrix has to be back to the bit.
    EXPECT_EQ(SameMatrix(world, Matrix(2)), true);
    // Released at graphics shutdown, made again at the next draw.
    D3DModel_ReleaseBuffers();
    EXPECT_EQ(D3DModel_Get(m)->recorders[0]->triangles.buffer, nullptr);
    rec->ClearLog();
    Call("d3d_model_draw", {m, 0, 0, 0, -1});
    // Write-only buffers of exactly the recorded vertices, in the fixed format.
    const size_t triangles = size_t(4 * 8 * 2 * 3);
    EXPECT_NE(rec->CallText().find("CreateVertexBuffer(" + std::to_string(triangles * 36) + ", 0x8, 0x152"),
              std::string::npos)
        << rec->CallText();
    EXPECT_NE(rec->CallText().find("CreateVertexBuffer(72, 0x8, 0x152"), std::string::npos);
    EXPECT_NE(rec->CallText().find("CreateVertexBuffer(36, 0x8, 0x152"), std::string::npos);
    EXPECT_EQ(Drawn().size(), 3u);
    // Commands added later do not reach the texture's recorder.
    Call("d3d_model_block", {m, 0, 0, 0, 1, 1, 1, 1, 1});
    rec->ClearLog();
    Call("d3d_model_draw", {m, 0, 0, 0, -1});
    // Still the 64 triangles of the ellipsoid. A recorder is filled once, at its texture's first
    // draw, and the block was added after that.
    EXPECT_EQ(Drawn()[0].primitiveCount, 4u * 8u * 2u);
}

TEST_F(D3DModels, RecordingInsideAnImmediatePrimitiveLeavesItWhole) {
    int m = int(Call("d3d_model_create"));
    Call("d3d_model_block", {m, 0, 0, 0, 1, 1, 1, 1, 1});
    Call("d3d_primitive_begin", {5});
    Call("d3d_vertex", {1, 0, 0});
    Call("d3d_vertex", {2, 0, 0});
    // The model has not been drawn before, so its block is recorded here, between the second and
    // third vertex of the open strip. The two waiting vertices must survive that.
    Call("d3d_model_draw", {m, 0, 0, 0, -1});
    Call("d3d_vertex", {3, 0, 0});
    Call("d3d_primitive_end");
    // The model comes out first and the strip after it, when it is ended. All three of its
    // vertices share one draw, in their order.
    ASSERT_EQ(Drawn().size(), 2u);
    const RecordDraw& strip = Drawn()[1];
    EXPECT_EQ(strip.type, D3DPT_TRIANGLESTRIP);
    ASSERT_EQ(strip.vertexCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(strip.Float(i, 0), float(i + 1));
}

TEST_F(D3DModels, ATextureThatNamesNothingDrawsTheModelWithout) {
    int m = int(Call("d3d_model_create"));
    Call("d3d_model_block", {m, 0, 0, 0, 1, 1, 1, 1, 1});
    std::string error;
    // Unlike d3d_draw_block, which ends the run over a texture that names nothing, drawing a model
    // raises no error and goes on with no texture set.
    CallBuiltinRaising("d3d_model_draw", {m, 0, 0, 0, 12345}, nullptr, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].state.textures[0], nullptr);
}

}  // namespace
