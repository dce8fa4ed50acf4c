// Motion grids: a room rectangle cut into equal cells, free (0) or forbidden
// (-1), and the shortest route of cells between two points by breadth-first
// search, written into a path. All grids share one table and one search queue.
#pragma once

#include <cstdint>
#include <vector>

class CObjectInstance;
class CPathDef;

class CGrid {
public:
    CGrid(int32_t left, int32_t top, int32_t h, int32_t v, int32_t cellWidth, int32_t cellHeight);
    virtual ~CGrid() = default;

    void ClearAll();
    void ClearCell(int32_t i, int32_t j);
    void AddCell(int32_t i, int32_t j);
    // -1 outside the grid.
    int32_t GetCell(int32_t i, int32_t j) const;
    void ClearRectangle(double x1, double y1, double x2, double y2);
    void AddRectangle(double x1, double y1, double x2, double y2);
    void AddInstance(CObjectInstance* instance, bool precise);
    // False (the path untouched) when either point is outside or forbidden or
    // no route joins them.
    bool FindPath(CPathDef* path, double xs, double ys, double xg, double yg, bool diagonal);
    // Every cell as a filled rectangle: red when forbidden, dark green when free.
    void Draw();

    int32_t left, top, cellWidth, cellHeight, h, v;
    // Column after column: cell (i, j) is cells[j + i * v].
    std::vector<int32_t> cells;

private:
    void SetRectangle(double x1, double y1, double x2, double y2, int32_t value);
    int64_t Index(int64_t i, int64_t j) const { return j + i * v; }
    // The cell of a room point, false outside the grid.
    bool CellOf(double x, double y, int64_t* i, int64_t* j) const;
};

// The largest grid, in cells.
constexpr int64_t MPGridMaxCells = 16777216;

// The new id, or -1 after "mp_grid_create: illegal grid size" for a size or
// count below 1 or more than MPGridMaxCells cells.
int MPGrid_Create(int32_t left, int32_t top, int32_t h, int32_t v, int32_t cellWidth, int32_t cellHeight);
CGrid* MPGrid_Get(int id);
void MPGrid_Destroy(int id);
void MPGrid_ClearAll(int id);
void MPGrid_ClearCell(int id, int32_t i, int32_t j);
void MPGrid_AddCell(int id, int32_t i, int32_t j);
int32_t MPGrid_GetCell(int id, int32_t i, int32_t j);
void MPGrid_ClearRectangle(int id, double x1, double y1, double x2, double y2);
void MPGrid_AddRectangle(int id, double x1, double y1, double x2, double y2);
void MPGrid_AddInstance(int id, CObjectInstance* instance, bool precise);
bool MPGrid_Path(int id, CPathDef* path, double xs, double ys, double xg, double yg, bool diagonal);
void MPGrid_ToDSGrid(int id, int dsGrid);
void MPGrid_Draw(int id);
// Shutdown: every grid and the queue.
void MPGrid_FreeAll();

// The shared ring of cell indices; one slot always stays empty.
void GridQueue_Push(int32_t index);
int32_t GridQueue_Pop();  // -1 when empty
void GridQueue_Grow();
void GridQueue_Clear();
// The ring's capacity (0 before the first push).
int32_t GridQueue_Capacity();
