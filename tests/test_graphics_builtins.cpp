// The "Graphic.." group: its one ordered table, what of it is registered, and
// the built-ins called by name through the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "tests/BuiltinCall.h"

namespace {

int RowOf(const char* name) {
    for (int i = 0; i < GraphicFunctionTableCount; ++i)
        if (std::strcmp(GraphicFunctionTable[i].name, name) == 0) return i;
    return -1;
}

class GraphicRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        Code_Function_Free();
        InitGraphicFunctions();
    }
    void TearDown() override { Code_Function_Free(); }
};

TEST_F(GraphicRegistry, TheTableHoldsEveryNameOnceInItsBlocksWithItsCount) {
    ASSERT_EQ(GraphicFunctionTableCount, 274);
    for (int i = 0; i < GraphicFunctionTableCount; ++i)
        EXPECT_EQ(RowOf(GraphicFunctionTable[i].name), i) << GraphicFunctionTable[i].name << " twice";
    // The first and last row of each block, at the places the block sizes give.
    struct Edge {
        const char* name;
        int row, count;
    };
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
        if (RowOf(e.name) >= 0) {
            EXPECT_EQ(GraphicFunctionTable[RowOf(e.name)].argumentCount, e.count) << e.name;
        }
    }
}

TEST_F(GraphicRegistry, OnlyBuiltRowsAreRegisteredInTheTablesOrderWithTheirCounts) {
    int last = -1, registered = 0;
    for (int i = 0; i < GraphicFunctionTableCount; ++i) {
        const GraphicFunctionRow& row = GraphicFunctionTable[i];
        int id = -1;
        const bool found = Code_Function_Find(row.name, &id);
        EXPECT_EQ(found, row.function != nullptr) << row.name;
        if (!found) continue;
        ++registered;
        EXPECT_GT(id, last) << row.name << " is out of order";
        EXPECT_EQ(Code_Function_GetArgCount(id), row.argumentCount) << row.name;
        last = id;
    }
    EXPECT_EQ(registered, Code_Function_Count());
    // All but the tile and skeleton rows, and the eleven of backgrounds.
    EXPECT_EQ(registered, 274 - 37 - 19 - 11);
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
        const GraphicFunctionRow& a = GraphicFunctionTable[RowOf(p[0])];
        const GraphicFunctionRow& b = GraphicFunctionTable[RowOf(p[1])];
        EXPECT_EQ(a.function, b.function) << p[0] << " / " << p[1];
        EXPECT_NE(a.function, nullptr) << p[0];
    }
}

}  // namespace
