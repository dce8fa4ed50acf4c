// Script calls with 0, 2 and 6 arguments, and a recursive one.
// result: 9000079250000
var i, s;
s = 0
for (i = 0; i < 3000000; i += 1) {
    s += scr_zero()
    s += scr_two(i, 3)
    s += scr_six(i, 1, 2, 3, 4, 5)
}
for (i = 0; i < 5000; i += 1) s += scr_tri(100)
return s
#define scr_zero
return 1
#define scr_two
return argument0 - argument1
#define scr_six
return argument0 + argument1 * 2 + argument2 - argument3 + argument4 * argument5
#define scr_tri
if (argument0 <= 0) return 0
return argument0 + scr_tri(argument0 - 1)
