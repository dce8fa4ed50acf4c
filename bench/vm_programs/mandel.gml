// The Mandelbrot set on a grid: real arithmetic and comparisons in a while
// loop with two conditions, the iterations counted.
// result: 4305820
var px, py, x0, y0, zx, zy, xx, yy, k, total;
total = 0
for (py = 0; py < 300; py += 1) {
    y0 = py / 150 - 1
    for (px = 0; px < 400; px += 1) {
        x0 = px / 160 - 1.75
        zx = 0
        zy = 0
        xx = 0
        yy = 0
        k = 0
        while (k < 100 && xx + yy <= 4) {
            zy = 2 * zx * zy + y0
            zx = xx - yy + x0
            xx = zx * zx
            yy = zy * zy
            k += 1
        }
        total += k
    }
}
return total
