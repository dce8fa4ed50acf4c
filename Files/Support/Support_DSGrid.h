// Grids: width x height stored values in one flat array, cell (x, y) at
// x + y * width, with operations on rectangles and disks of cells.
#pragma once

#include <cstdint>

#include "Files/Support/Support_DSTable.h"

// Cell operation codes.
enum DSValueOp : int32_t { DS_OP_SET = 1, DS_OP_ADD = 2, DS_OP_MULTIPLY = 3 };

// set: a copy of value; add: reals summed, strings joined, any other pair set;
// multiply: reals multiplied, any other pair left alone. False, the cell left
// as it was and nothing reported, for a join longer than the engine's text
// limit (String_MaxBytes).
bool DS_ValueOperation(int32_t operation, ScriptValue* cell, const ScriptValue* value);

// The largest number of cells a grid may have.
constexpr int64_t DSGrid_MaxCells = DS_MaxElements;
// Whether a grid may be made with these dimensions: neither negative and the
// cell count within DSGrid_MaxCells.
bool DSGrid_SizeAllowed(int64_t width, int64_t height);

class CDS_Grid {
public:
    // The text form: a hex record layout (see Support_DSText). A text of
    // another kind, or one that declares more than it holds, reads as false
    // and changes nothing.
    void WriteText(ScriptValue* result);
    bool ReadText(const char* text, bool legacy);
    // A grid of that size (cells real 0; none when either is 0). The caller
    // checks the size with DSGrid_SizeAllowed first.
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    ScriptValue* Cell(int32_t x, int32_t y) { return &cells[x + static_cast<int64_t>(y) * width]; }
    bool InBounds(int32_t x, int32_t y) const { return x >= 0 && x < width && y >= 0 && y < height; }

    // Every cell freed; the new size holds real 0 (no cells when either is 0,
    // which also makes both 0). False, and nothing changed, for a size that is
    // not allowed.
    bool SetSize(int32_t w, int32_t h);
    // Keeps each cell inside both sizes at its place. False, and nothing
    // changed, unless both are above 0 and the size is allowed.
    bool Resize(int32_t w, int32_t h);
    void Assign(const CDS_Grid* source);
    void Clear(const ScriptValue* value);

    // A single cell; outside the grid the bounds message goes to the message
    // console and nothing else happens.
    void CellOperation(int32_t id, int32_t operation, int32_t x, int32_t y, const ScriptValue* value);
    void RegionOperation(int32_t operation, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const ScriptValue* value);
    void DiskOperation(int32_t operation, double xm, double ym, double r, const ScriptValue* value);
    void GridRegionOperation(int32_t operation, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             int32_t xpos, int32_t ypos);

    // Statistics: sum and mean of the plain reals; max and min of the cells of
    // the first one's kind (result not written when no cell is in range).
    void GetSum(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMax(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMin(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMean(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetDiskSum(ScriptValue* result, double xm, double ym, double r);
    void GetDiskMax(ScriptValue* result, double xm, double ym, double r);
    void GetDiskMin(ScriptValue* result, double xm, double ym, double r);
    void GetDiskMean(ScriptValue* result, double xm, double ym, double r);

    // Searches: the first match in visit order (x outside, y inside).
    void ValueExists(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const ScriptValue* value);
    void ValueX(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const ScriptValue* value);
    void ValueY(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const ScriptValue* value);
    void ValueDiskExists(ScriptValue* result, double xm, double ym, double r, const ScriptValue* value);
    void ValueDiskX(ScriptValue* result, double xm, double ym, double r, const ScriptValue* value);
    void ValueDiskY(ScriptValue* result, double xm, double ym, double r, const ScriptValue* value);

    void Shuffle();
    // Reorders whole rows by the value in column c; direction +1 ascending, -1
    // descending. Nothing for a column outside the grid.
    void Sort(int32_t column, int32_t direction);
    void Free();

    ScriptValue* cells = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

// The table. Create refuses (-1, with a run-time error) a size that is not
// allowed.
int32_t DSGrid_Create(int32_t width, int32_t height);
CDS_Grid* DSGrid_Get(int32_t index);
void DSGrid_Destroy(int32_t index);
void DSGrid_ResetTable();
// Stores a copy of value in a cell of grid id (the debugger link and the export
// of the room's motion grid, which pass valid cells; others are ignored).
void DSGrid_SetCell(int32_t id, int32_t x, int32_t y, const ScriptValue* value);
