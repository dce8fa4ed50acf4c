// Script calls whose scripts keep their values in locals (var): a call in a
// loop and a recursion whose every level keeps its own locals.
// result: 2574920000
var i, s;
s = 0
for (i = 0; i < 2000000; i += 1) s += scr_spread(i, 7)
for (i = 0; i < 4000; i += 1) s += scr_levels(80)
return s
#define scr_spread
var dx, dy, d;
dx = argument0 mod 100 - 50
dy = argument1 * 3
d = dx * dx + dy * dy
return d
#define scr_levels
var n, r;
n = argument0
if (n <= 0) return 0
r = scr_levels(n - 1)
return r + n * 2
