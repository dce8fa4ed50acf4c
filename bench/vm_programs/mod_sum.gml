// One local accumulating a remainder over a long counted loop.
// result: 299999995
var s, i;
s = 0
for (i = 0; i < 100000000; i += 1) s += i mod 7
return s
