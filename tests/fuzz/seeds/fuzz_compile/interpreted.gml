// Every statement kind, in a program.
var i, j, total, name;
globalvar score_total;
total = 0;
name = 'single' + "double";
for (i = 0; i < 10; i += 1) {
    if (i mod 2 == 0) then continue else total += i;
    if i > 7 break;
}
i = 0;
while (i < 3) { i++; j = --i + 2; i += 1 }
do { i -= 1 } until (i <= 0)
repeat (4) begin total *= 2; total /= 2 end
switch (name) {
    case "singledouble": total |= 1;
    case 3: case 4: total &= $FF; break;
    default: total ^= 7;
}
with (all) { x = other.x; self.y = global.score_total }
with (obj) f_any();
arr[2] = 1; arr[1, 3] = "two"; grid[0] += arr[2];
score_total = total;
if (!(total > 0) && not (i >= 2) || i xor j and true) exit;
return -total div 3 + ~i << 2 >> 1;
