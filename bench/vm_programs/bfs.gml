// Breadth-first search over a grid with walls, from a start that moves each
// round: a queue of cells in a 1-D array, walls and distances in 2-D arrays,
// the four neighbours of each cell looked at; the distances summed.
// result: 5903652
var w, h, r, cx, cy, head, tail, cell, d, k, nx, ny, total;
w = 120
h = 120
for (cy = 0; cy < h; cy += 1)
    for (cx = 0; cx < w; cx += 1) {
        if ((cx mod 6 == 3 && cy mod 10 != 5) || (cy mod 8 == 4 && cx mod 12 != 7)) wall[cy, cx] = 1
        else wall[cy, cx] = 0
    }
dx[0] = 1
dx[1] = -1
dx[2] = 0
dx[3] = 0
dy[0] = 0
dy[1] = 0
dy[2] = 1
dy[3] = -1
total = 0
for (r = 0; r < 12; r += 1) {
    for (cy = 0; cy < h; cy += 1)
        for (cx = 0; cx < w; cx += 1) dist[cy, cx] = -1
    cx = (r * 6) mod w
    dist[0, cx] = 0
    queue[0] = cx
    head = 0
    tail = 1
    while (head < tail) {
        cell = queue[head]
        head += 1
        cy = cell div w
        cx = cell mod w
        d = dist[cy, cx] + 1
        for (k = 0; k < 4; k += 1) {
            nx = cx + dx[k]
            ny = cy + dy[k]
            if (nx >= 0 && nx < w && ny >= 0 && ny < h) {
                if (wall[ny, nx] == 0 && dist[ny, nx] < 0) {
                    dist[ny, nx] = d
                    queue[tail] = ny * w + nx
                    tail += 1
                    total += d
                }
            }
        }
    }
}
return total
