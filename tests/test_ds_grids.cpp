// Grids: the bounds message, region and disk clamping, the cell operations on
// mixed kinds, statistics, copies within one grid, shuffle, row sort, resizing
// and the sizes a grid refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Support/Support_DSGrid.h"
#include "tests/DSFixture.h"
#include "tests/ValueHelpers.h"

namespace {

using Held = HeldValue;

// Cell texts unquoted.
std::string Show(const ScriptValue* v) {
    const std::string text = ShowValue(v);
    // Strings arrive in quotes, so the first and last characters are cut; other kinds pass
    // unchanged.
    return text[0] == '"' ? text.substr(1, text.size() - 2) : text;
}

// Rows top to bottom, cells joined by ",", rows by "|".
std::string Cells(CDS_Grid* g) {
    // Separators go before every row and cell but the first, so a 3 by 2 grid of zeros reads
    // "0,0,0|0,0,0" and a grid without rows gives an empty string.
    std::string out;
    for (int32_t y = 0; y < g->height; ++y) {
        if (y) out += "|";
        for (int32_t x = 0; x < g->width; ++x) out += (x ? "," : "") + Show(g->Cell(x, y));
    }
    return out;
}

// Fills row by row: with a width of 3, value 4 lands in column 1, row 1. The width must not be 0,
// as the index is divided by it. Each value is freed once stored, so a list with strings in it is
// used up by the call; lists of reals can be passed again.
void Fill(CDS_Grid* g, const std::vector<ScriptValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        ScriptValue v = values[i];
        DS_StoreValue(g->Cell(static_cast<int32_t>(i % g->width), static_cast<int32_t>(i / g->width)), &v);
        ScriptValue_Free(&v);
    }
}

class DSGrids : public DSFixture {};

TEST_F(DSGrids, WritingOutsideTheGridOnlyPrintsTheMessage) {
    const int32_t id = DSGrid_Create(3, 2);
    // The expected messages spell out "Grid 0", so a different id would make the later checks
    // meaningless.
    ASSERT_EQ(id, 0);
    CDS_Grid* g = DSGrid_Get(id);
    Held v(Str("v"));
    // Column 3 is the first one past a width of 3. The write is dropped and reported as text,
    // without raising an error.
    g->CellOperation(id, DS_OP_SET, 3, 0, &v.v);
    EXPECT_EQ(messages.text, "Grid 0, index out of bounds writing [3,0] - size is [3,2]\n");
    EXPECT_EQ(Cells(g), "0,0,0|0,0,0");
    EXPECT_EQ(LastError(), "");
    messages.text.clear();
    g->CellOperation(id, DS_OP_ADD, -1, 5, &v.v);
    EXPECT_EQ(messages.text, "Grid 0, index out of bounds writing [-1,5] - size is [3,2]\n");
    g->CellOperation(id, DS_OP_SET, 2, 1, &v.v);
    EXPECT_EQ(Cells(g), "0,0,0|0,0,v");
}

TEST_F(DSGrids, RegionsClampAndTakeCornersInEitherOrder) {
    CDS_Grid g(3, 2);
    Held one(Real(1));
    // The corners are swapped and clamped to columns 0 to 2 and rows 0 to 1, which covers the
    // whole grid.
    g.RegionOperation(DS_OP_SET, 5, 1, -2, 0, &one.v);
    EXPECT_EQ(Cells(&g), "1,1,1|1,1,1");
    Held two(Real(2));
    g.RegionOperation(DS_OP_ADD, 1, 0, 1, 9, &two.v);
    EXPECT_EQ(Cells(&g), "1,3,1|1,3,1");
    // A region wholly outside must stay empty. Were its corners pulled back to the border, cell
    // (2,1) would be doubled to 2.
    g.RegionOperation(DS_OP_MULTIPLY, 7, 7, 9, 9, &two.v);  // empty range
    EXPECT_EQ(Cells(&g), "1,3,1|1,3,1");
}

TEST_F(DSGrids, CellOperationsOnMixedKinds) {
    struct Case {
        ScriptValue cell;
        int32_t op;
        ScriptValue value;
        std::string expected;
    };
    // Adding joins two strings and sums two reals, but with mixed kinds the new value replaces the
    // cell. Multiplying a string by a real leaves the string alone.
    std::vector<Case> cases = {
        {Str("a"), DS_OP_ADD, Str("b"), "ab"},
        {Str("a"), DS_OP_ADD, Real(2), "2"},
        {Real(2), DS_OP_ADD, Str("s"), "s"},
        {Str("a"), DS_OP_MULTIPLY, Real(2), "a"},
        {Real(3), DS_OP_MULTIPLY, Real(2), "6"},
        {Real(3), DS_OP_ADD, Real(2), "5"},
        {Real(3), DS_OP_SET, Str("t"), "t"},
    };
    for (Case& c : cases) {
        DS_ValueOperation(c.op, &c.cell, &c.value);
        EXPECT_EQ(Show(&c.cell), c.expected);
        ScriptValue_Free(&c.cell);
        ScriptValue_Free(&c.value);
    }
    // Joined texts are sized to fit, however long.
    Held longer(Str(std::string(3000, 'x').c_str()));
    ScriptValue cell = Str(std::string(2000, 'y').c_str());
    DS_ValueOperation(DS_OP_ADD, &cell, &longer.v);
    EXPECT_EQ(std::string(cell.str), std::string(2000, 'y') + std::string(3000, 'x'));
    ScriptValue_Free(&cell);
}

TEST_F(DSGrids, DisksIncludeCellsOnTheirEdge) {
    struct Case {
        double xm, ym, r;
        std::string expected;
    };
    // With centre (1,1) and radius 1, the side cells at distance 1 count and the corners at about
    // 1.41 do not; radius 1.5 takes them in. A negative radius must select nothing, though its
    // square equals that of radius 1.
    const Case cases[] = {
        {1, 1, 1, "0,1,0|1,1,1|0,1,0"},
        {1, 1, 1.5, "1,1,1|1,1,1|1,1,1"},
        {1, 1, -1, "0,0,0|0,0,0|0,0,0"},
        {-5, -5, 2, "0,0,0|0,0,0|0,0,0"},
        {0.5, 0, 0.5, "1,1,0|0,0,0|0,0,0"},
        {1e300, 0, 1e301, "1,1,1|1,1,1|1,1,1"},  // squares beyond the double range still compare
    };
    for (const Case& c : cases) {
        CDS_Grid g(3, 3);
        Held one(Real(1));
        g.DiskOperation(DS_OP_SET, c.xm, c.ym, c.r, &one.v);
        EXPECT_EQ(Cells(&g), c.expected) << c.xm << "," << c.ym << " r " << c.r;
    }
}

TEST_F(DSGrids, Statistics) {
    CDS_Grid column(1, 3);
    Fill(&column, {Real(5), Str("z"), Real(7)});
    ScriptValue r = Real(-1);
    // The result follows the kind of the first cell: 5, "z", 7 gives 7, and further down "a", 9,
    // "b" gives "b" as the maximum and "a" as the minimum.
    column.GetMax(&r, 0, 0, 0, 2);
    EXPECT_EQ(Show(&r), "7");
    column.GetSum(&r, 0, 0, 0, 2);
    EXPECT_EQ(Show(&r), "12");
    // The mean divides by the number of reals, not cells: 12 / 2 = 6.
    column.GetMean(&r, 0, 0, 0, 2);
    EXPECT_EQ(Show(&r), "6");
    Fill(&column, {Str("a"), Real(9), Str("b")});
    column.GetMax(&r, 0, 0, 0, 2);
    EXPECT_EQ(Show(&r), "b");
    column.GetMin(&r, 0, 0, 0, 2);
    EXPECT_EQ(Show(&r), "a");
    column.GetMean(&r, 0, 0, 0, 0);
    EXPECT_EQ(Show(&r), "0");  // no reals
    ScriptValue_Free(&r);
    // The column holds no -1, so finding it afterwards shows that the call left the result alone.
    r = Real(-1);
    column.GetMax(&r, 4, 4, 5, 5);  // nothing in range: not written
    EXPECT_EQ(Show(&r), "-1");
    column.GetDiskMax(&r, 0, 1, 0.5);
    EXPECT_EQ(Show(&r), "9");

    CDS_Grid g(3, 3);
    // The fours sit at (1,0), (0,1) and (2,2).
    Fill(&g, {Real(0), Real(4), Real(0), Real(4), Real(0), Real(0), Real(0), Real(0), Real(4)});
    Held four(Real(4)), missing(Real(8));
    g.ValueX(&r, 0, 0, 2, 2, &four.v);
    EXPECT_EQ(Show(&r), "0");
    g.ValueY(&r, 0, 0, 2, 2, &four.v);
    EXPECT_EQ(Show(&r), "1");  // x first: (0, 1) comes before (1, 0)
    g.ValueExists(&r, 0, 0, 2, 2, &missing.v);
    EXPECT_EQ(Show(&r), "0");
    g.ValueDiskX(&r, 2, 2, 0.5, &four.v);
    EXPECT_EQ(Show(&r), "2");
    // This disk holds only the 0 at (0,0). A failed search writes -1, unlike a maximum over an
    // empty range, which writes nothing.
    g.ValueDiskY(&r, 0, 0, 0.5, &four.v);
    EXPECT_EQ(Show(&r), "-1");
    // Radius 1 takes the centre and its four neighbours, which include two fours; the one at (2,2)
    // is too far away.
    g.GetDiskSum(&r, 1, 1, 1);
    EXPECT_EQ(Show(&r), "8");
    ScriptValue_Free(&r);
}

TEST_F(DSGrids, CopyingARegionWithinTheGridReadsBeforeItWrites) {
    // Each offset makes source and target overlap, and some push part of the target off the grid.
    // Copying cell by cell with offset (1,0) would smear the first row 1,2,3,4 into 1,1,1,1
    // instead of 1,1,2,3.
    for (auto [xpos, ypos] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{-1, 0}, std::pair{1, 1}, std::pair{0, -1}}) {
        CDS_Grid g(4, 3), snapshot(4, 3), expected(4, 3);
        std::vector<ScriptValue> values;
        for (int i = 0; i < 12; ++i) values.push_back(Real(i + 1));
        Fill(&g, values);
        Fill(&expected, values);
        // The snapshot is a separate grid, so copying from it cannot overlap and yields the
        // reference result.
        snapshot.Assign(&g);
        g.GridRegionOperation(DS_OP_SET, &g, 0, 0, 2, 1, xpos, ypos);
        expected.GridRegionOperation(DS_OP_SET, &snapshot, 0, 0, 2, 1, xpos, ypos);
        EXPECT_EQ(Cells(&g), Cells(&expected)) << xpos << "," << ypos;
    }
}

TEST_F(DSGrids, ShuffleNeverChangesOneRowOrColumn) {
    CDS_Grid column(1, 6), square(3, 3);
    std::vector<ScriptValue> values;
    for (int i = 0; i < 9; ++i) values.push_back(Real(i));
    Fill(&column, std::vector<ScriptValue>(values.begin(), values.begin() + 6));
    Fill(&square, values);
    const std::string before = Cells(&column);
    column.Shuffle();
    EXPECT_EQ(Cells(&column), before);
    // A shuffle may by chance return the starting order, so a fixed seed keeps the inequality
    // check below repeatable.
    Random_SetSeed(1);
    square.Shuffle();
    std::vector<double> seen;
    for (int i = 0; i < 9; ++i) seen.push_back(square.cells[i].real);
    EXPECT_NE(Cells(&square), "0,1,2|3,4,5|6,7,8");
    // Sorting the result shows that the shuffle only moved values, losing and doubling none.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DSGrids, SortMovesWholeRows) {
    CDS_Grid g(2, 3);
    Fill(&g, {Real(3), Str("c"), Str("x"), Str("a"), Real(1), Str("b")});
    // A second argument of 1 sorts upwards and -1 downwards. Text comes before reals when sorting
    // upwards, so "x" precedes 1 and 3.
    g.Sort(0, 1);
    EXPECT_EQ(Cells(&g), "x,a|1,b|3,c");
    g.Sort(0, -1);
    EXPECT_EQ(Cells(&g), "3,c|1,b|x,a");
    g.Sort(2, 1);  // no such column
    EXPECT_EQ(Cells(&g), "3,c|1,b|x,a");

    // Keys without text compare below each other both ways: the sort still
    // ends, in bounds, with every row kept.
    CDS_Grid odd(1, 40);
    for (int y = 0; y < 40; ++y) {
        ScriptValue v = y % 3 ? Of(VALUE_STRING, 0) : Real(y);
        DS_StoreValue(odd.Cell(0, y), &v);
    }
    odd.Sort(0, 1);
    int texts = 0;
    for (int y = 0; y < 40; ++y) texts += odd.Cell(0, y)->kind == VALUE_STRING;
    // Rows 0, 3, up to 39 are the 14 reals, which leaves 26 without text. Only the count is
    // checked, because such keys have no definite order.
    EXPECT_EQ(texts, 26);
}

TEST_F(DSGrids, ResizeKeepsCellsInBothSizes) {
    CDS_Grid g(2, 2);
    Fill(&g, {Str("a"), Str("b"), Str("c"), Str("d")});
    // Row 0 keeps a and b, row 1 is cut off, and the new third column starts as 0.
    EXPECT_TRUE(g.Resize(3, 1));
    EXPECT_EQ(Cells(&g), "a,b,0");
    EXPECT_FALSE(g.Resize(0, 4));
    EXPECT_FALSE(g.Resize(-1, 4));
    EXPECT_EQ(Cells(&g), "a,b,0");
    // Unlike Resize, SetSize accepts a zero side and leaves the grid without cells.
    EXPECT_TRUE(g.SetSize(0, 5));
    EXPECT_EQ(g.width, 0);
    EXPECT_EQ(g.cells, nullptr);
    Held x(Str("x"));
    g.Clear(&x.v);  // no cells: nothing
}

TEST_F(DSGrids, RefusedSizes) {
    struct Case {
        int32_t w, h;
        bool made;
    };
    // A zero side is allowed, a negative one is not. 65536 x 65536 is 2^32, which would wrap to 0
    // in 32 bits and pass for an empty grid, so the product must be checked in a wider type or
    // before multiplying.
    const Case cases[] = {{0, 0, true},  {5, 0, true},          {-1, 3, false},        {3, -1, false},
                          {65536, 65536, false}, {2147483647, 2, false}, {4096, 3, true}};
    for (const Case& c : cases) {
        // Without the reset, an earlier refusal could satisfy the message check of a later case.
        Code_Error_Reset();
        const int32_t id = DSGrid_Create(c.w, c.h);
        EXPECT_EQ(id >= 0, c.made) << c.w << "x" << c.h;
        if (id >= 0) {
            EXPECT_EQ(DSGrid_Get(id)->width, c.w);
            DSGrid_Destroy(id);
        } else {
            EXPECT_TRUE(Raised("cannot be made")) << LastError();
        }
    }
}

TEST_F(DSGrids, SetCellAndDestroy) {
    const int32_t id = DSGrid_Create(2, 2);
    Held v(Str("v"));
    DSGrid_SetCell(id, 1, 1, &v.v);
    DSGrid_SetCell(id, 5, 1, &v.v);  // ignored
    EXPECT_EQ(Cells(DSGrid_Get(id)), "0,0|0,v");
    int32_t count = 0;
    EXPECT_EQ(DSGrid_GetTable(&count)[id], DSGrid_Get(id));
    DSGrid_Destroy(id);
    EXPECT_EQ(LastError(), "");
    // The slot is free now, so a second destroy raises the error that the first did not.
    DSGrid_Destroy(id);
    EXPECT_TRUE(Raised("Data structure with index does not exist."));
}

}  // namespace
