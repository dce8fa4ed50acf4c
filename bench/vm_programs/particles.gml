// Particles in parallel instance arrays (positions and speeds): moved, pulled
// down and bounced off the walls and the floor, step after step; whole-number
// motion, the positions summed at the end.
// result: 2870668
var n, t, i, total;
n = 2000
for (i = 0; i < n; i += 1) {
    px[i] = (i * 37) mod 640
    py[i] = (i * 91) mod 480
    vx[i] = (i mod 7) - 3
    vy[i] = (i mod 5) - 2
}
for (t = 0; t < 400; t += 1) {
    for (i = 0; i < n; i += 1) {
        vy[i] += 1
        px[i] += vx[i]
        py[i] += vy[i]
        if (px[i] < 0 || px[i] >= 640) {
            vx[i] = -vx[i]
            px[i] += vx[i]
        }
        if (py[i] >= 480) {
            py[i] = 479
            vy[i] = -(vy[i] * 3 div 4)
        }
    }
}
total = 0
for (i = 0; i < n; i += 1) total += px[i] * 3 + py[i]
return total
