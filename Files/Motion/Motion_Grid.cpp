/*
 * Stores motion grids by id and floods them to find a route between two room points. Script-level
 * calls go through a table lookup to a grid object, whose edits write 0 or -1 into its cells. A
 * search borrows those same cells for positive distance labels, uses the shared queue's buffer as
 * a plain list, walks the labels back into a path and then sets them to 0 again. Between calls the
 * cells therefore hold no labels, which the edits, the copy to a data grid and the next search
 * depend on. The ring functions at the end serve the same buffer, so a ring in use does not
 * survive a search.
 */
#include "Files/Motion/Motion_Grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Support/Support_DSGrid.h"
#include "Files/Variable/Variable_Value.h"

namespace {

// The position in this table is the grid's id. The table owns the grids; a null entry is a
// destroyed one whose id can be given out again.
std::vector<CGrid*> GridTable;

int32_t* g_queue = nullptr;
// The capacity is 0 or a power of two, because positions wrap with a mask of capacity - 1: with
// 4096 slots, (4095 + 1) & 4095 is 0.
int32_t g_queueCapacity = 0, g_queueHead = 0, g_queueTail = 0, g_queueCount = 0;

// The route a search walks back, kept between searches.
std::vector<PathPoint> g_route;

// Pixel offsets to cell numbers, truncated toward zero as integer division
// does; NaN and huge values land far outside and are clamped by the callers.
int64_t CellNumber(double offset, int32_t size) {
    // Truncation makes an offset of -5 with cells of 32 land in cell 0, not in cell -1.
    const double q = std::trunc(offset / size);
    // Written as a negated comparison so that NaN takes this branch too. Both limits come before
    // the cast, which is undefined for a double that does not fit.
    if (!(q > -1e15)) return INT64_MIN / 4;
    if (!(q < 1e15)) return INT64_MAX / 4;
    return static_cast<int64_t>(q);
}

}  // namespace

// Checks nothing itself; MPGrid_Create has refused bad sizes before it gets here. The product is
// formed in 64 bits, and every cell starts out free.
CGrid::CGrid(int32_t l, int32_t t, int32_t hc, int32_t vc, int32_t cw, int32_t ch)
    : left(l), top(t), cellWidth(cw), cellHeight(ch), h(hc), v(vc),
      cells(static_cast<size_t>(static_cast<int64_t>(hc) * vc), 0) {}

void CGrid::ClearAll() { std::fill(cells.begin(), cells.end(), 0); }

void CGrid::ClearCell(int32_t i, int32_t j) {
    if (i >= 0 && i < h && j >= 0 && j < v) cells[static_cast<size_t>(Index(i, j))] = 0;
}

void CGrid::AddCell(int32_t i, int32_t j) {
    if (i >= 0 && i < h && j >= 0 && j < v) cells[static_cast<size_t>(Index(i, j))] = -1;
}

void CGrid::Draw() {
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < v; ++j) {
            uint32_t colour = cells[static_cast<size_t>(Index(i, j))] < 0 ? 0x0000FF : 0x008000;
            // The products are formed in 64 bits, so a far column times a wide cell does not
            // overflow before the conversion to float.
            float x1 = float(int64_t(left) + int64_t(i) * cellWidth), y1 = float(int64_t(top) + int64_t(j) * cellHeight);
            GR_Draw_RectangleColour(x1, y1, x1 + float(cellWidth), y1 + float(cellHeight), colour, colour, colour,
                                    colour, false);
        }
}

// Outside reads the same as forbidden, so a caller probing neighbours needs no bounds test of its
// own.
int32_t CGrid::GetCell(int32_t i, int32_t j) const {
    if (i < 0 || i >= h || j < 0 || j >= v) return -1;
    return cells[static_cast<size_t>(Index(i, j))];
}

// The corners may come in either order, and the cells of both are included. With left 0 and cells
// 32 wide, x from 40 to 100 covers columns 1 to 3; in a grid of three columns the clamp ends it at
// 2. A rectangle wholly past the right edge gives i0 > i1 and sets nothing.
void CGrid::SetRectangle(double x1, double y1, double x2, double y2, int32_t value) {
    if (std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) return;
    const int64_t i0 = std::max<int64_t>(0, CellNumber(std::min(x1, x2) - left, cellWidth));
    const int64_t i1 = std::min<int64_t>(CellNumber(std::max(x1, x2) - left, cellWidth), h - 1);
    const int64_t j0 = std::max<int64_t>(0, CellNumber(std::min(y1, y2) - top, cellHeight));
    const int64_t j1 = std::min<int64_t>(CellNumber(std::max(y1, y2) - top, cellHeight), v - 1);
    for (int64_t i = i0; i <= i1; ++i)
        for (int64_t j = j0; j <= j1; ++j) cells[static_cast<size_t>(Index(i, j))] = value;
}

void CGrid::ClearRectangle(double x1, double y1, double x2, double y2) { SetRectangle(x1, y1, x2, y2, 0); }

void CGrid::AddRectangle(double x1, double y1, double x2, double y2) { SetRectangle(x1, y1, x2, y2, -1); }

void CGrid::AddInstance(CObjectInstance* instance, bool precise) {
    if (!instance) return;
    // The box is recomputed only on demand, so a dirty one must be refreshed before it selects the
    // cells.
    if (instance->bboxDirty) instance->Compute_BoundingBox();
    const BoundingBox& b = instance->bbox;
    const int64_t i0 = std::max<int64_t>(0, CellNumber(static_cast<double>(b.left) - left, cellWidth));
    const int64_t i1 = std::min<int64_t>(CellNumber(static_cast<double>(b.right) - left, cellWidth), h - 1);
    const int64_t j0 = std::max<int64_t>(0, CellNumber(static_cast<double>(b.top) - top, cellHeight));
    const int64_t j1 = std::min<int64_t>(CellNumber(static_cast<double>(b.bottom) - top, cellHeight), v - 1);
    for (int64_t i = i0; i <= i1; ++i)
        for (int64_t j = j0; j <= j1; ++j) {
            int32_t& cell = cells[static_cast<size_t>(Index(i, j))];
            if (!precise) {
                cell = -1;
            } else if (cell != -1) {
                // The tested rectangle includes its last pixel, hence the - 1: column 2 of
                // 32-pixel cells from left 0 spans 64 to 95. Cells already forbidden skip this
                // test, since it could only forbid them again.
                const float x = static_cast<float>(i * cellWidth + left), y = static_cast<float>(j * cellHeight + top);
                if (instance->CollisionRectangle(x, y, x + cellWidth - 1, y + cellHeight - 1, true)) cell = -1;
            }
        }
}

bool CGrid::CellOf(double x, double y, int64_t* i, int64_t* j) const {
    // Left and top belong to the grid, right and bottom do not: ten columns of 32 from 0 accept 0
    // but refuse 320. NaN fails the comparisons and counts as outside. The outputs are written
    // only on success.
    if (!(x >= left && x < left + static_cast<double>(cellWidth) * h && y >= top &&
          y < top + static_cast<double>(cellHeight) * v))
        return false;
    *i = CellNumber(x - left, cellWidth);
    *j = CellNumber(y - top, cellHeight);
    return true;
}

bool CGrid::FindPath(CPathDef* path, double xs, double ys, double xg, double yg, bool diagonal) {
    if (!path) return false;
    GridQueue_Clear();
    int64_t si, sj, gi, gj;
    if (!CellOf(xs, ys, &si, &sj) || !CellOf(xg, yg, &gi, &gj)) return false;
    const int32_t start = static_cast<int32_t>(Index(si, sj)), goal = static_cast<int32_t>(Index(gi, gj));
    int32_t* c = cells.data();
    // Both ends are checked before the first label is written, so the early returns have nothing
    // to undo.
    if (c[start] == -1 || c[goal] == -1) return false;
    // Room for every cell up front: each is queued at most once, so the ring
    // never wraps or grows inside the search and its buffer lists every
    // labelled cell for the reset below.
    const int32_t total = static_cast<int32_t>(cells.size());
    while (GridQueue_Capacity() <= total) GridQueue_Grow();
    // Fetched after the growing, which replaces the buffer. The local head and tail stand in for
    // the shared ones, which stay at 0.
    int32_t* queue = g_queue;
    int32_t head = 0, tail = 0;
    const int32_t columns = h, rows = v;
    // Labels are the number of steps from the start plus 1, because 0 already means free and not
    // yet reached.
    c[start] = 1;
    queue[tail++] = start;
    bool found = false;
    while (head < tail) {
        const int32_t at = queue[head++];
        if (at == goal) {
            found = true;
            break;
        }
        // Undoes Index: with 5 rows, cell 13 is column 2, row 3. A whole column is therefore rows
        // apart, while the cells above and below are 1 apart.
        const int32_t ci = at / rows, rj = at - ci * rows;
        const int32_t w = c[at] + 1;
        // The edge tests must come first: without them, at - 1 from row 0 would read the bottom
        // cell of the previous column.
        const bool hasL = ci > 0, hasR = ci + 1 < columns, hasU = rj > 0, hasD = rj + 1 < rows;
        const bool l = hasL && c[at - rows] == 0, r = hasR && c[at + rows] == 0, u = hasU && c[at - 1] == 0,
                   d = hasD && c[at + 1] == 0;
        // Diagonal neighbours are read before any label of this step, as the
        // straight ones are.
        bool ld = false, lu = false, rd = false, ru = false;
        if (diagonal) {
            // A diagonal is taken only when both straight neighbours beside it are 0 as well, so
            // the flood does not squeeze past a forbidden corner. A neighbour labelled earlier
            // rules it out in the same way.
            ld = l && d && c[at - rows + 1] == 0;
            lu = l && u && c[at - rows - 1] == 0;
            rd = r && d && c[at + rows + 1] == 0;
            ru = r && u && c[at + rows - 1] == 0;
        }
        // A cell is labelled when queued, not when taken out; otherwise two neighbours could queue
        // it twice and overrun the room reserved above.
        auto label = [&](int32_t index) {
            c[index] = w;
            queue[tail++] = index;
        };
        if (l) label(at - rows);
        if (r) label(at + rows);
        if (u) label(at - 1);
        if (d) label(at + 1);
        if (ld) label(at - rows + 1);
        if (lu) label(at - rows - 1);
        if (rd) label(at + rows + 1);
        if (ru) label(at + rows - 1);
    }
    if (found) {
        // Goal first, walked back to the start, then turned round.
        g_route.clear();
        // The route ends at the exact point asked for, not at the centre of its cell.
        g_route.push_back({static_cast<float>(xg), static_cast<float>(yg), 100});
        int64_t ci = gi, rj = gj;
        auto labelled = [&](int64_t i, int64_t j, int32_t want) {
            return i >= 0 && i < h && j >= 0 && j < v && c[Index(i, j)] == want;
        };
        // Each move goes to a neighbour labelled one lower. A goal labelled 4 passes cells 3 and 2
        // and reaches the start at 1, giving four points with both ends. When start and goal share
        // a cell the loop does not run and the route is just the two points.
        while (Index(ci, rj) != start) {
            const int32_t want = c[Index(ci, rj)] - 1;
            // Straight steps are listed first, so they win over a diagonal with the same label.
            static const int steps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
            const int n = diagonal ? 8 : 4;
            int k = 0;
            while (k < n && !labelled(ci + steps[k][0], rj + steps[k][1], want)) ++k;
            if (k == n) break;  // cannot happen with consistent labels; never loop
            ci += steps[k][0];
            rj += steps[k][1];
            // Cells between the ends contribute their centres; the start cell is left out because
            // the exact start point follows the loop.
            if (Index(ci, rj) != start)
                g_route.push_back({static_cast<float>(ci * cellWidth + left + cellWidth / 2),
                                   static_cast<float>(rj * cellHeight + top + cellHeight / 2), 100});
        }
        g_route.push_back({static_cast<float>(xs), static_cast<float>(ys), 100});
        std::reverse(g_route.begin(), g_route.end());
        path->SetPoints(nullptr, 0);
        path->SetKind(0);
        path->SetClosed(false);
        path->SetPoints(g_route.data(), static_cast<int>(g_route.size()));
    }
    // Runs whether or not a route was found. The queue lists exactly the labelled cells, so
    // forbidden ones keep their -1 and the cost follows the area searched. A label left behind
    // would block later searches, which enter only cells holding 0.
    for (int32_t k = 0; k < tail; ++k) c[queue[k]] = 0;
    return found;
}

// ---------------------------------------------------------------------------
// The table

int MPGrid_Create(int32_t left, int32_t top, int32_t h, int32_t v, int32_t cellWidth, int32_t cellHeight) {
    // The product needs 64 bits: 65536 by 65536 would not fit in 32. The limit also keeps every
    // cell index within the int32_t that the search queues.
    if (h < 1 || v < 1 || cellWidth < 1 || cellHeight < 1 || static_cast<int64_t>(h) * v > MPGridMaxCells) {
        Code_Error_Runtime("mp_grid_create: illegal grid size", false);
        return -1;
    }
    CGrid* grid = new CGrid(left, top, h, v, cellWidth, cellHeight);
    // The lowest destroyed slot is reused before the table grows.
    for (size_t k = 0; k < GridTable.size(); ++k)
        if (!GridTable[k]) {
            GridTable[k] = grid;
            return static_cast<int>(k);
        }
    GridTable.push_back(grid);
    return static_cast<int>(GridTable.size() - 1);
}

// Null for an id out of range or already destroyed; the calls below rely on this to ignore such
// ids.
CGrid* MPGrid_Get(int id) {
    return id >= 0 && static_cast<size_t>(id) < GridTable.size() ? GridTable[static_cast<size_t>(id)] : nullptr;
}

void MPGrid_Destroy(int id) {
    if (CGrid* g = MPGrid_Get(id)) {
        delete g;
        // The slot is emptied rather than erased, so the ids of later grids stay valid.
        GridTable[static_cast<size_t>(id)] = nullptr;
    }
}

void MPGrid_Draw(int id) {
    if (CGrid* g = MPGrid_Get(id)) g->Draw();
}
void MPGrid_ClearAll(int id) {
    if (CGrid* g = MPGrid_Get(id)) g->ClearAll();
}
void MPGrid_ClearCell(int id, int32_t i, int32_t j) {
    if (CGrid* g = MPGrid_Get(id)) g->ClearCell(i, j);
}
void MPGrid_AddCell(int id, int32_t i, int32_t j) {
    if (CGrid* g = MPGrid_Get(id)) g->AddCell(i, j);
}
int32_t MPGrid_GetCell(int id, int32_t i, int32_t j) {
    CGrid* g = MPGrid_Get(id);
    return g ? g->GetCell(i, j) : -1;
}
void MPGrid_ClearRectangle(int id, double x1, double y1, double x2, double y2) {
    if (CGrid* g = MPGrid_Get(id)) g->ClearRectangle(x1, y1, x2, y2);
}
void MPGrid_AddRectangle(int id, double x1, double y1, double x2, double y2) {
    if (CGrid* g = MPGrid_Get(id)) g->AddRectangle(x1, y1, x2, y2);
}
void MPGrid_AddInstance(int id, CObjectInstance* instance, bool precise) {
    if (CGrid* g = MPGrid_Get(id)) g->AddInstance(instance, precise);
}
bool MPGrid_Path(int id, CPathDef* path, double xs, double ys, double xg, double yg, bool diagonal) {
    CGrid* g = MPGrid_Get(id);
    return g && g->FindPath(path, xs, ys, xg, yg, diagonal);
}

void MPGrid_ToDSGrid(int id, int dsGrid) {
    CGrid* g = MPGrid_Get(id);
    CDS_Grid* d = DSGrid_Get(dsGrid);
    if (!g || !d) {
        Code_Error_Runtime("Invalid source or destination grid", false);
        return;
    }
    // The sizes must match exactly, as the copy below goes cell for cell without clipping.
    if (d->Width() != g->h || d->Height() != g->v) {
        Code_Error_Runtime("Error, grid sizes do not match (mp_grid_to_ds_grid) ", false);
        return;
    }
    for (int32_t j = 0; j < g->v; ++j)
        for (int32_t i = 0; i < g->h; ++i) {
            ScriptValue value;
            ScriptValue_InitReal(&value, g->GetCell(i, j));
            DSGrid_SetCell(dsGrid, i, j, &value);
            ScriptValue_Free(&value);
        }
}

void MPGrid_FreeAll() {
    for (CGrid* g : GridTable) delete g;
    GridTable.clear();
    GridTable.shrink_to_fit();
    delete[] g_queue;
    g_queue = nullptr;
    // Back to the state before first use, so a later push or search allocates a new buffer.
    g_queueCapacity = g_queueHead = g_queueTail = g_queueCount = 0;
    std::vector<PathPoint>().swap(g_route);
}

// ---------------------------------------------------------------------------
// The queue

void GridQueue_Clear() { g_queueHead = g_queueTail = g_queueCount = 0; }

int32_t GridQueue_Capacity() { return g_queueCapacity; }

void GridQueue_Grow() {
    const int32_t capacity = g_queue ? g_queueCapacity * 2 : 4096;
    int32_t* buffer = new int32_t[static_cast<size_t>(capacity)];
    int32_t n = 0;
    // Copies from the oldest entry on, straightening a wrapped ring so that the new head can be 0.
    // It needs the old capacity for the mask, so that is replaced only afterwards.
    for (int32_t k = 0; k < g_queueCount; ++k) buffer[n++] = g_queue[(g_queueHead + k) & (g_queueCapacity - 1)];
    delete[] g_queue;
    g_queue = buffer;
    g_queueCapacity = capacity;
    g_queueHead = 0;
    g_queueTail = n;
}

void GridQueue_Push(int32_t index) {
    // A ring never allocated is full too: its test alone would pass it.
    if (!g_queue || ((g_queueTail + 1) & (g_queueCapacity - 1)) == g_queueHead) GridQueue_Grow();
    g_queue[g_queueTail] = index;
    ++g_queueCount;
    g_queueTail = (g_queueTail + 1) & (g_queueCapacity - 1);
}

int32_t GridQueue_Pop() {
    if (g_queueCount == 0) return -1;
    const int32_t value = g_queue[g_queueHead];
    g_queueHead = (g_queueHead + 1) & (g_queueCapacity - 1);
    --g_queueCount;
    return value;
}
