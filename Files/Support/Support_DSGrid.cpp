/*
 * Keeps a table of grids addressed by number and sets, adds, multiplies, totals, searches,
 * shuffles and sorts their cells. The area methods share two walks, ForRegion and ForDisk, which
 * clip the area to the grid and pass its cells one at a time to a visitor; the visitor changes the
 * cell or gathers a result, and says whether to go on. Changes by operation code go through
 * DS_ValueOperation, and joins it refuses are reported once per call. A cell may own a text, so
 * code that moves values bit by bit must leave one owner for each.
 */
#include "Files/Support/Support_DSGrid.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Owns the grids. The numbers DSGrid_Create returns are indexes into it, and DSGrid_Destroy and
// DSGrid_ResetTable delete what they take out.
DSTable<CDS_Grid> g_Grids;

// A string value may hold a null pointer; reading it as empty text gives strlen and strcmp a valid
// pointer.
const char* TextOf(const ScriptValue* v) { return v->str ? v->str : ""; }

// The count is 64-bit because it is the product of two 32-bit sides. The constructor and SetSize
// write nothing to the cells afterwards, so they rely on the new memory reading as real 0.
ScriptValue* NewCells(int64_t n) {
    return n > 0 ? static_cast<ScriptValue*>(MemMgr_Alloc(sizeof(ScriptValue) * static_cast<size_t>(n))) : nullptr;
}

// Releases the values before the array that holds them. This is only right while the cells still
// own their values; Sort moves them out and so frees the bare array instead.
void FreeCells(ScriptValue* cells, int64_t n) {
    for (int64_t i = 0; i < n; ++i) ScriptValue_Free(&cells[i]);
    MemMgr_Free(cells);
}

// A clamped rectangle of cells; empty when x0 > x1 or y0 > y1.
struct Range {
    int32_t x0, x1, y0, y1;
};

// The corners may come in either order. With width 10, x corners 12 and 3 give 3..9, while 12 and
// 15 give x0 = 12 and x1 = 9, which the loops treat as empty.
Range RegionRange(const CDS_Grid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return {std::max(0, std::min(x1, x2)), std::min(g->width - 1, std::max(x1, x2)), std::max(0, std::min(y1, y2)),
            std::min(g->height - 1, std::max(y1, y2))};
}

// Compares as doubles before the cast, because casting a double outside the int32_t range is
// undefined. With last = 9, -3.0 gives 0 and 12.0 gives 9.
int32_t ClampToCells(double v, int32_t last) {
    if (v < 0.0) return 0;
    if (v > last) return last;
    return static_cast<int32_t>(v);
}

// Walks column by column and stops altogether when visit returns false. The order matters to
// callers: it decides which match a search finds and which cell sets the kind for Extreme.
template <typename Visit>
void ForRegion(CDS_Grid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Visit visit) {
    const Range r = RegionRange(g, x1, y1, x2, y2);
    for (int32_t x = r.x0; x <= r.x1; ++x)
        for (int32_t y = r.y0; y <= r.y1; ++y)
            if (!visit(x, y, g->Cell(x, y))) return;
}

// Visits the cells whose coordinates lie within r of the centre, edge included, by walking the
// bounding box and testing squared distances. Centre (2,2) with r = 1 gives the box 1..3 both
// ways; corner (1,1) has squared distance 2 and is skipped, leaving five cells.
template <typename Visit>
void ForDisk(CDS_Grid* g, double xm, double ym, double r, Visit visit) {
    // Written as a negated comparison so that a NaN radius is turned away together with a negative
    // one.
    if (!(r >= 0.0) || std::isnan(xm) || std::isnan(ym) || g->width <= 0 || g->height <= 0) return;
    const double lowX = std::floor(xm - r), highX = std::ceil(xm + r);
    const double lowY = std::floor(ym - r), highY = std::ceil(ym + r);
    // A box wholly outside the grid ends here; clamping would otherwise pull it onto an edge row
    // or column and walk that for nothing.
    if (highX < 0.0 || highY < 0.0 || lowX > g->width - 1 || lowY > g->height - 1) return;
    const int32_t x0 = ClampToCells(lowX, g->width - 1), x1 = ClampToCells(highX, g->width - 1);
    const int32_t y0 = ClampToCells(lowY, g->height - 1), y1 = ClampToCells(highY, g->height - 1);
    const double r2 = r * r;
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t y = y0; y <= y1; ++y) {
            const double dx = x - xm, dy = y - ym;
            if (dx * dx + dy * dy <= r2 && !visit(x, y, g->Cell(x, y))) return;
        }
}

// The old value is released first, since result may hold a text that the new real would overwrite.
void SetReal(ScriptValue* result, double d) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, d);
}

// Sum and count of the plain reals a walk visits.
struct RealTotal {
    double sum = 0.0;
    int64_t count = 0;
    bool operator()(int32_t, int32_t, ScriptValue* cell) {
        // Other kinds add to neither sum nor count, so cells 2, "a" and 4 give a sum of 6 and a
        // mean of 3.
        if (cell->kind == VALUE_REAL) {
            sum += cell->real;
            ++count;
        }
        return true;
    }
};

// The extreme cell of the first visited cell's kind; sign +1 max, -1 min.
struct Extreme {
    int sign;
    // Points into the grid rather than holding a copy, so Write must run before the cells are
    // changed or freed.
    ScriptValue* best = nullptr;
    bool operator()(int32_t, int32_t, ScriptValue* cell) {
        if (!best) {
            best = cell;
            return true;
        }
        // The first cell fixes the kind: 5, "z", 7 has the maximum 7, but "z", 5, 7 has the
        // maximum "z".
        if (cell->kind != best->kind) return true;
        int c;
        if (cell->kind == VALUE_REAL)
            c = cell->real > best->real ? 1 : (cell->real < best->real ? -1 : 0);
        else if (cell->kind == VALUE_STRING)
            c = std::strcmp(TextOf(cell), TextOf(best));
        else
            return true;
        // A tie has c = 0 and replaces nothing, so the earliest of several equal cells is kept.
        if ((sign > 0 && c > 0) || (sign < 0 && c < 0)) best = cell;
        return true;
    }
    void Write(ScriptValue* result) const {
        if (!best) return;
        ScriptValue_Free(result);
        ScriptValue_Assign(result, best);
    }
};

// Stops the walk at the first equal cell and keeps its position. Visited coordinates are never
// negative, so x stays -1 exactly when nothing matched.
struct Search {
    const ScriptValue* value;
    int32_t x = -1, y = -1;
    bool operator()(int32_t cx, int32_t cy, ScriptValue* cell) {
        if (DS_CompareValues(cell, value) != 0) return true;
        x = cx;
        y = cy;
        return false;
    }
};

// The row sort's comparison of two key cells (direction d).
int RowCompare(const ScriptValue* a, const ScriptValue* b, int d) {
    // A negative answer puts a first. With d = 1, 2 against 5 gives -1 and 2 leads; with d = -1
    // the same pair gives 1 and 5 leads.
    if (a->kind == VALUE_REAL && b->kind == VALUE_REAL) {
        const double diff = a->real - b->real;
        if (diff == 0.0) return 0;
        return diff < 0.0 ? -d : d;
    }
    // Against a real, any other kind answers -d, so texts come before numbers when ascending and
    // after them when descending.
    if (a->kind != VALUE_REAL) {
        if (a->kind == VALUE_STRING && b->kind == VALUE_STRING) {
            if (!a->str || !b->str) return -d;
            const int c = std::strcmp(a->str, b->str);
            return c == 0 ? 0 : (c < 0 ? -d : d);
        }
        return -d;
    }
    return d;
}

}  // namespace

namespace {

// One report for an operation however many of its cells were refused.
void ReportJoinRefused(bool refused) {
    if (!refused) return;
    char message[128];
    std::snprintf(message, sizeof message,
                  "ds_grid add: a joined text would be longer than %lld bytes; its cell was left as it was",
                  static_cast<long long>(String_MaxBytes()));
    Code_Error_Runtime(message, false);
}

}  // namespace

// Changes one cell in place. The value may be a cell of the same grid, as in GridRegionOperation,
// so it must not be assumed to be separate storage.
bool DS_ValueOperation(int32_t operation, ScriptValue* cell, const ScriptValue* value) {
    switch (operation) {
        case DS_OP_SET: DS_StoreValue(cell, value); break;
        case DS_OP_ADD:
            if (cell->kind == VALUE_REAL && value->kind == VALUE_REAL) {
                cell->real += value->real;
            } else if (cell->kind == VALUE_STRING && value->kind == VALUE_STRING) {
                const char* a = TextOf(cell);
                const char* b = TextOf(value);
                const size_t la = std::strlen(a), lb = std::strlen(b);
                // Tested before anything is allocated or freed, which is what leaves the cell
                // untouched on refusal.
                if (!String_JoinFits(la, lb)) return false;
                // The joined text is built before the old one is freed, because a points into
                // cell->str and b may too. "ab" and "cde" take 2 + 3 + 1 bytes, and the second
                // copy of lb + 1 bytes brings the terminator along.
                char* joined = static_cast<char*>(MemMgr_AllocRaw(la + lb + 1));
                std::memcpy(joined, a, la);
                std::memcpy(joined + la, b, lb + 1);
                MemMgr_Free(cell->str);
                cell->str = joined;
            } else {
                DS_StoreValue(cell, value);
            }
            break;
        case DS_OP_MULTIPLY:
            if (cell->kind == VALUE_REAL && value->kind == VALUE_REAL) cell->real *= value->real;
            break;
        default: break;
    }
    return true;
}

bool DSGrid_SizeAllowed(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return false;
    if (width == 0 || height == 0) return true;
    // Each side is checked before the product, so the 64-bit multiplication cannot overflow.
    return width <= DSGrid_MaxCells && height <= DSGrid_MaxCells && width * height <= DSGrid_MaxCells;
}

CDS_Grid::CDS_Grid(int32_t w, int32_t h) : width(w), height(h) {
    // With a zero side cells stays null but the given sides are kept, so a 0 x 5 grid still
    // reports height 5; InBounds is false for it everywhere.
    if (w > 0 && h > 0) cells = NewCells(static_cast<int64_t>(w) * h);
}

CDS_Grid::~CDS_Grid() { Free(); }

// Needs the width and height the cells were allocated with, so call it before changing either. It
// leaves both as they are with cells null, and the caller must then set matching sizes or a new
// array.
void CDS_Grid::Free() {
    FreeCells(cells, cells ? static_cast<int64_t>(width) * height : 0);
    cells = nullptr;
}

bool CDS_Grid::SetSize(int32_t w, int32_t h) {
    // The check comes before Free so that a refused size loses no data.
    if (!DSGrid_SizeAllowed(w, h)) return false;
    Free();
    if (w > 0 && h > 0) {
        cells = NewCells(static_cast<int64_t>(w) * h);
        width = w;
        height = h;
    } else {
        width = height = 0;
    }
    return true;
}

bool CDS_Grid::Resize(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || !DSGrid_SizeAllowed(w, h)) return false;
    // The new array is filled while the old one is intact, since the row stride changes: cell
    // (1,2) moves from index 9 at width 4 to index 13 at width 6.
    ScriptValue* fresh = NewCells(static_cast<int64_t>(w) * h);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            ScriptValue* old = Cell(x, y);
            if (x < w && y < h) {
                fresh[x + static_cast<int64_t>(y) * w] = *old;  // moved as it is
                // The old cell becomes a plain real 0, so the Free below does not release a text
                // that the new array now owns. Cells outside the new size keep their values and
                // are released there.
                old->i64 = 0;
                old->kind = VALUE_REAL;
            }
        }
    Free();
    cells = fresh;
    width = w;
    height = h;
    return true;
}

void CDS_Grid::Assign(const CDS_Grid* source) {
    // Assigning a grid to itself would free the very cells that are about to be copied.
    if (source == this) return;
    SetSize(source->width, source->height);
    // SetSize turns a size with one zero side into 0 x 0, so the source's sides are written again
    // and 0 x 5 stays 0 x 5.
    width = source->width;
    height = source->height;
    if (!cells) return;
    const int64_t n = static_cast<int64_t>(width) * height;
    for (int64_t i = 0; i < n; ++i) DS_StoreValue(&cells[i], &source->cells[i]);
}

void CDS_Grid::Clear(const ScriptValue* value) {
    if (!cells) return;
    const int64_t n = static_cast<int64_t>(width) * height;
    for (int64_t i = 0; i < n; ++i) DS_StoreValue(&cells[i], value);
}

void CDS_Grid::CellOperation(int32_t id, int32_t operation, int32_t x, int32_t y, const ScriptValue* value) {
    // The id serves only the message; the cell is found through this grid.
    if (!InBounds(x, y)) {
        g_MessageConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y, width,
                                 height);
        return;
    }
    ReportJoinRefused(!DS_ValueOperation(operation, Cell(x, y), value));
}

void CDS_Grid::RegionOperation(int32_t operation, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               const ScriptValue* value) {
    // The walk goes on after a refused join, so the other cells still get the operation.
    bool refused = false;
    ForRegion(this, x1, y1, x2, y2, [&](int32_t, int32_t, ScriptValue* cell) {
        if (!DS_ValueOperation(operation, cell, value)) refused = true;
        return true;
    });
    ReportJoinRefused(refused);
}

void CDS_Grid::DiskOperation(int32_t operation, double xm, double ym, double r, const ScriptValue* value) {
    bool refused = false;
    ForDisk(this, xm, ym, r, [&](int32_t, int32_t, ScriptValue* cell) {
        if (!DS_ValueOperation(operation, cell, value)) refused = true;
        return true;
    });
    ReportJoinRefused(refused);
}

void CDS_Grid::GridRegionOperation(int32_t operation, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2,
                                   int32_t y2, int32_t xpos, int32_t ypos) {
    // The range is clipped to the source only; each target cell is tested against this grid in the
    // loops.
    const Range r = RegionRange(source, x1, y1, x2, y2);
    if (r.x0 > r.x1 || r.y0 > r.y1) return;
    const int32_t xmin = std::max(0, std::min(x1, x2));
    const int32_t ymin = std::max(0, std::min(y1, y2));
    // Visit away from the destination, so a copy within one grid reads each
    // source cell before it is written.
    const bool rightToLeft = xpos > xmin;
    // Copying columns 0..2 to xpos 1 must go 2 to 3, 1 to 2, then 0 to 1; left to right would
    // spread column 0 over the rest. The vertical order matters in the same way when the columns
    // coincide.
    const bool bottomToTop = ypos > ymin;
    bool refused = false;
    for (int32_t i = 0; i <= r.x1 - r.x0; ++i) {
        const int32_t x = rightToLeft ? r.x1 - i : r.x0 + i;
        // Computed in 64 bits so that a large xpos cannot overflow. A column that falls outside is
        // skipped, and the remaining ones are still handled.
        const int64_t dx = static_cast<int64_t>(xpos) + x - xmin;
        if (dx < 0 || dx >= width) continue;
        for (int32_t j = 0; j <= r.y1 - r.y0; ++j) {
            const int32_t y = bottomToTop ? r.y1 - j : r.y0 + j;
            const int64_t dy = static_cast<int64_t>(ypos) + y - ymin;
            if (dy < 0 || dy >= height) continue;
            if (!DS_ValueOperation(operation, Cell(static_cast<int32_t>(dx), static_cast<int32_t>(dy)),
                                   source->Cell(x, y)))
                refused = true;
        }
    }
    ReportJoinRefused(refused);
}

void CDS_Grid::GetSum(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    RealTotal t;
    // The walk takes its visitor by value, so std::ref is needed for the totals to arrive in t
    // instead of in a discarded copy.
    ForRegion(this, x1, y1, x2, y2, std::ref(t));
    SetReal(result, t.sum);
}

void CDS_Grid::GetMean(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    RealTotal t;
    ForRegion(this, x1, y1, x2, y2, std::ref(t));
    // With no reals in the area the mean is 0, which avoids dividing by zero.
    SetReal(result, t.count ? t.sum / static_cast<double>(t.count) : 0.0);
}

void CDS_Grid::GetMax(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Extreme e{1};
    ForRegion(this, x1, y1, x2, y2, std::ref(e));
    e.Write(result);
}

void CDS_Grid::GetMin(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    Extreme e{-1};
    ForRegion(this, x1, y1, x2, y2, std::ref(e));
    e.Write(result);
}

void CDS_Grid::GetDiskSum(ScriptValue* result, double xm, double ym, double r) {
    RealTotal t;
    ForDisk(this, xm, ym, r, std::ref(t));
    SetReal(result, t.sum);
}

void CDS_Grid::GetDiskMean(ScriptValue* result, double xm, double ym, double r) {
    RealTotal t;
    ForDisk(this, xm, ym, r, std::ref(t));
    SetReal(result, t.count ? t.sum / static_cast<double>(t.count) : 0.0);
}

void CDS_Grid::GetDiskMax(ScriptValue* result, double xm, double ym, double r) {
    Extreme e{1};
    ForDisk(this, xm, ym, r, std::ref(e));
    e.Write(result);
}

void CDS_Grid::GetDiskMin(ScriptValue* result, double xm, double ym, double r) {
    Extreme e{-1};
    ForDisk(this, xm, ym, r, std::ref(e));
    e.Write(result);
}

void CDS_Grid::ValueExists(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           const ScriptValue* value) {
    Search s{value};
    ForRegion(this, x1, y1, x2, y2, std::ref(s));
    SetReal(result, s.x >= 0 ? 1.0 : 0.0);
}

void CDS_Grid::ValueX(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const ScriptValue* value) {
    Search s{value};
    ForRegion(this, x1, y1, x2, y2, std::ref(s));
    // Gives -1 when nothing matches.
    SetReal(result, s.x);
}

void CDS_Grid::ValueY(ScriptValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const ScriptValue* value) {
    Search s{value};
    ForRegion(this, x1, y1, x2, y2, std::ref(s));
    SetReal(result, s.y);
}

void CDS_Grid::ValueDiskExists(ScriptValue* result, double xm, double ym, double r, const ScriptValue* value) {
    Search s{value};
    ForDisk(this, xm, ym, r, std::ref(s));
    SetReal(result, s.x >= 0 ? 1.0 : 0.0);
}

void CDS_Grid::ValueDiskX(ScriptValue* result, double xm, double ym, double r, const ScriptValue* value) {
    Search s{value};
    ForDisk(this, xm, ym, r, std::ref(s));
    SetReal(result, s.x);
}

void CDS_Grid::ValueDiskY(ScriptValue* result, double xm, double ym, double r, const ScriptValue* value) {
    Search s{value};
    ForDisk(this, xm, ym, r, std::ref(s));
    SetReal(result, s.y);
}

void CDS_Grid::Shuffle() {
    if (!cells) return;
    // Eight attempts per cell, so a 3 x 4 grid makes 96. A draw that shares a column or a row is
    // passed over but still uses up an attempt.
    const int64_t attempts = static_cast<int64_t>(width) * height * 8;
    for (int64_t i = 0; i < attempts; ++i) {
        const int32_t xa = Random_Int(width);
        const int32_t xb = Random_Int(width);
        const int32_t ya = Random_Int(height);
        const int32_t yb = Random_Int(height);
        if (xa == xb || ya == yb) continue;
        std::swap(*Cell(xa, ya), *Cell(xb, yb));
    }
}

void CDS_Grid::Sort(int32_t column, int32_t direction) {
    if (column < 0 || column >= width || !cells || height < 2) return;
    // A merge of row numbers: it stays in bounds and ends whatever the
    // comparison answers, which is not antisymmetric for texts.
    std::vector<int32_t> rows(static_cast<size_t>(height)), scratch(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = y;
    // Takes original row numbers. The cells stay where they are until the order is final, so these
    // lookups hold through all the passes.
    auto less = [&](int32_t a, int32_t b) { return RowCompare(Cell(column, a), Cell(column, b), direction) < 0; };
    // Doubles the length of the sorted runs each pass; five rows need passes with lengths 1, 2 and
    // 4. The right run is taken only when strictly less, so rows with equal keys keep their order.
    for (size_t width2 = 1; width2 < rows.size(); width2 *= 2) {
        for (size_t lo = 0; lo < rows.size(); lo += 2 * width2) {
            const size_t mid = std::min(lo + width2, rows.size()), hi = std::min(lo + 2 * width2, rows.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) scratch[k++] = less(rows[j], rows[i]) ? rows[j++] : rows[i++];
            while (i < mid) scratch[k++] = rows[i++];
            while (j < hi) scratch[k++] = rows[j++];
        }
        rows.swap(scratch);
    }
    // rows[y] names the old row that becomes row y, so rows = 2, 0, 1 puts old row 2 on top. Whole
    // rows are copied as bytes, ownership included.
    ScriptValue* sorted = NewCells(static_cast<int64_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&sorted[static_cast<int64_t>(y) * width], Cell(0, rows[static_cast<size_t>(y)]),
                    sizeof(ScriptValue) * static_cast<size_t>(width));
    MemMgr_Free(cells);  // the values moved over whole
    cells = sorted;
}

// ---------------------------------------------------------------------------
// Table

int32_t DSGrid_Create(int32_t width, int32_t height) {
    // The constructor does not check its size, so a refused one must be turned away before a grid
    // is built.
    if (!DSGrid_SizeAllowed(width, height)) {
        char message[128];
        std::snprintf(message, sizeof message, "ds_grid_create: a grid of %d x %d cells cannot be made", width,
                      height);
        Code_Error_Runtime(message, false);
        return -1;
    }
    const int32_t index = g_Grids.NewIndex();
    g_Grids.Store(index, new CDS_Grid(width, height));
    return index;
}

CDS_Grid* DSGrid_Get(int32_t index) { return g_Grids.Get(index); }

void DSGrid_Destroy(int32_t index) {
    // Taken out of the table before it is deleted; an index that yields no grid is reported.
    CDS_Grid* grid = g_Grids.Take(index);
    if (!grid) {
        DS_ReportInvalid();
        return;
    }
    delete grid;
}

CDS_Grid** DSGrid_GetTable(int32_t* count) {
    if (count) *count = g_Grids.count;
    return g_Grids.slots;
}

void DSGrid_ResetTable() {
    // Deleting null does nothing, so free slots need no test.
    for (int32_t i = 0; i < g_Grids.count; ++i) delete g_Grids.Take(i);
    g_Grids.count = 0;
}

void DSGrid_SetCell(int32_t id, int32_t x, int32_t y, const ScriptValue* value) {
    CDS_Grid* grid = g_Grids.Get(id);
    // An unknown grid or a cell outside it is ignored without a message, unlike CellOperation.
    if (grid && grid->InBounds(x, y)) DS_StoreValue(grid->Cell(x, y), value);
}
