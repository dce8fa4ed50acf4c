var i, total;
total = 0;
for (i = 0; i < 5; i += 1) total += scr_sum(i, 2);
repeat (3) { total = total div 2 }
switch (total mod 3) { case 0: name = "zero"; break; default: name = string(total) }
with (all) x += 1;
