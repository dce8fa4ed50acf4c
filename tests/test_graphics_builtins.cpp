// The "Graphic.." group: its one ordered table, what of it is registered, and
// the built-ins called by name through the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/GraphicsFixture.h"

namespace {

// Linear search that returns the first row with this name, or -1 when there is none. Because the
// first match wins, a repeated name shows up as a later index whose RowOf is smaller, which the
// duplicate check below relies on.
int RowOf(const char* name) {
    for (int i = 0; i < GraphicFunctionTableCount; ++i)
        if (std::strcmp(GraphicFunctionTable[i].name, name) == 0) return i;
    return -1;
}

class GraphicRegistry : public ::testing::Test {
protected:
    // The registry is global, so it is emptied before the group is registered. The tests compare
    // the registry's total with the table, and leftover entries from another test would upset that
    // count.
    void SetUp() override {
        Code_Function_Free();
        InitGraphicFunctions();
    }
    void TearDown() override { Code_Function_Free(); }
};

TEST_F(GraphicRegistry, TheTableHoldsEveryNameOnceInItsBlocksWithItsCount) {
    // The row numbers below are meaningless if the table has grown or shrunk, so a wrong size
    // stops the test here.
    ASSERT_EQ(GraphicFunctionTableCount, 274);
    for (int i = 0; i < GraphicFunctionTableCount; ++i)
        EXPECT_EQ(RowOf(GraphicFunctionTable[i].name), i) << GraphicFunctionTable[i].name << " twice";
    // The first and last row of each block, at the places the block sizes give.
    struct Edge {
        // Row is the zero-based index in the table, and count is the argumentCount the row must
        // carry.
        const char* name;
        int row, count;
    };
    // Neighbouring blocks meet without a gap: display_mouse_set ends one at 13 and
    // draw_enable_drawevent is the next at 14. Inserting a row shifts the later numbers, so they
    // have to be updated together with the total above.
    const Edge edges[] = {
        {"display_get_width", 0, 0},          {"display_reset", 10, 2},
        {"display_mouse_set", 13, 2},         {"draw_enable_drawevent", 14, 1},
        {"window_set_visible", 15, 1},        {"window_views_mouse_set", 52, 2},
        {"screen_save", 53, 1},               {"draw_getpixel_ext", 56, 2},
        {"draw_set_color", 57, 1},            {"draw_clear_alpha", 92, 2},
        {"draw_point", 93, 2},                {"draw_healthbar", 104, 11},
        {"draw_roundrect_ext", 98, 7},        {"draw_roundrect_colour_ext", 117, 9},
        {"draw_set_circle_precision", 124, 1}, {"draw_vertex_texture_colour", 133, 6},
        {"sprite_get_uvs", 134, 2},           {"texture_set_priority", 149, 2},
        {"draw_set_font", 150, 1},            {"draw_text_ext_transformed_colour", 168, 13},
        {"draw_self", 169, 0},                {"draw_background_tiled_ext", 188, 7},
        {"shader_enable_corner_id", 189, 1},  {"tile_get_x", 190, 1},
        {"tile_layer_depth", 226, 2},         {"surface_create", 227, 2},
        {"surface_copy_part", 251, 8},        {"skeleton_animation_set", 252, 1},
        {"draw_skeleton_collision", 270, 9},  {"draw_enable_swf_aa", 271, 1},
        {"draw_get_swf_aa_level", 273, 0},
    };
    for (const Edge& e : edges) {
        EXPECT_EQ(RowOf(e.name), e.row) << e.name;
        // A missing name gives -1, already reported by the line above. The guard keeps it from
        // being used as an index in front of the table.
        if (RowOf(e.name) >= 0) {
            EXPECT_EQ(GraphicFunctionTable[RowOf(e.name)].argumentCount, e.count) << e.name;
        }
    }
}

TEST_F(GraphicRegistry, OnlyBuiltRowsAreRegisteredInTheTablesOrderWithTheirCounts) {
    // Starting at -1 lets id 0 pass the strict comparison for the first registered row.
    int last = -1, registered = 0;
    for (int i = 0; i < GraphicFunctionTableCount; ++i) {
        const GraphicFunctionRow& row = GraphicFunctionTable[i];
        int id = -1;
        const bool found = Code_Function_Find(row.name, &id);
        // Works in both directions: a row with a function must be found, and a row with a null
        // function must not be.
        EXPECT_EQ(found, row.function != nullptr) << row.name;
        if (!found) continue;
        ++registered;
        // Strictly greater, so two rows may not share an id either, even where aliases share a
        // function.
        EXPECT_GT(id, last) << row.name << " is out of order";
        EXPECT_EQ(Code_Function_GetArgCount(id), row.argumentCount) << row.name;
        last = id;
    }
    // Equal totals mean the registry holds nothing beyond the rows found. This depends on SetUp
    // having emptied it first.
    EXPECT_EQ(registered, Code_Function_Count());
    // Every row has its body.
    EXPECT_EQ(registered, 274);
}

TEST_F(GraphicRegistry, BothSpellingsOfAnAliasReachOneFunction) {
    const char* const pairs[][2] = {
        {"draw_set_color", "draw_set_colour"},   {"window_set_color", "window_set_colour"},
        {"color_get_red", "colour_get_red"},     {"color_get_hue", "colour_get_hue"},
        {"merge_color", "merge_colour"},         {"make_color", "make_colour_rgb"},
        {"make_color_rgb", "make_colour"},       {"draw_circle_color", "draw_circle_colour"},
        {"draw_text_color", "draw_text_colour"}, {"draw_vertex_colour", "draw_vertex_color"},
    };
    for (const auto& p : pairs) {
        // The result is used as an index straight away, so both spellings of a pair must be
        // present in the table.
        const GraphicFunctionRow& a = GraphicFunctionTable[RowOf(p[0])];
        const GraphicFunctionRow& b = GraphicFunctionTable[RowOf(p[1])];
        EXPECT_EQ(a.function, b.function) << p[0] << " / " << p[1];
        // Two null functions would also compare equal, so the pair must be shown to have a body as
        // well.
        EXPECT_NE(a.function, nullptr) << p[0];
    }
}

// ---------------------------------------------------------------------------
// The built-ins on the recording device

// Calls built-ins by name with the group registered; errors are read from the
// last run-time error instead of a dialog.
class GraphicBuiltins : public GraphicsRecordFixture {
protected:
    // The base fixture goes first because the rest uses its recording device. Dialogs are switched
    // off before the first call, so an error ends up in the error state and does not wait for a
    // click. The log is cleared last, so a test sees its own draws and not those of the
    // preparation.
    void SetUp() override {
        GraphicsRecordFixture::SetUp();
        Dialog_SetUnattended(true);
        Option_ErrorDialogs = false;
        Code_Error_Reset();
        Code_Function_Free();
        InitGraphicFunctions();
        GR_Texture_FreeAll();
        Start();
        GR_D3D_SetViewPort(0, 0, 640, 480);
        GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
        Frame();
        // Taken before GR_Draw_Init and the alpha change below, so that TearDown restores the
        // state from before this fixture touched it.
        saved = g_DrawState;
        savedRect = g_CurrentDrawRect;
        savedVSync = Graphics::g_VSync;
        savedWindowColour = Window_GetColour();
        GR_Draw_Init();
        GR_Draw_SetAlpha(1.0f);
        rec->ClearLog();
    }
    // Undoes the global changes of the tests. The flags set to constants here are not saved in
    // SetUp, so a test that changes another global has to restore it itself or add it here.
    // Textures are freed before the base fixture is torn down.
    void TearDown() override {
        Sprite_Init();
        g_DrawState = saved;
        g_CurrentDrawRect = savedRect;
        Graphics::g_VSync = savedVSync;
        Window_SetColour(savedWindowColour);
        GR_CornerIdEnabled = false;
        g_SwfAntiAlias = false;
        g_SwfAntiAliasLevel = 1.0f;
        Run_DrawingEnabled = 1;
        Run_DeviceResetRequested = 0;
        GR_Texture_FreeAll();
        Code_Function_Free();
        Code_Error_Reset();
        Option_ErrorDialogs = true;
        GraphicsRecordFixture::TearDown();
    }
    // The result (as the caller prepared it: real -99) and the error raised.
    ScriptValue Call(const char* name, const std::vector<BuiltinArg>& args, CObjectInstance* self = nullptr) {
        // The message goes into the member error, which is replaced by the next call, so it has to
        // be checked before calling again. The returned value belongs to the caller, who frees it
        // when it may hold a string or an array.
        return CallBuiltinRaising(name, args, self, &error);
    }
    // Calls a built-in that must answer a real and frees the result. Another kind fails the test
    // and gives -12345, a number no test expects, so the comparison at the caller fails too.
    double CallReal(const char* name, const std::vector<BuiltinArg>& args, CObjectInstance* self = nullptr) {
        ScriptValue r = Call(name, args, self);
        EXPECT_EQ(ScriptValue_Kind(r), uint32_t(VALUE_REAL)) << name;
        const double d = ScriptValue_Kind(r) == VALUE_REAL ? r.real : -12345;
        ScriptValue_Free(&r);
        return d;
    }
    // Copies the reals of a one-row array before the value is freed. Another kind, or an array
    // with more rows, gives an empty vector, which then differs from the expected list.
    std::vector<double> CallArray(const char* name, const std::vector<BuiltinArg>& args) {
        ScriptValue r = Call(name, args);
        std::vector<double> out;
        if (ScriptValue_Kind(r) == VALUE_ARRAY && r.arr && r.arr->rows == 1)
            for (int i = 0; i < r.arr->rowsTable[0].length; ++i) out.push_back(r.arr->rowsTable[0].values[i].real);
        ScriptValue_Free(&r);
        return out;
    }
    // The last call raised this message (in its error report).
    bool Raised(const char* message) const { return error.find(message) != std::string::npos; }
    // Vertices wait in a batch until it is flushed, so the flush must come before the log is read.
    // The reference is to the recorder's own log and shows the new contents after ClearLog.
    const RecordDraws& Drawn() {
        GraphicsFlush();
        return rec->Draws();
    }

    std::string error;
    DrawState saved;
    DrawRectangle savedRect{};
    bool savedVSync = false;
    uint32_t savedWindowColour = 0;
};

TEST_F(GraphicBuiltins, ColourArithmetic) {
    struct Case {
        const char* name;
        std::vector<BuiltinArg> args;
        double expected;
    };
    // Red is the low byte and blue the high one: 255 + 128 * 256 = 33023. Channels are cut toward
    // zero but not masked, so 1.9 gives 1, -0.9 gives 0, and 300 is red 44 with 1 carried into
    // green. Merging by 0.5 gives 127.5 per channel, which becomes 128, or 0x808080. Merging by 2
    // gives 510, whose low 8 bits are 254, or 0xFEFEFE.
    const Case cases[] = {
        {"make_colour_rgb", {255, 128, 0}, 33023},
        {"make_color", {300, 0, 0}, 300},  // red spills into green
        {"make_colour_rgb", {1.9, 0, -0.9}, 1},
        {"colour_get_red", {-1}, -1},
        {"colour_get_green", {65280}, 255},
        {"color_get_blue", {16711680}, 255},
        {"make_colour_hsv", {0, 0, 255}, 16777215},
        {"make_colour_hsv", {85, 255, 255}, 65280},
        {"make_color_hsv", {256, 255, 255}, 255},
        {"colour_get_hue", {65280}, 85},
        {"color_get_hue", {16711680}, 170},
        {"colour_get_saturation", {255}, 255},
        {"colour_get_value", {128}, 128},
        {"merge_colour", {0, 16777215, 0.5}, 8421504},
        {"merge_color", {0, 16777215, 2}, 16711422},  // not clamped; each channel kept to 8 bits
        {"make_colour_rgb", {"x", 1, 0}, 256},      // a string reads as 0
        // NaN and reals past the integers go through the safe conversions.
        {"colour_get_red", {std::nan("")}, 0},
        {"colour_get_blue", {1e300}, 0},
        {"make_colour_rgb", {1e300, 0, 0}, -2147483648.0},
        {"make_colour_hsv", {std::nan(""), 0, 1e300}, 0},
        {"merge_colour", {0, 16777215, std::nan("")}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CallReal(c.name, c.args), c.expected) << c.name;
        EXPECT_EQ(error, "") << c.name;
    }
    // The direct entries take plain numbers without the registry and must agree with the named
    // calls, including the carry from 300.
    EXPECT_EQ(F_MakeColourRGB_Direct(255, 128, 0), 33023);
    EXPECT_EQ(F_MakeColourRGB_Direct(300, 0, 0), 300);
}

TEST_F(GraphicBuiltins, DrawStateClampsAndItsFlagsReadStrictOrNot) {
    Call("draw_set_colour", {0x123456});
    EXPECT_EQ(CallReal("draw_get_color", {}), 0x123456);
    // The alpha is clamped to 0..1 and kept in 8 bits: 0.5 * 255 = 127.5 is cut to 127, so reading
    // it back gives 127/255 and not 0.5.
    for (auto c : std::vector<std::pair<double, double>>{{1.7, 1.0}, {-3, 0.0}, {0.5, 127.0 / 255.0}}) {
        Call("draw_set_alpha", {c.first});
        EXPECT_FLOAT_EQ(float(CallReal("draw_get_alpha", {})), float(c.second)) << c.first;
    }
    EXPECT_EQ(CallReal("draw_get_colour", {}), 0x123456) << "the alpha leaves the colour alone";
    Call("draw_set_alpha_test", {1});
    EXPECT_EQ(CallReal("draw_get_alpha_test", {}), 1);
    Call("draw_set_alpha_test", {0.5});
    EXPECT_EQ(CallReal("draw_get_alpha_test", {}), 0) << "strict: 0.5 is off";
    // Cleared first, so that the 1 checked below can come from the call alone.
    Run_DrawingEnabled = 0;
    Call("draw_enable_drawevent", {0.5});
    EXPECT_EQ(Run_DrawingEnabled, 1) << "not strict: 0.5 is on";
    Call("draw_set_alpha_test_ref_value", {200.4});
    EXPECT_EQ(CallReal("draw_get_alpha_test_ref_value", {}), 200);
}

// Compiled game code sets the drawing state through the setters' real forms:
// each leaves the state its row leaves, for whole, halved, negative and far
// out reals, and answers 0.
TEST_F(GraphicBuiltins, DrawStateSettersRealFormsSetWhatTheRowsSet) {
    const struct {
        const char* name;
        int argc;
    } setters[] = {{"draw_set_colour", 1}, {"draw_set_color", 1}, {"draw_set_alpha", 1},
                   {"draw_set_blend_mode", 1}, {"draw_set_blend_mode_ext", 2}};
    // 2.5 and 3.5 tell rounding to even from cutting or rounding up. 16777215.6 lies at the edge
    // of 24-bit colours, -5e9 is outside 32-bit integers and 1e300 is outside 64-bit ones.
    const double values[] = {0, 1, 2, 3, 7, 2.5, 3.5, -1.4, 0.3, 0.75, 0x123456, 16777215.6, -5e9, 1e300};
    const DrawState start = g_DrawState;
    for (const auto& setter : setters) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(setter.name, &id)) << setter.name;
        // A real form is looked up by id and argument count; null would mean the setter has none
        // for this count, and the call below dereferences it.
        const RealBuiltinForm* form = Function_RealFormOf(id, setter.argc);
        ASSERT_NE(form, nullptr) << setter.name;
        for (double v : values) {
            // The second value differs from the first except at 2, so swapped blend arguments
            // would show. Setters with one argument ignore it.
            const double reals[2] = {v, 4 - v};
            g_DrawState = start;
            ScriptValue ignored = setter.argc == 1 ? Call(setter.name, {v}) : Call(setter.name, {v, 4 - v});
            ScriptValue_Free(&ignored);
            const DrawState byRow = g_DrawState;
            // Back to the same start before the second route. Without this, a real form that does
            // nothing would still match, because the row's result would be left in place.
            g_DrawState = start;
            EXPECT_EQ(Function_CallRealForm(*form, nullptr, nullptr, setter.argc, reals), 0.0) << setter.name;
            EXPECT_EQ(g_DrawState.colour, byRow.colour) << setter.name << "(" << v << ")";
            EXPECT_EQ(g_DrawState.alpha, byRow.alpha) << setter.name << "(" << v << ")";
            EXPECT_EQ(g_DrawState.blendSource, byRow.blendSource) << setter.name << "(" << v << ")";
            EXPECT_EQ(g_DrawState.blendDestination, byRow.blendDestination) << setter.name << "(" << v << ")";
        }
    }
    g_DrawState = start;
    EXPECT_EQ(error, "");
}

TEST_F(GraphicBuiltins, CheckedCallsRaiseAndLeaveTheStateAlone) {
    // The level is clamped to 0..1: 2 becomes 1 and -0.5 becomes 0, while 0.25 is kept as it is.
    Call("draw_set_swf_aa_level", {2});
    EXPECT_FLOAT_EQ(g_SwfAntiAliasLevel, 1.0f);
    Call("draw_set_swf_aa_level", {-0.5});
    EXPECT_FLOAT_EQ(g_SwfAntiAliasLevel, 0.0f);
    Call("draw_set_swf_aa_level", {0.25});
    EXPECT_DOUBLE_EQ(CallReal("draw_get_swf_aa_level", {}), 0.25);
    Call("draw_get_swf_aa_level", {1});
    EXPECT_TRUE(Raised("Illegal argument count")) << error;
    Call("draw_set_swf_aa_level", {"x"});
    EXPECT_TRUE(Raised("Illegal argument type")) << error;
    // Still the 0.25 set before the two refused calls, so the arguments are checked before the
    // level is written.
    EXPECT_FLOAT_EQ(g_SwfAntiAliasLevel, 0.25f);
    Call("draw_enable_drawevent", {1, 0});
    EXPECT_TRUE(Raised("Illegal argument count")) << error;
    Call("draw_enable_swf_aa", {"on"});
    EXPECT_TRUE(Raised("Illegal argument type")) << error;
    EXPECT_FALSE(g_SwfAntiAlias);
    // Switched on beforehand, so the refused call can be seen to leave it on. The answer is -1 for
    // both the refused and the accepted call, so the flag and the error tell them apart. The
    // message carries the name draw_enable_corner_id, not the one called.
    GR_CornerIdEnabled = true;
    EXPECT_EQ(CallReal("shader_enable_corner_id", {"x"}), -1);
    EXPECT_TRUE(Raised("draw_enable_corner_id: Illegal argument type")) << error;
    EXPECT_TRUE(GR_CornerIdEnabled);
    // This flag is read strictly: 0.5 counts as off.
    EXPECT_EQ(CallReal("shader_enable_corner_id", {0.5}), -1);
    EXPECT_FALSE(GR_CornerIdEnabled);
}

TEST_F(GraphicBuiltins, CirclePrecisionGivesTheSegmentsOfAnOutlinedCircle) {
    // The precision is held within 4..64 and brought down to a multiple of 4: 2 gives 4, 30 gives
    // 28 and 100 gives 64. A line strip has one primitive per segment, so the primitive count is
    // the segment count.
    for (auto c : std::vector<std::pair<int, uint32_t>>{{2, 4}, {30, 28}, {100, 64}}) {
        rec->ClearLog();
        Call("draw_set_circle_precision", {c.first});
        Call("draw_circle", {50, 50, 10, 1});
        ASSERT_EQ(Drawn().size(), 1u) << c.first;
        EXPECT_EQ(Drawn()[0].type, D3DPT_LINESTRIP);
        EXPECT_EQ(Drawn()[0].primitiveCount, c.second) << c.first;
    }
}

TEST_F(GraphicBuiltins, DrawPathFollowsThePathOrReportsItMissing) {
    Call("draw_path", {7, 0, 0, 1});
    EXPECT_TRUE(Raised("Trying to drawn non-existing path.")) << error;
    EXPECT_TRUE(Drawn().empty());
    const int index = Path_Add();
    CPathDef* path = Path_Get(index);
    path->SetKind(0);
    // Left open, so there is no stretch back from the last point to the first and the length stays
    // 40.
    path->SetClosed(false);
    path->AddPoint(10, 20, 100);
    path->AddPoint(50, 20, 100);  // 40 long: ten segments of 4 pixels
    rec->ClearLog();
    Call("draw_path", {index, 100, 100, 0});
    // Gathers the points over however many draws the batch was split into. In a vertex, x is at
    // byte 0 and y at byte 4.
    std::vector<std::pair<float, float>> points;
    for (const RecordDraw& d : Drawn())
        for (uint32_t i = 0; i < d.vertexCount; ++i) points.emplace_back(d.Float(i, 0), d.Float(i, 4));
    // Ten segments with two vertices of their own each: 10 * 2 = 20.
    ASSERT_EQ(points.size(), 20u);
    // Relative: the start lands on (100, 100) (the line writer's half-pixel offset added).
    EXPECT_NEAR(points.front().first - g_DrawState.offsetX, 100, 1e-3);
    EXPECT_NEAR(points.front().second - g_DrawState.offsetY, 100, 1e-3);
    // The path's end at x 50 moves by the same 90 as its start at 10, which gives 140.
    EXPECT_NEAR(points.back().first - g_DrawState.offsetX, 140, 1e-3);
    rec->ClearLog();
    // The last argument is not read strictly: 0.5 already counts as absolute.
    Call("draw_path", {index, 100, 100, 0.5});  // absolute: its own coordinates
    ASSERT_FALSE(Drawn().empty());
    EXPECT_NEAR(Drawn()[0].Float(0, 0) - g_DrawState.offsetX, 10, 1e-3);
    // The path lives in a global table that the fixture does not clear.
    Path_Delete(index);
}

TEST_F(GraphicBuiltins, DisplayResetAsksSamplesAndVSync) {
    // The sample count is cut to 4. Direct3D 9 allows multisampling only with the discard swap
    // effect, so the two requests change together.
    Call("display_reset", {4.9, 0});
    EXPECT_EQ(Graphics::g_RequestedMultisample, D3DMULTISAMPLE_4_SAMPLES);
    EXPECT_EQ(Graphics::g_RequestedSwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_FALSE(Graphics::g_VSync);
    // The call itself just records the request; the device is not reset inside it.
    EXPECT_EQ(Run_DeviceResetRequested, 1);
    // 3 is not an accepted count, so it falls back to no multisampling and the copy swap effect.
    Call("display_reset", {3, 1});
    EXPECT_EQ(Graphics::g_RequestedMultisample, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(Graphics::g_RequestedSwapEffect, D3DSWAPEFFECT_COPY);
    EXPECT_TRUE(Graphics::g_VSync);
    // 264 & 255 = 8, so this asks for 8 samples.
    Call("display_reset", {256 + 8, 0});  // the low 8 bits
    EXPECT_EQ(Graphics::g_RequestedMultisample, D3DMULTISAMPLE_8_SAMPLES);
}

TEST_F(GraphicBuiltins, AModeTheDisplayLayerDoesNotListAnswersZeroAndTheDeviceStillResets) {
    // The mode change resets the device, so it is made outside a scene. BeginScene at the end
    // opens one again for the tear-down.
    Graphics::EndScene();
    rec->ClearLog();
    EXPECT_EQ(CallReal("display_set_size", {1, 1}), 0);
    // The 0 above reports the refused mode and does not mean that nothing happened: the device was
    // reset all the same.
    EXPECT_NE(rec->CallText().find("Reset("), std::string::npos) << rec->CallText();
    rec->ClearLog();
    EXPECT_EQ(CallReal("display_test_all", {1, 1, 0, 0}), 0);
    EXPECT_EQ(rec->CallText().find("Reset("), std::string::npos) << "a test changes nothing";
    Graphics::BeginScene();
}

TEST_F(GraphicBuiltins, WindowOptionsWithoutEffectAndTheCursor) {
    Call("window_set_visible", {0});
    // Still 1 after asking for 0: the setter has no effect on what the getter answers.
    EXPECT_EQ(CallReal("window_get_visible", {}), 1);
    EXPECT_EQ(CallReal("window_get_stayontop", {}), 0);
    // Hides the fixture's drawing state of the same name. The cursor is not among the things
    // TearDown restores, so the test puts it back itself.
    const int saved = Window_GetCursor();
    Call("window_set_cursor", {-1});
    EXPECT_EQ(CallReal("window_get_cursor", {}), -1);
    // Cursor -1 hides the pointer by clearing Option_ShowCursor, and another cursor has to set it
    // again.
    EXPECT_FALSE(Option_ShowCursor);
    Call("window_set_cursor", {-30});
    EXPECT_EQ(CallReal("window_get_cursor", {}), -30);
    EXPECT_TRUE(Option_ShowCursor);
    Window_SetCursor(saved);
    Call("window_set_colour", {0x336699});
    EXPECT_EQ(CallReal("window_get_color", {}), 0x336699);
}

TEST_F(GraphicBuiltins, CaptionsTakeAValuesTextAndMissingResourcesAreReported) {
    // Copied into a string because the caption is changed below; a null caption becomes an empty
    // one.
    const std::string saved = Window_GetCaption() ? Window_GetCaption() : "";
    Call("window_set_caption", {"Vimble"});
    ScriptValue caption = Call("window_get_caption", {});
    ASSERT_EQ(ScriptValue_Kind(caption), uint32_t(VALUE_STRING));
    EXPECT_STREQ(caption.str, "Vimble");
    ScriptValue_Free(&caption);
    // A number is turned into its text, here without decimals.
    Call("window_set_caption", {12});
    EXPECT_STREQ(Window_GetCaption(), "12");
    Window_SetCaption(saved.c_str());
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"font_get_uvs", "trying to get texture from non-existing font"},
        {"font_get_texture", "trying to get texture from non-existing font"},
        {"background_get_uvs", "Trying to get texture from non-existing background."},
        {"background_get_texture", "Trying to get texture from non-existing background."},
        {"sprite_get_uvs", "Trying to get texture from non-existing sprite."},
    };
    for (const Case& c : cases) {
        // The -99 prepared before the call comes back, so these built-ins write no result when the
        // resource is missing. That differs from the built-ins that answer -1 on an error.
        EXPECT_EQ(CallReal(c.name, {77, 0}), -99) << c.name << ": the result is left as it was";
        EXPECT_TRUE(Raised(c.message)) << c.name << ": " << error;
    }
}

TEST_F(GraphicBuiltins, ScreenSavesNeedAName) {
    Call("screen_save", {""});
    EXPECT_TRUE(Raised("Trying to save screen to empty image file name.")) << error;
    Call("screen_save_part", {"", 0, 0, 4, 4});
    EXPECT_TRUE(Raised("Trying to save screen to empty image file name.")) << error;
}

// A sprite of four frames on one 1024 x 1024 page, frame k at (512, 256 + 32k), 64 x 32.
class GraphicSprites : public GraphicBuiltins {
protected:
    // Builds on the base SetUp, which has to have the device ready before a texture can be
    // created. The cull radius of 80 exceeds the frame's diagonal of about 71.6, and the draw
    // rectangle covers the whole view, so draws near the origin are not culled.
    void SetUp() override {
        GraphicBuiltins::SetUp();
        page = GR_Texture_Create(1024, 1024, false);
        ASSERT_GE(page, 0);
        Sprite_SetName(0, "spr");
        sprite = Sprite_Get(0);
        ASSERT_NE(sprite, nullptr);
        g_CurrentDrawRect = {0, 0, 640, 480};
        sprite->frameCount = 4;
        sprite->cullRadius = 80;
        // The pointer array comes from the memory manager, but the entries it points to are the
        // fixture's own frames and must not be freed through the sprite.
        sprite->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(4 * sizeof(TexturePageEntry*)));
        for (int k = 0; k < 4; ++k) {
            frames[k] = {512, int16_t(256 + 32 * k), 64, 32, 0, 0, 64, 32, 64, 32, int16_t(page)};
            sprite->entries[k] = &frames[k];
        }
    }
    // The value a built-in should answer for frame k: a handle made from the address of its page
    // entry.
    int64_t Handle(int k) { return GR_Texture_EntryHandle(&frames[k]); }

    int page = -1;
    CSprite* sprite = nullptr;
    TexturePageEntry frames[4];
};

TEST_F(GraphicSprites, TextureValuesAndTheirCoordinates) {
    std::vector<double> uvs = CallArray("sprite_get_uvs", {0, 0});
    // Left, top, right, bottom as fractions of the page: 512/1024, 256/1024, (512 + 64)/1024 and
    // (256 + 32)/1024.
    EXPECT_EQ(uvs, (std::vector<double>{0.5, 0.25, 0.5625, 0.28125}));
    ScriptValue t = Call("sprite_get_texture", {0, 1});
    ASSERT_EQ(ScriptValue_Kind(t), uint32_t(VALUE_PTR));
    EXPECT_EQ(t.i64, Handle(1));
    // Entry handles start at this base, which keeps them apart from plain page numbers such as the
    // one passed to texture_exists below.
    EXPECT_GE(t.i64, TEXTURE_ENTRY_HANDLE_BASE);
    BuiltinArg handle{t};
    // texture_exists knows page numbers only: an entry handle answers 0, although
    // texture_get_width accepts the same handle.
    EXPECT_EQ(CallReal("texture_exists", {handle}), 0);
    EXPECT_EQ(CallReal("texture_get_width", {handle}), 1.0);
    EXPECT_EQ(CallReal("texture_exists", {page}), 1);
    EXPECT_EQ(CallReal("texture_exists", {GR_Texture_Count()}), 0) << "the count is one past the table";
    EXPECT_EQ(CallReal("texture_exists", {"x"}), -1);
    EXPECT_NE(error.find("incorrect type expecting a Number or Pointer"), std::string::npos) << error;
    // Frame -1 takes the caller's image_index, rounded down.
    CObjectInstance self(0, 0, 100001, -1, false);
    self.image_index = 2.7f;
    ScriptValue f = Call("sprite_get_texture", {0, -1}, &self);
    EXPECT_EQ(f.i64, Handle(2));
    ScriptValue_Free(&f);
    Call("sprite_get_texture", {5, 0});
    EXPECT_TRUE(Raised("Trying to get texture from non-existing sprite.")) << error;
    // Changed in place to reach the refusal for vector sprites, and set back below so that the
    // sprite is a bitmap again at tear-down.
    sprite->kind = SPRITE_VECTOR;
    EXPECT_EQ(CallReal("sprite_get_texture", {0, 0}), -1);
    EXPECT_TRUE(Raised("sprite_get_texture: not supported for vector sprites")) << error;
    sprite->kind = SPRITE_BITMAP;
}

TEST_F(GraphicSprites, FramesAndSpritesAsTheDrawsConvertThem) {
    Sprite_SetName(1, "one");
    Sprite_SetName(2, "two");
    Sprite_Get(2)->frameCount = 4;
    Sprite_Get(2)->cullRadius = 80;
    Sprite_Get(2)->entries = static_cast<TexturePageEntry**>(MemMgr_Alloc(4 * sizeof(TexturePageEntry*)));
    // The same frames in reverse order, so that one number tells both which sprite and which frame
    // was drawn.
    for (int k = 0; k < 4; ++k) Sprite_Get(2)->entries[k] = &frames[3 - k];
    // The u of the first vertex drawn tells the frame: 256 + 32k over 1024.
    auto frameDrawn = [&]() {
        const RecordDraws& d = Drawn();
        // No draw is reported as -1, which is not a valid frame number.
        if (d.empty()) return -1;
        // Byte 20 of a vertex holds v. Frame 3 starts at 256 + 96 = 352, so v is 352/1024 and (352
        // - 256) / 32 gives 3 again. The log is cleared afterwards, so the next check sees its own
        // draw.
        const float v = d.back().Float(0, 20) * 1024.0f;
        rec->ClearLog();
        return int(std::lround((v - 256.0f) / 32.0f));
    };
    CObjectInstance self(0, 0, 100001, -1, false);
    self.image_index = -0.5f;
    Call("draw_sprite", {2.9, 0, 10, 10});
    EXPECT_EQ(frameDrawn(), 3) << "sprite 2.9 is sprite 2, whose frame 0 is the page's frame 3";
    Call("draw_sprite", {0, 2.7, 10, 10});
    EXPECT_EQ(frameDrawn(), 2);
    F_DrawSpriteExt_Direct(&self, 0, -1, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(frameDrawn(), 0) << "the direct entry truncates -0.5";
    Call("draw_sprite_ext", {0, -1, 10, 10, 1, 1, 0, 0xFFFFFF, 1}, &self);
    EXPECT_EQ(frameDrawn(), 3) << "the built-in floors -0.5 to -1: the last frame";
    self.sprite_index = -1;
    // Set by hand to show that draw_self leaves it null, both when it raises an error and when it
    // draws.
    DrawingInstance = &self;
    Call("draw_self", {}, &self);
    EXPECT_TRUE(Raised("Trying to draw non-existing sprite.")) << error;
    EXPECT_EQ(DrawingInstance, nullptr);
    self.sprite_index = 0;
    self.image_index = 1.5f;
    Call("draw_self", {}, &self);
    EXPECT_EQ(frameDrawn(), 1);
    EXPECT_EQ(DrawingInstance, nullptr);
    // Tiled draws need a room.
    CGameRoom* room = CurrentRoom;
    // Without a room there is no area to fill, so the call draws nothing and raises no error.
    CurrentRoom = nullptr;
    Call("draw_sprite_tiled", {0, 0, 0, 0});
    EXPECT_EQ(error, "");
    EXPECT_EQ(frameDrawn(), -1);
    CurrentRoom = room;
}

TEST_F(GraphicSprites, ATiledSpriteCoversTheRoomWhateverTheView) {
    CGameRoom room;
    room.width = 640;
    room.height = 480;
    CGameRoom* saved = CurrentRoom;
    CurrentRoom = &room;
    // Puts the view far outside the room, so tiles laid out by the view would miss the area
    // checked below.
    GR_D3D_SetViewProjection(1000, 900, 100, 80, 0);
    Call("draw_sprite_tiled", {0, 0, 3, 5});
    // Put back before the first check, as the room is a local and must not stay reachable through
    // the global.
    CurrentRoom = saved;
    EXPECT_EQ(error, "");
    // 64 x 32 cells: (63 + 640) / 64 + 2 = 12 columns, (31 + 480) / 32 + 2 = 17 rows.
    size_t vertices = 0;
    // Limits start beyond the reach of real coordinates, so the first vertex replaces all four.
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (const RecordDraw& d : Drawn()) {
        vertices += d.vertexCount;
        for (uint32_t i = 0; i < d.vertexCount; ++i) {
            left = std::min(left, d.Float(i, 0)), right = std::max(right, d.Float(i, 0));
            top = std::min(top, d.Float(i, 4)), bottom = std::max(bottom, d.Float(i, 4));
        }
    }
    // The divisions are whole: 703 / 64 is 10 and 511 / 32 is 15, before the 2 is added. Each cell
    // is two triangles, or 6 vertices, which makes 12 * 17 * 6 = 1224.
    EXPECT_EQ(vertices, 12u * 17 * 6);
    EXPECT_LE(left, 0.0f);
    EXPECT_LE(top, 0.0f);
    EXPECT_GE(right, 640.0f);
    EXPECT_GE(bottom, 480.0f);
}

}  // namespace
