// A 2-D array as a grid and a 1-D array of its row sums, in rounds.
// result: 56476646
var i, j, r, s, w, h;
w = 200
h = 200
for (i = 0; i < h; i += 1)
    for (j = 0; j < w; j += 1) g[i, j] = (i * 7 + j * 3) mod 10
s = 0
for (r = 0; r < 160; r += 1) {
    for (i = 1; i < h - 1; i += 1) {
        rows[i] = 0
        for (j = 1; j < w - 1; j += 1) rows[i] += g[i - 1, j] + g[i + 1, j] - g[i, j - 1] + g[i, j + 1]
    }
    for (i = 1; i < h - 1; i += 1) s += rows[i]
    g[r, r] = g[r, r] + 1
}
return s
